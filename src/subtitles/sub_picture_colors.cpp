/*
 * Counts the colours that the pixels of decoded subtitle pictures use, cuts that list down and
 * rewrites the pictures to the shortened palette. The working order is parse_avsub, reduce_color,
 * remap_avsub, with one histogram list carrying the result from step to step. Fsort_kind records
 * how that list is ordered, and lookups depend on it: binary search holds only in colour order. On
 * remapping, a position in the list becomes a palette index.
 */
#include "subtitles/sub_picture_colors.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

// Channels are weighted by alpha before the difference is squared, so two fully transparent
// colours are 0 apart whatever their RGB. Opaque white against opaque black gives 3 * 255 * 255 =
// 195075; transparent against opaque black gives 65025, from the alpha term alone.
std::int64_t RgbaDistance(std::uint32_t a, std::uint32_t b)
{
  const std::int64_t aa = a >> 24, ba = b >> 24;
  auto d = [&](int shift) {
    const std::int64_t v =
        (std::int64_t((b >> shift) & 0xFF) * ba - std::int64_t((a >> shift) & 0xFF) * aa) / 255;
    return v * v;
  };
  return d(0) + d(8) + d(16) + (ba - aa) * (ba - aa);
}

void TSttColorReducer::Clear()
{
  FList.clear();
}

void TSttColorReducer::Sort(EHistoSort kind)
{
  if (kind == Fsort_kind) return;
  if (kind == HSORT_COLOR)
    std::stable_sort(FList.begin(), FList.end(), [](auto& a, auto& b) { return a.color < b.color; });
  else if (kind == HSORT_COUNT)
    std::stable_sort(FList.begin(), FList.end(), [](auto& a, auto& b) { return a.Count > b.Count; });
  Fsort_kind = kind;
}

bool TSttColorReducer::find_rgba(std::uint32_t value, int& index)
{
  Sort(HSORT_COLOR);
  auto it = std::lower_bound(FList.begin(), FList.end(), value,
                             [](auto& e, std::uint32_t v) { return e.color < v; });
  index = int(it - FList.begin());
  return it != FList.end() && it->color == value;
}

// Inserting at the position find_rgba reports keeps the list in colour order, so Fsort_kind stays
// true. The returned reference is good only until the list changes again.
THistogramEntry& TSttColorReducer::add_rgba(std::uint32_t value, int count)
{
  int i;
  if (find_rgba(value, i)) {
    FList[std::size_t(i)].Count += count;
  } else {
    FList.insert(FList.begin() + i, THistogramEntry{value, count});
  }
  return FList[std::size_t(i)];
}

// True only for a hit of the binary search; the scan answers through index alone, which is 0 for
// an empty list.
bool TSttColorReducer::nearest_rgba(std::uint32_t value, int& index)
{
  if (Fsort_kind == HSORT_COLOR) {
    auto it = std::lower_bound(FList.begin(), FList.end(), value,
                               [](auto& e, std::uint32_t v) { return e.color < v; });
    if (it != FList.end() && it->color == value) {
      index = int(it - FList.begin());
      return true;
    }
  }
  index = 0;
  std::int64_t best = -1;
  for (int i = 0; i < Count(); ++i) {
    const std::int64_t d = RgbaDistance(FList[std::size_t(i)].color, value);
    // On a tie the later entry wins, except that distance 0 ends the scan at the first match.
    if (best < 0 || d <= best) best = d, index = i;
    if (d == 0) break;
  }
  return false;
}

void TSttColorReducer::reduce_color(int nb_color, bool use_extreme)
{
  if (nb_color < 0 || Count() <= nb_color) return;
  Sort(HSORT_COUNT);
  // Without use_extreme the cut comes first, so only the nb_color most frequent colours compete
  // for the leading places. With it the whole list is searched, and a rare colour can displace a
  // frequent one.
  if (!use_extreme) FList.resize(std::size_t(nb_color));
  // The swaps below break the count order; a stale kind would make a later Sort return early.
  Fsort_kind = HSORT_NONE;
  constexpr std::uint32_t extremes[3] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u};
  for (int place = 0; place < 3 && place < Count(); ++place) {
    int i;
    nearest_rgba(extremes[place], i);
    std::swap(FList[std::size_t(place)], FList[std::size_t(i)]);
  }
  if (Count() > nb_color) FList.resize(std::size_t(nb_color));
}

bool TSttColorReducer::parse_avrec(const TAVSubtitleRect& r)
{
  if (!r.data[1] || r.nb_colors <= 0) return false;
  if (!r.data[0] || r.w <= 0 || r.h <= 0 || r.linesize[0] < r.w) return true;
  const int n = std::min(r.nb_colors, 256);
  std::array<int, 256> counts{};
  for (int y = 0; y < r.h; ++y) {
    const std::uint8_t* row = r.data[0] + std::size_t(y) * std::size_t(r.linesize[0]);
    for (int x = 0; x < r.w; ++x)
      ++counts[row[x]];
  }
  // Pixel values at or above n have no palette entry and are left out of the histogram.
  for (int i = 0; i < n; ++i)
    if (counts[std::size_t(i)]) {
      std::uint32_t c;
      std::memcpy(&c, r.data[1] + 4 * i, 4);
      add_rgba(c, counts[std::size_t(i)]);
    }
  return true;
}

int TSttColorReducer::parse_avsub(const TAVSubtitle& sub)
{
  Clear();
  // Clear empties the list but keeps the old sort kind; an empty list is in colour order by
  // definition.
  Fsort_kind = HSORT_COLOR;
  int n = 0;
  for (std::uint32_t i = 0; i < sub.num_rects; ++i)
    if (sub.rects[i] && parse_avrec(*sub.rects[i])) ++n;
  return n;
}

bool TSttColorReducer::remap_avrec(TAVSubtitleRect& r)
{
  if (!r.data[1] || r.nb_colors <= 0) return false;
  const int n = std::min(r.nb_colors, 256);
  // Old index to new index, worked out while the old palette is still intact, since it is
  // overwritten further down.
  std::array<std::uint8_t, 256> map{};
  for (int i = 0; i < n; ++i) {
    std::uint32_t c;
    std::memcpy(&c, r.data[1] + 4 * i, 4);
    int k;
    nearest_rgba(c, k);
    map[std::size_t(i)] = std::uint8_t(k);
  }
  if (r.data[0] && r.w > 0 && r.h > 0 && r.linesize[0] >= r.w)
    for (int y = 0; y < r.h; ++y) {
      std::uint8_t* row = r.data[0] + std::size_t(y) * std::size_t(r.linesize[0]);
      for (int x = 0; x < r.w; ++x)
        if (row[x] < n) row[x] = map[row[x]];
    }
  const int count = std::min(Count(), 256);
  if (count > r.nb_colors) {
    // The palette must come from libav's allocator, because av_realloc may move and free it.
    auto* grown = static_cast<std::uint8_t*>(av_realloc(r.data[1], std::size_t(count) * 4));
    if (!grown) return false;
    r.data[1] = grown;
  }
  for (int i = 0; i < count; ++i)
    std::memcpy(r.data[1] + 4 * i, &FList[std::size_t(i)].color, 4);
  r.nb_colors = count;
  r.linesize[1] = count * 4;
  return true;
}

int TSttColorReducer::remap_avsub(TAVSubtitle& sub)
{
  int n = 0;
  for (std::uint32_t i = 0; i < sub.num_rects; ++i)
    if (sub.rects[i] && remap_avrec(*sub.rects[i])) ++n;
  return n;
}

} // namespace qv
