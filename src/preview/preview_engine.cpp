/*
 * Keeps the run state and the time line that the preview engines share. Start, Pause, Resume and
 * Stop claim an atomic flag first, then ask the derived class's hook and restore the flag when it
 * refuses. A posted unit goes through PostStream, which stamps it and hands it to DoPost. FTsLock
 * guards the stamps, since posting and playback both use them.
 */
#include "preview/preview_engine.h"

#include "foundation/log.h"
#include "preview/preview_control.h"

namespace qv {

namespace {

TGroupTimeStamp ZeroStamp()
{
  TGroupTimeStamp ts;
  ts.value = 0;
  return ts;
}

// Succeeds only while the flag still holds from, so of two racing callers just one goes on to run
// the hook.
bool Flip(std::atomic<int>& flag, int from, int to)
{
  int expected = from;
  return flag.compare_exchange_strong(expected, to);
}

} // namespace

TBasePreviewEngine::TBasePreviewEngine(TBaseQelPreviewWindow* parent) : FPreviewWindow(parent)
{
  for (auto& ts : Fsource_ts)
    ts = ZeroStamp();
  if (parent) FRealTime = parent->Real_time();
}

TBasePreviewEngine::~TBasePreviewEngine() = default;

bool TBasePreviewEngine::Start()
{
  if (!Flip(FStarted, 0, 1)) return false;
  if (DoStart()) return true;
  FStarted = 0;
  return false;
}

bool TBasePreviewEngine::Pause()
{
  if (!Flip(FPaused, 0, 1)) return false;
  if (DoPause()) return true;
  FPaused = 0;
  return false;
}

bool TBasePreviewEngine::Resume()
{
  if (!Flip(FPaused, 1, 0)) return false;
  if (DoResume()) return true;
  FPaused = 1;
  return false;
}

bool TBasePreviewEngine::Stop(bool immediate)
{
  if (!Flip(FStarted, 1, 0)) return false;
  if (DoStop(immediate)) {
    // A stop ends a pause too, so the next Start does not begin paused; a refused stop leaves the
    // pause as it was.
    FPaused = 0;
    return true;
  }
  FStarted = 1;
  return false;
}

void TBasePreviewEngine::Post_begin()
{
  {
    std::lock_guard lock(FTsLock);
    for (auto& ts : Fsource_ts)
      ts = ZeroStamp();
    for (auto& r : Frelative_ts)
      r = 0;
  }
  FPostReceived = 0;
  DoPost_begin();
}

void TBasePreviewEngine::ResetPost(bool)
{
  // Only the group ends here. The stamps stay, so the next unit continues the time line, whereas
  // Post_begin sets it back to zero.
  FPostReceived = 0;
}

bool TBasePreviewEngine::PostStream(const TPreviewParam& param, IReceivedStream& rs)
{
  StampPost(rs.Getsource_ts());
  return DoPost(param, rs);
}

// Maps source stamps to a relative line without gaps. From a fresh engine, stamps 1000, 1040 and
// 1080 give 0, 40 and 80 and a frame length of 40; a discontinuous 5000 then opens a group at 120.
void TBasePreviewEngine::StampPost(const TGroupTimeStamp& s)
{
  std::lock_guard lock(FTsLock);
  if (s.GetIsNoPts()) {
    Fsource_ts[TS_POST].value += FPostFrame_duration;
    Frelative_ts[TS_POST] += FPostFrame_duration;
    return;
  }
  if (FPostReceived.exchange(1) == 0 || s.discontinuous) {
    // A new group continues the time line one frame after the last unit.
    Fsource_ts[TS_FIRST] = s;
    Frelative_ts[TS_FIRST] = Frelative_ts[TS_POST] + FPostFrame_duration;
  } else {
    FPostFrame_duration = s.value - Fsource_ts[TS_POST].value;
  }
  Fsource_ts[TS_POST] = s;
  Frelative_ts[TS_POST] = Frelative_ts[TS_FIRST] + s.value - Fsource_ts[TS_FIRST].value;
}

void TBasePreviewEngine::SetPostFrameDuration(std::int64_t duration)
{
  std::lock_guard lock(FTsLock);
  FPostFrame_duration = duration;
}

void TBasePreviewEngine::PostStamps(TGroupTimeStamp& source, std::int64_t& relative) const
{
  std::lock_guard lock(FTsLock);
  source = Fsource_ts[TS_POST];
  relative = Frelative_ts[TS_POST];
}

void TBasePreviewEngine::SetPlaybackTs(const TGroupTimeStamp& source, std::int64_t relative)
{
  std::lock_guard lock(FTsLock);
  Fsource_ts[TS_PLAYBACK] = source;
  Frelative_ts[TS_PLAYBACK] = relative;
}

std::int64_t TBasePreviewEngine::Getrelative_ts(TTimeStampType i) const
{
  std::lock_guard lock(FTsLock);
  return Frelative_ts[i];
}

TGroupTimeStamp TBasePreviewEngine::Getsource_ts(TTimeStampType i) const
{
  std::lock_guard lock(FTsLock);
  return Fsource_ts[i];
}

bool TBasePreviewEngine::PaintToCanvas(TQelPictureBase&)
{
  return Active() && Started();
}

void TBasePreviewEngine::Add_Skipped(int n)
{
  const int total = FSkipped_Frames.fetch_add(n) + n;
  LogAdd(LK_DBG_2, SafeFormat(LocalisedText("Skip %d frame(s) - %d skipped"), {n, total}));
}

} // namespace qv
