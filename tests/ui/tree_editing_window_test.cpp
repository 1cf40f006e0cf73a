// The project tree's editing in the window on the offscreen platform: files and a subtitle
// dropped on TVSegments, a file merged into another titleset, titlesets moved and removed,
// check boxes and the context menus; the model checker watches every edit.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"

#include <QAbstractItemModelTester>
#include <QtCore/QMimeData>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qv {
namespace {

QStringList g_model_warnings;

void Collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
  // The offscreen platform's own notes on window sizes are not the model's.
  if (text.contains("propagateSizeHints")) return;
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) g_model_warnings << text;
}

QApplication& App()
{
  return test::OffscreenApp();
}

struct TreeWindow
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TFrm_LumveroMain> window;
  QTreeView* tree = nullptr;
  ProjectTreeModel* model = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester;
  fs::path dir;

  TreeWindow()
  {
    App();
    InitFFmpegLibraries(true, true);
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    TMainWindowHooks hooks;
    hooks.state = [] { return OS_IDLE; };
    window = std::make_unique<TFrm_LumveroMain>(*job, nullptr, hooks);
    window->resize(900, 700);
    window->show();
    tree = window->findChild<QTreeView*>("TVSegments");
    model = dynamic_cast<ProjectTreeModel*>(tree->model());
    g_model_warnings.clear();
    qInstallMessageHandler(Collect);
    tester = std::make_unique<QAbstractItemModelTester>(
        model, QAbstractItemModelTester::FailureReportingMode::Warning);
    dir = fs::path(test::TestFolder());
    fs::create_directories(dir);
  }
  ~TreeWindow()
  {
    tester.reset();
    qInstallMessageHandler(nullptr);
  }

  std::string Clip(const std::string& name)
  {
    const std::string clip = test::PalClip2s();
    EXPECT_FALSE(clip.empty());
    fs::copy_file(clip, dir / name, fs::copy_options::overwrite_existing);
    return (dir / name).string();
  }
  std::string Srt(const std::string& name)
  {
    std::ofstream(dir / name) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";
    return (dir / name).string();
  }
  // A drop from a file manager at a point of the tree's viewport.
  void Drop(const std::vector<std::string>& files, QPoint at, bool shift = false)
  {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& f : files)
      urls << QUrl::fromLocalFile(QString::fromStdString(f));
    data.setUrls(urls);
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    QApplication::processEvents(); // the files are read after the drop event
    QApplication::processEvents();
  }
  QPoint Empty() const { return QPoint(10, tree->viewport()->height() - 4); }
  QPoint OnRoot(int row) const { return tree->visualRect(model->index(row, 0)).center(); }
  std::vector<std::string> Names() const
  {
    std::vector<std::string> n;
    for (int i = 0; i < job->Project().Count(); ++i)
      n.push_back(job->Project().Segment(i)->title_menu->text_value);
    return n;
  }
  void SelectRoots(std::initializer_list<int> rows)
  {
    tree->selectionModel()->clearSelection();
    for (int r : rows)
      tree->selectionModel()->select(model->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    tree->selectionModel()->setCurrentIndex(model->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
  }
  int Subtitles(int ts) const
  {
    int n = 0;
    const Tinput_titleset* t = job->Project().Segment(ts);
    for (int i = 0; i < t->FileSet.Count(); ++i)
      n += t->FileSet.Files(i)->av_file_type == AVF_SUBTITLE;
    return n;
  }
};

TEST(TreeEditingWindow, DropsMergesMovesAndRemovals)
{
  TreeWindow w;
  const std::string first = w.Clip("first.mp4"), second = w.Clip("second.mp4"), third = w.Clip("third.mp4");
  const std::string srt = w.Srt("talk.srt");
  QAction* remove = w.window->Action("ActRemoveSegment");
  QAction* up = w.window->Action("ActUp");

  // Two videos and a subtitle dropped on the empty tree: two titlesets; the subtitle has no
  // titleset to join, so it is not taken.
  w.Drop({second, srt, first}, w.Empty());
  ASSERT_EQ(w.Names(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(w.model->rowCount(), 3);
  EXPECT_EQ(w.Subtitles(0) + w.Subtitles(1), 0);

  // The subtitle dropped on the second titleset joins it as a stream of its own.
  w.Drop({srt}, w.OnRoot(2));
  EXPECT_EQ(w.Subtitles(1), 1);
  EXPECT_EQ(w.job->Project().Segment(1)->output.subtitle.Count(), 1);
  EXPECT_EQ(w.Subtitles(0), 0);

  // A video dropped on the first titleset makes a new one right after it.
  w.Drop({third}, w.OnRoot(1));
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"first", "third", "second"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(w.job->Project().Segment(i)->title_menu->param, i);

  // With Shift a file joins the titleset it is dropped on, after its video.
  const std::string more = w.Clip("more.mp4");
  const int files_before = w.job->Project().Segment(2)->FileSet.Count();
  const std::int64_t length_before = w.job->Project().Segment(2)->duration();
  w.Drop({more}, w.OnRoot(3), true);
  ASSERT_EQ(w.job->Project().Count(), 3);
  const Tinput_titleset* merged = w.job->Project().Segment(2);
  ASSERT_EQ(merged->FileSet.Count(), files_before + 1);
  const Tinput_file* joined = merged->FileSet.Files(merged->FileSet.Count() - 1);
  EXPECT_EQ(fs::path(joined->file_name).filename(), "more.mp4");
  EXPECT_EQ(joined->Queue_ID, 0);
  EXPECT_EQ(joined->Queue_Pos(), 1);
  EXPECT_GT(merged->duration(), length_before);
  // A merge drop of a file that follows nothing is refused and changes nothing.
  w.Drop({w.Srt("not_video.srt"), w.dir.string() + "/missing.mp4"}, w.OnRoot(1), true);
  EXPECT_EQ(w.job->Project().Segment(0)->FileSet.Count(), 1);

  // Moving: the last titleset up, then dragged onto the first.
  w.SelectRoots({3});
  w.window->TreeEditing()->UpdateActions();
  ASSERT_TRUE(up->isEnabled());
  up->trigger();
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(w.tree->selectionModel()->isRowSelected(2, {}));
  w.SelectRoots({3});
  w.window->TreeEditing()->DragTitlesets(w.OnRoot(1));
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"third", "first", "second"}));
  EXPECT_TRUE(w.tree->selectionModel()->isRowSelected(1, {}));
  w.SelectRoots({1});
  w.window->TreeEditing()->UpdateActions();
  EXPECT_FALSE(up->isEnabled()) << "the first titleset has no place above it";

  // Removing one titleset, then the rest: the tree ends empty, options node included.
  w.SelectRoots({2});
  w.window->TreeEditing()->UpdateActions();
  ASSERT_TRUE(remove->isEnabled());
  remove->trigger();
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"third", "second"}));
  EXPECT_EQ(w.model->rowCount(), 3);
  w.SelectRoots({1, 2});
  remove->trigger();
  EXPECT_EQ(w.job->Project().Count(), 0);
  EXPECT_EQ(w.model->rowCount(), 0);

  EXPECT_TRUE(g_model_warnings.isEmpty()) << g_model_warnings.join('\n').toStdString();
}

TEST(TreeEditingWindow, MergeDropOnNoNodeMakesOneTitlesetAndTheOptionsNodeTakesNothing)
{
  TreeWindow w;
  const std::string a = w.Clip("part1.mp4"), b = w.Clip("part2.mp4");
  // With Shift over no node the files become a single titleset, one after the other.
  w.Drop({b, a}, w.Empty(), true);
  ASSERT_EQ(w.job->Project().Count(), 1);
  const Tinput_titleset* ts = w.job->Project().Segment(0);
  ASSERT_EQ(ts->FileSet.Count(), 2);
  EXPECT_EQ(fs::path(ts->FileSet.Files(0)->file_name).filename(), "part1.mp4");
  EXPECT_EQ(fs::path(ts->FileSet.Files(1)->file_name).filename(), "part2.mp4");
  EXPECT_EQ(ts->FileSet.Files(1)->Queue_Pos(), 1);
  EXPECT_EQ(ts->Chapters.Count(), 2) << "the merged file starts a chapter";

  // The options node refuses files; the status bar tells what a drop would do.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
  QDragEnterEvent enter(w.OnRoot(0), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.tree->viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(w.window->statusBar()->currentMessage(), "Can't add file here   ");
  QDragEnterEvent over(w.OnRoot(1), Qt::CopyAction, &data, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(w.tree->viewport(), &over);
  EXPECT_TRUE(over.isAccepted());
  EXPECT_EQ(w.window->statusBar()->currentMessage(), "Merge Video file(s) in titleset #1");
  EXPECT_TRUE(g_model_warnings.isEmpty()) << g_model_warnings.join('\n').toStdString();
}

TEST(TreeEditingWindow, ChaptersSelectedInTwoTitlesetsLeaveTheirOwn)
{
  TreeWindow w;
  w.Drop({w.Clip("one.mp4"), w.Clip("two.mp4")}, w.Empty());
  ASSERT_EQ(w.job->Project().Count(), 2);
  Tinput_titleset* a = w.job->Project().Segment(0);
  Tinput_titleset* b = w.job->Project().Segment(1);
  a->Chapters.Add_New_Chapter(1000000);
  b->Chapters.Add_New_Chapter(500000);
  b->Chapters.Add_New_Chapter(1500000);
  w.model->Refresh();
  auto chapters = [&](int root) {
    const QModelIndex ts = w.model->index(root, 0);
    for (int r = 0; r < w.model->rowCount(ts); ++r) {
      const QModelIndex g = w.model->index(r, 0, ts);
      if (w.model->data(g, ProjectTreeModel::NodeKindRole).toInt() == TNK_CHAPTERS) return g;
    }
    return QModelIndex();
  };
  ASSERT_EQ(w.model->rowCount(chapters(1)), 2);
  ASSERT_EQ(w.model->rowCount(chapters(2)), 3);
  auto* sel = w.tree->selectionModel();
  sel->clearSelection();
  sel->select(w.model->index(1, 0, chapters(1)), QItemSelectionModel::Select);
  sel->select(w.model->index(2, 0, chapters(2)), QItemSelectionModel::Select);
  // The menu opened on the first titleset's chapter.
  QMenu* menu = w.window->TreeEditing()->PrepareContextMenu(w.model->index(1, 0, chapters(1)));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "popm_chapter_actions");
  QAction* remove = w.window->Action("ActRemoveChapter");
  ASSERT_TRUE(remove->isEnabled());
  remove->trigger();
  ASSERT_EQ(a->Chapters.Count(), 1);
  ASSERT_EQ(b->Chapters.Count(), 2);
  EXPECT_EQ(b->Chapters.Chapter(1)->start_pts(), 500000) << "b's own third chapter went";
  EXPECT_EQ(w.model->rowCount(chapters(1)), 1);
  EXPECT_EQ(w.model->rowCount(chapters(2)), 2);
  EXPECT_TRUE(g_model_warnings.isEmpty()) << g_model_warnings.join('\n').toStdString();
}

TEST(TreeEditingWindow, ChecksAndContextMenus)
{
  TreeWindow w;
  w.Drop({w.Clip("clip.mp4")}, w.Empty());
  ASSERT_EQ(w.job->Project().Count(), 1);
  Tinput_titleset* ts = w.job->Project().Segment(0);

  // A click on the loop option's box sets the project option.
  QModelIndex loop;
  for (int r = 0; r < w.model->rowCount(w.model->index(0, 0)); ++r) {
    const QModelIndex i = w.model->index(r, 0, w.model->index(0, 0));
    if (w.model->data(i, ProjectTreeModel::NodeKindRole).toInt() == MNK_LOOP) loop = i;
  }
  ASSERT_TRUE(loop.isValid());
  EXPECT_TRUE(w.model->setData(loop, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(w.job->Project().loop_playback);
  QApplication::processEvents();
  EXPECT_EQ(w.model->data(w.model->index(loop.row(), 0, w.model->index(0, 0)), Qt::CheckStateRole).toInt(),
            Qt::Checked);

  // The source's audio stream switched off through its check box gives up its DVD stream.
  ASSERT_EQ(ts->output.audio.Count(), 1);
  std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
    for (int r = 0; r < w.model->rowCount(parent); ++r) {
      const QModelIndex i = w.model->index(r, 0, parent);
      const TreeNode* n = w.model->NodeAt(i);
      if (n->role == TreeNodeRole::InfoRow && n->data.input_Stream &&
          n->data.input_Stream->st_stream_type == kMediaAudio)
        return i;
      if (QModelIndex found = find(i); found.isValid()) return found;
    }
    return {};
  };
  const QModelIndex audio = find(w.model->index(1, 0));
  ASSERT_TRUE(audio.isValid());
  EXPECT_TRUE(w.model->setData(audio, Qt::Unchecked, Qt::CheckStateRole));
  QApplication::processEvents();
  EXPECT_EQ(ts->output.audio.Count(), 0);

  // A double click on the titleset shows or hides the preview panel; one on the checked
  // loop option clears it.
  auto* preview = w.window->findChild<QDockWidget*>("Dkp_Preview");
  ASSERT_NE(preview, nullptr);
  const bool shown = preview->isVisible();
  emit w.tree->doubleClicked(w.model->index(1, 0));
  EXPECT_EQ(preview->isVisible(), !shown);
  const QModelIndex loop_now = w.model->index(loop.row(), 0, w.model->index(0, 0));
  emit w.tree->doubleClicked(loop_now);
  EXPECT_FALSE(w.job->Project().loop_playback);

  // Context menus by node, with the actions they carry.
  QMenu* segments = w.window->TreeEditing()->PrepareContextMenu(w.model->index(1, 0));
  ASSERT_NE(segments, nullptr);
  EXPECT_EQ(segments->objectName(), "Popm_segments");
  EXPECT_TRUE(segments->actions().contains(w.window->Action("ActRemoveSegment")));
  EXPECT_EQ(w.window->TreeEditing()->PrepareContextMenu(w.model->index(0, 0)), nullptr);
  QModelIndex subtitles;
  for (int r = 0; r < w.model->rowCount(w.model->index(1, 0)); ++r) {
    const QModelIndex i = w.model->index(r, 0, w.model->index(1, 0));
    if (w.model->data(i, ProjectTreeModel::NodeKindRole).toInt() == TNK_SUBTITLE) subtitles = i;
  }
  QMenu* streams = w.window->TreeEditing()->PrepareContextMenu(subtitles);
  ASSERT_NE(streams, nullptr);
  EXPECT_EQ(streams->objectName(), "Popm_Stream_actions");
  QAction* add = w.window->Action("ActAddStream");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(add->text(), "Add subtitle");
  EXPECT_EQ(add->toolTip(), "Click here to add an extra subtitle stream in the title");

  EXPECT_TRUE(g_model_warnings.isEmpty()) << g_model_warnings.join('\n').toStdString();
}

TEST(TreeEditingWindow, StreamActionsThroughTheirPrompts)
{
  TreeWindow w;
  w.Drop({w.Clip("clip.mp4")}, w.Empty());
  ASSERT_EQ(w.job->Project().Count(), 1);
  Tinput_titleset* ts = w.job->Project().Segment(0);
  TTreeEditing& editing = *w.window->TreeEditing();
  const std::string sound =
      test::MakeMediaFile((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "tone_2s.m4a",
                          "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 "
                          "-c:a aac -ac 2");
  ASSERT_FALSE(sound.empty());
  std::vector<std::pair<int, QString>> asked; // kinds and start folder of each prompt
  QString answer;
  editing.Hooks().prompt_file = [&](const TExtensionTypes& kinds, const QString& folder) {
    asked.emplace_back(kinds.test(2) ? 2 : kinds.test(4) ? 4 : -1, folder);
    return answer;
  };
  auto group = [&](int kind) {
    for (int r = 0; r < w.model->rowCount(w.model->index(1, 0)); ++r) {
      const QModelIndex i = w.model->index(r, 0, w.model->index(1, 0));
      if (w.model->data(i, ProjectTreeModel::NodeKindRole).toInt() == kind) return i;
    }
    return QModelIndex();
  };
  QAction* add = w.window->Action("ActAddStream");

  // An audio file for the audio group: a DVD audio stream more. A video is refused.
  ASSERT_EQ(ts->output.audio.Count(), 1);
  editing.PrepareContextMenu(group(TNK_AUDIO));
  EXPECT_EQ(add->text(), "Add audio");
  answer = QString::fromStdString(w.Clip("other.mp4"));
  add->trigger();
  EXPECT_EQ(ts->output.audio.Count(), 1);
  answer = QString::fromStdString(sound);
  add->trigger();
  EXPECT_EQ(ts->output.audio.Count(), 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, 2);
  EXPECT_EQ(asked[0].second, QString::fromStdString(w.dir.string())) << "the folder of the titleset's video";

  // A subtitle file for the subtitle group; an empty file is no choice.
  editing.PrepareContextMenu(group(TNK_SUBTITLE));
  answer = QString::fromStdString(w.Srt("talk.srt"));
  add->trigger();
  EXPECT_EQ(asked.back().first, 4);
  EXPECT_EQ(ts->output.subtitle.Count(), 1);
  std::ofstream(w.dir / "empty.srt").flush();
  answer = QString::fromStdString((w.dir / "empty.srt").string());
  add->trigger();
  EXPECT_EQ(ts->output.subtitle.Count(), 1);

  // The second audio stream removed from its context menu.
  const QModelIndex second_audio = w.model->index(1, 0, group(TNK_AUDIO));
  ASSERT_TRUE(second_audio.isValid());
  QMenu* menu = editing.PrepareContextMenu(second_audio);
  ASSERT_NE(menu, nullptr);
  QAction* remove = w.window->Action("ActRemoveStream");
  EXPECT_TRUE(menu->actions().contains(remove));
  EXPECT_EQ(remove->text(), "Remove audio stream");
  remove->trigger();
  EXPECT_EQ(ts->output.audio.Count(), 1);

  // Play audio follows the preview's state; the content editor's answer decides the rest.
  bool playing = false;
  int played = 0, edits = 0;
  editing.Hooks().audio_playing = [&] { return playing; };
  editing.Hooks().play_audio = [&](const TreeNode&) { playing = true, ++played; };
  editing.Hooks().stop_audio = [&] { playing = false; };
  editing.Hooks().edit_content = [&](Tinput_titleset& t) {
    EXPECT_EQ(&t, ts);
    ++edits;
    return false;
  };
  editing.PrepareContextMenu(w.model->index(0, 0, group(TNK_AUDIO)));
  QAction* play = w.window->Action("ActPlayAudio");
  EXPECT_EQ(play->text(), "Play Audio");
  play->trigger();
  EXPECT_EQ(played, 1);
  EXPECT_EQ(play->text(), "Stop Audio");
  play->trigger();
  EXPECT_FALSE(playing);
  editing.PrepareContextMenu(w.model->index(1, 0));
  QAction* append = w.window->Action("ActAppendSegment");
  EXPECT_TRUE(append->isEnabled());
  append->trigger();
  EXPECT_EQ(edits, 1);

  EXPECT_TRUE(g_model_warnings.isEmpty()) << g_model_warnings.join('\n').toStdString();
}

// "Append video file" edits the titleset the user chose last: a row's context menu chooses it,
// and so does a later click on another row, after which Ctrl+A in the tree acts on that row.
TEST(TreeEditingWindow, AppendVideoFileEditsTheTitlesetChosenLast)
{
  TreeWindow w;
  w.Drop({w.Clip("first.mp4"), w.Clip("second.mp4")}, w.Empty());
  ASSERT_EQ(w.Names(), (std::vector<std::string>{"first", "second"}));
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  std::vector<std::string> edited;
  w.window->TreeEditing()->Hooks().edit_content = [&](Tinput_titleset& t) {
    edited.push_back(t.title_menu->text_value);
    return false;
  };
  QAction* append = w.window->Action("ActAppendSegment");
  auto contextMenuOn = [&](int row) {
    const QPoint at = w.OnRoot(row);
    QTest::mousePress(w.tree->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w.tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.tree->viewport(), &menu);
    QTest::mouseRelease(w.tree->viewport(), Qt::RightButton, {}, at);
    auto* shown = w.window->findChild<QMenu*>("Popm_segments");
    EXPECT_TRUE(shown && shown->isVisible()) << "no context menu on row " << row;
    if (shown) shown->hide();
  };

  // The first titleset's context menu, then a click on the second titleset.
  contextMenuOn(1);
  QTest::mouseClick(w.tree->viewport(), Qt::LeftButton, {}, w.OnRoot(2));
  ASSERT_TRUE(append->isEnabled());
  append->trigger();
  // The same by its keys, with the focus in the tree.
  w.tree->setFocus();
  QTest::keyClick(w.tree, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(edited, (std::vector<std::string>{"second", "second"}));

  // The context menu's own command acts on its row; a key that moves to the last row (one of
  // the second titleset's) chooses again.
  edited.clear();
  contextMenuOn(1);
  append->trigger();
  QTest::keyClick(w.tree, Qt::Key_End);
  QTest::keyClick(w.tree, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(edited, (std::vector<std::string>{"first", "second"}));
}

} // namespace
} // namespace qv
