// Bitmap32's size, clearing, drawing and saving, and the pixel blends.
#include "picture/bitmap32.h"

#include "platform/file_replace.h"

#include <algorithm>

namespace qv {

// Keeps pixels in one tightly packed, row-major array that SetSize holds at width times height, so
// a row is found by multiplication alone. Drawing clips the target area to dst and hands each
// visible row to CombineRow, which applies the draw mode. Saving ignores draw mode and master
// alpha and writes the stored values.
void Bitmap32::SetSize(int32_t w, int32_t h)
{
  if (w <= 0 || h <= 0) {
    w = h = 0;
  }
  width_ = w;
  height_ = h;
  bits_.assign(size_t(w) * size_t(h), 0);
}

void Bitmap32::Clear(TColor32 c)
{
  std::fill(bits_.begin(), bits_.end(), c);
}

TColor32 BlendPixel(TColor32 src, TColor32 dst, uint8_t master_alpha)
{
  // effective source opacity, rounded: a = sa * m / 255
  const uint32_t sa = (AlphaComponent(src) * uint32_t(master_alpha) + 127) / 255;
  if (sa == 0) return dst;
  if (sa == 255) return src;
  const uint32_t da = AlphaComponent(dst);
  // straight alpha: out_a = sa + da (1 - sa); out_c = (sc sa + dc da (1 - sa)) / out_a
  const uint32_t db = da * (255 - sa); // scaled by 255
  // Staying at 255 times scale leaves one rounding per result. With sa 128 over an opaque dst, db
  // is 32385 and oa255 is 32640 + 32385 = 65025, so oa is 255. As sa is at least 1 here, the
  // divisor is never zero.
  const uint32_t oa255 = sa * 255 + db;
  const uint32_t oa = (oa255 + 127) / 255;
  auto mix = [&](int shift) {
    const uint32_t sc = (src >> shift) & 0xFF;
    const uint32_t dc = (dst >> shift) & 0xFF;
    return (sc * sa * 255 + dc * db + oa255 / 2) / oa255;
  };
  return (oa << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

void Bitmap32::DrawTo(Bitmap32& dst, int32_t x, int32_t y) const
{
  const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
  const int32_t x1 = std::min(dst.Width(), x + width_), y1 = std::min(dst.Height(), y + height_);
  if (x0 >= x1 || y0 >= y1) return;
  // With x = -3, x0 is 0 and reading starts at source column 3.
  for (int32_t dy = y0; dy < y1; ++dy)
    CombineRow(ScanLine(dy - y) + (x0 - x), dst.ScanLine(dy) + x0, x1 - x0);
}

namespace {

void PutLE(uint8_t* p, uint32_t v, int n)
{
  for (int i = 0; i < n; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

} // namespace

bool Bitmap32::SaveToFile(const std::string& path) const
{
  const uint32_t image = uint32_t(width_) * uint32_t(height_) * 4;
  std::string bmp(54 + std::size_t(image), '\0');
  auto* hdr = reinterpret_cast<uint8_t*>(bmp.data());
  hdr[0] = 'B';
  hdr[1] = 'M';
  PutLE(hdr + 2, 54 + image, 4);
  PutLE(hdr + 10, 54, 4);
  PutLE(hdr + 14, 40, 4);
  PutLE(hdr + 18, uint32_t(width_), 4);
  PutLE(hdr + 22, uint32_t(height_), 4); // positive: rows bottom-up
  PutLE(hdr + 26, 1, 2);
  PutLE(hdr + 28, 32, 2);
  PutLE(hdr + 34, image, 4);
  uint8_t* row = hdr + 54;
  // Four-byte pixels already end each row on a 32-bit boundary, so no padding is written.
  for (int32_t y = height_ - 1; y >= 0; --y) {
    const uint32_t* s = ScanLine(y);
    for (int32_t x = 0; x < width_; ++x, row += 4)
      PutLE(row, s[x], 4);
  }
  return ReplaceFileContent(path, bmp, 0644);
}

} // namespace qv
