#pragma once
// The menu templates read on a thread of their own while the window is up. The list's
// per-template steps that must run on the GUI thread are handed to it and waited for; once
// the GUI thread gives up waiting (or the scan is dropped), they run on the scan's thread, so
// a GUI thread that waits for the scan's end never waits on itself.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TMenu_Templates;
class TTemplatesLoaded;

// Runs calls of a worker on the GUI thread and waits for them, until closed.
class TGuiCalls : public std::enable_shared_from_this<TGuiCalls>
{
public:
  // post runs a call later on the GUI thread.
  explicit TGuiCalls(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  // From the worker: work runs on the GUI thread and this returns when it has run; after
  // Close, or when Close comes while waiting, work runs here instead (never twice).
  void Run(const std::function<void()>& work);
  // From the GUI thread: no worker waits on it any more.
  void Close();

private:
  std::function<void(std::function<void()>)> post_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false;
};

class TTemplateScan
{
public:
  // post runs a call later on the GUI thread.
  TTemplateScan(TMenu_Templates& list, TTemplatesLoaded& gate,
                std::function<void(std::function<void()>)> post);
  // Cancels a running scan and waits for its thread.
  ~TTemplateScan();
  TTemplateScan(const TTemplateScan&) = delete;
  TTemplateScan& operator=(const TTemplateScan&) = delete;

  // Both on the GUI thread: each template read (its number from 1 and its friendly name),
  // and the end of the scan with the number of templates.
  std::function<void(int number, const std::string& name)> OnProgress;
  std::function<void(int count)> OnFinished;

  // Clears the list and reads folder; the gate is closed until the scan ends.
  void Start(const std::string& folder);
  // The GUI thread stops serving the scan (it is about to wait for its thread).
  void Release() { calls_->Close(); }

private:
  TMenu_Templates& list_;
  TTemplatesLoaded& gate_;
  std::function<void(std::function<void()>)> post_;
  std::shared_ptr<TGuiCalls> calls_;
  // Reset when the scan object goes: calls posted earlier find it gone.
  std::shared_ptr<TTemplateScan*> self_;
};

} // namespace qv
