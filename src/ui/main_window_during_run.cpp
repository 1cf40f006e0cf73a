// The window's commands while a conversion runs: those the list greys stay greyed whatever
// rule would enable them meanwhile; after the run each gets back what it had, and its own
// rules take over again.
#include "app/actions_during_run.h"
#include "ui/main_window.h"

#include <QtGui/QAction>

namespace qv {

void TFrm_LumveroMain::CreateRunGreying()
{
  for (const TReachDuringRun& r : ReachableDuringRun()) {
    QAction* a = r.state == TDuringRun::Greyed ? Action(r.name) : nullptr;
    if (!a) continue;
    connect(a, &QAction::changed, this, [this, a] {
      if (greyedForRun_.count(a) && a->isEnabled()) a->setEnabled(false);
    });
  }
}

void TFrm_LumveroMain::FollowRunGreying(TOperationState s)
{
  const bool converting = s == OS_CONVERTING || s == OS_CANCELLING;
  if (converting == !greyedForRun_.empty()) return;
  if (!converting) {
    for (auto [a, enabled] : std::exchange(greyedForRun_, {}))
      a->setEnabled(enabled);
    return;
  }
  for (const TReachDuringRun& r : ReachableDuringRun())
    if (QAction* a = r.state == TDuringRun::Greyed ? Action(r.name) : nullptr) {
      greyedForRun_[a] = a->isEnabled();
      a->setEnabled(false);
    }
}

} // namespace qv
