// The update checker's panel and question on the offscreen platform, and its command in the
// main window's Help menu run against a web server on this machine.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/local_web_server.h"
#include "common/test_folder.h"
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/update_panel.h"
#include "update/tray_updater.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Tests done() before the clock, so a condition that already holds returns true at once, even with
// ms at 0. The wait fails only when a test of done() is still false with more than ms milliseconds
// gone.
bool WaitFor(const std::function<bool()>& done, int ms)
{
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    // Events must run here: a plain sleep would hold back the timers and signals of this thread
    // that done() may depend on. One pass takes at most about 20 ms before done() is asked again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(UpdatePanelWindow, ShowsTextsFromOutsideAsTextAndForwardsLinks)
{
  test::OffscreenApp();
  QWidget window;
  std::vector<std::string> anchors;
  int clicks = 0;
  // The callbacks hold references to the locals above, so the tray is declared after them and
  // destroyed before them.
  TUpdateTray tray(
      &window, [&] { ++clicks; }, [&](const std::string& a) { anchors.push_back(a); }, {});
  // The checks read isVisible() right after ShowPanel and HidePanel, with no wait, so no fade may
  // still be running.
  tray.Panel()->SetFadeMs(0);

  TPanelState state;
  state.connected = true;
  state.up_to_date = false;
  state.display_name = "QuivandaDVD 4";
  state.version = "4.0.0.120";
  // Markup in the version shows whether it is escaped: put in raw, it would read "9.0bold" in the
  // plain text, without its tags.
  state.web_version = "9.0<b>bold</b>";
  tray.ShowPanel(UpdatePanelHtml(state, TPanelMode::Status), TPanelMode::Status);

  TUpdatePanel* panel = tray.Panel();
  ASSERT_TRUE(panel->isVisible());
  QTextBrowser* label = panel->findChild<QTextBrowser*>("HTMLLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->toPlainText().contains("QuivandaDVD 4 : A new version (9.0<b>bold</b>) is available"))
      << label->toPlainText().toStdString();
  // Every picture the text names is there.
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(
        label->document()->resource(QTextDocument::ImageResource, QUrl(QString("qvupd:%1").arg(i))).isNull())
        << i;
  // The panel sits in the work area's bottom right corner, whole.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::right() is the last column inside the rectangle. With an area of columns 0 to 799, the
  // panel must end at 797, leaving two columns free; at the bottom none is left.
  EXPECT_EQ(panel->geometry().right(), area.right() - 2);
  EXPECT_EQ(panel->geometry().bottom(), area.bottom());
  EXPECT_GT(panel->width(), 50);

  emit label->anchorClicked(QUrl("DOWNLOAD"));
  emit label->anchorClicked(QUrl("SHOWOPTIONS"));
  EXPECT_EQ(anchors, (std::vector<std::string>{"DOWNLOAD", "SHOWOPTIONS"}));

  tray.HidePanel();
  EXPECT_FALSE(panel->isVisible());
  // No notification area here: the icon keeps its state for when there is one.
  tray.SetActive(true);
  tray.SetHint("hint");
  EXPECT_TRUE(tray.Active());
  EXPECT_EQ(tray.Hint(), "hint");
}

TEST(UpdatePanelWindow, SearchQuestionNamesTheProgram)
{
  test::OffscreenApp();
  TFrm_SearchUpdate dialog;
  EXPECT_EQ(dialog.objectName(), "Frm_SearchUpdate");
  EXPECT_EQ(dialog.windowTitle(), "Search for update");
  // Queued before exec(), which blocks: the lambda runs inside the dialog's own event loop. The
  // box is ticked first because the click on the button ends that loop.
  QTimer::singleShot(0, &dialog, [&] {
    dialog.findChild<QCheckBox*>("CkDontAskAgain")->setChecked(true);
    dialog.findChild<QPushButton*>("BtNo")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(dialog.Question()->text(),
            "Do you allow QuivandaDVD to connect to the internet to search for an update?");
  EXPECT_TRUE(dialog.DontAskAgain()->isChecked());
  // The first timer has fired already, so the second run of the same dialog needs its own.
  QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>("BtYes")->click(); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST(UpdatePanelWindow, HelpMenuCommandChecksAndShowsANewerVersion)
{
  test::OffscreenApp();
  const fs::path site = test::TestFolder("site");
  // The temporary stream closes at the end of this statement, so the whole line is on disk before
  // the server is asked for it.
  std::ofstream(site / "quivanda4.htm") << "99.0\t2030/01/01 00:00:00\n";
  test::TLocalWebServer server(site);
  ASSERT_GT(server.Port(), 0);

  test::THeadlessJob harness;
  TMainJob& job = harness.Job();
  TMainWindowHooks hooks;
  // Set before the window is built, since the constructor takes the hooks; the address is known
  // only once the server exists.
  hooks.update_address = QString::fromStdString(server.Url(""));
  {
    TFrm_LumveroMain window(job, nullptr, hooks);
    QMenu* help = window.findChild<QMenu*>("MnuHelp");
    ASSERT_NE(help, nullptr);
    const auto actions = help->actions();
    const auto at = std::find_if(actions.begin(), actions.end(),
                                 [](QAction* a) { return a->objectName() == "MnuCheckForUpdate"; });
    // Must come before at + 1 is formed, as stepping past end() is undefined.
    ASSERT_NE(at, actions.end());
    ASSERT_NE(at + 1, actions.end());
    EXPECT_EQ((*(at + 1))->objectName(), "ActAbout");

    window.UpdateTray()->Panel()->SetFadeMs(0);
    (*at)->trigger();
    // Three minutes is only the limit; the wait returns as soon as the check ends.
    ASSERT_TRUE(WaitFor([&] { return !window.UpdateChecker().Checking(); }, 180000));
    EXPECT_TRUE(window.UpdateChecker().ConnexionReady());
    ASSERT_TRUE(window.UpdateTray()->Panel()->isVisible());
    EXPECT_TRUE(window.UpdateTray()
                    ->Panel()
                    ->findChild<QTextBrowser*>("HTMLLabel")
                    ->toPlainText()
                    .contains("A new version (99.0) is available"));
  }
}

TEST(UpdatePanelWindow, StartUpCheckFollowsTheSettingAndTheDueTest)
{
  test::OffscreenApp();
  // Checks at every start; nothing listens at the address, so a check fails quickly.
  ISettingsStore& store = SettingsStore();
  const std::string key = ProductRegistryKey(QuivandaProduct());
  ASSERT_TRUE(store.CreateKey(SettingsRoot::CurrentUser, key));
  store.WriteValue(SettingsRoot::CurrentUser, key, kValuePollPeriod, SettingsValue::FromDword(0));

  test::THeadlessJob harness;
  TMainJob& job = harness.Job();
  TMainWindowHooks hooks;
  hooks.update_address = "http://127.0.0.1:9/";
  TFrm_LumveroMain window(job, nullptr, hooks);

  // The refused case goes first, while no check is running that could make Checking() true.
  job.Settings().Gen_CheckForUpdate = false;
  window.CheckForUpdateAtStart();
  EXPECT_FALSE(window.UpdateChecker().Checking());

  job.Settings().Gen_CheckForUpdate = true;
  window.CheckForUpdateAtStart();
  // No events have run since the call, so the check must count as running from the call itself.
  EXPECT_TRUE(window.UpdateChecker().Checking());
  EXPECT_TRUE(WaitFor([&] { return !window.UpdateChecker().Checking(); }, 180000));
  EXPECT_FALSE(window.UpdateChecker().ConnexionReady());
  EXPECT_TRUE(window.UpdateTray()->Active());
}

} // namespace
} // namespace qv
