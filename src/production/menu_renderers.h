#pragma once
// Scene renderers: a menu page that draws itself frame by frame for the menu encoder, makes its
// audio and its button-highlight sub-picture. Copying a template page into a
// TVideo_Scene_Renderer turns its blocks, graphics, buttons and audio sources into renderers.
#include "picture/picture_base.h"
#include "picture/scaler.h"
#include "production/menu_still_encoder.h"
#include "project/menu_scene.h"
#include "project/type_settings.h"
#include "subtitles/subtitle_usage.h"

#include <cstdint>
#include <memory>

namespace qv {

class tmux_titleset;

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

  int titleset_index = 1;

private:
  struct State;
  std::unique_ptr<State> d_;
};

} // namespace qv
