// The project tree's item model: the model checker walks it through a reset, and the
// roles hand over what the tree logic decides.
#include "ui/project_tree_model.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Global because Qt's message handler is a plain function pointer and can carry no state of its
// own.
QStringList g_model_warnings;

// Keeps warnings and worse, which is how the model tester reports a broken rule in its Warning
// mode; debug and info messages are dropped.
void Collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
  if (type != QtDebugMsg && type != QtInfoMsg) g_model_warnings << text;
}

QCoreApplication& App()
{
  static int argc = 1;
  static char name[] = "project_tree_model_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Appends a titleset with one file holding one video stream, one audio output, one chapter at 0
// and one image processing, so these branches of the tree have something to show. The duration is
// in microseconds: 30000000 reads as "30 sec." in the titleset's row.
Tinput_titleset* AddTitleset(Tinput_titlesets& p)
{
  auto* ts = static_cast<Tinput_titleset*>(p.Add());
  auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
  f->file_name = "/v/clip.mpg";
  f->duration_from_file = 30000000;
  auto* s = static_cast<Tinput_stream*>(f->streams.Add());
  s->st_stream_type = kMediaVideo;
  s->dest_stream_index = 0xE0;
  ts->output.audio.AddStream();
  ts->Chapters.Add_New_Chapter(0);
  ts->img_processings.Add();
  return ts;
}

TEST(ProjectTreeModel, PassesTheModelCheckerThroughResets)
{
  App();
  g_model_warnings.clear();
  // The handler goes in before the model exists and comes out after the inner block, so warnings
  // raised while the tester and model are destroyed are collected too.
  const auto previous = qInstallMessageHandler(Collect);
  {
    Tinput_titlesets project;
    ProjectTreeModel model(&project);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), 0);
    AddTitleset(project);
    model.Refresh();
    // A project with titlesets has one row for the disc and one per titleset, hence 2 here and 3
    // after the next one; an empty project has no rows at all.
    EXPECT_EQ(model.rowCount(), 2);
    auto* ts = AddTitleset(project);
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 3);
    TreeViewState converting;
    converting.converting = true;
    converting.converted_titleset = 0;
    model.SetViewState(converting);
    ts->Chapters.Add_New_Chapter(5000000);
    model.Refresh();
    // Removes the titleset that the view state still names as the converted one, so the refresh
    // must cope with a shrinking list during a conversion.
    project.Delete(0);
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 2);
    project.Clear();
    model.Reset();
    EXPECT_EQ(model.rowCount(), 0);
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(g_model_warnings.isEmpty()) << g_model_warnings.join('\n').toStdString();
}

// What a view keeps (expanded rows, the selection) stays on the same places after a change.
TEST(ProjectTreeModel, KeptIndexesFollowTheirPlaceThroughRefresh)
{
  App();
  Tinput_titlesets project;
  AddTitleset(project);
  auto* second = AddTitleset(project);
  ProjectTreeModel model(&project);
  // Row 0 is the disc, so row 2 is the second titleset; its row 4 holds the chapters.
  const QPersistentModelIndex chapters = model.index(4, 0, model.index(2, 0));
  const QPersistentModelIndex first_root = model.index(1, 0);
  // A deep index, down inside the first titleset's only file, which disappears when the file set
  // is cleared below.
  const QPersistentModelIndex gone =
      model.index(0, 0, model.index(0, 0, model.index(6, 0, model.index(1, 0))));
  ASSERT_TRUE(gone.isValid());
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

  second->Chapters.Add_New_Chapter(7000000);
  project.Segment(0)->FileSet.Clear();
  // Refresh must reach the new state through row changes alone: a modelReset would invalidate
  // every persistent index, and a view would lose its expanded rows and selection.
  model.Refresh();
  EXPECT_EQ(resets.count(), 0);
  ASSERT_TRUE(chapters.isValid());
  // The chapter at 0 from AddTitleset plus the one added above.
  EXPECT_EQ(model.rowCount(chapters), 2);
  EXPECT_EQ(model.data(chapters).toString(), "Chapter (2 chapters)");
  EXPECT_EQ(model.NodeAt(chapters)->data.titleSet, second);
  EXPECT_TRUE(first_root.isValid());
  EXPECT_FALSE(gone.isValid());

  // Reset, by contrast, drops even indexes whose place still exists.
  model.Reset();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_FALSE(chapters.isValid());
}

TEST(ProjectTreeModel, RolesFollowTheTreeLogic)
{
  App();
  Tinput_titlesets project;
  project.Project_Name = "Film";
  AddTitleset(project);
  ProjectTreeModel model(&project);
  ASSERT_EQ(model.rowCount(), 2);

  const QModelIndex options = model.index(0, 0);
  EXPECT_EQ(model.data(options).toString(), "DVD Options - Disc name: \"Film\" - Target size: DVD-5");
  EXPECT_EQ(model.rowCount(options), 10);
  EXPECT_EQ(model.data(options, ProjectTreeModel::ImageIndexRole).toInt(), 7);

  const QModelIndex root = model.index(1, 0);
  EXPECT_EQ(model.data(root).toString(), "Titleset #1 - 30 sec. File: \"\"");
  EXPECT_TRUE(model.data(root, ProjectTreeModel::HintMarkupRole).toString().startsWith("<IND x=\"16\">"));
  EXPECT_TRUE(
      model.data(root, Qt::ToolTipRole).toString().startsWith("&nbsp;&nbsp;<B>  Titleset #1</B><hr>"));
  // Without a prefix the hint shows the title alone; with one, an image whose source starts with
  // the prefix comes before it.
  model.SetHintImagePrefix("qrc:/tree/");
  EXPECT_TRUE(
      model.data(root, Qt::ToolTipRole).toString().startsWith("&nbsp;&nbsp;<img src=\"qrc:/tree/0\">"));
  const QModelIndex audio = model.index(2, 0, root);
  EXPECT_EQ(model.data(audio, ProjectTreeModel::NodeKindRole).toInt(), TNK_AUDIO);
  EXPECT_EQ(model.parent(model.index(0, 0, audio)), audio);

  // A source stream row: a check box the user may change, except while converting.
  const QModelIndex file = model.index(0, 0, model.index(6, 0, root));
  const QModelIndex stream_row = model.index(6, 0, file);
  // A node's own row number is separate from its position in the model: this one sits at model row
  // 6 but carries 100.
  EXPECT_EQ(model.NodeAt(stream_row)->row, 100);
  EXPECT_EQ(model.data(stream_row, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_TRUE(model.flags(stream_row) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model.data(file, Qt::CheckStateRole).isValid());

  // Disabled nodes are not enabled; the title-menu parameters without customisations are.
  const QModelIndex customisations = model.index(1, 0, root);
  EXPECT_FALSE(model.flags(customisations) & Qt::ItemIsEnabled);
  EXPECT_TRUE(model.flags(audio) & Qt::ItemIsEnabled);

  // The spy checks that a new view state is announced by a single dataChanged, with no Refresh
  // call needed.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  TreeViewState converting;
  converting.converting = true;
  converting.converted_titleset = 0;
  model.SetViewState(converting);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(model.data(root, ProjectTreeModel::ImageIndexRole).toInt(), 12);
  // The index taken before the conversion state still serves, and its check box is now locked.
  EXPECT_FALSE(model.flags(stream_row) & Qt::ItemIsUserCheckable);

  EXPECT_FALSE(model.data(root, Qt::DecorationRole).isValid());
  // The lookup folds both arguments into one number: image 12 with overlay -1 gives 12 * 10 - 1 =
  // 119. Until a lookup is set, the decoration role returns nothing.
  model.SetImageLookup([](int image, int overlay) { return QVariant(image * 10 + overlay); });
  EXPECT_EQ(model.data(root, Qt::DecorationRole).toInt(), 119);
}

} // namespace
} // namespace qv
