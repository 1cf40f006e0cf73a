// Handing files to a running instance: the message, the answer, and who may take part.
#include "app/instances.h"
#include "platform/process_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace qv {
namespace {

TEST(HandOverMessage, DecodesOnlyWholeListsOfAbsolutePaths)
{
  const std::string h = std::string(kHandOverHeader) + "\n";
  struct Case
  {
    std::string message;
    std::vector<std::string> files; // empty: refused
  } cases[] = {
      {h + "/a/b.mp4\n", {"/a/b.mp4"}},
      {h + "/v/one two.mkv\n/v/été.ts\n", {"/v/one two.mkv", "/v/été.ts"}},
      {h + "/a/b.mp4", {}},              // cut short: the last line has no end
      {h, {}},                           // no file
      {h + "\n", {}},                    // an empty line
      {h + "b.mp4\n", {}},               // relative
      {h + "/a/b\r.mp4\n", {}},          // a control character
      {h + "/a/b\0c\n"s, {}},            // a NUL
      {"QUIVANDADVD-FILES 2\n/a\n", {}}, // another version
      {"/a/b.mp4\n", {}},                // no header
      {"", {}},
  };
  for (const Case& c : cases) {
    auto files = DecodeHandOver(c.message);
    EXPECT_EQ(files.value_or(std::vector<std::string>{}), c.files) << c.message;
  }
  std::string huge = h;
  while (huge.size() <= kMaxHandOverBytes)
    huge += "/" + std::string(1000, 'x') + "\n";
  EXPECT_FALSE(DecodeHandOver(huge));
  // What cannot travel is left out; what can comes back as it went.
  EXPECT_EQ(DecodeHandOver(EncodeHandOver({"/ok.mp4", "rel.mp4", "/new\nline.mp4", "/ok 2.mp4"})),
            (std::vector<std::string>{"/ok.mp4", "/ok 2.mp4"}));
}

TEST(HandOverMessage, ReplySaysTakenOrWhyNot)
{
  auto taken = DecodeHandOverReply(EncodeHandOverReply({true, {}}));
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->taken);
  auto refused = DecodeHandOverReply(EncodeHandOverReply({false, "busy\nnow"}));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->taken);
  EXPECT_EQ(refused->reason, "busy now");
  for (const char* bad : {"", "TAKEN", "TAKEN\nmore\n", "REFUSED \n", "OK\n", "taken\n"})
    EXPECT_FALSE(DecodeHandOverReply(bad)) << bad;
}

// A private runtime folder per test process.
class HandOver : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Short: a socket's path has room for about a hundred bytes.
    run_ = fs::path(QV_TEST_BUILD_DIR) / "ho" / std::to_string(::getpid());
    fs::remove_all(run_);
    fs::create_directories(run_);
    ::chmod(run_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(run_, ec);
  }
  fs::path run_;
};

TEST_F(HandOver, TheSenderLearnsWhetherTheFilesWereTaken)
{
  EXPECT_EQ(HandOverTo(0, {"/a.mp4"}).outcome, THandOverResult::NO_INSTANCE);

  std::mutex lock;
  std::vector<std::string> received;
  bool take = false;
  THandOverServer server(0, [&](const std::vector<std::string>& files) {
    std::lock_guard g(lock);
    received = files;
    return take ? THandOverReply{true, {}} : THandOverReply{false, "it has no window"};
  });
  ASSERT_TRUE(server.Listening());

  THandOverResult r = HandOverTo(0, {"/a.mp4", "/b c.mkv"});
  EXPECT_EQ(r.outcome, THandOverResult::REFUSED);
  EXPECT_EQ(r.reason, "it has no window");
  {
    std::lock_guard g(lock);
    EXPECT_EQ(received, (std::vector<std::string>{"/a.mp4", "/b c.mkv"}));
    take = true;
  }
  EXPECT_EQ(HandOverTo(0, {"/d.mp4"}).outcome, THandOverResult::TAKEN);
  EXPECT_EQ(HandOverTo(1, {"/d.mp4"}).outcome, THandOverResult::NO_INSTANCE);
}

TEST_F(HandOver, AnInstanceThatDoesNotAnswerHasNotTakenThem)
{
  std::atomic<bool> release{false};
  THandOverServer server(0, [&](const std::vector<std::string>&) {
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return THandOverReply{true, {}};
  });
  THandOverResult r = HandOverTo(0, {"/a.mp4"}, 200);
  release = true;
  EXPECT_EQ(r.outcome, THandOverResult::REFUSED);
  EXPECT_EQ(r.reason, "the running instance did not answer");
}

// A client of the same user that sends one byte at a time, slowly, never finishing.
class DrippingClient
{
public:
  explicit DrippingClient(const std::string& path)
  {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    thread_ = std::thread([this] {
      const std::string msg = std::string(kHandOverHeader) + "\n/a/very/long/path/to/a/file.mp4\n";
      for (std::size_t i = 0; i < msg.size() && !stop_; ++i) {
        if (::send(fd_, &msg[i], 1, MSG_NOSIGNAL) != 1) break;
        if (i + 1 == msg.size()) whole_ = true;
        for (int k = 0; k < 25 && !stop_; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~DrippingClient()
  {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool Connected() const { return connected_; }
  // The last byte of the message has been sent (it takes about half a minute).
  bool SentWhole() const { return whole_; }
  // The server's answer, read without waiting; empty when there is none yet.
  std::string Answer() const
  {
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
  }

private:
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false}, whole_{false};
  std::thread thread_;
};

TEST_F(HandOver, ASenderThatDripsBytesIsGivenUpAndNeverHoldsTheExit)
{
  using Clock = std::chrono::steady_clock;
  std::atomic<int> calls{0};
  auto handler = [&](const std::vector<std::string>&) {
    ++calls;
    return THandOverReply{true, {}};
  };
  {
    // The whole message has a deadline, however often a byte arrives.
    THandOverServer server(0, handler);
    DrippingClient client(THandOverServer::SocketPath(0));
    ASSERT_TRUE(client.Connected());
    const auto start = Clock::now();
    std::string answer;
    while (answer.empty() && Clock::now() - start < std::chrono::seconds(120)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answer = client.Answer();
    }
    // Given up while bytes still came: the limit is the message's, not a byte's.
    EXPECT_FALSE(client.SentWhole()) << "the server waited for the whole drip";
    EXPECT_NE(answer.find("did not arrive whole"), std::string::npos) << answer;
    // A sender that comes after it is served.
    EXPECT_EQ(HandOverTo(0, {"/d.mp4"}).outcome, THandOverResult::TAKEN);
  }
  {
    // The server ends at once while a sender still drips.
    auto server = std::make_unique<THandOverServer>(0, handler);
    DrippingClient client(THandOverServer::SocketPath(0));
    ASSERT_TRUE(client.Connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The server's end gives the sender up: a wait for its message would hold the end until
    // the message's own limit ran out, and the sender would have dripped on meanwhile.
    server.reset();
    EXPECT_FALSE(client.SentWhole());
    EXPECT_NE(client.Answer().find("did not arrive whole"), std::string::npos);
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(HandOver, SlotsRunOutAfterSixAndNeedAPrivateFolder)
{
  std::vector<std::unique_ptr<TInstanceSlot>> slots;
  for (int i = 0; i < kMaxInstances; ++i) {
    slots.push_back(std::make_unique<TInstanceSlot>());
    EXPECT_EQ(slots.back()->Index(), i);
    EXPECT_TRUE(slots.back()->Shared());
  }
  TInstanceSlot seventh;
  EXPECT_EQ(seventh.Index(), -1);
  EXPECT_TRUE(seventh.Shared());

  // No folder of one's own: this start sees nobody, and is seen by nobody.
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", run_.c_str(), 1);
  fs::create_directory_symlink(run_, run_ / ("quivandadvd-" + std::to_string(::geteuid())));
  TInstanceSlot alone;
  EXPECT_FALSE(alone.Shared());
  EXPECT_EQ(alone.Index(), -1);
  EXPECT_EQ(THandOverServer::SocketPath(0), "");
  EXPECT_EQ(HandOverTo(0, {"/a.mp4"}).outcome, THandOverResult::NO_INSTANCE);
}

// Runs body in a child process that has become another user; its exit status.
template <typename Body> int AsOtherUser(Body body)
{
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HandOver, AnotherUserNeitherHandsOverNorReceives)
{
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  // The folder lets the other user reach the socket, as a careless set-up might.
  ::chmod(run_.c_str(), 0711);
  std::atomic<int> calls{0};
  {
    THandOverServer server(0, [&](const std::vector<std::string>&) {
      ++calls;
      return THandOverReply{true, {}};
    });
    const std::string path = THandOverServer::SocketPath(0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    const std::string msg = EncodeHandOver({"/x.mp4"});
    int got = AsOtherUser([&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 91;
      if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) return 0; // dropped at once: fine
      ::shutdown(fd, SHUT_WR);
      char buf[64];
      return ::read(fd, buf, sizeof buf) > 0 ? 1 : 0; // an answer would be a leak
    });
    EXPECT_EQ(got, 0);
  }
  EXPECT_EQ(calls, 0);

  // Someone else listens where our instance would: the paths do not go there.
  const std::string path = THandOverServer::SocketPath(0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(92);
    // The peer's credentials are those of whoever called listen().
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) ::_exit(93);
    if (::write(ready[1], "x", 1) != 1) ::_exit(94);
    int c = ::accept(fd, nullptr, nullptr);
    char buf[256];
    ssize_t n = ::read(c, buf, sizeof buf);
    ::_exit(n == 0 ? 0 : 95); // 0: nothing was sent
  }
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  EXPECT_EQ(HandOverTo(0, {"/secret/path.mp4"}).outcome, THandOverResult::NO_INSTANCE);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace qv
