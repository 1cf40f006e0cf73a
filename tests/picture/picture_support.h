#pragma once

// Helpers of the picture tests: pictures made and converted by the ffmpeg tool, which
// serves as the independent reference.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "picture/picture_base.h"

namespace qv::test {

// A picture in ffmpeg's raw layout (rows packed, no padding).
struct RawPicture
{
  std::vector<uint8_t> bytes;
  AVPixelFormat fmt = AV_PIX_FMT_NONE;
  int32_t width = 0;
  int32_t height = 0;

  bool Empty() const { return bytes.empty(); }
  // A view of the planes for the picture record (format from our table, range from the name).
  TQelPictureBase View(EPixelFormat f) const;
  TQelPictureBase View() const;
};

// One frame of testsrc2 in the given format; empty when ffmpeg failed.
RawPicture TestSource(const std::string& pix_fmt, int32_t w, int32_t h);
// ffmpeg's conversion of a raw picture; filter is the -vf chain (empty for none) and
// flags the scaler flags.
RawPicture FfmpegConvert(const RawPicture& in, const std::string& out_fmt, const std::string& filter,
                         const std::string& flags = "accurate_rnd+full_chroma_int+bitexact",
                         int32_t out_w = 0, int32_t out_h = 0);
// Runs ffmpeg with the given arguments (after "-v error -y"); true on exit status 0.
bool RunFfmpeg(const std::string& args);
// A scratch file path in the build folder, unique per key.
std::string ScratchPath(const std::string& key);

// Copies the plane bytes of a picture into ffmpeg's raw layout.
std::vector<uint8_t> PackPlanes(const TQelPictureBase& pic, AVPixelFormat fmt);

// A picture that owns its planes and frees them.
struct OwnedPicture : TQelPictureBase
{
  OwnedPicture(int32_t w, int32_t h, EPixelFormat f, bool alpha = false) { alloc(w, h, f, alpha, false); }
  ~OwnedPicture() { free(); }
  OwnedPicture(const OwnedPicture&) = delete;
  OwnedPicture& operator=(const OwnedPicture&) = delete;
  uint8_t* At(int p, int32_t x, int32_t y) const { return PixelAddress(p, x, y); }
};

// Converts all of src into dst with the registry's converter; false when none is ready.
bool ConvertAll(const TQelPictureBase& src, const TQelPictureBase& dst);

// Largest absolute difference between two byte ranges of equal size, and where it is.
int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n, size_t* where = nullptr);

} // namespace qv::test
