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

struct TPreviewParam
{
  int data_type = 0; // 0 video, 1 audio, 2 data, 3 subtitle
  int stream_id = 0;
  int tag = 0;
  int codec_id = 0;
  char iso639_2[4] = {0, 0, 0, 0};
  bool raw_data = false;
  TGroupTimeStamp source_ts;
  std::int64_t output_pts = AV_NOPTS_VALUE;
  std::int64_t duration = 0; // 100 ns units
  std::string codec_name;

  int vid_pixel_format = -1, vid_width = 0, vid_height = 0, vid_display_width = 0, vid_display_height = 0;
  const void* picture = nullptr;
  int picture_format = 0;

  int aud_sample_format = -1, aud_sample_rate = 0, aud_channel_count = 0, aud_frame_size = 0;
  std::uint64_t aud_channel_layout = 0;
  const void* samples = nullptr;
  int samples_size = 0;

  int stt_format = 0, stt_width = 0, stt_height = 0;
  const TAVSubtitle* subtitle = nullptr;
  int subtitle_format = 0;

  void Init(int kind);
  // From a stream and, when one is open, its decoder (which knows the decoded format).
  void Init(const AVStream& stream, const AVCodecContext* decoder = nullptr);
  void Set_Input_Pts(std::int64_t apts) { source_ts.value = apts; }
  bool stream_changed(const TPreviewParam& src) const;
  std::string getDescription() const;
};

} // namespace qv
