#pragma once
#include <string>
#include <vector>

namespace qv::test {

// The log lines written while the capture exists (one capture at a time per process).
class LogCapture
{
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  int count_containing(const std::string& text) const;
};

} // namespace qv::test
