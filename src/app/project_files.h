#pragma once
// Project files (".Quivproj"): the titlesets with everything below them and the menu
// template's text styles, as XML. Saving writes a temporary file beside the target and
// renames it over, so a failed save leaves the old file whole.
#include <string>

namespace qv {

class Tinput_titlesets;
class IPrompt;

inline constexpr const char* kProjectMinVersion = "2.9.0.296";
inline constexpr const char* kProjectExtension = ".Quivproj";

struct TLoadResult
{
  bool ok = false;           // the project holds titlesets
  bool refused = false;      // not a project file, or too old: the project is unchanged
  int removed_titlesets = 0; // dropped for missing or changed files
  int trimmed_titlesets = 0; // dropped past the titleset limit
};

// The program's version text written into project files.
std::string ProgramVersionText();

// False (and nothing written) for an empty project or when the file cannot be written.
bool SaveProjectFile(Tinput_titlesets& project, const std::string& target);
TLoadResult LoadProjectFile(Tinput_titlesets& project, const std::string& file, IPrompt* prompt);

} // namespace qv
