// Sources probed ahead of an add (the window probes on a worker) give the project the same
// titlesets as an add that opens them itself, and the probe never waits on a pipe.
#include "app/add_media.h"
#include "app/prompt.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

// Probes a mixed list of names once, then adds that list to two separate projects, first with the
// probe results and then without them. Added holds what is compared between the two runs: the
// first file of each project segment, in order, and what the prompt was asked. The probe results
// must be inspected before the first add, because that add empties the map.
struct Added
{
  TAddResult result;
  std::vector<std::string> first_files;
  std::vector<std::string> asked;
};

// Store, settings, project and prompt are created anew on each call, so one add can't influence
// the next. The project ends with the call, hence the file names are copied out. A null probed
// makes the engine open the sources itself.
Added AddWith(const std::vector<std::string>& names, TProbedSources* probed)
{
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  settings.SetDefaults();
  Tinput_titlesets project;
  TBatchPrompt prompt;
  TAddMediaEngine engine(project, settings, prompt);
  engine.Probed = probed;
  Added a;
  a.result = engine.AddFiles(names);
  for (int i = 0; i < project.Count(); ++i)
    a.first_files.push_back(project.Segment(i)->FileSet.Files(0)->file_name);
  a.asked = prompt.Asked();
  return a;
}

TEST(ProbedAdd, ProbedSourcesAddAsIfOpenedDuringTheAdd)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const fs::path folder = test::TestFolder();
  const std::string video = test::MakeMediaFile(
      (fs::path(QV_TEST_BUILD_DIR) / "app_media").string(), "probe_pal_2s.mp4",
      "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  ASSERT_FALSE(video.empty());
  const fs::path b = folder / "b.mp4";
  fs::copy_file(video, b);
  const fs::path garbage = folder / "c.mp4";
  std::ofstream(garbage) << "not a video at all";
  const fs::path fifo = folder / "d.mpg";
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path srt = folder / "b.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
  const std::vector<std::string> names = {garbage.string(), fifo.string(), b.string(),
                                          srt.string(),     video,         (folder / "missing.mp4").string()};

  // Returning at all shows the pipe was left alone.
  TProbedSources probed = ProbeSources(names, {});
  // Of six names three get an entry: the two videos and the garbage file, which is kept as a
  // failed open. The pipe, the subtitle file and the missing file get none.
  ASSERT_EQ(probed.size(), 3u);
  EXPECT_TRUE(probed.at(video).opened);
  EXPECT_TRUE(probed.at(b.string()).opened);
  EXPECT_FALSE(probed.at(garbage.string()).opened);

  const Added ahead = AddWith(names, &probed);
  const Added plain = AddWith(names, nullptr);
  // Only b.mp4 and the original video count as added.
  EXPECT_EQ(ahead.result.added, 2);
  EXPECT_TRUE(ahead.result.problem);
  EXPECT_EQ(ahead.first_files, plain.first_files);
  EXPECT_EQ(ahead.asked, plain.asked);
  EXPECT_TRUE(probed.empty()) << "every probed source was taken by the add";
}

} // namespace
} // namespace qv
