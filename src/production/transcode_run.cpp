#include "production/transcode_run.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "production/dvd_build.h"

#include <algorithm>
#include <filesystem>

namespace qv {

namespace {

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
    if (const auto part = a.FileFor(int(position))) {
      earliest = std::min(earliest, part->delay);
      continue;
    }
    if (!a.files.empty() && !a.sources_too) continue;
    // The first source's own stream, or the same stream by its order in later ones.
    int stream = position == 0 ? a.source_stream : -1;
    if (stream < 0 && a.source_audio >= 0 && a.source_audio < int(sound.size()))
      stream = sound[std::size_t(a.source_audio)];
    if (std::find(sound.begin(), sound.end(), stream) != sound.end())
      earliest = std::min(earliest, of(stream));
  }
  return earliest;
}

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
  if (!source->Open(file, threads, reportThreads, t.TextStyles(std::size_t(position)))) return false;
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
  // Each file's own rate decides which of its untimed pictures are left out.
  source->set_frame_divisor(ChooseFrameDivisor(source->frame_rate(), t.pal).divisor);
  source->set_report_changes(pass != 1);
  if (!source->InitPictureChain(t.PictureSettings(std::size_t(sourcePos)), width, height, wide, false))
    throw EVideoEncodeError("The picture chain of the title set could not be built");
  start_us = source->start_us();
  takeSubtitleTracks(cnv, readerPos);
  takeAudioTracks(readerPos);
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

void TTranscodeStages::TitleRun::takeAudioTracks(int readerPos)
{
  // The tracks take the same audio streams, by their order, from the new source.
  const std::vector<int> streams = source->audio_streams();
  for (std::size_t k = 0; k < audio.size(); ++k) {
    AudioOut& a = *audio[k];
    a.file_started = false;
    a.line.NewFile();
    if (!a.track.files.empty()) {
      // The file beside the new source; else its own sound or silence while it plays.
      a.file.reset();
      a.held.clear();
      a.in = nullptr;
      a.source_stream = -1;
      const auto part = a.track.FileFor(sourcePos);
      a.from_file = part || !a.track.sources_too;
      // Read in either pass: where its sound ends holds the source's last picture in both alike.
      if (part) {
        TAv_input_file& file = addFile(readerPos, kAudioFileQueue + int(k));
        if (!OpenAudioFile(a, file, *part, earliest)) dropFile(file);
      }
      if (a.from_file) continue;
    }
    a.source_stream = a.ordinal < int(streams.size()) ? streams[std::size_t(a.ordinal)] : -1;
    a.source_codec = source->codec_id(a.source_stream);
    a.in = source->stream(a.source_stream);
  }
}

} // namespace qv
