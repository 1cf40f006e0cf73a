#pragma once
// Project files (".Quivproj"): the titlesets with everything below them and the menu
// template's text styles, as XML. Saving writes a temporary file beside the target and
// renames it over, so a failed save leaves the old file whole.
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class Tinput_titleset;
class Tinput_titlesets;
class IPrompt;
class Persistent;
class TTypeSettingList;

inline constexpr const char* kProjectMinVersion = "2.9.0.296";
inline constexpr const char* kProjectExtension = ".Quivproj";

struct TLoadResult
{
  bool ok = false;           // the project holds titlesets
  bool refused = false;      // not a project file, or too old: the project is unchanged;
                             // a value that cannot be read: the project is emptied
  int missing_titlesets = 0; // kept, marked missing: a file part is gone or changed
  int empty_titlesets = 0;   // dropped: no file to convert
  int trimmed_titlesets = 0; // dropped past the titleset limit
};

// Drops every menu picture of the project the program cannot draw, each with the user's
// message in the log; how many were dropped.
int RefuseUndrawablePictures(Tinput_titlesets& project);

// The program's version text written into project files.
std::string ProgramVersionText();

class TProjectSnapshot;

// False (and nothing written) for an empty project or when the file cannot be written.
// The snapshot, when given, takes the saved project.
// The project takes the file's name, unless keep_name (a disc name the user typed).
bool SaveProjectFile(Tinput_titlesets& project, const std::string& target,
                     TProjectSnapshot* snapshot = nullptr, bool keep_name = false);
// The snapshot, when given, takes the project as read, before the checks drop anything.
TLoadResult LoadProjectFile(Tinput_titlesets& project, const std::string& file, IPrompt* prompt,
                            TProjectSnapshot* snapshot = nullptr);

// The longest time a title can hold: the disc's playing-time clock counts hours in two digits.
inline constexpr std::int64_t kLongestTitleUs = (99LL * 3600 + 59 * 60 + 59) * 1000000;

// Keeps the times and sizes a project file gave a titleset within what its title can hold:
// file durations within the longest title, stream delays within the title's length either
// way, chapters inside the title, the chapter period positive. Each value changed is logged
// with the titleset's number. number: the titleset's 1-based position.
void BoundStoredTimes(Tinput_titleset& ts, int number);
// A titleset with no source file to read (no file, or none that names one).
bool HoldsNoFile(const Tinput_titleset& ts);

// Deep comparison by the stored properties: the same class, equal values property by
// property (texts exactly), nested objects alike, collections item by item.
bool PublishedPropertiesEqual(const Persistent* a, const Persistent* b);

// The project as last saved or loaded, to tell whether it changed since.
class TProjectSnapshot
{
public:
  TProjectSnapshot();
  ~TProjectSnapshot();
  void Take(const Tinput_titlesets& project);
  void Clear();
  // An empty project never counts as changed.
  bool Changed(const Tinput_titlesets& project) const;

private:
  std::unique_ptr<Tinput_titlesets> segments_;
  std::unique_ptr<TTypeSettingList> styles_;
};

} // namespace qv
