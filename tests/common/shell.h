#pragma once
#include <string>

namespace qv::test {

// Runs a shell command and returns its standard output; status, when given, receives what
// pclose reports (-1 when the command could not start).
std::string RunCommand(const std::string& command, int* status = nullptr);

} // namespace qv::test
