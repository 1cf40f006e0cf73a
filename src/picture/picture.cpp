// TQelPicture: its construction, conversion from and to bitmaps, and subtitle bitmaps.
#include "picture/picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "picture/color_converter.h"

namespace qv {

TQelPicture::TQelPicture(const Bitmap32* Bmp, EPixelFormat pix_fmt, bool with_alpha)
{
  Assign(Bmp, pix_fmt, with_alpha);
}

TQelPicture::TQelPicture(const TQelPicture* Src, EPixelFormat pix_fmt, bool with_alpha)
{
  Assign(Src, pix_fmt, with_alpha);
}

// The result of alloc is dropped here, so a failed allocation shows only as a null
// FPicture.data[0].
TQelPicture::TQelPicture(int32_t aWidth, int32_t aHeight, EPixelFormat pix_fmt, bool With_Alpha)
{
  FPicture.alloc(aWidth, aHeight, pix_fmt, With_Alpha, false);
}

TQelPicture::TQelPicture(int32_t aWidth, int32_t aHeight, const AVSubtitle&, EPixelFormat pix_fmt)
    : TQelPicture(aWidth, aHeight, pix_fmt, false)
{
}

TQelPicture::TQelPicture(const AVSubtitleRect* Rect, EPixelFormat pix_fmt)
{
  AssignAvSubtitleRect(Rect, pix_fmt);
}

// Copies plane pointers and strides, not pixels. Blend mode and main alpha keep their default
// values, unlike with MapAvPicture, which sets both.
std::unique_ptr<TQelPicture> TQelPicture::CreateRef(const PlaneView& src, int32_t aWidth, int32_t aHeight,
                                                    EPixelFormat pix_fmt)
{
  auto p = std::make_unique<TQelPicture>();
  for (int i = 0; i < 4; ++i) {
    p->FPicture.data[i] = src.data[i];
    p->FPicture.linesize[i] = src.linesize[i];
  }
  p->FPicture.width = aWidth;
  p->FPicture.height = aHeight;
  p->FPicture.pixel_format = pix_fmt;
  return p;
}

TQelPicture::~TQelPicture()
{
  unalloc();
}

// The old planes must be released first, because FPicture.alloc overwrites the plane pointers
// without freeing them.
bool TQelPicture::alloc(int32_t w, int32_t h, EPixelFormat pix_fmt, bool Alloc_Alpha, bool NoAlign)
{
  FPicture.free();
  return FPicture.alloc(w, h, pix_fmt, Alloc_Alpha, NoAlign);
}

namespace {

void ConvertWhole(const TQelPictureBase& src, const TQelPictureBase& dst)
{
  const TColorConverterPtr conv = TColorConverters::Converter(src.pixel_format, dst.pixel_format);
  if (conv && conv->Ready()) conv->Convert(src, dst, 0, dst.height);
}

} // namespace

// Reuses the present buffer when size, format and presence of alpha all match; otherwise it
// allocates a new one. The pixels are then copied directly for BGRA32 or sent through a converter.
void TQelPicture::Assign(const Bitmap32* Src, EPixelFormat pix_fmt, bool copy_Alpha)
{
  if (!Src) return;
  const EBlendingMode keep = FPicture.blend_mode;
  FPicture.main_alpha = Src->MasterAlpha();
  if (Src->Width() != width() || Src->Height() != height() || pix_fmt != pixel_format() ||
      copy_Alpha != FPicture.HasAlpha()) {
    // FPicture.alloc resets main_alpha to 0, so the value taken from the source is put back
    // afterwards.
    const uint8_t a = FPicture.main_alpha;
    alloc(Src->Width(), Src->Height(), pix_fmt, copy_Alpha || Src->GetDrawMode() != DrawMode::Opaque, false);
    FPicture.main_alpha = a;
  }
  FPicture.blend_mode = keep;
  // Also catches a failed allocation, which leaves data[0] null.
  if (!FPicture.data[0] || Src->Empty()) return;
  if (pix_fmt == PFMT_BGRA32) {
    // Copied row by row because the strides may differ: a 5-pixel row holds 20 bytes, but an
    // aligned plane spaces its rows 32 bytes apart.
    for (int32_t y = 0; y < height(); ++y)
      std::memcpy(FPicture.data[0] + intptr_t(y) * FPicture.linesize[0], Src->ScanLine(y),
                  size_t(width()) * 4);
    return;
  }
  TQelPictureBase view;
  view.MapBitmap32(const_cast<Bitmap32*>(Src)); // read only
  ConvertWhole(view, FPicture);
}

void TQelPicture::Assign(const TQelPicture* Src, EPixelFormat pix_fmt, bool copy_Alpha)
{
  // Assigning a picture to itself must stop here: a change of format would free the pixels about
  // to be read.
  if (!Src || Src == this) return;
  const TQelPictureBase& s = Src->FPicture;
  const EBlendingMode keep = FPicture.blend_mode;
  FPicture.main_alpha = s.main_alpha;
  if (s.width != width() || s.height != height() || pix_fmt != pixel_format()) {
    const uint8_t a = FPicture.main_alpha;
    alloc(s.width, s.height, pix_fmt, copy_Alpha, false);
    FPicture.main_alpha = a;
  }
  FPicture.blend_mode = keep;
  if (!FPicture.data[0] || !s.data[0]) return;
  // Equal formats need only a plane copy, so this works even where no converter is registered for
  // the pair.
  if (pix_fmt == s.pixel_format)
    CopyPictureStripe(s, FPicture, 0, s.height);
  else
    ConvertWhole(s, FPicture);
}

bool TQelPicture::AssignAvSubtitleRect(const AVSubtitleRect* Rect, EPixelFormat pix_fmt)
{
  if (!Rect) return false;
  // In FFmpeg's bitmap rectangles plane 0 holds the indices and plane 1 the palette.
  return AssignSubtitleBitmap(Rect->data[0], Rect->linesize[0], Rect->data[1], Rect->w, Rect->h,
                              Rect->nb_colors, pix_fmt);
}

bool TQelPicture::AssignSubtitleBitmap(const uint8_t* indices, int32_t linesize, const uint8_t* palette_words,
                                       int32_t w, int32_t h, int32_t nb_colors, EPixelFormat pix_fmt)
{
  if (w <= 0 || h <= 0 || !indices || !palette_words) return false;
  const auto& fi = FormatInfo(pix_fmt);
  // The masks round up to whole chroma blocks: with a shift of 1, xm is 1 and a width of 5 becomes
  // 6; with a shift of 2, xm is 3 and it becomes 8.
  const int32_t xm = (1 << fi.x_chroma_shift) - 1, ym = (1 << fi.y_chroma_shift) - 1;
  if (!alloc((w + xm) & ~xm, (h + ym) & ~ym, pix_fmt, true, false)) return false;
  EPixelFormat pal_fmt;
  // Only these three palette sizes are accepted. The new planes are already allocated but not yet
  // filled, so after a false result their contents must not be used.
  switch (nb_colors) {
  case 4:
    pal_fmt = PFMT_PAL2;
    break;
  case 16:
    pal_fmt = PFMT_PAL4;
    break;
  case 256:
    pal_fmt = PFMT_PAL8;
    break;
  default:
    return false;
  }
  // The palette formats take FFmpeg's native 0xAARRGGBB words as they are; entries the
  // record does not hold stay transparent black.
  const int entries = 1 << FormatInfo(pal_fmt).cbits;
  // This copy lives until the function returns, which is long enough because the view that points
  // to it is used only by the Convert call below.
  std::vector<uint8_t> palette(size_t(entries) * 4, 0);
  std::memcpy(palette.data(), palette_words, size_t(std::min(entries, nb_colors)) * 4);
  PlaneView planes;
  planes.data[0] = const_cast<uint8_t*>(indices); // read only
  planes.linesize[0] = linesize;
  planes.data[1] = palette.data();
  planes.linesize[1] = entries * 4;
  TQelPictureBase view;
  view.MapAvPicture(planes, w, h, pal_fmt);

  const TColorConverterPtr conv = TColorConverters::Converter(pal_fmt, pix_fmt);
  if (!conv || !conv->Ready()) return false;
  // the rounded-up edge stays transparent black
  FPicture.FillRGB(0, 0, 0, 0);
  FPicture.FillAlpha(0);
  // Passes the bitmap's own h, not the rounded height: 35 lines are converted into a 36-line
  // picture. The fills must come before this call, or they would erase its result.
  conv->Convert(view, FPicture, 0, h);
  return true;
}

// Dst takes this picture's size first, then receives the pixels of a temporary BGRA32 copy. If
// that copy has no memory, Dst is resized but not filled.
void TQelPicture::AssignTo(Bitmap32& Dst) const
{
  Dst.SetSize(width(), height());
  if (Dst.Empty()) return;
  const TQelPicture copy(this, PFMT_BGRA32, true);
  if (!copy.FPicture.data[0]) return;
  for (int32_t y = 0; y < height(); ++y)
    std::memcpy(Dst.ScanLine(y), copy.FPicture.data[0] + intptr_t(y) * copy.FPicture.linesize[0],
                size_t(width()) * 4);
}

void TQelPicture::Map(Bitmap32* Src)
{
  if (!Src) return;
  // Own planes go first, since MapBitmap32 replaces the pointers without releasing them. Src must
  // then outlive this mapping.
  unalloc();
  FPicture.MapBitmap32(Src);
}

void TQelPicture::Map(const TQelPicture* Src)
{
  if (!Src || Src == this) return;
  unalloc();
  FPicture = Src->FPicture;
  // The struct copy brings Src's ownership flag along; clearing it keeps both destructors from
  // freeing the same planes. Src must keep its planes as long as this picture refers to them.
  FPicture.own_buffer = false;
}

} // namespace qv
