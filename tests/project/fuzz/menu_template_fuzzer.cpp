// libFuzzer entry over menu template files: any bytes read as the template INI layout into a
// template, whole and for the preview only. A StorageError is the expected refusal of a bad
// file; anything else that escapes, and every crash, is a finding. Built by
// tests/project/CMakeLists.txt with clang:
//   project_menu_template_fuzzer -max_len=65536 <work folder> tests/project/fuzz/corpus_menu_template
#include "project/ini_storage.h"
#include "project/menu_template.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool preview : {false, true}) {
    qv::IniStorage ini;
    ini.LoadFromText(text);
    qv::TMenu_Template t;
    std::vector<std::string> skip;
    if (preview) skip.push_back("pages");
    try {
      ini.ReadObject("QWT", t, true, skip);
    } catch (const qv::StorageError&) {
    }
  }
  return 0;
}
