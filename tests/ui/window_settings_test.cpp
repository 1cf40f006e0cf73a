// The settings dialog as the main window opens it: the editors it opens over its working copy,
// the writers of the burning engine, and a Cancel that changes nothing.
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "project/registry_storage.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WindowSettings, TheWindowsDialogOpensTheEditorsAndListsTheWriters)
{
  test::OffscreenApp();
  test::THeadlessJob harness;
  harness.settings.Settings().menu_template_name.clear();
  harness.settings.Settings().Burn_Writer = '@';
  TMainJob& job = harness.Job();
  TMainWindowHooks hooks;
  hooks.templates_wait_ms = 5000;
  TFrm_LumveroMain window(job, nullptr, hooks);
  window.show();

  const std::string chapters = harness.settings.Settings().Chap_name_format;
  bool seen = false;
  QTimer::singleShot(0, &window, [&] {
    auto* dlg = window.findChild<TFrm_Options*>("Frm_Options");
    ASSERT_NE(dlg, nullptr);
    seen = true;
    auto* labels = dlg->findChild<QPushButton*>("Bt_Edit_Menu_Labels");
    auto* styles = dlg->findChild<QPushButton*>("Bt_Stt_TypeSettings");
    auto* writers = dlg->findChild<QComboBox*>("dvd_writers_list");
    ASSERT_TRUE(labels && styles && writers);
    EXPECT_TRUE(labels->isEnabled());
    EXPECT_TRUE(styles->isEnabled());
    // The engine lists its drives after the image destination.
    EXPECT_TRUE(writers->isEnabled());
    ASSERT_GE(writers->count(), 1);
    EXPECT_EQ(writers->itemText(0), "ISO Image in working folder");
    dlg->reject();
  });
  EXPECT_FALSE(window.ExecOptions(0));
  EXPECT_TRUE(seen);
  EXPECT_EQ(harness.settings.Settings().Chap_name_format, chapters);
}

// The theme the settings hold is the program's look from the start: a window opened with a
// stored theme shows it before any click in the dialog, and "Default" gives the system's style
// back.
TEST(WindowSettings, TheStoredThemeHoldsAfterARestart)
{
  test::OffscreenApp();
  const QString system = QApplication::style()->name();
  QString other;
  for (const QString& key : QStyleFactory::keys())
    if (key.compare(system, Qt::CaseInsensitive) != 0) other = key;
  if (other.isEmpty()) GTEST_SKIP() << "skipped: this Qt offers one style only";

  for (const QString& stored : {other, QString("Default")}) {
    SCOPED_TRACE(stored.toStdString());
    test::THeadlessJob harness;
    harness.settings.Settings().menu_template_name.clear();
    harness.settings.Settings().Gen_Theme = stored.toStdString();
    TMainWindowHooks hooks;
    hooks.templates_wait_ms = 5000;
    TFrm_LumveroMain window(harness.Job(), nullptr, hooks);
    const QString expected = stored == "Default" ? system : other;
    EXPECT_EQ(QApplication::style()->name().compare(expected, Qt::CaseInsensitive), 0)
        << QApplication::style()->name().toStdString();
  }
}

} // namespace
} // namespace qv
