#pragma once
// The record that travels with every picture, sample block and subtitle shown in a preview,
// and its helpers: filling it from a stream, noticing a format change, describing it.
#include "input/ffmpeg_records.h"

#include <cstdint>
#include <string>

struct AVStream;
struct AVCodecContext;

namespace qv {

class TAVSubtitle;

// Media kinds as the codec library numbers them.
inline constexpr int kPreviewVideo = 0, kPreviewAudio = 1, kPreviewData = 2, kPreviewSubtitle = 3;
// Sizes of the picture records a unit may point at.
inline constexpr int kPictureFormatFrame = 248; // four plane pointers and four line sizes first
inline constexpr int kPictureFormatQel = 60;

// One stream's description and one unit of its data. The data (planes, samples, subtitle)
// belongs to the producer and is valid during the Post call only.
struct TPreviewParam
{
  std::int32_t data_type = kPreviewData;
  std::int32_t stream_id = 0;
  std::int32_t tag = 0;
  std::int32_t codec_id = 0;
  char iso639_2[4] = {0, 0, 0, 0};
  bool raw_data = false;
  TGroupTimeStamp source_ts; // 100-ns units
  std::int64_t output_pts = AV_NOPTS_VALUE;
  std::int64_t duration = 0; // 100-ns units
  std::string codec_name;

  // Video.
  std::int32_t vid_pixel_format = -1; // AVPixelFormat
  std::int32_t vid_width = 0, vid_height = 0;
  std::int32_t vid_display_width = 0, vid_display_height = 0;
  const void* picture = nullptr; // starts with four plane pointers, then four line sizes
  std::int32_t picture_format = 0;

  // Audio.
  std::int32_t aud_sample_format = -1; // AVSampleFormat
  std::int32_t aud_sample_rate = 0, aud_channel_count = 0, aud_frame_size = 0;
  std::uint64_t aud_channel_layout = 0;
  const void* samples = nullptr; // interleaved
  std::int32_t samples_size = 0; // bytes

  // Subtitle.
  std::int32_t stt_format = 0;
  std::int32_t stt_width = 0, stt_height = 0; // 0: the video's size
  const TAVSubtitle* subtitle = nullptr;
  std::int32_t subtitle_format = 0;

  // A record of one kind with nothing set.
  void Init(int kind);
  // From a stream and, when one is open, its decoder (which knows the decoded format).
  void Init(const AVStream* stream, const AVCodecContext* decoder = nullptr);
  void Set_Input_Pts(std::int64_t pts) { source_ts.value = pts; }
  // The format differs from src's (units and time stamps aside).
  bool stream_changed(const TPreviewParam& src) const;
  std::string getDescription() const;
  bool have_data() const;
};

} // namespace qv
