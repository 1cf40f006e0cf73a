// libFuzzer entry over the text subtitle readers: any bytes read as SubRip, SubStation Alpha,
// frame-numbered text, a GAB2 packet and an embedded SSA block, with and without a frame list,
// whose events are then put in order as a conversion takes them. Drawing is left to the
// decoder's and the style preview's targets: a frame-sized picture per event would make this
// one read a few inputs a second. Built by tests/subtitles/CMakeLists.txt when the compiler is
// clang; run it as
//   subtitles_text_readers_fuzzer -max_len=8192 <work folder> tests/subtitles/fuzz/corpus_text_readers
#include "subtitles/opensub_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Drain(qv::TSubtitleFrameList& fl)
{
  fl.Init();
  (void)fl.have_remaining_frame();
}

template <class Reader> void ReadFromMemory(const std::uint8_t* data, std::size_t size, bool with_list)
{
  qv::TSubtitleFrameList fl;
  Reader r(with_list ? &fl : nullptr);
  r.Memory_Stream.assign(data, data + size);
  r.Load(1251);
  Drain(fl);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  for (bool with_list : {false, true}) {
    ReadFromMemory<qv::TSrtSubtitleFile>(data, size, with_list);
    ReadFromMemory<qv::TSSaSubtitleFile>(data, size, with_list);
  }
  // The frame-numbered reader reads files only.
  const int fd = memfd_create("opensub", 0);
  if (fd >= 0) {
    if (write(fd, data, size) == ssize_t(size)) {
      qv::TSubtitleFrameList fl;
      qv::TOpenSubtitleFile os(&fl);
      os.file_name = "/proc/self/fd/" + std::to_string(fd);
      static_cast<qv::Tinput_stream*>(os.Streams().Add())->dest_stream_index = 32;
      os.Load(0);
      Drain(fl);
      std::unique_ptr<qv::TSubtitleFrameList> list;
      qv::ParseGab2SubtitlePacket(data, int(size), list);
    }
    close(fd);
  }
  qv::TSSaSubtitleFile track(nullptr);
  track.define_mkv_styles();
  qv::TTextSubtitleFrame f(&track);
  track.AddBlock(std::string(reinterpret_cast<const char*>(data), size), f);
  return 0;
}
