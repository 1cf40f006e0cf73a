// The words the window and the log show, in French and in English: the title-length warning,
// the tree's subtitle tracks and durations, the chapter refusals' times, the image advice of
// the burn window, the add-file dialog's list, and the scan that finds texts built from a
// format without a translation.
#include "app/convert_checks.h"
#include "app/menu_control.h"
#include "app/project_tree.h"
#include "app/run_settings.h"
#include "app/session_services.h"
#include "app/titleset_content.h"
#include "app/tree_editors.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "common/media_fixture.h"
#include "common/posted_calls.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "event_waits.h"
#include "foundation/clock_text.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "shipped_language.h"
#include "text_scan.h"
#include "ui/burn_dialogs.h"
#include "ui/main_window.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::WhileOpen;

// Every text of the project's tree, depth first.
std::vector<std::string> TreeTexts(Tinput_titlesets& project)
{
  std::vector<std::string> texts;
  ProjectTree tree(&project);
  std::function<void(const TreeNode&)> walk = [&](const TreeNode& n) {
    texts.push_back(TreeNodeText(n));
    for (int i = 0; i < n.ChildCount(); ++i)
      walk(*n.Child(i));
  };
  for (int r = 0; r < tree.RootCount(); ++r)
    walk(*tree.Root(r));
  return texts;
}

bool AnyStartsWith(const std::vector<std::string>& texts, const std::string& start)
{
  for (const auto& t : texts)
    if (t.rfind(start, 0) == 0) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& texts)
{
  std::string out;
  for (const auto& t : texts)
    out += t + "\n";
  return out;
}

// What the log and the tree say, first in French, then in English.
struct TWords
{
  const char* language;
  const char* title_warning; // a 3 s title whose sources last 2 s
  const char* output_subtitle;
  const char* source_subtitle;
  const char* duration;
  const char* refusal_time; // a chapter at 29.99 s refused
};

TEST(UserWords, TheLogAndTheTreeSpeakTheUserLanguage)
{
  test::TShippedLanguage shown("fr_FR.UTF-8");
  ASSERT_NE(shown.Loc().selected(), nullptr);
  const TWords cases[] = {
      {"French", "Le titre 1 dure 3,00 s, ses sources 2,00 s.", "Sous-titre Français",
       "#1 - Français, décalage", "Durée : 00:00:30,000", "00:00:29,990"},
      {"English", "Title 1 is 3.00 sec. long, its sources 2.00 sec.", "French subtitle",
       "#1 - French, Offset", "Duration: 00:00:30.000", "00:00:29.990"},
  };
  for (const TWords& c : cases) {
    SCOPED_TRACE(c.language);
    if (std::string(c.language) == "English") {
      ASSERT_TRUE(shown.Loc().SetSelected(nullptr));
    }

    // The warning the log shows after the build's check.
    const fs::path dvd = test::TestFolder(std::string("title_") + c.language);
    fs::copy(fs::path(test::PalDvd()).parent_path() / "VIDEO_TS", dvd / "VIDEO_TS",
             fs::copy_options::recursive);
    const TBuildCheck check = CheckBuiltDvd(dvd.string(), {2'000'000}, {});
    ASSERT_EQ(check.warnings.size(), 1u);
    EXPECT_EQ(LocalisedText(check.warnings[0]), c.title_warning);

    // A 30 s file with a French subtitle track read from a subtitle file, and its output.
    Tinput_titlesets project;
    auto* ts = static_cast<Tinput_titleset*>(project.Add());
    auto* file = static_cast<Tinput_file*>(ts->FileSet.Add());
    file->file_name = "/media/clips/talk.mkv";
    file->av_file_type = AVF_AUDIOVIDEO;
    file->duration_from_file = 30'000'000;
    file->SetQueue_Pos(0);
    auto* source = static_cast<Tinput_stream*>(file->streams.Add());
    source->st_stream_type = kMediaSubtitle;
    source->language = "fre";
    source->description = "French"; // sources are described in English
    ts->output.subtitle.AddStream()->language = "fre";
    const std::vector<std::string> texts = TreeTexts(project);
    EXPECT_TRUE(AnyStartsWith(texts, c.output_subtitle)) << Joined(texts);
    EXPECT_TRUE(AnyStartsWith(texts, c.source_subtitle)) << Joined(texts);
    EXPECT_TRUE(AnyStartsWith(texts, c.duration)) << Joined(texts);

    // A chapter past the last key picture is refused with its time to the millisecond, as
    // the log tells a chapter left off the disc.
    const std::string refusal = ChapterRefusalText(*ts, 29'990);
    EXPECT_NE(refusal.find(c.refusal_time), std::string::npos) << refusal;
    EXPECT_EQ(ClockTextMs(29'990), c.refusal_time);
  }
}

// The advice the burn window gives, once its destination is ready, on the image it writes.
QString ImageAdvice(const std::string& iso, bool in_place)
{
  MemoryKeyValueStore keys;
  TRunSettings run{"/nonexistent", keys};
  run.Settings().Burn_Writer = '@';
  test::TPostedCalls posted;
  auto backend = std::make_unique<TDiscBackend>(false);
  TDiscBackend& drives = *backend;
  TBurningEngine engine(std::move(backend), std::string(), posted.Poster());
  drives.AddDrive("stdio:" + iso + ".drive");
  TFrm_CheckMedia dialog(nullptr, 0, [&posted] { posted.Pump(); });
  QString advice;
  WhileOpen(dialog, [&] {
    if (!dialog.findChild<QPushButton*>("BtBurn")->isEnabled()) return false;
    advice = dialog.findChild<QLabel*>("BHint")->text();
    dialog.reject();
    return true;
  });
  TBurnChoice choice;
  choice.image_in_place = in_place;
  dialog.Execute(run.Settings(), engine, iso, 1000, choice);
  return advice;
}

// The image destination's advice says what becomes of the image: made, replaced, or (the
// very image burnt) left as it is; the image is no folder.
TEST(UserWords, TheImageAdviceTellsWhatBecomesOfTheImage)
{
  test::TShippedLanguage shown("fr_FR.UTF-8");
  ASSERT_NE(shown.Loc().selected(), nullptr);
  struct Case
  {
    const char* language;
    const char* made;
    const char* replaced;
    const char* in_place;
    const char* folder;
  };
  const Case cases[] = {
      {"French", "\" sera créée (taille nécessaire",
       "\" existe déjà : elle sera remplacée (taille nécessaire",
       "\" est déjà en place : elle reste telle quelle (taille nécessaire", "dans le dossier"},
      {"English", "\" will be created (required size",
       "\" already exists: it will be replaced (required size",
       "\" is already in place: it stays as it is (required size", "in the folder"},
  };
  const fs::path dir = test::TestFolder("image_advice");
  const std::string iso = (dir / "Trip.iso").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    if (std::string(c.language) == "English") {
      ASSERT_TRUE(shown.Loc().SetSelected(nullptr));
    }
    fs::remove(iso);
    const QString made = ImageAdvice(iso, false);
    std::ofstream(iso) << "an image";
    const QString replaced = ImageAdvice(iso, false);
    const QString in_place = ImageAdvice(iso, true);
    for (const auto& [advice, words] :
         {std::pair{made, c.made}, std::pair{replaced, c.replaced}, std::pair{in_place, c.in_place}}) {
      EXPECT_TRUE(advice.contains(QString::fromUtf8(words))) << advice.toStdString();
      EXPECT_FALSE(advice.contains(QString::fromUtf8(c.folder))) << advice.toStdString();
    }
  }
}

// The window's add-file dialog, whose title names subtitle files, lists them among the
// supported files.
TEST(UserWords, TheAddFileDialogListsSubtitleFilesWithTheSupportedOnes)
{
  test::OffscreenApp();
  test::TWindowHarness harness;
  TFrm_LumveroMain& window = harness.Window();
  window.show();
  QString title, supported;
  QTimer::singleShot(0, &window, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return; // the checks below tell
    title = dialog->windowTitle();
    supported = dialog->nameFilters().value(0);
    dialog->reject();
  });
  window.findChild<QAction*>("ActAddSegment")->trigger();
  EXPECT_TRUE(title.contains("subtitle")) << title.toStdString();
  for (const char* mask : {"*.avi", "*.srt", "*.ssa", "*.idx", "*.sub"})
    EXPECT_TRUE(supported.contains(QString::fromUtf8(mask))) << mask << " in " << supported.toStdString();
}

// The smaller texts, in French and in English: the log's line when there is no system bus,
// the content editor's first header, the stream language list and the name the tree then
// shows, and the DVD-Video standard named as such.
TEST(UserWords, SmallerTextsReadInTheUserLanguage)
{
  // No bus reachable: the power requests say so in the log.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  test::TShippedLanguage shown("fr_FR.UTF-8");
  ASSERT_NE(shown.Loc().selected(), nullptr);
  struct Case
  {
    const char* language;
    const char* no_bus;
    const char* queue_header;
    const char* english_item; // the list's line for English, and the tree's name after it
    const char* english_name;
    const char* standard;
  };
  const Case cases[] = {
      {"French", "Pas de bus système : l'ordinateur pourrait se mettre en veille pendant la conversion",
       "Files d'attente -->", "Anglais (en)", "Anglais", "Norme DVD-Vidéo"},
      {"English", "No system bus: the computer may sleep during the conversion", "Queue List-->",
       "English (en)", "English", "DVD-Video standard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    if (std::string(c.language) == "English") {
      ASSERT_TRUE(shown.Loc().SetSelected(nullptr));
    }
    {
      TCustomLog log;
      log.ClearFiles();
      log.Start();
      auto platform = MakeSessionPowerRequests();
      TPowerManager power(*platform, TPowerWishes{true, false, false, false});
      std::vector<std::string> lines;
      for (const TLogRecordPtr& r : log.LogEvents())
        lines.push_back(r->localised);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.no_bus), 1) << Joined(lines);
    }

    Tinput_titlesets project;
    auto* ts = static_cast<Tinput_titleset*>(project.Add());
    EXPECT_EQ(TTitlesetContentGrid(*ts).ColumnTitle(0), c.queue_header);

    const int english = LanguageBoxIndex("eng");
    ASSERT_GE(english, 0);
    const std::string item = LanguageBoxItems()[std::size_t(english)].text;
    EXPECT_EQ(item, c.english_item);
    Tbase_output_stream* sound = ts->output.audio.AddStream();
    sound->st_codec_id = AV_CODEC_ID_AC3;
    sound->channels = 2;
    OutAudioChoice choice = OutAudioChoiceOf(*sound);
    choice.language_text = item;
    ApplyOutAudioChoice(*sound, choice);
    const std::vector<std::string> texts = TreeTexts(project);
    EXPECT_TRUE(AnyStartsWith(texts, c.english_name)) << Joined(texts);

    ProjectTree tree(&project);
    bool named = false;
    std::function<void(const TreeNode&)> walk = [&](const TreeNode& n) {
      named = named || TreeNodeHint(n).find(c.standard) != std::string::npos;
      for (int i = 0; i < n.ChildCount(); ++i)
        walk(*n.Child(i));
    };
    for (int r = 0; r < tree.RootCount(); ++r)
      walk(*tree.Root(r));
    EXPECT_TRUE(named) << c.standard;
  }
}

// A conversion's log, in French and in English, names the resampler without the maker's tag.
TEST(UserWords, AConversionLogsTheResamplerWithoutTheMakersTag)
{
  test::TShippedLanguage shown("fr_FR.UTF-8");
  ASSERT_NE(shown.Loc().selected(), nullptr);
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  // A small picture: the conversion resizes it.
  const std::string clip =
      test::MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/ui_media", "small_1s.mp4",
                          "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000:duration=1 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(clip.empty());
  struct Case
  {
    const char* language;
    const char* resampler; // the resize line's start
  };
  const Case cases[] = {
      {"French", "Traitement vidéo : rééchantillonneur"},
      {"English", "Video processing: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    if (std::string(c.language) == "English") {
      ASSERT_TRUE(shown.Loc().SetSelected(nullptr));
    }
    const fs::path dir = test::TestFolder(std::string("run_") + c.language);
    TCustomLog log;
    log.ClearFiles();
    log.Start();
    test::TWindowHarness harness;
    TLumveroSettings& settings = harness.settings.Settings();
    settings.SetGen_Workingfolder((dir / "work").string());
    settings.Enc_target_size = test::kTestTargetMb;
    settings.Burn_On_Dvd = false;
    harness.log = &log;
    TMainJob& job = harness.Job();
    TFrm_LumveroMain& window = harness.Window();
    window.show();
    window.AddFiles({QString::fromStdString(clip)});
    ASSERT_EQ(job.Project().Count(), 1);
    window.findChild<QPushButton*>("Btconvert")->click();
    ASSERT_TRUE(test::WaitForRunEnd(window));
    EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS);
    std::vector<std::string> lines;
    for (const TLogRecordPtr& r : log.LogEvents())
      lines.push_back(r->localised);
    bool resized = false;
    for (const std::string& line : lines) {
      if (line.find(c.resampler) != std::string::npos && line.find("->") != std::string::npos) {
        resized = true;
        EXPECT_EQ(line.find("QEL"), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(resized) << Joined(lines);
  }
}

// The scan of the code finds a text a log or a window gets built from a format that no
// table translates; one translated before it is filled in is a text of the tables.
TEST(UserWords, TheTextScanFindsTextsBuiltFromAFormat)
{
  const fs::path dir = test::TestFolder("built_scan") / "src" / "app";
  fs::create_directories(dir);
  std::ofstream(dir / "check.cpp") << R"cpp(
void Warn(std::vector<std::string>& warnings, int n, double s)
{
  char text[200];
  std::snprintf(text, sizeof text, "Title %d is %.2f sec. long", n, s);
  warnings.push_back(text);
  warnings.push_back(SafeFormat("Chapter %d is missing", {n}));
  warnings.push_back(SafeFormat(LocalisedText("Title %d is kept"), {n}));
  char name[16];
  std::snprintf(name, sizeof name, "VTS_%02d_0", n);
}
)cpp";
  std::map<std::string, bool> found; // text, shown untranslated
  for (const auto& t : tools::ScanSourceTexts(dir.parent_path().string()))
    found[t.text] = t.untranslated;
  const std::map<std::string, bool> expected = {
      {"Title %d is %.2f sec. long", true},
      {"Chapter %d is missing", true},
      {"Title %d is kept", false},
  };
  EXPECT_EQ(found, expected);
}

} // namespace
} // namespace qv
