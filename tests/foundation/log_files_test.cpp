/*
 * Runs the log component's file side in a temporary folder and reads the written files back as
 * bytes, lines and inode numbers. Text read from disk goes through FileLines and TextsOf, which
 * strip the byte-order mark, line ends, time and kind, so that tests compare plain texts. With
 * ConfigureProgramLogFiles, item 0 is the main log, stacked newest first over earlier sessions,
 * and item 1 the crash log, which lives only while a run lasts. Other tests clear these items and
 * set up one of their own. A log must be configured before Start, since Start already writes the
 * crash log and reports leftover ones.
 */
#include "common/test_folder.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

// The lines of a log file after checking its byte-order mark and CR LF endings.
std::vector<std::string> FileLines(const fs::path& path)
{
  std::string text = ReadFile(path);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF") << path;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << path;
  std::vector<std::string> lines;
  // Starts behind the three bytes of the mark. Each step passes both bytes of CR LF, so the
  // closing pair leaves pos at the size and adds no empty last line: "a\r\nb\r\n" gives "a" and
  // "b".
  std::size_t pos = 3;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The text part of a log line (after time and kind).
std::string TextOf(const std::string& line)
{
  // Looks for the second tab. In a line with no tab, npos + 1 wraps to 0, the outer search finds
  // nothing either and the whole line comes back. "2012-03-04 05:06:07\tWarning     \tabc" gives
  // "abc".
  std::size_t tab = line.find('\t', line.find('\t') + 1);
  return tab == std::string::npos ? line : line.substr(tab + 1);
}

std::vector<std::string> TextsOf(const std::vector<std::string>& lines)
{
  std::vector<std::string> texts;
  for (const auto& line : lines)
    texts.push_back(TextOf(line));
  return texts;
}

// Only the fixed middle of the line is matched, as the time and process number around it change
// from run to run.
bool IsStart(const std::string& text)
{
  return text.find(" Log session start ") != std::string::npos;
}
// The two blanks after "stop" are part of the text: they make it as long as "start ".
bool IsStop(const std::string& text)
{
  return text.find(" Log session stop  ") != std::string::npos;
}

// Gives each test an empty folder of its own. The XDG variables point into it before a test body
// creates a log, so the paths worked out from them stay inside root_ and go with it in TearDown.
class LogFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the X characters in place, so it needs a string it can write to.
    std::string pattern = (fs::temp_directory_path() / "qv_logfiles_XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    folder_ = root_ / "state" / "qel";
  }
  void TearDown() override { fs::remove_all(root_); }

  // One run of the program: start, the given lines, stop.
  void Run(const std::vector<std::string>& lines, int max_line = 5000)
  {
    // The log lives for this call only. There can be one log per process, so a test must not hold
    // its own while it calls Run.
    TCustomLog log;
    ConfigureProgramLogFiles(log);
    // Set before Start so that the limit holds for the save made at the close.
    log.Files()[0]->max_line = max_line;
    log.Start();
    for (const auto& line : lines)
      LogAdd(LK_INFO, line);
    log.Stop();
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(LogFilesTest, MainLogStacksSessionsNewestFirst)
{
  Run({"one", "two"});
  fs::path main = folder_ / "QuivandaDvd.log";
  auto first = TextsOf(FileLines(main));
  // Read from the top: the stop line, the two lines newest first, the start line and the two blank
  // lines that set a session apart.
  ASSERT_EQ(first.size(), 6u);
  EXPECT_TRUE(IsStop(first[0]));
  EXPECT_EQ(first[1], "two");
  EXPECT_EQ(first[2], "one");
  EXPECT_TRUE(IsStart(first[3]));
  EXPECT_EQ(first[4], " ");
  EXPECT_EQ(first[5], " ");

  // A run that logs nothing else still writes its session lines.
  Run({});
  auto second = TextsOf(FileLines(main));
  // An empty run adds four lines, stop, start and two blanks, above the six already there.
  ASSERT_EQ(second.size(), 10u);
  EXPECT_TRUE(IsStop(second[0]));
  EXPECT_TRUE(IsStart(second[1]));
  EXPECT_EQ(std::vector<std::string>(second.begin() + 4, second.end()), first);

  // At the line limit the oldest lines at the bottom go.
  Run({"three"}, 8);
  auto third = TextsOf(FileLines(main));
  // The new block has five lines (stop, "three", start, two blanks). On top of the ten old ones
  // that makes 15, so the limit of 8 leaves room for just the first three old lines.
  ASSERT_EQ(third.size(), 8u);
  EXPECT_EQ(third[1], "three");
  EXPECT_EQ(std::vector<std::string>(third.begin() + 5, third.end()),
            std::vector<std::string>(second.begin(), second.begin() + 3));

  // All three runs had this process's number, and each normal end removed the crash log of that
  // name.
  EXPECT_FALSE(fs::exists(folder_ / ("Quivanda_crash_PID" + std::to_string(::getpid()) + ".log")));
}

TEST_F(LogFilesTest, SavingTwiceInOneRunKeepsOneBlock)
{
  Run({"old"});
  fs::path main = folder_ / "QuivandaDvd.log";
  auto before = TextsOf(FileLines(main));
  struct stat st_before
  {
  };
  ::stat(main.c_str(), &st_before);
  {
    TCustomLog log;
    ConfigureProgramLogFiles(log);
    log.Start();
    LogAdd(LK_INFO, "a");
    // Writes the running session into the main log ahead of the close, so that the save made by
    // Stop meets a block of its own session.
    ASSERT_TRUE(log.Files()[0]->DoSave());
    // The file is replaced as a whole, never rewritten in place.
    struct stat st_after
    {
    };
    ::stat(main.c_str(), &st_after);
    // Two files that exist side by side cannot share an inode number, so a changed number shows
    // that a new file was put at the name.
    EXPECT_NE(st_before.st_ino, st_after.st_ino);
    LogAdd(LK_INFO, "b");
    log.Stop();
  }
  auto after = TextsOf(FileLines(main));
  // One block of six lines (stop, "b", "a", start, two blanks) above the old content. Had the
  // block of the first save stayed, "a" and its start line would be there twice.
  ASSERT_EQ(after.size(), 6u + before.size());
  EXPECT_TRUE(IsStop(after[0]));
  EXPECT_EQ(after[1], "b");
  EXPECT_EQ(after[2], "a");
  EXPECT_TRUE(IsStart(after[3]));
  EXPECT_EQ(std::vector<std::string>(after.begin() + 6, after.end()), before);
  // Both saves must also have cleaned up the temporary files they went through.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(LogFilesTest, CrashLogGrowsByAppendingAndGoesAtNormalEnd)
{
  fs::path crash = folder_ / ("Quivanda_crash_PID" + std::to_string(::getpid()) + ".log");
  TCustomLog log;
  ConfigureProgramLogFiles(log);
  EXPECT_EQ(log.Files()[1]->FqFileName(), crash.string());
  log.Start();
  // The crash log is there from the start, before any line is added, so that even an early crash
  // leaves a trace.
  ASSERT_TRUE(fs::exists(crash));
  std::string first = ReadFile(crash);
  struct stat st_first
  {
  };
  ::stat(crash.c_str(), &st_first);
  LogAdd(LK_WARNING, "first");
  LogAdd(LK_ERROR, "second");
  std::string later = ReadFile(crash);
  struct stat st_later
  {
  };
  ::stat(crash.c_str(), &st_later);
  EXPECT_EQ(st_first.st_ino, st_later.st_ino) << "appended, not replaced";
  // What was written first must still be there byte for byte, with the new lines behind it.
  // Together with the unchanged inode number this tells appending from rewriting.
  ASSERT_EQ(later.substr(0, first.size()), first);
  auto texts = TextsOf(FileLines(crash));
  // Unlike the main log this file runs oldest first and has no blank lines around the session.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_TRUE(IsStart(texts[0]));
  EXPECT_EQ(texts[1], "first");
  EXPECT_EQ(texts[2], "second");
  EXPECT_FALSE(fs::exists(folder_ / "QuivandaDvd.log")) << "the main log waits for the close";
  log.Stop();
  EXPECT_FALSE(fs::exists(crash));
  EXPECT_TRUE(fs::exists(folder_ / "QuivandaDvd.log"));
  // A boolean line is taken even while the log is not running, where a plain LogAdd would be
  // dropped. That makes it the line that could wrongly write the file again.
  LogAddBoolean(LK_INFO, "taken after the stop", true);
  EXPECT_FALSE(fs::exists(crash)) << "a late line does not bring the crash log back";
}

TEST_F(LogFilesTest, LeftoverCrashLogIsReported)
{
  fs::create_directories(folder_);
  // The number stands for a process that is not running; the crash log of a live process would not
  // be reported.
  std::ofstream(folder_ / "Quivanda_crash_PID999999.log") << "old run\r\n";
  std::ofstream(folder_ / "Other_crash_PID1.log") << "not ours\r\n";
  TCustomLog log;
  ConfigureProgramLogFiles(log);
  std::vector<std::string> reported;
  // Has to be set before Start, which is when the leftover files are looked for and handed to it.
  log.SetOnCrashFilePresent([&](TCustomLog&, const std::string& file, TLogFile& item) {
    EXPECT_EQ(&item, log.Files()[1].get());
    reported.push_back(file);
  });
  log.Start();
  // The second file has another name in front of "_crash_PID", so it does not count as one of the
  // program's own.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (folder_ / "Quivanda_crash_PID999999.log").string());
  std::string again;
  // The file is still on disk, yet a second question to the same item answers no, which keeps one
  // crash from being reported twice.
  EXPECT_FALSE(log.Files()[1]->crashfile_exists(again)) << "checked once per file item";
  log.Stop();
  EXPECT_TRUE(fs::exists(folder_ / "Quivanda_crash_PID999999.log")) << "left for the owner to deal with";
}

// Only the crash log that was found and reported is removed: a file put at its name since
// (a user's copy moved back, say) stays.
TEST_F(LogFilesTest, AFilePutAtAFoundCrashLogsNameIsKept)
{
  fs::create_directories(folder_);
  const fs::path crash = folder_ / "Quivanda_crash_PID999999.log";
  std::ofstream(crash) << "old run\r\n";
  TCustomLog log;
  ConfigureProgramLogFiles(log);
  std::vector<std::string> reported;
  log.SetOnCrashFilePresent(
      [&](TCustomLog&, const std::string& file, TLogFile&) { reported.push_back(file); });
  log.Start();
  ASSERT_EQ(reported, std::vector<std::string>{crash.string()});
  // The reported file lives on under another name, so the one created next is sure to be a
  // different file and not the old inode used again.
  fs::rename(crash, folder_ / "kept.log");
  std::ofstream(crash) << "the user's own\r\n";
  // The path matches the reported one but the file behind it does not, so the removal is refused
  // and its text stays.
  EXPECT_FALSE(log.Files()[1]->RemoveEarlierCrashLog(crash.string()));
  EXPECT_EQ(ReadFile(crash), "the user's own\r\n");
  log.Stop();
}

TEST_F(LogFilesTest, CrashLogsOfEarlierRunsAreReportedInTheLogAndRemoved)
{
  fs::create_directories(folder_);
  std::ofstream(folder_ / "Quivanda_crash_PID999998.log") << "first run\r\nits last words\r\n";
  std::ofstream(folder_ / "Quivanda_crash_PID999999.log") << "second run\r\n";
  std::ofstream(folder_ / "Other_crash_PID1.log") << "not ours\r\n";
  TCustomLog log;
  ConfigureProgramLogFiles(log);
  // Starts the log itself, so Start is not called here. It reports each leftover file in the log,
  // removes it and returns the paths.
  const std::vector<std::string> reported = StartReportingCrashLogs(log);
  EXPECT_EQ(reported, (std::vector<std::string>{(folder_ / "Quivanda_crash_PID999998.log").string(),
                                                (folder_ / "Quivanda_crash_PID999999.log").string()}));
  std::vector<std::string> texts;
  // Leaves out the session start line, so that the indexes below count only the report.
  for (const auto& r : log.LogEvents())
    if (r->Kind != LK_DECORATION) texts.push_back(r->Unlocalised);
  // One heading for each crash log, followed by its lines marked with "> ": 1 + 2 for the first
  // and 1 + 1 for the second.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "An earlier run ended abnormally; its crash log \"" + reported[0] + "\" ends with:");
  EXPECT_EQ(texts[1], "> first run");
  EXPECT_EQ(texts[2], "> its last words");
  EXPECT_EQ(texts[4], "> second run");
  EXPECT_FALSE(fs::exists(reported[0]));
  EXPECT_FALSE(fs::exists(reported[1]));
  EXPECT_TRUE(fs::exists(folder_ / "Other_crash_PID1.log"));
  EXPECT_TRUE(fs::exists(log.Files()[1]->FqFileName())) << "this run's own crash log is kept";
  log.Stop();
  // The main log keeps the report once the run has ended well.
  std::ifstream main_log(folder_ / "QuivandaDvd.log");
  const std::string saved((std::istreambuf_iterator<char>(main_log)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("> its last words"), std::string::npos);
}

TEST_F(LogFilesTest, SecondProcessDoesNotReportTheCrashLog)
{
  fs::create_directories(folder_);
  std::ofstream(folder_ / "Quivanda_crash_PID999999.log") << "old run\r\n";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    TCustomLog first;
    ConfigureProgramLogFiles(first);
    int first_reports = 0;
    first.SetOnCrashFilePresent([&](TCustomLog&, const std::string&, TLogFile&) { ++first_reports; });
    first.Start();
    // The handler only counts and removes nothing, so the file is still there when the child looks
    // for it.
    EXPECT_EQ(first_reports, 1);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A fresh process of its own: the inherited log object is not ours to use.
      ::close(pipe_fds[0]);
      // An item without a log, given the same name, place and trigger as a crash log item, so that
      // it looks for the same files as the parent did.
      TLogFile probe(nullptr, 1);
      probe.name = "Quivanda_crash";
      probe.location = SP_LOGS;
      probe.path = "qel";
      probe.storage_style = LSS_OVERWRITE;
      probe.trigger = LST_CRASH_LOG_FILE;
      std::string found;
      char answer = probe.crashfile_exists(found) ? 'y' : 'n';
      (void)!::write(pipe_fds[1], &answer, 1);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char answer = '?';
    // The parent has closed its own write end by now. A child that dies without answering
    // therefore gives end of file, which is 0, and not an endless wait.
    EXPECT_EQ(::read(pipe_fds[0], &answer, 1), 1);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(answer, 'n');
    first.Stop();
  }
}

struct SortCase
{
  TLog_Sorting style;
  std::vector<std::string> expected;
};

TEST_F(LogFilesTest, SortStylesAndLineLimit)
{
  // The styles that keep the order of adding are LS_NONE, LS_ID and LS_MOST_RECENT_LAST.
  // LS_MOST_VERBOSE_FIRST puts the critical line on top, and of the two lines of equal kind the
  // later one comes first; LS_MOST_VERBOSE_LAST is its exact reverse.
  const std::vector<SortCase> cases = {
      {LS_NONE, {"b info", "c critical", "a warning", "d info"}},
      {LS_ID, {"b info", "c critical", "a warning", "d info"}},
      {LS_MOST_RECENT_FIRST, {"d info", "a warning", "c critical", "b info"}},
      {LS_MOST_RECENT_LAST, {"b info", "c critical", "a warning", "d info"}},
      {LS_MOST_VERBOSE_FIRST, {"c critical", "a warning", "d info", "b info"}},
      {LS_MOST_VERBOSE_LAST, {"b info", "d info", "a warning", "c critical"}},
      {LS_ALPHABETICAL, {"a warning", "b info", "c critical", "d info"}},
  };
  TCustomLog log;
  log.ClearFiles();
  TLogFile& file = log.AddFile();
  // A full path also switches the item's location to SP_ABSOLUTE, so its folder no longer depends
  // on the XDG variables.
  file.SetFqFileName((root_ / "sorted" / "x.log").string());
  EXPECT_EQ(file.location, SP_ABSOLUTE);
  EXPECT_EQ(file.FqFileName(), (root_ / "sorted" / "x.log").string());
  file.storage_style = LSS_OVERWRITE;
  // Without the decoration kind the session start line stays out of the file, and just the four
  // lines below are compared.
  file.save_in_logfile = 0x00FF & ~LogKindBit(LK_DECORATION);
  log.Start();
  LogAdd(LK_INFO, "b info");
  LogAdd(LK_CRITICAL, "c critical");
  LogAdd(LK_WARNING, "a warning");
  LogAdd(LK_INFO, "d info");
  for (const auto& c : cases) {
    // The same records are saved again for each style. LSS_OVERWRITE drops the previous result, so
    // the cases do not pile up.
    file.sort_style = c.style;
    ASSERT_TRUE(file.DoSave()) << int(c.style);
    EXPECT_EQ(TextsOf(FileLines(file.FqFileName())), c.expected) << int(c.style);
  }
  file.sort_style = LS_MOST_VERBOSE_FIRST;
  // The limit applies after sorting and cuts at the bottom: of critical, warning, "d info", "b
  // info" the last one goes.
  file.max_line = 3;
  ASSERT_TRUE(file.DoSave());
  EXPECT_EQ(TextsOf(FileLines(file.FqFileName())),
            (std::vector<std::string>{"c critical", "a warning", "d info"}));
  file.save_in_logfile = LogKindBit(LK_HINT);
  EXPECT_FALSE(file.DoSave()) << "no record of the file's kinds";
  log.ClearFiles();
}

TEST_F(LogFilesTest, SaveRulesAndFailures)
{
  TCustomLog log;
  log.ClearFiles();
  TLogFile& file = log.AddFile();
  EXPECT_EQ(file.name, "logfile1");
  // Without a path of its own a new item goes to the data folder, under its default name.
  EXPECT_EQ(file.FqFileName(), (root_ / "data" / "log" / "logfile1.log").string());
  // A name equal to the default is not kept as one of its own, so it reads back empty.
  file.set_filename("logfile1");
  EXPECT_EQ(file.filename(), "");
  // A plain file in place of the parent folder makes the save fail whoever runs the test, where
  // missing rights would not stop root.
  std::ofstream(root_ / "blocker") << "a file where a folder should be";
  file.SetFqFileName((root_ / "blocker" / "x.log").string());
  // From here on LogAdd itself saves, so this test never calls DoSave.
  file.trigger = LST_ON_EVERY_CHANGE;
  file.save_if_contains = LogKindBit(LK_ERROR);
  file.storage_style = LSS_APPEND_BOTTOM;
  file.sort_style = LS_ID;

  log.Start();
  EXPECT_FALSE(file.SaveRequired(false)) << "no error line yet";
  LogAdd(LK_ERROR, "bad");
  EXPECT_FALSE(fs::exists(root_ / "blocker" / "x.log"));
  EXPECT_FALSE(file.SaveRequired(true)) << "the failed save moved the saved id on";

  // Only the place changes. The records of the session are still in the log, so the next save can
  // write them all.
  file.SetFqFileName((root_ / "ok" / "x.log").string());
  LogAdd(LK_INFO, "next");
  auto texts = TextsOf(FileLines(root_ / "ok" / "x.log"));
  // Two blanks, the start line, "bad", the message about the failed save and "next", oldest first.
  // An info line is enough to save here, as the session already holds an error.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], " ");
  EXPECT_TRUE(IsStart(texts[2]));
  // The failed save said so, naming the folder.
  EXPECT_EQ(texts[4], "The log cannot be written in the folder \"" + (root_ / "blocker").string() +
                          "\" (Not a directory); it is not kept");
  EXPECT_EQ(texts[5], "next");
  LogAdd(LK_INFO, "more");
  texts = TextsOf(FileLines(root_ / "ok" / "x.log"));
  ASSERT_EQ(texts.size(), 7u) << "the session block is replaced, not repeated";
  EXPECT_EQ(texts[6], "more");

  file.trigger = LST_ONCE_PER_MINUTE;
  LogAdd(LK_INFO, "quiet");
  // The last save was a moment ago, so the minute is not over; passing true asks for the save
  // regardless of that.
  EXPECT_FALSE(file.SaveRequired(false));
  EXPECT_TRUE(file.SaveRequired(true));
  log.ClearFiles();
}

TEST_F(LogFilesTest, OlderFileInUtf16IsKeptBelowTheNewBlock)
{
  fs::create_directories(folder_);
  // "old line" in UTF-16 little endian with its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("old \xE9 line\r\n")) {
    utf16 += c;
    // These characters are all below 256, so the high byte, second in little endian, is zero.
    utf16 += '\0';
  }
  // Two bytes of mark and four characters of two bytes each put the low byte of the fifth
  // character at 2 + 2 * 4 = 10.
  utf16[2 + 2 * 4] = '\xE9';
  std::ofstream(folder_ / "QuivandaDvd.log", std::ios::binary) << utf16;
  Run({"new"});
  auto lines = FileLines(folder_ / "QuivandaDvd.log");
  // Five lines of the new session, then the old one, converted: the single character E9 becomes
  // the two UTF-8 bytes C3 A9.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "old \xC3\xA9 line");
}

TEST_F(LogFilesTest, BackgroundSavingWritesAfterNewLines)
{
  TCustomLog log;
  log.ClearFiles();
  TLogFile& file = log.AddFile();
  file.SetFqFileName((root_ / "bg.log").string());
  file.trigger = LST_ON_EVERY_CHANGE;
  file.storage_style = LSS_OVERWRITE;
  log.SetThreadSave(true);
  log.Start();
  LogAdd(LK_INFO, "in the background");
  log.SetThreadSave(false); // saves once more and ends the thread
  // The thread has ended by now, so nothing writes the file while it is read.
  auto texts = TextsOf(FileLines(root_ / "bg.log"));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "in the background");
  log.ClearFiles();
}

TEST(InsertBeforeExtensionTest, Cases)
{
  // Only a dot in the last part of the path starts an extension, and of several dots the last one
  // counts. Without an extension the text goes to the end.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/a/log.txt", "_1", "/a/log_1.txt"},
      {"/a/b.c/log", "_1", "/a/b.c/log_1"},
      {"name", "_PID*", "name_PID*"},
      {"x.tar.gz", "_2", "x.tar_2.gz"},
  };
  for (const auto& [path, text, expected] : cases)
    EXPECT_EQ(insert_before_extension(path, text), expected) << path;
}

TEST(LogFileNameTest, TimedNameCarriesTheStartTime)
{
  TLogFile file(nullptr, 4);
  file.SetFqFileName("/var/tmp/run.log");
  file.storage_style = LSS_TIMED_LOGFILENAME;
  std::string name = file.FqFileName();
  EXPECT_EQ(name.rfind("/var/tmp/run_", 0), 0u) << name;
  // The time itself changes from run to run, so only its width is checked, against a pattern of
  // the same length.
  EXPECT_EQ(name.size(), std::string("/var/tmp/run_yyyy-mm-dd_hh-nn-ss.log").size()) << name;
  EXPECT_FALSE(file.DoSave()) << "no log";
}

} // namespace
} // namespace qv
