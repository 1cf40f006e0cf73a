/*
 * Packets pushed in for a stream with a parser are cut into whole codec frames, and everything
 * leaves through one queue that Pop empties. Attach comes first, since it builds the per-stream
 * state that Push and Flush index by stream number. Both pass each completed frame to
 * UpdateParameters and then to Emit, which copies the bytes and finds the frame's time by its byte
 * offset in the stream. Flush only fills the queue, so Pop has to be called again after it.
 */
#include "input/stream_parsing.h"

#include "input/ffmpeg_binding.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>

namespace qv {

TStreamParsing::TStreamParsing() = default;

TStreamParsing::~TStreamParsing()
{
  Detach();
}

void TStreamParsing::Attach(AVFormatContext* s)
{
  Detach();
  ctx_ = s;
  if (!s) return;
  parsed_.resize(s->nb_streams);
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    const TOwnCodecParser* rec = FindOwnParser(s->streams[i]->codecpar->codec_id);
    if (rec && rec->create) {
      parsed_[i].record = rec;
      parsed_[i].parser = rec->create();
    }
  }
}

void TStreamParsing::Detach()
{
  // Reset goes first because it frees the queued packets.
  Reset();
  parsed_.clear();
  ctx_ = nullptr;
}

bool TStreamParsing::Parses(int stream_index) const
{
  return stream_index >= 0 && std::size_t(stream_index) < parsed_.size() &&
         parsed_[std::size_t(stream_index)].parser != nullptr;
}

void TStreamParsing::Reset()
{
  for (AVPacket* p : ready_)
    av_packet_free(&p);
  ready_.clear();
  for (auto& p : parsed_) {
    // A new parser replaces one that may hold half a frame. The byte count and the stamps are
    // cleared together, as stamp ranges are expressed in that count.
    if (p.record && p.record->create) p.parser = p.record->create();
    p.fed = 0;
    p.stamps.clear();
  }
}

void TStreamParsing::Push(AVPacket* pkt)
{
  if (!pkt) return;
  const int idx = pkt->stream_index;
  // Streams that have no parser, and streams the demuxer added after the header, pass as
  // they are.
  if (!Parses(idx)) {
    AVPacket* copy = av_packet_alloc();
    if (!copy) {
      av_packet_unref(pkt);
      return;
    }
    av_packet_move_ref(copy, pkt);
    ready_.push_back(copy);
    return;
  }
  TParsed& p = parsed_[std::size_t(idx)];
  const int size = std::max(pkt->size, 0);
  // An empty packet stops here, since Parse with no data is the call Flush uses to drain a parser.
  if (size == 0 || !pkt->data) {
    av_packet_unref(pkt);
    return;
  }
  // With 1000 bytes fed before and a packet of 400, the stamp covers bytes 1000 up to but not
  // including 1400.
  p.stamps.push_back({p.fed, p.fed + size, pkt->pts, pkt->dts, pkt->pos, pkt->flags, false});
  int off = 0;
  // A parser that neither consumes nor completes a frame would spin forever.
  for (int rounds = 0; off < size && rounds <= size + 16; ++rounds) {
    const std::uint8_t* out = nullptr;
    int out_size = 0;
    int used = p.parser->Parse(pkt->data + off, size - off, out, out_size);
    used = std::clamp(used, 0, size - off);
    off += used;
    if (out && out_size > 0) {
      UpdateParameters(idx, p.parser->params());
      // The frame is taken to end at the last byte consumed. With fed 1000, off 300 and a 500-byte
      // frame it starts at 800, inside an earlier packet, and gets that packet's time.
      Emit(idx, p, out, out_size, p.fed + off - out_size);
    } else if (used == 0) {
      break;
    }
  }
  // Advances by the whole packet even if the loop stopped early, so the next stamp starts where
  // this one ends.
  p.fed += size;
  av_packet_unref(pkt);
}

void TStreamParsing::Flush()
{
  for (std::size_t i = 0; i < parsed_.size(); ++i) {
    TParsed& p = parsed_[i];
    if (!p.parser) continue;
    // At most eight frames are drained per stream, which bounds a parser that keeps returning
    // data.
    for (int rounds = 0; rounds < 8; ++rounds) {
      const std::uint8_t* out = nullptr;
      int out_size = 0;
      p.parser->Parse(nullptr, 0, out, out_size);
      if (!out || out_size <= 0) break;
      UpdateParameters(int(i), p.parser->params());
      Emit(int(i), p, out, out_size, p.fed - out_size);
    }
  }
}

bool TStreamParsing::Pop(AVPacket* pkt)
{
  if (ready_.empty()) return false;
  AVPacket* front = ready_.front();
  ready_.pop_front();
  av_packet_unref(pkt);
  av_packet_move_ref(pkt, front);
  av_packet_free(&front);
  return true;
}

void TStreamParsing::Emit(int stream_index, TParsed& p, const std::uint8_t* data, int size,
                          std::int64_t start)
{
  AVPacket* out = av_packet_alloc();
  if (!out) return;
  if (av_new_packet(out, size) < 0) {
    av_packet_free(&out);
    return;
  }
  std::memcpy(out->data, data, std::size_t(size));
  out->stream_index = stream_index;
  // A second frame starting in the same packet keeps these empty times, though it still sees the
  // packet's flags.
  out->pts = out->dts = AV_NOPTS_VALUE;
  start = std::max<std::int64_t>(start, 0);
  // Stamps of packets wholly before this frame are spent.
  while (!p.stamps.empty() && p.stamps.front().end <= start)
    p.stamps.pop_front();
  // A packet's time belongs to the first frame that starts inside it.
  int src_flags = 0;
  if (!p.stamps.empty() && p.stamps.front().start <= start) {
    TStamp& st = p.stamps.front();
    src_flags = st.flags;
    if (!st.used) {
      out->pts = st.pts;
      out->dts = st.dts;
      out->pos = st.pos;
      st.used = true;
    }
  }
  const TParsedParams& params = p.parser->params();
  const AVStream* avs =
      ctx_ && unsigned(stream_index) < ctx_->nb_streams ? ctx_->streams[stream_index] : nullptr;
  const bool audio = avs && avs->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  bool key;
  // A negative key_frame means the parser does not tell; audio then counts as key and other
  // streams follow the source packet's flag.
  if (params.key_frame >= 0)
    key = params.key_frame == 1;
  else
    key = audio || (src_flags & AV_PKT_FLAG_KEY);
  if (key) out->flags |= AV_PKT_FLAG_KEY;
  if (audio && avs && params.frame_size > 0 && params.sample_rate > 0 && avs->time_base.num > 0)
    out->duration = av_rescale_q(params.frame_size, AVRational{1, params.sample_rate}, avs->time_base);
  ready_.push_back(out);
}

void TStreamParsing::UpdateParameters(int stream_index, const TParsedParams& params)
{
  if (!ctx_ || unsigned(stream_index) >= ctx_->nb_streams) return;
  AVCodecParameters* cp = ctx_->streams[stream_index]->codecpar;
  // What the demuxer could not tell is taken from the frame headers; what it did tell stays.
  if (cp->codec_type != AVMEDIA_TYPE_AUDIO) return;
  if (cp->sample_rate <= 0 && params.sample_rate > 0) cp->sample_rate = params.sample_rate;
  if (cp->ch_layout.nb_channels <= 0 && params.channels > 0) {
    av_channel_layout_uninit(&cp->ch_layout);
    // The mask is used only if its bit count equals the channel count; otherwise the default
    // layout for that count is set.
    if (params.channel_layout && av_popcount64(params.channel_layout) == params.channels)
      av_channel_layout_from_mask(&cp->ch_layout, params.channel_layout);
    else
      av_channel_layout_default(&cp->ch_layout, params.channels);
  }
  if (cp->bit_rate <= 0 && params.bit_rate > 0) cp->bit_rate = params.bit_rate;
  if (cp->frame_size <= 0 && params.frame_size > 0) cp->frame_size = params.frame_size;
}

} // namespace qv
