#pragma once
// The project tree's in-place editing: the delegate chooses the frame for a line, fills it
// from the project, writes it back when the edit ends (Enter, the close button, or the
// focus leaving) and drops it on Escape.
#include "app/tree_editors.h"

#include <QtCore/QPointer>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>

class QTreeView;

namespace qv {

class ProjectTreeModel;

class TTreeEditorDelegate : public QStyledItemDelegate
{
  Q_OBJECT
public:
  TTreeEditorDelegate(QTreeView* view, ProjectTreeModel* model, QObject* parent = nullptr);

  // The settings that decide whether a video standard or aspect change goes to every
  // titleset; without them those two lines are not edited.
  void SetSettings(std::function<TLumveroSettings*()> settings) { settings_ = std::move(settings); }
  // The template list the template line chooses from; without it that line is not edited.
  void SetTemplates(std::function<TMenu_Templates*()> templates) { templates_ = std::move(templates); }
  // The resize dialog for a titleset (true on OK); without it the resize button stays hidden.
  void SetResizeDialog(std::function<bool(Tinput_titleset&)> dialog) { resize_ = std::move(dialog); }
  // The file prompt of the menu item editors (audio files for an audio item).
  void SetBrowse(std::function<QString(bool audio)> browse) { browse_ = std::move(browse); }
  // Ends the running edit, applying it, as leaving the line would.
  void EndEdit();
  bool Editing() const { return !current_.isNull(); }
  QWidget* CurrentEditor() const { return current_; }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Ends the edit and, for a step of -1 or +1, edits the neighbouring line afterwards.
  void EndAndMove(QWidget* editor, int step);
  void Finish(QWidget* editor);
  // Writes editor's value into the project; false when nothing changed (refused or not
  // editable), so nothing is read again.
  bool ApplyEdit(QWidget* editor, const TreeNode& node, int start, int& select_row) const;
  bool ApplyTemplateEdit(QWidget* editor) const;
  // A chapter's new time; select_row: where the chapter went.
  static bool ApplyChapterEntry(QWidget* editor, const TreeNode& node, int start, int& select_row);

  QTreeView* view_;
  ProjectTreeModel* model_;
  std::function<TLumveroSettings*()> settings_;
  std::function<TMenu_Templates*()> templates_;
  std::function<bool(Tinput_titleset&)> resize_;
  std::function<QString(bool)> browse_;
  mutable QPointer<QWidget> current_;
};

} // namespace qv
