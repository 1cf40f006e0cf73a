// The built program given a menu template file by "menu=" that cannot make the menus: the run
// ends before anything is converted and says why; a file that lost only its last option
// still makes its menus.
#include "common/system_reason.h"
#include "common/test_folder.h"
#include "common/test_user.h"
#include "convert_support.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string Clip()
{
  const std::string clip =
      MakeMedia("menu_file_160x120.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                                         "sine=f=440:r=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac");
  EXPECT_FALSE(clip.empty());
  return clip;
}

// The shipped text-only template copied into a folder of the test's own, with its text.
std::string CopyOfShippedTemplate(const fs::path& folder)
{
  const fs::path shipped = fs::path(QV_SOURCE_DIR) / "resources" / "templates" / "plain_text";
  fs::create_directories(folder);
  fs::copy(shipped, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return ReadFile(folder / "plain_text.ini");
}

void Write(const fs::path& file, const std::string& text)
{
  std::ofstream(file, std::ios::binary) << text;
}

// Whether a DVD folder was begun anywhere below the run's home.
bool AnyVideoTs(const fs::path& home)
{
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; it != end; it.increment(ec))
    if (it->path().filename() == "VIDEO_TS") return true;
  return false;
}

ProgramRun Convert(const std::string& name, const fs::path& menu, uid_t user = 0)
{
  return RunProgramWithSettings(name, "file='" + Clip() + "' auto=true close menu='" + menu.string() + "'",
                                {}, {}, user);
}

void ExpectRefusedBeforeConverting(const std::string& name, const ProgramRun& r, const fs::path& menu,
                                   const std::string& why)
{
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Menu template \"" + menu.string() + "\" cannot be used: nothing is converted"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("made without"), std::string::npos) << r.out;
  EXPECT_FALSE(AnyVideoTs(TestFolder("home_" + name))) << r.out;
}

TEST(MenuTemplateFileRun, ATemplateThatCannotMakeTheMenusIsRefusedBeforeConverting)
{
  const fs::path folder = TestFolder("templates");
  const std::string whole = CopyOfShippedTemplate(folder);
  ASSERT_GT(whole.size(), 1000u);
  // A cut in the middle of a line three quarters into the file.
  std::size_t mid = whole.size() * 3 / 4;
  while (whole[mid - 1] == '\r' || whole[mid - 1] == '\n' || whole[mid] == '\r' || whole[mid] == '\n')
    ++mid;
  Write(folder / "half.ini", whole.substr(0, whole.size() / 2));
  Write(folder / "mid_line.ini", whole.substr(0, mid));
  Write(folder / "empty.ini", "");
  Write(folder / "garbage.ini", "\x01\x02 not a template\n");

  struct Case
  {
    const char* name;
    const char* file;
    const char* why;
  };
  const Case cases[] = {
      {"missing", "gone.ini", "not found: neither a template file nor a template of"},
      {"empty", "empty.ini", "the file is empty"},
      {"garbage", "garbage.ini", "it is not a template file"},
      {"half", "half.ini", "it has no menu page"},
      {"mid_line", "mid_line.ini", "it has no menu page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = Convert(c.name, folder / c.file);
    ExpectRefusedBeforeConverting(c.name, r, folder / c.file, c.why);
  }
}

// A file the user may not read names the permission. Root reads any file, so as root the
// program runs as a user made for the test.
TEST(MenuTemplateFileRun, AnUnreadableTemplateNamesThePermission)
{
  const fs::path folder = TestFolder("templates");
  CopyOfShippedTemplate(folder);
  const fs::path file = folder / "plain_text.ini";
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  TestUser other;
  uid_t user = 0;
  if (::access(file.c_str(), R_OK) == 0) {
    if (!other.Made()) GTEST_SKIP() << "the file stays readable and no other user can be made here";
    user = other.Uid();
  }
  const ProgramRun r = Convert("unreadable", file, user);
  ExpectRefusedBeforeConverting("unreadable", r, file, "the file cannot be read: " + SystemReason(EACCES));
  EXPECT_EQ(r.out.find("not a template file"), std::string::npos) << r.out;
}

// The file closes with an option of the template as a whole, which has its default: cut
// there, the file still holds every page, and the disc gets its menus.
TEST(MenuTemplateFileRun, ATemplateCutInItsLastOptionMakesItsMenus)
{
  const fs::path folder = TestFolder("templates");
  const std::string whole = CopyOfShippedTemplate(folder);
  ASSERT_TRUE(whole.ends_with("[QWT]\r\nFirst=FALSE\r\n\r\n"));
  const fs::path file = folder / "last_option.ini";
  Write(file, whole.substr(0, whole.size() - 8)); // "First=F"

  const ProgramRun r = Convert("last_option", file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Menu template \"Plain Text\" set on the project (4 page(s))"), std::string::npos)
      << r.out;
  // One title: its main menu is the disc's, in the title set's menu file.
  std::error_code ec;
  EXPECT_GT(fs::file_size(r.dvd / "VIDEO_TS" / "VTS_01_0.VOB", ec), 0u) << r.out;
}

} // namespace
} // namespace qv::test
