#pragma once
// Running instances: up to six at once, each with its index, and the mark
// "QUIVANDADVD_RUNNING" that tells other programs the program runs. Both are lock files
// in the user's runtime folder; a process that ends releases its own.
#include <memory>
#include <string>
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

  static std::string LockName(int index);

private:
  std::unique_ptr<ProcessLock> running_;
  std::unique_ptr<ProcessLock> slot_;
  int index_ = -1;
};

// A further start hands the files of its command line to a running instance over a local
// socket in the runtime folder; the running instance reads them when it can take them.
class THandOverServer
{
public:
  explicit THandOverServer(int instance_index);
  ~THandOverServer();
  THandOverServer(const THandOverServer&) = delete;
  THandOverServer& operator=(const THandOverServer&) = delete;

  bool Listening() const { return fd_ >= 0; }
  // Every file list handed over since the last call; never waits for a sender to come.
  std::vector<std::vector<std::string>> Receive();

  static std::string SocketPath(int instance_index);

private:
  int fd_ = -1;
  std::string path_;
};

// Sends the files to the instance; false when none listens there.
bool HandOverTo(int instance_index, const std::vector<std::string>& files);

} // namespace qv
