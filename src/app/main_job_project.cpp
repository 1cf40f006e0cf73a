// The main job's project: the files added to it (sources, audio, subtitles, merged parts),
// and the project saved, loaded or started anew.
#include "app/main_job_state.h"

#include "app/add_media.h"
#include "app/menu_control.h"
#include "app/menu_setup.h"
#include "app/project_files.h"
#include "app/project_tree.h"
#include "input/av_input_file.h"
#include "project/dvd_project.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace qv {

TProbedSources TMainJob::ProbeForAdd(const std::vector<std::string>& files)
{
  return ProbeSources(files, DvdTitleSetFiles);
}

int TMainJob::AddFiles(const std::vector<std::string>& files)
{
  TProbedSources none;
  return AddFiles(files, none);
}

int TMainJob::AddFiles(const std::vector<std::string>& files, TProbedSources& probed)
{
  Tinput_titlesets& p = d_->project;
  const bool wasEmpty = p.Count() == 0;
  std::set<const Tinput_titleset*> before;
  for (int i = 0; i < p.Count(); ++i)
    before.insert(p.Segment(i));
  TAddMediaEngine engine(p, d_->settings.Settings(), *d_->services.prompt);
  engine.LoadProject = [this](const std::string& f) { return LoadProject(f); };
  engine.ListDvdTitleSets = DvdTitleSetFiles;
  engine.Probed = &probed;
  TAddResult r = engine.AddFiles(files);
  if (r.project_loaded || p.Count() == 0) return r.added;
  // A project made from media takes the chosen template; a loaded one keeps its own.
  if (wasEmpty) {
    ProcessMenuTemplate();
  } else if (p.menu_template.pages.Count() > 0) {
    // Titlesets added to a project with menus get theirs from its template, as the first
    // ones did.
    bool dressed = false;
    for (int i = 0; i < p.Count(); ++i)
      if (!before.count(p.Segment(i))) {
        DressTitlesetMenus(*p.Segment(i), p.menu_template, d_->settings.Settings());
        dressed = true;
      }
    if (dressed) p.update_text_fit();
  }
  // The play options the template's pages leave no choice for.
  if (p.menu_template.pages.Count() > 0) ApplyMenuNodePresets(p);
  return r.added;
}

bool TMainJob::AddAudioStream(int ts, const std::string& file)
{
  Tinput_titleset* t = ts >= 0 && ts < d_->project.Count() ? d_->project.Segment(ts) : nullptr;
  if (!t) return false;
  TAddMediaEngine engine(d_->project, d_->settings.Settings(), *d_->services.prompt);
  return engine.AddAudioStream(*t, file) != nullptr;
}

int TMainJob::AddSubtitleStreams(int ts, const std::vector<std::string>& files)
{
  Tinput_titleset* t = ts >= 0 && ts < d_->project.Count() ? d_->project.Segment(ts) : nullptr;
  if (!t) return 0;
  const int before = t->FileSet.Count();
  TAddMediaEngine engine(d_->project, d_->settings.Settings(), *d_->services.prompt);
  engine.AddSubtitlesToTitleSet(*t, files);
  return t->FileSet.Count() - before;
}

int TMainJob::MergeFiles(int ts, const std::vector<std::string>& files)
{
  Tinput_titleset* t = ts >= 0 && ts < d_->project.Count() ? d_->project.Segment(ts) : nullptr;
  if (!t) return 0;
  TAddMediaEngine engine(d_->project, d_->settings.Settings(), *d_->services.prompt);
  return engine.MergeFiles(*t, files);
}

bool TMainJob::SaveProject(const std::string& file, bool keep_name)
{
  std::string target = fs::path(file).replace_extension(kProjectExtension).string();
  return SaveProjectFile(d_->project, target, &d_->snapshot, keep_name);
}

bool TMainJob::LoadProject(const std::string& file)
{
  lastLoad_ = LoadProjectFile(d_->project, file, d_->services.prompt);
  // Every load takes its template up the same way: the window's commands, a drop, a hand-over
  // and a run without a window.
  Tinput_titlesets& p = d_->project;
  if (lastLoad_.ok && !p.menu_template_file.empty())
    ReloadProjectTemplate(p, d_->settings.Settings(), [this] { return &MenuTemplates(); });
  // The project as opened, with what the load mended and the template found where the
  // templates are now, is what later changes are seen against. A refused file left the
  // project as it was.
  if (!lastLoad_.refused) d_->snapshot.Take(p);
  return lastLoad_.ok;
}

void TMainJob::NewProject()
{
  d_->project.ClearProject();
  d_->project.menu_template.TypeSettings.Clear();
  d_->snapshot.Clear();
}

bool TMainJob::ProjectChanged() const
{
  return d_->snapshot.Changed(d_->project);
}

} // namespace qv
