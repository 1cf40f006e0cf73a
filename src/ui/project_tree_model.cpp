/*
 * Presents the project tree to Qt's views. Each index carries a pointer to its TreeNode, so
 * lookups need no search, but a rebuild of the tree makes the old pointers useless. Refresh
 * therefore carries the kept indexes over by position, while Reset drops them. Texts, images and
 * flags are computed on request from the node and state_, and a click on a check box is passed to
 * a handler without being stored here.
 */
#include "ui/project_tree_model.h"

#include "app/tree_editors.h"

namespace qv {

ProjectTreeModel::ProjectTreeModel(Tinput_titlesets* project, QObject* parent)
    : QAbstractItemModel(parent), tree_(project)
{
}

void ProjectTreeModel::Refresh()
{
  emit layoutAboutToBeChanged();
  // Every node is rebuilt: each kept index moves to the node at the same row path.
  const QModelIndexList before = persistentIndexList();
  std::vector<std::vector<int>> paths;
  paths.reserve(std::size_t(before.size()));
  for (const QModelIndex& index : before) {
    // The path lists the row at each level from the root down. It has to be taken before Rebuild,
    // while the nodes can still be walked: the third child of the second root gives {1, 2}.
    std::vector<int> path;
    for (const TreeNode* node = NodeAt(index); node; node = node->parent)
      path.insert(path.begin(), node->index);
    paths.push_back(std::move(path));
  }
  tree_.Rebuild();
  QModelIndexList after;
  after.reserve(before.size());
  for (const std::vector<int>& path : paths) {
    const TreeNode* node = path.empty() ? nullptr : tree_.Root(path.front());
    // Follows the path in the new tree, {1, 2} being Root(1) and then its Child(2). A step that
    // finds nothing ends the walk, and IndexOf turns the null into an invalid index.
    for (std::size_t i = 1; node && i < path.size(); ++i)
      node = node->Child(path[i]);
    after.push_back(IndexOf(node));
  }
  // The two lists are matched by position, so each entry of before needs exactly one in after,
  // invalid ones included.
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

void ProjectTreeModel::Reset()
{
  beginResetModel();
  tree_.Rebuild();
  endResetModel();
}

void ProjectTreeModel::SetViewState(const TreeViewState& state)
{
  state_ = state;
  // Announces the root rows as one range, and just the image roles. An empty tree has no last row
  // to name, hence the check.
  if (tree_.RootCount() > 0)
    emit dataChanged(index(0, 0), index(tree_.RootCount() - 1, 0),
                     {Qt::DecorationRole, ImageIndexRole, OverlayImageRole});
}

const TreeNode* ProjectTreeModel::NodeAt(const QModelIndex& index) const
{
  return index.isValid() ? static_cast<const TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex ProjectTreeModel::IndexOf(const TreeNode* node) const
{
  // The index stores the node's address and takes its row from node->index. The const_cast serves
  // createIndex; NodeAt hands the pointer back as const.
  return node ? createIndex(node->index, 0, const_cast<TreeNode*>(node)) : QModelIndex();
}

QModelIndex ProjectTreeModel::index(int row, int column, const QModelIndex& parent) const
{
  if (column != 0 || row < 0) return {};
  const TreeNode* owner = NodeAt(parent);
  // Children hang from column 0, as Qt's models expect; a parent in another column has none.
  if (parent.isValid() && (!owner || parent.column() != 0)) return {};
  const TreeNode* node = owner ? owner->Child(row) : tree_.Root(row);
  return IndexOf(node);
}

QModelIndex ProjectTreeModel::parent(const QModelIndex& child) const
{
  const TreeNode* node = NodeAt(child);
  return node ? IndexOf(node->parent) : QModelIndex();
}

int ProjectTreeModel::rowCount(const QModelIndex& parent) const
{
  if (!parent.isValid()) return tree_.RootCount();
  if (parent.column() != 0) return 0;
  const TreeNode* node = NodeAt(parent);
  return node ? node->ChildCount() : 0;
}

int ProjectTreeModel::columnCount(const QModelIndex&) const
{
  return 1;
}

QVariant ProjectTreeModel::data(const QModelIndex& index, int role) const
{
  const TreeNode* node = NodeAt(index);
  if (!node) return {};
  switch (role) {
  case Qt::DisplayRole:
    return QString::fromStdString(TreeNodeText(*node));
  case Qt::ToolTipRole: {
    const std::string hint = TreeNodeHint(*node);
    QString why;
    // The busy text is plain and is escaped before it joins the rich text. It comes first, and a
    // row with no hint of its own shows it alone.
    if (state_.converting && !busy_hint_.isEmpty()) why = "<b>" + busy_hint_.toHtmlEscaped() + "</b>";
    if (hint.empty()) return why.isEmpty() ? QVariant() : QVariant(why);
    const QString rich = QString::fromStdString(HintAsRichText(hint, hint_image_prefix_));
    return why.isEmpty() ? rich : why + "<br>" + rich;
  }
  case HintMarkupRole:
    return QString::fromStdString(TreeNodeHint(*node));
  case Qt::CheckStateRole:
    if (node->check != TreeCheckType::CheckBox) return {};
    return node->checked ? Qt::Checked : Qt::Unchecked;
  case Qt::DecorationRole: {
    const TreeNodeImages image = TreeNodeImage(*node, state_);
    // A node with an overlay but no image still goes to the lookup; just when both are negative is
    // there nothing to draw.
    if (!image_lookup_ || (image.normal < 0 && image.overlay < 0)) return {};
    return image_lookup_(image.normal, image.overlay);
  }
  case ImageIndexRole:
    return TreeNodeImage(*node, state_).normal;
  case OverlayImageRole:
    return TreeNodeImage(*node, state_).overlay;
  case NodeRoleRole:
    return int(node->role);
  case NodeKindRole:
    return node->kind;
  case CheckTypeRole:
    return int(node->check);
  default:
    return {};
  }
}

Qt::ItemFlags ProjectTreeModel::flags(const QModelIndex& index) const
{
  const TreeNode* node = NodeAt(index);
  if (!node) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsSelectable;
  // A row greyed by a run still shows its hint, which says why it takes no edit.
  if (!node->disabled && !state_.converting) f |= Qt::ItemIsEnabled;
  // Whether a box can be ticked is decided by MayChangeCheck, which is told about the run, so this
  // flag is worked out apart from the enabled one.
  if (node->check == TreeCheckType::CheckBox && MayChangeCheck(*node, state_.converting))
    f |= Qt::ItemIsUserCheckable;
  if (!state_.converting && TreeEditorFor(*node) != TreeEditorKind::None) f |= Qt::ItemIsEditable;
  // Tells the view it need not ask for children or draw an expander.
  if (node->ChildCount() == 0) f |= Qt::ItemNeverHasChildren;
  // Titlesets are dragged to new places.
  if (node->role == TreeNodeRole::Titleset && !state_.converting) f |= Qt::ItemIsDragEnabled;
  return f;
}

bool ProjectTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
  const TreeNode* node = NodeAt(index);
  // Edits for other roles are refused here: check states are the one thing this model accepts.
  if (role != Qt::CheckStateRole || !node || node->check != TreeCheckType::CheckBox || !check_handler_)
    return false;
  return check_handler_(*node, value.toInt() == Qt::Checked);
}

} // namespace qv
