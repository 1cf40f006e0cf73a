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

TFinishOutcome RunFinishActions(const TFinishContext& c, IPrompt& prompt, IPowerOff* power_off,
                                const std::function<void(int ms)>& sleep)
{
  if (c.shutdown) {
    LogAdd(LK_INFO, "Computer shut down initiated");
    // Gives the log a moment to reach its file.
    if (sleep)
      sleep(200);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (power_off) power_off->PowerOff();
    return FO_POWER_OFF;
  }
  if (c.close_on_end) return FO_CLOSE;
  if (c.sound) c.sound(c.status == OPS_SUCCESS ? VPE_OnCompletion : VPE_OnProblemDetected);
  switch (c.status) {
  case OPS_SUCCESS:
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
    break;
  case OPS_CONVERSION_CANCELLED:
  case OPS_CONVERSION_FAILED: {
    std::string folder = c.conversion_folder;
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec) &&
        prompt.Ask(CleanupWorkingFolderQuestion(c.status == OPS_CONVERSION_CANCELLED)) == PA_YES)
      DeleteDvdFolder(folder, c.working_folder);
    break;
  }
  case OPS_COPY_CANCELLED:
  case OPS_COPY_FAILED:
    prompt.Show(TPromptKind::Warning, "QuivandaDVD", LocalisedText("Copy of original failed."), "copy");
    break;
  case OPS_BURN_CANCELLED:
    prompt.Show(TPromptKind::Information, "QuivandaDVD", LocalisedText("Burning operation cancelled."),
                "burn");
    break;
  case OPS_BURN_FAILED:
    prompt.Show(TPromptKind::Warning, "QuivandaDVD", LocalisedText("Burning operation failed."), "burn");
    break;
  }
  return FO_REPORTED;
}

} // namespace qv
