/*
 * Works out base folders from environment variables, the password database, the desktop's
 * user-dirs.dirs and the program's own path, then builds file paths on them. A caller's kind goes
 * through get_special_path to SpecialFolderPath, which picks the folder function. Results are not
 * kept here, so each call reads its sources again. No folder is created, and an empty text means
 * that no base could be found.
 */
#include "foundation/standard_folders.h"

#include "foundation/path_utils.h"
#include "foundation/utils.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

std::string HomeFolder()
{
  if (const char* home = std::getenv("HOME"); home && *home) return UniExcludeBackslash(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// An XDG variable must hold an absolute path to count; otherwise the default applies.
std::string XdgFolder(const char* variable, const char* default_below_home)
{
  // A relative value is passed over as if the variable were unset: ".cache/x" does not start with
  // '/', so the default below the home folder is used.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return UniExcludeBackslash(value);
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/" + default_below_home;
}

std::string FirstDataDir()
{
  std::vector<std::string> dirs;
  if (const char* value = std::getenv("XDG_DATA_DIRS")) SplitToList(value, dirs, ":");
  // The first absolute entry wins, whether or not the folder exists; empty and relative entries
  // are skipped.
  for (const auto& dir : dirs)
    if (!dir.empty() && dir[0] == '/') return UniExcludeBackslash(dir);
  return "/usr/local/share";
}

// The value xdg-user-dir reports: XDG_<NAME>_DIR of user-dirs.dirs, "$HOME" expanded.
std::string UserDir(const std::string& name)
{
  std::ifstream in(XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  const std::string key = "XDG_" + name + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    line = TrimBlanks(line);
    // The key must open the line, so a line starting with '#' never matches. The first matching
    // line decides, even when its value is rejected below.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // "$HOME" is five characters long: with the home /home/u, "$HOME/Docs" becomes /home/u/Docs.
    if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
    if (value.empty() || value[0] != '/') return {};
    return UniExcludeBackslash(value);
  }
  return {};
}

} // namespace

std::string UserHomeFolder()
{
  return HomeFolder();
}

std::string AppDataFolder()
{
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string LogStateFolder()
{
  return XdgFolder("XDG_STATE_HOME", ".local/state");
}

std::string MyDocumentsFolder()
{
  const std::string documents = UserDir("DOCUMENTS");
  const std::string home = HomeFolder();
  // The desktop answers the home folder itself when no documents folder is set up.
  if (!documents.empty() && documents != home) return documents;
  return home.empty() ? std::string() : home + "/Documents";
}

std::string ExistingFolderFor(const std::string& folder)
{
  std::error_code ec;
  std::filesystem::path at = std::filesystem::path(folder).lexically_normal();
  if (!at.has_filename()) at = at.parent_path(); // a trailing separator
  // A relative path never enters the loop and ends at the home folder.
  while (!at.empty() && at.is_absolute()) {
    // The error code form does not throw; a folder that cannot be examined counts as missing and
    // the search climbs on.
    if (std::filesystem::is_directory(at, ec)) return at.string();
    // The root is its own parent, so without this test the loop would never end there.
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  return HomeFolder();
}

std::string PersonalFolder()
{
  return MyDocumentsFolder();
}

std::string FontsFolder()
{
  const std::string data = AppDataFolder();
  return data.empty() ? std::string() : data + "/fonts";
}

std::string ProgramFolder()
{
  return UniExtractFilePath(GetModuleFileNameStr());
}

std::string ProgramFilesFolder()
{
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : UniExtractFilePath(folder);
}

std::string ProgramResourceFolder()
{
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : UniExpandPath(folder, "../share/quivanda");
}

std::string WindowsFolder()
{
  return "/";
}

std::string SystemFolder()
{
  return "/usr/bin";
}

std::string SystemFolderOrEnv()
{
  std::string folder = SystemFolder();
  if (folder.empty())
    if (const char* value = std::getenv("system")) folder = value;
  return folder;
}

std::string SpecialFolderPath(Tspecial_Path kind)
{
  switch (kind) {
  case SP_NONE:
    return UniGetCurrentDir();
  case SP_EXELOCATION:
    return ProgramFolder();
  case SP_MYDOCUMENTS:
    return MyDocumentsFolder();
  case SP_COMMONDOCUMENTS:
  case SP_COMMONAPPDATA:
    return FirstDataDir();
  case SP_APPDATA:
    return AppDataFolder();
  case SP_WINDOWS:
    return WindowsFolder();
  case SP_SYSTEM:
    return SystemFolderOrEnv();
  case SP_LOGS:
    return LogStateFolder();
  case SP_ABSOLUTE:
    // No base belongs to this kind; get_special_path takes its sub-folder as the whole folder
    // before it would get here.
    break;
  }
  return {};
}

std::string get_special_path(Tspecial_Path kind, std::string_view sub_folder, std::string_view file_name)
{
  std::string folder;
  if (kind == SP_ABSOLUTE) {
    folder = sub_folder;
  } else {
    // A number outside the enum gives an empty text, not a bare file name that would land in the
    // current folder.
    if (kind < SP_NONE || kind > SP_LOGS) return {};
    // The sub-folders are the program's own or come from its language files.
    folder = UniIncludeBackslash(SpecialFolderPath(kind)) + PathFromStoredText(sub_folder);
  }
  return UniIncludeBackslash(folder) + std::string(file_name);
}

} // namespace qv
