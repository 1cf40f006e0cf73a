// Writing sub-picture units from decoded subtitles and from bitmaps.
#include "project/color_histogram.h"
#include "project/type_settings.h"
#include "subtitles/spu_rle.h"
#include "subtitles/spu_unit.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// A unit's size and offsets are 16-bit words.
constexpr int kMaxUnitSize = 0xFFFF;

// One area's position with its coded pixels; data holds the top field followed by the bottom
// field, and top_size is where the bottom one starts.
struct CodedArea
{
  TSpuCoord coord;
  std::vector<std::uint8_t> data;
  int top_size = 0;
};

// Both fields of a picture of mapped values 0..3, top field first.
void CodeFields(const std::uint8_t* values, int linesize, int w, int h, CodedArea& area)
{
  area.data.clear();
  area.data.reserve(std::size_t(h) * 180 + 4);
  for (int y = 0; y < h; y += 2)
    SpuEncodeLine(values + std::size_t(y) * std::size_t(linesize), w, area.data);
  area.top_size = int(area.data.size());
  for (int y = 1; y < h; y += 2)
    SpuEncodeLine(values + std::size_t(y) * std::size_t(linesize), w, area.data);
  area.data.shrink_to_fit();
}

TColor32 RgbaToColor32(const std::uint8_t* rgba)
{
  return Color32(rgba[0], rgba[1], rgba[2], rgba[3]);
}

// Red lands in the low byte and alpha in the top byte on any host, so shifting right by 24 gives
// the alpha.
std::uint32_t RgbaWord(const std::uint8_t* rgba)
{
  return std::uint32_t(rgba[0]) | std::uint32_t(rgba[1]) << 8 | std::uint32_t(rgba[2]) << 16 |
         std::uint32_t(rgba[3]) << 24;
}

bool RectIsCodable(const TAVSubtitleRect& r)
{
  return r.w > 0 && r.h > 0 && r.data[0] && r.linesize[0] >= r.w;
}

// The four colours of a rectangle (RGBA words) and the value each palette index is coded as.
void ChooseColors(const TAVSubtitleRect& r, std::array<std::uint32_t, 4>& unit_colors,
                  std::array<std::uint8_t, 256>& map)
{
  unit_colors.fill(0);
  map.fill(0);
  // Without a palette n is 0: indices 0 to 3 are coded as themselves and higher ones as 0, with
  // the four colours left at 0.
  const int n = r.data[1] ? std::clamp(r.nb_colors, 0, 256) : 0;
  if (n <= 4) {
    for (int i = 0; i < 4; ++i) {
      map[std::size_t(i)] = std::uint8_t(i);
      if (i < n) unit_colors[std::size_t(i)] = RgbaWord(r.data[1] + 4 * i);
    }
    return;
  }
  std::vector<std::uint32_t> palette(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    palette[std::size_t(i)] = RgbaWord(r.data[1] + 4 * i);
  TRGBA_Color_Histogram hist;
  hist.Init({r.data[0], r.linesize[0], r.w, r.h, palette.data(), n, nullptr});
  hist.Sort_By_Count();
  TRGBA_Color_Histogram four;
  for (int i = 0; i < std::min(hist.Count(), 4); ++i)
    four.AddColor(hist.Color_entries(i).RGBA);
  // Sorting comes before both loops below, because the colours and the index map must refer to the
  // same order.
  four.Sort_By_brigthness(true);
  for (int i = 0; i < four.Count(); ++i)
    unit_colors[std::size_t(i)] = four.Color_entries(i).RGBA;
  for (int i = 0; i < n; ++i)
    map[std::size_t(i)] = std::uint8_t(four.Getnearest(palette[std::size_t(i)]) & 3);
}

} // namespace

// Codes the rectangles first, since the offsets and total size depend on the coded lengths, then
// writes header, pixel data, start sequence and an optional stop sequence in that order. Parsing
// the finished bytes rebuilds the sequence objects. Returns the unit size, or 0 when nothing was
// built.
int TSPUH::BuildFromAvSubtitle(const TAVSubtitle& avs, TSub_Palette* P)
{
  const std::int64_t span = std::int64_t(avs.end_display_time) - std::int64_t(avs.start_display_time);
  FDurationMs = int(std::min<std::int64_t>(std::llabs(span), 0x7FFFFFFF));
  Fempty = true;
  // Nibble j of each word belongs to pixel value j, the lowest nibble to value 0: contrast 0x0FF7
  // gives value 0 a 7, values 1 and 2 a 15 and value 3 a 0.
  std::uint16_t color = 0x0123, contrast = 0x0FF7;

  const bool first_has_colors =
      avs.num_rects > 0 && avs.rects[0] && avs.rects[0]->data[1] && avs.rects[0]->nb_colors > 0;
  // The unit's previous first sequence supplies the colours here, so it has to be read before the
  // buffer is rebuilt.
  if (!first_has_colors && SP_DCSQT_Count() > 0) {
    const TSubPControlHdr& s = SP_DCSQT(0);
    if (s.HaveColor()) color = s.CH().Color;
    if (s.Havecontrast()) contrast = s.CH().Contrast;
  }

  std::vector<CodedArea> areas;
  std::vector<std::uint8_t> mapped;
  for (std::uint32_t i = 0; i < avs.num_rects; ++i) {
    const TAVSubtitleRect* r = avs.rects[i];
    if (!r) continue;
    std::array<std::uint32_t, 4> unit_colors;
    std::array<std::uint8_t, 256> map;
    ChooseColors(*r, unit_colors, map);
    // One colour and one contrast command serve the whole unit, so the first rectangle's palette
    // decides for the others too.
    if (i == 0 && first_has_colors) {
      if (P) {
        color = 0;
        for (int j = 0; j < 4; ++j) {
          const std::uint32_t c = unit_colors[std::size_t(j)];
          const std::uint8_t rgba[4] = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16),
                                        std::uint8_t(c >> 24)};
          color |= std::uint16_t((P->push(RgbaToColor32(rgba)) & 0xF) << (4 * j));
        }
      }
      contrast = 0;
      for (int j = 0; j < 4; ++j)
        contrast |= std::uint16_t(((unit_colors[std::size_t(j)] >> 24) >> 4) << (4 * j));
    }
    if (!RectIsCodable(*r)) continue;
    mapped.resize(std::size_t(r->w) * std::size_t(r->h));
    for (int y = 0; y < r->h; ++y) {
      const std::uint8_t* src = r->data[0] + std::size_t(y) * std::size_t(r->linesize[0]);
      std::uint8_t* dst = mapped.data() + std::size_t(y) * std::size_t(r->w);
      for (int x = 0; x < r->w; ++x)
        dst[x] = map[src[x]];
    }
    CodedArea a;
    // Right and bottom are inclusive: x 100 with width 50 ends at 149.
    a.coord = {r->x, r->y, r->x + r->w - 1, r->y + r->h - 1};
    CodeFields(mapped.data(), r->w, r->w, r->h, a);
    areas.push_back(std::move(a));
  }

  std::int64_t data_size = 0;
  for (auto& a : areas)
    data_size += std::int64_t(a.data.size());
  const std::int64_t dcsqt = data_size + 4;
  // The fixed 12 bytes are time, next offset, and the display, colour, contrast and end commands;
  // an area adds 7 for its coordinates and 5 for its line offsets. With 100 data bytes, one area
  // and a duration, the sequences start at 104, the stop at 128, and the size is 134.
  const std::int64_t start_size = 12 + 12 * std::int64_t(areas.size());
  std::int64_t size = dcsqt + start_size + (FDurationMs > 0 ? 6 : 0);
  size += size & 1;
  if (areas.empty() || size > kMaxUnitSize) {
    // Nothing drawable, or more than a unit can address.
    DCSQTArray.clear();
    SetData(nullptr, 0);
    return 0;
  }

  // Going through size 0 drops the old content, which SetSize would otherwise carry over into the
  // new buffer.
  if (!SetSize(0) || !SetSize(int(size))) return 0;
  std::uint8_t* d = GetData();
  SetWords(0, std::uint16_t(size));
  SetWords(2, std::uint16_t(dcsqt));
  int pos = 4;
  std::vector<TLineOff> offsets;
  for (auto& a : areas) {
    std::memcpy(d + pos, a.data.data(), a.data.size());
    offsets.push_back({std::uint16_t(pos), std::uint16_t(pos + a.top_size)});
    pos += int(a.data.size());
  }
  const int stop = int(dcsqt + start_size);
  int p = int(dcsqt);
  SetWords(p, 0);
  // The last sequence points to itself, which Parse takes to mean that it may run to the end of
  // the unit.
  SetWords(p + 2, std::uint16_t(FDurationMs > 0 ? stop : dcsqt));
  p += 4;
  SetBytes(p++, avs.ForceDisplay ? SPU_FSTA_DSP : SPU_STA_DSP);
  SetBytes(p++, SPU_SET_COLOR);
  SetWords(p, color), p += 2;
  SetBytes(p++, SPU_SET_CONTR);
  SetWords(p, contrast), p += 2;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const TSpuCoord& c = areas[i].coord;
    auto c12 = [](int v) { return unsigned(std::clamp(v, 0, 0xFFF)); };
    const unsigned x1 = c12(c.x1), x2 = c12(c.x2), y1 = c12(c.y1), y2 = c12(c.y2);
    SetBytes(p++, SPU_SET_DAREA);
    // Two 12-bit values share three bytes: 100 and 149 become 06 40 95 in hex.
    SetBytes(p++, std::uint8_t(x1 >> 4));
    SetBytes(p++, std::uint8_t((x1 & 0xF) << 4 | x2 >> 8));
    SetBytes(p++, std::uint8_t(x2));
    SetBytes(p++, std::uint8_t(y1 >> 4));
    SetBytes(p++, std::uint8_t((y1 & 0xF) << 4 | y2 >> 8));
    SetBytes(p++, std::uint8_t(y2));
    SetBytes(p++, SPU_SET_DSPXA);
    SetWords(p, offsets[i].Line1Of), p += 2;
    SetWords(p, offsets[i].Line2Of), p += 2;
  }
  SetBytes(p++, SPU_CMD_END);
  if (FDurationMs > 0) {
    // A very short duration would round to 0 or 1 units, so at least 2 are written, or 3 when Pal
    // is set; 10 ms gives 1 before this.
    const int delay = std::max(MsToSpuDelay(FDurationMs), avs.Pal ? 3 : 2);
    SetWords(p, std::uint16_t(std::min(delay, 0xFFFF)));
    SetWords(p + 2, std::uint16_t(stop));
    SetBytes(p + 4, SPU_STP_DSP);
    SetBytes(p + 5, SPU_CMD_END);
    p += 6;
  }
  if (p < size) SetBytes(p, 0xFF);

  // Parsing sets the duration from the rounded delay, 1000 ms coming back as 1001, so the exact
  // value is put back afterwards.
  const int duration = FDurationMs;
  ParseSequences();
  FDurationMs = duration;
  Fempty = false;
  return int(size);
}

int TSPUH::BuildFromBitmap(const Bitmap32& bmp, int aDurationMs, int OffsetX, int OffsetY, bool ForceDisplay,
                           TSub_Palette* P)
{
  ClearUnit();
  FDurationMs = aDurationMs;
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) {
    SetData(nullptr, 0);
    return 0;
  }

  TColor_Histogram hist;
  hist.Init(std::span<const TColor32>(bmp.Bits(), std::size_t(w) * std::size_t(h)));
  std::array<TColor32, 4> colors{};
  const int count = std::min(hist.Count(), 4);
  for (int i = 0; i < count; ++i)
    colors[std::size_t(i)] = hist.Color_entries(hist.Count() - 1 - i).color; // most frequent last
  // The colour weights add up to 1024, the same as the weight of alpha, so opaque white scores
  // 522240, opaque black 261120 and transparent black 0. After the descending sort and the swap,
  // the highest score is coded as value 2 and the third as value 0.
  auto key = [](TColor32 c) {
    return std::int64_t(c >> 24) * 1024 + std::int64_t(c & 0xFF) * 306 + std::int64_t((c >> 8) & 0xFF) * 601 +
           std::int64_t((c >> 16) & 0xFF) * 117;
  };
  std::stable_sort(colors.begin(), colors.end(), [&](TColor32 a, TColor32 b) { return key(a) > key(b); });
  std::swap(colors[0], colors[2]);

  std::uint16_t color = 0, contrast = 0;
  for (int j = 0; j < 4; ++j) {
    const std::uint8_t idx = P ? P->push(colors[std::size_t(j)]) : std::uint8_t(j);
    color |= std::uint16_t((idx & 0xF) << (4 * j));
    contrast |= std::uint16_t(((colors[std::size_t(j)] >> 24) >> 4) << (4 * j));
  }

  auto nearest = [&](TColor32 c) {
    for (int j = 0; j < 4; ++j)
      if (colors[std::size_t(j)] == c) return std::uint8_t(j);
    std::uint8_t best = 0;
    std::int64_t best_d = -1;
    for (int j = 0; j < 4; ++j) {
      const TColor32 e = colors[std::size_t(j)];
      auto diff = [&](int shift) {
        return std::int64_t((e >> shift) & 0xFF) - std::int64_t((c >> shift) & 0xFF);
      };
      const std::int64_t da = diff(24), d0 = diff(0), d1 = diff(8), d2 = diff(16);
      // An alpha difference of 2 adds 262144, more than the largest possible colour distance of
      // 195075, so from there on opacity outweighs colour.
      const std::int64_t d = da * da * 65536 + d0 * d0 + d1 * d1 + d2 * d2;
      if (best_d < 0 || d < best_d) best = std::uint8_t(j), best_d = d;
    }
    return best;
  };
  std::vector<std::uint8_t> values(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    const TColor32* row = bmp.ScanLine(y);
    // The inverted first pixel cannot match, so the first comparison looks the colour up; runs of
    // one colour then reuse the result.
    TColor32 last = ~row[0];
    std::uint8_t v = 0;
    for (int x = 0; x < w; ++x) {
      if (row[x] != last) last = row[x], v = nearest(row[x]);
      values[std::size_t(y) * std::size_t(w) + std::size_t(x)] = v;
    }
  }
  CodedArea area;
  CodeFields(values.data(), w, w, h, area);

  const int data_size = int(area.data.size());
  const bool with_stop = aDurationMs > 0;
  // The 30 is 6 bytes ahead of the pixel data plus 24 of start sequence. With 101 data bytes and a
  // stop the size is 138: sequences at 107, stop at 131 and one padding byte at 137.
  const std::int64_t size = std::int64_t(data_size) + 30 + (data_size & 1) + (with_stop ? 6 : 0);
  if (size > kMaxUnitSize) {
    SetData(nullptr, 0);
    return 0;
  }
  if (!SetSize(0) || !SetSize(int(size))) return 0;
  const int dcsqt = 6 + data_size;
  SetWords(0, std::uint16_t(size));
  SetWords(2, std::uint16_t(dcsqt));
  std::memcpy(GetData() + 6, area.data.data(), area.data.size());

  auto first = std::make_unique<TSubPControlHdr>(this);
  // The sequence writes straight into the unit's bytes, so the buffer must have its final size
  // before this.
  first->AttachAt(dcsqt);
  const int first_size =
      first->BuildFirst({OffsetX, OffsetY, OffsetX + w - 1, OffsetY + h - 1},
                        {6, std::uint16_t(6 + area.top_size)}, ForceDisplay, color, contrast);
  const int stop = dcsqt + first_size;
  first->SetNext_Hdr(std::uint16_t(with_stop ? stop : dcsqt));
  DCSQTArray.push_back(std::move(first));
  if (with_stop) {
    auto last = std::make_unique<TSubPControlHdr>(this);
    last->AttachAt(stop);
    last->SetTimeMs(aDurationMs);
    last->SetNext_Hdr(std::uint16_t(stop));
    last->BuildStop();
    DCSQTArray.push_back(std::move(last));
  }
  if (stop + (with_stop ? 6 : 0) < size) SetBytes(int(size) - 1, 0xFF);
  FForced = ForceDisplay;
  Fempty = false;
  return int(size);
}

} // namespace qv
