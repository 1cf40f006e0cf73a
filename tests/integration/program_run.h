#pragma once
// The built program run without a display in a home of its own, whose settings the test sets.
#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

namespace qv {
class TLumveroSettings;
}

namespace qv::test {

struct ProgramRun
{
  int status = -1;
  std::string out;           // standard output and error
  std::filesystem::path dvd; // the path the run names last (its DVD folder)
  long peak_rss_kb = 0;      // the program's largest resident set, as the kernel counted it
};

// Stores the default settings changed by configure (the DVD folder kept: no image, no burn;
// the tests' small target size: unless configure says otherwise) in the home "home_<name>" of the test's
// folder, then runs the program with args there, started in the folder cwd when one is given
// (the args then go through the shell there: patterns such as *.mp4 are expanded in it).
// With a user other than root (needs root), the home is given to that user and the program
// runs as that user, with its own groups.
ProgramRun RunProgramWithSettings(const std::string& name, const std::string& args,
                                  const std::function<void(TLumveroSettings&)>& configure,
                                  const std::filesystem::path& cwd = {}, uid_t user = 0);

} // namespace qv::test
