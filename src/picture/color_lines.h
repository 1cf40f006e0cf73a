#pragma once
// Line readers and writers shared by the colour converters: every packed RGB, gray and
// palette layout is read into (or written from) separate 8-bit R, G, B, A lines, and every
// YUV layout is read into full-resolution 8-bit Y, U, V, A lines.
#include <cstdint>
#include <vector>

#include "picture/picture_base.h"

namespace qv::color {

// Working lines of one stripe, reused by the thread that runs it.
struct ScratchLines
{
  std::vector<uint8_t> buf;
  uint8_t* line[8] = {};
  // Makes n lines of at least w bytes each (plus slack for group reads).
  void Reserve(int n, int32_t w);
};
ScratchLines& ThreadScratch(int slot);

// True when every plane the picture's format uses is present: a stripe over missing
// planes (a failed allocation, a hardware frame) writes nothing.
bool HasPlanes(const TQelPictureBase& pic);

// Significant bits of one YUV sample: 8, 9, 10 or 16.
int SampleDepth(EPixelFormat f);

bool CanReadRgb(EPixelFormat f);
void ReadRgbLine(EPixelFormat f, const uint8_t* src, int32_t w, uint8_t* R, uint8_t* G, uint8_t* B,
                 uint8_t* A);
bool CanWriteRgb(EPixelFormat f);
// line selects the dither row of the 3:3:2 layouts; a negative line writes without dither.
void WriteRgbLine(EPixelFormat f, uint8_t* dst, int32_t w, const uint8_t* R, const uint8_t* G,
                  const uint8_t* B, const uint8_t* A, int32_t line);

bool IsRgbPalette(EPixelFormat f);
// Palette entries are native 0xAARRGGBB words, as FFmpeg's palette pictures carry them;
// indices are masked to the palette size.
void ReadPaletteLine(EPixelFormat f, const uint8_t* src, int32_t w, const uint8_t* palette, uint8_t* R,
                     uint8_t* G, uint8_t* B, uint8_t* A);

bool CanReadYuv(EPixelFormat f);
// Line y of pic, chroma repeated over its block; A is 255 without alpha.
void ReadYuvLine(const TQelPictureBase& pic, int32_t y, int32_t w, uint8_t* Y, uint8_t* U, uint8_t* V,
                 uint8_t* A);

// Destination layouts the YUV writer fills.
bool CanWriteYuv(EPixelFormat f);

// Fractional bits of the RGB to YUV arithmetic: every factor fits in 16 bits.
constexpr int kYuvFrac = 15;

// Writes YUV pictures from per-pixel fixed-point values (kYuvFrac fractional bits, chroma
// centred on 0, luma without its offset), one vertical chroma group at a time, so the
// chroma of a block is the average of its pixels, rounded once.
class YuvGroupWriter
{
public:
  YuvGroupWriter(const TQelPictureBase& dst, bool full_range);
  int GroupLines() const { return 1 << ys_; }
  // Starts the group whose first line is y0 (lines beyond the picture are ignored).
  void BeginGroup(int32_t y0);
  void AddLine(int32_t y, const int32_t* Yf, const int32_t* Uf, const int32_t* Vf, const uint8_t* A,
               int32_t w);
  void EndGroup();

private:
  const TQelPictureBase& dst_;
  EPixelFormat fmt_;
  int xs_, ys_;
  bool full_;
  int32_t y0_ = 0;
  int32_t cw_ = 0;
  // per-thread sums, reused from stripe to stripe
  std::vector<int64_t>& usum_;
  std::vector<int64_t>& vsum_;
  std::vector<int32_t>& count_;
};

inline uint8_t Clamp255(int32_t v)
{
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace qv::color
