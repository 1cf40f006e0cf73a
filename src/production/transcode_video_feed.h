#pragma once
// The pictures of a title set: the loop's feed that places each decoded picture of the
// current file on the title's time line and hands it to the video encoder, and holds the last
// picture while the file's sound lasts.
#include "production/transcode.h"
#include "production/transcode_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {

// Where a file's pictures fall between output frames. Its first timed picture decides: the
// pictures of the file are moved earlier by less than a frame so that it lands exactly on an
// output frame (the one it starts in: a title never opens with a copy of its first picture
// for part of a frame), and the file's sound follows it there (it waits for that picture).
// The frame-rate keeper then puts every later picture on the output frame nearest its moved
// time: no picture is further than half a frame from its sound, whatever the source's rate
// or where its first picture starts. A file after another one is never moved so far that
// its streams start before the sound already placed ends (floorUs): its first picture goes to
// the next output frame instead, and the file's streams a little later.
struct TPicturePhase
{
  bool set = false;
  std::int64_t us = 0; // added to the pictures' times
  // Where the file's earliest stream starts on the title's line, and how early it may start.
  std::int64_t startUs = 0;
  std::int64_t floorUs = std::numeric_limits<std::int64_t>::min();

  std::int64_t Of(bool timed, bool dropped, std::int64_t timeUs, int decided, double oneFrameUs)
  {
    if (!set && timed && !dropped && oneFrameUs > 0) {
      set = true;
      double frame = decided + std::max(0.0, std::floor(double(timeUs) / oneFrameUs - decided + 1e-9));
      us = std::llround(frame * oneFrameUs - double(timeUs));
      if (startUs + us < floorUs) us = std::llround((frame + 1) * oneFrameUs - double(timeUs));
    }
    return us;
  }
};

// The loop's pictures, on the loop's thread; the source thread asks pictureUs, endHold and the
// phase while it decides the pictures ahead.
struct TTranscodeStages::VideoFeed
{
  using Picture = TTranscodeSource::Picture;

  // offsetUs: where the current file starts on the title's time line (the loop's); the sound
  // learns where the file's first picture lands.
  VideoFeed(TitleRun& titleRun, const std::int64_t& fileOffsetUs, AudioFeed& soundFeed)
      : r(titleRun), offsetUs(fileOffsetUs), sound(soundFeed)
  {
  }

  // A decoded picture through the chain to the encoder, placed on the title's line.
  void picture(const Picture& p);
  // Where a picture of a file that starts at offset plays on the title's line.
  std::int64_t pictureUs(const Picture& p, std::int64_t offset) const;
  // Output time of the pictures handed to the encoder so far.
  std::int64_t videoUs() const;
  // Where the sound that holds the file's last picture ends, for a file that starts at offset.
  std::int64_t soundEndUs(const TTranscodeSource& src, std::int64_t offset) const;
  // How many more times the file's last picture goes out while its sound lasts.
  int endHold(const TTranscodeSource& src, int decided, std::int64_t offset) const;
  // The last picture goes out again while the file's sound lasts.
  void holdLastPicture(const TTranscodeSource& src);

  TitleRun& r;
  const std::int64_t& offsetUs;
  AudioFeed& sound;
  TPicturePhase phase; // of the current file's pictures
};

} // namespace qv
