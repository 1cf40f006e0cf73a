// A short video with a long sound file beside it (a slideshow over music): the sound past the
// pictures flows to the coder and the multiplexer as it is read, the last picture repeated
// alongside, so the conversion's memory does not grow with the sound file's length.
#include "common/test_disc.h"
#include "convert_support.h"
#include "headless_job_support.h"

#include "app/main_job.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/resource.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

fs::path Scratch()
{
  static const fs::path p = test::ProcessScratch("long_sound_");
  return p;
}

std::string ShortVideo()
{
  return test::MakeMedia("long_sound_video.mp4",
                         "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

// Stereo 32-bit WAV of a tone lasting the given seconds: 375 kB a second.
std::string Wav(int seconds)
{
  return test::MakeMedia("long_sound_" + std::to_string(seconds) + "s.wav",
                         "-f lavfi -i sine=frequency=1500:sample_rate=48000:duration=" +
                             std::to_string(seconds) + " -ac 2 -c:a pcm_s32le");
}

long PeakKb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class LongSoundFile : public ::testing::Test, protected test::HeadlessJob
{
protected:
  static void SetUpTestSuite() { StartProcess(Scratch()); }

  // Converts the short video with the sound file beside it; the disc's folder or "".
  std::string ConvertWith(const std::string& wav, const std::string& name)
  {
    Reset(Scratch() / name);
    TMainJob job(settings, services);
    if (job.AddFiles({ShortVideo()}) != 1 || !job.AddAudioStream(0, wav)) return {};
    return Convert(job);
  }
};

TEST_F(LongSoundFile, MemoryDoesNotGrowWithTheSoundFilesLength)
{
#if defined(__SANITIZE_THREAD__)
  // The race detector keeps shadow memory for every heap page the run touches and never gives
  // it back: its own growth, several times the program's, hides the program's.
  GTEST_SKIP() << "skipped: peak memory under the race detector is mostly its own";
#endif
  // Five minutes of this sound are 110 MB, a size no buffer of the conversion reaches.
  const std::string shortWav = Wav(30), longWav = Wav(300);
  ASSERT_FALSE(shortWav.empty());
  ASSERT_FALSE(longWav.empty());
  ASSERT_FALSE(ConvertWith(shortWav, "short").empty());
  const long afterShort = PeakKb();
  ASSERT_FALSE(ConvertWith(longWav, "long").empty());
  const long afterLong = PeakKb();
  // The pictures and sound of the longer title may take some more room on their way to the
  // disc, but not the sound file's size.
  EXPECT_LT(afterLong - afterShort, 80 * 1024) << "peak memory grew by " << (afterLong - afterShort) << " kB";
}

} // namespace
} // namespace qv
