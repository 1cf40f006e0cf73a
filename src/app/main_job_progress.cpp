// What the window reads of a running conversion, and its controls: the pause, the cancel,
// the priority and the display kept awake.
#include "app/main_job_state.h"

#include "app/session_services.h"
#include "foundation/log.h"
#include "production/av_converter.h"

#include <mutex>
#include <utility>

namespace qv {

int mainjob::NiceFor(TThreadPriority p)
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

TOperationState TMainJob::OperationState() const
{
  if (d_->burner.Running()) return OS_BURNING;
  if (d_->avc && !d_->build.ended.load() && d_->build.running.load())
    return d_->avc->Cancel_state() != CANCEL_NONE ? OS_CANCELLING : OS_CONVERTING;
  return OS_IDLE;
}

void TMainJob::CancelOperation()
{
  d_->CancelOperation();
}

void TMainJob::CancelOnStopSignal()
{
  d_->CancelBurnOnSignal();
  if (d_->build.running.load() && !d_->userCancelled) d_->CancelOnSignal();
}

void TMainJob::SetConversionPaused(bool paused)
{
  if (d_->avc && d_->build.running.load() && d_->avc->Paused() != paused) d_->avc->SetPaused(paused);
}

bool TMainJob::ConversionPaused() const
{
  return d_->avc && d_->build.running.load() && d_->avc->Paused();
}

void TMainJob::HoldRunEnd(bool hold)
{
  d_->endHeld = hold;
  if (hold) return;
  // The events held come first, in their order, then the end; each goes as a call of its
  // own, never inside the caller's.
  if (!d_->heldEvents.empty()) d_->PostToJob([this] { d_->ReplayHeldEvents(); });
  if (auto end = std::exchange(d_->heldEnd, nullptr)) d_->PostToJob(std::move(end));
}

std::int64_t TMainJob::ConversionProgress() const
{
  return d_->build.progress.load();
}

std::int64_t TMainJob::ConversionElapsedMs() const
{
  return d_->build.elapsedMs;
}

void TMainJob::SetConversionEndReport(std::function<void()> report)
{
  d_->conversionEndReport = std::move(report);
}

TMainJob::TMenuPhase TMainJob::MenuPhase() const
{
  TMenuPhase m;
  m.active = d_->build.running.load() && d_->build.menuPhase.load();
  m.progress = d_->build.menuProgress.load();
  const int scene = d_->build.menuScene.load();
  m.has_scene = scene >= 0;
  if (m.has_scene) {
    m.style = EMenuStyle(scene / 65536);
    m.kind_index = scene % 65536;
  }
  return m;
}

TMainJob::TRunProgress TMainJob::Progress() const
{
  TRunProgress p;
  const TBuildWatch& b = d_->build;
  const bool running = b.running.load();
  p.progress = ConversionProgress();
  p.detail = b.Detail();
  p.menu = MenuPhase();
  p.titleset = running ? b.titleset.load() : -1;
  p.finalizations = b.finalizations.load();
  p.finalizing = running && b.finalizing.load();
  p.paused = ConversionPaused();
  p.project_name = d_->Converted().Project_Name;
  return p;
}

TThreadPriority TMainJob::ConversionPriority() const
{
  return d_->settings.Settings().Enc_Conversion_priority;
}

bool TMainJob::SetConversionPriority(TThreadPriority p)
{
  if (!d_->build.running.load()) return false;
  if (d_->avc->SetRunningPriority(mainjob::NiceFor(p))) return true;
  // Raising the priority needs a privilege the user rarely has.
  LogAdd(LK_WARNING, "The conversion thread priority could not be changed");
  return false;
}

void TMainJob::SetPreviewVisible(bool visible)
{
  d_->previewVisible = visible;
  // The display stays awake while the preview shows a conversion.
  if (d_->build.running.load()) d_->power->SetConverting(true, visible);
}

const TPowerManager& TMainJob::PowerManager() const
{
  return *d_->power;
}

} // namespace qv
