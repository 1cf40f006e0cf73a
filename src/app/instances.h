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

} // namespace qv
