// The update check against a web server on this machine: what the check keeps under the
// product's key and what the icon and its panel show, for good lists, failures and answers
// that are not lists.
#include "update/tray_updater.h"
#include "update/update_check.h"

#include "common/local_web_server.h"
#include "common/test_folder.h"
#include "platform/settings_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "Software\\Qel\\QuivandaDVD\\4.0";

QCoreApplication& App()
{
  static int argc = 1;
  static char name[] = "update_check_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// A last guard against a hang, far above what any load makes of a local request: the tests
// wait for the state they need, never for a time.
constexpr int kGuardMs = 180000;

bool WaitFor(const std::function<bool()>& done, int ms = kGuardMs)
{
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::chrono::system_clock::time_point FixedTime()
{
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 12;
  local.tm_hour = 9;
  local.tm_min = 15;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Records what the updater shows.
class FakeTray : public IUpdateTray
{
public:
  void SetActive(bool active) override { calls.push_back(active ? "active" : "inactive"); }
  void SetHint(const std::string& text) override { hint = text; }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonKind kind, int ms) override
  {
    calls.push_back(std::string(kind == TBalloonKind::Warning ? "warning" : "info") + " balloon " +
                    std::to_string(ms));
    balloon_title = title;
    balloon = text;
  }
  void HideBalloon() override { calls.push_back("hide balloon"); }
  void ShowPanel(const std::string& html, TPanelMode mode) override
  {
    calls.push_back(mode == TPanelMode::Status ? "status panel" : "options panel");
    panel = html;
  }
  void HidePanel() override { calls.push_back("hide panel"); }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }

  std::vector<std::string> calls;
  std::vector<std::string> urls;
  std::string hint, balloon_title, balloon, panel;
};

std::optional<double> StoredDays(ISettingsStore& s, const char* name)
{
  const auto v = s.ReadValue(SettingsRoot::CurrentUser, kKey, name);
  if (!v || v->bytes.size() != sizeof(double)) return std::nullopt;
  double d;
  std::memcpy(&d, v->bytes.data(), sizeof d);
  return d;
}

void StoreDays(ISettingsStore& s, const char* name, double days)
{
  std::string bytes(sizeof days, '\0');
  std::memcpy(bytes.data(), &days, sizeof days);
  s.CreateKey(SettingsRoot::CurrentUser, kKey);
  s.WriteValue(SettingsRoot::CurrentUser, kKey, name, SettingsValue::FromBinary(bytes));
}

std::string StoredText(ISettingsStore& s, const char* name)
{
  const auto v = s.ReadValue(SettingsRoot::CurrentUser, kKey, name);
  const auto t = v ? v->AsString() : std::nullopt;
  return t ? *t : "(missing)";
}

class UpdateCheck : public ::testing::Test
{
protected:
  void SetUp() override
  {
    App();
    root = test::TestFolder("site");
    store.CreateKey(SettingsRoot::CurrentUser, kKey);
    updater.SetProgram((root / "quivanda").string(), "4.0.0.120");
    updater.SetClock(FixedTime);
    updater.SetSettingsStore(&store);
    updater.SetTray(&tray);
    // Long enough that no load makes a local server miss it; the tests of the time limit
    // itself set a short one against a server that never answers.
    updater.SetRequestTimeoutMs(kGuardMs / 2);
    updater.SetOnShouldUpdate([this] { ++should_update; });
    updater.SetOnCheckFailure([this](const std::string& reason, int) { failures.push_back(reason); });
  }

  void Publish(const std::string& text) { std::ofstream(root / "quivanda4.htm", std::ios::binary) << text; }

  // Runs a forced check of the address and waits for its end.
  void RunCheck(const std::string& address)
  {
    updater.SetUpdateAddress(address);
    ASSERT_TRUE(updater.CheckForUpdate(true));
    ASSERT_TRUE(WaitFor([this] { return !updater.Checking(); }));
  }

  fs::path root;
  MemorySettingsStore store;
  FakeTray tray;
  TQELTrayUpdater updater;
  int should_update = 0;
  std::vector<std::string> failures;
};

enum class Where
{
  Site,        // the served folder
  Moved,       // a redirect to it
  CookieMoved, // a redirect that sets a cookie, to a page that differs when the cookie comes back
  Missing,     // a folder without the list: 404
  ClosedPort,  // nothing listens
  NeverAnswers // a server that takes the request and stays silent
};

struct CheckCase
{
  const char* name;
  const char* published; // nullptr: no file
  Where where;
  bool data;       // a version list arrived
  const char* web; // "LastWebVersion" after the check
  bool newer;
};

TEST_F(UpdateCheck, AnswersOfTheServer)
{
  const std::string kOldWeb = "4.0.0.1";
  const double kOldCheck = 46000.25;
  const CheckCase cases[] = {
      {"newer version", "4.0.1.5\t2026/12/01 10:00:00\n4.0.0.120\t2026/11/01 10:00:00\n", Where::Site, true,
       "4.0.1.5", true},
      {"same version", "\n4.0.0.120\t2026/11/01 10:00:00\r\n", Where::Site, true, "4.0.0.120", false},
      {"older version", "4.0.0.99\t2026/10/01 10:00:00\n", Where::Site, true, "4.0.0.99", false},
      {"packed form", "040001A0=anything\n", Where::Site, true, "4.0.0.416", true},
      {"redirect followed", "4.1\t2027/01/01 00:00:00\n", Where::Moved, true, "4.1", true},
      {"no cookie kept", "4.1\t2027/01/01 00:00:00\n", Where::CookieMoved, true, "4.1", true},
      {"empty file", "", Where::Site, false, nullptr, false},
      {"page of a proxy on 200",
       "<!DOCTYPE html>\n<html><body>You have the last version 4.0.0.120</body></html>\n", Where::Site, false,
       nullptr, false},
      {"no list on the server", nullptr, Where::Missing, false, nullptr, false},
      {"closed port", nullptr, Where::ClosedPort, false, nullptr, false},
      {"server that never answers", nullptr, Where::NeverAnswers, false, nullptr, false},
  };
  test::TLocalWebServer server(root);
  ASSERT_GT(server.Port(), 0);
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root / "quivanda4.htm");
    if (c.published) Publish(c.published);
    store.WriteValue(SettingsRoot::CurrentUser, kKey, kValueLastWebVersion,
                     SettingsValue::FromString(kOldWeb));
    StoreDays(store, kValueLastCheck, kOldCheck);
    tray = FakeTray();
    should_update = 0;
    failures.clear();

    updater.SetRequestTimeoutMs(kGuardMs / 2);
    std::string address;
    switch (c.where) {
    case Where::Site:
      address = server.Url("");
      break;
    case Where::Moved:
      address = server.Url("moved/");
      break;
    case Where::CookieMoved:
      address = server.Url("cookie/");
      break;
    case Where::Missing:
      address = server.Url("missing/");
      break;
    case Where::NeverAnswers:
      // Nothing but the time limit ends this request, so a short one is safe under any load.
      updater.SetRequestTimeoutMs(300);
      address = server.Url("silent/");
      break;
    case Where::ClosedPort: {
      QTcpServer probe;
      ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
      address = "http://127.0.0.1:" + std::to_string(probe.serverPort()) + "/";
      probe.close();
      break;
    }
    }
    // A server that never answers is given up by the check's own time limit; without one
    // the check would hang here.
    RunCheck(address);
    ASSERT_FALSE(tray.calls.empty());
    EXPECT_EQ(tray.calls[0], "active");
    EXPECT_EQ(tray.calls[1], "info balloon 5000");

    if (c.data) {
      EXPECT_TRUE(updater.ConnexionReady());
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(StoredText(store, kValueLastWebVersion), c.web);
      EXPECT_EQ(StoredDays(store, kValueLastCheck), DateTimeDays(FixedTime()));
      EXPECT_EQ(should_update, c.newer ? 1 : 0);
      if (c.newer) {
        EXPECT_EQ(tray.calls.back(), "status panel");
        EXPECT_NE(tray.panel.find("QuivandaDVD 4 : A new version (" + std::string(c.web) + ") is available"),
                  std::string::npos)
            << tray.panel;
        EXPECT_NE(tray.panel.find("href=\"DOWNLOAD\""), std::string::npos);
      } else {
        EXPECT_EQ(tray.calls.back(), "info balloon 10000");
        EXPECT_EQ(tray.balloon_title, "Qel Software Updater");
        EXPECT_EQ(
            tray.hint,
            "You have the last QuivandaDVD 4 version available\nClick here to change your update setting");
      }
    } else {
      EXPECT_FALSE(updater.ConnexionReady());
      EXPECT_EQ(failures.size(), 1u);
      EXPECT_EQ(should_update, 0);
      // A failed check leaves what the last good one found.
      EXPECT_EQ(StoredText(store, kValueLastWebVersion), kOldWeb);
      EXPECT_EQ(StoredDays(store, kValueLastCheck), kOldCheck);
      EXPECT_EQ(tray.calls.back(), "warning balloon 5000");
      EXPECT_EQ(tray.balloon,
                "No active connection found\nPlease, verify your internet connection or firewall settings");
      EXPECT_EQ(tray.hint, tray.balloon);
    }
  }
}

TEST_F(UpdateCheck, OneCheckAtATime)
{
  test::TLocalWebServer server(root);
  ASSERT_GT(server.Port(), 0);
  updater.SetRequestTimeoutMs(300); // the silent server's only way out
  updater.SetUpdateAddress(server.Url("silent/"));
  ASSERT_TRUE(updater.CheckForUpdate(true));
  EXPECT_TRUE(updater.Checking());
  EXPECT_FALSE(updater.CurrentProduct().ShouldCheck());
  EXPECT_FALSE(updater.CheckForUpdate(true));
  ASSERT_TRUE(WaitFor([this] { return !updater.Checking(); }));
  EXPECT_EQ(failures.size(), 1u);

  Publish("4.0.0.120\n");
  updater.SetRequestTimeoutMs(kGuardMs / 2);
  updater.SetUpdateAddress(server.Url(""));
  EXPECT_TRUE(updater.CheckForUpdate(true));
  ASSERT_TRUE(WaitFor([this] { return !updater.Checking(); }));
  EXPECT_EQ(StoredText(store, kValueLastWebVersion), "4.0.0.120");
}

// Without an address from the program, the checks ask the one stored for the product (a
// mirror); the program's own choice comes first.
TEST_F(UpdateCheck, StoredAddressIsAskedWhenTheProgramNamesNone)
{
  test::TLocalWebServer server(root);
  Publish("4.0.0.130\n");
  store.WriteValue(SettingsRoot::CurrentUser, kKey, kValueUpdateAddress,
                   SettingsValue::FromString(server.Url("")));
  ASSERT_TRUE(updater.CheckForUpdate(true));
  ASSERT_TRUE(WaitFor([this] { return !updater.Checking(); }));
  EXPECT_EQ(StoredText(store, kValueLastWebVersion), "4.0.0.130");
  EXPECT_TRUE(failures.empty());

  RunCheck("http://127.0.0.1:9/");
  EXPECT_EQ(failures.size(), 1u);
}

// The program names no update service: nothing is asked, no scheduled check is made, and a
// check the user asks for says that no address is set instead of blaming the connection.
TEST_F(UpdateCheck, WithoutAnAddressNothingIsAskedAndTheUserIsToldWhy)
{
  EXPECT_EQ(updater.CheckAddress(), "");
  updater.SetClock([] { return FixedTime() + std::chrono::hours(24 * 400); });
  EXPECT_FALSE(updater.CheckForUpdate(false));
  EXPECT_TRUE(tray.calls.empty());
  EXPECT_FALSE(updater.CheckForUpdate(true));
  EXPECT_FALSE(updater.Checking());
  EXPECT_NE(tray.balloon.find("No update address is set"), std::string::npos) << tray.balloon;
  EXPECT_EQ(tray.balloon.find("connection"), std::string::npos) << tray.balloon;
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(StoredText(store, kValueLastWebVersion), "(missing)");
}

TEST_F(UpdateCheck, UpToDateIconGoesWhenThePanelTimerEnds)
{
  test::TLocalWebServer server(root);
  Publish("4.0.0.120\n");
  updater.SetPanelTimeoutMs(50);
  RunCheck(server.Url(""));
  ASSERT_TRUE(WaitFor([this] { return tray.calls.back() == "inactive"; }));
  EXPECT_EQ(tray.calls[tray.calls.size() - 2], "hide balloon");

  // A click on the icon of an up-to-date product offers the periods.
  tray.calls.clear();
  updater.TrayClick();
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"hide balloon", "options panel"}));
}

TEST_F(UpdateCheck, DueTestDecidesAChecksWithoutForce)
{
  test::TLocalWebServer server(root);
  Publish("4.0.0.120\n");
  updater.SetUpdateAddress(server.Url(""));
  // The first due test only notes the time: with the default week, nothing is due.
  EXPECT_FALSE(updater.CheckForUpdate(false));
  EXPECT_EQ(StoredDays(store, kValueLastCheck), DateTimeDays(FixedTime()));
  EXPECT_TRUE(tray.calls.empty());
  // Eight days later it is.
  updater.SetClock([] { return FixedTime() + std::chrono::hours(24 * 8); });
  EXPECT_TRUE(updater.CheckForUpdate(false));
  ASSERT_TRUE(WaitFor([this] { return !updater.Checking(); }));
  EXPECT_TRUE(updater.ConnexionReady());
}

TEST_F(UpdateCheck, PanelLinks)
{
  // Not connected yet: the panel asks to verify the connection and offers options and retry.
  updater.ShowPanel(TPanelMode::Status);
  EXPECT_NE(tray.panel.find("Please, verify your internet connection"), std::string::npos);
  EXPECT_NE(tray.panel.find("href=\"RETRY\""), std::string::npos);

  struct Period
  {
    const char* anchor;
    int days;
  } periods[] = {{kAnchorEachUse, 0}, {kAnchorOnceAMonth, 30}, {kAnchorOnceAWeek, 7}};
  for (const Period& p : periods) {
    tray.calls.clear();
    updater.PanelAnchorClick(p.anchor);
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"hide panel", "options panel"})) << p.anchor;
    EXPECT_EQ(updater.PollPeriod(), p.days);
    EXPECT_EQ(store.ReadValue(SettingsRoot::CurrentUser, kKey, kValuePollPeriod)->AsDword(),
              std::uint32_t(p.days));
    // The chosen period carries the chosen mark.
    const std::string chosen = std::string("qvupd:1\">&nbsp;<a href=\"") + p.anchor + "\"";
    EXPECT_NE(tray.panel.find(chosen), std::string::npos) << tray.panel;
  }

  updater.PanelAnchorClick(kAnchorSite);
  updater.PanelAnchorClick("DOWNLOAD_NOW");
  ASSERT_EQ(tray.urls.size(), 2u);
  EXPECT_EQ(tray.urls[0], updater.Product().product_page + "?app=trayupdater&autoDetectLang=1");
  EXPECT_EQ(tray.urls[1], updater.Product().download_page);

  tray.calls.clear();
  updater.PanelAnchorClick(kAnchorCloseMain);
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"hide panel", "inactive"}));

  // Retry runs a check at once, due or not.
  updater.SetUpdateAddress("http://127.0.0.1:9/");
  tray.calls.clear();
  updater.PanelAnchorClick(kAnchorRetry);
  EXPECT_TRUE(updater.Checking() || !failures.empty());
  ASSERT_TRUE(WaitFor([this] { return !updater.Checking(); }));
  EXPECT_EQ(tray.calls.back(), "warning balloon 5000");
}

} // namespace
} // namespace qv
