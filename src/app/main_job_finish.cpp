// The main job's finish: the finish actions of a run's end, the clean-up of the folder this
// run wrote, and the window's part in them (the outcome's sound, the result shown).
#include "app/main_job_state.h"

#include "app/convert_checks.h"
#include "app/finish_actions.h"
#include "foundation/log.h"
#include "platform/file_replace.h"
#include "production/av_converter.h"

#include <sys/stat.h>
#include <utility>

namespace qv {

bool TMainJob::Impl::RemoveRunFolder(const std::string& folder, bool whole_disc)
{
  struct stat held
  {
  };
  if (!output.folder.Valid() || ::fstat(output.folder.Fd(), &held) != 0) {
    LogAddFmt(LK_INFO, "Folder \"%s\" is left as it is: this run did not write it", {folder});
    return false;
  }
  TFolderProof proof;
  proof.held = &held;
  proof.whole_disc_too = whole_disc;
  if (!DeleteDvdFolder(folder, settings.WorkingFolder(), nullptr, proof)) return false;
  // Gone as the run meant it to: no longer a folder whose move stops what the run writes.
  output.FolderRemoved();
  return true;
}

void TMainJob::FinishActions(const std::string& result_path)
{
  TFinishContext c;
  c.shutdown = d_->shutdown;
  c.close_on_end = d_->closeOnEnd;
  c.status = op_status_;
  c.result_path = result_path;
  c.conversion_folder = d_->avc->Working_folder();
  c.working_folder = d_->settings.WorkingFolder();
  c.unattended = d_->window == nullptr;
  c.folder_made_by_run = d_->output.folderMade && StillSameFile(c.conversion_folder, *d_->output.folderMade);
  c.remove_run_folder = [this](const std::string& folder) { return d_->RemoveRunFolder(folder, false); };
  c.sound = d_->sound;
  c.show_result = d_->showResult;
  c.dont_show_result = d_->settings.Settings().Burn_Dont_Eject_At_Completion;
  c.cleanup_answer = std::exchange(d_->cleanupAnswer, std::nullopt);
  c.failure_reason = burnFailure_;
  if (d_->halted) {
    // Nobody is there to be asked or shown anything, and the computer is not shut down: the
    // partial output goes and the program ends.
    if ((op_status_ == OPS_CONVERSION_CANCELLED || op_status_ == OPS_CONVERSION_FAILED) &&
        c.folder_made_by_run)
      RemoveConversionFolder(c);
    return;
  }
  RunFinishActions(c, *d_->services.prompt, d_->services.power_off);
}

void TMainJob::SetWindowShell(std::function<void(TVoicePromptEvent)> sound,
                              std::function<void(const std::string&)> show_result)
{
  d_->sound = std::move(sound);
  d_->showResult = std::move(show_result);
}

void TMainJob::AnswerCleanupAhead(bool remove)
{
  d_->cleanupAnswer = remove;
}

} // namespace qv
