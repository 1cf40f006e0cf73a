/*
 * Holds free functions that turn strings, numbers and raw bytes into other forms; what carries
 * over between calls is the caller's own cursor or line argument and a debugger check made once.
 * Template filling chains three steps: the leading brace group is cut out, split into names, and
 * each name is replaced in the rest. The two line splitters look for a break character in
 * different ways but share the same cutting helpers. Rich text becomes plain in one pass that
 * hands entities and attributes to small helpers. Number parsing stops at a ceiling instead of
 * overflowing.
 */
#include "foundation/utils.h"

#include "foundation/log.h"
#include "foundation/path_utils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

// ---- Texts and templates ----------------------------------------------------------

std::string ExtractBraceGroup(std::string_view text, std::size_t& cursor, char open, char close)
{
  const std::size_t start = text.find(open, std::min(cursor, text.size()));
  if (start == std::string_view::npos) {
    cursor = text.size();
    return {};
  }
  const std::size_t end = text.find(close, start + 1);
  // An unclosed group takes the rest of the text, so in ComposeText nothing remains to fill and
  // the result is empty.
  if (end == std::string_view::npos) {
    cursor = text.size();
    return std::string(text.substr(start + 1));
  }
  cursor = end + 1;
  return std::string(text.substr(start + 1, end - start - 1));
}

namespace {

// Items of a comma text: separated by commas or blanks, double-quoted items may hold
// either ("" inside quotes is one quote).
std::vector<std::string> SplitCommaText(std::string_view text)
{
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_separators = [&] {
    while (i < n && (text[i] == ' ' || text[i] == ','))
      ++i;
  };
  skip_separators();
  // Unquoted empty items vanish, as a run of separators is skipped at once: a,,b gives two items.
  // Only a quoted pair "" yields an empty item.
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote is tested before the closing one, so "b ""c""" reads as b "c". A quote
          // that is never closed takes the rest of the text.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != ' ' && text[i] != ',')
        item += text[i++];
    }
    items.push_back(std::move(item));
    skip_separators();
  }
  return items;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
  // An empty search text matches at every position, and the loop below might never end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a value that contains its own placeholder is not
    // expanded again.
    pos += to.size();
  }
}

} // namespace

// Text in front of the brace group is dropped along with the group. Without a group, or with an
// empty one, the template comes back unchanged.
std::string ComposeText(std::string_view tmpl, const std::vector<std::string>& values)
{
  std::size_t cursor = 0;
  const std::string group = ExtractBraceGroup(tmpl, cursor, '{', '}');
  if (group.empty()) return std::string(tmpl);
  // Names and values are paired by position: {name,version}{name} : version {version} with the
  // values X and 2 gives X : version 2.
  const std::vector<std::string> names = SplitCommaText(group);
  std::string text(tmpl.substr(cursor));
  for (std::size_t i = 0; i < names.size(); ++i)
    ReplaceAll(text, "{" + names[i] + "}", i < values.size() ? values[i] : std::string());
  return text;
}

char AsciiLowerChar(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char AsciiUpperChar(char c)
{
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string AsciiLower(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    c = AsciiLowerChar(c);
  return out;
}

std::string AsciiUpper(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    c = AsciiUpperChar(c);
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  return true;
}

bool IsAsciiSpace(char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAsciiAlpha(char c)
{
  return AsciiLowerChar(c) >= 'a' && AsciiLowerChar(c) <= 'z';
}

std::string TrimBlanks(std::string_view text)
{
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

int ParseLeadingInt(std::string_view text, int def)
{
  bool negative = false;
  bool any_digit = false;
  long long value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // The ceiling of 2^40 leaves room for another multiplication by ten in 64 bits, yet lies far
      // beyond the int range, so an overlong number still ends at the int limit in the clamp
      // below.
      value = std::min<long long>(value * 10 + (c - '0'), 1LL << 40);
    } else if (!any_digit && (c == ' ' || c == '-')) {
      if (c == '-') negative = true;
    } else {
      break;
    }
  }
  if (!any_digit) return def;
  value = negative ? -value : value;
  return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

namespace {

bool IsBreak(std::string_view breaks, char c)
{
  return breaks.find(c) != std::string_view::npos;
}

// Cuts `count` bytes off the line as the head, with a hyphen. At least one byte goes,
// so a caller looping until the line is empty always ends; a UTF-8 sequence is never
// cut in two.
std::string CutHyphenated(std::string& line, std::size_t count)
{
  // The line must not be empty here, as clamp needs an upper bound no lower than 1.
  count = std::clamp<std::size_t>(count, 1, line.size());
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves forward to the next
  // character start. The head can therefore be a few bytes longer than asked, plus the hyphen.
  while (count < line.size() && (static_cast<unsigned char>(line[count]) & 0xC0) == 0x80)
    ++count;
  std::string head = TrimBlanks(std::string_view(line).substr(0, count)) + "-";
  // The head has to be built first, since this assignment replaces the bytes it is taken from.
  line = TrimBlanks(std::string_view(line).substr(count));
  return head;
}

// The break character stays at the end of the head, so a comma or hyphen is kept, while a blank is
// trimmed away.
std::string CutAfter(std::string& line, std::size_t count)
{
  std::string head = TrimBlanks(std::string_view(line).substr(0, count));
  line = TrimBlanks(std::string_view(line).substr(count));
  return head;
}

} // namespace

// Searches outwards from position, one step back and one step forward in turn, and a tie goes to
// the earlier break. With a blank as break, "abc defgh" at position 5 tries indexes 5, 6, 4, 7 and
// then 3, which gives "abc" and leaves "defgh".
std::string SplitAtNearestBreak(std::string& line, std::string_view breaks, int position, int limit)
{
  const int length = static_cast<int>(line.size());
  if (position >= length) {
    std::string head = TrimBlanks(line);
    line.clear();
    return head;
  }
  if (position < 0) position = 0;
  int back = position;
  int forward = position + 1;
  // The two directions end independently: backwards the search may reach the start of the line,
  // forwards it stops at limit or at the end of the line.
  while (back >= 0 || (forward < length && forward <= limit)) {
    if (back >= 0) {
      if (IsBreak(breaks, line[static_cast<std::size_t>(back)]))
        return CutAfter(line, static_cast<std::size_t>(back) + 1);
      --back;
    }
    if (forward < length && forward <= limit) {
      if (IsBreak(breaks, line[static_cast<std::size_t>(forward)]))
        return CutAfter(line, static_cast<std::size_t>(forward) + 1);
      ++forward;
    }
  }
  // No break lies in reach, so the word itself is cut at the wanted position.
  return CutHyphenated(line, static_cast<std::size_t>(position));
}

// Prefers the longest head: it tries lengths from maximum downwards and takes the first that ends
// in a break character.
std::string SplitAtLastBreak(std::string& line, std::string_view breaks, int target, int maximum)
{
  const int length = static_cast<int>(line.size());
  if (maximum >= length) {
    std::string head = TrimBlanks(line);
    line.clear();
    return head;
  }
  // The window lies evenly around target: target 10 and maximum 14 allow head lengths from 14 down
  // to 6. If none ends in a break, the cut with a hyphen falls halfway between target and maximum,
  // at 12.
  const int lowest = std::max(2 * target - maximum, 1);
  for (int p = maximum; p >= lowest; --p) {
    // p is a length, so the last byte of the head is at p - 1.
    if (p >= 1 && p <= length && IsBreak(breaks, line[static_cast<std::size_t>(p - 1)]))
      return CutAfter(line, static_cast<std::size_t>(p));
  }
  return CutHyphenated(line, static_cast<std::size_t>(std::max((target + maximum) / 2, 1)));
}

int SplitToList(std::string_view text, std::vector<std::string>& list, std::string_view separators)
{
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(separators, i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    list.emplace_back(text.substr(start, end - start));
    ++count;
    // The scan resumes on the separator itself, which the next find_first_not_of skips with any
    // that follow.
    i = end;
  }
  return count;
}

std::string ReplaceCharsInSet(std::string_view text, std::string_view set, char replacement)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (set.find(c) == std::string_view::npos)
      out += c;
    else if (replacement != 0)
      out += replacement;
  }
  return out;
}

// A null text gives an empty list and 0. Blanks around a name are kept, as only the comma and the
// bar separate.
int ParseAnsiNameList(std::vector<std::string>& list, const char* text)
{
  list.clear();
  if (text) {
    std::vector<std::string> items;
    SplitToList(text, items, ",|");
    for (auto& item : items)
      list.push_back(AsciiLower(item));
  }
  return static_cast<int>(list.size());
}

std::string MakeValidFileName(std::string_view name)
{
  // The two tables are paired by index and must stay the same length; "a:b" becomes "a_b".
  static constexpr std::string_view kFrom = "\\/:*?\"<>|";
  static constexpr std::string_view kTo = "--_  '---";
  std::string out(name);
  for (char& c : out) {
    const std::size_t k = kFrom.find(c);
    if (k != std::string_view::npos) c = kTo[k];
  }
  return out;
}

std::string PackedVersionToStr(std::uint32_t packed)
{
  return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xFF) + "." +
         std::to_string((packed >> 10) & 0x3F) + "." + std::to_string(packed & 0x3FF);
}

// Numbers are compared by value, not as text, so "1.10" is above "1.9". Any character other than a
// digit, blank or tab separates numbers, which makes "1.2b" equal to "1.2".
int CompareVersionStrings(std::string_view a, std::string_view b)
{
  std::size_t ia = 0, ib = 0;
  auto next_number = [](std::string_view s, std::size_t& i) -> long long {
    auto is_part = [](char c) { return c == '\t' || c == ' ' || (c >= '0' && c <= '9'); };
    while (i < s.size() && !is_part(s[i]))
      ++i;
    long long value = 0;
    // Blanks and tabs inside a number are passed over without ending it, so "1 2" reads as 12.
    // Numbers beyond the 2^40 ceiling compare as equal.
    while (i < s.size() && is_part(s[i])) {
      if (s[i] >= '0' && s[i] <= '9') value = std::min<long long>(value * 10 + (s[i] - '0'), 1LL << 40);
      ++i;
    }
    return value;
  };
  // A text that has run out keeps yielding 0, which is how a missing part equals a zero part. Each
  // call moves its index forward until the end, so the loop finishes.
  while (true) {
    const long long x = next_number(a, ia);
    const long long y = next_number(b, ib);
    if (x != y) return x < y ? -1 : 1;
    if (ia >= a.size() && ib >= b.size()) return 0;
  }
}

namespace {

bool DebuggerAttached()
{
  // The kernel reports the tracing process here, 0 meaning none. The answer is taken on the first
  // call and kept for the life of the process, so attaching or detaching later changes nothing. An
  // unreadable file counts as no debugger.
  static const bool attached = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
  }();
  return attached;
}

} // namespace

void DebugTrace(std::string_view text)
{
  if (!DebuggerAttached()) return;
  // The view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void DebugTraceFmt(std::string_view fmt, FormatArgs args)
{
  // The text is formatted before the debugger check, so the arguments cost time even when nothing
  // is written.
  DebugTrace(SafeFormat(fmt, args));
}

// ---- Sizes, durations and numbers ------------------------------------------------

namespace {
// Size units in the user's language ("Mo" in French).
const char* const kSizeUnits[] = {"b.", "Kb.", "Mb.", "Gb.", "Tb."};

std::string SizeUnit(int unit)
{
  // There is no range check: unit must be 0 to 4, which the loop in ByteSizeToStr keeps to.
  return LocalisedText(kSizeUnits[unit]);
}
} // namespace

std::string ByteSizeToStr(std::int64_t bytes)
{
  if (bytes < 1024) return SafeFormat("%-4u %s", {bytes, SizeUnit(0)});
  double quotient = static_cast<double>(bytes) / 1024;
  int unit = 1;
  // Stops at the last unit, so still larger sizes simply show a larger number of it.
  while (quotient >= 1024 && unit < 4) {
    quotient /= 1024;
    ++unit;
  }
  // Two decimals are shown below 1000 and a whole number, cut off rather than rounded, from 1000
  // to 1023: 1536 bytes give 1.50 and 1047552 bytes give 1023, both in the second unit.
  if (quotient < 1000) return SafeFormat("%.2f %s", {quotient, SizeUnit(unit)});
  return SafeFormat("%u %s", {static_cast<std::uint64_t>(quotient), SizeUnit(unit)});
}

std::string ByteSizeToMBStr(std::int64_t bytes)
{
  const double megabytes = static_cast<double>(bytes) / 1048576;
  // Sizes under one megabyte keep their fraction, as 524288 bytes would otherwise show as 0. Above
  // that the fraction is cut off: 1572864 bytes show as 1.
  if (bytes < 1048576) return SafeFormat("%1.2g %s", {megabytes, SizeUnit(2)});
  return SafeFormat("%u %s", {static_cast<std::uint64_t>(megabytes), SizeUnit(2)});
}

std::string TimeToMinSecStr(char separator, double time)
{
  // Subtracting the floor leaves a fraction from 0 up to 1 even for negative times. A time of
  // 0.0625 is 5400 seconds and so shows 90 minutes and 00 seconds.
  double fraction = time - std::floor(time);
  long long seconds_of_day = std::llround(fraction * 86400.0);
  // A time within half a second of midnight rounds up to a full day; it wraps to 0 instead of
  // showing 1440 minutes.
  if (seconds_of_day >= 86400) seconds_of_day = 0;
  const long long minutes = seconds_of_day / 60;
  const long long seconds = seconds_of_day % 60;
  return SafeFormat("%.2d%s%.2d", {minutes, std::string(1, separator), seconds});
}

// A day has 1440 minutes and 86400 seconds, so "3:30" gives 210 / 86400. Without a separator the
// whole text counts as minutes, and a part without digits counts as 0.
double MinSecStrToTime(std::string_view text, std::string_view separators)
{
  for (char sep : separators) {
    const std::size_t k = text.find(sep);
    if (k != std::string_view::npos)
      return ParseLeadingInt(text.substr(0, k), 0) / 1440.0 +
             ParseLeadingInt(text.substr(k + 1), 0) / 86400.0;
  }
  return ParseLeadingInt(text, 0) / 1440.0;
}

// The alignment must be a power of two, as the mask clears the low bits: 13 aligned to 8 is 20
// with its low three bits cleared, 16. A value already aligned stays as it is.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t align)
{
  return (value + align - 1) & ~(align - 1);
}

std::int64_t AlignUp64(std::uint32_t align, std::int64_t value)
{
  // Widened before the mask is built: inverted in 32 bits, the mask would clear the upper half of
  // value. Note that the alignment comes first here, unlike in AlignUp.
  const std::int64_t a = align;
  return (value + a - 1) & ~(a - 1);
}

bool InHalfOpenRange(std::uint32_t value, std::uint32_t low, std::uint32_t high)
{
  return low <= value && value < high;
}

std::uint32_t ByteSwap32(std::uint32_t value)
{
  return __builtin_bswap32(value);
}
std::int32_t ByteSwapInt32(std::int32_t value)
{
  return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(value)));
}
std::uint16_t ByteSwap16(std::uint16_t value)
{
  return __builtin_bswap16(value);
}

void ByteSwap16Array(const void* source, void* destination, std::size_t count)
{
  const auto* src = static_cast<const unsigned char*>(source);
  auto* dst = static_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < count; ++i) {
    // Both bytes are read before either is written, which is what makes swapping in place work.
    // Count is in 16-bit units, and going byte by byte puts no alignment demand on the buffers.
    const unsigned char lo = src[2 * i];
    const unsigned char hi = src[2 * i + 1];
    dst[2 * i] = hi;
    dst[2 * i + 1] = lo;
  }
}

bool MemEqual(const void* a, const void* b, std::size_t length)
{
  // The length is tested first because memcmp must not be given null pointers, even for zero
  // bytes.
  return length == 0 || std::memcmp(a, b, length) == 0;
}

bool IsZeroBlock(const void* data, std::ptrdiff_t length)
{
  const auto* p = static_cast<const unsigned char*>(data);
  // A zero or negative length reads nothing and counts as all zero.
  for (std::ptrdiff_t i = 0; i < length; ++i)
    if (p[i]) return false;
  return true;
}

std::uint64_t TickCount64()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345. The clock's starting point is arbitrary, so only differences
  // between two calls mean anything.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// For user texts shown in rich-text labels, hints and panels.
std::string HtmlEscaped(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    // Each input character is looked at once, so the ampersands added here are not escaped again.
    // The apostrophe is left alone, so an attribute holding this text needs double quotes around
    // it.
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

namespace {

// The character an entity ("amp", "#39", "#x27") stands for; false for one not known.
bool AppendEntity(std::string& out, std::string_view name)
{
  static const std::pair<std::string_view, char32_t> named[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                                                                {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
  for (const auto& [n, c] : named)
    if (name == n) return AppendUtf8(out, c), true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string digits(name.substr(hex ? 2 : 1));
  // Six digits are enough for the highest code point in hexadecimal, 10FFFF, and keep strtoul far
  // from overflow.
  if (digits.empty() || digits.size() > 6) return false;
  char* end = nullptr;
  const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
  // Stray characters after the digits, code point 0 and values beyond Unicode are refused;
  // PlainTextOf then shows the entity as it was written.
  if (*end != '\0' || cp == 0 || cp > 0x10FFFF) return false;
  AppendUtf8(out, char32_t(cp));
  return true;
}

// The value of the attribute name in the inside of a tag ("A href=\"x\""); empty when none.
std::string TagAttribute(std::string_view tag, std::string_view name)
{
  // Lowering A..Z keeps every byte offset, so positions found in the copy are valid in tag, from
  // which the value is taken with its case intact. The name itself must be given in lower case.
  const std::string lower = AsciiLower(tag);
  for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    std::size_t i = at + name.size();
    // The name must follow a blank and be followed directly by the equals sign, so href is not
    // found inside data-href.
    if (at == 0 || lower[at - 1] != ' ' || i >= lower.size() || lower[i] != '=') continue;
    ++i;
    // An unquoted value runs to the next blank, a quoted one to the same kind of quote, and either
    // to the end of the tag when that is missing.
    const char quote = i < tag.size() && (tag[i] == '"' || tag[i] == '\'') ? tag[i] : ' ';
    if (quote != ' ') ++i;
    const std::size_t end = tag.find(quote, i);
    return std::string(tag.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  }
  return {};
}

} // namespace

std::string PlainTextOf(std::string_view rich)
{
  constexpr std::string_view LineBreak = "\r\n";
  // An empty output counts as an ended line, so a leading paragraph or list item adds no blank
  // line.
  const auto endsLine = [&](const std::string& out) { return out.empty() || out.ends_with(LineBreak); };
  std::string out;
  std::string link;
  std::size_t linkStart = std::string::npos;
  for (std::size_t i = 0; i < rich.size();) {
    const char c = rich[i];
    if (c == '&') {
      const std::size_t end = rich.find(';', i);
      // The length limit keeps a plain ampersand from being paired with a semicolon far away. When
      // the entity is refused, the ampersand falls through and is copied as text.
      if (end != std::string_view::npos && end - i <= 10 &&
          AppendEntity(out, rich.substr(i + 1, end - i - 1))) {
        i = end + 1;
        continue;
      }
    }
    // Only a letter or slash right after the bracket makes a tag, so "a < b" stays as text, as
    // does a tag that is never closed.
    const bool tag = c == '<' && i + 1 < rich.size() &&
                     (std::isalpha(static_cast<unsigned char>(rich[i + 1])) || rich[i + 1] == '/');
    const std::size_t close = tag ? rich.find('>', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += c;
      ++i;
      continue;
    }
    const std::string_view inside = rich.substr(i + 1, close - i - 1);
    // The tag is passed before its name is examined, so one that matches no case below leaves
    // nothing in the output.
    i = close + 1;
    // The tag test above guarantees at least one character inside, which front() needs.
    const bool ending = inside.front() == '/';
    const std::string_view rest = inside.substr(ending ? 1 : 0);
    std::size_t n = 0;
    while (n < rest.size() && std::isalnum(static_cast<unsigned char>(rest[n])))
      ++n;
    const std::string name = AsciiUpper(rest.substr(0, n));
    if (name == "BR" || name == "HR" || (name == "P" && !ending && !endsLine(out))) {
      out += LineBreak;
    } else if (name == "LI" && !ending) {
      if (!endsLine(out)) out += LineBreak;
      out += "- ";
    } else if (name == "A" && !ending) {
      // The address is decoded like the text, since the two are compared when the link closes.
      link = PlainTextOf(TagAttribute(rest, "href")); // its entities too
      linkStart = out.size();
    } else if (name == "A" && ending && linkStart != std::string::npos) {
      // The address is given unless the link's text is the address itself.
      if (!link.empty() && out.compare(linkStart, std::string::npos, link) != 0) out += " (" + link + ")";
      // Forgetting the link makes a stray closing tag add nothing.
      link.clear();
      linkStart = std::string::npos;
    }
  }
  return out;
}

// The first byte tells the length of the sequence and each later byte carries six bits: U+00E9
// gives C3 A9 and U+20AC gives E2 82 AC. The range is not checked here, so callers must pass at
// most 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<std::string> SplitTextLines(std::string_view text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    // The line feed of a CR LF pair is skipped, or it would count as an empty line of its own.
    // "a", CR LF, LF, "b" thus gives "a", an empty line and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

} // namespace qv
