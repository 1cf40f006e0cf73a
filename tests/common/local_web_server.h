#pragma once
// Serves a folder of a test on 127.0.0.1 at a port of its own: tests/update/update_server.py
// in a child process, which ends with the object.
//
// The child is started with fork and exec. QProcess starts its children with vfork on Linux:
// the child then runs in the parent's memory, and calls the race detector follows there leave
// the parent thread's record of its locks wrong, so that the races reported after it are false.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

class TLocalWebServer
{
public:
  explicit TLocalWebServer(const std::filesystem::path& root)
  {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/update/update_server.py";
    const std::string folder = root.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execlp("python3", "python3", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ > 0) port_ = ReadPort();
  }

  ~TLocalWebServer()
  {
    if (input_ >= 0) ::close(input_); // the server ends at the end of its input
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (output_ >= 0) ::close(output_);
  }

  TLocalWebServer(const TLocalWebServer&) = delete;
  TLocalWebServer& operator=(const TLocalWebServer&) = delete;

  // 0 when the server did not start.
  int Port() const { return port_; }
  std::string Url(const std::string& folder) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + folder;
  }

private:
  // The server prints its port on its first line. The guard only catches a server that hangs.
  int ReadPort() const
  {
    std::string line;
    for (;;) {
      pollfd p{output_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 180000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      char c;
      const ssize_t n = ::read(output_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      if (c == '\n') break;
      line += c;
    }
    try {
      return std::stoi(line);
    } catch (...) {
      return 0;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int port_ = 0;
};

} // namespace qv::test
