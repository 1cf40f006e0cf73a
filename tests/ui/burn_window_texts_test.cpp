// What the window says about a burn, in English and in French: the Burn window shows every
// text of an existing disc's burn whole, and once a conversion's burn is over nothing says it
// has only started.
#include "app/main_job.h"
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "event_waits.h"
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

} // namespace
} // namespace qv
