#include "production/video_frame_encoder.h"

#include "foundation/bounded_queue.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "project/chapters.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qv {

namespace {

constexpr AVRational kMpegTime{1, 90000};

// What a posted picture points at: four plane addresses, then four line sizes.
struct TPostedPlanes
{
  std::uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t linesize[4] = {0, 0, 0, 0};
};

// A little-endian number of the given byte count.
std::uint64_t ReadLe(const std::uint8_t* p, int bytes)
{
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

int CountStatEntries(const std::string& stats)
{
  int n = 0;
  for (std::size_t p = stats.find("in:"); p != std::string::npos; p = stats.find("in:", p + 3))
    ++n;
  return n;
}

} // namespace

TFrameCopies TFrameRateKeeper::Copies(bool drop_for_divisor, bool timing_ok, std::int64_t time_us,
                                      std::int64_t submitted, bool has_previous)
{
  TFrameCopies c;
  if (drop_for_divisor) {
    ++nb_frames_drop;
    return c;
  }
  c.copies = 1;
  if (!timing_ok) {
    has_last_ = false;
    return c;
  }
  // The picture's share of the output reaches halfway to the pictures on either side of it,
  // the next one taken to follow at the same distance as the last. After a gap (a distance
  // of more than a frame, and half as long again as the one before) the picture is not shown
  // more than half a frame early: the picture before it holds until then. A share that ends
  // before the next picture comes is made up by repeats of this one then. Frames exactly
  // halfway go to the later picture.
  const double at = double(time_us) / one_frame_us_;
  double early = 0.5, late = 0.5;
  if (has_last_ && time_us > last_us_) {
    const double gap = double(time_us - last_us_);
    const bool steady = gap <= one_frame_us_ || (last_gap_us_ > 0 && gap <= 1.5 * last_gap_us_);
    early = steady ? gap / one_frame_us_ / 2 : 0.5;
    late = std::min(gap / one_frame_us_, 1.0) / 2;
    last_gap_us_ = gap;
  } else {
    last_gap_us_ = 0;
  }
  has_last_ = true;
  last_us_ = time_us;
  constexpr double kSlack = 1e-6; // of a frame: rounding of the times to microseconds
  const std::int64_t from = std::int64_t(std::ceil(at - early - kSlack));
  const std::int64_t to = std::int64_t(std::ceil(at + late - kSlack));
  const int held = int(std::max<std::int64_t>(0, from - submitted));
  c.copies = int(std::max<std::int64_t>(0, to - std::max(from, submitted)));
  if (has_previous)
    c.held = held;
  else if (c.copies > 0)
    c.copies += held;
  nb_frames_dup += c.held + std::max(c.copies - 1, 0);
  if (c.copies == 0) ++nb_frames_drop;
  return c;
}

// Pictures wait for the codec in a short queue: two keep it busy while the caller hands on
// packets and works on sound, and hold little memory.
constexpr std::size_t kCodecQueueDepth = 2;

struct TVideoFrameEncoder::TCodecThread
{
  struct TOut
  {
    TEncoderPacketPtr packet;
    std::string stats; // the first pass's statistics of the picture
    bool flushing = false;
  };
  TBoundedQueue<TEncoderFramePtr> in{kCodecQueueDepth}; // a null picture asks for the end of the stream
  std::mutex lock;
  std::condition_variable changed;
  std::deque<TOut> out;
  bool ended = false;  // the end of the stream is through the codec
  bool failed = false; // the codec refused a picture or a packet
  std::thread thread;
};

TVideoFrameEncoder::TVideoFrameEncoder() = default;

TVideoFrameEncoder::~TVideoFrameEncoder()
{
  stopCodecThread();
}

void TVideoFrameEncoder::startCodecThread()
{
  thread_ = std::make_unique<TCodecThread>();
  TCodecThread& t = *thread_;
  AVCodecContext* ctx = ctx_.get();
  const bool stats = first_pass();
  t.thread = std::thread([this, &t, ctx, stats] {
    TEncoderPacketPtr packet(av_packet_alloc());
    while (std::optional<TEncoderFramePtr> item = t.in.Pop()) {
      TEncoderFramePtr picture = std::move(*item);
      const bool flushing = !picture;
      bool ok = false;
      try {
        ok = packet && sendPicture(picture.get()) >= 0;
      } catch (const std::exception&) {
        ok = false;
      }
      picture.reset(); // the buffer goes back to the pool once the codec lets go of it too
      std::deque<TCodecThread::TOut> made;
      try {
        while (ok) {
          const int r = receivePacket(packet.get());
          if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
          TCodecThread::TOut o;
          o.packet.reset(r >= 0 ? av_packet_alloc() : nullptr);
          if (!o.packet) {
            ok = false;
            break;
          }
          av_packet_move_ref(o.packet.get(), packet.get());
          if (stats && ctx->stats_out) o.stats = ctx->stats_out;
          o.flushing = flushing;
          made.push_back(std::move(o));
        }
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      std::lock_guard guard(t.lock);
      if (t.out.empty())
        t.out.swap(made);
      else
        std::move(made.begin(), made.end(), std::back_inserter(t.out));
      if (!ok) t.failed = true;
      if (flushing) t.ended = true;
      t.changed.notify_all();
    }
  });
}

void TVideoFrameEncoder::stopCodecThread()
{
  if (!thread_) return;
  thread_->in.Close();
  if (thread_->thread.joinable()) thread_->thread.join();
  thread_.reset();
}

void TVideoFrameEncoder::collect(bool wait)
{
  TCodecThread& t = *thread_;
  std::deque<TCodecThread::TOut> ready;
  bool failed = false;
  {
    std::unique_lock guard(t.lock);
    if (wait) t.changed.wait(guard, [&] { return t.failed || t.ended; });
    ready.swap(t.out);
    failed = t.failed;
  }
  for (auto& o : ready) {
    int size = 0;
    stampPacket(*o.packet, o.stats.empty() ? nullptr : o.stats.c_str(), o.flushing, size);
    if (!o.flushing) reportFrame();
  }
  if (failed) throw EVideoEncodeError("Video encoding failed");
}

bool TVideoFrameEncoder::Open(const TVideoEncoderOptions& options, const TVideoOutputPlan& plan,
                              const TVideoStreamSetup& setup, std::string& error)
{
  plan_ = plan;
  setup_ = setup;
  stats_in_ = setup.stats_in;
  setup_.stats_in.clear();
  psnr_ = options.do_psnr;
  keeper_ = TFrameRateKeeper(plan.one_output_frame_duration_before_pulldown);
  if (setup.pass == 2) {
    expected_pictures_ = CountStatEntries(stats_in_);
    if (expected_pictures_ == 0) {
      error = LocalisedText("The statistics of the first pass are missing or empty");
      return false;
    }
  }
  try {
    pulldown_ = CreatePulldown(plan);
  } catch (const EPulldownError& e) {
    error = e.what();
    return false;
  }
  ctx_ = CreateMpeg2VideoEncoder(options, plan, setup.pass, error);
  if (!ctx_) return false;
  // The stream's lines appear once per title set: a second pass repeats the first's.
  const bool log = setup.pass != 2;
  if (log && setup.threads > 1)
    LogAddFmt(LK_INFO, "Encoding %s with %d threads", {EncoderDescription(ctx_.get()), setup.threads});
  if (!OpenMpeg2VideoEncoder(ctx_.get(), options, setup.threads, setup.pass == 2 ? &stats_in_ : nullptr,
                             setup.stream_index, error)) {
    ctx_.reset();
    return false;
  }
  if (log) LogAdd(LK_INFO, VideoStreamLogLine(setup.stream_index, EncoderDescription(ctx_.get()), plan));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  copies_ = std::make_unique<TPictureCopyPool>(ctx_->width, ctx_->height);
  if (ctx_->rc_buffer_size > 0 && ctx_->rc_max_rate > 0 && !(ctx_->flags & AV_CODEC_FLAG_QSCALE))
    limiter_ = std::make_unique<TDetailLimiter>(ctx_->rc_buffer_size, ctx_->rc_max_rate,
                                                ctx_->rc_initial_buffer_occupancy, av_q2d(ctx_->time_base),
                                                ctx_->qmax * FF_QP2LAMBDA);
  if (!frame_ || !packet_) {
    error = LocalisedText("can't allocate video buffer");
    return false;
  }
  if (setup.own_thread) startCodecThread();
  start_ = std::chrono::steady_clock::now();
  return true;
}

TFrameCopies TVideoFrameEncoder::DecideCopies(bool drop_for_divisor, bool timing_ok, std::int64_t time_us)
{
  return keeper_.Copies(drop_for_divisor, timing_ok, time_us, decided_, decided_held_);
}

void TVideoFrameEncoder::Decided(const TFrameCopies& copies, bool processed)
{
  // Repeats need a kept picture: without one none were asked for.
  if (decided_held_) decided_ += copies.held;
  if (processed && copies.copies > 0) {
    decided_ += copies.copies;
    decided_held_ = true;
  }
}

void TVideoFrameEncoder::encodeDecided(const TFrameCopies& copies, const AVFrame* picture, bool interlaced,
                                       bool top_field_first)
{
  if (copies.held > 0) {
    last_duration_ = 0;
    submitHeld(copies.held);
  }
  if (picture && copies.copies > 0)
    EncodeCopies(*picture, copies.copies, interlaced, top_field_first);
  else if (copies.held > 0)
    report();
}

void TVideoFrameEncoder::EncodeCopies(const AVFrame& picture, int copies, bool interlaced,
                                      bool top_field_first)
{
  if (!ctx_) throw EVideoEncodeError("Video encoder is not open");
  last_duration_ = 0;
  // The encoder would copy the picture anyway; kept in a buffer of its own, the copy also
  // serves the repeats, which the encoder then only references.
  held_ = CopyPicture(picture);
  encodeHeld(copies, interlaced, top_field_first);
}

TEncoderFramePtr TVideoFrameEncoder::CopyPicture(const AVFrame& picture) const
{
  if (!copies_) throw EVideoEncodeError("Video encoder is not open");
  TEncoderFramePtr copy = copies_->Copy(picture);
  if (!copy) throw EVideoEncodeError("can't allocate video buffer");
  return copy;
}

void TVideoFrameEncoder::encodeHeld(int copies, bool interlaced, bool top_field_first)
{
  held_interlaced_ = interlaced;
  held_tff_ = top_field_first;
  submitHeld(copies);
  report();
}

void TVideoFrameEncoder::EncodeDecided(const TFrameCopies& copies, TEncoderFramePtr picture, bool interlaced,
                                       bool top_field_first)
{
  if (!ctx_) throw EVideoEncodeError("Video encoder is not open");
  const bool adoptable = picture && picture->buf[0] && picture->format == AV_PIX_FMT_YUV420P &&
                         picture->width == ctx_->width && picture->height == ctx_->height;
  if (!adoptable || copies.copies <= 0) {
    encodeDecided(copies, picture.get(), interlaced, top_field_first);
    return;
  }
  if (copies.held > 0) {
    last_duration_ = 0;
    submitHeld(copies.held);
  }
  last_duration_ = 0;
  held_ = std::move(picture);
  encodeHeld(copies.copies, interlaced, top_field_first);
}

void TVideoFrameEncoder::submitHeld(int copies)
{
  if (!ctx_) throw EVideoEncodeError("Video encoder is not open");
  if (!held_) return;
  for (int k = 0; k < copies; ++k) {
    if (k > 0 && Cancelled && Cancelled()) return;
    AVFrame* f = frame_.get();
    av_frame_unref(f);
    if (av_frame_ref(f, held_.get()) < 0) throw EVideoEncodeError("can't allocate video buffer");
    f->interlaced_frame = held_interlaced_ ? 1 : 0;
    f->top_field_first = held_tff_ ? 1 : 0;
    f->quality = (ctx_->flags & AV_CODEC_FLAG_QSCALE) ? ctx_->global_quality : 0;
    f->pict_type = AV_PICTURE_TYPE_NONE;

    // The picture's own output time: the encoder's count lags behind by its delay.
    if (!first_pass() && OnSnapshot)
      OnSnapshot(
          *f, std::int64_t(std::trunc(double(submitted_) * plan_.one_output_frame_duration_before_pulldown)));
    if (post_box && post_box->GetEnabled()) {
      TPostedPlanes view;
      for (int p = 0; p < 4; ++p) {
        view.data[p] = f->data[p];
        view.linesize[p] = f->linesize[p];
      }
      TPreviewParam param;
      param.Init(kPreviewVideo);
      param.codec_id = AV_CODEC_ID_MPEG2VIDEO;
      param.stream_id = setup_.stream_index;
      param.source_ts.value = last_dts_us_ * 10;
      param.vid_pixel_format = AV_PIX_FMT_YUV420P;
      param.vid_width = ctx_->width;
      param.vid_height = ctx_->height;
      param.vid_display_width = plan_.wide ? 16 : 4;
      param.vid_display_height = plan_.wide ? 9 : 3;
      param.picture = &view;
      param.picture_format = kPictureFormatFrame;
      post_box->Post(param, false);
    }
    if (!submit(f)) throw EVideoEncodeError("Video encoding failed");
    receive(false);
  }
}

void TVideoFrameEncoder::report()
{
  out_next_pts_ =
      std::int64_t(std::trunc(double(encoded_) * plan_.one_output_frame_duration_before_pulldown));
  // With the codec on its own thread its pictures come out later: each is reported as it
  // is handed on.
  if (!thread_) reportFrame();
}

void TVideoFrameEncoder::reportFrame()
{
  if (last_duration_ > 0 && OnFrameDone) {
    TVideoFrameReport r;
    r.key_frame = last_key_;
    r.last_packet_size = last_size_;
    r.encoded_frames = encoded_;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    const double fps = elapsed > 0 ? double(float(encoded_) * 1000.0f / float(elapsed)) : 0.0;
    const double speed =
        plan_.video_frame_rate_before_pulldown > 0 ? fps / plan_.video_frame_rate_before_pulldown : 0;
    const std::int64_t avg =
        total_video_duration_ > 0 ? total_video_size_ * 8 * 90 / total_video_duration_ : 0;
    r.details = DetailsText(setup_.pass, encoded_, fps, speed, avg);
    OnFrameDone(r);
  }
}

int TVideoFrameEncoder::sendPicture(const AVFrame* frame)
{
  TEncoderFramePtr softened;
  if (frame && limiter_) {
    const int level = limiter_->Prepare(*frame, frame->pts);
    if (level > 0) {
      softened = CopyPicture(*frame);
      if (av_frame_copy_props(softened.get(), frame) < 0)
        throw EVideoEncodeError("can't allocate video buffer");
      SoftenPicture(*softened, level, (ctx_->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0);
      frame = softened.get();
    }
  }
  return avcodec_send_frame(ctx_.get(), frame);
}

int TVideoFrameEncoder::receivePacket(AVPacket* packet)
{
  const int r = avcodec_receive_packet(ctx_.get(), packet);
  std::size_t size = 0;
  const std::uint8_t* stats =
      r >= 0 && limiter_ ? av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size) : nullptr;
  if (stats && size >= 4) limiter_->Encoded(packet->pts, packet->size, int(ReadLe(stats, 4)));
  return r;
}

bool TVideoFrameEncoder::submit(const AVFrame* frame)
{
  if (frame) {
    // Both passes must hand the encoder the same pictures: the rate control of the second
    // pass plans picture by picture from the first pass's statistics.
    if (expected_pictures_ >= 0 && submitted_ >= expected_pictures_)
      throw EVideoEncodeError(
          SafeFormat(LocalisedText("Second pass has more pictures than the first pass (%d); both passes "
                                   "must encode the same pictures"),
                     {expected_pictures_}));
    AVFrame* f = const_cast<AVFrame*>(frame);
    f->pts = submitted_;
    last_tff_ = f->top_field_first ? 1 : 0;
    ++submitted_;
  }
  if (thread_) {
    TEncoderFramePtr copy;
    if (frame) {
      copy.reset(av_frame_clone(frame));
      if (!copy) throw EVideoEncodeError("can't allocate video buffer");
    }
    {
      std::lock_guard guard(thread_->lock);
      if (thread_->failed) return false;
    }
    return thread_->in.Push(std::move(copy));
  }
  return sendPicture(frame) >= 0;
}

void TVideoFrameEncoder::receive(bool flushing)
{
  if (thread_) {
    collect(flushing);
    return;
  }
  for (;;) {
    const int r = receivePacket(packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) throw EVideoEncodeError("Video encoding failed");
    int size = 0;
    stampPacket(*packet_, ctx_->stats_out, flushing, size);
    av_packet_unref(packet_.get());
  }
}

void TVideoFrameEncoder::stampPacket(AVPacket& pkt, const char* stats, bool flushing, int& size)
{
  size = pkt.size;
  if (first_pass() && stats) {
    const std::string_view text(stats);
    stats_size_ += text.size();
    if (OnPassStats) OnPassStats(text);
  }
  int pictType = 0;
  std::size_t statsSize = 0;
  if (const std::uint8_t* sd = av_packet_get_side_data(&pkt, AV_PKT_DATA_QUALITY_STATS, &statsSize)) {
    if (statsSize >= 5) pictType = sd[4];
    if (psnr_ && statsSize >= 6) {
      const int count = std::min<int>(sd[5], 3);
      for (int i = 0; i < count && 8 + std::size_t(i + 1) * 8 <= statsSize; ++i)
        errors_[std::size_t(i)] += double(std::int64_t(ReadLe(sd + 8 + i * 8, 8)));
    }
  }
  const bool key = (pkt.flags & AV_PKT_FLAG_KEY) != 0;
  const int coded = encoded_;
  const int display = pkt.pts != AV_NOPTS_VALUE ? int(pkt.pts) : coded;

  TEncodedPacket out;
  out.stream_index = setup_.stream_index;
  out.data.assign(pkt.data, pkt.data + pkt.size);
  TDvdPacketInfo info;
  info.Pkt_Type = PKTT_VIDEO;
  info.image_Type = std::uint8_t(pictType);
  info.dvd_stream_ID = setup_.stream_id;
  info.gop_extra_fields = 0;
  info.PUOps = 0;
  info.Vob_ID = setup_.vob_id;

  std::int64_t dts = 0, pts = 0, duration = 0;
  if (pulldown_) {
    if (!pulldown_->ready()) pulldown_->init(std::uint8_t(last_tff_));
    const int tfd = pulldown_->two_fields_duration();
    const std::int64_t fieldsBefore = pulldown_->field_count();
    dts = fieldsBefore * tfd / 2;
    pulldown_->ApplyPulldown(std::span<std::uint8_t>(out.data));
    const int fields = pulldown_->field_count_in_image();
    duration = std::int64_t(fields) * tfd / 2;
    info.Duration_since_last_iframe = std::int64_t(fields_in_gop_) * tfd / 2;
    ++encoded_;
    if (key) {
      iframe_number_ = coded;
      fields_in_gop_ = fields;
    } else {
      fields_in_gop_ += fields;
    }
    // The display time needs the fields of every picture shown before this one; handOn
    // sets it once they are known.
    pts = dts;
  } else {
    dts = av_rescale_q(encoded_, plan_.time_base, kMpegTime);
    duration = plan_.one_output_frame_duration;
    info.Duration_since_last_iframe = av_rescale_q(coded - iframe_number_, plan_.time_base, kMpegTime);
    ++encoded_;
    if (key) {
      iframe_number_ = coded;
      fields_in_gop_ = 2;
    } else {
      fields_in_gop_ += 2;
    }
    // The display position plus one frame of reordering delay; for an intra picture that
    // opens a closed group this is its decoding time plus one frame.
    pts = av_rescale_q(std::int64_t(display) + 1, plan_.time_base, kMpegTime);
  }
  info.temporal_sequence_number = std::uint8_t(display - iframe_number_);
  last_dts_us_ = dts * 100 / 9;

  if (chapters) {
    if (key && !flushing && chapters->InNewChapter(last_dts_us_)) {
      bool added = false;
      Tchapter* ch = chapters->SetNext(last_dts_us_, added);
      if (ch && added && !first_pass()) {
        LogAdd(LK_INFO, "Automatically added chapter");
        if (OnChapterAdded) OnChapterAdded(ch);
      }
      if (ch && !first_pass())
        LogAddFmt(LK_INFO, "Chapter #%d start at %d:%.2d.%.3d",
                  {ch->Cell_Id & 0xFF, ch->AsMinute(), ch->AsSecond() % 60, ch->AsMillisecond() % 1000});
    }
    if (Tchapter* cur = chapters->Current_chapter(); cur && cur->Cell_Id > 0)
      info.Cell_ID = std::uint8_t(cur->Cell_Id);
  }

  out.dts = dts;
  out.pts = pts;
  out.duration = std::int32_t(duration);
  out.info = info;

  total_video_duration_ += duration;
  total_video_size_ += size;
  if (OnAddDuration) OnAddDuration(duration * 100 / 9);
  last_key_ = key;
  last_size_ = size;
  last_duration_ = int(duration);
  if (!first_pass() && OnPacket) {
    if (pulldown_)
      handOn(std::move(out), display, pulldown_->field_count_in_image());
    else
      OnPacket(std::move(out));
  }
}

double TVideoFrameEncoder::ShownUs(std::int64_t pictures) const
{
  if (!pulldown_) return double(pictures) * plan_.one_output_frame_duration_before_pulldown;
  // Ticks of 90 kHz per field, as the packets are stamped.
  return double(pulldown_->fields_of_first(pictures)) * pulldown_->two_fields_duration() / 2 * 100 / 9;
}

void TVideoFrameEncoder::handOn(TEncodedPacket&& packet, int display, int fields)
{
  // With pulldown the pictures last two or three fields, so a picture's display time is the
  // sum of the fields of the pictures shown before it, plus one frame as for the intra
  // picture that opens the stream. Pictures come in decoding order: each waits until the
  // pictures shown before it are known, and none overtakes another.
  waiting_.push_back({std::move(packet), display});
  fieldsOf_[display] = fields;
  for (auto it = fieldsOf_.find(shownUpTo_); it != fieldsOf_.end(); it = fieldsOf_.find(shownUpTo_)) {
    fieldsBefore_[shownUpTo_] = shownFields_;
    shownFields_ += it->second;
    fieldsOf_.erase(it);
    ++shownUpTo_;
  }
  const int tfd = pulldown_->two_fields_duration();
  while (!waiting_.empty()) {
    auto at = fieldsBefore_.find(waiting_.front().display);
    if (at == fieldsBefore_.end()) break;
    TEncodedPacket& p = waiting_.front().packet;
    p.pts = (at->second + 2) * tfd / 2;
    // Decoded no later than shown.
    p.dts = std::min(p.dts, p.pts);
    fieldsBefore_.erase(at);
    OnPacket(std::move(p));
    waiting_.pop_front();
  }
}

void TVideoFrameEncoder::emitEndCode()
{
  TEncodedPacket end;
  end.stream_index = setup_.stream_index;
  end.data = {0x00, 0x00, 0x01, 0xB7};
  const std::int64_t dts = pulldown_ ? pulldown_->field_count() * pulldown_->two_fields_duration() / 2
                                     : av_rescale_q(encoded_, plan_.time_base, kMpegTime);
  end.dts = end.pts = dts;
  end.duration = 0;
  TDvdPacketInfo info;
  info.Pkt_Type = PKTT_VIDEO;
  info.dvd_stream_ID = setup_.stream_id;
  info.Vob_ID = setup_.vob_id;
  if (chapters)
    if (Tchapter* cur = chapters->Current_chapter(); cur && cur->Cell_Id > 0)
      info.Cell_ID = std::uint8_t(cur->Cell_Id);
  end.info = info;
  if (!first_pass() && OnPacket) OnPacket(std::move(end));
}

void TVideoFrameEncoder::Flush(bool complete)
{
  if (!ctx_) return;
  if (complete && expected_pictures_ >= 0 && submitted_ != expected_pictures_)
    throw EVideoEncodeError(
        SafeFormat(LocalisedText("Second pass encoded %d pictures where the first pass encoded %d; both "
                                 "passes must encode the same pictures"),
                   {submitted_, expected_pictures_}));
  if (thread_) {
    // Every packet is handed on, those made before the end was asked for as usual.
    submit(nullptr);
    collect(true);
    stopCodecThread();
  } else if (sendPicture(nullptr) >= 0) {
    receive(true);
  }
  emitEndCode();
  if (psnr_ && encoded_ > 0) {
    const double n = double(ctx_->width) * ctx_->height * 255.0 * 255.0 * encoded_;
    // Chroma planes hold a quarter of the luma samples.
    psnr_text_ = SafeFormat("Encoded video signal / noise ratio (dB): Y=%.2f, U=%.2f, V=%.2f, Picture=%.2f",
                            {QualityToDecibels(errors_[0] / n), QualityToDecibels(errors_[1] / (n / 4)),
                             QualityToDecibels(errors_[2] / (n / 4)),
                             QualityToDecibels((errors_[0] + errors_[1] + errors_[2]) / (n * 1.5))});
    LogAdd(LK_INFO, psnr_text_);
  }
  out_next_pts_ =
      std::int64_t(std::trunc(double(encoded_) * plan_.one_output_frame_duration_before_pulldown));
}

std::string TVideoFrameEncoder::DetailsText(int pass, int encoded_frames, double fps, double speed,
                                            std::int64_t kbits)
{
  const int number = pass == 2 ? 2 : 1;
  const int of = pass == 0 ? 1 : 2;
  const std::string passName = SafeFormat(LocalisedText("Pass %d/%d"), {number, of});
  return ComposeText(
      LocalisedText("{pass_name,frame_num,fps,cnv_rate,bitrate}{pass_name} - Encoding frame "
                    "{frame_num} - {fps} fps ({cnv_rate}) - average video bitrate {bitrate} kbits/s"),
      {passName, std::to_string(encoded_frames), SafeFormat("%.1n", {fps}), SafeFormat("%.2n", {speed}),
       std::to_string(kbits)});
}

} // namespace qv
