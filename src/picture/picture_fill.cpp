// Filling rectangles and padding of a picture with one colour, in any of its pixel formats.
#include <algorithm>
#include <cstring>

#include "picture/color_converter.h"
#include "picture/color_lines.h"
#include "picture/picture_base.h"
#include "picture/row_procs.h"

namespace qv {

namespace {

// Divides by 2^s, rounding up: CeilShift(5, 1) is 3, so an odd last column or row still counts its
// chroma sample.
int32_t CeilShift(int32_t v, int s)
{
  return (v + (1 << s) - 1) >> s;
}

struct Colour
{
  uint8_t r, g, b, a;
};

// Repeats one encoded pixel count times; count is in pixels and size in bytes per pixel. The pixel
// must already be in its memory layout, since nothing here reorders channels.
void FillBytes(uint8_t* row, int32_t count, const uint8_t* pixel, int size)
{
  switch (size) {
  case 1:
    std::memset(row, pixel[0], size_t(count));
    return;
  case 2: {
    uint16_t v;
    std::memcpy(&v, pixel, 2);
    // The fill takes a pair of pixels in 32 bits, so 0x1234 is passed as 0x12341234.
    Fill16Proc(row, count, v | uint32_t(v) << 16);
    return;
  }
  case 3:
    Fill24Proc(row, count, pixel[0] | pixel[1] << 8 | pixel[2] << 16);
    return;
  case 4: {
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    Fill32Proc(row, count, v);
    return;
  }
  default:
    // Pixel sizes without a fill routine of their own are copied one by one.
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(row + size_t(i) * size_t(size), pixel, size_t(size));
  }
}

// Stores the bytes explicitly, so the result does not depend on the machine's byte order: 0x0102
// becomes 01 02 when be is set, else 02 01.
void Store16(uint8_t* p, uint16_t v, bool be)
{
  p[be ? 0 : 1] = uint8_t(v >> 8);
  p[be ? 1 : 0] = uint8_t(v);
}

// Writes one colour into luma rectangle r and chroma rectangle c (chroma-plane
// coordinates) of a picture; r is already clipped.
void FillPlanes(const TQelPictureBase& pic, const TRect& r, const TRect& c, const Colour& col)
{
  // Only the planar YUV branch uses c; the others write r alone.
  const auto& fi = FormatInfo(pic.pixel_format);
  const EPixelFormat f = pic.pixel_format;
  const int32_t w = r.Width();
  if (!pic.data[0]) return;
  switch (fi.color_space) {
  case CS_RGB: {
    if (fi.pixel_type != PT_PACKED || r.IsEmpty()) return;
    uint8_t px[8] = {};
    if (fi.bpp >= 8) {
      // Encoding a single pixel with the ordinary line writer gives the right channel order and
      // bit layout for the format; the rows then only repeat those bytes.
      color::WriteRgbLine(f, px, 1, &col.r, &col.g, &col.b, &col.a, -1);
      for (int32_t y = r.Top; y < r.Bottom; ++y)
        FillBytes(pic.PixelAddress(0, r.Left, y), w, px, fi.bpp / 8);
    } else {
      // two pixels per byte: write whole codes, nibble by nibble at the edges
      const uint8_t r2[2] = {col.r, col.r}, g2[2] = {col.g, col.g}, b2[2] = {col.b, col.b},
                    a2[2] = {col.a, col.a};
      // Two equal pixels are encoded so that px[0] carries the code in both nibbles, ready for
      // even and odd columns alike.
      color::WriteRgbLine(f, px, 2, r2, g2, b2, a2, -1);
      for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* row = pic.data[0] + intptr_t(y) * pic.linesize[0];
        for (int32_t x = r.Left; x < r.Right; ++x) {
          uint8_t& b = row[x >> 1];
          // Even columns sit in the high nibble, odd ones in the low. A fill starting at x = 3
          // changes the low nibble of byte 1 and keeps pixel 2 in the high one.
          b = (x & 1) ? uint8_t((b & 0xF0) | (px[0] & 0x0F)) : uint8_t((b & 0x0F) | (px[0] & 0xF0));
        }
      }
    }
    return;
  }
  case CS_GRAY: {
    uint8_t Y, U, V;
    // Gray takes its luma on the same scale as CS_YUV, not the full scale of CS_YUVJ.
    RGBToYUVColor(col.r, col.g, col.b, Y, U, V, false);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      uint8_t* row = pic.data[0] + intptr_t(y) * pic.linesize[0];
      switch (f) {
      case PFMT_GRAY8:
        std::memset(row + r.Left, Y, size_t(w));
        break;
      case PFMT_GRAY16BE:
      case PFMT_GRAY16LE:
        // Both bytes of a sample get the same value, so the byte order does not matter: 0x80
        // becomes 0x8080 either way.
        std::memset(row + 2 * r.Left, Y, size_t(2 * w));
        break;
      case PFMT_Y400A:
        for (int32_t x = r.Left; x < r.Right; ++x) {
          row[2 * x] = Y;
          row[2 * x + 1] = col.a;
        }
        break;
      default:
        break; // 1-bit layouts are left alone
      }
    }
    return;
  }
  case CS_YUV:
  case CS_YUVJ: {
    const bool full = fi.color_space == CS_YUVJ;
    uint8_t Y, U, V;
    RGBToYUVColor(col.r, col.g, col.b, Y, U, V, full);
    const int depth = color::SampleDepth(f);
    const bool be = f == PFMT_YUV420P16BE || f == PFMT_YUV422P16BE || f == PFMT_YUV444P16BE ||
                    f == PFMT_YUV420P9BE || f == PFMT_YUV420P10BE;
    // Widens an 8-bit value to the sample depth. At 10 bits, limited-range 235 becomes 940. Full
    // range also copies the top bits into the new low ones, so 255 becomes 1020 | 3 = 1023, the
    // true maximum, and not 1020.
    auto sample = [&](uint8_t v) {
      uint32_t s = uint32_t(v) << (depth - 8);
      if (full && depth > 8) s |= v >> (16 - depth);
      return uint16_t(s);
    };
    if (fi.pixel_type == PT_PLANAR) {
      for (int32_t y = r.Top; y < r.Bottom; ++y) {
        if (depth == 8) {
          std::memset(pic.PixelAddress(0, r.Left, y), Y, size_t(w));
        } else {
          uint8_t* p = pic.PixelAddress(0, r.Left, y);
          for (int32_t x = 0; x < w; ++x)
            Store16(p + 2 * x, sample(Y), be);
        }
        if (fi.alpha_plane == 3 && pic.data[3]) {
          uint8_t* a = pic.PixelAddress(3, r.Left, y);
          std::memset(a, col.a, size_t(w) * (fi.sample_bytes == 2 ? 2 : 1));
        }
      }
      // c is already in chroma coordinates, so addresses are computed from the plane directly;
      // PixelAddress expects plane-0 coordinates and would not fit here.
      for (int32_t cy = c.Top; cy < c.Bottom; ++cy) {
        if (fi.nb_planes == 2) {
          // Two-plane formats interleave both chroma values, hence two bytes per chroma column.
          // NV21 stores V first, the others U first.
          uint8_t* p = pic.data[1] + intptr_t(cy) * pic.linesize[1] + 2 * c.Left;
          const uint8_t first = f == PFMT_NV21 ? V : U, second = f == PFMT_NV21 ? U : V;
          for (int32_t x = 0; x < c.Width(); ++x) {
            p[2 * x] = first;
            p[2 * x + 1] = second;
          }
        } else if (depth == 8) {
          std::memset(pic.data[1] + intptr_t(cy) * pic.linesize[1] + c.Left, U, size_t(c.Width()));
          std::memset(pic.data[2] + intptr_t(cy) * pic.linesize[2] + c.Left, V, size_t(c.Width()));
        } else {
          for (int32_t x = c.Left; x < c.Right; ++x) {
            Store16(pic.data[1] + intptr_t(cy) * pic.linesize[1] + 2 * x, sample(U), be);
            Store16(pic.data[2] + intptr_t(cy) * pic.linesize[2] + 2 * x, sample(V), be);
          }
        }
      }
      return;
    }
    // packed layouts: the chroma of a group is written with its luma
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      uint8_t* row = pic.data[0] + intptr_t(y) * pic.linesize[0];
      for (int32_t x = r.Left; x < r.Right; ++x) {
        switch (f) {
        case PFMT_YUYV422:
          // Two pixels share four bytes. For x = 5 the group starts at byte 8: luma goes to byte
          // 10, U to 9 and V to 11. An odd edge therefore also recolours the chroma of the
          // neighbour in the same group.
          row[4 * (x >> 1) + 2 * (x & 1)] = Y, row[4 * (x >> 1) + 1] = U, row[4 * (x >> 1) + 3] = V;
          break;
        case PFMT_UYVY422:
          row[4 * (x >> 1) + 1 + 2 * (x & 1)] = Y, row[4 * (x >> 1)] = U, row[4 * (x >> 1) + 2] = V;
          break;
        case PFMT_UYYVYY411: {
          // Byte positions of the four lumas in a six-byte group, with U at 0 and V at 3. For x =
          // 6 the group starts at byte 6 and the luma lands at 6 + 4 = 10.
          static constexpr int kY[4] = {1, 2, 4, 5};
          uint8_t* g = row + 6 * (x >> 2);
          g[kY[x & 3]] = Y, g[0] = U, g[3] = V;
          break;
        }
        case PFMT_AYUV:
          row[4 * x] = col.a, row[4 * x + 1] = Y, row[4 * x + 2] = U, row[4 * x + 3] = V;
          break;
        default:
          // A packed format not listed above is left at its first pixel, before anything is
          // written.
          return;
        }
      }
    }
    return;
  }
  }
}

// Rounds outwards, so that each luma pixel of r has its chroma covered. With a shift of 1, columns
// 3 to 5 (right edge excluded) give chroma 1 to 3, which spans luma 2 to 6.
TRect ChromaCover(const TQelPictureBase& pic, const TRect& r)
{
  const auto& fi = FormatInfo(pic.pixel_format);
  return TRect{r.Left >> fi.x_chroma_shift, r.Top >> fi.y_chroma_shift, CeilShift(r.Right, fi.x_chroma_shift),
               CeilShift(r.Bottom, fi.y_chroma_shift)};
}

} // namespace

// The other colour fills of a rectangle end up here. Clipping has to come before ChromaCover, so
// that the chroma rectangle stays within its planes too.
void TQelPictureBase::FillRGB(const TRect& fill_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A)
{
  const TRect r = IntersectRect(fill_rect, GetBoundsRect());
  if (r.IsEmpty()) return;
  FillPlanes(*this, r, ChromaCover(*this, r), Colour{R, G, B, A});
}

void TQelPictureBase::FillColor(const TRect& fill_rect, TColor color, uint8_t A)
{
  // Red is in the lowest byte: 0x00FF8000 means red 0, green 128, blue 255. The top byte is
  // ignored, as alpha comes separately.
  FillRGB(fill_rect, uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), A);
}

void TQelPictureBase::FillColor32(const TRect& fill_rect, TColor32 color)
{
  FillRGB(fill_rect, RedComponent(color), GreenComponent(color), BlueComponent(color), AlphaComponent(color));
}

void TQelPictureBase::FillYUV(const TRect& fill_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A,
                              bool full_scale)
{
  uint8_t R, G, B;
  // full_scale describes the arguments only. The colour travels as RGB, and FillPlanes picks the
  // range from the picture's format, so stored values can differ slightly from Y, U and V.
  YUVToRGBColor(Y, U, V, R, G, B, full_scale);
  FillRGB(fill_rect, R, G, B, A);
}

// Alpha can live in three places: a byte of each 32-bit pixel, the second byte of each Y400A pair,
// or a plane of its own. Colour stays as it is, and formats with none of these are left unchanged.
void TQelPictureBase::FillAlpha(const TRect& fill_rect, uint8_t Alpha)
{
  const TRect r = IntersectRect(fill_rect, GetBoundsRect());
  if (r.IsEmpty() || !data[0]) return;
  const auto& fi = FormatInfo(pixel_format);
  if (fi.bpp == 32 && fi.pixel_type == PT_PACKED) {
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      FillChannel32Proc(PixelAddress(0, r.Left, y), r.Width(), fi.alpha_bytepos, Alpha);
    return;
  }
  if (pixel_format == PFMT_Y400A) {
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      uint8_t* p = PixelAddress(0, r.Left, y);
      for (int32_t x = 0; x < r.Width(); ++x)
        p[2 * x + 1] = Alpha;
    }
    return;
  }
  // only a separate alpha plane; a palette's alpha lives in its entries
  if (fi.alpha_plane == 3 && data[3])
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      std::memset(PixelAddress(3, r.Left, y), Alpha, size_t(r.Width()) * (fi.sample_bytes == 2 ? 2 : 1));
}

// Cuts the area outside pad_rect into four bands: top and bottom take the full width, left and
// right only the rows between, so no luma pixel is written twice.
void TQelPictureBase::FillPaddingRGB(const TRect& pad_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A)
{
  const TRect p = IntersectRect(pad_rect, GetBoundsRect());
  if (width <= 0 || height <= 0) return;
  const auto& fi = FormatInfo(pixel_format);
  const int xs = fi.x_chroma_shift, ys = fi.y_chroma_shift;
  const int32_t cw = CeilShift(width, xs), ch = CeilShift(height, ys);
  const Colour col{R, G, B, A};
  // With no picture area left inside, everything is padding.
  if (p.IsEmpty()) {
    FillPlanes(*this, GetBoundsRect(), TRect{0, 0, cw, ch}, col);
    return;
  }
  // A chroma sample belongs to the padding only when its whole block lies outside pad_rect,
  // so the picture's own chroma at an odd edge is kept.
  const int32_t top_c = p.Top >> ys, bottom_c = CeilShift(p.Bottom, ys);
  // Each entry pairs a luma band with its chroma band. For a 10x10 picture with both shifts 1 and
  // pad_rect from 3 to 7 each way, chroma row and column 0 and 4 are filled, while 1 to 3 are kept
  // because they touch the picture.
  const TRect bands[4][2] = {
      {{0, 0, width, p.Top}, {0, 0, cw, top_c}},
      {{0, p.Bottom, width, height}, {0, bottom_c, cw, ch}},
      {{0, p.Top, p.Left, p.Bottom}, {0, top_c, p.Left >> xs, bottom_c}},
      {{p.Right, p.Top, width, p.Bottom}, {CeilShift(p.Right, xs), top_c, cw, bottom_c}},
  };
  // A band can have luma but no chroma: a left band one pixel wide holds no whole block at shift
  // 1. The zero rectangle then keeps the chroma loop from running.
  for (const auto& band : bands)
    if (!band[0].IsEmpty()) FillPlanes(*this, band[0], band[1].IsEmpty() ? TRect{} : band[1], col);
}

void TQelPictureBase::FillPaddingColor(const TRect& pad_rect, TColor color, uint8_t A)
{
  FillPaddingRGB(pad_rect, uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), A);
}

void TQelPictureBase::FillPaddingColor32(const TRect& pad_rect, TColor32 color)
{
  FillPaddingRGB(pad_rect, RedComponent(color), GreenComponent(color), BlueComponent(color),
                 AlphaComponent(color));
}

void TQelPictureBase::FillPaddingYUV(const TRect& pad_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A,
                                     bool full_scale)
{
  uint8_t R, G, B;
  YUVToRGBColor(Y, U, V, R, G, B, full_scale);
  FillPaddingRGB(pad_rect, R, G, B, A);
}

void TQelPictureBase::SaveToFile(const std::string& Path) const
{
  // This format already matches the bitmap's, so it needs a copy and no converter.
  if (pixel_format == PFMT_BGRA32) {
    if (auto bmp = ToBitmap32()) bmp->SaveToFile(Path);
    return;
  }
  const TColorConverterPtr conv = TColorConverters::Converter(pixel_format, PFMT_BGRA32);
  if (!conv || !conv->Ready()) return;
  Bitmap32 bmp(width, height);
  TQelPictureBase dst;
  // dst is only a view, so Convert writes straight into bmp's pixels. It owns nothing and needs no
  // free, but bmp must outlive it.
  dst.MapBitmap32(&bmp);
  conv->Convert(*this, dst, 0, height);
  bmp.SaveToFile(Path);
}

} // namespace qv
