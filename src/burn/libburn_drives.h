#pragma once
// A thin RAII layer over libburn for the drive back end: one process-wide library
// instance shared by reference count, drive scan and grab, the medium's state, erase
// and format, and one streamed data track per write.
#include "burn/burn_backend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace burn {
struct burn_drive;
struct burn_drive_info;
struct burn_write_opts;
struct burn_disc;
struct burn_speed_descriptor;
} // namespace burn

namespace qv {

// Receives libburn's messages as lines prefixed "Critical error: ", "Error: ",
// "Warning: " or "Info: ".
using TLibburnLogSink = std::function<void(const std::string&)>;

struct TLibburnDriveInfo
{
  std::string Address; // what Open() takes
  std::string Vendor;
  std::string Product;
};

enum class TLibburnWriteType
{
  Automatic, // libburn chooses what drive and medium allow
  Sao,       // whole track at once; the size must be known
  Tao,       // track at once, which DVD-R drives write as incremental (packet) writing
};

enum class TLibburnWriteOutcome
{
  Success,
  WriteError,
  Aborted,
  Refused, // drive or medium cannot be written this way; nothing was written
};

// Fills the whole span with the next bytes of the image; false stops the write as failed.
// Called on a libburn thread.
using TLibburnPullProc = std::function<bool(std::span<std::uint8_t>)>;
// Progress 0..BurnProgressMax.
using TLibburnProgressProc = std::function<void(std::uint32_t)>;

struct TLibburnWriteRequest
{
  std::uint64_t Bytes = 0; // image size; padded to whole sectors by libburn
  TLibburnPullProc Pull;
  TLibburnWriteType Type = TLibburnWriteType::Sao;
  bool Simulate = false;
  bool CloseSession = true;
  int SpeedKbps = 0; // 0: the fastest
  TLibburnProgressProc Progress;
};

class TLibburnDrives;

// A grabbed drive; released when destroyed.
class TLibburnDrive
{
public:
  ~TLibburnDrive();
  TLibburnDrive(const TLibburnDrive&) = delete;
  TLibburnDrive& operator=(const TLibburnDrive&) = delete;

  const TLibburnDriveInfo& Info() const { return info_; }
  // A file or device standing in for a drive ("stdio:" addresses).
  bool IsPseudoDrive() const;

  // MMC profile of the medium (0xffff on a pseudo drive) and its name.
  int ProfileNumber() const;
  std::string ProfileName() const;
  // A pseudo drive whose file and folder are both gone has no medium: libburn would not
  // take it as a drive any more.
  TMediaState MediaState() const;
  // Reads the drive and its medium again (a disc may have come or gone since the grab);
  // false when the drive could not tell.
  bool Reassess();
  std::int64_t FreeSectors() const; // 2048-byte sectors
  // Write speeds of the medium in kB/s, each once, in the drive's order; empty when the drive
  // reports none.
  std::vector<int> WriteSpeeds() const;
  int MaxWriteSpeed() const;

  // Makes the medium writable from its start: erases a sequential rewritable holding
  // data, formats an unformatted overwriteable one. True when nothing was needed.
  bool PrepareForWriting(const TLibburnProgressProc& progress);

  // Writes one data track and blocks until it ends; meant for a worker thread.
  TLibburnWriteOutcome Write(const TLibburnWriteRequest& request);
  // Why the last write was refused (libburn's reasons); empty when it was not.
  const std::string& Refusal() const { return refusal_; }
  // Asks a running Write() to stop; it then ends as Aborted. Safe from any thread.
  void Cancel();

  // The tray belongs to real drives only; false where it does not apply.
  bool SupportsTray() const;
  // Ejects the medium and keeps the drive, its tray left open for the next disc; false on a
  // drive without a tray or when it cannot be held again. Never while a write runs.
  bool OpenTray();
  // False once a drive could not be held again after its tray opened.
  bool Grabbed() const { return grabbed_; }

private:
  friend class TLibburnDrives;
  TLibburnDrive(TLibburnDrives& owner, burn::burn_drive_info* infos, TLibburnDriveInfo info);
  void Log() const;
  bool WaitIdle(const TLibburnProgressProc& progress) const;
  void WaitForWriteThreads() const;
  bool ChooseWriteType(burn::burn_write_opts* opts, burn::burn_disc* disc, TLibburnWriteType type);

  TLibburnDrives& owner_;
  burn::burn_drive_info* infos_;
  burn::burn_drive* drive_;
  TLibburnDriveInfo info_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> busy_{false};
  bool grabbed_ = true;
  std::string refusal_;
};

// Holds one reference on the process-wide libburn instance.
class TLibburnDrives
{
public:
  explicit TLibburnDrives(TLibburnLogSink log = {});
  ~TLibburnDrives();
  TLibburnDrives(const TLibburnDrives&) = delete;
  TLibburnDrives& operator=(const TLibburnDrives&) = delete;

  bool Initialised() const { return initialised_; }
  static std::string Version();

  // Looks for real drives; slow (seconds), meant for a worker thread. Refused (empty)
  // while a drive is open.
  std::vector<TLibburnDriveInfo> Scan();
  // Grabs the drive of that address ("stdio:<path>" makes a file the drive); null on
  // failure, with the reason in the log.
  std::unique_ptr<TLibburnDrive> Open(const std::string& address);

  // Moves the queued libburn messages to the log sink.
  // stopped: a write was stopped on purpose, and the library's complaints that follow are none.
  void DrainMessages(bool stopped = false) const;

private:
  friend class TLibburnDrive;
  TLibburnLogSink log_;
  bool initialised_ = false;
  std::atomic<int> open_drives_{0};
};

// The CD/DVD device nodes (sr0, sr1, ...) in folder, as drive addresses, sorted; cheap
// enough to repeat every second, and it never touches a drive that is in use.
std::vector<std::string> OpticalDeviceNodes(const std::string& folder = "/dev");

// The distinct write speeds (kB/s) of a libburn speed list, in the order the drive reported
// them; speeds of 0 or below are left out. The engine puts the fastest first.
std::vector<int> WriteSpeedsOf(const burn::burn_speed_descriptor* list);

// The log prefix for a libburn severity name.
std::string LibburnSeverityPrefix(const std::string& severity);
// Maps libburn's disc status (enum burn_disc_status) and whether the medium is
// rewritable to the medium state the engine knows.
TMediaState LibburnMediaState(int disc_status, bool erasable);

} // namespace qv
