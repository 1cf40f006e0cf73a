/*
 * Turns the window's project commands into calls on the job, with the dialogs, the question and
 * the error box reached through hooks. New and open first pass through the question about unsaved
 * work and go no further when it returns false. Saving and opening share the remembered folder and
 * savedFile_, the path that a plain save writes to without asking. A choosing hook that is not set
 * counts as a cancelled dialog.
 */
#include "app/project_actions.h"

#include "app/main_job.h"
#include "app/media_rules.h"
#include "app/project_files.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/standard_folders.h"
#include "foundation/utils.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

TProjectActions::TProjectActions(TMainJob& job, TLumveroSettings& settings, TProjectActionHooks hooks)
    : job_(job), settings_(settings), hooks_(std::move(hooks))
{
}

std::string TProjectActions::StartFolder()
{
  if (!settings_.Gen_RememberLastOpenedFolder) return ExistingFolderFor(MyDocumentsFolder());
  return settings_.Gen_MRU_Pathes.GetPathEntryOf(kProjectsFolderKey)->GetExistingPath();
}

// With remembering switched off, the stored folder stays as it was.
void TProjectActions::RememberFolderOf(const std::string& file)
{
  if (!settings_.Gen_RememberLastOpenedFolder) return;
  settings_.Gen_MRU_Pathes.GetPathEntryOf(kProjectsFolderKey)
      ->SetExistingPath(fs::path(file).parent_path().string());
  settings_.Save();
}

bool TProjectActions::SaveProject(bool save_as)
{
  Tinput_titlesets& project = job_.Project();
  if (project.Count() == 0) {
    settings_.PlaySoundEvent(VPE_OnProblemDetected, false);
    if (hooks_.error) hooks_.error(LocalisedText("Project is empty. Add a file before saving the project."));
    return false;
  }
  // A name that is not the project file's own was typed by the user: it stays the disc's
  // name whatever the file is called.
  const bool userNamed = project.project_name_changed && !project.Project_Name.empty() &&
                         project.Project_Name != fs::path(savedFile_).stem().string();
  // userNamed has to be settled before savedFile_ can change below, as it compares with the old
  // file's name. With project_name_changed set and Trip.Quivproj as the old file, the name "Trip"
  // gives false and "Holiday" gives true.
  std::error_code ec;
  // A saved file that has since gone brings up the dialog too; with ec, a failed check counts as
  // gone instead of throwing.
  if (save_as || savedFile_.empty() || !fs::is_regular_file(savedFile_, ec)) {
    const std::string folder = StartFolder();
    const std::string proposed = (fs::path(folder) / (project.Project_Name + kProjectExtension)).string();
    const std::optional<std::string> chosen =
        hooks_.choose_save ? hooks_.choose_save(folder, proposed) : std::nullopt;
    if (!chosen || chosen->empty()) return false;
    RememberFolderOf(*chosen);
    // Whatever extension was chosen is replaced: trip.xml becomes trip.Quivproj.
    savedFile_ = fs::path(*chosen).replace_extension(kProjectExtension).string();
  }
  return job_.SaveProject(savedFile_, userNamed);
}

// False also comes back when the user says Yes but the save then fails or its dialog is cancelled,
// so callers keep the project. Without an ask_save hook the answer is Cancel.
bool TProjectActions::SaveChangedProject()
{
  if (!job_.ProjectChanged()) return true;
  settings_.PlaySoundEvent(VPE_OnQuestion, false);
  const TSaveAnswer a =
      hooks_.ask_save
          ? hooks_.ask_save(LocalisedText("The current project has changed. Do you want to save it?"))
          : TSaveAnswer::Cancel;
  switch (a) {
  case TSaveAnswer::Yes:
    return SaveProject(false);
  case TSaveAnswer::No:
    return true;
  case TSaveAnswer::Cancel:
    break;
  }
  return false;
}

bool TProjectActions::NewProject()
{
  if (!SaveChangedProject()) return false;
  job_.NewProject();
  // With no path left, the next save asks for a file instead of overwriting the previous
  // project's.
  savedFile_.clear();
  return true;
}

bool TProjectActions::OpenProject()
{
  if (!SaveChangedProject()) return false;
  const std::string folder = StartFolder();
  // A project without a name proposes no file: a bare extension is no name to open.
  const std::string& name = job_.Project().Project_Name;
  const std::string proposed =
      name.empty() ? folder : (fs::path(folder) / (name + kProjectExtension)).string();
  const std::optional<std::string> chosen =
      hooks_.choose_open ? hooks_.choose_open(folder, proposed) : std::nullopt;
  if (!chosen || chosen->empty()) return false;
  RememberFolderOf(*chosen);
  return LoadProject(*chosen);
}

bool TProjectActions::LoadProject(const std::string& file)
{
  const bool ok = job_.LoadProject(file);
  // The sound does not depend on ok: a project that loads with some titlesets missing plays it as
  // well.
  if (job_.LastLoad().refused || job_.LastLoad().missing_titlesets > 0 || job_.LastLoad().empty_titlesets > 0)
    settings_.PlaySoundEvent(VPE_OnProblemDetected, false);
  if (ok) {
    std::error_code ec;
    // Made absolute so that a later change of working directory cannot redirect a save. If that
    // fails the path is empty, and the next save asks.
    savedFile_ = fs::path(file).is_absolute() ? file : fs::absolute(file, ec).string();
  }
  return ok;
}

bool TProjectActions::SaveEnabled() const
{
  return job_.ProjectChanged();
}

bool TProjectActions::SaveAsEnabled() const
{
  return job_.Project().Count() > 0;
}

// One project file among several is enough; an empty list gives false.
bool HoldsProjectFile(const std::vector<std::string>& files)
{
  for (const auto& f : files)
    if (IsProjectFile(f)) return true;
  return false;
}

} // namespace qv
