#include "app/instances.h"

#include "platform/process_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv {

std::string TInstanceSlot::LockName(int index)
{
  return "QUIVANDADVD_INSTANCE_" + std::to_string(index);
}

TInstanceSlot::TInstanceSlot()
{
  std::error_code ec;
  std::filesystem::create_directories(ProcessLock::Folder(), ec);
  // Held by the first instance; later ones find it taken, which is all a watcher asks.
  running_ = ProcessLock::TryAcquire(kRunningMutexName);
  for (int i = 0; i < kMaxInstances && !slot_; ++i) {
    slot_ = ProcessLock::TryAcquire(LockName(i));
    if (slot_) index_ = i;
  }
}

TInstanceSlot::~TInstanceSlot() = default;

namespace {

bool Address(const std::string& path, sockaddr_un& addr)
{
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

} // namespace

std::string THandOverServer::SocketPath(int instance_index)
{
  return ProcessLock::Folder() + "/quivandadvd-handover-" + std::to_string(instance_index) + ".sock";
}

THandOverServer::THandOverServer(int instance_index) : path_(SocketPath(instance_index))
{
  sockaddr_un addr{};
  if (instance_index < 0 || !Address(path_, addr)) return;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // The instance index is ours (its lock is held), so a socket file left there is stale.
  ::unlink(path_.c_str());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

THandOverServer::~THandOverServer()
{
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

std::vector<std::vector<std::string>> THandOverServer::Receive()
{
  std::vector<std::vector<std::string>> lists;
  if (fd_ < 0) return lists;
  for (;;) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    // A sender writes everything at once; one that stalls is given up after a second.
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n > 0) {
        data.append(buf, std::size_t(n));
        if (data.size() > (1u << 20)) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(c);
    std::vector<std::string> files;
    std::size_t start = 0;
    while (start < data.size()) {
      std::size_t end = data.find('\n', start);
      if (end == std::string::npos) end = data.size();
      if (end > start) files.push_back(data.substr(start, end - start));
      start = end + 1;
    }
    lists.push_back(std::move(files));
  }
  return lists;
}

bool HandOverTo(int instance_index, const std::vector<std::string>& files)
{
  sockaddr_un addr{};
  if (!Address(THandOverServer::SocketPath(instance_index), addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  std::string data;
  for (const auto& f : files)
    if (f.find('\n') == std::string::npos) data += f + "\n";
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += std::size_t(n);
  }
  ::close(fd);
  return ok;
}

} // namespace qv
