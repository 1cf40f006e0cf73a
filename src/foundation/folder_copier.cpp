/*
 * Builds a tree of entries from a scanned folder or a list of single files, then copies it to a
 * destination on a worker thread. Full source and destination paths are put together by walking
 * from an entry up to the root, whose names hold the two base folders. Scan and copy work on the
 * entries without a lock; mutex_ guards the finish flags, the notifier and the note queue. The
 * workers report by queuing notes, and the owner has to call ProcessNotifications, which joins the
 * thread, runs the callbacks and ends the browsing or copying state. The tree must be filled
 * first, since CopyAsync refuses an empty one.
 */
#include "foundation/folder_copier.h"

#include "foundation/path_utils.h"
#include "platform/file_replace.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

namespace fs = std::filesystem;

std::int64_t Nanoseconds(const struct timespec& t)
{
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Inverse of Nanoseconds. Division truncates towards zero, so a time before 1970 leaves a negative
// remainder, which has to be moved into 0..999999999: -1 gives 0 s and -1 ns, corrected to -1 s
// and 999999999 ns.
struct timespec Timespec(std::int64_t ns)
{
  struct timespec t
  {
  };
  t.tv_sec = time_t(ns / 1000000000);
  t.tv_nsec = long(ns % 1000000000);
  if (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000;
    --t.tv_sec;
  }
  return t;
}

void TakeTimes(TFileEntry& e, const struct stat& st)
{
  // st_ctim is the time of the last inode change; POSIX stat has no creation time to offer.
  e.CreationTime = Nanoseconds(st.st_ctim);
  e.LastAccessTime = Nanoseconds(st.st_atim);
  e.LastWriteTime = Nanoseconds(st.st_mtim);
}

// The steady clock does not jump when the system time is set, so the intervals between progress
// notes stay right.
std::int64_t SteadyMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads up to size bytes, going on after short reads; the count read, -1 on an error.
ssize_t ReadFull(int fd, char* buffer, std::size_t size)
{
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return ssize_t(done);
}

// Goes on after partial writes and interrupted calls. After false, an unknown part of the buffer
// may have been written, so the caller has to drop the output.
bool WriteFull(int fd, const char* buffer, std::size_t size)
{
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

std::string Joined(const std::string& folder, const std::string& name)
{
  return UniIncludeBackslash(folder) + name;
}

// Whether path is folder itself or lies below it, links resolved.
bool IsSameOrInside(const std::string& path, const std::string& folder)
{
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet, as with a destination
  // still to be made.
  const fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(fs::path(folder), ec);
  if (ec || f.empty()) return false;
  // Compares whole path components, not characters: "/a/bc" is not inside "/a/b", while "/a/b/c"
  // is.
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue; // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

} // namespace

// ---- Entries ------------------------------------------------------------------------

std::unique_ptr<TFileEntry> TFileEntry::CreateEmpty(TBrowseTree* tree)
{
  return std::unique_ptr<TFileEntry>(new TFileEntry(tree, nullptr));
}

std::unique_ptr<TFileEntry> TFileEntry::Create(TBrowseTree* tree, TFileEntry* parent,
                                               const TUniFindData& found, bool auto_scan)
{
  std::unique_ptr<TFileEntry> e(new TFileEntry(tree, parent));
  e->FileAttributes = found.attributes;
  e->FileName = found.name;
  e->DestFileName = found.name;
  // No short names here: the name stands for itself.
  e->AlternateFileName = found.name;
  e->DestAlternateFileName = found.name;
  struct stat st
  {
  };
  // The full name runs up through parent, so it can be used before the entry is appended. stat
  // follows links, so a link gets the times of its target.
  if (::stat(e->FqfileName().c_str(), &st) == 0) TakeTimes(*e, st);
  if (!e->IsDir()) {
    e->FileSize = std::int64_t(found.size);
    // Only files add to total_, which is the whole that progress is measured against.
    if (tree) tree->total_ += e->FileSize;
  } else if (auto_scan && !(found.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A linked folder is listed but not entered: a link to a parent would never end.
    e->ScanFromHere(true);
  }
  return e;
}

// Makes an entry whose FileName is the full path. DirectFile stays unset when the path cannot be
// opened or is a folder; the entry is returned all the same, and LoadFileList drops it by that
// flag.
std::unique_ptr<TFileEntry> TFileEntry::CreateFromFile(TBrowseTree* tree, const std::string& path,
                                                       TFileEntry* parent)
{
  std::unique_ptr<TFileEntry> e(new TFileEntry(tree, parent));
  e->FileName = path;
  e->DestFileName = UniExtractFileName(path);
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return e;
  struct stat st
  {
  };
  const bool info = ::fstat(fd, &st) == 0;
  ::close(fd);
  // A folder is not a file of the list.
  if (info && S_ISDIR(st.st_mode)) return e;
  e->DirectFile = true;
  e->FileAttributes = UniGetFileAttributes(path);
  if (info) {
    TakeTimes(*e, st);
    e->FileSize = std::int64_t(st.st_size);
  } else {
    e->FileSize = std::int64_t(UniFileSize(path));
  }
  if (tree) tree->total_ += e->FileSize;
  return e;
}

void TFileEntry::Append(std::unique_ptr<TFileEntry> child)
{
  child->Parent = this;
  children_.push_back(std::move(child));
}

bool TFileEntry::IsDir() const
{
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
  // before the mask is tested.
  return FileAttributes != INVALID_FILE_ATTRIBUTES && (FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string TFileEntry::FqfileName() const
{
  // A direct file already holds its full path and the root holds the base folder, so both end the
  // climb. With root "/in", folder "a" and file "b.txt" the result is "/in/a/b.txt".
  if (DirectFile || !Parent) return FileName;
  return Joined(Parent->FqfileName(), FileName);
}

std::string TFileEntry::FqDestFileName() const
{
  // DirectFile is not looked at here: a file from a list still lands below the root's destination
  // folder.
  return Parent ? Joined(Parent->FqDestFileName(), DestFileName) : DestFileName;
}

std::string TFileEntry::FqAlternateFileName() const
{
  return Parent ? Joined(Parent->FqAlternateFileName(), AlternateFileName) : AlternateFileName;
}

std::string TFileEntry::FqDestAlternateFileName() const
{
  return Parent ? Joined(Parent->FqDestAlternateFileName(), DestAlternateFileName) : DestAlternateFileName;
}

std::int64_t TFileEntry::TotalSize() const
{
  // The root is summed over its children whatever its attributes say, because browsing does not
  // set them.
  if (Parent && !IsDir()) return FileSize;
  std::int64_t total = 0;
  for (const auto& c : children_)
    total += c->TotalSize();
  return total;
}

// Appends to list without clearing it and returns how many names this call added. Folders are
// descended into but neither listed nor counted.
int TFileEntry::EnumFiles(std::vector<std::string>& list) const
{
  int added = 0;
  for (const auto& c : children_) {
    if (c->IsDir()) {
      added += c->EnumFiles(list);
    } else {
      list.push_back(c->FqfileName());
      ++added;
    }
  }
  return added;
}

void TFileEntry::ScanFromHere(bool recursive)
{
  TUniFindData found;
  auto find = UniFindFirst(UniIncludeBackslash(FqfileName()) + "*.*", found);
  if (!find) return;
  do {
    const bool dir = found.attributes & FILE_ATTRIBUTE_DIRECTORY;
    // Folders whose names begin with '.' ("." and ".." among them) are left out.
    if (dir && !found.name.empty() && found.name[0] == '.') continue;
    // Create scans a subfolder before returning, so the walk is depth first, on the calling
    // thread. Without recursive, subfolders are listed but stay childless.
    Append(Create(Tree, this, found, dir && recursive));
  } while (UniFindNext(*find, found));
}

bool TFileEntry::Copy()
{
  bool ok = true;
  for (const auto& c : children_) {
    if (Tree->Terminated()) return false;
    if (c->IsDir()) {
      // The folder is made before its contents are copied, so empty folders arrive too, and a
      // linked folder that was not entered arrives as an empty one.
      UniForceDirectories(c->FqDestFileName());
      // The call stands before "&& ok" so that an earlier failure does not short-circuit it: one
      // failed file does not stop its siblings.
      ok = c->Copy() && ok;
    } else {
      ok = c->CopyToDest() && ok;
    }
  }
  return ok;
}

bool TFileEntry::CopyToDest()
{
  // A cancelled copy leaves the remaining destinations as they are.
  if (Tree->Terminated()) return false;
  Tree->current_ = this;
  const std::string source = FqfileName();
  const std::string dest = FqDestFileName();

  // The source is opened before anything at the destination is touched.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat sst
  {
  }, dst{};
  // Device and inode together identify a file, so a hard link or symbolic link to the source is
  // caught as well as an equal path. A missing destination makes stat fail and passes.
  if (::fstat(in, &sst) != 0 ||
      (::stat(dest.c_str(), &dst) == 0 && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino)) {
    // Copying a file onto itself would truncate it.
    ::close(in);
    return false;
  }
  // The copy goes to a file of its own and takes the destination's name only when whole,
  // so a failed or cancelled copy leaves a file that was there before untouched.
  ReplacingFile part(dest, 0644);
  if (!part.Open()) {
    ::close(in);
    return false;
  }
  const int out = part.Fd();

  std::vector<char>& buffer = Tree->buffer_;
  // The size noted at scan time bounds the copy: a source that has grown since is copied only up
  // to that size, and a size of 0 skips the loop and yields an empty file.
  std::int64_t remaining = FileSize;
  std::int64_t written = 0;
  bool io_ok = true;
  while (remaining > 0) {
    if (Tree->Terminated()) break;
    const std::size_t chunk = std::size_t(std::min<std::int64_t>(remaining, std::int64_t(buffer.size())));
    const ssize_t got = ReadFull(in, buffer.data(), chunk);
    // The test for a negative count must come first, because the cast to size_t would turn -1 into
    // a huge length.
    if (got < 0 || !WriteFull(out, buffer.data(), std::size_t(got))) {
      io_ok = false;
      break;
    }
    written += got;
    remaining -= std::int64_t(chunk);
    Tree->NoteBytes(std::int64_t(chunk));
    // A source that shrank since the scan gives a short copy, which fails below.
    if (std::size_t(got) < chunk) break;
  }
  // A cancelled loop ends with bytes remaining, so written falls short of FileSize and the copy
  // counts as failed.
  bool ok = io_ok && written == FileSize;
  if (ok) {
    // Set after the last write, since writing would move the modification time again.
    const struct timespec times[2] = {Timespec(LastAccessTime), Timespec(LastWriteTime)};
    ::futimens(out, times);
  }
  ::close(in);
  // Left uncommitted, the partial copy goes with part.
  if (ok) ok = part.Commit();
  if (ok) UniSetFileAttributes(dest, FileAttributes);
  return ok;
}

// ---- The tree -----------------------------------------------------------------------

TBrowseTree::TBrowseTree() : root_(TFileEntry::CreateEmpty(this)) {}

// A copy is told to stop, but a scan does not look at terminate_, so destruction waits until a
// running scan is through.
TBrowseTree::~TBrowseTree()
{
  if (copying_) terminate_ = true;
  JoinThreads();
}

void TBrowseTree::JoinThreads()
{
  if (copy_thread_.joinable()) copy_thread_.join();
  if (browse_thread_.joinable()) browse_thread_.join();
}

void TBrowseTree::Clear()
{
  // A running scan or copy walks the entries: they stay until it has ended.
  if (Busy()) return;
  root_->Clear();
  total_ = 0;
  copied_ = 0;
}

void TBrowseTree::PrepareBrowse(const std::string& folder)
{
  root_->Clear();
  root_->FileName = UniExcludeBackslash(folder);
  root_->AlternateFileName = root_->FileName;
  browsing_ = true;
  if (OnBrowseStart) OnBrowseStart();
}

bool TBrowseTree::BrowseSync(const std::string& folder, bool recursive)
{
  if (Busy()) return false;
  PrepareBrowse(folder);
  root_->ScanFromHere(recursive);
  browsing_ = false;
  if (OnBrowseComplete) OnBrowseComplete();
  return true;
}

// Returns once the scan thread runs. browsing_ stays true until ProcessNotifications handles the
// BrowseComplete note, even if the scan has long ended.
bool TBrowseTree::BrowseAsync(const std::string& folder)
{
  if (Busy()) return false;
  // Assigning to a std::thread that is still joinable ends the program, so an earlier thread is
  // joined first.
  if (browse_thread_.joinable()) browse_thread_.join();
  PrepareBrowse(folder);
  browse_thread_ = std::thread([this] {
    root_->ScanFromHere(true);
    Queue(Note::BrowseComplete);
  });
  return true;
}

bool TBrowseTree::LoadFileList(const std::vector<std::string>& paths)
{
  if (paths.empty() || Busy()) return false;
  const int width = int(std::to_string(paths.size()).size());
  bool appended = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto e = TFileEntry::CreateFromFile(this, paths[i], root_.get());
    if (!e->DirectFile) continue; // its number stays unused
    char number[32];
    // The precision pads with zeros to the digits of the list's length, so names sort in list
    // order: of 12 files the first becomes "01 - name".
    std::snprintf(number, sizeof number, "%.*zu - ", width, i + 1);
    e->DestFileName = number + UniExtractFileName(paths[i]);
    root_->Append(std::move(e));
    appended = true;
  }
  return appended;
}

bool TBrowseTree::CopyAsync(const std::string& destination)
{
  if (Busy() || root_->Count() == 0) return false;
  // Copying a folder into itself would copy its own copies, or overwrite its files.
  if (!root_->FileName.empty() && IsSameOrInside(destination, root_->FileName)) return false;
  if (copy_thread_.joinable()) copy_thread_.join();
  buffer_.resize(kCopyBufferSize);
  root_->DestFileName = UniExcludeBackslash(destination);
  root_->DestAlternateFileName = root_->DestFileName;
  copying_ = true;
  terminate_ = false;
  {
    // Reset before the thread starts; otherwise WaitCopyFinished could return at once on the
    // result of the previous copy.
    std::lock_guard lock(mutex_);
    finished_ = false;
    copy_ok_ = false;
  }
  last_progress_ms_ = SteadyMs();
  if (OnCopyStart) OnCopyStart();
  copy_thread_ = std::thread(&TBrowseTree::CopyThread, this, root_->DestFileName);
  return true;
}

void TBrowseTree::CopyThread(std::string destination)
{
  bool ok = false;
  // A destination that cannot be made fails every file; the end is told all the same.
  if (UniForceDirectories(destination) || UniDirectoryExists(destination)) ok = root_->Copy();
  {
    std::lock_guard lock(mutex_);
    copy_ok_ = ok;
    finished_ = true;
  }
  finished_cv_.notify_all();
  Queue(Note::CopyComplete);
}

// True only for the call that actually requests the stop: without a copy, or after an earlier
// cancel, it returns false. Even the waiting form returns before the completion is processed, so
// copying_ still holds until ProcessNotifications runs.
bool TBrowseTree::CancelCopy(bool async)
{
  if (!copying_ || terminate_.exchange(true)) return false;
  if (!async) WaitCopyFinished(-1);
  return true;
}

bool TBrowseTree::WaitCopyFinished(int timeout_ms)
{
  std::unique_lock lock(mutex_);
  if (timeout_ms < 0) {
    finished_cv_.wait(lock, [this] { return finished_; });
    return true;
  }
  return finished_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return finished_; });
}

// Runs on the copy thread after each chunk and queues a progress note at most once per
// CopyProgressRefreshInterval.
void TBrowseTree::NoteBytes(std::int64_t bytes)
{
  copied_ += bytes;
  const std::int64_t now = SteadyMs();
  if (now - last_progress_ms_ < CopyProgressRefreshInterval) return;
  last_progress_ms_ = now;
  Queue(Note::Progress);
}

void TBrowseTree::Queue(Note note)
{
  std::function<void()> notifier;
  {
    std::lock_guard lock(mutex_);
    if (note == Note::Progress) {
      // One waiting progress note is enough, as the figures are read when it is handled; this
      // keeps the queue short when the owner is slow.
      if (progress_queued_) return;
      progress_queued_ = true;
    }
    notes_.push_back(note);
    notifier = notifier_;
  }
  // Called outside the lock, so the notifier can call back into the tree without waiting on
  // mutex_. It runs on the worker thread and should only wake the owner: ProcessNotifications
  // called from here would make the thread join itself.
  if (notifier) notifier();
}

// A Queue call already under way may still run its copy of the old notifier after this returns, so
// what that one refers to must live on until then.
void TBrowseTree::SetNotifier(std::function<void()> notifier)
{
  std::lock_guard lock(mutex_);
  notifier_ = std::move(notifier);
}

void TBrowseTree::ProcessNotifications()
{
  std::deque<Note> notes;
  {
    std::lock_guard lock(mutex_);
    // The notes are taken out under the lock and handled without it, so callbacks do not block a
    // worker that is queuing; notes added meanwhile wait for the next call.
    notes.swap(notes_);
    progress_queued_ = false;
  }
  for (const Note note : notes) {
    switch (note) {
    case Note::BrowseComplete:
      if (browse_thread_.joinable()) browse_thread_.join();
      browsing_ = false;
      if (OnBrowseComplete) OnBrowseComplete();
      break;
    case Note::Progress:
      if (copying_ && current_ && OnCopyProgress) {
        const std::int64_t total = total_;
        // Progress is scaled to 0..65535 and capped there: 50 of 200 bytes gives 16383. A total of
        // 0 reports 0 instead of dividing by it.
        OnCopyProgress(total > 0 ? int(std::min<std::int64_t>(copied_ * 65535 / total, 65535)) : 0, current_);
      }
      break;
    case Note::CopyComplete:
      if (copy_thread_.joinable()) copy_thread_.join();
      if (OnCopyComplete) OnCopyComplete();
      // Cleared only after OnCopyComplete returns, whereas browsing_ is cleared before its
      // callback.
      copying_ = false;
      current_ = nullptr;
      break;
    }
  }
}

} // namespace qv
