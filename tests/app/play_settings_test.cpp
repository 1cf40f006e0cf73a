// How the disc plays: a project made from media takes the user's settings, with a menu
// template chosen or without one.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app_support.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Adds one sample file to a fresh job in two passes and compares six playback flags of the
// resulting project with the settings they came from. The flags are split into two groups that
// hold opposite values, and the second pass inverts both. A flag stuck at a constant, or fed from
// the other group, therefore fails in at least one pass.
TEST(PlaySettings, ProjectMadeFromMediaTakesThemWithoutATemplate)
{
  const fs::path scratch = fs::path(QV_TEST_BUILD_DIR) / ("play_settings_" + std::to_string(::getpid()));
  fs::create_directories(scratch / "run");
  // The XDG rules want the runtime directory open to its owner alone, and create_directories
  // follows the umask, so mode 0700 is set explicitly.
  fs::permissions(scratch / "run", fs::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
  InitFFmpegLibraries(true, true);
  const std::string media = PalSample();
  ASSERT_FALSE(media.empty());

  for (bool on : {true, false}) {
    MemorySettingsStore store;
    PlatformKeyValueStore keys{store};
    TRunSettings settings{"/opt/q", keys};
    TBatchPrompt prompt;
    TMainJobServices services;
    services.prompt = &prompt;
    services.use_bus = false;
    TLumveroSettings& s = settings.Settings();
    s.SetDefaults();
    s.menu_template_name.clear();
    // These come after SetDefaults so that the test's values stand; with on true this group is
    // true and the next one false.
    s.Auth_Auto_Start = s.Auth_Loop_Playback = s.Auth_Sequential_Playback = on;
    s.Auth_direct_tt_play = s.Auth_title_menu_if_needed = s.Auth_title_menu_return = !on;

    TMainJob job(settings, services);
    ASSERT_EQ(job.AddFiles({media}), 1);
    const Tinput_titlesets& p = job.Project();
    EXPECT_EQ(p.menu_template.pages.Count(), 0);
    EXPECT_EQ(p.auto_play, on);
    EXPECT_EQ(p.loop_playback, on);
    EXPECT_EQ(p.sequential_play, on);
    EXPECT_EQ(p.direct_tt_play, !on);
    EXPECT_EQ(p.title_menu_if_need, !on);
    EXPECT_EQ(p.title_menu_return, !on);
  }
}

} // namespace
} // namespace qv::test
