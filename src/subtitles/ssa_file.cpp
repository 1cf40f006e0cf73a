/*
 * Reads SubStation Alpha scripts into styles, streams and subtitle frames. Load sorts the lines by
 * section and feeds the style and event lines to two TSSASection tables, which keep every cell as
 * text and convert it on access. BuildStyles then makes a type setting and a stream for each style
 * row, and ReadEvents, which finds its streams through those settings and so must come second,
 * creates or counts the entries. BuildFrameList can later walk the kept event table again for
 * another list. AddBlock instead takes single event blocks, one row at a time, into a frame the
 * caller owns.
 */
#include "subtitles/ssa_file.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "project/language_names.h"
#include "subtitles/subtitle_map.h"
#include "subtitles/text_codepage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv {

namespace {

// The first line that is not empty decides: 100 for the script header in exactly this spelling, 0
// for anything else or for no lines at all.
int Probe(const std::string&, const std::string&, const std::uint8_t* data, int size)
{
  const auto lines =
      SplitTextLines(DecodeSubtitleText(std::span<const std::uint8_t>(data, std::size_t(std::max(size, 0)))));
  for (const auto& l : lines) {
    if (l.empty()) continue;
    return TrimText(l) == "[Script Info]" ? 100 : 0;
  }
  return 0;
}

bool StartsWith(std::string_view s, std::string_view p)
{
  return s.substr(0, p.size()) == p;
}

// With count 3, "a,b,c,d" gives "a", "b" and "c,d", which is how event text keeps its commas. Too
// few commas give fewer fields than asked for, so callers compare the size; a comma at the end
// gives an empty last field.
std::vector<std::string> SplitFields(std::string_view s, std::size_t count)
{
  // count fields at ','; the last one takes the rest, commas included.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (out.size() + 1 < count) {
    const std::size_t c = s.find(',', pos);
    if (c == std::string_view::npos) break;
    out.push_back(TrimText(s.substr(pos, c - pos)));
    pos = c + 1;
  }
  if (count > 0 && pos <= s.size()) out.push_back(TrimText(s.substr(pos)));
  return out;
}

// Text that is no number reads as 0, and the clamp makes the narrowing to int lossless.
int ReadSmallInt(const std::string& v)
{
  const std::int64_t i = SsaValueAsInt(v);
  return int(std::clamp<std::int64_t>(i, -1000000000, 1000000000));
}

// An outline or shadow width in whole pixels, held to the size a style of the project holds
// (65535 either way): the drawing adds it to the text's size and position, twice over for the
// outline, and a script's own width must not run past an int there.
int ReadWidth(double v)
{
  // clamp lets a NaN through, and lrint has no defined result for it.
  if (std::isnan(v)) return 0;
  return int(std::lrint(std::clamp(v, -65535.0, 65535.0)));
}

} // namespace

// Reads decimal, or hexadecimal written as "&H" or "$", with an optional sign. The first "&H" is
// rewritten to "$" so that one branch serves both: "&H1F" becomes "$1F" and gives 31. The whole
// text has to be used up; empty text, leftover characters or overflow give 0.
std::int64_t SsaValueAsInt(const std::string& value)
{
  std::string v = TrimText(value);
  for (std::size_t i = 0; i + 1 < v.size(); ++i)
    if (v[i] == '&' && (v[i + 1] == 'H' || v[i + 1] == 'h')) {
      v.replace(i, 2, "$");
      break;
    }
  if (v.empty()) return 0;
  std::size_t i = 0;
  bool neg = false;
  if (v[0] == '-' || v[0] == '+') neg = v[i++] == '-';
  if (i < v.size() && v[i] == '$') {
    ++i;
    // 16 hexadecimal digits fill the 64 bits of x.
    if (i >= v.size() || v.size() - i > 16) return 0;
    std::uint64_t x = 0;
    const auto r = std::from_chars(v.data() + i, v.data() + v.size(), x, 16);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return 0;
    return neg ? -std::int64_t(x) : std::int64_t(x);
  }
  std::int64_t x = 0;
  const auto r = std::from_chars(v.data() + i, v.data() + v.size(), x, 10);
  if (i >= v.size() || r.ec != std::errc() || r.ptr != v.data() + v.size()) return 0;
  return neg ? -x : x;
}

// Script colours are &HAABBGGRR, with red in the low byte and a transparency on top, where 0 is
// opaque. The top byte is therefore inverted into an alpha: &H800000FF gives red 255, green 0,
// blue 0 and alpha 255 - 128 = 127. Bits above the low 32 are ignored.
TColor32 SsaColorToColor32(std::int64_t v)
{
  const auto u = std::uint64_t(v);
  return Color32(std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16),
                 std::uint8_t(255 - ((u >> 24) & 0xFF)));
}

// The form is h:mm:ss.cc, exactly ten characters with hundredths at the end; anything of another
// length is 0. "0:01:02.50" gives (0 * 3600 + 1 * 60 + 2) * 1000 + 50 * 10 = 62500.
std::int64_t SsaTimeToMs(const std::string& value)
{
  if (value.size() != 10) return 0;
  // Every figure a digit: a sign or a blank in a field is no time, and never a negative one.
  for (std::size_t at : {0, 2, 3, 5, 6, 8, 9})
    if (value[at] < '0' || value[at] > '9') return 0;
  auto num = [&](std::size_t at, std::size_t len) -> std::int64_t {
    return SsaValueAsInt(value.substr(at, len));
  };
  return ((num(0, 1) * 3600 + num(2, 2) * 60 + num(5, 2)) * 1000) + num(8, 2) * 10;
}

// The result is a fraction of a day of 86400000 ms, so "6:00:00.00" gives 0.25.
double SsaTimeToDateTime(const std::string& value)
{
  return value.size() == 10 ? double(SsaTimeToMs(value)) / 86400000.0 : 0.0;
}

// from_chars reads '.' as the decimal point whatever the locale, but refuses a leading '+', which
// is therefore stepped over. It also accepts "inf" and "nan", hence the isfinite test. Text left
// over after the number, as in "1.5pt", makes the value 0.
double SsaValueAsFloat(const std::string& value)
{
  const std::string v = TrimText(value);
  double x = 0;
  const char* b = v.data();
  if (!v.empty() && v[0] == '+') ++b;
  const auto r = std::from_chars(b, v.data() + v.size(), x);
  return (!v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size() && std::isfinite(x)) ? x : 0.0;
}

void TSSASection::Clear()
{
  FHaveformat = false;
  FormatNames.clear();
  FormatValues.clear();
}

// Until a format is known only a "Format:" line is accepted; after that each line becomes a row.
// Values are stored by column, FormatValues[column][row], and column 0, named "Format", holds the
// word before the colon, such as "Dialogue". False means that nothing was stored, and Load counts
// the line as invalid.
bool TSSASection::NextLine(const std::string& Line)
{
  if (!FHaveformat) {
    if (!StartsWith(Line, "Format:")) return false;
    FormatNames.assign(1, "Format");
    const std::string rest = TrimText(std::string_view(Line).substr(7));
    if (!rest.empty()) {
      std::size_t pos = 0;
      while (true) {
        const std::size_t c = rest.find(',', pos);
        FormatNames.push_back(
            TrimText(std::string_view(rest).substr(pos, c == std::string::npos ? c : c - pos)));
        if (c == std::string::npos) break;
        pos = c + 1;
      }
    }
    FormatValues.assign(FormatNames.size(), {});
    // A "Format:" line without names leaves this false, so a later one can still define the
    // columns.
    FHaveformat = FormatNames.size() > 1;
    return true;
  }
  const std::size_t colon = Line.find(':');
  const std::string key =
      colon == std::string::npos ? std::string() : TrimText(std::string_view(Line).substr(0, colon));
  const std::string_view rest =
      colon == std::string::npos ? std::string_view(Line) : std::string_view(Line).substr(colon + 1);
  // Column 0 is filled from the key, so the rest of the line has one field fewer than there are
  // names.
  const auto fields = SplitFields(rest, FormatNames.size() - 1);
  // Checked before anything is pushed: a short row must not reach some columns only, or the rows
  // would no longer line up and Count could not hold for all of them.
  if (fields.size() + 1 < FormatNames.size()) return false;
  FormatValues[0].push_back(key);
  for (std::size_t c = 1; c < FormatNames.size(); ++c)
    FormatValues[c].push_back(fields[c - 1]);
  return true;
}

// These are the fields of a Matroska event block in their stored order. Unlike a format read from
// a script there is no "Format" column in front: column 0 is ReadOrder, the field AddBlock cuts
// off first.
bool TSSASection::define_mkv_styles()
{
  FormatNames = {"ReadOrder", "Layer", "Style", "Name", "MarginL", "MarginR", "MarginV", "Effect", "Text"};
  FormatValues.assign(FormatNames.size(), {});
  FHaveformat = true;
  return true;
}

// Keeps one row only, each call replacing the last. With the Matroska columns,
// "12,0,Default,,0,0,0,,Hi: there" is cut at the comma after 12, since it comes before the colon;
// the remaining eight fields end with the text "Hi: there".
bool TSSASection::AddBlock(const std::string& Line)
{
  if (!FHaveformat || FormatNames.empty()) return false;
  // "Dialogue: ..." lines name their kind before a colon; container blocks start with a
  // number and a comma, and a colon further on belongs to the text.
  std::size_t first_end = Line.find(':');
  const std::size_t first_comma = Line.find(',');
  if (first_end == std::string::npos || (first_comma != std::string::npos && first_comma < first_end))
    first_end = first_comma;
  std::vector<std::string> fields;
  if (first_end == std::string::npos) {
    fields.push_back(Line);
  } else {
    fields.push_back(Line.substr(0, first_end));
    const auto rest = SplitFields(std::string_view(Line).substr(first_end + 1), FormatNames.size() - 1);
    fields.insert(fields.end(), rest.begin(), rest.end());
  }
  // Missing fields are blanked before false is returned, so no value of an earlier block stays
  // behind.
  for (std::size_t c = 0; c < FormatNames.size(); ++c)
    FormatValues[c].assign(1, c < fields.size() ? fields[c] : std::string());
  return fields.size() >= FormatNames.size();
}

// Names match without regard to ASCII case, and the first match wins. The -1 for an unknown name
// may be passed straight to GetValueByFormatIdx, which answers it with an empty string.
int TSSASection::GetFormat(const std::string& Name) const
{
  for (std::size_t i = 0; i < FormatNames.size(); ++i)
    if (SameTextAscii(FormatNames[i], Name)) return int(i);
  return -1;
}

// A missing column or row reads as empty text, which the numeric getters built on this turn into
// 0.
std::string TSSASection::GetValueByFormatIdx(int Col, int Index) const
{
  if (Col < 0 || std::size_t(Col) >= FormatValues.size()) return {};
  const auto& col = FormatValues[std::size_t(Col)];
  return Index >= 0 && std::size_t(Index) < col.size() ? col[std::size_t(Index)] : std::string();
}

std::string TSSASection::GetValue(const std::string& Name, int Index) const
{
  return GetValueByFormatIdx(GetFormat(Name), Index);
}

std::int64_t TSSASection::GetValueAsInt(const std::string& Name, int Index) const
{
  return SsaValueAsInt(GetValue(Name, Index));
}

TColor32 TSSASection::GetValueAsColor32(const std::string& Name, int Index) const
{
  const int col = GetFormat(Name);
  // A missing cell has to be caught before the conversion, because a value of 0 converts to opaque
  // black and not to 0. BuildStyles relies on the plain 0 to notice an absent colour column.
  if (col < 0 || Index < 0 || std::size_t(Index) >= FormatValues[std::size_t(col)].size()) return 0;
  return SsaColorToColor32(GetValueAsInt(Name, Index));
}

// The low 32 bits as the script wrote them; the top byte is not inverted here, unlike in
// GetValueAsColor32.
std::uint32_t TSSASection::GetValueAsRGBA(const std::string& Name, int Index) const
{
  return std::uint32_t(GetValueAsInt(Name, Index));
}

bool TSSASection::GetValueAsBoolean(const std::string& Name, int Index) const
{
  return GetValueAsInt(Name, Index) != 0;
}

double TSSASection::GetValueAsFloat(const std::string& Name, int Index) const
{
  return SsaValueAsFloat(GetValue(Name, Index));
}

std::int64_t TSSASection::GetValueAsMillisecond(const std::string& Name, int Index) const
{
  return SsaTimeToMs(GetValue(Name, Index));
}

double TSSASection::GetValueAsDateTime(const std::string& Name, int Index) const
{
  return SsaTimeToDateTime(GetValue(Name, Index));
}

std::int64_t TSSASection::GetValueAsIntByFormatIdx(int Col, int Index) const
{
  return SsaValueAsInt(GetValueByFormatIdx(Col, Index));
}

TColor32 TSSASection::GetValueAsColor32ByFormatIdx(int Col, int Index) const
{
  // The same guard as in GetValueAsColor32, so a missing cell answers 0 and not opaque black.
  if (Col < 0 || std::size_t(Col) >= FormatValues.size() || Index < 0 ||
      std::size_t(Index) >= FormatValues[std::size_t(Col)].size())
    return 0;
  return SsaColorToColor32(GetValueAsIntByFormatIdx(Col, Index));
}

bool TSSASection::GetValueAsBooleanByFormatIdx(int Col, int Index) const
{
  return GetValueAsIntByFormatIdx(Col, Index) != 0;
}

// Differs from the lookup by name, which reads '.' in any case. With ',' as the program's
// separator, "1,5" gives 1.5 and "1.5" gives 0.
double TSSASection::GetValueAsFloatByFormatIdx(int Col, int Index) const
{
  std::string v = GetValueByFormatIdx(Col, Index);
  const char separator = DefaultFormatSettings().decimal_separator;
  // Only the program's separator reads as one.
  if (separator != '.') {
    if (v.find('.') != std::string::npos) return 0.0;
    std::replace(v.begin(), v.end(), separator, '.');
  }
  return SsaValueAsFloat(v);
}

double TSSASection::GetValueAsDateTimeByFormatIdx(int Col, int Index) const
{
  return SsaTimeToDateTime(GetValueByFormatIdx(Col, Index));
}

std::int64_t TSSASection::GetValueAsMillisecondByFormatIdx(int Col, int Index) const
{
  // A fraction of a day is seldom exact in a double, so the product is rounded to get back the
  // whole millisecond; truncating could lose one.
  return std::llround(GetValueAsDateTimeByFormatIdx(Col, Index) * 86400000.0);
}

const TSubtitleFileClass& TSSaSubtitleFile::ClassInfo()
{
  static const TSubtitleFileClass c{"SubStation Alpha (ssa/ass)",
                                    SFF_SSA,
                                    true,
                                    "ssa;ass",
                                    &Probe,
                                    [](TSubtitleFrameList* fl) -> std::unique_ptr<TAbstractSubtitleFile> {
                                      return std::make_unique<TSSaSubtitleFile>(fl);
                                    }};
  return c;
}

TSSaSubtitleFile::TSSaSubtitleFile(TSubtitleFrameList* FrameList) : TSrtSubtitleFile(FrameList)
{
  file_type = "SubStation Alpha (ssa/ass)";
  TypeSettings.Clear(); // a script brings its own styles
}

bool TSSaSubtitleFile::Load(std::uint32_t aCodePage)
{
  // Runs the SubRip load over the same source first. Its result is ignored, as the checks below
  // decide, and the tables and settings are cleared afterwards so that the script starts from
  // empty ones.
  TSrtSubtitleFile::Load(aCodePage);
  StylesSection.Clear();
  EventsSection.Clear();
  TypeSettings.Clear();
  FTimer = 100;
  FTitle.clear();
  FOriginalScript.clear();
  FScriptType.clear();
  FNormalCollisions = true;
  FPlayResX = FPlayResY = 0;
  FPlayDepth = 0;
  // -1 stands for a script without a WrapStyle line; BuildStyles then takes its default branch.
  FInternalWrapStyle = -1;
  FLegacyStyles = false;

  std::vector<std::uint8_t> bytes;
  // The 2 MiB figure is passed only when Memory_Stream is empty.
  if (!ReadSource(bytes, Memory_Stream.empty() ? 2097152 : SIZE_MAX)) return false;
  const auto lines = SplitTextLines(DecodeSubtitleText(bytes, aCodePage));
  if (lines.size() <= 5 || TrimText(lines[0]) != "[Script Info]") return false;

  int section = 0;
  for (const auto& raw : lines) {
    const std::string line = TrimText(raw);
    if (line.size() < 2 || line[0] == ';' || StartsWith(line, "!:")) continue;
    // Either bracket is enough to try the line as a header. One that matches no known header falls
    // through to the current section, so a dialogue line ending in "[sigh]" still reaches the
    // event table.
    if (line.front() == '[' || line.back() == ']') {
      int s = 0;
      // Fonts and graphics get numbers of their own only so that their lines land in the default
      // branch below and not in the table of the section before. The spelling of the styles
      // header, not ScriptType, decides how BuildStyles reads alignments.
      if (SameTextAscii(line, "[Script Info]"))
        s = 2;
      else if (SameTextAscii(line, "[V4 Styles]") || SameTextAscii(line, "[V4+ Styles]"))
        s = 3, FLegacyStyles = SameTextAscii(line, "[V4 Styles]");
      else if (SameTextAscii(line, "[Events]"))
        s = 4;
      else if (SameTextAscii(line, "[Fonts]"))
        s = 5;
      else if (SameTextAscii(line, "[Graphics]"))
        s = 6;
      if (s != 0) {
        section = s;
        continue;
      }
    }
    switch (section) {
    case 2: {
      // Used only after StartsWith has matched the same key, so the line is at least as long as
      // the key.
      auto value = [&](std::string_view key) { return TrimText(std::string_view(line).substr(key.size())); };
      if (StartsWith(line, "Title:"))
        FTitle = value("Title:");
      else if (StartsWith(line, "Original Script:"))
        FOriginalScript = value("Original Script:");
      else if (StartsWith(line, "ScriptType:"))
        FScriptType = value("ScriptType:");
      else if (StartsWith(line, "Collisions:"))
        FNormalCollisions = line.find("Normal") != std::string::npos;
      else if (StartsWith(line, "PlayResX:"))
        FPlayResX = ReadSmallInt(value("PlayResX:"));
      else if (StartsWith(line, "PlayResY:"))
        FPlayResY = ReadSmallInt(value("PlayResY:"));
      else if (StartsWith(line, "PlayDepth:"))
        FPlayDepth = ReadSmallInt(value("PlayDepth:"));
      else if (StartsWith(line, "Timer:"))
        FTimer = float(SsaValueAsFloat(value("Timer:")));
      else if (StartsWith(line, "WrapStyle:"))
        FInternalWrapStyle = ReadSmallInt(value("WrapStyle:"));
      break;
    }
    case 3:
      if (!StylesSection.NextLine(line)) ++FInvalid_Entries;
      break;
    case 4:
      if (!EventsSection.NextLine(line)) ++FInvalid_Entries;
      break;
    default:
      break;
    }
  }
  // Without both format lines no column can be found. A script with formats but no events still
  // loads.
  if (!StylesSection.Haveformat() || !EventsSection.Haveformat()) return false;
  BuildStyles();
  ReadEvents();
  return true;
}

// Row i yields setting i and the stream with id i. That shared number is what lets
// StreamPositionOfStyle use a setting's index as a stream position, so the settings must be empty
// on entry, as Load leaves them.
void TSSaSubtitleFile::BuildStyles()
{
  const TSSASection& S = StylesSection;
  for (int i = 0; i < S.Count(); ++i) {
    const std::string name = S.GetValue("Name", i);
    auto* ts = static_cast<TTypeSettingEntry*>(TypeSettings.Add());
    ts->SetName(name);
    Tinput_stream* st = nullptr;
    // A stream that already has this id is reused and keeps its language, description and Copy
    // flag; only its style name is set again.
    if (!FStreams.Find_stream_by_id(i, st) || !st) {
      st = static_cast<Tinput_stream*>(FStreams.Add());
      st->stream_index = i;
      st->st_stream_type = 3;
      st->st_codec_id = 0x17002; // text subtitles
      st->language = fdefault_language;
      st->description = LanguageEnglishName(st->language) + " " + name;
      st->Copy = true;
    }
    st->Style = name;

    ts->RenderResX = FPlayResX;
    ts->RenderResY = FPlayResY;
    TFont font = ts->Font;
    font.Name = S.GetValue("Fontname", i);
    std::int64_t size = S.GetValueAsInt("Fontsize", i);
    // The integer reader gives 0 for text such as "22.5", so the size is read again as a fraction
    // and rounded, here to 23, and set as a height of -23.
    if (size == 0) size = std::llround(S.GetValueAsFloat("Fontsize", i)); // fractional sizes occur
    font.SetHeight(-int(std::clamp<std::int64_t>(size, -10000, 10000)));
    int style = 0;
    // Scripts write -1 for on; any value other than 0 counts.
    if (S.GetValueAsBoolean("Bold", i)) style |= fsBold;
    if (S.GetValueAsBoolean("Italic", i)) style |= fsItalic;
    if (S.GetValueAsBoolean("Underline", i)) style |= fsUnderline;
    if (S.GetValueAsBoolean("Strikeout", i)) style |= fsStrikeOut;
    font.Style = style;
    ts->SetFont(font);
    ts->TextColor = S.GetValueAsColor32("PrimaryColour", i);
    ts->ShadowColor = S.GetValueAsColor32("BackColour", i);
    // Version 4 scripts name this column TertiaryColour and v4+ scripts OutlineColour. An absent
    // column answers 0, which leads to the second name; opaque black is not 0 and is kept.
    ts->OutlineColor = S.GetValueAsColor32("TertiaryColour", i);
    if (ts->OutlineColor == 0) ts->OutlineColor = S.GetValueAsColor32("OutlineColour", i);
    ts->BackGroundColor = S.GetValueAsColor32("SecondaryColour", i) & 0xFFFFFFu;
    const int sx = ReadSmallInt(S.GetValue("ScaleX", i)), sy = ReadSmallInt(S.GetValue("ScaleY", i));
    // Version 4 styles have no scale columns, and an absent or unreadable value reads as 0, so 0
    // becomes the full 100 percent.
    ts->ScaleX = sx == 0 ? 100 : sx;
    ts->ScaleY = sy == 0 ? 100 : sy;
    ts->CharSpacing = ReadSmallInt(S.GetValue("Spacing", i));
    ts->Angle = int(std::lrint(S.GetValueAsFloat("Angle", i)));
    const std::int64_t border = S.GetValueAsInt("BorderStyle", i);
    // 0 is also what a missing column gives, and is treated as outline with shadow. Style 3 draws
    // a box and drops both widths; other values leave the setting as it was created.
    if (border == 0 || border == 1) {
      ts->OpaqueBox = false;
      ts->OutlineSize = ReadWidth(S.GetValueAsFloat("Outline", i));
      ts->ShadowOffset = ReadWidth(S.GetValueAsFloat("Shadow", i));
    } else if (border == 3) {
      ts->OpaqueBox = true;
      ts->OutlineSize = 0;
      ts->ShadowOffset = 0;
    }
    // The keypad numbers 1 to 9 map to the enumerators 0 to 8, so 7 becomes 6; other v4+ values
    // keep the setting's default. Legacy values are clamped first so that the cast to int cannot
    // change them.
    const std::int64_t align = S.GetValueAsInt("Alignment", i);
    // Version 4 scripts number the places bottom, top, middle (1-3, 5-7, 9-11); v4+ scripts
    // follow the numeric keypad.
    if (FLegacyStyles)
      ts->Align = FromLegacySsaAlign(int(std::clamp<std::int64_t>(align, 0, 12)));
    else if (align >= 1 && align <= 9)
      ts->Align = E_Subtitle_Align(align - 1);
    ts->LeftMargin = ReadSmallInt(S.GetValue("MarginL", i));
    ts->RightMargin = ReadSmallInt(S.GetValue("MarginR", i));
    ts->VertMargin = ReadSmallInt(S.GetValue("MarginV", i));
    ts->SetCodePage(std::uint32_t(S.GetValueAsInt("Encoding", i)));
    switch (FInternalWrapStyle) {
    case 0:
      ts->SetWrapStyle(WS_TOP_WIDER);
      break;
    case 1:
      ts->SetWrapStyle(WS_EOL_WORDWRAP);
      break;
    default:
      ts->SetWrapStyle(WS_NO_WORDWRAP);
      break;
    }
  }
}

// An event naming an unknown style goes to position 0, the first style's.
int TSSaSubtitleFile::StreamPositionOfStyle(const std::string& style)
{
  auto* ts = TypeSettings.GetUsedSetting(style);
  return ts ? ts->Index() : 0;
}

// With a frame list each event becomes a frame; without one only the entry counts and durations
// are gathered. Times are in milliseconds, and the durations of file and streams in microseconds,
// hence the factor of 1000.
void TSSaSubtitleFile::ReadEvents()
{
  const TSSASection& E = EventsSection;
  for (int r = 0; r < E.Count(); ++r) {
    const std::string style = E.GetValue("Style", r);
    const int pos = StreamPositionOfStyle(style);
    Tinput_stream* st = FStreams.segment_stream(pos);
    const std::int64_t from = E.GetValueAsMillisecond("Start", r);
    const std::int64_t end = E.GetValueAsMillisecond("End", r);
    if (FFrameList) {
      auto f = std::make_unique<TTextSubtitleFrame>(this);
      f->SetStyle(style);
      f->Source_Index = std::uint8_t(pos);
      f->SB = E.GetValue("Text", r);
      f->FromMs = from;
      // An event whose end lies before its start keeps the start and gets the distance as its
      // length: 5000 to 3000 lasts 2000 ms and stops at 7000.
      f->DurationMs = std::llabs(end - from);
      // Worked out before the move below, after which f is null.
      const std::int64_t stop = (f->FromMs + f->DurationMs) * 1000;
      std::unique_ptr<TAbstractSubtitleFrame> up = std::move(f);
      FFrameList->SortAdd(up);
      duration_from_file = std::max(duration_from_file, stop);
      if (st) {
        ++st->num_entries;
        st->Stream_Duration = std::max(st->Stream_Duration, stop);
      }
    } else {
      if (st) ++st->num_entries;
      duration_from_file = std::max(duration_from_file, end * 1000);
      if (st) st->Stream_Duration = std::max(st->Stream_Duration, end * 1000);
    }
  }
}

// Needs a finished Load, since it builds from the kept event table without reading the source
// again. Events of discarded streams are left out, and Fl becomes the list this object works with.
bool TSSaSubtitleFile::BuildFrameList(TSubtitleFrameList* Fl, std::uint32_t)
{
  if (!Loaded() || !Fl) return false;
  FFrameList = Fl;
  const TSSASection& E = EventsSection;
  TTextSubtitleFrame* last = nullptr;
  for (int r = 0; r < E.Count(); ++r) {
    const int pos = StreamPositionOfStyle(E.GetValue("Style", r));
    Tinput_stream* st = FStreams.segment_stream(pos);
    if (st && st->is_discarded()) continue;
    auto f = std::make_unique<TTextSubtitleFrame>(this);
    // The stream's style name goes before the event's own, so a name changed on the stream reaches
    // its frames.
    f->SetStyle(st && !st->Style.empty() ? st->Style : E.GetValue("Style", r));
    f->Source_Index = std::uint8_t(pos);
    f->SB = E.GetValue("Text", r);
    f->FromMs = E.GetValueAsMillisecond("Start", r);
    f->DurationMs = E.GetValueAsMillisecond("End", r) - f->FromMs;
    TTextSubtitleFrame* made = f.get();
    // An event with the same start and style as the frame made before it is hung on that frame
    // instead of being listed. As last moves on to the new frame, a third such event hangs on the
    // second, forming a chain. Only the latest kept frame is compared, so equal events further
    // apart stay separate.
    if (last && last->FromMs == made->FromMs && last->Style() == made->Style()) {
      last->stacked_frame = std::move(f);
    } else {
      std::unique_ptr<TAbstractSubtitleFrame> up = std::move(f);
      Fl->SortAdd(up);
      // last must keep pointing at the frame before, because made is freed with up.
      if (up) continue; // refused: counted invalid, and freed here
    }
    last = made;
  }
  return true;
}

// Leaves columns that a script header has already defined alone, and answers false then.
bool TSSaSubtitleFile::define_mkv_styles()
{
  return EventsSection.FormatNames.empty() ? EventsSection.define_mkv_styles() : false;
}

// The text is appended, so several blocks can add up in one frame, and the frame's times are not
// touched. A block with too few fields counts as invalid and leaves the frame unchanged; a style
// without a setting gives an empty style name.
bool TSSaSubtitleFile::AddBlock(const std::string& Line, TTextSubtitleFrame& TSF)
{
  if (!EventsSection.AddBlock(Line)) {
    ++FInvalid_Entries;
    return false;
  }
  TSF.SB += EventsSection.GetValue("Text", 0);
  auto* ts = TypeSettings.GetUsedSetting(EventsSection.GetValue("Style", 0));
  TSF.SetStyle(ts ? ts->Name : std::string());
  return true;
}

} // namespace qv
