/*
 * Models the buttons of one menu page as a collection in which each button carries its rectangle,
 * navigation, colours and transition. Layout code sees a button as a rectangle and a centre, both
 * worked out from the four stored position and size fields. Navigation runs from the link methods
 * through the btn methods to one private neighbour lookup, which takes an axis and a step. The
 * page collection also owns its list of colour schemes, and both lists create their own item type.
 */
#pragma once
// Buttons of a menu page with their navigation and sub-picture geometry, and the highlight
// colour schemes written into the page's navigation packs.
#include "project/menu_graphic.h"
#include "project/type_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum EMenuTransition : int
{
  TX_NONE,
  TX_SCENE_OUTRO,
  TX_CUSTOM
};
enum ESceneItemRelativePosition : int
{
  SIRP_EQUAL,
  SIRP_AT_MY_LEFT,
  SIRP_ABOVE,
  SIRP_AT_MY_RIGHT,
  SIRP_BELOW
};

class TMenu_Buttons;
class TMenu_Scene;

class TMenu_Button : public TLoadable_element, public IVisualItem
{
public:
  explicit TMenu_Button(Collection* c) : TLoadable_element(c) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  // Only the value string decides validity; an empty rectangle or an unset location does not make
  // a button invalid.
  bool Valid() const override { return !value().empty(); }

  TMenu_Buttons* Buttons() const;
  TMenu_Scene* parent_video_scene() const;
  // Compares what the button stands for, not how it looks: two buttons with different bounds or
  // colours still match when param and location agree.
  bool is_equivalent(const TMenu_Button& b) const { return param == b.param && location == b.location; }
  // Stores the numbers as given, with no clamping, so zero or negative sizes pass through to the
  // derived rectangle and centre.
  void SetBounds(int L, int T, int W, int H) { Left = L, Top = T, Width = W, Height = H; }
  void SetDefault(bool v);
  ESceneItemRelativePosition relative_position(const TMenu_Button& bt) const;

  // The flag picks the axis, true for left and right, and the sign of the step picks the direction
  // along it.
  TMenu_Button* btn_left() const { return Neighbour(true, -1); }
  TMenu_Button* btn_right() const { return Neighbour(true, 1); }
  TMenu_Button* btn_up() const { return Neighbour(false, -1); }
  TMenu_Button* btn_down() const { return Neighbour(false, 1); }
  // Link numbers count from one while Index() counts from zero, so a neighbour at index 0 gives
  // link 1. The neighbour is dereferenced at once, so Neighbour must return a button here.
  int link_left() const { return btn_left()->Index() + 1; }
  int link_right() const { return btn_right()->Index() + 1; }
  int link_up() const { return btn_up()->Index() + 1; }
  int link_down() const { return btn_down()->Index() + 1; }

  int scaled_left() const;
  int scaled_top() const;
  int scaled_width() const;
  int scaled_height() const;
  int Clipped_Right() const;
  int Clipped_Bottom() const;

  int Getalign_group() const override { return align_group; }
  int Getparam() const override { return param; }
  TRect GetBoundRect() const override { return {Left, Top, Left + Width, Top + Height}; }
  TPoint GetCenter() const override { return {Left + Width / 2, Top + Height / 2}; }
  void SetBoundRect(const TRect& r) override { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
  // Moves the button without resizing it. Halving truncates the same way as in GetCenter, so the
  // centre reads back unchanged: with Width 21 and X 50, Left becomes 40 and 40 + 10 gives 50
  // again.
  void SetCenter(TPoint p) override
  {
    Left = p.X - Width / 2;
    Top = p.Y - Height / 2;
  }

  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool visible = true;
  bool auto_action = false;
  bool Default = false;
  TColor32 src_background = 0xFF000000, src_pattern = 0xFFFFFFFF, src_emphasis1 = 0xFFFF0000,
           src_emphasis2 = 0xFF007F00;
  int color_scheme = 0;
  EMenuLocation location = ML_UNSPECIFIED;
  int param = 0;
  int navh_index = 0, navv_index = 0;
  EMenuTransition tx_type = TX_NONE;
  int tx_index = -1;
  int align_group = -1;
  std::int64_t Command = 0;

private:
  TMenu_Button* Neighbour(bool horizontal, int step) const;
};

class TColor_Scheme : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  std::string Name;
  TColor32 selection_background = 0, selection_pattern = 0, selection_emphasis1 = 0, selection_emphasis2 = 0;
  TColor32 action_background = 0, action_pattern = 0, action_emphasis1 = 0, action_emphasis2 = 0;
};

class TColor_Schemes : public Collection
{
public:
  using Collection::Collection;
  TColor_Scheme* Color_Scheme(int i) const { return ItemAs<TColor_Scheme>(i); }
  // The 24-byte button colour information table; false when a group had no scheme.
  bool FillColorTable(std::uint8_t* bcit, TSub_Palette& palette) const;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TColor_Scheme>(this); }
};

class TMenu_Buttons : public Collection
{
public:
  explicit TMenu_Buttons(Persistent* owner) : Collection(owner), color_schemes(this) {}
  const PropTable& Props() const override;
  void Assign(const Collection& src) override;

  TMenu_Button* Scene_Buttons(int i) const { return ItemAs<TMenu_Button>(i); }
  int type_count(EMenuLocation action) const;
  bool FindButton(TMenu_Button*& button, EMenuLocation action, int index) const;
  int FindButton(EMenuLocation action, int index) const;
  int Button_Index(const std::vector<EMenuLocation>& locations) const;
  TMenu_Button* FindByName(const std::string& name) const;
  bool Valid_all() const;
  bool Auto_Build_Links(bool all);
  const std::array<std::uint32_t, 16>& RGBA_Palette();

  TColor_Schemes color_schemes;
  TColor32 background = 0, pattern = 0x00FFFFFF, emphasis1 = 0x00AAAAAA, emphasis2 = 0x00555555;
  int HLI_ST = 0;
  std::int64_t HLI_S_PTM = 0, HLI_E_PTM = -1;
  float x_scale = 1.0f, y_scale = 1.0f;
  int clip_width = 0, clip_height = 0;

protected:
  // Scene_Buttons reads the items as TMenu_Button, so this must keep creating that type or one
  // derived from it.
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TMenu_Button>(this); }

private:
  std::array<std::uint32_t, 16> rgba_{};
};

} // namespace qv
