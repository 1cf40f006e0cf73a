#include "production/encoder_options.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(EncoderOptionsTest, RateSettersKeepTheDvdLimits)
{
  TVideoEncoderOptions o;
  o.set_video_rc_max_rate(10'000'000);
  EXPECT_EQ(o.video_rc_max_rate, 9'200'000);
  o.set_video_rc_min_rate(5'000'000);
  o.set_video_rc_max_rate(4'000'000);
  EXPECT_EQ(o.video_rc_min_rate, 4'000'000) << "the minimum follows the maximum down";
  o.set_video_rc_min_rate(9'900'000);
  EXPECT_EQ(o.video_rc_min_rate, 9'200'000);
  EXPECT_EQ(o.video_rc_max_rate, 9'200'000) << "the maximum follows the minimum up";
  o.set_video_rc_min_rate(-5);
  EXPECT_EQ(o.video_rc_min_rate, 0);

  o.set_video_qmin(2);
  EXPECT_EQ(o.video_lmin, 236);
  EXPECT_EQ(o.video_mb_lmin, 236);
}

TEST(EncoderOptionsTest, TitleVideoRateLeavesRoomForAudioAndSubpictures)
{
  struct Case
  {
    std::int64_t request, audio, stt;
    int max_rate, bit_rate;
  };
  const Case cases[] = {
      {8'000'000, 192'000, 0, 9'008'000, 8'000'000},
      {9'500'000, 192'000, 0, 9'008'000, 8'647'680}, // 96 % of the ceiling
      {8'674'797, 0, 0, 9'200'000, 8'674'797},
      {9'018'101, 0, 0, 9'200'000, 8'832'000},
      // Sub-picture streams take their 8,000 bit/s off the ceiling, like audio.
      {9'500'000, 192'000, 16'000, 8'992'000, 8'632'320},
  };
  for (const Case& c : cases) {
    TVideoEncoderOptions o;
    o.set_video_bit_rate(c.request, c.audio, c.stt);
    EXPECT_EQ(o.video_rc_max_rate, c.max_rate) << c.request;
    EXPECT_EQ(o.video_rc_min_rate, 0);
    EXPECT_EQ(o.video_bit_rate, c.bit_rate) << c.request;
    EXPECT_EQ(o.video_bit_rate_tolerance, c.max_rate);
  }
  TVideoEncoderOptions o;
  o.set_video_bit_rate(0, 192'000, 0);
  o.set_video_bit_rate(-3, 192'000, 0);
  EXPECT_EQ(o.video_bit_rate, 6'000'000) << "a request of 0 or less changes nothing";
  EXPECT_EQ(o.video_rc_max_rate, 9'000'000);
}

TEST(EncoderOptionsTest, TitlesetRateSpreadsTheSpaceOverThePlayingTime)
{
  // One hour on 4,000,000,000 bytes.
  EXPECT_NEAR(TitlesetVideoRate(3'600'000'000, 4'000'000'000, 0.991), 8'674'796.46, 0.01);
  EXPECT_EQ(TitlesetBitRateRequest(3'600'000'000, 4'000'000'000), 8'674'797);
  // No duration: the fallback rate.
  EXPECT_EQ(TitlesetBitRateRequest(0, 4'000'000'000), 9'018'101);
  // Less space than the overhead: a negative request, which the setter ignores.
  EXPECT_LT(TitlesetBitRateRequest(3'600'000'000, 1'000'000), 0);
  // The title menu keeps a slightly larger reserve and is not rounded up.
  EXPECT_EQ(TitleMenuBitRateRequest(3'600'000'000, 4'000'000'000),
            std::int64_t(TitlesetVideoRate(3'600'000'000, 4'000'000'000, 0.992)));
}

} // namespace
} // namespace qv
