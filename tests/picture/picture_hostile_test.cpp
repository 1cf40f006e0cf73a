// Picture files whose headers lie or whose data stops early are refused, never half drawn.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "common/picture_bytes.h"
#include "foundation/log.h"
#include "picture/picture_codecs.h"
#include "picture_files_support.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

void Be32(Bytes& v, uint32_t x)
{
  for (int s = 24; s >= 0; s -= 8)
    v.push_back(uint8_t(x >> s));
}
void Le16(Bytes& v, uint32_t x)
{
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Le32(Bytes& v, uint32_t x)
{
  Le16(v, x & 0xFFFF);
  Le16(v, x >> 16);
}

void PngChunk(Bytes& v, const char* type, const Bytes& body)
{
  Be32(v, uint32_t(body.size()));
  Bytes crc_part(type, type + 4);
  crc_part.insert(crc_part.end(), body.begin(), body.end());
  v.insert(v.end(), crc_part.begin(), crc_part.end());
  Be32(v, uint32_t(crc32(0, crc_part.data(), uInt(crc_part.size()))));
}

// A PNG whose header (with a valid checksum) claims w x h RGB pixels over a tiny IDAT.
Bytes PngClaiming(uint32_t w, uint32_t h)
{
  Bytes v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Be32(ihdr, w);
  Be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(v, "IHDR", ihdr);
  PngChunk(v, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  PngChunk(v, "IEND", {});
  return v;
}

// A small, valid PNG of w x h one-bit grey pixels, all black: zeros compress about a
// thousand to one, so a picture of gigabytes fits in tens of kilobytes.
Bytes PngOfZeros(uint32_t w, uint32_t h)
{
  Bytes v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Be32(ihdr, w);
  Be32(ihdr, h);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  PngChunk(v, "IHDR", ihdr);
  const Bytes raw(size_t(h) * (1 + (w + 7) / 8), 0);
  Bytes packed(compressBound(uLong(raw.size())));
  uLongf size = uLongf(packed.size());
  compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9);
  packed.resize(size);
  PngChunk(v, "IDAT", packed);
  PngChunk(v, "IEND", {});
  return v;
}

// A 24-bit BMP claiming w x h pixels, followed by data_bytes of pixel data.
Bytes BmpClaiming(int32_t w, int32_t h, size_t data_bytes)
{
  Bytes v = {'B', 'M'};
  Le32(v, uint32_t(54 + data_bytes));
  Le32(v, 0);
  Le32(v, 54);
  Le32(v, 40);
  Le32(v, uint32_t(w));
  Le32(v, uint32_t(h));
  Le16(v, 1);
  Le16(v, 24);
  for (int i = 0; i < 6; ++i)
    Le32(v, 0);
  v.resize(v.size() + data_bytes, 0x80);
  return v;
}

Bytes GifClaiming(uint16_t w, uint16_t h)
{
  Bytes v = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(v, w);
  Le16(v, h);
  v.insert(v.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255}); // two-colour global table
  v.push_back(0x2C);
  Le16(v, 0);
  Le16(v, 0);
  Le16(v, w);
  Le16(v, h);
  v.insert(v.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return v;
}

// The first bytes of a real picture file made by ffmpeg.
Bytes Truncated(const char* name, const std::string& args, double keep)
{
  const std::string path = test::MakePictureFile(name, args);
  Bytes v = test::ReadFileBytes(path);
  v.resize(size_t(double(v.size()) * keep));
  return v;
}

// A baseline JPEG whose frame header is rewritten to claim w x h.
Bytes JpegClaiming(uint16_t w, uint16_t h)
{
  Bytes v = test::ReadFileBytes(test::MakePictureFile("jpeg_444.jpg", "-pix_fmt yuvj444p -q:v 2"));
  for (size_t i = 2; i + 9 < v.size(); ++i)
    if (v[i] == 0xFF && v[i + 1] == 0xC0) {
      v[i + 5] = uint8_t(h >> 8);
      v[i + 6] = uint8_t(h);
      v[i + 7] = uint8_t(w >> 8);
      v[i + 8] = uint8_t(w);
      break;
    }
  return v;
}

struct HostileCase
{
  const char* name;
  std::function<Bytes()> make;
  // The reason given, every text of it put through a translator that marks it <so>; empty
  // where the library's own words make it.
  const char* why = "";
};

class HostilePicture : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(HostilePicture, IsRefusedInTheUsersWordsAndLeavesTheBitmapAlone)
{
  const Bytes bytes = GetParam().make();
  ASSERT_FALSE(bytes.empty());
  Bitmap32 bmp(3, 3);
  bmp.Clear(Color32(1, 2, 3));
  SetTextTranslator([](std::string_view text) { return "<" + std::string(text) + ">"; });
  const std::string why = DecodePicture(bytes, bmp);
  SetTextTranslator({});
  EXPECT_NE(why, "");
  if (*GetParam().why) {
    EXPECT_EQ(why, GetParam().why);
  }
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.Height(), 3);
  EXPECT_EQ(bmp.Pixel(1, 1), Color32(1, 2, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostilePicture,
    ::testing::Values(
        HostileCase{"png_huge_sides", [] { return PngClaiming(100000, 100000); }},
        HostileCase{"png_more_pixels_than_file", [] { return PngClaiming(16000, 16000); },
                    "<picture of 16000x16000 has more pixels than a menu can use>"},
        // Small on disk, a gigabyte decoded: more than any menu can use.
        HostileCase{"png_sixteen_thousand_square", [] { return PngOfZeros(16384, 16384); }},
        HostileCase{"png_truncated", [] { return Truncated("png_rgb24.png", "-pix_fmt rgb24", 0.6); },
                    "<file is truncated>"},
        HostileCase{"bmp_huge_sides", [] { return BmpClaiming(100000, 100000, 16); },
                    "<picture of 100000x100000 exceeds 16384 pixels a side>"},
        HostileCase{"bmp_more_pixels_than_file", [] { return BmpClaiming(16000, 16000, 1000); },
                    "<picture of 16000x16000 has more pixels than a menu can use>"},
        HostileCase{"bmp_negative_width", [] { return BmpClaiming(-5, 4, 64); }},
        HostileCase{"bmp_truncated", [] { return BmpClaiming(64, 64, 64 * 3 * 32); },
                    "<BMP pixel data is truncated>"},
        HostileCase{"gif_huge_screen", [] { return GifClaiming(60000, 60000); }},
        HostileCase{"gif_truncated", [] { return Truncated("gif_plain.gif", "", 0.6); }},
        HostileCase{"jpeg_huge_sides", [] { return JpegClaiming(60000, 60000); }},
        HostileCase{"jpeg_truncated",
                    [] { return Truncated("jpeg_444.jpg", "-pix_fmt yuvj444p -q:v 2", 0.6); },
                    "<JPEG file is truncated>"},
        HostileCase{"tiff_truncated", [] { return Truncated("tiff_packbits.tif", "-pix_fmt rgb24", 0.6); }},
        HostileCase{"emf",
                    [] {
                      Bytes v(88, 0);
                      v[0] = 1;
                      v[40] = ' ', v[41] = 'E', v[42] = 'M', v[43] = 'F';
                      return v;
                    },
                    "<metafile pictures (EMF, WMF) are not supported>"},
        HostileCase{"unknown", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; },
                    "<unknown picture format>"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv
