// Start lines read as the program reads its own: the words go through the parser against
// the real disk (a folder of the test's own, the program started in it), then through the
// start-up decision, the unknown-switch check and the settings' overrides. Files that a
// shell pattern puts on the command line are files, whatever their names look like.
#include "app/add_media.h"
#include "app/project_files.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/startup_decision.h"
#include "app_support.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "foundation/command_line.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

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

void ExpectSwitchesAreTheProgramsOwn()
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

TEST_F(StartLine, SwitchesAreTheProgramsOwnAndNeverNameFiles)
{
  ExpectSwitchesAreTheProgramsOwn();
}

// The other overrides of the documented start still reach the settings, whatever letters
// their values hold.
void ExpectDocumentedOverrides()
{
  struct Case
  {
    Words args;
    bool burn;
    int size;
    TVideoEncoderPreset preset;
    TMenuTextRedux redux;
    char writer;
    std::string drive;
  } cases[] = {
      {{"-burn=false", "targetsize=DVD9", "/priority", "7", "Video_Encoder_Preset=long", "text_resize=fail",
        "writer=iso"},
       false,
       8100,
       VEP_LONG_PROJECT,
       MTR_FAIL,
       '@',
       ""},
      {{"burn=TRUE", "targetsize=dvd5", "video_encoder_preset=medium", "text_resize=ignore",
        "writer=stdio:out.iso"},
       true,
       4300,
       VEP_MEDIUM_PROJECT,
       MTR_IGNORE,
       0,
       "stdio:out.iso"},
      {{"video_encoder_preset=SHORT", "text_resize=TRUNCATE", "writer=i"},
       true,
       4300,
       VEP_SHORT_PROJECT,
       MTR_CROP,
       'I',
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    MemorySettingsStore store;
    PlatformKeyValueStore keys(store);
    TRunSettings run("/opt/q", keys);
    run.Load();
    test::LogCapture log;
    run.ApplyOverrides(TCmdLine(c.args));
    const TLumveroSettings& s = run.Settings();
    EXPECT_EQ(s.Burn_On_Dvd, c.burn);
    EXPECT_EQ(s.Enc_target_size, c.size);
    EXPECT_EQ(s.Enc_video_preset, c.preset);
    EXPECT_EQ(s.menu_text_reduction(), c.redux);
    EXPECT_EQ(s.Burn_Writer, c.writer);
    EXPECT_EQ(s.Burn_Drive_Address, c.drive);
    EXPECT_EQ(log.count_containing("nknown"), 0);
  }
}

TEST_F(StartLine, DocumentedOverridesReachTheSettings)
{
  ExpectDocumentedOverrides();
}

// A Turkish session: the C library's toupper('i') is not 'I' there, and must not decide what
// "writer=stdio:out.iso", "video_encoder_preset=medium" or "text_resize=ignore" mean.
TEST_F(StartLine, SwitchesAndValuesReadAlikeInATurkishLocale)
{
  test::ScopedCLibraryLocale turkish("tr_TR");
  if (!turkish.Active()) GTEST_SKIP() << "the Turkish locale of the C library cannot be compiled here";
  ExpectSwitchesAreTheProgramsOwn();
  ExpectDocumentedOverrides();
}

// Names of the user's files are bytes: a '\', a '%', a line break, bytes that are no UTF-8
// or a leading '-' are part of the name. Each one, given by "file=", as a plain word (a
// dropped file, a shell pattern), in a "fl=" list or in a saved project, opens exactly that
// file: the PAL clip. Beside it, a folder "a" holds "b.mp4", an NTSC clip that is never read.
class SourceNames : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
  void SetUp() override
  {
    folder_ = test::TestFolder("names");
    const std::string pal = test::PalSample(), ntsc = test::NtscFilmSample();
    ASSERT_FALSE(pal.empty());
    ASSERT_FALSE(ntsc.empty());
    fs::create_directories(folder_ / "a");
    fs::copy_file(ntsc, folder_ / "a" / "b.mp4");
    for (const std::string& name : kNames)
      fs::copy_file(pal, folder_ / name);
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    settings_.SetDefaults();
  }
  void TearDown() override { ::chdir(was_.c_str()); }

  // The titleset's file after adding the files: its name, and whether the PAL clip was read.
  void ExpectAddedExactly(const std::vector<std::string>& files, const std::string& name)
  {
    ASSERT_EQ(files, std::vector<std::string>{name});
    Tinput_titlesets project;
    TAddMediaEngine engine(project, settings_, prompt_);
    EXPECT_EQ(engine.AddFiles(files).added, 1);
    ExpectHoldsThePalClip(project, name);
  }
  static void ExpectHoldsThePalClip(const Tinput_titlesets& project, const std::string& name)
  {
    ASSERT_EQ(project.Count(), 1);
    const Tinput_file& f = *project.Segment(0)->FileSet.Files(0);
    EXPECT_TRUE(f.file_name == name || f.file_name.ends_with("/" + name)) << f.file_name;
    EXPECT_TRUE(project.Segment(0)->Pal()) << "the NTSC clip in a/b.mp4 was read";
    EXPECT_DOUBLE_EQ(f.frame_rate, 25.0);
  }

  static inline const std::vector<std::string> kNames = {"a\\b.mp4", "100% %s %n.mp4", "two\nlines.mp4",
                                                         "bad\xff\xfe name.mp4", "-dash.mp4"};
  fs::path folder_;
  MemorySettingsStore store_;
  PlatformKeyValueStore keys_{store_};
  TLumveroSettings settings_{"/opt/q", keys_};
  TBatchPrompt prompt_;

private:
  fs::path was_ = fs::current_path();
};

TEST_F(SourceNames, EveryNameOpensExactlyItsOwnFile)
{
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    std::vector<Words> starts = {{"file=" + name, "auto=true"}, {"auto=true", name}, {"--", name}};
    if (name.find('\n') == std::string::npos) {
      std::ofstream(folder_ / "list.txt", std::ios::binary) << "\r\n" << name << "\r\n";
      starts.push_back({"fl=list.txt"});
    }
    for (const Words& words : starts) {
      SCOPED_TRACE(words.front());
      const TStartupDecision d = DecideStartup(TCmdLine(words), SystemStartupEnvironment());
      ExpectAddedExactly(d.files, name);
    }
  }
}

TEST_F(SourceNames, AProjectFileKeepsTheNamesOfItsSources)
{
  for (const std::string name : {"a\\b.mp4", "100% %s %n.mp4", "-dash.mp4"}) {
    SCOPED_TRACE(name);
    Tinput_titlesets project;
    TAddMediaEngine engine(project, settings_, prompt_);
    ASSERT_EQ(engine.AddFiles({(folder_ / name).string()}).added, 1);
    const std::string file = (folder_ / "names.Quivproj").string();
    ASSERT_TRUE(SaveProjectFile(project, file));

    Tinput_titlesets loaded;
    ASSERT_TRUE(LoadProjectFile(loaded, file, &prompt_).ok);
    ExpectHoldsThePalClip(loaded, name);
    const TFileClusterEntry* part = loaded.Segment(0)->FileSet.Files(0)->File_Cluster.Files(0);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetFileName(), (folder_ / name).string());
  }
}

} // namespace
} // namespace qv
