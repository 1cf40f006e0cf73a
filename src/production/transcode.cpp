#include "production/transcode.h"

#include "foundation/bounded_queue.h"
#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/file_replace.h"
#include "production/dvd_build.h"
#include "production/dvd_multiplexer.h"
#include "production/menu_snapshot.h"
#include "production/output_setup.h"
#include "production/serial_stages.h"
#include "production/transcode_audio_feed.h"
#include "production/transcode_clock.h"
#include "production/transcode_run.h"
#include "production/transcode_source.h"
#include "production/transcode_subtitle_feed.h"
#include "production/transcode_video_feed.h"
#include "production/video_frame_encoder.h"
#include "project/chapters.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace qv {

namespace {

void LogEncoderFailure(const char* line, const std::string& error)
{
  // A stream without an encoder has been told on a line of its own already.
  if (!error.empty()) LogAddFmt(LK_ERROR, line, {error});
}

struct AvPacket
{
  AVPacket* p = av_packet_alloc();
  ~AvPacket() { av_packet_free(&p); }
  AVPacket* get() const { return p; }
};

// The smallest of the user's delays of a source's pictures and of the sound the tracks take
// while it plays (its own streams' and the audio files' beside it). Every stream of the source
// and of the files beside it moves by that much less: the earliest of its pictures and sound
// starts where the source starts. A sound the user moves earlier moves the pictures later
// instead, so that nothing of either falls before the source's start.
std::int64_t EarliestDelay(const TConversionTitleSet& t, std::size_t position, const TTranscodeSource& source)
{
  const TStreamDelays delays = t.StreamDelays(position);
  const auto of = [&](int stream) {
    const auto d = delays.find(stream);
    return d == delays.end() ? std::int64_t(0) : d->second;
  };
  std::int64_t earliest = of(source.file() ? source.file()->video_stream_index() : -1);
  const std::vector<int> sound = source.audio_streams();
  for (const TConversionAudio& a : t.audio) {
    if (!a.files.empty()) {
      if (const auto part = a.FileFor(int(position))) earliest = std::min(earliest, part->delay);
      continue;
    }
    // The first source's own stream, or the same stream by its order in later ones.
    int stream = position == 0 ? a.source_stream : -1;
    if (stream < 0 && a.source_audio >= 0 && a.source_audio < int(sound.size()))
      stream = sound[std::size_t(a.source_audio)];
    if (std::find(sound.begin(), sound.end(), stream) != sound.end())
      earliest = std::min(earliest, of(stream));
  }
  return earliest;
}

// What the source thread hands the loop, in the order the serial loop meets it.
struct TSourceEvent
{
  enum EKind
  {
    kPicture,        // a decoded picture's decision, with the picture out of the chain
    kVideoPacket,    // a video packet's pictures are through (ok: it decoded)
    kAudioPacket,    // an audio packet of the source
    kSubtitlePacket, // a subtitle packet of the source
    kFilePacket,     // a packet of a file beside the source, for its track
    kFileEnd,        // the source is read and its decoder drained
    kFailure,        // the source thread failed: error is rethrown in order
  };
  EKind kind = kFileEnd;
  TFrameCopies copies;
  TEncoderFramePtr picture;
  bool interlaced = false, top_field_first = true;
  // With a picture: its time on the title's line, when it has one.
  bool timed = false;
  std::int64_t time_us = 0;
  AvPacketPtr packet;
  // With an audio or subtitle packet: the source's section shifts as they stood when it was read.
  std::shared_ptr<const TTranscodeSource::SectionShifts> shifts;
  int stream = -1;
  TFilePacketOwner owner; // with a file's packet: its track
  bool ok = true;
  std::exception_ptr error;
};

// A packet of a file beside the source waits with its track for the pictures.
void HoldFilePacket(AVPacket* p, const TFilePacketOwner& owner,
                    std::shared_ptr<const TTranscodeSource::SectionShifts> shifts)
{
  AvPacketPtr held(av_packet_alloc());
  if (!held) throw EVideoEncodeError("can't allocate packet");
  av_packet_move_ref(held.get(), p);
  if (owner.audio)
    owner.audio->held.push_back({std::move(held), std::move(shifts)});
  else
    owner.subtitles->held.push_back(std::move(held));
}

// Events the source thread may run ahead: a few pictures out of the chain at most.
constexpr std::size_t kSourceQueueDepth = 8;

} // namespace

// Opens the source at a queue position, with its decoders, as a new source at the reader's
// queue position readerPos.
bool TTranscodeStages::TitleRun::openSource(const TConversionTitleSet& t, int position, int readerPos,
                                            std::optional<TDecoderThreadRule> threads, bool reportThreads)
{
  source = std::make_unique<TTranscodeSource>();
  TAv_input_file& file = addFile(readerPos, kSourceQueue);
  std::error_code ec;
  for (const auto& name : sources[std::size_t(position)]) {
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) return false;
    file.File_Cluster.AddFile(name, static_cast<std::int64_t>(size));
  }
  if (!source->Open(file, threads, reportThreads)) return false;
  earliest = EarliestDelay(t, std::size_t(position), *source);
  GiveDelays(file, delays[std::size_t(position)], earliest);
  const TAV_Input_Stream* pictures = source->stream(file.video_stream_index());
  picture_delay = pictures ? pictures->delay : 0;
  return true;
}

bool TTranscodeStages::TitleRun::read(AVPacket* p, int& stream, TFilePacketOwner& owner,
                                      std::shared_ptr<const TTranscodeSource::SectionShifts>& shifts)
{
  for (;;) {
    TAV_Input_Stream* in = nullptr;
    if (!reader->next_frame(p, in)) return false;
    owner = {};
    stream = in ? in->stream_index : -1;
    const TAv_input_file* f = in ? in->file() : nullptr;
    if (f && source && f == source->file()) {
      source->Took(*p, *in);
      return true;
    }
    for (auto& a : audio)
      if (a->file && f == a->file->file()) {
        a->file->Took(*p, *in);
        if (stream == a->source_stream) owner.audio = a.get(), shifts = a->file->section_shifts();
      }
    for (auto& o : subtitles)
      if (o->file && f == o->file && in->Index() == o->part.file_stream) owner.subtitles = o.get();
    if (owner.file()) return true;
    av_packet_unref(p);
  }
}

bool TTranscodeStages::TitleRun::openNextSource(const TConversionTitleSet& t, AvConverter& cnv, int from)
{
  // The reader's positions follow one another: a file passed over takes none.
  const int readerPos = reader->current_queue_pos + 1;
  // The source played so far stays while none follows.
  std::unique_ptr<TTranscodeSource> played = std::move(source);
  for (sourcePos = from; sourcePos < int(sources.size()); ++sourcePos) {
    const auto& parts = sources[std::size_t(sourcePos)];
    if (!parts.empty() && openSource(t, sourcePos, readerPos,
                                     cnv.DecoderThreads(t.PictureSettings(std::size_t(sourcePos))), true))
      return true;
    // A file without pictures (sound, subtitles or data only) has nothing of the title: the
    // reader ends its position at once and goes on with the next one.
    if (parts.empty() || !source->without_video())
      throw EVideoEncodeError(SafeFormat(LocalisedText("File \"%s\" can't be opened"),
                                         {parts.empty() ? std::string() : parts.front()}));
    const TAv_input_file& f = *source->file();
    source->Close();
    dropFile(f);
  }
  source = std::move(played);
  return false;
}

bool TTranscodeStages::TitleRun::openPosition(AvConverter& cnv, int ts, int pass, int from)
{
  const TConversionTitleSet& t = cnv.titlesets[std::size_t(ts)];
  if (!openNextSource(t, cnv, from)) return false;
  const int readerPos = reader->current_queue_pos + 1;
  const auto& parts = sources[std::size_t(sourcePos)];
  logSections(pass);
  source->set_frame_divisor(divisor);
  source->set_report_changes(pass != 1);
  if (!source->InitPictureChain(t.PictureSettings(std::size_t(sourcePos)), 720, height, wide, false))
    throw EVideoEncodeError("The picture chain of the title set could not be built");
  start_us = source->start_us();
  takeSubtitleTracks(cnv, readerPos);
  takeAudioTracks(pass, readerPos);
  LogAddFmt(LK_INFO, "Title set continues with \"%s\"", {parts.front()});
  return true;
}

void TTranscodeStages::TitleRun::takeSubtitleTracks(AvConverter& cnv, int readerPos)
{
  // Subtitle tracks take the file beside the new source, or the same subtitle stream of it,
  // by its order.
  const std::vector<int> subStreams = source->subtitle_streams();
  for (auto& o : subtitles) {
    if (o->file) o->file->close();
    o->file = nullptr;
    o->held.clear();
    o->source_stream = -1;
    o->in = nullptr;
    if (const auto part = o->track.FileFor(sourcePos)) {
      o->part = *part;
      TAv_input_file& file = addFile(readerPos, kSubtitleFileQueue + o->number);
      if (OpenSubtitleFile(file, *part, earliest, o->track.language, cnv.PostBox())) {
        o->file = &file;
        o->Take(file.av_input_stream(part->file_stream));
      } else {
        dropFile(file);
        LogAddFmt(LK_WARNING, "Subtitle file \"%s\" can't be read", {part->file});
      }
    } else if ((o->track.file.empty() || o->track.sources_too) &&
               o->track.source_subtitle < int(subStreams.size())) {
      o->source_stream = subStreams[std::size_t(o->track.source_subtitle)];
      o->Take(source->stream(o->source_stream));
    }
  }
}

void TTranscodeStages::TitleRun::takeAudioTracks(int pass, int readerPos)
{
  // The tracks take the same audio streams, by their order, from the new source.
  const std::vector<int> streams = source->audio_streams();
  for (std::size_t k = 0; k < audio.size(); ++k) {
    AudioOut& a = *audio[k];
    a.file_started = false;
    a.line.NewFile();
    if (a.from_file) {
      // The file beside the new source, or silence while it plays.
      a.file.reset();
      a.held.clear();
      a.in = nullptr;
      a.source_stream = -1;
      if (const auto part = a.track.FileFor(sourcePos); part && pass != 1) {
        TAv_input_file& file = addFile(readerPos, kAudioFileQueue + int(k));
        if (!OpenAudioFile(a, file, *part, earliest)) dropFile(file);
      }
      continue;
    }
    a.source_stream = a.ordinal < int(streams.size()) ? streams[std::size_t(a.ordinal)] : -1;
    a.source_codec = source->codec_id(a.source_stream);
    a.in = source->stream(a.source_stream);
  }
}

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
  r.delays.clear();
  for (std::size_t i = 0; i < r.sources.size(); ++i)
    r.delays.push_back(t.StreamDelays(i));
  for (const auto& source : r.sources)
    for (const auto& f : source)
      if (!std::filesystem::exists(f)) {
        failedFile = f;
        return false;
      }
  for (const auto& a : t.audio)
    for (const auto& part : a.files)
      if (!std::filesystem::exists(part.file)) {
        failedFile = part.file;
        return false;
      }
  r.newReader(t.pal);
  // The check before the build lets its decoders go at once: only the build's own opening
  // reports the decoder threads.
  r.sourcePos = 0;
  if (r.sources.front().empty() ||
      !r.openSource(t, 0, 0, cnv.DecoderThreads(t.PictureSettings(0)), r.checked)) {
    if (!r.sources.front().empty() && r.source->without_video())
      LogAdd(LK_ERROR, "No decodable video stream found. Can't convert.");
    failedFile = r.sources.front().empty() ? t.name : r.sources.front().front();
    return false;
  }
  return true;
}

// One OpenOutput: the title set's video encoder, its tracks and its multiplexer, set up for a
// pass. What it sets up lives in the title set's TitleRun; the hooks it leaves there refer to
// that run and to the converter, never to this object.
struct TTranscodeStages::OutputOpening
{
  OutputOpening(TTranscodeStages& owner, AvConverter& converter, int titleSet, int passNumber,
                tmux_titleset& muxTs)
      : stages(owner), cnv(converter), ts(titleSet), pass(passNumber), mux(muxTs),
        t(cnv.titlesets[std::size_t(ts)]), r(stages.run(ts)), src(*r.source)
  {
  }

  TTranscodeStages& stages;
  AvConverter& cnv;
  const int ts, pass;
  tmux_titleset& mux;
  const TConversionTitleSet& t;
  TitleRun& r;
  TTranscodeSource& src;
  TVideoOutputPlan plan;
  // The multiplexer's streams: the video, the audio tracks, then the sub-pictures.
  std::vector<TMuxStream> streams;
  std::string error;

  bool Run()
  {
    r.closeOutput();
    r.pass = pass;
    r.muxTs = &mux;
    r.generated_us = 0;
    if (!planVideo() || !openVideoEncoder()) return false;
    hookVideoEncoder();
    if (!openAudioTracks()) return false;
    r.start_us = src.start_us();
    if (pass == 1) return true;
    openSubtitleTracks();
    return openMultiplexer();
  }

  // The picture chain and the video's plan, by the source's frame rate and the title set's
  // format.
  bool planVideo()
  {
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
    src.set_report_changes(pass != 1);
    // A chain that deinterlaces hands the encoder progressive pictures.
    if (!src.InitPictureChain(t.PictureSettings(0), 720, height, t.wide, pass != 2)) {
      LogAdd(LK_ERROR, "The picture chain of the title set could not be built");
      return false;
    }
    request.deinterlaced = src.deinterlaces();
    plan = PlanVideoOutput(request);
    r.one_frame = t.pal ? 3600 : 3003;
    r.height = height;
    return true;
  }

  bool openVideoEncoder()
  {
    // The converter's options, set once per title set: both passes encode with the same ones.
    TVideoEncoderOptions o = cnv.video_options();
    o.b_frames = 2;
    o.gop_size = o.keyint_min = plan.gop_size;
    o.mux_rate = 10080000;
    o.mux_packet_size = 2048;
    o.do_psnr = cnv.do_psnr;

    TVideoStreamSetup setup;
    setup.pass = pass;
    setup.threads =
        stages.encoder_threads > 0 ? stages.encoder_threads : cnv.EncoderThreads(t.PictureSettings(0));
    setup.stream_id = kVideoStreamIdBase;
    setup.own_thread = stages.overlap_stages && !SerialStagesForced();
    r.statsPath = MultipassStatsPath();
    if (pass == 2) {
      std::ifstream in(r.statsPath, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      setup.stats_in = text.str();
    }
    r.video = std::make_unique<TVideoFrameEncoder>();
    if (!r.video->Open(o, plan, setup, error)) {
      LogEncoderFailure("Video encoder can't be opened: %s", error);
      return false;
    }
    cnv.DoQStatsInit(r.video->codec());
    return true;
  }

  // The encoder's chapters, its hooks into the run and the converter, and the first pass's
  // statistics file.
  void hookVideoEncoder()
  {
    r.chapters.Clear();
    for (auto c : t.chapters)
      r.chapters.Add_New_Chapter(c);
    if (r.chapters.Count() == 0) r.chapters.Add_New_Chapter(0);
    r.chapters.prepare();
    r.video->chapters = &r.chapters;
    r.video->OnAddDuration = [&r = r](std::int64_t us) { r.generated_us += us; };
    r.video->post_box = cnv.PostBox();
    r.video->Cancelled = [&cnv = cnv] { return cnv.CheckPoint(); };
    // Progress after each key frame, details after each frame.
    r.video->OnFrameDone = [&r = r, &cnv = cnv](const TVideoFrameReport& report) {
      if (report.key_frame) cnv.DoConvertionProgress(r.io_done + r.io_position.load());
      if (cnv.OnConvertionDetails) cnv.OnConvertionDetails(cnv, report.details);
      cnv.DoQStats(r.video->codec(), report.last_packet_size);
    };
    if (pass == 1) {
      r.stats = std::make_unique<ReplacingFile>(r.statsPath, 0644);
      r.stats->Open();
      r.video->OnPassStats = [&r = r](std::string_view text) { r.stats->Write(text); };
    }
  }

  // Audio tracks, from the source's audio streams in order; false when an encoder can't be
  // opened.
  bool openAudioTracks()
  {
    const std::vector<int> sourceAudio = src.audio_streams();
    streams.resize(1);
    streams[0].kind = PKTT_VIDEO;
    streams[0].codec_id = AV_CODEC_ID_MPEG2VIDEO;
    for (std::size_t k = 0; k < t.audio.size() && k < 8; ++k) {
      const auto& a = t.audio[k];
      auto out = std::make_unique<AudioOut>();
      out->track = a;
      out->mux_index = static_cast<int>(streams.size());
      out->fix_gaps = !cnv.no_audio_gap_fix;
      out->cancelled = [&cnv = cnv] { return cnv.CheckPoint(); };
      const bool taken =
          a.files.empty() ? takeAudioStream(*out, a, int(k), sourceAudio) : takeAudioFile(*out, a, int(k));
      if (!taken) continue;
      if (!openAudioEncoder(*out, a)) return false;
      setUpAudioChain(*out, a);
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

    // The menus' moving thumbnails sound as the video's own audio does; an extra file is
    // heard there only when the video has none.
    const bool ownAudio =
        std::any_of(r.audio.begin(), r.audio.end(), [](const auto& a) { return !a->from_file; });
    for (auto& a : r.audio)
      a->feeds_snaps = !a->from_file || !ownAudio;
    return true;
  }

  // Its sound comes from files beside the sources; the first source may have none. False
  // (with a log line) when the track is left out.
  bool takeAudioFile(AudioOut& out, const TConversionAudio& a, int k)
  {
    out.from_file = true;
    out.source_stream = -1;
    if (const auto part = a.FileFor(0); part && pass != 1) {
      TAv_input_file& file = r.addFile(0, kAudioFileQueue + int(r.audio.size()));
      if (!OpenAudioFile(out, file, *part, r.earliest)) {
        r.dropFile(file);
        LogAddFmt(LK_WARNING, "Audio track %d has no source stream and is left out", {k + 1});
        return false;
      }
    }
    return true;
  }

  // The track's stream of the source; false (with a log line) when the track is left out.
  bool takeAudioStream(AudioOut& out, const TConversionAudio& a, int k, const std::vector<int>& sourceAudio)
  {
    int stream = a.source_stream;
    if (stream < 0 && a.source_audio >= 0 && a.source_audio < static_cast<int>(sourceAudio.size()))
      stream = sourceAudio[std::size_t(a.source_audio)];
    if (std::find(sourceAudio.begin(), sourceAudio.end(), stream) == sourceAudio.end()) {
      LogAddFmt(LK_WARNING, "Audio track %d has no source stream and is left out", {k + 1});
      return false;
    }
    out.source_stream = stream;
    out.source_codec = src.codec_id(stream);
    out.in = src.stream(stream);
    out.ordinal = int(std::find(sourceAudio.begin(), sourceAudio.end(), stream) - sourceAudio.begin());
    return true;
  }

  bool openAudioEncoder(AudioOut& out, const TConversionAudio& a)
  {
    TAudioEncoderRequest req;
    req.codec_id = a.codec;
    req.channels = a.channels;
    req.bit_rate = a.bit_rate;
    req.stream_index = out.mux_index;
    if (pass != 1 && !a.copy && !out.encoder.Open(req, error)) {
      LogEncoderFailure("Audio encoder can't be opened: %s", error);
      return false;
    }
    if (pass != 1) {
      const TAV_Input_Stream* in = out.from_file ? nullptr : src.stream(out.source_stream);
      LogAudioOutputStream(int(r.audio.size()), {a.copy, a.audio_boost, a.audio_format, a.no_dts},
                           out.encoder.opened() ? out.encoder.codec() : nullptr,
                           in && in->st ? in->st->codecpar : nullptr);
    }
    return true;
  }

  void setUpAudioChain(AudioOut& out, const TConversionAudio& a)
  {
    TAV_output_stream& os = out.stream;
    os.st_codec_id = a.codec;
    os.channels = a.channels;
    os.audio_boost = a.audio_boost;
    os.source_copy = a.copy;
    // The chain ends in the encoder's own sample format; a copied track's sound is decoded
    // for the menu snapshots only.
    os.sample_fmt = out.encoder.opened() ? int(out.encoder.codec()->sample_fmt) : int(AV_SAMPLE_FMT_FLT);
    os.init_conversion();
    os.PostAudioData = [&r = r, track = &out](void*, TAudioIO& block) {
      EncodeAudioBlock(*track, block, r.one_frame, r.mux.get(),
                       r.pass != 1 && track->feeds_snaps ? r.audio_snaps.get() : nullptr);
    };
  }

  // Sub-picture streams, in DVD stream order.
  void openSubtitleTracks()
  {
    const std::vector<int> sourceSubtitles = src.subtitle_streams();
    std::vector<TMuxStream> subtitleStreams;
    for (std::size_t k = 0; k < t.subtitles.size() && k < 32; ++k) {
      const auto& track = t.subtitles[k];
      auto sub = std::make_unique<SubtitleOut>();
      sub->track = track;
      sub->number = static_cast<int>(r.subtitles.size());
      if (!takeSubtitleSource(*sub, track, int(k), sourceSubtitles)) continue;
      TMuxStream s;
      s.kind = PKTT_SUBTITLE;
      s.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
      s.id = sub->dvd_id();
      s.language = track.language;
      subtitleStreams.push_back(s);
      LogSubtitleOutputStream(sub->number);
      r.subtitles.push_back(std::move(sub));
    }
    // The reader chooses the title set's palette when the pass starts.
    mux.palette.clear();
    for (std::size_t k = 0; k < subtitleStreams.size(); ++k) {
      r.subtitles[k]->mux_index = static_cast<int>(streams.size());
      streams.push_back(subtitleStreams[k]);
    }
  }

  // The track's file for the first source, or its subtitle stream of the source; false (with a
  // log line) when the track is left out.
  bool takeSubtitleSource(SubtitleOut& sub, const TConversionSubtitle& track, int k,
                          const std::vector<int>& sourceSubtitles)
  {
    if (const auto part = track.FileFor(0)) {
      sub.part = *part;
      TAv_input_file& file = r.addFile(0, kSubtitleFileQueue + sub.number);
      if (!OpenSubtitleFile(file, *part, r.earliest, track.language, cnv.PostBox())) {
        r.dropFile(file);
        LogAddFmt(LK_WARNING, "Subtitle file \"%s\" can't be read and is left out", {part->file});
        return false;
      }
      sub.file = &file;
      sub.Take(file.av_input_stream(part->file_stream));
    } else if (track.file.empty()) {
      return takeSubtitleStream(sub, track, k, sourceSubtitles);
    } else if (track.sources_too && track.source_stream >= 0) {
      // Files beside later sources; the first one shows its own stream meanwhile.
      takeSubtitleStream(sub, track, k, sourceSubtitles);
    }
    return true;
  }

  bool takeSubtitleStream(SubtitleOut& sub, const TConversionSubtitle& track, int k,
                          const std::vector<int>& sourceSubtitles)
  {
    int stream = track.source_stream;
    if (stream < 0 && track.source_subtitle >= 0 && track.source_subtitle < int(sourceSubtitles.size()))
      stream = sourceSubtitles[std::size_t(track.source_subtitle)];
    if (std::find(sourceSubtitles.begin(), sourceSubtitles.end(), stream) == sourceSubtitles.end()) {
      LogAddFmt(LK_WARNING, "Subtitle track %d has no source stream and is left out", {k + 1});
      return false;
    }
    // Only DVD sub-pictures can be stored as they are; everything else is decoded.
    const bool copied = track.copy && src.codec_id(stream) == AV_CODEC_ID_DVD_SUBTITLE;
    if (!copied && !(src.stream(stream) && src.stream(stream)->codec())) {
      LogAddFmt(LK_WARNING, "Unsupported decoder (id=%d) for input stream #%d, discarding stream",
                {src.codec_id(stream), stream + 1});
      return false;
    }
    sub.source_stream = stream;
    sub.Take(src.stream(stream));
    return true;
  }

  // The title set's VOB files and the multiplexer that writes them.
  bool openMultiplexer()
  {
    mux.set_Pal(t.pal);
    mux.pulldown_rate = plan.pulldown_rate;
    mux.film = plan.pulldown;
    mux.nb_frames =
        static_cast<std::uint32_t>(t.duration * 9 / (std::int64_t(mux.one_frame_duration()) * 100));
    for (std::size_t k = 1; k < streams.size(); ++k)
      if (streams[k].kind == PKTT_AUDIO)
        mux.Register_Audio(streams[k].id, streams[k].codec_id, streams[k].channels, streams[k].language);
    for (auto& sub : r.subtitles) {
      mux.Register_Stt(sub->dvd_id(), sub->track.language);
      mux.map_subt(sub->number, sub->number, sub->track.language, sub->track.usage);
    }
    if (!openVobs()) return false;
    r.mux = std::make_unique<TDvdMultiplexer>(*r.out, &mux);
    r.mux->SetParameters(t.pal ? "pal" : "ntsc");
    r.mux->Begin(streams, t.duration);
    if (r.mux->Interleaver()) r.mux->Interleaver()->SetEndWithPictures(true);
    r.video->OnPacket = [&r = r](TEncodedPacket&& p) {
      r.clock.start(AOP_MUX);
      r.mux->WritePacket(std::move(p));
      r.clock.stop(AOP_MUX);
    };
    if (auto snaps = t.video_snaps)
      r.video->OnSnapshot = [snaps](const AVFrame& picture, std::int64_t us) {
        FeedVideoSnaps(*snaps, us, picture);
      };
    r.audio_snaps = t.audio_snaps;
    return true;
  }

  bool openVobs()
  {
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
    return true;
  }
};

bool TTranscodeStages::OpenOutput(AvConverter& cnv, int ts, int pass, tmux_titleset& mux)
{
  return OutputOpening(*this, cnv, ts, pass, mux).Run();
}

// One run of the transcode loop over a title set: what the loop keeps from packet to packet,
// and its steps. What outlives the run stays in the title set's TitleRun.
struct TTranscodeStages::TitleLoop
{
  using Shifts = TTranscodeSource::SectionShifts;
  using Picture = TTranscodeSource::Picture;

  TitleLoop(TitleRun& titleRun, AvConverter& converter, int titleSet, int passNumber, bool overlapStages)
      : r(titleRun), cnv(converter), ts(titleSet), pass(passNumber)
  {
    r.clock.reset();
    wallStart = TStageClock::nowNs();
    overlapped = overlapStages && !SerialStagesForced() && !r.filesShareThePalette();
  }

  TitleRun& r;
  AvConverter& cnv;
  const int ts, pass;
  AvPacket pkt;
  std::int64_t offsetUs = 0; // where the current file starts on the title's time line
  std::int64_t wallStart = 0;
  bool overlapped = false;
  // The source thread's reference to the last picture it gave the encoder, which repeats
  // show in the menu snapshots; kept from one file of the title set to the next.
  TEncoderFramePtr snapshotPicture;
  // Where each kind of packet goes: sound, pictures, sub-pictures.
  AudioFeed audioFeed{r, offsetUs};
  VideoFeed videoFeed{r, offsetUs, audioFeed};
  SubtitleFeed subtitleFeed{r, offsetUs, audioFeed.soundShiftUs};

  // Plays the title set's sources and ends its streams; the title's result code.
  int Run()
  {
    int result = 0;
    try {
      const bool cancelled = playSources();
      finishStreams(cancelled);
      logCounts();
      result = checkEncoded(cancelled);
    } catch (const std::exception& e) {
      cnv.Fail(e.what());
      result = -1;
    }
    if (auto report = r.clock.report(TStageClock::nowNs() - wallStart); !report.empty())
      LogAdd(LK_INFO, report);
    r.closeOutput();
    return result;
  }

  // The reader ends each position with its source; the next source and the files beside it
  // open then, and the reader goes on with them. True when cancelled.
  bool playSources()
  {
    bool cancelled = false;
    TPicturePhase phase; // the first file starts at the title's start
    for (bool more = true; more && !cancelled;) {
      audioFeed.startFile();
      videoFeed.phase = phase;
      cancelled = readFile();
      const int next = r.sourcePos + 1;
      more = next < int(r.sources.size());
      if (more && !cancelled) {
        r.io_done += r.source->io_position();
        phase = startNextFile();
        more = r.openPosition(cnv, ts, pass, next);
      }
    }
    return cancelled;
  }

  // The next file starts where everything placed so far ends: the pictures, and the sound
  // that outlasts them (by less than a frame once the last picture is held). Its earliest
  // stream starts there; moved with its first picture onto an output frame, none of its
  // streams starts before that sound has played. Both passes place it alike.
  TPicturePhase startNextFile()
  {
    const std::int64_t soundEnd = videoFeed.soundEndUs(*r.source, offsetUs + videoFeed.phase.us);
    offsetUs = std::max(videoFeed.videoUs(), soundEnd);
    TPicturePhase phase;
    phase.startUs = offsetUs;
    if (soundEnd != AV_NOPTS_VALUE) phase.floorUs = soundEnd;
    return phase;
  }

  // The encoders give their last packets and the multiplexer ends the title.
  void finishStreams(bool cancelled)
  {
    r.video->Flush(!cancelled);
    cnv.DoQStatsDone(r.video->codec());
    if (pass == 1) return;
    audioFeed.flushAudio(cancelled);
    if (!cancelled) warnEmptyStreams();
    if (r.mux) {
      if (!cancelled && cnv.OnFinalizeTitle) cnv.OnFinalizeTitle(cnv);
      // A stopped title is not finished: what the interleaver still holds is dropped.
      r.mux->flush_type = cancelled ? FLT_DROP_UNWRITTEN_GOPS : FLT_NORMAL;
      r.mux->End();
    }
  }

  void warnEmptyStreams() const
  {
    if (r.video->encoded_frames() == 0) LogAdd(LK_WARNING, "No data in video stream #1. Check source file.");
    for (std::size_t k = 0; k < r.audio.size(); ++k)
      if (r.audio[k]->stream.encoded_frames == 0)
        LogAddFmt(LK_WARNING, "No data in audio stream #%d. Check source file.", {int(k) + 1});
    for (auto& o : r.subtitles)
      if (o->encoded_frames == 0)
        LogAddFmt(LK_WARNING, "No data in subtitle stream #%d. Check source file.", {o->number + 1});
  }

  void logCounts() const
  {
    if (r.video->nb_frames_dup() > 0) LogAddFmt(LK_INFO, "%d frames duplicated", {r.video->nb_frames_dup()});
    if (r.video->nb_frames_drop() > 0) LogAddFmt(LK_INFO, "%d frames dropped", {r.video->nb_frames_drop()});
    if (r.mux)
      for (const auto& o : r.subtitles)
        LogAddFmt(LK_INFO, "%d subtitles frames encoded in subtitle stream #%d",
                  {o->encoded_frames, o->number + 1});
  }

  // The title's result code: 0, or -14 (the build failed) when it has nothing to play.
  int checkEncoded(bool cancelled)
  {
    // A source that gave neither a picture nor a sound is no title: the build fails with
    // the reason instead of ending with an empty one.
    std::int64_t encoded = r.video->encoded_frames();
    for (const auto& a : r.audio)
      encoded += a->stream.encoded_frames;
    for (const auto& o : r.subtitles)
      encoded += o->encoded_frames;
    if (encoded == 0 && !cancelled) {
      cnv.Fail("The input file contains no image and no sound. Maybe the file is corrupted or unsupported.");
      return -14;
    }
    if (r.video->encoded_frames() == 0 && !cancelled) {
      // Sound alone makes no DVD title: players find nothing to play in its title set.
      cnv.Fail(SafeFormat(
          LocalisedText("No picture of \"%s\" could be encoded: a DVD title can't be made of its sound "
                        "alone. Check source file."),
          {UniExtractFileName(r.sources.empty() || r.sources.front().empty()
                                  ? cnv.titlesets[std::size_t(ts)].name
                                  : r.sources.front().front())}));
      return -14;
    }
    return 0;
  }

  // ---- the file's packets ----
  // After each video packet's pictures: the files beside the source catch up with them.
  void videoPacketDone(bool ok)
  {
    if (!ok) LogAdd(LK_WARNING, "A video packet that does not decode was dropped");
    // The files beside the source move with its first picture: they wait until it is placed.
    if (pass != 1 && !audioFeed.soundWaits) {
      subtitleFeed.feedSubtitleFiles(videoFeed.videoUs() + 1000000, false);
      audioFeed.feedAudioFiles(videoFeed.videoUs(), false);
    }
  }

  // The current file is read: what waits for its end goes out.
  void fileEnd()
  {
    // A file without a timed picture keeps its sound's times.
    if (audioFeed.soundWaits) audioFeed.releaseSound(0);
    if (pass != 1) {
      // The file's subtitles end with its pictures.
      const std::int64_t endUs = videoFeed.videoUs();
      subtitleFeed.feedSubtitleFiles(endUs, true);
      for (auto& o : r.subtitles)
        subtitleFeed.closePending(*o, endUs);
      audioFeed.feedAudioFiles(endUs, true);
      audioFeed.drainSources();
    }
  }

  bool readFile() { return overlapped ? readFileOverlapped() : readFileSerial(); }

  // Plays the current file to its end on this thread alone; true when cancelled.
  bool readFileSerial()
  {
    TTranscodeSource& src = *r.source;
    int stream = -1;
    TFilePacketOwner owner;
    std::shared_ptr<const Shifts> fileShifts;
    while (true) {
      if (cnv.CheckPoint()) return true;
      r.clock.start(AOP_DEMUX);
      bool more = r.read(pkt.get(), stream, owner, fileShifts);
      r.clock.stop(AOP_DEMUX);
      r.io_position = src.io_position();
      if (!more) break;
      serialPacket(src, stream, owner, fileShifts);
      av_packet_unref(pkt.get());
    }
    src.DecodeVideo(nullptr, [this](const Picture& p) { videoFeed.picture(p); });
    videoFeed.holdLastPicture(src);
    fileEnd();
    return false;
  }

  // A packet the reader gave, played on this thread.
  void serialPacket(TTranscodeSource& src, int stream, const TFilePacketOwner& owner,
                    std::shared_ptr<const Shifts>& fileShifts)
  {
    if (owner.file()) {
      HoldFilePacket(pkt.get(), owner, std::move(fileShifts));
    } else if (src.IsVideo(stream)) {
      r.clock.start(AOP_DECODE_VIDEO);
      bool ok = src.DecodeVideo(pkt.get(), [this](const Picture& p) { videoFeed.picture(p); });
      r.clock.stop(AOP_DECODE_VIDEO);
      videoPacketDone(ok);
    } else if (pass != 1 && src.IsSubtitle(stream)) {
      if (!subtitleFeed.subtitle(pkt.get(), stream, src.section_shifts().get()))
        LogAdd(LK_WARNING, "A subtitle packet that does not decode was dropped");
    } else if (pass != 1) {
      audioFeed.soundPacket(pkt.get(), stream, src.section_shifts());
    }
  }

  // The source thread: reads the file, decodes its pictures, decides for each what the
  // encoder submits (those decisions depend only on the pictures before it) and runs the
  // pictures that are kept through the chain. Everything else stays on the loop's thread, in
  // the serial order, so the multiplexer receives the same packets in the same order. Of the
  // loop it uses the run, the pass, the pictures' phase, the snapshot picture and endHold.
  struct SourceThread
  {
    using Snapshot = std::function<void(const AVFrame&, std::int64_t)>;

    SourceThread(TitleLoop& titleLoop, TBoundedQueue<TSourceEvent>& events, TStageClock& sourceClock,
                 std::int64_t fileOffset, const Snapshot& snapshots)
        : loop(titleLoop), r(loop.r), queue(events), clock(sourceClock), offset(fileOffset),
          snapshot(snapshots), src(*r.source), video(*r.video),
          oneFrameUs(video.plan().one_output_frame_duration_before_pulldown)
    {
    }

    TitleLoop& loop;
    TitleRun& r;
    TBoundedQueue<TSourceEvent>& queue;
    TStageClock& clock;
    const std::int64_t offset;
    const Snapshot& snapshot;
    TTranscodeSource& src;
    TVideoFrameEncoder& video;
    const double oneFrameUs;
    bool open = true;

    void Run()
    {
      try {
        AvPacket pkt;
        readPackets(pkt);
        if (open) endFile();
      } catch (...) {
        TSourceEvent e;
        e.kind = TSourceEvent::kFailure;
        e.error = std::current_exception();
        send(std::move(e));
      }
    }

    void send(TSourceEvent&& e)
    {
      clock.pause(); // waiting for room is no work
      if (open && !queue.Push(std::move(e))) open = false;
      clock.resume();
    }

    // The menu snapshots take every submitted picture at its output time, as the encoder
    // would hand them over; here they cost the encoder's thread nothing.
    void snap(const AVFrame& picture, int count, int& at)
    {
      for (int k = 0; k < count; ++k, ++at)
        snapshot(picture, std::int64_t(std::trunc(double(at) * oneFrameUs)));
    }

    void readPackets(AvPacket& pkt)
    {
      int stream = -1;
      TFilePacketOwner owner;
      std::shared_ptr<const Shifts> fileShifts;
      while (open) {
        clock.start(AOP_DEMUX);
        const bool more = r.read(pkt.get(), stream, owner, fileShifts);
        clock.stop(AOP_DEMUX);
        r.io_position = src.io_position();
        if (!more) break;
        packet(pkt.get(), stream, owner, fileShifts);
        av_packet_unref(pkt.get());
      }
    }

    // A packet the reader gave: its pictures are decided here, everything else goes on.
    void packet(AVPacket* p, int stream, const TFilePacketOwner& owner,
                std::shared_ptr<const Shifts>& fileShifts)
    {
      TSourceEvent e;
      if (owner.file()) {
        e.kind = TSourceEvent::kFilePacket;
        takePacket(e, p);
        e.owner = owner;
        e.shifts = std::move(fileShifts);
        send(std::move(e));
      } else if (src.IsVideo(stream)) {
        clock.start(AOP_DECODE_VIDEO);
        e.ok = src.DecodeVideo(p, [this](const Picture& picture) { onPicture(picture); });
        clock.stop(AOP_DECODE_VIDEO);
        e.kind = TSourceEvent::kVideoPacket;
        send(std::move(e));
      } else if (loop.pass != 1) {
        e.kind = src.IsSubtitle(stream) ? TSourceEvent::kSubtitlePacket : TSourceEvent::kAudioPacket;
        takePacket(e, p);
        e.stream = stream;
        e.shifts = src.section_shifts();
        send(std::move(e));
      }
    }

    static void takePacket(TSourceEvent& e, AVPacket* p)
    {
      e.packet.reset(av_packet_alloc());
      if (!e.packet) throw EVideoEncodeError("can't allocate packet");
      av_packet_move_ref(e.packet.get(), p);
    }

    void onPicture(const Picture& p)
    {
      TSourceEvent e;
      e.kind = TSourceEvent::kPicture;
      int at = video.decided_frames();
      const std::int64_t placed = loop.videoFeed.pictureUs(p, offset);
      const std::int64_t timeUs = placed + loop.videoFeed.phase.Of(p.timed, p.drop_for_divisor, placed,
                                                                   video.decided_frames(), oneFrameUs);
      e.copies = video.DecideCopies(p.drop_for_divisor, p.timed, timeUs);
      e.timed = p.timed;
      e.time_us = placed;
      e.interlaced = p.frame->interlaced_frame != 0;
      e.top_field_first = p.frame->top_field_first != 0;
      if (e.copies.copies > 0 && open) {
        clock.start(AOP_PROCESS_VIDEO);
        if (const AVFrame* done = src.Process(*p.frame)) e.picture = video.CopyPicture(*done);
        clock.stop(AOP_PROCESS_VIDEO);
      }
      video.Decided(e.copies, e.picture != nullptr);
      if (snapshot && open) snapPicture(e, at);
      send(std::move(e));
    }

    // The picture's copies go to the snapshots, after the repeats of the one before.
    void snapPicture(const TSourceEvent& e, int at)
    {
      TEncoderFramePtr& snapshotPicture = loop.snapshotPicture;
      clock.start(AOP_ENCODE_VIDEO);
      if (e.copies.held > 0 && snapshotPicture) snap(*snapshotPicture, e.copies.held, at);
      if (e.picture && e.copies.copies > 0) {
        snapshotPicture.reset(av_frame_clone(e.picture.get()));
        if (!snapshotPicture) throw EVideoEncodeError("can't allocate video buffer");
        snap(*snapshotPicture, e.copies.copies, at);
      }
      clock.stop(AOP_ENCODE_VIDEO);
    }

    // The file is read: the decoder's last pictures, the last one held while the sound lasts,
    // then the file's end.
    void endFile()
    {
      clock.start(AOP_DECODE_VIDEO);
      src.DecodeVideo(nullptr, [this](const Picture& picture) { onPicture(picture); });
      clock.stop(AOP_DECODE_VIDEO);
      if (const int held =
              loop.videoFeed.endHold(src, video.decided_frames(), offset + loop.videoFeed.phase.us);
          held > 0 && open) {
        TSourceEvent e;
        e.kind = TSourceEvent::kPicture;
        e.copies.held = held;
        int at = video.decided_frames();
        video.Decided(e.copies, false);
        if (snapshot && loop.snapshotPicture) {
          clock.start(AOP_ENCODE_VIDEO);
          snap(*loop.snapshotPicture, held, at);
          clock.stop(AOP_ENCODE_VIDEO);
        }
        send(std::move(e));
      }
      send(TSourceEvent{});
    }
  };

  // Plays the current file to its end with the source on a thread of its own; true when
  // cancelled.
  bool readFileOverlapped()
  {
    TBoundedQueue<TSourceEvent> queue(kSourceQueueDepth);
    TStageClock sourceClock;
    // The snapshots move to the source thread while it runs.
    struct SnapshotsAside
    {
      std::function<void(const AVFrame&, std::int64_t)>& hook;
      std::function<void(const AVFrame&, std::int64_t)> held = std::move(hook);
      ~SnapshotsAside() { hook = std::move(held); }
    } snapshots{r.video->OnSnapshot};
    r.video->OnSnapshot = nullptr;
    SourceThread producer(*this, queue, sourceClock, offsetUs, snapshots.held);
    std::thread source([&producer] { producer.Run(); });
    // However this ends, the source thread stops and is joined before its objects go.
    struct Join
    {
      TBoundedQueue<TSourceEvent>& queue;
      std::thread& thread;
      ~Join()
      {
        queue.Close();
        if (thread.joinable()) thread.join();
      }
    } join{queue, source};
    const bool ended = takeSourceEvents(queue);
    queue.Close();
    source.join();
    r.clock.add(sourceClock);
    if (!ended) return true; // cancelled
    fileEnd();
    return false;
  }

  // Takes what the source thread gives, in its order; true at the file's end, false when
  // cancelled.
  bool takeSourceEvents(TBoundedQueue<TSourceEvent>& queue)
  {
    while (true) {
      if (cnv.CheckPoint()) return false;
      std::optional<TSourceEvent> e = queue.Pop();
      if (!e) return false;
      if (sourceEvent(*e)) return true;
    }
  }

  // Plays an event of the source thread as the serial loop plays its cause; true at the file's
  // end.
  bool sourceEvent(TSourceEvent& e)
  {
    switch (e.kind) {
    case TSourceEvent::kPicture: {
      r.clock.start(AOP_ENCODE_VIDEO);
      const int before = r.video->submitted_frames();
      r.video->EncodeDecided(e.copies, std::move(e.picture), e.interlaced, e.top_field_first);
      r.clock.stop(AOP_ENCODE_VIDEO);
      audioFeed.picturePlaced(e.timed, e.time_us, before, r.video->submitted_frames());
      break;
    }
    case TSourceEvent::kVideoPacket:
      videoPacketDone(e.ok);
      break;
    case TSourceEvent::kSubtitlePacket:
      if (!subtitleFeed.subtitle(e.packet.get(), e.stream, e.shifts.get()))
        LogAdd(LK_WARNING, "A subtitle packet that does not decode was dropped");
      break;
    case TSourceEvent::kAudioPacket:
      audioFeed.soundPacket(e.packet.get(), e.stream, std::move(e.shifts));
      break;
    case TSourceEvent::kFilePacket:
      HoldFilePacket(e.packet.get(), e.owner, std::move(e.shifts));
      break;
    case TSourceEvent::kFailure:
      std::rethrow_exception(e.error);
    case TSourceEvent::kFileEnd:
      return true;
    }
    return false;
  }
};

int TTranscodeStages::TranscodeTitle(AvConverter& cnv, int ts, int pass)
{
  TitleRun& r = run(ts);
  r.startReader(pass);
  TitleLoop loop(r, cnv, ts, pass, overlap_stages);
  return loop.Run();
}

std::int64_t TTranscodeStages::GeneratedDuration(AvConverter&, int ts)
{
  return ts < static_cast<int>(runs_.size()) && runs_[std::size_t(ts)] ? runs_[std::size_t(ts)]->generated_us
                                                                       : 0;
}

void TTranscodeStages::ReleaseInputs(AvConverter&, int ts)
{
  if (ts < 0 || ts >= static_cast<int>(runs_.size()) || !runs_[std::size_t(ts)]) return;
  runs_[std::size_t(ts)]->closeOutput();
  // Only the title set's produced duration outlives it.
  auto done = std::make_unique<TitleRun>();
  done->generated_us = runs_[std::size_t(ts)]->generated_us;
  done->checked = true;
  runs_[std::size_t(ts)] = std::move(done);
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

namespace qv {

std::int64_t AudioDriftThreshold(int codec_id, std::int64_t current_duration)
{
  // The ADPCM family: 18 codec ids from the first one.
  if (codec_id >= AV_CODEC_ID_ADPCM_IMA_QT && codec_id < AV_CODEC_ID_ADPCM_IMA_QT + 18) return 500000;
  switch (codec_id) {
  case AV_CODEC_ID_PCM_BLURAY:
  case AV_CODEC_ID_AC3:
  case AV_CODEC_ID_DTS:
    return 32000;
  case AV_CODEC_ID_MP2:
    return 56000;
  case AV_CODEC_ID_MP3:
    return 28000;
  case AV_CODEC_ID_AAC:
    return 20000;
  case AV_CODEC_ID_VORBIS:
  case AV_CODEC_ID_WMAV1:
  case AV_CODEC_ID_WMAV2:
  case AV_CODEC_ID_WMAVOICE:
  case AV_CODEC_ID_WMAPRO:
  case AV_CODEC_ID_WMALOSSLESS:
    return 1000000;
  case AV_CODEC_ID_COOK:
    return current_duration + 100000;
  default:
    return std::numeric_limits<std::int64_t>::max();
  }
}

void TAudioTimeLine::Restart(std::int64_t position_us)
{
  before_us_ = position_us;
  out_.aud_sample_count = 0;
  rate_ = 0;
}

void TAudioTimeLine::NewFile()
{
  lined_up_ = false;
  blocks_ = 0;
  skip_ = 0;
}

std::int64_t TAudioTimeLine::position_us() const
{
  return before_us_ + (rate_ > 0 ? out_.aud_sample_count * 1000000 / rate_ : 0);
}

void TAudioTimeLine::report(const char* what, std::int64_t at_us, double ms, int stream_number)
{
  if (disc_count_ <= 25)
    LogAddFmt(LK_INFO,
              std::string_view(what) == "added"
                  ? LocalisedText("Stream #%d - Audio sync at %.2f ms: %.2f ms added")
                  : LocalisedText("Stream #%d - Audio sync at %.2f ms: %.2f ms removed"),
              {stream_number, double(at_us) / 1000.0, ms});
  if (disc_count_ == 25)
    LogAdd(LK_ERROR, "This is the 25th audio discontinuity, turning off report of audio discontinuities");
  ++disc_count_;
}

// The first block of a file lines up exactly: silence before it, or its head dropped.
void TAudioTimeLine::lineUp(std::int64_t time_us, int rate, TAudioPlacement& p)
{
  if (!lined_up_) {
    if (time_us != AV_NOPTS_VALUE) {
      const std::int64_t diff = time_us - position_us();
      if (diff > 0)
        out_.gap_delta += diff;
      else
        skip_ = std::llround(double(-diff) * rate / 1000000.0);
    }
    lined_up_ = true;
  }
  if (skip_ > 0) {
    const int drop = int(std::min<std::int64_t>(skip_, p.end));
    p.begin = drop;
    skip_ -= drop;
  }
}

// Drift after the first blocks of a file: where the samples put the stream (X) against
// where its time stamps do (Y, the end of this block).
void TAudioTimeLine::mendDrift(std::int64_t time_us, int n, int rate, std::int64_t threshold,
                               int stream_number, TAudioPlacement& p)
{
  if (time_us != AV_NOPTS_VALUE && p.begin == 0 && blocks_ > 4 &&
      threshold != std::numeric_limits<std::int64_t>::max()) {
    const std::int64_t x = position_us() + out_.gap_delta;
    const std::int64_t y = time_us + std::int64_t(n) * 1000000 / rate;
    if (x - y > threshold && p.end > p.begin) {
      const int cut = int(std::min<std::int64_t>(p.end - p.begin, std::llround(double(x - y) * rate / 1e6)));
      p.end -= cut;
      out_.aud_sample_count -= cut;
      report("removed", x, double(cut) * 1000.0 / rate, stream_number);
    } else if (y - x > threshold) {
      // The silence goes before this block, so that the block ends where its stamp says.
      out_.gap_delta += y - x;
      report("added", x, double(y - x) / 1000.0, stream_number);
    }
  }
}

TAudioPlacement TAudioTimeLine::Place(std::int64_t time_us, int n, int rate, std::int64_t threshold,
                                      int stream_number)
{
  TAudioPlacement p;
  p.end = std::max(n, 0);
  if (rate <= 0) return p;
  // The count is kept in samples of the current rate; what came at another rate is kept
  // as time.
  if (rate != rate_) {
    before_us_ = position_us();
    out_.aud_sample_count = 0;
    rate_ = rate;
  }
  lineUp(time_us, rate, p);
  out_.aud_sample_count += p.end - p.begin;
  // Blocks whose head is dropped to line the file up are not counted.
  if (p.begin == 0) ++blocks_;
  mendDrift(time_us, n, rate, threshold, stream_number, p);
  const std::int64_t silence = out_.gap_delta * rate / 1000000;
  if (silence > 0) {
    p.silence = silence;
    out_.aud_sample_count += silence;
    out_.gap_delta = 0;
  }
  return p;
}

} // namespace qv
