#pragma once
// Flat helpers every module calls: composed texts, small parsers and line splitters,
// human-readable sizes and durations, version texts, byte order, file comparison and
// the queries about the machine the program runs on.
#include "foundation/format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// ---- Texts and templates ----------------------------------------------------------

// Skips to the next `open` at or after `cursor`, returns the characters up to the next
// `close` (or the end) and leaves the cursor behind that close character. Empty when
// no open character follows (the cursor then stands at the end).
std::string ExtractBraceGroup(std::string_view text, std::size_t& cursor, char open, char close);

// Fills a template such as "{name,version}{name} : version {version}": the leading brace
// group names the placeholders, value i replaces every "{name_i}" (empty when missing).
std::string ComposeText(std::string_view tmpl, const std::vector<std::string>& values);

// Case of the program's own names (switches, settings, keys, extensions, codes): only
// A..Z and a..z change, whatever the C library's locale says ('i' stays 'I' in Turkish).
char AsciiLowerChar(char c);
char AsciiUpperChar(char c);
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// Equal but for the case of A..Z.
bool SameTextAscii(std::string_view a, std::string_view b);
// Blank, tab, line feed, vertical tab, form feed or carriage return.
bool IsAsciiSpace(char c);
bool IsAsciiAlpha(char c);

// Removes leading and trailing blanks (character 32 only).
std::string TrimBlanks(std::string_view text);

// Decimal number at the start of text; blanks and '-' before the first digit are skipped
// and any '-' there makes the number negative. `def` when no digit leads.
int ParseLeadingInt(std::string_view text, int def);

// Line splitters for wrapping: return the head, leave the rest in `line` (both trimmed).
// Positions are byte offsets. Every call shortens a non-empty line, so a caller looping
// until the line is empty always ends.
std::string SplitAtNearestBreak(std::string& line, std::string_view breaks, int position, int limit);
std::string SplitAtLastBreak(std::string& line, std::string_view breaks, int target, int maximum);

// Appends every maximal run of non-separator characters to list; returns how many.
int SplitToList(std::string_view text, std::vector<std::string>& list, std::string_view separators);

// Replaces every character of `set` by `replacement`, or removes it when replacement is 0.
std::string ReplaceCharsInSet(std::string_view text, std::string_view set, char replacement);

// Clears list, splits text at ',' and '|', lower-cases A..Z and keeps non-empty items.
int ParseAnsiNameList(std::vector<std::string>& list, const char* text);

// \ / : * ? " < > | become - - _ blank blank ' - - -.
std::string MakeValidFileName(std::string_view name);

// "a.b.c.d" from bits 31-24, 23-16, 15-10 and 9-0.
std::string PackedVersionToStr(std::uint32_t packed);

// Number by number: negative, zero or positive; "1.2.0" equals "1.2".
int CompareVersionStrings(std::string_view a, std::string_view b);

// Debug output: written to stderr only while a debugger is attached to the process.
void DebugTrace(std::string_view text);
void DebugTraceFmt(std::string_view fmt, FormatArgs args);

// ---- Sizes, durations and numbers ------------------------------------------------

std::string ByteSizeToStr(std::int64_t bytes);
std::string ByteSizeToMBStr(std::int64_t bytes);

// Date-time values are days as doubles. "mm<sep>ss" with minutes counted over the hours
// of the day; whole days are not counted.
std::string TimeToMinSecStr(char separator, double time);
// The first separator (in the order given) that occurs splits minutes from seconds.
double MinSecStrToTime(std::string_view text, std::string_view separators);

std::uint32_t AlignUp(std::uint32_t value, std::uint32_t align);
std::int64_t AlignUp64(std::uint32_t align, std::int64_t value);
bool InHalfOpenRange(std::uint32_t value, std::uint32_t low, std::uint32_t high);

std::uint32_t ByteSwap32(std::uint32_t value);
std::int32_t ByteSwapInt32(std::int32_t value);
std::uint16_t ByteSwap16(std::uint16_t value);
// Source and destination may be the same buffer.
void ByteSwap16Array(const void* source, void* destination, std::size_t count);

bool MemEqual(const void* a, const void* b, std::size_t length);
bool IsZeroBlock(const void* data, std::ptrdiff_t length);

// Milliseconds of a monotonic clock.
std::uint64_t TickCount64();

// Text in a Windows code page (1252, 1251, 932, 10000 Mac Roman, 65001 UTF-8, ...) as
// UTF-8; bytes the code page does not define become U+FFFD. Nothing for a code page
// the system cannot convert (0, "no code page", among them).
std::optional<std::string> CodePageToUtf8(std::string_view bytes, unsigned code_page);

// ---- Files, drives and the system -------------------------------------------------

// 0 equal; 1 equal common part, first shorter; 2 equal common part, first longer;
// 3 contents differ or a file is missing.
int CompareFileContents(const std::string& first, const std::string& second);

// Size from the directory entry, 0 when nothing is found.
std::uint64_t FindFileSize(const std::string& path);

// The whole content of a regular file of at most max_bytes. Nothing for a device, a FIFO,
// a folder or a larger file (which are never read, nor waited on); why then says which.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes,
                                           std::string* why = nullptr);

// Opens a file or an address with the desktop's default handler (xdg-open), which runs on
// its own: nothing waits for it here. False when it cannot be started. With status_fd the
// caller receives a descriptor (its to close) that yields the opener's exit status as text
// when the opener ends: "0" when it found a program; anything else, or nothing, when not.
bool ShellOpen(const std::string& target, int* status_fd = nullptr);

// Optical drive device paths (/dev/sr0, /dev/sr1, ...) in numeric order.
std::vector<std::string> OpticalDriveLetters();

// Lines split at CR LF, LF or CR, as editors of every system end them; a final line break
// adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// ISO 9660 volume label of a disc device or image, without " * , . / : < > ? \ ;
// empty when the volume cannot be read.
std::string DriveVolumeLabel(const std::string& device);

// File-system type (upper case: "EXT4", "UDF", "ISO9660", ...) of the mount that holds
// path; empty when it cannot be found.
std::string DriveFileSystemName(const std::string& path);

// Creates folder and parents, then writes, closes and deletes a probe file in it.
// True only when every step succeeded.
bool IsFolderWritable(const std::string& folder);

// path relative to folder when it lies inside it, else path; '\' become '/'.
std::string RelativeToFolder(const std::string& folder, const std::string& path);

// Version text of a file; the program's own version for an empty name. Other files
// carry no version resource here, so they give false.
bool GetFileVersionStr(const std::string& file_name, std::string& version);
bool GetModuleVersionStr(std::string& version);
// Full path of the running program.
std::string GetModuleFileNameStr();

// Nothing is patched in memory on this system.
bool PatchLoadedCode(void* target, const void* expected, const void* replacement, std::size_t length);

// Distribution name and kernel, for the log's basic information, e.g.
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)".
const std::string& WindowsVersionText();

// Composes the text from the contents of an os-release file and uname fields; exposed
// for tests.
std::string ComposeSystemVersionText(std::string_view os_release, std::string_view sysname,
                                     std::string_view release, std::string_view machine);

// Text made safe for rich text: & < > " become entities.
std::string HtmlEscaped(std::string_view text);

// The text a rich-text label shows, for a place that shows plain text (a message box, the log,
// the terminal): a line break or paragraph ("<BR>", "<P>", "<HR>") ends a line, a list item
// ("<LI>") starts one with "- ", a link keeps its text followed by its address in brackets,
// every other tag goes, and the entities (&amp;, &nbsp;, &#39;, ...) become their characters.
std::string PlainTextOf(std::string_view rich);

// One code point appended as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace qv
