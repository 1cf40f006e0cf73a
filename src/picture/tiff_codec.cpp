// TIFF files through libtiff, decoded from memory.
#include <tiffio.h>

#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "picture/picture_codecs.h"

namespace qv {

namespace {

// Deflate at one bit a pixel, the densest that libtiff reads.
constexpr int64_t kTiffPixelsPerByte = 1032 * 8 + 8;

// A read cursor over the caller's bytes, passed to libtiff as the client handle. It owns nothing,
// and DecodeTiff keeps it on its stack, so the TIFF handle has to be closed before that function
// returns.
struct TiffSource
{
  std::span<const uint8_t> data;
  toff_t pos = 0;
};

// A request that runs past the end gets the bytes that remain: with 10 bytes, pos 8 and size 4 it
// copies 2 and moves pos to 10. The test on pos comes first because the subtraction below it is
// unsigned and would wrap.
tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t size)
{
  auto* s = static_cast<TiffSource*>(h);
  if (size <= 0 || s->pos >= s->data.size()) return 0;
  const size_t n = std::min(size_t(size), size_t(s->data.size() - s->pos));
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
  return 0;
}

// Positions past the end are accepted here; TiffRead then returns 0 for them. An offset that is
// neither SEEK_CUR nor SEEK_END counts from the start.
toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? toff_t(s->data.size()) : 0;
  s->pos = base + off;
  return s->pos;
}

int TiffClose(thandle_t)
{
  return 0;
}

toff_t TiffSize(thandle_t h)
{
  return static_cast<TiffSource*>(h)->data.size();
}

// Returning 0 declines a memory mapping, so libtiff fetches its data through TiffRead and
// TiffSeek.
int TiffMap(thandle_t, void**, toff_t*)
{
  return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

} // namespace

// Returns an empty string on success and a message on failure; out is assigned only on success.
std::string DecodeTiff(std::span<const uint8_t> data, Bitmap32& out)
{
  // libtiff prints to stderr by default; the loaders report failures themselves.
  static std::once_flag quiet;
  // The handlers are global to libtiff, so they are set once for the process and not for each
  // picture.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  TiffSource src{data, 0};
  TIFF* tif = TIFFClientOpen("memory", "rm", &src, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                             TiffMap, TiffUnmap);
  if (!tif) return LocalisedText("TIFF header could not be read");
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // Checked before either SetSize, so no bitmap is allocated for dimensions that fail the test.
  std::string error = CheckPictureSize(w, h, data.size(), kTiffPixelsPerByte);
  Bitmap32 bmp;
  if (error.empty()) {
    char message[1024] = {};
    uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Photometric has no default in libtiff. When the tag is absent the 0 stays, which is not
    // PHOTOMETRIC_RGB, and the picture takes the general path.
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t extra_n = 0;
    uint16_t* extra_kind = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_n, &extra_kind);
    // The count is tested before extra_kind[0] because the pointer stays null without the tag.
    // Tiled files are left out since TIFFReadScanline reads strips only.
    const bool straight_rgba = bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG &&
                               photometric == PHOTOMETRIC_RGB && !TIFFIsTiled(tif) && extra_n == 1 &&
                               extra_kind[0] == EXTRASAMPLE_UNASSALPHA;
    if (straight_rgba) {
      // libtiff's RGBA reader would premultiply, losing the colour of faint pixels.
      bmp.SetSize(int32_t(w), int32_t(h));
      std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
      if (line.size() < size_t(w) * 4) error = LocalisedText("unexpected TIFF row layout");
      for (uint32_t y = 0; y < h && error.empty(); ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
          error = LocalisedText("TIFF picture data could not be read");
          break;
        }
        uint32_t* row = bmp.ScanLine(int32_t(y));
        for (uint32_t x = 0; x < w; ++x)
          row[x] = Color32(line[x * 4], line[x * 4 + 1], line[x * 4 + 2], line[x * 4 + 3]);
      }
      // This path closes the handle and returns by itself: its pixels are already straight, and
      // the division by alpha below would change them.
      TIFFClose(tif);
      if (!error.empty()) return error;
      out = std::move(bmp);
      return {};
    }
    if (!TIFFRGBAImageOK(tif, message)) {
      error = std::string("TIFF: ") + message;
    } else {
      bmp.SetSize(int32_t(w), int32_t(h));
      // Stops at the first damaged strip instead of leaving it blank.
      if (!TIFFReadRGBAImageOriented(tif, w, h, bmp.Bits(), ORIENTATION_TOPLEFT, 1))
        error = LocalisedText("TIFF picture data could not be read");
    }
  }
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  // Has to precede TIFFClose. The array belongs to the handle, so only the count is used
  // afterwards.
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  TIFFClose(tif);
  if (!error.empty()) return error;
  // libtiff gives A,B,G,R from the high byte down and premultiplied alpha where the file has any.
  const bool has_alpha = extra_count > 0;
  uint32_t* p = bmp.Bits();
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
    const uint32_t v = p[i];
    uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
    const uint32_t a = has_alpha ? v >> 24 : 255;
    // Undoes the premultiplication with rounding: red 64 at alpha 128 gives (64 * 255 + 64) / 128
    // = 128. Alpha 0 is split off to avoid dividing by zero, and the cap at 255 covers a colour
    // larger than its alpha.
    if (has_alpha && a != 255) {
      if (a == 0) {
        r = g = b = 0;
      } else {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      }
    }
    p[i] = Color32(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
  }
  out = std::move(bmp);
  return {};
}

} // namespace qv
