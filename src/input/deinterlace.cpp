#include "input/deinterlace.h"

#include <algorithm>
#include <cstring>

namespace qv {

void DeinterlacePlane(std::uint8_t* dst, int dst_stride, const std::uint8_t* src, int src_stride, int width,
                      int height)
{
  auto row = [&](int y) { return src + std::ptrdiff_t(std::clamp(y, 0, height - 1)) * src_stride; };
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = dst + std::ptrdiff_t(y) * dst_stride;
    if ((y & 1) == 0) {
      std::memcpy(out, row(y), std::size_t(width));
      continue;
    }
    const std::uint8_t *m2 = row(y - 2), *m1 = row(y - 1), *c = row(y), *p1 = row(y + 1), *p2 = row(y + 2);
    for (int x = 0; x < width; ++x) {
      const int sum = -int(m2[x]) + 4 * int(m1[x]) + 2 * int(c[x]) + 4 * int(p1[x]) - int(p2[x]);
      out[x] = std::uint8_t(std::clamp((sum + 4) >> 3, 0, 255));
    }
  }
}

bool DeinterlaceYuv420(const PlaneView& dst, const PlaneView& src, int width, int height)
{
  if (width <= 0 || height <= 0 || (width & 3) || (height & 3)) return false;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? width / 2 : width, h = p ? height / 2 : height;
    DeinterlacePlane(dst.data[p], dst.linesize[p], src.data[p], src.linesize[p], w, h);
  }
  return true;
}

} // namespace qv
