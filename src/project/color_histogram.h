#pragma once
// Colour counts of rendered or decoded subtitle pictures, for reducing them to the four
// colours a DVD sub-picture can show.
#include "picture/bitmap32.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

struct TColor_Entry
{
  TColor32 color = 0;
  int Occurence = 0;
};

class TColor_Histogram
{
public:
  int Count() const { return int(entries_.size()); }
  const TColor_Entry& Color_entries(int i) const { return entries_.at(std::size_t(i)); }
  // Counts one occurrence; answers the entry's index.
  int AddColor(TColor32 c);
  // Bisection over the colours taken as signed words; index is the insertion place when absent.
  bool Find(TColor32 c, int& index) const;
  // Every pixel of a picture, row by row, then ascending occurrence.
  void Init(std::span<const TColor32> pixels);
  void Sort_By_Occurence();
  void Clear() { entries_.clear(); }

private:
  std::vector<TColor_Entry> entries_;
};

// RGBA word: bytes R, G, B, A in memory (R in the low byte).
struct TRGBA_Color_Entry
{
  std::uint32_t RGBA = 0;
  int index = 0;
  int count = 0;
};

// A palettised picture: one index byte per pixel, rows linesize apart, and its palette.
struct PalettedPicture
{
  const std::uint8_t* data = nullptr;
  int linesize = 0, w = 0, h = 0;
  const std::uint32_t* palette = nullptr; // RGBA words
  int palette_size = 0;
  int* nb_colors = nullptr; // raised to the number of entries
};

class TRGBA_Color_Histogram
{
public:
  int Count() const { return int(entries_.size()); }
  const TRGBA_Color_Entry& Color_entries(int i) const { return entries_.at(std::size_t(i)); }
  // Entries indexed by palette index.
  void Init(const PalettedPicture& pic);
  void Sort_By_Count();
  void Sort_By_brigthness(bool background_first);
  int Getnearest(std::uint32_t rgba) const;
  int AddColor(std::uint32_t rgba);
  bool Find(std::uint32_t rgba, int& index) const;

private:
  std::vector<TRGBA_Color_Entry> entries_;
};

} // namespace qv
