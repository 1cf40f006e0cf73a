#pragma once
// One run of the transcode loop over a title set: plays its sources one after another, each
// through the source stage to the feeds of sound, pictures and sub-pictures, then ends the
// title's streams.
#include "foundation/bounded_queue.h"
#include "production/transcode_audio_feed.h"
#include "production/transcode_run.h"
#include "production/transcode_subtitle_feed.h"
#include "production/transcode_video_feed.h"

#include <cstdint>

namespace qv {

struct TSourceEvent;

// What the loop keeps from packet to packet, and its steps. What outlives the run stays in
// the title set's TitleRun.
struct TTranscodeStages::TitleLoop
{
  TitleLoop(TitleRun& titleRun, AvConverter& converter, int titleSet, int passNumber, bool overlapStages);

  // Plays the title set's sources and ends its streams; the title's result code.
  int Run();

private:
  TitleRun& r;
  AvConverter& cnv;
  const int ts, pass;
  std::int64_t offsetUs = 0; // where the current file starts on the title's time line
  std::int64_t wallStart = 0;
  // The source stage runs on a thread of its own, ahead of the encoders and the multiplexer.
  bool overlapped = false;
  // The last picture that went out, which repeats show in the menu snapshots; kept from one
  // file of the title set to the next.
  TEncoderFramePtr snapshotPicture;
  // Where each kind of packet goes: sound, pictures, sub-pictures.
  AudioFeed audioFeed{r, offsetUs};
  VideoFeed videoFeed{r, offsetUs, audioFeed};
  SubtitleFeed subtitleFeed{r, offsetUs, audioFeed};

  bool playSources();
  TPicturePhase startNextFile();
  void finishStreams(bool cancelled);
  void warnEmptyStreams() const;
  void logCounts() const;
  int checkEncoded(bool cancelled);
  void videoPacketDone(bool ok);
  void fileEnd();
  // Plays the current file to its end; true when cancelled.
  bool readFile();
  bool readFileSerial();
  bool readFileOverlapped();
  bool takeSourceEvents(TBoundedQueue<TSourceEvent>& queue);
  bool sourceEvent(TSourceEvent& e);
};

} // namespace qv
