#pragma once
// Set-up of a title set's output before each pass: the encoder frame rate, the GOP, the
// sample aspect, whether repeat-field pulldown applies, and the MPEG-2 video and DVD audio
// encoders with every parameter the DVD needs.
#include "production/encoder_context.h"
#include "production/encoder_options.h"
#include "production/pulldown.h"
#include "project/stream_base.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

struct AVCodecParameters;

namespace qv {

class TImageProcessing;

// Stream ids handed to the multiplexer: video 0xC0 + i, audio 0x80 + i, sub-picture 0x20 + i.
inline constexpr int kVideoStreamIdBase = 0xC0, kAudioStreamIdBase = 0x80, kSubtitleStreamIdBase = 0x20;

// The thirteen frame rates of MPEG-1/2 frame-rate codes, in code order (no rate extensions).
const std::array<AVRational, 13>& ClassicMpegFrameRates();
// The first classic rate between 15 and 29.98 fps strictly nearer to the request than every
// earlier one; 15 fps becomes 25.
AVRational ChooseEncoderFrameRate(double requested_fps);
// Pictures per GOP for an encoder time base: half a second of pictures, rounded.
int GopSizeForTimeBase(AVRational time_base);
// Nearest fraction (terms up to 255) of height x display aspect / width.
AVRational SampleAspectFor(int width, int height, bool wide);

struct TVideoOutputRequest
{
  bool pal = true;
  bool wide = false;
  int width = 720, height = 576;
  double source_frame_rate = 25;   // as the source gives it
  double adjusted_frame_rate = 25; // after the frame divisor
  bool source_interlaced = false;
  // The picture chain deinterlaces (its setting is not IDM_NONE).
  bool deinterlaced = false;
  bool pulldown_disable = false;
  bool pulldown_denied = false;
  // Every source of the title set in play order (0: not known). The encoder keeps one rate
  // for the whole title set: pulldown serves it only when each of them takes it at that rate.
  std::vector<double> file_frame_rates;
};

struct TVideoOutputPlan
{
  AVRational frame_rate{25, 1}; // of the encoder
  AVRational time_base{1, 25};
  int gop_size = 13;
  AVRational sample_aspect{16, 15};
  int width = 720, height = 576;
  bool pal = true, wide = false;
  // Interlaced DCT and motion estimation: only for interlaced pictures coded as they are,
  // and never together with pulldown, whose pictures are flagged progressive.
  bool interlaced_coding = false;
  bool pulldown = false;
  double pulldown_source_fps = 0, pulldown_target_fps = 0;
  // An interlaced source that would have had pulldown is converted to the DVD rate instead.
  bool pulldown_refused_for_interlace = false;
  double pulldown_rate = 1.0; // what the multiplexer title set is told
  double source_frame_rate = 25;
  double one_output_frame_duration_before_pulldown = 40'000; // microseconds
  double video_frame_rate_before_pulldown = 25;
  std::int64_t one_output_frame_duration = 3600; // 90 kHz
};

TVideoOutputPlan PlanVideoOutput(const TVideoOutputRequest& request);
// The pulldown of a plan that has one; throws EPulldownError for an illegal ratio.
std::unique_ptr<TPulldown> CreatePulldown(const TVideoOutputPlan& plan);

// Options that the codec library takes only by name at open time.
TEncoderDictionaryPtr Mpeg2VideoPrivateOptions(const TVideoEncoderOptions& o);
// A configured, not yet opened, MPEG-2 video encoder for pass 0 (single), 1 or 2. Null with
// error set when the library has no MPEG-2 encoder.
TEncoderContextPtr CreateMpeg2VideoEncoder(const TVideoEncoderOptions& o, const TVideoOutputPlan& plan,
                                           int pass, std::string& error);
// The limit a source's picture settings put on the threads of the codecs; 0 when they
// leave the count to the conversion. Their stored default, one thread for the picture chain,
// keeps the codecs' automatic counts.
int CodecThreadLimit(const TImageProcessing* settings);
// Slice threads of the MPEG-2 video encoder on cores processors: every processor up to the
// limit, four without one.
int EncoderThreadCount(int cores, int limit);

// The encoder of an output stream's codec (stream_index counts from 0); none: null, a log
// line of its own that names the stream, and error left empty (nothing more to tell).
const AVCodec* FindStreamEncoder(AVCodecID codec_id, int stream_index, std::string& error);

// Opens it with its private options; threads > 1 gives slice threads; stats_in is the first
// pass's statistics for a second pass. False with error set on failure.
bool OpenMpeg2VideoEncoder(AVCodecContext* ctx, const TVideoEncoderOptions& o, int threads,
                           const std::string* stats_in, int stream_index, std::string& error);

// Channel layout of a DVD audio output by channel count; false (layout left unset) for a
// count DVD does not know.
bool AudioChannelLayoutFor(int channels, AVChannelLayout& layout);

// What the log tells of an audio track.
struct TOutputAudioReport
{
  bool copy = false;
  int audio_boost = 0;
  e_audio_format audio_format = af_automatic;
  bool no_dts = false;
};

struct TAudioEncoderRequest
{
  AVCodecID codec_id = AV_CODEC_ID_AC3;
  int channels = 2;
  int bit_rate = 192'000;
  int sample_rate = 48'000;
  int strict_std_compliance = 0;
  int stream_index = 0; // of the output file, for the log
};
// AC-3 takes planar float, MPEG audio interleaved 16-bit, LPCM interleaved 16-bit big-endian.
TEncoderContextPtr OpenAudioEncoder(const TAudioEncoderRequest& request, std::string& error);

// The codec library's one-line text of an encoder, without its leading "Video: " part.
std::string EncoderDescription(const AVCodecContext* ctx);
// The log lines of an opened output stream.
std::string VideoStreamLogLine(int index, const std::string& description, const TVideoOutputPlan& plan);
std::string AudioStreamLogLine(int index, const std::string& description, bool copied, int audio_boost);
std::string AudioSettingsLogLine(e_audio_format format, bool no_dts);
std::string SubtitleStreamLogLine(int index, const std::string& description);
// Writes the lines of an audio track into the log once its encoder is open (encoder null
// for a copied track, whose source stream describes it).
void LogAudioOutputStream(int index, const TOutputAudioReport& track, const AVCodecContext* encoder,
                          const AVCodecParameters* source);
// Writes the line of a DVD sub-picture stream (copied or drawn, the line is the same).
void LogSubtitleOutputStream(int index);
// A stream copied as it is (media type as the codec library numbers it); DTS descriptions
// are shown under the decoder's short name.
std::string CopiedStreamLogLine(int media_type, int index, const std::string& description,
                                AVCodecID codec_id);

} // namespace qv
