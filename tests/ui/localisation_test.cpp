// The program in French and back: every window of the program, the texts of its code, the
// string tables against the program itself, and the language list.
#include "app/conversion_status.h"
#include "app/main_job.h"
#include "app/project_tree.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/system_report.h"
#include "app/tree_editing.h"
#include "app/window_state.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "foundation/cpu_info.h"
#include "foundation/format.h"
#include "foundation/iso639.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "production/menu_builder.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/registry_storage.h"
#include "project/type_fonts.h"
#include "shipped_language.h"
#include "text_scan.h"
#include "ui/burn_dialogs.h"
#include "ui/component_texts.h"
#include "ui/language_list.h"
#include "ui/main_window.h"
#include "ui/menu_labels_editor.h"
#include "ui/program_language.h"
#include "ui/project_tree_model.h"
#include "ui/settings_dialog.h"
#include "ui/text_style_editor.h"
#include "ui/tree_editor_frames.h"
#include "window_catalogue.h"
#include "window_harness.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <libavcodec/codec_id.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {
namespace {

// What the codec library says of a stream, after the kind the log names in the user's
// language ("Audio: aac, 48000 Hz" gives " aac, 48000 Hz").
std::string CodecLibraryPart(const std::string& description)
{
  const std::size_t colon = description.find(':');
  return colon == std::string::npos ? description : description.substr(colon + 1);
}

// The program's French, from a French system locale.
struct French : test::TShippedLanguage
{
  French() : TShippedLanguage("fr_FR.UTF-8") {}
};

// English texts whose French differs, with the French.
std::map<std::string, std::string> TranslatedTexts(TLocaliser& loc)
{
  std::map<std::string, std::string> out;
  for (int i = 0; i < loc.in_code.Count(); ++i)
    if (loc.in_code[i].locale != loc.in_code[i].original)
      out[loc.in_code[i].original] = loc.in_code[i].locale;
  for (int i = 0; i < loc.in_comps.Count(); ++i)
    if (loc.in_comps[i].locale != loc.in_comps[i].original)
      out[loc.in_comps[i].original] = loc.in_comps[i].locale;
  return out;
}

// Every text an object shows through the translatable properties, named or not.
std::vector<std::pair<std::string, std::string>> ShownTexts(QWidget& window)
{
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<QObject*> objects{&window};
  // Windows below this one are translated when they show.
  for (QObject* o : window.findChildren<QObject*>())
    if (OwnerWindow(o) == &window) objects.push_back(o);
  for (QObject* o : objects) {
    const std::string where = ComponentPath(o).empty() ? o->metaObject()->className() : ComponentPath(o);
    for (const char* prop : {"Caption", "Hint", "HTMLText", "EmptyText"})
      if (auto t = ReadComponentText(o, prop, -1); t && !t->empty()) {
        out.emplace_back(where + "." + prop, *t);
      }
    for (int i = 0; i < 200; ++i) {
      auto items = ReadComponentText(o, "Items", i);
      if (!items) break;
      out.emplace_back(where + ".Items", *items);
    }
  }
  return out;
}

// The words of a text, lower case.
std::vector<std::string> Words(const std::string& text)
{
  std::vector<std::string> out;
  static const QRegularExpression word(QStringLiteral("\\p{L}+"));
  // Markup and placeholders are no words of the text.
  QString plain = QString::fromStdString(text);
  plain.remove(QRegularExpression(QStringLiteral("<[^>]*>|%[-0-9.]*[a-zA-Z]|\\{[a-z_,]*\\}|&[a-z]+;")));
  plain.remove('&'); // mnemonics
  for (auto it = word.globalMatch(plain); it.hasNext();)
    out.push_back(it.next().captured().toLower().toStdString());
  return out;
}

// Words only English has: every word of the program's English texts that no French text
// uses, less names that stay as they are in French.
std::set<std::string> EnglishOnlyWords(TLocaliser& loc)
{
  std::set<std::string> english, french;
  auto add = [](std::set<std::string>& to, const std::string& text) {
    for (auto& w : Words(text))
      if (w.size() >= 2) to.insert(w);
  };
  for (int i = 0; i < loc.in_code.Count(); ++i) {
    add(english, loc.in_code[i].original);
    add(french, loc.in_code[i].locale);
  }
  for (int i = 0; i < loc.in_comps.Count(); ++i) {
    add(english, loc.in_comps[i].original);
    add(french, loc.in_comps[i].locale);
  }
  // Qt's own texts in English, for the standard buttons and dialogs.
  for (const char* qt : {"Yes",
                         "No",
                         "Cancel",
                         "Close",
                         "Open",
                         "Save",
                         "Apply",
                         "Reset",
                         "Help",
                         "Discard",
                         "Abort",
                         "Retry",
                         "Ignore",
                         "Look in",
                         "File name",
                         "Files of type",
                         "Directory",
                         "Back",
                         "Forward",
                         "Parent Directory",
                         "Create New Folder",
                         "List View",
                         "Detail View"})
    add(english, qt);
  // The file dialogs' list: its columns and the kinds of its rows.
  for (const char* qt : {"Name", "Size", "Date Modified", "Folder", "Drive"})
    add(english, qt);
  // French words that are English words too, and that our French texts happen not to use.
  for (const char* w : {"parent", "message", "date", "type", "question", "article", "page", "document"})
    french.insert(w);
  std::set<std::string> only;
  for (const auto& w : english)
    if (!french.count(w)) only.insert(w);
  for (const char* name :
       {"quivandadvd", "qel",  "dejavu", "sans", "serif", "tahoma", "arial", "iso", "ntfs", "exfat",
        "pal",         "ntsc", "mpeg",   "ac",   "fps",   "kb",     "mb",    "gb",  "tb",   "ok"})
    only.erase(name);
  return only;
}

// The first English-only word of a text, empty when there is none.
std::string EnglishWordIn(const std::string& text, const std::set<std::string>& english)
{
  for (const auto& w : Words(text))
    if (english.count(w)) return w;
  return {};
}

// Whether a component path is one whose texts the program sets from data (language names).
bool Excluded(const TLocaliser& loc, const std::string& where)
{
  const auto& excluded = loc.prop_list.excluded.Items();
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::string& path) { return where.rfind(path + ".", 0) == 0; });
}

// Whether a text of a language list is a language's own name (with its code), or its name in
// the program's language where the machine has no font for its own.
bool IsLanguageName(const TLocaliser& loc, const std::string& text)
{
  for (const TISO639_Table& row : Iso639Table().subspan(1))
    for (const std::string& name : {std::string(row.Name ? row.Name : ""),
                                    row.latin_name ? LocalisedText(row.latin_name) : std::string()}) {
      // A French name spelled as the English one ("Somali") is a translation all the same.
      const Tin_code_string* e = row.latin_name ? loc.in_code.Find(row.latin_name) : nullptr;
      const bool translated = e && !e->locale.empty();
      if (name.empty() || (name != row.Name && name == row.latin_name && !translated))
        continue; // untranslated English
      if (text.rfind(name, 0) == 0 && (text.size() == name.size() || text[name.size()] == ' ')) return true;
    }
  return false;
}

TEST(Localisation, EveryWindowShowsFrenchAndSwitchesBack)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr) << "the user's language is taken at start";
  ASSERT_EQ(loc.selected()->file_name(), "QV4_France.ini");
  TLocale_file* file = loc.selected();
  const auto translated = TranslatedTexts(loc);
  ASSERT_GT(translated.size(), 400u);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  ASSERT_TRUE(english.count("stream") && english.count("yes") && english.count("folder"));

  // Each window is made while French is shown, as the program makes its windows after
  // the language is chosen. Any English a French user would see fails, translated or not.
  int windows = 0;
  tools::ForEachProgramWindow([&](QWidget& window) {
    ++windows;
    window.show();
    QApplication::processEvents();
    auto texts = ShownTexts(window);
    for (auto& t : test::ViewTexts(window))
      texts.push_back(std::move(t));
    for (const auto& [where, text] : texts) {
      // The language lists are filled by code: the languages' names are their own, and
      // whatever else they show is the program's text.
      if (Excluded(loc, where) && (where.find(".Items") == std::string::npos || IsLanguageName(loc, text)))
        continue;
      const std::string word = EnglishWordIn(text, english);
      EXPECT_TRUE(word.empty()) << window.objectName().toStdString() << ": " << where
                                << " shows the English \"" << text << "\" (\"" << word << "\")";
    }
    // Back to English while the window is open: its texts follow.
    ASSERT_TRUE(loc.SetSelected(nullptr));
    for (const auto& t : CollectComponentTexts(&window, loc.prop_list)) {
      if (const Tin_comp_string* e = loc.in_comps.Find(t.Key())) {
        EXPECT_EQ(t.text, e->original) << t.Key();
      }
    }
    window.hide();
    ASSERT_TRUE(loc.SetSelected(file));
  });
  EXPECT_GE(windows, 10);
}

// Qt's own texts: standard buttons, the file dialog and shortcut names follow the language.
TEST(Localisation, QtsOwnButtonsDialogsAndShortcutsFollowTheLanguage)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  EXPECT_EQ(QtTranslationLanguage(loc.selected()), "fr");
  ASSERT_TRUE(fr.language.QtTextsTranslated()) << "Qt's French translations are installed by install-deps.sh";
  const std::set<std::string> english = EnglishOnlyWords(loc);
  auto buttons = [] {
    QMessageBox box(QMessageBox::Question, "t", "q",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QStringList out;
    for (QAbstractButton* b : box.buttons())
      out << b->text();
    return out.join('|').toStdString();
  };
  const std::string shown = buttons();
  EXPECT_EQ(EnglishWordIn(shown, english), "") << shown;
  EXPECT_NE(shown.find("Oui"), std::string::npos) << shown;
  EXPECT_EQ(QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText), "Suppr");
  {
    QFileDialog dialog(nullptr, "t");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    QApplication::processEvents();
    for (const auto& [where, text] : ShownTexts(dialog)) {
      // Folder and file names are the machine's own, not texts of Qt or of the program.
      if (!text.empty() && QFileInfo::exists(QString::fromStdString(text))) continue;
      EXPECT_EQ(EnglishWordIn(text, english), "") << where << ": " << text;
    }
  }
  // Back in English, Qt's texts are English again.
  ASSERT_TRUE(loc.SetSelected(nullptr));
  EXPECT_FALSE(fr.language.QtTextsTranslated());
  EXPECT_NE(buttons().find("Yes"), std::string::npos);
  EXPECT_EQ(QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText), "Del");
}

// The project tree of a titleset with sound, subtitles and chapters, read in French.
TEST(Localisation, ProjectTreeIsFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  Tinput_titlesets project;
  auto* ts = static_cast<Tinput_titleset*>(project.Add());
  auto* file = static_cast<Tinput_file*>(ts->FileSet.Add());
  file->file_name = "/media/clips/vacances.avi";
  file->av_file_type = AVF_AUDIOVIDEO;
  file->duration_from_file = 60000000;
  file->SetQueue_Pos(0);
  auto* sound = ts->output.audio.AddStream();
  sound->st_codec_id = AV_CODEC_ID_AC3;
  sound->channels = 2;
  ts->output.subtitle.AddStream()->language = "fre";
  ts->output.subtitle.AddStream();
  // A chapter takes the name new chapters are given by default.
  ts->Chapters.Add_New_Chapter(0);
  ProjectTree tree(&project);
  ASSERT_GT(tree.RootCount(), 1);
  int nodes = 0;
  std::function<void(const TreeNode&)> walk = [&](const TreeNode& n) {
    ++nodes;
    const std::string text = TreeNodeText(n);
    EXPECT_EQ(EnglishWordIn(text, english), "") << "\"" << text << "\"";
    for (int i = 0; i < n.ChildCount(); ++i)
      walk(*n.Child(i));
  };
  for (int r = 0; r < tree.RootCount(); ++r)
    walk(*tree.Root(r));
  EXPECT_GT(nodes, 20);
  Tinput_titlesets empty;
  EXPECT_EQ(EnglishWordIn(ProjectStatusText(empty), english), "") << ProjectStatusText(empty);

  // The window's status texts beside the tree: the encoding advice, the menu and
  // conversion progress.
  std::vector<std::string> status;
  for (TVideoEncoderPreset preset : {VEP_AUTOMATIC, VEP_SHORT_PROJECT, VEP_LONG_PROJECT})
    for (TVideoEncoderPreset recommended : {VEP_SHORT_PROJECT, VEP_MEDIUM_PROJECT, VEP_LONG_PROJECT,
                                            VEP_VERY_SHORT_PROJECT, VEP_VERYLONG_PROJECT, VEP_IMPOSSIBLE})
      for (std::int64_t target : {4300, 8500}) {
        TTrafficLightInput in;
        in.preset = preset;
        in.recommended = recommended;
        in.target_mb = target;
        if (auto light = TrafficLightFor(in)) status.push_back(light->html);
      }
  status.push_back(MenuEncodingDetails(11, 24, 254.0, 90, 10));
  status.push_back(MenuSceneText(MNUS_TITLE, 0));
  status.push_back(ActionWithRemaining("Conversion", false, 0.01, TTimeEstimate::CoarseText(0.01)));
  for (const TPromptQuestion& q :
       {OverwriteFolderQuestion("/w/vacances"), OverwriteImageQuestion("/w/v.iso")}) {
    status.push_back(q.title);
    status.push_back(q.text);
  }
  // The window translates these when it shows them.
  for (TOperationState st : {OS_IDLE, OS_CONVERTING, OS_BURNING, OS_CANCELLING}) {
    const TWindowStateView v = WindowStateFor(st, false);
    status.push_back(LocalisedText(v.button_caption));
    status.push_back(LocalisedText(v.action_desc));
  }
  status.push_back(LocalisedText(CancelQuestionFor(OS_CONVERTING)));
  status.push_back(LocalisedText(CancelQuestionFor(OS_BURNING)));
  status.push_back(LocalisedText(PauseCaption(true)));
  for (const auto& text : status)
    EXPECT_EQ(EnglishWordIn(text, english), "") << "\"" << text << "\"";
}

// French lines the word check cannot judge: a time's decimal comma and its seconds' leading
// zero, French spacing, and "file(s)", English for files and French for queues, which the
// content editor's total line holds both of.
TEST(Localisation, FrenchTimesAndQueuesReadAsFrench)
{
  French fr;
  ASSERT_NE(fr.Loc().selected(), nullptr);
  const std::pair<std::string, std::string> cases[] = {
      {SafeFormat(LocalisedText("Chapter #%d start at %d:%.2d.%.3d"), {2, 0, 8, 320}),
       "Le chapitre #2 commence à 0:08,320"},
      // French puts a non-breaking space before a question mark.
      {CleanupWorkingFolderQuestion(true).text,
       "La conversion a été annulée.\nVoulez-vous supprimer le dossier DVD de ce projet\u00a0?"},
      {SafeFormat(LocalisedText("Total: %d file(s), %d position(s), %d queue(s) - Total duration ~ %s"),
                  {2, 1, 2, "00:01:00"}),
       "Total : 2 fichier(s), 1 position(s), 2 file(s) d'attente - durée totale ~ 00:01:00"},
  };
  for (const auto& [shown, french] : cases)
    EXPECT_EQ(shown, french);
}

// What a French user sees once a video is added: the tree of a titleset with menus, sound,
// subtitles and chapters, with the hints of its nodes; the log's first lines; the menu
// labels editor with the labels the program starts with.
TEST(Localisation, ALoadedProjectItsLogAndTheMenuLabelsAreFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::filesystem::path dir = test::TestFolder("french_project");
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  LogProcessorReport();

  test::TWindowHarness harness;
  harness.settings.Settings().SetGen_Workingfolder((dir / "work").string());
  harness.settings.Settings().menu_template_name = "Black Mirror";
  harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  harness.log = &log;
  TMainJob& job = harness.Job();
  TFrm_LumveroMain& window = harness.Window();
  window.show();
  const std::string clip = test::Clip44k();
  ASSERT_FALSE(clip.empty());
  window.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  std::ofstream(dir / "talk.srt") << "1\n00:00:00,500 --> 00:00:01,500\nBonjour\n\n";
  ASSERT_EQ(job.AddSubtitleStreams(0, {(dir / "talk.srt").string()}), 1);
  job.Project().Segment(0)->Chapters.Add_New_Chapter(1500000);
  auto* tree = window.findChild<QTreeView*>("TVSegments");
  auto* model = dynamic_cast<ProjectTreeModel*>(tree->model());
  ASSERT_NE(model, nullptr);
  model->Refresh();
  QApplication::processEvents();

  // The template's own texts (its name and description) and the libraries'
  // stream descriptions are not the program's: they are left out of what is read.
  const Tinput_titlesets& project = job.Project();
  Tlocalized_names& names = const_cast<Tlocalized_names&>(project.menu_template.localized_names);
  std::vector<std::string> data = {names.Getbest_name(project.menu_template.locale)->template_name,
                                   names.Getbest_name(project.menu_template.locale)->Description};
  // The files the template's pictures come from, and the processor's name in the log.
  const Tinput_titleset& ts = *project.Segment(0);
  for (int k = 0; k < ts.snaps.Count(); ++k)
    if (const TMenu_customizer* c = ts.snaps.customizers(k); c->gfx_type != GT_TEXT && !c->value().empty())
      data.insert(data.end(), {c->value(), std::filesystem::path(c->value()).filename().string()});
  data.push_back(CpuInfo().ProcessorNameText());
  const TBase_av_file* source = project.Segment(0)->FileSet.av_Files(0);
  for (int i = 0; i < source->base_stream_count(); ++i)
    data.push_back(CodecLibraryPart(source->base_stream(i)->description));
  // The longest first: a name may be part of a path.
  std::sort(data.begin(), data.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  auto withoutData = [&](const std::string& text) {
    // Markup separates words.
    static const QRegularExpression markup(QStringLiteral("<[^>]*>|&[a-z]+;"));
    std::vector<std::string> words = Words(QString::fromStdString(text).replace(markup, " ").toStdString());
    for (const std::string& d : data) {
      const std::vector<std::string> gone = Words(d);
      if (gone.empty()) continue;
      for (auto at = std::search(words.begin(), words.end(), gone.begin(), gone.end()); at != words.end();
           at = std::search(words.begin(), words.end(), gone.begin(), gone.end()))
        words.erase(at, at + std::ptrdiff_t(gone.size()));
    }
    std::string out;
    for (const std::string& w : words)
      out += w + " ";
    return out;
  };

  auto texts = test::ViewTexts(window);
  std::function<void(const QModelIndex&)> hints = [&](const QModelIndex& parent) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      texts.emplace_back("TVSegments.hint", i.data(Qt::ToolTipRole).toString().toStdString());
      hints(i);
    }
  };
  hints({});
  int rows = 0;
  for (const auto& [where, text] : texts) {
    rows += where == "TVSegments.row";
    EXPECT_EQ(EnglishWordIn(withoutData(text), english), "")
        << where << " shows the English \"" << text << "\"";
  }
  EXPECT_GT(rows, 40) << "the titleset's menus are not in the tree";

  TFrm_MenuTextEdit labels(&window);
  QTimer::singleShot(0, &labels, [&] {
    for (const auto& [where, text] : test::ViewTexts(labels))
      EXPECT_EQ(EnglishWordIn(text, english), "") << where << " shows the English \"" << text << "\"";
    EXPECT_EQ(labels.List()->rowCount(), 9);
    labels.reject();
  });
  labels.Execute(harness.settings.Settings());
  log.Stop();
}

// Texts of a burn window as the user reads them: its title, labels, status bar, lists and the
// volume name it does not let the user edit.
std::vector<std::pair<std::string, std::string>> BurnWindowTexts(QDialog& d)
{
  std::vector<std::pair<std::string, std::string>> out{{"burn.title", d.windowTitle().toStdString()}};
  for (QLabel* l : d.findChildren<QLabel*>())
    if (l->isVisible()) out.emplace_back("burn." + l->objectName().toStdString(), l->text().toStdString());
  for (QStatusBar* b : d.findChildren<QStatusBar*>())
    out.emplace_back("burn.status", b->currentMessage().toStdString());
  for (QComboBox* c : d.findChildren<QComboBox*>())
    for (int i = 0; i < c->count(); ++i)
      out.emplace_back("burn." + c->objectName().toStdString(), c->itemText(i).toStdString());
  for (QLineEdit* e : d.findChildren<QLineEdit*>())
    if (e->isReadOnly() || !e->isEnabled()) out.emplace_back("burn.volume", e->text().toStdString());
  return out;
}

// A number written the English way or broken by separators that clash: "13,5,0", "5,,40",
// "13.5". Times keep their milliseconds after a point; versions have more than one point.
std::string MalformedFrenchNumber(const std::string& text)
{
  static const QRegularExpression broken(QStringLiteral("\\d,\\d*,|,,\\d|\\d,,"));
  static const QRegularExpression point(QStringLiteral("(?<![\\d.:])\\d+\\.\\d+(?![\\d.])"));
  const QString t = QString::fromStdString(text);
  if (auto m = broken.match(t); m.hasMatch()) return m.captured().toStdString();
  if (auto m = point.match(t); m.hasMatch()) return m.captured().toStdString();
  return {};
}

// What a user reads in a main window as it goes, however fast it changes: its status bar,
// status text, title and tray hint, each time one of them changes.
struct TShownTexts
{
  std::vector<std::pair<std::string, std::string>> seen;
  QTimer watch;

  void See(std::string where, const QString& text)
  {
    if (!text.isEmpty() && (seen.empty() || seen.back().second != text.toStdString()))
      seen.emplace_back(std::move(where), text.toStdString());
  }
  void Follow(TFrm_LumveroMain& window)
  {
    auto look = [this, &window] {
      See("status bar", window.statusBar()->currentMessage());
      See("status", window.HTML_Status());
      See("title", window.windowTitle());
      See("tray", window.TrayHint());
    };
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, &window, look);
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &window, look);
    watch.start();
  }
  // The burn window's texts as they change; its Burn button is clicked once it may be.
  std::function<void(TFrm_CheckMedia&)> BurnWindow(int& opened)
  {
    return [this, &opened](TFrm_CheckMedia& d) {
      ++opened;
      d.SetTickMs(10);
      auto* timer = new QTimer(&d);
      timer->setInterval(10);
      QObject::connect(timer, &QTimer::timeout, &d, [this, &d] {
        for (auto& [where, text] : BurnWindowTexts(d))
          See(where, QString::fromStdString(text));
        if (auto* burn = d.findChild<QPushButton*>("BtBurn"); burn->isEnabled()) burn->click();
      });
      timer->start();
    };
  }
  // At the end, the window's lists too (the log view among them).
  void Finish(TFrm_LumveroMain& window)
  {
    watch.stop();
    for (auto& t : test::ViewTexts(window))
      seen.push_back(std::move(t));
  }
};

// A French user's whole run: a clip with a menu template and a subtitle converted into an
// image, then, in the next session, that image burned to a drive. The log, the status bar,
// the status text, the window's title, the tray hint and the burn windows are French to the
// end, numbers included.
TEST(Localisation, AConversionAndABurnAreFrenchToTheEnd)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::Clip44k();
  ASSERT_FALSE(clip.empty());
  const std::filesystem::path dir = test::TestFolder("french_run");
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  TShownTexts shown;
  int burnWindows = 0;
  // Data are not the program's texts: paths and file names, the libraries' stream
  // descriptions, the processor's name, the template's texts.
  const std::string drive = "stdio:" + (dir / "disc.img").string();
  std::vector<std::string> data = {dir.string(),
                                   drive,
                                   (dir / "disc.img").string(),
                                   clip,
                                   std::filesystem::path(clip).filename().string(),
                                   CpuInfo().ProcessorNameText()};
  std::filesystem::path image;
  {
    test::TWindowHarness harness;
    TLumveroSettings& settings = harness.settings.Settings();
    settings.SetGen_Workingfolder((dir / "work").string());
    settings.menu_template_name = "Black Mirror";
    settings.Enc_target_size = test::kTestTargetMb;
    settings.Burn_On_Dvd = true;
    settings.Burn_Writer = '@'; // the image in the working folder
    harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
    harness.log = &log;
    harness.hooks.burn_window_opened = shown.BurnWindow(burnWindows);
    TMainJob& job = harness.Job();
    TFrm_LumveroMain& window = harness.Window();
    window.show();
    window.AddFiles({QString::fromStdString(clip)});
    ASSERT_EQ(job.Project().Count(), 1);
    std::ofstream(dir / "talk.srt") << "1\n00:00:00,500 --> 00:00:01,500\nBonjour\n\n";
    ASSERT_EQ(job.AddSubtitleStreams(0, {(dir / "talk.srt").string()}), 1);
    const Tinput_titlesets& project = job.Project();
    Tlocalized_names& names = const_cast<Tlocalized_names&>(project.menu_template.localized_names);
    data.push_back(names.Getbest_name(project.menu_template.locale)->template_name);
    data.push_back(names.Getbest_name(project.menu_template.locale)->Description);
    const TBase_av_file* source = project.Segment(0)->FileSet.av_Files(0);
    for (int i = 0; i < source->base_stream_count(); ++i)
      data.push_back(CodecLibraryPart(source->base_stream(i)->description));
    const Tinput_titleset& ts = *project.Segment(0);
    for (int k = 0; k < ts.snaps.Count(); ++k)
      if (const TMenu_customizer* c = ts.snaps.customizers(k); c->gfx_type != GT_TEXT && !c->value().empty())
        data.insert(data.end(), {c->value(), std::filesystem::path(c->value()).filename().string()});

    shown.Follow(window);
    window.findChild<QPushButton*>("Btconvert")->click();
    ASSERT_TRUE(test::WaitForRunEnd(window));
    shown.Finish(window);
    ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS) << [&] {
      std::string lines;
      for (const TLogRecordPtr& r : log.LogEvents())
        lines += r->Unlocalised + "\n";
      return lines;
    }();
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "work"))
      if (e.path().extension() == ".iso") image = e.path();
    ASSERT_FALSE(image.empty()) << "no image was made";
  }
  {
    // "Burn existing DVD" takes the image to the drive.
    test::TWindowHarness harness;
    TLumveroSettings& settings = harness.settings.Settings();
    settings.SetGen_Workingfolder((dir / "work").string());
    settings.Burn_Writer = 0;
    settings.Burn_Drive_Address = drive;
    harness.log = &log;
    harness.hooks.burn_window_opened = shown.BurnWindow(burnWindows);
    harness.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(image.string()); };
    TFrm_LumveroMain& window = harness.Window();
    window.show();
    shown.Follow(window);
    EXPECT_TRUE(test::BurnExistingToEnd(window, harness.Job()));
    shown.Finish(window);
  }
  log.Stop();
  EXPECT_EQ(burnWindows, 2);
  EXPECT_TRUE(std::filesystem::exists(dir / "disc.img") && std::filesystem::file_size(dir / "disc.img") > 0);
  std::vector<std::pair<std::string, std::string>> seen = std::move(shown.seen);
  for (const TLogRecordPtr& r : log.LogEvents())
    if (r->Kind != LK_DECORATION) seen.emplace_back("log", r->localised);

  std::sort(data.begin(), data.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // What the encoders say of the streams they make follows the stream's number.
  static const QRegularExpression described(
      QStringLiteral("^(Flux de sortie #\\d+ \\([^)]*\\)[^-]*- ).*?(, (?:pulldown|compensation).*)?$"));
  // The encoding status was seen, with its rates written the French way.
  static const QRegularExpression rates(QStringLiteral("\\d,\\d im/s \\(x?\\d+,\\d\\d\\)"));
  // A run's token (in the partial image's name) is data, whatever letters its digits spell.
  static const QRegularExpression token(QStringLiteral("[0-9a-f]{32}"));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& t) {
    return rates.match(QString::fromStdString(t.second)).hasMatch();
  })) << "no encoding status with its rates";
  int logLines = 0;
  for (const auto& [where, text] : seen) {
    // Paths are shown with places to break them at.
    std::string own = QString::fromStdString(text)
                          .remove(QChar(0x200B))
                          .replace(described, "\\1\\2")
                          .replace(token, " ")
                          .toStdString();
    for (const std::string& d : data)
      for (std::size_t at; !d.empty() && (at = own.find(d)) != std::string::npos;)
        own.replace(at, d.size(), " ");
    logLines += where == "log";
    EXPECT_EQ(EnglishWordIn(own, english), "") << where << " shows the English \"" << text << "\"";
    EXPECT_EQ(MalformedFrenchNumber(own), "") << where << " writes a number wrongly: \"" << text << "\"";
  }
  EXPECT_GT(logLines, 30);
}

// The open dialogs' kinds of files are named in French, masks aside.
TEST(Localisation, FileDialogFiltersAreFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  TExtensionFilter filter;
  BuildExtensionFilter(filter);
  for (int kind : {0, 1, 2, 4}) {
    const std::string filters = OpenDialogFilter(filter, ExtensionTypes({kind}));
    ASSERT_FALSE(filters.empty());
    // Each filter is "name (masks)"; the masks and the formats' own names spelled out in
    // parentheses ("AVI (Audio Video Interleave)") are no words of the user's language.
    static const QRegularExpression masks(QStringLiteral("\\([^()]*\\)"));
    QString names = QString::fromStdString(filters).replace(masks, QStringLiteral(" "));
    // Formats' own names stay as they are in French.
    for (const char* format : {"Nullsoft Video", "X-Video", "Ogg vorbis & theora", "Macromedia Flash"})
      names.remove(QString::fromUtf8(format));
    EXPECT_EQ(EnglishWordIn(names.toStdString(), english), "") << filters;
  }
}

// The file dialog the window opens, as a French user reads it: the columns of its list and
// the kind of a folder in it.
TEST(Localisation, FileDialogListIsFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  const std::filesystem::path dir = test::TestFolder("french_dialog");
  std::filesystem::create_directories(dir / "vacances");
  test::TWindowHarness harness;
  TFrm_LumveroMain& window = harness.Window();
  window.show();

  std::vector<std::string> headers;
  std::string folder_kind;
  QTimer::singleShot(0, &window, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return; // the check below tells
    dialog->setDirectory(QString::fromStdString(dir.string()));
    auto* view = dialog->findChild<QTreeView*>("treeView");
    // The list is read on a thread of its own: the folder's row comes, then its kind.
    auto kind = [view] { return view->model()->index(0, 2, view->rootIndex()).data().toString(); };
    if (view && QTest::qWaitFor([&] { return !kind().isEmpty(); }, 120000)) {
      QAbstractItemModel* model = view->model();
      for (int c = 0; c < model->columnCount(view->rootIndex()); ++c)
        headers.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
      folder_kind = kind().toStdString();
    }
    dialog->reject();
  });
  window.findChild<QAction*>("ActLoadProject")->trigger();
  ASSERT_EQ(headers.size(), 4u) << "the window's open dialog was not seen with its list";
  for (const std::string& header : headers)
    EXPECT_EQ(EnglishWordIn(header, english), "") << "column \"" << header << "\"";
  EXPECT_EQ(EnglishWordIn(folder_kind, english), "") << "a folder's kind \"" << folder_kind << "\"";
}

// The settings as a French user opens them: every list the dialog fills while it opens
// (themes, writers, languages) reads French; the themes keep their stored names.
TEST(Localisation, SettingsListsFilledOnOpeningAreFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  test::TWindowHarness harness;
  harness.settings.Settings().Gen_Theme = "Default";
  harness.settings.Settings().SetGen_Workingfolder(test::TestFolder("work").string());
  TFrm_LumveroMain& window = harness.Window();
  window.show();

  bool seen = false;
  QTimer::singleShot(0, &window, [&] {
    auto* dialog = window.findChild<TFrm_Options*>("Frm_Options");
    if (!dialog) return;
    seen = true;
    auto* themes = dialog->findChild<QListWidget*>("Gen_Theme");
    EXPECT_TRUE(themes && themes->count() > 0 && themes->currentRow() == 0);
    if (themes && themes->currentItem()) {
      EXPECT_EQ(themes->currentItem()->text().toStdString(), "Par défaut");
    }
    for (const auto& [where, text] : ShownTexts(*dialog)) {
      if (Excluded(loc, where) && (where.find(".Items") == std::string::npos || IsLanguageName(loc, text)))
        continue;
      EXPECT_EQ(EnglishWordIn(text, english), "") << where << " shows the English \"" << text << "\"";
    }
    dialog->findChild<QPushButton*>("BtOk")->click();
  });
  window.ExecOptions(0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(harness.settings.Settings().Gen_Theme, "Default") << "the shown name was stored";
}

// The letters of a text the font's own face lacks (blanks aside), as the menu pages draw it.
std::u32string LettersTheFaceLacks(const TFont& font, const std::string& text)
{
  const TGPFont face = ResolveFont(font.Name, font.Size, font.Style & (fsBold | fsItalic));
  std::u32string lacking;
  FT_Library lib = nullptr;
  FT_Face ft = nullptr;
  if (face.File.empty() || FT_Init_FreeType(&lib) != 0) return U"(no font)";
  if (FT_New_Face(lib, face.File.c_str(), face.FaceIndex, &ft) != 0) {
    FT_Done_FreeType(lib);
    return U"(no font)";
  }
  for (char32_t c : QString::fromStdString(text).toStdU32String())
    if (c > U' ' && FT_Get_Char_Index(ft, FT_ULong(c)) == 0) lacking += c;
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  return lacking;
}

// Tracks in languages of scripts a menu font may lack are named in the program's language on
// the audio page of every shipped template, in French as in English; the menu font draws
// every letter of their labels.
TEST(Localisation, TrackLabelsNameTheirLanguageInLettersTheMenuFontDraws)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  TLocale_file* french = loc.selected();
  struct Run
  {
    TLocale_file* file;
    std::vector<std::string> names;
  };
  const Run runs[] = {{nullptr, {"Hindi", "Japanese", "Thai"}}, {french, {"Hindi", "Japonais", "Thaï"}}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.file ? "French" : "English");
    ASSERT_TRUE(loc.SetSelected(run.file));
    Tbase_output_streams tracks(nullptr, kMediaAudio,
                                [](Collection* c) { return std::make_unique<Tbase_output_stream>(c); });
    std::vector<std::string> labels;
    for (const char* code : {"hi", "ja", "th"}) {
      Tbase_output_stream* t = tracks.AddStream();
      t->st_codec_id = AV_CODEC_ID_AC3;
      t->channels = 1;
      t->Setlanguage(code);
      labels.push_back(t->thumb_label);
    }
    std::vector<std::string> expected;
    for (const std::string& name : run.names)
      expected.push_back(name + ", AC3, " + SafeFormat(LocalisedText("%d ch."), {1}));
    EXPECT_EQ(labels, expected);
    for (const char* folder : {"black_mirror", "motion_reel", "title_gallery", "plain_text"}) {
      SCOPED_TRACE(folder);
      TMenu_Template tmpl;
      tmpl.file_name = std::string(QV_SOURCE_DIR) + "/resources/templates/" + folder + "/" + folder + ".ini";
      ASSERT_TRUE(tmpl.LoadFromFile(false));
      Tinput_titlesets project;
      project.Add();
      TAdvanced_menu_encoder pages;
      pages.TypeSettings.Assign(tmpl.TypeSettings);
      pages.BuildAudioSttMenu(tmpl, project.Segment(0)->snaps, labels, {}, true);
      std::set<std::string> drawn;
      for (int p = 0; p < pages.Count(); ++p)
        for (int b = 0; b < pages.scenes(p)->blocks.Count(); ++b) {
          const TMenu_Graphics& gfx = pages.scenes(p)->blocks.Scene_Items(b)->Gfx;
          for (int g = 0; g < gfx.Count(); ++g) {
            const TMenu_Graphic* x = gfx.Scene_Graphics(g);
            if (x->gfx_type != GT_TEXT || std::find(labels.begin(), labels.end(), x->value()) == labels.end())
              continue;
            drawn.insert(x->value());
            const TFont& font = pages.TypeSettings.GetUsedSetting(x->Style)->Font;
            const std::u32string lacking = LettersTheFaceLacks(font, x->value());
            EXPECT_TRUE(lacking.empty()) << "\"" << x->value() << "\" in " << font.Name << " lacks \""
                                         << QString::fromStdU32String(lacking).toStdString() << "\"";
          }
        }
      EXPECT_EQ(drawn.size(), labels.size()) << "the audio page shows every track";
    }
  }
  ASSERT_TRUE(loc.SetSelected(french));
}

// A shipped template's styles in French: the text-style editor and the menu text's style box
// show the names the program knows in French, and what they hand back keeps the stored names.
TEST(Localisation, ShippedTemplateStyleNamesShowFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  const std::set<std::string> english = EnglishOnlyWords(loc);
  TMenu_Templates templates;
  const TMenu_Template* shipped = templates.Load_Template(
      std::string(QV_SOURCE_DIR) + "/resources/templates/plain_text/plain_text.ini", false);
  ASSERT_NE(shipped, nullptr);
  TTypeSettingList styles(TSU_VIDEO);
  styles.Assign(shipped->TypeSettings);
  ASSERT_GE(styles.Count(), 4);
  // A name the user gave stays as it is.
  auto* own = static_cast<TTypeSettingEntry*>(styles.Add());
  own->SetDefaults();
  own->Name = "Generique";
  std::vector<std::string> stored;
  for (int i = 0; i < styles.Count(); ++i)
    stored.push_back(styles.Settings(i)->Name);

  test::TWindowHarness harness;
  TFrm_LumveroMain& window = harness.Window();
  std::vector<std::string> shown;
  std::string caption;
  QTimer::singleShot(0, &window, [&] {
    auto* editor = window.findChild<TFrm_TypeSettings*>("Frm_TypeSettings");
    if (!editor) return;
    auto* box = editor->findChild<QComboBox*>("cb_style_name");
    for (int i = 0; i < box->count(); ++i)
      shown.push_back(box->itemText(i).toStdString());
    shown.push_back(box->currentText().toStdString());
    caption = editor->findChild<QGroupBox*>("gb_style_name")->title().toStdString();
    editor->findChild<QPushButton*>("BtOk")->click();
  });
  std::string name = "Title", sample;
  ASSERT_TRUE(EditTextStyles(&window, styles, name, sample, ""));
  ASSERT_EQ(shown.size(), stored.size() + 1);
  EXPECT_EQ(shown.front(), "Titre");
  EXPECT_EQ(shown.back(), "Titre");
  EXPECT_EQ(shown[shown.size() - 2], "Generique");
  for (const std::string& text : shown)
    EXPECT_EQ(EnglishWordIn(text, english), "") << "the style \"" << text << "\"";
  EXPECT_EQ(EnglishWordIn(caption, english), "") << caption;
  EXPECT_EQ(name, "Title");
  for (int i = 0; i < styles.Count(); ++i)
    EXPECT_EQ(styles.Settings(i)->Name, stored[std::size_t(i)]);
  // The names the program gives new styles, numbered or not; a name only like them stays.
  EXPECT_EQ(ShownStyleName("qel default"), "qel par défaut");
  EXPECT_EQ(ShownStyleName("qel default style #3"), "style qel par défaut n° 3");
  EXPECT_EQ(ShownStyleName("qel default style #3b"), "qel default style #3b");

  // The menu text's own style box: French names, the stored name applied.
  Tinput_titlesets project;
  project.menu_template.TypeSettings.Assign(styles);
  TMenu_Customizers snaps;
  auto* snap = static_cast<TMenu_customizer*>(snaps.Add());
  snap->gfx_type = GT_TEXT;
  snap->Style = "Button";
  Tframe_snaptext_edit frame(&window);
  frame.Prepare(snap, &project);
  EXPECT_EQ(frame.Styles()->currentText(), "Bouton");
  for (int i = 0; i < frame.Styles()->count(); ++i)
    EXPECT_EQ(EnglishWordIn(frame.Styles()->itemText(i).toStdString(), english), "")
        << frame.Styles()->itemText(i).toStdString();
  frame.Styles()->setCurrentIndex(0);
  frame.Apply();
  EXPECT_EQ(snap->Style, "Title");
}

TEST(Localisation, EveryTextOfCodeAnswersFrench)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr);
  for (int i = 0; i < loc.in_code.Count(); ++i) {
    const auto& e = loc.in_code[i];
    EXPECT_EQ(e.status(), STS_UP_TO_DATE) << e.original;
    EXPECT_EQ(LocalisedText(e.original), e.locale) << e.original;
  }
  for (int i = 0; i < loc.in_comps.Count(); ++i)
    EXPECT_EQ(loc.in_comps[i].status(), STS_UP_TO_DATE) << loc.in_comps[i].StringForSorting();
  ASSERT_TRUE(loc.SetSelected(nullptr));
  for (int i = 0; i < loc.in_code.Count(); ++i)
    EXPECT_EQ(LocalisedText(loc.in_code[i].original), loc.in_code[i].original);
}

// The tables built into the program hold every text the program has: a text added to the
// code or to a window without running scripts/update_string_tables.sh fails here.
TEST(Localisation, StringTablesHoldEveryTextOfTheProgram)
{
  test::OffscreenApp();
  TLocaliser loc;
  LoadBuiltInStringTables(loc);
  for (const auto& t : tools::ScanSourceTexts(std::string(QV_SOURCE_DIR) + "/src")) {
    // A hint, a list item or a text built from pieces handed to a widget as it is.
    EXPECT_FALSE(t.untranslated) << t.where << ": \"" << t.text << "\" is shown without translation";
    if (!t.untranslated) {
      EXPECT_NE(loc.in_code.Find(t.text), nullptr)
          << t.where << ": \"" << t.text
          << "\" is missing from the tables (run scripts/update_string_tables.sh)";
    }
  }
  tools::ForEachProgramWindow([&](QWidget& window) {
    for (const auto& t : CollectComponentTexts(&window, loc.prop_list)) {
      const Tin_comp_string* e = loc.in_comps.Find(t.Key());
      EXPECT_TRUE(e && e->original == t.text)
          << t.Key() << ": \"" << t.text
          << "\" is missing from the tables (run scripts/update_string_tables.sh)";
    }
  });
}

// The scan of the code finds the items of a list and a hint that code translates where it
// shows them, and tells the texts a widget is given untranslated, built from pieces or not;
// a font sample, an identifier and a button's dots are no text for a user.
TEST(Localisation, TheTextScanFindsListedItemsAndTextsShownUntranslated)
{
  const std::filesystem::path dir = test::TestFolder("text_scan") / "src" / "ui";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "frame.cpp") << R"cpp(
QString Tr(const char* text) { return QString::fromStdString(LocalisedText(text)); }
std::vector<std::string> KindItems(bool audio)
{
  std::vector<std::string> items;
  std::string custom = "Use a custom file";
  if (audio) custom = "Use a custom file (Audio)";
  items.push_back(custom);
  items.push_back("Do not change");
  return items;
}
std::string OpacityHint(int kind) { return kind ? "Select the opacity" : std::string(); }
std::string PinHint(int n)
{
  std::string h = SafeFormat("<B>Chapter #</B><IND x=125>: %d<br>", {n});
  return h + (n ? "Drag and drop pin <IMG src=idx:16> to move it" : LocalisedText("Fixed in place"));
}
std::string Sample() { throw EAbstractMethod("SuitableMediaList"); return "Symbol AaBbYyZz"; }
void Fill(QComboBox* c, QWidget* w)
{
  for (const std::string& item : KindItems(true))
    c->addItem(Tr(item.c_str()));
  w->setToolTip(Tr(OpacityHint(1).c_str()));
  w->setToolTip(Q(PinHint(2)));
  w->setText(Q(Sample()));
  w->setText(QStringLiteral("..."));
  w->setWindowTitle("Raw title");
}
)cpp";
  std::map<std::string, bool> found; // text, shown untranslated
  for (const auto& t : tools::ScanSourceTexts(dir.parent_path().string()))
    found[t.text] = t.untranslated;
  const std::map<std::string, bool> expected = {
      {"Use a custom file", false},
      {"Use a custom file (Audio)", false},
      {"Do not change", false},
      {"Select the opacity", false},
      {"Fixed in place", false},
      {"<B>Chapter #</B><IND x=125>: %d<br>", true},
      {"Drag and drop pin <IMG src=idx:16> to move it", true},
      {"Raw title", true},
  };
  EXPECT_EQ(found, expected);
}

// Texts code sets later are left alone; a window made while French is shown is French at
// once; a label in the excluded list keeps its text while the rest of its window changes.
TEST(Localisation, TextsSetByCodeAndExcludedControlsAreLeftAlone)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  auto& a = loc.in_comps.direct_add("Frm_Probe.BtGo.Caption");
  a.original = "Convert";
  a.revision = loc.in_comps.Find("Frm_LumveroMain.Btconvert.Caption")->revision;
  a.locale = "Convertir";
  a.locale_rev = a.revision;
  auto& b = loc.in_comps.direct_add("Frm_Probe.LbValue.Caption");
  b.original = "Pause";
  b.revision = a.revision;
  b.locale = "Pause!";
  b.locale_rev = a.revision;
  loc.prop_list.excluded.Add("Frm_Probe.LbValue");

  QWidget window;
  window.setObjectName("Frm_Probe");
  auto* go = new QPushButton("Convert", &window);
  go->setObjectName("BtGo");
  auto* value = new QLabel("Pause", &window);
  value->setObjectName("LbValue");
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(go->text(), "Convertir");
  EXPECT_EQ(value->text(), "Pause") << "excluded";
  // Code that made its text through LocalisedText while French was shown.
  QWidget later;
  later.setObjectName("Frm_Probe");
  auto* go2 = new QPushButton("Convertir", &later);
  go2->setObjectName("BtGo");
  later.show();
  QApplication::processEvents();
  go->setText("12 %");
  ASSERT_TRUE(loc.SetSelected(nullptr));
  EXPECT_EQ(go->text(), "12 %") << "a text code set is not replaced";
  EXPECT_EQ(go2->text(), "Convert") << "a translation code put there is recognised";
  EXPECT_EQ(value->text(), "Pause");
}

TEST(Localisation, LanguageListFollowsTheLocaliser)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  TLocaleListBox list;
  list.set_flag_margin(50);
  EXPECT_EQ(list.flag_margin(), 10);
  list.set_flag_margin(-3);
  EXPECT_EQ(list.flag_margin(), 0);

  // Bound after the files were found: listed at once, the current language selected.
  list.set_localiser(&loc);
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.currentRow(), 0);
  EXPECT_EQ(list.item(0)->text().toStdString(), loc.selected()->Display_string());
  EXPECT_EQ(fr.language.Languages().size(), 1u);
  EXPECT_EQ(fr.language.Current(), loc.selected());

  // English chosen elsewhere: no row selected; a refused choice shows the old one again.
  ASSERT_TRUE(fr.language.Apply(nullptr));
  EXPECT_EQ(list.currentRow(), -1);
  loc.OnLocaleFileChanging = [](TLocale_file*, TLocale_file*, bool& allowed) { allowed = false; };
  list.setCurrentRow(0);
  list.UpdateSelection();
  EXPECT_EQ(loc.selected(), nullptr);
  EXPECT_EQ(list.currentRow(), -1);
  loc.OnLocaleFileChanging = {};
  list.setCurrentRow(0);
  list.UpdateSelection();
  EXPECT_EQ(loc.selected(), loc.locale_files()[0].get());
  EXPECT_EQ(LocalisedText("Quality warning"), "Avertissement de qualité");
  EXPECT_EQ(fr.language.CurrentFileName(), "QV4_France.ini");
  // Windows that build their own texts hear of the change.
  struct Counter : QObject
  {
    int changes = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
      if (e->type() == QEvent::LanguageChange) ++changes;
      return false;
    }
  } counter;
  list.installEventFilter(&counter);
  EXPECT_TRUE(fr.language.ApplyFileName(""));
  EXPECT_EQ(list.currentRow(), -1);
  EXPECT_FALSE(fr.language.ApplyFileName("QV4_Nowhere.ini"));
  EXPECT_TRUE(fr.language.ApplyFileName("QV4_France.ini"));
  EXPECT_EQ(list.currentRow(), 0);
  QApplication::processEvents();
  EXPECT_GE(counter.changes, 1);
  list.removeEventFilter(&counter);
  list.set_localiser(nullptr);
  EXPECT_EQ(list.count(), 0);

  // A list that outlives its localiser lets go of it.
  auto other = std::make_unique<French>();
  list.set_localiser(&other->Loc());
  EXPECT_EQ(list.count(), 1);
  other.reset();
  EXPECT_EQ(list.localiser(), nullptr);
  EXPECT_EQ(list.count(), 0);
}

} // namespace
} // namespace qv
