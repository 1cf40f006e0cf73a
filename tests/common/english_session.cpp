// Linked into every test program as an object, so that it runs before main. A test reads the
// program's words, and the system's, in English unless it names a language itself: the
// language of the session the suite is started from (a French desktop, say) reaches neither
// the test nor the programs it starts.
#include <cstdlib>
#include <initializer_list>

namespace {

bool UseEnglishSession()
{
  for (const char* name :
       {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
        "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
    ::unsetenv(name);
  ::setenv("LANG", "C.UTF-8", 1);
  return true;
}

const bool g_english_session = UseEnglishSession();

} // namespace
