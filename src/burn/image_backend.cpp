#include "burn/image_backend.h"

#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"
#include "production/av_converter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BufferBytes = 4 * 1024 * 1024;
// The image is no disc: its "speed" is whatever the disk gives, shown as the fastest DVD speed.
constexpr int ImageSpeed = 22160;
// libburn's profile of a stdio pseudo-drive, which an image file is.
constexpr int ImageProfile = 0xffff;
const char* const ImageName = "Image file";

class TFd
{
public:
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd()
  {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  // Closes now, so that a failing close is seen; answers false on failure.
  bool Close()
  {
    int fd = Fd;
    Fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }
  int Fd;
};

std::string ErrnoText()
{
  return std::strerror(errno);
}

std::uint32_t ProgressOf(std::int64_t done, std::int64_t total)
{
  if (total <= 0) return BurnProgressMax;
  return std::uint32_t(std::min(done, total) * std::int64_t(BurnProgressMax) / total);
}

// Reads until count bytes are in or the file ends; -1 on error.
ssize_t ReadFully(int fd, std::uint8_t* data, std::size_t count, off_t offset)
{
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, data + got, count - got, offset + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += std::size_t(n);
  }
  return ssize_t(got);
}

bool WriteFully(int fd, const std::uint8_t* data, std::size_t count)
{
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

// Opens the image for reading back, with its cached pages dropped so that the bytes come
// from the disk rather than from what was just handed to the kernel.
int OpenForCheck(const std::string& path)
{
  int fd = OpenOutputPath(path, O_RDONLY);
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return fd;
}

std::string Upper(std::string s)
{
  return AsciiUpper(s);
}

// The log line that names a folder the run holds that is no longer at its path, when one is
// not: once it moved nothing more is written into it, and that, not what a step met because
// of it, is why the image stops. Empty while every such folder is at its path.
std::string MovedFolderLine()
{
  const std::string folder = MovedOutputFolder();
  return folder.empty() ? std::string() : "Error: " + MovedFolderText(folder);
}

} // namespace

TBurnResult CheckDvdFolder(const std::string& folder, std::string& error)
{
  fs::path p(folder), videoTs;
  std::error_code ec;
  if (fs::is_directory(p / "VIDEO_TS", ec))
    videoTs = p / "VIDEO_TS";
  else if (p.filename() == "VIDEO_TS" && fs::is_directory(p, ec))
    videoTs = p;
  else
    return error = SafeFormat(LocalisedText("no VIDEO_TS folder in %s"), {folder}), BR_NO_FILES;
  std::vector<std::string> names;
  for (fs::directory_iterator it(videoTs, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) names.push_back(Upper(it->path().filename().string()));
  if (ec)
    return error = SafeFormat(LocalisedText("cannot read %s: %s"), {videoTs.string(), ec.message()}),
           BR_FILE_ACCESS;
  auto has = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> domains;
  for (const auto& n : names) {
    bool dvdExt = n.ends_with(".IFO") || n.ends_with(".BUP") || n.ends_with(".VOB");
    if (dvdExt && n.starts_with("VIDEO_TS."))
      domains.push_back("VIDEO_TS.");
    else if (dvdExt && n.starts_with("VTS_") && n.size() == 12)
      domains.push_back(n.substr(0, 7) + "0.");
  }
  if (domains.empty())
    return error = SafeFormat(LocalisedText("no DVD-Video files in %s"), {videoTs.string()}), BR_NO_FILES;
  domains.push_back("VIDEO_TS.");
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  for (const auto& d : domains)
    for (const char* ext : {"IFO", "BUP"})
      if (!has(d + ext))
        return error = SafeFormat(LocalisedText("%s is missing in %s"), {d + ext, videoTs.string()}),
               BR_IFO_MISSING;
  return BR_STARTED;
}

namespace {

// The folder the image goes into must be there: its room is measured there.
bool TargetFolderExists(const std::string& target)
{
  fs::path folder = fs::path(target).parent_path();
  std::error_code ec;
  return folder.empty() || fs::is_directory(folder, ec);
}

// What stands at the image's place.
enum class TTargetKind
{
  None,
  File,
  Special, // a device or the like: it takes the image itself
  Link
};

TTargetKind TargetKind(const std::string& path)
{
  struct stat st
  {
  };
  if (::lstat(path.c_str(), &st) != 0) return TTargetKind::None;
  if (S_ISLNK(st.st_mode)) return TTargetKind::Link;
  return S_ISREG(st.st_mode) ? TTargetKind::File : TTargetKind::Special;
}

} // namespace

std::optional<struct stat> AgreedFileAt(const std::string& path)
{
  struct stat st
  {
  };
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

bool SameAgreedFile(const struct stat& now, const struct stat& agreed)
{
  return S_ISREG(now.st_mode) && now.st_dev == agreed.st_dev && now.st_ino == agreed.st_ino &&
         now.st_size == agreed.st_size && now.st_mtim.tv_sec == agreed.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == agreed.st_mtim.tv_nsec;
}

std::string NumberedImageName(const std::string& image, int n)
{
  fs::path p(image);
  p.replace_filename(p.stem().string() + "-" + std::to_string(n) + p.extension().string());
  return p.string();
}

std::string PartialImageName(const std::string& image, const std::string& token)
{
  const fs::path p(image);
  return (p.parent_path() / ("." + p.filename().string() + ".part-" + token)).string();
}

bool IsPartialImageName(const std::string& path, const std::string& image)
{
  const fs::path p(path), i(image);
  const std::string name = p.filename().string(), start = "." + i.filename().string() + ".part-";
  if (p.parent_path() != i.parent_path() || name.size() != start.size() + 32 || name.rfind(start, 0) != 0)
    return false;
  return std::all_of(name.begin() + std::ptrdiff_t(start.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string ImagePlaceholderText(const std::string& token)
{
  return "QuivandaDVD image placeholder " + token + "\n";
}

bool NameImage(const std::string& from, const std::string& to, const TImageNaming& told)
{
  const std::string token = RandomToken();
  if (told) told(to, token);
  PauseAt("image-naming");
  const bool renamed = RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to, [&](int fd) {
    // Marked before anything else: a run stopped from here on leaves a file its record proves.
    (void)WriteAll(fd, ImagePlaceholderText(token));
    PauseAt("image-placeholder");
  });
  const int error = errno;
  if (renamed) PauseAt("image-named");
  // A name not given stays recorded with the image, which the next run gives it while it is
  // free, unless the caller records another or the image goes.
  if (renamed && told) told({}, {});
  errno = error;
  return renamed;
}

TImageCheck CheckDvdImage(const std::string& image, TDvdImageWriter& writer, const TCheckProgress& progress)
{
  TFd in(OpenForCheck(image));
  if (in.Fd < 0) return {TImageCheck::Unreadable, Localised("cannot open %s: %s", {image, ErrnoText()})};
  const std::int64_t total = writer.TotalSectors() * DvdSectorSize;
  struct stat st
  {
  };
  // A device may be larger than the image; a file must be the image exactly.
  if (::fstat(in.Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != total)
    return {TImageCheck::Different,
            Localised("the image has %d bytes instead of %d", {std::int64_t(st.st_size), total})};
  // Where a byte of the image belongs, for the report.
  auto where = [&](std::int64_t offset) {
    for (const auto& f : writer.Files())
      if (offset >= std::int64_t(f.Sector) * DvdSectorSize &&
          offset < std::int64_t(f.Sector) * DvdSectorSize + f.Size)
        return Localised("%s differs at byte %d", {f.Name, offset - std::int64_t(f.Sector) * DvdSectorSize});
    return Localised("the file system differs at byte %d", {offset});
  };
  TImageCheck result;
  std::vector<std::uint8_t> buffer(BufferBytes);
  std::int64_t offset = 0;
  auto onProgress = std::exchange(writer.OnProgress, nullptr);
  try {
    // The image is made again and compared as it comes: every byte, file system included.
    writer.WriteToSink([&](std::span<const std::uint8_t> bytes) {
      for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t n = std::min(buffer.size(), bytes.size() - pos);
        ssize_t got = ReadFully(in.Fd, buffer.data(), n, off_t(offset));
        if (got < 0)
          return result = {TImageCheck::Unreadable, Localised("cannot read the image: %s", {ErrnoText()})},
                 false;
        if (got != ssize_t(n))
          return result = {TImageCheck::Different,
                           Localised("the image ends at byte %d", {offset + std::int64_t(got)})},
                 false;
        if (std::memcmp(buffer.data(), bytes.data() + pos, n) != 0) {
          auto at = std::mismatch(buffer.begin(), buffer.begin() + std::ptrdiff_t(n),
                                  bytes.begin() + std::ptrdiff_t(pos))
                        .first -
                    buffer.begin();
          return result = {TImageCheck::Different, where(offset + at)}, false;
        }
        pos += n;
        offset += std::int64_t(n);
      }
      if (progress && !progress(offset, total)) return result = {TImageCheck::Cancelled, {}}, false;
      return true;
    });
  } catch (const TDvdImageError& e) {
    // The source failed, not the image.
    if (result.Outcome == TImageCheck::Same)
      result = {e.Failure() == TDvdImageFailure::Cancelled ? TImageCheck::Cancelled : TImageCheck::Unreadable,
                e.what()};
  }
  writer.OnProgress = std::move(onProgress);
  return result;
}

TImageCheck CheckCopy(const std::string& source, const std::string& copy, const TCheckProgress& progress)
{
  TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd < 0) return {TImageCheck::Unreadable, Localised("cannot open %s: %s", {source, ErrnoText()})};
  TFd out(OpenForCheck(copy));
  if (out.Fd < 0) return {TImageCheck::Unreadable, Localised("cannot open %s: %s", {copy, ErrnoText()})};
  struct stat s
  {
  }, c{};
  if (::fstat(in.Fd, &s) != 0)
    return {TImageCheck::Unreadable, Localised("cannot read %s: %s", {source, ErrnoText()})};
  if (::fstat(out.Fd, &c) == 0 && S_ISREG(c.st_mode) && c.st_size != s.st_size)
    return {TImageCheck::Different, Localised("the copy has %d bytes instead of %d",
                                              {std::int64_t(c.st_size), std::int64_t(s.st_size)})};
  std::vector<std::uint8_t> a(BufferBytes), b(BufferBytes);
  for (std::int64_t pos = 0; pos < s.st_size;) {
    std::size_t want = std::size_t(std::min<std::int64_t>(s.st_size - pos, std::int64_t(a.size())));
    ssize_t fromSource = ReadFully(in.Fd, a.data(), want, off_t(pos));
    if (fromSource != ssize_t(want))
      return {TImageCheck::Unreadable, fromSource < 0
                                           ? Localised("cannot read %s: %s", {source, ErrnoText()})
                                           : Localised("cannot read %s: it got shorter", {source})};
    ssize_t fromCopy = ReadFully(out.Fd, b.data(), want, off_t(pos));
    if (fromCopy < 0) return {TImageCheck::Unreadable, Localised("cannot read %s: %s", {copy, ErrnoText()})};
    if (fromCopy != ssize_t(want))
      return {TImageCheck::Different, Localised("the copy ends at byte %d", {pos + std::int64_t(fromCopy)})};
    if (std::memcmp(a.data(), b.data(), want) != 0) {
      auto at = std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(want), b.begin()).first - a.begin();
      return {TImageCheck::Different, Localised("the copy differs at byte %d", {pos + std::int64_t(at)})};
    }
    pos += std::int64_t(want);
    if (progress && !progress(pos, s.st_size)) return {TImageCheck::Cancelled, {}};
  }
  return {};
}

// ---- events ------------------------------------------------------------------------------

// Hands events to the callback in order on a thread of its own, so that neither the
// caller of a setter nor a running write ever waits for the callback.
class TImageBackend::TEventQueue
{
public:
  ~TEventQueue() { Stop(); }

  void SetCallback(TBurnCallback callback)
  {
    std::lock_guard lock(FCallbackLock);
    FCallback = std::move(callback);
  }

  void Post(TBurnEvent event)
  {
    std::lock_guard lock(FLock);
    if (!FThread.joinable()) {
      FStop = false;
      FThread = std::thread([this] { Run(); });
    }
    FQueue.push_back(std::move(event));
    FSignal.notify_one();
  }

  // Drops what is still queued and waits for the event being delivered.
  void Stop()
  {
    {
      std::lock_guard lock(FLock);
      FStop = true;
      FQueue.clear();
    }
    FSignal.notify_one();
    if (FThread.joinable()) FThread.join();
  }

private:
  void Run()
  {
    std::unique_lock lock(FLock);
    for (;;) {
      FSignal.wait(lock, [this] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      TBurnEvent event = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      TBurnCallback callback;
      {
        std::lock_guard guard(FCallbackLock);
        callback = FCallback;
      }
      try {
        if (callback) callback(event);
      } catch (...) {
        // A failing handler does not stop the events that follow.
      }
      lock.lock();
    }
  }

  std::mutex FLock;
  std::condition_variable FSignal;
  std::deque<TBurnEvent> FQueue;
  bool FStop = false;
  std::thread FThread;
  std::mutex FCallbackLock;
  TBurnCallback FCallback;
};

TImageBackend::TImageBackend() : FEvents(std::make_unique<TEventQueue>()) {}

TImageBackend::~TImageBackend()
{
  Free();
}

void TImageBackend::Post(std::uint32_t type, std::uint32_t data)
{
  FEvents->Post({type, data, {}});
}

void TImageBackend::Log(const std::string& line)
{
  FEvents->Post({BE_LOG, 0, line});
  std::string file;
  {
    std::lock_guard lock(FLock);
    file = FLogFile;
  }
  if (!file.empty()) AppendToFile(file, line + '\n');
}

int TImageBackend::Init(const std::string&)
{
  return BurnInitOk;
}

void TImageBackend::Free()
{
  FAbort = true;
  FJob.Join();
  FEvents->Stop();
}

void TImageBackend::RegisterCallback(TBurnCallback callback)
{
  FEvents->SetCallback(std::move(callback));
}

// ---- the destination ---------------------------------------------------------------------

std::string TImageBackend::WriterName(int index)
{
  return index == 0 ? LocalisedText(ImageName) : std::string();
}

void TImageBackend::SetWriter(int index)
{
  if (index == 0) ReportMedium();
}

bool TImageBackend::SetWriterByDevice(int letter)
{
  if (letter != ImageLetter) return false;
  ReportMedium();
  return true;
}

std::string TImageBackend::DeviceName(int letter)
{
  return letter == ImageLetter ? LocalisedText(ImageName) : std::string();
}

// The medium is the image file to be: present once a path is set, and always blank.
void TImageBackend::ReportMedium()
{
  if (FJob.Busy()) return; // a running write reports its own medium
  Post(IsoPath().empty() ? BE_NO_MEDIA : BE_MEDIA_PRESENT);
}

int TImageBackend::MediaType()
{
  return IsoPath().empty() ? 0 : ImageProfile;
}

TMediaState TImageBackend::MediaState()
{
  return IsoPath().empty() ? TMediaState::NoMedium : TMediaState::Blank;
}

void TImageBackend::SetSingleLayer(bool single)
{
  std::lock_guard lock(FLock);
  FSingleLayer = single;
}

void TImageBackend::AgreeToReplace(std::optional<struct stat> file)
{
  std::lock_guard lock(FLock);
  FConsent = file;
}

std::optional<struct stat> TImageBackend::AgreedFileNow(const std::string& path)
{
  std::optional<struct stat> consent;
  {
    std::lock_guard lock(FLock);
    consent = FConsent;
  }
  const std::optional<struct stat> now = AgreedFileAt(path);
  if (!consent || !now || !SameAgreedFile(*now, *consent)) return std::nullopt;
  return now;
}

std::int64_t TImageBackend::FreeBytesAt(const std::string& path)
{
  // The image's folder may not be made yet (the working folder before the first
  // conversion): the room is that of the nearest folder above it, on the file system the
  // folder will be made on.
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  while (!fs::is_directory(folder, ec)) {
    if (!folder.has_parent_path() || folder.parent_path() == folder) {
      folder = folder.is_absolute() ? folder : fs::path(".");
      break;
    }
    folder = folder.parent_path();
  }
  if (FreeBytes) return FreeBytes(folder.string());
  struct statvfs vfs
  {
  };
  if (::statvfs(folder.c_str(), &vfs) != 0) return UnknownRoom;
  return std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
}

std::int64_t TImageBackend::FreeSectors(const std::string& path)
{
  const std::int64_t bytes = FreeBytesAt(path);
  // Room that cannot be measured is not taken for none: the write itself finds a full disk.
  if (bytes < 0) return std::numeric_limits<std::int64_t>::max();
  return bytes / DvdSectorSize;
}

std::int64_t TImageBackend::CapacitySectors(const std::string& path)
{
  std::int64_t bytes = FreeBytesAt(path);
  std::int64_t limit;
  {
    std::lock_guard lock(FLock);
    limit = FSingleLayer ? SingleLayerSectors : DualLayerSectors;
  }
  // Room that cannot be measured is no disc too small: the image may take a whole disc, and
  // a write that finds the disk full leaves nothing behind.
  if (bytes < 0) return limit;
  // The file the image may replace is room too.
  if (const auto agreed = AgreedFileNow(path)) bytes += agreed->st_size;
  return std::clamp<std::int64_t>(bytes / DvdSectorSize, 0, limit);
}

std::int64_t TImageBackend::EmptyMediaSize()
{
  std::string path = IsoPath();
  return path.empty() ? 0 : CapacitySectors(path);
}

std::string TImageBackend::SuitableMediaList(std::uint64_t bytes)
{
  std::string path = IsoPath();
  if (path.empty()) return {};
  return bytes <= std::uint64_t(CapacitySectors(path)) * DvdSectorSize ? LocalisedText(ImageName)
                                                                       : std::string();
}

std::vector<int> TImageBackend::WriteSpeeds()
{
  return {ImageSpeed};
}

std::vector<float> TImageBackend::MediaWriteSpeeds()
{
  return {SpeedFactor(ImageSpeed, 0x1b)};
}

bool TImageBackend::Option(TBurnOption option)
{
  std::lock_guard lock(FLock);
  auto it = FOptions.find(option);
  return it != FOptions.end() && it->second;
}

void TImageBackend::SetOption(TBurnOption option, bool value)
{
  {
    std::lock_guard lock(FLock);
    FOptions[option] = value;
  }
  // Polling turned on reports the medium as a drive's polling would.
  if (option == TBurnOption::EnablePolling && value) ReportMedium();
}

std::string TImageBackend::IsoPath()
{
  std::lock_guard lock(FLock);
  return FIsoPath;
}

void TImageBackend::SetIsoPath(const std::string& path)
{
  {
    std::lock_guard lock(FLock);
    FIsoPath = path;
  }
  ReportMedium();
}

void TImageBackend::SetLogFile(const std::string& path)
{
  std::lock_guard lock(FLock);
  FLogFile = path;
}

// ---- writing -----------------------------------------------------------------------------

void TImageBackend::Cancel()
{
  std::lock_guard lock(FHoldLock);
  FAbort = true;
  FHoldWake.notify_all();
}

void TImageBackend::HoldWrite(bool hold)
{
  std::lock_guard lock(FHoldLock);
  FHold = hold;
  FHoldWake.notify_all();
}

void TImageBackend::WaitWhileHeld()
{
  std::unique_lock lock(FHoldLock);
  FHoldWake.wait(lock, [this] { return !FHold || FAbort; });
}

void TImageBackend::Launch(std::function<TBurnResult()> job)
{
  if (!FJob.Start(
          [this] {
            FAbort = false;
            HoldWrite(false);
          },
          std::move(job), BR_IMAGE_FAILED, [this](const std::string& line) { Log(line); },
          [this](TBurnResult result) { Post(BE_DONE, result); })) {
    Log(ErrorLine("the image destination is busy with another write"));
    Post(BE_DONE, BR_BUSY);
  }
}

void TImageBackend::Refuse(const std::string& what, TBurnResult result)
{
  Launch([this, what, result] {
    Log("Error: " + what);
    return result;
  });
}

void TImageBackend::StartWriting(const std::string& folder, const std::string& volume_name)
{
  Launch([this, folder, volume_name] { return WriteFolder(folder, volume_name); });
}

void TImageBackend::StartIsoWriting(const std::string& iso_path)
{
  Launch([this, iso_path] { return CopyImage(iso_path); });
}

void TImageBackend::Blank(bool, bool)
{
  Refuse("an image file has nothing to erase", BR_ERASE_FAILED);
}

namespace {

// Tells once the partial file just made at dest is gone from its hidden name: given its final
// name, or removed. Its folder is held from here on, so that the name is judged where the file
// is, wherever that folder has been moved: one still there (its naming or its removal failed,
// its folder was moved meanwhile) stays recorded for the next run, which gives it its name. No
// one else knows the name's token: whatever is there is the file made. Where the folder cannot
// be held with the file in it, the record stays too.
class TPartialSettled
{
public:
  TPartialSettled(const std::function<void(const std::string&, int)>& told, const std::string& dest, bool partial)
      : told_(told), dest_(dest), partial_(partial)
  {
    if (!partial_) return;
    const fs::path path(dest_);
    name_ = path.filename().string();
    const std::string parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    folder_ = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ >= 0 && !StillThere()) {
      ::close(folder_);
      folder_ = -1;
    }
  }
  ~TPartialSettled()
  {
    if (partial_ && told_ && folder_ >= 0 && !StillThere()) told_(dest_, -1);
    if (folder_ >= 0) ::close(folder_);
  }
  TPartialSettled(const TPartialSettled&) = delete;
  TPartialSettled& operator=(const TPartialSettled&) = delete;

private:
  bool StillThere() const
  {
    struct stat st
    {
    };
    return ::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  }
  const std::function<void(const std::string&, int)>& told_;
  const std::string& dest_;
  bool partial_; // dest is a partial file, not the device itself
  std::string name_;
  int folder_ = -1;
};

} // namespace

// An image goes into a named file in a folder that is there; BR_STARTED when it may.
TBurnResult TImageBackend::TargetRefused(const std::string& target)
{
  if (target.empty()) return Log(ErrorLine("no image file is set")), BR_DISC_NOT_READY;
  if (const std::string moved = MovedFolderLine(); !moved.empty()) return Log(moved), BR_WRITE_ERROR;
  if (!TargetFolderExists(target))
    return Log(ErrorLine("cannot create %s: no such folder", {target})), BR_WRITE_ERROR;
  return BR_STARTED;
}

TBurnResult TImageBackend::LinkRefused(const std::string& target)
{
  return Log(ErrorLine("%s is a link: the image is not written through it", {target})), BR_WRITE_ERROR;
}

// Refused before anything is written: an image never stops part-way for want of room.
// limited: the process's file-size limit applies to the write; replacesFile: an image file
// stands at target. BR_STARTED when the write goes on.
TBurnResult TImageBackend::MakeRoom(const std::string& target, std::int64_t sectors, bool limited,
                                    bool replacesFile)
{
  const std::int64_t capacity = CapacitySectors(target);
  if (sectors > capacity) {
    Log(ErrorLine("the image takes %d sectors, %s has room for %d", {sectors, target, capacity}));
    return BR_TOO_BIG;
  }
  // A file-size limit below the image would stop it part-way just as a full disk would.
  if (const long long limit = limited ? FileSizeLimit() : -1;
      limit >= 0 && sectors * DvdSectorSize > std::int64_t(limit)) {
    Log(ErrorLine("the image %s takes %d bytes, more than the file-size limit of this process (%d bytes)",
                  {target, sectors * DvdSectorSize, std::int64_t(limit)}));
    return BR_TOO_BIG;
  }
  if (FAbort) return Log(InfoLine("Writing aborted")), BR_ABORTED;
  // Only the file the user agreed to lose may go: any other at the name stays, and the image
  // takes a free name beside it. The agreed one stays until the new image is complete; when
  // the room is only there without it, it goes first.
  FAgreed = replacesFile ? AgreedFileNow(target) : std::nullopt;
  if (replacesFile && !FAgreed)
    Log(InfoLine("%s is not the file this run was allowed to replace: it stays", {target}));
  if (FAgreed && sectors > FreeSectors(target)) RemoveIfSame(target, *FAgreed);
  return BR_STARTED;
}

// Reads back what was written, then gives a partial file the image's name.
TBurnResult TImageBackend::VerifyAndPublish(const std::string& dest, const struct stat& made,
                                            const std::string& target, bool direct,
                                            const std::function<TImageCheck(const TCheckProgress&)>& check)
{
  const TBurnResult r = Verify(dest, made, check);
  return direct || r != BR_SUCCESS ? r : Publish(dest, target);
}

TBurnResult TImageBackend::OpenDvdFolder(const std::string& folder, const std::string& volume_name,
                                         std::optional<TDvdImageWriter>& writer)
{
  std::string error;
  if (TBurnResult r = CheckDvdFolder(folder, error); r != BR_STARTED) return Log("Error: " + error), r;
  try {
    writer.emplace(folder, volume_name);
  } catch (const TDvdImageError& e) {
    Log(std::string("Error: ") + e.what());
    return e.Failure() == TDvdImageFailure::ReadFailed ? BR_FILE_ACCESS : BR_IFO_INVALID;
  }
  return BR_STARTED;
}

// An image written over one of its own files would destroy what it is made of.
TBurnResult TImageBackend::OverwritesSource(const TDvdImageWriter& writer, const std::string& target)
{
  struct stat to
  {
  };
  if (::stat(target.c_str(), &to) == 0)
    for (const auto& f : writer.Files()) {
      struct stat from
      {
      };
      if (::stat(f.Path.c_str(), &from) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
        return Log(ErrorLine("the image would overwrite %s, a file it is made of", {f.Path})), BR_WRITE_ERROR;
    }
  return BR_STARTED;
}

// The partial file is made new here, and told before anything goes into it.
TBurnResult TImageBackend::CreatePartialImage(const std::string& dest)
{
  const int fd = CreateNewFile(dest, 0644);
  if (fd < 0 && errno == ESTALE)
    if (const std::string moved = MovedFolderLine(); !moved.empty()) return Log(moved), BR_WRITE_ERROR;
  if (fd < 0) return Log(ErrorLine("cannot create %s: %s", {dest, ErrnoText()})), BR_WRITE_ERROR;
  if (OnPartialImage) OnPartialImage(dest, fd);
  ::close(fd);
  return BR_STARTED;
}

// made: the file written; BR_STARTED once the whole image is in dest.
TBurnResult TImageBackend::WriteImage(TDvdImageWriter& writer, const std::string& dest, struct stat& made)
{
  // The check makes the image again: both must carry the same time.
  writer.RecordingTime = std::time(nullptr);
  Post(BE_WRITING, 0);
  writer.OnProgress = [this, &writer, last = std::uint32_t(0)](std::int64_t written,
                                                               std::int64_t total) mutable {
    WaitWhileHeld();
    if (FAbort) writer.Cancel();
    std::uint32_t p = ProgressOf(written, total);
    if (p != last) Post(BE_WRITING, last = p);
  };
  try {
    writer.WriteToFile(dest, &made); // removes its partial file on failure
  } catch (const TDvdImageError& e) {
    switch (e.Failure()) {
    case TDvdImageFailure::Cancelled:
      return Log(InfoLine("Writing aborted")), BR_ABORTED;
    case TDvdImageFailure::ReadFailed:
      return Log(std::string("Error: ") + e.what()), BR_FILE_ACCESS;
    case TDvdImageFailure::BadInput:
      return Log(std::string("Error: ") + e.what()), BR_IFO_INVALID;
    case TDvdImageFailure::WriteFailed:
      break;
    }
    return Log(std::string("Error: ") + e.what()), BR_WRITE_ERROR;
  }
  return BR_STARTED;
}

TBurnResult TImageBackend::WriteFolder(const std::string& folder, const std::string& volume_name)
{
  Post(BE_BROWSING);
  const std::string target = IsoPath();
  if (TBurnResult r = TargetRefused(target); r != BR_STARTED) return r;
  Log(InfoLine("Writing the image of %s to %s", {folder, target}));
  std::optional<TDvdImageWriter> writer;
  if (TBurnResult r = OpenDvdFolder(folder, volume_name, writer); r != BR_STARTED) return r;
  Post(BE_MEDIA_PRESENT);
  const TTargetKind kind = TargetKind(target);
  if (kind == TTargetKind::Link) return LinkRefused(target);
  const bool direct = kind == TTargetKind::Special;
  const std::string dest = direct ? target : PartialImageName(target, RandomToken());
  if (TBurnResult r = OverwritesSource(*writer, target); r != BR_STARTED) return r;
  if (TBurnResult r = MakeRoom(target, writer->TotalSectors(), !direct, kind == TTargetKind::File);
      r != BR_STARTED)
    return r;
  if (!direct)
    if (TBurnResult r = CreatePartialImage(dest); r != BR_STARTED) return r;
  TPartialSettled settled{OnPartialImage, dest, !direct};
  struct stat made
  {
  };
  if (TBurnResult r = WriteImage(*writer, dest, made); r != BR_STARTED) return r;
  return VerifyAndPublish(dest, made, target, direct, [&](const TCheckProgress& progress) {
    return CheckDvdImage(dest, *writer, progress);
  });
}

// The source must be a file with something in it; from: what it is.
TBurnResult TImageBackend::SourceImageRefused(const std::string& source, struct stat& from)
{
  if (::stat(source.c_str(), &from) != 0)
    return Log(ErrorLine("cannot read %s: %s", {source, ErrnoText()})), BR_FILE_ACCESS;
  if (!S_ISREG(from.st_mode)) return Log(ErrorLine("%s is no image file", {source})), BR_FILE_ACCESS;
  if (from.st_size == 0) return Log(ErrorLine("%s is empty", {source})), BR_NO_FILES;
  return BR_STARTED;
}

// Copies size bytes from in to out; on failure, failure is the line to log.
TBurnResult TImageBackend::CopyBytes(int in, int out, std::int64_t size, const std::string& source,
                                     const std::string& target, std::string& failure)
{
  std::vector<std::uint8_t> buffer(BufferBytes);
  std::uint32_t last = 0;
  Post(BE_WRITING, 0);
  for (std::int64_t done = 0; done < size;) {
    WaitWhileHeld();
    if (FAbort) return failure = InfoLine("Writing aborted"), BR_ABORTED;
    std::size_t want = std::size_t(std::min<std::int64_t>(size - done, std::int64_t(buffer.size())));
    ssize_t got = ReadFully(in, buffer.data(), want, off_t(done));
    if (got != ssize_t(want))
      return failure = got < 0 ? ErrorLine("cannot read %s: %s", {source, ErrnoText()})
                               : ErrorLine("cannot read %s: it got shorter", {source}),
             BR_FILE_ACCESS;
    if (!WriteFully(out, buffer.data(), want))
      return failure = ErrorLine("cannot write %s: %s", {target, ErrnoText()}), BR_WRITE_ERROR;
    done += std::int64_t(want);
    if (std::uint32_t p = ProgressOf(done, size); p != last) Post(BE_WRITING, last = p);
  }
  return BR_STARTED;
}

// Copies source, of size bytes, to dest (a partial file unless direct), then checks it.
TBurnResult TImageBackend::WriteCopy(const std::string& source, std::int64_t size, const std::string& target,
                                     const std::string& dest, bool direct)
{
  TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd < 0) return Log(ErrorLine("cannot open %s: %s", {source, ErrnoText()})), BR_FILE_ACCESS;
  ::posix_fadvise(in.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const bool regular = !direct;
  TFd out(OpenNoFollow(dest, O_WRONLY | (direct ? O_TRUNC : O_CREAT | O_EXCL), 0644));
  if (out.Fd < 0 && errno == ESTALE)
    if (const std::string moved = MovedFolderLine(); !moved.empty()) return Log(moved), BR_WRITE_ERROR;
  if (out.Fd < 0) return Log(ErrorLine("cannot create %s: %s", {dest, ErrnoText()})), BR_WRITE_ERROR;
  struct stat made
  {
  };
  ::fstat(out.Fd, &made);
  if (regular && OnPartialImage) OnPartialImage(dest, out.Fd);
  TPartialSettled settled{OnPartialImage, dest, regular};
  std::string failure;
  TBurnResult r = CopyBytes(in.Fd, out.Fd, size, source, target, failure);
  if (r == BR_STARTED && regular && ::fsync(out.Fd) != 0)
    r = BR_WRITE_ERROR, failure = ErrorLine("cannot write %s: %s", {dest, ErrnoText()});
  if (r == BR_STARTED && !out.Close())
    r = BR_WRITE_ERROR, failure = ErrorLine("cannot write %s: %s", {dest, ErrnoText()});
  if (r != BR_STARTED) {
    out.Close();
    if (regular) RemoveIfSame(dest, made);
    Log(failure);
    return r;
  }
  return VerifyAndPublish(dest, made, target, direct,
                          [&](const TCheckProgress& progress) { return CheckCopy(source, dest, progress); });
}

TBurnResult TImageBackend::CopyImage(const std::string& source)
{
  Post(BE_BROWSING);
  const std::string target = IsoPath();
  if (TBurnResult r = TargetRefused(target); r != BR_STARTED) return r;
  Log(InfoLine("Copying the image %s to %s", {source, target}));
  struct stat from
  {
  }, to{};
  if (TBurnResult r = SourceImageRefused(source, from); r != BR_STARTED) return r;
  const TTargetKind kind = TargetKind(target);
  if (kind == TTargetKind::Link) return LinkRefused(target);
  const bool exists = ::stat(target.c_str(), &to) == 0;
  Post(BE_MEDIA_PRESENT);
  // Copying a file onto itself would truncate it first.
  if (exists && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
    return Log(InfoLine("The image is already at %s", {target})), BR_SUCCESS;

  const std::int64_t sectors = (from.st_size + DvdSectorSize - 1) / DvdSectorSize;
  if (TBurnResult r = MakeRoom(target, sectors, false, kind == TTargetKind::File); r != BR_STARTED) return r;
  const bool direct = kind == TTargetKind::Special;
  const std::string dest = direct ? target : PartialImageName(target, RandomToken());
  return WriteCopy(source, from.st_size, target, dest, direct);
}

namespace {

// Whether path (not followed) is the regular file agreed describes.
bool IsAgreedFile(const std::string& path, const std::optional<struct stat>& agreed)
{
  struct stat st
  {
  };
  return agreed && ::lstat(path.c_str(), &st) == 0 && SameAgreedFile(st, *agreed);
}

} // namespace

TBurnResult TImageBackend::Publish(const std::string& partial, const std::string& target)
{
  std::string name = target;
  for (int n = 2;; ++n) {
    // The placeholder a rename without replace may first make at the name holds a token that
    // the run's lock records before it is made: once it holds it, a run stopped at any step
    // leaves nothing at the name that the next run cannot prove its own.
    const bool renamed = NameImage(partial, name, OnNaming);
    const int error = errno;
    if (renamed) break;
    // The file the run was allowed to replace is replaced (rename never follows a link).
    if (error == EEXIST && name == target && IsAgreedFile(target, FAgreed) &&
        RenameOutputPath(partial, target))
      break;
    if (error != EEXIST || n > 100) {
      // The image is whole and verified: it stays under its hidden name, recorded, for the
      // next run to name (its folder may have been moved away meanwhile).
      const int failed = error == EEXIST ? errno : error;
      if (const std::string moved = MovedFolderLine(); failed == ESTALE && !moved.empty())
        return Log(moved), BR_WRITE_ERROR;
      const std::string text = std::strerror(failed);
      return Log(ErrorLine("cannot name the image %s: %s", {target, text})), BR_WRITE_ERROR;
    }
    name = NumberedImageName(target, n);
  }
  if (name != target) {
    Log(InfoLine("%s was put at the image's name while it was written and stays: the image is %s",
                 {target, name}));
    // What this write made is named where the result is reported.
    std::lock_guard lock(FLock);
    FIsoPath = name;
  }
  return BR_SUCCESS;
}

TBurnResult TImageBackend::Verify(const std::string& target, const struct stat& made,
                                  const std::function<TImageCheck(const TCheckProgress&)>& check)
{
  // Only the file this write made goes, never a device it was written to.
  auto remove = [&] {
    if (S_ISREG(made.st_mode)) RemoveIfSame(target, made);
  };
  if (OnImageWritten) OnImageWritten(target);
  PauseAt("image-written");
  Post(BE_FINALIZING, 0);
  Log(InfoLine("Verifying %s", {target}));
  std::uint32_t last = 0;
  TImageCheck result = check([&](std::int64_t done, std::int64_t total) {
    WaitWhileHeld();
    if (FAbort) return false;
    if (std::uint32_t p = ProgressOf(done, total); p != last) Post(BE_FINALIZING, last = p);
    return true;
  });
  switch (result.Outcome) {
  case TImageCheck::Same:
    Log(InfoLine("The image is written and verified"));
    return BR_SUCCESS;
  case TImageCheck::Cancelled:
    remove();
    Log(InfoLine("Writing aborted"));
    return BR_ABORTED;
  case TImageCheck::Different:
  case TImageCheck::Unreadable:
    break;
  }
  // An image that does not hold its source is of no use, and must not pass for one that does.
  remove();
  // One that could not be read back since its folder moved is no fault of the image.
  if (const std::string moved = MovedFolderLine(); !moved.empty()) return Log(moved), BR_WRITE_ERROR;
  Log(ErrorLine("the image read back is not what was written: %s", {result.Detail}));
  return BR_WRITE_ERROR;
}

} // namespace qv
