// Rendering a text subtitle's events into a sub-picture: for the preview and for the DVD.
#include "picture/bitmap32.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/av_subtitle_map.h"
#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {

bool TTextSubtitleFrame::RenderAVRECT(TAVSubtitle& Avs)
{
  const TTypeSettingEntry* ts = TypeSetting();
  TAvSubtitleMap map(ts);
  map.SetText(SB);
  map.Render(true);
  const bool ok = map.Build_AvSubtitle(Avs, ts ? ts->RenderResX : 720, ts ? ts->RenderResY : 576);
  if (!ok) Avs.free_rect();
  if (FParent) FParent->inc_built();
  return ok;
}

int TTextSubtitleFrame::RenderDVD(AVPacket* Pkt, bool Pal, TSub_Palette& P, Bitmap32* Bmp)
{
  if (!Pkt) return 0;
  av_packet_unref(Pkt);
  // Events of one style starting together share a picture, shown as long as the longest.
  TAvSubtitleMap map(TypeSetting());
  bool first = true;
  for (TTextSubtitleFrame* f = this; f; f = f->stacked_frame.get()) {
    map.SetText(f->SB);
    map.Render(first);
    first = false;
    DurationMs = std::max(DurationMs, f->DurationMs);
  }
  TAVSubtitle avs;
  int size = 0;
  if (map.Build_AvSubtitle(avs, 720, Pal ? 576 : 480)) {
    avs.format = 0;
    avs.start_display_time = 0;
    avs.end_display_time = std::uint32_t(std::clamp<std::int64_t>(DurationMs, 0, UINT32_MAX));
    avs.ForceDisplay = false;
    if (FParent) FParent->PostDecoded(avs, Source_Index, FromMs);
    avs.Pal = Pal;
    TSPUH spu;
    size = spu.BuildFromAvSubtitle(avs, &P);
    if (Bmp && size > 0) spu.StoreToBitmap(*Bmp, &P);
    AvBytes unit = size > 0 ? spu.StripBuffer() : AvBytes();
    if (unit && av_packet_from_data(Pkt, unit.get(), size) == 0)
      unit.release(); // the packet owns it now
    else
      size = 0;
  }
  Pkt->pts = Pkt->dts = FromMs * 90;
  Pkt->duration = DurationMs * 90;
  Pkt->stream_index = Source_Index;
  Pkt->flags = AV_PKT_FLAG_KEY;
  if (FParent) FParent->inc_built();
  return size;
}

} // namespace qv
