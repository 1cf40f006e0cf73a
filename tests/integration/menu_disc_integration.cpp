// Discs with menus made by the built program without a display, one per shipped template, judged
// from outside: a player's walk through the menus (libdvdnav), FFmpeg's decoders on the menu
// VOBs, libdvdread on the IFOs and lsdvd on the titles.
#include "common/media_fixture.h"
#include "common/menu_picture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "dvdauthor_disc_support.h"
#include "menu_walk_support.h"
#include "platform/settings_store.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

extern "C" {
#include <dvdnav/dvdnav.h>
}

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// A source with two audio tracks and a subtitle file beside it, in a folder of its own so that
// no other source picks the subtitle file up.
std::string SourceWithSubtitle(const std::string& name, const std::string& video, double seconds)
{
  const std::string folder = MakeFixtureFolder(
      MediaDir(), "menu_source_" + name + "_" + std::to_string(int(seconds)), [&](const std::string& dir) {
        const std::string t = std::to_string(seconds);
        int status = 0;
        Shell(
            "ffmpeg -nostdin -y -v error -f lavfi -i " + video + ":duration=" + t +
                " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + t +
                " -f lavfi -i sine=frequency=880:sample_rate=48000:duration=" + t +
                " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 "
                "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fre '" +
                dir + "/" + name + ".mkv'",
            &status);
        std::ofstream(dir + "/" + name + ".srt") << "1\n00:00:01,000 --> 00:00:04,000\nFirst words\n\n"
                                                 << "2\n00:00:16,000 --> 00:00:19,000\nLater words\n";
        return status == 0;
      });
  return folder.empty() ? folder : folder + "/" + name + ".mkv";
}

// 40 s of PAL 4:3: three chapters at 15 s apart.
std::string PalSource()
{
  return SourceWithSubtitle("pal43", "testsrc2=size=720x576:rate=25", 40);
}

// 110 s of NTSC 16:9: eight chapters, more than one chapter page holds.
std::string NtscWideSource()
{
  return SourceWithSubtitle("ntsc169", "testsrc2=size=854x480:rate=30000/1001", 110);
}

// 40 s of NTSC 16:9: three chapters, as the PAL source.
std::string NtscWideShortSource()
{
  return SourceWithSubtitle("ntsc169", "testsrc2=size=854x480:rate=30000/1001", 40);
}

std::string ShortSource(const std::string& name, const std::string& colour)
{
  return MakeMedia("menu_list_" + name + ".mp4",
                   "-f lavfi -i testsrc2=size=720x576:rate=25:duration=10 -f lavfi -i "
                   "sine=frequency=550:sample_rate=48000:duration=10 -vf hue=h=" +
                       colour +
                       " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                       "-shortest");
}

using RunResult = ProgramRun;

// Runs the program without a display in a home of its own, whose settings put a chapter every
// 15 s into a title of any length and name no menu template: only the "menu=" switch gives a
// disc menus.
RunResult RunProgram(const std::string& name, const std::string& args)
{
  return RunProgramWithSettings(name, args, [](TLumveroSettings& settings) {
    settings.SetChap_Duration_Ms(15000);
    settings.Chap_dont_insert_in_small_segments = false;
    settings.menu_template_name.clear();
  });
}

// The run ended well with the template it was given.
::testing::AssertionResult MadeWithTemplate(const RunResult& r, const std::string& name)
{
  if (r.status != 0) return ::testing::AssertionFailure() << "status " << r.status << "\n" << r.out;
  if (r.out.find("Menu template \"" + name + "\" chosen") == std::string::npos)
    return ::testing::AssertionFailure() << "template \"" << name << "\" not taken\n" << r.out;
  return ::testing::AssertionSuccess();
}

struct LsdvdTitle
{
  int chapters = 0, audio = 0, subtitles = 0;
  std::string format, aspect;
};

std::vector<LsdvdTitle> Lsdvd(const fs::path& dvd, std::string* raw)
{
  *raw = RunCommand("lsdvd -a -c -v -s '" + dvd.string() + "' 2>/dev/null");
  std::vector<LsdvdTitle> titles;
  std::istringstream in(*raw);
  const std::regex title(R"(^Title: \d+, Length: [^ ]+ Chapters: (\d+),)");
  const std::regex video(R"(Format: (\w+), Aspect ratio: ([0-9/]+))");
  const std::regex audio(R"(^\s*Audio: \d+, Language:)");
  const std::regex subtitle(R"(^\s*Subtitle: \d+, Language:)");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, title)) {
      titles.push_back({});
      titles.back().chapters = std::stoi(m[1]);
    } else if (titles.empty()) {
      continue;
    } else if (std::regex_search(line, m, video) && titles.back().format.empty()) {
      titles.back().format = m[1];
      titles.back().aspect = m[2];
    } else if (std::regex_search(line, audio)) {
      ++titles.back().audio;
    } else if (std::regex_search(line, subtitle)) {
      ++titles.back().subtitles;
    }
  }
  return titles;
}

// What a disc is to hold, title by title as lsdvd lists them.
struct Expected
{
  std::string format = "PAL", aspect = "4/3";
  int titles = 1, chapters = 3, audio = 2, subtitles = 1;
  int height = 576;
};

// The menu VOB decodes without a word from FFmpeg, and its highlight sub-pictures decode.
void ExpectMenuVobDecodes(const std::string& vob)
{
  SCOPED_TRACE(vob);
  int status = 0;
  const std::string errors = RunCommand("ffmpeg -nostdin -v error -i '" + vob + "' -f null - 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "");
  const std::string streams =
      Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + vob + "'");
  EXPECT_NE(streams.find("dvd_subtitle"), std::string::npos) << streams;
  const std::string rects = Shell("ffprobe -v error -select_streams s -show_frames -show_entries "
                                  "subtitle=num_rects -of csv=p=0 '" +
                                  vob + "'");
  int decoded = 0;
  std::istringstream in(rects);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && std::stoi(line) > 0) ++decoded;
  EXPECT_GT(decoded, 0) << "no highlight sub-picture decoded:\n" << rects;
}

// The viewer sees which button the remote is on: in every button group, every button has
// highlight colours, and selecting it changes some pixel of the sub-picture inside it.
void ExpectVisibleHighlights(const MenuPage& page)
{
  EXPECT_TRUE(page.highlight_problems.empty());
  ASSERT_EQ(page.highlights.size(), page.buttons.size());
  for (std::size_t b = 0; b < page.highlights.size(); ++b) {
    SCOPED_TRACE("button " + std::to_string(b + 1));
    EXPECT_NE(page.highlights[b].select, 0u);
    EXPECT_NE(page.highlights[b].action, 0u);
    EXPECT_TRUE(page.highlights[b].seen);
  }
}

// Everything a disc with menus must pass; returns the walk for checks of a template's own.
MenuWalk ExpectWorkingMenus(const fs::path& videoTs, const Expected& want)
{
  MenuWalk walk = WalkMenus(videoTs.string());
  SCOPED_TRACE(walk.Describe());
  EXPECT_TRUE(walk.opened);
  EXPECT_EQ(walk.titles, want.titles);
  EXPECT_TRUE(walk.start.IsMenu()) << "the disc starts at " << walk.start;
  EXPECT_TRUE(walk.Reachable(DVD_MENU_Title));
  // The root menu key leads to the title's root menu, whose play button plays the title.
  const auto& root = walk.menu_keys[DVD_MENU_Root];
  for (std::size_t t = 0; t < root.size(); ++t) {
    EXPECT_TRUE(root[t].IsMenu()) << "root menu key while title " << t + 1 << " plays: " << root[t];
    const MenuPage* page = walk.PageAt(root[t]);
    const bool plays =
        page && std::any_of(page->outcomes.begin(), page->outcomes.end(),
                            [&](const ButtonOutcome& o) { return o.lands.IsTitle(int(t) + 1, 1); });
    EXPECT_TRUE(plays) << "no button of the root menu of title " << t + 1 << " plays it";
  }
  if (want.chapters > 1) {
    EXPECT_TRUE(walk.Reachable(DVD_MENU_Part));
  }
  if (want.audio > 1) {
    EXPECT_TRUE(walk.Reachable(DVD_MENU_Audio));
  }
  if (want.subtitles > 0) {
    EXPECT_TRUE(walk.Reachable(DVD_MENU_Subpicture));
  }

  std::set<int> menuDomains;
  std::set<int> audioChosen, subpictureShown;
  for (const MenuPage& page : walk.pages) {
    SCOPED_TRACE(page.reached_by);
    menuDomains.insert(page.place.vts);
    EXPECT_EQ(page.height, want.height);
    EXPECT_FALSE(page.buttons.empty());
    EXPECT_TRUE(page.layout_problems.empty());
    ExpectVisibleHighlights(page);
    // Buttons come in the order of what they play and choose: a swapped command shows here.
    std::pair<int, int> lastPlayed{0, 0};
    int lastAudio = -1;
    for (const ButtonOutcome& o : page.outcomes) {
      EXPECT_TRUE(o.lands.IsMenu() || o.lands.kind == NavPlace::kTitle)
          << "button " << o.button << " leads to " << o.lands;
      if (o.lands.kind == NavPlace::kTitle) {
        const std::pair<int, int> played{o.lands.title, o.lands.part};
        EXPECT_LE(lastPlayed, played)
            << "button " << o.button << " plays " << o.lands << " after a later one";
        lastPlayed = played;
      }
      // Stream buttons leave the viewer in the menu with the stream chosen.
      if (!o.lands.IsMenu()) continue;
      if (o.after.audio != o.before.audio && o.after.audio >= 0) {
        EXPECT_LT(lastAudio, o.after.audio) << "button " << o.button << " chooses audio out of order";
        lastAudio = o.after.audio;
        audioChosen.insert(o.after.audio);
      }
      if (o.after.subpicture != o.before.subpicture && o.after.subpicture >= 0)
        subpictureShown.insert(o.after.subpicture);
    }
  }
  // Every chapter of the first title has a button that plays it.
  const auto played = walk.TitlesPlayed();
  for (int p = 1; p <= (want.chapters > 1 ? want.chapters : 1); ++p)
    EXPECT_TRUE(std::count(played.begin(), played.end(), std::make_pair(1, p)))
        << "no button plays chapter " << p;
  for (int a = 0; a < want.audio && want.audio > 1; ++a)
    EXPECT_TRUE(audioChosen.count(a)) << "no button chooses audio stream " << a + 1;
  for (int s = 0; s < want.subtitles; ++s)
    EXPECT_TRUE(subpictureShown.count(s)) << "no button shows sub-picture stream " << s + 1;

  for (int domain : menuDomains)
    ExpectMenuVobDecodes(MenuVobPath(videoTs.string(), domain));
  const auto warnings = DvdreadWarnings(videoTs.string(), want.titles);
  EXPECT_TRUE(warnings.empty()) << warnings.front();

  std::string raw;
  const auto titles = Lsdvd(videoTs, &raw);
  EXPECT_EQ(int(titles.size()), want.titles) << raw;
  if (!titles.empty()) {
    EXPECT_EQ(titles[0].format, want.format) << raw;
    EXPECT_EQ(titles[0].aspect, want.aspect) << raw;
    EXPECT_EQ(titles[0].chapters, want.chapters) << raw;
    EXPECT_EQ(titles[0].audio, want.audio) << raw;
    EXPECT_EQ(titles[0].subtitles, want.subtitles) << raw;
  }
  return walk;
}

// The checks hold on a disc of a template's shape made by dvdauthor: a title menu where the disc
// starts, a root menu
// that plays the title and opens the chapter and settings menus, a chapter menu, and a settings
// menu with two audio buttons and sub-pictures on and off.
TEST(MenuDisc, ChecksHoldOnAnOutsideToolsDiscOfTheSameShape)
{
  const std::string disc = MakeDvdauthorDisc({"template_shape_title_menu_first",
                                              {{"gallery", 1}, {"root", 3}, {"chapters", 4}, {"settings", 5}},
                                              R"(<dvdauthor>
 <vmgm>
  <fpc>jump vmgm menu entry title;</fpc>
  <menus>
   <pgc entry="title"><vob file="gallery.vob" pause="inf"/><button name="b1">jump titleset 1 menu;</button></pgc>
  </menus>
 </vmgm>
 <titleset>
  <menus>
   <pgc entry="root"><vob file="root.vob" pause="inf"/>
    <button name="b1">jump title 1 chapter 1;</button>
    <button name="b2">jump menu 2;</button>
    <button name="b3">jump menu 3;</button>
   </pgc>
   <pgc entry="ptt"><vob file="chapters.vob" pause="inf"/>
    <button name="b1">jump title 1 chapter 1;</button>
    <button name="b2">jump title 1 chapter 2;</button>
    <button name="b3">jump title 1 chapter 3;</button>
    <button name="b4">jump menu 1;</button>
   </pgc>
   <pgc entry="audio"><vob file="settings.vob" pause="inf"/>
    <button name="b1">audio=0; jump menu 3;</button>
    <button name="b2">audio=1; jump menu 3;</button>
    <button name="b3">subtitle=64; jump menu 3;</button>
    <button name="b4">subtitle=0; jump menu 3;</button>
    <button name="b5">jump menu 1;</button>
   </pgc>
   <pgc entry="subtitle"><pre>jump menu 3;</pre></pgc>
  </menus>
  <titles>
   <subpicture lang="en"/>
   <pgc><vob file="title.mpg" chapters="0,0:15,0:30"/><post>call menu;</post></pgc>
  </titles>
 </titleset>
</dvdauthor>
)"});
  ASSERT_FALSE(disc.empty());
  const MenuWalk walk = ExpectWorkingMenus(disc, {});
  // The title menu where the disc starts is the one the title menu key leads to.
  EXPECT_EQ(walk.start.vts, 0);
  EXPECT_TRUE(walk.start.Same(walk.menu_keys.at(DVD_MENU_Title)[0]));
  EXPECT_EQ(walk.pages.size(), 4u) << walk.Describe();
}

class TemplateDisc : public ::testing::TestWithParam<const char*>
{
};

TEST_P(TemplateDisc, PalSourceWithChaptersAudioTracksAndSubtitles)
{
  const std::string source = PalSource();
  ASSERT_FALSE(source.empty());
  std::string name = GetParam();
  std::erase(name, ' ');
  const RunResult r =
      RunProgram(name, "file='" + source + "' auto=true close menu=\"" + std::string(GetParam()) + "\"");
  ASSERT_TRUE(MadeWithTemplate(r, GetParam()));
  const MenuWalk walk = ExpectWorkingMenus(r.dvd / "VIDEO_TS", {});
  if (std::string(GetParam()) == "Motion Reel") {
    // Moving pictures with background sound.
    const std::string vob = MenuVobPath((r.dvd / "VIDEO_TS").string(), 1);
    EXPECT_NE(
        Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + vob + "'").find("audio"),
        std::string::npos);
    const std::string frames = Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 '" +
                                     vob + "'");
    EXPECT_GT(frames.empty() ? 0 : std::stoi(frames), 25) << "a still where moving pictures belong";
  }
}

// The same on an NTSC disc of wide pictures, whose menus carry letterbox and pan-scan button
// groups beside the wide one.
TEST_P(TemplateDisc, NtscWideSourceWithChaptersAudioTracksAndSubtitles)
{
  const std::string source = NtscWideShortSource();
  ASSERT_FALSE(source.empty());
  std::string name = GetParam();
  std::erase(name, ' ');
  const RunResult r = RunProgram(name + "_ntsc", "file='" + source + "' auto=true close menu=\"" +
                                                     std::string(GetParam()) + "\"");
  ASSERT_TRUE(MadeWithTemplate(r, GetParam()));
  Expected want;
  want.format = "NTSC", want.aspect = "16/9", want.height = 480;
  ExpectWorkingMenus(r.dvd / "VIDEO_TS", want);
}

INSTANTIATE_TEST_SUITE_P(Shipped, TemplateDisc,
                         ::testing::Values("Black Mirror", "Motion Reel", "Title Gallery", "Plain Text"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::erase(n, ' ');
                           return n;
                         });

TEST(MenuDisc, NtscWideSourceWithTwoChapterPages)
{
  const std::string source = NtscWideSource();
  ASSERT_FALSE(source.empty());
  const RunResult r = RunProgram("ntsc", "file='" + source + "' auto=true close menu=\"Black Mirror\"");
  ASSERT_TRUE(MadeWithTemplate(r, "Black Mirror"));
  Expected want;
  want.format = "NTSC", want.aspect = "16/9", want.height = 480, want.chapters = 8;
  const MenuWalk walk = ExpectWorkingMenus(r.dvd / "VIDEO_TS", want);
  SCOPED_TRACE(walk.Describe());
  // The chapter pages lead to one another, both ways.
  std::vector<const MenuPage*> chapterPages;
  for (const MenuPage& page : walk.pages) {
    int chapters = 0;
    for (const ButtonOutcome& o : page.outcomes)
      chapters += o.lands.kind == NavPlace::kTitle;
    if (chapters >= 2) chapterPages.push_back(&page);
  }
  ASSERT_EQ(chapterPages.size(), 2u);
  auto leads = [](const MenuPage* from, const MenuPage* to) {
    return std::any_of(from->outcomes.begin(), from->outcomes.end(),
                       [&](const ButtonOutcome& o) { return o.lands.Same(to->place); });
  };
  EXPECT_TRUE(leads(chapterPages[0], chapterPages[1]));
  EXPECT_TRUE(leads(chapterPages[1], chapterPages[0]));
}

TEST(MenuDisc, ThreeTitleSetsWithATitleMenu)
{
  const std::vector<std::string> sources = {ShortSource("a", "0"), ShortSource("b", "120"),
                                            ShortSource("c", "240")};
  const fs::path list = TestFolder() / "sources.txt";
  {
    std::ofstream out(list);
    for (const auto& s : sources) {
      ASSERT_FALSE(s.empty());
      out << s << "\n";
    }
  }
  const RunResult r = RunProgram("list", "fl='" + list.string() + "' auto=true close menu=\"Title Gallery\"");
  ASSERT_TRUE(MadeWithTemplate(r, "Title Gallery"));
  Expected want;
  want.titles = 3, want.chapters = 1, want.audio = 1, want.subtitles = 0;
  const MenuWalk walk = ExpectWorkingMenus(r.dvd / "VIDEO_TS", want);
  SCOPED_TRACE(walk.Describe());
  // The disc opens on the title menu, whose buttons lead to every title: straight into it or
  // through its title set's menu.
  EXPECT_EQ(walk.start.vts, 0);
  const MenuPage* gallery = walk.PageAt(walk.start);
  ASSERT_NE(gallery, nullptr);
  for (int t = 1; t <= 3; ++t) {
    bool led = false;
    for (const ButtonOutcome& o : gallery->outcomes)
      led = led || (o.lands.kind == NavPlace::kTitle && o.lands.title == t) ||
            (o.lands.IsMenu() && o.lands.vts == t);
    EXPECT_TRUE(led) << "no button of the title menu leads to title " << t;
  }
}

// Menu pictures drawn on a thread of their own while the encoder works give the same disc,
// byte for byte, as every picture drawn in turn on one thread: moving thumbnails with sound
// and highlights on one title set, and a title menu over three title sets.
TEST(MenuDisc, PicturesDrawnAheadGiveTheSameDiscAsOneThread)
{
  const std::string source = PalSource();
  ASSERT_FALSE(source.empty());
  const fs::path list = TestFolder() / "three_sources.txt";
  {
    std::ofstream out(list);
    for (const auto& colour : {"0", "120", "240"}) {
      const std::string s = ShortSource(colour, colour);
      ASSERT_FALSE(s.empty());
      out << s << "\n";
    }
  }
  const std::pair<std::string, std::string> runs[] = {
      {"motion", "file='" + source + "' auto=true close menu=\"Motion Reel\""},
      {"gallery", "fl='" + list.string() + "' auto=true close menu=\"Title Gallery\""}};
  for (const auto& [name, args] : runs) {
    SCOPED_TRACE(name);
    ::setenv("QV_SERIAL_STAGES", "1", 1);
    const RunResult serial = RunProgram("serial_" + name, args);
    ::unsetenv("QV_SERIAL_STAGES");
    ASSERT_EQ(serial.status, 0) << serial.out;
    // Both runs write the same DVD folder: the first one's is kept aside.
    const fs::path kept = TestFolder() / ("serial_" + name);
    fs::rename(serial.dvd, kept);
    const RunResult ahead = RunProgram("ahead_" + name, args);
    ASSERT_EQ(ahead.status, 0) << ahead.out;
    EXPECT_NE(ahead.out.find("Menu busy share"), std::string::npos) << ahead.out;
    ExpectSameDiscFiles((kept / "VIDEO_TS").string(), (ahead.dvd / "VIDEO_TS").string());
  }
}

// An empty template name in the settings and no "menu=" switch: a disc without menus.
TEST(MenuDisc, WithoutATemplateTheDiscPlaysTheFirstTitle)
{
  const std::string source = PalSource();
  ASSERT_FALSE(source.empty());
  const RunResult r = RunProgram("plain", "file='" + source + "' auto=true close");
  ASSERT_EQ(r.status, 0) << r.out;
  const MenuWalk walk = WalkMenus((r.dvd / "VIDEO_TS").string());
  SCOPED_TRACE(walk.Describe());
  EXPECT_TRUE(walk.start.IsTitle(1, 1));
  EXPECT_TRUE(walk.pages.empty());
  std::string raw;
  const auto titles = Lsdvd(r.dvd / "VIDEO_TS", &raw);
  ASSERT_EQ(titles.size(), 1u) << raw;
  EXPECT_EQ(titles[0].chapters, 3) << raw;
  EXPECT_EQ(titles[0].audio, 2) << raw;
  EXPECT_EQ(titles[0].subtitles, 1) << raw;
  EXPECT_TRUE(DvdreadWarnings((r.dvd / "VIDEO_TS").string(), 1).empty());
}

} // namespace
} // namespace qv::test
