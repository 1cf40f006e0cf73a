#pragma once
// The pictures of a title set: the loop's feed that places each decoded picture of the
// current file on the title's time line, decides how often it goes out, hands it to the video
// encoder, and holds the last picture while the file's sound lasts.
#include "production/transcode.h"
#include "production/transcode_clock.h"
#include "production/transcode_source.h"
#include "production/video_frame_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qv {

// Where a file's pictures fall between output frames. Its first timed picture decides: the
// pictures of the file are moved by less than a frame so that it lands exactly on an output
// frame, and the file's sound follows it there (it waits for that picture). The frame-rate
// keeper then puts every later picture on the output frame nearest its moved time: no picture
// is further than half a frame from its sound, whatever the source's rate or where its first
// picture starts. The move is earlier (onto the frame the picture starts in) unless that
// would start one of the file's streams before floorUs (the title's start, or the end of what
// the files before placed): then the first picture goes to the next output frame, and the
// file's streams a little later.
struct TPicturePhase
{
  bool set = false;
  std::int64_t us = 0; // added to the pictures' times
  // Where the file's earliest stream starts on the title's line, and how early it may start.
  std::int64_t startUs = 0;
  std::int64_t floorUs = std::numeric_limits<std::int64_t>::min();
  // Time stamps in whole milliseconds put a picture up to half of one past its true time:
  // that little before the floor is taken as on it.
  static constexpr std::int64_t kStampSlackUs = 500;

  std::int64_t Of(bool timed, bool dropped, std::int64_t timeUs, int decided, double oneFrameUs)
  {
    if (!set && timed && !dropped && oneFrameUs > 0) {
      set = true;
      double frame = decided + std::max(0.0, std::floor(double(timeUs) / oneFrameUs - decided + 1e-9));
      us = std::llround(frame * oneFrameUs - double(timeUs));
      if (startUs + us < floorUs - kStampSlackUs)
        us = std::llround((frame + 1) * oneFrameUs - double(timeUs));
    }
    return us;
  }
};

// A file's own frames. A container that keeps times in coarse steps (Matroska's
// milliseconds) puts each picture up to a step off its frame, so a 59.94 fps file's pictures
// come 16 and 17 ms apart by turns; changing the rate from such times shows one picture twice
// and skips the next ones. Each time is read onto the nearest frame counted from the file's
// first picture when it lies within a step of it; one further off (a gap, a variable rate)
// is taken as it is, and the frames are counted from it on.
struct TFrameGrid
{
  double frameUs = 0;      // of the file's rate; 0: times are taken as they are
  std::int64_t stepUs = 0; // of the container's times
  bool anchored = false;
  std::int64_t originUs = 0;

  TFrameGrid() = default;
  TFrameGrid(double fps, AVRational timeBase)
  {
    if (fps <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return;
    frameUs = 1e6 / fps;
    stepUs = std::max<std::int64_t>(1, av_rescale_q(1, timeBase, AVRational{1, 1'000'000}));
    // Times as fine as the frames themselves say nothing of them.
    if (double(stepUs) * 4 > frameUs) frameUs = 0;
  }

  std::int64_t Of(std::int64_t timeUs)
  {
    if (frameUs <= 0) return timeUs;
    if (anchored) {
      const double frames = std::round(double(timeUs - originUs) / frameUs);
      const std::int64_t onFrame = originUs + std::llround(frames * frameUs);
      if (std::llabs(onFrame - timeUs) <= stepUs) return onFrame;
    }
    anchored = true;
    originUs = timeUs;
    return timeUs;
  }
};

// What the encoder does with one decoded picture, decided before it gets there: how many
// times the picture before it is held and it goes out, the picture out of the chain, and
// where the picture plays on the title's line (for the sound that waits for it).
struct TPictureDecision
{
  TFrameCopies copies;
  TEncoderFramePtr picture; // none when it does not go out or the chain gave none
  bool interlaced = false, top_field_first = true;
  bool timed = false;
  std::int64_t time_us = 0;
};

// The loop's pictures. Every decoded picture of a file is decided first (decide, then
// decideHold at the file's end), in decoding order, on whichever thread runs the source; the
// decisions then reach the encoder in the same order on the loop's thread (encode). Both
// halves run once per picture whether the source has a thread of its own or not.
struct TTranscodeStages::VideoFeed
{
  using Picture = TTranscodeSource::Picture;

  // offsetUs: where the current file starts on the title's time line (the loop's); the sound
  // learns where the file's first picture lands.
  VideoFeed(TitleRun& titleRun, const std::int64_t& fileOffsetUs, AudioFeed& soundFeed)
      : r(titleRun), offsetUs(fileOffsetUs), sound(soundFeed)
  {
  }

  // A new file: its pictures take phase (see TPicturePhase), on its own frames (TFrameGrid).
  void startFile(const TPicturePhase& phase)
  {
    phase_ = phase;
    gridSet_ = false;
  }
  // How much the current file's pictures were moved onto the output frames.
  std::int64_t phaseUs() const { return phase_.us; }
  // What the encoder does with a decoded picture of the current file. With process, a picture
  // that goes out comes through the chain (the source's thread's clock times it).
  TPictureDecision decide(const Picture& p, bool process, TStageClock& clock);
  // After the file's last picture: it is held while the file's sound lasts; false when the
  // sound ends with the pictures.
  bool decideHold(const TTranscodeSource& src, TPictureDecision& d);
  // A decided picture to the encoder, on the loop's thread.
  void encode(TPictureDecision&& d);
  // Output time of the pictures handed to the encoder so far.
  std::int64_t videoUs() const;
  // Where the sound that holds the file's last picture ends, for a file that starts at offset.
  std::int64_t soundEndUs(const TTranscodeSource& src, std::int64_t offset) const;

private:
  // Where a picture of a file that starts at offset plays on the title's line.
  std::int64_t pictureUs(const Picture& p, std::int64_t offset);
  // How many more times the file's last picture goes out while its sound lasts.
  int endHold(const TTranscodeSource& src, int decided, std::int64_t offset) const;

  TitleRun& r;
  const std::int64_t& offsetUs;
  AudioFeed& sound;
  TPicturePhase phase_; // of the current file's pictures, while the source decides them
  TFrameGrid grid_;     // of the current file, set up by its first picture
  bool gridSet_ = false;
};

} // namespace qv
