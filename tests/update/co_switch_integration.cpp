// The built program started with "-co" and no display: the version list appears beside the
// program once, and a second start leaves it as it is.
#include "foundation/utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult
{
  int status = -1;
  std::string out;
};

// Runs the program through the shell and collects its exit code and output. The paths are wrapped
// in single quotes, so none of them may contain one; args is left unquoted and the shell splits it
// into words.
RunResult RunProgram(const fs::path& program, const fs::path& home, const std::string& args)
{
  fs::create_directories(home / "run");
  // The home, configuration, state and runtime folders all lie under home, so runs given the same
  // home share their state. The closing 2>&1 brings the error stream into out as well.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS LC_ALL=C HOME='" + home.string() +
      "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_STATE_HOME='" + (home / "state").string() +
      "' XDG_RUNTIME_DIR='" + (home / "run").string() + "' '" + program.string() + "' " + args + " 2>&1";
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    r.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  // pclose gives a wait status, not the exit code: an exit with 3 arrives as 768 and is unpacked
  // to 3. A program ended by a signal gives -1, as does a pipe that could not be opened.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(CoSwitch, WritesTheRunningVersionBesideTheProgramOnce)
{
  const fs::path root = fs::path(QV_TEST_BUILD_DIR) / "update_co" / std::to_string(::getpid());
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  // The list goes beside the running program: a link of its own keeps the build folder clean.
  const fs::path program = root / "bin" / "quivanda";
  std::error_code ec;
  fs::create_hard_link(QV_PROGRAM, program, ec);
  // A hard link cannot cross file systems, so a copy stands in when linking fails.
  if (ec) fs::copy_file(QV_PROGRAM, program);
  const fs::path list = root / "bin" / "quivanda4.htm";

  std::string version;
  ASSERT_TRUE(GetModuleVersionStr(version));

  const RunResult first = RunProgram(program, root / "home", "-co");
  ASSERT_TRUE(fs::exists(list)) << first.out;
  EXPECT_EQ(first.status, 0) << "a run that only writes the list succeeds\n" << first.out;
  const std::string written = ReadAll(list);
  EXPECT_TRUE(std::regex_match(written, std::regex(std::regex_replace(version, std::regex(R"(\.)"), R"(\.)") +
                                                   R"(\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\n)")))
      << written;

  const RunResult second = RunProgram(program, root / "home", "-co");
  EXPECT_NE(second.out.find("already contains the QuivandaDVD 4 version " + version + " entry"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(ReadAll(list), written);
  fs::remove_all(root);
}

} // namespace
} // namespace qv
