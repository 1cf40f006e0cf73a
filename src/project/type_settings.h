#pragma once
// Text styles (font, colours, outline, shadow, margins, alignment, wrapping) in named
// lists, and the 16-colour sub-picture palette.
#include "picture/bitmap32.h"
#include "project/persistent.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum E_Subtitle_Align : int
{
  STTA_BOTTOM_LEFT,
  STTA_BOTTOM_CENTER,
  STTA_BOTTOM_RIGHT,
  STTA_MIDDLE_LEFT,
  STTA_MIDDLE_CENTER,
  STTA_MIDDLE_RIGHT,
  STTA_TOPLEFT,
  STTA_TOPCENTER,
  STTA_TOPRIGHT
};
enum E_Wrap_Style : int
{
  WS_SMART_EVEN,
  WS_TOP_WIDER,
  WS_EOL_WORDWRAP,
  WS_NO_WORDWRAP,
  WS_BOTTOM_WIDER
};
enum E_TypeSettingList_Usage : int
{
  TSU_SUBTITLE,
  TSU_VIDEO
};

enum TFontStyle : int
{
  fsBold = 1,
  fsItalic = 2,
  fsUnderline = 4,
  fsStrikeOut = 8
};

// A font as styles keep it: face, size in points (height in pixels at 96 dpi), style bits
// and colour. Stored as a nested object.
class TFont : public Persistent
{
public:
  const PropTable& Props() const override;
  bool operator==(const TFont& o) const
  {
    return Charset == o.Charset && Color == o.Color && Name == o.Name && Orientation == o.Orientation &&
           Pitch == o.Pitch && Size == o.Size && Style == o.Style && Quality == o.Quality;
  }

  int Charset = 1;
  std::int32_t Color = -16777208; // the window-text system colour
  std::string Name = "Arial";
  int Orientation = 0;
  int Pitch = 0;
  int Size = 20;
  int Style = fsBold;
  int Quality = 0;
  int Height() const;
  void SetHeight(int h);
  // The colour with system colours resolved (window text is black).
  TColor32 ResolvedRGB() const;
};

class TTypeSettingList;

class TTypeSettingEntry : public CollectionItem
{
public:
  explicit TTypeSettingEntry(Collection* c = nullptr);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  void SetDefaults();
  void SetPhotoDVDDefaults();
  std::string DefaultStyleName() const;
  void ClearChangeFlag() { Modified = false; }
  void ScaleRenderResolution(int NewRenderResX, int NewRenderResY);
  int GetReScaledX(int x) const;
  int GetReScaledY(int y) const;
  bool StyleExist(const std::string& aName) const;
  TColor32 NearestColor(TColor32 Source) const;

  // Setters that track Modified.
  void SetName(const std::string& v);
  void SetDefault_style(bool v);
  void SetRenderResX(int v);
  void SetRenderResY(int v);
  void SetFont(const TFont& f);
  void SetCodePage(std::uint32_t cp);
  void SetWrapStyle(int v);
  // Also loads an existing file into the private font collection.
  void Setfont_file(const std::string& v);

  // True without a font file; else whether the file exists and was taken as a font.
  bool Init_private_font() const;
  // The name, followed by the code page's entry when the code page is a known one.
  std::string GetNameWithCp() const;
  template <class V> void SetField(V& field, const V& v)
  {
    if (field != v) {
      field = v;
      Modified = true;
    }
  }

  double GetOpacityPercent(TColor32 c) const { return ((c >> 24) & 0xFF) * 100.0 / 255.0; }
  void SetOpacityPercent(TColor32& c, double p);

  std::string Name;
  bool Default_style = false;
  int RenderResX = 720, RenderResY = 576;
  bool Bitmap32Renderer = true;
  TFont Font;
  std::string font_file;
  std::uint32_t CodePage = 65001;
  bool RTLReadingOrder = false;
  TColor32 BackGroundColor = 0, OutlineColor = 0xFF000000, ShadowColor = 0x7F000000, TextColor = 0xFFFFFFFF;
  int LeftMargin = 75, RightMargin = 75, VertMargin = 62;
  E_Subtitle_Align Align = STTA_BOTTOM_CENTER;
  int OutlineSize = 1, ShadowOffset = 2;
  E_Subtitle_Align ShadowAlign = STTA_BOTTOM_RIGHT;
  bool OpaqueBox = false;
  int ScaleX = 100, ScaleY = 100, Angle = 0, CharSpacing = 0, LineSpacing = 0, LineBreak = 80;
  E_Wrap_Style WrapStyle = WS_SMART_EVEN;
  bool FullConnexity = true;
  int AntiAlias = 0, ShadowRadius = 0, ShadowSharpness = 1;

  bool Modified = false;
  float RescaleX = 1.0f, RescaleY = 1.0f;

private:
  TTypeSettingList* List() const;
};

class TTypeSettingList : public Collection
{
public:
  explicit TTypeSettingList(E_TypeSettingList_Usage usage = TSU_SUBTITLE, Persistent* owner = nullptr)
      : Collection(owner), Usage(usage)
  {
  }
  const PropTable& Props() const override;
  void Assign(const Collection& src) override;

  TTypeSettingEntry* Settings(int i) const { return ItemAs<TTypeSettingEntry>(i); }
  bool FindSettingIndex(const std::string& name, int& index) const;
  TTypeSettingEntry* GetSettingOf(const std::string& name) const;
  TTypeSettingEntry* GetUsedSetting(const std::string& name);
  TTypeSettingEntry* GetDefaultSetting();
  std::string Getdefault_style_name() const;
  void Setdefault_style_name(const std::string& v);
  void Merge(const TTypeSettingList* source, bool overwrite_duplicate);
  void override_duplicates(const TTypeSettingList& source);
  void make_path_absolute(const std::string& load_path);
  void make_path_relative(const std::string& load_path);
  int Build_File_List(std::vector<std::string>* files) const;
  void ClearModifiedFlag();
  bool GetModified() const;

  bool casesensitive = true;
  E_TypeSettingList_Usage Usage;

protected:
  std::unique_ptr<CollectionItem> NewItem() override;
};

// Code pages read right to left.
bool IsRightToLeftCodePage(std::uint32_t cp);

// 16-entry palette of a DVD title set's sub-pictures.
class TSub_Palette : public Persistent
{
public:
  TSub_Palette() = default;
  const PropTable& Props() const override;

  void clear();
  void Load_default_16_colors();
  std::uint8_t push(TColor32 color32);
  void load_RGBA(const std::uint8_t* rgba);
  // Entries of (ignored, Y, Cr, Cb). Samples are clamped to the legal ranges (Y 16..235,
  // Cr/Cb 16..240); an all-zero entry (unused) becomes black; false only without data.
  bool load_YUV32(const std::uint8_t* d, std::size_t size);
  TColor32 Getcolor(int index) const;
  void Setcolor(int index, TColor32 v);
  int getcolor_index(TColor32 c) const;
  int getnearest_color_index(TColor32 c) const;
  bool empty() const { return color_used == 0; }

  std::string GetPalette_String() const;
  void SetPalette_String(const std::string& text);

  int color_limit = 16;
  int color_used = 0;
  std::array<TColor32, 16> colors{};
};

} // namespace qv
