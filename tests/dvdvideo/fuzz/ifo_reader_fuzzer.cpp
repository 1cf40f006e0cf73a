// libFuzzer entry over the IFO reader: any bytes, loaded and read through every view.
// Built by tests/dvdvideo/CMakeLists.txt when the compiler is clang; run it as
//   dvdvideo_ifo_reader_fuzzer -max_len=65536 <work folder> tests/dvdvideo/fuzz/corpus_ifo_reader
#include "dvdvideo/support/ifo_walk_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  qv::TIfo ifo;
  ifo.LoadFromBytes({data, size});
  qv::test::ReadEveryView(ifo);
  return 0;
}
