// The update check's rules that need no server: when a check is due, which answers count
// as a version list, and how the panel shows texts from outside.
#include "update/tray_updater.h"
#include "update/update_check.h"
#include "update/version_list.h"

#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv {
namespace {

const std::string kKey = "Software\\Qel\\QuivandaDVD\\4.0";

// Stores the day count as the raw bytes of a double in the machine's own byte order, the form the
// period test copies back out with memcpy. The key is created before the value is written.
void StoreDays(ISettingsStore& s, double days)
{
  std::string bytes(sizeof days, '\0');
  std::memcpy(bytes.data(), &days, sizeof days);
  s.CreateKey(SettingsRoot::CurrentUser, kKey);
  s.WriteValue(SettingsRoot::CurrentUser, kKey, kValueLastCheck, SettingsValue::FromBinary(bytes));
}

TEST(UpdateDue, PeriodAndDaysSinceTheLastCheck)
{
  // Both 46000.5 - 7 and 46000.5 - 30 are exact in a double, so those rows hit the limit itself:
  // exactly 7 or 30 days on is already due, while 6.9 or 29.5 is not.
  const double now = 46000.5;
  struct Case
  {
    const char* name;
    std::optional<int> stored_period; // nothing: missing
    std::optional<double> last;       // nothing: missing
    // The caller's period goes in and out by reference. A negative stored value leaves it alone:
    // with 30 before, 10 days on is not due, while with 0 before the check is due at once.
    int period_before;
    bool due;
    int period_after;
  } cases[] = {
      {"first start: time noted, default week", std::nullopt, std::nullopt, 7, false, 7},
      {"0 checks at every start", 0, now, 7, true, 0},
      {"3 means a week, 6 days on", 3, now - 6.9, 7, false, 7},
      {"3 means a week, 7 days on", 3, now - 7.0, 7, true, 7},
      {"8 means a month, 29 days on", 8, now - 29.5, 7, false, 30},
      {"8 means a month, 30 days on", 8, now - 30.0, 7, true, 30},
      {"negative keeps the period", -1, now - 10, 30, false, 30},
      {"negative keeps a daily period", -5, now, 0, true, 0},
      {"missing period is a week", std::nullopt, now - 7.2, 0, true, 7},
  };
  for (const auto& c : cases) {
    MemorySettingsStore store;
    store.CreateKey(SettingsRoot::CurrentUser, kKey);
    // Missing values stay unwritten so the check meets a real gap. A negative period wraps in the
    // cast, -1 becoming 0xFFFFFFFF, and the int32_t cast at the end of the loop turns it back.
    if (c.stored_period)
      store.WriteValue(SettingsRoot::CurrentUser, kKey, kValuePollPeriod,
                       SettingsValue::FromDword(std::uint32_t(*c.stored_period)));
    if (c.last) StoreDays(store, *c.last);
    TProductInfo product = QuivandaProduct();
    int period = c.period_before;
    EXPECT_EQ(UpdateCheckDue(&store, product, now, period), c.due) << c.name;
    EXPECT_EQ(period, c.period_after) << c.name;
    // Missing values are written once.
    const auto last = store.ReadValue(SettingsRoot::CurrentUser, kKey, kValueLastCheck);
    ASSERT_TRUE(last) << c.name;
    double days;
    std::memcpy(&days, last->bytes.data(), sizeof days);
    // A due check does not move the stored time: the row with 7.0 days still holds 45993.5
    // afterwards. Only a missing time is filled in, with now.
    EXPECT_EQ(days, c.last ? *c.last : now) << c.name;
    const auto stored = store.ReadValue(SettingsRoot::CurrentUser, kKey, kValuePollPeriod);
    ASSERT_TRUE(stored) << c.name;
    // The store keeps the raw code while the caller gets days: a stored 3 stays 3 although period
    // became 7. A missing period is written as 7.
    EXPECT_EQ(std::int32_t(*stored->AsDword()), c.stored_period.value_or(7)) << c.name;
  }
}

TEST(UpdateDue, KeyIsCreatedWhenMissing)
{
  MemorySettingsStore store;
  int period = 7;
  EXPECT_FALSE(UpdateCheckDue(&store, QuivandaProduct(), 46000.0, period));
  EXPECT_TRUE(store.KeyExists(SettingsRoot::CurrentUser, kKey));
}

TEST(UpdateDue, DateTimeDaysCountFromTheEpochOfTheStoredForm)
{
  // 1970-01-01 00:00 local time is day 25569.
  std::tm local{};
  local.tm_year = 70;
  local.tm_mday = 1;
  // A negative tm_isdst makes mktime work out daylight saving itself; a fixed value could shift
  // the result by an hour and miss 25569.0.
  local.tm_isdst = -1;
  const auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_DOUBLE_EQ(DateTimeDays(t), 25569.0);
  EXPECT_DOUBLE_EQ(DateTimeDays(t + std::chrono::hours(36)), 25570.5);
}

TEST(UpdateDue, StoredWebVersionDecidesWhetherTheProductIsUpToDate)
{
  MemorySettingsStore store;
  const TProductInfo product = QuivandaProduct();
  TSoftwareObject software(product, [] { return std::string("4.0.0.120"); });
  software.SetSettingsStore(&store);
  EXPECT_EQ(software.LastWebVersion(), "");
  EXPECT_TRUE(software.UpToDate()); // nothing known yet
  const struct
  {
    const char* web;
    bool up_to_date;
  } cases[] = {
      {"4.0.0.120", true}, {"4.0", true}, {"4.0.0.121", false}, {"4.0.1", false}, {"4.0.0.99", true}};
  for (const auto& c : cases) {
    software.StoreResult(c.web, 46000.0);
    EXPECT_EQ(software.LastWebVersion(), c.web);
    EXPECT_EQ(software.UpToDate(), c.up_to_date) << c.web;
    EXPECT_EQ(software.LastWebVersionMoreRecent(), !c.up_to_date) << c.web;
  }
  EXPECT_TRUE(software.ShouldCheck());
}

TEST(UpdateAnswer, OnlyAVersionLineMakesAList)
{
  const struct
  {
    const char* name;
    std::string body;
    // Nothing means the body is no version list. The first line that is not blank decides alone,
    // so the words row fails despite the valid version on its second line.
    std::optional<std::string> newest;
  } cases[] = {
      {"version, tab and date", "4.0.0.120\t2010/05/01 10:00:00\n4.0.0.119\t2010/04/01 10:00:00\n",
       "4.0.0.120"},
      {"packed form", "040000A0=x\n", "4.0.0.160"},
      {"blank lines and a mark first", "\xEF\xBB\xBF\r\n\r\n  4.1  \r\n", "4.1"},
      {"version alone", "4", "4"},
      {"empty", "", std::nullopt},
      {"only blank lines", "\n \n\t\n", std::nullopt},
      {"html page", "<html><body>4.0.0.200</body></html>", std::nullopt},
      {"words", "You have the last version\n4.0.0.200\n", std::nullopt},
      {"packed form that is not hex", "zz=4.0\n", std::nullopt},
      {"version with letters", "4.0b\t2010/01/01\n", std::nullopt},
      {"double dot", "4..0\n", std::nullopt},
      {"trailing dot", "4.0.\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NewestVersionOfAnswer(c.body), c.newest) << c.name;
}

TEST(UpdatePanel, TextsFromOutsideAreEscaped)
{
  TPanelState state;
  state.connected = true;
  state.up_to_date = false;
  state.display_name = "QuivandaDVD 4";
  state.version = "4.0.0.120";
  // A stored value another program or an older check wrote.
  state.web_version = "9.0<img src=\"http://x/\">&";
  const std::string html = UpdatePanelHtml(state, TPanelMode::Status);
  EXPECT_NE(
      html.find("QuivandaDVD 4 : A new version (9.0&lt;img src=&quot;http://x/&quot;&gt;&amp;) is available"),
      std::string::npos)
      << html;
  // Escaping replaces the quote after the slash, so this sequence can appear only if the stored
  // text got through raw.
  EXPECT_EQ(html.find("http://x/\""), std::string::npos);

  state.up_to_date = true;
  state.display_name = "A<b>";
  const std::string current = UpdatePanelHtml(state, TPanelMode::Status);
  EXPECT_NE(current.find("A&lt;b&gt; : You have the last version (4.0.0.120)"), std::string::npos) << current;
  EXPECT_NE(current.find("href=\"GOTOQELSITE\""), std::string::npos);
  EXPECT_NE(current.find("href=\"CLOSEMAIN\""), std::string::npos);
  EXPECT_NE(current.find("href=\"SHOWOPTIONS\""), std::string::npos);
}

} // namespace
} // namespace qv
