/*
 * Implements the pages of a menu: a page holds blocks, buttons, audio items and alignment groups,
 * and a block holds graphics and animations. Graphics store their position relative to their
 * block, so page coordinates are found through the chain from item to collection to owner, and
 * moving a block carries its graphics along. Alignment works on centres: auto_set_bounds measures
 * a group and stores the area, and Realign later shifts the items within that area. Searches, path
 * conversion and customization lists run from the page collection through the pages down to the
 * blocks.
 */
#include "project/menu_scene.h"

#include "foundation/log.h"
#include "foundation/utils.h"
#include "project/menu_template.h"
#include "project/template_paths.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qv {

// Two empty inputs give a zeroed rectangle, so a caller can start from an empty one and add items
// in a loop. For example, {0,0,10,10} and {5,5,20,8} give {0,0,20,10}.
TRect UnionRect(const TRect& a, const TRect& b)
{
  if (a.IsEmpty()) return b.IsEmpty() ? TRect{} : b;
  if (b.IsEmpty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}

// ---- graphics on a page ----------------------------------------------------------------

TMenu_Block* TMenu_Graphic::Owner_Block() const
{
  // The link runs through the collection. A graphic without a collection, or in one that a block
  // does not own, yields null, and its relative coordinates then serve as page coordinates.
  auto* c = GetCollection();
  return c ? dynamic_cast<TMenu_Block*>(c->Owner()) : nullptr;
}

TMenu_Scene* TMenu_Graphic::owner_scene() const
{
  TMenu_Block* b = Owner_Block();
  return b ? b->Owner_Scene() : nullptr;
}

// The copy joins the collection this graphic is in, and the cast relies on that collection
// creating TMenu_Graphic items. A graphic outside any collection returns null.
TMenu_Graphic* TMenu_Graphic::add_duplicate()
{
  auto* c = GetCollection();
  if (!c) return nullptr;
  auto* g = static_cast<TMenu_Graphic*>(c->Add());
  g->Assign(*this);
  return g;
}

// Adds the block's origin to the stored rectangle: Left 10 in a block at Left 100 becomes 110 on
// the page.
TRect TMenu_Graphic::GetBoundRect() const
{
  TRect r = Relative_BoundRect();
  if (const TMenu_Block* b = Owner_Block())
    r.Left += b->Left, r.Right += b->Left, r.Top += b->Top, r.Bottom += b->Top;
  return r;
}

TPoint TMenu_Graphic::GetCenter() const
{
  TPoint p = Relative_Center();
  if (const TMenu_Block* b = Owner_Block()) p.X += b->Left, p.Y += b->Top;
  return p;
}

// Reverses GetBoundRect by taking the block's origin off before storing. The block itself is
// neither moved nor resized.
void TMenu_Graphic::SetBoundRect(const TRect& r)
{
  TRect rel = r;
  if (const TMenu_Block* b = Owner_Block())
    rel.Left -= b->Left, rel.Right -= b->Left, rel.Top -= b->Top, rel.Bottom -= b->Top;
  SetBounds(rel.Left, rel.Top, rel.Width(), rel.Height());
}

// Moves by the distance between the present and the wanted page centre. The block's origin drops
// out of that difference, so the result can be added to the relative position directly.
void TMenu_Graphic::SetCenter(TPoint p)
{
  const TPoint c = GetCenter();
  Left += p.X - c.X;
  Top += p.Y - c.Y;
  bounds_defined_ = true;
}

// ---- blocks ----------------------------------------------------------------------------

TMenu_Block::TMenu_Block(Collection* c) : CollectionItem(c), Gfx(this), Anim(this) {}

const PropTable& TMenu_Block::Props() const
{
  using T = TMenu_Block;
  // Turns a member pointer into the getter, setter and default that the builder takes, so the
  // integer fields can be listed as data and added in a loop.
  auto i = [](int T::*f, std::int64_t def) {
    return std::tuple{[f](const T& o) { return o.*f; }, [f](T& o, std::int64_t v) { o.*f = int(v); }, def};
  };
  // The lambda is called on the spot and only once, when the static is initialised. It is needed
  // because the loops cannot be part of one chained builder expression.
  static const PropTable t = [&] {
    PropBuilder<T> b;
    b.Str(
         "name", [](const T& o) { return o.name; }, [](T& o, const std::string& v) { o.name = v; })
        .Coll("Gfx", [](T& o) { return &o.Gfx; })
        .Coll("Anim", [](T& o) { return &o.Anim; });
    const std::pair<const char*, std::tuple<int T::*, std::int64_t>> ints[] = {
        {"Alpha", {&T::Alpha, 255}},
        {"Left", {&T::Left, 0}},
        {"Top", {&T::Top, 0}},
        {"Width", {&T::Width, 0}},
        {"Height", {&T::Height, 0}},
        {"Param", {&T::Param, 0}},
        {"align_group", {&T::align_group, -1}},
        {"mirror_size", {&T::mirror_size, 0}},
        {"mirror_start_alpha", {&T::mirror_start_alpha, 0}},
        {"mirror_end_alpha", {&T::mirror_end_alpha, 0}}};
    for (const auto& [name, fd] : ints) {
      auto [get, set, def] = i(std::get<0>(fd), std::get<1>(fd));
      b.Int(name, get, set).Default(def);
    }
    // The upper bound 3 is RP_BOTTOM, the last enumerator, so a stored 7 is read as RP_BOTTOM.
    b.Enum(
         "mirror_position", RelativePositionNames(), [](const T& o) { return o.mirror_position; },
         [](T& o, int v) { o.mirror_position = ERelativePosition(std::clamp(v, 0, 3)); })
        .Default(std::int64_t{RP_BOTTOM});
    for (const auto& [name, f] :
         {std::pair{"mirror_distance", &T::mirror_distance}, std::pair{"mirror_origin", &T::mirror_origin}}) {
      auto [get, set, def] = i(f, 0);
      b.Int(name, get, set).Default(def);
    }
    b.Float(
         "mirror_stretch", FloatSize::Single, [](const T& o) { return o.mirror_stretch; },
         [](T& o, double v) { o.mirror_stretch = float(v); })
        .Initial(1.0)
        .Float(
            "mirror_perspective", FloatSize::Single, [](const T& o) { return o.mirror_perspective; },
            [](T& o, double v) { o.mirror_perspective = float(v); });
    return b.Done();
  }();
  return t;
}

// A destination that is not a block is left untouched. The graphics need no adjustment after the
// copy because their coordinates are relative to the block.
void TMenu_Block::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<TMenu_Block*>(&dest);
  if (!d) return;
  d->name = name;
  d->Width = Width, d->Alpha = Alpha, d->Top = Top, d->Height = Height, d->Left = Left;
  d->Gfx.Assign(Gfx);
  d->Anim.Assign(Anim);
  d->align_group = align_group, d->Param = Param;
  d->mirror_size = mirror_size, d->mirror_start_alpha = mirror_start_alpha,
  d->mirror_end_alpha = mirror_end_alpha;
  d->mirror_position = mirror_position, d->mirror_distance = mirror_distance,
  d->mirror_origin = mirror_origin;
  d->mirror_stretch = mirror_stretch, d->mirror_perspective = mirror_perspective;
}

TMenu_Scene* TMenu_Block::Owner_Scene() const
{
  auto* c = GetCollection();
  return c ? dynamic_cast<TMenu_Scene*>(c->Owner()) : nullptr;
}

// Halves are cut to whole units: Left 10 and Width 5 give a centre of 12, so asking for 20 moves
// the block by 8 to Left 18. Animations hold positions of their own and must get the same offset,
// while graphics follow the block by themselves.
void TMenu_Block::SetCenter(TPoint p)
{
  const int dx = p.X - (Left + Width / 2), dy = p.Y - (Top + Height / 2);
  Left += dx, Top += dy;
  Anim.offset_center(dx, dy);
}

// Fits the block around its graphics without moving them on the page. With the block at Left 100
// and graphics at 10 and 30, the union starts at 110; the graphics become 0 and 20 and the block
// goes to 110. A block without graphics keeps its bounds.
void TMenu_Block::SetBoundsToGraphicsUnion()
{
  if (Gfx.Count() == 0) return;
  TRect u;
  for (int i = 0; i < Gfx.Count(); ++i) {
    TRect r = Gfx.Scene_Graphics(i)->Relative_BoundRect();
    r.Left += Left, r.Right += Left, r.Top += Top, r.Bottom += Top;
    u = UnionRect(u, r);
  }
  // This must come before SetBoundRect, because the correction is the distance between the block's
  // old origin and the new one.
  for (int i = 0; i < Gfx.Count(); ++i) {
    TMenu_Graphic* g = Gfx.Scene_Graphics(i);
    g->Left += Left - u.Left;
    g->Top += Top - u.Top;
  }
  SetBoundRect(u);
}

// Makes the block match its graphics as SetBoundsToGraphicsUnion does, and also adapts the
// animations, whose sizes are scaled and whose positions are shifted.
void TMenu_Block::ResizeToFit()
{
  TRect u;
  for (int i = 0; i < Gfx.Count(); ++i)
    u = UnionRect(u, Gfx.Scene_Graphics(i)->GetBoundRect());
  if (u == GetBoundRect()) return;
  // The factors need the old size, so they are taken before Width and Height are overwritten:
  // going from 100 to 150 gives 1.5, and an animation width of 100 becomes 150. An old size of 0
  // gives a factor of 1 and avoids a division by zero.
  const float sx = Width > 0 ? float(u.Width()) / float(Width) : 1.0f;
  const float sy = Height > 0 ? float(u.Height()) / float(Height) : 1.0f;
  const int oldL = Left, oldT = Top;
  Left = u.Left, Top = u.Top;
  for (int i = 0; i < Anim.Count(); ++i) {
    TScene_Item_Animation* a = Anim.Animations(i);
    // Fields equal to kStaticValue hold a marker rather than a measure and must stay exactly as
    // they are.
    if (a->width != kStaticValue) a->width = int(std::lrint(double(sx) * a->width));
    if (a->height != kStaticValue) a->height = int(std::lrint(double(sy) * a->height));
    if (a->left != kStaticValue) a->left += u.Left - oldL;
    if (a->top != kStaticValue) a->top += u.Top - oldT;
  }
  Width = u.Width(), Height = u.Height();
  // The graphics shift against the block's movement, which keeps their page position.
  if (u.Left != oldL || u.Top != oldT)
    for (int i = 0; i < Gfx.Count(); ++i) {
      Gfx.Scene_Graphics(i)->Left += oldL - u.Left;
      Gfx.Scene_Graphics(i)->Top += oldT - u.Top;
    }
}

// Text and audio graphics add nothing. Names are not compared, so a file used by two graphics is
// listed and counted twice; a null list only counts.
int TMenu_Block::Build_File_List(std::vector<std::string>* files) const
{
  int n = 0;
  for (int i = 0; i < Gfx.Count(); ++i) {
    const TMenu_Graphic* g = Gfx.Scene_Graphics(i);
    if (g->gfx_type == GT_BITMAP) n += g->Build_File_List(files);
    if (g->gfx_type == GT_VIDEO) {
      n += g->Build_File_List(files);
      // For a video the Style is handled as a second file name, so it is counted as well. The two
      // path methods below convert it for the same reason, but leave the Style of a bitmap alone.
      if (!g->Style.empty()) {
        ++n;
        if (files) files->push_back(g->Style);
      }
    }
  }
  return n;
}

// Only bitmaps and videos hold paths. A text graphic must be skipped, or its wording would be
// expanded like a file name.
void TMenu_Block::make_path_absolute(const std::string& load_path)
{
  for (int i = 0; i < Gfx.Count(); ++i) {
    TMenu_Graphic* g = Gfx.Scene_Graphics(i);
    if (g->gfx_type != GT_BITMAP && g->gfx_type != GT_VIDEO) continue;
    g->make_path_absolute(load_path);
    if (g->gfx_type == GT_VIDEO && !g->Style.empty()) g->Style = UniExpandTemplatePath(load_path, g->Style);
  }
}

// Counterpart of make_path_absolute that covers the same fields. A field added to one of the two
// belongs in the other as well.
void TMenu_Block::make_path_relative(const std::string& load_path)
{
  for (int i = 0; i < Gfx.Count(); ++i) {
    TMenu_Graphic* g = Gfx.Scene_Graphics(i);
    if (g->gfx_type != GT_BITMAP && g->gfx_type != GT_VIDEO) continue;
    g->make_path_relative(load_path);
    if (g->gfx_type == GT_VIDEO && !g->Style.empty()) g->Style = UniRelativeTemplatePath(load_path, g->Style);
  }
}

// ---- alignment groups ------------------------------------------------------------------

const PropTable& TAlign_Group::Props() const
{
  using T = TAlign_Group;
  // Align is clamped to 0 to 4, the range of EVisualItemAlignment. Modulo is stored unchecked;
  // Realign corrects values below 1 before dividing by it.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "Name", [](const T& o) { return o.Name; }, [](T& o, const std::string& v) { o.Name = v; })
          .Enum(
              "Align", AlignmentNames(), [](const T& o) { return o.Align; },
              [](T& o, int v) { o.Align = EVisualItemAlignment(std::clamp(v, 0, 4)); })
          .Int(
              "Modulo", [](const T& o) { return o.Modulo; }, [](T& o, std::int64_t v) { o.Modulo = int(v); })
          .Int(
              "Left", [](const T& o) { return o.Left; }, [](T& o, std::int64_t v) { o.Left = int(v); })
          .Default(std::int64_t{0})
          .Int(
              "Top", [](const T& o) { return o.Top; }, [](T& o, std::int64_t v) { o.Top = int(v); })
          .Default(std::int64_t{0})
          .Int(
              "height", [](const T& o) { return o.height; }, [](T& o, std::int64_t v) { o.height = int(v); })
          .Default(std::int64_t{0})
          .Int(
              "width", [](const T& o) { return o.width; }, [](T& o, std::int64_t v) { o.width = int(v); })
          .Default(std::int64_t{0})
          .Done();
  return t;
}

void TAlign_Group::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TAlign_Group*>(&dest)) {
    d->Name = Name, d->Align = Align, d->Modulo = Modulo;
    d->Left = Left, d->Top = Top, d->height = height, d->width = width;
  }
}

// Records where the group's items stand now, measured between their centres and not their edges,
// as the area for Realign. Returns false if the group is not on a page or no item belongs to it.
bool TAlign_Group::auto_set_bounds(bool horizontal, bool vertical)
{
  auto* c = GetCollection();
  auto* page = c ? dynamic_cast<TMenu_Scene*>(c->Owner()) : nullptr;
  if (!page) return false;
  std::vector<IVisualItem*> items;
  const int n = page->list_all_align(Index(), items);
  if (n > 0) SetBoundRect(TMenu_Scene::Center_Rect(items));
  // An axis that is not wanted gets size 0, and Realign leaves such an axis alone. This happens
  // even if the group has no items.
  if (!horizontal) Left = 0, width = 0;
  if (!vertical) Top = 0, height = 0;
  return n > 0;
}

// ---- pages -----------------------------------------------------------------------------

TMenu_Scene::TMenu_Scene(Collection* c) : CollectionItem(c) {}

const PropTable& TMenu_Scene::Props() const
{
  using T = TMenu_Scene;
  // The nested collections are handed over by address, so the table works on the page's own
  // blocks, buttons, audios and aligns.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "name", [](const T& o) { return o.name; }, [](T& o, const std::string& v) { o.name = v; })
          .Enum(
              "style", MenuStyleNames(), [](const T& o) { return o.style; },
              [](T& o, int v) { o.style = EMenuStyle(std::clamp(v, 0, int(MNUS_BONUS))); })
          .Int(
              "kind_index", [](const T& o) { return o.kind_index; },
              [](T& o, std::int64_t v) { o.kind_index = int(v); })
          .Str(
              "thumb", [](const T& o) { return o.thumb; }, [](T& o, const std::string& v) { o.thumb = v; })
          .Coll("audios", [](T& o) { return &o.audios; })
          .Coll("blocks", [](T& o) { return &o.blocks; })
          .Coll("buttons", [](T& o) { return &o.buttons; })
          .Coll("aligns", [](T& o) { return &o.aligns; })
          .Int(
              "Width", [](const T& o) { return o.Width; }, [](T& o, std::int64_t v) { o.Width = int(v); })
          .Int(
              "Height", [](const T& o) { return o.Height; }, [](T& o, std::int64_t v) { o.Height = int(v); })
          .Int64(
              "intro_duration", [](const T& o) { return o.intro_duration; },
              [](T& o, std::int64_t v) { o.intro_duration = v; })
          .Int64(
              "main_duration", [](const T& o) { return o.main_duration; },
              [](T& o, std::int64_t v) { o.main_duration = v; })
          .Int64(
              "outro_duration", [](const T& o) { return o.outro_duration; },
              [](T& o, std::int64_t v) { o.outro_duration = v; })
          .Done();
  return t;
}

// The render size set through Setstt_render_width and Setstt_render_height is not among the copied
// members.
void TMenu_Scene::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<TMenu_Scene*>(&dest);
  if (!d) return;
  d->Width = Width;
  d->intro_duration = intro_duration, d->main_duration = main_duration, d->outro_duration = outro_duration;
  d->Height = Height;
  d->name = name;
  d->style = style;
  d->audios.Assign(audios);
  d->blocks.Assign(blocks);
  d->buttons.Assign(buttons);
  d->aligns.Assign(aligns);
  d->kind_index = kind_index;
  d->thumb = thumb;
  d->Menu_type = Menu_type;
  d->PGC_List.Assign(PGC_List);
  d->Ref_count = Ref_count;
}

TMenu_Template* TMenu_Scene::Owner_Template() const
{
  auto* c = GetCollection();
  return c ? dynamic_cast<TMenu_Template*>(c->Owner()) : nullptr;
}

// Style, kind_index, thumb and the alignment groups are kept; size, durations, name and the
// visible and audible items go.
void TMenu_Scene::Clear()
{
  Width = Height = 0;
  intro_duration = main_duration = outro_duration = 0;
  name.clear();
  blocks.Clear();
  buttons.Clear();
  audios.Clear();
}

// Collects the locations of the graphics as a bit set; buttons do not count. A page with graphics
// at ML_PAGE_TITLE (1) and ML_PLAY (9) gives bits 1 and 9, which is 514.
EMenuLocations TMenu_Scene::content() const
{
  EMenuLocations set = 0;
  for (int b = 0; b < blocks.Count(); ++b)
    for (int g = 0; g < blocks.Scene_Items(b)->Gfx.Count(); ++g)
      set |= 1u << blocks.Scene_Items(b)->Gfx.Scene_Graphics(g)->Location;
  return set;
}

// The scale is derived from Width at the time of the call, so the page size has to be set first. A
// page 720 wide rendered at 1440 gets a factor of 2; a page without a width gets 1.
void TMenu_Scene::Setstt_render_width(int v)
{
  stt_render_width = v;
  buttons.x_scale = Width > 0 ? float(v) / float(Width) : 1.0f;
  buttons.clip_width = v;
}

void TMenu_Scene::Setstt_render_height(int v)
{
  stt_render_height = v;
  buttons.y_scale = Height > 0 ? float(v) / float(Height) : 1.0f;
  buttons.clip_height = v;
}

// Steps through kind_index within the same style, not through the order of the collection: from
// index 2, a step of -1 looks for index 1. A gap in the numbering or the end of the row returns
// null.
TMenu_Scene* TMenu_Scene::Neighbour(int step) const
{
  auto* c = GetCollection();
  if (!c) return nullptr;
  for (int i = 0; i < c->Count(); ++i)
    if (auto* s = c->ItemAs<TMenu_Scene>(i);
        s != this && s->style == style && s->kind_index == kind_index + step)
      return s;
  return nullptr;
}

// Returns the first match in block order and leaves gfx unchanged if there is none. GT_ALL accepts
// every type here, and customizable() plays no part.
bool TMenu_Scene::findgraphic(EMenuLocation loc, int parameter, EGraphicType gtype, TMenu_Graphic*& gfx) const
{
  for (int b = 0; b < blocks.Count(); ++b)
    for (int g = 0; g < blocks.Scene_Items(b)->Gfx.Count(); ++g) {
      TMenu_Graphic* x = blocks.Scene_Items(b)->Gfx.Scene_Graphics(g);
      if (x->Location == loc && x->param == parameter && (gtype == GT_ALL || x->gfx_type == gtype))
        return gfx = x, true;
    }
  return false;
}

// Lists only customizable graphics, which includes those with an empty value. Unlike in
// findgraphic, GT_ALL is no wildcard: the type must match exactly. Matches are appended, so the
// caller clears the list if needed.
int TMenu_Scene::listgraphics(EMenuLocation loc, EGraphicType gtype, std::vector<TMenu_Graphic*>* list) const
{
  int n = 0;
  for (int b = 0; b < blocks.Count(); ++b)
    for (int g = 0; g < blocks.Scene_Items(b)->Gfx.Count(); ++g) {
      TMenu_Graphic* x = blocks.Scene_Items(b)->Gfx.Scene_Graphics(g);
      if (x->customizable() && x->gfx_type == gtype && x->Location == loc) {
        ++n;
        if (list) list->push_back(x);
      }
    }
  return n;
}

// Takes several locations at once as a bit set and ignores type and customizability. Matches are
// appended to the list, and a null list only counts.
int TMenu_Scene::list_all_graphics(EMenuLocations locs, std::vector<TMenu_Graphic*>* list) const
{
  int n = 0;
  for (int b = 0; b < blocks.Count(); ++b)
    for (int g = 0; g < blocks.Scene_Items(b)->Gfx.Count(); ++g) {
      TMenu_Graphic* x = blocks.Scene_Items(b)->Gfx.Scene_Graphics(g);
      if (locs & (1u << x->Location)) {
        ++n;
        if (list) list->push_back(x);
      }
    }
  return n;
}

int TMenu_Scene::list_all_Buttons(EMenuLocations locs, std::vector<TMenu_Button*>* list) const
{
  int n = 0;
  for (int i = 0; i < buttons.Count(); ++i)
    if (locs & (1u << buttons.Scene_Buttons(i)->location)) {
      ++n;
      if (list) list->push_back(buttons.Scene_Buttons(i));
    }
  return n;
}

// A block and the graphics inside it are tested separately, so both can be in one group. The list
// may already hold items; only the newly added ones are counted in the result.
int TMenu_Scene::list_all_align(int group, std::vector<IVisualItem*>& list) const
{
  const std::size_t before = list.size();
  for (int b = 0; b < blocks.Count(); ++b) {
    TMenu_Block* blk = blocks.Scene_Items(b);
    if (blk->align_group == group) list.push_back(blk);
    for (int g = 0; g < blk->Gfx.Count(); ++g)
      if (blk->Gfx.Scene_Graphics(g)->align_group == group) list.push_back(blk->Gfx.Scene_Graphics(g));
  }
  for (int i = 0; i < buttons.Count(); ++i)
    if (buttons.Scene_Buttons(i)->align_group == group) list.push_back(buttons.Scene_Buttons(i));
  return int(list.size() - before);
}

// Spans the centres of the items, so a single item gives a rectangle of zero size at its centre.
TRect TMenu_Scene::Center_Rect(const std::vector<IVisualItem*>& list)
{
  TRect r{INT_MAX, INT_MAX, 0, 0};
  for (const IVisualItem* v : list) {
    const TPoint c = v->GetCenter();
    r.Left = std::min(r.Left, c.X), r.Right = std::max(r.Right, c.X);
    r.Top = std::min(r.Top, c.Y), r.Bottom = std::max(r.Bottom, c.Y);
  }
  // With an empty list the INT_MAX start values would remain; taking over the opposite side turns
  // the result into a zeroed rectangle.
  if (r.Left == INT_MAX) r.Left = r.Right;
  if (r.Top == INT_MAX) r.Top = r.Bottom;
  return r;
}

TRect TMenu_Scene::Gfx_Center_Rect(EMenuLocations locs) const
{
  std::vector<TMenu_Graphic*> g;
  list_all_graphics(locs, &g);
  return Center_Rect(std::vector<IVisualItem*>(g.begin(), g.end()));
}

TRect TMenu_Scene::Btn_Center_Rect(EMenuLocations locs) const
{
  std::vector<TMenu_Button*> b;
  list_all_Buttons(locs, &b);
  return Center_Rect(std::vector<IVisualItem*>(b.begin(), b.end()));
}

// Width and height are maximised independently: graphics of 40 x 10 and 20 x 30 give 40 x 30, a
// size neither of them has. Only customizable videos are measured, since listgraphics does the
// filtering.
TPoint TMenu_Scene::Getmax_video_bullet_size(EMenuLocation loc) const
{
  TPoint p;
  std::vector<TMenu_Graphic*> g;
  listgraphics(loc, GT_VIDEO, &g);
  for (auto* x : g)
    p.X = std::max(p.X, x->Width), p.Y = std::max(p.Y, x->Height);
  return p;
}

// Moves graphics and buttons alike from one location to another and returns how many were
// affected. param is kept, so the items can be found under the new location with the old number.
int TMenu_Scene::Change_content(EMenuLocation src, EMenuLocation dst)
{
  int n = 0;
  std::vector<TMenu_Graphic*> g;
  list_all_graphics(1u << src, &g);
  for (auto* x : g)
    x->Location = dst, ++n;
  for (int i = 0; i < buttons.Count(); ++i)
    if (buttons.Scene_Buttons(i)->location == src) buttons.Scene_Buttons(i)->location = dst, ++n;
  return n;
}

// Matches fn_lower anywhere in the lower-cased value, so bg.png also hits mybg.png. The argument
// must already be in lower case, and an empty one matches every graphic.
void TMenu_Scene::RemoveGfxWithfile(const std::string& fn_lower)
{
  for (int b = 0; b < blocks.Count(); ++b) {
    auto& gfx = blocks.Scene_Items(b)->Gfx;
    // Runs backwards because Delete moves the later items up; going forwards would skip the one
    // after a deleted graphic.
    for (int g = gfx.Count() - 1; g >= 0; --g) {
      const std::string v = AsciiLower(gfx.Scene_Graphics(g)->value());
      if (v.find(fn_lower) != std::string::npos) gfx.Delete(g);
    }
  }
}

// Appends one customizer for each graphic and audio item that may be changed, and returns the
// number added. The list is not cleared, which lets several pages fill the same one.
int TMenu_Scene::build_customizations(TMenu_Customizers& cust_list) const
{
  int n = 0;
  for (int b = 0; b < blocks.Count(); ++b)
    for (int g = 0; g < blocks.Scene_Items(b)->Gfx.Count(); ++g) {
      const TMenu_Graphic* x = blocks.Scene_Items(b)->Gfx.Scene_Graphics(g);
      // Graphics at these four locations get no entry here, even if they are customizable.
      if (!x->customizable() || x->Location == ML_PLAY_EPISODE || x->Location == ML_PLAY_CHAPTER ||
          x->Location == ML_SET_AUD || x->Location == ML_SET_STT)
        continue;
      auto* c = static_cast<TMenu_customizer*>(cust_list.Add());
      c->Assign(*x);
      c->time_slices.Build_time_slices(x->src_start_pts(), total_duration(), 1, 0);
      c->menu_style = style;
      ++n;
    }
  for (int i = 0; i < audios.Count(); ++i) {
    const Taudio_source* a = audios.audio_sources(i);
    if (!a->customizable()) continue;
    auto* c = static_cast<TMenu_customizer*>(cust_list.Add());
    // The call names the base class, so only the loadable part is copied. Type, original type and
    // location have to be set by hand afterwards.
    a->TLoadable_element::AssignTo(*c);
    c->gfx_type = c->original_type = GT_AUDIO;
    c->Location = ML_AUDIO_BULLET;
    c->time_slices.Build_time_slices(a->src_start_pts, total_duration(), 1, 0);
    c->menu_style = style;
    ++n;
  }
  return n;
}

namespace {

// Keeps one language variant among items of a list (graphics of a block, buttons of a page).
template <class Item, class Equivalent>
void SelectVariants(Collection& coll, int locale, Equivalent equivalent)
{
  for (int i = 0; i < coll.Count() - 1; ++i) {
    Item* k = coll.ItemAs<Item>(i);
    int j = i + 1;
    while (j < coll.Count()) {
      Item* x = coll.ItemAs<Item>(j);
      // Items with the same locale are not variants of each other, so neither replaces the other.
      if (!equivalent(*k, *x) || k->Locale == x->Locale) {
        ++j;
        continue;
      }
      // For a pair of variants the wanted locale is preferred, then the neutral locale 0, then the
      // one already held. With 1033 wanted, a held item of locale 0 gives way to one of 1033.
      if (k->Locale == locale) {
        coll.Delete(j);
      } else if (x->Locale == locale || x->Locale == 0) {
        const int at = k->Index();
        coll.Delete(at);
        k = x;
        if (at < j) --j; // the kept item moved up by one
      } else {
        coll.Delete(j);
      }
    }
  }
}

} // namespace

// Graphics are compared only within their own block, whereas buttons are compared across the page.
// Items not preferred are deleted, so this belongs on a copy if the other languages are still
// needed.
void TMenu_Scene::Select_with_locale(int locale)
{
  for (int b = 0; b < blocks.Count(); ++b)
    SelectVariants<TMenu_Graphic>(
        blocks.Scene_Items(b)->Gfx, locale,
        [](const TMenu_Graphic& a, const TMenu_Graphic& x) { return a.is_equivalent(x); });
  SelectVariants<TMenu_Button>(
      buttons, locale, [](const TMenu_Button& a, const TMenu_Button& x) { return a.is_equivalent(x); });
}

// Moves the items of incompletely filled groups within the area stored in each group. Returns true
// if at least one group went through an alignment; groups that are empty, full or without an area
// are passed over.
bool TMenu_Scene::Realign()
{
  bool any = false;
  for (int gi = 0; gi < aligns.Count(); ++gi) {
    TAlign_Group* g = aligns.Groups(gi);
    std::vector<IVisualItem*> items;
    if (list_all_align(gi, items) == 0) continue;
    // Modulo is the divisor of the remainders below, and dividing by 0 is undefined. The corrected
    // value is stored in the group, so the next call does not warn again.
    if (g->Modulo < 1) {
      LogAddFmt(LK_WARNING, "Alignment group \"%s\" has a modulo of %d, taken as 1", {g->Name, g->Modulo});
      g->Modulo = 1;
    }
    // m becomes the highest slot in use, where a slot is param modulo the group size: params 0, 1
    // and 2 with a Modulo of 4 give m = 2.
    int m = -1;
    for (auto* v : items)
      m = std::max(m, v->Getparam() % g->Modulo);
    // If the last slot is taken, the group is full and stays as it is. With a Modulo of 1 each
    // remainder of a non-negative param is 0, which already counts as full.
    if (m < 0 || m == g->Modulo - 1) continue;
    // A size of 0 switches an axis off; auto_set_bounds uses this for the directions it was not
    // asked to measure.
    const bool h = g->width > 0, vert = g->height > 0;
    if (!h && !vert) continue;
    const TRect R = Center_Rect(items);
    // Gives all items the same offset, which preserves their spacing; the first three alignments
    // rely on this.
    auto move_all = [&items](int dx, int dy) {
      for (auto* v : items) {
        const TPoint c = v->GetCenter();
        v->SetCenter({c.X + dx, c.Y + dy});
      }
    };
    switch (g->Align) {
    case ALIGN_TOPLEFT:
      move_all(h ? g->Left - R.Left : 0, vert ? g->Top - R.Top : 0);
      break;
    // Brings the middle of the centres to the middle of the area. With an area from 100 of width
    // 200 and centres from 50 to 150, the offset is 100 + (200 - 200) / 2 = 100, which moves the
    // middle from 100 to 200.
    case ALIGN_CENTER:
      move_all(h ? g->Left + (g->width - R.Right - R.Left) / 2 : 0,
               vert ? g->Top + (g->height - R.Top - R.Bottom) / 2 : 0);
      break;
    case ALIGN_BOTTOMRIGHT:
      move_all(h ? g->Left + g->width - R.Right : 0, vert ? g->Top + g->height - R.Bottom : 0);
      break;
    case ALIGN_SPACE_EQUALLY:
      // A single slot has nothing to be spaced against, and m is the divisor below. The continue
      // belongs to the outer loop, so the group is not reported as realigned.
      if (m == 0) continue;
      for (auto* v : items) {
        TPoint c = v->GetCenter();
        const int slot = v->Getparam() % g->Modulo;
        // The used slots spread over the full area, with the first and last on its edges: m = 2
        // and a width of 200 from 100 give centres at 100, 200 and 300. Items sharing a slot get
        // the same coordinate.
        if (h) c.X = int(std::lrint(double(slot * g->width) / m)) + g->Left;
        if (vert) c.Y = int(std::lrint(double(slot * g->height) / m)) + g->Top;
        v->SetCenter(c);
      }
      break;
    case ALIGN_SPACE_EQUALLY_WITH_MARGIN: {
      const int n = m + 1;
      // Divides the area into one cell per slot and starts half a cell in. Three slots on a width
      // of 300 from 0 give a margin of 50 and centres at 50, 150 and 250.
      const int mx = h ? g->width / (2 * n) : 0, my = vert ? g->height / (2 * n) : 0;
      for (auto* v : items) {
        TPoint c = v->GetCenter();
        const int slot = v->Getparam() % g->Modulo;
        if (h) c.X = int(std::lrint(double(slot * g->width) / n)) + g->Left + mx;
        if (vert) c.Y = int(std::lrint(double(slot * g->height) / n)) + g->Top + my;
        v->SetCenter(c);
      }
      break;
    }
    default:
      continue;
    }
    any = true;
  }
  return any;
}

// Converts a time counted from the start of a part into one counted from the start of the page.
// With an intro of 10 and a main part of 50, time 5 becomes 15 for MNUP_MAIN and 65 for
// MNUP_OUTRO. The intro starts at 0 and needs no shift.
std::int64_t TMenu_Scene::TimeStamp_Absolute(std::int64_t ts, EMenuPart origin) const
{
  if (origin == MNUP_MAIN) return ts + intro_duration;
  if (origin == MNUP_OUTRO) return ts + intro_duration + main_duration;
  return ts;
}

// Undoes TimeStamp_Absolute for the same origin. The result is negative if the time lies before
// the start of that part.
std::int64_t TMenu_Scene::TimeStamp_Relative(std::int64_t ts, EMenuPart origin) const
{
  if (origin == MNUP_MAIN) return ts - intro_duration;
  if (origin == MNUP_OUTRO) return ts - intro_duration - main_duration;
  return ts;
}

// Expects a time relative to origin. It may reach back to the start of the page but not beyond the
// end of its part: with an intro of 10 and a main part of 50, MNUP_MAIN accepts -10 to 50.
bool TMenu_Scene::TimeStamp_Check(std::int64_t ts, EMenuPart origin) const
{
  // A page without a duration offers nothing to measure against, so any time is accepted.
  if (total_duration() == 0) return true;
  switch (origin) {
  case MNUP_NONE:
    return ts >= 0 && ts <= total_duration();
  case MNUP_INTRO:
    return ts >= 0 && ts <= intro_duration;
  case MNUP_MAIN:
    return ts + intro_duration >= 0 && ts <= main_duration;
  case MNUP_OUTRO:
    return ts + intro_duration + main_duration >= 0 && ts <= outro_duration;
  }
  return false;
}

// An empty thumb means that there is none and must stay empty instead of becoming the load path.
void TMenu_Scene::make_path_absolute(const std::string& load_path)
{
  if (!thumb.empty()) thumb = UniExpandTemplatePath(load_path, thumb);
  for (int i = 0; i < blocks.Count(); ++i)
    blocks.Scene_Items(i)->make_path_absolute(load_path);
  for (int i = 0; i < buttons.Count(); ++i)
    buttons.Scene_Buttons(i)->make_path_absolute(load_path);
  for (int i = 0; i < audios.Count(); ++i)
    audios.audio_sources(i)->make_path_absolute(load_path);
}

void TMenu_Scene::make_path_relative(const std::string& load_path)
{
  if (!thumb.empty()) thumb = UniRelativeTemplatePath(load_path, thumb);
  for (int i = 0; i < blocks.Count(); ++i)
    blocks.Scene_Items(i)->make_path_relative(load_path);
  for (int i = 0; i < buttons.Count(); ++i)
    buttons.Scene_Buttons(i)->make_path_relative(load_path);
  for (int i = 0; i < audios.Count(); ++i)
    audios.audio_sources(i)->make_path_relative(load_path);
}

// The order is thumb, blocks, buttons, audios. Callers can pass null first to learn the number and
// then pass a list.
int TMenu_Scene::Build_File_List(std::vector<std::string>* files) const
{
  int n = 0;
  if (!thumb.empty()) {
    ++n;
    if (files) files->push_back(thumb);
  }
  for (int i = 0; i < blocks.Count(); ++i)
    n += blocks.Scene_Items(i)->Build_File_List(files);
  for (int i = 0; i < buttons.Count(); ++i)
    n += buttons.Scene_Buttons(i)->Build_File_List(files);
  for (int i = 0; i < audios.Count(); ++i)
    n += audios.audio_sources(i)->Build_File_List(files);
  return n;
}

// ---- page collection -------------------------------------------------------------------

void TMenu_Scenes::Assign(const Collection& src)
{
  Collection::Assign(src);
  // These two members belong to the collection and not to its pages, so the base class does not
  // know them. A source of another collection type leaves them unchanged.
  if (auto* s = dynamic_cast<const TMenu_Scenes*>(&src))
    aud_settings_PGC = s->aud_settings_PGC, stt_settings_PGC = s->stt_settings_PGC;
}

int TMenu_Scenes::getMenu_pages_count(EMenuStyle kind) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += scenes(i)->style == kind;
  return n;
}

int TMenu_Scenes::Getbutton_count(EMenuLocation loc) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += scenes(i)->buttons.type_count(loc);
  return n;
}

// A page counts only if it has all the requested locations; further ones do no harm. An empty set
// is met by each page.
int TMenu_Scenes::GetScene_with_content_Count(EMenuLocations content) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += (scenes(i)->content() & content) == content;
  return n;
}

// index counts only the pages that match, starting at 0. The decrement stands behind the && and
// therefore runs for matching pages alone.
TMenu_Scene* TMenu_Scenes::GetScene_with_content_Pages(EMenuLocations content, int index) const
{
  for (int i = 0; i < Count(); ++i)
    if ((scenes(i)->content() & content) == content && index-- == 0) return scenes(i);
  return nullptr;
}

// Looks for the kind_index stored in the page, whereas IndexOfPage counts pages of a kind by their
// order in the collection.
TMenu_Scene* TMenu_Scenes::get_page(EMenuStyle kind, int tag) const
{
  for (int i = 0; i < Count(); ++i)
    if (scenes(i)->style == kind && scenes(i)->kind_index == tag) return scenes(i);
  return nullptr;
}

// Returns a position counted from 1, leaving 0 for not found; a negative index is treated as 0.
// With the pages root, chapter, chapter, index 1 of the chapter kind returns 3.
int TMenu_Scenes::IndexOfPage(EMenuStyle kind, int index) const
{
  int k = std::max(index, 0);
  for (int i = 0; i < Count(); ++i)
    if (scenes(i)->style == kind && k-- == 0) return i + 1;
  return 0;
}

// Clears the list once here, because the method of the page only appends and all pages of the kind
// share the list.
int TMenu_Scenes::listgraphics(EMenuStyle page, EMenuLocation loc, EGraphicType gtype,
                               std::vector<TMenu_Graphic*>& list) const
{
  list.clear();
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (scenes(i)->style == page) n += scenes(i)->listgraphics(loc, gtype, &list);
  return n;
}

// page and button are set together and only on success, so the caller must test the result before
// using them.
bool TMenu_Scenes::findbutton(EMenuLocation loc, int parameter, TMenu_Scene*& page,
                              TMenu_Button*& button) const
{
  for (int i = 0; i < Count(); ++i)
    for (int k = 0; k < scenes(i)->buttons.Count(); ++k)
      if (auto* b = scenes(i)->buttons.Scene_Buttons(k); b->location == loc && b->param == parameter) {
        page = scenes(i), button = b;
        return true;
      }
  return false;
}

bool TMenu_Scenes::findgraphic(EMenuLocation loc, int parameter, EGraphicType gtype, TMenu_Scene*& page,
                               TMenu_Graphic*& gfx) const
{
  for (int i = 0; i < Count(); ++i)
    if (scenes(i)->findgraphic(loc, parameter, gtype, gfx)) return page = scenes(i), true;
  return false;
}

// Searches with GT_ALL because a customization may have changed the type of the graphic. If
// nothing matches or cust is null, the first page stands in; null is returned only if there are no
// pages.
TMenu_Scene* TMenu_Scenes::Scene_of(const TMenu_customizer* cust) const
{
  if (Count() == 0) return nullptr;
  if (cust) {
    TMenu_Scene* page = nullptr;
    TMenu_Graphic* g = nullptr;
    if (findgraphic(cust->Location, cust->param, GT_ALL, page, g)) return page;
  }
  return scenes(0);
}

// A kinds value of 0 selects all pages; otherwise bit n selects the style with the value n.
int TMenu_Scenes::build_global_customizations(TMenu_Customizers& cust_list, EMenuStyles kinds) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (kinds == 0 || (kinds & (1u << scenes(i)->style))) n += scenes(i)->build_customizations(cust_list);
  return n;
}

// Rebuilds the list from the present pages and then merges the earlier entries into it. The result
// counts the rebuilt entries, as it is taken before the merge.
int TMenu_Scenes::merge_global_customizations(TMenu_Customizers& cust_list, EMenuStyles kinds) const
{
  // The entries have to be copied out first, since Clear empties the list that also receives the
  // new ones. Using the same factory makes the copies the same kind of item.
  TMenu_Customizers old(nullptr, cust_list.Factory());
  for (int i = 0; i < cust_list.Count(); ++i)
    old.Add()->Assign(*cust_list.Item(i));
  cust_list.Clear();
  const int n = build_global_customizations(cust_list, kinds);
  cust_list.merge(old);
  return n;
}

void TMenu_Scenes::make_path_absolute(const std::string& load_path)
{
  for (int i = 0; i < Count(); ++i)
    scenes(i)->make_path_absolute(load_path);
}

void TMenu_Scenes::make_path_relative(const std::string& load_path)
{
  for (int i = 0; i < Count(); ++i)
    scenes(i)->make_path_relative(load_path);
}

} // namespace qv
