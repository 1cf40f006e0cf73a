/*
 * Turns what the user does in the project tree into changes of the project: menus, actions, check
 * boxes, double clicks, dragged titlesets and dropped files. Commands act on the selected rows or
 * on popup_, the row whose context menu was opened, with the current row as fallback. After a
 * change, Changed refreshes the model and then the state of the actions. Nearly every command
 * first asks Busy and leaves the project alone during a run. Work that would disturb an event
 * still in progress is put off with a zero timer.
 */
#include "ui/tree_editing_view.h"

#include "app/main_job.h"
#include "app/window_state.h"
#include "project/dvd_project.h"
#include "ui/project_tree_model.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeView>

#include <algorithm>

namespace qv {

namespace {

// Addresses that are not local files are left out, so the list can be empty even though the data
// holds URLs.
QStringList LocalFiles(const QMimeData* data)
{
  QStringList files;
  if (!data) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

// Titleset rows start at 1 among the roots, so the root with index 1 is project position 0. A line
// anywhere below a titleset gives that titleset's position; another kind of root gives -1.
int TitlesetPosition(const TreeNode* node)
{
  const TreeNode* root = GetRootNode(node);
  return root && root->role == TreeNodeRole::Titleset ? root->index - 1 : -1;
}

// Built at the first call and then kept until the program ends, so later prompts reuse the same
// table.
const TExtensionFilter& MediaFilter()
{
  static const TExtensionFilter* filter = [] {
    auto* f = new TExtensionFilter;
    BuildExtensionFilter(*f);
    return f;
  }();
  return *filter;
}

} // namespace

QString PromptForFile(QWidget* parent, TLumveroSettings& settings, const TExtensionTypes& kinds,
                      const QString& folder, const QString& title)
{
  const QString start = QString::fromStdString(PromptStartFolder(settings, kinds, folder.toStdString()));
  const QString file = QFileDialog::getOpenFileName(
      parent, title.isEmpty() ? QObject::tr("Select a video, audio or subtitle file") : title, start,
      QString::fromStdString(OpenDialogFilter(MediaFilter(), kinds)));
  if (file.isEmpty()) return {};
  // The folder is remembered before the size is looked at, so choosing an empty file still moves
  // the next prompt there. To the caller an empty file looks the same as a cancelled dialog: both
  // return an empty string.
  RememberPromptFolder(settings, kinds, file.toStdString());
  return QFileInfo(file).size() > 0 ? file : QString();
}

QStringList PromptForFiles(QWidget* parent, TLumveroSettings& settings, const TExtensionTypes& kinds,
                           const QString& folder)
{
  const QString start = QString::fromStdString(PromptStartFolder(settings, kinds, folder.toStdString()));
  // The title names subtitle files: the list of supported files holds them too (a subtitle
  // file beside its video comes with it).
  TExtensionTypes shown = kinds;
  // Only the dialog's filter uses the widened set. The start folder and the remembered folder
  // still go by the kinds that were asked for.
  shown.set(4);
  const QStringList files =
      QFileDialog::getOpenFileNames(parent, QObject::tr("Select a video, audio or subtitle file"), start,
                                    QString::fromStdString(OpenDialogFilter(MediaFilter(), shown)));
  // One dialog returns files of one folder, so the first stands for them all. Sizes are not tested
  // here, unlike in PromptForFile.
  if (!files.isEmpty()) RememberPromptFolder(settings, kinds, files.front().toStdString());
  return files;
}

TTreeEditing::TTreeEditing(QTreeView* view, ProjectTreeModel* model, TMainJob& job, TTreeEditingHooks hooks,
                           QObject* parent)
    : QObject(parent), view_(view), model_(model), job_(job), hooks_(std::move(hooks))
{
  // Only prompt_file and start_edit get a default. The other hooks are tested where they are used,
  // except add_files, which DropFiles calls directly and the creator therefore has to supply.
  if (!hooks_.prompt_file)
    hooks_.prompt_file = [this](const TExtensionTypes& kinds, const QString& folder) {
      return PromptForFile(view_, job_.Settings(), kinds, folder);
    };
  if (!hooks_.start_edit) hooks_.start_edit = [this](const QModelIndex& i) { view_->edit(i); };
  SetUpView();
  BuildContextMenus();
  ConnectView();
  ConnectActions();
  ConnectSelection();
  UpdateActions();
}

// Drag and drop, several rows chosen at once, the context menu and the check boxes.
void TTreeEditing::SetUpView()
{
  view_->setAcceptDrops(true);
  view_->setDragEnabled(true);
  view_->setDragDropMode(QAbstractItemView::DragDrop);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  viewport_ = view_->viewport();
  viewport_->installEventFilter(this);
  view_->installEventFilter(this); // the keys that edit a row
  // The model passes each click on a check box to OnCheck, and gets back whether the new state was
  // taken.
  model_->SetCheckHandler([this](const TreeNode& node, bool checked) { return OnCheck(node, checked); });
}

// Each kind of line's context menu and the actions it shows.
void TTreeEditing::BuildContextMenus()
{
  // A null entry among the actions stands for a separator. Several kinds share an object name, yet
  // each gets a menu of its own, so menus_ must be searched by kind and not by name.
  struct MenuDef
  {
    TTreeMenu kind;
    const char* name;
    std::vector<const char*> actions;
  };
  const MenuDef defs[] = {
      {TTreeMenu::Segments,
       "Popm_segments",
       {"ActEditGlobalText", "ActAppendSegment", "ActAddChapter", "ActExpandNode", "ActUp", "ActDown",
        "ActRemoveSegment"}},
      {TTreeMenu::StreamGroup, "Popm_Stream_actions", {"ActAddStream"}},
      {TTreeMenu::AudioOutput,
       "Popm_Stream_actions",
       {"ActEditStreamProps", "ActAddStream", "ActRemoveStream", "ActPlayAudio"}},
      {TTreeMenu::SubtitleOutput, "Popm_Stream_actions", {"ActAddStream", "ActRemoveStream"}},
      {TTreeMenu::Chapters, "popm_chapter_actions", {"ActAddChapter", "ActRemoveChapter"}},
      {TTreeMenu::VideoSettings, "popm_video_settings", {"ActSetVideoParameters"}},
      {TTreeMenu::InputAudio, "popm_input_audio_actions", {"ActPlayAudio"}},
      {TTreeMenu::ConvPriority,
       "popm_convpriority",
       {"ActIdle", "ActLowest", "ActLower", "ActNormal", "ActHigher", "ActHighest", "ActTimeCritical"}},
      {TTreeMenu::ConvPriorityAudio,
       "popm_convpriority_audio",
       {"ActIdle", "ActLowest", "ActLower", "ActNormal", "ActHigher", "ActHighest", "ActTimeCritical", nullptr,
        "ActPlayAudio"}},
  };
  for (const MenuDef& d : defs) {
    auto* menu = new QMenu(view_);
    menu->setObjectName(d.name);
    // An action that Act does not find is left out of the menu without a message, so a misspelt
    // name shows only as a missing entry.
    for (const char* a : d.actions)
      if (!a)
        menu->addSeparator();
      else if (QAction* act = Act(a))
        menu->addAction(act);
    menus_[d.kind] = menu;
  }
}

// The context menu and the double click of a line.
void TTreeEditing::ConnectView()
{
  // The position is in viewport coordinates, which is what indexAt expects and why the viewport
  // does the mapping to the screen. A line without a menu gives null and nothing opens.
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (QMenu* menu = PrepareContextMenu(view_->indexAt(pos)))
      menu->popup(view_->viewport()->mapToGlobal(pos));
  });
  connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const TreeNode* node = model_->NodeAt(index);
    if (!node || Busy()) return;
    // On a titleset the double click shows or hides the preview dock, which is found by its object
    // name. On other lines it may clear an option, and the tree is refreshed only if one was
    // cleared.
    if (node->role == TreeNodeRole::Titleset) {
      if (auto* dock = view_->window()->findChild<QDockWidget*>("Dkp_Preview"))
        dock->setVisible(!dock->isVisible());
    } else if (DoubleClickClearsOption(*node, *model_->Tree().Project())) {
      Changed();
    }
  });
}

void TTreeEditing::ConnectActions()
{
  // Names without an action are skipped, so a window that lacks some of them can still use the
  // rest.
  auto on = [this](const char* name, auto fn) {
    if (QAction* a = Act(name)) connect(a, &QAction::triggered, this, fn);
  };
  on("ActRemoveSegment", [this] { RemoveSelectedTitlesets(); });
  on("ActUp", [this] { MoveSelected(-1); });
  on("ActDown", [this] { MoveSelected(1); });
  on("ActToggleExpand", [this] {
    // One flag serves all top rows. Rows opened or closed one by one do not change it, so the
    // first use may leave some rows as they are.
    expanded_ = !expanded_;
    for (int r = 0; r < model_->rowCount(); ++r)
      view_->setExpanded(model_->index(r, 0), expanded_);
  });
  on("ActExpandNode", [this] {
    if (popup_.isValid()) view_->setExpanded(popup_, !view_->isExpanded(popup_));
  });
  on("ActEditGlobalText", [this] {
    // Here the current row comes first if it is selected, and the menu's row is the fallback.
    // ActEditStreamProps below has it the other way round.
    const QModelIndex current = view_->currentIndex();
    if (current.isValid() && view_->selectionModel()->isSelected(current))
      StartEdit(current);
    else if (popup_.isValid())
      StartEdit(popup_);
  });
  on("ActEditStreamProps",
     [this] { StartEdit(popup_.isValid() ? QModelIndex(popup_) : view_->currentIndex()); });
  on("ActChangeSttSettings", [this] { StartEdit(popup_); });
  on("ActAddStream", [this] { AddStream(); });
  on("ActRemoveStream", [this] { RemoveStream(); });
  on("ActRemoveChapter", [this] { RemoveChapters(); });
  on("ActAppendSegment", [this] { AppendSegment(); });
  on("ActPlayAudio", [this] { PlayAudio(); });
}

// The actions follow the chosen rows and the tree's changes.
void TTreeEditing::ConnectSelection()
{
  // A row chosen by click or key is what the commands act on from then on, not a row whose
  // context menu was opened before.
  auto chosen = [this] {
    popup_ = QModelIndex();
    UpdateActions();
  };
  // The selection model belongs to the view's current model, so the view needs its model before
  // this object is made. A later setModel on the view would bring a new selection model without
  // these connections.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, chosen);
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, chosen);
  connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { UpdateActions(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateActions(); });
}

// The current row stands in when no context menu set popup_, so the same commands work from the
// keyboard and the toolbar.
const TreeNode* TTreeEditing::PopupNode() const
{
  return model_->NodeAt(popup_.isValid() ? QModelIndex(popup_) : view_->currentIndex());
}

std::vector<const TreeNode*> TTreeEditing::SelectedNodes() const
{
  QModelIndexList list = view_->selectionModel()->selectedRows();
  // Tree order: by the path of rows from the top.
  auto path = [this](const QModelIndex& i) {
    // The path is compared number by number: a titleset [1] comes before its child [1, 0], and
    // that before titleset [2]. selectedRows promises no order, while callers rely on the first
    // and last node and on ascending positions.
    std::vector<int> p;
    for (const TreeNode* n = model_->NodeAt(i); n; n = n->parent)
      p.insert(p.begin(), n->index);
    return p;
  };
  std::sort(list.begin(), list.end(),
            [&](const QModelIndex& a, const QModelIndex& b) { return path(a) < path(b); });
  std::vector<const TreeNode*> nodes;
  for (const QModelIndex& i : list)
    if (const TreeNode* n = model_->NodeAt(i)) nodes.push_back(n);
  return nodes;
}

void TTreeEditing::UpdateActions()
{
  const bool busy = Busy();
  const std::vector<const TreeNode*> sel = SelectedNodes();
  // Moving up depends on the topmost chosen row and moving down on the lowest one, hence both ends
  // of the sorted list.
  const TreeNode* first = sel.empty() ? nullptr : sel.front();
  const TreeNode* last = sel.empty() ? nullptr : sel.back();
  const TreeNode* popup = PopupNode();
  auto set = [this](const char* name, bool enabled) {
    if (QAction* a = Act(name)) a->setEnabled(enabled);
  };
  set("ActRemoveSegment", RemoveSegmentEnabled(busy, first));
  set("ActUp", UpEnabled(busy, first));
  set("ActDown", DownEnabled(busy, last, model_->Tree().RootCount()));
  set("ActToggleExpand", model_->Tree().RootCount() > 1);
  set("ActEditStreamProps", !busy && OutputGroupOf(popup) >= 0);
  set("ActRemoveChapter", !sel.empty() && RemoveChapterEnabled(busy, popup));
  const TreeNode* root = GetRootNode(popup);
  set("ActAppendSegment", !busy && root && root->role == TreeNodeRole::Titleset);
  // One action serves audio and subtitle streams. Its caption and hint follow the output group of
  // the popup row, so they are set anew at each update.
  if (QAction* a = Act("ActAddStream")) {
    const TActionText t = AddStreamText(OutputGroupOf(popup));
    a->setEnabled(AddStreamEnabled(busy, popup));
    a->setText(tr(t.caption.c_str()));
    a->setToolTip(tr(t.hint.c_str()));
  }
  if (QAction* a = Act("ActRemoveStream")) {
    const TActionText t = RemoveStreamText(OutputGroupOf(popup));
    a->setEnabled(RemoveStreamEnabled(busy, popup));
    a->setText(tr(t.caption.c_str()));
    a->setToolTip(tr(t.hint.c_str()));
  }
  if (QAction* a = Act("ActPlayAudio")) {
    // Without the audio_playing hook nothing counts as playing, and the action offers to play.
    const bool playing = hooks_.audio_playing && hooks_.audio_playing();
    a->setText(tr(PlayAudioCaption(playing).c_str()));
    // Stopping is always possible; playing needs a player and an audio stream under the node.
    a->setEnabled(playing || (hooks_.play_audio && popup && NodeHasAudio(*popup)));
  }
}

void TTreeEditing::Changed()
{
  // The model is refreshed first because the actions' states are worked out from its nodes.
  // Callers in this class keep positions, not node pointers, across this call.
  model_->Refresh();
  UpdateActions();
}

void TTreeEditing::StartEdit(const QModelIndex& index)
{
  // Callers may pass popup_ or the current index untested; an invalid index or a run in progress
  // makes this do nothing.
  if (index.isValid() && !Busy()) hooks_.start_edit(index);
}

bool TTreeEditing::OnCheck(const TreeNode& node, bool checked)
{
  const QModelIndex index = model_->IndexOf(&node);
  // True is returned only for the two results where the change was made at once. Starting an
  // editor or opening the video parameters answers false, because there the click is a command and
  // not a new state.
  switch (ApplyCheckChange(node, checked, Busy())) {
  case TCheckFollowUp::Refused:
    return false;
  case TCheckFollowUp::Repaint:
  case TCheckFollowUp::RefreshStreams:
    // The stream switch re-maps the outputs: the rows below the titleset change.
    QTimer::singleShot(0, this, [this] { Changed(); });
    return true;
  case TCheckFollowUp::StartEdit: {
    // The index has to last until the timer fires. A persistent index follows its row through
    // changes of the model or becomes invalid, and StartEdit ignores an invalid one.
    const QPersistentModelIndex keep(index);
    QTimer::singleShot(0, this, [this, keep] { StartEdit(keep); });
    return false;
  }
  case TCheckFollowUp::VideoParameters:
    // The command acts on the popup row, so the first child of the clicked line is made that row
    // before the action is triggered. An index without a model has no child to offer.
    popup_ = index.model() ? model_->index(0, 0, index) : QModelIndex();
    if (QAction* a = Act("ActSetVideoParameters")) a->trigger();
    return false;
  default:
    return false;
  }
}

TDropPosition TTreeEditing::DropPositionAt(const QPoint& pos, QModelIndex& index) const
{
  index = view_->indexAt(pos);
  if (!index.isValid()) return TDropPosition::Viewport;
  const QRect r = view_->visualRect(index);
  // A row 22 pixels high gets a margin of 4: its top 4 pixels mean above, its bottom 4 below and
  // the 14 between on. The limits keep 2 pixels on very low rows and no more than 12 on high ones.
  const int margin = std::clamp(int(r.height() / 5.5), 2, 12);
  if (pos.y() - r.top() < margin) return TDropPosition::Above;
  if (r.bottom() - pos.y() < margin) return TDropPosition::Below;
  return TDropPosition::On;
}

bool TTreeEditing::RefusedAsBusy(QObject* watched, QEvent* event)
{
  QPoint at;
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    // Only keys that would edit the row are held back; the others return false at once, so the
    // user can still move through the tree during a run.
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_F2:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // A key has no place on the screen, so the message goes to the middle of the current row, or
      // to the viewport's corner when that row is not visible.
      const QRect row = view_->visualRect(view_->currentIndex());
      at = view_->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0));
      break;
    }
    default:
      return false;
    }
  } else if (watched == viewport_ && event->type() == QEvent::MouseButtonDblClick) {
    at = viewport_->mapToGlobal(static_cast<QMouseEvent*>(event)->position().toPoint());
  } else {
    return false;
  }
  // Busy is asked last, after the event is known to be one of those refused. Returning true
  // swallows it, even when there is no hook to tell the user.
  if (!Busy()) return false;
  if (hooks_.tell_busy) hooks_.tell_busy(at);
  return true;
}

bool TTreeEditing::eventFilter(QObject* watched, QEvent* event)
{
  // Compared by address: the views still send events while they are being destroyed.
  if ((watched == view_ || watched == viewport_) && RefusedAsBusy(watched, event)) return true;
  if (watched != viewport_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto* e = static_cast<QDragMoveEvent*>(event);
    QModelIndex index;
    DropPositionAt(e->position().toPoint(), index);
    const TreeNode* root = GetRootNode(model_->NodeAt(index));
    const bool over_titleset = root && root->role == TreeNodeRole::Titleset;
    // Files and dragged rows may go onto a titleset, onto any line below it, or onto the empty
    // area. Other root lines refuse them.
    const bool accepted = !Busy() && (over_titleset || !index.isValid());
    const bool inside = e->source() == view_;
    if (!inside) {
      // What the drop will do, where the user looks: the status bar.
      const int root_index = over_titleset ? root->index : index.isValid() ? -2 : -1;
      const TDropDescription d =
          DropDescriptionFor(Busy(), e->modifiers() & Qt::ShiftModifier, root_index, kProductName);
      if (auto* main = qobject_cast<QMainWindow*>(view_->window()))
        main->statusBar()->showMessage(tr(d.text.c_str()));
    }
    if (accepted && (inside || e->mimeData()->hasUrls())) {
      // The drag action sets the cursor the user sees. Rows of this tree and files with Shift,
      // which are merged, show a move; other files show a copy.
      e->setDropAction(inside || (e->modifiers() & Qt::ShiftModifier) ? Qt::MoveAction : Qt::CopyAction);
      e->accept();
    } else {
      e->ignore();
    }
    // The event stops here, accepted or not, so the view's own drag handling cannot replace the
    // answer.
    return true;
  }
  case QEvent::DragLeave:
    if (auto* main = qobject_cast<QMainWindow*>(view_->window())) main->statusBar()->clearMessage();
    return QObject::eventFilter(watched, event);
  case QEvent::Drop: {
    if (auto* main = qobject_cast<QMainWindow*>(view_->window())) main->statusBar()->clearMessage();
    auto* e = static_cast<QDropEvent*>(event);
    if (Busy()) {
      e->ignore();
      return true;
    }
    const QPoint pos = e->position().toPoint();
    // Rows dragged within the tree are moved at once. Files from outside wait for the timer, with
    // the position and the Shift state copied, as the event is gone by then.
    if (e->source() == view_) {
      DragTitlesets(pos);
    } else {
      const QStringList files = LocalFiles(e->mimeData());
      const bool shift = e->modifiers() & Qt::ShiftModifier;
      // The drop event ends before the files are read, so the file manager is not held.
      QTimer::singleShot(0, this, [this, files, pos, shift] { DropFiles(files, pos, shift); });
    }
    e->setDropAction(Qt::MoveAction);
    e->accept();
    return true;
  }
  default:
    return QObject::eventFilter(watched, event);
  }
}

void TTreeEditing::DropFiles(const QStringList& files, const QPoint& pos, bool shift)
{
  // Busy is asked again because this runs from a timer, and a run may have begun since the drop.
  if (Busy() || files.isEmpty()) return;
  QModelIndex index;
  // The row is looked up from the stored point now, not at the time of the drop, so no index has
  // to survive the wait.
  const TDropPosition where = DropPositionAt(pos, index);
  const TreeNode* node = model_->NodeAt(index);
  // Over the empty area there is no node and the target stays -1, which means new titlesets at the
  // end of the project.
  int target = TitlesetPosition(node);
  if (node && target < 0) return; // the options node takes no files
  const TAttachMode mode = AttachModeFor(where, node ? node->level : 0);
  std::vector<std::string> names;
  for (const QString& f : files)
    names.push_back(f.toStdString());
  TDropSplit split = SplitDroppedFiles(names, target >= 0, shift);
  Tinput_titlesets& project = job_.Project();

  if (shift) {
    if (split.others.empty()) return;
    if (target < 0) {
      // Into a single new titleset: the first file makes it, the others follow it.
      const int before = project.Count();
      hooks_.add_files({QString::fromStdString(split.others.front())});
      split.others.erase(split.others.begin());
      // An unchanged count means the first file made no titleset, so there is nothing to merge the
      // others into.
      if (project.Count() == before) return;
      target = project.Count() - 1;
    }
    // Over an existing titleset the whole list is merged into it; after a new one was made, only
    // the files behind the first are.
    job_.MergeFiles(target, split.others);
    Changed();
    return;
  }

  if (target >= 0 && !split.subtitles.empty()) {
    job_.AddSubtitleStreams(target, split.subtitles);
    Changed();
  }
  if (split.others.empty()) return;
  // The number of new titlesets is known only by comparing counts, so add_files has to finish
  // adding before it returns. One file need not give one titleset.
  const int before = project.Count();
  QStringList rest;
  for (const std::string& n : split.others)
    rest << QString::fromStdString(n);
  hooks_.add_files(rest);
  const int added = project.Count() - before;
  if (added <= 0 || target < 0 || mode == TAttachMode::None) return;
  // New titlesets appear where they were dropped, in their order.
  int at = mode == TAttachMode::InsertAfter ? target + 1 : target;
  // With 4 titlesets, a drop below position 1 and two new ones, the moves are 4 to 2 and then 5 to
  // 3. Moving a titleset forward leaves those behind its old place where they were, so before + k
  // still finds the next new one.
  for (int k = 0; k < added; ++k)
    MoveTitleset(project, before + k, at + k);
  Changed();
}

void TTreeEditing::DragTitlesets(const QPoint& pos)
{
  QModelIndex index;
  const TDropPosition where = DropPositionAt(pos, index);
  const TreeNode* node = model_->NodeAt(index);
  const int drop = TitlesetPosition(node);
  // The empty area and lines outside the titlesets are no target for a drag of rows.
  if (drop < 0) return;
  std::vector<int> selected;
  for (const TreeNode* n : SelectedNodes())
    if (n->role == TreeNodeRole::Titleset) selected.push_back(n->index - 1);
  if (selected.empty()) return;
  Tinput_titlesets& project = job_.Project();
  // Dropping on a child lands on its titleset.
  const TDropPosition on_titleset =
      node->level > 0 && where == TDropPosition::Above ? TDropPosition::On : where;
  // The moves are carried out in the order given, since each one shifts the positions that the
  // next refers to.
  const auto moves = TitlesetDragMoves(selected, drop, on_titleset, project.Count());
  view_->selectionModel()->clearSelection();
  int last = -1;
  for (const auto& [from, to] : moves)
    if (MoveTitleset(project, from, to)) last = to;
  Changed();
  if (last < 0) return;
  // The moved titlesets stay selected: from the last one moved, going up.
  std::vector<int> positions;
  // Three moves with the last one ending at 5 select 5, 4 and 3. The first of them, the last one
  // moved, becomes the current row.
  for (int k = 0; k < int(moves.size()) && last - k >= 0; ++k)
    positions.push_back(last - k);
  SelectTitlesets(positions);
}

void TTreeEditing::SelectTitlesets(const std::vector<int>& positions)
{
  view_->selectionModel()->clearSelection();
  for (int p : positions) {
    // Row 0 of the tree is no titleset, so position 0 is found at row 1. Positions without a row
    // are skipped.
    const QModelIndex i = model_->index(p + 1, 0);
    if (i.isValid())
      view_->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // NoUpdate makes the row current without touching the selection just built; the default way of
  // setting it could reduce the selection to one row.
  if (!positions.empty())
    view_->selectionModel()->setCurrentIndex(model_->index(positions.front() + 1, 0),
                                             QItemSelectionModel::NoUpdate);
}

QMenu* TTreeEditing::PrepareContextMenu(const QModelIndex& index)
{
  const bool busy = Busy();
  const TTreeMenu kind = ContextMenuFor(model_->NodeAt(index), busy);
  // During a run the menu's only command on the row is the audio preview's.
  popup_ = !busy || kind == TTreeMenu::ConvPriorityAudio ? index : QModelIndex();
  // The actions are brought up to date after popup_ is set and before the menu is shown, so that
  // captions and enabled states fit the clicked row.
  UpdateActions();
  auto it = menus_.find(kind);
  return it == menus_.end() ? nullptr : it->second;
}

void TTreeEditing::RemoveSelectedTitlesets()
{
  if (Busy()) return;
  std::vector<int> positions;
  for (const TreeNode* n : SelectedNodes())
    if (n->role == TreeNodeRole::Titleset) positions.push_back(n->index - 1);
  if (positions.empty()) return;
  // The audio preview may be reading a file of a titleset that goes.
  if (hooks_.stop_audio && hooks_.audio_playing && hooks_.audio_playing()) hooks_.stop_audio();
  // The popup row and the selection may refer to the titlesets that go, so both are cleared before
  // the project changes.
  popup_ = QModelIndex();
  view_->selectionModel()->clearSelection();
  Tinput_titlesets& project = job_.Project();
  RemoveTitlesets(project, positions);
  if (project.Count() == 0)
    model_->Reset(); // an empty project shows no tree at all
  else
    model_->Refresh();
  UpdateActions();
}

void TTreeEditing::MoveSelected(int step)
{
  if (Busy()) return;
  std::vector<int> positions;
  for (const TreeNode* n : SelectedNodes())
    if (n->role == TreeNodeRole::Titleset) positions.push_back(n->index - 1);
  // Going down, the lowest row has to move first. With 1 and 2 chosen, 2 goes to 3 and then 1 to
  // 2; the other way round, the titleset from 1 would land on 2 and be moved a second time.
  if (step > 0) std::reverse(positions.begin(), positions.end());
  Tinput_titlesets& project = job_.Project();
  std::vector<int> moved;
  for (int p : positions)
    if (MoveTitleset(project, p, p + step))
      moved.push_back(p + step);
    else
      moved.push_back(p);
  Changed();
  // A titleset that could not move is selected at its old place, so repeated steps keep acting on
  // the same group. This comes after the refresh, when the rows show the new order.
  SelectTitlesets(moved);
}

void TTreeEditing::AddStream()
{
  const TreeNode* node = PopupNode();
  const int group = OutputGroupOf(node);
  const int ts = TitlesetPosition(node);
  if (Busy() || group < 0 || ts < 0) return;
  const Tinput_titleset* t = job_.Project().Segment(ts);
  QString folder;
  // The prompt starts in the folder of the titleset's first file; without files the folder stays
  // empty and the prompt's own rule applies.
  if (t && t->FileSet.Count() > 0)
    folder = QFileInfo(QString::fromStdString(t->FileSet.Files(0)->file_name)).absolutePath();
  // The kinds are 2 for audio and 4 for subtitles, the group being the only thing that decides.
  // After the prompt only the position and the group are used, not the node.
  const QString file = hooks_.prompt_file(ExtensionTypes({group == TNK_AUDIO ? 2 : 4}), folder);
  // An empty file is no choice.
  if (file.isEmpty() || QFileInfo(file).size() <= 0) return;
  const bool added = group == TNK_AUDIO ? job_.AddAudioStream(ts, file.toStdString())
                                        : job_.AddSubtitleStreams(ts, {file.toStdString()}) > 0;
  if (added) Changed();
}

void TTreeEditing::RemoveStream()
{
  const TreeNode* node = PopupNode();
  if (Busy() || !node || node->role != TreeNodeRole::OutputStream || !node->data.titleSet) return;
  // The audio preview may be playing the stream that goes.
  if (hooks_.stop_audio && hooks_.audio_playing && hooks_.audio_playing()) hooks_.stop_audio();
  const bool changed = node->data.titleSet->Disable_output(node->data.OutputStream());
  // The line of the removed stream must not remain the target of the next command, so later ones
  // fall back to the current row.
  popup_ = QModelIndex();
  if (changed) Changed();
}

void TTreeEditing::RemoveChapters()
{
  if (Busy()) return;
  // The menu's row only decides whether the command applies; the chapters to remove come from the
  // selection. If none was removed, selection and tree stay as they are.
  const TreeNode* root = GetRootNode(PopupNode());
  if (!root || root->role != TreeNodeRole::Titleset) return;
  // Every chapter leaves its own titleset, whichever titleset the menu was opened on.
  if (qv::RemoveChapters(SelectedChapters(SelectedNodes())) > 0) {
    view_->selectionModel()->clearSelection();
    Changed();
  }
}

void TTreeEditing::AppendSegment()
{
  const TreeNode* root = GetRootNode(PopupNode());
  if (Busy() || !root || root->role != TreeNodeRole::Titleset || !root->data.titleSet || !hooks_.edit_content)
    return;
  Tinput_titleset& ts = *root->data.titleSet;
  if (!hooks_.edit_content(ts)) return;
  // The clean-up of unused files follows an accepted edit only; after a cancelled one the titleset
  // is left untouched.
  ts.FileSet.Remove_Unused();
  Changed();
}

void TTreeEditing::PlayAudio()
{
  // The same action starts and stops the preview. While something plays, it stops that, even if
  // another row is now chosen.
  if (hooks_.audio_playing && hooks_.audio_playing()) {
    if (hooks_.stop_audio) hooks_.stop_audio();
  } else if (const TreeNode* node = PopupNode(); node && hooks_.play_audio) {
    hooks_.play_audio(*node);
  }
  // Playing may have started or stopped, so the action's caption is set again here.
  UpdateActions();
}

} // namespace qv
