#pragma once
// Running instances: up to six at once, each with its index, and the mark
// "QUIVANDADVD_RUNNING" that tells other programs the program runs. Both are lock files
// in the user's private runtime folder; a process that ends releases its own.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {

class ProcessLock;

inline constexpr int kMaxInstances = 6;
inline constexpr const char* kRunningMutexName = "QUIVANDADVD_RUNNING";

class TInstanceSlot
{
public:
  // Takes the lowest free index; Index() is -1 when all six are taken.
  TInstanceSlot();
  ~TInstanceSlot();
  TInstanceSlot(const TInstanceSlot&) = delete;
  TInstanceSlot& operator=(const TInstanceSlot&) = delete;
  int Index() const { return index_; }
  // False when the user has no private folder for the locks: this start cannot see the
  // others (nor be seen) and runs alone; Index() is -1 then too.
  bool Shared() const { return shared_; }

  static std::string LockName(int index);

private:
  std::unique_ptr<ProcessLock> running_;
  std::unique_ptr<ProcessLock> slot_;
  int index_ = -1;
  bool shared_ = false;
};

// The hand-over message: a header line, then one absolute path a line, each line ending
// with a newline. Paths that hold a control character cannot travel in it.
inline constexpr std::string_view kHandOverHeader = "QUIVANDADVD-FILES 1";
inline constexpr std::size_t kMaxHandOverBytes = 1u << 20;
std::string EncodeHandOver(const std::vector<std::string>& files);
// The files of a complete, well-formed message; nothing for anything else.
std::optional<std::vector<std::string>> DecodeHandOver(std::string_view message);

// The receiver's answer: the files were taken into its project, or why not.
struct THandOverReply
{
  bool taken = false;
  std::string reason;
};
std::string EncodeHandOverReply(const THandOverReply& reply);
std::optional<THandOverReply> DecodeHandOverReply(std::string_view message);

// Decides on each hand-over; called on the server's own thread.
using THandOverHandler = std::function<THandOverReply(const std::vector<std::string>& files)>;

// A further start hands the files of its command line to a running instance over a local
// socket in the runtime folder, and waits for the instance's answer. Only a sender of the
// same user is heard.
class THandOverServer
{
public:
  THandOverServer(int instance_index, THandOverHandler handler);
  ~THandOverServer();
  THandOverServer(const THandOverServer&) = delete;
  THandOverServer& operator=(const THandOverServer&) = delete;

  bool Listening() const { return fd_ >= 0; }

  // Empty when there is no private runtime folder.
  static std::string SocketPath(int instance_index);

private:
  void Serve();
  void Answer(int connection);
  THandOverHandler handler_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::string path_;
  std::thread thread_;
};

struct THandOverResult
{
  enum Outcome
  {
    NO_INSTANCE, // nobody of this user listens there
    TAKEN,
    REFUSED // the instance refused, or did not answer
  };
  Outcome outcome = NO_INSTANCE;
  std::string reason;
};

// Sends the files to the instance and waits up to reply_timeout_ms for its answer.
THandOverResult HandOverTo(int instance_index, const std::vector<std::string>& files,
                           int reply_timeout_ms = 10000);

} // namespace qv
