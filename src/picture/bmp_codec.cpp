// Windows bitmaps and icons, read without a library.
#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/log.h"
#include "picture/picture_codecs.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Decodes BMP files and icons into straight-alpha bitmaps, and encodes bitmaps as 32-bit BMP.
// DecodeBmp and DecodeIco check their containers and pass the picture to DecodeDib, except that a
// PNG inside an icon goes to DecodePng. The decoders return an empty string on success and a
// message on failure; DecodeDib fills out only at its very end. U16 and U32 check no bounds, so
// the size tests must come before the reads they cover.
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

uint16_t U16(std::span<const uint8_t> d, size_t at)
{
  return uint16_t(d[at] | (d[at + 1] << 8));
}
uint32_t U32(std::span<const uint8_t> d, size_t at)
{
  return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) |
         (uint32_t(d[at + 3]) << 24);
}

// One channel of a bit-field pixel, stretched to 8 bits.
struct Field
{
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Field(uint32_t m = 0) : mask(m)
  {
    if (m) {
      // For mask 0x7C00 this gives shift 10 and 5 bits.
      shift = std::countr_zero(m);
      bits = std::bit_width(m >> shift);
    }
  }
  // Short fields repeat their bits into the low ones, so full scale stays full scale.
  uint8_t Get(uint32_t v) const
  {
    // A missing channel reads as 0. Without this exit, a field of 0 bits would keep the loop below
    // running forever.
    if (!mask) return 0;
    const uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return uint8_t(x >> (bits - 8));
    uint32_t r = 0;
    int filled = 0;
    // A 5-bit 16 becomes 16 * 32 + 16 = 528 after two rounds; dropping the 2 surplus bits gives
    // 132. Full scale 31 becomes 1023 and then 255.
    while (filled < 8) {
      r = (r << bits) | x;
      filled += bits;
    }
    return uint8_t(r >> (filled - 8));
  }
};

// dib: from the info header to the end of the data; pixels: offset of the pixel array in dib
// (0: right after the colour table). An icon's DIB is twice as high, an AND mask below.
std::string DecodeDib(std::span<const uint8_t> dib, size_t pixels, bool icon, size_t file_size, Bitmap32& out)
{
  if (dib.size() < 12) return LocalisedText("BMP header is truncated");
  const uint32_t header = U32(dib, 0);
  int64_t w, h;
  uint32_t bpp, compression = BI_RGB, colours = 0;
  size_t entry = 4;
  if (header == 12) {
    w = U16(dib, 4);
    h = int16_t(U16(dib, 6));
    bpp = U16(dib, 10);
    entry = 3;
  } else if (header >= 40 && dib.size() >= 40) {
    w = int32_t(U32(dib, 4));
    h = int32_t(U32(dib, 8));
    bpp = U16(dib, 14);
    compression = U32(dib, 16);
    colours = U32(dib, 32);
  } else {
    return LocalisedText("BMP header is not supported");
  }
  if (header > dib.size()) return LocalisedText("BMP header is truncated");
  // A negative height marks rows stored from the top down; otherwise the first stored row is the
  // bottom one.
  const bool top_down = h < 0;
  if (top_down) h = -h;
  if (icon) h /= 2;
  if (compression == BI_RLE8 || compression == BI_RLE4)
    return LocalisedText("run-length compressed bitmaps are not supported");
  if (compression != BI_RGB && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
    return SafeFormat(LocalisedText("BMP compression %d is not supported"), {compression});
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return SafeFormat(LocalisedText("BMP with %d bits per pixel is not supported"), {bpp});
  // A pixel array can't be smaller than its rows, so the size check is exact here.
  std::string refused = CheckPictureSize(w, h, file_size, 8);
  if (!refused.empty()) return refused;
  size_t table = header;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
    const int count = compression == BI_ALPHABITFIELDS ? 4 : 3;
    // Headers of 52 bytes or more contain the masks at offset 40. After a shorter header the masks
    // follow it, which also pushes the colour table back by their size.
    const size_t at = header >= 52 ? 40 : header;
    if (at + size_t(count) * 4 > dib.size()) return LocalisedText("BMP colour masks are truncated");
    for (int i = 0; i < count; ++i)
      masks[i] = U32(dib, at + size_t(i) * 4);
    if (header >= 56) masks[3] = U32(dib, 52);
    if (header < 52) table += size_t(count) * 4;
    if (bpp != 16 && bpp != 32) return LocalisedText("BMP colour masks need 16 or 32 bits per pixel");
  } else if (bpp == 16) {
    // Five bits per channel. The top bit belongs to no mask, so these pictures end up opaque.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
    masks[3] = 0xFF000000; // used only when some pixel sets it
  }
  std::vector<TColor32> palette;
  if (bpp <= 8) {
    // A count of zero means the full table for the depth, such as 16 entries for 4 bits.
    size_t n = colours ? colours : (1u << bpp);
    n = std::min<size_t>(n, 256);
    if (table + n * entry > dib.size()) return LocalisedText("BMP colour table is truncated");
    // Always 256 entries, whatever the file supplies, so a pixel index beyond the stored table
    // reads opaque black instead of running past the vector.
    palette.resize(256, Color32(0, 0, 0));
    for (size_t i = 0; i < n; ++i) {
      // Entries are stored blue, green, red; the fourth byte of the longer kind is ignored.
      const uint8_t* p = dib.data() + table + i * entry;
      palette[i] = Color32(p[2], p[1], p[0]);
    }
    table += n * entry;
  }
  // Only icons arrive here with zero, since DecodeBmp passes at least 12.
  if (pixels == 0) pixels = table;
  // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
  const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
  const size_t mask_stride = (size_t(w) + 31) / 32 * 4;
  const size_t need = stride * size_t(h) + (icon ? mask_stride * size_t(h) : 0);
  // Testing pixels first keeps the subtraction from wrapping round.
  if (pixels > dib.size() || dib.size() - pixels < stride * size_t(h))
    return LocalisedText("BMP pixel data is truncated");
  // An icon whose AND mask is cut short is still decoded, just without the mask.
  const bool has_mask = icon && dib.size() - pixels >= need;
  Bitmap32 bmp{int32_t(w), int32_t(h)};
  const Field fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);
  bool any_alpha = false;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* src = dib.data() + pixels + size_t(y) * stride;
    uint32_t* row = bmp.ScanLine(int32_t(top_down ? y : h - 1 - y));
    for (int64_t x = 0; x < w; ++x) {
      switch (bpp) {
      case 1:
        // The leftmost pixel is the highest bit: x = 0 shifts by 7, x = 7 by 0.
        row[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        // Even columns sit in the high half of the byte, odd ones in the low half.
        row[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        break;
      case 8:
        row[x] = palette[src[x]];
        break;
      case 24:
        row[x] = Color32(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
        break;
      default: {
        const uint32_t v = bpp == 16 ? U16({src, stride}, size_t(x) * 2) : U32({src, stride}, size_t(x) * 4);
        const uint8_t a = fa.Get(v);
        // Remembers whether any pixel has alpha at all, which decides below between real alpha and
        // an unused byte.
        any_alpha |= a != 0;
        row[x] = Color32(fr.Get(v), fg.Get(v), fb.Get(v), a);
      }
      }
    }
  }
  // Plain 32-bit bitmaps usually leave the fourth byte zero: such a picture is opaque.
  if ((bpp == 16 || bpp == 32) && (!any_alpha || !masks[3]))
    for (int64_t i = 0; i < w * h; ++i)
      bmp.Bits()[i] |= 0xFF000000u;
  // Real alpha in a 32-bit icon wins over the AND mask. Otherwise a set mask bit makes the pixel
  // transparent black, so this must come after the step that forces pixels opaque.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    const uint8_t* mask = dib.data() + pixels + stride * size_t(h);
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* m = mask + size_t(y) * mask_stride;
      uint32_t* row = bmp.ScanLine(int32_t(top_down ? y : h - 1 - y));
      for (int64_t x = 0; x < w; ++x)
        if ((m[x >> 3] >> (7 - (x & 7))) & 1) row[x] = 0;
    }
  }
  out = std::move(bmp);
  return {};
}

void Put16(std::vector<uint8_t>& v, uint32_t x)
{
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

} // namespace

std::string DecodeBmp(std::span<const uint8_t> data, Bitmap32& out)
{
  if (data.size() < 14 + 12 || data[0] != 'B' || data[1] != 'M')
    return LocalisedText("BMP file header is truncated");
  // The offset counts from the start of the file, while DecodeDib counts from the info header,
  // hence the 14 taken off below. The lower limit of 26 is the file header plus the smallest info
  // header.
  const uint32_t offset = U32(data, 10);
  if (offset < 14 + 12 || offset > data.size()) return LocalisedText("BMP pixel data is truncated");
  return DecodeDib(data.subspan(14), offset - 14, false, data.size(), out);
}

std::string DecodeIco(std::span<const uint8_t> data, Bitmap32& out)
{
  if (data.size() < 6) return LocalisedText("icon header is truncated");
  const uint16_t count = U16(data, 4);
  if (count == 0 || 6 + size_t(count) * 16 > data.size()) return LocalisedText("icon directory is truncated");
  // The largest picture, the deepest among equals.
  size_t best = 0;
  int64_t best_score = -1;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = data.data() + 6 + i * 16;
    // A side of 256 doesn't fit in a byte and is stored as 0.
    const int64_t side_w = e[0] ? e[0] : 256, side_h = e[1] ? e[1] : 256;
    // The factor 64 lets area outweigh the usual depths: 48 x 48 at 4 bits scores 147460, 32 x 32
    // at 32 bits only 65568. The strict comparison keeps the first entry among equals.
    const int64_t score = side_w * side_h * 64 + U16(data, 6 + i * 16 + 6);
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  const uint32_t size = U32(data, 6 + best * 16 + 8);
  const uint32_t offset = U32(data, 6 + best * 16 + 12);
  // Once offset is known to be inside the data, the subtraction can't wrap, and size is compared
  // with what is really left.
  if (offset > data.size() || data.size() - offset < size || size < 12)
    return LocalisedText("icon picture is truncated");
  std::span<const uint8_t> pic = data.subspan(offset, size);
  if (SniffPictureFormat(pic) == PictureFileFormat::Png) return DecodePng(pic, out);
  // An icon picture has no file header, so the 0 asks DecodeDib to find the pixels after the
  // colour table.
  return DecodeDib(pic, 0, true, data.size(), out);
}

bool EncodeBmp(const Bitmap32& bmp, std::vector<uint8_t>& out, double dpi)
{
  // An empty bitmap is refused and out is left untouched.
  if (bmp.Empty()) return false;
  const uint32_t header = 108; // version 4, for the alpha mask
  const uint32_t image = uint32_t(bmp.Width()) * uint32_t(bmp.Height()) * 4;
  std::vector<uint8_t> v;
  v.reserve(14 + header + image);
  v.push_back('B');
  v.push_back('M');
  Put32(v, 14 + header + image);
  Put32(v, 0);
  Put32(v, 14 + header);
  Put32(v, header);
  Put32(v, uint32_t(bmp.Width()));
  Put32(v, uint32_t(bmp.Height())); // bottom-up
  Put16(v, 1);
  Put16(v, 32);
  Put32(v, BI_BITFIELDS);
  Put32(v, image);
  // Pixels per metre; 72 dpi unless one is given.
  const uint32_t ppm = dpi > -1 ? uint32_t(std::max(0L, std::lround(dpi / 0.0254))) : 2835u;
  Put32(v, ppm);
  Put32(v, ppm);
  Put32(v, 0);
  Put32(v, 0);
  // Red, green, blue and alpha masks match the layout of TColor32, which is what lets the rows
  // below be copied unchanged.
  Put32(v, 0x00FF0000);
  Put32(v, 0x0000FF00);
  Put32(v, 0x000000FF);
  Put32(v, 0xFF000000);
  Put32(v, 0x73524742); // "sRGB"
  // Zeroes the last 48 bytes of the header, so that the pixels begin at byte 122, as announced
  // above.
  v.resize(14 + header, 0);
  for (int32_t y = bmp.Height() - 1; y >= 0; --y) {
    // The raw copy relies on little-endian memory, where a pixel's bytes already read B, G, R, A.
    const uint8_t* row = reinterpret_cast<const uint8_t*>(bmp.ScanLine(y));
    v.insert(v.end(), row, row + size_t(bmp.Width()) * 4);
  }
  out = std::move(v);
  return true;
}

} // namespace qv
