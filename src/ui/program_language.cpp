/*
 * Connects the localiser's string tables to Qt so that one language choice governs the program's
 * texts and Qt's own. The constructor fills the tables and installs a translator that answers tr()
 * from them; Start then lets the localiser pick the language. When the locale file changes, the
 * callback swaps Qt's own catalogue and reinstalls the table translator, which makes Qt announce
 * the change. The first living object is the one Instance() returns.
 */
#include "ui/program_language.h"

#include "foundation/locale_file.h"
#include "foundation/log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QTranslator>

namespace qv {

namespace {

TProgramLanguage* g_instance = nullptr;

} // namespace

// Qt's tr() answers from the same tables as LocalisedText, so a text made with either shows
// in the chosen language.
class TTableTranslator : public QTranslator
{
public:
  using QTranslator::QTranslator;
  // A QTranslator with no catalogue loaded calls itself empty, and installing an empty one sends
  // no LanguageChange event. This one answers from the localiser's tables, so it has to say
  // otherwise.
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override
  {
    if (!source || !*source) return {};
    const std::string shown = LocalisedText(source);
    // A text the tables leave unchanged gives a null string, which makes Qt go on to the next
    // installed translator; returning the source would hide Qt's own catalogue.
    return shown == source ? QString() : QString::fromStdString(shown);
  }
};

// Qt's own catalogue. The file dialogs' type column ("Folder", "File", "Drive") asks under the
// icon provider's context, which the shipped catalogues do not hold yet: they keep these
// names under the file dialog's context, where earlier Qt versions asked for them.
class TQtBaseTranslator : public QTranslator
{
public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* source, const char* disambiguation = nullptr,
                    int n = -1) const override
  {
    QString shown = QTranslator::translate(context, source, disambiguation, n);
    // The second lookup runs just for the icon provider's context and after the first found
    // nothing, so a catalogue that does hold the names there wins.
    if (shown.isEmpty() && context && std::string_view(context) == "QAbstractFileIconProvider")
      shown = QTranslator::translate("QFileDialog", source, nullptr, n);
    return shown;
  }
};

void LoadBuiltInStringTables(TLocaliser& localiser)
{
  ReadInCodeTable(BuiltInInCodeTable(), localiser.in_code);
  ReadInCompsTable(BuiltInInCompsTable(), localiser.in_comps);
  // The revision is the highest of both tables and at least 1: rows at 3 and 7 give 7, empty
  // tables give 1.
  int revision = 1;
  for (int i = 0; i < localiser.in_code.Count(); ++i)
    revision = std::max(revision, localiser.in_code[i].revision);
  for (int i = 0; i < localiser.in_comps.Count(); ++i)
    revision = std::max(revision, localiser.in_comps[i].revision);
  localiser.revision = revision;
  localiser.prop_list.SetProgramProps();
  localiser.prop_list.excluded.Clear();
  std::string_view paths = BuiltInExcludedPaths();
  std::vector<std::string> lines;
  split_text(paths, '\n', lines);
  for (auto& line : lines) {
    // Strips line ends and trailing spaces, so a list saved with CRLF gives the same paths. Lines
    // left empty and lines starting with # are skipped.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (!line.empty() && line[0] != '#') localiser.prop_list.excluded.Add(line);
  }
}

TProgramLanguage::TProgramLanguage(ISettingsStore* store)
{
  if (store) localiser_.SetSettingsStore(store);
  LoadBuiltInStringTables(localiser_);
  translator_ = std::make_unique<TComponentTranslator>(localiser_);
  qt_translator_ = std::make_unique<TTableTranslator>();
  QCoreApplication::installTranslator(qt_translator_.get());
  // Widgets that rebuild their texts on a language change hear of it; Qt's own texts
  // (standard buttons, file dialogs, shortcut names) follow the language too.
  localiser_.OnLocaleFileChanged = [this](TLocale_file* file) {
    LoadQtTranslations(file);
    // Removing and installing again sends LanguageChange to the windows. It comes after
    // LoadQtTranslations because Qt asks the newest translator first, which keeps the program's
    // tables ahead of Qt's catalogue.
    QCoreApplication::removeTranslator(qt_translator_.get());
    QCoreApplication::installTranslator(qt_translator_.get());
  };
  if (!g_instance) g_instance = this;
}

TProgramLanguage::~TProgramLanguage()
{
  QCoreApplication::removeTranslator(qt_translator_.get());
  if (qt_base_) QCoreApplication::removeTranslator(qt_base_.get());
  if (g_instance == this) g_instance = nullptr;
}

std::string QtTranslationLanguage(const TLocale_file* file)
{
  if (!file) return {};
  const TLocaleInfo* info = LocaleInfoByLCID(file->LCID);
  if (!info || !info->posix) return {};
  const std::string posix = info->posix;
  // Keeps the part before the underscore: "fr_FR" gives "fr". Without an underscore find returns
  // npos and the whole code is kept.
  return posix.substr(0, posix.find('_'));
}

void TProgramLanguage::LoadQtTranslations(const TLocale_file* file)
{
  // The old catalogue goes first in any case, so when the new language has none Qt's texts fall
  // back to English and do not stay in the previous language.
  if (qt_base_) {
    QCoreApplication::removeTranslator(qt_base_.get());
    qt_base_.reset();
  }
  const std::string language = QtTranslationLanguage(file);
  if (language.empty()) return;
  auto base = std::make_unique<TQtBaseTranslator>();
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!base->load(QString::fromStdString("qtbase_" + language), folder)) {
    LogAddFmt(LK_WARNING, "Qt's own texts stay in English: no qtbase_%s translation in %s",
              {language, folder.toStdString()});
    return;
  }
  qt_base_ = std::move(base);
  QCoreApplication::installTranslator(qt_base_.get());
}

TProgramLanguage* TProgramLanguage::Instance()
{
  return g_instance;
}

std::string WriteOriginalsOnSwitch(const std::vector<std::string>& arguments)
{
  if (!HasOriginalsSwitch(arguments)) return {};
  // A localiser of its own, filled from the built-in tables, so this works without a
  // TProgramLanguage object.
  TLocaliser localiser;
  LoadBuiltInStringTables(localiser);
  return localiser.save_original();
}

void TProgramLanguage::Start()
{
  // Set before init_localisation so that the handler is in place while the remembered language is
  // looked up.
  localiser_.OnAutoLoadFailed = [](const std::string& name) {
    if (!name.empty()) LogAddFmt(LK_WARNING, "The chosen language file %s is not found", {name});
  };
  localiser_.init_localisation();
}

std::vector<TLocale_file*> TProgramLanguage::Languages() const
{
  std::vector<TLocale_file*> out;
  for (const auto& f : localiser_.locale_files())
    out.push_back(f.get());
  return out;
}

bool TProgramLanguage::ApplyFileName(const std::string& file_name)
{
  if (file_name.empty()) return Apply(nullptr);
  for (TLocale_file* f : Languages())
    if (f->file_name() == file_name) return Apply(f);
  return false;
}

} // namespace qv
