// libFuzzer entry over the FLAC reader: the probe, STREAMINFO, the frame header at every
// offset against the STREAMINFO of the input's first 34 bytes, and the whole reader over
// the input (with "fLaC" put in front when it is missing) with a seek.
// Run it from the source folder as
//   input_flac_header_fuzzer -max_len=65536 <work folder> tests/input/fuzz/corpus_flac_header
#include "input/flac_demuxer.h"
#include "input/fuzz/memory_io.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  av_log_set_level(AV_LOG_QUIET);
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + AVPROBE_PADDING_SIZE, 0);
  AVProbeData pd{"x.flac", padded.data(), int(size), nullptr};
  qv::FlacProbe(&pd);
  qv::TFlacStreamInfo si;
  if (qv::ReadFlacStreamInfo(data, size, si)) {
    // Exact-size copies so that a read past the end is seen.
    for (std::size_t at = 0; at < size; ++at) {
      std::vector<std::uint8_t> rest(data + at, data + size);
      qv::TFlacFrameHeader h;
      qv::ReadFlacFrameHeader(rest.data(), rest.size(), si, h);
    }
  }
  std::vector<std::uint8_t> file;
  if (size < 4 || data[0] != 'f' || data[1] != 'L' || data[2] != 'a' || data[3] != 'C')
    file = {'f', 'L', 'a', 'C'};
  file.insert(file.end(), data, data + size);
  qv::fuzz::TMemoryDemux demux(file.data(), file.size(), qv::CreateFlacDemuxer());
  demux.Run(4096, 1000000);
  return 0;
}
