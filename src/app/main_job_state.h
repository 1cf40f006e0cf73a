#pragma once
// The main job's own state, shared by the files of its steps: what a run holds from its start
// through the conversion and the burn to its end, and the commands other programs send it.
#include "app/build_watch.h"
#include "app/burn_control.h"
#include "app/conversion_status.h"
#include "app/convert_checks.h"
#include "app/instances.h"
#include "app/main_job.h"
#include "app/main_job_burn.h"
#include "app/main_job_output.h"
#include "app/posted_call.h"
#include "app/project_files.h"
#include "app/remote_control.h"
#include "app/run_settings.h"
#include "app/session_notification.h"
#include "app/session_services.h"
#include "app/status_report.h"
#include "app/stop_signals.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "foundation/log.h"
#include "foundation/standard_folders.h"
#include "platform/folder_handle.h"
#include "platform/settings_store.h"
#include "production/av_converter.h"
#include "production/transcode.h"
#include "project/dvd_project.h"
#include "project/menu_scene.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qv {

namespace mainjob {

// Without the system's power requests, each one is taken as granted.
class NoPowerRequests : public IPowerRequests
{
public:
  bool Apply(bool, bool, bool) override { return true; }
};

// The nice value a conversion runs with at a priority.
int NiceFor(TThreadPriority p);

// Every file the project reads, titleset by titleset.
std::vector<std::string> ProjectSourceFiles(Tinput_titlesets& p);

} // namespace mainjob

struct TMainJob::Impl : public IRemoteTarget
{
  // Commands from other programs: with a window, the window acts on them (its close query,
  // its Pause and check marks, its panels and tray); without one, the job itself.
  struct RemoteRouter : IRemoteTarget
  {
    Impl& job;
    explicit RemoteRouter(Impl& j) : job(j) {}
    IRemoteTarget& To() { return job.window ? *job.window : static_cast<IRemoteTarget&>(job); }
    void SetPreviewVisible(bool v) override { To().SetPreviewVisible(v); }
    void SetLogVisible(bool v) override { To().SetLogVisible(v); }
    void SetPaused(bool v) override { To().SetPaused(v); }
    void CloseMain() override { To().CloseMain(); }
    void Halt() override { job.Halt(); }
    void SetShutdownWhenDone(bool v) override { To().SetShutdownWhenDone(v); }
    void SetCloseWhenDone(bool v) override { To().SetCloseWhenDone(v); }
    void HideAll() override { To().HideAll(); }
    void SetTray(bool v) override { To().SetTray(v); }
  } router{*this};

  TMainJob& job;
  TRunSettings& settings;
  TMainJobServices services;
  Tinput_titlesets project;
  std::unique_ptr<AvConverter> avc;
  TTranscodeStages stages;
  TBuildWatch build;
  TStatusReport status{SettingsStore()};
  std::unique_ptr<TInstanceSlot> slot;
  std::unique_ptr<TRemoteControl> remote;
  std::unique_ptr<THandOverServer> handOver;
  TProjectSnapshot snapshot;
  // While Convert runs: the project it converts, a copy of the user's taken at its start.
  // The run's changes for the disc go into it, and it goes with the run.
  std::unique_ptr<Tinput_titlesets> run;
  Tinput_titlesets& Converted() { return run ? *run : project; }
  mainjob::NoPowerRequests noPower;
  std::unique_ptr<TPowerManager> power;
  std::function<void()> conversionEndReport;
  bool shutdown = false, closeOnEnd = false, noPromptOverwrite = false;
  bool previewVisible = false; // the window's preview panel shows the conversion
  // Told on the program's thread once the run started by StartConvert is over.
  std::function<void()> runEnded;
  // The run's end, and the burn's events, wait while a question about the run is open
  // (HoldRunEnd): the end that came meanwhile, and the events in the order they came.
  bool endHeld = false;
  std::function<void()> heldEnd;
  std::vector<std::function<void()>> heldEvents;
  // Runs a burn event now, or keeps it behind those held.
  void DeliverBurnEvent(std::function<void()> event)
  {
    if (endHeld || !heldEvents.empty())
      heldEvents.push_back(std::move(event));
    else
      event();
  }
  void ReplayHeldEvents()
  {
    while (!endHeld && !heldEvents.empty()) {
      std::function<void()> event = std::move(heldEvents.front());
      heldEvents.erase(heldEvents.begin());
      event();
    }
  }
  // The build's end reaches the program's thread as a call posted to this object (with an
  // application), else through the queue that Convert's wait empties.
  std::unique_ptr<QObject> endReceiver = std::make_unique<QObject>();
  void PostToJob(std::function<void()> call)
  {
    if (QCoreApplication::instance())
      PostCall(endReceiver.get(), std::move(call));
    else
      Queue(std::move(call));
  }
  bool userCancelled = false;
  TJobOutput output;
  // Removes the folder this run wrote into (whole_disc: even once it holds a whole DVD).
  bool RemoveRunFolder(const std::string& folder, bool whole_disc);
  // The sources as they were when the build started.
  std::vector<TSourceState> sourceStates;
  TSessionWatch sessionWatch;
  bool sessionOn = false;
  // The engine's events wait here for the job's own thread. Declared before the engine, so
  // that the engine and its event thread are gone before the queue is.
  std::mutex queueLock;
  std::vector<std::function<void()>> queued;
  TJobBurn burner;
  std::function<TMenuTextRedux()> askTextFit;
  std::function<void(TMenu_customizer*)> textFitRefused;
  TMenu_Templates templates;
  // Where the run's template comes from: the settings, the "menu=" switch, or nowhere since
  // the switch named one that cannot be used.
  enum class MenuChoice
  {
    Settings,
    Switch,
    Refused
  } menuChoice = MenuChoice::Settings;
  std::string menuRefusal; // why the switch's template was refused, for the user

  std::string TemplatesFolder() const
  {
    return services.templates_folder.empty() ? (std::filesystem::path(ProgramFolder()) / "templates").string()
                                             : services.templates_folder;
  }
  // Set by a window whose scan reads the list in the background.
  std::function<void()> templateScanWait;
  void LoadTemplateList()
  {
    if (templates.Browsing()) {
      if (templateScanWait) templateScanWait();
      templates.WaitBrowse();
    }
    if (templates.Count() == 0) templates.BrowseFolder(TemplatesFolder(), 0);
  }

  Impl(TMainJob& j, TRunSettings& s, TMainJobServices sv) : job(j), settings(s), services(std::move(sv)) {}

  // Remote control.
  void Queue(std::function<void()> f)
  {
    std::lock_guard<std::mutex> g(queueLock);
    queued.push_back(std::move(f));
  }
  void Pump()
  {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(queueLock);
      now.swap(queued);
    }
    for (auto& f : now)
      f();
  }
  // Everything that waits for this thread: posted calls (with an application) and the queue.
  void DeliverEvents()
  {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    Pump();
  }
  // Makes the burning engine once: null with a log line when it cannot be used. A drive named
  // on the command line is added to it then.
  TBurningEngine* Engine(bool scan);
  // Makes the engine for the run's writer: the image file, a drive named on the command
  // line, or a drive letter of the scanned drives. False with a log line when the writer
  // cannot be used. The writer is taken from the settings at every burn, since the user may
  // have chosen another one since the last.
  bool PrepareBurnEngine();

  void SetPaused(bool v) override
  {
    if (avc && avc->Converting()) avc->SetPaused(v);
  }
  // A remote "close" cancels what runs, as the user's cancel does.
  void CloseMain() override { CancelOperation(); }
  void CancelOperation()
  {
    if (burner.Running()) {
      LogAdd(LK_INFO, "User requested cancellation");
      burner.Control()->Cancel();
    }
    // A build that ended while the user was deciding is cancelled all the same: nothing
    // that follows a finished build (a burn, the finish actions) runs for it.
    if (build.running.load() && !userCancelled) {
      userCancelled = true;
      LogAdd(LK_INFO, "User requested cancellation");
      if (avc && avc->Converting()) avc->Cancel();
    }
  }
  // A halt from another program ends this one. An operation on the way is cancelled first,
  // as the user's cancel does, so that no half-made disc is left or reported as made; the
  // program ends with the cancel's status once it has stopped.
  bool halted = false;
  std::optional<bool> cleanupAnswer; // the clean-up question answered before the end
  void Halt() override
  {
    const bool converting = avc && avc->Converting();
    const bool burning = burner.Running();
    if (!converting && !burning) std::_Exit(0);
    if (halted) return;
    halted = true;
    LogAdd(LK_INFO, "Halt requested: the running operation is cancelled, then the program ends");
    userCancelled = true;
    if (burning) burner.Control()->Cancel();
    if (converting) avc->Cancel();
  }
  IRemoteTarget* window = nullptr;
  std::function<void(TVoicePromptEvent)> sound;
  std::function<void(const std::string&)> showResult;
  // A stop signal is the user's cancel; the loop asks again when the build had not yet
  // started to listen.
  void CancelOnSignal()
  {
    if (!userCancelled)
      LogAddFmt(LK_INFO,
                "Signal %d received: the conversion is cancelled (a second one ends the program at once)",
                {StopSignalReceived()});
    userCancelled = true;
    if (avc) avc->Cancel();
  }
  void CancelBurnOnSignal()
  {
    if (!burner.Running() || burner.Control()->Status() == OPS_BURN_CANCELLED) return;
    LogAddFmt(LK_INFO, "Signal %d received: the burn is cancelled", {StopSignalReceived()});
    burner.Control()->Cancel();
  }
  // Without a window there is no project to take files into while this run goes on.
  static THandOverReply RefuseHandOver(const std::vector<std::string>& files)
  {
    THandOverReply reply;
    reply.reason = "the running instance has no window to add them to its project";
    LogAddFmt(LK_WARNING, "%d file(s) handed over by another start refused: %s",
              {int(files.size()), reply.reason});
    return reply;
  }
  void SetShutdownWhenDone(bool v) override { shutdown = v; }
  void SetCloseWhenDone(bool v) override { closeOnEnd = v; }

  int Index() const { return slot ? std::max(slot->Index(), 0) : 0; }
  void Broadcast(TRemoteCode code, std::int64_t lparam)
  {
    if (remote) remote->Broadcast(code, lparam);
  }

  // Logs what the build converts of the titleset it has begun: its output, its sources and
  // their streams.
  void LogTitlesetReport(AvConverter& c);
  // Ties the build's events to the job: its progress, its details and its phases.
  void Wire();
  void WireMenus(); // the menus' part of the build
};

} // namespace qv
