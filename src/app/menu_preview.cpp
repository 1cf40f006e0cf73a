/*
 * Builds a single menu page with a local TAdvanced_menu_encoder and hands the still to a post box.
 * Both public renderers check whether there is a page to show, then share RenderPage, which picks
 * the build call by the customizer's style and turns the encoder's answer into an outcome. A
 * separate check tells whether remembered pointers still belong to the project, so a caller can
 * ask it before rendering with them.
 */
#include "app/menu_preview.h"

#include "production/menu_builder.h"
#include "project/dvd_project.h"

#include <filesystem>

namespace qv {

// Both pointers are only compared, never dereferenced, so they may point to objects already
// deleted. A null one counts as found. The customizer is looked for in every titleset, not just in
// ts.
bool MenuPageStillInProject(const Tinput_titlesets& project, const Tinput_titleset* ts,
                            const TMenu_customizer* cust)
{
  auto in = [cust](const TMenu_Customizers& list) {
    for (int i = 0; i < list.Count(); ++i)
      if (list.customizers(i) == cust) return true;
    return false;
  };
  // The disc-level customizers belong to no titleset, so they are searched once, before the loop.
  bool ts_found = !ts, cust_found = !cust || in(project.snaps);
  for (int i = 0; i < project.Count(); ++i) {
    const Tinput_titleset* t = project.Segment(i);
    if (t == ts) ts_found = true;
    if (!cust_found) cust_found = in(t->snaps) || in(t->Chapters) || t->title_menu.get() == cust;
  }
  return ts_found && cust_found;
}

namespace {

// The page of style cust's (the title page without cust), with what the project holds.
TMenuPreviewOutcome RenderPage(Tinput_titlesets& project, Tinput_titleset* ts, const TMenu_customizer* cust,
                               IPreviewPostBox* box, const std::string& program_folder)
{
  const TMenu_Template& tmpl = project.menu_template;
  TAdvanced_menu_encoder b;
  b.default_video = (std::filesystem::path(program_folder) / "thumb2.png").string();
  b.TypeSettings.Assign(tmpl.TypeSettings);
  // Without a customizer the title page is built, even when a titleset was given. The cases that
  // read ts return Nothing when it is null.
  switch (cust ? cust->menu_style : MNUS_TITLE) {
  case MNUS_TITLE:
    b.BuildTitleMenu(tmpl, project.snaps, project);
    break;
  case MNUS_ROOT:
    if (!ts) return TMenuPreviewOutcome::Nothing;
    b.Remove_unused_entries = false;
    b.BuildRootMenu(tmpl, ts->snaps, false);
    break;
  case MNUS_SETTINGS: {
    if (!ts) return TMenuPreviewOutcome::Nothing;
    b.Remove_unused_entries = false;
    // Labels are gathered in stream order, so entry k of each list belongs to stream k.
    std::vector<std::string> audio, subtitles;
    for (int k = 0; k < ts->output.audio.Count(); ++k)
      audio.push_back(ts->output.audio.Streams(k)->thumb_label);
    for (int k = 0; k < ts->output.subtitle.Count(); ++k)
      subtitles.push_back(ts->output.subtitle.Streams(k)->thumb_label);
    b.BuildAudioSttMenu(tmpl, ts->snaps, audio, subtitles, true);
    break;
  }
  case MNUS_CHAPTER: {
    if (!ts) return TMenuPreviewOutcome::Nothing;
    // Every chapter shows on the page while it is built, as in the conversion.
    for (int i = 0; i < ts->Chapters.Count(); ++i)
      ts->Chapters.Chapter(i)->Active = true;
    b.BuildChapterMenu(tmpl, ts->snaps, ts->Chapters);
    for (int i = 0; i < ts->Chapters.Count(); ++i)
      ts->Chapters.Chapter(i)->Active = false;
    break;
  }
  case MNUS_INTRO:
  case MNUS_TRANSITION:
    b.BuildTransition(tmpl);
    break;
  // A style without a case builds nothing, and the outcome then rests on Static_Preview alone.
  default:
    break;
  }
  return b.Static_Preview(cust, box) ? TMenuPreviewOutcome::Rendered : TMenuPreviewOutcome::Failed;
}

} // namespace

TMenuPreviewOutcome RenderMenuPreview(Tinput_titlesets& project, Tinput_titleset* ts,
                                      const TMenu_customizer* cust, IPreviewPostBox* box,
                                      const std::string& program_folder)
{
  if (!ts && !cust) return TMenuPreviewOutcome::Nothing;
  return RenderPage(project, ts, cust, box, program_folder);
}

TMenuPreviewOutcome RenderTitleMenuPreview(Tinput_titlesets& project, IPreviewPostBox* box,
                                           const std::string& program_folder)
{
  // Checked here because RenderPage gets neither titleset nor customizer and would go straight to
  // building from the template.
  if (project.menu_template.pages.Count() == 0) return TMenuPreviewOutcome::Nothing;
  return RenderPage(project, nullptr, nullptr, box, program_folder);
}

} // namespace qv
