/*
 * Implements the menu items that carry a file name or a text, and the graphics built on them. Both
 * classes publish their fields through a static property table, copy and compare themselves field
 * by field, and turn a stored path plus a locale into a file that exists. map_snap and map_chapter
 * write a customization into a graphic and report through Remove whether the caller should delete
 * it. The enumeration name lists are ordered by enumerator value, and one replaceable function
 * pointer decides whether a file counts as a picture.
 */
#include "project/menu_graphic.h"

#include "foundation/path_utils.h"
#include "picture/image_loader.h"
#include "project/menu_customizer.h"
#include "project/template_paths.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qv {

namespace {

// Whether a registered picture loader takes the file; the default loaders are registered on
// first use so the answer does not depend on start-up order.
bool DefaultImageFileTest(const std::string& file)
{
  RegisterDefaultImageLoaders();
  return IsSupportedImageFile(file);
}

// Shared by all graphics and read by fix_gfx_type. SetImageFileTest swaps a null for the default,
// so the pointer holds a function at all times.
ImageFileTest g_image_test = DefaultImageFileTest;

bool FileExists(const std::string& p)
{
  // With the error_code overload a failed lookup yields false instead of an exception. Directories
  // are rejected too.
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

} // namespace

void SetImageFileTest(ImageFileTest test)
{
  g_image_test = test ? test : DefaultImageFileTest;
}

// The position of a name must equal the value of its enumerator, since the property table receives
// this list together with the plain enumerator value: entry 2 is GT_VIDEO, whose value is 2. The
// lists below follow the same rule.
const std::vector<std::string>& GraphicTypeNames()
{
  static const std::vector<std::string> n{"GT_TEXT", "GT_BITMAP", "GT_VIDEO", "GT_AUDIO", "GT_ALL"};
  return n;
}
const std::vector<std::string>& MenuStyleNames()
{
  static const std::vector<std::string> n{"MNUS_UNSPECIFIED", "MNUS_LANGUAGE",   "MNUS_TITLE",
                                          "MNUS_ROOT",        "MNUS_SETTINGS",   "MNUS_CHAPTER",
                                          "MNUS_INTRO",       "MNUS_TRANSITION", "MNUS_BONUS"};
  return n;
}
// Locations are also used as bit numbers in EMenuLocations. The last one, ML_GO_TITLE_MENU, has
// the value 20, so the set still fits its 32 bits.
const std::vector<std::string>& MenuLocationNames()
{
  static const std::vector<std::string> n{
      "ML_UNSPECIFIED",   "ML_PAGE_TITLE",   "ML_PAGE_BACKGROUND", "ML_PAGE_INDEX",
      "ML_PLAY_EPISODE",  "ML_PLAY_CHAPTER", "ML_SET_AUD",         "ML_SET_STT",
      "ML_RESET_STT",     "ML_PLAY",         "ML_RESUME",          "ML_BACK",
      "ML_NEXT",          "ML_PREV",         "ML_GO_CHAPTER_MENU", "ML_GO_SETTINGS_MENU",
      "ML_GO_BONUS_MENU", "ML_PLAY_ALL",     "ML_LOOP_PLAY_ALL",   "ML_AUDIO_BULLET",
      "ML_GO_TITLE_MENU"};
  return n;
}
const std::vector<std::string>& AlignmentNames()
{
  static const std::vector<std::string> n{"ALIGN_TOPLEFT", "ALIGN_CENTER", "ALIGN_BOTTOMRIGHT",
                                          "ALIGN_SPACE_EQUALLY", "ALIGN_SPACE_EQUALLY_WITH_MARGIN"};
  return n;
}
const std::vector<std::string>& RelativePositionNames()
{
  static const std::vector<std::string> n{"RP_LEFT", "RP_TOP", "RP_RIGHT", "RP_BOTTOM"};
  return n;
}

// ---- TLoadable_element -----------------------------------------------------------------

const PropTable& TLoadable_element::Props() const
{
  using T = TLoadable_element;
  // Built once, on the first call, and shared by all instances. The value is stored through the
  // virtual Setvalue so that an override sees it, while customizable is written to the raw flag
  // but read through customizable(), which is also true for an empty value.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "name", [](const T& o) { return o.name; }, [](T& o, const std::string& v) { o.name = v; })
          .Str(
              "value", [](const T& o) { return o.value_; }, [](T& o, const std::string& v) { o.Setvalue(v); })
          .Bool(
              "customizable", [](const T& o) { return o.customizable(); },
              [](T& o, bool v) { o.customizable_ = v; })
          .Default(std::int64_t{0})
          .Bool(
              "constant", [](const T& o) { return o.constant; }, [](T& o, bool v) { o.constant = v; })
          .Default(std::int64_t{0})
          .Int(
              "Locale", [](const T& o) { return o.Locale; }, [](T& o, std::int64_t v) { o.Locale = int(v); })
          .Default(std::int64_t{0})
          .Done();
  return t;
}

// A destination of another class is left untouched. Members are written directly, so an overridden
// Setvalue or Setsrc_width of the destination does not run.
void TLoadable_element::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TLoadable_element*>(&dest)) {
    d->value_ = value_;
    d->src_height_ = src_height_;
    d->src_width_ = src_width_;
    d->name = name;
    // Stores the effective flag, not the raw one: a copy taken from an item with an empty value
    // stays customizable after it receives a value.
    d->customizable_ = customizable();
    d->constant = constant;
    d->Locale = Locale;
  }
}

bool TLoadable_element::Equal(const CollectionItem& src) const
{
  auto* s = dynamic_cast<const TLoadable_element*>(&src);
  return s && value_ == s->value_ && name == s->name && src_height_ == s->src_height_ &&
         src_width_ == s->src_width_ && customizable_ == s->customizable_ && Locale == s->Locale &&
         constant == s->constant;
}

// Returns the first regular file among the name with the locale suffix, the path as given, and the
// bare file name looked up in the working directory. An empty result means that none of them
// exists.
std::string TLoadable_element::LocalizedFile(const std::string& path, int locale)
{
  std::string candidate = path;
  if (locale != 0) {
    char hex[16];
    // At least four upper-case hex digits, padded with zeros: locale 1033 is 0x409, so bg.png is
    // looked up as bg_0409.png.
    std::snprintf(hex, sizeof hex, "%.4X", unsigned(locale));
    std::string c =
        UniExtractFilePath(path, true) + UniExtractBaseName(path) + "_" + hex + UniExtractFileExt(path);
    if (FileExists(c)) candidate = c;
  }
  if (!FileExists(candidate)) candidate = UniExtractFileName(candidate);
  return FileExists(candidate) ? candidate : std::string();
}

std::string TLoadable_element::Getlocalized_file_name() const
{
  return LocalizedFile(value_, Locale);
}

void TLoadable_element::make_path_absolute(const std::string& load_path)
{
  // The value TEXT does not name a file and must not be turned into a path. make_path_relative and
  // Build_File_List make the same exception.
  if (value_.empty() || value_ == "TEXT") return;
  value_ = UniExpandTemplatePath(load_path, value_);
}

void TLoadable_element::make_path_relative(const std::string& load_path)
{
  if (value_.empty() || value_ == "TEXT") return;
  value_ = UniRelativeTemplatePath(load_path, value_);
}

// Returns the number of files the item names, 0 or 1. With a null list it only counts.
int TLoadable_element::Build_File_List(std::vector<std::string>* files) const
{
  if (value_.empty() || value_ == "TEXT") return 0;
  if (files) files->push_back(value_);
  return 1;
}

// ---- TMenu_Graphic ---------------------------------------------------------------------

TMenu_Graphic::TMenu_Graphic(Collection* c) : TLoadable_element(c) {}

const PropTable& TMenu_Graphic::Props() const
{
  using T = TMenu_Graphic;
  // Extends the base table. Position and size go through their setters, so loading one of them
  // marks the bounds as defined. Enumerations are clamped into range, whereas Alpha is cut to its
  // low eight bits, so 300 becomes 44.
  static const PropTable t =
      PropBuilder<T>(TLoadable_element::Props())
          .Enum(
              "gfx_type", GraphicTypeNames(), [](const T& o) { return o.gfx_type; },
              [](T& o, int v) { o.gfx_type = EGraphicType(std::clamp(v, 0, int(GT_ALL))); })
          .Default(std::int64_t{GT_TEXT})
          .Enum(
              "Location", MenuLocationNames(), [](const T& o) { return o.Location; },
              [](T& o, int v) { o.Location = EMenuLocation(std::clamp(v, 0, int(ML_GO_TITLE_MENU))); })
          .Default(std::int64_t{ML_UNSPECIFIED})
          .Int(
              "param", [](const T& o) { return o.param; }, [](T& o, std::int64_t v) { o.param = int(v); })
          .Default(std::int64_t{0})
          .Int(
              "Left", [](const T& o) { return o.Left; }, [](T& o, std::int64_t v) { o.SetLeft(int(v)); })
          .Default(std::int64_t{0})
          .Int(
              "Top", [](const T& o) { return o.Top; }, [](T& o, std::int64_t v) { o.SetTop(int(v)); })
          .Default(std::int64_t{0})
          .Int(
              "Height", [](const T& o) { return o.Height; },
              [](T& o, std::int64_t v) { o.SetHeight(int(v)); })
          .Default(std::int64_t{0})
          .Int(
              "Width", [](const T& o) { return o.Width; }, [](T& o, std::int64_t v) { o.SetWidth(int(v)); })
          .Default(std::int64_t{0})
          .Int(
              "Alpha", [](const T& o) { return o.Alpha; },
              [](T& o, std::int64_t v) { o.Alpha = int(std::uint8_t(v)); })
          .Default(std::int64_t{255})
          .Int(
              "src_stream_index", [](const T& o) { return o.src_stream_index; },
              [](T& o, std::int64_t v) { o.src_stream_index = int(v); })
          .Default(std::int64_t{0})
          .Int64(
              "src_start_pts", [](const T& o) { return o.src_start_pts_; },
              [](T& o, std::int64_t v) { o.Setsrc_start_pts(v); })
          .Bool(
              "src_loop", [](const T& o) { return o.src_loop; }, [](T& o, bool v) { o.src_loop = v; })
          .Default(std::int64_t{1})
          .Str(
              "Style", [](const T& o) { return o.Style; }, [](T& o, const std::string& v) { o.Style = v; })
          .Int(
              "align_group", [](const T& o) { return o.align_group; },
              [](T& o, std::int64_t v) { o.align_group = int(v); })
          .Default(std::int64_t{-1})
          .Done();
  return t;
}

// The base part is copied first, so a loadable element that is not a graphic still receives its
// value, name and locale before the failed cast ends the copy.
void TMenu_Graphic::AssignTo(CollectionItem& dest) const
{
  TLoadable_element::AssignTo(dest);
  auto* d = dynamic_cast<TMenu_Graphic*>(&dest);
  if (!d) return;
  d->ScaleMode = ScaleMode, d->BitmapAlign = BitmapAlign, d->DrawMode = DrawMode;
  d->OuterColor = OuterColor, d->CombineMode = CombineMode, d->WrapMode = WrapMode;
  d->resampler = resampler;
  d->Alpha = Alpha;
  d->Width = Width, d->Top = Top, d->Height = Height, d->Left = Left;
  d->Location = Location;
  d->param = param;
  d->src_loop = src_loop;
  d->Style = Style;
  d->src_stream_index = src_stream_index;
  d->src_start_pts_ = src_start_pts_;
  d->gfx_type = gfx_type;
  d->align_group = align_group;
  if (auto* c = dynamic_cast<TMenu_customizer*>(&dest)) c->original_type = gfx_type;
}

// Compares content only. Position, size, align_group and the drawing modes are ignored, so a
// graphic that was merely moved still equals its source.
bool TMenu_Graphic::Equal(const CollectionItem& src) const
{
  auto* s = dynamic_cast<const TMenu_Graphic*>(&src);
  return s && TLoadable_element::Equal(src) && gfx_type == s->gfx_type && Location == s->Location &&
         param == s->param && Style == s->Style && Alpha == s->Alpha &&
         src_stream_index == s->src_stream_index && src_start_pts_ == s->src_start_pts_ &&
         src_loop == s->src_loop;
}

// Looks at type and value alone; whether the named file exists is not tested here.
bool TMenu_Graphic::Valid() const
{
  return (gfx_type == GT_TEXT || gfx_type == GT_BITMAP || gfx_type == GT_VIDEO) && !value().empty();
}

void TMenu_Graphic::Clear()
{
  ScaleMode = smStretch, BitmapAlign = baCenter, DrawMode = dmBlend;
  resampler.clear();
  OuterColor = 0, CombineMode = cmBlend, WrapMode = wmClamp;
  Alpha = 255;
  Width = Top = Height = Left = 0;
  src_loop = true;
}

void TMenu_Graphic::SetBounds(int L, int T, int W, int H)
{
  Left = L, Top = T, Width = W, Height = H;
  bounds_defined_ = true;
}

// Returns the type without storing it. Only bitmap and video can be exchanged, and only if the
// localized file exists: a GT_BITMAP whose file the picture test refuses comes back as GT_VIDEO.
EGraphicType TMenu_Graphic::fix_gfx_type() const
{
  const std::string file = Getlocalized_file_name();
  if (file.empty() || !g_image_test) return gfx_type;
  if (gfx_type == GT_BITMAP && !g_image_test(file)) return GT_VIDEO;
  if (gfx_type == GT_VIDEO && g_image_test(file)) return GT_BITMAP;
  return gfx_type;
}

// Remove is assigned on each path, so the caller need not initialise it. A delete request removes
// the graphic even if it is not customizable; the flag only decides whether value and Style are
// emptied as well.
void TMenu_Graphic::map_snap(const TMenu_customizer& snap, bool& Remove)
{
  if (snap.cust_action == SNAPACTION_DELETE) {
    if (customizable()) {
      Setvalue("");
      Style.clear();
    }
    Remove = true;
    return;
  }
  if (snap.cust_action == SNAPACTION_REPLACE && customizable()) {
    Setvalue(snap.value());
    // An empty Style in the customization means no change, while the other fields are taken over
    // as they are.
    if (!snap.Style.empty()) Style = snap.Style;
    Alpha = snap.Alpha;
    src_stream_index = snap.src_stream_index;
    src_start_pts_ = snap.src_start_pts();
    Setsrc_height(snap.src_height());
    Setsrc_width(snap.src_width());
    // The type is worked out from the customization's own file, so a video may take the place of a
    // picture.
    gfx_type = snap.fix_gfx_type();
  }
  // A graphic that still has no value at this point is removed, even if no action was requested
  // for it.
  Remove = value().empty();
}

void TMenu_Graphic::map_chapter(const TChapter_customizer& ch, bool& Remove)
{
  // A chapter carries separate actions for its text and its picture; the type this graphic has on
  // entry selects which of them applies.
  const Esnap_action action = gfx_type == GT_TEXT ? ch.text_action : ch.cust_action;
  if (action == SNAPACTION_DELETE) {
    if (customizable()) {
      Setvalue("");
      Style.clear();
    }
    Remove = true;
    return;
  }
  if (action == SNAPACTION_REPLACE && customizable()) {
    // Text takes only the wording and, if given, the style. The other types take the file with its
    // stream, start time, source size and scale mode, and keep their own Style.
    if (gfx_type == GT_TEXT) {
      Setvalue(ch.text_value);
      if (!ch.text_style.empty()) Style = ch.text_style;
    } else {
      Setvalue(ch.value());
      Alpha = ch.Alpha;
      gfx_type = ch.gfx_type;
      src_stream_index = ch.src_stream_index;
      src_start_pts_ = ch.src_start_pts();
      Setsrc_height(ch.src_height());
      Setsrc_width(ch.src_width());
      ScaleMode = ch.ScaleMode;
    }
  }
  Remove = value().empty();
}

} // namespace qv
