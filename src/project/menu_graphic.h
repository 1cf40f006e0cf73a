#pragma once
// Menu items that name a file or a text (loadable elements) and the drawable graphic of a
// menu block, with the enumerations the whole menu model shares.
#include "picture/plane_view.h"
#include "project/persistent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum EGraphicType : int
{
  GT_TEXT,
  GT_BITMAP,
  GT_VIDEO,
  GT_AUDIO,
  GT_ALL
};
enum EMenuStyle : int
{
  MNUS_UNSPECIFIED,
  MNUS_LANGUAGE,
  MNUS_TITLE,
  MNUS_ROOT,
  MNUS_SETTINGS,
  MNUS_CHAPTER,
  MNUS_INTRO,
  MNUS_TRANSITION,
  MNUS_BONUS
};
enum EMenuPart : int
{
  MNUP_NONE,
  MNUP_INTRO,
  MNUP_MAIN,
  MNUP_OUTRO
};
enum EVisualItemAlignment : int
{
  ALIGN_TOPLEFT,
  ALIGN_CENTER,
  ALIGN_BOTTOMRIGHT,
  ALIGN_SPACE_EQUALLY,
  ALIGN_SPACE_EQUALLY_WITH_MARGIN
};
enum ERelativePosition : int
{
  RP_LEFT,
  RP_TOP,
  RP_RIGHT,
  RP_BOTTOM
};
enum EMenuLocation : int
{
  ML_UNSPECIFIED,
  ML_PAGE_TITLE,
  ML_PAGE_BACKGROUND,
  ML_PAGE_INDEX,
  ML_PLAY_EPISODE,
  ML_PLAY_CHAPTER,
  ML_SET_AUD,
  ML_SET_STT,
  ML_RESET_STT,
  ML_PLAY,
  ML_RESUME,
  ML_BACK,
  ML_NEXT,
  ML_PREV,
  ML_GO_CHAPTER_MENU,
  ML_GO_SETTINGS_MENU,
  ML_GO_BONUS_MENU,
  ML_PLAY_ALL,
  ML_LOOP_PLAY_ALL,
  ML_AUDIO_BULLET,
  ML_GO_TITLE_MENU
};
using EMenuStyles = std::uint32_t;    // bit n = style n
using EMenuLocations = std::uint32_t; // bit n = location n

const std::vector<std::string>& GraphicTypeNames();
const std::vector<std::string>& MenuStyleNames();
const std::vector<std::string>& MenuLocationNames();
const std::vector<std::string>& AlignmentNames();
const std::vector<std::string>& RelativePositionNames();

// Drawing settings of the bitmap layer, kept with each graphic for the renderers.
enum TScaleMode : int
{
  smNormal,
  smStretch,
  smScale,
  smResize
};
enum TBitmapAlign : int
{
  baTopLeft,
  baCenter,
  baTile,
  baCustom
};
enum TDrawMode : int
{
  dmOpaque,
  dmBlend,
  dmCustom,
  dmTransparent
};
enum TCombineMode : int
{
  cmBlend,
  cmMerge
};
enum TWrapMode : int
{
  wmClamp,
  wmRepeat,
  wmMirror
};

// Union by the platform rule: empty rectangles add nothing.
TRect UnionRect(const TRect& a, const TRect& b);

// What alignment and layout see of graphics, blocks and buttons.
class IVisualItem
{
public:
  virtual ~IVisualItem() = default;
  virtual int Getalign_group() const = 0;
  virtual int Getparam() const = 0;
  virtual TRect GetBoundRect() const = 0;
  virtual TPoint GetCenter() const = 0;
  virtual void SetBoundRect(const TRect& r) = 0;
  virtual void SetCenter(TPoint p) = 0;
};

class TLoadable_element : public CollectionItem
{
public:
  explicit TLoadable_element(Collection* c) : CollectionItem(c) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  virtual bool Equal(const CollectionItem& src) const;
  virtual bool Valid() const = 0;

  const std::string& value() const { return value_; }
  virtual void Setvalue(const std::string& v) { value_ = v; }
  bool customizable() const { return customizable_ || value_.empty(); }
  bool stored_customizable() const { return customizable_; }
  void Setcustomizable(bool v) { customizable_ = v; }
  int src_width() const { return src_width_; }
  int src_height() const { return src_height_; }
  virtual void Setsrc_width(int v) { src_width_ = v; }
  virtual void Setsrc_height(int v) { src_height_ = v; }

  std::string Getlocalized_file_name() const;
  void make_path_absolute(const std::string& load_path);
  void make_path_relative(const std::string& load_path);
  int Build_File_List(std::vector<std::string>* files) const;

  std::string name;
  bool constant = false;
  int Locale = 0;

protected:
  static std::string LocalizedFile(const std::string& path, int locale);

private:
  std::string value_;
  bool customizable_ = false;
  int src_width_ = 0, src_height_ = 0;
};

class TMenu_customizer;
class TChapter_customizer;

class TMenu_Block;
class TMenu_Scene;
class TTypeSettingEntry;

class TMenu_Graphic : public TLoadable_element, public IVisualItem
{
public:
  explicit TMenu_Graphic(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  bool Equal(const CollectionItem& src) const override;
  bool Valid() const override;

  void Clear();
  bool is_equivalent(const TMenu_Graphic& g) const
  {
    return gfx_type == g.gfx_type && param == g.param && Location == g.Location;
  }
  std::int64_t src_start_pts() const { return src_start_pts_; }
  virtual void Setsrc_start_pts(std::int64_t v) { src_start_pts_ = v; }
  void SetBounds(int L, int T, int W, int H);
  bool bounds_defined() const { return bounds_defined_; }
  void SetLeft(int v) { Left = v, bounds_defined_ = true; }
  void SetTop(int v) { Top = v, bounds_defined_ = true; }
  void SetWidth(int v) { Width = v, bounds_defined_ = true; }
  void SetHeight(int v) { Height = v, bounds_defined_ = true; }
  std::string Get_TypeSetting_As_FileName() const { return LocalizedFile(Style, Locale); }
  // Customizations applied to a page copy; Remove tells the caller to delete the item.
  void map_snap(const TMenu_customizer& snap, bool& Remove);
  void map_chapter(const TChapter_customizer& chapter, bool& Remove);
  // The type the item's file asks for; picture files are recognised by the hook below.
  EGraphicType fix_gfx_type() const;
  TMenu_Graphic* add_duplicate();

  TMenu_Block* Owner_Block() const;
  TMenu_Scene* owner_scene() const;
  virtual TTypeSettingEntry* used_typesetting() const;
  TRect Relative_BoundRect() const { return {Left, Top, Left + Width, Top + Height}; }
  TPoint Relative_Center() const { return {Left + Width / 2, Top + Height / 2}; }
  void SetRelative_BoundRect(const TRect& r)
  {
    Left = r.Left, Top = r.Top, Width = r.Width(), Height = r.Height();
  }

  // IVisualItem, in page coordinates.
  int Getalign_group() const override { return align_group; }
  int Getparam() const override { return param; }
  TRect GetBoundRect() const override;
  TPoint GetCenter() const override;
  void SetBoundRect(const TRect& r) override;
  void SetCenter(TPoint p) override;

  EGraphicType gfx_type = GT_TEXT;
  EMenuLocation Location = ML_UNSPECIFIED;
  int param = 0;
  int Left = 0, Top = 0, Height = 0, Width = 0;
  int Alpha = 255;
  int src_stream_index = 0;
  bool src_loop = true;
  std::string Style;
  int align_group = -1;

  TScaleMode ScaleMode = smStretch;
  TBitmapAlign BitmapAlign = baCenter;
  TDrawMode DrawMode = dmBlend;
  std::uint32_t OuterColor = 0;
  TCombineMode CombineMode = cmMerge;
  TWrapMode WrapMode = wmClamp;
  std::string resampler;

private:
  std::int64_t src_start_pts_ = 0;
  bool bounds_defined_ = false;
};

// Whether a picture loader accepts a file. The registered picture loaders answer by default;
// tests may install their own (null restores the default).
using ImageFileTest = bool (*)(const std::string& file);
void SetImageFileTest(ImageFileTest test);

} // namespace qv
