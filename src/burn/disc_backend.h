#pragma once
// The burning back end of the program: the image destination "@" and the libburn drives,
// found by a scan or named by the caller ("stdio:<path>" makes a file a drive). Calls on
// "@" go to a TImageBackend; a drive is grabbed while it is the chosen writer, and a DVD
// folder or an image is streamed to it through a bounded buffer, with no file in between.
// While drive polling is on and nothing is written, a thread of its own looks at the chosen
// drive's medium and at the number of CD/DVD devices, and reports what changed.
#include "burn/burn_backend.h"
#include "burn/burn_job.h"
#include "burn/disk_contents.h"
#include "burn/image_backend.h"
#include "burn/libburn_drives.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace qv {

// The file a drive's address names ("stdio:<path>" makes a file a drive); empty for a drive.
std::string PseudoDriveFile(const std::string& address);

class TDiscBackend : public IBurnBackend
{
public:
  // scan: look for real drives at Init (seconds); off where only named drives matter.
  explicit TDiscBackend(bool scan = true);
  ~TDiscBackend() override;
  TDiscBackend(const TDiscBackend&) = delete;
  TDiscBackend& operator=(const TDiscBackend&) = delete;

  // Adds a drive by its libburn address; the letter it is known by, 0 when it cannot be opened
  // or is refused (DriveAddressRefusal).
  int AddDrive(const std::string& address) { return AddDrive(address, false); }
  // Why address may not be handed to libburn as a drive, with how to name it instead where
  // there is one: a file, or a disk that is no optical drive, named without "stdio:" (libburn
  // would keep it open, a disk locked, until the program ends); a path that does not exist;
  // a file named with "stdio:" whose folder does not exist. Empty when it may.
  static std::string DriveAddressRefusal(const std::string& address);
  // Why the file a "stdio:" address names is not written over: it holds data, and the run has
  // no leave to replace it (overwrite=true). Empty for an empty or new file, or a drive.
  static std::string FileWithDataRefusal(const std::string& address);
  TImageBackend& Image() { return FImage; }
  // Replaces the free room the medium reports (tests use it for small media).
  std::function<std::int64_t(std::int64_t reported)> FreeSectorsOverride;
  // Opens the tray of the chosen drive (libburn's eject on a real drive; a file standing in
  // for a drive has none). Tests put a recorder in its place.
  std::function<bool(TLibburnDrive& drive)> TrayOpener = [](TLibburnDrive& drive) {
    return drive.OpenTray();
  };
  // Writes the burn's track on the chosen drive (the drive's own Write unless replaced);
  // refusal: why a Refused write was refused. Tests put a recorder in its place.
  std::function<TLibburnWriteOutcome(TLibburnDrive& drive, const TLibburnWriteRequest& request,
                                     std::string& refusal)>
      DriveWriter = [](TLibburnDrive& drive, const TLibburnWriteRequest& request, std::string& refusal) {
        const TLibburnWriteOutcome outcome = drive.Write(request);
        refusal = drive.Refusal();
        return outcome;
      };
  // Recording time of the images written from folders (now unless set).
  std::time_t RecordingTime = 0;
  // A disk standing in for a drive ("stdio:/dev/...") that holds data is written over only when
  // this allows it. Set before a write starts. Until it allows, such a drive reports a medium
  // holding data; blanking the drive allows it.
  bool OverwriteFiles = false;
  // Where someone is there to answer, a disk whose read finds data the first look missed is
  // asked about (BE_QUESTION) rather than refused. Set before a write starts.
  bool AskAboutDiskData = false;
  // The one file at a drive's path ("stdio:<path>") that the user agreed to have written over,
  // as it was when they agreed (overwrite=true at the run's start, or their yes to blank the
  // drive): only that file, still as it was, is replaced. Any other file that is not empty is
  // kept, and a file of ProtectedFiles (the sources of the run) or of the folder or image being
  // burnt never is written over.
  void AgreeToOverwriteFile(std::optional<struct stat> file);
  std::vector<std::string> ProtectedFiles;
  // Told, from the burn's thread, of a file a write made in place of a drive as it is first
  // seen (fd open on it), and when the write has ended with it kept or removed (fd -1).
  std::function<void(const std::string& path, int fd)> OnDriveFile;
  // Lists the addresses of the system's CD/DVD devices for the polling (the sr device nodes
  // unless replaced); set before polling is turned on. Runs on the polling thread while it
  // holds the drive, so it must not ask the back end about the drive. Where the back end
  // scans for drives, the writer list follows it: devices that came are added, those that
  // went are dropped (the chosen one stays until another is chosen).
  std::function<std::vector<std::string>()> DeviceLister = [] { return OpticalDeviceNodes(); };
  // Pause between two looks of the polling; set before polling is turned on.
  std::chrono::milliseconds PollInterval{1500};

  std::string Name() const override { return "Disc writer"; }
  std::string Version() const override { return "libburn " + TLibburnDrives::Version(); }
  int Init(const std::string& path) override;
  void Free() override;
  void RegisterCallback(TBurnCallback callback) override;

  int WriterCount() override;
  std::string WriterName(int index) override;
  void SetWriter(int index);
  bool SetWriterByDevice(int letter) override;
  int WriterDevice(int index) override;
  std::string DeviceName(int letter) override;
  // The address of the chosen writer ("/dev/sr0", "stdio:<path>"); empty for the image file.
  std::string ChosenAddress() const { return FWriters[FCurrent].Address; }

  int MediaType() override;
  TMediaState MediaState() override;
  int WriteStatus() override;
  std::int64_t EmptyMediaSize() override;
  std::string SuitableMediaList(std::uint64_t bytes) override;
  std::string WriterRefusal() override;

  std::vector<int> WriteSpeeds() override;
  std::vector<float> MediaWriteSpeeds() override;
  void SetWriteSpeed(int speed) override;

  bool Option(TBurnOption option) override;
  void SetOption(TBurnOption option, bool value) override;
  // The settings' "Burn_SAO_Options": 0 automatic, 1 SAO only, 2 TAO only, 3 SAO then TAO,
  // 4 TAO then SAO; any other value is automatic.
  void SetDVDRWritingModeAffinity(int value) override
  {
    FAffinity = value;
    FImage.SetDVDRWritingModeAffinity(value);
  }
  std::string IsoPath() override { return FImage.IsoPath(); }
  void SetIsoPath(const std::string& path) override { FImage.SetIsoPath(path); }

  void StartWriting(const std::string& folder, const std::string& volume_name) override;
  void StartIsoWriting(const std::string& iso_path) override;
  void Blank(bool eject_on_success, bool eject_on_fail) override;
  void Cancel() override;
  void HoldWrite(bool hold) override;
  void Answer(bool yes) override;
  bool OpenTray() override;

private:
  struct TWriter
  {
    int Letter = 0;
    std::string Address;
    std::string Name;
    bool Found = false; // by a scan or the device list, rather than named by the caller
  };
  // Hands the next bytes of an image to the sink until it ends or the sink refuses;
  // raises TDvdImageError on failure.
  using TProducer = std::function<void(const std::function<bool(std::span<const std::uint8_t>)>&)>;

  bool OnImage() const { return FCurrent == 0; }
  int AddDrive(const std::string& address, bool found);
  // Brings the writer list in line with the devices the polling last saw.
  void RefreshWriters();
  // Hands event to the owner's callback; false when none is registered.
  bool Send(const TBurnEvent& event);
  void Post(std::uint32_t type, std::uint32_t data = 0);
  void Log(const std::string& line);
  void Select(std::size_t index);
  // Whether the chosen drive is a file that is not empty, or a disk that holds a partition
  // table, a file system or other data at its start.
  bool FileHoldsData() const;
  // Whether st is the file the user agreed to have written over, still as it was.
  bool AgreedDriveFile(const struct stat& st) const;
  // The chosen drive's medium as the user sees it (the caller holds FDriveLock).
  TMediaState DriveMediaState();
  // Reports the chosen drive's medium as it is now (the caller holds FDriveLock).
  std::uint32_t ReportedMedium();
  void ReportMedium();
  void StartPolling();
  void StopPolling();
  bool PollStopping();
  void PollLoop();
  void PollOnce();
  void Launch(std::function<TBurnResult()> job);
  TBurnResult WriteFolder(const std::string& folder, const std::string& volume_name);
  TBurnResult WriteImage(const std::string& iso_path);
  // Ends the write refusing the drive's disc, or the file or disk named as the drive (never a
  // fault of the disc): the log and the end's text say why.
  TBurnResult RefuseDrive(const std::string& why);
  // The file of the chosen drive when it is a pseudo drive ("stdio:<path>"), else empty.
  std::string PseudoDrivePath() const;
  // Why the chosen drive's file may not be written, inputs being the files the write
  // reads; empty when it may (always for a real drive). A disk that may is held from then on.
  std::string PseudoDriveRefusal(const std::vector<std::string>& inputs);
  static std::string KeptFileText(const std::string& path);
  // Why the disk at path (st its status) may not be written: never while the system has it
  // mounted or uses it, another process holds it open, or it cannot be told whether one does.
  // When it may, it is held (an exclusive open) until the write ends.
  std::string DiskRefusal(const std::string& path, const struct stat& st);
  // Looks at the held disk again just before the write: BR_STARTED when its name still leads
  // to it, nothing came to use it and nothing wrote to it meanwhile (always when no disk is
  // held).
  TBurnResult DiskStillFree();
  // Once a held disk took the disc: a warning when its name leads elsewhere by now.
  void SayWhereTheDiscIs();
  void LetGoOfDisk();
  // The drive a write goes to: the held disk through its descriptor, else the chosen drive.
  TLibburnDrive* WritingDrive() const { return FHeldDrive ? FHeldDrive.get() : FDrive.get(); }
  // Lets go of the held disk as the write that held it ends.
  struct TDiskLetGo
  {
    TDiscBackend* Backend;
    ~TDiskLetGo() { Backend->LetGoOfDisk(); }
  };
  // A disk standing in for the drive may be written without the user's yes only when every
  // byte a disc of bytes covers is zero, and nothing is found where its structures lie.
  // BR_STARTED when it may; share: the part of the progress the read took.
  TBurnResult DiskChecked(std::int64_t bytes, std::uint32_t& share);
  // Asks the owner (BE_QUESTION) and waits for the answer; false on no, or once the write
  // is aborted.
  bool AskOwner(const std::string& question);
  // Checks the medium for sectors and streams what producer makes onto it.
  TBurnResult Burn(std::int64_t bytes, const TProducer& producer, const std::function<void()>& cancel);
  // The steps of a burn; each that answers a result answers BR_STARTED when the burn goes on.
  TBurnResult MediumRefused(std::int64_t bytes, TMediaState& state);
  TBurnResult ArmCancel(std::function<void()> cancel, std::function<void(bool)> hold);
  TBurnResult EraseIfRewritable(TMediaState state);
  void DisarmCancel();
  TBurnResult WriteEnded(TLibburnWriteOutcome outcome, const std::optional<TBurnResult>& failure,
                         const std::string& failureText, std::uint32_t last, const std::string& lost);
  std::int64_t FreeSectors();
  // Streams request with the write types the affinity allows, in its order.
  TLibburnWriteOutcome WriteTrack(TLibburnWriteRequest request);
  // Opens the tray after a good burn unless the disc is to stay in.
  void EjectAfterBurn();
  // Opens the held drive's tray, FDriveLock taken; a drive lost on the way is let go.
  bool OpenTrayHeld();

  TImageBackend FImage;
  bool FScan;
  std::unique_ptr<TLibburnDrives> FDrives;
  std::vector<TWriter> FWriters; // "@" first
  std::size_t FCurrent = 0;
  std::unique_ptr<TLibburnDrive> FDrive; // the chosen drive, grabbed
  int FSpeed = 0;
  std::atomic<int> FAffinity{0};
  // The owner's calls and the poller take turns on the drive; a write has it to itself
  // (it starts under this lock, and the poller leaves the drive alone while it runs).
  std::mutex FDriveLock;
  std::optional<struct stat> FAgreedFile; // guarded by FDriveLock
  // The disk standing in for the drive, held by the running write from its check to its end
  // (the burn's thread alone), its device number, and the watch that tells of writes to it.
  int FDiskHold = -1;
  dev_t FDiskHeld = 0;
  int FDiskWatch = -1;
  std::string FDiskNode;                     // the held disk's node, as the system names it
  std::optional<std::uint64_t> FDiskWritten; // its sectors written, as counted at the first look
  std::unique_ptr<TLibburnDrive> FHeldDrive; // the held disk as a drive, by its descriptor
  // The chosen drive's medium as last reported (state and profile), -1 before any.
  std::atomic<std::int64_t> FSeenMedium{-1};

  std::atomic<bool> FPolling{false};
  std::mutex FPollLock;
  std::condition_variable FPollWake;
  bool FPollStop = false;
  std::thread FPoller;
  std::thread::id FPollerId;
  std::vector<std::string> FDevices; // as the poller last listed them (under FDriveLock)
  bool FDevicesListed = false;
  std::atomic<bool> FDevicesChanged{false};

  std::mutex FCallbackLock;
  TBurnCallback FCallback;
  TBurnJob FJob;
  std::atomic<bool> FAbort{false};
  std::string FEndReason; // why the running write refused the drive (its own thread alone)
  std::mutex FCancelLock;
  std::function<void()> FCancel;       // stops the running write's source and drive
  std::function<void(bool)> FHoldPipe; // holds the running write's source
  bool FHold = false;                  // under FCancelLock
  // The question the burn's thread waits on, and its answer (under FAskLock).
  std::mutex FAskLock;
  std::condition_variable FAskWake;
  bool FAsking = false;
  std::optional<bool> FAnswer;
};

} // namespace qv
