#include "app/program_start.h"

#include "app/session_notification.h"
#include "app/session_services.h"
#include "app/system_report.h"
#include "foundation/command_line.h"
#include "foundation/log.h"
#include "foundation/standard_folders.h"
#include "platform/settings_store.h"

namespace qv {

namespace {

// The core size limit is lifted before anything else reads the settings.
ISettingsStore& StoreAfterSettingsWarnings()
{
  // Translated as the log translates its own texts: the format first, then the arguments.
  // Warnings held since the start (the language read its setting) come in now, in the run's
  // language.
  SetSettingsWarningLog([](const TSettingsWarning& w) {
    std::vector<std::string> a = w.args;
    if (w.reason_last && !a.empty()) a.back() = LocalisedText(a.back());
    switch (a.size()) {
    case 0:
      LogAddFmt(LK_WARNING, w.format, {});
      break;
    case 1:
      LogAddFmt(LK_WARNING, w.format, {a[0]});
      break;
    case 2:
      LogAddFmt(LK_WARNING, w.format, {a[0], a[1]});
      break;
    case 3:
      LogAddFmt(LK_WARNING, w.format, {a[0], a[1], a[2]});
      break;
    default:
      LogAdd(LK_WARNING, LocalisedSettingsWarning(w));
    }
  });
  ApplyCoreLimitUnlock(SettingsStore());
  return SettingsStore();
}

} // namespace

std::string LocalisedSettingsWarning(const TSettingsWarning& w)
{
  TSettingsWarning localised = w;
  localised.format = LocalisedText(w.format);
  if (w.reason_last && !localised.args.empty()) localised.args.back() = LocalisedText(localised.args.back());
  return localised.Text();
}

TProgramStart::TProgramStart(const TCmdLine& cmd)
    : keys_(StoreAfterSettingsWarnings()), settings_(ProgramFolder(), keys_)
{
  settings_.Load();
  settings_.ApplyOverrides(cmd);
  powerOff_ = MakeLogindPowerOff();
  powerRequests_ = MakeSessionPowerRequests();
  sessionNotices_ = MakeLogindSessionNotifications();
}

TProgramStart::~TProgramStart() = default;

TMainJobServices TProgramStart::Services(IPrompt& prompt) const
{
  TMainJobServices services;
  services.session = sessionNotices_.get();
  services.prompt = &prompt;
  services.power_off = powerOff_.get();
  services.power_requests = powerRequests_.get();
  return services;
}

} // namespace qv
