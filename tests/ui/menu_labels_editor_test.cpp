// The DVD menu labels editor on a settings object: the list shows each label with its text,
// an edit from either column changes the text, OK writes the changed rows, Cancel leaves the
// list, and "Reset to defaults" writes the defaults at once.
#include "offscreen_app_support.h"
#include "ui/menu_labels_editor.h"

#include "platform/settings_store.h"
#include "project/settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

const std::vector<std::string> kDefaults = {"Play",     "Menu",     "Chapters", "Settings", "No subtitle",
                                            "Settings", "Chapters", "Audio",    "Subtitles"};

class MenuLabelsEditor : public ::testing::Test
{
protected:
  void SetUp() override
  {
    settings.SetDefaults();
    settings.Save(); // Changed starts false
  }

  // Runs body while the editor is open; the editor is cancelled if body left it open.
  void WhileOpen(std::function<void()> body)
  {
    QTimer::singleShot(0, &editor, [this, body] {
      body();
      if (editor.isVisible()) editor.reject();
    });
  }

  // Edits a cell through the list's own editor, committed with Return.
  void EditCell(int row, int column, const QString& text, QString* shown = nullptr)
  {
    QTableWidget* list = editor.List();
    list->setCurrentCell(row, column);
    list->editItem(list->item(row, column));
    auto* e = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(e, nullptr);
    if (shown) *shown = e->text();
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Return);
    // The commit is queued; then the closed editor goes, so the next edit finds its own.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QApplication& app = test::OffscreenApp(); // before the editor
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  TFrm_MenuTextEdit editor;
};

TEST_F(MenuLabelsEditor, OkWritesTheEditedTextsAndAReopenedEditorShowsThem)
{
  ASSERT_EQ(settings.menu_defaults, kDefaults);
  WhileOpen([&] {
    QTableWidget* list = editor.List();
    EXPECT_EQ(list->objectName(), "VST5");
    ASSERT_EQ(list->rowCount(), 9);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Title / Button");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Default text");
    EXPECT_EQ(list->item(0, 0)->text(), "\"Play\" button");
    EXPECT_EQ(list->item(0, 1)->text(), "Play");
    EXPECT_EQ(list->item(8, 0)->text(), "\"Subtitles\" text in settings menu");
    // The first row's text is where editing starts.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list->currentColumn(), 1);
    EXPECT_EQ(list->item(0, 0)->background().color(), QColor(239, 221, 73));
    EXPECT_EQ(list->item(1, 0)->background().style(), Qt::NoBrush);

    EditCell(1, 1, "Retour");
    EXPECT_EQ(list->item(1, 1)->text(), "Retour");
    EXPECT_TRUE(list->item(1, 1)->font().bold());
    EXPECT_FALSE(list->item(0, 1)->font().bold());
    // The label's column edits the same text and keeps naming the label.
    QString shown;
    EditCell(2, 0, "Kapitel", &shown);
    EXPECT_EQ(shown, "Chapters");
    EXPECT_EQ(list->item(2, 0)->text(), "\"Chapters\" button");
    EXPECT_EQ(list->item(2, 1)->text(), "Kapitel");
    EXPECT_EQ(settings.menu_defaults, kDefaults) << "the settings change on OK only";
    QTest::mouseClick(editor.findChild<QPushButton*>("BtOk"), Qt::LeftButton);
  });
  ASSERT_TRUE(editor.Execute(settings));
  std::vector<std::string> expect = kDefaults;
  expect[1] = "Retour";
  expect[2] = "Kapitel";
  EXPECT_EQ(settings.menu_defaults, expect);
  EXPECT_TRUE(settings.Changed());

  WhileOpen([&] {
    EXPECT_EQ(editor.List()->item(1, 1)->text(), "Retour");
    EXPECT_FALSE(editor.List()->item(1, 1)->font().bold());
  });
  EXPECT_FALSE(editor.Execute(settings));
}

TEST_F(MenuLabelsEditor, CancelDropsEditsButAResetIsAlreadyInTheSettings)
{
  std::vector<std::string> custom = kDefaults;
  custom[0] = "Lecture";
  settings.Store(settings.menu_defaults, custom);
  settings.Save();

  // Edits without OK leave the list as it was.
  WhileOpen([&] { EditCell(3, 1, "Options"); });
  EXPECT_FALSE(editor.Execute(settings));
  EXPECT_EQ(settings.menu_defaults, custom);
  EXPECT_FALSE(settings.Changed());

  // A reset writes the defaults at once; they are not saved by the editor.
  WhileOpen([&] {
    QTest::mouseClick(editor.findChild<QPushButton*>("BtReset"), Qt::LeftButton);
    EXPECT_EQ(editor.List()->item(0, 1)->text(), "Play");
    EXPECT_TRUE(editor.List()->item(0, 1)->font().bold());
    EXPECT_FALSE(editor.List()->item(1, 1)->font().bold());
  });
  EXPECT_FALSE(editor.Execute(settings));
  EXPECT_EQ(settings.menu_defaults, kDefaults);
  EXPECT_TRUE(settings.Changed());
  TLumveroSettings reread{"/opt/q", keys};
  reread.Load();
  EXPECT_EQ(reread.menu_defaults, custom);
}

} // namespace
} // namespace qv
