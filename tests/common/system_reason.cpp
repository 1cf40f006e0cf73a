/*
 * Finds the text the C library gives for an error number under a changed environment. SystemReason
 * has a forked child apply the changes and send its strerror text back through a pipe, then
 * compares that with the C locale's text. EnvWords writes the same list as arguments for the env
 * command. A change is NAME=value to set, or a bare NAME to unset.
 */
#include "common/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

namespace {

// The reason in the C locale, which the library never translates.
std::string UntranslatedReason(int error)
{
  const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!c) return std::strerror(error);
  std::string reason = ::strerror_l(error, c);
  ::freelocale(c);
  return reason;
}

// Asked in a child process, whose environment and locale may change as the program's are set:
// this process keeps its own.
std::string ReasonInChild(int error, const std::vector<std::string>& changes)
{
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe: " << UntranslatedReason(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    for (const std::string& change : changes) {
      const std::size_t equals = change.find('=');
      if (equals == std::string::npos)
        ::unsetenv(change.c_str());
      else
        ::setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
    }
    // Takes the locale from the environment, so it must follow the changes above.
    std::setlocale(LC_ALL, "");
    // The program reads and writes its texts in UTF-8 whatever the locale's character set.
    if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    const char* reason = std::strerror(error);
    // _exit below skips the exit handlers and buffered output the child inherited from the test
    // process.
    const bool written = ::write(ends[1], reason, std::strlen(reason)) == ssize_t(std::strlen(reason));
    ::_exit(written ? 0 : 1);
  }
  ::close(ends[1]);
  std::string reason;
  char buffer[512];
  // End of file comes only once no write end is open, which is why the parent closed its own
  // first. After a failed fork the loop therefore ends at once.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;)
    if (n > 0)
      reason.append(buffer, std::size_t(n));
    else if (errno != EINTR)
      break;
  ::close(ends[0]);
  int status = -1;
  if (child > 0)
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the system's reason for error " << error << " could not be asked";
    return {};
  }
  return reason;
}

} // namespace

std::string SystemReason(int error, const std::vector<std::string>& changes, const std::string& own)
{
  const std::string reason = ReasonInChild(error, changes);
  // A text equal to the C locale's means the system had no translation; own then stands in, unless
  // it is empty.
  return reason == UntranslatedReason(error) && !own.empty() ? own : reason;
}

std::string EnvWords(const std::vector<std::string>& changes)
{
  std::string words;
  for (const std::string& change : changes) {
    const std::size_t equals = change.find('=');
    // LANG=fr_FR becomes LANG='fr_FR', and a bare LANG becomes -u LANG.
    words += equals == std::string::npos
                 ? "-u " + change + " "
                 : change.substr(0, equals + 1) + "'" + change.substr(equals + 1) + "' ";
  }
  return words;
}

} // namespace qv::test
