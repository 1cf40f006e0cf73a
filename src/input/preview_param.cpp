/*
 * Fills the preview record from a stream and, if one is given, its decoder, and answers questions
 * about it. The decoder's values win over the stream's parameters, because they describe the
 * decoded data. Init rebuilds the whole record, so units are to be attached after it.
 * stream_changed, have_data and getDescription then choose the fields to look at by data_type
 * alone.
 */
#include "input/preview_param.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "picture/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {

// Assigning a fresh record also drops the data pointers and sizes of the previous unit.
void TPreviewParam::Init(int kind)
{
  *this = TPreviewParam{};
  data_type = kind;
  codec_id = 0;
  CodecIdToName(0, codec_name);
}

void TPreviewParam::Init(const AVStream* stream, const AVCodecContext* dec)
{
  *this = TPreviewParam{};
  // A missing stream, or one with neither decoder nor parameters, leaves the defaults, which read
  // as a data stream without data.
  if (!stream) return;
  const AVStream& st = *stream;
  const AVCodecParameters* p = st.codecpar;
  if (!dec && !p) return;
  stream_id = st.index;
  tag = st.id;
  codec_id = dec ? dec->codec_id : p->codec_id;
  // At most four characters are copied and no terminator is added, so a four-letter tag fills the
  // array completely. Readers must bound the length, as getDescription does with strnlen.
  if (const AVDictionaryEntry* lang = av_dict_get(st.metadata, "language", nullptr, 0))
    for (std::size_t i = 0; i < sizeof iso639_2 && lang->value[i]; ++i)
      iso639_2[i] = lang->value[i];
  if (dec && dec->codec && dec->codec->name)
    codec_name = dec->codec->name;
  else
    CodecIdToName(codec_id, codec_name);
  data_type = dec ? dec->codec_type : p->codec_type;
  source_ts.init();
  output_pts = AV_NOPTS_VALUE;
  switch (data_type) {
  case AVMEDIA_TYPE_VIDEO: {
    vid_width = dec ? dec->width : p->width;
    vid_height = dec ? dec->height : p->height;
    // The container's pixel shape wins over the picture's.
    AVRational sar = st.sample_aspect_ratio;
    // If neither gives a usable shape, the display size is the coded size, which means square
    // pixels.
    if (sar.num <= 0 || sar.den <= 0) sar = dec ? dec->sample_aspect_ratio : p->sample_aspect_ratio;
    if (sar.num != 0 && sar.den != 0) {
      // The pixel shape is multiplied into the size: 720x576 at 16:15 gives 11520:8640, which is
      // 4:3. The products are taken in 64 bits so that large sizes can't overflow.
      RationalReduce(vid_display_width, vid_display_height, std::int64_t(vid_width) * sar.num,
                     std::int64_t(vid_height) * sar.den, 256);
    } else {
      vid_display_width = vid_width;
      vid_display_height = vid_height;
    }
    vid_pixel_format = dec ? dec->pix_fmt : p->format;
    // The picture interval: the codec's time base when it has one; decoders of this library
    // generation leave it unset, so then the decoder's frame rate, else the stream's.
    if (dec && dec->time_base.num > 0) {
      // A time base of 1/50 with two ticks per frame gives 400000 units of 100 ns, which is 25
      // pictures a second.
      duration = std::llround(double(dec->time_base.num) * std::max(dec->ticks_per_frame, 1) * 10000000.0 /
                              std::max(dec->time_base.den, 1));
    } else {
      AVRational rate = dec && dec->framerate.num > 0 ? dec->framerate : AVRational{0, 1};
      if (rate.num <= 0 || rate.den <= 0) rate = st.avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = st.r_frame_rate;
      // Rate and interval are inverse, so the denominator goes on top: 30000/1001 gives 333667.
      // With no usable rate the duration stays 0.
      if (rate.num > 0 && rate.den > 0) duration = std::llround(double(rate.den) * 10000000.0 / rate.num);
    }
    break;
  }
  case AVMEDIA_TYPE_AUDIO:
    aud_sample_format = dec ? dec->sample_fmt : p->format;
    aud_sample_rate = dec ? dec->sample_rate : p->sample_rate;
    aud_channel_count = dec ? dec->ch_layout.nb_channels : p->ch_layout.nb_channels;
    aud_frame_size = dec ? dec->frame_size : p->frame_size;
    {
      const AVChannelLayout& l = dec ? dec->ch_layout : p->ch_layout;
      // Only the native order has a channel mask in the union; for the others u.mask must not be
      // read as one, so the layout is 0 and the channel count alone describes them.
      aud_channel_layout = l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
    }
    // 1152 samples at 48000 Hz last 240000 units, or 24 ms. Codecs without a fixed frame size keep
    // duration 0.
    if (aud_frame_size > 0 && aud_sample_rate > 0)
      duration = std::llround(double(aud_frame_size) * 10000000.0 / aud_sample_rate);
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    stt_width = dec ? dec->width : p->width;
    stt_height = dec ? dec->height : p->height;
    break;
  default:
    break;
  }
}

// The kind is taken from this record and not compared with src's, so callers should pass a record
// of the same stream. Data streams never count as changed.
bool TPreviewParam::stream_changed(const TPreviewParam& src) const
{
  switch (data_type) {
  case AVMEDIA_TYPE_VIDEO:
    return vid_pixel_format != src.vid_pixel_format || vid_width != src.vid_width ||
           vid_height != src.vid_height || vid_display_width != src.vid_display_width ||
           vid_display_height != src.vid_display_height;
  case AVMEDIA_TYPE_AUDIO:
    return aud_sample_format != src.aud_sample_format || aud_sample_rate != src.aud_sample_rate ||
           aud_channel_count != src.aud_channel_count || aud_channel_layout != src.aud_channel_layout;
  case AVMEDIA_TYPE_SUBTITLE:
    return stt_width != src.stt_width || stt_height != src.stt_height;
  default:
    return false;
  }
}

// Goes by the format or size field, not by the pointers, so a producer has to set both together.
bool TPreviewParam::have_data() const
{
  switch (data_type) {
  case AVMEDIA_TYPE_VIDEO:
    return picture_format > 0;
  case AVMEDIA_TYPE_AUDIO:
    return samples_size > 0;
  case AVMEDIA_TYPE_SUBTITLE:
    return subtitle_format > 0;
  default:
    return false;
  }
}

std::string TPreviewParam::getDescription() const
{
  const std::string codec = "(" + (codec_name.empty() ? CodecIdToText(codec_id) : codec_name) + ") ";
  std::string r;
  switch (data_type) {
  case AVMEDIA_TYPE_VIDEO: {
    const EPixelFormat f = AvToPixelFormat(static_cast<AVPixelFormat>(vid_pixel_format));
    // An unset display height gives a ratio of 0.00 instead of a division by zero.
    const double ratio = vid_display_height ? double(vid_display_width) / vid_display_height : 0.0;
    r = SafeFormat(LocalisedText("ID #%d - Video %s%dx%d - %d/%d (%.2f) - %s"),
                   {stream_id, codec, vid_width, vid_height, vid_display_width, vid_display_height, ratio,
                    FormatInfo(f).name ? FormatInfo(f).name : ""});
    break;
  }
  case AVMEDIA_TYPE_AUDIO:
    // The rate is cut to whole kilohertz, so 44100 shows as 44.
    r = SafeFormat("ID #%d - Audio %s%d kHz - %d Cx",
                   {stream_id, codec, aud_sample_rate / 1000, aud_channel_count});
    break;
  case AVMEDIA_TYPE_DATA:
    r = SafeFormat(LocalisedText("ID #%d - Data %s"), {stream_id, codec});
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    r = SafeFormat("ID #%d - subtitle %s%dx%d", {stream_id, codec, stt_width, stt_height});
    break;
  default:
    return {};
  }
  if (iso639_2[0]) r += " [" + std::string(iso639_2, strnlen(iso639_2, sizeof iso639_2)) + "]";
  return r;
}

} // namespace qv
