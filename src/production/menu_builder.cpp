/*
 * Keeps the rate limits, program chain start and page arithmetic that page building and encoding
 * share. The rate setters adjust one another's fields, so their order matters, and BuildVOBS later
 * lowers the rates again to leave room for sound. What depends on the domain is read from mux at
 * each call; without one, the builder acts as title set 1 with a narrow display.
 */
#include "production/menu_builder.h"

#include "production/mux_title_set.h"

#include <algorithm>

namespace qv {

TAdvanced_menu_encoder::TAdvanced_menu_encoder()
    : TMenu_Scenes(nullptr, [](Collection* c) { return std::make_unique<TVideo_Scene_Renderer>(c); })
{
}

TAdvanced_menu_encoder::~TAdvanced_menu_encoder() = default;

void TAdvanced_menu_encoder::Clear()
{
  TMenu_Scenes::Clear();
  SetStarting_PGC(1);
}

bool TAdvanced_menu_encoder::SetPreviewPostBox(IPreviewPostBoxPtr box)
{
  PostBox = std::move(box);
  return true;
}

void TAdvanced_menu_encoder::SetStarting_PGC(int v)
{
  FStarting_PGC = v;
  Current_PGC = v;
}

// Also resets the maximum and minimum rates, so limits of the caller's own must be set after this
// call. 9,000,000 is stored as 8,652,000; zero or less changes nothing.
void TAdvanced_menu_encoder::Setvideo_bit_rate(int v)
{
  if (v <= 0) return;
  Fvideo_rc_max_rate = 8'652'000;
  Fvideo_rc_min_rate = 0;
  Fvideo_bit_rate = std::min(v, Fvideo_rc_max_rate);
  video_bit_rate_tolerance = Fvideo_rc_max_rate;
}

void TAdvanced_menu_encoder::Setvideo_rc_max_rate(int v)
{
  Fvideo_rc_max_rate = v > 9'099'999 ? 9'100'000 : v;
  Fvideo_rc_min_rate = std::min(Fvideo_rc_min_rate, Fvideo_rc_max_rate);
}

void TAdvanced_menu_encoder::Setvideo_rc_min_rate(int v)
{
  Fvideo_rc_min_rate = std::max(v, 0);
  Fvideo_rc_max_rate = std::max(Fvideo_rc_max_rate, Fvideo_rc_min_rate);
}

void TAdvanced_menu_encoder::Setvideo_qmin(int v)
{
  Fvideo_qmin = v;
  video_lmin = video_mb_lmin = 118 * v;
}

int TAdvanced_menu_encoder::titleset_number() const
{
  return mux ? mux->titleset_number : 1;
}

bool TAdvanced_menu_encoder::video_manager_domain() const
{
  return mux && mux->titleset_number == 0;
}

int TAdvanced_menu_encoder::SubPictureStreams(EDVDDisplayMode mode)
{
  switch (mode) {
  case DVDDM_WIDE_AUTO_LETTERBOXED:
  case DVDDM_WIDE_AUTO_PANSCAN:
    return 2;
  case DVDDM_WIDE_UNSPECIFIED:
    return 3;
  default:
    return 1;
  }
}

int TAdvanced_menu_encoder::button_cap() const
{
  return MaxButtonsPerPage(mux ? mux->display_mode : DVDDM_NARROW);
}

std::int64_t TAdvanced_menu_encoder::RoundPartDuration(std::int64_t duration, bool pal)
{
  // One group of pictures: 12 PAL frames, or the NTSC unit of the same length in 25 Hz terms.
  const std::int64_t unit = pal ? 1'000'000LL * 12 / 25 : 1'000'000LL * 30'000 / 25'025;
  if (duration <= 0 || duration % unit == 0) return duration;
  // For PAL the unit is 480,000 microseconds, so 1,000,000 becomes 3 * 480,000 = 1,440,000.
  return (duration / unit + 1) * unit;
}

// Cells count from 1 over the parts present: no intro, a main part and an outro give 0, 1, 2.
void TAdvanced_menu_encoder::NumberCells(const TMenu_Scene& scene, int& intro, int& loop, int& outro)
{
  int next = 1;
  intro = scene.intro_duration > 0 ? next++ : 0;
  loop = scene.main_duration > 0 ? next++ : 0;
  outro = scene.outro_duration > 0 ? next++ : 0;
}

} // namespace qv
