/*
 * Runs WriteUpdateFile on real folders and compares the list file and the reported messages with
 * what is expected. The fixture gives each test a folder of its own, and its Updater helper fixes
 * the program path, version, clock and separators, so the written line is known to the second.
 * Messages collect in a vector of the fixture. The calls here return true even when the list
 * cannot be written, so the outcome is judged by the file and the messages. The closing test
 * instead looks at an updater on which nothing was set.
 */
#include "update/tray_updater.h"

#include "foundation/utils.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadAll(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& text)
{
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the caller goes on.
  std::ofstream(p, std::ios::binary) << text;
}

// Built from local time because the list shows local time: the expected text 2026/12/24 18:30:05
// then holds in whatever time zone the test runs. Months count from 0, so 11 is December.
std::chrono::system_clock::time_point FixedTime()
{
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 24;
  local.tm_hour = 18;
  local.tm_min = 30;
  local.tm_sec = 5;
  // A negative value lets mktime find out whether daylight saving applies; a wrong fixed value
  // could shift the hour.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

class WriteUpdateFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests that run at the same time out of each other's
    // folders.
    root = fs::path(QV_TEST_BUILD_DIR) / "update_write" /
           (std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    list = root / "quivanda4.htm";
  }
  void TearDown() override { fs::remove_all(root); }

  // An updater for a program at folder/quivanda with the given version.
  std::unique_ptr<TQELTrayUpdater> Updater(const std::string& version, const fs::path& folder)
  {
    auto u = std::make_unique<TQELTrayUpdater>();
    u->SetProgram((folder / "quivanda").string(), version);
    u->SetClock(FixedTime);
    u->SetDateTimeSeparators({'/', ':'});
    // The callback holds the fixture's address, so the updater must not outlive the test. Updaters
    // made in one test add to the same vector.
    u->SetOnMessage([this](const std::string& text) { messages.push_back(text); });
    return u;
  }
  std::unique_ptr<TQELTrayUpdater> Updater(const std::string& version) { return Updater(version, root); }

  fs::path root;
  fs::path list;
  std::vector<std::string> messages;
};

TEST_F(WriteUpdateFileTest, FirstWriteThenTheSameVersionLeavesTheFileAsItIs)
{
  auto u = Updater("4.0.0.0");
  EXPECT_EQ(u->VersionListPath(), list.string());
  EXPECT_TRUE(u->WriteUpdateFile());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(ReadAll(list), "4.0.0.0\t2026/12/24 18:30:05\n");

  // A second run, a day later, finds its own entry.
  u->SetClock([] { return FixedTime() + std::chrono::hours(24); });
  EXPECT_TRUE(u->WriteUpdateFile());
  // The clock has moved on a day, so a rewritten line would show 2026/12/25; the old date proves
  // the file was left alone.
  EXPECT_EQ(ReadAll(list), "4.0.0.0\t2026/12/24 18:30:05\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "The " + list.string() +
                " file already contains the QuivandaDVD 4 version 4.0.0.0 entry (Current version 4.0.0.0)");
}

TEST_F(WriteUpdateFileTest, OlderNewestEntryGetsTheNewLineFirst)
{
  struct Case
  {
    const char* name;
    std::string before;
  };
  const Case cases[] = {
      {"tab form", "4.0.0.100\t2026/01/02 03:04:05\n4.0.0.90\t2025/12/01 00:00:00\n"},
      {"packed form and blank lines", "\n  \n040000A0=old entry\n\n4.0.0.90\tx\n"},
      {"crlf lines", "4.0.0.100\t2026/01/02 03:04:05\r\n"},
  };
  for (const auto& c : cases) {
    WriteAll(list, c.before);
    // The vector lasts for the whole test, so a message from one case would otherwise fail the
    // next.
    messages.clear();
    EXPECT_TRUE(Updater("4.0.0.200")->WriteUpdateFile()) << c.name;
    EXPECT_TRUE(messages.empty()) << c.name << ": " << (messages.empty() ? "" : messages[0]);
    const std::string after = ReadAll(list);
    const std::string first = "4.0.0.200\t2026/12/24 18:30:05\n";
    EXPECT_EQ(after.substr(0, first.size()), first) << c.name;
    // The old lines follow, each kept as it was.
    EXPECT_EQ(SplitVersionListLines(after.substr(first.size())), SplitVersionListLines(c.before)) << c.name;
  }
}

TEST_F(WriteUpdateFileTest, NewerEntryInTheListIsNotOverwritten)
{
  const std::string before = "040000A0=published\n4.0.0.100\tx\n";
  WriteAll(list, before);
  EXPECT_TRUE(Updater("4.0.0.120")->WriteUpdateFile());
  EXPECT_EQ(ReadAll(list), before);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(
                "already contains the QuivandaDVD 4 version 4.0.0.160 entry (Current version 4.0.0.120)"),
            std::string::npos)
      << messages[0];
}

TEST_F(WriteUpdateFileTest, FolderThatCannotBeMadeIsReported)
{
  // A file stands where a folder of the path should be: no user can create it.
  WriteAll(root / "blocker", "not a folder");
  const fs::path folder = root / "blocker" / "bin";
  auto u = Updater("4.0.0.0", folder);
  EXPECT_TRUE(u->WriteUpdateFile());
  // The failed folder does not end the call: the write is still tried and brings the second
  // message.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "WRITE_UPDATE_FILE: Folder \"" + folder.string() + "\" can't be created to contain update file");
  EXPECT_EQ(messages[1], "WRITE_UPDATE_FILE: Update file \"" + (folder / "quivanda4.htm").string() +
                             "\" was not updated because it can't be written.");
  EXPECT_EQ(ReadAll(root / "blocker"), "not a folder");
}

TEST_F(WriteUpdateFileTest, MissingFolderIsCreated)
{
  // Two levels are missing here, release and bin, so creating only the last one would not be
  // enough.
  const fs::path folder = root / "release" / "bin";
  EXPECT_TRUE(Updater("4.0.0.0", folder)->WriteUpdateFile());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(ReadAll(folder / "quivanda4.htm"), "4.0.0.0\t2026/12/24 18:30:05\n");
}

TEST_F(WriteUpdateFileTest, ListThatCannotBeReplacedIsReportedAndLeftInPlace)
{
  // A folder under the list's name cannot be replaced by a file.
  fs::create_directories(list / "keep");
  EXPECT_TRUE(Updater("4.0.0.0")->WriteUpdateFile());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "WRITE_UPDATE_FILE: Update file \"" + list.string() +
                             "\" can't be deleted. It may not update properly");
  EXPECT_EQ(messages[1], "WRITE_UPDATE_FILE: Update file \"" + list.string() +
                             "\" was not updated because it can't be written.");
  // The inner folder makes the list's folder non-empty, so a plain remove or rename cannot take
  // its place; it must still be there afterwards.
  EXPECT_TRUE(fs::is_directory(list / "keep"));
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root))
    ++entries;
  // The one entry is the list's own folder; a leftover temporary file would make it two.
  EXPECT_EQ(entries, 1);
}

TEST_F(WriteUpdateFileTest, ListThatCannotBeReadIsNotReplaced)
{
  // The process's own memory file opens as a regular file, but reading its first page
  // fails for every user.
  fs::create_symlink("/proc/self/mem", list);
  EXPECT_TRUE(Updater("4.0.0.0")->WriteUpdateFile());
  // A single message shows that the call stops at the failed read, before the delete and write
  // steps that report in the test above.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "WRITE_UPDATE_FILE: Update file \"" + list.string() + "\" can't be read, so it was not updated.");
  // Replacing the list would have put a regular file where the link stands.
  EXPECT_TRUE(fs::is_symlink(list));
}

TEST_F(WriteUpdateFileTest, CustomFileChoosesTheFolderOnlyWhenItExists)
{
  fs::create_directories(root / "tools");
  WriteAll(root / "tools" / "helper", "x");
  auto u = Updater("4.0.0.0");
  EXPECT_TRUE(u->CheckOriginal());

  // The name is taken relative to the program's folder. As the file exists, its folder becomes the
  // place of the list and CheckOriginal turns false.
  u->SetCustomFileToCheck("tools/helper");
  EXPECT_FALSE(u->CheckOriginal());
  EXPECT_EQ(u->VersionListPath(), (root / "tools" / "quivanda4.htm").string());

  u->SetCustomFileToCheck("tools/absent");
  // With the file absent, the path falls back to the program's own folder.
  EXPECT_EQ(u->VersionListPath(), list.string());

  u->SetCustomFileToCheck("tools/helper");
  // Turning the original check on also forgets the custom file; tools/helper still exists, so
  // keeping the name would leave the list under tools.
  u->SetCheckOriginal(true);
  EXPECT_TRUE(u->CustomFileToCheck().empty());
  EXPECT_EQ(u->VersionListPath(), list.string());
}

TEST(WriteUpdateFileDefaults, RunningProgramAndItsVersion)
{
  // No setter is called, so the list path must come from the running test program's own location.
  TQELTrayUpdater u;
  EXPECT_EQ(u.Product().display_name, "QuivandaDVD 4");
  EXPECT_EQ(u.VersionListPath(), (fs::path(GetModuleFileNameStr()).parent_path() / "quivanda4.htm").string());
}

} // namespace
} // namespace qv
