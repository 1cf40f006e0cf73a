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
#include "project/disc_room.h"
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
  build.monitor.PostDetails = [this](std::string text) { build.SetDetail(std::move(text)); };
  build.monitor.PostProgress = [this](std::int64_t scaled) {
    build.progress.store(scaled);
    Broadcast(RC_CONVERSION_PROGRESS, scaled);
  };
  avc->OnConversionStart = [this](AvConverter&) {
    Broadcast(RC_CONVERSION_STARTED, 0);
    build.titleset.store(-1);
    status.SetCompletion("converting");
  };
  avc->OnInputFileChange = [this](AvConverter& c) {
    build.finalizing.store(false);
    build.titleset.store(c.Current_Ts_Index());
    LogTitlesetReport(c);
  };
  // Worker thread: the last writes of a titleset can take a while on a slow drive.
  avc->OnFinalizeTitle = [this](AvConverter& c) {
    LogAddFmt(LK_INFO, "Finalizing titleset #%d...", {c.Current_Ts_Index() + 1});
    build.finalizing.store(true);
    build.finalizations.fetch_add(1);
  };
  avc->OnConvertionProgress = [this](AvConverter&, std::int64_t p, std::int64_t, std::int64_t total) {
    build.monitor.OnProgress(p, total);
  };
  avc->OnConvertionDetails = [this](AvConverter&, const std::string& text) { build.monitor.OnDetails(text); };
  // The end is told once, on the program's thread, where the rest of the run goes on.
  avc->OnConversionEnd = [this](AvConverter&) {
    build.finalizing.store(false);
    if (!build.ended.exchange(true)) PostToJob([this] { job.BuildEnded(); });
  };
  WireMenus();
}

void TMainJob::Impl::WireMenus()
{
  avc->OnMenuConversionStart = [this](AvConverter&) {
    build.finalizing.store(false);
    LogAdd(LK_INFO, "Rendering menu...");
    build.menuScene.store(-1);
    build.titleset.store(-1);
    build.menuProgress.store(0);
    build.menuPhase.store(true);
  };
  avc->OnMenuConversionEnd = [this](AvConverter&) {
    build.finalizing.store(false);
    build.menuPhase.store(false);
  };
  // Worker thread: the scene and progress are stored for the window to read.
  avc->OnMenuConversionProgress = [this](TAdvanced_menu_encoder&, TMenu_Scene* scene, std::int64_t p,
                                         std::int64_t total) {
    build.menuProgress.store(ScaledProgress(p, total));
    if (scene) build.menuScene.store(int(scene->style) * 65536 + std::clamp(scene->kind_index, 0, 65535));
  };
  avc->OnMenuConversionDetails = [this](TFFMpeg_encoder&, std::int64_t, int frame, int frames, float fps,
                                        float video, float audio) {
    build.monitor.OnDetails(MenuEncodingDetails(frame, frames, fps, video, audio));
  };
}

void TMainJob::StartConversion()
{
  AvConverter& avc = *d_->avc;
  avc.stages = &d_->stages;
  d_->build.Reset(NowMs());
  d_->power->SetConverting(true, d_->previewVisible);
  avc.Async_create_dvd();
}

void TMainJob::BuildEnded()
{
  if (d_->endHeld) {
    d_->heldEnd = [this] { BuildEnded(); };
    return;
  }
  d_->avc->Wait();
  d_->build.running.store(false);
  d_->power->SetConverting(false, d_->previewVisible);
  // A burn that follows ends the run at its own end.
  if (!ConversionEnded()) EndRun();
}

void TMainJob::WaitForRunEnd(const bool& over)
{
  AvConverter& avc = *d_->avc;
  std::int64_t lastShown = -1, lastTick = 0;
  while (!over) {
    d_->DeliverEvents();
    if (TCustomLog* log = g_process_log.load()) log->ProcessNotifications();
    const bool building = d_->build.running.load() && !d_->build.ended.load();
    if (building && StopSignalReceived() && avc.Cancel_state() == CANCEL_NONE) d_->CancelOnSignal();
    if (StopSignalReceived()) d_->CancelBurnOnSignal();
    const std::int64_t pr = d_->build.progress.load();
    if (building && pr != lastShown && NowMs() - lastTick >= 1000) {
      lastShown = pr;
      lastTick = NowMs();
      const std::string line =
          SafeFormat(LocalisedText("Converting: %.1f%%"), {double(pr) * 100.0 / double(kProgressScale)});
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!over) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// The build's own account is not taken on trust: the folder may have been removed or a
// source cut short while it ran.
bool BuiltDvdIsSound(AvConverter& avc, Tinput_titlesets& project, const std::vector<TSourceState>& sources)
{
  // Each title lasts as long as its files' longest streams, moved by their delays.
  std::vector<std::int64_t> expected;
  for (int i = 0; i < project.Count(); ++i)
    expected.push_back(project.Segment(i)->FileSet.TotalDuration());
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

bool TMainJob::ConversionEnded()
{
  AvConverter& avc = *d_->avc;
  bool burn = false;
  d_->build.elapsedMs = NowMs() - d_->build.startMs;
  const std::string elapsed = TTimeEstimate::HoursMinutesSeconds(d_->build.elapsedMs);
  // The build's last frame is no longer what the window should show.
  d_->build.SetDetail({});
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
  return burn && StartBurn(false, dvd_folder_, DefaultDiscName(true, d_->Converted().Project_Name, dvd_folder_),
                           [this] { EndRun(); });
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
  if (d_->output.folderMade) d_->output.folder.RemoveFile(kRunMarkName);
  if (d_->output.lock) d_->output.lock->FolderFinished();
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
  const std::int64_t target = mb * kTargetMegabyte;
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
