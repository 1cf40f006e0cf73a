#include "subtitles/line_wrap.h"

#include "project/text_utf8.h"
#include "subtitles/subtitle_map.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

bool IsBlank(char32_t c)
{
  return c <= U' ';
}

// A piece of a line with the offset (code points) of each of its characters in the line.
struct MappedPiece
{
  std::u32string text;
  std::vector<std::size_t> source;
};

std::vector<MappedPiece> SplitSsaPieces(const std::u32string& line, E_Wrap_Style wrap_style)
{
  std::vector<MappedPiece> pieces;
  MappedPiece current;
  auto end_piece = [&] {
    pieces.push_back(std::move(current));
    current = MappedPiece{};
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char32_t c = line[i];
    if (c == U'\\' && i + 1 < line.size()) {
      const char32_t e = line[i + 1];
      if (e == U'\\') {
        current.text += U'\\';
        current.source.push_back(i);
        ++i;
        continue;
      }
      if (e == U'N' || e == U'n') {
        const bool breaks = wrap_style == WS_NO_WORDWRAP || (wrap_style == WS_EOL_WORDWRAP && e == U'N');
        if (breaks) {
          ++i;
          end_piece();
        } else {
          current.text += U' ';
          current.source.push_back(i);
          ++i;
        }
        continue;
      }
    }
    current.text += c;
    current.source.push_back(i);
  }
  if (!current.text.empty() || pieces.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::size_t SkipBlanks(const std::u32string& s, std::size_t i)
{
  while (i < s.size() && IsBlank(s[i]))
    ++i;
  return i;
}

// Length of s[from, to) without its trailing blanks.
std::size_t TrimmedLength(const std::u32string& s, std::size_t from, std::size_t to)
{
  while (to > from && IsBlank(s[to - 1]))
    --to;
  return to - from;
}

// The head of the rest s[from..] cut at the break nearest to `position` (searching back
// from it and forward up to `limit`); the number of characters the head takes, and
// whether it was cut inside a word.
std::size_t NearestBreakCut(const std::u32string& s, std::size_t from, int position, int limit,
                            const TCharSet& breaks, bool& hyphen)
{
  hyphen = false;
  const int length = int(s.size() - from);
  if (position >= length) return std::size_t(length);
  position = std::max(position, 0);
  int back = position, forward = position + 1;
  while (back >= 0 || (forward < length && forward <= limit)) {
    if (back >= 0) {
      if (InCharSet(breaks, s[from + std::size_t(back)])) return std::size_t(back) + 1;
      --back;
    }
    if (forward < length && forward <= limit) {
      if (InCharSet(breaks, s[from + std::size_t(forward)])) return std::size_t(forward) + 1;
      ++forward;
    }
  }
  hyphen = true;
  return std::size_t(std::max(position, 1));
}

// The head of the rest cut at the last break between max(1, 2t - m) and m characters.
std::size_t LastBreakCut(const std::u32string& s, std::size_t from, int target, int maximum,
                         const TCharSet& breaks, bool& hyphen)
{
  hyphen = false;
  const int length = int(s.size() - from);
  if (maximum >= length) return std::size_t(length);
  // A maximum below the target (lines that already got shorter) still looks for a break
  // in the upper half of the room rather than cutting a word.
  const int lowest = std::max(std::min(2 * target - maximum, maximum / 2), 1);
  for (int p = maximum; p >= lowest; --p)
    if (p >= 1 && InCharSet(breaks, s[from + std::size_t(p - 1)])) return std::size_t(p);
  hyphen = true;
  return std::size_t(std::clamp((target + maximum) / 2, 1, std::max(maximum, 1)));
}

} // namespace

std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replacement)
{
  if (find.empty()) return text;
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t k = text.find(find, i);
    if (k == std::string::npos) break;
    out.append(text, i, k - i);
    out += replacement;
    i = k + find.size();
  }
  out.append(text, i, std::string::npos);
  return out;
}

int SplitSsaLine(const std::string& line, E_Wrap_Style wrap_style, std::vector<std::string>& list)
{
  const auto pieces = SplitSsaPieces(DecodeUtf8(line), wrap_style);
  for (const auto& p : pieces)
    list.push_back(EncodeUtf8(p.text));
  return int(pieces.size()) - 1;
}

std::vector<std::size_t> CharacterWrapPoints(const std::u32string& piece, E_Wrap_Style wrap_style,
                                             int line_break, const TCharSet& breaks, int& maximum)
{
  std::vector<std::size_t> points;
  const int B = line_break;
  if (B <= 0 || wrap_style == WS_NO_WORDWRAP) return points;
  const int L = int(piece.size());
  std::size_t from = SkipBlanks(piece, 0);
  bool hyphen = false;
  switch (wrap_style) {
  case WS_SMART_EVEN: {
    if (L <= B) break;
    const int t = L / (L / B + 1);
    while (from < piece.size()) {
      const std::size_t taken = NearestBreakCut(piece, from, t + 1, B, breaks, hyphen);
      from = SkipBlanks(piece, from + taken);
      if (from < piece.size()) points.push_back(from);
    }
    break;
  }
  case WS_EOL_WORDWRAP: {
    const int t = std::max(B / 2, 1);
    while (from < piece.size()) {
      const std::size_t taken = LastBreakCut(piece, from, t, B, breaks, hyphen);
      from = SkipBlanks(piece, from + taken);
      if (from < piece.size()) points.push_back(from);
    }
    break;
  }
  case WS_TOP_WIDER: {
    const int t = B < 2 ? 1 : (3 * B) / 4;
    while (from < piece.size()) {
      const std::size_t taken = LastBreakCut(piece, from, t, maximum, breaks, hyphen);
      const int head = int(TrimmedLength(piece, from, from + taken));
      maximum = std::max(head, B / 3);
      from = SkipBlanks(piece, from + taken);
      if (from < piece.size()) points.push_back(from);
    }
    break;
  }
  case WS_BOTTOM_WIDER: {
    // The mirror of top-wider: lines are taken from the end, each at most as long as the
    // one below it, and a cut line keeps its break character at its end.
    const int t = B < 2 ? 1 : (3 * B) / 4;
    std::size_t end = piece.size();
    while (end > from) {
      const int length = int(end - from);
      if (maximum >= length) break;
      const int lowest = std::max(std::min(2 * t - maximum, maximum / 2), 1);
      int tail = 0;
      for (int p = maximum; p >= lowest && !tail; --p)
        if (InCharSet(breaks, piece[end - std::size_t(p) - 1])) tail = p;
      if (!tail) tail = std::clamp((t + maximum) / 2, 1, std::max(maximum, 1));
      std::size_t start = SkipBlanks(piece, end - std::size_t(tail));
      if (start >= end) start = end - std::size_t(tail);
      points.push_back(start);
      maximum = std::max(int(TrimmedLength(piece, start, end)), B / 3);
      end = end - std::size_t(tail);
      while (end > from && IsBlank(piece[end - 1]))
        --end;
    }
    std::reverse(points.begin(), points.end());
    break;
  }
  default:
    break;
  }
  return points;
}

namespace {

std::size_t CodePoints(const std::string& s)
{
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of code point k.
std::size_t ByteOffset(const std::string& s, std::size_t k)
{
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == k) return i;
      ++n;
    }
  }
  return s.size();
}

// Cuts a block's text after `keep` bytes: the rest goes into a new plain block which, with
// the block's former children, hangs under a new line break, the block's only child.
void BreakBlockAfter(TSrtBloc& b, std::size_t keep)
{
  std::string rest = b.Text.substr(keep);
  b.Text.resize(keep);
  auto br = SrtTagFactory().parse("<br>", 0)->Clone();
  br->Children().Add(std::make_unique<TSrtBloc>(std::move(rest)));
  while (b.ChildCount() > 0)
    br->Children().Add(b.Children().Extract(b.Child(0)));
  b.Children().Add(std::move(br));
}

} // namespace

void TSubtitleMap::ParseTaggedText()
{
  const TTypeSettingEntry& s = *style_;
  std::string joined;
  for (std::size_t i = 0; i < tagged_text_.size(); ++i) {
    std::string line = tagged_text_[i];
    switch (s.WrapStyle) {
    case WS_EOL_WORDWRAP:
      line = ReplaceAll(ReplaceAll(line, "\\N", "<BR>"), "\\n", " ");
      break;
    case WS_NO_WORDWRAP:
      line = ReplaceAll(ReplaceAll(line, "\\N", "<BR>"), "\\n", "<BR>");
      break;
    default:
      line = ReplaceAll(ReplaceAll(line, "\\N", " "), "\\n", " ");
      break;
    }
    joined += line;
    if (i + 1 < tagged_text_.size()) joined += "<BR>";
  }
  root_ = std::make_unique<TSrtBloc>(joined);
  root_->parse();
  if (s.LineBreak <= 0) return;

  // Plain lines: the text blocks between line breaks, in drawing order.
  std::vector<std::vector<TSrtBloc*>> plain(1);
  for (TSrtBloc* b : root_->Flatten()) {
    if (b->IsLineBreak())
      plain.emplace_back();
    else if (!b->Text.empty())
      plain.back().push_back(b);
  }

  for (const auto& blocks : plain) {
    std::u32string line;
    for (TSrtBloc* b : blocks)
      line += DecodeUtf8(b->Text);
    // Where display lines start, in code points of the plain line.
    std::vector<std::size_t> starts;
    int maximum = s.LineBreak;
    const auto pieces = SplitSsaPieces(line, s.WrapStyle);
    const bool mirrored = s.WrapStyle == WS_BOTTOM_WIDER;
    std::vector<std::vector<std::size_t>> per_piece(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const std::size_t idx = mirrored ? pieces.size() - 1 - k : k;
      per_piece[idx] = CharacterWrapPoints(pieces[idx].text, s.WrapStyle, s.LineBreak, SplitCharset, maximum);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const MappedPiece& p = pieces[k];
      if (k > 0 && !p.source.empty()) starts.push_back(p.source.front());
      for (std::size_t at : per_piece[k])
        if (at < p.source.size()) starts.push_back(p.source[at]);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.empty()) continue;

    // Cut the blocks at those starts; a cut-off rest is visited like any block after it.
    std::size_t offset = 0, next = 0;
    std::vector<TSrtBloc*> queue(blocks.begin(), blocks.end());
    for (std::size_t q = 0; q < queue.size() && next < starts.size(); ++q) {
      TSrtBloc* b = queue[q];
      const std::size_t len = CodePoints(b->Text);
      while (next < starts.size() && starts[next] < offset)
        ++next;
      if (next >= starts.size()) break;
      const std::size_t at = starts[next];
      if (at >= offset + len) {
        offset += len;
        continue;
      }
      if (at == offset) {
        if (offset == 0) {
          ++next;
          --q;
          continue;
        }
        // The block starts a line: all of its text moves below a break.
        BreakBlockAfter(*b, 0);
        ++next;
        TSrtBloc* moved = b->Child(0)->Child(0);
        queue.insert(queue.begin() + std::ptrdiff_t(q) + 1, moved);
        continue;
      }
      BreakBlockAfter(*b, ByteOffset(b->Text, at - offset));
      ++next;
      offset = at;
      TSrtBloc* rest = b->Child(0)->Child(0);
      queue.insert(queue.begin() + std::ptrdiff_t(q) + 1, rest);
    }
  }
}

namespace {

struct PixelWrap
{
  int available = 0;
  int room = 0;
  bool top_wider = false;
  bool line_has_text = false;
  const TCharSet* breaks = nullptr;

  int Measure(const TDrawContext& ctx, const std::u32string& chars, std::size_t count) const
  {
    const std::string s = EncodeUtf8(std::u32string_view(chars).substr(0, count));
    const TTextExtent e = MeasureText(ctx.Font, s, ctx.Spacing, ctx.RightToLeft);
    return int(std::nearbyint(e.Width * double(ctx.ScaleX) / 100.0));
  }

  void Visit(TSrtBloc& b, const TDrawContext& parent)
  {
    TDrawContext ctx = parent;
    b.Transform(ctx);
    if (b.IsLineBreak()) {
      room = top_wider ? available - room : available;
      line_has_text = false;
    } else if (!b.Text.empty() && b.width > room) {
      const std::u32string chars = DecodeUtf8(b.Text);
      std::size_t c = chars.size();
      while (c > 0 && Measure(ctx, chars, c) > room) {
        --c;
        while (c > 0 && !InCharSet(*breaks, chars[c - 1]))
          --c;
      }
      if (c == 0 && line_has_text) {
        // Nothing of it fits behind what the line holds: the block starts the next line.
        BreakBlockAfter(b, 0);
        b.ComputeSize(parent);
      } else if (c == 0) {
        // No break fits: cut inside the word, one character at least per line.
        std::size_t k = 1;
        while (k < chars.size() && Measure(ctx, chars, k) <= room)
          ++k;
        c = std::max<std::size_t>(k - 1, 1);
      }
      if (c > 0 && c < chars.size()) {
        BreakBlockAfter(b, ByteOffset(b.Text, c));
        b.ComputeSize(parent);
      }
    }
    room -= b.width;
    if (!b.Text.empty()) line_has_text = true;
    for (int i = 0; i < b.ChildCount(); ++i)
      Visit(*b.Child(i), ctx);
  }
};

} // namespace

void TSubtitleMap8::WrapLines()
{
  const E_Wrap_Style ws = style_->WrapStyle;
  if (ws == WS_NO_WORDWRAP) return;
  UpdateFrameSize();
  PixelWrap wrap;
  wrap.available = FWidth - style_->LeftMargin - style_->RightMargin;
  wrap.room = wrap.available;
  wrap.top_wider = ws == WS_TOP_WIDER;
  wrap.breaks = &DefaultContextCharset();
  wrap.Visit(*root_, MeasureContext());
}

} // namespace qv
