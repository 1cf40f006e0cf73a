// Discs of many title sets made by the built program without a display. A title set that is
// done keeps only what the disc's navigation needs: the program's peak memory must not grow
// with the number of title sets (a disc may hold 99). Judged by the kernel's count of the
// program's resident set and by lsdvd.
#include "common/shell.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// A second of a small picture with sound.
std::string OneSecondClip()
{
  return MakeMedia("one_second_160x120.mp4",
                   "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                   "sine=f=440:r=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac");
}

// Converts a list of count copies of the clip, one title set each, with the menus of the
// template (none when empty).
ProgramRun ConvertTitleSets(const std::string& name, int count, const std::string& menuTemplate)
{
  const std::string clip = OneSecondClip();
  const fs::path folder = TestFolder("sources_" + name);
  const fs::path list = folder / "list.txt";
  {
    std::ofstream out(list);
    for (int i = 1; i <= count; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "clip%02d.mp4", i);
      fs::copy_file(clip, folder / file, fs::copy_options::overwrite_existing);
      out << (folder / file).string() << '\n';
    }
  }
  const fs::path work = TestFolder("work_" + name);
  return RunProgramWithSettings(name, "fl='" + list.string() + "' burn=false auto=true overwrite=true close",
                                [&](TLumveroSettings& s) {
                                  s.menu_template_name = menuTemplate;
                                  s.SetGen_Workingfolder(work.string());
                                });
}

int LsdvdTitles(const fs::path& videoTs)
{
  const std::string out = RunCommand("lsdvd '" + videoTs.string() + "' 2>/dev/null");
  const std::regex title(R"(Title: \d+, Length: )");
  return int(std::distance(std::sregex_iterator(out.begin(), out.end(), title), std::sregex_iterator()));
}

// AddressSanitizer holds freed memory back to catch late uses (its quarantine, up to 256 MB),
// which a long run would count as its own growth: a sanitized program runs without it here.
// A program built without the sanitizer never reads the variable.
void KeepNoFreedMemoryInASanitizedProgram()
{
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = given ? std::string(given) + ":" : std::string();
  ::setenv("ASAN_OPTIONS", (options + "quarantine_size_mb=0").c_str(), 1);
}

// glibc gives a thread that finds its allocator's lock taken an arena of its own, and keeps
// every arena to the end: on a loaded machine the stages meet there more often the longer the
// run goes, and what they free in one arena waits there while they allocate in another until
// the title set's end gives it back. The peak of a longer run then holds more arenas' worth of
// freed pictures, a figure of the machine's load rather than of what a finished title set
// keeps. One arena takes that out of the measure: a picture freed is the next one's room.
void AllocateFromOneArena()
{
  ::setenv("MALLOC_ARENA_MAX", "1", 1);
}

TEST(ManyTitleSets, PeakMemoryDoesNotGrowWithTheTitleSets)
{
#if defined(__SANITIZE_THREAD__)
  // The race detector keeps a history for every page and thread the run touches: its own growth
  // hides the program's.
  GTEST_SKIP() << "skipped: peak memory under the race detector is mostly its own";
#endif
  KeepNoFreedMemoryInASanitizedProgram();
  AllocateFromOneArena();
  ASSERT_FALSE(OneSecondClip().empty());
  constexpr int kFew = 4, kMany = 28;
  // Without menus each title set also gets a still placeholder menu; the gallery's title
  // menu has a card per title set, on as many pages as they need.
  for (const std::string menus : {"", "Title Gallery"}) {
    SCOPED_TRACE(menus.empty() ? "no menus" : menus);
    const std::string name = menus.empty() ? "plain" : "gallery";
    const ProgramRun few = ConvertTitleSets(name + "_few", kFew, menus);
    ASSERT_EQ(few.status, 0) << few.out;
    const ProgramRun many = ConvertTitleSets(name + "_many", kMany, menus);
    ASSERT_EQ(many.status, 0) << many.out;
    EXPECT_EQ(LsdvdTitles(few.dvd / "VIDEO_TS"), kFew);
    EXPECT_EQ(LsdvdTitles(many.dvd / "VIDEO_TS"), kMany)
        << RunCommand("lsdvd '" + (many.dvd / "VIDEO_TS").string() + "' 2>&1");

    ASSERT_GT(few.peak_rss_kb, 0);
    std::printf("%s: peak resident set %ld KB with %d title sets, %ld KB with %d\n", name.c_str(),
                few.peak_rss_kb, kFew, many.peak_rss_kb, kMany);
    // A title set's reader, decoders and picture chain, or a menu page's pictures, held to
    // the end cost MBs each; what a finished title set keeps for the navigation is a few KB.
    const double perTitleSetMb = double(many.peak_rss_kb - few.peak_rss_kb) / 1024.0 / (kMany - kFew);
    EXPECT_LT(perTitleSetMb, 1.0) << "peak " << few.peak_rss_kb / 1024 << " MB with " << kFew
                                  << " title sets, " << many.peak_rss_kb / 1024 << " MB with " << kMany;
  }
}

} // namespace
} // namespace qv::test
