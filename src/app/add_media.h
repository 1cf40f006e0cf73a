#pragma once
// Files enter a project by one path: each video source becomes a titleset set up around it
// (standard, shape, chapters, name, picture settings); a project file is loaded instead; a
// DVD's VIDEO_TS.IFO expands into its title sets; subtitle files lying beside a video join
// its titleset as tracks of their own.
#include "app/media_rules.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class IPrompt;
class TAbstractSubtitleFile;
class TAv_input_file;
class Tinput_file;
class Tinput_titleset;
class Tinput_titlesets;
class TLumveroSettings;

// Why a named source cannot be read at all, before its format is probed (missing, a
// folder, a pipe or device, no permission): the warning line; empty when it can be read.
std::string SourceFileProblem(const std::string& name);

struct TAddResult
{
  int added = 0;
  bool problem = false; // some file could not be taken: one warning box at the end
  bool project_loaded = false;
  bool limit_reached = false;
};

// A source opened ahead of an add (on a worker, so that the window stays live while files
// are probed); opened is false when no reader took it.
struct TProbedSource
{
  std::unique_ptr<TAv_input_file> file;
  bool opened = false;
};
using TProbedSources = std::map<std::string, TProbedSource>;

// The names an add of these files goes through, in its order: DVD folders stand for their
// VIDEO_TS.IFO, a VIDEO_TS.IFO for its title sets (listed by list_dvd); project_file is set
// when a project file among them replaces the whole list, dvd_manager to the VIDEO_TS.IFO of a
// DVD folder that does.
std::vector<std::string> AddOrder(std::vector<std::string> names,
                                  const std::function<std::vector<std::string>(const std::string&)>& list_dvd,
                                  std::string* project_file = nullptr, std::string* dvd_manager = nullptr);

// The files of the DVD whose VIDEO_TS.IFO is given, the manager's own left out: each title set's
// IFO, VOBs and BUP that can be read.
std::vector<std::string> DvdTitleSetFiles(const std::string& video_ts_ifo);

// What a DVD's title sets that its VIDEO_TS.IFO declares but whose IFO the list of its files
// lacks (missing, or shorter than a sector) say: one text per title set, or one for the DVD
// when the manager declares none and no title set was found.
std::vector<std::string> TitleSetsLeftOut(const std::string& video_ts_ifo, const std::vector<std::string>& listed);

// Opens the sources an add of these names would open, touching no project: safe on any
// thread. Names that cannot be read (a pipe, a device, a folder) are left to the add.
TProbedSources ProbeSources(const std::vector<std::string>& names,
                            const std::function<std::vector<std::string>(const std::string&)>& list_dvd);

class TAddMediaEngine
{
public:
  TAddMediaEngine(Tinput_titlesets& project, TLumveroSettings& settings, IPrompt& prompt);

  // Loads a project file named among the files (the rest are then dropped); set by the
  // program to its project loader.
  std::function<bool(const std::string&)> LoadProject;
  // Lists the title-set IFO files of a DVD folder (its VIDEO_TS.IFO given); empty when unset.
  std::function<std::vector<std::string>(const std::string&)> ListDvdTitleSets;

  // Sources already opened for this add; a name found there is not opened again.
  TProbedSources* Probed = nullptr;

  // The add-files engine over a list of names (sorted first).
  TAddResult AddFiles(std::vector<std::string> names);

  // Copies an opened source into a titleset at a queue and position and sets the titleset
  // up around it.
  Tinput_file* AddFileToTitleSet(Tinput_titleset& ts, TAv_input_file& source, int queue_id, int queue_pos);
  // Chapters asked for by the chapter settings; fills the titleset's chapter list.
  int ApplyChapterSettings(Tinput_titleset& ts);
  // The duration check of a new source; a doubtful one is put to the user.
  bool CheckInputFileDuration(TAv_input_file& f);

  // Adds the subtitle files lying beside the owner's first file, each in a queue of its
  // own at the owner's position; how many were added.
  int AutoAddSubtitles(Tinput_file& owner);
  // Opens a subtitle file and adds it beside the owner in a new queue at the same
  // position; null when no reader takes it or the place does not fit.
  Tinput_file* AddSttFromfile(Tinput_file& owner, const std::string& fic);
  // Copies an opened subtitle file into a titleset at a queue and position; null when the
  // file before it in that queue is not a subtitle file with as many streams.
  Tinput_file* AddSttToTitleSet(Tinput_titleset& ts, const TAbstractSubtitleFile& stt, int queue_id,
                                int queue_pos);
  // Subtitle files given to a titleset (dropped on it, or chosen for a new subtitle stream)
  // join beside its first file and the outputs are re-mapped; the other names come back.
  std::vector<std::string> AddSubtitlesToTitleSet(Tinput_titleset& ts, const std::vector<std::string>& names);

  // An audio file given to a titleset as an extra audio stream: it plays beside the files
  // at the titleset's last position, in a queue of its own, and the outputs are re-mapped
  // so that it gets a DVD audio stream. Null (with a warning in the log) when the file
  // cannot be read, has no sound, or holds video.
  Tinput_file* AddAudioStream(Tinput_titleset& ts, const std::string& name);

  TLumveroSettings& Settings() const { return settings_; }
  // Files dropped with Shift on a titleset: each one plays after the last file of the first
  // queue it can follow; those that follow none (or cannot be read, or fail the duration
  // check) are logged and left out. Subtitle files are ignored. How many were merged.
  int MergeFiles(Tinput_titleset& ts, std::vector<std::string> names);

private:
  Tinput_titlesets& project_;
  TLumveroSettings& settings_;
  IPrompt& prompt_;
};

} // namespace qv
