/*
 * Opens media files, finds out what streams they hold and delivers packets and decoded pictures.
 * Opening probes the format, builds the container on the program's own demuxer or on FFmpeg, and
 * lists the streams; with video present it also decodes the beginning to measure size, frame rate
 * and interlacing. A later reopening keeps that stream list and only binds it to a fresh
 * container. All packets pass through one raw read, and each stream picks its own or FFmpeg's
 * decoder behind the same calls. Streams borrow pointers from the container, so closing it clears
 * them first.
 */
#include "input/av_input_file.h"

#include "foundation/cluster_stream.h"
#include "foundation/file_cluster.h"
#include "foundation/iso639.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/thread_pool.h"
#include "foundation/utils.h"
#include "input/av_time_text.h"
#include "input/dvd_demuxer.h"
#include "input/ffmpeg_binding.h"
#include "input/format_probe.h"
#include "input/parsed_read.h"
#include "input/wave_chunks.h"
#include "picture/rotate.h"
#include "picture/scaler.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Upper limit of what is read for format detection, 256 KiB.
constexpr int kProbeSize = 262144;
// Marks a time not seen yet. As the largest value it loses every std::min, so the first real time
// replaces it; it must be turned into 0 before it is used in sums.
constexpr std::int64_t kNoValue = INT64_MAX;

// Set when the last opening on this thread failed for want of stream information.
thread_local bool g_stream_info_failed = false;

// The lowest byte is the first character: 0x31637661 reads "avc1". Unprintable bytes become dots,
// so a tag of 0x1B shows as four dots.
std::string TagText(std::uint32_t tag)
{
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = char((tag >> (8 * i)) & 0xFF);
    s += c >= 0x20 && c < 0x7F ? c : '.';
  }
  return s;
}

int Channels(const AVCodecParameters* p)
{
  return p->ch_layout.nb_channels;
}

void SetChannels(AVCodecParameters* p, int n)
{
  // A layout may own memory, so it is released before the default one for n channels is written
  // over it.
  av_channel_layout_uninit(&p->ch_layout);
  av_channel_layout_default(&p->ch_layout, n);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Streams

TAV_Input_Stream::TAV_Input_Stream(Collection* c) : Tinput_stream(c) {}

TAV_Input_Stream::~TAV_Input_Stream()
{
  Free_video_processing();
}

TAv_input_file* TAV_Input_Stream::file() const
{
  // Null when the container is of another class; callers have to test for that.
  return dynamic_cast<TAv_input_file*>(container());
}

TAV_output_stream* TAV_Input_Stream::av_output_stream() const
{
  return dynamic_cast<TAV_output_stream*>(output_stream);
}

bool TAV_Input_Stream::resolution_changed() const
{
  if (!st || !ctx_) return false;
  return ctx_->width != Width || ctx_->height != Height || int(ctx_->pix_fmt) != pix_fmt;
}

bool TAV_Input_Stream::in_timings() const
{
  return (st_stream_type == AVMEDIA_TYPE_VIDEO || st_stream_type == AVMEDIA_TYPE_AUDIO) && !Discard &&
         !Unsupported;
}

// Clears the counters of a run. It does not touch seen_dts_, which re_open resets together with
// the container.
void TAV_Input_Stream::Init()
{
  nb_frames_read = nb_frames_decoded = nb_images_displayed = nb_frames_failed = 0;
  current_dts = next_dts = current_duration = 0;
  disc_count = 0;
  pulldown_fields_added = 0;
  first_kf_received = false;
}

// Gives the packet's time in microseconds: 90000 in a 1/90000 time base becomes 1000000. On false,
// timing is left as it was.
bool TAV_Input_Stream::get_scaled_timing(const AVPacket& pkt, std::int64_t& timing)
{
  if (!st) return false;
  std::int64_t t = AV_NOPTS_VALUE;
  if (pkt.dts != AV_NOPTS_VALUE) {
    seen_dts_ = true;
    t = pkt.dts;
  } else if (!seen_dts_ && pkt.pts != AV_NOPTS_VALUE) {
    // Presentation times only serve streams that never give decoding times: mixing the two
    // would move B-frames backwards.
    t = pkt.pts;
  }
  if (t == AV_NOPTS_VALUE) return false;
  timing = av_rescale_q(t, st->time_base, AVRational{1, AV_TIME_BASE});
  return true;
}

// Tells the probe when a stream has shown enough. Video with a known size, a usual rate and no
// pulldown needs 6 pictures, otherwise 200; the first repeated field sets pulldown_rate and so
// raises the goal from 6 to 200. AC-3 and DTS count packets read, other audio needs one decoded
// frame, and other kinds of stream never hold the probe up.
bool TAV_Input_Stream::enough_frames() const
{
  if (st_stream_type == AVMEDIA_TYPE_VIDEO) {
    if (Width > 0 && Height > 0 && frame_rate >= 23.5 && frame_rate <= 30.5 && pulldown_rate == 0)
      return nb_images_displayed >= 6;
    return nb_images_displayed >= 200;
  }
  if (st_stream_type == AVMEDIA_TYPE_AUDIO) {
    if (st_codec_id == AV_CODEC_ID_AC3 || st_codec_id == AV_CODEC_ID_DTS)
      return need_parsing ? nb_frames_read >= 12 : nb_frames_read >= 1;
    return nb_frames_decoded >= 1;
  }
  return true;
}

// Leaves the stream either with a decoder ready or with no context at all, never with one half set
// up. It sets decoder_opened but not opened, which is left to the callers.
bool TAV_Input_Stream::open_decoder(const AVCodec* decoder, bool With_Log)
{
  decoder_opened = false;
  decoding_threads = 1;
  own_.reset();
  if (!st) return false;
  // The program's own decoders come first; one that declines leaves the stream to FFmpeg.
  if (const TOwnCodec* own = FindOwnDecoder(st->codecpar->codec_id)) {
    ctx_.reset(avcodec_alloc_context3(nullptr));
    if (ctx_ && avcodec_parameters_to_context(ctx_.get(), st->codecpar) >= 0) {
      ctx_->pkt_timebase = st->time_base;
      // Text subtitles are drawn with the styles of their file.
      if (st_stream_type == AVMEDIA_TYPE_SUBTITLE) ctx_->opaque = file() ? &file()->TypeSettings : nullptr;
      auto d = own->create();
      if (d && d->open(ctx_.get()) >= 0) {
        own_ = std::move(d);
        decoder_opened = true;
        return true;
      }
    }
    // The context was made for the own decoder and may carry its changes; FFmpeg's decoder starts
    // from a new one.
    ctx_.reset();
  }
  if (!decoder) return false;
  ctx_.reset(avcodec_alloc_context3(decoder));
  if (!ctx_ || avcodec_parameters_to_context(ctx_.get(), st->codecpar) < 0) {
    ctx_.reset();
    return false;
  }
  ctx_->pkt_timebase = st->time_base;
  if (st_stream_type == AVMEDIA_TYPE_VIDEO) {
    if (auto* f = file()) ctx_->workaround_bugs = f->workaround_bugs;
    // FFmpeg's own frame and slice threads; the frame threads carry the load, so the
    // count is bounded by the frames each thread keeps, and by the conversion's rule.
    const auto* f = file();
    // When decoder_threads is set, its value and the conversion's rule decide; otherwise the count
    // follows from the picture size alone.
    decoding_threads =
        f && f->decoder_threads
            ? ConversionDecoderThreads(st->codecpar->codec_id, st->codecpar->width, st->codecpar->height,
                                       MaxThreadCount(), *f->decoder_threads)
            : VideoDecoderThreads(st->codecpar->width, st->codecpar->height);
    // FFmpeg reads the thread settings while opening, so they must be in place before
    // avcodec_open2.
    SetupCodecThreads(ctx_.get(), decoding_threads);
  }
  const int r = avcodec_open2(ctx_.get(), decoder, nullptr);
  if (r < 0) {
    if (With_Log) LogAddFmt(LK_ERROR, "Error while opening decoder for stream #%d", {Index() + 1});
    ctx_.reset();
    return false;
  }
  decoder_opened = true;
  return true;
}

// A null packet starts draining: the decoder then gives out the pictures it still holds.
int TAV_Input_Stream::send_packet(const AVPacket* pkt)
{
  if (!ctx_) return AVERROR(EINVAL);
  return own_ ? own_->send_packet(ctx_.get(), pkt) : avcodec_send_packet(ctx_.get(), pkt);
}

int TAV_Input_Stream::receive_frame(AVFrame* frame)
{
  if (!ctx_) return AVERROR(EINVAL);
  return own_ ? own_->receive_frame(ctx_.get(), frame) : avcodec_receive_frame(ctx_.get(), frame);
}

int TAV_Input_Stream::decode_subtitle(AVSubtitle* sub, int* got, const AVPacket* pkt)
{
  if (!ctx_) return AVERROR(EINVAL);
  return own_ ? own_->decode_subtitle(ctx_.get(), sub, got, pkt)
              : avcodec_decode_subtitle2(ctx_.get(), sub, got, const_cast<AVPacket*>(pkt));
}

void TAV_Input_Stream::close_decoder()
{
  // The own decoder was opened on this context, so it goes before the context does.
  own_.reset();
  ctx_.reset();
  opened = false;
  decoder_opened = false;
}

// ---------------------------------------------------------------------------------------------
// Files

TAv_input_file::TAv_input_file(Collection* c)
    : Tinput_file(c), FPhysicalFileCluster(std::make_unique<TFileCluster>())
{
  ResetToDefaults();
}

TAv_input_file::~TAv_input_file()
{
  close();
  // The streams point into the context: drop them while it is gone anyway.
}

std::unique_ptr<Tinput_stream> TAv_input_file::GetStreamClass(Collection* c)
{
  return std::make_unique<TAV_Input_Stream>(c);
}

void TAv_input_file::ResetToDefaults()
{
  FPhysicalFileCluster->Clear();
  Fsubtitle_palette.clear();
  duration_from_file = 0;
  workaround_bugs = 1;
}

TAV_Input_Stream* TAv_input_file::av_input_stream(int i) const
{
  return dynamic_cast<TAV_Input_Stream*>(streams.segment_stream(i));
}

int TAv_input_file::av_stream_count() const
{
  return Finput_context ? int(Finput_context->nb_streams) : 0;
}

// Without an open container there is no position, and 0 is given.
std::int64_t TAv_input_file::io_position() const
{
  return FIo ? FIo->position() : 0;
}

std::string TAv_input_file::Codec_string(int i) const
{
  if (i < 0 || i >= av_stream_count()) return "Not a valid stream";
  AVStream* s = Finput_context->streams[i];
  // avcodec_string takes a codec context, not stream parameters, so a short-lived one is filled
  // for the text. No decoder is opened.
  AvCodecContextPtr tmp(avcodec_alloc_context3(nullptr));
  if (!tmp || avcodec_parameters_to_context(tmp.get(), s->codecpar) < 0) return {};
  char buf[1024] = {};
  avcodec_string(buf, sizeof buf, tmp.get(), 0);
  return buf;
}

// One open decoder is enough for true; streams that failed to open do not count against it.
bool TAv_input_file::decoders_opened() const
{
  for (int i = 0; i < streams.Count(); ++i)
    if (auto* s = av_input_stream(i); s && s->st && s->codec() && s->opened) return true;
  return false;
}

bool TAv_input_file::have_selectable_video() const
{
  if (!have_video()) return false;
  for (int i = 0; i < streams.Count(); ++i)
    if (auto* s = av_input_stream(i); s && s->st_stream_type == AVMEDIA_TYPE_VIDEO && !s->Unsupported)
      return true;
  return false;
}

// True when FFmpeg took the duration from the streams of a format that stores it. The names are
// matched by their beginning, since FFmpeg names these readers by comma lists such as
// "matroska,webm".
bool TAv_input_file::duration_from_index() const
{
  if (!Finput_context || !Finput_context->iformat ||
      Finput_context->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
    return false;
  const std::string name = Finput_context->iformat->name;
  return name.rfind("mov,", 0) == 0 || name.rfind("matroska", 0) == 0 || name == "mxf";
}

// Reads the start of the file cluster and settles which reader gets it, own or FFmpeg's. The
// physical cluster is rebuilt here each time, because for a DVD it ends up holding the VOB files
// while File_Cluster still names the IFO. On true, exactly the files to be read are in the
// physical cluster.
bool TAv_input_file::find_file_format()
{
  FFile_iformat = nullptr;
  FOwnFormat = nullptr;
  if (File_Cluster.Count() == 0) return false;
  const std::string first = File_Cluster.Files(0)->GetFileName();
  if (!UniFileExists(first)) return false;
  file_name = first;
  const std::string ext = AsciiLower(UniExtractFileExt(first, true));

  FPhysicalFileCluster->Clear();
  File_Cluster.ToCluster(*FPhysicalFileCluster);
  // FFmpeg's probing functions may read past the data, so zeroed padding has to follow it.
  std::vector<std::uint8_t> buf(kProbeSize + AVPROBE_PADDING_SIZE, 0);
  int got = 0;
  try {
    auto rs = FPhysicalFileCluster->GetReadStream();
    if (!rs) return false;
    // A read may return less than asked, for instance at the joint of two files, so it is repeated
    // until the buffer is full or the data ends.
    while (got < kProbeSize) {
      const std::int64_t n = rs->Read(buf.data() + got, kProbeSize - got);
      if (n <= 0) break;
      got += int(n);
    }
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Cannot read \"%s\": %s", {first, e.what()});
    return false;
  }
  if (got == 0) return false;

  // The own formats first, on the whole probe buffer.
  const AVProbeData own_pd{first.c_str(), buf.data(), kProbeSize, nullptr};
  // FFmpeg is told only the bytes really read. For a 10,000-byte file it gets 10,000, while the
  // own formats see all 262,144 with zeros after the data.
  const AVProbeData pd{first.c_str(), buf.data(), got, nullptr};
  const TProbedFormat probed = ProbeInputFormat(own_pd, pd, ext);
  FOwnFormat = probed.own;
  FFile_iformat = probed.ffmpeg;
  if (!probed.Found()) return false;
  const std::string name = FOwnFormat ? FOwnFormat->name : FFile_iformat->name;
  Fmpeg_ts = name == "mpegts";
  Fmpeg_ps = name == "mpeg";
  Fifo_ts = name == kDvdFormatName;
  file_type = name;
  // A DVD source reads the VOB set of the domain its IFO names.
  if (Fifo_ts) {
    const TDvdDomain domain = DvdDomainOf(first, false);
    auto vobs = TFileCluster::CreateVobSetReaderCluster(domain.ifo_path, domain.menu);
    if (!vobs || vobs->Count() == 0) return false;
    FPhysicalFileCluster = std::move(vobs);
  }
  return true;
}

// The order matters. Decoders and stream pointers go first because they refer to the context, then
// the context, and the demuxer and the I/O object last, since the context still points at them.
// The stream list itself stays, which re_open depends on. Calling it with nothing open does no
// harm.
void TAv_input_file::free_container()
{
  for (int i = 0; i < streams.Count(); ++i)
    if (auto* s = av_input_stream(i)) {
      s->close_decoder();
      s->st = nullptr;
    }
  if (Finput_context) {
    // A context filled by an own demuxer never went through avformat_open_input, so it is freed
    // directly instead of being closed by an FFmpeg reader.
    if (FOwnFormat)
      avformat_free_context(Finput_context);
    else
      avformat_close_input(&Finput_context);
    Finput_context = nullptr;
  }
  FParsing.Detach();
  FOwnEnd = 0;
  FOwnDemuxer.reset();
  FIo.reset();
  FInHand.clear();
  FPending.reset();
}

// Expects find_file_format to have chosen the reader. An own reader that declines the file leads
// to a second call of this method with both formats cleared, which can only take the FFmpeg path,
// so the recursion ends there. Failures leave their code in Flast_error.
bool TAv_input_file::open_container()
{
  std::unique_ptr<TStream> rs;
  try {
    rs = FPhysicalFileCluster->GetReadStream();
  } catch (const std::exception& e) {
    // The exception is only logged; rs stays null, and the test below turns that into an error
    // code.
    LogAddFmt(LK_ERROR, "Cannot read \"%s\": %s", {file_name, e.what()});
  }
  if (!rs) {
    Flast_error = AVERROR(ENOENT);
    return false;
  }
  // FFmpeg's WAV reader allocates a header's chunk at the size the header claims.
  if (!FOwnFormat && !WaveChunksFit(*rs)) {
    Flast_error = AVERROR_INVALIDDATA;
    return false;
  }
  // The chunk check reads from the same stream, and the readers expect to begin at the first byte.
  rs->Seek(0, soBeginning);
  FIo = TStreamAvio::Create(std::move(rs), false, 32768);
  if (!FIo) {
    Flast_error = AVERROR(ENOMEM);
    return false;
  }
  Finput_context = avformat_alloc_context();
  if (!Finput_context) {
    FIo.reset();
    Flast_error = AVERROR(ENOMEM);
    return false;
  }
  Finput_context->pb = FIo->context();
  // Tells FFmpeg that pb belongs to the caller, so closing the context leaves FIo to be released
  // here.
  Finput_context->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (genpts) Finput_context->flags |= AVFMT_FLAG_GENPTS;
  if (FOwnFormat) {
    // Own demuxers learn the source's name from the context, as FFmpeg's do.
    Finput_context->url = av_strdup(file_name.c_str());
    FOwnDemuxer = FOwnFormat->create ? FOwnFormat->create() : nullptr;
    Flast_error = FOwnDemuxer ? FOwnDemuxer->read_header(Finput_context, FSourceObject) : AVERROR(ENOSYS);
    if (Flast_error < 0) {
      free_container();
      // A file the own reader declines is left to FFmpeg's readers, which probe it afresh.
      const int own_error = Flast_error;
      LogAddFmt(LK_VERBOSE, "Reader %s declined \"%s\"; FFmpeg's readers try it",
                {FOwnFormat->name, file_name});
      // Cleared only after free_container, which looks at FOwnFormat to know how the context must
      // be freed.
      FOwnFormat = nullptr;
      FFile_iformat = nullptr;
      if (!open_container()) {
        // If FFmpeg fails as well, the own reader's error is the one reported, as it was the
        // reader chosen for the format.
        Flast_error = own_error;
        return false;
      }
      // The format is now the one FFmpeg found, so the name and the flags derived from it are set
      // again to match.
      FFile_iformat = Finput_context->iformat;
      file_type = FFile_iformat ? FFile_iformat->name : "";
      Fmpeg_ts = file_type == "mpegts";
      Fmpeg_ps = file_type == "mpeg";
      Fifo_ts = false;
      return true;
    }
    FParsing.Attach(Finput_context);
    FOwnEnd = 0;
    // The conversion takes a DVD title set's sub-picture colours from the source's palette.
    if (const auto* dvd = dynamic_cast<const TDvdDemuxer*>(FOwnDemuxer.get());
        dvd && Fsubtitle_palette.empty())
      dvd->FillPalette(Fsubtitle_palette);
    return true;
  }
  Flast_error = avformat_open_input(&Finput_context, file_name.c_str(), FFile_iformat, nullptr);
  if (Flast_error < 0) {
    Finput_context = nullptr; // freed by the failed open
    FIo.reset();
    return false;
  }
  // Only FFmpeg's formats get this pass, which reads ahead and may decode; an own demuxer returned
  // above with what its header gave.
  Flast_error = avformat_find_stream_info(Finput_context, nullptr);
  if (Flast_error < 0) {
    g_stream_info_failed = true;
    LogAddFmt(LK_WARNING,
              "Cannot get stream information. Maybe file format [%s] was misdetected due to incorrect "
              "file extension.",
              {file_type});
    free_container();
    return false;
  }
  return true;
}

// Builds the stream list from scratch. The decoding check must come after the list is filled, the
// choice of the video stream after the check, and the subtitle sizes after that choice, since each
// uses what the one before found. The check consumes packets and nothing rewinds afterwards;
// re_open or reset_seek starts at the beginning again.
bool TAv_input_file::open(void* Obj)
{
  close();
  Sync_Ok = false;
  FAccurate_ok = false;
  audio_count_ = video_count_ = stt_count_ = 0;
  Fvideo_stream_index = -1;
  Frelative_demux_duration = 0;
  FSourceObject = Obj;
  if (!find_file_format()) {
    LogAddFmt(LK_ERROR, "Cannot open input file \"%s\": unknown format", {file_name});
    return false;
  }
  if (!open_container()) {
    char err[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(Flast_error, err, sizeof err);
    LogAddFmt(LK_ERROR, "[Code 0x%.8xh] - Cannot open input file \"%s\" (%s)",
              {unsigned(Flast_error), file_name, std::string(err)});
    return false;
  }
  Fopened = true;
  FFrame_count = 0;
  start_time = Finput_context->start_time == AV_NOPTS_VALUE ? 0 : Finput_context->start_time;

  streams.Clear();
  // One entry per container stream in the same order, so the list index equals the packet's
  // stream_index. The probe and re_open depend on that.
  for (unsigned i = 0; i < Finput_context->nb_streams; ++i) {
    AVStream* avs = Finput_context->streams[i];
    auto* s = dynamic_cast<TAV_Input_Stream*>(streams.Add());
    if (!s) continue;
    AVCodecParameters* p = avs->codecpar;
    s->st = avs;
    s->st_codec_id = p->codec_id;
    s->st_stream_type = p->codec_type;
    s->stream_index = int(i);
    s->Discard = false;
    s->gen_uid();
    const bool decodable = FindOwnDecoder(p->codec_id) || FindDecoder(p->codec_id);
    s->Unsupported =
        !decodable || (p->codec_type != AVMEDIA_TYPE_VIDEO && p->codec_type != AVMEDIA_TYPE_AUDIO &&
                       p->codec_type != AVMEDIA_TYPE_SUBTITLE);
    // Streams that cannot be used get 255 as destination, here and wherever they are ruled out
    // later.
    s->dest_stream_index = s->Unsupported ? 255 : 0;
    s->Stream_Duration = avs->duration == AV_NOPTS_VALUE
                             ? AV_NOPTS_VALUE
                             : av_rescale_q(avs->duration, avs->time_base, AVRational{1, AV_TIME_BASE});
    switch (p->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      ++video_count_;
      // FFmpeg's bit rate has 64 bits, so it is capped before it goes into an int.
      s->Bitrate = int(std::min<std::int64_t>(p->bit_rate, INT_MAX));
      if (avs->r_frame_rate.num > 0 && avs->r_frame_rate.den > 0) s->frame_rate = av_q2d(avs->r_frame_rate);
      // Without a stated rate one tick counts as one frame: a time base of 1/25 gives 25. A fine
      // base such as 1/90000 gives 90000, which the measured frame duration can replace after the
      // probe.
      if (s->frame_rate == 0 && avs->time_base.num > 0 && avs->time_base.den > 0)
        s->frame_rate = double(avs->time_base.den) / avs->time_base.num;
      // The container's pixel shape wins over the picture's, as players take it.
      if (const AVRational sar = av_guess_sample_aspect_ratio(Finput_context, avs, nullptr);
          sar.num > 0 && sar.den > 0) {
        s->Aspect_width = sar.num;
        s->Aspect_height = sar.den;
      }
      s->need_parsing = true;
      s->Profile = p->profile;
      break;
    case AVMEDIA_TYPE_AUDIO:
      ++audio_count_;
      // These lines change the container's own parameters, and open_decoder fills the decoder
      // context from them, so the decoder sees the new channel count too.
      if (p->codec_id == AV_CODEC_ID_AAC && Channels(p) == 1 && p->sample_rate > 24000) SetChannels(p, 2);
      if (p->codec_id == AV_CODEC_ID_QCELP && Channels(p) == 2 && p->sample_rate < 16000) SetChannels(p, 1);
      if (!s->Unsupported) {
        if (Channels(p) == 0 || p->sample_rate == 0) {
          // AC-3 gets a chance to show its channels and rate while the probe decodes it; other
          // codecs without them are given up at once. If no frame decodes, the probe marks the
          // AC-3 stream unsupported too.
          s->need_parsing = p->codec_id == AV_CODEC_ID_AC3;
          if (!s->need_parsing) {
            s->Unsupported = true;
            s->dest_stream_index = 255;
          }
        } else if (p->codec_id == AV_CODEC_ID_AC3 && Channels(p) >= 7 && Channels(p) <= 10) {
          s->Unsupported = true;
          s->dest_stream_index = 255;
        }
      }
      s->Channels = Channels(p);
      s->Bitrate = int(std::min<std::int64_t>(p->bit_rate, INT_MAX));
      s->SampleRate = p->sample_rate;
      s->sample_fmt = p->format;
      s->Profile = p->profile;
      s->FrameSize = p->frame_size;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      ++stt_count_;
      if (p->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
        s->Copy = std::string(file_type).rfind("mov", 0) != 0;
        s->Width = p->width;
        s->Height = p->height;
      }
      read_subtitle_header(*s, false);
      break;
    default:
      s->Discard = true;
      break;
    }
  }
  describe_streams();

  // Without a duration for the whole file the longest stream stands in, or 0 if none states one.
  // Both are in microseconds.
  if (Finput_context->duration == AV_NOPTS_VALUE || Finput_context->duration <= 0) {
    std::int64_t longest = 0;
    for (int i = 0; i < streams.Count(); ++i)
      if (auto* s = av_input_stream(i); s && s->Stream_Duration != AV_NOPTS_VALUE)
        longest = std::max(longest, s->Stream_Duration);
    Finput_context->duration = longest;
  }
  duration_from_file = Finput_context->duration;

  if (have_video()) {
    Check_Video_Decoding_And_Search_Sync();
    // Done a second time because only the decoded pictures tell whether a stream is interlaced.
    describe_streams();
    choose_video_stream();
  }
  // Subtitle streams without a size take the picture's (or the DVD's, by frame rate).
  for (int i = 0; i < streams.Count(); ++i) {
    auto* s = av_input_stream(i);
    if (!s || !s->st || s->st_stream_type != AVMEDIA_TYPE_SUBTITLE ||
        (s->st->codecpar->width && s->st->codecpar->height))
      continue;
    int w = 640, h = 480;
    if (s->st_codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
      w = 720;
      // A 25 fps source gets 720x576 and 29.97 gets 720x480. The rate is the file's, set by
      // choose_video_stream.
      h = frame_rate >= 24.5 && frame_rate <= 25.5 ? 576 : 480;
    } else if (auto* v = av_input_stream(Fvideo_stream_index)) {
      w = v->Width;
      h = v->Height;
    }
    // Stored in the container's parameters as well, so that the subtitle decoder opens with this
    // size, and passed on below as the size text is rendered for.
    s->st->codecpar->width = s->Width = w;
    s->st->codecpar->height = s->Height = h;
    for (int k = 0; k < TypeSettings.Count(); ++k) {
      TypeSettings.Settings(k)->SetRenderResX(w);
      TypeSettings.Settings(k)->SetRenderResY(h);
    }
  }
  if (have_audio())
    av_file_type = have_video() ? AVF_AUDIOVIDEO : AVF_AUDIO;
  else if (have_video() || have_stt())
    av_file_type = AVF_VIDEO;
  reset_sections();
  if (With_Log) log_stream_count();
  return true;
}

void TAv_input_file::describe_streams()
{
  for (int i = 0; i < streams.Count(); ++i) {
    auto* s = av_input_stream(i);
    if (!s || !s->st) continue;
    if (s->st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
      const AVDictionaryEntry* fn = av_dict_get(s->st->metadata, "filename", nullptr, 0);
      s->description = SafeFormat(LocalisedText("Attachment: %s (%d bytes)"),
                                  {fn ? fn->value : "", s->st->codecpar->extradata_size});
    } else {
      s->description = Codec_string(i);
      if (s->Interlaced) s->description += ", interlaced";
    }
    // A stream without a language tag gets an empty string, which also wipes the result of an
    // earlier call.
    const AVDictionaryEntry* lang = av_dict_get(s->st->metadata, "language", nullptr, 0);
    s->language = lang ? Iso639Code2StrA(lang->value) : std::string();
  }
}

// Keeps the first stream with a size until a later one proves better, and copies its rate, shape
// and interlacing to the file. Streams whose size is still unknown after the probe are ruled out.
// If none is left, the index stays at the -1 set by open.
void TAv_input_file::choose_video_stream()
{
  TAV_Input_Stream* chosen = nullptr;
  for (int i = 0; i < streams.Count(); ++i) {
    auto* s = av_input_stream(i);
    if (!s || s->st_stream_type != AVMEDIA_TYPE_VIDEO) continue;
    if (s->Width <= 0 || s->Height <= 0) {
      s->Unsupported = true;
      s->dest_stream_index = 255;
      continue;
    }
    if (!chosen || s->Better_Than(chosen)) {
      chosen = s;
      Fvideo_stream_index = i;
      frame_rate = s->frame_rate;
      aspect_ratio = s->aspect_ratio();
      Finterlaced_video = s->Interlaced;
    }
  }
}

// Decodes the beginning of the file until every usable stream has shown enough, then drains the
// decoders if the file ended first. Afterwards sizes are turned upright, the decoders closed and
// the frame rates settled from what was counted. The result is kept in Sync_Ok; open goes on even
// when it is false. Decoders for the conversion are opened afresh by open_decoders.
bool TAv_input_file::Check_Video_Decoding_And_Search_Sync()
{
  if (!Finput_context) return false;
  // Counted in packets of usable streams: 150, or 600 for FLV.
  const int budget = 150 * (file_type == "flv" ? 4 : 1);
  start_Pts = start_Dts = kNoValue;
  for (int i = 0; i < streams.Count(); ++i) {
    auto* s = av_input_stream(i);
    if (!s) continue;
    s->Pts_Offset = kNoValue;
    s->opened = false;
    if (s->Unsupported) {
      const char* kind = s->st_stream_type == AVMEDIA_TYPE_VIDEO      ? "video"
                         : s->st_stream_type == AVMEDIA_TYPE_AUDIO    ? "audio"
                         : s->st_stream_type == AVMEDIA_TYPE_SUBTITLE ? "subtitle"
                                                                      : nullptr;
      if (kind)
        LogAddFmt(LK_WARNING, "Stream #%d (%s) - Codec tag \"%s\" unsupported",
                  {i, kind, TagText(s->st->codecpar->codec_tag)});
    }
    if (s->st_stream_type == AVMEDIA_TYPE_VIDEO || s->st_stream_type == AVMEDIA_TYPE_AUDIO) {
      if (!s->Unsupported) {
        const AVCodec* dec = FindDecoder(s->st_codec_id);
        s->opened = dec && s->open_decoder(dec, false);
        // A codec may be known and still refuse this stream's parameters; such a stream is dropped
        // here, before any packet is read.
        s->Unsupported = !s->opened;
        if (s->Unsupported) s->dest_stream_index = 255;
      }
    }
    if (!s->Unsupported) {
      s->nb_frames_read = s->nb_frames_failed = s->nb_frames_decoded = 0;
      s->st->discard = AVDISCARD_DEFAULT;
    }
  }

  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return false;
  bool sync = false;
  int n = 0, v = 0;
  Flast_error = 0;
  // FFmpeg can add streams while it reads. They lie beyond this count, and their packets are
  // passed over.
  const int nstreams = streams.Count();
  // What a decoded picture tells of its stream, and how it counts towards the probe.
  auto describePicture = [](TAV_Input_Stream& s, const AVCodecContext& c, const AVFrame& f) {
    if (s.Width == 0 || s.Height == 0 || s.Aspect_width == 0 || s.Aspect_height == 0) {
      const AVRational sar = f.sample_aspect_ratio.num ? f.sample_aspect_ratio : c.sample_aspect_ratio;
      if (sar.num != 0) {
        s.Aspect_width = std::max(sar.num, 1);
        s.Aspect_height = std::max(sar.den, 1);
      } else {
        if (s.Aspect_width == 0) s.Aspect_width = 1;
        if (s.Aspect_height == 0) s.Aspect_height = 1;
      }
    }
    s.Width = f.width;
    s.Height = f.height;
    s.pix_fmt = f.format;
    s.Profile = c.profile;
    s.need_parsing = false;
  };
  auto countPicture = [](TAV_Input_Stream& s, const AVFrame& f) {
    ++s.nb_images_displayed;
    if (f.repeat_pict > 0) {
      // Every repeat adds one field to the two of each picture. With 3:2 pulldown half the
      // pictures repeat, so 8 pictures with 4 extra fields give 20 / 16 = 1.25.
      ++s.pulldown_fields_added;
      s.pulldown_rate =
          float(2.0 * s.nb_images_displayed + s.pulldown_fields_added) / float(2.0 * s.nb_images_displayed);
    }
    if (!s.Interlaced && f.interlaced_frame > 0) s.Interlaced = true;
  };
  // Normally the probe stops after the budget, 150 packets. If no more than 10 video packets were
  // taken by then, it goes on up to 16 times that, 2400, so a file with much audio ahead of its
  // first pictures is still measured.
  while (!sync && Flast_error >= 0 && !FCancelRequested && n <= 16 * budget && (n <= budget || v <= 10)) {
    Flast_error = raw_read(pkt.get());
    if (Flast_error < 0) break;
    const int idx = pkt->stream_index;
    TAV_Input_Stream* s = idx >= 0 && idx < nstreams ? av_input_stream(idx) : nullptr;
    if (!s || s->Unsupported || !s->st) {
      // Packets of unusable streams are not counted, so they use up none of the budget.
      av_packet_unref(pkt.get());
      continue;
    }
    ++n;
    std::int64_t time = 0;
    if (s->st_stream_type == AVMEDIA_TYPE_VIDEO || s->st_stream_type == AVMEDIA_TYPE_AUDIO) {
      if (pkt->dts != AV_NOPTS_VALUE && pkt->dts >= 0) {
        const std::int64_t second = s->st->time_base.den / std::max(s->st->time_base.num, 1);
        // A step back of more than one second marks the stream's times as unreliable. In a 1/90000
        // base, 800000 after 900000 does so, while the small steps of reordered packets do not.
        if (s->last_raw_dts_ != AV_NOPTS_VALUE && pkt->dts + second < s->last_raw_dts_)
          s->bad_demux_timing = true;
        s->last_raw_dts_ = pkt->dts;
      }
      if (s->get_scaled_timing(*pkt, time)) {
        ++s->nb_frames_read;
        // Keeps the earliest time of this stream, and start_Pts the earliest of all streams; their
        // difference becomes the stream's offset at the end.
        s->Pts_Offset = std::min(s->Pts_Offset, time);
        start_Pts = std::min(start_Pts, s->Pts_Offset);
      }
    } else {
      ++s->nb_frames_read;
    }

    AVCodecContext* c = s->codec();
    if (s->st_stream_type == AVMEDIA_TYPE_AUDIO && c) {
      s->FrameSize = std::max(s->FrameSize, pkt->size);
      if (s->send_packet(pkt.get()) >= 0) {
        while (s->receive_frame(frame.get()) >= 0) {
          s->need_parsing = false;
          ++s->nb_frames_decoded;
          // A channel count from the container is kept, while the sample rate and format are
          // always those of the decoded frame.
          if (s->Channels == 0) s->Channels = frame->ch_layout.nb_channels;
          s->SampleRate = frame->sample_rate;
          s->sample_fmt = frame->format;
          s->Profile = c->profile;
          av_frame_unref(frame.get());
        }
      }
      s->Bitrate = int(std::max<std::int64_t>(s->Bitrate, std::min<std::int64_t>(c->bit_rate, INT_MAX)));
    } else if (s->st_stream_type == AVMEDIA_TYPE_VIDEO && c) {
      bool skip = false;
      // MPEG-2 video may start in the middle of a picture group, where pictures refer to ones that
      // were never read, so decoding waits for the first key packet.
      if (s->st_codec_id == AV_CODEC_ID_MPEG2VIDEO && !s->first_kf_received) {
        if (pkt->flags & AV_PKT_FLAG_KEY)
          s->first_kf_received = true;
        else
          skip = true;
      }
      if (!skip) {
        ++v;
        const int sent = s->send_packet(pkt.get());
        bool got_any = false;
        while (sent >= 0 && s->receive_frame(frame.get()) >= 0) {
          got_any = true;
          describePicture(*s, *c, *frame);
          const std::int64_t base = s->Pts_Offset == kNoValue ? 0 : s->Pts_Offset;
          if (s->nb_images_displayed > 0)
            s->est_frame_duration = double(time - base) / s->nb_images_displayed;
          // A second measurement leaves out the first eight pictures, whose times are often
          // uneven. It keeps only the low 32 bits of the microseconds, which wrap after about 4295
          // seconds.
          if (s->nb_images_displayed >= 8) {
            const unsigned low = unsigned(std::uint64_t(time) & 0xFFFFFFFFu);
            if (s->nb_images_displayed == 8) {
              s->V_mesure_start = s->V_mesure_end = low;
              s->V_images_displayed = 0;
            } else {
              ++s->V_images_displayed;
              // A wrapped time, or an average above one second per picture, means a jump in the
              // times, so the measurement starts again from this picture.
              if (s->V_mesure_start > s->V_mesure_end ||
                  (s->V_mesure_end - s->V_mesure_start) / s->V_images_displayed > 1000000u) {
                s->V_mesure_start = low;
                s->V_images_displayed = 0;
              }
              s->V_mesure_end = low;
            }
          }
          ++s->nb_frames_decoded;
          countPicture(*s, *frame);
          av_frame_unref(frame.get());
        }
        // The decoder took the packet but gave nothing back yet. It counts as decoded all the
        // same, since every packet stands for a picture that comes later.
        if (!got_any && sent >= 0) {
          const std::int64_t base = s->Pts_Offset == kNoValue ? 0 : s->Pts_Offset;
          if (s->nb_frames_decoded > 0) s->est_frame_duration = double(time - base) / s->nb_frames_decoded;
          ++s->nb_frames_decoded;
        }
        // A refused packet must not bring the limit on video packets closer.
        if (sent < 0) --v;
      }
    }
    av_packet_unref(pkt.get());
    // One usable stream that has not shown enough is sufficient to keep reading.
    sync = true;
    for (int i = 0; i < nstreams && sync; ++i)
      if (auto* t = av_input_stream(i); t && !t->Unsupported && !t->enough_frames()) sync = false;
  }
  if (!sync && Flast_error < 0 && !FCancelRequested) {
    // The whole file was read: the pictures the decoders still hold (a short clip may not
    // have given any yet, a threaded decoder holds several) count as well. Their packets
    // were counted as decoded already.
    for (int i = 0; i < nstreams; ++i) {
      auto* s = av_input_stream(i);
      AVCodecContext* c = s ? s->codec() : nullptr;
      // The null packet starts the drain. Only video is drained, since the audio decoders are not
      // needed for picture counts.
      if (!c || s->Unsupported || s->st_stream_type != AVMEDIA_TYPE_VIDEO || s->send_packet(nullptr) < 0)
        continue;
      while (s->receive_frame(frame.get()) >= 0) {
        describePicture(*s, *c, *frame);
        countPicture(*s, *frame);
        av_frame_unref(frame.get());
      }
    }
    sync = true;
    for (int i = 0; i < nstreams && sync; ++i)
      if (auto* t = av_input_stream(i); t && !t->Unsupported && !t->enough_frames()) sync = false;
  }

  // Pictures stored a quarter turn from upright are converted upright: the size and pixel
  // shape the conversion is planned on are the upright ones.
  for (int i = 0; i < nstreams; ++i) {
    auto* s = av_input_stream(i);
    if (!s || !s->st || s->st_stream_type != AVMEDIA_TYPE_VIDEO) continue;
    // A 1920x1080 stream turned by 90 degrees becomes 1080x1920, and a pixel shape of 4:3 becomes
    // 3:4. A half turn changes neither.
    if (const int turn = DisplayRotation(s->st); turn == 90 || turn == 270) {
      // From the stream's own description, so that probing again turns nothing twice.
      const AVCodecParameters* par = s->st->codecpar;
      if (par->width > 0 && par->height > 0) {
        s->Width = par->height;
        s->Height = par->width;
      }
      const AVRational sar = av_guess_sample_aspect_ratio(Finput_context, s->st, nullptr);
      s->Aspect_width = sar.num > 0 && sar.den > 0 ? sar.den : 1;
      s->Aspect_height = sar.num > 0 && sar.den > 0 ? sar.num : 1;
    }
  }

  for (int i = 0; i < nstreams; ++i)
    if (auto* s = av_input_stream(i)) s->close_decoder();
  Sync_Ok = sync;

  for (int i = 0; i < nstreams; ++i) {
    auto* s = av_input_stream(i);
    if (!s) continue;
    if (s->st_stream_type == AVMEDIA_TYPE_VIDEO) {
      if (s->pulldown_rate > 0) {
        // Above 30 the rate counts fields, so 59.94 becomes 29.97 before the pulldown is taken
        // out.
        if (s->frame_rate > 30) s->frame_rate /= 2;
        // Few pictures were counted, so the ratio is only roughly known; for a DVD at 29.97 the
        // exact 3:2 value is put in its place, which gives 23.976.
        if (std::fabs(s->frame_rate - 30000.0 / 1001.0) < 0.1 && Fifo_ts) s->pulldown_rate = 1.25f;
        if (s->pulldown_rate < 1.5f)
          s->frame_rate /= s->pulldown_rate;
        else
          s->pulldown_rate = 0;
      } else if (s->bad_demux_timing && s->frame_rate > 5 && s->frame_rate < 61) {
        LogAddFmt(LK_INFO,
                  "File \"%s\" has a non monotonous timestamp. A frame rate of %.2f Fps will be used.",
                  {UniExtractFileName(file_name), s->frame_rate});
        s->bad_demux_timing = false;
      } else if (s->est_frame_duration >= 8000 && s->est_frame_duration <= 100000 &&
                 s->nb_frames_decoded > 100) {
        if (s->V_images_displayed > 20)
          s->est_frame_duration = double(s->V_mesure_end - s->V_mesure_start) / s->V_images_displayed;
        if (s->est_frame_duration > 0 && s->frame_rate > 0) {
          const double r = s->frame_rate / (1000000.0 / s->est_frame_duration);
          // The container's rate is replaced only when it is off by about a factor of two. If it
          // says 59.94 while pictures come every 33367 microseconds, the ratio is 2 and 29.97 is
          // taken; 25 against a measured 24.9 stays 25.
          if (r <= 0.5 || r >= 1.98) s->frame_rate = 1000000.0 / s->est_frame_duration;
        }
      }
    } else if (s->st_stream_type == AVMEDIA_TYPE_AUDIO) {
      s->bad_demux_timing = false;
      // No frame was decoded to supply the missing channels or rate, so the stream cannot be used.
      if (s->need_parsing) {
        s->Unsupported = true;
        s->dest_stream_index = 255;
        s->need_parsing = false;
      }
    }
    // Offsets become relative to the earliest stream: with video at 1000000 and audio at 1080000
    // they are 0 and 80000. A stream that gave no time gets 0.
    s->Pts_Offset = s->Pts_Offset == kNoValue ? 0 : s->Pts_Offset - start_Pts;
  }
  if (start_Pts == kNoValue) start_Pts = 0;
  if (start_Dts == kNoValue) start_Dts = 0;
  return sync;
}

// Does nothing when a decoder is already open. A stream whose decoder fails is logged and passed
// over, and the result is true as long as at least one opened.
bool TAv_input_file::open_decoders()
{
  if (decoders_opened()) return true;
  for (int i = 0; i < streams.Count(); ++i) {
    auto* s = av_input_stream(i);
    if (!s || s->Unsupported || !s->st) continue;
    const AVCodec* dec = FindDecoder(s->st_codec_id);
    if (!dec) {
      LogAddFmt(LK_WARNING, "Unsupported decoder (id=%d) for input stream #%d", {s->st_codec_id, i});
      continue;
    }
    if (s->open_decoder(dec, false)) {
      s->opened = true;
      if (decoder_threads && report_decoder_threads && s->st_stream_type == AVMEDIA_TYPE_VIDEO &&
          !s->own_decoder() && s->decoding_threads > 1) {
        // The codec's text without its "Video: " head.
        const auto colon = s->description.find(": ");
        const std::string what =
            colon == std::string::npos ? s->description : s->description.substr(colon + 2);
        LogAddFmt(LK_INFO, "Decoding %s with %d threads", {what, s->decoding_threads});
      }
    } else {
      Flast_error = -1;
      LogAddFmt(LK_ERROR, "[Code 0x%.8xh] - Decoder %s won't open", {unsigned(-1), std::string(dec->name)});
    }
  }
  return decoders_opened();
}

bool TAv_input_file::close_decoders()
{
  // Waiting packets and a pending end belong to the decoder being closed; left in place they would
  // be sent to the next one.
  FVideoBacklog.clear();
  FVideoDrain = false;
  const bool any = decoders_opened();
  for (int i = 0; i < streams.Count(); ++i)
    if (auto* s = av_input_stream(i)) s->close_decoder();
  return !any || true;
}

// Gives at most one picture per call. With a null packet no more input follows, and the caller
// repeats the call until got_picture stays false to collect what the decoder holds. True without a
// picture means only that more input is needed.
bool TAv_input_file::decode_video(const AVPacket* pkt, AVFrame* picture, bool& got_picture,
                                  bool& resolution_changed)
{
  got_picture = resolution_changed = false;
  auto* s = av_input_stream(Fvideo_stream_index);
  AVCodecContext* c = s ? s->codec() : nullptr;
  if (!c) return false;
  // A decoder holding finished pictures refuses input (EAGAIN) until they are taken. The
  // packet then waits here and is sent again once a picture has made room, so none is lost.
  if (pkt) {
    // The backlog keeps its own reference, so the caller may release or reuse its packet right
    // after the call.
    AvPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), pkt) < 0) {
      Flast_error = AVERROR(ENOMEM);
      return false;
    }
    FVideoBacklog.push_back(std::move(copy));
  } else {
    FVideoDrain = true;
  }
  Flast_error = 0;
  bool bad_packet = false;
  int r = AVERROR(EAGAIN);
  // The limit ends the loop should a decoder keep refusing input and giving no output at the same
  // time.
  for (int round = 0; round < 64; ++round) {
    while (!FVideoBacklog.empty()) {
      const int sent = s->send_packet(FVideoBacklog.front().get());
      if (sent == AVERROR(EAGAIN)) break;
      FVideoBacklog.pop_front();
      // AVERROR_EOF only says that the decoder is already draining. Any other failure is noted,
      // but the packets behind it are still tried.
      if (sent < 0 && sent != AVERROR_EOF) {
        Flast_error = sent;
        bad_packet = true;
      }
    }
    r = s->receive_frame(picture);
    if (r != AVERROR(EAGAIN)) break;
    // The decoder wants input: waiting packets first. The end of the stream only once all
    // input has been taken, since an end sent early drops a packet still in the decoder's
    // input filter.
    if (!FVideoBacklog.empty()) continue;
    if (!FVideoDrain) break;
    s->send_packet(nullptr); // EOF when already draining
    FVideoDrain = false;
  }
  got_picture = r >= 0;
  if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    Flast_error = r;
    return false;
  }
  if (got_picture) {
    resolution_changed =
        picture->width != s->Width || picture->height != s->Height || picture->format != s->pix_fmt;
    // The new shape is stored at once, so each change is reported with one picture only.
    if (resolution_changed) {
      s->Width = picture->width;
      s->Height = picture->height;
      s->pix_fmt = picture->format;
    }
  }
  // A picture makes the call a success even if a packet was refused on the way; Flast_error still
  // tells of it.
  return got_picture || !bad_packet;
}

// The single way to packets, for the probe as well as for read_packet. A packet with a negative
// size, or with a size but no data, is turned into an error here so that no decoder sees it; an
// empty packet passes.
int TAv_input_file::raw_read(AVPacket* pkt)
{
  if (!Finput_context) return AVERROR_EOF;
  int r = ReadPastRetries(
      [this](AVPacket* p) { return FOwnDemuxer ? own_read(p) : av_read_frame(Finput_context, p); }, pkt);
  if (r >= 0 && (pkt->size < 0 || (pkt->size > 0 && !pkt->data))) {
    av_packet_unref(pkt);
    r = AVERROR_INVALIDDATA;
  }
  return r;
}

// An own demuxer gives packets as they are stored, and FParsing cuts them into frames, as
// av_read_frame does for FFmpeg's formats.
int TAv_input_file::own_read(AVPacket* pkt)
{
  return ReadParsed(
      FParsing, FOwnEnd, [this](AVPacket* p) { return FOwnDemuxer->read_packet(Finput_context, p); }, pkt);
}

// Needed after every jump in the file: bytes of an unfinished frame from the old place would
// otherwise be joined to data from the new one.
void TAv_input_file::restart_parsing()
{
  FParsing.Reset();
  FOwnEnd = 0;
}

bool TAv_input_file::read_packet(AVPacket* pkt)
{
  Flast_error = raw_read(pkt);
  return Flast_error >= 0;
}

// With no stream named (-1) the timestamp counts in microseconds. The decoders are not touched.
bool TAv_input_file::seek(std::int64_t timestamp, int flags)
{
  FVideoBacklog.clear(); // packets of the old position
  if (!Finput_context) return false;
  if (FOwnDemuxer) restart_parsing();
  Flast_error = FOwnDemuxer ? FOwnDemuxer->read_seek(Finput_context, -1, timestamp, flags)
                            : av_seek_frame(Finput_context, -1, timestamp, flags);
  return Flast_error >= 0;
}

bool TAv_input_file::reset_seek()
{
  FVideoBacklog.clear(); // packets of the old position
  if (!Finput_context) return false;
  if (FOwnDemuxer) restart_parsing();
  // Seeks by byte offset 0 and not by time, since the first timestamp of a file need not be 0.
  Flast_error = FOwnDemuxer ? FOwnDemuxer->read_seek(Finput_context, -1, 0, AVSEEK_FLAG_BYTE)
                            : av_seek_frame(Finput_context, -1, 0, AVSEEK_FLAG_BYTE);
  return Flast_error >= 0;
}

// Opens the same file again while keeping the stream list, and with it the measured rates, sizes
// and discard choices. Nothing is probed by decoding. A subtitle file has its own way of opening,
// and an empty list means open has not succeeded yet, so it is called instead.
bool TAv_input_file::re_open()
{
  if (av_file_type == AVF_SUBTITLE) return open_subtitle_file();
  if (streams.Count() == 0) return open(FSourceObject);
  const int expected = streams.Count();
  close();
  Sync_Ok = false;
  FAccurate_ok = false;
  Fvideo_stream_index = -1;
  feof_reached = false;
  Frelative_demux_duration = 0;
  // Cleared before the attempt, so that the message below speaks of this opening and not of an
  // earlier one on the thread.
  g_stream_info_failed = false;
  if (!find_file_format() || !open_container()) {
    if (g_stream_info_failed)
      LogAddFmt(LK_ERROR, "[Code 0x%.8xh] - \"%s\": Cannot find stream info",
                {unsigned(Flast_error), file_name});
    else
      LogAddFmt(LK_ERROR, "[Code 0x%.8xh] - Cannot open input file \"%s\"",
                {unsigned(Flast_error), file_name});
    return false;
  }
  if (With_Log && File_Cluster.Count() > 1) {
    LogAdd(LK_INFO, "Cluster of files opened:");
    const int logical = File_Cluster.Count();
    for (int i = 0; i < logical; ++i)
      LogAddFmt(LK_INFO, "#%d - \"%s\"", {i + 1, UniExtractFileName(File_Cluster.Files(i)->GetFileName())});
    const TFileCluster& physical = *FPhysicalFileCluster;
    // Lists the physical files only when they differ from the named ones, as when an IFO stands
    // for its VOB set. Numbers run on: one IFO is #1, so the first VOB is #2.
    if (physical.Count() > 0 && physical.Files(0)->GetFileName() != File_Cluster.Files(0)->GetFileName())
      for (int i = 0; i < physical.Count(); ++i)
        LogAddFmt(LK_INFO, "#%d (P) - \"%s\"",
                  {logical + i + 1, UniExtractFileName(physical.Files(i)->GetFileName())});
  }
  // Streams are paired with the kept list by index alone, so with another count they could be
  // bound to the wrong entries.
  if (int(Finput_context->nb_streams) != expected) {
    LogAddFmt(LK_ERROR, "File \"%s\" changed: %d streams instead of %d",
              {file_name, int(Finput_context->nb_streams), expected});
    free_container();
    return false;
  }
  Fopened = true;
  FFrame_count = 0;
  start_time = Finput_context->start_time == AV_NOPTS_VALUE ? 0 : Finput_context->start_time;
  if (With_Log) LogAddFmt(LK_INFO, "Opening file \"%s\"", {file_name});
  audio_count_ = video_count_ = stt_count_ = 0;
  for (int i = 0; i < expected; ++i) {
    auto* s = av_input_stream(i);
    if (!s) continue;
    s->st = Finput_context->streams[i];
    s->stream_index = i;
    // The new container is read from its start, so whether it gives decoding times has to be
    // learned again.
    s->seen_dts_ = false;
    switch (s->st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      ++video_count_;
      // Takes the first video stream that is neither discarded nor unsupported; Better_Than plays
      // no part here, so discarding a stream in the list decides which one is used.
      if (Fvideo_stream_index < 0 && !s->Discard && !s->Unsupported) {
        Fvideo_stream_index = i;
        frame_rate = s->frame_rate;
        aspect_ratio = s->aspect_ratio();
        Finterlaced_video = s->Interlaced;
      }
      if (s->st->duration == 0 && s->Stream_Duration > 0)
        s->st->duration = av_rescale_q(s->Stream_Duration, AVRational{1, AV_TIME_BASE}, s->st->time_base);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ++audio_count_;
      // The fresh container knows only its own header, so the channels and rate found by the probe
      // are written back before the decoders are opened.
      if (s->Channels > 0) SetChannels(s->st->codecpar, s->Channels);
      if (s->SampleRate > 0) s->st->codecpar->sample_rate = s->SampleRate;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      ++stt_count_;
      read_subtitle_header(*s, true);
      break;
    case AVMEDIA_TYPE_DATA:
      if (With_Log)
        LogAddFmt(LK_WARNING, "Stream #%d (data): skipped (codec type %d)",
                  {i, int(s->st->codecpar->codec_type)});
      s->Discard = true;
      break;
    default:
      if (With_Log)
        LogAddFmt(LK_WARNING, "Stream #%d (unknown): skipped (codec type %d)",
                  {i, int(s->st->codecpar->codec_type)});
      s->Discard = true;
      break;
    }
  }
  if (With_Log) log_stream_count();
  reset_sections();
  return true;
}

// Returns false when nothing was open, after emptying the packets kept in the sections. The stream
// list is left alone so that re_open can use it.
bool TAv_input_file::close()
{
  for (auto& sec : FSections)
    sec.Packets.clear();
  if (!Fopened && !Finput_context && !FSubtitle_File) return false;
  free_subtitle_file();
  free_container();
  Fopened = false;
  return true;
}

// Decides whether this file can be joined after prev_file. Each audio and subtitle stream here
// needs a partner of its own there, audio with the same channel count; video is not compared, and
// prev_file may have streams to spare. After a file with one stereo and one six-channel stream, a
// stereo file can follow, but one with two stereo streams cannot.
bool TAv_input_file::Can_Follow(const Tinput_file* prev_file) const
{
  if (!prev_file || prev_file->av_file_type != av_file_type) return false;
  if (av_file_type == AVF_SUBTITLE) return prev_file->streams.Count() == streams.Count();
  std::vector<const Tinput_stream*> mine;
  for (int i = 0; i < streams.Count(); ++i) {
    const auto* s = streams.segment_stream(i);
    if (s->st_stream_type == AVMEDIA_TYPE_AUDIO || s->st_stream_type == AVMEDIA_TYPE_SUBTITLE)
      mine.push_back(s);
  }
  for (int i = 0; i < prev_file->streams.Count(); ++i) {
    const auto* p = prev_file->streams.segment_stream(i);
    if (p->st_stream_type != AVMEDIA_TYPE_AUDIO && p->st_stream_type != AVMEDIA_TYPE_SUBTITLE) continue;
    auto it = std::find_if(mine.begin(), mine.end(), [p](const Tinput_stream* s) {
      return s->st_stream_type == p->st_stream_type &&
             (p->st_stream_type != AVMEDIA_TYPE_AUDIO || s->Channels == p->Channels);
    });
    // A matched stream is taken out, so that one stream of the earlier file cannot serve two of
    // this one.
    if (it != mine.end()) mine.erase(it);
  }
  return mine.empty();
}

} // namespace qv
