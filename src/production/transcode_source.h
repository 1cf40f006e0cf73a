#pragma once
// One file of a title set's reader as the transcode loop decodes it: the video decoded and run
// through the picture chain, audio and subtitles decoded. The title set's reader reads its
// packets; the source follows what the reader took of it.
#include "input/av_input_file.h"
#include "project/image_processing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {

class TTranscodeSource
{
public:
  TTranscodeSource();
  ~TTranscodeSource();
  TTranscodeSource(const TTranscodeSource&) = delete;
  TTranscodeSource& operator=(const TTranscodeSource&) = delete;

  // Opens a file of the reader (its parts already in its cluster; it stays the reader's) as one
  // source with its decoders; false when it has no video (logged only when the file has a video
  // stream without a decoder; without_video() tells the other case). Its video stream is the one the
  // reader's queue ends with. The video decoder takes its threads by the conversion's rule when
  // one is given. report_threads: log the decoder thread count (the check before a build opens
  // quietly). Its text subtitle tracks are drawn with textStyles when given (the project's
  // styles of the file), else with the file's own.
  bool Open(TAv_input_file& file, std::optional<TDecoderThreadRule> threads = {}, bool report_threads = true,
            const TTypeSettingList* textStyles = nullptr);
  // Opens a sound-only source (a file played beside the video) with its decoders.
  bool OpenAudio(TAv_input_file& file);
  // Closes the file; the reader keeps its streams' places.
  void Close();

  double frame_rate() const;
  bool interlaced() const;
  void set_frame_divisor(int divisor);
  // The picture chain to a width x height frame, built from a copy of the stream's picture
  // settings (they are left as they are). Without settings the picture is fitted
  // automatically: cropped and padded for the display, scaled with the default scaler.
  bool InitPictureChain(const TImageProcessing* settings, int width, int height, bool wide, bool withLog);
  bool InitPictureChain(int width, int height, bool wide, bool withLog)
  {
    return InitPictureChain(nullptr, width, height, wide, withLog);
  }
  // Whether a change of the pictures' size or format mid-stream is logged (not in a first
  // pass, whose log the second pass repeats).
  void set_report_changes(bool v) { report_changes_ = v; }
  // The settings the chain was built last from, as fitted to the source.
  const TImageProcessing& picture_settings() const { return vp_; }
  // Whether the chain built last deinterlaces the pictures.
  bool deinterlaces() const;
  // Source time (microseconds) that becomes output time 0.
  std::int64_t start_us() const;
  // Source stream indexes of the audio streams.
  std::vector<int> audio_streams() const;
  // Source stream indexes of the subtitle streams.
  std::vector<int> subtitle_streams() const;
  TAV_Input_Stream* stream(int streamIndex) const;
  TAv_input_file* file() const { return file_; }
  // The file opened but has no video stream at all (sound, subtitles or data only).
  bool without_video() const { return file_ && file_->opened() && !video(); }
  // The size of the source's pictures.
  int video_width() const;
  int video_height() const;
  // Decodes a subtitle packet of a stream; got tells whether a subtitle came (the caller
  // frees it with avsubtitle_free). False when the packet does not decode.
  bool DecodeSubtitle(AVPacket* pkt, int streamIndex, AVSubtitle& sub, bool& got);
  // The codec of a source stream; 0 when there is no such stream.
  int codec_id(int streamIndex) const;
  std::int64_t io_position() const;

  // Where the times of a stream jump (a cut in a recording, a reset), the reader starts a new
  // section and lines the sections up one after the other; decoded frames keep the source's
  // own times. The later sections' windows as the reader knew them: what a frame's time
  // (microseconds) moves by to stand on the joined line, as the first section stands.
  struct SectionShifts
  {
    struct Window
    {
      bool initialized = false;
      std::int64_t first_dts = 0, last_dts = 0;
    };
    struct Section
    {
      std::vector<Window> streams;
      std::int64_t shift = 0;
    };
    std::vector<Section> later; // the second section first
    std::int64_t Of(int streamIndex, std::int64_t time_us) const;
  };
  // The shifts as they stood after the last packet the reader took; null while the file has
  // one section. The reader moves the sections on with every packet: a packet decoded on
  // another thread is decoded with the shifts of its own read, as if it had been decoded at once.
  std::shared_ptr<const SectionShifts> section_shifts() const { return shifts_; }

  // The reader took this packet of the file: the shifts and the sound's end follow it.
  void Took(const AVPacket& pkt, const TAV_Input_Stream& s);
  // Where the sound of an audio stream read so far ends, in microseconds on the pictures' line
  // (the joined sections, less the file's start); AV_NOPTS_VALUE before its first timed packet.
  std::int64_t sound_end_us(int streamIndex) const;
  // The file's length as its container states it, in microseconds (0: unknown).
  std::int64_t stated_duration_us() const;
  bool IsVideo(int streamIndex) const;
  bool IsSubtitle(int streamIndex) const;

  struct Picture
  {
    AVFrame* frame;       // decoded
    std::int64_t time_us; // on the output line
    bool timed, drop_for_divisor;
  };
  // Decodes (pkt null: drains) and hands each picture over; process() gives it through the
  // picture chain.
  bool DecodeVideo(const AVPacket* pkt, const std::function<void(const Picture&)>& onPicture);
  const AVFrame* Process(const AVFrame& decoded);
  // Decodes audio of a stream (pkt null: drains) into frames, placed by the shifts of the
  // packet's read (null: no shift).
  bool DecodeAudio(const AVPacket* pkt, int streamIndex, const SectionShifts* shifts,
                   const std::function<void(const AVFrame&, AVRational)>& onFrame);

private:
  TAV_Input_Stream* video() const;
  // Builds the chain from the settings it was first given, for pictures like `like` (or the
  // decoder's when null).
  bool buildChain(const AVFrame* like, bool withLog);
  // Rebuilds the chain for a decoded picture of another size or format.
  void followPicture(TAV_Input_Stream& v, const AVFrame& picture);
  // The shifts of the file's sections as they stand now.
  std::shared_ptr<const SectionShifts> currentShifts() const;

  TAv_input_file* file_ = nullptr; // the reader's
  std::shared_ptr<const SectionShifts> shifts_;
  std::vector<std::int64_t> sound_end_; // by stream
  TImageProcessing vp_;
  // What the chain is built from: the stream's settings as given, the output frame.
  TImageProcessing settings_;
  bool has_settings_ = false, wide_ = false, report_changes_ = true;
  int out_width_ = 720, out_height_ = 576;
  int chain_width_ = 0, chain_height_ = 0; // of the pictures the chain takes
  AvFramePtr frame_{av_frame_alloc()}, out_{av_frame_alloc()}, audio_{av_frame_alloc()};
  // Pictures stored turned are stood upright before the chain, which sees only upright ones.
  int rotation_ = 0; // clockwise degrees
  bool rotation_failed_ = false;
  AvFramePtr upright_{av_frame_alloc()}, shape_{av_frame_alloc()};
};

} // namespace qv
