/*
 * Gives a test process its private folders: one under the build folder named by its process id,
 * and a short runtime one under /tmp. Both are made on first use in function statics, and making
 * either registers the exit handler that removes them. TestFolder and RuntimeFolder hand out paths
 * inside them, and UsePrivateUserFolders points the user variables there. That call must come
 * before code that reads those variables.
 */
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

const fs::path& ProcessFolder();
const fs::path& ProcessRuntimeFolder();

void RemoveProcessFolder()
{
  // Errors go to ec because an exception leaving an exit handler would end the program.
  std::error_code ec;
  fs::remove_all(ProcessRuntimeFolder(), ec);
  if (::testing::UnitTest::GetInstance()->Failed()) return; // kept for a look
  if (std::getenv("QV_KEEP_TEST_FOLDERS")) return;          // kept on request, e.g. to compare discs
  fs::remove_all(ProcessFolder(), ec);
}

// <build>/test_folders/<pid>; whatever a dead process with the same id left there goes first.
const fs::path& ProcessFolder()
{
  // Never destroyed: the exit handler still needs it.
  static const fs::path* folder = [] {
    auto* f = new fs::path(fs::path(QV_TEST_BUILD_DIR) / "test_folders" / std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(*f, ec);
    fs::create_directories(*f);
    ::testing::UnitTest::GetInstance(); // made before the handler, so destroyed after it
    std::atexit(RemoveProcessFolder);
    return f;
  }();
  return *folder;
}

const fs::path& ProcessRuntimeFolder()
{
  static const fs::path* folder = [] {
    ProcessFolder(); // sets up the removal at exit
    std::string pattern = "/tmp/qv_run_XXXXXX";
    // mkdtemp replaces the X's in place. If it fails, the runtime folder becomes "run" inside the
    // process folder, which the next two lines create and restrict to its owner.
    if (!::mkdtemp(pattern.data())) pattern = (ProcessFolder() / "run").string(); // 0700 either way
    fs::create_directories(pattern);
    fs::permissions(pattern, fs::perms::owner_all, fs::perm_options::replace);
    return new fs::path(pattern);
  }();
  return *folder;
}

std::string TestName()
{
  const auto* unit = ::testing::UnitTest::GetInstance();
  std::string name = "program";
  if (const auto* info = unit->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  else if (const auto* suite = unit->current_test_suite())
    name = suite->name();
  // A slash would otherwise split the name into nested folders.
  for (char& c : name)
    if (c == '/') c = '_'; // parameterised names: Instance/Suite.Case/3
  return name;
}

} // namespace

fs::path RuntimeFolder(const std::string& sub)
{
  fs::path folder = ProcessRuntimeFolder();
  if (!sub.empty()) {
    folder /= sub;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  return folder;
}

fs::path TestFolder(const std::string& sub)
{
  fs::path folder = ProcessFolder() / TestName();
  if (!sub.empty()) folder /= sub;
  fs::create_directories(folder);
  return folder;
}

void UsePrivateUserFolders()
{
  const fs::path& root = ProcessFolder();
  const char* home = std::getenv("HOME");
  // The cache path has to be fixed from the old HOME before the loop below replaces HOME;
  // afterwards the default cache would lie in the private home.
  if (!std::getenv("XDG_CACHE_HOME") && home && *home == '/')
    ::setenv("XDG_CACHE_HOME", (fs::path(home) / ".cache").c_str(), 1);
  const struct
  {
    const char* variable;
    const char* name;
  } folders[] = {{"HOME", "home"},
                 {"XDG_CONFIG_HOME", "config"},
                 {"XDG_DATA_HOME", "data"},
                 {"XDG_STATE_HOME", "state"}};
  ::setenv("XDG_RUNTIME_DIR", ProcessRuntimeFolder().c_str(), 1);
  for (const auto& f : folders) {
    const fs::path p = root / f.name;
    // An existing folder is no error here, so a second call in the same process gives the same
    // paths.
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv(f.variable, p.c_str(), 1);
  }
}

} // namespace qv::test

namespace qv::test {

std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace qv::test
