// The main job's frame: its state made and ended, the run's steps in their order, and the
// window's ties to it.
#include "app/main_job.h"

#include "app/main_job_state.h"
#include "app/remote_control.h"
#include "app/session_notification.h"
#include "app/session_services.h"
#include "app/stop_signals.h"
#include "production/av_converter.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace fs = std::filesystem;

namespace qv {

TMainJob::TMainJob(TRunSettings& settings, TMainJobServices services)
    : d_(std::make_unique<Impl>(*this, settings, std::move(services)))
{
  // Services the caller left unset fall back to the system's own; a caller that supplies them
  // keeps its own.
  if (!d_->services.free_space) d_->services.free_space = SystemFreeSpace();
  if (!d_->services.mounts) d_->services.mounts = SystemMountLookup();
  // Without a power service, requests go to the state's own noPower object, so the manager has a
  // valid target either way.
  d_->power = std::make_unique<TPowerManager>(
      d_->services.power_requests ? *d_->services.power_requests : d_->noPower, TPowerWishes::None());
  d_->avc = std::make_unique<AvConverter>();
  d_->Wire();
}

void TMainJob::SetMenuTextFit(std::function<TMenuTextRedux()> ask,
                              std::function<void(TMenu_customizer*)> refused)
{
  d_->askTextFit = std::move(ask);
  d_->textFitRefused = std::move(refused);
}

void TMainJob::SetPreviewPostBox(std::shared_ptr<IPreviewPostBox> box)
{
  d_->avc->SetPreviewPostBox(std::move(box));
}

TMainJob::~TMainJob()
{
  // Run clears sessionOn when it ends, so this acts only when the notices are still registered, as
  // when Open was called without Run.
  if (d_->sessionOn) SessionNotificationUnregister(d_->services.session, d_->sessionWatch);
}

void TMainJob::SetFinishSwitches(bool shutdown, bool close_on_end)
{
  d_->shutdown = shutdown;
  d_->closeOnEnd = close_on_end;
}

Tinput_titlesets& TMainJob::Project()
{
  return d_->project;
}

TLumveroSettings& TMainJob::Settings()
{
  return d_->settings.Settings();
}

IPrompt& TMainJob::Prompt()
{
  return *d_->services.prompt;
}

std::string TMainJob::ResultPath() const
{
  // A burn's result wins over the DVD folder. The folder is looked up on disk at each call, and
  // the error_code form makes a failed lookup count as no folder instead of throwing.
  if (!result_path_.empty()) return result_path_;
  std::error_code ec;
  return !dvd_folder_.empty() && fs::is_directory(dvd_folder_, ec) ? dvd_folder_ : std::string();
}

bool TMainJob::SessionLocked() const
{
  return d_->sessionWatch.SessionLocked();
}

void TMainJob::SetWindowRemoteTarget(IRemoteTarget* target)
{
  d_->window = target;
}

void TMainJob::ExecuteRemote(int command)
{
  // Packs this run's own index into the message and decodes it against the same index, so the
  // command takes the path of one from outside; a command that does not decode does nothing.
  if (auto cmd = DecodeRemoteCommand(RemoteWParam(d_->Index(), RC_COMMAND), command, d_->Index()))
    ExecuteRemoteCommand(*cmd, d_->router);
}

int TMainJob::InstanceIndex() const
{
  return d_->Index();
}

// Goes through the start, the adding of files and the conversion in that order, and each stage can
// end the run with its own exit status. Requests that lack files or auto=true are told apart only
// after Open has succeeded.
TRunExitStatus TMainJob::Run(const TStartupDecision& decision)
{
  // The session notices stop when the run ends.
  struct EndOfRun
  {
    // A local object's destructor runs on every return below, including the one after a failed
    // Open. Clearing the flag keeps ~TMainJob from unregistering a second time.
    Impl& d;
    ~EndOfRun()
    {
      if (d.sessionOn) SessionNotificationUnregister(d.services.session, d.sessionWatch);
      d.sessionOn = false;
    }
  } endOfRun{*d_};
  TRunExitStatus early = EXIT_CONVERTED;
  if (!Open(decision, early)) return early;
  if (decision.files.empty() && decision.write_version_list && !decision.immediate_convert)
    return EXIT_CONVERTED; // the run only had the version list to write
  if (decision.files.empty()) {
    if (decision.immediate_convert)
      LogAdd(LK_ERROR, "Nothing to convert: no file was given (use file=, fl= or name the files)");
    else
      LogAdd(LK_ERROR, "Nothing to do: give the files to convert and auto=true");
    return EXIT_NOTHING_TO_DO;
  }
  AddFiles(decision.files);
  // Catches a signal that came during the start or while files were added, before any build exists
  // to cancel. Both the operation status and the completion text are set here, since Convert is
  // not reached.
  if (StopSignalReceived()) {
    LogAddFmt(LK_INFO, "Signal %d received: nothing is converted", {StopSignalReceived()});
    op_status_ = OPS_CONVERSION_CANCELLED;
    d_->status.SetCompletion("cancelled");
    return EXIT_CANCELLED;
  }
  // Files were named, but AddFiles left the project empty; this differs from the case above where
  // none was given.
  if (d_->project.Count() == 0) {
    LogAdd(LK_ERROR, "Nothing to convert: none of the given files can be converted");
    return EXIT_NOTHING_TO_DO;
  }
  // Checked after the files were added, so the log already holds what was found wrong with them
  // even when no conversion follows.
  if (!decision.immediate_convert) {
    LogAdd(LK_ERROR, "Nothing converted: without a window the conversion starts only with auto=true");
    return EXIT_NOTHING_TO_DO;
  }
  // The return value is not used: Convert waits for the run's end, and the outcome is then read
  // from output.busy and op_status_.
  Convert();
  // Another run writing the same DVD folder: this start is a bad request, like a bad switch.
  if (d_->output.busy) return EXIT_NOTHING_TO_DO;
  return ExitStatusFor(op_status_);
}

} // namespace qv
