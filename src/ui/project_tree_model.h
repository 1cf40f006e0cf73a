#pragma once
// The item model the project tree view shows: a thin adapter over the widget-free project
// tree, which decides every text, image, check state and hint.
#include "app/project_tree.h"

#include <QAbstractItemModel>

#include <functional>

namespace qv {

class ProjectTreeModel : public QAbstractItemModel
{
public:
  enum Roles
  {
    ImageIndexRole = Qt::UserRole + 1, // int, -1 for none
    OverlayImageRole,                  // int, -1 for none
    HintMarkupRole,                    // the hint in the tree's own markup
    NodeRoleRole,                      // TreeNodeRole as int
    NodeKindRole,                      // the kind of a level-1 node, -1 below
    CheckTypeRole,                     // TreeCheckType as int
  };

  explicit ProjectTreeModel(Tinput_titlesets* project, QObject* parent = nullptr);

  // Reads the project again after a change of its titlesets, files or streams. Indexes
  // kept by views (expanded, selected, current) follow their position in the tree, so the
  // view keeps its shape; those whose position is gone become invalid.
  void Refresh();
  // Reads the project again and forgets every index (a project loaded or cleared).
  void Reset();
  // Images of titlesets change while converting.
  void SetViewState(const TreeViewState& state);
  const TreeViewState& ViewState() const { return state_; }
  // While a run goes on the rows take no edits: they show greyed, and their hints begin with
  // this text saying why.
  void SetBusyHint(const QString& hint) { busy_hint_ = hint; }
  // The decoration of a node from its image and overlay indexes (-1 for none); without it
  // the model gives no decoration.
  void SetImageLookup(std::function<QVariant(int image, int overlay)> lookup)
  {
    image_lookup_ = std::move(lookup);
  }
  // Where the hints find the tree's images ("prefix" + index); without it hints show none.
  void SetHintImagePrefix(const QString& prefix) { hint_image_prefix_ = prefix.toStdString(); }

  // A check box the user changed goes to this handler, which changes the project; false
  // when the change is refused.
  void SetCheckHandler(std::function<bool(const TreeNode&, bool)> handler) { check_handler_ = std::move(handler); }

  const TreeNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const TreeNode* node) const;
  const ProjectTree& Tree() const { return tree_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
  ProjectTree tree_;
  TreeViewState state_;
  std::function<QVariant(int, int)> image_lookup_;
  std::string hint_image_prefix_;
  QString busy_hint_;
  std::function<bool(const TreeNode&, bool)> check_handler_;
};

} // namespace qv
