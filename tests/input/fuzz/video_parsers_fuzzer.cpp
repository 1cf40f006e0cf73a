// libFuzzer entry over the own MPEG-1/2 video frame parser. The first two bytes set the two
// chunk sizes the rest is fed in by turns, as a demuxer hands packets over; the parser sees
// the whole stream, then a flush, and must give the same frames and key-frame marks as from
// the stream in one packet, made of the bytes fed and never more.
// Built by tests/input/CMakeLists.txt when the compiler is clang; run it from the source
// folder as
//   input_video_parsers_fuzzer -max_len=65536 <work folder> tests/input/fuzz/corpus_video_parsers
#include "input/video_parsers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Each frame's length, a hash of its bytes and its key-frame mark.
using Frames = std::vector<std::tuple<int, std::uint64_t, int>>;

std::uint64_t Hash(const std::uint8_t* frame, int size)
{
  std::uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < size; ++i)
    h = (h ^ frame[i]) * 1099511628211ull;
  return h;
}

void Take(Frames& frames, const qv::IFrameParser& parser, const std::uint8_t* out, int out_size)
{
  if (out_size < 0 || (out_size > 0 && !out)) std::abort();
  if (out_size > 0) frames.emplace_back(out_size, Hash(out, out_size), parser.params().key_frame);
}

Frames Feed(const std::uint8_t* data, std::size_t size, int chunk_a, int chunk_b)
{
  std::unique_ptr<qv::IFrameParser> parser = qv::CreateMpegVideoParser();
  Frames frames;
  std::size_t pos = 0, emitted = 0;
  bool turn = false;
  while (pos < size) {
    const int chunk = int(std::min<std::size_t>(size - pos, std::size_t(turn ? chunk_b : chunk_a)));
    turn = !turn;
    // Exactly the chunk, in an allocation of its own, as a packet of the demuxer would be.
    std::vector<std::uint8_t> packet(data + pos, data + pos + chunk);
    const std::uint8_t* d = packet.data();
    int left = chunk, idle = 0;
    while (left > 0) {
      const std::uint8_t* out = nullptr;
      int out_size = 0;
      const int used = parser->Parse(d, left, out, out_size);
      // A call may consume nothing only when it hands a frame out, and not twice running.
      if (used < 0 || used > left || (used == 0 && (out_size == 0 || ++idle > 1))) std::abort();
      if (used > 0) idle = 0;
      Take(frames, *parser, out, out_size);
      emitted += std::size_t(out_size);
      d += used;
      left -= used;
    }
    pos += std::size_t(chunk);
    if (emitted > pos) std::abort();
  }
  const std::uint8_t* out = nullptr;
  int out_size = 0;
  parser->Parse(nullptr, 0, out, out_size);
  Take(frames, *parser, out, out_size);
  if (emitted + std::size_t(std::max(out_size, 0)) > size) std::abort();
  return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2) return 0;
  const int chunk_a = 1 + data[0] * 8;
  const int chunk_b = 1 + data[1];
  data += 2;
  size -= 2;
  // Where the packets end must not change the frames: the same stream in one packet.
  if (Feed(data, size, chunk_a, chunk_b) != Feed(data, size, int(size) + 1, 1)) std::abort();
  return 0;
}
