// What a conversion tells its log about each output stream and about the threads its codecs
// run on.
#include "convert_support.h"

#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "foundation/thread_pool.h"
#include "input/ffmpeg_binding.h"
#include "production/output_setup.h"
#include "project/image_processing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Counts the lines that hold both texts anywhere in them, so begin need not stand at the line's
// start. With containing left empty the second search matches every line and begin alone decides.
int Count(const std::vector<std::string>& lines, const std::string& begin, const std::string& containing = {})
{
  int n = 0;
  for (const auto& l : lines)
    if (l.find(begin) != std::string::npos && l.find(containing) != std::string::npos) ++n;
  return n;
}

TEST(ConversionLog, StreamAndThreadLines)
{
  // The sound is AC-3 so that the second track below can be copied from it, and the picture size
  // must match the 1280 by 720 given to ConversionDecoderThreads.
  const std::string src = test::MakeMedia(
      "log_720p_ac3.mkv", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=2 -f lavfi -i "
                          "sine=duration=2:sample_rate=48000 -ac 2 -c:v libx264 -preset ultrafast -c:a ac3");
  const std::string srt =
      test::MakeTextFile(test::MediaDir(), "log_events.srt", "1\n00:00:00,500 --> 00:00:01,500\nA line\n");
  ASSERT_FALSE(src.empty());
  const int cores = MaxThreadCount();
  struct Case
  {
    const char* name;
    int max_threads; // of the source's picture settings
    int passes;
  };
  // The settings' default, and a user's limit of two threads over two passes.
  for (const Case& c : {Case{"log_default", 1, 1}, Case{"log_two_threads", 2, 2}}) {
    SCOPED_TRACE(c.name);
    auto ts = test::TitleSetOf(src, 2);
    ts.pass_count = c.passes;
    auto settings = std::make_shared<TImageProcessing>();
    settings->Setmax_threads(c.max_threads);
    ts.picture_settings = {settings};
    TConversionAudio encoded{AV_CODEC_ID_AC3, 2, 192000, "en", 0};
    encoded.audio_boost = 50;
    encoded.audio_format = af_ac3_2ch;
    TConversionAudio copied{AV_CODEC_ID_AC3, 2, 192000, "de", 0};
    copied.copy = true;
    ts.audio = {encoded, copied};
    TConversionSubtitle sub;
    sub.file = srt;
    sub.language = "en";
    ts.subtitles = {sub};

    // Each case gets a capture of its own, started before its conversion, so that the counts below
    // do not add up over both cases.
    test::LogCapture log;
    // This 60 must stay equal to the 60 handed to ConversionDecoderThreads below, or the expected
    // decoder threads no longer describe this run.
    auto conv = test::Convert(c.name, {ts}, [](AvConverter& cnv) { cnv.min_dec_slice = 60; });
    ASSERT_TRUE(conv.ok);
    const auto lines = log.lines();

    // The expected thread counts are worked out by the program's own functions from this machine's
    // core count, so the test does not depend on how many cores it runs on.
    const int limit = CodecThreadLimit(settings.get());
    const int decoding = ConversionDecoderThreads(AV_CODEC_ID_H264, 1280, 720, cores, {60, false, limit});
    const int encoding = EncoderThreadCount(cores, limit);
    // Fixed numbers check the functions themselves where the limit of two must show; a single core
    // is left out.
    if (c.max_threads == 2 && cores > 1) {
      EXPECT_EQ(decoding, 2);
      EXPECT_EQ(encoding, 2);
    }
    // The decoders open with every pass; the other lines appear once per title set.
    const std::string with = " with ";
    // With one decoding thread no such line is expected at all; with two threads over two passes
    // there are two.
    EXPECT_EQ(Count(lines, "Decoding h264"), decoding > 1 ? c.passes : 0);
    EXPECT_EQ(Count(lines, "Decoding h264", with + std::to_string(decoding) + " threads"),
              decoding > 1 ? c.passes : 0);
    // The comparison serves as the expected count: true stands for one line, false for none.
    EXPECT_EQ(Count(lines, "Encoding mpeg2video", with + std::to_string(encoding) + " threads"),
              encoding > 1);
    EXPECT_EQ(
        Count(lines, "Output Stream #1 (VIDEO) - mpeg2video", "frame compensation: 25.000 -> 25.00 Fps"), 1);
    EXPECT_EQ(Count(lines, "Output Stream #1 (AUDIO) [Level at 50%] - ac3"), 1);
    EXPECT_EQ(Count(lines, "Audio settings: AC-3, 2.0 Channels"), 1);
    EXPECT_EQ(Count(lines, "Output Stream #2 (AUDIO) - ac3"), 1);
    EXPECT_EQ(Count(lines, "Output Stream #1 (SUBTITLE) - dvd_subtitle"), 1);
    // One video, two audio and one subtitle stream make four; the total catches an extra stream
    // line that the searches above would miss.
    EXPECT_EQ(Count(lines, "Output Stream #"), 4);
    // The subtitle stream's count, once, after its last pass.
    EXPECT_EQ(Count(lines, "subtitles frames encoded in subtitle stream #1"), 1);
  }
}

// A Matroska file whose video track names a codec that no decoder knows, with its sound.
std::string UndecodableVideo()
{
  const std::string mkv =
      test::MakeMedia("log_mpeg4_mp2.mkv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                                           "-f lavfi -i sine=duration=2 -c:v mpeg4 -c:a mp2");
  const fs::path out = fs::path(test::MediaDir()) / "log_unknown_video.mkv";
  if (mkv.empty() || fs::exists(out)) return fs::exists(out) ? out.string() : std::string();
  std::ifstream in(mkv, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const std::string known = "V_MPEG4/ISO/ASP";
  const auto at = bytes.find(known);
  if (at == std::string::npos) return {};
  // Both names are 15 bytes long, so the sizes and offsets stored in the Matroska file still fit
  // after the swap.
  bytes.replace(at, known.size(), "V_QVNOCODEC/XYZ");
  // The bytes go to a name with the process id and are then renamed, so a test process running
  // alongside finds the whole file or none.
  const fs::path part = out.string() + "." + std::to_string(getpid());
  std::ofstream(part, std::ios::binary) << bytes;
  fs::rename(part, out);
  return out.string();
}

TEST(ConversionLog, ASourceWithoutADecodableVideoStreamIsRefused)
{
  const std::string file = UndecodableVideo();
  ASSERT_FALSE(file.empty());
  auto ts = test::TitleSetOf(file, 2);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  test::LogCapture log;
  auto conv = test::Convert("log_no_video_decoder", {ts});
  EXPECT_FALSE(conv.ok);
  EXPECT_EQ(log.count_containing("No decodable video stream found. Can't convert."), 1);
  EXPECT_FALSE(fs::exists(conv.work + "/VIDEO_TS/VIDEO_TS.IFO"));
}

} // namespace
} // namespace qv
