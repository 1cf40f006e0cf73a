#pragma once
// Small builders shared by the preview tests: pictures to post, units that carry them, and a
// wait for the pulse to run a tick on a fake clock.
#include "picture/picture.h"
#include "preview/preview_control.h"

#include <chrono>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qv::test {

// A solid YUV 4:2:0 picture.
inline std::unique_ptr<TQelPicture> SolidYuv(int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v)
{
  auto pic = std::make_unique<TQelPicture>(w, h, PFMT_YUV420P);
  pic->FPicture.FillYUV(y, u, v, 255, false);
  return pic;
}

// A video unit that points at pic (valid while pic lives).
inline TPreviewParam PictureUnit(const TQelPicture& pic, std::int64_t ts, int group = 0, int id = 0,
                                 int dw = 4, int dh = 3)
{
  TPreviewParam p;
  p.Init(kPreviewVideo);
  p.stream_id = id;
  p.source_ts.value = ts;
  p.source_ts.group = group;
  p.vid_pixel_format = AV_PIX_FMT_YUV420P;
  p.vid_width = pic.width();
  p.vid_height = pic.height();
  p.vid_display_width = dw;
  p.vid_display_height = dh;
  p.picture = &pic.FPicture;
  p.picture_format = kPictureFormatQel;
  return p;
}

// Waits (in real time, bounded) until pred holds.
template <typename Pred> bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(120))
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Moves the fake clock one pulse period on and waits for the tick it allows. A tick that ends
// playback is counted only after its stop notification is queued, so the wait is for the count,
// not for the pulse to be gone (that happens first). A pulse already gone allows no tick.
inline bool Tick(TBaseQelPreviewWindow& control, TFakePulseClock& clock)
{
  if (!control.PulseAlive()) return false;
  const auto before = control.Ticks();
  clock.Advance(std::chrono::milliseconds(control.PulsePeriodMs()));
  return WaitFor([&] { return control.Ticks() > before; });
}

} // namespace qv::test
