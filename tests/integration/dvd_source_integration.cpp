// DVD folders as sources: a disc the built program made, and discs dvdauthor made, given to
// the program again by their VIDEO_TS.IFO, come out as new discs with the same titles,
// chapters, audio languages and sub-picture streams, as lsdvd reads them.
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "program_run.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

extern "C" {
#include <dvdnav/dvdnav.h>
}

namespace qv::test {
namespace {

namespace fs = std::filesystem;

using RunResult = ProgramRun;

// The program without a display in a home of its own: a chapter every 8 s, no menus.
RunResult RunProgram(const std::string& name, const std::string& args)
{
  return RunProgramWithSettings(name, args, [](TLumveroSettings& settings) {
    settings.SetChap_Duration_Ms(8000);
    settings.Chap_dont_insert_in_small_segments = false;
    settings.Stt_default_language = "de";
    settings.menu_template_name.clear();
  });
}

struct Title
{
  std::vector<double> chapter_starts;        // seconds
  std::vector<std::string> audio, subtitles; // languages
  std::string format;
};

double Seconds(const std::string& hms)
{
  int h = 0, m = 0;
  double s = 0;
  std::sscanf(hms.c_str(), "%d:%d:%lf", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

std::vector<Title> Lsdvd(const fs::path& dvd)
{
  const std::string raw = RunCommand("lsdvd -a -c -v -s '" + dvd.string() + "' 2>/dev/null");
  std::vector<Title> titles;
  std::istringstream in(raw);
  const std::regex title(R"(^Title: \d+, Length: )");
  const std::regex format(R"(Format: (PAL|NTSC))");
  const std::regex chapter(R"(^\s*Chapter: \d+, Length: ([0-9:.]+))");
  const std::regex audio(R"(^\s*Audio: \d+, Language: (\w*))");
  const std::regex subtitle(R"(^\s*Subtitle: \d+, Language: (\w*))");
  std::smatch m;
  double at = 0;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, title)) {
      titles.push_back({});
      at = 0;
    } else if (titles.empty()) {
      continue;
    } else if (std::regex_search(line, m, chapter)) {
      titles.back().chapter_starts.push_back(at);
      at += Seconds(m[1]);
    } else if (std::regex_search(line, m, audio)) {
      titles.back().audio.push_back(m[1]);
    } else if (std::regex_search(line, m, subtitle)) {
      titles.back().subtitles.push_back(m[1]);
    } else if (std::regex_search(line, m, format) && titles.back().format.empty()) {
      titles.back().format = m[1];
    }
  }
  return titles;
}

// The frames of MPEG-2 video and of AC-3 must be whole before they reach a decoder or the
// multiplexer; until the own readers' frame parsing is in place a DVD source cannot convert.
bool OwnReadersParseFrames()
{
  InitFFmpegLibraries(true, true);
  return FindOwnParser(AV_CODEC_ID_MPEG2VIDEO) != nullptr;
}

// 20 s of PAL 16:9, two audio languages and a subtitle file beside it.
std::string ProgramSource()
{
  const std::string folder = MakeFixtureFolder(MediaDir(), "dvd_source_program", [](const std::string& dir) {
    int status = 0;
    Shell("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1024x576:rate=25:duration=20 -f lavfi -i "
          "sine=frequency=440:sample_rate=48000:duration=20 -f lavfi -i "
          "sine=frequency=880:sample_rate=48000:duration=20 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset "
          "ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -metadata:s:a:0 language=eng -metadata:s:a:1 "
          "language=fre '" +
              dir + "/holiday.mkv'",
          &status);
    std::ofstream(dir + "/holiday.srt") << "1\n00:00:01,000 --> 00:00:04,000\nFirst words\n\n"
                                        << "2\n00:00:12,000 --> 00:00:15,000\nLater words\n";
    return status == 0;
  });
  return folder.empty() ? folder : folder + "/holiday.mkv";
}

// Titles and their chapters as a player's navigation library counts them.
std::vector<int> NavParts(const fs::path& dvd)
{
  std::vector<int> parts;
  dvdnav_t* nav = nullptr;
  if (dvdnav_open(&nav, dvd.c_str()) != DVDNAV_STATUS_OK) return parts;
  std::int32_t titles = 0;
  if (dvdnav_get_number_of_titles(nav, &titles) == DVDNAV_STATUS_OK)
    for (std::int32_t t = 1; t <= titles; ++t) {
      std::int32_t n = 0;
      dvdnav_get_number_of_parts(nav, t, &n);
      parts.push_back(n);
    }
  dvdnav_close(nav);
  return parts;
}

void ExpectSameDisc(const std::vector<Title>& before, const std::vector<Title>& after, bool chapters)
{
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t t = 0; t < before.size(); ++t) {
    SCOPED_TRACE("title " + std::to_string(t + 1));
    EXPECT_EQ(after[t].format, before[t].format);
    EXPECT_EQ(after[t].audio, before[t].audio);
    EXPECT_EQ(after[t].subtitles, before[t].subtitles);
    if (!chapters) continue;
    ASSERT_EQ(after[t].chapter_starts.size(), before[t].chapter_starts.size());
    for (std::size_t c = 0; c < before[t].chapter_starts.size(); ++c)
      EXPECT_NEAR(after[t].chapter_starts[c], before[t].chapter_starts[c], 0.6) << "chapter " << c + 1;
  }
}

TEST(DvdSource, ADiscTheProgramMadeIsMadeAgainFromItsIfo)
{
  if (!OwnReadersParseFrames()) GTEST_SKIP() << "own readers' frames are not made whole yet";
  const std::string source = ProgramSource();
  ASSERT_FALSE(source.empty());
  const RunResult first = RunProgram("first", "file='" + source + "' auto=true close");
  ASSERT_EQ(first.status, 0) << first.out;
  const std::vector<Title> original = Lsdvd(first.dvd);
  ASSERT_EQ(original.size(), 1u);
  ASSERT_GE(original[0].chapter_starts.size(), 2u);
  ASSERT_EQ(original[0].audio, (std::vector<std::string>{"en", "fr"}));
  ASSERT_EQ(original[0].subtitles.size(), 1u);

  // The new disc takes the old one's name: the old one moves out of the working folder first.
  const fs::path moved = TestFolder("made_before") / "holiday";
  fs::create_directories(moved.parent_path());
  fs::rename(first.dvd, moved);
  const RunResult again =
      RunProgram("again", "file='" + (moved / "VIDEO_TS" / "VIDEO_TS.IFO").string() + "' auto=true close");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("is incomplete"), std::string::npos);
  ExpectSameDisc(original, Lsdvd(again.dvd), true);
  EXPECT_EQ(NavParts(again.dvd), NavParts(moved));
  EXPECT_TRUE(DvdreadWarnings((again.dvd / "VIDEO_TS").string(), 1).empty());
}

TEST(DvdSource, DvdauthorDiscsAreMadeAgain)
{
  if (!OwnReadersParseFrames()) GTEST_SKIP() << "own readers' frames are not made whole yet";
  // PAL with AC-3 and two sub-picture streams; NTSC with MP2, LPCM and DTS and three
  // sub-picture streams beside a 16:9 title set.
  for (const auto& [name, folder] : {std::pair{"pal", PalDvd()}, std::pair{"mixed", MixedAudioDvd()}}) {
    SCOPED_TRACE(name);
    // Each title set becomes one title: a title set of one title keeps its title.
    const fs::path disc = fs::path(folder).parent_path();
    const RunResult r =
        RunProgram(std::string("dvdauthor_") + name,
                   "file='" + (disc / "VIDEO_TS" / "VIDEO_TS.IFO").string() + "' auto=true close");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<Title> before = Lsdvd(disc), after = Lsdvd(r.dvd);
    // A title set of several titles comes out as one title holding them all.
    if (std::string(name) == "pal") before.resize(1);
    ExpectSameDisc(before, after, false);
  }
}

} // namespace
} // namespace qv::test
