// Reading a source file's packets in time sections: a jump in its time stamps starts a new
// section, placed after the last one on the output time line.
#include "input/av_input_file.h"

#include "foundation/file_cluster.h"
#include "foundation/log.h"
#include "input/av_time_text.h"

#include <algorithm>
#include <climits>

namespace qv {

namespace {

constexpr std::int64_t kNoValue = INT64_MAX;
constexpr AVRational kMicro{1, AV_TIME_BASE};

// Gives null when the packet cannot be allocated or referenced, so callers test the result before
// they queue it.
AvPacketPtr ClonePacket(const AVPacket& pkt)
{
  AvPacketPtr p(av_packet_alloc());
  if (p && av_packet_ref(p.get(), &pkt) < 0) p.reset();
  return p;
}

// Two far-off times confirm each other when they would open the same section.
bool Agree(std::int64_t first, std::int64_t second)
{
  // The bounds match those a stream without a time meets in a section under discovery. With first
  // at 100 s, second must lie above 99 s and below 135 s, so the order of the arguments matters.
  return second > first - AV_TIME_BASE && second < first + 35LL * AV_TIME_BASE;
}

} // namespace

// Tests a time and records it in one go: an accepted one widens First_DTS to Last_DTS, a refused
// one changes nothing. The window follows Last_DTS: at 50 s it takes times above 47 s and below 70
// s.
bool TSection_Stream_Information::dts_in_section(std::int64_t raw_dts)
{
  if (!initialized) {
    First_DTS = Last_DTS = raw_dts;
    initialized = true;
    return true;
  }
  if (raw_dts > Last_DTS - 3LL * AV_TIME_BASE && raw_dts < Last_DTS + 20LL * AV_TIME_BASE) {
    First_DTS = std::min(First_DTS, raw_dts);
    Last_DTS = std::max(Last_DTS, raw_dts);
    return true;
  }
  return false;
}

void TSection_Global_Information::Init(int nb_streams)
{
  state = SS_NEW;
  streams.assign(std::size_t(std::max(nb_streams, 0)), TSection_Stream_Information{});
  Packets.clear();
}

void TSection_Global_Information::clear()
{
  Packets.clear();
  state = SS_NEW;
  base_DTS = 0;
  // The offset is the place on the output line the titleset gave this section; a restart
  // of its discovery does not move it.
  for (auto& s : streams)
    s = TSection_Stream_Information{};
}

// The queue holds its own reference and the caller keeps pkt. If the copy fails nothing is queued
// and the unchanged count comes back.
int TSection_Global_Information::push_packet(const AVPacket& pkt)
{
  AvPacketPtr p = ClonePacket(pkt);
  if (p) Packets.push_back(std::move(p));
  return int(Packets.size());
}

bool TSection_Global_Information::pop_packet(AVPacket* pkt)
{
  if (Packets.empty()) return false;
  // av_packet_move_ref overwrites its target without freeing it, so what pkt still holds is
  // released first.
  av_packet_unref(pkt);
  av_packet_move_ref(pkt, Packets.front().get());
  Packets.pop_front();
  return true;
}

// The first stamp becomes base_DTS. During discovery a stream without a time must come above
// base_DTS - 1 s and below base_DTS + 35 s, and a lower accepted stamp pulls base_DTS down. After
// discovery the stream's own window alone decides and base_DTS stays put.
bool TSection_Global_Information::dts_in_section(int stream_index, std::int64_t raw_dts)
{
  if (stream_index < 0 || stream_index >= int(streams.size())) return false;
  auto& e = streams[std::size_t(stream_index)];
  bool accepted = false;
  switch (state) {
  case SS_NEW:
    base_DTS = raw_dts;
    state = SS_DISCOVERING;
    accepted = e.dts_in_section(raw_dts);
    break;
  case SS_DISCOVERING:
    if (e.initialized)
      accepted = e.dts_in_section(raw_dts);
    else if (raw_dts > base_DTS - AV_TIME_BASE && raw_dts < base_DTS + 35LL * AV_TIME_BASE)
      accepted = e.dts_in_section(raw_dts);
    if (accepted) base_DTS = std::min(base_DTS, raw_dts);
    break;
  default:
    accepted = e.dts_in_section(raw_dts);
    break;
  }
  return accepted;
}

// The range test is called for its side effect, keeping Last_DTS current; its verdict is ignored.
// With base_DTS 100 s and DTS_Offset 60 s, a source time of 100.5 s becomes 60.5 s.
std::int64_t TSection_Global_Information::absolute_dts(int stream_index, std::int64_t scaled_dts)
{
  if (stream_index >= 0 && stream_index < int(streams.size()))
    streams[std::size_t(stream_index)].dts_in_section(scaled_dts);
  return scaled_dts - base_DTS + DTS_Offset;
}

std::int64_t TSection_Global_Information::last_dts() const
{
  // Starting from base_DTS gives a usable answer even when no stream has a time yet.
  std::int64_t r = base_DTS;
  for (const auto& s : streams)
    if (s.initialized) r = std::max(r, s.Last_DTS);
  return r;
}

void TAv_input_file::reset_sections()
{
  // read_frame lifts times up to last_out_dts_, so a value left from an earlier pass would hold
  // the new one at the old end.
  for (int i = 0; i < streams.Count(); ++i)
    if (auto* s = av_input_stream(i)) s->last_out_dts_ = AV_NOPTS_VALUE;
  FSections.clear();
  FSection_Index = -1;
  add_section();
}

void TAv_input_file::add_section()
{
  // FSection_Index stays the index of the last section. Growing FSections may move its elements,
  // so take pointers and references to them after this call.
  ++FSection_Index;
  FSections.resize(std::size_t(FSection_Index + 1));
  FSections.back().Init(streams.Count());
}

bool TAv_input_file::pop_queued_packet(AVPacket* pkt, int& section_index)
{
  // Older sections are emptied first, so late packets of the previous section go out before those
  // of the new one. The index tells the caller which section's base and offset apply.
  for (std::size_t i = 0; i < FSections.size(); ++i)
    if (FSections[i].pop_packet(pkt)) {
      section_index = int(i);
      return true;
    }
  return false;
}

void TAv_input_file::queue_packet(const AVPacket& pkt, int section_index)
{
  FSections.at(std::size_t(section_index)).push_packet(pkt);
}

// Packets put back in FInHand come before new ones from the file. A negative result means that
// nothing was read.
int TAv_input_file::next_packet(AVPacket* pkt, bool& from_hand)
{
  from_hand = !FInHand.empty();
  if (from_hand) {
    av_packet_unref(pkt);
    av_packet_move_ref(pkt, FInHand.front().get());
    FInHand.pop_front();
    return 0;
  }
  return raw_read(pkt);
}

// Discovers the start of the current section by reading ahead and queueing what it reads. With pkt
// given, it first opens a new section and puts a copy of pkt at the head of FInHand. False means
// that the section was already discovered or memory ran out; reaching the end of input still gives
// true.
bool TAv_input_file::complete_section(AVPacket* pkt)
{
  if (FSection_Index < 0) reset_sections();
  if (pkt) {
    add_section();
    if (AvPacketPtr first = ClonePacket(*pkt)) FInHand.push_front(std::move(first));
  }
  auto* cur = &FSections[std::size_t(FSection_Index)];
  if (cur->state != SS_NEW) return false;
  TSection_Global_Information* prev =
      FSection_Index > 0 ? &FSections[std::size_t(FSection_Index - 1)] : nullptr;
  const int nstreams = streams.Count();
  AvPacketPtr hand(av_packet_alloc());
  if (!hand) return false;
  for (;;) {
    bool from_hand = false;
    if (next_packet(hand.get(), from_hand) < 0) break;
    const int idx = hand->stream_index;
    TAV_Input_Stream* s = idx >= 0 && idx < nstreams ? av_input_stream(idx) : nullptr;
    if (!s) {
      av_packet_unref(hand.get());
      continue;
    }
    auto& e = cur->streams[std::size_t(idx)];
    std::int64_t t = 0;
    if (s->Discard || !s->get_scaled_timing(*hand, t)) {
      ++e.NoTiming_count;
      if (!s->Discard) cur->push_packet(*hand);
    } else {
      const std::int64_t d =
          hand->duration > 0 && s->st ? av_rescale_q(hand->duration, s->st->time_base, kMicro) : 0;
      // A stream the new section has no time of yet may still be finishing the stretch before
      // (the last sound of a recording comes after the first picture of the next): a time
      // that goes on from the previous section's belongs there, however near the new start.
      TSection_Stream_Information* pe = prev ? &prev->streams[std::size_t(idx)] : nullptr;
      if (pe && !e.initialized && pe->initialized && pe->dts_in_section(t)) {
        prev->push_packet(*hand);
        // Length of the stream within its section, including this packet: First_DTS 10 s, t 69.96
        // s and d 0.04 s give 60 s.
        pe->Duration = t - pe->First_DTS + d;
      } else if (cur->dts_in_section(idx, t)) {
        cur->push_packet(*hand);
        e.Duration = t - e.First_DTS + d;
        // Discovery ends once the streams that count in timings have a time here; the others do
        // not hold it up.
        bool all = true;
        for (int i = 0; i < nstreams && all; ++i) {
          auto* o = av_input_stream(i);
          if (o && o->in_timings() && !cur->streams[std::size_t(i)].initialized) all = false;
        }
        if (all) cur->state = SS_INITIALIZED;
      } else if (prev && prev->dts_in_section(idx, t)) {
        // A stream without a time here gets this far only if the previous section had none of it
        // either, since a fitting time was taken by the first branch. The call above has then just
        // set its first time there.
        if (!e.initialized) {
          prev->push_packet(*hand);
          auto& pe = prev->streams[std::size_t(idx)];
          pe.First_DTS = std::min(pe.First_DTS, t);
          pe.Duration = t - pe.First_DTS + d;
        }
      } else if (t > cur->base_DTS) {
        // One far-off stamp proves nothing, so it waits in FPending until a second one supports or
        // contradicts it.
        if (FPending && Agree(FPendingTime, t)) {
          // Two packets agree on a later start: the discovery begins again with them.
          cur->clear();
          // Both go to the front, so they are pushed in reverse: the earlier packet is read first
          // and sets the new base_DTS.
          FInHand.push_front(std::move(hand));
          FInHand.push_front(std::move(FPending));
          hand.reset(av_packet_alloc());
          if (!hand) return false;
          continue;
        }
        if (FPending) {
          // The earlier lone stamp was a stray one: keep its data, drop its time.
          FPending->pts = FPending->dts = AV_NOPTS_VALUE;
          cur->push_packet(*FPending);
        }
        FPending = std::move(hand);
        FPendingTime = t;
        hand.reset(av_packet_alloc());
        if (!hand) return false;
      }
    }
    av_packet_unref(hand.get());
    // The limit keeps a stream that stays silent from drawing the whole file into memory: with two
    // streams, reading stops above 80 queued packets.
    if (cur->state == SS_INITIALIZED || cur->queued_count() > 40 * std::max(nstreams, 1)) break;
  }
  if (FPending) {
    // Let the reading loop judge it against what follows.
    FInHand.push_front(std::move(FPending));
  }
  if (cur->state == SS_DISCOVERING || cur->state == SS_INITIALIZED) {
    // The earliest first time among the timed streams becomes the base, so that it lands exactly
    // on DTS_Offset: video from 100.04 s and sound from 100 s give 100 s.
    std::int64_t base = kNoValue;
    for (int i = 0; i < nstreams; ++i) {
      auto* o = av_input_stream(i);
      const auto& oe = cur->streams[std::size_t(i)];
      if (o && o->in_timings() && oe.initialized) base = std::min(base, oe.First_DTS);
    }
    if (base != kNoValue) cur->base_DTS = base;
    if (prev) {
      // The longest stream decides where the new section starts, so none overlaps it: after an
      // offset of 0 with 60 s of video and 60.02 s of sound, the next offset is 60.02 s.
      std::int64_t prev_duration = 0;
      for (int i = 0; i < nstreams; ++i) {
        auto* o = av_input_stream(i);
        if (o && o->in_timings())
          prev_duration = std::max(prev_duration, prev->streams[std::size_t(i)].Duration);
      }
      if (With_Log) LogAddFmt(LK_INFO, "Previous Section duration: %s", {AvTimeToClockText(prev_duration)});
      cur->DTS_Offset = prev->DTS_Offset + prev_duration;
      prev->state = SS_CLOSED;
    }
  }
  // Set even if no timed packet was found, so that read_frame does not start the discovery again.
  cur->state = SS_INITIALIZED;
  return true;
}

// Result in microseconds. The container's duration is preferred, then a value worked out from the
// codec, with 32000 as the fallback.
std::int64_t TAv_input_file::packet_duration(TAV_Input_Stream& s, const AVPacket& pkt, bool bad_timing) const
{
  const AVCodecParameters* p = s.st ? s.st->codecpar : nullptr;
  const std::int64_t rate = p ? p->sample_rate : 0;
  // DTS frames carry their own sample count; 512 is only the common case.
  auto dts_duration = [&]() -> std::int64_t {
    // 512 samples at 48000 Hz give 10666 microseconds.
    const std::int64_t samples = p && p->frame_size > 0 ? p->frame_size : 512;
    return rate > 0 ? AV_TIME_BASE * samples / rate : 32000;
  };
  if (pkt.duration > 0 && !bad_timing && s.st) {
    if (s.st_codec_id == AV_CODEC_ID_DTS) return dts_duration();
    return av_rescale_q(pkt.duration, s.st->time_base, kMicro);
  }
  if (s.st_stream_type == AVMEDIA_TYPE_VIDEO) {
    const std::int64_t d = one_frame_duration();
    return d > 0 ? d : 32000;
  }
  // Past this test p is set, which means s.st is too; the default case below relies on that.
  if (s.st_stream_type != AVMEDIA_TYPE_AUDIO || !p) return 32000;
  switch (s.st_codec_id) {
  case AV_CODEC_ID_MP3:
    return rate > 0 && p->frame_size > 0 ? AV_TIME_BASE * p->frame_size / rate : 32000;
  case AV_CODEC_ID_AAC:
    return rate > 0 ? AV_TIME_BASE * 1024 / rate : 32000;
  case AV_CODEC_ID_AC3:
    return rate > 0 ? AV_TIME_BASE * 1536 / rate : 32000;
  case AV_CODEC_ID_DTS:
    return dts_duration();
  case AV_CODEC_ID_COOK:
    // The time the packet's bits take at the stream's rate: 1000 bytes at 64000 bit/s last 125000
    // microseconds.
    if (p->bit_rate > 0) return AV_TIME_BASE * 8 * std::int64_t(pkt.size) / p->bit_rate;
    return rate > 0 ? AV_TIME_BASE * 1536 / rate : 32000;
  default:
    // One tick of the time base stands for a packet (1/50 gives 20000), except where the
    // denominator is the sample rate and a tick would be a single sample.
    if (s.st->time_base.num > 0 && s.st->time_base.den > 0 && s.st->time_base.den != rate)
      return AV_TIME_BASE * std::int64_t(s.st->time_base.num) / s.st->time_base.den;
    return 32000;
  }
}

// Delivers the next packet with its stream's current_dts and next_dts set on the output line.
// Queued packets go first, then FInHand, then the file. On false pkt is left untouched.
bool TAv_input_file::read_frame(AVPacket* pkt, TAV_Input_Stream*& in_stream)
{
  if (FSection_Index < 0) reset_sections();
  if (FSections[std::size_t(FSection_Index)].state == SS_NEW) complete_section(nullptr);
  const int nstreams = streams.Count();
  AvPacketPtr tmp(av_packet_alloc());
  if (!tmp) return false;
  for (;;) {
    int sec_index = 0;
    bool queued = pop_queued_packet(tmp.get(), sec_index);
    if (!queued) {
      bool from_hand = false;
      const int r = next_packet(tmp.get(), from_hand);
      if (r < 0) {
        if (!FPending) {
          feof_reached = true;
          in_stream = nullptr;
          return false;
        }
        // Nothing came to confirm the lone stamp: deliver it in place.
        av_packet_move_ref(tmp.get(), FPending.get());
        FPending.reset();
        tmp->pts = tmp->dts = AV_NOPTS_VALUE;
      }
      sec_index = FSection_Index;
    }
    const int idx = tmp->stream_index;
    TAV_Input_Stream* s = idx >= 0 && idx < nstreams ? av_input_stream(idx) : nullptr;
    if (!s) {
      av_packet_unref(tmp.get());
      continue;
    }
    auto& sec = FSections[std::size_t(sec_index)];
    std::int64_t t = 0;
    const bool timed = s->get_scaled_timing(*tmp, t) && !s->bad_demux_timing;
    // Queued packets were already judged by complete_section, and streams outside the timings may
    // not open a section.
    const bool judge = timed && !queued && s->in_timings();
    bool untimed_pending = false;
    if (judge && !sec.dts_in_section(idx, t)) {
      if (!FPending) {
        FPending = std::move(tmp);
        FPendingTime = t;
        tmp.reset(av_packet_alloc());
        if (!tmp) return false;
        continue;
      }
      if (Agree(FPendingTime, t)) {
        if (With_Log) {
          const std::int64_t last = sec.last_dts();
          if (last < FPendingTime)
            LogAddFmt(LK_INFO, "New video section added because of %s GAP in source timestamp",
                      {AvTimeToClockText(FPendingTime - last)});
          else
            LogAddFmt(LK_INFO, "New video section added because of timestamp reset to %s in source",
                      {AvTimeToClockText(FPendingTime)});
        }
        // This packet goes back first; complete_section then puts the earlier one in front of it,
        // which restores their order.
        FInHand.push_front(std::move(tmp));
        AvPacketPtr first = std::move(FPending);
        complete_section(first.get());
        // sec was taken before FSections grew, so the work starts over with fresh lookups and
        // finds the packets just queued.
        return read_frame(pkt, in_stream);
      }
      untimed_pending = true;
    } else if (judge && FPending) {
      // The time line goes on where it was: the waiting stamp was a stray one.
      untimed_pending = true;
    }
    if (untimed_pending) {
      // The waiting packet goes out in place, without its time; this one is looked at next.
      FInHand.push_front(std::move(tmp));
      tmp = std::move(FPending);
      tmp->pts = tmp->dts = AV_NOPTS_VALUE;
      // The waiting packet may belong to another stream, so s has to be looked up again before its
      // times are set.
      s = av_input_stream(tmp->stream_index);
      if (!s) return false;
      s->Timing_ok = false;
      s->current_dts = s->next_dts;
    } else if (!timed) {
      // An untimed packet starts where the stream's previous one ended.
      s->Timing_ok = false;
      s->current_dts = s->next_dts;
    } else {
      std::int64_t a = sec.absolute_dts(idx, t);
      // Within a stream the line never runs backwards, whatever mix of decoding and
      // presentation times the container gives (B-frame streams open with both).
      if (s->last_out_dts_ != AV_NOPTS_VALUE && a < s->last_out_dts_) a = s->last_out_dts_;
      s->current_dts = a;
      s->Timing_ok = true;
    }
    auto& psec = FSections[std::size_t(sec_index)];
    s->Duration_ok = tmp->duration > 0;
    const std::int64_t d = packet_duration(*s, *tmp, s->bad_demux_timing);
    s->current_duration = d;
    s->next_dts = s->current_dts + d;
    s->last_out_dts_ = s->current_dts;
    // Kept relative to the section's offset, since complete_section adds it to that offset to
    // place the next section.
    if (std::size_t(s->stream_index) < psec.streams.size())
      psec.streams[std::size_t(s->stream_index)].Duration = s->next_dts - psec.DTS_Offset;
    ++s->nb_frames_read;
    Frelative_demux_duration = std::max(Frelative_demux_duration, s->next_dts - FSections[0].DTS_Offset);
    feof_reached = false;
    av_packet_unref(pkt);
    av_packet_move_ref(pkt, tmp.get());
    in_stream = s;
    return true;
  }
}

// An exception from the handler is swallowed, so it cannot break off the reading.
void TAv_input_file::report_progress(std::int64_t current)
{
  if (!OnAccurateDurationComputationProgress) return;
  try {
    OnAccurateDurationComputationProgress(this, io_position(), FPhysicalFileCluster->GetSize(), current);
  } catch (...) {
  }
}

// Reopens the file and reads it through to the end, so the reading position is lost. The result is
// the start time of the last packet delivered, not below 0.
std::int64_t TAv_input_file::compute_accurate_duration()
{
  close();
  re_open();
  std::int64_t last = 0;
  FCancelRequested = false;
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  while (pkt && !FCancelRequested && read_frame(pkt.get(), s)) {
    last = std::max<std::int64_t>(s->current_dts, 0);
    report_progress(last);
    av_packet_unref(pkt.get());
  }
  const std::int64_t pos = io_position();
  const std::int64_t size = FPhysicalFileCluster->GetSize();
  // A cancelled run is extrapolated by the share of bytes read, and FAccurate_ok is not set: 60 s
  // after 25 of 100 MB gives 240 s.
  if (FCancelRequested && pos > 0)
    last = std::int64_t(double(size) / double(pos) * double(last));
  else
    FAccurate_ok = true;
  if (Finput_context) {
    for (unsigned i = 0; i < Finput_context->nb_streams; ++i) {
      AVStream* st = Finput_context->streams[i];
      if (st->duration == AV_NOPTS_VALUE || st->duration == 0)
        st->duration = av_rescale_q(last, kMicro, st->time_base);
    }
    Finput_context->duration = last;
  }
  return last;
}

} // namespace qv
