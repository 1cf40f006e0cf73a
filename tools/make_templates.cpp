// Writes the menu templates that ship with the program, and the preview's neutral picture.
//
//   make_templates <resources folder>
//
// Every template gets a folder of its own below <resources>/templates with its INI file and
// the pictures and sounds it names, all drawn or synthesised here: the template files are
// written through the menu model itself, so they hold exactly what the template loader reads.
// Run it by hand after changing a template and commit what it writes.
#include "picture/bitmap32.h"
#include "picture/picture_codecs.h"
#include "project/menu_template.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv;

namespace {

constexpr int kPageW = 720, kPageH = 576;
constexpr std::int64_t kSecond = 1000000;
// Part lengths are whole multiples of a PAL group (12 frames), so they encode as written.
constexpr std::int64_t kGroup = 480000;

// ---- drawing ---------------------------------------------------------------------------

TColor32 Mix(TColor32 a, TColor32 b, double t)
{
  t = std::clamp(t, 0.0, 1.0);
  auto ch = [&](int shift) {
    const double x = double((a >> shift) & 0xFF) * (1 - t) + double((b >> shift) & 0xFF) * t;
    return std::uint32_t(std::lround(x)) << shift;
  };
  return ch(24) | ch(16) | ch(8) | ch(0);
}

void Blend(Bitmap32& b, int x, int y, TColor32 c)
{
  if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) return;
  b.SetPixel(x, y, BlendPixel(c, b.Pixel(x, y), 255));
}

// Colour stops (position 0..1 from top to bottom).
void VerticalGradient(Bitmap32& b, const std::vector<std::pair<double, TColor32>>& stops)
{
  for (int y = 0; y < b.Height(); ++y) {
    const double p = b.Height() > 1 ? double(y) / (b.Height() - 1) : 0;
    TColor32 c = stops.front().second;
    for (std::size_t i = 1; i < stops.size(); ++i)
      if (p <= stops[i].first) {
        const double span = stops[i].first - stops[i - 1].first;
        c = Mix(stops[i - 1].second, stops[i].second, span > 0 ? (p - stops[i - 1].first) / span : 1);
        break;
      } else {
        c = stops[i].second;
      }
    for (int x = 0; x < b.Width(); ++x)
      b.SetPixel(x, y, c);
  }
}

// A soft elliptic light: full colour at the centre, fading to nothing at the radii.
void Glow(Bitmap32& b, double cx, double cy, double rx, double ry, TColor32 color)
{
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      const double d = dx * dx + dy * dy;
      if (d >= 1) continue;
      const double s = (1 - d) * (1 - d);
      const auto a = std::uint32_t(std::lround(AlphaComponent(color) * s));
      Blend(b, x, y, (color & 0x00FFFFFF) | (a << 24));
    }
}

// Rounded rectangle, edge pixels covered in part blended by their coverage (4x4 samples).
void FillRoundRect(Bitmap32& b, int l, int t, int w, int h, double radius, TColor32 color)
{
  auto inside = [&](double x, double y) {
    const double cx = std::clamp(x, l + radius, l + w - radius);
    const double cy = std::clamp(y, t + radius, t + h - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius && x >= l && y >= t && x <= l + w &&
           y <= t + h;
  };
  for (int y = t; y < t + h; ++y)
    for (int x = l; x < l + w; ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          n += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      if (n == 0) continue;
      const auto a = std::uint32_t(AlphaComponent(color) * n / 16);
      Blend(b, x, y, (color & 0x00FFFFFF) | (a << 24));
    }
}

void FillRect(Bitmap32& b, int l, int t, int w, int h, TColor32 color)
{
  for (int y = t; y < t + h; ++y)
    for (int x = l; x < l + w; ++x)
      Blend(b, x, y, color);
}

// A hard-edged frame in exactly one colour: button pictures must hold only their source colours.
void Frame(Bitmap32& b, int l, int t, int w, int h, int thickness, TColor32 color)
{
  for (int y = t; y < t + h; ++y)
    for (int x = l; x < l + w; ++x)
      if (x < l + thickness || y < t + thickness || x >= l + w - thickness || y >= t + h - thickness)
        b.SetPixel(x, y, color);
}

// A "play" triangle pointing right inside the box.
void PlayTriangle(Bitmap32& b, int l, int t, int w, int h, TColor32 color)
{
  for (int y = t; y < t + h; ++y)
    for (int x = l; x < l + w; ++x) {
      int n = 0;
      for (int s = 0; s < 16; ++s) {
        const double px = x + (s % 4 + 0.5) / 4 - l, py = y + (s / 4 + 0.5) / 4 - t;
        const double half = h / 2.0 * (1 - px / w);
        n += px >= 0 && px <= w && std::abs(py - h / 2.0) <= half;
      }
      if (n) Blend(b, x, y, (color & 0x00FFFFFF) | (std::uint32_t(AlphaComponent(color) * n / 16) << 24));
    }
}

// Area-averaging reduction, for thumbnails of whole pages.
Bitmap32 Reduce(const Bitmap32& src, int w, int h)
{
  Bitmap32 dst(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = x * src.Width() / w, x1 = std::max(x0 + 1, (x + 1) * src.Width() / w);
      const int y0 = y * src.Height() / h, y1 = std::max(y0 + 1, (y + 1) * src.Height() / h);
      double sum[4] = {};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int k = 0; k < 4; ++k)
            sum[k] += (src.Pixel(sx, sy) >> (8 * k)) & 0xFF;
      const double n = double((x1 - x0) * (y1 - y0));
      TColor32 c = 0;
      for (int k = 0; k < 4; ++k)
        c |= std::uint32_t(std::lround(sum[k] / n)) << (8 * k);
      dst.SetPixel(x, y, c);
    }
  return dst;
}

void SavePng(const Bitmap32& b, const fs::path& file)
{
  std::vector<std::uint8_t> png;
  if (!EncodePng(b, png)) throw std::runtime_error("cannot encode " + file.string());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ---- sound -----------------------------------------------------------------------------

// A soft, slowly breathing major chord, 16-bit mono PCM. Every partial and the swell complete
// whole cycles over the file, so it loops without a click.
void SaveChordWav(const fs::path& file, int rate, int seconds, const std::vector<double>& freqs)
{
  const int n = rate * seconds;
  std::vector<std::int16_t> pcm(std::size_t(n), 0);
  const double pi2 = 2 * std::numbers::pi;
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    double s = 0;
    for (std::size_t k = 0; k < freqs.size(); ++k)
      s += std::sin(pi2 * freqs[k] * t + double(k)) / double(k + 1) +
           0.3 * std::sin(pi2 * 2 * freqs[k] * t) / double(k + 2);
    const double swell = 0.75 - 0.25 * std::cos(pi2 * t * 2 / seconds);
    pcm[std::size_t(i)] = std::int16_t(std::lround(s * swell * 4200));
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      out.put(char((v >> (8 * k)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(char(v & 0xFF));
    out.put(char(v >> 8));
  };
  const std::uint32_t bytes = std::uint32_t(n) * 2;
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1); // PCM
  u16(1); // mono
  u32(std::uint32_t(rate));
  u32(std::uint32_t(rate) * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (std::int16_t v : pcm)
    u16(std::uint16_t(v));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ---- template building -----------------------------------------------------------------

// Colours of a style used by text buttons: the highlight is cut from the text drawing by
// colour, so background, text, outline and shadow must all differ.
struct Palette
{
  TColor32 text = 0xFFF2F2F2, outline = 0xFF2A3040, shadow = 0x80101418;
  // Highlight when selected and when activated: text, outline.
  TColor32 select_text = 0xFFFFC83C, select_outline = 0xFF7A5A10;
  TColor32 action_text = 0xFFFF5A46, action_outline = 0xFF7A2018;
};

class TemplateMaker
{
public:
  TemplateMaker(const fs::path& root, const std::string& folder, const std::string& name, const Palette& pal)
      : dir_(root / folder), pal_(pal)
  {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    t_.Path = dir_.string() + "/";
    t_.file_name = (dir_ / (folder + ".ini")).string();
    auto* n = static_cast<TLocalized_name*>(t_.localized_names.Add());
    n->template_name = name;
    n->locale_name = "English";
  }

  TMenu_Template& T() { return t_; }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  const Palette& Pal() const { return pal_; }

  void Describe(const std::string& description, const std::string& thumbnail)
  {
    auto* n = t_.localized_names.localized(0);
    n->Description = description;
    n->Thumbnail = File(thumbnail);
  }

  TTypeSettingEntry* Style(const std::string& name, int size_pt, bool bold, E_Subtitle_Align align,
                           bool is_default = false)
  {
    auto* s = static_cast<TTypeSettingEntry*>(t_.TypeSettings.Add());
    s->Name = name;
    s->Font.Name = "DejaVu Sans";
    s->Font.Size = size_pt;
    s->Font.Style = bold ? fsBold : 0;
    s->TextColor = pal_.text;
    // The font keeps its colour in BGR order.
    s->Font.Color =
        std::int32_t(((pal_.text & 0xFF) << 16) | (pal_.text & 0xFF00) | ((pal_.text >> 16) & 0xFF));
    s->OutlineColor = pal_.outline;
    s->ShadowColor = pal_.shadow;
    s->BackGroundColor = 0;
    s->OutlineSize = 2;
    s->ShadowOffset = 2;
    s->LeftMargin = s->RightMargin = 4;
    s->VertMargin = 0;
    s->Align = align;
    s->WrapStyle = WS_NO_WORDWRAP;
    if (is_default) s->SetDefault_style(true);
    return s;
  }

  TMenu_Scene* Page(const std::string& name, EMenuStyle style, int kind_index, std::int64_t intro,
                    std::int64_t main)
  {
    auto* p = static_cast<TMenu_Scene*>(t_.pages.Add());
    p->name = name;
    p->style = style;
    p->kind_index = kind_index;
    p->Width = kPageW, p->Height = kPageH;
    p->intro_duration = intro;
    p->main_duration = main;
    // Three highlight groups, as the navigation packs hold three.
    for (const char* scheme : {"Highlight", "Highlight 2", "Highlight 3"}) {
      auto* c = static_cast<TColor_Scheme*>(p->buttons.color_schemes.Add());
      c->Name = scheme;
      c->selection_background = 0x00000000;
      c->selection_pattern = pal_.select_text;
      c->selection_emphasis1 = pal_.select_outline;
      c->selection_emphasis2 = 0x00000000;
      c->action_background = 0x00000000;
      c->action_pattern = pal_.action_text;
      c->action_emphasis1 = pal_.action_outline;
      c->action_emphasis2 = 0x00000000;
    }
    return p;
  }

  static TMenu_Block* Block(TMenu_Scene* p, const std::string& name, int l, int t, int w, int h)
  {
    auto* b = static_cast<TMenu_Block*>(p->blocks.Add());
    b->name = name;
    b->SetBounds(l, t, w, h);
    return b;
  }

  static TMenu_Graphic* Gfx(TMenu_Block* b, EGraphicType type, EMenuLocation loc, int param,
                            const std::string& value, bool customizable)
  {
    auto* g = static_cast<TMenu_Graphic*>(b->Gfx.Add());
    g->name = b->name;
    g->gfx_type = type;
    g->Location = loc;
    g->param = param;
    g->Setvalue(value);
    g->Setcustomizable(customizable);
    g->SetBounds(0, 0, b->Width, b->Height);
    return g;
  }

  // A full-page picture behind everything else.
  void Background(TMenu_Scene* p, const std::string& file)
  {
    Gfx(Block(p, "background", 0, 0, kPageW, kPageH), GT_BITMAP, ML_PAGE_BACKGROUND, 0, File(file), true);
  }

  static TMenu_Graphic* Text(TMenu_Scene* p, const std::string& name, EMenuLocation loc, int param,
                             const std::string& text, const std::string& style, int l, int t, int w, int h,
                             bool customizable = false)
  {
    auto* g = Gfx(Block(p, name, l, t, w, h), GT_TEXT, loc, param, text, customizable);
    g->Style = style;
    return g;
  }

  // A button drawn by its text: the highlight takes the shape of the text graphic with the
  // same location and number, which has the same rectangle.
  static TMenu_Button* TextButton(TMenu_Scene* p, const std::string& name, EMenuLocation loc, int param,
                                  const std::string& text, const std::string& style, int l, int t, int w,
                                  int h, bool customizable = false)
  {
    Text(p, name, loc, param, text, style, l, t, w, h, customizable);
    return Button(p, name, loc, param, "TEXT", l, t, w, h);
  }

  static TMenu_Button* Button(TMenu_Scene* p, const std::string& name, EMenuLocation loc, int param,
                              const std::string& value, int l, int t, int w, int h)
  {
    auto* b = static_cast<TMenu_Button*>(p->buttons.Add());
    b->name = name;
    b->location = loc;
    b->param = param;
    b->Setvalue(value);
    b->SetBounds(l, t, w, h);
    return b;
  }

  // Numbers the buttons for the remote's arrows and makes the first one the default.
  static void Finish(TMenu_Scene* p)
  {
    p->buttons.Auto_Build_Links(true);
    if (p->buttons.Count() > 0) p->buttons.Scene_Buttons(0)->SetDefault(true);
  }

  void Save()
  {
    t_.make_path_relative();
    if (!t_.SaveToFile()) throw std::runtime_error("cannot write " + t_.file_name);
    std::printf("%s\n", t_.file_name.c_str());
  }

private:
  fs::path dir_;
  Palette pal_;
  TMenu_Template t_;
};

// A picture of a button's shape: black (source colour of code 0) with a white frame (code 1).
void SaveFramePicture(const fs::path& file, int w, int h, int thickness)
{
  Bitmap32 b(w, h);
  b.Clear(0xFF000000);
  Frame(b, 0, 0, w, h, thickness, 0xFFFFFFFF);
  SavePng(b, file);
}

// The list's preview of a template: its root page in small, texts as light bars.
struct Sketch
{
  Bitmap32 page{kPageW, kPageH};
  void Bar(int l, int t, int w, int h, TColor32 c = 0xE0F2F2F2)
  {
    FillRoundRect(page, l, t, w, h, h / 2.0, c);
  }
  void Box(int l, int t, int w, int h, TColor32 c) { FillRect(page, l, t, w, h, c); }
  void Save(const fs::path& file) const { SavePng(Reduce(page, 160, 120), file); }
};

// Places of the navigation row at the foot of a page.
constexpr int kNavTop = 508, kNavH = 36;

void NavigationRow(TMenu_Scene* p, const std::string& style, bool with_back, const std::string& back_text)
{
  TemplateMaker::TextButton(p, "previous", ML_PREV, 0, "Previous", style, 72, kNavTop, 176, kNavH);
  if (with_back) TemplateMaker::TextButton(p, "back", ML_BACK, 0, back_text, style, 272, kNavTop, 176, kNavH);
  TemplateMaker::TextButton(p, "next", ML_NEXT, 0, "Next", style, 472, kNavTop, 176, kNavH);
}

// The audio tracks, then the subtitle tracks and "off", one per row: a stream's label (its
// language, codec and channels) needs the page's width.
void SettingsItems(TMenu_Scene* p, const std::string& head_style, const std::string& style, int top,
                   int indent = 0)
{
  constexpr int kL = 72, kW = 576, kRow = 36, kH = 32;
  TemplateMaker::Text(p, "audio heading", ML_UNSPECIFIED, 0, "Audio", head_style, kL, top, kW, kH);
  int y = top + kRow;
  for (int k = 0; k < 4; ++k, y += kRow)
    TemplateMaker::TextButton(p, "audio " + std::to_string(k + 1), ML_SET_AUD, k, "Audio <c>", style,
                              kL + indent, y, kW - indent, kH, true);
  TemplateMaker::Text(p, "subtitle heading", ML_UNSPECIFIED, 1, "Subtitles", head_style, kL, y, kW, kH);
  y += kRow;
  for (int k = 0; k < 4; ++k, y += kRow)
    TemplateMaker::TextButton(p, "subtitle " + std::to_string(k + 1), ML_SET_STT, k, "Subtitle <c>", style,
                              kL + indent, y, kW - indent, kH, true);
  TemplateMaker::TextButton(p, "subtitles off", ML_RESET_STT, 0, "Subtitles off", style, kL + indent, y,
                            kW - indent, kH);
}

void RootButtons(TMenu_Scene* p, const std::string& style, int l, int top, int w, bool with_back)
{
  TemplateMaker::TextButton(p, "play", ML_RESUME, 0, "Play", style, l, top, w, 40);
  TemplateMaker::TextButton(p, "chapters", ML_GO_CHAPTER_MENU, 0, "Chapters", style, l, top + 56, w, 40);
  TemplateMaker::TextButton(p, "audio and subtitles", ML_GO_SETTINGS_MENU, 0, "Audio & Subtitles", style, l,
                            top + 112, w, 40);
  if (with_back)
    TemplateMaker::TextButton(p, "title menu", ML_BACK, 0, "Title Menu", style, l, top + 168, w, 40);
}

using TPlaceItems = std::function<void(TMenu_Scene*, EMenuLocation, const std::string&, const std::string&)>;

// A still page that lists titles (the disc's title menu) or chapters over the template's
// background: its heading, the page index, the items `place` lays out and the navigation row,
// which on a chapter page also leads back to the menu.
// The page's title buttons (one per titleset) or chapter buttons (one per chapter).
void PlaceItems(TMenu_Scene* p, bool titles, const TPlaceItems& place)
{
  if (titles)
    place(p, ML_PLAY_EPISODE, "title", "Title <c>");
  else
    place(p, ML_PLAY_CHAPTER, "chapter", "Chapter <c>");
}

TMenu_Scene* StillItemPage(TemplateMaker& m, bool titles, std::int64_t still, const TPlaceItems& place)
{
  auto* p = m.Page(titles ? "Titles" : "Chapters", titles ? MNUS_TITLE : MNUS_CHAPTER, 0, 0, still);
  m.Background(p, "background.png");
  TemplateMaker::Text(p, "title", ML_PAGE_TITLE, 0, titles ? "My DVD" : "Chapters", "Title", 72, 36, 440, 56,
                      true);
  TemplateMaker::Text(p, "page index", ML_PAGE_INDEX, 0, "<p> / <pc>", "Label", 528, 48, 120, 32);
  PlaceItems(p, titles, place);
  NavigationRow(p, "Button", !titles, titles ? "" : "Menu");
  TemplateMaker::Finish(p);
  return p;
}

// ---- Black Mirror: a still menu over a dark reflecting floor ----------------------------

void MakeBlackMirror(const fs::path& root)
{
  TemplateMaker m(root, "black_mirror", "Black Mirror", Palette{});
  m.T().First = true;
  m.Describe("Still menu: title and chapter pictures reflected on a dark floor, audio and subtitle choice.",
             "thumbnail.png");

  Bitmap32 bg(kPageW, kPageH);
  VerticalGradient(bg, {{0.0, 0xFF040507}, {0.55, 0xFF1A2230}, {0.62, 0xFF0C1016}, {1.0, 0xFF030405}});
  Glow(bg, 360, 250, 420, 230, 0x40506888);
  FillRect(bg, 0, 356, kPageW, 1, 0x305A7090);
  SavePng(bg, m.File("background.png"));
  // Chapter pictures are 160 x 128 (4:3 on a 4:3 screen); the frame sits 4 pixels around them.
  SaveFramePicture(m.File("frame.png"), 168, 136, 4);

  m.Style("Title", 28, true, STTA_MIDDLE_CENTER);
  m.Style("Button", 18, true, STTA_MIDDLE_CENTER, true);
  m.Style("Label", 13, false, STTA_MIDDLE_CENTER);
  m.Style("Item", 15, true, STTA_MIDDLE_CENTER);

  const std::int64_t still = 2 * kGroup;
  // Three by two reflected pictures with a label under each, for titles or chapters.
  auto slots = [&](TMenu_Scene* p, EMenuLocation loc, const std::string& kind, const std::string& label) {
    for (int k = 0; k < 6; ++k) {
      const int l = 88 + (k % 3) * 192, t = 120 + (k / 3) * 196;
      const std::string n = kind + " " + std::to_string(k + 1);
      auto* b = TemplateMaker::Block(p, n, l, t, 160, 128);
      TemplateMaker::Gfx(b, GT_VIDEO, loc, k, "", true);
      b->mirror_size = 20, b->mirror_start_alpha = 80, b->mirror_end_alpha = 0, b->mirror_distance = 2;
      TemplateMaker::Text(p, n + " label", loc, k, label, "Label", l, t + 150, 160, 28, true);
      TemplateMaker::Button(p, n, loc, k, m.File("frame.png"), l - 4, t - 4, 168, 136);
    }
  };

  StillItemPage(m, true, still, slots);

  auto* root_page = m.Page("Main menu", MNUS_ROOT, 0, 0, still);
  m.Background(root_page, "background.png");
  auto* title =
      TemplateMaker::Text(root_page, "title", ML_PAGE_TITLE, 0, "My DVD", "Title", 60, 84, 600, 64, true);
  auto* title_block = title->Owner_Block();
  title_block->mirror_size = 40, title_block->mirror_start_alpha = 90, title_block->mirror_end_alpha = 0;
  title_block->mirror_distance = 2;
  RootButtons(root_page, "Button", 200, 232, 320, true);
  TemplateMaker::Finish(root_page);

  StillItemPage(m, false, still, slots);

  auto* settings = m.Page("Audio and subtitles", MNUS_SETTINGS, 0, 0, still);
  m.Background(settings, "background.png");
  TemplateMaker::Text(settings, "title", ML_PAGE_TITLE, 0, "Audio & Subtitles", "Title", 72, 36, 576, 56,
                      true);
  SettingsItems(settings, "Label", "Item", 100);
  NavigationRow(settings, "Button", true, "Menu");
  TemplateMaker::Finish(settings);

  Sketch s;
  s.page = bg;
  s.Bar(240, 96, 240, 40);
  for (int k = 0; k < 4; ++k)
    s.Bar(264, 240 + k * 56, 192, 24, k == 0 ? 0xF0FFC83C : 0xE0F2F2F2);
  s.Save(m.File("thumbnail.png"));
  m.Save();
}

// ---- Motion Reel: moving chapter pictures, music and an opening slide -------------------

void MakeMotionReel(const fs::path& root)
{
  Palette pal;
  pal.outline = 0xFF3A1A10;
  pal.select_text = 0xFFFFD890, pal.select_outline = 0xFF804010;
  TemplateMaker m(root, "motion_reel", "Motion Reel", pal);
  m.Describe("Motion menu: titles and chapters play in small screens, soft music, the page slides in.",
             "thumbnail.png");

  Bitmap32 bg(kPageW, kPageH);
  VerticalGradient(bg, {{0.0, 0xFF1C0A08}, {0.5, 0xFF4A1C14}, {1.0, 0xFF160812}});
  Glow(bg, 200, 160, 380, 260, 0x50A05030);
  // Film strips along the top and the bottom, with their perforations.
  for (int band : {0, kPageH - 32}) {
    FillRect(bg, 0, band, kPageW, 32, 0xFF080404);
    for (int x = 10; x < kPageW; x += 36)
      FillRoundRect(bg, x, band + 10, 18, 12, 3, 0xFF5A3A2A);
  }
  SavePng(bg, m.File("background.png"));
  SaveFramePicture(m.File("frame.png"), 176, 144, 4);
  // Rounded corners of the chapter screens: white shows, black hides.
  Bitmap32 mask(160, 128);
  mask.Clear(0xFF000000);
  FillRoundRect(mask, 0, 0, 160, 128, 14, 0xFFFFFFFF);
  SavePng(mask, m.File("mask.png"));
  SaveChordWav(m.File("music.wav"), 48000, 4, {220.0, 275.0, 330.0, 440.0});

  m.Style("Title", 28, true, STTA_MIDDLE_CENTER);
  m.Style("Button", 18, true, STTA_MIDDLE_CENTER, true);
  m.Style("Label", 13, false, STTA_MIDDLE_CENTER);
  m.Style("Item", 15, true, STTA_MIDDLE_CENTER);

  const std::int64_t intro = 3 * kGroup, main = 25 * kGroup;
  auto music = [&](TMenu_Scene* p) {
    auto* a = static_cast<Taudio_source*>(p->audios.Add());
    a->name = "music";
    a->Setvalue(m.File("music.wav"));
    a->Setcustomizable(true);
    a->mixes.BuildFade(MNUP_INTRO, 0, intro, true);
  };

  // Three by two moving screens with a label under each, for titles or chapters.
  auto screens = [&](TMenu_Scene* p, EMenuLocation loc, const std::string& kind, const std::string& label) {
    for (int k = 0; k < 6; ++k) {
      const int l = 84 + (k % 3) * 196, t = 128 + (k / 3) * 180;
      const std::string n = kind + " " + std::to_string(k + 1);
      auto* b = TemplateMaker::Block(p, n, l, t, 160, 128);
      auto* video = TemplateMaker::Gfx(b, GT_VIDEO, loc, k, "", true);
      video->Style = m.File("mask.png");
      // Screens rise from the bottom, the upper row first.
      b->Anim.BuildTranslation(MNUP_INTRO, (k / 3) * 240000 + (k % 3) * 80000, 720000, 2, true);
      TemplateMaker::Text(p, n + " label", loc, k, label, "Label", l, t + 134, 160, 28, true);
      TemplateMaker::Button(p, n, loc, k, m.File("frame.png"), l - 8, t - 8, 176, 144);
    }
  };
  // A page of titles (the disc's title menu) or chapters: the heading fades in, the screens
  // rise, the music plays; a chapter page also leads back to the menu.
  auto itemPage = [&](bool titles) {
    auto* p = m.Page(titles ? "Titles" : "Chapters", titles ? MNUS_TITLE : MNUS_CHAPTER, 0, intro, main);
    m.Background(p, "background.png");
    TemplateMaker::Text(p, "title", ML_PAGE_TITLE, 0, titles ? "My DVD" : "Chapters", "Title", 72, 56, 440,
                        52, true)
        ->Owner_Block()
        ->Anim.BuildFade(MNUP_INTRO, 0, intro, true);
    TemplateMaker::Text(p, "page index", ML_PAGE_INDEX, 0, "<p> / <pc>", "Label", 528, 66, 120, 32);
    PlaceItems(p, titles, screens);
    NavigationRow(p, "Button", !titles, titles ? "" : "Menu");
    music(p);
    TemplateMaker::Finish(p);
  };

  itemPage(true);

  auto* root_page = m.Page("Main menu", MNUS_ROOT, 0, intro, main);
  m.Background(root_page, "background.png");
  TemplateMaker::Text(root_page, "title", ML_PAGE_TITLE, 0, "My DVD", "Title", 60, 80, 600, 64, true)
      ->Owner_Block()
      ->Anim.BuildFade(MNUP_INTRO, 0, intro, true);
  RootButtons(root_page, "Button", 200, 224, 320, true);
  // The buttons' texts slide in from the left one after another.
  for (int i = 0; i < root_page->blocks.Count(); ++i) {
    TMenu_Block* b = root_page->blocks.Scene_Items(i);
    if (i >= 2) b->Anim.BuildTranslation(MNUP_INTRO, (i - 2) * 160000, intro - 480000, 1, true);
  }
  music(root_page);
  TemplateMaker::Finish(root_page);

  itemPage(false);

  auto* settings = m.Page("Audio and subtitles", MNUS_SETTINGS, 0, intro, main);
  m.Background(settings, "background.png");
  TemplateMaker::Text(settings, "title", ML_PAGE_TITLE, 0, "Audio & Subtitles", "Title", 72, 40, 576, 52,
                      true);
  SettingsItems(settings, "Label", "Item", 100);
  NavigationRow(settings, "Button", true, "Menu");
  for (int i = 1; i < settings->blocks.Count(); ++i)
    settings->blocks.Scene_Items(i)->Anim.BuildFade(MNUP_INTRO, 0, intro - kGroup, true);
  music(settings);
  TemplateMaker::Finish(settings);

  Sketch s;
  s.page = bg;
  s.Bar(240, 64, 240, 40);
  for (int k = 0; k < 6; ++k) {
    const int l = 84 + (k % 3) * 196, t = 128 + (k / 3) * 180;
    FillRoundRect(s.page, l, t, 160, 128, 14, k == 0 ? 0xFFE8B070 : 0xFF806050);
    PlayTriangle(s.page, l + 64, t + 40, 40, 48, 0xC0FFFFFF);
  }
  s.Save(m.File("thumbnail.png"));
  m.Save();
}

// ---- Title Gallery: a title menu of several title sets ----------------------------------

void MakeTitleGallery(const fs::path& root)
{
  Palette pal;
  pal.outline = 0xFF0C2A30;
  pal.select_text = 0xFF9CF0FF, pal.select_outline = 0xFF10606E;
  TemplateMaker m(root, "title_gallery", "Title Gallery", pal);
  m.Describe("Title menu: a picture card per title, then chapters, audio and subtitles of each title.",
             "thumbnail.png");

  Bitmap32 bg(kPageW, kPageH);
  VerticalGradient(bg, {{0.0, 0xFF06262C}, {0.6, 0xFF0B3C44}, {1.0, 0xFF041418}});
  Glow(bg, 560, 80, 420, 300, 0x3080E0E8);
  Glow(bg, 120, 520, 300, 180, 0x20204850);
  SavePng(bg, m.File("background.png"));
  // The card every title or chapter picture lies on; it also stands in when there is no picture.
  Bitmap32 card(180, 144);
  card.Clear(0);
  FillRoundRect(card, 0, 0, 180, 144, 10, 0xFF0E1A1E);
  FillRoundRect(card, 3, 3, 174, 138, 8, 0xFF1C3A42);
  PlayTriangle(card, 74, 50, 36, 44, 0xA0C8F0F8);
  SavePng(card, m.File("card.png"));
  SaveFramePicture(m.File("frame.png"), 188, 152, 4);

  m.Style("Title", 28, true, STTA_MIDDLE_CENTER);
  m.Style("Button", 18, true, STTA_MIDDLE_CENTER, true);
  m.Style("Label", 14, true, STTA_MIDDLE_CENTER);
  m.Style("Item", 15, true, STTA_MIDDLE_CENTER);

  const std::int64_t still = 2 * kGroup;
  // Two by two picture slots with a label under each, for titles or chapters.
  auto slots = [&](TMenu_Scene* p, EMenuLocation loc, const std::string& kind, const std::string& label) {
    for (int k = 0; k < 4; ++k) {
      const int l = 150 + (k % 2) * 240, t = 112 + (k / 2) * 196;
      const std::string n = kind + " " + std::to_string(k + 1);
      auto* b = TemplateMaker::Block(p, n, l, t, 180, 144);
      TemplateMaker::Gfx(b, GT_BITMAP, loc, k, m.File("card.png"), false);
      auto* pic = TemplateMaker::Gfx(b, GT_VIDEO, loc, k, "", true);
      pic->SetBounds(6, 6, 168, 132);
      TemplateMaker::Text(p, n + " label", loc, k, label, "Label", l - 10, t + 148, 200, 30, true);
      TemplateMaker::Button(p, n, loc, k, m.File("frame.png"), l - 4, t - 4, 188, 152);
    }
  };

  StillItemPage(m, true, still, slots);

  auto* root_page = m.Page("Main menu", MNUS_ROOT, 0, 0, still);
  m.Background(root_page, "background.png");
  TemplateMaker::Text(root_page, "title", ML_PAGE_TITLE, 0, "Title", "Title", 60, 84, 600, 64, true);
  RootButtons(root_page, "Button", 200, 232, 320, true);
  TemplateMaker::Finish(root_page);

  StillItemPage(m, false, still, slots);

  auto* settings = m.Page("Audio and subtitles", MNUS_SETTINGS, 0, 0, still);
  m.Background(settings, "background.png");
  TemplateMaker::Text(settings, "title", ML_PAGE_TITLE, 0, "Audio & Subtitles", "Title", 72, 36, 576, 56,
                      true);
  SettingsItems(settings, "Label", "Item", 100);
  NavigationRow(settings, "Button", true, "Menu");
  TemplateMaker::Finish(settings);

  Sketch s;
  s.page = bg;
  s.Bar(200, 50, 200, 36);
  for (int k = 0; k < 4; ++k) {
    const int l = 150 + (k % 2) * 240, t = 112 + (k / 2) * 196;
    FillRoundRect(s.page, l, t, 180, 144, 10, k == 0 ? 0xFF9CF0FF : 0xFF1C3A42);
    PlayTriangle(s.page, l + 74, t + 50, 36, 44, 0xC0FFFFFF);
    s.Bar(l + 30, t + 156, 120, 18);
  }
  s.Save(m.File("thumbnail.png"));
  m.Save();
}

// ---- Plain Text: words on black, nothing else --------------------------------------------

void MakePlainText(const fs::path& root)
{
  Palette pal;
  pal.text = 0xFFE8E8E8, pal.outline = 0xFF404040, pal.shadow = 0x80181818;
  pal.select_text = 0xFFFFE040, pal.select_outline = 0xFF806000;
  TemplateMaker m(root, "plain_text", "Plain Text", pal);
  m.Describe("Text only: white words on black, no pictures.", "thumbnail.png");

  m.Style("Title", 26, true, STTA_MIDDLE_CENTER);
  m.Style("Button", 18, false, STTA_MIDDLE_LEFT, true);
  m.Style("Heading", 16, true, STTA_MIDDLE_LEFT);
  m.Style("Item", 15, false, STTA_MIDDLE_LEFT);
  m.Style("Navigation", 18, false, STTA_MIDDLE_CENTER);

  const std::int64_t still = 2 * kGroup;
  // A heading and two columns of four items, for titles or chapters.
  auto list = [&](TMenu_Scene* p, const std::string& heading, EMenuLocation loc, const std::string& kind,
                  const std::string& label) {
    TemplateMaker::Text(p, "title", ML_PAGE_TITLE, 0, heading, "Title", 72, 40, 440, 56, true);
    TemplateMaker::Text(p, "page index", ML_PAGE_INDEX, 0, "<p> / <pc>", "Heading", 528, 52, 120, 32);
    for (int k = 0; k < 8; ++k)
      TemplateMaker::TextButton(p, kind + " " + std::to_string(k + 1), loc, k, label, "Button",
                                72 + (k / 4) * 296, 136 + (k % 4) * 64, 280, 40, true);
  };

  auto* titles = m.Page("Titles", MNUS_TITLE, 0, 0, still);
  list(titles, "My DVD", ML_PLAY_EPISODE, "title", "Title <c>");
  NavigationRow(titles, "Navigation", false, "");
  TemplateMaker::Finish(titles);

  auto* root_page = m.Page("Main menu", MNUS_ROOT, 0, 0, still);
  TemplateMaker::Text(root_page, "title", ML_PAGE_TITLE, 0, "My DVD", "Title", 60, 96, 600, 56, true);
  RootButtons(root_page, "Button", 232, 216, 256, true);
  TemplateMaker::Finish(root_page);

  auto* chapters = m.Page("Chapters", MNUS_CHAPTER, 0, 0, still);
  list(chapters, "Chapters", ML_PLAY_CHAPTER, "chapter", "Chapter <c>");
  NavigationRow(chapters, "Navigation", true, "Menu");
  TemplateMaker::Finish(chapters);

  auto* settings = m.Page("Audio and subtitles", MNUS_SETTINGS, 0, 0, still);
  TemplateMaker::Text(settings, "title", ML_PAGE_TITLE, 0, "Audio & Subtitles", "Title", 72, 40, 576, 56,
                      true);
  SettingsItems(settings, "Heading", "Item", 100, 24);
  NavigationRow(settings, "Navigation", true, "Menu");
  TemplateMaker::Finish(settings);

  Sketch s;
  s.page.Clear(0xFF000000);
  s.Bar(220, 104, 280, 40);
  for (int k = 0; k < 4; ++k)
    s.Bar(240, 224 + k * 56, 200 - (k % 2) * 48, 22, k == 0 ? 0xF0FFE040 : 0xE0E8E8E8);
  s.Save(m.File("thumbnail.png"));
  m.Save();
}

// The picture a menu preview shows where a title or chapter has none yet: plain and neutral.
void MakeDefaultVideoPicture(const fs::path& file)
{
  Bitmap32 b(320, 256);
  VerticalGradient(b, {{0.0, 0xFF6A6E74}, {1.0, 0xFF3A3D42}});
  Glow(b, 160, 110, 220, 160, 0x30FFFFFF);
  FillRoundRect(b, 100, 68, 120, 120, 60, 0x50000000);
  PlayTriangle(b, 144, 98, 44, 60, 0xD0F0F0F0);
  SavePng(b, file);
  std::printf("%s\n", file.string().c_str());
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path resources = fs::absolute(argv[1]);
    const fs::path templates = resources / "templates";
    fs::create_directories(templates);
    MakeBlackMirror(templates);
    MakeMotionReel(templates);
    MakeTitleGallery(templates);
    MakePlainText(templates);
    MakeDefaultVideoPicture(resources / "thumb2.png");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
