/*
 * Translates between stored settings and what the dialog's boxes show. Most settings have a pair
 * of functions: one turns the stored value into an entry index or a text, the other turns an entry
 * or typed text back into a value and has a fallback for input it cannot place. The index
 * functions rely on the order of the entries in their box, so the two sides of a pair must change
 * together. CopySettings and CloneSettings move whole settings objects by walking their property
 * tables, and KeepUntouchedValues walks the same tables to undo differences that come only from
 * how a control displays a value.
 */
#include "app/settings_dialog_rules.h"

#include "app/dialog_values.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Objects and lists are copied whole; everything else through its setter.
void CopyPublished(Persistent& from, Persistent& to)
{
  // The walk follows the source's table. Nested objects are looked up by name in the destination's
  // own table, while plain values use the source's accessors on both objects, so from and to must
  // be of the same class at each level.
  const PropTable& props = from.Props();
  for (const PropInfo& p : props) {
    if (p.kind == PropKind::Object || p.kind == PropKind::Collection) {
      Persistent* src = p.object ? p.object(from) : nullptr;
      const PropInfo* dp = FindProp(to.Props(), p.name);
      Persistent* dst = dp && dp->object ? dp->object(to) : nullptr;
      // An object that either side lacks is skipped; nothing is created for it.
      if (!src || !dst) continue;
      // Lists and list items bring their own Assign, which is used when both sides are of that
      // kind. Other objects are walked property by property through recursion.
      if (auto* sc = dynamic_cast<Collection*>(src); sc && dynamic_cast<Collection*>(dst))
        static_cast<Collection*>(dst)->Assign(*sc);
      else if (auto* si = dynamic_cast<CollectionItem*>(src); si && dynamic_cast<CollectionItem*>(dst))
        static_cast<CollectionItem*>(dst)->Assign(*si);
      else
        CopyPublished(*src, *dst);
      continue;
    }
    // A property without a getter or without a setter is not copied.
    if (p.get && p.set) p.set(to, p.get(from));
  }
}

} // namespace

void CopySettings(TLumveroSettings& from, TLumveroSettings& to)
{
  // The picture settings go through their own setter first, so that a difference marks a
  // change before the whole-object copy below makes them equal.
  to.Setimg_processing(from.img_processing);
  CopyPublished(from, to);
  to.SetSilent(from.Silent());
  to.Burn_Drive_Address = from.Burn_Drive_Address;
}

std::unique_ptr<TLumveroSettings> CloneSettings(TLumveroSettings& from)
{
  auto copy = std::make_unique<TLumveroSettings>(from.AppPath(), from.KeyValues());
  CopySettings(from, *copy);
  return copy;
}

void KeepUntouchedValues(Persistent& read, Persistent& shown, Persistent& opened)
{
  // Three-way comparison per property. For example, a stored audio level of 150 is displayed as
  // 100, so read and shown both hold 100 while opened holds 150: the user changed nothing, and
  // read gets 150 back. Had the user typed 50, read would differ from shown and stay 50. All three
  // objects must be of the same class, because read's accessors are used on each.
  for (const PropInfo& p : read.Props()) {
    if (p.kind == PropKind::Collection) continue; // edited in place, never read from a control
    if (p.kind == PropKind::Object) {
      const PropInfo* sp = FindProp(shown.Props(), p.name);
      const PropInfo* op = FindProp(opened.Props(), p.name);
      Persistent* r = p.object ? p.object(read) : nullptr;
      Persistent* s = sp && sp->object ? sp->object(shown) : nullptr;
      Persistent* o = op && op->object ? op->object(opened) : nullptr;
      // A property of kind Object can still turn out to be a list; it is left alone like those of
      // kind Collection.
      if (r && s && o && !dynamic_cast<Collection*>(r)) KeepUntouchedValues(*r, *s, *o);
      continue;
    }
    if (!p.get || !p.set) continue;
    const PropValue now = p.get(read);
    // The second test spares a setter call when the value already equals the opened one.
    if (now == p.get(shown) && now != p.get(opened)) p.set(read, p.get(opened));
  }
}

// ---- audio level --------------------------------------------------------------------------

TAudBoostView AudBoostView(int level)
{
  TAudBoostView v;
  // Zero and negative levels keep the default view, entry 0 with no text; the loop below can
  // therefore start at 1.
  if (level <= 0) return v;
  for (int i = 1; i < 4; ++i)
    if (level == kAudBoostLevels[i]) {
      v.entry = i;
      return v;
    }
  // A level that is no preset becomes text, capped at 100: 50 gives "50 %", and 150 gives "100 %"
  // plus the warning. The stored level is not changed by this cap.
  const int shown = std::min(level, 100);
  v.entry = -1;
  v.text = std::to_string(shown) + " %";
  v.loud = shown >= kAudBoostLoud;
  if (v.loud) v.text += " " + LocalisedText("(warning: very loud)");
  return v;
}

int AudBoostRead(int entry, const std::string& text, const std::vector<std::string>& entries)
{
  // A preset entry decides by itself. The custom entry (4) and "no entry" (-1) fall through to the
  // text.
  if (entry >= 0 && entry < 4) return kAudBoostLevels[entry];
  for (int i = 0; i < 4 && i < int(entries.size()); ++i)
    if (text == entries[i]) return kAudBoostLevels[i];
  // The number the text starts with (after blanks).
  std::size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i]))
    ++i;
  int n = 0;
  bool any = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    any = true;
    // The cap is applied after each digit, so a long run of digits cannot overflow int. The result
    // may still exceed 100, as no percent limit is applied here.
    n = std::min(n * 10 + (text[i] - '0'), 1000000);
  }
  return any ? n : 0;
}

int AudBoostStep(int level, int delta)
{
  // A level stored above 100 comes back into range on the first step: 150 with delta -1 gives 100.
  return std::clamp(level + delta, 0, 100);
}

// ---- target size --------------------------------------------------------------------------

TTargetSizeView TargetSizeView(int mb)
{
  // Clamped before the comparison, so an out-of-range size shows the limit that would apply to it.
  mb = std::clamp(mb, kTargetSizeMin, kTargetSizeMax);
  TTargetSizeView v;
  if (mb == kDvd5TargetMb) {
    v.entry = 0;
  } else if (mb == kDvd9TargetMb) {
    v.entry = 1;
  } else {
    char buf[32];
    // The translated text is the format itself, so a translation must keep exactly one %d.
    std::snprintf(buf, sizeof buf, LocalisedText("%d MB").c_str(), mb);
    v.text = buf;
  }
  return v;
}

int TargetSizeRead(const std::string& text, const std::vector<std::string>& entries)
{
  std::string t = AsciiUpper(text);
  auto entry = [&](std::size_t i) { return i < entries.size() ? AsciiUpper(entries[i]) : std::string(); };
  // Whole captions are compared before any digits are read, since captions may contain numbers of
  // their own. The bare custom caption names no size and reads as DVD-5.
  if (entries.size() > 1 && t == entry(1)) return kDvd9TargetMb;
  if ((!entries.empty() && t == entry(0)) || (entries.size() > 2 && t == entry(2))) return kDvd5TargetMb;
  if (t.find("DVD-5") != std::string::npos) return kDvd5TargetMb;
  if (t.find("DVD-9") != std::string::npos) return kDvd9TargetMb;
  const std::size_t a = t.find('('), b = t.find(')');
  // With at least three characters between the brackets, only that part is read: "Custom (3000
  // MB)" becomes "3000 MB". The test also ensures that ')' comes after '(', so the length cannot
  // wrap.
  if (a != std::string::npos && b != std::string::npos && a + 3 < b) t = t.substr(a + 1, b - a - 1);
  // Digits from the first one on; blanks inside the number are skipped ("3 000").
  long long n = 0;
  bool started = false;
  for (char c : t) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (digit) {
      started = true;
      // Capped at each digit against overflow; the final clamp brings the number into the allowed
      // range.
      n = std::min<long long>(n * 10 + (c - '0'), 1000000000LL);
    } else if (started && c != ' ') {
      break;
    }
  }
  if (!started) n = kDvd5TargetMb;
  // A lone 5 or 9 means the disc type, not megabytes. This has to come before the clamp, which
  // would turn both into the smallest size.
  if (n == 5) n = kDvd5TargetMb;
  if (n == 9) n = kDvd9TargetMb;
  return int(std::clamp<long long>(n, kTargetSizeMin, kTargetSizeMax));
}

// ---- spins --------------------------------------------------------------------------------

std::int64_t SpinSecondsToMs(double seconds)
{
  // Rounds to the nearest millisecond, so a product a hair below a whole number does not lose one.
  return std::llround(seconds * 1000.0);
}

int MsToSpinSeconds(std::int64_t ms)
{
  // Whole seconds only, the rest is dropped: 15999 ms gives 15.
  return int(ms / 1000);
}

std::string SpinSecondsText(int seconds)
{
  return DurationSecondsToText(seconds);
}

int SpinTextSeconds(const std::string& text)
{
  return DurationTextToSeconds(text);
}

bool SpinTextAccepted(const std::string& text, int minimum)
{
  return SpinTextSeconds(text) >= minimum;
}

// ---- lists --------------------------------------------------------------------------------

EOutputResolutionMode ResolutionOfEntry(int entry)
{
  // Entries 0 to 3 are cast straight to the enum, so the box must list them in enum order; the
  // automatic mode sits behind them as entry 4.
  return entry >= 0 && entry <= 3 ? EOutputResolutionMode(entry) : ORM_AUTOMATIC;
}

int ResolutionEntry(EOutputResolutionMode mode)
{
  return mode >= ORM_FULL_D1 && mode <= ORM_SIF ? int(mode) : 4;
}

TVideoEncoderPreset PresetOfEntry(int entry)
{
  return entry >= 0 && entry <= 3 ? TVideoEncoderPreset(entry) : VEP_AUTOMATIC;
}

std::optional<int> PresetEntry(TVideoEncoderPreset preset)
{
  if (preset >= VEP_AUTOMATIC && preset <= VEP_LONG_PROJECT) return int(preset);
  return std::nullopt;
}

EImgDeinterleaveMethod DeinterleaveOfEntry(int entry)
{
  // Mapped by hand, so the order in the box does not depend on the enum's values.
  if (entry == 1) return IDM_NONE;
  if (entry == 2) return IDM_FFMPEG;
  return IDM_AUTOMATIC;
}

int DeinterleaveEntry(EImgDeinterleaveMethod method)
{
  if (method == IDM_NONE) return 1;
  if (method == IDM_FFMPEG) return 2;
  return 0;
}

TMenuTextRedux TextReductionOfEntry(int entry)
{
  return entry >= MTR_ASK && entry <= MTR_FAIL ? TMenuTextRedux(entry) : MTR_ASK;
}

std::vector<TScalerEntry> AvailableScalerEntries()
{
  std::vector<TScalerEntry> out;
  for (int i = 0; i < SCALER_COUNT; ++i)
    if (scaler_available(EScaler(i))) out.push_back({ScalerInfos[i].name, EScaler(i)});
  return out;
}

EScaler ScalerOfEntry(const std::vector<TScalerEntry>& entries, int entry)
{
  // No selection (-1) or an index past the list reads as the fast linear scaler.
  if (entry < 0 || entry >= int(entries.size())) return SCALER_QEL_FASTLINEAR;
  return entries[entry].scaler;
}

int ScalerEntry(const std::vector<TScalerEntry>& entries, int scaler)
{
  auto find = [&entries](int s) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (int(entries[i].scaler) == s) return int(i);
    return -1;
  };
  int i = find(scaler);
  // The range test guards the table access, as scaler arrives as a plain int. Only one replacement
  // is tried; the alternative's own alternative is not followed.
  if (i < 0 && scaler >= 0 && scaler < SCALER_COUNT) i = find(ScalerInfos[scaler].alternative);
  return i < 0 ? 0 : i;
}

std::vector<TIso639ListItem> LanguageEntries()
{
  std::vector<TIso639ListItem> list;
  FillIso639List(list, true, false, true);
  // "No language" is the program's text; the names are each language's own.
  for (TIso639ListItem& item : list)
    if (item.row == Iso639Unspecified()) item.text = LocalisedText("Unspecified") + " ()";
  return list;
}

std::string LanguageCodeOfEntry(const std::vector<TIso639ListItem>& entries, int entry)
{
  if (entries.empty()) return {};
  // No selection counts as the first entry. An entry without a two-letter code gives an empty
  // string.
  if (entry < 0 || entry >= int(entries.size())) entry = 0;
  const PISO639_Table row = entries[entry].row;
  if (!row || !row->Iso639_1[0]) return {};
  return std::string(row->Iso639_1, 2);
}

int LanguageEntry(const std::vector<TIso639ListItem>& entries, const std::string& code)
{
  if (code.size() != 2) return -1;
  const std::string want = AsciiUpper(code);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PISO639_Table row = entries[i].row;
    if (row && row->Iso639_1[0] && AsciiUpper(std::string_view(row->Iso639_1, 2)) == want) return int(i);
  }
  // A withdrawn code ("in") is its language's entry under the current one ("id").
  const PISO639_Table old = Iso639ByCode(code);
  // The second pass compares three-letter codes, which link an old two-letter code to the current
  // row. If the lookup ends at the unspecified row, nothing matches and the result is -1.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (old != Iso639Unspecified() && entries[i].row &&
        std::memcmp(entries[i].row->Iso639_2, old->Iso639_2, 3) == 0)
      return int(i);
  return -1;
}

// ---- writers and speeds -------------------------------------------------------------------

char WriterOfEntry(const std::vector<char>& letters, int entry)
{
  return entry >= 0 && entry < int(letters.size()) ? letters[entry] : char(0);
}

int WriterEntry(const std::vector<char>& letters, char writer, const std::vector<char>& drives)
{
  // With letters {'@','D','E'} and drives {'D','E'}: 'e' gives 2, 0 gives 1 (the first drive), and
  // 'F' gives -1.
  if (letters.empty()) return -1;
  if (writer == kImageWriter) return 0;
  const bool drive = writer != 0 && std::any_of(drives.begin(), drives.end(), [&](char d) {
                       return AsciiUpperChar(d) == AsciiUpperChar(writer);
                     });
  if (!drive && writer != 0 && !drives.empty()) return -1;
  // Entry 1 is the first drive, behind the image entry; a list of one has only entry 0 to offer.
  if (!drive) return letters.size() == 1 ? 0 : 1;
  for (std::size_t i = 0; i < letters.size(); ++i)
    if (AsciiUpperChar(letters[i]) == AsciiUpperChar(writer)) return int(i);
  return 0;
}

const std::vector<std::string>& BurnSpeedCaptions()
{
  // "Max" must stay first: SpeedOfEntry falls back to the first caption when nothing valid is
  // selected.
  static const std::vector<std::string> c{"Max", "24x", "18x", "16x",  "12x", "10x",
                                          "8x",  "6x",  "4x",  "2.4x", "2x",  "1x"};
  return c;
}

std::string SpeedOfEntry(const std::vector<std::string>& captions, int entry)
{
  if (entry <= 0 || entry >= int(captions.size())) return captions.empty() ? "Max" : captions[0];
  return captions[entry];
}

namespace {

// A speed written as a number with an 'x' before or after it (or none), blanks aside; "Max"
// in any case is -1. Nothing when the text is no speed.
std::optional<double> SpeedValue(const std::string& text)
{
  std::string t;
  for (char c : text)
    if (!IsAsciiSpace(c)) t += AsciiUpperChar(c);
  if (t == "MAX") return -1.0;
  // One 'X' is removed from one end only, so "x8x" keeps its last one and is refused below. "2,4
  // X" passes as 2.4.
  if (!t.empty() && t.front() == 'X')
    t.erase(0, 1);
  else if (!t.empty() && t.back() == 'X')
    t.pop_back();
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos || t.front() == '.' ||
      std::count(t.begin(), t.end(), '.') > 1)
    return std::nullopt;
  double v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v); // not the user's locale: '.' is the point
  return v;
}

} // namespace

int SpeedEntry(const std::vector<std::string>& captions, const std::string& speed)
{
  const std::optional<double> value = SpeedValue(speed);
  // Needed before the loop: two empty optionals compare equal, so an unreadable speed would match
  // an unreadable caption. "Max" as -1 cannot meet a real speed, because a minus sign is refused.
  if (!value) return -1;
  for (std::size_t i = 0; i < captions.size(); ++i)
    if (SpeedValue(captions[i]) == value) return int(i);
  return -1;
}

TWriterListView WriterListView(bool has_image_entry, int selected)
{
  TWriterListView v;
  if (has_image_entry) {
    // Entry 0 is the image, so it shows the hint, and so does no selection at all.
    v.speed_visible = selected > 0;
    v.iso_hint = !v.speed_visible;
  } else {
    v.speed_visible = selected >= 0;
  }
  return v;
}

// ---- general and sound pages --------------------------------------------------------------

std::string NormaliseWorkingFolder(std::string folder)
{
  // Folders of this system keep their '/'; only one trailing separator goes ('\' is part of a name).
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int CoreSpinValue(int stored, int max_threads)
{
  // The inner max keeps the upper bound at 1 or more; std::clamp is undefined when its bounds are
  // reversed.
  return std::clamp(stored, 1, std::max(1, max_threads));
}

bool PlayButtonEnabled(bool last_enable, const std::string& file)
{
  return last_enable && !file.empty();
}

int NextSoundEdit(int current, int delta)
{
  constexpr int n = 5;
  // The remainder of a negative number is negative in C++, hence the added n: from 0 with delta -1
  // it goes -1, then 4. From 4 with delta 1 it is 0.
  return ((current + delta) % n + n) % n;
}

} // namespace qv
