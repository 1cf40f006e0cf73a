#pragma once
#include <filesystem>
#include <string>

namespace qv::test {

// A folder that belongs to the running test alone: <build>/test_folders/<pid>/<Suite.Test>[/sub],
// created when missing. ctest runs every test case as a process of its own, side by side, so a
// fixed name under the build folder or the working folder could be used or wiped by another
// case. Called outside a test (SetUpTestSuite), the folder is named after the suite. The
// process's folders are removed when the program ends, and kept when a test failed.
std::filesystem::path TestFolder(const std::string& sub = {});

// A short folder of the process's own under /tmp, or <sub> in it, for sockets and lock files: a
// socket's path may not exceed 107 bytes, which one under the build folder can. It is the
// process's XDG_RUNTIME_DIR; removed when the program ends.
std::filesystem::path RuntimeFolder(const std::string& sub = {});

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR into the
// process's folders, so that settings, logs, lock files, sockets and the default working folder
// never meet another test's (nor the user's). The cache folder stays the user's: font caches
// are made for sharing and slow to rebuild. Every test program does this before main; a test
// that needs other values sets its own.
void UsePrivateUserFolders();

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

} // namespace qv::test
