#pragma once
// SIGINT, SIGTERM and SIGHUP ask a run to stop the way the user's cancel does: the
// conversion is cancelled, its partial output removed and the run ends as cancelled. The
// handler only records the signal; the run's loop turns it into the cancel. A second
// signal ends the process at once, as if no handler were there.
#include "app/prompt.h"

namespace qv {

class TStopSignals
{
public:
  // Installs the handlers and forgets any earlier signal; the destructor restores the
  // dispositions found.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;
};

// The first stop signal received while handlers were installed; 0 when none.
int StopSignalReceived();

// Answers the clean-up question after a conversion with Yes when the run was stopped by a
// signal; passes every other question on.
class TStopSignalPrompt : public IPrompt
{
public:
  explicit TStopSignalPrompt(IPrompt& inner) : inner_(inner) {}
  TPromptAnswer Ask(const TPromptQuestion& q) override;
  bool AskDuration(TAv_input_file& source, const std::string& name) override
  {
    return inner_.AskDuration(source, name);
  }

private:
  IPrompt& inner_;
};

} // namespace qv
