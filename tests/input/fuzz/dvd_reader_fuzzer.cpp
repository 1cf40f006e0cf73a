// libFuzzer entry over the DVD folder reader: an IFO and the start of its VOB set, opened,
// read to the end, searched for time stamps and seeked in.
// Input: a 2-byte big-endian IFO length, the IFO's bytes, then the VOB bytes. The IFO is
// written to a folder of the input's own, removed when the input is done (the reader loads it
// by name); the VOBs are read from memory.
// Built by tests/input/CMakeLists.txt when the compiler is clang; run it from the source
// folder as
//   input_dvd_reader_fuzzer -max_len=131072 <work folder> tests/input/fuzz/corpus_dvd_reader
#include "common/fuzz_scratch.h"
#include "input/dvd_demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Memory
{
  const std::uint8_t* data;
  std::int64_t size, pos;
};

int ReadMemory(void* opaque, std::uint8_t* buf, int size)
{
  auto* m = static_cast<Memory*>(opaque);
  const std::int64_t n = std::min<std::int64_t>(size, m->size - m->pos);
  if (n <= 0) return AVERROR_EOF;
  std::memcpy(buf, m->data + m->pos, std::size_t(n));
  m->pos += n;
  return int(n);
}

std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence)
{
  auto* m = static_cast<Memory*>(opaque);
  if (whence == AVSEEK_SIZE) return m->size;
  const std::int64_t base = (whence & 3) == SEEK_CUR ? m->pos : (whence & 3) == SEEK_END ? m->size : 0;
  if (base + offset < 0 || base + offset > m->size) return -1;
  m->pos = base + offset;
  return m->pos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2) return 0;
  const std::size_t ifo_size = std::min<std::size_t>(std::size_t(data[0] << 8 | data[1]) * 8, size - 2);
  const qv::test::TFuzzScratch scratch("dvd_reader_fuzzer_");
  const std::string ifo = scratch.Path("VTS_01_0.IFO");
  if (FILE* f = std::fopen(ifo.c_str(), "wb")) {
    std::fwrite(data + 2, 1, ifo_size, f);
    std::fclose(f);
  }
  Memory m{data + 2 + ifo_size, std::int64_t(size - 2 - ifo_size), 0};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(4096));
  AVIOContext* pb = avio_alloc_context(buffer, 4096, 0, &m, &ReadMemory, nullptr, &SeekMemory);
  AVFormatContext* s = avformat_alloc_context();
  s->pb = pb;
  s->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->url = av_strdup(ifo.c_str());
  {
    qv::TDvdDemuxer dvd;
    if (dvd.read_header(s, nullptr) == 0) {
      AVPacket* pkt = av_packet_alloc();
      for (int n = 0; n < 4096 && dvd.read_packet(s, pkt) >= 0; ++n)
        av_packet_unref(pkt);
      std::int64_t pos = 0;
      dvd.read_timestamp(s, pos, m.size);
      dvd.read_seek(s, 0, 1'000'000, 0);
      if (dvd.read_packet(s, pkt) >= 0) av_packet_unref(pkt);
      av_packet_free(&pkt);
    }
  }
  avformat_free_context(s);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}
