#include "app/instances.h"

#include "platform/process_lock.h"

namespace qv {

std::string TInstanceSlot::LockName(int index)
{
  return "QUIVANDADVD_INSTANCE_" + std::to_string(index);
}

TInstanceSlot::TInstanceSlot()
{
  // Held by the first instance; later ones find it taken, which is all a watcher asks.
  running_ = ProcessLock::TryAcquire(kRunningMutexName);
  for (int i = 0; i < kMaxInstances && !slot_; ++i) {
    slot_ = ProcessLock::TryAcquire(LockName(i));
    if (slot_) index_ = i;
  }
}

TInstanceSlot::~TInstanceSlot() = default;

} // namespace qv
