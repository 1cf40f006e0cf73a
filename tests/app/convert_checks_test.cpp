// Checks before a build: space, quality gate, the DVD folder's name and which folders may
// be erased.
#include "app/convert_checks.h"
#include "app/run_settings.h"
#include "common/log_capture.h"
#include "common/test_folder.h"
#include "foundation/standard_folders.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace fs = std::filesystem;

namespace qv {
namespace {

TEST(ConvertChecks, FreeSpaceAndIsoDoubling)
{
  const std::int64_t mb = 1 << 20;
  EXPECT_EQ(SpaceNeeded(4300, false), 4300 * mb);
  EXPECT_EQ(SpaceNeeded(4300, true), 8600 * mb);
  auto free = [](std::int64_t bytes) {
    return FreeSpaceQuery([bytes](const std::string&) { return bytes; });
  };
  EXPECT_TRUE(EnoughFreeSpace(free(8600 * mb), "/w", SpaceNeeded(4300, true)));
  EXPECT_FALSE(EnoughFreeSpace(free(8600 * mb - 1), "/w", SpaceNeeded(4300, true)));
  EXPECT_TRUE(EnoughFreeSpace(free(4300 * mb), "/w", SpaceNeeded(4300, false)));
  EXPECT_TRUE(EnoughFreeSpace([](const std::string&) { return std::nullopt; }, "/w", 1)) << "unknown volume";
  EXPECT_EQ(ProjectSizeFor(4300), 4270 * mb)
      << "the target counts in megabytes of 2^20 bytes, as the space does";
}

TEST(ConvertChecks, QualityGateAtOneMegabitPerSecond)
{
  const std::int64_t second = 1000000;
  EXPECT_TRUE(QualityAcceptable(125000, second)) << "exactly 1,000,000 bit/s passes";
  EXPECT_FALSE(QualityAcceptable(125000, second + 8)) << "just below warns";
  EXPECT_FALSE(QualityAcceptable(124999, second));
  EXPECT_TRUE(QualityAcceptable(0, 0)) << "no duration, nothing to judge";
}

// The volume label of the disc: the renamed project's name, else the source's own name (a
// DVD's title folder, the label of a mount reached through numbered folders). Only '/'
// separates the parts of a name: a backslash is a character of the file's name. The extension
// goes, and with it a name that is nothing else; no name starts with a dot, which would hide
// the folder.
TEST(ConvertChecks, VolumeNames)
{
  auto mount = [](std::string point, std::string label) {
    return MountLookup([point, label](const std::string&) { return TMountInfo{point, label}; });
  };
  const struct
  {
    const char* what;
    std::string file;
    MountLookup mounts;
    std::string project;
    bool renamed;
    std::string name;
  } cases[] = {
      {"DVD title file", "/media/d/MOVIE/VIDEO_TS/VTS_01_1.VOB", mount("/media/d", "DISC"), "", false,
       "MOVIE"},
      {"numbers up to a labelled mount", "/media/u/12/34.avi", mount("/media/u", "DATA"), "", false, "DATA"},
      {"label loses forbidden characters", "/media/u/12/34.avi", mount("/media/u", "MY:DISC."), "", false,
       "MYDISC"},
      {"numbers up to an unlabelled mount", "/media/u/12/34.avi", mount("/media/u", ""), "", false,
       "converted_DVD"},
      {"plain file", "/home/u/videos/holiday.mp4", mount("/", ""), "", false, "holiday"},
      {"trailing dots and blanks go", "/home/u/trip ..mp4", mount("/", ""), "", false, "trip"},
      {"BDMV and STREAM skipped", "/m/Film/BDMV/STREAM/00001.m2ts", mount("/m", "X"), "", false, "Film"},
      {"renamed project wins", "/home/u/holiday.mp4", mount("/", ""), "Summer: 2026", true, "Summer 2026"},
      {"project name not renamed is ignored", "/home/u/holiday.mp4", mount("/", ""), "My DVD", false,
       "holiday"},
      {"cut to 32 characters", "/h/" + std::string(40, 'x') + ".mp4", mount("/", ""), "", false,
       std::string(32, 'x')},
      {"renamed project cut to 32", "/h/a.mp4", mount("/", ""), std::string(40, 'p'), true,
       std::string(32, 'p')},
      {"no mount information", "/a/b/c.mkv", MountLookup(), "", false, "c"},
      {"a backslash before the extension", "in/x\\.mp4", MountLookup(), "", false, "x\\"},
      {"a backslash inside", "/v/a\\b.mp4", MountLookup(), "", false, "a\\b"},
      {"the part before the backslash counts", "/v/x\\b.mp4", MountLookup(), "", false, "x\\b"},
      {"nothing but an extension", "/v/clips/.mp4", MountLookup(), "", false, "clips"},
      {"two dots and an extension", "/v/clips/..mp4", MountLookup(), "", false, "clips"},
      {"nothing anywhere", "/.mp4", MountLookup(), "", false, "converted_DVD"},
      {"a hidden file", "/v/.hidden.mp4", MountLookup(), "", false, "hidden"},
      {"dots and a blank before the name", "/v/.. trip.mp4", MountLookup(), "", false, "trip"},
      {"trailing dots and blanks", "/v/trip. . .mp4", MountLookup(), "", false, "trip"},
      {"a dot left at the end by the cut", "/v/" + std::string(31, 'x') + ".y.mp4", MountLookup(), "", false,
       std::string(31, 'x')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VolumeNameFor(c.file, c.project, c.renamed, c.mounts), c.name) << c.what;
}

TEST(ConvertChecks, DvdFolderIsTheParentOfVideoTs)
{
  EXPECT_EQ(DvdFolderOf("/w/QuivandaDVD/holiday/VIDEO_TS"), "/w/QuivandaDVD/holiday");
  EXPECT_EQ(DvdFolderOf("/w/QuivandaDVD/holiday/VIDEO_TS/"), "/w/QuivandaDVD/holiday");
  EXPECT_EQ(DvdFolderOf("/w/QuivandaDVD/holiday/VIDEO_TS/VTS_01_1.VOB"), "/w/QuivandaDVD/holiday");
}

class DeletionGuard : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root = test::TestFolder("app_deletion_guard");
    fs::remove_all(root);
    fs::create_directories(root / "work");
  }
  fs::path MakeDvd(const std::string& name)
  {
    fs::path d = root / "work" / name;
    fs::create_directories(d / "VIDEO_TS");
    fs::create_directories(d / "AUDIO_TS");
    std::ofstream(d / "VIDEO_TS" / "VIDEO_TS.IFO") << "x";
    std::ofstream(d / "engine.log") << "x";
    return d;
  }
  fs::path root;
};

TEST_F(DeletionGuard, OnlyDvdOutputFoldersAreErased)
{
  const std::string work = (root / "work").string();
  fs::path dvd = MakeDvd("holiday");
  fs::path withImage = MakeDvd("iso");
  std::ofstream(withImage / "iso.iso") << "x";
  fs::path foreign = MakeDvd("photos");
  std::ofstream(foreign / "family.jpg") << "x";
  fs::path plain = root / "work" / "plain";
  fs::create_directories(plain / "sub");

  EXPECT_TRUE(IsDeletableDvdFolder(dvd.string(), work));
  EXPECT_TRUE(IsDeletableDvdFolder(withImage.string(), work));
  EXPECT_FALSE(IsDeletableDvdFolder(foreign.string(), work)) << "holds a file of the user";
  EXPECT_FALSE(IsDeletableDvdFolder(plain.string(), work)) << "no VIDEO_TS";
  EXPECT_FALSE(IsDeletableDvdFolder("/", work));
  EXPECT_FALSE(IsDeletableDvdFolder(std::getenv("HOME"), work));
  EXPECT_FALSE(IsDeletableDvdFolder(work, work)) << "the working folder itself";
  EXPECT_FALSE(IsDeletableDvdFolder(root.string(), work)) << "a folder holding the working folder";
  EXPECT_FALSE(IsDeletableDvdFolder((root / "missing").string(), work));

  EXPECT_FALSE(DeleteDvdFolder(foreign.string(), work));
  EXPECT_TRUE(fs::exists(foreign / "family.jpg"));
  EXPECT_TRUE(DeleteDvdFolder(dvd.string(), work));
  EXPECT_FALSE(fs::exists(dvd));
}

TEST(ConvertChecks, WorkingFolderWithDvdShapeIsStillGuarded)
{
  // A working folder that itself looks like a DVD folder is never erased.
  fs::path wf = test::TestFolder("app_guard_wf");
  fs::remove_all(wf);
  fs::create_directories(wf / "VIDEO_TS");
  EXPECT_FALSE(IsDeletableDvdFolder(wf.string(), wf.string() + "/"));
}

// The stored working folder is used only as a full path of this system: "~" is the home
// folder; an empty, relative or network value would put the DVD below whatever folder the
// program was started in, or at the root, and gives way to the documents folder with a
// warning naming it.
TEST(ConvertChecks, TheWorkingFolderSettingIsAFullPathOfThisSystem)
{
  const struct
  {
    const char* stored;
    const char* folder; // empty: refused
    const char* why;
  } cases[] = {
      {"/srv/dvd/", "/srv/dvd", ""},
      {"~", "/home/u", ""},
      {"~/Videos/DVD", "/home/u/Videos/DVD", ""},
      {"", "", "empty"},
      {"dvd", "", "not a full path"},
      {"./dvd", "", "not a full path"},
      {"~other/dvd", "", "not a full path"},
      {"123", "", "not a full path"},
      {"C:\\Users\\u\\Documents\\QuivandaDVD", "", "not a full path"},
      {"\\\\server\\share\\x", "", "network path"},
      {"//server/share/x", "", "network path"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(UsableWorkingFolder(c.stored, "/home/u", why), c.folder) << c.stored;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.stored << ": " << why;
  }

  MemoryKeyValueStore keys;
  TRunSettings run("/nonexistent", keys);
  const std::string documents = (fs::path(MyDocumentsFolder()) / "QuivandaDVD").string();
  for (const char* stored : {"relative/dvd", "\\\\server\\share\\x", ""}) {
    test::LogCapture log;
    run.Settings().SetGen_Workingfolder(stored);
    EXPECT_EQ(run.WorkingFolder(), documents) << stored;
    EXPECT_EQ(run.WorkingFolder(), documents) << stored;
    EXPECT_EQ(log.count_containing("The working folder \"" + std::string(stored) + "\" cannot be used"), 1)
        << stored;
  }
}

TEST(ConvertChecks, SourceInsideTheFolderToReplace)
{
  fs::path root = test::TestFolder("app_source_inside");
  fs::create_directories(root / "holiday" / "VIDEO_TS");
  fs::create_directories(root / "holiday2");
  const std::string ifo = (root / "holiday" / "VIDEO_TS" / "VIDEO_TS.IFO").string();
  const std::string folder = (root / "holiday").string();
  const struct
  {
    std::vector<std::string> files;
    std::string inside;
  } cases[] = {
      {{"/srv/film.mkv", ifo}, ifo},
      {{(root / "holiday2" / "film.mkv").string()}, ""}, // a name that only begins the same
      {{(root / "holiday2" / ".." / "holiday" / "a.srt").string()},
       (root / "holiday2" / ".." / "holiday" / "a.srt").string()},
      {{folder}, ""}, // the folder itself is no file inside it
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileInsideFolder(c.files, folder + "/"), c.inside);
}

TEST(ConvertChecks, TargetSizeNames)
{
  const struct
  {
    std::int64_t mb;
    const char* name;
  } cases[] = {{650, "CD"},      {600, "Custom"}, {4250, "Custom"}, {4300, "DVD5"},  {4350, "DVD5"},
               {4351, "Custom"}, {8150, "DVD9"},  {8050, "Custom"}, {8151, "Custom"}};
  for (const auto& c : cases)
    EXPECT_EQ(TargetSizeName(c.mb), c.name) << c.mb;
}

// A title's sound plays on every player when one of its tracks is AC-3 or PCM, or MPEG audio
// on PAL; a title whose only sound is kept DTS is named, one without sound is not.
TEST(ConvertChecks, TitlesWhoseOnlySoundIsDts)
{
  struct Case
  {
    const char* what;
    bool pal;
    std::vector<AVCodecID> tracks;
    bool named;
  };
  const Case cases[] = {
      {"DTS alone", true, {AV_CODEC_ID_DTS}, true},
      {"two DTS tracks", false, {AV_CODEC_ID_DTS, AV_CODEC_ID_DTS}, true},
      {"DTS and AC-3", true, {AV_CODEC_ID_DTS, AV_CODEC_ID_AC3}, false},
      {"DTS and PCM", false, {AV_CODEC_ID_DTS, AV_CODEC_ID_PCM_S16LE}, false},
      {"DTS and MPEG audio on PAL", true, {AV_CODEC_ID_DTS, AV_CODEC_ID_MP2}, false},
      {"DTS and MPEG audio on NTSC", false, {AV_CODEC_ID_MP2, AV_CODEC_ID_DTS}, true},
      {"AC-3 alone", false, {AV_CODEC_ID_AC3}, false},
      {"no sound", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The title under test stands second, after one that plays everywhere.
    Tinput_titlesets p;
    static_cast<Tinput_titleset*>(p.Add())->output.audio.AddStream()->st_codec_id = AV_CODEC_ID_AC3;
    auto* ts = static_cast<Tinput_titleset*>(p.Add());
    ts->img_processings.SetPal(c.pal);
    for (AVCodecID codec : c.tracks)
      ts->output.audio.AddStream()->st_codec_id = codec;
    EXPECT_EQ(TitlesetsWithOnlyDtsSound(p), c.named ? std::vector<int>{2} : std::vector<int>{});
  }
}

} // namespace
} // namespace qv
