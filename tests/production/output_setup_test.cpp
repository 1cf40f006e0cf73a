/*
 * Checks how a video request becomes an output plan, then an encoder or a log line.
 * PlanVideoOutput settles frame rate, GOP size, pulldown and interlaced coding, and its plan goes
 * on to CreatePulldown, CreateMpeg2VideoEncoder or VideoStreamLogLine. A video encoder takes two
 * steps, creating the context and then opening it, while an audio encoder opens in one call.
 * Failures return null or false with a message, which is left empty when the failure has already
 * been logged. Requests start as PAL 720x576, so the NTSC cases set pal and the height themselves.
 */
#include "production/output_setup.h"

#include "common/log_capture.h"
#include "foundation/thread_pool.h"
#include "project/image_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace {

// Compares the terms as they stand, without reducing them: 50/2 would not match 25/1. The tests
// therefore pin the exact fraction, not just its value.
bool Same(AVRational a, AVRational b)
{
  return a.num == b.num && a.den == b.den;
}

TEST(OutputSetupTest, FrameRateComesFromTheClassicMpegRates)
{
  struct Case
  {
    double requested;
    AVRational expected;
  };
  // The nearest rate is taken first and then adjusted to one the disc can use. 20.0 lies 3.976
  // from 23.976 but 5 from 15, so it gives 24000/1001, while 12.0 lands on 15 and is raised to 25.
  const Case cases[] = {
      {24000.0 / 1001, {24000, 1001}},
      {23.976, {24000, 1001}},
      {24.0, {24, 1}},
      {25.0, {25, 1}},
      {29.97002997, {30000, 1001}},
      {30.0, {30000, 1001}}, // 30 is above 29.98
      {12.0, {25, 1}},       // 15 fps is nearest, and becomes 25
      {50.0, {30000, 1001}},
      {20.0, {24000, 1001}},
  };
  for (const Case& c : cases) {
    const AVRational r = ChooseEncoderFrameRate(c.requested);
    EXPECT_TRUE(Same(r, c.expected)) << c.requested << " gave " << r.num << "/" << r.den;
  }
  // Never a rate that needs a frame-rate extension.
  for (double fps = 5; fps < 70; fps += 0.37) {
    // The 0.37 step sweeps values between the table's rates, so this checks the rule for odd
    // inputs and not just for the familiar ones above.
    const AVRational r = ChooseEncoderFrameRate(fps);
    bool classic = false;
    for (const AVRational& c : ClassicMpegFrameRates())
      classic |= Same(r, c);
    EXPECT_TRUE(classic) << fps;
  }
}

TEST(OutputSetupTest, GopAndSampleAspect)
{
  // The argument is a time base, the inverse of the rate. Each size covers about half a second: 13
  // frames at 25 fps last 520 ms, while 15 at 29.97 and 12 at 23.976 both last 500.5 ms.
  EXPECT_EQ(GopSizeForTimeBase({1, 25}), 13);
  EXPECT_EQ(GopSizeForTimeBase({1001, 30000}), 15);
  EXPECT_EQ(GopSizeForTimeBase({1001, 24000}), 12);

  struct Case
  {
    int w, h;
    bool wide;
    AVRational sar;
  };
  // The ratio stretches the stored width to the display shape. For wide PAL, 720 * 64/45 = 1024
  // and 1024:576 is 16:9; for narrow PAL, 720 * 16/15 = 768 and 768:576 is 4:3.
  const Case cases[] = {{720, 576, false, {16, 15}},
                        {720, 576, true, {64, 45}},
                        {720, 480, false, {8, 9}},
                        {720, 480, true, {32, 27}}};
  for (const Case& c : cases) {
    const AVRational s = SampleAspectFor(c.w, c.h, c.wide);
    EXPECT_TRUE(Same(s, c.sar)) << c.w << "x" << c.h << " wide " << c.wide << ": " << s.num << "/" << s.den;
  }
}

TEST(OutputSetupTest, PlanChoosesRateGopAndPulldown)
{
  TVideoOutputRequest ntscFilm;
  ntscFilm.pal = false;
  ntscFilm.width = 720;
  ntscFilm.height = 480;
  ntscFilm.source_frame_rate = ntscFilm.adjusted_frame_rate = 24000.0 / 1001;

  const TVideoOutputPlan film = PlanVideoOutput(ntscFilm);
  // With pulldown the encoder keeps the film rate, and the repeated fields make up the difference
  // to 29.97. The factor of 1.25 below is 30000/1001 divided by 24000/1001.
  EXPECT_TRUE(Same(film.frame_rate, {24000, 1001}));
  EXPECT_EQ(film.gop_size, 12);
  EXPECT_TRUE(film.pulldown);
  EXPECT_NEAR(film.pulldown_rate, 1.25, 1e-4);
  EXPECT_FALSE(film.interlaced_coding);
  // Durations are in 90 kHz ticks: 90000 * 1001 / 24000 = 3753.75, rounded to 3754. The pulldown
  // object below counts at the disc's rate instead, where two fields last 90000 * 1001 / 30000 =
  // 3003.
  EXPECT_EQ(film.one_output_frame_duration, 3754);
  auto pulldown = CreatePulldown(film);
  ASSERT_TRUE(pulldown);
  EXPECT_EQ(pulldown->two_fields_duration(), 3003);

  TVideoOutputRequest disabled = ntscFilm;
  // Without pulldown the encoder itself must run at the disc's rate, so the GOP size follows it
  // from 12 to 15 and the factor drops to exactly 1.0. CreatePulldown then returns null, which
  // callers must expect.
  disabled.pulldown_disable = true;
  const TVideoOutputPlan plain = PlanVideoOutput(disabled);
  EXPECT_TRUE(Same(plain.frame_rate, {30000, 1001}));
  EXPECT_EQ(plain.gop_size, 15);
  EXPECT_FALSE(plain.pulldown);
  EXPECT_EQ(plain.pulldown_rate, 1.0);
  EXPECT_FALSE(CreatePulldown(plain));

  TVideoOutputRequest ntscVideo = ntscFilm;
  ntscVideo.source_frame_rate = ntscVideo.adjusted_frame_rate = 30000.0 / 1001;
  EXPECT_FALSE(PlanVideoOutput(ntscVideo).pulldown) << "29.97 needs no pulldown";

  TVideoOutputRequest pal;
  // 24 fps on a PAL disc is also pulled down, by 25/24, and the encoder stays at 24.
  pal.source_frame_rate = pal.adjusted_frame_rate = 24.0;
  const TVideoOutputPlan palFilm = PlanVideoOutput(pal);
  EXPECT_TRUE(palFilm.pulldown);
  EXPECT_TRUE(Same(palFilm.frame_rate, {24, 1}));
  EXPECT_NEAR(palFilm.pulldown_rate, 25.0 / 24.0, 1e-6);

  // A separate switch from pulldown_disable, with the same effect on the rate: back to the disc's
  // 25 fps. A frame is then 90000 / 25 = 3600 ticks, and the field before pulldown holds the same
  // 40 ms in microseconds.
  pal.pulldown_denied = true;
  const TVideoOutputPlan denied = PlanVideoOutput(pal);
  EXPECT_FALSE(denied.pulldown);
  EXPECT_TRUE(Same(denied.frame_rate, {25, 1}));
  EXPECT_EQ(denied.gop_size, 13);
  EXPECT_EQ(denied.one_output_frame_duration, 3600);
  EXPECT_DOUBLE_EQ(denied.one_output_frame_duration_before_pulldown, 40'000);
}

// One encoder rate serves the whole title set: pulldown only when every file takes it at the
// first one's rate, else the disc's rate, which loses no file's pictures.
TEST(OutputSetupTest, PulldownOnlyWhenEveryFileTakesItAtOneRate)
{
  const double film = 24000.0 / 1001, video = 30000.0 / 1001;
  // 23.98 still counts as the film rate, so the comparison has some tolerance. A rate of 0 means
  // unknown and does not veto pulldown, whereas a known rate that differs from the first file's
  // does, even 59.94, which is a whole multiple of the disc's rate.
  const struct
  {
    const char* what;
    bool pal;
    std::vector<double> files;
    bool pulldown;
  } cases[] = {
      {"films alone", false, {film, film, 23.98}, true},
      {"film then video", false, {film, video, 25}, false},
      {"film then 25 fps", false, {film, 25}, false},
      {"film then 59.94 fps", false, {film, 2 * video}, false},
      {"24 fps twice on PAL", true, {24, 24}, true},
      {"24 then 25 fps on PAL", true, {24, 25}, false},
      {"a file of no known rate", false, {film, 0}, true},
  };
  for (const auto& c : cases) {
    TVideoOutputRequest r;
    r.pal = c.pal;
    r.height = c.pal ? 576 : 480;
    r.source_frame_rate = r.adjusted_frame_rate = c.files.front();
    r.file_frame_rates = c.files;
    const TVideoOutputPlan plan = PlanVideoOutput(r);
    EXPECT_EQ(plan.pulldown, c.pulldown) << c.what;
    // The rate is checked only where pulldown is refused, since there it must be the disc's own
    // whatever the first file's rate is.
    if (!c.pulldown) {
      EXPECT_TRUE(Same(plan.frame_rate, c.pal ? AVRational{25, 1} : AVRational{30000, 1001})) << c.what;
    }
  }
}

TEST(OutputSetupTest, InterlacedPicturesAreNeverCodedWithPulldown)
{
  TVideoOutputRequest r;
  r.pal = false;
  r.width = 720;
  r.height = 480;
  r.source_frame_rate = r.adjusted_frame_rate = 24000.0 / 1001;
  r.source_interlaced = true;

  // Coded as interlaced: the rate is converted without pulldown.
  const TVideoOutputPlan kept = PlanVideoOutput(r);
  EXPECT_FALSE(kept.pulldown);
  // Tells a refusal caused by interlaced pictures from one asked for by the request. The PAL case
  // below leaves it false, because at 25 fps there was no pulldown to refuse.
  EXPECT_TRUE(kept.pulldown_refused_for_interlace);
  EXPECT_TRUE(kept.interlaced_coding);
  EXPECT_TRUE(Same(kept.frame_rate, {30000, 1001}));

  // Deinterlaced by the picture chain: progressive pictures, pulldown as usual.
  r.deinterlaced = true;
  const TVideoOutputPlan progressive = PlanVideoOutput(r);
  EXPECT_TRUE(progressive.pulldown);
  EXPECT_FALSE(progressive.interlaced_coding);

  // Interlaced PAL video at its own rate keeps interlaced coding.
  TVideoOutputRequest pal;
  pal.source_interlaced = true;
  const TVideoOutputPlan palPlan = PlanVideoOutput(pal);
  EXPECT_TRUE(palPlan.interlaced_coding);
  EXPECT_FALSE(palPlan.pulldown_refused_for_interlace);

  std::string error;
  auto ctx = CreateMpeg2VideoEncoder(TVideoEncoderOptions{}, progressive, 0, error);
  ASSERT_TRUE(ctx) << error;
  // Both interlace flags must be off for the progressive plan, because the plan alone decides
  // them: the two encoders here share the same default options.
  EXPECT_EQ(ctx->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME), 0);
  ctx = CreateMpeg2VideoEncoder(TVideoEncoderOptions{}, kept, 0, error);
  ASSERT_TRUE(ctx) << error;
  EXPECT_NE(ctx->flags & AV_CODEC_FLAG_INTERLACED_DCT, 0);
}

TEST(OutputSetupTest, EncoderTakesTheDvdParameters)
{
  TVideoEncoderOptions o;
  o.b_frames = 2;
  o.set_video_bit_rate(5'000'000, 192'000, 0);
  o.do_psnr = true;
  TVideoOutputRequest r;
  r.wide = true;
  const TVideoOutputPlan plan = PlanVideoOutput(r);
  std::string error;
  // The 1 selects the first pass, hence the PASS1 flag expected below; the other contexts in these
  // tests pass 0.
  auto ctx = CreateMpeg2VideoEncoder(o, plan, 1, error);
  ASSERT_TRUE(ctx) << error;
  EXPECT_EQ(ctx->width, 720);
  EXPECT_EQ(ctx->height, 576);
  EXPECT_TRUE(Same(ctx->sample_aspect_ratio, {64, 45}));
  EXPECT_EQ(ctx->gop_size, 13);
  EXPECT_EQ(ctx->max_b_frames, 2);
  // The buffer size is in bits: 224 * 1024 * 8 = 1'835'008. Encoding starts with it three quarters
  // full, at 1'376'256.
  EXPECT_EQ(ctx->rc_buffer_size, 1'835'008);
  EXPECT_EQ(ctx->rc_initial_buffer_occupancy, 1'835'008 * 3 / 4);
  EXPECT_EQ(ctx->rc_max_rate, 9'008'000);
  EXPECT_NE(ctx->flags & AV_CODEC_FLAG_CLOSED_GOP, 0);
  EXPECT_NE(ctx->flags & AV_CODEC_FLAG_PASS1, 0);
  EXPECT_NE(ctx->flags & AV_CODEC_FLAG_PSNR, 0);

  auto opts = Mpeg2VideoPrivateOptions(o);
  // A missing key reads as an empty string, so an option that was dropped fails its comparison
  // instead of dereferencing null.
  auto get = [&](const char* k) {
    const AVDictionaryEntry* e = av_dict_get(opts.get(), k, nullptr, 0);
    return std::string(e ? e->value : "");
  };
  EXPECT_EQ(get("mpv_flags"), "+strict_gop");
  EXPECT_EQ(get("lmin"), "118");
  // The limits are in the codec library's lambda units, 118 to one quantiser step, so 3658 is 31 *
  // 118.
  EXPECT_EQ(get("lmax"), "3658");
  EXPECT_EQ(get("motion_est"), "epzs");
  // The largest int keeps scene-change detection from firing. The library's MPEG encoder refuses
  // closed GOPs, which the context asks for, while that detection is on.
  EXPECT_EQ(get("sc_threshold"), "2147483647");
  EXPECT_EQ(get("mepc"), "256");
  // Every option is known to the encoder: opening consumes the whole dictionary.
  ASSERT_TRUE(OpenMpeg2VideoEncoder(ctx.get(), o, 1, nullptr, 0, error)) << error;
  // Released from its smart pointer because avcodec_open2 replaces the dictionary with the entries
  // it did not use. What is left belongs to this test and is freed at the end.
  AVDictionary* d = Mpeg2VideoPrivateOptions(o).release();
  // A second context is needed, as the first one is already open.
  TEncoderContextPtr probe(CreateMpeg2VideoEncoder(o, plan, 0, error));
  ASSERT_EQ(avcodec_open2(probe.get(), probe->codec, &d), 0);
  EXPECT_EQ(av_dict_count(d), 0) << "an option the encoder does not know";
  av_dict_free(&d);
}

TEST(OutputSetupTest, AudioEncodersTakeTheirOwnSampleLayouts)
{
  struct Case
  {
    AVCodecID id;
    int channels;
    int bit_rate;
    AVSampleFormat fmt;
    std::uint64_t mask;
  };
  // The masks are the library's channel bits: 0x60F is front left, right and centre, LFE and the
  // two side channels, and 0x3 is plain stereo. The PCM bit rate is simply 48'000 * 16 * 2 =
  // 1'536'000.
  const Case cases[] = {
      {AV_CODEC_ID_AC3, 6, 448'000, AV_SAMPLE_FMT_FLTP, 0x60F},
      {AV_CODEC_ID_AC3, 2, 192'000, AV_SAMPLE_FMT_FLTP, 0x3},
      {AV_CODEC_ID_MP2, 2, 224'000, AV_SAMPLE_FMT_S16, 0x3},
      {AV_CODEC_ID_PCM_S16BE, 2, 1'536'000, AV_SAMPLE_FMT_S16, 0x3},
  };
  for (const Case& c : cases) {
    std::string error;
    auto ctx = OpenAudioEncoder({c.id, c.channels, c.bit_rate, 48'000, 0}, error);
    ASSERT_TRUE(ctx) << avcodec_get_name(c.id) << ": " << error;
    EXPECT_EQ(ctx->sample_fmt, c.fmt) << avcodec_get_name(c.id);
    EXPECT_EQ(ctx->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(ctx->ch_layout.u.mask, c.mask);
    EXPECT_EQ(ctx->sample_rate, 48'000);
  }
  std::string error;
  EXPECT_FALSE(OpenAudioEncoder({AV_CODEC_ID_AC3, 9, 448'000, 48'000, 0}, error));
  EXPECT_EQ(error, "Unsupported output channel count (9)");
}

TEST(OutputSetupTest, ACodecWithoutEncoderIsLoggedOnALineOfItsOwn)
{
  // Codecs the codec library decodes but cannot encode.
  test::LogCapture log;
  // Starts with text in it so the check below proves that the call clears the string, not merely
  // that it leaves it alone.
  std::string error = "earlier";
  // The last value is the zero-based stream index, so 2 is logged as stream #3.
  EXPECT_FALSE(OpenAudioEncoder({AV_CODEC_ID_ATRAC3, 2, 192'000, 48'000, 0, 2}, error));
  EXPECT_EQ(error, "") << "nothing left for the caller to wrap in a line of its own";

  // Built by hand with only a codec id, so the open step has to look for the encoder itself and
  // find none.
  TEncoderContextPtr video(avcodec_alloc_context3(nullptr));
  ASSERT_TRUE(video);
  video->codec_id = AV_CODEC_ID_VP6;
  EXPECT_FALSE(OpenMpeg2VideoEncoder(video.get(), TVideoEncoderOptions{}, 1, nullptr, 0, error));
  EXPECT_EQ(error, "");
  // Whole lines are compared and must occur exactly once, so a message that is wrapped in other
  // text or logged twice fails.
  const std::vector<std::string> lines = log.lines();
  for (const char* line :
       {"Unsupported encoder for output stream #3", "Unsupported encoder for output stream #1"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(line)), 1) << line;
}

TEST(OutputSetupTest, LogLines)
{
  TVideoOutputRequest r;
  r.pal = false;
  r.width = 720;
  r.height = 480;
  r.source_frame_rate = r.adjusted_frame_rate = 24000.0 / 1001;
  EXPECT_EQ(VideoStreamLogLine(0, "mpeg2video", PlanVideoOutput(r)),
            "Output Stream #1 (VIDEO) - mpeg2video, pulldown: 23.976 -> 29.97 Fps");
  // The rate still changes from 23.976 to 29.97 without pulldown, so the line has to name the
  // other method, frame compensation.
  r.pulldown_disable = true;
  EXPECT_EQ(VideoStreamLogLine(1, "mpeg2video", PlanVideoOutput(r)),
            "Output Stream #2 (VIDEO) - mpeg2video, frame compensation: 23.976 -> 29.97 Fps");
  EXPECT_EQ(AudioStreamLogLine(0, "ac3", true, 0), "Output Stream #1 (AUDIO) [COPY] - ac3");
  EXPECT_EQ(AudioStreamLogLine(0, "ac3", false, 0), "Output Stream #1 (AUDIO) - ac3");
  // A level of 0 leaves the bracketed part out, as the line before shows.
  EXPECT_EQ(AudioStreamLogLine(0, "ac3", false, 50), "Output Stream #1 (AUDIO) [Level at 50%] - ac3");
  EXPECT_EQ(AudioSettingsLogLine(af_automatic, true),
            "Audio settings: Automatic With DTS -> AC-3 conversion");
  EXPECT_EQ(AudioSettingsLogLine(af_pcm_6ch, false), "Audio settings: PCM 6 channels");
  // A copied DTS track is named "dca" in place of the codec library's names; the rest stays whole.
  EXPECT_EQ(CopiedStreamLogLine(AVMEDIA_TYPE_AUDIO, 1, "dts (DTS), 48000 Hz, stereo, fltp, 768 kb/s",
                                AV_CODEC_ID_DTS),
            "Output Stream #2 (AUDIO) - dca, 48000 Hz, stereo, fltp, 768 kb/s");
  EXPECT_EQ(
      CopiedStreamLogLine(AVMEDIA_TYPE_AUDIO, 1, "dts (DTS) (dts  / 0x2001), 48000 Hz", AV_CODEC_ID_DTS),
      "Output Stream #2 (AUDIO) - dca, 48000 Hz");
  // Only DTS is renamed; other descriptions pass through unchanged.
  EXPECT_EQ(CopiedStreamLogLine(AVMEDIA_TYPE_SUBTITLE, 0, "dvd_subtitle", AV_CODEC_ID_DVD_SUBTITLE),
            "Output Stream #1 (SUBTITLE) - dvd_subtitle");
}

TEST(OutputSetupTest, EncoderThreadsFollowThePictureSettings)
{
  // The picture settings' stored default (one thread) leaves the codecs their automatic count.
  TImageProcessing settings;
  EXPECT_EQ(CodecThreadLimit(nullptr), 0);
  EXPECT_EQ(CodecThreadLimit(&settings), 0);
  settings.Setmax_threads(2);
  // The setting is capped by the machine. On a single core the result would be 1, which counts as
  // no limit and gives 0, so the expected value is worked out at run time.
  EXPECT_EQ(CodecThreadLimit(&settings), std::min(2, MaxThreadCount()) > 1 ? 2 : 0);

  struct Case
  {
    int cores, limit, threads;
  };
  // With no limit, 8 cores give 4 threads but 2 cores give 2. A set limit may go above that
  // automatic count, as 6 on 8 cores does, but not above the cores: 12 on 8 cores gives 8.
  const Case cases[] = {
      {8, 0, 4}, {2, 0, 2}, {1, 0, 1}, {8, 6, 6}, {8, 12, 8}, {16, 16, 16}, {4, 2, 2}, {1, 8, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncoderThreadCount(c.cores, c.limit), c.threads) << c.cores << " cores, limit " << c.limit;
}

} // namespace
} // namespace qv
