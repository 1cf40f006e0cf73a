#pragma once
// The source stage of the transcode loop: reads the current file, decodes its pictures,
// decides for each what the encoder submits and runs the ones that go out through the chain;
// every other packet goes on as it was read. What it gives goes, in the reader's order, to
// the loop: straight away on the loop's own thread, or through a queue from a thread of its
// own, so that the multiplexer receives the same packets in the same order either way.
#include "foundation/bounded_queue.h"
#include "production/transcode_run.h"
#include "production/transcode_video_feed.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace qv {

// What the source stage hands the loop, in the reader's order.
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
  TPictureDecision picture;
  AvPacketPtr packet;
  // With an audio or subtitle packet: the source's section shifts as they stood when it was read.
  std::shared_ptr<const TTranscodeSource::SectionShifts> shifts;
  int stream = -1;
  TFilePacketOwner owner; // with a file's packet: its track
  bool ok = true;
  std::exception_ptr error;
};

// Where the source stage's events go.
class ISourceEvents
{
public:
  virtual ~ISourceEvents() = default;
  // Asked before each packet is read: false stops the stage (the title is cancelled).
  virtual bool More() = 0;
  // Takes an event; false once no more are taken (the stage stops).
  virtual bool Take(TSourceEvent&& e) = 0;
};

// The events through a queue to the loop's thread; the stage's clock stands while it waits
// for room.
class TQueuedSourceEvents : public ISourceEvents
{
public:
  // Events the source thread may run ahead: a few pictures out of the chain at most.
  static constexpr std::size_t kDepth = 8;

  explicit TQueuedSourceEvents(TStageClock& sourceClock) : clock_(sourceClock) {}
  bool More() override { return true; }
  bool Take(TSourceEvent&& e) override;
  TBoundedQueue<TSourceEvent>& queue() { return queue_; }

private:
  TBoundedQueue<TSourceEvent> queue_{kDepth};
  TStageClock& clock_;
};

// One file's source stage. While it lives, the menu snapshots are taken here rather than by
// the encoder: each submitted picture at its output time, as the encoder would hand it over.
struct TTranscodeStages::SourceStage
{
  // snapshotPicture: the last picture that went out, which the repeats show in the snapshots;
  // kept from one file of the title set to the next.
  SourceStage(TitleRun& titleRun, VideoFeed& pictures, int passNumber, TStageClock& stageClock,
              TEncoderFramePtr& snapshotPicture, ISourceEvents& events);
  ~SourceStage();
  SourceStage(const SourceStage&) = delete;
  SourceStage& operator=(const SourceStage&) = delete;

  // Reads the file to its end: its packets, the decoder's last pictures, the last one held
  // while the sound lasts, then the file's end; or until the events are no longer taken.
  void Run();

private:
  using Picture = TTranscodeSource::Picture;
  using Shifts = TTranscodeSource::SectionShifts;
  using Snapshot = std::function<void(const AVFrame&, std::int64_t)>;

  void send(TSourceEvent&& e);
  void readPackets();
  void packet(AVPacket* p, int stream, const TFilePacketOwner& owner,
              std::shared_ptr<const Shifts>& fileShifts);
  void onPicture(const Picture& p);
  void snap(const AVFrame& picture, int count, int& at);
  void snapPicture(const TPictureDecision& d, int at);
  void flushPictures();
  void holdLastPicture();
  void endFile();

  TitleRun& r;
  VideoFeed& pictures;
  const int pass;
  TStageClock& clock;
  TEncoderFramePtr& snapshotPicture;
  ISourceEvents& events;
  Snapshot snapshot; // the encoder's, while the stage lives
  bool open = true;
  bool picturesFlushed = false; // the decoder gave its last pictures
};

} // namespace qv
