#pragma once
// The image file as a burning destination: one writer, "@", whose "medium" is the file
// IsoPath names. A DVD folder is written there as a disc image (TDvdImageWriter), an
// existing image is copied there; either is read back and compared before success is
// reported, so the caller may delete the source afterwards. The image is written under a
// partial name beside its own and named only once complete; a write that cannot complete
// (too big, disk full, aborted, read back different) leaves no file behind. A link at the
// image's place is refused, never written through.
#include "burn/burn_backend.h"
#include "burn/burn_job.h"
#include "burn/dvd_image_writer.h"
#include "foundation/log.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace qv {

// Outcome of reading an image back.
struct TImageCheck
{
  enum TOutcome
  {
    Same,
    Different,
    Unreadable,
    Cancelled
  } Outcome = Same;
  std::string Detail; // what differs or could not be read
};

// A text of a back end in the program's language, and a line of its log: the kind every line
// starts with ("Info: ", "Error: "), then that text.
inline std::string Localised(std::string_view fmt, FormatArgs args = {})
{
  return SafeFormat(LocalisedText(fmt), args);
}
inline std::string InfoLine(std::string_view fmt, FormatArgs args = {})
{
  return "Info: " + Localised(fmt, args);
}
inline std::string ErrorLine(std::string_view fmt, FormatArgs args = {})
{
  return "Error: " + Localised(fmt, args);
}

// What a DVD folder lacks before any IFO is read: no VIDEO_TS files at all (BR_NO_FILES),
// or an IFO or BUP of a domain whose other files are there (BR_IFO_MISSING); BR_STARTED
// when nothing is missing.
TBurnResult CheckDvdFolder(const std::string& folder, std::string& error);

// An image is written under a name of its own beside its final one (hidden, with a token no
// one can foresee, made new) and takes its name only once it is complete and read back: a
// write that is killed never leaves a short image under the name of a finished one, and no
// file of the user's can be at the partial name.
std::string PartialImageName(const std::string& image, const std::string& token);
// Whether path is a name PartialImageName gives image: beside it, hidden, with a token.
bool IsPartialImageName(const std::string& path, const std::string& image);
// "<stem>-<n><extension>" beside the image: where an image goes when its own name is taken.
std::string NumberedImageName(const std::string& image, int n);

// Told before a whole image is given a name, with the token that the placeholder taking the
// name first (where renames cannot refuse to replace) will hold, and once the image has that
// name (both empty). Recorded then, the name and the token prove that placeholder to be the
// program's wherever the file system numbers its files afresh; a name not given stays told.
using TImageNaming = std::function<void(const std::string& name, const std::string& token)>;
// What such a placeholder holds: no file of the user's holds the token.
std::string ImagePlaceholderText(const std::string& token);
// Gives the image at from the name to without replacing anything there: false, errno EEXIST,
// when the name is taken. told hears of it first (see TImageNaming).
bool NameImage(const std::string& from, const std::string& to, const TImageNaming& told);

// The file at path as the user is asked whether to replace it: a regular file (a link is not
// followed), else nothing.
std::optional<struct stat> AgreedFileAt(const std::string& path);
// Whether now is still the file agreed was: same device, inode, size and modification time.
bool SameAgreedFile(const struct stat& now, const struct stat& agreed);

// Called as bytes are compared; false stops the comparison (Cancelled).
using TCheckProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Compares the image byte for byte with what writer makes of its folder again. The writer
// must have the RecordingTime the image was written with.
TImageCheck CheckDvdImage(const std::string& image, TDvdImageWriter& writer,
                          const TCheckProgress& progress = {});
// Compares two files byte for byte.
TImageCheck CheckCopy(const std::string& source, const std::string& copy,
                      const TCheckProgress& progress = {});

class TImageBackend : public IBurnBackend
{
public:
  static constexpr int ImageLetter = '@';

  TImageBackend();
  ~TImageBackend() override;
  TImageBackend(const TImageBackend&) = delete;
  TImageBackend& operator=(const TImageBackend&) = delete;

  // Limits images to one layer instead of two.
  void SetSingleLayer(bool single);
  // The file at the image's name the user agreed to lose, as it was when they agreed (see
  // AgreedFileAt); nothing when they agreed to none. Only that file, still as it was, is
  // replaced; anything else at the name stays, and the image takes the first free
  // "<name>-<n>" name. Set before the write starts.
  void AgreeToReplace(std::optional<struct stat> file);
  // Sectors an image may have at path: the free room of its file system (the file it may
  // replace included), never more than the layer limit.
  std::int64_t CapacitySectors(const std::string& path);
  // Free bytes of the file system holding folder (an existing one); statvfs unless replaced.
  // A negative answer means the room cannot be measured.
  static constexpr std::int64_t UnknownRoom = -1;
  std::function<std::int64_t(const std::string& folder)> FreeBytes;
  // Runs between writing the image and reading it back (tests damage the image there).
  std::function<void(const std::string& image)> OnImageWritten;
  // Told, from the writer's thread, of the partial file as it is made (fd open on it) and
  // once it is gone from its hidden name, named or removed (fd -1); never while it is still
  // there, whatever the write's result.
  std::function<void(const std::string& partial, int fd)> OnPartialImage;
  // Told, from the writer's thread, of each name the verified image is about to be given and
  // of the token of its placeholder (see NameImage).
  TImageNaming OnNaming;

  std::string Name() const override { return "Image file writer"; }
  std::string Version() const override { return "UDF 1.02 + ISO 9660"; }
  int Init(const std::string& path) override;
  void Free() override;
  void RegisterCallback(TBurnCallback callback) override;

  int WriterCount() override { return 1; }
  std::string WriterName(int index) override;
  void SetWriter(int index);
  bool SetWriterByDevice(int letter) override;
  int WriterDevice(int index) override { return index == 0 ? ImageLetter : 0; }
  std::string DeviceName(int letter) override;

  int MediaType() override;
  TMediaState MediaState() override;
  int WriteStatus() override { return FJob.Busy() ? 1 : 0; }
  std::int64_t EmptyMediaSize() override;
  std::string SuitableMediaList(std::uint64_t bytes) override;

  std::vector<int> WriteSpeeds() override;
  std::vector<float> MediaWriteSpeeds() override;
  void SetWriteSpeed(int) override {}

  bool Option(TBurnOption option) override;
  void SetOption(TBurnOption option, bool value) override;
  void SetDVDRWritingModeAffinity(int value) override { FAffinity = value; }
  std::string IsoPath() override;
  void SetIsoPath(const std::string& path) override;
  void SetLogFile(const std::string& path);

  void StartWriting(const std::string& folder, const std::string& volume_name) override;
  void StartIsoWriting(const std::string& iso_path) override;
  void Blank(bool eject_on_success, bool eject_on_fail) override;
  void Cancel() override;
  void HoldWrite(bool hold) override;
  bool OpenTray() override { return false; } // a file has no tray

private:
  class TEventQueue;

  void Post(std::uint32_t type, std::uint32_t data = 0);
  void Log(const std::string& line);
  void ReportMedium();
  // Runs job on the worker, or reports BR_BUSY when a write is running.
  void Launch(std::function<TBurnResult()> job);
  // Ends a job that cannot run on the image destination.
  void Refuse(const std::string& what, TBurnResult result);
  TBurnResult WriteFolder(const std::string& folder, const std::string& volume_name);
  TBurnResult CopyImage(const std::string& source);
  // The steps of a write; each answers BR_STARTED when the write goes on, else the result
  // it ends with, having logged why.
  TBurnResult TargetRefused(const std::string& target);
  TBurnResult LinkRefused(const std::string& target); // logs, BR_WRITE_ERROR
  TBurnResult MakeRoom(const std::string& target, std::int64_t sectors, bool limited, bool replacesFile);
  TBurnResult VerifyAndPublish(const std::string& dest, const struct stat& made, const std::string& target,
                               bool direct, const std::function<TImageCheck(const TCheckProgress&)>& check);
  TBurnResult OpenDvdFolder(const std::string& folder, const std::string& volume_name,
                            std::optional<TDvdImageWriter>& writer);
  TBurnResult OverwritesSource(const TDvdImageWriter& writer, const std::string& target);
  TBurnResult CreatePartialImage(const std::string& dest);
  TBurnResult WriteImage(TDvdImageWriter& writer, const std::string& dest, struct stat& made);
  TBurnResult SourceImageRefused(const std::string& source, struct stat& from);
  TBurnResult CopyBytes(int in, int out, std::int64_t size, const std::string& source,
                        const std::string& target, std::string& failure);
  TBurnResult WriteCopy(const std::string& source, std::int64_t size, const std::string& target,
                        const std::string& dest, bool direct);
  // Gives the complete, verified partial file the image's name, replacing only the file that
  // was there when the write began; anything else put there meanwhile stays, and the image
  // takes the first free "<name>-<n>" name, which the log tells.
  TBurnResult Publish(const std::string& partial, const std::string& target);
  // Room beside the image without counting the file it replaces, measured at the nearest
  // folder that exists; UnknownRoom when it cannot be measured.
  std::int64_t FreeBytesAt(const std::string& path);
  std::int64_t FreeSectors(const std::string& path);
  // The file at path when it is the one the user agreed to lose, as it was then.
  std::optional<struct stat> AgreedFileNow(const std::string& path);
  // Reads target back through check and removes it when it is not what was meant.
  // made: the file the write made there.
  TBurnResult Verify(const std::string& target, const struct stat& made,
                     const std::function<TImageCheck(const TCheckProgress&)>& check);
  // Returns once the write is no longer held or is aborted.
  void WaitWhileHeld();

  std::unique_ptr<TEventQueue> FEvents;
  std::mutex FLock; // the fields below that the worker reads
  std::string FIsoPath;
  std::string FLogFile;
  bool FSingleLayer = false;
  std::optional<struct stat> FConsent; // the file the user agreed to lose
  std::map<TBurnOption, bool> FOptions;
  int FAffinity = 0;

  TBurnJob FJob;
  std::atomic<bool> FAbort{false};
  std::mutex FHoldLock;
  std::condition_variable FHoldWake;
  bool FHold = false; // under FHoldLock
  // The file at the image's name when the write began, which the image may replace.
  std::optional<struct stat> FAgreed;
};

} // namespace qv
