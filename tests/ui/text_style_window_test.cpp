// The main window opens the text-style editor from the project tree's text-style node, on
// the menu template's styles, and keeps what the editor returns with OK.
#include "app/main_job.h"
#include "app/project_tree.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/text_style_editor.h"
#include "ui/text_style_preview.h"

#include <QtCore/QTimer>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

QModelIndex TextStylesNode(ProjectTreeModel& model)
{
  for (int r = 0; r < model.rowCount({}); ++r) {
    const QModelIndex root = model.index(r, 0);
    for (int c = 0; c < model.rowCount(root); ++c) {
      const QModelIndex child = model.index(c, 0, root);
      if (model.data(child, ProjectTreeModel::NodeRoleRole).toInt() == int(TreeNodeRole::OptionsChild) &&
          model.data(child, ProjectTreeModel::NodeKindRole).toInt() == MNK_TEXT_STYLES)
        return child;
    }
  }
  return {};
}

TEST(TextStyleWindow, TreeNodeOpensTheEditorOnTheTemplateStyles)
{
  // The editor's preview keeps its background in the user's data folder: this test's own.
  const fs::path data = fs::temp_directory_path() / ("text_style_window_" + std::to_string(getpid()));
  fs::create_directories(data);
  struct Cleanup
  {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{data};
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  test::OffscreenApp();
  {
    test::THeadlessJob harness;
    TMainJob& job = harness.Job();
    TFrm_LumveroMain window(job, nullptr, {});
    window.resize(900, 700);
    window.show();

    Tinput_titlesets& project = job.Project();
    project.Project_Name = "Holiday";
    // The tree shows its options once the project has a titleset.
    auto* ts = static_cast<Tinput_titleset*>(project.Add());
    auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
    f->file_name = "/v/clip.mpg";
    f->duration_from_file = 600000000;
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = kMediaVideo;
    s->dest_stream_index = 0xE0;
    auto* other = static_cast<TTypeSettingEntry*>(project.menu_template.TypeSettings.Add());
    other->SetDefaults();
    other->Name = "button";
    auto* title = static_cast<TTypeSettingEntry*>(project.menu_template.TypeSettings.Add());
    title->SetDefaults();
    title->Name = "title";
    title->OutlineSize = 2;

    auto* tree = window.findChild<QTreeView*>("TVSegments");
    auto* model = dynamic_cast<ProjectTreeModel*>(tree->model());
    ASSERT_TRUE(model);
    model->Refresh();
    const QModelIndex node = TextStylesNode(*model);
    ASSERT_TRUE(node.isValid());

    bool opened = false;
    QTimer::singleShot(0, &window, [&] {
      auto* editor = window.findChild<TFrm_TypeSettings*>("Frm_TypeSettings");
      ASSERT_TRUE(editor);
      opened = editor->isVisible();
      // The style "title" is shown first, with the project name as the sample.
      EXPECT_EQ(editor->WorkingTs()->Name, "title");
      EXPECT_EQ(editor->Preview()->Text(), "Holiday");
      editor->findChild<QSpinBox*>("spe_outline_size")->setValue(9);
      editor->findChild<QPushButton*>("BtOk")->click();
    });
    emit tree->activated(node);
    EXPECT_TRUE(opened);
    // OK hands back a new copy of the list.
    const TTypeSettingList& styles = project.menu_template.TypeSettings;
    ASSERT_EQ(styles.Count(), 2);
    EXPECT_EQ(styles.GetSettingOf("title")->OutlineSize, 9);
    EXPECT_EQ(styles.GetSettingOf("button")->OutlineSize, 1);

    // Other nodes do not open it.
    EXPECT_FALSE(window.EditNodeTextStyles(model->index(1, 0)));
  }
  // The window took its editor with it; the preview's background went to this test's folder.
  EXPECT_TRUE(fs::exists(data / "qel_ts_preview.xml"));
}

} // namespace
} // namespace qv
