// The items of a rendered scene: graphics (texts, pictures, videos), the blocks that hold and
// animate them, the buttons' highlight code maps and the audio sources.
#include "audio/audio_file_player.h"
#include "foundation/utils.h"
#include "picture/image_loader.h"
#include "picture/row_procs.h"
#include "production/menu_renderers.h"
#include "production/menu_snapshot.h"
#include "subtitles/subtitle_map32.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// A null scene, or one that is not a renderer, gives null here. ScalerOf, ThreadsOf and
// used_typesetting then fall back to defaults, so items also work in a scene that has no renderer.
TVideo_Scene_Renderer* RendererOf(TMenu_Scene* scene)
{
  return dynamic_cast<TVideo_Scene_Renderer*>(scene);
}

EScaler ScalerOf(TMenu_Scene* scene)
{
  auto* r = RendererOf(scene);
  return r ? r->RenderScaler() : SCALER_QEL_FASTLINEAR;
}

int ThreadsOf(TMenu_Scene* scene)
{
  auto* r = RendererOf(scene);
  return r ? r->RenderThreads() : 1;
}

// Success is judged by whether the bitmap holds pixels afterwards, not by a result of the loader.
// Pass an empty bitmap, as the callers here do, because pixels left from earlier could be taken
// for a successful load.
bool LoadPicture(Bitmap32& bmp, const std::string& file)
{
  if (file.empty()) return false;
  RegisterDefaultImageLoaders(); // once per process; the renderers may run before anything else loads
  LoadImageFromFile(&bmp, nullptr, file, TMetaDataType{}, LM_FULLVIEW);
  return !bmp.Empty();
}

// Nearest-neighbour copy into a new size: no colour appears that the source lacks.
Bitmap32 ResizeNearest(const Bitmap32& src, int w, int h)
{
  Bitmap32 out(std::max(w, 0), std::max(h, 0));
  if (src.Empty() || out.Empty()) return out;
  for (int y = 0; y < h; ++y) {
    // The product is taken in 64 bits so that large pictures cannot overflow it, and the division
    // rounds down. With 4 source rows and h = 8, target rows 0 and 1 read row 0, and rows 6 and 7
    // read row 3.
    const TColor32* s = src.ScanLine(int(std::int64_t(y) * src.Height() / h));
    TColor32* d = out.ScanLine(y);
    for (int x = 0; x < w; ++x)
      d[x] = s[std::int64_t(x) * src.Width() / w];
  }
  return out;
}

// Linear stretch of a whole picture into a new bitmap of the given size, pixels copied.
Bitmap32 Stretched(const Bitmap32& src, int w, int h)
{
  Bitmap32 out(std::max(w, 0), std::max(h, 0));
  if (src.Empty() || out.Empty()) return out;
  if (w == src.Width() && h == src.Height()) {
    std::copy_n(src.Bits(), std::size_t(w) * std::size_t(h), out.Bits());
    return out;
  }
  // The draw mode has to be set on the bitmap being drawn and src is const, so a copy is drawn
  // instead. Opaque mode carries alpha over with the colours rather than blending into the empty
  // target.
  Bitmap32 s;
  s.SetSize(src.Width(), src.Height());
  std::copy_n(src.Bits(), std::size_t(src.Width()) * std::size_t(src.Height()), s.Bits());
  s.SetDrawMode(DrawMode::Opaque);
  s.StretchDrawTo(out, Rect32{0, 0, w, h}, StretchFilter::Linear);
  return out;
}

// Replaces the pixels of dst, alpha included, where the two pictures overlap; x and y may be
// negative. A 10-pixel-wide src at x = -3 on an 8-pixel-wide dst gives x0 = 0 and x1 = 7, so 7
// pixels are copied starting at source column 3. With no overlap nothing is written.
void CopyOpaque(const Bitmap32& src, Bitmap32& dst, int x, int y)
{
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(dst.Width(), x + src.Width()), y1 = std::min(dst.Height(), y + src.Height());
  for (int yy = y0; yy < y1; ++yy)
    std::copy_n(src.ScanLine(yy - y) + (x0 - x), std::max(0, x1 - x0), dst.ScanLine(yy) + x0);
}

DrawMode ToDrawMode(TDrawMode m)
{
  switch (m) {
  case dmOpaque:
    return DrawMode::Opaque;
  case dmTransparent:
    return DrawMode::Transparent;
  default: // a custom mode without a combine routine draws as a blend
    return DrawMode::Blend;
  }
}

} // namespace

// ---- graphics ---------------------------------------------------------------------------

TScene_Graphic_renderer::TScene_Graphic_renderer(Collection* c) : TMenu_Graphic(c) {}
TScene_Graphic_renderer::~TScene_Graphic_renderer() = default;

// Looks for the style named by Style, then for one flagged as default, then takes the first in the
// list. The result is null when there is no owner scene. The pointer still belongs to its list, so
// DrawText copies the style before changing it.
TTypeSettingEntry* TScene_Graphic_renderer::used_typesetting() const
{
  TMenu_Scene* scene = owner_scene();
  if (!scene) return nullptr;
  const auto* renderer = RendererOf(scene);
  const IMenuRenderHost* host = renderer ? renderer->Host() : nullptr;
  const TTypeSettingList* list = host ? host->RenderTypeSettings() : nullptr;
  if (list) {
    if (TTypeSettingEntry* s = list->GetSettingOf(Style)) return s;
    // The flag matters just when there is a choice: a list of one skips this search and gets its
    // single entry from the line below.
    for (int i = 0; list->Count() >= 2 && i < list->Count(); ++i)
      if (list->Settings(i)->Default_style) return list->Settings(i);
    if (list->Count() > 0) return list->Settings(0);
  }
  // No host, or a host without styles: the default style of a fresh video style list.
  // One per thread: copying a style marks the source modified.
  thread_local TTypeSettingList defaults(TSU_VIDEO);
  // Both the list and this pointer live as long as the thread, so the entry stays valid for later
  // calls on it, but it must not be kept beyond the thread's end.
  thread_local TTypeSettingEntry* fallback = defaults.GetDefaultSetting();
  return fallback;
}

// Gathers the numbers that DrawText puts into the text. Stored indexes count from 0 and the shown
// ones from 1, so param 0 becomes item 1. Without an owner scene only the item number is filled
// in.
TMenuTextTokens TScene_Graphic_renderer::Tokens() const
{
  TMenuTextTokens t;
  t.item = param + 1;
  TMenu_Scene* scene = owner_scene();
  if (!scene) return t;
  t.page = scene->kind_index + 1;
  const auto* scenes = dynamic_cast<const TMenu_Scenes*>(scene->GetCollection());
  t.page_count = scenes ? scenes->getMenu_pages_count(scene->style) : 1;
  t.item_count = scenes ? scenes->Getbutton_count(Location) : scene->buttons.type_count(Location);
  const EMenuLocation item = scene->style == MNUS_TITLE ? ML_PLAY_EPISODE : ML_PLAY_CHAPTER;
  // The range follows the order of the buttons in the list, not the smallest and largest number.
  // Buttons with params 6, 7 and 8 give first_item 7 and last_item 9. A first_item of 0 means that
  // none has been found yet.
  for (int i = 0; i < scene->buttons.Count(); ++i) {
    const TMenu_Button* b = scene->buttons.Scene_Buttons(i);
    if (b->location != item) continue;
    if (!t.first_item) t.first_item = b->param + 1;
    t.last_item = b->param + 1;
  }
  return t;
}

// Can be called again at any time, since it closes first. The result depends on the main source
// alone: a mask that is absent or fails to load leaves the item opened and unmasked, while an
// empty text counts as not opened.
bool TScene_Graphic_renderer::Open()
{
  Close();
  gfx_type = fix_gfx_type();
  TMenu_Scene* scene = owner_scene();
  switch (gfx_type) {
  case GT_TEXT:
    opened_ = !value().empty();
    break;
  case GT_BITMAP:
    opened_ = LoadPicture(FBitmap, Getlocalized_file_name());
    if (opened_) {
      Bitmap32 mask;
      if (LoadPicture(mask, Get_TypeSetting_As_FileName()))
        FBitmap.IntensityToAlpha(Stretched(mask, FBitmap.Width(), FBitmap.Height()));
    }
    break;
  case GT_VIDEO: {
    const std::string file = Getlocalized_file_name();
    if (file.empty()) break;
    FVideo = std::make_unique<Tvideo_snap_reader>(ScalerOf(scene), ThreadsOf(scene));
    FVideo->original_width = src_width();
    FVideo->original_height = src_height();
    FVideo->prefered_video_stream = src_stream_index;
    opened_ = FVideo->Open(file, src_start_pts());
    // For a video FBitmap holds the mask, not a picture. It is brought to the item's size here
    // because Render applies it to the frame in the offscreen buffer, which has that same size.
    Bitmap32 mask;
    if (LoadPicture(mask, Get_TypeSetting_As_FileName())) FBitmap = Stretched(mask, Width, Height);
    break;
  }
  default:
    break;
  }
  // Texts and pictures are drawn once, here, and Render then only composites the finished buffer.
  // A later change of text, size or style shows up only after PrepareDrawing or Open runs again.
  if (opened_) PrepareDrawing();
  return opened_;
}

bool TScene_Graphic_renderer::Close()
{
  if (FVideo) FVideo->Close();
  FVideo.reset();
  // Fresh bitmaps: a bitmap sized down keeps its memory, and a title menu of many title sets
  // has many pages of pictures.
  FBitmap = Bitmap32();
  FOffScreenBuffer = Bitmap32();
  drawn_text_.clear();
  opened_ = false;
  return true;
}

bool TScene_Graphic_renderer::PrepareDrawing()
{
  FOffScreenBuffer.SetSize(std::max(Width, 0), std::max(Height, 0));
  // Keeps the colour of OuterColor but clears its alpha, so 0xFF102030 becomes 0x00102030. Parts
  // that the text or picture does not cover therefore stay transparent.
  FOffScreenBuffer.Clear(OuterColor & 0x00FFFFFF);
  if (gfx_type == GT_TEXT)
    DrawText();
  else if (gfx_type == GT_BITMAP)
    PlaceBitmap();
  const bool masked_video = gfx_type == GT_VIDEO && !FBitmap.Empty();
  FOffScreenBuffer.SetMasterAlpha(std::uint8_t(std::clamp(Alpha, 0, 255)));
  FOffScreenBuffer.SetDrawMode(masked_video ? DrawMode::Blend : ToDrawMode(DrawMode));
  // A masked film merges: a plain blend would keep the block picture's clear alpha, and the
  // film would never show.
  FOffScreenBuffer.SetCombineMode(masked_video || CombineMode == cmMerge ? qv::CombineMode::Merge
                                                                         : qv::CombineMode::Blend);
  FOffScreenBuffer.SetOuterColor(OuterColor);
  FOffScreenBuffer.SetWrapMode(WrapMode == wmRepeat   ? qv::WrapMode::Repeat
                               : WrapMode == wmMirror ? qv::WrapMode::Mirror
                                                      : qv::WrapMode::Clamp);
  return true;
}

void TScene_Graphic_renderer::DrawText()
{
  if (FOffScreenBuffer.Empty()) return;
  // Works on a copy, because the render resolution is set to this item's size and the style in the
  // list may serve other items too.
  TTypeSettingEntry style;
  if (const TTypeSettingEntry* used = used_typesetting()) style.Assign(*used);
  style.SetRenderResX(Width);
  style.SetRenderResY(Height);
  style.Bitmap32Renderer = true;
  drawn_text_ = ReplaceMenuTokens(value(), Tokens());
  TSubtitleMap32 map(&style);
  map.SetText(drawn_text_);
  map.Render32(true);
  CopyOpaque(map.Bitmap(), FOffScreenBuffer, 0, 0);
}

void TScene_Graphic_renderer::PlaceBitmap()
{
  const int W = FOffScreenBuffer.Width(), H = FOffScreenBuffer.Height();
  if (FBitmap.Empty() || W <= 0 || H <= 0) return;
  const TRect r = PlacePicture(FBitmap.Width(), FBitmap.Height(), W, H, ScaleMode, BitmapAlign);
  if (r.IsEmpty()) return;
  const Bitmap32 tile = Stretched(FBitmap, r.Width(), r.Height());
  if (BitmapAlign != baTile || ScaleMode == smStretch) {
    CopyOpaque(tile, FOffScreenBuffer, r.Left, r.Top);
    return;
  }
  // The steps cannot be zero, since an empty rectangle has returned above; otherwise these loops
  // would not end. With W = 100 and a tile 40 wide, tiles start at 0, 40 and 80, and CopyOpaque
  // cuts the last one to 20 columns.
  for (int y = 0; y < H; y += r.Height())
    for (int x = 0; x < W; x += r.Width())
      CopyOpaque(tile, FOffScreenBuffer, x, y);
}

void TScene_Graphic_renderer::Render(Bitmap32& Dest, std::int64_t TimeStamp)
{
  (void)TimeStamp;
  if (!opened_ || FOffScreenBuffer.Empty()) return;
  if (gfx_type == GT_VIDEO) {
    // The frame goes into the same buffer that PrepareDrawing set up, so its draw and combine
    // modes still apply. When no frame is delivered the item is left out of this picture. The mask
    // is applied after the fetch, once for each new frame.
    if (!FVideo || !FVideo->GetImage(FOffScreenBuffer, !src_loop)) return;
    if (!FBitmap.Empty()) FOffScreenBuffer.IntensityToAlpha(FBitmap);
  }
  FOffScreenBuffer.DrawTo(Dest, Left, Top);
}

// ---- blocks -----------------------------------------------------------------------------

TScene_Item_Renderer::TScene_Item_Renderer(Collection* c) : TMenu_Block(c)
{
  // Makes the list create renderers instead of plain graphics, so that the items it builds can be
  // opened and drawn by this block.
  Gfx.SetItemFactory([](Collection* owner) { return std::make_unique<TScene_Graphic_renderer>(owner); });
}

TScene_Item_Renderer::~TScene_Item_Renderer() = default;

bool TScene_Item_Renderer::Open()
{
  // The block is composed at its own Width and Height. The animated size comes into play only in
  // Render, when the finished picture is scaled onto the scene.
  FBitmap.SetSize(std::max(Width, 0), std::max(Height, 0));
  Anim.Fix_TimeStamps();
  Anim.Sort();
  // The keyframes have just been adjusted and sorted, so the animator must not go on from an entry
  // it picked before.
  FAnimator.Current_Anim = nullptr;
  bool ok = true;
  for (int i = 0; i < Gfx.Count(); ++i) {
    TScene_Graphic_renderer* g = Graphic(i);
    // Open stands before ok in the expression so that the remaining graphics are still opened
    // after one has failed. The other way round, the first failure would skip them.
    ok = (g && g->Open()) && ok;
  }
  return ok;
}

bool TScene_Item_Renderer::Close()
{
  bool ok = true;
  for (int i = 0; i < Gfx.Count(); ++i)
    if (TScene_Graphic_renderer* g = Graphic(i)) ok = g->Close() && ok;
  FBitmap = Bitmap32();
  return ok;
}

// Computes the block's place, size and alpha for this moment, draws the graphics into the block's
// own bitmap, then scales that bitmap onto Dest. A block animated to zero width or height returns
// before its graphics are drawn.
void TScene_Item_Renderer::Render(Bitmap32& Dest, EMenuPart Origin, std::int64_t TimeStamp)
{
  FAnimator.Compute_Interpolation(Origin, TimeStamp);
  if (FAnimator.Width <= 0 || FAnimator.Height <= 0 || FBitmap.Empty()) return;
  try {
    FBitmap.Clear(0);
    // The end of this method leaves the bitmap in blending mode with the animated alpha, so the
    // settings are put back before the next frame is composed.
    FBitmap.SetDrawMode(DrawMode::Opaque);
    FBitmap.SetCombineMode(CombineMode::Blend);
    FBitmap.SetMasterAlpha(255);
    for (int i = 0; i < Gfx.Count(); ++i)
      if (TScene_Graphic_renderer* g = Graphic(i)) g->Render(FBitmap, TimeStamp);
    const int alpha = std::clamp(FAnimator.Alpha, 0, 255);
    // Tested after the graphics have been drawn, so a film in a fully transparent block still
    // fetches its frame and keeps advancing.
    if (alpha == 0) return;
    FBitmap.SetMasterAlpha(std::uint8_t(alpha));
    FBitmap.SetDrawMode(DrawMode::Blend);
    FBitmap.SetCombineMode(CombineMode::Merge);
    const TRect dst{FAnimator.Left, FAnimator.Top, FAnimator.Left + FAnimator.Width,
                    FAnimator.Top + FAnimator.Height};
    TMenu_Scene* scene = Owner_Scene();
    // Only the own kernels composite a blending picture; libswscale would paint the block's
    // clear parts over the scene, so its modes give way to their own-kernel counterparts.
    EScaler scaler = ScalerOf(scene);
    if (scaler < SCALER_COUNT && ScalerInfos[scaler].provider == SCALER_PROVIDER_SWS)
      scaler = ScalerInfos[scaler].alternative;
    scale_bitmap32(FBitmap, Dest, TRect{0, 0, FBitmap.Width(), FBitmap.Height()}, dst, scaler,
                   ThreadsOf(scene));
    if (mirror_size > 0 && mirror_position == RP_BOTTOM) DrawReflection(Dest);
  } catch (const std::exception&) {
    // This block is left out of this frame; the others still draw.
  }
}

void TScene_Item_Renderer::DrawReflection(Bitmap32& Dest) const
{
  const int left = FAnimator.Left;
  // Columns of the block picture that land inside the scene picture.
  const int first_col = std::max(0, -left);
  // With left = -20, a block 100 wide and a scene 720 wide, first_col is 20 and count is min(100,
  // 740) - 20 = 80.
  const int count = std::min(FBitmap.Width(), Dest.Width() - left) - first_col;
  if (count <= 0) return;
  for (int m = 0; m < mirror_size; ++m) {
    // Rows are read upwards from the bottom of the block and written downwards below it. With a
    // bitmap height of 100, mirror_origin 0, an animated bottom edge at 150 and mirror_distance 2,
    // m = 0 copies row 99 to row 152 and m = 1 copies row 98 to row 153.
    const int src_row = FBitmap.Height() - m - mirror_origin - 1;
    const int dst_row = FAnimator.Top + FAnimator.Height + mirror_distance + m;
    // Skips the row instead of ending the loop, because a later m can come back into range, for
    // instance when the reflection starts above the scene's top edge.
    if (src_row < 0 || src_row >= FBitmap.Height() || dst_row < 0 || dst_row >= Dest.Height()) continue;
    const int alpha = MirrorRowAlpha(m, mirror_size, mirror_start_alpha, mirror_end_alpha, FAnimator.Alpha);
    if (alpha <= 0) continue;
    AlphaBlendRow32(FBitmap.ScanLine(src_row) + first_col, Dest.ScanLine(dst_row) + left + first_col, count,
                    std::uint8_t(alpha));
  }
}

// ---- buttons ----------------------------------------------------------------------------

bool TScene_Button_Renderer::Open()
{
  Close();
  TMenu_Scene* scene = parent_video_scene();
  // Templates written elsewhere may separate folders with either slash.
  const std::string& v = value();
  const std::size_t slash = v.find_last_of("/\\");
  // Only the last part of the path is compared, in upper case, so "folder/Text" also selects the
  // text shape.
  const std::string file_part = AsciiUpper(slash == std::string::npos ? v : v.substr(slash + 1));
  if (file_part == "TEXT") {
    // A text button is shaped by the text it sits on, in that text style's colours.
    TMenu_Graphic* g = nullptr;
    if (!scene || !scene->findgraphic(location, param, GT_TEXT, g)) return false;
    auto* text = dynamic_cast<TScene_Graphic_renderer*>(g);
    const TTypeSettingEntry* style = text ? text->used_typesetting() : nullptr;
    // The text's drawn buffer is the source, so the scene's graphics must be opened before its
    // buttons. Otherwise the button fails to open and has no codes, since Close has already
    // emptied them.
    if (!text || !style || !text->Opened() || text->OffScreen().Empty()) return false;
    return MapPicture(ResizeNearest(text->OffScreen(), Width, Height),
                      {style->BackGroundColor, style->TextColor, style->OutlineColor, style->ShadowColor});
  }
  Bitmap32 picture;
  if (!LoadPicture(picture, Getlocalized_file_name())) return false;
  return MapPicture(picture, {src_background, src_pattern, src_emphasis1, src_emphasis2});
}

// Turns a picture into one code byte per pixel, row after row, at the button's scaled size. The
// order of the four source colours matters: background, pattern, then the two emphasis colours,
// and for text buttons background, text, outline and shadow.
bool TScene_Button_Renderer::MapPicture(const Bitmap32& picture, const std::array<TColor32, 4>& source)
{
  const int w = scaled_width(), h = scaled_height();
  if (w <= 0 || h <= 0 || picture.Empty()) return false;
  // Stays empty when the size already fits, and p then refers to the caller's picture, which saves
  // a copy.
  const Bitmap32 sized =
      picture.Width() == w && picture.Height() == h ? Bitmap32{} : ResizeNearest(picture, w, h);
  const Bitmap32& p = sized.Empty() ? picture : sized;
  FPixelCodes.assign(std::size_t(w) * std::size_t(h), 0);
  // Button pictures hold few colours: remember the last one matched.
  TColor32 last = p.Pixel(0, 0);
  std::uint8_t last_code = HighlightCode(last, source);
  for (int y = 0; y < h; ++y) {
    const TColor32* row = p.ScanLine(y);
    std::uint8_t* out = FPixelCodes.data() + std::size_t(y) * std::size_t(w);
    for (int x = 0; x < w; ++x) {
      if (row[x] != last) last = row[x], last_code = HighlightCode(last, source);
      out[x] = last_code;
    }
  }
  FPix_Line_Length = w;
  FNb_Pixels = w * h;
  return true;
}

bool TScene_Button_Renderer::Close()
{
  FPixelCodes.clear();
  // Clearing alone would keep the memory allocated, and there is one byte for each pixel of the
  // button.
  FPixelCodes.shrink_to_fit();
  FPix_Line_Length = 0;
  FNb_Pixels = 0;
  return true;
}

// Positions outside the map read as code 0, so callers need no bounds check of their own; a closed
// button reads as 0 throughout.
std::uint8_t TScene_Button_Renderer::pixel_code(int X, int Y) const
{
  if (X < 0 || Y < 0 || X >= FPix_Line_Length || Y >= Lines()) return 0;
  return FPixelCodes[std::size_t(Y) * std::size_t(FPix_Line_Length) + std::size_t(X)];
}

void TScene_Button_Renderer::set_pixel_code(int X, int Y, std::uint8_t v)
{
  if (X < 0 || Y < 0 || X >= FPix_Line_Length || Y >= Lines()) return;
  // A code has two bits, so higher bits are dropped and 5 is stored as 1.
  FPixelCodes[std::size_t(Y) * std::size_t(FPix_Line_Length) + std::size_t(X)] = v & 3;
}

// The pointer goes into the code map itself and is valid until the next Open or Close, which
// refill or free that map. Rows outside the map give null, which Get_line_pointer reports as false
// with a length of 0.
const std::uint8_t* TScene_Button_Renderer::line_ptr(int Y) const
{
  if (Y < 0 || Y >= Lines()) return nullptr;
  return FPixelCodes.data() + std::size_t(Y) * std::size_t(FPix_Line_Length);
}

bool TScene_Button_Renderer::Get_line_pointer(int L, const std::uint8_t*& P, int& MaxLen) const
{
  P = line_ptr(L);
  MaxLen = P ? FPix_Line_Length : 0;
  return P != nullptr;
}

// ---- audio sources ----------------------------------------------------------------------

TAudio_Source_Renderer::TAudio_Source_Renderer(Collection* c) : Taudio_source(c) {}
TAudio_Source_Renderer::~TAudio_Source_Renderer()
{
  Close();
}

bool TAudio_Source_Renderer::Open()
{
  Close();
  mixes.Fix_TimeStamps();
  mixes.Sort();
  FMixer.Current_Anim = nullptr;
  FMixer.PTS_Reset = -1;
  auto file = std::make_unique<TAVAudioFile>();
  // Render relies on this format: 16-bit stereo takes 4 bytes per sample pair, so one second at
  // 48000 Hz is 192000 bytes.
  file->DesiredSampleRate = 48000;
  file->DesiredChannelCount = 2;
  file->DesiredSampleSize = 16;
  file->SetFileName(Getlocalized_file_name());
  if (!file->Open()) return false;
  if (!file->PrepareRead(src_stream_index)) {
    file->Close();
    return false;
  }
  if (src_start_pts > 0) file->SetPlaybackPosition(src_start_pts);
  // The file is handed over only after it has opened and is ready to read, so opened_ being true
  // implies that FAV_Audio is set, which Render depends on.
  FAV_Audio = std::move(file);
  opened_ = true;
  return true;
}

bool TAudio_Source_Renderer::Close()
{
  if (FAV_Audio) {
    FAV_Audio->FinishRead();
    FAV_Audio->Close();
  }
  FAV_Audio.reset();
  opened_ = false;
  return true;
}

// Destsize counts bytes, not samples. When it is positive the whole buffer is filled, with silence
// where there is no sound, and Destsize is returned, so the result does not tell whether the
// source was heard.
int TAudio_Source_Renderer::Render(std::int16_t* Dest, int Destsize, EMenuPart Origin, std::int64_t TimeStamp)
{
  if (Destsize <= 0) return 0;
  auto* bytes = reinterpret_cast<std::uint8_t*>(Dest);
  FMixer.Compute_Interpolation(Origin, TimeStamp);
  // A gain of -100 dB or less counts as silence. The file is not read then, so its position stands
  // still until the gain rises again.
  if (!opened_ || FMixer.Gain_dB <= -100.0f) {
    std::memset(bytes, 0, std::size_t(Destsize));
    return Destsize;
  }
  // A negative PTS_Reset means that no jump is requested. It is set back to -1 after the seek so
  // that the jump happens once and not on each call.
  if (FMixer.PTS_Reset >= 0) {
    FAV_Audio->SetPlaybackPosition(FMixer.PTS_Reset);
    FMixer.PTS_Reset = -1;
  }
  int got = FAV_Audio->Read(bytes, Destsize);
  // If 3840 bytes are wanted and 1000 arrive, the file is rewound and asked for the other 2840. It
  // is rewound only once per call, and whatever is still lacking becomes silence.
  if (got < Destsize) {
    // A short sound loops from its start.
    FAV_Audio->SetPlaybackPosition(0);
    got += FAV_Audio->Read(bytes + got, Destsize - got);
  }
  if (got < Destsize) std::memset(bytes + got, 0, std::size_t(Destsize - got));
  // The count is in 16-bit samples over both channels, so 3840 bytes are 1920 samples.
  ApplyGain16(Dest, Destsize / 2, FMixer.Gain_dB);
  return Destsize;
}

} // namespace qv
