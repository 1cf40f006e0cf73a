/*
 * Records changes to menu items, carries them from one list to another and checks whether texts
 * fit their boxes. Setting a value marks the item as replaced, and merge uses that mark to pick
 * the items whose changes move to matching items of a new list. Fitting works on a scratch copy of
 * the type setting, sized to the item's box, and needs the fitter installed by SetTextFitter. Time
 * slices describe pieces of a source that play one after another, so the code handles both source
 * times and offsets within the joined playback.
 */
#include "project/menu_customizer.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "project/text_utf8.h"

#include <algorithm>

namespace qv {

namespace {

// Shared by all customizers and not owned here, so the fitter must stay alive until another one or
// null is installed.
ITextFitter* g_fitter = nullptr;

// An empty set accepts any style. Otherwise the style's number is a bit position: style 2 is
// accepted when the bit with value 4 is set.
bool InStyles(EMenuStyles set, EMenuStyle s)
{
  return set == 0 || (set & (1u << s)) != 0;
}

} // namespace

void SetTextFitter(ITextFitter* fitter)
{
  g_fitter = fitter;
}

const std::vector<std::string>& SnapActionNames()
{
  static const std::vector<std::string> n{"SNAPACTION_NOCHANGES", "SNAPACTION_DELETE", "SNAPACTION_REPLACE"};
  return n;
}

// ---- time slices -----------------------------------------------------------------------

const PropTable& TTime_Slice::Props() const
{
  using T = TTime_Slice;
  // Built on the first call and then shared by all slices; the accessors get the object as an
  // argument, so the table holds no reference to an instance.
  static const PropTable t =
      PropBuilder<T>()
          .Int64(
              "start_pts", [](const T& o) { return o.start_pts; },
              [](T& o, std::int64_t v) { o.start_pts = v; })
          .Int64(
              "end_pts", [](const T& o) { return o.end_pts; }, [](T& o, std::int64_t v) { o.end_pts = v; })
          .Done();
  return t;
}

void TTime_Slice::AssignTo(CollectionItem& dest) const
{
  // A destination of another type is left unchanged, without an error.
  if (auto* d = dynamic_cast<TTime_Slice*>(&dest)) d->start_pts = start_pts, d->end_pts = end_pts;
}

// Adds up the durations of the slices before this one, so gaps in the source do not count. With
// slices 100-200 and 500-650, the second has offset 100. A slice outside a collection has offset
// 0.
std::int64_t TTime_Slice::time_offset() const
{
  std::int64_t off = 0;
  if (auto* c = GetCollection())
    for (int i = 0; i < Index(); ++i)
      off += c->ItemAs<TTime_Slice>(i)->Duration();
  return off;
}

// Takes a playback offset, not a source time. The end is exclusive: in the 100-200 and 500-650
// example the second slice covers offsets 100 to 249.
bool TTime_Slice::InOffset(std::int64_t ts) const
{
  const std::int64_t d = ts - time_offset();
  return d >= 0 && d < Duration();
}

std::int64_t TTime_Slices::start_pts() const
{
  // This is the first slice in list order, which is the earliest one only if the list is sorted.
  // An empty list gives 0.
  return Count() ? Fragments(0)->start_pts : 0;
}

void TTime_Slices::Setstart_pts(std::int64_t v)
{
  // Shifts all slices by the same amount, so durations and gaps stay as they were. An empty list
  // has nothing to shift and does not remember the value.
  offset_time_slices(v - start_pts());
}

std::int64_t TTime_Slices::end_pts() const
{
  return Count() ? Fragments(Count() - 1)->end_pts : 0;
}

// Sums the slices alone, so it can be less than end_pts() - start_pts(): slices 100-200 and
// 500-650 give 250, not 550.
std::int64_t TTime_Slices::duration() const
{
  std::int64_t d = 0;
  for (int i = 0; i < Count(); ++i)
    d += Fragments(i)->Duration();
  return d;
}

// Replaces the list with n slices of length len whose starts lie each apart. From 0 with len 50, n
// 3 and each 100 it builds 0-50, 100-150 and 200-250. Slices overlap when len exceeds each, and an
// n of zero or less leaves the list empty.
void TTime_Slices::Build_time_slices(std::int64_t from, std::int64_t len, int n, std::int64_t each)
{
  Clear();
  for (int d = 0; d < n; ++d) {
    auto* s = static_cast<TTime_Slice*>(Add());
    s->start_pts = from + d * each;
    s->end_pts = s->start_pts + len;
  }
}

// Tests a source time against the slices themselves, while TTime_Slice::InOffset tests a position
// in the joined playback.
bool TTime_Slices::In_Time_Slice(std::int64_t pts) const
{
  for (int i = 0; i < Count(); ++i)
    if (Fragments(i)->start_pts <= pts && pts < Fragments(i)->end_pts) return true;
  return false;
}

void TTime_Slices::offset_time_slices(std::int64_t pts)
{
  if (pts == 0) return;
  for (int i = 0; i < Count(); ++i)
    Fragments(i)->start_pts += pts, Fragments(i)->end_pts += pts;
}

// Turns a playback offset into a slice, the number of full passes and the rest within that slice.
// For slices 100-200 and 500-650, offset 620 gives loop_count 2 and a rest of 120; the first slice
// uses up 100, so the second is returned with time_offset 20.
TTime_Slice* TTime_Slices::find_offset(std::int64_t& time_offset, int& loop_count) const
{
  // With no slices, both reference arguments keep the caller's values.
  if (Count() == 0) return nullptr;
  const std::int64_t total = duration();
  // Guards the division. When the total is not positive, loop_count is not written, so the caller
  // should set it beforehand.
  if (total > 0) {
    loop_count = int(time_offset / total);
    time_offset %= total;
  }
  TTime_Slice* s = nullptr;
  for (int i = 0; i < Count(); ++i) {
    s = Fragments(i);
    if (time_offset < s->Duration()) return s;
    time_offset -= s->Duration();
  }
  // Reached only when the total is not positive, for example when all slices have zero length and
  // the offset is 0; the last slice then stands in.
  return s;
}

void TTime_Slices::Sort()
{
  // Insertion sort through Move. The strict comparison keeps slices with equal starts in their
  // existing order.
  for (int i = 1; i < Count(); ++i)
    for (int j = i; j > 0 && Fragments(j)->start_pts < Fragments(j - 1)->start_pts; --j)
      Move(j, j - 1);
}

// ---- TMenu_customizer ------------------------------------------------------------------

TMenu_customizer::TMenu_customizer(Collection* c) : TMenu_Graphic(c), time_slices(this) {}

const PropTable& TMenu_customizer::Props() const
{
  using T = TMenu_customizer;
  // Starts from the base class table so that inherited properties stay available. Enum numbers are
  // clamped before the cast: a cust_action of 7 is stored as 2, SNAPACTION_REPLACE.
  static const PropTable t =
      PropBuilder<T>(TMenu_Graphic::Props())
          .Enum(
              "original_type", GraphicTypeNames(), [](const T& o) { return o.original_type; },
              [](T& o, int v) { o.original_type = EGraphicType(std::clamp(v, 0, int(GT_ALL))); })
          .Enum(
              "menu_style", MenuStyleNames(), [](const T& o) { return o.menu_style; },
              [](T& o, int v) { o.menu_style = EMenuStyle(std::clamp(v, 0, int(MNUS_BONUS))); })
          .Enum(
              "cust_action", SnapActionNames(), [](const T& o) { return o.cust_action; },
              [](T& o, int v) { o.cust_action = Esnap_action(std::clamp(v, 0, 2)); })
          .Coll("time_slices", [](T& o) { return &o.time_slices; })
          .Done();
  return t;
}

void TMenu_customizer::AssignTo(CollectionItem& dest) const
{
  TMenu_Graphic::AssignTo(dest);
  if (auto* d = dynamic_cast<TMenu_customizer*>(&dest)) {
    // Written after the base copy, so the source's action wins even if the copy went through
    // Setvalue and marked the item as replaced.
    d->cust_action = cust_action;
    d->time_slices.Assign(time_slices);
    d->menu_style = menu_style;
    d->original_type = original_type;
    d->Setsrc_width(src_width());
    d->Setsrc_height(src_height());
    d->Unique_ID = Unique_ID;
  }
}

// Neither time_slices nor Unique_ID is compared here, so Cleanup can treat two items as duplicates
// although these differ.
bool TMenu_customizer::Equal(const CollectionItem& src) const
{
  auto* s = dynamic_cast<const TMenu_customizer*>(&src);
  return s && TMenu_Graphic::Equal(src) && original_type == s->original_type &&
         cust_action == s->cust_action && menu_style == s->menu_style;
}

// Marks the item as replaced even when the new value equals the old one. Code that wants another
// action has to set cust_action after this call, as merge and CopyToAllMenus do.
void TMenu_customizer::Setvalue(const std::string& v)
{
  TMenu_Graphic::Setvalue(v);
  cust_action = SNAPACTION_REPLACE;
}

// Moves the slices along with the source start, so the first slice begins at v.
void TMenu_customizer::Setsrc_start_pts(std::int64_t v)
{
  TMenu_Graphic::Setsrc_start_pts(v);
  time_slices.Setstart_pts(v);
}

std::string TMenu_customizer::Gettext_value() const
{
  return gfx_type == GT_TEXT ? value() : std::string();
}

// Ignored for items that are not text, because their value is not text to be edited.
void TMenu_customizer::Settext_value(const std::string& v)
{
  if (gfx_type == GT_TEXT) Setvalue(v);
}

bool TMenu_customizer::Gettext_overflow() const
{
  return gfx_type == GT_TEXT && overflow_;
}

// Only records whether the text overflows; neither the text nor the style entry is changed.
void TMenu_customizer::fit(TTypeSettingList& TSL)
{
  // Cleared first, so each early return below reports no overflow instead of an old result.
  overflow_ = false;
  const std::string& text = FitTextValue();
  if (text.empty() || FitWidth() == 0 || FitHeight() == 0 || !FitApplies() || !g_fitter) return;
  // The render size belongs to this item's box, so it is set on a copy and the entry in the list
  // keeps its own.
  TTypeSettingEntry copy;
  copy.Assign(*TSL.GetUsedSetting(FitStyle()));
  copy.SetRenderResX(FitWidth());
  copy.SetRenderResY(FitHeight());
  overflow_ = !g_fitter->TextFitsTypeSetting(text, copy);
}

// Tries a text and style before they are applied. It leaves overflow_ alone, and returns true
// whenever no test is possible.
bool TMenu_customizer::check_fit(TTypeSettingList& TSL, const std::string& txt, const std::string& txt_style)
{
  if (txt.empty() || FitWidth() == 0 || FitHeight() == 0 || !g_fitter) return true;
  TTypeSettingEntry copy;
  copy.Assign(*TSL.GetUsedSetting(txt_style));
  copy.SetRenderResX(FitWidth());
  copy.SetRenderResY(FitHeight());
  return g_fitter->TextFitsTypeSetting(txt, copy);
}

// Writes the smaller font back into the entry found in TSL, so whatever else uses that entry
// changes too. On failure the entry keeps its font.
bool TMenu_customizer::text_reduce(TTypeSettingList& TSL, TTypeSettingEntry*& OTSE, int& old_size,
                                   int& new_size)
{
  OTSE = TSL.GetUsedSetting(FitStyle());
  if (!OTSE) return false;
  // Set before the fitter is checked, so a failed call with a style found reports two equal sizes.
  old_size = new_size = OTSE->Font.Size;
  if (!g_fitter) return false;
  TTypeSettingEntry copy;
  copy.Assign(*OTSE);
  copy.SetRenderResX(FitWidth());
  copy.SetRenderResY(FitHeight());
  const bool ok = g_fitter->ShrinkFontToFit(FitTextValue(), copy);
  if (ok) {
    OTSE->Assign(copy);
    new_size = OTSE->Font.Size;
  }
  return ok;
}

// Tries to cut the text first and shrinks the font only if that fails. On success new_text holds
// either the shortened text or a message naming the style and both sizes; callers must not store
// it as the item's text unseen.
bool TMenu_customizer::text_truncate(TTypeSettingList& TSL, std::string& old_text, std::string& new_text)
{
  if (!g_fitter) return false;
  old_text = FitTextValue();
  TTypeSettingEntry copy;
  copy.Assign(*TSL.GetUsedSetting(FitStyle()));
  copy.SetRenderResX(FitWidth());
  copy.SetRenderResY(FitHeight());
  std::string text = old_text;
  // For a chapter the fitted text is text_value, while value() belongs to the background, so the
  // result has to go to different fields.
  if (g_fitter->TruncateTextToFit(text, copy)) {
    // Changed in place, without touching the action.
    if (auto* ch = dynamic_cast<TChapter_customizer*>(this))
      ch->text_value = text;
    else
      TMenu_Graphic::Setvalue(text);
    new_text = text;
    return true;
  }
  TTypeSettingEntry* style = nullptr;
  int old_size = 0, new_size = 0;
  if (text_reduce(TSL, style, old_size, new_size)) {
    new_text = SafeFormat(LocalisedText("Font size %d -> %d in \"%s\""), {old_size, new_size, style->Name});
    return true;
  }
  return false;
}

// ---- TChapter_customizer ---------------------------------------------------------------

const PropTable& TChapter_customizer::Props() const
{
  using T = TChapter_customizer;
  // The text_value setter writes the field directly instead of calling Settext_value, so loading a
  // text does not by itself set text_action.
  static const PropTable t =
      PropBuilder<T>(TMenu_customizer::Props())
          .Bool(
              "have_bg", [](const T& o) { return o.have_bg; }, [](T& o, bool v) { o.have_bg = v; })
          .Bool(
              "have_text", [](const T& o) { return o.have_text; }, [](T& o, bool v) { o.have_text = v; })
          .Enum(
              "text_action", SnapActionNames(), [](const T& o) { return o.text_action; },
              [](T& o, int v) { o.text_action = Esnap_action(std::clamp(v, 0, 2)); })
          .Str(
              "text_value", [](const T& o) { return o.text_value; },
              [](T& o, const std::string& v) { o.text_value = v; })
          .Str(
              "text_style", [](const T& o) { return o.text_style; },
              [](T& o, const std::string& v) { o.text_style = v; })
          .Int(
              "text_width", [](const T& o) { return o.text_width; },
              [](T& o, std::int64_t v) { o.text_width = int(v); })
          .Int(
              "text_height", [](const T& o) { return o.text_height; },
              [](T& o, std::int64_t v) { o.text_height = int(v); })
          .Bool(
              "Active", [](const T& o) { return o.Active; }, [](T& o, bool v) { o.Active = v; })
          .Done();
  return t;
}

void TChapter_customizer::AssignTo(CollectionItem& dest) const
{
  TMenu_customizer::AssignTo(dest);
  if (auto* d = dynamic_cast<TChapter_customizer*>(&dest)) {
    d->have_bg = have_bg, d->have_text = have_text;
    d->text_value = text_value, d->text_style = text_style;
    d->text_action = text_action;
    d->Active = Active;
    d->text_height = text_height, d->text_width = text_width;
  }
}

// The have_bg and have_text flags and the text box size are not compared.
bool TChapter_customizer::Equal(const CollectionItem& src) const
{
  auto* s = dynamic_cast<const TChapter_customizer*>(&src);
  return s && TMenu_customizer::Equal(src) && Active == s->Active && text_action == s->text_action &&
         text_value == s->text_value && text_style == s->text_style;
}

// Changes only the text's action; cust_action still describes the background.
void TChapter_customizer::Settext_value(const std::string& v)
{
  text_value = v;
  text_action = SNAPACTION_REPLACE;
}

// Takes over one graphic, as the text part or as the background depending on its type. Calling it
// with a text and then with a bitmap or video fills both halves of the same item; other types are
// ignored.
void TChapter_customizer::Cust_Init(const TMenu_Graphic& c)
{
  if (c.gfx_type == GT_TEXT) {
    have_text = true;
    // A text already present is kept, while the style and box size come from the graphic either
    // way. Taking over the text marks it as replaced.
    if (text_value.empty()) Settext_value(c.value());
    text_style = c.Style;
    text_width = c.Width, text_height = c.Height;
  } else if (c.gfx_type == GT_BITMAP || c.gfx_type == GT_VIDEO) {
    have_bg = true;
    // Alpha and the stream index belong to the source, so they are taken only together with the
    // value. An existing background keeps its own.
    if (value().empty()) {
      Setvalue(c.value());
      Alpha = c.Alpha;
      src_stream_index = c.src_stream_index;
    }
    // Placement and drawing settings are copied even when the existing value was kept.
    Style = c.Style;
    gfx_type = c.gfx_type;
    ScaleMode = c.ScaleMode, BitmapAlign = c.BitmapAlign, DrawMode = c.DrawMode;
    OuterColor = c.OuterColor, CombineMode = c.CombineMode, WrapMode = c.WrapMode;
    Width = c.Width, Top = c.Top, Height = c.Height, Left = c.Left;
    src_loop = c.src_loop;
    name = c.name;
    Setcustomizable(c.customizable());
    constant = c.constant;
    Locale = c.Locale;
    original_type = c.gfx_type;
    Setsrc_width(c.src_width());
    Setsrc_height(c.src_height());
  }
}

// ---- TMenu_Customizers -----------------------------------------------------------------

TMenu_Customizers::TMenu_Customizers(Persistent* owner, ItemFactory factory)
    : Collection(owner), factory_(std::move(factory))
{
}

std::unique_ptr<CollectionItem> TMenu_Customizers::NewItem()
{
  // The factory lets a list hold derived items such as TChapter_customizer; what it makes must
  // derive from TMenu_customizer, since customizers() reads items as that type.
  if (factory_) return factory_(this);
  return std::make_unique<TMenu_customizer>(this);
}

// The first match in list order wins, and snap keeps its old value when nothing matches.
bool TMenu_Customizers::Find(EMenuStyles styles, EMenuLocation loc, EGraphicType type,
                             TMenu_customizer*& snap) const
{
  for (int i = 0; i < Count(); ++i)
    if (auto* c = customizers(i);
        c->Location == loc && c->original_type == type && InStyles(styles, c->menu_style))
      return snap = c, true;
  return false;
}

// Needs exactly this style; unlike the overload taking a set, it has no value that means any
// style.
bool TMenu_Customizers::Find(EMenuStyle kind, EMenuLocation loc, EGraphicType type,
                             TMenu_customizer*& snap) const
{
  for (int i = 0; i < Count(); ++i)
    if (auto* c = customizers(i); c->Location == loc && c->menu_style == kind && c->original_type == type)
      return snap = c, true;
  return false;
}

bool TMenu_Customizers::Find(EMenuStyle kind, EMenuLocation loc, EGraphicType type, int param,
                             TMenu_customizer*& snap) const
{
  for (int i = 0; i < Count(); ++i)
    if (auto* c = customizers(i);
        c->Location == loc && c->menu_style == kind && c->original_type == type && c->param == param)
      return snap = c, true;
  return false;
}

// Ignores the graphic type, so where a text and a bitmap share location, style and param, list
// order decides which is returned.
bool TMenu_Customizers::Find(EMenuStyle kind, EMenuLocation loc, int param, TMenu_customizer*& snap) const
{
  for (int i = 0; i < Count(); ++i)
    if (auto* c = customizers(i); c->Location == loc && c->menu_style == kind && c->param == param)
      return snap = c, true;
  return false;
}

bool TMenu_Customizers::Find(const std::string& id, TMenu_customizer*& snap) const
{
  for (int i = 0; i < Count(); ++i)
    if (customizers(i)->Unique_ID == id) return snap = customizers(i), true;
  return false;
}

// Returns the number of matches. Pass a null list to count only; otherwise matches are appended
// without clearing it, and the pointers still belong to this collection.
int TMenu_Customizers::GetSnapList(EMenuStyles styles, EMenuLocation loc, EGraphicType type,
                                   std::vector<TMenu_customizer*>* list) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (auto* c = customizers(i);
        c->original_type == type && c->Location == loc && InStyles(styles, c->menu_style)) {
      ++n;
      if (list) list->push_back(c);
    }
  return n;
}

int TMenu_Customizers::GetSnapList(EMenuStyles styles, EMenuLocation loc,
                                   std::vector<TMenu_customizer*>* list) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (auto* c = customizers(i); c->Location == loc && InStyles(styles, c->menu_style)) {
      ++n;
      if (list) list->push_back(c);
    }
  return n;
}

int TMenu_Customizers::CopyToAllMenus(const TMenu_customizer* s)
{
  if (!s) return 0;
  int n = 0;
  for (int i = 0; i < Count(); ++i) {
    auto* c = customizers(i);
    // The menu style is deliberately absent from the test, so the change reaches items of all
    // styles. The type compared is the current gfx_type, not original_type.
    if (c == s || c->Location != s->Location || c->param != s->param || c->gfx_type != s->gfx_type) continue;
    c->gfx_type = s->gfx_type;
    c->Setsrc_start_pts(s->src_start_pts());
    c->src_stream_index = s->src_stream_index;
    c->Setvalue(s->value());
    c->Style = s->Style;
    // Has to follow Setvalue, which sets SNAPACTION_REPLACE.
    c->cust_action = s->cust_action;
    ++n;
  }
  return n;
}

// Brings changes from an old list into this one. An old item is applied to each item matching its
// location, style, param and original type, and n counts these applications. If several old items
// match the same target, the last one wins.
int TMenu_Customizers::merge(const TMenu_Customizers& old)
{
  int n = 0;
  for (int k = 0; k < old.Count(); ++k) {
    const auto* x = old.customizers(k);
    if (x->cust_action == SNAPACTION_NOCHANGES) continue;
    for (int i = 0; i < Count(); ++i) {
      auto* c = customizers(i);
      if (c->Location != x->Location || c->menu_style != x->menu_style || c->param != x->param ||
          c->original_type != x->original_type)
        continue;
      c->Setvalue(x->value());
      // A text item keeps its own style; for other types the style is part of the change.
      if (c->original_type != GT_TEXT) c->Style = x->Style;
      c->cust_action = x->cust_action;
      c->src_stream_index = x->src_stream_index;
      c->Setsrc_start_pts(x->src_start_pts());
      c->src_loop = x->src_loop;
      auto* cc = dynamic_cast<TChapter_customizer*>(c);
      auto* xc = dynamic_cast<const TChapter_customizer*>(x);
      if (cc && xc) {
        cc->text_style = xc->text_style;
        // Settext_value marks the text as replaced, so the old text_action is copied after it.
        cc->Settext_value(xc->text_value);
        cc->text_action = xc->text_action;
      }
      ++n;
    }
  }
  return n;
}

int TMenu_Customizers::Cleanup()
{
  int n = 0;
  // The inner loop runs backwards so that Delete does not shift items still to be compared. The
  // first item of each set of duplicates stays.
  for (int i = 0; i < Count(); ++i)
    for (int j = Count() - 1; j > i; --j)
      if (customizers(j)->Equal(*customizers(i))) {
        Delete(j);
        ++n;
      }
  return n;
}

void TMenu_Customizers::Sort()
{
  auto less = [](const TMenu_customizer* a, const TMenu_customizer* b) {
    if (a->menu_style != b->menu_style) return a->menu_style < b->menu_style;
    // Types sort in descending order, whereas style and location sort in ascending order.
    if (a->gfx_type != b->gfx_type) return a->gfx_type > b->gfx_type;
    return a->Location < b->Location;
  };
  for (int i = 1; i < Count(); ++i)
    for (int j = i; j > 0 && less(customizers(j), customizers(j - 1)); --j)
      Move(j, j - 1);
}

int TMenu_Customizers::Shorten_text()
{
  int n = 0;
  for (int i = 0; i < Count(); ++i) {
    auto* c = customizers(i);
    // For text items this field serves as the longest allowed length in code points, and zero or
    // less means no limit.
    const std::int64_t rec = c->src_start_pts();
    if (c->gfx_type != GT_TEXT || rec <= 0) continue;
    const auto cps = DecodeUtf8(c->value());
    if (static_cast<std::int64_t>(cps.size()) <= rec) continue;
    // Cutting code points rather than bytes keeps UTF-8 sequences whole: "Évian" with limit 3
    // becomes "Évi", which takes four bytes.
    std::string shortened = EncodeUtf8(std::u32string_view(cps).substr(0, std::size_t(rec)));
    // The handler sees the old text and may alter the shortened one in place; whatever it leaves
    // is stored below.
    if (OnShortenText) OnShortenText(*this, c->value(), shortened, int(rec));
    c->Setvalue(shortened);
    ++n;
  }
  return n;
}

// Orders the groups by original type, then by location, with items inside a group in list order.
std::vector<std::vector<TMenu_customizer*>> TMenu_Customizers::Groups() const
{
  std::vector<std::vector<TMenu_customizer*>> out;
  for (int t = GT_TEXT; t <= GT_AUDIO; ++t)
    for (int loc = ML_UNSPECIFIED; loc <= ML_AUDIO_BULLET; ++loc) {
      // Texts at these locations each get a group of their own, while other items with the same
      // type and location share one. Three page title texts make three groups; three bitmaps at
      // one location make one group of three.
      const bool each =
          t == GT_TEXT && (loc == ML_PAGE_TITLE || loc == ML_PAGE_BACKGROUND || loc == ML_PLAY_EPISODE ||
                           loc == ML_PLAY_CHAPTER || loc == ML_SET_AUD || loc == ML_SET_STT);
      std::vector<TMenu_customizer*> group;
      for (int i = 0; i < Count(); ++i)
        if (auto* c = customizers(i); c->original_type == t && c->Location == loc) {
          if (each)
            out.push_back({c});
          else
            group.push_back(c);
        }
      // Empty combinations get no number, so group numbers can shift when items are added, removed
      // or change type.
      if (!group.empty()) out.push_back(std::move(group));
    }
  return out;
}

int TMenu_Customizers::nb_groups() const
{
  return int(Groups().size());
}

// The grouping is rebuilt on each call, so keep the result when looping over a large list. An
// unknown group counts as 0.
int TMenu_Customizers::group_count(int g) const
{
  auto gs = Groups();
  return g >= 0 && g < int(gs.size()) ? int(gs[std::size_t(g)].size()) : 0;
}

// Gives null when either index is out of range; otherwise the item still belongs to the
// collection.
TMenu_customizer* TMenu_Customizers::group_item(int g, int index) const
{
  auto gs = Groups();
  if (g < 0 || g >= int(gs.size()) || index < 0 || index >= int(gs[std::size_t(g)].size())) return nullptr;
  return gs[std::size_t(g)][std::size_t(index)];
}

} // namespace qv
