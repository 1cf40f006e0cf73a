// libFuzzer entry over the hand-over socket's messages: the file list a further start sends
// and the answer it reads back. What decodes must encode to the same bytes.
// Built by tests/app/CMakeLists.txt when the compiler is clang; run it as
//   app_hand_over_fuzzer -max_len=4096 <work folder> tests/app/fuzz/corpus_hand_over
#include "app/instances.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto files = qv::DecodeHandOver(bytes)) {
    if (files->empty() || qv::EncodeHandOver(*files) != bytes) std::abort();
  }
  if (auto reply = qv::DecodeHandOverReply(bytes)) {
    if (qv::EncodeHandOverReply(*reply) != bytes) std::abort();
  }
  return 0;
}
