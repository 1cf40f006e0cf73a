// Every text a French user reads, from the first window to the burnt image: the windows and
// their dialogs, the project dialogs, the log and the window's texts through a conversion
// burnt to an image, and the texts of the disc's menus. A text is French when the French
// string table explains it: it is no English original the table translates otherwise, and
// each of its words is a word of some French translation (or of Qt's own French for its
// standard buttons), unless it is the user's data (paths, the template's own texts, the
// languages' own names).
#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/tree_editors.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "event_waits.h"
#include "foundation/cpu_info.h"
#include "foundation/iso639.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "production/menu_builder.h"
#include "project/dvd_project.h"
#include "project/menu_scene.h"
#include "project/menu_template.h"
#include "shipped_language.h"
#include "subtitles/subtitle_map32.h"
#include "ui/burn_dialogs.h"
#include "ui/language_list.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "window_catalogue.h"
#include "window_harness.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace qv {
namespace {

struct TFrench : test::TShippedLanguage
{
  TFrench() : TShippedLanguage("fr_FR.UTF-8") {}
};

using TSeenTexts = std::vector<std::pair<std::string, std::string>>; // where, text

// Words that read the same in French, though no French text of the table uses them yet.
const std::pair<const char*, const char*> kSameInBoth[] = {
    {"quivandadvd", "the program's name"},
    {"qel", "the maker's name"},
    {"pid", "the process number's abbreviation, the same in French"},
};

// Texts whose %s is the codec library's own description of a format or a stream.
const char* const kLibraryDescriptions[] = {
    "Input file type: %s",
    "Decoding %s with %d threads",
    "Encoding %s with %d threads",
    "Output Stream #%d (VIDEO) - %s",
    "Output Stream #%d (VIDEO) - %s, pulldown: %.3f -> %.2f Fps",
    "Output Stream #%d (VIDEO) - %s, frame compensation: %.3f -> %.2f Fps",
    "Output Stream #%d (AUDIO) - %s",
    "Output Stream #%d (AUDIO) [COPY] - %s",
    "Output Stream #%d (AUDIO) [Level at %d%%] - %s",
    "Output Stream #%d (SUBTITLE) - %s"};

// The words of a text, lower case, without markup, placeholders and mnemonics.
std::vector<std::string> Words(const std::string& text)
{
  // Markup and colours separate words; placeholders and mnemonics are none.
  static const QRegularExpression separators(QStringLiteral("<[^>]*>|&[a-z]+;|#[0-9A-Fa-f]{6}\\b"));
  static const QRegularExpression noise(QStringLiteral("%[-0-9.]*[a-zA-Z]|%\\d|\\{[a-z_,]*\\}|&(?=\\S)"));
  static const QRegularExpression word(QStringLiteral("\\p{L}+"));
  const QString plain = QString::fromStdString(text).replace(separators, QStringLiteral(" ")).remove(noise);
  std::vector<std::string> out;
  for (auto it = word.globalMatch(plain); it.hasNext();)
    out.push_back(it.next().captured().toLower().toStdString());
  return out;
}

// What the French table says, and the user's data that no table has to explain.
class TFrenchCheck
{
public:
  explicit TFrenchCheck(TLocaliser& loc)
  {
    auto take = [this](const std::string& original, const std::string& french) {
      AddFrench(french);
      if (french != original) translated_[original] = french;
    };
    for (int i = 0; i < loc.in_code.Count(); ++i)
      take(loc.in_code[i].original, loc.in_code[i].locale);
    for (int i = 0; i < loc.in_comps.Count(); ++i)
      take(loc.in_comps[i].original, loc.in_comps[i].locale);
    // Qt's own French for the standard buttons its dialogs show.
    for (const char* button : {"OK",         "Cancel",
                               "Yes",        "No",
                               "Close",      "Apply",
                               "Reset",      "Help",
                               "Save",       "Open",
                               "Discard",    "Abort",
                               "Retry",      "Ignore",
                               "Yes to All", "No to All",
                               "Save All",   "Restore Defaults",
                               "Don't Save", "Close without Saving"})
      AddFrench(QCoreApplication::translate("QPlatformTheme", button).toStdString());
    for (const auto& [w, why] : kSameInBoth)
      french_.insert(w);
    // A language is named in its own script, as the disc's menus and the lists name it,
    // the lists with its code.
    for (const TISO639_Table& row : Iso639Table().subspan(1))
      for (const std::string& name : {std::string(row.Name ? row.Name : ""),
                                      row.latin_name ? LocalisedText(row.latin_name) : std::string()})
        if (!name.empty()) {
          Data(name + " (" + std::string(row.Iso639_1, 2) + ")");
          Data(name);
        }
    // The library's descriptions in the lines that show them.
    for (const char* original : kLibraryDescriptions)
      if (const Tin_code_string* e = loc.in_code.Find(original))
        described_.push_back(DescribedPattern(QString::fromStdString(e->locale)));
  }

  std::size_t Translations() const { return translated_.size(); }
  void Data(const std::string& d)
  {
    if (!d.empty()) data_.push_back(Plain(d));
  }

  // Empty when the text is French; else what is not.
  std::string Fault(const std::string& shown) const
  {
    std::string text = Plain(shown);
    if (QString::fromStdString(text).contains("stdio", Qt::CaseInsensitive)) return "it names \"stdio\"";
    static const QRegularExpression unit(QStringLiteral("\\d\\s*[KMGT]?b\\."));
    if (auto m = unit.match(QString::fromStdString(text)); m.hasMatch())
      return "the English size \"" + m.captured().toStdString() + "\"";
    if (auto it = translated_.find(shown); it != translated_.end())
      return "the English text, French \"" + it->second + "\"";
    for (const QRegularExpression& d : described_)
      if (auto m = d.match(QString::fromStdString(text)); m.hasMatch()) {
        QString t = QString::fromStdString(text);
        for (int i = m.lastCapturedIndex(); i >= 1; --i)
          t.replace(m.capturedStart(i), m.capturedLength(i), QStringLiteral(" "));
        text = t.toStdString();
        break;
      }
    std::vector<std::string> data = data_;
    std::sort(data.begin(), data.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& d : data)
      for (std::size_t at; (at = text.find(d)) != std::string::npos;)
        text.replace(at, d.size(), " ");
    // A run's random token (the partial image's private name) is data too.
    static const QRegularExpression token(QStringLiteral("[0-9a-f]{32}"));
    text = QString::fromStdString(text).replace(token, QStringLiteral(" ")).toStdString();
    for (const std::string& w : Words(text))
      if (w.size() > 1 && !french_.count(w)) return "\"" + w + "\" is in no French text";
    return {};
  }

private:
  // A French text with the library's descriptions (its %s) caught, the numbers skipped.
  static QRegularExpression DescribedPattern(const QString& french)
  {
    static const QRegularExpression placeholder(QStringLiteral("%[-0-9.]*[a-z]|%%"));
    QString pattern = "^";
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(french); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      pattern += QRegularExpression::escape(french.mid(at, m.capturedStart() - at));
      pattern += m.captured() == "%s" ? QStringLiteral("(.*)") : QStringLiteral(".*?");
      at = m.capturedEnd();
    }
    return QRegularExpression(pattern + QRegularExpression::escape(french.mid(at)) + "$");
  }
  // A text as read: markup and line breaks are blanks, break points are nothing.
  static std::string Plain(const std::string& text)
  {
    static const QRegularExpression markup(QStringLiteral("<[^>]*>|&[a-z]+;"));
    return QString::fromStdString(text).remove(QChar(0x200B)).replace(markup, " ").simplified().toStdString();
  }

  void AddFrench(const std::string& text)
  {
    for (std::string& w : Words(text))
      french_.insert(std::move(w));
  }

  std::set<std::string> french_;
  std::map<std::string, std::string> translated_;
  std::vector<std::string> data_;
  std::vector<QRegularExpression> described_;
};

// What a window shows through Qt: its title, the texts of its visible widgets, the hints of
// every widget and the items of every list and combo (a page, a mode or an editor shows the
// hidden ones later), the commands of its menus.
TSeenTexts WindowTexts(QWidget& window)
{
  TSeenTexts out{{"title", window.windowTitle().toStdString()}};
  const std::string name = window.objectName().toStdString();
  auto see = [&](const QObject* o, const char* what, const QString& text) {
    if (!text.isEmpty())
      out.emplace_back(name + "." + o->objectName().toStdString() + what, text.toStdString());
  };
  for (QWidget* w : window.findChildren<QWidget*>()) {
    see(w, ".hint", w->toolTip());
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) {
        see(w, ".item", c->itemText(i));
        see(w, ".item hint", c->itemData(i, Qt::ToolTipRole).toString());
      }
    if (!w->isVisibleTo(&window)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) see(w, ".text", l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) see(w, ".text", b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) see(w, ".title", g->title());
    if (auto* e = qobject_cast<QLineEdit*>(w)) see(w, ".placeholder", e->placeholderText());
    if (auto* b = qobject_cast<QStatusBar*>(w)) see(w, ".message", b->currentMessage());
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i)
        see(w, ".tab", t->tabText(i));
  }
  for (QAction* a : window.findChildren<QAction*>()) {
    if (a->isSeparator()) continue;
    see(a, ".text", a->text());
    if (a->toolTip() != QString(a->text()).remove('&')) see(a, ".hint", a->toolTip());
    see(a, ".status", a->statusTip());
  }
  // The list of the program's languages names each by its own name, so that a user finds
  // theirs: "English" there is right in a French window.
  std::set<std::string> own_names;
  for (const TLocaleListBox* list : window.findChildren<TLocaleListBox*>())
    own_names.insert(list->objectName().toStdString() + ".row");
  for (auto& t : test::ViewTexts(window, true, true))
    if (!own_names.count(t.first)) out.push_back(std::move(t));
  return out;
}

// The texts of a burn window as they change; its Burn button is clicked once it may be.
std::function<void(TFrm_CheckMedia&)> WatchBurnWindow(TSeenTexts& seen, int& opened)
{
  return [&seen, &opened](TFrm_CheckMedia& d) {
    ++opened;
    d.SetTickMs(10);
    auto* timer = new QTimer(&d);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, &d, [&seen, &d] {
      for (auto& t : WindowTexts(d))
        if (std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(std::move(t));
      if (auto* burn = d.findChild<QPushButton*>("BtBurn"); burn->isEnabled()) burn->click();
    });
    timer->start();
  };
}

// The main window's changing texts (status bar, status text, title, tray hint) each time one
// of them changes, however fast.
void FollowMainWindow(TFrm_LumveroMain& window, QTimer& watch, TSeenTexts& seen)
{
  auto look = [&seen, &window] {
    for (auto [where, text] :
         {std::pair{"status bar", window.statusBar()->currentMessage()},
          std::pair{"status", window.HTML_Status()}, std::pair{"title", window.windowTitle()},
          std::pair{"tray", window.TrayHint()}})
      if (!text.isEmpty() && (seen.empty() || seen.back().second != text.toStdString()))
        seen.emplace_back(where, text.toStdString());
  };
  watch.setInterval(2);
  QObject::connect(&watch, &QTimer::timeout, &window, look);
  QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &window, look);
  watch.start();
}

// The title and kinds of files of the file dialog a command of the window opens.
TSeenTexts ProjectDialogTexts(TFrm_LumveroMain& window, const char* action)
{
  TSeenTexts out;
  QTimer::singleShot(0, &window, [&out] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    out.emplace_back("project dialog title", dialog->windowTitle().toStdString());
    static const QRegularExpression masks(QStringLiteral("\\([^()]*\\)"));
    for (const QString& f : dialog->nameFilters())
      out.emplace_back("project dialog kind", QString(f).remove(masks).toStdString());
    dialog->reject();
  });
  window.findChild<QAction*>(action)->trigger();
  return out;
}

// Every text of every menu page the builder makes for the project's disc.
TSeenTexts DiscMenuTexts(Tinput_titlesets& project)
{
  const TMenu_Template& tmpl = project.menu_template;
  TAdvanced_menu_encoder b;
  b.TypeSettings.Assign(tmpl.TypeSettings);
  b.BuildTitleMenu(tmpl, project.snaps, project);
  for (int i = 0; i < project.Count(); ++i) {
    Tinput_titleset& ts = *project.Segment(i);
    std::vector<std::string> audio, subtitles;
    for (int k = 0; k < ts.output.audio.Count(); ++k)
      audio.push_back(ts.output.audio.Streams(k)->thumb_label);
    for (int k = 0; k < ts.output.subtitle.Count(); ++k)
      subtitles.push_back(ts.output.subtitle.Streams(k)->thumb_label);
    b.BuildAudioSttMenu(tmpl, ts.snaps, audio, subtitles, true);
    b.BuildChapterMenu(tmpl, ts.snaps, ts.Chapters);
    b.BuildRootMenu(tmpl, ts.snaps, false);
  }
  TSeenTexts out;
  for (int p = 0; p < b.Count(); ++p) {
    const TMenu_Scene* page = b.scenes(p);
    for (int k = 0; k < page->blocks.Count(); ++k)
      for (int g = 0; g < page->blocks.Scene_Items(k)->Gfx.Count(); ++g)
        if (const TMenu_Graphic* x = page->blocks.Scene_Items(k)->Gfx.Scene_Graphics(g);
            x->gfx_type == GT_TEXT)
          out.emplace_back("disc menu", x->value());
  }
  return out;
}

// The project's data: the template's own name and description, the pictures it draws, the
// library's descriptions of the source's streams.
void AddProjectData(TFrenchCheck& french, Tinput_titlesets& project)
{
  Tlocalized_names& names = project.menu_template.localized_names;
  french.Data(names.Getbest_name(project.menu_template.locale)->template_name);
  french.Data(names.Getbest_name(project.menu_template.locale)->Description);
  for (int i = 0; i < project.Count(); ++i) {
    const Tinput_titleset& ts = *project.Segment(i);
    const TBase_av_file* source = ts.FileSet.av_Files(0);
    // What the codec library says of a stream, after the kind the log names in French.
    for (int k = 0; source && k < source->base_stream_count(); ++k) {
      const std::string& d = source->base_stream(k)->description;
      french.Data(d.substr(d.find(':') == std::string::npos ? 0 : d.find(':') + 1));
    }
    for (int k = 0; k < ts.snaps.Count(); ++k)
      if (const TMenu_customizer* c = ts.snaps.customizers(k);
          c->gfx_type != GT_TEXT && !c->value().empty()) {
        french.Data(c->value());
        french.Data(std::filesystem::path(c->value()).filename().string());
      }
  }
}

// The first titleset's preview, and the details under its slider once the slider moves;
// empty when the preview does not show.
std::string PreviewDetails(TFrm_LumveroMain& window)
{
  auto* tree = window.findChild<QTreeView*>("TVSegments");
  tree->setCurrentIndex(tree->model()->index(1, 0));
  window.SetPreview_Mode(PM_SEGMENT);
  auto* slider = window.findChild<QSlider*>("SlPreview");
  if (!QTest::qWaitFor([&] { return slider->isVisible(); }, 120000)) return {};
  slider->setValue(slider->value() + 1);
  return window.findChild<QLabel*>("LbpreviewDetails")->text().toStdString();
}

// The hint over the second chapter's pin on the slider, and the editor of a chapter's menu
// picture: its kinds of picture, its hints and the title of its file prompt.
TSeenTexts ChapterPinAndPictureTexts(TFrm_LumveroMain& window)
{
  TSeenTexts out;
  window.SlPreviewMarkOver(1, true);
  out.emplace_back("chapter pin hint", window.findChild<QSlider*>("SlPreview")->toolTip().toStdString());
  window.SlPreviewMarkOver(1, false);

  auto* tree = window.findChild<QTreeView*>("TVSegments");
  const QModelIndex line =
      test::FindTreeNode(*static_cast<ProjectTreeModel*>(tree->model()),
                         [](const TreeNode& n) { return n.role == TreeNodeRole::ChapterThumbnail; });
  if (!line.isValid()) return out;
  tree->setCurrentIndex(line);
  tree->edit(line);
  QApplication::processEvents();
  QWidget* frame = window.findChild<QWidget*>("frame_Thumbnail_settings");
  if (!frame) return out;
  for (auto& t : WindowTexts(*frame))
    out.push_back(std::move(t));
  QTimer::singleShot(0, &window, [&out] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      out.emplace_back("picture prompt title", dialog->windowTitle().toStdString());
      dialog->reject();
    }
  });
  auto* kind = frame->findChild<QComboBox*>("cb_thumbnail_kind");
  const int custom = ThumbnailCustomFileEntry(false);
  kind->setCurrentIndex(custom);
  emit kind->activated(custom);
  window.EndTreeEdit();
  return out;
}

TEST(FrenchUser, EveryTextOfTheWindowItsDialogsTheLogAndTheDiscMenusIsFrench)
{
  TFrench fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  TFrenchCheck french(loc);
  ASSERT_GT(french.Translations(), 400u);
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::Clip44k();
  ASSERT_FALSE(clip.empty());
  const std::filesystem::path dir = std::filesystem::weakly_canonical(test::TestFolder("french_user"));
  for (const std::string& d :
       {dir.string(), (dir / "work").string(), clip, std::filesystem::path(clip).filename().string(),
        CpuInfo().ProcessorNameText(), std::string(QV_SOURCE_DIR),
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString()})
    french.Data(d);
  TSeenTexts seen;

  // Every window and dialog of the program, made while French is shown.
  tools::ForEachProgramWindow([&](QWidget& window) {
    window.show();
    QApplication::processEvents();
    for (auto& t : WindowTexts(window))
      seen.push_back(std::move(t));
    window.hide();
  });

  TCustomLog log;
  log.ClearFiles();
  log.Start();
  int burnWindows = 0;
  test::TWindowHarness harness;
  TLumveroSettings& settings = harness.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.menu_template_name = "Black Mirror";
  settings.Enc_target_size = test::kTestTargetMb;
  settings.Burn_On_Dvd = true;
  settings.Burn_Writer = '@'; // the image in the working folder
  harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  harness.log = &log;
  harness.hooks.burn_window_opened = WatchBurnWindow(seen, burnWindows);
  TMainJob& job = harness.Job();
  TFrm_LumveroMain& window = harness.Window();
  window.show();
  TSeenTexts dialogs = ProjectDialogTexts(window, "ActLoadProject");

  // A French sound track, English subtitles and a second chapter. The subtitle file is read as
  // French: the log names its language as the tree does.
  settings.Stt_default_language = "fr";
  window.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  Tinput_titleset& ts = *job.Project().Segment(0);
  std::ofstream(dir / "talk.srt") << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";
  ASSERT_EQ(job.AddSubtitleStreams(0, {(dir / "talk.srt").string()}), 1);
  french.Data("talk.srt");
  ASSERT_GE(ts.output.audio.Count(), 1);
  ts.output.audio.Streams(0)->Setlanguage("fr");
  ts.output.subtitle.Streams(0)->Setlanguage("en");
  ts.Chapters.Add_New_Chapter(1500000);
  for (auto& t : ProjectDialogTexts(window, "ActSaveProjectAs"))
    dialogs.push_back(std::move(t));
  for (const std::string expected : {"Ouvrir un projet QuivandaDVD", "Enregistrer le projet QuivandaDVD",
                                     "Projets QuivandaDVD ", "Tous les fichiers "})
    EXPECT_TRUE(
        std::any_of(dialogs.begin(), dialogs.end(), [&](const auto& t) { return t.second == expected; }))
        << "the project dialogs show no \"" << expected << "\"";
  seen.insert(seen.end(), dialogs.begin(), dialogs.end());
  AddProjectData(french, job.Project());
  const std::string details = PreviewDetails(window);
  EXPECT_FALSE(details.empty()) << "the titleset's preview did not show";
  seen.emplace_back("preview details", details);
  const TSeenTexts pinAndPicture = ChapterPinAndPictureTexts(window);
  for (const char* where : {"chapter pin hint", "picture prompt title"})
    EXPECT_TRUE(std::any_of(pinAndPicture.begin(), pinAndPicture.end(),
                            [&](const auto& t) { return t.first == where && !t.second.empty(); }))
        << "no " << where << " was seen";
  for (const auto& [where, title] : pinAndPicture) {
    if (where == "picture prompt title") {
      EXPECT_NE(title, LocalisedText("Select a video, audio or subtitle file"))
          << "the picture is asked for as a media file";
    }
  }
  seen.insert(seen.end(), pinAndPicture.begin(), pinAndPicture.end());

  QTimer watch;
  FollowMainWindow(window, watch, seen);
  window.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(window));
  watch.stop();
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  EXPECT_EQ(burnWindows, 1);
  for (auto& t : WindowTexts(window))
    seen.push_back(std::move(t));
  log.Stop();
  for (const TLogRecordPtr& r : log.LogEvents())
    if (r->Kind != LK_DECORATION) seen.emplace_back("log", r->localised);
  // The subtitle file's line in the titleset report, however the table spaces its colon.
  const std::string subtitleFormat = LocalisedText("SUBTITLE Stream #%d [RAW COPY]: %s");
  const std::string subtitleLead = subtitleFormat.substr(0, subtitleFormat.find("%d"));
  const std::vector<TLogRecordPtr> records = log.LogEvents();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const TLogRecordPtr& r) {
    return r->localised.starts_with(subtitleLead) && r->localised.find("Français") != std::string::npos;
  })) << "the log does not name the subtitle file's language as the tree does";

  // The disc's menus: the fixed texts, the chapters, and the streams' languages named in French.
  const TSeenTexts menus = DiscMenuTexts(job.Project());
  auto shows = [&menus](const std::string& text) {
    return std::any_of(menus.begin(), menus.end(), [&](const auto& t) { return t.second.find(text) == 0; });
  };
  EXPECT_TRUE(shows("Français")) << "the French sound track";
  EXPECT_TRUE(shows("Anglais")) << "the English subtitles";
  EXPECT_FALSE(shows("English")) << "the English subtitles named in English";
  seen.insert(seen.end(), menus.begin(), menus.end());

  std::set<std::string> told;
  for (const auto& [where, text] : seen)
    if (const std::string fault = french.Fault(text); !fault.empty() && told.insert(text).second)
      ADD_FAILURE() << where << " shows \"" << text << "\": " << fault;
  EXPECT_GT(seen.size(), 500u);
}

// A French user stops a burn under way: the log says so as a warning, never in red, and in
// French.
TEST(FrenchUser, ABurnTheUserStopsIsNoErrorInTheLog)
{
  TFrench fr;
  TFrenchCheck french(fr.Loc());
  const std::filesystem::path dir = test::TestFolder("french_burn_stopped");
  // A large image to a file standing in for a drive: the stop comes long before its end.
  const std::filesystem::path image = dir / "Big.iso";
  std::ofstream(image).put('x');
  std::filesystem::resize_file(image, std::uintmax_t(2) << 30);
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  test::TWindowHarness harness;
  TLumveroSettings& settings = harness.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.Burn_Drive_Address = "stdio:" + (dir / "disc.img").string();
  settings.Burn_Writer = 0;
  harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  harness.log = &log;
  harness.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(image.string()); };
  harness.hooks.burn_window_opened = [](TFrm_CheckMedia& d) {
    d.SetTickMs(10);
    test::WhileOpen(d, [&d] {
      auto* burn = d.findChild<QPushButton*>("BtBurn");
      if (!burn->isEnabled()) return false;
      burn->click();
      return true;
    });
  };
  harness.hooks.ask_cancel = [](const QString&) { return true; };
  TMainJob& job = harness.Job();
  TFrm_LumveroMain& window = harness.Window();
  window.show();
  // The user's Cancel at the first progress the window shows.
  bool stopped = false;
  QObject::connect(window.findChild<QProgressBar*>("Pgb_progress"), &QProgressBar::valueChanged, &window,
                   [&](int v) {
                     if (v <= 0 || std::exchange(stopped, true)) return;
                     QTimer::singleShot(0, &window, [&window] { window.ConvertOrCancel(); });
                   });
  ASSERT_TRUE(window.BurnExistingDvd());
  ASSERT_TRUE(test::WaitForRunEnd(window));
  log.Stop();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(job.OperationStatus(), OPS_BURN_CANCELLED);
  const std::string aborted = LocalisedText("User aborted disc write");
  bool said = false;
  for (const TLogRecordPtr& r : log.LogEvents()) {
    EXPECT_NE(r->Kind, LK_ERROR) << "in red: " << r->localised;
    if (r->localised.find(aborted) == std::string::npos) continue;
    said = true;
    EXPECT_EQ(r->Kind, LK_WARNING) << r->localised;
    EXPECT_EQ(french.Fault(r->localised), "") << r->localised;
  }
  EXPECT_TRUE(said) << "the log does not say the user stopped the burn";
}

// The texts of the lines of a log file, without their time and kind.
std::vector<std::string> LogFileTexts(const std::filesystem::path& file)
{
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t kind = line.find('\t');
    const std::size_t text = kind == std::string::npos ? kind : line.find('\t', kind + 1);
    if (text != std::string::npos) out.push_back(line.substr(text + 1));
  }
  return out;
}

// A French user's conversion whose menu texts must shrink: the log names the styles as the
// style editor does, and the log file holds the lines the window's log shows, in French.
TEST(FrenchUser, TheLogFileSpeaksTheWindowsLanguageAndNamesStylesAsTheEditorDoes)
{
  TFrench fr;
  TFrenchCheck french(fr.Loc());
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  InstallTextFitter(); // as the program's start does
  const std::string clip = test::Clip44k();
  ASSERT_FALSE(clip.empty());
  const std::filesystem::path dir = std::filesystem::weakly_canonical(test::TestFolder("french_log"));
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  // The project's name is the title of its menus: far too long for them.
  const std::string name = "Nos inoubliables vacances d'été au bord de la mer avec toute la famille";
  const std::filesystem::path project = dir / (name + ".Quivproj");

  TCustomLog log;
  ConfigureProgramLogFiles(log);
  log.Start();
  test::TWindowHarness harness;
  TLumveroSettings& settings = harness.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.menu_template_name = "Black Mirror";
  settings.Enc_target_size = test::kTestTargetMb;
  settings.Burn_On_Dvd = false;
  harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  harness.log = &log;
  TMainJob& job = harness.Job();
  TFrm_LumveroMain& window = harness.Window();
  window.show();
  window.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_TRUE(job.SaveProject(project.string(), false));
  window.AddFiles({QString::fromStdString(project.string())});
  ASSERT_EQ(job.Project().Count(), 1);

  window.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(window));
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  log.Stop();

  std::set<std::string> shown;
  for (const TLogRecordPtr& r : log.LogEvents())
    shown.insert(r->localised);
  const std::vector<std::string> written = LogFileTexts(dir / "state" / "qel" / "QuivandaDvd.log");
  ASSERT_FALSE(written.empty());
  const std::string reduced =
      SafeFormat(LocalisedText("Menu fit: Text size reduced from %d to %d in style %s"), {0, 0, ""});
  const std::string reducedStart = reduced.substr(0, reduced.find('0'));
  int fits = 0;
  for (const std::string& text : written) {
    if (text.find("Log session") != std::string::npos || text.find("*****") == 0 || text == " ") continue;
    EXPECT_TRUE(shown.count(text)) << "the log file holds a line the window's log does not show: " << text;
    if (text.rfind(reducedStart, 0) != 0) continue;
    ++fits;
    EXPECT_TRUE(text.find("\"Titre\"") != std::string::npos ||
                text.find("\"Étiquette\"") != std::string::npos)
        << text;
    EXPECT_EQ(french.Fault(text), "") << text;
  }
  EXPECT_GT(fits, 0) << "the disc's menus needed no fitting";
}

} // namespace
} // namespace qv
