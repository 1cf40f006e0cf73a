#include "app/main_job.h"

#include "app/add_media.h"
#include "app/burn_control.h"
#include "app/finish_actions.h"
#include "app/instances.h"
#include "app/menu_control.h"
#include "app/menu_setup.h"
#include "app/project_files.h"
#include "app/project_keeper.h"
#include "app/project_tree.h"
#include "app/prompt.h"
#include "app/remote_control.h"
#include "app/run_settings.h"
#include "app/session_notification.h"
#include "app/session_services.h"
#include "app/status_report.h"
#include "app/stop_signals.h"
#include "app/system_report.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "dvdvideo/ifo_file.h"
#include "foundation/command_line.h"
#include "foundation/file_cluster.h"
#include "foundation/folder_copier.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "foundation/log_global.h"
#include "foundation/standard_folders.h"
#include "foundation/utils.h"
#include "input/av_input_file.h"
#include "input/dvd_demuxer.h"
#include "input/ffmpeg_binding.h"
#include "picture/image_loader.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"
#include "platform/settings_store.h"
#include "production/av_converter.h"
#include "production/menu_snapshot.h"
#include "production/transcode.h"
#include "project/dvd_project.h"
#include "project/menu_scene.h"
#include "project/settings.h"
#include "subtitles/subtitle_map32.h"
#include "update/tray_updater.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace qv {

namespace {

// Media types of the codec library beside video, audio and subtitles.
constexpr int kMediaData = 2, kMediaAttachment = 4, kMediaTypeCount = 5;

std::int64_t NowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class NoPowerRequests : public IPowerRequests
{
public:
  bool Apply(bool, bool, bool) override { return true; }
};

int NiceFor(TThreadPriority p)
{
  switch (p) {
  case tpIdle:
    return 19;
  case tpLowest:
    return 15;
  case tpLower:
    return 5;
  case tpHigher:
    return -5;
  case tpHighest:
    return -10;
  case tpTimeCritical:
    return -15;
  default:
    return 0;
  }
}

std::int64_t FolderBytes(const std::string& folder)
{
  TBrowseTree tree;
  tree.BrowseSync(folder, true);
  return tree.TotalFileSize();
}

} // namespace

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

  TRunSettings& settings;
  TMainJobServices services;
  Tinput_titlesets project;
  std::unique_ptr<AvConverter> avc;
  TTranscodeStages stages;
  TConversionMonitor monitor;
  TStatusReport status{SettingsStore()};
  std::unique_ptr<TInstanceSlot> slot;
  std::unique_ptr<TRemoteControl> remote;
  std::unique_ptr<THandOverServer> handOver;
  TProjectSnapshot snapshot;
  // While a conversion runs: the project as the user left it.
  const TProjectKeeper* kept = nullptr;
  NoPowerRequests noPower;
  std::unique_ptr<TPowerManager> power;
  TTimeEstimate estimate;
  std::int64_t startMs = 0;
  std::int64_t elapsedMs = 0; // the last conversion's, at its end
  std::function<void()> conversionEndReport;
  bool shutdown = false, closeOnEnd = false, noPromptOverwrite = false;
  std::atomic<bool> ended{false};
  std::atomic<bool> converting{false}; // between the start of a build and its end
  bool previewVisible = false;         // the window's preview panel shows the conversion
  std::atomic<bool> menuPhase{false};
  std::atomic<std::int64_t> menuProgress{0};
  std::atomic<int> menuScene{-1}; // style * 65536 + kind index of the scene rendering
  // Titlesets the build has begun to finish since its start, and whether one is being
  // finished now (until the next titleset, the menus or the end).
  std::atomic<int> finalizations{0};
  std::atomic<bool> finalizing{false};
  std::atomic<int> titlesetBuilt{-1}; // the titleset the build converts, -1 for none
  std::atomic<std::int64_t> progress{0};
  std::mutex detailLock;
  std::string detail;
  bool userCancelled = false;
  // The last Convert was refused since another run was writing its DVD folder.
  bool outputBusy = false;
  // The hold on the DVD folder while a Convert has it, and the folder as this run made it
  // (none when it was there before).
  TOutputLock* outputLock = nullptr;
  std::optional<struct stat> folderMade;
  // Settled before the build when the run writes an image: the user was asked about the
  // image's name (or the run may overwrite), and agreedImage is the file there they agreed to
  // lose then, none when nothing was there.
  bool imageConsentTaken = false;
  std::optional<struct stat> agreedImage;
  // The DVD folder this run writes into, held open from the moment it took it: what is
  // removed of it later is judged against this, never against whatever has its name then.
  TFolderHandle outputFolder;
  // Removes the folder this run wrote into (whole_disc: even once it holds a whole DVD).
  bool RemoveRunFolder(const std::string& folder, bool whole_disc)
  {
    struct stat held
    {
    };
    if (!outputFolder.Valid() || ::fstat(outputFolder.Fd(), &held) != 0) {
      LogAddFmt(LK_INFO, "Folder \"%s\" is left as it is: this run did not write it", {folder});
      return false;
    }
    TFolderProof proof;
    proof.held = &held;
    proof.whole_disc_too = whole_disc;
    return DeleteDvdFolder(folder, settings.WorkingFolder(), nullptr, proof);
  }
  // The sources as they were when the build started.
  std::vector<TSourceState> sourceStates;
  TSessionWatch sessionWatch;
  bool sessionOn = false;
  // The burning engine, made at the first burn; its events wait in a queue for the job's
  // own thread.
  std::unique_ptr<TBurningEngine> engine;
  // Its back end.
  TDiscBackend* disc = nullptr;
  int burnWriter = 0;    // the writer of this run: '@' the image file, else a drive letter
  int addressWriter = 0; // the letter of the drive named on the command line; 0: it cannot be opened
  std::mutex queueLock;
  std::vector<std::function<void()>> queued;
  TBurnControl* burn = nullptr; // while a burn runs
  TMainJob::TBurnWindow burnWindow;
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

  std::string TemplatesFolder() const
  {
    return services.templates_folder.empty() ? (fs::path(ProgramFolder()) / "templates").string()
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

  Impl(TRunSettings& s, TMainJobServices sv) : settings(s), services(std::move(sv)) {}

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
  // Makes the burning engine once: null with a log line when it cannot be used. A drive named
  // on the command line is added to it then.
  TBurningEngine* Engine(bool scan)
  {
    if (!engine) {
      const TLumveroSettings& s = settings.Settings();
      auto backend = std::make_unique<TDiscBackend>(scan);
      disc = backend.get();
      engine = std::make_unique<TBurningEngine>(std::move(backend), std::string(),
                                                [this](std::function<void()> f) { Queue(std::move(f)); });
      if (!engine->Zav_Available()) {
        LogAddFmt(LK_WARNING, "DLL issue %s", {engine->Dll_Details()});
        return nullptr;
      }
      LogAddFmt(LK_INFO, "BURN: Loaded DLL %s", {engine->Dll_Details()});
      if (!s.Burn_Drive_Address.empty()) {
        addressWriter = disc->AddDrive(s.Burn_Drive_Address);
        if (addressWriter == 0)
          LogAddFmt(LK_ERROR, "The drive \"%s\" cannot be opened", {s.Burn_Drive_Address});
      }
      if (engine->GetWriterCount() > 1)
        LogAddFmt(LK_INFO, "%d writer(s) found.", {engine->GetWriterCount() - 1});
      else
        LogAdd(LK_WARNING, "No writer found. Only ISO image destination is available");
    }
    return engine->Zav_Available() ? engine.get() : nullptr;
  }
  // Makes the engine for the run's writer: the image file, a drive named on the command
  // line, or a drive letter of the scanned drives. False with a log line when the writer
  // cannot be used. The writer is taken from the settings at every burn, since the user may
  // have chosen another one since the last.
  bool PrepareBurnEngine()
  {
    const TLumveroSettings& s = settings.Settings();
    // A window lists the drives for the user to choose; a run without one looks only for
    // the writer its settings name.
    const bool scan =
        s.Burn_Drive_Address.empty() && (burnWindow.dialog || (s.Burn_Writer != '@' && s.Burn_Writer != 0));
    if (!Engine(scan)) return false;
    // A file named as the drive is not written over unless the user allowed it, and never
    // when it is one of the sources.
    disc->OverwriteFiles = noPromptOverwrite;
    disc->ProtectedFiles.clear();
    for (const TSourceState& source : sourceStates)
      disc->ProtectedFiles.push_back(source.path);
    burnWriter = !s.Burn_Drive_Address.empty() ? addressWriter : s.Burn_Writer == 0 ? '@' : s.Burn_Writer;
    return burnWriter != 0;
  }

  void SetPaused(bool v) override
  {
    if (avc && avc->Converting()) avc->SetPaused(v);
  }
  void CloseMain() override
  {
    if (burn && burn->Running()) {
      LogAdd(LK_INFO, "User requested cancellation");
      burn->Cancel();
    }
    // A build that ended while the user was deciding is cancelled all the same: nothing
    // that follows a finished build (a burn, the finish actions) runs for it.
    if (converting.load() && !userCancelled) {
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
    const bool burning = burn && burn->Running();
    if (!converting && !burning) std::_Exit(0);
    if (halted) return;
    halted = true;
    LogAdd(LK_INFO, "Halt requested: the running operation is cancelled, then the program ends");
    userCancelled = true;
    if (burning) burn->Cancel();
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
    avc->Cancel();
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

  // One line of the titleset report, its text as given.
  static void ReportLine(const char* text, FormatArgs args) { LogAddFmt(LK_INFO, text, args); }

  void LogTitlesetReport(AvConverter& c)
  {
    const int i = c.Current_Ts_Index();
    if (i < 0 || i >= project.Count()) return;
    const Tinput_titleset& ts = *project.Segment(i);
    LogAdd(LK_DECORATION, "*");
    LogAddFmt(LK_DECORATION, "======================= TITLESET #%d =======================", {i + 1});
    LogAdd(LK_DECORATION, "*");
    LogAddFmt(LK_INFO, "OUTPUT ==> Resolution: %s [%d*%d], Format: %s, Aspect ratio: %s",
              {ts.output_resolution_name(), ts.width(), ts.height(), std::string(ts.Pal() ? "PAL" : "NTSC"),
               std::string(ts.Wide() ? "16:9" : "4:3")});
    LogAddFmt(LK_INFO, "Video bitrate %d/%d/%d Kbps (min/avg/max)",
              {c.video_rc_min_rate() / 1000, c.video_bit_rate() / 1000, c.video_rc_max_rate() / 1000});
    if (c.max_bitrate_reached())
      LogAdd(LK_INFO,
             "Video bitrate has been set to the maximum the DVD-Video standard allows. Target size may not "
             "be reached.");
    static const char* kinds[] = {"Audio/Video file with %d stream(s) - Playback order:%d - Queue:%d",
                                  "Video file with %d stream(s) - Playback order:%d - Queue:%d",
                                  "Audio file with %d stream(s) - Playback order:%d - Queue:%d",
                                  "Subtitle file with %d stream(s) - Playback order:%d - Queue:%d",
                                  "Unknown file with %d stream(s) - Playback order:%d - Queue:%d"};
    // By the stream's state: unsupported, left out by the user, copied, no room for another
    // source's stream, converted.
    static const char* videoLines[] = {"VIDEO Stream #%d [REMOVED (unsupported)]: %s, %.2f FPS",
                                       "VIDEO Stream #%d [REMOVED (user request)]: %s, %.2f FPS",
                                       "VIDEO Stream #%d [RAW COPY]: %s, %.2f FPS",
                                       "VIDEO Stream #%d [REMOVED (1 source allowed)]: %s, %.2f FPS",
                                       "VIDEO Stream #%d : %s, %.2f FPS"};
    static const char* audioLines[] = {
        "AUDIO Stream #%d [REMOVED (unsupported)]: %s", "AUDIO Stream #%d [REMOVED (user request)]: %s",
        "AUDIO Stream #%d [RAW COPY]: %s", "AUDIO Stream #%d [REMOVED (1 source allowed)]: %s",
        "AUDIO Stream #%d : %s"};
    static const char* subtitleLines[] = {
        "SUBTITLE Stream #%d [REMOVED (unsupported)]: %s", "SUBTITLE Stream #%d [REMOVED (user request)]: %s",
        "SUBTITLE Stream #%d [RAW COPY]: %s", "SUBTITLE Stream #%d [REMOVED (1 source allowed)]: %s",
        "SUBTITLE Stream #%d : %s"};
    // The other kinds of stream a container holds, by the codec library's media type
    // (data 2, attachment 4, the count of types 5), whatever their state.
    static const char* otherLines[] = {"DATA Stream #%d : %s", "ATTACHMENT #%d : %s", "NB Stream #%d : %s",
                                       "UNKNOWN Stream #%d : %s"};
    for (int f = 0; f < ts.FileSet.Count(); ++f) {
      Tinput_file* file = ts.FileSet.Files(f);
      LogAddFmt(LK_DECORATION, "*********** Source file #%d BEGIN DETAILS ***********", {f + 1});
      if (file->File_Cluster.Count() > 0)
        LogAddFmt(LK_INFO, "Logical file: %s - %d file(s) %s",
                  {file->File_Cluster.Files(0)->GetFileName(), file->File_Cluster.Count(),
                   ByteSizeToMBStr(file->File_Cluster.GetSize())});
      // A DVD source reads other files than the one named (its IFO): the VOB set.
      std::unique_ptr<TFileCluster> vobs;
      const TFileCluster* physical = nullptr;
      if (auto* av = dynamic_cast<TAv_input_file*>(file); av && av->physical_file_cluster().Count() > 0) {
        physical = &av->physical_file_cluster();
      } else if (file->file_type == kDvdFormatName && file->File_Cluster.Count() > 0) {
        const TDvdDomain domain = DvdDomainOf(file->File_Cluster.Files(0)->GetFileName(), false);
        vobs = TFileCluster::CreateVobSetReaderCluster(domain.ifo_path, domain.menu);
        physical = vobs.get();
      }
      if (physical && physical->Count() > 0 &&
          (physical->Count() != file->File_Cluster.Count() ||
           physical->Files(0)->GetFileName() != file->File_Cluster.Files(0)->GetFileName()))
        LogAddFmt(
            LK_INFO, "Physical file: %s - %d file(s) %s",
            {physical->Files(0)->GetFileName(), physical->Count(), ByteSizeToMBStr(physical->GetSize())});
      const int kind = int(file->av_file_type);
      ReportLine(kinds[kind >= 0 && kind < 4 ? kind : 4],
                 {file->streams.Count(), file->Queue_Pos() + 1, file->Queue_ID});
      for (int s = 0; s < file->streams.Count(); ++s) {
        const Tinput_stream* st = file->streams.segment_stream(s);
        const int state = st->Unsupported ? 0 : st->Discard ? 1 : st->Copy ? 2 : st->is_discarded() ? 3 : 4;
        switch (st->st_stream_type) {
        case kMediaVideo:
          ReportLine(videoLines[state], {s + 1, st->description, st->frame_rate});
          break;
        case kMediaAudio:
          ReportLine(audioLines[state], {s + 1, st->description});
          break;
        case kMediaSubtitle:
          ReportLine(subtitleLines[state], {s + 1, st->description});
          break;
        case kMediaData:
          ReportLine(otherLines[0], {s + 1, st->description});
          break;
        case kMediaAttachment:
          ReportLine(otherLines[1], {s + 1, st->description});
          break;
        case kMediaTypeCount:
          ReportLine(otherLines[2], {s + 1, st->description});
          break;
        default:
          ReportLine(otherLines[3], {s + 1, st->description});
        }
      }
      LogAddFmt(LK_DECORATION, "************ Source file #%d END DETAILS ************", {f + 1});
    }
    // The pictures the chapter and title menus will show are kept in the working folder
    // until the menus are made.
    const TConversionTitleSet* plan = c.Current_Ts();
    const std::int64_t snaps = plan && plan->video_snaps ? plan->video_snaps->temp_space_needed(ts.Pal()) : 0;
    LogAddFmt(LK_INFO, "Chapter sequences require %s temp space", {ByteSizeToMBStr(snaps)});
  }

  void Wire()
  {
    monitor.PostDetails = [this](std::string text) {
      std::lock_guard<std::mutex> g(detailLock);
      detail = std::move(text);
    };
    monitor.PostProgress = [this](std::int64_t scaled) {
      progress.store(scaled);
      Broadcast(RC_CONVERSION_PROGRESS, scaled);
    };
    avc->OnConversionStart = [this](AvConverter&) {
      estimate.Start(NowMs());
      Broadcast(RC_CONVERSION_STARTED, 0);
      titlesetBuilt.store(-1);
      status.SetCompletion("converting");
    };
    avc->OnInputFileChange = [this](AvConverter& c) {
      finalizing.store(false);
      titlesetBuilt.store(c.Current_Ts_Index());
      LogTitlesetReport(c);
    };
    // Worker thread: the last writes of a titleset can take a while on a slow drive.
    avc->OnFinalizeTitle = [this](AvConverter& c) {
      LogAddFmt(LK_INFO, "Finalizing titleset #%d...", {c.Current_Ts_Index() + 1});
      finalizing.store(true);
      finalizations.fetch_add(1);
    };
    avc->OnConvertionProgress = [this](AvConverter&, std::int64_t p, std::int64_t, std::int64_t total) {
      monitor.OnProgress(p, total);
    };
    avc->OnConvertionDetails = [this](AvConverter&, const std::string& text) { monitor.OnDetails(text); };
    avc->OnMenuConversionStart = [this](AvConverter&) {
      finalizing.store(false);
      LogAdd(LK_INFO, "Rendering menu...");
      menuScene.store(-1);
      titlesetBuilt.store(-1);
      menuProgress.store(0);
      menuPhase.store(true);
    };
    avc->OnMenuConversionEnd = [this](AvConverter&) {
      finalizing.store(false);
      menuPhase.store(false);
    };
    // Worker thread: the scene and progress are stored for the window to read.
    avc->OnMenuConversionProgress = [this](TAdvanced_menu_encoder&, TMenu_Scene* scene, std::int64_t p,
                                           std::int64_t total) {
      menuProgress.store(ScaledProgress(p, total));
      if (scene) menuScene.store(int(scene->style) * 65536 + std::clamp(scene->kind_index, 0, 65535));
    };
    avc->OnMenuConversionDetails = [this](TFFMpeg_encoder&, std::int64_t, int frame, int frames, float fps,
                                          float video, float audio) {
      monitor.OnDetails(MenuEncodingDetails(frame, frames, fps, video, audio));
    };
    avc->OnConversionEnd = [this](AvConverter&) {
      finalizing.store(false);
      ended.store(true);
    };
  }
};

TMainJob::TMainJob(TRunSettings& settings, TMainJobServices services)
    : d_(std::make_unique<Impl>(settings, std::move(services)))
{
  if (!d_->services.free_space) d_->services.free_space = SystemFreeSpace();
  if (!d_->services.mounts) d_->services.mounts = SystemMountLookup();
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
  if (d_->sessionOn) SessionNotificationUnregister(d_->services.session, d_->sessionWatch);
}

TOperationState TMainJob::OperationState() const
{
  if (d_->burn && d_->burn->Running()) return OS_BURNING;
  if (d_->avc && !d_->ended.load() && d_->converting.load())
    return d_->avc->Cancel_state() != CANCEL_NONE ? OS_CANCELLING : OS_CONVERTING;
  return OS_IDLE;
}

void TMainJob::CancelOperation()
{
  d_->CloseMain();
}

void TMainJob::SetConversionPaused(bool paused)
{
  if (d_->avc && d_->converting.load() && d_->avc->Paused() != paused) d_->avc->SetPaused(paused);
}

void TMainJob::HoldBurn(bool hold)
{
  // Let go whatever the state: a hold never outlives the question.
  if (d_->engine && (!hold || (d_->burn && d_->burn->Running()))) d_->engine->HoldWrite(hold);
}

bool TMainJob::ConversionPaused() const
{
  return d_->avc && d_->converting.load() && d_->avc->Paused();
}

std::int64_t TMainJob::ConversionProgress() const
{
  return d_->progress.load();
}

std::int64_t TMainJob::ConversionElapsedMs() const
{
  return d_->elapsedMs;
}

void TMainJob::SetConversionEndReport(std::function<void()> report)
{
  d_->conversionEndReport = std::move(report);
}

std::string TMainJob::ConversionDetail() const
{
  std::lock_guard<std::mutex> g(d_->detailLock);
  return d_->detail;
}

int TMainJob::ConvertedTitleset() const
{
  return d_->converting.load() ? d_->titlesetBuilt.load() : -1;
}

TMainJob::TMenuPhase TMainJob::MenuPhase() const
{
  TMenuPhase m;
  m.active = d_->converting.load() && d_->menuPhase.load();
  m.progress = d_->menuProgress.load();
  const int scene = d_->menuScene.load();
  m.has_scene = scene >= 0;
  if (m.has_scene) {
    m.style = EMenuStyle(scene / 65536);
    m.kind_index = scene % 65536;
  }
  return m;
}

int TMainJob::TitlesetFinalizations() const
{
  return d_->finalizations.load();
}

bool TMainJob::FinalizingTitleset() const
{
  return d_->converting.load() && d_->finalizing.load();
}

TThreadPriority TMainJob::ConversionPriority() const
{
  return d_->settings.Settings().Enc_Conversion_priority;
}

bool TMainJob::SetConversionPriority(TThreadPriority p)
{
  if (!d_->converting.load()) return false;
  if (d_->avc->SetRunningPriority(NiceFor(p))) return true;
  // Raising the priority needs a privilege the user rarely has.
  LogAdd(LK_WARNING, "The conversion thread priority could not be changed");
  return false;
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

namespace {

// The title-set IFO files of the DVD whose VIDEO_TS.IFO is given.
std::vector<std::string> DvdTitleSetFiles(const std::string& video_ts_ifo)
{
  TTitleSetReAllocator dvd(fs::path(video_ts_ifo).parent_path().string());
  std::vector<std::string> files;
  dvd.BuildDvdfileList(files);
  // The first entry is the video manager's own file.
  if (!files.empty()) files.erase(files.begin());
  return files;
}

} // namespace

TProbedSources TMainJob::ProbeForAdd(const std::vector<std::string>& files)
{
  return ProbeSources(files, DvdTitleSetFiles);
}

int TMainJob::AddFiles(const std::vector<std::string>& files)
{
  TProbedSources none;
  return AddFiles(files, none);
}

int TMainJob::AddFiles(const std::vector<std::string>& files, TProbedSources& probed)
{
  Tinput_titlesets& p = d_->project;
  const bool wasEmpty = p.Count() == 0;
  std::set<const Tinput_titleset*> before;
  for (int i = 0; i < p.Count(); ++i)
    before.insert(p.Segment(i));
  TAddMediaEngine engine(p, d_->settings.Settings(), *d_->services.prompt);
  engine.LoadProject = [this](const std::string& f) { return LoadProject(f); };
  engine.ListDvdTitleSets = DvdTitleSetFiles;
  engine.Probed = &probed;
  TAddResult r = engine.AddFiles(files);
  if (r.project_loaded || p.Count() == 0) return r.added;
  // A project made from media takes the chosen template; a loaded one keeps its own.
  if (wasEmpty) {
    ProcessMenuTemplate();
  } else if (p.menu_template.pages.Count() > 0) {
    // Titlesets added to a project with menus get theirs from its template, as the first
    // ones did.
    bool dressed = false;
    for (int i = 0; i < p.Count(); ++i)
      if (!before.count(p.Segment(i))) {
        DressTitlesetMenus(*p.Segment(i), p.menu_template, d_->settings.Settings());
        dressed = true;
      }
    if (dressed) p.update_text_fit();
  }
  // The play options the template's pages leave no choice for.
  if (p.menu_template.pages.Count() > 0) ApplyMenuNodePresets(p);
  return r.added;
}

bool TMainJob::AddAudioStream(int ts, const std::string& file)
{
  Tinput_titleset* t = ts >= 0 && ts < d_->project.Count() ? d_->project.Segment(ts) : nullptr;
  if (!t) return false;
  TAddMediaEngine engine(d_->project, d_->settings.Settings(), *d_->services.prompt);
  return engine.AddAudioStream(*t, file) != nullptr;
}

int TMainJob::AddSubtitleStreams(int ts, const std::vector<std::string>& files)
{
  Tinput_titleset* t = ts >= 0 && ts < d_->project.Count() ? d_->project.Segment(ts) : nullptr;
  if (!t) return 0;
  const int before = t->FileSet.Count();
  TAddMediaEngine engine(d_->project, d_->settings.Settings(), *d_->services.prompt);
  engine.AddSubtitlesToTitleSet(*t, files);
  return t->FileSet.Count() - before;
}

int TMainJob::MergeFiles(int ts, const std::vector<std::string>& files)
{
  Tinput_titleset* t = ts >= 0 && ts < d_->project.Count() ? d_->project.Segment(ts) : nullptr;
  if (!t) return 0;
  TAddMediaEngine engine(d_->project, d_->settings.Settings(), *d_->services.prompt);
  return engine.MergeFiles(*t, files);
}

std::string TMainJob::ResultPath() const
{
  if (!result_path_.empty()) return result_path_;
  std::error_code ec;
  return !dvd_folder_.empty() && fs::is_directory(dvd_folder_, ec) ? dvd_folder_ : std::string();
}

bool TMainJob::SessionLocked() const
{
  return d_->sessionWatch.SessionLocked();
}

bool TMainJob::SelectMenuTemplate(const std::string& value)
{
  if (value.empty()) return false;
  std::error_code ec;
  TMenu_Template* t = nullptr;
  if (fs::exists(value, ec) && !fs::is_regular_file(value, ec)) {
    LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be read: it is not a file", {value});
    d_->menuChoice = Impl::MenuChoice::Refused;
    return false;
  }
  if (fs::is_regular_file(value, ec)) {
    t = d_->templates.Load_Template(value, true);
    // The conversion reads the whole template: one that cannot be read whole is no choice.
    if (t && !TMenu_Template::CanBeReadWhole(value)) {
      d_->templates.Delete(t->Index());
      t = nullptr;
    }
    if (!t) {
      LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be read: the DVD is made without it", {value});
      d_->menuChoice = Impl::MenuChoice::Refused;
      return false;
    }
  } else {
    const std::string folder = d_->TemplatesFolder();
    d_->LoadTemplateList();
    t = d_->templates.FindTemplate(value);
    if (!t) {
      LogAddFmt(LK_ERROR,
                "Menu template \"%s\" not found: neither a template file nor a template of \"%s\". The DVD "
                "is made without it",
                {value, folder});
      d_->menuChoice = Impl::MenuChoice::Refused;
      return false;
    }
  }
  d_->settings.Settings().menu_template_name = t->friendly_name();
  d_->menuChoice = Impl::MenuChoice::Switch;
  LogAddFmt(LK_INFO, "Menu template \"%s\" chosen (%s)", {t->friendly_name(), t->file_name});
  return true;
}

void TMainJob::ProcessMenuTemplate()
{
  TLumveroSettings& s = d_->settings.Settings();
  Tinput_titlesets& p = d_->project;
  // How the disc plays is the user's setting with a template or without one. A template the
  // switch named but that cannot be used is not replaced by another one.
  if (d_->menuChoice == Impl::MenuChoice::Refused) {
    qv::ProcessMenuTemplate(p, s, nullptr);
    return;
  }
  // An empty template name is the user's choice of a disc without menus.
  if (s.menu_template_name.empty()) {
    qv::ProcessMenuTemplate(p, s, nullptr);
    LogAdd(LK_INFO, "No menu template chosen: the DVD is made without menus");
    return;
  }
  d_->LoadTemplateList();
  switch (qv::ProcessMenuTemplate(p, s, &d_->templates)) {
  case TTemplateOutcome::None:
    return;
  case TTemplateOutcome::NotFound:
    LogAddFmt(LK_WARNING, "Menu template \"%s\" not found in \"%s\": the DVD is made without it",
              {s.menu_template_name, d_->TemplatesFolder()});
    return;
  case TTemplateOutcome::Unreadable:
    LogAddFmt(LK_ERROR, "Menu template \"%s\" has no readable menu page: the DVD is made without it",
              {s.menu_template_name});
    return;
  case TTemplateOutcome::Set:
    break;
  }
  for (int i = 0; i < p.Count(); ++i)
    DressTitlesetMenus(*p.Segment(i), p.menu_template, s);
  p.update_text_fit();
  LogAddFmt(LK_INFO, "Menu template \"%s\" set on the project (%d page(s))",
            {s.menu_template_name, p.menu_template.pages.Count()});
}

bool TMainJob::SaveProject(const std::string& file, bool keep_name)
{
  std::string target = fs::path(file).replace_extension(kProjectExtension).string();
  return SaveProjectFile(d_->project, target, &d_->snapshot, keep_name);
}

bool TMainJob::LoadProject(const std::string& file)
{
  lastLoad_ = LoadProjectFile(d_->project, file, d_->services.prompt, &d_->snapshot);
  // Every load takes its template up the same way: the window's commands, a drop, a hand-over
  // and a run without a window.
  Tinput_titlesets& p = d_->project;
  if (lastLoad_.ok && !p.menu_template_file.empty())
    ReloadProjectTemplate(p, d_->settings.Settings(), [this] { return &MenuTemplates(); });
  return lastLoad_.ok;
}

void TMainJob::NewProject()
{
  d_->project.ClearProject();
  d_->project.menu_template.TypeSettings.Clear();
  d_->snapshot.Clear();
}

bool TMainJob::ProjectChanged() const
{
  const Tinput_titlesets* kept = d_->kept ? d_->kept->Kept() : nullptr;
  return d_->snapshot.Changed(kept ? *kept : d_->project);
}

bool TMainJob::Convert()
{
  // What the run fits for the disc stays on the disc: the user's project reads as before.
  TProjectKeeper kept(d_->project);
  struct KeptWhileRunning
  {
    const TProjectKeeper*& shown;
    ~KeptWhileRunning() { shown = nullptr; }
  } keptWhileRunning{d_->kept = &kept};
  const bool done = ConvertOnce();
  d_->kept = nullptr;
  kept.Restore();
  // A window's event loop ends with the run's status; a run without one ends on its own.
  if (d_->halted && QCoreApplication::instance()) QCoreApplication::exit(int(ExitStatusFor(op_status_)));
  return done;
}

namespace {

// Every file the project reads, titleset by titleset.
std::vector<std::string> ProjectSourceFiles(Tinput_titlesets& p)
{
  std::vector<std::string> files;
  for (int i = 0; i < p.Count(); ++i)
    for (int j = 0; j < p.Segment(i)->FileSet.Count(); ++j)
      for (int k = 0; k < p.Segment(i)->FileSet.Files(j)->File_Cluster.Count(); ++k)
        files.push_back(p.Segment(i)->FileSet.Files(j)->File_Cluster.Files(k)->GetFileName());
  return files;
}

} // namespace

bool TMainJob::ConvertOnce()
{
  if (!media_available_) {
    LogAdd(LK_ERROR, "Nothing converted: the media libraries are not loaded");
    op_status_ = OPS_CONVERSION_FAILED;
    return false;
  }
  TLumveroSettings& s = d_->settings.Settings();
  op_status_ = OPS_SUCCESS;
  d_->userCancelled = false;
  d_->outputBusy = false;
  d_->folderMade.reset();
  d_->imageConsentTaken = false;
  d_->agreedImage.reset();
  d_->outputFolder = TFolderHandle();
  if (!TitlesetsConvertible()) return false;
  d_->avc->Clear();

  // Without a window no writer chosen means the image file too; the image needs the
  // folder's room again.
  const bool toImage =
      s.Burn_On_Dvd && s.Burn_Drive_Address.empty() && (s.Burn_Writer == '@' || s.Burn_Writer == 0);
  const bool iso = s.Burn_Writer == '@' || toImage;
  const std::string wf = d_->settings.WorkingFolder();
  if (!WorkingFolderHasRoom(wf, iso)) return false;
  LogBurnSettings(iso);
  if (!MenuSettingsAccepted()) return false;
  ApplyEncoderSettings();

  const std::string burnFolder = (fs::path(wf) / ProjectVolumeName()).string();
  const std::string image = burnFolder + ".iso";
  // One run owns a DVD folder and its image from here until its result is final: another
  // run writing the same folder would mix its files with ours.
  std::string lockWhy;
  bool busy = false;
  const std::unique_ptr<TOutputLock> outputLock = TOutputLock::TryAcquire(burnFolder, lockWhy, busy);
  if (!outputLock) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is left alone: %s. Nothing is converted", {burnFolder, lockWhy});
    d_->avc->Clear();
    op_status_ = OPS_CONVERSION_FAILED;
    d_->outputBusy = busy;
    return false;
  }
  struct HeldOutput
  {
    TOutputLock*& held;
    ~HeldOutput() { held = nullptr; }
  } heldOutput{d_->outputLock = outputLock.get()};
  if (!OutputPlaceCleared(*outputLock, burnFolder, image, wf, toImage)) return false;
  if (!ProjectFitsTarget(burnFolder)) return false;
  dvd_folder_ = burnFolder;
  d_->sourceStates = SourceStates(ProjectSourceFiles(d_->project));
  if (!OutputFolderTaken(*outputLock, burnFolder)) return false;
  return StartConversion();
}

bool TMainJob::StopBeforeBuild(TOperation_Status status)
{
  d_->avc->Clear();
  op_status_ = status;
  return false;
}

bool TMainJob::TitlesetsConvertible()
{
  IPrompt& prompt = *d_->services.prompt;
  Tinput_titlesets& p = d_->project;
  for (int i = 0; i < p.Count(); ++i) {
    Tinput_titleset& ts = *p.Segment(i);
    if (!ts.missing_file.empty()) {
      // Kept by the load so that no save loses it, but there is nothing to read.
      prompt.Show(TPromptKind::Error, "QuivandaDVD",
                  SafeFormat(LocalisedText("The titleset %d uses the file \"%s\", which is missing or "
                                           "changed. Remove the titleset or bring the file back."),
                             {i + 1, ts.missing_file}),
                  "missing_file");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
    if (ts.output.video.Count() == 0) {
      prompt.Show(
          TPromptKind::Error, "QuivandaDVD",
          SafeFormat(LocalisedText("The titleset %d doesn't have an enabled video stream."), {i + 1}) +
              "\r\n" + LocalisedText("Each titleset must contain at least one enabled video stream."),
          "no_video");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
    if (!ts.output.Is_GapLess()) {
      prompt.Show(
          TPromptKind::Error, "QuivandaDVD",
          SafeFormat(LocalisedText("The titleset %d is incomplete. At least one merged file is missing."),
                     {i + 1}) +
              "\r\n" +
              LocalisedText("Complete the titleset with the file merger before attempting to convert."),
          "incomplete");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
  }
  return true;
}

bool TMainJob::WorkingFolderHasRoom(const std::string& wf, bool iso)
{
  const std::int64_t needed = SpaceNeeded(d_->project.target_size_mb, iso);
  std::error_code ec;
  fs::create_directories(wf, ec);
  if (EnoughFreeSpace(d_->services.free_space, wf, needed)) return true;
  d_->services.prompt->Show(
      TPromptKind::Error, "QuivandaDVD",
      LocalisedText("There is not enough free space left in folder ") + "\"" + wf + "\"\r\n" +
          SafeFormat(LocalisedText("Make sure this drive has at least %s free."), {ByteSizeToMBStr(needed)}),
      "free_space");
  op_status_ = OPS_CONVERSION_FAILED;
  return false;
}

void TMainJob::LogBurnSettings(bool iso)
{
  TLumveroSettings& s = d_->settings.Settings();
  LogAdd(LK_DECORATION, "**************** Burn settings begin ****************");
  LogAddBoolean(LK_INFO, "Burn result to DVD / as ISO file in working folder", s.Burn_On_Dvd);
  LogAddFmt(LK_INFO, "SAO setting: %s", {LocalisedText(s.Burn_SAO_Options_name())});
  LogAddBoolean(LK_INFO, "Don't eject disc or open DVD folder in explorer, after burn complete",
                s.Burn_Dont_Eject_At_Completion);
  LogAddBoolean(LK_INFO, "Delete DVD folder after burn complete", s.Burn_delete_files);
  if (iso || s.Burn_Writer == 0) {
    LogAdd(LK_INFO, "No default writer set");
  } else {
    // The default writer is selected now: one that has gone is said before the encoding,
    // not when the burn should start. A run that does not burn leaves the drives alone.
    if (s.Burn_On_Dvd && s.Burn_Drive_Address.empty()) {
      TBurningEngine* engine = d_->Engine(true);
      if (!engine || !engine->SetWriterByDosDevice(s.Burn_Writer))
        LogAddFmt(LK_WARNING, "The default writer %s is not available",
                  {std::string(1, char(s.Burn_Writer))});
    }
    LogAddFmt(LK_INFO, "Default speed selected: %s", {s.Burn_Speed});
  }
  LogAdd(LK_DECORATION, "**************** Burn settings end ******************");
}

bool TMainJob::MenuSettingsAccepted()
{
  Tinput_titlesets& p = d_->project;
  LogAdd(LK_DECORATION, "*************** Menu settings begin *****************");
  if (p.menu_template.pages.Count() == 0) {
    LogAdd(LK_INFO, "No menu generated");
    // A project that names a template whose pages could not be read says which one.
    if (!p.menu_template_file.empty())
      LogAddFmt(LK_WARNING, "The menu template \"%s\" cannot be loaded. No menu will be generated",
                {p.menu_template_file});
    LogAddBoolean(LK_INFO, "Auto-start playback", true);
    LogAddBoolean(LK_INFO, "Loop playback", p.loop_playback);
    LogAddBoolean(LK_INFO, "Play titles one after the other", true);
    LogAddBoolean(LK_INFO, "Skip root menu initially", true);
    LogAddBoolean(LK_INFO, "Return to title menu after titleset playback", false);
    LogAddBoolean(LK_INFO, "Don't create title menu for single video", p.title_menu_if_need);
  } else {
    const int customizable = (p.Count() > 0 ? p.Segment(0)->snaps.Count() : 0) + p.snaps.Count();
    LogAddFmt(LK_INFO, "Template: %s, contains %d page(s), %d customizable element(s)",
              {p.menu_template.friendly_name(), p.menu_template.pages.Count(), customizable});
    TMenu_customizer* overflow = nullptr;
    if (!FitMenuTexts(p, d_->settings.Settings().menu_text_reduction(), d_->askTextFit, &overflow)) {
      if (d_->textFitRefused) d_->textFitRefused(overflow);
      LogAdd(LK_DECORATION, "**************** Menu settings end ******************");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
    LogAddBoolean(LK_INFO, "Auto-start playback", p.auto_play);
    LogAddBoolean(LK_INFO, "Loop playback", p.loop_playback);
    LogAddBoolean(LK_INFO, "Play titles one after the other", p.sequential_play);
    LogAddBoolean(LK_INFO, "Skip root menu initially", p.direct_tt_play);
    LogAddBoolean(LK_INFO, "Return to title menu after titleset playback", p.title_menu_return);
    LogAddBoolean(LK_INFO, "Don't create title menu for single video", p.title_menu_if_need);
  }
  LogAdd(LK_DECORATION, "**************** Menu settings end ******************");
  return true;
}

void TMainJob::ApplyEncoderSettings()
{
  TLumveroSettings& s = d_->settings.Settings();
  Tinput_titlesets& p = d_->project;
  AvConverter& avc = *d_->avc;
  LogAdd(LK_DECORATION, "****************** Encoding begin *******************");
  TVideoEncoderPreset preset = p.video_encoder_preset;
  if (preset == VEP_AUTOMATIC) preset = p.Recommended_encoder_preset(p.target_size_mb);
  int qmin = preset == VEP_MEDIUM_PROJECT                                     ? 2
             : (preset == VEP_LONG_PROJECT || preset == VEP_VERYLONG_PROJECT) ? 3
                                                                              : 1;
  avc.Setvideo_qmin(qmin);
  avc.SetLog_Engine_Messages(s.enc_Log_Engine_Messages);
  avc.allow_mt_mpeg2dec = s.mt_mpeg2dec;
  avc.min_dec_slice = s.mt_min_dec_slice;
  avc.do_psnr = false;
  static const char* presetText[] = {"", "Encoding preset: SP (Short Projects)",
                                     "Encoding preset: MP (Medium Projects)",
                                     "Encoding preset: LP (Long Projects)"};
  LogAdd(LK_INFO, presetText[qmin]);
  LogAddBoolean(LK_INFO, "2-pass encoding", s.enc_twopass);
  LogAddBoolean(LK_INFO, "Engine Log", s.enc_Log_Engine_Messages);
  LogAddBoolean(LK_INFO, "Don't fix audio gaps", s.Aud_no_fix_gaps);
  avc.no_audio_gap_fix = s.Aud_no_fix_gaps;
}

std::string TMainJob::ProjectVolumeName()
{
  Tinput_titlesets& p = d_->project;
  std::string firstFile;
  if (p.Count() && p.Segment(0)->FileSet.Count() && p.Segment(0)->FileSet.Files(0)->File_Cluster.Count())
    firstFile = p.Segment(0)->FileSet.Files(0)->File_Cluster.Files(0)->GetFileName();
  return VolumeNameFor(firstFile, p.Project_Name, p.project_name_changed, d_->services.mounts);
}

bool TMainJob::OutputPlaceCleared(TOutputLock& lock, const std::string& burnFolder, const std::string& image,
                                  const std::string& wf, bool toImage)
{
  lock.ClearDeadRunLeftovers(burnFolder, image, wf);
  // Nothing is written through a link: it may lead anywhere outside the working folder.
  if (const std::string refusal = OutputPlaceRefusal(burnFolder, toImage ? image : std::string());
      !refusal.empty()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s. Choose another project name or remove it",
              {burnFolder, refusal});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  std::error_code ec;
  if (fs::is_directory(burnFolder, ec) && !fs::is_empty(burnFolder, ec) && !OldFolderEmptied(burnFolder, wf))
    return false;
  if (toImage && fs::exists(fs::symlink_status(image, ec)) && !d_->noPromptOverwrite &&
      d_->services.prompt->Ask(OverwriteImageQuestion(image)) != PA_YES)
    return StopBeforeBuild(OPS_CONVERSION_CANCELLED);
  // What the user agreed to lose is the file there now: one put there later is kept.
  d_->imageConsentTaken = toImage;
  if (toImage) d_->agreedImage = AgreedFileAt(image);
  return true;
}

bool TMainJob::OldFolderEmptied(const std::string& burnFolder, const std::string& wf)
{
  // A disc made again from its own folder would lose its source before reading it.
  if (const std::string source = FileInsideFolder(ProjectSourceFiles(d_->project), burnFolder);
      !source.empty()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s. Choose another project name or empty the folder",
              {burnFolder, SafeFormat(LocalisedText("it holds the source \"%s\""), {source})});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (!d_->noPromptOverwrite && d_->services.prompt->Ask(OverwriteFolderQuestion(burnFolder)) != PA_YES)
    return StopBeforeBuild(OPS_CONVERSION_CANCELLED);
  std::string why;
  TFolderProof asked; // the user said a DVD there may be replaced
  asked.whole_disc_too = true;
  if (!DeleteDvdFolder(burnFolder, wf, &why, asked)) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s. Choose another project name or empty the folder",
              {burnFolder, why});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  return true;
}

bool TMainJob::ProjectFitsTarget(const std::string& burnFolder)
{
  Tinput_titlesets& p = d_->project;
  AvConverter& avc = *d_->avc;
  avc.SetInput_TitleSets(p);
  avc.SetWorking_folder(burnFolder);
  d_->status.SetDvdFolder(burnFolder);

  avc.project_size = ProjectSizeFor(p.target_size_mb);
  avc.Include_original_in_project = false;
  const std::int64_t left = std::max<std::int64_t>(avc.size_left_for_video(), 0);
  LogAddFmt(LK_INFO, "Project size %s (%s audio - %s video)",
            {ByteSizeToMBStr(avc.project_size), ByteSizeToMBStr(avc.estimated_audio_size()),
             ByteSizeToMBStr(left)});
  if (left == 0) {
    LogAdd(
        LK_ERROR,
        "Project too big to fit on the target size. Remove some video titles or increase the target size.");
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (!QualityAcceptable(left, avc.Total_Duration(true))) {
    if (d_->services.prompt->Ask(QualityWarningQuestion()) != PA_YES) {
      LogAdd(LK_ERROR, "User cancelled conversion after quality warning.");
      return StopBeforeBuild(OPS_CONVERSION_CANCELLED);
    }
    LogAdd(LK_WARNING, "QUALITY WARNING: User has accepted heavy compression.");
  }
  avc.ConversionPriority = NiceFor(d_->settings.Settings().Enc_Conversion_priority);
  LogAddBoolean(LK_INFO, "Multicore support in resize", std::thread::hardware_concurrency() > 1);
  return true;
}

bool TMainJob::OutputFolderTaken(TOutputLock& lock, const std::string& burnFolder)
{
  // Made here, never through a link put at its place since the check.
  const bool made = ::mkdir(burnFolder.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" cannot be made: %s", {burnFolder, std::string(std::strerror(errno))});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (const std::string refusal = OutputPlaceRefusal(burnFolder, {}); !refusal.empty()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s", {burnFolder, refusal});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  int err = 0;
  d_->outputFolder = TFolderHandle::Open(burnFolder, err);
  if (made && d_->outputFolder.Valid()) MarkFolderMade(lock);
  // From here on the build writes through the folder as it was checked, never through a link.
  if (const std::string why = d_->avc->TakeOutputFolder(); !why.empty()) {
    LogAdd(LK_ERROR, why);
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  return true;
}

void TMainJob::MarkFolderMade(TOutputLock& lock)
{
  // The folder's own proof that this run made it: a later run removes what this one leaves
  // only when the mark inside carries the token its lock names.
  struct stat made
  {
  };
  if (::fstat(d_->outputFolder.Fd(), &made) != 0) return;
  d_->folderMade = made;
  // Recorded before the mark is written: a run stopped in between leaves a mark its lock proves.
  const std::string token = RandomToken();
  lock.RecordFolderMade(made, token);
  const int fd = d_->outputFolder.CreateFile(kRunMarkName, O_WRONLY, 0600);
  if (fd >= 0 && WriteAll(fd, token + "\n")) PauseAt("run-mark");
  if (fd >= 0) ::close(fd);
}

void TMainJob::SetPreviewVisible(bool visible)
{
  d_->previewVisible = visible;
  // The display stays awake while the preview shows a conversion.
  if (d_->converting.load()) d_->power->SetConverting(true, visible);
}

const TPowerManager& TMainJob::PowerManager() const
{
  return *d_->power;
}

bool TMainJob::StartConversion()
{
  AvConverter& avc = *d_->avc;
  avc.stages = &d_->stages;
  d_->ended.store(false);
  d_->converting.store(true);
  d_->progress.store(0);
  d_->finalizations.store(0);
  d_->finalizing.store(false);
  d_->monitor.Reset();
  d_->startMs = NowMs();
  d_->elapsedMs = 0;
  d_->power->SetConverting(true, d_->previewVisible);
  avc.Async_create_dvd();
  std::int64_t lastShown = -1, lastTick = 0;
  while (!d_->ended.load()) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    if (TCustomLog* log = g_process_log.load()) log->ProcessNotifications();
    if (StopSignalReceived() && avc.Cancel_state() == CANCEL_NONE) d_->CancelOnSignal();
    std::int64_t pr = d_->progress.load();
    if (pr != lastShown && NowMs() - lastTick >= 1000) {
      lastShown = pr;
      lastTick = NowMs();
      std::fprintf(stderr, "Converting: %.1f%%\n", double(pr) * 100.0 / double(kProgressScale));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  avc.Wait();
  d_->converting.store(false);
  d_->power->SetConverting(false, d_->previewVisible);
  ConversionEnded();
  return true;
}

namespace {

// The build's own account is not taken on trust: the folder may have been removed or a
// source cut short while it ran.
bool BuiltDvdIsSound(AvConverter& avc, Tinput_titlesets& project, const std::vector<TSourceState>& sources)
{
  std::vector<std::int64_t> expected;
  for (int i = 0; i < project.Count(); ++i)
    expected.push_back(project.Segment(i)->duration() - project.Segment(i)->menu_duration);
  TBuildCheck check;
  // Read back only the folder the build wrote into.
  if (std::string moved = avc.OutputFolderMoved(); !moved.empty())
    check.errors.push_back(std::move(moved));
  else
    check = CheckBuiltDvd(DvdFolderOf(avc.IFO_Builder().IFO_Path), expected, sources);
  for (const std::string& w : check.warnings)
    LogAdd(LK_WARNING, w);
  for (const std::string& e : check.errors)
    LogAddFmt(LK_ERROR, "The DVD is not usable: %s", {e});
  return check.errors.empty();
}

} // namespace

void TMainJob::ConversionEnded()
{
  AvConverter& avc = *d_->avc;
  bool burn = false;
  d_->elapsedMs = NowMs() - d_->startMs;
  const std::string elapsed = TTimeEstimate::HoursMinutesSeconds(d_->elapsedMs);
  {
    // The build's last frame is no longer what the window should show.
    std::lock_guard<std::mutex> g(d_->detailLock);
    d_->detail.clear();
  }
  const bool checked = avc.Cancel_state() != CANCEL_NONE || d_->userCancelled ||
                       BuiltDvdIsSound(avc, d_->project, d_->sourceStates);
  // The window tells the outcome now, with the time of the conversion alone.
  const auto report = [this] {
    if (d_->conversionEndReport) d_->conversionEndReport();
  };
  if (!checked) {
    op_status_ = OPS_CONVERSION_FAILED;
    d_->Broadcast(RC_CONVERSION_ENDED, 0);
    d_->status.SetCompletion("failed");
    LogAddFmt(LK_INFO, "Conversion failed after %s", {elapsed});
    report();
    FinishActions({});
  } else if (avc.Cancel_state() != CANCEL_NONE || d_->userCancelled) {
    op_status_ = d_->userCancelled || avc.Cancel_state() == CANCEL_USER ? OPS_CONVERSION_CANCELLED
                                                                        : OPS_CONVERSION_FAILED;
    d_->Broadcast(RC_CONVERSION_ENDED, 0);
    d_->status.SetCompletion(op_status_ == OPS_CONVERSION_CANCELLED ? "cancelled" : "failed");
    if (op_status_ == OPS_CONVERSION_CANCELLED)
      LogAddFmt(LK_INFO, "Conversion cancelled after %s", {elapsed});
    else
      LogAddFmt(LK_INFO, "Conversion failed after %s", {elapsed});
    report();
    FinishActions({});
  } else {
    d_->Broadcast(RC_CONVERSION_ENDED, 1);
    d_->status.SetCompletion("ok");
    LogAddFmt(LK_INFO, "Conversion completed in %s", {elapsed});
    dvd_folder_ = DvdFolderOf(avc.IFO_Builder().IFO_Path);
    // The disc is whole: no image or disc carries the run's mark.
    if (d_->folderMade) d_->outputFolder.RemoveFile(kRunMarkName);
    if (d_->outputLock) d_->outputLock->FolderFinished();
    LogSizeSummary();
    // A halt that came as the conversion ended still ends the program before any burn.
    burn = d_->settings.Settings().Burn_On_Dvd && !d_->halted;
    report();
    if (!burn) FinishActions(dvd_folder_);
  }
  LogAdd(LK_DECORATION, "***************** Encoding end **********************");
  try {
    avc.Clear();
  } catch (...) {
  }
  // The disc bears the project's name, the one its title menu shows; after the folder only
  // when the project has none.
  if (burn) Burn(false, dvd_folder_, DefaultDiscName(true, d_->project.Project_Name, dvd_folder_));
}

namespace {

// Whether the window's burn window was closed without burning.
struct TWindowAnswer : IBurnMediaDialog
{
  std::unique_ptr<IBurnMediaDialog> inner;
  bool refused = false;
  bool Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
               std::int64_t sectors, TBurnChoice& choice) override
  {
    refused = !inner->Execute(settings, engine, iso_path, sectors, choice);
    return !refused;
  }
};

// Once the burn is over, nothing points at its control or its output lock any more.
struct TBurnRelease
{
  TBurnControl*& burn;
  TDiscBackend* disc;
  ~TBurnRelease()
  {
    burn = nullptr;
    disc->Image().OnPartialImage = nullptr;
    disc->Image().OnPlaceholder = nullptr;
    disc->OnDriveFile = nullptr;
  }
};

// What the burn makes beside the output is recorded, so that the next run of this output
// clears it when this one is ended before it could.
void RecordBesideOutput(TOutputLock* lock, TDiscBackend* disc)
{
  if (!lock) return;
  disc->Image().OnPartialImage = [lock](const std::string& path, int fd) {
    lock->RecordPartialImage(path, fd);
  };
  disc->Image().OnPlaceholder = [lock](const std::string& path, int fd) {
    lock->RecordPlaceholder(path, fd);
  };
  disc->OnDriveFile = [lock](const std::string& path, int fd) { lock->RecordDriveFile(path, fd); };
}

} // namespace

// cancelled: the user closed the window's burn window without burning.
bool TMainJob::BurnDidNotStart(const std::string& folder, bool cancelled)
{
  op_status_ = cancelled ? OPS_BURN_CANCELLED : OPS_BURN_FAILED;
  d_->Broadcast(RC_BURN_ENDED, 0);
  d_->status.SetCompletion(cancelled ? "cancelled" : "failed");
  // What was to be burnt stays: an image, or a DVD folder.
  std::string image = folder;
  const bool isImage = FindIsoInFolder(image);
  if (cancelled && isImage)
    LogAdd(LK_INFO, "The burn was cancelled: the image is kept as it is");
  else if (cancelled)
    LogAdd(LK_INFO, "The burn was cancelled: the DVD folder is kept as it is");
  else if (isImage)
    LogAdd(LK_ERROR, "The burn did not start: the image is kept as it is");
  else
    LogAdd(LK_ERROR, "The burn did not start: the DVD folder is kept as it is");
  FinishActions({});
  return false;
}

// lastShown is the last whole percent printed; it outlives the burn's control. The writer's
// thread and the end of the burn both report progress, so it is taken in one step.
TBurnControlHooks TMainJob::BurnHooks(std::atomic<int>& lastShown)
{
  TBurnControlHooks hooks;
  hooks.prompt = d_->services.prompt;
  hooks.status = &d_->status;
  hooks.broadcast = [this](TRemoteCode code, std::int64_t value) { d_->Broadcast(code, value); };
  // Printed as a bar would follow it: every whole percent, and the end however fast it came.
  hooks.progress = [this, &lastShown](double percent) {
    if (d_->burnWindow.progress) d_->burnWindow.progress(percent);
    const int whole = int(std::clamp(percent, 0.0, 100.0));
    if (lastShown.exchange(whole) == whole) return;
    std::fprintf(stderr, "Burning: %.1f%%\n", percent);
  };
  hooks.finish = [this](TOperation_Status status, const std::string& path) {
    op_status_ = status;
    FinishActions(path);
  };
  const std::string wf = d_->settings.WorkingFolder();
  // Only the folder this run wrote into goes once burnt, whatever was put at its name since.
  hooks.delete_folder = [this](const std::string& f) { return d_->RemoveRunFolder(f, true); };
  hooks.working_folder = wf;
  hooks.write_error = d_->burnWindow.write_error;
  hooks.status_text = d_->burnWindow.status_text;
  return hooks;
}

// The window's burn window when there is one, else the check without a window; refused
// then tells whether the window was closed without burning (null without a window).
std::unique_ptr<IBurnMediaDialog> TMainJob::BurnMediaCheck(const bool*& refused)
{
  refused = nullptr;
  if (d_->burnWindow.dialog)
    if (auto dialog = d_->burnWindow.dialog(d_->burnWriter, [this] { d_->Pump(); })) {
      auto answer = std::make_unique<TWindowAnswer>();
      answer->inner = std::move(dialog);
      refused = &answer->refused;
      return answer;
    }
  return std::make_unique<THeadlessMediaCheck>(*d_->services.prompt, d_->burnWriter, [this] { d_->Pump(); });
}

void TMainJob::WaitForBurn(TBurnControl& control)
{
  d_->power->SetConverting(true, false);
  while (control.Running()) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    if (TCustomLog* log = g_process_log.load()) log->ProcessNotifications();
    if (StopSignalReceived() && control.Status() != OPS_BURN_CANCELLED) {
      LogAddFmt(LK_INFO, "Signal %d received: the burn is cancelled", {StopSignalReceived()});
      control.Cancel();
    }
    d_->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  d_->power->SetConverting(false, false);
}

bool TMainJob::Burn(bool from_existing, const std::string& folder, const std::string& disc_name)
{
  result_path_.clear();
  if (!d_->PrepareBurnEngine()) return BurnDidNotStart(folder, false);

  std::atomic<int> lastShown{-1};
  TBurnControlHooks hooks = BurnHooks(lastShown);
  // The file at the image's name this burn may replace: the one agreed to before the build,
  // else the one there when the burn window is accepted or a run allowed to overwrite burns.
  hooks.image_accepted = [this, from_existing](const std::string& image) {
    std::optional<struct stat> agreed;
    if (!from_existing && d_->imageConsentTaken)
      agreed = d_->agreedImage;
    else if (d_->burnWindow.dialog || d_->noPromptOverwrite)
      agreed = AgreedFileAt(image);
    if (d_->disc) d_->disc->Image().AgreeToReplace(agreed);
  };
  if (from_existing) d_->status.SetDvdFolder(folder);
  TBurnControl control(*d_->engine, d_->settings.Settings(), std::move(hooks));
  const bool* refused = nullptr;
  std::unique_ptr<IBurnMediaDialog> check = BurnMediaCheck(refused);
  d_->burn = &control;
  TBurnRelease release{d_->burn, d_->disc};
  RecordBesideOutput(d_->outputLock, d_->disc);
  if (!control.StartBurn(from_existing, folder, disc_name, *check))
    return BurnDidNotStart(folder, refused && *refused);
  WaitForBurn(control);
  result_path_ = control.ResultPath();
  op_status_ = control.Status().value_or(OPS_BURN_FAILED);
  // A burn of an existing folder is an operation of its own: a halt ends the program after it.
  if (from_existing && d_->halted && QCoreApplication::instance())
    QCoreApplication::exit(int(ExitStatusFor(op_status_)));
  return op_status_ == OPS_SUCCESS;
}

void TMainJob::SetBurnWindow(TBurnWindow window)
{
  d_->burnWindow = std::move(window);
}

void TMainJob::LogSizeSummary()
{
  const std::int64_t mb = d_->project.target_size_mb;
  const std::int64_t target = mb * (std::int64_t(1) << 20);
  const std::int64_t total = FolderBytes(dvd_folder_);
  const std::string name = LocalisedText(TargetSizeName(mb)) + " " + ByteSizeToMBStr(target);
  const double occupation = target > 0 ? 100.0 * double(total) / double(target) : 0;
  if (total > target)
    LogAddFmt(LK_WARNING, "Total size %s, Target size %s (Overflow %s), Occupation %.2f%%",
              {ByteSizeToMBStr(total), name, ByteSizeToMBStr(total - target), occupation});
  else
    LogAddFmt(LK_INFO, "Total size %s, Target size %s, Occupation %.2f%%",
              {ByteSizeToMBStr(total), name, occupation});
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
  c.folder_made_by_run = d_->folderMade && StillSameFile(c.conversion_folder, *d_->folderMade);
  c.remove_run_folder = [this](const std::string& folder) { return d_->RemoveRunFolder(folder, false); };
  c.sound = d_->sound;
  c.show_result = d_->showResult;
  c.dont_show_result = d_->settings.Settings().Burn_Dont_Eject_At_Completion;
  c.cleanup_answer = std::exchange(d_->cleanupAnswer, std::nullopt);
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

void TMainJob::SetWindowRemoteTarget(IRemoteTarget* target)
{
  d_->window = target;
}

TMenu_Templates& TMainJob::TemplateList()
{
  return d_->templates;
}

std::string TMainJob::TemplatesFolder() const
{
  return d_->TemplatesFolder();
}

void TMainJob::SetTemplateScanWait(std::function<void()> wait)
{
  d_->templateScanWait = std::move(wait);
}

TBurningEngine* TMainJob::WriterEngine()
{
  return d_->Engine(d_->settings.Settings().Burn_Drive_Address.empty());
}

TMenu_Templates& TMainJob::MenuTemplates()
{
  d_->LoadTemplateList();
  return d_->templates;
}

void TMainJob::ExecuteRemote(int command)
{
  if (auto cmd = DecodeRemoteCommand(RemoteWParam(d_->Index(), RC_COMMAND), command, d_->Index()))
    ExecuteRemoteCommand(*cmd, d_->router);
}

int TMainJob::InstanceIndex() const
{
  return d_->Index();
}

bool TMainJob::Open(const TStartupDecision& decision, TRunExitStatus& early)
{
  for (const std::string& word : decision.taken_as_files)
    LogAddFmt(LK_WARNING,
              "Command line: \"%s\" names an existing file or folder: it is taken as a file, not as a switch",
              {word});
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
    // A template file the user named that cannot be read is a bad argument, not a disc
    // quietly made without menus.
    std::error_code ec;
    if (fs::exists(decision.menu_switch, ec)) {
      LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be used: nothing is converted", {decision.menu_switch});
      early = EXIT_NOTHING_TO_DO;
      return false;
    }
  }
  d_->shutdown = decision.shutdown;
  d_->closeOnEnd = decision.close_on_end;
  d_->noPromptOverwrite = decision.no_prompt_overwrite;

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

TRunExitStatus TMainJob::Run(const TStartupDecision& decision)
{
  // The session notices stop when the run ends.
  struct EndOfRun
  {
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
    LogAdd(LK_ERROR, decision.immediate_convert
                         ? "Nothing to convert: no file was given (use file=, fl= or name the files)"
                         : "Nothing to do: give the files to convert and auto=true");
    return EXIT_NOTHING_TO_DO;
  }
  AddFiles(decision.files);
  if (StopSignalReceived()) {
    LogAddFmt(LK_INFO, "Signal %d received: nothing is converted", {StopSignalReceived()});
    op_status_ = OPS_CONVERSION_CANCELLED;
    d_->status.SetCompletion("cancelled");
    return EXIT_CANCELLED;
  }
  if (d_->project.Count() == 0) {
    LogAdd(LK_ERROR, "Nothing to convert: none of the given files can be converted");
    return EXIT_NOTHING_TO_DO;
  }
  if (!decision.immediate_convert) {
    LogAdd(LK_ERROR, "Nothing converted: without a window the conversion starts only with auto=true");
    return EXIT_NOTHING_TO_DO;
  }
  Convert();
  // Another run writing the same DVD folder: this start is a bad request, like a bad switch.
  if (d_->outputBusy) return EXIT_NOTHING_TO_DO;
  return ExitStatusFor(op_status_);
}

int RunProgram(int argc, char** argv, TWindowRunner window, TLanguageStarter language)
{
  TCmdLine cmd;
  TStartupEnvironment env = SystemStartupEnvironment();
  if (auto bad = UnknownSwitch(cmd)) {
    std::fprintf(stderr, "QuivandaDVD: unknown switch \"%s\"\n%s", bad->c_str(), UsageText().c_str());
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
  ConfigureProgramLogFiles(log);
  // The user reads the log in the program's language.
  log.SetOnLogAdded([](TCustomLog&, const TLogRecord& r) {
    if (r.Kind == LK_DECORATION) return;
    std::fprintf(stderr, "%s\t%s\n", std::string(r.Kind_AsText()).c_str(),
                 (r.localised.empty() ? r.Unlocalised : r.localised).c_str());
  });
  log.Start();
  const std::shared_ptr<void> programLanguage = language ? language() : nullptr;
  SetSettingsWarningHandler([](const std::string& text) { LogAdd(LK_WARNING, text); });

  ApplyCoreLimitUnlock(SettingsStore());
  PlatformKeyValueStore keys(SettingsStore());
  TRunSettings settings(ProgramFolder(), keys);
  settings.Load();
  settings.ApplyOverrides(cmd);

  TBatchPrompt batchPrompt(decision.no_prompt_overwrite);
  TStopSignalPrompt prompt(batchPrompt);
  auto powerOff = MakeLogindPowerOff();
  auto powerRequests = MakeSessionPowerRequests();
  auto sessionNotices = MakeLogindSessionNotifications();
  TMainJobServices services;
  services.session = sessionNotices.get();
  services.prompt = &prompt;
  services.power_off = powerOff.get();
  services.power_requests = powerRequests.get();
  TRunExitStatus status;
  {
    TStopSignals stopSignals;
    TMainJob job(settings, services);
    status = job.Run(decision);
    if (status == EXIT_CONVERTED && !job.ResultPath().empty()) std::printf("%s\n", job.ResultPath().c_str());
  }
  log.ProcessNotifications();
  log.Stop();
  return int(status);
}

} // namespace qv
