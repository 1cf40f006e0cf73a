// The preview panel over a real project: selecting a titleset in the tree shows, through the
// preview control on a fake clock, the picture FFmpeg decodes at the slider's second; the
// slider's marks sit at the titleset's chapters.
#include "event_waits.h"
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "shipped_language.h"
#include "ui/main_window_preview.h"

#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/menu_preview.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "input/av_input_file.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <filesystem>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace qv::test {
std::shared_ptr<IPulseClock> NewFakePulseClock();
bool TickPreview(QWidget* display, IPulseClock& clock);
} // namespace qv::test

namespace qv {
namespace {

using test::WaitFor;

QApplication& App()
{
  return test::OffscreenApp();
}

// The first picture of each second of the file, as FFmpeg decodes it, scaled by libswscale
// to w x h BGRA.
std::map<int, QImage> ReferencePictures(const std::string& file, int w, int h)
{
  std::map<int, QImage> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* st = fmt->streams[vi];
  AVCodecContext* dec = avcodec_alloc_context3(avcodec_find_decoder(st->codecpar->codec_id));
  avcodec_parameters_to_context(dec, st->codecpar);
  avcodec_open2(dec, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(dec, f) >= 0) {
      const int sec = int(av_rescale_q(f->best_effort_timestamp, st->time_base, AVRational{1, 1000}) / 1000);
      if (out.count(sec)) continue;
      QImage img(w, h, QImage::Format_ARGB32);
      SwsContext* sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGRA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
      std::uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
      int dst_ls[4] = {int(img.bytesPerLine()), 0, 0, 0};
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_ls);
      sws_freeContext(sws);
      out[sec] = img;
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == vi) {
      avcodec_send_packet(dec, pkt);
      take();
    }
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return out;
}

using test::MeanDifference;

TEST(MainWindowPreview, TheSelectedTitlesetShowsTheFrameAtTheSlidersSecond)
{
  App();
  const std::string file = test::MakeMediaFile(
      QV_TEST_BUILD_DIR "/fixtures/ui", "preview_mpeg4_5s.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -pix_fmt yuv420p -g 25 -c:v mpeg4 -q:v 2");
  ASSERT_FALSE(file.empty());
  const int W = 320, H = 240;
  const auto reference = ReferencePictures(file, W, H);
  ASSERT_GE(reference.size(), 5u);

  // A project of one titleset over the file, with chapters at 0, 2 and 4 s.
  TAvConv_titlesets project;
  auto* ts = dynamic_cast<Tav_titleset*>(project.Add());
  {
    TAv_input_file source(nullptr);
    source.File_Cluster.AddFile(file, std::int64_t(std::filesystem::file_size(file)));
    source.file_name = file;
    ASSERT_TRUE(source.open());
    auto* f = dynamic_cast<Tinput_file*>(ts->FileSet.Add());
    f->Assign(source);
    for (int v = 0; v < f->video_stream_count(); ++v)
      ts->img_processings.add_processor(f->video_stream(v)->stream_uid, TImageProcessing(), false);
    ts->FileSet.select_best_video();
    ts->FileSet.map_dvd_output();
    for (std::int64_t t : {0LL, 2'000'000LL, 4'000'000LL})
      ts->Chapters.Add_New_Chapter(t);
  }

  auto clock = test::NewFakePulseClock();
  QWidget panel;
  auto* layout = new QVBoxLayout(&panel);
  QTreeView tree;
  ProjectTreeModel model(&project);
  tree.setModel(&model);
  auto* dock = new TPreviewDock(&panel, layout, &tree, &model, clock);
  TPreviewView& view = dock->View();
  view.Display()->setFixedSize(W, H);
  panel.show();
  tree.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.Slider()->isVisible());

  QModelIndex titleset;
  for (int r = 0; r < model.rowCount(); ++r)
    if (const TreeNode* n = model.NodeAt(model.index(r, 0)); n && n->role == TreeNodeRole::Titleset)
      titleset = model.index(r, 0);
  ASSERT_TRUE(titleset.isValid());
  tree.setCurrentIndex(titleset);

  ASSERT_TRUE(
      WaitFor([&] { return dock->Stack().Preview_state() == PS_STARTED && view.Slider()->isVisible(); }));
  EXPECT_TRUE(view.Slider()->isEnabled());
  EXPECT_EQ(view.Slider()->minimum(), 0);
  EXPECT_EQ(view.Slider()->maximum(), 5);
  EXPECT_EQ(view.ChapterMarks(), (std::vector<int>{0, 2, 4}));
  EXPECT_FALSE(view.MarkEnabled(0));
  EXPECT_TRUE(view.MarkEnabled(1));

  for (int t : {3, 1, 4}) {
    SCOPED_TRACE(t);
    view.Slider()->setValue(t);
    EXPECT_EQ(dock->Details()->text().toStdString(), "Time at cursor: 00:00:0" + std::to_string(t));
    // The pulse shows the picture once the worker has posted it.
    double best = 1e9;
    int best_second = -1;
    ASSERT_TRUE(WaitFor([&] {
      if (!test::TickPreview(view.Display(), *clock)) return false;
      const QImage shown = view.Display()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      best = 1e9;
      for (const auto& [sec, img] : reference)
        if (const double d = MeanDifference(shown, img); d < best) best = d, best_second = sec;
      return best_second == t && best < 8.0;
    })) << "closest second "
        << best_second << " differs by " << best;
  }

  // The project read again with the titleset still there keeps it shown; without it, the
  // preview closes.
  model.Refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(dock->Stack().Preview_state(), PS_STARTED);
  project.Delete(ts->Index());
  model.Refresh();
  ASSERT_TRUE(WaitFor([&] { return dock->Stack().Preview_state() == PS_CLOSED; }));
  EXPECT_FALSE(view.Slider()->isVisible());
  EXPECT_TRUE(view.ChapterMarks().empty());
}

TEST(MainWindowPreview, TheWindowsPreviewPanelFollowsTheTree)
{
  App();
  QSettings().remove("main_form");
  const std::string file = test::MakeMediaFile(
      QV_TEST_BUILD_DIR "/fixtures/ui", "preview_mpeg4_5s.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -pix_fmt yuv420p -g 25 -c:v mpeg4 -q:v 2");
  ASSERT_FALSE(file.empty());
  test::THeadlessJob harness;
  TMainJob& job = harness.Job();
  TOperationState state = OS_IDLE;
  TMainWindowHooks hooks;
  hooks.state = [&] { return state; };
  TFrm_LumveroMain w(job, nullptr, hooks);
  w.show();

  // The panel holds the display, the slider (hidden until a titleset shows) and the label.
  auto* panel = w.findChild<QDockWidget*>("Dkp_Preview");
  ASSERT_NE(panel, nullptr);
  auto* display = panel->findChild<QWidget*>("PreviewWindow");
  auto* slider = panel->findChild<QSlider*>("SlPreview");
  auto* details = panel->findChild<QLabel*>("LbpreviewDetails");
  ASSERT_NE(display, nullptr);
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(slider->inherits("qv::TQELAdvTrackBar"));
  EXPECT_FALSE(slider->isVisible());

  // Floating, the panel takes the size of the preview's pictures once the preview starts.
  panel->setFloating(true);
  panel->resize(200, 150);
  w.AddFiles({QString::fromStdString(file)});
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  ASSERT_NE(tree, nullptr);
  ASSERT_GE(tree->model()->rowCount(), 2);
  tree->setCurrentIndex(tree->model()->index(1, 0));
  ASSERT_TRUE(WaitFor([&] { return slider->isVisible(); }));
  EXPECT_EQ(slider->maximum(), 5);
  ASSERT_TRUE(WaitFor([&] { return display->width() >= 700; }, 120000)) << display->width();
  EXPECT_LE(display->width(), 740);
  EXPECT_GE(display->height(), 520);
  EXPECT_LE(display->height(), 560);
  slider->setValue(2);
  EXPECT_EQ(details->text(), "Time at cursor: 00:00:02");

  // A conversion takes the preview over.
  state = OS_CONVERTING;
  w.UpdateConvertState();
  EXPECT_FALSE(slider->isVisible());
  EXPECT_TRUE(details->text().isEmpty());
  state = OS_IDLE;
  w.UpdateConvertState();
}

// A main window over a project of the given template, its preview display at 320x240, and
// the 5 s clip its tests add.
struct TMenuPreviewRig
{
  test::THeadlessJob harness;
  TMainWindowHooks hooks;
  std::unique_ptr<TFrm_LumveroMain> window;
  QWidget* display = nullptr;
  QTreeView* tree = nullptr;
  ProjectTreeModel* model = nullptr;
  std::string file;

  explicit TMenuPreviewRig(const char* template_name)
  {
    App();
    QSettings().remove("main_form");
    file = test::MakeMediaFile(
        QV_TEST_BUILD_DIR "/fixtures/ui", "preview_mpeg4_5s.mkv",
        "-f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -pix_fmt yuv420p -g 25 -c:v mpeg4 -q:v 2");
    harness.settings.Settings().menu_template_name = template_name;
    harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
    hooks.program_folder = QV_SOURCE_DIR "/resources";
    hooks.show_result = [](const QString&) {};
    window = std::make_unique<TFrm_LumveroMain>(harness.Job(), nullptr, hooks);
    window->resize(1000, 700);
    window->show();
    display = window->findChild<QWidget*>("PreviewWindow");
    tree = window->findChild<QTreeView*>("TVSegments");
    model = tree ? dynamic_cast<ProjectTreeModel*>(tree->model()) : nullptr;
    if (display) display->setFixedSize(320, 240);
  }
  bool Ready() const { return !file.empty() && display && tree && model; }
};

// The tree's focus moves the preview between its modes: a chapter shows its menu page as the
// menu preview renders it, the disc options the title menu, the titleset its picture.
TEST(MainWindowPreview, AMenuNodeShowsItsMenuPage)
{
  TMenuPreviewRig rig("Title Gallery");
  ASSERT_TRUE(rig.Ready());
  const std::string& file = rig.file;
  TMainJob& job = rig.harness.Job();
  TFrm_LumveroMain& w = *rig.window;
  QWidget* display = rig.display;
  QTreeView* tree = rig.tree;
  ProjectTreeModel* model = rig.model;
  const int W = 320, H = 240;
  auto grab = [](QWidget* d) { return d->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
  QCoreApplication::processEvents();
  // The empty display, before the first files show the project.
  const QImage idle = grab(display);
  w.AddFiles({QString::fromStdString(file)});
  Tinput_titlesets& project = job.Project();
  ASSERT_EQ(project.Count(), 1);
  ASSERT_GT(project.menu_template.pages.Count(), 0);
  Tinput_titleset* ts = project.Segment(0);
  // The chapter page needs two chapters.
  ASSERT_GE(AddChapterAtMs(*ts, project, 2000), 1);

  model->Refresh();

  // The page each node should show, through a display of its own with the window's settings.
  QWidget panel;
  TPreviewView reference(&panel, nullptr);
  reference.Display()->setFixedSize(W, H);
  panel.show();
  auto expectRendered = [&](const std::function<TMenuPreviewOutcome(IPreviewPostBox*)>& render) {
    ASSERT_TRUE(WaitFor([&] { return w.Preview_Mode() == PM_MENU; }, 120000));
    const QImage before = grab(reference.Display());
    ASSERT_EQ(render(reference.PostBox()), TMenuPreviewOutcome::Rendered);
    double moved = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          moved = MeanDifference(grab(reference.Display()), before);
          return moved > 1.0;
        },
        5000))
        << "the reference display never showed the page " << moved;
    double d = 1e9;
    const bool same = WaitFor(
        [&] {
          d = MeanDifference(grab(display), grab(reference.Display()));
          return d < 1.0;
        },
        10000);
    EXPECT_TRUE(same) << "the preview differs from the page by " << d;
    EXPECT_GT(MeanDifference(grab(display), idle), 5.0);
  };
  auto expectShown = [&](Tinput_titleset* page_ts, const TMenu_customizer* page) {
    expectRendered([&](IPreviewPostBox* box) {
      return RenderMenuPreview(project, page_ts, page, box, QV_SOURCE_DIR "/resources");
    });
  };
  auto select = [&](const TreeNode* node) {
    ASSERT_NE(node, nullptr);
    tree->setCurrentIndex(model->IndexOf(node));
  };
  auto groupOf = [](const TreeNode* root, int kind) -> const TreeNode* {
    for (int i = 0; root && i < root->ChildCount(); ++i)
      if (root->Child(i)->kind == kind) return root->Child(i);
    return nullptr;
  };

  {
    SCOPED_TRACE("a chapter");
    const TreeNode* chapters = groupOf(model->Tree().TitlesetRoot(0), TNK_CHAPTERS);
    ASSERT_NE(chapters, nullptr);
    select(chapters->Child(0));
    expectShown(ts, ts->Chapters.Chapter(0));
  }
  // The disc options and "Template used" stand for the menu: without a customisation of the
  // user's, the title page as the template draws it.
  for (int i = project.snaps.Count() - 1; i >= 0; --i)
    if (project.snaps.customizers(i)->menu_style == MNUS_TITLE) project.snaps.Delete(i);
  model->Refresh();
  {
    SCOPED_TRACE("the disc options, nothing customised");
    select(model->Tree().Root(0));
    expectRendered([&](IPreviewPostBox* box) {
      return RenderTitleMenuPreview(project, box, QV_SOURCE_DIR "/resources");
    });
  }
  {
    SCOPED_TRACE("Template used");
    const QImage title = grab(display);
    select(model->Tree().TitlesetRoot(0));
    ASSERT_TRUE(WaitFor([&] { return w.Preview_Mode() == PM_SEGMENT; }, 120000));
    select(groupOf(model->Tree().Root(0), MNK_TEMPLATE));
    double d = 1e9;
    EXPECT_TRUE(WaitFor(
        [&] {
          d = w.Preview_Mode() == PM_MENU ? MeanDifference(grab(display), title) : 1e9;
          return d < 1.0;
        },
        10000))
        << "the template's row does not show the title page: " << d;
  }
  {
    SCOPED_TRACE("the disc options, customised");
    auto* title = static_cast<TMenu_customizer*>(project.snaps.Add());
    title->menu_style = MNUS_TITLE;
    // The reference shows another page first: the customised title page looks like the
    // template's own.
    const QImage shown = grab(reference.Display());
    ASSERT_EQ(RenderMenuPreview(project, ts, ts->Chapters.Chapter(0), reference.PostBox(),
                                QV_SOURCE_DIR "/resources"),
              TMenuPreviewOutcome::Rendered);
    ASSERT_TRUE(WaitFor([&] { return MeanDifference(grab(reference.Display()), shown) > 1.0; }, 120000));
    model->Refresh();
    select(model->Tree().Root(0));
    expectShown(nullptr, title);
  }
  // The titleset: its picture under the slider.
  select(model->Tree().TitlesetRoot(0));
  auto* slider = w.findChild<QSlider*>("SlPreview");
  ASSERT_TRUE(WaitFor([&] { return slider->isVisible(); }));
  EXPECT_EQ(w.Preview_Mode(), PM_SEGMENT);
  // Nothing selected: the logo.
  tree->selectionModel()->clearSelection();
  ASSERT_TRUE(WaitFor([&] { return w.Preview_Mode() == PM_LOGO; }, 120000));
  EXPECT_FALSE(slider->isVisible());
}

// The disc's title menu in the preview follows the titlesets it draws: a fourth file added to
// a project of three shows at once, without another click in the tree, for a French user.
TEST(MainWindowPreview, TheTitleMenuFollowsTheTitlesetsItDraws)
{
  test::TShippedLanguage french("fr_FR.UTF-8");
  ASSERT_NE(french.Loc().selected(), nullptr);
  TMenuPreviewRig rig("Black Mirror");
  ASSERT_TRUE(rig.Ready());
  const std::string& file = rig.file;
  TFrm_LumveroMain& w = *rig.window;
  QWidget* display = rig.display;
  QTreeView* tree = rig.tree;
  ProjectTreeModel* model = rig.model;
  auto grab = [](QWidget* d) { return d->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
  Tinput_titlesets& project = rig.harness.Job().Project();
  for (int i = 0; i < 3; ++i)
    w.AddFiles({QString::fromStdString(file)});
  ASSERT_EQ(project.Count(), 3);

  // The page the disc options show, drawn for the project as it is now.
  QWidget panel;
  TPreviewView reference(&panel, nullptr);
  reference.Display()->setFixedSize(320, 240);
  panel.show();
  auto showsTheProject = [&] {
    const QImage before = grab(reference.Display());
    const TMenu_customizer* title = nullptr;
    for (int i = 0; i < project.snaps.Count(); ++i)
      if (project.snaps.customizers(i)->menu_style == MNUS_TITLE) title = project.snaps.customizers(i);
    const TMenuPreviewOutcome drawn =
        title ? RenderMenuPreview(project, nullptr, title, reference.PostBox(), QV_SOURCE_DIR "/resources")
              : RenderTitleMenuPreview(project, reference.PostBox(), QV_SOURCE_DIR "/resources");
    if (drawn != TMenuPreviewOutcome::Rendered) return 1e9;
    WaitFor([&] { return MeanDifference(grab(reference.Display()), before) > 1.0; }, 5000);
    double d = 1e9;
    WaitFor(
        [&] {
          d = MeanDifference(grab(display), grab(reference.Display()));
          return d < 1.0;
        },
        10000);
    return d;
  };
  tree->setCurrentIndex(model->IndexOf(model->Tree().Root(0)));
  ASSERT_TRUE(WaitFor([&] { return w.Preview_Mode() == PM_MENU; }));
  ASSERT_LT(showsTheProject(), 1.0) << "the disc options do not show the title menu";
  const QImage three = grab(display);

  w.AddFiles({QString::fromStdString(file)});
  ASSERT_EQ(project.Count(), 4);
  ASSERT_EQ(w.Preview_Mode(), PM_MENU);
  EXPECT_TRUE(WaitFor([&] { return MeanDifference(grab(display), three) > 1.0; }, 10000))
      << "the preview still shows the menu of three titlesets";
  EXPECT_LT(showsTheProject(), 1.0) << "the preview is not the title menu of four titlesets";
}

} // namespace
} // namespace qv
