// The DVD folder a run may erase and the name it gets: only a folder holding nothing but
// what the build writes is erased, and a source name's control characters never reach it.
#include "app/convert_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
