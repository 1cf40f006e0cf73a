// Project files that cannot be written or read: a failed save records nothing, and a file
// with an unreadable value is refused as a whole, leaving no half-read project.
#include "app/project_files.h"
#include "app_support.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

class ProjectFileFaults : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("qv_projfiles_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text)
  {
    const std::string f = (folder_ / name).string();
    std::ofstream(f, std::ios::binary) << text;
    return f;
  }

  fs::path folder_;
  LogLines log;
};

TEST_F(ProjectFileFaults, FailedSaveKeepsTheNameAndTheUnsavedState)
{
  Tinput_titlesets project;
  project.Add();
  project.Project_Name = "Holiday";
  project.project_name_changed = false;
  TProjectSnapshot snap;

  // A folder in the target's place cannot be replaced by a file.
  const fs::path blocked = folder_ / "trip.Quivproj";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(SaveProjectFile(project, blocked.string(), &snap));
  EXPECT_EQ(project.Project_Name, "Holiday");
  EXPECT_FALSE(project.project_name_changed);
  EXPECT_TRUE(snap.Changed(project)) << "nothing was saved";
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(log.count_containing("cannot be written"), 1);

  // A folder that does not exist.
  EXPECT_FALSE(SaveProjectFile(project, (folder_ / "none" / "trip.Quivproj").string(), &snap));
  EXPECT_EQ(project.Project_Name, "Holiday");
  EXPECT_TRUE(snap.Changed(project));

  const fs::path good = folder_ / "trip2.Quivproj";
  ASSERT_TRUE(SaveProjectFile(project, good.string(), &snap));
  EXPECT_EQ(project.Project_Name, "trip2");
  EXPECT_TRUE(project.project_name_changed);
  EXPECT_FALSE(snap.Changed(project));
  for (const auto& e : fs::directory_iterator(folder_))
    EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file left: " << e.path();
}

// The smallest project file the loader reads: one titleset with one file of one stream, one
// video output and a chapter list, with the values under test put in.
std::string ProjectText(const std::string& pts, const std::string& chapters, const std::string& codec)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
         "<QuivandaDVD>\r\n"
         "  <AppName>QuivandaDVD</AppName>\r\n"
         "  <AppVersion>4.0</AppVersion>\r\n"
         "  <AppMinVersion>2.9.0.296</AppMinVersion>\r\n"
         "  <segments>\r\n"
         "    <Item0>\r\n"
         "      <FileSet><Item0><streams><Item0><Pts_Offset>" +
         pts +
         "</Pts_Offset></Item0><Count>1</Count></streams></Item0><Count>1</Count></FileSet>\r\n"
         "      <Chapters><Count>" +
         chapters +
         "</Count></Chapters>\r\n"
         "      <output><video><Item0><st_codec_id>" +
         codec +
         "</st_codec_id></Item0><Count>1</Count></video></output>\r\n"
         "    </Item0>\r\n"
         "    <Count>1</Count>\r\n"
         "  </segments>\r\n"
         "</QuivandaDVD>\r\n";
}

TEST_F(ProjectFileFaults, UnreadableValueRefusesTheWholeFile)
{
  struct Case
  {
    const char* what;
    std::string pts, chapters, codec;
    bool refused;
  };
  const Case cases[] = {
      {"sound file", "5000", "1", "2", false},
      {"empty 64-bit integer", "", "1", "2", true},
      {"64-bit integer that is no number", "abc", "1", "2", true},
      {"64-bit integer out of range", "99999999999999999999", "1", "2", true},
      {"list claiming 65535 items", "5000", "65535", "2", true},
      {"list claiming 2147483647 items", "5000", "2147483647", "2", true},
      {"unknown codec id", "5000", "1", "-1", true},
      {"codec id beyond every codec", "5000", "1", "2130706432", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Write("p.Quivproj", ProjectText(c.pts, c.chapters, c.codec));
    Tinput_titlesets project;
    project.Add();
    project.Project_Name = "kept";
    TProjectSnapshot snap;
    const int before = log.count_containing("is not a valid project file");
    TLoadResult r;
    ASSERT_NO_THROW(r = LoadProjectFile(project, file, nullptr, &snap));
    EXPECT_EQ(r.refused, c.refused);
    EXPECT_EQ(log.count_containing("File \"" + file + "\" is not a valid project file") - before,
              c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_EQ(project.Count(), 0) << "no half-read project";
      EXPECT_TRUE(project.Project_Name.empty());
    } else {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(project.Segment(0)->Chapters.Count(), 1) << "an all-default item is not stored";
    }
  }
}

} // namespace
} // namespace qv::test
