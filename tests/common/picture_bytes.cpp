/*
 * Flattens a file or a decoded frame into one byte vector, so that the two can be compared
 * directly.
 */
#include "common/picture_bytes.h"

#include <fstream>
#include <iterator>

namespace qv::test {

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::uint8_t> PackedYuv420(const AVFrame& f, int w, int h)
{
  std::vector<std::uint8_t> out;
  for (int p = 0; p < 3; ++p) {
    // Chroma planes are halved both ways: 720x576 has two of 360x288, 622080 bytes in all.
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    for (int y = 0; y < ph; ++y)
      out.insert(out.end(), f.data[p] + std::ptrdiff_t(y) * f.linesize[p],
                 f.data[p] + std::ptrdiff_t(y) * f.linesize[p] + pw);
  }
  return out;
}

} // namespace qv::test
