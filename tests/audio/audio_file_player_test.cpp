// Audio file player: pulled PCM against ffmpeg's own decoding, the down-mix, the end of input,
// seeking, file lists, the level compressor, and playback on the ALSA null device.
#include "audio/audio_file_player.h"

#include "audio/audio_test_support.h"
#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Test media live below the build folder, so file names are shared between tests: stereo48.wav is
// asked for with the same arguments wherever it is used. The same folder also serves to name a
// file that does not exist.
std::string MediaFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/media/audio_file_player";
}

// A failure to make the file is reported here without ending the test; the caller then goes on
// with an empty path and stops at its own ASSERT on Open.
std::string Media(const std::string& name, const std::string& args)
{
  const std::string path = test::MakeMediaFile(MediaFolder(), name, args);
  EXPECT_FALSE(path.empty()) << name;
  return path;
}

// Reads the bytes as 16-bit samples in the host's byte order, which matches s16le on a
// little-endian machine. An odd last byte is dropped, since the size is halved rounding down.
std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes)
{
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Everything the file gives for the requested layout, pulled in blocks of the given size.
std::vector<std::int16_t> ReadAll(TAVAudioFile& f, int block = 4608 * 4)
{
  std::vector<std::uint8_t> out, buf(static_cast<std::size_t>(block));
  for (;;) {
    const int n = f.Read(buf.data(), block);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    // A short count means the end of input. When the data end exactly on a block boundary, one
    // more round returns 0 and ends the loop.
    if (n < block) break;
  }
  return Samples(out);
}

// The reference decoding: no rate or channel options are passed, so the samples keep the source's
// own layout, interleaved. The raw format is forced by -f, so the extension in the name is free.
std::vector<std::int16_t> FfmpegS16(const std::string& source, const std::string& name)
{
  return Samples(test::ReadFileBytes(Media(name, "-i " + source + " -f s16le")));
}

TEST(AudioFilePlayer, StereoAt48kPassesUnchanged)
{
  const std::string wav =
      Media("stereo48.wav",
            "-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5\" -c:a pcm_s16le");
  TAVAudioFile f;
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
  ASSERT_EQ(f.AudioStreams().Count(), 1);
  EXPECT_EQ(f.AudioStreams().Tracks(0).ChannelCount, 2);
  EXPECT_EQ(f.AudioStreams().Tracks(0).SampleRate, 48000);
  EXPECT_NE(f.AudioStreams().Tracks(0).Description.find("pcm_s16le"), std::string::npos);
  // Times are in microseconds: half a second is 500000, give or take a millisecond.
  EXPECT_NEAR(f.Duration(), 500000, 1000);
  ASSERT_TRUE(f.PrepareRead(0));
  // Same rate, same channel count, same sample format: the comparison is exact, in length as well
  // as in value.
  EXPECT_EQ(ReadAll(f), FfmpegS16(wav, "stereo48.raw"));
  f.FinishRead();
}

TEST(AudioFilePlayer, Mono22050BecomesTwoEqualChannelsAt48k)
{
  const std::string wav =
      Media("mono22.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -c:a pcm_s16le");
  TAVAudioFile f;
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
  ASSERT_TRUE(f.PrepareRead(0));
  const auto s = ReadAll(f);
  const std::size_t frames = s.size() / 2;
  // One second at 22050 Hz should become 48000 frames; the margin of 64 frames, about 1.3 ms,
  // leaves room for what the rate converter does at the two ends.
  EXPECT_NEAR(static_cast<double>(frames), 48000.0, 64.0);
  bool equal = true;
  for (std::size_t i = 0; i < frames && equal; ++i)
    equal = s[2 * i] == s[2 * i + 1];
  EXPECT_TRUE(equal);
  // The tone survives the rate change: 440 Hz at its level (the sine source is at 1/8 scale).
  std::vector<float> left(frames);
  for (std::size_t i = 0; i < frames; ++i)
    left[i] = s[2 * i] / 32768.0f;
  // Skips the first 0.1 s and leaves out the last 0.1 s, so the ends of the conversion do not
  // count. The 38400 frames between them are 0.8 s, which holds 352 whole periods of 440 Hz.
  EXPECT_NEAR(test::ToneAmplitude(left.data() + 4800, 38400, 440, 48000), 0.125, 0.01);
}

TEST(AudioFilePlayer, AC3FiveOneIsMixedDownToStereo)
{
  const std::string ac3 =
      Media("surround.ac3",
            "-f lavfi -i "
            "\"aevalsrc=0.3*sin(300*2*PI*t)|0.25*sin(500*2*PI*t)|0.2*sin(700*2*PI*t)|0.15*sin(60*2*PI*t)|"
            "0.1*sin(900*2*PI*t)|0.12*sin(1100*2*PI*t):s=48000:d=0.5:c=5.1(side)\" -c:a ac3 -b:a 448k");
  TAVAudioFile f;
  f.SetFileName(ac3);
  ASSERT_TRUE(f.Open());
  ASSERT_EQ(f.AudioStreams().Tracks(0).ChannelCount, 6);
  ASSERT_TRUE(f.PrepareRead(0));
  const auto got = ReadAll(f);
  // ffmpeg's decoding in its 5.1 order: FL FR FC LFE SL SR.
  const auto six = FfmpegS16(ac3, "surround.s16");
  // Two channels against six: three times as many samples on the reference side means the same
  // number of frames.
  ASSERT_EQ(got.size() * 3, six.size());
  // Mismatches are counted and checked once, so a wrong formula gives a single failure and not one
  // per frame.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < six.size() / 6; ++i) {
    // The weights 2 + 2 + 2 + 1 add up to 7, so dividing by 7 brings the sum back into the 16-bit
    // range, while the sum itself needs a wider type. The division truncates toward zero, and the
    // player must round the same way for the samples to match exactly.
    const long L = six[6 * i], R = six[6 * i + 1], C = six[6 * i + 2], LFE = six[6 * i + 3],
               Ls = six[6 * i + 4], Rs = six[6 * i + 5];
    if (got[2 * i] != (2 * (L + C + LFE) + Ls) / 7 || got[2 * i + 1] != (2 * (R + C + LFE) + Rs) / 7) ++bad;
  }
  EXPECT_EQ(bad, 0u);
}

TEST(AudioFilePlayer, SevenOneFoldsBackAndSideIntoTheSurrounds)
{
  const std::string wav =
      Media("seven.wav",
            "-f lavfi -i "
            "\"aevalsrc=0.3*sin(300*2*PI*t)|0.25*sin(500*2*PI*t)|0.2*sin(700*2*PI*t)|0.15*sin(60*2*PI*t)|"
            "0.1*sin(900*2*PI*t)|0.12*sin(1100*2*PI*t)|0.05*sin(1300*2*PI*t)|0.07*sin(1500*2*PI*t):s=48000:d="
            "0.2:c=7.1\" "
            "-c:a pcm_s16le");
  TAVAudioFile f;
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
  ASSERT_TRUE(f.PrepareRead(0));
  const auto got = ReadAll(f);
  // FL FR FC LFE BL BR SL SR
  const auto eight = FfmpegS16(wav, "seven.s16");
  ASSERT_EQ(got.size() * 4, eight.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < eight.size() / 8; ++i) {
    const std::int16_t* x = eight.data() + 8 * i;
    // Back and side are added at full weight, so the weights total 8 against a divisor of 7 and a
    // full-scale signal could leave the 16-bit range. The tones here stay far below it: the left
    // peak is at most (2 * 0.65 + 0.15) / 7, about 0.21 of full scale.
    const long L = x[0], R = x[1], C = x[2], LFE = x[3], Ls = x[4] + x[6], Rs = x[5] + x[7];
    if (got[2 * i] != (2 * (L + C + LFE) + Ls) / 7 || got[2 * i + 1] != (2 * (R + C + LFE) + Rs) / 7) ++bad;
  }
  EXPECT_EQ(bad, 0u);
}

TEST(AudioFilePlayer, ReadAtTheEndGivesTheRestThenNothing)
{
  const std::string wav =
      Media("stereo48.wav",
            "-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5\" -c:a pcm_s16le");
  TAVAudioFile f;
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
  ASSERT_TRUE(f.PrepareRead(0));
  // Half a second at 48 kHz is 24000 frames of 4 bytes, 96000 bytes in all: two full reads of
  // 40000, then 16000, then nothing.
  const int total = 24000 * 4;
  std::vector<std::uint8_t> buf(40000);
  EXPECT_EQ(f.Read(buf.data(), 40000), 40000);
  EXPECT_EQ(f.Read(buf.data(), 40000), 40000);
  EXPECT_EQ(f.Read(buf.data(), 40000), total - 80000);
  EXPECT_EQ(f.Read(buf.data(), 40000), 0);
}

TEST(AudioFilePlayer, ANegativePositionSeeksToTheStart)
{
  const std::string wav =
      Media("stereo48.wav",
            "-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5\" -c:a pcm_s16le");
  TAVAudioFile f;
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
  ASSERT_TRUE(f.PrepareRead(0));
  std::vector<std::uint8_t> first(8000), later(8000), again(8000);
  ASSERT_EQ(f.Read(first.data(), 8000), 8000);
  // With the first block this makes six reads of 2000 frames, a quarter of a second, so the
  // position has clearly left the start and the seek has something to undo.
  for (int i = 0; i < 5; ++i)
    f.Read(later.data(), 8000);
  EXPECT_GT(f.PlaybackPosition(), 0);
  f.SetPlaybackPosition(-5);
  ASSERT_EQ(f.Read(again.data(), 8000), 8000);
  EXPECT_EQ(again, first);
}

TEST(AudioFilePlayer, AccurateDurationReadsTheWholeStreamAndKeepsThePosition)
{
  struct Case
  {
    std::string file;
    std::int64_t duration, tolerance;
  } cases[] = {
      // PCM packets have no codec frame size: the span of their times.
      {Media("stereo48.wav", "-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5\" "
                             "-c:a pcm_s16le"),
       500000, 50000},
      // AC-3: 0.5 s and the encoder's delay make 16 frames of 1536 samples (32 ms each).
      {Media("short.ac3", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -ac 2 -c:a ac3"),
       512000, 32000},
  };
  for (const auto& c : cases) {
    TAVAudioFile f;
    f.SetFileName(c.file);
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.PrepareRead(0));
    std::vector<std::uint8_t> first(8000), again(8000);
    ASSERT_EQ(f.Read(first.data(), 8000), 8000);
    // Measured after a block has been read, so the scan starts with decoding already under way.
    EXPECT_NEAR(f.GetAccurateDuration(0), c.duration, c.tolerance) << c.file;
    EXPECT_EQ(f.GetAccurateDuration(5), f.GetAccurateDuration(0)) << "measured once";
    // The seek puts reading back at the start, where the block must equal the one read before the
    // scan.
    f.SetPlaybackPosition(0);
    ASSERT_EQ(f.Read(again.data(), 8000), 8000);
    EXPECT_EQ(again, first) << "reading still works after the measurement";
  }
}

TEST(AudioFilePlayer, FileNameListsBuildAMultiPartCluster)
{
  const std::string a =
      Media("stereo48.wav",
            "-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5\" -c:a pcm_s16le");
  const std::string b =
      Media("mono22.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -c:a pcm_s16le");
  // The expected number of parts and the name reported for the cluster. The values cover quotes,
  // outer blanks, a doubled separator that adds no empty part, a missing file that is left out,
  // and an empty text.
  struct Case
  {
    std::string value;
    int parts;
    std::string first;
  } cases[] = {
      {"  \"" + a + "\" || \"" + b + "\"  ", 2, a},
      {a + "|" + MediaFolder() + "/missing.wav", 1, a},
      {"\"" + MediaFolder() + "/missing.wav\"", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    TAVAudioFile f;
    f.SetFileName(c.value);
    EXPECT_EQ(f.PartCount(), c.parts) << c.value;
    EXPECT_EQ(f.FileName(), c.first) << c.value;
    // Opening succeeds exactly when at least one part was found.
    EXPECT_EQ(f.Open(), c.parts > 0) << c.value;
  }
}

TEST(AudioFileResampler, KnotCurveGivesTheBoostOfTheLevel)
{
  avfile::TKnotArray k;
  k.BuildKnotArray(-100, 0, 50);
  // Sets a straight line from 20 dB at -100 to 0 dB at 0, over 50 steps of 2 dB and hence 51
  // knots. The level -41 falls between the knots at -42 (8.4 dB) and -40 (8 dB) and gives 8.2;
  // levels outside the range take the gain of the nearest end.
  k.LinearGain(-100, 20);
  ASSERT_EQ(k.Count(), 51);
  struct Case
  {
    float level, gain;
  } cases[] = {{0, 0}, {-40, 8}, {-41, 8.2f}, {-100, 20}, {-130, 20}, {10, 0}};
  for (const auto& c : cases)
    EXPECT_NEAR(k.OutGain(c.level), c.gain, 1e-4) << c.level;
  avfile::TKnotArray empty;
  // Without knots the level itself comes back, not a gain of zero.
  EXPECT_FLOAT_EQ(empty.OutGain(-12), -12);
  avfile::TKnotArray added;
  added.AddKnot(-50, 3);
  added.AddKnot(0, 0);
  added.AddKnot(-100, 6);
  // Knots added out of order are kept sorted by level, loudest first: index 0 holds 0 dB and index
  // 2 holds -100 dB.
  EXPECT_FLOAT_EQ(added.GetKnot(0).in_dBLevel, 0);
  EXPECT_FLOAT_EQ(added.GetKnot(2).in_dBLevel, -100);
}

// A sample rate no recording has (a damaged header's) is refused before the converter's
// step counters overflow; the highest rates real sound has still convert.
TEST(AudioFileResampler, InputRatesPastTheConvertersCountersAreRefused)
{
  for (const auto& [rate, taken] : {std::pair{384000, true}, std::pair{2000000, true},
                                    std::pair{2100000, false}, std::pair{100409152, false}}) {
    SCOPED_TRACE(rate);
    TAv_audio_resampler r;
    EXPECT_EQ(r.init(2, 2, 48000, rate), taken);
  }
}

TEST(AudioFileResampler, CompressorRaisesAQuietBlockByAtMostTheAttackRate)
{
  TAv_audio_resampler r;
  ASSERT_TRUE(r.init(2, 2, 48000, 48000));
  r.Compressor_enabled = true;
  // A square wave at -40 dB: every sample 328 (328/32768 is -40 dB).
  const int n = 4800; // a tenth of a second
  // The output has 64 samples, or 32 stereo frames, more than the input needs.
  std::vector<std::int16_t> in(n * 2), out(n * 2 + 64);
  for (int i = 0; i < n; ++i)
    in[2 * i] = in[2 * i + 1] = static_cast<std::int16_t>(i % 2 ? 328 : -328);
  ASSERT_EQ(r.resample(out.data(), in.data(), n), n);
  EXPECT_NEAR(r.in_power(), -40, 0.05);
  EXPECT_NEAR(r.Gain(), 0.4, 1e-4) << "4 dB per second for 0.1 s";
  // The gain is in dB of amplitude.
  EXPECT_EQ(out[0], static_cast<std::int16_t>(std::lround(-328 * std::pow(10.0, 0.4 / 20))));
  // Each block can add 0.4 dB, so the remaining 7.6 dB take 19 blocks; 30 are enough to reach the
  // curve's value and show that the gain stays there.
  for (int b = 0; b < 30; ++b)
    r.resample(out.data(), in.data(), n);
  EXPECT_NEAR(r.Gain(), 8, 0.2) << "settles at the curve's +8 dB";
  // A loud block falls back by at most the release rate.
  for (int i = 0; i < n; ++i)
    in[2 * i] = in[2 * i + 1] = static_cast<std::int16_t>(i % 2 ? 32000 : -32000);
  r.resample(out.data(), in.data(), n);
  // The block is near full scale, where the curve wants almost no boost. In a tenth of a second
  // the gain drops by 1.6 dB, which is 16 dB per second, four times the attack rate.
  EXPECT_NEAR(r.Gain(), 8 - 1.6, 0.2);
}

TEST(AudioFileResampler, DownMixesFollowTheirFormulas)
{
  // One 5.1 frame in the AC-3 order L C R Ls Rs LFE.
  const std::int16_t frame[6] = {1000, 700, -900, 300, -200, 50};
  // The same values by name, for the formulas below. With two output channels the left is (2 *
  // 1750 + 300) / 7 = 542 and the right (2 * -150 - 200) / 7 = -71, truncated toward zero.
  const long L = 1000, C = 700, R = -900, Ls = 300, Rs = -200, LFE = 50;
  struct Case
  {
    int channels;
    std::vector<long> expected;
  } cases[] = {
      {1, {(L + R) / 4 + C / 2}},
      {2, {(2 * (L + C + LFE) + Ls) / 7, (2 * (R + C + LFE) + Rs) / 7}},
      {3, {(3 * L + Ls + LFE) / 5, C, (3 * R + Rs + LFE) / 5}},
      {4, {(2 * (L + C) + LFE) / 5, (2 * (R + C) + LFE) / 5, Ls, Rs}},
      {5, {(2 * L + LFE) / 3, C, (2 * R + LFE) / 3, Ls, Rs}},
      {6, {L, C, R, Ls, Rs, LFE}},
  };
  for (const auto& c : cases) {
    TAv_audio_resampler r;
    ASSERT_TRUE(r.init(c.channels, 6, 48000, 48000));
    // Tells the resampler that the six channels come in the AC-3 order of the frame above; it has
    // to be set before the frame is converted.
    r.set_AC3_Input_Order(6);
    std::vector<std::int16_t> out(6 * 20);
    ASSERT_EQ(r.resample(out.data(), frame, 1), 1);
    for (int k = 0; k < c.channels; ++k)
      EXPECT_EQ(out[k], c.expected[k]) << c.channels << " channel " << k;
  }
}

// ---- playback on the null device ----

// Takes samples at the pace of a real sound card (ALSA's null device takes them at once).
class TPacedDevice : public IPcmDevice
{
public:
  bool Open(int rate, int, int, int, std::uint32_t) override
  {
    rate_ = rate;
    return true;
  }
  bool Write(const std::uint8_t*, int frames) override
  {
    // Blocks for as long as the frames would sound. The product is formed in 64 bits, since in 32
    // bits it would overflow from 2148 frames on.
    std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t{frames} * 1000000 / rate_));
    return true;
  }
  void Drop() override {}
  // Write returns after the block's playing time has passed, so nothing is left queued.
  long Delay() override { return 0; }
  void Close() override {}

private:
  int rate_ = 48000;
};

// Counts the player's events. The counters are atomic because the callbacks can run on the play
// thread while the test reads them.
struct PlayEvents
{
  std::atomic<int> starts{0}, stops{0}, links{0};
  // The callbacks keep a pointer to this object, so it must outlive the player: the tests declare
  // it first, which makes it the last to be destroyed.
  void Attach(TAVAudioFile& f)
  {
    f.OnThreadedPlayStart = [this](TAVAudioFile*) { ++starts; };
    f.OnThreadedPlayStop = [this](TAVAudioFile*) { ++stops; };
    f.OnLinkToNext = [this](TAVAudioFile*) { ++links; };
  }
};

TEST(AudioFilePlayer, PlaysToTheEndAndLinksToTheNext)
{
  const std::string wav =
      Media("stereo48.wav",
            "-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5\" -c:a pcm_s16le");
  PlayEvents ev;
  TAVAudioFile f;
  f.OutputDevice = "null";
  ev.Attach(f);
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
  ASSERT_TRUE(f.Play(0));
  EXPECT_FALSE(f.Play(0)) << "already playing";
  EXPECT_TRUE(f.WaitUntilPlayFinishes(120000));
  EXPECT_FALSE(f.Playing());
  // The link event may come after the wait has returned, so the test polls for it, with a limit
  // that keeps a lost event from hanging the run.
  for (const auto end = std::chrono::steady_clock::now() + 120s;
       ev.links == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ev.starts, 1);
  EXPECT_EQ(ev.stops, 1);
  EXPECT_EQ(ev.links, 1);
  // The file can be played again after the thread is gone.
  f.SetPlaybackPosition(0);
  EXPECT_TRUE(f.Play(0));
  EXPECT_TRUE(f.WaitUntilPlayFinishes(120000));
}

// A 20 s tone opened on a device paced like a sound card, its events recorded.
// 20 s of tone, played at the pace of a real device.
constexpr std::int64_t kLongToneUs = 20000000;

// A failed ASSERT leaves just this helper, so callers must check HasFatalFailure before they play.
void OpenLongTone(TAVAudioFile& f, PlayEvents& ev)
{
  const std::string wav =
      Media("long.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:a pcm_s16le");
  f.DeviceFactory = [] { return std::make_unique<TPacedDevice>(); };
  ev.Attach(f);
  f.SetFileName(wav);
  ASSERT_TRUE(f.Open());
}

TEST(AudioFilePlayer, StopEndsPlaybackWithoutLinking)
{
  PlayEvents ev;
  TAVAudioFile f;
  OpenLongTone(f, ev);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(f.Stop()) << "nothing plays yet";
  ASSERT_TRUE(f.Play(0));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(f.Stop());
  EXPECT_TRUE(f.WaitUntilPlayFinishes(120000)) << "hung";
  // The tone lasts 20 s and the stop comes after about 50 ms; the bound of 10 s leaves ample room
  // for a slow machine.
  EXPECT_LT(f.PlaybackPosition(), kLongToneUs / 2) << "the tone played on after the stop";
  // Gives a wrongly sent link event time to arrive before the count is checked for zero.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ev.stops, 1);
  EXPECT_EQ(ev.links, 0);
}

TEST(AudioFilePlayer, AWaitThatTimesOutStopsThePlayThreadCooperatively)
{
  PlayEvents ev;
  TAVAudioFile f;
  OpenLongTone(f, ev);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.Play(0));
  // 30 ms is far too short for the 20 s tone, so the wait must time out. No Stop call follows: the
  // wait itself has to end playback, and the checks below rely on the thread being finished when
  // it returns.
  EXPECT_FALSE(f.WaitUntilPlayFinishes(30));
  EXPECT_LT(f.PlaybackPosition(), kLongToneUs / 2) << "the tone played on after the wait";
  EXPECT_FALSE(f.Playing());
  EXPECT_EQ(ev.stops, 1) << "the thread ran its own ending";
  EXPECT_EQ(ev.links, 0);
}

} // namespace
} // namespace qv
