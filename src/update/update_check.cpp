/*
 * Decides when a check for a newer product version is due, builds the rich text that reports the
 * result, and fetches the published list over HTTP. UpdateCheckDue works on values under the
 * product's registry-style key and fills in those that are absent. UpdatePanelHtml turns a
 * TPanelState into text whose links carry anchor names. TWebUpdateRequester runs one request at a
 * time: Start gathers the body as it arrives, then either Finish hands over the outcome or Abort
 * drops it.
 */
#include "update/update_check.h"

#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/settings_store.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cmath>
#include <cstring>
#include <ctime>

namespace qv {

namespace {

// The list is a few lines; an answer far beyond that is not one.
constexpr qint64 kMaxAnswerBytes = 1 << 20;

ISettingsStore& Store(ISettingsStore* store)
{
  return store ? *store : SettingsStore();
}

// The value is the raw bytes of a double. Another size, a NaN or an infinity counts as absent, so
// UpdateCheckDue writes the present time over it instead of computing with it.
std::optional<double> ReadDays(ISettingsStore& s, const std::string& key, const char* name)
{
  const auto v = s.ReadValue(SettingsRoot::CurrentUser, key, name);
  if (!v || v->bytes.size() != sizeof(double)) return std::nullopt;
  double days;
  std::memcpy(&days, v->bytes.data(), sizeof days);
  if (!std::isfinite(days)) return std::nullopt;
  return days;
}

bool WriteDays(ISettingsStore& s, const std::string& key, const char* name, double days)
{
  std::string bytes(sizeof days, '\0');
  std::memcpy(bytes.data(), &days, sizeof days);
  return s.WriteValue(SettingsRoot::CurrentUser, key, name, SettingsValue::FromBinary(bytes));
}

// One pass over the input: the ampersand that begins an entity just written goes to the output and
// is not looked at again, so nothing is escaped twice.
std::string Escaped(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string Image(int index)
{
  return "<img src=\"" + std::string(kPanelImageScheme) + ":" + std::to_string(index) + "\">";
}

std::string Link(const char* anchor, const std::string& text)
{
  return std::string("<a href=\"") + anchor + "\">" + Escaped(text) + "</a>";
}

std::string L(const char* text)
{
  return LocalisedText(text);
}

} // namespace

std::string ProductRegistryKey(const TProductInfo& product)
{
  return "Software\\Qel\\" + product.registry_key_name + "\\" + std::to_string(product.major_version) + ".0";
}

// The zone offset in force at that moment, daylight saving included, is added before the division;
// 25569 is the number of days from 1899-12-30 to 1970-01-01. Noon UTC on 1970-01-01 in a zone one
// hour ahead is 46800000 ms, which gives about 25569.5417.
double DateTimeDays(std::chrono::system_clock::time_point when)
{
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  const double local_ms = double(ms) + double(local.tm_gmtoff) * 1000.0;
  return local_ms / 86400000.0 + 25569.0;
}

int PollPeriodFromStored(int stored, int current)
{
  if (stored < 0) return current;
  if (stored == 0) return 0;
  if (stored <= 7) return 7;
  return 30;
}

bool UpdateCheckDue(ISettingsStore* store, const TProductInfo& product, double now_days, int& period)
{
  ISettingsStore& s = Store(store);
  const std::string key = ProductRegistryKey(product);
  // Starting from the present time makes the span zero when the key cannot be created or no time
  // is stored, so a weekly or monthly check is then not due.
  double last = now_days;
  if (s.CreateKey(SettingsRoot::CurrentUser, key)) {
    if (const auto stored = ReadDays(s, key, kValueLastCheck))
      last = *stored;
    else
      WriteDays(s, key, kValueLastCheck, now_days);
    const auto raw = s.ReadValue(SettingsRoot::CurrentUser, key, kValuePollPeriod);
    const auto dword = raw ? raw->AsDword() : std::nullopt;
    if (dword) {
      // The stored number is taken as signed: 0xFFFFFFFF becomes -1, and the caller's period
      // stays.
      period = PollPeriodFromStored(static_cast<std::int32_t>(*dword), period);
    } else {
      s.WriteValue(SettingsRoot::CurrentUser, key, kValuePollPeriod,
                   SettingsValue::FromDword(kDefaultPollPeriodDays));
      period = kDefaultPollPeriodDays;
    }
  }
  // Whole days, whichever way the clock moved since.
  const double days = std::floor(std::fabs(now_days - last) + 1e-9);
  // The tiny amount added before flooring keeps a span of whole days from falling to the day below
  // through rounding. From 45000.25 to 45007.25 is 7 days and due for a weekly period; to 45007.2
  // is 6 and not due.
  return days >= period;
}

std::string UpdatePanelHtml(const TPanelState& state, TPanelMode mode)
{
  std::string html;
  if (mode == TPanelMode::Options) {
    // Choosing a period needs no connection.
    html += "<b>" + Escaped(L("Choose your update period:")) + "</b>&nbsp;<a href=\"" + kAnchorCloseOptions +
            "\">" + Image(2) + "</a><br>";
    // The day counts are the results PollPeriodFromStored gives for stored values from 0 up, so
    // one row is marked for such a period.
    const struct
    {
      const char* anchor;
      const char* text;
      int days;
    } choices[] = {{kAnchorEachUse, "On every use", 0},
                   {kAnchorOnceAWeek, "Once a week", 7},
                   {kAnchorOnceAMonth, "Once a month", 30}};
    for (const auto& c : choices)
      html += Image(state.poll_period == c.days ? 1 : 0) + "&nbsp;" + Link(c.anchor, L(c.text)) + "<br>";
    return html;
  }
  // Tested before up_to_date, which starts as true: without an answer the panel would otherwise
  // claim that the running version is the last.
  if (!state.connected) {
    html += Image(5) + "&nbsp;" + Escaped(L("Please, verify your internet connection or firewall settings")) +
            "<br>" + Link(kAnchorOptions, L("Options")) + "&nbsp;&nbsp;" + Link(kAnchorRetry, L("Retry"));
    return html;
  }
  html += "<b>" + Escaped(L(kUpdaterTitle)) + "</b>&nbsp;<a href=\"" + kAnchorCloseMain + "\">" + Image(2) +
          "</a><hr>";
  if (state.up_to_date) {
    html += Image(4) + "&nbsp;" +
            ComposeText(L("{soft_name,soft_version}{soft_name} : You have the last version ({soft_version})"),
                        {Escaped(state.display_name), Escaped(state.version)}) +
            "<br>" + Link(kAnchorSite, L("Qel web site"));
  } else {
    html +=
        Image(3) + "&nbsp;" +
        ComposeText(L("{soft_name,soft_version}{soft_name} : A new version ({soft_version}) is available"),
                    {Escaped(state.display_name), Escaped(state.web_version)}) +
        "<br>" + Link(kAnchorDownload, L("Download..."));
  }
  html += "<br>" + Link(kAnchorOptions, L("Options"));
  return html;
}

TWebUpdateRequester::TWebUpdateRequester() = default;

TWebUpdateRequester::~TWebUpdateRequester()
{
  Abort();
}

bool TWebUpdateRequester::Start(const std::string& url, int timeout_ms, TDone done)
{
  if (reply_) return false;
  if (!manager_) {
    manager_ = std::make_unique<QNetworkAccessManager>();
    // No cookie is kept or sent: the check tells the server nothing but the file it asks for.
    manager_->setCookieJar(nullptr);
  }
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  // Redirects may not lead from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(timeout_ms);
  body_.clear();
  too_big_ = false;
  done_ = std::move(done);
  reply_ = manager_->get(request);
  // The manager is the context object of both connections, so they end with it, and Abort can cut
  // them by naming it as the receiver.
  QObject::connect(reply_, &QNetworkReply::readyRead, manager_.get(), [this] {
    if (!reply_) return;
    const QByteArray chunk = reply_->readAll();
    if (qint64(body_.size()) + chunk.size() > kMaxAnswerBytes) {
      // Set before abort(), whose finished signal leads to Finish: the flag makes it report the
      // length and not a cancelled request.
      too_big_ = true;
      reply_->abort();
      return;
    }
    body_.append(chunk.constData(), std::size_t(chunk.size()));
  });
  QObject::connect(reply_, &QNetworkReply::finished, manager_.get(), [this] { Finish(); });
  return true;
}

void TWebUpdateRequester::Finish()
{
  QNetworkReply* reply = reply_;
  if (!reply) return;
  reply_ = nullptr;
  if (!too_big_) {
    const QByteArray rest = reply->readAll();
    body_.append(rest.constData(), std::size_t(rest.size()));
  }
  TOutcome outcome;
  outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (too_big_) {
    outcome.reason = "answer too long";
  } else if (reply->error() != QNetworkReply::NoError) {
    outcome.reason = reply->errorString().toStdString();
  } else {
    outcome.reached = true;
    outcome.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    outcome.body = std::move(body_);
  }
  body_.clear();
  reply->deleteLater();
  // The callback and reply_ are cleared before the call, so the callback may call Start again; no
  // member is touched after it.
  TDone done = std::move(done_);
  done_ = nullptr;
  if (done) done(outcome);
}

void TWebUpdateRequester::Abort()
{
  QNetworkReply* reply = reply_;
  if (!reply) return;
  reply_ = nullptr;
  done_ = nullptr;
  // Cut before abort(), or its finished signal would still reach this object, which the destructor
  // may be taking down.
  QObject::disconnect(reply, nullptr, manager_.get(), nullptr);
  reply->abort();
  reply->deleteLater();
}

} // namespace qv
