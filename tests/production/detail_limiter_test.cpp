#include "production/detail_limiter.h"

#include "production/encoder_context.h"
#include "production/encoder_feed.h"
#include "production/video_frame_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qv {
namespace {

constexpr std::int64_t kBufferBits = 1'835'008;
constexpr std::int64_t kMaxRate = 9'000'000;
constexpr int kCoarsest = 31 * 118;
constexpr std::int64_t kPerFrame = kMaxRate / 25 / 8; // bytes a frame's time brings in

TEncoderFramePtr Picture(int w, int h, const std::function<int(int x, int y)>& luma)
{
  TEncoderFramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f.get(), 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f->data[0][y * f->linesize[0] + x] = std::uint8_t(luma(x, y));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x)
        f->data[p][y * f->linesize[p] + x] = 128;
  return f;
}

// The mean detail of the pictures an MPEG-2 stream decodes to.
double DecodedDetail(const std::vector<std::uint8_t>& stream)
{
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  double sum = 0;
  int count = 0;
  if (ctx && parser && avcodec_open2(ctx, codec, nullptr) == 0) {
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        sum += PictureActivity(*frame);
        ++count;
      }
    };
    const std::uint8_t* data = stream.data();
    int left = int(stream.size());
    while (left > 0) {
      const int used = av_parser_parse2(parser, ctx, &packet->data, &packet->size, data, left, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      data += used;
      left -= used;
      if (packet->size > 0 && avcodec_send_packet(ctx, packet) == 0) drain();
    }
    av_parser_parse2(parser, ctx, &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    if (packet->size > 0 && avcodec_send_packet(ctx, packet) == 0) drain();
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return count ? sum / count : 0;
}

// Random-looking dots, the hardest picture there is, and a smooth gradient.
int Dots(int x, int y)
{
  return ((x * 7919 + y * 104729) ^ (x * y)) % 3 ? 0 : 255;
}
int Gradient(int x, int y)
{
  return (x + y) / 8;
}

TEST(DetailLimiter, LeavesPicturesTheCoarsestQuantiserKeepsSmallToTheRateControl)
{
  auto dots = Picture(720, 576, Dots);
  auto smooth = Picture(720, 576, Gradient);
  EXPECT_GT(PictureActivity(*dots), 100.0);
  EXPECT_LT(PictureActivity(*smooth), 5.0);

  // Smooth pictures coded far above the rate (the rate control's own business) drain the
  // buffer, yet none is softened: the coarsest quantiser would keep each small.
  TDetailLimiter calm(kBufferBits, kMaxRate, kBufferBits * 3 / 4, 0.04, kCoarsest);
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(calm.Prepare(*smooth, n), 0) << n;
    calm.Encoded(n, 2 * kPerFrame, 10 * 118);
  }
  EXPECT_LT(calm.fill(), 0);
}

// Random dots, new in every picture, at the top of a title's rate: even at its coarsest
// quantiser the encoder makes pictures far bigger than a picture's time brings in. The stream
// it makes with the limiter keeps a player's buffer from running dry, as the buffer is
// declared in the stream, yet the limiter softens no more than it must. Its figures hold for the real
// encoder's pictures, not only for its own model of them, with the codec on the caller's thread and on its
// own.
TEST(DetailLimiter, RandomDotsKeepAPlayersBufferFromRunningDry)
{
  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "codec on its own thread" : "codec on the caller's thread");
    TVideoEncoderOptions options;
    options.b_frames = 2;
    options.set_video_bit_rate(9'000'000, 192'000, 0);
    const TVideoOutputPlan plan = PlanVideoOutput(TVideoOutputRequest{});
    TVideoStreamSetup setup;
    setup.own_thread = ownThread;
    TVideoFrameEncoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open(options, plan, setup, error)) << error;
    std::vector<std::int64_t> sizes; // in the order a player decodes them
    std::vector<std::uint8_t> stream;
    encoder.OnPacket = [&](TEncodedPacket&& p) {
      sizes.push_back(std::int64_t(p.data.size()));
      stream.insert(stream.end(), p.data.begin(), p.data.end());
    };
    for (int n = 0; n < 60; ++n) {
      // A pattern of its own in each picture: nothing to predict from the one before.
      const TEncoderFramePtr picture = Picture(plan.width, plan.height, [n](int x, int y) {
        return ((x * 7919 + y * 104729 + n * 7561) ^ (x * y + n)) % 3 ? 0 : 255;
      });
      test::FeedPicture(encoder, n * 40'000, *picture);
    }
    encoder.Flush();
    ASSERT_GE(sizes.size(), 60u);
    sizes.resize(60); // the sequence end code after them is no picture

    // The buffer as the stream declares it: filled at the maximum rate up to its size, each
    // picture taken out whole at its time.
    const AVCodecContext* ctx = encoder.codec();
    const std::int64_t buffer = ctx->rc_buffer_size / 8;
    const std::int64_t per_frame = ctx->rc_max_rate / 25 / 8;
    std::int64_t fill = ctx->rc_initial_buffer_occupancy / 8, lowest = fill, largest = 0;
    for (const std::int64_t size : sizes) {
      fill -= size;
      lowest = std::min(lowest, fill);
      largest = std::max(largest, size);
      fill = std::min(fill + per_frame, buffer);
    }
    EXPECT_GT(largest, 2 * per_frame) << "the dots are not hard enough to show anything";
    EXPECT_GE(lowest, 0) << "the buffer ran dry";
    // Softened as far as the buffer needs, the decoded dots keep a detail of about 47; softened
    // as if the first levels did not help, about 22.
    EXPECT_GT(DecodedDetail(stream), 40) << "softened more than the buffer needs";
  }
}

TEST(DetailLimiter, SofteningTakesDetailOffAndKeepsFieldsApart)
{
  auto dots = Picture(64, 32, Dots);
  const double before = PictureActivity(*dots);
  SoftenPicture(*dots, 1, false);
  const double once = PictureActivity(*dots);
  SoftenPicture(*dots, 2, false);
  EXPECT_LT(once, before / 2);
  EXPECT_LT(PictureActivity(*dots), once);

  // Fields of two flat shades: softened within each field, the picture does not change.
  auto fields = Picture(64, 32, [](int, int y) { return y % 2 ? 200 : 40; });
  SoftenPicture(*fields, 3, true);
  for (int y = 0; y < 32; ++y)
    EXPECT_EQ(fields->data[0][y * fields->linesize[0] + 5], y % 2 ? 200 : 40) << y;
  // The same picture softened as frames blends them.
  SoftenPicture(*fields, 1, false);
  EXPECT_EQ(fields->data[0][4 * fields->linesize[0] + 5], (200 + 2 * 40 + 200 + 2) / 4);
}

} // namespace
} // namespace qv
