#pragma once
// The conversion side of a source file: choosing its format, opening it through FFmpeg over
// the file cluster, learning its streams by decoding the first packets, reading its packets
// on one repaired time line, and the picture chain of its video streams.
#include "input/cluster_avio.h"
#include "input/ffmpeg_binding.h"
#include "input/own_formats.h"
#include "input/stream_parsing.h"
#include "picture/hdr_to_sdr.h"
#include "picture/picture.h"
#include "project/dvd_project.h"
#include "subtitles/subtitle_file.h"

#include <cstdint>
#include <deque>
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

class TAv_input_file;
class TAV_output_stream;
class TQelScaler;

struct AvPacketFree
{
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
struct AvCodecContextFree
{
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
struct AvFrameFree
{
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

class TAV_Input_Stream : public Tinput_stream
{
public:
  explicit TAV_Input_Stream(Collection* c);
  ~TAV_Input_Stream() override;

  TAv_input_file* file() const;
  AVCodecContext* codec() const { return ctx_.get(); }
  TAV_output_stream* av_output_stream() const;
  std::int64_t current_dts_with_userdelay() const { return current_dts + delay; }
  std::int64_t next_dts_with_userdelay() const { return next_dts + delay; }
  bool resolution_changed() const;
  double adjusted_frame_rate() const { return frame_rate / (frame_divisor > 0 ? frame_divisor : 1); }
  bool in_timings() const;

  void Init();
  bool open_decoder(const AVCodec* decoder, bool With_Log);
  void close_decoder();
  // Decoding goes through the program's own decoder when one took the codec at opening,
  // else through FFmpeg's; the results are FFmpeg's.
  int send_packet(const AVPacket* pkt);
  int receive_frame(AVFrame* frame);
  int decode_subtitle(AVSubtitle* sub, int* got, const AVPacket* pkt);
  bool own_decoder() const { return own_ != nullptr; }
  bool enough_frames() const;
  // The packet's time in microseconds. Once a stream has shown a decoding time it keeps to
  // it, so B-frame streams that start with negative decoding times never run backwards.
  bool get_scaled_timing(const AVPacket& pkt, std::int64_t& timing);
  bool drop_frame() const { return frame_divisor >= 2 && nb_frames_decoded % unsigned(frame_divisor) != 1; }

  // Picture chain: convert to YUV 4:2:0 (HDR pictures to standard range), crop, deinterlace,
  // resize, pad. It is built for the size and format of the given decoded picture, or else of
  // the decoder.
  bool init_video_processing(TImageProcessing& vp, bool Wide, bool with_log, bool preview_mode,
                             const AVFrame* like = nullptr);
  // Whether the chain was built for pictures of this size and format.
  bool fits_video_processing(const AVFrame& frame) const;
  // out receives the planes of the chain's last picture (valid until the next call). A
  // picture the chain was not built for is refused.
  bool process_video(const AVFrame* in_frame, AVFrame* out_frame);
  bool Free_video_processing();

  AVStream* st = nullptr;
  unsigned nb_frames_read = 0, nb_frames_decoded = 0;
  unsigned V_mesure_start = 0, V_mesure_end = 0, V_images_displayed = 0;
  unsigned nb_images_displayed = 0, nb_frames_failed = 0;
  std::int64_t current_dts = 0, next_dts = 0, current_duration = 0;
  int disc_count = 0;
  int frame_divisor = 1;
  int pulldown_fields_added = 0;
  double est_frame_duration = 0;
  bool Timing_ok = false, Duration_ok = false;
  bool decoder_opened = false, decoding_needed = false, first_kf_received = false;
  int decoding_threads = 1; // of the decoder last opened

  // Picture chain state.
  bool pix_convert = false, video_resample = false, deinterlace = false, video_crop = false,
       video_pad = false;
  TImageProcessing* FVP = nullptr;

private:
  friend class TAv_input_file;
  AvCodecContextPtr ctx_;
  std::unique_ptr<IOwnDecoder> own_; // uses ctx_: declared after it, freed before it
  bool seen_dts_ = false;
  std::int64_t last_out_dts_ = AV_NOPTS_VALUE;
  std::int64_t last_raw_dts_ = AV_NOPTS_VALUE;
  std::unique_ptr<TQelScaler> pix_cnv_ctx_, swscale_ctx_;
  int chain_width_ = 0, chain_height_ = 0, chain_format_ = -1; // what the chain was built for
  bool pix_convert_fields_ = false, resample_fields_ = false;  // those scalers work field by field
  TQelPicture yuv420_pict_, resample_pict_, deinterlaced_pict_, cropped_pict_, padded_pict_;
  // HDR pictures: the converter to standard range, its picture, the brightest light the source
  // told (0 while it told none), and whether the chain's log still owes the conversion's line.
  bool to_standard_range(const AVFrame& frame, PlaneView& cur);
  std::unique_ptr<THdrToSdr> hdr_;
  TQelPicture hdr_pict_;
  double hdr_peak_nits_ = 0;
  bool hdr_fields_ = false, hdr_refused_ = false, hdr_log_ = false;
};

enum TSection_State : int
{
  SS_NEW,
  SS_DISCOVERING,
  SS_INITIALIZED,
  SS_CLOSED
};

struct TSection_Stream_Information
{
  std::int64_t First_DTS = 0, Last_DTS = 0, Duration = 0;
  bool initialized = false;
  int NoTiming_count = 0;
  bool dts_in_section(std::int64_t raw_dts);
};

struct TSection_Global_Information
{
  std::deque<AvPacketPtr> Packets;
  TSection_State state = SS_NEW;
  std::int64_t base_DTS = 0, DTS_Offset = 0;
  std::vector<TSection_Stream_Information> streams;

  void Init(int nb_streams);
  void clear();
  int push_packet(const AVPacket& pkt);
  bool pop_packet(AVPacket* pkt);
  std::int64_t absolute_dts(int stream_index, std::int64_t scaled_dts);
  bool dts_in_section(int stream_index, std::int64_t raw_dts);
  std::int64_t last_dts() const;
  int queued_count() const { return int(Packets.size()); }
};

using TAccurateDurationComputationProgressEvent =
    std::function<void(void* sender, std::int64_t CurPos, std::int64_t Size, std::int64_t CurDuration)>;

class TAv_input_file : public Tinput_file
{
public:
  explicit TAv_input_file(Collection* c);
  ~TAv_input_file() override;
  std::unique_ptr<Tinput_stream> GetStreamClass(Collection* c) override;

  void ResetToDefaults();
  bool find_file_format();
  bool open(void* Obj = nullptr);
  bool re_open();
  bool close();
  bool open_decoders();
  bool close_decoders();
  bool Check_Video_Decoding_And_Search_Sync();
  // Sends the packet (null: drains) and takes one picture when there is one. A packet the
  // decoder cannot take yet is kept and sent before the next one: pictures may come later
  // than their packet, but every packet is decoded; drain (null) until no picture comes.
  bool decode_video(const AVPacket* pkt, AVFrame* picture, bool& got_picture, bool& resolution_changed);
  bool read_packet(AVPacket* pkt);
  bool seek(std::int64_t timestamp, int flags = 0);
  bool reset_seek();
  void Cancel() { FCancelRequested = true; }
  bool Can_Follow(const Tinput_file* prev_file) const;
  // The next sub-picture packet of a subtitle file, stamped on the output time line.
  bool read_stt_frame(AVPacket* pkt, TAV_Input_Stream*& in_stream, TSub_Palette& sub_palette, bool PalVideo);
  // Durations as "hh:nn:ss.zzz".
  std::string estimated_duration_dt() const;
  std::string user_duration_dt() const;
  bool have_stt_in_use() const;
  TSub_Palette& subtitle_palette() { return Fsubtitle_palette; }
  const TSub_Palette& subtitle_palette() const { return Fsubtitle_palette; }
  TAbstractSubtitleFile* Subtitle_File() const { return FSubtitle_File.get(); }

  // The next packet on the output time line; the caller owns what pkt holds afterwards.
  bool read_frame(AVPacket* pkt, TAV_Input_Stream*& in_stream);
  bool complete_section(AVPacket* pkt);
  std::int64_t compute_accurate_duration();

  TAV_Input_Stream* av_input_stream(int i) const;
  int av_stream_count() const;
  std::string Codec_string(int i) const;
  bool decoders_opened() const;
  bool have_audio() const { return audio_count_ != 0; }
  bool have_video() const { return video_count_ != 0; }
  bool have_stt() const { return stt_count_ != 0; }
  bool have_selectable_video() const;
  // The duration was read from the file's own index (QuickTime/MP4, Matroska or MXF headers),
  // not estimated from time stamps or from the bit rate.
  bool duration_from_index() const;

  AVFormatContext* context() const { return Finput_context; }
  const TOwnInputFormat* own_format() const { return FOwnFormat; }
  IOwnDemuxer* own_demuxer() const { return FOwnDemuxer.get(); }
  const AVInputFormat* file_iformat() const { return FFile_iformat; }
  bool mpeg_ts() const { return Fmpeg_ts; }
  bool mpeg_ps() const { return Fmpeg_ps; }
  int last_error() const { return Flast_error; }
  bool opened() const { return Fopened; }
  bool eof_reached() const { return feof_reached; }
  int video_stream_index() const { return Fvideo_stream_index; }
  bool interlaced_video() const { return Finterlaced_video; }
  bool Accurate_ok() const { return FAccurate_ok; }
  std::int64_t relative_demux_duration() const { return Frelative_demux_duration; }
  TFileCluster& physical_file_cluster() { return *FPhysicalFileCluster; }
  // Bytes the reader has consumed.
  std::int64_t io_position() const;
  int section_count() const { return int(FSections.size()); }
  const TSection_Global_Information& section(int i) const { return FSections.at(std::size_t(i)); }
  // Where the file starts on the titleset's output line.
  void SetFirstSectionOffset(std::int64_t offset);

  bool genpts = false;
  int workaround_bugs = 1;
  bool With_Log = false;
  // A conversion's rule for the threads of the video decoders that open_decoders opens (it
  // logs each count above one); unset: the automatic count, without a log line.
  std::optional<TDecoderThreadRule> decoder_threads;
  bool report_decoder_threads = true; // log the decoder's thread count when it opens
  TAccurateDurationComputationProgressEvent OnAccurateDurationComputationProgress;

private:
  friend class TAV_Input_Stream;
  bool open_container();
  void free_container();
  void describe_streams();
  void choose_video_stream();
  int raw_read(AVPacket* pkt);
  // The next packet of an own demuxer, its streams' frames made whole.
  int own_read(AVPacket* pkt);
  void restart_parsing();
  // The next packet: one held back first, else one from the container.
  int next_packet(AVPacket* pkt, bool& from_hand);
  void reset_sections();
  void add_section();
  bool pop_queued_packet(AVPacket* pkt, int& section_index);
  void queue_packet(const AVPacket& pkt, int section_index);
  std::int64_t packet_duration(TAV_Input_Stream& s, const AVPacket& pkt, bool bad_timing) const;
  void report_progress(std::int64_t current);
  // Palette, size and styles a subtitle stream's codec header carries.
  void read_subtitle_header(TAV_Input_Stream& s, bool reopening);
  bool open_subtitle_file();
  void free_subtitle_file();
  void log_stream_count() const;

  std::unique_ptr<TFileCluster> FPhysicalFileCluster;
  std::unique_ptr<TStreamAvio> FIo;
  AVFormatContext* Finput_context = nullptr;
  const AVInputFormat* FFile_iformat = nullptr;
  const TOwnInputFormat* FOwnFormat = nullptr;
  std::unique_ptr<IOwnDemuxer> FOwnDemuxer;
  TStreamParsing FParsing;
  // The own demuxer's end (or error) code once it stopped; what the parsers held still comes.
  int FOwnEnd = 0;
  bool Fmpeg_ps = false, Fmpeg_ts = false, Fifo_ts = false;
  int Flast_error = 0;
  bool Fopened = false;
  int FFrame_count = 0;
  bool FAccurate_ok = false;
  bool feof_reached = false;
  bool FCancelRequested = false;
  bool Finterlaced_video = false;
  int Fvideo_stream_index = -1;
  int audio_count_ = 0, video_count_ = 0, stt_count_ = 0;
  int FSection_Index = -1;
  std::deque<TSection_Global_Information> FSections;
  std::int64_t Frelative_demux_duration = 0;
  void* FSourceObject = nullptr;
  // Packets read but not yet examined, oldest first.
  std::deque<AvPacketPtr> FInHand;
  // A packet whose time fits no section: a new section starts only when the next timed
  // packet agrees with it; otherwise it is delivered without its time.
  AvPacketPtr FPending;
  std::int64_t FPendingTime = 0;
  // Video packets the decoder refused while it held pictures, oldest first.
  std::deque<AvPacketPtr> FVideoBacklog;
  bool FVideoDrain = false;
  // A subtitle file: its reader and the events it gave, in play order (the events go first).
  std::unique_ptr<TAbstractSubtitleFile> FSubtitle_File;
  std::unique_ptr<TSubtitleFrameList> FStt_Frames;
  TSub_Palette Fsubtitle_palette;
};

// The source audio format an output stream's chain was built for, from a decoded frame.
struct TSourceAudioFormat
{
  int sample_rate = 0;
  int channels = 0;
  int sample_fmt = -1; // AVSampleFormat, planar ones included
  std::uint64_t channel_mask = 0;
  int codec_id = 0;
  int stream_index = 0;
};
// The format of a decoded frame: rate, channels, sample format, and speakers from its layout
// (or the usual ones for its channel count).
TSourceAudioFormat SourceAudioFormatOf(const AVFrame& frame, int stream_index, int codec_id);

class TAudioProcessorChain;
class TAudioIO;

class TAV_output_stream : public Tbase_output_stream
{
public:
  explicit TAV_output_stream(Collection* c);
  ~TAV_output_stream() override;

  void init_conversion();
  bool Audioformat_changed(int sample_rate, int channel_count, int sample_type) const;
  // Rebuilds the chain when the source format differs from the one it was built for.
  // False when the chain cannot be built.
  bool check_audio(const TSourceAudioFormat& source);
  TAudioProcessorChain* audio_processor() const;

  AVStream* st = nullptr;
  bool encoder_opened = false, encoding_needed = false;
  int submitted_frames = 0, iframe_number = 0, encoded_frames = 0;
  std::int64_t out_next_pts = 0, one_output_frame_duration = 0, in_original_delay = 0, gap_delta = 0;
  int current_sample_rate = 0, current_channel_count = 0, current_sample_type = 1;
  std::function<void(void* sender, TAudioIO& src)> PostAudioData;
  std::int64_t aud_sample_count = 0;

private:
  std::unique_ptr<TAudioProcessorChain> audio_processor_;
};

class Tav_titleset : public Tinput_titleset
{
public:
  explicit Tav_titleset(Collection* c);
  ~Tav_titleset() override;
  std::unique_ptr<Tinput_file> GetFileClass(Collection* c) override;
  std::unique_ptr<Tbase_output_stream> GetOutputStreamClass(Collection* c) override;

  // P: the palette the titleset's sub-pictures use; the first source with subtitles in use
  // that carries one fills it.
  void Init(TSub_Palette* P = nullptr);
  int LoadQueue();
  bool Apply_Delays(std::int64_t Starting_DTS);
  bool queue_finished() const;
  bool next_frame(AVPacket* pkt, TAV_Input_Stream*& in_stream);
  void add_av_duration(std::int64_t v) { generated_duration += v; }
  void reset_duration() { generated_duration = 0; }
  std::int64_t file_progress() const;
  std::int64_t logical_file_size() const;
  std::int64_t physical_file_size();
  TAV_Input_Stream* av_input_stream(int i) const;
  TAv_input_file* av_file(int i) const;
  const std::vector<TBase_stream*>& current_queue() const { return FCurrent_Queue; }

  double frame_aspect_ratio = 0;
  float frame_rate = 0;
  std::int64_t start_time = 0;
  std::uint16_t VOB_ID = 1;
  std::int64_t generated_duration = 0;
  int current_queue_pos = -1;

private:
  std::vector<TBase_stream*> FCurrent_Queue;
  TSub_Palette* FUsed_Palette = nullptr;
};

class TAvConv_titlesets : public Tinput_titlesets
{
public:
  std::unique_ptr<Tinput_titleset> GetTitlesetClass(Collection* c) override;
  Tav_titleset* conv_titleset(int i) const { return ItemAs<Tav_titleset>(i); }
};

} // namespace qv
