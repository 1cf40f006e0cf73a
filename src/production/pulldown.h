#pragma once
// Repeat-field pulldown: the encoder runs at the source's film rate and the coded stream is
// turned into one of the DVD rate by rewriting flags in place: pictures repeat their first
// field in a cadence that adds exactly the missing fields, every sequence header carries the
// target frame-rate code (and no rate extension), and every GOP time code counts output
// fields.
#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

extern "C" {
#include <libavutil/rational.h>
}

namespace qv {

// An illegal target rate or ratio; the message says which.
class EPulldownError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The four GOP header time-code bytes for n output frames (closed-GOP and broken-link bits
// taken from old_byte3). drop_frame is 0x80 for a drop-frame count, else 0.
void GopTimeCodeBytes(std::uint64_t frames, int rounded_fps, std::uint8_t drop_frame, std::uint8_t old_byte3,
                      std::uint8_t out[4]);

class TPulldown
{
public:
  // Throws EPulldownError for a target that is no MPEG-2 rate or a source faster than it.
  TPulldown(double source_fps, double target_fps);

  // Starts the cadence with the given field order; always true.
  bool init(std::uint8_t top_field_first);
  // Rewrites one coded picture (with any headers before it) in place. True when the packet
  // held a picture coding extension; field_count_in_image and the counters then describe it.
  bool ApplyPulldown(std::span<std::uint8_t> pkt);

  // Cadence entry of output picture n in display order: bit 1 top_field_first, bit 0
  // repeat_first_field. Computed, so titles of any length are served.
  std::uint8_t flags(std::int64_t n) const;

  bool ready() const { return Fready; }
  double source_fps() const { return Fsource_fps; }
  double target_fps() const { return Ftarget_fps; }
  // Both brought to a common denominator (and doubled when a numerator was odd).
  AVRational source_frame_rate() const { return Fsource_frame_rate; }
  AVRational target_frame_rate() const { return Ftarget_frame_rate; }
  void set_source_frame_rate(AVRational r) { Fsource_frame_rate = r; }
  void set_target_frame_rate(AVRational r) { Ftarget_frame_rate = r; }

  // Fields of the group's pictures that precede the current one in display order.
  int field_count_in_gop() const { return Ffield_count_in_gop; }
  // Fields of the current picture: 2 or 3.
  int field_count_in_image() const { return Ffield_count_in_image; }
  // One output frame in 90 kHz ticks.
  int two_fields_duration() const { return Ftwo_fields_duration; }
  int field_total_in_gop() const { return Ffield_total_in_gop; }
  // Fields output so far.
  std::int64_t field_count() const { return Ffield_count; }
  // Fields the first n output pictures show, in display order, whatever has been coded.
  std::int64_t fields_of_first(std::int64_t n) const
  {
    return 2 * std::max<std::int64_t>(n, 0) + repeats_before(n);
  }

  std::uint8_t rate_code() const { return Frate; }
  int rounded_fps() const { return Frounded_fps; }
  std::uint8_t drop_frame() const { return Fdrop_frame; }
  // The last time code written.
  int hour() const { return Fhour; }
  int minute() const { return Fminute; }
  int sec() const { return Fsec; }
  int pict() const { return Fpict; }

private:
  // Repeats among output pictures 0 .. n-1.
  std::int64_t repeats_before(std::int64_t n) const;

  AVRational Ftarget_frame_rate{0, 1}, Fsource_frame_rate{0, 1};
  double Ftarget_fps = 0, Fsource_fps = 0;
  std::uint8_t Frate = 0, Frounded_fps = 0, Fdrop_frame = 0;
  std::int64_t S = 0, T = 0;
  int Fref = 0;
  std::int64_t big_F = 0, small_f = 0;
  int Fpict = 0, Fsec = 0, Fminute = 0, Fhour = 0;
  std::int64_t Ffield_count = 0;
  int tff = 1;
  bool Fready = false;
  int Ffield_count_in_gop = 0, Ffield_count_in_image = 2, Ftwo_fields_duration = 0, Ffield_total_in_gop = 0;
};

} // namespace qv
