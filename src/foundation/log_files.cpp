#include "foundation/log_files.h"

#include "foundation/log_component.h"
#include "foundation/utils.h"
#include "platform/dead_temporaries.h"
#include "platform/file_replace.h"
#include "platform/process_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::size_t NamePartStart(std::string_view path)
{
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian)
{
  std::string out;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

// The lines of a text file; the encoding is taken from its byte-order mark. A final line
// break does not start another line.
std::vector<std::string> SplitFileLines(std::string_view bytes)
{
  std::string text;
  if (bytes.substr(0, 3) == kBom)
    text = bytes.substr(3);
  else if (bytes.substr(0, 2) == "\xFF\xFE")
    text = Utf16ToUtf8(bytes.substr(2), false);
  else if (bytes.substr(0, 2) == "\xFE\xFF")
    text = Utf16ToUtf8(bytes.substr(2), true);
  else
    text = bytes;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, bool with_bom)
{
  std::string out = with_bom ? std::string(kBom) : std::string();
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

void SortRecords(std::vector<TLogRecordPtr>& records, TLog_Sorting style, bool localised)
{
  auto by = [&](auto less) { std::stable_sort(records.begin(), records.end(), less); };
  switch (style) {
  case LS_NONE:
    break;
  case LS_MOST_RECENT_FIRST:
    by([](const TLogRecordPtr& a, const TLogRecordPtr& b) {
      return a->Ticks != b->Ticks ? a->Ticks > b->Ticks : a->Id > b->Id;
    });
    break;
  case LS_MOST_RECENT_LAST:
    by([](const TLogRecordPtr& a, const TLogRecordPtr& b) {
      return a->Ticks != b->Ticks ? a->Ticks < b->Ticks : a->Id < b->Id;
    });
    break;
  case LS_MOST_VERBOSE_FIRST:
    by([](const TLogRecordPtr& a, const TLogRecordPtr& b) {
      return a->Kind != b->Kind ? a->Kind > b->Kind : a->Id > b->Id;
    });
    break;
  case LS_MOST_VERBOSE_LAST:
    by([](const TLogRecordPtr& a, const TLogRecordPtr& b) {
      return a->Kind != b->Kind ? a->Kind < b->Kind : a->Id < b->Id;
    });
    break;
  case LS_ID:
    by([](const TLogRecordPtr& a, const TLogRecordPtr& b) { return a->Id < b->Id; });
    break;
  case LS_ALPHABETICAL:
    by([&](const TLogRecordPtr& a, const TLogRecordPtr& b) {
      const std::string& ta = localised ? a->localised : a->Unlocalised;
      const std::string& tb = localised ? b->localised : b->Unlocalised;
      return ta != tb ? ta < tb : a->Id < b->Id;
    });
    break;
  }
}

// A log this program wrote holds at most its line limit; lines are far shorter than this on
// average, so a larger file is not one of its logs.
constexpr std::size_t kMaxLogLineBytes = 4096;
constexpr std::size_t kMaxUnlimitedLogBytes = 64u << 20;

std::string CrashLockName(const std::string& crash_log)
{
  return "crash-log:" + crash_log;
}

// Whether the process of a crash log "..._PID<n>..." still runs (or may: a name without a
// number, or a process of another user).
bool CrashLogProcessRuns(std::string_view name)
{
  const std::size_t at = name.rfind("_PID");
  if (at == std::string_view::npos) return true;
  long pid = 0;
  std::size_t i = at + 4;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1L << 31); ++i)
    pid = pid * 10 + (name[i] - '0');
  if (i == at + 4 || pid <= 0 || pid >= (1L << 31)) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

std::string insert_before_extension(std::string_view path, std::string_view text)
{
  std::size_t dot = path.find_last_of('.');
  std::string out(path);
  if (dot == std::string_view::npos || dot < NamePartStart(path))
    out += text;
  else
    out.insert(dot, text);
  return out;
}

TLogFile::TLogFile(TCustomLog* log, int index)
    : name("logfile" + std::to_string(index + 1)), log_(log), start_time_(std::chrono::system_clock::now()),
      last_save_(std::chrono::steady_clock::now())
{
}

TLogFile::~TLogFile()
{
  FinalSave();
  if (journal_fd_ >= 0) ::close(journal_fd_);
  ReleaseCrashLocks();
}

void TLogFile::set_filename(std::string_view value)
{
  if (filename_.empty() && value == name) return;
  filename_ = value;
}

std::string TLogFile::BaseFileName() const
{
  std::string file = filename_.empty() ? name + ".log" : filename_;
  return get_special_path(location, path, file);
}

std::string TLogFile::FqFileName() const
{
  std::string file = BaseFileName();
  if (trigger == LST_CRASH_LOG_FILE)
    file = insert_before_extension(file, "_PID" + std::to_string(::getpid()));
  if (storage_style == LSS_TIMED_LOGFILENAME)
    file = insert_before_extension(file, "_" + FormatLogTime("yyyy-mm-dd_hh-nn-ss", start_time_));
  return file;
}

void TLogFile::SetFqFileName(std::string_view value)
{
  std::size_t start = NamePartStart(value);
  location = SP_ABSOLUTE;
  path = std::string(value.substr(0, start));
  filename_ = std::string(value.substr(start));
}

bool TLogFile::SaveRequired(bool closing)
{
  if (!log_) return false;
  if (saved_id_ >= log_->CurrentId()) return false;
  if (!(save_if_contains & log_->ContentKinds())) return false;
  auto since = std::chrono::steady_clock::now() - last_save_;
  switch (trigger) {
  case LST_AT_PROGRAM_CLOSE:
    return closing;
  case LST_ON_EVERY_CHANGE:
    return true;
  case LST_CRASH_LOG_FILE:
    // Only a running session keeps a crash log; a line added after the stop must not
    // bring back the file the stop deleted.
    return !closing && log_->Started();
  case LST_ONCE_PER_SECOND:
    return closing || since >= std::chrono::milliseconds(1000);
  case LST_ONCE_PER_TEN_SECOND:
    return closing || since >= std::chrono::milliseconds(10000);
  case LST_ONCE_PER_MINUTE:
    return closing || since >= std::chrono::milliseconds(60000);
  }
  return false;
}

// The crash log is a journal: once written, each save adds only the new lines at its
// end, oldest first, instead of rewriting the whole file after every line.
bool TLogFile::AppendCrashLines()
{
  std::vector<TLogRecordPtr> fresh;
  {
    std::lock_guard lock(log_->list_mutex_);
    auto& records = log_->records_;
    auto first = std::partition_point(records.begin(), records.end(),
                                      [&](const TLogRecordPtr& r) { return r->Id <= saved_id_; });
    for (auto it = first; it != records.end(); ++it)
      if ((*it)->Kind < 16 && (save_in_logfile & LogKindBit((*it)->Kind))) fresh.push_back(*it);
    saved_id_ = log_->CurrentId();
  }
  if (fresh.empty()) return false;
  std::vector<std::string> lines;
  lines.reserve(fresh.size());
  for (const auto& record : fresh)
    lines.push_back(record->GetLine(save_localised));
  if (!WriteAll(journal_fd_, JoinLines(lines, false))) return false;
  saved_line_count_ += static_cast<std::int64_t>(lines.size());
  last_save_ = std::chrono::steady_clock::now();
  return true;
}

namespace {

// The log's folder, made when missing; false with errno set when it cannot be.
bool MakeLogFolder(const std::string& file)
{
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) return true;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec))
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) errno = ec.value();
  return !ec;
}

// Whether the folder is yet to be named in a warning; each is named once in a process,
// whichever of its logs fails first.
bool FirstFailureIn(const std::string& folder)
{
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard lock(mutex);
  return told.insert(folder).second;
}

// The lines of the file after this save: fresh (this session's) and the lines of earlier
// sessions as the storage style places them, cut to limit (0: no limit).
std::vector<std::string> CombineLines(std::vector<std::string> fresh,
                                      const std::vector<std::string>& previous, std::size_t drop,
                                      TLog_Storage_Style style, std::size_t limit)
{
  std::vector<std::string> lines;
  switch (style) {
  case LSS_OVERWRITE:
  case LSS_TIMED_LOGFILENAME:
    lines = std::move(fresh);
    if (limit > 0 && lines.size() > limit) lines.resize(limit);
    break;
  case LSS_APPEND_TOP:
    lines = std::move(fresh);
    lines.push_back(" ");
    lines.push_back(" ");
    lines.insert(lines.end(), previous.begin() + static_cast<std::ptrdiff_t>(drop), previous.end());
    if (limit > 0 && lines.size() > limit) lines.resize(limit);
    break;
  case LSS_APPEND_BOTTOM:
    lines.assign(previous.begin(), previous.end() - static_cast<std::ptrdiff_t>(drop));
    lines.push_back(" ");
    lines.push_back(" ");
    lines.insert(lines.end(), fresh.begin(), fresh.end());
    if (limit > 0 && lines.size() > limit)
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - limit));
    break;
  }
  return lines;
}

} // namespace

// The lines already in the file, read only from a regular file no larger than a log of this
// item's limit. Anything else at its place (a link, a FIFO, a device, a huge file) is set
// aside, with a warning, and the save starts a new log.
bool TLogFile::ReadPreviousLines(const std::string& file, std::vector<std::string>& previous)
{
  const std::size_t bound =
      max_line > 0 ? static_cast<std::size_t>(max_line) * kMaxLogLineBytes : kMaxUnlimitedLogBytes;
  std::string old;
  const char* why = nullptr;
  switch (ReadRegularFile(file, bound, old)) {
  case FileReadResult::Read:
    previous = SplitFileLines(old);
    return true;
  case FileReadResult::Missing:
    return true;
  case FileReadResult::Failed:
    return false;
  case FileReadResult::NotRegular:
    why = "not a regular file";
    break;
  case FileReadResult::TooLarge:
    why = "larger than a log of its line limit";
    break;
  }
  const std::string aside = SetFileAside(file);
  saved_line_count_ = 0; // this session's earlier block went with it
  if (aside.empty())
    log_->AddLog(LK_WARNING, "The log \"%s\" is %s and cannot be set aside; a new log replaces it",
                 {file, why});
  else
    log_->AddLog(LK_WARNING, "The log \"%s\" is %s; it is set aside as \"%s\" and a new log is started",
                 {file, why, aside});
  return true;
}

bool TLogFile::DoSave()
{
  if (!log_) return false;
  std::lock_guard save_lock(log_->save_mutex_);
  // A warning logged while saving may ask for a save of this file again.
  if (saving_) return false;
  saving_ = true;
  struct Done
  {
    bool& flag;
    ~Done() { flag = false; }
  } done{saving_};

  const bool journal = trigger == LST_CRASH_LOG_FILE && storage_style == LSS_OVERWRITE && max_line <= 0;
  std::string file = FqFileName();
  if (journal && saved_line_count_ > 0 && journal_fd_ >= 0 && StillSameFile(file, made_))
    return AppendCrashLines();

  std::vector<std::string> previous;
  if (!MakeLogFolder(file)) {
    saved_id_ = log_->CurrentId(); // the lines wait for the next save
    return NotWritten(file, errno);
  }
  ClearDeadTemporaries(file);
  if ((storage_style == LSS_APPEND_TOP || storage_style == LSS_APPEND_BOTTOM) &&
      !ReadPreviousLines(file, previous)) {
    saved_id_ = log_->CurrentId();
    return false;
  }

  std::vector<TLogRecordPtr> records;
  {
    std::lock_guard lock(log_->list_mutex_);
    saved_id_ = log_->CurrentId();
    for (const auto& record : log_->records_)
      if (record->Kind < 16 && (save_in_logfile & LogKindBit(record->Kind))) records.push_back(record);
  }
  if (records.empty()) return false;
  SortRecords(records, journal ? LS_ID : sort_style, save_localised);

  std::vector<std::string> fresh;
  fresh.reserve(records.size());
  for (const auto& record : records)
    fresh.push_back(record->GetLine(save_localised));
  // This session's block of the previous save is replaced, not added again.
  const auto drop = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), saved_line_count_));
  const auto limit = static_cast<std::size_t>(max_line > 0 ? max_line : 0);
  const std::string content =
      JoinLines(CombineLines(std::move(fresh), previous, drop, storage_style, limit), true);

  if (!WriteWhole(file, content, journal)) return NotWritten(file, errno);
  saved_line_count_ =
      journal ? static_cast<std::int64_t>(records.size()) : static_cast<std::int64_t>(records.size()) + 2;
  last_save_ = std::chrono::steady_clock::now();
  return true;
}

// At the first save, the temporary files that saves of this file killed on the way left,
// known by what a save writes; each one removed is logged.
void TLogFile::ClearDeadTemporaries(const std::string& file)
{
  if (temporaries_cleared_) return;
  temporaries_cleared_ = true;
  // A save writes the log's mark, then its records, each a line of its date and time, its
  // kind and its text, and (where earlier sessions' lines are kept) a blank line between the
  // sessions and the lines the log at its name holds. A file of the user's named like its
  // temporary holds something else, if only after its first line.
  std::set<std::string, std::less<>> kept_lines;
  bool read = false;
  const TLineRule saved = [&](std::string_view line, bool whole) {
    if (line.find_first_of("\r\n") != std::string_view::npos) return false;
    if (!read) {
      read = true;
      std::string old;
      if (ReadRegularFile(file, kMaxUnlimitedLogBytes, old) == FileReadResult::Read)
        for (std::string& kept_line : SplitFileLines(old))
          kept_lines.insert(std::move(kept_line));
    }
    if (whole && (line == " " || kept_lines.count(line))) return true;
    if (!whole && std::any_of(kept_lines.begin(), kept_lines.end(),
                              [&](const std::string& k) { return k.compare(0, line.size(), line) == 0; }))
      return true;
    // "yyyy-mm-dd hh:nn:ss", a tab, a kind as the log writes it, a tab, the text.
    static constexpr std::string_view kTime = "####-##-## ##:##:##\t";
    for (std::size_t i = 0; i < kTime.size(); ++i) {
      if (i == line.size()) return !whole;
      if (kTime[i] == '#' ? line[i] < '0' || line[i] > '9' : line[i] != kTime[i]) return false;
    }
    const std::string_view rest = line.substr(kTime.size());
    for (int k = 0; k < LogKindCount; ++k) {
      const std::string kind = std::string(LogKindText(static_cast<TLog_Kind>(k))) + '\t';
      if (rest.size() >= kind.size() ? rest.compare(0, kind.size(), kind) == 0
                                     : !whole && kind.compare(0, rest.size(), rest) == 0)
        return true;
    }
    return false;
  };
  // The lines kept and this session's, each as long as the log allows at most.
  const std::size_t bound = kMaxUnlimitedLogBytes * 2;
  std::vector<std::string> kept;
  for (const std::string& left : qv::ClearDeadTemporaries(
           file, [&](int fd) { return HoldsBeginningOfLines(fd, kBom, "\r\n", saved, bound); }, ::geteuid(),
           &kept))
    log_->AddLog(LK_INFO, "The log file \"%s\" was left by a save that did not finish; it is removed",
                 {left});
  for (const std::string& other : kept)
    log_->AddLog(LK_WARNING,
                 "\"%s\" is named like a temporary file of \"%s\" but holds what no write of it holds; it is "
                 "left as it is",
                 {other, file});
}

// Says that the log file cannot be written, naming its folder (once); false.
bool TLogFile::NotWritten(const std::string& file, int error)
{
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (FirstFailureIn(folder)) {
    log_->AddLog(LK_WARNING, "The log cannot be written in the folder \"%s\" (%s); it is not kept",
                 {folder, std::string(std::strerror(error))});
    saved_id_ = log_->CurrentId(); // the warning waits for the next save with the rest
  }
  return false;
}

// Replaces the file with content; a journal keeps the new file open for the lines to come.
bool TLogFile::WriteWhole(const std::string& file, const std::string& content, bool journal)
{
  struct stat made
  {
  };
  if (journal) {
    const int fd = ReplaceFileContentKeepOpen(file, content, 0644, &made);
    if (fd < 0) return false;
    if (journal_fd_ >= 0) ::close(journal_fd_);
    journal_fd_ = fd;
  } else if (!ReplaceFileContent(file, content, 0644, &made)) {
    return false;
  }
  made_ = made;
  made_known_ = true;
  return true;
}

void TLogFile::FinalSave()
{
  if (!log_) return;
  if (SaveRequired(true)) {
    DoSave();
    return;
  }
  if (trigger == LST_CRASH_LOG_FILE) {
    std::lock_guard save_lock(log_->save_mutex_);
    last_save_ = std::chrono::steady_clock::now();
    saved_id_ = log_->CurrentId();
    saved_line_count_ = 0;
    if (journal_fd_ >= 0) ::close(journal_fd_);
    journal_fd_ = -1;
    // Only the file this run made: whatever took its name meanwhile is not ours.
    if (made_known_) RemoveIfSame(FqFileName(), made_);
    made_known_ = false;
    if (own_crash_lock_) own_crash_lock_->Remove();
    own_crash_lock_.reset();
  }
}

void TLogFile::LockOwnCrashLog()
{
  if (trigger != LST_CRASH_LOG_FILE || own_crash_lock_) return;
  own_crash_lock_ = ProcessLock::TryAcquire(CrashLockName(FqFileName()));
  if (own_crash_lock_) PauseAt("crash-log-locked");
}

bool TLogFile::crashfile_exists(std::string& found)
{
  found.clear();
  if (trigger != LST_CRASH_LOG_FILE || crash_checked_) return false;
  crash_checked_ = true;
  LockOwnCrashLog();
  const std::string own = FqFileName();
  const std::string base = BaseFileName();
  const std::size_t start = NamePartStart(base);
  const std::string folder = start > 0 ? base.substr(0, start) : std::string("./");
  const std::string pattern = insert_before_extension(base.substr(start), "_PID*");
  std::vector<std::string> matches;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (::fnmatch(pattern.c_str(), entry->d_name, FNM_NOESCAPE) == 0) matches.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(matches.begin(), matches.end());
  for (const std::string& match : matches) {
    std::string file = (start > 0 ? folder : std::string()) + match;
    struct stat st
    {
    };
    if (file == own || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || CrashLogProcessRuns(match))
      continue;
    // Its run holds the lock while it runs; another start that is reporting it holds it too.
    auto lock = ProcessLock::TryAcquire(CrashLockName(file));
    if (lock) earlier_crash_logs_.push_back({std::move(file), std::move(lock), st});
  }
  if (earlier_crash_logs_.empty()) return false;
  found = earlier_crash_logs_.front().file;
  return true;
}

std::vector<std::string> TLogFile::EarlierCrashLogs() const
{
  std::vector<std::string> files;
  for (const auto& earlier : earlier_crash_logs_)
    files.push_back(earlier.file);
  return files;
}

bool TLogFile::RemoveEarlierCrashLog(const std::string& file)
{
  auto it = std::find_if(earlier_crash_logs_.begin(), earlier_crash_logs_.end(),
                         [&](const EarlierCrashLog& e) { return e.file == file; });
  if (it == earlier_crash_logs_.end()) return false;
  // A file put at its name since it was found is not the crash log that was reported.
  if (!RemoveIfSame(file, it->found)) return false;
  it->lock->Remove();
  earlier_crash_logs_.erase(it);
  return true;
}

void TLogFile::ReleaseCrashLocks()
{
  for (auto& earlier : earlier_crash_logs_)
    earlier.lock->Remove();
  earlier_crash_logs_.clear();
  if (own_crash_lock_) own_crash_lock_->Remove();
  own_crash_lock_.reset();
}

void ConfigureProgramLogFiles(TCustomLog& log)
{
  log.ClearFiles();
  // The files speak the language the window speaks.
  log.Keep_unlocalised = true;
  TLogFile& main = log.AddFile();
  main.name = "QuivandaDvd";
  main.location = SP_LOGS;
  main.path = "qel";
  main.storage_style = LSS_APPEND_TOP;
  main.trigger = LST_AT_PROGRAM_CLOSE;
  main.max_line = 5000;
  main.save_localised = true;
  TLogFile& crash = log.AddFile();
  crash.name = "Quivanda_crash";
  crash.location = SP_LOGS;
  crash.path = "qel";
  crash.storage_style = LSS_OVERWRITE;
  crash.trigger = LST_CRASH_LOG_FILE;
  crash.save_localised = true;
}

} // namespace qv
