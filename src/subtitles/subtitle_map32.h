#pragma once
// Styled text drawn in real colours with alpha: a soft shadow (or an opaque box), an
// outline and the text, each a layer composed over the style's background. Menus, button
// labels and the style preview draw with it; the fitting routines measure with it.
#include "subtitles/subtitle_map.h"

#include <string>

namespace qv {

class TSubtitleMap32 : public TSubtitleMap8
{
public:
  explicit TSubtitleMap32(const TTypeSettingEntry* ATypeSetting = nullptr);

  std::string ResamplerType = "TCubicKernel"; // kept for the callers; the drawing does not read it

  // Lays out and composes the text when it changed; Clear_bitmap fills the frame with the
  // background colour first. Font colours of the text are drawn as they are.
  void Render32(bool Clear_bitmap);

  TColor32 GetBackgroundColor() override;
  TColor32 GetShadowColor() override;
  TColor32 GetTextColor() override;
  TColor32 GetOutlineColor() override;
  // Composes the layers (no index passes).
  void Draw(bool Clear_bitmap) override;

protected:
  TColor32 FontTagColor(TColor32 c) override { return c | 0xFF000000; }

private:
  // Draws the tree's coverage into `target` in `color`.
  void DrawLayer(const TDrawContext& layout, Bitmap32& target, TColor32 color, bool font_colors);
  Bitmap32 layer_a_, layer_b_;
};

// Whether the text, as the single line of a map of the style, fits inside its margins.
bool TextFitsTypeSetting(const std::string& text, const TTypeSettingEntry& style);
// Drops trailing characters until the text fits; whether any text is left.
bool TruncateTextToFit(std::string& text, const TTypeSettingEntry& style);
// Lowers the style's font size a point at a time (not below 2) until the text fits;
// whether the size ended above 2.
bool ShrinkFontToFit(const std::string& text, TTypeSettingEntry& style);
// A line length in characters for the font: 3300 over the pixel width of "none"; 60 when
// the font draws nothing.
int RecommendedLineLength(const std::string& font_name, int size, bool bold, bool italic);

// Hands the fitting routines to the menu model (done at start-up as well).
void InstallTextFitter();

} // namespace qv
