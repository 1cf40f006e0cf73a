#pragma once
// A text map that hands its drawing over as a decoded four-colour subtitle.
#include "subtitles/subtitle_map.h"

namespace qv {

class TAvSubtitleMap : public TSubtitleMap8
{
public:
  explicit TAvSubtitleMap(const TTypeSettingEntry* ATypeSetting = nullptr) : TSubtitleMap8(ATypeSetting) {}

  // One rectangle holding the drawn area with the style's four colours (background, text,
  // outline, shadow), rescaled from the style's render resolution to Res_x x Res_Y. False
  // when nothing was drawn or memory runs out.
  bool Build_AvSubtitle(TAVSubtitle& AVS, int Res_x, int Res_Y);
};

} // namespace qv
