// The localiser over a locale folder of its own: finding and refusing files, choosing the
// language at start, switching it (also while other threads translate), and the originals
// file of the "-co" switch.
#include "foundation/localiser.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "platform/settings_store.h"

#include "common/file_size_limit.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Text
{
  const char *english, *french;
  int revision;
};
// The last text changed at revision 83 after its French was made at revision 11.
const Text kTexts[] = {
    {"Open", "Ouvrir", 2},
    {"File %s not found", "Fichier %s introuvable", 5},
    {"%d file(s) converted", "%d fichier(s) converti(s)", 7},
    {"Close", "Fermer", 83},
};

class LocaliserTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = test::TestFolder();
    lang_ = root_ / "lang";
    fs::create_directories(lang_);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1); // no file for the user's own language
    log_.SetMainThread(std::this_thread::get_id());
    log_.SetOnLogAdded([this](TCustomLog&, const TLogRecord& r) { lines_.push_back(r.localised); });
    log_.Start();
  }
  void TearDown() override
  {
    log_.SetOnLogAdded({});
    log_.Stop();
    ::unsetenv("LC_ALL");
  }

  // A localiser over the test's folders with the texts above and one window text.
  std::unique_ptr<TLocaliser> MakeLocaliser()
  {
    auto loc = std::make_unique<TLocaliser>();
    loc->SetSettingsStore(&store_);
    loc->folder_origin = SP_ABSOLUTE;
    loc->folder_name = lang_.string();
    loc->program_folder = root_.string();
    for (const auto& t : kTexts) {
      auto& e = loc->in_code.direct_add(t.english);
      e.revision = t.revision;
      e.tag = "log";
    }
    auto& c = loc->in_comps.direct_add("Frm_Main.BtOpen.Caption");
    c.original = "Open";
    c.revision = 2;
    loc->revision = 83;
    return loc;
  }

  // The French file as a translator makes it: every translation made at revision 11 at the
  // latest, so the text changed since stays English.
  fs::path WriteFrench(const std::string& name = "QV4_France.ini")
  {
    auto loc = MakeLocaliser();
    for (int i = 0; i < loc->in_code.Count(); ++i) {
      auto& e = loc->in_code[i];
      e.locale = kTexts[i].french;
      e.locale_rev = std::min(e.revision, 11);
    }
    loc->in_comps[0].locale = "Ouvrir";
    loc->in_comps[0].locale_rev = 2;
    auto file = loc->build_translation_file(0x040C);
    file->set_file_name(name);
    EXPECT_TRUE(file->Save());
    return file->FQfile_name();
  }

  std::string FileBytes(const fs::path& p)
  {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  bool Logged(const std::string& part)
  {
    log_.ProcessNotifications();
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path root_, lang_;
  MemorySettingsStore store_;
  TCustomLog log_;
  std::vector<std::string> lines_;
};

TEST_F(LocaliserTest, StartsInTheRememberedLanguage)
{
  WriteFrench();
  // The name was stored in other letter case.
  ASSERT_TRUE(store_.CreateKey(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings"));
  store_.WriteValue(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings", "locale_file",
                    SettingsValue::FromString("qv4_france.INI"));
  auto loc = MakeLocaliser();
  std::vector<std::string> written;
  std::string window_text;
  loc->ComponentWriter = [&](const Tin_comp_string&, const std::string& text) {
    window_text = text;
    return true;
  };
  loc->init_localisation();
  ASSERT_NE(loc->selected(), nullptr);
  EXPECT_EQ(loc->selected()->file_name(), "QV4_France.ini");
  EXPECT_EQ(LocalisedText("File %s not found"), "Fichier %s introuvable");
  EXPECT_EQ(LocalisedText("%d file(s) converted"), "%d fichier(s) converti(s)");
  EXPECT_EQ(LocalisedText("Close"), "Close") << "made for revision 11, the text changed at 83";
  EXPECT_EQ(LocalisedText("Not in the table"), "Not in the table");
  EXPECT_EQ(window_text, "Ouvrir");
  EXPECT_EQ(loc->in_code.Find("Close")->status(), STS_NEED_UPDATE);

  // Back to English: every text, the window's too, and the change is reported.
  TLocale_file* reported = loc->selected();
  loc->OnLocaleFileChanged = [&](TLocale_file* f) { reported = f; };
  EXPECT_TRUE(loc->SetSelected(nullptr));
  EXPECT_EQ(reported, nullptr);
  EXPECT_EQ(LocalisedText("File %s not found"), "File %s not found");
  EXPECT_EQ(window_text, "Open");
}

TEST_F(LocaliserTest, MachineChoiceComesFirstAndTheUsersChoiceIsWritten)
{
  WriteFrench();
  WriteFrench("QV4_Belgium.ini");
  const char* key = "Software\\qel\\QuivandaDvd\\4.0\\settings";
  store_.CreateKey(SettingsRoot::LocalMachine, key);
  store_.WriteValue(SettingsRoot::LocalMachine, key, "locale_file",
                    SettingsValue::FromString("QV4_Belgium.ini"));
  store_.CreateKey(SettingsRoot::CurrentUser, key);
  store_.WriteValue(SettingsRoot::CurrentUser, key, "locale_file",
                    SettingsValue::FromString("QV4_France.ini"));
  auto loc = MakeLocaliser();
  loc->init_localisation();
  ASSERT_NE(loc->selected(), nullptr);
  EXPECT_EQ(loc->selected()->file_name(), "QV4_Belgium.ini");
  ASSERT_TRUE(loc->Select("QV4_France.ini"));
  EXPECT_EQ(store_.ReadValue(SettingsRoot::CurrentUser, key, "locale_file")->AsString(), "QV4_France.ini");
}

TEST_F(LocaliserTest, UserLanguageIsTakenWhenNothingIsRemembered)
{
  WriteFrench();
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  auto loc = MakeLocaliser();
  loc->init_localisation();
  ASSERT_NE(loc->selected(), nullptr);
  EXPECT_EQ(LocalisedText("Open"), "Ouvrir");

  // English chosen by the user is remembered: the next start stays English on this system.
  ASSERT_TRUE(loc->SetSelected(nullptr));
  loc.reset();
  auto next = MakeLocaliser();
  std::string failed = "-";
  next->OnAutoLoadFailed = [&](const std::string& name) { failed = name; };
  next->init_localisation();
  EXPECT_EQ(next->selected(), nullptr);
  EXPECT_EQ(LocalisedText("Open"), "Open");
  EXPECT_EQ(failed, "-") << "English is a choice, not a failure";
  // Choosing French again is remembered as well.
  ASSERT_TRUE(next->Select("QV4_France.ini"));
  next.reset();
  auto third = MakeLocaliser();
  third->init_localisation();
  ASSERT_NE(third->selected(), nullptr);
  EXPECT_EQ(third->selected()->file_name(), "QV4_France.ini");
}

TEST_F(LocaliserTest, WithoutFilesEverythingStaysEnglish)
{
  fs::remove_all(lang_);
  store_.CreateKey(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings");
  store_.WriteValue(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings", "locale_file",
                    SettingsValue::FromString("QV4_France.ini"));
  auto loc = MakeLocaliser();
  std::string failed = "-";
  loc->OnAutoLoadFailed = [&](const std::string& name) { failed = name; };
  loc->init_localisation();
  EXPECT_TRUE(loc->locale_files().empty());
  EXPECT_EQ(failed, "QV4_France.ini");
  EXPECT_EQ(LocalisedText("Open"), "Open");
}

// Damaged files are refused with a log line, and the program stays English.
TEST_F(LocaliserTest, DamagedFilesAreRefused)
{
  const std::string good = FileBytes(WriteFrench());
  struct Case
  {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"QV4_NoMark.ini", good.substr(2), "byte-order mark"},
      {"QV4_Cut.ini", good.substr(0, good.size() / 2 & ~std::size_t(1)), "lacks its section"},
      {"QV4_OddCut.ini", good.substr(0, good.size() - 3), "middle of a character"},
      {"QV4_Header.ini", good, "Ident"},
  };
  cases[3].bytes.replace(cases[3].bytes.find(std::string("Q\0E\0L\0", 6)), 2, std::string("X\0", 2));
  fs::remove(lang_ / "QV4_France.ini");
  for (const auto& c : cases)
    std::ofstream(lang_ / c.name, std::ios::binary) << c.bytes;
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  auto loc = MakeLocaliser();
  loc->init_localisation();
  EXPECT_TRUE(loc->locale_files().empty());
  EXPECT_EQ(loc->selected(), nullptr);
  EXPECT_EQ(LocalisedText("Open"), "Open");
  for (const auto& c : cases) {
    EXPECT_TRUE(Logged(std::string("The locale file ") + c.name + " is refused")) << c.name;
    EXPECT_TRUE(Logged(c.why)) << c.why;
  }
}

// A file that was sound when found but damaged when chosen does not apply: it stays chosen,
// marked not valid, the choice is remembered, and the texts are English.
TEST_F(LocaliserTest, FileDamagedAfterTheScanLeavesEnglish)
{
  fs::path french = WriteFrench();
  auto loc = MakeLocaliser();
  loc->init_localisation();
  ASSERT_TRUE(loc->Select("QV4_France.ini"));
  ASSERT_EQ(LocalisedText("Open"), "Ouvrir");
  ASSERT_TRUE(loc->SetSelected(nullptr));
  const std::string bytes = FileBytes(french);
  std::ofstream(french, std::ios::binary | std::ios::trunc)
      << bytes.substr(0, bytes.size() * 3 / 4 & ~std::size_t(1));
  TLocale_file* file = loc->locale_files()[0].get();
  EXPECT_FALSE(loc->SetSelected(file));
  EXPECT_EQ(loc->selected(), file);
  EXPECT_FALSE(file->Valid);
  EXPECT_EQ(LocalisedText("Open"), "Open");
  EXPECT_FALSE(loc->Select("QV4_France.ini")) << "a file that failed is skipped";
  EXPECT_TRUE(Logged("The locale file QV4_France.ini is refused"));
}

TEST_F(LocaliserTest, RefusedChangeKeepsTheLanguage)
{
  WriteFrench();
  auto loc = MakeLocaliser();
  loc->init_localisation();
  loc->OnLocaleFileChanging = [](TLocale_file*, TLocale_file*, bool& allowed) { allowed = false; };
  EXPECT_FALSE(loc->Select("QV4_France.ini") && loc->selected());
  EXPECT_EQ(loc->selected(), nullptr);
  EXPECT_EQ(LocalisedText("Open"), "Open");
}

TEST_F(LocaliserTest, OriginalsSwitchIsReadExactly)
{
  struct Case
  {
    std::vector<std::string> args;
    bool writes;
  } cases[] = {
      {{"-co"}, true},   {{"/co"}, true}, {{"file=a.mp4", "auto=true", "/co"}, true},
      {{"/CO"}, false},  {{"co"}, false}, {{"=co"}, false},
      {{"-cox"}, false}, {{"--", "-co"}, false},
  };
  for (const auto& c : cases) {
    fs::remove(lang_ / "QV4_original.ini");
    EXPECT_EQ(HasOriginalsSwitch(c.args), c.writes) << c.args.back();
    auto loc = MakeLocaliser();
    std::string saved;
    loc->OnFileSaved = [&](const std::string& path) { saved = path; };
    loc->init_localisation(c.args);
    EXPECT_EQ(fs::exists(lang_ / "QV4_original.ini"), c.writes) << c.args.back();
    EXPECT_EQ(saved.empty(), !c.writes);
    loc.reset();
  }
  // The originals file is no language, and lists the English texts with their revisions.
  auto loc = MakeLocaliser();
  lines_.clear();
  loc->init_localisation({"-co"});
  EXPECT_TRUE(loc->locale_files().empty());
  EXPECT_FALSE(Logged("refused")) << "the originals file is passed over quietly";
  auto ini = TUnicodeIni::ReadFile((lang_ / "QV4_original.ini").string());
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadInteger("Original", "revision", 0), 83);
  EXPECT_EQ(ini->ReadString("Original", "folder_origin"), "SP_ABSOLUTE");
  EXPECT_EQ(ini->ReadString("0003_INCODE", "original"), "'Close'");
  EXPECT_EQ(ini->ReadString("0003_INCODE", "revision"), "83");
  EXPECT_EQ(ini->ReadString("0000_INCOMP", "control"), "Frm_Main.BtOpen.Caption");

  // Placed beside the program, it replaces the tables built in.
  fs::copy_file(lang_ / "QV4_original.ini", root_ / "QV4_original.ini");
  TLocaliser other;
  other.SetSettingsStore(&store_);
  other.folder_origin = SP_ABSOLUTE;
  other.folder_name = lang_.string();
  other.program_folder = root_.string();
  other.init_localisation();
  EXPECT_EQ(other.in_code.Count(), 4);
  EXPECT_EQ(other.in_code.Find("Close")->revision, 83);
  EXPECT_EQ(other.in_comps.Find("Frm_Main.BtOpen.Caption")->original, "Open");
  EXPECT_EQ(other.revision, 83);
}

// An originals file whose tables announce billions of entries it does not hold (a damaged
// file) is read as far as its sections go, at once.
TEST_F(LocaliserTest, OriginalsCountBeyondTheSectionsReadsWhatIsThere)
{
  fs::copy_file(fs::path(QV_TEST_DATA_DIR) / "foundation" / "originals_count_beyond_sections.ini",
                root_ / "QV4_original.ini");
  auto loc = MakeLocaliser();
  ASSERT_TRUE(loc->parse_original());
  EXPECT_EQ(loc->in_code.Count(), 1);
  ASSERT_NE(loc->in_code.Find("Open"), nullptr);
  EXPECT_EQ(loc->in_comps.Count(), 0);
}

// Translators' tools: the originals files beside the program (a damaged one is passed
// over), the found languages with the chosen one, and the tables' notifications.
TEST_F(LocaliserTest, OriginalsFilesLocalesAndTableNotifications)
{
  WriteFrench();
  auto source = MakeLocaliser();
  ASSERT_FALSE(source->save_original((root_ / "QV4_original.ini").string()).empty());
  {
    std::ofstream bad(root_ / "AAA_original.ini", std::ios::binary);
    bad << "not an originals file";
  }
  fs::create_directories(root_ / "ZZZ_original.ini"); // a folder is no file
  auto loc = MakeLocaliser();
  std::vector<std::string> files{"kept"};
  loc->GetAllOriginalFiles(files);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], "kept") << "appended to what the list holds";
  EXPECT_EQ(fs::path(files[1]).filename(), "AAA_original.ini");
  EXPECT_EQ(fs::path(files[2]).filename(), "QV4_original.ini");

  loc->in_code.direct_add("Only in the built-in table");
  std::vector<std::pair<std::string, TStoredStringAction>> told;
  loc->OnStoredStringNotify = [&](TStoredStringsBase& sender, TStored_string& item,
                                  TStoredStringAction action) {
    told.emplace_back(std::string(sender.MyItemClass()) + " " + item.original, action);
  };
  ASSERT_TRUE(loc->parse_original());
  EXPECT_EQ(loc->original_file_name, files[2]);
  EXPECT_EQ(loc->in_code.Find("Only in the built-in table"), nullptr);
  EXPECT_EQ(loc->in_code.Count(), 4);
  // Both tables were replaced: every old entry deleted, every new one added.
  const auto count = [&](std::string_view cls, TStoredStringAction action) {
    return std::count_if(told.begin(), told.end(),
                         [&](const auto& t) { return t.second == action && t.first.starts_with(cls); });
  };
  EXPECT_EQ(count("Tin_code_string", cnDeleting), 5);
  EXPECT_EQ(count("Tin_code_string", cnAdded), 4);
  EXPECT_EQ(count("Tin_comp_string", cnDeleting), 1);
  EXPECT_EQ(count("Tin_comp_string", cnAdded), 1);

  // Obsolete entries go, each told; the localiser is modified.
  told.clear();
  loc->in_code.Find("Close")->obsolete = true;
  loc->Modified = false;
  EXPECT_EQ(loc->Getstatuses_count({STS_OBSOLETE, STS_NEW_STRING}), 5);
  EXPECT_EQ(loc->remove_obsolete(), 1);
  EXPECT_TRUE(loc->Modified);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, "Tin_code_string Close");
  EXPECT_EQ(told[0].second, cnDeleting);
  bool found = true;
  told.clear();
  loc->in_code.Find_or_add("Open", &found);
  EXPECT_TRUE(found);
  EXPECT_TRUE(told.empty()) << "finding adds nothing";

  // The languages found, the chosen one marked.
  loc->init_localisation();
  std::vector<std::pair<std::string, bool>> locales;
  loc->enum_locales([&](TLocale_file& f, bool selected) { locales.emplace_back(f.file_name(), selected); });
  ASSERT_EQ(locales.size(), 1u);
  EXPECT_EQ(locales[0], std::make_pair(std::string("QV4_France.ini"), false));
  ASSERT_TRUE(loc->SetSelected(loc->locale_files()[0].get()));
  locales.clear();
  loc->enum_locales([&](TLocale_file& f, bool selected) { locales.emplace_back(f.file_name(), selected); });
  EXPECT_EQ(locales[0].second, true);
}

// Workers translate while the main thread switches the language back and forth: each answer
// is the English text or its whole translation, never anything else.
// A save that cannot be written leaves the file it was to replace as it was.
TEST_F(LocaliserTest, AFailedSaveKeepsThePreviousFile)
{
  struct Case
  {
    const char* what;
    std::function<bool(TLocaliser& loc, const fs::path& target)> save;
  };
  const Case cases[] = {
      {"the originals file",
       [](TLocaliser& loc, const fs::path& target) { return !loc.save_original(target.string()).empty(); }},
      {"a translation file",
       [](TLocaliser& loc, const fs::path& target) {
         auto file = loc.build_translation_file(0x040C);
         file->set_file_name(target.filename().string());
         EXPECT_EQ(fs::path(file->FQfile_name()), target);
         return file->Save();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = lang_ / "QV4_France.ini";
    std::ofstream(target, std::ios::binary) << "the previous file, whole";
    auto loc = MakeLocaliser();
    bool saved = true;
    {
      test::TinyFileSizeLimit full;
      saved = c.save(*loc, target);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(FileBytes(target), "the previous file, whole");
    EXPECT_TRUE(c.save(*loc, target)) << "saved once there is room";
    EXPECT_NE(FileBytes(target), "the previous file, whole");
  }
}

TEST_F(LocaliserTest, LanguageSwitchIsAtomicForOtherThreads)
{
  WriteFrench();
  auto loc = MakeLocaliser();
  loc->init_localisation();
  ASSERT_FALSE(loc->locale_files().empty());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, french{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      while (!stop.load()) {
        for (const auto& t : kTexts) {
          const std::string s = LocalisedText(t.english);
          if (s == t.french && t.revision <= 11)
            ++french;
          else if (s != t.english)
            ++bad;
        }
      }
    });
  for (int i = 0; i < 200; ++i) {
    loc->Select("QV4_France.ini");
    loc->SetSelected(nullptr);
  }
  loc->Select("QV4_France.ini");
  while (french.load() == 0)
    std::this_thread::yield();
  stop = true;
  for (auto& t : workers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
}

} // namespace
} // namespace qv
