#pragma once
// 32-bit BGRA bitmaps with straight alpha: the colour value and its parts, drawing and
// blending modes, and the pixel blends the drawing code shares.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// 0xAARRGGBB; in memory (little-endian) the bytes read B, G, R, A.
using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
constexpr uint8_t AlphaComponent(TColor32 c)
{
  return uint8_t(c >> 24);
}
constexpr uint8_t RedComponent(TColor32 c)
{
  return uint8_t(c >> 16);
}
constexpr uint8_t GreenComponent(TColor32 c)
{
  return uint8_t(c >> 8);
}
constexpr uint8_t BlueComponent(TColor32 c)
{
  return uint8_t(c);
}

// How a bitmap is combined with what lies beneath it when drawn.
enum class DrawMode : uint8_t
{
  Opaque,      // copied as is
  Blend,       // per-pixel alpha times master alpha
  Transparent, // master alpha only
  Custom,      // the bitmap's own combine callback
};

// How a blended pixel meets the destination.
enum class CombineMode : uint8_t
{
  Blend, // classic: colour mixed by the source's opacity, destination alpha kept
  Merge, // straight-alpha compositing: the destination's alpha counts and grows
};

// How reads beyond the edges are answered while resampling.
enum class WrapMode : uint8_t
{
  Clamp,  // the nearest edge pixel
  Repeat, // tiled
  Mirror, // reflected at each edge
};

enum class StretchFilter : uint8_t
{
  Nearest,
  Linear,
};

struct Rect32
{
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
};

// A 32-bit BGRA bitmap with straight (not premultiplied) alpha.
class Bitmap32
{
public:
  // Combines source pixel F onto destination pixel B; M is the master alpha.
  using CombineFn = std::function<void(TColor32 F, TColor32& B, uint8_t M)>;

  Bitmap32() = default;
  Bitmap32(int32_t w, int32_t h) { SetSize(w, h); }

  // New pixels are zero (transparent black); a resize discards the content.
  void SetSize(int32_t w, int32_t h);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  uint32_t* Bits() { return bits_.data(); }
  const uint32_t* Bits() const { return bits_.data(); }
  uint32_t* ScanLine(int32_t y) { return bits_.data() + size_t(y) * size_t(width_); }
  const uint32_t* ScanLine(int32_t y) const { return bits_.data() + size_t(y) * size_t(width_); }

  TColor32 Pixel(int32_t x, int32_t y) const { return ScanLine(y)[x]; }
  void SetPixel(int32_t x, int32_t y, TColor32 c) { ScanLine(y)[x] = c; }

  uint8_t MasterAlpha() const { return master_alpha_; }
  void SetMasterAlpha(uint8_t a) { master_alpha_ = a; }
  DrawMode GetDrawMode() const { return draw_mode_; }
  void SetDrawMode(DrawMode m) { draw_mode_ = m; }
  void SetCombine(CombineFn fn) { combine_ = std::move(fn); }
  CombineMode GetCombineMode() const { return combine_mode_; }
  void SetCombineMode(CombineMode m) { combine_mode_ = m; }
  WrapMode GetWrapMode() const { return wrap_mode_; }
  void SetWrapMode(WrapMode m) { wrap_mode_ = m; }
  // The colour of everything outside the bitmap (PixelS).
  TColor32 OuterColor() const { return outer_color_; }
  void SetOuterColor(TColor32 c) { outer_color_ = c; }

  // Reads outside the bitmap answer OuterColor.
  TColor32 PixelS(int32_t x, int32_t y) const;
  // Reads outside the bitmap follow the wrap mode; an empty bitmap answers OuterColor.
  TColor32 PixelW(int32_t x, int32_t y) const;

  void Clear(TColor32 c);

  // Draws this bitmap onto dst with its top-left corner at (x, y), clipped to dst.
  void DrawTo(Bitmap32& dst, int32_t x, int32_t y) const;
  // Draws the whole bitmap resampled onto the rectangle of dst (clipped to dst), combining
  // each pixel as DrawTo does. Linear reads neighbours past the edges by the wrap mode.
  void StretchDrawTo(Bitmap32& dst, const Rect32& rect, StretchFilter filter) const;

  // Every pixel's alpha becomes the intensity (61 R + 174 G + 21 B) >> 8 of the mask pixel at
  // the same place. False, and nothing changed, when the sizes differ.
  bool IntensityToAlpha(const Bitmap32& mask);

  // Writes a 32-bit BMP file, rows bottom-up. False when the file can't be written.
  bool SaveToFile(const std::string& path) const;

private:
  std::vector<uint32_t> bits_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t master_alpha_ = 255;
  DrawMode draw_mode_ = DrawMode::Opaque;
  // Merge keeps what callers that never set a combine mode have always had.
  CombineMode combine_mode_ = CombineMode::Merge;
  WrapMode wrap_mode_ = WrapMode::Clamp;
  TColor32 outer_color_ = 0;
  CombineFn combine_;

  void CombineRow(const uint32_t* s, uint32_t* d, int32_t n) const;
};

// Straight-alpha "source over" of one pixel with an extra constant opacity.
// Alpha 0 leaves the destination as it was.
TColor32 BlendPixel(TColor32 src, TColor32 dst, uint8_t master_alpha);
// The classic blend: a = sa * m / 255 (rounded), each colour (s a + d (255 - a) + 127) / 255,
// the destination's alpha kept.
TColor32 BlendPixelClassic(TColor32 src, TColor32 dst, uint8_t master_alpha);
// Merge or classic blend by mode.
TColor32 CombinePixel(TColor32 src, TColor32 dst, uint8_t master_alpha, CombineMode mode);

} // namespace qv
