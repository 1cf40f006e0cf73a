#pragma once
// Writes past a few bytes fail (EFBIG, the signal ignored) while it lives, as on a full disk.
#include <csignal>

#include <sys/resource.h>

namespace qv::test {

struct TinyFileSizeLimit
{
  rlimit old{};
  void (*handler)(int) = nullptr;
  TinyFileSizeLimit()
  {
    handler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit tiny{8, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~TinyFileSizeLimit()
  {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
  }
  TinyFileSizeLimit(const TinyFileSizeLimit&) = delete;
  TinyFileSizeLimit& operator=(const TinyFileSizeLimit&) = delete;
};

} // namespace qv::test
