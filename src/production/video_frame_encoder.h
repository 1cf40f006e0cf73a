#pragma once
// The video path of a title-set pass: decides for each decoded picture whether to drop,
// keep or repeat it so that the output holds its constant frame rate, encodes it as MPEG-2,
// stamps the packets for the DVD multiplexer (with or without repeat-field pulldown), marks
// chapter starts, and drains the encoder with a sequence end code at the end of the pass.
#include "production/detail_limiter.h"
#include "production/encoded_packet.h"
#include "production/encoder_context.h"
#include "production/encoder_options.h"
#include "production/encoder_post_box.h"
#include "production/output_setup.h"
#include "production/picture_copy_pool.h"
#include "production/pulldown.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TChapter_collection;
class Tchapter;

// An encoder failure that ends the pass, with a message for the log.
class EVideoEncodeError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// What to submit for a decoded picture: first repeats of the picture submitted before it,
// then copies of the picture itself (none: it is dropped).
struct TFrameCopies
{
  int held = 0;
  int copies = 0;
  int total() const { return held + copies; }
};

// Drop and repeat decisions. Each output frame shows the source picture nearest its time,
// but a picture after a gap in the source's times is never shown more than half a frame
// before its own time: the picture before it fills the gap. They depend only on the pictures' times and on
// what was decided before, never on the encoder's delay, so both passes of a two-pass encoding submit the
// same pictures.
class TFrameRateKeeper
{
public:
  explicit TFrameRateKeeper(double one_frame_us = 40'000) : one_frame_us_(one_frame_us) {}
  // time_us is where the source puts the picture; submitted is the number of pictures given
  // to the encoder so far. Output frames before the picture's share of the output repeat the
  // picture before (has_previous), or else show this one.
  TFrameCopies Copies(bool drop_for_divisor, bool timing_ok, std::int64_t time_us, std::int64_t submitted,
                      bool has_previous = true);

  int nb_frames_dup = 0;
  int nb_frames_drop = 0;

private:
  double one_frame_us_;
  // The last timed picture that was not left out by the frame divisor.
  bool has_last_ = false;
  std::int64_t last_us_ = 0;
  double last_gap_us_ = 0; // from the timed picture before it (0: none)
};

struct TVideoStreamSetup
{
  int pass = 0;         // 0 single pass, 1 first, 2 second
  int stream_index = 0; // of the packets handed on
  std::uint8_t stream_id = kVideoStreamIdBase;
  std::uint16_t vob_id = 1;
  int threads = 1;
  std::string stats_in; // the first pass's statistics, for a second pass
  // The codec works on a thread of its own, a few pictures behind the caller, so that the
  // caller's other work (sound, multiplexing) overlaps the encoding. The packets are handed on
  // on the caller's thread, in the same order and with the same bytes as without.
  bool own_thread = false;
};

// What the owner hears after each decoded picture that produced output.
struct TVideoFrameReport
{
  bool key_frame = false;
  int last_packet_size = 0;
  int encoded_frames = 0;
  std::string details;
};

class TVideoFrameEncoder
{
public:
  TVideoFrameEncoder();
  ~TVideoFrameEncoder();
  TVideoFrameEncoder(const TVideoFrameEncoder&) = delete;
  TVideoFrameEncoder& operator=(const TVideoFrameEncoder&) = delete;

  // Creates and opens the encoder (and the pulldown when the plan has one). False with error.
  bool Open(const TVideoEncoderOptions& options, const TVideoOutputPlan& plan, const TVideoStreamSetup& setup,
            std::string& error);
  AVCodecContext* codec() const { return ctx_.get(); }
  const TVideoOutputPlan& plan() const { return plan_; }
  TPulldown* pulldown() const { return pulldown_.get(); }
  bool first_pass() const { return setup_.pass == 1; }

  // Packets for the multiplexer (not called in a first pass).
  std::function<void(TEncodedPacket&&)> OnPacket;
  // First pass: the statistics text of each encoded picture, for the second pass.
  std::function<void(std::string_view)> OnPassStats;
  // Each submitted picture with the output time in microseconds (not in a first pass).
  std::function<void(const AVFrame&, std::int64_t)> OnSnapshot;
  // A chapter that the automatic chapters added (not in a first pass).
  std::function<void(Tchapter*)> OnChapterAdded;
  // After the copies of a decoded picture, when the last packet had a duration.
  std::function<void(const TVideoFrameReport&)> OnFrameDone;
  // Playing time produced, in microseconds, per packet.
  std::function<void(std::int64_t)> OnAddDuration;
  // Asked between the repeats of a kept picture: true stops the repeats, so that a stop acts
  // in the middle of a long gap too. It may wait while the work is paused.
  std::function<bool()> Cancelled;
  TChapter_collection* chapters = nullptr;
  IPreviewPostBox* post_box = nullptr;

  // The step for one decoded picture, in two halves, so that a thread ahead of the encoder can
  // decide and run the picture chain while the encoder works on earlier pictures. DecideCopies
  // and Decided must be called for every decoded picture in order (processed: the picture came
  // through the chain); EncodeDecided then takes the decisions in the same order, on the
  // encoder's thread, with the picture the caller copied out of the chain (CopyPicture): one in
  // the encoder's format and size becomes the kept picture as it is. Throws EVideoEncodeError
  // when the encoder fails or a second pass strays from the first.
  TFrameCopies DecideCopies(bool drop_for_divisor, bool timing_ok, std::int64_t time_us);
  void Decided(const TFrameCopies& copies, bool processed);
  void EncodeDecided(const TFrameCopies& copies, TEncoderFramePtr picture, bool interlaced,
                     bool top_field_first);
  // A copy of a picture in the encoder's size, for EncodeDecided; any thread may ask for one
  // while the encoder works. Throws EVideoEncodeError when memory runs out.
  TEncoderFramePtr CopyPicture(const AVFrame& picture) const;
  // Encodes a picture that many times; it is kept to fill a later gap.
  void EncodeCopies(const AVFrame& picture, int copies, bool interlaced, bool top_field_first);
  // Drains the encoder and hands on the sequence end code; logs the PSNR when asked. A
  // complete second pass must have submitted the first pass's pictures; a cancelled one
  // (complete false) is not checked.
  void Flush(bool complete = true);

  // Counters of the pass.
  int submitted_frames() const { return submitted_; }
  // Pictures the decisions so far have the encoder submit.
  int decided_frames() const { return decided_; }
  // How long the title's first n pictures last on the disc, in microseconds: with pulldown the
  // fields they show, two or three each, which end up to half a field before or after n frames
  // of the encoder's rate; without it, n frames. Any thread may ask.
  double ShownUs(std::int64_t pictures) const;
  int encoded_frames() const { return encoded_; }
  int nb_frames_dup() const { return keeper_.nb_frames_dup; }
  int nb_frames_drop() const { return keeper_.nb_frames_drop; }
  std::int64_t out_next_pts() const { return out_next_pts_; }
  std::int64_t total_video_size() const { return total_video_size_; }
  std::int64_t total_video_duration() const { return total_video_duration_; } // 90 kHz
  std::int64_t last_video_output_dts_us() const { return last_dts_us_; }
  std::size_t pass_stats_size() const { return stats_size_; }
  // Pictures the first pass encoded, as its statistics tell; -1 outside a second pass.
  int expected_pictures() const { return expected_pictures_; }
  // The PSNR line of the pass (empty without PSNR or before Flush).
  const std::string& psnr_text() const { return psnr_text_; }

  static std::string DetailsText(int pass, int encoded_frames, double fps, double speed, std::int64_t kbits);

private:
  // EncodeDecided with a picture that is copied before it is kept (none: only the repeats).
  void encodeDecided(const TFrameCopies& copies, const AVFrame* picture, bool interlaced,
                     bool top_field_first);
  // Submits the kept picture that many times.
  void submitHeld(int copies);
  // A new kept picture with its field flags, submitted that many times.
  void encodeHeld(int copies, bool interlaced, bool top_field_first);
  void report();
  // The owner hears of the last packet handed on.
  void reportFrame();
  // The codec's picture in and packet out, on whichever thread runs the codec: a picture too
  // detailed for the video buffer goes in softened, and the limiter hears of every packet, in
  // the same order with or without the codec's own thread.
  int sendPicture(const AVFrame* frame);
  int receivePacket(AVPacket* packet);
  bool submit(const AVFrame* frame);
  void receive(bool flushing);
  void stampPacket(AVPacket& pkt, const char* stats, bool flushing, int& size);
  // The codec's own thread: pictures in, packets out.
  struct TCodecThread;
  void startCodecThread();
  void stopCodecThread();
  // Hands on the packets the codec's thread has made so far; with wait, every packet of the
  // pictures sent, up to the end of the stream once it was asked for. Throws when it failed.
  void collect(bool wait);
  void emitEndCode();
  void handOn(TEncodedPacket&& packet, int display, int fields);

  std::string stats_in_; // must outlive ctx_, which points at it
  TEncoderContextPtr ctx_;
  TEncoderFramePtr frame_;
  // The last picture encoded, with its field flags.
  TEncoderFramePtr held_;
  // Buffers of the encoder's picture size, used again once the encoder lets go of them.
  std::unique_ptr<TPictureCopyPool> copies_;
  std::unique_ptr<TDetailLimiter> limiter_;
  // With pulldown: pictures waiting for their display time, in decoding order; the fields of
  // pictures by display number, and the fields shown before each picture once known.
  struct TWaiting
  {
    TEncodedPacket packet;
    int display;
  };
  std::deque<TWaiting> waiting_;
  std::map<int, int> fieldsOf_;
  std::map<int, std::int64_t> fieldsBefore_;
  int shownUpTo_ = 0;
  std::int64_t shownFields_ = 0;
  bool held_interlaced_ = false, held_tff_ = true;
  TEncoderPacketPtr packet_;
  std::unique_ptr<TPulldown> pulldown_;
  TVideoOutputPlan plan_;
  TVideoStreamSetup setup_;
  // The decisions' own view of the output: pictures they have had submitted, and whether a
  // picture is kept for repeats. The same as the encoder's once it has caught up.
  TFrameRateKeeper keeper_;
  int decided_ = 0;
  bool decided_held_ = false;
  bool psnr_ = false;

  int submitted_ = 0, encoded_ = 0, iframe_number_ = 0, fields_in_gop_ = 0;
  std::int64_t out_next_pts_ = 0;
  std::int64_t total_video_size_ = 0, total_video_duration_ = 0, last_dts_us_ = 0;
  std::size_t stats_size_ = 0;
  int expected_pictures_ = -1;
  int last_tff_ = 1;
  bool last_key_ = false;
  int last_size_ = 0, last_duration_ = 0;
  std::array<double, 3> errors_{};
  std::string psnr_text_;
  std::chrono::steady_clock::time_point start_;
  // Declared last: stopped before the codec and the pictures it uses go.
  std::unique_ptr<TCodecThread> thread_;
};

} // namespace qv
