#include "production/encoder_post_box.h"

#include "foundation/format.h"
#include "picture/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
}

namespace qv {

void TPreviewParam::Init(int kind)
{
  *this = TPreviewParam{};
  data_type = kind;
}

void TPreviewParam::Init(const AVStream* stream, const AVCodecContext* codec)
{
  *this = TPreviewParam{};
  if (!stream) return;
  const AVCodecParameters* par = stream->codecpar;
  stream_id = stream->index;
  tag = stream->id;
  codec_id = codec ? codec->codec_id : (par ? par->codec_id : 0);
  if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "language", nullptr, 0)) {
    std::strncpy(iso639_2, e->value, 3);
    iso639_2[3] = 0;
  }
  if (codec && codec->codec && codec->codec->name)
    codec_name = codec->codec->name;
  else {
    std::string name;
    if (CodecIdToName(codec_id, name)) codec_name = name;
  }
  data_type = codec ? codec->codec_type : (par ? par->codec_type : AVMEDIA_TYPE_DATA);
  switch (data_type) {
  case kPreviewVideo: {
    vid_width = codec ? codec->width : par->width;
    vid_height = codec ? codec->height : par->height;
    const AVRational sar = codec ? codec->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num != 0 && sar.den != 0) {
      int n = 0, d = 0;
      RationalReduce(n, d, std::int64_t(vid_width) * sar.num, std::int64_t(vid_height) * sar.den, 256);
      vid_display_width = n;
      vid_display_height = d;
    } else {
      vid_display_width = vid_width;
      vid_display_height = vid_height;
    }
    vid_pixel_format = codec ? codec->pix_fmt : par->format;
    AVRational tb = codec ? codec->time_base : AVRational{0, 1};
    int ticks = codec ? codec->ticks_per_frame : 1;
    if (tb.num <= 0 && stream->avg_frame_rate.num > 0)
      tb = AVRational{stream->avg_frame_rate.den, stream->avg_frame_rate.num};
    duration = std::llround(double(tb.num) * std::max(ticks, 1) * 10'000'000.0 / std::max(tb.den, 1));
    break;
  }
  case kPreviewAudio: {
    aud_sample_format = codec ? codec->sample_fmt : par->format;
    aud_sample_rate = codec ? codec->sample_rate : par->sample_rate;
    const AVChannelLayout& cl = codec ? codec->ch_layout : par->ch_layout;
    aud_channel_count = cl.nb_channels;
    aud_channel_layout = cl.order == AV_CHANNEL_ORDER_NATIVE ? cl.u.mask : 0;
    aud_frame_size = codec ? codec->frame_size : par->frame_size;
    duration = aud_frame_size > 0 && aud_sample_rate > 0
                   ? std::llround(double(aud_frame_size) * 10'000'000.0 / aud_sample_rate)
                   : 0;
    break;
  }
  case kPreviewSubtitle:
    stt_width = codec ? codec->width : par->width;
    stt_height = codec ? codec->height : par->height;
    break;
  default:
    break;
  }
}

bool TPreviewParam::stream_changed(const TPreviewParam& src) const
{
  switch (data_type) {
  case kPreviewVideo:
    return vid_pixel_format != src.vid_pixel_format || vid_width != src.vid_width ||
           vid_height != src.vid_height || vid_display_width != src.vid_display_width ||
           vid_display_height != src.vid_display_height;
  case kPreviewAudio:
    return aud_sample_format != src.aud_sample_format || aud_sample_rate != src.aud_sample_rate ||
           aud_channel_count != src.aud_channel_count || aud_channel_layout != src.aud_channel_layout;
  case kPreviewSubtitle:
    return stt_width != src.stt_width || stt_height != src.stt_height;
  default:
    return false;
  }
}

bool TPreviewParam::have_data() const
{
  switch (data_type) {
  case kPreviewVideo:
    return picture_format > 0;
  case kPreviewAudio:
    return samples_size > 0;
  case kPreviewSubtitle:
    return subtitle_format > 0;
  default:
    return false;
  }
}

std::string TPreviewParam::getDescription() const
{
  const std::string codec =
      !codec_name.empty() ? "(" + codec_name + ") " : "(" + CodecIdToText(codec_id) + ") ";
  std::string s;
  switch (data_type) {
  case kPreviewVideo: {
    const double ratio = vid_display_height ? double(vid_display_width) / double(vid_display_height) : 0.0;
    const char* pix = FormatInfo(AvToPixelFormat(AVPixelFormat(vid_pixel_format))).name;
    s = SafeFormat("ID #%d - Video %s%dx%d - %d/%d (%.2f) - %s",
                   {stream_id, codec, vid_width, vid_height, vid_display_width, vid_display_height, ratio,
                    pix ? pix : ""});
    break;
  }
  case kPreviewAudio:
    s = SafeFormat("ID #%d - Audio %s%d kHz - %d Cx",
                   {stream_id, codec, aud_sample_rate / 1000, aud_channel_count});
    break;
  case kPreviewSubtitle:
    s = SafeFormat("ID #%d - subtitle %s%dx%d", {stream_id, codec, stt_width, stt_height});
    break;
  default:
    s = SafeFormat("ID #%d - Data %s", {stream_id, codec});
    break;
  }
  if (iso639_2[0]) s += " [" + std::string(iso639_2, strnlen(iso639_2, 4)) + "]";
  return s;
}

} // namespace qv
