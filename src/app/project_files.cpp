#include "app/project_files.h"

#include "app/media_rules.h"
#include "app/menu_setup.h"
#include "app/prompt.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "picture/image_loader.h"
#include "platform/file_replace.h"
#include "project/dvd_project.h"
#include "project/xml_storage.h"

#include <cstdio>
#include <filesystem>
#include <typeinfo>

namespace fs = std::filesystem;

namespace qv {

std::string ProgramVersionText()
{
  return "4.0";
}

bool SaveProjectFile(Tinput_titlesets& project, const std::string& target, TProjectSnapshot* snapshot,
                     bool keep_name)
{
  if (project.Count() == 0) {
    LogAdd(LK_ERROR, LocalisedText("Project is empty. Add a file before saving the project."));
    return false;
  }
  // The file carries the new name; the project keeps its old one unless the file is written.
  const std::string old_name = project.Project_Name;
  const bool old_name_changed = project.project_name_changed;
  if (!keep_name) RenameDisc(project, fs::path(target).stem().string());
  std::string text;
  try {
    XmlStorage xml("QuivandaDVD");
    xml.options.store_default_values = false;
    xml.options.enumeration_as_string = true;
    xml.options.boolean_as_string = false;
    xml.options.set_as_string = false;
    xml.WriteText("AppName", "QuivandaDVD");
    xml.WriteText("AppVersion", ProgramVersionText());
    xml.WriteText("AppMinVersion", kProjectMinVersion);
    xml.WriteCollection("segments", project);
    xml.WriteCollection("menu_typesettings", project.menu_template.TypeSettings);
    text = xml.ToText();
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Exception %s", {std::string(e.what())});
    text.clear();
  }
  // A temporary file beside the target takes the content and replaces the target in one
  // rename, so a failed save leaves the old file whole.
  if (text.empty() || !ReplaceFileContent(target, text, 0644)) {
    if (!keep_name) RenameDisc(project, old_name);
    project.project_name_changed = old_name_changed;
    LogAddFmt(LK_ERROR, "Project \"%s\" cannot be written", {target});
    return false;
  }
  if (snapshot) snapshot->Take(project);
  LogAddFmt(LK_INFO, "Project \"%s\" saved.", {target});
  return true;
}

namespace {

// Logs a titleset whose file part is gone or changed and marks it missing.
void MarkMissing(Tinput_titleset& ts, int number, const TFileClusterEntry& bad)
{
  const std::string part = bad.GetFileName();
  std::error_code ec;
  if (fs::exists(part, ec)) {
    const auto actual = std::int64_t(fs::file_size(part, ec));
    LogAddFmt(LK_WARNING,
              LocalisedText("Titleset %d: File \"%s\" is modified. Size expected %d, actual %d, difference "
                            "%d. The titleset stays marked missing until you remove it."),
              {number, part, bad.FileSize, actual, actual - bad.FileSize});
  } else {
    LogAddFmt(LK_WARNING,
              LocalisedText("Titleset %d: File \"%s\" not found. The titleset stays marked missing until "
                            "you remove it."),
              {number, part});
  }
  ts.missing_file = part;
}

// The checks of each titleset as read: its stored times are bounded, a titleset without a
// file is left out (there is nothing to keep for a later save), and one whose file moved
// or changed stays in the project, marked missing, so that the next save does not lose it;
// the user removes it or brings the file back.
void CheckTitlesets(Tinput_titlesets& project, TLoadResult& r)
{
  for (int i = 0; i < project.Count();) {
    Tinput_titleset* ts = project.Segment(i);
    if (HoldsNoFile(*ts)) {
      LogAddFmt(LK_WARNING, LocalisedText("Titleset %d removed: it has no file."), {i + 1});
      project.Delete(i);
      ++r.empty_titlesets;
      continue;
    }
    ts->Chapters.Sort();
    BoundStoredTimes(*ts, i + 1);
    ts->missing_file.clear();
    if (TFileClusterEntry* bad = ts->FileSet.Find_bad_file()) {
      MarkMissing(*ts, i + 1, *bad);
      ++r.missing_titlesets;
    }
    ++i;
  }
}

} // namespace

namespace {

// Drops a menu item's picture the program cannot draw: the item falls back to what the
// template gives. The chapters keep their own picture kind and take a frame of the video.
bool RefuseUndrawablePicture(TMenu_customizer& c)
{
  if (c.gfx_type == GT_TEXT || c.cust_action != SNAPACTION_REPLACE || c.value().empty()) return false;
  const std::string why = StoredPictureRefusalMessage(c.value());
  if (why.empty()) return false;
  LogAdd(LK_WARNING, why);
  c.Setvalue("");
  if (!dynamic_cast<Tchapter*>(&c)) c.cust_action = SNAPACTION_NOCHANGES;
  return true;
}

} // namespace

int RefuseUndrawablePictures(Tinput_titlesets& project)
{
  int refused = 0;
  auto all = [&](const Collection& items) {
    for (int i = 0; i < items.Count(); ++i)
      if (auto* c = dynamic_cast<TMenu_customizer*>(items.Item(i))) refused += RefuseUndrawablePicture(*c);
  };
  all(project.snaps);
  for (int i = 0; i < project.Count(); ++i) {
    Tinput_titleset& ts = *project.Segment(i);
    all(ts.snaps);
    all(ts.Chapters);
    if (ts.title_menu) refused += RefuseUndrawablePicture(*ts.title_menu);
  }
  return refused;
}

namespace {

void WarnLoad(IPrompt* prompt, const std::string& text)
{
  if (prompt) prompt->Show(TPromptKind::Warning, "QuivandaDVD", text, "project_load");
}

// The project's XML, under the root of this version or of an earlier one; null when the
// file is not a project.
std::unique_ptr<XmlStorage> OpenProjectXml(const std::string& file)
{
  auto xml = std::make_unique<XmlStorage>("QuivandaDVD");
  bool valid = xml->LoadFromFile(file) && xml->ReadText("AppName").value_or("") == "QuivandaDVD";
  if (!valid) {
    // Files of earlier versions spell the root and the name this way.
    xml = std::make_unique<XmlStorage>("QuivandaDvd");
    valid = xml->LoadFromFile(file) && xml->ReadText("AppName").value_or("") == "QuivandaDvd";
  }
  if (!valid) xml.reset();
  return xml;
}

// False (logged and told) for a file too old to load; a file of an earlier version that
// still loads is only logged.
bool AcceptProjectVersion(XmlStorage& xml, const std::string& file, IPrompt* prompt)
{
  const std::string version = xml.ReadText("AppVersion").value_or("");
  if (CompareVersionStrings(kProjectMinVersion, version) >= 1) {
    LogAddFmt(LK_ERROR,
              LocalisedText("File \"%s\" comes from an older version (%s) that is no longer supported."),
              {file, version});
    WarnLoad(prompt, LocalisedText(
                         "This project file is too old to be loaded. A more recent project file is needed."));
    return false;
  }
  if (CompareVersionStrings(ProgramVersionText(), version) >= 1)
    LogAddFmt(LK_WARNING,
              LocalisedText(
                  "File \"%s\" was created with an earlier version, re-save it with this version to update."),
              {file});
  return true;
}

// Reads the titlesets and the menu's type settings into the cleared project; false leaves
// the project empty.
bool ReadProjectContent(XmlStorage& xml, Tinput_titlesets& project)
{
  xml.options.store_default_values = false;
  xml.options.boolean_as_string = false;
  xml.options.enumeration_as_string = false;
  project.ClearProject();
  project.menu_template.TypeSettings.Clear();
  try {
    xml.ReadCollection("segments", project, true);
    xml.ReadCollection("menu_typesettings", project.menu_template.TypeSettings, true);
  } catch (const std::exception& e) {
    // A value that cannot be read refuses the whole file; no half-read project stays.
    LogAddFmt(LK_ERROR, "%s", {std::string(e.what())});
    project.ClearProject();
    project.menu_template.TypeSettings.Clear();
    return false;
  }
  return true;
}

// Fixes the streams' identifiers and outputs, and drops the titlesets beyond the limit.
void FixTitlesets(Tinput_titlesets& project, TLoadResult& r)
{
  for (int i = 0; i < project.Count(); ++i) {
    project.Segment(i)->fix_stream_uid();
    project.Segment(i)->FileSet.sync_output();
  }
  if (project.Count() > kMaxTitlesets) {
    LogAddFmt(LK_WARNING,
              LocalisedText(
                  "This project contains more titles (%d) than the limit (%d). Last titles will be removed."),
              {project.Count(), kMaxTitlesets});
    while (project.Count() > kMaxTitlesets) {
      project.Delete(project.Count() - 1);
      ++r.trimmed_titlesets;
    }
  }
}

} // namespace

TLoadResult LoadProjectFile(Tinput_titlesets& project, const std::string& name, IPrompt* prompt,
                            TProjectSnapshot* snapshot)
{
  TLoadResult r;
  std::error_code ec;
  const std::string file = fs::path(name).is_absolute() ? name : fs::absolute(name, ec).string();
  auto refuse_invalid = [&] {
    LogAddFmt(LK_ERROR, LocalisedText("File \"%s\" is not a valid project file"), {file});
    WarnLoad(prompt,
             SafeFormat(LocalisedText("This %s project file is invalid."), {std::string("QuivandaDVD")}));
    r.refused = true;
    return r;
  };

  auto xml = OpenProjectXml(file);
  if (!xml) return refuse_invalid();
  if (!AcceptProjectVersion(*xml, file, prompt)) {
    r.refused = true;
    return r;
  }
  if (!ReadProjectContent(*xml, project)) return refuse_invalid();
  xml.reset();

  FixTitlesets(project, r);
  CheckTitlesets(project, r);
  const int refused_pictures = RefuseUndrawablePictures(project);
  project.update_text_fit();
  // What the load mends on its own (bounded times, titlesets left out, pictures refused) is
  // told in the log and is not the user's change: closing does not offer to save it, and the
  // file keeps what it holds until the user saves.
  if (snapshot) snapshot->Take(project);
  if (r.missing_titlesets > 0 || r.empty_titlesets > 0 || refused_pictures > 0)
    WarnLoad(prompt, LocalisedText("One or more files can't be loaded.") + "\r\n" +
                         LocalisedText("See the log for more details."));
  r.ok = project.Count() > 0;
  return r;
}

bool PublishedPropertiesEqual(const Persistent* a, const Persistent* b)
{
  if (!a && !b) return true;
  if (!a || !b || typeid(*a) != typeid(*b)) return false;
  for (const PropInfo& p : a->Props()) {
    if (p.kind == PropKind::Object || p.kind == PropKind::Collection) {
      if (!p.object) continue;
      const Persistent* x = p.object(const_cast<Persistent&>(*a));
      const Persistent* y = p.object(const_cast<Persistent&>(*b));
      if (!PublishedPropertiesEqual(x, y)) return false;
    } else if (p.get && p.get(*a) != p.get(*b)) {
      return false;
    }
  }
  if (const auto* ca = dynamic_cast<const Collection*>(a)) {
    const auto* cb = dynamic_cast<const Collection*>(b);
    if (ca->Count() != cb->Count()) return false;
    for (int i = 0; i < ca->Count(); ++i)
      if (!PublishedPropertiesEqual(ca->Item(i), cb->Item(i))) return false;
  }
  return true;
}

TProjectSnapshot::TProjectSnapshot() = default;
TProjectSnapshot::~TProjectSnapshot() = default;

void TProjectSnapshot::Take(const Tinput_titlesets& project)
{
  segments_ = std::make_unique<Tinput_titlesets>();
  segments_->Assign(project);
  styles_ = std::make_unique<TTypeSettingList>(TSU_VIDEO, nullptr);
  styles_->Assign(project.menu_template.TypeSettings);
}

void TProjectSnapshot::Clear()
{
  segments_.reset();
  styles_.reset();
}

bool TProjectSnapshot::Changed(const Tinput_titlesets& project) const
{
  if (project.Count() == 0) return false;
  if (!segments_ || !styles_) return true;
  return !PublishedPropertiesEqual(segments_.get(), &project) ||
         !PublishedPropertiesEqual(styles_.get(), &project.menu_template.TypeSettings);
}

} // namespace qv
