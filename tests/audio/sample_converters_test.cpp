/*
 * Checks the routines FindSampleConverter returns for conversions between float and the integer
 * sample formats, in their plain and SSE2 variants. FromFloat and ToFloat wrap one such call over
 * contiguous samples. Fixed tables pin down scaling, rounding, saturation and byte order, then
 * random data compares vector with plain routines for several counts and strides. The fixture
 * finally runs the same raw bytes through the ffmpeg command-line tool and compares the results.
 */
#include "audio/audio_test_support.h"
#include "audio/sample_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace {

// Converts n float samples (contiguous) to the packed bytes of `out`.
std::vector<std::uint8_t> FromFloat(AUDIO_DATA_FORMAT out, const std::vector<float>& x, TAudioSimd simd)
{
  const int size = AudioSampleSize(out);
  std::vector<std::uint8_t> bytes(x.size() * static_cast<std::size_t>(size));
  auto proc = FindSampleConverter(AD_LINEAR32F, out, simd);
  // ASSERT_NE cannot be used in a function that returns a value, so a missing routine is recorded
  // here and the call skipped. The caller then sees zero bytes.
  EXPECT_NE(proc, nullptr);
  // The routine takes a byte step for each side: 4 from one float to the next, and the sample size
  // for packed output.
  if (proc)
    proc(reinterpret_cast<const std::uint8_t*>(x.data()), 4, bytes.data(), size, static_cast<int>(x.size()));
  return bytes;
}

std::vector<float> ToFloat(AUDIO_DATA_FORMAT in, const std::vector<std::uint8_t>& bytes, TAudioSimd simd)
{
  const int size = AudioSampleSize(in);
  // The sample count is the byte count divided by the sample size, so bytes of an incomplete last
  // sample are not converted.
  std::vector<float> x(bytes.size() / static_cast<std::size_t>(size));
  auto proc = FindSampleConverter(in, AD_LINEAR32F, simd);
  EXPECT_NE(proc, nullptr);
  if (proc)
    proc(bytes.data(), size, reinterpret_cast<std::uint8_t*>(x.data()), 4, static_cast<int>(x.size()));
  return x;
}

TEST(SampleConverters, FloatToIntegerEdgeValues)
{
  // Full scale, values beyond it, two exact ties at 16 bits, and a small negative value that tells
  // truncation from rounding.
  const std::vector<float> x = {1.0f,       -1.0f, 0.5f, 1.5f, -1.5f, 0.0f, 2.5f / 32768.0f, 3.5f / 32768.0f,
                                -0.7f / 128};
  struct Case
  {
    AUDIO_DATA_FORMAT format;
    std::vector<std::uint8_t> expected; // bytes of every sample in turn
  };
  // The last input, -0.7 / 128, becomes 0 at 8 bits because -0.7 is truncated toward zero. At 16
  // bits it is -179.2, rounded to -179 = 0xFF4D, and at 24 bits -45875.2, giving 0xFF4CCD. An
  // input of 1.0 would scale to 32768 at 16 bits, one too many, and saturates to 0x7FFF.
  const Case cases[] = {
      {AD_PCM8S, {0x7F, 0x80, 0x40, 0x7F, 0x80, 0, 0, 0, 0}},
      {AD_PCM8U, {0xFF, 0x00, 0xC0, 0xFF, 0x00, 0x80, 0x80, 0x80, 0x80}},
      // Rounded to nearest, ties to even: 2.5 -> 2, 3.5 -> 4.
      {AD_PCM16LE,
       {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40, 0xFF, 0x7F, 0x00, 0x80, 0, 0, 2, 0, 4, 0, 0x4D, 0xFF}},
      // Big-endian rounds exactly like little-endian.
      {AD_PCM16BE,
       {0x7F, 0xFF, 0x80, 0x00, 0x40, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0, 0, 0, 2, 0, 4, 0xFF, 0x4D}},
      {AD_PCM24LE, {0xFF, 0xFF, 0x7F, 0, 0,    0x80, 0, 0,    0x40, 0xFF, 0xFF, 0x7F, 0,   0,
                    0x80, 0,    0,    0, 0x80, 0x02, 0, 0x80, 0x03, 0,    0xCD, 0x4C, 0xFF}},
      {AD_PCM24BE, {0x7F, 0xFF, 0xFF, 0x80, 0, 0,    0x40, 0, 0,    0x7F, 0xFF, 0xFF, 0x80, 0,
                    0,    0,    0,    0,    0, 0x02, 0x80, 0, 0x03, 0x80, 0xFF, 0x4C, 0xCD}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromFloat(c.format, x, TAudioSimd::Plain), c.expected) << AudioFormatName(c.format);
    EXPECT_EQ(FromFloat(c.format, x, TAudioSimd::Sse2), c.expected) << AudioFormatName(c.format);
  }
  // 32-bit: truncation toward zero, saturated.
  for (auto f : {AD_PCM32LE, AD_LINEAR32}) {
    auto b = FromFloat(f, {1.0f, -1.0f, 0.5f, -1.5f}, TAudioSimd::Plain);
    std::vector<std::int32_t> v(4);
    // Copying the bytes into host integers makes the expected values for AD_PCM32LE valid on a
    // little-endian host.
    std::memcpy(v.data(), b.data(), 16);
    EXPECT_EQ(v, (std::vector<std::int32_t>{INT32_MAX, INT32_MIN, 1 << 30, INT32_MIN}));
  }
  // Big-endian output is compared byte by byte, with the sign byte first: one half is 2^30, or 40
  // 00 00 00.
  EXPECT_EQ(FromFloat(AD_PCM32BE, {-1.0f, 0.5f}, TAudioSimd::Plain),
            (std::vector<std::uint8_t>{0x80, 0, 0, 0, 0x40, 0, 0, 0}));
}

TEST(SampleConverters, IntegerToFloatEdgeValues)
{
  struct Case
  {
    AUDIO_DATA_FORMAT format;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  };
  // The divisor is the magnitude of the most negative value, so the minimum maps to exactly -1 and
  // the maximum stays below 1: unsigned 255 gives (255 - 128) / 128 = 0.9921875. The expected
  // values are exact in float, so they are compared without tolerance.
  const Case cases[] = {
      {AD_PCM8U, {128, 0, 255}, {0.0f, -1.0f, 0.9921875f}},
      {AD_PCM8S, {0x80, 0x7F}, {-1.0f, 0.9921875f}},
      {AD_PCM16LE, {0x00, 0x80, 0x00, 0x40}, {-1.0f, 0.5f}},
      {AD_PCM16BE, {0x80, 0x00, 0x40, 0x00}, {-1.0f, 0.5f}},
      {AD_PCM24LE, {0x00, 0x00, 0x80, 0x00, 0x00, 0x40}, {-1.0f, 0.5f}},
      {AD_PCM24BE, {0x80, 0x00, 0x00, 0x40, 0x00, 0x00}, {-1.0f, 0.5f}},
      {AD_PCM32LE, {0, 0, 0, 0x80, 0, 0, 0, 0x40}, {-1.0f, 0.5f}},
      // Big-endian uses the same 2^31 scale: 0x40000000 is exactly one half.
      {AD_PCM32BE, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, {-1.0f, 0.5f}},
      {AD_LINEAR16, {0x00, 0x80, 0x00, 0x40}, {-1.0f, 0.5f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToFloat(c.format, c.bytes, TAudioSimd::Plain), c.expected) << AudioFormatName(c.format);
    EXPECT_EQ(ToFloat(c.format, c.bytes, TAudioSimd::Sse2), c.expected) << AudioFormatName(c.format);
  }
}

TEST(SampleConverters, VectorRoutinesMatchPlainForAnyCountAndStep)
{
  std::mt19937 rng(7);
  // The range exceeds full scale on both sides, so saturation happens often.
  std::uniform_real_distribution<float> dist(-1.6f, 1.6f);
  std::vector<float> x(1000);
  for (auto& v : x)
    v = dist(rng);
  // NaN and huge values have no integer equivalent, yet both variants must give the same bytes for
  // them. The two values after them are ties next to the limits: 32766.5 goes to the even 32766
  // and -32767.5 to -32768.
  x[3] = std::numeric_limits<float>::quiet_NaN();
  x[4] = 1e10f;
  x[5] = -1e10f;
  x[6] = 32766.5f / 32768.0f;
  x[7] = -32767.5f / 32768.0f;
  const std::pair<AUDIO_DATA_FORMAT, AUDIO_DATA_FORMAT> pairs[] = {{AD_LINEAR32F, AD_PCM16LE},
                                                                   {AD_LINEAR32F, AD_PCM16BE},
                                                                   {AD_PCM16LE, AD_LINEAR32F},
                                                                   {AD_PCM32LE, AD_LINEAR32F}};
  for (const auto& [in, out] : pairs) {
    auto plain = FindSampleConverter(in, out, TAudioSimd::Plain);
    auto sse2 = FindSampleConverter(in, out, TAudioSimd::Sse2);
    // If the lookup returned the same routine twice, the comparison below would prove nothing.
    ASSERT_NE(plain, sse2);
    const int in_size = AudioSampleSize(in), out_size = AudioSampleSize(out);
    // For integer inputs the float bytes serve merely as varied bit patterns. The farthest read,
    // 333 samples of 4 bytes at a step of 12 from offset 4, ends at byte 3992, inside the 4000
    // bytes filled.
    std::vector<std::uint8_t> src(x.size() * 8);
    std::memcpy(src.data(), x.data(), std::min(src.size(), x.size() * 4));
    // The counts lie below, at and just above multiples of 16, so block loops and their remainders
    // both run; a count of 0 must write nothing.
    for (int count : {0, 1, 7, 15, 16, 17, 33, 333}) {
      for (int channels : {1, 3}) { // planar, then one channel of three interleaved
        // The filler in the 8 spare bytes and in the gaps between interleaved samples exposes a
        // vector routine that writes where the plain one does not.
        std::vector<std::uint8_t> a(static_cast<std::size_t>(count * channels * out_size) + 8, 0xAA);
        auto b = a;
        // Float input is read as one contiguous plane, so only integer input is strided; the
        // output is strided in either direction.
        const int sstep = in == AD_LINEAR32F ? in_size : in_size * channels;
        const int dstep = out_size * channels;
        // Starting 4 bytes in means the source is not 16-byte aligned when the buffer itself is.
        plain(src.data() + 4, sstep, a.data(), dstep, count);
        sse2(src.data() + 4, sstep, b.data(), dstep, count);
        EXPECT_EQ(a, b) << AudioFormatName(in) << "->" << AudioFormatName(out) << " count " << count;
      }
    }
  }
}

// ffmpeg's own converters as the reference, through raw files.
class SampleConvertersVsFfmpeg : public ::testing::Test
{
protected:
  static std::vector<std::uint8_t> Ffmpeg(const std::string& tag, const std::string& in_fmt,
                                          const std::vector<std::uint8_t>& in, const std::string& out_fmt)
  {
    // The tag keeps the files of different conversions apart.
    const std::string src = test::ScratchPath(tag + "." + in_fmt);
    const std::string dst = test::ScratchPath(tag + "." + out_fmt);
    test::WriteFileBytes(src, in.data(), in.size());
    const std::string cmd = "ffmpeg -v error -y -f " + in_fmt + " -ar 48000 -ac 1 -i '" + src + "' -f " +
                            out_fmt + " '" + dst + "'";
    // An empty result marks a failed command, and the size assertions in the test then stop it.
    if (!test::RunCommand(cmd)) return {};
    return test::ReadFileBytes(dst);
  }
};

TEST_F(SampleConvertersVsFfmpeg, ConversionsAreByteIdentical)
{
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
  // 4099 is 256 * 16 + 3, which leaves a remainder of three samples for the vector routines.
  std::vector<float> x(4099); // not a multiple of 16
  for (auto& v : x)
    v = dist(rng);
  const float fixed[] = {1.0f, -1.0f, 0.5f, 1.5f, -1.5f, 0.0f, 2.5f / 32768, 3.5f / 32768};
  std::copy(std::begin(fixed), std::end(fixed), x.begin());
  std::vector<std::uint8_t> fbytes(x.size() * 4);
  std::memcpy(fbytes.data(), x.data(), fbytes.size());

  struct Case
  {
    AUDIO_DATA_FORMAT format;
    const char* name;
  };
  for (const Case& c : {Case{AD_PCM16LE, "s16le"}, Case{AD_PCM16BE, "s16be"}, Case{AD_PCM8U, "u8"}}) {
    const auto expected = Ffmpeg(std::string("from_f32_") + c.name, "f32le", fbytes, c.name);
    ASSERT_EQ(expected.size(), x.size() * static_cast<std::size_t>(AudioSampleSize(c.format))) << c.name;
    if (c.format == AD_PCM8U) {
      // ffmpeg rounds where the 8-bit path truncates: at most one step apart.
      const auto ours = FromFloat(c.format, x, AudioSimdLevel());
      // For example, -0.7 / 128 truncates to the midpoint 128, while rounding gives 127.
      for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_LE(std::abs(int{ours[i]} - int{expected[i]}), 1) << i;
    } else {
      EXPECT_EQ(FromFloat(c.format, x, TAudioSimd::Plain), expected) << c.name;
      EXPECT_EQ(FromFloat(c.format, x, AudioSimdLevel()), expected) << c.name;
    }
  }

  // Integer to float: every format ffmpeg reads raw.
  std::vector<std::uint8_t> ibytes(4099 * 4);
  for (auto& b : ibytes)
    b = static_cast<std::uint8_t>(rng());
  for (const Case& c : {Case{AD_PCM8U, "u8"}, Case{AD_PCM8S, "s8"}, Case{AD_PCM16LE, "s16le"},
                        Case{AD_PCM16BE, "s16be"}, Case{AD_PCM24LE, "s24le"}, Case{AD_PCM24BE, "s24be"},
                        Case{AD_PCM32LE, "s32le"}, Case{AD_PCM32BE, "s32be"}}) {
    std::vector<std::uint8_t> in(ibytes.begin(), ibytes.begin() + 4099 * AudioSampleSize(c.format));
    const auto expected = Ffmpeg(std::string("to_f32_") + c.name, c.name, in, "f32le");
    ASSERT_EQ(expected.size(), 4099u * 4) << c.name;
    std::vector<float> ref(4099);
    std::memcpy(ref.data(), expected.data(), expected.size());
    // A 32-bit integer can need more bits than a float holds, so exact equality also requires the
    // same rounding as ffmpeg's.
    EXPECT_EQ(ToFloat(c.format, in, TAudioSimd::Plain), ref) << c.name;
    EXPECT_EQ(ToFloat(c.format, in, AudioSimdLevel()), ref) << c.name;
  }
}

} // namespace
} // namespace qv
