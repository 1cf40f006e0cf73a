/*
 * Finds how far a stream's pictures must be turned to stand upright, and turns them.
 * DisplayRotation reduces the stream's display matrix to 0, 90, 180 or 270 clockwise degrees.
 * RotatePicture accepts the last three, checks that the format has plain planes of one- or
 * two-byte samples, allocates the output and moves each plane sample by sample. A result of 0
 * therefore means there is nothing to turn, and RotatePicture refuses it.
 */
#include "picture/rotate.h"

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace qv {

int DisplayRotation(const AVStream* st)
{
  if (!st) return 0;
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  // The matrix gives the counter-clockwise turn that shows the stored picture upright.
  const double angle = -av_display_rotation_get(matrix);
  // FFmpeg reports NaN for a matrix that can't be inverted; it has to be caught before rounding to
  // an integer.
  if (std::isnan(angle)) return 0;
  const long turns = std::lround(angle / 90.0);
  // One degree of tolerance: 89.2 counts as 90, while 91.5 is treated as no rotation.
  if (std::fabs(angle - double(turns) * 90.0) > 1.0) return 0;
  // The remainder of a negative number is negative in C++, hence the added 4: -90 degrees is -1
  // turn, which becomes 3 and gives 270.
  return int(((turns % 4) + 4) % 4) * 90;
}

namespace {

// One plane of w x h samples turned clockwise into dst.
template <typename T>
void TurnPlane(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int w, int h,
               int degrees)
{
  for (int y = 0; y < h; ++y) {
    // Strides count bytes, so the line offset is added before the cast to the sample type.
    const T* s = reinterpret_cast<const T*>(src + std::ptrdiff_t(y) * srcStride);
    for (int x = 0; x < w; ++x) {
      int dx = 0, dy = 0;
      switch (degrees) {
      case 90:
        dx = h - 1 - y;
        dy = x;
        break;
      case 180:
        dx = w - 1 - x;
        dy = h - 1 - y;
        break;
      default: // 270
        dx = y;
        dy = w - 1 - x;
        break;
      }
      reinterpret_cast<T*>(dst + std::ptrdiff_t(dy) * dstStride)[dx] = s[x];
    }
  }
}

} // namespace

bool RotatePicture(const AVFrame& in, int degrees, AVFrame& out)
{
  if (degrees != 90 && degrees != 180 && degrees != 270) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format));
  if (!d || in.width <= 0 || in.height <= 0) return false;
  if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components > 1) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) return false;
  if (d->log2_chroma_w != d->log2_chroma_h) return false;
  const int bytes = d->comp[0].step;
  if (bytes != 1 && bytes != 2) return false;
  // Rejects interleaved chroma: in NV12 the luma step is 1 but the chroma step is 2.
  for (int c = 0; c < d->nb_components; ++c)
    if (d->comp[c].step != bytes || d->comp[c].offset != 0) return false;

  const bool quarter = degrees != 180;
  // All format checks come before this, so a refused picture leaves out as it was. From here its
  // old contents are gone, which is also why in and out must be different frames.
  av_frame_unref(&out);
  out.format = in.format;
  out.width = quarter ? in.height : in.width;
  out.height = quarter ? in.width : in.height;
  if (av_frame_get_buffer(&out, 0) < 0) return false;
  if (av_frame_copy_props(&out, &in) < 0) {
    av_frame_unref(&out);
    return false;
  }
  // Must follow the property copy, which would overwrite it. A pixel shape of 4:3 becomes 3:4; an
  // unknown one stays as copied.
  if (quarter && in.sample_aspect_ratio.num > 0 && in.sample_aspect_ratio.den > 0)
    out.sample_aspect_ratio = AVRational{in.sample_aspect_ratio.den, in.sample_aspect_ratio.num};
  // A turned picture's lines are no longer the fields of the stored one.
  if (quarter) out.interlaced_frame = 0;

  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(in.format));
  for (int p = 0; p < planes; ++p) {
    // The chroma planes are subsampled; luma and alpha are not.
    const bool chroma = d->nb_components > 2 && (p == 1 || p == 2);
    // Subsampled sizes round up, so a luma width of 5 has 3 chroma samples and the last column
    // isn't lost.
    const int w = chroma ? AV_CEIL_RSHIFT(in.width, d->log2_chroma_w) : in.width;
    const int h = chroma ? AV_CEIL_RSHIFT(in.height, d->log2_chroma_h) : in.height;
    if (bytes == 1)
      TurnPlane<std::uint8_t>(in.data[p], in.linesize[p], out.data[p], out.linesize[p], w, h, degrees);
    else
      TurnPlane<std::uint16_t>(in.data[p], in.linesize[p], out.data[p], out.linesize[p], w, h, degrees);
  }
  return true;
}

} // namespace qv
