#include "production/transcode_source_stage.h"

#include <cmath>
#include <utility>

namespace qv {

namespace {

struct AvPacket
{
  AVPacket* p = av_packet_alloc();
  ~AvPacket() { av_packet_free(&p); }
  AVPacket* get() const { return p; }
};

void TakePacket(TSourceEvent& e, AVPacket* p)
{
  e.packet.reset(av_packet_alloc());
  if (!e.packet) throw EVideoEncodeError("can't allocate packet");
  av_packet_move_ref(e.packet.get(), p);
}

} // namespace

bool TQueuedSourceEvents::Take(TSourceEvent&& e)
{
  clock_.pause(); // waiting for room is no work
  const bool taken = queue_.Push(std::move(e));
  clock_.resume();
  return taken;
}

TTranscodeStages::SourceStage::SourceStage(TitleRun& titleRun, VideoFeed& pictureFeed, int passNumber,
                                           TStageClock& stageClock, TEncoderFramePtr& lastPicture,
                                           ISourceEvents& sink)
    : r(titleRun), pictures(pictureFeed), pass(passNumber), clock(stageClock), snapshotPicture(lastPicture),
      events(sink), snapshot(std::move(r.video->OnSnapshot))
{
  r.video->OnSnapshot = nullptr;
}

TTranscodeStages::SourceStage::~SourceStage()
{
  r.video->OnSnapshot = std::move(snapshot);
}

void TTranscodeStages::SourceStage::Run()
{
  readPackets();
  if (open) endFile();
}

void TTranscodeStages::SourceStage::send(TSourceEvent&& e)
{
  if (open && !events.Take(std::move(e))) open = false;
}

void TTranscodeStages::SourceStage::readPackets()
{
  TTranscodeSource& src = *r.source;
  AvPacket pkt;
  int stream = -1;
  TFilePacketOwner owner;
  std::shared_ptr<const Shifts> fileShifts;
  while (open && (open = events.More())) {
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
void TTranscodeStages::SourceStage::packet(AVPacket* p, int stream, const TFilePacketOwner& owner,
                                           std::shared_ptr<const Shifts>& fileShifts)
{
  TTranscodeSource& src = *r.source;
  // Past the source's end, a file beside it goes on alone: its last picture is held as its
  // sound is read, so that sound goes out with it instead of waiting for the file's end.
  const bool pastSource = owner.file() && src.file() && src.file()->eof_reached();
  if (pastSource) flushPictures();
  // A first pass plays no sound: of a sound file beside the source, the reader has noted where
  // it ends.
  if (owner.audio && pass == 1) {
    if (pastSource) holdLastPicture();
    return;
  }
  TSourceEvent e;
  if (owner.file()) {
    e.kind = TSourceEvent::kFilePacket;
    TakePacket(e, p);
    e.owner = owner;
    e.shifts = std::move(fileShifts);
    send(std::move(e));
    if (pastSource) holdLastPicture();
  } else if (src.IsVideo(stream)) {
    clock.start(AOP_DECODE_VIDEO);
    e.ok = src.DecodeVideo(p, [this](const Picture& picture) { onPicture(picture); });
    clock.stop(AOP_DECODE_VIDEO);
    e.kind = TSourceEvent::kVideoPacket;
    send(std::move(e));
  } else if (pass != 1) {
    e.kind = src.IsSubtitle(stream) ? TSourceEvent::kSubtitlePacket : TSourceEvent::kAudioPacket;
    TakePacket(e, p);
    e.stream = stream;
    e.shifts = src.section_shifts();
    send(std::move(e));
  }
}

void TTranscodeStages::SourceStage::onPicture(const Picture& p)
{
  TSourceEvent e;
  e.kind = TSourceEvent::kPicture;
  const int at = r.video->decided_frames();
  e.picture = pictures.decide(p, open, clock);
  if (snapshot && open) snapPicture(e.picture, at);
  send(std::move(e));
}

// The menu snapshots take every submitted picture at its output time.
void TTranscodeStages::SourceStage::snap(const AVFrame& picture, int count, int& at)
{
  const double oneFrameUs = r.video->plan().one_output_frame_duration_before_pulldown;
  for (int k = 0; k < count; ++k, ++at)
    snapshot(picture, std::int64_t(std::trunc(double(at) * oneFrameUs)));
}

// The picture's copies go to the snapshots, after the repeats of the one before.
void TTranscodeStages::SourceStage::snapPicture(const TPictureDecision& d, int at)
{
  clock.start(AOP_ENCODE_VIDEO);
  if (d.copies.held > 0 && snapshotPicture) snap(*snapshotPicture, d.copies.held, at);
  if (d.picture && d.copies.copies > 0) {
    snapshotPicture.reset(av_frame_clone(d.picture.get()));
    if (!snapshotPicture) throw EVideoEncodeError("can't allocate video buffer");
    snap(*snapshotPicture, d.copies.copies, at);
  }
  clock.stop(AOP_ENCODE_VIDEO);
}

// The decoder's last pictures, once.
void TTranscodeStages::SourceStage::flushPictures()
{
  if (picturesFlushed) return;
  picturesFlushed = true;
  clock.start(AOP_DECODE_VIDEO);
  r.source->DecodeVideo(nullptr, [this](const Picture& picture) { onPicture(picture); });
  clock.stop(AOP_DECODE_VIDEO);
}

// The last picture goes out again up to where the sound read so far ends.
void TTranscodeStages::SourceStage::holdLastPicture()
{
  TSourceEvent e;
  e.kind = TSourceEvent::kPicture;
  int at = r.video->decided_frames();
  if (open && pictures.decideHold(*r.source, e.picture)) {
    if (snapshot && snapshotPicture) {
      clock.start(AOP_ENCODE_VIDEO);
      snap(*snapshotPicture, e.picture.copies.held, at);
      clock.stop(AOP_ENCODE_VIDEO);
    }
    send(std::move(e));
  }
}

// The file is read: the decoder's last pictures, the last one held while the sound lasts,
// then the file's end.
void TTranscodeStages::SourceStage::endFile()
{
  flushPictures();
  holdLastPicture();
  send(TSourceEvent{});
}

} // namespace qv
