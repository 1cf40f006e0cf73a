#include "production/pulldown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

// A coded picture as the encoder emits it: optional sequence header, sequence extension and
// GOP header, then the picture header and its coding extension. Only the bytes the rewrite
// looks at carry meaning.
std::vector<std::uint8_t> Picture(int temporal_ref, bool with_headers, std::uint8_t gop_flags = 0x40)
{
  std::vector<std::uint8_t> p;
  if (with_headers) {
    // Sequence header: 720x576, aspect 3, frame-rate code 1.
    p.insert(p.end(), {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x31, 0xFF, 0xFF, 0xE0, 0x18});
    // Sequence extension, progressive_sequence set and a non-zero rate extension.
    p.insert(p.end(), {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x7F});
    // GOP header with a stale time code.
    p.insert(p.end(), {0, 0, 1, 0xB8, 0xFF, 0xFF, 0xFF, gop_flags});
  }
  p.insert(p.end(), {0, 0, 1, 0x00, std::uint8_t(temporal_ref >> 2),
                     std::uint8_t((temporal_ref & 3) << 6 | 0x08), 0xFF, 0xF8});
  // Picture coding extension: frame picture, frame_pred_frame_dct, chroma_420_type.
  p.insert(p.end(), {0, 0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x00});
  p.insert(p.end(), {0x12, 0x34}); // slice data stand-in
  return p;
}

TEST(PulldownTest, CreateBringsRatesToCommonTermsAndRejectsIllegalTargets)
{
  TPulldown film(24000.0 / 1001, 30000.0 / 1001);
  EXPECT_EQ(film.source_frame_rate().num, 24000);
  EXPECT_EQ(film.source_frame_rate().den, 1001);
  EXPECT_EQ(film.target_frame_rate().num, 30000);
  EXPECT_EQ(film.target_frame_rate().den, 1001);
  EXPECT_EQ(film.two_fields_duration(), 3003);
  EXPECT_EQ(film.rate_code(), 4);

  TPulldown pal(24, 25);
  EXPECT_EQ(pal.source_frame_rate().num, 48);
  EXPECT_EQ(pal.source_frame_rate().den, 2);
  EXPECT_EQ(pal.target_frame_rate().num, 50);
  EXPECT_EQ(pal.target_frame_rate().den, 2);
  EXPECT_EQ(pal.two_fields_duration(), 3600);

  EXPECT_THROW(TPulldown(24, 26), EPulldownError);
  try {
    TPulldown(30, 25);
    FAIL();
  } catch (const EPulldownError& e) {
    EXPECT_NE(std::string(e.what()).find("must not be < 1.0."), std::string::npos) << e.what();
  }
  try {
    TPulldown(16, 60);
    FAIL();
  } catch (const EPulldownError& e) {
    EXPECT_NE(std::string(e.what()).find("must not be > 1.5."), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(TPulldown(16, 30));
}

TEST(PulldownTest, CadenceAddsExactlyTheMissingFields)
{
  TPulldown film(24000.0 / 1001, 30000.0 / 1001);
  film.init(1);
  const std::uint8_t topFirst[] = {3, 0, 1, 2};
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(film.flags(i), topFirst[i % 4]) << i;

  TPulldown bottom(24000.0 / 1001, 30000.0 / 1001);
  bottom.init(0);
  const std::uint8_t bottomFirst[] = {1, 2, 3, 0};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(bottom.flags(i), bottomFirst[i % 4]) << i;

  // 24 to 25: one picture in twelve repeats a field.
  TPulldown pal(24, 25);
  pal.init(1);
  int repeats = 0;
  for (int i = 0; i < 1200; ++i)
    repeats += pal.flags(i) & 1;
  EXPECT_EQ(repeats, 100);

  // Field parity never breaks: a picture starts on the field the previous one did not end on.
  for (TPulldown* p : {&film, &bottom, &pal}) {
    for (int i = 1; i < 500; ++i) {
      const int prevTop = p->flags(i - 1) >> 1, prevRep = p->flags(i - 1) & 1;
      const int prevLastIsTop = prevRep ? prevTop : !prevTop;
      EXPECT_NE(p->flags(i) >> 1, prevLastIsTop) << i;
    }
  }
}

TEST(PulldownTest, CadenceHoldsBeyondTwelveHours)
{
  TPulldown film(24000.0 / 1001, 30000.0 / 1001);
  film.init(1);
  // 14 hours of film pictures, past the end of any fixed table.
  const std::int64_t far = 14LL * 3600 * 24;
  const std::uint8_t topFirst[] = {3, 0, 1, 2};
  for (std::int64_t i = far; i < far + 8; ++i)
    EXPECT_EQ(film.flags(i), topFirst[i % 4]);
}

TEST(PulldownTest, GopTimeCodeBytes)
{
  struct Case
  {
    std::uint64_t frames;
    int fps;
    std::uint8_t drop;
    int h, m, s, p;
  };
  const Case cases[] = {
      {9000, 30, 0x80, 0, 5, 0, 10},  // 18,000 fields at 29.97: drop-frame count skips ten numbers
      {0, 25, 0, 0, 0, 0, 0},         //
      {90061, 25, 0, 1, 0, 2, 11},    // 3602 s and 11 pictures
      {17982, 30, 0x80, 0, 10, 0, 0}, // ten minutes of 29.97 keep their numbers
  };
  for (const Case& c : cases) {
    std::uint8_t b[4];
    GopTimeCodeBytes(c.frames, c.fps, c.drop, 0x40, b);
    EXPECT_EQ(b[0] & 0x80, c.drop) << c.frames;
    EXPECT_EQ((b[0] >> 2) & 0x1F, c.h) << c.frames;
    EXPECT_EQ(((b[0] & 3) << 4) | (b[1] >> 4), c.m) << c.frames;
    EXPECT_EQ(b[1] & 0x08, 0x08) << "marker bit";
    EXPECT_EQ(((b[1] & 7) << 3) | (b[2] >> 5), c.s) << c.frames;
    EXPECT_EQ(((b[2] & 0x1F) << 1) | (b[3] >> 7), c.p) << c.frames;
    EXPECT_EQ(b[3] & 0x7F, 0x40) << "closed-GOP bit kept";
  }
}

TEST(PulldownTest, RewritesHeadersAndPictureFlags)
{
  TPulldown film(24000.0 / 1001, 30000.0 / 1001);
  film.init(1);
  // Display order I0 B1 B2 P3, coded I0 P3 B1 B2: flags 3, 2, 0, 1 in coded order.
  const int refs[] = {0, 3, 1, 2};
  const int expectedFields[] = {3, 2, 2, 3};
  std::int64_t fields = 0;
  for (int k = 0; k < 4; ++k) {
    auto pkt = Picture(refs[k], k == 0);
    ASSERT_TRUE(film.ApplyPulldown(pkt));
    const std::size_t ext = pkt.size() - 8; // picture coding extension's byte after the id
    const std::uint8_t flags = film.flags(refs[k]);
    EXPECT_EQ((pkt[ext + 4] >> 7) & 1, flags >> 1) << "top_field_first of ref " << refs[k];
    EXPECT_EQ((pkt[ext + 4] >> 1) & 1, flags & 1) << "repeat_first_field of ref " << refs[k];
    EXPECT_EQ(pkt[ext + 4] & 0x7D, 0x41) << "other bits kept";
    EXPECT_EQ(pkt[ext + 5] & 0x80, 0x80) << "progressive_frame";
    EXPECT_EQ(film.field_count_in_image(), expectedFields[k]);
    fields += expectedFields[k];
    EXPECT_EQ(film.field_count(), fields);
    if (k == 0) {
      EXPECT_EQ(pkt[7] & 0x0F, 4) << "frame-rate code of 29.97";
      EXPECT_EQ(pkt[14] & 0x08, 0) << "progressive_sequence cleared";
      EXPECT_EQ(pkt[18] & 0x7F, 0) << "frame-rate extension cleared";
      EXPECT_EQ(pkt[18] & 0x80, 0) << "low_delay kept";
    }
  }
  // P3 follows I0 B1 B2 in display order: 3 + 2 + 3 fields precede it in its group.
  auto pkt = Picture(3, false);
  TPulldown again(24000.0 / 1001, 30000.0 / 1001);
  again.init(1);
  for (int k = 0; k < 2; ++k) {
    auto p = Picture(refs[k], k == 0);
    again.ApplyPulldown(p);
  }
  EXPECT_EQ(again.field_count_in_gop(), 8);

  // A second group starts after 10 fields: its time code says 5 frames.
  auto next = Picture(0, true);
  ASSERT_TRUE(film.ApplyPulldown(next));
  EXPECT_EQ(film.pict(), 5);
  EXPECT_EQ(film.sec(), 0);
  EXPECT_EQ(next[26] & 0x80, 0x80) << "drop-frame flag";
  EXPECT_EQ(next[29] & 0x7F, 0x40) << "closed-GOP bit kept";
}

TEST(PulldownTest, PacketWithoutPictureExtensionIsLeftAlone)
{
  TPulldown film(24000.0 / 1001, 30000.0 / 1001);
  film.init(1);
  std::vector<std::uint8_t> data = {0x00, 0x00, 0x01, 0xB7};
  EXPECT_FALSE(film.ApplyPulldown(data));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}));
  std::vector<std::uint8_t> truncated = {0x00, 0x00, 0x01, 0xB5, 0x8F};
  EXPECT_FALSE(film.ApplyPulldown(truncated));
  EXPECT_EQ(film.field_count(), 0);
}

} // namespace
} // namespace qv
