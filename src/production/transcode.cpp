#include "production/transcode.h"

#include "audio/audio_chain.h"
#include "foundation/bounded_queue.h"
#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/file_replace.h"
#include "production/dvd_build.h"
#include "production/dvd_multiplexer.h"
#include "production/encoder_audio.h"
#include "production/menu_snapshot.h"
#include "production/output_setup.h"
#include "production/serial_stages.h"
#include "production/subtitle_preview_post.h"
#include "production/transcode_clock.h"
#include "production/transcode_source.h"
#include "production/transcode_spu.h"
#include "production/video_frame_encoder.h"
#include "project/chapters.h"
#include "subtitles/subtitle_rects.h"
#include "subtitles/subtitle_resize.h"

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

// Where a time of a reader's stream (microseconds, on the title's line) plays: the user's
// delay of that stream, the one of its own file, moves it.
std::int64_t Delayed(const TAV_Input_Stream* in, std::int64_t t)
{
  return in ? t + in->delay : t;
}

// The reader's streams of a file take the user's delays of the file's streams, the only
// delays its packets are placed by, less the source's earliest delay (see EarliestDelay).
void GiveDelays(TAv_input_file& file, const TStreamDelays& delays, std::int64_t earliest)
{
  for (int i = 0; i < file.streams.Count(); ++i)
    if (TAV_Input_Stream* s = file.av_input_stream(i)) {
      const auto d = delays.find(i);
      s->delay = (d == delays.end() ? 0 : d->second) - earliest;
    }
}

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

struct AudioOut
{
  TConversionAudio track;
  int source_stream = -1; // index in the source
  int ordinal = 0;        // among the source's audio streams
  int mux_index = 0;      // stream index handed to the multiplexer
  // The reader's stream the track's sound comes from (none: silent meanwhile); it carries the
  // user's delay of that stream.
  TAV_Input_Stream* in = nullptr;
  TAudioFrameEncoder encoder;
  // Owns the chain that takes the decoded sound to the encoder's rate, channels, frame and
  // sample format, with the counts the time line keeps.
  TAV_output_stream stream{nullptr};
  TAudioTimeLine line{stream};
  std::int64_t frames_written = 0;          // sample frames the chain delivered
  std::int64_t copy_ticks = AV_NOPTS_VALUE; // output time (90 kHz) of the next copied frame
  int copy_samples = 0;                     // sample frames decoded from the packet in hand
  std::int64_t copy_at = AV_NOPTS_VALUE;    // where the packet in hand's time puts it (90 kHz)
  // A copied packet that decodes to another sample rate than the disc's stream (48 kHz) is
  // not copied: its frames would not be DVD frames. Its own rate gives its length on the
  // time line. (A change of channels alone stays: DVD decoders follow it frame by frame.)
  int copy_rate = 0;                 // of the packet in hand
  bool copy_foreign = false;         // the packet in hand is of another rate
  bool copy_dropping = false;        // packets are being left out (logged once per run of them)
  bool copy_removing = false;        // frames over earlier sound are being left out (logged once)
  bool file_started = false;         // the current file's first sound has been seen
  std::vector<float> interleaved;    // a chain block for the snapshot writers
  std::vector<std::uint8_t> silence; // in silence_format
  AVSampleFormat silence_format = AV_SAMPLE_FMT_NONE;
  int source_codec = 0; // AVCodecID of the source stream, when known
  // The sound's drift from its time stamps is mended with silence or by dropping samples;
  // the user may turn that off and keep the sound as it was decoded.
  bool fix_gaps = true;
  // A track of audio files beside the sources: the file of the current source (none: the
  // track is silent meanwhile), the packets the reader gave of it that wait for the pictures,
  // and where its time 0 lies.
  bool from_file = false;
  bool feeds_snaps = true; // the track's sound goes to the menus' snapshot writers
  // Asked between blocks of silence: a long hole in the sound must not outlast a cancel.
  std::function<bool()> cancelled;
  std::unique_ptr<TTranscodeSource> file;
  struct Held
  {
    AvPacketPtr packet;
    std::shared_ptr<const TTranscodeSource::SectionShifts> shifts; // as they stood at its read
  };
  std::deque<Held> held;
  std::int64_t file_start_us = 0;

  // Names the track's sound for the menu snapshots; a file's stream numbers would mix with
  // the video source's.
  int snap_key() const { return from_file ? 1000 + mux_index : source_stream; }
};

void EncodeAudioBlock(AudioOut& a, TAudioIO& block, int oneFrame, TDvdMultiplexer* mux,
                      Taudio_snap_writers* snaps);

// One DVD sub-picture stream of the title set.
struct SubtitleOut
{
  TConversionSubtitle track;
  int number = 0;         // DVD sub-picture stream number
  int mux_index = 0;      // stream index handed to the multiplexer
  int source_stream = -1; // a subtitle stream of the video source
  int encoded_frames = 0;
  std::int64_t current_duration = 0; // microseconds, of the stream's last subtitle
  // The reader's stream the pictures come from; it carries the user's delay of that stream.
  TAV_Input_Stream* in = nullptr;
  // The stream's output: the reader's stream points to it while the track takes it.
  TAV_output_stream output{nullptr};
  // A subtitle file (the reader's) and the packets it gave that wait for the pictures (times
  // in 90 kHz ticks from the start of its source).
  TAv_input_file* file = nullptr;
  TSubtitleFilePart part; // the file being read
  std::deque<AvPacketPtr> held;
  int dropped = 0; // events of the file past the end of its source
  // A DVB or HDMV subtitle whose end is not known yet: it ends with the next one.
  TAVSubtitle pending;
  bool has_pending = false;
  std::int64_t pending_start_us = 0;
  int pending_w = 0, pending_h = 0;

  std::uint8_t dvd_id() const { return static_cast<std::uint8_t>(0x20 + number); }
  // Takes the reader's stream s for its pictures.
  void Take(TAV_Input_Stream* s)
  {
    in = s;
    if (!s) return;
    s->output_stream = &output; // each forgets the other when it goes first
    output.input_sources.push_back(s);
  }
};

std::int64_t toUs(std::int64_t t, AVRational tb)
{
  return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(t, tb, AVRational{1, 1000000});
}

// Opens a subtitle file of the reader (f, its parts not yet given) as a source of its own, its
// events coded as DVD sub-pictures for the title set's picture height; false when it cannot
// be read. Its events are shown in the preview box, when one is given, as they are coded.
bool OpenSubtitleFile(TAv_input_file& file, const TSubtitleFilePart& part, std::int64_t earliest,
                      const std::string& language, IPreviewPostBox* preview)
{
  std::error_code ec;
  const auto size = std::filesystem::file_size(part.file, ec);
  if (ec) return false;
  TAv_input_file* f = &file;
  f->File_Cluster.AddFile(part.file, static_cast<std::int64_t>(size));
  f->file_name = part.file;
  f->av_file_type = AVF_SUBTITLE;
  // Only the wanted stream of the file is read.
  for (int i = 0; i <= std::max(part.file_stream, 0); ++i) {
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = AVMEDIA_TYPE_SUBTITLE;
    s->stream_index = i; // the reader pairs its tracks with these by number
    s->dest_stream_index = i == part.file_stream ? 32 : 0;
    s->Discard = i != part.file_stream;
    s->language = language;
  }
  if (!f->re_open()) return false;
  GiveDelays(*f, {{part.file_stream, part.delay}}, earliest);
  if (preview && f->Subtitle_File())
    f->Subtitle_File()->SetPostbox(MakeSubtitlePostBox(preview, part.delay - earliest));
  return true;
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

// Whose a packet the reader gave is: the current source's (stream: its stream index), or an
// audio or subtitle file's beside it (its track).
struct TFilePacketOwner
{
  AudioOut* audio = nullptr;
  SubtitleOut* subtitles = nullptr;
  bool file() const { return audio || subtitles; }
};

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

// Where a file's pictures fall between output frames. Its first timed picture decides: the
// pictures of the file are moved earlier by less than a frame so that it lands exactly on an
// output frame (the one it starts in: a title never opens with a copy of its first picture
// for part of a frame), and the file's sound follows it there (it waits for that picture).
// The frame-rate keeper then puts every later picture on the output frame nearest its moved
// time: no picture is further than half a frame from its sound, whatever the source's rate
// or where its first picture starts.
struct TPicturePhase
{
  bool set = false;
  std::int64_t us = 0; // added to the pictures' times

  std::int64_t Of(bool timed, bool dropped, std::int64_t timeUs, int decided, double oneFrameUs)
  {
    if (!set && timed && !dropped && oneFrameUs > 0) {
      set = true;
      const double ahead = std::max(0.0, std::floor(double(timeUs) / oneFrameUs - decided + 1e-9));
      us = std::llround((decided + ahead) * oneFrameUs - double(timeUs));
    }
    return us;
  }
};

// Events the source thread may run ahead: a few pictures out of the chain at most.
constexpr std::size_t kSourceQueueDepth = 8;

} // namespace

// Queues of the reader's files: each source, then the audio files of the tracks, then their
// subtitle files, the ties going in that order.
constexpr int kSourceQueue = 0, kAudioFileQueue = 1, kSubtitleFileQueue = kAudioFileQueue + 8;

struct TTranscodeStages::TitleRun
{
  // The title set's reader: its sources one after another by queue position, each with the
  // files played beside it. A position's files are added and opened when its turn comes.
  TAvConv_titlesets inputs;
  Tav_titleset* reader = nullptr;
  // Busy time of the loop's own thread.
  TStageClock clock;
  // Bytes of the current file read so far; the source thread moves it on.
  std::atomic<std::int64_t> io_position{0};
  std::unique_ptr<TTranscodeSource> source;
  std::unique_ptr<TVideoFrameEncoder> video;
  std::vector<std::unique_ptr<AudioOut>> audio;
  std::vector<std::unique_ptr<SubtitleOut>> subtitles;
  std::unique_ptr<TStream> out;
  std::unique_ptr<TDvdMultiplexer> mux;
  TChapter_collection chapters;
  tmux_titleset* muxTs = nullptr;
  std::unique_ptr<ReplacingFile> stats; // the first pass's statistics, written while it runs
  std::string statsPath;
  std::shared_ptr<Taudio_snap_writers> audio_snaps;
  std::int64_t generated_us = 0;
  std::int64_t start_us = 0; // source time of the current file that becomes its output time 0
  int pass = 0;
  int one_frame = 3600;
  // The title set's files play one after another; each opens when the one before ends.
  std::vector<std::vector<std::string>> sources;
  std::vector<TStreamDelays> delays; // of each source's streams
  int sourcePos = 0;                 // of the current source in sources
  // The current source's earliest delay (see EarliestDelay), and how much later than its
  // own times its pictures play.
  std::int64_t earliest = 0;
  std::int64_t picture_delay = 0;
  int divisor = 1, height = 576;
  bool wide = true;
  std::int64_t io_done = 0; // bytes of the files already played
  bool checked = false;     // opened once by the check before the build

  // A new reader over the title set, without files.
  void newReader(bool pal)
  {
    closeOutput();
    source.reset();
    inputs.Clear();
    reader = dynamic_cast<Tav_titleset*>(inputs.Add());
    reader->SetPal(pal);
  }
  // A file of the reader at a queue position, in one of the queues above.
  TAv_input_file& addFile(int position, int queue)
  {
    auto& f = dynamic_cast<TAv_input_file&>(*reader->FileSet.Add());
    f.SetQueue_Pos(position);
    f.Queue_ID = queue;
    return f;
  }
  // The reader starts at the first position. A pass that writes the disc lets it choose the
  // palette of the sub-pictures: copied sub-pictures keep their colour indexes, so the title
  // set takes the palette of the first source that carries one; drawn ones add their colours
  // as they come.
  void startReader(int pass)
  {
    logSections(pass);
    reader->Init(pass != 1 && muxTs ? &muxTs->palette : nullptr);
    if (pass == 1 || !muxTs || !muxTs->palette.empty()) return;
    if (std::any_of(subtitles.begin(), subtitles.end(), [&](const auto& o) {
          return !o->file && o->track.copy && source->codec_id(o->source_stream) == AV_CODEC_ID_DVD_SUBTITLE;
        })) {
      // Copied units without the colours they were made for: an all-black table would hide
      // them, so they are shown in the standard colours.
      muxTs->palette.Load_default_16_colors();
      LogAdd(LK_WARNING, "The copied DVD subtitles carry no palette: standard colours are used");
    }
  }
  // Where the source's times jump, the reader's log tells how it joins them up; a first pass
  // leaves that to the second.
  void logSections(int pass) const { source->file()->With_Log = pass != 1; }
  // Sub-pictures of subtitle files are coded as the reader reads them, in the palette that the
  // source's drawn subtitles add their colours to: with both, the reader keeps to the loop's
  // thread.
  bool filesShareThePalette() const
  {
    const auto fromFiles = [](const auto& o) {
      return !o->track.file.empty() || !o->track.later_files.empty();
    };
    return std::any_of(subtitles.begin(), subtitles.end(), fromFiles) &&
           std::any_of(subtitles.begin(), subtitles.end(),
                       [&](const auto& o) { return !fromFiles(o) || o->track.sources_too; });
  }
  // The next packet of the reader at the current position; false once the reader has ended
  // the position. Packets of streams no track takes are passed over. Either thread may read,
  // one at a time.
  bool read(AVPacket* p, int& stream, TFilePacketOwner& owner,
            std::shared_ptr<const TTranscodeSource::SectionShifts>& shifts);
  // The source at the first queue position from `from` whose file has pictures, and the files
  // beside it, open for the reader as its next position, and the tracks take their streams.
  // False when no later file has pictures: the title set ends.
  bool openPosition(AvConverter& cnv, int ts, int pass, int from);
  // Opens the next source file with pictures from `from` on; false when none is left.
  bool openNextSource(const TConversionTitleSet& t, AvConverter& cnv, int from);
  // A file that could not be opened leaves the reader.
  void dropFile(const TAv_input_file& f) { reader->FileSet.Delete(reader->FileSet.IndexOf(&f)); }
  // Opens the source at a queue position, with its decoders, as a new source at the reader's
  // queue position readerPos.
  bool openSource(const TConversionTitleSet& t, int position, int readerPos,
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

  void closeOutput()
  {
    mux.reset();
    out.reset();
    video.reset();
    audio.clear();
    subtitles.clear();
    if (stats) CommitMultipassStats(*stats);
    stats.reset();
  }
};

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
      throw EVideoEncodeError(
          SafeFormat("File \"%s\" can't be opened", {parts.empty() ? std::string() : parts.front()}));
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
  LogAddFmt(LK_INFO, "Title set continues with \"%s\"", {parts.front()});
  return true;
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
    if (!r.sources.front().empty() && r.source->without_video()) LogAdd(LK_ERROR, "No decodable video stream found. Can't convert.");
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
  if (a.copy_foreign) {
    // Left out, its time kept, so that sound of the disc's format that comes back stays in place.
    if (!a.copy_dropping)
      LogAddFmt(LK_WARNING,
                "The copied audio of stream %d changes its format; its frames are left out until it "
                "is %d Hz again",
                {a.source_stream, kAudioRate});
    a.copy_dropping = true;
    if (a.copy_samples > 0 && a.copy_rate > 0)
      a.copy_ticks += std::int64_t(a.copy_samples) * 90000 / a.copy_rate;
    return;
  }
  a.copy_dropping = false;
  const std::int64_t ticks = std::int64_t(samples) * 90000 / kAudioRate;
  // A frame that a negative delay (or the file's first picture) moves before the title's
  // start is left out, unless less than half of it lies there: frames go whole, and the nearer
  // place keeps the sound.
  if (a.copy_ticks < 0 && a.copy_ticks > -ticks / 2) a.copy_ticks = 0;
  if (a.copy_ticks < 0) {
    a.copy_ticks += ticks;
    return;
  }
  // Where the source's sound has a hole (a cut in a recording) or runs over itself, the frames
  // follow their own times once these stray from the count by more than the drift the
  // encoded tracks allow: a hole stays a hole, and frames over the sound before are left out.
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
      return;
    }
  }
  a.copy_removing = false;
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
    throw EVideoEncodeError(SafeFormat("The audio chain of track %d can't be built", {a.mux_index}));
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
  const std::size_t sampleBytes = std::size_t(bps) * std::size_t(planar ? 1 : f.channels);
  if (planes > kMaxPlanes) return;
  const void* ptrs[kMaxPlanes];
  // Silence first, in blocks of at most 4096 samples.
  for (std::int64_t left = place.silence; left > 0;) {
    if (a.cancelled && a.cancelled()) return;
    const int n = int(std::min<std::int64_t>(left, 4096));
    const std::size_t bytes = std::size_t(n) * sampleBytes;
    if (a.silence_format != fmt) a.silence.clear();
    a.silence_format = fmt;
    if (a.silence.size() < bytes * std::size_t(planes)) {
      a.silence.resize(bytes * std::size_t(planes));
      std::uint8_t* data[kMaxPlanes];
      for (int c = 0; c < planes; ++c)
        data[c] = a.silence.data() + std::size_t(c) * bytes;
      av_samples_set_silence(data, 0, n, f.channels, fmt); // unsigned 8-bit silence is not zero
    }
    for (int c = 0; c < planes; ++c)
      ptrs[c] = a.silence.data() + std::size_t(c) * bytes;
    if (planar)
      chain.SubmitPlanes(&a.stream, std::span<const void* const>(ptrs, std::size_t(planes)), unsigned(n));
    else
      chain.Submit(&a.stream, ptrs[0], unsigned(n));
    left -= n;
  }
  const int n = place.end - place.begin;
  if (n <= 0) return;
  const std::size_t skip = std::size_t(place.begin) * sampleBytes;
  if (planar) {
    for (int c = 0; c < planes; ++c)
      ptrs[c] = frame.extended_data[c] + skip;
    chain.SubmitPlanes(&a.stream, std::span<const void* const>(ptrs, std::size_t(planes)), unsigned(n));
  } else {
    chain.Submit(&a.stream, frame.extended_data[0] + skip, unsigned(n));
  }
}

// Encodes a block the track's chain delivers (whole codec frames in the encoder's sample
// format; any length for LPCM) and hands the packets on.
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

} // namespace

// One run of the transcode loop over a title set: what the loop keeps from packet to packet,
// and its steps. What outlives the run stays in the title set's TitleRun.
struct TTranscodeStages::TitleLoop
{
  using Shifts = TTranscodeSource::SectionShifts;
  using Picture = TTranscodeSource::Picture;

  TitleLoop(TitleRun& titleRun, AvConverter& converter, int titleSet, int passNumber, bool overlapStages)
      : r(titleRun), cnv(converter), ts(titleSet), pass(passNumber),
        sttWidth(r.muxTs ? r.muxTs->stt_width() : 720), sttHeight(r.muxTs ? r.muxTs->stt_height() : r.height),
        palTs(r.one_frame == 3600)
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

  // The sound of a file waits for its first picture: the frame that picture lands on may lie
  // up to a frame and a half from its own time (the frame-rate keeper's tolerance), and the
  // file's sound follows it there, so that both keep step. The packets of the file's sound
  // read before that picture are held (at most kSoundWaitUs of them) and go on once it is
  // placed, or at the file's end.
  static constexpr std::int64_t kSoundWaitUs = 2'000'000;
  struct HeldSound
  {
    AvPacketPtr packet;
    int stream;
    std::shared_ptr<const Shifts> shifts;
  };
  std::vector<HeldSound> heldSound;
  std::int64_t heldFromUs = AV_NOPTS_VALUE; // the first held packet's time
  bool soundWaits = true;                   // for the current file's first picture
  TPicturePhase phase;                      // of the current file's pictures
  std::int64_t soundShiftUs = 0;            // how much earlier the current file's sound plays
  // The sub-picture frame of the title set.
  const int sttWidth, sttHeight;
  const bool palTs;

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
    for (bool more = true; more && !cancelled;) {
      soundWaits = true;
      soundShiftUs = 0;
      phase = {};
      cancelled = readFile();
      const int next = r.sourcePos + 1;
      more = next < int(r.sources.size());
      if (more && !cancelled) {
        r.io_done += r.source->io_position();
        offsetUs = videoUs(); // the next source starts where the pictures so far end
        more = r.openPosition(cnv, ts, pass, next);
      }
    }
    return cancelled;
  }

  // The encoders give their last packets and the multiplexer ends the title.
  void finishStreams(bool cancelled)
  {
    r.video->Flush(!cancelled);
    cnv.DoQStatsDone(r.video->codec());
    if (pass == 1) return;
    flushAudio(cancelled);
    if (!cancelled) warnEmptyStreams();
    if (r.mux) {
      if (!cancelled && cnv.OnFinalizeTitle) cnv.OnFinalizeTitle(cnv);
      // A stopped title is not finished: what the interleaver still holds is dropped.
      r.mux->flush_type = cancelled ? FLT_DROP_UNWRITTEN_GOPS : FLT_NORMAL;
      r.mux->End();
    }
  }

  void flushAudio(bool cancelled)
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
      cnv.Fail(SafeFormat("No picture of \"%s\" could be encoded: a DVD title can't be made of its sound "
                          "alone. Check source file.",
                          {UniExtractFileName(r.sources.empty() || r.sources.front().empty()
                                                  ? cnv.titlesets[std::size_t(ts)].name
                                                  : r.sources.front().front())}));
      return -14;
    }
    return 0;
  }

  // ---- sound ----
  void releaseSound(std::int64_t shiftUs)
  {
    soundWaits = false;
    soundShiftUs = shiftUs;
    for (auto& h : heldSound)
      audio(h.packet.get(), h.stream, h.shifts.get());
    heldSound.clear();
  }

  // A picture the encoder took at submitted frames [before, after): the first timed one of the
  // file places its sound.
  void picturePlaced(bool timed, std::int64_t timeUs, int before, int after)
  {
    if (!soundWaits || !timed || after <= before) return;
    const double oneFrameUs = r.video->plan().one_output_frame_duration_before_pulldown;
    releaseSound(timeUs - std::llround(double(after - 1) * oneFrameUs));
  }

  void soundPacket(AVPacket* p, int stream, std::shared_ptr<const Shifts> shifts)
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
  std::int64_t delayedSoundEnd(const AudioOut& a) const
  {
    const std::int64_t stated = r.source->stated_duration_us();
    return a.in && a.in->delay > 0 && stated > 0 ? Delayed(a.in, offsetUs + stated) : AV_NOPTS_VALUE;
  }

  // A source stream is decoded once; every track made from it gets its frames.
  // shifts: the source's section shifts as they stood when the packet was read.
  void audio(const AVPacket* p, int streamIndex, const Shifts* shifts)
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

  // Audio files beside the current source: their sound goes on once the pictures reach it,
  // so that the multiplexer receives every stream in time order. At the source's end
  // (last) the rest up to untilUs goes on and what lies past it is cut.
  void feedAudioFiles(std::int64_t untilUs, bool last)
  {
    for (auto& a : r.audio)
      if (a->file) feedAudioFile(*a, untilUs, last);
  }

  void feedAudioFile(AudioOut& a, std::int64_t untilUs, bool last)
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
      const std::int64_t at = stamp == AV_NOPTS_VALUE
                                  ? AV_NOPTS_VALUE
                                  : Delayed(a.in, toUs(stamp, tb) - a.file_start_us + offsetUs);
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
  void decodeFileAudio(AudioOut& a, const AVPacket* p, const Shifts* shifts, std::int64_t untilUs, bool last)
  {
    const bool snapshots = r.pass != 1 && r.audio_snaps;
    r.clock.start(AOP_DECODE_AUDIO);
    const bool ok = a.file->DecodeAudio(p, a.source_stream, shifts, [&](const AVFrame& frame, AVRational tb) {
      r.clock.stop(AOP_DECODE_AUDIO);
      r.clock.start(AOP_PROCESS_AUDIO);
      feedAudio(a, frame, tb, a.file_start_us, offsetUs, snapshots, last ? untilUs : AV_NOPTS_VALUE);
      r.clock.stop(AOP_PROCESS_AUDIO);
      r.clock.start(AOP_DECODE_AUDIO);
    });
    r.clock.stop(AOP_DECODE_AUDIO);
    if (!ok && p) LogAdd(LK_WARNING, "An audio packet that does not decode was dropped");
  }

  // ---- pictures ----
  void picture(const Picture& p)
  {
    r.clock.start(AOP_ENCODE_VIDEO);
    const int before = r.video->submitted_frames();
    const std::int64_t placed = pictureUs(p, offsetUs);
    const std::int64_t at = placed + phase.Of(p.timed, p.drop_for_divisor, placed, r.video->decided_frames(),
                                              r.video->plan().one_output_frame_duration_before_pulldown);
    r.video->ProcessFrame(
        p.drop_for_divisor, p.timed, at,
        [&]() -> const AVFrame* {
          r.clock.start(AOP_PROCESS_VIDEO);
          const AVFrame* done = r.source->Process(*p.frame);
          r.clock.stop(AOP_PROCESS_VIDEO);
          return done;
        },
        p.frame->interlaced_frame != 0, p.frame->top_field_first != 0);
    r.clock.stop(AOP_ENCODE_VIDEO);
    picturePlaced(p.timed, placed, before, r.video->submitted_frames());
  }

  // Where a picture of the current file, which starts at offset, plays on the title's line:
  // the user's delay of its stream moves it.
  std::int64_t pictureUs(const Picture& p, std::int64_t offset) const
  {
    return p.time_us + offset + r.picture_delay;
  }

  // Output time of the pictures handed to the encoder so far.
  std::int64_t videoUs() const
  {
    return std::int64_t(std::llround(double(r.video->submitted_frames()) *
                                     r.video->plan().one_output_frame_duration_before_pulldown));
  }

  // Sound of the file that lasts past its last picture (a still picture over music, a low
  // frame rate, pictures that stop early, a delay that moves it later) keeps that picture on
  // screen until the sound ends: its own end, no further than the file's stated length, moved
  // by its delay. The title's pictures and sound end together, its last navigation units hold
  // pictures, and the next file starts after it. How many more times the last picture goes
  // out, after the decisions so far (decided) on a file that starts at offset. Reads only what
  // the source's reader and the tracks' set-up know, so either thread may ask.
  int endHold(const TTranscodeSource& src, int decided, std::int64_t offset) const
  {
    const std::int64_t stated = src.stated_duration_us();
    if (stated <= 0) return 0;
    std::int64_t soundEnd = AV_NOPTS_VALUE;
    for (const auto& a : r.audio) {
      if (a->from_file || a->source_stream < 0) continue;
      const std::int64_t e = src.sound_end_us(a->source_stream);
      if (e != AV_NOPTS_VALUE) soundEnd = std::max(soundEnd, Delayed(a->in, std::min(e, stated)));
    }
    if (soundEnd == AV_NOPTS_VALUE) return 0;
    const double oneFrameUs = r.video->plan().one_output_frame_duration_before_pulldown;
    const double short_by = double(soundEnd) - (double(decided) * oneFrameUs - double(offset));
    return short_by >= oneFrameUs ? int(std::floor(short_by / oneFrameUs)) : 0;
  }

  // The last picture goes out again while the file's sound lasts (see endHold).
  void holdLastPicture(const TTranscodeSource& src)
  {
    if (const int held = endHold(src, r.video->decided_frames(), offsetUs + phase.us); held > 0) {
      TFrameCopies c;
      c.held = held;
      r.video->Decided(c, false);
      r.clock.start(AOP_ENCODE_VIDEO);
      r.video->EncodeDecided(c, static_cast<const AVFrame*>(nullptr), false, false);
      r.clock.stop(AOP_ENCODE_VIDEO);
    }
  }

  // ---- sub-pictures ----
  void writeSub(SubtitleOut& o, std::vector<std::uint8_t>&& data, std::int64_t ticks, std::int64_t duration)
  {
    if (!r.mux || data.empty()) return;
    if (ticks < 0) {
      // Nothing shows before the title starts: a sub-picture that a delay moves partly before
      // it shows the rest of its time from there.
      if (ticks + duration <= 0 || !CutSpuHead(data, -ticks)) return;
      duration += ticks;
      ticks = 0;
    }
    TEncodedPacket p;
    // Stamped one frame after their time, as audio is.
    p.pts = p.dts = ticks + r.one_frame;
    p.duration = static_cast<std::int32_t>(std::clamp<std::int64_t>(duration, 0, INT32_MAX));
    p.stream_index = o.mux_index;
    p.data = std::move(data);
    TDvdPacketInfo info;
    info.Pkt_Type = PKTT_SUBTITLE;
    info.dvd_stream_ID = o.dvd_id();
    p.info = info;
    r.clock.start(AOP_MUX);
    r.mux->WritePacket(std::move(p));
    r.clock.stop(AOP_MUX);
    ++o.encoded_frames;
  }

  // A decoded subtitle to a sub-picture unit: duration and position in microseconds.
  void encodeSubtitle(SubtitleOut& o, TAVSubtitle& avs, int sourceW, int sourceH, std::int64_t duration,
                      std::int64_t position)
  {
    if (avs.num_rects == 0 || !avs.rects[0]) return;
    if (avs.end_display_time < avs.start_display_time || avs.end_display_time - avs.start_display_time < 40)
      avs.end_display_time = ShortDisplayEnd(avs.start_display_time, avs.end_display_time, duration,
                                             avs.rects[0]->w, avs.rects[0]->h);
    avs.Pal = palTs;
    r.clock.start(AOP_ENCODE_SUBTITLE);
    std::vector<std::uint8_t> unit =
        EncodeSubPicture(avs, sourceW, sourceH, sttWidth, sttHeight, r.muxTs->palette);
    r.clock.stop(AOP_ENCODE_SUBTITLE);
    if (unit.empty()) return; // nothing visible
    const std::int64_t shown = std::int64_t(avs.end_display_time - avs.start_display_time) * 90;
    writeSub(o, std::move(unit), position * 9 / 100, shown);
  }

  // The pending DVB or HDMV subtitle of a stream ends at endUs.
  void closePending(SubtitleOut& o, std::int64_t endUs)
  {
    if (!o.has_pending) return;
    const std::int64_t start = o.pending_start_us / 1000, end = endUs / 1000;
    if (start + 200 < end) {
      o.pending.start_display_time = 0;
      o.pending.end_display_time = std::uint32_t(std::min<std::int64_t>(end - start, UINT32_MAX));
      encodeSubtitle(o, o.pending, o.pending_w, o.pending_h, (end - start) * 1000, start * 1000);
    }
    if (r.mux && r.mux->Interleaver()) r.mux->Interleaver()->NotifySubtitleFinished();
    o.pending.free_rect();
    o.has_pending = false;
  }

  // A subtitle packet of the source on its way to the tracks made from its stream.
  struct SourceSubtitle
  {
    std::vector<SubtitleOut*> outs;
    TAV_Input_Stream* in = nullptr;
    const AVCodecParameters* par = nullptr;
    int frameW = 0, frameH = 0;      // the frame the stream's pictures are placed on
    std::int64_t t = 0;              // on the title's line, before a track's delay
    std::int64_t packetDuration = 0; // microseconds
    std::vector<std::uint8_t> inflated;
    const std::uint8_t* bytes = nullptr; // the packet's data, inflated
    int size = 0;
    // Once decoded: a DVB or HDMV subtitle (it ends with the next one), of a text codec, drawn
    // here.
    bool pendingKind = false, textCodec = false, text = false;
  };

  // A subtitle packet of the source, with the source's section shifts as they stood when it
  // was read; false when it cannot be used.
  bool subtitle(AVPacket* p, int streamIndex, const Shifts* shifts)
  {
    SourceSubtitle s;
    for (auto& o : r.subtitles)
      if (!o->file && o->source_stream == streamIndex) s.outs.push_back(o.get());
    if (s.outs.empty() || p->size <= 0) return true;
    if (!placeSubtitle(s, *p, streamIndex, shifts) || !inflateSubtitle(s, *p)) return false;
    bool decodeNeeded = false;
    if (!copySubtitleUnits(s, decodeNeeded)) return false;
    if (!decodeNeeded) return true;
    return decodeSubtitle(s, p, streamIndex);
  }

  // The packet's stream, frame and time on the title's line; false when it has none.
  bool placeSubtitle(SourceSubtitle& s, const AVPacket& p, int streamIndex, const Shifts* shifts) const
  {
    s.in = r.source->stream(streamIndex);
    if (!s.in || !s.in->st) return false;
    s.par = s.in->st->codecpar;
    // The frame the stream's pictures are placed on: its header's, or the one the source
    // was opened with.
    s.frameW = s.par->width > 0 ? s.par->width : s.in->Width;
    s.frameH = s.par->height > 0 ? s.par->height : s.in->Height;
    const std::int64_t stamp = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    if (stamp == AV_NOPTS_VALUE) return false;
    const std::int64_t raw = toUs(stamp, s.in->st->time_base);
    // Placed as the file's sound is: by the source's times, moved with its pictures.
    s.t = raw + (shifts ? shifts->Of(streamIndex, raw) : 0) - (r.start_us + soundShiftUs) + offsetUs;
    s.packetDuration = p.duration > 0 ? toUs(p.duration, s.in->st->time_base) : 0;
    return true;
  }

  static bool inflateSubtitle(SourceSubtitle& s, const AVPacket& p)
  {
    // Some containers keep DVD sub-pictures zlib-compressed.
    if (s.par->codec_id == AV_CODEC_ID_DVD_SUBTITLE &&
        SpuPacketIsCompressed(std::span<const std::uint8_t>(p.data, std::size_t(p.size)))) {
      std::string error;
      if (!InflateSpuPacket(std::span<const std::uint8_t>(p.data, std::size_t(p.size)), s.inflated, error)) {
        LogAddFmt(LK_WARNING, "Error during DVD Subtitle decompression: %s", {error});
        return false;
      }
    }
    s.bytes = s.inflated.empty() ? p.data : s.inflated.data();
    s.size = s.inflated.empty() ? p.size : int(s.inflated.size());
    return true;
  }

  // Copies: the units go out as they are, fitted to the sub-picture frame. decodeNeeded: a
  // track of the stream draws its own.
  bool copySubtitleUnits(const SourceSubtitle& s, bool& decodeNeeded)
  {
    for (SubtitleOut* o : s.outs) {
      if (!(o->track.copy && s.par->codec_id == AV_CODEC_ID_DVD_SUBTITLE)) {
        decodeNeeded = true;
        continue;
      }
      o->current_duration = s.packetDuration;
      AvPacketPtr unit(av_packet_alloc());
      if (!unit || av_new_packet(unit.get(), s.size) < 0) return false;
      std::memcpy(unit->data, s.bytes, std::size_t(s.size));
      const int sourceH = s.frameH > 0 ? s.frameH : sttHeight;
      if (sourceH != sttHeight) {
        r.clock.start(AOP_PROCESS_SUBTITLE);
        ResizeSpuPacket(*unit, {s.frameW > 0 ? s.frameW : sttWidth, sourceH}, {sttWidth, sttHeight}, palTs);
        r.clock.stop(AOP_PROCESS_SUBTITLE);
      }
      writeSub(*o, std::vector<std::uint8_t>(unit->data, unit->data + unit->size),
               Delayed(s.in, s.t) * 9 / 100, s.packetDuration * 9 / 100);
    }
    return true;
  }

  // Decodes the packet for the tracks that draw their sub-pictures.
  bool decodeSubtitle(SourceSubtitle& s, const AVPacket* p, int streamIndex)
  {
    AvPacketPtr in_pkt(av_packet_alloc());
    if (!in_pkt) return false;
    if (s.inflated.empty()) {
      if (av_packet_ref(in_pkt.get(), p) < 0) return false;
    } else {
      if (av_new_packet(in_pkt.get(), s.size) < 0) return false;
      std::memcpy(in_pkt->data, s.bytes, std::size_t(s.size));
      in_pkt->pts = p->pts;
      in_pkt->dts = p->dts;
      in_pkt->duration = p->duration;
    }
    AVSubtitle decoded{};
    bool got = false;
    r.clock.start(AOP_DECODE_SUBTITLE);
    const bool ok = r.source->DecodeSubtitle(in_pkt.get(), streamIndex, decoded, got);
    r.clock.stop(AOP_DECODE_SUBTITLE);
    if (!ok) return false;
    if (!got) return true;
    struct Release
    {
      AVSubtitle* s;
      ~Release() { avsubtitle_free(s); }
    } release{&decoded};
    showSubtitle(s, decoded);
    return true;
  }

  // A decoded subtitle goes to each track that draws it.
  void showSubtitle(SourceSubtitle& s, const AVSubtitle& decoded)
  {
    const AVCodecID codec = s.par->codec_id;
    s.pendingKind = codec == AV_CODEC_ID_DVB_SUBTITLE || codec == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec);
    s.textCodec = desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
    // The program's own text decoders hand over pictures already drawn at the decoder's size.
    bool drawnByDecoder = false;
    for (unsigned i = 0; i < decoded.num_rects; ++i)
      drawnByDecoder = drawnByDecoder || (decoded.rects[i] && decoded.rects[i]->type == ::SUBTITLE_BITMAP);
    s.text = s.textCodec && !drawnByDecoder;
    for (SubtitleOut* o : s.outs) {
      if (o->track.copy && codec == AV_CODEC_ID_DVD_SUBTITLE) continue;
      // A subtitle without pictures clears the screen: the pending one ends here.
      if (decoded.num_rects == 0) {
        if (s.pendingKind) closePending(*o, Delayed(s.in, s.t));
        continue;
      }
      showSubtitleOn(*o, s, decoded);
    }
  }

  void showSubtitleOn(SubtitleOut& o, const SourceSubtitle& s, const AVSubtitle& decoded)
  {
    std::uint32_t start = decoded.start_display_time, end = decoded.end_display_time;
    if (s.textCodec && s.packetDuration > 1000) {
      start = 0;
      end = std::uint32_t(s.packetDuration / 1000);
    }
    SettleDisplayTimes(start, end, o.current_duration);

    TAVSubtitle avs;
    int sourceW = s.frameW, sourceH = s.frameH;
    if (!subtitlePicture(s, decoded, avs, sourceW, sourceH)) return;
    avs.start_display_time = start;
    avs.end_display_time = end;
    if (s.pendingKind) {
      holdPending(o, avs, Delayed(s.in, s.t), sourceW, sourceH);
      return;
    }
    encodeSubtitle(o, avs, sourceW, sourceH, o.current_duration, Delayed(s.in, s.t));
  }

  // The pictures of a decoded subtitle, and the frame they are placed on; false when it has none.
  bool subtitlePicture(const SourceSubtitle& s, const AVSubtitle& decoded, TAVSubtitle& avs, int& sourceW,
                       int& sourceH)
  {
    if (s.text) {
      // Drawn straight on the sub-picture frame with the container's styles.
      r.clock.start(AOP_PROCESS_SUBTITLE);
      const bool drawn =
          RenderTextSubtitle(decoded, &r.source->file()->TypeSettings, sttWidth, sttHeight, avs);
      r.clock.stop(AOP_PROCESS_SUBTITLE);
      if (!drawn) return false;
      sourceW = sttWidth;
      sourceH = sttHeight;
    } else if (AvSubtitleFromBitmaps(decoded, avs) == 0) {
      return false;
    } else if (s.textCodec && s.in->codec() && s.in->codec()->width > 0 && s.in->codec()->height > 0) {
      sourceW = s.in->codec()->width;
      sourceH = s.in->codec()->height;
    }
    if (sourceW <= 0 || sourceH <= 0) {
      sourceW = r.source->video_width();
      sourceH = r.source->video_height();
    }
    return true;
  }

  // A DVB or HDMV subtitle shown from atUs: its end comes with the next subtitle of the stream.
  void holdPending(SubtitleOut& o, const TAVSubtitle& avs, std::int64_t atUs, int sourceW, int sourceH)
  {
    closePending(o, atUs);
    if (r.mux && r.mux->Interleaver()) r.mux->Interleaver()->NotifySubtitlePending();
    o.pending.init();
    if (avs.num_rects > 1 ? MergeAvSubtitleRects(avs, o.pending) > 0 : avs.duplicate(o.pending) > 0) {
      o.has_pending = true;
      o.pending_start_us = atUs;
      o.pending_w = sourceW;
      o.pending_h = sourceH;
    } else if (r.mux && r.mux->Interleaver()) {
      r.mux->Interleaver()->NotifySubtitleFinished();
    }
  }

  // Subtitle files of the current source: their units go out once the pictures reach them,
  // so that the multiplexer receives every stream in time order.
  void feedSubtitleFiles(std::int64_t untilUs, bool last)
  {
    for (auto& o : r.subtitles) {
      if (!o->file) continue;
      // What the reader gave of the file so far, oldest first.
      for (; !o->held.empty(); o->held.pop_front()) {
        const AVPacket& p = *o->held.front();
        const std::int64_t at = Delayed(o->in, p.pts * 100 / 9 + offsetUs);
        if (at > untilUs) break;
        writeSub(*o, std::vector<std::uint8_t>(p.data, p.data + p.size), at * 9 / 100, p.duration);
      }
      if (!last) continue;
      // Nothing plays past the pictures of its source: the rest is counted, never drawn.
      o->dropped += int(o->held.size()) + DropRemainingSubtitleEvents(*o->file);
      o->held.clear();
      if (o->dropped > 0) {
        LogAddFmt(LK_WARNING, "%d subtitle(s) of \"%s\" start after the end of the video and are left out",
                  {o->dropped, UniExtractFileName(o->part.file)});
        o->dropped = 0;
      }
    }
  }

  // ---- the file's packets ----
  // After each video packet's pictures: the files beside the source catch up with them.
  void videoPacketDone(bool ok)
  {
    if (!ok) LogAdd(LK_WARNING, "A video packet that does not decode was dropped");
    if (pass != 1) {
      feedSubtitleFiles(videoUs() + 1000000, false);
      feedAudioFiles(videoUs(), false);
    }
  }

  // The current file is read: what waits for its end goes out.
  void fileEnd()
  {
    if (soundWaits) releaseSound(0); // a file without a timed picture keeps its sound's times
    if (pass != 1) {
      // The file's subtitles end with its pictures.
      const std::int64_t endUs = videoUs();
      feedSubtitleFiles(endUs, true);
      for (auto& o : r.subtitles)
        closePending(*o, endUs);
      feedAudioFiles(endUs, true);
      std::vector<int> drained;
      for (auto& a : r.audio)
        if (!a->from_file && std::find(drained.begin(), drained.end(), a->source_stream) == drained.end()) {
          drained.push_back(a->source_stream);
          audio(nullptr, a->source_stream, r.source->section_shifts().get());
        }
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
    src.DecodeVideo(nullptr, [this](const Picture& p) { picture(p); });
    holdLastPicture(src);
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
      bool ok = src.DecodeVideo(pkt.get(), [this](const Picture& p) { picture(p); });
      r.clock.stop(AOP_DECODE_VIDEO);
      videoPacketDone(ok);
    } else if (pass != 1 && src.IsSubtitle(stream)) {
      if (!subtitle(pkt.get(), stream, src.section_shifts().get()))
        LogAdd(LK_WARNING, "A subtitle packet that does not decode was dropped");
    } else if (pass != 1) {
      soundPacket(pkt.get(), stream, src.section_shifts());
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
      const std::int64_t placed = loop.pictureUs(p, offset);
      const std::int64_t timeUs =
          placed + loop.phase.Of(p.timed, p.drop_for_divisor, placed, video.decided_frames(), oneFrameUs);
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
      if (const int held = loop.endHold(src, video.decided_frames(), offset + loop.phase.us);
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
      picturePlaced(e.timed, e.time_us, before, r.video->submitted_frames());
      break;
    }
    case TSourceEvent::kVideoPacket:
      videoPacketDone(e.ok);
      break;
    case TSourceEvent::kSubtitlePacket:
      if (!subtitle(e.packet.get(), e.stream, e.shifts.get()))
        LogAdd(LK_WARNING, "A subtitle packet that does not decode was dropped");
      break;
    case TSourceEvent::kAudioPacket:
      soundPacket(e.packet.get(), e.stream, std::move(e.shifts));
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
  out_.aud_sample_count += p.end - p.begin;
  // Blocks whose head is dropped to line the file up are not counted.
  if (p.begin == 0) ++blocks_;
  // Drift after the first blocks of a file: where the samples put the stream (X) against
  // where its time stamps do (Y, the end of this block).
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
  const std::int64_t silence = out_.gap_delta * rate / 1000000;
  if (silence > 0) {
    p.silence = silence;
    out_.aud_sample_count += silence;
    out_.gap_delta = 0;
  }
  return p;
}

} // namespace qv
