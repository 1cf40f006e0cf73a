/*
 * Checks small media helpers in two ways. Rational reduction, arithmetic and conversion from
 * double must match FFmpeg's own functions field by field on random input, with fixed seeds so
 * that a failure repeats. Text forms, grouped timestamps, the timestamp queue, FourCC texts and
 * codec lookups are held to expected values written out here. The tests share no state, and one of
 * them builds a Matroska file to read an attachment name back.
 */
#include "input/av_time_text.h"
#include "input/ffmpeg_records.h"
#include "input/fourcc.h"
#include "input/timestamp_queue.h"

#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <random>

namespace qv {
namespace {

TEST(Rational, ReduceMatchesLibraryOnRandomFractions)
{
  std::mt19937_64 rng(42);
  const std::int64_t maxes[] = {1, 255, 256, 1001, 65535, INT32_MAX};
  for (int i = 0; i < 20000; ++i) {
    // Mix small and huge terms, both signs.
    const int shift_n = int(rng() % 62), shift_d = int(rng() % 62);
    // Shifting by 2 to 63 bits keeps the value below 2^62, so it fits the signed type and can be
    // negated, and spreads the sizes from 62 bits down to one. Zero can come up in either term, so
    // zero denominators are compared with the library as well.
    std::int64_t n = std::int64_t(rng() >> (2 + shift_n));
    std::int64_t d = std::int64_t(rng() >> (2 + shift_d));
    if (rng() & 1) n = -n;
    if (rng() & 1) d = -d;
    const std::int64_t max = maxes[rng() % 6];
    int an = 0, ad = 0, qn = 0, qd = 0;
    const int lib_exact = av_reduce(&an, &ad, n, d, max);
    const bool exact = RationalReduce(qn, qd, n, d, max);
    ASSERT_EQ(std::make_pair(qn, qd), std::make_pair(an, ad)) << n << "/" << d << " max " << max;
    ASSERT_EQ(exact, lib_exact != 0);
  }
  int n = 0, d = 0;
  // The common factor 2 is divided out, giving 3/2 exactly, hence true.
  EXPECT_TRUE(RationalReduce(n, d, 6, 4, 100));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d, 2);
  // 30000 and 1001 share no factor, so the fraction fits under 256 only by rounding. The result is
  // then false, but n and d are still filled with an approximation inside the limit.
  EXPECT_FALSE(RationalReduce(n, d, 30000, 1001, 256));
  EXPECT_LE(n, 256);
  EXPECT_LE(d, 256);
}

TEST(Rational, ArithmeticAndFromDoubleMatchLibrary)
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> term(-100000, 100000);
  for (int i = 0; i < 5000; ++i) {
    // Setting the lowest bit makes a term odd and therefore not zero. The numerator of b needs it
    // too, because division turns it into a denominator.
    AVRational a{term(rng), term(rng) | 1}, b{term(rng) | 1, term(rng) | 1};
    // Compares the fields and not the value, so a result of the same size with both signs flipped
    // or left unreduced counts as different.
    auto same = [](AVRational x, AVRational y) { return x.num == y.num && x.den == y.den; };
    ASSERT_TRUE(same(RationalMul(a, b), av_mul_q(a, b)));
    ASSERT_TRUE(same(RationalDiv(a, b), av_div_q(a, b)));
    ASSERT_TRUE(same(RationalAdd(a, b), av_add_q(a, b)));
    ASSERT_TRUE(same(RationalSub(a, b), av_sub_q(a, b)));
  }
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  const int maxes[] = {1, 100, 256, 1001, 65535, INT32_MAX};
  for (int i = 0; i < 20000; ++i) {
    const double x = (i % 3 == 0) ? real(rng) / 1e5 : real(rng);
    const int max = maxes[i % 6];
    // The limit comes first in RationalFromDouble and last in av_d2q; both are ints or doubles, so
    // a swap would compile.
    const AVRational q = RationalFromDouble(max, x), lib = av_d2q(x, max);
    ASSERT_EQ(q.num, lib.num) << x << " max " << max;
    ASSERT_EQ(q.den, lib.den) << x << " max " << max;
  }
  // Products past 32 bits are reduced to fit instead of wrapping.
  const AVRational big = RationalMul({100000, 1}, {100000, 1});
  EXPECT_GT(big.num, 0);
}

TEST(Rational, TextForms)
{
  // Rounded broadcast rates turn into their exact fractions, 29.97 into 30000/1001 and not
  // 2997/100, while other decimals are reduced (12.5 to 25/2). A comma works as a decimal point.
  // Two decimals around a slash are scaled alike and left unreduced: 1.5/2.25 gives 150/225. Text
  // without a number gives -1/-1, but x/y gives 0/1.
  struct Row
  {
    const char* text;
    int num, den;
  } rows[] = {
      {"30000/1001", 30000, 1001},
      {"29.97", 30000, 1001},
      {"23.976", 24000, 1001},
      {"59.94", 60000, 1001},
      {"29,97", 30000, 1001},
      {"25", 25, 1},
      {"", -1, -1},
      {"16:9", 16, 9},
      {"1,5", 3, 2},
      {"abc", -1, -1},
      {"1.5/2.25", 150, 225},
      {"x/y", 0, 1},
      {"24", 24, 1},
      {"12.5", 25, 2},
  };
  for (const auto& r : rows) {
    const AVRational q = RationalFromText(r.text);
    EXPECT_EQ(q.num, r.num) << r.text;
    EXPECT_EQ(q.den, r.den) << r.text;
  }
  EXPECT_EQ(RationalToText(kEmptyRational), "");
  EXPECT_EQ(RationalToText({25, 1}), "25");
  EXPECT_EQ(RationalToText({30000, 1001}), "30000/1001");
  // These survive the round trip because they are already in the written form: a slash between the
  // terms, and no denominator when it is 1.
  for (const char* t : {"30000/1001", "25", "16/9"})
    EXPECT_EQ(RationalToText(RationalFromText(t)), t);
  // The values follow -10*log10(q), so 0.01 gives 20. The logarithm of 0 has no finite value, and
  // 100 stands in for it.
  EXPECT_DOUBLE_EQ(QualityToDecibels(0), 100.0);
  EXPECT_DOUBLE_EQ(QualityToDecibels(0.01), 20.0);
}

TEST(Rational, CodecText)
{
  EXPECT_EQ(CodecIdToText(AV_CODEC_ID_H264), "CODEC_ID_H264");
  EXPECT_EQ(CodecIdToText(0x12345), "CODEC_ID_UNKNOWN ($00012345)");
  std::string name;
  EXPECT_TRUE(CodecIdToName(AV_CODEC_ID_AC3, name));
  EXPECT_EQ(name, "AC3");
  EXPECT_FALSE(CodecIdToName(0x12345, name));
}

TEST(GroupTimeStamp, OrderIsGroupThenValue)
{
  std::mt19937 rng(3);
  std::vector<TGroupTimeStamp> v;
  for (int i = 0; i < 60; ++i) {
    TGroupTimeStamp t;
    t.group = int(rng() % 3);
    // AV_NOPTS_VALUE is the smallest 64-bit integer, so a missing value sorts ahead of the real
    // ones in its group.
    t.value = (rng() % 5 == 0) ? AV_NOPTS_VALUE : std::int64_t(rng() % 1000) - 500;
    t.discontinuous = rng() & 1;
    v.push_back(t);
  }
  for (const auto& a : v)
    for (const auto& b : v) {
      // The order ignores discontinuous while equality includes it. Two stamps that differ in that
      // flag alone are neither less, greater nor equal, yet <= and >= both hold.
      const bool less = a.group < b.group || (a.group == b.group && a.value < b.value);
      ASSERT_EQ(a < b, less);
      ASSERT_EQ(a > b, b < a);
      ASSERT_EQ(a <= b, !(b < a));
      ASSERT_EQ(a >= b, !(a < b));
      ASSERT_EQ(a == b, a.group == b.group && a.value == b.value && a.discontinuous == b.discontinuous);
      // CompareTo agrees with the order except that a missing value compares equal.
      const int c = a.CompareTo(b);
      if (a.group != b.group || (!a.GetIsNoPts() && !b.GetIsNoPts())) {
        ASSERT_EQ(c < 0, a < b);
      } else {
        // Values 5 and 7 both compare equal to a missing one but not to each other, so CompareTo
        // can't serve as a sort order; operator< can.
        ASSERT_EQ(c, 0);
      }
    }
  TGroupTimeStamp later, earlier;
  later.group = 1;
  later.value = 0;
  earlier.value = 1000000000000;
  EXPECT_GT(later, earlier);
  TGroupTimeStamp d = earlier;
  d.discontinuous = true;
  EXPECT_NE(d, earlier);

  TGroupTimeStamp t;
  // Clearing the mark on a fresh stamp leaves 0, while a stamp that already holds 42 keeps it.
  t.SetIsNoPts(false);
  EXPECT_EQ(t.value, 0);
  t.value = 42;
  t.SetIsNoPts(false);
  EXPECT_EQ(t.value, 42);
  t.value = 90000;
  // 90000 ticks of 1/90000 second are one second, or 1000000 microseconds.
  t.rescale({1, 90000}, {1, 1000000});
  EXPECT_EQ(t.value, 1000000);
  TGroupTimeStamp s = t + 5;
  EXPECT_EQ(s.value, 1000005);
  EXPECT_EQ(std::int64_t(t - 5), 999995);
  EXPECT_EQ(10 - t, 10 - 1000000);
}

TEST(TimeText, RoundTripsAndForms)
{
  EXPECT_EQ(AvTimeToText(61500000), "01:01.500");
  // Minutes run on past 59 instead of rolling into hours, and the fraction is left out when it is
  // zero.
  EXPECT_EQ(AvTimeToText(3600000000LL), "60:00");
  EXPECT_EQ(AvTimeToText(-1000000), "-00:01");
  EXPECT_EQ(AvTimeToText(AV_NOPTS_VALUE), "");
  // Digits after the point are a count of milliseconds, not a decimal fraction: 1:30.250 is 90 s
  // and 250 ms, but 1:30.5 is 90 s and 5 ms. One to three fields are taken, a fourth is refused,
  // and spaces around the marks are skipped.
  struct Row
  {
    const char* text;
    bool ok;
    std::int64_t us;
  } rows[] = {
      {"1:02:03", true, 3723000000LL},
      {"1:30.250", true, 90250000},
      {"1:30.5", true, 90005000},
      {"12", true, 12000000},
      {"1:2:3:4", false, 0},
      {"1m2", false, 0},
      {" 01 : 01 . 500", true, 61500000},
  };
  for (const auto& r : rows) {
    std::int64_t t = -1;
    EXPECT_EQ(TextToAvTime(r.text, t), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(t, r.us) << r.text;
    }
  }
  // The round trip is exact for whole milliseconds. 7200000 is written as 120 minutes, so the
  // reader must accept a minute field above 59.
  for (std::int64_t ms : {0LL, 1LL, 999LL, 61500LL, 3599999LL, 7200000LL}) {
    std::int64_t back = -1;
    ASSERT_TRUE(TextToAvTime(AvTimeToText(ms * 1000), back));
    EXPECT_EQ(back, ms * 1000);
  }
  // The clock text wraps at 24 hours: 25 h 1 min 1 s becomes 1 h 1 min 1 s, shown as 61 minutes.
  EXPECT_EQ(AvTimeToClockText((25 * 3600 + 61) * 1000000LL + 5000), "61:01.005");
  EXPECT_EQ(AudioFormatText(44100, 2, 1), "44.1 khz, 2 Ch., s16 samples");
  EXPECT_EQ(SampleFormatName(9), "raw");
}

TEST(TimeStampQueue, OrderAndFirstEntryKept)
{
  // A new stamp is sorted in among those waiting but does not pass the front one: after 10, a
  // pushed 5 still comes out second. After 30, the stamps 10, 20 and 40 keep their order behind
  // it.
  struct Row
  {
    std::vector<std::int64_t> push, pops;
  } rows[] = {
      {{10, 20, 15}, {10, 15, 20}},
      {{10, 5}, {10, 5}},
      {{30, 10, 20, 40}, {30, 10, 20, 40}},
      {{}, {}},
  };
  for (const auto& r : rows) {
    TTimeStampQueue q;
    for (auto v : r.push)
      q.Push(v);
    EXPECT_EQ(q.Count(), int(r.push.size()));
    for (auto expected : r.pops) {
      std::int64_t v = 0;
      const int before = q.Count();
      // Pop returns the count from before the removal, so 0 means the queue was empty and v was
      // set to AV_NOPTS_VALUE.
      EXPECT_EQ(q.Pop(v), before);
      EXPECT_EQ(v, expected);
    }
    std::int64_t v = 0;
    EXPECT_EQ(q.Pop(v), 0);
    EXPECT_EQ(v, AV_NOPTS_VALUE);
  }
  TTimeStampQueue q;
  TGroupTimeStamp a, b, c;
  a.value = 100;
  b.group = 1;
  b.value = 5;
  c.value = 200;
  q.Push(a);
  q.Push(b);
  q.Push(c); // group 0 goes before the group-1 stamp
  TGroupTimeStamp out;
  q.Pop(out);
  EXPECT_EQ(out.value, 100);
  q.Pop(out);
  EXPECT_EQ(out.value, 200);
  q.Pop(out);
  EXPECT_EQ(out.group, 1);
}

TEST(FourCC, TextAndRiffKeys)
{
  // The first character sits in the lowest byte, so the hex digits read backwards: 58 is X and 44
  // is D. Bytes that can't be printed stand outside the quotes as #$ and two hex digits.
  EXPECT_EQ(FourCCToText(MakeFourCC('D', 'I', 'V', 'X')), "\"DIVX\" (0x58564944)");
  EXPECT_EQ(FourCCToText(MakeFourCC('\x01', 'A', 'B', 'C')), "#$01\"ABC\" (0x43424101)");
  EXPECT_EQ(FourCCToText(MakeFourCC('A', '\0', 'B', 'C')), "\"A\"#$00\"BC\" (0x43420041)");
  Triff_metadata_entry e{};
  ASSERT_TRUE(FindRiffMetadataEntry(MakeFourCC('I', 'N', 'A', 'M'), e));
  EXPECT_STREQ(e.id, "title");
  ASSERT_TRUE(FindRiffMetadataEntry(MakeFourCC('s', 't', 'r', 'n'), e));
  EXPECT_STREQ(e.id, "name");
  EXPECT_FALSE(FindRiffMetadataEntry(MakeFourCC('Z', 'Z', 'Z', 'Z'), e));
}

TEST(Records, PixelDistanceAndMetadata)
{
  const TRGBA opaque_red{255, 0, 0, 255}, opaque_black{0, 0, 0, 255}, clear_red{255, 0, 0, 0};
  EXPECT_EQ(opaque_red.RGBA_RMS_diff(opaque_red), 0);
  EXPECT_EQ(opaque_black.RGBA_RMS_diff(opaque_red), 255 * 255);
  // The expected sum fits colours weighted by their alpha: the clear pixel's red counts as 0
  // against 255, and alpha itself differs by 255.
  EXPECT_EQ(clear_red.RGBA_RMS_diff(opaque_red), 255 * 255 + 255 * 255);

  AVDictionary* d = nullptr;
  av_dict_set(&d, "Language", "fre", 0);
  av_dict_set(&d, "title", "x", 0);
  std::string v;
  // The third argument works as FFmpeg's dictionary flags: 2 lets a key match by its beginning, 1
  // makes case count, 0 wants the whole key in either case.
  EXPECT_TRUE(MetadataGet(d, "lang", 2, v));
  EXPECT_EQ(v, "fre");
  EXPECT_TRUE(MetadataGet(d, "language", 0, v));
  EXPECT_FALSE(MetadataGet(d, "language", 1, v));
  EXPECT_FALSE(MetadataGet(d, "lang", 0, v));
  EXPECT_FALSE(MetadataGet(nullptr, "title", 0, v));
  av_dict_free(&d);
}

TEST(Records, CodecAlternativesAndFormats)
{
  // Two decoders of each of these formats exist; the second is the first's alternative.
  for (AVCodecID id : {AV_CODEC_ID_MP3, AV_CODEC_ID_AAC}) {
    const AVCodec* first = avcodec_find_decoder(id);
    ASSERT_NE(first, nullptr);
    const AVCodec* other = CodecAlternative(first);
    ASSERT_NE(other, nullptr) << first->name;
    EXPECT_NE(other, first);
    EXPECT_EQ(other->id, id);
    EXPECT_TRUE(av_codec_is_decoder(other));
    EXPECT_FALSE(av_codec_is_encoder(other));
  }
  // An encoder's alternative is never a decoder; a lone codec has none.
  const AVCodec* mpeg2 = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(mpeg2, nullptr);
  // The walk ends only if an alternative does not lead back to an earlier codec; a lookup that
  // went round in a circle would hang here.
  for (const AVCodec* c = CodecAlternative(mpeg2); c; c = CodecAlternative(c))
    EXPECT_TRUE(av_codec_is_encoder(c)) << c->name;
  EXPECT_EQ(CodecAlternative(avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE)), nullptr);
  EXPECT_EQ(CodecAlternative(nullptr), nullptr);

  EXPECT_TRUE(CodecSupportsPixFmt(mpeg2, AV_PIX_FMT_YUV420P));
  EXPECT_FALSE(CodecSupportsPixFmt(mpeg2, AV_PIX_FMT_RGB24));
  const AVCodec* ac3 = avcodec_find_encoder(AV_CODEC_ID_AC3);
  ASSERT_NE(ac3, nullptr);
  EXPECT_TRUE(CodecSupportsSampleFmt(ac3, AV_SAMPLE_FMT_FLTP));
  EXPECT_FALSE(CodecSupportsSampleFmt(ac3, AV_SAMPLE_FMT_S16));
  // A codec that lists no formats takes any.
  const AVCodec* pcm = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
  EXPECT_TRUE(CodecSupportsPixFmt(pcm, AV_PIX_FMT_RGB24));
  // A null codec supports nothing, unlike a codec without a list of formats.
  EXPECT_FALSE(CodecSupportsSampleFmt(nullptr, AV_SAMPLE_FMT_S16));
}

TEST(Records, AttachmentNameOfAMatroskaFont)
{
  const std::string mkv = test::MakeMediaFile(
      std::string(QV_TEST_BUILD_DIR) + "/media/ffmpeg_records", "attached.mkv",
      "-f lavfi -i sine=duration=0.2 -attach /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "
      "-metadata:s:t mimetype=application/x-truetype-font -c:a flac");
  ASSERT_FALSE(mkv.empty());
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input(&ctx, mkv.c_str(), nullptr, nullptr), 0);
  std::vector<std::string> names;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    names.push_back(StreamAttachmentName(ctx->streams[i]));
  // Closing frees the streams; the names were copied into strings before that.
  avformat_close_input(&ctx);
  // Names follow stream order: the audio stream has none and gives an empty text, the font comes
  // second. The font must exist at the path used above.
  EXPECT_EQ(names, (std::vector<std::string>{"", "DejaVuSans.ttf"}));
  EXPECT_EQ(StreamAttachmentName(nullptr), "");
}

} // namespace
} // namespace qv
