// Aligned picture memory and the plane layout of every pixel format.
#include "picture/picture_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// Extra bytes added to each block that TQelPictureBase::alloc requests; buffer_size does not
// include them.
constexpr int64_t kSlack = 16;

// Rounds up to a multiple of 16: 20 becomes 32, and 32 stays 32.
int64_t AlignUp16(int64_t n)
{
  return (n + 15) & ~int64_t(15);
}

// Rounds up to a multiple of 1 << shift and stays in pixels: 5 with shift 1 gives 6.
int64_t RoundUpPow2(int64_t n, int shift)
{
  return ((n + (int64_t(1) << shift) - 1) >> shift) << shift;
}

// Counts the chroma samples needed to cover n pixels: 5 with shift 1 gives 3, where a plain shift
// would give 2 and drop the last column.
int64_t CeilShift(int64_t n, int shift)
{
  return (n + (int64_t(1) << shift) - 1) >> shift;
}

// Bytes of one index in plane 0 of a palette picture: small palettes still
// keep one byte per index, which is how every reader of them walks the rows.
int PaletteIndexBytes(const TPixelFormatInformation& fi)
{
  // Depths of 2, 4 and 8 bits all give 1 byte; 16 bits give 2.
  return fi.bpp > 8 ? fi.bpp / 8 : 1;
}

int AlphaSampleBytes(const TPixelFormatInformation& fi)
{
  return fi.cbits > 8 || fi.sample_bytes > 1 ? 2 : 1;
}

} // namespace

uint8_t* PictureMemoryGet(size_t size)
{
  // aligned_alloc wants a multiple of the alignment
  const size_t rounded = (size + 15) & ~size_t(15);
  // An empty request still gets 16 bytes, so null always means failure. The block must be returned
  // through PictureMemoryFree.
  return static_cast<uint8_t*>(std::aligned_alloc(16, rounded == 0 ? 16 : rounded));
}

void PictureMemoryFree(void* p)
{
  std::free(p);
}

// Overwrites the plane pointers without releasing them, so an owning picture must be freed first.
// PFMT_UNKNOWN keeps the current format, and a zero width or height counts as success with nothing
// allocated.
bool TQelPictureBase::alloc(int32_t w, int32_t h, EPixelFormat pix_fmt, bool alloc_alpha, bool NoAlign)
{
  if (pix_fmt != PFMT_UNKNOWN) pixel_format = pix_fmt;
  if (pixel_format == PFMT_UNKNOWN || w == 0 || h == 0) return true;
  if (w < 0 || h < 0) return false;

  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    linesize[i] = 0;
  }
  width = height = 0;
  main_alpha = 0;

  const TPixelFormatInformation& fi = FormatInfo(pixel_format);
  auto A = [NoAlign](int64_t n) { return NoAlign ? n : AlignUp16(n); };
  // Sizes are computed in 64 bits and checked against this limit before being narrowed, so that
  // even with the slack added they fit in int32_t.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max() - 2 * kSlack;
  bool result = false;

  switch (fi.pixel_type) {
  case PT_PLANAR: {
    if (fi.nb_planes != 2 && fi.nb_planes != 3) return false;
    // A 5x3 picture with one-byte samples, three planes and both shifts 1: chroma_w is 3, H is 4,
    // both aligned strides are 16, size0 is 64, size1 is 32 and the total is 128.
    const int64_t chroma_w = CeilShift(w, fi.x_chroma_shift);
    const int64_t H = RoundUpPow2(h, fi.y_chroma_shift);
    int64_t L0, L1;
    if (fi.nb_planes == 3) {
      L0 = A(int64_t(w) * fi.sample_bytes);
      L1 = A(chroma_w * fi.sample_bytes);
    } else {
      // NV12/NV21: one interleaved UV row holds two bytes per chroma sample
      L0 = A(w);
      L1 = A(chroma_w * 2);
    }
    const int64_t size0 = L0 * H;
    const int64_t size1 = (H >> fi.y_chroma_shift) * L1;
    const int64_t total = size0 + (fi.nb_planes == 3 ? 2 : 1) * size1;
    // Leaves the switch with result false and data[0] null; the code at the end still records size
    // and ownership.
    if (total > kMax || L0 > kMax) break;
    linesize[0] = int32_t(L0);
    linesize[1] = int32_t(L1);
    if (fi.nb_planes == 3) linesize[2] = int32_t(L1);
    buffer_size = int32_t(total);
    // One block holds all the colour planes. data[1] and data[2] point into it and must never be
    // freed by themselves.
    data[0] = PictureMemoryGet(size_t(total + kSlack));
    if (data[0]) {
      result = true;
      data[1] = data[0] + size0;
      if (fi.nb_planes == 3) data[2] = data[1] + size1;
    }
    break;
  }
  case PT_PACKED: {
    // Rows hold whole chroma groups: 5 pixels at 16 bits with a shift of 1 count as 6, which makes
    // 12 bytes, or 16 after alignment. The height is rounded up to an even number of lines.
    const int64_t W = RoundUpPow2(w, fi.x_chroma_shift);
    const int64_t L0 = A((W * fi.bpp + 7) / 8);
    const int64_t H = RoundUpPow2(h, 1);
    if (L0 * H > kMax) break;
    linesize[0] = int32_t(L0);
    buffer_size = int32_t(L0 * H);
    data[0] = PictureMemoryGet(size_t(buffer_size + kSlack));
    result = data[0] != nullptr;
    break;
  }
  case PT_PALETTE: {
    const int64_t L0 = A(int64_t(w) * PaletteIndexBytes(fi));
    const int64_t size0 = L0 * h;
    // Four bytes per entry, so 4-bit indices need 64 bytes. The palette follows the index rows in
    // the same block.
    const int64_t pal = int64_t(4) << fi.cbits;
    if (size0 + pal > kMax) break;
    linesize[0] = int32_t(L0);
    linesize[1] = int32_t(pal);
    buffer_size = int32_t(size0 + pal);
    data[0] = PictureMemoryGet(size_t(buffer_size + kSlack));
    if (data[0]) {
      result = true;
      data[1] = data[0] + size0;
    }
    break;
  }
  case PT_HW:
    break;
  }

  // Runs only when the alpha plane has no memory yet, so alpha kept inside the main block is left
  // alone. These rows are aligned even with NoAlign. A failure here does not change the result;
  // HasAlpha tells whether the plane exists.
  if (alloc_alpha && fi.alpha_plane >= 0 && data[fi.alpha_plane] == nullptr && fi.pixel_type != PT_HW) {
    const int64_t La = AlignUp16(int64_t(w) * AlphaSampleBytes(fi));
    if (La * h <= kMax) {
      data[fi.alpha_plane] = PictureMemoryGet(size_t(La * h + kSlack));
      linesize[fi.alpha_plane] = data[fi.alpha_plane] ? int32_t(La) : 0;
    }
  }

  width = w;
  height = h;
  own_buffer = true;
  return result;
}

bool TQelPictureBase::alloc_buffer(int32_t alinesize, int32_t aheight)
{
  init();
  // The 64-bit product is checked first, so the int32_t multiplication for buffer_size below
  // cannot overflow.
  if (alinesize <= 0 || aheight <= 0 || int64_t(alinesize) * aheight > std::numeric_limits<int32_t>::max())
    return false;
  data[0] = PictureMemoryGet(size_t(alinesize) * size_t(aheight));
  linesize[0] = alinesize;
  buffer_size = alinesize * aheight;
  own_buffer = true;
  height = aheight;
  return data[0] != nullptr;
}

// Releases the main block and a separate alpha plane, then clears the fields, so a second call
// does nothing. pixel_format must still be the one used for the allocation, as it decides which
// plane is freed separately.
void TQelPictureBase::free()
{
  if (own_buffer) {
    const TPixelFormatInformation& fi = FormatInfo(pixel_format);
    PictureMemoryFree(data[0]);
    // palette formats keep their palette inside the main block
    if (fi.alpha_plane >= 1 && fi.pixel_type != PT_PALETTE && data[fi.alpha_plane] != data[0])
      PictureMemoryFree(data[fi.alpha_plane]);
  }
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    linesize[i] = 0;
  }
  width = height = 0;
  buffer_size = 0;
  own_buffer = false;
}

// Turns the picture into a view that frees nothing. Planes it owned before are not released here,
// so call free first. The view starts fully opaque, with main_alpha 255.
void TQelPictureBase::MapAvPicture(const PlaneView& pict, int32_t W, int32_t H, EPixelFormat Pfmt)
{
  for (int i = 0; i < 4; ++i) {
    data[i] = pict.data[i];
    linesize[i] = pict.linesize[i];
  }
  width = W;
  height = H;
  pixel_format = Pfmt;
  main_alpha = 255;
  blend_mode = BM_ALPHAOVER;
  own_buffer = false;
}

void TQelPictureBase::MapAvPicture(const PlaneView& pict, int32_t W, int32_t H, AVPixelFormat ff_fmt)
{
  MapAvPicture(pict, W, H, AvToPixelFormat(ff_fmt));
}

void TQelPictureBase::MapBitmap32(Bitmap32* bmp)
{
  init();
  if (!bmp) return;
  data[0] = reinterpret_cast<uint8_t*>(bmp->Bits());
  // Bitmap rows are taken as contiguous, with no padding between them.
  linesize[0] = 4 * bmp->Width();
  width = bmp->Width();
  height = bmp->Height();
  pixel_format = PFMT_BGRA32;
  main_alpha = bmp->MasterAlpha();
  own_buffer = false;
  switch (bmp->GetDrawMode()) {
  case DrawMode::Blend:
    blend_mode = BM_ALPHAOVER;
    break;
  case DrawMode::Custom:
    blend_mode = BM_ALPHAPLUS;
    break;
  case DrawMode::Transparent:
    blend_mode = BM_ALPHAMASTER;
    break;
  case DrawMode::Opaque:
    blend_mode = BM_ALPHAIGNORE;
    break;
  }
}

// Needs both a format that has an alpha plane and memory for it; alloc without alloc_alpha leaves
// a separate alpha plane null.
bool TQelPictureBase::HasAlpha() const
{
  const int ap = FormatInfo(pixel_format).alpha_plane;
  return ap >= 0 && data[ap] != nullptr;
}

// X and Y are always luma coordinates, for the chroma planes too. A plane without memory gives
// null. Coordinates are not checked against the picture's size.
uint8_t* TQelPictureBase::PixelAddress(int p, int32_t X, int32_t Y) const
{
  p &= 3;
  if (!data[p]) return nullptr;
  const TPixelFormatInformation& fi = FormatInfo(pixel_format);
  const intptr_t row = intptr_t(linesize[p]);
  switch (p) {
  case 0:
    switch (fi.pixel_type) {
    case PT_PLANAR:
      return data[0] + Y * row + intptr_t(X) * fi.sample_bytes;
    case PT_PALETTE:
      return data[0] + Y * row + intptr_t(X) * PaletteIndexBytes(fi);
    default:
      // Multiplies before dividing, so formats under 8 bits per pixel land on the byte holding the
      // pixel: at 4 bits, X = 5 gives byte 2.
      return data[0] + Y * row + (int64_t(X) * fi.bpp) / 8;
    }
  case 1:
  case 2: {
    // With both shifts 1, pixel (5, 3) uses chroma sample (2, 1). With two planes each sample is
    // an interleaved pair, so its byte offset in the row is 4.
    const intptr_t cy = Y >> fi.y_chroma_shift;
    const intptr_t cx = X >> fi.x_chroma_shift;
    if (fi.pixel_type == PT_PLANAR)
      return data[p] + cy * row + cx * (fi.nb_planes == 2 ? 2 : fi.sample_bytes);
    return data[p] + cy * row + cx;
  }
  default:
    return data[3] + Y * row + intptr_t(X) * AlphaSampleBytes(fi);
  }
}

// Moves the origin by changing the plane pointers. Use it on views: free hands data[0] to
// std::free, which needs the address originally allocated. Null planes stay null.
void TQelPictureBase::PixelOffset(int32_t X, int32_t Y)
{
  const TPixelFormatInformation& fi = FormatInfo(pixel_format);
  if (fi.pixel_type == PT_HW) return;
  uint8_t* moved[4];
  for (int i = 0; i < 4; ++i)
    moved[i] = PixelAddress(i, X, Y);
  if (fi.pixel_type == PT_PLANAR) {
    for (int i = 0; i < 4; ++i)
      data[i] = moved[i];
  } else {
    // the palette (plane 1) stays where it is; a separate alpha plane moves with the pixels
    data[0] = moved[0];
    if (fi.alpha_plane == 3) data[3] = moved[3];
  }
}

// Crops without copying. Strides stay as they were, so rows are still found at the old spacing. An
// empty intersection only zeroes the size and leaves the pointers alone.
void TQelPictureBase::ShrinkToRect(const TRect& R)
{
  const TRect clip = IntersectRect(R, GetBoundsRect());
  if (clip.IsEmpty()) {
    width = height = 0;
    return;
  }
  PixelOffset(clip.Left, clip.Top);
  width = std::min(width, clip.Width());
  height = std::min(height, clip.Height());
}

TRect TQelPictureBase::UVRect(const TRect& YRect) const
{
  const TPixelFormatInformation& fi = FormatInfo(pixel_format);
  // Both edges round down: 0 to 5 becomes 0 to 2 with a shift of 1, so a rectangle should end on a
  // chroma boundary to be covered in full.
  return TRect{YRect.Left >> fi.x_chroma_shift, YRect.Top >> fi.y_chroma_shift,
               YRect.Right >> fi.x_chroma_shift, YRect.Bottom >> fi.y_chroma_shift};
}

// The view borrows the pointers and is valid only while this picture's memory is.
PlaneView TQelPictureBase::Planes() const
{
  PlaneView v;
  for (int i = 0; i < 4; ++i) {
    v.data[i] = data[i];
    v.linesize[i] = linesize[i];
  }
  return v;
}

// Makes an independent copy of a BGRA32 picture; other formats give null, as nothing is converted
// here.
std::unique_ptr<Bitmap32> TQelPictureBase::ToBitmap32() const
{
  if (pixel_format != PFMT_BGRA32) return nullptr;
  auto bmp = std::make_unique<Bitmap32>(width, height);
  bmp->SetMasterAlpha(main_alpha);
  bmp->SetDrawMode(blend_mode == BM_ALPHAMASTER ? DrawMode::Transparent
                   : blend_mode == BM_ALPHAOVER ? DrawMode::Blend
                                                : DrawMode::Opaque);
  if (data[0])
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(bmp->ScanLine(y), data[0] + intptr_t(y) * linesize[0], size_t(width) * 4);
  return bmp;
}

// Gives, for example, "720x576 - " and the format's name, followed by " + Alpha" when alpha memory
// is present.
std::string TQelPictureBase::ToString() const
{
  std::string s =
      std::to_string(width) + "x" + std::to_string(height) + " - " + FormatInfo(pixel_format).name;
  if (HasAlpha()) s += " + Alpha";
  return s;
}

} // namespace qv
