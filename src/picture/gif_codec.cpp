// GIF files through giflib: the first frame decoded, a picture encoded with its own colours
// or the colour cube.
#include <gif_lib.h>

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "picture/picture_codecs.h"

namespace qv {

namespace {

// With 12-bit codes one code stands for at most 4096 pixels.
constexpr int64_t kGifPixelsPerByte = 4096 * 8 / 12 + 8;

// State behind giflib's read callback, reached through UserData. GifRead keeps pos at or below
// data.size(), so the subtraction there cannot wrap, and the object has to outlive the open GIF
// handle.
struct GifSource
{
  std::span<const uint8_t> data;
  size_t pos = 0;
};

// At the end of the data fewer bytes than asked are copied, down to 0. giflib takes the short
// count as a failed read, which DecodeGif then sees as GIF_ERROR.
int GifRead(GifFileType* gif, GifByteType* out, int count)
{
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(size_t(count < 0 ? 0 : count), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return int(n);
}

// Closes the decoder on each way out of DecodeGif. It is declared after the GifSource there, so it
// is destroyed first, while UserData still points at a live object.
struct GifCloser
{
  GifFileType* gif;
  ~GifCloser()
  {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// GifErrorString gives null for codes it does not know, hence the general text.
std::string GifErrorText(int code)
{
  const char* text = GifErrorString(code);
  return text ? std::string("GIF: ") + text : LocalisedText("GIF decoding failed");
}

} // namespace

// The first frame over a transparent logical screen, as a still picture shows it.
std::string DecodeGif(std::span<const uint8_t> data, Bitmap32& out)
{
  GifSource src{data, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &err);
  if (!gif) return GifErrorText(err);
  GifCloser closer{gif};
  // Pixel indices run from 0 to 255, so -1 matches none of them.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifErrorText(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return LocalisedText("GIF file holds no picture");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return GifErrorText(gif->Error);
      // ext[0] is the length of the sub-block and its data starts at ext[1]; a null ext ends the
      // extension. In a graphics control block bit 0 of ext[1] says that ext[4] holds the
      // transparent index.
      while (ext) {
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return GifErrorText(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return GifErrorText(gif->Error);
    const GifImageDesc& desc = gif->Image;
    int64_t sw = gif->SWidth, sh = gif->SHeight;
    // Without a usable screen size the screen reaches to the frame's right and bottom edges: Left
    // 10 and Width 100 give 110.
    if (sw <= 0 || sh <= 0) {
      sw = desc.Left + desc.Width;
      sh = desc.Top + desc.Height;
    }
    // The frame is checked as well as the screen, because it may be the larger of the two and
    // sizes the line and order buffers. The density limit passed in works out at 2738 pixels per
    // byte of file.
    std::string refused = CheckPictureSize(sw, sh, data.size(), kGifPixelsPerByte);
    if (refused.empty()) refused = CheckPictureSize(desc.Width, desc.Height, data.size(), kGifPixelsPerByte);
    if (!refused.empty()) return refused;
    // The frame's own colour table goes before the one shared by the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return LocalisedText("GIF picture has no colour table");
    Bitmap32 bmp{int32_t(sw), int32_t(sh)};
    std::vector<GifPixelType> line(size_t(desc.Width));
    std::vector<int> order(size_t(desc.Height));
    // order[i] is the row of the i-th line in the file. An interlaced picture of height 10 arrives
    // as rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (desc.Interlace) {
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      size_t i = 0;
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass])
          order[i++] = y;
    } else {
      for (int y = 0; y < desc.Height; ++y)
        order[size_t(y)] = y;
    }
    for (int i = 0; i < desc.Height; ++i) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return GifErrorText(gif->Error);
      const int64_t y = desc.Top + order[size_t(i)];
      // The line has been decoded by now even when it falls off the screen; skipping the read
      // instead would shift all the lines after it.
      if (y < 0 || y >= sh) continue;
      uint32_t* row = bmp.ScanLine(int32_t(y));
      for (int x = 0; x < desc.Width; ++x) {
        const int64_t dx = desc.Left + x;
        const int index = line[size_t(x)];
        // Skipped pixels, here and for an index beyond the colour table, keep what the new bitmap
        // held.
        if (dx >= sw || index == transparent) continue;
        if (index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        row[dx] = Color32(c.Red, c.Green, c.Blue);
      }
    }
    // out is assigned only here, so a failure part of the way leaves the caller's bitmap as it
    // was.
    out = std::move(bmp);
    return {};
  }
}

namespace {

// Appends to the vector behind UserData and reports the whole count as written, as giflib treats
// any other count as an error.
int GifWrite(GifFileType* gif, const GifByteType* data, int count)
{
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

// Serves the early returns of EncodeGif. Closing may still write through GifWrite, so the byte
// vector must be declared before this object.
struct GifWriterCloser
{
  GifFileType* gif;
  ~GifWriterCloser()
  {
    int err = 0;
    if (gif) EGifCloseFile(gif, &err);
  }
};

} // namespace

bool EncodeGif(const Bitmap32& bmp, std::vector<uint8_t>& out)
{
  if (bmp.Empty()) return false;
  const int32_t w = bmp.Width(), h = bmp.Height();
  // GIF stores width and height in 16 bits.
  if (w > 65535 || h > 65535) return false;
  // The picture's own colours when they fit, else the colour cube.
  std::vector<uint32_t> colours;
  bool transparent = false, fits = true;
  std::unordered_map<uint32_t, uint8_t> index;
  for (int32_t y = 0; y < h && fits; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = bmp.ScanLine(y)[x];
      // Only alpha 0 counts as transparent; with any other alpha the colour is written as opaque.
      if ((c >> 24) == 0) {
        transparent = true;
        continue;
      }
      const uint32_t rgb = c & 0xFFFFFF;
      if (index.count(rgb)) continue;
      // The limit is 255 and not 256, so that one palette entry stays free for transparency. The
      // 256th distinct colour switches to the cube.
      if (colours.size() >= 255) {
        fits = false;
        break;
      }
      index[rgb] = uint8_t(colours.size());
      colours.push_back(rgb);
    }
  const bool cube = !fits;
  if (cube) {
    colours.clear();
    // Fills 216 entries so that levels r, g, b sit at r * 36 + g * 6 + b. The pixel loop below
    // computes its indices by the same formula, so the two must change together.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          colours.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51));
  }
  const int transparent_index = transparent ? int(colours.size()) : -1;
  if (transparent) colours.push_back(0);
  // A GIF colour table has a power of two entries. Five colours need 3 bits, which gives 8
  // entries, the last three left black.
  int bits = 1;
  while ((1 << bits) < int(colours.size()))
    ++bits;
  std::vector<GifColorType> palette(size_t(1) << bits, GifColorType{0, 0, 0});
  for (size_t i = 0; i < colours.size(); ++i)
    palette[i] = {GifByteType(colours[i] >> 16), GifByteType(colours[i] >> 8), GifByteType(colours[i])};

  std::vector<uint8_t> bytes;
  int err = 0;
  GifWriterCloser closer{EGifOpen(&bytes, &GifWrite, &err)};
  if (!closer.gif) return false;
  ColorMapObject* map = GifMakeMapObject(1 << bits, palette.data());
  if (!map) return false;
  // Has to come before the screen descriptor, since the file header is written along with it; the
  // graphics control extension belongs to GIF89a.
  EGifSetGifVersion(closer.gif, true);
  const bool screen = EGifPutScreenDesc(closer.gif, w, h, bits, 0, map) == GIF_OK;
  // giflib keeps its own copy of the map for the screen, so this one is freed whether or not the
  // call succeeded.
  GifFreeMapObject(map);
  if (!screen) return false;
  // A graphics control extension applies to the image that follows it, so it goes ahead of the
  // image descriptor.
  if (transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparent_index;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    if (EGifPutExtension(closer.gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_OK) return false;
  }
  if (EGifPutImageDesc(closer.gif, 0, 0, w, h, false, nullptr) != GIF_OK) return false;
  std::vector<GifPixelType> line(size_t(w), 0);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = bmp.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = row[x];
      if ((c >> 24) == 0) {
        line[size_t(x)] = GifPixelType(transparent_index);
      } else if (cube) {
        // Rounds a component to the nearest of six levels: 25 gives 0, 26 gives 1, 128 gives 3.
        // The colour (128, 0, 255) becomes 3 * 36 + 0 + 5 = 113, the palette's (153, 0, 255).
        auto level = [](uint32_t v) { return (v * 5 + 127) / 255; };
        line[size_t(x)] =
            GifPixelType(level((c >> 16) & 0xFF) * 36 + level((c >> 8) & 0xFF) * 6 + level(c & 0xFF));
      } else {
        // The first pass ran over the whole picture when the colours fit, so the lookup finds an
        // entry and inserts none.
        line[size_t(x)] = index[c & 0xFFFFFF];
      }
    }
    if (EGifPutLine(closer.gif, line.data(), w) != GIF_OK) return false;
  }
  // Closing writes the end of the file, so its result counts and bytes is complete only
  // afterwards. The exchange leaves null in the closer, which prevents a second close.
  const int close_err = EGifCloseFile(std::exchange(closer.gif, nullptr), &err);
  if (close_err != GIF_OK) return false;
  out = std::move(bytes);
  return true;
}

} // namespace qv
