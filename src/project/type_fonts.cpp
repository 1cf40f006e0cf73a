/*
 * Resolves the font of a text style to the file and face that draw it, and measures an average
 * letter cell from that face. Font files named by styles go into one process-wide collection,
 * guarded by a mutex, and a lookup tries that collection before fontconfig's own fonts. The match
 * is copied into a plain TGPFont, so the matched pattern need not outlive the call. A file has to
 * be added before a font is resolved if its family is to be found in the collection. Measuring
 * then opens the resolved file with FreeType.
 */
#include "project/type_fonts.h"

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "project/type_settings.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
// fcfreetype.h needs fontconfig.h first
#include <fontconfig/fcfreetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qv {

namespace {

struct PatternFree
{
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

const FcChar8* Fc(const std::string& s)
{
  return reinterpret_cast<const FcChar8*>(s.c_str());
}

std::string PatternString(const FcPattern* p, const char* object, int n = 0)
{
  // The text belongs to the pattern, so it is copied out before the pattern can be destroyed.
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

int PatternInt(const FcPattern* p, const char* object, int fallback)
{
  int v = 0;
  return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}

// The family a face is listed and asked for by: of its English (or untagged) names the
// last, which for faces of a larger family is the name that sets the face apart ("DejaVu
// Serif Condensed" rather than "DejaVu Serif").
std::string PreferredFamily(const FcPattern* p)
{
  std::string first, preferred;
  FcChar8* s = nullptr;
  // Family names and their language tags are parallel lists, so the same n reads both; the loop
  // ends at the first index without a family.
  for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &s) == FcResultMatch; ++n) {
    if (!s) continue;
    std::string name = reinterpret_cast<const char*>(s);
    if (first.empty()) first = name;
    std::string lang = PatternString(p, FC_FAMILYLANG, n);
    if (lang.empty() || lang == "en") preferred = name;
  }
  return preferred.empty() ? first : preferred;
}

// The font files the styles have named, for the whole process. Each is also made an
// application font of fontconfig's current configuration, so every later lookup sees it.
class PrivateFontCollection
{
public:
  PrivateFontCollection() : set_(FcFontSetCreate()) {}
  ~PrivateFontCollection()
  {
    if (set_) FcFontSetDestroy(set_);
  }
  PrivateFontCollection(const PrivateFontCollection&) = delete;
  PrivateFontCollection& operator=(const PrivateFontCollection&) = delete;

  bool Add(const std::string& file)
  {
    std::lock_guard lock(mutex_);
    if (!set_) return false;
    // A file already taken in counts as success; querying it again would put its faces into the
    // set twice.
    for (const auto& f : files_)
      if (f == file) return true;
    FcFontSet* faces = FcFontSetCreate();
    if (!faces) return false;
    // An id of -1 asks for all faces of the file, so a collection file contributes more than its
    // first one.
    unsigned added = FcFreeTypeQueryAll(Fc(file), unsigned(-1), nullptr, nullptr, faces);
    if (added == 0) {
      FcFontSetDestroy(faces);
      return false;
    }
    // The set takes over the patterns; the emptied holder goes.
    for (int i = 0; i < faces->nfont; ++i)
      if (!FcFontSetAdd(set_, faces->fonts[i])) FcPatternDestroy(faces->fonts[i]);
    // Destroying a font set also destroys the patterns it lists. They now belong to set_ or are
    // already freed, so the count is zeroed first.
    faces->nfont = 0;
    FcFontSetDestroy(faces);
    // From here on the file counts as added: a refusal by fontconfig's configuration is logged,
    // but the private set still serves the faces.
    files_.push_back(file);
    if (!FcConfigAppFontAddFile(nullptr, Fc(file)))
      LogAddFmt(LK_WARNING, "Font file \"%s\" not added to the application fonts", {file});
    return true;
  }

  // Best face of the collection for the pattern, only when its family is the one asked for.
  PatternPtr Match(FcPattern* pattern, const std::string& family)
  {
    std::lock_guard lock(mutex_);
    if (!set_ || set_->nfont == 0) return nullptr;
    FcFontSet* sets[] = {set_};
    FcResult result = FcResultNoMatch;
    // Matching yields the closest face even when its name has nothing to do with the request,
    // hence the family comparison below. Without it the first private font added would answer for
    // every family.
    PatternPtr m(FcFontSetMatch(nullptr, sets, 1, pattern, &result));
    if (!m || FcStrCmpIgnoreCase(Fc(PreferredFamily(m.get())), Fc(family)) != 0) return nullptr;
    return m;
  }

  std::vector<std::string> Families()
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (!set_) return out;
    for (int i = 0; i < set_->nfont; ++i) {
      std::string name = PreferredFamily(set_->fonts[i]);
      if (name.empty()) continue;
      bool seen = false;
      // Names that differ in case alone count as one family; the spelling met first is kept.
      for (const auto& n : out)
        seen = seen || FcStrCmpIgnoreCase(Fc(n), Fc(name)) == 0;
      if (!seen) out.push_back(name);
    }
    return out;
  }

private:
  // Guards set_ and files_; the public methods hold it for their whole run.
  std::mutex mutex_;
  FcFontSet* set_ = nullptr;
  std::vector<std::string> files_;
};

PrivateFontCollection& PrivateFonts()
{
  // Fonts installed on the system are fontconfig's own already; the collection starts empty.
  static PrivateFontCollection collection;
  return collection;
}

PatternPtr RequestPattern(const std::string& family, double size_pt, int style)
{
  PatternPtr p(FcPatternCreate());
  if (!p) return nullptr;
  FcPatternAddString(p.get(), FC_FAMILY, Fc(family));
  FcPatternAddInteger(p.get(), FC_WEIGHT, (style & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p.get(), FC_SLANT, (style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // A size of zero or less is left out, so the default substitution below supplies one.
  if (size_pt > 0) FcPatternAddDouble(p.get(), FC_SIZE, size_pt);
  FcPatternAddBool(p.get(), FC_SCALABLE, FcTrue);
  // The substitutions come after the request's own values: first the configuration's rules, then
  // defaults for what is still unset. Matching expects a pattern prepared this way.
  FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
  FcDefaultSubstitute(p.get());
  return p;
}

// Needs f.Style set beforehand, since a bold or slanted look is simulated only when it was asked
// for.
void FillFrom(TGPFont& f, const FcPattern* m)
{
  f.File = PatternString(m, FC_FILE);
  f.FaceIndex = PatternInt(m, FC_INDEX, 0);
  f.ResolvedFamily = PatternString(m, FC_FAMILY);
  // fontconfig's own rules may already have marked the face for emboldening or shearing.
  FcBool embolden = FcFalse;
  FcPatternGetBool(m, FC_EMBOLDEN, 0, &embolden);
  FcMatrix* matrix = nullptr;
  const bool sheared =
      FcPatternGetMatrix(m, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix && matrix->xy != 0;
  // Bold is simulated when the matched face is lighter than demibold: a request for bold answered
  // by a regular face sets the flag, a semibold face does not.
  f.SyntheticBold =
      (f.Style & fsBold) && (embolden || PatternInt(m, FC_WEIGHT, FC_WEIGHT_REGULAR) < FC_WEIGHT_DEMIBOLD);
  f.SyntheticItalic =
      (f.Style & fsItalic) && (sheared || PatternInt(m, FC_SLANT, FC_SLANT_ROMAN) == FC_SLANT_ROMAN);
}

struct FtLibrary
{
  FT_Library lib = nullptr;
  FtLibrary()
  {
    // FreeType returns non-zero on error; the null handle then makes FtFace skip opening the file.
    if (FT_Init_FreeType(&lib)) lib = nullptr;
  }
  ~FtLibrary()
  {
    if (lib) FT_Done_FreeType(lib);
  }
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
};

// Must be destroyed before its library, because closing the library also releases its faces.
// Declaring it after the FtLibrary in the same scope gives that order.
struct FtFace
{
  FT_Face face = nullptr;
  FtFace(FT_Library lib, const TGPFont& f)
  {
    if (!lib || FT_New_Face(lib, f.File.c_str(), f.FaceIndex, &face)) face = nullptr;
  }
  ~FtFace()
  {
    if (face) FT_Done_Face(face);
  }
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
};

} // namespace

TGPFont ResolveFont(const std::string& family, double size_pt, int style)
{
  TGPFont f;
  f.Family = family;
  f.SizePt = size_pt;
  f.Style = style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  PatternPtr request = RequestPattern(family, size_pt, f.Style);
  // With no pattern File stays empty, so Valid() tells the caller that the lookup failed.
  if (!request) return f;
  if (PatternPtr m = PrivateFonts().Match(request.get(), family)) {
    FillFrom(f, m.get());
    f.FromPrivate = true;
    return f;
  }
  FcResult result = FcResultNoMatch;
  PatternPtr m(FcFontMatch(nullptr, request.get(), &result));
  if (m) FillFrom(f, m.get());
  return f;
}

TGPFont GPFontFromFont(const TFont& font)
{
  // The sign of Size is dropped, so a negative size asks for the same face as the positive one.
  return ResolveFont(font.Name, std::abs(font.Size), font.Style);
}

bool AddPrivateFontFile(const std::string& file)
{
  if (file.empty() || !UniFileExists(file)) return false;
  return PrivateFonts().Add(file);
}

int ListPrivateFontFamilies(std::vector<std::string>& list)
{
  list = PrivateFonts().Families();
  return int(list.size());
}

std::string GetFontFileFamilyName(const std::string& file)
{
  if (file.empty() || !UniFileExists(file)) return {};
  int count = 0;
  // Reads face 0 straight from the file, without adding the file to the collection.
  PatternPtr p(FcFreeTypeQuery(Fc(file), 0, nullptr, &count));
  return p ? PreferredFamily(p.get()) : std::string{};
}

TCellSize GetRecommendedSize(const TTypeSettingEntry& style)
{
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr int kCount = sizeof(kLetters) - 1;
  TGPFont font = GPFontFromFont(style.Font);
  if (!font.Valid()) return {};
  FtLibrary ft;
  FtFace face(ft.lib, font);
  if (!face.face) return {};
  TCellSize cell;
  if (style.Bitmap32Renderer) {
    // Bitmap text: hinted whole-pixel advances at the font's pixel height, as drawn.
    const int em = std::max(1, std::abs(style.Font.Height()));
    // A width of 0 means the same as the height. Failure returns the zero cell.
    if (FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(em))) return {};
    long width = 0;
    for (int i = 0; i < kCount; ++i) {
      if (FT_Load_Char(face.face, FT_ULong(kLetters[i]), FT_LOAD_DEFAULT)) continue;
      // Advances are in 1/64 pixel and are rounded per letter: 650 gives (650 + 32) >> 6 = 10.
      width += (face.face->glyph->advance.x + 32) >> 6;
      // Simulated bold is counted as one pixel more per letter.
      if (font.SyntheticBold) ++width;
    }
    // Percent scale and letter count are divided out together: 520 pixels at ScaleX 100 give 100 *
    // 520 / 5200 = 10, plus 1 makes 11.
    cell.X = int(long(style.ScaleX) * width / (long(kCount) * 100)) + 1;
    cell.Y = em * style.ScaleY / 100 + 1;
  } else {
    // Vector text: unhinted advances, and the line height of the face at its point size.
    const double em = font.PixelSize();
    // The size is already in pixels, so 72 dpi keeps points and pixels equal; FreeType takes it in
    // 1/64 units. 12 pt is 16 pixels and is passed as 1024.
    if (FT_Set_Char_Size(face.face, 0, FT_F26Dot6(std::lround(std::max(1.0, em) * 64)), 72, 72)) return {};
    double width = 0;
    for (int i = 0; i < kCount; ++i)
      if (!FT_Load_Char(face.face, FT_ULong(kLetters[i]), FT_LOAD_NO_HINTING))
        width += face.face->glyph->linearHoriAdvance / 65536.0;
    // Scales the face's line height from font units: em 16, height 2384 and 2048 units per em give
    // 18.625, which rounds to 19 and becomes a cell height of 20. Faces without units per em use
    // the metrics of the selected size.
    double height = face.face->units_per_EM ? em * face.face->height / face.face->units_per_EM
                                            : face.face->size->metrics.height / 64.0;
    cell.X = int(std::trunc(style.ScaleX * width / (kCount * 100.0))) + 1;
    cell.Y = int(std::nearbyint(height * style.ScaleY / 100.0)) + 1;
  }
  return cell;
}

} // namespace qv
