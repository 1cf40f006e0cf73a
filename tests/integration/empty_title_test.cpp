// A title set whose source gives neither a picture nor a sound fails the build with the
// reason the user is shown, instead of passing as an empty DVD.
#include "convert_support.h"

#include "production/transcode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A source that loses its contents once the output is set up, as a file cut short on a
// failing disc or share does: the loop then reads nothing from it.
class EmptiedSourceStages : public TTranscodeStages
{
public:
  explicit EmptiedSourceStages(std::string file) : file_(std::move(file)) {}
  bool OpenOutput(AvConverter& cnv, int ts, int pass, tmux_titleset& mux) override
  {
    const bool ok = TTranscodeStages::OpenOutput(cnv, ts, pass, mux);
    fs::resize_file(file_, 0);
    return ok;
  }
  int TranscodeTitle(AvConverter& cnv, int ts, int pass) override
  {
    result = TTranscodeStages::TranscodeTitle(cnv, ts, pass);
    return result;
  }
  int result = 1;

private:
  std::string file_;
};

TEST(EmptyTitle, NothingEncodedFailsTheBuildWithItsReason)
{
  const std::string good =
      test::MakeMedia("empty_title_source.ts",
                      "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t 2 "
                      "-c:v mpeg2video -c:a mp2 -f mpegts");
  ASSERT_FALSE(good.empty());
  const fs::path work = fs::path(test::MediaDir()) / ("empty_title_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string src = (work / "source.ts").string();
  fs::copy_file(good, src);

  AvConverter cnv;
  EmptiedSourceStages stages(src);
  auto ts = test::TitleSetOf(src, 2);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  cnv.titlesets = {ts};
  cnv.stages = &stages;
  cnv.SetWorking_folder((work / "out").string());
  EXPECT_FALSE(cnv.Build_DVD_sync());
  EXPECT_EQ(stages.result, -14);
  EXPECT_EQ(cnv.Cancel_state(), CANCEL_FAILURE);
  EXPECT_EQ(cnv.Failure_message(),
            "The input file contains no image and no sound. Maybe the file is corrupted or unsupported.");
  EXPECT_FALSE(fs::exists(work / "out" / "VIDEO_TS" / "VIDEO_TS.IFO"));
  fs::remove_all(work);
}

} // namespace
} // namespace qv
