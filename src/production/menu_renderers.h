#pragma once
// Scene renderers: a menu page that draws itself frame by frame for the menu encoder, makes its
// audio and its button-highlight sub-picture. Copying a template page into a
// TVideo_Scene_Renderer turns its blocks, graphics, buttons and audio sources into renderers.
#include "picture/bitmap32.h"
#include "picture/picture_base.h"
#include "picture/scaler.h"
#include "production/menu_still_encoder.h"
#include "project/menu_scene.h"
#include "project/type_settings.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/subtitle_usage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class tmux_titleset;
class TAVAudioFile;
class Tvideo_snap_reader;

// What the scenes read from the builder that holds them. Scenes outside such a builder use
// the fast linear scaler, one thread and the default text style.
class IMenuRenderHost
{
public:
  virtual ~IMenuRenderHost() = default;
  virtual EScaler RenderScaler() const = 0;
  virtual int RenderThreads() const = 0;
  virtual const TTypeSettingList* RenderTypeSettings() const = 0;
};

// ---- small rules the renderers are made of ----------------------------------------------

// The key frames around (Origin, TimeStamp) of a sorted key-frame list and how to use them.
struct TKeyFrameChoice
{
  int first = -1;        // key frame whose values hold (or the start of the interpolation)
  int second = -1;       // end of the interpolation, -1 when first holds alone
  float position = 0.0f; // 0..1 between first and second
};
TKeyFrameChoice ChooseKeyFrames(const TBase_Animation_Collection& frames, EMenuPart Origin,
                                std::int64_t TimeStamp);

// Alpha of reflection row m of a reflection of `size` rows fading from start_alpha to
// end_alpha, under a block drawn with alpha `alpha`. A one-row reflection uses start_alpha.
int MirrorRowAlpha(int m, int size, int start_alpha, int end_alpha, int alpha);

// A w x h picture fitted into W x H keeping its shape.
TPoint FitPictureSize(int w, int h, int W, int H);
// The rectangle of the (first) placed picture inside W x H; tiles repeat its size from (0, 0).
TRect PlacePicture(int w, int h, int W, int H, TScaleMode mode, TBitmapAlign align);

// The highlight code (0..3) of a colour: exact matches of colour 1, 2, 3, then 0; otherwise
// the source colour at the smallest squared RGB distance, the lowest code on ties. Alpha is
// not compared.
std::uint8_t HighlightCode(TColor32 c, const std::array<TColor32, 4>& source);

// The values the tokens of a menu text stand for.
struct TMenuTextTokens
{
  int page = 1;                             // <p>
  int page_count = 1;                       // <pc>
  int item = 1;                             // <c>
  int item_count = 0;                       // <cc>
  std::optional<int> first_item, last_item; // <fb>, <lb>: left as they are when absent
};
std::string ReplaceMenuTokens(std::string text, const TMenuTextTokens& tokens);

// Display time of a highlight sub-picture shown `remaining` microseconds before the main part
// ends: rounded up past the end to whole groups (12 PAL frames, 15 NTSC frames), in
// milliseconds, at least 100.
int MenuSpuDurationMs(bool pal, std::int64_t remaining);

// Adds src to dst sample by sample, limited to the 16-bit range.
void MixSamples16(std::int16_t* dst, const std::int16_t* src, int count);
// Applies a gain in dB to 16-bit samples (0 dB leaves them).
void ApplyGain16(std::int16_t* samples, int count, float gain_dB);

// ---- animators --------------------------------------------------------------------------

// A block's position, size and alpha at one instant, from its key frames.
class TScene_Item_Animations_renderer
{
public:
  explicit TScene_Item_Animations_renderer(TMenu_Block& block) : block_(block) {}
  void Compute_Interpolation(EMenuPart Origin, std::int64_t TimeStamp);
  static int lin_interpolation(int a, int b, float Position);

  int Left = 0, Top = 0, Width = 0, Height = 0, Alpha = 255;
  std::int64_t TimeStamp = 0;
  TScene_Item_Animation* Current_Anim = nullptr;

private:
  TMenu_Block& block_;
};

// An audio source's gain at one instant and the position reset its key frame asks for.
class TScene_audio_processings_renderer
{
public:
  explicit TScene_audio_processings_renderer(Taudio_source& source) : source_(source) {}
  void Compute_Interpolation(EMenuPart Origin, std::int64_t TimeStamp);
  static float Float_interpolation(float A, float B, float Position);

  float Gain_dB = 0.0f;
  std::int64_t PTS_Reset = -1;
  std::int64_t TimeStamp = 0;
  TScene_audio_processing* Current_Anim = nullptr;

private:
  Taudio_source& source_;
};

// ---- items ------------------------------------------------------------------------------

class TScene_Graphic_renderer : public TMenu_Graphic
{
public:
  explicit TScene_Graphic_renderer(Collection* c);
  ~TScene_Graphic_renderer() override;

  bool Open();
  bool Close();
  bool Opened() const { return opened_; }
  // Draws the prepared graphic onto the block picture.
  void Render(Bitmap32& Dest, std::int64_t TimeStamp);
  // The builder's style named by Style, else its default style; nullptr without a scene.
  TTypeSettingEntry* used_typesetting() const override;
  // The graphic as drawn (Width x Height); text buttons take their shape from it.
  const Bitmap32& OffScreen() const { return FOffScreenBuffer; }
  // The text as drawn, tokens replaced.
  const std::string& DrawnText() const { return drawn_text_; }

private:
  bool PrepareDrawing();
  void DrawText();
  void PlaceBitmap();
  TMenuTextTokens Tokens() const;

  Bitmap32 FBitmap;          // the loaded picture, or a video's mask
  Bitmap32 FOffScreenBuffer; // the graphic's drawing
  std::unique_ptr<Tvideo_snap_reader> FVideo;
  std::string drawn_text_;
  bool opened_ = false;
};

class TScene_Item_Renderer : public TMenu_Block
{
public:
  explicit TScene_Item_Renderer(Collection* c);
  ~TScene_Item_Renderer() override;

  bool Open();
  bool Close();
  void Render(Bitmap32& Dest, EMenuPart Origin, std::int64_t TimeStamp);
  TScene_Item_Animations_renderer& Animator() { return FAnimator; }
  TScene_Graphic_renderer* Graphic(int i) const { return Gfx.ItemAs<TScene_Graphic_renderer>(i); }

private:
  void DrawReflection(Bitmap32& Dest) const;
  Bitmap32 FBitmap;
  TScene_Item_Animations_renderer FAnimator{*this};
};

class TScene_Button_Renderer : public TMenu_Button
{
public:
  explicit TScene_Button_Renderer(Collection* c) : TMenu_Button(c) {}

  // Builds the highlight code map (scaled_width x scaled_height); false when the shape could
  // not be found.
  bool Open();
  bool Close();
  bool Opened() const { return FNb_Pixels > 0; }
  // 0 outside the map.
  std::uint8_t pixel_code(int X, int Y) const;
  void set_pixel_code(int X, int Y, std::uint8_t v);
  // Row Y of the map, nullptr outside it.
  const std::uint8_t* line_ptr(int Y) const;
  bool Get_line_pointer(int L, const std::uint8_t*& P, int& MaxLen) const;
  int Line_Length() const { return FPix_Line_Length; }
  int Lines() const { return FPix_Line_Length > 0 ? FNb_Pixels / FPix_Line_Length : 0; }

private:
  bool MapPicture(const Bitmap32& picture, const std::array<TColor32, 4>& source);
  std::vector<std::uint8_t> FPixelCodes;
  int FPix_Line_Length = 0;
  int FNb_Pixels = 0;
};

class TAudio_Source_Renderer : public Taudio_source
{
public:
  explicit TAudio_Source_Renderer(Collection* c);
  ~TAudio_Source_Renderer() override;

  bool Open();
  bool Close();
  bool Opened() const { return opened_; }
  // Destsize bytes of 48 kHz stereo 16-bit samples at (Origin, TimeStamp); answers Destsize.
  int Render(std::int16_t* Dest, int Destsize, EMenuPart Origin, std::int64_t TimeStamp);
  TScene_audio_processings_renderer& audio_mixes() { return FMixer; }

private:
  std::unique_ptr<TAVAudioFile> FAV_Audio;
  TScene_audio_processings_renderer FMixer{*this};
  bool opened_ = false;
};

// ---- the scene --------------------------------------------------------------------------

class TVideo_Scene_Renderer : public TMenu_Scene
{
public:
  explicit TVideo_Scene_Renderer(Collection* c);
  ~TVideo_Scene_Renderer() override;

  // Opens the blocks (their graphics), then the buttons, then the audio sources. True when
  // every item opened; an item that failed stays and draws or sounds nothing.
  bool Open();
  bool Close();
  // Some audio source opened.
  bool has_audio() const;
  // One frame of the scene at TimeStamp (microseconds, relative to Origin) into Dest, a
  // picture of the encoder's size and format.
  void Render_video(TQelPictureBase& Dest, EMenuPart Origin, std::int64_t TimeStamp);
  // BufferSize bytes of 48 kHz stereo 16-bit samples; the bytes filled.
  int Render_audio(std::int16_t* Buffer, int BufferSize, EMenuPart Origin, std::int64_t TimeStamp);
  // The highlight sub-picture of the display type, once per display type and opening, when PTS
  // (absolute, microseconds) is past the intro and the scene has buttons.
  bool Render_Subtitles(std::unique_ptr<TMenuSubPicture>& SPU, SUBT_DISPLAY Display_type, std::int64_t PTS,
                        const tmux_titleset& mux);
  // Assembles the decoded highlight picture of the display type into `subtitle`; false when no
  // button has a code map. The letterbox and pan-scan pictures place each button where the
  // navigation pack puts it for that display.
  bool Render_buttons(SUBT_DISPLAY display, const tmux_titleset& mux);

  // The scene's host, or nullptr outside a builder.
  const IMenuRenderHost* Host() const;
  EScaler RenderScaler() const;
  int RenderThreads() const;
  // The scene picture as last drawn (Width x Height).
  const Bitmap32& WorkSpace() const { return FWorkSpace; }
  // The decoded highlight picture of the last Render_buttons.
  const TAVSubtitle& subtitle() const { return FSubtitle; }

  TScene_Item_Renderer* Block(int i) const { return blocks.ItemAs<TScene_Item_Renderer>(i); }
  TScene_Button_Renderer* Button(int i) const { return buttons.ItemAs<TScene_Button_Renderer>(i); }
  TAudio_Source_Renderer* Audio(int i) const { return audios.ItemAs<TAudio_Source_Renderer>(i); }

  int titleset_index = 1;

private:
  Bitmap32 FWorkSpace;
  std::unique_ptr<TQelScaler> FScaler;
  int scaler_dst_width_ = 0, scaler_dst_height_ = 0;
  EPixelFormat scaler_dst_format_ = PFMT_UNKNOWN;
  TAVSubtitle FSubtitle;
  std::array<bool, 4> FSubtitles_rendered{};
  std::vector<std::int16_t> scratch_;
};

} // namespace qv
