// The output video resize dialog over a real titleset: the preview reports the source, the
// controls change a working copy the preview shows, OK writes it back, Cancel leaves the
// titleset as it was, and the window's "Choose video resize method" opens it.
#include "event_waits.h"
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "ui/resize_dialog.h"

#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "input/av_input_file.h"
#include "preview/preview_stack.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qv {
namespace {

using test::WaitFor;

// A 4:3 source of 5 seconds.
std::string SourceFile()
{
  // The picture is 320x240 and the file lasts 5 seconds. Later checks are built on these numbers:
  // the 1.33 ratio, the crop slider's range of 320 and the position slider's maximum of 5.
  return test::MakeMediaFile(
      QV_TEST_BUILD_DIR "/fixtures/ui", "preview_mpeg4_5s.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -pix_fmt yuv420p -g 25 -c:v mpeg4 "
      "-q:v 2");
}

// Adds a PAL full-D1 titleset over the file to the project.
Tav_titleset* AddTitleset(TAvConv_titlesets& project, const std::string& file)
{
  auto* ts = dynamic_cast<Tav_titleset*>(project.Add());
  TAv_input_file source(nullptr);
  source.File_Cluster.AddFile(file, std::int64_t(std::filesystem::file_size(file)));
  source.file_name = file;
  // A null return means the source could not be opened; callers check it before they use the
  // titleset.
  if (!source.open()) return nullptr;
  auto* f = dynamic_cast<Tinput_file*>(ts->FileSet.Add());
  f->Assign(source);
  // Each video stream gets its own processing entry, keyed by the stream's uid. Take and the tests
  // read entry 0, so the file needs at least one video stream.
  for (int v = 0; v < f->video_stream_count(); ++v)
    ts->img_processings.add_processor(f->video_stream(v)->stream_uid, TImageProcessing(), false);
  ts->FileSet.select_best_video();
  ts->FileSet.map_dvd_output();
  ts->SetPal(true);
  ts->Setoutput_resolution(ORM_FULL_D1);
  return ts;
}

// A missing child is a non-fatal failure, because a gtest ASSERT cannot be used in a function that
// returns a value. The null still reaches the caller, so a name that matches no widget of type W
// must not be dereferenced.
template <typename W> W* Child(QWidget& parent, const char* name)
{
  W* w = parent.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Runs body once the dialog's modal loop runs; the dialog is cancelled if body left it open.
void WhileOpen(QDialog& dlg, std::function<void()> body)
{
  // Call this before Execute: the zero-delay timer can fire only when an event loop runs, which is
  // the dialog's own modal loop. The body is captured by value because the parameter is gone by
  // then, while the dialog is captured by reference and must live until the loop has run.
  QTimer::singleShot(0, &dlg, [&dlg, body] {
    // A failed ASSERT in the body returns from the body alone, so the check after it still closes
    // the dialog and Execute can return.
    body();
    if (dlg.isVisible()) dlg.reject();
  });
}

// Mean of the red, green and blue bytes over the columns x0 .. x1 of the picture.
double Brightness(const QImage& img, int x0, int x1)
{
  // Column x1 itself is left out. The result lies between 0 for black and 255 for white.
  double sum = 0;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = x0; x < x1; ++x) {
      const QRgb p = img.pixel(x, y);
      sum += qRed(p) + qGreen(p) + qBlue(p);
      n += 3;
    }
  // A picture without pixels gives 0, the same as black, so a test for dark columns needs a second
  // test for bright ones beside it.
  return n ? sum / n : 0;
}

// The defaulted comparison covers every field and compares the two arrays element by element, so a
// single changed padding or crop makes two snapshots differ.
struct Snapshot
{
  bool wide;
  int method, pads[4], crops[4];
  bool operator==(const Snapshot&) const = default;
};

// Reads the processing of the first entry only, which must exist.
Snapshot Take(const Tinput_titleset& ts)
{
  const TImageProcessing& p = *ts.img_processings.processors(0);
  return Snapshot{ts.Wide(),
                  int(p.padding_method),
                  {p.pad_left, p.pad_right, p.pad_top, p.pad_bottom},
                  {p.crop_left, p.crop_right, p.crop_top, p.crop_bottom}};
}

// gtest builds a new fixture for each test, so every test starts with a project of one titleset
// and no settings carried over. The ts pointer is the entry the project handed out and is not
// deleted here.
class ResizeDialog : public ::testing::Test
{
protected:
  // The application comes first because widgets cannot be created without it. A fatal failure here
  // keeps the test body from running, so the bodies can use ts unchecked.
  void SetUp() override
  {
    test::OffscreenApp();
    file = SourceFile();
    ASSERT_FALSE(file.empty());
    ts = AddTitleset(project, file);
    ASSERT_NE(ts, nullptr);
  }

  std::string file;
  TAvConv_titlesets project;
  Tav_titleset* ts = nullptr;
};

TEST_F(ResizeDialog, OkStoresTheUsersGeometryAndAReopenedDialogShowsIt)
{
  Tfrm_resize dlg;
  // An ASSERT that fails inside the lambda ends only the lambda. The flag is set as its last
  // statement, so it tells a completed body from one that was cut short.
  bool ran = false;
  WhileOpen(dlg, [&] {
    // The preview reports the source; the controls are filled from the working copy.
    ASSERT_TRUE(WaitFor([&] { return dlg.CurrentSettings() != nullptr; }));
    auto* padLeft = Child<QLineEdit>(dlg, "cb_padleft");
    auto* padRight = Child<QLineEdit>(dlg, "cb_padright");
    auto* cropTop = Child<QLineEdit>(dlg, "cb_croptop");
    ASSERT_TRUE(padLeft && padRight && cropTop);
    EXPECT_TRUE(padLeft->isEnabled());
    EXPECT_EQ(Child<QLabel>(dlg, "StatusPanel0")->text(), "<b>Source</b> 320X240 - 1.33 (4/3)");
    EXPECT_TRUE(Child<QLabel>(dlg, "StatusPanel2")->text().contains("preview_mpeg4_5s.mkv"));
    // One source: its settings are the titleset's.
    auto* applyAll = Child<QCheckBox>(dlg, "Ck_ApplyAll");
    EXPECT_TRUE(applyAll->isChecked());
    EXPECT_FALSE(applyAll->isEnabled());
    EXPECT_FALSE(Child<QCheckBox>(dlg, "Ck_ApplyAll_TS")->isEnabled());

    // Typing selects the user-defined method; 400 reads as 344 in a 720-wide frame, and the
    // symmetric box copies the text to the opposite edit.
    Child<QCheckBox>(dlg, "ck_sym_pad_crop")->setChecked(true);
    // The edit keeps the text as typed while pad_left() gives the limited number: both boxes show
    // 400, yet both sides read 344, which leaves 720 - 2 * 344 = 32 columns for the picture.
    padLeft->setText("400");
    EXPECT_TRUE(Child<QRadioButton>(dlg, "rb_resize_user")->isChecked());
    EXPECT_EQ(padRight->text(), "400");
    EXPECT_EQ(dlg.pad_left(), 344);
    EXPECT_EQ(dlg.pad_right(), 344);
    // Text that is no number counts as 0.
    cropTop->setText("abc");
    EXPECT_EQ(dlg.crop_top(), 0);
    cropTop->setText("10");
    // Up lowers the value, Down raises it.
    QTest::keyClick(cropTop, Qt::Key_Up);
    EXPECT_EQ(cropTop->text(), "9");
    QTest::keyClick(cropTop, Qt::Key_Down);
    QTest::keyClick(cropTop, Qt::Key_Down);
    EXPECT_EQ(cropTop->text(), "11");
    Child<QRadioButton>(dlg, "rb_format_wide")->setChecked(true);
    // Changing a control only requests an update. UpdateImageTick carries the controls into the
    // working copy and clears the request; calling it directly spares the test from waiting for
    // it.
    EXPECT_TRUE(dlg.UpdateRequested());
    dlg.UpdateImageTick();
    EXPECT_FALSE(dlg.UpdateRequested());
    EXPECT_EQ(dlg.CurrentSettings()->pad_left, 344);
    EXPECT_EQ(dlg.CurrentSettings()->crop_top, 11);
    EXPECT_FALSE(ts->Wide()) << "the titleset changes on OK only";
    QTest::mouseClick(Child<QPushButton>(dlg, "BtOk"), Qt::LeftButton);
    ran = true;
  });
  // Execute blocks until the dialog closes and returns true for OK, so everything in the lambda
  // has happened once it returns.
  ASSERT_TRUE(dlg.Execute(*ts, &project));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ts->Wide());
  const TImageProcessing& p = *ts->img_processings.processors(0);
  EXPECT_EQ(p.padding_method, IPM_USER);
  EXPECT_EQ(p.pad_left, 344);
  EXPECT_EQ(p.pad_right, 344);
  EXPECT_EQ(p.crop_top, 11);
  // The working copy does not outlive the dialog's run.
  EXPECT_EQ(dlg.WorkingSettings(), nullptr);

  // Opened again, the dialog shows what was stored.
  ran = false;
  WhileOpen(dlg, [&] {
    ASSERT_TRUE(WaitFor([&] { return dlg.CurrentSettings() != nullptr; }));
    EXPECT_TRUE(Child<QRadioButton>(dlg, "rb_format_wide")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(dlg, "rb_resize_user")->isChecked());
    // The limited number was stored, so the box now reads 344 and not the 400 that was typed.
    EXPECT_EQ(Child<QLineEdit>(dlg, "cb_padleft")->text(), "344");
    EXPECT_EQ(Child<QLineEdit>(dlg, "cb_croptop")->text(), "11");
    ran = true;
  });
  // The body leaves the dialog open, so WhileOpen rejects it and Execute returns false.
  EXPECT_FALSE(dlg.Execute(*ts, &project));
  EXPECT_TRUE(ran);
}

TEST_F(ResizeDialog, CancelLeavesTheTitlesetAsItWasAfterManyPreviews)
{
  const Snapshot before = Take(*ts);
  Tfrm_resize dlg;
  // The window has the 16:9 shape of the wide frame. Scaled from 720 to 480 columns, a bar of 90
  // becomes 60, so columns 5 to 50 fall inside the left bar and 200 to 280 lie around the middle.
  dlg.PreviewWindow()->setFixedSize(480, 270);
  bool ran = false;
  WhileOpen(dlg, [&] {
    ASSERT_TRUE(WaitFor([&] { return dlg.CurrentSettings() != nullptr; }));
    auto* padLeft = Child<QLineEdit>(dlg, "cb_padleft");
    // 16:9 letterboxed: the 4:3 picture keeps its shape between bars 90 pixels wide.
    Child<QRadioButton>(dlg, "rb_format_wide")->setChecked(true);
    Child<QRadioButton>(dlg, "rb_resize_letterbox")->setChecked(true);
    dlg.UpdateImageTick();
    // In a 720-wide 16:9 frame a 4:3 picture takes three quarters of the width, 540, which leaves
    // (720 - 540) / 2 = 90 on each side.
    ASSERT_TRUE(WaitFor([&] { return padLeft->text() == "90"; })) << padLeft->text().toStdString();
    EXPECT_EQ(Child<QLineEdit>(dlg, "cb_padtop")->text(), "0");
    // The preview shows the working copy: dark bars at the sides, the picture between.
    QImage shown;
    // The picture is grabbed anew at every attempt, since the preview may not have drawn the new
    // geometry yet. Requiring a bright middle keeps an all-black picture from passing.
    ASSERT_TRUE(WaitFor([&] {
      shown = dlg.PreviewWindow()->grab().toImage();
      return Brightness(shown, 5, 50) < 20 && Brightness(shown, 200, 280) > 40;
    })) << Brightness(shown, 5, 50)
        << " " << Brightness(shown, 200, 280);

    // More previews: pan-scan, a user value, the slider moved.
    Child<QRadioButton>(dlg, "rb_resize_panscan")->setChecked(true);
    dlg.UpdateImageTick();
    padLeft->setText("40");
    dlg.UpdateImageTick();
    auto* slider = Child<QSlider>(dlg, "tb_preview_position");
    ASSERT_TRUE(WaitFor([&] { return slider->isEnabled(); }));
    // The slider counts whole seconds, so position 3 is shown as 00:00:03.
    EXPECT_EQ(slider->maximum(), 5);
    slider->setValue(3);
    EXPECT_EQ(Child<QLabel>(dlg, "StatusPanel1")->text(), "<b>Time:</b> 00:00:03");
    EXPECT_EQ(dlg.CurrentSettings()->pad_left, 40);

    // The crop's pop-up slider runs over the source's width, in fifths.
    dlg.OpenEditPopup(RE_CROP_LEFT);
    ASSERT_NE(dlg.PopupSlider(), nullptr);
    EXPECT_EQ(dlg.PopupSlider()->maximum(), 320);
    EXPECT_EQ(dlg.PopupSlider()->tickInterval(), 64);
    // Moving the pop-up slider writes its value into the edit it belongs to. This last change is
    // still in the dialog when it is cancelled and must be dropped with the rest.
    dlg.PopupSlider()->setValue(30);
    EXPECT_EQ(Child<QLineEdit>(dlg, "cb_cropleft")->text(), "30");
    ran = true;
  });
  EXPECT_FALSE(dlg.Execute(*ts, &project));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(Take(*ts) == before);
}

TEST_F(ResizeDialog, ApplyToAllTitlesetsCopiesTheSettingsOnOk)
{
  // A second titleset over the same file makes the "all titlesets" box available; with a single
  // one, as in the first test, it is disabled.
  Tav_titleset* other = AddTitleset(project, file);
  ASSERT_NE(other, nullptr);
  Tfrm_resize dlg;
  WhileOpen(dlg, [&] {
    ASSERT_TRUE(WaitFor([&] { return dlg.CurrentSettings() != nullptr; }));
    auto* allTs = Child<QCheckBox>(dlg, "Ck_ApplyAll_TS");
    EXPECT_TRUE(allTs->isEnabled());
    EXPECT_FALSE(allTs->isChecked());
    allTs->setChecked(true);
    Child<QRadioButton>(dlg, "rb_resize_stretch")->setChecked(true);
    dlg.UpdateImageTick();
    // The body closes the dialog itself, so WhileOpen finds it no longer visible and does not
    // reject it.
    dlg.accept();
  });
  // The dialog runs on ts alone; the other titleset can get the stretch method only through the
  // checked box.
  ASSERT_TRUE(dlg.Execute(*ts, &project));
  EXPECT_EQ(ts->img_processings.processors(0)->padding_method, IPM_STRETCH);
  EXPECT_EQ(other->img_processings.processors(0)->padding_method, IPM_STRETCH);
}

TEST(ResizeDialogWindow, TheActionOpensTheDialogOnTheSelectedTitleset)
{
  test::OffscreenApp();
  const std::string file = SourceFile();
  ASSERT_FALSE(file.empty());
  test::THeadlessJob harness;
  TMainJob& job = harness.Job();
  TMainWindowHooks hooks;
  hooks.state = [] { return OS_IDLE; };
  TFrm_LumveroMain w(job, nullptr, hooks);
  w.show();
  w.AddFiles({QString::fromStdString(file)});
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  ASSERT_NE(tree, nullptr);
  // Row 1 gets selected below, so the tree needs at least two rows.
  ASSERT_GE(tree->model()->rowCount(), 2);
  tree->setCurrentIndex(tree->model()->index(1, 0));

  const Snapshot before = Take(*job.Project().Segment(0));
  QString opened;
  auto body = [&] {
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() != nullptr; }, 120000));
    // The window creates the dialog itself, so the test finds it as the active modal widget; the
    // cast also proves it is the resize dialog.
    auto* dlg = qobject_cast<Tfrm_resize*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    opened = dlg->objectName();
    ASSERT_TRUE(WaitFor([&] { return dlg->CurrentSettings() != nullptr; }));
    Child<QRadioButton>(*dlg, "rb_resize_panscan")->setChecked(true);
    dlg->UpdateImageTick();
  };
  // Set up before the action is triggered, because trigger() does not return while the modal
  // dialog is open. Whatever dialog is active afterwards is rejected, even one of another type, so
  // a failed check in the body does not leave trigger() waiting.
  QTimer::singleShot(0, &w, [&] {
    body();
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  w.Action("ActSetVideoParameters")->trigger();
  // The name is recorded inside the body, so it stays empty if the resize dialog never appeared.
  EXPECT_EQ(opened, "frm_resize");
  EXPECT_TRUE(Take(*job.Project().Segment(0)) == before);
}

} // namespace
} // namespace qv
