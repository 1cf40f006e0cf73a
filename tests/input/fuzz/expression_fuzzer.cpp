// libFuzzer entry over the expression parser and evaluator: any bytes are parsed; what
// parses is evaluated. The text lies at the very end of its allocation, so a read past the
// bytes given is caught. Run from the source folder as
//   input_expression_fuzzer -dict=tests/input/fuzz/expression.dict <work folder>
//                           tests/input/fuzz/corpus_expression
#include "input/expression_evaluator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  auto copy = std::make_unique<char[]>(size + 1);
  char* text = copy.get() + 1;
  if (size > 0) std::memcpy(text, data, size);
  qv::Texpression_evaluator ev;
  ev.SetRandomSeed(size);
  if (ev.parse(std::string_view(text, size))) {
    ev.eval();
    ev.eval();
  } else if (size > 0 && ev.error().empty()) {
    // Only a text of blanks fails without saying why.
    for (std::size_t i = 0; i < size; ++i)
      if (static_cast<unsigned char>(text[i]) > ' ') __builtin_trap();
  }
  return 0;
}
