#include <gif_lib.h>

#include <cstring>

#include "picture/picture_codecs.h"

namespace qv {

namespace {

// With 12-bit codes one code stands for at most 4096 pixels.
constexpr int64_t kGifPixelsPerByte = 4096 * 8 / 12 + 8;

struct GifSource
{
  std::span<const uint8_t> data;
  size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int count)
{
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(size_t(count < 0 ? 0 : count), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return int(n);
}

struct GifCloser
{
  GifFileType* gif;
  ~GifCloser()
  {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

std::string GifErrorText(int code)
{
  const char* text = GifErrorString(code);
  return text ? std::string("GIF: ") + text : "GIF decoding failed";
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
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifErrorText(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return "GIF file holds no picture";
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return GifErrorText(gif->Error);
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
    if (sw <= 0 || sh <= 0) {
      sw = desc.Left + desc.Width;
      sh = desc.Top + desc.Height;
    }
    std::string refused = CheckPictureSize(sw, sh, data.size(), kGifPixelsPerByte);
    if (refused.empty()) refused = CheckPictureSize(desc.Width, desc.Height, data.size(), kGifPixelsPerByte);
    if (!refused.empty()) return refused;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return "GIF picture has no colour table";
    Bitmap32 bmp{int32_t(sw), int32_t(sh)};
    std::vector<GifPixelType> line(size_t(desc.Width));
    std::vector<int> order(size_t(desc.Height));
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
      if (y < 0 || y >= sh) continue;
      uint32_t* row = bmp.ScanLine(int32_t(y));
      for (int x = 0; x < desc.Width; ++x) {
        const int64_t dx = desc.Left + x;
        const int index = line[size_t(x)];
        if (dx >= sw || index == transparent) continue;
        if (index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        row[dx] = Color32(c.Red, c.Green, c.Blue);
      }
    }
    out = std::move(bmp);
    return {};
  }
}

} // namespace qv
