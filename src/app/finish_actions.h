#pragma once
// What follows a finished conversion or burn: power the computer off, close, or report the
// result (and offer to clean up after a failure).
#include "app/conversion_status.h"
#include "project/settings.h"

#include <functional>
#include <optional>
#include <string>

namespace qv {

class IPowerOff;
class IPrompt;

struct TFinishContext
{
  bool shutdown = false;
  bool close_on_end = false;
  TOperation_Status status = OPS_SUCCESS;
  std::string result_path;       // folder or file to show; may be empty
  std::string conversion_folder; // the build's folder, offered for clean-up after a failure
  std::string working_folder;    // never erased itself
  // Why a failed burn failed when it was no fault of the write (a folder the run holds was
  // moved, a write-protected disk, a disk named without "stdio:"), in the user's language: its
  // box says so.
  std::string failure_reason;
  // Nobody is there to be asked (no window): a cancelled conversion's partial folder goes
  // when this run made it, whatever else follows.
  bool unattended = false;
  bool folder_made_by_run = false;
  // Removes the folder this run wrote into, judged by what the run holds of it (never by its
  // name); false when it was kept. None: nothing is removed.
  std::function<bool(const std::string& folder)> remove_run_folder;
  // The window's part: the sound of the outcome, and the result shown in the file manager
  // (unless the user asked not to). None: nothing is played or shown.
  std::function<void(TVoicePromptEvent)> sound;
  std::function<void(const std::string& path)> show_result;
  bool dont_show_result = false;
  // The clean-up question answered before the run ended (when the user quit during it):
  // true removes the folder. None: the question is asked.
  std::optional<bool> cleanup_answer;
};

// The file or folder a file manager shows for a result: the path without a trailing
// separator; empty for no result.
std::string ResultItemToShow(const std::string& result_path);

enum TFinishOutcome
{
  FO_POWER_OFF,
  FO_CLOSE,
  FO_REPORTED
};

// Removes the build's folder a cancelled or failed conversion left, as the clean-up after a
// cancel does, and logs it; nothing when it is gone. Only remove_run_folder removes it: a
// folder that is not the one this run wrote into, or holds anything not the build's own, stays.
void RemoveConversionFolder(const TFinishContext& c);

TFinishOutcome RunFinishActions(const TFinishContext& c, IPrompt& prompt, IPowerOff* power_off,
                                const std::function<void(int ms)>& sleep = {});

} // namespace qv
