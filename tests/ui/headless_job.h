#pragma once
// A main job for a window test: its settings in memory, its questions answered as a run
// without a window answers them, no session bus. A test changes `settings` and `services`
// before the first Job().
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "project/registry_storage.h"

#include <memory>

namespace qv::test {

struct THeadlessJob
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;

  THeadlessJob()
  {
    services.prompt = &prompt;
    services.use_bus = false;
  }
  TMainJob& Job()
  {
    if (!job_) job_ = std::make_unique<TMainJob>(settings, services);
    return *job_;
  }

private:
  std::unique_ptr<TMainJob> job_;
};

} // namespace qv::test
