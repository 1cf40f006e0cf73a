/*
 * Holds the user's settings, fills them with defaults, loads and saves them through a
 * KeyValueStore and lets command line switches override them. The constructor sets the defaults
 * first, because Load leaves a property at its current value when the stored one is damaged. Load
 * walks the property table from Props one entry at a time, then repairs what the table cannot
 * check, such as unknown languages or a short menu text list. PlatformKeyValueStore translates
 * between StoredValue and the platform store's own types. Sound events are looked up here as file
 * names and handed to a queue for playing.
 */
#include "project/settings.h"

#include "foundation/command_line.h"
#include "foundation/iso639.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/standard_folders.h"
#include "foundation/utils.h"
#include "platform/settings_store.h"
#include "project/language_names.h"
#include "project/stored_ranges.h"

#include <algorithm>
#include <filesystem>

namespace qv {

namespace {

bool DirExists(const std::string& p)
{
  // The overload with an error code does not throw, so a path that cannot be examined simply
  // counts as no folder.
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

bool FileExists(const std::string& p)
{
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

// The position of each name is the value of its enumerator, and the setters in Props clamp to the
// same range. A name added, removed or moved here must be matched in the enum and in that clamp.
const std::vector<std::string>& VideoStandardNames()
{
  static const std::vector<std::string> n{"vs_automatic", "vs_forcepal", "vs_forcentsc"};
  return n;
}
const std::vector<std::string>& TvScreenNames()
{
  static const std::vector<std::string> n{"tvs_automatic", "tvs_forcefull", "tvs_forcewide"};
  return n;
}
// Positions run from 0 to 6, whereas the "priority" switch counts from 1 to 7, so CmdLine_Override
// subtracts one.
const std::vector<std::string>& ThreadPriorityNames()
{
  static const std::vector<std::string> n{"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                                          "tpHigher", "tpHighest", "tpTimeCritical"};
  return n;
}

// The writers a setting may name: none, the image file ('@') or a drive letter.
bool IsWriterChoice(std::int64_t v)
{
  return v == 0 || v == '@' || (v >= 'A' && v <= 'Z');
}

// Set_Menu_Defaults fills a list by position from this table, so the order matters. Some texts
// appear twice because each of the nine positions has its own entry.
const char* const kMenuDefaults[9] = {"Play",     "Menu",     "Chapters", "Settings", "No subtitle",
                                      "Settings", "Chapters", "Audio",    "Subtitles"};

} // namespace

// Stored by name through the property table and chosen by position in CmdLine_Override, whose own
// word list has to keep the same order.
const std::vector<std::string>& MenuTextReduxNames()
{
  static const std::vector<std::string> n{"MTR_ASK", "MTR_REDUCE", "MTR_CROP", "MTR_IGNORE", "MTR_FAIL"};
  return n;
}

// ---- platform store adapter ------------------------------------------------------------

std::optional<StoredValue> PlatformKeyValueStore::Get(const std::string& key, const std::string& name) const
{
  auto v = store_.ReadValue(SettingsRoot::CurrentUser, key, name);
  if (!v) return std::nullopt;
  StoredValue out;
  switch (v->type) {
  case SettingsType::Dword:
    out.type = StoredValue::Type::Dword;
    // A value that does not convert is passed on as 0, or as empty text in the case below, rather
    // than as missing.
    out.dword = v->AsDword().value_or(0);
    break;
  case SettingsType::String:
  case SettingsType::ExpandString:
    out.type = StoredValue::Type::String;
    out.text = v->AsString().value_or("");
    break;
  // Every other store type is handed on as raw bytes. RegistryStorage then refuses it as text or
  // integer, and takes it as a float only when it has at least ten bytes.
  default:
    out.type = StoredValue::Type::Binary;
    out.binary.assign(v->bytes.begin(), v->bytes.end());
    break;
  }
  return out;
}

bool PlatformKeyValueStore::Put(const std::string& key, const std::string& name, const StoredValue& v)
{
  // The key is created before the value is written into it. A false from either step reaches
  // RegistryStorage::Put, which turns it into a StorageError.
  if (!store_.CreateKey(SettingsRoot::CurrentUser, key)) return false;
  SettingsValue sv;
  switch (v.type) {
  case StoredValue::Type::Dword:
    sv = SettingsValue::FromDword(v.dword);
    break;
  case StoredValue::Type::String:
    sv = SettingsValue::FromString(v.text);
    break;
  case StoredValue::Type::Binary:
    sv = SettingsValue::FromBinary(
        std::string_view(reinterpret_cast<const char*>(v.binary.data()), v.binary.size()));
    break;
  }
  return store_.WriteValue(SettingsRoot::CurrentUser, key, name, sv);
}

void PlatformKeyValueStore::DeleteKey(const std::string& key)
{
  // Subkeys first: the store deletes only keys without subkeys.
  if (auto subs = store_.SubKeyNames(SettingsRoot::CurrentUser, key))
    for (const auto& s : *subs)
      DeleteKey(key + "\\" + s);
  // Reached only after the recursion has been through the subkeys: for "a" holding "a\b" and
  // "a\b\c", the order is "a\b\c", "a\b", "a". The list of names is fetched before any of them is
  // deleted, so the loop does not run over a changing key.
  store_.DeleteKey(SettingsRoot::CurrentUser, key);
}

bool PlatformKeyValueStore::KeyExists(const std::string& key) const
{
  return store_.KeyExists(SettingsRoot::CurrentUser, key);
}

// ---- remembered folders ----------------------------------------------------------------

const PropTable& TMRUPathEntry::Props() const
{
  using T = TMRUPathEntry;
  // Built on the first call and shared by all entries. That works because the functions in it
  // capture nothing and get the object as an argument.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "path", [](const T& o) { return o.path; }, [](T& o, const std::string& v) { o.path = v; })
          .Str(
              "description", [](const T& o) { return o.description; },
              [](T& o, const std::string& v) { o.description = v; })
          .Done();
  return t;
}

void TMRUPathEntry::AssignTo(CollectionItem& dest) const
{
  // A destination of another type is left untouched, without an error.
  if (auto* d = dynamic_cast<TMRUPathEntry*>(&dest)) d->path = path, d->description = description;
}

std::string TMRUPathEntry::GetExistingPath() const
{
  // Only the returned folder falls back to the documents folder; the remembered path itself stays,
  // so it is used again once the folder is back.
  const std::string p = UniExcludeBackslash(path);
  return DirExists(p) ? p : ExistingFolderFor(MyDocumentsFolder());
}

void TMRUPathEntry::SetExistingPath(const std::string& v)
{
  const std::string p = UniExcludeBackslash(v);
  // A folder that does not exist is ignored and the earlier path kept, so callers may pass on
  // whatever the user picked.
  if (DirExists(p)) path = p;
}

TMRUPathList::TMRUPathList(TLumveroSettings* owner) : Collection(owner), settings_(owner)
{
  DefaultPath = MyDocumentsFolder();
}

// Finds the entry by its description, without regard to ASCII case, and creates it when there is
// none. A lookup can therefore change the list and write to the store. The returned pointer refers
// to the entry in the list, so it must not be used after the list is cleared, as SetDefaults does.
TMRUPathEntry* TMRUPathList::GetPathEntryOf(const std::string& description)
{
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(Pathes(i)->description, description)) return Pathes(i);
  auto* e = static_cast<TMRUPathEntry*>(Add());
  e->path = DefaultPath;
  e->description = description;
  // Only a new entry triggers a save, and that save writes all the settings, including other
  // changes pending at that moment, and clears changed_. A StorageError from the store can thus
  // come out of what looks like a plain lookup.
  if (settings_) settings_->Save();
  return e;
}

// ---- TLumveroSettings ------------------------------------------------------------------

TLumveroSettings::TLumveroSettings(std::string app_path, KeyValueStore& key_values)
    : Gen_MRU_Pathes(this), app_path_(UniExcludeBackslash(app_path)),
      sound_queue_(std::make_unique<TSoundQueue>()), key_values_(key_values)
{
  // The handler captures this, so the queue's player must not call it after the settings object is
  // gone. It ends in the same notification as the callback given to Post in PlayAudioFile.
  sound_queue_->Player().OnThreadedPlayStop = [this](TAVAudioFile*) { OnSoundPlayFinished(); };
  // SetDefaults calls SoundFolder, which reads key_values_ and so needs the reference bound by the
  // initialiser list.
  SetDefaults();
  // A new object counts as unchanged, whatever the setters called by SetDefaults have left here.
  changed_ = false;
}

void TLumveroSettings::SetGen_Workingfolder(std::string v)
{
  // Linux paths keep their '/'; folders stored with '\\' are normalised where they are used.
  Store(working_folder_, v);
}

std::string TLumveroSettings::menu_defaults_asString() const
{
  std::string s;
  for (std::size_t i = 0; i < menu_defaults.size(); ++i) {
    // The break goes between the lines and not after the last one: "Play" and "Menu" become
    // "Play\r\nMenu".
    if (i) s += "\r\n";
    s += menu_defaults[i];
  }
  return s;
}

// Splits the text back into lines and replaces the whole list. An empty text gives an empty list,
// which Load then fills with the defaults. An empty line in the middle is kept, because later
// texts depend on their position.
void TLumveroSettings::Setmenu_defaults_asString(const std::string& v)
{
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t e = v.find('\n', i);
    if (e == std::string::npos) e = v.size();
    std::string line = v.substr(i, e - i);
    // The search is for '\n' alone, so both kinds of line ending work: "Play\r\nMenu" is cut into
    // "Play\r" and "Menu", and the '\r' is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Steps over the '\n'. When none was found e is the size of the text, so i ends up past it and
    // the loop stops.
    i = e + 1;
  }
  Store(menu_defaults, lines);
}

void TLumveroSettings::Setimg_processing(const TImageProcessing& v)
{
  TImageProcessing before;
  before.Assign(img_processing);
  img_processing.Assign(v);
  // The comparison comes after the assignment, so it sees the values actually taken over. The
  // padding and thread values are compared on their own beside Equal, and assigning identical
  // settings leaves changed_ as it was.
  if (!img_processing.Equal(before) || img_processing.Getpad_color() != before.Getpad_color() ||
      img_processing.padding_method != before.padding_method ||
      img_processing.Getmax_threads() != before.Getmax_threads())
    changed_ = true;
}

void TLumveroSettings::Set_Menu_Defaults(bool clear_all)
{
  if (clear_all) menu_defaults.clear();
  // Only missing positions are filled: a list of six texts keeps them and gets "Chapters", "Audio"
  // and "Subtitles" as positions 6 to 8. With clear_all the loop starts at 0, and a list of nine
  // or more is left alone.
  for (std::size_t i = menu_defaults.size(); i < 9; ++i)
    menu_defaults.emplace_back(kMenuDefaults[i]);
}

std::string TLumveroSettings::SoundFolder() const
{
  // The store is asked directly with a full key, not through a RegistryStorage rooted at
  // kProductKey. The value counts only if it is text and names an existing folder.
  if (auto v = key_values_.Get("Software\\QEL\\Common", "SoundPath");
      v && v->type == StoredValue::Type::String) {
    const std::string folder = UniIncludeBackslash(PathFromStoredText(v->text));
    if (DirExists(folder)) return folder;
  }
  // This folder is returned without a check that it exists. Both returns are meant to have a file
  // name appended directly, so they end in a separator.
  return UniIncludeBackslash(ProgramFilesFolder()) + "QEL/common/sounds/";
}

void TLumveroSettings::PlaySoundEvent(TVoicePromptEvent Event, bool WaitUntilFinishes)
{
  if (Vp_PlaySoundEvents) PlayAudioFile(WaitUntilFinishes, SoundEventFile(Event));
}

void TLumveroSettings::PlayAudioFile(bool WaitUntilFinishes, const std::string& Filename)
{
  if (Filename.empty()) return;
  std::string name = Filename;
  // A name starting with '.' is tried as it stands first, then below the application folder: with
  // app_path_ "/opt/app", "./done.ogg" becomes "/opt/app/./done.ogg".
  if (!UniFileExists(name) && name.front() == '.') name = app_path_ + "/" + name;
  if (!UniFileExists(name)) {
    // Nothing will be queued for a missing file, so the end of playing is reported at once, as the
    // queue's callback would do for a file that was played.
    OnSoundPlayFinished();
    return;
  }
  sound_queue_->Post(name, WaitUntilFinishes, [this] { OnSoundPlayFinished(); });
}

std::string TLumveroSettings::SoundEventFile(TVoicePromptEvent e) const
{
  switch (e) {
  case VPE_OnCompletion:
    return Vp_OnCompletion;
  case VPE_OnQuestion:
    return Vp_OnQuestion;
  case VPE_OnMediaRequired:
    return Vp_OnMediaRequired;
  case VPE_OnProblemDetected:
    return Vp_OnProblemDetected;
  case VPE_OnUpdateAvailable:
    return Vp_OnUpdateAvailable;
  }
  // A value outside the enum gives an empty name, which PlayAudioFile ignores.
  return {};
}

void TLumveroSettings::SetDefaults()
{
  working_folder_ = UniIncludeBackslash(MyDocumentsFolder()) + "QuivandaDVD";
  Gen_MRU_Pathes.Clear();
  Gen_CheckForUpdate = true;
  gen_bypass_ = false;
  Gen_Theme = "Default";
  Gen_FlipPreview = false;
  Gen_RememberLastOpenedFolder = true;
  Gen_Default_Project_Name = "My DVD";
  Chap_AutoInsertChapter = true;
  Chap_dont_insert_in_small_segments = true;
  // Times are in milliseconds: 300000 is a chapter every 5 minutes, and the minimum segment below,
  // 900000, is 15 minutes.
  chap_duration_ms_ = 300000;
  Chap_Minimum_Segment_Duration_Ms = 900000;
  Chap_name_format = LocalisedText("Chapter #<c>");
  Auth_Auto_Start = false, Auth_Integrate_Menu = true, Auth_Sequential_Playback = false;
  Auth_Loop_Playback = false, Auth_direct_tt_play = true, Auth_title_menu_return = true;
  Auth_title_menu_if_needed = true;
  menu_template_name = "Black Mirror";
  // Passing true discards the current texts, so the user's own do not survive a reset.
  Set_Menu_Defaults(true);
  menu_text_reduction_ = MTR_REDUCE;
  TvFmt_Video_Standard = vs_automatic;
  TvFmt_TV_Screen = tvs_automatic;
  TvFmt_Constant_video_Standard = true, TvFmt_Constant_TV_Screen = false;
  Burn_On_Dvd = true;
  Burn_Writer = 0;
  Burn_Speed = "x8";
  Burn_delete_files = true, Burn_Send_Stats = true, Burn_Dont_Eject_At_Completion = false;
  Burn_SAO_Options = 0;
  burn_erase_rw_ = burn_no_warn_rw_ = burn_no_warn_dvd9_ = false;
  burn_add_iso_ = false;
  Stt_default_language = UserLanguageCode2();
  Stt_auto_select_on_dvd = true;
  // The list must not be empty afterwards. An existing first entry is reset in place instead of
  // being replaced, so pointers to it stay valid.
  if (Stt_TypeSettings.Count() == 0)
    Stt_TypeSettings.Add();
  else
    Stt_TypeSettings.Settings(0)->SetDefaults();
  // Takes over the value set just above, so it has to come after that assignment.
  Aud_default_language = Stt_default_language;
  Aud_out_format = af_automatic;
  Aud_auto_select_on_dvd = true, Aud_no_fix_gaps = false;
  aud_boost_ = 0;
  Aud_no_DTS_output = true;
  Enc_target_size = kDvd5TargetMb;
  Enc_Conversion_priority = tpNormal;
  Enc_video_preset = VEP_AUTOMATIC;
  enc_Log_Engine_Messages = false, enc_twopass = false;
  Vp_PlaySoundEvents = true;
  const std::string folder = SoundFolder();
  auto sound = [&folder](const char* prefix) {
    // Event sounds come per language; English is the one every installation has.
    const std::string f = folder + prefix + "0409.ogg";
    // A missing file leaves the setting empty, which PlayAudioFile treats as no sound, instead of
    // storing a path that leads nowhere.
    return FileExists(f) ? f : std::string();
  };
  Vp_OnCompletion = sound("OnOperationComplete_");
  Vp_OnQuestion = sound("OnQuestion_");
  Vp_OnMediaRequired = sound("OnWritableMediaRequired_");
  Vp_OnProblemDetected = sound("OnProblemDetected_");
  Vp_OnUpdateAvailable = sound("OnNewVersion_");
  img_processing.Setpadding_method(IPM_LETTERBOX);
  img_processing.scaler = SCALER_QEL_FASTLINEAR;
  img_processing.deinterleave_method = IDM_AUTOMATIC;
  img_processing.auto_brightness = img_processing.denoise = img_processing.dering = img_processing.deblock =
      false;
  img_processing.Setpad_color(0);
  img_processing.Setmax_threads(1);
  img_output_resolution = ORM_FULL_D1;
  mt_mpeg2dec = false;
  mt_min_dec_slice = 60;
}

namespace {

void SettingWarning(const std::string& name, const std::string& why)
{
  LogAddFmt(LK_WARNING, "Setting \"%s\" cannot be read (%s): its default is used", {name, why});
}

// Reads obj one property at a time: a value that is damaged or of the wrong type leaves its
// own property at the value it had (its default), with a warning naming it, and never costs
// the others theirs.
void ReadEachProperty(RegistryStorage& reg, const KeyValueStore& kv, const std::string& path, Persistent& obj)
{
  const PropTable& props = obj.Props();
  for (const PropInfo& p : props) {
    const std::string name = ConcatPaths(path, p.name);
    // Nested objects are walked property by property too, so one bad value inside img_processing
    // does not cost the rest of it. A collection goes to ReadProperty as a whole. The path grows
    // with each level, for example "settings" and then "settings\img_processing".
    if (p.kind == PropKind::Object) {
      Persistent* child = p.object(obj);
      if (child && !dynamic_cast<Collection*>(child)) {
        ReadEachProperty(reg, kv, name, *child);
        continue;
      }
    }
    // A text setting is stored as text: a number or bytes there are not the user's value.
    if (p.kind == PropKind::String)
      if (auto v = kv.Get(ConcatPaths(kProductKey, path), p.name);
          v && v->type != StoredValue::Type::String) {
        // The type is checked on the raw value because RegistryStorage::ReadText would turn a
        // dword 5 into the text "5". The key needs kProductKey in front here, as kv has no root of
        // its own, while reg adds it itself.
        SettingWarning(name, LocalisedText("it is not text"));
        continue;
      }
    const bool scalar = p.kind != PropKind::Object && p.kind != PropKind::Collection;
    // Taken before the read, since a setter may already have changed the property when the
    // exception comes. Objects and collections have no single value to keep.
    const PropValue before = scalar ? p.get(obj) : PropValue{};
    try {
      reg.ReadProperty(path, obj, p, true);
    } catch (const std::exception& e) {
      SettingWarning(name, e.what());
      if (scalar) {
        p.set(obj, before);
      } else if (Persistent* child = p.object(obj)) {
        // A collection that failed part way is emptied rather than left with some of its items.
        // Load later adds the one entry Stt_TypeSettings must have.
        if (auto* list = dynamic_cast<Collection*>(child)) list->Clear();
      }
    }
  }
}

} // namespace

void TLumveroSettings::Load()
{
  // The default entry is removed before reading, so that it does not stand beside the stored ones.
  // If none arrive, one is added again further down.
  Stt_TypeSettings.Clear();
  RegistryStorage reg(key_values_, kProductKey);
  ReadEachProperty(reg, key_values_, "settings", *this);
  // A language is one of the table's, or none: a word that names none ("klingon") would give
  // the disc's tracks no language without a word.
  for (auto [name, language] : {std::pair{"Stt_default_language", &Stt_default_language},
                                std::pair{"Aud_default_language", &Aud_default_language}})
    if (!language->empty() && Iso639ByCode(*language) == Iso639Unspecified()) {
      // An empty language is accepted as it is and does not get here. The fallback can itself be
      // empty, in which case the warning prints it as "" so that the message stays readable.
      const std::string fallback = UserLanguageCode2();
      LogAddFmt(
          LK_WARNING, "The stored value \"%s\" of \"%s\" is none of the values it takes: %s is used",
          {*language, ConcatPaths("settings", name), fallback.empty() ? std::string("\"\"") : fallback});
      *language = fallback;
    }
  if (Stt_TypeSettings.Count() == 0) Stt_TypeSettings.Add();
  // A list that is too short is replaced as a whole, not topped up, so stored texts and defaults
  // are never mixed. A longer list is kept.
  if (menu_defaults.size() < 9) Set_Menu_Defaults(true);
}

void TLumveroSettings::Save()
{
  RegistryStorage reg(key_values_, kProductKey);
  reg.WriteObject("settings", *this);
  // Reached only when the write did not throw, so after a failed save changed_ keeps its value.
  changed_ = false;
}

std::string TLumveroSettings::Burn_SAO_Options_name() const
{
  static const char* names[] = {"Automatic", "Force SAO, fail if impossible", "Force TAO, fail if impossible",
                                "Prefer SAO, try TAO if needed", "Prefer TAO, try SAO if needed"};
  // A number outside 0 to 4 is shown as "Automatic", which keeps the index inside the table; 2
  // gives "Force TAO, fail if impossible".
  return Burn_SAO_Options >= 0 && Burn_SAO_Options <= 4 ? names[Burn_SAO_Options] : names[0];
}

std::string TLumveroSettings::Getenc_target_size_as_text() const
{
  // The two disc sizes are written as names that Setenc_target_size_as_text reads back to the same
  // number; any other size is plain MB.
  if (Enc_target_size == kDvd5TargetMb) return "DVD5";
  if (Enc_target_size == kDvd9TargetMb) return "DVD9";
  return std::to_string(Enc_target_size);
}

namespace {

// A number as a user writes it: digits after an optional sign. Digits past 64 bits still make
// a number, past every range, which the range then refuses or brings to its bound as it does
// one past 32 bits; none when the text is no number.
std::optional<std::int64_t> NumberAsWritten(const std::string& text)
{
  // The strict parse settles the usual case. What follows only has to tell a number too long for
  // 64 bits from a text that is no number.
  if (auto n = ParseInt64Strict(text)) return n;
  const std::size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  const std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  const std::size_t digits = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // Refuses an empty text, a lone sign and anything with a character other than a digit, such as
  // "4300MB".
  if (t.size() == digits ||
      !std::all_of(t.begin() + std::ptrdiff_t(digits), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Only the direction matters now: "99999999999999999999" becomes INT64_MAX and the same digits
  // after a minus become INT64_MIN, so a later clamp brings them to the upper or the lower bound.
  return t[0] == '-' ? INT64_MIN : INT64_MAX;
}

// A target size as a user writes it: "DVD5", "dvd-9", "D V D 5" or a number of MB ("-1" is
// minus one, never one). The number is none when the text names no size.
ValueRead TargetSizeText(const std::string& v)
{
  std::string t = AsciiUpper(v);
  // Spaces and hyphens are dropped only for comparing with the two names: "dvd-9" becomes "DVD9".
  // The result still carries the text as the user typed it, for use in messages.
  std::erase_if(t, [](char c) { return c == ' ' || c == '-'; });
  if (t == "DVD5") return {v, kDvd5TargetMb};
  if (t == "DVD9") return {v, kDvd9TargetMb};
  std::string n = v; // "4 300" is a number too, "-1" a negative one
  std::erase_if(n, [](char c) { return c == ' '; });
  return {v, NumberAsWritten(n)};
}

} // namespace

void TLumveroSettings::Setenc_target_size_as_text(const std::string& v)
{
  const ValueRead read = TargetSizeText(v);
  // Clamped as 64 bits before narrowing to int, so a huge number ends at kTargetSizeMax instead of
  // wrapping. A text that names no size counts as 0 here and is clamped like any number, unlike on
  // the command line, where the setting stands.
  Store(Enc_target_size,
        int(std::clamp<std::int64_t>(read.number.value_or(0), kTargetSizeMin, kTargetSizeMax)));
}

void TLumveroSettings::CmdLine_Override(const TCmdLine& cmd)
{
  // Every switch reads its value as the user wrote it, and a value it cannot take is named
  // so in the warning, the setting left as it is.
  if (std::string p = cmd.SwitchValueAsGiven("priority"); !p.empty()) {
    const auto n = NumberAsWritten(p);
    // 1 to 7 map to the enum values 0 to 6, so 4 gives position 3, tpNormal. 0 is accepted without
    // a warning and changes nothing.
    if (n && *n >= 1 && *n <= 7)
      Store(Enc_Conversion_priority, TThreadPriority(*n - 1));
    else if (!n || *n != 0)
      LogAddFmt(LK_WARNING, "Command line: Unknown priority value %s", {p});
  }
  if (std::string p = cmd.SwitchValueAsGiven("video_encoder_preset"); !p.empty()) {
    // Upper-cased for comparing only; the warning repeats the user's own spelling. Digits are
    // matched as text, so "3" is known but "03" is not.
    const std::string u = AsciiUpper(p);
    if (u == "LONG" || u == "3")
      Store(Enc_video_preset, VEP_LONG_PROJECT);
    else if (u == "MEDIUM" || u == "2")
      Store(Enc_video_preset, VEP_MEDIUM_PROJECT);
    else if (u == "SHORT" || u == "1")
      Store(Enc_video_preset, VEP_SHORT_PROJECT);
    else if (u == "AUTO" || u == "0")
      Store(Enc_video_preset, VEP_AUTOMATIC);
    else
      LogAddFmt(LK_WARNING, "Command line: Unknown video quality override: \"%s\"", {p});
  }
  if (std::string p = cmd.SwitchValueAsGiven("targetsize"); !p.empty()) {
    // A size past the sizes a disc may have is brought to the nearest one, as the dialog
    // does; a text that names no size ("4300MB", "abc") is no wish for the smallest disc: the
    // setting stands. Either way the log says so.
    const ValueRead read = TargetSizeText(p);
    // A number is clamped, so one beyond 64 bits ends at a bound; with no number the fallback is
    // the current size, and storing it changes nothing.
    const std::int64_t fallback = read.number
                                      ? std::clamp<std::int64_t>(*read.number, kTargetSizeMin, kTargetSizeMax)
                                      : Enc_target_size;
    // The name must match the entry in Props, because the pointer is dereferenced in the next
    // statement.
    const PropInfo* size = FindProp(Props(), "Enc_target_size");
    Store(Enc_target_size, int(AcceptedOr(*size, "targetsize", read, fallback, ValueSource::CommandLine)));
  }
  if (std::string p = cmd.SwitchValueAsGiven("burn"); !p.empty()) {
    const std::string u = AsciiUpper(p);
    if (u == "TRUE" || u == "1")
      Store(Burn_On_Dvd, true);
    else if (u == "FALSE" || u == "0")
      Store(Burn_On_Dvd, false);
    else
      LogAddFmt(LK_WARNING, "Command line: Unknown burn override: \"%s\"", {p});
  }
  if (std::string p = cmd.SwitchValueAsGiven("writer"); !p.empty()) {
    const std::string u = AsciiUpper(p);
    if (u == "ISO")
      Store(Burn_Writer, '@');
    else if (p[0] == '/' || u.rfind("STDIO:", 0) == 0)
      Burn_Drive_Address = p;
    else if (u[0] == '@' || (u[0] >= 'A' && u[0] <= 'Z'))
      Store(Burn_Writer, u[0]);
    else
      LogAddFmt(LK_WARNING, "Command line: Unknown writer override: \"%s\"", {p});
  }
  if (std::string p = cmd.SwitchValueAsGiven("text_resize"); !p.empty()) {
    const std::string u = AsciiUpper(p);
    // The position is the TMenuTextRedux value, and each may be given as word or number:
    // "truncate" and "2" both choose MTR_CROP.
    static const char* words[] = {"PROMPT", "REDUCE", "TRUNCATE", "IGNORE", "FAIL"};
    bool done = false;
    for (int i = 0; i < 5 && !done; ++i)
      if (u == words[i] || u == std::to_string(i)) {
        Store(menu_text_reduction_, TMenuTextRedux(i));
        done = true;
      }
    if (!done) LogAddFmt(LK_WARNING, "Command line: unknown text resize override: \"%s\"", {p});
  }
}

// Describes each setting by name, getter and setter for loading, saving and the command line. The
// names are also the value names in the store, so renaming one leaves the value saved under the
// old name unread.
const PropTable& TLumveroSettings::Props() const
{
  using T = TLumveroSettings;
  // The stored values are the user's own choices; Silent only changes what callers read.
#define QV_BOOL(name, field)                                                                                 \
  .Bool(                                                                                                     \
      name, [](const T& o) { return o.field; }, [](T& o, bool v) { o.Store(o.field, v); })
#define QV_STR(name, field)                                                                                  \
  .Str(                                                                                                      \
      name, [](const T& o) { return o.field; }, [](T& o, const std::string& v) { o.Store(o.field, v); })
// Narrows to int without a check of its own, so a setting with limits has them stated by a Range
// after the macro.
#define QV_INT(name, field)                                                                                  \
  .Int(                                                                                                      \
      name, [](const T& o) { return o.field; }, [](T& o, std::int64_t v) { o.Store(o.field, int(v)); })
  // Range and Accepts belong to the property just before them in the chain, whatever the
  // indentation suggests: Range(0, 4) limits Burn_SAO_Options, not the flag after it. Burn_Writer
  // is stored as the character's number, so '@' is 64 and 'D' is 68.
  static const PropTable t =
      PropBuilder<T>()
          .Bool(
              "Silent", [](const T& o) { return o.silent_; }, [](T& o, bool v) { o.silent_ = v; })
          .Str(
              "Gen_Workingfolder", [](const T& o) { return o.working_folder_; },
              [](T& o, const std::string& v) { o.SetGen_Workingfolder(v); })
          .Coll("Gen_MRU_Pathes", [](T& o) { return &o.Gen_MRU_Pathes; })
              QV_BOOL("Gen_CheckForUpdate", Gen_CheckForUpdate)
                  QV_BOOL("Gen_BypassPromptForUpdateDialog", gen_bypass_) QV_STR("Gen_Theme", Gen_Theme)
                      QV_BOOL("Gen_FlipPreview", Gen_FlipPreview)
                          QV_BOOL("Gen_RememberLastOpenedFolder", Gen_RememberLastOpenedFolder)
                              QV_STR("Gen_Default_Project_Name", Gen_Default_Project_Name)
                                  QV_BOOL("Chap_AutoInsertChapter", Chap_AutoInsertChapter)
                                      QV_BOOL("Chap_dont_insert_in_small_segments",
                                              Chap_dont_insert_in_small_segments)
          .Int64(
              "Chap_Duration_Ms", [](const T& o) { return o.chap_duration_ms_; },
              [](T& o, std::int64_t v) { o.SetChap_Duration_Ms(v); })
          .Int64(
              "Chap_Minimum_Segment_Duration_Ms",
              [](const T& o) { return o.Chap_Minimum_Segment_Duration_Ms; },
              [](T& o, std::int64_t v) { o.Store(o.Chap_Minimum_Segment_Duration_Ms, v); })
              QV_STR("Chap_name_format", Chap_name_format) QV_BOOL("Auth_Auto_Start", Auth_Auto_Start)
                  QV_BOOL("Auth_Integrate_Menu", Auth_Integrate_Menu)
                      QV_BOOL("Auth_Sequential_Playback", Auth_Sequential_Playback)
                          QV_BOOL("Auth_Loop_Playback", Auth_Loop_Playback)
                              QV_BOOL("Auth_direct_tt_play", Auth_direct_tt_play)
                                  QV_BOOL("Auth_title_menu_return", Auth_title_menu_return)
                                      QV_BOOL("Auth_title_menu_if_needed", Auth_title_menu_if_needed)
                                          QV_STR("menu_template_name", menu_template_name)
          .Str(
              "menu_defaults_asString", [](const T& o) { return o.menu_defaults_asString(); },
              [](T& o, const std::string& v) { o.Setmenu_defaults_asString(v); })
          .Enum(
              "menu_text_reduction", MenuTextReduxNames(), [](const T& o) { return o.menu_text_reduction_; },
              [](T& o, int v) { o.Store(o.menu_text_reduction_, TMenuTextRedux(std::clamp(v, 0, 4))); })
          .Enum(
              "TvFmt_Video_Standard", VideoStandardNames(), [](const T& o) { return o.TvFmt_Video_Standard; },
              [](T& o, int v) { o.Store(o.TvFmt_Video_Standard, e_video_standard(std::clamp(v, 0, 2))); })
          .Enum(
              "TvFmt_TV_Screen", TvScreenNames(), [](const T& o) { return o.TvFmt_TV_Screen; },
              [](T& o, int v) { o.Store(o.TvFmt_TV_Screen, e_tv_screen(std::clamp(v, 0, 2))); })
              QV_BOOL("TvFmt_Constant_video_Standard", TvFmt_Constant_video_Standard)
                  QV_BOOL("TvFmt_Constant_TV_Screen", TvFmt_Constant_TV_Screen)
                      QV_BOOL("Burn_On_Dvd", Burn_On_Dvd)
          .Int(
              "Burn_Writer", [](const T& o) { return int(std::uint8_t(o.Burn_Writer)); },
              [](T& o, std::int64_t v) { o.Store(o.Burn_Writer, char(v)); })
          .Accepts(IsWriterChoice) QV_STR("Burn_Speed", Burn_Speed)
              QV_BOOL("Burn_delete_files", Burn_delete_files) QV_BOOL("Burn_Send_Stats", Burn_Send_Stats)
                  QV_BOOL("Burn_Dont_Eject_At_Completion", Burn_Dont_Eject_At_Completion)
                      QV_INT("Burn_SAO_Options", Burn_SAO_Options)
          .Range(0, 4) QV_BOOL("Burn_Always_Erase_RW", burn_erase_rw_)
              QV_BOOL("Burn_Dont_Warn_On_RW", burn_no_warn_rw_)
                  QV_BOOL("Burn_Dont_Warn_On_DVD9", burn_no_warn_dvd9_)
                      QV_BOOL("Burn_No_Failure_Warning", burn_no_failure_)
                          QV_BOOL("Burn_Add_Iso_Destination", burn_add_iso_)
                              QV_STR("Stt_default_language", Stt_default_language)
                                  QV_BOOL("Stt_auto_select_on_dvd", Stt_auto_select_on_dvd)
          .Coll("Stt_TypeSettings", [](T& o) { return &o.Stt_TypeSettings; })
              QV_STR("Aud_default_language", Aud_default_language)
          .Enum(
              "Aud_out_format", AudioFormatNames(), [](const T& o) { return o.Aud_out_format; },
              [](T& o, int v) {
                // A position past the list is brought to af_pcm_6ch, the highest value accepted,
                // before the cast to the enum.
                o.Store(o.Aud_out_format, e_audio_format(std::clamp(v, 0, int(af_pcm_6ch))));
              }) QV_BOOL("Aud_auto_select_on_dvd", Aud_auto_select_on_dvd)
              QV_BOOL("Aud_no_fix_gaps", Aud_no_fix_gaps)
          .Int(
              "Aud_boost", [](const T& o) { return o.aud_boost_; },
              [](T& o, std::int64_t v) { o.SetAud_boost(int(v)); })
              QV_BOOL("Aud_no_DTS_output", Aud_no_DTS_output) QV_INT("Enc_target_size", Enc_target_size)
          .Range(kTargetSizeMin, kTargetSizeMax)
          .Enum(
              "Enc_Conversion_priority", ThreadPriorityNames(),
              [](const T& o) { return o.Enc_Conversion_priority; },
              [](T& o, int v) { o.Store(o.Enc_Conversion_priority, TThreadPriority(std::clamp(v, 0, 6))); })
          .Enum(
              "Enc_video_preset", VideoEncoderPresetNames(), [](const T& o) { return o.Enc_video_preset; },
              [](T& o, int v) { o.Store(o.Enc_video_preset, TVideoEncoderPreset(std::clamp(v, 0, 6))); })
              QV_BOOL("enc_Log_Engine_Messages", enc_Log_Engine_Messages) QV_BOOL("enc_twopass", enc_twopass)
                  QV_BOOL("Vp_PlaySoundEvents", Vp_PlaySoundEvents) QV_STR("Vp_OnCompletion", Vp_OnCompletion)
                      QV_STR("Vp_OnQuestion", Vp_OnQuestion) QV_STR("Vp_OnMediaRequired", Vp_OnMediaRequired)
                          QV_STR("Vp_OnProblemDetected", Vp_OnProblemDetected)
                              QV_STR("Vp_OnUpdateAvailable", Vp_OnUpdateAvailable)
          .Obj("img_processing", [](T& o) { return &o.img_processing; })
          .Enum(
              "img_output_resolution", OutputResolutionNames(),
              [](const T& o) { return o.img_output_resolution; },
              [](T& o, int v) {
                // The bound 4 has to follow the enum: a position of 7 would be stored as 4.
                o.Store(o.img_output_resolution, EOutputResolutionMode(std::clamp(v, 0, 4)));
              }) QV_BOOL("mt_mpeg2dec", mt_mpeg2dec) QV_INT("mt_min_dec_slice", mt_min_dec_slice)
          .Done();
#undef QV_BOOL
#undef QV_STR
#undef QV_INT
  return t;
}

} // namespace qv
