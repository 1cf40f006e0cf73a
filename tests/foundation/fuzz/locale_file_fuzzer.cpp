// libFuzzer entry over the locale files: any bytes stand as a language's file of the "lang"
// folder, applied over a few texts of code and one window text, and as the originals file
// of the program folder, read in place of the built-in tables; the texts are then looked up.
// Built by tests/foundation/CMakeLists.txt when the compiler is clang; run it as
//   foundation_locale_file_fuzzer -max_len=65536 <work folder> tests/foundation/fuzz/corpus_locale_file
#include "common/fuzz_scratch.h"
#include "foundation/localiser.h"
#include "platform/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = size == 0 || ::write(fd, data, size) == ssize_t(size);
  ::close(fd);
  return ok;
}

void AddTexts(qv::TLocaliser& loc)
{
  for (const char* text : {"Open", "File %s not found", "Close"}) {
    auto& e = loc.in_code.direct_add(text);
    e.revision = 2;
  }
  auto& c = loc.in_comps.direct_add("Frm_Main.BtOpen.Caption");
  c.original = "Open";
  c.revision = 2;
  loc.revision = 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // A program folder of this input's own, with its "lang" folder; gone when the input is done.
  const qv::test::TFuzzScratch scratch("qv_locale_fuzz_");
  const std::string& root = scratch.Folder();
  if (::mkdir(scratch.Path("lang").c_str(), 0700) != 0) return 0;
  const std::string locale_path = root + "/lang/QV4_Fuzz.ini";
  const std::string originals_path = root + "/QV4_original.ini";
  if (!WriteFile(locale_path, data, size) || !WriteFile(originals_path, data, size)) return 0;

  qv::MemorySettingsStore store;
  for (bool edit_mode : {false, true}) {
    qv::TLocaliser loc;
    loc.SetSettingsStore(&store);
    loc.folder_origin = qv::SP_ABSOLUTE;
    loc.folder_name = root + "/lang";
    loc.program_folder = root;
    loc.EditMode = edit_mode;
    AddTexts(loc);
    loc.load_translation_file(locale_path);
    (void)loc.localise("File %s not found");
    if (loc.parse_original()) (void)loc.localise("Open");
  }
  return 0;
}
