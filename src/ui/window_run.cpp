#include "ui/window_run.h"

#include "app/main_job.h"
#include "app/posted_call.h"
#include "app/program_start.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/session_notification.h"
#include "app/session_services.h"
#include "app/stop_signals.h"
#include "app/system_report.h"
#include "foundation/command_line.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "foundation/standard_folders.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/program_language.h"
#include "ui/window_prompt.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace qv {

namespace {

// Hands the main window its close event and ends the application once the window took it.
class TMainCloseWatch : public QObject
{
public:
  explicit TMainCloseWatch(QWidget& main) : QObject(&main), main_(main) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (watched != &main_ || event->type() != QEvent::Close || inside_) return false;
    inside_ = true;
    static_cast<QObject&>(main_).event(event);
    inside_ = false;
    // Outside the close's own stack: the window is hidden first, as any close does.
    if (event->isAccepted()) QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return true;
  }

private:
  QWidget& main_;
  bool inside_ = false;
};

} // namespace

void EndWithMainWindow(QApplication& app, QWidget& main)
{
  // A hidden main window is no window to the toolkit: closing the last box shown over the
  // tray would otherwise end the program, as would the end of the toolkit's last task.
  app.setQuitOnLastWindowClosed(false);
  app.setQuitLockEnabled(false);
  main.installEventFilter(new TMainCloseWatch(main));
}

namespace {

// The log's lines go to the error output, in the language the log is written in, and to the
// window's log view; its notices are handled on this thread.
void StartWindowLog(TCustomLog& log, QApplication& app, QPointer<TFrm_LumveroMain>& window)
{
  ConfigureProgramLogFiles(log);
  log.SetMainThread(std::this_thread::get_id());
  log.SetNotificationWakeup([&log, &app] { PostCall(&app, [&log] { log.ProcessNotifications(); }); });
  log.SetOnLogAdded([&window](TCustomLog&, const TLogRecord& r) {
    if (r.Kind != LK_DECORATION)
      std::fprintf(stderr, "%s\t%s\n", std::string(r.Kind_AsText()).c_str(),
                   (r.localised.empty() ? r.Unlocalised : r.localised).c_str());
    if (window) window->LogLogAdded(r);
  });
}

// Files another start hands over arrive on the server's thread; they are taken unless a
// conversion runs, and added on this thread.
THandOverHandler HandOverToWindow(std::atomic<bool>& busy, QApplication& app,
                                  QPointer<TFrm_LumveroMain>& window)
{
  return [&busy, &app, &window](const std::vector<std::string>& files) {
    THandOverReply reply;
    if (busy.load()) {
      reply.reason = "the running instance is converting";
      return reply;
    }
    reply.taken = true;
    QStringList list;
    for (const auto& f : files)
      list << QString::fromStdString(f);
    PostCall(&app, [&window, list] {
      if (window) window->AddHandedOverFiles(list);
    });
    return reply;
  };
}

void WatchBusyAndStopSignals(QTimer& busyWatch, TFrm_LumveroMain& main, std::atomic<bool>& busy)
{
  QObject::connect(&busyWatch, &QTimer::timeout, &main, [&] {
    busy.store(IsBusy(main.OperationState()));
    // A stop signal is a close request; a running conversion is cancelled first.
    if (StopSignalReceived() && !main.ClosePending()) main.RequestCloseBySignal();
  });
  busyWatch.start(50);
}

// The environment goes into the log once, when the window is first activated.
void LogBasicInfoOnActivation(QApplication& app, TFrm_LumveroMain& main, TCustomLog& log)
{
  auto basicInfo = std::make_shared<QMetaObject::Connection>();
  *basicInfo = QObject::connect(&app, &QGuiApplication::applicationStateChanged, &main,
                                [&log, basicInfo](Qt::ApplicationState state) {
                                  if (state != Qt::ApplicationActive) return;
                                  QObject::disconnect(*basicInfo);
                                  log.AddBasicInfo(LK_INFO);
                                });
}

void AddStartFiles(TFrm_LumveroMain& main, TMainJob& job, const TStartupDecision& decision)
{
  QTimer::singleShot(0, &main, [&] {
    // Without the media libraries the start's files are not read.
    if (!job.MediaAvailable()) return;
    QStringList files;
    for (const auto& f : decision.files)
      files << QString::fromStdString(f);
    if (!files.isEmpty())
      main.AddFiles(files);
    else if (decision.immediate_convert)
      main.Action("ActAddSegment")->trigger(); // nothing given: the add prompt opens
  });
}

// Shows the main window over the opened job until the application ends; the run's status.
int ShowMainWindow(QApplication& app, TCustomLog& log, TMainJob& job, QPointer<TFrm_LumveroMain>& window,
                   std::atomic<bool>& busy, const TStartupDecision& decision)
{
  TFrm_LumveroMain main(job, &log);
  window = &main;
  EndWithMainWindow(app, main);
  main.ApplyStartSwitches(decision.shutdown, decision.close_on_end, decision.immediate_convert,
                          decision.show_preview);
  QTimer busyWatch;
  WatchBusyAndStopSignals(busyWatch, main, busy);
  LogBasicInfoOnActivation(app, main, log);
  main.show();
  main.CheckForUpdateAtStart();
  AddStartFiles(main, job, decision);
  app.exec();
  window = nullptr;
  log.ProcessNotifications();
  // A start that was asked to convert reports as the run without a window does.
  if (!decision.immediate_convert) return 0;
  if (main.ConversionRan()) return int(ExitStatusFor(job.OperationStatus()));
  return int(StopSignalReceived() ? EXIT_CANCELLED : EXIT_NOTHING_TO_DO);
}

} // namespace

int RunMainWindow(int argc, char** argv, const TStartupDecision& decision)
{
  QApplication app(argc, argv);
  KeepCNumberLocale();
  QCoreApplication::setApplicationName("QuivandaDVD");
  QCoreApplication::setOrganizationName("Qel");

  QPointer<TFrm_LumveroMain> window;
  TCustomLog log;
  StartWindowLog(log, app, window);
  // The language is in place before the log's first line and the first window.
  TProgramLanguage language;
  language.Start();
  // Crash logs that earlier runs left are reported in this session's log, then removed.
  StartReportingCrashLogs(log);
  TProgramStart start{TCmdLine()};
  TRunSettings& settings = start.Settings();

  // A start that converts by itself answers its questions with their default buttons; the
  // user's own start gets real dialogs.
  TBatchPrompt batchPrompt(decision.no_prompt_overwrite);
  TWindowPrompt windowPrompt;
  IPrompt& inner = decision.immediate_convert ? static_cast<IPrompt&>(batchPrompt) : windowPrompt;
  TStopSignalPrompt prompt(inner);

  std::atomic<bool> busy{false};
  TMainJobServices services = start.Services(prompt);
  // The window opens without the media libraries, and says so.
  services.open_without_media = true;
  services.init_media = [](std::string& error) {
    if (InitFFmpegLibraries(true, true)) return true;
    error = "the linked FFmpeg libraries could not be initialised";
    return false;
  };
  services.hand_over = HandOverToWindow(busy, app, window);

  int status = 0;
  {
    TStopSignals stopSignals;
    TMainJob job(settings, services);
    TRunExitStatus early = EXIT_CONVERTED;
    if (!job.Open(decision, early)) {
      log.ProcessNotifications();
      log.Stop();
      return int(early);
    }
    status = ShowMainWindow(app, log, job, window, busy, decision);
  }
  log.ProcessNotifications();
  log.Stop();
  return status;
}

} // namespace qv
