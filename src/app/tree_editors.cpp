/*
 * Decides which in-place editor a row of the project tree opens, and converts between the
 * project's values and what those editors show. The row's level, its level-1 group and sometimes
 * its role or index select the editor; reading functions then fill it and applying functions write
 * the user's choice back. Box entries are passed around as positions, so the order of the item
 * lists has to agree with the enums and tables they are cast to or looked up in. Chapter starts
 * and stream delays also hand the first shown value back on applying, so that an untouched box
 * changes nothing. The language list is kept between calls and made again when the display
 * language changes.
 */
#include "app/tree_editors.h"

#include "app/media_rules.h"
#include "app/menu_setup.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "input/av_time_text.h"
#include "picture/image_loader.h"
#include "project/menu_template.h"
#include "project/settings.h"

#include <QtCore/QString>

#include <filesystem>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Turns one menu style into a set that holds just that style, the form GetSnapList takes: an
// enumerator of value 3 gives 8.
constexpr EMenuStyles StyleBit(EMenuStyle s)
{
  return EMenuStyles(1u) << s;
}

// Goes by original_type, not gfx_type, because ApplySnapText sets gfx_type to text; the item so
// keeps the editor it started with. A row without a customizer opens none.
TreeEditorKind ByOriginalType(const TMenu_customizer* cust)
{
  if (!cust) return TreeEditorKind::None;
  return cust->original_type == GT_TEXT ? TreeEditorKind::CustomizerText : TreeEditorKind::CustomizerAVS;
}

// The kind of the level-1 group a node belongs to, on the titleset side or the options side.
const TreeNode* GroupOf(const TreeNode& node)
{
  // Climbs from the node to its level-1 ancestor, which may be the node itself. A level-0 node
  // lies above the groups and gives null.
  const TreeNode* n = &node;
  while (n && n->level > 1)
    n = n->parent;
  return n && n->level == 1 ? n : nullptr;
}

Tinput_titleset* TitlesetOf(const TreeNode& node)
{
  // The titleset is read from the level-0 ancestor, so this works for a node at any depth. The
  // result may be null, which VideoChoiceFor tests before using it.
  const TreeNode* root = GetRootNode(&node);
  return root ? root->data.titleSet : nullptr;
}

// Reads a leading integer, as the old conversions did: 0 when the text holds no number.
int LeadingInt(std::string_view text)
{
  // from_chars skips no blanks and takes no plus sign, so blanks are stepped over here. Text after
  // the number is ignored: "95 (warning: very loud)" gives 95. A number too large for int gives 0.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  (void)ptr;
  return ec == std::errc() ? value : 0;
}

// A whole field as an integer; 0 when it is not a number.
int FieldInt(std::string_view text)
{
  // Stricter than LeadingInt: apart from outer blanks the whole field has to be a number, so "12x"
  // gives 0 and not 12. An empty field gives 0 as well.
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  // from_chars rejects a plus sign, so one is taken off first and "+5" reads as 5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() ? value : 0;
}

// Levels in percent, in the order of the first four entries of AudioLevelItems. The fifth entry,
// the custom value, has no number here. AudioLevelToBox repeats these numbers, so a change has to
// be made in both places and in the item texts.
const int kLevelValues[] = {0, 45, 67, 89};

} // namespace

TreeEditorKind TreeEditorFor(const TreeNode& node)
{
  if (node.level == 0) return TreeEditorKind::GlobalText;
  const TreeNode* group = GroupOf(node);
  if (!group) return TreeEditorKind::None;
  // The two sides number their groups by different functions, GetMenuNodeKind and
  // GetTitlesetNodeKind, so the side has to be known before a kind can be compared.
  const bool options_side = group->parent && group->parent->role == TreeNodeRole::Options;
  if (options_side) {
    const int kind = GetMenuNodeKind(group);
    // On the options side a group row itself can be edited. A titleset's group rows, also level 1,
    // fall through to the last return and open nothing.
    if (node.level == 1 && kind == MNK_DISC_NAME) return TreeEditorKind::DiscName;
    if (node.level == 1 && kind == MNK_TEMPLATE) return TreeEditorKind::TemplateSelector;
    if (node.level >= 2 && node.level <= 3 && kind == MNK_CUSTOMIZATIONS)
      return ByOriginalType(node.data.cust);
    return TreeEditorKind::None;
  }
  const int kind = GetTitlesetNodeKind(group);
  if (node.level == 2) {
    switch (kind) {
    case TNK_ENTRY:
      // The first entry row is the text and the later ones are the picture, video or audio parts;
      // the level-3 rows of a chapter are divided the same way.
      return node.index == 0 ? TreeEditorKind::CustomizerText : TreeEditorKind::CustomizerAVS;
    case TNK_AUDIO:
      return TreeEditorKind::OutAudio;
    case TNK_SUBTITLE:
      return TreeEditorKind::OutSubtitle;
    case TNK_CHAPTERS:
      return TreeEditorKind::ChapterEntry;
    case TNK_CUSTOMIZATIONS:
      return ByOriginalType(node.data.cust);
    case TNK_VIDEO:
      // Only the lines with a choice to make: resolution, standard and aspect ratio.
      return node.row <= 2 ? TreeEditorKind::VideoProcessing : TreeEditorKind::None;
    default:
      return TreeEditorKind::None;
    }
  }
  if (node.level == 3) {
    switch (kind) {
    case TNK_AUDIO:
    case TNK_SUBTITLE:
      return TreeEditorKind::OutStreamText;
    case TNK_CHAPTERS:
      return node.index == 0 ? TreeEditorKind::CustomizerText : TreeEditorKind::CustomizerAVS;
    case TNK_CUSTOMIZATIONS:
      return ByOriginalType(node.data.cust);
    case TNK_VIDEO:
      return node.role == TreeNodeRole::ResizeEntry ? TreeEditorKind::VideoProcessing : TreeEditorKind::None;
    case TNK_FILES:
      // Rows below a file that carry no input stream have no delay to edit.
      return node.data.input_Stream ? TreeEditorKind::StreamDelay : TreeEditorKind::None;
    default:
      return TreeEditorKind::None;
    }
  }
  return TreeEditorKind::None;
}

// ---- Word jumps ---------------------------------------------------------------

bool IsWordDelimiter(char c)
{
  // The test is on single bytes. Bytes of a multi-byte UTF-8 character are none of these, so a
  // jump does not stop inside an accented letter. The apostrophe is not listed, so "don't" counts
  // as one word.
  switch (c) {
  case '\0':
  case ' ':
  case '!':
  case ',':
  case '-':
  case '.':
  case ':':
  case ';':
  case '?':
  case '_':
  case '|':
    return true;
  default:
    return false;
  }
}

// Moves the caret to just before the nearest delimiter on its left, or to 0. In "one two" a caret
// at 7 walks p down to 4, the blank, and returns 3; from 3 no delimiter is left and the result is
// 0. A caret right behind a delimiter steps over it alone.
int WordJumpLeft(std::string_view text, int caret)
{
  const int length = int(text.size());
  int p = std::clamp(caret, 0, length);
  // Character p (1-based) is the one left of caret position p.
  while (p >= 1 && p <= length && !IsWordDelimiter(text[std::size_t(p - 1)]))
    --p;
  return std::max(p - 1, 0);
}

int WordJumpRight(std::string_view text, int caret)
{
  const int length = int(text.size());
  // The character right of the caret is character caret + 1, and the search starts one further on,
  // so a delimiter directly at the caret does not hold the jump. In "one two" caret 0 gives 3, and
  // caret 3 starts at p = 5, runs past the end and gives 7.
  int p = std::clamp(caret, 0, length) + 2;
  while (p >= 1 && p <= length && !IsWordDelimiter(text[std::size_t(p - 1)]))
    ++p;
  // Near the end p starts beyond the text and the loop does not run; the minimum keeps the caret
  // inside.
  return std::min(p - 1, length);
}

// ---- Chapter start ------------------------------------------------------------

std::string ChapterSecondsText(int seconds)
{
  char buf[32];
  // Minutes are not carried into hours: 3725 seconds show as "62:05".
  std::snprintf(buf, sizeof buf, "%.2d:%.2d", seconds / 60, seconds % 60);
  return buf;
}

bool ChapterTextToSeconds(std::string_view text, int& seconds)
{
  std::size_t sep = std::string_view::npos;
  // The separators are tried in this order, not by their place in the text: with a colon present,
  // a comma further left does not split it.
  for (char c : {':', ',', '.', '\''}) {
    sep = text.find(c);
    if (sep != std::string_view::npos) break;
  }
  // Computed in 64 bits because 60 times a large minute count overflows an int before the range
  // test below can reject it.
  long long value = 0;
  // A lone number means minutes: "5" gives 300, while "1:30" gives 90. Seconds above 59 are
  // accepted, so "1:75" gives 135, and a part that is no number counts as 0.
  if (sep == std::string_view::npos)
    value = 60LL * FieldInt(text);
  else
    value = 60LL * FieldInt(text.substr(0, sep)) + FieldInt(text.substr(sep + 1));
  // On failure `seconds` keeps the value the caller put in it.
  if (value < kChapterMinSeconds || value > 2147483647LL) return false;
  seconds = int(value);
  return true;
}

int ChapterEditStartValue(const Tchapter& chapter)
{
  // Start times are in microseconds and are cut to whole seconds: 83,900,000 shows as 83.
  const std::int64_t s = chapter.start_pts() / 1000000;
  return int(std::clamp<std::int64_t>(s, kChapterMinSeconds, 2147483647));
}

int ApplyChapterEdit(TChapter_collection& chapters, int index, int start_value, int seconds)
{
  // An index without a chapter gives -1. An unchanged value also leaves the fraction of a second
  // alone: a chapter at 83.9 s shows as 83 and would otherwise move to 83.0.
  if (!chapters.Chapter(index)) return -1;
  // The editor shows at least the minimum; taking that shown value back would move an
  // early chapter that the user never touched.
  if (seconds == start_value) return index;
  return chapters.ModifyChapter(index, std::int64_t(seconds) * 1000000);
}

// ---- Source stream offset -----------------------------------------------------

int StreamDelayStartValue(const TBase_stream& stream)
{
  // The box shows the total offset: the input stream's own Pts_Offset plus the user's delay, both
  // in microseconds, turned into milliseconds. Streams of another class count as having no own
  // offset.
  std::int64_t own = 0;
  if (auto* in = dynamic_cast<const Tinput_stream*>(&stream)) own = in->Pts_Offset;
  return int(
      std::clamp<std::int64_t>((own + stream.delay) / 1000, -kStreamDelayLimitMs, kStreamDelayLimitMs));
}

bool ApplyStreamDelay(TBase_stream& stream, int start_value, int milliseconds)
{
  const int v = std::clamp(milliseconds, -kStreamDelayLimitMs, kStreamDelayLimitMs);
  // The start value has to be the one StreamDelayStartValue gave. Without this test a total
  // holding a part of a millisecond would be rounded by merely closing the editor.
  if (v == start_value) return false;
  std::int64_t own = 0;
  if (auto* in = dynamic_cast<const Tinput_stream*>(&stream)) own = in->Pts_Offset;
  // The stream's own offset is taken out again, since `delay` holds just the user's share. With an
  // own offset of 200,000 and 500 typed, the delay becomes 300,000, and the box shows 500 the next
  // time.
  stream.delay = std::int64_t(v) * 1000 - own;
  return true;
}

// ---- Output audio stream ------------------------------------------------------

std::vector<std::string> AudioLevelItems()
{
  return {"Keep source level (0)", "Soft (Level at 45%)", "Average (Level at 67%)", "Loud (Level at 89%)",
          "Custom value (+0..100%)"};
}

std::vector<std::string> AudioFormatItems()
{
  // The position in this list is the number of the e_audio_format value, because the choice is
  // cast both ways without a table.
  return {"Automatic", "AC-3, 5.1 Channels", "AC-3, 2 Channels", "MPEG, Stereo"};
}

int AudioLevelFromBox(int entry, std::string_view text)
{
  // The entry number decides first. The text is compared next, since "Soft (Level at 45%)" starts
  // with no digit and LeadingInt would make it 0. Other text is read as a typed level.
  if (entry >= 0 && entry < 4) return kLevelValues[entry];
  const std::vector<std::string> items = AudioLevelItems();
  for (int i = 0; i < 4; ++i)
    if (text == items[std::size_t(i)]) return kLevelValues[i];
  return LeadingInt(text);
}

AudioLevelShown AudioLevelToBox(int level)
{
  AudioLevelShown shown;
  const std::vector<std::string> items = AudioLevelItems();
  // The fixed levels map back to their entries, and zero or less counts as keeping the source
  // level. Another level leaves the entry unset and is shown as a number.
  if (level <= 0)
    shown.entry = 0;
  else if (level == 45)
    shown.entry = 1;
  else if (level == 67)
    shown.entry = 2;
  else if (level == 89)
    shown.entry = 3;
  if (shown.entry >= 0) {
    shown.text = items[std::size_t(shown.entry)];
  } else {
    // The shown number stops at 100, but the warning test uses the level itself. The number has to
    // stay in front of the warning so that AudioLevelFromBox can read it back.
    shown.text = std::to_string(std::min(level, 100));
    if (level >= kAudioLevelWarning) {
      shown.warning = true;
      shown.text += " (warning: very loud)";
    }
  }
  return shown;
}

// ---- Languages ----------------------------------------------------------------

namespace {

// Sorting key of a native name: accents off and case folded, so "čeština" sorts with the c's
// and "ελληνικά" with "Ελληνικά".
QString LanguageSortKey(const std::string& text)
{
  QString key;
  // Form D splits an accented letter into its base letter and separate marks, which makes it
  // possible to drop the marks one by one.
  for (QChar c : QString::fromStdString(text).normalized(QString::NormalizationForm_D))
    if (!c.isMark()) key += c;
  return key.toCaseFolded();
}

// The list in the language shown: each language by its name in that language and its code.
std::vector<LanguageBoxItem> LanguageBoxList()
{
  std::vector<LanguageBoxItem> list;
  for (const TISO639_Table& row : Iso639Table().subspan(1)) {
    if (Iso639WithdrawnCode(row)) continue; // listed under its current code
    std::string text = LocalisedText(row.latin_name ? row.latin_name : "");
    text += " (";
    // The two-letter code is copied by length, not as a terminated string. A language without one
    // shows empty brackets.
    text.append(row.Iso639_1, row.Iso639_1 + (row.Iso639_1[0] ? 2 : 0));
    text += ")";
    // A language with two three-letter codes is listed once (its first row).
    if (std::none_of(list.begin(), list.end(), [&](const LanguageBoxItem& i) { return i.text == text; }))
      list.push_back({std::move(text), &row});
  }
  // Equal keys, such as names that differ just in accents, keep their table order.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return LanguageSortKey(a.text) < LanguageSortKey(b.text);
  });
  // No language comes first.
  list.insert(list.begin(), LanguageBoxItem{LocalisedText("Unspecified"), Iso639Unspecified()});
  return list;
}

} // namespace

const std::vector<LanguageBoxItem>& LanguageBoxItems()
{
  // Made again when the language shown changes, which changes "no language"'s name too.
  static std::vector<LanguageBoxItem> items;
  // The first and last entries stand for the whole list: if either no longer matches its name in
  // the current language, the list is made again. The empty test has to come first, as front and
  // back need an entry. Rebuilding replaces the same vector, so positions taken before a language
  // change no longer hold.
  if (items.empty() || items.front().text != LocalisedText("Unspecified") ||
      items.back().text.rfind(LocalisedText(items.back().row->latin_name), 0) != 0)
    items = LanguageBoxList();
  return items;
}

int LanguageBoxIndex(std::string_view code)
{
  const PISO639_Table row = Iso639ByCode(code);
  const auto& items = LanguageBoxItems();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].row == row) return int(i);
  // The other code of a language listed once.
  if (row != Iso639Unspecified())
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].row != Iso639Unspecified() &&
          (std::string_view(items[i].row->Iso639_1, 2) == std::string_view(row->Iso639_1, 2) ||
           std::string_view(items[i].row->Iso639_2, 3) == std::string_view(row->Iso639_2, 3)) &&
          std::string_view(items[i].row->Name) == std::string_view(row->Name))
        return int(i);
  return -1;
}

PISO639_Table LanguageFromBoxText(std::string_view text)
{
  // Goes from strict to loose: the exact list text, then a native name anywhere in the text, then
  // the localised name with its code in brackets. Text that fits nothing gives "unspecified".
  for (const LanguageBoxItem& item : LanguageBoxItems())
    if (item.text == text) return item.row;
  for (const TISO639_Table& row : Iso639Table().subspan(1))
    if (row.Name && *row.Name && text.find(row.Name) != std::string_view::npos) return &row;
  for (const TISO639_Table& row : Iso639Table().subspan(1))
    if (row.latin_name && !Iso639WithdrawnCode(row) &&
        text ==
            LocalisedText(row.latin_name) + " (" + std::string(row.Iso639_1, row.Iso639_1[0] ? 2 : 0) + ")")
      return &row;
  return Iso639Unspecified();
}

std::string DrawableLanguageText(const std::string& listed, PISO639_Table row,
                                 const std::function<bool(const std::string&)>& can_draw)
{
  // The null tests have to precede can_draw, which gets the native name. A drawable name leaves
  // the listed text as it is.
  if (!row || row == Iso639Unspecified() || !row->Name || !row->latin_name || can_draw(row->Name))
    return listed;
  std::string text = listed;
  const std::size_t at = text.find(row->Name);
  // Just the native name is exchanged, so the rest of the entry stays as listed. Text that does
  // not contain the name comes back unchanged.
  if (at != std::string::npos) text.replace(at, std::strlen(row->Name), LocalisedText(row->latin_name));
  return text;
}

namespace {

std::string Code3(PISO639_Table row)
{
  // Gives the three-letter code as text, or an empty string for a row without one. The row must
  // not be null.
  return std::string(row->Iso639_2, row->Iso639_2 + (row->Iso639_2[0] ? 3 : 0));
}

} // namespace

OutAudioChoice OutAudioChoiceOf(const Tbase_output_stream& stream)
{
  OutAudioChoice c;
  const int i = LanguageBoxIndex(stream.language);
  if (i >= 0) c.language_text = LanguageBoxItems()[std::size_t(i)].text;
  // A stored format beyond the list selects nothing (-1). ApplyOutAudioChoice turns -1 into 0,
  // which is "Automatic".
  c.format = int(stream.audio_format) < int(AudioFormatItems().size()) ? int(stream.audio_format) : -1;
  c.level = stream.audio_boost;
  c.default_stream = stream.default_stream;
  return c;
}

void ApplyOutAudioChoice(Tbase_output_stream& stream, const OutAudioChoice& choice)
{
  stream.Setaudio_boost(choice.level);
  stream.Setaudio_format(e_audio_format(std::max(choice.format, 0)));
  const std::string code = Code3(LanguageFromBoxText(choice.language_text));
  stream.Setlanguage(code);
  // The language is also written to the sources that feed the output stream, so the two agree.
  // Empty places in the source list are skipped.
  for (TBase_stream* s : stream.input_sources)
    if (s) s->Setlanguage(code);
  stream.Setdefault_stream(choice.default_stream);
}

void ApplyOutSubtitleChoice(Tbase_output_stream& stream, std::string_view language_text, bool default_stream)
{
  const PISO639_Table row = LanguageFromBoxText(language_text);
  const std::string code = Code3(row);
  stream.Setlanguage(code);
  for (TBase_stream* s : stream.input_sources)
    if (s) {
      s->Setlanguage(code);
      s->description = row->latin_name ? row->latin_name : ""; // sources are described in English
    }
  stream.Setdefault_stream(default_stream);
}

void ApplyButtonText(Tbase_output_stream& stream, const std::string& text)
{
  // The comparison needs the old label, so it has to run before the assignment. Once set, the mark
  // stays set through later edits until ResetButtonText clears it; confirming an unchanged label
  // does not set it.
  stream.user_thumb = stream.user_thumb || text != stream.thumb_label;
  stream.thumb_label = text;
}

void ResetButtonText(Tbase_output_stream& stream)
{
  stream.thumb_label = stream.stream_description();
  stream.user_thumb = false;
}

// ---- Titleset video lines -----------------------------------------------------

namespace {

const std::vector<std::string>& ResolutionItems()
{
  // The order is that of EOutputResolutionMode, since the position is cast to it and back.
  static const std::vector<std::string> v = {
      "Full D1 [720*480 (NTSC) or 720*576 (PAL)]", "Broadcast D1 [704*480 (NTSC) or 704*576 (PAL)]",
      "Half D1 [352*480 (NTSC) or 352*576 (PAL)]", "SIF [352*240 (NTSC) or 352*288 (PAL)]",
      "Automatic (Based on input resolution)"};
  return v;
}

const std::vector<std::string>& ResizeItems()
{
  // The position is the padding method's number, stored and read without a table.
  static const std::vector<std::string> v = {
      "Automatic: Medium crop/pad values are applied to keep source AR",
      "Stretch: Video resized to TV screen size (AR might change)",
      "Letterbox (Recommended): Video reduced (no image data lost, black bars might be added)",
      "Pan-Scan: Video cropped (image data might be lost)",
      "User: cropping and padding values are user-defined (AR might change)"};
  return v;
}

} // namespace

VideoChoice VideoChoiceFor(const TreeNode& node)
{
  VideoChoice c;
  Tinput_titleset* ts = TitlesetOf(node);
  // A row that is no video line, or has no titleset, gives a choice without items.
  // ApplyVideoChoice relies on this to turn such rows away.
  if (!ts || TreeEditorFor(node) != TreeEditorKind::VideoProcessing) return c;
  // Tested before the switch so that a resize entry's row number is not taken for one of the
  // level-2 lines. Its index names the image processor it belongs to.
  if (node.role == TreeNodeRole::ResizeEntry) {
    const TImageProcessing* p = ts->img_processings.processors(node.index);
    if (!p) return c;
    c.items = ResizeItems();
    c.selected = int(p->padding_method);
    c.resize_button = true;
    return c;
  }
  switch (node.row) {
  case 0:
    c.items = ResolutionItems();
    c.selected = int(ts->output_resolution());
    break;
  case 1:
    c.items = {"PAL (Europe)", "NTSC (US, Asia)"};
    c.selected = ts->Pal() ? 0 : 1;
    break;
  case 2:
    c.items = {"4:3 (Full screen)", "16:9 (Wide screen)"};
    c.selected = ts->Wide() ? 1 : 0;
    c.resize_button = true;
    break;
  default:
    break;
  }
  return c;
}

bool ApplyVideoChoice(const TreeNode& node, int selected, const TLumveroSettings& settings)
{
  const VideoChoice c = VideoChoiceFor(node);
  // With an empty item list no selection passes, so beyond this point the titleset, and for a
  // resize entry its processor, is known to exist.
  if (selected < 0 || selected >= int(c.items.size())) return false;
  Tinput_titleset* ts = TitlesetOf(node);
  Tinput_titlesets* project = ts->Project();
  // With the matching setting on, the video standard or screen shape is kept the same across the
  // project, so the change goes to all its titlesets. Otherwise, or without a project, it goes to
  // the row's own titleset. The resolution is set for one titleset in either case.
  auto each = [&](bool all, auto&& set) {
    if (all && project)
      for (int i = 0; i < project->Count(); ++i)
        set(*project->Segment(i));
    else
      set(*ts);
  };
  if (node.role == TreeNodeRole::ResizeEntry) {
    ts->img_processings.processors(node.index)->Setpadding_method(selected);
    return true;
  }
  switch (node.row) {
  case 0:
    ts->Setoutput_resolution(EOutputResolutionMode(selected));
    return true;
  case 1:
    each(settings.TvFmt_Constant_video_Standard, [&](Tinput_titleset& t) { t.SetPal(selected == 0); });
    return true;
  case 2:
    each(settings.TvFmt_Constant_TV_Screen, [&](Tinput_titleset& t) { t.SetWide(selected == 1); });
    return true;
  default:
    return false;
  }
}

// ---- Level-0 page titles and the disc name -------------------------------------

std::vector<TMenu_customizer*> GlobalTextSnaps(const TreeNode& node)
{
  std::vector<TMenu_customizer*> list;
  if (node.level != 0) return list;
  if (node.role == TreeNodeRole::Options) {
    if (node.data.Full_DVD)
      node.data.Full_DVD->snaps.GetSnapList(StyleBit(MNUS_TITLE), ML_PAGE_TITLE, GT_TEXT, &list);
    return list;
  }
  Tinput_titleset* ts = node.data.titleSet;
  if (!ts) return list;
  // The title-menu entry goes in front of the root-menu page titles, because GlobalTextOf shows
  // the first item's text.
  if (ts->title_menu) list.push_back(ts->title_menu.get());
  std::vector<TMenu_customizer*> root;
  ts->snaps.GetSnapList(StyleBit(MNUS_ROOT), ML_PAGE_TITLE, GT_TEXT, &root);
  list.insert(list.end(), root.begin(), root.end());
  return list;
}

std::string GlobalTextOf(const TreeNode& node)
{
  const std::vector<TMenu_customizer*> list = GlobalTextSnaps(node);
  return list.empty() ? std::string() : list.front()->Gettext_value();
}

void ApplyGlobalText(const TreeNode& node, const std::string& text)
{
  // One typed text goes to the whole list from GlobalTextSnaps. Without a project the texts are
  // still set but not fitted, as the type settings come from its template.
  Tinput_titlesets* project = node.data.Full_DVD;
  for (TMenu_customizer* c : GlobalTextSnaps(node)) {
    c->Settext_value(text);
    c->cust_action = SNAPACTION_REPLACE;
    // Chapter customizers keep a separate action for their text, which has to be set as well.
    if (auto* chapter_like = dynamic_cast<TChapter_customizer*>(c))
      chapter_like->text_action = SNAPACTION_REPLACE;
    if (project) c->fit(project->menu_template.TypeSettings);
  }
  // The options row's title is also the project's name, and is stored even when no menu item shows
  // it.
  if (node.role == TreeNodeRole::Options && project) project->SetProject_Name(text);
}

void ApplyDiscName(Tinput_titlesets& project, const std::string& text)
{
  RenameDisc(project, text);
}

// ---- Menu template -----------------------------------------------------------------

std::vector<std::string> TemplateBoxItems(const TMenu_Templates& templates)
{
  std::vector<std::pair<std::string, TMenu_Template*>> list;
  templates.get_templates_list(&list);
  std::vector<std::string> names;
  for (const auto& [name, t] : list)
    names.push_back(name);
  return names;
}

int TemplateBoxSelection(const TMenu_Templates& templates, const std::string& name)
{
  // No name selects nothing, while a name missing from the list selects the first template. An
  // empty list gives -1 for any name.
  if (name.empty()) return -1;
  const std::vector<std::string> names = TemplateBoxItems(templates);
  if (names.empty()) return -1;
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? 0 : int(it - names.begin());
}

bool ApplyTemplateChoice(Tinput_titlesets& project, const TMenu_Templates& templates, int index,
                         TLumveroSettings& settings)
{
  const TMenu_Template* chosen =
      index >= 0 && index < templates.Count() ? templates.Templates(index) : nullptr;
  // Templates are told apart by friendly name, so choosing the current one again does nothing. An
  // index out of range has become null above and ends here too.
  if (!chosen || chosen->friendly_name() == project.menu_template.friendly_name()) return false;
  // The order matters: the titlesets are dressed from the project's own template, so it has to be
  // assigned, loaded and labelled first. The text fit comes after the dressing, when the menu
  // items are in place.
  project.menu_template.Assign(*chosen);
  project.menu_template_file = chosen->file_name;
  project.menu_template.LoadFromFile(false);
  ApplyMenuLabels(project.menu_template, settings);
  MergeProjectCustomizations(project);
  for (int i = 0; i < project.Count(); ++i) {
    Tinput_titleset& ts = *project.Segment(i);
    DressTitlesetMenus(ts, project.menu_template, settings);
    ts.snaps.Sort();
  }
  project.update_text_fit();
  ApplyMenuNodePresets(project);
  return true;
}

// ---- Menu items: pictures, video and audio ---------------------------------------

std::vector<std::string> ThumbnailKindItems(bool title_menu, EGraphicType gfx)
{
  std::string custom = "Use a custom file";
  if (gfx == GT_BITMAP || gfx == GT_VIDEO)
    custom = "Use a custom file (Video or Still image)";
  else if (gfx == GT_AUDIO)
    custom = "Use a custom file (Audio)";
  std::vector<std::string> items;
  // A title menu has no clip entry, so its later entries move up by one: "Remove" is 1 there and 2
  // elsewhere. The three entry functions below repeat this shift and have to change along with the
  // list.
  if (!title_menu) items.push_back("Use a clip from the conversion");
  items.push_back(custom);
  items.push_back("Remove (will not appear)");
  items.push_back("Do not change");
  return items;
}

Esnap_action ThumbnailKindAction(int entry, bool title_menu)
{
  if (title_menu) {
    if (entry == 0) return SNAPACTION_REPLACE;
    if (entry == 1) return SNAPACTION_DELETE;
    return SNAPACTION_NOCHANGES;
  }
  // A clip and a custom file are the same action; ThumbnailKindEntry tells them apart by whether
  // the file exists. An entry outside the list, such as -1, changes nothing.
  if (entry == 0 || entry == 1) return SNAPACTION_REPLACE;
  if (entry == 2) return SNAPACTION_DELETE;
  return SNAPACTION_NOCHANGES;
}

int ThumbnailKindEntry(Esnap_action action, bool title_menu, bool file_exists)
{
  switch (action) {
  case SNAPACTION_DELETE:
    return title_menu ? 1 : 2;
  case SNAPACTION_REPLACE:
    return title_menu ? 0 : (file_exists ? 1 : 0);
  default:
    return title_menu ? 2 : 3;
  }
}

int ThumbnailCustomFileEntry(bool title_menu)
{
  return title_menu ? 0 : 1;
}

std::string ThumbnailOpacityHint(EGraphicType gfx)
{
  if (gfx == GT_BITMAP || gfx == GT_VIDEO) return "Select the opacity (0 = Transparent, 100 = Opaque)";
  if (gfx == GT_AUDIO) return "Select the volume (0 = muted, 100 = full)";
  return {};
}

bool ThumbnailFileEnabled(Esnap_action action)
{
  return action == SNAPACTION_REPLACE;
}

namespace {

bool IsExistingFile(const std::string& name)
{
  std::error_code ec;
  // The error code form reports a bad path as "no file" instead of throwing. A folder does not
  // count.
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

} // namespace

ThumbnailSettings ThumbnailSettingsOf(const TMenu_customizer& snap)
{
  ThumbnailSettings s;
  s.title_menu = snap.menu_style == MNUS_TITLE;
  s.file = snap.value();
  s.kind_entry = ThumbnailKindEntry(snap.cust_action, s.title_menu, IsExistingFile(s.file));
  // The start is held in whole milliseconds while it is edited.
  s.start_text = AvTimeToText(snap.src_start_pts() / 1000 * 1000);
  // Alpha runs from 0 to 255 and the box from 0 to 100: 128 gives 12800 / 255 = 50.
  s.opacity = std::clamp(snap.Alpha, 0, 255) * 100 / 255;
  return s;
}

std::string ApplyThumbnailSettings(TMenu_customizer& snap, TMenu_customizer* audio, bool associate_audio,
                                   const ThumbnailSettings& choice, std::string_view opacity_text)
{
  const Esnap_action action = ThumbnailKindAction(choice.kind_entry, choice.title_menu);
  // The file is checked before anything is written, so a refusal message leaves the item as it
  // was. An empty result means the choice was taken.
  if (action == SNAPACTION_REPLACE)
    if (std::string why = PictureRefusalMessage(choice.file); !why.empty()) return why;
  snap.cust_action = action;
  // Removing or not changing an item stores the action alone; its file, start and opacity stay for
  // a later return to "replace".
  if (snap.cust_action != SNAPACTION_REPLACE) return {};
  std::int64_t start = 0;
  // A start time that cannot be read counts as the beginning of the file.
  if (!TextToAvTime(choice.start_text, start)) start = 0;
  start = start / 1000 * 1000; // whole milliseconds
  int opacity = choice.opacity;
  std::string_view t = opacity_text;
  while (!t.empty() && t.front() == ' ')
    t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ')
    t.remove_suffix(1);
  // The typed text wins over the preset opacity if, apart from outer blanks, it is wholly a
  // number. "80%" is not, so the preset in `choice` is used.
  int typed = 0;
  if (const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), typed);
      ec == std::errc() && ptr == t.data() + t.size() && !t.empty())
    opacity = typed;
  opacity = std::clamp(opacity, 0, 100);
  snap.Setsrc_start_pts(start);
  snap.Setvalue(choice.file);
  // Adding 50 rounds to the nearest step: 50 percent gives (12750 + 50) / 100 = 128.
  snap.Alpha = (opacity * 255 + 50) / 100;
  // The audio item plays from the same file and the same start as the picture. Its own Alpha,
  // which serves as the volume, is left alone.
  if (associate_audio && audio) {
    audio->Setvalue(choice.file);
    audio->cust_action = SNAPACTION_REPLACE;
    audio->Setsrc_start_pts(start);
  }
  return {};
}

bool VideoFileHasAudio(const std::string& file_name)
{
  // The extension is tested first, which spares opening files that are not video.
  if (!ExtensionHasKind(file_name, MK_VIDEO)) return false;
  auto source = std::make_unique<TAv_input_file>(nullptr);
  try {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_name, ec);
    if (ec) return false;
    source->File_Cluster.AddFile(file_name, std::int64_t(size));
    // Opening needs a name, so it is filled in when adding the file to the cluster left it empty.
    if (source->file_name.empty()) source->file_name = file_name;
    if (!source->open()) return false;
    const bool audio = source->have_audio();
    source->close();
    return audio;
  } catch (const std::exception&) {
    // A file that makes the reader throw counts as one without audio, like one that cannot be
    // opened.
    return false;
  }
}

TMenu_customizer* AssociatedAudio(const TMenu_customizer& snap)
{
  // A video page background is the one kind of item that has a partner. It is the first audio item
  // in the same collection with the same menu style; without a collection of customizers the
  // answer is null.
  if (snap.original_type != GT_VIDEO || snap.Location != ML_PAGE_BACKGROUND) return nullptr;
  const auto* owner = dynamic_cast<const TMenu_Customizers*>(snap.GetCollection());
  if (!owner) return nullptr;
  for (int i = 0; i < owner->Count(); ++i) {
    TMenu_customizer* c = owner->customizers(i);
    if (c && c->Location == ML_AUDIO_BULLET && c->original_type == GT_AUDIO &&
        c->menu_style == snap.menu_style)
      return c;
  }
  return nullptr;
}

// ---- Menu items: texts ------------------------------------------------------------

std::string SnapTextStyle(const TMenu_customizer& snap)
{
  // Chapter customizers keep the style of their text in a field of their own, the one
  // ApplySnapText writes.
  if (auto* chapter_like = dynamic_cast<const TChapter_customizer*>(&snap)) return chapter_like->text_style;
  return snap.Style;
}

std::vector<std::string> StyleNames(const TTypeSettingList& styles)
{
  std::vector<std::string> names;
  for (int i = 0; i < styles.Count(); ++i)
    names.push_back(styles.Settings(i)->Name);
  return names;
}

bool SnapTextFits(TMenu_customizer& snap, TTypeSettingList& styles, const std::string& text,
                  const std::string& style)
{
  return snap.check_fit(styles, text, style);
}

void ApplySnapText(TMenu_customizer& snap, Tinput_titlesets& project, const std::string& text,
                   const std::string& style, bool styles_changed)
{
  // A chapter's text has its own style and action, so cust_action is not touched here. For another
  // item the text is its value, and it becomes a text item.
  if (auto* chapter_like = dynamic_cast<TChapter_customizer*>(&snap)) {
    chapter_like->Settext_value(text);
    chapter_like->text_style = style;
    chapter_like->text_action = SNAPACTION_REPLACE;
  } else {
    snap.Setvalue(text);
    snap.Style = style;
    snap.gfx_type = GT_TEXT;
    snap.cust_action = SNAPACTION_REPLACE;
  }
  // Edited styles can change how other items' texts fit, so the whole project is fitted again.
  // Otherwise fitting this item is enough.
  if (styles_changed)
    project.update_text_fit();
  else
    snap.fit(project.menu_template.TypeSettings);
}

void CopyToAllMenusIfGrouped(const TreeNode& node, TMenu_customizer* snap)
{
  // Rows without children are not group rows, so their edit stays with the one item.
  if (!snap || node.ChildCount() == 0) return;
  if (auto* owner = dynamic_cast<TMenu_Customizers*>(snap->GetCollection())) owner->CopyToAllMenus(snap);
}

} // namespace qv
