#include "burn/disc_backend.h"

#include "burn/disk_contents.h"
#include "foundation/log.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace qv {

namespace {

constexpr std::size_t PipeBytes = 8 * 1024 * 1024;
constexpr std::size_t ReadBytes = 1024 * 1024;

// Carries the image from the thread that makes it to libburn's reading thread; the maker
// waits while it is full, the reader while it is empty.
class TPipe
{
public:
  TPipe() : FRing(PipeBytes) {}

  // False once the reader is gone. Waits while the pipe is held.
  bool Put(std::span<const std::uint8_t> bytes)
  {
    std::unique_lock lock(FLock);
    while (!bytes.empty()) {
      FSignal.wait(lock, [this] { return FStopped || (!FHeld && FSize < FRing.size()); });
      if (FStopped) return false;
      const std::size_t tail = (FHead + FSize) % FRing.size();
      const std::size_t n = std::min({bytes.size(), FRing.size() - FSize, FRing.size() - tail});
      std::memcpy(FRing.data() + tail, bytes.data(), n);
      FSize += n;
      bytes = bytes.subspan(n);
      FSignal.notify_all();
    }
    return true;
  }

  // Fills out whole; false when the maker ended short or the pipe was stopped.
  bool Take(std::span<std::uint8_t> out)
  {
    std::unique_lock lock(FLock);
    while (!out.empty()) {
      FSignal.wait(lock, [this] { return FStopped || FEnded || FSize > 0; });
      if (FStopped || FSize == 0) return false;
      const std::size_t n = std::min({out.size(), FSize, FRing.size() - FHead});
      std::memcpy(out.data(), FRing.data() + FHead, n);
      FHead = (FHead + n) % FRing.size();
      FSize -= n;
      out = out.subspan(n);
      FSignal.notify_all();
    }
    return true;
  }

  // The maker has handed over all it will.
  void End()
  {
    std::lock_guard lock(FLock);
    FEnded = true;
    FSignal.notify_all();
  }
  // Either side gives up: the other stops waiting.
  void Stop()
  {
    std::lock_guard lock(FLock);
    FStopped = true;
    FSignal.notify_all();
  }
  // Held, the maker hands over nothing more: the reader takes what is in, then waits.
  void Hold(bool held)
  {
    std::lock_guard lock(FLock);
    FHeld = held;
    FSignal.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  std::vector<std::uint8_t> FRing;
  std::size_t FHead = 0, FSize = 0;
  bool FEnded = false, FStopped = false, FHeld = false;
};

// What the polling compares to see that the medium changed.
std::int64_t MediumSignature(TMediaState state, int profile)
{
  return std::int64_t(state) << 16 | (profile & 0xffff);
}

std::uint32_t MediumEvent(TMediaState state)
{
  return state == TMediaState::NoMedium || state == TMediaState::Unknown ? BE_NO_MEDIA : BE_MEDIA_PRESENT;
}

TBurnResult ResultOf(const TDvdImageError& e)
{
  switch (e.Failure()) {
  case TDvdImageFailure::Cancelled:
    return BR_ABORTED;
  case TDvdImageFailure::ReadFailed:
    return BR_FILE_ACCESS;
  case TDvdImageFailure::BadInput:
    return BR_IFO_INVALID;
  case TDvdImageFailure::WriteFailed:
    break;
  }
  return BR_WRITE_ERROR;
}

// The file of a pseudo drive that was not there before a write: once the write has made it,
// its status is kept (and told, so that a run ended before it could remove it leaves a
// record of it), and it is removed only while its name still leads to it.
class TMadeFile
{
public:
  TMadeFile(std::string path, const std::function<void(const std::string&, int)>& told)
      : FPath(std::move(path)), FTold(told)
  {
    struct stat st
    {
    };
    FNew = !FPath.empty() && ::lstat(FPath.c_str(), &st) != 0 && errno == ENOENT;
  }
  ~TMadeFile()
  {
    if (FSeen && FTold) FTold(FPath, -1);
  }
  TMadeFile(const TMadeFile&) = delete;
  TMadeFile& operator=(const TMadeFile&) = delete;
  // Called as the write goes on (from the drive's and the image maker's threads): the first
  // look that finds the file takes its status; each later one tells it again while it is
  // still that file, so that its record follows its size and time.
  void Look()
  {
    std::lock_guard g(FLock);
    if (!FNew) return;
    const int fd = OpenNoFollow(FPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat now
    {
    };
    const bool seen = FSeen;
    if (!seen) FSeen = ::fstat(fd, &FMade) == 0 && S_ISREG(FMade.st_mode);
    const bool same =
        !seen || (::fstat(fd, &now) == 0 && now.st_dev == FMade.st_dev && now.st_ino == FMade.st_ino);
    if (FSeen && same && FTold) FTold(FPath, fd);
    ::close(fd);
  }
  void Remove()
  {
    Look();
    std::lock_guard g(FLock);
    if (FSeen) RemoveIfSame(FPath, FMade);
  }

private:
  std::mutex FLock;
  std::string FPath;
  const std::function<void(const std::string&, int)>& FTold;
  bool FNew = false;
  bool FSeen = false;
  struct stat FMade
  {
  };
};

// The file or disk a write puts the disc on, held open from the first look that finds one at
// the drive's name (before the write for one already there). Once the write has ended the
// name must still lead to it: else no file the user can find holds the disc.
class TWrittenTarget
{
public:
  explicit TWrittenTarget(std::string path) : FPath(std::move(path)) { Look(); }
  ~TWrittenTarget()
  {
    if (FFd >= 0) ::close(FFd);
  }
  TWrittenTarget(const TWrittenTarget&) = delete;
  TWrittenTarget& operator=(const TWrittenTarget&) = delete;
  // Called as the write goes on, from any thread. Only a file or a disk is opened: opening a
  // FIFO would be the reader a waiting write is let go by.
  void Look()
  {
    std::lock_guard g(FLock);
    if (FPath.empty() || FFd >= 0) return;
    struct stat named
    {
    };
    if (::stat(FPath.c_str(), &named) != 0 || !(S_ISREG(named.st_mode) || S_ISBLK(named.st_mode))) return;
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &FHeld) == 0 && FHeld.st_dev == named.st_dev && FHeld.st_ino == named.st_ino) {
      FFd = fd;
      return;
    }
    ::close(fd);
  }
  // Why the disc of bytes is not at the name once the write has ended; empty when it is, and
  // when there is no name to look at (a real drive, a held disk).
  std::string Lost(std::int64_t bytes)
  {
    Look();
    std::lock_guard g(FLock);
    if (FPath.empty()) return {};
    struct stat now
    {
    };
    if (FFd < 0 || ::stat(FPath.c_str(), &now) != 0 || now.st_dev != FHeld.st_dev ||
        now.st_ino != FHeld.st_ino)
      return Localised("\"%s\" was replaced while the disc was written to it: no file there holds the disc",
                       {FPath});
    if (S_ISREG(now.st_mode) && now.st_size < bytes)
      return Localised("\"%s\" was cut short while the disc was written to it", {FPath});
    return {};
  }

private:
  std::mutex FLock;
  std::string FPath;
  int FFd = -1;
  struct stat FHeld
  {
  };
};

// What the disk at path holds; data when it cannot be read.
TDiskContents DiskContentsAt(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  const TDiskContents contents = DiskContentsOf(fd);
  ::close(fd);
  return contents;
}

bool SameFile(const struct stat& a, const std::string& path)
{
  struct stat b
  {
  };
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A drive whose file was a FIFO when it was opened is written as a stream. Should a FIFO stand
// at its name again once the check found a plain file there, libburn's open waits for a
// reader, where no cancel reaches it: a reader that comes and goes at once lets the open
// return, and the write then fails at once (nobody reads).
void ReleaseWaitingOpen(const std::string& path)
{
  struct stat st
  {
  };
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// What a file that is neither a regular file nor a disk is, as a message names it.
std::string KindOfFile(mode_t mode)
{
  if (S_ISFIFO(mode)) return Localised("a FIFO");
  if (S_ISSOCK(mode)) return Localised("a socket");
  if (S_ISDIR(mode)) return Localised("a folder");
  if (S_ISCHR(mode)) return Localised("a character device");
  return Localised("a special file");
}

// The files of a folder and its sub-folders.
std::vector<std::string> FilesUnder(const std::string& folder)
{
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  return files;
}

// How the user reads a file that stands in for a drive ("stdio:<path>"): a file, by its path.
std::string PseudoDriveName(const std::string& address)
{
  const std::string path = PseudoDriveFile(address);
  return SafeFormat(LocalisedText("File %s"), {path.empty() ? address : path});
}

// libburn's own words for what the program says in its own, in the user's language: the
// severity prefix stays, the text is replaced.
std::string InProgramWords(const std::string& line)
{
  struct TKnown
  {
    std::string_view Theirs;
    std::string (*Ours)();
  };
  static const TKnown Known[] = {
      {"Burn run failed", [] { return LocalisedText("The drive could not complete the write"); }},
  };
  for (const std::string_view prefix : {"Critical error: ", "Error: ", "Warning: ", "Info: "}) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view text = std::string_view(line).substr(prefix.size());
    for (const TKnown& k : Known)
      if (text.substr(0, k.Theirs.size()) == k.Theirs)
        return std::string(prefix) + k.Ours() + std::string(text.substr(k.Theirs.size()));
    break;
  }
  return line;
}

// Whether the device dev (a block device, else a character one) is a CD/DVD drive (libburn's
// own kind of drive): a SCSI CD-ROM by its major number, or a device the system lists as such
// (the generic SCSI node of a drive among them).
bool IsOpticalDrive(dev_t dev, bool block = true)
{
  constexpr unsigned ScsiCdromMajor = 11;
  constexpr int RomDeviceType = 5;
  if (block && major(dev) == ScsiCdromMajor) return true;
  int type = -1;
  std::ifstream(std::string("/sys/dev/") + (block ? "block/" : "char/") + std::to_string(major(dev)) + ":" +
                std::to_string(minor(dev)) + "/device/type") >>
      type;
  return type == RomDeviceType;
}

// Why the disk at path (the block device dev) must not be written now: the system has it
// mounted or builds on it, another process holds it open, or which processes hold it cannot
// be seen. Empty when, as far as can be told, nothing else uses it.
std::string DiskInUse(const std::string& path, dev_t dev)
{
  if (const std::vector<std::string> points = MountPointsOf(dev); !points.empty())
    return Localised("\"%s\" is mounted on \"%s\": it is never written over", {path, points.front()});
  if (const std::vector<std::string> users = UsersOf(dev); !users.empty())
    return Localised("\"%s\" is in use by /dev/%s: it is never written over", {path, users.front()});
  // A file system driver in user space holds the disk open and claims it no other way.
  const TDiskHolders holders = ProcessesHolding(dev);
  if (!holders.Seen.empty())
    return Localised("\"%s\" is held open by %s: it is never written over", {path, holders.Seen.front()});
  // What cannot be seen may hold it: the check is not said to be done when it could not be.
  if (holders.Hidden)
    return Localised("cannot see the processes of other users (/proc hides them), so cannot tell whether "
                     "\"%s\" is in use: it is never written over",
                     {path});
  if (!holders.Unseen.empty())
    return Localised("cannot see which files %d processes of other users hold open (such as %s), so cannot "
                     "tell whether \"%s\" is in use: it is never written over (only root sees them)",
                     {int(holders.Unseen.size()), holders.Unseen.front(), path});
  return {};
}

} // namespace

TDiscBackend::TDiscBackend(bool scan) : FScan(scan)
{
  FWriters.push_back({TImageBackend::ImageLetter, {}, FImage.WriterName(0)});
}

TDiscBackend::~TDiscBackend()
{
  Free();
}

bool TDiscBackend::Send(const TBurnEvent& event)
{
  TBurnCallback callback;
  {
    std::lock_guard lock(FCallbackLock);
    callback = FCallback;
  }
  if (!callback) return false;
  callback(event);
  return true;
}

void TDiscBackend::Post(std::uint32_t type, std::uint32_t data)
{
  Send({type, data, {}});
}

void TDiscBackend::Log(const std::string& line)
{
  Send({BE_LOG, 0, line});
}

int TDiscBackend::Init(const std::string& path)
{
  FImage.Init(path);
  std::vector<TLibburnDriveInfo> found;
  {
    std::lock_guard lock(FDriveLock);
    FDrives =
        std::make_unique<TLibburnDrives>([this](const std::string& line) { Log(InProgramWords(line)); });
    if (FDrives->Initialised() && FScan) found = FDrives->Scan();
  }
  if (!FDrives->Initialised()) {
    Log("Warning: " + LocalisedText("libburn could not be started; only the image file can be written"));
    return BurnInitOkNoDrive;
  }
  for (const auto& info : found)
    AddDrive(info.Address, true);
  return WriterCount() > 1 ? BurnInitOk : BurnInitOkNoDrive;
}

void TDiscBackend::Free()
{
  FPolling = false;
  StopPolling();
  Cancel();
  FJob.Join();
  FImage.Free();
  {
    std::lock_guard lock(FCallbackLock);
    FCallback = nullptr;
  }
  std::lock_guard lock(FDriveLock);
  FDrive.reset();
}

void TDiscBackend::RegisterCallback(TBurnCallback callback)
{
  FImage.RegisterCallback(callback);
  std::lock_guard lock(FCallbackLock);
  FCallback = std::move(callback);
}

// ---- drives ------------------------------------------------------------------------------

int TDiscBackend::AddDrive(const std::string& address, bool found)
{
  if (!FDrives || !FDrives->Initialised() || FJob.Busy()) return 0;
  for (const auto& w : FWriters)
    if (w.Address == address) return w.Letter;
  if (!DriveAddressRefusal(address).empty()) return 0;
  // Opened once to see that it is a drive, and for its name.
  std::string name = address;
  {
    std::lock_guard lock(FDriveLock);
    auto drive = FDrives->Open(address);
    if (!drive) return 0;
    const auto& info = drive->Info();
    std::string product = info.Vendor + (info.Vendor.empty() ? "" : " ") + info.Product;
    if (drive->IsPseudoDrive())
      name = PseudoDriveName(address);
    else if (!product.empty())
      name = product;
  }
  // Drive letters as the user knows them, from D on; a drive keeps its letter while it stays.
  int letter = 'D';
  while (letter <= 'Z' && !DeviceName(letter).empty())
    ++letter;
  if (letter > 'Z') return 0;
  FWriters.push_back({letter, address, name, found});
  return letter;
}

void TDiscBackend::RefreshWriters()
{
  if (!FScan || FJob.Busy() || !FDevicesChanged.exchange(false)) return;
  std::vector<std::string> devices;
  {
    std::lock_guard lock(FDriveLock);
    devices = FDevices;
    const int chosen = FWriters[FCurrent].Letter;
    std::erase_if(FWriters, [&](const TWriter& w) {
      const bool gone = w.Found && std::find(devices.begin(), devices.end(), w.Address) == devices.end();
      if (gone && w.Letter == chosen) FDevicesChanged = true; // dropped once another is chosen
      return gone && w.Letter != chosen;
    });
    for (std::size_t i = 0; i < FWriters.size(); ++i)
      if (FWriters[i].Letter == chosen) FCurrent = i;
  }
  for (const auto& address : devices)
    AddDrive(address, true);
}

int TDiscBackend::WriterCount()
{
  RefreshWriters();
  return int(FWriters.size());
}

std::string TDiscBackend::WriterName(int index)
{
  return index >= 0 && std::size_t(index) < FWriters.size() ? FWriters[std::size_t(index)].Name
                                                            : std::string();
}

int TDiscBackend::WriterDevice(int index)
{
  return index >= 0 && std::size_t(index) < FWriters.size() ? FWriters[std::size_t(index)].Letter : 0;
}

std::string TDiscBackend::DeviceName(int letter)
{
  for (const auto& w : FWriters)
    if (w.Letter == letter) return w.Name;
  return {};
}

void TDiscBackend::SetWriter(int index)
{
  if (index >= 0 && std::size_t(index) < FWriters.size()) Select(std::size_t(index));
}

bool TDiscBackend::SetWriterByDevice(int letter)
{
  for (std::size_t i = 0; i < FWriters.size(); ++i)
    if (FWriters[i].Letter == letter) {
      Select(i);
      return true;
    }
  return false;
}

// Grabs the chosen drive and lets go of the one before; never while a write runs.
void TDiscBackend::Select(std::size_t index)
{
  bool failed = false;
  {
    std::lock_guard lock(FDriveLock);
    if (FJob.Busy()) return;
    if (index != FCurrent || (index != 0 && !FDrive)) {
      FDrive.reset();
      FCurrent = index;
      FSeenMedium = -1;
      FSpeed = 0; // a speed chosen for another drive is not this one's
      if (index != 0) {
        FDrive = FDrives->Open(FWriters[index].Address);
        failed = !FDrive;
      }
    }
  }
  if (failed) Log(ErrorLine("cannot open the drive %s", {FWriters[index].Address}));
  if (OnImage())
    FImage.SetWriter(0);
  else
    ReportMedium();
}

bool TDiscBackend::FileHoldsData() const
{
  const std::string path = PseudoDrivePath();
  struct stat st
  {
  };
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return st.st_size > 0 && !AgreedDriveFile(st);
  return S_ISBLK(st.st_mode) && !OverwriteFiles && !DiskContentsAt(path).Blank();
}

bool TDiscBackend::AgreedDriveFile(const struct stat& st) const
{
  return FAgreedFile && SameAgreedFile(st, *FAgreedFile);
}

void TDiscBackend::AgreeToOverwriteFile(std::optional<struct stat> file)
{
  std::lock_guard lock(FDriveLock);
  FAgreedFile = file;
}

TMediaState TDiscBackend::DriveMediaState()
{
  if (!FDrive) return TMediaState::NoMedium;
  const TMediaState state = FDrive->MediaState();
  // libburn takes a file standing in for the drive as blank whatever it holds. To the user
  // it is a disc holding data: writing replaces what it holds, which is asked first.
  if (state == TMediaState::Blank && FileHoldsData()) return TMediaState::ErasableData;
  return state;
}

std::uint32_t TDiscBackend::ReportedMedium()
{
  const TMediaState state = DriveMediaState();
  FSeenMedium = MediumSignature(state, FDrive ? FDrive->ProfileNumber() : 0);
  return MediumEvent(state);
}

// Events never go out under the drive lock: a handler called straight away may ask again.
void TDiscBackend::ReportMedium()
{
  std::uint32_t event = 0;
  {
    std::lock_guard lock(FDriveLock);
    if (FJob.Busy()) return; // a running write reports its own medium
    event = ReportedMedium();
  }
  Post(event);
}

// ---- polling -----------------------------------------------------------------------------

void TDiscBackend::StartPolling()
{
  std::unique_lock lock(FPollLock);
  if (FPoller.joinable()) {
    // Still running, or stopped by a handler on the poller itself and not joined yet.
    if (!FPollStop || FPollerId == std::this_thread::get_id()) {
      FPollStop = false;
      return;
    }
    std::thread stopped = std::move(FPoller);
    FPollerId = {};
    lock.unlock();
    stopped.join();
    lock.lock();
  }
  FPollStop = false;
  FPoller = std::thread([this] { PollLoop(); });
  FPollerId = FPoller.get_id();
}

// Once it returns no polling event follows, except when a handler on the poller turns the
// polling off: that thread ends after the handler and is joined at the next start or Free.
void TDiscBackend::StopPolling()
{
  std::thread poller;
  {
    std::lock_guard lock(FPollLock);
    FPollStop = true;
    FPollWake.notify_all();
    if (FPoller.joinable() && FPollerId == std::this_thread::get_id()) return;
    poller = std::move(FPoller);
    FPollerId = {};
  }
  if (poller.joinable()) poller.join();
}

bool TDiscBackend::PollStopping()
{
  std::lock_guard lock(FPollLock);
  return FPollStop;
}

void TDiscBackend::PollLoop()
{
  std::unique_lock lock(FPollLock);
  while (!FPollStop) {
    lock.unlock();
    PollOnce();
    lock.lock();
    FPollWake.wait_for(lock, PollInterval, [this] { return FPollStop; });
  }
}

void TDiscBackend::PollOnce()
{
  std::optional<int> devices;
  std::optional<TMediaState> medium;
  {
    std::lock_guard lock(FDriveLock);
    // A write has the drive to itself, and its events say all there is to say.
    if (FJob.Busy() || FImage.WriteStatus() != 0) return;
    if (DeviceLister) {
      std::vector<std::string> listed = DeviceLister();
      if (FDevicesListed && listed.size() != FDevices.size()) devices = int(listed.size());
      if (FDevicesListed && listed != FDevices) FDevicesChanged = true;
      FDevices = std::move(listed);
      FDevicesListed = true;
    }
    if (!OnImage() && FDrive) {
      // A disc put in or taken out since the last look is only seen by reading the drive again.
      FDrive->Reassess();
      const TMediaState state = DriveMediaState();
      const std::int64_t seen = MediumSignature(state, FDrive->ProfileNumber());
      if (seen != FSeenMedium.exchange(seen)) medium = state;
    }
  }
  if (devices && !PollStopping()) Post(BE_DEVICES_CHANGED, std::uint32_t(*devices));
  if (medium) {
    // A medium that came is read first; an empty drive has nothing to read.
    if (*medium != TMediaState::NoMedium && !PollStopping()) Post(BE_READING_MEDIA);
    if (!PollStopping()) Post(MediumEvent(*medium));
  }
}

// ---- the medium --------------------------------------------------------------------------

int TDiscBackend::MediaType()
{
  if (OnImage()) return FImage.MediaType();
  std::lock_guard lock(FDriveLock);
  return FDrive && !FJob.Busy() ? FDrive->ProfileNumber() : 0;
}

TMediaState TDiscBackend::MediaState()
{
  if (OnImage()) return FImage.MediaState();
  std::lock_guard lock(FDriveLock);
  if (FJob.Busy()) return TMediaState::Unknown;
  return DriveMediaState();
}

int TDiscBackend::WriteStatus()
{
  return FJob.Busy() || FImage.WriteStatus() ? 1 : 0;
}

std::int64_t TDiscBackend::FreeSectors()
{
  if (!WritingDrive()) return 0;
  const std::int64_t reported = WritingDrive()->FreeSectors();
  return FreeSectorsOverride ? FreeSectorsOverride(reported) : reported;
}

std::int64_t TDiscBackend::EmptyMediaSize()
{
  if (OnImage()) return FImage.EmptyMediaSize();
  std::lock_guard lock(FDriveLock);
  return FJob.Busy() ? 0 : FreeSectors();
}

std::string TDiscBackend::SuitableMediaList(std::uint64_t bytes)
{
  if (OnImage()) return FImage.SuitableMediaList(bytes);
  std::lock_guard lock(FDriveLock);
  if (!FDrive || FJob.Busy()) return {};
  return bytes <= std::uint64_t(FreeSectors()) * DvdSectorSize ? FDrive->ProfileName() : std::string();
}

std::vector<int> TDiscBackend::WriteSpeeds()
{
  if (OnImage()) return FImage.WriteSpeeds();
  std::lock_guard lock(FDriveLock);
  return FDrive && !FJob.Busy() ? FDrive->WriteSpeeds() : std::vector<int>{};
}

std::vector<float> TDiscBackend::MediaWriteSpeeds()
{
  if (OnImage()) return FImage.MediaWriteSpeeds();
  std::lock_guard lock(FDriveLock);
  if (!FDrive || FJob.Busy()) return {};
  std::vector<float> factors;
  const int profile = FDrive->ProfileNumber();
  for (int kbps : FDrive->WriteSpeeds())
    factors.push_back(SpeedFactor(kbps, profile));
  return factors;
}

void TDiscBackend::SetWriteSpeed(int speed)
{
  FSpeed = speed;
}

bool TDiscBackend::Option(TBurnOption option)
{
  return option == TBurnOption::EnablePolling ? FPolling.load() : FImage.Option(option);
}

void TDiscBackend::SetOption(TBurnOption option, bool value)
{
  if (option != TBurnOption::EnablePolling) return FImage.SetOption(option, value);
  FPolling = value;
  if (!value) {
    FImage.SetOption(option, false);
    return StopPolling();
  }
  // Turning it on tells the medium at once, the image file's or the drive's (not both).
  if (OnImage())
    FImage.SetOption(option, true);
  else
    ReportMedium();
  StartPolling();
}

// ---- writing -----------------------------------------------------------------------------

void TDiscBackend::Launch(std::function<TBurnResult()> job)
{
  auto end = [this](TBurnResult result) {
    {
      std::lock_guard lock(FCancelLock);
      FCancel = nullptr;
    }
    Send({BE_DONE, result, std::exchange(FEndReason, {})});
  };
  // A write that ended is joined first, without the lock its last handlers may want.
  if (!FJob.Busy()) FJob.Join();
  bool started = false;
  {
    // The poller is not looking at the drive once the write owns it.
    std::lock_guard lock(FDriveLock);
    started = FJob.Start(
        [this] {
          FAbort = false;
          FEndReason.clear();
          HoldWrite(false);
        },
        std::move(job), BR_WRITE_ERROR, [this](const std::string& line) { Log(line); }, end);
  }
  if (!started) {
    Log(ErrorLine("the drive is busy with another write"));
    Post(BE_DONE, BR_BUSY);
  }
}

void TDiscBackend::Cancel()
{
  FImage.Cancel();
  FAbort = true;
  {
    // A question waiting for its answer is let go.
    std::lock_guard asking(FAskLock);
    FAskWake.notify_all();
  }
  std::lock_guard lock(FCancelLock);
  if (FCancel) FCancel();
}

void TDiscBackend::Answer(bool yes)
{
  std::lock_guard lock(FAskLock);
  if (!FAsking) return;
  FAnswer = yes;
  FAskWake.notify_all();
}

bool TDiscBackend::AskOwner(const std::string& question)
{
  std::unique_lock lock(FAskLock);
  FAsking = true;
  FAnswer.reset();
  lock.unlock();
  const bool sent = Send({BE_QUESTION, 0, question});
  lock.lock();
  if (!sent) {
    FAsking = false; // nobody to ask
    return false;
  }
  FAskWake.wait(lock, [this] { return FAnswer.has_value() || FAbort.load(); });
  FAsking = false;
  return FAnswer.value_or(false) && !FAbort;
}

void TDiscBackend::HoldWrite(bool hold)
{
  FImage.HoldWrite(hold);
  std::lock_guard lock(FCancelLock);
  FHold = hold;
  if (FHoldPipe) FHoldPipe(hold);
}

void TDiscBackend::StartWriting(const std::string& folder, const std::string& volume_name)
{
  if (OnImage()) return FImage.StartWriting(folder, volume_name);
  Launch([this, folder, volume_name] { return WriteFolder(folder, volume_name); });
}

void TDiscBackend::StartIsoWriting(const std::string& iso_path)
{
  if (OnImage()) return FImage.StartIsoWriting(iso_path);
  Launch([this, iso_path] { return WriteImage(iso_path); });
}

// The polling reports the emptied drive, and the next disc once it is in. A drive lost on the
// way is let go: choosing it again grabs it anew.
bool TDiscBackend::OpenTray()
{
  if (OnImage()) return FImage.OpenTray();
  std::lock_guard lock(FDriveLock);
  return !FJob.Busy() && OpenTrayHeld();
}

bool TDiscBackend::OpenTrayHeld()
{
  if (!FDrive || !TrayOpener) return false;
  const bool opened = TrayOpener(*FDrive);
  if (!FDrive->Grabbed()) FDrive.reset();
  return opened;
}

void TDiscBackend::Blank(bool eject_on_success, bool eject_on_fail)
{
  if (OnImage()) return FImage.Blank(eject_on_success, eject_on_fail);
  if (!PseudoDrivePath().empty()) {
    // A file is not emptied ahead of the write: the user's yes lets the next write replace
    // it, and from now on it reads as blank. Nothing runs, so no result follows: one could
    // be taken for the result of the burn that starts next.
    {
      std::lock_guard lock(FDriveLock);
      if (FJob.Busy()) return;
      // The yes is to the file there now; a disk is the disk whatever it holds.
      if (const auto file = AgreedFileAt(PseudoDrivePath()))
        FAgreedFile = file;
      else
        OverwriteFiles = true;
    }
    return ReportMedium();
  }
  Launch([this] {
    if (!FDrive) return Log(ErrorLine("the drive cannot be opened")), BR_DISC_NOT_READY;
    FDrive->PrepareForWriting([this](std::uint32_t p) { Post(BE_ERASING, p); });
    return BR_SUCCESS;
  });
}

TBurnResult TDiscBackend::WriteFolder(const std::string& folder, const std::string& volume_name)
{
  const TDiskLetGo letGo{this};
  Post(BE_BROWSING);
  if (!FDrive) return Log(ErrorLine("the drive cannot be opened")), BR_DISC_NOT_READY;
  Log(InfoLine("Writing %s to %s", {folder, FWriters[FCurrent].Name}));
  if (const std::string why = PseudoDriveRefusal(FilesUnder(folder)); !why.empty()) return RefuseDrive(why);
  std::string error;
  if (TBurnResult r = CheckDvdFolder(folder, error); r != BR_STARTED) return Log("Error: " + error), r;
  std::optional<TDvdImageWriter> writer;
  try {
    writer.emplace(folder, volume_name);
  } catch (const TDvdImageError& e) {
    Log(std::string("Error: ") + e.what());
    return e.Failure() == TDvdImageFailure::ReadFailed ? BR_FILE_ACCESS : BR_IFO_INVALID;
  }
  writer->RecordingTime = RecordingTime;
  return Burn(
      writer->TotalSectors() * DvdSectorSize, [&](const auto& sink) { writer->WriteToSink(sink); },
      [&] { writer->Cancel(); });
}

TBurnResult TDiscBackend::WriteImage(const std::string& iso_path)
{
  const TDiskLetGo letGo{this};
  Post(BE_BROWSING);
  if (!FDrive) return Log(ErrorLine("the drive cannot be opened")), BR_DISC_NOT_READY;
  Log(InfoLine("Writing the image %s to %s", {iso_path, FWriters[FCurrent].Name}));
  if (const std::string why = PseudoDriveRefusal({iso_path}); !why.empty()) return RefuseDrive(why);
  // Never waits: a FIFO at the image's name is refused below rather than opened for good.
  const int fd = ::open(iso_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return Log(ErrorLine("cannot open %s: %s", {iso_path, std::string(std::strerror(errno))})),
           BR_FILE_ACCESS;
  struct TClose
  {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{fd};
  struct stat st
  {
  };
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Log(ErrorLine("%s is no image file", {iso_path})), BR_FILE_ACCESS;
  if (st.st_size == 0) return Log(ErrorLine("%s is empty", {iso_path})), BR_NO_FILES;
  std::atomic<bool> cancelled{false};
  return Burn(
      std::int64_t(st.st_size),
      [&](const auto& sink) {
        std::vector<std::uint8_t> buffer(ReadBytes);
        for (off_t done = 0; done < st.st_size;) {
          if (cancelled) throw TDvdImageError(TDvdImageFailure::Cancelled, "cancelled");
          const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0)
            throw TDvdImageError(TDvdImageFailure::ReadFailed,
                                 n < 0 ? Localised("cannot read %s: %s", {iso_path, std::strerror(errno)})
                                       : Localised("cannot read %s: it got shorter", {iso_path}));
          if (!sink(std::span<const std::uint8_t>(buffer.data(), std::size_t(n)))) return;
          done += n;
        }
      },
      [&] { cancelled = true; });
}

std::string PseudoDriveFile(const std::string& address)
{
  constexpr std::string_view Stdio = "stdio:";
  return address.compare(0, Stdio.size(), Stdio) == 0 ? address.substr(Stdio.size()) : std::string();
}

std::string TDiscBackend::PseudoDrivePath() const
{
  return PseudoDriveFile(FWriters[FCurrent].Address);
}

TBurnResult TDiscBackend::RefuseDrive(const std::string& why)
{
  Log("Error: " + why);
  FEndReason = why;
  return BR_BAD_DISC;
}

std::string TDiscBackend::WriterRefusal()
{
  if (OnImage() || FJob.Busy()) return {};
  const std::string path = PseudoDrivePath();
  if (path.empty() || !DiskMarkedReadOnly(path)) return {};
  return Localised("\"%s\" is write-protected: the disc cannot be written to it", {path});
}

std::string TDiscBackend::DriveAddressRefusal(const std::string& address)
{
  struct stat st
  {
  };
  if (const std::string path = PseudoDriveFile(address); !path.empty()) {
    // The file is made as the write starts, in a folder that must be there by then.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR) &&
        (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
      return Localised("the folder of \"%s\" does not exist", {path});
    return {};
  }
  if (::stat(address.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Localised("\"%s\" does not exist", {address})
                                               : std::string();
  if (S_ISBLK(st.st_mode) && !IsOpticalDrive(st.st_rdev))
    return Localised("\"%s\" is a disk, not an optical drive: a disk is named as the drive with \"stdio:\" "
                     "before its path (writer=stdio:%s)",
                     {address, address});
  // libburn would keep any other file open until the program ends.
  if (!S_ISBLK(st.st_mode) && !(S_ISCHR(st.st_mode) && IsOpticalDrive(st.st_rdev, false)))
    return Localised("\"%s\" is not an optical drive: a file is named as the drive with \"stdio:\" before "
                     "its path (writer=stdio:%s)",
                     {address, address});
  return {};
}

std::string TDiscBackend::PseudoDriveRefusal(const std::vector<std::string>& inputs)
{
  const std::string path = PseudoDrivePath();
  if (path.empty()) return {};
  struct stat st
  {
  };
  if (::stat(path.c_str(), &st) != 0) {
    // A new file is made; a link that leads nowhere would make one where it points.
    if (::lstat(path.c_str(), &st) == 0)
      return Localised("\"%s\" is a link that leads nowhere: it is not followed", {path});
    return {};
  }
  // Only a file or a disk takes a disc: the open of a FIFO waits for a reader that may never
  // come, a device such as /dev/null swallows the disc, and the rest cannot be written.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    return Localised("\"%s\" is %s, not a file or a disk: it cannot take a disc",
                     {path, KindOfFile(st.st_mode)});
  for (const std::vector<std::string>* list : {&std::as_const(ProtectedFiles), &inputs})
    for (const std::string& file : *list)
      if (SameFile(st, file))
        return Localised("\"%s\" is the file \"%s\" that this run reads: it is never written over",
                         {path, file});
  if (S_ISBLK(st.st_mode)) return DiskRefusal(path, st);
  if (S_ISREG(st.st_mode) && st.st_size > 0 && !AgreedDriveFile(st)) return KeptFileText(path);
  return {};
}

std::string TDiscBackend::KeptFileText(const std::string& path)
{
  return Localised("\"%s\" is a file that is not empty: it is kept (overwrite=true lets the disc replace it)",
                   {path});
}

std::string TDiscBackend::FileWithDataRefusal(const std::string& address)
{
  const std::string path = PseudoDriveFile(address);
  struct stat st
  {
  };
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  return KeptFileText(path);
}

std::string TDiscBackend::DiskRefusal(const std::string& path, const struct stat& st)
{
  // Watched before it is looked at: a process that writes to the disk from now on, and is
  // gone before the write, is still told of.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int watched = watch < 0 ? -1 : ::inotify_add_watch(watch, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  if (watched < 0) {
    const std::string error = std::strerror(errno);
    if (watch >= 0) ::close(watch);
    return Localised("cannot watch \"%s\" for writes (%s): it is not written over", {path, error});
  }
  FDiskWatch = watch;
  if (const std::string why = DiskInUse(path, st.st_rdev); !why.empty()) return why;
  // Held from here to the end of the write: an exclusive open keeps the system from mounting
  // the disk or building on it meanwhile, and fails on a disk it uses otherwise (a swap area,
  // a RAID member). The write goes through this descriptor, never through the name again,
  // which may lead elsewhere by then (a link that moves when a stick is unplugged).
  const int fd = OpenDiskHeld(path);
  if (fd < 0 && errno == EBUSY)
    return Localised("\"%s\" is in use by the system: it is never written over", {path});
  if (fd < 0 && errno == EROFS)
    return Localised("\"%s\" is write-protected: the disc cannot be written to it", {path});
  if (fd < 0) return Localised("cannot open \"%s\": %s", {path, std::string(std::strerror(errno))});
  FDiskHold = fd;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  struct stat held
  {
  };
  // The watch is on the node held: watching that node again gives the watch back, not a new one.
  if (::fstat(fd, &held) != 0 || !S_ISBLK(held.st_mode) || held.st_rdev != st.st_rdev ||
      ::inotify_add_watch(watch, self.c_str(), IN_MODIFY | IN_CLOSE_WRITE) != watched)
    return Localised("\"%s\" was replaced while it was looked at: it is not written over", {path});
  FDiskHeld = st.st_rdev;
  std::error_code ec;
  FDiskNode = std::filesystem::read_symlink(self, ec).string();
  // A write through another node of the disk (one made with mknod, a partition's) escapes the
  // watch; the system's count of the disk's writes tells of it.
  FDiskWritten = SectorsWrittenFlushed(fd, FDiskHeld);
  FHeldDrive = FDrives->Open("stdio:/dev/fd/" + std::to_string(fd));
  if (!FHeldDrive) return Localised("cannot open the drive %s", {path});
  return {};
}

TBurnResult TDiscBackend::DiskStillFree()
{
  if (FDiskHold < 0) return BR_STARTED;
  const std::string path = PseudoDrivePath();
  struct stat st
  {
  };
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != FDiskHeld)
    return RefuseDrive(Localised("\"%s\" was replaced while it was held: it is not written over", {path}));
  if (const std::string why = DiskInUse(path, FDiskHeld); !why.empty()) return RefuseDrive(why);
  // What the user agreed to lose is what the disk held when it was looked at.
  char events[sizeof(inotify_event) + NAME_MAX + 1];
  ssize_t n;
  while ((n = ::read(FDiskWatch, events, sizeof events)) < 0 && errno == EINTR) {
  }
  if (n >= 0 || errno != EAGAIN ||
      (FDiskWritten && SectorsWrittenFlushed(FDiskHold, FDiskHeld) != FDiskWritten))
    return RefuseDrive(Localised(
        "\"%s\" was written to by another process since it was looked at: it is not written over", {path}));
  return BR_STARTED;
}

void TDiscBackend::SayWhereTheDiscIs()
{
  if (FDiskHold < 0) return;
  const std::string path = PseudoDrivePath();
  struct stat st
  {
  };
  if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == FDiskHeld) return;
  Log("Warning: " +
      Localised("\"%s\" leads elsewhere now: the disc is on %s, the disk it led to when it was looked at",
                {path, FDiskNode}));
}

void TDiscBackend::LetGoOfDisk()
{
  FHeldDrive.reset(); // before the descriptor it writes through
  FDiskWritten.reset();
  FDiskNode.clear();
  for (int* fd : {&FDiskHold, &FDiskWatch}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

TBurnResult TDiscBackend::DiskChecked(std::int64_t bytes, std::uint32_t& share)
{
  share = 0;
  const std::string path = PseudoDrivePath();
  struct stat st
  {
  };
  if (OverwriteFiles || path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return BR_STARTED;
  // What is read is the disk held, whatever the name leads to now.
  const std::string read = FDiskHold >= 0 ? "/proc/self/fd/" + std::to_string(FDiskHold) : path;
  const int fd = ::open(read.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return Log(ErrorLine("cannot open %s: %s", {path, std::string(std::strerror(errno))})), BR_DISC_NOT_READY;
  // Everything the disc covers is read before a byte is written: the read is the first part
  // of the burn's progress, in proportion to the bytes it reads.
  Log(InfoLine("Reading %s to see that nothing the disc covers holds data", {path}));
  const TDiskContents contents = DiskContentsUnder(fd, bytes, [&](std::int64_t done, std::int64_t total) {
    share = std::uint32_t(std::int64_t(BurnProgressMax) * total / (total + bytes));
    const auto p = std::uint32_t(std::int64_t(share) * done / std::max<std::int64_t>(total, 1));
    Post(BE_WRITING, p);
    return !FAbort;
  });
  ::close(fd);
  if (FAbort) return Log(InfoLine("Writing aborted")), BR_ABORTED;
  if (contents.Blank()) return BR_STARTED;
  const std::string held = contents.Described();
  if (!AskAboutDiskData)
    return RefuseDrive(
        Localised("\"%s\" holds %s: it is kept (overwrite=true lets the disc replace it)", {path, held}));
  const std::string question =
      SafeFormat(LocalisedText("The disk \"%s\" holds %s, where the disc is to be written.\r\nWhat it "
                               "holds will be lost.\r\nAre you sure you want to continue?"),
                 {path, held});
  if (!AskOwner(question)) {
    if (FAbort) return Log(InfoLine("Writing aborted")), BR_ABORTED;
    return Log(InfoLine("\"%s\" holds %s: it is kept, as the user asked", {path, held})), BR_ABORTED;
  }
  Log(InfoLine("\"%s\" holds %s: the user agreed to have it written over", {path, held}));
  return BR_STARTED;
}

namespace {

using TImageProducer = std::function<void(const std::function<bool(std::span<const std::uint8_t>)>&)>;

// Runs producer on a thread of its own into pipe; what stops it is kept in failure and
// failureText for the end of the write.
std::thread StartMaker(const TImageProducer& producer, TPipe& pipe, TMadeFile& made,
                       std::optional<TBurnResult>& failure, std::string& failureText)
{
  return std::thread([&] {
    try {
      producer([&](std::span<const std::uint8_t> data) {
        made.Look();
        return pipe.Put(data);
      });
      pipe.End();
    } catch (const TDvdImageError& e) {
      failure = ResultOf(e);
      failureText = e.what();
      pipe.Stop();
    }
  });
}

// The write types a DVD-R writing-mode preference tries, in its order.
std::vector<TLibburnWriteType> WriteTypesFor(int affinity)
{
  using T = TLibburnWriteType;
  switch (affinity) {
  case 1:
    return {T::Sao};
  case 2:
    return {T::Tao};
  case 3:
    return {T::Sao, T::Tao};
  case 4:
    return {T::Tao, T::Sao};
  default:
    return {T::Automatic};
  }
}

// A forced or preferred write type as the log names it.
std::string WriteTypeText(TLibburnWriteType type)
{
  return type == TLibburnWriteType::Sao ? LocalisedText("SAO") : LocalisedText("packet writing (TAO)");
}

// The request that streams pipe onto the disc at speed; progress sees each step once the
// made file and the written target are looked at.
TLibburnWriteRequest WriteRequest(std::int64_t bytes, int speed, TPipe& pipe, TMadeFile& made,
                                  TWrittenTarget& written, std::function<void(std::uint32_t)> progress)
{
  TLibburnWriteRequest request;
  request.Bytes = std::uint64_t(bytes);
  request.Pull = [&](std::span<std::uint8_t> out) {
    written.Look();
    return pipe.Take(out);
  };
  request.SpeedKbps = speed;
  request.Progress = [&made, &written, progress = std::move(progress)](std::uint32_t p) {
    made.Look();
    written.Look();
    progress(p);
  };
  return request;
}

} // namespace

// The medium must be blank, writable and roomy enough for bytes; state: what it is.
TBurnResult TDiscBackend::MediumRefused(std::int64_t bytes, TMediaState& state)
{
  state = WritingDrive()->MediaState();
  FSeenMedium = MediumSignature(state, WritingDrive()->ProfileNumber());
  if (state == TMediaState::NoMedium || state == TMediaState::Unknown) {
    Post(BE_NO_MEDIA);
    return Log(ErrorLine("there is no disc in the drive")), BR_DISC_NOT_READY;
  }
  Post(BE_MEDIA_PRESENT);
  if (state == TMediaState::Unsuitable)
    return Log(ErrorLine("the drive cannot write this medium")), BR_UNSUITABLE_MEDIA;
  if (state == TMediaState::Closed || state == TMediaState::Appendable)
    return RefuseDrive(Localised("the disc already holds data and cannot be rewritten"));
  // Refused before anything is written: a disc never stops part-way for want of room.
  const std::int64_t sectors = (bytes + DvdSectorSize - 1) / DvdSectorSize;
  const std::int64_t room = FreeSectors();
  if (sectors > room) {
    Log(ErrorLine("the disc needs %d sectors, the medium has room for %d", {sectors, room}));
    return BR_TOO_BIG;
  }
  return BR_STARTED;
}

// A rewritable disc holding data is erased first; BR_ABORTED when a cancel came meanwhile.
TBurnResult TDiscBackend::EraseIfRewritable(TMediaState state)
{
  if (state == TMediaState::ErasableData) {
    Post(BE_ERASING, 0);
    WritingDrive()->PrepareForWriting([this](std::uint32_t p) { Post(BE_ERASING, p); });
    if (FAbort) return Log(InfoLine("Writing aborted")), BR_ABORTED;
  }
  return BR_STARTED;
}

// Lets a cancel or a hold reach the write about to run; BR_ABORTED when a cancel came first.
TBurnResult TDiscBackend::ArmCancel(std::function<void()> cancel, std::function<void(bool)> hold)
{
  std::lock_guard lock(FCancelLock);
  if (FAbort) return Log(InfoLine("Writing aborted")), BR_ABORTED;
  FCancel = std::move(cancel);
  FHoldPipe = std::move(hold);
  FHoldPipe(FHold);
  return BR_STARTED;
}

void TDiscBackend::DisarmCancel()
{
  std::lock_guard lock(FCancelLock);
  FCancel = nullptr;
  FHoldPipe = nullptr;
}

// What the write comes to once the drive and the image maker are done; lost says why the
// drive's name no longer leads to what took the disc (empty when it does).
TBurnResult TDiscBackend::WriteEnded(TLibburnWriteOutcome outcome, const std::optional<TBurnResult>& failure,
                                     const std::string& failureText, std::uint32_t last,
                                     const std::string& lost)
{
  if (FAbort || outcome == TLibburnWriteOutcome::Aborted) return Log(InfoLine("Writing aborted")), BR_ABORTED;
  // Nothing was written: the refusal is logged, and the disc stays as it was.
  if (outcome == TLibburnWriteOutcome::Refused) return BR_UNSUITABLE_MEDIA;
  // A maker that could not hand its data over only saw the drive give up: the drive's
  // failure is the one to tell. One that could not read its files is the cause itself.
  const bool makerRefused = failure && *failure == BR_WRITE_ERROR;
  if (failure && *failure != BR_ABORTED && !(makerRefused && outcome != TLibburnWriteOutcome::Success))
    return Log("Error: " + failureText), *failure;
  if (outcome != TLibburnWriteOutcome::Success)
    return Log(ErrorLine("the disc could not be written")), BR_WRITE_ERROR;
  if (!lost.empty()) return Log("Error: " + lost), BR_WRITE_ERROR;
  if (last < BurnProgressMax) Post(BE_WRITING, BurnProgressMax);
  Post(BE_FINALIZING, 0);
  Post(BE_FINALIZING, BurnProgressMax);
  Log(InfoLine("The disc is written"));
  return BR_SUCCESS;
}

TBurnResult TDiscBackend::Burn(std::int64_t bytes, const TProducer& producer,
                               const std::function<void()>& cancel)
{
  TMediaState state{};
  if (TBurnResult r = MediumRefused(bytes, state); r != BR_STARTED) return r;

  TPipe pipe;
  TLibburnDrive& drive = *WritingDrive();
  const TBurnResult armed = ArmCancel(
      [&] {
        cancel();
        pipe.Stop();
        drive.Cancel();
        ReleaseWaitingOpen(PseudoDrivePath());
      },
      [&](bool hold) { pipe.Hold(hold); });
  if (armed != BR_STARTED) return armed;
  // Whichever way the write ends, the cancel and the hold let go of the pipe before it goes.
  struct TDisarm
  {
    TDiscBackend* backend;
    ~TDisarm() { backend->DisarmCancel(); }
  } disarm{this};
  // A file that stands in for the drive and is made by this write goes again when the write
  // does not complete: it is remembered as it was made.
  TMadeFile made{PseudoDrivePath(), OnDriveFile};
  // A held disk takes the disc through its descriptor: what its name leads to is no matter.
  TWrittenTarget written{FDiskHold >= 0 ? std::string() : PseudoDrivePath()};
  std::uint32_t share = 0; // of the progress, taken by the read of a disk
  if (TBurnResult r = DiskChecked(bytes, share); r != BR_STARTED) return r;
  if (TBurnResult r = EraseIfRewritable(state); r != BR_STARTED) return r;

  // What was checked is what is written: whatever came to use the disk since the first look
  // (while the user was asked, above all) stops the burn before its first byte.
  if (TBurnResult r = DiskStillFree(); r != BR_STARTED) return r;

  // The image is made while libburn takes it: nothing lands on the local disk.
  std::optional<TBurnResult> failure;
  std::string failureText;
  std::thread maker = StartMaker(producer, pipe, made, failure, failureText);
  std::uint32_t last = share;
  Post(BE_WRITING, share);
  const TLibburnWriteRequest request = WriteRequest(bytes, FSpeed, pipe, made, written, [&](std::uint32_t p) {
    if (FAbort) ReleaseWaitingOpen(PseudoDrivePath()); // a cancel that came before the open
    const auto shown = std::uint32_t(share + std::int64_t(p) * (BurnProgressMax - share) / BurnProgressMax);
    if (shown > last) Post(BE_WRITING, last = shown);
  });
  const TLibburnWriteOutcome outcome = WriteTrack(request);
  pipe.Stop(); // a maker still waiting on a full pipe gives up
  maker.join();
  DisarmCancel(); // before the file goes: a late cancel finds nothing to stop
  if (outcome != TLibburnWriteOutcome::Success || FAbort) made.Remove();
  // The drive took the disc; it is made only when the name still leads to what took it.
  const std::string lost = outcome == TLibburnWriteOutcome::Success ? written.Lost(bytes) : std::string();
  if (outcome == TLibburnWriteOutcome::Success && !FAbort) SayWhereTheDiscIs();
  const TBurnResult result = WriteEnded(outcome, failure, failureText, last, lost);
  if (result == BR_SUCCESS) EjectAfterBurn();
  return result;
}

// A preference for one type tries the other one when drive or disc refuse the first; a type
// forced, or libburn's own choice, fails the burn when refused.
TLibburnWriteOutcome TDiscBackend::WriteTrack(TLibburnWriteRequest request)
{
  const std::vector<TLibburnWriteType> types = WriteTypesFor(FAffinity);
  std::string refusal;
  TLibburnWriteOutcome outcome = TLibburnWriteOutcome::Refused;
  for (std::size_t i = 0; i < types.size() && outcome == TLibburnWriteOutcome::Refused; ++i) {
    if (i > 0)
      Log(InfoLine("The drive refuses %s (%s): %s is tried",
                   {WriteTypeText(types[i - 1]), refusal, WriteTypeText(types[i])}));
    request.Type = types[i];
    refusal.clear();
    outcome = DriveWriter(*WritingDrive(), request, refusal);
  }
  if (outcome == TLibburnWriteOutcome::Refused && types.back() == TLibburnWriteType::Automatic)
    Log(ErrorLine("The disc cannot be written: libburn finds no writing mode for this drive and disc (%s)",
                  {refusal}));
  else if (outcome == TLibburnWriteOutcome::Refused)
    Log(ErrorLine("The disc cannot be written: the drive or the disc refuses %s (%s)",
                  {WriteTypeText(types.back()), refusal}));
  return outcome;
}

// libburn ejects as it lets go of the drive; the drive is held again with its tray open.
void TDiscBackend::EjectAfterBurn()
{
  if (FImage.Option(TBurnOption::DontAutoEject)) return;
  std::lock_guard lock(FDriveLock);
  if (OpenTrayHeld()) Log(InfoLine("The disc is ejected"));
}

} // namespace qv
