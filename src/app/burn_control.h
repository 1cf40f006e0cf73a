#pragma once
// Burning a finished DVD folder, or an image, after a conversion or on its own: the start,
// the engine's notifications and log lines, the result of the burn and what follows it. The
// window shows its burn dialog and message boxes around these steps; a run without a window
// lets THeadlessMediaCheck choose the destination from the settings.
#include "app/conversion_status.h"
#include "app/remote_control.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class IPrompt;
class TBurningEngine;
class TLumveroSettings;
class TStatusReport;

enum E_BURN_ERROR
{
  BET_INIT,
  BET_BEGINNING,
  BET_MIDDLE,
  BET_END
};

// How a burn result code ends the operation.
struct TBurnResultRule
{
  enum TEnd
  {
    Success,
    Failure,      // the failure end: status, broadcast, explanation (when one), finish actions
    FailureQuiet, // reported and broadcast, but no explanation and no finish actions
  };
  std::string text; // the status text
  TEnd end = Failure;
  std::optional<E_BURN_ERROR> explanation;
};
TBurnResultRule BurnResultRule(std::uint32_t code);

// The write-error explanation of a kind: a lead sentence and its causes as a list.
std::string BurnErrorExplanation(E_BURN_ERROR kind);

// The disc name a burn proposes: the project name when asked from the project and it has
// one, else the last component of the folder that is not "VIDEO_TS", cut to 32 characters.
std::string DefaultDiscName(bool from_project, const std::string& project_name, const std::string& folder);
// The volume name of a chosen folder: its own name, or a parent's while the name is
// "VIDEO_TS", or the product name when no name is left.
std::string VolumeNameOfFolder(const std::string& folder);
// When path is an image file (*.iso), true; when it is a folder holding one, path becomes
// that image's path (the first by name).
bool FindIsoInFolder(std::string& path);
// Whether folder holds a DVD-Video (VIDEO_TS.IFO in it or in its VIDEO_TS sub-folder).
bool HoldsDvdVideo(const std::string& folder);
// Whether the picker of "Burn existing DVD" may accept path: a folder holding a DVD-Video or
// an image, or an image file.
bool BurnableFolder(const std::string& path);

// The preferred maximum speed in kB/s from the setting "Burn_Speed" ("8x" gives 11160),
// -1 when the setting holds no number.
int MaxSpeedFromSetting(const std::string& burn_speed);
// Index of the speed to select: the first at most max_spd, else the middle one; the first
// when max_spd is not above 0; -1 for an empty list.
int PreferredSpeedIndex(const std::vector<int>& speeds, int max_spd);
// Whether the chosen speed deserves the advice to burn slower: more than two speeds offered
// and the chosen one above six tenths of the fastest (the first).
bool SpeedAboveAdvice(const std::vector<int>& speeds, int index);
// The line the media-parsing window shows at animation step counter.
std::string MediaParsingText(int counter);

// Why an inserted medium cannot take the burn.
enum class TMediaRefusal
{
  None,
  Capacity,  // not enough room
  Partition, // an image of 4 GiB or more on a FAT file system
};
TMediaRefusal RefuseInsertedMedia(std::int64_t sectors_needed, std::int64_t empty_sectors, bool image_destination,
                                  const std::string& file_system_name);

// What the burn dialog settled: the disc name and the choices of its check boxes.
struct TBurnChoice
{
  std::string disc_name;
  bool volume_editable = true; // false for an image: its volume name is its own
  bool delete_folder = false;
  bool folder_deletable = true; // false where there is no folder of this run to delete
  bool dont_eject = false;
  bool image_destination = false; // the image file rather than a disc
  bool image_in_place = false;    // the image burnt is the image destination's file itself
};

// The burn dialog: picks the writer and waits for a usable disc; false when the burn must
// not start.
class IBurnMediaDialog
{
public:
  virtual ~IBurnMediaDialog() = default;
  virtual bool Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
                       std::int64_t sectors, TBurnChoice& choice) = 0;
};

struct TBurnControlHooks
{
  IPrompt* prompt = nullptr;
  TStatusReport* status = nullptr;
  std::function<void(TRemoteCode, std::int64_t)> broadcast;
  // The status text (status bar and tray hint).
  std::function<void(const std::string&)> status_text;
  // The finish actions with the operation's status and the result's path (may be empty).
  std::function<void(TOperation_Status, const std::string&)> finish;
  // Deletes the burnt folder when the guard allows; false keeps it.
  std::function<bool(const std::string&)> delete_folder;
  // Writing progress in percent.
  std::function<void(double)> progress;
  // The write-error explanation of a window; unset: the prompt shows it.
  std::function<void(E_BURN_ERROR)> write_error;
  // Told of the image's path once a burn to the image file is accepted, before it starts: the
  // owner settles which file at that name, if any, the burn may replace.
  std::function<void(const std::string& image)> image_accepted;
  // Why nothing more can be written where the burn writes: a folder the run holds was moved
  // (the text that names it); empty while none was. Unset: nothing is held.
  std::function<std::string()> folder_moved;
  // Told last, once the burn's result is settled and reported (on the owner's thread, from
  // inside the control's own call: the control may not be destroyed there).
  std::function<void()> ended;
  // Where the image destination copies an image chosen as the source; empty: the working
  // folder of the settings.
  std::string working_folder;
};

class TBurnControl
{
public:
  TBurnControl(TBurningEngine& engine, TLumveroSettings& settings, TBurnControlHooks hooks);

  // Starts burning folder (a DVD folder, or a folder holding an image) through dialog;
  // false when it did not start (refused folder, dialog said no).
  bool StartBurn(bool from_existing, const std::string& folder, const std::string& disc_name,
                 IBurnMediaDialog& dialog);
  // The engine's notifications and log lines.
  void Notify(std::uint32_t type, std::uint32_t value);
  void Log(int kind, const std::string& text);
  // A question of the running burn (the engine's BE_QUESTION): true when the user says yes.
  bool Asked(const std::string& question);
  void Result(std::uint32_t code);
  // The user's cancel of a running burn.
  void Cancel();

  bool Burning() const { return burning_; }
  // Between the start and the result.
  bool Running() const { return running_; }
  std::optional<TOperation_Status> Status() const { return op_status_; }
  // The image the last successful burn made; empty for a disc.
  const std::string& ResultPath() const { return result_path_; }
  // The name the last burn gave its disc; empty for an image burnt as it is.
  const std::string& DiscName() const { return disc_name_; }
  bool FolderDeleted() const { return folder_deleted_; }
  // Why the last burn failed when the write itself is not to blame (a folder the run holds
  // was moved; the back end refused the drive: a write-protected disk, a disk in use), in the
  // user's language; empty otherwise.
  const std::string& FailureReason() const { return failure_reason_; }

private:
  void SetStatusText(const std::string& text);
  // The result of the burn: its status, its report, and what follows it.
  std::string FailureReasonNow() const;
  void Settle(std::uint32_t code);
  void SuccessEnd(const std::string& named, const std::string& image);
  void FailureEnd(const TBurnResultRule& rule);
  // Picks the image or the DVD folder to burn and its size; false refuses the folder.
  bool ChooseBurnSource(const std::string& disc_name, TBurnChoice& choice, std::int64_t& bytes);
  void ConfigureEngine(const TBurnChoice& choice);
  // Logs the disc name, warns of a hooking program and starts the engine.
  void LaunchBurn(const std::string& name);

  TBurningEngine& engine_;
  TLumveroSettings& settings_;
  TBurnControlHooks hooks_;
  std::string folder_;
  std::string iso_source_; // the image burnt, when the folder held one
  bool delete_after_burn_ = false;
  bool image_destination_ = false;
  bool burning_ = false;
  bool running_ = false;
  bool folder_deleted_ = false;
  std::optional<TOperation_Status> op_status_;
  std::string result_path_;
  std::string disc_name_;
  std::string failure_reason_;
};

// The burn dialog of a run without a window: the run's writer, the disc checks, the
// rewritable prompt and the speed from "Burn_Speed".
class THeadlessMediaCheck : public IBurnMediaDialog
{
public:
  // pump delivers the engine's queued events; it is called while waiting for the disc.
  // writer: '@' the image file, else the letter of a drive.
  THeadlessMediaCheck(IPrompt& prompt, int writer, std::function<void()> pump, int wait_ms = 30000)
      : prompt_(prompt), writer_(writer), pump_(std::move(pump)), wait_ms_(wait_ms)
  {
  }
  bool Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
               std::int64_t sectors, TBurnChoice& choice) override;

private:
  IPrompt& prompt_;
  int writer_;
  std::function<void()> pump_;
  int wait_ms_;
};

} // namespace qv
