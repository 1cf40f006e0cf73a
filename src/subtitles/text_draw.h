#pragma once
// The drawing state handed through a text block tree, and the text back end under it:
// fonts resolved through fontconfig, shaped with HarfBuzz in FriBidi's visual order and
// rasterised with FreeType into 32-bit bitmaps.
#include "picture/bitmap32.h"
#include "picture/plane_view.h"
#include "project/type_settings.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One laid-out line: where it starts, the sum of its block widths, its largest block
// height and full height.
struct TLine
{
  int X = 0, Y = 0;
  int Width = 0, Height = 0, FullHeight = 0;
};

// Turns a colour given by a font tag into the colour actually drawn.
using TOnGetColorEvent = std::function<TColor32(TColor32 new_color)>;

// A set of 8-bit characters (the break characters of line wrapping).
using TCharSet = std::bitset<256>;
TCharSet MakeCharSet(std::string_view chars);
bool InCharSet(const TCharSet& set, char32_t c);
// The break characters of a fresh drawing context: TAB, LF, CR, space and ! # * , . : ; ? |
const TCharSet& DefaultContextCharset();

struct TSize
{
  int cx = 0, cy = 0;
};

// How glyphs land in a bitmap.
enum class TTextPaint
{
  Solid,    // covered pixels (half coverage or more) take the colour word as it is
  Coverage, // white text on what is there: every channel of a pixel := max(pixel, coverage)
};

struct TDrawContext
{
  bool Bitmap32Mode = false;
  Bitmap32* FrameBuffer = nullptr;
  Bitmap32* OffscreenBuffer = nullptr;
  TFont Font;
  int X = 0, Y = 0;
  std::vector<TLine> lines;
  int linescount = 0;
  int line = 0; // current line while drawing; -1 while only measuring
  TOnGetColorEvent OnGetColor;
  TCharSet SplitCharset = DefaultContextCharset();
  std::uint8_t Spacing = 0;
  double Rotation = 0; // degrees
  int RotationX = 0, RotationY = 0;
  int ScaleX = 100, ScaleY = 100;
  int AntiAlias = 0;
  bool RightToLeft = false; // base direction of the paragraph
  // Colour of the text: the drawing colour word (index maps carry the index in its low byte).
  TColor32 TextColor = 0;
};

// Size of a text in a font: advance width including `spacing` after every character, the
// em height in pixels and the full cell height (ascent + descent).
struct TTextExtent
{
  int Width = 0;
  int Height = 0;
  int FullHeight = 0;
};

TTextExtent MeasureText(const TFont& font, std::string_view text, int spacing, bool rtl = false);

// Draws text with the top-left corner of its cell at (x, y). `antialias` false draws whole
// pixels only (index pictures must stay free of shades).
void DrawText(Bitmap32& dst, int x, int y, std::string_view text, const TFont& font, int spacing,
              TColor32 color, TTextPaint paint, bool antialias, bool rtl = false);

// Draws `src` onto `dst`: every destination pixel samples the source at the inverse of
// scale about (cx, cy) by (sx, sy) followed by a rotation by `degrees` about (rx, ry),
// nearest neighbour; `combine` merges a sampled pixel into the destination.
void TransformBitmap(const Bitmap32& src, Bitmap32& dst, int cx, int cy, double sx, double sy, double degrees,
                     int rx, int ry, const std::function<void(TColor32 F, TColor32& D)>& combine);

} // namespace qv
