/*
 * Finds, checks and applies language files, and publishes their code texts for use from other
 * threads. Startup binds component texts, writes an originals file on request, reads one if
 * present, scans the locale folder into files_ and picks a language from the settings store. A
 * change goes through SetSelected, which asks a handler, applies the file or restores English, and
 * stores the choice. Applying loads copies of both tables, moves them in and calls PublishInCode,
 * whose immutable snapshot serves localise and the global translator. Only the process localiser
 * touches that translator and the number separators.
 */
#include "foundation/localiser.h"

#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/settings_store.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <sys/stat.h>

namespace qv {

namespace {

std::atomic<TLocaliser*> g_process_localiser{nullptr};

// Indexed by folder_origin when originals are saved and searched by name when they are loaded, so
// the order must follow Tspecial_Path, with SP_LOGS last. The names are stored in files: after a
// rename, an older file's origin matches nothing and is ignored.
constexpr const char* kFolderOriginNames[] = {
    "SP_NONE",          "SP_EXELOCATION", "SP_MYDOCUMENTS", "SP_COMMONDOCUMENTS", "SP_APPDATA",
    "SP_COMMONAPPDATA", "SP_WINDOWS",     "SP_SYSTEM",      "SP_ABSOLUTE",        "SP_LOGS",
};

// Every section a locale file's counts promise must be there: a file that lost its end
// would otherwise apply half a language.
bool TablesComplete(const TUnicodeIni& ini, std::string& why)
{
  if (!ini.HasSection("Global")) {
    why = "the file has no \"Global\" section";
    return false;
  }
  struct Table
  {
    const char *count_key, *suffix;
  };
  for (Table t : {Table{"Tin_code_string_count", "_INCODE"}, Table{"Tin_comp_string_count", "_INCOMP"}}) {
    // The fallback -1 tells a missing or non-numeric count from a true 0, which is accepted and
    // needs no sections.
    long long count = ini.ReadInteger("Global", t.count_key, -1);
    if (count < 0) {
      why = std::string("the file has no \"") + t.count_key + "\"";
      return false;
    }
    // Sections are numbered from zero in four-digit hexadecimal: a count of 11 requires
    // 0000_INCODE to 000A_INCODE. The first gap ends the loop, so an absurdly large count costs no
    // more than the sections present.
    for (long long i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04X%s", static_cast<unsigned>(i), t.suffix);
      if (!ini.HasSection(name) || !ini.Read(name, "original")) {
        why = std::string("the file lacks its section ") + name;
        return false;
      }
    }
  }
  return true;
}

void LogRefused(const std::string& file, const std::string& why)
{
  LogAddFmt(LK_WARNING, "The locale file %s is refused: %s", {file, why});
}

} // namespace

bool HasOriginalsSwitch(const std::vector<std::string>& arguments)
{
  // As for every switch: "--" ends them, and a word that names something on disk is a file.
  for (const std::string& a : arguments) {
    if (a == "--") return false;
    struct stat st
    {
    };
    // lstat does not follow links, so even a dangling link named "-co" counts as a file and not as
    // the switch.
    if ((a == "-co" || a == "/co") && ::lstat(a.c_str(), &st) != 0) return true;
  }
  return false;
}

TLocaliser::TLocaliser()
{
  prop_list.SetDefaultProps();
  // The handler is looked up at each call, so OnStoredStringNotify may be set or replaced after
  // construction. Capturing this holds because the class cannot be copied.
  auto notify = [this](TStoredStringsBase& sender, TStored_string& item, TStoredStringAction action) {
    if (OnStoredStringNotify) OnStoredStringNotify(sender, item, action);
  };
  in_code.OnNotify = notify;
  in_comps.OnNotify = notify;
  TLocaliser* none = nullptr;
  // Succeeds only while no process localiser is registered; a later instance works on its own
  // tables without taking over the global translator.
  g_process_localiser.compare_exchange_strong(none, this);
}

namespace {

// Numbers are written as the shown language writes them. The language changes on the
// window's thread; a worker formatting meanwhile writes one separator or the other.
void ShowNumbersOf(std::uint32_t lcid)
{
  const TNumberSeparators separators = NumberSeparatorsFor(lcid);
  DefaultFormatSettings().decimal_separator = separators.decimal;
  DefaultFormatSettings().thousand_separator = separators.thousands;
}

} // namespace

TLocaliser::~TLocaliser()
{
  // Walks a copy, since a list may unregister itself from within the call and so change choices_.
  for (ILanguageChoice* list : std::vector<ILanguageChoice*>(choices_))
    list->localiser_gone();
  choices_.clear();
  TLocaliser* self = this;
  // Only the registered localiser undoes the process-wide settings; destroying another one leaves
  // the shown language alone.
  if (g_process_localiser.compare_exchange_strong(self, nullptr)) {
    SetTextTranslator({});
    ShowNumbersOf(0);
  }
}

TLocaliser* TLocaliser::ProcessLocaliser()
{
  return g_process_localiser.load();
}

ISettingsStore& TLocaliser::Store() const
{
  return store_ ? *store_ : SettingsStore();
}

std::string TLocaliser::LocaleFolder() const
{
  if (EditMode) return std::filesystem::current_path().string();
  std::string folder = get_special_path(folder_origin, folder_name, "");
  // Strips trailing slashes but keeps the root: "/a/lang//" becomes "/a/lang", while "/" stays.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

void TLocaliser::init_localisation(const std::vector<std::string>& arguments)
{
  // The handler works on a local copy of the flag, and its answer decides the steps below: edit
  // mode skips binding, writing and reading originals.
  bool edit = EditMode;
  if (OnInit) OnInit(edit);
  EditMode = edit;
  if (!EditMode && components) {
    reset_parse_component_counters();
    for (QObject* window : components->TopLevel())
      parse_components(window, false, false);
  }
  // Runs before parse_original so that the file is written from the present tables, not from an
  // originals file found in the program folder. OnFileSaved gets an empty path when the write
  // failed.
  if (!EditMode && HasOriginalsSwitch(arguments)) {
    std::string path = save_original();
    if (OnFileSaved) OnFileSaved(path);
  }
  if (OnInitDone) OnInitDone();
  // An originals file beside the program replaces the tables built in.
  if (!EditMode) parse_original();
  // Must follow parse_original, which can change the folder, prefix and settings key used from
  // here on, and precede do_load, which can only select files already listed.
  ScanLocaleFiles();
  if (OnLocaleFilesParsed) OnLocaleFilesParsed();
  if (auto_load && !reg_key.empty()) do_load();
}

void TLocaliser::GetAllOriginalFiles(std::vector<std::string>& list) const
{
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(program_folder, ec)) {
    std::string name = entry.path().filename().string();
    // The suffix is 13 characters long, so at least one must come before it: "QV4_original.ini"
    // has 16 and passes, a bare "_original.ini" does not.
    if (name.size() > 13 && name.ends_with("_original.ini") && entry.is_regular_file(ec))
      found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  list.insert(list.end(), found.begin(), found.end());
}

bool TLocaliser::parse_original()
{
  std::vector<std::string> originals;
  GetAllOriginalFiles(originals);
  // Sorted order decides between several files; one that is refused changes no table, and the next
  // is tried.
  for (const auto& path : originals)
    if (load_original_tables(path)) return true;
  return false;
}

void TLocaliser::enum_locales(const std::function<void(TLocale_file& file, bool selected)>& procedure) const
{
  for (const auto& f : files_)
    procedure(*f, f.get() == selected_);
}

// Walks the ownership tree depth first and sums the entries bound. The counters add up over calls,
// so reset_parse_component_counters must run before a fresh count.
int TLocaliser::parse_components(QObject* component, bool auto_create, bool update_original)
{
  if (!component || !components) return 0;
  ++nb_Parsed;
  int bound = 0;
  for (const auto& t : components->Texts(component)) {
    Tin_comp_string* e = in_comps.Find(t.key);
    if (!e) {
      // Counts a text without an entry whether or not one is then made for it.
      ++nb_AddedOrMissing;
      if (!auto_create) continue;
      e = &in_comps.direct_add(t.key);
      e->original = t.text;
      e->revision = revision;
    }
    e->source = component;
    e->access = components;
    // A text found on a live component puts its entry back in use, unless the entry was already
    // obsolete and the text asks to keep it so.
    if (!(e->obsolete && t.keep_obsolete)) e->obsolete = false;
    if (update_original && e->update_original(t.text, revision)) ++nb_updated;
    components->Bound(*e, component);
    ++bound;
  }
  for (QObject* child : components->Owned(component))
    bound += parse_components(child, auto_create, update_original);
  return bound;
}

void TLocaliser::ScanLocaleFiles()
{
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(LocaleFolder(), ec)) {
    std::string name = entry.path().filename().string();
    // The length test comes first: it keeps prefix and extension from overlapping and the substr
    // below from starting out of range. With the prefix "QV4_" the shortest name is "QV4_.ini".
    if (name.size() >= file_prefix.size() + 4 &&
        SameTextAscii(name.substr(0, file_prefix.size()), file_prefix) &&
        SameTextAscii(name.substr(name.size() - 4), ".ini"))
      paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::string name = std::filesystem::path(path).filename().string();
    // A repeated scan keeps the objects already listed, because selected_ and the language lists
    // hold raw pointers to them.
    bool listed =
        std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f->FQfile_name() == path; });
    if (listed) continue;
    auto file = std::make_unique<TLocale_file>(this);
    std::string why;
    bool ok = file->Load(path, &why);
    // Load judges the header only; the second read checks that the promised sections exist, so a
    // cut file is never offered.
    if (ok) {
      if (auto ini = TUnicodeIni::ReadFile(path, &why); !ini || !TablesComplete(*ini, why)) ok = false;
    }
    if (!ok) {
      file->Valid = false;
      // The originals file sits among the locale files and is no language.
      if (!SameTextAscii(name, OriginalsFileName())) LogRefused(name, why);
      continue;
    }
    bool allowed = true;
    if (OnLocaleFileFound) OnLocaleFileFound(*file, allowed);
    if (!allowed) continue;
    files_.push_back(std::move(file));
    notify_language_choices(lnAddLocale, files_.back().get());
  }
}

void TLocaliser::do_load()
{
  std::string name;
  bool stored = false;
  auto read = [&](SettingsRoot root) {
    if (auto v = Store().ReadValue(root, reg_key, "locale_file"))
      if (auto s = v->AsString()) name = *s, stored = true;
  };
  // The machine-wide value wins; the user's is read only when that one is absent or empty.
  read(SettingsRoot::LocalMachine);
  if (name.empty()) read(SettingsRoot::CurrentUser);
  // An empty value is English chosen by the user: the user's own language does not override it.
  if (stored && name.empty()) return;
  bool found = name.empty() ? SelectLCID(0) : Select(name);
  if (!found && OnAutoLoadFailed) OnAutoLoadFailed(name);
}

bool TLocaliser::Select(std::string_view file_name)
{
  // An empty name means the user's default language here; English is chosen with
  // SetSelected(nullptr).
  if (file_name.empty()) return SelectLCID(0);
  for (const auto& f : files_)
    if (f->Valid && SameTextAscii(f->file_name(), file_name)) {
      SetSelected(f.get());
      return true;
    }
  return false;
}

bool TLocaliser::SelectLCID(std::uint32_t lcid)
{
  if (lcid == 0) lcid = UserDefaultLCID();
  for (const auto& f : files_)
    if (f->Valid && f->LCID == lcid) {
      SetSelected(f.get());
      return true;
    }
  return false;
}

std::uint32_t TLocaliser::selected_LCID() const
{
  return selected_ ? selected_->LCID : UserDefaultLCID();
}

int TLocaliser::selected_code_page() const
{
  return selected_ ? selected_->code_page : static_cast<int>(kSystemAnsiCodePage);
}

bool TLocaliser::SetSelected(TLocale_file* file)
{
  // Selecting the current file again does nothing: no events, no reload and no write to the store.
  if (file == selected_) return true;
  bool allowed = true;
  // Asked before anything changes, so a refusal leaves the selection, texts and stored choice as
  // they were.
  if (OnLocaleFileChanging) OnLocaleFileChanging(selected_, file, allowed);
  if (!allowed) return false;
  selected_ = file;
  notify_language_choices(lnLocaleChange, file);
  bool ok = true;
  if (file) {
    ok = file->Apply();
    // A file that does not apply leaves the program in English.
    if (!ok) restore_original();
  } else {
    restore_original();
  }
  // The format settings are shared by the whole process, hence the test. 0 stands for English,
  // also used when the file did not apply.
  if (ProcessLocaliser() == this) ShowNumbersOf(file && ok ? file->LCID : 0);
  // English is remembered too, as an empty name.
  if (auto_load && !reg_key.empty()) {
    ISettingsStore& store = Store();
    SettingsRoot root =
        store.IsWritable(SettingsRoot::CurrentUser) ? SettingsRoot::CurrentUser : SettingsRoot::LocalMachine;
    if (store.CreateKey(root, reg_key))
      store.WriteValue(root, reg_key, "locale_file",
                       SettingsValue::FromString(file ? file->file_name() : std::string()));
  }
  if (OnLocaleFileChanged) OnLocaleFileChanged(file);
  return ok;
}

bool TLocaliser::apply_translation_file(TLocale_file& file)
{
  // Done before the copies are taken, so they start without obsolete entries. The removal stands
  // even if the file is then refused.
  remove_obsolete();
  std::string why;
  // Reads and checks the file afresh, as it may have changed on disk since the scan.
  auto ini = TUnicodeIni::ReadFile(file.FQfile_name(), &why);
  if (ini) {
    if (ini->ReadString("Locale", "Ident") != kLocaleFileIdent)
      why = "the file is no locale file (wrong \"Ident\")", ini.reset();
    else if (ini->ReadInteger("Locale", "version", 0) <= 0)
      why = "the file has no usable version", ini.reset();
    else if (!TablesComplete(*ini, why))
      ini.reset();
  }
  if (!ini) {
    LogRefused(file.file_name(), why);
    return false;
  }
  // Read into copies and swap them in whole: a reader never meets half a language.
  Tin_code_strings code = in_code;
  Tin_comps_strings comps = in_comps;
  code.Load(*ini, EditMode);
  // Takes the freshly loaded copy of the code table, since in_code still holds the previous
  // language at this point.
  comps.Load(*ini, EditMode, &code);
  in_code = std::move(code);
  in_comps = std::move(comps);
  // Edit mode loads the tables without showing them. PublishInCode reads in_code, so it has to
  // come after the move above.
  if (!EditMode) {
    in_code.update_locale(false);
    PublishInCode();
    in_comps.update_locale(false, ComponentWriter);
  }
  Modified = false;
  return true;
}

bool TLocaliser::load_translation_file(const std::string& path)
{
  auto file = std::make_unique<TLocale_file>(this);
  std::string why;
  if (!file->Load(path, &why)) {
    LogRefused(path, why);
    return false;
  }
  // The file object lives only for this call: it joins neither files_ nor the stored choice, and
  // selected_ stays unchanged.
  return apply_translation_file(*file);
}

void TLocaliser::SaveTables(TUnicodeIni& ini, bool with_locale) const
{
  // "Global" comes first, before the sections its counts announce.
  ini.Write("Global", "Tin_code_string_count", "0");
  in_code.Save(ini, with_locale);
  in_comps.Save(ini, with_locale);
}

std::string TLocaliser::save_original(const std::string& path)
{
  std::string target =
      path.empty() ? (std::filesystem::path(LocaleFolder()) / OriginalsFileName()).string() : path;
  // The write replaces the file at the name in one step: nothing is removed first.
  original_file_name = target;
  exe_rev = "quivanda (" QV_VERSION_TEXT ")";
  TUnicodeIni ini;
  std::time_t now = std::time(nullptr);
  ini.WriteInteger("Original", "revision", revision);
  ini.Write("Original", "save_date", FormatHeaderDate(now));
  ini.Write("Original", "save_date_locale", FormatLongDate(now));
  ini.Write("Original", "folder_name", folder_name);
  ini.Write("Original", "folder_origin",
            folder_origin >= 0 && folder_origin <= SP_LOGS ? kFolderOriginNames[folder_origin] : "SP_NONE");
  ini.Write("Original", "file_prefix", file_prefix);
  ini.Write("Original", "reg_key", reg_key);
  ini.Write("Original", "exe_rev", exe_rev);
  SaveTables(ini, false);
  if (!ini.WriteFile(target)) {
    LogAddFmt(LK_ERROR, "The originals file %s could not be written", {target});
    return {};
  }
  return target;
}

bool TLocaliser::load_original_tables(const std::string& path)
{
  auto ini = TUnicodeIni::ReadFile(path);
  // All checks come before the first assignment, so a refused file leaves the tables and settings
  // untouched. Revision 0 is valid; a missing one reads as -1 and is refused.
  if (!ini || !ini->HasSection("Original")) return false;
  long long rev = ini->ReadInteger("Original", "revision", -1);
  if (rev < 0) return false;
  in_code.Load_original(*ini);
  in_comps.Load_original(*ini);
  revision = static_cast<int>(rev);
  // The present value serves as the fallback, so a key the file lacks keeps its setting.
  folder_name = ini->ReadString("Original", "folder_name", folder_name);
  std::string origin = ini->ReadString("Original", "folder_origin");
  for (int i = 0; i <= SP_LOGS; ++i)
    if (SameTextAscii(origin, kFolderOriginNames[i])) folder_origin = static_cast<Tspecial_Path>(i);
  file_prefix = ini->ReadString("Original", "file_prefix", file_prefix);
  reg_key = ini->ReadString("Original", "reg_key", reg_key);
  exe_rev = ini->ReadString("Original", "exe_rev", exe_rev);
  original_file_name = path;
  return true;
}

bool TLocaliser::load_original(const std::string& path)
{
  if (!load_original_tables(path)) return false;
  init_localisation();
  return true;
}

std::unique_ptr<TLocale_file> TLocaliser::build_translation_file(std::uint32_t lcid)
{
  auto file = std::make_unique<TLocale_file>(this);
  file->SetLocaleDefaults(lcid);
  return file;
}

std::string TLocaliser::Generate_translation_file(std::uint32_t lcid)
{
  auto file = build_translation_file(lcid);
  std::string path = file->Save() ? file->FQfile_name() : std::string();
  if (OnFileSaved) OnFileSaved(path);
  return path;
}

// Changes the texts only; selected_ and the stored choice stay, which is why going back to English
// goes through SetSelected(nullptr).
void TLocaliser::restore_original()
{
  in_code.restore_original();
  PublishInCode();
  in_comps.restore_original(ComponentWriter);
}

void TLocaliser::clear_localisation()
{
  // Nothing is published here: localise goes on answering from the last snapshot until
  // PublishInCode runs.
  in_code.clear_localisation();
  in_comps.clear_localisation();
}

int TLocaliser::remove_obsolete()
{
  int n = in_code.remove_obsolete() + in_comps.remove_obsolete();
  if (n) Modified = true;
  return n;
}

void TLocaliser::RegisterLanguageChoice(ILanguageChoice* list)
{
  // A null or already registered list is ignored. A late list is brought up to date by hearing of
  // every file first, then of the selection, which may be null for English.
  if (!list || std::find(choices_.begin(), choices_.end(), list) != choices_.end()) return;
  choices_.push_back(list);
  for (const auto& f : files_)
    list->locale_notif(lnAddLocale, f.get());
  list->locale_notif(lnLocaleChange, selected_);
}

void TLocaliser::UnregisterLanguageChoice(ILanguageChoice* list)
{
  auto it = std::find(choices_.begin(), choices_.end(), list);
  if (it == choices_.end()) return;
  // Erased before it is told, so a list that unregisters again from its handler finds itself gone
  // and returns.
  choices_.erase(it);
  list->locale_notif(lnRemoveLocale, nullptr);
}

void TLocaliser::notify_language_choices(Tlocalenotification notification, TLocale_file* file)
{
  for (ILanguageChoice* list : std::vector<ILanguageChoice*>(choices_))
    list->locale_notif(notification, file);
}

std::string TLocaliser::localise(std::string_view original) const
{
  std::shared_ptr<const Snapshot> snap;
  {
    // The lock covers only the pointer copy; the map never changes once published, so the search
    // needs none.
    std::lock_guard lock(snapshot_mutex_);
    snap = snapshot_;
  }
  if (snap) {
    auto it = snap->find(original);
    if (it != snap->end()) return it->second;
  }
  return std::string(original);
}

void TLocaliser::PublishInCode()
{
  auto next = std::make_shared<Snapshot>();
  for (int i = 0; i < in_code.Count(); ++i) {
    const auto& e = in_code[i];
    // emplace keeps the first entry when two share an English text; the later translation is
    // dropped.
    if (e.OkToApply) next->emplace(e.original, e.locale);
  }
  // An empty table becomes a null snapshot, which also removes the global translator below.
  std::shared_ptr<const Snapshot> snap = next->empty() ? nullptr : std::shared_ptr<const Snapshot>(next);
  {
    std::lock_guard lock(snapshot_mutex_);
    snapshot_ = snap;
  }
  if (ProcessLocaliser() != this) return;
  if (!snap) {
    SetTextTranslator({});
    return;
  }
  // The function owns the snapshot and not the localiser, so a call under way finishes with the
  // old language after a change or the localiser's end.
  SetTextTranslator([snap](std::string_view text) {
    auto it = snap->find(text);
    return it != snap->end() ? it->second : std::string(text);
  });
}

} // namespace qv
