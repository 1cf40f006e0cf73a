/*
 * Reads the markup inside subtitle text and applies it to drawing: line breaks, style switches,
 * font tags and SSA override blocks. RegisterSubtitleTags hands the factory one object per tag.
 * Match or parse looks at the text at a position and stores what it finds in the tag object
 * itself, Clone copies those values into a new tag, and Transform later writes them into the
 * drawing context. As the next parse overwrites the stored values, a clone has to be taken before
 * it. Match expects the position after the opening character, parse the opening character itself.
 */
#include "subtitles/subtitle_tags.h"

#include "foundation/utils.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qv {

namespace {

bool IsAlnum(char c)
{
  return IsAsciiAlpha(c) || (c >= '0' && c <= '9');
}

// Whether text holds `word` (lower case) at i, letters in either case.
bool StartsWithNoCase(const std::string& text, std::size_t i, std::string_view word)
{
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (i > text.size() || text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (AsciiLowerChar(text[i + k]) != word[k]) return false;
  return true;
}

std::string UpperCase(std::string s)
{
  for (char& c : s)
    c = AsciiUpperChar(c);
  return s;
}

// A whole decimal integer (optional sign, surrounding blanks allowed).
std::optional<int> ReadInt(std::string_view s)
{
  // A string_view need not end in a zero, which strtol relies on, hence the copy.
  std::string t(s);
  const char* b = t.c_str();
  while (*b == ' ' || *b == '\t')
    ++b;
  if (!*b) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(b, &end, 10);
  // ERANGE catches what overflows long; the explicit limits matter where long is wider than int.
  // Text without digits leaves end at b.
  if (end == b || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  while (*end == ' ' || *end == '\t')
    ++end;
  if (*end) return std::nullopt;
  return int(v);
}

// A whole decimal number with "." as the decimal point.
std::optional<double> ReadFloat(std::string_view s)
{
  std::string t(s);
  const char* b = t.c_str();
  while (*b == ' ' || *b == '\t')
    ++b;
  if (!*b) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(b, &end);
  // strtod also reads words such as inf and nan, which are turned down here.
  if (end == b || !std::isfinite(v)) return std::nullopt;
  while (*end == ' ' || *end == '\t')
    ++end;
  if (*end) return std::nullopt;
  return v;
}

int RoundInt(double v)
{
  v = std::nearbyint(v);
  // The limits come before the cast, because converting a double outside the range of int is
  // undefined.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int(v);
}

// "<name ... >" somewhere in the tag text: the name of the first such tag.
std::optional<std::string> FirstTagName(const std::string& s)
{
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    if (s[k] != '<' || !IsAsciiAlpha(s[k + 1])) continue;
    std::size_t e = k + 1;
    while (e < s.size() && IsAlnum(s[e]))
      ++e;
    // The name counts only if a ">" follows on the same line. An end tag is passed over, since "/"
    // is not a letter.
    for (std::size_t j = e; j < s.size() && s[j] != '\n'; ++j)
      if (s[j] == '>') return s.substr(k + 1, e - k - 1);
  }
  return std::nullopt;
}

// An attribute pair name = "value" (blanks around "=", value of letters, digits and "#"):
// where it starts and ends.
bool FindAttributePair(const std::string& s, std::size_t& start, std::size_t& end)
{
  // A failed start moves on by one character only. In my-size="3" the run "my" stops at "-", then
  // the search begins again at "s" and finds size="3". A value holding a blank does not match, and
  // the search goes on behind it.
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (!IsAsciiAlpha(s[k])) continue;
    // Any start inside a name run is tried as well, as a regular expression search would.
    std::size_t j = k + 1;
    while (j < s.size() && IsAlnum(s[j]))
      ++j;
    while (j < s.size() && s[j] == ' ')
      ++j;
    if (j >= s.size() || s[j] != '=') continue;
    ++j;
    while (j < s.size() && s[j] == ' ')
      ++j;
    if (j >= s.size() || s[j] != '"') continue;
    ++j;
    while (j < s.size() && (IsAlnum(s[j]) || s[j] == '#'))
      ++j;
    if (j >= s.size() || s[j] != '"') continue;
    start = k;
    end = j + 1;
    return true;
  }
  return false;
}

int HexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// ---- line break

bool TSrtBRTag::Match(const std::string& text, std::size_t i)
{
  // The ">" is part of the word, so a longer name that begins with br does not match.
  return StartsWithNoCase(text, i, "br>");
}

std::unique_ptr<TSrtTag> TSrtBRTag::Clone() const
{
  return std::make_unique<TSrtBRTag>();
}

int TSrtBRTag::GetLineCount() const
{
  return 1 + TSrtBloc::GetLineCount();
}

int TSrtBRTag::Propagate()
{
  return TSrtBloc::Propagate();
}

void TSrtBRTag::Draw(TDrawContext& Context)
{
  // A negative line means that line positions are not in use, and the pen stays put. Past the last
  // known line the counter still rises but the pen is left alone. The move comes before the base
  // call, so that what it draws starts on the new line.
  if (Context.line >= 0) {
    ++Context.line;
    if (Context.line < int(Context.lines.size())) {
      Context.X = Context.lines[std::size_t(Context.line)].X;
      Context.Y = Context.lines[std::size_t(Context.line)].Y;
    }
  }
  TSrtBloc::Draw(Context);
}

void TSrtBRTag::Draw32(TDrawContext& Context)
{
  // Same stepping as in Draw, which must stay in line with it, followed by the 32-bit drawing.
  if (Context.line >= 0) {
    ++Context.line;
    if (Context.line < int(Context.lines.size())) {
      Context.X = Context.lines[std::size_t(Context.line)].X;
      Context.Y = Context.lines[std::size_t(Context.line)].Y;
    }
  }
  TSrtBloc::Draw32(Context);
}

// ---- style switches

bool TSrtStyleTag::Match(const std::string& text, std::size_t i)
{
  return StartsWithNoCase(text, i, name_ + ">");
}

std::unique_ptr<TSrtTag> TSrtStyleTag::Clone() const
{
  return std::make_unique<TSrtStyleTag>(name_, bit_, on_);
}

void TSrtStyleTag::Transform(TDrawContext& Context)
{
  if (on_)
    Context.Font.Style |= bit_;
  else
    Context.Font.Style &= ~bit_;
}

bool TSrtStyleTag::SameClass(const TSrtTag& other) const
{
  // All style switches share one C++ class, so the name has to tell i from b, and i from !i.
  auto* o = dynamic_cast<const TSrtStyleTag*>(&other);
  return o && o->name_ == name_;
}

// ---- font tag

bool TSrtFontTag::parse(const std::string& text, std::size_t i)
{
  const std::size_t m = text.size();
  if (i + 7 <= m && StartsWithNoCase(text, i, "</font>")) {
    EndTag = true;
    return true;
  }
  SizeGiven = FaceGiven = ColorGiven = false;
  EndTag = false;
  const std::size_t close = text.find('>', i + 1);
  // Without a ">" the tag runs to the end of the text, and FirstTagName then finds no name, so the
  // parse fails.
  const std::string tag = text.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
  FSize = int(tag.size());
  const auto name = FirstTagName(tag);
  if (!name || UpperCase(*name) != "FONT") return false;

  // Drops the five characters of "<font", whichever case they are in.
  std::string attributes = tag.size() > 5 ? tag.substr(5) : std::string();
  if (!attributes.empty() && attributes.back() == '>') attributes.pop_back();
  std::size_t start = 0, end = 0;
  while (!attributes.empty() && FindAttributePair(attributes, start, end)) {
    const std::string pair = attributes.substr(start, end - start);
    const std::size_t q1 = pair.find('"');
    // The text between the quotes: for size="20", q1 is 5 and the pair is 9 long, so 2 characters
    // are taken from position 6.
    const std::string value = pair.substr(q1 + 1, pair.size() - q1 - 2);
    std::size_t n = 0;
    while (n < pair.size() && IsAlnum(pair[n]))
      ++n;
    const std::string key = UpperCase(pair.substr(0, n));
    if (key == "SIZE") {
      SizeGiven = true;
      if (auto v = ReadInt(value)) SizeValue = *v;
    } else if (key == "FACE") {
      FaceGiven = true;
      FaceValue = value;
    } else if (key == "COLOR") {
      ColorGiven = true;
      std::uint32_t number = 0;
      // The first character, normally "#", is skipped unread. #80FF0000 gives 0x80FF0000: red 255,
      // green 0, blue 0, and a last argument of 255 - 128 = 127, so six digits give 255 there.
      // More than eight digits, or one that is not hexadecimal, rejects the whole tag.
      if (value.size() > 1) {
        const std::string digits = value.substr(1);
        if (digits.size() > 8) return false;
        for (char c : digits) {
          const int d = HexValue(c);
          if (d < 0) return false;
          number = number * 16 + std::uint32_t(d);
        }
      }
      ColorValue = Color32(std::uint8_t(number >> 16), std::uint8_t(number >> 8), std::uint8_t(number),
                           std::uint8_t(255 - (number >> 24)));
    }
    // Continue after the first quoted value of what is left.
    const std::size_t a = attributes.find('"');
    // The cut follows the first quoted value left, not the pair just read. In face="A B" size="20"
    // the size is found first, the face is cut away, and the size is read again with the same
    // result. Each pass removes text, so the loop ends.
    const std::size_t b = a == std::string::npos ? a : attributes.find('"', a + 1);
    if (b == std::string::npos || b + 2 >= attributes.size())
      attributes.clear();
    else
      attributes.erase(0, b + 2);
  }
  return true;
}

std::unique_ptr<TSrtTag> TSrtFontTag::Clone() const
{
  auto t = std::make_unique<TSrtFontTag>();
  t->FSize = FSize;
  t->SizeGiven = SizeGiven;
  t->SizeValue = SizeValue;
  t->FaceGiven = FaceGiven;
  t->FaceValue = FaceValue;
  t->ColorGiven = ColorGiven;
  t->ColorValue = ColorValue;
  return t;
}

void TSrtFontTag::Transform(TDrawContext& Context)
{
  // Height is set negative whatever sign the text gave: 20 and -20 both become -20.
  if (SizeGiven) Context.Font.SetHeight(-std::abs(SizeValue));
  if (FaceGiven) {
    Context.Font.Name = FaceValue;
    Context.Bitmap32Mode = true;
  }
  // Without a callback the tag's colour is ignored and the current one stays.
  if (ColorGiven && Context.OnGetColor) Context.TextColor = Context.OnGetColor(ColorValue);
}

int TSrtFontTag::ParseColors(TTypeSettingEntry& TS, int& index)
{
  // index is shared by the whole tree and names the next free slot: text, shadow, then outline. A
  // colour the style already has uses no slot. Of four new colours the first three fill the slots
  // and the fourth is replaced by the nearest one, so 3 is returned. A tag takes its slot before
  // its children do.
  int count = 0;
  if (ColorGiven) {
    const TColor32 c = ColorValue;
    if (c != TS.TextColor && c != TS.BackGroundColor && c != TS.OutlineColor && c != TS.ShadowColor) {
      switch (index) {
      case 0:
        TS.TextColor = c;
        count = 1;
        break;
      case 1:
        TS.ShadowColor = c;
        count = 1;
        break;
      case 2:
        TS.OutlineColor = c;
        count = 1;
        break;
      default:
        // No slot left: the nearest colour the style already has.
        ColorValue = TS.NearestColor(c);
        break;
      }
      ++index;
    }
  }
  for (int i = 0; i < ChildCount(); ++i)
    count += Child(i)->ParseColors(TS, index);
  return count;
}

bool TSrtFontTag::HasColoredText() const
{
  return ColorGiven ? false : TSrtBloc::HasColoredText();
}

// ---- SSA/ASS override block

double SsaNumberToFloat(const std::string& text, double fallback)
{
  // Scanning from the end makes the last separator the decimal point and drops earlier ones:
  // 1.234,5 becomes 1234.5. Letters and blanks are dropped too. A minus is kept wherever it
  // stands, so 1-2 cannot be read and gives the fallback.
  std::string kept;
  bool point = false;
  for (std::size_t k = text.size(); k-- > 0;) {
    const char c = text[k];
    if ((c >= '0' && c <= '9') || c == '-') {
      kept.insert(kept.begin(), c);
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
      kept.insert(kept.begin(), '.');
    }
  }
  return ReadFloat(kept).value_or(fallback);
}

bool TSsaTag::Match(const std::string& text, std::size_t i)
{
  // Called after the opening character; an end-tag "/" belongs to the body.
  Align.reset();
  // One object matches many blocks, so earlier values must go. An empty field means that the block
  // says nothing about it, and Transform then leaves the context as it is.
  Bold.reset();
  Italic.reset();
  Strikeout.reset();
  Underline.reset();
  PosX.reset();
  PosY.reset();
  Rotation.reset();
  ScaleX.reset();
  ScaleY.reset();
  Spacing.reset();
  FontName.reset();
  FontSize.reset();
  EndTag = false;
  if (i == 0) return false;
  const std::size_t open = i - 1;
  const std::size_t close = text.find('}', open + 1);
  if (close == std::string::npos) return false;
  std::string body = text.substr(open + 1, close - open - 1);
  // Taken before leading blanks are dropped, so it is the length in the source with both braces: 5
  // for {\b1}.
  FSize = int(body.size()) + 2;
  std::size_t lead = 0;
  while (lead < body.size() && body[lead] == ' ')
    ++lead;
  body.erase(0, lead);
  // A block without codes still matches; it takes up its text and changes nothing.
  if (body.empty() || body[0] != '\\') return true;

  std::vector<std::string> codes;
  // Each piece keeps its backslash, which is why the search starts at k + 1: \b1\i0 gives \b1 and
  // \i0.
  for (std::size_t k = 0; k < body.size();) {
    std::size_t next = body.find('\\', k + 1);
    if (next == std::string::npos) next = body.size();
    codes.push_back(body.substr(k, next - k));
    k = next;
  }
  for (const std::string& c : codes) {
    if (StartsWithNoCase(c, 0, "\\pos(")) {
      const std::string args = c.substr(5);
      const std::size_t comma = args.find(',');
      const std::size_t paren = args.find(')', comma == std::string::npos ? 0 : comma);
      const auto x = comma == std::string::npos ? std::nullopt : ReadFloat(args.substr(0, comma));
      if (!x) {
        PosX.reset();
        PosY.reset();
        continue;
      }
      PosX = RoundInt(*x);
      const auto y =
          paren == std::string::npos ? std::nullopt : ReadFloat(args.substr(comma + 1, paren - comma - 1));
      // A position is kept whole or not at all, so an unreadable y takes x with it. The sign of y
      // is dropped, that of x is not: (10.5,-20) gives 10 and 20.
      if (!y) {
        PosX.reset();
        continue;
      }
      PosY = RoundInt(std::fabs(*y));
    } else if (c.size() == 3 && AsciiLowerChar(c[1]) != 'a') {
      // Only "1" switches a style on; another character switches it off. Codes starting with "a"
      // are kept out so that \a2 reaches the alignment branch. A bare \fn or \fs is three
      // characters long as well and ends in the default case, leaving the font alone.
      const bool on = c[2] == '1';
      switch (AsciiLowerChar(c[1])) {
      case 'b':
        Bold = on;
        break;
      case 'i':
        Italic = on;
        break;
      case 's':
        Strikeout = on;
        break;
      case 'u':
        Underline = on;
        break;
      default:
        break;
      }
    } else if (StartsWithNoCase(c, 0, "\\an")) {
      // Turns keypad positions into the older SSA numbers: 1 to 3 at the bottom stay, 4 to 6 in
      // the middle become 9 to 11, and 7 to 9 at the top become 5 to 7. \an8 gives 6.
      static const int legacy[10] = {0, 1, 2, 3, 9, 10, 11, 5, 6, 7};
      const auto n = ReadInt(c.substr(3));
      if (n && *n >= 1 && *n <= 9)
        Align = legacy[*n];
      else
        Align.reset();
    } else if (StartsWithNoCase(c, 0, "\\a")) {
      // \an has to be tested before this branch, as it starts with \a too.
      if (auto n = ReadInt(c.substr(2)))
        Align = *n;
      else
        Align.reset();
    } else if (StartsWithNoCase(c, 0, "\\fn")) {
      FontName = c.substr(3);
    } else if (StartsWithNoCase(c, 0, "\\frz") || StartsWithNoCase(c, 0, "\\fr")) {
      const std::size_t skip = StartsWithNoCase(c, 0, "\\frz") ? 4 : 3;
      Rotation = RoundInt(SsaNumberToFloat(c.substr(skip), 0));
    } else if ((StartsWithNoCase(c, 0, "\\fscx") || StartsWithNoCase(c, 0, "\\fscy")) && c.size() > 5) {
      // An unreadable scale counts as 100; an unreadable rotation above counts as 0.
      const int v = RoundInt(SsaNumberToFloat(c.substr(5), 100));
      if (AsciiLowerChar(c[4]) == 'x')
        ScaleX = v;
      else
        ScaleY = v;
    } else if (StartsWithNoCase(c, 0, "\\fsp") && c.size() > 4) {
      if (auto n = ReadInt(c.substr(4)))
        Spacing = *n;
      else
        Spacing.reset();
    } else if (StartsWithNoCase(c, 0, "\\fs")) {
      // The scale and spacing codes also begin with \fs, so their branches must come first.
      if (auto n = ReadInt(c.substr(3)))
        FontSize = *n;
      else
        FontSize.reset();
    } else if (StartsWithNoCase(c, 0, "\\f")) {
      // other font codes are not drawn
    } else {
      break; // an unknown code ends the block's reading
    }
  }
  return true;
}

bool TSsaTag::parse(const std::string& text, std::size_t i)
{
  // i is the opening brace here, while Match wants the position after it.
  return Match(text, i + 1);
}

std::unique_ptr<TSrtTag> TSsaTag::Clone() const
{
  // A field added to the tag needs a line here and a reset in Match, or clones lose it and old
  // values leak into later blocks.
  auto t = std::make_unique<TSsaTag>();
  t->Align = Align;
  t->Bold = Bold;
  t->Italic = Italic;
  t->Strikeout = Strikeout;
  t->Underline = Underline;
  t->PosX = PosX;
  t->PosY = PosY;
  t->Rotation = Rotation;
  t->ScaleX = ScaleX;
  t->ScaleY = ScaleY;
  t->Spacing = Spacing;
  t->FontName = FontName;
  t->FontSize = FontSize;
  t->FSize = FSize;
  return t;
}

void TSsaTag::Transform(TDrawContext& Context)
{
  auto set_bit = [&](const std::optional<bool>& v, int bit) {
    // Three states: unset keeps the style bit from outside the block, true sets it, false clears
    // it. Align, PosX and PosY are not applied in this method.
    if (!v) return;
    if (*v)
      Context.Font.Style |= bit;
    else
      Context.Font.Style &= ~bit;
  };
  set_bit(Bold, fsBold);
  set_bit(Italic, fsItalic);
  set_bit(Underline, fsUnderline);
  set_bit(Strikeout, fsStrikeOut);
  if (Spacing) Context.Spacing = std::uint8_t(*Spacing);
  if (FontName) Context.Font.Name = *FontName;
  if (FontSize) Context.Font.Size = *FontSize;
  if (Rotation) Context.Rotation = *Rotation;
  if (ScaleX) Context.ScaleX = *ScaleX;
  if (ScaleY) Context.ScaleY = *ScaleY;
}

void RegisterSubtitleTags(TSrtTagFactory& factory)
{
  // The factory receives ownership of these objects. The on and off switches of a style share one
  // bit and differ in name and direction.
  factory.Check(std::make_unique<TSrtBRTag>());
  factory.Check(std::make_unique<TSrtStyleTag>("i", fsItalic, true));
  factory.Check(std::make_unique<TSrtStyleTag>("b", fsBold, true));
  factory.Check(std::make_unique<TSrtStyleTag>("u", fsUnderline, true));
  factory.Check(std::make_unique<TSrtStyleTag>("s", fsStrikeOut, true));
  factory.Check(std::make_unique<TSrtFontTag>());
  factory.Check(std::make_unique<TSrtStyleTag>("!i", fsItalic, false));
  factory.Check(std::make_unique<TSrtStyleTag>("!b", fsBold, false));
  factory.Check(std::make_unique<TSrtStyleTag>("!u", fsUnderline, false));
  factory.Check(std::make_unique<TSrtStyleTag>("!s", fsStrikeOut, false));
  factory.Check(std::make_unique<TSsaTag>());
}

} // namespace qv
