// Which command-line words are switches the program does not know.
#include "app/startup_decision.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

TEST(UnknownSwitch, NamesTheFirstSwitchTheProgramDoesNotKnow)
{
  const std::set<std::string> disk{"a.mp4", "-dash.mp4", "x=y.mp4"};
  auto exists = [&](const std::string& f) { return disk.count(f) > 0; };
  struct Case
  {
    std::vector<std::string> args;
    std::string bad; // empty: none
  } cases[] = {
      {{"file=/v/a.mp4", "auto=true", "overwrite=TRUE", "close", "shutdown", "co", "preview"}, ""},
      {{"-file", "x.mp4", "/AUTO", "true", "=close", "-fl=list.txt", "menu=Simple"}, ""},
      {{"priority=3", "video_encoder_preset=long", "targetsize=DVD5", "burn=false", "writer=iso",
        "text_resize=reduce"},
       ""},
      {{"/file", "-odd-name.mp4"}, ""},             // the value of a switch, whatever it looks like
      {{"a.mp4", "-dash.mp4", "x=y.mp4"}, ""},      // files on disk
      {{"missing.mp4", "/videos/missing.mp4"}, ""}, // plain names: missing files, not switches
      {{"bogus=1"}, "bogus=1"},
      {{"--help"}, "--help"},
      {{"-h"}, "-h"},
      {{"/?"}, "/?"},
      {{"a.mp4", " -x ", "bogus=1"}, " -x "},
      {{"auto=true", "--auto"}, "--auto"},
      {{"files=a.mp4"}, "files=a.mp4"},
      // After "--" every word is a file name, however it looks.
      {{"a.mp4", "--", "--help", "bogus=1"}, ""},
      {{"--help", "--"}, "--help"},
  };
  for (const Case& c : cases) {
    auto bad = UnknownSwitch(c.args, exists);
    EXPECT_EQ(bad.value_or(""), c.bad) << ::testing::PrintToString(c.args);
  }
}

} // namespace
} // namespace qv
