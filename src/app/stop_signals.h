#pragma once
// SIGINT, SIGTERM, SIGHUP and SIGQUIT ask a run to stop the way the user's cancel does: the
// conversion is cancelled, its partial output removed and the run ends as cancelled. The
// handler only records the signal; the run's loop turns it into the cancel. A second
// signal ends the process at once, as if no handler were there. SIGPIPE and SIGXFSZ are
// ignored meanwhile: a write to a closed pipe or past the file-size limit fails with an
// error the run reports instead of ending the process.
#include "app/prompt.h"

namespace qv {

class TStopSignals
{
public:
  // The outermost one installs the handlers and forgets any earlier signal; the destructor
  // restores the dispositions found. Inner ones (a run inside the program's whole life)
  // change nothing.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;
};

// The first stop signal received while handlers were installed; 0 when none.
int StopSignalReceived();

// Makes Yes the default answer of the clean-up question after a conversion when the run was
// stopped by a signal; passes every other question on.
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
