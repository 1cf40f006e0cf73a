#pragma once
// The network side of the update checker: the product's stored check state (last web
// version, time of the last check, check period), the due test, the request for the
// published version list and the texts the tray icon and its panel show. Nothing here
// needs a display; the widgets implement IUpdateTray.
#include "update/product_info.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace qv {

class ISettingsStore;

inline constexpr const char* kUpdaterTitle = "Qel Software Updater";
inline constexpr const char* kValueLastWebVersion = "LastWebVersion";
inline constexpr const char* kValueLastCheck = "NetUpdate_LastCheck";
inline constexpr const char* kValuePollPeriod = "Gen_PollPeriodDays";
// Where the version list is asked for, when it is not the product's own site (a mirror).
inline constexpr const char* kValueUpdateAddress = "NetUpdate_Address";
inline constexpr int kDefaultPollPeriodDays = 7;

// Panel anchors.
inline constexpr const char* kAnchorSite = "GOTOQELSITE";
inline constexpr const char* kAnchorDownload = "DOWNLOAD";
inline constexpr const char* kAnchorOptions = "SHOWOPTIONS";
inline constexpr const char* kAnchorRetry = "RETRY";
inline constexpr const char* kAnchorCloseMain = "CLOSEMAIN";
inline constexpr const char* kAnchorCloseOptions = "CLOSEOPTIONS";
inline constexpr const char* kAnchorEachUse = "EACHUSE";
inline constexpr const char* kAnchorOnceAWeek = "ONCEAWEEK";
inline constexpr const char* kAnchorOnceAMonth = "ONCEAMONTH";

// The panel's images are addressed as "qvupd:<index>" in its rich text: 0 an unchosen
// period, 1 the chosen one, 2 close, 3 download, 4 up to date, 5 no connection.
inline constexpr const char* kPanelImageScheme = "qvupd";

// The product's key under the current user: "Software\Qel\<key name>\<major>.0".
std::string ProductRegistryKey(const TProductInfo& product);

// Local date-time as days since 1899-12-30, the form "NetUpdate_LastCheck" is kept in.
double DateTimeDays(std::chrono::system_clock::time_point when);

// The check period a stored "Gen_PollPeriodDays" gives: 0 stays 0, 1 to 7 give 7, more
// gives 30; a negative value keeps the current period.
int PollPeriodFromStored(int stored, int current);

// The due test of a check the user did not ask for. Opens (creates) the product key,
// writes the time of the last check and the period when they are missing, and updates
// `period` from the stored value. True when the whole days since the last check reach
// the period.
bool UpdateCheckDue(ISettingsStore* store, const TProductInfo& product, double now_days, int& period);

enum class TBalloonKind
{
  Information,
  Warning,
};

enum class TPanelMode
{
  Status,
  Options,
};

// What the updater shows: the notification-area icon with its hint and balloons, the
// sliding panel, and the browser.
class IUpdateTray
{
public:
  virtual ~IUpdateTray() = default;
  // Active: the icon shows (animated); inactive: it stops and hides.
  virtual void SetActive(bool active) = 0;
  virtual void SetHint(const std::string& text) = 0;
  virtual void ShowBalloon(const std::string& title, const std::string& text, TBalloonKind kind,
                           int duration_ms) = 0;
  virtual void HideBalloon() = 0;
  // Fades the panel out, puts the rich text in and fades it in again.
  virtual void ShowPanel(const std::string& html, TPanelMode mode) = 0;
  virtual void HidePanel() = 0;
  virtual void OpenUrl(const std::string& url) = 0;
};

struct TPanelState
{
  bool connected = false;
  bool up_to_date = true;
  std::string display_name;
  std::string version;     // the running one
  std::string web_version; // the newest published one
  int poll_period = kDefaultPollPeriodDays;
};

// The panel's rich text; every text from outside (names, versions) is escaped.
std::string UpdatePanelHtml(const TPanelState& state, TPanelMode mode);

// One request for the version list. The answer is handed over on the thread that started
// it, through its event loop.
class TWebUpdateRequester
{
public:
  struct TOutcome
  {
    bool reached = false; // an answer came (any status)
    int status = 0;       // HTTP status code, 0 without an answer
    std::string reason;   // the status text or the error
    std::string body;
  };
  using TDone = std::function<void(const TOutcome&)>;

  TWebUpdateRequester();
  ~TWebUpdateRequester();
  TWebUpdateRequester(const TWebUpdateRequester&) = delete;
  TWebUpdateRequester& operator=(const TWebUpdateRequester&) = delete;

  // GET of the address: no cookies, redirects followed, given up when nothing moves for
  // timeout_ms. False when a request is already running.
  bool Start(const std::string& url, int timeout_ms, TDone done);
  bool Running() const { return reply_ != nullptr; }
  // Drops a running request without reporting it.
  void Abort();

private:
  void Finish();

  std::unique_ptr<QNetworkAccessManager> manager_;
  QNetworkReply* reply_ = nullptr;
  std::string body_;
  bool too_big_ = false;
  TDone done_;
};

} // namespace qv
