#pragma once
// The picture engine: posted pictures are copied and queued; on each tick of the control's
// pulse the picture due is composed with the shown subtitle and the overlay layers into a
// BGRA picture of the control's size, letterboxed in the fill colour, and the control is
// asked to repaint, which draws that picture as it stands.
#include "picture/picture.h"
#include "picture/scaler.h"
#include "preview/preview_engine.h"
#include "preview/subtitle_store.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

class TThreadSafeImageHolder
{
public:
  // Copies the planes (the record's four plane pointers and line sizes), so the holder no
  // longer depends on the producer's buffers.
  TThreadSafeImageHolder(const PlaneView& src, int width, int height, EPixelFormat pix_fmt,
                         const TGroupTimeStamp& src_ts, std::int64_t relative_ts);

  bool Valid() const { return FImg.FPicture.data[0] != nullptr; }
  int Getwidth() const { return FImg.width(); }
  int Getheight() const { return FImg.height(); }
  EPixelFormat pixel_format() const { return FImg.pixel_format(); }
  AVPixelFormat GetAvPixelFormat() const { return FormatInfo(FImg.pixel_format()).ff_pixfmt; }
  const TGroupTimeStamp& Getsource_ts() const { return Fsource_ts; }
  std::int64_t Getrelative_ts() const { return FRelative_ts; }
  bool GetRendered() const { return FRendered.load(); }
  void SetRendered(bool v) { FRendered = v; }
  bool GetCancelled() const { return FCancelled.load(); }
  void SetCancelled(bool v) { FCancelled = v; }
  std::size_t GetMemSize() const { return std::size_t(FImg.FPicture.buffer_size); }
  const TQelPicture& Image() const { return FImg; }
  // Marks the holder shown.
  void MarkRendered();

private:
  TGroupTimeStamp Fsource_ts;
  std::int64_t FRelative_ts = 0;
  std::atomic<bool> FCancelled{false}, FRendered{false};
  std::chrono::steady_clock::time_point FRenderTick{};
  TQelPicture FImg;
};

using IImageHolder = std::shared_ptr<TThreadSafeImageHolder>;

// What the last composition produced.
struct TDrawData
{
  std::unique_ptr<TQelPicture> Img;
  TRect RR{};
  int DW = 0, DH = 0, VPW = 0, VPH = 0;
};

// The shown picture's size inside an output of W x H for a display aspect; sizes rounded up
// to a multiple of 4 never exceed the output.
void DisplayGeometry(int W, int H, float aspect, int& display_width, int& display_height, TRect& viewport);

class TGdiPreviewEngine : public TBasePreviewEngine
{
public:
  explicit TGdiPreviewEngine(TBaseQelPreviewWindow* parent);
  ~TGdiPreviewEngine() override;

  bool PaintToCanvas(TQelPictureBase& canvas) override;
  void Idle2(const TRect& bounds) override;
  void ResetPost(bool flush_subtitles) override;
  void SetRealTime(bool v) override;
  void StreamChanged(IReceivedStream& rs) override;
  bool RenderFrame(TGroupTimeStamp& pulse_time) override;
  void GetDisplaySize(int& width, int& height) const override;
  TRect GetViewPort() const override;
  void GetBackBufferSize(int& width, int& height) const override;
  bool Getbuffer_empty() const override;
  std::uint32_t Getbuffered_size() const override { return 0; }
  int Getbuffered_duration() const override;
  bool Accept(const TPreviewParam& param) override;

  // The picture due at pulse_time, or none; shared with any engine that only replaces output.
  IImageHolder PickImage(TGroupTimeStamp& pulse_time);
  int QueuedPictures() const;
  TGlobalSubTTList& Subtitles() { return FSubtitles; }
  // A picture as it came on screen in real-time mode: its time stamp and the playback clock
  // of the tick that showed it (100-ns units), and when that was.
  struct TShownPicture
  {
    std::int64_t pts = 0;
    std::int64_t clock = 0;
    std::chrono::steady_clock::time_point at{};
  };
  // The pictures shown in real time since posting began, oldest first (the last 10000).
  std::vector<TShownPicture> ShownPictures() const;
  // Runs f on the last composed picture under its lock; false when there is none.
  bool WithDrawData(const std::function<void(const TDrawData&)>& f) const;

protected:
  void DoPost_begin() override;
  bool DoPost(const TPreviewParam& param, IReceivedStream& rs) override;
  bool DoStart() override { return true; }
  bool DoPause() override { return true; }
  bool DoResume() override { return true; }
  bool DoStop(bool immediate) override;

private:
  void dropPictures();
  void renderPicture(const TThreadSafeImageHolder& p, TQelPictureBase& dst, const TRect& rect);

  mutable std::mutex FPictsLock;
  std::deque<IImageHolder> FPicts;
  std::atomic<bool> FRefresh{false}, FVideo_Changed{false};
  mutable std::mutex FParamLock;
  TPreviewParam Fparam;
  std::atomic<int> FDisplay_Width{0}, FDisplay_Height{0};
  mutable std::mutex FViewPortLock;
  TRect FDisplay_ViewPort{};
  TGlobalSubTTList FSubtitles;
  mutable std::mutex FShownLock;
  std::deque<TShownPicture> FShown;
  std::atomic<int> FPlay_SubTT_Id{-1};
  TGroupTimeStamp FPlay_SubTT_Ts;
  std::atomic<std::int64_t> Freceived_stt{0};
  mutable std::mutex FDrawDataProtect;
  TDrawData FDrawData;
  // Kept from picture to picture while the geometry stays (pulse thread only).
  struct TScalerKey
  {
    int sw = 0, sh = 0;
    EPixelFormat sf = PFMT_UNKNOWN;
    int dw = 0, dh = 0;
    TRect rect{};
    friend bool operator==(const TScalerKey&, const TScalerKey&) = default;
  };
  std::unique_ptr<TQelScaler> FScaler;
  TScalerKey FScalerKey;
};

} // namespace qv
