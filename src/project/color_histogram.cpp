/*
 * Counts how often colours occur in pictures and reorders the counts by frequency or by value.
 * AddColor keeps the entries in ascending signed key order, which Find needs for its bisection.
 * Sorting by count or brightness, or filling by palette index, gives up that order, so AddColor
 * and Find belong before such a step or after a fresh start.
 */
#include "project/color_histogram.h"

#include <algorithm>

namespace qv {

namespace {

template <class Vec, class Key> bool Bisect(const Vec& v, std::int32_t key, int& index, Key get)
{
  int lo = 0, hi = int(v.size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const auto c = std::int32_t(get(v[std::size_t(mid)]));
    if (c == key) {
      index = mid;
      return true;
    }
    if (c < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // lo is now the first position whose key exceeds the sought one: with keys 10, 20 and 30,
  // seeking 25 ends at index 2, where an insertion keeps the order.
  index = lo;
  return false;
}

} // namespace

bool TColor_Histogram::Find(TColor32 c, int& index) const
{
  return Bisect(entries_, std::int32_t(c), index, [](const TColor_Entry& e) { return e.color; });
}

int TColor_Histogram::AddColor(TColor32 c)
{
  int i;
  if (!Find(c, i)) entries_.insert(entries_.begin() + i, TColor_Entry{c, 0});
  ++entries_[std::size_t(i)].Occurence;
  return i;
}

void TColor_Histogram::Init(std::span<const TColor32> pixels)
{
  entries_.clear();
  for (TColor32 p : pixels)
    AddColor(p);
  Sort_By_Occurence();
}

void TColor_Histogram::Sort_By_Occurence()
{
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](auto& a, auto& b) { return a.Occurence < b.Occurence; });
}

bool TRGBA_Color_Histogram::Find(std::uint32_t rgba, int& index) const
{
  return Bisect(entries_, std::int32_t(rgba), index, [](const TRGBA_Color_Entry& e) { return e.RGBA; });
}

int TRGBA_Color_Histogram::AddColor(std::uint32_t rgba)
{
  int i;
  if (!Find(rgba, i)) entries_.insert(entries_.begin() + i, TRGBA_Color_Entry{rgba, 0, 0});
  ++entries_[std::size_t(i)].count;
  return i;
}

void TRGBA_Color_Histogram::Init(const PalettedPicture& pic)
{
  entries_.clear();
  if (!pic.data) return;
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      const int idx = pic.data[std::size_t(y) * std::size_t(pic.linesize) + std::size_t(x)];
      // Entries grow up to the index in use, so that entry i stands for palette index i. A first
      // pixel of 3 creates entries 0 to 3; indices beyond the palette get colour 0.
      while (Count() <= idx) {
        const int k = Count();
        const std::uint32_t c = pic.palette && k < pic.palette_size ? pic.palette[k] : 0;
        entries_.push_back({c, x, 0});
      }
      ++entries_[std::size_t(idx)].count;
    }
  if (pic.nb_colors && *pic.nb_colors < Count()) *pic.nb_colors = Count();
}

void TRGBA_Color_Histogram::Sort_By_Count()
{
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](auto& a, auto& b) { return a.count != b.count ? a.count > b.count : a.RGBA > b.RGBA; });
}

void TRGBA_Color_Histogram::Sort_By_brigthness(bool background_first)
{
  std::stable_sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.RGBA > b.RGBA; });
  // Moves the last entry, the smallest word, to the front: 9, 5, 1 becomes 1, 9, 5.
  if (background_first && entries_.size() > 1)
    std::rotate(entries_.rbegin(), entries_.rbegin() + 1, entries_.rend());
}

int TRGBA_Color_Histogram::Getnearest(std::uint32_t rgba) const
{
  for (int i = 0; i < Count(); ++i)
    if (entries_[std::size_t(i)].RGBA == rgba) return i;
  int best = 0;
  std::int64_t best_d = -1;
  for (int i = 0; i < Count(); ++i) {
    std::int64_t d = std::int64_t(entries_[std::size_t(i)].RGBA) - std::int64_t(rgba);
    // Entries below the wanted word weigh four times as much: for 100, entry 90 costs 40 and entry
    // 130 costs 30.
    if (d < 0) d = -4 * d;
    if (best_d < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

} // namespace qv
