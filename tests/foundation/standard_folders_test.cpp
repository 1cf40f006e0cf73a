/*
 * Checks how folders for data, logs and documents are found from the home folder and the XDG
 * variables, and how file paths are put together from them. The fixture gives each test a
 * temporary home and clears the variables, so the account running the tests does not affect the
 * results. The environment belongs to the whole process, so it is put back after each test.
 */
#include "foundation/standard_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace qv {
namespace {

// Runs a test with a private home and XDG environment, restored afterwards.
class SpecialPaths : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // `mkdtemp` writes the chosen name into this array, so it cannot be a string literal.
    char name[] = "/tmp/qv_home_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    home_ = name;
    for (const char* var : kVars) {
      const char* value = std::getenv(var);
      // The value is copied before `unsetenv`, after which the pointer from `getenv` may no longer
      // hold. An absent variable is kept as `nullopt`, so that it is unset again later and not
      // left empty.
      saved_.emplace_back(var, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(var);
    }
    // This has to follow the loop, which unsets HOME as well.
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override
  {
    for (auto& [var, value] : saved_) {
      if (value)
        setenv(var, value->c_str(), 1);
      else
        unsetenv(var);
    }
    std::system(("rm -rf '" + home_ + "'").c_str());
  }
  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                          "XDG_DATA_DIRS"};
  std::string home_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SpecialPaths, DefaultsBelowHome)
{
  EXPECT_EQ(get_special_path(SP_APPDATA, "Qel", "x.log"), home_ + "/.local/share/Qel/x.log");
  EXPECT_EQ(get_special_path(SP_LOGS, "Qel", "x.log"), home_ + "/.local/state/Qel/x.log");
  EXPECT_EQ(get_special_path(SP_MYDOCUMENTS, "", "a.Quivproj"), home_ + "/Documents/a.Quivproj");
  EXPECT_EQ(get_special_path(SP_COMMONAPPDATA, "q", "f"), "/usr/local/share/q/f");
}

TEST_F(SpecialPaths, XdgVariablesAndUserDirs)
{
  // The trailing slash must not show up twice in the result.
  setenv("XDG_DATA_HOME", "/data/home/", 1);
  // A relative value is passed over, so logs stay at their default below home.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  // The empty first entry is skipped, which makes `/opt/share` the first usable one.
  setenv("XDG_DATA_DIRS", ":/opt/share:/usr/share", 1);
  EXPECT_EQ(get_special_path(SP_APPDATA, "Qel\\sub", "x"), "/data/home/Qel/sub/x");
  EXPECT_EQ(get_special_path(SP_LOGS, "", "x"), home_ + "/.local/state/x");
  EXPECT_EQ(SpecialFolderPath(SP_COMMONAPPDATA), "/opt/share");

  ASSERT_EQ(system(("mkdir -p '" + home_ + "/.config'").c_str()), 0);
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(home_ + "/.config/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(MyDocumentsFolder(), home_ + "/Dokumente");
  // An entry naming the home folder itself counts as none, and the default applies. The file has
  // to be read again for this, as the previous answer was different.
  std::ofstream(home_ + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
  EXPECT_EQ(MyDocumentsFolder(), home_ + "/Documents");
}

// A fresh account has no documents folder: the dialogs open on the nearest folder that exists.
TEST_F(SpecialPaths, DialogsStartInAFolderThatExists)
{
  ASSERT_EQ(system(("mkdir -p '" + home_ + "/films/2026' && touch '" + home_ + "/films/clip.mp4'").c_str()),
            0);
  const struct
  {
    // `gone/deeper` climbs two levels to `films`, and a file leads to the folder holding it. Empty
    // and relative requests go to home, not to the working directory.
    std::string asked, start;
  } cases[] = {
      {home_ + "/films/2026", home_ + "/films/2026"},
      {home_ + "/films/2026/", home_ + "/films/2026"},
      {home_ + "/films/gone/deeper", home_ + "/films"},
      {home_ + "/films/clip.mp4", home_ + "/films"},
      {MyDocumentsFolder(), home_},
      {"", home_},
      {"relative/folder", home_},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExistingFolderFor(c.asked), c.start) << c.asked;
}

TEST_F(SpecialPaths, CompositionRules)
{
  EXPECT_EQ(get_special_path(SP_ABSOLUTE, "/var/logs", "x.log"), "/var/logs/x.log");
  EXPECT_EQ(get_special_path(SP_ABSOLUTE, "/var/logs/", "x.log"), "/var/logs/x.log");
  // A value outside the enumeration gives an empty path, not the remaining parts joined without a
  // base.
  EXPECT_EQ(get_special_path(static_cast<Tspecial_Path>(42), "a", "b"), "");
  EXPECT_EQ(get_special_path(SP_NONE, "", "f"), SpecialFolderPath(SP_NONE) + "/f");
  const std::string exe_folder = SpecialFolderPath(SP_EXELOCATION);
  EXPECT_FALSE(exe_folder.empty());
  EXPECT_EQ(ProgramResourceFolder(), ProgramFilesFolder() + "/share/quivanda");
}

} // namespace
} // namespace qv
