/*
 * Reads a menu back as pixels or as text. Both ways build one ffmpeg command that crops a region
 * out of the first video frame: DecodeMenuRegion takes it as raw gray bytes for InkHeight to
 * measure, ReadMenuText as an enlarged PNG for tesseract. A failed ffmpeg run yields an empty
 * result, not an error.
 */
#include "common/menu_picture.h"

#include "common/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& path)
{
  // A quote inside the path closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : path)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// FFmpeg's crop filter for the region.
std::string Crop(const PictureRect& r)
{
  return "crop=" + std::to_string(r.w) + ":" + std::to_string(r.h) + ":" + std::to_string(r.x) + ":" +
         std::to_string(r.y);
}

// The command that decodes the menu's first picture through the filters given.
std::string FirstPicture(const std::string& vob, const std::string& filters)
{
  return "ffmpeg -nostdin -v error -i " + Quote(vob) + " -map 0:v:0 -frames:v 1 -vf '" + filters + "'";
}

} // namespace

std::string MenuVobPath(const std::string& videoTs, int vts)
{
  // vts 3 gives VTS_03_0.VOB.
  char name[32];
  std::snprintf(name, sizeof name, "VTS_%02d_0.VOB", vts);
  return (fs::path(videoTs) / (vts == 0 ? std::string("VIDEO_TS.VOB") : std::string(name))).string();
}

GrayPicture DecodeMenuRegion(const std::string& vob, const PictureRect& r)
{
  int status = 0;
  const std::string bytes =
      RunCommand(FirstPicture(vob, Crop(r)) + " -f rawvideo -pix_fmt gray - 2>/dev/null", &status);
  GrayPicture p;
  // Gray is one byte a pixel, so a 100x20 region must give exactly 2000 bytes; any other size
  // counts as a failure.
  if (status != 0 || bytes.size() != std::size_t(r.w) * std::size_t(r.h)) return p;
  p.w = r.w;
  p.h = r.h;
  p.pixels.assign(bytes.begin(), bytes.end());
  return p;
}

int InkHeight(const GrayPicture& picture, int threshold)
{
  int top = -1, bottom = -1;
  for (int y = 0; y < picture.h; ++y) {
    const auto row = picture.pixels.begin() + std::ptrdiff_t(y) * picture.w;
    if (std::any_of(row, row + picture.w, [threshold](std::uint8_t v) { return v > threshold; })) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  // Both ends count: ink from row 3 to row 10 gives 8, blank rows between included.
  return top < 0 ? 0 : bottom - top + 1;
}

std::string ReadMenuText(const std::string& vob, const PictureRect& r, const std::string& languages, int psm,
                         const std::string& scratch)
{
  // Numbers the pictures, so that later calls in this process don't overwrite earlier ones in the
  // same scratch folder.
  static int count = 0;
  const std::string png = (fs::path(scratch) / ("ocr_" + std::to_string(count++) + ".png")).string();
  int status = 0;
  RunCommand(FirstPicture(vob, Crop(r) + ",scale=iw*4:ih*4:flags=bicubic,format=gray,negate") + " " +
                 Quote(png) + " 2>/dev/null",
             &status);
  if (status != 0) return {};
  std::string text = RunCommand("OMP_THREAD_LIMIT=1 tesseract " + Quote(png) + " - -l " + languages +
                                " --psm " + std::to_string(psm) + " 2>/dev/null");
  // The cast matters: tolower is undefined for a negative char, which UTF-8 bytes can be.
  for (char& c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

} // namespace qv::test
