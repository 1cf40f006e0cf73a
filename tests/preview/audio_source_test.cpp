/*
 * Checks audio reading and playback against real media: small files are made with ffmpeg, decoded
 * through TAudioSource, and compared with what the ffmpeg command decodes from the same file. The
 * order of calls is SetFileName, Open, InitRead, then either repeated ReadFrame calls or Play
 * followed by WaitForEnd. Playback is observed through a capture device handed in by
 * DeviceFactory, which shares its sample vector with the test. Where exact bytes are not enough,
 * Level measures how strong a tone is in one channel, which shows whether left and right were
 * swapped or mixed.
 */
#include "project/stream_base.h"
#include "preview/audio_source.h"

#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

std::string FixtureFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/tests/preview";
}

// One second at 48 kHz, 440 Hz on the left and 1000 Hz on the right, in the given codec.
std::string StereoSource(const std::string& name, const std::string& codec)
{
  // The sine sources are mono, and amerge joins them in input order, so 440 Hz becomes channel 0
  // and 1000 Hz channel 1. The tests measuring tones per side depend on that order.
  return test::MakeMediaFile(
      FixtureFolder(), name,
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -f lavfi -i "
      "sine=frequency=1000:sample_rate=48000:duration=1 -filter_complex amerge=inputs=2 " +
          codec);
}

// What ffmpeg decodes from the first audio stream of a file, as raw samples of a format.
std::vector<std::uint8_t> FfmpegDecoded(const std::string& file, const std::string& format)
{
  // The name depends on the format alone, so a second call with the same format overwrites the
  // first file (-y). That does no harm because the whole file is read into memory before
  // returning.
  const std::string raw = (test::TestFolder() / ("decoded." + format)).string();
  test::RunCommand("ffmpeg -y -v error -i '" + file + "' -map 0:a:0 -f " + format + " '" + raw + "'");
  std::ifstream in(raw, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Everything ReadFrame delivers for the opened stream.
std::vector<std::uint8_t> ReadAll(TAudioSource& src)
{
  // The buffer has to take a whole decoded frame at once. 1 MiB leaves ample room: a stereo float
  // AAC frame of 1024 samples needs 1024 * 2 * 4 = 8192 bytes.
  std::vector<std::uint8_t> all, buf(1 << 20);
  TAudioFile_IO* st = nullptr;
  for (;;) {
    // The return value is the number of bytes delivered, and 0 ends the loop. Only the first n
    // bytes are fresh; the rest of buf is left over from earlier reads.
    const int n = src.ReadFrame(st, buf.data(), int(buf.size()));
    if (n == 0) break;
    all.insert(all.end(), buf.begin(), buf.begin() + n);
  }
  return all;
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// trouble. Bytes that don't fill a whole T are dropped: 7 bytes read as 16-bit samples give 3.
template <typename T> std::vector<T> As(const std::vector<std::uint8_t>& bytes)
{
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// Amplitude of one frequency in one channel of interleaved samples, found with the Goertzel
// recurrence and given in the samples' own units, so a pure sine of peak 4096 yields about 4096.
// With no frames the result is 0/0, a NaN, which fails greater-than and less-than checks alike.
template <typename T> double Level(const std::vector<T>& pcm, int channels, int ch, double freq, int rate)
{
  const std::size_t n = pcm.size() / std::size_t(channels);
  const double w = 2 * std::numbers::pi * freq / rate;
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = double(pcm[i * std::size_t(channels) + std::size_t(ch)]) + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Rounding can push the power slightly below zero when the tone is absent; the clamp keeps sqrt
  // from returning NaN. The factor 2/n turns the magnitude of the sum into a peak amplitude.
  return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2, 0.0)) / double(n);
}

TEST(AudioSourceFormat, SpeakerMasksComeFromTheLayout)
{
  const auto native = [](std::uint64_t mask) {
    AVChannelLayout l{};
    av_channel_layout_from_mask(&l, mask);
    return l;
  };
  AVChannelLayout seven_default{};
  av_channel_layout_default(&seven_default, 7);
  AVChannelLayout seven_unknown{};
  // An unspecified order carries a channel count and no speaker positions, so the mask can come
  // only from the count.
  seven_unknown.order = AV_CHANNEL_ORDER_UNSPEC;
  seven_unknown.nb_channels = 7;
  const std::pair<AVChannelLayout, std::uint32_t> cases[] = {
      {native(AV_CH_LAYOUT_MONO), 0x4},
      {native(AV_CH_LAYOUT_STEREO), 0x3},
      {native(AV_CH_LAYOUT_5POINT1), 0x60F},     // side surrounds
      {native(AV_CH_LAYOUT_5POINT1_BACK), 0x3F}, // back surrounds keep their own bits
      {native(AV_CH_LAYOUT_6POINT1), 0x70F},
      {native(AV_CH_LAYOUT_7POINT1), 0x63F},
      {seven_default, 0x70F},
      {seven_unknown, 0x70F}, // no mask of its own: seven channels, not five
  };
  for (const auto& [layout, mask] : cases) {
    EXPECT_EQ(SpeakerMaskOf(layout), mask) << layout.nb_channels;
    // One bit per channel: 0x60F has four bits in 0xF and two in 0x600, six for 5.1. A mask with
    // fewer bits would leave channels without a speaker.
    EXPECT_EQ(std::popcount(SpeakerMaskOf(layout)), layout.nb_channels);
  }
  // Indexed by channel count. Counts 0 and 9 lie outside the supported range and give 0. Four and
  // five channels use the back pair (0x30), while six use the side pair (0x600).
  const std::uint32_t by_count[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x60F, 0x70F, 0x63F, 0};
  for (int n = 0; n <= 9; ++n)
    EXPECT_EQ(ChannelMaskForCount(n), by_count[n]) << n;

  // Planar and packed layouts share one data format, because frames are interleaved before they
  // are handed on; only the sample type matters here.
  EXPECT_EQ(AudioDataFormatOf(AV_SAMPLE_FMT_FLTP), AD_PCM32F);
  EXPECT_EQ(AudioDataFormatOf(AV_SAMPLE_FMT_S16P), AD_PCM16LE);
  EXPECT_EQ(AudioDataFormatOf(AV_SAMPLE_FMT_S32P), AD_PCM32LE);
  EXPECT_EQ(AudioDataFormatOf(AV_SAMPLE_FMT_U8), AD_PCM8U);
  EXPECT_EQ(AudioDataFormatOf(AV_SAMPLE_FMT_DBLP), AD_PCM64F);
}

TEST(AudioSourceFormat, PlanarFramesAreInterleaved)
{
  // Format, sample count and layout have to be set before av_frame_get_buffer, which works out the
  // plane sizes from them. nb_samples counts per channel.
  AVFrame* f = av_frame_alloc();
  f->format = AV_SAMPLE_FMT_S16P;
  f->nb_samples = 3;
  av_channel_layout_from_mask(&f->ch_layout, AV_CH_LAYOUT_STEREO);
  ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
  const std::int16_t left[3] = {1, 2, 3}, right[3] = {-1, -2, -3};
  // Planar audio has one plane per channel, here 3 samples * 2 bytes = 6 bytes each.
  std::memcpy(f->extended_data[0], left, 6);
  std::memcpy(f->extended_data[1], right, 6);
  std::int16_t out[6] = {};
  // 3 samples * 2 channels * 2 bytes = 12, exactly the room given. One byte less makes the call
  // return 0 instead of a partial frame.
  EXPECT_EQ(InterleaveFrame(*f, reinterpret_cast<std::uint8_t*>(out), 12), 12);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 6), (std::vector<std::int16_t>{1, -1, 2, -2, 3, -3}));
  EXPECT_EQ(InterleaveFrame(*f, reinterpret_cast<std::uint8_t*>(out), 11), 0) << "no room, nothing written";
  av_frame_free(&f);
}

TEST(AudioSource, FileNamePartsAreTrimmedAndUnquoted)
{
  const auto folder = test::TestFolder();
  for (const char* n : {"a.wav", "b c.wav"})
    std::ofstream(folder / n) << "x";
  TAudioSource src;
  // Splitting at the bars gives four pieces, the last two empty. Empty pieces are not counted, so
  // two parts remain, and the space inside the quoted name survives.
  src.SetFileName(" " + (folder / "a.wav").string() + " | \"" + (folder / "b c.wav").string() + "\" ||");
  EXPECT_EQ(src.PartCount(), 2);
  EXPECT_EQ(src.FileName(), (folder / "a.wav").string());
  src.SetFileName("");
  EXPECT_EQ(src.PartCount(), 0);
  EXPECT_FALSE(src.Open());
}

TEST(AudioSource, ListsStreamsOfEveryKind)
{
  // Three inputs mapped in order: video becomes stream 0, AAC stream 1 and six-channel AC-3 stream
  // 2. The index checks below rely on this order.
  const std::string file = test::MakeMediaFile(
      FixtureFolder(), "audio_source_av.mkv",
      "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
      "-f lavfi -i sine=frequency=880:duration=1 -map 0 -map 1 -map 2 -c:v mpeg2video -c:a:0 aac -c:a:1 ac3 "
      "-ac:a:1 6");
  ASSERT_FALSE(file.empty());
  TAudioSource src;
  src.SetFileName(file);
  ASSERT_TRUE(src.Open());
  EXPECT_EQ(src.FormatName(), "matroska,webm");
  EXPECT_TRUE(src.HasAudio());
  EXPECT_TRUE(src.HasVideo());
  EXPECT_FALSE(src.HasSubTitle());
  // Only audio streams are counted, while StreamIndex keeps the position in the container. Hence
  // Streams(0) has StreamIndex 1.
  ASSERT_EQ(src.StreamCount(), 2);
  EXPECT_EQ(src.Streams(0).StreamIndex, 1);
  EXPECT_EQ(src.Streams(1).StreamIndex, 2);
  EXPECT_NE(src.Streams(0).Description.find("aac"), std::string::npos);
  EXPECT_NE(src.Streams(1).Description.find("ac3"), std::string::npos);
  EXPECT_EQ(src.Streams(1).Channels().channel_count(), 6);
  // The duration is in microseconds, so one second is 1e6; a tenth of a second is allowed for
  // codec padding.
  EXPECT_NEAR(double(src.Duration()), 1e6, 1e5);

  // Selection: by stream index, by audio position, none.
  EXPECT_TRUE(src.InitRead(2));
  EXPECT_FALSE(src.Streams(0).SelectForPlay);
  EXPECT_TRUE(src.Streams(1).SelectForPlay);
  // GetPlayStream counts among the selected streams only, so its position 0 is Streams(1) here,
  // and position 1 is past the end.
  EXPECT_EQ(src.GetPlayStream(0), &src.Streams(1));
  EXPECT_EQ(src.GetPlayStream(1), nullptr);
  src.Close_Decoders();
  // These numbers are positions among the audio streams, not container indexes. Position 5 doesn't
  // exist and is passed over; position 0 is enough for success.
  EXPECT_TRUE(src.InitReadByAudioStreamIndex(std::vector<int>{5, 0}));
  EXPECT_TRUE(src.Streams(0).SelectForPlay);
  EXPECT_FALSE(src.Streams(1).SelectForPlay);
  src.Close_Decoders();
  // Container index 0 is the video stream, so no audio gets selected and the call fails.
  EXPECT_FALSE(src.InitRead(std::vector<int>{0}));

  // Nothing selected: playing ends at once, with its notice.
  int ended = 0;
  src.OnPlaybackEnd = [&](TAudioSource&) { ++ended; };
  src.Play();
  EXPECT_TRUE(src.WaitForEnd(2000));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(src.Close());
  EXPECT_FALSE(src.Close());
}

TEST(AudioSource, DecodesPlanarStreamsInterleavedAsFfmpegDoes)
{
  struct Case
  {
    std::string name, codec, raw_format;
    AUDIO_DATA_FORMAT format;
  };
  // AAC decodes to planar float, ALAC to planar 16-bit.
  const Case cases[] = {
      {"audio_source_aac.m4a", "-c:a aac -b:a 192k", "f32le", AD_PCM32F},
      {"audio_source_alac.m4a", "-c:a alac", "s16le", AD_PCM16LE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = StereoSource(c.name, c.codec);
    ASSERT_FALSE(file.empty());
    TAudioSource src;
    src.SetFileName(file);
    ASSERT_TRUE(src.Open());
    // No stream is named by -1; the file's only audio stream is then the one read.
    ASSERT_TRUE(src.InitRead(-1));
    const std::vector<std::uint8_t> ours = ReadAll(src);
    const std::vector<std::uint8_t> theirs = FfmpegDecoded(file, c.raw_format);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(src.Streams(0).Channels().format(), c.format);
    EXPECT_EQ(src.Streams(0).Channels().mask(), 0x3u);
    // Sizes are compared first, so a missing or extra frame shows up as a count rather than as a
    // plain mismatch of contents.
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    // And the tones stay on their sides.
    if (c.format == AD_PCM16LE) {
      const auto pcm = As<std::int16_t>(ours);
      // ffmpeg's sine source has a peak of 1/8 of full scale, about 4096 in 16-bit. 3000 therefore
      // means the tone is clearly there, and under 100 that it hasn't leaked from the other side.
      EXPECT_GT(Level(pcm, 2, 0, 440, 48000), 3000);
      EXPECT_LT(Level(pcm, 2, 0, 1000, 48000), 100);
      EXPECT_GT(Level(pcm, 2, 1, 1000, 48000), 3000);
    } else {
      const auto pcm = As<float>(ours);
      // The same test on the float scale: the peak is about 0.125, and 0.09 corresponds to roughly
      // 2950 in 16-bit samples.
      EXPECT_GT(Level(pcm, 2, 0, 440, 48000), 0.09);
      EXPECT_LT(Level(pcm, 2, 0, 1000, 48000), 0.005);
      EXPECT_GT(Level(pcm, 2, 1, 1000, 48000), 0.09);
    }
  }
}

TEST(AudioSource, ReadingIntoTheStreamBufferGathersEverySample)
{
  const std::string file = StereoSource("audio_source_aac.m4a", "-c:a aac -b:a 192k");
  ASSERT_FALSE(file.empty());
  TAudioSource src;
  src.SetFileName(file);
  ASSERT_TRUE(src.Open());
  ASSERT_TRUE(src.InitRead(-1));
  TAudioFile_IO* st = nullptr;
  int reads = 0;
  // Called without a buffer, ReadFrame adds each frame to the stream's own TAudioIO, so the
  // samples pile up there until the end of the stream.
  while (src.ReadFrame(st))
    ++reads;
  // 48000 / 1024 is about 47 AAC frames in one second, so more than 40 reads shows that frames
  // arrive one by one.
  EXPECT_GT(reads, 40);
  const TAudioIO& io = src.Streams(0).Channels();
  const std::vector<std::uint8_t> theirs = FfmpegDecoded(file, "f32le");
  // sample_count is per channel: each one stands for 2 channels * 4 bytes of float, hence 8 bytes.
  ASSERT_EQ(std::size_t(io.sample_count()) * 8, theirs.size());
  EXPECT_EQ(std::memcmp(io.interleaved_audio_data(), theirs.data(), theirs.size()), 0);
  EXPECT_GE(io.buffer_size(), io.sample_count());
}

TEST(AudioSource, SevenChannelStreamKeepsMatchingItsDescription)
{
  const std::string file = test::MakeMediaFile(FixtureFolder(), "audio_source_61.flac",
                                               "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                                               "-af \"pan=6.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|"
                                               "c5=c0|c6=c0\" -c:a flac");
  ASSERT_FALSE(file.empty());
  TAudioSource src;
  src.SetFileName(file);
  ASSERT_TRUE(src.Open());
  ASSERT_TRUE(src.InitRead(-1));
  TAudioFile_IO& st = src.Streams(0);
  ReadAll(src);
  // Describes the stream afresh after decoding, then compares that description with the same
  // stream. Count, mask and Match have to agree on seven channels.
  st.Build(st.FileStream);
  EXPECT_EQ(st.Channels().channel_count(), 7);
  EXPECT_EQ(st.Channels().mask(), 0x70Fu);
  EXPECT_TRUE(st.Match(st.FileStream)) << "a mismatch would rebuild the output for every packet";
}

TEST(AudioSource, SeekingMovesThePlaybackPosition)
{
  const std::string file = StereoSource("audio_source_alac.m4a", "-c:a alac");
  ASSERT_FALSE(file.empty());
  TAudioSource src;
  src.SetFileName(file);
  ASSERT_TRUE(src.Open());
  ASSERT_TRUE(src.InitRead(-1));
  std::vector<std::uint8_t> buf(1 << 20);
  TAudioFile_IO* st = nullptr;
  ASSERT_GT(src.ReadFrame(st, buf.data(), int(buf.size())), 0);
  EXPECT_EQ(st, &src.Streams(0));
  // An ALAC frame of 4096 samples lasts 4096 / 48000 s, about 85,333 microseconds, so the position
  // stays below 100,000 whether it marks the start or the end of the first frame.
  EXPECT_LT(src.Playback_position(), 100'000);
  src.SetPlayback_position(500'000);
  ASSERT_GT(src.ReadFrame(st, buf.data(), int(buf.size())), 0);
  // The target, sample 24,000, falls inside the frame that runs from 20,480 to 24,576, or about
  // 426,667 to 512,000 microseconds. The tolerance accepts either edge, since a seek lands on a
  // whole frame.
  EXPECT_NEAR(double(src.Playback_position()), 500'000, 120'000);
}

// Takes what the output plays, at about real time when paced.
struct TCapturePcm final : IPcmDevice
{
  // Shared with the test because the device itself is handed over to the source; the test can
  // still read the samples through its own pointer.
  std::shared_ptr<std::vector<std::int16_t>> written;
  std::shared_ptr<std::pair<int, int>> format;
  bool paced = false;
  int channels = 0, rate = 0;
  // Rate and channels are kept for Write, which multiplies by one and divides by the other, so
  // Open has to come first.
  bool Open(int r, int ch, int, int, std::uint32_t) override
  {
    rate = r;
    channels = ch;
    *format = {r, ch};
    return true;
  }
  bool Write(const std::uint8_t* data, int frames) override
  {
    const auto* p = reinterpret_cast<const std::int16_t*>(data);
    written->insert(written->end(), p, p + frames * channels);
    // Sleeps for as long as the frames would sound: 480 frames at 48,000 Hz take 10,000
    // microseconds. The 64-bit cast matters, because from 2148 frames on the product no longer
    // fits a 32-bit int.
    if (paced)
      std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(frames) * 1'000'000 / rate));
    return true;
  }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}
};

TEST(AudioSource, PlaysThroughTheChainToTheOutput)
{
  const std::string file = StereoSource("audio_source_aac.m4a", "-c:a aac -b:a 192k");
  ASSERT_FALSE(file.empty());
  auto written = std::make_shared<std::vector<std::int16_t>>();
  auto format = std::make_shared<std::pair<int, int>>();
  TAudioSource src;
  src.DeviceFactory = [&] {
    auto d = std::make_unique<TCapturePcm>();
    d->written = written;
    d->format = format;
    return d;
  };
  int ended = 0, progress = 0;
  src.OnPlaybackEnd = [&](TAudioSource&) { ++ended; };
  src.OnPlaybackProgress = [&](TAudioSource&) { ++progress; };
  src.SetFileName(file);
  ASSERT_TRUE(src.Open());
  ASSERT_TRUE(src.InitRead(-1));
  src.Play();
  ASSERT_TRUE(src.WaitForEnd(10000));
  EXPECT_EQ(ended, 1);
  EXPECT_GT(progress, 10);
  EXPECT_EQ(*format, std::make_pair(48000, 2));
  // Everything ffmpeg decodes is heard, as 16-bit, the tones on their sides.
  const auto theirs = As<std::int16_t>(FfmpegDecoded(file, "s16le"));
  // The output may hold more than ffmpeg's decode but not less. This also keeps the index in the
  // loop below within range.
  ASSERT_GE(written->size(), theirs.size());
  EXPECT_GT(Level(*written, 2, 0, 440, 48000), 3000);
  EXPECT_LT(Level(*written, 2, 0, 1000, 48000), 100);
  EXPECT_GT(Level(*written, 2, 1, 1000, 48000), 3000);
  EXPECT_LT(Level(*written, 2, 1, 440, 48000), 100);
  // The step is odd, so the checks alternate between left and right. A difference of 1 allows for
  // rounding from float to 16-bit.
  for (std::size_t i = 0; i < theirs.size(); i += 997)
    ASSERT_NEAR((*written)[i], theirs[i], 1) << i;
}

TEST(AudioSource, InstantStopEndsAPacedPlayback)
{
  const std::string file = StereoSource("audio_source_alac.m4a", "-c:a alac");
  ASSERT_FALSE(file.empty());
  auto written = std::make_shared<std::vector<std::int16_t>>();
  auto format = std::make_shared<std::pair<int, int>>();
  TAudioSource src;
  src.DeviceFactory = [&] {
    auto d = std::make_unique<TCapturePcm>();
    d->written = written;
    d->format = format;
    // Without pacing, the one-second file could be played out before Stop is reached.
    d->paced = true;
    return d;
  };
  src.SetFileName(file);
  ASSERT_TRUE(src.Open());
  ASSERT_TRUE(src.InitRead(-1));
  EXPECT_FALSE(src.Stop(true)) << "nothing plays yet";
  src.Play();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(src.Playing());
  EXPECT_TRUE(src.Stop(true));
  ASSERT_TRUE(src.WaitForEnd(120000)) << "hung";
  // The vector is filled during playback, so its size is read only after WaitForEnd. A full second
  // of stereo is 96,000 samples; fewer shows that the stop took effect early.
  EXPECT_LT(written->size(), 2u * 48000) << "cut before the end";
}

} // namespace
} // namespace qv
