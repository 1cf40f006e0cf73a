#pragma once
// Work that would hold the window still (probing media, say) runs on a worker thread; the
// caller waits in a local event loop, so the window keeps painting and its timers run.
#include <functional>

namespace qv {

// Runs work on a worker thread and returns once it is done. Events are served meanwhile:
// callers guard against re-entry (the window counts its running jobs).
void RunOnWorker(const std::function<void()>& work);

} // namespace qv
