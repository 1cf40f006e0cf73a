// JPEG files ffmpeg does not write itself: EXIF-rotated, progressive and CMYK ones, made
// here from ffmpeg's baseline output and decoded by ffmpeg as the reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <jpeglib.h>

#include "common/picture_bytes.h"
#include "picture/picture_codecs.h"
#include "picture_files_support.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// Path of one small ffmpeg JPEG, 66 x 42 as the sizes asserted below show. It keeps chroma at full
// resolution, so no chroma upsampling comes between the two decoders' results.
std::string Baseline()
{
  return test::MakePictureFile("jpeg_444.jpg", "-pix_fmt yuvj444p -q:v 2");
}

// ffmpeg is run on a path while DecodeJpeg gets bytes from memory, so the same bytes are put on
// disk for it. The stream is a temporary and is closed before the path is returned.
std::string WriteFile(const std::string& name, const Bytes& bytes)
{
  const std::string path = test::PrivateFolder("jpeg_files") + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// An APP1 EXIF segment (big-endian TIFF) holding only the orientation tag, after SOI.
Bytes WithOrientation(Bytes jpeg, int orientation)
{
  // The length 34 counts itself (2), the Exif signature (6), the TIFF header (8), the entry count
  // (2), one 12-byte entry and the empty link to a next directory (4). The orientation is a SHORT,
  // so it sits in the first two bytes of the four-byte value field.
  const Bytes app1 = {0xFF, 0xE1, 0, 34, 'E', 'x',  'i',  'f', 0, 0, 'M', 'M', 0, 42, 0,
                      0,    0,    8, 0,  1,   0x01, 0x12, 0,   3, 0, 0,   0,   1, 0,  uint8_t(orientation),
                      0,    0,    0, 0,  0,   0};
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// The filter table is indexed by the EXIF value itself, so slot 0 is a filler. The reference
// starts from the untagged file, which keeps any rotation ffmpeg does on its own out of the
// comparison.
TEST(JpegOrientation, EachExifValueTurnsThePictureUpright)
{
  const std::string base = Baseline();
  ASSERT_FALSE(base.empty());
  const Bytes jpeg = test::ReadFileBytes(base);
  // The same turn by ffmpeg's filters on its decode of the file without the tag.
  const char* const kFilters[9] = {"",           "null",        "hflip",       "hflip,vflip",
                                   "vflip",      "transpose=0", "transpose=1", "transpose=3",
                                   "transpose=2"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    Bitmap32 bmp;
    ASSERT_EQ(DecodeJpeg(WithOrientation(jpeg, orientation), bmp), "");
    // Values 5 to 8 include a quarter turn, which swaps the sides: 66 x 42 becomes 42 x 66.
    EXPECT_EQ(bmp.Width(), orientation >= 5 ? 42 : 66);
    EXPECT_LE(test::MaxChannelDifference(bmp, test::FfmpegBgra(base, kFilters[orientation])), 3);
  }
}

TEST(JpegFiles, ProgressiveMatchesFfmpeg)
{
  // Lossless rewrite of the baseline coefficients as a progressive file.
  const Bytes base = test::ReadFileBytes(Baseline());
  jpeg_decompress_struct in;
  jpeg_compress_struct out;
  jpeg_error_mgr err_in, err_out;
  in.err = jpeg_std_error(&err_in);
  out.err = jpeg_std_error(&err_out);
  jpeg_create_decompress(&in);
  jpeg_create_compress(&out);
  jpeg_mem_src(&in, base.data(), base.size());
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  // This has to come before the progression script, because it resets the compressor to its
  // defaults and would drop the scan list again.
  jpeg_copy_critical_parameters(&in, &out);
  jpeg_simple_progression(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_write_coefficients(&out, coefficients);
  // The coefficients are written out here, from arrays that belong to the decompressor, so that
  // one is finished and destroyed afterwards.
  jpeg_finish_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  // libjpeg allocated the buffer because it was given a null pointer. Destroying the compressor
  // does not release it, so the bytes are copied and the buffer is freed by hand.
  const Bytes progressive(buffer, buffer + size);
  std::free(buffer);

  const std::string path = WriteFile("progressive.jpg", progressive);
  Bitmap32 bmp;
  ASSERT_EQ(DecodeJpeg(progressive, bmp), "");
  EXPECT_LE(test::MaxChannelDifference(bmp, test::FfmpegBgra(path)), 3);
}

TEST(JpegFiles, AdobeCmykMatchesFfmpeg)
{
  const int w = 48, h = 32;
  Bytes cmyk(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &cmyk[(size_t(y) * w + x) * 4];
      // A different ramp in each channel makes a swapped or inverted one show. None wraps: at x =
      // 47 and y = 31 the values are 235, 217, 114 and 221.
      p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = uint8_t(255 - x * 3), p[3] = uint8_t(128 + y * 3);
    }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so it is set first.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE); // writes the Adobe marker for CMYK
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = &cmyk[size_t(y) * w * 4];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  const Bytes file(buffer, buffer + size);
  std::free(buffer);

  const std::string path = WriteFile("cmyk.jpg", file);
  Bitmap32 bmp;
  ASSERT_EQ(DecodeJpeg(file, bmp), "");
  EXPECT_LE(test::MaxChannelDifference(bmp, test::FfmpegBgra(path)), 4);
}

// Half size is the strongest reduction that leaves both sides of 66 x 42 at 20 or more.
TEST(JpegFiles, ScaledDecodingKeepsTheBoxCovered)
{
  Bitmap32 bmp;
  ASSERT_EQ(DecodeJpeg(test::ReadFileBytes(Baseline()), bmp, 20, 20), "");
  EXPECT_EQ(bmp.Width(), 33); // 1/2: 1/4 would give 17 x 11
  EXPECT_EQ(bmp.Height(), 21);
}

} // namespace
} // namespace qv
