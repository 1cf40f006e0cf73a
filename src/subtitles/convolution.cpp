/*
 * Smooths a bitmap through whichever blur form the processor supports, picked once during static
 * initialisation. BlurBitmap3x3 hands that form a copy to read and the caller's bitmap to
 * overwrite.
 */
#include "subtitles/convolution.h"

#include "foundation/cpu_info.h"

#include <cstring>

namespace qv {

namespace {

using BlurFn = void (*)(const Bitmap32&, Bitmap32&);

BlurFn ChooseBlur()
{
  return CpuInfo().SSESupport.contains(SF_SSE2) ? Blur3x3Sse2 : Blur3x3Plain;
}

const BlurFn g_blur = ChooseBlur();

} // namespace

void Blur3x3Plain(const Bitmap32& src, Bitmap32& dst)
{
  const int w = src.Width(), h = src.Height();
  if (dst.Width() != w || dst.Height() != h) dst.SetSize(w, h);
  if (w <= 0 || h <= 0) return;
  // Fills the border pixels, which the loop below never writes.
  std::memcpy(dst.Bits(), src.Bits(), std::size_t(w) * std::size_t(h) * 4);
  if (w < 3 || h < 3) return;
  for (int y = 1; y < h - 1; ++y) {
    const auto* r0 = reinterpret_cast<const std::uint8_t*>(src.ScanLine(y - 1));
    const auto* r1 = reinterpret_cast<const std::uint8_t*>(src.ScanLine(y));
    const auto* r2 = reinterpret_cast<const std::uint8_t*>(src.ScanLine(y + 1));
    auto* d = reinterpret_cast<std::uint8_t*>(dst.ScanLine(y));
    // Stepping 4 bytes reaches the same channel next door; the sum peaks at 16 * 255 = 4080,
    // giving 255.
    for (int i = 4; i < (w - 1) * 4; ++i) {
      const unsigned sum = r0[i - 4] + 2u * r0[i] + r0[i + 4] + 2u * (r1[i - 4] + 2u * r1[i] + r1[i + 4]) +
                           r2[i - 4] + 2u * r2[i] + r2[i + 4];
      d[i] = std::uint8_t(sum >> 4);
    }
  }
}

void BlurBitmap3x3(Bitmap32& bitmap)
{
  // Filtering in place would read neighbours already smoothed.
  const Bitmap32 copy = bitmap;
  g_blur(copy, bitmap);
}

} // namespace qv
