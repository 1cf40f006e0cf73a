/*
 * Checks the log in memory: how a record is laid out, which lines are accepted, how they are
 * translated and how they reach the handlers. The fixture removes the file items, so the tests
 * read the records back through LogEvents, mostly by way of Texts or Lines. The log is one per
 * process and the text translator belongs to the process too, so both must be gone before the next
 * test. Lines added on the main thread reach the handler at once, while those of other threads
 * wait in a queue until the main thread adds a line or calls ProcessNotifications.
 */
#include "foundation/log_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace qv {
namespace {

std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s)
{
  // tm counts years from 1900 and months from 0. With tm_isdst at -1 mktime finds out itself
  // whether summer time applies, so the hour comes back unchanged in whatever zone the test runs.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::vector<std::string> Texts(const TCustomLog& log)
{
  std::vector<std::string> texts;
  for (const auto& record : log.LogEvents())
    texts.push_back(record->localised);
  return texts;
}

// The texts without the session lines.
std::vector<std::string> Lines(const TCustomLog& log)
{
  std::vector<std::string> texts;
  // The log marks its session lines with itself as Source; lines added by LogAdd have none.
  for (const auto& record : log.LogEvents())
    if (record->Source != &log) texts.push_back(record->localised);
  return texts;
}

TEST(LogRecordTest, LineAndPlaceholderLayouts)
{
  TLogRecord record;
  record.Id = 42;
  record.Kind = LK_WARNING;
  record.When = LocalTime(2012, 3, 4, 5, 6, 7) + std::chrono::milliseconds(89);
  record.Ticks = 123456;
  record.Unlocalised = "abc";
  // The text holds a placeholder of its own to show that inserted text is not expanded again:
  // {loctext} must give "xyz {id}" and not "xyz 42".
  record.localised = "xyz {id}";
  EXPECT_EQ(record.GetLine(false), "2012-03-04 05:06:07\tWarning     \tabc");
  EXPECT_EQ(record.GetLine(true), "2012-03-04 05:06:07\tWarning     \txyz {id}");
  EXPECT_EQ(record.GetFormatedLine("{id}|{date}|{time}|{datetime}|{kind}|{engtext}|{loctext}|{tick}"),
            "42|2012-03-04|05:06:07|2012-03-04 05:06:07|Warning     |abc|xyz {id}|123456");
  // Here "nn" is minutes and "mmm" the short month name. "zzz" pads to three digits, so 89 ms
  // gives 089.
  EXPECT_EQ(FormatLogTime("dd-mmm hh:nn:ss.zzz", record.When), "04-Mar 05:06:07.089");
  // Single letters drop the leading zero, so March 4 gives 3/4, and text in quotes is copied as it
  // is.
  EXPECT_EQ(FormatLogTime("yy/m/d 'h' mmmm", record.When), "12/3/4 h March");
}

TEST(LogRecordTest, KindTextIsExactAndTwelveCharacters)
{
  // The equal width keeps the text column of the log lines aligned.
  for (int k = 0; k < LogKindCount; ++k)
    EXPECT_EQ(LogKindText(static_cast<TLog_Kind>(k)).size(), 12u) << k;
  TLogRecord record;
  record.Kind = LK_INFO;
  // The text must match in full, with its padding and capitals. Anything else leaves the kind as
  // it was.
  record.SetKind_AsText("Error");
  EXPECT_EQ(record.Kind, LK_INFO);
  record.SetKind_AsText("error       ");
  EXPECT_EQ(record.Kind, LK_INFO);
  record.SetKind_AsText("Error       ");
  EXPECT_EQ(record.Kind, LK_ERROR);
  record.SetKind_AsText("DEBUG LVL 5 ");
  EXPECT_EQ(record.Kind, LK_DBG_5);
}

class LogTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    log_ = std::make_unique<TCustomLog>();
    // Also takes away the need for English texts, which formatted lines keep only if some file
    // writes them.
    log_->ClearFiles(); // nothing of these tests goes to disk
  }
  void TearDown() override
  {
    // The log goes first so that the next SetUp can create one, and the translator is taken back
    // because it would outlive the test.
    log_.reset();
    SetTextTranslator(nullptr);
  }
  std::unique_ptr<TCustomLog> log_;
};

TEST_F(LogTest, OnlyOneLogPerProcess)
{
  EXPECT_EQ(TCustomLog::Current(), log_.get());
  try {
    // The constructor throws, and the failed attempt must leave the first log registered as the
    // current one.
    TCustomLog second;
    FAIL() << "a second log was created";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Log component can be only added once per application");
  }
  EXPECT_EQ(TCustomLog::Current(), log_.get());
  log_.reset();
  // Destroying the log clears the registration. The free functions then find no log and do
  // nothing.
  EXPECT_EQ(TCustomLog::Current(), nullptr);
  LogAdd(LK_ERROR, "nobody listens"); // harmless without a log
  LogAddFmt(LK_ERROR, "%d", {1});
  LogAddBoolean(LK_ERROR, "x", true);
}

TEST_F(LogTest, SessionLinesAndIds)
{
  // Plain lines are dropped while the log is not running, both here and after Stop.
  log_->AddLog(LK_INFO, "before start");
  EXPECT_TRUE(log_->LogEvents().empty());
  log_->Start();
  log_->AddLog(LK_INFO, "during");
  log_->Stop();
  log_->Stop(); // a stopped log stays as it is
  log_->AddLog(LK_INFO, "after stop");
  log_->Start();

  auto records = log_->LogEvents();
  // Start, "during", stop and the second start. The second Stop adds nothing, and the ids run on
  // from 1 to 4 across both sessions.
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i]->Id, i + 1);
  const std::string stars(20, '*');
  const std::string pid = " PID " + std::to_string(::getpid()) + stars;
  EXPECT_EQ(records[0]->Kind, LK_DECORATION);
  EXPECT_EQ(records[0]->Source, log_.get());
  // rfind with position 0 tests for a prefix without searching further along the text.
  EXPECT_EQ(records[0]->Unlocalised.rfind(stars + " Log session start ", 0), 0u) << records[0]->Unlocalised;
  // The time cannot be known in advance, so its length is checked with a pattern of the same
  // width.
  EXPECT_EQ(records[0]->Unlocalised.size(),
            (stars + " Log session start yyyy-mm-dd hh:nn:ss.zzz").size() + pid.size());
  EXPECT_EQ(records[0]->Unlocalised.substr(records[0]->Unlocalised.size() - pid.size()), pid);
  EXPECT_EQ(records[2]->Unlocalised.rfind(stars + " Log session stop  ", 0), 0u) << records[2]->Unlocalised;
  EXPECT_EQ(records[1]->localised, "during");
  EXPECT_EQ(records[1]->Source, nullptr);
}

TEST_F(LogTest, AcceptedKindsAndBooleanLines)
{
  // Taken although the log has not started and this kind is not accepted by default: boolean lines
  // pass both checks.
  log_->AddBoolean("before start", true, LK_DBG_5);
  log_->Start();
  LogAdd(LK_DBG_5, "debug 5 is not taken by default");
  LogAdd(LK_DBG_4, "debug 4");
  LogAddText(LK_INFO, "text");
  LogAddBoolean(LK_DBG_5, "flag", false);
  // Replaces the whole set of accepted kinds, so even info lines are dropped from here on.
  log_->Accept_kinds = LogKindBit(LK_ERROR);
  LogAdd(LK_INFO, "info now dropped");
  LogAdd(LK_ERROR, "error");
  EXPECT_EQ(Lines(*log_),
            (std::vector<std::string>{"[x] before start", "debug 4", "text", "[ ] flag", "error"}));
}

TEST_F(LogTest, FormattedLines)
{
  log_->Start();
  LogAddFmt(LK_INFO, "%d files in \"%s\"", {3, "x"});
  // Arguments that do not fit the format raise nothing; the format itself is logged instead, so
  // the line is not lost.
  LogAddFmt(LK_INFO, "%d needs a number", {"text"});
  EXPECT_EQ(log_->LastLogEntry(), "%d needs a number");
  auto records = log_->LogEvents();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]->localised, "3 files in \"x\"");
  // No file writes the English text, so it is not kept for formatted lines.
  EXPECT_EQ(records[1]->Unlocalised, "");
}

TEST_F(LogTest, TranslationThroughTranslatorAndEvent)
{
  SetTextTranslator([](std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  });
  // The translator also works without a line being logged, and needs no log for it.
  EXPECT_EQ(LocalisedText("abc"), "ABC");
  TLogFile& english = log_->AddFile(); // some file wants the English texts
  english.save_localised = false;
  // With no kind set, no line can meet the condition for a save.
  english.save_if_contains = 0; // and is never written
  log_->Start();
  LogAdd(LK_INFO, "plain");
  LogAddFmt(LK_INFO, "count %d", {5});
  LogAddBoolean(LK_INFO, "flag", true);
  // Once this handler is set it takes the translator's place: it gets "evented" unchanged, and its
  // result is not put into capitals.
  log_->SetOnTranslationRequest([](TCustomLog&, TLog_Kind kind, std::string& text) {
    text = std::string(LogKindText(kind).substr(0, 4)) + ":" + text;
  });
  LogAdd(LK_ERROR, "evented");
  auto records = log_->LogEvents();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1]->localised, "PLAIN");
  EXPECT_EQ(records[1]->Unlocalised, "plain");
  EXPECT_EQ(records[2]->localised, "COUNT 5");
  EXPECT_EQ(records[2]->Unlocalised, "count 5");
  EXPECT_EQ(records[3]->localised, "[X] FLAG");
  EXPECT_EQ(records[3]->Unlocalised, "[x] flag");
  EXPECT_EQ(records[4]->localised, "Erro:evented");
  // This line was logged by Start, before the handler was set, so it still went through the
  // translator.
  EXPECT_NE(records[0]->localised.find("LOG SESSION START"), std::string::npos);
  SetTextTranslator(nullptr);
  EXPECT_EQ(LocalisedText("abc"), "abc");
}

TEST_F(LogTest, WorkerNeverWaitsForTheMainThread)
{
  std::vector<std::uint32_t> seen;
  std::vector<std::thread::id> threads;
  // Atomic because the wake-up runs on the worker's thread. The two vectors need no lock, as the
  // handler that fills them runs on the main thread only.
  std::atomic<int> wakeups{0};
  log_->SetOnLogAdded([&](TCustomLog&, const TLogRecord& record) {
    seen.push_back(record.Id);
    threads.push_back(std::this_thread::get_id());
  });
  log_->SetNotificationWakeup([&] { ++wakeups; });
  log_->Start();
  ASSERT_EQ(seen.size(), 1u) << "a line of the main thread is handled at once";

  // The main thread is busy waiting for the worker and serves no hand-over meanwhile.
  auto worker = std::async(std::launch::async, [] {
    for (int i = 0; i < 50; ++i)
      LogAddFmt(LK_INFO, "worker line %d", {i});
  });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "worker blocked";
  // The 50 lines are queued, not delivered: just the session start line has been seen, though the
  // worker asked for a wake-up with each line.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(wakeups.load(), 50);

  // A line of the main thread first delivers what the workers queued, in order.
  LogAdd(LK_INFO, "main again");
  // The start line, the 50 from the queue and the new one, which makes 52. Ids in rising order
  // show that the queue was emptied before the new line was delivered.
  ASSERT_EQ(seen.size(), 52u);
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], i + 1);
  for (auto id : threads)
    EXPECT_EQ(id, std::this_thread::get_id());

  std::thread([] { LogAdd(LK_INFO, "late"); }).join();
  // Returns how many queued lines were delivered; joining the thread first makes sure that its
  // line is in the queue.
  EXPECT_EQ(log_->ProcessNotifications(), 1);
  std::thread([&] { EXPECT_EQ(log_->ProcessNotifications(), 0) << "only the main thread delivers"; }).join();
}

TEST_F(LogTest, FailingHandlerIsDroppedAndReported)
{
  int calls = 0;
  log_->SetOnLogAdded([&](TCustomLog&, const TLogRecord&) {
    ++calls;
    // Thrown for the first line, that of Start. The handler is dropped at once, so it is not
    // called for the report of its own failure either.
    throw std::runtime_error("boom");
  });
  log_->Start();
  LogAdd(LK_INFO, "next");
  EXPECT_EQ(calls, 1);
  auto texts = Texts(*log_);
  // The session start line, the report about the handler and "next". The exception does not reach
  // the caller, and logging goes on.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Exception raised during log notification. Message \"boom\"");
  EXPECT_EQ(log_->LogEvents()[1]->Kind, LK_CRITICAL);
  EXPECT_EQ(texts[2], "next");
}

TEST_F(LogTest, ExceptionAndCommandLineEntries)
{
  log_->Start();
  // Removes the session start line, so that the indexes below start at the first entry under test.
  log_->Clear();
  log_->AddException(std::invalid_argument("bad value"));
  TExceptionRecord inner{0x12345678, 0, 0x10, {}, nullptr};
  // The flag 1 makes the entry "Non continuable", while 0 in the inner record gives "Continuable".
  // The last field links to that inner record, which is logged after the outer one.
  TExceptionRecord outer{0xC0000005, 1, 0x401000, {0, 0xDEAD}, &inner};
  log_->AddException(outer);
  log_->AddCommandLine({"/usr/bin/quivanda", "-file=a.avi", "licence_KEY=secret"}, true, LK_INFO);
  auto texts = Texts(*log_);
  // One line for the C++ exception, four for the outer record with its two parameters, two for the
  // link and the inner record, and two for the command line. The argument with "licence_KEY"
  // leaves no line at all.
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[0], "Exception \"std::invalid_argument\" : \"bad value\"");
  EXPECT_EQ(texts[1],
            "Non continuable external exception 0xC0000005 [ACCESS VIOLATION] raised at address 0x00401000");
  EXPECT_EQ(texts[2], "Number of parameters 2");
  EXPECT_EQ(texts[3], " 0 - 0x00000000");
  EXPECT_EQ(texts[4], " 1 - 0x0000DEAD");
  // The inner record lies at another address in each run, so only the start of the line is
  // compared.
  EXPECT_EQ(texts[5].rfind("Linked to exception record 0x", 0), 0u);
  // A code without a known name is shown as [?]. With no parameters the line about their number is
  // left out too, and the command line follows directly.
  EXPECT_EQ(texts[6], "Continuable external exception 0x12345678 [?] raised at address 0x00000010");
  EXPECT_EQ(texts[7], "Paramstr #00 : \"/usr/bin/quivanda\"");
  EXPECT_EQ(texts[8], "Paramstr #01 : \"-file=a.avi\"");
}

TEST_F(LogTest, EnvironmentEntries)
{
  log_->Start();
  log_->Clear();
  // Zero means no error, so nothing is logged.
  log_->AddWinError(0);
  EXPECT_TRUE(log_->LogEvents().empty());
  log_->AddWinError(ENOENT);
  log_->AddMemory(LK_INFO);
  log_->AddBasicInfo(LK_INFO);
  auto texts = Texts(*log_);
  // One line for the error, eight about the memory and at least four of basic information. The
  // last part may be longer, so its final lines are counted from the end.
  ASSERT_GE(texts.size(), 1u + 8u + 4u);
  EXPECT_EQ(texts[0], "Windows Error 0x00000002 - \"No such file or directory\"");
  const char* memory[] = {
      "Total Physical Memory : ", "Available Physical Memory : ", "Memory Load  : ",
      "Total Virtual Memory : ",  "Available Virtual Memory : ",  "Available extended Virtual Memory : ",
      "Total Memory : ",          "Available Memory : "};
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(texts[1 + i].rfind(memory[i], 0), 0u) << texts[1 + i];
  // The third memory line, at 1 + 2, is the load, given in per cent.
  EXPECT_EQ(texts[3].back(), '%');
  EXPECT_EQ(texts[9].rfind("OS : ", 0), 0u);
  // The test program's own name appears here, so renaming its binary means changing this text.
  EXPECT_NE(texts[10].find("foundation_log_test"), std::string::npos) << texts[10];
  EXPECT_EQ(texts[texts.size() - 2].rfind("User default language   : ", 0), 0u);
  EXPECT_EQ(texts.back().rfind("System default language : ", 0), 0u);
}

// The languages the log reports are those the user's session asks for (the program keeps the
// C library's own locale at "C"), in gettext's order: LANGUAGE's first entry, LC_ALL,
// LC_MESSAGES, LANG.
TEST_F(LogTest, TheLanguagesReportedAreTheSessions)
{
  const char* const names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // Keeps an unset variable apart from an empty one, so that each can be put back as it was.
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  struct Case
  {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* shown;
  };
  // Each case sets a variable that wins over those to its right. The name is cut before the
  // character set, so "it_IT.UTF-8@euro" gives "it_IT", and of the list "pt_BR:en" the first entry
  // counts.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr_FR"},
      {nullptr, nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"},
      {nullptr, "it_IT.UTF-8@euro", "de_DE.UTF-8", "fr_FR.UTF-8", "it_IT"},
      {"pt_BR:en", nullptr, nullptr, "fr_FR.UTF-8", "pt_BR"},
  };
  log_->Start();
  for (const Case& c : cases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    // Unsets the variables without a value; one left over from the user's session could otherwise
    // win over the case.
    for (std::size_t i = 0; i < 4; ++i)
      values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
    log_->Clear();
    log_->AddBasicInfo(LK_INFO);
    const auto texts = Texts(*log_);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], std::string("User default language   : ") + c.shown);
    EXPECT_EQ(texts.back(), std::string("System default language : ") + c.shown);
  }
  // The environment belongs to the whole process, so the saved values go back for the tests that
  // follow.
  for (const auto& [n, v] : saved)
    v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
}

} // namespace
} // namespace qv
