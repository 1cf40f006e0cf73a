/*
 * Builds the program's windows one at a time on the stack and hands each to the caller's callback,
 * which decides what to do with it. The main window comes first, around a job with in-memory keys
 * and a batch prompt; the dialogs follow, and the last one borrows that job's project, settings
 * and prompt. Nothing here creates a QApplication, so the caller must have one before any widget
 * is made.
 */
#include "window_catalogue.h"

#include "app/add_media.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "project/registry_storage.h"
#include "ui/burn_dialogs.h"
#include "ui/font_dialog.h"
#include "ui/main_window.h"
#include "ui/menu_labels_editor.h"
#include "ui/resize_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/small_dialogs.h"
#include "ui/text_style_editor.h"
#include "ui/titleset_content_editor.h"
#include "ui/tree_editor_frames.h"
#include "ui/update_panel.h"

#include <QtWidgets/QApplication>

#include <memory>

namespace qv::tools {

namespace {

// Dialog is named by the caller and Args are deduced; with no extra arguments the dialog is
// default-constructed. It is destroyed on return, so visit must not keep its address.
template <class Dialog, class... Args> void Visit(const std::function<void(QWidget&)>& visit, Args&&... args)
{
  Dialog d(std::forward<Args>(args)...);
  visit(d);
}

} // namespace

void ForEachProgramWindow(const std::function<void(QWidget& window)>& visit)
{
  // Declaration order matters: locals die in reverse, so the job goes before the services, prompt,
  // settings and keys it was built from.
  MemoryKeyValueStore keys;
  TRunSettings settings("/nonexistent", keys);
  settings.Settings().menu_template_name.clear();
  TBatchPrompt prompt;
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  TMainJob job(settings, services);
  {
    TFrm_LumveroMain main(job, nullptr);
    // The in-place editors live in the main window while they are shown.
    new Tframe_globaltext_edit(&main);
    new Tframe_text_edit(&main);
    new Tframe_choice_edit(&main);
    new Tfrm_outstream_properties(&main);
    new Tframe_audioout_prop(&main);
    new Tframe_sttout_prop(&main);
    new Tframe_list_template(&main);
    new Tframe_Thumbnail_settings(&main);
    new Tframe_snaptext_edit(&main);
    // Called after the frames are parented, so a walk over main's children finds them; main
    // deletes them at the closing brace.
    visit(main);
  }
  Visit<TFrm_MovieDuration>(visit);
  Visit<TFrm_AddChapter>(visit);
  Visit<Tfrm_menu_text_overflow>(visit);
  Visit<Tfrm_titleset_finalization>(visit);
  Visit<TFrm_Warn_DVD9>(visit);
  Visit<TFrm_About>(visit);
  Visit<TFrm_ParseMediaNotification>(visit);
  Visit<TFrm_RewritableMediaPrompt>(visit);
  Visit<TFrm_Rewritable_warn>(visit);
  Visit<TFrm_Warn_Burn_Error>(visit);
  Visit<TFrm_CheckMedia>(visit, nullptr, 0, [] {});
  Visit<TFrm_Options>(visit);
  Visit<Tfrm_resize>(visit);
  Visit<TFrm_MenuTextEdit>(visit);
  Visit<TFrm_SearchUpdate>(visit);
  // The style preview keeps its background in a file: none here.
  Visit<TFrm_TypeSettings>(visit, nullptr, QString("/nonexistent/qel_ts_preview.xml"));
  Visit<TfrmFont>(visit);
  {
    TAddMediaEngine engine(job.Project(), job.Settings(), job.Prompt());
    Visit<TFrm_Titleset_content_editor>(visit, engine);
  }
}

} // namespace qv::tools
