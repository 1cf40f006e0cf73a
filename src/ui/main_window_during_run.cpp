// The window's commands while a conversion or a burn runs, as one list says
// (app/actions_during_run.h): those it greys stay greyed whatever rule would enable them
// meanwhile, and their hints say why; those acting on the user's project say so. After the
// run each gets back what it had, and its own rules take over again.
#include "app/actions_during_run.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolTip>

namespace qv {

void TFrm_LumveroMain::CreateRunGreying()
{
  for (const TReachDuringRun& r : ReachableDuringRun())
    if (QAction* a = Action(r.name)) connect(a, &QAction::changed, this, [this, a] { KeepRunState(a); });
  // A greyed menu command tells why when the pointer rests on it.
  for (QMenu* menu : findChildren<QMenu*>())
    menu->setToolTipsVisible(true);
}

QString TFrm_LumveroMain::RunHint(std::string_view name) const
{
  return tr(DuringRunHint(DuringRun(name, runMarked_), runMarked_).c_str());
}

void TFrm_LumveroMain::KeepRunState(QAction* a)
{
  const auto kept = runShown_.find(a);
  if (kept == runShown_.end()) return;
  const std::string name = a->objectName().toStdString();
  if (DuringRun(name, runMarked_) == TDuringRun::Greyed && a->isEnabled()) a->setEnabled(false);
  // A rule that gives the command a hint of its own meanwhile gets it back after the run.
  if (const QString hint = RunHint(name); a->toolTip() != hint) {
    kept->second.tool_tip = a->toolTip();
    a->setToolTip(hint);
  }
}

void TFrm_LumveroMain::FollowRunGreying(TOperationState s)
{
  if (s == runMarked_) return;
  for (auto& [a, before] : std::exchange(runShown_, {})) {
    a->setEnabled(before.enabled);
    // An action without a hint of its own shows its text: that one is not made its own.
    a->setToolTip(QString());
    if (a->toolTip() != before.tool_tip) a->setToolTip(before.tool_tip);
  }
  runMarked_ = s;
  treeModel_->SetBusyHint(tr(DuringRunHint(TDuringRun::Greyed, s).c_str()));
  if (!IsBusy(s)) return;
  for (const TReachDuringRun& r : ReachableDuringRun()) {
    QAction* a = Action(r.name);
    const QString hint = RunHint(r.name);
    if (!a || hint.isEmpty()) continue;
    runShown_[a] = {a->isEnabled(), a->toolTip()};
    KeepRunState(a);
  }
}

bool TFrm_LumveroMain::SayNotDuringRun(const QPoint& at)
{
  const TOperationState s = OperationState();
  if (!IsBusy(s) && jobDepth_ == 0) return false;
  // Files being added are no run: the words are the conversion's, the closest there is.
  const QString why = tr(DuringRunHint(TDuringRun::Greyed, IsBusy(s) ? s : OS_CONVERTING).c_str());
  // The run's details, which change many times a second, leave it there a while; the hint at
  // the point is gone with the next click or key.
  HoldStatusNote(why);
  if (!at.isNull()) QToolTip::showText(at, why, this);
  return true;
}

} // namespace qv
