/*
 * Makes two red test subtitles and sends each through a subtitle post box wrapped around the
 * caller's preview box. The first goes from an SSA script through a frame list to the packet
 * coder; the second is an AVSubtitle filled in by hand, converted and posted directly. Both
 * functions report failure by returning false.
 */
#include "subtitle_posting_support.h"

#include "production/encoder_post_box.h"
#include "production/subtitle_preview_post.h"
#include "production/transcode_spu.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_frames.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv::test {

bool PostRedTextSubtitle(IPreviewPostBox& box)
{
  const ISubtitlePostBoxPtr post = MakeSubtitlePostBox(&box);
  if (!post || !post->Enabled()) return false;
  TSSaSubtitleFile ssa(nullptr);
  // SSA colours are &HAABBGGRR: &H000000FF is opaque red.
  const std::string script = "[Script Info]\nPlayResX: 720\nPlayResY: 576\n\n[V4+ Styles]\nFormat: Name, "
                             "Fontname, Fontsize, PrimaryColour, OutlineColour, Alignment\n"
                             "Style: Default,DejaVu Sans,80,&H000000FF,&H00000000,5\n\n[Events]\n"
                             "Format: Layer, Start, End, Style, Text\n"
                             "Dialogue: 0,0:00:00.00,0:00:04.00,Default,HMHMH\n";
  ssa.Memory_Stream.assign(script.begin(), script.end());
  TSubtitleFrameList frames;
  if (!ssa.Load(0) || !ssa.BuildFrameList(&frames, 0)) return false;
  // The file needs the post box before build_avpacket runs: there is no posting call here, so the
  // picture reaches the preview while the packet is coded.
  ssa.SetPostbox(post);
  frames.Init();
  TSub_Palette dvd_palette;
  AVPacket* pkt = av_packet_alloc();
  const bool coded = pkt && frames.build_avpacket(pkt, true, dvd_palette) > 0;
  av_packet_free(&pkt);
  return coded;
}

bool PostRedDecodedBitmap(IPreviewPostBox& box)
{
  const ISubtitlePostBoxPtr post = MakeSubtitlePostBox(&box);
  if (!post) return false;
  AVSubtitle decoded{};
  struct Release
  {
    AVSubtitle* s;
    ~Release() { avsubtitle_free(s); }
  } release{&decoded};
  decoded.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
  if (!decoded.rects) return false;
  decoded.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  if (!decoded.rects[0]) return false;
  // Set only once rects[0] exists, because avsubtitle_free walks num_rects entries on the early
  // returns too; av_malloc memory suits its freeing.
  decoded.num_rects = 1;
  decoded.end_display_time = 4000;
  AVSubtitleRect& r = *decoded.rects[0];
  r.type = ::SUBTITLE_BITMAP;
  r.x = 200, r.y = 400, r.w = 320, r.h = 100, r.nb_colors = 4;
  r.linesize[0] = r.w;
  r.data[0] = static_cast<std::uint8_t*>(av_malloc(std::size_t(r.w) * std::size_t(r.h)));
  // Four colours of four bytes, zeroed. The pixels all hold index 1, so the red word goes to byte
  // offset 4 and the other entries stay transparent.
  r.data[1] = static_cast<std::uint8_t*>(av_mallocz(16));
  if (!r.data[0] || !r.data[1]) return false;
  std::memset(r.data[0], 1, std::size_t(r.w) * std::size_t(r.h));
  const std::uint32_t opaque_red = 0xFFFF0000u;
  std::memcpy(r.data[1] + 4, &opaque_red, 4);
  TAVSubtitle bitmap;
  if (AvSubtitleFromBitmaps(decoded, bitmap) != 1) return false;
  post->PostSubtitle(bitmap, 0, 0);
  return true;
}

} // namespace qv::test
