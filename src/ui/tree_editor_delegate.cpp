/*
 * Opens, fills, writes back and places the in-place editors of the project tree, choosing the
 * widget by the kind of node. createEditor stores the kind as a property on the widget, and the
 * later steps read it back from there instead of asking the node again. The view then calls
 * setEditorData, and on commit setModelData, which lets ApplyEdit change the project and refreshes
 * the model when told to. Finish ends an edit for the close button, for EndEdit and for the keys
 * that walk from line to line. current_ ties these together: it names the open editor until
 * destroyEditor clears it.
 */
#include "ui/tree_editor_delegate.h"

#include "app/menu_control.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editor_frames.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

namespace qv {

namespace {

// Both values live on the editor widget itself, so they vanish with it. The start value has two
// uses: its mere presence marks an editor as filled, and for the spin boxes it holds the number
// shown at the start.
constexpr const char* kKindProperty = "qvEditorKind";
constexpr const char* kStartProperty = "qvStartValue";

// The static_casts to frame types below rely on this value, so it must match the class
// createEditor built. A widget without the property gives kind 0, because an invalid QVariant
// converts to 0.
TreeEditorKind KindOf(const QWidget* editor)
{
  return TreeEditorKind(editor->property(kKindProperty).toInt());
}

// A customizer on the node wins over its chapter. The result is null when the node has neither;
// createEditor turns such nodes away for the customizer kinds, which is why the code filling and
// applying those editors uses it unchecked.
TMenu_customizer* SnapOf(const TreeNode& node)
{
  return node.data.cust ? node.data.cust : node.data.chapter;
}

bool IsSpinKind(TreeEditorKind kind)
{
  return kind == TreeEditorKind::ChapterEntry || kind == TreeEditorKind::StreamDelay;
}

} // namespace

TTreeEditorDelegate::TTreeEditorDelegate(QTreeView* view, ProjectTreeModel* model, QObject* parent)
    : QStyledItemDelegate(parent), view_(view), model_(model)
{
}

// A null result means the line cannot be edited now. Each case tests what its later steps need
// before it builds a widget, so an early return leaves no stray child in the viewport. A new kind
// needs its own branch here, in setEditorData and in ApplyEdit.
QWidget* TTreeEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const
{
  const TreeNode* node = model_->NodeAt(index);
  // A running conversion reads the project: nothing is edited meanwhile.
  if (!node || model_->ViewState().converting) return nullptr;
  const TreeEditorKind kind = TreeEditorFor(*node);
  QWidget* editor = nullptr;
  // createEditor is const in Qt's interface, but connecting signals and installing event filters
  // need a non-const object.
  auto* self = const_cast<TTreeEditorDelegate*>(this);
  // The delegate is the context object of the connection, so a click can no longer reach it once
  // it is destroyed.
  auto frame_done = [self](TEditorFrame* frame) {
    connect(frame, &TEditorFrame::CloseClicked, self, [self, frame] { self->Finish(frame); });
  };
  switch (kind) {
  case TreeEditorKind::GlobalText: {
    if (GlobalTextSnaps(*node).empty()) return nullptr;
    auto* f = new Tframe_globaltext_edit(parent);
    // The view installs the delegate as filter on the editor it gets back, here the frame. Keys
    // typed in the text field inside go to the field, so it needs the filter as well.
    f->Edit()->installEventFilter(self);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::DiscName: {
    auto* f = new Tframe_text_edit(parent);
    f->Edit()->installEventFilter(self);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::VideoProcessing: {
    // The settings are needed again when the choice is applied, and an empty list would leave
    // nothing to choose.
    if (!settings_ || !settings_() || VideoChoiceFor(*node).items.empty()) return nullptr;
    auto* f = new Tframe_choice_edit(parent);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::OutStreamText: {
    auto* f = new Tfrm_outstream_properties(parent);
    f->Edit()->installEventFilter(self);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::OutAudio: {
    auto* f = new Tframe_audioout_prop(parent);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::OutSubtitle: {
    auto* f = new Tframe_sttout_prop(parent);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::ChapterEntry:
    // The chapter is dereferenced without a test when the spin box is filled, so this check has to
    // stay ahead of it.
    if (!node->data.chapter) return nullptr;
    editor = new TChapterSpin(parent);
    break;
  case TreeEditorKind::StreamDelay:
    if (!node->data.input_Stream) return nullptr;
    editor = new TStreamDelaySpin(parent);
    break;
  case TreeEditorKind::CustomizerText: {
    if (!SnapOf(*node) || !model_->Tree().Project()) return nullptr;
    auto* f = new Tframe_snaptext_edit(parent);
    f->Edit()->installEventFilter(self);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::CustomizerAVS: {
    if (!SnapOf(*node)) return nullptr;
    auto* f = new Tframe_Thumbnail_settings(parent);
    if (browse_) f->SetBrowse(browse_);
    frame_done(f);
    editor = f;
    break;
  }
  case TreeEditorKind::TemplateSelector: {
    if (!templates_ || !templates_() || !settings_ || !settings_()) return nullptr;
    auto* f = new Tframe_list_template(parent);
    frame_done(f);
    editor = f;
    break;
  }
  default:
    return nullptr;
  }
  // Must be set before the editor is handed to the view, which goes on to ask for its data and
  // geometry, and both read the kind.
  editor->setProperty(kKindProperty, int(kind));
  editor->setAutoFillBackground(true);
  current_ = editor;
  return editor;
}

void TTreeEditorDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
  // Another editor may already have taken over current_; closing the old one must not forget the
  // new one.
  if (current_ == editor) current_ = nullptr;
  QStyledItemDelegate::destroyEditor(editor, index);
}

void TTreeEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
  // Filled once: a later refresh of the line must not overwrite what the user typed.
  if (editor->property(kStartProperty).isValid()) return;
  const TreeNode* node = model_->NodeAt(index);
  if (!node) return;
  // Marks the editor as filled. The spin box cases replace the 0 with their real start value.
  editor->setProperty(kStartProperty, 0);
  switch (KindOf(editor)) {
  case TreeEditorKind::GlobalText:
    static_cast<Tframe_globaltext_edit*>(editor)->Edit()->setText(
        QString::fromStdString(GlobalTextOf(*node)));
    break;
  case TreeEditorKind::DiscName:
    if (const Tinput_titlesets* p = model_->Tree().Project())
      static_cast<Tframe_text_edit*>(editor)->Edit()->setText(QString::fromStdString(p->Project_Name));
    break;
  case TreeEditorKind::VideoProcessing: {
    auto* f = static_cast<Tframe_choice_edit*>(editor);
    f->Prepare(VideoChoiceFor(*node));
    // Without a resize dialog plugged in, the button would have nothing to open.
    if (!resize_) {
      f->ResizeButton()->hide();
      break;
    }
    // The click comes later, when the node may have been rebuilt by a refresh. The lambda
    // therefore keeps the titleset and a persistent index, and looks the node up again instead of
    // holding on to it.
    Tinput_titleset* ts = GetRootNode(node)->data.titleSet;
    const QPersistentModelIndex line(index);
    connect(f->ResizeButton(), &QToolButton::clicked, f, [this, f, ts, line] {
      if (!ts) return;
      const bool ok = resize_(*ts);
      // The dialog may have changed any video line of the titleset.
      model_->Refresh();
      if (ok)
        if (const TreeNode* now = model_->NodeAt(line))
          f->Choice()->setCurrentIndex(VideoChoiceFor(*now).selected);
    });
    break;
  }
  case TreeEditorKind::TemplateSelector:
    if (const Tinput_titlesets* p = model_->Tree().Project())
      static_cast<Tframe_list_template*>(editor)->Init(templates_(), p->menu_template.friendly_name());
    break;
  case TreeEditorKind::CustomizerText:
    static_cast<Tframe_snaptext_edit*>(editor)->Prepare(SnapOf(*node), model_->Tree().Project());
    break;
  case TreeEditorKind::CustomizerAVS: {
    TMenu_customizer* snap = SnapOf(*node);
    static_cast<Tframe_Thumbnail_settings*>(editor)->Prepare(snap, AssociatedAudio(*snap));
    break;
  }
  case TreeEditorKind::OutStreamText:
    static_cast<Tfrm_outstream_properties*>(editor)->Prepare(node->data.OutputStream());
    break;
  case TreeEditorKind::OutAudio:
    static_cast<Tframe_audioout_prop*>(editor)->prepare(node->data.OutputStream());
    break;
  case TreeEditorKind::OutSubtitle:
    static_cast<Tframe_sttout_prop*>(editor)->prepare(node->data.OutputStream());
    break;
  case TreeEditorKind::ChapterEntry: {
    // Kept beside the shown value so that applying can tell a changed time from an untouched one.
    const int start = ChapterEditStartValue(*node->data.chapter);
    static_cast<QSpinBox*>(editor)->setValue(start);
    editor->setProperty(kStartProperty, start);
    break;
  }
  case TreeEditorKind::StreamDelay: {
    const int start = StreamDelayStartValue(*node->data.input_Stream);
    static_cast<QSpinBox*>(editor)->setValue(start);
    editor->setProperty(kStartProperty, start);
    break;
  }
  default:
    break;
  }
}

// When ApplyEdit returns false the model is not refreshed and the selection stays. After the
// refresh neither node nor index may be used, so the parent is saved first and the moved line is
// found from it.
void TTreeEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
  const TreeNode* node = model_->NodeAt(index);
  if (!node) return;
  const int start = editor->property(kStartProperty).toInt();
  // Stays -1 unless a chapter edit reports a row; a negative row leaves the selection alone.
  int select_row = -1;
  // Kept across the refresh below, which rebuilds every node.
  const QPersistentModelIndex parent(index.parent());
  if (!ApplyEdit(editor, *node, start, select_row)) return;
  // Nodes only refer into the project: read it again so every line shows the change.
  model_->Refresh();
  if (select_row >= 0 && view_) {
    // The moved chapter stays selected at its new place.
    const QModelIndex moved = model_->index(select_row, 0, parent);
    view_->selectionModel()->clearSelection();
    view_->selectionModel()->setCurrentIndex(moved, QItemSelectionModel::ClearAndSelect);
  }
}

// Returns whether the tree must be read again, not whether a value really changed: a text
// committed unaltered still gives true. Only the chapter case sets select_row.
bool TTreeEditorDelegate::ApplyEdit(QWidget* editor, const TreeNode& node, int start, int& select_row) const
{
  switch (KindOf(editor)) {
  case TreeEditorKind::GlobalText:
    ApplyGlobalText(node, static_cast<Tframe_globaltext_edit*>(editor)->Edit()->text().toStdString());
    break;
  case TreeEditorKind::DiscName:
    if (Tinput_titlesets* p = model_->Tree().Project())
      ApplyDiscName(*p, static_cast<Tframe_text_edit*>(editor)->Edit()->text().toStdString());
    break;
  case TreeEditorKind::VideoProcessing:
    if (const TLumveroSettings* s = settings_ ? settings_() : nullptr)
      ApplyVideoChoice(node, static_cast<Tframe_choice_edit*>(editor)->Selected(), *s);
    break;
  case TreeEditorKind::TemplateSelector:
    return ApplyTemplateEdit(editor);
  case TreeEditorKind::CustomizerText:
    static_cast<Tframe_snaptext_edit*>(editor)->Apply();
    // Has to follow Apply, since it is the newly written values that are to be copied.
    CopyToAllMenusIfGrouped(node, SnapOf(node));
    break;
  case TreeEditorKind::CustomizerAVS: {
    TMenu_customizer* snap = SnapOf(node);
    static_cast<Tframe_Thumbnail_settings*>(editor)->Apply();
    CopyToAllMenusIfGrouped(node, snap);
    // The frame was prepared with the snap and its associated audio, so both are passed on to the
    // other menus.
    CopyToAllMenusIfGrouped(node, AssociatedAudio(*snap));
    break;
  }
  case TreeEditorKind::OutStreamText:
    static_cast<Tfrm_outstream_properties*>(editor)->Apply_changes();
    break;
  case TreeEditorKind::OutAudio:
    static_cast<Tframe_audioout_prop*>(editor)->Apply();
    break;
  case TreeEditorKind::OutSubtitle:
    static_cast<Tframe_sttout_prop*>(editor)->Apply();
    break;
  case TreeEditorKind::ChapterEntry:
    return ApplyChapterEntry(editor, node, start, select_row);
  case TreeEditorKind::StreamDelay: {
    auto* spin = static_cast<QSpinBox*>(editor);
    // Takes over text still being typed, so that value() returns what the user sees in the box.
    spin->interpretText();
    ApplyStreamDelay(*node.data.input_Stream, start, spin->value());
    break;
  }
  default:
    return false;
  }
  return true;
}

bool TTreeEditorDelegate::ApplyTemplateEdit(QWidget* editor) const
{
  Tinput_titlesets* p = model_->Tree().Project();
  TMenu_Templates* list = templates_ ? templates_() : nullptr;
  TLumveroSettings* s = settings_ ? settings_() : nullptr;
  // All three are looked up again at commit time; if one is gone, nothing is applied and no
  // refresh follows.
  if (!p || !list || !s) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ApplyTemplateChoice(*p, *list, static_cast<Tframe_list_template*>(editor)->Selected(), *s);
  QApplication::restoreOverrideCursor();
  return true;
}

bool TTreeEditorDelegate::ApplyChapterEntry(QWidget* editor, const TreeNode& node, int start, int& select_row)
{
  auto* spin = static_cast<QSpinBox*>(editor);
  spin->interpretText();
  const Tinput_titleset* ts = GetRootNode(&node)->data.titleSet;
  if (!ts) return false;
  // A time the disc cannot start a chapter at is refused with the reason; the chapter stays.
  if (const std::string why = ChapterRefusalText(*ts, std::int64_t(spin->value()) * 1000);
      spin->value() != start && !why.empty()) {
    QMessageBox::warning(editor->window(), editor->window()->windowTitle(), QString::fromStdString(why));
    return false;
  }
  select_row =
      ApplyChapterEdit(const_cast<TChapter_collection&>(ts->Chapters), node.index, start, spin->value());
  return true;
}

// Spin boxes get at least 120 by 22 pixels at the line's left edge. Frames reach to the viewport's
// right edge: a line at x 40, 100 wide, in a viewport 400 wide gives right edge 399 and width 360,
// then 361 after the extra pixel, or more if the frame's minimum asks for it. For output lines the
// height is at least the line's plus 4, so 20 gives 24.
void TTreeEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const
{
  QRect r = option.rect.translated(0, -1);
  const TreeEditorKind kind = KindOf(editor);
  if (IsSpinKind(kind)) {
    r.setSize(QSize(std::max(120, editor->sizeHint().width()), std::max(22, editor->sizeHint().height())));
  } else {
    if (kind == TreeEditorKind::CustomizerAVS) {
      // Two rows, reaching a little further left over the line's image.
      r.setLeft(std::max(0, r.left() - 24));
      r.setHeight(std::max(48, editor->sizeHint().height()));
      if (view_) r.setRight(std::max(r.right(), view_->viewport()->width() - 1));
      editor->setGeometry(r);
      return;
    }
    const int height = kind == TreeEditorKind::OutAudio || kind == TreeEditorKind::OutSubtitle ||
                               kind == TreeEditorKind::OutStreamText
                           ? option.rect.height() + 4
                           : 24;
    r.setHeight(std::max(height, editor->sizeHint().height()));
    if (view_) r.setRight(std::max(r.right(), view_->viewport()->width() - 1));
    r.setWidth(std::max(r.width() + 1, editor->minimumSizeHint().width()));
  }
  editor->setGeometry(r);
}

void TTreeEditorDelegate::EndEdit()
{
  if (QWidget* editor = current_) Finish(editor);
}

// commitData makes the view call setModelData at once, so the project is up to date before the
// editor closes. NoHint keeps the view from opening a neighbour by itself; EndAndMove decides
// that.
void TTreeEditorDelegate::Finish(QWidget* editor)
{
  emit commitData(editor);
  // Writing back may already have closed it: a moved chapter takes the current line along.
  if (current_ == editor) emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// The move waits for the event loop, so the key event and the closing are over before a new editor
// opens. The current line is read only then, which makes the step count from a moved chapter's new
// place. It stays among lines of the same parent: from row 0 a step of -1 finds no valid index and
// editing simply ends.
void TTreeEditorDelegate::EndAndMove(QWidget* editor, int step)
{
  Finish(editor);
  if (!view_ || step == 0) return;
  QPointer<QTreeView> view = view_;
  QTimer::singleShot(0, this, [view, step] {
    if (!view) return;
    const QModelIndex here = view->currentIndex();
    const QModelIndex next = here.sibling(here.row() + step, 0);
    if (!next.isValid()) return;
    view->setCurrentIndex(next);
    view->edit(next);
  });
}

// Serves two sorts of watched objects: text fields inside frames, and the editors themselves.
// Returning true swallows the key. Text fields never reach the base filter, which would take the
// field for the editor and try to commit or close it.
bool TTreeEditorDelegate::eventFilter(QObject* watched, QEvent* event)
{
  if (auto* line = qobject_cast<QLineEdit*>(watched)) {
    // A frame's text edit: word jumps here, and on a level-0 title Up and Down go on with
    // the previous or next level-0 line. Everything else goes its usual way to the frame,
    // whose own filter ends or drops the edit.
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & Qt::ControlModifier) &&
        (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
      const std::string text = line->text().toStdString();
      const int caret = line->cursorPosition();
      line->setCursorPosition(key->key() == Qt::Key_Left ? WordJumpLeft(text, caret)
                                                         : WordJumpRight(text, caret));
      return true;
    }
    // The kind is stored on the frame, so the field must be its direct child for this test to
    // work.
    QWidget* frame = line->parentWidget();
    if (frame && KindOf(frame) == TreeEditorKind::GlobalText &&
        (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
      EndAndMove(frame, key->key() == Qt::Key_Up ? -1 : 1);
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* editor = qobject_cast<QWidget*>(watched);
    // Up and Down would normally step the number in a spin box; for chapters they commit and open
    // the neighbouring line instead. The stream delay box keeps the usual keys, and other keys,
    // such as Escape, go on to the base filter.
    if (editor && KindOf(editor) == TreeEditorKind::ChapterEntry) {
      switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Down:
      case Qt::Key_PageDown:
        EndAndMove(editor, 1);
        return true;
      case Qt::Key_Up:
      case Qt::Key_PageUp:
        EndAndMove(editor, -1);
        return true;
      default:
        break;
      }
    }
  }
  return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace qv
