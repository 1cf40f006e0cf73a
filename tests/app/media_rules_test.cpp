// The rules that set a new titleset up: standard, shape, chapters, names, sibling IFO files,
// the duration check and extension kinds.
#include "app/media_rules.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qv {
namespace {

// The rows sit in pairs on both sides of each switch point: 24.1 is NTSC and 24.11 PAL, 27.48 PAL
// and 27.485 NTSC, and the same again around 48.2 and 54.96. PAL therefore covers two bands, near
// 25 and near 50, and a rate outside them, 0 included, gives NTSC.
TEST(MediaRules, FrameRateGivesStandard)
{
  const struct
  {
    double fps;
    bool pal;
  } cases[] = {{25, true},    {23.976, false}, {29.97, false}, {50, true},    {59.94, false}, {24.1, false},
               {24.11, true}, {27.485, false}, {27.48, true},  {48.2, false}, {48.21, true},  {54.97, false},
               {54.96, true}, {30, false},     {12.5, false},  {0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(ChooseStandardPal(vs_automatic, c.fps), c.pal) << c.fps;
  // A forced standard wins over a rate that would choose the other one.
  EXPECT_TRUE(ChooseStandardPal(vs_forcepal, 29.97));
  EXPECT_FALSE(ChooseStandardPal(vs_forcentsc, 25));
}

TEST(MediaRules, AspectGivesShape)
{
  EXPECT_TRUE(ChooseShapeWide(tvs_automatic, 1.78));
  // The limit itself counts as full frame; only a ratio above 1.5 turns wide, as 1.5001 does.
  EXPECT_FALSE(ChooseShapeWide(tvs_automatic, 1.5));
  EXPECT_TRUE(ChooseShapeWide(tvs_automatic, 1.5001));
  EXPECT_FALSE(ChooseShapeWide(tvs_automatic, 1.3333));
  EXPECT_TRUE(ChooseShapeWide(tvs_forcewide, 1.33));
  EXPECT_FALSE(ChooseShapeWide(tvs_forcefull, 2.35));
}

TEST(MediaRules, ChapterCounts)
{
  // Durations are in microseconds while period_ms is in milliseconds, so five minutes is 300000
  // there but 5 * min here.
  const std::int64_t min = 60'000'000;
  TChapterSettings five;
  five.period_ms = 300000;
  TChapterSettings oneMinute;
  oneMinute.period_ms = 60000;
  TChapterSettings off = five;
  off.auto_insert = false;
  TChapterSettings anySize = five;
  anySize.skip_small = false;
  // Only whole periods count: 47 / 5 is 9.4, which gives 9.
  EXPECT_EQ(RequestedChapterCount(five, 47 * min), 9);
  // One chapter a minute would make 600; the count stops at 99, the most a DVD title can hold.
  EXPECT_EQ(RequestedChapterCount(oneMinute, 600 * min), 99);
  EXPECT_EQ(RequestedChapterCount(off, 47 * min), 0);
  EXPECT_EQ(RequestedChapterCount(five, 14 * min), 0) << "below the 15-minute minimum";
  EXPECT_EQ(RequestedChapterCount(anySize, 14 * min), 2);
  // The minimum is inclusive: exactly 15 minutes gets its 15 / 5 = 3 chapters.
  EXPECT_EQ(RequestedChapterCount(five, 15 * min), 3);
}

TEST(MediaRules, TitlesetNames)
{
  // A VTS file takes the name of its folder, passing over VIDEO_TS in either case; another file
  // keeps its own name less the last extension. At the root no folder is left to name it, so the
  // fixed text is used.
  const struct
  {
    const char* path;
    const char* name;
  } cases[] = {
      {"/media/d/MOVIE/VIDEO_TS/VTS_03_1.VOB", "MOVIE"},
      {"/media/d/MOVIE/video_ts/VTS_03_1.VOB", "MOVIE"},
      {"/media/d/Disc/VTS_01_0.IFO", "Disc"},
      {"/home/u/holiday.mp4", "holiday"},
      {"/home/u/my.trip.mkv", "my.trip"},
      {"/VTS_01_1.VOB", "DVD Titleset"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TitlesetNameFor(c.path), c.name) << c.path;
}

TEST(MediaRules, VobToIfoNamesFoundWithoutRegardToCase)
{
  // The title part becomes 0 and the extension lower-case, so on a case-sensitive file system the
  // result may need FindFileNoCase to match the real file.
  EXPECT_EQ(VobIfoCandidate("/d/VIDEO_TS/VTS_01_3.VOB"), "/d/VIDEO_TS/VTS_01_0.ifo");
  EXPECT_EQ(VobIfoCandidate("/d/VIDEO_TS/VTS_01_0.VOB"), "/d/VIDEO_TS/VTS_01_0.ifo");
  EXPECT_EQ(VobIfoCandidate("/d/movie.vob"), "/d/movie.ifo");

  const fs::path dir = test::TestFolder("app_media_rules");
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // search.
  std::ofstream(dir / "VTS_01_0.IFO") << "x";
  auto found = FindFileNoCase(dir.string(), "vts_01_0.ifo");
  ASSERT_TRUE(found);
  // The name comes back as the disk spells it, not as it was asked for.
  EXPECT_EQ(fs::path(*found).filename(), "VTS_01_0.IFO");
  EXPECT_FALSE(FindFileNoCase(dir.string(), "VTS_02_0.IFO"));
}

TEST(MediaRules, DurationCheck)
{
  // LL is needed because 3,600,000,000 does not fit a 32-bit int.
  const std::int64_t hour = 3600LL * 1000000;
  EXPECT_TRUE(DurationAcceptable(hour, 1'000'000'000, false));
  EXPECT_FALSE(DurationAcceptable(0, 1000, false));
  EXPECT_TRUE(DurationAcceptable(5 * hour, 1000, false));
  EXPECT_FALSE(DurationAcceptable(5 * hour + 1, 1000, false)) << "five hours and a microsecond";
  // 60 Mbit/s: too fast unless the video is raw.
  EXPECT_FALSE(DurationAcceptable(1000000, 60'000'000 / 8, false));
  // 7,500,000 bytes in one second are 60 Mbit/s, accepted here only through the last argument,
  // which marks raw video.
  EXPECT_TRUE(DurationAcceptable(1000000, 60'000'000 / 8, true));
  EXPECT_TRUE(DurationAcceptable(1000000, 50'000'000 / 8, false));
}

TEST(MediaRules, ExtensionKinds)
{
  EXPECT_TRUE(ExtensionHasKind("a/b.SRT", MK_SUBTITLE));
  EXPECT_TRUE(ExtensionHasKind("x.mp4", MK_VIDEO));
  EXPECT_TRUE(ExtensionHasKind("x.m4a", MK_AUDIO));
  // Kinds are not exclusive: m4a passes as audio and as video.
  EXPECT_TRUE(ExtensionHasKind("x.m4a", MK_VIDEO));
  EXPECT_FALSE(ExtensionHasKind("x.mp4", MK_SUBTITLE));
  EXPECT_TRUE(IsProjectFile("/p/trip.Quivproj"));
  EXPECT_TRUE(IsProjectFile("/p/trip.QUIVPROJ"));
  EXPECT_FALSE(IsProjectFile("/p/trip.xml"));
}

} // namespace
} // namespace qv
