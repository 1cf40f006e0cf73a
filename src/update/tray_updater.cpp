/*
 * Maintains the version list beside the program and checks a published copy of that list over the
 * network. A check runs from CheckForUpdate through CheckStarted and the web request to CheckDone,
 * which either stores the newest version and shows the result or ends in CheckFailed. Whether the
 * program is up to date is not held in a member: it is worked out on demand from the own version
 * and the stored web version, so a result must be stored before anything is shown. Tray output is
 * optional, while the handlers for a failure and for a newer version run without a tray too.
 */
#include "update/tray_updater.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/file_replace.h"
#include "platform/settings_store.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Ends the last line with a newline too: {"a", "b"} becomes "a\nb\n", and an empty list gives
// empty text.
std::string JoinLines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines)
    text += line + '\n';
  return text;
}

} // namespace

TSoftwareObject::TSoftwareObject(const TProductInfo& product, std::function<std::string()> version)
    : product_(product), version_(std::move(version))
{
}

std::string TSoftwareObject::LastWebVersion() const
{
  ISettingsStore& s = store_ ? *store_ : qv::SettingsStore();
  const auto v = s.ReadValue(SettingsRoot::CurrentUser, ProductRegistryKey(product_), kValueLastWebVersion);
  // A missing value and one that does not read as text both end up as an empty string.
  const auto text = v ? v->AsString() : std::nullopt;
  return text ? *text : std::string();
}

bool TSoftwareObject::LastWebVersionMoreRecent() const
{
  // Negative means the own version is the older one; equal versions count as up to date.
  return CompareVersions(Version(), LastWebVersion()) < 0;
}

bool TSoftwareObject::CheckForUpdate(const std::string& url, int timeout_ms, TWebUpdateRequester::TDone done)
{
  if (!ShouldCheck()) return false;
  return requester_.Start(url, timeout_ms, std::move(done));
}

void TSoftwareObject::StoreResult(const std::string& web_version, double now_days)
{
  ISettingsStore& s = store_ ? *store_ : qv::SettingsStore();
  const std::string key = ProductRegistryKey(product_);
  // Without the key nothing is written, so later comparisons go on using whatever was stored
  // before.
  if (!s.CreateKey(SettingsRoot::CurrentUser, key)) return;
  std::string bytes(sizeof now_days, '\0');
  // The time is stored as the raw bytes of the double, so a reader must copy them back into a
  // double of the same layout.
  std::memcpy(bytes.data(), &now_days, sizeof now_days);
  s.WriteValue(SettingsRoot::CurrentUser, key, kValueLastCheck, SettingsValue::FromBinary(bytes));
  s.WriteValue(SettingsRoot::CurrentUser, key, kValueLastWebVersion, SettingsValue::FromString(web_version));
}

TQELTrayUpdater::TQELTrayUpdater(TProductInfo product) : product_(std::move(product))
{
  // Made in the body, not the initialiser list: TSoftwareObject keeps a reference to product_,
  // which is declared after product_object_ and is constructed only once the initialisers have
  // run.
  product_object_ = std::make_unique<TSoftwareObject>(product_, [this] { return OwnVersion(); });
  update_address_ = product_.update_address;
}

// Defined here because the header only forward-declares QTimer, and destroying the unique_ptr
// needs the complete type.
TQELTrayUpdater::~TQELTrayUpdater() = default;

void TQELTrayUpdater::SetPanelTimeoutMs(int ms)
{
  // Kept even when no timer exists yet, since StartPanelTimer reads it when it creates one.
  panel_ms_ = ms;
  if (panel_timer_) panel_timer_->setInterval(ms);
}

void TQELTrayUpdater::SetCheckOriginal(bool value)
{
  // False changes nothing: there is no file name to go with it, so a custom file is named through
  // SetCustomFileToCheck.
  if (value) custom_file_.clear();
}

void TQELTrayUpdater::SetCustomFileToCheck(std::string file_name)
{
  custom_file_ = std::move(file_name);
}

void TQELTrayUpdater::SetProgram(std::string program_file, std::string version)
{
  program_file_ = std::move(program_file);
  version_ = std::move(version);
  // A separate flag, so that an empty version or path set here is still used instead of the
  // running program's.
  program_set_ = true;
}

void TQELTrayUpdater::SetDateTimeSeparators(TDateTimeSeparators separators)
{
  separators_ = separators;
  separators_set_ = true;
}

void TQELTrayUpdater::Message(const std::string& text) const
{
  if (on_message_)
    on_message_(text);
  else
    LogAddText(LK_INFO, text);
}

std::string TQELTrayUpdater::ProgramFile() const
{
  return program_set_ ? program_file_ : GetModuleFileNameStr();
}

std::string TQELTrayUpdater::OwnVersion() const
{
  if (program_set_) return version_;
  std::string version;
  GetFileVersionStr({}, version);
  return version;
}

std::string TQELTrayUpdater::VersionListPath() const
{
  fs::path checked = ProgramFile();
  if (!custom_file_.empty()) {
    // The custom file only selects a folder. With the program at /opt/q/app and "sub/tool" named,
    // the list is /opt/q/sub/quivanda4.htm if that tool exists as a regular file, else
    // /opt/q/quivanda4.htm. An absolute name replaces the program's folder altogether.
    const fs::path custom = checked.parent_path() / custom_file_;
    std::error_code ec;
    if (fs::is_regular_file(custom, ec)) checked = custom;
  }
  return (checked.parent_path() / product_.version_list_file).string();
}

// Returns true on each path; what happened is told only through Message.
bool TQELTrayUpdater::WriteUpdateFile()
{
  const std::string list_path = VersionListPath();
  std::error_code ec;
  std::vector<std::string> lines;
  if (fs::exists(list_path, ec)) {
    // Something at this path that is neither readable nor a regular file, such as a folder, passes
    // through with no lines and is reported after the replacement attempt.
    if (auto loaded = LoadVersionList(list_path))
      lines = std::move(*loaded);
    else if (fs::is_regular_file(list_path, ec)) {
      // Replacing a list that cannot be read would drop the versions published before.
      Message(SafeFormat(
          LocalisedText("WRITE_UPDATE_FILE: Update file \"%s\" can't be read, so it was not updated."),
          {list_path}));
      return true;
    }
  }
  const std::size_t lines_before = lines.size();
  const std::string newest = ReadNewestVersion(lines);
  const std::string own = OwnVersion();
  // Equal versions stop here as well, so a second run of the same build adds no duplicate entry.
  if (CompareVersions(own, newest) <= 0) {
    Message(
        SafeFormat(LocalisedText("The %s file already contains the %s version %s entry (Current version %s)"),
                   {list_path, product_.display_name, newest, own}));
    return true;
  }

  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  // The new entry goes in front because the list is kept newest first.
  lines.insert(lines.begin(),
               VersionListLine(own, now, separators_set_ ? separators_ : UserDateTimeSeparators()));

  const fs::path folder = fs::path(list_path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
      Message(SafeFormat(
          LocalisedText("WRITE_UPDATE_FILE: Folder \"%s\" can't be created to contain update file"),
          {folder.string()}));
  }

  // The new list is written beside the old one and takes its place in one rename, so a
  // write that fails half way leaves the published list whole.
  // Something that stays at the list's name (a folder) is told here; a list that could not
  // be written at all is told below, when it is read back.
  if (!ReplaceFileContent(list_path, JoinLines(lines), 0644) &&
      fs::symlink_status(list_path, ec).type() != fs::file_type::not_found)
    Message(SafeFormat(
        LocalisedText("WRITE_UPDATE_FILE: Update file \"%s\" can't be deleted. It may not update properly"),
        {list_path}));

  // Success is judged by reading the file back: with 3 lines before, a result of 3 or fewer counts
  // as not written. This also catches a folder that could not be created.
  const auto written = LoadVersionList(list_path);
  if (!written || written->size() <= lines_before)
    Message(SafeFormat(
        LocalisedText("WRITE_UPDATE_FILE: Update file \"%s\" was not updated because it can't be written."),
        {list_path}));
  return true;
}

} // namespace qv

namespace qv {

double TQELTrayUpdater::NowDays() const
{
  return DateTimeDays(clock_ ? clock_() : std::chrono::system_clock::now());
}

std::string TQELTrayUpdater::CheckAddress() const
{
  std::string url = update_address_;
  // An address set by SetUpdateAddress wins over the stored one even when it is empty, which
  // leaves checks with nothing to ask. A stored empty text does not override the product's
  // address.
  if (!address_chosen_) {
    ISettingsStore* store = product_object_->SettingsStore();
    ISettingsStore& s = store ? *store : qv::SettingsStore();
    const auto v = s.ReadValue(SettingsRoot::CurrentUser, ProductRegistryKey(product_), kValueUpdateAddress);
    const auto stored = v ? v->AsString() : std::nullopt;
    if (stored && !stored->empty()) url = *stored;
  }
  return url;
}

bool TQELTrayUpdater::CheckForUpdate(bool force)
{
  std::string url = CheckAddress();
  if (url.empty()) {
    // Nothing to ask: no scheduled check, and a check the user asked for says why.
    if (force && tray_) {
      const std::string text = LocalisedText("No update address is set: updates cannot be checked.");
      tray_->SetActive(true);
      tray_->ShowBalloon(LocalisedText(kUpdaterTitle), text, TBalloonKind::Information, 5000);
      tray_->SetHint(text);
      StartPanelTimer();
    }
    return false;
  }
  // Force skips only the period test; the one-check-at-a-time rule below still applies.
  if (!force && !UpdateCheckDue(product_object_->SettingsStore(), product_, NowDays(), poll_period_))
    return false;
  // Tested before CheckStarted, so a refused call neither clears connexion_ready_ nor replaces the
  // running check's balloon.
  if (!product_object_->ShouldCheck()) return false;
  // back() needs a non-empty string, which the early return above ensures. "updates" and
  // "updates/" both lead to "updates/quivanda4.htm".
  if (url.back() != '/') url += '/';
  url += product_.version_list_file;
  CheckStarted();
  return product_object_->CheckForUpdate(url, timeout_ms_,
                                         [this](const TWebUpdateRequester::TOutcome& o) { CheckDone(o); });
}

void TQELTrayUpdater::CheckStarted()
{
  connexion_ready_ = false;
  if (!tray_) return;
  const std::string text =
      SafeFormat(LocalisedText("Checking for a new %s version..."), {product_.display_name});
  tray_->SetActive(true);
  tray_->ShowBalloon(LocalisedText(kUpdaterTitle), text, TBalloonKind::Information, 5000);
  tray_->SetHint(text);
}

void TQELTrayUpdater::CheckDone(const TWebUpdateRequester::TOutcome& outcome)
{
  if (!outcome.reached) return CheckFailed(true, outcome.reason, outcome.status);
  if (outcome.body.empty()) return CheckFailed(false, "empty answer", outcome.status);
  // Only a version list moves the stored state: a proxy's or a portal's page on the same
  // address would otherwise say the program is up to date and postpone the next check.
  const auto newest = NewestVersionOfAnswer(outcome.body);
  if (!newest) return CheckFailed(false, "the answer is not a version list", outcome.status);
  // Must come before the next line, which reads the web version back from the settings store; in
  // the other order it would compare against the previous check's result.
  product_object_->StoreResult(*newest, NowDays());
  UpdateDataGet(product_object_->LastWebVersionMoreRecent());
}

void TQELTrayUpdater::UpdateDataGet(bool should_update)
{
  connexion_ready_ = true;
  // Up to date gets a balloon that goes by itself; a newer version gets the panel with its links.
  if (product_object_->UpToDate())
    ShowStatusBalloon();
  else
    ShowPanel(TPanelMode::Status);
  if (should_update && on_should_update_) on_should_update_();
}

// Leaves the stored check time and web version untouched, so an earlier result stays in force. It
// starts no panel timer, so a failure does not itself schedule the icon's removal.
void TQELTrayUpdater::CheckFailed(bool no_active_connexion, const std::string& reason, int code)
{
  (void)no_active_connexion; // both are told the same way
  connexion_ready_ = false;
  if (tray_) {
    const std::string text = LocalisedText("No active connection found") + "\n" +
                             LocalisedText("Please, verify your internet connection or firewall settings");
    tray_->SetActive(true);
    tray_->ShowBalloon(LocalisedText(kUpdaterTitle), text, TBalloonKind::Warning, 5000);
    tray_->SetHint(text);
  }
  if (on_failure_) on_failure_(reason, code);
}

void TQELTrayUpdater::ShowStatusBalloon()
{
  if (!tray_) return;
  const std::string& name = product_.display_name;
  const std::string hint = product_object_->UpToDate()
                               ? SafeFormat(LocalisedText("You have the last %s version available"), {name}) +
                                     "\n" + LocalisedText("Click here to change your update setting")
                               : SafeFormat(LocalisedText("A new %s version is available!"), {name}) + "\n" +
                                     LocalisedText("Click here to show new version details");
  tray_->SetHint(hint);
  tray_->ShowBalloon(LocalisedText(kUpdaterTitle), hint, TBalloonKind::Information, 10000);
  StartPanelTimer();
}

void TQELTrayUpdater::StartPanelTimer()
{
  // Created on first use and owned by this object, so the connection that captures this ends with
  // the timer.
  if (!panel_timer_) {
    panel_timer_ = std::make_unique<QTimer>();
    panel_timer_->setInterval(panel_ms_);
    QObject::connect(panel_timer_.get(), &QTimer::timeout, [this] { PanelTimerFired(); });
  }
  // Starting a running timer restarts it: each new balloon or panel gets the full interval.
  panel_timer_->start();
}

void TQELTrayUpdater::PanelTimerFired()
{
  // QTimer repeats by default; stopping it here makes each start fire once.
  panel_timer_->stop();
  // With a newer version known, the icon stays active so that the user can still click it.
  if (tray_ && product_object_->UpToDate()) {
    tray_->HideBalloon();
    tray_->SetActive(false);
  }
}

void TQELTrayUpdater::ShowPanel(TPanelMode mode)
{
  if (!tray_) return;
  // A snapshot of the current values: a later change, such as a new poll period, appears only when
  // the panel is shown again.
  TPanelState state;
  state.connected = connexion_ready_;
  state.up_to_date = product_object_->UpToDate();
  state.display_name = product_.display_name;
  state.version = OwnVersion();
  state.web_version = product_object_->LastWebVersion();
  state.poll_period = poll_period_;
  tray_->ShowPanel(UpdatePanelHtml(state, mode), mode);
  StartPanelTimer();
}

void TQELTrayUpdater::TrayClick()
{
  if (!tray_) return;
  tray_->HideBalloon();
  // When up to date, a click opens the settings; otherwise it opens the news of the new version.
  ShowPanel(product_object_->UpToDate() ? TPanelMode::Options : TPanelMode::Status);
}

void TQELTrayUpdater::SetPollPeriod(int days)
{
  // The period applies to this run even if the key cannot be opened and nothing is stored.
  poll_period_ = days;
  ISettingsStore* store = product_object_->SettingsStore();
  ISettingsStore& s = store ? *store : qv::SettingsStore();
  const std::string key = ProductRegistryKey(product_);
  if (s.CreateKey(SettingsRoot::CurrentUser, key))
    s.WriteValue(SettingsRoot::CurrentUser, key, kValuePollPeriod,
                 SettingsValue::FromDword(std::uint32_t(days)));
}

void TQELTrayUpdater::PanelAnchorClick(const std::string& anchor)
{
  if (!tray_) return;
  // Hidden first for each link, including unknown ones; the branches that still need the panel
  // show it again.
  tray_->HidePanel();
  if (anchor == kAnchorSite) {
    QUrl url(QString::fromStdString(product_.product_page));
    QUrlQuery query;
    query.addQueryItem("app", "trayupdater");
    query.addQueryItem("autoDetectLang", "1");
    // Replaces any query the page address had, giving
    // "products.php?app=trayupdater&autoDetectLang=1".
    url.setQuery(query);
    tray_->OpenUrl(url.toString().toStdString());
  } else if (anchor == kAnchorOptions) {
    ShowPanel(TPanelMode::Options);
  } else if (anchor == kAnchorRetry) {
    CheckForUpdate(true);
  } else if (anchor == kAnchorCloseOptions || anchor == kAnchorCloseMain) {
    tray_->SetActive(false);
  } else if (anchor.compare(0, 8, kAnchorDownload) == 0) {
    tray_->OpenUrl(product_.download_page);
  } else if (anchor == kAnchorEachUse || anchor == kAnchorOnceAWeek || anchor == kAnchorOnceAMonth) {
    // Sets 0, 7 or 30 days before the panel is rebuilt, so that the panel shows the new choice.
    SetPollPeriod(anchor == kAnchorEachUse ? 0 : anchor == kAnchorOnceAWeek ? 7 : 30);
    ShowPanel(TPanelMode::Options);
  }
}

} // namespace qv
