#pragma once
// Fonts of text styles: the process-wide private font collection (font files the styles
// name, added to fontconfig's application fonts) and the resolution of a style's font to
// the font file that draws it.
#include <string>
#include <vector>

namespace qv {

class TFont;
class TTypeSettingEntry;

// A style's font resolved to a face: what was asked for and the file that serves it.
struct TGPFont
{
  std::string Family; // face name asked for
  double SizePt = 0;  // size in points
  int Style = 0;      // TFontStyle bits: bold 1, italic 2, underline 4, strike-out 8
  std::string File;   // font file of the face; empty when fontconfig found none
  int FaceIndex = 0;  // face within a collection file
  std::string ResolvedFamily;
  bool FromPrivate = false; // found in the private collection
  // Asked-for weight or slant the face lacks: the renderer has to simulate it.
  bool SyntheticBold = false;
  bool SyntheticItalic = false;

  bool Valid() const { return !File.empty(); }
  double PixelSize(double dpi = 96.0) const { return SizePt * dpi / 72.0; }
};

// Face by family name, size and style bits: the private collection first (its family must
// match), then the installed fonts with fontconfig's substitutions.
TGPFont ResolveFont(const std::string& family, double size_pt, int style);
TGPFont GPFontFromFont(const TFont& font);

// Adds a font file to the private collection; false when the file is missing or holds no
// font fontconfig can read. Adding a file twice is accepted once.
bool AddPrivateFontFile(const std::string& file);
// Clears the list and adds each family of the private collection once; the number added.
int ListPrivateFontFamilies(std::vector<std::string>& list);
// Family of the first face in a font file; empty for a missing or unreadable file.
std::string GetFontFileFamilyName(const std::string& file);

// Average character cell of a style in pixels, measured on the 52 Latin letters with the
// style's font and scale. Zero when no font file can be opened.
struct TCellSize
{
  int X = 0, Y = 0;
};
TCellSize GetRecommendedSize(const TTypeSettingEntry& style);

} // namespace qv
