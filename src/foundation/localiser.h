#pragma once
// The localiser: owns the tables of translatable texts, finds the locale files of the
// program's "lang" folder, applies the chosen one and remembers the choice. Texts of
// code reach the rest of the program through LocalisedText, which reads an immutable
// snapshot of the shown translations: a language is swapped in whole, so a worker thread
// sees either the old language or the new one, never a mixture.
#include "foundation/locale_file.h"
#include "foundation/standard_folders.h"
#include "foundation/string_table.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class ISettingsStore;
class TCmdLine;

// The switch that asks for the files translators and the maker publish: an argument
// exactly "-co" or "/co" (case matters).
bool HasOriginalsSwitch(const std::vector<std::string>& arguments);

enum Tlocalenotification : int
{
  lnAddLocale = 0,
  lnRemoveLocale = 1,
  lnLocaleChange = 2,
};

// Something that shows the found languages (the language choice list).
class ILanguageChoice
{
public:
  virtual ~ILanguageChoice() = default;
  virtual void locale_notif(Tlocalenotification notification, TLocale_file* file) = 0;
  // The localiser is going away: forget it (its files go with it).
  virtual void localiser_gone() = 0;
};

class TLocaliser
{
public:
  TLocaliser();
  ~TLocaliser();
  TLocaliser(const TLocaliser&) = delete;
  TLocaliser& operator=(const TLocaliser&) = delete;

  // The first localiser made in the process; nullptr when none lives.
  static TLocaliser* ProcessLocaliser();

  Tin_code_strings in_code;
  Tin_comps_strings in_comps;
  // The translatable properties of components and the component paths never translated.
  Tsaved_props prop_list;
  // The windows' side: reads and writes the components' texts. Without it no component is
  // bound and component texts go only through ComponentWriter.
  IComponentTexts* components = nullptr;
  int revision = 1;
  std::string folder_name = "lang";
  Tspecial_Path folder_origin = SP_EXELOCATION;
  std::string file_prefix = "QV4_";
  std::string reg_key = "Software\\qel\\QuivandaDvd\\4.0\\settings";
  bool auto_load = true;
  bool EditMode = false;
  bool Modified = false;
  std::string original_file_name;
  // Where an originals file replacing the built-in tables is looked for.
  std::string program_folder = ProgramFolder();
  std::string exe_rev;

  // The settings store holding the choice; the program's own store when never set.
  void SetSettingsStore(ISettingsStore* store) { store_ = store; }
  ISettingsStore& Store() const;

  // Events, all optional.
  std::function<void(bool& edit_mode)> OnInit;
  std::function<void()> OnInitDone;
  std::function<void(TLocale_file&, bool& allowed)> OnLocaleFileFound;
  std::function<void()> OnLocaleFilesParsed;
  std::function<void(const std::string& file_name)> OnAutoLoadFailed;
  std::function<void(TLocale_file* old_file, TLocale_file* new_file, bool& allowed)> OnLocaleFileChanging;
  std::function<void(TLocale_file* new_file)> OnLocaleFileChanged;
  std::function<void(const std::string& file_name)> OnFileSaved;
  // An entry was added to, extracted from or deleted from either table.
  std::function<void(TStoredStringsBase& sender, TStored_string& item, TStoredStringAction action)>
      OnStoredStringNotify;
  // Writes a text into the component an entry stands for (the windows provide it); when
  // empty, texts go into each entry's bound component.
  Tin_comps_strings::Writer ComponentWriter;

  // What the last bindings did: components walked, originals updated, texts without an
  // entry (or given a new one).
  int nb_Parsed = 0;
  int nb_updated = 0;
  int nb_AddedOrMissing = 0;
  void reset_parse_component_counters() { nb_Parsed = nb_updated = nb_AddedOrMissing = 0; }
  // Binds the texts of a component and of every component it owns to their entries:
  // entries are made for texts that have none when auto_create, and a text that changed
  // becomes the entry's new English text when update_original. Answers the entries bound.
  int parse_components(QObject* component, bool auto_create, bool update_original);

  std::string LocaleFolder() const;
  std::string OriginalsFileName() const { return file_prefix + "original.ini"; }

  // Scans the locale folder, writes the originals file when arguments hold the switch, and
  // selects the remembered (or the user's) language when auto_load holds.
  void init_localisation(const std::vector<std::string>& arguments = {});
  void HotLanguageSwitch(const std::vector<std::string>& arguments = {}) { init_localisation(arguments); }

  const std::vector<std::unique_ptr<TLocale_file>>& locale_files() const { return files_; }
  TLocale_file* selected() const { return selected_; }
  // Changes the language (nullptr: English). False when OnLocaleFileChanging refused or
  // the file did not apply.
  bool SetSelected(TLocale_file* file);
  bool Select(std::string_view file_name);
  bool SelectLCID(std::uint32_t lcid);
  std::uint32_t selected_LCID() const;
  int selected_code_page() const;

  // Reads a locale file into the tables and shows its translations; false (with a log
  // line) for a file that is not a sound locale file.
  bool apply_translation_file(TLocale_file& file);
  bool load_translation_file(const std::string& path);
  // Writes every English text to the originals file; the path, empty on failure.
  std::string save_original(const std::string& path = {});
  bool load_original(const std::string& path);
  // Reads the first usable originals file ("*_original.ini") of the program folder.
  bool parse_original();
  // The originals files of the program folder, sorted.
  void GetAllOriginalFiles(std::vector<std::string>& list) const;
  // Calls procedure for every found locale file, telling whether it is the selected one.
  void enum_locales(const std::function<void(TLocale_file& file, bool selected)>& procedure) const;
  // A locale file for the language with every entry, written into the locale folder.
  std::unique_ptr<TLocale_file> build_translation_file(std::uint32_t lcid);
  std::string Generate_translation_file(std::uint32_t lcid);
  // The translation sections of the tables, as a locale file holds them.
  void SaveTables(TUnicodeIni& ini, bool with_locale) const;

  void restore_original();
  void clear_localisation();
  int remove_obsolete();
  int next_rev() const { return revision + 1; }
  int Getstatus_count(TStored_string_status status) const
  {
    return in_code.Getstatus_count(status) + in_comps.Getstatus_count(status);
  }
  int Getstatuses_count(std::initializer_list<TStored_string_status> statuses) const
  {
    return in_code.Getstatuses_count(statuses) + in_comps.Getstatuses_count(statuses);
  }

  void RegisterLanguageChoice(ILanguageChoice* list);
  void UnregisterLanguageChoice(ILanguageChoice* list);

  // The text shown for an English text of code.
  std::string localise(std::string_view original) const;
  // Publishes the in-code translations now allowed as the new snapshot.
  void PublishInCode();

private:
  void notify_language_choices(Tlocalenotification notification, TLocale_file* file);
  void ScanLocaleFiles();
  void do_load();
  bool load_original_tables(const std::string& path);

  struct TextHash
  {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Snapshot = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
  ISettingsStore* store_ = nullptr;
  std::vector<std::unique_ptr<TLocale_file>> files_;
  TLocale_file* selected_ = nullptr;
  std::vector<ILanguageChoice*> choices_;
  mutable std::mutex snapshot_mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
};

} // namespace qv
