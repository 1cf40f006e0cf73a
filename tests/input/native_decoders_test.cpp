// The formats the Windows-hosted decoders used to read are decoded by FFmpeg's own decoders:
// every one ffmpeg can write here gives pictures and sound through the normal opening.
#include "input_support.h"

#include "input/ffmpeg_binding.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Checks each row of the map both ways: the hosted name must find a decoder, and its FFmpeg name
// must be the one in the row. An unknown name must give null.
TEST(NativeDecoders, HostedNamesMapToNativeDecoders)
{
  for (const auto& row : HostedFormatMap()) {
    const AVCodec* c = NativeDecoderForHosted(row.hosted);
    ASSERT_NE(c, nullptr) << row.hosted;
    EXPECT_STREQ(c->name, row.decoder);
    EXPECT_TRUE(av_codec_is_decoder(c));
  }
  EXPECT_EQ(NativeDecoderForHosted("no such decoder"), nullptr);
}

// video chooses what is counted at the end: pictures and their size, or sound samples.
struct Sample
{
  const char* name;
  const char* args;
  bool video;
};

TEST(NativeDecoders, DecodeWhatFfmpegWrites)
{
  const Sample samples[] = {
      {"wmv1.asf", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v wmv1", true},
      {"wmv2.asf", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v wmv2", true},
      {"rv10.rm", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v rv10", true},
      {"rv20.rm", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v rv20", true},
      {"wmav1.asf", "-f lavfi -i sine=duration=1:sample_rate=44100 -ac 2 -c:a wmav1", false},
      {"wmav2.asf", "-f lavfi -i sine=duration=1:sample_rate=44100 -ac 2 -c:a wmav2", false},
  };
  for (const Sample& smp : samples) {
    const std::string path = MakeMedia(smp.name, smp.args);
    ASSERT_FALSE(path.empty()) << smp.name;
    auto f = SourceOf({path});
    ASSERT_TRUE(f->open()) << smp.name;
    ASSERT_TRUE(f->re_open());
    ASSERT_TRUE(f->open_decoders()) << smp.name;
    AvPacketPtr pkt(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    TAV_Input_Stream* s = nullptr;
    int pictures = 0, samples_out = 0;
    while (f->read_frame(pkt.get(), s)) {
      AVCodecContext* c = s->codec();
      // Streams without a codec context and packets the decoder refuses are passed over; the
      // totals below show whether too much was lost.
      if (!c || avcodec_send_packet(c, pkt.get()) < 0) continue;
      // One packet may give no frame or several, so frames are taken until the decoder has no
      // more. Leaving them inside could make it refuse the next packet.
      while (avcodec_receive_frame(c, frame.get()) >= 0) {
        if (c->codec_type == AVMEDIA_TYPE_VIDEO)
          ++pictures;
        else
          samples_out += frame->nb_samples;
        av_frame_unref(frame.get());
      }
    }
    if (smp.video) {
      // One second at 25 pictures a second makes about 25. The decoder is not flushed at the end,
      // so the limit leaves room for pictures it still holds.
      EXPECT_GE(pictures, 20) << smp.name;
      const auto* v = f->av_input_stream(f->video_stream_index());
      EXPECT_EQ(v->Width, 320) << smp.name;
      EXPECT_EQ(v->Height, 240) << smp.name;
    } else {
      // nb_samples counts per channel, so one second gives about 44100 whatever the channel count.
      EXPECT_GE(samples_out, 40000) << smp.name;
    }
  }
}

} // namespace
} // namespace qv::test
