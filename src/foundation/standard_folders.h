#pragma once
// Base folders of the program's own files (logs, locale files, the originals file) and
// the desktop's standard folders, after the XDG base-directory rules.
#include <string>
#include <string_view>

namespace qv {

enum Tspecial_Path : int
{
  SP_NONE = 0,            // the current folder
  SP_EXELOCATION = 1,     // the folder of the running program
  SP_MYDOCUMENTS = 2,     // the user's documents
  SP_COMMONDOCUMENTS = 3, // documents shared by all users
  SP_APPDATA = 4,         // the user's application data ($XDG_DATA_HOME)
  SP_COMMONAPPDATA = 5,   // application data shared by all users
  SP_WINDOWS = 6,         // the system's root folder
  SP_SYSTEM = 7,          // the system's program folder
  SP_ABSOLUTE = 8,        // the sub-folder is itself the full folder
  SP_LOGS = 9,            // the user's state folder for logs ($XDG_STATE_HOME)
};

// Base folder + '/' + sub-folder + '/' + file name (separators added only when
// missing); with SP_ABSOLUTE the sub-folder stands for base and sub-folder. An unknown
// kind gives the empty text.
std::string get_special_path(Tspecial_Path kind, std::string_view sub_folder, std::string_view file_name);

// The base folder of a kind, without a trailing separator; empty when unknown.
std::string SpecialFolderPath(Tspecial_Path kind);

std::string UserHomeFolder();     // $HOME, else the user's entry in the password database
std::string AppDataFolder();      // $XDG_DATA_HOME or ~/.local/share
std::string LogStateFolder();     // $XDG_STATE_HOME or ~/.local/state
std::string MyDocumentsFolder();  // xdg-user-dir DOCUMENTS, else ~/Documents
std::string PersonalFolder();     // the same as MyDocumentsFolder
// Where a file dialog opens for a folder: the folder itself when it exists, else the nearest
// folder above it that does, else the home folder (a dialog given a missing folder lands
// elsewhere and offers the missing part as a file name).
std::string ExistingFolderFor(const std::string& folder);
std::string FontsFolder();        // the user's fonts folder under the data folder
std::string ProgramFilesFolder(); // the installation prefix of the running program
std::string ProgramFolder();      // the folder of the running program
// Shared resources of the program: ../share/quivanda beside the program's folder.
std::string ProgramResourceFolder();
std::string WindowsFolder(); // "/": the system root
std::string SystemFolder();  // the folder of the system's programs
std::string SystemFolderOrEnv();

} // namespace qv
