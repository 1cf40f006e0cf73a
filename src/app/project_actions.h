#pragma once
// The window's project commands (new, open, save, save as) and the "save changes?" question,
// without widgets: the window supplies the dialogs and the question box, the job holds the
// project and the state it was last saved or loaded in.
#include "app/window_state.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TLumveroSettings;
class TMainJob;
class Tinput_titlesets;

enum class TSaveAnswer
{
  Yes,
  No,
  Cancel
};

struct TProjectActionHooks
{
  // The Yes/No/Cancel question about unsaved work.
  std::function<TSaveAnswer(const std::string& question)> ask_save;
  // The save and open dialogs: the start folder and the proposed file (a full path); no
  // answer when the user cancelled.
  std::function<std::optional<std::string>(const std::string& folder, const std::string& proposed)>
      choose_save;
  std::function<std::optional<std::string>(const std::string& folder, const std::string& proposed)>
      choose_open;
  std::function<void(const std::string& text)> error;
};

inline constexpr const char* kProjectsFolderKey = "projects";

class TProjectActions
{
public:
  TProjectActions(TMainJob& job, TLumveroSettings& settings, TProjectActionHooks hooks);

  // False when nothing was written (empty project, dialog cancelled, write failed).
  bool SaveProject(bool save_as);
  // Offers to save a changed project; false means the user cancelled.
  bool SaveChangedProject();
  // False when the user kept the project.
  bool NewProject();
  // Asks for unsaved work, then for the file; true when a project with titlesets was loaded.
  bool OpenProject();
  // Loads a file without a dialog; the project's menu template is taken up again from its
  // file or, when that moved, from the template list.
  bool LoadProject(const std::string& file);

  // The folder the dialogs start in: the remembered one, or the documents folder.
  std::string StartFolder();
  void RememberFolderOf(const std::string& file);

  const std::string& SavedProjectFileName() const { return savedFile_; }
  // Whether the actions may run.
  bool NewEnabled(TOperationState s) const { return !IsBusy(s); }
  bool OpenEnabled(TOperationState s) const { return !IsBusy(s); }
  bool SaveEnabled() const;
  bool SaveAsEnabled() const;

private:
  TMainJob& job_;
  TLumveroSettings& settings_;
  TProjectActionHooks hooks_;
  std::string savedFile_;
};

// Whether files dropped, handed over or given on the command line hold a project file,
// which replaces the whole project when taken in.
bool HoldsProjectFile(const std::vector<std::string>& files);

} // namespace qv
