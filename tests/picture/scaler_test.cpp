/*
 * Exercises TQelScaler and scale_bitmap32 from mode selection to the written pixels. The first
 * test checks the mode table, the listing and the replacement of modes that cannot run. The format
 * tests feed an ffmpeg-made frame through a RawFrame and compare the result by PSNR with ffmpeg's
 * own scaling, since the filters need not agree bit for bit. Runs that differ only in thread count
 * must agree exactly. The rectangle and bitmap tests need no reference: they use flat pictures and
 * check which pixels changed.
 */
#include "picture/scaler.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "picture/color_converter.h"
#include "scaler_media.h"

namespace qv {
namespace {

// A tightly packed raw frame of an FFmpeg format, viewed as planes.
struct RawFrame
{
  std::vector<uint8_t> bytes;
  // Points into bytes, so anything that reallocates bytes after construction leaves these plane
  // pointers dangling.
  PlaneView view;
  RawFrame(AVPixelFormat fmt, int w, int h, std::vector<uint8_t> content = {})
  {
    // Alignment 1 means rows without padding, the layout of ffmpeg's rawvideo output, so the
    // buffer can be compared with a reference file byte by byte.
    const int size = av_image_get_buffer_size(fmt, w, h, 1);
    bytes = content.empty() ? std::vector<uint8_t>(static_cast<size_t>(size) + 64, 0) : std::move(content);
    // Shorter content is padded with zeros and longer content is cut. This has to come before the
    // plane pointers are taken, because resizing may move the storage.
    bytes.resize(static_cast<size_t>(size) + 64);
    int ls[4];
    av_image_fill_arrays(view.data, ls, bytes.data(), fmt, w, h, 1);
    for (int i = 0; i < 4; ++i)
      view.linesize[i] = ls[i];
  }
  // Picture bytes without the 64 spare ones: a 720x576 yuv420p frame has 414720 + 2 * 103680 =
  // 622080, while bytes holds 622144.
  int size() const { return static_cast<int>(bytes.size()) - 64; }
};

TEST(Scaler, ModeTableAndAvailability)
{
  EXPECT_EQ(4u, load_scaler_dlls());
  std::vector<TScalerListItem> list;
  // The result is the position of the requested mode in the list, or -1 when that mode is not
  // offered, as here for an IPP mode.
  EXPECT_EQ(-1, list_available_scalers(list, SCALER_IPP_LANCZOS));
  ASSERT_EQ(26u, list.size());
  EXPECT_EQ("Box (QEL)", list[0].text);
  EXPECT_EQ(SCALER_SWS_FAST_BILINEAR, list[15].ordinal);
  EXPECT_EQ(24, list_available_scalers(list, SCALER_SWS_LANCZOS));
  EXPECT_EQ("Lanczos (SWS)", list[24].text);
  for (int i = 0; i < SCALER_COUNT; ++i) {
    const auto& info = ScalerInfos[i];
    // Every alternative is a QEL mode, so a single substitution ends at one that is available.
    EXPECT_EQ(SCALER_PROVIDER_QEL, ScalerInfos[info.alternative].provider) << info.name;
    EXPECT_EQ(info.provider != SCALER_PROVIDER_IPP, scaler_available(static_cast<EScaler>(i)));
  }
  EXPECT_EQ(512, ScalerInfos[SCALER_SWS_LANCZOS].enum_value);

  // An unavailable mode does not fail construction: the scaler takes the table's alternative, and
  // Scaler() reports the mode in use, not the one asked for.
  TQelScaler ipp(1920, 1080, PFMT_YUV420P, 720, 576, PFMT_YUV420P, SCALER_IPP_LANCZOS, 1);
  EXPECT_TRUE(ipp.Initialized());
  EXPECT_EQ(SCALER_QEL_LANCZOS, ipp.Scaler());
  EXPECT_EQ(TQelScaler::EBackend::Own, ipp.Backend());
  TQelScaler sws(1920, 1080, PFMT_YUV420P, 720, 576, PFMT_YUV420P, SCALER_SWS_LANCZOS, 1);
  EXPECT_EQ(TQelScaler::EBackend::Swscale, sws.Backend());
  // Differs from ipp only in its thread count, which Equal must ignore.
  TQelScaler same(1920, 1080, PFMT_YUV420P, 720, 576, PFMT_YUV420P, SCALER_IPP_LANCZOS, 4);
  EXPECT_TRUE(ipp.Equal(same));
  EXPECT_FALSE(ipp.Equal(sws));
}

// Sources the own back end has no path for go through libswscale, whatever the mode asks.
TEST(Scaler, UnservedFormatsConvertThroughLibswscale)
{
  // All sources are 1280x720, so the row that keeps this size tests conversion alone, and nv12 to
  // nv12 tests scaling alone.
  const struct
  {
    const char* src;
    const char* dst;
    int dw, dh;
  } cases[] = {{"nv21", "yuv420p", 720, 576},     {"yuv420p10le", "yuv420p", 720, 576},
               {"yuvj444p", "yuv420p", 720, 576}, {"gbrp", "yuv420p", 720, 576},
               {"nv12", "yuv420p", 720, 576},     {"yuv420p10le", "yuv420p", 1280, 720},
               {"gray16le", "yuv420p", 720, 576}, {"nv12", "nv12", 720, 576}};
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst);
    const AVPixelFormat sf = av_get_pix_fmt(c.src), df = av_get_pix_fmt(c.dst);
    auto raw = testmedia::TestSource(1280, 720, c.src);
    ASSERT_FALSE(raw.empty());
    const auto want = testmedia::FfmpegScaled(1280, 720, c.src, c.dw, c.dh, c.dst, "bilinear+accurate_rnd");
    ASSERT_FALSE(want.empty());
    RawFrame in(sf, 1280, 720, raw), out(df, c.dw, c.dh);
    // Formats with a table row go through the table's constructor, the others through FFmpeg's ids.
    std::unique_ptr<TQelScaler> scaler;
    if (AvToPixelFormat(sf) != PFMT_UNKNOWN && AvToPixelFormat(df) != PFMT_UNKNOWN)
      scaler = std::make_unique<TQelScaler>(1280, 720, AvToPixelFormat(sf), c.dw, c.dh, AvToPixelFormat(df),
                                            SCALER_QEL_LINEAR, 2);
    else
      scaler = std::make_unique<TQelScaler>(1280, 720, sf, c.dw, c.dh, df, SCALER_QEL_LINEAR, 2);
    ASSERT_TRUE(scaler->Initialized());
    scaler->scale(&in.view, &out.view);
    // Psnr reads want.size() bytes from both buffers, so the sizes must match first.
    ASSERT_EQ(want.size(), static_cast<size_t>(out.size()));
    // 38 dB allows a mean squared error of about 10.3, or roughly 3 levels per sample, taken over
    // all planes together.
    EXPECT_GE(testmedia::Psnr(out.bytes.data(), want.data(), want.size()), 38.0);
  }
}

TEST(Scaler, OwnBackEndScalesAndConverts)
{
  // Each mode is paired with the ffmpeg flag of the same filter. The 720x576 to 720x576 row
  // converts without scaling, and the last two rows scale packed formats without converting.
  const struct
  {
    EPixelFormat src;
    const char* src_name;
    EPixelFormat dst;
    const char* dst_name;
    int sw, sh, dw, dh;
    EScaler mode;
    const char* flags;
  } cases[] = {
      {PFMT_YUV420P, "yuv420p", PFMT_YUV420P, "yuv420p", 1920, 1080, 720, 576, SCALER_QEL_LANCZOS, "lanczos"},
      {PFMT_YUV422P, "yuv422p", PFMT_YUV420P, "yuv420p", 1920, 1080, 720, 576, SCALER_QEL_LINEAR, "bilinear"},
      {PFMT_BGRA32, "bgra", PFMT_YUV420P, "yuv420p", 1024, 768, 720, 576, SCALER_QEL_LINEAR, "bilinear"},
      {PFMT_BGRA32, "bgra", PFMT_YUV420P, "yuv420p", 720, 576, 720, 576, SCALER_QEL_LINEAR, "bilinear"},
      {PFMT_RGB24, "rgb24", PFMT_RGB24, "rgb24", 720, 576, 352, 288, SCALER_QEL_CUBIC, "bicubic"},
      {PFMT_YUYV422, "yuyv422", PFMT_YUYV422, "yuyv422", 720, 576, 352, 288, SCALER_QEL_LINEAR, "bilinear"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.src_name) + " -> " + c.dst_name + " " + std::to_string(c.dw));
    const AVPixelFormat sf = av_get_pix_fmt(c.src_name), df = av_get_pix_fmt(c.dst_name);
    RawFrame in(sf, c.sw, c.sh, testmedia::TestSource(c.sw, c.sh, c.src_name));
    const auto want = testmedia::FfmpegScaled(c.sw, c.sh, c.src_name, c.dw, c.dh, c.dst_name,
                                              std::string(c.flags) + "+accurate_rnd");
    std::vector<uint8_t> first;
    for (int threads : {1, 3, 8}) {
      TQelScaler scaler(c.sw, c.sh, c.src, c.dw, c.dh, c.dst, c.mode, threads);
      ASSERT_TRUE(scaler.Initialized());
      EXPECT_EQ(TQelScaler::EBackend::Own, scaler.Backend()) << "converter missing for this pair?";
      RawFrame out(df, c.dw, c.dh);
      scaler.scale(&in.view, &out.view);
      EXPECT_GE(testmedia::Psnr(out.bytes.data(), want.data(), want.size()), 38.0) << threads << " threads";
      // The single-threaded run comes first and becomes the reference for 3 and 8 threads. The
      // comparison includes the spare bytes behind the picture.
      if (first.empty())
        first = out.bytes;
      else
        EXPECT_EQ(first, out.bytes) << threads << " threads";
    }
  }
}

// Rescaling and converting stripe by stripe: every destination row is written, and the bytes do
// not depend on how many stripes the job is cut into.
TEST(Scaler, StripedConversionCoversEveryRow)
{
  RawFrame in(AV_PIX_FMT_RGB24, 640, 480, testmedia::TestSource(640, 480, "rgb24"));
  std::vector<uint8_t> first;
  for (int threads = 1; threads <= 8; ++threads) {
    // The odd size makes chroma round up to 176x144, so 351 * 287 + 2 * 176 * 144 = 151425 bytes
    // must be written.
    TQelScaler scaler(640, 480, PFMT_RGB24, 351, 287, PFMT_YUV420P, SCALER_QEL_LINEAR, threads);
    ASSERT_TRUE(scaler.Initialized());
    RawFrame out(AV_PIX_FMT_YUV420P, 351, 287);
    // The fill has to follow construction, which zeroes the buffer; a skipped row of zeros could
    // pass for picture data.
    std::fill(out.bytes.begin(), out.bytes.end(), 0xFF); // no limited-range sample is 255
    scaler.scale(&in.view, &out.view);
    for (int i = 0; i < out.size(); ++i)
      ASSERT_NE(0xFF, out.bytes[i]) << "byte " << i << " left unwritten with " << threads << " threads";
    if (first.empty())
      first = out.bytes;
    else
      ASSERT_EQ(first, out.bytes) << threads << " threads";
  }
}

// Rectangles inside bigger pictures: only the destination rectangle changes, on every back end.
TEST(Scaler, WritesOnlyInsideTheDestinationRectangle)
{
  for (EScaler mode : {SCALER_QEL_CUBIC, SCALER_SWS_BICUBIC}) {
    for (EPixelFormat sf : {PFMT_YUV420P, PFMT_NV12}) {
      SCOPED_TRACE(std::string(ScalerInfos[mode].name) + " " + FormatInfo(sf).name);
      TQelPictureBase src, dst;
      ASSERT_TRUE(src.alloc(320, 240, sf));
      ASSERT_TRUE(dst.alloc(200, 100, PFMT_YUV420P));
      std::memset(src.data[0], 0, static_cast<size_t>(src.linesize[0]) * 240);
      // Source luma is 0 and destination luma 255, so a luma sample that is no longer 255 was
      // written by the scaler.
      std::memset(dst.data[0], 255, static_cast<size_t>(dst.linesize[0]) * 100);
      // The rectangle is 100x100, but only 80x60 of it lies within the 200x100 picture.
      const TRect dr{120, 40, 220, 140}; // reaches past the right and bottom edges
      TQelScaler scaler(src, TRect{0, 0, 320, 240}, dst, dr, mode, 2);
      ASSERT_TRUE(scaler.Initialized());
      // This constructor was given the pictures themselves, so no plane views are passed here.
      scaler.scale(nullptr, nullptr);
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
          const bool inside = x >= 120 && y >= 40;
          ASSERT_EQ(inside, dst.data[0][y * dst.linesize[0] + x] != 255) << x << "," << y;
        }
      src.free();
      dst.free();
    }
  }
}

TEST(Scaler, Bitmap32Scaling)
{
  Bitmap32 src(64, 32), dst(40, 20);
  src.Clear(Color32(200, 100, 50));
  dst.Clear(Color32(1, 2, 3));
  // The destination has zero width (left and right are both 5): the call still succeeds and draws
  // nothing.
  EXPECT_TRUE(scale_bitmap32(src, dst, TRect{0, 0, 64, 32}, TRect{5, 5, 5, 9}, SCALER_QEL_LINEAR, 1));
  EXPECT_EQ(Color32(1, 2, 3), dst.Pixel(5, 5));
  // Every mode, the missing library's included, draws, and only inside the destination.
  for (EScaler mode : {SCALER_QEL_LANCZOS, SCALER_IPP_SUPER, SCALER_SWS_BILINEAR}) {
    SCOPED_TRACE(ScalerInfos[mode].name);
    dst.Clear(Color32(1, 2, 3));
    // The 32x16 destination overhangs the 40x20 bitmap, leaving 10x10 pixels to draw. The source
    // is one flat colour, so every filter must reproduce it exactly, even at the clipped edges.
    EXPECT_TRUE(scale_bitmap32(src, dst, TRect{0, 0, 64, 32}, TRect{30, 10, 62, 26}, mode, 2));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inside = x >= 30 && y >= 10;
        if (inside)
          EXPECT_EQ(Color32(200, 100, 50), dst.Pixel(x, y)) << x << "," << y;
        else
          ASSERT_EQ(Color32(1, 2, 3), dst.Pixel(x, y)) << x << "," << y;
      }
  }
  // A blending bitmap whose pixels are transparent leaves the destination as it was.
  src.Clear(Color32(200, 100, 50, 0));
  src.SetDrawMode(DrawMode::Blend);
  dst.Clear(Color32(1, 2, 3));
  EXPECT_TRUE(scale_bitmap32(src, dst, TRect{0, 0, 64, 32}, TRect{0, 0, 40, 20}, SCALER_QEL_LINEAR, 1));
  // The destination covers the whole bitmap, so this pixel would show the source colour if alpha
  // were ignored.
  EXPECT_EQ(Color32(1, 2, 3), dst.Pixel(10, 10));
}

} // namespace
} // namespace qv
