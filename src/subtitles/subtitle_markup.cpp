/*
 * Splits marked-up text into a tree of blocks, then measures and draws that tree. Parsing walks a
 * block's text with FindNextTag and turns plain stretches into leaves and nesting tags into
 * children, which take the following text with them up to their end tag. ComputeSize has to run
 * before the draw calls, because they move the pen by the stored width; drawing state goes down
 * the tree in a TDrawContext, which each block changes through Transform. Tags are recognised by
 * per-thread prototypes that the next search overwrites, so the tree holds clones of them.
 */
#include "subtitles/subtitle_markup.h"

#include "subtitles/subtitle_tags.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace qv {

namespace {

bool IsBlank(char c)
{
  // The cast keeps bytes of 0x80 and up, as in UTF-8 letters, from comparing as negative where
  // char is signed and being trimmed as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

void TrimRightBlanks(std::string& s)
{
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1]))
    --n;
  s.resize(n);
}

void TrimLeftBlanks(std::string& s)
{
  std::size_t n = 0;
  while (n < s.size() && IsBlank(s[n]))
    ++n;
  s.erase(0, n);
}

void FlattenInto(TSrtBloc* b, std::vector<TSrtBloc*>& out)
{
  out.push_back(b);
  for (int i = 0; i < b->ChildCount(); ++i)
    FlattenInto(b->Child(i), out);
}

} // namespace

TSrtBloc* TStrBlocList::Add(std::unique_ptr<TSrtBloc> bloc)
{
  items_.push_back(std::move(bloc));
  return items_.back().get();
}

std::unique_ptr<TSrtBloc> TStrBlocList::Extract(const TSrtBloc* bloc)
{
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == bloc) {
      std::unique_ptr<TSrtBloc> out = std::move(*it);
      items_.erase(it);
      return out;
    }
  }
  return nullptr;
}

void TStrBlocList::Parse()
{
  for (auto& b : items_)
    b->parse();
}

int TSrtBloc::GetLineCount() const
{
  int n = 0;
  for (int i = 0; i < ChildCount(); ++i)
    n += Child(i)->GetLineCount();
  return n;
}

int TSrtBloc::Propagate()
{
  for (int i = 0; i < ChildCount(); ++i)
    Child(i)->Propagate();
  return ChildCount();
}

bool TSrtBloc::HasColoredText() const
{
  if (!Text.empty()) return true;
  for (int i = 0; i < ChildCount(); ++i)
    if (Child(i)->HasColoredText()) return true;
  return false;
}

int TSrtBloc::ParseColors(TTypeSettingEntry& TS, int& index)
{
  int count = 0;
  // The first text takes the first slot: the style's text colour.
  if (!Text.empty() && index == 0) {
    index = 1;
    count = 1;
  }
  for (int i = 0; i < ChildCount(); ++i)
    count += Child(i)->ParseColors(TS, index);
  return count;
}

void TSrtBloc::MeasureOwnText(const TDrawContext& Context)
{
  const bool has_text = !Text.empty();
  // An empty block is measured as a blank: its width is 0 but it keeps the font's height. Rounding
  // is to nearest, with ties to even in the default mode: width 31 at ScaleX 150 is 46.5 and gives
  // 46, width 33 is 49.5 and gives 50.
  const TTextExtent e = MeasureText(Context.Font, has_text ? std::string_view(Text) : std::string_view(" "),
                                    has_text ? Context.Spacing : 0, Context.RightToLeft);
  width = has_text ? int(std::nearbyint(e.Width * double(Context.ScaleX) / 100.0)) : 0;
  fullheight = int(std::nearbyint(e.FullHeight * double(Context.ScaleY) / 100.0));
  height = int(std::nearbyint(std::abs(Context.Font.Height()) * double(Context.ScaleY) / 100.0));
}

void TSrtBloc::ComputeSize(TDrawContext Context)
{
  Context.line = -1;
  Transform(Context);
  MeasureOwnText(Context);
  for (int i = 0; i < ChildCount(); ++i)
    Child(i)->ComputeSize(Context);
}

void TSrtBloc::Transform(TDrawContext&) {}

void TSrtBloc::DrawOwnText(TDrawContext& Context)
{
  if (Text.empty() || !Context.FrameBuffer) return;
  const bool transformed = Context.Rotation != 0 || Context.ScaleX != 100 || Context.ScaleY != 100;
  if (transformed && Context.OffscreenBuffer) {
    Bitmap32& off = *Context.OffscreenBuffer;
    off.Clear(0);
    DrawText(off, Context.X, Context.Y, Text, Context.Font, Context.Spacing, Context.TextColor,
             TTextPaint::Solid, false, Context.RightToLeft);
    // Drawn pixels are the non-zero ones: index words carry no alpha.
    TransformBitmap(off, *Context.FrameBuffer, Context.X, Context.Y, Context.ScaleX / 100.0,
                    Context.ScaleY / 100.0, Context.Rotation, Context.RotationX, Context.RotationY,
                    [](TColor32 F, TColor32& D) {
                      if (F != 0) D = F;
                    });
  } else {
    DrawText(*Context.FrameBuffer, Context.X, Context.Y, Text, Context.Font, Context.Spacing,
             Context.TextColor, TTextPaint::Solid, false, Context.RightToLeft);
  }
  // Uses the width stored by ComputeSize; without it the next text would be drawn on top of this
  // one.
  Context.X += width;
}

void TSrtBloc::Draw(TDrawContext& Context)
{
  const TFont font = Context.Font;
  const TColor32 color = Context.TextColor;
  Transform(Context);
  DrawOwnText(Context);
  for (int i = 0; i < ChildCount(); ++i)
    Child(i)->Draw(Context);
  Context.Font = font;
  Context.TextColor = color;
}

namespace {

// Whether glyph edges are smoothed in 32-bit drawing: the bitmap path follows the quality
// setting (0 = none), the vector path its rendering hint (1 and 2 = one bit per pixel).
bool SmoothText(const TDrawContext& c)
{
  if (c.Bitmap32Mode) return c.AntiAlias != 0;
  return c.AntiAlias != 1 && c.AntiAlias != 2;
}

} // namespace

void TSrtBloc::Draw32(TDrawContext& Context)
{
  const TFont font = Context.Font;
  const TColor32 color = Context.TextColor;
  Transform(Context);
  if (!Text.empty() && Context.FrameBuffer && Context.OffscreenBuffer) {
    Bitmap32& off = *Context.OffscreenBuffer;
    // White on opaque black makes the red channel the glyph's coverage, which the lambda below
    // turns into alpha. The buffer is shared by the blocks, so without the clear the previous
    // block's glyphs would be drawn again in this block's colour.
    off.Clear(0xFF000000);
    DrawText(off, Context.X, Context.Y, Text, Context.Font, Context.Spacing, 0xFFFFFFFF, TTextPaint::Coverage,
             SmoothText(Context), Context.RightToLeft);
    CombineColor = Context.TextColor;
    const TColor32 rgb = CombineColor & 0x00FFFFFF;
    auto coverage = [rgb](TColor32 F, TColor32& D) {
      const TColor32 cov = (F >> 16) & 0xFF;
      if (cov == 0) return;
      const TColor32 a = std::max(cov, D >> 24);
      D = (a << 24) | rgb;
    };
    if (Context.Rotation != 0 || Context.ScaleX != 100 || Context.ScaleY != 100) {
      TransformBitmap(off, *Context.FrameBuffer, Context.X, Context.Y, Context.ScaleX / 100.0,
                      Context.ScaleY / 100.0, Context.Rotation, Context.RotationX, Context.RotationY,
                      coverage);
    } else {
      Bitmap32& dst = *Context.FrameBuffer;
      const int w = std::min(off.Width(), dst.Width()), h = std::min(off.Height(), dst.Height());
      for (int y = 0; y < h; ++y) {
        const TColor32* s = off.ScanLine(y);
        TColor32* d = dst.ScanLine(y);
        for (int x = 0; x < w; ++x)
          coverage(s[x], d[x]);
      }
    }
    Context.X += width;
  }
  for (int i = 0; i < ChildCount(); ++i)
    Child(i)->Draw32(Context);
  // X is not restored: the next sibling starts where this subtree ended.
  Context.Font = font;
  Context.TextColor = color;
}

std::string TSrtBloc::parse()
{
  return ParseLevel(0);
}

// S is the text still to be split; Text is cleared once the splitting starts. A child gets
// everything after its tag and answers what follows its end tag, which becomes the new S. For the
// sequence a, tag, x, end tag, c: a becomes a leaf, the child keeps x as its own leaf and answers
// c, and c becomes the last leaf.
std::string TSrtBloc::ParseLevel(int depth)
{
  std::string S = Text;
  std::size_t at = 0; // what is left of S starts here
  std::string rest;
  children_.Clear();
  while (at < S.size()) {
    const TFoundTag found = FindNextTag(S, at);
    if (!found.tag) {
      // If Text is still set, no tag was met here and the block stays a leaf with its own text.
      if (Text.empty()) children_.Add(std::make_unique<TSrtBloc>(S.substr(at)));
      break;
    }
    const std::size_t p = std::size_t(found.pos);
    TSrtTag* t = found.tag;
    if (p > at) {
      children_.Add(std::make_unique<TSrtBloc>(S.substr(at, p - at)));
      Text.clear();
    }
    // At least one byte is passed even if a tag reports size 0, as the base class does; otherwise
    // the loop could stand still.
    const std::size_t after = std::min(S.size(), p + std::size_t(std::max(t->Size(), 1)));
    if (t->IsLineBreak()) {
      children_.Add(t->Clone());
      Text.clear();
      at = after;
      continue;
    }
    auto* self = dynamic_cast<TSrtTag*>(this);
    // Tested before the depth limit, so that a block at the deepest level can still close. An end
    // tag of another class does not close this block and is handled below like an opening tag.
    if (t->EndTag && self && self->SameClass(*t)) {
      rest = S.substr(after);
      Text.clear();
      break;
    }
    if (depth >= kMaxMarkupDepth) {
      // Too deep: the tag goes without effect, its text stays at this level.
      Text.clear();
      at = after;
      continue;
    }
    // Cloned before the recursion, whose searches overwrite the prototype that t points to.
    std::unique_ptr<TSrtTag> child = t->Clone();
    child->Text = S.substr(after);
    Text.clear();
    TSrtBloc* c = children_.Add(std::move(child));
    S = c->ParseLevel(depth + 1);
    at = 0;
  }
  return rest;
}

std::vector<TSrtBloc*> TSrtBloc::Flatten()
{
  std::vector<TSrtBloc*> out;
  FlattenInto(this, out);
  return out;
}

TSrtBloc* TSrtBloc::Prev(const TSrtBloc* bloc)
{
  const auto all = Flatten();
  auto it = std::find(all.begin(), all.end(), bloc);
  if (it == all.end() || it == all.begin()) return nullptr;
  return *(it - 1);
}

TSrtBloc* TSrtBloc::Next(const TSrtBloc* bloc)
{
  const auto all = Flatten();
  auto it = std::find(all.begin(), all.end(), bloc);
  if (it == all.end() || it + 1 == all.end()) return nullptr;
  return *(it + 1);
}

TSrtBloc* TSrtBloc::Last()
{
  TSrtBloc* b = this;
  while (b->ChildCount() > 0)
    b = b->Child(b->ChildCount() - 1);
  return b;
}

void TSrtBloc::CleanBlankCharacters(TSrtBloc& root)
{
  TrimRightBlanks(root.Last()->Text);
  const auto all = root.Flatten();
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!all[k]->IsLineBreak()) continue;
    // Walks outward from the break: blocks of nothing but blanks end up empty and are passed, and
    // the first one with text left stops the walk. If "one " and " " stand before the break, the
    // second becomes empty and the first is then trimmed to "one".
    for (std::size_t j = k; j-- > 0;) {
      TrimRightBlanks(all[j]->Text);
      if (!all[j]->Text.empty()) break;
    }
    for (std::size_t j = k + 1; j < all.size(); ++j) {
      TrimLeftBlanks(all[j]->Text);
      if (!all[j]->Text.empty()) break;
    }
  }
}

bool TSrtTag::Match(const std::string&, std::size_t)
{
  return false;
}

bool TSrtTag::parse(const std::string& text, std::size_t i)
{
  const std::size_t m = text.size();
  // Needs at least one byte after the slash for the name. EndTag is set even when Match then
  // refuses the text, so it has a meaning only after a successful parse.
  if (i + 2 < m && text[i + 1] == '/') {
    EndTag = true;
    return Match(text, i + 2);
  }
  EndTag = false;
  return Match(text, i + 1);
}

bool TSrtTag::SameClass(const TSrtTag& other) const
{
  return typeid(*this) == typeid(other);
}

void TSrtTagFactory::Check(std::unique_ptr<TSrtTag> prototype)
{
  // Order matters: the first prototype to accept a tag wins, so a later one sees only what the
  // earlier ones refused.
  prototypes_.push_back(std::move(prototype));
}

TSrtTag* TSrtTagFactory::parse(const std::string& text, std::size_t i)
{
  for (auto& p : prototypes_)
    if (p->parse(text, i)) return p.get();
  return nullptr;
}

TSrtTagFactory& SrtTagFactory()
{
  // Recognition writes into the prototypes, so every thread splits with its own set.
  thread_local TSrtTagFactory factory = [] {
    TSrtTagFactory f;
    RegisterSubtitleTags(f);
    return f;
  }();
  return factory;
}

TFoundTag FindNextTag(const std::string& text, std::size_t from)
{
  TSrtTagFactory& factory = SrtTagFactory();
  // Adding to p instead of subtracting from the size keeps an empty text from wrapping around. The
  // tag returned stays owned by the factory.
  for (std::size_t p = from; p + 1 < text.size(); ++p) {
    if (text[p] != '<' && text[p] != '{') continue;
    if (TSrtTag* t = factory.parse(text, p)) return {std::ptrdiff_t(p), t};
  }
  return {};
}

std::unique_ptr<TSrtBloc> ParseMarkup(const std::string& text)
{
  auto root = std::make_unique<TSrtBloc>(text);
  // The returned rest can be dropped: a plain root is no tag, so no end tag closes it and the rest
  // is empty.
  root->parse();
  return root;
}

} // namespace qv
