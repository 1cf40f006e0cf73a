/*
 * Carries video from post to paint. DoPost checks and copies each picture into a queue;
 * RenderFrame lets PickImage choose one for the pulse time, composes it off to the side and swaps
 * it into the draw data that PaintToCanvas copies from. Setting FRefresh has the current picture
 * composed again, which is how resizes and subtitle changes reach the screen. The queue,
 * parameters, viewport, shown list and draw data each have their own mutex, and scaling runs with
 * none of them held.
 */
#include "preview/raster_engine.h"

#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "preview/preview_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

int AlignUp4(int v)
{
  return (v + 3) & ~3;
}

// Formats the engine shows.
bool ShownFormat(EPixelFormat f)
{
  switch (f) {
  case PFMT_YUV420P:
  case PFMT_YUV422P:
  case PFMT_YUV440P:
  case PFMT_YUV444P:
  case PFMT_YUV410P:
  case PFMT_YUV411P:
  case PFMT_YUVJ420P:
  case PFMT_YUVJ422P:
  case PFMT_YUVJ440P:
  case PFMT_RGBA32:
  case PFMT_BGRA32:
    return true;
  default:
    return false;
  }
}

// Copies w x h of a picture in an 8-bit planar or a packed 32-bit format; false for others.
bool CopyPlanes(const PlaneView& src, int w, int h, EPixelFormat fmt, TQelPicture& dst)
{
  const auto& fi = FormatInfo(fmt);
  const bool planar = fi.pixel_type == PT_PLANAR && fi.sample_bytes == 1 && fi.nb_planes == 3;
  const bool packed32 = fi.pixel_type == PT_PACKED && fi.bpp == 32;
  if (!planar && !packed32) return false;
  const int planes = planar ? 3 : 1;
  for (int p = 0; p < planes; ++p)
    if (!src.data[p] || src.linesize[p] <= 0) return false;
  if (!dst.alloc(w, h, fmt, false, false)) return false;
  for (int p = 0; p < planes; ++p) {
    const bool chroma = planar && p > 0;
    // Negating before and after the shift rounds up: a width of 5 with a shift of 1 gives 3, where
    // a plain shift gives 2 and loses the last chroma column.
    const int cw = chroma ? -((-w) >> fi.x_chroma_shift) : w;
    const int ch = chroma ? -((-h) >> fi.y_chroma_shift) : h;
    const std::size_t bytes = std::size_t(cw) * (packed32 ? 4 : 1);
    // A shorter row would be read past its end. Failing here can leave dst partly filled, so the
    // caller has to discard it.
    if (std::size_t(src.linesize[p]) < bytes) return false;
    for (int y = 0; y < ch; ++y)
      std::memcpy(dst.FPicture.data[p] + std::ptrdiff_t(y) * dst.FPicture.linesize[p],
                  src.data[p] + std::ptrdiff_t(y) * src.linesize[p], bytes);
  }
  return true;
}

} // namespace

// b compares the output's shape with the wanted aspect: above 1 the output is too wide and the
// width shrinks, otherwise the height does. An output of 1000 x 1000 at 16:9 gives b = 0.5625, a
// height near 563 aligned to 564, and a viewport from 218 to 782.
void DisplayGeometry(int W, int H, float aspect, int& display_width, int& display_height, TRect& viewport)
{
  display_width = W;
  display_height = H;
  if (W > 0 && H > 0 && aspect > 0) {
    const float b = (float(W) / float(H)) / aspect;
    if (b > 1) {
      // Aligning can overshoot, as 1002 becomes 1004, so the cap keeps Left from going negative.
      display_width = std::min(AlignUp4(int(std::lround(float(W) / b))), W);
    } else {
      display_height = std::min(AlignUp4(int(std::lround(float(H) * b))), H);
    }
  }
  viewport.Left = (W - display_width) / 2;
  viewport.Top = (H - display_height) / 2;
  viewport.Right = viewport.Left + display_width;
  viewport.Bottom = viewport.Top + display_height;
}

// ---- picture holder ----

TThreadSafeImageHolder::TThreadSafeImageHolder(const PlaneView& src, int width, int height,
                                               EPixelFormat pix_fmt, const TGroupTimeStamp& src_ts,
                                               std::int64_t relative_ts)
    : Fsource_ts(src_ts), FRelative_ts(relative_ts)
{
  // A constructor has no result to return, so a failed or partial copy is released here and DoPost
  // asks Valid().
  if (width > 0 && height > 0 && !CopyPlanes(src, width, height, pix_fmt, FImg)) FImg.unalloc();
}

void TThreadSafeImageHolder::MarkRendered()
{
  FRenderTick = std::chrono::steady_clock::now();
  FRendered = true;
}

// ---- engine ----

TGdiPreviewEngine::TGdiPreviewEngine(TBaseQelPreviewWindow* parent) : TBasePreviewEngine(parent)
{
  FActive = true;
}

TGdiPreviewEngine::~TGdiPreviewEngine()
{
  dropPictures();
  FSubtitles.Clear();
}

void TGdiPreviewEngine::dropPictures()
{
  std::lock_guard lock(FPictsLock);
  FPicts.clear();
}

int TGdiPreviewEngine::QueuedPictures() const
{
  std::lock_guard lock(FPictsLock);
  return int(FPicts.size());
}

bool TGdiPreviewEngine::Accept(const TPreviewParam& param)
{
  return param.data_type == kPreviewVideo &&
         ShownFormat(AvToPixelFormat(AVPixelFormat(param.vid_pixel_format))) && param.vid_width > 0 &&
         param.vid_height > 0 && param.vid_display_width > 0 && param.vid_display_height > 0;
}

// True means a picture was queued. Subtitles return false even when stored, so false alone does
// not mean failure.
bool TGdiPreviewEngine::DoPost(const TPreviewParam& param, IReceivedStream& rs)
{
  if (param.data_type == kPreviewVideo) {
    if (!rs.Getselected()) return false;
    {
      std::lock_guard lock(FParamLock);
      rs.Write_Params(Fparam);
    }
    if (rs.Getparam_changed()) FVideo_Changed = true;
    if (!param.picture || param.picture_format <= 0) return false;
    const EPixelFormat fmt = AvToPixelFormat(AVPixelFormat(param.vid_pixel_format));
    if (!ShownFormat(fmt) || param.vid_width <= 0 || param.vid_height <= 0) return false;
    if (!RealTime()) {
      std::lock_guard lock(FPictsLock);
      // Outside real time the queue keeps the picture on show and one successor; a third is turned
      // away before the cost of copying it.
      if (FPicts.size() > 1) return false;
    }
    // The record starts with four plane pointers and four line sizes, as a plane view does.
    PlaneView planes;
    std::memcpy(&planes, param.picture, sizeof planes);
    TGroupTimeStamp ts;
    std::int64_t rel = 0;
    PostStamps(ts, rel);
    auto holder =
        std::make_shared<TThreadSafeImageHolder>(planes, param.vid_width, param.vid_height, fmt, ts, rel);
    if (!holder->Valid()) return false;
    ++FReceived_Frames;
    std::lock_guard lock(FPictsLock);
    if (RealTime() && !FPicts.empty()) {
      // Stamps are in 100-ns units, so 400000 apart is 40 ms and passes silently. The tests only
      // log; the picture is queued regardless.
      const double diff_ms = double(rel - FPicts.back()->Getrelative_ts()) / 10000.0;
      if (diff_ms < 0)
        LogAdd(LK_DBG_3, SafeFormat("image not sent in order: %.2f mS diff.", {diff_ms}));
      else if (std::fabs(diff_ms) <= 15.9999 || std::fabs(diff_ms) >= 150.0001)
        LogAdd(LK_DBG_3, SafeFormat("Uncommon time difference between 2 images: %.2f mS", {diff_ms}));
    }
    FPicts.push_back(std::move(holder));
    return true;
  }
  if (param.data_type == kPreviewSubtitle) {
    int w = param.stt_width, h = param.stt_height;
    if (w == 0 || h == 0) {
      std::lock_guard lock(FParamLock);
      w = Fparam.vid_width;
      h = Fparam.vid_height;
    }
    const TGroupTimeStamp ts = rs.Getsource_ts();
    FSubtitles.Complete_Last(param.stream_id, ts.value);
    if (param.subtitle && param.subtitle_format > 0 && param.subtitle->num_rects > 0) {
      auto holder = std::make_shared<TThreadSafeSubTTHolder>(param.subtitle, w, h, param.stream_id, ts, 0,
                                                             Freceived_stt.fetch_add(1));
      bool replaced = false;
      FSubtitles.Add_subtt(holder, replaced);
      // RenderFrame skips pictures already rendered, so a replaced subtitle needs a refresh to
      // show before the next picture.
      if (replaced) FRefresh = true;
    }
    return false;
  }
  return false;
}

// The front of the queue is the picture on show and stays until a successor takes over; the loop
// never removes the last one. pulse_time goes both ways: at a discontinuity it is rewritten with a
// picture's stamp for the caller.
IImageHolder TGdiPreviewEngine::PickImage(TGroupTimeStamp& pulse_time)
{
  if (!Started() || !Active()) return nullptr;
  IImageHolder p;
  {
    std::lock_guard lock(FPictsLock);
    if (FPicts.empty()) return nullptr;
    p = FPicts.front();
    const TGroupTimeStamp& pts = p->Getsource_ts();
    if (pulse_time.discontinuous || pulse_time.GetIsNoPts() ||
        (pts.discontinuous && pts.group > pulse_time.group)) {
      pulse_time.value = pts.value;
      pulse_time.group = pts.group;
      pulse_time.discontinuous = true;
    }
    if (!Paused()) {
      while (FPicts.size() > 1) {
        const IImageHolder n = FPicts[1];
        const TGroupTimeStamp& nts = n->Getsource_ts();
        if (RealTime() && !nts.discontinuous) {
          // Catches up with the clock: with 0, 40 and 80 ms queued and a pulse at 85, 0 and 40 are
          // popped and 80 is returned. If 40 was never rendered, it counts as skipped.
          if (!(nts <= pulse_time)) break;
          if (!p->GetRendered()) Add_Skipped(1);
          FPicts.pop_front();
          p = n;
          continue;
        }
        // The clock cannot tell when a discontinuous successor is due, so it waits until the
        // current picture has been rendered and lies behind the clock. The clock then jumps to the
        // successor, one such step per call.
        if (RealTime()) {
          if (p->Getsource_ts() < pulse_time && p->GetRendered()) {
            FPicts.pop_front();
            pulse_time.value = nts.value;
            pulse_time.group = nts.group;
            pulse_time.discontinuous = true;
            p = n;
          }
          break;
        }
        // Outside real time the clock is ignored: one step per call, and only after the current
        // picture was rendered.
        if (p->GetRendered()) {
          FPicts.pop_front();
          p = n;
        }
        break;
      }
    }
  }
  FPlay_SubTT_Ts = p->Getsource_ts();
  SetPlaybackTs(p->Getsource_ts(), p->Getrelative_ts());
  // exchange takes the request once, and clearing the flag gets RenderFrame past its early return,
  // also while paused.
  if (FRefresh.exchange(false)) p->SetRendered(false);
  return p;
}

void TGdiPreviewEngine::renderPicture(const TThreadSafeImageHolder& p, TQelPictureBase& dst,
                                      const TRect& rect)
{
  const TQelPictureBase& src = p.Image().FPicture;
  const TScalerKey key{src.width, src.height, src.pixel_format, dst.width, dst.height, rect};
  // The scaler keeps its kernels for one geometry: made again only when that changes.
  if (!FScaler || !(key == FScalerKey)) {
    FScaler = std::make_unique<TQelScaler>(src, src.GetBoundsRect(), dst, rect, SCALER_QEL_FASTLINEAR,
                                           MaxThreadCount());
    FScalerKey = key;
  }
  // After a failed setup dst is left as it was, and since scaler and key are kept, no new attempt
  // comes until the geometry changes.
  if (!FScaler->Initialized()) return;
  const PlaneView s = src.Planes(), d = dst.Planes();
  FScaler->scale(&s, &d);
}

bool TGdiPreviewEngine::RenderFrame(TGroupTimeStamp& pulse_time)
{
  const IImageHolder p = PickImage(pulse_time);
  if (!p) return false;
  if (p->GetRendered()) return true;
  TBaseQelPreviewWindow* w = PreviewWindow();
  float aspect;
  TColor fill = 0xFAFAFA;
  {
    std::lock_guard lock(FParamLock);
    // The display size sets the shape, not the picture's own: 720 x 576 with a display size of
    // 1024 x 576 is shown at 1.78, not 1.25.
    aspect = Fparam.vid_display_height > 0 && Fparam.vid_display_width > 0
                 ? float(Fparam.vid_display_width) / float(Fparam.vid_display_height)
                 : float(p->Getwidth()) / float(p->Getheight());
  }
  const int W = w ? w->display_width() : p->Getwidth(), H = w ? w->display_height() : p->Getheight();
  if (w) fill = w->Fill_color();
  // Marked and counted before the size test below, so playing moves on while the window has no
  // area.
  p->MarkRendered();
  Add_Played(1);
  if (RealTime()) {
    std::lock_guard lock(FShownLock);
    if (FShown.size() >= 10000) FShown.pop_front();
    FShown.push_back({p->Getsource_ts().value, pulse_time.value, std::chrono::steady_clock::now()});
  }
  if (W <= 0 || H <= 0) return true;
  int dw, dh;
  TRect vp;
  DisplayGeometry(W, H, aspect, dw, dh, vp);
  FDisplay_Width = dw;
  FDisplay_Height = dh;
  {
    std::lock_guard lock(FViewPortLock);
    FDisplay_ViewPort = vp;
  }

  // A new picture is composed without FDrawDataProtect held, so painting waits only for the short
  // swap at the end.
  auto img = std::make_unique<TQelPicture>(W, H, PFMT_BGRA32, true);
  renderPicture(*p, img->FPicture, vp);
  // The fill comes before subtitle and layers, so anything they draw in the bars is not painted
  // over.
  img->FPicture.FillPaddingColor(vp, fill, 255);
  const int sid = FPlay_SubTT_Id.load();
  if (sid >= 0) {
    ISubttHolder stt;
    if (FSubtitles.Select(sid, FPlay_SubTT_Ts, stt))
      stt->Render(img->FPicture, p->Getwidth(), p->Getheight(), vp);
  }
  if (w) {
    if (FVideo_Changed.exchange(false)) w->layers().ResetLayerImages();
    w->layers().ForEach([&](TQelPreviewLayer& l) {
      if (l.Show_When_Playing()) l.RenderToQelPicture(img->FPicture);
    });
  }
  {
    std::lock_guard lock(FDrawDataProtect);
    FDrawData.Img = std::move(img);
    FDrawData.RR = vp;
    FDrawData.DW = dw;
    FDrawData.DH = dh;
    FDrawData.VPW = W;
    FDrawData.VPH = H;
  }
  // Called after the lock is released: a repaint run at once on this thread would need the same
  // non-recursive mutex.
  if (w) w->Invalidate();
  return true;
}

// f runs with the mutex held, so it must not call PaintToCanvas or this method, nor keep the
// reference.
bool TGdiPreviewEngine::WithDrawData(const std::function<void(const TDrawData&)>& f) const
{
  std::lock_guard lock(FDrawDataProtect);
  if (!FDrawData.Img) return false;
  f(FDrawData);
  return true;
}

bool TGdiPreviewEngine::PaintToCanvas(TQelPictureBase& canvas)
{
  if (!(Active() && Started())) return false;
  if (!canvas.data[0]) return true;
  const TColor fill = PreviewWindow() ? PreviewWindow()->Fill_color() : 0;
  std::lock_guard lock(FDrawDataProtect);
  if (!FDrawData.Img) {
    // Nothing composed yet: the control shows its fill colour, never stale bytes.
    canvas.FillColor(fill, 255);
    return true;
  }
  const TQelPictureBase& src = FDrawData.Img->FPicture;
  const int w = std::min(src.width, canvas.width), h = std::min(src.height, canvas.height);
  for (int y = 0; y < h; ++y)
    std::memcpy(canvas.data[0] + std::ptrdiff_t(y) * canvas.linesize[0],
                src.data[0] + std::ptrdiff_t(y) * src.linesize[0], std::size_t(w) * 4);
  // A control grown since the last picture: the new edges get the fill colour until the next.
  if (w < canvas.width) canvas.FillColor(TRect{w, 0, canvas.width, canvas.height}, fill, 255);
  // The right strip already spans the full height, so this one stops at w: for 640 x 480 on 800 x
  // 600 it covers 0 to 640 by 480 to 600.
  if (h < canvas.height) canvas.FillColor(TRect{0, h, w, canvas.height}, fill, 255);
  return true;
}

void TGdiPreviewEngine::Idle2(const TRect&)
{
  // The next tick composes the current picture again at the new size.
  FRefresh = true;
}

// The composed picture in FDrawData is kept, so it can still be painted until a new one is
// rendered.
void TGdiPreviewEngine::ResetPost(bool flush_subtitles)
{
  TBasePreviewEngine::ResetPost(flush_subtitles);
  dropPictures();
  if (flush_subtitles) FSubtitles.Clear();
}

void TGdiPreviewEngine::SetRealTime(bool v)
{
  TBasePreviewEngine::SetRealTime(v);
  dropPictures();
}

std::vector<TGdiPreviewEngine::TShownPicture> TGdiPreviewEngine::ShownPictures() const
{
  std::lock_guard lock(FShownLock);
  return {FShown.begin(), FShown.end()};
}

void TGdiPreviewEngine::DoPost_begin()
{
  dropPictures();
  {
    std::lock_guard lock(FShownLock);
    FShown.clear();
  }
  FSubtitles.Clear();
}

bool TGdiPreviewEngine::DoStop(bool immediate)
{
  if (immediate) {
    dropPictures();
    FSubtitles.Clear();
  }
  return true;
}

// Deselecting the video makes PickImage and PaintToCanvas refuse, so the window is told to
// refresh. For subtitles, -1 means none, and the current picture is composed again.
void TGdiPreviewEngine::StreamChanged(IReceivedStream& rs)
{
  if (rs.Getdata_type() == kPreviewVideo) {
    SetActive(rs.Getselected());
    if (!rs.Getselected() && PreviewWindow()) PreviewWindow()->TriggerNotifyEvent(PBE_REFRESH_DISPLAY, 0);
  } else if (rs.Getdata_type() == kPreviewSubtitle) {
    FPlay_SubTT_Id = rs.Getselected() ? rs.Getstream_id() : -1;
    FRefresh = true;
  }
}

void TGdiPreviewEngine::GetDisplaySize(int& width, int& height) const
{
  if (Started() && Active()) {
    width = FDisplay_Width;
    height = FDisplay_Height;
  } else {
    width = height = 0;
  }
}

TRect TGdiPreviewEngine::GetViewPort() const
{
  std::lock_guard lock(FViewPortLock);
  return FDisplay_ViewPort;
}

void TGdiPreviewEngine::GetBackBufferSize(int& width, int& height) const
{
  width = PreviewWindow() ? PreviewWindow()->ClientWidth() : 0;
  height = PreviewWindow() ? PreviewWindow()->ClientHeight() : 0;
}

bool TGdiPreviewEngine::Getbuffer_empty() const
{
  std::lock_guard lock(FPictsLock);
  return FPicts.empty();
}

int TGdiPreviewEngine::Getbuffered_duration() const
{
  std::lock_guard lock(FPictsLock);
  if (FPicts.empty()) return 0;
  // On the continuous time line, so a group change in the queue never gives a negative span.
  const std::int64_t span = FPicts.back()->Getrelative_ts() - FPicts.front()->Getrelative_ts();
  // Gives milliseconds: pictures at 0, 40 and 80 ms report 80 + 33 = 113. A single one reports 33,
  // so only an empty queue gives 0.
  return int(std::max<std::int64_t>(span, 0) / 10000 + 33);
}

} // namespace qv
