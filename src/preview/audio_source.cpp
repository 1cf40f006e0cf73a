/*
 * Opens a media file through FFmpeg, decodes its selected audio streams to interleaved samples and
 * can play them on a thread of its own. The calls build on each other: SetFileName, Open, one of
 * the InitRead variants, then ReadFrame or Play. Both ReadFrame overloads get their data through
 * NextPacket, which also carries out pending seeks and keeps the playback position. The play
 * thread reads under FPlayCritS, which Stop, SetPlayback_position and Mci_Playback_Position take
 * too, and passes the samples through the stream's processor chain to the sound output. Close
 * signals that thread first, then frees decoders, demuxer and input in that order.
 */
#include "preview/audio_source.h"

#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "input/cluster_avio.h"
#include "project/stream_base.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>

namespace qv {

namespace {

constexpr int kProbeSize = 0x40000;
// Size in bytes of the play thread's buffer. It has to hold all frames decoded from one packet,
// since ReadFrame leaves out a frame that does not fit.
constexpr int kPlayBufferSize = 6'144'000;
constexpr std::uint32_t kPlayChannelFlags = 0x1377;

// Compares ext with whole entries of a comma-separated list, so "mp" does not match "mp2,mp3".
// Only the list is lowered here: ext must arrive in lower case and without its dot.
bool ExtensionListed(const char* list, const std::string& ext)
{
  if (!list || ext.empty()) return false;
  const std::string all = AsciiLower(list);
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = all.find(',', from);
    if (all.substr(from, comma == std::string::npos ? std::string::npos : comma - from) == ext) return true;
    if (comma == std::string::npos) return false;
    from = comma + 1;
  }
}

} // namespace

// A native layout passes its mask through only when every bit is below bit 18 and the bit count
// equals the channel count: 0x3F with 6 channels stays 0x3F. Any other layout gets a mask chosen
// from the channel count alone.
std::uint32_t SpeakerMaskOf(const AVChannelLayout& layout)
{
  // Wave speaker bits and FFmpeg's native channel bits agree for the first 18 positions.
  if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask < (1u << 18) &&
      std::popcount(layout.u.mask) == layout.nb_channels)
    return std::uint32_t(layout.u.mask);
  return ChannelMaskForCount(layout.nb_channels);
}

// Planar and packed variants give the same code, because InterleaveFrame delivers both
// interleaved. A format the lookup flags as raw gives 0.
AUDIO_DATA_FORMAT AudioDataFormatOf(int av_sample_format)
{
  bool raw = false;
  const AUDIO_DATA_FORMAT packed =
      AudioFormatCodeForSampleFormat(av_get_packed_sample_fmt(AVSampleFormat(av_sample_format)), raw);
  return raw ? AUDIO_DATA_FORMAT(0) : packed;
}

// Returns the bytes written, or 0 when the frame is empty or larger than room; a frame is never
// written in part. 1024 stereo float samples need 4 * 2 * 1024 = 8192 bytes. The product is taken
// in 64 bits so that the comparison with room cannot overflow.
int InterleaveFrame(const AVFrame& frame, std::uint8_t* dst, int room)
{
  const auto fmt = AVSampleFormat(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const int size = av_get_bytes_per_sample(fmt);
  if (size <= 0 || channels <= 0 || frame.nb_samples <= 0) return 0;
  const std::int64_t bytes = std::int64_t(size) * channels * frame.nb_samples;
  if (bytes > room) return 0;
  if (!av_sample_fmt_is_planar(fmt)) {
    std::memcpy(dst, frame.extended_data[0], std::size_t(bytes));
    return int(bytes);
  }
  // Planar decoders (fltp, s16p, s32p) deliver one plane per channel.
  for (int c = 0; c < channels; ++c) {
    // extended_data, unlike data, also reaches the planes beyond the eighth channel. Channel c
    // starts at c * size and moves on by size * channels: for stereo float the left samples go to
    // bytes 0, 8, 16 and the right ones to 4, 12, 20.
    const std::uint8_t* src = frame.extended_data[c];
    std::uint8_t* d = dst + std::size_t(c) * std::size_t(size);
    for (int i = 0; i < frame.nb_samples; ++i, src += size, d += std::size_t(size) * std::size_t(channels))
      std::memcpy(d, src, std::size_t(size));
  }
  return int(bytes);
}

// ---- one stream ----

TAudioFile_IO::TAudioFile_IO() : FChannels(std::make_unique<TAudioIO>(this)) {}

TAudioFile_IO::~TAudioFile_IO()
{
  if (decoder) avcodec_free_context(&decoder);
}

// Copies the stream's format into Channels(), where Match later compares against it. FileStream is
// borrowed: the stream belongs to the format context. Each property falls back to the header by
// itself, so a decoder that knows its rate but not yet its layout gives a mix of both.
void TAudioFile_IO::Build(AVStream* src)
{
  if (!src) return;
  StreamIndex = src->index;
  FileStream = src;
  const AVCodecParameters* par = src->codecpar;
  // An open decoder knows what it delivers; before that the stream's header tells.
  const AVChannelLayout& layout =
      decoder && decoder->ch_layout.nb_channels > 0 ? decoder->ch_layout : par->ch_layout;
  const int format = decoder && decoder->sample_fmt != AV_SAMPLE_FMT_NONE ? decoder->sample_fmt : par->format;
  const int rate = decoder && decoder->sample_rate > 0 ? decoder->sample_rate : par->sample_rate;
  FChannels->set_mask(SpeakerMaskOf(layout));
  FChannels->set_format(AudioDataFormatOf(format));
  FChannels->sample_rate = rate;
  FChannels->set_buffer_size(decoder && decoder->frame_size > 0 ? decoder->frame_size : par->frame_size);
  bitrate = par->bit_rate;
}

// Picks its values by the same decoder-first rule as Build, so false means that the format has
// changed since the last Build and the description must be renewed. A null stream never matches.
bool TAudioFile_IO::Match(AVStream* src) const
{
  if (!src) return false;
  const AVCodecParameters* par = src->codecpar;
  const AVChannelLayout& layout =
      decoder && decoder->ch_layout.nb_channels > 0 ? decoder->ch_layout : par->ch_layout;
  const int format = decoder && decoder->sample_fmt != AV_SAMPLE_FMT_NONE ? decoder->sample_fmt : par->format;
  const int rate = decoder && decoder->sample_rate > 0 ? decoder->sample_rate : par->sample_rate;
  return rate == FChannels->sample_rate && AudioDataFormatOf(format) == FChannels->format() &&
         layout.nb_channels == FChannels->channel_count() && SpeakerMaskOf(layout) == FChannels->mask();
}

// ---- the source ----

TAudioSource::TAudioSource()
    : FFileCluster(std::make_unique<TFileCluster>()), FPhysicalFileCluster(std::make_unique<TFileCluster>())
{
}

TAudioSource::~TAudioSource()
{
  Stop(true);
  JoinPlayThread();
  Close();
}

// PlayThreadRun passes lambdas that capture its locals by reference and reads their result
// straight afterwards, so RunOnGuiThread must not return before f has run.
void TAudioSource::gui(const std::function<void()>& f)
{
  if (RunOnGuiThread)
    RunOnGuiThread(f);
  else
    f();
}

// Closes the current file but opens nothing. The physical cluster is left empty because Open
// builds it once the format is known; with an empty list, Open returns false.
void TAudioSource::SetFileName(const std::string& value)
{
  Close();
  const std::vector<std::string> parts = SplitFileList(value);
  FPhysicalFileCluster->Clear();
  FFileCluster->Clear();
  if (!parts.empty()) FFileCluster->BuildMultiFileCluster(parts);
}

std::string TAudioSource::FileName() const
{
  return FFileCluster->Count() > 0 ? FFileCluster->Files(0)->GetFileName() : std::string();
}

int TAudioSource::PartCount() const
{
  return FFileCluster->Count();
}

std::string TAudioSource::FormatName() const
{
  return FFile_iformat ? FFile_iformat->name : "";
}

// Scores every demuxer on the start of the first part and returns the best, or nullptr when none
// scores above 0 or the file cannot be read. On a tie the demuxer met first stays.
const AVInputFormat* TAudioSource::find_file_format()
{
  const std::string first = FileName();
  if (first.empty() || !UniFileExists(first)) return nullptr;
  // Zero padding behind the bytes read: a short file leaves the rest of the probe defined.
  std::vector<std::uint8_t> buf(kProbeSize + AVPROBE_PADDING_SIZE, 0);
  int got = 0;
  try {
    TFileCluster single;
    single.BuildSingleFileCluster(first);
    auto rs = single.GetReadStream();
    if (!rs) return nullptr;
    // Read may deliver less than asked for, so it is repeated until the buffer is full or the file
    // ends.
    while (got < kProbeSize) {
      const std::int64_t n = rs->Read(buf.data() + got, kProbeSize - got);
      if (n <= 0) break;
      got += int(n);
    }
  } catch (...) {
    return nullptr;
  }
  std::string ext = AsciiLower(UniExtractFileExt(first, true));
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  AVProbeData pd{first.c_str(), buf.data(), got, nullptr};
  const AVInputFormat* best = nullptr;
  int best_score = 0;
  void* it = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
    // A matching extension adds 25 to a content score and counts 50 for a demuxer without a probe
    // function. Content that scores 60 therefore reaches 85 with the right extension and beats a
    // match by extension alone.
    const bool ext_match = ExtensionListed(f->extensions, ext);
    int score;
    if (f->read_probe)
      score = f->read_probe(&pd) + (ext_match ? 25 : 0);
    else
      score = ext_match ? 50 : 0;
    if (score > best_score) {
      best_score = score;
      best = f;
    }
    // FFmpeg's top probe score is 100, so 125 means a full content match with the right extension,
    // which no later demuxer can beat.
    if (score > 124) break;
  }
  return best;
}

// Detects the format unless one is given, opens the input and lists its audio streams; decoders
// wait for InitRead. Close has to come before FStreams is emptied, since it stops the play thread
// and frees the decoders through that list. On failure the context and FIo are released again, and
// FLast_Error holds FFmpeg's code if the library call failed.
bool TAudioSource::Open(const AVInputFormat* file_format)
{
  Close();
  FStreams.clear();
  FHasAudio = FHasVideo = FHasSubtitle = FHasData = FHasUnknown = false;
  Fplayback_position = 0;
  if (FFileCluster->Count() == 0) return false;
  FFile_iformat = file_format ? file_format : find_file_format();
  if (!FFile_iformat) return false;
  Fseekable = (FFile_iformat->flags & AVFMT_NOTIMESTAMPS) == 0;

  FPhysicalFileCluster->Clear();
  // The format of this name skips the VOB set lookup, so its physical cluster is copied from the
  // files as given.
  if (std::string(FFile_iformat->name) != "IFO/VOB/BUP")
    FPhysicalFileCluster->BuildVobSetReaderCluster(FileName(), false);
  // A name that is no part of a VOB set is read as the caller named it.
  if (FPhysicalFileCluster->Count() == 0) FPhysicalFileCluster->Assign(*FFileCluster);

  std::unique_ptr<TStream> rs;
  try {
    rs = FPhysicalFileCluster->GetReadStream();
  } catch (...) {
  }
  if (!rs) return false;
  FIo = TStreamAvio::Create(std::move(rs), false, 32768);
  if (!FIo) return false;
  Finput_context = avformat_alloc_context();
  if (!Finput_context) {
    FIo.reset();
    return false;
  }
  // The demuxer reads its bytes through FIo; the file name passed below just names the input. With
  // AVFMT_FLAG_CUSTOM_IO, closing the context leaves pb alone, so FIo must outlive the context and
  // is released after it.
  Finput_context->pb = FIo->context();
  Finput_context->flags |= AVFMT_FLAG_CUSTOM_IO;
  FLast_Error = avformat_open_input(&Finput_context, FileName().c_str(), FFile_iformat, nullptr);
  if (FLast_Error < 0) {
    Finput_context = nullptr; // freed by the library
    FIo.reset();
    return false;
  }
  try {
    FLast_Error = avformat_find_stream_info(Finput_context, nullptr);
  } catch (...) {
    FLast_Error = -1;
  }
  if (FLast_Error < 0) {
    avformat_close_input(&Finput_context);
    FIo.reset();
    return false;
  }
  FOpened = true;
  // An unknown duration is a negative number in FFmpeg and becomes 0 here, which lets the first
  // audio stream with a length of its own supply it below: 480000 units of 1/48000 s give
  // 10,000,000 microseconds.
  FDuration = Finput_context->duration > 0 ? Finput_context->duration : 0;
  FAccurate_Duration = 0;
  // Indexed by container stream index, with null for streams that are not audio, while FStreams
  // holds audio streams alone. With video at 0 and audio at 1 and 2, the table is {null, a, b} and
  // FStreams is {a, b}.
  FStreamsTable.assign(Finput_context->nb_streams, nullptr);
  for (unsigned i = 0; i < Finput_context->nb_streams; ++i) {
    AVStream* st = Finput_context->streams[i];
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      FHasVideo = true;
      break;
    case AVMEDIA_TYPE_DATA:
      FHasData = true;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      FHasSubtitle = true;
      break;
    case AVMEDIA_TYPE_AUDIO: {
      FHasAudio = true;
      auto item = std::make_unique<TAudioFile_IO>();
      item->Build(st);
      // This codec context serves just to format the description and is not opened for decoding.
      if (AVCodecContext* c = avcodec_alloc_context3(nullptr)) {
        char text[1024] = {};
        if (avcodec_parameters_to_context(c, st->codecpar) >= 0) avcodec_string(text, sizeof text, c, 0);
        item->Description = text;
        avcodec_free_context(&c);
      }
      if (FDuration == 0 && st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        FDuration = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
      FStreamsTable[i] = item.get();
      FStreams.push_back(std::move(item));
      break;
    }
    default:
      FHasUnknown = true;
      break;
    }
  }
  return true;
}

// Can be called with nothing open and returns whether a file was open. The input is closed before
// FIo, through which it reads. The FStreams entries stay until the next Open.
bool TAudioSource::Close()
{
  Stop(true);
  JoinPlayThread();
  FStreamsTable.clear();
  Close_Decoders();
  const bool was_open = FOpened;
  if (Finput_context) avformat_close_input(&Finput_context);
  FIo.reset();
  av_packet_free(&FPkt);
  av_frame_free(&FFrame);
  FOpened = false;
  FSt = nullptr;
  return was_open;
}

// Opens a decoder for each selected stream that has none. It is all or nothing: one failure closes
// every decoder, including those opened earlier. Returns true only if at least one selected stream
// has an open decoder.
bool TAudioSource::Open_Decoders()
{
  bool ok = true;
  for (auto& item : FStreams) {
    if (!item->SelectForPlay || item->Opened() || !item->FileStream) continue;
    const AVCodec* codec = avcodec_find_decoder(item->FileStream->codecpar->codec_id);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (c) {
      FLast_Error = avcodec_parameters_to_context(c, item->FileStream->codecpar);
      c->pkt_timebase = item->FileStream->time_base;
      if (thread_count > 1) c->thread_count = thread_count;
      if (FLast_Error >= 0) FLast_Error = avcodec_open2(c, codec, nullptr);
    }
    if (!c || FLast_Error < 0) {
      if (c) avcodec_free_context(&c);
      ok = false;
      break;
    }
    item->decoder = c;
    // Drops the frame size that Build stored as buffer size, so the ReadFrame overload that
    // collects samples in this buffer allocates it on the first frame.
    item->Channels().set_buffer_size(0);
  }
  if (!ok) Close_Decoders();
  bool any = false;
  for (auto& item : FStreams)
    any = any || (item->SelectForPlay && item->Opened());
  FRead_Initialized = ok && any;
  FSt = nullptr;
  if (!FPkt) FPkt = av_packet_alloc();
  if (!FFrame) FFrame = av_frame_alloc();
  av_packet_unref(FPkt);
  return FRead_Initialized;
}

// Leaves the SelectForPlay flags as they are, so a following InitRead() opens the same streams
// again.
bool TAudioSource::Close_Decoders()
{
  bool any = false;
  for (auto& item : FStreams)
    if (item->decoder) {
      avcodec_free_context(&item->decoder);
      any = true;
    }
  FRead_Initialized = false;
  return any;
}

// Uses the SelectForPlay flags already set. Like all the variants below, it returns at once when
// decoders are ready, so a new selection takes effect only after Close_Decoders.
bool TAudioSource::InitRead()
{
  if (FRead_Initialized) return true;
  return Open_Decoders();
}

// Takes a container stream index, not a position among the audio streams. A negative index selects
// the first audio stream without clearing flags set before; any other index selects exactly that
// stream, or none if it is not audio.
bool TAudioSource::InitRead(int audiostream_index)
{
  if (FRead_Initialized) return true;
  if (audiostream_index < 0 && !FStreams.empty())
    FStreams.front()->SelectForPlay = true;
  else
    for (auto& item : FStreams)
      item->SelectForPlay = item->StreamIndex == audiostream_index;
  return Open_Decoders();
}

bool TAudioSource::InitRead(const std::vector<int>& stream_indexes)
{
  if (FRead_Initialized) return true;
  for (auto& item : FStreams)
    item->SelectForPlay =
        std::find(stream_indexes.begin(), stream_indexes.end(), item->StreamIndex) != stream_indexes.end();
  return Open_Decoders();
}

// Here n counts audio streams alone: in a file with video at 0 and audio at 1, n = 0 picks the
// stream that InitRead(1) picks.
bool TAudioSource::InitReadByAudioStreamIndex(int n)
{
  if (FRead_Initialized) return true;
  for (int i = 0; i < StreamCount(); ++i)
    FStreams[std::size_t(i)]->SelectForPlay = i == n;
  return Open_Decoders();
}

// Selects just the first valid entry: with two audio streams, {7, 1, 0} picks 1. Without a valid
// entry the selection is cleared and the result is false.
bool TAudioSource::InitReadByAudioStreamIndex(const std::vector<int>& list)
{
  if (FRead_Initialized) return true;
  for (int n : list)
    if (n >= 0 && n < StreamCount()) return InitReadByAudioStreamIndex(n);
  for (auto& item : FStreams)
    item->SelectForPlay = false;
  return Open_Decoders();
}

// index counts down on selected streams alone: with flags {no, yes, yes}, index 1 returns the
// third. Returns nullptr past the last one.
TAudioFile_IO* TAudioSource::GetPlayStream(int index)
{
  for (auto& item : FStreams)
    if (item->SelectForPlay && index-- == 0) return item.get();
  return nullptr;
}

// Records the request in microseconds; NextPacket seeks before its next read, and a later request
// replaces a waiting one. The lock lets the play thread see position and flag together.
void TAudioSource::SetPlayback_position(std::int64_t us)
{
  std::lock_guard lock(FPlayCritS);
  Fseek_position = us;
  Fseek_pending = true;
}

// Seeks by the clock of container stream 0, so at_pos is converted to its time base: 2,000,000
// microseconds at 1/90000 become 180000. The decoders are flushed because they may still hold data
// from the old position. One packet is then read to learn where the seek landed, and its end time
// is returned; at_pos comes back if that time is unknown, and 0 without any seek if no decoder is
// open.
std::int64_t TAudioSource::do_seek(std::int64_t at_pos)
{
  if (!FSt)
    for (TAudioFile_IO* item : FStreamsTable)
      if (item && item->Opened()) {
        FSt = item;
        break;
      }
  if (!FSt || !Finput_context || Finput_context->nb_streams == 0) return 0;
  const AVStream* first = Finput_context->streams[0];
  const std::int64_t target = av_rescale_q(at_pos, AV_TIME_BASE_Q, first->time_base);
  FLast_Error = av_seek_frame(Finput_context, 0, target, AVSEEK_FLAG_BACKWARD);
  for (auto& item : FStreams)
    if (item->decoder) avcodec_flush_buffers(item->decoder);
  AVPacket* pkt = av_packet_alloc();
  std::int64_t result = at_pos;
  if (pkt && av_read_frame(Finput_context, pkt) >= 0 && pkt->pts != AV_NOPTS_VALUE) {
    const AVStream* st = Finput_context->streams[pkt->stream_index];
    result = av_rescale_q(pkt->pts + pkt->duration, st->time_base, AV_TIME_BASE_Q);
  }
  av_packet_free(&pkt);
  return result;
}

// Feeds one packet of a selected stream to its decoder and leaves that stream in FSt and stream.
// Packets of other streams, and those the decoder refuses, are passed over; false means that
// reading ended or failed. Callers must drain the decoder after each success, or it may refuse the
// next packet. keep_time belongs to the overload that counts decoded samples; with false, a packet
// without a time leaves the position unchanged.
bool TAudioSource::NextPacket(TAudioFile_IO*& stream, bool keep_time)
{
  if (Fseek_pending) {
    do_seek(Fseek_position);
    Fplayback_position = Fseek_position;
    Fseek_pending = false;
  }
  for (;;) {
    if (av_read_frame(Finput_context, FPkt) < 0) return false;
    const int index = FPkt->stream_index;
    FSt =
        index >= 0 && std::size_t(index) < FStreamsTable.size() ? FStreamsTable[std::size_t(index)] : nullptr;
    stream = FSt;
    if (!FSt || !FSt->Opened()) {
      av_packet_unref(FPkt);
      continue;
    }
    const int rate = std::max(1, FSt->decoder->sample_rate);
    if (FPkt->dts == AV_NOPTS_VALUE || FPkt->dts < 0) {
      // No time of its own: one frame on from the last packet that had one.
      if (keep_time)
        Fplayback_position = FLastValidPts + (FSamplesSinceLastValidPts - FLastFrameSize) * 1'000'000 / rate;
    } else {
      const std::int64_t pts = FPkt->pts != AV_NOPTS_VALUE ? FPkt->pts : FPkt->dts;
      Fplayback_position = av_rescale_q(pts, FSt->FileStream->time_base, AV_TIME_BASE_Q);
      FLastValidPts = Fplayback_position;
      FSamplesSinceLastValidPts = 0;
      FLastFrameSize = 0;
    }
    const int sent = avcodec_send_packet(FSt->decoder, FPkt);
    av_packet_unref(FPkt);
    if (sent >= 0) return true;
  }
}

// Returns the bytes written, 0 at the end. All frames of a packet are appended one after another,
// and packets are read until at least one frame comes out, since a decoder may need several first.
// data_size must have room for all frames of a packet.
int TAudioSource::ReadFrame(TAudioFile_IO*& stream, std::uint8_t* data_buff, int data_size)
{
  if (!FOpened || !FRead_Initialized || !data_buff) return 0;
  int total = 0;
  while (total == 0) {
    if (!NextPacket(stream, true)) return total;
    while (avcodec_receive_frame(FSt->decoder, FFrame) >= 0) {
      const int n = InterleaveFrame(*FFrame, data_buff + total, data_size - total);
      if (n > 0) {
        total += n;
        FLastFrameSize = FFrame->nb_samples;
        FSamplesSinceLastValidPts += FFrame->nb_samples;
      }
      av_frame_unref(FFrame);
    }
  }
  return total;
}

// Appends the decoded samples to the stream's own Channels() buffer, where they pile up until the
// caller lowers the sample count.
bool TAudioSource::ReadFrame(TAudioFile_IO*& stream)
{
  if (!FOpened || !FRead_Initialized) return false;
  bool any = false;
  while (!any) {
    if (!NextPacket(stream, false)) return false;
    while (avcodec_receive_frame(FSt->decoder, FFrame) >= 0) {
      TAudioIO& io = FSt->Channels();
      // The description follows what the decoder delivers.
      if (io.sample_count() == 0 && !FSt->Match(FSt->FileStream)) {
        io.set_buffer_size(0);
        FSt->Build(FSt->FileStream);
      }
      const int frame_bytes = io.one_sample_bytesize();
      const int rate = std::max(1, io.sample_rate);
      if (frame_bytes > 0) {
        const int held = io.sample_count();
        const std::int64_t free_bytes = std::int64_t(io.buffer_size() - held) * frame_bytes;
        const std::int64_t needed = std::int64_t(FFrame->nb_samples) * frame_bytes;
        // Grows when less than one second or 192000 bytes, whichever is larger, would be free. At
        // 48 kHz stereo 16-bit (4 bytes a sample) with nothing held, the new size is max(48000,
        // 384000, frame) = 384000 samples, eight seconds, so that growing stays rare. Samples
        // already held must survive AllocBuffer, as their count is put back right after it.
        if (free_bytes < std::max<std::int64_t>(std::int64_t(rate) * frame_bytes, 192000) ||
            free_bytes < needed) {
          const std::int64_t grow = std::max<std::int64_t>(
              {(std::int64_t(held) * frame_bytes + 192000) / frame_bytes, std::int64_t(held) + 8 * rate,
               std::int64_t(held) + FFrame->nb_samples});
          io.set_own_buffer(true);
          io.AllocBuffer(int(grow));
          io.set_sample_count(held);
        }
        const int n = InterleaveFrame(
            *FFrame, io.interleaved_audio_data() + std::size_t(held) * std::size_t(frame_bytes),
            int(std::int64_t(io.buffer_size() - held) * frame_bytes));
        if (n > 0) {
          io.set_sample_count(held + n / frame_bytes);
          any = true;
        }
      }
      av_frame_unref(FFrame);
    }
  }
  return true;
}

// ---- playing ----

void TAudioSource::Play()
{
  std::lock_guard lock(FPlayCritS);
  if (FPlayRunning) return;
  // A thread that ended by itself is still joinable, and assigning a new std::thread over it would
  // terminate the program.
  JoinPlayThread();
  FSignal = PS_PLAY;
  FDeviceFailed = false;
  // Set before the thread starts, so Playing() does not depend on how soon it runs and a second
  // Play starts no second thread.
  FPlayRunning = true;
  FPlayThread = std::thread([this] { PlayThreadRun(); });
}

// Only sets the signal, which the play thread looks at before its next read; use WaitForEnd to
// wait. Returns false when nothing is playing.
bool TAudioSource::Stop(bool instant)
{
  std::lock_guard lock(FPlayCritS);
  if (!FPlayRunning) return false;
  FSignal = instant ? PS_IMMEDIAT_STOP : PS_STOP;
  return true;
}

bool TAudioSource::Playing() const
{
  return FPlayRunning.load();
}

// Without RunOnGuiThread the callbacks run on the play thread itself, and one that calls Close
// gets here; a thread cannot join itself.
void TAudioSource::JoinPlayThread()
{
  if (FPlayThread.joinable() && FPlayThread.get_id() != std::this_thread::get_id()) FPlayThread.join();
}

// Returns false on timeout, with playback still going. FPlayRunning turns false before
// OnPlaybackEnd is called, so the join can last beyond the timeout until that callback returns.
bool TAudioSource::WaitForEnd(int timeout_ms)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (FPlayRunning) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  JoinPlayThread();
  return true;
}

// Returns -1 while there is no output. FOutput is borrowed from the play thread, which clears it
// under this lock before destroying the output, so it stays valid during the call.
std::int64_t TAudioSource::Mci_Playback_Position()
{
  std::lock_guard lock(FPlayCritS);
  if (!FPlayRunning || !FOutput) return -1;
  return FOutput->AvPlaybackPosition();
}

// Needs a successful InitRead beforehand; otherwise it ends at once, still calling OnPlaybackEnd.
// Each round reads one packet's samples, builds chain and output if the format is new, and submits
// the samples.
void TAudioSource::PlayThreadRun()
{
  if (FRead_Initialized) {
    std::vector<std::uint8_t> buffer(kPlayBufferSize);
    std::unique_ptr<TMCI_Out> out;
    TAudioFile_IO* item = nullptr;
    for (;;) {
      TAudioFile_IO* st = nullptr;
      int n;
      {
        // The lock covers one read at a time, so a stop or seek takes effect between reads, and
        // the slower output work runs without it.
        std::lock_guard lock(FPlayCritS);
        if (FSignal != PS_PLAY) break;
        n = ReadFrame(st, buffer.data(), int(buffer.size()));
      }
      if (n == 0 || !st) break;
      // The chain and the device are set up for one format, so the first data, another stream or a
      // changed decoder format all need a new pair.
      if (!out || st != item || !st->Match(st->FileStream)) {
        if (out) {
          // The old format plays out before the output is rebuilt.
          item->Apc.Flush(out.get());
          out->SendLast();
          {
            std::lock_guard lock(FPlayCritS);
            FOutput = nullptr;
          }
          out.reset();
        }
        item = st;
        bool chain_ok = false;
        gui([&] {
          item->Apc.Clear();
          if (OnProcessorChainRequest) {
            OnProcessorChainRequest(*this, item->Apc, item->FileStream);
          } else {
            item->Apc.Add().set_filter_name("TInterleavedAudioReorder");
          }
          // Renews the description from the decoder, so Match holds for the next frames and the
          // input pin below gets the real format. An empty chain leaves chain_ok false, which ends
          // playback.
          item->Build(item->FileStream);
          if (item->Apc.Count() == 0) return;
          item->Apc.in_pin()->Assign(item->Channels());
          const AVCodecID codec = item->FileStream->codecpar->codec_id;
          if (codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_AC3)
            item->Apc.in_pin()->AC3_Reorder();
          else if (codec == AV_CODEC_ID_VORBIS)
            item->Apc.in_pin()->OGG_Reorder();
          // The sound output takes 16-bit samples only: other formats go through float.
          if (item->Channels().format() != AD_PCM16LE)
            for (AUDIO_DATA_FORMAT to : {AD_LINEAR32F, AD_PCM16LE}) {
              TAudioProcessor& conv = item->Apc.Add();
              conv.set_filter_name("TAudioformatConverter");
              conv.Audio_Out().set_format(to);
            }
          chain_ok = item->Apc.Init();
        });
        if (!chain_ok) break;
        out = std::make_unique<TMCI_Out>(DeviceFactory ? DeviceFactory() : nullptr);
        TAudioIO* pin = item->Apc.out_pin();
        pin->MCI_Reorder();
        if (!out->open(pin->sample_rate, pin->channel_count(), pin->sample_size() * 8, 4096, 8,
                       kPlayChannelFlags)) {
          FDeviceFailed = true;
          break;
        }
        // The chain's last pin hands its samples to the output and marks them as used by setting
        // the count to 0. The raw pointer holds because the chain is flushed before out is
        // replaced.
        TMCI_Out* target = out.get();
        pin->PostData = [target](void*, TAudioIO& io) {
          target->rawwrite(io.interleaved_audio_data(), io.sample_count() * io.one_sample_bytesize());
          io.set_sample_count(0);
        };
        // The output becomes visible to Mci_Playback_Position only once it is open. The lock lasts
        // to the end of this block.
        std::lock_guard lock(FPlayCritS);
        FOutput = out.get();
      }
      if (OnPlaybackProgress) gui([&] { OnPlaybackProgress(*this); });
      // Submit counts samples, not bytes: 8192 bytes of stereo float at 8 bytes each make 1024.
      const int frame = item->Channels().one_sample_bytesize();
      if (frame > 0 && !item->Apc.Submit(out.get(), buffer.data(), unsigned(n / frame))) break;
    }
    {
      std::lock_guard lock(FPlayCritS);
      if (out) {
        // The end of the file leaves the signal at PS_PLAY and so takes the SendLast() way, like a
        // plain stop.
        if (FSignal == PS_IMMEDIAT_STOP)
          out->flush();
        else
          out->SendLast();
      }
      FOutput = nullptr;
    }
    // Closing the output plays what it still holds.
    out.reset();
  }
  // Cleared after the output is gone, so Playing() stays true while the remaining sound plays, and
  // before the callback, which thus sees playback as ended.
  FPlayRunning = false;
  if (OnPlaybackEnd) gui([&] { OnPlaybackEnd(*this); });
}

} // namespace qv
