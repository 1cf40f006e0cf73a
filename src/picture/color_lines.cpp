// The line readers and writers of every RGB, gray, palette and YUV layout.
#include "picture/color_lines.h"

#include <algorithm>
#include <cstring>

#include "picture/color_converter.h"

namespace qv::color {

// Unpacks single picture lines into separate 8-bit R, G, B, A or Y, U, V, A arrays and packs them
// again, so converters need not know byte orders, bit fields or chroma layouts. For RGB, small
// layout tables choose the loop that readers and writers run. YUV output goes through
// YuvGroupWriter: BeginGroup clears the sums, AddLine stores luma and alpha and adds up chroma,
// and EndGroup writes the averaged chroma. Line buffers and chroma sums are kept per thread, so
// stripes can run in parallel, but users on one thread share them.
void ScratchLines::Reserve(int n, int32_t w)
{
  // Rounds to a multiple of 16 and leaves at least 49 spare bytes after each line; w = 100 gives a
  // stride of 160. A width of zero or less counts as 1.
  const size_t stride = (size_t(std::max(w, 1)) + 64) & ~size_t(15);
  // The buffer only grows and old contents are not cleared. Growing may move it, so line pointers
  // taken before a Reserve call must not be used after it.
  if (buf.size() < stride * size_t(n)) buf.resize(stride * size_t(n));
  for (int i = 0; i < n && i < 8; ++i)
    line[i] = buf.data() + stride * size_t(i);
}

ScratchLines& ThreadScratch(int slot)
{
  // Each thread has two independent sets. The slot wraps, so slot 2 is slot 0 again, and nested
  // users on one thread must take different slots to keep their lines apart.
  thread_local ScratchLines scratch[2];
  return scratch[slot & 1];
}

bool HasPlanes(const TQelPictureBase& pic)
{
  const auto& fi = FormatInfo(pic.pixel_format);
  if (fi.pixel_type == PT_HW || !pic.data[0]) return false;
  // Packed layouts need only plane 0. The others, palettes included, need every plane that
  // nb_planes counts.
  const int planes = fi.pixel_type == PT_PACKED ? 1 : fi.nb_planes;
  for (int p = 1; p < planes; ++p)
    if (!pic.data[p]) return false;
  return true;
}

int SampleDepth(EPixelFormat f)
{
  // The 9- and 10-bit formats also use two bytes per sample, so they must be caught before the
  // default would report them as 16.
  switch (f) {
  case PFMT_YUV420P9LE:
  case PFMT_YUV420P9BE:
    return 9;
  case PFMT_YUV420P10LE:
  case PFMT_YUV420P10BE:
    return 10;
  default:
    return FormatInfo(f).sample_bytes == 2 ? 16 : 8;
  }
}

namespace {

// Formats not listed count as little-endian. That includes the byte-based ones, for which the
// readers and writers never use the answer.
bool IsBigEndian(EPixelFormat f)
{
  switch (f) {
  case PFMT_ARGB64BE:
  case PFMT_RGB48BE:
  case PFMT_RGB565BE:
  case PFMT_RGB555BE:
  case PFMT_BGR565BE:
  case PFMT_BGR555BE:
  case PFMT_GRAY16BE:
  case PFMT_YUV420P16BE:
  case PFMT_YUV422P16BE:
  case PFMT_YUV444P16BE:
  case PFMT_RGB444BE:
  case PFMT_BGR444BE:
  case PFMT_BGR48BE:
  case PFMT_YUV420P9BE:
  case PFMT_YUV420P10BE:
    return true;
  default:
    return false;
  }
}

inline uint16_t Load16(const uint8_t* p, bool be)
{
  // Puts the value together from single bytes, so it works at odd addresses and on hosts of either
  // byte order.
  return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

inline void Store16(uint8_t* p, uint16_t v, bool be)
{
  if (be) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}

// n-bit field to 8 bits, rounded (3 bits: 0, 36, 73, 109, 146, 182, 219, 255).
inline uint8_t Expand(uint32_t v, int bits)
{
  const uint32_t max = (1u << bits) - 1;
  // Adding max / 2 rounds to nearest: the 5-bit value 16 gives (4080 + 15) / 31 = 132, and the
  // largest field value always gives 255. A width of 0 would divide by zero.
  return uint8_t((v * 255 + max / 2) / max);
}

// 16-bit sample to 8 bits, rounded (v * 257 comes back as v).
inline uint8_t Narrow16(uint16_t v)
{
  return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
}

// Bit layout of the 16-bit RGB formats: shifts and widths of the red, green, blue fields.
struct Fields16
{
  int rs, rb, gs, gb, bs, bb;
};

// Both byte orders of a format share one entry, because Load16 and Store16 have already dealt with
// the order. On false, out is left unset.
bool Fields16Of(EPixelFormat f, Fields16& out)
{
  switch (f) {
  case PFMT_RGB565BE:
  case PFMT_RGB565LE:
    out = {11, 5, 5, 6, 0, 5};
    return true;
  case PFMT_BGR565BE:
  case PFMT_BGR565LE:
    out = {0, 5, 5, 6, 11, 5};
    return true;
  case PFMT_RGB555BE:
  case PFMT_RGB555LE:
    out = {10, 5, 5, 5, 0, 5};
    return true;
  case PFMT_BGR555BE:
  case PFMT_BGR555LE:
    out = {0, 5, 5, 5, 10, 5};
    return true;
  case PFMT_RGB444BE:
  case PFMT_RGB444LE:
    out = {8, 4, 4, 4, 0, 4};
    return true;
  case PFMT_BGR444BE:
  case PFMT_BGR444LE:
    out = {0, 4, 4, 4, 8, 4};
    return true;
  default:
    return false;
  }
}

// 8- and 4-bit codes: shifts and widths as above.
bool Fields8Of(EPixelFormat f, Fields16& out)
{
  switch (f) {
  case PFMT_RGB8:
    // Red is in bits 5-7, green in bits 2-4 and blue in bits 0-1, so a code is R << 5 | G << 2 |
    // B.
    out = {5, 3, 2, 3, 0, 2};
    return true;
  case PFMT_BGR8:
    out = {0, 3, 3, 3, 6, 2};
    return true;
  case PFMT_RGB4:
  case PFMT_RGB4_BYTE:
    out = {3, 1, 1, 2, 0, 1};
    return true;
  case PFMT_BGR4:
  case PFMT_BGR4_BYTE:
    out = {0, 1, 1, 2, 3, 1};
    return true;
  default:
    return false;
  }
}

// Byte positions of R, G, B, A in the 8-bit-per-channel packed layouts (-1: none).
struct Order
{
  // size is the number of channels in a pixel, which is also the step from one pixel to the next:
  // in bytes here, in 16-bit samples for Order16Of.
  int size, r, g, b, a;
};

bool OrderOf(EPixelFormat f, Order& o)
{
  switch (f) {
  case PFMT_ARGB32:
    o = {4, 1, 2, 3, 0};
    return true;
  case PFMT_RGBA32:
    o = {4, 0, 1, 2, 3};
    return true;
  case PFMT_ABGR32:
    o = {4, 3, 2, 1, 0};
    return true;
  case PFMT_BGRA32:
    o = {4, 2, 1, 0, 3};
    return true;
  case PFMT_RGB24:
    o = {3, 0, 1, 2, -1};
    return true;
  case PFMT_BGR24:
    o = {3, 2, 1, 0, -1};
    return true;
  default:
    return false;
  }
}

// Same for the 16-bit-per-channel layouts, positions in samples.
bool Order16Of(EPixelFormat f, Order& o)
{
  switch (f) {
  case PFMT_ARGB64BE:
  case PFMT_ARGB64LE:
    o = {4, 1, 2, 3, 0};
    return true;
  case PFMT_RGB48BE:
  case PFMT_RGB48LE:
    o = {3, 0, 1, 2, -1};
    return true;
  case PFMT_BGR48LE:
  case PFMT_BGR48BE:
    o = {3, 2, 1, 0, -1};
    return true;
  default:
    return false;
  }
}

} // namespace

bool CanReadRgb(EPixelFormat f)
{
  const auto& fi = FormatInfo(f);
  // Palette formats are not accepted here, since they need the colour table that ReadPaletteLine
  // takes.
  return (fi.color_space == CS_RGB || fi.color_space == CS_GRAY) && fi.pixel_type == PT_PACKED;
}

// Tries the layout tables one after another and handles gray and one-bit formats last. All four
// output arrays must hold w bytes; alpha is filled with 255 where the format has none.
void ReadRgbLine(EPixelFormat f, const uint8_t* s, int32_t w, uint8_t* R, uint8_t* G, uint8_t* B, uint8_t* A)
{
  Order o;
  Fields16 fl;
  const bool be = IsBigEndian(f);
  if (OrderOf(f, o)) {
    for (int32_t x = 0; x < w; ++x, s += o.size) {
      R[x] = s[o.r];
      G[x] = s[o.g];
      B[x] = s[o.b];
      A[x] = o.a >= 0 ? s[o.a] : 255;
    }
    return;
  }
  if (Order16Of(f, o)) {
    for (int32_t x = 0; x < w; ++x, s += 2 * o.size) {
      R[x] = Narrow16(Load16(s + 2 * o.r, be));
      G[x] = Narrow16(Load16(s + 2 * o.g, be));
      B[x] = Narrow16(Load16(s + 2 * o.b, be));
      A[x] = o.a >= 0 ? Narrow16(Load16(s + 2 * o.a, be)) : 255;
    }
    return;
  }
  if (Fields16Of(f, fl)) {
    for (int32_t x = 0; x < w; ++x, s += 2) {
      const uint32_t v = Load16(s, be);
      R[x] = Expand((v >> fl.rs) & ((1u << fl.rb) - 1), fl.rb);
      G[x] = Expand((v >> fl.gs) & ((1u << fl.gb) - 1), fl.gb);
      B[x] = Expand((v >> fl.bs) & ((1u << fl.bb) - 1), fl.bb);
      A[x] = 255;
    }
    return;
  }
  if (Fields8Of(f, fl)) {
    const bool nibbles = f == PFMT_RGB4 || f == PFMT_BGR4;
    for (int32_t x = 0; x < w; ++x) {
      // two pixels per byte: the first one in the high nibble
      const uint32_t v = nibbles ? (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15 : s[x];
      R[x] = Expand((v >> fl.rs) & ((1u << fl.rb) - 1), fl.rb);
      G[x] = Expand((v >> fl.gs) & ((1u << fl.gb) - 1), fl.gb);
      B[x] = Expand((v >> fl.bs) & ((1u << fl.bb) - 1), fl.bb);
      A[x] = 255;
    }
    return;
  }
  switch (f) {
  case PFMT_GRAY8:
    // The gray value goes to all three channels unchanged, with no range scaling.
    std::memcpy(R, s, size_t(w));
    std::memcpy(G, s, size_t(w));
    std::memcpy(B, s, size_t(w));
    std::memset(A, 255, size_t(w));
    return;
  case PFMT_GRAY16BE:
  case PFMT_GRAY16LE:
    for (int32_t x = 0; x < w; ++x) {
      R[x] = G[x] = B[x] = Narrow16(Load16(s + 2 * x, be));
      A[x] = 255;
    }
    return;
  case PFMT_Y400A:
    for (int32_t x = 0; x < w; ++x) {
      R[x] = G[x] = B[x] = s[2 * x];
      A[x] = s[2 * x + 1];
    }
    return;
  case PFMT_MONOWHITE:
  case PFMT_MONOBLACK: {
    // most significant bit first; MONOWHITE has 0 for white
    const uint8_t flip = f == PFMT_MONOWHITE ? 255 : 0;
    for (int32_t x = 0; x < w; ++x) {
      // For x = 10 this is bit 5 of byte 1. The flip below then turns 0 into 255 for MONOWHITE.
      const uint8_t bit = (s[x >> 3] >> (7 - (x & 7))) & 1;
      R[x] = G[x] = B[x] = uint8_t((bit ? 255 : 0) ^ flip);
      A[x] = 255;
    }
    return;
  }
  default:
    // An unknown format reads as opaque black, so the caller never works on leftover bytes in its
    // line buffers.
    std::memset(R, 0, size_t(w));
    std::memset(G, 0, size_t(w));
    std::memset(B, 0, size_t(w));
    std::memset(A, 255, size_t(w));
    return;
  }
}

bool CanWriteRgb(EPixelFormat f)
{
  const auto& fi = FormatInfo(f);
  // Unlike reading, writing excludes the gray formats.
  return fi.color_space == CS_RGB && fi.pixel_type == PT_PACKED;
}

// The line number serves only to choose the dither row; a negative one turns dithering off. A
// format without a layout entry leaves d untouched.
void WriteRgbLine(EPixelFormat f, uint8_t* d, int32_t w, const uint8_t* R, const uint8_t* G, const uint8_t* B,
                  const uint8_t* A, int32_t line)
{
  Order o;
  Fields16 fl;
  const bool be = IsBigEndian(f);
  if (OrderOf(f, o)) {
    for (int32_t x = 0; x < w; ++x, d += o.size) {
      d[o.r] = R[x];
      d[o.g] = G[x];
      d[o.b] = B[x];
      if (o.a >= 0) d[o.a] = A[x];
    }
    return;
  }
  if (Order16Of(f, o)) {
    for (int32_t x = 0; x < w; ++x, d += 2 * o.size) {
      // Multiplying by 257 repeats the byte, 0xAB to 0xABAB, so 255 reaches 65535 and Narrow16
      // gets the original value back.
      Store16(d + 2 * o.r, uint16_t(R[x] * 257), be);
      Store16(d + 2 * o.g, uint16_t(G[x] * 257), be);
      Store16(d + 2 * o.b, uint16_t(B[x] * 257), be);
      if (o.a >= 0) Store16(d + 2 * o.a, uint16_t(A[x] * 257), be);
    }
    return;
  }
  if (Fields16Of(f, fl)) {
    // the 4:4:4 layouts keep their top nibble set (opaque)
    const uint32_t top = fl.rb == 4 ? 0xF000 : 0;
    for (int32_t x = 0; x < w; ++x, d += 2) {
      // Keeps the top bits without rounding: a red of 200 is stored in 5 bits as 25, which Expand
      // reads back as 206.
      const uint32_t v = top | (uint32_t(R[x] >> (8 - fl.rb)) << fl.rs) |
                         (uint32_t(G[x] >> (8 - fl.gb)) << fl.gs) | (uint32_t(B[x] >> (8 - fl.bb)) << fl.bs);
      Store16(d, uint16_t(v), be);
    }
    return;
  }
  if (Fields8Of(f, fl)) {
    const bool nibbles = f == PFMT_RGB4 || f == PFMT_BGR4;
    // Of the layouts in Fields8Of only the 3:3:2 ones have a 3-bit red or blue, so the 4-bit ones
    // are never dithered.
    const bool dither = line >= 0 && (fl.rb == 3 || fl.bb == 3);
    // A negative line still gives an index of 0..7 after the mask, so forming the pointer is valid
    // even when dithering is off.
    const uint8_t* rg = DitherRG8x8[line & 7];
    const uint8_t* bd = DitherB8x8[line & 7];
    for (int32_t x = 0; x < w; ++x) {
      // ordered dither before the top bits are taken from the 3:3:2 layouts
      auto ch = [&](uint8_t v, int bits) {
        int32_t t = v;
        // The limit keeps the result inside its field: 250 + 31 = 281 would shift down to 8, a
        // fourth bit that spills into the next field.
        if (dither) t = std::min(255, t + (bits == 2 ? bd[x & 7] : rg[x & 7]));
        return uint32_t(t) >> (8 - bits);
      };
      const uint32_t v = (ch(R[x], fl.rb) << fl.rs) | (ch(G[x], fl.gb) << fl.gs) | (ch(B[x], fl.bb) << fl.bs);
      // Nibble writes keep the other half of the byte, so pixels of one byte can be stored one at
      // a time. With an odd width the low nibble of the last byte keeps its old value.
      if (!nibbles)
        d[x] = uint8_t(v);
      else if ((x & 1) == 0)
        d[x >> 1] = uint8_t((v << 4) | (d[x >> 1] & 15));
      else
        d[x >> 1] = uint8_t((d[x >> 1] & 0xF0) | v);
    }
    return;
  }
}

bool IsRgbPalette(EPixelFormat f)
{
  return f == PFMT_PAL16 || f == PFMT_PAL8 || f == PFMT_PAL4 || f == PFMT_PAL2;
}

void ReadPaletteLine(EPixelFormat f, const uint8_t* s, int32_t w, const uint8_t* pal, uint8_t* R, uint8_t* G,
                     uint8_t* B, uint8_t* A)
{
  // The mask keeps indexes inside the colour table: with cbits 4, a byte of 0x1F selects entry 15.
  const uint32_t mask = (1u << FormatInfo(f).cbits) - 1;
  for (int32_t x = 0; x < w; ++x) {
    const uint32_t i = (f == PFMT_PAL16 ? uint32_t(s[2 * x] | s[2 * x + 1] << 8) : s[x]) & mask;
    uint32_t argb;
    // memcpy allows a palette at any address. The entry is taken as a 32-bit number in host order
    // with alpha on top, then red, green and blue.
    std::memcpy(&argb, pal + 4 * i, 4);
    R[x] = uint8_t(argb >> 16);
    G[x] = uint8_t(argb >> 8);
    B[x] = uint8_t(argb);
    A[x] = uint8_t(argb >> 24);
  }
}

bool CanReadYuv(EPixelFormat f)
{
  const auto& fi = FormatInfo(f);
  if (fi.color_space != CS_YUV && fi.color_space != CS_YUVJ) return false;
  // Planar formats qualify by their number of planes, packed ones by name. A new packed layout
  // needs a case in ReadYuvLine, AddLine and EndGroup as well as here.
  if (fi.pixel_type == PT_PLANAR) return fi.nb_planes == 2 || fi.nb_planes == 3;
  return f == PFMT_YUYV422 || f == PFMT_UYVY422 || f == PFMT_UYYVYY411 || f == PFMT_AYUV;
}

// Gives each pixel its own U and V by repeating the chroma sample that covers it, without
// interpolation. y counts luma lines, and the codes stay in the range the picture uses.
void ReadYuvLine(const TQelPictureBase& pic, int32_t y, int32_t w, uint8_t* Y, uint8_t* U, uint8_t* V,
                 uint8_t* A)
{
  const EPixelFormat f = pic.pixel_format;
  const auto& fi = FormatInfo(f);
  const uint8_t* l0 = pic.data[0] + intptr_t(y) * pic.linesize[0];
  bool alpha_done = false;
  switch (f) {
  case PFMT_YUYV422:
  case PFMT_UYVY422: {
    // yo is the offset of the first luma byte and co that of U, with V two bytes later. In YUYV
    // pixel 3 lies in group 1 and reads Y at byte 2, U at 1 and V at 3.
    const int yo = f == PFMT_YUYV422 ? 0 : 1, co = 1 - yo;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* g = l0 + 4 * (x >> 1);
      Y[x] = g[yo + 2 * (x & 1)];
      U[x] = g[co];
      V[x] = g[co + 2];
    }
    break;
  }
  case PFMT_UYYVYY411: {
    // Six bytes hold four pixels as U Y Y V Y Y; the table gives the place of each luma byte.
    static constexpr int kY[4] = {1, 2, 4, 5};
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* g = l0 + 6 * (x >> 2);
      Y[x] = g[kY[x & 3]];
      U[x] = g[0];
      V[x] = g[3];
    }
    break;
  }
  case PFMT_AYUV:
    for (int32_t x = 0; x < w; ++x) {
      A[x] = l0[4 * x];
      Y[x] = l0[4 * x + 1];
      U[x] = l0[4 * x + 2];
      V[x] = l0[4 * x + 3];
    }
    // Keeps the common tail from overwriting the alpha just read with 255.
    alpha_done = true;
    break;
  default: {
    const int cy = y >> fi.y_chroma_shift;
    if (fi.nb_planes == 2) {
      std::memcpy(Y, l0, size_t(w));
      const uint8_t* c = pic.data[1] + intptr_t(cy) * pic.linesize[1];
      // NV21 stores V before U, other two-plane formats U before V. The pair index x >> 1 below
      // takes it that their chroma has half the width.
      const int uo = f == PFMT_NV21 ? 1 : 0;
      for (int32_t x = 0; x < w; ++x) {
        U[x] = c[2 * (x >> 1) + uo];
        V[x] = c[2 * (x >> 1) + 1 - uo];
      }
      break;
    }
    const uint8_t* u = pic.data[1] + intptr_t(cy) * pic.linesize[1];
    const uint8_t* v = pic.data[2] + intptr_t(cy) * pic.linesize[2];
    const int xs = fi.x_chroma_shift;
    const int depth = SampleDepth(f);
    if (depth == 8) {
      std::memcpy(Y, l0, size_t(w));
      if (xs == 0) {
        std::memcpy(U, u, size_t(w));
        std::memcpy(V, v, size_t(w));
      } else {
        for (int32_t x = 0; x < w; ++x) {
          U[x] = u[x >> xs];
          V[x] = v[x >> xs];
        }
      }
    } else {
      const bool be = IsBigEndian(f);
      const int shift = depth - 8;
      // Half of a step, for rounding. At 10 bits the shift is 2, and 1023 + 2 shifts down to 256,
      // which is why the lambda limits the result to 255.
      const uint32_t half = 1u << (shift - 1);
      auto n = [&](const uint8_t* p) {
        return uint8_t(std::min<uint32_t>(255, (Load16(p, be) + half) >> shift));
      };
      for (int32_t x = 0; x < w; ++x) {
        Y[x] = n(l0 + 2 * x);
        U[x] = n(u + 2 * (x >> xs));
        V[x] = n(v + 2 * (x >> xs));
      }
    }
    break;
  }
  }
  if (alpha_done) return;
  if (fi.alpha_plane == 3 && pic.data[3]) {
    const uint8_t* a = pic.data[3] + intptr_t(y) * pic.linesize[3];
    if (fi.sample_bytes == 2) {
      for (int32_t x = 0; x < w; ++x)
        A[x] = a[2 * x + 1];
    } else {
      std::memcpy(A, a, size_t(w));
    }
  } else {
    std::memset(A, 255, size_t(w));
  }
}

bool CanWriteYuv(EPixelFormat f)
{
  // Every readable layout must also be writable, so a layout added to ReadYuvLine needs its
  // counterpart in YuvGroupWriter.
  return CanReadYuv(f);
}

namespace {

std::vector<int64_t>& SumScratch(int k)
{
  // The vectors outlive the writers, which saves an allocation per stripe. Two writers in use on
  // one thread would add into the same sums, and a writer must stay on the thread that built it.
  thread_local std::vector<int64_t> sums[2];
  return sums[k];
}

std::vector<int32_t>& CountScratch()
{
  thread_local std::vector<int32_t> counts;
  return counts;
}

} // namespace

YuvGroupWriter::YuvGroupWriter(const TQelPictureBase& dst, bool full_range)
    : dst_(dst), fmt_(dst.pixel_format), xs_(FormatInfo(fmt_).x_chroma_shift),
      ys_(FormatInfo(fmt_).y_chroma_shift), full_(full_range), usum_(SumScratch(0)), vsum_(SumScratch(1)),
      count_(CountScratch())
{
  // Rounded up, so that an odd last pixel gets its own chroma column: width 5 with shift 1 gives
  // 3.
  cw_ = (dst.width + (1 << xs_) - 1) >> xs_;
  usum_.assign(size_t(cw_), 0);
  vsum_.assign(size_t(cw_), 0);
  count_.assign(size_t(cw_), 0);
}

// y0 is the first luma line of the group. EndGroup derives the chroma row from it, so it must be a
// multiple of the vertical group height.
void YuvGroupWriter::BeginGroup(int32_t y0)
{
  y0_ = y0;
  std::fill(usum_.begin(), usum_.end(), 0);
  std::fill(vsum_.begin(), vsum_.end(), 0);
  std::fill(count_.begin(), count_.end(), 0);
}

namespace {

inline uint8_t LumaOut(int32_t yf, bool full)
{
  // Adds half a step before the shift to round, and the limited-range offset only afterwards.
  return Clamp255(((yf + (1 << (kYuvFrac - 1))) >> kYuvFrac) + (full ? 0 : 16));
}

// Average of n fixed-point chroma values, rounded once, centred on 128.
inline uint8_t ChromaOut(int64_t sum, int32_t n, bool full)
{
  const int64_t den = int64_t(n) << kYuvFrac;
  // Half the divisor is added once to the whole sum. Averaging values that were already rounded
  // would add an error for each pixel.
  const int64_t num = sum + den / 2;
  int64_t q;
  // Both branches round down, so the result doesn't depend on n; plain division would truncate
  // negative values towards zero. Counts such as 3 come from cut-off edge groups, for example
  // width 7 in 4:1:1. n must not be 0, which EndGroup makes sure of.
  if ((n & (n - 1)) == 0) // whole blocks: a floor shift
    q = num >> (kYuvFrac + __builtin_ctz(uint32_t(n)));
  else
    q = num >= 0 ? num / den : -((-num + den - 1) / den);
  q += 128;
  const int64_t lo = full ? 0 : 16, hi = full ? 255 : 240;
  return uint8_t(q < lo ? lo : q > hi ? hi : q);
}

inline void PutSample(uint8_t* p, uint8_t v, int depth, bool be, bool full)
{
  if (depth == 8) {
    *p = v;
    return;
  }
  // At 10 bits, limited white 235 becomes 940. In full range the top bits are repeated at the
  // bottom, so 255 becomes 1020 | 3 = 1023.
  uint32_t s = uint32_t(v) << (depth - 8);
  if (full) s |= uint32_t(v) >> (16 - depth); // full range reaches the top code
  Store16(p, uint16_t(s), be);
}

} // namespace

void YuvGroupWriter::AddLine(int32_t y, const int32_t* Yf, const int32_t* Uf, const int32_t* Vf,
                             const uint8_t* A, int32_t w)
{
  // Callers may pass whole groups even at the bottom of an odd-height picture. Lines outside it
  // are not counted, so the chroma average covers real lines only.
  if (y >= dst_.height) return;
  const auto& fi = FormatInfo(fmt_);
  uint8_t* l0 = dst_.data[0] + intptr_t(y) * dst_.linesize[0];
  const int depth = SampleDepth(fmt_);
  const bool be = IsBigEndian(fmt_);
  switch (fmt_) {
  case PFMT_YUYV422:
  case PFMT_UYVY422: {
    const int yo = fmt_ == PFMT_YUYV422 ? 0 : 1;
    for (int32_t x = 0; x < w; ++x)
      l0[4 * (x >> 1) + yo + 2 * (x & 1)] = LumaOut(Yf[x], full_);
    break;
  }
  case PFMT_UYYVYY411: {
    static constexpr int kY[4] = {1, 2, 4, 5};
    for (int32_t x = 0; x < w; ++x)
      l0[6 * (x >> 2) + kY[x & 3]] = LumaOut(Yf[x], full_);
    break;
  }
  case PFMT_AYUV:
    for (int32_t x = 0; x < w; ++x) {
      l0[4 * x] = A[x];
      l0[4 * x + 1] = LumaOut(Yf[x], full_);
    }
    break;
  default:
    if (depth == 8) {
      for (int32_t x = 0; x < w; ++x)
        l0[x] = LumaOut(Yf[x], full_);
    } else {
      for (int32_t x = 0; x < w; ++x)
        PutSample(l0 + 2 * x, LumaOut(Yf[x], full_), depth, be, full_);
    }
    if (fi.alpha_plane == 3 && dst_.data[3]) {
      uint8_t* a = dst_.data[3] + intptr_t(y) * dst_.linesize[3];
      if (fi.sample_bytes == 2)
        for (int32_t x = 0; x < w; ++x)
          a[2 * x] = a[2 * x + 1] = A[x];
      else
        std::memcpy(a, A, size_t(w));
    }
    break;
  }
  // Shared by all layouts. The count is kept per column because edge columns receive fewer pixels;
  // w must not exceed the picture width, or c would pass the end of the sums.
  for (int32_t x = 0; x < w; ++x) {
    const int32_t c = x >> xs_;
    usum_[c] += Uf[x];
    vsum_[c] += Vf[x];
    ++count_[c];
  }
}

void YuvGroupWriter::EndGroup()
{
  if (y0_ >= dst_.height) return;
  const int32_t cy = y0_ >> ys_;
  const auto& fi = FormatInfo(fmt_);
  // Packed layouts have their chroma in the luma line itself, so it goes into the group's first
  // line; planar ones use row cy of the chroma planes.
  uint8_t* l0 = dst_.data[0] + intptr_t(y0_) * dst_.linesize[0];
  const int depth = SampleDepth(fmt_);
  const bool be = IsBigEndian(fmt_);
  for (int32_t c = 0; c < cw_; ++c) {
    // A column that received no pixels, as when the lines were narrower than the picture, keeps
    // its old chroma and never reaches the division in ChromaOut.
    if (count_[c] == 0) continue;
    const uint8_t u = ChromaOut(usum_[c], count_[c], full_);
    const uint8_t v = ChromaOut(vsum_[c], count_[c], full_);
    switch (fmt_) {
    case PFMT_YUYV422:
      l0[4 * c + 1] = u;
      l0[4 * c + 3] = v;
      break;
    case PFMT_UYVY422:
      l0[4 * c] = u;
      l0[4 * c + 2] = v;
      break;
    case PFMT_UYYVYY411:
      l0[6 * c] = u;
      l0[6 * c + 3] = v;
      break;
    case PFMT_AYUV:
      l0[4 * c + 2] = u;
      l0[4 * c + 3] = v;
      break;
    default:
      if (fi.nb_planes == 2) {
        uint8_t* p = dst_.data[1] + intptr_t(cy) * dst_.linesize[1] + 2 * c;
        p[fmt_ == PFMT_NV21 ? 1 : 0] = u;
        p[fmt_ == PFMT_NV21 ? 0 : 1] = v;
      } else if (depth == 8) {
        dst_.data[1][intptr_t(cy) * dst_.linesize[1] + c] = u;
        dst_.data[2][intptr_t(cy) * dst_.linesize[2] + c] = v;
      } else {
        PutSample(dst_.data[1] + intptr_t(cy) * dst_.linesize[1] + 2 * c, u, depth, be, full_);
        PutSample(dst_.data[2] + intptr_t(cy) * dst_.linesize[2] + 2 * c, v, depth, be, full_);
      }
      break;
    }
  }
}

} // namespace qv::color
