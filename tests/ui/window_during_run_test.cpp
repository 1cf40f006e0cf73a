// The main window while a conversion or a burn runs, held to the one list of what acts then:
// every command the list greys is greyed and its hint says why, those acting on the user's
// project say so, those steering the run act, the tree's rows take no edit and say why when
// tried; afterwards every command is back as it was. A conversion's tray hint names the
// project the run builds, not the name a Save As gave the user's project meanwhile.
#include "app/actions_during_run.h"
#include "app/main_job.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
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

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

namespace qv {
namespace {

namespace fs = std::filesystem;

QString Hint(TDuringRun d, TOperationState s)
{
  return TFrm_LumveroMain::tr(DuringRunHint(d, s).c_str());
}

// Every row of the tree, depth first.
void EachRow(QAbstractItemModel& m, const std::function<void(const QModelIndex&)>& f,
             const QModelIndex& parent = {})
{
  for (int r = 0; r < m.rowCount(parent); ++r) {
    f(m.index(r, 0, parent));
    EachRow(m, f, m.index(r, 0, parent));
  }
}

// What the user reaches that is no action of the window, tried while the run goes on; empty
// when it kept to its listed state, else what happened.
std::map<std::string, std::function<std::string()>> Probes(TFrm_LumveroMain& w, TMainJob& job,
                                                           const std::string& clip, TOperationState s)
{
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  const QString why = Hint(TDuringRun::Greyed, s);
  return {
      {kReachDrop,
       [&w, &job, clip]() -> std::string {
         w.AddFiles({QString::fromStdString(clip)});
         return job.Project().Count() == 1 ? "" : "the dropped file was added";
       }},
      {kReachTreeEditors,
       [tree, why]() -> std::string {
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
         w.statusBar()->clearMessage();
         // An editor that opens all the same is closed again, as Escape does.
         QTimer::singleShot(50, [] {
           if (QWidget* modal = QApplication::activeModalWidget()) QTest::keyClick(modal, Qt::Key_Escape);
         });
         if (w.EditTemplateStyles()) return "the styles were edited";
         return w.statusBar()->currentMessage() == why ? "" : "nothing says why the editor does not open";
       }},
      {kReachSliderMenu,
       [&w]() -> std::string {
         auto* menu = w.findChild<QMenu*>("popm_slider_chapters_action");
         if (!menu) return "no slider menu";
         emit menu->parentWidget()->customContextMenuRequested(QPoint(2, 2));
         std::string fault;
         for (QAction* a : menu->actions())
           if (a->isEnabled()) fault = "\"" + a->text().toStdString() + "\" is offered";
         menu->close();
         return fault;
       }},
      {kReachTreeMenu,
       [&w, tree, s]() -> std::string {
         QMenu* menu = w.TreeEditing()->PrepareContextMenu(tree->model()->index(1, 0));
         for (QAction* a : menu ? menu->actions() : QList<QAction*>())
           if (!a->isSeparator() && a->isEnabled() &&
               DuringRun(a->objectName().toStdString(), s) != TDuringRun::Run)
             return "it offers " + a->objectName().toStdString();
         return "";
       }},
  };
}

// Every command and way in, against the list, while the window shows the run s.
std::vector<std::string> Walk(TFrm_LumveroMain& w, TMainJob& job, const std::string& clip, TOperationState s)
{
  std::vector<std::string> faults;
  const auto probes = Probes(w, job, clip, s);
  for (const TReachDuringRun& r : ReachableDuringRun()) {
    const TDuringRun d = DuringRun(r.name, s);
    auto* a = w.findChild<QAction*>(r.name);
    if (!a) {
      const auto probe = probes.find(r.name);
      if (probe == probes.end())
        faults.push_back(std::string(r.name) + ": neither a command nor tried");
      else if (const std::string why = probe->second(); !why.empty())
        faults.push_back(std::string(r.name) + ": " + why);
      continue;
    }
    if (d == TDuringRun::Greyed && a->isEnabled()) faults.push_back(std::string(r.name) + ": enabled");
    if (d == TDuringRun::Run && !a->isEnabled()) faults.push_back(std::string(r.name) + ": greyed");
    const QString hint = Hint(d, s);
    if (!hint.isEmpty() && a->toolTip() != hint)
      faults.push_back(std::string(r.name) + ": its hint is \"" + a->toolTip().toStdString() + "\"");
  }
  // The list holds every command of the menus and of the window.
  const auto listed = [&](QAction* a) {
    if (a->isSeparator() || a->menu()) return;
    if (std::none_of(ReachableDuringRun().begin(), ReachableDuringRun().end(),
                     [&](const TReachDuringRun& r) { return a->objectName() == r.name; }))
      faults.push_back("\"" + a->objectName().toStdString() + "\" (" + a->text().toStdString() +
                       "): not in the list");
  };
  std::function<void(QMenu*)> walk = [&](QMenu* menu) {
    for (QAction* a : menu->actions())
      a->menu() ? walk(a->menu()) : listed(a);
  };
  for (QAction* top : w.menuBar()->actions())
    if (top->menu()) walk(top->menu());
  for (QAction* a : w.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
    listed(a);
  // The tool bar's buttons are the commands': greyed with them.
  for (QToolButton* b : w.findChild<QToolBar*>("Tb_Segments")->findChildren<QToolButton*>())
    if (QAction* a = b->defaultAction(); a && b->isEnabled() != a->isEnabled())
      faults.push_back("the tool bar's " + a->objectName().toStdString() + " does not follow its command");
  return faults;
}

// The tree's keys and double click on a row, while s runs: the status bar says why nothing
// happens.
std::vector<std::string> TreeAttempts(TFrm_LumveroMain& w, TOperationState s)
{
  std::vector<std::string> faults;
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  const QString why = Hint(TDuringRun::Greyed, s);
  const QModelIndex row = tree->model()->index(0, 0);
  const auto said = [&](const char* what) {
    if (w.statusBar()->currentMessage() != why) faults.push_back(std::string(what) + " says nothing");
    w.statusBar()->clearMessage();
  };
  w.statusBar()->clearMessage();
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
  said("a double click");
  for (const auto& [key, name] : {std::pair{Qt::Key_F2, "F2"}, std::pair{Qt::Key_Delete, "Delete"},
                                  std::pair{Qt::Key_Space, "Space"}}) {
    QTest::keyClick(tree, key);
    said(name);
  }
  return faults;
}

struct RunState
{
  const char* name;
  TOperationState state;
};

TEST(WindowDuringRun, EveryCommandKeepsToTheListWhileAConversionOrABurnRuns)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  for (const RunState& run : {RunState{"burning", OS_BURNING}, RunState{"converting", OS_CONVERTING}}) {
    SCOPED_TRACE(run.name);
    test::TWindowHarness rig;
    TOperationState state = OS_IDLE;
    rig.hooks.state = [&state] { return state; };
    int settingsOpened = 0;
    rig.hooks.exec_options = [&](int) {
      ++settingsOpened;
      return false;
    };
    rig.settings.Settings().SetGen_Workingfolder(
        test::TestFolder(std::string("during_") + run.name).string());
    TMainJob& job = rig.Job();
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    w.AddFiles({QString::fromStdString(clip)});
    ASSERT_EQ(job.Project().Count(), 1);
    // A titleset chosen: the commands on it are enabled before the run.
    auto* tree = w.findChild<QTreeView*>("TVSegments");
    tree->setCurrentIndex(tree->model()->index(1, 0));
    ASSERT_TRUE(w.Action("ActSettings")->isEnabled());
    ASSERT_TRUE(w.Action("ActAddSegment")->isEnabled());
    std::map<std::string, std::pair<bool, QString>> before;
    for (const TReachDuringRun& r : ReachableDuringRun())
      if (QAction* a = w.Action(r.name)) before[r.name] = {a->isEnabled(), a->toolTip()};

    state = run.state;
    ASSERT_TRUE(test::WaitFor([&] { return w.Action("ActConvert")->text() == "Cancel"; }));
    // A rule that enables a command by itself meanwhile does not reach it.
    w.Action("ActSettings")->setEnabled(true);
    const std::vector<std::string> faults = Walk(w, job, clip, run.state);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    const std::vector<std::string> tried = TreeAttempts(w, run.state);
    EXPECT_TRUE(tried.empty()) << ::testing::PrintToString(tried);
    w.Action("ActSettings")->trigger();
    EXPECT_EQ(settingsOpened, 0) << "the settings opened during the run";

    state = OS_IDLE;
    ASSERT_TRUE(test::WaitFor([&] { return w.Action("ActConvert")->text() == "Convert"; }));
    for (const auto& [name, was] : before) {
      const QAction* a = w.Action(name.c_str());
      EXPECT_EQ(a->toolTip(), was.second) << name << "'s hint after the run";
      if (name == "ActSettings" || name == "ActAddSegment") {
        EXPECT_TRUE(a->isEnabled()) << name;
      }
    }
    EXPECT_TRUE(tree->model()->flags(tree->model()->index(1, 0)) & Qt::ItemIsEnabled)
        << "the titleset's row after the run";
  }
}

TEST(WindowDuringRun, TheTrayHintNamesTheProjectTheConversionBuilds)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  const fs::path dir = test::TestFolder("tray_names_run");
  test::TWindowHarness rig;
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.Burn_On_Dvd = false;
  settings.Enc_target_size = test::kTestTargetMb;
  rig.hooks.choose_save_file = [&](const QString&, const QString&) {
    return QString::fromStdString((dir / "Renamed meanwhile.Quivproj").string());
  };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_TRUE(job.SaveProject((dir / "Started as.Quivproj").string(), false));
  // Opened as a user opens it: a Save As names it after its new file.
  w.AddFiles({QString::fromStdString((dir / "Started as.Quivproj").string())});
  ASSERT_EQ(job.Project().Project_Name, "Started as");

  // Once the build runs the user's project is saved under another name; the hints the tray
  // shows from then on are taken.
  bool renamed = false;
  QStringList hints;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (job.OperationState() != OS_CONVERTING) return;
    if (!std::exchange(renamed, true)) {
      w.Action("ActSaveProjectAs")->trigger();
      return;
    }
    if (hints.isEmpty() || hints.back() != w.TrayHint()) hints << w.TrayHint();
  });
  watch.start();
  w.ConvertOrCancel();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  watch.stop();
  ASSERT_TRUE(renamed) << "the run ended before the window saw it";
  ASSERT_EQ(job.Project().Project_Name, "Renamed meanwhile");
  ASSERT_FALSE(hints.isEmpty());
  for (const QString& h : hints) {
    if (h.contains("Building")) {
      EXPECT_TRUE(h.startsWith("Started as - ")) << h.toStdString();
    }
  }
  EXPECT_TRUE(std::any_of(hints.begin(), hints.end(), [](const QString& h) {
    return h.contains("Building");
  })) << hints.join(" | ").toStdString();
}

} // namespace
} // namespace qv
