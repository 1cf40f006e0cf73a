// What the window says about a burn, in English and in French: the Burn window shows every
// text of an existing disc's burn whole, once a conversion's burn is over nothing says it has
// only started, and a working folder moved before its image is written is the reason given.
#include "app/main_job.h"
#include "app/prompt.h"
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "event_waits.h"
#include "input/ffmpeg_binding.h"
#include "shipped_language.h"
#include "ui/burn_dialogs.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qv {
namespace {

using test::WhileOpen;

namespace fs = std::filesystem;

// The languages a user may read the window in: English, then the shipped French.
struct TLanguages : test::TShippedLanguage
{
  TLanguages() : TShippedLanguage("fr_FR.UTF-8") {}
  TLocale_file* french = language.Current();
};

// What of the burn window's texts does not show whole, one line per cut text.
std::string CutTexts(QDialog& d)
{
  std::string cut;
  auto say = [&](const QWidget* w, const QString& text) {
    cut += w->objectName().toStdString() + ": \"" + text.toStdString() + "\"\n";
  };
  for (QLabel* l : d.findChildren<QLabel*>())
    if (l->isVisible() && !l->wordWrap() &&
        l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width())
      say(l, l->text());
  for (QAbstractButton* b : d.findChildren<QAbstractButton*>())
    if (b->isVisible() && b->width() < b->sizeHint().width()) say(b, b->text());
  for (QComboBox* c : d.findChildren<QComboBox*>())
    if (c->isVisible() && c->width() < c->sizeHint().width()) say(c, c->currentText());
  auto* name = d.findChild<QLineEdit*>("Ed_Volume_Name");
  const int frame = name->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, name);
  if (name->fontMetrics().horizontalAdvance(name->text()) > name->contentsRect().width() - 2 * frame - 4 ||
      name->cursorPosition() != 0)
    say(name, name->text());
  // The status bar draws its message 6 pixels in and keeps 12 at its right end.
  auto* status = d.findChild<QStatusBar*>("StatusBar");
  if (status->fontMetrics().horizontalAdvance(status->currentMessage()) > status->contentsRect().width() - 18)
    say(status, status->currentMessage());
  return cut;
}

// Runs check with the window's texts in English, then in the shipped French; check gets the
// language (nullptr: English) and the small DVD folder's fixture.
void InEachLanguage(const std::function<void(TLocale_file*, const std::string&)>& check)
{
  TLanguages languages;
  ASSERT_NE(languages.french, nullptr);
  const std::string fixture = test::MakeSmallDvdFolder((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string());
  ASSERT_FALSE(fixture.empty());
  for (TLocale_file* language : {static_cast<TLocale_file*>(nullptr), languages.french}) {
    SCOPED_TRACE(language ? "French" : "English");
    languages.language.Apply(language);
    check(language, fixture);
  }
}

TEST(BurnWindowTexts, AnExistingDiscsBurnWindowShowsEveryTextWhole)
{
  InEachLanguage([](TLocale_file* language, const std::string& fixture) {
    const fs::path dir = test::TestFolder(language ? "texts_fr" : "texts_en");
    // The widest letters in a name as long as a disc's may be: the field shows it all.
    const fs::path folder = dir / "WONDERFUL_WEEKS_WITH_GRANDMOTHER";
    fs::create_directories(dir);
    fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
    test::TWindowHarness rig;
    rig.settings.Settings().SetGen_Workingfolder((dir / "work").string());
    rig.settings.Settings().Burn_Writer = '@';
    rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(folder.string()); };
    std::string cut = "the destination was never ready";
    QString status, name;
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
      d.SetTickMs(1000 * 60); // no countdown under the test's feet
      WhileOpen(d, [&, turns = 0]() mutable {
        if (!d.isVisible() || !d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
        // One more turn of the events lets the window follow its last texts.
        if (++turns < 3) return false;
        cut = CutTexts(d);
        status = d.findChild<QStatusBar*>("StatusBar")->currentMessage();
        name = d.findChild<QLineEdit*>("Ed_Volume_Name")->text();
        d.reject();
        return true;
      });
    };
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
    EXPECT_EQ(cut, "");
    EXPECT_EQ(name, "WONDERFUL_WEEKS_WITH_GRANDMOTHER");
    // The status is the one of a ready destination, in the language shown.
    EXPECT_TRUE(status.contains(language ? "libre" : "free")) << status.toStdString();
  });
}

// A burn window that starts its burn as soon as it may.
std::function<void(TFrm_CheckMedia&)> BurnAtOnce(bool& started)
{
  return [&started](TFrm_CheckMedia& d) {
    d.SetTickMs(10);
    WhileOpen(d, [&d, &started] {
      if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
      started = true;
      d.findChild<QPushButton*>("BtBurn")->click();
      return true;
    });
  };
}

// An image in the working folder, as a conversion leaves it, burnt again to the image
// destination: once the burn is over, nothing says it has only started, even when it began and
// ended between two of the window's polls.
TEST(BurnWindowTexts, NothingSaysTheBurnStartedOnceItIsOver)
{
  InEachLanguage([](TLocale_file* language, const std::string& fixture) {
    const fs::path work = test::TestFolder(language ? "over_fr" : "over_en") / "work";
    fs::create_directories(work);
    const fs::path image = work / "Trip.iso";
    int status = 0;
    test::RunCommand(
        "genisoimage -quiet -dvd-video -V TRIP -o '" + image.string() + "' '" + fixture + "/Trip'", &status);
    ASSERT_EQ(status, 0);
    test::TWindowHarness rig;
    rig.settings.Settings().SetGen_Workingfolder(work.string());
    rig.settings.Settings().Burn_Writer = '@';
    rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(image.string()); };
    bool started = false;
    rig.hooks.burn_window_opened = BurnAtOnce(started);
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    // A burn this short begins and ends between two of the window's polls.
    auto* poll = w.findChild<QTimer*>("PollTimer");
    ASSERT_NE(poll, nullptr);
    poll->stop();
    EXPECT_TRUE(test::BurnExistingToEnd(w, rig.Job()));
    ASSERT_TRUE(started) << "the burn window never offered to burn";
    // The window polls again, as after any burn.
    QSignalSpy ticks(poll, &QTimer::timeout);
    poll->start();
    ASSERT_TRUE(ticks.wait(10000));
    const QString startedText = QApplication::translate("qv::TFrm_LumveroMain", "Burn started...");
    for (const QString& shown : {w.HTML_Status(), w.statusBar()->currentMessage()}) {
      EXPECT_FALSE(shown.contains("Burn started")) << shown.toStdString();
      EXPECT_FALSE(shown.contains("Gravure démarrée")) << shown.toStdString();
      EXPECT_FALSE(shown.contains(startedText)) << shown.toStdString();
    }
  });
}

// The prompt of a run without a window that keeps the text of every box it is given.
struct TTextKeepingPrompt : TBatchPrompt
{
  std::vector<std::pair<std::string, std::string>> shown; // id and text
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    shown.emplace_back(q.id, q.text);
    return TBatchPrompt::Ask(q);
  }
};

// A conversion whose working folder the user moves aside while its Burn window counts down to
// the image: the burn fails, and its end box and the status bar say that the folder moved,
// naming it, in the language shown; no box blames a disc, for there is none.
TEST(BurnWindowTexts, AWorkingFolderMovedBeforeTheImageIsTheReasonShown)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip =
      test::MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/ui_media", "burn_after_2s.mp4",
                          "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(clip.empty());
  InEachLanguage([&clip](TLocale_file* language, const std::string&) {
    const fs::path dir = test::TestFolder(language ? "moved_fr" : "moved_en"), work = dir / "work";
    fs::create_directories(work);
    TTextKeepingPrompt prompt; // outlives the job that asks it
    test::TWindowHarness rig;
    rig.services.prompt = &prompt;
    TLumveroSettings& settings = rig.settings.Settings();
    settings.SetGen_Workingfolder(work.string());
    settings.Burn_On_Dvd = true;
    settings.Burn_Writer = '@';
    settings.menu_template_name.clear();
    settings.Enc_target_size = 200;
    bool started = false;
    // Moved once the window offers to burn, and the burn started at once.
    rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
      d.SetTickMs(10);
      WhileOpen(d, [&] {
        if (!d.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
        fs::rename(work, dir / "work.aside");
        started = true;
        d.findChild<QPushButton*>("BtBurn")->click();
        return true;
      });
    };
    // The explanation of a disc's write error is a window of its own: closed, and counted.
    int discBoxes = 0;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&discBoxes] {
      if (auto* box = qobject_cast<TFrm_Warn_Burn_Error*>(QApplication::activeModalWidget())) {
        ++discBoxes;
        box->reject();
      }
    });
    closer.start();
    TMainJob& job = rig.Job();
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    w.AddFiles({QString::fromStdString(clip)});
    ASSERT_EQ(job.Project().Count(), 1);
    w.ConvertOrCancel();
    ASSERT_TRUE(test::WaitForRunEnd(w));
    ASSERT_TRUE(started) << "the burn window never offered to burn";
    EXPECT_EQ(job.OperationStatus(), OPS_BURN_FAILED);
    EXPECT_EQ(discBoxes, 0);
    const std::string moved =
        language ? "Le dossier « " + work.string() + " » n'est plus celui que cette exécution a créé"
                 : "Folder \"" + work.string() + "\" is no longer the folder this run made";
    std::string endBox = "no end box";
    for (const auto& [id, text] : prompt.shown)
      if (id == "burn") endBox = text;
    EXPECT_NE(endBox.find(moved), std::string::npos) << endBox;
    EXPECT_NE(endBox.find(language ? "La gravure a échoué." : "Burning operation failed."), std::string::npos)
        << endBox;
    const std::string status = w.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(status.rfind(language ? "Conversion terminée en " : "Conversion completed in ", 0), 0u)
        << status;
    EXPECT_NE(status.find(moved), std::string::npos) << status;
  });
}

} // namespace
} // namespace qv
