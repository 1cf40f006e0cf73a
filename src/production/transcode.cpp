#include "production/transcode.h"

#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "production/dvd_build.h"
#include "production/dvd_multiplexer.h"
#include "production/encoder_audio.h"
#include "production/menu_snapshot.h"
#include "production/output_setup.h"
#include "production/transcode_source.h"
#include "production/video_frame_encoder.h"
#include "project/chapters.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace qv {

namespace {

struct SwrFree
{
  void operator()(SwrContext* s) const { swr_free(&s); }
};

struct AvPacket
{
  AVPacket* p = av_packet_alloc();
  ~AvPacket() { av_packet_free(&p); }
  AVPacket* get() const { return p; }
};

struct AudioOut
{
  TConversionAudio track;
  int source_stream = -1; // index in the source
  int ordinal = 0;        // among the source's audio streams
  int mux_index = 0;      // stream index handed to the multiplexer
  TAudioFrameEncoder encoder;
  std::unique_ptr<SwrContext, SwrFree> swr;
  int swr_rate = 0, swr_format = -1;
  std::uint64_t swr_mask = 0;
  int swr_channels = 0;
  std::int64_t start_us = AV_NOPTS_VALUE; // output time of the first sample
  std::int64_t frames_written = 0;
  std::int64_t copy_ticks = AV_NOPTS_VALUE; // output time (90 kHz) of the next copied frame
  int copy_samples = 0;                     // sample frames decoded from the packet in hand
  bool file_started = false;                // the current file's first sound has been lined up
  std::int64_t skip = 0;                    // sample frames still to drop to line it up
};

std::int64_t toUs(std::int64_t t, AVRational tb)
{
  return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(t, tb, AVRational{1, 1000000});
}

} // namespace

struct TTranscodeStages::TitleRun
{
  std::unique_ptr<TTranscodeSource> source;
  std::unique_ptr<TVideoFrameEncoder> video;
  std::vector<std::unique_ptr<AudioOut>> audio;
  std::unique_ptr<TStream> out;
  std::unique_ptr<TDvdMultiplexer> mux;
  TChapter_collection chapters;
  tmux_titleset* muxTs = nullptr;
  std::ofstream stats;
  std::string statsPath;
  std::shared_ptr<Taudio_snap_writers> audio_snaps;
  std::int64_t generated_us = 0;
  std::int64_t start_us = 0; // source time of the current file that becomes its output time 0
  int pass = 0;
  int one_frame = 3600;
  // The title set's files play one after another; each opens when the one before ends.
  std::vector<std::vector<std::string>> sources;
  int divisor = 1, height = 576;
  bool wide = true;
  std::int64_t io_done = 0; // bytes of the files already played

  void closeOutput()
  {
    mux.reset();
    out.reset();
    video.reset();
    audio.clear();
    if (stats.is_open()) stats.close();
  }
};

TTranscodeStages::TTranscodeStages() = default;
TTranscodeStages::~TTranscodeStages() = default;

TTranscodeStages::TitleRun& TTranscodeStages::run(int ts)
{
  if (ts >= static_cast<int>(runs_.size())) runs_.resize(std::size_t(ts + 1));
  if (!runs_[std::size_t(ts)]) runs_[std::size_t(ts)] = std::make_unique<TitleRun>();
  return *runs_[std::size_t(ts)];
}

bool TTranscodeStages::ReopenInputs(AvConverter& cnv, int ts, std::string& failedFile)
{
  const auto& t = cnv.titlesets[std::size_t(ts)];
  TitleRun& r = run(ts);
  r.sources = t.sources.empty() ? std::vector<std::vector<std::string>>{t.files} : t.sources;
  for (const auto& source : r.sources)
    for (const auto& f : source)
      if (!std::filesystem::exists(f)) {
        failedFile = f;
        return false;
      }
  r.source = std::make_unique<TTranscodeSource>();
  if (r.sources.front().empty() || !r.source->Open(r.sources.front())) {
    failedFile = r.sources.front().empty() ? t.name : r.sources.front().front();
    return false;
  }
  return true;
}

bool TTranscodeStages::OpenOutput(AvConverter& cnv, int ts, int pass, tmux_titleset& mux)
{
  const auto& t = cnv.titlesets[std::size_t(ts)];
  TitleRun& r = run(ts);
  r.closeOutput();
  r.pass = pass;
  r.muxTs = &mux;
  r.generated_us = 0;
  TTranscodeSource& src = *r.source;
  double fps = src.frame_rate();
  if (fps <= 0) fps = t.pal ? 25.0 : 30000.0 / 1001;
  auto choice = ChooseFrameDivisor(fps, t.pal);
  src.set_frame_divisor(choice.divisor);
  r.divisor = choice.divisor;
  r.wide = t.wide;
  r.io_done = 0;

  const int height = t.pal ? 576 : 480;
  TVideoOutputRequest request;
  request.pal = t.pal;
  request.wide = t.wide;
  request.width = 720;
  request.height = height;
  request.source_frame_rate = fps;
  request.adjusted_frame_rate = choice.adjusted;
  request.source_interlaced = src.interlaced();
  request.pulldown_disable = cnv.Pulldown_disable;
  request.pulldown_denied = choice.pulldown_denied;
  // A chain that deinterlaces hands the encoder progressive pictures.
  if (!src.InitPictureChain(720, height, t.wide, pass != 2)) {
    LogAdd(LK_ERROR, "The picture chain of the title set could not be built");
    return false;
  }
  request.deinterlaced = src.deinterlaces();
  TVideoOutputPlan plan = PlanVideoOutput(request);
  r.one_frame = t.pal ? 3600 : 3003;
  r.height = height;

  // The converter's options, set once per title set: both passes encode with the same ones.
  TVideoEncoderOptions o = cnv.video_options();
  o.b_frames = 2;
  o.gop_size = o.keyint_min = plan.gop_size;
  o.mux_rate = 10080000;
  o.mux_packet_size = 2048;
  o.do_psnr = cnv.do_psnr;

  TVideoStreamSetup setup;
  setup.pass = pass;
  setup.threads = encoder_threads;
  setup.stream_id = kVideoStreamIdBase;
  r.statsPath = cnv.Working_folder() + "multipass_stats.log";
  if (pass == 2) {
    std::ifstream in(r.statsPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    setup.stats_in = text.str();
  }
  r.video = std::make_unique<TVideoFrameEncoder>();
  std::string error;
  if (!r.video->Open(o, plan, setup, error)) {
    LogAddFmt(LK_ERROR, "Video encoder can't be opened: %s", {error});
    return false;
  }
  r.chapters.Clear();
  for (auto c : t.chapters)
    r.chapters.Add_New_Chapter(c);
  if (r.chapters.Count() == 0) r.chapters.Add_New_Chapter(0);
  r.chapters.prepare();
  r.video->chapters = &r.chapters;
  r.video->OnAddDuration = [&r](std::int64_t us) { r.generated_us += us; };
  r.video->post_box = cnv.PostBox();
  // Progress after each key frame, details after each frame.
  r.video->OnFrameDone = [&r, &cnv](const TVideoFrameReport& report) {
    if (report.key_frame) cnv.DoConvertionProgress(r.io_done + r.source->io_position());
    if (cnv.OnConvertionDetails) cnv.OnConvertionDetails(cnv, report.details);
  };
  if (pass == 1) {
    r.stats.open(r.statsPath, std::ios::binary | std::ios::trunc);
    r.video->OnPassStats = [&r](std::string_view text) {
      r.stats.write(text.data(), std::streamsize(text.size()));
    };
  }

  // Audio tracks, from the source's audio streams in order.
  std::vector<int> sourceAudio = src.audio_streams();
  std::vector<TMuxStream> streams(1);
  streams[0].kind = PKTT_VIDEO;
  streams[0].codec_id = AV_CODEC_ID_MPEG2VIDEO;
  for (std::size_t k = 0; k < t.audio.size() && k < 8; ++k) {
    const auto& a = t.audio[k];
    int stream = a.source_stream;
    if (stream < 0 && a.source_audio >= 0 && a.source_audio < static_cast<int>(sourceAudio.size()))
      stream = sourceAudio[std::size_t(a.source_audio)];
    if (std::find(sourceAudio.begin(), sourceAudio.end(), stream) == sourceAudio.end()) {
      LogAddFmt(LK_WARNING, "Audio track %d has no source stream and is left out", {int(k) + 1});
      continue;
    }
    auto out = std::make_unique<AudioOut>();
    out->track = a;
    out->source_stream = stream;
    out->ordinal = int(std::find(sourceAudio.begin(), sourceAudio.end(), stream) - sourceAudio.begin());
    out->mux_index = static_cast<int>(streams.size());
    TAudioEncoderRequest req;
    req.codec_id = a.codec;
    req.channels = a.channels;
    req.bit_rate = a.bit_rate;
    if (pass != 1 && !a.copy && !out->encoder.Open(req, error)) {
      LogAddFmt(LK_ERROR, "Audio encoder can't be opened: %s", {error});
      return false;
    }
    TMuxStream s;
    s.kind = PKTT_AUDIO;
    s.codec_id = a.codec;
    s.id = static_cast<int>(k);
    s.channels = a.channels;
    s.sample_rate = 48000;
    s.language = a.language;
    streams.push_back(s);
    r.audio.push_back(std::move(out));
  }

  r.start_us = src.start_us();
  if (pass == 1) return true;

  mux.set_Pal(t.pal);
  mux.pulldown_rate = plan.pulldown_rate;
  mux.film = plan.pulldown;
  mux.nb_frames = static_cast<std::uint32_t>(t.duration * 9 / (std::int64_t(mux.one_frame_duration()) * 100));
  for (std::size_t k = 1; k < streams.size(); ++k)
    mux.Register_Audio(streams[k].id, streams[k].codec_id, streams[k].channels, streams[k].language);
  TFileCluster cluster;
  cluster.SetPath(mux.path());
  cluster.BuildVobWriterCluster(ts + 1, false);
  cluster.Delete();
  auto owned = std::make_unique<TFileCluster>();
  owned->SetPath(mux.path());
  owned->BuildVobWriterCluster(ts + 1, false);
  r.out = TFileCluster::GetRWStream(std::move(owned));
  if (!r.out) {
    LogAddFmt(LK_ERROR, "File \"%s\" cannot be created", {mux.path()});
    return false;
  }
  r.mux = std::make_unique<TDvdMultiplexer>(*r.out, &mux);
  r.mux->SetParameters(t.pal ? "pal" : "ntsc");
  r.mux->Begin(streams, t.duration);
  r.video->OnPacket = [&r](TEncodedPacket&& p) { r.mux->WritePacket(std::move(p)); };
  if (auto snaps = t.video_snaps)
    r.video->OnSnapshot = [snaps](const AVFrame& picture, std::int64_t us) {
      FeedVideoSnaps(*snaps, us, picture);
    };
  r.audio_snaps = t.audio_snaps;
  return true;
}

namespace {

constexpr int kAudioRate = 48000;

// Stamps encoded frames of the track and hands them to the multiplexer.
void writeAudioFrames(AudioOut& a, std::vector<TEncodedAudioFrame>& frames, int oneFrame,
                      TDvdMultiplexer& mux)
{
  const std::int64_t frameTicks = std::int64_t(a.encoder.frame_size()) * 90000 / kAudioRate;
  // Audio is stamped one video frame after its source time, as the video is.
  const std::int64_t base = a.start_us * 9 / 100 + oneFrame;
  for (auto& f : frames) {
    TEncodedPacket p;
    p.pts = p.dts = base + f.frame_index * std::int64_t(a.encoder.frame_size()) * 90000 / kAudioRate;
    p.duration = static_cast<std::int32_t>(frameTicks);
    p.stream_index = a.mux_index;
    p.data = std::move(f.data);
    TDvdPacketInfo info;
    info.Pkt_Type = PKTT_AUDIO;
    info.dvd_stream_ID = static_cast<std::uint8_t>(a.mux_index - 1);
    p.info = info;
    mux.WritePacket(std::move(p));
  }
}

// Encodes n interleaved float sample frames of the track and hands the packets on.
bool emitAudio(AudioOut& a, const float* data, int n, int oneFrame, TDvdMultiplexer* mux,
               Taudio_snap_writers* snaps)
{
  if (n <= 0) return true;
  if (snaps) {
    std::int64_t us = a.start_us + a.frames_written * 1000000 / kAudioRate;
    FeedAudioSnaps(*snaps, a.source_stream, data, n, kAudioRate, a.track.channels, us);
  }
  a.frames_written += n;
  if (a.track.copy) return true; // decoded for the snapshots only
  std::vector<TEncodedAudioFrame> frames;
  if (!a.encoder.EncodeFloat(std::span<const float>(data, std::size_t(n) * std::size_t(a.track.channels)),
                             frames))
    return false;
  if (mux) writeAudioFrames(a, frames, oneFrame, *mux);
  return true;
}

// Stores a source frame of a copied track as it is, stamped after the frames before it (the
// first of each file where its sound starts on the time line).
void copyAudioPacket(AudioOut& a, const AVPacket& pkt, int oneFrame, TDvdMultiplexer& mux)
{
  if (a.copy_ticks == AV_NOPTS_VALUE || pkt.size <= 0) return; // nothing decoded yet: no time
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
  TEncodedPacket p;
  const std::int64_t ticks = std::int64_t(samples) * 90000 / kAudioRate;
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
}

// Converts a decoded audio frame to the track's rate and channels and encodes it. offsetUs is
// where the current file starts on the title's time line.
bool encodeAudio(AudioOut& a, const AVFrame& frame, AVRational timeBase, std::int64_t startUs,
                 std::int64_t offsetUs, int oneFrame, TDvdMultiplexer* mux, Taudio_snap_writers* snaps)
{
  std::uint64_t mask = frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0;
  if (!a.swr || a.swr_rate != frame.sample_rate || a.swr_format != frame.format || a.swr_mask != mask ||
      a.swr_channels != frame.ch_layout.nb_channels) {
    AVChannelLayout outLayout{};
    if (!AudioChannelLayoutFor(a.track.channels, outLayout))
      av_channel_layout_default(&outLayout, a.track.channels);
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_FLT, kAudioRate,
                            const_cast<AVChannelLayout*>(&frame.ch_layout),
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
        swr_init(s) < 0) {
      swr_free(&s);
      av_channel_layout_uninit(&outLayout);
      return false;
    }
    av_channel_layout_uninit(&outLayout);
    a.swr.reset(s);
    a.swr_rate = frame.sample_rate;
    a.swr_format = frame.format;
    a.swr_mask = mask;
    a.swr_channels = frame.ch_layout.nb_channels;
  }
  if (!a.file_started) {
    const std::int64_t t = toUs(frame.best_effort_timestamp, timeBase);
    const std::int64_t at = (t == AV_NOPTS_VALUE ? 0 : t - startUs) + offsetUs;
    a.copy_ticks = a.copy_ticks == AV_NOPTS_VALUE ? at * 9 / 100 : std::max(a.copy_ticks, at * 9 / 100);
    if (a.start_us == AV_NOPTS_VALUE) {
      a.start_us = at;
    } else {
      // A following file's first sound: line it up with its pictures, with silence or by
      // leaving out what the file before overran.
      const std::int64_t now = a.start_us + a.frames_written * 1000000 / kAudioRate;
      const std::int64_t gap = (at - now) * kAudioRate / 1000000;
      if (gap > 0) {
        std::vector<float> silence(std::size_t(gap) * std::size_t(a.track.channels), 0.0f);
        if (!emitAudio(a, silence.data(), int(gap), oneFrame, mux, snaps)) return false;
      } else {
        a.skip = -gap;
      }
    }
    a.file_started = true;
  }
  int room = swr_get_out_samples(a.swr.get(), frame.nb_samples) + 32;
  std::vector<float> buf(std::size_t(room) * std::size_t(a.track.channels));
  auto* out = reinterpret_cast<std::uint8_t*>(buf.data());
  int n = swr_convert(a.swr.get(), &out, room, const_cast<const std::uint8_t**>(frame.extended_data),
                      frame.nb_samples);
  if (n < 0) return false;
  const float* data = buf.data();
  if (a.skip > 0) {
    const int drop = int(std::min<std::int64_t>(a.skip, n));
    a.skip -= drop;
    n -= drop;
    data += std::ptrdiff_t(drop) * a.track.channels;
  }
  return emitAudio(a, data, n, oneFrame, mux, snaps);
}

} // namespace

int TTranscodeStages::TranscodeTitle(AvConverter& cnv, int ts, int pass)
{
  TitleRun& r = run(ts);
  AvPacket pkt;
  std::int64_t offsetUs = 0; // where the current file starts on the title's time line
  cnv.chrono_reset();
  int result = 0;

  auto picture = [&](const TTranscodeSource::Picture& p) {
    cnv.chrono_start(AOP_ENCODE_VIDEO);
    r.video->ProcessFrame(
        p.drop_for_divisor, p.timed, p.time_us + offsetUs,
        [&]() -> const AVFrame* {
          cnv.chrono_start(AOP_PROCESS_VIDEO);
          const AVFrame* done = r.source->Process(*p.frame);
          cnv.chrono_stop(AOP_PROCESS_VIDEO);
          return done;
        },
        p.frame->interlaced_frame != 0, p.frame->top_field_first != 0);
    cnv.chrono_stop(AOP_ENCODE_VIDEO);
  };
  auto audio = [&](const AVPacket* p, int streamIndex) {
    for (auto& a : r.audio) {
      if (a->source_stream != streamIndex) continue;
      cnv.chrono_start(AOP_DECODE_AUDIO);
      a->copy_samples = 0;
      bool ok = r.source->DecodeAudio(p, streamIndex, [&](const AVFrame& f, AVRational tb) {
        a->copy_samples += f.nb_samples;
        if (!encodeAudio(*a, f, tb, r.start_us, offsetUs, r.one_frame, r.mux.get(),
                         r.pass != 1 ? r.audio_snaps.get() : nullptr))
          throw EVideoEncodeError("Audio encoding failed");
      });
      cnv.chrono_stop(AOP_DECODE_AUDIO);
      if (!ok && p) LogAdd(LK_WARNING, "An audio packet that does not decode was dropped");
      if (ok && p && a->track.copy && r.mux) copyAudioPacket(*a, *p, r.one_frame, *r.mux);
      break; // one decoder per source stream
    }
  };
  // Plays the current file to its end; true when cancelled.
  auto readFile = [&]() {
    TTranscodeSource& src = *r.source;
    int stream = -1;
    while (true) {
      if (cnv.CheckPoint()) return true;
      cnv.chrono_start(AOP_DEMUX);
      bool more = src.Read(pkt.get(), stream);
      cnv.chrono_stop(AOP_DEMUX);
      if (!more) break;
      if (src.IsVideo(stream)) {
        cnv.chrono_start(AOP_DECODE_VIDEO);
        bool ok = src.DecodeVideo(pkt.get(), picture);
        cnv.chrono_stop(AOP_DECODE_VIDEO);
        if (!ok) LogAdd(LK_WARNING, "A video packet that does not decode was dropped");
      } else if (pass != 1) {
        audio(pkt.get(), stream);
      }
      av_packet_unref(pkt.get());
    }
    src.DecodeVideo(nullptr, picture);
    if (pass != 1)
      for (auto& a : r.audio)
        audio(nullptr, a->source_stream);
    return false;
  };

  try {
    bool cancelled = false;
    for (std::size_t file = 0; file < std::max<std::size_t>(r.sources.size(), 1) && !cancelled; ++file) {
      if (file > 0) {
        // The next file starts where the pictures so far end.
        r.io_done += r.source->io_position();
        offsetUs = std::int64_t(std::llround(double(r.video->submitted_frames()) *
                                             r.video->plan().one_output_frame_duration_before_pulldown));
        r.source = std::make_unique<TTranscodeSource>();
        const auto& parts = r.sources[file];
        if (parts.empty() || !r.source->Open(parts))
          throw EVideoEncodeError(
              SafeFormat("File \"%s\" can't be opened", {parts.empty() ? std::string() : parts.front()}));
        r.source->set_frame_divisor(r.divisor);
        if (!r.source->InitPictureChain(720, r.height, r.wide, false))
          throw EVideoEncodeError("The picture chain of the title set could not be built");
        r.start_us = r.source->start_us();
        // The tracks take the same audio streams, by their order, from the next file.
        const std::vector<int> streams = r.source->audio_streams();
        for (auto& a : r.audio) {
          a->file_started = false;
          a->source_stream = a->ordinal < int(streams.size()) ? streams[std::size_t(a->ordinal)] : -1;
        }
        LogAddFmt(LK_INFO, "Title set continues with \"%s\"", {parts.front()});
      }
      cancelled = readFile();
    }
    r.video->Flush(!cancelled);
    if (pass != 1) {
      for (auto& a : r.audio) {
        if (a->track.copy) continue;
        std::vector<TEncodedAudioFrame> rest;
        a->encoder.Flush(rest);
        if (!cancelled && r.mux) writeAudioFrames(*a, rest, r.one_frame, *r.mux);
      }
      if (r.mux) {
        if (!cancelled && cnv.OnFinalizeTitle) cnv.OnFinalizeTitle(cnv);
        r.mux->End();
      }
    }
    if (r.video->nb_frames_dup() > 0) LogAddFmt(LK_INFO, "%d frames duplicated", {r.video->nb_frames_dup()});
    if (r.video->nb_frames_drop() > 0) LogAddFmt(LK_INFO, "%d frames dropped", {r.video->nb_frames_drop()});
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "%s", {std::string(e.what())});
    result = -1;
  }
  if (auto report = cnv.chrono_report(); !report.empty()) LogAdd(LK_INFO, report);
  r.closeOutput();
  return result;
}

std::int64_t TTranscodeStages::GeneratedDuration(AvConverter&, int ts)
{
  return ts < static_cast<int>(runs_.size()) && runs_[std::size_t(ts)] ? runs_[std::size_t(ts)]->generated_us
                                                                       : 0;
}

void TTranscodeStages::CloseInputs(AvConverter&)
{
  for (auto& r : runs_)
    if (r) {
      r->closeOutput();
      if (r->source) r->source->Close();
    }
}

} // namespace qv
