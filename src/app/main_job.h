#pragma once
// The program's main job without a window: the start-up, adding the command line's files,
// the Convert action, following the build, the end of the conversion and the finish
// actions. The window of the program drives the same steps through its own dialogs.
#include "app/add_media.h"
#include "app/burn_control.h"
#include "app/conversion_status.h"
#include "app/convert_checks.h"
#include "app/instances.h"
#include "app/project_files.h"
#include "app/startup_decision.h"
#include "app/window_state.h"
#include "project/settings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class AvConverter;
class TBurningEngine;
class IPowerOff;
class IPowerRequests;
class TPowerManager;
class IPrompt;
class IPreviewPostBox;
class TMenu_customizer;
class IRemoteTarget;
class ISessionNotifications;
class TCmdLine;
class TLumveroSettings;
class TMenu_Templates;
class Tinput_titlesets;
class TRunSettings;

struct TMainJobServices
{
  IPrompt* prompt = nullptr;
  IPowerOff* power_off = nullptr;
  IPowerRequests* power_requests = nullptr;
  FreeSpaceQuery free_space;
  MountLookup mounts;
  bool use_bus = true;                      // remote control over the session bus
  ISessionNotifications* session = nullptr; // lock and sleep notices; none: not registered
  std::string templates_folder;             // empty: "templates" beside the program
  // Files another start hands over; none: they are refused (nothing takes them in).
  THandOverHandler hand_over;
  // Loads the media libraries; false with the loader's error text. Unset: the linked ones.
  std::function<bool(std::string& error)> init_media;
  // A start with a window opens without the media libraries (it says so, and offers no
  // settings and no conversion); a run without a window ends at once.
  bool open_without_media = false;
};

class TMainJob
{
public:
  TMainJob(TRunSettings& settings, TMainJobServices services);
  ~TMainJob();

  // Runs a whole job; the exit status of the run.
  TRunExitStatus Run(const TStartupDecision& decision);
  // The start shared with the window: the instance slot, remote control, session notices,
  // the end-of-run switches and the media libraries. False when the run ends at once, with
  // its status in early.
  bool Open(const TStartupDecision& decision, TRunExitStatus& early);

  // Whether the media libraries were loaded by Open.
  bool MediaAvailable() const { return media_available_; }
  // This run's index among the running instances (0 for the first, and before Open).
  int InstanceIndex() const;

  // The running operation, for the window; readable from the program's own thread.
  TOperationState OperationState() const;
  // The user's cancel of a running conversion or burn.
  void CancelOperation();
  // The same cancel asked by a stop signal: the log names the signal.
  void CancelOnStopSignal();
  void SetConversionPaused(bool paused);
  // Holds a running burn where it is while the user decides whether to cancel it, so that
  // it neither goes on nor ends under the question; false lets it go on.
  void HoldBurn(bool hold);
  // Keeps the end of a build or a burn that ends while the user is asked about the run from
  // being taken, and the burn's events from being delivered, until the answer is in (a Yes
  // then still cancels it); false lets them be taken, in the order they came.
  void HoldRunEnd(bool hold);
  bool ConversionPaused() const;
  // The last progress (0..65536) the build reported.
  std::int64_t ConversionProgress() const;
  // How long the last conversion took, from its start to its end (not the questions and
  // the burn after it).
  std::int64_t ConversionElapsedMs() const;
  // Told when a conversion has ended, before its end-of-run questions and any burn.
  void SetConversionEndReport(std::function<void()> report);
  // The menus' part of a running build: its progress (0..65536) and the scene rendering.
  struct TMenuPhase
  {
    bool active = false;
    std::int64_t progress = 0;
    bool has_scene = false;
    EMenuStyle style = MNUS_UNSPECIFIED;
    int kind_index = 0;
  };
  TMenuPhase MenuPhase() const;
  // The conversion priority the next build starts with, and a change of the running one.
  TThreadPriority ConversionPriority() const;
  bool SetConversionPriority(TThreadPriority p);
  // Changes the end-of-run switches ("shutdown", "close") while the program runs.
  void SetFinishSwitches(bool shutdown, bool close_on_end);

  Tinput_titlesets& Project();
  // The program's settings (remembered folders of the open dialogs, say).
  TLumveroSettings& Settings();
  IPrompt& Prompt();
  // Where the last conversion put its DVD folder.
  const std::string& DvdFolder() const { return dvd_folder_; }
  // What the run made: the image when it wrote one; for a disc burnt in a drive, the drive's
  // address and the disc's name, separated by a tab; else the DVD folder while it exists.
  std::string ResultPath() const;
  TOperation_Status OperationStatus() const { return op_status_; }
  // Why the last Convert did not start when the user kept an existing folder or image (in
  // the user's language); empty otherwise.
  const std::string& NotStartedReason() const { return notStarted_; }
  // Why the last burn failed when it was no fault of the write (a folder the run holds was
  // moved; a write-protected disk, a disk named without "stdio:"), in the user's language;
  // empty otherwise.
  const std::string& BurnFailureReason() const { return burnFailure_; }

  // Parts of the run, for the window and for tests.
  int AddFiles(const std::vector<std::string>& files);
  // The same add over sources opened ahead by ProbeForAdd (the rest are opened here).
  int AddFiles(const std::vector<std::string>& files, TProbedSources& probed);
  // Opens the sources an add of these files would open; touches nothing of the job, so it
  // runs on a worker while the window stays live.
  static TProbedSources ProbeForAdd(const std::vector<std::string>& files);
  // Adds an audio-only file to titleset ts (0-based) as an extra audio stream; false (with
  // a warning in the log) when it is refused.
  bool AddAudioStream(int ts, const std::string& file);
  // Subtitle files given to titleset ts (0-based), each a subtitle stream of its own; the
  // number added (each refused one is logged).
  int AddSubtitleStreams(int ts, const std::vector<std::string>& files);
  // Files merged into titleset ts after the queues they can follow; the number merged.
  int MergeFiles(int ts, const std::vector<std::string>& files);
  // Starts a conversion: the checks and their questions, then the build on its worker. False
  // when it does not take place (a check or the user's answer stopped it; the run is over).
  // True once the build runs: ended is then called on the program's thread, out of a posted
  // call, when the build and what follows it (its end-of-run questions, a burn) are over.
  bool StartConvert(std::function<void()> ended);
  // StartConvert, then waits for that end while the program's events go on; a run without a
  // window follows stop signals and prints its progress meanwhile. False when it did not
  // start.
  bool Convert();
  // One look at the running conversion, for a window's timer.
  struct TRunProgress
  {
    std::int64_t progress = 0; // 0..65536
    std::string detail;        // the last detail text the build reported
    // The titleset (0-based) the build converts; -1 before the first and while menus are built.
    int titleset = -1;
    // The titlesets the build has begun to finish (their last writes), counted from its
    // start, and whether one is being finished now.
    int finalizations = 0;
    bool finalizing = false;
    bool paused = false;
    TMenuPhase menu;
    // The name of the project the run builds: the one Convert started from, whatever the
    // user's project has been saved as since.
    std::string project_name;
  };
  TRunProgress Progress() const;
  // Whether the window's preview shows the conversion: the display is then kept awake and
  // the screen saver held off while converting.
  void SetPreviewVisible(bool visible);
  const TPowerManager& PowerManager() const;
  // keep_name: the disc keeps the name the user gave it instead of the file's.
  bool SaveProject(const std::string& file, bool keep_name = false);
  bool LoadProject(const std::string& file);
  // What the last LoadProject found.
  const TLoadResult& LastLoad() const { return lastLoad_; }
  // The window's part of the end of a run: the sound of the outcome and the result shown in
  // the file manager; and the commands other programs send that act on the window.
  void SetWindowShell(std::function<void(TVoicePromptEvent)> sound,
                      std::function<void(const std::string&)> show_result);
  void SetWindowRemoteTarget(IRemoteTarget* target);
  // The end-of-run clean-up question answered ahead, by a user who quits while the
  // conversion runs: true removes the unfinished DVD folder. Used by the run's end only.
  void AnswerCleanupAhead(bool remove);
  // Runs a command as if another program had sent it (lParam of the remote-control message).
  void ExecuteRemote(int command);
  // The burning engine with the drives it found (made at the first call), for a window's
  // writer list; null when burning is not available.
  TBurningEngine* WriterEngine();
  // The templates of the templates folder, read at the first call.
  TMenu_Templates& MenuTemplates();
  // The list as it stands, not read here: a window scans the folder in the background. While
  // that scan runs, MenuTemplates first calls wait (which must end with the scan able to
  // finish without the caller's thread), then takes the scan's list.
  TMenu_Templates& TemplateList();
  std::string TemplatesFolder() const;
  void SetTemplateScanWait(std::function<void()> wait);
  // Empties the project and forgets the state it was last saved or loaded in.
  void NewProject();
  // Whether the project differs from the one last saved or loaded.
  bool ProjectChanged() const;
  // The "menu=" switch: a template file, or the name of a template of the templates folder.
  // The template becomes the setting "menu_template_name" and goes into the next project
  // made from media; false (with a log line saying why) when it cannot make the menus.
  bool SelectMenuTemplate(const std::string& value);
  // Why the last template the switch named was refused, in the user's language; empty when
  // it was not.
  std::string MenuTemplateRefusal() const;
  bool SessionLocked() const;
  // Starts burning folder (a DVD folder or one holding an image) to the run's writer, and
  // returns: ended is told on this thread once the burn's end is taken (OperationStatus,
  // ResultPath). False when it did not start (said why; ended is not told).
  bool StartBurn(bool from_existing, const std::string& folder, const std::string& disc_name,
                 std::function<void()> ended);
  // StartBurn, then the wait for its end as a run without a window waits; true when it succeeded.
  bool Burn(bool from_existing, const std::string& folder, const std::string& disc_name);
  // A window's burn dialogs. dialog makes the dialog that picks the writer, given the run's
  // writer and the call that delivers the engine's queued events; write_error shows the
  // write-error explanation. Unset, a burn takes the run's writer from the settings.
  struct TBurnWindow
  {
    std::function<std::unique_ptr<IBurnMediaDialog>(int writer, std::function<void()> pump)> dialog;
    std::function<void(E_BURN_ERROR)> write_error;
    // The burn's status texts and its writing progress in percent.
    std::function<void(const std::string&)> status_text;
    std::function<void(double)> progress;
  };
  void SetBurnWindow(TBurnWindow window);
  // Where the build posts the pictures and sound it makes (a window's preview); null: none.
  // Set only while no build runs.
  void SetPreviewPostBox(std::shared_ptr<IPreviewPostBox> box);
  // A window's part of the menu text check: ask answers the setting "ask" when a text does
  // not fit; refused is told the first such text when the answer stopped the conversion.
  void SetMenuTextFit(std::function<TMenuTextRedux()> ask, std::function<void(TMenu_customizer*)> refused);

private:
  // The start's parts: the instance slot and the servers for other starts and programs, and
  // the media libraries. Each that returns false ends the start, its status in early.
  bool JoinInstances(const TStartupDecision& decision, TRunExitStatus& early);
  bool MediaLibrariesLoaded(TRunExitStatus& early);
  bool ConvertOnce();
  bool ConvertIntoOutput(const std::string& wf, bool toImage);
  // The steps of a conversion before its build starts. Each one that returns false has said
  // why and set the run's status; the conversion stops there.
  bool StopBeforeBuild(TOperation_Status status); // clears the converter, sets status, false
  bool TitlesetsConvertible();
  bool WorkingFolderHasRoom(const std::string& wf, bool iso);
  void LogBurnSettings(bool iso);
  // Logs the menu settings; false when a menu text that does not fit stops the run.
  bool MenuSettingsAccepted();
  void ApplyEncoderSettings();
  std::string ProjectVolumeName();
  bool OutputPlaceCleared(TOutputLock& lock, const std::string& burnFolder, const std::string& image,
                          const std::string& wf, bool toImage);
  bool OldFolderEmptied(const std::string& burnFolder, const std::string& wf);
  // The user kept what is at path (text names it): says so, and the conversion stops.
  bool KeptByUser(const char* text, const std::string& path);
  bool ProjectFitsTarget(const std::string& burnFolder);
  // Holds the working folder wf for the run, before anything is made or written in it.
  bool WorkingFolderHeld(const std::string& wf);
  // Whether the working folder held is still at its path; else says which folder moved, and the
  // conversion stops.
  bool WorkingFolderStillHeld();
  bool OutputFolderTaken(TOutputLock& lock, const std::string& burnFolder);
  void MarkFolderMade(TOutputLock& lock);
  void StartConversion();
  // The build's worker has ended (a call posted to the program's thread): its end, then the run's.
  void BuildEnded();
  // The build's outcome; true when a burn goes on with the run.
  bool ConversionEnded();
  // What a run holds from StartConvert to its end goes, and the caller is told.
  void EndRun();
  void WaitForRunEnd(const bool& over);
  bool ConversionCompleted(const std::string& elapsed, const std::function<void()>& report);
  void FinishActions(const std::string& result_path);
  // The steps of a burn.
  bool BurnDidNotStart(const std::string& folder, bool cancelled); // says so, finishes, false
  TBurnControlHooks BurnHooks(std::atomic<int>& lastShown);
  std::unique_ptr<IBurnMediaDialog> BurnMediaCheck(const bool*& refused);
  // The burn's end (a call posted to the program's thread): its outcome, then whoever started it.
  void BurnEnded();
  void LogSizeSummary();
  void ProcessMenuTemplate();
  struct Impl;
  std::unique_ptr<Impl> d_;
  std::string dvd_folder_;
  std::string result_path_; // what the last burn made: its image, or a disc's drive and name
  TOperation_Status op_status_ = OPS_SUCCESS;
  std::string notStarted_;
  std::string burnFailure_;
  bool media_available_ = true;
  TLoadResult lastLoad_;
};

// The window's own run: given the command line's decision, it returns the exit status.
using TWindowRunner = int (*)(int argc, char** argv, const TStartupDecision& decision);

// Puts the program's language (the remembered one, else the system's) in place for a run
// without a window; what it returns lives as long as the run.
using TLanguageStarter = std::shared_ptr<void> (*)();

// The executable's entry: decides between the window and the job without one.
int RunProgram(int argc, char** argv, TWindowRunner window = nullptr, TLanguageStarter language = nullptr);

} // namespace qv
