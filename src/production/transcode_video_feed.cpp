#include "production/transcode_video_feed.h"

#include "production/transcode_audio_feed.h"
#include "production/transcode_run.h"

#include <algorithm>
#include <cmath>

namespace qv {

// The frame-rate keeper places the picture by its time, moved with the file's first picture
// onto an output frame; only a picture that goes out goes through the chain.
TPictureDecision TTranscodeStages::VideoFeed::decide(const Picture& p, bool process, TStageClock& clock)
{
  TPictureDecision d;
  TVideoFrameEncoder& video = *r.video;
  const std::int64_t placed = pictureUs(p, offsetUs);
  const std::int64_t at = placed + phase_.Of(p.timed, p.drop_for_divisor, placed, video.decided_frames(),
                                             video.plan().one_output_frame_duration_before_pulldown);
  d.copies = video.DecideCopies(p.drop_for_divisor, p.timed, at);
  d.timed = p.timed;
  d.time_us = placed;
  d.interlaced = p.frame->interlaced_frame != 0;
  d.top_field_first = p.frame->top_field_first != 0;
  if (d.copies.copies > 0 && process) {
    clock.start(AOP_PROCESS_VIDEO);
    if (const AVFrame* done = r.source->Process(*p.frame)) d.picture = video.CopyPicture(*done);
    clock.stop(AOP_PROCESS_VIDEO);
  }
  video.Decided(d.copies, d.picture != nullptr);
  return d;
}

// The last picture goes out again while the file's sound lasts (see endHold).
bool TTranscodeStages::VideoFeed::decideHold(const TTranscodeSource& src, TPictureDecision& d)
{
  const int held = endHold(src, r.video->decided_frames(), offsetUs + phase_.us);
  if (held <= 0) return false;
  d.copies.held = held;
  r.video->Decided(d.copies, false);
  return true;
}

// The first timed picture of a file places its sound.
void TTranscodeStages::VideoFeed::encode(TPictureDecision&& d)
{
  r.clock.start(AOP_ENCODE_VIDEO);
  const int before = r.video->submitted_frames();
  r.video->EncodeDecided(d.copies, std::move(d.picture), d.interlaced, d.top_field_first);
  r.clock.stop(AOP_ENCODE_VIDEO);
  sound.picturePlaced(d.timed, d.time_us, before, r.video->submitted_frames());
}

// Where a picture of the current file, which starts at offset, plays on the title's line:
// on the file's own frames, moved by the user's delay of its stream.
std::int64_t TTranscodeStages::VideoFeed::pictureUs(const Picture& p, std::int64_t offset)
{
  if (!gridSet_) {
    gridSet_ = true;
    const TAV_Input_Stream* v =
        r.source->file() ? r.source->stream(r.source->file()->video_stream_index()) : nullptr;
    grid_ = v && v->st ? TFrameGrid(r.source->frame_rate(), v->st->time_base) : TFrameGrid();
  }
  return (p.timed ? grid_.Of(p.time_us) : p.time_us) + offset + r.picture_delay;
}

// Output time of the pictures handed to the encoder so far.
std::int64_t TTranscodeStages::VideoFeed::videoUs() const
{
  return r.picturesUs();
}

// Sound of the file that lasts past its last picture (a still picture over music, a low
// frame rate, pictures that stop early or fill part of the last output frame, a sound file
// longer than the video, a coder's lead before a sound file's sound, a delay that moves it
// later) keeps that picture on screen until the sound ends, whether it is the file's own or a
// sound file's beside it: its own end, no further than the length its own file states, moved
// by its delay. The title's pictures and sound end together, its last navigation units hold
// pictures, and the next file starts after it. Where that sound ends on a file that starts at
// offset (none: AV_NOPTS_VALUE). Reads only what the source's reader and the tracks' set-up
// know, so either thread and either pass may ask.
std::int64_t TTranscodeStages::VideoFeed::soundEndUs(const TTranscodeSource& src, std::int64_t offset) const
{
  if (src.stated_duration_us() <= 0) return AV_NOPTS_VALUE;
  std::int64_t soundEnd = AV_NOPTS_VALUE;
  for (const auto& a : r.audio) {
    const TTranscodeSource* from = a->from_file ? a->file.get() : &src;
    if (!from || a->source_stream < 0) continue;
    std::int64_t e = from->sound_end_us(a->source_stream);
    if (e == AV_NOPTS_VALUE) continue;
    if (const std::int64_t stated = from->stated_duration_us(); stated > 0) e = std::min(e, stated);
    soundEnd = std::max(soundEnd, Delayed(a->in, e));
  }
  return soundEnd == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : soundEnd + offset;
}

// How many more times the last picture goes out while the file's sound lasts, after the
// decisions so far (decided) on a file that starts at offset.
int TTranscodeStages::VideoFeed::endHold(const TTranscodeSource& src, int decided, std::int64_t offset) const
{
  const std::int64_t soundEnd = soundEndUs(src, offset);
  if (soundEnd == AV_NOPTS_VALUE) return 0;
  const TVideoFrameEncoder& video = *r.video;
  const double oneFrameUs = video.plan().one_output_frame_duration_before_pulldown;
  // Whole frames, the last one over the sound's end: the title never ends before its sound.
  const double until = double(soundEnd) - double(TPicturePhase::kStampSlackUs);
  const double short_by = until - double(decided) * oneFrameUs;
  int held = short_by > 0 ? int(std::ceil(short_by / oneFrameUs)) : 0;
  // The file's sound ends with its frames above; the disc shows the pictures of a film that
  // pulldown brings to its rate for whole fields, which may end up to half a field earlier.
  while (video.ShownUs(std::int64_t(decided) + held) < until)
    ++held;
  return held;
}

} // namespace qv
