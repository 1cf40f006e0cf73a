#include "production/transcode_audio_feed.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "production/dvd_multiplexer.h"
#include "production/menu_snapshot.h"
#include "production/transcode_run.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>
#include <string>

namespace qv {

namespace {

constexpr int kAudioRate = 48000;
constexpr int kMaxPlanes = 64;

// Stamps encoded frames of the track and hands them to the multiplexer.
void writeAudioFrames(AudioOut& a, std::vector<TEncodedAudioFrame>& frames, int oneFrame,
                      TDvdMultiplexer& mux)
{
  const std::int64_t frameTicks = std::int64_t(a.encoder.frame_size()) * 90000 / kAudioRate;
  // The coder's first frame starts with its own priming samples, which players play: the
  // frames go that much earlier, so that the sound itself starts at its time.
  const std::int64_t priming = a.encoder.codec() ? a.encoder.codec()->initial_padding : 0;
  for (auto& f : frames) {
    TEncodedPacket p;
    // Audio is stamped one video frame after its time, as the video is.
    p.pts = p.dts =
        oneFrame + (f.frame_index * std::int64_t(a.encoder.frame_size()) - priming) * 90000 / kAudioRate;
    p.duration = static_cast<std::int32_t>(frameTicks);
    p.stream_index = a.mux_index;
    p.data = std::move(f.data);
    TDvdPacketInfo info;
    info.Pkt_Type = PKTT_AUDIO;
    info.dvd_stream_ID = static_cast<std::uint8_t>(a.mux_index - 1);
    p.info = info;
    mux.WritePacket(std::move(p));
    ++a.stream.encoded_frames;
  }
  a.stream.out_next_pts =
      std::int64_t(a.stream.encoded_frames) * a.encoder.frame_size() * 1000000 / kAudioRate;
  frames.clear();
}

// A chain block as interleaved float for the snapshot writers; null for a format they
// are not fed.
const float* interleavedFloat(AudioOut& a, TAudioIO& block)
{
  const int n = block.sample_count(), ch = block.channel_count();
  switch (block.format()) {
  case AD_PCM32F:
    return reinterpret_cast<const float*>(block.interleaved_audio_data());
  case AD_LINEAR32F:
    a.interleaved.resize(std::size_t(n) * std::size_t(ch));
    for (int c = 0; c < ch; ++c) {
      const float* src = block.float_channel(c);
      for (int i = 0; i < n; ++i)
        a.interleaved[std::size_t(i) * std::size_t(ch) + std::size_t(c)] = src[i];
    }
    return a.interleaved.data();
  case AD_PCM16LE: {
    const auto* src = reinterpret_cast<const std::int16_t*>(block.interleaved_audio_data());
    a.interleaved.resize(std::size_t(n) * std::size_t(ch));
    for (std::size_t i = 0; i < a.interleaved.size(); ++i)
      a.interleaved[i] = float(src[i]) / 32768.0f;
    return a.interleaved.data();
  }
  default:
    return nullptr;
  }
}

std::vector<TEncodedAudioFrame>& encodedScratch()
{
  static thread_local std::vector<TEncodedAudioFrame> frames;
  frames.clear();
  return frames;
}

// Sample frames in a copied packet: what the packet in hand decoded to, else a frame of the
// track's codec.
int copyFrameSamples(const AudioOut& a)
{
  int samples = a.copy_samples;
  if (samples <= 0) {
    switch (a.track.codec) {
    case AV_CODEC_ID_MP2:
      samples = 1152;
      break;
    case AV_CODEC_ID_DTS:
      samples = 512;
      break;
    default:
      samples = 1536;
      break;
    }
  }
  return samples;
}

// A packet of another rate than the disc's is left out, its time kept, so that sound of the
// disc's format that comes back stays in place; true when it is.
bool leaveOutForeign(AudioOut& a)
{
  if (a.copy_foreign) {
    if (!a.copy_dropping)
      LogAddFmt(LK_WARNING,
                "The copied audio of stream %d changes its format; its frames are left out until it "
                "is %d Hz again",
                {a.source_stream, kAudioRate});
    a.copy_dropping = true;
    if (a.copy_samples > 0 && a.copy_rate > 0)
      a.copy_ticks += std::int64_t(a.copy_samples) * 90000 / a.copy_rate;
    return true;
  }
  a.copy_dropping = false;
  return false;
}

// Where the source's sound has a hole (a cut in a recording) or runs over itself, the frames
// follow their own times once these stray from the count by more than the drift the
// encoded tracks allow: a hole stays a hole, and frames over the sound before are left out
// (true).
bool copyDrifted(AudioOut& a, std::int64_t ticks)
{
  if (a.copy_at != AV_NOPTS_VALUE) {
    const std::int64_t drift = a.copy_at - a.copy_ticks;
    const std::int64_t tolerance = AudioDriftThreshold(a.source_codec, ticks * 100 / 9) * 9 / 100;
    if (drift > tolerance) {
      a.line.report("added", a.copy_ticks * 100 / 9, double(drift) / 90.0, a.source_stream + 1);
      a.copy_ticks = a.copy_at;
    } else if (-drift > tolerance) {
      if (!a.copy_removing)
        a.line.report("removed", a.copy_ticks * 100 / 9, double(-drift) / 90.0, a.source_stream + 1);
      a.copy_removing = true;
      return true;
    }
  }
  a.copy_removing = false;
  return false;
}

// Stores a source frame of a copied track as it is, stamped after the frames before it (the
// first of each file where its sound starts on the time line).
void copyAudioPacket(AudioOut& a, const AVPacket& pkt, int oneFrame, TDvdMultiplexer& mux)
{
  if (a.copy_ticks == AV_NOPTS_VALUE || pkt.size <= 0) return; // nothing decoded yet: no time
  const int samples = copyFrameSamples(a);
  if (leaveOutForeign(a)) return;
  const std::int64_t ticks = std::int64_t(samples) * 90000 / kAudioRate;
  // A frame that a negative delay (or the file's first picture) moves before the title's
  // start is left out, unless less than half of it lies there: frames go whole, and the nearer
  // place keeps the sound.
  if (a.copy_ticks < 0 && a.copy_ticks > -ticks / 2) a.copy_ticks = 0;
  if (a.copy_ticks < 0) {
    a.copy_ticks += ticks;
    return;
  }
  if (copyDrifted(a, ticks)) return;
  TEncodedPacket p;
  p.pts = p.dts = a.copy_ticks + oneFrame;
  p.duration = static_cast<std::int32_t>(ticks);
  p.stream_index = a.mux_index;
  p.data.assign(pkt.data, pkt.data + pkt.size);
  TDvdPacketInfo info;
  info.Pkt_Type = PKTT_AUDIO;
  info.dvd_stream_ID = static_cast<std::uint8_t>(a.mux_index - 1);
  p.info = info;
  mux.WritePacket(std::move(p));
  a.copy_ticks += ticks;
  ++a.stream.encoded_frames;
}

// How a decoded frame's samples lie: its sample format, planes and bytes per sample of a plane.
struct TFrameLayout
{
  AVSampleFormat fmt;
  bool planar;
  int planes;
  std::size_t sampleBytes;
  int channels;
};

// Silence first, in blocks of at most 4096 samples; false when cancelled meanwhile.
bool submitSilence(AudioOut& a, TAudioProcessorChain& chain, const TFrameLayout& l, std::int64_t silence)
{
  const void* ptrs[kMaxPlanes];
  for (std::int64_t left = silence; left > 0;) {
    if (a.cancelled && a.cancelled()) return false;
    const int n = int(std::min<std::int64_t>(left, 4096));
    const std::size_t bytes = std::size_t(n) * l.sampleBytes;
    if (a.silence_format != l.fmt) a.silence.clear();
    a.silence_format = l.fmt;
    if (a.silence.size() < bytes * std::size_t(l.planes)) {
      a.silence.resize(bytes * std::size_t(l.planes));
      std::uint8_t* data[kMaxPlanes];
      for (int c = 0; c < l.planes; ++c)
        data[c] = a.silence.data() + std::size_t(c) * bytes;
      av_samples_set_silence(data, 0, n, l.channels, l.fmt); // unsigned 8-bit silence is not zero
    }
    for (int c = 0; c < l.planes; ++c)
      ptrs[c] = a.silence.data() + std::size_t(c) * bytes;
    if (l.planar)
      chain.SubmitPlanes(&a.stream, std::span<const void* const>(ptrs, std::size_t(l.planes)), unsigned(n));
    else
      chain.Submit(&a.stream, ptrs[0], unsigned(n));
    left -= n;
  }
  return true;
}

// Then the frame's samples that the time line keeps.
void submitSamples(AudioOut& a, TAudioProcessorChain& chain, const TFrameLayout& l, const AVFrame& frame,
                   const TAudioPlacement& place)
{
  const void* ptrs[kMaxPlanes];
  const int n = place.end - place.begin;
  if (n <= 0) return;
  const std::size_t skip = std::size_t(place.begin) * l.sampleBytes;
  if (l.planar) {
    for (int c = 0; c < l.planes; ++c)
      ptrs[c] = frame.extended_data[c] + skip;
    chain.SubmitPlanes(&a.stream, std::span<const void* const>(ptrs, std::size_t(l.planes)), unsigned(n));
  } else {
    chain.Submit(&a.stream, frame.extended_data[0] + skip, unsigned(n));
  }
}

// Hands a decoded audio frame to the track's chain, placed on the title's time line. offsetUs
// is where the current file starts on that line, startUs the source time that maps there.
// Sound from limitUs on (when given) is left out.
void feedAudio(AudioOut& a, const AVFrame& frame, AVRational timeBase, std::int64_t startUs,
               std::int64_t offsetUs, bool snapshots, std::int64_t limitUs = AV_NOPTS_VALUE)
{
  // Decoded frames already come in the speakers' own order: no codec-specific reordering.
  const TSourceAudioFormat f = SourceAudioFormatOf(frame, a.source_stream, 0);
  const std::int64_t t = toUs(frame.best_effort_timestamp, timeBase);
  const std::int64_t at = t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : Delayed(a.in, t - startUs + offsetUs);
  int samples = frame.nb_samples;
  if (limitUs != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE && f.sample_rate > 0) {
    if (at >= limitUs) return;
    samples = int(std::min<std::int64_t>(samples, (limitUs - at) * f.sample_rate / 1000000));
  }
  if (!a.file_started) {
    if (at != AV_NOPTS_VALUE)
      a.copy_ticks = a.copy_ticks == AV_NOPTS_VALUE ? at * 9 / 100 : std::max(a.copy_ticks, at * 9 / 100);
    a.file_started = true;
  }
  if (a.track.copy && a.copy_at == AV_NOPTS_VALUE && at != AV_NOPTS_VALUE) a.copy_at = at * 9 / 100;
  if (a.track.copy && !snapshots) return; // the frames go out as they are
  if (f.sample_rate <= 0 || f.channels <= 0 || samples <= 0) return;
  const TAudioProcessorChain* before = a.stream.audio_processor();
  if (!a.stream.check_audio(f))
    throw EVideoEncodeError(
        SafeFormat(LocalisedText("The audio chain of track %d can't be built"), {a.mux_index}));
  // A new format flushed the chain before: it handed on whole coder frames, the last one made
  // up with silence. The sound goes on from where that really ended.
  if (before && before != a.stream.audio_processor()) a.line.Restart(a.frames_written * 1000000 / kAudioRate);

  const std::int64_t threshold =
      a.fix_gaps ? AudioDriftThreshold(a.source_codec, std::int64_t(samples) * 1000000 / f.sample_rate)
                 : std::numeric_limits<std::int64_t>::max();
  const TAudioPlacement place = a.line.Place(at, samples, f.sample_rate, threshold, a.source_stream + 1);
  TAudioProcessorChain& chain = *a.stream.audio_processor();
  const auto fmt = AVSampleFormat(frame.format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const int bps = av_get_bytes_per_sample(fmt);
  const int planes = planar ? f.channels : 1;
  const TFrameLayout layout{fmt, planar, planes, std::size_t(bps) * std::size_t(planar ? 1 : f.channels),
                            f.channels};
  if (planes > kMaxPlanes) return;
  if (!submitSilence(a, chain, layout, place.silence)) return;
  submitSamples(a, chain, layout, frame, place);
}

} // namespace

void EncodeAudioBlock(AudioOut& a, TAudioIO& block, int oneFrame, TDvdMultiplexer* mux,
                      Taudio_snap_writers* snaps)
{
  const int n = block.sample_count();
  if (n <= 0) return;
  if (snaps)
    if (const float* data = interleavedFloat(a, block))
      FeedAudioSnaps(*snaps, a.snap_key(), data, n, kAudioRate, block.channel_count(),
                     a.frames_written * 1000000 / kAudioRate);
  a.frames_written += n;
  if (!a.track.copy && a.encoder.opened()) {
    auto& frames = encodedScratch();
    if (!a.encoder.EncodeBlock(block, frames)) throw EVideoEncodeError("Audio encoding failed");
    if (mux) writeAudioFrames(a, frames, oneFrame, *mux);
  }
  block.set_sample_count(0);
}

// Opens the audio file of a track beside a source, a file of the reader; false (with a log
// line) when the file or its stream cannot be read.
bool OpenAudioFile(AudioOut& a, TAv_input_file& file, const TAudioFilePart& part, std::int64_t earliest)
{
  a.file = std::make_unique<TTranscodeSource>();
  a.held.clear();
  a.in = nullptr;
  std::error_code ec;
  const auto size = std::filesystem::file_size(part.file, ec);
  if (!ec) file.File_Cluster.AddFile(part.file, static_cast<std::int64_t>(size));
  const std::vector<int> streams =
      !ec && a.file->OpenAudio(file) ? a.file->audio_streams() : std::vector<int>{};
  if (std::find(streams.begin(), streams.end(), part.file_stream) == streams.end() ||
      !a.file->stream(part.file_stream)->codec()) {
    LogAddFmt(LK_WARNING, "Audio file \"%s\" can't be read", {part.file});
    a.file.reset();
    return false;
  }
  a.source_stream = part.file_stream;
  a.source_codec = a.file->codec_id(part.file_stream);
  GiveDelays(file, {{part.file_stream, part.delay}}, earliest);
  a.in = a.file->stream(part.file_stream);
  a.in->dest_stream_index = a.mux_index; // the file's stream the reader reads beside the video
  a.file_start_us = a.file->start_us();
  return true;
}

void TTranscodeStages::AudioFeed::flushAudio(bool cancelled)
{
  for (auto& a : r.audio) {
    if (cancelled) break;
    // What the chain still holds reaches the encoder, then the encoder's last frames.
    if (TAudioProcessorChain* chain = a->stream.audio_processor()) chain->Flush(&a->stream);
    if (a->track.copy || !a->encoder.opened()) continue;
    std::vector<TEncodedAudioFrame> rest;
    if (!a->encoder.Flush(rest)) throw EVideoEncodeError("Audio encoding failed");
    if (r.mux) writeAudioFrames(*a, rest, r.one_frame, *r.mux);
  }
}

void TTranscodeStages::AudioFeed::releaseSound(std::int64_t shiftUs)
{
  soundWaits = false;
  soundShiftUs = shiftUs;
  for (auto& h : heldSound)
    audio(h.packet.get(), h.stream, h.shifts.get());
  heldSound.clear();
}

// A picture the encoder took at submitted frames [before, after): the first timed one of the
// file places its sound.
void TTranscodeStages::AudioFeed::picturePlaced(bool timed, std::int64_t timeUs, int before, int after)
{
  if (!soundWaits || !timed || after <= before) return;
  const double oneFrameUs = r.video->plan().one_output_frame_duration_before_pulldown;
  releaseSound(timeUs - std::llround(double(after - 1) * oneFrameUs));
}

void TTranscodeStages::AudioFeed::soundPacket(AVPacket* p, int stream, std::shared_ptr<const Shifts> shifts)
{
  if (soundWaits) {
    const TAV_Input_Stream* in = r.source->stream(stream);
    const std::int64_t stamp = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    const std::int64_t atUs =
        in && in->st && stamp != AV_NOPTS_VALUE ? toUs(stamp, in->st->time_base) : AV_NOPTS_VALUE;
    if (heldSound.empty()) heldFromUs = atUs;
    if (atUs == AV_NOPTS_VALUE || heldFromUs == AV_NOPTS_VALUE || atUs - heldFromUs <= kSoundWaitUs) {
      AvPacketPtr held(av_packet_alloc());
      if (!held || av_packet_ref(held.get(), p) < 0) throw EVideoEncodeError("can't allocate packet");
      heldSound.push_back({std::move(held), stream, std::move(shifts)});
      return;
    }
    releaseSound(0);
  }
  audio(p, stream, shifts.get());
}

// Where the sound of the current file that its delay moves later ends: at the file's stated
// end, moved by the delay (none without such a delay or a known length). Sound past the
// file's end never plays; what the delay moves past it does, and the pictures hold until it
// ends (see endHold).
std::int64_t TTranscodeStages::AudioFeed::delayedSoundEnd(const AudioOut& a) const
{
  const std::int64_t stated = r.source->stated_duration_us();
  return a.in && a.in->delay > 0 && stated > 0 ? Delayed(a.in, offsetUs - soundShiftUs + stated)
                                               : AV_NOPTS_VALUE;
}

// A source stream is decoded once; every track made from it gets its frames.
// shifts: the source's section shifts as they stood when the packet was read.
void TTranscodeStages::AudioFeed::audio(const AVPacket* p, int streamIndex, const Shifts* shifts)
{
  bool wanted = false;
  for (auto& a : r.audio)
    if (!a->from_file && a->source_stream == streamIndex) {
      wanted = true;
      a->copy_samples = 0;
      a->copy_at = AV_NOPTS_VALUE;
      a->copy_foreign = false;
    }
  if (!wanted) return;
  const bool snapshots = r.pass != 1 && r.audio_snaps;
  r.clock.start(AOP_DECODE_AUDIO);
  bool ok = r.source->DecodeAudio(p, streamIndex, shifts, [&](const AVFrame& f, AVRational tb) {
    r.clock.stop(AOP_DECODE_AUDIO);
    r.clock.start(AOP_PROCESS_AUDIO);
    for (auto& a : r.audio)
      if (!a->from_file && a->source_stream == streamIndex) {
        a->copy_samples += f.nb_samples;
        if (a->track.copy) {
          a->copy_rate = f.sample_rate;
          a->copy_foreign = a->copy_foreign || f.sample_rate != kAudioRate;
        }
        feedAudio(*a, f, tb, r.start_us + soundShiftUs, offsetUs, snapshots, delayedSoundEnd(*a));
      }
    r.clock.stop(AOP_PROCESS_AUDIO);
    r.clock.start(AOP_DECODE_AUDIO);
  });
  r.clock.stop(AOP_DECODE_AUDIO);
  if (!ok && p) LogAdd(LK_WARNING, "An audio packet that does not decode was dropped");
  if (ok && p && r.mux)
    for (auto& a : r.audio)
      if (!a->from_file && a->source_stream == streamIndex && a->track.copy)
        copyAudioPacket(*a, *p, r.one_frame, *r.mux);
}

void TTranscodeStages::AudioFeed::drainSources()
{
  std::vector<int> drained;
  for (auto& a : r.audio)
    if (!a->from_file && std::find(drained.begin(), drained.end(), a->source_stream) == drained.end()) {
      drained.push_back(a->source_stream);
      audio(nullptr, a->source_stream, r.source->section_shifts().get());
    }
}

// Audio files beside the current source: their sound goes on once the pictures reach it,
// so that the multiplexer receives every stream in time order. At the source's end
// (last) the rest up to untilUs goes on and what lies past it is cut.
void TTranscodeStages::AudioFeed::feedAudioFiles(std::int64_t untilUs, bool last)
{
  for (auto& a : r.audio)
    if (a->file) feedAudioFile(*a, untilUs, last);
}

void TTranscodeStages::AudioFeed::feedAudioFile(AudioOut& a, std::int64_t untilUs, bool last)
{
  TTranscodeSource& f = *a.file;
  bool ended = false;
  // What the reader gave of the file so far, oldest first.
  while (!(ended = a.held.empty())) {
    const AudioOut::Held& h = a.held.front();
    const AVPacket& p = *h.packet;
    TAV_Input_Stream* in = f.stream(a.source_stream);
    const AVRational tb = in && in->st ? in->st->time_base : AVRational{1, 1000000};
    const std::int64_t stamp = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    const std::int64_t duration = p.duration > 0 ? toUs(p.duration, tb) : 0;
    const std::int64_t at =
        stamp == AV_NOPTS_VALUE
            ? AV_NOPTS_VALUE
            : Delayed(a.in, toUs(stamp, tb) - (a.file_start_us + soundShiftUs) + offsetUs);
    // A packet whose sound reaches past the pictures waits for them.
    if (at != AV_NOPTS_VALUE && at + duration > untilUs) {
      if (last) ended = at >= untilUs; // the rest of the file plays after the video
      if (!last || ended) break;
    }
    decodeFileAudio(a, h.packet.get(), h.shifts.get(), untilUs, last);
    a.held.pop_front();
  }
  if (last) {
    // The decoder's last frames, then the file is done with.
    if (ended) decodeFileAudio(a, nullptr, f.section_shifts().get(), untilUs, last);
    a.file.reset();
    a.held.clear();
    a.in = nullptr;
  }
}

// Decodes a packet of the track's audio file (null: drains the decoder) into its chain.
void TTranscodeStages::AudioFeed::decodeFileAudio(AudioOut& a, const AVPacket* p, const Shifts* shifts,
                                                  std::int64_t untilUs, bool last)
{
  const bool snapshots = r.pass != 1 && r.audio_snaps;
  r.clock.start(AOP_DECODE_AUDIO);
  const bool ok = a.file->DecodeAudio(p, a.source_stream, shifts, [&](const AVFrame& frame, AVRational tb) {
    r.clock.stop(AOP_DECODE_AUDIO);
    r.clock.start(AOP_PROCESS_AUDIO);
    // Moved with the source's pictures, as its own sound is.
    feedAudio(a, frame, tb, a.file_start_us + soundShiftUs, offsetUs, snapshots,
              last ? untilUs : AV_NOPTS_VALUE);
    r.clock.stop(AOP_PROCESS_AUDIO);
    r.clock.start(AOP_DECODE_AUDIO);
  });
  r.clock.stop(AOP_DECODE_AUDIO);
  if (!ok && p) LogAdd(LK_WARNING, "An audio packet that does not decode was dropped");
}

} // namespace qv
