// The main job's start: the start line's warnings, the instance slot and the files handed to
// another instance, remote control and session notices, the end-of-run switches and the media
// libraries; and the executable's entry, which runs the job when there is no window.
#include "app/main_job_state.h"

#include "app/instances.h"
#include "app/menu_setup.h"
#include "app/program_start.h"
#include "app/prompt.h"
#include "app/remote_control.h"
#include "app/run_settings.h"
#include "app/session_notification.h"
#include "app/session_services.h"
#include "app/startup_decision.h"
#include "app/stop_signals.h"
#include "app/system_report.h"
#include "foundation/command_line.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "foundation/standard_folders.h"
#include "input/ffmpeg_binding.h"
#include "picture/image_loader.h"
#include "platform/settings_store.h"
#include "project/settings.h"
#include "subtitles/subtitle_map32.h"
#include "update/tray_updater.h"

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace qv {

bool TMainJob::Open(const TStartupDecision& decision, TRunExitStatus& early)
{
  for (const std::string& word : decision.taken_as_files)
    LogAddFmt(LK_WARNING,
              "Command line: \"%s\" names an existing file or folder: it is taken as a file, not as a switch",
              {word});
  if (!JoinInstances(decision, early)) return false;
  // The notices stop when the job ends.
  d_->sessionOn = SessionNotificationRegister(d_->services.session, d_->sessionWatch);
  d_->status.SetCompletion("idle");
  LogProcessorReport();
  if (decision.write_version_list && d_->services.prompt) {
    TQELTrayUpdater updater;
    updater.SetOnMessage([this](const std::string& text) {
      d_->services.prompt->Show(TPromptKind::Information, {}, text, "update_file");
    });
    updater.WriteUpdateFile();
  }
  InstallTextFitter(); // menu texts are fitted to their boxes with the subtitle renderer
  if (!decision.menu_switch.empty() && !SelectMenuTemplate(decision.menu_switch)) {
    // A template the user named that cannot be found or read is a bad argument, not a disc
    // quietly made without menus.
    LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be used: nothing is converted", {decision.menu_switch});
    // A window's user is told in a box before the program ends; a run that converts by itself
    // answers its boxes in the log, which already holds both lines.
    if (!decision.headless && !decision.immediate_convert && d_->services.prompt)
      d_->services.prompt->Show(TPromptKind::Error, {},
                                MenuTemplateRefusal() + "\r\n" +
                                    SafeFormat(LocalisedText("Menu template \"%s\" cannot be used: nothing is "
                                                             "converted"),
                                               {decision.menu_switch}),
                                "menu_template");
    early = EXIT_NOTHING_TO_DO;
    return false;
  }
  d_->shutdown = decision.shutdown;
  d_->closeOnEnd = decision.close_on_end;
  d_->noPromptOverwrite = decision.no_prompt_overwrite;
  return MediaLibrariesLoaded(early);
}

// The slot of this start among the running instances, the files handed to the first one when
// none is free, and the servers that let other starts and programs reach this one. False when
// the files went to the other instance or it refused them: the start ends then.
bool TMainJob::JoinInstances(const TStartupDecision& decision, TRunExitStatus& early)
{
  d_->slot = std::make_unique<TInstanceSlot>();
  if (!d_->slot->Shared()) {
    LogAdd(LK_WARNING, "No private folder for the running instances' locks: this start runs alone");
  } else if (d_->slot->Index() < 0) {
    // Six instances run already: the first one is asked to take the files, and only its
    // answer that it took them ends this start.
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& f : decision.files)
      if (fs::is_regular_file(f, ec)) files.push_back(fs::absolute(f, ec).string());
    if (!files.empty()) {
      const THandOverResult r = HandOverTo(0, files);
      if (r.outcome == THandOverResult::TAKEN) {
        LogAddFmt(LK_INFO, "%d file(s) handed over to the running instance", {int(files.size())});
        early = EXIT_CONVERTED;
        return false;
      }
      if (r.outcome == THandOverResult::REFUSED) {
        LogAddFmt(LK_ERROR, "%d file(s) not taken by the running instance: %s. Nothing is converted",
                  {int(files.size()), r.reason});
        early = EXIT_NOTHING_TO_DO;
        return false;
      }
    }
    LogAdd(LK_WARNING, "No running instance takes the files: this one goes on alone");
  }
  if (d_->slot->Index() >= 0)
    d_->handOver = std::make_unique<THandOverServer>(
        d_->slot->Index(),
        d_->services.hand_over ? d_->services.hand_over : THandOverHandler(&Impl::RefuseHandOver));
  if (d_->services.use_bus && QCoreApplication::instance()) {
    d_->remote = std::make_unique<TRemoteControl>(d_->Index());
    d_->remote->SetTarget(&d_->router);
  }
  return true;
}

// False when the run ends for want of the media libraries.
bool TMainJob::MediaLibrariesLoaded(TRunExitStatus& early)
{
  RegisterDefaultImageLoaders();
  std::string error;
  media_available_ =
      d_->services.init_media ? d_->services.init_media(error) : InitFFmpegLibraries(true, true);
  if (!media_available_) {
    LogAddFmt(LK_ERROR, "FFMPEG load error: %s",
              {error.empty() ? std::string("the media libraries cannot be used") : error});
    if (!d_->services.open_without_media) {
      early = EXIT_CONVERSION_FAILED;
      return false;
    }
  }
  return true;
}

namespace {

// The log of a run without a window: its files, and every line but the decoration on the
// error output.
void StartHeadlessLog(TCustomLog& log)
{
  ConfigureProgramLogFiles(log);
  // The user reads the log in the program's language.
  log.SetOnLogAdded([](TCustomLog&, const TLogRecord& r) {
    if (r.Kind == LK_DECORATION) return;
    std::fprintf(stderr, "%s\t%s\n", std::string(r.Kind_AsText()).c_str(),
                 (r.localised.empty() ? r.Unlocalised : r.localised).c_str());
  });
  log.Start();
}

} // namespace

int RunProgram(int argc, char** argv, TWindowRunner window, TLanguageStarter language)
{
  // The settings are read (for the language first) before the log can take their warnings in
  // the run's language: they wait for it.
  const TSettingsWarningHold settingsWarningsWait;
  TCmdLine cmd;
  TStartupEnvironment env = SystemStartupEnvironment();
  if (auto bad = UnknownSwitch(cmd)) {
    // Said in the language the run would speak.
    QCoreApplication app(argc, argv);
    const std::shared_ptr<void> programLanguage = language ? language() : nullptr;
    // What the settings said while the language was read, in that language too.
    SetSettingsWarningLog([](const TSettingsWarning& w) {
      std::fprintf(stderr, "%s\t%s\n", std::string(LogKindText(LK_WARNING)).c_str(),
                   LocalisedSettingsWarning(w).c_str());
    });
    std::fprintf(stderr, "%s\n%s",
                 SafeFormat(LocalisedText("QuivandaDVD: unknown switch \"%s\""), {*bad}).c_str(),
                 UsageText().c_str());
    return EXIT_NOTHING_TO_DO;
  }
  TStartupDecision decision = DecideStartup(cmd, env);
  if (!decision.headless && window) return window(argc, argv, decision);
  if (!decision.headless) {
    std::puts(
        "QuivandaDVD: the main window is not available yet. Run with file=<video> auto=true to convert.");
    return 0;
  }
  QCoreApplication app(argc, argv);
  KeepCNumberLocale();
  QCoreApplication::setApplicationName("QuivandaDVD");

  TCustomLog log;
  StartHeadlessLog(log);
  const std::shared_ptr<void> programLanguage = language ? language() : nullptr;
  TProgramStart start(cmd);

  TBatchPrompt batchPrompt(decision.no_prompt_overwrite);
  TStopSignalPrompt prompt(batchPrompt);
  TRunExitStatus status;
  {
    TStopSignals stopSignals;
    TMainJob job(start.Settings(), start.Services(prompt));
    status = job.Run(decision);
    if (status == EXIT_CONVERTED && !job.ResultPath().empty()) std::printf("%s\n", job.ResultPath().c_str());
  }
  log.ProcessNotifications();
  log.Stop();
  return int(status);
}

} // namespace qv
