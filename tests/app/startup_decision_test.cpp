// Start-up decisions from the command line: files, convert-at-once, overwrite, finish
// switches, and what a second start hands over.
#include "app/startup_decision.h"
#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv {
namespace {

const std::string kLong = "/videos/" + std::string(300, 'a') + ".mp4";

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
  const std::map<std::string, std::vector<std::string>> lists{{"list.txt", {"x.mp4\r", "", "y.mp4"}}};
  struct Case
  {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"file wins over fl and bare", {"file=a.mp4", "fl=list.txt", "b.mkv"}, {"a.mp4"}},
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

TEST(StartupDecision, HeadlessWithoutDisplayOrWhenConvertingAtOnce)
{
  EXPECT_TRUE(DecideStartup(TCmdLine({"a.mp4"}), FakeEnv({"a.mp4"}, {}, false)).headless);
  EXPECT_FALSE(DecideStartup(TCmdLine({"a.mp4"}), FakeEnv({"a.mp4"}, {}, true)).headless);
  EXPECT_TRUE(DecideStartup(TCmdLine({"file=a.mp4", "auto=true"}), FakeEnv({"a.mp4"}, {}, true)).headless);
}

TEST(StartupDecision, MenuTemplateOnlyWhenItExists)
{
  EXPECT_EQ(DecideStartup(TCmdLine({"menu=t.qwt"}), FakeEnv({"t.qwt"})).menu_template, "t.qwt");
  EXPECT_EQ(DecideStartup(TCmdLine({"menu=gone.qwt"}), FakeEnv({})).menu_template, "");
}

TEST(StartupDecision, HandOverPassesOnlyExistingFiles)
{
  auto exists = [](const std::string& f) { return f == "a.mp4" || f == "b.mkv" || f == "t.qwt"; };
  auto files = HandOverFiles(TCmdLine({"auto=true", "a.mp4", "menu=t.qwt", "close", "missing.avi",
                                       "file=b.mkv", "overwrite=true", "priority=3"}),
                             exists);
  EXPECT_EQ(files, (std::vector<std::string>{"a.mp4", "b.mkv"}));
}

} // namespace
} // namespace qv
