#pragma once
// Rules of the text-style editor and its font dialog that need no widget: the size lists,
// colour and opacity conversions, the alignment squares, the typed-value readers and the
// texts the dialogs build (style caption, code-page hint, line-length suggestion).
#include "picture/bitmap32.h"
#include "project/type_settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Sizes offered by the style editor's size box and by the font dialog's.
const std::vector<int>& StyleFontSizes();
const std::vector<int>& FontDialogSizes();

// The rendering entries (index 0..5, the style's AntiAlias value).
const std::vector<std::string>& AntiAliasEntries();
int ClampAntiAlias(int entry);
// The wrapping entries in enumeration order.
const std::vector<std::string>& WrapStyleEntries();

// Opacity in percent shown for a style colour: alpha x 100 / 255 rounded.
int OpacityOfColor(TColor32 c);
// Alpha stored for an opacity: opacity x 255 / 100 rounded; values outside 0..100 are
// clamped first.
std::uint8_t AlphaOfOpacity(int opacity);
// A style colour from a colour without alpha (0xRRGGBB) and an opacity.
TColor32 StyleColorOf(TColor32 rgb, int opacity);

// Degrees shown in the angle spin to the style's tenths and back.
int AngleToStyle(double degrees);
double AngleFromStyle(int tenths);

// A spin's integer as a style value: negative values store 0.
int SpinToStyle(int value);

// A typed font size: accepted only when it is a number above 0.
std::optional<int> ParseFontSize(std::string_view text);
// The size a style takes from the size box: the typed number, else the current size.
int FontSizeOrCurrent(std::string_view text, int current);

// ---- Alignment squares --------------------------------------------------------------------
// The nine squares of a group, in this order: top-left, top-center, top-right, middle-left,
// middle-center, middle-right, bottom-left, bottom-center, bottom-right.
using TAlignGrid = std::array<bool, 9>;
// The image index of a square: even (0, 2, .. 16) when off, the next odd one when on.
int AlignSquareImage(int square, bool on);
// The value the squares read: the first square that is on, from the bottom row up; none on
// reads bottom-right.
E_Subtitle_Align ReadAlignGrid(const TAlignGrid& grid);
// The square of a value; nothing for a value outside the nine.
std::optional<int> AlignSquareOf(int value);
// Turns one square on and the others off; a value outside the nine leaves the grid as it is.
void WriteAlignGrid(TAlignGrid& grid, int value);

// ---- Texts ---------------------------------------------------------------------------------
// A style's name as the user reads it: the names the shipped templates and the program give
// in the program's language, any other name as it is. What is stored keeps the name itself.
std::string ShownStyleName(const std::string& name);
// "Current (Default) Style [%s], Resolution %dx%d" or "Current Style: [%s], Resolution %dx%d".
std::string StyleCaption(const TTypeSettingEntry* style);
// The line-length suggestion shown at the line-length spin.
std::string LineLengthHint(int recommended);
// The code-page entry of a number (index into CodePageList()), nothing when it has none.
std::optional<int> CodePageEntryOf(unsigned code_page);
// The hint of the code-page menu: the code page and, with a subtitle file, up to 20 sample
// lines of it decoded with its byte-order mark or with the code page.
std::string CodePageHint(unsigned code_page, const std::string& subtitle_file);
// The sample lines of a subtitle file's first 2048 bytes (trimmed, 6..80 characters, not
// starting with a digit, ';' or '['), at most 20.
std::vector<std::string> SubtitleSampleLines(const std::string& file, unsigned code_page);

// ---- Font dialog ---------------------------------------------------------------------------
struct TCharSetRec
{
  const char* Name;
  int ID;
  const char* Sample; // UTF-8
};
const std::vector<TCharSetRec>& CharSetSamples();
// A font colour (0x00BBGGRR, the stored word) as the HTML field shows it: "RRGGBB".
std::string HtmlColorText(std::int32_t font_color);
// The HTML field's text as a font colour; nothing when it is no hexadecimal number of at
// most six digits. A leading '#' is allowed.
std::optional<std::int32_t> ParseHtmlColor(std::string_view text);
// Font colours to the 0xRRGGBB words of the colour buttons and back.
TColor32 FontColorToRgb(std::int32_t font_color);
std::int32_t RgbToFontColor(TColor32 rgb);

// The file-dialog filters (Qt's "text (*.a *.b)" form) of the style editor and of the
// font dialog.
std::string StyleFontFileFilter();
std::string FontDialogFileFilter();

} // namespace qv
