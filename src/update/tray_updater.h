#pragma once
// The update checker: it asks the maker's update service for the published version list,
// keeps the result and the user's check period under the product's key, and tells the
// user through the notification-area icon and its panel (IUpdateTray). At release time it
// also adds the running version to the version list beside the program ("co" on the
// command line); those messages go to the program's prompt through the message handler.
#include "update/product_info.h"
#include "update/update_check.h"
#include "update/version_list.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace qv {

class ISettingsStore;

// Shows one plain message box.
using TUpdateMessageHandler = std::function<void(const std::string& text)>;

// The running product as the check sees it: its version, the newest one published and
// the one check that may run at a time.
class TSoftwareObject
{
public:
  TSoftwareObject(const TProductInfo& product, std::function<std::string()> version);

  void SetSettingsStore(ISettingsStore* store) { store_ = store; }
  ISettingsStore* SettingsStore() const { return store_; }

  std::string Version() const { return version_(); }
  // "LastWebVersion" of the product's key; empty when missing.
  std::string LastWebVersion() const;
  bool LastWebVersionMoreRecent() const;
  bool UpToDate() const { return !LastWebVersionMoreRecent(); }
  // A second check would write the same values as the running one: one at a time.
  bool ShouldCheck() const { return !requester_.Running(); }
  // Starts the request of url when no check runs; false otherwise.
  bool CheckForUpdate(const std::string& url, int timeout_ms, TWebUpdateRequester::TDone done);
  // Keeps a check's result under the product's key (when the key opens).
  void StoreResult(const std::string& web_version, double now_days);

private:
  const TProductInfo& product_;
  std::function<std::string()> version_;
  ISettingsStore* store_ = nullptr;
  TWebUpdateRequester requester_;
};

class TQELTrayUpdater
{
public:
  explicit TQELTrayUpdater(TProductInfo product = QuivandaProduct());
  ~TQELTrayUpdater();
  TQELTrayUpdater(const TQELTrayUpdater&) = delete;
  TQELTrayUpdater& operator=(const TQELTrayUpdater&) = delete;

  const TProductInfo& Product() const { return product_; }

  // True when no custom file is named; setting it clears the custom file.
  bool CheckOriginal() const { return custom_file_.empty(); }
  void SetCheckOriginal(bool value);
  // A file next to the program whose folder takes the version list in place of the
  // program's own.
  const std::string& CustomFileToCheck() const { return custom_file_; }
  void SetCustomFileToCheck(std::string file_name);

  void SetOnMessage(TUpdateMessageHandler handler) { on_message_ = std::move(handler); }

  // The running program and its version unless set otherwise (tests, other builds).
  void SetProgram(std::string program_file, std::string version);
  void SetClock(std::function<std::chrono::system_clock::time_point()> clock) { clock_ = std::move(clock); }
  // The user's separators unless set.
  void SetDateTimeSeparators(TDateTimeSeparators separators);

  // Puts the running version first in the version list beside the program, unless the
  // list already holds it or a newer one. Every failure is reported and the call goes on.
  bool WriteUpdateFile();

  // The version list WriteUpdateFile works on.
  std::string VersionListPath() const;

  // ---- The check over the network ----

  // The process-wide settings store unless set.
  void SetSettingsStore(ISettingsStore* store) { product_object_->SetSettingsStore(store); }
  // The web folder the version list is asked from (ends in '/'); the product's unless set.
  // The address the checks ask; without one, "NetUpdate_Address" of the product's key, else
  // the product's own site.
  void SetUpdateAddress(std::string address)
  {
    update_address_ = std::move(address);
    address_chosen_ = true;
  }
  const std::string& UpdateAddress() const { return update_address_; }
  // How long a request may stand still before it counts as failed.
  void SetRequestTimeoutMs(int ms) { timeout_ms_ = ms; }
  // How long the status balloon and the panel stay before the icon may go.
  void SetPanelTimeoutMs(int ms);
  // Where the icon, balloons and panel are shown; nothing is shown without one.
  void SetTray(IUpdateTray* tray) { tray_ = tray; }
  void SetOnShouldUpdate(std::function<void()> handler) { on_should_update_ = std::move(handler); }
  void SetOnCheckFailure(std::function<void(const std::string& reason, int code)> handler)
  {
    on_failure_ = std::move(handler);
  }

  // Starts a check when forced or due; false when none started (not due, one runs, or no
  // address is set: then a forced check tells the user so).
  bool CheckForUpdate(bool force);
  // The address a check asks (chosen, else stored for the product, else the product's own);
  // empty when none is set.
  std::string CheckAddress() const;
  bool Checking() const { return !product_object_->ShouldCheck(); }
  // The last check reached the server.
  bool ConnexionReady() const { return connexion_ready_; }
  int PollPeriod() const { return poll_period_; }
  TSoftwareObject& CurrentProduct() { return *product_object_; }

  // The user clicked the icon or its balloon.
  void TrayClick();
  // The user followed a link of the panel.
  void PanelAnchorClick(const std::string& anchor);
  // The panel in the given mode, built from the current state.
  void ShowPanel(TPanelMode mode);

private:
  void CheckStarted();
  void CheckDone(const TWebUpdateRequester::TOutcome& outcome);
  void UpdateDataGet(bool should_update);
  void CheckFailed(bool no_active_connexion, const std::string& reason, int code);
  void ShowStatusBalloon();
  void StartPanelTimer();
  void PanelTimerFired();
  void SetPollPeriod(int days);
  double NowDays() const;

  std::unique_ptr<TSoftwareObject> product_object_;
  std::string update_address_;
  bool address_chosen_ = false; // by SetUpdateAddress
  int timeout_ms_ = 30000;
  IUpdateTray* tray_ = nullptr;
  std::unique_ptr<QTimer> panel_timer_;
  int panel_ms_ = 10000;
  std::function<void()> on_should_update_;
  std::function<void(const std::string&, int)> on_failure_;
  bool connexion_ready_ = false;
  int poll_period_ = kDefaultPollPeriodDays;

private:
  void Message(const std::string& text) const;
  std::string ProgramFile() const;
  std::string OwnVersion() const;

  TProductInfo product_;
  std::string custom_file_;
  TUpdateMessageHandler on_message_;
  std::string program_file_;
  std::string version_;
  bool program_set_ = false;
  std::function<std::chrono::system_clock::time_point()> clock_;
  TDateTimeSeparators separators_;
  bool separators_set_ = false;
};

} // namespace qv
