/*
 * Checks the window against the list from ReachableDuringRun() while a run in state s is shown.
 * WalkDuringRun goes through that list: a name that belongs to a QAction is checked by its enabled
 * state and hint, any other name is looked up in the map from Probes and tried out. It then goes
 * the other way, from the window's menus and own actions back to the list, so that a command
 * missing there is found too. DuringRunWords gives both directions the one wording to compare
 * with. Faults are gathered as text rather than asserted, so one walk reports them all.
 */
#include "during_run_walk.h"

#include "app/actions_during_run.h"
#include "app/main_job.h"
#include "app/tree_editing.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <algorithm>
#include <functional>
#include <map>

namespace qv::test {
namespace {

// Every row of the tree, depth first.
void EachRow(QAbstractItemModel& m, const std::function<void(const QModelIndex&)>& f,
             const QModelIndex& parent = {})
{
  for (int r = 0; r < m.rowCount(parent); ++r) {
    // A row is handed over before its children, and only its first column.
    f(m.index(r, 0, parent));
    EachRow(m, f, m.index(r, 0, parent));
  }
}

// What the user reaches that is no action of the window, tried while the run goes on; empty
// when it kept to its listed state, else what happened.
std::map<std::string, std::function<std::string()>> Probes(TFrm_LumveroMain& w, TMainJob& job,
                                                           const std::string& clip, TOperationState s)
{
  // The probes run after this function has returned, so they hold the tree pointer and the words
  // by value. The window and the job are held by reference and must outlive the map.
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  const QString why = DuringRunWords(TDuringRun::Greyed, s);
  return {
      {kReachDrop,
       [&w, &job, clip]() -> std::string {
         // The count only proves a refusal if the project holds exactly one titleset beforehand:
         // an accepted drop would make it 2.
         w.AddFiles({QString::fromStdString(clip)});
         return job.Project().Count() == 1 ? "" : "the dropped file was added";
       }},
      {kReachTreeEditors,
       [tree, why]() -> std::string {
         // Each faulty row overwrites the one before, so the last one is reported.
         std::string fault;
         EachRow(*tree->model(), [&](const QModelIndex& i) {
           const std::string row = "the row \"" + i.data().toString().toStdString() + "\" ";
           if (i.flags() &
               (Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled))
             fault = row + "looks as if it took edits";
           else if (!i.data(Qt::ToolTipRole).toString().contains(why.toHtmlEscaped()))
             fault = row + "does not say why it takes none";
         });
         return fault;
       }},
      {kReachStyleEditor,
       [&w, why]() -> std::string {
         // A message left from an earlier command could otherwise pass for this one's answer.
         w.statusBar()->clearMessage();
         // An editor that opens all the same is closed again, as Escape does.
         QTimer::singleShot(50, [] {
           if (QWidget* modal = QApplication::activeModalWidget()) QTest::keyClick(modal, Qt::Key_Escape);
         });
         // A modal editor would block here, which is why the timer that closes it is started
         // first.
         if (w.EditTemplateStyles()) return "the styles were edited";
         return w.statusBar()->currentMessage() == why ? "" : "nothing says why the editor does not open";
       }},
      {kReachSliderMenu,
       [&w]() -> std::string {
         auto* menu = w.findChild<QMenu*>("popm_slider_chapters_action");
         if (!menu) return "no slider menu";
         // The request is emitted by hand on the menu's parent, as a right click there would do,
         // before the entries are looked at.
         emit menu->parentWidget()->customContextMenuRequested(QPoint(2, 2));
         std::string fault;
         for (QAction* a : menu->actions())
           if (a->isEnabled()) fault = "\"" + a->text().toStdString() + "\" is offered";
         menu->close();
         return fault;
       }},
      {kReachTreeMenu,
       [&w, tree, s]() -> std::string {
         // On a titleset's row, and on a sound's row, whose sound can be heard meanwhile.
         auto* model = dynamic_cast<ProjectTreeModel*>(tree->model());
         const QModelIndex sound = FindTreeNode(*model, [](const TreeNode& n) { return NodeHasAudio(n); });
         for (const QModelIndex& row : {model->index(1, 0), sound}) {
           QMenu* menu = w.TreeEditing()->PrepareContextMenu(row);
           bool plays = false;
           for (QAction* a : menu ? menu->actions() : QList<QAction*>()) {
             if (a->isSeparator() || !a->isEnabled()) continue;
             if (DuringRun(a->objectName().toStdString(), s) == TDuringRun::Greyed)
               return "it offers " + a->objectName().toStdString();
             plays |= a->objectName() == "ActPlayAudio";
           }
           // A missing menu also ends here for the sound's row, as nothing in it could set plays;
           // for the titleset's row it counts as nothing offered.
           if (row == sound && !plays) return "a sound's row does not offer to play it";
         }
         return "";
       }},
  };
}

} // namespace

QString DuringRunWords(TDuringRun d, TOperationState s)
{
  // Any state other than OS_BURNING gets the words for making the DVD.
  const bool burning = s == OS_BURNING;
  switch (d) {
  case TDuringRun::Greyed:
    return burning ? "Not available while the disc is being burnt" : "Not available while the DVD is being made";
  case TDuringRun::UserProject:
    return burning ? "Acts on your project: the disc being burnt stays as it is"
                   : "Acts on your project: the DVD being made stays as it started";
  default:
    // The empty text tells WalkDuringRun to leave the hint unchecked.
    return {};
  }
}

std::vector<std::string> WalkDuringRun(TFrm_LumveroMain& w, TMainJob& job, const std::string& clip,
                                       TOperationState s)
{
  std::vector<std::string> faults;
  const auto probes = Probes(w, job, clip, s);
  for (const TReachDuringRun& r : ReachableDuringRun()) {
    const TDuringRun d = DuringRun(r.name, s);
    auto* a = w.findChild<QAction*>(r.name);
    if (!a) {
      const auto probe = probes.find(r.name);
      // A listed name must be an action or have a probe; a new entry with neither is reported
      // instead of being passed over.
      if (probe == probes.end())
        faults.push_back(std::string(r.name) + ": neither a command nor tried");
      else if (const std::string why = probe->second(); !why.empty())
        faults.push_back(std::string(r.name) + ": " + why);
      continue;
    }
    // Only Greyed and Run fix the enabled state; a UserProject command is held to its hint alone.
    if (d == TDuringRun::Greyed && a->isEnabled()) faults.push_back(std::string(r.name) + ": enabled");
    if (d == TDuringRun::Run && !a->isEnabled()) faults.push_back(std::string(r.name) + ": greyed");
    const QString hint = DuringRunWords(d, s);
    // The hint must match exactly, whereas a tree row's need only contain the words, in
    // HTML-escaped form.
    if (!hint.isEmpty() && a->toolTip() != hint)
      faults.push_back(std::string(r.name) + ": its hint is \"" + a->toolTip().toStdString() + "\"");
  }
  // The list holds every command of the menus and of the window.
  const auto listed = [&](QAction* a) {
    // An action that opens a submenu is no command itself; walk goes into its entries instead.
    if (a->isSeparator() || a->menu()) return;
    if (std::none_of(ReachableDuringRun().begin(), ReachableDuringRun().end(),
                     [&](const TReachDuringRun& r) { return a->objectName() == r.name; }))
      faults.push_back("\"" + a->objectName().toStdString() + "\" (" + a->text().toStdString() +
                       "): not in the list");
  };
  // A std::function, because the lambda has to call itself by name for nested menus.
  std::function<void(QMenu*)> walk = [&](QMenu* menu) {
    for (QAction* a : menu->actions())
      a->menu() ? walk(a->menu()) : listed(a);
  };
  for (QAction* top : w.menuBar()->actions())
    if (top->menu()) walk(top->menu());
  // Direct children only, which leaves out actions owned by the widgets inside the window.
  for (QAction* a : w.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
    listed(a);
  // The tool bar's buttons are the commands': greyed with them.
  for (QToolButton* b : w.findChild<QToolBar*>("Tb_Segments")->findChildren<QToolButton*>())
    if (QAction* a = b->defaultAction(); a && b->isEnabled() != a->isEnabled())
      faults.push_back("the tool bar's " + a->objectName().toStdString() + " does not follow its command");
  return faults;
}

} // namespace qv::test
