// PNG files through libpng, decoded and encoded from memory.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "foundation/log.h"
#include "picture/picture_codecs.h"

namespace qv {

namespace {

// Deflate packs at most about 1032 bytes into one; a 1-bit picture has 8 pixels a byte.
constexpr int64_t kPngPixelsPerByte = 1032 * 8 + 8;

struct PngReader
{
  // The caller's bytes are only viewed, not copied, so they must outlive the decoding. EncodePng
  // also uses this struct, with an empty span, purely as a holder for the error text.
  std::span<const uint8_t> data;
  size_t pos = 0;
  std::string error;
};

// libpng requires that an error handler does not return, hence the jump back to the setjmp point.
// Only the first message is kept, so the localised text PngRead sets before calling png_error is
// not replaced by the English one.
void PngError(png_structp png, png_const_charp msg)
{
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  if (r && r->error.empty()) r->error = msg ? std::string(msg) : LocalisedText("PNG error");
  png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t count)
{
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // pos never passes the size, so the subtraction cannot wrap, while pos + count could. With 10
  // bytes and pos 8, a request for 4 finds 2 left and fails.
  if (r->data.size() - r->pos < count) {
    if (r->error.empty()) r->error = LocalisedText("file is truncated");
    png_error(png, "file is truncated");
  }
  std::memcpy(out, r->data.data() + r->pos, count);
  r->pos += count;
}

struct PngWriter
{
  std::vector<uint8_t>* out;
};

void PngWrite(png_structp png, png_bytep in, size_t count)
{
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  w->out->insert(w->out->end(), in, in + count);
}

void PngFlush(png_structp) {}

} // namespace

// Returns an empty string on success, else the error text; out is assigned only on success.
std::string DecodePng(std::span<const uint8_t> data, Bitmap32& out)
{
  PngReader reader{data, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
  if (!png) return LocalisedText("PNG reader could not be created");
  png_infop info = png_create_info_struct(png);
  Bitmap32 bmp;
  std::vector<png_bytep> rows;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, PngRead);
    png_set_user_limits(png, uint32_t(MaxPictureSide), uint32_t(MaxPictureSide));
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Checked before SetSize allocates the pixels; a non-empty result is the error text and ends
    // the decoding.
    reader.error = CheckPictureSize(w, h, data.size(), kPngPixelsPerByte);
    if (!reader.error.empty()) png_longjmp(png, 1);
    const int color = png_get_color_type(png, info);
    png_set_expand(png); // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER); // only where there is no alpha yet
    png_set_interlace_handling(png);
    // Applies the transformations above to the info, so the row length read next is that of the
    // output.
    png_read_update_info(png, info);
    // Rows are decoded straight into the bitmap, so each must fill exactly four bytes a pixel: 400
    // for a width of 100.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
      reader.error = LocalisedText("unexpected PNG row layout");
      png_longjmp(png, 1);
    }
    bmp.SetSize(int32_t(w), int32_t(h));
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
      rows[y] = reinterpret_cast<png_bytep>(bmp.ScanLine(int32_t(y)));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  } else if (reader.error.empty()) {
    reader.error = LocalisedText("PNG decoding failed");
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!reader.error.empty()) return reader.error;
  out = std::move(bmp);
  return {};
}

bool EncodePng(const Bitmap32& bmp, std::vector<uint8_t>& out)
{
  if (bmp.Empty()) return false;
  PngReader errors{{}, 0, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> bytes;
  PngWriter writer{&bytes};
  // Set after setjmp and read after a possible longjmp; without volatile its value would then be
  // indeterminate.
  volatile bool ok = false;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &writer, PngWrite, PngFlush);
    png_set_IHDR(png, info, uint32_t(bmp.Width()), uint32_t(bmp.Height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int32_t y = 0; y < bmp.Height(); ++y)
      png_write_row(png, reinterpret_cast<png_const_bytep>(bmp.ScanLine(y)));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // A failed encoding leaves the caller's vector untouched.
  if (ok) out = std::move(bytes);
  return ok;
}

} // namespace qv
