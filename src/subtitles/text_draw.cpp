/*
 * Shapes a UTF-8 string into positioned glyphs and measures or paints the result; a separate
 * routine scales and rotates finished bitmaps. MeasureText and DrawText both go through Shape, so
 * a measured width matches the pen advance used for drawing. Shape picks a face for each
 * character, orders the text into visual runs and shapes each stretch of one face with HarfBuzz.
 * Fonts and faces live in a cache per thread. A cached face holds one pixel size at a time, so
 * FontCache::Face has to be called with the wanted size before the face is used.
 */
#include "subtitles/text_draw.h"

#include "project/text_utf8.h"
#include "project/type_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

namespace qv {

TCharSet MakeCharSet(std::string_view chars)
{
  TCharSet set;
  // Without the cast a negative char would turn into a huge index, and set() would throw.
  for (char c : chars)
    set.set(static_cast<unsigned char>(c));
  return set;
}

bool InCharSet(const TCharSet& set, char32_t c)
{
  // The range check comes first because test() throws for positions beyond the set.
  return c < 256 && set.test(c);
}

const TCharSet& DefaultContextCharset()
{
  static const TCharSet set = MakeCharSet(std::string_view("\t\n\r !#*,.:;?|"));
  return set;
}

namespace {

// One opened face with its shaping font; sizes are set per use.
struct FaceEntry
{
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
  // Size last set on the face; 0 means none yet. Face() compares against it to skip needless
  // resizing.
  int pixel_size = 0;
  ~FaceEntry()
  {
    // The HarfBuzz font holds its own reference to the face, so both must be released before
    // FreeType frees it.
    if (hb) hb_font_destroy(hb);
    if (face) FT_Done_Face(face);
  }
};

// Fonts and faces of one thread: FreeType faces are not shared between threads.
class FontCache
{
public:
  FontCache()
  {
    // With no library, Face() returns null for every font and text is measured without glyphs.
    if (FT_Init_FreeType(&lib_)) lib_ = nullptr;
  }
  ~FontCache()
  {
    // Faces must go before the library: FT_Done_FreeType frees the faces still open, and the
    // entries' destructors would then release them again.
    faces_.clear();
    if (lib_) FT_Done_FreeType(lib_);
  }
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  const TGPFont& Resolve(const std::string& name, int style)
  {
    // Only bold and italic select a font file. Underline and strikeout are drawn as bars later, so
    // they must not split the cache. The size 12 is a placeholder for the lookup, as Face() sets
    // the real one.
    const auto key = std::make_pair(name, style & (fsBold | fsItalic));
    auto it = resolved_.find(key);
    if (it == resolved_.end())
      it = resolved_.emplace(key, ResolveFont(name, 12, style & (fsBold | fsItalic))).first;
    return it->second;
  }

  // A face that has a glyph for c when the style's face lacks one (the fonts of other
  // scripts); an invalid font when none has.
  const TGPFont& Fallback(char32_t c, int style)
  {
    const auto key = std::make_pair(c, style & (fsBold | fsItalic));
    auto it = fallback_.find(key);
    if (it != fallback_.end()) return it->second;
    // Stays invalid unless a match is found, and is cached either way, so fontconfig is asked once
    // per character and style.
    TGPFont f;
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    if (p && cs && FcCharSetAddChar(cs, FcChar32(c))) {
      FcPatternAddCharSet(p, FC_CHARSET, cs);
      FcPatternAddInteger(p, FC_WEIGHT, (style & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
      FcPatternAddInteger(p, FC_SLANT, (style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
      FcPatternAddBool(p, FC_SCALABLE, FcTrue);
      // FcFontMatch expects both substitutions to have been applied to the pattern.
      FcConfigSubstitute(nullptr, p, FcMatchPattern);
      FcDefaultSubstitute(p);
      FcResult result = FcResultNoMatch;
      if (FcPattern* m = FcFontMatch(nullptr, p, &result)) {
        FcCharSet* have = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // FcFontMatch returns the nearest font even if it lacks the character, so its character
        // set is checked before it is accepted.
        if (FcPatternGetCharSet(m, FC_CHARSET, 0, &have) == FcResultMatch &&
            FcCharSetHasChar(have, FcChar32(c)) &&
            FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
          // The file name belongs to the matched pattern and must be copied before that is
          // destroyed.
          f.File = reinterpret_cast<const char*>(file);
          FcPatternGetInteger(m, FC_INDEX, 0, &index);
          f.FaceIndex = index;
          int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
          FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
          FcPatternGetInteger(m, FC_SLANT, 0, &slant);
          f.Style = style & (fsBold | fsItalic);
          // The style is imitated when the match is lighter than demibold or upright although bold
          // or italic was asked for.
          f.SyntheticBold = (style & fsBold) && weight < FC_WEIGHT_DEMIBOLD;
          f.SyntheticItalic = (style & fsItalic) && slant == FC_SLANT_ROMAN;
        }
        FcPatternDestroy(m);
      }
    }
    if (cs) FcCharSetDestroy(cs);
    if (p) FcPatternDestroy(p);
    // Map entries do not move when others are added, so the returned reference can be kept in a
    // FaceUse.
    return fallback_.emplace(key, std::move(f)).first->second;
  }

  FaceEntry* Face(const TGPFont& f, int pixel_size)
  {
    if (!lib_ || !f.Valid()) return nullptr;
    const auto key = std::make_pair(f.File, f.FaceIndex);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      auto e = std::make_unique<FaceEntry>();
      // A file that fails to open is stored with a null face, so later calls return null without
      // trying it again.
      if (FT_New_Face(lib_, f.File.c_str(), f.FaceIndex, &e->face)) e->face = nullptr;
      if (e->face) {
        // Makes FT_Get_Char_Index take Unicode code points.
        FT_Select_Charmap(e->face, FT_ENCODING_UNICODE);
        e->hb = hb_ft_font_create_referenced(e->face);
        // Hinted whole-pixel advances, as the glyphs are drawn.
        hb_ft_font_set_load_flags(e->hb, FT_LOAD_DEFAULT);
      }
      it = faces_.emplace(key, std::move(e)).first;
    }
    FaceEntry* e = it->second.get();
    if (!e->face || !e->hb) return nullptr;
    pixel_size = std::clamp(pixel_size, 1, 2000);
    if (e->pixel_size != pixel_size) {
      if (FT_Set_Pixel_Sizes(e->face, 0, FT_UInt(pixel_size))) return nullptr;
      // HarfBuzz keeps its own copy of the scale and must be told that the face was resized, or it
      // would shape with the old advances.
      hb_ft_font_changed(e->hb);
      e->pixel_size = pixel_size;
    }
    return e;
  }

private:
  FT_Library lib_ = nullptr;
  std::map<std::pair<std::string, int>, TGPFont> resolved_;
  std::map<std::pair<char32_t, int>, TGPFont> fallback_;
  std::map<std::pair<std::string, int>, std::unique_ptr<FaceEntry>> faces_;
};

// Entries are not removed while the thread runs, so pointers to fonts and faces from here stay
// valid on that thread.
FontCache& Cache()
{
  thread_local FontCache cache;
  return cache;
}

// A face in use by a shaped text, with how it is emboldened.
struct FaceUse
{
  FaceEntry* face = nullptr;
  const TGPFont* font = nullptr;
  FT_Pos embolden = 0; // 26.6 strength of synthetic bold
  int bold_extra = 0;  // pixels it adds to each advance
};

struct PlacedGlyph
{
  // Glyph index within the face, not a character code.
  unsigned gid = 0;
  int face = 0;       // index into ShapedText::faces
  int x = 0;          // pen position, pixels from the text's left edge
  int dx = 0, dy = 0; // offsets in 26.6
};

struct ShapedText
{
  FaceEntry* face = nullptr; // the style's face; null when no font file serves it
  std::vector<FaceUse> faces;
  std::vector<PlacedGlyph> glyphs;
  int width = 0;
  int ascent = 0, descent = 0; // pixels, descent positive
  int em = 0;
};

// The face must already be at the text's size, because y_scale is read here. The strength is 1/24
// of the em: at 24 pixels, 1536 / 24 = 64, one pixel in 26.6, so bold_extra is 1; at 10 pixels it
// is 26, which rounds to 0.
FaceUse MakeFaceUse(FaceEntry* e, const TGPFont* font)
{
  FaceUse u;
  u.face = e;
  u.font = font;
  if (font->SyntheticBold) u.embolden = FT_MulFix(e->face->units_per_EM, e->face->size->metrics.y_scale) / 24;
  u.bold_extra = int((u.embolden + 32) >> 6);
  return u;
}

// Characters below U+0590, where the Hebrew block begins, include no right-to-left letters, so a
// left-to-right text of them skips FriBidi. A right-to-left base needs it even then, as it also
// moves digits and punctuation.
bool NeedsBidi(const std::u32string& s, bool rtl)
{
  if (rtl) return true;
  for (char32_t c : s)
    if (c >= 0x0590) return true;
  return false;
}

// Runs of one embedding level, in visual order.
struct Run
{
  std::size_t start = 0, length = 0;
  int level = 0;
};

std::vector<Run> VisualRuns(const std::u32string& s, bool rtl)
{
  std::vector<Run> runs;
  if (s.empty()) return runs;
  if (!NeedsBidi(s, rtl)) {
    runs.push_back({0, s.size(), 0});
    return runs;
  }
  const auto n = FriBidiStrIndex(s.size());
  std::vector<FriBidiChar> chars(s.begin(), s.end());
  std::vector<FriBidiCharType> types(s.size());
  std::vector<FriBidiBracketType> brackets(s.size());
  std::vector<FriBidiLevel> levels(s.size());
  fribidi_get_bidi_types(chars.data(), n, types.data());
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  // Without a forced direction, FriBidi takes it from the first strong character.
  FriBidiParType base = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON;
  // A result of 0 means failure; the whole text then becomes one run in the base direction.
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data())) {
    runs.push_back({0, s.size(), rtl ? 1 : 0});
    return runs;
  }
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i + 1;
    while (j < s.size() && levels[j] == levels[i])
      ++j;
    runs.push_back({i, j - i, int(levels[i])});
    i = j;
  }
  // Reverse every sequence of runs at or above each odd level, highest first.
  int highest = 0, lowest_odd = 1000;
  for (const Run& r : runs) {
    highest = std::max(highest, r.level);
    if (r.level & 1) lowest_odd = std::min(lowest_odd, r.level);
  }
  // Runs A B C D with levels 0 1 2 1: level 2 reverses C alone, level 1 turns B C D into D C B,
  // giving A D C B. Without an odd level, lowest_odd stays 1000 and nothing is reversed.
  for (int level = highest; level >= lowest_odd; --level) {
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= level)
        ++j;
      std::reverse(runs.begin() + std::ptrdiff_t(i), runs.begin() + std::ptrdiff_t(j));
      i = j;
    }
  }
  return runs;
}

// True for combining marks and for format characters such as the zero-width joiner. They must
// share a face with their base, or the shaper could not combine them.
bool IsMark(char32_t c)
{
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), hb_codepoint_t(c))) {
  case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
  case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
  case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
  case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    return true;
  default:
    return false;
  }
}

// Which face draws each character: the style's, or a fallback for characters it lacks.
// Blanks and marks stay with the character before them.
std::vector<int> ChooseFaces(ShapedText& out, const std::u32string& chars, int style)
{
  // Index 0 is the style's own face, which Shape puts first in the list. Characters that no
  // fallback serves keep it too and show that face's missing-glyph shape.
  std::vector<int> which(chars.size(), 0);
  FT_Face primary = out.face->face;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (IsMark(c) && i > 0) {
      which[i] = which[i - 1];
      continue;
    }
    if (c <= U' ' || FT_Get_Char_Index(primary, FT_ULong(c)) != 0) continue;
    const TGPFont& fb = Cache().Fallback(c, style);
    FaceEntry* e = fb.Valid() ? Cache().Face(fb, out.em) : nullptr;
    // The opened face is asked again, since fontconfig's character set alone does not prove that a
    // glyph can be looked up.
    if (!e || FT_Get_Char_Index(e->face, FT_ULong(c)) == 0) continue;
    int index = -1;
    // A face already in the list is reused, so neighbouring characters from it form one piece.
    for (std::size_t k = 0; k < out.faces.size(); ++k)
      if (out.faces[k].face == e) index = int(k);
    if (index < 0) {
      out.faces.push_back(MakeFaceUse(e, &fb));
      index = int(out.faces.size()) - 1;
    }
    which[i] = index;
  }
  return which;
}

ShapedText Shape(const TFont& font, std::string_view text, int spacing, bool rtl)
{
  ShapedText out;
  out.em = std::max(1, std::abs(font.Height()));
  const TGPFont& gp = Cache().Resolve(font.Name, font.Style);
  out.face = Cache().Face(gp, out.em);
  // No usable font: the result has no glyphs and zero width, but keeps the em as its ascent so
  // that a line still has height.
  if (!out.face) {
    out.ascent = out.em;
    return out;
  }
  FT_Face face = out.face->face;
  // Rounds 26.6 values up to whole pixels: 15.25 is 976, and (976 + 63) >> 6 = 16. FreeType's
  // descender is negative below the baseline, hence the sign change.
  out.ascent = int((face->size->metrics.ascender + 63) >> 6);
  out.descent = int((-face->size->metrics.descender + 63) >> 6);
  // Must come before ChooseFaces, which relies on index 0 being the style's face.
  out.faces.push_back(MakeFaceUse(out.face, &gp));

  // No frame shows a run longer than this; a longer one (a hostile file's line of a million
  // characters) is shaped up to it, which keeps the shaper within its limits.
  constexpr std::size_t kMaxShapedChars = 8192;
  std::u32string chars = DecodeUtf8(text);
  if (chars.size() > kMaxShapedChars) chars.resize(kMaxShapedChars);
  const std::vector<int> which = ChooseFaces(out, chars, font.Style);
  const std::vector<Run> runs = VisualRuns(chars, rtl);
  hb_buffer_t* buf = hb_buffer_create();
  int pen = 0;
  for (const Run& r : runs) {
    // Pieces of one face, in visual order: reversed inside a right-to-left run.
    std::vector<Run> pieces;
    for (std::size_t i = r.start; i < r.start + r.length;) {
      std::size_t j = i + 1;
      while (j < r.start + r.length && which[j] == which[i])
        ++j;
      // In a piece, the level field carries the index of its face instead of an embedding level.
      pieces.push_back({i, j - i, which[i]});
      i = j;
    }
    if (r.level & 1) std::reverse(pieces.begin(), pieces.end());
    for (const Run& piece : pieces) {
      FaceUse& use = out.faces[std::size_t(piece.level)];
      // Faces are shared between sizes: each piece is shaped at this text's size.
      if (!Cache().Face(*use.font, out.em)) continue;
      hb_buffer_clear_contents(buf);
      // The whole text is passed with the piece's position, so the shaper sees the neighbouring
      // characters as context, which matters for joining scripts at piece borders.
      hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(chars.data()), int(chars.size()),
                          unsigned(piece.start), int(piece.length));
      // Set before the guess, which fills in only the properties still unset, here script and
      // language.
      hb_buffer_set_direction(buf, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_guess_segment_properties(buf);
      hb_shape(use.face->hb, buf, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
      for (unsigned g = 0; g < count; ++g) {
        out.glyphs.push_back({info[g].codepoint, piece.level, pen, pos[g].x_offset, pos[g].y_offset});
        // Glyphs arrive in visual order for both directions, so the pen moves rightwards. The
        // advance is rounded to pixels: 500 gives 532 >> 6 = 8, and with bold_extra 1 and spacing
        // 2 the pen moves 11. Spacing is added per glyph, so a ligature gets it once.
        pen += int((pos[g].x_advance + 32) >> 6) + use.bold_extra + spacing;
      }
    }
  }
  hb_buffer_destroy(buf);
  out.width = pen;
  return out;
}

// Paints one pixel; positions outside the bitmap are ignored, so callers need not clip. Without
// antialiasing, coverage from 128 up counts as full and anything less as nothing.
void Plot(Bitmap32& dst, int x, int y, int coverage, TColor32 color, TTextPaint paint, bool antialias)
{
  if (x < 0 || y < 0 || x >= dst.Width() || y >= dst.Height() || coverage <= 0) return;
  TColor32& d = dst.ScanLine(y)[x];
  if (!antialias) coverage = coverage >= 128 ? 255 : 0;
  if (coverage == 0) return;
  if (paint == TTextPaint::Coverage) {
    const TColor32 c = TColor32(coverage);
    // Taking the maximum per channel keeps overlapping glyphs from darkening each other. The alpha
    // byte is kept and the colour argument is not used.
    TColor32 r = d & 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8)
      r |= std::max((d >> shift) & 0xFF, c) << shift;
    d = r;
  } else if (coverage >= 255) {
    // The colour word is stored unchanged, which index pictures depend on.
    d = color;
  } else {
    // Scales the colour's alpha by the coverage, rounded: alpha 128 at coverage 100 gives 12927 /
    // 255 = 50.
    const TColor32 a = (AlphaComponent(color) * TColor32(coverage) + 127) / 255;
    d = BlendPixel((color & 0x00FFFFFF) | (a << 24), d, 255);
  }
}

// Fills a bar whose right end x1 is exclusive and whose top row is y0.
void FillSpan(Bitmap32& dst, int x0, int x1, int y0, int thickness, TColor32 color, TTextPaint paint)
{
  for (int y = y0; y < y0 + thickness; ++y)
    for (int x = x0; x < x1; ++x)
      Plot(dst, x, y, 255, color, paint, false);
}

} // namespace

TTextExtent MeasureText(const TFont& font, std::string_view text, int spacing, bool rtl)
{
  const ShapedText s = Shape(font, text, spacing, rtl);
  TTextExtent e;
  e.Width = s.width;
  // Height is the em, not the cell; without a font file both heights equal the em and the width is
  // 0.
  e.Height = s.em;
  e.FullHeight = s.face ? s.ascent + s.descent : s.em;
  return e;
}

void DrawText(Bitmap32& dst, int x, int y, std::string_view text, const TFont& font, int spacing,
              TColor32 color, TTextPaint paint, bool antialias, bool rtl)
{
  const ShapedText s = Shape(font, text, spacing, rtl);
  if (!s.face || dst.Empty()) return;
  const int baseline = y + s.ascent;
  // Embedded bitmaps are refused because emboldening and slanting work on outlines. The mono
  // target selects hinting suited to one-bit rendering.
  const FT_Int32 load = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | (antialias ? 0 : FT_LOAD_TARGET_MONO);
  for (const PlacedGlyph& g : s.glyphs) {
    const FaceUse& use = s.faces[std::size_t(g.face)];
    if (!Cache().Face(*use.font, s.em)) continue;
    FT_Face gface = use.face->face;
    if (FT_Load_Glyph(gface, g.gid, load)) continue;
    FT_GlyphSlot slot = gface->glyph;
    // The outline has to be altered between loading and rendering, since loading the next glyph
    // overwrites the slot.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (use.embolden) FT_Outline_Embolden(&slot->outline, use.embolden);
      if (use.font->SyntheticItalic) {
        // Synthetic slant in 16.16: 0x366A is about 0.2126, so a point 20 pixels above the
        // baseline moves some 4.25 pixels to the right.
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
      }
    }
    if (FT_Render_Glyph(slot, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) continue;
    const FT_Bitmap& bm = slot->bitmap;
    const int left = x + g.x + int((g.dx + 32) >> 6) + slot->bitmap_left;
    // FreeType's y axis points up while rows count down, so both the offset and the bitmap's top
    // are subtracted.
    const int top = baseline - int((g.dy + 32) >> 6) - slot->bitmap_top;
    // Only the part of the glyph inside the picture: a glyph of a huge font is mostly outside.
    const int row0 = std::max(0, -top);
    const int row1 = int(std::min<std::int64_t>(bm.rows, std::int64_t(dst.Height()) - top));
    const int col0 = std::max(0, -left);
    const int col1 = int(std::min<std::int64_t>(bm.width, std::int64_t(dst.Width()) - left));
    for (int row = row0; row < row1; ++row) {
      // The pitch is the distance between rows in bytes and can differ from the width.
      const unsigned char* line = bm.buffer + std::ptrdiff_t(row) * bm.pitch;
      for (int col = col0; col < col1; ++col) {
        int cov = 0;
        // One-bit rows store the leftmost pixel in the highest bit: column 10 is byte 1, mask
        // 0x20.
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          cov = (line[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
        else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
          cov = line[col];
        Plot(dst, left + col, top + row, cov, color, paint, antialias);
      }
    }
  }
  if (font.Style & (fsUnderline | fsStrikeOut)) {
    FT_Face face = s.face->face;
    if (!Cache().Face(*s.faces[0].font, s.em)) return;
    // Pixels per font unit: y_scale is 16.16 and yields 26.6, hence both divisions. With 2048
    // units per em at 32 pixels it is 1/64, so a thickness of 100 units becomes 2 pixels.
    const double scale = double(face->size->metrics.y_scale) / 65536.0 / 64.0;
    int thickness = std::max(1, int(std::lround(face->underline_thickness * scale)));
    if (font.Style & fsUnderline) {
      // The font gives a negative position below the baseline, measured to the middle of the bar,
      // so the sign is turned and half the thickness taken off. The minimum of 1 keeps that middle
      // below the baseline.
      const int pos = int(std::lround(-face->underline_position * scale));
      FillSpan(dst, x, x + s.width, baseline + std::max(1, pos) - thickness / 2, thickness, color, paint);
    }
    if (font.Style & fsStrikeOut) {
      // Used when the font has no OS/2 strikeout position: 0.3 em above the baseline, with the
      // underline's thickness.
      int pos = int(std::lround(s.em * 0.3));
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
          os2 && os2->yStrikeoutPosition > 0) {
        pos = int(std::lround(os2->yStrikeoutPosition * scale));
        // Replaces the thickness, which is why the underline is drawn first.
        thickness = std::max(1, int(std::lround(os2->yStrikeoutSize * scale)));
      }
      FillSpan(dst, x, x + s.width, baseline - pos, thickness, color, paint);
    }
  }
}

void TransformBitmap(const Bitmap32& src, Bitmap32& dst, int cx, int cy, double sx, double sy, double degrees,
                     int rx, int ry, const std::function<void(TColor32 F, TColor32& D)>& combine)
{
  // A scale of zero has no inverse and would divide by zero below.
  if (src.Empty() || dst.Empty() || sx == 0 || sy == 0) return;
  const double rad = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  for (int y = 0; y < dst.Height(); ++y) {
    TColor32* d = dst.ScanLine(y);
    for (int x = 0; x < dst.Width(); ++x) {
      // Undo the rotation (counter-clockwise on screen for positive angles), then the scale.
      const double px = x + 0.5 - rx, py = y + 0.5 - ry;
      // The rotation was applied last, so it is undone first. At 90 degrees, a pixel 10 above the
      // pivot has py = -10 and samples 10 to the right of it: the right side turns upwards.
      double ux = rx + px * c - py * s;
      double uy = ry + px * s + py * c;
      // With cx = 100 and a scale of 2, position 120 samples 110.
      ux = cx + (ux - cx) / sx;
      uy = cy + (uy - cy) / sy;
      // Floor, not truncation: -0.3 must become -1 and be skipped, or column 0 would be repeated
      // outside the edge.
      const int ix = int(std::floor(ux)), iy = int(std::floor(uy));
      // Pixels that map outside the source stay as they are; combine is not called for them.
      if (ix < 0 || iy < 0 || ix >= src.Width() || iy >= src.Height()) continue;
      combine(src.Pixel(ix, iy), d[x]);
    }
  }
}

} // namespace qv
