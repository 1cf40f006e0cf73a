/*
 * Checks the parser that turns tagged subtitle text into a tree of blocks, and what the blocks
 * then do to a drawing context. Trees are compared as short strings, which keeps the tables of
 * cases readable. Later tests work on the flattened tree, whose order is depth first with a parent
 * ahead of its children. Single tags are also parsed on their own, to check which text they
 * accept, how many characters they take and which values they leave unset.
 */
#include "subtitles/subtitle_markup.h"
#include "subtitles/subtitle_tags.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Plain text blocks and the root have no name, and a style tag that switches off gets a leading
// exclamation mark. A style bit other than the three named is shown as "s".
std::string Name(const TSrtBloc& b)
{
  if (b.IsLineBreak()) return "br";
  if (auto* s = dynamic_cast<const TSrtStyleTag*>(&b)) {
    std::string n = s->SwitchesOn() ? "" : "!";
    switch (s->StyleBit()) {
    case fsBold:
      return n + "b";
    case fsItalic:
      return n + "i";
    case fsUnderline:
      return n + "u";
    default:
      return n + "s";
    }
  }
  if (dynamic_cast<const TSrtFontTag*>(&b)) return "font";
  if (dynamic_cast<const TSsaTag*>(&b)) return "ssa";
  return "";
}

// A tree as text: a block's class, its own text in quotes, its children in brackets.
std::string Describe(const TSrtBloc& b)
{
  // An empty plain block gives an empty string, so it shows in a list as two commas with nothing
  // between them.
  std::string out = Name(b);
  if (!b.Text.empty()) out += "'" + b.Text + "'";
  if (b.ChildCount() > 0) {
    out += "[";
    for (int i = 0; i < b.ChildCount(); ++i)
      out += (i ? ", " : "") + Describe(*b.Child(i));
    out += "]";
  }
  return out;
}

struct TreeCase
{
  const char* text;
  const char* tree;
};

TEST(Markup, TreesOfTags)
{
  // Text after a tag that is not closed becomes the tag's own text, while a closed tag gets it as
  // a child. A closing tag that does not match the open one starts a nested block, so in
  // "<b>x</i>y</b>z" the z lands three levels down. A font tag that is refused stays in the text
  // as typed.
  const TreeCase cases[] = {
      {"Hello <i>world</i> end", "['Hello ', i['world'], ' end']"},
      {"<i>abc", "[i'abc']"},
      {"<i></i>x", "[i, 'x']"},
      {"a<br>b", "['a', br, 'b']"},
      {"a</BR>b", "['a', br, 'b']"},
      {"<b>x</i>y</b>z", "[b['x', i['y', b'z']]]"},
      {"</i>x", "[i'x']"},
      {"<u>a<s>b</s></u>c", "[u['a', s['b']], 'c']"},
      {"<I>up</I>", "[i['up']]"},
      {"<!b>x</!b>y", "[!b['x'], 'y']"},
      {"{i>brace", "[i'brace']"},
      {"{\\an8}Top", "[ssa'Top']"},
      {"{\\b1}", "[ssa]"},
      {"a {comment} b", "['a ', ssa' b']"},
      {"<font color=\"#FF0000\">red</font> rest", "[font['red'], ' rest']"},
      {"<font color=\"#GG0000\">x", "'<font color=\"#GG0000\">x'"},
      {"<fontx size=\"3\">x", "'<fontx size=\"3\">x'"},
      {"plain text", "'plain text'"},
      {"a < b and {c", "'a < b and {c'"},
      {"x<", "'x<'"},
      {"<br>", "[br]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto root = ParseMarkup(c.text);
    EXPECT_EQ(Describe(*root), c.tree) << c.text;
  }
}

// Tags nested tens of thousands deep (a small hostile file) neither overflow the stack
// nor make the tree deep; the text stays.
TEST(Markup, DeepNestingIsCutAtAFixedDepth)
{
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "<b>";
  text += "deep";
  for (int i = 0; i < 20000; ++i)
    text += "</b>";
  auto root = ParseMarkup(text);
  int depth = 0;
  // Follows the last child at each level, where the nested tags put what comes after them, and
  // counts the steps from the root.
  for (const TSrtBloc* b = root.get(); b->ChildCount() > 0; b = b->Child(b->ChildCount() - 1))
    ++depth;
  EXPECT_LE(depth, kMaxMarkupDepth + 1);
  std::string plain;
  for (TSrtBloc* b : root->Flatten())
    plain += b->Text;
  // Tags beyond the depth limit must be swallowed as well, not turned into text.
  EXPECT_EQ(plain, "deep");
}

TEST(Markup, LineCountAndNeighbours)
{
  auto root = ParseMarkup("a<i>b</i>c<br>d<br>");
  // Two breaks count as two lines: the one that ends the text does not open a third.
  EXPECT_EQ(root->LineCount(), 2);
  auto all = root->Flatten();
  // root, 'a', i, 'b', 'c', br, 'd', br
  ASSERT_EQ(all.size(), 8u);
  // Next and Prev walk the flattened order, so the block after 'a' is the italic tag and not the
  // text inside it.
  EXPECT_EQ(root->Next(all[1]), all[2]);
  EXPECT_EQ(root->Prev(all[3]), all[2]); // a first child's predecessor is its parent
  EXPECT_EQ(root->Prev(root.get()), nullptr);
  EXPECT_EQ(root->Next(all[7]), nullptr);
  EXPECT_EQ(root->Last(), all[7]);
}

TEST(Markup, BlankCleaningAroundLineBreaks)
{
  auto root = ParseMarkup("  a<br>  b  ");
  TSrtBloc::CleanBlankCharacters(*root);
  // Blanks go after a break and at the end of the text, but those at the very start stay.
  EXPECT_EQ(Describe(*root), "['  a', br, 'b']");

  // The cleaning crosses block borders: before the break it empties the italic text and trims 'a',
  // after it the lone blank and the start of 'c' go.
  root = ParseMarkup("a  <i> </i><br> <b>  c</b>");
  TSrtBloc::CleanBlankCharacters(*root);
  // blanks go, the emptied blocks stay
  EXPECT_EQ(Describe(*root), "['a', i[], br, , b['c']]");
}

std::unique_ptr<TSsaTag> Ssa(const std::string& text)
{
  auto t = std::make_unique<TSsaTag>();
  // A helper that returns a value cannot use ASSERT, so a refused block is reported and the test
  // goes on.
  EXPECT_TRUE(t->parse(text, 0)) << text;
  return t;
}

TEST(Markup, SsaOverrideCodes)
{
  // The keypad positions of \an are turned into the older \a numbers, where 4 is added for the top
  // and 8 for the middle. Top centre is 4 + 2 = 6 and middle left is 8 + 1 = 9; \a itself is kept
  // as given.
  EXPECT_EQ(Ssa("{\\an8}")->Align, 6);
  EXPECT_EQ(Ssa("{\\an1}")->Align, 1);
  EXPECT_EQ(Ssa("{\\an4}")->Align, 9);
  EXPECT_FALSE(Ssa("{\\an0}")->Align);
  EXPECT_EQ(Ssa("{\\a7}")->Align, 7);

  auto t = Ssa("{\\b1\\i0}");
  EXPECT_EQ(t->Bold, true);
  EXPECT_EQ(t->Italic, false);
  // an unknown code stops the reading of the block
  t = Ssa("{\\c&H0000FF&\\b1}");
  EXPECT_FALSE(t->Bold);
  t = Ssa("{  \\u1\\s1}");
  EXPECT_EQ(t->Underline, true);
  EXPECT_EQ(t->Strikeout, true);

  // Coordinates are rounded, 10.6 to 11, and lose their sign. If one of the pair is not a number,
  // the position is left unset.
  t = Ssa("{\\pos(10.6,-20)}");
  EXPECT_EQ(t->PosX, 11);
  EXPECT_EQ(t->PosY, 20);
  t = Ssa("{\\pos(x,5)}");
  EXPECT_FALSE(t->PosX);
  EXPECT_FALSE(t->PosY);
  t = Ssa("{\\pos(5,y)}");
  EXPECT_FALSE(t->PosX);

  EXPECT_EQ(Ssa("{\\fscx150}")->ScaleX, 150);
  EXPECT_EQ(Ssa("{\\fscy75.4}")->ScaleY, 75);
  // A value that cannot be read falls back to 100, but a missing one sets nothing. It must not be
  // taken for \fs followed by "cx" either, hence the look at FontSize.
  EXPECT_EQ(Ssa("{\\fscxabc}")->ScaleX, 100);
  t = Ssa("{\\fscx}");
  EXPECT_FALSE(t->ScaleX);
  EXPECT_FALSE(t->FontSize);
  EXPECT_EQ(Ssa("{\\fs20}")->FontSize, 20);
  EXPECT_EQ(Ssa("{\\fsp3}")->Spacing, 3);
  EXPECT_EQ(Ssa("{\\fnDejaVu Sans}")->FontName, "DejaVu Sans");
  EXPECT_EQ(Ssa("{\\frz-12.5}")->Rotation, -12);
  EXPECT_EQ(Ssa("{\\fr30}")->Rotation, 30);

  TSsaTag open;
  EXPECT_FALSE(open.parse("{\\b1 no close", 0));
  // The size covers both braces and stops before the x.
  EXPECT_EQ(Ssa("{\\b1}x")->Size(), 5);
}

TEST(Markup, LenientNumbers)
{
  EXPECT_DOUBLE_EQ(SsaNumberToFloat("1.5", 0), 1.5);
  EXPECT_DOUBLE_EQ(SsaNumberToFloat("1,5", 0), 1.5);
  // With several separators the last is the decimal point and the earlier ones are dropped. The
  // second argument is the answer when no number is found.
  EXPECT_DOUBLE_EQ(SsaNumberToFloat("1.2.3", 0), 12.3);
  EXPECT_DOUBLE_EQ(SsaNumberToFloat("-30x", 0), -30);
  EXPECT_DOUBLE_EQ(SsaNumberToFloat("abc", 100), 100);
  EXPECT_DOUBLE_EQ(SsaNumberToFloat("", 7), 7);
}

struct FontCase
{
  const char* tag;
  bool accepted;
  bool color_given;
  TColor32 color;
};

TEST(Markup, FontTagAttributes)
{
  // Six digits give an opaque colour. With eight, the leading 0x80 comes out as alpha 0x7F, that
  // is 255 - 128. A wrong digit or a missing bracket refuses the whole tag, while a bare "#" reads
  // as opaque black.
  const FontCase cases[] = {
      {"<font color=\"#FF0000\">", true, true, 0xFFFF0000},
      {"<font color=\"#80FF0000\">", true, true, 0x7FFF0000},
      {"<font color=\"#GG0000\">", false, false, 0},
      {"<FONT COLOR = \"#00ff00\">", true, true, 0xFF00FF00},
      {"<font color=\"#\">", true, true, 0xFF000000},
      {"<font>", true, false, 0},
      {"<font color=\"#FF0000\"", false, false, 0},
      {"<fonts color=\"#FF0000\">", false, false, 0},
  };
  for (const auto& c : cases) {
    TSrtFontTag t;
    const bool ok = t.parse(c.tag, 0);
    EXPECT_EQ(ok, c.accepted) << c.tag;
    if (!ok) continue;
    EXPECT_EQ(t.ColorGiven, c.color_given) << c.tag;
    if (c.color_given) {
      EXPECT_EQ(t.ColorValue, c.color) << c.tag;
    }
    EXPECT_EQ(t.Size(), int(std::string(c.tag).size())) << c.tag;
  }

  TSrtFontTag t;
  ASSERT_TRUE(t.parse("<font size=\"24\" face=\"Arial\">x", 0));
  EXPECT_EQ(t.SizeValue, 24);
  EXPECT_EQ(t.FaceValue, "Arial");
  TDrawContext ctx;
  t.Transform(ctx);
  EXPECT_EQ(ctx.Font.Height(), -24);
  EXPECT_EQ(ctx.Font.Name, "Arial");
  EXPECT_TRUE(ctx.Bitmap32Mode);

  ASSERT_TRUE(t.parse("</font>", 0));
  EXPECT_TRUE(t.EndTag);
  EXPECT_EQ(t.Size(), 7);
}

TEST(Markup, TransformsChangeTheFont)
{
  auto root = ParseMarkup("<b><i>x</i></b>{\\b0\\fs30\\fscx50}y");
  TDrawContext ctx;
  // Starts from no style at all, so the bits seen later come from the tags.
  ctx.Font.Style = 0;
  auto all = root->Flatten();
  // root, b, i, 'x', ssa
  TDrawContext b = ctx;
  all[1]->Transform(b);
  all[2]->Transform(b);
  EXPECT_EQ(b.Font.Style, fsBold | fsItalic);
  TDrawContext s = b;
  // Applied on top of bold and italic, \b0 removes just the bold bit.
  all[4]->Transform(s);
  EXPECT_EQ(s.Font.Style, fsItalic);
  EXPECT_EQ(s.Font.Size, 30);
  EXPECT_EQ(s.ScaleX, 50);

  // A font colour goes through the context's colour mapping.
  auto red = ParseMarkup("<font color=\"#FF0000\">r</font>");
  TDrawContext c;
  // Only opaque red is answered with 7, so a 7 in the context shows that the tag's colour went
  // through the mapping.
  c.OnGetColor = [](TColor32 v) { return v == 0xFFFF0000 ? TColor32(7) : TColor32(9); };
  red->Child(0)->Transform(c);
  EXPECT_EQ(c.TextColor, 7u);
}

TEST(Markup, ColourSlots)
{
  TTypeSettingEntry style;
  int index = 0;
  auto root = ParseMarkup("a <font color=\"#FF0000\">b</font> <font color=\"#00FF00\">c</font> "
                          "<font color=\"#0000FF\">d</font> e");
  // The count takes in the text's own colour, then red in the shadow slot and green in the outline
  // slot.
  EXPECT_EQ(root->ParseColors(style, index), 3);
  EXPECT_EQ(style.ShadowColor, 0xFFFF0000u);
  EXPECT_EQ(style.OutlineColor, 0xFF00FF00u);
  // No slot is left for the fourth colour: it becomes the nearest one the style has.
  TSrtFontTag* blue = nullptr;
  // The last font tag met is kept, which is the blue one. Its value is rewritten in the tree
  // itself.
  for (TSrtBloc* b : root->Flatten())
    if (auto* f = dynamic_cast<TSrtFontTag*>(b)) blue = f;
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(blue->ColorValue, style.NearestColor(0xFF0000FF));

  TTypeSettingEntry plain;
  index = 0;
  EXPECT_EQ(ParseMarkup("one <i>two</i> three")->ParseColors(plain, index), 1);
  // A colour the style already has takes no slot.
  index = 0;
  EXPECT_EQ(ParseMarkup("x <font color=\"#FFFFFF\">y</font>")->ParseColors(plain, index), 1);
}

} // namespace
} // namespace qv
