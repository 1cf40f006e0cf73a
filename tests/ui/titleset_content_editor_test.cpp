// The titleset content editor on the offscreen platform, opened the way the window opens it:
// files added through the cell buttons, positions exchanged by dragging a header, Cancel and
// OK; and the tree view's cell buttons under the mouse.
#include "offscreen_app_support.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/titleset_content.h"
#include "common/media_fixture.h"
#include "input/ffmpeg_binding.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/button_tree.h"
#include "ui/titleset_content_editor.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

std::string Media(const std::string& name, const std::string& args)
{
  return test::MakeMediaFile((std::filesystem::path(QV_TEST_BUILD_DIR) / "ui_media").string(), name, args);
}

std::string VideoSample()
{
  return Media("pal_4s_editor.mp4",
               "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
               "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast "
               "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

std::string AudioSample()
{
  return Media("tone_4s_editor.flac",
               "-f lavfi -i sine=frequency=880:sample_rate=48000:duration=4 -ac 2 -c:a flac");
}

TFrm_Titleset_content_editor* OpenEditor()
{
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "Frm_Titleset_content_editor" && w->isVisible())
      return static_cast<TFrm_Titleset_content_editor*>(w);
  return nullptr;
}

// Clicks button `index` of a top row's cell as a user does: the mouse comes over it first.
void ClickCellButton(TFrm_Titleset_content_editor& ed, int row, int column, int index = 0, int from_top = -1)
{
  TQelVirtualButtonTree* dt = ed.Grid();
  const QModelIndex cell = ed.GridModel()->index(row, column);
  dt->scrollTo(cell);
  const QRect r = dt->visualRect(cell);
  const TTitlesetContentGrid& g = *ed.Content();
  const TRect b =
      CellButtonRect(g.Entry(column, row), ToRect(r), index, int(g.ButtonKinds(column, row).size()), 16);
  const QPoint at(b.Left + b.Width() / 2, from_top >= 0 ? b.Top + from_top : b.Top + std::max(1, b.Height() / 2));
  QTest::mouseMove(dt->viewport(), at);
  QTest::mouseClick(dt->viewport(), Qt::LeftButton, {}, at);
  QTest::qWait(20); // the click is handled after the mouse event
}

struct EditorFixture
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  std::vector<int> asked;
  QStringList answer;
  QStringList errors;

  EditorFixture()
  {
    App();
    EXPECT_TRUE(InitFFmpegLibraries(true, true));
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
  }
  TContentEditorHooks Hooks()
  {
    TContentEditorHooks h;
    h.prompt_for_files = [this](int kinds) {
      asked.push_back(kinds);
      return answer;
    };
    h.error_box = [this](const QString& text) { errors << text; };
    return h;
  }
  // Runs the editor on titleset 0 with `steps` played inside its modal loop.
  bool Edit(std::function<void(TFrm_Titleset_content_editor&)> steps)
  {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      TFrm_Titleset_content_editor* ed = OpenEditor();
      ASSERT_NE(ed, nullptr);
      ran = true;
      steps(*ed);
      if (OpenEditor()) ed->reject(); // a failed step must not leave the loop running
    });
    const bool ok = EditTitlesetContent(nullptr, *job, 0, Hooks());
    EXPECT_TRUE(ran);
    return ok;
  }
  Tinput_titleset& Ts() { return *job->Project().Segment(0); }
};

TEST(TitlesetContentEditor, AddReorderThenCancelOrOk)
{
  EditorFixture f;
  const std::string video = VideoSample(), audio = AudioSample();
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  ASSERT_EQ(f.job->AddFiles({video}), 1);
  ASSERT_EQ(f.Ts().FileSet.Count(), 1);

  auto arrange = [&](TFrm_Titleset_content_editor& ed) {
    EXPECT_EQ(ed.windowTitle(), "Titleset content editor (what should be played AND in what sequence)");
    QStandardItemModel* m = ed.GridModel();
    ASSERT_EQ(m->rowCount(), 2);
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "Add ...");
    EXPECT_EQ(ed.StatusText(), "Total: 1 file(s), 1 position(s), 1 queue(s) - Total duration ~ 00:00:04");

    // An audio file in a new queue beside the video, through the new row's audio button.
    f.answer = {QString::fromStdString(audio)};
    ClickCellButton(ed, 1, 1, 0);
    ASSERT_EQ(f.asked, (std::vector<int>{kKindVideo | kKindAudio | kKindSubtitle}));
    ASSERT_EQ(ed.Content()->QueueCount(), 2);
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->index(1, 1).data().toString(), "tone_4s_editor.flac");

    // A second video and a second sound make a second position.
    f.answer = {QString::fromStdString(video)};
    ClickCellButton(ed, 0, 2);
    ASSERT_EQ(ed.Content()->PosCount(), 2);
    f.answer = {QString::fromStdString(audio)};
    ClickCellButton(ed, 1, 2);
    ASSERT_EQ(ed.Content()->FileAt(1, 2) != nullptr, true);

    // Dragging position 2's header onto position 1 exchanges them; the header stays in order.
    const Tinput_file* first = ed.Content()->FileAt(0, 1);
    const Tinput_file* second = ed.Content()->FileAt(0, 2);
    ed.Grid()->header()->moveSection(1, 2);
    QTest::qWait(20);
    EXPECT_EQ(ed.Content()->FileAt(0, 1), second);
    EXPECT_EQ(ed.Content()->FileAt(0, 2), first);
    EXPECT_EQ(ed.Grid()->header()->logicalIndex(1), 1);
    EXPECT_TRUE(ed.GridModel()->headerData(1, Qt::Horizontal).toString().startsWith("#1 - duration"));
  };

  EXPECT_FALSE(f.Edit([&](TFrm_Titleset_content_editor& ed) {
    arrange(ed);
    QTest::mouseClick(ed.findChild<QPushButton*>("BtCancel"), Qt::LeftButton);
  }));
  ASSERT_EQ(f.Ts().FileSet.Count(), 1) << "Cancel leaves the project as it was";
  EXPECT_EQ(f.job->Project().Count(), 1);

  f.asked.clear();
  const std::string before = f.Ts().FileSet.Files(0)->file_name;
  EXPECT_TRUE(f.Edit([&](TFrm_Titleset_content_editor& ed) {
    arrange(ed);
    QTest::mouseClick(ed.findChild<QPushButton*>("BtOk"), Qt::LeftButton);
  }));
  EXPECT_TRUE(f.errors.isEmpty());
  ASSERT_EQ(f.Ts().FileSet.Count(), 4);
  EXPECT_EQ(f.Ts().FileSet.pos_count(), 2);
  EXPECT_EQ(f.Ts().FileSet.id_count(), 2);
  EXPECT_EQ(f.Ts().FileSet.Files(0)->file_name, before);
  EXPECT_EQ(f.job->Project().Count(), 1);
}

// The cell buttons and the column titles are shown whole: a click on the lower part of a
// button's picture is a click on it.
TEST(TitlesetContentEditor, CellButtonsAndTitlesAreWhole)
{
  EditorFixture f;
  const std::string video = VideoSample();
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(f.job->AddFiles({video}), 1);
  f.Edit([&](TFrm_Titleset_content_editor& ed) {
    TQelVirtualButtonTree* dt = ed.Grid();
    QHeaderView* header = dt->header();
    EXPECT_GE(header->height(), header->sizeHint().height());
    const TTitlesetContentGrid& g = *ed.Content();
    for (int row : {0, 1})
      for (int column = 1; column < g.ColumnCount(); ++column) {
        const int count = int(g.ButtonKinds(column, row).size());
        const QRect cell = dt->visualRect(ed.GridModel()->index(row, column));
        for (int i = 0; i < count; ++i) {
          const TRect b = CellButtonRect(g.Entry(column, row), ToRect(cell), i, count, 16);
          EXPECT_GE(b.Height(), 16) << "row " << row << ", column " << column;
        }
      }
    // With "Autosize columns", the positions share the width: a title is not cut.
    if (ed.findChild<QCheckBox*>()->isChecked()) {
      EXPECT_GE(header->sectionSize(1), header->sectionSizeHint(1)) << "the column of position 1";
    }
    // The bottom line of the new row's first button.
    ClickCellButton(ed, 1, 1, 0, 15);
    EXPECT_EQ(f.asked.size(), 1u);
  });
}

TEST(TitlesetContentEditor, OkIsRefusedWhileAPositionIsIncomplete)
{
  EditorFixture f;
  const std::string video = VideoSample(), audio = AudioSample();
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(f.job->AddFiles({video}), 1);

  EXPECT_TRUE(f.Edit([&](TFrm_Titleset_content_editor& ed) {
    f.answer = {QString::fromStdString(audio)};
    ClickCellButton(ed, 1, 1, 0);
    f.answer = {QString::fromStdString(video)};
    ClickCellButton(ed, 0, 2);
    ASSERT_EQ(ed.Content()->PosCount(), 2);
    QPushButton* ok = ed.findChild<QPushButton*>("BtOk");
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(f.errors,
              QStringList{"The merge dialog must be completed with appropriate files to be accepted."});
    ASSERT_TRUE(ed.isVisible()) << "the dialog stays open";
    // The grid shows the hole in red; its delete button takes the lone file away again.
    EXPECT_EQ(ed.GridModel()->index(1, 2).data(Qt::BackgroundRole).value<QColor>(), QColor(0xF3, 0xA3, 0xA3));
    ClickCellButton(ed, 0, 2);
    ASSERT_EQ(ed.Content()->PosCount(), 1);
    QTest::mouseClick(ok, Qt::LeftButton);
  }));
  EXPECT_EQ(f.errors.size(), 1);
  EXPECT_EQ(f.Ts().FileSet.Count(), 2);
}

// Files dragged from a file manager: the status line says what the cell takes, a cell that
// takes nothing refuses, and a drop on a cell that does puts the files there.
TEST(TitlesetContentEditor, FilesDroppedOnACellJoinThere)
{
  EditorFixture f;
  const std::string video = VideoSample(), audio = AudioSample();
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(f.job->AddFiles({video}), 1);

  EXPECT_TRUE(f.Edit([&](TFrm_Titleset_content_editor& ed) {
    QWidget* vp = ed.Grid()->viewport();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(audio))});
    auto drag = [&](int row, int column) {
      const QPoint at = ed.Grid()->visualRect(ed.GridModel()->index(row, column)).center();
      // A drag comes in before it moves or drops.
      QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
      QApplication::sendEvent(vp, &enter);
      return std::pair{enter.isAccepted(), ed.StatusText()};
    };
    EXPECT_EQ(drag(0, 1), std::pair(false, QString("You can't merge file(s) here")));
    EXPECT_EQ(drag(0, 2), std::pair(true, QString("You can merge video file(s) here")));
    EXPECT_EQ(drag(1, 1), std::pair(true, QString("You can merge audio or subtitle file(s) here")));

    const QPoint at = ed.Grid()->visualRect(ed.GridModel()->index(1, 1)).center();
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &drop);
    QTest::qWait(20);
    ASSERT_EQ(ed.Content()->QueueCount(), 2);
    EXPECT_EQ(ed.GridModel()->index(1, 1).data().toString(), "tone_4s_editor.flac");
    QTest::mouseClick(ed.findChild<QPushButton*>("BtOk"), Qt::LeftButton);
  }));
  EXPECT_EQ(f.Ts().FileSet.Count(), 2);
}

// The view's own part: images drawn where the owner places them, hot under the mouse, and a
// click only when the press and the release are over the same button.
TEST(ButtonTree, DrawsButtonsAndReportsClicksOnlyWhenReleasedOverThem)
{
  App();
  QStandardItemModel model(2, 2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      model.setItem(r, c, new QStandardItem(QString("cell %1 %2").arg(r).arg(c)));
  model.item(1, 0)->setEnabled(false);
  TQelVirtualButtonTree tree;
  tree.setModel(&model);
  tree.resize(300, 200);
  tree.header()->resizeSection(0, 120);
  std::vector<QPixmap> images;
  for (const QColor c : {Qt::red, Qt::green, Qt::blue, Qt::gray}) {
    QPixmap p(12, 12);
    p.fill(c);
    images.push_back(p);
  }
  tree.SetButtonImages(images);
  std::vector<std::tuple<const void*, int, int>> clicks;
  CellButtonTracker& b = tree.Buttons();
  b.OnGetCellButtonCount = [](const void*, int column) { return column == 1 ? 1 : 0; };
  b.OnGetCellButtonSize = [](const void*, int, int, TRect& r) {
    r.Left += 4, r.Right = r.Left + 12, r.Bottom = r.Top + 12;
  };
  b.OnCellButtonClick = [&](const void* n, int c, int i) { clicks.emplace_back(n, c, i); };
  tree.show();
  QTest::qWait(10);

  const QRect cell = tree.visualRect(model.index(0, 1));
  const QPoint on = cell.topLeft() + QPoint(8, 5), off = cell.topLeft() + QPoint(60, 5);
  auto pixel = [&](const QPoint& p) { return tree.viewport()->grab().toImage().pixelColor(p); };
  EXPECT_EQ(pixel(on), QColor(Qt::red));
  const QRect disabledCell = tree.visualRect(model.index(1, 1));
  EXPECT_EQ(pixel(disabledCell.topLeft() + QPoint(8, 5)), QColor(Qt::gray));

  QTest::mouseMove(tree.viewport(), on);
  EXPECT_EQ(pixel(on), QColor(Qt::green)) << "hot under the mouse";
  QTest::mousePress(tree.viewport(), Qt::LeftButton, {}, on);
  EXPECT_EQ(pixel(on), QColor(Qt::blue)) << "pressed";
  QTest::mouseMove(tree.viewport(), off);
  QTest::mouseRelease(tree.viewport(), Qt::LeftButton, {}, off);
  EXPECT_TRUE(clicks.empty()) << "released off the button";

  QTest::mouseMove(tree.viewport(), on);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, on);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(tree.IndexOfNode(std::get<0>(clicks[0]), 1), model.index(0, 1));
  EXPECT_EQ(std::get<1>(clicks[0]), 1);
  EXPECT_EQ(std::get<2>(clicks[0]), 0);
}

} // namespace
} // namespace qv
