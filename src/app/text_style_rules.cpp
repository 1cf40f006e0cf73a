/*
 * Holds the rules behind the text-style and font dialogs without any widgets: the choices offered,
 * the conversions between shown and stored values, and the texts displayed. Most functions are
 * pure conversions that come in pairs, one for each direction, and have to be changed together.
 * Parsers return nullopt for bad input, leaving the caller to keep its old value. The code page
 * hint is the one path that touches a file, reading a short sample of the user's subtitles.
 */
#include "app/text_style_rules.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "subtitles/text_codepage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace qv {

const std::vector<int>& StyleFontSizes()
{
  static const std::vector<int> sizes = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 72};
  return sizes;
}

const std::vector<int>& FontDialogSizes()
{
  static const std::vector<int> sizes = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
  return sizes;
}

const std::vector<std::string>& AntiAliasEntries()
{
  static const std::vector<std::string> entries = {"system default rendering",
                                                   "bitmap with hinting",
                                                   "bitmap without hinting",
                                                   "anti-alias bitmap with hinting",
                                                   "anti-alias bitmap without hinting",
                                                   "ClearType bitmap with hinting"};
  return entries;
}

// The limits are the first and last index of AntiAliasEntries, so adding an entry there means
// raising the 5 here.
int ClampAntiAlias(int entry)
{
  return std::clamp(entry, 0, 5);
}

const std::vector<std::string>& WrapStyleEntries()
{
  static const std::vector<std::string> entries = {"Evenly distributed text", "Top line wider",
                                                   "End of line word wrapping", "No word wrapping",
                                                   "Bottom line wider"};
  return entries;
}

// Undoes AlphaOfOpacity for whole percentages: 50 is stored as alpha 128, and 128 * 100 / 255 =
// 50.2 rounds back to 50. The reverse trip is lossy, as 256 alpha values share 101 percentages.
int OpacityOfColor(TColor32 c)
{
  return int(std::lround(AlphaComponent(c) * 100.0 / 255.0));
}

std::uint8_t AlphaOfOpacity(int opacity)
{
  // The spins allow three digits; anything past fully opaque is fully opaque.
  return std::uint8_t(std::lround(std::clamp(opacity, 0, 100) * 255.0 / 100.0));
}

// Any alpha already in rgb is dropped; the opacity alone decides the top byte.
TColor32 StyleColorOf(TColor32 rgb, int opacity)
{
  return (rgb & 0xFFFFFFu) | (TColor32(AlphaOfOpacity(opacity)) << 24);
}

// Styles hold angles in whole tenths of a degree, so 12.34 is stored as 123 and comes back as
// 12.3.
int AngleToStyle(double degrees)
{
  return int(std::lround(degrees * 10.0));
}

double AngleFromStyle(int tenths)
{
  return tenths / 10.0;
}

int SpinToStyle(int value)
{
  return std::max(value, 0);
}

std::optional<int> ParseFontSize(std::string_view text)
{
  const std::string t = TrimText(text);
  if (t.empty()) return std::nullopt;
  int v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a positive number that fits an int. "12pt" stops early, "+12" is
  // refused because from_chars takes no plus sign, and zero, negative and overflowing values fail
  // too.
  if (ec != std::errc() || end != t.data() + t.size() || v <= 0) return std::nullopt;
  return v;
}

int FontSizeOrCurrent(std::string_view text, int current)
{
  return ParseFontSize(text).value_or(current);
}

// ---- Alignment squares --------------------------------------------------------------------

namespace {

// Square (top-left first, row by row) of each value, in enumeration order.
constexpr std::array<int, 9> kSquareOfValue = {
    6, 7, 8, // bottom row
    3, 4, 5, // middle row
    0, 1, 2  // top row
};

} // namespace

// Images are stored in pairs for each square, off then on: square 4 uses images 8 and 9.
int AlignSquareImage(int square, bool on)
{
  return square * 2 + (on ? 1 : 0);
}

E_Subtitle_Align ReadAlignGrid(const TAlignGrid& grid)
{
  // Searches in value order, not square order, so if several squares are set the lowest value
  // wins, beginning with the bottom row. An empty grid falls through to bottom right.
  for (int value = 0; value < 9; ++value)
    if (grid[std::size_t(kSquareOfValue[std::size_t(value)])]) return E_Subtitle_Align(value);
  return STTA_BOTTOM_RIGHT;
}

std::optional<int> AlignSquareOf(int value)
{
  if (value < 0 || value > 8) return std::nullopt;
  return kSquareOfValue[std::size_t(value)];
}

void WriteAlignGrid(TAlignGrid& grid, int value)
{
  const std::optional<int> square = AlignSquareOf(value);
  // A value outside 0 to 8 leaves the grid as it was; a valid one sets its own square and clears
  // the other eight.
  if (!square) return;
  for (int i = 0; i < 9; ++i)
    grid[std::size_t(i)] = i == *square;
}

// ---- Texts ---------------------------------------------------------------------------------

namespace {

// The style names of the shipped templates, and the one the program gives a first style.
const char* const kKnownStyleNames[] = {"Title",   "Button",     "Label",      "Item",
                                        "Heading", "Navigation", "qel default"};
constexpr std::string_view kNumberedDefaultStyle = "qel default style #";

} // namespace

// For display only: a known name is swapped for its translation, and a name the user chose comes
// back unchanged. The stored name must stay untranslated, or the comparison here would no longer
// match it.
std::string ShownStyleName(const std::string& name)
{
  for (std::size_t i = 0; i < std::size(kKnownStyleNames); ++i)
    if (name == kKnownStyleNames[i]) return LocalisedText(kKnownStyleNames[i]);
  // The program numbers the default styles it adds after the first.
  if (name.size() > kNumberedDefaultStyle.size() && name.rfind(kNumberedDefaultStyle, 0) == 0) {
    // Never empty, because the name was checked to be longer than the prefix; that is what makes
    // digits[0] valid. The digit test turns away "-1", which from_chars would accept, and a suffix
    // such as "2b" fails the end check, so both names are shown as they are.
    const std::string_view digits = std::string_view(name).substr(kNumberedDefaultStyle.size());
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error == std::errc() && end == digits.data() + digits.size() &&
        std::isdigit(static_cast<unsigned char>(digits[0])))
      return SafeFormat(LocalisedText("qel default style #%d"), {n});
  }
  return name;
}

std::string StyleCaption(const TTypeSettingEntry* style)
{
  if (!style) return LocalisedText("Current Style [-]");
  const std::string format =
      LocalisedText(style->Default_style ? "Current (Default) Style [%s], Resolution %dx%d"
                                         : "Current Style: [%s], Resolution %dx%d");
  return SafeFormat(format, {ShownStyleName(style->Name), style->RenderResX, style->RenderResY});
}

std::string LineLengthHint(int recommended)
{
  return LocalisedText("Line length:") + "\r\n" +
         SafeFormat(LocalisedText("With the current font settings, we recommend a value of %d"),
                    {recommended});
}

// The result is a position in CodePageList, not a code page number.
std::optional<int> CodePageEntryOf(unsigned code_page)
{
  const std::vector<TCodePageItem>& list = CodePageList();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].code_page == code_page) return int(i);
  return std::nullopt;
}

std::vector<std::string> SubtitleSampleLines(const std::string& file, unsigned code_page)
{
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return lines;
  // At most the first 2048 bytes are read, whatever the file's size. gcount then trims the buffer,
  // so a shorter file leaves no trailing zero bytes.
  std::string bytes(2048, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(std::size_t(in.gcount()));

  std::string text;
  const auto* u = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // A byte order mark outranks the chosen code page. Without one the code page is tried, and
  // DecodeSubtitleText is used only when that conversion gives no result.
  if (bytes.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    text = bytes.substr(3);
  } else if (bytes.size() >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
    // The last argument is true for the mark FE FF, which means big-endian text.
    text = Utf16ToUtf8(std::span<const std::uint8_t>(u + 2, bytes.size() - 2), u[0] == 0xFE);
  } else if (auto decoded = CodePageToUtf8(bytes, code_page)) {
    text = *decoded;
  } else {
    text = DecodeSubtitleText(bytes, code_page);
  }
  for (const std::string& raw : SplitTextLines(text)) {
    if (lines.size() >= 20) break;
    const std::string line = TrimText(raw);
    const std::size_t n = Utf8Length(line);
    // The lower limit also guarantees that the line is not empty, which front() below requires.
    if (n < 6 || n > 80) continue;
    const char c = line.front();
    // Skips the cue numbers and times of SubRip files and the comments and section headers of SSA
    // and ASS files. Dialogue that happens to start with a digit is skipped as well.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == ';' || c == '[') continue;
    lines.push_back(line);
  }
  return lines;
}

std::string CodePageHint(unsigned code_page, const std::string& subtitle_file)
{
  const std::optional<int> entry = CodePageEntryOf(code_page);
  // An unlisted code page returns before the subtitle file is opened, so no sample lines are shown
  // for it.
  if (!entry) return LocalisedText("Text written no Code Page");
  std::string hint = SafeFormat(LocalisedText("Text written with Code Page #%d: %s"),
                                {int(code_page), CodePageList()[std::size_t(*entry)].text});
  if (!subtitle_file.empty()) {
    hint += "\r\n\r\n\r\n" + LocalisedText("Some lines from your subtitle files") + "\r\n";
    for (const std::string& line : SubtitleSampleLines(subtitle_file, code_page))
      hint += "\r\n" + line;
  }
  return hint;
}

// ---- Font dialog ---------------------------------------------------------------------------

const std::vector<TCharSetRec>& CharSetSamples()
{
  // Rows are not sorted by character set number, so look them up by that field and not by
  // position.
  static const std::vector<TCharSetRec> table = {
      {"ANSI_CHARSET", 0, "AaBbYyZz"},
      {"DEFAULT_CHARSET", 1, "AaBbYyZz"},
      {"SYMBOL_CHARSET", 2, "Symbol AaBbYyZz"},
      {"SHIFTJIS_CHARSET", 128, "AaBb \u3042\u3041\u30a2\u30a1\u4e9c\u5b87"},
      {"HANGEUL_CHARSET", 129, "\uac00\ub098\ub2e4AaBbYyZz"},
      {"GB2312_CHARSET", 134, "AaBb \u5fae\u8f6f\u4e2d\u6587\u8f6f\u4ef6"},
      {"CHINESEBIG5_CHARSET", 136, "AaBb \u4e2d\u6587\u5b57\u578b\u7bc4\u4f8b"},
      {"OEM_CHARSET", 255, "AaBb\u00f8\u00f1\u00fd"},
      {"JOHAB_CHARSET", 130, "\uac00\ub098\ub2e4AaBbYyZz"},
      {"HEBREW_CHARSET", 177, "AaBb \u05e0\u05e1\u05e9\u05ea"},
      {"ARABIC_CHARSET", 178, "AaBb \u0627\u0628\u062c\u062f\u0647\u0648\u0632"},
      {"GREEK_CHARSET", 161, "AaBb \u0391\u03b1\u0392\u03b2"},
      {"TURKISH_CHARSET", 162, "AaBb \u011e\u011f\u015e\u015f"},
      {"VIETNAMESE_CHARSET", 163, "AaBb \u01a0\u01a1\u01af\u01b0"},
      {"THAI_CHARSET", 222, "AaBb \u0e2d\u0e31\u0e01\u0e29\u0e23\u0e44\u0e17\u0e22"},
      {"EASTEUROPE_CHARSET", 238, "AaBb \u00c1\u00e1\u00d4\u00f4"},
      {"RUSSIAN_CHARSET", 204, "AaBb \u0411\u0431\u0424\u0444"},
      {"MAC_CHARSET", 77, "AaBbYyZz"},
      {"BALTIC_CHARSET", 186, "AaBbYyZz"},
  };
  return table;
}

// Font colours keep red in the lowest byte, so red and blue trade places: 0x0000FF becomes
// 0xFF0000. The top byte is dropped, leaving alpha 0.
TColor32 FontColorToRgb(std::int32_t font_color)
{
  const auto c = static_cast<std::uint32_t>(font_color);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The same swap again, since exchanging two bytes twice restores them.
std::int32_t RgbToFontColor(TColor32 rgb)
{
  return std::int32_t(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

std::string HtmlColorText(std::int32_t font_color)
{
  // Room for six digits and the terminator; the mask below keeps the number from needing more.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%.6X", unsigned(FontColorToRgb(font_color) & 0xFFFFFF));
  return buf;
}

std::optional<std::int32_t> ParseHtmlColor(std::string_view text)
{
  std::string t = TrimText(text);
  if (!t.empty() && t.front() == '#') t.erase(0, 1);
  // Fewer than six digits are read as a plain number, not as CSS shorthand: "FF" means 0000FF,
  // which is blue. A lone "#" is empty by now and is refused.
  if (t.empty() || t.size() > 6) return std::nullopt;
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return RgbToFontColor(v);
}

std::string StyleFontFileFilter()
{
  // The patterns and ";;" separators are appended outside the translated labels, so a translation
  // cannot change which files are matched.
  return LocalisedText("TrueType font (*.ttf,*.tt,*.ttr)") + " (*.ttf *.tt *.ttr);;" +
         LocalisedText("TrueType font collection (*.ttc)") + " (*.ttc);;" +
         LocalisedText("Font file (*.fon;*.fnt)") + " (*.fon *.fnt);;" +
         LocalisedText("Type 3 font (*.pfa)") + " (*.pfa);;" + LocalisedText("Type 1 font (*.pfb)") +
         " (*.pfb);;" + LocalisedText("OpenType font (*.otf)") + " (*.otf);;" + LocalisedText("Any (*.*) ") +
         " (*)";
}

std::string FontDialogFileFilter()
{
  return LocalisedText("TrueType font (*.ttf,*.tt,*.ttr)") + " (*.ttf *.tt *.ttr);;" +
         LocalisedText("TrueType font collection (*.ttc)") + " (*.ttc);;" + LocalisedText("Any (*.*) ") +
         " (*)";
}

} // namespace qv
