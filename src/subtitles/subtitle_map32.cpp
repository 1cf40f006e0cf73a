/*
 * Draws marked-up text in 32-bit colour by stacking passes on one frame: a shadow or a filled box,
 * then the outline, then the text. Render32 parses, measures, wraps and cleans the text before
 * Draw paints each pass into layer_a_, grows it into layer_b_ for shadow and outline, and composes
 * the result onto frame_. The fitting routines build a fresh map for each attempt and cut the text
 * or lower the font size until it fits, and a global object hands them to the menu model at
 * start-up.
 */
#include "subtitles/subtitle_map32.h"

#include "project/menu_customizer.h"
#include "project/text_utf8.h"
#include "subtitles/convolution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv {

namespace {

// Draws src onto dst with `combine` for every pixel, src moved by (dx, dy).
template <class Combine> void Compose(const Bitmap32& src, Bitmap32& dst, int dx, int dy, Combine combine)
{
  const int w = dst.Width(), h = dst.Height();
  // Only the overlap of the moved source and dst is walked, so neither index leaves its bitmap:
  // with dx = -3, dst column 0 reads source column 3.
  for (int y = std::max(0, dy); y < std::min(h, src.Height() + dy); ++y) {
    const TColor32* s = src.ScanLine(y - dy);
    TColor32* d = dst.ScanLine(y);
    for (int x = std::max(0, dx); x < std::min(w, src.Width() + dx); ++x)
      combine(s[x - dx], d[x]);
  }
}

void MaxAlphaCombine(TColor32 F, TColor32& D)
{
  if ((F >> 24) == 0) return;
  D = (F & 0x00FFFFFF) | (std::max(F >> 24, D >> 24) << 24);
}

// Bounding box of the pixels with some alpha.
TRect AlphaBounds(const Bitmap32& b)
{
  TRect r{b.Width(), b.Height(), 0, 0};
  for (int y = 0; y < b.Height(); ++y) {
    const TColor32* s = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x)
      if (s[x] >> 24) {
        r.Left = std::min(r.Left, x), r.Right = std::max(r.Right, x + 1);
        r.Top = std::min(r.Top, y), r.Bottom = std::max(r.Bottom, y + 1);
      }
  }
  return r.IsEmpty() ? TRect{} : r;
}

// Every offset inside a disc of radius r: the layer grown by r pixels.
void DiscDilate(const Bitmap32& a, Bitmap32& b, int r)
{
  const TRect box = AlphaBounds(a);
  if (box.IsEmpty()) return;
  // A disc past the picture's diagonal covers it all the same: a style's width may be far larger.
  r = std::min(r, int(std::ceil(std::hypot(double(b.Width()), double(b.Height())))));
  const std::int64_t rr = std::int64_t(r) * r;
  // Stamps the whole layer once per offset: r = 1 gives five stamps, as the diagonals (1 + 1 > 1)
  // fall outside, and r = 0 gives a plain copy. The two bitmaps must differ, or pixels already
  // grown would be grown again.
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      if (std::int64_t(dx) * dx + std::int64_t(dy) * dy > rr) continue;
      for (int y = std::max(box.Top, -dy); y < std::min(box.Bottom, b.Height() - dy); ++y) {
        const TColor32* s = a.ScanLine(y);
        TColor32* d = b.ScanLine(y + dy);
        for (int x = std::max(box.Left, -dx); x < std::min(box.Right, b.Width() - dx); ++x)
          MaxAlphaCombine(s[x], d[x + dx]);
      }
    }
}

} // namespace

TSubtitleMap32::TSubtitleMap32(const TTypeSettingEntry* ATypeSetting) : TSubtitleMap8(ATypeSetting) {}

TColor32 TSubtitleMap32::GetBackgroundColor()
{
  return style_->BackGroundColor;
}

// Forced opaque; the style's own alpha comes in later, as master in Draw. The text and outline
// colours follow the same rule, while the background keeps its alpha.
TColor32 TSubtitleMap32::GetShadowColor()
{
  return style_->ShadowColor | 0xFF000000;
}

TColor32 TSubtitleMap32::GetTextColor()
{
  return style_->TextColor | 0xFF000000;
}

TColor32 TSubtitleMap32::GetOutlineColor()
{
  return style_->OutlineColor | 0xFF000000;
}

void TSubtitleMap32::Render32(bool Clear_bitmap)
{
  if (!Changed()) return;
  ParseTaggedText();
  Measure();
  WrapLines();
  // Cleaning strips blanks beside the line breaks, so the widths of the first Measure no longer
  // hold and a second one must follow before Draw.
  TSrtBloc::CleanBlankCharacters(*root_);
  Measure();
  Draw(Clear_bitmap);
  ClearChanged();
}

void TSubtitleMap32::DrawLayer(const TDrawContext& layout, Bitmap32& target, TColor32 color, bool font_colors)
{
  // Works on a copy, since drawing moves X along: each pass has to start from the same layout or
  // the layers would not line up.
  TDrawContext ctx = layout;
  ctx.FrameBuffer = &target;
  ctx.OffscreenBuffer = &offscreen_;
  ctx.TextColor = color;
  if (font_colors)
    ctx.OnGetColor = [this](TColor32 c) { return FontTagColor(c); };
  else
    ctx.OnGetColor = nullptr;
  root_->Draw32(ctx);
}

void TSubtitleMap32::Draw(bool Clear_bitmap)
{
  EnsureBuffers();
  const TTypeSettingEntry& s = *style_;
  TDrawContext layout;
  layout.Bitmap32Mode = s.Bitmap32Renderer;
  TRect rect;
  if (!ComputeLayout(layout, rect, true)) {
    final_rect = TRect{};
    if (Clear_bitmap) frame_.Clear(s.BackGroundColor);
    return;
  }
  if (Clear_bitmap) frame_.Clear(s.BackGroundColor);
  layer_a_.SetSize(FWidth, FHeight);
  layer_b_.SetSize(FWidth, FHeight);

  if (s.OpaqueBox) {
    const TRect fr = final_rect;
    for (int y = fr.Top; y < fr.Bottom; ++y)
      for (int x = fr.Left; x < fr.Right; ++x)
        frame_.SetPixel(x, y, s.ShadowColor);
  } else {
    // Cleared to the shadow's RGB with zero alpha, so that untouched pixels next to a glyph
    // already have the shadow's colour when the layer is blurred.
    const TColor32 clear = s.ShadowColor & 0x00FFFFFF;
    layer_a_.Clear(clear);
    layer_b_.Clear(clear);
    DrawLayer(layout, layer_a_, GetShadowColor(), false);
    // The radius includes the outline, so the shadow grows from the outline's edge. A negative sum
    // becomes 0, which still copies the glyphs; a negative radius would give no offsets and so no
    // shadow.
    DiscDilate(layer_a_, layer_b_, std::max(0, s.OutlineSize + s.ShadowRadius));
    for (int k = 0; k < s.ShadowSharpness; ++k)
      BlurBitmap3x3(layer_b_);
    const int o = s.ShadowOffset;
    const E_Subtitle_Align a = s.ShadowAlign;
    const bool bottom = a == STTA_BOTTOM_LEFT || a == STTA_BOTTOM_CENTER || a == STTA_BOTTOM_RIGHT;
    const bool top = a == STTA_TOPLEFT || a == STTA_TOPCENTER || a == STTA_TOPRIGHT;
    const bool left = a == STTA_BOTTOM_LEFT || a == STTA_MIDDLE_LEFT || a == STTA_TOPLEFT;
    const bool right = a == STTA_BOTTOM_RIGHT || a == STTA_MIDDLE_RIGHT || a == STTA_TOPRIGHT;
    // An offset of 4 with STTA_BOTTOM_RIGHT moves the shadow by (4, 4), with STTA_TOPCENTER by (0,
    // -4).
    const int dx = left ? -o : right ? o : 0;
    const int dy = bottom ? o : top ? -o : 0;
    const TColor32 master = s.ShadowColor >> 24;
    // The shadow replaces what lies under it, at the strength of the shadow colour's alpha.
    Compose(layer_b_, frame_, dx, dy, [master](TColor32 F, TColor32& D) {
      if ((F >> 24) == 0) return;
      D = (F & 0x00FFFFFF) | (((master * (F >> 24)) / 256) << 24);
    });
  }

  if (s.OutlineSize > 0) {
    layer_a_.Clear(0);
    layer_b_.Clear(0);
    DrawLayer(layout, layer_a_, GetOutlineColor(), false);
    DiscDilate(layer_a_, layer_b_, s.OutlineSize);
    const std::uint8_t master = std::uint8_t(s.OutlineColor >> 24);
    Compose(layer_b_, frame_, 0, 0, [master](TColor32 F, TColor32& D) { D = BlendPixel(F, D, master); });
  }

  // layer_a_ may still hold an earlier pass, and Draw32 keeps the larger of old and new alpha, so
  // the old alpha must go first. The old RGB may stay: it is overwritten wherever the text has
  // coverage.
  for (int y = 0; y < FHeight; ++y) {
    TColor32* p = layer_a_.ScanLine(y);
    for (int x = 0; x < FWidth; ++x)
      p[x] &= 0x00FFFFFF;
  }
  DrawLayer(layout, layer_a_, GetTextColor(), true);
  const std::uint8_t master = std::uint8_t(s.TextColor >> 24);
  Compose(layer_a_, frame_, 0, 0, [master](TColor32 F, TColor32& D) { D = BlendPixel(F, D, master); });
  RenderDone();
}

// ---- fitting

bool TextFitsTypeSetting(const std::string& text, const TTypeSettingEntry& style)
{
  TSubtitleMap32 map(&style);
  map.SetTaggedText({text});
  return map.Fit();
}

bool TruncateTextToFit(std::string& text, const TTypeSettingEntry& style)
{
  // Cut by code point, so a character of several bytes is dropped whole. If nothing fits, the text
  // ends up empty and the answer is false.
  std::u32string chars = DecodeUtf8(text);
  while (!chars.empty() && !TextFitsTypeSetting(EncodeUtf8(chars), style))
    chars.pop_back();
  text = EncodeUtf8(chars);
  return !text.empty();
}

bool ShrinkFontToFit(const std::string& text, TTypeSettingEntry& style)
{
  // A font taller than the frame cannot fit in it: the search starts no higher.
  const int frame = std::clamp(style.RenderResY, 3, 8192);
  if (style.Font.Size > frame) style.Font.Size = frame;
  if (style.Font.Size < 3 || TextFitsTypeSetting(text, style)) return style.Font.Size > 2;
  // The largest size below that fits, by halving the range: a larger font never fits
  // where a smaller one does not. 2 stands for "nothing fits".
  int fits = 2, fails = style.Font.Size;
  // The two bounds close in on each other: for size 40 with 24 as the largest that fits, 21 fits,
  // 30 and 25 fail, 23 and 24 fit, and the gap is 1.
  while (fails - fits > 1) {
    style.Font.Size = fits + (fails - fits) / 2;
    if (TextFitsTypeSetting(text, style))
      fits = style.Font.Size;
    else
      fails = style.Font.Size;
  }
  style.Font.Size = fits;
  return fits > 2;
}

int RecommendedLineLength(const std::string& font_name, int size, bool bold, bool italic)
{
  TFont font;
  font.Name = font_name;
  font.Size = size;
  font.Style = (bold ? fsBold : 0) | (italic ? fsItalic : 0);
  const int width = MeasureText(font, "none", 0).Width;
  return width > 0 ? 3300 / width : 60;
}

namespace {

class TextFitter : public ITextFitter
{
public:
  bool TextFitsTypeSetting(const std::string& text, const TTypeSettingEntry& style) override
  {
    // The qv:: is needed: inside the class the plain name means this method, which would call
    // itself without end.
    return qv::TextFitsTypeSetting(text, style);
  }
  bool TruncateTextToFit(std::string& text, const TTypeSettingEntry& style) override
  {
    return qv::TruncateTextToFit(text, style);
  }
  bool ShrinkFontToFit(const std::string& text, TTypeSettingEntry& style) override
  {
    return qv::ShrinkFontToFit(text, style);
  }
};

// Must stand before g_installed, because objects of one file are initialised in the order of their
// definition.
TextFitter g_text_fitter;

// The menu model fits texts with these from the start, as soon as this unit is linked in.
const bool g_installed = [] {
  SetTextFitter(&g_text_fitter);
  return true;
}();

} // namespace

void InstallTextFitter()
{
  (void)g_installed;
  SetTextFitter(&g_text_fitter);
}

} // namespace qv
