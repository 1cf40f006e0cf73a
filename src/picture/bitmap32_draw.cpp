// Bitmap32 combining, edge reads, resampled drawing and mask alpha.
#include "picture/bitmap32.h"

#include <algorithm>
#include <vector>

#include "picture/row_procs.h"

namespace qv {

// Combines pixels and rows by draw mode and combine mode, and resamples a bitmap onto a rectangle.
// StretchDrawTo maps destination pixel centres back to source positions, builds one resampled row
// at a time and passes it to CombineRow, so stretched and plain drawing share the same blending.
// Wrap turns any coordinate into a valid index for edge reads, provided the length is positive.
TColor32 BlendPixelClassic(TColor32 src, TColor32 dst, uint8_t master_alpha)
{
  const uint32_t a = (AlphaComponent(src) * uint32_t(master_alpha) + 127) / 255;
  if (a == 0) return dst;
  auto mix = [&](int shift) {
    const uint32_t sc = (src >> shift) & 0xFF;
    const uint32_t dc = (dst >> shift) & 0xFF;
    return (sc * a + dc * (255 - a) + 127) / 255;
  };
  return (dst & 0xFF000000) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

TColor32 CombinePixel(TColor32 src, TColor32 dst, uint8_t master_alpha, CombineMode mode)
{
  return mode == CombineMode::Merge ? BlendPixel(src, dst, master_alpha)
                                    : BlendPixelClassic(src, dst, master_alpha);
}

void Bitmap32::CombineRow(const uint32_t* s, uint32_t* d, int32_t n) const
{
  const bool merge = combine_mode_ == CombineMode::Merge;
  switch (draw_mode_) {
  case DrawMode::Opaque:
    // Copies the source alpha too; neither master alpha nor combine mode has a say here.
    std::copy(s, s + n, d);
    break;
  case DrawMode::Blend:
    (merge ? CombineMerge32Proc : CombineBlend32Proc)(s, d, n, master_alpha_);
    break;
  case DrawMode::Transparent:
    (merge ? CombineMergeOpaque32Proc : CombineBlendOpaque32Proc)(s, d, n, master_alpha_);
    break;
  case DrawMode::Custom:
    // With no callback set, the destination row stays as it was.
    if (combine_)
      for (int32_t i = 0; i < n; ++i)
        combine_(s[i], d[i], master_alpha_);
    break;
  }
}

TColor32 Bitmap32::PixelS(int32_t x, int32_t y) const
{
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return outer_color_;
  return Pixel(x, y);
}

namespace {

int32_t Wrap(int32_t v, int32_t n, WrapMode mode)
{
  switch (mode) {
  case WrapMode::Clamp:
    return std::clamp(v, 0, n - 1);
  case WrapMode::Repeat:
    // The remainder keeps the sign of v: for n = 4, -1 gives -1 and is moved up to 3.
    v %= n;
    return v < 0 ? v + n : v;
  case WrapMode::Mirror: {
    // One period is the row forwards, then backwards, so the edge pixel appears twice. For n = 3,
    // v = 3 gives 6 - 1 - 3 = 2, and v = -1 becomes 5 and then 0.
    const int32_t period = 2 * n;
    v %= period;
    if (v < 0) v += period;
    return v < n ? v : period - 1 - v;
  }
  }
  return 0;
}

// The source position of a destination pixel centre, 16.16 fixed point, pixel centres at .5.
int64_t SourcePos(int32_t i, int32_t src_len, int32_t dst_len)
{
  return (int64_t(2 * i + 1) * src_len * 65536) / (2 * int64_t(dst_len));
}

} // namespace

TColor32 Bitmap32::PixelW(int32_t x, int32_t y) const
{
  // Wrap would divide by zero in Repeat and Mirror if a length were zero.
  if (Empty()) return outer_color_;
  return Pixel(Wrap(x, width_, wrap_mode_), Wrap(y, height_, wrap_mode_));
}

namespace {

TBilinearTap LinearTap(int32_t i, int32_t src_len, int32_t dst_len, WrapMode wrap)
{
  // Taking off half a pixel measures from the centre of a source pixel. Stretching 4 to 8, i = 0
  // gives 16384 - 32768 = -16384: taps -1 and 0, with fraction 192 of 256. Clamp then turns both
  // taps into 0.
  const int64_t p = SourcePos(i, src_len, dst_len) - 32768;
  const int32_t s = int32_t(p >> 16);
  return {Wrap(s, src_len, wrap), Wrap(s + 1, src_len, wrap), uint32_t((p & 0xFFFF) >> 8)};
}

} // namespace

void Bitmap32::StretchDrawTo(Bitmap32& dst, const Rect32& rect, StretchFilter filter) const
{
  if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
  const int32_t x0 = std::max(0, rect.Left), y0 = std::max(0, rect.Top);
  const int32_t x1 = std::min(dst.Width(), rect.Right), y1 = std::min(dst.Height(), rect.Bottom);
  if (x0 >= x1 || y0 >= y1) return;
  const auto n = size_t(x1 - x0);
  std::vector<uint32_t> row(n);
  // The columns' source positions are the same on every row: work them out once.
  std::vector<TBilinearTap> cols(n);
  for (size_t i = 0; i < n; ++i) {
    // Counted from the rectangle's own edge, not the clipped one, so clipping never shifts or
    // rescales the picture.
    const int32_t dx = x0 + int32_t(i) - rect.Left;
    // Nearest needs no Wrap: a centre inside the rectangle always maps below the source length.
    if (filter == StretchFilter::Nearest)
      cols[i].First = int32_t(SourcePos(dx, width_, rect.Width()) >> 16);
    else
      cols[i] = LinearTap(dx, width_, rect.Width(), wrap_mode_);
  }
  for (int32_t dy = y0; dy < y1; ++dy) {
    if (filter == StretchFilter::Nearest) {
      const uint32_t* src = ScanLine(int32_t(SourcePos(dy - rect.Top, height_, rect.Height()) >> 16));
      for (size_t i = 0; i < n; ++i)
        row[i] = src[cols[i].First];
    } else {
      const TBilinearTap r = LinearTap(dy - rect.Top, height_, rect.Height(), wrap_mode_);
      Bilinear32Proc(ScanLine(r.First), ScanLine(r.Second), cols.data(), r.Weight, row.data(), x1 - x0);
    }
    CombineRow(row.data(), dst.ScanLine(dy) + x0, x1 - x0);
  }
}

bool Bitmap32::IntensityToAlpha(const Bitmap32& mask)
{
  if (mask.Width() != width_ || mask.Height() != height_) return false;
  const uint32_t* m = mask.Bits();
  for (size_t i = 0; i < bits_.size(); ++i) {
    // The weights add up to 256, so white gives 255 * 256 >> 8 = 255 and the result always fits
    // the alpha byte.
    const uint32_t y =
        (RedComponent(m[i]) * 61u + GreenComponent(m[i]) * 174u + BlueComponent(m[i]) * 21u) >> 8;
    bits_[i] = (bits_[i] & 0x00FFFFFF) | (y << 24);
  }
  return true;
}

} // namespace qv
