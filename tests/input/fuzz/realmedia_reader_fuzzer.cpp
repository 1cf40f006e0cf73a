// libFuzzer entry over the RealMedia reader: header chunks, stream headers, index, data
// packets with video fragments and audio groups, the damage resynchronisation and a seek.
// Run it from the source folder as
//   input_realmedia_reader_fuzzer -max_len=65536 <work folder> tests/input/fuzz/corpus_realmedia_reader
#include "input/fuzz/memory_io.h"
#include "input/realmedia_demuxer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  av_log_set_level(AV_LOG_QUIET);
  qv::fuzz::TMemoryDemux demux(data, size, qv::CreateRealMediaDemuxer());
  demux.Run(4096, 500000);
  std::int64_t left = std::int64_t(size);
  std::size_t pos = 0;
  while (left > 0) {
    const std::int64_t before = left;
    qv::RmGetNum(data, left, pos);
    if (left == before) break;
  }
  return 0;
}
