// Start lines read as the program reads its own: the words go through the parser against
// the real disk (a folder of the test's own, the program started in it), then through the
// start-up decision, the unknown-switch check and the settings' overrides. Files that a
// shell pattern puts on the command line are files, whatever their names look like.
#include "app/run_settings.h"
#include "app/startup_decision.h"
#include "common/test_folder.h"
#include "foundation/command_line.h"
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The folder a start runs in: holiday.mp4 and files whose names read as switches.
class StartLine : public ::testing::Test
{
protected:
  void SetUp() override
  {
    folder_ = test::TestFolder("start");
    for (const char* name : {"holiday.mp4", "writer=stdio:holiday.mp4", "shutdown=yes.mp4", "a=b.mp4",
                             "CLOSE", "-dash.mp4", "OVERWRITE=TRUE"})
      std::ofstream(folder_ / name) << "x";
    fs::create_directories(folder_ / "auto=TRUE"); // a folder; names on disk keep their case
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
  }
  void TearDown() override { ::chdir(was_.c_str()); }

private:
  fs::path was_ = fs::current_path();
  fs::path folder_;
};

struct Expected
{
  Words files;
  bool immediate = false, overwrite = false, shutdown = false, close = false;
  std::string drive;   // Burn_Drive_Address
  std::string unknown; // the word refused as an unknown switch
};

TEST_F(StartLine, SwitchesAreTheProgramsOwnAndNeverNameFiles)
{
  struct Case
  {
    const char* what;
    Words args;
    Expected want;
  };
  const Case cases[] = {
      {"a pattern brings in files named like switches",
       {"auto=true", "close", "a=b.mp4", "holiday.mp4", "shutdown=yes.mp4", "writer=stdio:holiday.mp4"},
       {{"a=b.mp4", "holiday.mp4", "shutdown=yes.mp4", "writer=stdio:holiday.mp4"},
        true,
        false,
        false,
        true,
        "",
        ""}},
      {"the documented switches",
       {"file=holiday.mp4", "auto=true", "overwrite=true", "shutdown", "burn=true",
        "writer=stdio:/srv/disc.iso", "targetsize=DVD9", "priority=3", "video_encoder_preset=long",
        "text_resize=fail", "menu=Simple", "preview"},
       {{"holiday.mp4"}, true, true, true, false, "stdio:/srv/disc.iso", ""}},
      {"marks, separate values and case",
       {"-FILE", "holiday.mp4", "/Auto", "TRUE", "-Shutdown=0", "-WRITER=stdio:/srv/d.iso", "Overwrite=True"},
       {{"holiday.mp4"}, true, true, false, false, "stdio:/srv/d.iso", ""}},
      {"names on disk win over switches",
       {"CLOSE", "auto=TRUE", "OVERWRITE=TRUE", "holiday.mp4"},
       {{"CLOSE", "OVERWRITE=TRUE", "holiday.mp4"}, false, false, false, false, "", ""}},
      {"a word whose name is no switch is a file",
       {"a=b.mp4", "-dash.mp4"},
       {{"a=b.mp4", "-dash.mp4"}, false, false, false, false, "", ""}},
      {"one that names nothing is refused",
       {"holiday.mp4", "x=missing.mp4"},
       {{"holiday.mp4"}, false, false, false, false, "", "x=missing.mp4"}},
      {"double dash ends the switches",
       {"auto=true", "--", "CLOSE", "shutdown=yes.mp4", "writer=stdio:holiday.mp4", "overwrite=true",
        "--help"},
       {{"CLOSE", "shutdown=yes.mp4", "writer=stdio:holiday.mp4"}, true, false, false, false, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TCmdLine cmd(c.args);
    const TStartupDecision d = DecideStartup(cmd, SystemStartupEnvironment());
    EXPECT_EQ(d.files, c.want.files);
    EXPECT_EQ(d.immediate_convert, c.want.immediate);
    EXPECT_EQ(d.no_prompt_overwrite, c.want.overwrite);
    EXPECT_EQ(d.shutdown, c.want.shutdown);
    EXPECT_EQ(d.close_on_end, c.want.close);
    EXPECT_EQ(UnknownSwitch(c.args, SystemStartupEnvironment().file_exists).value_or(""), c.want.unknown);

    MemorySettingsStore store;
    PlatformKeyValueStore keys(store);
    TRunSettings run("/opt/q", keys);
    run.Load();
    run.ApplyOverrides(cmd);
    EXPECT_EQ(run.Settings().Burn_Drive_Address, c.want.drive);
  }
}

// The other overrides of the documented start still reach the settings.
TEST_F(StartLine, DocumentedOverridesReachTheSettings)
{
  MemorySettingsStore store;
  PlatformKeyValueStore keys(store);
  TRunSettings run("/opt/q", keys);
  run.Load();
  run.ApplyOverrides(TCmdLine({"-burn=false", "targetsize=DVD9", "/priority", "7",
                               "Video_Encoder_Preset=long", "text_resize=fail", "writer=iso"}));
  const TLumveroSettings& s = run.Settings();
  EXPECT_FALSE(s.Burn_On_Dvd);
  EXPECT_EQ(s.Enc_target_size, 8100);
  EXPECT_EQ(s.Enc_Conversion_priority, tpTimeCritical);
  EXPECT_EQ(s.Enc_video_preset, VEP_LONG_PROJECT);
  EXPECT_EQ(s.menu_text_reduction(), MTR_FAIL);
  EXPECT_EQ(s.Burn_Writer, '@');
}

} // namespace
} // namespace qv
