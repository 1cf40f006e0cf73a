/*
 * Declares the tree a menu is made of: a page list holds pages, a page holds blocks, buttons,
 * alignment groups, audio sources and program chains, and a block holds graphics. Each list class
 * here wraps the general Collection, narrows its items to one type through a typed accessor, and
 * overrides NewItem so that the base class can create items of that type. Pages keep a stored size
 * and a separate render size, and the scale factors are the ratio of the two. Blocks also
 * implement IVisualItem, so alignment code can handle them without knowing their class.
 */
#pragma once
// Menu pages: blocks of graphics, alignment groups, buttons, menu audio and program chains,
// and the operations the menu builder and the main window perform on them.
#include "project/menu_animation.h"
#include "project/menu_buttons.h"
#include "project/menu_customizer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

class TMenu_Template;

class TMenu_Graphics : public Collection
{
public:
  using Collection::Collection;
  TMenu_Graphic* Scene_Graphics(int i) const { return ItemAs<TMenu_Graphic>(i); }

protected:
  // The new graphic is given this list as its collection, which is how an item is tied to the list
  // that holds it.
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TMenu_Graphic>(this); }
};

class TMenu_Block : public CollectionItem, public IVisualItem
{
public:
  explicit TMenu_Block(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  TMenu_Scene* Owner_Scene() const;
  // Only mirror_size decides: with zero or a negative size there is no mirror, whatever the other
  // mirror fields hold.
  bool have_mirror() const { return mirror_size > 0; }
  void SetBounds(int L, int T, int W, int H) { Left = L, Top = T, Width = W, Height = H; }
  void ResizeToFit();
  void SetBoundsToGraphicsUnion();
  int Build_File_List(std::vector<std::string>* files) const;
  void make_path_absolute(const std::string& load_path);
  void make_path_relative(const std::string& load_path);

  int Getalign_group() const override { return align_group; }
  int Getparam() const override { return Param; }
  // The last two values are edges, not sizes: Left 10 with Width 100 gives a right edge of 110.
  // SetBoundRect turns the edges back into sizes.
  TRect GetBoundRect() const override { return {Left, Top, Left + Width, Top + Height}; }
  // Integer division drops half a pixel for odd sizes: Left 10 with Width 101 gives 10 + 50 = 60.
  TPoint GetCenter() const override { return {Left + Width / 2, Top + Height / 2}; }
  void SetBoundRect(const TRect& r) override { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
  void SetCenter(TPoint p) override;

  std::string name;
  TMenu_Graphics Gfx;
  TScene_Item_Animations Anim;
  int Alpha = 255;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Param = 0;
  // Starts at -1 rather than 0, so a new block differs from one that was put in group 0.
  int align_group = -1;
  int mirror_size = 0, mirror_start_alpha = 0, mirror_end_alpha = 0;
  ERelativePosition mirror_position = RP_BOTTOM;
  int mirror_distance = 0, mirror_origin = 0;
  float mirror_stretch = 1.0f, mirror_perspective = 0.0f;
};

class TMenu_Blocks : public Collection
{
public:
  using Collection::Collection;
  TMenu_Block* Scene_Items(int i) const { return ItemAs<TMenu_Block>(i); }

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TMenu_Block>(this); }
};

class TAlign_Group : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  // Takes the width before the height, although the fields below are declared the other way round.
  // Values are stored as given, without a range check.
  void SetBounds(int L, int T, int W, int H) { Left = L, Top = T, width = W, height = H; }
  TRect BoundRect() const { return {Left, Top, Left + width, Top + height}; }
  void SetBoundRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
  bool auto_set_bounds(bool horizontal, bool vertical);

  std::string Name;
  EVisualItemAlignment Align = ALIGN_TOPLEFT;
  int Modulo = 0;
  int Left = 0, Top = 0, height = 0, width = 0;
};

class TAlign_Groups : public Collection
{
public:
  using Collection::Collection;
  TAlign_Group* Groups(int i) const { return ItemAs<TAlign_Group>(i); }

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TAlign_Group>(this); }
};

// One menu page. Its member collections are constructed with this page as their owner, and they
// live and die with it.
class TMenu_Scene : public CollectionItem
{
public:
  explicit TMenu_Scene(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  TMenu_Template* Owner_Template() const;
  void Clear();
  void AddRef() { ++Ref_count; }
  // The result is a bit set indexed by EMenuLocation: the template tests it with masks such as 1u
  // << ML_PLAY_CHAPTER.
  EMenuLocations content() const;
  // The template's duration estimates add this sum once for every time they count a page.
  std::int64_t total_duration() const { return intro_duration + main_duration + outro_duration; }
  // A page without a size (a damaged template) renders unscaled rather than dividing by zero.
  float X_Scale() const { return render_width && Width > 0 ? float(render_width) / float(Width) : 1.0f; }
  // Worked out apart from the horizontal scale, so the two can differ. A render height of 576 over
  // a stored height of 480 gives 1.2; a render height of 0 means none is set and gives 1.
  float Y_Scale() const { return render_height && Height > 0 ? float(render_height) / float(Height) : 1.0f; }
  void Setstt_render_width(int v);
  void Setstt_render_height(int v);
  TMenu_Scene* next_page() const { return Neighbour(1); }
  TMenu_Scene* prev_page() const { return Neighbour(-1); }

  bool findgraphic(EMenuLocation loc, int parameter, EGraphicType gtype, TMenu_Graphic*& gfx) const;
  int listgraphics(EMenuLocation loc, EGraphicType gtype, std::vector<TMenu_Graphic*>* list) const;
  int list_all_graphics(EMenuLocations locs, std::vector<TMenu_Graphic*>* list) const;
  int list_all_Buttons(EMenuLocations locs, std::vector<TMenu_Button*>* list) const;
  int list_all_align(int group, std::vector<IVisualItem*>& list) const;
  static TRect Center_Rect(const std::vector<IVisualItem*>& list);
  TRect Gfx_Center_Rect(EMenuLocations locs) const;
  TRect Btn_Center_Rect(EMenuLocations locs) const;
  TPoint Getmax_video_bullet_size(EMenuLocation loc) const;
  int Change_content(EMenuLocation src, EMenuLocation dst);
  void RemoveGfxWithfile(const std::string& fn_lower);
  int build_customizations(TMenu_Customizers& cust_list) const;
  void Select_with_locale(int locale);
  bool Realign();
  std::int64_t TimeStamp_Absolute(std::int64_t ts, EMenuPart origin) const;
  std::int64_t TimeStamp_Relative(std::int64_t ts, EMenuPart origin) const;
  bool TimeStamp_Check(std::int64_t ts, EMenuPart origin) const;
  int PGC_Count() const { return PGC_List.Count(); }
  void make_path_absolute(const std::string& load_path);
  void make_path_relative(const std::string& load_path);
  int Build_File_List(std::vector<std::string>* files) const;

  std::string name;
  EMenuStyle style = MNUS_UNSPECIFIED;
  int kind_index = 0;
  std::string thumb;
  Taudio_sources audios{this};
  TMenu_Blocks blocks{this};
  TMenu_Buttons buttons{this};
  TAlign_Groups aligns{this};
  int Width = 0, Height = 0;
  std::int64_t intro_duration = 0, main_duration = 0, outro_duration = 0;

  // The size the page is to be drawn at, against the stored Width and Height. Zero makes the
  // matching scale 1.
  int render_width = 0, render_height = 0;
  int stt_render_width = 0, stt_render_height = 0;
  TInternal_PGCS PGC_List{this};
  int Ref_count = 0;
  int Base_VobID = 0;
  int Menu_type = 0;

private:
  // The step is relative to this page: next_page passes 1 and prev_page passes -1.
  TMenu_Scene* Neighbour(int step) const;
};

class TMenu_Scenes : public Collection
{
public:
  using PageFactory = std::function<std::unique_ptr<TMenu_Scene>(Collection*)>;
  // The factory is optional. It lets the owner of the list choose the class of page that gets
  // created; a template passes one that calls its own PageClass.
  explicit TMenu_Scenes(Persistent* owner = nullptr, PageFactory factory = {})
      : Collection(owner), factory_(std::move(factory))
  {
  }
  void Assign(const Collection& src) override;

  TMenu_Scene* scenes(int i) const { return ItemAs<TMenu_Scene>(i); }
  int getMenu_pages_count(EMenuStyle kind) const;
  int Getbutton_count(EMenuLocation loc) const;
  int GetScene_with_content_Count(EMenuLocations content) const;
  TMenu_Scene* GetScene_with_content_Pages(EMenuLocations content, int index) const;
  TMenu_Scene* get_page(EMenuStyle kind, int tag) const;
  int IndexOfPage(EMenuStyle kind, int index) const;
  int listgraphics(EMenuStyle page, EMenuLocation loc, EGraphicType gtype,
                   std::vector<TMenu_Graphic*>& list) const;
  bool findbutton(EMenuLocation loc, int parameter, TMenu_Scene*& page, TMenu_Button*& button) const;
  bool findgraphic(EMenuLocation loc, int parameter, EGraphicType gtype, TMenu_Scene*& page,
                   TMenu_Graphic*& gfx) const;
  TMenu_Scene* Scene_of(const TMenu_customizer* cust) const;
  int build_global_customizations(TMenu_Customizers& cust_list, EMenuStyles kinds) const;
  int merge_global_customizations(TMenu_Customizers& cust_list, EMenuStyles kinds) const;
  void make_path_absolute(const std::string& load_path);
  void make_path_relative(const std::string& load_path);

  int aud_settings_PGC = 0, stt_settings_PGC = 0;

protected:
  std::unique_ptr<CollectionItem> NewItem() override
  {
    // The test is needed because calling an empty std::function throws. Without a factory the list
    // makes plain TMenu_Scene pages.
    if (factory_) return factory_(this);
    return std::make_unique<TMenu_Scene>(this);
  }

private:
  // The template's factory captures the template's address, so a list built with it must not
  // outlive that template. As a member of the template it cannot.
  PageFactory factory_;
};

} // namespace qv
