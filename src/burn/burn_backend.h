#pragma once
// What the burning engine needs of whatever writes discs and images: drive choice, media
// state, speeds, options, the start calls and one event callback. The image writer (the
// "@" destination) and the libburn drive back end each implement it; the engine is the
// only caller.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// Event types of the callback.
enum TBurnEventType : std::uint32_t
{
  BE_BROWSING = 0,         // a write began: the source is being browsed
  BE_CACHING = 1,          // files are being cached
  BE_MEDIA_PRESENT = 2,    // a medium is in and was identified
  BE_NO_MEDIA = 3,         // the drive is empty
  BE_ERASING = 4,          // Data: progress
  BE_FORMATTING = 5,       // Data: progress
  BE_WRITING = 7,          // Data: progress 0..65535
  BE_FINALIZING = 8,       // Data: progress
  BE_DONE = 9,             // Data: a TBurnResult; Text: why the drive was refused, if it was
  BE_LOG = 10,             // Text: the line
  BE_DEVICES_CHANGED = 11, // Data: the new number of drives
  BE_READING_MEDIA = 12,   // a new medium is being read
  BE_QUESTION = 13,        // Text: a question for the user; the operation waits for Answer
};

constexpr std::uint32_t BurnProgressMax = 65535;

// Result codes of BE_DONE.
enum TBurnResult : std::uint32_t
{
  BR_STARTED = 0,
  BR_NO_FILES = 1,
  BR_IFO_MISSING = 2,
  BR_IFO_INVALID = 3,
  BR_FILE_ACCESS = 4,
  BR_TOO_BIG = 5,
  BR_DISC_NOT_READY = 6,
  BR_ERASE_FAILED = 7,
  BR_NO_WORKING_SPACE = 8,
  BR_IMAGE_FAILED = 9,
  BR_FORMAT_FAILED = 10,
  BR_BUSY = 11,
  BR_INIT_FAILED = 12,
  BR_BUFFERING_FAILED = 13,
  BR_BAD_DISC = 14,
  BR_FINALIZE_FAILED = 15,
  BR_WRITE_ERROR = 16,
  BR_SUCCESS = 17,
  BR_UNSUITABLE_MEDIA = 20,
  BR_ABORTED = 21,
  BR_CALIBRATION_ERROR = 22,
  BR_WRITE_END_ERROR = 23,
};

struct TBurnEvent
{
  std::uint32_t Type = 0;
  std::uint32_t Data = 0;
  // BE_LOG: the line, which may start with "Error: ", "Warning: ", "Info: " or "Critical error: ";
  // BE_QUESTION: the question; BE_DONE: why the drive's disc, or the file or disk named as the
  // drive, was refused, in the user's language (empty for any other end).
  std::string Text;
};

// May be called on any thread of the back end; the engine moves it to its owner's thread.
using TBurnCallback = std::function<void(const TBurnEvent&)>;

// State of the inserted medium as the back end sees it; the engine turns it into the
// MediaStatus number the burn control reads.
enum class TMediaState
{
  Unknown,
  Blank,        // writable as it is
  ErasableData, // rewritable holding data: writing erases it first
  Closed,       // holds data and cannot be written again
  Appendable,   // open for more sessions: not written by a whole-disc burn
  NoMedium,
  Unsuitable, // the writer cannot write this kind of medium
};

// Init results that leave the back end usable.
constexpr int BurnInitOk = 0;
constexpr int BurnInitOkNoDrive = 2;

// Boolean options.
enum class TBurnOption
{
  EnablePolling,         // watch the drives and report media changes
  SendWebStats,          // no statistics are ever sent; the flag is only kept
  DontAutoEject,         // leave the disc in at completion
  PreferDVDRSAO,         // DVD-R written in SAO rather than incremental
  CheckAndFixIfo,        // check the IFOs of a DVD-Video folder before writing
  StrictMediaEnforcment, // refuse media of an unexpected type
  LogDiscDetectionStatus,
};

class IBurnBackend
{
public:
  virtual ~IBurnBackend() = default;

  // Name and version for the engine's details text.
  virtual std::string Name() const = 0;
  virtual std::string Version() const = 0;

  // BurnInitOk or BurnInitOkNoDrive make it usable; anything else refuses.
  virtual int Init(const std::string& path) = 0;
  // Stops any running operation and waits for it; no event follows.
  virtual void Free() = 0;
  // Replaces the callback; an empty one silences the events.
  virtual void RegisterCallback(TBurnCallback callback) = 0;

  // Drives. Letters are the character codes the drives are known by ('@' the image file).
  virtual int WriterCount() = 0;
  virtual std::string WriterName(int index) = 0;
  virtual bool SetWriterByDevice(int letter) = 0;
  virtual int WriterDevice(int index) = 0;
  // Empty when no drive has that letter.
  virtual std::string DeviceName(int letter) = 0;

  // The inserted medium. MediaType is an MMC profile number (0xffff a stdio pseudo-drive).
  virtual int MediaType() = 0;
  virtual TMediaState MediaState() = 0;
  virtual int WriteStatus() = 0;
  virtual std::int64_t EmptyMediaSize() = 0; // 2048-byte sectors
  virtual std::string SuitableMediaList(std::uint64_t bytes) = 0;
  // Why the chosen writer cannot take a disc as it is now (a write-protected disk), in the
  // user's language; empty when nothing is known against it.
  virtual std::string WriterRefusal() { return {}; }

  // Speeds: the writer's values (kB/s, what SetWriteSpeed takes), in any order, and,
  // position by position, the factors for the inserted medium. The engine lists them fastest
  // first.
  virtual std::vector<int> WriteSpeeds() = 0;
  virtual std::vector<float> MediaWriteSpeeds() = 0;
  virtual void SetWriteSpeed(int speed) = 0;

  // Options.
  virtual bool Option(TBurnOption option) = 0;
  virtual void SetOption(TBurnOption option, bool value) = 0;
  virtual void SetDVDRWritingModeAffinity(int value) = 0;
  virtual std::string IsoPath() = 0;
  virtual void SetIsoPath(const std::string& path) = 0;

  // Start calls return at once; the operation reports through the callback and ends
  // with BE_DONE.
  virtual void StartWriting(const std::string& folder, const std::string& volume_name) = 0;
  virtual void StartIsoWriting(const std::string& iso_path) = 0;
  virtual void Blank(bool eject_on_success, bool eject_on_fail) = 0;
  // Asks the running operation to stop (it ends with BR_ABORTED); never waits for it.
  virtual void Cancel() = 0;
  // Holds the running write where it is, or lets it go on; a cancel ends a held write at
  // once. A drive waits with its buffer run dry, as its underrun protection allows.
  virtual void HoldWrite(bool hold) = 0;

  // The user's answer to the question of the last BE_QUESTION (yes: go on); an answer
  // that comes when no question waits is ignored.
  virtual void Answer(bool) {}

  // Opens the tray of the chosen drive when it has one; false when nothing was opened (the
  // image file, a file standing in for a drive, a running write).
  virtual bool OpenTray() = 0;
};

// 1x in kB/s (1000 bytes) by medium family, as drives report their speeds.
constexpr double Speed1xCD = 176.4;
constexpr double Speed1xDVD = 1385.0;
constexpr double Speed1xBD = 4496.0;

// Speed factor of a kB/s value for an MMC profile, to one decimal (11080 on DVD gives 8).
inline float SpeedFactor(int kbps, int profile)
{
  const int p = profile & 0xffff;
  const double unit = p >= 0x08 && p <= 0x0a ? Speed1xCD : p >= 0x40 && p <= 0x43 ? Speed1xBD : Speed1xDVD;
  return static_cast<float>(std::round(kbps / unit * 10.0) / 10.0);
}

} // namespace qv
