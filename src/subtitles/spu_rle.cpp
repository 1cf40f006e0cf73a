/*
 * Packs 2-bit pixel values into run codes and unpacks them again. A code is the run length shifted
 * left by two with the value below it, in 1 to 4 nibbles; its leading zeros tell the decoder how
 * many to read. The encoder handles one line, the decoder a whole field, and both go back to a
 * byte boundary after a line.
 */
#include "subtitles/spu_rle.h"

#include <algorithm>

namespace qv {

namespace {

// half_ means the low nibble of the last byte is still free; it is already zero, so Align just
// clears the flag.
class NibbleWriter
{
public:
  explicit NibbleWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void Put(unsigned value, int nibbles)
  {
    for (int i = nibbles - 1; i >= 0; --i)
      PutNibble((value >> (4 * i)) & 0xF);
  }
  void Align()
  {
    if (half_) half_ = false;
  }

private:
  void PutNibble(unsigned n)
  {
    if (half_) {
      out_.back() |= std::uint8_t(n);
      half_ = false;
    } else {
      out_.push_back(std::uint8_t(n << 4));
      half_ = true;
    }
  }
  std::vector<std::uint8_t>& out_;
  bool half_ = false;
};

// A run of 20 with value 2 is 82, or 052 in three hex nibbles; the decoder reads on after 0 and
// after 05, then stops at 52 because it is not below 40 hex.
int CodeNibbles(int run)
{
  return run < 4 ? 1 : run < 16 ? 2 : run < 64 ? 3 : 4;
}

} // namespace

void SpuEncodeLine(const std::uint8_t* values, int width, std::vector<std::uint8_t>& out)
{
  NibbleWriter w(out);
  int bits = 0;
  int x = 0;
  while (x < width) {
    const std::uint8_t v = values[x] & 3;
    int run = 1;
    while (x + run < width && (values[x + run] & 3) == v)
      ++run;
    const bool reaches_end = x + run == width;
    // Such a run would need four nibbles anyway, and run 0 covers any length in the same space.
    if (reaches_end && run >= 64) {
      if (bits + 16 > kSpuMaxLineBits) {
        w.Put(0, 4);
      } else {
        w.Put(v, 4); // run 0: to the end of the line
      }
      break;
    }
    // Longer runs are split: 300 becomes 255 and 45.
    run = std::min(run, 255);
    const int n = CodeNibbles(run);
    if (bits + 4 * n > kSpuMaxLineBits) {
      // No room for the rest: the line ends in background.
      w.Put(0, 4);
      break;
    }
    w.Put(unsigned(run) << 2 | v, n);
    bits += 4 * n;
    x += run;
  }
  w.Align();
}

void SpuDecodeField(const std::uint8_t* data, int start, int end, std::uint8_t* picture, int linesize,
                    int width, int height, int first_line)
{
  if (!data || start < 0 || end <= start || width <= 0) return;
  int pos = start * 2; // nibble position
  const int end_nib = end * 2;
  auto nibble = [&](unsigned& n) {
    if (pos >= end_nib) return false;
    const std::uint8_t b = data[pos / 2];
    n = (pos & 1) ? (b & 0xF) : (b >> 4);
    ++pos;
    return true;
  };
  for (int y = first_line; y < height; y += 2) {
    std::uint8_t* row = picture + std::size_t(y) * std::size_t(linesize);
    int x = 0;
    while (x < width) {
      unsigned v, n;
      if (!nibble(v)) return;
      if (v < 0x4) {
        if (!nibble(n)) return;
        v = v << 4 | n;
        if (v < 0x10) {
          if (!nibble(n)) return;
          v = v << 4 | n;
          if (v < 0x40) {
            if (!nibble(n)) return;
            v = v << 4 | n;
          }
        }
      }
      int run = int(v >> 2);
      // A run past the edge is cut, so the write stays inside the row.
      if (run == 0 || x + run > width) run = width - x;
      std::fill_n(row + x, run, std::uint8_t(v & 3));
      x += run;
    }
    pos = (pos + 1) & ~1; // next line starts on a byte
  }
}

} // namespace qv
