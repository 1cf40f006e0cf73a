#include "subtitles/text_draw.h"

#include "project/text_utf8.h"
#include "project/type_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace qv {

TCharSet MakeCharSet(std::string_view chars)
{
  TCharSet set;
  for (char c : chars)
    set.set(static_cast<unsigned char>(c));
  return set;
}

bool InCharSet(const TCharSet& set, char32_t c)
{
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
  int pixel_size = 0;
  ~FaceEntry()
  {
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
    if (FT_Init_FreeType(&lib_)) lib_ = nullptr;
  }
  ~FontCache()
  {
    faces_.clear();
    if (lib_) FT_Done_FreeType(lib_);
  }
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  const TGPFont& Resolve(const std::string& name, int style)
  {
    const auto key = std::make_pair(name, style & (fsBold | fsItalic));
    auto it = resolved_.find(key);
    if (it == resolved_.end())
      it = resolved_.emplace(key, ResolveFont(name, 12, style & (fsBold | fsItalic))).first;
    return it->second;
  }

  FaceEntry* Face(const TGPFont& f, int pixel_size)
  {
    if (!lib_ || !f.Valid()) return nullptr;
    const auto key = std::make_pair(f.File, f.FaceIndex);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      auto e = std::make_unique<FaceEntry>();
      if (FT_New_Face(lib_, f.File.c_str(), f.FaceIndex, &e->face)) e->face = nullptr;
      if (e->face) {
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
      hb_ft_font_changed(e->hb);
      e->pixel_size = pixel_size;
    }
    return e;
  }

private:
  FT_Library lib_ = nullptr;
  std::map<std::pair<std::string, int>, TGPFont> resolved_;
  std::map<std::pair<std::string, int>, std::unique_ptr<FaceEntry>> faces_;
};

FontCache& Cache()
{
  thread_local FontCache cache;
  return cache;
}

struct PlacedGlyph
{
  unsigned gid = 0;
  int x = 0;          // pen position, pixels from the text's left edge
  int dx = 0, dy = 0; // offsets in 26.6
};

struct ShapedText
{
  FaceEntry* face = nullptr;
  const TGPFont* font = nullptr;
  std::vector<PlacedGlyph> glyphs;
  int width = 0;
  int ascent = 0, descent = 0; // pixels, descent positive
  int em = 0;
  FT_Pos embolden = 0; // 26.6 strength of synthetic bold
};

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
  FriBidiParType base = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON;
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

ShapedText Shape(const TFont& font, std::string_view text, int spacing, bool rtl)
{
  ShapedText out;
  out.em = std::max(1, std::abs(font.Height()));
  const TGPFont& gp = Cache().Resolve(font.Name, font.Style);
  out.font = &gp;
  out.face = Cache().Face(gp, out.em);
  if (!out.face) {
    out.ascent = out.em;
    return out;
  }
  FT_Face face = out.face->face;
  out.ascent = int((face->size->metrics.ascender + 63) >> 6);
  out.descent = int((-face->size->metrics.descender + 63) >> 6);
  if (gp.SyntheticBold) out.embolden = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
  const int bold_extra = int((out.embolden + 32) >> 6);

  const std::u32string chars = DecodeUtf8(text);
  const std::vector<Run> runs = VisualRuns(chars, rtl);
  hb_buffer_t* buf = hb_buffer_create();
  int pen = 0;
  for (const Run& r : runs) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(chars.data()), int(chars.size()),
                        unsigned(r.start), int(r.length));
    hb_buffer_set_direction(buf, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(out.face->hb, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    for (unsigned g = 0; g < count; ++g) {
      out.glyphs.push_back({info[g].codepoint, pen, pos[g].x_offset, pos[g].y_offset});
      pen += int((pos[g].x_advance + 32) >> 6) + bold_extra + spacing;
    }
  }
  hb_buffer_destroy(buf);
  out.width = pen;
  return out;
}

void Plot(Bitmap32& dst, int x, int y, int coverage, TColor32 color, TTextPaint paint, bool antialias)
{
  if (x < 0 || y < 0 || x >= dst.Width() || y >= dst.Height() || coverage <= 0) return;
  TColor32& d = dst.ScanLine(y)[x];
  if (!antialias) coverage = coverage >= 128 ? 255 : 0;
  if (coverage == 0) return;
  if (paint == TTextPaint::Coverage) {
    const TColor32 c = TColor32(coverage);
    TColor32 r = d & 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8)
      r |= std::max((d >> shift) & 0xFF, c) << shift;
    d = r;
  } else if (coverage >= 255) {
    d = color;
  } else {
    const TColor32 a = (AlphaComponent(color) * TColor32(coverage) + 127) / 255;
    d = BlendPixel((color & 0x00FFFFFF) | (a << 24), d, 255);
  }
}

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
  e.Height = s.em;
  e.FullHeight = s.face ? s.ascent + s.descent : s.em;
  return e;
}

void DrawText(Bitmap32& dst, int x, int y, std::string_view text, const TFont& font, int spacing,
              TColor32 color, TTextPaint paint, bool antialias, bool rtl)
{
  const ShapedText s = Shape(font, text, spacing, rtl);
  if (!s.face || dst.Empty()) return;
  FT_Face face = s.face->face;
  const int baseline = y + s.ascent;
  const FT_Int32 load = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | (antialias ? 0 : FT_LOAD_TARGET_MONO);
  for (const PlacedGlyph& g : s.glyphs) {
    if (FT_Load_Glyph(face, g.gid, load)) continue;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (s.embolden) FT_Outline_Embolden(&slot->outline, s.embolden);
      if (s.font->SyntheticItalic) {
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
      }
    }
    if (FT_Render_Glyph(slot, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) continue;
    const FT_Bitmap& bm = slot->bitmap;
    const int left = x + g.x + int((g.dx + 32) >> 6) + slot->bitmap_left;
    const int top = baseline - int((g.dy + 32) >> 6) - slot->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const unsigned char* line = bm.buffer + std::ptrdiff_t(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        int cov = 0;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          cov = (line[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
        else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
          cov = line[col];
        Plot(dst, left + int(col), top + int(row), cov, color, paint, antialias);
      }
    }
  }
  if (font.Style & (fsUnderline | fsStrikeOut)) {
    const double scale = double(face->size->metrics.y_scale) / 65536.0 / 64.0;
    int thickness = std::max(1, int(std::lround(face->underline_thickness * scale)));
    if (font.Style & fsUnderline) {
      const int pos = int(std::lround(-face->underline_position * scale));
      FillSpan(dst, x, x + s.width, baseline + std::max(1, pos) - thickness / 2, thickness, color, paint);
    }
    if (font.Style & fsStrikeOut) {
      int pos = int(std::lround(s.em * 0.3));
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
          os2 && os2->yStrikeoutPosition > 0) {
        pos = int(std::lround(os2->yStrikeoutPosition * scale));
        thickness = std::max(1, int(std::lround(os2->yStrikeoutSize * scale)));
      }
      FillSpan(dst, x, x + s.width, baseline - pos, thickness, color, paint);
    }
  }
}

void TransformBitmap(const Bitmap32& src, Bitmap32& dst, int cx, int cy, double sx, double sy, double degrees,
                     int rx, int ry, const std::function<void(TColor32 F, TColor32& D)>& combine)
{
  if (src.Empty() || dst.Empty() || sx == 0 || sy == 0) return;
  const double rad = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  for (int y = 0; y < dst.Height(); ++y) {
    TColor32* d = dst.ScanLine(y);
    for (int x = 0; x < dst.Width(); ++x) {
      // Undo the rotation (counter-clockwise on screen for positive angles), then the scale.
      const double px = x + 0.5 - rx, py = y + 0.5 - ry;
      double ux = rx + px * c - py * s;
      double uy = ry + px * s + py * c;
      ux = cx + (ux - cx) / sx;
      uy = cy + (uy - cy) / sy;
      const int ix = int(std::floor(ux)), iy = int(std::floor(uy));
      if (ix < 0 || iy < 0 || ix >= src.Width() || iy >= src.Height()) continue;
      combine(src.Pixel(ix, iy), d[x]);
    }
  }
}

} // namespace qv
