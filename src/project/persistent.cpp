/*
 * Keeps an ordered list of owned items and looks up stored properties by name. Items hold a plain
 * pointer back to their collection and no index of their own, so an item's position is found by
 * searching the list. Adding and deleting pass through Notify, while Move and the destructor
 * change the list without it.
 */
#include "project/persistent.h"

#include "foundation/utils.h"

#include <algorithm>
#include <stdexcept>
#include <strings.h>

namespace qv {

CollectionItem::CollectionItem(Collection* owner_collection) : collection_(owner_collection) {}

CollectionItem::~CollectionItem() = default;

int CollectionItem::Index() const
{
  return collection_ ? collection_->IndexOf(this) : -1;
}

void CollectionItem::SetIndex(int new_index)
{
  // An index past the end is clamped to the last place by Move; a negative one is ignored.
  if (!collection_) return;
  int cur = Index();
  if (cur >= 0 && new_index >= 0 && new_index != cur) collection_->Move(cur, new_index);
}

void CollectionItem::AssignTo(CollectionItem& /*dest*/) const {}

Collection::~Collection()
{
  // Items may reach back into their collection while they go.
  while (!items_.empty())
    items_.pop_back();
}

CollectionItem* Collection::Item(int i) const
{
  if (i < 0 || i >= Count()) return nullptr;
  return items_[static_cast<std::size_t>(i)].get();
}

CollectionItem* Collection::Add()
{
  auto item = factory_ ? factory_(this) : NewItem();
  CollectionItem* raw = item.get();
  // A factory may have built the item with another owner or none.
  raw->collection_ = this;
  items_.push_back(std::move(item));
  Notify(raw, CollectionNotification::Added);
  return raw;
}

void Collection::Delete(int i)
{
  if (i < 0 || i >= Count()) return;
  CollectionItem* raw = items_[static_cast<std::size_t>(i)].get();
  Notify(raw, CollectionNotification::Deleting);
  // Notify may have moved things around; find the item again.
  int at = IndexOf(raw);
  if (at < 0) return;
  // The item leaves the list before it is destroyed, so its destructor no longer finds itself
  // there.
  std::unique_ptr<CollectionItem> keep = std::move(items_[static_cast<std::size_t>(at)]);
  items_.erase(items_.begin() + at);
  keep.reset();
}

void Collection::Remove(CollectionItem* item)
{
  Delete(IndexOf(item));
}

void Collection::Clear()
{
  BeginUpdate();
  while (Count() > 0)
    Delete(Count() - 1);
  EndUpdate();
}

void Collection::Move(int from, int to)
{
  if (from < 0 || from >= Count()) return;
  to = std::clamp(to, 0, Count() - 1);
  if (from == to) return;
  auto item = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  // The target is the final index: moving 0 to 2 in A B C D gives B C A D.
  items_.insert(items_.begin() + to, std::move(item));
}

int Collection::IndexOf(const CollectionItem* item) const
{
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

void Collection::Assign(const Collection& src)
{
  // Clearing first would empty the source too.
  if (&src == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < src.Count(); ++i)
    Add()->Assign(*src.Item(i));
  EndUpdate();
}

const PropTable& Collection::Props() const
{
  static const PropTable none;
  return none;
}

// Ignores ASCII case; the result points into the table and lives no longer than it.
const PropInfo* FindProp(const PropTable& table, std::string_view name)
{
  for (const auto& p : table)
    if (SameTextAscii(p.name, name)) return &p;
  return nullptr;
}

} // namespace qv
