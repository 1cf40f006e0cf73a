// Small things of the main window a user meets in French and in English: the keys of the
// menu bar, the chapter prompt's title and time, the first remaining-time figures of a
// conversion, the word the status bar gives when the menu fit shrinks a text style, and the
// word when the user keeps the image a conversion would replace.
#include "app/conversion_status.h"
#include "app/menu_control.h"
#include "app/menu_preview.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "foundation/format.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/settings.h"
#include "shipped_language.h"
#include "ui/main_window.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"
#include "ui/small_dialogs.h"
#include "window_harness.h"

#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::MeanDifference;

// The key a caption gives with Alt ("&File": f), none for a caption without one.
QChar KeyOf(const QString& caption)
{
  for (int i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return caption[i + 1].toLower();
  }
  return {};
}

// Captions of a menu (or the bar) that share their key with an earlier one.
QStringList SharedKeys(const QList<QAction*>& actions)
{
  std::map<QChar, QString> seen;
  QStringList shared;
  for (QAction* a : actions) {
    if (a->isSeparator() || !a->isVisible()) continue;
    const QChar key = KeyOf(a->text());
    if (key.isNull()) continue;
    if (auto [it, fresh] = seen.emplace(key, a->text()); !fresh) shared << it->second + " / " + a->text();
  }
  return shared;
}

void ExpectOwnKeys(QMenuBar& bar, const char* language)
{
  EXPECT_TRUE(SharedKeys(bar.actions()).isEmpty())
      << language << ": the menu bar: " << SharedKeys(bar.actions()).join(", ").toStdString();
  for (QAction* top : bar.actions()) {
    EXPECT_FALSE(KeyOf(top->text()).isNull())
        << language << ": " << top->text().toStdString() << " has no key";
    QMenu* menu = top->menu();
    if (!menu) continue;
    for (QMenu* m : QList<QMenu*>{menu} + menu->findChildren<QMenu*>())
      EXPECT_TRUE(SharedKeys(m->actions()).isEmpty()) << language << ": " << m->title().toStdString() << ": "
                                                      << SharedKeys(m->actions()).join(", ").toStdString();
  }
}

TEST(WindowDetails, EveryMenuHasItsOwnKeyInFrenchAndInEnglish)
{
  test::TShippedLanguage french("fr_FR.UTF-8");
  ASSERT_NE(french.Loc().selected(), nullptr);
  test::TWindowHarness rig;
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  QApplication::processEvents();
  QMenuBar& bar = *w.menuBar();
  ASSERT_EQ(bar.actions().size(), 5);
  ASSERT_EQ(bar.actions().at(0)->text(), "&Fichier") << "the French window is not in French";
  ExpectOwnKeys(bar, "French");
  ASSERT_TRUE(french.Loc().SetSelected(nullptr));
  QApplication::processEvents();
  ASSERT_EQ(bar.actions().at(0)->text(), "&File");
  ExpectOwnKeys(bar, "English");
}

TEST(WindowDetails, TheChapterPromptShowsItsWholeTitleAndAFrenchTime)
{
  test::TShippedLanguage french("fr_FR.UTF-8");
  ASSERT_NE(french.Loc().selected(), nullptr);
  ASSERT_EQ(DefaultFormatSettings().decimal_separator, ',');
  TFrm_AddChapter prompt;
  prompt.SetValueMs(15011);
  prompt.show();
  QApplication::processEvents();
  EXPECT_EQ(prompt.windowTitle(), "Ajouter un chapitre");
  // The title with the room the frame's own buttons take.
  EXPECT_GE(prompt.width(), prompt.fontMetrics().horizontalAdvance(prompt.windowTitle()) + 100);
  const QString shown = prompt.Spin()->text();
  EXPECT_TRUE(shown.endsWith("15,011")) << shown.toStdString();
  EXPECT_FALSE(shown.contains('.')) << shown.toStdString();
  // Typed with the French comma or with a point, the time is read the same.
  for (const char* typed : {"00:00:20,5", "00:00:20.5"}) {
    prompt.Spin()->findChild<QLineEdit*>()->setText(typed);
    prompt.Spin()->interpretText();
    EXPECT_EQ(prompt.ValueMs(), 20500) << typed;
  }
  ASSERT_TRUE(french.Loc().SetSelected(nullptr));
  EXPECT_EQ(DefaultFormatSettings().decimal_separator, '.');
  TFrm_AddChapter english;
  english.SetValueMs(15011);
  EXPECT_TRUE(english.Spin()->text().endsWith("15.011")) << english.Spin()->text().toStdString();
}

// A ten-second conversion whose first percent came after its files were opened: no figure is
// told until one means something, and then it is of the run's size.
TEST(WindowDetails, TheFirstRemainingTimeFiguresAreSane)
{
  const struct
  {
    std::int64_t elapsed_ms;
    std::int64_t position; // of 65535
    bool told;
  } cases[] = {
      {1200, 330, false},   // opening files: 0.5 % after 1.2 s would say four minutes
      {3000, 19660, false}, // a third done, but too short a time measured
      {5000, 2600, false},  // long enough, but 4 % only
      {4999, 39321, false}, // 60 %, a millisecond short of five seconds
      {5000, 3277, true},   // five seconds and the first position at 5 %
      {5000, 3276, false},  // five seconds, a position short of 5 %
      {6000, 39321, true},  // 60 % after 6 s: four seconds left
      {60000, 16384, true}, // a long run, a quarter done
      {60000, 70000, true}, // past the end counts as the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConversionEstimateSettled(c.elapsed_ms, c.position, 65535), c.told) << c.elapsed_ms << " ms";
  TTimeEstimate e;
  e.Start(0);
  const double days = e.RemainingDays(6000, 39321, 65535);
  EXPECT_GT(days * 86400, 3.0);
  EXPECT_LT(days * 86400, 5.0);
}

TEST(WindowDetails, AStyleTheMenuFitShrankIsSaidInTheStatusBar)
{
  test::OffscreenApp();
  test::TWindowHarness rig;
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  TLogRecord info;
  info.Kind = LK_INFO;
  info.Unlocalised = "Template: Plain, contains 3 page(s), 4 customizable element(s)";
  info.localised = info.Unlocalised;
  w.LogLogAdded(info);
  EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
  TLogRecord fit = info;
  fit.Unlocalised = "Menu fit: Text size reduced from 60 to 28 in style \"title\"";
  fit.localised = "Ajustement du menu : taille du texte réduite de 60 à 28 dans le style « title »";
  w.LogLogAdded(fit);
  EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromStdString(fit.localised));
}

// "No" to replacing the image the run would write leaves it as it was, and the log and the
// status bar say so in the user's language.
TEST(WindowDetails, KeepingTheExistingImageIsSaidInFrench)
{
  test::TShippedLanguage french("fr_FR.UTF-8");
  ASSERT_NE(french.Loc().selected(), nullptr);
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  const fs::path dir = test::TestFolder("details_keep_image");
  const fs::path mine = dir / "vacances.mp4";
  fs::copy_file(clip, mine, fs::copy_options::overwrite_existing);
  const std::string image = (dir / "work" / "vacances").string() + ".iso";
  fs::create_directories(dir / "work");
  std::ofstream(image) << "the user's image";
  TCustomLog log;
  log.Start();
  test::TWindowHarness rig;
  rig.log = &log;
  TLumveroSettings& s = rig.settings.Settings();
  s.SetGen_Workingfolder((dir / "work").string());
  s.menu_template_name = "";
  s.Burn_On_Dvd = true;
  s.Burn_Writer = '@';
  s.Enc_target_size = 200;
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(mine.string())});
  ASSERT_EQ(rig.Job().Project().Count(), 1);
  w.ConvertOrCancel(); // the run's questions answer as a user who keeps what is there
  ASSERT_TRUE(test::WaitForRunEnd(w));
  ASSERT_EQ(std::count(rig.prompt.Asked().begin(), rig.prompt.Asked().end(), "overwrite"), 1);

  const std::string said =
      "La conversion n'a pas été lancée : l'image existante « " + image + " » est conservée";
  EXPECT_EQ(w.statusBar()->currentMessage().toStdString(), said);
  int logged = 0;
  for (const TLogRecordPtr& r : log.LogEvents())
    logged += r->localised == said;
  EXPECT_EQ(logged, 1) << "last line: " << log.LastLogEntry();
  std::ifstream in(image);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's image");
}

// The options line shows the disc's title page; choosing another template on the template
// line shows the new template's page of that style, without another click in the tree.
TEST(WindowDetails, TheMenuPreviewFollowsATemplateChosenInTheTree)
{
  test::OffscreenApp();
  InitFFmpegLibraries(true, true);
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  test::TWindowHarness rig;
  rig.services.templates_folder = QV_TEMPLATES_DIR;
  rig.hooks.program_folder = QV_PROGRAM_DIR;
  TFrm_LumveroMain& w = rig.Window();
  w.resize(1000, 700);
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.TemplatesLoaded().Loaded(); }, 60000));
  const fs::path mine = test::TestFolder("details_template") / "trip.mp4";
  fs::copy_file(clip, mine, fs::copy_options::overwrite_existing);
  w.AddFiles({QString::fromStdString(mine.string())});
  ASSERT_EQ(rig.Job().Project().Count(), 1);
  const std::string before = rig.Job().Project().menu_template.friendly_name();

  Tinput_titlesets& project = rig.Job().Project();
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  auto* model = dynamic_cast<ProjectTreeModel*>(tree->model());
  QWidget* display = w.findChild<QWidget*>("PreviewWindow");
  const int width = 320, height = 240;
  display->setFixedSize(width, height);
  // The page the window should show, drawn on its own by a display with the window's settings.
  QWidget panel;
  TPreviewView reference(&panel, nullptr);
  reference.Display()->setFixedSize(width, height);
  panel.show();
  auto grab = [](QWidget* d) { return d->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
  auto drawReference = [&](const TMenu_customizer* page) {
    const QImage earlier = grab(reference.Display());
    EXPECT_EQ(RenderMenuPreview(project, nullptr, page, reference.PostBox(), QV_PROGRAM_DIR),
              TMenuPreviewOutcome::Rendered);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return MeanDifference(grab(reference.Display()), earlier) > 1.0; }, 120000))
        << "the reference display never showed the page";
    return grab(reference.Display());
  };
  // Waits until the window shows what the reference display shows.
  auto showsReference = [&] {
    double d = 1e9;
    const bool same = QTest::qWaitFor(
        [&] {
          d = MeanDifference(grab(display), grab(reference.Display()));
          return d < 1.0;
        },
        10000);
    EXPECT_TRUE(same) << "the preview differs from the page by " << d;
  };

  const QModelIndex options = model->index(0, 0);
  tree->setCurrentIndex(options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Preview_Mode() == PM_MENU; }, 120000));
  ASSERT_GT(project.snaps.Count(), 0);
  const EMenuStyle style = EMenuStyle(project.snaps.customizers(0)->menu_style);
  const QImage oldPage = drawReference(project.snaps.customizers(0));
  showsReference();

  const QModelIndex templateLine = model->index(0, 0, options);
  tree->edit(templateLine);
  QApplication::processEvents();
  auto* box = w.findChild<QComboBox*>("cb_templates");
  ASSERT_NE(box, nullptr);
  const int other = box->findText("Plain", Qt::MatchContains);
  ASSERT_GE(other, 0);
  ASSERT_NE(box->currentIndex(), other);
  box->setCurrentIndex(other);
  w.EndTreeEdit();
  ASSERT_NE(project.menu_template.friendly_name(), before);
  const TMenu_customizer* page = SameStyleMenuPage(project, nullptr, style);
  ASSERT_NE(page, nullptr) << "the new template has no page of that style";
  const QImage newPage = drawReference(page);
  ASSERT_GT(MeanDifference(newPage, oldPage), 5.0) << "the two templates draw the same page";
  showsReference();
  EXPECT_EQ(w.Preview_Mode(), PM_MENU);
}

} // namespace
} // namespace qv
