// The sound of a conversion: the output stream's chain as the transcode loop builds it, the
// encoder fed with its blocks, and the time line that keeps each track in step.
#include "audio/audio_chain.h"
#include "foundation/log_component.h"
#include "input/av_input_file.h"
#include "production/encoder_audio.h"
#include "production/transcode_audio_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {
namespace {

// Log lines written while it exists.
class LogLines
{
public:
  LogLines()
  {
    log_.SetOnLogAdded([this](TCustomLog&, const TLogRecord& r) {
      std::lock_guard guard(lock_);
      lines_.push_back(r.Unlocalised.empty() ? r.localised : r.Unlocalised);
    });
    log_.Start();
  }
  int count_containing(const std::string& text)
  {
    log_.ProcessNotifications();
    std::lock_guard guard(lock_);
    int n = 0;
    for (const auto& l : lines_)
      n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

private:
  TCustomLog log_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

struct ChainCase
{
  const char* what;
  int rate, channels;
  std::uint64_t mask;
  AVCodecID codec;
  int out_channels;
  int frame; // samples per block the chain delivers, 0 for any
};

// A silent second, then a step to 0.5 on every channel, fed in blocks of awkward sizes
// through the chain the transcode loop builds for the track, and on into its encoder: the
// step arrives where it was (the resampler's delay is compensated), nothing is lost or made
// up beyond the padding of the last frame, and every block fits the encoder.
TEST(TranscodeAudio, ChainDeliversTheEncodersBlocksInStep)
{
  const ChainCase cases[] = {
      {"44.1 kHz 5.1 to AC-3 stereo", 44100, 6, 0x60F, AV_CODEC_ID_AC3, 2, 1536},
      {"48 kHz stereo to MPEG audio", 48000, 2, 0x3, AV_CODEC_ID_MP2, 2, 1152},
      {"48 kHz stereo to LPCM", 48000, 2, 0x3, AV_CODEC_ID_PCM_S16BE, 2, 0},
      {"44.1 kHz mono to LPCM stereo", 44100, 1, 0x4, AV_CODEC_ID_PCM_S16BE, 2, 0},
      {"32 kHz stereo to AC-3 5.1", 32000, 2, 0x3, AV_CODEC_ID_AC3, 6, 1536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAudioFrameEncoder encoder;
    std::string error;
    ASSERT_TRUE(
        encoder.Open({c.codec, c.out_channels, c.codec == AV_CODEC_ID_PCM_S16BE ? 1536000 : 192000}, error))
        << error;
    TAV_output_stream out(nullptr);
    out.st_codec_id = c.codec;
    out.channels = c.out_channels;
    out.sample_fmt = encoder.codec()->sample_fmt;
    out.init_conversion();
    std::int64_t total = 0, step = -1;
    bool sizes_ok = true;
    std::vector<TEncodedAudioFrame> frames;
    out.PostAudioData = [&](void*, TAudioIO& io) {
      if (c.frame && io.sample_count() != c.frame) sizes_ok = false;
      for (int i = 0; i < io.sample_count() && step < 0; ++i) {
        const float v = io.planar() ? io.float_channel(0)[i]
                                    : float(reinterpret_cast<const std::int16_t*>(
                                          io.interleaved_audio_data())[i * io.channel_count()]) /
                                          32768.0f;
        if (std::fabs(v) > 0.1f) step = total + i;
      }
      total += io.sample_count();
      ASSERT_TRUE(encoder.EncodeBlock(io, frames));
      io.set_sample_count(0);
    };
    TSourceAudioFormat f{c.rate, c.channels, AV_SAMPLE_FMT_FLTP, c.mask, AV_CODEC_ID_AAC, 1};
    ASSERT_TRUE(out.check_audio(f));
    const int sizes[] = {1021, 333, 4099, 1, 2047, 17};
    const std::int64_t count = std::int64_t(c.rate) * 5 + 123, step_at = c.rate;
    std::vector<std::vector<float>> planes(std::size_t(c.channels), std::vector<float>(4099));
    std::vector<const void*> ptrs;
    for (auto& p : planes)
      ptrs.push_back(p.data());
    for (std::int64_t in = 0, k = 0; in < count; ++k) {
      const int n = int(std::min<std::int64_t>(sizes[k % 6], count - in));
      for (auto& p : planes)
        for (int i = 0; i < n; ++i)
          p[std::size_t(i)] = in + i >= step_at ? 0.5f : 0.0f;
      out.audio_processor()->SubmitPlanes(&out, ptrs, unsigned(n));
      in += n;
    }
    out.audio_processor()->Flush(&out);
    ASSERT_TRUE(encoder.Flush(frames));

    const std::int64_t expected = std::llround(double(count) * 48000 / c.rate);
    EXPECT_TRUE(sizes_ok);
    EXPECT_GE(total, expected);
    // The last frame is padded; the resampler adds at most half its window.
    EXPECT_LE(total, expected + std::max(c.frame, 16));
    EXPECT_NEAR(double(step), double(step_at) * 48000 / c.rate, 2.0);
    // Every sample comes out, after the lead the coder puts before the sound.
    const int frame = encoder.frame_size(), lead = encoder.codec()->initial_padding;
    EXPECT_EQ(std::int64_t(frames.size()), (total + lead + frame - 1) / frame);
  }
}

TEST(TranscodeAudio, EncoderRefusesBlocksNotInItsLayout)
{
  TAudioFrameEncoder encoder;
  std::string error;
  ASSERT_TRUE(encoder.Open({AV_CODEC_ID_AC3, 2, 192000}, error)) << error;
  std::vector<TEncodedAudioFrame> frames;
  TAudioIO wrong;
  wrong.set_format(AD_PCM16LE); // AC-3 takes planar float
  wrong.set_mask(0x3);
  wrong.set_own_buffer(true);
  wrong.set_buffer_size(1536);
  wrong.set_sample_count(1536);
  EXPECT_FALSE(encoder.EncodeBlock(wrong, frames));
  TAudioIO mono;
  mono.set_format(AD_LINEAR32F);
  mono.set_mask(0x4);
  mono.set_own_buffer(true);
  mono.set_buffer_size(1536);
  mono.set_sample_count(1536);
  EXPECT_FALSE(encoder.EncodeBlock(mono, frames));
  EXPECT_TRUE(frames.empty());
}

TEST(TranscodeAudio, DriftThresholdsByCodec)
{
  const std::int64_t none = std::numeric_limits<std::int64_t>::max();
  const struct
  {
    int codec;
    std::int64_t threshold;
  } cases[] = {
      {AV_CODEC_ID_AC3, 32000},
      {AV_CODEC_ID_DTS, 32000},
      {AV_CODEC_ID_PCM_BLURAY, 32000},
      {AV_CODEC_ID_ADPCM_IMA_QT, 500000},
      {AV_CODEC_ID_ADPCM_IMA_QT + 17, 500000},
      {AV_CODEC_ID_ADPCM_IMA_QT + 18, none},
      {AV_CODEC_ID_MP2, 56000},
      {AV_CODEC_ID_MP3, 28000},
      {AV_CODEC_ID_AAC, 20000},
      {AV_CODEC_ID_VORBIS, 1000000},
      {AV_CODEC_ID_WMAPRO, 1000000},
      {AV_CODEC_ID_COOK, 123000},
      {AV_CODEC_ID_FLAC, none},
      {AV_CODEC_ID_PCM_S16LE, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AudioDriftThreshold(c.codec, 23000), c.threshold) << avcodec_get_name(AVCodecID(c.codec));
}

// Blocks of 1536 samples at 48 kHz (32 ms), as an AC-3 source delivers them.
constexpr int kBlock = 1536;
constexpr std::int64_t kBlockUs = 32000;

TEST(TranscodeAudio, FirstSoundOfAFileLinesUpWithItsTime)
{
  const std::int64_t ac3 = AudioDriftThreshold(AV_CODEC_ID_AC3, 0);
  {
    // Half a second late (a delay of +500 ms): silence before it.
    TAV_output_stream out(nullptr);
    TAudioTimeLine line(out);
    auto p = line.Place(500000, kBlock, 48000, ac3, 1);
    EXPECT_EQ(p.silence, 24000);
    EXPECT_EQ(p.begin, 0);
    EXPECT_EQ(p.end, kBlock);
    EXPECT_EQ(line.position_us(), 500000 + kBlockUs);
  }
  {
    // 300 ms early (a delay of -300 ms): 14400 samples dropped, over as many blocks as needed.
    TAV_output_stream out(nullptr);
    TAudioTimeLine line(out);
    std::int64_t kept = 0, dropped = 0;
    for (int k = 0; k < 20; ++k) {
      auto p = line.Place(-300000 + k * kBlockUs, kBlock, 48000, ac3, 1);
      EXPECT_EQ(p.silence, 0);
      kept += p.end - p.begin;
      dropped += kBlock - (p.end - p.begin);
      if (k < 9) {
        EXPECT_EQ(p.begin, kBlock);
      }
    }
    EXPECT_EQ(dropped, 14400);
    EXPECT_EQ(line.position_us(), kept * 1000000 / 48000);
    EXPECT_EQ(line.disc_count(), 0);
  }
  {
    // A second file starting 200 ms after the first one's sound ended, at 44.1 kHz.
    TAV_output_stream out(nullptr);
    TAudioTimeLine line(out);
    for (int k = 0; k < 10; ++k)
      line.Place(k * kBlockUs, kBlock, 48000, ac3, 1);
    line.NewFile();
    auto p = line.Place(10 * kBlockUs + 200000, 1024, 44100, ac3, 1);
    EXPECT_EQ(p.silence, 8820);
    EXPECT_EQ(line.position_us(), 10 * kBlockUs + 200000 + 1024 * 1000000 / 44100);
  }
}

TEST(TranscodeAudio, DriftIsMendedOnlyBeyondTheThreshold)
{
  struct Case
  {
    const char* what;
    int codec;
    std::int64_t shift_us; // the stamps of the sixth block on move by this much
    int kept;              // samples of the sixth block that go on
    std::int64_t silence;  // samples of silence before it
  };
  const Case cases[] = {
      // The samples run 40 ms ahead of the stamps: the whole block (min(1536, 1920)) goes.
      {"40 ms ahead", AV_CODEC_ID_AC3, -40000, 0, 0},
      {"10 ms ahead", AV_CODEC_ID_AC3, -10000, kBlock, 0},
      {"a hole of 100 ms", AV_CODEC_ID_AC3, 100000, kBlock, 4800},
      {"a hole of 20 ms", AV_CODEC_ID_AC3, 20000, kBlock, 0},
      {"a hole of 100 ms, codec not corrected", AV_CODEC_ID_FLAC, 100000, kBlock, 0},
      {"20 ms ahead on MP3", AV_CODEC_ID_MP3, -20000, kBlock, 0},
      {"30 ms ahead on MP3", AV_CODEC_ID_MP3, -30000, kBlock - 1440, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    TAV_output_stream out(nullptr);
    TAudioTimeLine line(out);
    const std::int64_t t = AudioDriftThreshold(c.codec, kBlockUs);
    for (int k = 0; k < 5; ++k) {
      auto p = line.Place(k * kBlockUs, kBlock, 48000, t, 1);
      ASSERT_EQ(p.end - p.begin, kBlock);
      ASSERT_EQ(p.silence, 0);
    }
    auto p = line.Place(5 * kBlockUs + c.shift_us, kBlock, 48000, t, 1);
    EXPECT_EQ(p.end - p.begin, c.kept);
    EXPECT_EQ(p.begin, 0); // only the tail is ever cut
    EXPECT_EQ(p.silence, c.silence);
    const bool mended = c.kept != kBlock || c.silence != 0;
    EXPECT_EQ(log.count_containing("Stream #1 - Audio sync at"), mended ? 1 : 0);
    if (c.silence) {
      // The block now ends where its stamp says.
      EXPECT_EQ(line.position_us(), 6 * kBlockUs + c.shift_us);
    }
  }
}

TEST(TranscodeAudio, DiscontinuityReportsStopAfterTheTwentyFifth)
{
  LogLines log;
  TAV_output_stream out(nullptr);
  TAudioTimeLine line(out);
  const std::int64_t t = AudioDriftThreshold(AV_CODEC_ID_AC3, 0);
  std::int64_t at = 0;
  for (int k = 0; k < 5; ++k, at += kBlockUs)
    line.Place(at, kBlock, 48000, t, 1);
  // Thirty holes of 100 ms.
  for (int k = 0; k < 30; ++k, at += kBlockUs) {
    at += 100000;
    line.Place(at, kBlock, 48000, t, 1);
  }
  EXPECT_EQ(line.disc_count(), 30);
  EXPECT_EQ(log.count_containing("ms added"), 26);
  EXPECT_EQ(log.count_containing("This is the 25th audio discontinuity"), 1);
}

} // namespace
} // namespace qv
