/*
 * Builds ffmpeg command lines that write small test pictures and decode them back to raw BGRA, and
 * measures how far a Bitmap32 is from such a reference. Fixtures go to a folder shared between
 * tests, while raw decodes pass through a folder named after the process id, so test processes
 * running side by side do not overwrite each other's output. Failures come back as values, not
 * exceptions: an empty vector when ffmpeg fails, -1 when sizes disagree. Callers have to check for
 * both.
 */
#include "picture_files_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/media_fixture.h"

namespace fs = std::filesystem;

namespace qv::test {

std::string PictureFileFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/picture_files";
}

std::string MakePictureFile(const std::string& name, const std::string& out_args, int w, int h)
{
  const std::string src = "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                          ":rate=1:duration=1 -frames:v 1 " + out_args;
  return MakeMediaFile(PictureFileFolder(), name, src);
}

std::string AlphaFilter()
{
  // Columns 0 to 8 are fully clear; from there alpha is (7X + 11Y) mod 256, so X=40, Y=10 gives
  // 390 mod 256 = 134. The double quotes keep the shell from reading the parentheses, and the GIF
  // case relies on the closing one being the last character.
  return "-vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,9),0,mod(X*7+Y*11,256))'\"";
}

std::vector<uint8_t> FfmpegBgra(const std::string& path, const std::string& filter)
{
  const std::string out = PrivateFolder("oracle") + "/" + fs::path(path).filename().string() + ".raw";
  // The filter is placed after -vf as it stands, so it must be a bare chain; AlphaFilter() carries
  // its own -vf and does not fit here.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -y -i '" + path + "' " +
                          (filter.empty() ? "" : "-vf " + filter + " ") +
                          "-frames:v 1 -f rawvideo -pix_fmt bgra '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return bytes;
}

int MaxChannelDifference(const Bitmap32& bmp, const std::vector<uint8_t>& reference)
{
  if (bmp.Empty() || reference.size() != size_t(bmp.Width()) * size_t(bmp.Height()) * 4) return -1;
  int worst = 0;
  const uint8_t* ours = reinterpret_cast<const uint8_t*>(bmp.Bits());
  for (size_t i = 0; i < reference.size(); i += 4) {
    const bool both_clear = ours[i + 3] == 0 && reference[i + 3] == 0;
    // Where both pixels are clear the loop starts at channel 3, so differing hidden colours do not
    // count.
    for (size_t c = both_clear ? 3 : 0; c < 4; ++c)
      worst = std::max(worst, std::abs(int(ours[i + c]) - int(reference[i + c])));
  }
  return worst;
}

double MeanChannelDifference(const Bitmap32& bmp, const std::vector<uint8_t>& reference)
{
  if (bmp.Empty() || reference.size() != size_t(bmp.Width()) * size_t(bmp.Height()) * 4) return -1;
  const uint8_t* ours = reinterpret_cast<const uint8_t*>(bmp.Bits());
  double sum = 0;
  // Unlike the maximum, this counts the colour of fully clear pixels too.
  for (size_t i = 0; i < reference.size(); ++i)
    sum += std::abs(int(ours[i]) - int(reference[i]));
  return sum / double(reference.size());
}

std::string PrivateFolder(const std::string& test_name)
{
  const fs::path dir =
      fs::path(QV_TEST_BUILD_DIR) / "picture_files_private" / (test_name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir.string();
}

} // namespace qv::test
