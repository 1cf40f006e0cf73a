/*
 * Implements menu buttons, their colour schemes and the collection that holds them, covering
 * stored properties, copying, navigation order, scaling and colour packing. A button reaches its
 * collection through Buttons() to read the shared scale and clip limits, and falls back to
 * unscaled values when it has none. Auto_Build_Links writes the navigation indices that Neighbour
 * later sorts by, so it belongs before any navigation among buttons without indices.
 * FillColorTable turns up to three schemes into palette indices and contrasts, while RGBA_Palette
 * exposes the collection's own four colours.
 */
#include "project/menu_buttons.h"

#include "foundation/utils.h"
#include "project/menu_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qv {

namespace {

// The three names cover the values 0 to 2 that the tx_type setter lets through. A new name needs
// that clamp widened as well.
const std::vector<std::string>& TransitionNames()
{
  static const std::vector<std::string> n{"TX_NONE", "TX_SCENE_OUTRO", "TX_CUSTOM"};
  return n;
}

// Clears the lowest bit, which rounds down to an even number: 7 gives 6, and -3 gives -4.
int Even(int v)
{
  return v & ~1;
}

// Exchanges the lowest byte with the third one and leaves the top byte and green in place:
// 0x80112233 becomes 0x80332211.
std::uint32_t SwapRedBlue(TColor32 c)
{
  return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
}

} // namespace

const PropTable& TMenu_Button::Props() const
{
  using T = TMenu_Button;
  // Builds a getter and setter pair from a member pointer, so the four colour properties can share
  // one loop.
  auto colour = [](TColor32 T::*f) {
    return std::pair{[f](const T& o) { return o.*f; }, [f](T& o, std::int64_t v) { o.*f = TColor32(v); }};
  };
  // Built once, on the first call, starting from the properties of TLoadable_element so that those
  // are kept as well.
  static const PropTable t = [&] {
    PropBuilder<T> b(TLoadable_element::Props());
    // Default is written through SetDefault rather than directly, so setting it to true from
    // stored data also clears the flag on the other buttons of the collection.
    b.Int(
         "Left", [](const T& o) { return o.Left; }, [](T& o, std::int64_t v) { o.Left = int(v); })
        .Default(std::int64_t{0})
        .Int(
            "Top", [](const T& o) { return o.Top; }, [](T& o, std::int64_t v) { o.Top = int(v); })
        .Default(std::int64_t{0})
        .Int(
            "Width", [](const T& o) { return o.Width; }, [](T& o, std::int64_t v) { o.Width = int(v); })
        .Default(std::int64_t{0})
        .Int(
            "Height", [](const T& o) { return o.Height; }, [](T& o, std::int64_t v) { o.Height = int(v); })
        .Default(std::int64_t{0})
        .Bool(
            "visible", [](const T& o) { return o.visible; }, [](T& o, bool v) { o.visible = v; })
        .Default(std::int64_t{1})
        .Bool(
            "auto_action", [](const T& o) { return o.auto_action; }, [](T& o, bool v) { o.auto_action = v; })
        .Default(std::int64_t{0})
        .Bool(
            "Default", [](const T& o) { return o.Default; }, [](T& o, bool v) { o.SetDefault(v); })
        .Default(std::int64_t{0});
    const std::pair<const char*, TColor32 T::*> colours[] = {{"src_background", &T::src_background},
                                                             {"src_pattern", &T::src_pattern},
                                                             {"src_emphasis1", &T::src_emphasis1},
                                                             {"src_emphasis2", &T::src_emphasis2}};
    // The casts make these negative, 0xFF000000 becoming -16777216 and 0xFFFFFFFF becoming -1. The
    // getter below casts the same way; without both casts an unchanged colour would not equal its
    // default.
    const std::int64_t defaults[] = {std::int32_t(0xFF000000), std::int32_t(0xFFFFFFFF),
                                     std::int32_t(0xFFFF0000), std::int32_t(0xFF007F00)};
    for (int i = 0; i < 4; ++i) {
      // Plain variables: lambdas cannot capture structured bindings everywhere.
      const auto accessors = colour(colours[i].second);
      const auto get = accessors.first;
      const auto set = accessors.second;
      // Defaults compare with the stored (signed 32-bit) form of the colour.
      b.Int(
           colours[i].first, [get](const T& o) { return std::int32_t(get(o)); }, set)
          .Default(defaults[i]);
    }
    // The setters restrict what stored data can bring in: color_scheme keeps only the low 8 bits,
    // so 256 becomes 0, while location and tx_type are clamped to their enum range. The navigation
    // indices are registered without a default.
    b.Int(
         "color_scheme", [](const T& o) { return o.color_scheme; },
         [](T& o, std::int64_t v) { o.color_scheme = int(std::uint8_t(v)); })
        .Default(std::int64_t{0})
        .Enum(
            "location", MenuLocationNames(), [](const T& o) { return o.location; },
            [](T& o, int v) { o.location = EMenuLocation(std::clamp(v, 0, int(ML_GO_TITLE_MENU))); })
        .Int(
            "param", [](const T& o) { return o.param; }, [](T& o, std::int64_t v) { o.param = int(v); })
        .Default(std::int64_t{0})
        .Int(
            "navh_index", [](const T& o) { return o.navh_index; },
            [](T& o, std::int64_t v) { o.navh_index = int(v); })
        .Int(
            "navv_index", [](const T& o) { return o.navv_index; },
            [](T& o, std::int64_t v) { o.navv_index = int(v); })
        .Enum(
            "tx_type", TransitionNames(), [](const T& o) { return o.tx_type; },
            [](T& o, int v) { o.tx_type = EMenuTransition(std::clamp(v, 0, 2)); })
        .Default(std::int64_t{TX_NONE})
        .Int(
            "tx_index", [](const T& o) { return o.tx_index; },
            [](T& o, std::int64_t v) { o.tx_index = int(v); })
        .Default(std::int64_t{-1})
        .Int(
            "align_group", [](const T& o) { return o.align_group; },
            [](T& o, std::int64_t v) { o.align_group = int(v); })
        .Default(std::int64_t{-1});
    return b.Done();
  }();
  return t;
}

// The base part is copied first, and a destination that is not a button receives nothing more.
void TMenu_Button::AssignTo(CollectionItem& dest) const
{
  TLoadable_element::AssignTo(dest);
  auto* d = dynamic_cast<TMenu_Button*>(&dest);
  if (!d) return;
  d->Width = Width, d->Top = Top, d->Height = Height, d->Left = Left;
  d->location = location, d->param = param, d->color_scheme = color_scheme;
  d->Locale = Locale;
  d->visible = visible;
  d->src_background = src_background, d->src_pattern = src_pattern;
  d->src_emphasis1 = src_emphasis1, d->src_emphasis2 = src_emphasis2;
  d->Command = Command;
  d->tx_index = tx_index, d->tx_type = tx_type;
  d->navv_index = navv_index, d->navh_index = navh_index;
  d->auto_action = auto_action;
  d->align_group = align_group;
  // Copied directly instead of through SetDefault, so the siblings of the destination keep their
  // own flags.
  d->Default = Default;
}

TMenu_Buttons* TMenu_Button::Buttons() const
{
  return dynamic_cast<TMenu_Buttons*>(GetCollection());
}

// Gives null when the button has no collection or when the collection's owner is not a scene.
TMenu_Scene* TMenu_Button::parent_video_scene() const
{
  auto* c = GetCollection();
  return c ? dynamic_cast<TMenu_Scene*>(c->Owner()) : nullptr;
}

// Setting true clears the flag on every other button, which leaves one default per collection.
// Setting false touches only this button, so a collection may end up with no default.
void TMenu_Button::SetDefault(bool v)
{
  Default = v;
  if (v)
    if (auto* b = Buttons())
      for (int i = 0; i < b->Count(); ++i)
        if (b->Scene_Buttons(i) != this) b->Scene_Buttons(i)->Default = false;
}

// Tells where bt lies as seen from this button, using the unscaled top left corners only. The axis
// with the larger distance decides, and a tie goes to the vertical one. With this at (10, 10) and
// bt at (100, 30), dx is -90 and dy is -20, so the result is SIRP_AT_MY_RIGHT.
ESceneItemRelativePosition TMenu_Button::relative_position(const TMenu_Button& bt) const
{
  if (Left == bt.Left && Top == bt.Top) return SIRP_EQUAL;
  const int dx = Left - bt.Left, dy = Top - bt.Top;
  if (std::abs(dy) < std::abs(dx)) return dx <= 0 ? SIRP_AT_MY_RIGHT : SIRP_AT_MY_LEFT;
  return dy <= 0 ? SIRP_BELOW : SIRP_ABOVE;
}

// Walks the buttons in navigation order rather than collection order. A button without a
// collection, or alone in it, is its own neighbour, which is why the const_cast is needed.
TMenu_Button* TMenu_Button::Neighbour(bool horizontal, int step) const
{
  auto* b = Buttons();
  if (!b || b->Count() < 2) return const_cast<TMenu_Button*>(this);
  std::vector<TMenu_Button*> order;
  for (int i = 0; i < b->Count(); ++i)
    order.push_back(b->Scene_Buttons(i));
  // A stable sort keeps collection order among buttons with equal indices, so repeated calls agree
  // on the neighbour.
  std::stable_sort(order.begin(), order.end(), [horizontal](auto* x, auto* y) {
    return horizontal ? x->navh_index < y->navh_index : x->navv_index < y->navv_index;
  });
  const int n = int(order.size());
  const int p = int(std::find(order.begin(), order.end(), this) - order.begin());
  // Adding n before the modulo lets a step back from the first button wrap to the last: with n =
  // 4, p = 0 and step = -1 the index is 3. The step must not be below -n, or the index could turn
  // negative.
  return order[std::size_t((p + step + n) % n)];
}

// Rounds to the nearest integer; under the default rounding mode a half goes to the even
// neighbour, so 101 at scale 0.5 gives 50. Unlike the other three scaled values, this one is not
// forced to be even.
int TMenu_Button::scaled_left() const
{
  auto* b = Buttons();
  return b ? int(std::lrint(Left * double(b->x_scale))) : Left;
}

// Rounding comes first and evening second, so a scaled value of 101 ends as 100. Width and height
// follow the same two steps.
int TMenu_Button::scaled_top() const
{
  auto* b = Buttons();
  return Even(b ? int(std::lrint(Top * double(b->y_scale))) : Top);
}

int TMenu_Button::scaled_width() const
{
  auto* b = Buttons();
  return Even(b ? int(std::lrint(Width * double(b->x_scale))) : Width);
}

int TMenu_Button::scaled_height() const
{
  auto* b = Buttons();
  return Even(b ? int(std::lrint(Height * double(b->y_scale))) : Height);
}

// Right edge as left plus width, capped at the collection's clip width. Without a collection the
// cap is 720, so 700 plus 40 gives 720.
int TMenu_Button::Clipped_Right() const
{
  auto* b = Buttons();
  return std::min(scaled_left() + scaled_width(), b ? b->clip_width : 720);
}

// The cap sits two lines above the clip height: a clip_height of 576 gives 574, the same as the
// fallback used without a collection.
int TMenu_Button::Clipped_Bottom() const
{
  auto* b = Buttons();
  return std::min(scaled_top() + scaled_height(), b ? b->clip_height - 2 : 574);
}

// ---- colour schemes --------------------------------------------------------------------

const PropTable& TColor_Scheme::Props() const
{
  using T = TColor_Scheme;
  static const PropTable t = [] {
    PropBuilder<T> b;
    b.Str(
        "Name", [](const T& o) { return o.Name; }, [](T& o, const std::string& v) { o.Name = v; });
    const std::pair<const char*, TColor32 T::*> fields[] = {
        {"selection_background", &T::selection_background}, {"selection_pattern", &T::selection_pattern},
        {"selection_emphasis1", &T::selection_emphasis1},   {"selection_emphasis2", &T::selection_emphasis2},
        {"action_background", &T::action_background},       {"action_pattern", &T::action_pattern},
        {"action_emphasis1", &T::action_emphasis1},         {"action_emphasis2", &T::action_emphasis2}};
    for (const auto& field : fields) {
      // Copied into a local so the lambdas capture the member pointer by value; they live on in
      // the static table after the loop variable is gone.
      const auto f = field.second;
      b.Int(
          field.first, [f](const T& o) { return o.*f; }, [f](T& o, std::int64_t v) { o.*f = TColor32(v); });
    }
    return b.Done();
  }();
  return t;
}

void TColor_Scheme::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TColor_Scheme*>(&dest)) {
    d->Name = Name;
    d->selection_background = selection_background, d->selection_pattern = selection_pattern;
    d->selection_emphasis1 = selection_emphasis1, d->selection_emphasis2 = selection_emphasis2;
    d->action_background = action_background, d->action_pattern = action_pattern;
    d->action_emphasis1 = action_emphasis1, d->action_emphasis2 = action_emphasis2;
  }
}

// Writes three groups of 8 bytes, so bcit needs room for 24. A missing scheme repeats the last one
// found and makes the result false, though the table is still filled: with two schemes, the third
// group equals the second. All groups add their colours to the one palette passed in.
bool TColor_Schemes::FillColorTable(std::uint8_t* bcit, TSub_Palette& palette) const
{
  bool all = true;
  const TColor_Scheme* last = nullptr;
  for (int g = 0; g < 3; ++g) {
    const TColor_Scheme* s = Color_Scheme(g);
    if (!s) {
      all = false;
      s = last;
    }
    std::uint8_t* out = bcit + 8 * g;
    if (!s) { // no scheme at all: nothing to repeat
      std::fill(out, out + 8, std::uint8_t(0));
      continue;
    }
    last = s;
    // Packs four colours into 4 bytes: two bytes of palette indices, then two of contrast, with
    // emphasis before pattern and background. With indices 0, 1, 2, 3 for background, pattern and
    // the two emphasis colours, all opaque, the bytes are 0x32, 0x10, 0xFF, 0xFF. An index above
    // 15 loses its upper bits.
    auto group = [&palette](std::uint8_t* o, TColor32 bg, TColor32 pat, TColor32 e1, TColor32 e2) {
      const unsigned ib = palette.push(bg), ip = palette.push(pat), i1 = palette.push(e1),
                     i2 = palette.push(e2);
      // Contrast is the top 4 bits of the colour, so an alpha byte of 0x7F gives 7.
      auto k = [](TColor32 c) { return unsigned(c >> 28); };
      o[0] = std::uint8_t((i2 << 4) | (i1 & 15));
      o[1] = std::uint8_t((ip << 4) | (ib & 15));
      o[2] = std::uint8_t((k(e2) << 4) | k(e1));
      o[3] = std::uint8_t((k(pat) << 4) | k(bg));
    };
    group(out, s->selection_background, s->selection_pattern, s->selection_emphasis1, s->selection_emphasis2);
    group(out + 4, s->action_background, s->action_pattern, s->action_emphasis1, s->action_emphasis2);
  }
  return all;
}

// ---- buttons collection ----------------------------------------------------------------

const PropTable& TMenu_Buttons::Props() const
{
  using T = TMenu_Buttons;
  // The decimal defaults are 0xFFFFFF, 0xAAAAAA and 0x555555, each with a zero top byte. Scales,
  // clip limits and highlight times are not part of this table; they travel only through Assign.
  static const PropTable t = PropBuilder<T>()
                                 .Coll("color_schemes", [](T& o) { return &o.color_schemes; })
                                 .Int(
                                     "background", [](const T& o) { return o.background; },
                                     [](T& o, std::int64_t v) { o.background = TColor32(v); })
                                 .Default(std::int64_t{0})
                                 .Int(
                                     "pattern", [](const T& o) { return o.pattern; },
                                     [](T& o, std::int64_t v) { o.pattern = TColor32(v); })
                                 .Default(std::int64_t{16777215})
                                 .Int(
                                     "emphasis1", [](const T& o) { return o.emphasis1; },
                                     [](T& o, std::int64_t v) { o.emphasis1 = TColor32(v); })
                                 .Default(std::int64_t{11184810})
                                 .Int(
                                     "emphasis2", [](const T& o) { return o.emphasis2; },
                                     [](T& o, std::int64_t v) { o.emphasis2 = TColor32(v); })
                                 .Default(std::int64_t{5592405})
                                 .Done();
  return t;
}

// The base call handles what every collection shares; the schemes, timing, scale, clip and colour
// fields follow only if the source is also a TMenu_Buttons.
void TMenu_Buttons::Assign(const Collection& src)
{
  Collection::Assign(src);
  if (auto* s = dynamic_cast<const TMenu_Buttons*>(&src)) {
    color_schemes.Assign(s->color_schemes);
    HLI_S_PTM = s->HLI_S_PTM, HLI_E_PTM = s->HLI_E_PTM, HLI_ST = s->HLI_ST;
    x_scale = s->x_scale, y_scale = s->y_scale;
    clip_width = s->clip_width, clip_height = s->clip_height;
    rgba_ = s->rgba_;
    background = s->background, pattern = s->pattern, emphasis1 = s->emphasis1, emphasis2 = s->emphasis2;
  }
}

int TMenu_Buttons::type_count(EMenuLocation action) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += Scene_Buttons(i)->location == action;
  return n;
}

// On failure the button is set to null, so the caller's earlier pointer does not survive.
bool TMenu_Buttons::FindButton(TMenu_Button*& button, EMenuLocation action, int index) const
{
  const int i = FindButton(action, index);
  button = i >= 0 ? Scene_Buttons(i) : nullptr;
  return i >= 0;
}

// The index counts only buttons with the wanted action, from 0, and a negative one is treated as
// 0. The result is a position in the whole collection: if buttons 0 and 2 match, index 1 returns
// 2.
int TMenu_Buttons::FindButton(EMenuLocation action, int index) const
{
  int k = std::max(index, 0);
  for (int i = 0; i < Count(); ++i)
    if (Scene_Buttons(i)->location == action && k-- == 0) return i;
  return -1;
}

// Returns a position counted from 1, with 0 for no match, unlike FindButton. The order of
// locations sets the priority: a later button with the first location beats an earlier one with
// the second.
int TMenu_Buttons::Button_Index(const std::vector<EMenuLocation>& locations) const
{
  for (EMenuLocation loc : locations)
    for (int i = 0; i < Count(); ++i)
      if (Scene_Buttons(i)->location == loc) return i + 1;
  return 0;
}

TMenu_Button* TMenu_Buttons::FindByName(const std::string& name) const
{
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(Scene_Buttons(i)->name, name)) return Scene_Buttons(i);
  return nullptr;
}

// An empty collection counts as valid.
bool TMenu_Buttons::Valid_all() const
{
  for (int i = 0; i < Count(); ++i)
    if (!Scene_Buttons(i)->Valid()) return false;
  return true;
}

// Numbers the buttons for navigation, separately for each direction. With all set, every button is
// renumbered from 1; otherwise an index above 0 is kept and only the rest are filled in. Returns
// false only when there are no buttons.
bool TMenu_Buttons::Auto_Build_Links(bool all)
{
  if (Count() == 0) return false;
  std::vector<TMenu_Button*> hl, vl;
  // Highest kept index per direction. New numbers start above it, so they cannot collide with kept
  // ones.
  int a = 0, b = 0;
  for (int i = 0; i < Count(); ++i) {
    TMenu_Button* x = Scene_Buttons(i);
    if (all || x->navh_index <= 0)
      hl.push_back(x);
    else
      a = std::max(a, x->navh_index);
    if (all || x->navv_index <= 0)
      vl.push_back(x);
    else
      b = std::max(b, x->navv_index);
  }
  // Sorts by kind first and then by param: chapters, episodes, audio, subtitle reset, subtitle
  // choices, and finally other buttons by position. Chapter 3 gets 3, episode 1 gets 257, and
  // another button with Left 40 gets 2088. The bands stay apart only while param is from 0 to 255.
  auto key = [](const TMenu_Button* x, bool horizontal) {
    switch (x->location) {
    case ML_PLAY_EPISODE:
      return x->param + 256;
    case ML_PLAY_CHAPTER:
      return x->param;
    case ML_SET_AUD:
      return x->param + 512;
    case ML_SET_STT:
      return x->param + 1024;
    case ML_RESET_STT:
      return x->param + 768;
    default:
      return (horizontal ? x->Left : x->Top) + 2048;
    }
  };
  // Stable, so buttons with equal keys, such as two others with the same Left, keep their
  // collection order.
  std::stable_sort(hl.begin(), hl.end(), [&](auto* x, auto* y) { return key(x, true) < key(y, true); });
  std::stable_sort(vl.begin(), vl.end(), [&](auto* x, auto* y) { return key(x, false) < key(y, false); });
  // With a highest kept index of 4, two new buttons get 5 and 6.
  for (std::size_t i = 0; i < hl.size(); ++i)
    hl[i]->navh_index = a + int(i) + 1;
  for (std::size_t i = 0; i < vl.size(); ++i)
    vl[i]->navv_index = b + int(i) + 1;
  return true;
}

// Refreshes the first four entries from the current colours on each call and leaves the other
// twelve as they are. The reference points at the member array, so a later call changes what an
// earlier caller sees.
const std::array<std::uint32_t, 16>& TMenu_Buttons::RGBA_Palette()
{
  rgba_[0] = SwapRedBlue(background);
  rgba_[1] = SwapRedBlue(pattern);
  rgba_[2] = SwapRedBlue(emphasis1);
  rgba_[3] = SwapRedBlue(emphasis2);
  return rgba_;
}

} // namespace qv
