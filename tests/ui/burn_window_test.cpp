// The burn window on the offscreen platform over the real disc back end: the image file
// destination and a stdio pseudo drive, the media event, the countdown, Cancel, a disc too
// small, and a burn through the main window that gives the same disc as the run without one.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "box_answerer.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "burn/fake_backend_support.h"
#include "common/loop_disk.h"
#include "common/media_fixture.h"
#include "common/posted_calls.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "event_waits.h"
#include "foundation/log_component.h"
#include "foundation/utils.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/burn_dialogs.h"
#include "ui/main_window.h"
#include "ui/window_prompt.h"
#include "ui/window_run.h"
#include "shipped_language.h"
#include "window_harness.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::WhileOpen;

QApplication& App()
{
  return test::OffscreenApp();
}

// A one-title DVD folder of 2 s (made by outside tools), shared with the other window tests.
std::string SmallDvd()
{
  return test::MakeSmallDvdFolder((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string());
}

// A 2 s PAL clip with its sound, the source of the runs that convert before they burn.
std::string Clip2s()
{
  return test::MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/ui_media", "burn_after_2s.mp4",
                             "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

// An engine over the disc back end with one stdio pseudo drive; its events wait in a queue
// the window's pump delivers, as the job's do.
struct Rig
{
  MemoryKeyValueStore keys;
  TRunSettings run{"/nonexistent", keys};
  TLumveroSettings& settings = run.Settings();
  TDiscBackend* backend = nullptr;
  // Before the engine: its event thread may still post while it goes.
  test::TPostedCalls posted;
  std::unique_ptr<TBurningEngine> engine;
  int drive = 0;

  explicit Rig(const fs::path& target)
  {
    auto b = std::make_unique<TDiscBackend>(false);
    backend = b.get();
    engine = std::make_unique<TBurningEngine>(std::move(b), std::string(), posted.Poster());
    drive = backend->AddDrive("stdio:" + target.string());
    settings.Burn_Writer = '@';
  }
  void Pump() { posted.Pump(); }
};

QStringList Items(QComboBox* box)
{
  QStringList items;
  for (int i = 0; i < box->count(); ++i)
    items << box->itemText(i);
  return items;
}

// The window's working folder in dir/work, and its writer the drive, a file or a device, that
// `drive` names.
void AimAtDrive(test::TWindowHarness& rig, const fs::path& dir, const std::string& drive)
{
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.Burn_Drive_Address = "stdio:" + drive;
  settings.Burn_Writer = 0;
}

// The folder or image the user picks when the window asks what to burn.
std::function<QString(const QString&)> Picks(const fs::path& chosen)
{
  return [chosen](const QString&) { return QString::fromStdString(chosen.string()); };
}

// A burn window hook that counts the windows opened and cancels each one at once.
std::function<void(TFrm_CheckMedia&)> CancelEachWindow(int& opened)
{
  return [&opened](TFrm_CheckMedia& d) {
    ++opened;
    WhileOpen(d, [&d] {
      QTest::mouseClick(d.findChild<QPushButton*>("BtCancel"), Qt::LeftButton);
      return true;
    });
  };
}

TEST(BurnWindow, ImageDestinationCountsDownToOkAndCancelRefuses)
{
  App();
  const fs::path dir = test::TestFolder("image");
  Rig rig(dir / "drive.iso");
  ASSERT_NE(rig.drive, 0);
  const std::string iso = (dir / "Trip.iso").string();

  // The image destination is chosen from the setting; the media event enables Burn and the
  // countdown closes the window with OK.
  {
    TFrm_CheckMedia dialog(nullptr, 0, [&rig] { rig.Pump(); });
    dialog.SetTickMs(10);
    // A large disk: its room is told as it is, not as the capacity of a DVD.
    std::string asked;
    dialog.free_bytes = [&asked](const std::string& folder) {
      asked = folder;
      return std::uint64_t(59) * 1000 * 1000 * 1000;
    };
    QStringList writers;
    bool enabledSeen = false;
    int hint = 0;
    QString advice, status;
    bool adviceFits = false;
    WhileOpen(dialog, [&] {
      writers = Items(dialog.findChild<QComboBox*>("writers_list"));
      if (dialog.findChild<QPushButton*>("BtBurn")->isEnabled() && !enabledSeen) {
        enabledSeen = true;
        hint = dialog.HintTag();
        QApplication::processEvents();
        auto* label = dialog.findChild<QLabel*>("BHint");
        advice = label->text();
        adviceFits = label->height() >= label->heightForWidth(label->width()) &&
                     label->geometry().bottom() < dialog.height();
        status = dialog.findChild<QStatusBar*>("StatusBar")->currentMessage();
      }
      return enabledSeen;
    });
    TBurnChoice choice;
    choice.disc_name = "Trip";
    choice.delete_folder = true;
    EXPECT_TRUE(dialog.Execute(rig.settings, *rig.engine, iso, 1000, choice));
    ASSERT_EQ(writers.size(), 2);
    EXPECT_EQ(writers[0], "ISO Image in working folder");
    EXPECT_EQ(writers[1].toStdString(), rig.engine->GetWriterName(1));
    EXPECT_TRUE(enabledSeen);
    EXPECT_EQ(hint, 3); // the advice about where the image goes
    EXPECT_EQ(asked, dir.string());
    EXPECT_TRUE(advice.contains(QString::fromStdString(ByteSizeToStr(std::int64_t(59) * 1000 * 1000 * 1000))))
        << advice.toStdString();
    EXPECT_TRUE(adviceFits) << "the advice is cut off";
    EXPECT_TRUE(status.endsWith(QString::fromStdString(ByteSizeToStr(std::int64_t(59) * 1000 * 1000 * 1000)) +
                                " free"))
        << status.toStdString();
    EXPECT_TRUE(choice.image_destination);
    EXPECT_EQ(choice.disc_name, "Trip");
    EXPECT_TRUE(choice.delete_folder);
    EXPECT_EQ(rig.engine->GetIsoPath(), iso);
    EXPECT_TRUE(advice.contains("will be created")) << advice.toStdString();
  }

  // An image already there is replaced, and the advice says so.
  {
    std::ofstream(iso) << "an older image";
    TFrm_CheckMedia dialog(nullptr, 0, [&rig] { rig.Pump(); });
    QString advice;
    WhileOpen(dialog, [&] {
      if (!dialog.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
      advice = dialog.findChild<QLabel*>("BHint")->text();
      QTest::mouseClick(dialog.findChild<QPushButton*>("BtCancel"), Qt::LeftButton);
      return true;
    });
    TBurnChoice choice;
    EXPECT_FALSE(dialog.Execute(rig.settings, *rig.engine, iso, 1000, choice));
    EXPECT_TRUE(advice.contains("already exists: it will be replaced")) << advice.toStdString();
    EXPECT_FALSE(advice.contains("will be created")) << advice.toStdString();
    fs::remove(iso);
  }

  // Cancel answers false, whatever the disc; the engine's own handler is back afterwards.
  {
    int outside = 0;
    rig.engine->SetOnNotify(
        [&outside](TAbstractHeadlessEngine&, std::uint32_t, std::uint32_t) { ++outside; });
    TFrm_CheckMedia dialog(nullptr, 0, [&rig] { rig.Pump(); });
    WhileOpen(dialog, [&] {
      auto* burn = dialog.findChild<QPushButton*>("BtBurn");
      if (!burn->isEnabled()) return false;
      EXPECT_TRUE(dialog.CountingDown());
      QTest::mouseClick(dialog.findChild<QPushButton*>("BtCancel"), Qt::LeftButton);
      return true;
    });
    TBurnChoice choice;
    EXPECT_FALSE(dialog.Execute(rig.settings, *rig.engine, iso, 1000, choice));
    rig.engine->SetEnablePolling(true);
    rig.engine->SetEnablePolling(false);
    // The medium event comes from the back end's own thread: pump until it is through.
    for (int i = 0; i < 500 && outside == 0; ++i) {
      rig.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(outside, 0);
  }
}

// A language whose name for the image destination is long, as French is.
class TLongDestinationName : public QTranslator
{
public:
  static constexpr const char* kLong =
      "Image ISO dans le dossier de travail, sur le disque de cet ordinateur";
  QString translate(const char*, const char* source, const char*, int) const override
  {
    return QString::fromUtf8(source) == "ISO Image in working folder" ? QString::fromUtf8(kLong) : QString();
  }
  bool isEmpty() const override { return false; }
};

// The burn window as the main window opens it, over a DVD folder to burn as an image.
// The window offers only the end-of-burn choices that apply: no tray to leave closed for an
// image or a file, and no folder to delete when an existing image or folder is burnt.
TEST(BurnWindow, TheEndOfBurnChoicesShownAreThoseThatApply)
{
  App();
  const fs::path dir = test::TestFolder("end_choices");
  Rig rig(dir / "drive.iso");
  ASSERT_NE(rig.drive, 0);
  struct Case
  {
    const char* what;
    int writer; // '@': the image destination, else the stdio drive
    bool folder_deletable;
    bool deleteShown, ejectShown;
  };
  const Case cases[] = {
      {"image of this run's folder", '@', true, true, false},
      {"image of an existing image", '@', false, false, false},
      {"file standing for a drive", 1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.settings.Burn_Writer = char(c.writer == 1 ? rig.drive : c.writer);
    TFrm_CheckMedia dialog(nullptr, 0, [&rig] { rig.Pump(); });
    dialog.SetTickMs(10);
    bool seen = false, deleteShown = false, ejectShown = true;
    WhileOpen(dialog, [&] {
      if (!dialog.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
      seen = true;
      deleteShown = dialog.findChild<QCheckBox*>("ck_DeleteFolder")->isVisible();
      ejectShown = dialog.findChild<QCheckBox*>("Ck_DontEject")->isVisible();
      dialog.reject();
      return true;
    });
    TBurnChoice choice;
    choice.disc_name = "Trip";
    choice.folder_deletable = c.folder_deletable;
    dialog.Execute(rig.settings, *rig.engine, (dir / "Trip.iso").string(), 1000, choice);
    ASSERT_TRUE(seen) << "the destination was never ready";
    EXPECT_EQ(deleteShown, c.deleteShown);
    EXPECT_EQ(ejectShown, c.ejectShown);
  }
}

TEST(BurnWindow, EveryDestinationIsReadWhole)
{
  QApplication& app = App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  TLongDestinationName language;
  app.installTranslator(&language);
  const fs::path dir = test::TestFolder("long_names");
  test::TWindowHarness rig;
  rig.settings.Settings().SetGen_Workingfolder((dir / "work").string());
  rig.settings.Settings().Burn_Writer = '@';
  TMainWindowHooks& hooks = rig.hooks;
  hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(fixture + "/Trip"); };
  QStringList cut;
  int width = 0;
  hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
    d.SetTickMs(10);
    WhileOpen(d, [&] {
      auto* writers = d.findChild<QComboBox*>("writers_list");
      if (writers->count() == 0 || !d.isVisible()) return false;
      // Room for each name beside the icon, the frame and the arrow.
      const int room = writers->width() - writers->iconSize().width() -
                       writers->style()->pixelMetric(QStyle::PM_ComboBoxFrameWidth) * 2 - 16;
      for (int i = 0; i < writers->count(); ++i)
        if (writers->fontMetrics().horizontalAdvance(writers->itemText(i)) > room)
          cut << writers->itemText(i);
      width = d.width();
      d.reject();
      return true;
    });
  };
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
  app.removeTranslator(&language);
  EXPECT_GT(width, 0) << "the burn window did not open";
  EXPECT_TRUE(cut.isEmpty()) << "cut off: " << cut.join(", ").toStdString();
  EXPECT_LE(width, w.screen()->availableGeometry().width());
}

// A language whose countdown line is much longer than the English one.
class TLongCountdown : public QTranslator
{
public:
  QString translate(const char*, const char* source, const char*, int) const override
  {
    if (QString::fromUtf8(source) != "%1 disc inserted, burning will start in %2 seconds") return {};
    return QStringLiteral("%1 disc inserted in the burner that was chosen above, the burning of the "
                          "folder will start by itself in %2 seconds unless the window is closed first");
  }
  bool isEmpty() const override { return false; }
};

// The burn window opens over the main window, wherever that is, whole on the screen and tall
// enough for its texts, also when a longer text comes once it shows: over a window in the
// middle of the screen, and over one the user pushed partly off the screen's top-left corner.
TEST(BurnWindow, OpensWholeOverTheMainWindowWithItsTextsShown)
{
  QApplication& app = App();
  TLongCountdown language;
  app.installTranslator(&language);
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  struct Case
  {
    const char* name;
    bool centred; // the main window in the middle of the screen, else partly off its corner
  };
  for (const Case& c : {Case{"centred", true}, Case{"off_the_corner", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test::TestFolder(std::string("placement_") + c.name);
    test::TWindowHarness rig;
    rig.settings.Settings().SetGen_Workingfolder((dir / "work").string());
    rig.settings.Settings().Burn_Writer = '@';
    rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(fixture + "/Trip"); };
    QRect dialog, mainFrame;
    bool titleWhole = false, adviceWhole = false;
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
      auto whole = [](QLabel* l) { return l->height() >= l->heightForWidth(l->width()); };
      WhileOpen(d, [&, settled = false, turns = 0]() mutable {
        if (!d.isVisible()) return false;
        auto* title = d.findChild<QLabel*>("LbTitle");
        auto* advice = d.findChild<QLabel*>("BHint");
        if (dialog.isEmpty()) {
          dialog = d.frameGeometry();
          mainFrame = d.parentWidget()->window()->frameGeometry();
          titleWhole = whole(title);
        }
        // The countdown's text and the advice come with the disc; one more turn of the events
        // lets the window follow them.
        const bool waiting = !advice->isVisible() || !title->text().contains("second");
        if (waiting && ++turns < 1000) return false;
        if (!settled) return settled = true, false;
        adviceWhole = whole(advice) && whole(title);
        d.reject();
        return true;
      });
    };
    TFrm_LumveroMain& w = rig.Window();
    const QRect area = w.screen()->availableGeometry();
    w.resize(w.minimumSize());
    w.show();
    if (c.centred)
      w.move(area.center() - w.rect().center());
    else
      w.move(area.topLeft() - QPoint(w.width() * 2 / 3, w.height() * 2 / 3));
    EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
    ASSERT_FALSE(dialog.isEmpty()) << "the burn window did not open";
    EXPECT_TRUE(area.contains(dialog)) << "the burn window is not whole on the screen";
    EXPECT_TRUE(dialog.intersects(mainFrame)) << "the burn window is not over the main window";
    if (c.centred) {
      EXPECT_TRUE(dialog.contains(mainFrame.center()));
    }
    EXPECT_TRUE(titleWhole) << "the burn window opens cutting its text";
    EXPECT_TRUE(adviceWhole) << "the burn window cuts its advice or its countdown";
  }
  app.removeTranslator(&language);
}

TEST(BurnWindow, PseudoDriveIsChosenAndASmallDiscKeepsBurnDisabled)
{
  App();
  const fs::path dir = test::TestFolder("drive");
  Rig rig(dir / "drive.iso");
  ASSERT_NE(rig.drive, 0);
  // The drive tells 10 free sectors: a burn of 1000 does not fit.
  rig.backend->FreeSectorsOverride = [](std::int64_t) { return 10; };
  TFrm_CheckMedia dialog(nullptr, 0, [&rig] { rig.Pump(); });
  dialog.SetTickMs(10);
  int ticks = 0;
  bool refused = false, enabledEver = false;
  QString title;
  WhileOpen(dialog, [&] {
    auto* writers = dialog.findChild<QComboBox*>("writers_list");
    if (ticks++ == 0) {
      // The user picks the drive.
      const int i = writers->findData(rig.drive);
      writers->setCurrentIndex(i);
      emit writers->activated(i);
      return false;
    }
    enabledEver |= dialog.findChild<QPushButton*>("BtBurn")->isEnabled();
    if (dialog.HintTag() == 1) {
      refused = true;
      title = dialog.findChild<QLabel*>("LbTitle")->text();
    }
    // Well past the countdown's length: nothing starts by itself.
    if (ticks > 60) {
      dialog.reject();
      return true;
    }
    return false;
  });
  TBurnChoice choice;
  EXPECT_FALSE(dialog.Execute(rig.settings, *rig.engine, (dir / "Trip.iso").string(), 1000, choice));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(enabledEver);
  // The file standing in for the disc is no disc to change: the user makes room or goes elsewhere.
  EXPECT_TRUE(title.startsWith("Make room on the disk of File " +
                               QString::fromStdString((dir / "drive.iso").string())))
      << title.toStdString();
  EXPECT_FALSE(fs::exists(dir / "Trip.iso"));
}

// The disc in a drive decides: its speeds and the one chosen from "Burn_Speed" (with the
// advice to burn slower when it is fast), and the questions about rewritable discs.
TEST(BurnWindow, DiscChecksOfADrive)
{
  App();
  struct Case
  {
    const char* name;
    int profile;
    TMediaState state;
    const char* burn_speed;
    bool answer; // the user's answer to a rewritable question
    bool burns;
    int speed_index; // -1: no speed chosen
    int hint;
    int erase_asked, rw_warned;
  };
  const Case cases[] = {
      {"DVD-R at 8x", 0x11, TMediaState::Blank, "8x", true, true, 2, 0, 0, 0},
      {"no preference: the fastest", 0x11, TMediaState::Blank, "", true, true, 0, 5, 0, 0},
      {"all faster: the middle one", 0x11, TMediaState::Blank, "1x", true, true, 1, 5, 0, 0},
      {"DVD+RW holding data, kept", 0x1a, TMediaState::ErasableData, "8x", false, false, -1, 0, 1, 0},
      {"DVD+RW holding data, erased", 0x1a, TMediaState::ErasableData, "8x", true, true, 2, 0, 1, 1},
      {"blank DVD-RW, ejected", 0x14, TMediaState::Blank, "8x", false, false, -1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<test::FakeBurnState>();
    state->Profile = c.profile;
    state->State = c.state;
    state->Speeds = {22160, 16620, 11080, 5540};
    state->Factors = {16, 12, 8, 4};
    auto backend = std::make_unique<test::FakeBurnBackend>(state);
    test::FakeBurnBackend* fake = backend.get();
    test::TPostedCalls posted;
    TBurningEngine engine(std::move(backend), std::string(), posted.Poster());
    auto pump = [&posted] { posted.Pump(); };
    MemoryKeyValueStore keys;
    TRunSettings run("/nonexistent", keys);
    run.Settings().Burn_Speed = c.burn_speed;
    TFrm_CheckMedia dialog(nullptr, 'D', pump);
    dialog.SetTickMs(5);
    int erase = 0, warned = 0, ticks = 0;
    dialog.ask_erase_rewritable = [&](TLumveroSettings&) { return ++erase, c.answer; };
    dialog.warn_rewritable = [&](TLumveroSettings&) { return ++warned, c.answer; };
    int speedIndex = -2, hint = -1;
    bool enabled = false;
    WhileOpen(dialog, [&] {
      if (ticks++ == 0) {
        fake->Emit(2); // the drive found a disc
        return false;
      }
      auto* speeds = dialog.findChild<QComboBox*>("speed_list");
      if (hint < 0 && ticks > 3) {
        enabled = dialog.findChild<QPushButton*>("BtBurn")->isEnabled();
        speedIndex = speeds->isHidden() ? -1 : speeds->currentIndex();
        hint = dialog.HintTag();
      }
      if (ticks > 20 && !c.burns) {
        dialog.reject();
        return true;
      }
      return false;
    });
    TBurnChoice choice;
    EXPECT_EQ(dialog.Execute(run.Settings(), engine, "/nonexistent/x.iso", 1000, choice), c.burns);
    EXPECT_EQ(enabled, c.burns);
    EXPECT_EQ(speedIndex, c.speed_index);
    EXPECT_EQ(hint, c.hint);
    EXPECT_EQ(erase, c.erase_asked);
    EXPECT_EQ(warned, c.rw_warned);
    EXPECT_FALSE(choice.image_destination && c.burns);
    const auto& calls = state->Calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OpenTray"), c.burns ? 0 : 1);
    if (c.burns) {
      EXPECT_EQ(state->SpeedSet, state->Speeds[std::size_t(c.speed_index)]);
    }
  }
}

// The window lists a drive's speeds fastest first in whatever order the drive gives them,
// selects the one "Burn_Speed" asks for ("Max", the dialog's default, the fastest; a number
// the fastest not above it, else the middle one), advises a slower one only when the choice
// is fast, and sets the selected speed on the drive.
TEST(BurnWindow, TheSpeedListStartsWithTheFastestAndTheSettingPicksFromIt)
{
  App();
  struct Case
  {
    const char* burn_speed;
    const char* shown;
    int set;
    int hint;
  };
  const Case cases[] = {
      {"Max", "x16", 22160, 5}, {"x16", "x16", 22160, 5}, {"x8", "x8", 11080, 0},
      {"x4", "x4", 5540, 0},    {"x2", "x8", 11080, 0},
  };
  for (const bool slowestFirst : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.burn_speed) + (slowestFirst ? ", listed slowest first" : ", fastest first"));
      auto state = std::make_shared<test::FakeBurnState>();
      state->Profile = 0x11; // DVD-R
      state->Speeds =
          slowestFirst ? std::vector<int>{5540, 11080, 22160} : std::vector<int>{22160, 11080, 5540};
      state->Factors = slowestFirst ? std::vector<float>{4, 8, 16} : std::vector<float>{16, 8, 4};
      auto backend = std::make_unique<test::FakeBurnBackend>(state);
      test::FakeBurnBackend* fake = backend.get();
      test::TPostedCalls posted;
      TBurningEngine engine(std::move(backend), std::string(), posted.Poster());
      MemoryKeyValueStore keys;
      TRunSettings run("/nonexistent", keys);
      run.Settings().Burn_Speed = c.burn_speed;
      TFrm_CheckMedia dialog(nullptr, 'D', [&posted] { posted.Pump(); });
      dialog.SetTickMs(5);
      QStringList listed;
      QString shown;
      int hint = -1, ticks = 0;
      WhileOpen(dialog, [&] {
        if (ticks++ == 0) {
          fake->Emit(BE_MEDIA_PRESENT);
          return false;
        }
        auto* speeds = dialog.findChild<QComboBox*>("speed_list");
        if (hint < 0 && !speeds->isHidden() && speeds->count() > 0) {
          listed = Items(speeds);
          shown = speeds->currentText();
          hint = dialog.HintTag();
        }
        return false;
      });
      TBurnChoice choice;
      EXPECT_TRUE(dialog.Execute(run.Settings(), engine, "/nonexistent/x.iso", 1000, choice));
      EXPECT_EQ(listed, (QStringList{"x16", "x8", "x4"}));
      EXPECT_EQ(shown, c.shown);
      EXPECT_EQ(hint, c.hint);
      EXPECT_EQ(state->SpeedSet, c.set);
    }
}

// Without a usable disc the window asks for one: first on the sixth tick, then every 60.
TEST(BurnWindow, WaitingForADiscRingsEverySixtyTicks)
{
  App();
  Rig rig(test::TestFolder("waiting") / "drive.iso");
  // A writer that is not there: nothing is selected, so no disc ever comes.
  TFrm_CheckMedia dialog(nullptr, 'Z', [&rig] { rig.Pump(); });
  dialog.SetTickMs(1);
  std::vector<int> rungAt;
  dialog.media_required = [&] {
    rungAt.push_back(dialog.WaitingTicks());
    if (rungAt.size() == 3) dialog.reject();
  };
  TBurnChoice choice;
  EXPECT_FALSE(
      dialog.Execute(rig.settings, *rig.engine, (test::TestFolder("waiting") / "x.iso").string(), 0, choice));
  EXPECT_EQ(rungAt, (std::vector<int>{5, 65, 125}));
  EXPECT_EQ(dialog.findChild<QComboBox*>("writers_list")->currentIndex(), -1);
  EXPECT_FALSE(dialog.findChild<QPushButton*>("BtBurn")->isEnabled());
}

// The write-error box and the two rewritable questions: shown until the box asking not to be
// asked again is ticked with OK, then answered at once from the stored setting.
TEST(BurnWindow, DontAskAgainBoxesStoreTheirSetting)
{
  App();
  MemoryKeyValueStore keys;
  TRunSettings run("/nonexistent", keys);
  TLumveroSettings& s = run.Settings();
  struct Case
  {
    std::function<std::unique_ptr<QDialog>()> make;
    std::function<bool(QDialog&)> execute;
    std::function<bool()> stored;
    const char* box;
  };
  const Case cases[] = {
      {[] { return std::make_unique<TFrm_Warn_Burn_Error>(); },
       [&s](QDialog& d) { return static_cast<TFrm_Warn_Burn_Error&>(d).Execute(s, BET_MIDDLE); },
       [&s] { return s.Burn_No_Failure_Warning(); }, "CkDontWarn"},
      {[] { return std::make_unique<TFrm_RewritableMediaPrompt>(); },
       [&s](QDialog& d) { return static_cast<TFrm_RewritableMediaPrompt&>(d).Execute(s); },
       [&s] { return s.Burn_Always_Erase_RW(); }, "CkDontAsk"},
      {[] { return std::make_unique<TFrm_Rewritable_warn>(); },
       [&s](QDialog& d) { return static_cast<TFrm_Rewritable_warn&>(d).Execute(s); },
       [&s] { return s.Burn_Dont_Warn_On_RW(); }, "CkDontAsk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    auto dialog = c.make();
    // Cancel (or the close button) answers false and stores nothing; the box is unchecked anew.
    WhileOpen(*dialog, [&] {
      dialog->findChild<QCheckBox*>(c.box)->setChecked(true);
      dialog->reject();
      return true;
    });
    c.execute(*dialog);
    EXPECT_FALSE(c.stored());
    int shown = 0;
    WhileOpen(*dialog, [&] {
      ++shown;
      EXPECT_FALSE(dialog->findChild<QCheckBox*>(c.box)->isChecked());
      dialog->findChild<QCheckBox*>(c.box)->setChecked(true);
      QTest::mouseClick(dialog->findChild<QPushButton*>("BtOk"), Qt::LeftButton);
      return true;
    });
    EXPECT_TRUE(c.execute(*dialog));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(c.stored());
    EXPECT_TRUE(c.execute(*dialog)); // not shown any more
  }
  // The explanation lists the causes of its kind.
  TFrm_Warn_Burn_Error box;
  MemoryKeyValueStore fresh;
  TRunSettings other("/nonexistent", fresh);
  WhileOpen(box, [&] {
    box.accept();
    return true;
  });
  box.Execute(other.Settings(), BET_INIT);
  EXPECT_TRUE(box.Explanation()->text().contains("The burner doesn't support this writing mode"));
}

// Cancel in the window's burn window: nothing is written, the burn is reported as cancelled
// (not as a failure) and the folder stays.
TEST(BurnWindow, CancelledWindowStartsNoBurn)
{
  App();
  const fs::path dir = test::TestFolder("cancelled");
  const fs::path folder = dir / "Trip";
  fs::create_directories(folder / "VIDEO_TS");
  std::ofstream(folder / "VIDEO_TS" / "VIDEO_TS.IFO") << "x";
  test::TWindowHarness rig;
  AimAtDrive(rig, dir, (dir / "drive.img").string());
  rig.hooks.choose_burn_folder = Picks(folder);
  int opened = 0;
  rig.hooks.burn_window_opened = CancelEachWindow(opened);
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(job.OperationStatus(), OPS_BURN_CANCELLED);
  EXPECT_EQ(w.statusBar()->currentMessage(), "Burn cancelled");
  EXPECT_EQ(std::count(rig.prompt.Asked().begin(), rig.prompt.Asked().end(), "burn"), 1);
  EXPECT_TRUE(fs::exists(folder / "VIDEO_TS" / "VIDEO_TS.IFO"));
  EXPECT_TRUE(!fs::exists(dir / "drive.img") || fs::file_size(dir / "drive.img") == 0);
  // Nothing runs any more: the action is offered again.
  EXPECT_EQ(job.OperationState(), OS_IDLE);
}

// A conversion that succeeded, then a burn the user cancelled: the window says both as they
// were, never "Conversion failed"; the report after the burn says cancelled.
TEST(BurnWindow, AConvertedRunWhoseBurnWasCancelledIsReportedAsSuch)
{
  App();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Clip2s();
  ASSERT_FALSE(clip.empty());
  const fs::path dir = test::TestFolder("convert_then_cancel");
  test::TWindowHarness rig;
  AimAtDrive(rig, dir, (dir / "drive.img").string());
  TLumveroSettings& settings = rig.settings.Settings();
  settings.Burn_On_Dvd = true;
  settings.menu_template_name.clear();
  settings.Enc_target_size = 200;
  int opened = 0;
  rig.hooks.burn_window_opened = CancelEachWindow(opened);
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  w.ConvertOrCancel();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(job.OperationStatus(), OPS_BURN_CANCELLED);
  EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Conversion completed in "))
      << w.statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(", burn cancelled"))
      << w.statusBar()->currentMessage().toStdString();
  EXPECT_EQ(std::count(rig.prompt.Asked().begin(), rig.prompt.Asked().end(), "burn"), 1);
}

// "Burn existing DVD" through the main window writes the same disc to a pseudo drive as the
// run without a window, and keeps the chosen folder.
TEST(BurnWindow, WindowedBurnEqualsHeadless)
{
  App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  const fs::path dir = test::TestFolder("both");
  const fs::path folder = dir / "Trip";
  fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);

  auto burn = [&](const fs::path& target, bool windowed, std::string* log) {
    test::TWindowHarness rig;
    AimAtDrive(rig, dir, target.string());
    TMainJob& job = rig.Job();
    bool ok = false;
    if (windowed) {
      rig.hooks.choose_burn_folder = Picks(folder);
      int opened = 0;
      rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
        ++opened;
        d.SetTickMs(10);
        // The window opens on the run's drive, and the folder chosen for burning is kept.
        WhileOpen(d, [&d, log] {
          auto* writers = d.findChild<QComboBox*>("writers_list");
          if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
          *log = writers->currentText().toStdString() + "|" +
                 (d.findChild<QCheckBox*>("ck_DeleteFolder")->isChecked() ? "delete" : "keep") + "|" +
                 d.findChild<QLineEdit*>("Ed_Volume_Name")->text().toStdString();
          return true;
        });
      };
      TFrm_LumveroMain& w = rig.Window();
      w.show();
      ok = test::BurnExistingToEnd(w, rig.Job());
      EXPECT_EQ(opened, 1);
    } else {
      ok = job.Burn(true, folder.string(), DefaultDiscName(false, {}, folder.string()));
    }
    EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS);
    return ok;
  };

  std::string shown;
  const fs::path headless = dir / "headless.img", windowed = dir / "windowed.img";
  ASSERT_TRUE(burn(headless, false, nullptr));
  ASSERT_TRUE(burn(windowed, true, &shown));
  EXPECT_NE(shown.find("|keep|Trip"), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(folder / "VIDEO_TS" / "VIDEO_TS.IFO"));

  // The images differ only in their recording times: same size, same titles, same files.
  ASSERT_TRUE(fs::exists(windowed));
  EXPECT_EQ(fs::file_size(headless), fs::file_size(windowed));
  const auto lsdvd = [](const fs::path& p) {
    return test::RunCommand("lsdvd '" + p.string() + "' 2>/dev/null");
  };
  EXPECT_NE(lsdvd(headless).find("Disc Title: TRIP"), std::string::npos) << lsdvd(headless);
  EXPECT_EQ(lsdvd(headless), lsdvd(windowed));
  for (const char* file : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) {
    const auto extract = [file](const fs::path& p) {
      return test::RunCommand("isoinfo -i '" + p.string() + "' -x '/VIDEO_TS/" + file +
                              ";1' 2>/dev/null | md5sum");
    };
    const std::string original = test::RunCommand("md5sum < '" + (folder / "VIDEO_TS" / file).string() + "'");
    EXPECT_EQ(extract(headless), original) << file;
    EXPECT_EQ(extract(windowed), original) << file;
  }
}

TEST(BurnWindow, TheWindowFollowsABurnWithItsProgressBarAndStatuses)
{
  App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  const fs::path dir = test::TestFolder("follow");
  const fs::path folder = dir / "Trip";
  fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
  test::TWindowHarness rig;
  AimAtDrive(rig, dir, (dir / "disc.img").string());
  rig.hooks.choose_burn_folder = Picks(folder);
  rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
    d.SetTickMs(10);
    WhileOpen(d, [&d] {
      if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
      d.findChild<QPushButton*>("BtBurn")->click();
      return true;
    });
  };
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  auto* bar = w.findChild<QProgressBar*>("Pgb_progress");
  ASSERT_NE(bar, nullptr);
  // Every status the label takes on, as it takes it on.
  QStringList statuses;
  int highest = 0;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
  auto look = [&] {
    if (statuses.isEmpty() || statuses.back() != w.HTML_Status()) statuses << w.HTML_Status();
  };
  // Each step's status bar text comes with its label text, however fast the steps follow.
  QObject::connect(w.statusBar(), &QStatusBar::messageChanged, look);
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, look);
  watch.start();
  ASSERT_TRUE(test::BurnExistingToEnd(w, rig.Job()));
  watch.stop();
  EXPECT_GT(highest, bar->maximum() / 2) << "the bar did not follow the burn";
  EXPECT_TRUE(statuses.contains("Burn started...")) << statuses.join(" | ").toStdString();
  EXPECT_TRUE(statuses.contains("Finalizing, <b>Up to 5 minutes...</b>"))
      << statuses.join(" | ").toStdString();
}

// "Burn existing DVD" takes an image file in its picker and burns the image as it is.
TEST(BurnWindow, BurnExistingDvdBurnsAnImageChosenInThePicker)
{
  App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  const fs::path dir = test::TestFolder("pick_image");
  const fs::path iso = dir / "Trip.iso";
  int status = 0;
  test::RunCommand("genisoimage -quiet -dvd-video -V TRIP -o '" + iso.string() + "' '" + fixture + "/Trip'",
                   &status);
  ASSERT_EQ(status, 0);
  test::TWindowHarness rig;
  AimAtDrive(rig, dir, (dir / "disc.img").string());
  rig.settings.Settings().Gen_RememberLastOpenedFolder = false;
  TMainJob& job = rig.Job();
  TMainWindowHooks& hooks = rig.hooks;
  hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
    d.SetTickMs(10);
    WhileOpen(d, [&d] {
      if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
      d.findChild<QPushButton*>("BtBurn")->click();
      return true;
    });
  };
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  // The picker gets the image; a picker that keeps it out is closed.
  bool picked = false;
  QTimer pick;
  pick.setInterval(10);
  QObject::connect(&pick, &QTimer::timeout, [&] {
    auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!picker) return;
    if (!picked) {
      picked = true;
      // Typed as the user types it: the folder view may still be loading.
      picker->setDirectory(QString::fromStdString(dir.string()));
      picker->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(iso.string()));
      static_cast<QDialog*>(picker)->accept(); // as the Open button does
    } else {
      picker->reject();
    }
  });
  pick.start();
  w.Action("ActBurnDvd")->trigger();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  pick.stop();
  EXPECT_TRUE(picked);
  EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS) << w.statusBar()->currentMessage().toStdString();
  // The disc holds the image's bytes.
  std::ifstream a(iso, std::ios::binary), b(dir / "disc.img", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(a)), {});
  std::string disc((std::istreambuf_iterator<char>(b)), {});
  ASSERT_GE(disc.size(), image.size());
  disc.resize(image.size());
  EXPECT_TRUE(disc == image);
}

// A burn window that starts its burn as soon as it may.
std::function<void(TFrm_CheckMedia&)> BurnAtOnce()
{
  return [](TFrm_CheckMedia& d) {
    d.SetTickMs(10);
    WhileOpen(d, [&d] {
      if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
      d.findChild<QPushButton*>("BtBurn")->click();
      return true;
    });
  };
}

std::string Contents(const fs::path& file)
{
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A big image that costs nothing: sparse, read as zeros.
fs::path BigImage(const fs::path& dir)
{
  const fs::path image = dir / "Big.iso";
  std::ofstream(image).put('x');
  fs::resize_file(image, std::uintmax_t(2) << 30);
  return image;
}

// Cancelling a burn through the window, by Convert (Cancel) or by closing the window, on its
// way to a stdio pseudo drive. "Burn existing DVD" returns once the burn is under way, and
// the window goes on meanwhile. The user takes the time a person takes to answer, the burn
// neither goes on nor ends meanwhile, and after Yes it stops. The outcome is cancelled,
// nothing says success, and the file the burn made is gone.
TEST(BurnWindow, ACancelledBurnStopsAndIsReportedCancelled)
{
  App();
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "closing the window" : "Convert (Cancel)");
    const fs::path dir = test::TestFolder(byClose ? "cancel_by_close" : "cancel_by_button");
    const fs::path image = BigImage(dir);
    const fs::path drive = dir / "disc.img";
    TCustomLog log;
    log.ClearFiles();
    log.SetMainThread(std::this_thread::get_id());
    log.Start();
    test::TWindowHarness rig;
    rig.log = &log;
    AimAtDrive(rig, dir, drive.string());
    rig.hooks.choose_burn_folder = Picks(image);
    rig.hooks.burn_window_opened = BurnAtOnce();
    TMainJob& job = rig.Job();
    int asked = 0;
    // Until the burn has ended, or has not moved for a while, then Yes: for the Cancel
    // button's question and for the one a close asks.
    auto answer = [&] {
      ++asked;
      std::uintmax_t last = 0;
      for (int still = 0, i = 0; still < 5 && i < 1200; ++i) {
        QTest::qWait(100);
        TBurningEngine* engine = job.WriterEngine();
        if (engine && engine->GetWriteStatus() == 0) break;
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(drive, ec);
        still = size == last ? still + 1 : 0;
        last = size;
      }
      return true;
    };
    rig.hooks.ask_cancel = [&](const QString&) { return answer(); };
    rig.hooks.ask_quit = [&](const TQuitQuestion&) {
      TQuitAnswer a;
      a.quit = answer();
      return a;
    };
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    // The cancel comes at the first progress the window shows.
    QStringList shown;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& m) { shown << m; });
    bool cancelled = false;
    QObject::connect(w.findChild<QProgressBar*>("Pgb_progress"), &QProgressBar::valueChanged, &w, [&](int v) {
      if (v <= 0 || cancelled) return;
      cancelled = true;
      QTimer::singleShot(0, &w, [&] {
        if (byClose)
          w.close();
        else
          w.ConvertOrCancel();
      });
    });
    // The click starts the burn and returns; the cancel comes through the window afterwards.
    ASSERT_TRUE(w.BurnExistingDvd());
    EXPECT_TRUE(w.RunGoesOn());
    EXPECT_EQ(job.OperationState(), OS_BURNING);
    ASSERT_TRUE(test::WaitForRunEnd(w));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(job.OperationStatus(), OPS_BURN_CANCELLED);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Burn cancelled");
    EXPECT_TRUE(shown.contains(byClose ? "Aborting burn..." : "Cancelling burn..."))
        << shown.join(" | ").toStdString();
    EXPECT_FALSE(shown.contains("Successfully completed")) << shown.join(" | ").toStdString();
    EXPECT_FALSE(fs::exists(drive)) << "the file the burn made stays, " << fs::file_size(drive) << " bytes";
    for (const auto& r : log.LogEvents()) {
      const std::string line = r->Unlocalised.empty() ? r->localised : r->Unlocalised;
      EXPECT_EQ(line.find("Successfully completed"), std::string::npos) << line;
      EXPECT_EQ(line.find("The disc is written"), std::string::npos) << line;
    }
    log.Stop();
  }
}

// An image chosen for "Burn existing DVD" goes to the image destination, "ISO Image in working
// folder", under its own name: into the working folder, never doubled beside itself, and an
// image already in the working folder stays as it is.
TEST(BurnWindow, AnImageBurntToTheImageDestinationKeepsItsName)
{
  App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  for (const bool inWorkingFolder : {false, true}) {
    SCOPED_TRACE(inWorkingFolder ? "already in the working folder" : "elsewhere");
    const fs::path dir = test::TestFolder(inWorkingFolder ? "image_in_work" : "image_elsewhere");
    const fs::path work = dir / "work";
    const fs::path source = (inWorkingFolder ? work : dir / "source") / "Trip.iso";
    fs::create_directories(work);
    fs::create_directories(source.parent_path());
    int status = 0;
    test::RunCommand(
        "genisoimage -quiet -dvd-video -V TRIP -o '" + source.string() + "' '" + fixture + "/Trip'", &status);
    ASSERT_EQ(status, 0);
    const std::string original = Contents(source);
    test::TWindowHarness rig;
    TLumveroSettings& settings = rig.settings.Settings();
    settings.SetGen_Workingfolder(work.string());
    settings.Burn_Writer = '@';
    rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(source.string()); };
    QString destination, advice;
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
      d.SetTickMs(10);
      WhileOpen(d, [&] {
        if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
        destination = d.findChild<QComboBox*>("writers_list")->currentText();
        advice = d.findChild<QLabel*>("BHint")->text();
        d.findChild<QPushButton*>("BtBurn")->click();
        return true;
      });
    };
    TMainJob& job = rig.Job();
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    EXPECT_TRUE(test::BurnExistingToEnd(w, rig.Job()));
    EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS) << w.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(destination, "ISO Image in working folder");
    // The image already in its place is said to stay there, not to be replaced.
    EXPECT_TRUE(
        advice.contains(inWorkingFolder ? "is already in place: it stays as it is" : "will be created"))
        << advice.toStdString();
    EXPECT_FALSE(fs::exists(source.string() + ".iso"));
    EXPECT_FALSE(fs::exists(work / "Trip.iso.iso"));
    ASSERT_TRUE(fs::exists(work / "Trip.iso"));
    EXPECT_TRUE(Contents(work / "Trip.iso") == original);
    EXPECT_TRUE(Contents(source) == original);
  }
}

// An image made by genisoimage from the small DVD folder.
fs::path MakeImage(const fs::path& image)
{
  fs::create_directories(image.parent_path());
  int status = 0;
  test::RunCommand(
      "genisoimage -quiet -dvd-video -V TRIP -o '" + image.string() + "' '" + SmallDvd() + "/Trip'", &status);
  return status == 0 ? image : fs::path();
}

// What the burn window showed while its disc was in, and its last title.
struct TShownMedium
{
  bool burnEnabled = false;
  int hint = 0;
  int counter = 0;
  QString title, status, countdown;
};

// Watches the window: the first look once Burn is enabled, then the countdown's first text;
// it lets the countdown start the burn. A window whose Burn stays disabled is closed after
// a while, as the user would give up.
void WatchMedium(TFrm_CheckMedia& d, TShownMedium& shown)
{
  d.SetTickMs(10);
  WhileOpen(d, [&d, &shown, turns = 0]() mutable {
    auto* title = d.findChild<QLabel*>("LbTitle");
    shown.title = title->text();
    if (!shown.burnEnabled && d.findChild<QPushButton*>("BtBurn")->isEnabled()) {
      shown.burnEnabled = true;
      shown.hint = d.HintTag();
      shown.counter = d.Counter();
      shown.status = d.findChild<QStatusBar*>("StatusBar")->currentMessage();
    }
    if (shown.burnEnabled && shown.countdown.isEmpty() && title->text().contains("seconds"))
      shown.countdown = title->text();
    if (!shown.burnEnabled && ++turns > 500) {
      shown.status = d.findChild<QStatusBar*>("StatusBar")->currentMessage();
      shown.hint = d.HintTag();
      d.reject();
      return true;
    }
    return !shown.countdown.isEmpty();
  });
}

// "Burn existing DVD" on the first day: the working folder, the image destination's folder,
// is not made yet. Its room is that of the disk it will be made on, and the image goes there.
TEST(BurnWindow, AnImageBurntBeforeTheWorkingFolderExistsGoesThere)
{
  App();
  const fs::path dir = test::TestFolder("fresh_home");
  const fs::path source = MakeImage(dir / "source" / "Trip.iso");
  ASSERT_FALSE(source.empty());
  const fs::path work = dir / "home" / "Documents" / "QuivandaDVD";
  test::TWindowHarness rig;
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder(work.string());
  settings.Burn_Writer = '@';
  rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(source.string()); };
  TShownMedium shown;
  rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) { WatchMedium(d, shown); };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  ASSERT_FALSE(fs::exists(work));
  EXPECT_TRUE(test::BurnExistingToEnd(w, rig.Job()));
  EXPECT_TRUE(shown.burnEnabled) << "refused: " << shown.status.toStdString();
  EXPECT_NE(shown.hint, 1) << "told too small";
  const QString none = QString::fromStdString(ByteSizeToStr(0));
  EXPECT_TRUE(shown.status.endsWith(" free") && !shown.status.endsWith(" " + none + " free"))
      << shown.status.toStdString();
  // The image is named as a file, not as a disc of some kind.
  EXPECT_TRUE(shown.status.startsWith("Image file \"Trip.iso\"")) << shown.status.toStdString();
  EXPECT_FALSE(shown.countdown.contains("stdio") || shown.countdown.contains("disc"))
      << shown.countdown.toStdString();
  EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS) << w.statusBar()->currentMessage().toStdString();
  ASSERT_TRUE(fs::exists(work / "Trip.iso"));
  EXPECT_TRUE(Contents(work / "Trip.iso") == Contents(source));
}

// A file standing in for the drive that already holds data (an earlier burn's): the window
// asks before anything counts down; the user replaces it, and the burn writes it, or keeps
// it, and nothing starts until another destination is chosen. Either way the file is named
// as a file, with no advice about disc compatibility, and the countdown is the usual one.
TEST(BurnWindow, AFileDriveHoldingDataIsReplacedOnlyWhenTheUserSaysSo)
{
  App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "kept");
    const fs::path dir = test::TestFolder(replace ? "file_drive_replaced" : "file_drive_kept");
    const fs::path folder = dir / "Trip";
    fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
    const fs::path drive = dir / "x.iso";
    std::ofstream(drive) << "the disc of an earlier burn";
    const std::string before = Contents(drive);
    test::TWindowHarness rig;
    AimAtDrive(rig, dir, drive.string());
    rig.hooks.choose_burn_folder = Picks(folder);
    TShownMedium shown;
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) { WatchMedium(d, shown); };
    // The user answers the real question; the window must not be counting meanwhile.
    QString question;
    int questions = 0;
    bool countingWhileAsked = true;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != "ReplaceFilePrompt") return;
      ++questions;
      question = box->text();
      auto* check = qobject_cast<TFrm_CheckMedia*>(box->parentWidget());
      countingWhileAsked =
          !check || check->CountingDown() || check->findChild<QPushButton*>("BtBurn")->isEnabled();
      box->findChild<QPushButton*>(replace ? "BtReplace" : "BtOtherDestination")->click();
    });
    answer.start();
    TMainJob& job = rig.Job();
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    const bool burnt = test::BurnExistingToEnd(w, rig.Job());
    answer.stop();
    EXPECT_TRUE(question.contains(QString::fromStdString(drive.string()))) << question.toStdString();
    EXPECT_EQ(questions, 1) << "one answer is enough";
    EXPECT_FALSE(countingWhileAsked);
    if (replace) {
      EXPECT_TRUE(burnt);
      EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS) << w.statusBar()->currentMessage().toStdString();
      EXPECT_GT(fs::file_size(drive), before.size());
      EXPECT_EQ(shown.hint, 0) << "advice given for a file";
      EXPECT_TRUE(shown.counter > 0 && shown.counter <= 15) << shown.counter;
      EXPECT_TRUE(shown.countdown.contains(QString::fromStdString(drive.string())))
          << shown.countdown.toStdString();
      EXPECT_FALSE(shown.countdown.contains("stdio") || shown.countdown.contains("disc"))
          << shown.countdown.toStdString();
    } else {
      EXPECT_FALSE(burnt);
      EXPECT_FALSE(shown.burnEnabled);
      EXPECT_EQ(job.OperationStatus(), OPS_BURN_CANCELLED);
      EXPECT_TRUE(shown.title.startsWith("File " + QString::fromStdString(drive.string()) + " is kept"))
          << shown.title.toStdString();
      EXPECT_TRUE(Contents(drive) == before);
    }
  }
}

// Enter on a question whose yes loses data answers the way that keeps it. A file or a disk
// standing in for the drive that holds data: Enter on "Replace it?" keeps it, nothing is
// written and the burn ends cancelled. The disk needs root for its loop device.
TEST(BurnWindow, EnterOnTheReplaceQuestionKeepsTheFileOrDisk)
{
  App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "a disk" : "a file");
    if (disk && ::geteuid() != 0) GTEST_SKIP() << "skipped for the disk: loop devices need root";
    const fs::path dir = test::TestFolder(disk ? "enter_keeps_disk" : "enter_keeps_file");
    const fs::path folder = dir / "Trip";
    fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
    std::optional<test::TLoopDisk> loop;
    fs::path holder; // what holds the drive's bytes
    std::string drive;
    if (disk) {
      loop.emplace(dir / "disk.img", 64 << 20);
      ASSERT_FALSE(loop->Device().empty()) << "no loop device";
      drive = loop->Device();
      holder = loop->Image();
      const std::string mine = "my notes";
      const int fd = ::open(drive.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, mine.data(), mine.size(), 0), ssize_t(mine.size()));
      ::fsync(fd);
      ::close(fd);
    } else {
      holder = dir / "x.iso";
      drive = holder.string();
      std::ofstream(holder) << "the disc of an earlier burn";
    }
    const std::string before = Contents(holder);
    test::TWindowHarness rig;
    AimAtDrive(rig, dir, drive);
    rig.hooks.choose_burn_folder = Picks(folder);
    TShownMedium shown;
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) { WatchMedium(d, shown); };
    QStringList asked;
    test::TEnterAnswerer enter(asked, "ReplaceFilePrompt");
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    const bool burnt = test::BurnExistingToEnd(w, rig.Job());
    enter.stop();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.front().contains(QString::fromStdString(drive))) << asked.front().toStdString();
    EXPECT_FALSE(burnt);
    EXPECT_FALSE(shown.burnEnabled);
    EXPECT_EQ(rig.Job().OperationStatus(), OPS_BURN_CANCELLED);
    EXPECT_TRUE(Contents(holder) == before) << "the data was written over";
  }
}

// The rewritable disc questions answer Enter the same way: erasing a disc that holds data
// takes a deliberate choice, while the warning about players, which loses nothing, goes on.
TEST(BurnWindow, EnterOnTheRewritableQuestionsKeepsTheDisc)
{
  App();
  MemoryKeyValueStore keys;
  TRunSettings run("/nonexistent", keys);
  TLumveroSettings& s = run.Settings();
  TFrm_RewritableMediaPrompt erase;
  TFrm_Rewritable_warn warn;
  const auto enter = [](QDialog& d) {
    WhileOpen(d, [&d] {
      QWidget* focus = d.focusWidget();
      QTest::keyClick(focus ? focus : &d, Qt::Key_Return);
      return true;
    });
  };
  enter(erase);
  EXPECT_FALSE(erase.Execute(s)) << "Enter erased the disc";
  enter(warn);
  EXPECT_TRUE(warn.Execute(s));
}

// The box at the end of a burn, closed while the window sits hidden (in the tray), leaves
// the program running with its project; only the window's own close ends it, after its
// save question.
TEST(BurnWindow, TheEndBoxOfABurnFromTheTrayLeavesTheProgramRunning)
{
  QApplication& app = App();
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  const fs::path dir = test::TestFolder("tray_end_box");
  const fs::path folder = dir / "Trip";
  fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
  test::TWindowHarness rig;
  TWindowPrompt prompt; // the real boxes
  rig.services.prompt = &prompt;
  AimAtDrive(rig, dir, (dir / "disc.img").string());
  rig.hooks.choose_burn_folder = Picks(folder);
  rig.hooks.burn_window_opened = BurnAtOnce();
  int saveAsked = 0;
  rig.hooks.ask_save = [&](const QString&) {
    ++saveAsked;
    return TSaveAnswer::No;
  };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  EndWithMainWindow(app, w);
  // The user's unsaved work: a title.
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Clip2s();
  ASSERT_FALSE(clip.empty());
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_TRUE(job.ProjectChanged());
  // OK on each box as the user presses it.
  QStringList boxes;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes << box->text();
      box->buttons().front()->click();
    }
  });
  answer.start();
  bool burnt = false, stillThere = false, closed = false;
  QTimer::singleShot(0, &w, [&] {
    w.hide(); // where the tray puts it
    burnt = test::BurnExistingToEnd(w, rig.Job());
    // Whatever the box's closing set off has happened by the time this comes.
    QTimer::singleShot(200, &w, [&] {
      stillThere = job.ProjectChanged() && job.Project().Count() == 1;
      closed = w.close();
    });
  });
  // A program that never ends is no answer either.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &app, [] { QCoreApplication::quit(); });
  guard.start(10 * 60 * 1000);
  app.exec();
  answer.stop();
  EXPECT_TRUE(burnt);
  EXPECT_TRUE(boxes.contains("Operation complete.")) << boxes.join(" | ").toStdString();
  EXPECT_TRUE(stillThere) << "the program ended under the user";
  EXPECT_TRUE(closed);
  EXPECT_EQ(saveAsked, 1);
}

// A disk named as the drive, which the burn window's first look finds blank, is read whole
// before the disc goes on it: data between the places that look samples is found, and the
// window's user is asked, with where the data lies. No keeps the disk as it was and the burn
// ends cancelled; Yes writes the disc over it. The user who says no reads the window in
// French. Needs root for the loop device.
TEST(BurnWindow, DataOnlyTheFullReadOfADiskFindsIsAskedAbout)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  test::TShippedLanguage languages("fr_FR.UTF-8");
  TLocale_file* french = languages.language.Current();
  ASSERT_NE(french, nullptr);
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "the user says yes, in English" : "the user says no, in French");
    languages.language.Apply(yes ? nullptr : french);
    const fs::path dir = test::TestFolder(yes ? "disk_data_yes" : "disk_data_no");
    // An image larger than the start of the disk that the first look reads whole.
    const fs::path image = dir / "Big.iso";
    std::ofstream(image).put('x');
    fs::resize_file(image, 24 << 20);
    test::TLoopDisk disk(dir / "disk.img", 64 << 20);
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    const off_t at = (16 << 20) + (512 << 10);
    const std::string mine = "my notes";
    const int fd = ::open(disk.Device().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, mine.data(), mine.size(), at), ssize_t(mine.size()));
    ::fsync(fd);
    ::close(fd);

    test::TWindowHarness rig;
    TWindowPrompt prompt; // the real boxes
    rig.services.prompt = &prompt;
    AimAtDrive(rig, dir, disk.Device());
    rig.hooks.choose_burn_folder = Picks(image);
    rig.hooks.burn_window_opened = BurnAtOnce();
    QStringList asked;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (box->windowTitle() != (yes ? "Overwriting disk..." : "Écrasement du disque..."))
        return box->buttons().front()->click();
      asked << box->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == (yes ? "Yes" : "Non")) return b->click();
    });
    answer.start();
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    const bool burnt = test::BurnExistingToEnd(w, rig.Job());
    answer.stop();
    ASSERT_EQ(asked.size(), 1);
    const QString where = QString(yes ? "\"%1\" holds data at byte %2" : "« %1 » contient des données à l'octet %2")
                              .arg(QString::fromStdString(disk.Device()))
                              .arg(at);
    EXPECT_TRUE(asked.front().contains(where)) << asked.front().toStdString();
    const std::string bytes = Contents(disk.Image());
    if (yes) {
      EXPECT_TRUE(burnt);
      EXPECT_EQ(w.statusBar()->currentMessage(), "Successfully completed");
      EXPECT_TRUE(bytes.substr(0, 24 << 20) == Contents(image)) << "the disk holds the disc";
    } else {
      EXPECT_FALSE(burnt);
      EXPECT_EQ(rig.Job().OperationStatus(), OPS_BURN_CANCELLED);
      EXPECT_EQ(w.statusBar()->currentMessage(), "Gravure annulée");
      EXPECT_EQ(bytes.substr(std::size_t(at), mine.size()), mine);
      EXPECT_EQ(bytes.find_first_not_of('\0'), std::size_t(at)) << "nothing was written";
    }
  }
}

// The boxes the window shows while it runs, each taken down with its first button as the user
// would press it.
struct TBoxReader
{
  QStringList boxes;
  QTimer timer;
  TBoxReader()
  {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      boxes << box->text();
      box->buttons().front()->click();
    });
    timer.start();
  }
};

// Whether any descriptor of this process leads to the device at path.
bool HeldOpenHere(const std::string& path)
{
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    if (fs::read_symlink(fd.path(), link) == path) return true;
  }
  return false;
}

// A disk the system marks read-only is never called ready: the burn window says it is
// write-protected in place of the countdown, and Burn stays off. One made so after the window
// found it ready is refused by the burn, and the end's box and the status bar say why, in the
// user's language, never that the disk is bad. Needs root for the loop devices.
TEST(BurnWindow, AWriteProtectedDiskIsToldWhereTheUserLooks)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  test::TShippedLanguage languages("fr_FR.UTF-8");
  TLocale_file* french = languages.language.Current();
  ASSERT_NE(french, nullptr);
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  struct Case
  {
    const char* what;
    bool fromTheStart; // attached read-only, else marked so once the window found it ready
    bool inFrench;
    const char* said;   // %1 the disk
    const char* failed; // the word of a failure in the status bar
    const char* bad;
  };
  const Case cases[] = {
      {"write-protected from the start", true, false,
       "\"%1\" is write-protected: the disc cannot be written to it", "", "Bad disc"},
      {"write-protected from the start, in French", true, true,
       "« %1 » est protégé en écriture : le disque ne peut pas y être écrit", "", "mauvais disque"},
      {"write-protected once found ready", false, false,
       "\"%1\" is write-protected: the disc cannot be written to it", "Burn failed - ", "Bad disc"},
      {"write-protected once found ready, in French", false, true,
       "« %1 » est protégé en écriture : le disque ne peut pas y être écrit", "La gravure a échoué - ",
       "mauvais disque"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    languages.language.Apply(c.inFrench ? french : nullptr);
    const fs::path dir = test::TestFolder("protected_" + std::to_string(n++));
    const fs::path folder = dir / "Trip";
    fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
    test::TLoopDisk disk(dir / "disk.img", 64 << 20, "", c.fromTheStart);
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    const QString said = QString::fromUtf8(c.said).arg(QString::fromStdString(disk.Device()));
    const std::string before = Contents(disk.Image());

    test::TWindowHarness rig;
    TWindowPrompt prompt; // the real boxes
    rig.services.prompt = &prompt;
    AimAtDrive(rig, dir, disk.Device());
    rig.hooks.choose_burn_folder = Picks(folder);
    QString title;
    bool burnEnabled = false;
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
      d.SetTickMs(10);
      WhileOpen(d, [&, turns = 0]() mutable {
        title = d.findChild<QLabel*>("LbTitle")->text();
        QPushButton* burn = d.findChild<QPushButton*>("BtBurn");
        burnEnabled = burnEnabled || burn->isEnabled();
        if (c.fromTheStart) {
          // The user reads the window, and gives up on this disk (in the end, on a window that
          // never tells).
          if (!title.contains(said) && !burn->isEnabled() && ++turns < 3000) return false;
          d.reject();
          return true;
        }
        if (!burn->isEnabled()) return false;
        int status = -1;
        test::RunCommand("blockdev --setro '" + disk.Device() + "' 2>&1", &status);
        EXPECT_EQ(status, 0);
        burn->click();
        return true;
      });
    };
    TBoxReader boxes;
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
    boxes.timer.stop();
    const QString bar = w.statusBar()->currentMessage();
    if (c.fromTheStart) {
      EXPECT_TRUE(title.contains(said)) << title.toStdString();
      EXPECT_FALSE(burnEnabled);
      EXPECT_EQ(rig.Job().OperationStatus(), OPS_BURN_CANCELLED);
    } else {
      EXPECT_EQ(rig.Job().OperationStatus(), OPS_BURN_FAILED);
      ASSERT_EQ(boxes.boxes.size(), 1) << boxes.boxes.join(" | ").toStdString();
      EXPECT_TRUE(boxes.boxes.front().contains(said)) << boxes.boxes.front().toStdString();
      EXPECT_EQ(bar, QString::fromUtf8(c.failed) + said);
    }
    EXPECT_FALSE(bar.contains(QString::fromUtf8(c.bad))) << bar.toStdString();
    EXPECT_TRUE(Contents(disk.Image()) == before) << "the disk is unchanged";
    EXPECT_FALSE(HeldOpenHere(disk.Device())) << "the refused disk is still held open";
  }
}

// A disk named as the drive without "stdio:" (a loop device, as a USB stick's /dev/sdX would
// be) is refused, and the box and the status bar say why and how to name it, in the user's
// language; nothing of it stays open once the refusal is told, so another program may use
// the disk while the window goes on. Needs root for the loop device.
TEST(BurnWindow, ADiskNamedWithoutStdioIsRefusedSayingHowToNameItAndLetGo)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  test::TShippedLanguage languages("fr_FR.UTF-8");
  TLocale_file* french = languages.language.Current();
  ASSERT_NE(french, nullptr);
  const std::string fixture = SmallDvd();
  ASSERT_FALSE(fixture.empty());
  for (const bool inFrench : {false, true}) {
    SCOPED_TRACE(inFrench ? "in French" : "in English");
    languages.language.Apply(inFrench ? french : nullptr);
    const fs::path dir = test::TestFolder(inFrench ? "no_stdio_fr" : "no_stdio_en");
    const fs::path folder = dir / "Trip";
    fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
    test::TLoopDisk disk(dir / "disk.img", 64 << 20);
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    const QString device = QString::fromStdString(disk.Device());
    const QString said =
        (inFrench
             ? QString("« %1 » est un disque, pas un lecteur optique : un disque se nomme comme graveur avec "
                       "« stdio: » devant son chemin (writer=stdio:%1)")
             : QString("\"%1\" is a disk, not an optical drive: a disk is named as the drive with \"stdio:\" "
                       "before its path (writer=stdio:%1)"))
            .arg(device);

    test::TWindowHarness rig;
    TWindowPrompt prompt; // the real boxes
    rig.services.prompt = &prompt;
    TLumveroSettings& settings = rig.settings.Settings();
    settings.SetGen_Workingfolder((dir / "work").string());
    settings.Burn_Drive_Address = disk.Device();
    settings.Burn_Writer = 0;
    rig.hooks.choose_burn_folder = Picks(folder);
    TBoxReader boxes;
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
    boxes.timer.stop();
    EXPECT_EQ(rig.Job().OperationStatus(), OPS_BURN_FAILED);
    ASSERT_EQ(boxes.boxes.size(), 1) << boxes.boxes.join(" | ").toStdString();
    EXPECT_TRUE(boxes.boxes.front().contains(said)) << boxes.boxes.front().toStdString();
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(said))
        << w.statusBar()->currentMessage().toStdString();
    // The window is still there: what the refused run opened is closed all the same.
    EXPECT_FALSE(HeldOpenHere(disk.Device()));
    const int other = ::open(disk.Device().c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    EXPECT_GE(other, 0) << "another program cannot have the disk";
    if (other >= 0) ::close(other);
  }
}

} // namespace
} // namespace qv
