// Links planted at the names the program writes (temporary files beside a target, the
// settings lock) must never carry a write, a truncation or a new file anywhere else.
#include "common/test_folder.h"
#include "platform/file_replace.h"
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "Software\\qel\\QuivandaDvd\\4.0";

using test::ReadFile;

std::string Pid()
{
  return std::to_string(::getpid());
}

struct PlantCase
{
  const char* what;
  const char* link;    // inside the folder
  bool outside_exists; // the link's target is a file of the user's (else it dangles)
  std::function<bool(const fs::path& folder)> write;
  const char* written; // the file the write makes inside the folder
};

TEST(PlantedLinks, NothingOutsideTheFolderChanges)
{
  const std::vector<PlantCase> cases = {
      {"a whole-file write's temporary name", "target.tmp.<pid>", true,
       [](const fs::path& f) { return ReplaceFileContent((f / "target").string(), "new", 0600); }, "target"},
      {"the same, dangling", "target.tmp.<pid>", false,
       [](const fs::path& f) { return ReplaceFileContent((f / "target").string(), "new", 0600); }, "target"},
      {"the settings file's temporary name", "settings.reg.tmp.<pid>", true,
       [](const fs::path& f) {
         FileSettingsStore store(f.string(), (f / "machine").string());
         return store.CreateKey(SettingsRoot::CurrentUser, kKey);
       },
       "settings.reg"},
      {"the settings lock, dangling", "settings.lock", false,
       [](const fs::path& f) {
         FileSettingsStore store(f.string(), (f / "machine").string());
         store.CreateKey(SettingsRoot::CurrentUser, kKey);
         return true;
       },
       nullptr},
  };
  SetSettingsWarningHandler([](const std::string&) {});
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = test::TestFolder("case" + std::to_string(index++));
    const fs::path folder = root / "own";
    const fs::path outside = root / "outside.txt";
    fs::create_directories(folder);
    if (c.outside_exists) std::ofstream(outside) << "the user's own text";
    std::string link = c.link;
    if (const auto at = link.find("<pid>"); at != std::string::npos) link.replace(at, 5, Pid());
    fs::create_symlink(outside, folder / link);

    EXPECT_TRUE(c.write(folder));

    if (c.outside_exists) {
      EXPECT_EQ(ReadFile(outside), "the user's own text");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    }
    EXPECT_TRUE(fs::is_symlink(folder / link)) << "a link that is not ours is left where it is";
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.written)));
    }
  }
  SetSettingsWarningHandler(nullptr);
}

} // namespace
} // namespace qv
