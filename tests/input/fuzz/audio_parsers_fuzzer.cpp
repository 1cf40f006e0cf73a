// libFuzzer entry over the own audio frame parsers (AC-3, MPEG audio, DTS, MLP/TrueHD) and
// their header readers. The first two bytes set the two chunk sizes the rest is fed in by
// turns, as a demuxer would hand packets over; every parser sees the whole stream, then a
// flush, and must give the same frames as from the stream in one packet. Every header
// reader is also asked at every offset.
// Built by tests/input/CMakeLists.txt when the compiler is clang; run it from the source
// folder as
//   input_audio_parsers_fuzzer -max_len=16384 -dict=tests/input/fuzz/audio_parsers.dict
//                              <work folder> tests/input/fuzz/corpus_audio_parsers
#include "input/audio_parsers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Copies of the input placed at the very end of one allocation, so that reading past the
// bytes given runs into the allocation's end; one buffer serves every copy of an input.
class TEndAlignedBuffer
{
public:
  explicit TEndAlignedBuffer(std::size_t capacity) : bytes_(new std::uint8_t[capacity]), capacity_(capacity)
  {
  }
  const std::uint8_t* Place(const std::uint8_t* data, std::size_t size)
  {
    std::uint8_t* at = bytes_.get() + capacity_ - size;
    std::copy(data, data + size, at);
    return at;
  }

private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
};

// What a parser made of a stream: each frame's length and a hash of its bytes.
using Frames = std::vector<std::pair<int, std::uint64_t>>;

std::uint64_t Hash(const std::uint8_t* frame, int size)
{
  std::uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < size; ++i)
    h = (h ^ frame[i]) * 1099511628211ull;
  return h;
}

Frames Feed(qv::IFrameParser& parser, const std::uint8_t* data, std::size_t size, int chunk_a, int chunk_b)
{
  Frames frames;
  TEndAlignedBuffer packet(std::size_t(std::max(chunk_a, chunk_b)));
  std::size_t pos = 0, emitted = 0;
  bool turn = false;
  while (pos < size) {
    const int chunk = int(std::min<std::size_t>(size - pos, std::size_t(turn ? chunk_b : chunk_a)));
    turn = !turn;
    // Exactly the chunk, as a packet of the demuxer would be.
    const std::uint8_t* d = packet.Place(data + pos, std::size_t(chunk));
    int left = chunk;
    while (left > 0) {
      const std::uint8_t* out = nullptr;
      int out_size = 0;
      const int used = parser.Parse(d, left, out, out_size);
      // Every call must make progress and stay inside what it was given.
      if (used <= 0 || used > left || out_size < 0 || (out_size > 0 && !out)) std::abort();
      if (out_size > 0) frames.emplace_back(out_size, Hash(out, out_size));
      emitted += std::size_t(out_size);
      d += used;
      left -= used;
    }
    pos += std::size_t(chunk);
    // Frames are made of the bytes fed, never more.
    if (emitted > pos) std::abort();
  }
  const std::uint8_t* out = nullptr;
  int out_size = 0;
  parser.Parse(nullptr, 0, out, out_size);
  if (out_size < 0 || (out_size > 0 && !out)) std::abort();
  if (out_size > 0) frames.emplace_back(out_size, Hash(out, out_size));
  if (emitted + std::size_t(out_size) > size) std::abort();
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

  for (auto create :
       {&qv::CreateAc3Parser, &qv::CreateMpaParser, &qv::CreateDtsParser, &qv::CreateMlpParser}) {
    std::unique_ptr<qv::IFrameParser> parser = create();
    const Frames frames = Feed(*parser, data, size, chunk_a, chunk_b);
    // Where the packets end must not change the frames: the same stream in one packet.
    std::unique_ptr<qv::IFrameParser> whole = create();
    if (Feed(*whole, data, size, int(size) + 1, 1) != frames) std::abort();
    const qv::TParsedParams &a = parser->params(), &b = whole->params();
    if (a.codec_id != b.codec_id || a.sample_rate != b.sample_rate || a.channels != b.channels ||
        a.bit_rate != b.bit_rate || a.frame_size != b.frame_size)
      std::abort();
  }

  // The headers are short: a window of at most 24 bytes, ending where the input ends.
  TEndAlignedBuffer window(24);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t n = std::min<std::size_t>(size - i, 24);
    const std::uint8_t* w = window.Place(data + i, n);
    if (n >= 8) {
      qv::TAc3Header h;
      qv::ParseAc3HeaderBytes(h, w);
    }
    if (n >= 4) {
      qv::TMPA_hdr h;
      qv::CheckMpaHeader(w, h, int(i % 4), int(size - i));
    }
    qv::Tdts_hdr h;
    qv::ParseDtsHeader(w, int(n), h);
  }
  return 0;
}
