// How many threads a conversion gives the video decoder of a source, and what it tells the log.
#include "input_support.h"

#include "foundation/thread_pool.h"
#include "input/ffmpeg_binding.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

TEST(DecoderThreads, ConversionRule)
{
  struct Case
  {
    const char* what;
    AVCodecID codec;
    int width, height, cores;
    // In the rows below the rule's values are the smallest slice height in lines, whether MPEG-2
    // may use the slice rule, and the thread limit, where 0 sets none.
    TDecoderThreadRule rule;
    int threads;
  };
  // A limit can raise the count as well as lower it: 720p on 8 cores gets 4 threads without one
  // and 8 with a limit of 8. For 576 lines and a limit of 16, 16 threads would get 36 lines each,
  // fewer than 60, so the count is halved to 8 with 72 lines each.
  const Case cases[] = {
      // The largest power of two not above the processors, within the automatic count.
      {"720p on 8 cores", AV_CODEC_ID_H264, 1280, 720, 8, {60, false, 0}, 4},
      {"1080p on 8 cores: six keep up with the encoder", AV_CODEC_ID_H264, 1920, 1080, 8, {60, false, 0}, 6},
      {"1080p on 4 cores", AV_CODEC_ID_H264, 1920, 1080, 4, {60, false, 0}, 4},
      {"720p on 6 cores, limit 6", AV_CODEC_ID_H264, 1280, 720, 6, {60, false, 6}, 4},
      {"720p on 8 cores, limit 8", AV_CODEC_ID_H264, 1280, 720, 8, {60, false, 8}, 8},
      {"720p on 8 cores, limit 3", AV_CODEC_ID_H264, 1280, 720, 8, {60, false, 3}, 3},
      {"MPEG-4 on 3 cores", AV_CODEC_ID_MPEG4, 720, 576, 3, {60, false, 0}, 2},
      // Halved while a thread would get fewer lines than the smallest slice.
      {"576 lines, slices of 60, limit 16", AV_CODEC_ID_H264, 720, 576, 16, {60, false, 16}, 8},
      {"240 lines, slices of 60", AV_CODEC_ID_H264, 320, 240, 8, {60, false, 0}, 4},
      {"120 lines, slices of 60", AV_CODEC_ID_H264, 160, 120, 8, {60, false, 0}, 2},
      {"slices as high as the picture", AV_CODEC_ID_H264, 1280, 720, 8, {720, false, 0}, 1},
      {"no smallest slice", AV_CODEC_ID_H264, 64, 48, 8, {0, false, 8}, 8},
      // MPEG-2 takes the slice rule only when allowed; otherwise its automatic count.
      {"MPEG-2 not allowed", AV_CODEC_ID_MPEG2VIDEO, 1920, 1080, 8, {60, false, 0}, 6},
      {"MPEG-2 not allowed, limit 2", AV_CODEC_ID_MPEG2VIDEO, 1920, 1080, 8, {60, false, 2}, 2},
      {"MPEG-2 allowed, slices of 400", AV_CODEC_ID_MPEG2VIDEO, 1920, 1080, 8, {400, true, 0}, 2},
      {"MPEG-2 allowed", AV_CODEC_ID_MPEG2VIDEO, 1920, 1080, 8, {60, true, 0}, 6},
      // Other codecs keep their automatic count, within the limit.
      {"HEVC 4K", AV_CODEC_ID_HEVC, 3840, 2160, 8, {60, false, 0}, 8},
      {"HEVC 4K, limit 2", AV_CODEC_ID_HEVC, 3840, 2160, 8, {60, false, 2}, 2},
      {"VP9 720p", AV_CODEC_ID_VP9, 1280, 720, 8, {60, false, 0}, 4},
      {"one processor", AV_CODEC_ID_H264, 1920, 1080, 1, {0, true, 8}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConversionDecoderThreads(c.codec, c.width, c.height, c.cores, c.rule), c.threads) << c.what;
}

// Opens real files and checks the count in three places: the stream's own record, the FFmpeg codec
// context and the log.
TEST(DecoderThreads, TheConversionsDecoderTakesTheRuleAndSaysSo)
{
  const std::string h264 =
      MakeMedia("threads_h264_720p.mkv", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 "
                                         "-preset ultrafast");
  const std::string mpeg2 = MakeMedia("threads_mpeg2_576.mpg",
                                      "-f lavfi -i testsrc2=size=720x576:rate=25:duration=1 -c:v mpeg2video");
  ASSERT_FALSE(h264.empty());
  ASSERT_FALSE(mpeg2.empty());
  // The decoder works with the processors of the machine running the test, so the expected counts
  // are derived from that number instead of being fixed.
  const int cores = MaxThreadCount();
  struct Case
  {
    const char* what;
    std::string file;
    // Without a value the source behaves as outside a conversion, which differs from a rule whose
    // limit is 0.
    std::optional<TDecoderThreadRule> rule;
    int threads;
    // A count of one thread is not logged, so the rows that depend on the machine expect a line
    // only with more than one core.
    bool logged;
  };
  // The second row has slices as high as its 720-line picture, which leaves a single thread on any
  // machine.
  const Case cases[] = {
      {"h264, limit 2", h264, TDecoderThreadRule{60, false, 2}, std::min(cores, 2), cores > 1},
      {"h264, slices of 720 lines", h264, TDecoderThreadRule{720, false, 0}, 1, false},
      {"mpeg2 not allowed", mpeg2, TDecoderThreadRule{60, false, 0}, VideoDecoderThreads(720, 576), cores > 1},
      {"mpeg2 allowed, limit 2", mpeg2, TDecoderThreadRule{60, true, 2}, std::min(cores, 2), cores > 1},
      // Outside a conversion (the preview) the count is the automatic one and not logged.
      {"h264 without a rule", h264, std::nullopt, VideoDecoderThreads(1280, 720), false},
  };
  for (const Case& c : cases) {
    // A new capture for each case, made before the source is opened, keeps the lines of one case
    // out of the count of the next.
    LogCapture log;
    auto src = SourceOf({c.file});
    // The rule has to be in place before open_decoders, where the thread count is applied.
    src->decoder_threads = c.rule;
    // The three steps build on one another, and the chain stops at the first that fails.
    ASSERT_TRUE(src->open() && src->re_open() && src->open_decoders()) << c.what;
    TAV_Input_Stream* v = src->av_input_stream(src->video_stream_index());
    ASSERT_TRUE(v && v->codec()) << c.what;
    EXPECT_EQ(v->decoding_threads, c.threads) << c.what;
    // The stream's record alone would not show that FFmpeg was given the same number.
    EXPECT_EQ(v->codec()->thread_count, c.threads) << c.what;
    const std::string codec = v->codec()->codec_id == AV_CODEC_ID_H264 ? "h264" : "mpeg2video";
    const auto lines = log.lines();
    // Only the start and the end of the line are compared, such as "Decoding h264 (" and " with 2
    // threads"; what stands between them is left open.
    const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("Decoding " + codec + " (", 0) == 0 &&
             l.ends_with(" with " + std::to_string(c.threads) + " threads");
    });
    EXPECT_EQ(said, c.logged ? 1 : 0) << c.what;
    // Counting every decoding line also catches an extra one that names another codec or another
    // number of threads, which the stricter match above would overlook.
    EXPECT_EQ(log.count_containing("Decoding "), c.logged ? 1 : 0) << c.what;
  }
}

} // namespace
} // namespace qv::test
