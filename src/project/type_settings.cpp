/*
 * Holds the text styles of a project, the list that owns them and the 16-entry colour palette for
 * subtitles. Property tables tie text names to getters and setters, so reading a style by name
 * runs the same range cuts and side effects as the setters in code. A style reaches its siblings
 * through its list for unique names and for the single default mark. Font files named by styles
 * are registered with the private font collection as soon as their path exists on disk, so
 * relative paths have to be made absolute first. Change tracking rests on the Modified flag of the
 * entries.
 */
#include "project/type_settings.h"

#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "project/template_paths.h"
#include "project/type_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace qv {

namespace {

// Nine names for the 0..8 range that the Align and ShadowAlign setters clamp to; both properties
// share this list.
const std::vector<std::string>& AlignNames()
{
  static const std::vector<std::string> n{"STTA_BOTTOM_LEFT", "STTA_BOTTOM_CENTER", "STTA_BOTTOM_RIGHT",
                                          "STTA_MIDDLE_LEFT", "STTA_MIDDLE_CENTER", "STTA_MIDDLE_RIGHT",
                                          "STTA_TOPLEFT",     "STTA_TOPCENTER",     "STTA_TOPRIGHT"};
  return n;
}
const std::vector<std::string>& WrapNames()
{
  static const std::vector<std::string> n{"WS_SMART_EVEN", "WS_TOP_WIDER", "WS_EOL_WORDWRAP",
                                          "WS_NO_WORDWRAP", "WS_BOTTOM_WIDER"};
  return n;
}
const std::vector<std::string>& UsageNames()
{
  static const std::vector<std::string> n{"TSU_SUBTITLE", "TSU_VIDEO"};
  return n;
}
// Four names for the four bits that the Style setter keeps with its mask of 15.
const std::vector<std::string>& FontStyleNames()
{
  static const std::vector<std::string> n{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  return n;
}
const std::vector<std::string>& PitchNames()
{
  static const std::vector<std::string> n{"fpDefault", "fpVariable", "fpFixed"};
  return n;
}
const std::vector<std::string>& QualityNames()
{
  static const std::vector<std::string> n{"fqDefault",         "fqDraft",       "fqProof",
                                          "fqNonAntialiased",  "fqAntialiased", "fqClearType",
                                          "fqClearTypeNatural"};
  return n;
}

int Clamp(int v, int lo, int hi)
{
  return std::clamp(v, lo, hi);
}

} // namespace

// ---- TFont -----------------------------------------------------------------------------

int TFont::Height() const
{
  // Points to pixels at 96 dpi, returned negative: Size 12 gives -16.
  return -static_cast<int>(std::lround(Size * 96.0 / 72.0));
}

void TFont::SetHeight(int h)
{
  // The sign is ignored and the result is a whole point size, so a height may not survive the
  // round trip: -14 gives 10.5, stored as 11, which reads back as -15.
  Size = static_cast<int>(std::lround(std::abs(h) * 72.0 / 96.0));
}

TColor32 TFont::ResolvedRGB() const
{
  // System colours (high byte set) resolve to the window text colour: black.
  if (static_cast<std::uint32_t>(Color) & 0xFF000000u) return 0;
  const auto c = static_cast<std::uint32_t>(Color); // BGR order in the word
  // Swaps the outer bytes: 0x000000FF, red in BGR order, becomes 0x00FF0000. The top byte comes
  // out zero, which lets SetFont OR in its own alpha.
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The table is built once and shared by all fonts. Height and Size both write the Size field, so
// whichever is set last wins. Charset keeps its low byte, Style its low four bits, and Pitch and
// Quality are clamped to their lists of names.
const PropTable& TFont::Props() const
{
  using T = TFont;
  static const PropTable t =
      PropBuilder<T>()
          .Int(
              "Charset", [](const T& o) { return o.Charset; },
              [](T& o, std::int64_t v) { o.Charset = int(v & 0xFF); })
          .Int(
              "Color", [](const T& o) { return o.Color; },
              [](T& o, std::int64_t v) { o.Color = std::int32_t(v); })
          .Int(
              "Height", [](const T& o) { return o.Height(); },
              [](T& o, std::int64_t v) { o.SetHeight(int(v)); })
          .Str(
              "Name", [](const T& o) { return o.Name; }, [](T& o, const std::string& v) { o.Name = v; })
          .Int(
              "Orientation", [](const T& o) { return o.Orientation; },
              [](T& o, std::int64_t v) { o.Orientation = int(v); })
          .Default(std::int64_t{0})
          .Enum(
              "Pitch", PitchNames(), [](const T& o) { return o.Pitch; },
              [](T& o, int v) { o.Pitch = Clamp(v, 0, 2); })
          .Default(std::int64_t{0})
          .Int(
              "Size", [](const T& o) { return o.Size; }, [](T& o, std::int64_t v) { o.Size = int(v); })
          .Set(
              "Style", FontStyleNames(), [](const T& o) { return o.Style; },
              [](T& o, int v) { o.Style = v & 15; })
          .Enum(
              "Quality", QualityNames(), [](const T& o) { return o.Quality; },
              [](T& o, int v) { o.Quality = Clamp(v, 0, 6); })
          .Default(std::int64_t{0})
          .Done();
  return t;
}

// ---- TTypeSettingEntry -----------------------------------------------------------------

bool IsRightToLeftCodePage(std::uint32_t cp)
{
  static constexpr std::uint32_t rtl[] = {708,   709,   710,   720,   862,   864,   1255,  1256,
                                          10004, 10005, 20420, 20424, 20838, 28596, 28598, 38598};
  return std::find(std::begin(rtl), std::end(rtl), cp) != std::end(rtl);
}

// The base constructor has to store the collection first, because SetDefaults looks at the list
// for the style's name and renderer.
TTypeSettingEntry::TTypeSettingEntry(Collection* c) : CollectionItem(c)
{
  SetDefaults();
}

// Null when the style has no collection or sits in one of another type; callers have to allow for
// both.
TTypeSettingList* TTypeSettingEntry::List() const
{
  return dynamic_cast<TTypeSettingList*>(GetCollection());
}

// Writes the fields directly rather than through the setters. Default_style and AntiAlias are not
// touched, so a reset style keeps its default mark.
void TTypeSettingEntry::SetDefaults()
{
  Name = DefaultStyleName();
  RenderResX = 720, RenderResY = 576;
  auto* l = List();
  // Styles outside a list and those in a subtitle list draw as bitmap text; a list with the other
  // usage starts its styles on the vector renderer.
  Bitmap32Renderer = !l || l->Usage == TSU_SUBTITLE;
  Font = TFont{};
  font_file.clear();
  CodePage = 65001; // the system code page here is UTF-8
  // The top byte is alpha: the background is fully transparent, the shadow about half transparent,
  // outline and text opaque.
  BackGroundColor = 0, OutlineColor = 0xFF000000, ShadowColor = 0x7F000000, TextColor = 0xFFFFFFFF;
  LeftMargin = 75, RightMargin = 75, VertMargin = 62;
  Align = STTA_BOTTOM_CENTER;
  OutlineSize = 1, ShadowOffset = 2;
  ShadowAlign = STTA_BOTTOM_RIGHT;
  OpaqueBox = false;
  ScaleX = 100, ScaleY = 100, Angle = 0, CharSpacing = 0, LineSpacing = 0, LineBreak = 80;
  WrapStyle = WS_SMART_EVEN;
  FullConnexity = true;
  ShadowRadius = 0, ShadowSharpness = 1;
  RescaleX = RescaleY = 1.0f;
}

void TTypeSettingEntry::SetPhotoDVDDefaults()
{
  SetDefaults();
  // Set after the defaults, which would turn it off for a style in a TSU_VIDEO list.
  Bitmap32Renderer = true;
}

// A lone style gets the plain name, others a number starting at the style count. With two styles
// in the list and a third under construction the count is 3, so "#3" is tried first, then "#4" and
// so on until no other style has the name.
std::string TTypeSettingEntry::DefaultStyleName() const
{
  auto* l = List();
  // While the constructor runs the style is not in the list yet, but it counts.
  const int count = l ? l->Count() + (l->IndexOf(this) < 0 ? 1 : 0) : 0;
  if (!l || count <= 1) return "qel default";
  for (int n = count;; ++n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "qel default style #%d", n);
    bool taken = false;
    for (int i = 0; i < l->Count(); ++i) {
      auto* s = l->Settings(i);
      // Its own name does not count as taken, so resetting a style can give it the same number
      // again.
      if (s != this && SameTextAscii(s->Name, buf)) taken = true;
    }
    if (!taken) return buf;
  }
}

void TTypeSettingEntry::SetName(const std::string& v)
{
  SetField(Name, v);
}

// Marking a style clears the mark on all others of its list. Clearing it chooses no successor, so
// a list may have no marked style; GetDefaultSetting then falls back to the first entry.
void TTypeSettingEntry::SetDefault_style(bool v)
{
  Default_style = v;
  if (v)
    if (auto* l = List())
      for (int i = 0; i < l->Count(); ++i)
        if (l->Settings(i) != this) l->Settings(i)->Default_style = false;
}

void TTypeSettingEntry::SetRenderResX(int v)
{
  SetField(RenderResX, v);
}

void TTypeSettingEntry::SetRenderResY(int v)
{
  SetField(RenderResY, v);
}

void TTypeSettingEntry::SetFont(const TFont& f)
{
  Font = f;
  Modified = true;
  // The text takes the font's colour but keeps its own opacity. A font edited in place through the
  // Font property does not pass through here.
  TextColor = (TextColor & 0xFF000000u) | f.ResolvedRGB();
}

// The path is stored even when the file is missing. An existing file is registered at once, so
// that the next font lookup can find its family; a failed registration goes unreported here and
// shows up in Init_private_font.
void TTypeSettingEntry::Setfont_file(const std::string& v)
{
  SetField(font_file, v);
  if (!v.empty() && UniFileExists(v)) AddPrivateFontFile(v);
}

// True means nothing stands in the way of the font: either no file is named, or the file exists
// and is in the collection. Calling it repeatedly does no harm, since a file already added is
// accepted.
bool TTypeSettingEntry::Init_private_font() const
{
  if (font_file.empty()) return true;
  return UniFileExists(font_file) && AddPrivateFontFile(font_file);
}

// Appends the text of the first listed code page with this number, or returns the bare name when
// the list does not have it.
std::string TTypeSettingEntry::GetNameWithCp() const
{
  for (const auto& cp : CodePageList())
    if (cp.code_page == CodePage) return Name + ", " + cp.text;
  return Name;
}

void TTypeSettingEntry::SetCodePage(std::uint32_t cp)
{
  SetField(CodePage, cp);
  // The reading order follows each code page change, so a differing RTLReadingOrder has to be set
  // afterwards, as the order of the property table has it.
  RTLReadingOrder = IsRightToLeftCodePage(cp);
}

void TTypeSettingEntry::SetWrapStyle(int v)
{
  // Values outside the enum are ignored and the current style stays, whereas the alignment
  // properties clamp. The test relies on WS_BOTTOM_WIDER being the highest value.
  if (v < 0 || v > WS_BOTTOM_WIDER) return;
  SetField(WrapStyle, E_Wrap_Style(v));
}

void TTypeSettingEntry::SetOpacityPercent(TColor32& c, double p)
{
  p = std::clamp(p, 0.0, 100.0);
  // Rounds to the nearest alpha step: 50 percent gives 127.5 + 0.5 = 128, or 0x80. The clamp above
  // keeps the result within one byte, so the shift cannot lose bits.
  const auto a = static_cast<std::uint32_t>(std::trunc(p * 255 / 100 + 0.5));
  SetField(c, (c & 0xFFFFFFu) | (a << 24));
}

// Copies field by field without the setters, so no font file is registered and RTLReadingOrder is
// taken as it stands instead of being derived from the code page. A field added to the class has
// to be added here as well. A target of another type is left alone.
void TTypeSettingEntry::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<TTypeSettingEntry*>(&dest);
  if (!d) return;
  // The target keeps its own Modified state across the copy.
  const bool keep = d->Modified;
  d->Name = Name;
  d->Default_style = Default_style;
  d->RenderResX = RenderResX, d->RenderResY = RenderResY;
  d->Bitmap32Renderer = Bitmap32Renderer;
  d->Font = Font;
  d->font_file = font_file;
  d->CodePage = CodePage;
  d->RTLReadingOrder = RTLReadingOrder;
  d->BackGroundColor = BackGroundColor, d->OutlineColor = OutlineColor;
  d->ShadowColor = ShadowColor, d->TextColor = TextColor;
  d->LeftMargin = LeftMargin, d->RightMargin = RightMargin, d->VertMargin = VertMargin;
  d->Align = Align;
  d->OutlineSize = OutlineSize, d->ShadowOffset = ShadowOffset;
  d->ShadowAlign = ShadowAlign;
  d->OpaqueBox = OpaqueBox;
  d->ScaleX = ScaleX, d->ScaleY = ScaleY, d->Angle = Angle;
  d->CharSpacing = CharSpacing, d->LineSpacing = LineSpacing, d->LineBreak = LineBreak;
  d->WrapStyle = WrapStyle;
  d->FullConnexity = FullConnexity;
  d->AntiAlias = AntiAlias, d->ShadowRadius = ShadowRadius, d->ShadowSharpness = ShadowSharpness;
  d->RescaleX = RescaleX, d->RescaleY = RescaleY;
  d->Modified = keep;
  const_cast<TTypeSettingEntry*>(this)->Modified = true;
}

// Moves the style to another render resolution, each axis by its own factor. A new size of 0 or an
// unchanged one leaves that axis as it is; an old size of 0 gives no factor, so just the
// resolution is stored.
void TTypeSettingEntry::ScaleRenderResolution(int nx, int ny)
{
  // The factors describe the latest call alone and do not accumulate.
  RescaleX = RescaleY = 1.0f;
  if (nx != 0 && nx != RenderResX) {
    if (RenderResX != 0) {
      const double rx = double(nx) / RenderResX;
      RescaleX = float(rx);
      // Outline, shadow offset and line spacing follow the horizontal factor too. From 720 to 1440
      // the factor is 2 and a margin of 75 becomes 150.
      for (int* v :
           {&LeftMargin, &RightMargin, &ShadowOffset, &ScaleX, &OutlineSize, &CharSpacing, &LineSpacing})
        *v = int(std::lrint(*v * rx));
    }
    RenderResX = nx;
  }
  if (ny != 0 && ny != RenderResY) {
    if (RenderResY != 0) {
      const double ry = double(ny) / RenderResY;
      RescaleY = float(ry);
      // The font is scaled through its pixel height and then rounded to whole points. From 576 to
      // 1080 the factor is 1.875: -16 becomes -30, which is stored as 23 points.
      Font.SetHeight(int(std::lrint(Font.Height() * ry)));
      VertMargin = int(std::lrint(VertMargin * ry));
      ScaleY = int(std::lrint(ScaleY * ry));
    }
    RenderResY = ny;
  }
}

int TTypeSettingEntry::GetReScaledX(int x) const
{
  // Applies the factor of the last ScaleRenderResolution to a value measured at the former width;
  // 1 when that axis did not change.
  return int(std::lrint(x * double(RescaleX)));
}

int TTypeSettingEntry::GetReScaledY(int y) const
{
  return int(std::lrint(y * double(RescaleY)));
}

// Compares without regard to ASCII case even when the list is set to casesensitive, and leaves the
// style itself out, so its current name is not reported as a clash.
bool TTypeSettingEntry::StyleExist(const std::string& aName) const
{
  auto* l = List();
  if (!l) return false;
  for (int i = 0; i < l->Count(); ++i)
    if (l->Settings(i) != this && SameTextAscii(l->Settings(i)->Name, aName)) return true;
  return false;
}

TColor32 TTypeSettingEntry::NearestColor(TColor32 s) const
{
  auto dist = [s](TColor32 c) {
    auto d = [&](int shift) {
      const std::int64_t x = std::int64_t((c >> shift) & 0xFF) - std::int64_t((s >> shift) & 0xFF);
      return x * x;
    };
    // Alpha weighs most: a difference of 2 already costs 65536 * 4 = 262144, more than the 3 * 255
    // * 255 = 195075 that the colour channels can reach together.
    return 65536 * d(24) + d(16) + d(8) + d(0);
  };
  TColor32 best = TextColor;
  // The strict comparison settles ties for the earlier colour, with the text colour ahead of all.
  for (TColor32 c : {OutlineColor, ShadowColor, BackGroundColor})
    if (dist(c) < dist(best)) best = c;
  return best;
}

// One table serves all styles. Name, code page, font file, default mark and wrap style go through
// their setters and so carry the side effects, while most others write the field by SetField. Font
// is handed out as a nested object with its own table. CharSpacing and LineSpacing keep one byte,
// so 300 becomes 44.
const PropTable& TTypeSettingEntry::Props() const
{
  using T = TTypeSettingEntry;
  // Keeps the low 16 bits, so the result lies in 0..65535: 70000 becomes 4464 and -1 becomes
  // 65535.
  auto word = [](std::int64_t v) { return int(std::uint16_t(v)); };
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "Name", [](const T& o) { return o.Name; }, [](T& o, const std::string& v) { o.SetName(v); })
          .Bool(
              "Default_style", [](const T& o) { return o.Default_style; },
              [](T& o, bool v) { o.SetDefault_style(v); })
          .Int(
              "RenderResX", [](const T& o) { return o.RenderResX; },
              [word](T& o, std::int64_t v) { o.SetRenderResX(word(v)); })
          .Int(
              "RenderResY", [](const T& o) { return o.RenderResY; },
              [word](T& o, std::int64_t v) { o.SetRenderResY(word(v)); })
          .Bool(
              "Bitmap32Renderer", [](const T& o) { return o.Bitmap32Renderer; },
              [](T& o, bool v) { o.SetField(o.Bitmap32Renderer, v); })
          .Obj("Font", [](T& o) { return &o.Font; })
          .Str(
              "font_file", [](const T& o) { return o.font_file; },
              [](T& o, const std::string& v) { o.Setfont_file(v); })
          .Int(
              "CodePage", [](const T& o) { return o.CodePage; },
              [](T& o, std::int64_t v) { o.SetCodePage(std::uint32_t(v)); })
          .Bool(
              "RTLReadingOrder", [](const T& o) { return o.RTLReadingOrder; },
              [](T& o, bool v) { o.SetField(o.RTLReadingOrder, v); })
          .Int(
              "BackGroundColor", [](const T& o) { return o.BackGroundColor; },
              [](T& o, std::int64_t v) { o.SetField(o.BackGroundColor, TColor32(v)); })
          .Int(
              "OutlineColor", [](const T& o) { return o.OutlineColor; },
              [](T& o, std::int64_t v) { o.SetField(o.OutlineColor, TColor32(v)); })
          .Int(
              "ShadowColor", [](const T& o) { return o.ShadowColor; },
              [](T& o, std::int64_t v) { o.SetField(o.ShadowColor, TColor32(v)); })
          .Int(
              "TextColor", [](const T& o) { return o.TextColor; },
              [](T& o, std::int64_t v) { o.SetField(o.TextColor, TColor32(v)); })
          .Int(
              "LeftMargin", [](const T& o) { return o.LeftMargin; },
              [word](T& o, std::int64_t v) { o.SetField(o.LeftMargin, word(v)); })
          .Int(
              "RightMargin", [](const T& o) { return o.RightMargin; },
              [word](T& o, std::int64_t v) { o.SetField(o.RightMargin, word(v)); })
          .Int(
              "VertMargin", [](const T& o) { return o.VertMargin; },
              [word](T& o, std::int64_t v) { o.SetField(o.VertMargin, word(v)); })
          .Enum(
              "Align", AlignNames(), [](const T& o) { return o.Align; },
              [](T& o, int v) { o.SetField(o.Align, E_Subtitle_Align(Clamp(v, 0, 8))); })
          .Int(
              "OutlineSize", [](const T& o) { return o.OutlineSize; },
              [word](T& o, std::int64_t v) { o.SetField(o.OutlineSize, word(v)); })
          .Int(
              "ShadowOffset", [](const T& o) { return o.ShadowOffset; },
              [word](T& o, std::int64_t v) { o.SetField(o.ShadowOffset, word(v)); })
          .Enum(
              "ShadowAlign", AlignNames(), [](const T& o) { return o.ShadowAlign; },
              [](T& o, int v) { o.SetField(o.ShadowAlign, E_Subtitle_Align(Clamp(v, 0, 8))); })
          .Bool(
              "OpaqueBox", [](const T& o) { return o.OpaqueBox; },
              [](T& o, bool v) { o.SetField(o.OpaqueBox, v); })
          .Int(
              "ScaleX", [](const T& o) { return o.ScaleX; },
              [word](T& o, std::int64_t v) { o.SetField(o.ScaleX, word(v)); })
          .Int(
              "ScaleY", [](const T& o) { return o.ScaleY; },
              [word](T& o, std::int64_t v) { o.SetField(o.ScaleY, word(v)); })
          .Int(
              "Angle", [](const T& o) { return o.Angle; },
              [](T& o, std::int64_t v) { o.SetField(o.Angle, int(v)); })
          .Int(
              "CharSpacing", [](const T& o) { return o.CharSpacing; },
              [](T& o, std::int64_t v) { o.SetField(o.CharSpacing, int(std::uint8_t(v))); })
          .Int(
              "LineSpacing", [](const T& o) { return o.LineSpacing; },
              [](T& o, std::int64_t v) { o.SetField(o.LineSpacing, int(std::uint8_t(v))); })
          .Int(
              "LineBreak", [](const T& o) { return o.LineBreak; },
              [word](T& o, std::int64_t v) { o.SetField(o.LineBreak, word(v)); })
          .Enum(
              "WrapStyle", WrapNames(), [](const T& o) { return o.WrapStyle; },
              [](T& o, int v) { o.SetWrapStyle(v); })
          .Bool(
              "FullConnexity", [](const T& o) { return o.FullConnexity; },
              [](T& o, bool v) { o.SetField(o.FullConnexity, v); })
          .Int(
              "AntiAlias", [](const T& o) { return o.AntiAlias; },
              [](T& o, std::int64_t v) { o.SetField(o.AntiAlias, int(v)); })
          .Int(
              "ShadowRadius", [](const T& o) { return o.ShadowRadius; },
              [](T& o, std::int64_t v) { o.SetField(o.ShadowRadius, int(v)); })
          .Int(
              "ShadowSharpness", [](const T& o) { return o.ShadowSharpness; },
              [](T& o, std::int64_t v) { o.SetField(o.ShadowSharpness, int(v)); })
          .Done();
  return t;
}

// ---- TTypeSettingList ------------------------------------------------------------------

std::unique_ptr<CollectionItem> TTypeSettingList::NewItem()
{
  // The new style gets this list as owner, which decides its default name and renderer.
  // GetDefaultSetting casts what Add returns on the strength of this type.
  return std::make_unique<TTypeSettingEntry>(this);
}

const PropTable& TTypeSettingList::Props() const
{
  using T = TTypeSettingList;
  // Usage affects the defaults of styles created afterwards; setting it does not change the
  // renderer of those already in the list.
  static const PropTable t = PropBuilder<T>()
                                 .Bool(
                                     "casesensitive", [](const T& o) { return o.casesensitive; },
                                     [](T& o, bool v) { o.casesensitive = v; })
                                 .Enum(
                                     "Usage", UsageNames(), [](const T& o) { return o.Usage; },
                                     [](T& o, int v) { o.Usage = E_TypeSettingList_Usage(Clamp(v, 0, 1)); })
                                 .Done();
  return t;
}

void TTypeSettingList::Assign(const Collection& src)
{
  Collection::Assign(src);
  // The two settings of the list itself are taken over only when the source is a style list as
  // well.
  if (auto* s = dynamic_cast<const TTypeSettingList*>(&src)) {
    casesensitive = s->casesensitive;
    Usage = s->Usage;
  }
}

bool TTypeSettingList::FindSettingIndex(const std::string& name, int& index) const
{
  // Searches from the end, so of several styles with the same name the last one wins. A miss
  // leaves index at -1.
  for (index = Count() - 1; index >= 0; --index) {
    const std::string& n = Settings(index)->Name;
    if (casesensitive ? n == name : SameTextAscii(n, name)) return true;
  }
  return false;
}

TTypeSettingEntry* TTypeSettingList::GetSettingOf(const std::string& name) const
{
  int i;
  return FindSettingIndex(name, i) ? Settings(i) : nullptr;
}

TTypeSettingEntry* TTypeSettingList::GetUsedSetting(const std::string& name)
{
  // Falls back to the default style for an unknown name, which on an empty list creates one.
  if (auto* s = GetSettingOf(name)) return s;
  return GetDefaultSetting();
}

// Gives a style even for an empty list by adding one, so the call can change the list. With a
// single entry the mark does not matter, and without a marked entry the first one serves.
TTypeSettingEntry* TTypeSettingList::GetDefaultSetting()
{
  if (Count() == 0) return static_cast<TTypeSettingEntry*>(Add());
  if (Count() >= 2)
    for (int i = 0; i < Count(); ++i)
      if (Settings(i)->Default_style) return Settings(i);
  return Settings(0);
}

// Reports the marked style alone: without a mark the name is empty, although GetDefaultSetting
// would still pick the first entry.
std::string TTypeSettingList::Getdefault_style_name() const
{
  for (int i = 0; i < Count(); ++i)
    if (Settings(i)->Default_style) return Settings(i)->Name;
  return {};
}

void TTypeSettingList::Setdefault_style_name(const std::string& v)
{
  // An unknown name leaves the current default in place.
  if (auto* s = GetSettingOf(v)) s->SetDefault_style(true);
}

void TTypeSettingList::Merge(const TTypeSettingList* source, bool overwrite_duplicate)
{
  if (!source) return;
  for (int i = 0; i < source->Count(); ++i) {
    auto* s = source->Settings(i);
    // The lookup follows this list's casesensitive setting and also sees styles added earlier in
    // the loop. A name that occurs twice in the source is therefore added once, and its second
    // occurrence overwrites the first or is skipped.
    if (auto* mine = GetSettingOf(s->Name)) {
      if (overwrite_duplicate) mine->Assign(*s);
    } else {
      Add()->Assign(*s);
    }
  }
}

// Updates the styles both lists have; names found in the source alone are not added.
void TTypeSettingList::override_duplicates(const TTypeSettingList& source)
{
  for (int i = 0; i < source.Count(); ++i)
    if (auto* mine = GetSettingOf(source.Settings(i)->Name)) mine->Assign(*source.Settings(i));
}

void TTypeSettingList::make_path_absolute(const std::string& load_path)
{
  for (int i = 0; i < Count(); ++i)
    if (!Settings(i)->font_file.empty())
      Settings(i)->Setfont_file(UniExpandTemplatePath(load_path, Settings(i)->font_file));
}

void TTypeSettingList::make_path_relative(const std::string& load_path)
{
  for (int i = 0; i < Count(); ++i)
    if (!Settings(i)->font_file.empty())
      Settings(i)->font_file = UniRelativePath(load_path, Settings(i)->font_file);
}

// Appends to the given list without clearing it; a null list just counts. Two styles naming the
// same file count twice.
int TTypeSettingList::Build_File_List(std::vector<std::string>* files) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (!Settings(i)->font_file.empty()) {
      ++n;
      if (files) files->push_back(Settings(i)->font_file);
    }
  return n;
}

void TTypeSettingList::ClearModifiedFlag()
{
  for (int i = 0; i < Count(); ++i)
    Settings(i)->Modified = false;
}

// Looks at the entries alone, so a change to casesensitive or Usage does not show here.
bool TTypeSettingList::GetModified() const
{
  for (int i = 0; i < Count(); ++i)
    if (Settings(i)->Modified) return true;
  return false;
}

// ---- TSub_Palette ----------------------------------------------------------------------

namespace {
constexpr TColor32 kDefault16[16] = {0x00000000, 0xFFFFFFFF, 0xFF7F7F7F, 0xFF3F3F3F, 0xFF7F0000, 0xFF007F00,
                                     0xFF7F7F00, 0xFF00007F, 0xFF7F007F, 0xFF007F7F, 0xFFFF0000, 0xFF00FF00,
                                     0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF};
}

const PropTable& TSub_Palette::Props() const
{
  using T = TSub_Palette;
  // The limits are cut to their integer width before the clamp, so a color_limit of -1 turns into
  // 65535 and then 16. Palette_String drops entries at or above color_limit, so the limit has to
  // be set before the text.
  static const PropTable t =
      PropBuilder<T>()
          .Int(
              "color_limit", [](const T& o) { return o.color_limit; },
              [](T& o, std::int64_t v) { o.color_limit = Clamp(int(std::uint16_t(v)), 0, 16); })
          .Int(
              "color_used", [](const T& o) { return o.color_used; },
              [](T& o, std::int64_t v) { o.color_used = Clamp(int(std::uint8_t(v)), 0, 16); })
          .Str(
              "Palette_String", [](const T& o) { return o.GetPalette_String(); },
              [](T& o, const std::string& v) { o.SetPalette_String(v); })
          .Done();
  return t;
}

// Empties the entries but keeps color_limit, which SetPalette_String relies on.
void TSub_Palette::clear()
{
  color_used = 0;
  colors.fill(0);
}

void TSub_Palette::Load_default_16_colors()
{
  std::copy(std::begin(kDefault16), std::end(kDefault16), colors.begin());
  color_used = 16;
}

// Alpha is left out of the comparison, and the lowest matching index wins; -1 means the colour is
// not among the used entries.
int TSub_Palette::getcolor_index(TColor32 c) const
{
  for (int i = 0; i < color_used; ++i)
    if ((colors[std::size_t(i)] & 0xFFFFFF) == (c & 0xFFFFFF)) return i;
  return -1;
}

// Smallest squared distance over red, green and blue, with ties going to the lower index. An empty
// palette gives 0, the same answer as a match on the first entry.
int TSub_Palette::getnearest_color_index(TColor32 c) const
{
  int best = 0;
  std::int64_t best_d = -1;
  for (int i = 0; i < color_used; ++i) {
    const TColor32 e = colors[std::size_t(i)];
    std::int64_t d = 0;
    for (int s : {16, 8, 0}) {
      const std::int64_t x = std::int64_t((e >> s) & 0xFF) - std::int64_t((c >> s) & 0xFF);
      d += x * x;
    }
    if (best_d < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

// Reuses an entry with the same RGB, else appends while there is room, else settles for the
// nearest. With a limit of 4 and four entries used, a fifth colour gets the index of its closest
// neighbour. A reused entry keeps the alpha it was stored with.
std::uint8_t TSub_Palette::push(TColor32 c)
{
  const int i = getcolor_index(c);
  if (i >= 0) return std::uint8_t(i);
  if (color_used < color_limit) {
    colors[std::size_t(color_used)] = c;
    return std::uint8_t(color_used++);
  }
  return std::uint8_t(getnearest_color_index(c));
}

// Reads 4 * color_limit bytes, which the caller has to provide. The bytes 10 20 30 FF become the
// entry 0xFF102030.
void TSub_Palette::load_RGBA(const std::uint8_t* rgba)
{
  for (int i = 0; i < color_limit; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    colors[std::size_t(i)] = (TColor32(p[3]) << 24) | (TColor32(p[0]) << 16) | (TColor32(p[1]) << 8) | p[2];
  }
  color_used = 16;
}

bool TSub_Palette::load_YUV32(const std::uint8_t* d, std::size_t size)
{
  // Sixteen entries of four bytes need 64 bytes; shorter data is refused before the palette is
  // touched.
  if (!d || size < 64) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* e = d + 4 * i;
    double Y = e[1], Cr = e[2], Cb = e[3];
    // Unused entries are often all zero; they stand for black instead of spoiling the table.
    if (Y == 0 && Cr == 0 && Cb == 0) Cr = Cb = 128;
    Y = std::clamp(Y, 16.0, 235.0);
    Cr = std::clamp(Cr, 16.0, 240.0);
    Cb = std::clamp(Cb, 16.0, 240.0);
    auto ch = [](double v) { return TColor32(std::clamp(std::lrint(v), 0L, 255L)); };
    // Converts limited-range video levels to full-range RGB: Y 235 with neutral chroma gives 1.164
    // * 219 = 254.9, so 255 on all channels, and Y 16 gives 0.
    const TColor32 R = ch(1.164 * (Y - 16) + 1.596 * (Cr - 128));
    const TColor32 G = ch(1.164 * (Y - 16) - 0.813 * (Cr - 128) - 0.392 * (Cb - 128));
    const TColor32 B = ch(1.164 * (Y - 16) + 2.017 * (Cb - 128));
    colors[i] = 0xFF000000u | (R << 16) | (G << 8) | B;
  }
  color_used = 16;
  return true;
}

// Reads all 16 slots, used or not, and gives 0 outside them; Setcolor, in contrast, changes used
// entries alone.
TColor32 TSub_Palette::Getcolor(int index) const
{
  return index >= 0 && index < 16 ? colors[std::size_t(index)] : 0;
}

void TSub_Palette::Setcolor(int index, TColor32 v)
{
  if (index >= 0 && index < color_used) colors[std::size_t(index)] = v;
}

std::string TSub_Palette::GetPalette_String() const
{
  std::string out;
  char buf[40];
  for (int i = 0; i < color_used; ++i) {
    const TColor32 c = colors[std::size_t(i)];
    // Writes the low byte first, so 0xFF102030 at index 0 reads "RGB[0]=30 20 10".
    // SetPalette_String takes the bytes in the same order, so the colour survives the round trip
    // while its alpha is lost.
    std::snprintf(buf, sizeof buf, "RGB[%d]=%.2X %.2X %.2X", i, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Replaces the whole palette from text. Parsing stops at the first malformed entry and keeps what
// was read before it; text without any entry leaves the palette empty.
void TSub_Palette::SetPalette_String(const std::string& text)
{
  clear();
  // The cast matters: a negative char is not a valid argument for isxdigit.
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find("RGB[", pos);
    if (at == std::string::npos) return;
    pos = at + 4;
    while (pos < text.size() && !is_hex(text[pos]))
      ++pos;
    std::size_t close = text.find(']', pos);
    if (close == std::string::npos) return;
    int index = -1;
    try {
      std::size_t used = 0;
      index = std::stoi(text.substr(pos, close - pos), &used);
      // The index is decimal and has to fill the brackets to the end, so "1A" stops the parse.
      // Empty brackets or a number too large for int throw and end it the same way.
      if (used != close - pos) return;
    } catch (...) {
      return;
    }
    if (index < 0) return;
    pos = close + 1;
    TColor32 bytes[3] = {0, 0, 0};
    for (auto& b : bytes) {
      // Skips whatever separates the bytes, such as the equals sign and the blanks.
      while (pos < text.size() && !is_hex(text[pos]))
        ++pos;
      if (pos >= text.size()) return;
      std::size_t n = 1;
      // Takes one or two digits, so "F" reads as 0x0F.
      if (pos + 1 < text.size() && is_hex(text[pos + 1])) n = 2;
      b = TColor32(std::stoul(text.substr(pos, n), nullptr, 16));
      pos += n;
    }
    // An entry beyond the limit is dropped, but parsing goes on with the next one.
    if (index < color_limit) {
      // The text has no alpha: entries read back opaque.
      colors[std::size_t(index)] = 0xFF000000u | (bytes[2] << 16) | (bytes[1] << 8) | bytes[0];
      // The count reaches the highest index seen: with entries 0 and 3 alone it is 4, and slots 1
      // and 2 stay at the 0 that clear() gave them.
      color_used = std::max(color_used, index + 1);
    }
  }
}

} // namespace qv
