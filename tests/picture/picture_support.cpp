/*
 * Runs the ffmpeg command-line tool to make and convert raw pictures, and moves such pictures into
 * and out of the plane-based picture record. A conversion goes through scratch files: the input
 * bytes are written out, ffmpeg reads them and writes a second file, and Load reads that back and
 * checks its size. When ffmpeg or the loading fails the result is an empty RawPicture, so a caller
 * has to test Empty() first. The views point into the bytes of the RawPicture they come from,
 * which must outlive them.
 */
#include "picture/picture_support.h"

#include "picture/color_converter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qv::test {

namespace fs = std::filesystem;

// Hashing turns a key that may hold spaces, commas or a whole filter chain into a plain decimal
// file name. Equal keys give the same path within one run.
std::string ScratchPath(const std::string& key)
{
  const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "picture_media";
  fs::create_directories(dir);
  return (dir / (std::to_string(std::hash<std::string>{}(key)) + ".raw")).string();
}

bool RunFfmpeg(const std::string& args)
{
  // The shell parses this line, so callers must quote the paths they put into args.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

namespace {

RawPicture Load(const std::string& path, AVPixelFormat fmt, int32_t w, int32_t h)
{
  RawPicture p;
  std::ifstream f(path, std::ios::binary);
  if (!f) return p;
  p.bytes.assign(std::istreambuf_iterator<char>(f), {});
  const int need = av_image_get_buffer_size(fmt, w, h, 1);
  // The size is negative for an unknown format. A longer file is cut to its first picture: 4x2
  // yuv420p needs 8 + 2 + 2 = 12 bytes, so 24 bytes are trimmed and 11 are rejected.
  if (need <= 0 || size_t(need) > p.bytes.size()) {
    p.bytes.clear();
    return p;
  }
  p.bytes.resize(size_t(need));
  p.fmt = fmt;
  p.width = w;
  p.height = h;
  return p;
}

std::string Unique(const std::string& key)
{
  // tests run as separate processes at once: keep their files apart
  return ScratchPath(key + "#" + std::to_string(::getpid()));
}

} // namespace

RawPicture TestSource(const std::string& pix_fmt, int32_t w, int32_t h)
{
  const std::string out = Unique("src " + pix_fmt + std::to_string(w) + "x" + std::to_string(h));
  const std::string args = "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                           ":rate=1 -frames:v 1 -pix_fmt " + pix_fmt + " -f rawvideo \"" + out + "\"";
  if (!RunFfmpeg(args)) return {};
  RawPicture p = Load(out, av_get_pix_fmt(pix_fmt.c_str()), w, h);
  std::remove(out.c_str());
  return p;
}

RawPicture FfmpegConvert(const RawPicture& in, const std::string& out_fmt, const std::string& filter,
                         const std::string& flags, int32_t out_w, int32_t out_h)
{
  // The input needs a real format: for AV_PIX_FMT_NONE the lookup gives null, from which no string
  // can be built.
  const std::string name = av_get_pix_fmt_name(in.fmt);
  const std::string src = Unique("in " + name + out_fmt + filter);
  const std::string out = Unique("out " + name + out_fmt + filter);
  {
    // The inner block closes the stream, so the bytes are flushed before ffmpeg opens the file.
    std::ofstream f(src, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.bytes.data()), std::streamsize(in.bytes.size()));
  }
  std::string vf = filter.empty() ? "" : filter + ",";
  // The format step comes last, so the caller's filter runs first, as in "scale=...,format=bgra".
  vf += "format=" + out_fmt;
  const std::string args = "-f rawvideo -pix_fmt " + name + " -s " + std::to_string(in.width) + "x" +
                           std::to_string(in.height) + " -i \"" + src + "\" -sws_flags " + flags + " -vf \"" +
                           vf + "\" -frames:v 1 -f rawvideo \"" + out + "\"";
  RawPicture p;
  // out_w and out_h scale nothing; they tell Load which size the filter produces, with 0 meaning
  // the input's size.
  if (RunFfmpeg(args))
    p = Load(out, av_get_pix_fmt(out_fmt.c_str()), out_w ? out_w : in.width, out_h ? out_h : in.height);
  std::remove(src.c_str());
  std::remove(out.c_str());
  return p;
}

TQelPictureBase RawPicture::View(EPixelFormat f) const
{
  uint8_t* data[4];
  int linesize[4];
  av_image_fill_arrays(data, linesize, bytes.data(), fmt, width, height, 1);
  TQelPictureBase pic;
  pic.MapAvPicture(PlaneView(data, linesize), width, height, f);
  return pic;
}

TQelPictureBase RawPicture::View() const
{
  // FFmpeg marks full range in the names beginning with "yuvj"; other formats are taken as limited
  // range.
  const bool full = std::string(av_get_pix_fmt_name(fmt)).rfind("yuvj", 0) == 0;
  return View(AvToPixelFormat(fmt, full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG));
}

std::vector<uint8_t> PackPlanes(const TQelPictureBase& pic, AVPixelFormat fmt)
{
  const int size = av_image_get_buffer_size(fmt, pic.width, pic.height, 1);
  std::vector<uint8_t> out(size_t(std::max(size, 0)));
  const uint8_t* data[4] = {pic.data[0], pic.data[1], pic.data[2], pic.data[3]};
  const int linesize[4] = {pic.linesize[0], pic.linesize[1], pic.linesize[2], pic.linesize[3]};
  av_image_copy_to_buffer(out.data(), size, data, linesize, fmt, pic.width, pic.height, 1);
  return out;
}

bool ConvertAll(const TQelPictureBase& src, const TQelPictureBase& dst)
{
  const TColorConverterPtr conv = TColorConverters::Converter(src.pixel_format, dst.pixel_format);
  if (!conv || !conv->Ready()) return false;
  conv->Convert(src, dst, 0, src.height);
  return true;
}

int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n, size_t* where)
{
  // The strict comparison below reports the first position of the largest difference: {5,9,1}
  // against {5,6,4} gives 3 at index 1. Equal ranges leave *where untouched.
  int m = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    if (d > m) {
      m = d;
      if (where) *where = i;
    }
  }
  return m;
}

} // namespace qv::test
