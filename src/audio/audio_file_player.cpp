/*
 * Decodes audio through FFmpeg into a byte queue of interleaved 16-bit PCM. Opening probes the
 * head of the input, connects the demuxer to the program's streams by callbacks and lists the
 * audio tracks. Once a track is prepared, packets pass through decoder, sample conversion and
 * resampler into the queue, which reads then drain. A play thread pulls blocks the same way and
 * hands them to the sound device, while stop and seek requests reach it through flags and one
 * recursive mutex. The calls build on each other: name, open, prepare, read. A sound queue drives
 * one such player from its own thread, one request at a time.
 */
#include "audio/audio_file_player.h"

#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"
#include "foundation/path_utils.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace qv {
namespace {

constexpr int kProbeSize = 262144;
constexpr int kIoBufferSize = 32768;
// At 48000 Hz a block lasts 4608 / 48000 = 96 ms, and with two 16-bit channels it takes 4608 * 2 *
// 2 = 18432 bytes. A stop or seek is noticed between blocks, so this also sets how quickly
// playback reacts.
constexpr int kPlayBlockFrames = 4608;
constexpr int kPlayBlocks = 4;
constexpr std::uint32_t kPlayChannelFlags = 0x1377;

// FFmpeg's read callback; opaque is the TStream given to avio_alloc_context. A read of nothing
// must become AVERROR_EOF, since FFmpeg does not take 0 for the end, and exceptions are turned
// into EIO because they must not unwind through C code.
int ReadStream(void* opaque, std::uint8_t* buf, int size)
{
  try {
    const std::int64_t n = static_cast<TStream*>(opaque)->Read(buf, size);
    return n <= 0 ? AVERROR_EOF : static_cast<int>(n);
  } catch (...) {
    return AVERROR(EIO);
  }
}

std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence)
{
  auto* s = static_cast<TStream*>(opaque);
  try {
    // AVSEEK_SIZE is a question about the length, not a seek, so it is answered before whence is
    // read as an origin and the stream position is left alone.
    if (whence & AVSEEK_SIZE) return s->Size();
    // AVSEEK_FORCE is a hint that may be combined with the origin; it is masked out so that the
    // cases still match.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      return s->Seek(offset, soBeginning);
    case SEEK_CUR:
      return s->Seek(offset, soCurrent);
    case SEEK_END:
      return s->Seek(offset, soEnd);
    default:
      return -1;
    }
  } catch (...) {
    return -1;
  }
}

std::mutex g_chooser_mutex;
TAudioInputChooser g_chooser;

// FFmpeg's probe, when no chooser was installed.
bool ChooseInputFormat(const AVProbeData& probe, TAudioInputFormat& format)
{
  TAudioInputChooser chooser;
  {
    std::lock_guard lock(g_chooser_mutex);
    // The chooser is copied under the lock and called after it is released, so a slow chooser does
    // not hold up others, and one that installs another chooser does not lock the mutex twice.
    chooser = g_chooser;
  }
  if (chooser) return chooser(probe, format);
  int score = 0;
  format.ffmpeg = av_probe_input_format3(&probe, 1, &score);
  if (!format.ffmpeg || score <= 0) return false;
  format.name = format.ffmpeg->name;
  return true;
}

// Mixing slot of a speaker of the decoded layout.
int SlotOf(AVChannel ch)
{
  // Back and side speakers share the two surround slots, so a layout that has both pairs maps two
  // channels to each of them. Speakers not listed get SLOT_NONE.
  switch (ch) {
  case AV_CHAN_FRONT_LEFT:
  case AV_CHAN_STEREO_LEFT:
    return SLOT_L;
  case AV_CHAN_FRONT_RIGHT:
  case AV_CHAN_STEREO_RIGHT:
    return SLOT_R;
  case AV_CHAN_FRONT_CENTER:
    return SLOT_C;
  case AV_CHAN_LOW_FREQUENCY:
    return SLOT_LFE;
  case AV_CHAN_BACK_LEFT:
  case AV_CHAN_SIDE_LEFT:
    return SLOT_LS;
  case AV_CHAN_BACK_RIGHT:
  case AV_CHAN_SIDE_RIGHT:
    return SLOT_RS;
  default:
    return SLOT_NONE;
  }
}

// Converts the one sample at p to 16 bits. memcpy is used for the wider types because p is a plain
// byte pointer with no promise of alignment.
std::int16_t ToS16(AVSampleFormat fmt, const std::uint8_t* p)
{
  auto from_float = [](double x) {
    // Full scale is 32768, so 0.5 becomes 16384, while 1.0 would become 32768 and is clamped to
    // 32767. Decoded float audio can exceed 1.0, and without the clamp it would wrap to the
    // opposite sign.
    return static_cast<std::int16_t>(std::clamp<long>(std::lrint(x * 32768.0), -32768, 32767));
  };
  // Planar formats are reduced to their packed twin, so one case serves both; the caller has
  // already found the sample's address.
  switch (av_get_packed_sample_fmt(fmt)) {
  case AV_SAMPLE_FMT_U8:
    // Unsigned 8-bit has its silence at 128: 128 gives 0, 0 gives -32768 and 255 gives 32512.
    return static_cast<std::int16_t>((*p - 128) * 256);
  case AV_SAMPLE_FMT_S16: {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  case AV_SAMPLE_FMT_S32: {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    // Keeps the top 16 bits and drops the rest without rounding; the 64-bit case does likewise.
    return static_cast<std::int16_t>(v >> 16);
  }
  case AV_SAMPLE_FMT_S64: {
    std::int64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<std::int16_t>(v >> 48);
  }
  case AV_SAMPLE_FMT_FLT: {
    float v;
    std::memcpy(&v, p, 4);
    return from_float(v);
  }
  case AV_SAMPLE_FMT_DBL: {
    double v;
    std::memcpy(&v, p, 8);
    return from_float(v);
  }
  default:
    return 0;
  }
}

} // namespace

// Installing an empty function brings back FFmpeg's own probe, since ChooseInputFormat tests the
// copy before calling it.
void SetAudioInputChooser(TAudioInputChooser chooser)
{
  std::lock_guard lock(g_chooser_mutex);
  g_chooser = std::move(chooser);
}

int TAVAudioFile::ReadInputPacket(AVPacket* packet)
{
  return reader_ ? reader_->ReadPacket(format_, packet) : av_read_frame(format_, packet);
}

TAVAudioFile::TAVAudioFile()
    : logical_(std::make_unique<TFileCluster>()), physical_(std::make_unique<TFileCluster>())
{
}

// The order matters: the play thread and the wake threads use this object's members, so they must
// have ended before Close frees the decoder, demuxer and stream.
TAVAudioFile::~TAVAudioFile()
{
  Stop();
  WaitUntilPlayFinishes(5000);
  JoinWakeThreads();
  Close();
}

// Closes first, because an open stream was made from the cluster that is cleared here. When no
// name exists the cluster stays empty and a later Open returns false.
void TAVAudioFile::SetFileName(const std::string& value)
{
  Close();
  const std::vector<std::string> names = SplitFileList(value);
  physical_->Clear();
  logical_->Clear();
  std::vector<std::string> existing;
  for (const auto& n : names)
    if (UniFileExists(n)) existing.push_back(n);
  if (!existing.empty()) logical_->BuildMultiFileCluster(existing);
}

std::string TAVAudioFile::FileName() const
{
  return logical_->Count() > 0 ? logical_->Files(0)->GetFileName() : std::string();
}

int TAVAudioFile::PartCount() const
{
  return logical_->Count();
}

// Ends playback, closes what was open, picks a format, opens the container and fills tracks_. Each
// failure after the stream is made releases what was built so far, since Close does nothing once
// opened_ is false and format_ is null.
bool TAVAudioFile::Open()
{
  Stop();
  WaitUntilPlayFinishes(5000);
  Close();
  // Has to follow Close, which frees the decoders by walking tracks_; clearing the list first
  // would lose their pointers.
  tracks_.Clear();
  has_audio_ = has_video_ = has_subtitle_ = has_data_ = has_other_ = false;
  if (logical_->Count() == 0) return false;
  const std::string first = FileName();
  if (!UniFileExists(first)) return false;

  // Choose the input format from the first bytes and the name.
  std::vector<std::uint8_t> probe(kProbeSize + AVPROBE_PADDING_SIZE, 0);
  std::int64_t got = 0;
  try {
    if (auto head = logical_->GetReadStream())
      while (got < kProbeSize) {
        // A read may deliver less than asked, so the loop goes on until the probe buffer is full
        // or the input ends. A short file simply gives a smaller buf_size.
        const std::int64_t n = head->Read(probe.data() + got, kProbeSize - got);
        if (n <= 0) break;
        got += n;
      }
  } catch (...) {
    return false;
  }
  AVProbeData pd{};
  pd.filename = first.c_str();
  // The buffer is longer than buf_size by AVPROBE_PADDING_SIZE zero bytes, which FFmpeg requires
  // because its probes may look a little past the end.
  pd.buf = probe.data();
  pd.buf_size = static_cast<int>(got);
  TAudioInputFormat chosen;
  if (!ChooseInputFormat(pd, chosen)) return false;

  // The demuxer reads from the physical cluster, which either the format's own function fills from
  // the first name or which is a copy of the named files.
  if (chosen.physical) {
    physical_->Clear();
    if (!chosen.physical(first, *physical_) || physical_->Count() == 0) return false;
  } else {
    physical_->Assign(*logical_);
  }
  try {
    stream_ = physical_->GetReadStream();
  } catch (...) {
    stream_.reset();
  }
  if (!stream_) return false;
  const AVInputFormat* fmt = chosen.ffmpeg;

  // The buffer must come from av_malloc because FFmpeg may free and replace it. For the same
  // reason it is later released through avio_->buffer and not through this pointer.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  avio_ = buffer
              ? avio_alloc_context(buffer, kIoBufferSize, 0, stream_.get(), &ReadStream, nullptr, &SeekStream)
              : nullptr;
  if (!avio_) {
    av_free(buffer);
    stream_.reset();
    return false;
  }
  format_ = avformat_alloc_context();
  format_->pb = avio_;
  // Tells FFmpeg that the I/O context belongs to the caller, so closing the demuxer leaves avio_
  // to be freed here and in Close.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (chosen.create) {
    reader_ = chosen.create();
    // avformat_open_input would have set the url; on this path it is not called, so the context
    // gets its own av_strdup copy, which avformat_free_context releases.
    format_->url = av_strdup(first.c_str());
    last_result_ = reader_ ? reader_->Open(format_) : AVERROR(ENOSYS);
    if (last_result_ < 0) {
      avformat_free_context(format_);
      format_ = nullptr;
      reader_.reset();
      av_freep(&avio_->buffer);
      avio_context_free(&avio_);
      stream_.reset();
      return false;
    }
  } else {
    last_result_ = avformat_open_input(&format_, first.c_str(), fmt, nullptr);
    if (last_result_ < 0) {
      format_ = nullptr; // freed by the library
      av_freep(&avio_->buffer);
      avio_context_free(&avio_);
      stream_.reset();
      return false;
    }
    // Reads some packets ahead to fill in codec parameters that the container header does not
    // give.
    last_result_ = avformat_find_stream_info(format_, nullptr);
    if (last_result_ < 0) {
      avformat_close_input(&format_);
      av_freep(&avio_->buffer);
      avio_context_free(&avio_);
      stream_.reset();
      return false;
    }
  }
  opened_ = true;
  // An unknown duration is AV_NOPTS_VALUE, which is negative, and so ends up as 0. The loop below
  // then takes the first usable duration of an audio stream, for example 480000 ticks of 1/48000 s
  // as 10000000 microseconds.
  duration_ = format_->duration > 0 ? format_->duration : 0;
  accurate_duration_ = 0;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* st = format_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      has_video_ = true;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      has_subtitle_ = true;
      break;
    case AVMEDIA_TYPE_DATA:
      has_data_ = true;
      break;
    case AVMEDIA_TYPE_AUDIO: {
      has_audio_ = true;
      TAvAudioTrack& t = tracks_.Add();
      // The container's stream number, which differs from the place in tracks_ as soon as other
      // streams come first: with video as stream 0 and audio as stream 1, track 0 has StreamIndex
      // 1.
      t.StreamIndex = static_cast<int>(i);
      t.ChannelCount = par->ch_layout.nb_channels;
      t.Bitrate = par->bit_rate;
      t.SampleRate = par->sample_rate;
      t.SampleType = par->format;
      t.CodecId = par->codec_id;
      // This context is never opened; it only lets avcodec_string format the description and is
      // freed straight away.
      if (AVCodecContext* c = avcodec_alloc_context3(nullptr)) {
        char text[4096] = {};
        if (avcodec_parameters_to_context(c, par) >= 0) avcodec_string(text, sizeof text, c, 0);
        t.Description = text;
        avcodec_free_context(&c);
      }
      if (duration_ == 0 && st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        duration_ = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
      break;
    }
    default:
      has_other_ = true;
      break;
    }
  }
  return true;
}

// Releases things in the reverse order of use: decoders, demuxer, own reader, I/O context, then
// the stream that the I/O callbacks point to. Returns false when nothing was open. The track list
// and duration stay readable until the next Open.
bool TAVAudioFile::Close()
{
  if (!opened_ && !format_) return false;
  CloseDecoder();
  FinishRead();
  playback_position_ = 0;
  // A context filled by an own reader never went through avformat_open_input, so it is freed as a
  // plain context; the other kind is closed by its demuxer.
  if (format_ && reader_)
    avformat_free_context(std::exchange(format_, nullptr));
  else if (format_)
    avformat_close_input(&format_);
  reader_.reset();
  if (avio_) {
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
  stream_.reset();
  physical_->Clear();
  opened_ = false;
  seek_fault_ = false;
  return true;
}

// Opens a decoder for each selected track that has none yet, so calling it again keeps those
// already open. If one fails, all decoders are closed, including earlier ones.
bool TAVAudioFile::OpenDecoder()
{
  if (playing_ || !opened_) return false;
  for (int i = 0; i < tracks_.Count(); ++i) {
    TAvAudioTrack& t = tracks_.Tracks(i);
    if (!t.SelectForPlay || t.decoder) continue;
    const AVCodecParameters* par = format_->streams[t.StreamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = c && avcodec_parameters_to_context(c, par) >= 0;
    if (ok) {
      c->thread_count = 1;
      // Gives the decoder the unit of the packet timestamps, which is the stream's own time base.
      c->pkt_timebase = format_->streams[t.StreamIndex]->time_base;
      last_result_ = avcodec_open2(c, codec, nullptr);
      ok = last_result_ >= 0;
    }
    if (!ok) {
      avcodec_free_context(&c);
      CloseDecoder();
      return false;
    }
    t.decoder = c;
  }
  return true;
}

// avcodec_free_context also sets the pointer to null, so a second call finds nothing to free and
// OpenDecoder can tell that the track needs a new one.
void TAVAudioFile::CloseDecoder()
{
  for (int i = 0; i < tracks_.Count(); ++i)
    avcodec_free_context(&tracks_.Tracks(i).decoder);
}

// StreamIndex here is a place in tracks_, not a container stream number, and a negative one means
// the first track. Read delivers nothing until this has succeeded. It does not move the demuxer,
// so reading goes on from where that stands.
bool TAVAudioFile::PrepareRead(int StreamIndex)
{
  if (StreamIndex < 0) StreamIndex = 0;
  if (StreamIndex >= tracks_.Count() || playing_) return false;
  for (int i = 0; i < tracks_.Count(); ++i)
    tracks_.Tracks(i).SelectForPlay = i == StreamIndex;
  if (!OpenDecoder()) return false;
  const TAvAudioTrack& t = tracks_.Tracks(StreamIndex);
  track_ = StreamIndex;
  // The decoded frames name their channels; this order only serves until the first frame.
  switch (t.CodecId) {
  case AV_CODEC_ID_PCM_S16LE:
  case AV_CODEC_ID_PCM_S16BE:
    resampler_.set_WAV_Input_Order(t.ChannelCount);
    break;
  case AV_CODEC_ID_RA_144:
  case AV_CODEC_ID_RA_288:
  case AV_CODEC_ID_COOK:
    resampler_.set_RMA_Input_Order(t.ChannelCount);
    break;
  case AV_CODEC_ID_AAC:
    resampler_.set_AAC_Input_Order(t.ChannelCount);
    break;
  case AV_CODEC_ID_AC3:
    resampler_.set_AC3_Input_Order(t.ChannelCount);
    break;
  case AV_CODEC_ID_DTS:
    resampler_.set_DTS_Input_Order(t.ChannelCount);
    break;
  case AV_CODEC_ID_VORBIS:
    resampler_.set_OGG_Input_Order(t.ChannelCount);
    break;
  case AV_CODEC_ID_WMAV1:
  case AV_CODEC_ID_WMAV2:
  case AV_CODEC_ID_WMAVOICE:
  case AV_CODEC_ID_WMAPRO:
  case AV_CODEC_ID_WMALOSSLESS:
    resampler_.set_WMA_Input_Order(t.ChannelCount);
    break;
  default:
    break;
  }
  if (!resampler_.init(DesiredChannelCount, t.ChannelCount, DesiredSampleRate, t.SampleRate)) {
    CloseDecoder();
    return false;
  }
  // TakeFrame compares each frame with these two values to see whether the resampler still fits.
  resampler_in_channels_ = t.ChannelCount;
  resampler_in_rate_ = t.SampleRate;
  fifo_.clear();
  fifo_head_ = 0;
  // Drops a seek that was requested earlier, so a start position has to be set after this call.
  seek_pending_ = false;
  input_ended_ = false;
  return true;
}

// Ends reading but leaves the container open, so PrepareRead can follow without another Open. With
// track_ at -1, Read returns 0.
void TAVAudioFile::FinishRead()
{
  resampler_.close();
  CloseDecoder();
  fifo_.clear();
  fifo_.shrink_to_fit();
  fifo_head_ = 0;
  track_ = -1;
}

// Moves the demuxer to position, in microseconds, and discards all decoded data. An own reader
// gets the position as it is; FFmpeg gets it in the stream's time base, so 2000000 at 1/44100
// becomes 88200. Callers must keep the play thread out, as Read does by running under crit_ during
// playback.
bool TAVAudioFile::SeekTo(std::int64_t position)
{
  if (!opened_ || seek_fault_) return false;
  int index = 0;
  if (track_ >= 0 && track_ < tracks_.Count()) index = tracks_.Tracks(track_).StreamIndex;
  if (format_->nb_streams == 0) return false;
  const AVStream* st = format_->streams[index];
  const std::int64_t ts = av_rescale_q(position, AV_TIME_BASE_Q, st->time_base);
  try {
    if (reader_)
      last_result_ = reader_->Seek(format_, index, position);
    else
      last_result_ = av_seek_frame(format_, index, ts, AVSEEK_FLAG_BACKWARD);
    // Second attempt: any point from the start up to ts will do, but none after it.
    if (last_result_ < 0 && !reader_) last_result_ = avformat_seek_file(format_, index, INT64_MIN, ts, ts, 0);
    // Raw streams without an index can still go back to their first byte.
    if (last_result_ < 0 && !reader_ && position == 0 && (format_->iformat->flags & AVFMT_GENERIC_INDEX))
      last_result_ = av_seek_frame(format_, index, 0, AVSEEK_FLAG_BYTE);
  } catch (...) {
    // After an exception further seeks are refused until Close clears the flag.
    seek_fault_ = true;
    return false;
  }
  if (last_result_ < 0) return false;
  // Nothing decoded before the seek may come out after it, and the decoder starts afresh as at
  // the first read (a flush keeps some decoders' overlap state).
  if (track_ >= 0 && tracks_.Tracks(track_).decoder) {
    TAvAudioTrack& t = tracks_.Tracks(track_);
    const AVCodecParameters* par = format_->streams[t.StreamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (c && avcodec_parameters_to_context(c, par) >= 0) {
      c->thread_count = 1;
      c->pkt_timebase = format_->streams[t.StreamIndex]->time_base;
    }
    if (c && avcodec_open2(c, codec, nullptr) >= 0) {
      // The old decoder is given up only once its successor is open. If that fails, the old one
      // stays and is flushed instead.
      avcodec_free_context(&t.decoder);
      t.decoder = c;
    } else {
      avcodec_free_context(&c);
      avcodec_flush_buffers(t.decoder);
    }
  }
  fifo_.clear();
  fifo_head_ = 0;
  // Lets Read fetch packets again even if the input had already reached its end.
  input_ended_ = false;
  return true;
}

// Only records the wish; the next Read carries it out, so several calls before that leave just the
// last position. The lock is needed during playback because the play thread reads these two fields
// under crit_.
void TAVAudioFile::SetPlaybackPosition(std::int64_t value)
{
  if (value < 0) value = 0;
  std::unique_lock lock(crit_, std::defer_lock);
  if (playing_) lock.lock();
  pending_seek_ = value;
  seek_pending_ = true;
}

void TAVAudioFile::SetDt_PlaybackPosition(double days)
{
  // A day fraction becomes microseconds: 0.5 gives 43200 s, or 43200000000.
  SetPlaybackPosition(std::llround(days * 24 * 60 * 60 * AV_TIME_BASE));
}

// Converts a decoded frame to interleaved 16-bit, resamples it to the desired rate and channels
// and appends the bytes to fifo_.
void TAVAudioFile::TakeFrame(AVFrame* frame)
{
  const int ch = frame->ch_layout.nb_channels;
  const int n = frame->nb_samples;
  if (ch <= 0 || n <= 0 || frame->sample_rate <= 0) return;
  // The format may differ from the container's parameters or change midway, for example from 48000
  // to 44100 Hz. The resampler is then set up anew; if it refuses, the frame is dropped.
  if (ch != resampler_in_channels_ || frame->sample_rate != resampler_in_rate_) {
    if (!resampler_.init(DesiredChannelCount, ch, DesiredSampleRate, frame->sample_rate)) return;
    resampler_in_channels_ = ch;
    resampler_in_rate_ = frame->sample_rate;
  }
  // Channel slots from the frame's own layout.
  AVChannelLayout layout{};
  // An unspecified order gives just the number of channels, so FFmpeg's default layout for that
  // count names the speakers, such as left and right for two.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, ch);
  else
    av_channel_layout_copy(&layout, &frame->ch_layout);
  int slots[TAv_audio_resampler::kMaxInputChannels] = {};
  const int mapped = std::min(ch, TAv_audio_resampler::kMaxInputChannels);
  for (int c = 0; c < mapped; ++c)
    slots[c] = SlotOf(av_channel_layout_channel_from_index(&layout, c));
  av_channel_layout_uninit(&layout);
  resampler_.set_input_order(slots, mapped);

  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const int bps = av_get_bytes_per_sample(fmt);
  const bool planar = av_sample_fmt_is_planar(fmt);
  frame_s16_.resize(static_cast<std::size_t>(n) * ch);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < ch; ++c) {
      // Planar audio has one plane per channel; packed audio has all in plane 0. In packed 16-bit
      // stereo, sample 3 of channel 1 lies at (3 * 2 + 1) * 2 = byte 14. extended_data is used
      // because data has room for just eight planes.
      const std::uint8_t* p = planar
                                  ? frame->extended_data[c] + static_cast<std::ptrdiff_t>(i) * bps
                                  : frame->extended_data[0] + (static_cast<std::ptrdiff_t>(i) * ch + c) * bps;
      frame_s16_[static_cast<std::size_t>(i) * ch + c] = ToS16(fmt, p);
    }
  // Sized for the most the resampler may return for n input samples; the bytes actually produced
  // are counted by out.
  converted_.resize(static_cast<std::size_t>(resampler_.MaxOutput(n)) * DesiredChannelCount);
  const int out = resampler_.resample(converted_.data(), frame_s16_.data(), n);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(converted_.data());
  fifo_.insert(fifo_.end(), bytes, bytes + static_cast<std::size_t>(out) * DesiredChannelCount * 2);
}

// Sends one packet and passes every frame that comes out to TakeFrame. A null packet puts the
// decoder into draining, which yields the frames it still holds.
bool TAVAudioFile::DecodePacket(AVPacket* packet)
{
  AVCodecContext* c = tracks_.Tracks(track_).decoder;
  if (!c) return false;
  AVFrame* frame = av_frame_alloc();
  if (!frame) return false;
  int r = avcodec_send_packet(c, packet);
  // A decode error ends this packet only.
  while (r >= 0 || r == AVERROR(EAGAIN)) {
    const int got = avcodec_receive_frame(c, frame);
    if (got < 0) break;
    TakeFrame(frame);
    av_frame_unref(frame);
    // EAGAIN on sending means the decoder wants its output collected first, so the same packet is
    // offered again after each frame; otherwise it would be lost.
    if (r == AVERROR(EAGAIN)) r = avcodec_send_packet(c, packet);
  }
  av_frame_free(&frame);
  return r >= 0;
}

// Carries out a pending seek, decodes until fifo_ holds Size bytes or the input ends, then copies
// out what there is. During playback it runs under crit_.
int TAVAudioFile::Read(void* Buffer, int Size)
{
  if (!opened_ || track_ < 0 || Size <= 0) return 0;
  if (seek_pending_) {
    seek_pending_ = false;
    // A failed seek leaves both the reported position and the queued audio as they were.
    if (SeekTo(pending_seek_)) playback_position_ = pending_seek_;
  }
  const int stream_index = tracks_.Tracks(track_).StreamIndex;
  const AVStream* st = format_->streams[stream_index];
  AVPacket* packet = av_packet_alloc();
  while (fifo_.size() - fifo_head_ < static_cast<std::size_t>(Size) && !input_ended_ && packet) {
    int r;
    try {
      r = ReadInputPacket(packet);
    } catch (...) {
      r = -1;
    }
    if (r < 0) {
      // An error or exception counts as the end too. The flag stops later calls from reading on,
      // until a seek or PrepareRead clears it.
      input_ended_ = true;
      DecodePacket(nullptr); // frames the decoder still holds
      break;
    }
    if (packet->stream_index == stream_index) {
      if (packet->pts != AV_NOPTS_VALUE)
        playback_position_ = av_rescale_q(packet->pts, st->time_base, AV_TIME_BASE_Q);
      DecodePacket(packet);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  const std::size_t n = std::min(fifo_.size() - fifo_head_, static_cast<std::size_t>(Size));
  if (n > 0) std::memcpy(Buffer, fifo_.data() + fifo_head_, n); // an empty queue has no data pointer
  fifo_head_ += n;
  // Erasing moves the remaining bytes, so it waits until over half are used. With 50000 bytes
  // queued and reads of 18432, the first leaves the head at 18432; the second brings it to 36864,
  // past 25000, and the last 13136 bytes move to the front.
  if (fifo_head_ > fifo_.size() / 2) {
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_head_));
    fifo_head_ = 0;
  }
  return static_cast<int>(n);
}

// Reads every packet from start to end without decoding, so it can take long on a big file. It
// returns 0 while playing; a non-zero result is kept until the next Open.
std::int64_t TAVAudioFile::GetAccurateDuration(int StreamIndex)
{
  if (accurate_duration_ != 0) return accurate_duration_;
  if (!opened_ || StreamIndex < 0 || StreamIndex >= tracks_.Count() || playing_) return 0;
  TAvAudioTrack& t = tracks_.Tracks(StreamIndex);
  const bool was_open = t.decoder != nullptr;
  t.SelectForPlay = true;
  if (!OpenDecoder()) return 0;
  const int keep_track = track_;
  // SeekTo and its decoder restart work on track_, so it points to the measured track until the
  // end of this method.
  track_ = StreamIndex;
  SeekTo(0);
  const AVStream* st = format_->streams[t.StreamIndex];
  const int frame_size = t.decoder->frame_size > 0 ? t.decoder->frame_size : st->codecpar->frame_size;
  std::int64_t count = 0, min_pts = INT64_MAX, last_pts = 0, samples = 0;
  AVPacket* packet = av_packet_alloc();
  while (packet && ReadInputPacket(packet) >= 0) {
    if (packet->stream_index == t.StreamIndex) {
      ++count;
      if (packet->pts != AV_NOPTS_VALUE) {
        const std::int64_t pts = av_rescale_q(packet->pts, st->time_base, AV_TIME_BASE_Q);
        min_pts = std::min(min_pts, pts);
        last_pts = pts;
      }
      samples += frame_size;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // With a missing or small frame size the timestamps decide. last_pts is where the last packet
  // starts, so the span is stretched by one part in count: 100 packets 20 ms apart span 1980000,
  // giving 1980000 * 101 / 100 = 1999800 microseconds.
  if (frame_size < 256) {
    accurate_duration_ = count > 0 && min_pts != INT64_MAX ? (last_pts - min_pts) * (count + 1) / count : 0;
  } else if (t.SampleRate > 0) {
    // Otherwise packets times frame size give the length: 1000 packets of 1024 samples at 48000 Hz
    // make 21333333 microseconds.
    accurate_duration_ = samples * AV_TIME_BASE / t.SampleRate;
  }
  if (!was_open) avcodec_free_context(&t.decoder);
  // The scan left the demuxer at the end of the input, so it is taken back to the last known
  // position.
  SeekTo(playback_position_);
  track_ = keep_track;
  return accurate_duration_;
}

bool TAVAudioFile::SetLinearGain(float dB)
{
  resampler_.Knots.LinearGain(-100, dB);
  return true;
}

// ---- playback ----

bool TAVAudioFile::Play(int StreamIndex)
{
  if (playing_) return false;
  // A finished thread stays joinable until joined, and assigning a new std::thread over a joinable
  // one would terminate the program.
  JoinPlayThread();
  if (!PrepareRead(StreamIndex)) return false;
  {
    std::lock_guard lock(state_mutex_);
    // Cleared before the thread exists, so a wait that begins right after Play cannot mistake the
    // previous playback's end for this one's.
    thread_done_ = false;
  }
  stop_requested_ = false;
  StopSig = false;
  ImmStopSig = false;
  playing_ = true;
  // Runs on the caller's thread, before the play thread is started.
  if (OnThreadedPlayStart) OnThreadedPlayStart(this);
  std::lock_guard join(join_mutex_);
  play_thread_ = std::thread([this] { PlayThreadRun(); });
  return true;
}

void TAVAudioFile::PlayThreadRun()
{
  {
    TMCI_Out out(DeviceFactory ? DeviceFactory() : CreateAlsaDevice(OutputDevice));
    const int channels = DesiredChannelCount;
    if (out.open(DesiredSampleRate, channels, 16, kPlayBlockFrames, kPlayBlocks, kPlayChannelFlags)) {
      const int size = kPlayBlockFrames * channels * 2;
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
      int got = size;
      // Read returns less than a full block only at the end of the input, so a short block is
      // still written and then ends the loop.
      while (!StopSig && !ImmStopSig && got == size) {
        {
          std::lock_guard lock(crit_);
          got = Read(buffer.data(), size);
        }
        // Written without crit_, so Stop and SetPlaybackPosition need not wait while the device
        // takes the block.
        out.rawwrite(buffer.data(), got);
        std::lock_guard lock(crit_);
        if (ImmStopSig) out.flush();
      }
      if (ImmStopSig)
        out.flush();
      else
        out.SendLast();
    }
  } // the output drains what is queued before it closes
  {
    std::lock_guard lock(crit_);
    FinishRead();
    CloseDecoder();
  }
  // Linking to the next file is meant for a natural end; Stop or a timed-out wait sets
  // stop_requested_ and suppresses it.
  const bool link = !stop_requested_ && OnLinkToNext;
  playing_ = false;
  if (link)
    CallWhenPlayThreadIsFreed([this] {
      if (OnLinkToNext) OnLinkToNext(this);
    });
  // Runs on the play thread before thread_done_ is set, so the callback must not wait for playback
  // to finish: that wait would never end.
  if (OnThreadedPlayStop) OnThreadedPlayStop(this);
  std::lock_guard lock(state_mutex_);
  thread_done_ = true;
  state_cv_.notify_all();
}

// join_mutex_ keeps two callers from joining the same thread. The play thread itself passes
// through without joining.
void TAVAudioFile::JoinPlayThread()
{
  std::lock_guard lock(join_mutex_);
  if (play_thread_.joinable() && play_thread_.get_id() != std::this_thread::get_id()) play_thread_.join();
}

void TAVAudioFile::JoinWakeThreads()
{
  // The list is swapped out under the lock and joined outside it, because the wake threads need
  // state_mutex_ themselves before they can finish.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_mutex_);
    threads.swap(wake_threads_);
  }
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
}

// Returns without waiting for the thread to end. Taking crit_ means a Read in progress completes
// first; the play loop then sees the flag before its next block.
bool TAVAudioFile::Stop()
{
  if (!playing_) return false;
  stop_requested_ = true;
  std::lock_guard lock(crit_);
  ImmStopSig = true;
  return true;
}

// thread_done_ starts as true, so a player that never played returns true at once. Must not be
// called from the play thread, which sets that flag as its last act.
bool TAVAudioFile::WaitUntilPlayFinishes(int TimeoutMs)
{
  {
    std::unique_lock lock(state_mutex_);
    if (thread_done_) {
      lock.unlock();
      JoinPlayThread();
      return true;
    }
    if (state_cv_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return thread_done_; })) {
      lock.unlock();
      JoinPlayThread();
      return true;
    }
  }
  // Too slow: ask the thread to stop at once and wait for it; it checks between blocks.
  stop_requested_ = true;
  {
    std::lock_guard lock(crit_);
    ImmStopSig = true;
  }
  {
    std::unique_lock lock(state_mutex_);
    state_cv_.wait(lock, [this] { return thread_done_; });
  }
  JoinPlayThread();
  return false;
}

// Runs proc on a new thread once the play thread has ended and been joined. Returns false, without
// calling proc, when there is no play thread to wait for. The new thread uses this object, which
// is why the destructor joins it.
bool TAVAudioFile::CallWhenPlayThreadIsFreed(std::function<void()> proc)
{
  std::lock_guard lock(state_mutex_);
  if (thread_done_ && !play_thread_.joinable()) return false;
  wake_threads_.emplace_back([this, proc = std::move(proc)] {
    {
      std::unique_lock lock(state_mutex_);
      state_cv_.wait(lock, [this] { return thread_done_; });
    }
    JoinPlayThread();
    proc();
  });
  return true;
}

// ---- sound queue ----

TSoundQueue::TSoundQueue() : thread_([this] { Run(); }) {}

TSoundQueue::~TSoundQueue()
{
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    for (Request& r : requests_)
      if (r.done) *r.done = true;
    requests_.clear();
  }
  cv_.notify_all();
  // The thread may be waiting for a sound to end: end it now.
  player_.Stop();
  if (thread_.joinable()) thread_.join();
}

void TSoundQueue::Post(const std::string& name, bool wait, std::function<void()> failed)
{
  // The flag is shared by the caller and the request, so it outlives whichever lets go first. It
  // stays null for a request that nobody waits on.
  auto done = wait ? std::make_shared<bool>(false) : nullptr;
  std::unique_lock lock(mutex_);
  // During shutdown the request is ignored and failed is not called.
  if (quit_) return;
  requests_.push_back({name, std::move(failed), wait, done});
  cv_.notify_all();
  if (done) cv_.wait(lock, [&] { return *done; });
}

bool TSoundQueue::WaitQueued(int timeout_ms)
{
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: a request already taken out may still be waiting for its turn,
  // which busy_ covers. Returns false on time-out.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return requests_.empty() && !busy_; });
}

// Takes requests in order until quit_ is set. cv_ serves this loop, Post and WaitQueued alike, so
// changes are announced with notify_all.
void TSoundQueue::Run()
{
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || !requests_.empty(); });
    if (quit_) return;
    Request r = std::move(requests_.front());
    requests_.pop_front();
    // Set before the lock is released; otherwise WaitQueued could see an empty queue and an idle
    // thread while this request has yet to start.
    busy_ = true;
    // Playing and the failed callback run without mutex_, so new sounds can be posted meanwhile,
    // even from the callback. It must not post with wait, though, as this very thread would have
    // to set the flag it waits for.
    lock.unlock();
    bool played = false, quitting = false;
    // A sound still playing finishes first; when it will not, the new one is dropped.
    const bool ended = player_.WaitUntilPlayFinishes(20000);
    {
      std::lock_guard check(mutex_);
      // Looked at again because the wait above can last long and the destructor may have started
      // during it.
      quitting = quit_;
      played = ended && !quit_;
    }
    if (played) {
      player_.Stop();
      player_.Close();
      player_.SetFileName(r.name);
      if (!player_.Open() || !player_.Play(0)) {
        // Nothing will play: report the end now so that no one waits for it.
        if (r.failed) r.failed();
      } else if (r.wait) {
        player_.WaitUntilPlayFinishes(30000);
      }
    } else if (r.failed && !quitting) {
      // Dropped: its end is told all the same, since whoever asked for it waits for that.
      r.failed();
    }
    lock.lock();
    busy_ = false;
    // Set whether the sound played, failed or was dropped, so a caller waiting in Post returns in
    // each case.
    if (r.done) *r.done = true;
    cv_.notify_all();
  }
}

} // namespace qv
