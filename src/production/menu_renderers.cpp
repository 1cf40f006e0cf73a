#include "production/menu_renderers.h"

#include "production/mux_title_set.h"

namespace qv {

struct TVideo_Scene_Renderer::State
{
};

TVideo_Scene_Renderer::TVideo_Scene_Renderer(Collection* c) : TMenu_Scene(c), d_(std::make_unique<State>()) {}
TVideo_Scene_Renderer::~TVideo_Scene_Renderer() = default;

bool TVideo_Scene_Renderer::Open()
{
  return false;
}

bool TVideo_Scene_Renderer::Close()
{
  return true;
}

bool TVideo_Scene_Renderer::has_audio() const
{
  return false;
}

void TVideo_Scene_Renderer::Render_video(TQelPictureBase& Dest, EMenuPart Origin, std::int64_t TimeStamp)
{
  (void)Origin, (void)TimeStamp;
  Dest.FillYUV(16, 128, 128, 255, false);
}

int TVideo_Scene_Renderer::Render_audio(std::int16_t* Buffer, int BufferSize, EMenuPart Origin,
                                        std::int64_t TimeStamp)
{
  (void)Origin, (void)TimeStamp;
  std::fill_n(reinterpret_cast<std::uint8_t*>(Buffer), BufferSize, 0);
  return BufferSize;
}

bool TVideo_Scene_Renderer::Render_Subtitles(std::unique_ptr<TMenuSubPicture>& SPU, SUBT_DISPLAY Display_type,
                                             std::int64_t PTS, const tmux_titleset& mux)
{
  (void)SPU, (void)Display_type, (void)PTS, (void)mux;
  return false;
}

} // namespace qv
