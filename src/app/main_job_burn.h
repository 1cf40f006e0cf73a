#pragma once
// The main job's burn step: the engine made at the first burn, the run's writer, the
// window's burn dialogs, and the burn under way from its start to its end.
#include "app/burn_control.h"
#include "app/main_job.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"

#include <atomic>
#include <functional>
#include <memory>

namespace qv {

struct TJobBurn
{
  // The burning engine, made at the first burn, and its back end.
  std::unique_ptr<TBurningEngine> engine;
  TDiscBackend* disc = nullptr;
  int writer = 0;        // the writer of this run: '@' the image file, else a drive letter
  int addressWriter = 0; // the letter of the drive named on the command line; 0: it cannot be opened
  std::string addressRefusal; // why that drive cannot be opened, in the user's language
  TMainJob::TBurnWindow window;

  // A burn from the moment it started to the moment its end was taken.
  struct TRun
  {
    bool fromExisting = false;
    // The last whole percent printed: the progress events and the burn's end both print it, all
    // delivered on the program's thread as posted calls.
    std::atomic<int> lastShown{-1};
    std::unique_ptr<TBurnControl> control;
    // Told once the burn's end is taken.
    std::function<void()> ended;
  };
  std::unique_ptr<TRun> run;

  TBurnControl* Control() const { return run ? run->control.get() : nullptr; }
  bool Running() const { return Control() && Control()->Running(); }
};

} // namespace qv
