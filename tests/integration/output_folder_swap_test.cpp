// The DVD folder (or its VIDEO_TS) is swapped for a link or another folder while a real
// conversion runs: nothing is written, made or removed at the new place, and the run fails
// naming the folder that moved.
#include "burn/dvd_image_writer.h"
#include "common/log_capture.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "production/transcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

// The real stages, with a swap done once at a chosen moment of the title set.
class SwappingStages : public TTranscodeStages
{
public:
  std::function<void()> beforeOutput, afterTitle;

  bool OpenOutput(AvConverter& cnv, int ts, int pass, tmux_titleset& mux) override
  {
    once(beforeOutput);
    return TTranscodeStages::OpenOutput(cnv, ts, pass, mux);
  }
  int TranscodeTitle(AvConverter& cnv, int ts, int pass) override
  {
    const int result = TTranscodeStages::TranscodeTitle(cnv, ts, pass);
    once(afterTitle);
    return result;
  }

private:
  static void once(std::function<void()>& swap)
  {
    if (swap) std::exchange(swap, {})();
  }
};

// Every entry below folder: the content of a small file, the size of a large one.
std::map<std::string, std::string> Listing(const fs::path& folder)
{
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string& seen = entries[fs::relative(e.path(), folder).string()];
    if (!e.is_regular_file()) {
      seen = "folder";
    } else if (e.file_size() > 64) {
      seen = std::to_string(e.file_size()) + " bytes";
    } else {
      std::ifstream in(e.path());
      seen.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return entries;
}

TEST(OutputFolderSwap, NothingIsWrittenAtTheNewPlaceAndTheRunFails)
{
  const std::string src =
      test::MakeMedia("swap_clip.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                       "sine=frequency=1000:sample_rate=48000 -t 2 -c:v libx264 -preset "
                                       "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  ASSERT_FALSE(src.empty());
  // A swap puts something else at the DVD folder (work) or its VIDEO_TS; it answers the folder
  // whose content must not change from then on. outside holds a file of the user's named as
  // one the build writes.
  using TSwap = std::function<fs::path(const fs::path& work, const fs::path& outside)>;
  struct Case
  {
    const char* what;
    bool beforeOutput; // else once the title's VOB files are written
    TSwap swap;
    const char* moved; // the folder the message names, below work
  };
  const Case cases[] = {
      {"VIDEO_TS for a link, after the title", false,
       [](const fs::path& work, const fs::path& outside) {
         fs::rename(work / "VIDEO_TS", work.string() + ".VIDEO_TS");
         fs::create_directory_symlink(outside, work / "VIDEO_TS");
         return outside;
       },
       "/VIDEO_TS"},
      {"VIDEO_TS for another folder, after the title", false,
       [](const fs::path& work, const fs::path& outside) {
         fs::rename(work / "VIDEO_TS", work.string() + ".VIDEO_TS");
         fs::rename(outside, work / "VIDEO_TS");
         return work / "VIDEO_TS";
       },
       "/VIDEO_TS"},
      {"the DVD folder for a link, before the title", true,
       [](const fs::path& work, const fs::path& outside) {
         fs::create_directory(outside / "VIDEO_TS");
         fs::rename(outside / "VIDEO_TS.IFO", outside / "VIDEO_TS" / "VIDEO_TS.IFO");
         fs::rename(work, work.string() + ".moved");
         fs::create_directory_symlink(outside, work);
         return outside;
       },
       ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path outside = test::TestFolder("outside_" + std::to_string(index));
    const std::string name = "swap_" + std::to_string(index++);
    const fs::path work = test::TestFolder("out_" + name);
    std::ofstream(outside / "VIDEO_TS.IFO") << "user's";
    auto ts = test::TitleSetOf(src, 2);
    ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
    ts.output_audio_bitrate = 192000;
    SwappingStages stages;
    fs::path watched;
    std::map<std::string, std::string> before;
    (c.beforeOutput ? stages.beforeOutput : stages.afterTitle) = [&] {
      watched = c.swap(work, outside);
      before = Listing(watched);
    };

    test::LogCapture log;
    const auto run = test::Convert(name, {ts}, [&](AvConverter& cnv) { cnv.stages = &stages; });

    ASSERT_FALSE(watched.empty()) << "the swap came";
    EXPECT_EQ(Listing(watched), before) << "nothing was made, written or removed at the new place";
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.state, CANCEL_FAILURE);
    const std::string message =
        "Folder \"" + work.string() + c.moved + "\" is no longer the folder this run made";
    EXPECT_GE(log.count_containing(message), 1) << message;
  }
}

// The image is made from the folder the build wrote, read through its descriptor: a link at
// VIDEO_TS, or at one of its files, never brings something from elsewhere onto the image.
TEST(OutputFolderSwap, TheImageReadsOnlyTheFolderItself)
{
  const std::string src =
      test::MakeMedia("swap_clip.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                       "sine=frequency=1000:sample_rate=48000 -t 2 -c:v libx264 -preset "
                                       "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 2);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  const auto run = test::Convert("image_source", {ts});
  ASSERT_TRUE(run.ok);
  const fs::path disc = run.work, elsewhere = test::TestFolder("elsewhere");
  EXPECT_GT(TDvdImageWriter(disc.string(), "x").TotalSectors(), 0) << "the folder as the build left it";

  struct Case
  {
    const char* what;
    std::function<void()> plant, undo;
  };
  const Case cases[] = {
      {"VIDEO_TS is a link to a whole disc elsewhere",
       [&] {
         fs::rename(disc / "VIDEO_TS", elsewhere / "VIDEO_TS");
         fs::create_directory_symlink(elsewhere / "VIDEO_TS", disc / "VIDEO_TS");
       },
       [&] {
         fs::remove(disc / "VIDEO_TS");
         fs::rename(elsewhere / "VIDEO_TS", disc / "VIDEO_TS");
       }},
      {"a title VOB is a link to its bytes elsewhere",
       [&] {
         fs::rename(disc / "VIDEO_TS" / "VTS_01_1.VOB", elsewhere / "VTS_01_1.VOB");
         fs::create_symlink(elsewhere / "VTS_01_1.VOB", disc / "VIDEO_TS" / "VTS_01_1.VOB");
       },
       [&] {
         fs::remove(disc / "VIDEO_TS" / "VTS_01_1.VOB");
         fs::rename(elsewhere / "VTS_01_1.VOB", disc / "VIDEO_TS" / "VTS_01_1.VOB");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_THROW(TDvdImageWriter(disc.string(), "x"), TDvdImageError);
    c.undo();
  }
}

} // namespace
} // namespace qv
