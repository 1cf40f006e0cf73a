// Start-up decisions from the command line: files, convert-at-once, overwrite, finish
// switches, and what a second start hands over.
#include "app/startup_decision.h"
#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// 8 + 300 + 4 = 312 characters, so a name cut at 255 would lose its extension and no longer equal
// the entry in the fake disk.
const std::string kLong = "/videos/" + std::string(300, 'a') + ".mp4";

// Stands in for the real disk. The lambdas capture copies of the set and the map, so the returned
// environment stays valid after the arguments are gone. A list name that is not in the map gives
// nullopt, which is distinct from a list with no lines.
TStartupEnvironment FakeEnv(std::set<std::string> files,
                            std::map<std::string, std::vector<std::string>> lists = {}, bool display = false)
{
  TStartupEnvironment env;
  env.has_display = display;
  env.file_exists = [files](const std::string& f) { return files.count(f) > 0; };
  env.read_lines = [lists](const std::string& f) -> std::optional<std::vector<std::string>> {
    auto it = lists.find(f);
    if (it == lists.end()) return std::nullopt;
    return it->second;
  };
  return env;
}

TEST(StartupDecision, FilesComeFromFileThenListThenBarePaths)
{
  const std::set<std::string> disk{"a.mp4", "b.mkv", "/abs/c.avi", "t.qwt", kLong};
  // The list's names are not on the fake disk, so the expected x.mp4 and y.mp4 show that listed
  // names are taken without an existence check. The trailing CR and the blank line must be dropped
  // by DecideStartup itself, since the fake passes them through.
  const std::map<std::string, std::vector<std::string>> lists{{"list.txt", {"x.mp4\r", "", "y.mp4"}}};
  struct Case
  {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  // The sources do not mix: once fl= is given, b.mkv is ignored even when the list cannot be read.
  // In the "targetsize" case a.mp4 exists but is consumed as the switch's value, while "close"
  // leaves the word after it alone.
  const Case cases[] = {
      {"file wins over fl and bare", {"file=a.mp4", "fl=list.txt", "b.mkv"}, {"a.mp4"}},
      {"every file= in order", {"file=a.mp4", "auto=true", "menu=t.qwt", "file=b.mkv"}, {"a.mp4", "b.mkv"}},
      {"fl wins over bare paths", {"b.mkv", "fl=list.txt"}, {"x.mp4", "y.mp4"}},
      {"an unreadable list gives nothing", {"fl=missing.txt", "b.mkv"}, {}},
      {"bare paths that exist, in order", {"b.mkv", "nothere.mp4", "a.mp4"}, {"b.mkv", "a.mp4"}},
      {"absolute bare path", {"/abs/c.avi"}, {"/abs/c.avi"}},
      {"absolute path after -file", {"-file", "/abs/c.avi"}, {"/abs/c.avi"}},
      {"path longer than 255 characters kept whole", {"file=" + kLong}, {kLong}},
      {"bare path longer than 255 characters", {kLong}, {kLong}},
      {"menu value is not media", {"menu=t.qwt", "a.mp4"}, {"a.mp4"}},
      {"other switch values are not media", {"targetsize", "a.mp4", "b.mkv"}, {"b.mkv"}},
      {"close followed by a file keeps the file", {"close", "a.mp4"}, {"a.mp4"}},
  };
  for (const auto& c : cases) {
    auto d = DecideStartup(TCmdLine(c.args), FakeEnv(disk, lists));
    EXPECT_EQ(d.files, c.files) << c.what;
  }
}

// Two kinds of switch: auto and overwrite need the value true, so the bare word or "yes" leaves
// them off; shutdown and close are on as bare words and go off with false or 0.
TEST(StartupDecision, SwitchValues)
{
  struct Case
  {
    std::vector<std::string> args;
    bool immediate, overwrite, shutdown, close;
  };
  const Case cases[] = {
      {{"auto"}, false, false, false, false},           {{"auto=true"}, true, false, false, false},
      {{"auto=TrUe"}, true, false, false, false},       {{"auto=yes"}, false, false, false, false},
      {{"/auto", "true"}, true, false, false, false},   {{"overwrite=true"}, false, true, false, false},
      {{"overwrite"}, false, false, false, false},      {{"shutdown"}, false, false, true, false},
      {{"shutdown=false"}, false, false, false, false}, {{"shutdown=0"}, false, false, false, false},
      {{"shutdown=true"}, false, false, true, false},   {{"close"}, false, false, false, true},
      {{"close=FALSE"}, false, false, false, false},    {{"close=0"}, false, false, false, false},
      {{"-close=1"}, false, false, false, true},
  };
  for (const auto& c : cases) {
    auto d = DecideStartup(TCmdLine(c.args), FakeEnv({}));
    const std::string what = c.args.front();
    EXPECT_EQ(d.immediate_convert, c.immediate) << what;
    EXPECT_EQ(d.no_prompt_overwrite, c.overwrite) << what;
    EXPECT_EQ(d.shutdown, c.shutdown) << what;
    EXPECT_EQ(d.close_on_end, c.close) << what;
  }
}

TEST(StartupDecision, HeadlessOnlyWithoutDisplay)
{
  EXPECT_TRUE(DecideStartup(TCmdLine({"a.mp4"}), FakeEnv({"a.mp4"}, {}, false)).headless);
  EXPECT_FALSE(DecideStartup(TCmdLine({"a.mp4"}), FakeEnv({"a.mp4"}, {}, true)).headless);
  // With a display the window converts by itself too.
  EXPECT_FALSE(DecideStartup(TCmdLine({"file=a.mp4", "auto=true"}), FakeEnv({"a.mp4"}, {}, true)).headless);
}

// A template that does not exist comes back as an empty string, the same as none chosen.
TEST(StartupDecision, MenuTemplateOnlyWhenItExists)
{
  EXPECT_EQ(DecideStartup(TCmdLine({"menu=t.qwt"}), FakeEnv({"t.qwt"})).menu_template, "t.qwt");
  EXPECT_EQ(DecideStartup(TCmdLine({"menu=gone.qwt"}), FakeEnv({})).menu_template, "");
}

TEST(StartupDecision, HandOverPassesOnlyExistingFiles)
{
  // t.qwt exists here on purpose: its absence from the result then shows that a menu value is not
  // handed over, not merely that a missing file was dropped. Unlike in DecideStartup, file= does
  // not hide the bare a.mp4; both are passed on.
  auto exists = [](const std::string& f) { return f == "a.mp4" || f == "b.mkv" || f == "t.qwt"; };
  auto files = HandOverFiles(TCmdLine({"auto=true", "a.mp4", "menu=t.qwt", "close", "missing.avi",
                                       "file=b.mkv", "overwrite=true", "priority=3"}),
                             exists);
  EXPECT_EQ(files, (std::vector<std::string>{"a.mp4", "b.mkv"}));
}

// The path depends on the process id alone, so only one object may live at a time: a second would
// overwrite the first one's text, and whichever ends first removes the file.
class ListFile
{
public:
  explicit ListFile(const std::string& text)
      : path_(
            (std::filesystem::temp_directory_path() / ("qv_fl_list_" + std::to_string(::getpid()))).string())
  {
    // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
    // statement, so the text is on disk before anyone reads it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  ~ListFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

TEST(StartupDecision, ListFileLinesEndAtLfCrLfOrCr)
{
  struct Case
  {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  // In "a\n\r\n\rb" the LF ends "a", CR LF counts as one end and gives one blank line, and the
  // lone CR gives another, leaving "b" unended. An end at the very end of the text adds no further
  // line.
  const Case cases[] = {
      {"LF", "a.mp4\nb.mkv\n", {"a.mp4", "b.mkv"}},
      {"CR LF, the last line without an end", "a.mp4\r\nb.mkv", {"a.mp4", "b.mkv"}},
      {"lone CR", "a.mp4\rb.mkv\r", {"a.mp4", "b.mkv"}},
      {"blank lines are kept", "a\n\r\n\rb", {"a", "", "", "b"}},
      {"empty file", "", {}},
  };
  const TStartupEnvironment env = SystemStartupEnvironment();
  for (const auto& c : cases) {
    ListFile list(c.text);
    // Comparing with a filled optional keeps the empty file (no lines, but read) apart from
    // nullopt (not readable).
    EXPECT_EQ(env.read_lines(list.path()), std::optional(c.lines)) << c.what;
  }
  EXPECT_EQ(env.read_lines("/nonexistent/list.txt"), std::nullopt);
}

// A list named with fl= is read only from a regular file of a bounded size: a device, a
// FIFO without a writer or a huge file gives nothing at once, never a wait or gigabytes.
TEST(StartupDecision, ListsAreReadOnlyFromRegularFilesOfABoundedSize)
{
  const std::string dir = "/tmp/qv_fl_" + std::to_string(::getpid());
  // A folder left by an earlier process with the same id would make mkfifo fail because the name
  // exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/fifo.txt", huge = dir + "/huge.txt";
  // Nothing opens the writing end, so a reader that opened the FIFO in blocking mode would hang
  // the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The comma expression creates the file through a temporary stream, then yields its path.
  // Resizing extends it to one byte over the limit without writing the contents.
  std::filesystem::resize_file((std::ofstream(huge), huge), kMaxFileListBytes + 1);
  const TStartupEnvironment env = SystemStartupEnvironment();
  for (const std::string& name : {std::string("/dev/zero"), fifo, huge, dir}) {
    EXPECT_EQ(env.read_lines(name), std::nullopt) << name;
  }
  std::filesystem::remove_all(dir);
}

TEST(StartupDecision, FuzzedListWithALoneCrGivesNamesWithoutLineBreaks)
{
  // The arguments, a form feed, then the list file.
  std::ifstream in(QV_SOURCE_DIR "/tests/app/fuzz/corpus_command_line/lone_cr_in_list", std::ios::binary);
  // Stream buffer iterators take every byte, whereas formatted reading would skip the form feed
  // and line ends this test depends on.
  const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t split = input.find('\f');
  // Without this stop, npos + 1 would wrap to 0 and the whole input would be used as the list.
  ASSERT_NE(split, std::string::npos);
  ListFile list(input.substr(split + 1));
  const auto d = DecideStartup(TCmdLine({"fl=" + list.path()}), SystemStartupEnvironment());
  // Must stop the test on a mismatch, because files[2] is indexed next.
  ASSERT_EQ(d.files.size(), 4u);
  // The literal is split because a hex escape takes in every hex digit that follows: joined, the
  // "f" would become part of \xF8.
  EXPECT_EQ(d.files[2], "\xF8"
                        "f\xD8");
  for (const auto& f : d.files)
    EXPECT_EQ(f.find_first_of("\r\n"), std::string::npos) << f;
}

} // namespace
} // namespace qv
