// Settings applied again to a project made from a real file: the project's name, encoder and
// size, and each titleset's passes, picture and chapters re-made from the settings.
#include "app/add_media.h"
#include "app/menu_control.h"
#include "app/prompt.h"
#include "app_support.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(SettingsReapply, ChaptersAndPicturesFollowTheNewSettings)
{
  InitFFmpegLibraries(true, true);
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  settings.SetDefaults();
  settings.enc_twopass = false;
  Tinput_titlesets project;
  TBatchPrompt prompt;
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({pal}).added, 1);
  Tinput_titleset& ts = *project.Segment(0);
  ASSERT_EQ(ts.pass_count(), 1);
  // Chapters set by hand, and a project renamed by the user.
  ts.Chapters.Insert_chapter(1000000);
  ts.Chapters.Insert_chapter(2500000);
  ASSERT_EQ(ts.Chapters.Count(), 3);
  project.SetProject_Name("Holiday");
  project.target_size_mb = 8100;

  settings.enc_twopass = true;
  settings.Gen_Default_Project_Name.clear();
  settings.Enc_target_size = 4300;
  settings.img_output_resolution = ORM_HALF_D1;
  ApplySettingsToProject(engine, project, nullptr);

  // The name falls back to the first file's name when the default name is empty.
  EXPECT_EQ(project.Project_Name, "pal_h264_aac");
  EXPECT_EQ(project.target_size_mb, 4300);
  EXPECT_EQ(ts.pass_count(), 2);
  EXPECT_EQ(ts.output_resolution(), ORM_HALF_D1);
  EXPECT_TRUE(ts.Pal());
  EXPECT_EQ(ts.img_processings.Count(), 1) << "one picture setting per video stream, not one more each time";
  // The 4 s source is shorter than any chapter period: only the start is left.
  ASSERT_EQ(ts.Chapters.Count(), 1);
  EXPECT_EQ(ts.Chapters.Chapter(0)->start_pts(), 0);
  EXPECT_GE(ts.output.video.Count(), 1);
  EXPECT_GE(ts.output.audio.Count(), 1);
}

} // namespace
} // namespace qv::test
