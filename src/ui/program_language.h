#pragma once
// The program's language. One object, made at start before the first window: it loads the
// string tables built into the program, keeps every window's texts in the chosen language
// and is what the settings offer the user to change:
//   Languages()  the locale files found in the "lang" folder beside the program
//   Current()    the language shown, nullptr for English
//   Apply(file)  shows that language (nullptr: English) and remembers the choice
// The same by file name, for lists that keep names: CurrentFileName(), ApplyFileName(name)
// (an empty name is English). The language-choice list (TLocaleListBox) binds to
// Localiser() directly. A change of language sends Qt's LanguageChange event to every
// window, for texts a window builds itself.
#include "foundation/localiser.h"
#include "ui/component_texts.h"

#include <memory>

class QTranslator;
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The tables built into the program (generated from resources/lang).
std::string_view BuiltInInCodeTable();
std::string_view BuiltInInCompsTable();
std::string_view BuiltInExcludedPaths();
// Fills a localiser's tables, excluded paths and revision from the built-in tables.
void LoadBuiltInStringTables(TLocaliser& localiser);
// With "-co" or "/co" among the arguments: writes the originals file of the built-in tables
// into the "lang" folder beside the program, with or without a window. The path written,
// empty when not asked or on failure.
std::string WriteOriginalsOnSwitch(const std::vector<std::string>& arguments);

class TTableTranslator;

class TProgramLanguage
{
public:
  // store: where the choice is remembered (the program's settings store when nullptr).
  explicit TProgramLanguage(ISettingsStore* store = nullptr);
  ~TProgramLanguage();
  TProgramLanguage(const TProgramLanguage&) = delete;
  TProgramLanguage& operator=(const TProgramLanguage&) = delete;

  // The living one, nullptr when none.
  static TProgramLanguage* Instance();

  // Finds the locale files and shows the remembered language, else the user's own when a
  // file exists for it.
  void Start();

  TLocaliser& Localiser() { return localiser_; }
  std::vector<TLocale_file*> Languages() const;
  TLocale_file* Current() const { return localiser_.selected(); }
  bool Apply(TLocale_file* file) { return localiser_.SetSelected(file); }
  std::string CurrentFileName() const { return Current() ? Current()->file_name() : std::string(); }
  // False for a name no found file has, or a file that does not apply.
  bool ApplyFileName(const std::string& file_name);

  // Whether Qt's own texts are translated (its translations are installed separately).
  bool QtTextsTranslated() const { return qt_base_ != nullptr; }

private:
  void LoadQtTranslations(const TLocale_file* file);

  TLocaliser localiser_;
  std::unique_ptr<TComponentTranslator> translator_;
  std::unique_ptr<TTableTranslator> qt_translator_;
  std::unique_ptr<QTranslator> qt_base_; // Qt's own texts in the chosen language
};

// The language code of Qt's translation files for a locale file ("fr"); empty for English.
std::string QtTranslationLanguage(const TLocale_file* file);

} // namespace qv
