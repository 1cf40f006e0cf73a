#pragma once
// What every start of the program sets up before its job: the user's stored settings with the
// command line's over them, and the desktop session's real services for the job.
#include "app/main_job.h"
#include "app/run_settings.h"
#include "project/settings.h"

#include <memory>

namespace qv {

class IPowerOff;
class IPowerRequests;
class IPrompt;
class ISessionNotifications;
class TCmdLine;
struct TSettingsWarning;

// A warning of the settings stores in the program's language: its format translated, then the
// arguments put in, the system's reason among them translated too.
std::string LocalisedSettingsWarning(const TSettingsWarning& w);

class TProgramStart
{
public:
  // Reports the settings' warnings to the log, lifts the core size limit when the settings
  // ask for it, then loads the settings and applies cmd's overrides.
  explicit TProgramStart(const TCmdLine& cmd);
  ~TProgramStart();
  TProgramStart(const TProgramStart&) = delete;
  TProgramStart& operator=(const TProgramStart&) = delete;

  TRunSettings& Settings() { return settings_; }
  // The job's services: the session's lock and sleep notices, its power requests and power
  // off, with prompt answering the job's questions.
  TMainJobServices Services(IPrompt& prompt) const;

private:
  PlatformKeyValueStore keys_;
  TRunSettings settings_;
  std::unique_ptr<IPowerOff> powerOff_;
  std::unique_ptr<IPowerRequests> powerRequests_;
  std::unique_ptr<ISessionNotifications> sessionNotices_;
};

} // namespace qv
