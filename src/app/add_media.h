#pragma once
// Files enter a project by one path: each video source becomes a titleset set up around it
// (standard, shape, chapters, name, picture settings); a project file is loaded instead; a
// DVD's VIDEO_TS.IFO expands into its title sets.
#include "app/media_rules.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class IPrompt;
class TAv_input_file;
class Tinput_file;
class Tinput_titleset;
class Tinput_titlesets;
class TLumveroSettings;

struct TAddResult
{
  int added = 0;
  bool problem = false; // some file could not be taken: one warning box at the end
  bool project_loaded = false;
  bool limit_reached = false;
};

class TAddMediaEngine
{
public:
  TAddMediaEngine(Tinput_titlesets& project, TLumveroSettings& settings, IPrompt& prompt);

  // Loads a project file named among the files (the rest are then dropped); set by the
  // program to its project loader.
  std::function<bool(const std::string&)> LoadProject;
  // Lists the title-set IFO files of a DVD folder (its VIDEO_TS.IFO given); empty when unset.
  std::function<std::vector<std::string>(const std::string&)> ListDvdTitleSets;

  // The add-files engine over a list of names (sorted first).
  TAddResult AddFiles(std::vector<std::string> names);

  // Copies an opened source into a titleset at a queue and position and sets the titleset
  // up around it.
  Tinput_file* AddFileToTitleSet(Tinput_titleset& ts, TAv_input_file& source, int queue_id, int queue_pos);
  // Chapters asked for by the chapter settings; fills the titleset's chapter list.
  int ApplyChapterSettings(Tinput_titleset& ts);
  // The duration check of a new source; a doubtful one is put to the user.
  bool CheckInputFileDuration(TAv_input_file& f);

private:
  Tinput_titlesets& project_;
  TLumveroSettings& settings_;
  IPrompt& prompt_;
};

} // namespace qv
