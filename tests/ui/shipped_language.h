#pragma once
// A program language over the shipped "lang" folder, with a settings store of its own; the
// language shown at start is the one of the system locale given.
#include "common/test_folder.h"
#include "foundation/localiser.h"
#include "foundation/standard_folders.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "ui/program_language.h"

#include <cstdlib>

namespace qv::test {

// Points a program language at the shipped "lang" folder and starts it as the program does.
inline void StartShippedLanguage(TProgramLanguage& language, const char* system_locale)
{
  ::setenv("LC_ALL", system_locale, 1);
  TLocaliser& loc = language.Localiser();
  loc.folder_origin = SP_ABSOLUTE;
  loc.folder_name = QV_LANG_DIR;
  loc.program_folder = TestFolder().string(); // no originals file there
  language.Start();
  ::unsetenv("LC_ALL");
}

struct TShippedLanguage
{
  QApplication& app = OffscreenApp(); // before the language, which hooks into it
  MemorySettingsStore store;
  TProgramLanguage language{&store};

  explicit TShippedLanguage(const char* system_locale) { StartShippedLanguage(language, system_locale); }
  TLocaliser& Loc() { return language.Localiser(); }
};

} // namespace qv::test
