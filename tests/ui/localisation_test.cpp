// The program in French and back: every window of the program, the texts of its code, the
// string tables against the program itself, and the language list.
#include "common/test_folder.h"
#include "foundation/log.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "text_scan.h"
#include "ui/component_texts.h"
#include "ui/language_list.h"
#include "ui/program_language.h"
#include "window_catalogue.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv {
namespace {

// A program language over the shipped "lang" folder, with a settings store of its own.
struct French
{
  QApplication& app = test::OffscreenApp();
  MemorySettingsStore store;
  TProgramLanguage language{&store};

  French()
  {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    TLocaliser& loc = language.Localiser();
    loc.folder_origin = SP_ABSOLUTE;
    loc.folder_name = QV_LANG_DIR;
    loc.program_folder = test::TestFolder().string(); // no originals file there
    language.Start();
    ::unsetenv("LC_ALL");
  }
  TLocaliser& Loc() { return language.Localiser(); }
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

TEST(Localisation, EveryWindowShowsFrenchAndSwitchesBack)
{
  French fr;
  TLocaliser& loc = fr.Loc();
  ASSERT_NE(loc.selected(), nullptr) << "the user's language is taken at start";
  ASSERT_EQ(loc.selected()->file_name(), "QV4_France.ini");
  TLocale_file* file = loc.selected();
  const auto translated = TranslatedTexts(loc);
  ASSERT_GT(translated.size(), 400u);

  // Each window is made while French is shown, as the program makes its windows after
  // the language is chosen.
  int windows = 0;
  tools::ForEachProgramWindow([&](QWidget& window) {
    ++windows;
    window.show();
    QApplication::processEvents();
    for (const auto& [where, text] : ShownTexts(window)) {
      auto it = translated.find(text);
      EXPECT_TRUE(it == translated.end())
          << window.objectName().toStdString() << ": " << where << " shows the English \"" << text << "\"";
    }
    // Back to English while the window is open: its texts follow.
    ASSERT_TRUE(loc.SetSelected(nullptr));
    for (const auto& t : CollectComponentTexts(&window, loc.excluded)) {
      if (const Tin_comp_string* e = loc.in_comps.Find(t.Key())) {
        EXPECT_EQ(t.text, e->original) << t.Key();
      }
    }
    window.hide();
    ASSERT_TRUE(loc.SetSelected(file));
  });
  EXPECT_GE(windows, 10);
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
  for (const auto& t : tools::ScanSourceTexts(std::string(QV_SOURCE_DIR) + "/src"))
    EXPECT_NE(loc.in_code.Find(t.text), nullptr)
        << t.where << ": \"" << t.text
        << "\" is missing from the tables (run scripts/update_string_tables.sh)";
  tools::ForEachProgramWindow([&](QWidget& window) {
    for (const auto& t : CollectComponentTexts(&window, loc.excluded)) {
      const Tin_comp_string* e = loc.in_comps.Find(t.Key());
      EXPECT_TRUE(e && e->original == t.text)
          << t.Key() << ": \"" << t.text
          << "\" is missing from the tables (run scripts/update_string_tables.sh)";
    }
  });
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
  loc.excluded.push_back("Frm_Probe.LbValue");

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
