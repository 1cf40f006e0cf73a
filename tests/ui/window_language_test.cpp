// The settings' language page opened from the main window over the shipped "lang" folder:
// the languages with their flags, English among them, and a click that switches the program's
// language at once, while the dialog is still open.
#include "common/test_folder.h"
#include "foundation/localiser.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "shipped_language.h"
#include "ui/language_list.h"
#include "ui/main_window.h"
#include "ui/program_language.h"
#include "ui/project_tree_model.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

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
  // Cancel takes the language tried back, and the choice remembered with it.
  EXPECT_EQ(l.language.CurrentFileName(), "");
  EXPECT_EQ(w.findChild<QDockWidget*>("Dkp_Log")->windowTitle(), "Log");
  const auto stored = l.store.ReadValue(SettingsRoot::CurrentUser, l.Loc().reg_key, "locale_file");
  ASSERT_TRUE(stored && stored->AsString());
  EXPECT_EQ(*stored->AsString(), "");
}

// The Down key chooses a language as a click does; OK keeps it, and what the window wrote
// itself (the project's summary, the encoding advice, the question that follows OK) reads in
// the new language.
TEST(WindowLanguage, TheKeysChooseALanguageAndOkKeepsItEverywhere)
{
  Languages l;
  ASSERT_TRUE(l.language.Apply(nullptr));
  test::TWindowHarness harness;
  harness.settings.Settings().SetGen_Workingfolder(test::TestFolder("language_keys").string());
  TFrm_LumveroMain& w = harness.Window();
  w.show();
  // A one-titleset project, so that OK asks whether to apply the settings to it.
  Tinput_titlesets& project = harness.Job().Project();
  auto* ts = static_cast<Tinput_titleset*>(project.Add());
  auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
  f->file_name = "/v/clip.mpg";
  f->duration_from_file = 60000000;
  auto* stream = static_cast<Tinput_stream*>(f->streams.Add());
  stream->st_stream_type = kMediaVideo;
  dynamic_cast<ProjectTreeModel*>(w.findChild<QTreeView*>("TVSegments")->model())->Refresh();
  auto* summary = w.findChild<QLabel*>("LbProjectStatus");
  auto* advice = w.findChild<QLabel*>("LbStatus");
  ASSERT_TRUE(summary && advice);
  w.Action("ActSettings")->setEnabled(true);
  w.Update_Traffic_Light();
  ASSERT_TRUE(summary->text().contains("Titleset(s)")) << summary->text().toStdString();
  ASSERT_TRUE(advice->text().contains("project)")) << advice->text().toStdString();

  QString tabWhileOpen, question;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      question = box->text();
      box->reject();
      return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || dialog->objectName() != "Frm_Options" || !tabWhileOpen.isEmpty()) return;
    auto* list = dialog->findChild<QListWidget*>("LocaleListBox");
    auto* pages = dialog->findChild<QTabWidget*>("PgCtrl_settings");
    pages->setCurrentIndex(1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    tabWhileOpen = pages->tabText(1);
    dialog->findChild<QPushButton*>("BtOk")->click();
  });
  answer.start();
  w.Action("ActSettings")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !question.isEmpty(); }, 120000)) << "no question after OK";
  answer.stop();
  EXPECT_EQ(tabWhileOpen, "Langue") << "the Down key did not switch";
  EXPECT_EQ(l.language.CurrentFileName(), "QV4_France.ini");
  EXPECT_TRUE(question.startsWith("Voulez-vous appliquer")) << question.toStdString();
  EXPECT_TRUE(summary->text().contains("titre(s)")) << summary->text().toStdString();
  EXPECT_TRUE(advice->text().contains("projet")) << advice->text().toStdString();
  ASSERT_TRUE(l.language.Apply(nullptr));
}

// One run of the program over a settings store: the language starts from what the store
// remembers, the window opens, the settings dialog gets the user's answer, the window is
// closed and everything goes as at exit. The language the run started in.
std::string RunTheProgram(MemorySettingsStore& store, const std::function<void(QDialog&)>& answer = {})
{
  test::OffscreenApp();
  TProgramLanguage language(&store);
  test::StartShippedLanguage(language, "en_GB.UTF-8");
  const std::string started = language.CurrentFileName();
  {
    test::TWindowHarness harness;
    TFrm_LumveroMain& w = harness.Window();
    w.show();
    if (answer) {
      bool answered = false;
      QTimer watch;
      watch.setInterval(20);
      QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) return box->reject();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || dialog->objectName() != "Frm_Options" || answered) return;
        answered = true;
        answer(*dialog);
      });
      watch.start();
      w.Action("ActSetLanguage")->trigger();
      watch.stop();
      EXPECT_TRUE(answered) << "the settings dialog did not open";
    }
    w.close();
    QApplication::processEvents();
  }
  QApplication::processEvents();
  return started;
}

void ChooseRow(QDialog& dialog, const char* file_name)
{
  auto* list = dynamic_cast<TLocaleListBox*>(dialog.findChild<QListWidget*>("LocaleListBox"));
  ASSERT_NE(list, nullptr);
  for (int row = 0; row < list->count(); ++row) {
    const TLocale_file* file = list->FileAt(row);
    if ((file ? file->file_name() : std::string()) == file_name) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
      return;
    }
  }
  ADD_FAILURE() << "no row for \"" << file_name << "\"";
}

// Opening the settings changes the language only when the user chooses another one: Cancel,
// or OK on the language already in use, leaves the next start in the same language, and a
// language chosen with OK is the one of the next start.
TEST(WindowLanguage, TheNextStartIsInTheLanguageTheUserLeftTheSettingsWith)
{
  struct Case
  {
    const char* name;
    const char* stored; // the language of the first start ("" is English)
    const char* chosen; // the row clicked in the dialog, nullptr for none
    const char* button;
    const char* next; // the language of the next start
  };
  const Case cases[] = {
      {"French, Cancel", "QV4_France.ini", nullptr, "BtCancel", "QV4_France.ini"},
      {"French, OK", "QV4_France.ini", nullptr, "BtOk", "QV4_France.ini"},
      {"French, English tried then Cancel", "QV4_France.ini", "", "BtCancel", "QV4_France.ini"},
      {"English, Cancel", "", nullptr, "BtCancel", ""},
      {"English, French chosen then OK", "", "QV4_France.ini", "BtOk", "QV4_France.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySettingsStore store;
    const std::string key = TProgramLanguage(&store).Localiser().reg_key;
    ASSERT_TRUE(store.CreateKey(SettingsRoot::CurrentUser, key));
    ASSERT_TRUE(
        store.WriteValue(SettingsRoot::CurrentUser, key, "locale_file", SettingsValue::FromString(c.stored)));
    EXPECT_EQ(RunTheProgram(store,
                            [&](QDialog& dialog) {
                              if (c.chosen) ChooseRow(dialog, c.chosen);
                              QApplication::processEvents();
                              dialog.findChild<QPushButton*>(c.button)->click();
                            }),
              c.stored);
    const auto stored = store.ReadValue(SettingsRoot::CurrentUser, key, "locale_file");
    ASSERT_TRUE(stored && stored->AsString());
    EXPECT_EQ(*stored->AsString(), c.next) << "remembered at exit";
    EXPECT_EQ(RunTheProgram(store), c.next) << "the language of the next start";
  }
}

} // namespace
} // namespace qv
