// The title set's source builds its picture chain from the video stream's own picture
// settings; checked plane by plane against ffmpeg's filters on the same source, read through
// a title set's reader as the conversion reads it.
#include "common/media_fixture.h"
#include "common/picture_bytes.h"
#include "common/test_folder.h"
#include "picture/scaler.h"
#include "production/transcode_source.h"
#include "project/image_processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::PackedYuv420;
using test::ReadFileBytes;

constexpr int kW = 720, kH = 576;

std::string Folder()
{
  const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "transcode_source";
  fs::create_directories(dir);
  return dir.string();
}

// One file in a title set's reader, decoded by the source.
struct OneSource
{
  TAvConv_titlesets sets;
  Tav_titleset* reader = dynamic_cast<Tav_titleset*>(sets.Add());
  TTranscodeSource src; // closes the reader's file: declared after the reader

  bool Open(const std::string& path)
  {
    auto& file = dynamic_cast<TAv_input_file&>(*reader->FileSet.Add());
    file.File_Cluster.AddFile(path, std::int64_t(fs::file_size(path)));
    if (!src.Open(file)) return false;
    reader->Init();
    return true;
  }
  bool Read(AVPacket* pkt, int& stream)
  {
    TAV_Input_Stream* in = nullptr;
    if (!reader->next_frame(pkt, in)) return false;
    src.Took(*pkt, *in);
    stream = in->stream_index;
    return true;
  }
};

int Run(const std::string& command)
{
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A lossless SD source with sharp colour edges: what the decoder gives is what ffmpeg's
// filters start from too.
const std::string& Source()
{
  static const std::string path = test::MakeMediaFile(
      Folder(), "bars_960x540.mkv",
      "-f lavfi -i testsrc2=size=960x540:rate=25:duration=0.2 -c:v ffv1 -pix_fmt yuv420p");
  return path;
}

// First picture of ffmpeg's filter chain as packed YUV 4:2:0.
std::vector<std::uint8_t> Ffmpeg(const std::string& filters, const std::string& name)
{
  const std::string out = (test::TestFolder() / (name + ".yuv")).string();
  if (Run("ffmpeg -nostdin -y -v error -i '" + Source() + "' -frames:v 1 -vf '" + filters +
          "' -pix_fmt yuv420p -f rawvideo '" + out + "'") != 0)
    return {};
  return ReadFileBytes(out);
}

struct ChainResult
{
  std::vector<std::uint8_t> picture; // kW x kH, packed
  std::vector<std::uint8_t> decoded; // the source picture, packed
  bool deinterlaces = false;
};

// The first picture of the source through the chain built from settings (null: none).
ChainResult Chain(const TImageProcessing* settings)
{
  ChainResult r;
  OneSource one;
  TTranscodeSource& src = one.src;
  if (!one.Open(Source()) || !src.InitPictureChain(settings, kW, kH, true, false)) return r;
  r.deinterlaces = src.deinterlaces();
  AVPacket* pkt = av_packet_alloc();
  int stream = -1;
  while (r.picture.empty() && one.Read(pkt, stream)) {
    if (src.IsVideo(stream))
      src.DecodeVideo(pkt, [&](const TTranscodeSource::Picture& p) {
        if (!r.picture.empty()) return;
        r.decoded = PackedYuv420(*p.frame, p.frame->width, p.frame->height);
        if (const AVFrame* out = src.Process(*p.frame)) r.picture = PackedYuv420(*out, kW, kH);
      });
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return r;
}

// Plane p (0 Y, 1 U, 2 V) of a packed w x h picture, limited to the rows [top, top + rows).
std::vector<std::uint8_t> Plane(const std::vector<std::uint8_t>& f, int w, int h, int p, int top = 0,
                                int rows = -1)
{
  const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
  const std::size_t start = p == 0 ? 0 : std::size_t(w) * h + std::size_t(p - 1) * (std::size_t(pw) * ph);
  if (rows < 0) rows = ph;
  return {f.begin() + std::ptrdiff_t(start + std::size_t(top) * pw),
          f.begin() + std::ptrdiff_t(start + std::size_t(top + rows) * pw)};
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

TEST(TranscodeSourcePictureSettings, WithoutSettingsThePictureIsTheDefaultScalersAsBefore)
{
  ASSERT_TRUE(fs::exists(Source()));
  const ChainResult r = Chain(nullptr);
  ASSERT_EQ(r.picture.size(), std::size_t(kW) * kH * 3 / 2);
  EXPECT_FALSE(r.deinterlaces);
  // 16:9 square pixels fill a wide frame: no crop, no pad, one straight scale with the
  // default two-tap mode.
  TQelScaler scaler(960, 540, PFMT_YUV420P, kW, kH, PFMT_YUV420P, SCALER_QEL_FASTLINEAR, 1, nullptr);
  ASSERT_TRUE(scaler.Initialized());
  std::vector<std::uint8_t> expected(r.picture.size());
  PlaneView in, out;
  in.data[0] = const_cast<std::uint8_t*>(r.decoded.data());
  in.data[1] = in.data[0] + 960 * 540;
  in.data[2] = in.data[1] + 480 * 270;
  in.linesize[0] = 960;
  in.linesize[1] = in.linesize[2] = 480;
  out.data[0] = expected.data();
  out.data[1] = out.data[0] + kW * kH;
  out.data[2] = out.data[1] + kW * kH / 4;
  out.linesize[0] = kW;
  out.linesize[1] = out.linesize[2] = kW / 2;
  scaler.scale(&in, &out);
  EXPECT_TRUE(r.picture == expected);
}

TEST(TranscodeSourcePictureSettings, TheStreamsScalerIsUsed)
{
  ASSERT_TRUE(fs::exists(Source()));
  const auto bicubic = Ffmpeg("scale=720:576:flags=bicubic+accurate_rnd+full_chroma_int", "bicubic");
  ASSERT_EQ(bicubic.size(), std::size_t(kW) * kH * 3 / 2);
  TImageProcessing cubic;
  cubic.scaler = SCALER_QEL_CUBIC;
  cubic.padding_method = IPM_AUTO;
  const ChainResult withCubic = Chain(&cubic);
  const ChainResult withDefault = Chain(nullptr);
  ASSERT_EQ(withCubic.picture.size(), bicubic.size());
  ASSERT_EQ(withDefault.picture.size(), bicubic.size());
  EXPECT_FALSE(withCubic.picture == withDefault.picture);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    const double cubicDb = Psnr(Plane(withCubic.picture, kW, kH, p), Plane(bicubic, kW, kH, p));
    const double defaultDb = Psnr(Plane(withDefault.picture, kW, kH, p), Plane(bicubic, kW, kH, p));
    // Both cubic, with slightly different coefficients: close, and closer than two taps.
    EXPECT_GT(cubicDb, 40.0);
    EXPECT_GT(cubicDb, defaultDb + 2.0) << "default scaler: " << defaultDb;
  }
  // The user's scaler going through the library's own engine is the library's picture.
  TImageProcessing sws;
  sws.scaler = SCALER_SWS_BICUBIC;
  sws.padding_method = IPM_AUTO;
  EXPECT_TRUE(Chain(&sws).picture == Ffmpeg("scale=720:576:flags=bicubic+accurate_rnd", "sws_bicubic"));
}

TEST(TranscodeSourcePictureSettings, TheUsersCropPadAndPadColourAreUsed)
{
  ASSERT_TRUE(fs::exists(Source()));
  TImageProcessing user;
  user.scaler = SCALER_SWS_BICUBIC;
  user.padding_method = IPM_USER;
  user.crop_left = user.crop_right = 64;
  user.crop_top = 40;
  user.crop_bottom = 40;
  user.pad_top = 47; // rounded up to 48 by the fitting
  user.pad_bottom = 48;
  user.Setpad_color(0xFF2040C0);
  const ChainResult r = Chain(&user);
  ASSERT_EQ(r.picture.size(), std::size_t(kW) * kH * 3 / 2);
  EXPECT_EQ(user.pad_top, 47) << "the project's settings are left as the user made them";
  EXPECT_FALSE(r.deinterlaces);

  // The picture area: cropped and scaled to 720 x 480 between two 48-line bands.
  const auto inner = Ffmpeg("crop=832:460:64:40,scale=720:480:flags=bicubic+accurate_rnd", "user_inner");
  ASSERT_EQ(inner.size(), std::size_t(kW) * 480 * 3 / 2);
  const auto& block = user.pad_color_block(); // Y, Cr, Cb
  const std::uint8_t colour[3] = {std::uint8_t(block[0]), std::uint8_t(block[2]), std::uint8_t(block[1])};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    const int band = p ? 24 : 48, rows = p ? 240 : 480, w = p ? kW / 2 : kW;
    const auto top = Plane(r.picture, kW, kH, p, 0, band);
    const auto bottom = Plane(r.picture, kW, kH, p, band + rows, band);
    EXPECT_EQ(std::count(top.begin(), top.end(), colour[p]), std::ptrdiff_t(w) * band);
    EXPECT_EQ(std::count(bottom.begin(), bottom.end(), colour[p]), std::ptrdiff_t(w) * band);
    const auto mine = Plane(r.picture, kW, kH, p, band, rows);
    EXPECT_TRUE(mine == Plane(inner, kW, 480, p));
  }

  // The stream's deinterlacing choice reaches the chain as well.
  user.deinterleave_method = IDM_FFMPEG;
  EXPECT_TRUE(Chain(&user).deinterlaces);
}

// Mean of every second row of a packed plane, from row `first` on.
double RowsMean(const std::vector<std::uint8_t>& plane, int w, int first)
{
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t y = std::size_t(first); (y + 1) * std::size_t(w) <= plane.size(); y += 2)
    for (int x = 0; x < w; ++x, ++n)
      sum += plane[y * std::size_t(w) + std::size_t(x)];
  return n ? sum / double(n) : 0;
}

// An interlaced 1080-line source kept interlaced: the two fields hold different pictures
// (here flat ones of their own brightness and colour), and the resized picture must keep them
// apart line for line, also when the chroma is converted from 4:2:2 first.
TEST(TranscodeSourcePictureSettings, InterlacedPicturesKeptInterlacedAreResizedFieldByField)
{
  for (const char* format : {"yuv420p", "yuv422p"}) {
    SCOPED_TRACE(format);
    const std::string source = test::MakeMediaFile(
        Folder(), std::string("interlaced_fields_") + format + ".mkv",
        std::string("-f lavfi -i color=c=black:s=1920x1080:r=25:d=1,format=") + format +
            ",geq=lum='if(mod(Y\\,2)\\,40\\,200)':cb='if(mod(Y\\,2)\\,90\\,170)':cr=128"
            " -c:v libx264 -qp 0 -bf 0 -flags +ildct+ilme -colorspace smpte170m -pix_fmt " +
            format);
    ASSERT_TRUE(fs::exists(source));
    TImageProcessing keep;
    keep.deinterleave_method = IDM_NONE;
    OneSource one;
    TTranscodeSource& src = one.src;
    ASSERT_TRUE(one.Open(source));
    ASSERT_TRUE(src.InitPictureChain(&keep, kW, kH, true, false));
    EXPECT_FALSE(src.deinterlaces());
    std::vector<std::uint8_t> picture;
    AVPacket* pkt = av_packet_alloc();
    int stream = -1;
    while (picture.empty() && one.Read(pkt, stream)) {
      if (src.IsVideo(stream))
        src.DecodeVideo(pkt, [&](const TTranscodeSource::Picture& p) {
          if (!picture.empty()) return;
          if (const AVFrame* out = src.Process(*p.frame)) picture = PackedYuv420(*out, kW, kH);
        });
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    ASSERT_EQ(picture.size(), std::size_t(kW) * kH * 3 / 2);
    // Top field on the even lines, bottom field on the odd ones, in both planes.
    const auto luma = Plane(picture, kW, kH, 0), cb = Plane(picture, kW, kH, 1);
    EXPECT_NEAR(RowsMean(luma, kW, 0), 200, 2);
    EXPECT_NEAR(RowsMean(luma, kW, 1), 40, 2);
    EXPECT_NEAR(RowsMean(cb, kW / 2, 0), 170, 2);
    EXPECT_NEAR(RowsMean(cb, kW / 2, 1), 90, 2);
  }
}

// Palette pictures (red on the left, blue on the right, stored as PNG frames): the palette
// FFmpeg hands over is read in its own byte order, so the colours keep their sides, whether
// the chain only changes the format or also scales.
TEST(TranscodeSourcePictureSettings, PalettePicturesKeepTheirColours)
{
  for (const auto& [w, h] : {std::pair{720, 576}, std::pair{640, 480}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(size);
    const std::string source = test::MakeMediaFile(
        Folder(), "red_blue_pal8_" + size + ".mov",
        "-f lavfi -i color=c=red:s=" + size + ":r=25:d=0.2 -vf 'drawbox=x=" + std::to_string(w / 2) +
            ":y=0:w=" + std::to_string(w / 2) + ":h=" + std::to_string(h) +
            ":color=blue:t=fill,format=pal8' -c:v png");
    ASSERT_TRUE(fs::exists(source));
    OneSource one;
    TTranscodeSource& src = one.src;
    ASSERT_TRUE(one.Open(source));
    ASSERT_TRUE(src.InitPictureChain(nullptr, kW, kH, true, false));
    std::vector<std::uint8_t> picture;
    AVPacket* pkt = av_packet_alloc();
    int stream = -1;
    while (picture.empty() && one.Read(pkt, stream)) {
      if (src.IsVideo(stream))
        src.DecodeVideo(pkt, [&](const TTranscodeSource::Picture& p) {
          if (!picture.empty()) return;
          EXPECT_EQ(p.frame->format, AV_PIX_FMT_PAL8);
          if (const AVFrame* out = src.Process(*p.frame)) picture = PackedYuv420(*out, kW, kH);
        });
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    ASSERT_EQ(picture.size(), std::size_t(kW) * kH * 3 / 2);
    const auto cb = Plane(picture, kW, kH, 1), cr = Plane(picture, kW, kH, 2);
    const std::size_t middle = std::size_t(kH / 4) * (kW / 2);
    const std::size_t left = middle + kW / 8, right = middle + kW * 3 / 8;
    // Red: Cr high, Cb low; blue the other way round.
    EXPECT_GT(int(cr[left]), 200);
    EXPECT_LT(int(cb[left]), 128);
    EXPECT_GT(int(cb[right]), 200);
    EXPECT_LT(int(cr[right]), 128);
  }
}

} // namespace
} // namespace qv
