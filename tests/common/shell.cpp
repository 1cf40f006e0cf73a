/*
 * Runs a command through popen, gathering its output in chunks until end of file before pclose
 * waits for its exit status.
 */
#include "common/shell.h"

#include <cstdio>

namespace qv::test {

std::string RunCommand(const std::string& command, int* status)
{
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

} // namespace qv::test
