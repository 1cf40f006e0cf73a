/*
 * Copies a project aside when a keeper is made and later writes the copied values back into the
 * same live objects. RestoreStoredValues walks live and copy side by side through their
 * properties, and SameItems decides whether a list is restored item by item or assigned whole.
 * Restore runs at most once, from a caller or from the destructor.
 */
#include "app/project_keeper.h"

#include "project/dvd_project.h"
#include "project/persistent.h"

#include <typeinfo>

namespace qv {
namespace {

bool SameItems(const Collection& a, const Collection& b)
{
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (typeid(*a.Item(i)) != typeid(*b.Item(i))) return false;
  return true;
}

} // namespace

void RestoreStoredValues(Persistent& live, const Persistent& saved)
{
  // Objects of different types have no common property list to walk, so live stays as it is.
  if (typeid(live) != typeid(saved)) return;
  for (const PropInfo& p : live.Props()) {
    if (p.kind == PropKind::Object || p.kind == PropKind::Collection) {
      if (!p.object) continue;
      Persistent* x = p.object(live);
      Persistent* y = p.object(const_cast<Persistent&>(saved));
      if (x && y) RestoreStoredValues(*x, *y);
    } else if (p.get && p.set) {
      const PropValue was = p.get(saved);
      // Setters run just where the value changed.
      if (p.get(live) != was) p.set(live, was);
    }
  }
  auto* list = dynamic_cast<Collection*>(&live);
  if (!list) return;
  const auto& before = dynamic_cast<const Collection&>(saved);
  if (!SameItems(*list, before)) {
    list->Assign(before);
    return;
  }
  for (int i = 0; i < list->Count(); ++i)
    RestoreStoredValues(*list->Item(i), *before.Item(i));
}

TProjectKeeper::TProjectKeeper(Tinput_titlesets& project)
    : project_(project), kept_(std::make_unique<Tinput_titlesets>())
{
  kept_->Assign(project);
  kept_->menu_template.TypeSettings.Assign(project.menu_template.TypeSettings);
}

TProjectKeeper::~TProjectKeeper()
{
  Restore();
}

void TProjectKeeper::Restore()
{
  if (!kept_) return;
  RestoreStoredValues(project_.menu_template.TypeSettings, kept_->menu_template.TypeSettings);
  RestoreStoredValues(project_, *kept_);
  // Dropping the copy makes a later call return at once.
  kept_.reset();
  // Which texts overflow follows the styles they are drawn with again.
  project_.update_text_fit();
}

} // namespace qv
