/*
 * Lets processes of one user find each other through numbered lock files and pass file paths over
 * a Unix socket. The number a process locks also names the socket its server binds, so the lock
 * has to be held before the server is made. The server's thread takes one connection at a time,
 * reads the message to its end, gives the decoded paths to the handler and writes back one reply
 * line. The sender connects, writes, shuts down its writing half and waits for that line; both
 * ends check the peer's user id first.
 */
#include "app/instances.h"

#include "platform/process_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
  shared_ = !ProcessLock::Folder().empty();
  if (!shared_) return;
  // Held by the first instance; later ones find it taken, which is all a watcher asks.
  running_ = ProcessLock::TryAcquire(kRunningMutexName);
  // Stops at the first lock obtained: with 0 and 1 held elsewhere, i = 2 succeeds, index_ becomes
  // 2 and the filled slot_ ends the loop.
  for (int i = 0; i < kMaxInstances && !slot_; ++i) {
    slot_ = ProcessLock::TryAcquire(LockName(i));
    if (slot_) index_ = i;
  }
}

// Defined here because the header only forward-declares ProcessLock, and unique_ptr needs the
// complete type to delete it.
TInstanceSlot::~TInstanceSlot() = default;

namespace {

constexpr std::string_view kTaken = "TAKEN";
constexpr std::string_view kRefused = "REFUSED ";
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr int kHandOverReadMs = 2000;

bool HasControl(std::string_view s)
{
  // Taken as unsigned, so the bytes of UTF-8 text (0x80 and up) are not negative and do not count
  // as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool Address(const std::string& path, sockaddr_un& addr)
{
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy below includes the terminating zero.
  // Refusing is better than cutting, which would name another socket.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The kernel supplies these credentials, so the peer cannot choose them; a failed query counts as
// another user.
bool SameUser(int fd)
{
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

void SetTimeouts(int fd, int ms)
{
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads until the peer has said all (end of stream); false on a time-out, an error or more
// than limit bytes. The time-out bounds the whole message, so a peer that drips bytes
// cannot keep the reader longer; a byte on wake (when given) gives up at once.
bool ReadAll(int fd, std::string& data, std::size_t limit, int timeout_ms, int wake = -1)
{
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    // Recomputed on each pass, so neither arriving bytes nor an interrupted poll extends the
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wake >= 0 && fds[1].revents)) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.append(buf, std::size_t(n));
    // Checked after the append: exactly limit bytes pass, and data can overshoot by at most one
    // buffer before the read is given up.
    if (data.size() > limit) return false;
  }
}

bool WriteAll(int fd, std::string_view data)
{
  for (std::size_t done = 0; done < data.size();) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return instead of a SIGPIPE, which would by default end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

} // namespace

std::string EncodeHandOver(const std::vector<std::string>& files)
{
  std::string data(kHandOverHeader);
  data += '\n';
  // Unfit paths are dropped silently. If none remains, the message is the header alone, which
  // DecodeHandOver rejects.
  for (const auto& f : files)
    if (!f.empty() && f[0] == '/' && !HasControl(f)) data += f + "\n";
  return data;
}

std::optional<std::vector<std::string>> DecodeHandOver(std::string_view message)
{
  // The required final newline also guarantees that each find below succeeds, so eol and end are
  // never npos.
  if (message.size() > kMaxHandOverBytes || message.empty() || message.back() != '\n') return std::nullopt;
  std::size_t eol = message.find('\n');
  if (message.substr(0, eol) != kHandOverHeader) return std::nullopt;
  std::vector<std::string> files;
  for (std::size_t start = eol + 1; start < message.size();) {
    std::size_t end = message.find('\n', start);
    std::string_view line = message.substr(start, end - start);
    // One bad line rejects the whole message; no partial list is returned.
    if (line.empty() || line[0] != '/' || HasControl(line)) return std::nullopt;
    files.emplace_back(line);
    start = end + 1;
  }
  if (files.empty()) return std::nullopt;
  return files;
}

std::string EncodeHandOverReply(const THandOverReply& reply)
{
  if (reply.taken) return std::string(kTaken) + "\n";
  // Leaves room for the prefix and the newline: 4096 - 8 - 1 = 4087 bytes of reason, so the
  // longest reply just meets the decoder's limit.
  std::string reason = reply.reason.substr(0, kMaxReplyBytes - kRefused.size() - 1);
  for (char& c : reason)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return std::string(kRefused) + reason + "\n";
}

std::optional<THandOverReply> DecodeHandOverReply(std::string_view message)
{
  if (message.size() > kMaxReplyBytes || message.empty() || message.back() != '\n') return std::nullopt;
  message.remove_suffix(1);
  if (HasControl(message)) return std::nullopt;
  if (message == kTaken) return THandOverReply{true, {}};
  // A refusal has to carry a reason; the bare prefix is treated as malformed.
  if (message.substr(0, kRefused.size()) != kRefused || message.size() == kRefused.size())
    return std::nullopt;
  return THandOverReply{false, std::string(message.substr(kRefused.size()))};
}

std::string THandOverServer::SocketPath(int instance_index)
{
  std::string folder = ProcessLock::Folder();
  if (folder.empty()) return {};
  return folder + "/quivandadvd-handover-" + std::to_string(instance_index) + ".sock";
}

THandOverServer::THandOverServer(int instance_index, THandOverHandler handler)
    : handler_(std::move(handler)), path_(instance_index >= 0 ? SocketPath(instance_index) : std::string())
{
  sockaddr_un addr{};
  // Each early return leaves fd_ at -1 and no thread, so Listening() is false and the destructor
  // only closes what was opened.
  if (!handler_ || !Address(path_, addr)) return;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // The instance index is ours (its lock is held), so a socket file left there is stale.
  ::unlink(path_.c_str());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Started last: the thread uses fd_, wake_ and handler_ without a lock, so they must be set
  // before it runs and stay unchanged until it is joined.
  thread_ = std::thread([this] { Serve(); });
}

THandOverServer::~THandOverServer()
{
  if (thread_.joinable()) {
    // Set before the byte is written, so a thread busy accepting sees it between connections. The
    // byte is never read out of the pipe, so it wakes both Serve's poll and a ReadAll in progress.
    // A handler already running is waited for.
    stop_ = true;
    char c = 0;
    while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  for (int p : wake_)
    if (p >= 0) ::close(p);
}

void THandOverServer::Serve()
{
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    // Takes every waiting connection; the listening socket is non-blocking, so accept4 fails once
    // the queue is empty and control returns to poll.
    for (;;) {
      if (stop_) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      Answer(c);
      ::close(c);
    }
  }
}

void THandOverServer::Answer(int connection)
{
  // Another user must not learn whether anyone listens, let alone make us add files.
  if (!SameUser(connection)) return;
  // A sender writes everything at once; one that stalls or drips is given up after two
  // seconds in all, and at once when the server closes.
  SetTimeouts(connection, 1000);
  std::string data;
  THandOverReply reply;
  if (!ReadAll(connection, data, kMaxHandOverBytes, kHandOverReadMs, wake_[0])) {
    reply.reason = "the message did not arrive whole";
  } else if (auto files = DecodeHandOver(data)) {
    // Runs on this thread, so further senders wait in the listen queue until the handler returns.
    reply = handler_(*files);
  } else {
    reply.reason = "the message was not understood";
  }
  WriteAll(connection, EncodeHandOverReply(reply));
}

THandOverResult HandOverTo(int instance_index, const std::vector<std::string>& files, int reply_timeout_ms)
{
  THandOverResult result;
  sockaddr_un addr{};
  if (!Address(THandOverServer::SocketPath(instance_index), addr)) return result;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  struct Closer
  {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  SetTimeouts(fd, 2000);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return result;
  // Whoever listens there must be this user's own instance, or the paths stay here.
  if (!SameUser(fd)) return result;
  // From here on an instance of this user is known to listen, so each later failure reports
  // REFUSED rather than NO_INSTANCE.
  result.outcome = THandOverResult::REFUSED;
  // Closing the writing half is what ends the server's ReadAll; without it the server would time
  // out and refuse the message. The reading half stays open for the reply.
  if (!WriteAll(fd, EncodeHandOver(files)) || ::shutdown(fd, SHUT_WR) != 0) {
    result.reason = "the running instance did not read them";
    return result;
  }
  // The answer gets its own, usually longer time, because the handler decides before anything is
  // sent back.
  SetTimeouts(fd, reply_timeout_ms);
  std::string answer;
  auto reply = ReadAll(fd, answer, kMaxReplyBytes, reply_timeout_ms) ? DecodeHandOverReply(answer) : std::nullopt;
  if (!reply) {
    result.reason = "the running instance did not answer";
    return result;
  }
  if (reply->taken) result.outcome = THandOverResult::TAKEN;
  result.reason = reply->reason;
  return result;
}

} // namespace qv
