#pragma once
// A main window over a headless job: no program folder beside it, and the end-of-run result
// box never opens. A test changes `settings`, `services` and `hooks` before the first Window().
#include "event_waits.h"
#include "headless_job.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace qv::test {

struct TWindowHarness : THeadlessJob
{
  TMainWindowHooks hooks;
  // The log the window shows, when the test keeps one.
  TCustomLog* log = nullptr;

  TWindowHarness()
  {
    hooks.program_folder = "/nonexistent";
    hooks.show_result = [](const QString&) {};
  }
  // Made at the first call; it goes before the job it shows, as a member of the derived part.
  TFrm_LumveroMain& Window()
  {
    if (!window_) window_ = std::make_unique<TFrm_LumveroMain>(Job(), log, hooks);
    return *window_;
  }

private:
  std::unique_ptr<TFrm_LumveroMain> window_;
};

// Waits while the conversion or the burn the window started goes on (its build, its
// end-of-run questions and a burn after it); false when it is still on after ms.
inline bool WaitForRunEnd(TFrm_LumveroMain& w, int ms = 600000)
{
  return WaitFor([&w] { return !w.RunGoesOn(); }, ms);
}

// "Burn existing DVD" through the window, followed to its end: whether the burn succeeded.
inline bool BurnExistingToEnd(TFrm_LumveroMain& w, const TMainJob& job)
{
  return w.BurnExistingDvd() && WaitForRunEnd(w) && job.OperationStatus() == OPS_SUCCESS;
}

// The first node of the tree below parent (depth first) that pred accepts.
inline QModelIndex FindTreeNode(const ProjectTreeModel& m, const std::function<bool(const TreeNode&)>& pred,
                                const QModelIndex& parent = {})
{
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    if (const TreeNode* n = m.NodeAt(i); n && pred(*n)) return i;
    if (QModelIndex found = FindTreeNode(m, pred, i); found.isValid()) return found;
  }
  return {};
}

} // namespace qv::test
