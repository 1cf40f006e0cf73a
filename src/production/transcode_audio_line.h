#pragma once
// Where a track's decoded sound goes on the title's time line: silence before a block or its
// head or tail dropped, so that the sound keeps to its time stamps.
#include <cstdint>

namespace qv {

class TAV_output_stream;

// Microseconds by which a stream's sound may run ahead of or behind its time stamps before
// the loop drops samples or adds silence; codecs not listed are never corrected.
// current_duration is the duration of the stream's current packet.
std::int64_t AudioDriftThreshold(int codec_id, std::int64_t current_duration);

// Which samples of a decoded block go on, and how much silence goes before them.
struct TAudioPlacement
{
  int begin = 0, end = 0;   // samples of the block to keep
  std::int64_t silence = 0; // samples of silence (at the block's rate) to insert first
};

// Keeps one output track's sound on the title's time line. The position is what the
// samples handed on so far add up to; a block's time stamp says where it belongs. The first
// block of each file lines up exactly (silence before it, or its head dropped); afterwards
// drifts beyond the codec's threshold are mended with silence or by dropping the block's
// tail. Counts live in the output stream (aud_sample_count, gap_delta).
class TAudioTimeLine
{
public:
  explicit TAudioTimeLine(TAV_output_stream& out) : out_(out) {}

  // The next block is the first of a new file.
  void NewFile();
  // A decoded block of n samples at rate, stamped time_us on the title's line (the user's
  // delay included; AV_NOPTS_VALUE when it has no time). stream_number names the stream in
  // the log lines.
  TAudioPlacement Place(std::int64_t time_us, int n, int rate, std::int64_t threshold, int stream_number);
  // The sound handed on so far ends at position_us (the chain was flushed there).
  void Restart(std::int64_t position_us);
  // Microseconds of sound handed on so far.
  std::int64_t position_us() const;
  int disc_count() const { return disc_count_; }
  // Logs a discontinuity of the stream's sound (what: "added" or "removed"), the first 25.
  void report(const char* what, std::int64_t at_us, double ms, int stream_number);

private:
  void lineUp(std::int64_t time_us, int rate, TAudioPlacement& p);
  void mendDrift(std::int64_t time_us, int n, int rate, std::int64_t threshold, int stream_number,
                 TAudioPlacement& p);

  TAV_output_stream& out_;
  std::int64_t before_us_ = 0; // of blocks at earlier rates
  int rate_ = 0;
  std::int64_t skip_ = 0; // samples still to drop to line up the file's first sound
  bool lined_up_ = false;
  int blocks_ = 0; // of the current file
  int disc_count_ = 0;
};

} // namespace qv
