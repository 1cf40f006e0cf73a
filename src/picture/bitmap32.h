#pragma once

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

  void Clear(TColor32 c);

  // Draws this bitmap onto dst with its top-left corner at (x, y), clipped to dst.
  void DrawTo(Bitmap32& dst, int32_t x, int32_t y) const;

  // Writes a 32-bit BMP file, rows bottom-up. False when the file can't be written.
  bool SaveToFile(const std::string& path) const;

private:
  std::vector<uint32_t> bits_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t master_alpha_ = 255;
  DrawMode draw_mode_ = DrawMode::Opaque;
  CombineFn combine_;
};

// Straight-alpha "source over" of one pixel with an extra constant opacity.
// Alpha 0 leaves the destination as it was.
TColor32 BlendPixel(TColor32 src, TColor32 dst, uint8_t master_alpha);

} // namespace qv
