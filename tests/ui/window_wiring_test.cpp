// Pieces of the window that only show through their connections: the running build in the
// preview, the tree's audio preview, the tray icon's menu and the help page.
#include "app/dialog_values.h"
#include "app/main_job.h"
#include "app/project_tree.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "audio/pcm_output.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/chapters.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"
#include "ui/text_style_editor.h"
#include "ui/text_style_preview.h"
#include "ui/tree_editing_view.h"
#include "ui/tree_editor_delegate.h"
#include "ui/tree_editor_frames.h"
#include "window_harness.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

extern "C" {
#include <libavutil/avutil.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

// Drives the main window, built over a real job, to check behaviour that exists only once window,
// tree, preview and job are connected. The Window struct supplies the settings, the prompt and the
// hooks, so opened links, settings pages and played sound end up in fields a test can read. The
// tests act through named widgets and actions, then wait while the event loop runs, because much
// of the window follows the job with a delay. Where a click leads to a modal dialog, a zero-delay
// timer that answers it has to be queued before the click.
std::string Clip44k()
{
  // Sound at 44.1 kHz: the disc's sound is at 48 kHz, so the two previews differ.
  return test::Clip44k();
}

// A sound device that plays in real time and remembers the format it was opened with.
struct TPacedPcm final : IPcmDevice
{
  // The device is handed away as a unique_ptr, so its results live in counters shared with Window.
  // Both pointers start null and must be set before Open or Write is called. Being atomic, they
  // can be read while another thread is inside Write.
  std::shared_ptr<std::atomic<int>> rate, frames;
  int r = 0;
  bool Open(int sample_rate, int, int, int, std::uint32_t) override
  {
    r = sample_rate;
    rate->store(sample_rate);
    return true;
  }
  // The sound's bytes are ignored, only the frame count matters. The count goes up before the
  // sleep, so a waiting test learns of the first block without waiting for it to play out.
  bool Write(const std::uint8_t*, int n) override
  {
    frames->fetch_add(n);
    // Sleeps as long as the frames last: 4410 frames at 44100 Hz give 100000 microseconds, a tenth
    // of a second. The 64-bit cast is needed because n times a million leaves the int range from
    // 2148 frames on. The max avoids a division by zero when nothing was opened.
    std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(n) * 1'000'000 / std::max(r, 1)));
    return true;
  }
  void Drop() override {}
  // Write returns only after its frames' time has passed, so nothing is ever left queued.
  long Delay() override { return 0; }
  void Close() override {}
};

// The picture an index of the tree shows, null without one.
QImage Decoration(const QModelIndex& index)
{
  // A role without data casts to a null icon, which becomes a null image in the next line.
  const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  // One fixed size makes pictures comparable pixel by pixel with QImage's equality, and the test
  // of the overflow mark relies on these 16 by 16 pixels.
  return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage();
}

// The members' order matters: the settings are built on keys, the job on settings and services,
// the window on the job. Destruction runs backwards, so the window goes first. The hooks capture
// this, so a Window has to stay where it was constructed.
struct Window
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TFrm_LumveroMain> w;
  QStringList opened;
  std::vector<int> pages; // settings pages opened
  std::shared_ptr<std::atomic<int>> rate = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);

  // The application object comes first, since no widget can exist without it. A library load that
  // fails is only recorded, as gtest's ASSERT macros cannot be used in a constructor. Settings and
  // services are filled in before the job is built from them.
  explicit Window(const std::string& name, const char* menu_template = nullptr)
  {
    test::OffscreenApp();
    EXPECT_TRUE(InitFFmpegLibraries(true, true));
    settings.Settings().SetGen_Workingfolder((test::TestFolder(name) / "work").string());
    settings.Settings().menu_template_name = menu_template ? menu_template : "";
    if (menu_template) services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
    settings.Settings().Burn_On_Dvd = false;
    settings.Settings().Enc_target_size = test::kTestTargetMb;
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    TMainWindowHooks hooks;
    hooks.program_folder = "/nonexistent";
    // The result is swallowed here, so the end of a run leaves nothing on screen that would wait
    // for an answer.
    hooks.show_result = [](const QString&) {};
    hooks.open_url = [this](const QString& url) { opened << url; };
    // Notes the page asked for and answers false without opening any dialog.
    hooks.exec_options = [this](int page) {
      pages.push_back(page);
      return false;
    };
    // Each call makes a new device that writes to the same two counters, so they keep the values
    // of the previous playback until a test resets them.
    hooks.audio_device = [this] {
      auto d = std::make_unique<TPacedPcm>();
      d->rate = rate;
      d->frames = frames;
      return d;
    };
    w = std::make_unique<TFrm_LumveroMain>(*job, nullptr, hooks);
    w->resize(900, 700);
    w->show();
  }
  ProjectTreeModel* Model() const
  {
    return dynamic_cast<ProjectTreeModel*>(w->findChild<QTreeView*>("TVSegments")->model());
  }
  // The first node of the tree (depth first) that pred accepts.
  QModelIndex Find(const std::function<bool(const TreeNode&)>& pred) const
  {
    return test::FindTreeNode(*Model(), pred);
  }
  // Events are processed between the checks, so timers, queued signals and repaints go on while a
  // test waits. It returns as soon as done holds, and false when the time runs out.
  bool WaitFor(const std::function<bool()>& done, int ms = 120000) { return QTest::qWaitFor(done, ms); }
  // Opens the in-place editor of a tree line, its parents expanded as a user would, and
  // gives the tree's editor delegate.
  TTreeEditorDelegate* EditLine(const QModelIndex& line) const
  {
    auto* tree = w->findChild<QTreeView*>("TVSegments");
    // Climbs from the line's parent to the invalid index that stands for the root. Under a
    // collapsed parent the line has no place in the view where an editor could appear.
    for (QModelIndex p = line.parent(); p.isValid(); p = p.parent())
      tree->expand(p);
    tree->setCurrentIndex(line);
    tree->edit(line);
    // The delegate is returned whether or not an editor opened, so callers check CurrentEditor()
    // or Editing() themselves.
    return dynamic_cast<TTreeEditorDelegate*>(tree->itemDelegate());
  }
};

TEST(WindowWiring, TheRunningBuildIsShownInThePreviewAndLeftAtItsEnd)
{
  Window win("wiring_build_preview");
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  win.w->AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(win.job->Project().Count(), 2);
  // The titlesets start at top-level row 1, so titleset 0 of the project is row 1 and titleset 1
  // is row 2. Persistent indexes are used because the model changes during the build.
  const QPersistentModelIndex first = win.Model()->index(1, 0), second = win.Model()->index(2, 0);
  const QImage idle = Decoration(first);
  ASSERT_FALSE(idle.isNull());
  auto* display = win.w->findChild<QWidget*>("PreviewWindow");
  ASSERT_NE(display, nullptr);

  // These states pass by while the build runs, so the timer below latches each one once seen and
  // the expectations read them after the end.
  bool modeWhileConverting = false, buildingHint = false, treeMarked = false;
  // The titleset being built and those done carry their marks.
  bool firstBuilding = false, firstDoneSecondBuilding = false;
  // Stays at -1 if the menu was never offered during the conversion, which the final comparison
  // with 3 then tells apart from a menu without the expected entries.
  int priorityItems = -1;
  EXPECT_EQ(win.w->PreviewContextMenu(), nullptr) << "the priority menu opens while nothing runs";
  int streamsSeen = 0;
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    // Ticks before and after the conversion are ignored, so a state seen then cannot satisfy the
    // expectations.
    if (win.job->OperationState() != OS_CONVERTING) return;
    modeWhileConverting |= win.w->Preview_Mode() == PM_CONVERSION;
    treeMarked |= win.Model()->ViewState().converting;
    // Index of the titleset being built. At 0 the first must show picture 12 and the second 11; at
    // 1 the first must show 13 and the second 12. So 11 is waiting, 12 building and 13 done, and
    // the drawn pixels are compared besides the numbers.
    const int built = win.Model()->ViewState().converted_titleset;
    auto image = [](const QPersistentModelIndex& i) {
      return i.data(ProjectTreeModel::ImageIndexRole).toInt();
    };
    if (built == 0 && image(first) == 12 && image(second) == 11)
      firstBuilding |= Decoration(first) != idle && Decoration(second) == idle;
    if (built == 1 && image(first) == 13 && image(second) == 12)
      firstDoneSecondBuilding |=
          Decoration(first) != idle && Decoration(second) != idle && Decoration(first) != Decoration(second);
    if (QMenu* m = win.w->PreviewContextMenu()) {
      // Counted afresh at each tick, otherwise the entries would add up over the whole build. Each
      // comparison adds 0 or 1, and other entries in the menu do not disturb the count.
      priorityItems = 0;
      for (QAction* a : m->actions())
        priorityItems += a == win.w->Action("ActIdle") || a == win.w->Action("ActTimeCritical") ||
                         a == win.w->Action("ActPause");
    }
    // The tray's hint follows the build as the caption does.
    buildingHint |= win.w->TrayHint().startsWith(QString::fromStdString(win.job->Project().Project_Name) +
                                                 " - Building DVD, ");
    // The highest count is kept, so a lower reading later in the run does not hide that pictures
    // arrived.
    streamsSeen = std::max(streamsSeen, PreviewReceivedStreams(display));
  });
  driver.start();
  win.w->findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(*win.w));
  driver.stop();
  EXPECT_EQ(win.job->OperationStatus(), OPS_SUCCESS);
  EXPECT_TRUE(modeWhileConverting);
  EXPECT_GT(streamsSeen, 0) << "the build's pictures never reached the preview";
  EXPECT_NE(win.w->Preview_Mode(), PM_CONVERSION);
  EXPECT_TRUE(buildingHint) << win.w->TrayHint().toStdString();
  EXPECT_TRUE(treeMarked) << "the tree never showed the build";
  EXPECT_TRUE(firstBuilding) << "the titleset being built showed no mark";
  EXPECT_TRUE(firstDoneSecondBuilding) << "the titleset built and the next one looked alike or unmarked";
  EXPECT_EQ(priorityItems, 3) << "the preview panel's menu holds the priorities and Pause while converting";
  // The tree follows the end of the build at the window's pace.
  EXPECT_TRUE(win.WaitFor([&] { return !win.Model()->ViewState().converting; }, 120000));
  // Both lines are compared with the picture taken from the first before the build, as idle
  // titlesets look alike.
  EXPECT_EQ(Decoration(first), idle);
  EXPECT_EQ(Decoration(second), idle);
}

// A closed preview panel is not fed: the build posts nothing to it.
TEST(WindowWiring, AClosedPreviewReceivesNothingDuringABuild)
{
  Window win("wiring_hidden_preview");
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(win.job->Project().Count(), 1);
  auto* panel = win.w->findChild<QDockWidget*>("Dkp_Preview");
  auto* display = win.w->findChild<QWidget*>("PreviewWindow");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(display, nullptr);
  panel->hide();
  // The build must not start before the panel is really hidden, or pictures sent in between would
  // count against it.
  ASSERT_TRUE(win.WaitFor([&] { return !display->isVisible(); }, 120000));

  int streamsSeen = 0;
  bool converted = false;
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (win.job->OperationState() != OS_CONVERTING) return;
    // Proves that the timer ticked during the conversion. Without it, a count of zero could also
    // mean that nobody looked.
    converted = true;
    streamsSeen = std::max(streamsSeen, PreviewReceivedStreams(display));
  });
  driver.start();
  win.w->findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(*win.w));
  driver.stop();
  EXPECT_EQ(win.job->OperationStatus(), OPS_SUCCESS);
  EXPECT_TRUE(converted);
  // The count is read once more after the run, to catch pictures that arrived after the last tick.
  EXPECT_EQ(std::max(streamsSeen, PreviewReceivedStreams(display)), 0)
      << "the build's pictures went to a closed preview";

  panel->show();
  ASSERT_TRUE(win.WaitFor([&] { return display->isVisible(); }, 120000));
  EXPECT_TRUE(display->isEnabled());
}

TEST(WindowWiring, EveryTreeNodeShowsItsPictureAndTheHintsFindTheirs)
{
  Window win("wiring_tree_pictures", "Black Mirror");
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(win.job->Project().Count(), 1);
  const fs::path srt = test::TestFolder("wiring_tree_pictures") / "talk.srt";
  // The temporary stream is closed at the end of this statement, so the one cue is on disk before
  // the file is added below.
  std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";
  ASSERT_EQ(win.job->AddSubtitleStreams(0, {srt.string()}), 1);
  Tinput_titleset& ts = *win.job->Project().Segment(0);
  ts.Chapters.Add_New_Chapter(1500000);
  ProjectTreeModel* model = win.Model();
  // The chapter was put straight into the project, so the tree is told to read it again.
  model->Refresh();

  // Every node the tree gives a picture shows one; different pictures look different.
  std::map<int, QImage> pictures;
  int hintImages = 0;
  static const QRegularExpression img(QStringLiteral("<img src=\"([^\"]+)\""));
  // A std::function, because the lambda has to call itself to go down into each row's children.
  // The walk starts at the invalid index, the root.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      const int image = i.data(ProjectTreeModel::ImageIndexRole).toInt();
      const QImage shown = Decoration(i);
      if (image >= 0) {
        EXPECT_FALSE(shown.isNull()) << "no picture on \"" << i.data().toString().toStdString() << "\"";
        // Only the first picture seen for a number is kept, so nodes that share a number count
        // once in the comparison below.
        if (!shown.isNull()) pictures.emplace(image, shown);
      }
      // The pictures named in the hint are found where Qt's rich text looks for them.
      QTextDocument doc;
      for (auto m = img.globalMatch(i.data(Qt::ToolTipRole).toString()); m.hasNext();) {
        const QString src = m.next().captured(1);
        const QImage found = qvariant_cast<QImage>(doc.resource(QTextDocument::ImageResource, QUrl(src)));
        EXPECT_FALSE(found.isNull()) << src.toStdString();
        ++hintImages;
      }
      walk(i);
    }
  };
  walk({});
  // Titleset, options, the titleset's groups, sources, texts, thumbnails, the disc name,
  // the template and the text styles.
  for (int expected : {11, 7, 9, 2, 3, 15, 8, 10, 1, 20, 4, 22, 6, 14})
    EXPECT_TRUE(pictures.count(expected)) << "no node shows picture " << expected;
  // Compares each pair once. The fourteen numbers expected above alone make 14 * 13 / 2 = 91
  // pairs.
  for (auto a = pictures.begin(); a != pictures.end(); ++a)
    for (auto b = std::next(a); b != pictures.end(); ++b)
      EXPECT_NE(a->second, b->second) << "pictures " << a->first << " and " << b->first << " look alike";
  // Guards the hint check inside the walk, which would pass unnoticed if the pattern matched no
  // picture at all.
  EXPECT_GT(hintImages, 5);

  // A menu text given more than its place holds gets the mark over its picture.
  TMenu_customizer* text = nullptr;
  for (int k = 0; k < ts.snaps.Count() && !text; ++k)
    if (TMenu_customizer* c = ts.snaps.customizers(k); c->gfx_type == GT_TEXT && c->Width > 0) text = c;
  ASSERT_NE(text, nullptr);
  // The tree is rebuilt below: a kept index follows its place.
  const QPersistentModelIndex node = win.Find([&](const TreeNode& n) {
    return n.role == TreeNodeRole::Customizer && n.data.cust == text && n.ChildCount() == 0;
  });
  ASSERT_TRUE(node.isValid());
  const QImage plain = Decoration(node);
  EXPECT_EQ(node.data(ProjectTreeModel::OverlayImageRole).toInt(), -1);
  // The order counts: Setvalue only changes the text, fit measures it and sets the overflow flag,
  // and Refresh makes the tree show that flag.
  text->Setvalue(std::string(400, 'W'));
  text->fit(win.job->Project().menu_template.TypeSettings);
  ASSERT_TRUE(text->Gettext_overflow());
  model->Refresh();
  EXPECT_EQ(node.data(ProjectTreeModel::OverlayImageRole).toInt(), kImageTextOverflow);
  const QImage marked = Decoration(node);
  ASSERT_FALSE(marked.isNull());
  EXPECT_NE(marked, plain);
  // The mark sits over the picture's lower right corner, the rest stays.
  EXPECT_EQ(marked.copy(0, 0, 6, 6), plain.copy(0, 0, 6, 6));
}

TEST(WindowWiring, PlayAudioPlaysASourceStreamAsItIsAndAnOutputStreamAsTheDiscWillSoundIt)
{
  Window win("wiring_play_audio");
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(win.job->Project().Count(), 1);
  auto* tree = win.w->findChild<QTreeView*>("TVSegments");
  QAction* play = win.w->Action("ActPlayAudio");

  // Nothing to play on the titleset's own node.
  tree->setCurrentIndex(win.Find([](const TreeNode& n) { return n.role == TreeNodeRole::Titleset; }));
  // Called directly so that the action's state belongs to the node just selected, without waiting
  // for the window to update it.
  win.w->TreeEditing()->UpdateActions();
  EXPECT_FALSE(play->isEnabled());

  struct Case
  {
    const char* what;
    std::function<bool(const TreeNode&)> node;
    int rate;
  };
  const Case cases[] = {
      {"source stream",
       [](const TreeNode& n) {
         return n.role == TreeNodeRole::InfoRow && n.data.input_Stream &&
                n.data.input_Stream->st_stream_type == AVMEDIA_TYPE_AUDIO;
       },
       44100},
      {"output stream",
       [](const TreeNode& n) {
         return n.role == TreeNodeRole::OutputStream && n.data.OutputStream() &&
                n.data.OutputStream()->media_type() == AVMEDIA_TYPE_AUDIO;
       },
       48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QModelIndex node = win.Find(c.node);
    ASSERT_TRUE(node.isValid());
    tree->setCurrentIndex(node);
    win.w->TreeEditing()->UpdateActions();
    ASSERT_TRUE(play->isEnabled());
    EXPECT_EQ(play->text(), "Play Audio");
    // Without this reset the second case would find the first one's frames, end its wait at once
    // and read 44100 instead of 48000.
    win.rate->store(0);
    win.frames->store(0);
    play->trigger();
    // Waiting for frames also covers the rate, because Open stores it before any Write can count.
    EXPECT_TRUE(win.WaitFor([&] { return win.frames->load() > 0; })) << "no sound reached the device";
    EXPECT_EQ(win.rate->load(), c.rate);
    // Playback is still under way here because the device takes as long as the sound lasts. The
    // same action then stops it.
    EXPECT_TRUE(win.w->AudioPreviewPlaying());
    EXPECT_EQ(play->text(), "Stop Audio");
    play->trigger();
    EXPECT_FALSE(win.w->AudioPreviewPlaying());
    EXPECT_EQ(play->text(), "Play Audio");
  }
}

TEST(WindowWiring, AMenuTextThatDoesNotFitIsAskedAboutAndCancelOpensItsLine)
{
  Window win("wiring_text_fit", "Black Mirror");
  // Makes the run ask, so that the dialog this test answers comes up.
  StoreOverflowAnswer(win.job->Settings(), MTR_ASK);
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(win.job->Project().Count(), 1);
  Tinput_titleset& ts = *win.job->Project().Segment(0);
  // A text button of the titleset's menus given far more text than its place holds.
  TMenu_customizer* button = nullptr;
  for (int k = 0; k < ts.snaps.Count() && !button; ++k)
    if (TMenu_customizer* c = ts.snaps.customizers(k); c->gfx_type == GT_TEXT && c->Width > 0) button = c;
  ASSERT_NE(button, nullptr);
  const std::string text(400, 'W');
  // The text is not fitted here, so the conversion itself has to find out that it is too long.
  button->Setvalue(text);

  QString asked;
  // Queued before the click, because a modal dialog runs its own event loop and could keep the
  // click from returning. An ASSERT in here leaves only the lambda. A dialog without a Cancel
  // button is closed, so an unexpected one does not block the test.
  QTimer::singleShot(0, win.w.get(), [&] {
    ASSERT_TRUE(win.WaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 60000));
    QWidget* dialog = QApplication::activeModalWidget();
    asked = dialog->objectName();
    if (auto* cancel = dialog->findChild<QPushButton*>("BtCancel"))
      cancel->click();
    else
      dialog->close();
  });
  win.w->findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(*win.w));
  EXPECT_EQ(asked, "frm_menu_text_overflow");
  EXPECT_NE(win.job->OperationStatus(), OPS_SUCCESS) << "Cancel let the conversion run";
  EXPECT_EQ(button->value(), text);

  // The text's own line is selected and open for editing.
  auto* tree = win.w->findChild<QTreeView*>("TVSegments");
  auto* editors = dynamic_cast<TTreeEditorDelegate*>(tree->itemDelegate());
  ASSERT_NE(editors, nullptr);
  // The editor may open only after the run has ended, so the test waits for it before looking at
  // the current line.
  ASSERT_TRUE(win.WaitFor([&] { return editors->Editing(); }, 60000));
  const TreeNode* current = win.Model()->NodeAt(tree->currentIndex());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->data.cust, button);
}

// The menu text's own style button: the editor opens on the template's styles with the
// chosen style and the typed text, its answer is chosen in the frame, and once the styles
// were edited every menu text of the project is fitted again, not only the edited one.
TEST(WindowWiring, TheMenuTextsStyleButtonEditsTheStylesAndFitsEveryText)
{
  Window win("wiring_text_style_button", "Black Mirror");
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  win.w->AddFiles({QString::fromStdString(clip)});
  Tinput_titlesets& project = win.job->Project();
  ASSERT_EQ(project.Count(), 2);
  auto textOf = [](Tinput_titleset& ts) -> TMenu_customizer* {
    for (int k = 0; k < ts.snaps.Count(); ++k)
      if (TMenu_customizer* c = ts.snaps.customizers(k); c->gfx_type == GT_TEXT && c->Width > 0) return c;
    return nullptr;
  };
  TMenu_customizer* edited = textOf(*project.Segment(0));
  TMenu_customizer* other = textOf(*project.Segment(1));
  ASSERT_NE(edited, nullptr);
  ASSERT_NE(other, nullptr);
  // The other text no longer fits, but nothing has fitted it since.
  other->Setvalue(std::string(400, 'W'));
  // Shows that Setvalue leaves the flag alone. The last expectation depends on it: a flag set by
  // then can only come from a later fitting.
  ASSERT_FALSE(other->Gettext_overflow());

  const QModelIndex line = win.Find([&](const TreeNode& n) {
    return n.role == TreeNodeRole::Customizer && n.data.cust == edited && n.ChildCount() == 0;
  });
  ASSERT_TRUE(line.isValid());
  auto* editors = win.EditLine(line);
  ASSERT_NE(editors, nullptr);
  auto* frame = qobject_cast<Tframe_snaptext_edit*>(editors->CurrentEditor());
  ASSERT_NE(frame, nullptr);
  auto* button = frame->findChild<QToolButton*>("bt_edit_typesettings");
  ASSERT_NE(button, nullptr) << "the menu text's frame has no style button";
  EXPECT_EQ(button->toolTip(), "Edit text style settings");
  // The entry's data is the style's name, which is later compared with the name of the style the
  // editor opens on.
  const QString chosen = frame->Styles()->currentData().toString();
  ASSERT_FALSE(chosen.isEmpty());
  frame->Edit()->setText("Typed here");

  std::string shownStyle, sample;
  QTimer::singleShot(0, win.w.get(), [&] {
    ASSERT_TRUE(win.WaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 120000));
    auto* editor = qobject_cast<TFrm_TypeSettings*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    shownStyle = editor->WorkingTs() ? editor->WorkingTs()->Name : std::string();
    sample = editor->Preview()->Text().toStdString();
    editor->findChild<QPushButton*>("BtOk")->click();
  });
  // The click returns only after the timer's callback has pressed OK, so both strings are filled
  // when the next lines read them.
  button->click();
  EXPECT_EQ(shownStyle, chosen.toStdString());
  EXPECT_EQ(sample, "Typed here");
  ASSERT_EQ(editors->CurrentEditor(), frame) << "the edit ended with the style editor";
  EXPECT_EQ(frame->Styles()->currentData().toString(), chosen);

  // Closing the frame ends the edit, and only after that is the typed text expected in the
  // project.
  QTest::mouseClick(frame->CloseButton(), Qt::LeftButton);
  ASSERT_TRUE(win.WaitFor([&] { return !editors->Editing(); }, 120000));
  EXPECT_EQ(edited->Gettext_value(), "Typed here");
  EXPECT_TRUE(other->Gettext_overflow()) << "only the edited text was fitted again";
}

TEST(WindowWiring, TheVideoLinesResizeButtonOpensTheResizeDialogOnItsTitleset)
{
  Window win("wiring_resize_button");
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(win.job->Project().Count(), 1);
  const QModelIndex line =
      win.Find([](const TreeNode& n) { return n.role == TreeNodeRole::VideoRow && n.row == 2; });
  ASSERT_TRUE(line.isValid());
  auto* editors = win.EditLine(line);
  ASSERT_NE(editors, nullptr);
  auto* frame = qobject_cast<Tframe_choice_edit*>(editors->CurrentEditor());
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->ResizeButton()->isHidden()) << "the aspect line offers no resize dialog";

  QString opened;
  QTimer::singleShot(0, win.w.get(), [&] {
    ASSERT_TRUE(win.WaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 60000));
    opened = QApplication::activeModalWidget()->objectName();
    // The dialog has to be dismissed here, or the click below would not return.
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  frame->ResizeButton()->click();
  EXPECT_EQ(opened, "frm_resize");
}

TEST(WindowWiring, TheStatusBarSumsUpTheProjectAndTellsANewUserHowToStart)
{
  Window win("wiring_project_status");
  auto* summary = win.w->findChild<QLabel*>("LbProjectStatus");
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->text().startsWith("Drag and drop video files")) << summary->text().toStdString();
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  win.w->AddFiles({QString::fromStdString(clip)});
  // Lets pending events run, so that the summary has caught up with the added file.
  QApplication::processEvents();
  EXPECT_EQ(summary->text(), "1 Titleset(s), Total time ~ 00:00:03");
}

TEST(WindowWiring, TheTrayMenuTheHelpPageAndTheBurningSettings)
{
  Window win("wiring_tray_help");
  auto* tray = win.w->findChild<QMenu*>("PopTray");
  ASSERT_NE(tray, nullptr);
  const QList<QAction*> items = tray->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Restore");
  // The tray menu holds the window's own action objects, not copies, so their text and enabled
  // state are the same in both places.
  EXPECT_EQ(items[1], win.w->Action("ActPause"));
  EXPECT_EQ(items[2], win.w->Action("ActConvert"));
  // Checked first, so that the trigger has something to undo: Restore must uncheck it again.
  win.w->Action("ActTray")->setChecked(true);
  items[0]->trigger();
  EXPECT_FALSE(win.w->Action("ActTray")->isChecked());

  win.w->Action("ActOnlinehelp")->trigger();
  ASSERT_EQ(win.opened.size(), 1);
  EXPECT_TRUE(win.opened[0].startsWith("https://"));

  win.w->Action("ActSetBurning")->trigger();
  // Compares the whole list, so a second opening or another page would fail as well.
  EXPECT_EQ(win.pages, std::vector<int>{5});
}

} // namespace
} // namespace qv
