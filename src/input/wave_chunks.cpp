#include "input/wave_chunks.h"

#include "foundation/file_stream.h"

#include <array>
#include <cstring>

namespace qv {

namespace {

// What the reader may allocate for a chunk that runs past the file's end: a file cut short
// within its tags, not a header asking for the memory of the machine.
constexpr std::int64_t kHarmlessOverrun = 1 << 20;

bool ReadAt(TStream& s, std::int64_t at, std::uint8_t* out, std::int64_t count)
{
  if (s.Seek(at, TSeekOrigin::soBeginning) != at) return false;
  std::int64_t got = 0;
  while (got < count) {
    const std::int64_t n = s.Read(out + got, count - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

std::uint32_t Size32(const std::uint8_t* p, bool big_endian)
{
  return big_endian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                    : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The chunks the WAV reader loads whole into memory.
bool LoadedWhole(const std::uint8_t* id)
{
  return std::memcmp(id, "LIST", 4) == 0 || std::memcmp(id, "bext", 4) == 0;
}

} // namespace

bool WaveChunksFit(TStream& s)
{
  try {
    const std::int64_t file_size = s.GetSize();
    std::array<std::uint8_t, 12> head{};
    if (file_size < 12 || !ReadAt(s, 0, head.data(), 12)) return true;
    const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0;
    const bool rifx = std::memcmp(head.data(), "RIFX", 4) == 0;
    if ((!riff && !rifx) || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return true;
    // The chunks follow one another, each padded to an even size, as the reader walks them.
    std::int64_t at = 12;
    std::array<std::uint8_t, 8> chunk{};
    while (at + 8 <= file_size && ReadAt(s, at, chunk.data(), 8)) {
      const std::int64_t size = Size32(chunk.data() + 4, rifx);
      const std::int64_t left = file_size - (at + 8);
      if (LoadedWhole(chunk.data()) && size > left && size - left > kHarmlessOverrun) return false;
      at += 8 + size + (size & 1);
    }
    return true;
  } catch (const EStreamError&) {
    return true;
  }
}

bool WaveFileChunksFit(std::string_view file_name)
{
  TQelFileStream file = TQelFileStream::Create_to_read(file_name);
  return !file.Opened() || WaveChunksFit(file);
}

} // namespace qv
