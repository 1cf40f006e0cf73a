// The temporary files a killed write leaves beside its target: only those of a writer that no
// longer runs, which are plainly the program's own by their kind and what they hold, go.
#include "platform/dead_temporaries.h"

#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (and was waited for).
pid_t EndedProcess()
{
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A process that runs until the end of the test.
struct RunningProcess
{
  pid_t pid = ::fork();
  RunningProcess()
  {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~RunningProcess()
  {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(DeadTemporaries, OnlyTheLeftoversOfAnEndedWriterGo)
{
  const RunningProcess running;
  const std::string dead = std::to_string(EndedProcess());
  const std::string live = std::to_string(running.pid);
  const fs::path folder = test::TestFolder("settings");
  const fs::path target = folder / "settings.reg";
  std::ofstream(target) << "the settings";

  struct Case
  {
    const char* what;
    std::string name;
    enum
    {
      File,
      TwoLinks,
      Link,
      Folder,
      UsersWords,
    } kind;
    bool removed;
  };
  const Case cases[] = {
      {"an ended writer's file", "settings.reg.tmp." + dead + ".0123456789", Case::File, true},
      {"every letter of the random part", "settings.reg.tmp." + dead + ".klmnopqrsv", Case::File, true},
      {"a running writer's file", "settings.reg.tmp." + live + ".0123456789", Case::File, false},
      {"a file with a second name", "settings.reg.tmp." + dead + ".bcdefghijk", Case::TwoLinks, false},
      {"a link", "settings.reg.tmp." + dead + ".cdefghijkl", Case::Link, false},
      {"a folder", "settings.reg.tmp." + dead + ".defghijklm", Case::Folder, false},
      {"a random part too short", "settings.reg.tmp." + dead + ".012345678", Case::File, false},
      {"a random part too long", "settings.reg.tmp." + dead + ".0123456789a", Case::File, false},
      {"a letter outside the random alphabet", "settings.reg.tmp." + dead + ".012345678w", Case::File, false},
      {"capitals", "settings.reg.tmp." + dead + ".ABCDEFGHIJ", Case::File, false},
      {"a pid with a leading zero", "settings.reg.tmp.0" + dead + ".0123456789", Case::File, false},
      {"no pid", "settings.reg.tmp..0123456789", Case::File, false},
      {"something after the name", "settings.reg.tmp." + dead + ".0123456789.old", Case::File, false},
      {"another file's temporary", "settings.reg.bad.tmp." + dead + ".0123456789", Case::File, false},
      {"a name that ends like it", "old-settings.reg.tmp." + dead + ".0123456789", Case::File, false},
      {"another mark", "settings.reg.part." + dead + ".0123456789", Case::File, false},
      {"the user's words under the name", "settings.reg.tmp." + dead + ".efghijklmn", Case::UsersWords,
       false},
  };
  const fs::path elsewhere = folder / "kept-elsewhere";
  std::ofstream(elsewhere) << "the target of the link";
  for (const Case& c : cases) {
    const fs::path path = folder / c.name;
    switch (c.kind) {
    case Case::Link:
      fs::create_symlink(elsewhere, path);
      break;
    case Case::Folder:
      fs::create_directory(path);
      break;
    case Case::TwoLinks:
      std::ofstream(path) << "half a write";
      fs::create_hard_link(path, folder / (c.name + "-backup"));
      break;
    case Case::UsersWords:
      std::ofstream(path) << "my own notes";
      break;
    default:
      std::ofstream(path) << "half a write";
    }
  }

  const auto left = [&](const Case& c) { return fs::exists(fs::symlink_status(folder / c.name)); };
  // Every file here is this user's: a clean-up for another user takes none of them.
  // What the writer of these puts in them.
  const auto written = [](int fd) { return BeginsLike(fd, "half a write"); };
  EXPECT_EQ(ClearDeadTemporaries(target.string(), written, ::geteuid() + 1), std::vector<std::string>{});
  for (const Case& c : cases)
    EXPECT_TRUE(left(c)) << "another user's: " << c.what;
  // Without a test of what it holds, nothing is the writer's.
  EXPECT_EQ(ClearDeadTemporaries(target.string(), {}), std::vector<std::string>{});

  std::vector<std::string> removed = ClearDeadTemporaries(target.string(), written);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(left(c), !c.removed) << c.what;
    if (c.removed) expected.push_back((folder / c.name).string());
  }
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(test::ReadFile(target), "the settings");
  EXPECT_EQ(test::ReadFile(elsewhere), "the target of the link");
}

// A write stopped at any byte leaves a beginning of what it meant to write: the content tests
// take any such beginning, nothing included, and nothing else.
TEST(DeadTemporaries, ContentTestsTakeEveryBeginningOfAWriteAndNothingElse)
{
  const fs::path file = test::TestFolder("content") / "file";
  struct Case
  {
    std::string bytes;
    bool like_settings, like_log, beginning_of_mark;
  };
  const std::string mark = "0123456789abcdef0123456789abcdef\n";
  const Case cases[] = {
      {"", true, true, true},
      {"QEL-SE", true, false, false},
      {"QEL-SETTINGS 1\n[Software]\n", true, false, false},
      {"QEL-SETTINGS 2\n", false, false, false},
      {"\xEF\xBB\xBF"
       "2026-01-02 03:04",
       false, true, false},
      {"\xEF\xBB\xBF"
       "2026-01-02 03:04:05\tInfo\tStarted\r\n",
       false, true, false},
      {"\xEF\xBB\xBF"
       "2026-0a",
       false, false, false},
      {"0123456789", false, false, true},
      {mark, false, false, true},
      {mark + "more", false, false, false},
      {"my own notes", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(BeginsLike(fd, "QEL-SETTINGS 1\n"), c.like_settings);
    EXPECT_EQ(BeginsLike(fd, "\xEF\xBB\xBF####-##-## ##:##:##\t"), c.like_log);
    EXPECT_EQ(HoldsBeginningOf(fd, mark), c.beginning_of_mark);
    ::close(fd);
  }
}

// A file of lines is a writer's only when all of it is: its head, lines the writer writes each
// with its end, and a beginning of one more, cut anywhere, even inside a line's end. A first
// line of the writer's followed by anything else, or a file past the bound, is not.
TEST(DeadTemporaries, AFileOfLinesIsAWritersOnlyWhenEveryLineIsOneItWrites)
{
  const fs::path file = test::TestFolder("lines") / "file";
  const TLineRule rule = [](std::string_view line, bool whole) {
    return whole ? line == "record" : std::string_view("record").substr(0, line.size()) == line;
  };
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"HEA", true},
      {"HEAD\r\n", true},
      {"HEAD\r\nrecord\r\nrec", true},
      {"HEAD\r\nrecord\r", true},
      {"HEAD\r\nrecord\r\nrecord\r\n", true},
      {"HEAD\r\nmy own words\r\n", false},
      {"HEAD\r\nrecord\r\nmy own words", false},
      {"HEAD\r\nrecord\nrecord\r\n", false},
      {"HEAD\r\nrecord\r\nrecord\r\nrec", false}, // past the bound of 24 bytes
      {"HEAP\r\n", false},
  };
  for (const auto& [bytes, writers] : cases) {
    SCOPED_TRACE(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HoldsBeginningOfLines(fd, "HEAD\r\n", "\r\n", rule, 24), writers);
    ::close(fd);
  }
}

} // namespace
} // namespace qv
