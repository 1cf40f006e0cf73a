/*
 * Encodes generated 100 Hz sines with TAudioFrameEncoder and checks what comes out. The AC-3 and
 * MP2 frames go through libavcodec's decoder and are judged by loudness per channel, since lossy
 * coding does not return the input samples; the LPCM block is compared byte by byte. Each test
 * opens an encoder, feeds it samples and then flushes it, because a partly filled frame comes out
 * only at the flush.
 */
#include "production/encoder_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv {
namespace {

// Interleaved 100 Hz sines, channel c at amplitude amp[c].
std::vector<float> Sines(int channels, int samples, const std::vector<float>& amp)
{
  std::vector<float> v(std::size_t(channels * samples));
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c)
      v[std::size_t(i * channels + c)] =
          amp[std::size_t(c)] * float(std::sin(2 * M_PI * 100.0 * i / 48000.0));
  return v;
}

// Decodes the frames with the library's own decoder; RMS per channel, in the encoder's order.
std::vector<double> DecodedRms(AVCodecID id, const std::vector<TEncodedAudioFrame>& frames, int& decoded)
{
  const AVCodec* dec = avcodec_find_decoder(id);
  TEncoderContextPtr ctx(avcodec_alloc_context3(dec));
  EXPECT_EQ(avcodec_open2(ctx.get(), dec, nullptr), 0);
  TEncoderPacketPtr pkt(av_packet_alloc());
  TEncoderFramePtr frame(av_frame_alloc());
  std::vector<double> sum;
  decoded = 0;
  for (const auto& f : frames) {
    av_new_packet(pkt.get(), int(f.data.size()));
    // av_new_packet has allocated the payload with the padding the decoder needs, so only the
    // frame's own bytes are copied in.
    std::copy(f.data.begin(), f.data.end(), pkt->data);
    EXPECT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
    av_packet_unref(pkt.get());
    // A packet may yield no frame or several, so the decoder is emptied before the next packet is
    // sent.
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      const int ch = frame->ch_layout.nb_channels;
      sum.resize(std::size_t(ch));
      for (int c = 0; c < ch; ++c)
        for (int i = 0; i < frame->nb_samples; ++i) {
          // Planar formats keep one plane per channel, while S16 interleaves them all in data[0].
          // Dividing by 32768 puts integer samples on the float scale of -1 to 1. A sample in
          // another format counts as silence.
          double s = 0;
          if (frame->format == AV_SAMPLE_FMT_FLTP)
            s = reinterpret_cast<const float*>(frame->extended_data[c])[i];
          else if (frame->format == AV_SAMPLE_FMT_S16P)
            s = reinterpret_cast<const std::int16_t*>(frame->extended_data[c])[i] / 32768.0;
          else if (frame->format == AV_SAMPLE_FMT_S16)
            s = reinterpret_cast<const std::int16_t*>(frame->data[0])[i * ch + c] / 32768.0;
          sum[std::size_t(c)] += s * s;
        }
      decoded += frame->nb_samples;
      av_frame_unref(frame.get());
    }
  }
  // decoded counts samples per channel, so it divides each channel's sum of squares.
  for (double& s : sum)
    s = std::sqrt(s / std::max(decoded, 1));
  return sum;
}

TEST(AudioFrameEncoderTest, Ac3KeepsEachChannelInItsPlace)
{
  TAudioFrameEncoder enc;
  std::string error;
  ASSERT_TRUE(enc.Open({AV_CODEC_ID_AC3, 6, 448'000, 48'000, 0}, error)) << error;
  EXPECT_EQ(enc.frame_size(), 1536);
  EXPECT_EQ(enc.frame_duration_us(), 32'000);
  // The amplitudes all differ, so two swapped channels show up: 0.5 gives an RMS of about 0.354
  // and 0.6 about 0.424, further apart than the tolerance of 0.06.
  const std::vector<float> amp = {0.1f, 0.2f, 0.3f, 0.15f, 0.5f, 0.6f};
  std::vector<TEncodedAudioFrame> frames;
  const auto samples = Sines(6, 48'000, amp);
  // Fed in uneven pieces: whole frames go out as they fill.
  ASSERT_TRUE(enc.EncodeFloat(std::span(samples).first(6 * 1000), frames));
  // The first 1000 samples per channel do not fill a frame of 1536, so this call has to continue
  // the one already begun.
  ASSERT_TRUE(enc.EncodeFloat(std::span(samples).subspan(6 * 1000), frames));
  ASSERT_TRUE(enc.Flush(frames));
  ASSERT_EQ(frames.size(), 32u) << "48,000 samples padded to 32 frames of 1536";
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].frame_index, std::int64_t(i));
  int decoded = 0;
  const auto rms = DecodedRms(AV_CODEC_ID_AC3, frames, decoded);
  ASSERT_EQ(rms.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_NEAR(rms[c], amp[c] / std::sqrt(2.0), 0.1 * amp[c]) << "channel " << c;
}

TEST(AudioFrameEncoderTest, MpegAudioAndLpcmTakeSixteenBitSamples)
{
  std::vector<std::int16_t> stereo(2 * 4800);
  for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
    const double s = std::sin(2 * M_PI * 100.0 * double(i) / 48000.0);
    stereo[2 * i] = std::int16_t(6000 * s);
    stereo[2 * i + 1] = std::int16_t(18000 * s);
  }

  TAudioFrameEncoder mp2;
  std::string error;
  ASSERT_TRUE(mp2.Open({AV_CODEC_ID_MP2, 2, 224'000, 48'000, 0}, error)) << error;
  EXPECT_EQ(mp2.frame_size(), 1152);
  std::vector<TEncodedAudioFrame> frames;
  ASSERT_TRUE(mp2.EncodeS16(stereo, frames));
  ASSERT_TRUE(mp2.Flush(frames));
  int decoded = 0;
  const auto rms = DecodedRms(AV_CODEC_ID_MP2, frames, decoded);
  ASSERT_EQ(rms.size(), 2u);
  // The amplitudes 6000 and 18000 give a ratio of 3; the limit of 2.5 leaves room for coding loss.
  EXPECT_GT(rms[1], 2.5 * rms[0]) << "left and right not swapped";

  TAudioFrameEncoder pcm;
  ASSERT_TRUE(pcm.Open({AV_CODEC_ID_PCM_S16BE, 2, 1'536'000, 48'000, 0}, error)) << error;
  EXPECT_EQ(pcm.frame_size(), TAudioFrameEncoder::kPcmFrameSize);
  std::vector<TEncodedAudioFrame> blocks;
  // Two stereo sample pairs, far less than a block.
  const std::int16_t few[] = {0x1234, -2, 0x0102, 0x7FFF};
  ASSERT_TRUE(pcm.EncodeS16(few, blocks));
  EXPECT_TRUE(blocks.empty()) << "a block waits until it is whole";
  ASSERT_TRUE(pcm.Flush(blocks));
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].data.size(), std::size_t(TAudioFrameEncoder::kPcmFrameSize) * 4);
  // Big-endian samples in input order, with -2 as FF FE, followed by the first zeros that fill up
  // the block.
  const std::uint8_t head[] = {0x12, 0x34, 0xFF, 0xFE, 0x01, 0x02, 0x7F, 0xFF, 0, 0};
  for (std::size_t i = 0; i < sizeof head; ++i)
    EXPECT_EQ(blocks[0].data[i], head[i]) << i;
}

} // namespace
} // namespace qv
