/*
 * Checks the memory layout of pictures and the address arithmetic built on it. The allocation
 * tests compare row lengths with FFmpeg's, write through the planes, and then pin exact sizes for
 * chosen formats. The later tests rely on those layouts to check pixel addresses, cropped views
 * and mappings onto foreign memory. Pictures that own memory must be freed once, so views copied
 * from them clear own_buffer first.
 */
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "picture/color_lines.h"
#include "picture/picture_base.h"

namespace qv {
namespace {

// A picture that frees itself, for tests.
struct Owned : TQelPictureBase
{
  // Also runs after a failed or empty alloc, so free must accept a picture whose data pointers are
  // null.
  ~Owned() { free(); }
};

bool Aligned16(const void* p)
{
  return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Without alignment every row must be exactly as long as FFmpeg's own layout of the
// format needs: this is what odd widths, NV12/NV21 chroma pairs and 16-bit samples get wrong.
TEST(PictureAlloc, RowSizesMatchFfmpegForEveryFormat)
{
  for (int i = 1; i < PFMT_COUNT; ++i) {
    const auto f = EPixelFormat(i);
    const auto& fi = PixelFormatInfos[i];
    // FFmpeg can give no row sizes for these entries, so there is nothing to compare them with.
    if (fi.ff_pixfmt == AV_PIX_FMT_NONE || fi.pixel_type == PT_HW) continue;
    for (int w : {1, 7, 719, 720}) {
      SCOPED_TRACE(std::string(fi.name) + " w=" + std::to_string(w));
      int want[4];
      ASSERT_GE(av_image_fill_linesizes(want, fi.ff_pixfmt, w), 0);
      Owned tight;
      // The last two arguments ask for an alpha plane and for rows without padding.
      ASSERT_TRUE(tight.alloc(w, 5, f, false, true));
      Owned padded;
      ASSERT_TRUE(padded.alloc(w, 5, f, false, false));
      // For palette formats only the index plane is compared; the palette's own size is checked in
      // Layouts.
      const int planes = fi.pixel_type == PT_PALETTE ? 1 : fi.nb_planes;
      for (int p = 0; p < planes; ++p) {
        EXPECT_EQ(tight.linesize[p], want[p]) << "plane " << p;
        EXPECT_GE(padded.linesize[p], want[p]) << "plane " << p;
        EXPECT_EQ(padded.linesize[p] % 16, 0) << "plane " << p;
      }
    }
  }
}

// Writes every byte a consumer may touch in every plane of every format with odd sizes;
// a short block shows up under AddressSanitizer.
TEST(PictureAlloc, EveryRowOfEveryPlaneIsWritable)
{
  for (int i = 1; i < PFMT_COUNT; ++i) {
    const auto f = EPixelFormat(i);
    const auto& fi = PixelFormatInfos[i];
    if (fi.pixel_type == PT_HW) continue;
    for (bool no_align : {false, true}) {
      SCOPED_TRACE(fi.name);
      Owned pic;
      ASSERT_TRUE(pic.alloc(13, 7, f, true, no_align));
      EXPECT_TRUE(Aligned16(pic.data[0]));
      // Packed formats round the 7 rows up to 8. The others round up to a whole chroma row: a
      // shift of 1 gives (7 + 1) & ~1 = 8, and a shift of 0 leaves 7.
      const int32_t rows0 = fi.pixel_type == PT_PACKED
                                ? 8
                                : (7 + (1 << fi.y_chroma_shift) - 1) & ~((1 << fi.y_chroma_shift) - 1);
      for (int32_t y = 0; y < rows0; ++y)
        std::memset(pic.data[0] + intptr_t(y) * pic.linesize[0], 0xAB, size_t(pic.linesize[0]));
      if (fi.pixel_type == PT_PALETTE) {
        std::memset(pic.data[1], 0xCD, size_t(pic.linesize[1]));
      } else if (fi.pixel_type == PT_PLANAR) {
        // Chroma planes have rows0 >> shift rows, so 8 luma rows with a shift of 1 give 4.
        for (int p = 1; p < fi.nb_planes; ++p)
          for (int32_t y = 0; y < rows0 >> fi.y_chroma_shift; ++y)
            std::memset(pic.data[p] + intptr_t(y) * pic.linesize[p], 0xCD, size_t(pic.linesize[p]));
      }
      if (fi.alpha_plane == 3) {
        ASSERT_NE(pic.data[3], nullptr);
        EXPECT_TRUE(Aligned16(pic.data[3]));
        // The separate alpha plane is written for the 7 real rows only, without the rounding used
        // for the colour planes.
        for (int32_t y = 0; y < 7; ++y)
          std::memset(pic.data[3] + intptr_t(y) * pic.linesize[3], 0xEF, size_t(pic.linesize[3]));
      }
      EXPECT_TRUE(pic.HasAlpha());
    }
  }
}

TEST(PictureAlloc, Layouts)
{
  Owned p;
  ASSERT_TRUE(p.alloc(720, 576, PFMT_YUV420P, false, false));
  EXPECT_EQ(p.linesize[0], 720);
  // 360 chroma bytes are padded to the next multiple of 16, 23 * 16 = 368.
  EXPECT_EQ(p.linesize[1], 368);
  EXPECT_EQ(p.linesize[2], 368);
  EXPECT_EQ(p.buffer_size, 720 * 576 + 2 * 288 * 368);
  // The planes follow each other in one block without gaps, so each start is the previous start
  // plus rows times row length.
  EXPECT_EQ(p.data[1], p.data[0] + 720 * 576);
  EXPECT_EQ(p.data[2], p.data[1] + 288 * 368);
  EXPECT_EQ(p.data[3], nullptr);
  EXPECT_FALSE(p.HasAlpha());
  EXPECT_EQ(p.main_alpha, 0);
  EXPECT_TRUE(p.own_buffer);

  Owned odd;
  ASSERT_TRUE(odd.alloc(719, 575, PFMT_YUV420P, false, true));
  EXPECT_EQ(odd.linesize[0], 719);
  EXPECT_EQ(odd.linesize[1], 360); // 360 chroma samples cover 719 pixels
  // The odd height 575 is rounded up to 576 so that 288 chroma rows cover it; the width stays 719.
  EXPECT_EQ(odd.buffer_size, 719 * 576 + 2 * 288 * 360);

  Owned yuyv;
  ASSERT_TRUE(yuyv.alloc(7, 5, PFMT_YUYV422, false, true));
  // Two pixels share four bytes, so 7 pixels take 4 pairs, 16 bytes, and the 5 rows become 6.
  EXPECT_EQ(yuyv.linesize[0], 16);
  EXPECT_EQ(yuyv.buffer_size, 16 * 6);

  Owned nv;
  ASSERT_TRUE(nv.alloc(7, 5, PFMT_NV12, false, true));
  // Seven pixels need 4 interleaved chroma pairs of 2 bytes, and 5 rows need 3 chroma rows.
  EXPECT_EQ(nv.linesize[1], 8);
  EXPECT_EQ(nv.buffer_size, 7 * 6 + 3 * 8);

  Owned pal;
  ASSERT_TRUE(pal.alloc(10, 4, PFMT_PAL8, false, false));
  EXPECT_EQ(pal.linesize[1], 1024);
  EXPECT_EQ(pal.data[1], pal.data[0] + 16 * 4);
  // True although no alpha was asked for, because the palette entries carry it.
  EXPECT_TRUE(pal.HasAlpha());
  Owned pal2;
  ASSERT_TRUE(pal2.alloc(10, 4, PFMT_PAL2, false, true));
  EXPECT_EQ(pal2.linesize[0], 10); // one byte per index
  EXPECT_EQ(pal2.linesize[1], 16);

  Owned bgra;
  ASSERT_TRUE(bgra.alloc(3, 3, PFMT_BGRA32, true, false));
  // Alpha lives inside each pixel here, so the request for it adds no fourth plane.
  EXPECT_EQ(bgra.data[3], nullptr);
  EXPECT_TRUE(bgra.HasAlpha());

  Owned yuva;
  ASSERT_TRUE(yuva.alloc(20, 4, PFMT_YUV420P, true, true));
  ASSERT_NE(yuva.data[3], nullptr);
  // The alpha row is padded from 20 to 32 even when the colour rows are left tight.
  EXPECT_EQ(yuva.linesize[3], 32);
  EXPECT_TRUE(yuva.HasAlpha());
}

TEST(PictureAlloc, EmptyAndUnservedCases)
{
  Owned empty;
  // A zero width counts as success: the format is recorded but no memory is taken.
  EXPECT_TRUE(empty.alloc(0, 480, PFMT_YUV420P, false, false));
  EXPECT_EQ(empty.pixel_format, PFMT_YUV420P);
  EXPECT_EQ(empty.data[0], nullptr);
  EXPECT_FALSE(empty.own_buffer);

  Owned hw;
  EXPECT_FALSE(hw.alloc(16, 16, PFMT_DXVA2_VLD, false, false));
  // own_buffer stays set although nothing was allocated, so it alone does not prove that data[0]
  // is valid.
  EXPECT_TRUE(hw.own_buffer);
  EXPECT_EQ(hw.data[0], nullptr);

  Owned negative;
  EXPECT_FALSE(negative.alloc(-4, 16, PFMT_YUV420P, false, false));

  Owned huge;
  // 2^40 pixels of 4 bytes are 2^42 bytes, far beyond a 32-bit size; alloc must refuse and leave
  // no pointer behind.
  EXPECT_FALSE(huge.alloc(1 << 20, 1 << 20, PFMT_BGRA32, false, false));
  EXPECT_EQ(huge.data[0], nullptr);
}

TEST(PictureBase, FreeKeepsFormatAndAlpha)
{
  // The plain base type is used here so that the explicit free below is the only one.
  TQelPictureBase p;
  ASSERT_TRUE(p.alloc(8, 8, PFMT_YUV420P, true, false));
  p.main_alpha = 77;
  p.blend_mode = BM_ALPHAOVER;
  p.free();
  EXPECT_EQ(p.data[0], nullptr);
  EXPECT_EQ(p.data[3], nullptr);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.buffer_size, 0);
  EXPECT_FALSE(p.own_buffer);
  EXPECT_EQ(p.pixel_format, PFMT_YUV420P);
  EXPECT_EQ(p.main_alpha, 77);
  EXPECT_EQ(p.blend_mode, BM_ALPHAOVER);
}

TEST(PictureBase, PixelAddressKnowsSampleSizes)
{
  Owned p16;
  ASSERT_TRUE(p16.alloc(64, 8, PFMT_YUV420P10LE, true, false));
  // 10-bit samples take two bytes, so x = 3 lies 6 bytes into the row.
  EXPECT_EQ(p16.PixelAddress(0, 3, 2), p16.data[0] + 2 * p16.linesize[0] + 6);
  // Chroma coordinates are halved first: x = 5 gives sample 2, 4 bytes in, and y = 3 gives row 1.
  EXPECT_EQ(p16.PixelAddress(1, 5, 3), p16.data[1] + 1 * p16.linesize[1] + 4);
  EXPECT_EQ(p16.PixelAddress(3, 5, 3), p16.data[3] + 3 * p16.linesize[3] + 10);
  EXPECT_EQ(p16.PixelAddress(7, 5, 3), p16.PixelAddress(3, 5, 3)); // two low bits only

  Owned nv;
  ASSERT_TRUE(nv.alloc(64, 8, PFMT_NV12, false, false));
  // x = 5 falls in chroma pair 2, and each pair is two bytes, hence 4.
  EXPECT_EQ(nv.PixelAddress(1, 5, 3), nv.data[1] + nv.linesize[1] + 4);
  EXPECT_EQ(nv.PixelAddress(2, 5, 3), nullptr);

  Owned rgb;
  ASSERT_TRUE(rgb.alloc(64, 8, PFMT_RGB24, false, false));
  EXPECT_EQ(rgb.PixelAddress(0, 2, 1), rgb.data[0] + rgb.linesize[0] + 6);
  // A plane that the picture does not have gives null instead of an address.
  EXPECT_EQ(rgb.PixelAddress(3, 2, 1), nullptr);

  Owned pal;
  ASSERT_TRUE(pal.alloc(64, 8, PFMT_PAL4, false, false));
  EXPECT_EQ(pal.PixelAddress(0, 3, 1), pal.data[0] + pal.linesize[0] + 3);
}

TEST(PictureBase, ShrinkAndChromaRects)
{
  Owned p;
  ASSERT_TRUE(p.alloc(64, 32, PFMT_YUV420P, true, false));
  // All four edges are halved and rounded down, so the right edge 11 becomes 5, not 6.
  EXPECT_EQ(p.UVRect(TRect{3, 5, 11, 9}), (TRect{1, 2, 5, 4}));

  TQelPictureBase view = p;
  // The copy shares p's memory, so it must not free it and must not outlive p.
  view.own_buffer = false;
  // The rectangle is first clipped to the 64x32 picture, giving columns 0 to 20 and rows 6 to 32,
  // hence 20x26.
  view.ShrinkToRect(TRect{-4, 6, 20, 100});
  EXPECT_EQ(view.width, 20);
  EXPECT_EQ(view.height, 26);
  EXPECT_EQ(view.data[0], p.data[0] + 6 * p.linesize[0]);
  // Six luma rows down are three chroma rows down; alpha has full height and moves six.
  EXPECT_EQ(view.data[1], p.data[1] + 3 * p.linesize[1]);
  EXPECT_EQ(view.data[3], p.data[3] + 6 * p.linesize[3]);

  TQelPictureBase outside = p;
  outside.own_buffer = false;
  // A rectangle wholly outside leaves an empty view, not negative sizes.
  outside.ShrinkToRect(TRect{100, 100, 120, 120});
  EXPECT_EQ(outside.width, 0);
  EXPECT_EQ(outside.height, 0);

  Owned packed;
  ASSERT_TRUE(packed.alloc(16, 16, PFMT_RGB24, true, false));
  TQelPictureBase pv = packed;
  pv.own_buffer = false;
  // Three bytes per pixel move the colour pointer 2 * 3 = 6 bytes along the row.
  pv.PixelOffset(2, 3);
  EXPECT_EQ(pv.data[0], packed.data[0] + 3 * packed.linesize[0] + 6);
  EXPECT_EQ(pv.data[3], packed.data[3] + 3 * packed.linesize[3] + 2); // alpha moves with the pixels
}

TEST(PictureBase, MappingAndText)
{
  uint8_t plane[64] = {};
  PlaneView v;
  v.data[0] = plane;
  v.linesize[0] = 16;
  TQelPictureBase p;
  p.MapAvPicture(v, 4, 4, AV_PIX_FMT_BGRA);
  EXPECT_EQ(p.pixel_format, PFMT_BGRA32);
  EXPECT_EQ(p.main_alpha, 255);
  EXPECT_EQ(p.blend_mode, BM_ALPHAOVER);
  EXPECT_FALSE(p.own_buffer);
  EXPECT_EQ(p.GetFFPixFmt(), AV_PIX_FMT_BGRA);
  // Reusing p shows that an FFmpeg format without a counterpart replaces the earlier format with
  // PFMT_UNKNOWN.
  p.MapAvPicture(v, 4, 4, AV_PIX_FMT_GBRP);
  EXPECT_EQ(p.pixel_format, PFMT_UNKNOWN);

  Owned yuva;
  ASSERT_TRUE(yuva.alloc(720, 576, PFMT_YUV420P, true, false));
  EXPECT_EQ(yuva.ToString(), "720x576 - YUV420P + Alpha");
  Owned plain;
  ASSERT_TRUE(plain.alloc(720, 576, PFMT_YUV420P, false, false));
  EXPECT_EQ(plain.ToString(), "720x576 - YUV420P");
}

TEST(PictureBase, Bitmap32MappingFollowsDrawMode)
{
  Bitmap32 bmp(3, 2);
  bmp.SetPixel(2, 1, Color32(1, 2, 3, 4));
  bmp.SetMasterAlpha(99);
  const std::pair<DrawMode, EBlendingMode> modes[] = {{DrawMode::Blend, BM_ALPHAOVER},
                                                      {DrawMode::Custom, BM_ALPHAPLUS},
                                                      {DrawMode::Transparent, BM_ALPHAMASTER},
                                                      {DrawMode::Opaque, BM_ALPHAIGNORE}};
  for (auto [dm, bm] : modes) {
    bmp.SetDrawMode(dm);
    TQelPictureBase p;
    p.MapBitmap32(&bmp);
    EXPECT_EQ(p.blend_mode, bm);
    EXPECT_EQ(p.main_alpha, 99);
    EXPECT_EQ(p.linesize[0], 12);
    // Mapping copies no pixels, so the bitmap must outlive the picture mapped onto it.
    EXPECT_EQ(p.data[0], reinterpret_cast<uint8_t*>(bmp.Bits()));
  }
  // The loop ended in Opaque; the mode is set again so that the way back is checked with
  // Transparent.
  bmp.SetDrawMode(DrawMode::Transparent);
  TQelPictureBase p;
  p.MapBitmap32(&bmp);
  auto back = p.ToBitmap32();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Pixel(2, 1), Color32(1, 2, 3, 4));
  EXPECT_EQ(back->GetDrawMode(), DrawMode::Transparent);
  EXPECT_EQ(back->MasterAlpha(), 99);
  // Only the format label changes; ToBitmap32 answers null for it and does not reorder the
  // channels.
  p.pixel_format = PFMT_RGBA32;
  EXPECT_EQ(p.ToBitmap32(), nullptr);
}

} // namespace
} // namespace qv
