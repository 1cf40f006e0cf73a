// libFuzzer entry over the VobSub reader: the first two bytes tell how many of the following
// bytes are the index text; the rest is the data file. Built by tests/subtitles/CMakeLists.txt
// when the compiler is clang; run it as
//   subtitles_vobsub_fuzzer -max_len=65536 <work folder> tests/subtitles/fuzz/corpus_vobsub
#include "common/fuzz_scratch.h"
#include "subtitles/vobsub_file.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2) return 0;
  const std::size_t idx_len = std::min<std::size_t>(std::size_t(data[0] << 8 | data[1]), size - 2);
  // The index and data files sit in a folder of this input's own, gone when it is done.
  const qv::test::TFuzzScratch scratch("qv_vobsub_fuzz_");
  const std::string stem = scratch.Path("fuzz");
  std::ofstream(stem + ".idx", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 2), std::streamsize(idx_len));
  std::ofstream(stem + ".sub", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 2 + idx_len), std::streamsize(size - 2 - idx_len));

  qv::TSubtitleFrameList fl;
  qv::TSubIdxSubtitleFile vs(&fl);
  vs.file_name = stem + ".idx";
  vs.Load(0);
  fl.Init();
  qv::TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  while (fl.have_remaining_frame()) {
    fl.build_avpacket(pkt, true, pal);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);

  qv::TSubIdxSubtitleFile embedded(nullptr); // a track header of another container
  embedded.Memory_Stream.assign(data + 2, data + 2 + idx_len);
  embedded.Load(0);
  return 0;
}
