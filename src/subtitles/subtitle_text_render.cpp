#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {

// Drawing and coding of text events; filled in once the text maps and the sub-picture
// coder are in place.
bool TTextSubtitleFrame::RenderAVRECT(TAVSubtitle&)
{
  if (FParent) FParent->inc_built();
  return false;
}

int TTextSubtitleFrame::RenderDVD(AVPacket* Pkt, bool, TSub_Palette&, TBitmap32*)
{
  if (Pkt) av_packet_unref(Pkt);
  if (FParent) FParent->inc_built();
  return 0;
}

} // namespace qv
