// The main job's build: its events tied to the job, the build followed to its end, and the
// end of the conversion (the DVD read back, the outcome told, the burn or the finish).
#include "app/main_job_state.h"

#include "app/burn_control.h"
#include "app/conversion_status.h"
#include "app/convert_checks.h"
#include "app/window_state.h"
#include "foundation/folder_copier.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_global.h"
#include "foundation/utils.h"
#include "production/av_converter.h"
#include "project/menu_scene.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qv {

namespace {

std::int64_t NowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t FolderBytes(const std::string& folder)
{
  TBrowseTree tree;
  tree.BrowseSync(folder, true);
  return tree.TotalFileSize();
}

} // namespace

void TMainJob::Impl::Wire()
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
  avc->OnConversionEnd = [this](AvConverter&) {
    finalizing.store(false);
    ended.store(true);
  };
  WireMenus();
}

void TMainJob::Impl::WireMenus()
{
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
                       BuiltDvdIsSound(avc, d_->Converted(), d_->sourceStates);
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
    burn = ConversionCompleted(elapsed, report);
  }
  LogAdd(LK_DECORATION, "***************** Encoding end **********************");
  try {
    avc.Clear();
  } catch (...) {
  }
  // The disc bears the project's name, the one its title menu shows; after the folder only
  // when the project has none.
  if (burn) Burn(false, dvd_folder_, DefaultDiscName(true, d_->Converted().Project_Name, dvd_folder_));
}

// The end of a build whose DVD was read back sound; true when the burn follows.
bool TMainJob::ConversionCompleted(const std::string& elapsed, const std::function<void()>& report)
{
  AvConverter& avc = *d_->avc;
  d_->Broadcast(RC_CONVERSION_ENDED, 1);
  d_->status.SetCompletion("ok");
  LogAddFmt(LK_INFO, "Conversion completed in %s", {elapsed});
  dvd_folder_ = DvdFolderOf(avc.IFO_Builder().IFO_Path);
  // The disc is whole: no image or disc carries the run's mark.
  if (d_->folderMade) d_->outputFolder.RemoveFile(kRunMarkName);
  if (d_->outputLock) d_->outputLock->FolderFinished();
  LogSizeSummary();
  // A halt that came as the conversion ended still ends the program before any burn.
  const bool burn = d_->settings.Settings().Burn_On_Dvd && !d_->halted;
  report();
  if (!burn) FinishActions(dvd_folder_);
  return burn;
}

void TMainJob::LogSizeSummary()
{
  const std::int64_t mb = d_->Converted().target_size_mb;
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

} // namespace qv
