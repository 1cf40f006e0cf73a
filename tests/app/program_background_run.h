#pragma once
// The built program run in the background in a home of its own, as a user would start it.
#include "app_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::test {

// How the child is set up before the program starts in it.
struct ChildSetup
{
  bool store_settings = true; // the test settings are stored first (a test may have done it)
  long long file_limit = -1;  // a file-size limit (ulimit -f) in bytes; none when negative
  bool closed_stdout = false; // standard output is a pipe nobody reads any more
};

// A run of the program in its own home, without display and session bus; standard output
// and error go to a file.
class ProgramRun
{
public:
  // runtime: the XDG_RUNTIME_DIR to give, none when empty; tmp: TMPDIR, likewise; extra:
  // further "NAME=value" entries of the environment (a session bus, say).
  ProgramRun(const std::filesystem::path& home, const std::vector<std::string>& args, const std::filesystem::path& runtime,
             const std::filesystem::path& tmp = {}, const std::vector<std::string>& extra = {},
             const ChildSetup& setup = {})
      : out_(home / ("out_" + std::to_string(++count_) + ".txt"))
  {
    std::filesystem::create_directories(home);
    // The runs here are about instances, not menus.
    if (setup.store_settings) StoreRunSettings((home / "config").string());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool drop = false;
      for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_",
                               "TMPDIR=", "LC_ALL=", "QV_"})
        drop |= v.rfind(name, 0) == 0;
      if (!drop) env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    if (!runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    if (!tmp.empty()) env.push_back("TMPDIR=" + tmp.string());
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, argv{const_cast<char*>(QV_PROGRAM)};

} // namespace qv::test
