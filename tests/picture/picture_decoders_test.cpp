// The picture decoders against pictures written and decoded by the ffmpeg tool.
#include <gtest/gtest.h>

#include <cstring>

#include "common/picture_bytes.h"
#include "picture/picture_codecs.h"
#include "picture_files_support.h"

namespace qv {
namespace {

using test::AlphaFilter;
using test::FfmpegBgra;
using test::MakePictureFile;
using test::MaxChannelDifference;

struct FileCase
{
  const char* name;     // fixture file name; the extension picks the muxer
  std::string out_args; // ffmpeg output arguments
  int tolerance;        // 0 for lossless formats
  // Chroma upsampling differs from ffmpeg's at sharp edges: only the mean is close there.
  bool mean_only = false;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show up
// as a dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const FileCase& c)
{
  return os << c.name;
}

class DecoderMatchesFfmpeg : public ::testing::TestWithParam<FileCase>
{
};

// Decodes one fixture twice, by ffmpeg and by DecodePicture, and compares the BGRA bytes. The
// ASSERT steps end the case at a missing file, an empty reference or a decode error, because the
// comparisons after them would mean nothing.
TEST_P(DecoderMatchesFfmpeg, PixelByPixel)
{
  const FileCase& c = GetParam();
  const std::string path = MakePictureFile(c.name, c.out_args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not write " << c.name;
  const std::vector<uint8_t> reference = FfmpegBgra(path);
  ASSERT_FALSE(reference.empty());
  Bitmap32 bmp;
  const std::string error = DecodePicture(test::ReadFileBytes(path), bmp);
  ASSERT_EQ(error, "");
  // 66 x 42 are the default sides of MakePictureFile, so the two places have to change together.
  EXPECT_EQ(bmp.Width(), 66);
  EXPECT_EQ(bmp.Height(), 42);
  if (c.mean_only)
    EXPECT_LE(test::MeanChannelDifference(bmp, reference), c.tolerance);
  else
    EXPECT_LE(MaxChannelDifference(bmp, reference), c.tolerance);
  // Both difference functions return -1 when the sizes disagree, and -1 would pass the upper limit
  // above. This lower limit turns such a mismatch into a failure.
  EXPECT_GE(MaxChannelDifference(bmp, reference), 0);
}

// AlphaFilter() ends with the closing quote of its -vf argument. Cutting that last character lets
// the palette steps join the same chain, and the quote at the end closes it again. A GIF pixel is
// either clear or opaque, so the threshold settles the varying alpha before either decoder reads
// the file.
const std::string kGifAlpha =
    AlphaFilter().substr(0, AlphaFilter().size() - 1) +
    ",split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128\"";

// png_rgb24.png, jpeg_444.jpg and tiff_packbits.tif are also requested by the hostile-picture
// tests from the same shared folder, so their arguments must stay equal in both places.
INSTANTIATE_TEST_SUITE_P(
    Files, DecoderMatchesFfmpeg,
    ::testing::Values(
        FileCase{"png_rgb24.png", "-pix_fmt rgb24", 0},
        FileCase{"png_rgba.png", AlphaFilter() + " -pix_fmt rgba", 0},
        FileCase{"png_rgb48.png", "-pix_fmt rgb48be", 1},
        FileCase{"png_rgba64.png", AlphaFilter() + " -pix_fmt rgba64be", 1},
        FileCase{"png_pal8.png", "-pix_fmt pal8", 0}, FileCase{"png_gray.png", "-pix_fmt gray", 0},
        FileCase{"png_mono.png", "-pix_fmt monob", 0},
        FileCase{"png_gray_alpha.png", AlphaFilter() + " -pix_fmt ya8", 0},
        FileCase{"png_interlaced.png", "-pix_fmt rgb24 -pred mixed", 0},
        FileCase{"jpeg_444.jpg", "-pix_fmt yuvj444p -q:v 2", 3},
        FileCase{"jpeg_420.jpg", "-pix_fmt yuvj420p -q:v 2", 8, true},
        FileCase{"jpeg_gray.jpg", "-pix_fmt gray -q:v 2", 3}, FileCase{"gif_alpha.gif", kGifAlpha, 0},
        FileCase{"tiff_packbits.tif", "-pix_fmt rgb24", 0},
        FileCase{"tiff_deflate.tif", "-pix_fmt rgb24 -compression_algo deflate", 0},
        FileCase{"tiff_lzw_rgba.tif", AlphaFilter() + " -pix_fmt rgba -compression_algo lzw", 1},
        FileCase{"tiff_gray.tif", "-pix_fmt gray", 0}, FileCase{"bmp_1.bmp", "-pix_fmt monob", 0},
        FileCase{"bmp_4.bmp", "-pix_fmt rgb4_byte", 0}, FileCase{"bmp_8.bmp", "-pix_fmt pal8", 0},
        FileCase{"bmp_16.bmp", "-pix_fmt rgb555le", 0}, FileCase{"bmp_24.bmp", "-pix_fmt bgr24", 0},
        FileCase{"bmp_32.bmp", AlphaFilter() + " -pix_fmt bgra", 0},
        FileCase{"icon_png.ico", AlphaFilter() + " -pix_fmt rgba -c:v png", 0},
        FileCase{"icon_bmp.ico", AlphaFilter() + " -pix_fmt bgra -c:v bmp", 0}),
    [](const auto& info) {
      // Test names may not contain a dot, so the extension is cut: "png_rgb24.png" becomes
      // "png_rgb24". The stems must therefore differ from each other.
      return std::string(info.param.name).substr(0, std::strcspn(info.param.name, "."));
    });

} // namespace
} // namespace qv
