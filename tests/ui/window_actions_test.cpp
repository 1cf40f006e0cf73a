// Every command of the main window's menu bar, its buttons and tool buttons, tried one after
// the other as a new user would: with an empty project and with a small one. Each command either does
// something a user can see (the window, the project or the run change, or a dialog, a file or
// a web page opens) or is disabled. Dialogs that open are closed with Escape; web pages, the log
// file and the file manager go through the window's own openers.
#include "app/main_job.h"
#include "app/run_settings.h"
#include "app/window_state.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/window_prompt.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace qv {
namespace {

// Whether o belongs to a dialog (the window's dialogs are its children): their controls are
// not the window's commands.
bool InDialog(const QObject* o)
{
  for (; o; o = o->parent())
    if (qobject_cast<const QDialog*>(o)) return true;
  return false;
}

// A window over its own job, settings, working folder and log file.
struct ActionWalk
{
  fs::path dir;
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TWindowPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  TCustomLog log;
  std::unique_ptr<TFrm_LumveroMain> window;
  // What went to the window's openers.
  QStringList opened;

  explicit ActionWalk(const std::string& name) : dir(test::TestFolder(name))
  {
    test::OffscreenApp();
    QApplication::setQuitOnLastWindowClosed(false);
    InitFFmpegLibraries(true, true);
    fs::create_directories(dir / "work");
    settings.Settings().SetGen_Workingfolder((dir / "work").string());
    settings.Settings().Burn_Drive_Address = "stdio:" + (dir / "disc.img").string();
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    log.ClearFiles();
    log.AddFile().SetFqFileName((dir / "main.log").string());
    log.Start();
    TMainWindowHooks hooks;
    hooks.program_folder = "/nonexistent";
    hooks.open_url = [this](const QString& url) { opened << "url " + url; };
    hooks.show_result = [this](const QString& path) { opened << "result " + path; };
    window = std::make_unique<TFrm_LumveroMain>(*job, &log, hooks);
    window->resize(900, 700);
    window->show();
  }
  ~ActionWalk()
  {
    window.reset();
    log.Stop();
  }

  // What a user can see of the window, the project and the run.
  QStringList Look() const
  {
    QStringList s;
    s << QString("visible %1 minimised %2 title %3")
             .arg(window->isVisible())
             .arg(window->isMinimized())
             .arg(window->windowTitle());
    s << "status bar " + window->statusBar()->currentMessage();
    s << "status " + window->HTML_Status();
    for (QAction* a : window->findChildren<QAction*>())
      if (!a->objectName().isEmpty() && !InDialog(a))
        s << QString("action %1 %2 checked %3").arg(a->objectName(), a->text()).arg(a->isChecked());
    for (QDockWidget* d : window->findChildren<QDockWidget*>())
      s << QString("panel %1 %2").arg(d->objectName()).arg(d->isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != window.get() && w->isVisible() && !qobject_cast<QMenu*>(w))
        s << QString("window %1 %2").arg(w->metaObject()->className(), w->objectName());
    auto* tree = window->findChild<QTreeView*>("TVSegments");
    s << QString("tree rows %1 current %2").arg(tree->model()->rowCount()).arg(tree->currentIndex().row());
    s << QString("project %1 changed %2 name %3")
             .arg(job->Project().Count())
             .arg(job->ProjectChanged())
             .arg(QString::fromStdString(job->Project().Project_Name));
    s << QString("priority %1 status %2")
             .arg(int(job->ConversionPriority()))
             .arg(int(job->OperationStatus()));
    s << "opened " + opened.join(", ");
    return s;
  }

  // Triggers the command and answers what it opens; empty when something happened, else why
  // the command looks dead.
  QString Try(const std::function<void()>& trigger)
  {
    const QStringList before = Look();
    QStringList dialogs;
    std::set<QWidget*> answered;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (answered.insert(modal).second)
          dialogs << QString(modal->metaObject()->className()) + " " + modal->objectName();
        QTest::keyClick(modal, Qt::Key_Escape);
        if (QApplication::activeModalWidget() == modal)
          if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
      } else if (IsBusy(job->OperationState())) {
        if (!dialogs.contains("run")) dialogs << "run";
        job->CancelOperation();
      }
    });
    watch.start();
    trigger();
    // What the command queued comes now; a run it started ends, its last questions included.
    for (int i = 0;
         i < 10 || IsBusy(job->OperationState()) || window->RunGoesOn() || QApplication::activeModalWidget();
         ++i) {
      QTest::qWait(20);
      if (i > 1500) break;
    }
    watch.stop();
    const QStringList after = Look();
    // Windows it left open are closed for the next command.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != window.get() && w->isVisible() && !qobject_cast<QMenu*>(w)) w->close();
    if (!window->isVisible()) window->show();
    if (!dialogs.isEmpty() || after != before) return {};
    return "changed nothing and opened nothing";
  }

  // Waits for the window's next periodic refresh of its commands, however late it comes.
  void NextRefresh()
  {
    auto* poll = window->findChild<QTimer*>("PollTimer");
    ASSERT_NE(poll, nullptr);
    if (!poll->isActive()) return;
    QSignalSpy tick(poll, &QTimer::timeout);
    EXPECT_TRUE(tick.wait(120000)) << "the window no longer refreshes its commands";
  }

  // Every command of the menu bar (with its sub-menus) and every button of the central
  // panel; failures as "name: why".
  QStringList WalkEverything()
  {
    QStringList failures, tried;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
      for (QAction* a : menu->actions()) {
        if (a->menu()) {
          walk(a->menu());
          continue;
        }
        if (a->isSeparator() || !a->isVisible()) continue;
        NextRefresh();
        if (!a->isEnabled()) continue;
        const QString name = a->objectName().isEmpty() ? a->text() : a->objectName();
        // Choosing the option already chosen in a group is no command.
        if (a->actionGroup() && a->actionGroup()->isExclusive() && a->isChecked()) continue;
        tried << name;
        const QString why = Try([a] { a->trigger(); });
        if (!why.isEmpty()) failures << name + ": " + why;
      }
    };
    for (QAction* top : window->menuBar()->actions())
      if (top->menu()) walk(top->menu());
    for (QPushButton* b : window->centralWidget()->findChildren<QPushButton*>()) {
      NextRefresh();
      if (!b->isVisible() || !b->isEnabled()) continue;
      tried << b->objectName();
      const QString why = Try([b] { b->click(); });
      if (!why.isEmpty()) failures << b->objectName() + ": " + why;
    }
    // The buttons of the tree's tool bar.
    for (QToolButton* b : window->centralWidget()->findChildren<QToolButton*>()) {
      NextRefresh();
      if (!b->isVisible() || !b->isEnabled() || !b->defaultAction()) continue;
      const QString name = "button " + b->defaultAction()->objectName();
      tried << name;
      const QString why = Try([b] { b->click(); });
      if (!why.isEmpty()) failures << name + ": " + why;
    }
    EXPECT_GT(tried.size(), 10) << "the walk reached too few commands: " << tried.join(", ").toStdString();
    return failures;
  }
};

TEST(WindowActions, EveryEnabledCommandOfAnEmptyProjectDoesSomething)
{
  ActionWalk w("empty");
  const QStringList failures = w.WalkEverything();
  EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
  // The help page goes to the desktop's web browser.
  EXPECT_TRUE(w.opened.contains("url https://www.quivandadvd.org/help")) << w.opened.join(", ").toStdString();
}

TEST(WindowActions, EveryEnabledCommandOfASmallProjectDoesSomething)
{
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  ActionWalk w("small");
  const fs::path mine = w.dir / "walk.mp4";
  fs::copy_file(clip, mine, fs::copy_options::overwrite_existing);
  w.window->AddFiles({QString::fromStdString(mine.string())});
  ASSERT_EQ(w.job->Project().Count(), 1);
  // The titleset's line is the current one, as after a click on it.
  auto* tree = w.window->findChild<QTreeView*>("TVSegments");
  tree->setCurrentIndex(tree->model()->index(1, 0));
  const QStringList failures = w.WalkEverything();
  EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}

} // namespace
} // namespace qv
