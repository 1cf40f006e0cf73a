/*
 * Plays a media file into the preview box through FFmpeg. Play opens the file and decoders, seeks
 * near the start second and gives the state to a thread; Run reads, decodes and posts there, with
 * stamps counted from the file's start. A post can block, so Stop sets FStop, then stops the box,
 * and only then joins. Play calls Stop before anything else, so a former thread has ended before a
 * new one starts.
 */
#include "preview/source_player.h"

#include "foundation/log.h"
#include "input/ffmpeg_binding.h"
#include "input/preview_param.h"
#include "picture/plane_view.h"
#include "preview/audio_source.h"

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace qv {

namespace {

constexpr AVRational kUnit{1, 10000000}; // the preview's 100-ns units

struct TFormatCloser
{
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct TCodecCloser
{
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using TFormat = std::unique_ptr<AVFormatContext, TFormatCloser>;
using TCodec = std::unique_ptr<AVCodecContext, TCodecCloser>;

TFormat OpenFormat(const std::string& file)
{
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) < 0) return nullptr;
  // avformat_open_input leaves nothing to free when it fails, so ownership begins only here.
  TFormat out(f);
  if (avformat_find_stream_info(f, nullptr) < 0) return nullptr;
  return out;
}

TCodec OpenDecoder(const AVStream* st)
{
  const AVCodec* codec = FindDecoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  TCodec c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) return nullptr;
  c->pkt_timebase = st->time_base;
  // A few threads keep decoding ahead of the clock; more would take the cores the pulse and
  // the picture scaling need on time.
  c->thread_count = 2;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

double FrameRateOf(const AVStream* st)
{
  AVRational r = st->avg_frame_rate;
  if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
}

} // namespace

// 25 frames a second give 75, and 50 are capped at 100. The negated test also catches NaN, and an
// unknown rate of 0 counts as 25.
float PlayingRefreshRate(double fps)
{
  if (!(fps > 0)) fps = 25.0;
  return float(std::min(3.0 * fps, 100.0));
}

struct TSourcePlayer::TState
{
  TFormat fmt;
  TCodec video, audio;
  int vi = -1, ai = -1;
  std::int64_t start = 0;  // 100-ns units, from the file's start
  std::int64_t origin = 0; // the file's start time, 100-ns units
};

TSourcePlayer::~TSourcePlayer()
{
  Stop();
}

bool TSourcePlayer::Probe(const std::string& file, TSourceInfo& info)
{
  info = {};
  TFormat fmt = OpenFormat(file);
  if (!fmt) return false;
  const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, vi, nullptr, 0);
  info.has_video = vi >= 0;
  info.has_audio = ai >= 0;
  if (vi >= 0) info.frame_rate = FrameRateOf(fmt->streams[vi]);
  // The result is about video alone: for a sound-only file info is filled though false is
  // returned.
  return info.has_video;
}

bool TSourcePlayer::Play(const std::string& file, double start_s, bool with_audio)
{
  Stop();
  if (!FBox) return false;
  auto state = std::make_unique<TState>();
  state->fmt = OpenFormat(file);
  if (!state->fmt) return false;
  AVFormatContext* f = state->fmt.get();
  state->vi = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (state->vi < 0 || !(state->video = OpenDecoder(f->streams[state->vi]))) return false;
  if (with_audio) {
    state->ai = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, state->vi, nullptr, 0);
    // Sound is optional: without a usable decoder ai goes back to -1 and the pictures play alone.
    if (state->ai >= 0 && !(state->audio = OpenDecoder(f->streams[state->ai]))) state->ai = -1;
  }
  state->origin = f->start_time != AV_NOPTS_VALUE ? av_rescale_q(f->start_time, AV_TIME_BASE_Q, kUnit) : 0;
  state->start = std::max<std::int64_t>(0, std::llround(start_s * 10000000.0));
  if (state->start > 0) {
    // Stream -1 takes the target in AV_TIME_BASE units. The backward flag aims at or before it,
    // and Run drops what ends before the start.
    const std::int64_t target = av_rescale_q(state->start + state->origin, kUnit, AV_TIME_BASE_Q);
    if (av_seek_frame(f, -1, target, AVSEEK_FLAG_BACKWARD) < 0)
      LogAdd(LK_DBG_1, "Preview playing: the source cannot seek, it plays from its start");
  }
  // Set before the thread exists, so it cannot see the former run's stop flag.
  FStop = false;
  FRunning = true;
  FThread = std::thread([this, s = state.release()] {
    std::unique_ptr<TState> own(s);
    Run(own.get());
  });
  return true;
}

bool TSourcePlayer::Stop()
{
  // A thread that ended by itself still has to be joined, so this asks joinable() and not
  // FRunning.
  if (!FThread.joinable()) return false;
  FStop = true;
  // A post waiting on the box's gate is released by the stop.
  FBox->Stop_Immediate();
  FThread.join();
  return true;
}

void TSourcePlayer::Run(TState* s)
{
  AVFormatContext* f = s->fmt.get();
  FBox->post_begin();
  FBox->post_accept(f->streams[s->vi]);
  if (s->ai >= 0) FBox->post_accept(f->streams[s->ai]);

  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> samples;
  // With a file start of 1.4 s, a frame stamped 3.4 s comes out as 20000000, 2 s into the file.
  auto stamp = [&](const AVStream* st, std::int64_t ts) -> std::int64_t {
    return av_rescale_q(ts, st->time_base, kUnit) - s->origin;
  };
  // Pictures and sound before the start second are decoded but not shown.
  auto post = [&](AVCodecContext* dec, const AVStream* st) {
    // One packet can yield no frame or several, so the decoder is drained each time, which also
    // makes room for the next packet.
    while (!FStop && avcodec_receive_frame(dec, frame) >= 0) {
      const std::int64_t ts = frame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) {
        av_frame_unref(frame);
        continue;
      }
      const std::int64_t at = stamp(st, ts);
      TPreviewParam p;
      p.Init(st, dec);
      p.source_ts.value = at;
      if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Judged by the end, not the beginning: with a start of 25000000, a picture at 24800000
        // lasting 400000 ends at 25200000 and is posted.
        const std::int64_t end = at + (p.duration > 0 ? p.duration : 400000);
        if (end > s->start) {
          p.vid_pixel_format = frame->format;
          p.vid_width = frame->width;
          p.vid_height = frame->height;
          const PlaneView planes(frame->data, frame->linesize);
          // This pointer and the planes behind it hold only until Post returns; the frame is
          // released soon after.
          p.picture = &planes;
          p.picture_format = kPictureFormatQel;
          FBox->Post(p, false);
        }
      } else {
        // 1024 samples at 48000 Hz give 213333 units; widening first keeps the product from
        // overflowing an int.
        p.duration =
            frame->sample_rate > 0 ? std::int64_t(frame->nb_samples) * 10000000 / frame->sample_rate : 0;
        if (at + p.duration > s->start) {
          const int room = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels,
                                                      frame->nb_samples, AVSampleFormat(frame->format), 1);
          samples.resize(std::size_t(std::max(room, 0)));
          const int bytes = InterleaveFrame(*frame, samples.data(), int(samples.size()));
          if (bytes > 0) {
            // The samples were interleaved above, so a planar format is reported as its packed
            // counterpart.
            p.aud_sample_format = av_get_packed_sample_fmt(AVSampleFormat(frame->format));
            p.aud_sample_rate = frame->sample_rate;
            p.aud_channel_count = frame->ch_layout.nb_channels;
            p.aud_frame_size = frame->nb_samples;
            p.samples = samples.data();
            p.samples_size = bytes;
            FBox->Post(p, false);
          }
        }
      }
      av_frame_unref(frame);
    }
  };

  bool ended = false;
  while (!FStop) {
    const int r = av_read_frame(f, pkt);
    // A read error ends playing just as the end of the file does.
    if (r < 0) {
      ended = true;
      break;
    }
    if (pkt->stream_index == s->vi) {
      if (avcodec_send_packet(s->video.get(), pkt) >= 0) post(s->video.get(), f->streams[s->vi]);
    } else if (pkt->stream_index == s->ai) {
      if (avcodec_send_packet(s->audio.get(), pkt) >= 0) post(s->audio.get(), f->streams[s->ai]);
    }
    av_packet_unref(pkt);
  }
  if (ended) {
    // What the decoders still hold goes out before the end.
    avcodec_send_packet(s->video.get(), nullptr);
    post(s->video.get(), f->streams[s->vi]);
    if (s->audio) {
      avcodec_send_packet(s->audio.get(), nullptr);
      post(s->audio.get(), f->streams[s->ai]);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  FBox->post_end(FStop ? kPostStopped : kPostEnded);
  // Cleared before OnEnd, which runs on this thread and so must not call Stop or Play: either
  // would join the thread from within itself.
  FRunning = false;
  if (ended && !FStop && OnEnd) OnEnd();
}

} // namespace qv
