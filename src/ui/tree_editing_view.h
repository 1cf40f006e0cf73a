#pragma once
// The user's work on the project tree TVSegments: files dropped from any file manager,
// titlesets dragged inside the tree, check boxes, the context menus and the tree's
// actions. The rules live in app/tree_editing; this class turns the view's events into them.
#include "app/tree_editing.h"

#include <QtCore/QObject>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QDropEvent;
class QMenu;
class QMimeData;
class QTreeView;
class QWidget;

namespace qv {

class ProjectTreeModel;
class TLumveroSettings;
class TMainJob;

// The shared open dialogs: files of the kinds (the filter lists every supported extension
// of them), starting in folder or the folder remembered for the kinds, which then remembers
// the choice. PromptForFile gives nothing for an empty file; its title says what it asks
// for (a video, audio or subtitle file unless told).
QString PromptForFile(QWidget* parent, TLumveroSettings& settings, const TExtensionTypes& kinds,
                      const QString& folder, const QString& title = {});
QStringList PromptForFiles(QWidget* parent, TLumveroSettings& settings, const TExtensionTypes& kinds,
                           const QString& folder);

struct TTreeEditingHooks
{
  std::function<bool()> busy; // an operation runs: nothing may change
  // Says why an edit tried while busy does nothing, with a hint at a global point.
  std::function<void(const QPoint&)> tell_busy;
  std::function<void(const QStringList&)> add_files; // the window's one path for new files
  std::function<QAction*(const char*)> action;       // the window's actions by name
  // An open dialog for one file of the kinds, starting in folder; empty when cancelled.
  std::function<QString(const TExtensionTypes&, const QString&)> prompt_file;
  // The titleset content editor; true when it changed the titleset.
  std::function<bool(Tinput_titleset&)> edit_content;
  // The audio preview: whether it plays, play a stream node, stop.
  std::function<bool()> audio_playing;
  std::function<void(const TreeNode&)> play_audio;
  std::function<void()> stop_audio;
  // The in-place editor of a node (default: the view's own edit).
  std::function<void(const QModelIndex&)> start_edit;
};

class TTreeEditing : public QObject
{
  Q_OBJECT
public:
  TTreeEditing(QTreeView* view, ProjectTreeModel* model, TMainJob& job, TTreeEditingHooks hooks,
               QObject* parent = nullptr);

  // Files dropped on the tree at a point of the viewport (Shift: merged into a titleset).
  void DropFiles(const QStringList& files, const QPoint& pos, bool shift);
  // The selected titlesets dragged to a point of the viewport.
  void DragTitlesets(const QPoint& pos);
  // The menu the tree shows for a node, null for none; it becomes the popup node.
  QMenu* PrepareContextMenu(const QModelIndex& index);
  void UpdateActions();
  // Where the window's other parts (preview, content editor, in-place editors) plug in.
  TTreeEditingHooks& Hooks() { return hooks_; }
  // The node the context menu was opened on (else the current one).
  const TreeNode* ContextNode() const { return PopupNode(); }

  void RemoveSelectedTitlesets();
  void MoveSelected(int step);
  void AddStream();
  void RemoveStream();
  void RemoveChapters();
  void AppendSegment();
  void PlayAudio();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool Busy() const { return hooks_.busy && hooks_.busy(); }
  // An edit tried while busy: true when it was (and the user was told why nothing happens).
  bool RefusedAsBusy(QObject* watched, QEvent* event);
  QAction* Act(const char* name) const { return hooks_.action ? hooks_.action(name) : nullptr; }
  TDropPosition DropPositionAt(const QPoint& pos, QModelIndex& index) const;
  const TreeNode* PopupNode() const;
  std::vector<const TreeNode*> SelectedNodes() const;
  // The project changed: the tree reads it again and the actions follow.
  void Changed();
  void SelectTitlesets(const std::vector<int>& positions);
  void StartEdit(const QModelIndex& index);
  bool OnCheck(const TreeNode& node, bool checked);
  // The steps of the editing's set-up.
  void SetUpView();
  void BuildContextMenus();
  void ConnectView();
  void ConnectActions();
  void ConnectSelection();

  QTreeView* view_;
  QWidget* viewport_ = nullptr; // where the drag and drop events are watched
  ProjectTreeModel* model_;
  TMainJob& job_;
  TTreeEditingHooks hooks_;
  QPersistentModelIndex popup_;
  bool expanded_ = false;
  std::map<TTreeMenu, QMenu*> menus_;
};

} // namespace qv
