#pragma once
// Keeps an MPEG-2 stream within the video buffer of its declared rate where the quantiser
// alone cannot: pictures of extreme detail (noise, the Game of Life) stay bigger than the
// rate allows even at the coarsest quantiser, and a player's buffer then runs dry. The
// limiter follows that buffer from the sizes of the pictures coming out of the encoder,
// predicts the pictures still inside it, and softens a picture about to go in (drops its
// finest detail) when even the coarsest quantiser would leave the buffer short.
#include <cstdint>
#include <map>

extern "C" {
#include <libavutil/frame.h>
}

namespace qv {

class TDetailLimiter
{
public:
  // buffer_bits and max_rate (bit/s) as the sequence header declares them, initial_bits the
  // fill the encoder counts on before its first picture, frame_duration in seconds;
  // coarsest_quality the encoder's quality (lambda) at its coarsest quantiser.
  TDetailLimiter(std::int64_t buffer_bits, std::int64_t max_rate, std::int64_t initial_bits,
                 double frame_duration, int coarsest_quality);

  // How strongly to soften the picture numbered index before it goes in (0: not at all);
  // it counts as inside the encoder until Encoded tells of it.
  int Prepare(const AVFrame& picture, std::int64_t index);
  // A picture came out: its number, size in bytes and the quality it was coded at.
  void Encoded(std::int64_t index, std::int64_t bytes, int quality);

  // The buffer's fill in bytes after the pictures that came out so far (negative: short).
  std::int64_t fill() const { return fill_; }
  static constexpr int kMaxLevel = 3;

private:
  struct TInside
  {
    double activity = 0;
    int level = 0;
    double predicted = 0;
  };
  std::int64_t buffer_, per_frame_, fill_;
  int coarsest_;
  // Bytes per unit of activity of a picture coded at the coarsest quantiser, unsoftened.
  double bytes_per_activity_;
  std::map<std::int64_t, TInside> inside_;
};

// Mean absolute difference between neighbouring luma samples (a sample of the rows): how
// much fine detail the picture holds, 0 for a flat one, above 100 for random dots.
double PictureActivity(const AVFrame& picture);

// Softens a writable YUV 4:2:0 picture in place: level passes of a [1 2 1] filter across
// and down each plane (down within each field of an interlaced picture).
void SoftenPicture(AVFrame& picture, int level, bool interlaced);

} // namespace qv
