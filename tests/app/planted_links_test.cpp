// Links planted at the names the program writes (its files, the temporary files beside them,
// the settings lock) must never carry a write, a truncation or a new file anywhere else.
#include "app/style_preview_store.h"
#include "burn/image_backend.h"
#include "common/test_folder.h"
#include "foundation/folder_copier.h"
#include "platform/file_replace.h"
#include "platform/settings_store.h"
#include "production/av_converter.h"
#include "project/ini_storage.h"
#include "project/menu_template.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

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

// What becomes of a link planted at a name the program writes.
enum class AtTheLink
{
  Kept,     // left where it is: another name than the one written, or a file only ever
            // added to, whose lines then go nowhere else
  Replaced, // the file written takes the link's name by a rename
};

struct PlantCase
{
  const char* what;
  const char* link;    // inside the folder
  bool outside_exists; // the link's target is a file of the user's (else it dangles)
  std::function<bool(const fs::path& folder)> write;
  const char* written; // the file the write makes inside the folder
  AtTheLink at_link = AtTheLink::Kept;
};

// Copies a one-file folder into folder with the folder copier.
bool CopyOneFile(const fs::path& folder)
{
  const fs::path source = folder.parent_path() / "source";
  fs::create_directories(source);
  std::ofstream(source / "clip.vob") << "the copied file";
  TBrowseTree tree;
  if (!tree.BrowseSync(source.string() + "/", true) || !tree.CopyAsync(folder.string() + "/")) return false;
  if (!tree.WaitCopyFinished(60000)) return false;
  // The end is known once its notification has been run.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
       tree.IsCopying() && std::chrono::steady_clock::now() < end;) {
    tree.ProcessNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return tree.LastCopySucceeded();
}

// Has the image writer add a line to its log file log, by a write it refuses at once.
bool ImageWriterLogLine(const std::string& log)
{
  TImageBackend backend;
  std::promise<void> done;
  std::atomic<bool> ended{false};
  backend.RegisterCallback([&](const TBurnEvent& e) {
    if (e.Type == BE_DONE && !ended.exchange(true)) done.set_value();
  });
  backend.SetLogFile(log);
  backend.SetIsoPath("");
  backend.StartIsoWriting("missing.iso");
  done.get_future().wait();
  backend.RegisterCallback({});
  return true;
}

// A menu template of no pictures copied into folder: its own file and the template list.
bool CopyPlainTemplate(const fs::path& folder)
{
  const fs::path source = folder.parent_path() / "template";
  fs::create_directories(source);
  TMenu_Template plain;
  plain.file_name = (source / "Plain.ini").string();
  plain.Path = source.string() + "/";
  return plain.SaveToFile() && plain.CopyTemplate(folder.string());
}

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
      {"a project file", "film.qvp", true,
       [](const fs::path& f) { return XmlStorage("QuivandaDVD").SaveToFile((f / "film.qvp").string()); },
       "film.qvp", AtTheLink::Replaced},
      {"a menu template's file, dangling", "Plain.ini", false,
       [](const fs::path& f) { return IniStorage().SaveToFile((f / "Plain.ini").string()); }, "Plain.ini",
       AtTheLink::Replaced},
      {"the template list", "filelist.txt", true, CopyPlainTemplate, "filelist.txt", AtTheLink::Replaced},
      {"the text-style preview's background", "qel_ts_preview.xml", true,
       [](const fs::path& f) { return SaveBgState((f / "qel_ts_preview.xml").string(), TBgState_saver()); },
       "qel_ts_preview.xml", AtTheLink::Replaced},
      {"the encoder's log", "engine.log", true,
       [](const fs::path& f) {
         AvConverter::ResetEngineLog();
         AvConverter::EngineLogAppend("encoder line\n");
         const bool saved = AvConverter::SaveEngineLog((f / "engine.log").string());
         AvConverter::ResetEngineLog();
         return saved;
       },
       "engine.log", AtTheLink::Replaced},
      {"the image writer's log", "image.log", true,
       [](const fs::path& f) { return ImageWriterLogLine((f / "image.log").string()); }, nullptr},
      {"the image writer's log, dangling", "image.log", false,
       [](const fs::path& f) { return ImageWriterLogLine((f / "image.log").string()); }, nullptr},
      {"the folder copier's file", "clip.vob", true, CopyOneFile, "clip.vob", AtTheLink::Replaced},
      {"the folder copier's former partial name", "clip.vob.part<pid>", true, CopyOneFile, "clip.vob"},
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
    if (c.at_link == AtTheLink::Replaced)
      EXPECT_FALSE(fs::is_symlink(folder / link)) << "the file written replaces the link";
    else
      EXPECT_TRUE(fs::is_symlink(folder / link)) << "a link that is not ours is left where it is";
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.written)));
    }
  }
  SetSettingsWarningHandler(nullptr);
}

} // namespace
} // namespace qv
