#include "app/finish_actions.h"

#include "app/convert_checks.h"
#include "app/prompt.h"
#include "app/session_services.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace qv {

std::string ResultItemToShow(const std::string& result_path)
{
  std::string p = result_path;
  // One trailing separator goes; the root stays itself.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

namespace {

// The build's folder without trailing separator when it is still a folder on disk; else empty.
std::string ConversionFolderLeft(const TFinishContext& c)
{
  std::string folder = c.conversion_folder;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  std::error_code ec;
  return !folder.empty() && fs::is_directory(fs::symlink_status(folder, ec)) ? folder : std::string();
}

} // namespace

void RemoveConversionFolder(const TFinishContext& c)
{
  const std::string folder = ConversionFolderLeft(c);
  if (!folder.empty() && c.remove_run_folder && c.remove_run_folder(folder))
    LogAddFmt(LK_INFO, "Partial DVD folder \"%s\" removed", {folder});
}

namespace {

// Without a window nobody answers the clean-up question: the partial folder of a conversion
// that was cancelled or failed goes when this run made it (what stays is said, with why), and
// one that was there before stays. True when this settled the folder.
bool SettleUnattendedFolder(const TFinishContext& c)
{
  const bool settled =
      c.unattended && (c.status == OPS_CONVERSION_CANCELLED || c.status == OPS_CONVERSION_FAILED);
  if (settled && c.folder_made_by_run)
    RemoveConversionFolder(c);
  else if (const std::string folder = ConversionFolderLeft(c); settled && !folder.empty())
    LogAddFmt(LK_INFO, "Folder \"%s\" was there before this run: it is left as it is", {folder});
  return settled;
}

void ShutDown(IPowerOff* power_off, const std::function<void(int ms)>& sleep)
{
  LogAdd(LK_INFO, "Computer shut down initiated");
  // Gives the log a moment to reach its file.
  if (sleep)
    sleep(200);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (power_off) power_off->PowerOff();
}

// Shows and logs the result, and says the operation is complete.
void ReportSuccess(const TFinishContext& c, IPrompt& prompt)
{
  if (const std::string item = ResultItemToShow(c.result_path);
      !item.empty() && !c.dont_show_result && c.show_result)
    c.show_result(item);
  if (!c.result_path.empty()) {
    const bool image =
        c.result_path.size() > 4 && AsciiLower(c.result_path.substr(c.result_path.size() - 4)) == ".iso";
    LogAddFmt(LK_INFO, image ? LocalisedText("ISO image: \"%s\"") : LocalisedText("DVD folder: \"%s\""),
              {c.result_path});
  }
  prompt.Show(TPromptKind::Information, "QuivandaDVD", LocalisedText("Operation complete."), "complete");
}

// The partial folder of a conversion that did not end goes when the user (or the answer
// given beforehand) says so.
void OfferCleanup(const TFinishContext& c, IPrompt& prompt, bool settled)
{
  if (settled || ConversionFolderLeft(c).empty()) return;
  const bool remove = c.cleanup_answer
                          ? *c.cleanup_answer
                          : prompt.Ask(CleanupWorkingFolderQuestion(c.status == OPS_CONVERSION_CANCELLED)) == PA_YES;
  if (remove) RemoveConversionFolder(c);
}

} // namespace

TFinishOutcome RunFinishActions(const TFinishContext& c, IPrompt& prompt, IPowerOff* power_off,
                                const std::function<void(int ms)>& sleep)
{
  const bool settled = SettleUnattendedFolder(c);
  if (c.shutdown) {
    ShutDown(power_off, sleep);
    return FO_POWER_OFF;
  }
  if (c.close_on_end) return FO_CLOSE;
  if (c.sound) c.sound(c.status == OPS_SUCCESS ? VPE_OnCompletion : VPE_OnProblemDetected);
  switch (c.status) {
  case OPS_SUCCESS:
    ReportSuccess(c, prompt);
    break;
  case OPS_CONVERSION_CANCELLED:
  case OPS_CONVERSION_FAILED:
    OfferCleanup(c, prompt, settled);
    break;
  case OPS_COPY_CANCELLED:
  case OPS_COPY_FAILED:
    prompt.Show(TPromptKind::Warning, "QuivandaDVD", LocalisedText("Copy of original failed."), "copy");
    break;
  case OPS_BURN_CANCELLED:
    prompt.Show(TPromptKind::Information, "QuivandaDVD", LocalisedText("Burning operation cancelled."),
                "burn");
    break;
  case OPS_BURN_FAILED:
    prompt.Show(TPromptKind::Warning, "QuivandaDVD",
                LocalisedText("Burning operation failed.") +
                    (c.failure_reason.empty() ? std::string() : "\r\n" + c.failure_reason),
                "burn");
    break;
  }
  return FO_REPORTED;
}

} // namespace qv
