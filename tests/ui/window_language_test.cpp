// The settings' language page opened from the main window over the shipped "lang" folder:
// the languages with their flags, English among them, and a click that switches the program's
// language at once, while the dialog is still open.
#include "common/test_folder.h"
#include "foundation/localiser.h"
#include "offscreen_app_support.h"
#include "shipped_language.h"
#include "platform/settings_store.h"
#include "ui/language_list.h"
#include "ui/main_window.h"
#include "ui/program_language.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

// The program's languages, English from the system's locale.
struct Languages : test::TShippedLanguage
{
  Languages() : TShippedLanguage("en_GB.UTF-8") {}
};

TEST(WindowLanguage, TheLanguagePageShowsFlagsAndAClickSwitchesAtOnce)
{
  Languages l;
  ASSERT_TRUE(l.language.Apply(nullptr));
  ASSERT_EQ(l.language.Languages().size(), 1u);
  test::TWindowHarness harness;
  TFrm_LumveroMain& w = harness.Window();
  w.show();
  ASSERT_TRUE(w.Action("ActSetLanguage")->isEnabled());

  int rows = -1, englishRow = -1;
  QString tabWhileOpen, logWhileOpen;
  bool listed = false, flagShown = false;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != "Frm_Options") return;
    answer.stop();
    auto* list = dynamic_cast<TLocaleListBox*>(dialog->findChild<QListWidget*>("LocaleListBox"));
    listed = list != nullptr && list->isVisible();
    if (!list) return dialog->reject();
    rows = list->count();
    englishRow = list->currentRow();
    const int french = list->RowOf(l.language.Languages().front());
    if (french < 0) return dialog->reject();
    // The row's flag: the first of its blue, white and red bands, right of the margin.
    const QRect row = list->visualItemRect(list->item(french));
    const QColor c = list->viewport()->grab().toImage().pixelColor(row.left() + 8, row.center().y());
    flagShown = c.blue() > 100 && c.red() < 60;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QApplication::processEvents();
    tabWhileOpen = dialog->findChild<QTabWidget*>("PgCtrl_settings")->tabText(1);
    logWhileOpen = w.findChild<QDockWidget*>("Dkp_Log")->windowTitle();
    dialog->findChild<QPushButton*>("BtCancel")->click();
  });
  answer.start();
  w.Action("ActSetLanguage")->trigger();
  answer.stop();
  ASSERT_TRUE(listed) << "the language page has no language list";
  EXPECT_EQ(rows, 2) << "English and French";
  EXPECT_EQ(englishRow, 0) << "English, in use, is not the selected row";
  EXPECT_TRUE(flagShown) << "the French row shows no flag";
  EXPECT_EQ(tabWhileOpen, "Langue") << "the dialog did not switch at once";
  EXPECT_EQ(logWhileOpen, "Journal") << "the window did not switch at once";
  // The click chose: Cancel does not take it back.
  EXPECT_EQ(l.language.CurrentFileName(), "QV4_France.ini");
  ASSERT_TRUE(l.language.Apply(nullptr));
  EXPECT_EQ(w.findChild<QDockWidget*>("Dkp_Log")->windowTitle(), "Log");
}

} // namespace
} // namespace qv
