#include "production/menu_builder.h"

#include "production/mux_title_set.h"
#include "project/dvd_project.h"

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

bool TAdvanced_menu_encoder::BuildTransition(const TMenu_Template&)
{
  return false;
}

bool TAdvanced_menu_encoder::BuildAudioSttMenu(const TMenu_Template&, TMenu_Customizers&,
                                               const std::vector<std::string>&, const std::vector<std::string>&,
                                               bool)
{
  return false;
}

bool TAdvanced_menu_encoder::BuildChapterMenu(const TMenu_Template&, TMenu_Customizers&, TChapter_collection&)
{
  return false;
}

bool TAdvanced_menu_encoder::BuildRootMenu(const TMenu_Template&, TMenu_Customizers&, bool)
{
  return false;
}

bool TAdvanced_menu_encoder::BuildTitleMenu(const TMenu_Template&, TMenu_Customizers&, Tinput_titlesets&)
{
  return false;
}

bool TAdvanced_menu_encoder::BuildVOBS()
{
  return false;
}

bool TAdvanced_menu_encoder::Static_Preview(const TMenu_customizer*, IPreviewPostBox*)
{
  return false;
}

} // namespace qv
