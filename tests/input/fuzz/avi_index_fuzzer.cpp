// libFuzzer entry over the AVI header and index reading: the probe's view of the first bytes,
// then the header lists, the OpenDML / idx1 / scan index and the stream timing over the whole
// input as a file. Every packet the index hands out must lie inside the file, and reading them
// all (with the bottom-up row flip) must stay inside the bytes given.
// Built by tests/input/CMakeLists.txt when the compiler is clang; run it from the source
// folder as
//   input_avi_index_fuzzer -max_len=65536 -dict=tests/input/fuzz/avi_index.dict
//                          <work folder> tests/input/fuzz/corpus_avi_index
#include "input/avi_demuxer.h"
#include "input/avi_index.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The probe reads a padded copy, as FFmpeg hands it one.
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + AVPROBE_PADDING_SIZE, 0);
  AVProbeData pd{"fuzz.avi", padded.data(), int(size), nullptr};
  const int score = qv::AviProbe(&pd);

  // An exact-size copy, so that a read past the end is the sanitizer's to see.
  std::vector<std::uint8_t> file(data, data + size);
  qv::TAviMemoryReader reader(file.data(), file.size());
  qv::TAviIndexReader idx(reader);
  const auto r = idx.ReadHeaderLists();
  // What the probe takes, the header reading takes too.
  if (score > 0 && r != qv::TAviIndexReader::AVI_OK) std::abort();
  if (r != qv::TAviIndexReader::AVI_OK) return 0;
  idx.BuildIndex();
  std::vector<std::uint8_t> packet;
  for (const auto& e : idx.index) {
    if (e.file_ofs < 0 || e.file_ofs + std::int64_t(e.size) > std::int64_t(size)) std::abort();
    if (e.stream_id >= idx.streams.size()) std::abort();
    packet.assign(file.begin() + e.file_ofs, file.begin() + e.file_ofs + e.size);
    const auto& st = idx.streams[e.stream_id];
    if (st.bottom_up) qv::FlipRows(packet.data(), packet.size(), st.row_bytes, std::uint32_t(st.height));
  }
  return 0;
}
