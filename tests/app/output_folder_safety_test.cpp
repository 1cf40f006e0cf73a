// The DVD folder a run may erase and the name it gets: only a folder holding nothing but
// what the build writes is erased, and a source name's control characters never reach it.
#include "app/convert_checks.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

class OutputFolderSafety : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(QV_TEST_BUILD_DIR) /
           ("folder_safety_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "work");
  }
  void TearDown() override { fs::remove_all(root); }

  static void Touch(const fs::path& p)
  {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Everything a build (or an earlier version's build) leaves in a DVD folder.
  fs::path MakeFullDvd(const std::string& name)
  {
    const fs::path d = work() / name;
    for (const char* f : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_0.BUP",
                          "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_12_9.VOB", "Muxer.Tmp"})
      Touch(d / "VIDEO_TS" / f);
    fs::create_directories(d / "AUDIO_TS");
    for (const char* f : {"chp3_160x120_95500ms.yuv", "bg0_720x576_0ms.yuv", "title1_0ms.wav",
                          "chapter2_500ms.ac3", "titleset1_1200ms.mp2", "index1_0ms.dts"})
      Touch(d / "MENU_SNAPS" / f);
    Touch(d / "engine.log");
    Touch(d / "multipass_stats.log");
    Touch(d / (name + ".iso"));
    return d;
  }
  fs::path work() const { return root / "work"; }

  fs::path root;
};

TEST_F(OutputFolderSafety, AFolderOfTheBuildsOwnFilesIsErased)
{
  const fs::path dvd = MakeFullDvd("holiday");
  EXPECT_EQ(DvdFolderRefusal(dvd.string(), work().string()), "");
  std::string why;
  EXPECT_TRUE(DeleteDvdFolder(dvd.string(), work().string(), &why)) << why;
  EXPECT_FALSE(fs::exists(dvd));
}

TEST_F(OutputFolderSafety, AnyForeignEntryKeepsTheWholeFolder)
{
  const struct
  {
    const char* what;
    std::string foreign; // below the DVD folder
    bool folder = false;
    std::string named = {}; // the entry the refusal names, when not the foreign one itself
  } cases[] = {
      {"a note inside VIDEO_TS", "VIDEO_TS/notes.txt"},
      {"an image of another name beside VIDEO_TS", "wedding.iso"},
      {"an image of this name inside VIDEO_TS", "VIDEO_TS/holiday.iso"},
      {"a DVD file name in the wrong folder", "VTS_01_1.VOB"},
      {"a file in AUDIO_TS", "AUDIO_TS/track01.wav"},
      {"a picture among the snapshots", "MENU_SNAPS/holiday.jpg"},
      {"a folder inside VIDEO_TS", "VIDEO_TS/backup", true},
      {"a file deeper down", "VIDEO_TS/backup/VTS_01_1.VOB", false, "VIDEO_TS/backup"},
      {"a top-level folder of the user", "photos", true},
      {"a run file inside VIDEO_TS", "VIDEO_TS/engine.log"},
      {"a DVD name in another case", "VIDEO_TS/vts_01_1.vob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dvd = MakeFullDvd("holiday");
    const fs::path foreign = dvd / c.foreign;
    if (c.folder)
      fs::create_directories(foreign);
    else
      Touch(foreign);
    const std::string refusal = DvdFolderRefusal(dvd.string(), work().string());
    const fs::path named = c.named.empty() ? foreign : dvd / c.named;
    EXPECT_NE(refusal.find("\"" + named.string() + "\" was not made by this program"), std::string::npos)
        << refusal;
    std::string why;
    EXPECT_FALSE(DeleteDvdFolder(dvd.string(), work().string(), &why));
    EXPECT_EQ(why, refusal);
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << "nothing of the folder goes";
    fs::remove_all(dvd);
  }
}

TEST_F(OutputFolderSafety, LinksAndFoldersWithoutVideoTsAreKept)
{
  // A link named like a DVD file would take the erase somewhere else; the build never makes one.
  const fs::path outside = root / "outside.vob";
  Touch(outside);
  const fs::path linked = MakeFullDvd("linked");
  fs::create_symlink(outside, linked / "VIDEO_TS" / "VTS_02_1.VOB");
  EXPECT_FALSE(DeleteDvdFolder(linked.string(), work().string()));
  EXPECT_TRUE(fs::exists(linked / "VIDEO_TS" / "VTS_02_1.VOB"));

  const fs::path real = MakeFullDvd("real");
  fs::create_directory_symlink(real, work() / "alias");
  EXPECT_FALSE(DeleteDvdFolder((work() / "alias").string(), work().string()));
  EXPECT_TRUE(fs::exists(real / "VIDEO_TS" / "VIDEO_TS.IFO"));

  const fs::path bare = work() / "bare";
  fs::create_directories(bare / "AUDIO_TS");
  EXPECT_NE(DvdFolderRefusal(bare.string(), work().string()).find("VIDEO_TS"), std::string::npos);
  EXPECT_TRUE(fs::exists(bare / "AUDIO_TS"));
}

// Nothing is written through a link at the DVD folder's or the image's place, whatever it
// points to; a file where the folder goes, or a folder where the image goes, is refused too.
TEST_F(OutputFolderSafety, LinksAtTheOutputPlacesAreRefused)
{
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere / "empty");
  Touch(elsewhere / "full" / "keep.txt");
  Touch(elsewhere / "decoy.iso");
  const fs::path folder = work() / "clip", image = work() / "clip.iso";
  struct Case
  {
    const char* what;
    std::function<void()> plant;
    const char* refusal; // empty: accepted
  };
  const std::vector<Case> cases{
      {"nothing there", [] {}, ""},
      {"a folder and an image of earlier runs",
       [&] {
         fs::create_directories(folder / "VIDEO_TS");
         Touch(image);
       },
       ""},
      {"folder linked to an empty folder", [&] { fs::create_directory_symlink(elsewhere / "empty", folder); },
       "clip\" is a link"},
      {"folder linked to a full folder", [&] { fs::create_directory_symlink(elsewhere / "full", folder); },
       "clip\" is a link"},
      {"folder linked to nothing", [&] { fs::create_directory_symlink(elsewhere / "none", folder); },
       "clip\" is a link"},
      {"a file where the folder goes", [&] { Touch(folder); }, "clip\" is not a folder"},
      {"image linked to a file", [&] { fs::create_symlink(elsewhere / "decoy.iso", image); },
       "clip.iso\" is a link"},
      {"image linked to nothing", [&] { fs::create_symlink(elsewhere / "made.iso", image); },
       "clip.iso\" is a link"},
      {"a folder where the image goes", [&] { fs::create_directories(image); }, "clip.iso\" is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(image);
    c.plant();
    const std::string why = OutputPlaceRefusal(folder.string(), image.string());
    if (*c.refusal)
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    else
      EXPECT_EQ(why, "");
  }
  // Without an image to write, only the folder's place counts.
  fs::remove_all(folder);
  EXPECT_EQ(OutputPlaceRefusal(folder.string(), ""), "");
}

// One run holds a DVD folder (and its image) at a time. The lock lies beside the folder,
// never in it, is gone once released, and a link at its place is not followed.
TEST_F(OutputFolderSafety, OneRunAtATimeHoldsAnOutputFolder)
{
  const fs::path folder = work() / "clip";
  const fs::path file = TOutputLock::FileFor(folder.string());
  EXPECT_EQ(file.parent_path(), work());
  std::string why;
  bool busy = true;
  {
    auto first = TOutputLock::TryAcquire(folder.string(), why, busy);
    ASSERT_NE(first, nullptr) << why;
    EXPECT_FALSE(busy);
    EXPECT_TRUE(fs::exists(file));
    auto second = TOutputLock::TryAcquire(folder.string(), why, busy);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(busy);
    EXPECT_NE(why.find(folder.string()), std::string::npos) << why;
    // Another folder is another lock.
    EXPECT_NE(TOutputLock::TryAcquire((work() / "other").string(), why, busy), nullptr) << why;
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(TOutputLock::TryAcquire(folder.string(), why, busy), nullptr) << why;

  const fs::path outside = root / "outside.lock";
  fs::create_symlink(outside, file);
  EXPECT_EQ(TOutputLock::TryAcquire(folder.string(), why, busy), nullptr);
  EXPECT_FALSE(busy);
  EXPECT_FALSE(fs::exists(outside));
}

// After a build the folder itself is judged: every title set's files there and agreeing with
// its IFO, no source cut short, replaced or removed while it was read, and each title as long
// as its sources within a few frames (else a warning: a source's times may promise more than
// it holds).
TEST_F(OutputFolderSafety, TheBuiltFolderIsCheckedAgainstItsSources)
{
  const fs::path source = fs::path(test::PalDvd()).parent_path(); // one 3 s title
  const fs::path clip = root / "clip.mp4";
  struct Case
  {
    const char* what;
    std::function<void(const fs::path& videoTs)> damage;
    std::int64_t expectedUs;
    const char* error;   // empty: none
    const char* warning; // empty: none
  };
  const std::vector<Case> cases{
      {"as built", [](const fs::path&) {}, 3'000'000, "", ""},
      {"a title VOB gone", [](const fs::path& v) { fs::remove(v / "VTS_01_1.VOB"); }, 3'000'000, "VTS_01",
       ""},
      {"a backup gone", [](const fs::path& v) { fs::remove(v / "VTS_01_0.BUP"); }, 3'000'000, "VTS_01_0", ""},
      {"a backup that differs",
       [](const fs::path& v) {
         auto bytes = test::ReadBytes((v / "VTS_01_0.BUP").string());
         bytes[300] ^= 0x55;
         test::WriteBytes((v / "VTS_01_0.BUP").string(), bytes);
       },
       3'000'000, "backup differ", ""},
      {"a few frames short of its sources", [](const fs::path&) {}, 3'600'000, "",
       "Title 1 is 3.00 sec. long"},
      {"longer than its sources", [](const fs::path&) {}, 2'000'000, "", "its sources 2.00 sec."},
      {"a source whose times promise more", [](const fs::path&) {}, 10'000'000, "", "7.00 sec. are missing"},
      {"a source cut short", [&](const fs::path&) { fs::resize_file(clip, 10); }, 3'000'000,
       "clip.mp4\" was cut short", ""},
      {"a source replaced",
       [&](const fs::path&) {
         std::ofstream(root / "other.mp4") << std::string(2000, 'o');
         fs::rename(root / "other.mp4", clip);
       },
       3'000'000, "clip.mp4\" was replaced", ""},
      {"a source removed", [&](const fs::path&) { fs::remove(clip); }, 3'000'000, "clip.mp4\" was removed",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dvd = work() / "built";
    fs::remove_all(dvd);
    fs::create_directories(dvd);
    fs::copy(source / "VIDEO_TS", dvd / "VIDEO_TS", fs::copy_options::recursive);
    std::ofstream(clip) << std::string(1000, 'v');
    const std::vector<TSourceState> sources = SourceStates({clip.string()});
    c.damage(dvd / "VIDEO_TS");
    const TBuildCheck check = CheckBuiltDvd(dvd.string(), {c.expectedUs}, sources);
    std::string errors, warnings;
    for (const auto& e : check.errors)
      errors += e + "\n";
    for (const auto& w : check.warnings)
      warnings += w + "\n";
    if (*c.error)
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    else
      EXPECT_EQ(errors, "");
    if (*c.warning)
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    else
      EXPECT_EQ(warnings, "");
  }
}

// An NTSC title's playing time counts 30 frames to the second of its time code, and each of
// those seconds lasts 1.001 s: a ten-minute title is not six tenths of a second short.
TEST_F(OutputFolderSafety, AnNtscTitleIsTimedByItsFrameRate)
{
  const fs::path dvd = work() / "ntsc";
  fs::create_directories(dvd);
  fs::copy(fs::path(test::NtscDvd()).parent_path() / "VIDEO_TS", dvd / "VIDEO_TS", fs::copy_options::recursive);
  // The first title's time code becomes 00:10:00 and no frames: 18000 frames at 29.97.
  for (const char* file : {"VTS_01_0.IFO", "VTS_01_0.BUP"})
    ASSERT_TRUE(test::SetFirstTitleTimeCode((dvd / "VIDEO_TS" / file).string(), {0x00, 0x10, 0x00, 0xC0}));
  for (const auto& [expectedUs, warned] : {std::pair<std::int64_t, bool>{600'600'000, false},
                                           std::pair<std::int64_t, bool>{602'000'000, true}}) {
    const TBuildCheck check = CheckBuiltDvd(dvd.string(), {expectedUs}, {});
    EXPECT_EQ(check.errors, std::vector<std::string>{});
    std::string warnings;
    for (const auto& w : check.warnings)
      warnings += w + "\n";
    EXPECT_EQ(warnings.find("Title 1 is 600.60 sec. long") != std::string::npos, warned) << warnings;
    if (!warned) {
      EXPECT_EQ(warnings, "");
    }
  }
}

TEST(VolumeNames, ControlCharactersNeverReachTheFolderName)
{
  const MountLookup none = [](const std::string&) { return std::nullopt; };
  const struct
  {
    const char* what;
    std::string file, project;
    bool renamed;
    std::string name;
  } cases[] = {
      {"a line break inside", "/v/holiday\nparty.mp4", "", false, "holiday party"},
      {"a tab and a carriage return", "/v/a\tb\rc.mp4", "", false, "a b c"},
      {"a line break at the end", "/v/clip\n.mp4", "", false, "clip"},
      {"nothing but control characters", "/v/trip/\x01\x02", "", false, "trip"},
      {"DEL and a C1 control", "/v/x\x7fy\xc2\x85z.mp4", "", false, "x y z"},
      {"in a folder name", "/v/sum\nmer/00001.mts", "", false, "sum mer"},
      {"in the project name", "/v/clip.mp4", "Our\nwedding", true, "Our wedding"},
      {"other characters stay", "/v/caf\xc3\xa9 \xc2\xa0ok.mp4", "", false, "caf\xc3\xa9 \xc2\xa0ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VolumeNameFor(c.file, c.project, c.renamed, none), c.name) << c.what;
}

} // namespace
} // namespace qv
