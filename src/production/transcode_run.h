#pragma once
// What a title set's transcode keeps between its passes and its files: the reader over its
// sources and the files beside them, the tracks, the encoders and the multiplexer. The loop
// (transcode_loop.cpp) and its feeds of sound, pictures and sub-pictures work on it.
#include "foundation/file_stream.h"
#include "platform/file_replace.h"
#include "production/dvd_build.h"
#include "production/dvd_multiplexer.h"
#include "production/menu_snapshot.h"
#include "production/transcode.h"
#include "production/transcode_audio_feed.h"
#include "production/transcode_clock.h"
#include "production/transcode_source.h"
#include "production/transcode_subtitle_feed.h"
#include "production/video_frame_encoder.h"
#include "project/chapters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qv {

// Where a time of a reader's stream (microseconds, on the title's line) plays: the user's
// delay of that stream, the one of its own file, moves it.
inline std::int64_t Delayed(const TAV_Input_Stream* in, std::int64_t t)
{
  return in ? t + in->delay : t;
}

// A time of a stream in microseconds; none stays none.
inline std::int64_t toUs(std::int64_t t, AVRational tb)
{
  return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(t, tb, AVRational{1, 1000000});
}

// The reader's streams of a file take the user's delays of the file's streams, the only
// delays its packets are placed by, less the source's earliest delay (see EarliestDelay).
inline void GiveDelays(TAv_input_file& file, const TStreamDelays& delays, std::int64_t earliest)
{
  for (int i = 0; i < file.streams.Count(); ++i)
    if (TAV_Input_Stream* s = file.av_input_stream(i)) {
      const auto d = delays.find(i);
      s->delay = (d == delays.end() ? 0 : d->second) - earliest;
    }
}

// Whose a packet the reader gave is: the current source's (stream: its stream index), or an
// audio or subtitle file's beside it (its track).
struct TFilePacketOwner
{
  AudioOut* audio = nullptr;
  SubtitleOut* subtitles = nullptr;
  bool file() const { return audio || subtitles; }
};

// Queues of the reader's files: each source, then the audio files of the tracks, then their
// subtitle files, the ties going in that order.
inline constexpr int kSourceQueue = 0, kAudioFileQueue = 1, kSubtitleFileQueue = kAudioFileQueue + 8;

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
  int width = 720, height = 576; // the encoder's frame size
  bool wide = true;
  std::int64_t io_done = 0; // bytes of the files already played
  bool checked = false;     // opened once by the check before the build

  // Output time of the pictures handed to the encoder so far.
  std::int64_t picturesUs() const
  {
    return std::int64_t(std::llround(double(video->submitted_frames()) *
                                     video->plan().one_output_frame_duration_before_pulldown));
  }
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
                  std::optional<TDecoderThreadRule> threads, bool reportThreads);
  // The tracks take their sub-pictures and their sound at the reader's queue position
  // readerPos, for the source at sourcePos (see openPosition).
  void takeSubtitleTracks(AvConverter& cnv, int readerPos);
  void takeAudioTracks(int readerPos);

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

} // namespace qv
