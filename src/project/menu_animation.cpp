/*
 * Holds the time line of a menu page: key frames for blocks and audio, and the program chains that
 * play the page's parts. A frame's stamp counts from the start of its part, and the owning scene,
 * reached through collection and block or audio source, converts it to page time. The Build
 * functions append frames made from the block's present rectangle or from fixed gains; each
 * addition clears the sorted flag, so sort before calling Find. Get_Link_PGC makes chains on
 * demand from the scene's part durations, which must be set by then.
 */
#include "project/menu_animation.h"

#include "project/menu_scene.h"

#include <algorithm>

namespace qv {

const std::vector<std::string>& MenuPartNames()
{
  static const std::vector<std::string> n{"MNUP_NONE", "MNUP_INTRO", "MNUP_MAIN", "MNUP_OUTRO"};
  return n;
}

const std::vector<std::string>& PGCActionNames()
{
  static const std::vector<std::string> n{"PGCA_JUMPTOROOT",   "PGCA_JUMPTOTITLEMENU", "PGCA_LINKPGC",
                                          "PGCA_LINKTITLE",    "PGCA_LINKCHAPTER",     "PGCA_PLAYALL",
                                          "PGCA_LOOP_PLAY_ALL"};
  return n;
}

// ---- key frames ------------------------------------------------------------------------

const PropTable& TBase_Animation_Item::Props() const
{
  using T = TBase_Animation_Item;
  // Built once, at the first call, and shared by all items. Origin is clamped on the way in, so a
  // number beyond MNUP_OUTRO becomes MNUP_OUTRO and a negative one becomes 0.
  static const PropTable t =
      PropBuilder<T>()
          .Enum(
              "Origin", MenuPartNames(), [](const T& o) { return o.Origin; },
              [](T& o, int v) { o.Origin = EMenuPart(std::clamp(v, 0, int(MNUP_OUTRO))); })
          .Default(std::int64_t{MNUP_NONE})
          .Int64(
              "TimeStamp", [](const T& o) { return o.TimeStamp; },
              [](T& o, std::int64_t v) { o.TimeStamp = v; })
          .Int64(
              "PTS_Reset", [](const T& o) { return o.PTS_Reset; },
              [](T& o, std::int64_t v) { o.PTS_Reset = v; })
          .Initial(std::int64_t{-1})
          .Done();
  return t;
}

void TBase_Animation_Item::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TBase_Animation_Item*>(&dest)) {
    d->Origin = Origin;
    d->TimeStamp = TimeStamp;
    d->PTS_Reset = PTS_Reset;
  }
}

// Without a scene there are no part lengths to add, so the stamp is returned as it stands.
std::int64_t TBase_Animation_Item::TimeStamp_Absolute() const
{
  const TMenu_Scene* s = GetOwner_Scene();
  return s ? s->TimeStamp_Absolute(TimeStamp, Origin) : TimeStamp;
}

// Set Origin first: the conversion is made for the part the frame belongs to at the time of the
// call.
void TBase_Animation_Item::SetTimeStamp_Absolute(std::int64_t v)
{
  const TMenu_Scene* s = GetOwner_Scene();
  TimeStamp = s ? s->TimeStamp_Relative(v, Origin) : v;
}

// Turns a page-time stamp with no part into a part and an offset within it. With an intro of 100
// and a main part of 500, 50 stays 50 in the intro, 300 becomes 200 in the main part and 700
// becomes 100 in the outro. A stamp equal to the intro's length opens the main part. A frame that
// has a part is left alone, so a second call changes nothing.
void TBase_Animation_Item::Fix_TimeStamp()
{
  const TMenu_Scene* s = GetOwner_Scene();
  if (Origin != MNUP_NONE || !s) return;
  const std::int64_t I = s->intro_duration, M = s->main_duration;
  if (TimeStamp < I) {
    Origin = MNUP_INTRO;
  } else if (TimeStamp < I + M) {
    Origin = MNUP_MAIN;
    TimeStamp -= I;
  } else {
    Origin = MNUP_OUTRO;
    TimeStamp -= I + M;
  }
}

void TBase_Animation_Collection::Notify(CollectionItem* item, CollectionNotification what)
{
  // A new frame may belong anywhere in the order. Editing the Origin or TimeStamp of a frame in
  // place does not come through here, so code that does so must call Sort itself.
  if (what == CollectionNotification::Added) sorted_ = false;
  Collection::Notify(item, what);
}

// Setting true sorts only if the flag is down; setting false drops the flag and leaves the order
// as it is.
void TBase_Animation_Collection::SetSorted(bool v)
{
  if (v && !sorted_) Sort();
  sorted_ = v;
}

void TBase_Animation_Collection::Fix_TimeStamps()
{
  for (int i = 0; i < Count(); ++i)
    Base_Anim(i)->Fix_TimeStamp();
}

namespace {
// Orders by part first, then by time within the part. Equal frames are not before each other,
// which keeps Sort stable.
bool Before(const TBase_Animation_Item* a, EMenuPart origin, std::int64_t ts)
{
  return a->Origin != origin ? a->Origin < origin : a->TimeStamp < ts;
}
} // namespace

// Insertion sort by single moves: it costs little when just the last few frames are out of place,
// and frames with the same part and time keep their relative order.
void TBase_Animation_Collection::Sort()
{
  for (int i = 1; i < Count(); ++i)
    for (int j = i; j > 0 && Before(Base_Anim(j), Base_Anim(j - 1)->Origin, Base_Anim(j - 1)->TimeStamp); --j)
      Move(j, j - 1);
  sorted_ = true;
}

// Binary search, so the list must be sorted. On a miss index is the place to insert: with stamps
// 0, 10 and 20 in one part, 15 gives 2, and an empty list gives 0. Among equal frames it returns
// whichever the search meets first.
bool TBase_Animation_Collection::Find(EMenuPart origin, std::int64_t ts, int& index) const
{
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const auto* a = Base_Anim(mid);
    if (Before(a, origin, ts)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      // Raising lo to mid when hi is already mid - 1 ends the loop with lo on the match.
      if (a->Origin == origin && a->TimeStamp == ts) found = true, lo = mid;
    }
  }
  index = lo;
  return found;
}

// ---- block key frames ------------------------------------------------------------------

const PropTable& TScene_Item_Animation::Props() const
{
  using T = TScene_Item_Animation;
  // Starts from the base table, so part and time are stored too. The numbers are not clamped,
  // which lets kStaticValue pass through unchanged.
  static const PropTable t =
      PropBuilder<T>(TBase_Animation_Item::Props())
          .Int(
              "alpha", [](const T& o) { return o.alpha; }, [](T& o, std::int64_t v) { o.alpha = int(v); })
          .Int(
              "left", [](const T& o) { return o.left; }, [](T& o, std::int64_t v) { o.left = int(v); })
          .Int(
              "top", [](const T& o) { return o.top; }, [](T& o, std::int64_t v) { o.top = int(v); })
          .Int(
              "height", [](const T& o) { return o.height; }, [](T& o, std::int64_t v) { o.height = int(v); })
          .Int(
              "width", [](const T& o) { return o.width; }, [](T& o, std::int64_t v) { o.width = int(v); })
          .Done();
  return t;
}

void TScene_Item_Animation::AssignTo(CollectionItem& dest) const
{
  TBase_Animation_Item::AssignTo(dest);
  if (auto* d = dynamic_cast<TScene_Item_Animation*>(&dest)) {
    d->alpha = alpha, d->left = left, d->top = top, d->height = height, d->width = width;
    d->Projective_transform = Projective_transform;
    d->X0 = X0, d->Y0 = Y0, d->X1 = X1, d->Y1 = Y1, d->X2 = X2, d->Y2 = Y2, d->X3 = X3, d->Y3 = Y3;
  }
}

TMenu_Block* TScene_Item_Animation::Owner_Block() const
{
  // A frame outside a collection, or in one of another type, yields null here, and the callers
  // below test for it.
  auto* c = dynamic_cast<TScene_Item_Animations*>(GetCollection());
  return c ? c->Owner_Block() : nullptr;
}

TMenu_Scene* TScene_Item_Animation::GetOwner_Scene() const
{
  TMenu_Block* b = Owner_Block();
  return b ? b->Owner_Scene() : nullptr;
}

// A field holding kStaticValue takes its value from the frame before, back to the first, and then
// from the block itself. With left at 40, static, static, the third frame resolves to 40; were the
// first static too, it would be the block's Left. The frames must therefore be in order, and which
// must name the same property as field. With no block to ask, the result is 0.
int TScene_Item_Animation::Resolved(int TScene_Item_Animation::*field, int which) const
{
  if (this->*field != kStaticValue) return this->*field;
  auto* c = GetCollection();
  const int i = Index();
  if (c && i > 0) return c->ItemAs<TScene_Item_Animation>(i - 1)->Resolved(field, which);
  const TMenu_Block* b = Owner_Block();
  if (!b) return 0;
  switch (which) {
  case 0:
    return b->Alpha;
  case 1:
    return b->Left;
  case 2:
    return b->Top;
  case 3:
    return b->Height;
  default:
    return b->Width;
  }
}

void TScene_Item_Animation::MatchOwnerSize()
{
  if (const TMenu_Block* b = Owner_Block())
    left = b->Left, top = b->Top, height = b->Height, width = b->Width;
}

TScene_Item_Animations::TScene_Item_Animations(TMenu_Block* owner)
    : TBase_Animation_Collection(owner), block_(owner)
{
}

TMenu_Scene* TScene_Item_Animations::GetOwner_Scene() const
{
  return block_ ? block_->Owner_Scene() : nullptr;
}

void TScene_Item_Animations::offset_center(int dx, int dy)
{
  for (int i = 0; i < Count(); ++i) {
    auto* a = Animations(i);
    // kStaticValue is a marker, not a coordinate: adding to it would turn an inherited position
    // into a fixed one.
    if (a->left != kStaticValue) a->left += dx;
    if (a->top != kStaticValue) a->top += dy;
  }
}

// Sets part and time only; the rest keeps the class's defaults until the caller fills it. The
// collection owns the frame.
TScene_Item_Animation* TScene_Item_Animations::Frame(EMenuPart origin, std::int64_t t)
{
  auto* a = static_cast<TScene_Item_Animation*>(Add());
  a->Origin = origin;
  a->TimeStamp = t;
  return a;
}

namespace {
struct Box
{
  int L, T, W, H;
};
// With no block the builders still run, on an empty rectangle at the origin.
Box BlockBox(const TMenu_Block* b)
{
  return b ? Box{b->Left, b->Top, b->Width, b->Height} : Box{0, 0, 0, 0};
}
void SetRect(TScene_Item_Animation* a, int l, int t, int w, int h)
{
  a->left = l, a->top = t, a->width = w, a->height = h;
}
} // namespace

void TScene_Item_Animations::BuildFade(EMenuPart origin, std::int64_t start, std::int64_t duration,
                                       bool fade_in)
{
  const Box r = BlockBox(block_);
  const int a0 = fade_in ? 0 : 255, a1 = fade_in ? 255 : 0;
  auto frame = [&](std::int64_t t, int alpha) {
    auto* a = Frame(origin, t);
    a->alpha = alpha;
    SetRect(a, r.L, r.T, r.W, r.H);
  };
  // Holds the opening value from the start of the part until the fade begins. It is needed only
  // when no earlier frame exists, and must be tested before the first frame is added. A fade-in at
  // 100 lasting 50 gives alpha 0 at 0, 0 at 100 and 255 at 150.
  if (start > 0 && Count() == 0) frame(0, a0);
  frame(start, a0);
  frame(start + duration, a1);
}

// Grows the block from its centre, then lets it swing around its final size by 8, 4, 2 and 1
// pixels a side. A block of 100 by 60 at 50, 40 starts as a point at 100, 70 and first overshoots
// to 116 by 76 at 42, 32.
void TScene_Item_Animations::BuildSpringZoomIn(EMenuPart origin, std::int64_t start, std::int64_t duration)
{
  const Box r = BlockBox(block_);
  // Integer division makes the steps equal but may end the effect early: a duration of 125 gives
  // steps of 10 and a last frame at 120. Below 12 the step is 0 and the frames share one stamp.
  const std::int64_t s = duration / 12;
  auto centre = [&](std::int64_t t) { SetRect(Frame(origin, t), r.L + r.W / 2, r.T + r.H / 2, 0, 0); };
  if (start > 0 && Count() == 0) centre(0);
  centre(start);
  SetRect(Frame(origin, start + 4 * s), r.L - 8, r.T - 8, r.W + 16, r.H + 16);
  SetRect(Frame(origin, start + 6 * s), r.L + 4, r.T + 4, r.W - 8, r.H - 8);
  SetRect(Frame(origin, start + 8 * s), r.L - 2, r.T - 2, r.W + 4, r.H + 4);
  SetRect(Frame(origin, start + 10 * s), r.L + 1, r.T + 1, r.W - 2, r.H - 2);
  SetRect(Frame(origin, start + 12 * s), r.L, r.T, r.W, r.H);
}

void TScene_Item_Animations::BuildSpringZoomout(EMenuPart origin, std::int64_t start, std::int64_t duration)
{
  const Box r = BlockBox(block_);
  const std::int64_t s = duration / 2;
  // Only part and time are set, so the rectangle stays at the class's defaults, unlike in the
  // frames after it.
  Frame(origin, start);
  SetRect(Frame(origin, start + s), r.L - 8, r.T - 8, r.W + 16, r.H + 16);
  SetRect(Frame(origin, start + 2 * s), r.L + r.W / 2, r.T + r.H / 2, 0, 0);
}

// Slides the block between its place and a spot just outside the page: side 0 is the top, 1 the
// left, 2 the bottom and 3 the right. A block 200 wide on a page 720 wide waits at -200 on the
// left or at 720 on the right. Any other side gives no movement, and without a page sides 2 and 3
// use 0.
void TScene_Item_Animations::BuildTranslation(EMenuPart origin, std::int64_t start, std::int64_t duration,
                                              int side, bool dir_in)
{
  const Box r = BlockBox(block_);
  const TMenu_Scene* page = GetOwner_Scene();
  int ol = r.L, ot = r.T;
  switch (side) {
  case 0:
    ot = -r.H;
    break;
  case 1:
    ol = -r.W;
    break;
  case 2:
    ot = page ? page->Height : 0;
    break;
  case 3:
    ol = page ? page->Width : 0;
    break;
  default:
    break;
  }
  auto frame = [&](std::int64_t t, int l, int tp) { SetRect(Frame(origin, t), l, tp, r.W, r.H); };
  if (dir_in) {
    if (start > 0 && Count() == 0) frame(0, ol, ot);
    frame(start, ol, ot);
    frame(start + duration, r.L, r.T);
  } else {
    // Going out, the block waits in its own place, so the lead frame holds the resting position
    // and not the outside one.
    if (start > 0 && Count() == 0) frame(0, r.L, r.T);
    frame(start, r.L, r.T);
    frame(start + duration, ol, ot);
  }
}

// A nudge out and back: direction 0 is up, 1 left, 2 down and 3 right. The times are fixed, 80000
// out and 100000 back, so a larger amplitude moves faster rather than longer.
void TScene_Item_Animations::FastMove(EMenuPart origin, std::int64_t start, int amplitude, int direction)
{
  const Box r = BlockBox(block_);
  int tl = r.L, tt = r.T;
  switch (direction) {
  case 0:
    tt -= amplitude;
    break;
  case 1:
    tl -= amplitude;
    break;
  case 2:
    tt += amplitude;
    break;
  case 3:
    tl += amplitude;
    break;
  default:
    break;
  }
  SetRect(Frame(origin, start), r.L, r.T, r.W, r.H);
  SetRect(Frame(origin, start + 80000), tl, tt, r.W, r.H);
  SetRect(Frame(origin, start + 180000), r.L, r.T, r.W, r.H);
}

// ---- audio -----------------------------------------------------------------------------

const PropTable& TScene_audio_processing::Props() const
{
  using T = TScene_audio_processing;
  static const PropTable t = PropBuilder<T>(TBase_Animation_Item::Props())
                                 .Float(
                                     "Gain_dB", FloatSize::Single, [](const T& o) { return o.Gain_dB; },
                                     [](T& o, double v) { o.Gain_dB = float(v); })
                                 .Float(
                                     "read_rate", FloatSize::Single, [](const T& o) { return o.read_rate; },
                                     [](T& o, double v) { o.read_rate = float(v); })
                                 .Initial(1.0)
                                 .Done();
  return t;
}

void TScene_audio_processing::AssignTo(CollectionItem& dest) const
{
  TBase_Animation_Item::AssignTo(dest);
  if (auto* d = dynamic_cast<TScene_audio_processing*>(&dest)) d->Gain_dB = Gain_dB, d->read_rate = read_rate;
}

TMenu_Scene* TScene_audio_processing::GetOwner_Scene() const
{
  auto* c = dynamic_cast<TScene_audio_processings*>(GetCollection());
  return c ? c->GetOwner_Scene() : nullptr;
}

TScene_audio_processings::TScene_audio_processings(Taudio_source* owner)
    : TBase_Animation_Collection(owner), source_(owner)
{
}

TMenu_Scene* TScene_audio_processings::GetOwner_Scene() const
{
  return source_ ? source_->parent_video_scene() : nullptr;
}

void TScene_audio_processings::BuildFade(EMenuPart origin, std::int64_t start, std::int64_t duration,
                                         bool fade_in)
{
  // The quiet end is -20 dB, a tenth of full amplitude, so the fade does not reach silence by
  // itself.
  const float g0 = fade_in ? -20.0f : 0.0f, g1 = fade_in ? 0.0f : -20.0f;
  auto frame = [&](std::int64_t t, float g) {
    auto* a = static_cast<TScene_audio_processing*>(Add());
    a->Origin = origin, a->TimeStamp = t, a->Gain_dB = g, a->read_rate = 1.0f;
  };
  if (start > 0 && Count() == 0) frame(0, g0);
  frame(start, g0);
  frame(start + duration, g1);
}

const PropTable& Taudio_source::Props() const
{
  using T = Taudio_source;
  static const PropTable t = PropBuilder<T>(TLoadable_element::Props())
                                 .Int(
                                     "src_stream_index", [](const T& o) { return o.src_stream_index; },
                                     [](T& o, std::int64_t v) { o.src_stream_index = int(v); })
                                 .Default(std::int64_t{-1})
                                 .Int64(
                                     "src_start_pts", [](const T& o) { return o.src_start_pts; },
                                     [](T& o, std::int64_t v) { o.src_start_pts = v; })
                                 .Coll("mixes", [](T& o) { return &o.mixes; })
                                 .Done();
  return t;
}

void Taudio_source::AssignTo(CollectionItem& dest) const
{
  TLoadable_element::AssignTo(dest);
  if (auto* d = dynamic_cast<Taudio_source*>(&dest)) {
    d->src_stream_index = src_stream_index;
    d->src_start_pts = src_start_pts;
    d->mixes.Assign(mixes);
  }
}

TMenu_Scene* Taudio_source::parent_video_scene() const
{
  auto* c = GetCollection();
  // Null as well when the collection belongs to something other than a scene.
  return c ? dynamic_cast<TMenu_Scene*>(c->Owner()) : nullptr;
}

// Applies a customizer's choice and reports whether the source should go. A delete sets Remove
// even if the source is not customizable, but then keeps its value. In the other cases the value
// decides, so a replacement with an empty value, or a source that was empty already, is removed
// too.
void Taudio_source::map_snap(const TMenu_customizer& snap, bool& Remove)
{
  if (snap.cust_action == SNAPACTION_DELETE) {
    if (customizable()) Setvalue("");
    Remove = true;
    return;
  }
  if (snap.cust_action == SNAPACTION_REPLACE && customizable()) {
    Setvalue(snap.value());
    src_stream_index = snap.src_stream_index;
    src_start_pts = snap.src_start_pts();
    Setsrc_height(snap.src_height());
    Setsrc_width(snap.src_width());
  }
  Remove = value().empty();
}

// ---- program chains --------------------------------------------------------------------

const PropTable& TInternal_PGC::Props() const
{
  using T = TInternal_PGC;
  // Numbers are cut to their field width, not clamped: a Menu_Type of 259 becomes 3 and a
  // PGC_Number of 65537 becomes 1. The enums are clamped instead.
  static const PropTable t =
      PropBuilder<T>()
          .Int(
              "Menu_Type", [](const T& o) { return o.Menu_Type; },
              [](T& o, std::int64_t v) { o.Menu_Type = int(std::uint8_t(v)); })
          .Enum(
              "Menu_Part", MenuPartNames(), [](const T& o) { return o.Menu_Part; },
              [](T& o, int v) { o.Menu_Part = EMenuPart(std::clamp(v, 0, int(MNUP_OUTRO))); })
          .Int(
              "PGC_Number", [](const T& o) { return o.PGC_Number; },
              [](T& o, std::int64_t v) { o.PGC_Number = int(std::uint16_t(v)); })
          .Int(
              "Linked_PGC_Number", [](const T& o) { return o.Linked_PGC_Number; },
              [](T& o, std::int64_t v) { o.Linked_PGC_Number = int(std::uint16_t(v)); })
          .Enum(
              "Action", PGCActionNames(), [](const T& o) { return o.Action; },
              [](T& o, int v) { o.Action = EPGCAction(std::clamp(v, 0, int(PGCA_LOOP_PLAY_ALL))); })
          .Done();
  return t;
}

void TInternal_PGC::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TInternal_PGC*>(&dest)) {
    d->Linked_PGC_Number = Linked_PGC_Number;
    d->PGC_Number = PGC_Number;
    d->cells = cells;
    d->Menu_Part = Menu_Part;
    d->Action = Action;
    d->Menu_Type = Menu_Type;
  }
}

// Returns the new count, which is also the 1-based number of the cell just added.
int TInternal_PGC::AddCell(std::uint16_t vob, std::uint8_t cell)
{
  cells.push_back({vob, cell});
  return int(cells.size());
}

int TInternal_PGC::AddCells(const std::vector<TVobCellrecord>& more)
{
  cells.insert(cells.end(), more.begin(), more.end());
  return int(cells.size());
}

// The part decides first: Action counts only for MNUP_NONE and, between PGCA_LINKTITLE and the
// rest, for MNUP_OUTRO. Values outside the enums give 0.
int TInternal_PGC::Command_count() const
{
  switch (Menu_Part) {
  case MNUP_NONE:
    switch (Action) {
    case PGCA_JUMPTOROOT:
      return 1;
    case PGCA_JUMPTOTITLEMENU:
      return 2;
    case PGCA_LINKPGC:
      return 1;
    case PGCA_LINKTITLE:
      return 6;
    case PGCA_LINKCHAPTER:
      return 1;
    case PGCA_PLAYALL:
    case PGCA_LOOP_PLAY_ALL:
      return 5;
    }
    return 0;
  case MNUP_INTRO:
  case MNUP_MAIN:
    return 3;
  case MNUP_OUTRO:
    return Action == PGCA_LINKTITLE ? 6 : 1;
  }
  return 0;
}

TInternal_PGCS::TInternal_PGCS(TMenu_Scene* owner) : Collection(owner), scene_(owner) {}

// Returns the chain for a part, making it if needed. Intro and main chains are shared by all
// callers, so they keep the link and action of the first; the others are matched on both. The
// result is null without a scene.
TInternal_PGC* TInternal_PGCS::Get_Link_PGC(EMenuPart part, EPGCAction action, int link, int& cur_pgc_id)
{
  for (int i = 0; i < Count(); ++i) {
    TInternal_PGC* p = PGC(i);
    if (p->Menu_Part == part &&
        (part == MNUP_INTRO || part == MNUP_MAIN || (p->Linked_PGC_Number == link && p->Action == action)))
      return p;
  }
  if (!scene_) return nullptr;
  const std::int64_t I = scene_->intro_duration, M = scene_->main_duration, O = scene_->outro_duration;
  const auto vob = std::uint16_t(scene_->Base_VobID);
  std::vector<TVobCellrecord> cells;
  switch (part) {
  case MNUP_NONE:
    break;
  case MNUP_INTRO:
    if (I <= 0) {
      // A part with no length gets no chain and uses up no number. absent_ is a single shared
      // object outside the collection, overwritten by the next such call, so read its number at
      // once and do not keep the pointer.
      absent_.PGC_Number = link;
      return &absent_;
    }
    cells.push_back({vob, 1});
    // The intro chain also lists the main part's cell, so play runs on from one into the other.
    if (M > 0) cells.push_back({vob, 2});
    break;
  case MNUP_MAIN:
    if (M <= 0) {
      absent_.PGC_Number = link;
      return &absent_;
    }
    cells.push_back({vob, std::uint8_t(I > 0 ? 2 : 1)});
    break;
  case MNUP_OUTRO:
    // Cells are numbered over the parts that exist: the outro is cell 3 after intro and main, 2
    // after one of them and 1 alone. Without an outro the chain is still made, with no cells.
    if (O > 0) cells.push_back({vob, std::uint8_t(1 + (I > 0) + (M > 0))});
    break;
  default:
    return nullptr;
  }
  auto* p = static_cast<TInternal_PGC*>(Add());
  p->AddCells(cells);
  // Takes the caller's number and leaves the next free one behind.
  p->PGC_Number = cur_pgc_id++;
  p->Linked_PGC_Number = link;
  p->Menu_Part = part;
  p->Action = action;
  return p;
}

// Falls back to the first chain when the part has none, and to 0 when there are no chains.
int TInternal_PGCS::Get_PGC_Number(EMenuPart part) const
{
  for (int i = 0; i < Count(); ++i)
    if (PGC(i)->Menu_Part == part) return PGC(i)->PGC_Number;
  return Count() ? PGC(0)->PGC_Number : 0;
}

} // namespace qv
