/*
 * Draws a menu page into encoder pictures, mixes its sound and builds the sub-picture that carries
 * its button highlights. Open prepares the items and clears the per-display flags, after which
 * frames, audio and highlights can be asked for by time. Video goes through an RGB workspace and a
 * cached scaler that must match both the page size and the destination. Highlights take two steps:
 * Render_buttons assembles a four-colour picture from the buttons' code maps, then
 * Render_Subtitles encodes it and adds the navigation data. Close releases the drawing state,
 * which the next frame builds again.
 */
#include "production/menu_renderers.h"

#include "production/menu_commands.h"
#include "production/mux_title_set.h"
#include "subtitles/spu_unit.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// A button rectangle as the given display shows it, before clipping to the frame: the same
// arithmetic the navigation pack's letterbox and pan-scan button groups use, so that the
// highlight lands exactly on the rectangles the player selects.
TMuxRect DisplayRect(const TMuxRect& r, SUBT_DISPLAY display, int frame_width, int frame_height)
{
  TMuxRect out = r;
  if (display == SUBT_DISPLAY_LETTERBOX) {
    // Letterbox shrinks heights to three quarters around the middle line. In a 480-line frame, top
    // 0 becomes 240 - 180 = 60 and bottom 480 becomes 420.
    const int half = frame_height / 2;
    out.top = half - (half - r.top) * 9 / 12;
    out.bottom = half - (half - r.bottom) * 9 / 12;
  } else if (display == SUBT_DISPLAY_PANSCAN) {
    // Pan-scan widens by 4/3 around the centre column, so edges can leave the frame. At width 720,
    // left 90 becomes 360 - 360 = 0, while left 0 becomes -120.
    const int half = frame_width / 2;
    out.left = half - (half - r.left) * 4 / 3;
    out.right = half - (half - r.right) * 4 / 3;
  }
  return out;
}

} // namespace

TVideo_Scene_Renderer::TVideo_Scene_Renderer(Collection* c) : TMenu_Scene(c)
{
  // The factories must be in place before any item is added, because Block, Button and Audio
  // expect items of these renderer types.
  blocks.SetItemFactory([](Collection* owner) { return std::make_unique<TScene_Item_Renderer>(owner); });
  buttons.SetItemFactory([](Collection* owner) { return std::make_unique<TScene_Button_Renderer>(owner); });
  audios.SetItemFactory([](Collection* owner) { return std::make_unique<TAudio_Source_Renderer>(owner); });
}

TVideo_Scene_Renderer::~TVideo_Scene_Renderer()
{
  Close();
}

const IMenuRenderHost* TVideo_Scene_Renderer::Host() const
{
  // The cast gives nullptr when the owning collection is no render host, and the two getters below
  // then use their defaults.
  return dynamic_cast<const IMenuRenderHost*>(GetCollection());
}

EScaler TVideo_Scene_Renderer::RenderScaler() const
{
  const IMenuRenderHost* h = Host();
  return h ? h->RenderScaler() : SCALER_QEL_FASTLINEAR;
}

int TVideo_Scene_Renderer::RenderThreads() const
{
  const IMenuRenderHost* h = Host();
  // A host that answers 0 or less still gets one thread.
  return h ? std::max(h->RenderThreads(), 1) : 1;
}

bool TVideo_Scene_Renderer::Open()
{
  // Lets each display type deliver its highlight once more after reopening.
  FSubtitles_rendered.fill(false);
  bool ok = true;
  // Blocks first: a text button takes its shape from its text, drawn when the block opens.
  for (int i = 0; i < blocks.Count(); ++i) {
    TScene_Item_Renderer* b = Block(i);
    // The call stands before "&& ok", so an earlier failure does not stop the remaining items from
    // being opened.
    ok = (b && b->Open()) && ok;
  }
  for (int i = 0; i < buttons.Count(); ++i) {
    TScene_Button_Renderer* b = Button(i);
    ok = (b && b->Open()) && ok;
  }
  for (int i = 0; i < audios.Count(); ++i) {
    TAudio_Source_Renderer* a = Audio(i);
    ok = (a && a->Open()) && ok;
  }
  return ok;
}

bool TVideo_Scene_Renderer::Close()
{
  bool ok = true;
  for (int i = 0; i < blocks.Count(); ++i)
    if (TScene_Item_Renderer* b = Block(i)) ok = b->Close() && ok;
  for (int i = 0; i < buttons.Count(); ++i)
    if (TScene_Button_Renderer* b = Button(i)) ok = b->Close() && ok;
  for (int i = 0; i < audios.Count(); ++i)
    if (TAudio_Source_Renderer* a = Audio(i)) ok = a->Close() && ok;
  // The page's picture and scaler are made again when it is drawn next.
  FWorkSpace = Bitmap32();
  FScaler.reset();
  scratch_ = {};
  return ok;
}

bool TVideo_Scene_Renderer::has_audio() const
{
  for (int i = 0; i < audios.Count(); ++i)
    if (const TAudio_Source_Renderer* a = Audio(i); a && a->Opened()) return true;
  return false;
}

void TVideo_Scene_Renderer::Render_video(TQelPictureBase& Dest, EMenuPart Origin, std::int64_t TimeStamp)
{
  if (Width <= 0 || Height <= 0) {
    // A page without a size still yields a full frame of video black (Y 16, neutral chroma).
    Dest.FillYUV(16, 128, 128, 255, false);
    return;
  }
  if (FWorkSpace.Width() != Width || FWorkSpace.Height() != Height) {
    FWorkSpace.SetSize(Width, Height);
    // The scaler was made for the old source size, so it must go when the workspace changes size.
    FScaler.reset();
  }
  // The scaler is made once; only a change of the encoder's picture makes a new one.
  if (!FScaler || scaler_dst_width_ != Dest.width || scaler_dst_height_ != Dest.height ||
      scaler_dst_format_ != Dest.pixel_format) {
    TQelPictureBase src;
    src.MapBitmap32(&FWorkSpace);
    FScaler = std::make_unique<TQelScaler>(src, Dest, RenderScaler(), RenderThreads());
    if (!FScaler->Initialized()) {
      // Dest stays unwritten for this frame, and the empty pointer makes the next call try again.
      FScaler.reset();
      return;
    }
    scaler_dst_width_ = Dest.width, scaler_dst_height_ = Dest.height, scaler_dst_format_ = Dest.pixel_format;
  }
  // Wipes the previous frame to opaque black; blocks then draw in list order, later ones over
  // earlier ones.
  FWorkSpace.Clear(0xFF000000);
  for (int i = 0; i < blocks.Count(); ++i)
    if (TScene_Item_Renderer* b = Block(i)) b->Render(FWorkSpace, Origin, TimeStamp);
  TQelPictureBase src;
  src.MapBitmap32(&FWorkSpace);
  const PlaneView sv = src.Planes(), dv = Dest.Planes();
  FScaler->scale(&sv, &dv);
}

int TVideo_Scene_Renderer::Render_audio(std::int16_t* Buffer, int BufferSize, EMenuPart Origin,
                                        std::int64_t TimeStamp)
{
  // Must come before memset, where a negative size would turn into a huge unsigned one.
  if (BufferSize <= 0) return 0;
  // A single source writes straight into Buffer, which saves the scratch copy and the mixing.
  if (audios.Count() == 1 && Audio(0)) return Audio(0)->Render(Buffer, BufferSize, Origin, TimeStamp);
  // The mix adds to what is in Buffer, so it starts from silence; with no sources that silence is
  // the result.
  std::memset(Buffer, 0, std::size_t(BufferSize));
  const int samples = BufferSize / 2;
  // Rounded up so that an odd byte count fits: 5 bytes need 3 samples of room, though only 2 are
  // mixed.
  scratch_.resize(std::size_t(BufferSize + 1) / 2);
  for (int i = 0; i < audios.Count(); ++i) {
    TAudio_Source_Renderer* a = Audio(i);
    if (!a) continue;
    a->Render(scratch_.data(), BufferSize, Origin, TimeStamp);
    // The 16-bit limit applies after each source: 30000, 10000 and -20000 give 32767, then 12767.
    MixSamples16(Buffer, scratch_.data(), samples);
  }
  return BufferSize;
}

bool TVideo_Scene_Renderer::Render_buttons(SUBT_DISPLAY display, const tmux_titleset& mux)
{
  const int frame_w = mux.stt_width(), frame_h = mux.stt_height();
  // The union of the buttons as this display shows them, clipped to the frame.
  std::vector<TMuxRect> shown(std::size_t(buttons.Count()));
  TMuxRect box{0, 0, 0, 0};
  bool first = true;
  for (int i = 0; i < buttons.Count(); ++i) {
    const TMenu_Button* b = buttons.Scene_Buttons(i);
    const TMuxRect r =
        DisplayRect({b->scaled_left(), b->scaled_top(), b->Clipped_Right(), b->Clipped_Bottom()}, display,
                    frame_w, frame_h);
    // Kept unclipped, because the code map is later stretched over the whole rectangle; clipping
    // here would squeeze it into the visible part.
    shown[std::size_t(i)] = r;
    const TMuxRect c{std::clamp(r.left, 0, frame_w), std::clamp(r.top, 0, frame_h),
                     std::clamp(r.right, 0, frame_w), std::clamp(r.bottom, 0, frame_h)};
    // A button wholly outside the frame must not widen the union.
    if (c.right <= c.left || c.bottom <= c.top) continue;
    if (first) {
      box = c, first = false;
    } else {
      box.left = std::min(box.left, c.left), box.top = std::min(box.top, c.top);
      box.right = std::max(box.right, c.right), box.bottom = std::max(box.bottom, c.bottom);
    }
  }
  const int w = box.right - box.left, h = box.bottom - box.top;
  if (first || w <= 0 || h <= 0) return false;

  FSubtitle.format = 0;
  FSubtitle.start_display_time = FSubtitle.end_display_time = 0;
  FSubtitle.ForceDisplay = true;
  if (FSubtitle.num_rects != 1 && !FSubtitle.Alloc_rect(1)) return false;
  TAVSubtitleRect& rect = *FSubtitle.rects[0];
  rect.x = box.left, rect.y = box.top, rect.w = w, rect.h = h;
  rect.nb_colors = 4;
  rect.subt_type = SUBTITLE_BITMAP;
  av_freep(&rect.data[0]);
  // The box can change size between calls, so the pixels are allocated afresh. Zero filling gives
  // code 0 wherever no button draws.
  rect.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(w) * std::size_t(h)));
  if (!rect.data[0]) return false;
  rect.linesize[0] = w;
  // Four colours of 4 bytes each; the size is fixed, so this buffer is kept between calls.
  if (!rect.data[1]) rect.data[1] = static_cast<std::uint8_t*>(av_mallocz(16));
  if (!rect.data[1]) return false;
  std::memcpy(rect.data[1], buttons.RGBA_Palette().data(), 16);
  rect.linesize[1] = 16;

  for (int i = 0; i < buttons.Count(); ++i) {
    const TScene_Button_Renderer* b = Button(i);
    // A button without a code map leaves its area clear; the others still show.
    if (!b || !b->Opened()) continue;
    const TMuxRect& r = shown[std::size_t(i)];
    // The map covers the button's rectangle before clipping and display scaling.
    const int map_w = b->Clipped_Right() - b->scaled_left(), map_h = b->Clipped_Bottom() - b->scaled_top();
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    if (map_w <= 0 || map_h <= 0 || rw <= 0 || rh <= 0) continue;
    const int y0 = std::max(r.top, box.top), y1 = std::min(r.bottom, box.bottom);
    const int x0 = std::max(r.left, box.left), x1 = std::min(r.right, box.right);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* line = b->line_ptr(int(std::int64_t(y - r.top) * map_h / rh));
      if (!line) continue;
      std::uint8_t* out = rect.data[0] + std::size_t(y - box.top) * std::size_t(w);
      const int len = b->Line_Length();
      for (int x = x0; x < x1; ++x) {
        const int col = int(std::int64_t(x - r.left) * map_w / rw);
        // Code 0 is copied as well, so where buttons overlap the later one wins completely.
        if (col < len) out[x - box.left] = line[col];
      }
    }
  }
  return true;
}

bool TVideo_Scene_Renderer::Render_Subtitles(std::unique_ptr<TMenuSubPicture>& SPU, SUBT_DISPLAY Display_type,
                                             std::int64_t PTS, const tmux_titleset& mux)
{
  // The mask keeps the index within the four flags.
  const std::size_t d = std::size_t(Display_type) & 3;
  // Returning before the flag is set lets a call made during the intro be repeated later.
  if (FSubtitles_rendered[d] || PTS <= intro_duration || buttons.Count() == 0) return false;
  // Set before the work starts, so a failed attempt is not repeated for this display until Open
  // clears the flags.
  FSubtitles_rendered[d] = true;
  if (!Render_buttons(Display_type, mux)) return false;

  // The unit's colours and the buttons' highlight colours go into the title set's palette,
  // which the title set's tables are written from afterwards.
  TSub_Palette& palette = const_cast<tmux_titleset&>(mux).palette;
  // The unit gets no stop command: the highlight must stay while the menu waits for the
  // viewer. Its duration travels beside it.
  FSubtitle.Pal = mux.Pal();
  TSPUH unit;
  const int size = unit.BuildFromAvSubtitle(FSubtitle, &palette);
  if (size <= 0) return false;

  auto menu = std::make_shared<TMuxMenuButtons>();
  for (int i = 0; i < buttons.Count(); ++i) {
    // Buttons without a code map are listed too, so item i stays button i. The rectangles are
    // those before display scaling, whatever Display_type is.
    const TMenu_Button* b = buttons.Scene_Buttons(i);
    TMuxButton m;
    m.scaled_left = b->scaled_left();
    m.scaled_top = b->scaled_top();
    m.Clipped_Right = b->Clipped_Right();
    m.Clipped_Bottom = b->Clipped_Bottom();
    m.color_scheme = std::uint8_t(b->color_scheme);
    m.auto_action = b->auto_action;
    m.link_up = std::uint8_t(b->link_up());
    m.link_down = std::uint8_t(b->link_down());
    m.link_left = std::uint8_t(b->link_left());
    m.link_right = std::uint8_t(b->link_right());
    const TNavCommand c = UnpackCommand(b->Command);
    std::copy(c.begin(), c.end(), m.Command.begin());
    menu->items.push_back(m);
  }
  // Needs the palette as the unit's build above leaves it, so that highlight and unit colours
  // share one table.
  buttons.color_schemes.FillColorTable(menu->color_table.data(), palette);
  menu->HLI_ST = std::uint8_t(buttons.HLI_ST);
  menu->HLI_S_PTM = buttons.HLI_S_PTM;
  menu->HLI_E_PTM = buttons.HLI_E_PTM;

  // SPU is replaced only here; each earlier return leaves the caller's pointer as it was.
  SPU = std::make_unique<TMenuSubPicture>();
  // The bytes are copied because unit ends with this call.
  SPU->data.assign(unit.GetData(), unit.GetData() + size);
  SPU->buttons = std::move(menu);
  // The time left runs to the end of the main part. With a 2 s intro, 10 s main part and PTS
  // 2040000, 9960000 remain: 249 PAL frames, rounded up to 252, or 10080 ms.
  SPU->duration_ms = MenuSpuDurationMs(mux.Pal(), intro_duration + main_duration - PTS);
  return true;
}

} // namespace qv
