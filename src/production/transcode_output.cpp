#include "production/transcode_run.h"

#include "foundation/file_cluster.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "platform/file_replace.h"
#include "production/output_setup.h"
#include "production/serial_stages.h"
#include "project/image_processing.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

namespace qv {

namespace {

void LogEncoderFailure(const char* line, const std::string& error)
{
  // A stream without an encoder has been told on a line of its own already.
  if (!error.empty()) LogAddFmt(LK_ERROR, line, {error});
}

} // namespace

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
    r.wide = t.wide;
    r.io_done = 0;

    // The frame size the title set declares: the pictures are scaled and padded to it.
    const int width = OutputWidth(t.resolution), height = OutputHeight(t.resolution, t.pal);
    TVideoOutputRequest request;
    request.pal = t.pal;
    request.wide = t.wide;
    request.width = width;
    request.height = height;
    request.source_frame_rate = fps;
    request.adjusted_frame_rate = choice.adjusted;
    request.source_interlaced = src.interlaced();
    request.pulldown_disable = cnv.Pulldown_disable;
    request.pulldown_denied = choice.pulldown_denied;
    request.file_frame_rates = t.source_frame_rates;
    src.set_report_changes(pass != 1);
    // A chain that deinterlaces hands the encoder progressive pictures.
    if (!src.InitPictureChain(t.PictureSettings(0), width, height, t.wide, pass != 2)) {
      LogAdd(LK_ERROR, "The picture chain of the title set could not be built");
      return false;
    }
    request.deinterlaced = src.deinterlaces();
    plan = PlanVideoOutput(request);
    r.one_frame = t.pal ? 3600 : 3003;
    r.width = width;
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
      const bool taken = a.files.empty() ? takeAudioStream(*out, a, int(k), sourceAudio)
                                         : takeAudioFile(*out, a, int(k), sourceAudio);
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

  // Its sound comes from files beside the sources, and maybe from the sources without one;
  // the first source may have neither. False (with a log line) when the track is left out.
  bool takeAudioFile(AudioOut& out, const TConversionAudio& a, int k, const std::vector<int>& sourceAudio)
  {
    out.from_file = true;
    out.source_stream = -1;
    out.ordinal = a.source_audio;
    const auto part = a.FileFor(0);
    if (!part && a.sources_too) {
      // The first source's own sound, or silence while it plays.
      const int stream = ownStream(a, sourceAudio);
      if (stream >= 0) takeStream(out, stream, sourceAudio);
      return true;
    }
    // Read in either pass: where its sound ends holds the file's last picture in both alike.
    if (part) {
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
    const int stream = ownStream(a, sourceAudio);
    if (stream < 0) {
      LogAddFmt(LK_WARNING, "Audio track %d has no source stream and is left out", {k + 1});
      return false;
    }
    takeStream(out, stream, sourceAudio);
    return true;
  }

  // The track's stream of the first source, -1 when it has none.
  static int ownStream(const TConversionAudio& a, const std::vector<int>& sourceAudio)
  {
    int stream = a.source_stream;
    if (stream < 0 && a.source_audio >= 0 && a.source_audio < static_cast<int>(sourceAudio.size()))
      stream = sourceAudio[std::size_t(a.source_audio)];
    return std::find(sourceAudio.begin(), sourceAudio.end(), stream) == sourceAudio.end() ? -1 : stream;
  }

  void takeStream(AudioOut& out, int stream, const std::vector<int>& sourceAudio)
  {
    out.from_file = false;
    out.source_stream = stream;
    out.source_codec = src.codec_id(stream);
    out.in = src.stream(stream);
    out.ordinal = int(std::find(sourceAudio.begin(), sourceAudio.end(), stream) - sourceAudio.begin());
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
    r.video->OnPacket = [&r = r, begun = false](TEncodedPacket&& p) mutable {
      r.clock.start(AOP_MUX);
      r.mux->WritePacket(std::move(p));
      r.clock.stop(AOP_MUX);
      // The title's first VOBU has gone to its VOB file: a test may stop the run there.
      if (!begun && r.out->Position() > 0) {
        begun = true;
        PauseAt("title-vobu");
      }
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

} // namespace qv
