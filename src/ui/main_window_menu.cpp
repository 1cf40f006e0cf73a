// The window's menu template, settings, chapter and preview commands: the settings actions,
// applying new settings to the project, chapters added from the tree or the preview slider,
// the slider's chapter marks, the status label's links and the wait for the template list.
#include "app/add_media.h"
#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/menu_preview.h"
#include "app/project_tree.h"
#include "app/tree_editing.h"
#include "foundation/log.h"
#include "project/dvd_project.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"
#include "ui/main_window_preview_view.h"
#include "ui/menu_labels_editor.h"
#include "ui/program_language.h"
#include "ui/project_tree_model.h"
#include "ui/settings_dialog.h"
#include "ui/small_dialogs.h"
#include "ui/text_style_editor.h"
#include "ui/tree_editing_view.h"
#include "ui/tree_icons.h"

#include <QtCore/QEventLoop>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeView>

namespace qv {
namespace {

const char* const kBatchConversionUrl = "https://www.quivandadvd.org/batch-conversion";

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

// The row of a node in the model (the tree hands out new nodes after every refresh).
const TreeNode* FindChapterNode(const ProjectTree& tree, const Tinput_titleset* ts, int chapter)
{
  const Tinput_titlesets* p = tree.Project();
  if (!p || !ts || chapter < 0 || chapter >= ts->Chapters.Count()) return nullptr;
  for (int i = 0; i < p->Count(); ++i) {
    if (p->Segment(i) != ts) continue;
    const TreeNode* root = tree.TitlesetRoot(i);
    for (int g = 0; root && g < root->ChildCount(); ++g) {
      const TreeNode* group = root->Child(g);
      if (group->kind != TNK_CHAPTERS) continue;
      for (int c = 0; c < group->ChildCount(); ++c)
        if (group->Child(c)->data.chapter == ts->Chapters.Chapter(chapter)) return group->Child(c);
    }
  }
  return nullptr;
}

} // namespace

namespace {

// The settings dialog opens the labels and subtitle-style editors over its working copy, and
// offers the languages the program found.
TSettingsDialogHooks SettingsDialogHooks(QWidget* window, TLumveroSettings& settings)
{
  TSettingsDialogHooks h;
  h.edit_menu_labels = [window](TLumveroSettings& copy) { EditMenuLabels(window, copy); };
  h.edit_subtitle_styles = [window](TTypeSettingList& styles) {
    std::string name = styles.Count() > 0 ? styles.Settings(0)->Name : std::string("default");
    std::string sample;
    EditTextStyles(window, styles, name, sample, "");
  };
  if (TProgramLanguage* language = TProgramLanguage::Instance()) {
    h.localiser = &language->Localiser();
    h.language_changed = [window, &settings] {
      if (auto* dlg = window->findChild<TFrm_Options*>("Frm_Options", Qt::FindDirectChildrenOnly))
        dlg->Update_Translation(settings);
    };
  }
  return h;
}

} // namespace

void TFrm_LumveroMain::CreateMenuControl()
{
  templatesLoaded_ = std::make_unique<TTemplatesLoaded>();
  if (!hooks_.exec_options)
    hooks_.exec_options = [this](int page) {
      return ExecSettingsDialog(this, job_.Settings(),
                                templatesLoaded_->Loaded() ? &job_.MenuTemplates() : nullptr, page,
                                SettingsDialogHooks(this, job_.Settings()), job_.WriterEngine());
    };
  if (!hooks_.ask_reset_settings)
    hooks_.ask_reset_settings = [this] {
      return QMessageBox::question(this, tr(kResetSettingsCaption), tr(kResetSettingsText),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
  if (!hooks_.ask_chapter_ms)
    hooks_.ask_chapter_ms = [this](std::int64_t proposed) -> std::optional<std::int64_t> {
      TFrm_AddChapter dlg(this);
      dlg.SetValueMs(proposed);
      if (dlg.exec() != QDialog::Accepted) return std::nullopt;
      return dlg.ValueMs();
    };
  if (!hooks_.confirm_dual_layer)
    hooks_.confirm_dual_layer = [this] { return TFrm_Warn_DVD9(this).Execute(job_.Settings()); };
  if (!hooks_.show_error)
    hooks_.show_error = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };

  for (const std::string& name : SettingsPageActions())
    if (QAction* a = Action(name.c_str())) {
      const int page = SettingsPageOf(name);
      connect(a, &QAction::triggered, this, [this, page] { ExecOptions(page); });
    }
  connect(Action("ActSettings"), &QAction::triggered, this,
          [this] { ExecOptions(SettingsPageOf("ActSettings")); });
  connect(Action("ActAddChapter"), &QAction::triggered, this, &TFrm_LumveroMain::AddChapterFromTree);
  connect(Action("ActBatch"), &QAction::triggered, this,
          [this] { OpenExternal(kBatchConversionUrl, tr("Batch")); });
  connect(lbStatus_, &QLabel::linkActivated, this, &TFrm_LumveroMain::LbStatusAnchorClick);

  // The slider's chapter marks and its menu.
  QSlider* slider = previewDock_->View().Slider();
  connect(slider, SIGNAL(markOver(int, int, bool)), this, SLOT(OnSliderMarkOver(int, int, bool)));
  connect(slider, SIGNAL(markUp(Qt::MouseButton, int, int)), this,
          SLOT(OnSliderMarkUp(Qt::MouseButton, int, int)));
  auto* menu = new QMenu(slider);
  menu->setObjectName("popm_slider_chapters_action");
  QAction* add = menu->addAction(tr("Add chapter at cursor position"));
  add->setObjectName("mnu_Slider_Add_Chapter");
  QAction* remove = menu->addAction(tr("Remove chapter at cursor position"));
  remove->setObjectName("Mnu_Slider_Remove_Chapter");
  connect(add, &QAction::triggered, this, &TFrm_LumveroMain::AddChapterAtSlider);
  connect(remove, &QAction::triggered, this, &TFrm_LumveroMain::RemoveChapterAtSlider);
  slider->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(slider, &QWidget::customContextMenuRequested, this,
          [this, slider, menu, add, remove](const QPoint& pos) {
            const bool chapters = previewDock_->Stack().chapters() != nullptr;
            add->setEnabled(chapters);
            remove->setEnabled(chapters);
            menu->popup(slider->mapToGlobal(pos));
          });
}

void TFrm_LumveroMain::UpdateMenuControlActions()
{
  // The page actions share one rule; "ActSettings" follows the window state.
  const bool converting = IsBusy(OperationState());
  for (const std::string& name : SettingsPageActions())
    if (QAction* a = Action(name.c_str())) a->setEnabled(!converting && job_.MediaAvailable());
  UpdateVideoResizeAction();
  if (QAction* a = Action("ActSetBurning")) a->setEnabled(!converting && job_.MediaAvailable());
}

// ---- Settings ----------------------------------------------------------------------------

bool TFrm_LumveroMain::ExecOptions(int page)
{
  // An in-place edit of the tree is dropped, not applied: the settings may change what it shows.
  if (QWidget* editor = QApplication::focusWidget();
      editor && editor != tvSegments_->viewport() && tvSegments_->viewport()->isAncestorOf(editor)) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(editor, &esc);
  }
  if (!hooks_.exec_options || !hooks_.exec_options(page)) return false;
  ResetSettings();
  Update_Traffic_Light();
  RefreshMenuPreview();
  return true;
}

bool TFrm_LumveroMain::ResetSettings()
{
  Tinput_titlesets& p = job_.Project();
  if (p.Count() == 0 || !hooks_.ask_reset_settings()) return false;
  if (!Wait_Templates_Loaded())
    LogAdd(LK_WARNING, "The menu templates are still being read: the project keeps its template");
  TAddMediaEngine engine(p, job_.Settings(), job_.Prompt());
  ApplySettingsToProject(engine, p, templatesLoaded_->Loaded() ? &job_.MenuTemplates() : nullptr);
  treeModel_->Refresh();
  previewDock_->BuildSliderChapterMarks();
  return true;
}

bool TFrm_LumveroMain::Wait_Templates_Loaded()
{
  TTemplatesLoaded& gate = *templatesLoaded_;
  if (gate.Loaded()) return true;
  // The scan's end may need this thread's event loop (its events are synchronised with the
  // window), so the wait runs the loop until the scan reports, not a fixed number of passes.
  QEventLoop loop;
  templateWait_ = &loop;
  gate.OnFinished([&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
  QTimer::singleShot(hooks_.templates_wait_ms, &loop, &QEventLoop::quit);
  if (!gate.Loaded()) loop.exec();
  gate.OnFinished(nullptr); // no wake reaches the loop once it is gone
  templateWait_ = nullptr;
  return gate.Loaded();
}

// ---- Preview mode ------------------------------------------------------------------------

void TFrm_LumveroMain::SetPreview_Mode(TPreview_Mode mode)
{
  const TPreviewModeEffect e = PreviewModeChange(previewMode_, mode);
  if (e.hide_slider) previewDock_->View().Slider()->hide();
  if (e.clear_details) previewDock_->Details()->clear();
  if (e.close_stack) previewDock_->ClosePreviewStack();
  if (e.stop_window) previewDock_->View().StopDisplay();
  previewMode_ = mode;
}

bool TFrm_LumveroMain::ShowMenuPreview(Tinput_titleset* titleset, const TMenu_customizer* customizer)
{
  smpTs_ = titleset;
  smpCust_ = customizer;
  smpStyle_ = customizer ? customizer->menu_style : MNUS_TITLE;
  if (!titleset && !customizer) {
    SetPreview_Mode(PM_NONE);
    return true;
  }
  SetPreview_Mode(PM_MENU);
  return TakeMenuPreview(RenderMenuPreview(job_.Project(), titleset, customizer,
                                           previewDock_->View().PostBox(),
                                           hooks_.program_folder.toStdString()));
}

bool TFrm_LumveroMain::ShowTitleMenuPreview()
{
  smpTs_ = nullptr;
  smpCust_ = nullptr;
  smpStyle_ = MNUS_TITLE;
  SetPreview_Mode(PM_MENU);
  return TakeMenuPreview(
      RenderTitleMenuPreview(job_.Project(), previewDock_->View().PostBox(), hooks_.program_folder.toStdString()));
}

// What the preview shows after a menu page was asked of it: nothing when there was no page to
// draw; false when the drawing failed.
bool TFrm_LumveroMain::TakeMenuPreview(TMenuPreviewOutcome outcome)
{
  if (outcome == TMenuPreviewOutcome::Nothing) SetPreview_Mode(PM_NONE);
  return outcome != TMenuPreviewOutcome::Failed;
}

void TFrm_LumveroMain::RefreshMenuPreview()
{
  if (previewMode_ != PM_MENU) return;
  Tinput_titlesets& p = job_.Project();
  if ((smpTs_ || smpCust_) && MenuPageStillInProject(p, smpTs_, smpCust_)) {
    ShowMenuPreview(smpTs_, smpCust_);
    return;
  }
  // The page has gone with its titleset, or with the template, whose page of the same style
  // takes its place; the menu shown without a page (no template then) gets the title page.
  Tinput_titleset* ts = nullptr;
  for (int i = 0; smpTs_ && i < p.Count(); ++i)
    if (p.Segment(i) == smpTs_) ts = smpTs_;
  const TMenu_customizer* page =
      smpTs_ && !ts ? nullptr : SameStyleMenuPage(p, ts, smpCust_ ? EMenuStyle(smpStyle_) : MNUS_TITLE);
  // The title menu shown without a page of the user's stays the template's.
  if (!page && !smpTs_ && smpStyle_ == MNUS_TITLE) {
    ShowTitleMenuPreview();
    return;
  }
  ShowMenuPreview(page ? ts : nullptr, page);
}

// ---- Chapters ------------------------------------------------------------------------------

Tinput_titleset* TFrm_LumveroMain::SliderTitleset() const
{
  const Tinput_titleset* shown = previewDock_->Stack().Titleset();
  Tinput_titlesets& p = job_.Project();
  for (int i = 0; shown && i < p.Count(); ++i)
    if (p.Segment(i) == shown) return p.Segment(i);
  return nullptr;
}

void TFrm_LumveroMain::SelectChapterNode(const Tinput_titleset* ts, int chapter)
{
  treeModel_->Refresh();
  const TreeNode* node = FindChapterNode(treeModel_->Tree(), ts, chapter);
  if (!node) return;
  const QModelIndex index = treeModel_->IndexOf(node);
  tvSegments_->expand(index.parent());
  {
    // Selected for the eye only: the preview keeps the titleset under its slider, where the
    // new chapter's pin shows, rather than following the selection to a chapter menu page.
    const QSignalBlocker quiet(tvSegments_->selectionModel());
    tvSegments_->selectionModel()->clearSelection();
    tvSegments_->setCurrentIndex(index);
    tvSegments_->selectionModel()->select(index,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  tvSegments_->scrollTo(index);
  tvSegments_->viewport()->update();
  UpdateVideoResizeAction();
  if (treeEditing_) treeEditing_->UpdateActions();
}

void TFrm_LumveroMain::AddChapterFromTree()
{
  if (IsBusy(OperationState()) || !treeEditing_) return;
  const TreeNode* root = GetRootNode(treeEditing_->ContextNode());
  if (!root || root->role != TreeNodeRole::Titleset || !root->data.titleSet) return;
  Tinput_titleset* ts = root->data.titleSet;
  if (ChapterListFull(*ts)) {
    job_.Settings().PlaySoundEvent(VPE_OnProblemDetected, false);
    hooks_.show_error(QString::fromStdString(ChapterLimitText(*ts)));
    return;
  }
  const std::optional<std::int64_t> ms = hooks_.ask_chapter_ms(ProposedChapterMs(*ts));
  if (!ms) return;
  if (const std::string why = ChapterRefusalText(*ts, *ms); !why.empty()) {
    // The disc would leave such a chapter out without a word.
    hooks_.show_error(QString::fromStdString(why));
    return;
  }
  const int added = AddChapterAtMs(*ts, job_.Project(), *ms);
  if (added < 0) return;
  if (SliderTitleset() == ts) previewDock_->BuildSliderChapterMarks();
  SelectChapterNode(ts, added);
}

void TFrm_LumveroMain::AddChapterAtSlider()
{
  Tinput_titleset* ts = SliderTitleset();
  // A full list is ignored here: the slider has no room for a message.
  if (!ts || ChapterListFull(*ts)) return;
  const int position = previewDock_->View().Slider()->value();
  if (const std::string why = ChapterRefusalText(*ts, std::int64_t(position) * 1000); !why.empty()) {
    hooks_.show_error(QString::fromStdString(why));
    return;
  }
  const int added = AddChapterAtSecond(*ts, job_.Project(), position);
  if (added < 0) return;
  previewDock_->BuildSliderChapterMarks();
  SelectChapterNode(ts, added);
}

void TFrm_LumveroMain::RemoveChapterAtSlider()
{
  Tinput_titleset* ts = SliderTitleset();
  if (!ts) return;
  const int mark =
      SliderMarkToRemove(previewDock_->View().ChapterMarks(), previewDock_->View().Slider()->value());
  if (mark < 0 || RemoveChapters({{ts, mark}}) == 0) return;
  previewDock_->BuildSliderChapterMarks();
  treeModel_->Refresh();
}

void TFrm_LumveroMain::SlPreviewMarkOver(int index, bool over)
{
  QSlider* slider = previewDock_->View().Slider();
  Tinput_titleset* ts = SliderTitleset();
  const std::vector<int> marks = previewDock_->View().ChapterMarks();
  if (!over || !ts || index < 0 || index >= int(marks.size()) || index >= ts->Chapters.Count()) {
    previewDock_->Details()->setText(
        Q(TimeAtCursorText(slider->value(), previewDock_->Stack().Seek_disabled())));
    slider->setToolTip(QString());
    return;
  }
  const int at = marks[std::size_t(index)];
  previewDock_->Details()->setText(Q(ChapterMarkText(index, at)));
  Tchapter& chapter = *ts->Chapters.Chapter(index);
  // The thumbnail is described as the tree describes it, without the row's own label.
  TreeNode thumb;
  thumb.role = TreeNodeRole::ChapterThumbnail;
  thumb.data.chapter = &chapter;
  std::string description = TreeNodeText(thumb);
  if (const auto colon = description.find(": "); colon != std::string::npos) description.erase(0, colon + 2);
  // The hint's pictures are the tree's chapter flag and the pin itself.
  slider->setToolTip(Q(HintAsRichText(ChapterMarkHint(index, at, chapter.final_text_label(), description),
                                      TreeHintImagePrefix().toStdString())));
}

void TFrm_LumveroMain::SlPreviewMarkUp(int index)
{
  Tinput_titleset* ts = SliderTitleset();
  const std::vector<int> marks = previewDock_->View().ChapterMarks();
  if (!ts || index < 0 || index >= int(marks.size())) return;
  const int position = marks[std::size_t(index)];
  if (MoveChapterToSecond(*ts, index, position))
    treeModel_->Refresh();
  else if (const std::string why = ChapterRefusalText(*ts, std::int64_t(position) * 1000); index > 0 && !why.empty())
    hooks_.show_error(QString::fromStdString(why)); // the pin goes back where its chapter is
  previewDock_->BuildSliderChapterMarks();
}

void TFrm_LumveroMain::OnSliderMarkOver(int, int index, bool over)
{
  SlPreviewMarkOver(index, over);
}

void TFrm_LumveroMain::OnSliderMarkUp(Qt::MouseButton, int, int index)
{
  SlPreviewMarkUp(index);
}

// ---- Status label links ------------------------------------------------------------------

void TFrm_LumveroMain::LbStatusAnchorClick(const QString& anchor)
{
  switch (FollowStatusAnchor(job_.Project(), anchor.toStdString(), hooks_.confirm_dual_layer)) {
  case TAnchorEffect::None:
    return;
  case TAnchorEffect::TargetSize:
    treeModel_->Refresh();
    [[fallthrough]];
  case TAnchorEffect::TrafficLight:
    Update_Traffic_Light();
    break;
  }
}

} // namespace qv
