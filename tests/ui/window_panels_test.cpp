// The main window's frame and preview panel on the offscreen platform, as a user meets them:
// the preview panel through the tray and a restart, the layout file shipped beside the
// program, the chapter pins on the preview slider under the mouse, and a menu picture the
// program cannot draw refused where it is chosen.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/tree_editors.h"
#include "box_answerer.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "preview/widgets/adv_track_bar.h"
#include "project/dvd_project.h"
#include "project/menu_customizer.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "window_harness.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

// The window's stored layout goes to a folder of this test's own, so that windows of other
// tests running meanwhile neither read nor write it.
void OwnLayoutStore(const std::string& name)
{
  App();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(test::TestFolder(name + "_settings").string()));
}

void Settle()
{
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
}

// A window over the given settings store, with the program folder the build fills (the
// templates, the languages and the default layout lie there) and a desktop with a tray.
struct PanelWindow
{
  TRunSettings settings;
  TBatchPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TFrm_LumveroMain> window;

  explicit PanelWindow(MemoryKeyValueStore& keys) : settings("/nonexistent", keys)
  {
    App();
    InitFFmpegLibraries(true, true);
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    TMainWindowHooks hooks;
    hooks.program_folder = QV_PROGRAM_DIR;
    hooks.tray_available = [] { return true; };
    hooks.show_result = [](const QString&) {};
    window = std::make_unique<TFrm_LumveroMain>(*job, nullptr, hooks);
    window->resize(900, 700);
    window->show();
    Settle();
  }
  QDockWidget* Preview() const { return window->findChild<QDockWidget*>("Dkp_Preview"); }
  QDockWidget* Log() const { return window->findChild<QDockWidget*>("Dkp_Log"); }
  bool PreviewOn() const { return Preview()->isVisible() && window->Action("BtTogglePreview")->isChecked(); }
  void ToTrayAndBack()
  {
    window->Action("ActTray")->setChecked(true);
    Settle();
    EXPECT_FALSE(window->isVisible()) << "the window did not go to the tray";
    window->Action("ActTray")->setChecked(false);
    Settle();
  }
};

TEST(WindowPanels, ThePreviewPanelComesBackFromTheTrayAndAfterARestart)
{
  OwnLayoutStore("panels_tray");
  MemoryKeyValueStore keys;
  {
    PanelWindow w(keys);
    ASSERT_TRUE(w.PreviewOn());
    w.ToTrayAndBack();
    EXPECT_TRUE(w.PreviewOn()) << "the tray closed the preview panel";
    EXPECT_TRUE(w.Log()->isVisible());
    // A second start hands its files over while the window sits in the tray.
    w.window->Action("ActTray")->setChecked(true);
    Settle();
    w.window->AddHandedOverFiles({});
    Settle();
    EXPECT_TRUE(w.window->isVisible());
    EXPECT_TRUE(w.PreviewOn()) << "the hand-over brought the window back without its preview";
    // Left in the tray, then closed from there: the layout stored is the user's, not the tray's.
    w.window->Action("ActTray")->setChecked(true);
    Settle();
    ASSERT_TRUE(w.window->close());
  }
  PanelWindow again(keys);
  EXPECT_TRUE(again.PreviewOn()) << "the preview panel stayed closed after a restart";

  // The user's own switch still closes it, and it stays closed through the tray.
  again.window->Action("BtTogglePreview")->trigger();
  Settle();
  EXPECT_FALSE(again.Preview()->isVisible());
  again.ToTrayAndBack();
  EXPECT_FALSE(again.Preview()->isVisible());
  EXPECT_FALSE(again.window->Action("BtTogglePreview")->isChecked());
}

TEST(WindowPanels, TheShippedLayoutLetsTheUserGetThePanelsBack)
{
  OwnLayoutStore("panels_reset");
  ASSERT_TRUE(fs::is_regular_file(fs::path(QV_PROGRAM_DIR) / "form_placement.ini"))
      << "the build puts no default layout beside the program";
  MemoryKeyValueStore keys;
  PanelWindow w(keys);
  QAction* reset = w.window->Action("ActResetForms");
  ASSERT_TRUE(reset->isEnabled());
  w.window->addDockWidget(Qt::LeftDockWidgetArea, w.Log());
  w.Preview()->setFloating(true);
  w.window->Action("BtTogglePreview")->trigger();
  Settle();
  ASSERT_FALSE(w.Preview()->isVisible());
  reset->trigger();
  Settle();
  EXPECT_FALSE(w.Preview()->isFloating());
  EXPECT_EQ(w.window->dockWidgetArea(w.Preview()), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.window->dockWidgetArea(w.Log()), Qt::BottomDockWidgetArea);
  EXPECT_TRUE(w.PreviewOn());
  EXPECT_TRUE(w.Log()->isVisible());
}

// ---- The preview slider's chapter pins -------------------------------------------------------

std::string TenSecondClip()
{
  return test::MakeMediaFile((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "pal_10s_small.mp4",
                             "-f lavfi -i testsrc2=size=352x288:rate=25:duration=10 -c:v libx264 -preset "
                             "ultrafast -pix_fmt yuv420p");
}

// A window showing one ten-second video under the slider.
struct SliderWindow
{
  MemoryKeyValueStore keys;
  std::unique_ptr<PanelWindow> w;
  Tinput_titleset* ts = nullptr;
  TQELAdvTrackBar* slider = nullptr;
  QTreeView* tree = nullptr;
  ProjectTreeModel* model = nullptr;

  explicit SliderWindow(const std::string& name)
  {
    OwnLayoutStore(name);
    w = std::make_unique<PanelWindow>(keys);
    const std::string clip = TenSecondClip();
    EXPECT_FALSE(clip.empty());
    const fs::path mine = test::TestFolder(name) / "holiday.mp4";
    fs::copy_file(clip, mine, fs::copy_options::overwrite_existing);
    w->window->AddFiles({QString::fromStdString(mine.string())});
    Settle();
    EXPECT_EQ(w->job->Project().Count(), 1);
    ts = w->job->Project().Segment(0);
    tree = w->window->findChild<QTreeView*>("TVSegments");
    model = dynamic_cast<ProjectTreeModel*>(tree->model());
    slider = w->window->findChild<TQELAdvTrackBar*>("SlPreview");
  }
  // Clicks the titleset and waits for its picture under the slider.
  bool ShowTitleset()
  {
    tree->setCurrentIndex(model->index(1, 0));
    return QTest::qWaitFor([this] { return slider->isVisible() && slider->maximum() >= 9; }, 120000);
  }
  QPoint PinAt(int position) const
  {
    const TMarkGeometry g = slider->Geometry();
    return {MarkCentre(g, position), g.spacing + g.picture_height / 2};
  }
  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
  {
    QMouseEvent e(type, at, slider->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(slider, &e);
  }
};

// The number of pixels of a colour within a row band of a picture.
int PixelsOf(const QImage& image, QRgb colour, int top, int bottom)
{
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
    for (int x = 0; x < image.width(); ++x)
      n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
  return n;
}

TEST(WindowPanels, ChapterPinsAreDrawnHoveredAndDraggedOnThePreviewSlider)
{
  SliderWindow s("panels_pins");
  ASSERT_NE(s.slider, nullptr);
  ASSERT_TRUE(s.ShowTitleset()) << "the titleset's preview did not start";
  // Right-click, "Add chapter at cursor position" at 3 s.
  s.slider->setValue(3);
  s.w->window->AddChapterAtSlider();
  ASSERT_EQ(s.ts->Chapters.Count(), 2);
  ASSERT_EQ(s.ts->Chapters.Chapter(1)->start_pts(), 3000000);
  Settle();

  // The movable pin is drawn in its resting colour over the track, where its chapter is.
  const QImage shot = s.slider->grab().toImage();
  const QPoint pin = s.PinAt(3);
  const QRgb resting = qRgb(30, 90, 200);
  EXPECT_GT(PixelsOf(shot.copy(pin.x() - 6, 0, 13, shot.height()), resting, 0, shot.height()), 4)
      << "no pin drawn at the chapter";
  EXPECT_EQ(PixelsOf(shot.copy(s.PinAt(6).x() - 6, 0, 13, shot.height()), resting, 0, shot.height()), 0);

  // Hovering the pin says which chapter it is.
  QEnterEvent enter(pin, s.slider->mapToGlobal(pin), s.slider->mapToGlobal(pin));
  QApplication::sendEvent(s.slider, &enter);
  s.Send(QEvent::MouseMove, pin, Qt::NoButton, Qt::NoButton);
  auto* details = s.w->window->findChild<QLabel*>("LbpreviewDetails");
  EXPECT_TRUE(QTest::qWaitFor([&] { return details->text() == "Chapter #2: 00:00:03"; }, 120000))
      << details->text().toStdString();

  // Pressed and dragged to 7 s, then released: the chapter moves with it, the cursor too.
  s.Send(QEvent::MouseButtonPress, pin, Qt::LeftButton, Qt::LeftButton);
  const QPoint target = s.PinAt(7);
  for (int step = 1; step <= 4; ++step) {
    s.Send(QEvent::MouseMove, pin + (target - pin) * step / 4, Qt::NoButton, Qt::LeftButton);
    QTest::qWait(30);
  }
  // The pin follows the pointer on the slider's timer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return s.slider->value() == 7; }, 120000))
      << "the dragged pin does not carry the cursor";
  s.Send(QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);
  Settle();
  EXPECT_EQ(s.ts->Chapters.Chapter(1)->start_pts(), 7000000) << "the chapter did not follow its pin";

  // Back over the first chapter: it cannot pass it, the first pin itself never moves.
  s.Send(QEvent::MouseButtonPress, target, Qt::LeftButton, Qt::LeftButton);
  s.Send(QEvent::MouseMove, s.PinAt(0) - QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
  QTest::qWait(40);
  s.Send(QEvent::MouseButtonRelease, s.PinAt(0), Qt::LeftButton, Qt::NoButton);
  Settle();
  EXPECT_EQ(s.ts->Chapters.Chapter(0)->start_pts(), 0);
  EXPECT_EQ(s.ts->Chapters.Chapter(1)->start_pts(), 1000000) << "a pin passed its neighbour";
}

// At the title's end the slider's "Add chapter at cursor position" says why no chapter is
// added, and a pin dragged there goes back with the same word.
TEST(WindowPanels, AChapterAtTheEndOfTheSliderIsRefusedWithTheReason)
{
  SliderWindow s("panels_pin_end");
  ASSERT_NE(s.slider, nullptr);
  ASSERT_TRUE(s.ShowTitleset()) << "the titleset's preview did not start";
  QStringList boxes;
  test::TBoxAnswerer answer(boxes);
  s.slider->setValue(s.slider->maximum());
  s.w->window->AddChapterAtSlider();
  Settle();
  answer.stop();
  EXPECT_EQ(s.ts->Chapters.Count(), 1);
  ASSERT_EQ(boxes.size(), 1) << "the chapter was refused without a word";
  EXPECT_TRUE(boxes.front().startsWith("The chapter time")) << boxes.front().toStdString();
}

// A click on the slider's groove puts the cursor where the click was, in a short title as in
// a long one, and the drag that follows carries it on.
TEST(WindowPanels, AClickOnThePreviewSliderMovesTheCursorToThePointClicked)
{
  SliderWindow s("panels_click");
  ASSERT_NE(s.slider, nullptr);
  ASSERT_TRUE(s.ShowTitleset()) << "the titleset's preview did not start";
  const int y = s.slider->height() - 6;
  for (const int second : {3, 8, 1}) {
    SCOPED_TRACE(second);
    const QPoint at(s.PinAt(second).x(), y);
    QTest::mouseClick(s.slider, Qt::LeftButton, Qt::NoModifier, at);
    Settle();
    EXPECT_NEAR(s.slider->value(), second, 1) << "the click moved the cursor elsewhere";
  }
  s.Send(QEvent::MouseButtonPress, QPoint(s.PinAt(5).x(), y), Qt::LeftButton, Qt::LeftButton);
  s.Send(QEvent::MouseMove, QPoint(s.PinAt(7).x(), y), Qt::NoButton, Qt::LeftButton);
  s.Send(QEvent::MouseButtonRelease, QPoint(s.PinAt(7).x(), y), Qt::LeftButton, Qt::NoButton);
  Settle();
  EXPECT_NEAR(s.slider->value(), 7, 1) << "the drag after the click did not carry the cursor";
}

// ---- Menu pictures ---------------------------------------------------------------------------

// A metafile by its header, named as such.
std::string MetafileFixture(const fs::path& dir)
{
  std::vector<char> emf(88, 0);
  emf[0] = 1;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  const fs::path file = dir / "logo.emf";
  std::ofstream(file, std::ios::binary).write(emf.data(), std::streamsize(emf.size()));
  return file.string();
}

// The window's picture item of the titleset's root menu, in the tree's editor; the file prompt
// answers with file and whatever box follows is read and closed.
struct PictureChoice
{
  QString chosen;
  QStringList boxes;

  void Choose(TFrm_LumveroMain& window, QTreeView* tree, const QModelIndex& line, const QString& file)
  {
    chosen = file;
    QWidget* frame = window.findChild<QWidget*>("frame_Thumbnail_settings");
    if (!frame) {
      tree->setCurrentIndex(line);
      tree->edit(line);
      Settle();
      frame = window.findChild<QWidget*>("frame_Thumbnail_settings");
    }
    ASSERT_NE(frame, nullptr) << "the picture item opened no editor";
    auto* kind = frame->findChild<QComboBox*>("cb_thumbnail_kind");
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* d = qobject_cast<QFileDialog*>(modal)) {
        // Typed whole in the name box, as a user may do.
        d->setDirectory(QFileInfo(chosen).absolutePath());
        d->findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(chosen).fileName());
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->text();
        box->accept();
      }
    });
    answer.start();
    const int entry = ThumbnailCustomFileEntry(false);
    kind->setCurrentIndex(entry);
    emit kind->activated(entry);
    answer.stop();
  }
};

TEST(WindowPanels, AMenuPictureTheProgramCannotDrawIsRefusedWhereItIsChosen)
{
  SliderWindow s("panels_picture");
  ASSERT_EQ(s.w->job->Project().Count(), 1);
  auto* item = static_cast<TMenu_customizer*>(s.ts->snaps.Add());
  item->original_type = item->gfx_type = GT_BITMAP;
  item->Location = ML_PAGE_BACKGROUND;
  item->menu_style = MNUS_ROOT;
  s.model->Refresh();
  s.tree->expandAll();
  const QModelIndex line =
      test::FindTreeNode(*s.model, [item](const TreeNode& n) { return n.data.cust == item; });
  ASSERT_TRUE(line.isValid());

  const fs::path dir = test::TestFolder("panels_picture_files");
  const QString emf = QString::fromStdString(MetafileFixture(dir));
  PictureChoice metafile;
  metafile.Choose(*s.w->window, s.tree, line, emf);
  ASSERT_EQ(metafile.boxes.size(), 1) << "the metafile was taken without a word";
  EXPECT_TRUE(metafile.boxes.front().contains("EMF")) << metafile.boxes.front().toStdString();
  EXPECT_TRUE(metafile.boxes.front().contains("logo.emf")) << metafile.boxes.front().toStdString();
  auto* file = s.w->window->findChild<QLineEdit*>("ed_file");
  ASSERT_NE(file, nullptr);
  EXPECT_NE(file->text(), emf);

  // A picture the program draws is taken as before.
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  const QString png = QString::fromStdString((dir / "logo.png").string());
  ASSERT_TRUE(picture.save(png));
  PictureChoice drawable;
  drawable.Choose(*s.w->window, s.tree, line, png);
  EXPECT_TRUE(drawable.boxes.isEmpty()) << drawable.boxes.join(" | ").toStdString();
  EXPECT_EQ(file->text(), png);
}

TEST(WindowPanels, AMenuPictureTypedInItsFieldIsRefusedOnApply)
{
  SliderWindow s("panels_picture_typed");
  auto* item = static_cast<TMenu_customizer*>(s.ts->snaps.Add());
  item->original_type = item->gfx_type = GT_BITMAP;
  item->Location = ML_PAGE_BACKGROUND;
  item->menu_style = MNUS_ROOT;
  s.model->Refresh();
  s.tree->expandAll();
  const QModelIndex line =
      test::FindTreeNode(*s.model, [item](const TreeNode& n) { return n.data.cust == item; });
  ASSERT_TRUE(line.isValid());
  const fs::path dir = test::TestFolder("panels_picture_typed_files");
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  const QString png = QString::fromStdString((dir / "logo.png").string());
  ASSERT_TRUE(picture.save(png));
  PictureChoice drawable;
  drawable.Choose(*s.w->window, s.tree, line, png);
  ASSERT_TRUE(drawable.boxes.isEmpty()) << drawable.boxes.join(" | ").toStdString();

  // The metafile typed over the chosen picture, then the editor's apply button.
  const QString emf = QString::fromStdString(MetafileFixture(dir));
  auto* frame = s.w->window->findChild<QWidget*>("frame_Thumbnail_settings");
  ASSERT_NE(frame, nullptr);
  const std::string before = item->value();
  frame->findChild<QLineEdit*>("ed_file")->setText(emf);
  QStringList boxes;
  test::TBoxAnswerer answer(boxes);
  frame->findChild<QToolButton*>("bt_close")->click();
  Settle();
  answer.stop();
  ASSERT_EQ(boxes.size(), 1) << "the typed metafile was stored without a word";
  EXPECT_TRUE(boxes.front().contains("EMF") && boxes.front().contains("logo.emf"))
      << boxes.front().toStdString();
  EXPECT_EQ(item->value(), before) << "the item keeps the picture it had";
}

} // namespace
} // namespace qv
