#pragma once
// Colour counts of decoded subtitle pictures and their reduction to the few colours a DVD
// sub-picture can show.
#include "subtitles/av_subtitle.h"

#include <cstdint>
#include <vector>

namespace qv {

// Colours are RGBA words: bytes R, G, B, A in memory (R in the low byte).
struct THistogramEntry
{
  std::uint32_t color = 0;
  int Count = 0;
};

enum EHistoSort
{
  HSORT_NONE = 0,
  HSORT_COLOR = 1,
  HSORT_COUNT = 2
};

// Distance of two RGBA colours with their alphas applied.
std::int64_t RgbaDistance(std::uint32_t a, std::uint32_t b);

class TSttColorReducer
{
public:
  void Clear();
  void Sort(EHistoSort kind);
  bool find_rgba(std::uint32_t value, int& index);
  THistogramEntry& add_rgba(std::uint32_t value, int count = 1);
  bool nearest_rgba(std::uint32_t value, int& index);
  // Keeps nb_color colours; with use_extreme transparent black, opaque white and opaque black
  // (or the colours nearest to them) take places 0, 1 and 2.
  void reduce_color(int nb_color, bool use_extreme);
  bool parse_avrec(const TAVSubtitleRect& rect);
  int parse_avsub(const TAVSubtitle& sub);
  bool remap_avrec(TAVSubtitleRect& rect);
  int remap_avsub(TAVSubtitle& sub);

  EHistoSort sort_kind() const { return Fsort_kind; }
  int Count() const { return int(FList.size()); }
  const THistogramEntry& Entry(int i) const { return FList.at(std::size_t(i)); }

private:
  std::vector<THistogramEntry> FList;
  EHistoSort Fsort_kind = HSORT_COLOR;
};

} // namespace qv
