#include "production/transcode_loop.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "production/serial_stages.h"
#include "production/transcode_source_stage.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace qv {

namespace {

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

// The source stage's events played at once on the loop's thread, which asks before each
// packet whether the title goes on.
class TSerialSourceEvents : public ISourceEvents
{
public:
  TSerialSourceEvents(AvConverter& converter, std::function<bool(TSourceEvent&)> play)
      : cnv_(converter), play_(std::move(play))
  {
  }
  bool More() override { return !cnv_.CheckPoint(); }
  bool Take(TSourceEvent&& e) override
  {
    if (play_(e)) ended = true;
    return true;
  }
  bool ended = false; // the file's end was played

private:
  AvConverter& cnv_;
  std::function<bool(TSourceEvent&)> play_;
};

} // namespace

TTranscodeStages::TitleLoop::TitleLoop(TitleRun& titleRun, AvConverter& converter, int titleSet,
                                       int passNumber, bool overlapStages)
    : r(titleRun), cnv(converter), ts(titleSet), pass(passNumber)
{
  r.clock.reset();
  wallStart = TStageClock::nowNs();
  overlapped = overlapStages && !SerialStagesForced() && !r.filesShareThePalette();
}

int TTranscodeStages::TitleLoop::Run()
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
bool TTranscodeStages::TitleLoop::playSources()
{
  bool cancelled = false;
  // The first file starts at the title's start, and none of its streams before it.
  TPicturePhase phase;
  phase.floorUs = 0;
  for (bool more = true; more && !cancelled;) {
    audioFeed.startFile();
    videoFeed.startFile(phase);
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

// The next file starts where everything placed so far ends: the pictures, which hold the
// last one while the sound outlasts them, or that sound. Its earliest stream starts there;
// moved with its first picture onto an output frame, none of its streams starts before
// then, whatever kind of stream it is. Both passes place it alike.
TPicturePhase TTranscodeStages::TitleLoop::startNextFile()
{
  const std::int64_t soundEnd = videoFeed.soundEndUs(*r.source, offsetUs + videoFeed.phaseUs());
  offsetUs = std::max(videoFeed.videoUs(), soundEnd);
  TPicturePhase phase;
  phase.startUs = offsetUs;
  phase.floorUs = offsetUs;
  return phase;
}

// The encoders give their last packets and the multiplexer ends the title.
void TTranscodeStages::TitleLoop::finishStreams(bool cancelled)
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

void TTranscodeStages::TitleLoop::warnEmptyStreams() const
{
  if (r.video->encoded_frames() == 0) LogAdd(LK_WARNING, "No data in video stream #1. Check source file.");
  for (std::size_t k = 0; k < r.audio.size(); ++k)
    if (r.audio[k]->stream.encoded_frames == 0)
      LogAddFmt(LK_WARNING, "No data in audio stream #%d. Check source file.", {int(k) + 1});
  for (auto& o : r.subtitles)
    if (o->encoded_frames == 0)
      LogAddFmt(LK_WARNING, "No data in subtitle stream #%d. Check source file.", {o->number + 1});
}

void TTranscodeStages::TitleLoop::logCounts() const
{
  if (r.video->nb_frames_dup() > 0) LogAddFmt(LK_INFO, "%d frames duplicated", {r.video->nb_frames_dup()});
  if (r.video->nb_frames_drop() > 0) LogAddFmt(LK_INFO, "%d frames dropped", {r.video->nb_frames_drop()});
  if (r.mux)
    for (const auto& o : r.subtitles)
      LogAddFmt(LK_INFO, "%d subtitles frames encoded in subtitle stream #%d",
                {o->encoded_frames, o->number + 1});
}

// The title's result code: 0, or -14 (the build failed) when it has nothing to play.
int TTranscodeStages::TitleLoop::checkEncoded(bool cancelled)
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
    cnv.Fail(
        SafeFormat(LocalisedText("No picture of \"%s\" could be encoded: a DVD title can't be made of its "
                                 "sound alone. Check source file."),
                   {UniExtractFileName(r.sources.empty() || r.sources.front().empty()
                                           ? cnv.titlesets[std::size_t(ts)].name
                                           : r.sources.front().front())}));
    return -14;
  }
  return 0;
}

// After each video packet's pictures: the files beside the source catch up with them.
void TTranscodeStages::TitleLoop::videoPacketDone(bool ok)
{
  if (!ok) LogAdd(LK_WARNING, "A video packet that does not decode was dropped");
  // The files beside the source move with its first picture: they wait until it is placed.
  if (pass != 1 && !audioFeed.waiting()) {
    subtitleFeed.feedSubtitleFiles(videoFeed.videoUs() + 1000000, false);
    audioFeed.feedAudioFiles(videoFeed.videoUs(), false);
  }
}

// The current file is read: what waits for its end goes out.
void TTranscodeStages::TitleLoop::fileEnd()
{
  // A file without a timed picture keeps its sound's times.
  audioFeed.stopWaiting();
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

bool TTranscodeStages::TitleLoop::readFile()
{
  return overlapped ? readFileOverlapped() : readFileSerial();
}

// Plays the current file to its end on this thread alone: each event of the source stage is
// played as it comes. True when cancelled.
bool TTranscodeStages::TitleLoop::readFileSerial()
{
  TSerialSourceEvents events(cnv, [this](TSourceEvent& e) { return sourceEvent(e); });
  SourceStage(r, videoFeed, pass, r.clock, snapshotPicture, events).Run();
  if (!events.ended) return true;
  fileEnd();
  return false;
}

// Plays the current file to its end with the source stage on a thread of its own; true when
// cancelled.
bool TTranscodeStages::TitleLoop::readFileOverlapped()
{
  TStageClock sourceClock;
  TQueuedSourceEvents events(sourceClock);
  SourceStage stage(r, videoFeed, pass, sourceClock, snapshotPicture, events);
  std::thread source([&stage, &events] {
    try {
      stage.Run();
    } catch (...) {
      TSourceEvent e;
      e.kind = TSourceEvent::kFailure;
      e.error = std::current_exception();
      events.Take(std::move(e));
    }
  });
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
  } join{events.queue(), source};
  const bool ended = takeSourceEvents(events.queue());
  events.queue().Close();
  source.join();
  r.clock.add(sourceClock);
  if (!ended) return true; // cancelled
  fileEnd();
  return false;
}

// Takes what the source thread gives, in its order; true at the file's end, false when
// cancelled.
bool TTranscodeStages::TitleLoop::takeSourceEvents(TBoundedQueue<TSourceEvent>& queue)
{
  while (true) {
    if (cnv.CheckPoint()) return false;
    std::optional<TSourceEvent> e = queue.Pop();
    if (!e) return false;
    if (sourceEvent(*e)) return true;
  }
}

// Plays an event of the source stage; true at the file's end.
bool TTranscodeStages::TitleLoop::sourceEvent(TSourceEvent& e)
{
  switch (e.kind) {
  case TSourceEvent::kPicture: {
    // A held last picture lets the sound beside it go on.
    const bool held = !e.picture.picture && e.picture.copies.copies == 0 && e.picture.copies.held > 0;
    videoFeed.encode(std::move(e.picture));
    if (held && pass != 1 && !audioFeed.waiting()) audioFeed.feedAudioFiles(videoFeed.videoUs(), false);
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

} // namespace qv
