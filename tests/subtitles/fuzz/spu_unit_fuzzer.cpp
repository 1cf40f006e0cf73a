// libFuzzer entry over the sub-picture unit reader: any bytes, parsed and decoded both ways,
// then rebuilt for another canvas.
// Built by tests/subtitles/CMakeLists.txt when the compiler is clang; run it as
//   subtitles_spu_unit_fuzzer -max_len=65536 <work folder> tests/subtitles/fuzz/corpus_spu_unit
#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_resize.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size > 0x10000) return 0;
  qv::TSPUH spu;
  if (spu.LoadFromBuffer(data, int(size)) == 0) return 0;
  spu.GetBounds();
  qv::TAVSubtitle avs;
  spu.StoreToAvSubtitle(avs, nullptr);
  qv::Bitmap32 bmp;
  spu.StoreToBitmap(bmp, nullptr);
  qv::TSPUH again;
  again.BuildFromAvSubtitle(avs, nullptr);

  AVPacket* pkt = av_packet_alloc();
  if (pkt && av_new_packet(pkt, int(size)) == 0) {
    std::memcpy(pkt->data, data, size);
    qv::ResizeSpuPacket(*pkt, {720, 480}, {720, 576}, true);
  }
  av_packet_free(&pkt);
  return 0;
}
