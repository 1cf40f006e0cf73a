#include "production/transcode_subtitle_feed.h"

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "production/dvd_multiplexer.h"
#include "production/subtitle_preview_post.h"
#include "production/transcode_audio_feed.h"
#include "production/transcode_run.h"
#include "production/transcode_spu.h"
#include "project/type_settings.h"
#include "subtitles/subtitle_rects.h"
#include "subtitles/subtitle_resize.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>

namespace qv {

// Opens a subtitle file of the reader (f, its parts not yet given) as a source of its own, its
// events drawn with the part's styles and coded as DVD sub-pictures for the title set's
// picture height; false when it cannot be read. Its events are shown in the preview box, when one is given,
// as they are coded.
bool OpenSubtitleFile(TAv_input_file& file, const TSubtitleFilePart& part, std::int64_t earliest,
                      const std::string& language, IPreviewPostBox* preview)
{
  std::error_code ec;
  const auto size = std::filesystem::file_size(part.file, ec);
  if (ec) return false;
  TAv_input_file* f = &file;
  f->File_Cluster.AddFile(part.file, static_cast<std::int64_t>(size));
  f->file_name = part.file;
  f->av_file_type = AVF_SUBTITLE;
  // Drawn with the styles the project holds for the file: the reader takes them over its own.
  if (part.styles) f->TypeSettings.Assign(*part.styles);
  // Only the wanted stream of the file is read.
  for (int i = 0; i <= std::max(part.file_stream, 0); ++i) {
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = AVMEDIA_TYPE_SUBTITLE;
    s->stream_index = i; // the reader pairs its tracks with these by number
    s->dest_stream_index = i == part.file_stream ? 32 : 0;
    s->Discard = i != part.file_stream;
    s->language = language;
  }
  if (!f->re_open()) return false;
  GiveDelays(*f, {{part.file_stream, part.delay}}, earliest);
  if (preview && f->Subtitle_File())
    f->Subtitle_File()->SetPostbox(MakeSubtitlePostBox(preview, part.delay - earliest));
  return true;
}

TTranscodeStages::SubtitleFeed::SubtitleFeed(TitleRun& titleRun, const std::int64_t& fileOffsetUs,
                                             const AudioFeed& soundFeed)
    : r(titleRun), offsetUs(fileOffsetUs), sound(soundFeed), sttWidth(r.muxTs ? r.muxTs->stt_width() : 720),
      sttHeight(r.muxTs ? r.muxTs->stt_height() : r.height), palTs(r.one_frame == 3600)
{
}

// A subtitle packet of the source, with the source's section shifts as they stood when it
// was read; false when it cannot be used.
bool TTranscodeStages::SubtitleFeed::subtitle(AVPacket* p, int streamIndex, const Shifts* shifts)
{
  SourceSubtitle s;
  for (auto& o : r.subtitles)
    if (!o->file && o->source_stream == streamIndex) s.outs.push_back(o.get());
  if (s.outs.empty() || p->size <= 0) return true;
  if (!placeSubtitle(s, *p, streamIndex, shifts) || !inflateSubtitle(s, *p)) return false;
  bool decodeNeeded = false;
  if (!copySubtitleUnits(s, decodeNeeded)) return false;
  if (!decodeNeeded) return true;
  return decodeSubtitle(s, p, streamIndex);
}

// The packet's stream, frame and time on the title's line; false when it has none.
bool TTranscodeStages::SubtitleFeed::placeSubtitle(SourceSubtitle& s, const AVPacket& p, int streamIndex,
                                                   const Shifts* shifts) const
{
  s.in = r.source->stream(streamIndex);
  if (!s.in || !s.in->st) return false;
  s.par = s.in->st->codecpar;
  // The frame the stream's pictures are placed on: its header's, or the one the source
  // was opened with.
  s.frameW = s.par->width > 0 ? s.par->width : s.in->Width;
  s.frameH = s.par->height > 0 ? s.par->height : s.in->Height;
  const std::int64_t stamp = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
  if (stamp == AV_NOPTS_VALUE) return false;
  const std::int64_t raw = toUs(stamp, s.in->st->time_base);
  // Placed as the file's sound is: by the source's times, moved with its pictures.
  s.t = raw + (shifts ? shifts->Of(streamIndex, raw) : 0) - (r.start_us + sound.shiftUs()) + offsetUs;
  s.packetDuration = p.duration > 0 ? toUs(p.duration, s.in->st->time_base) : 0;
  return true;
}

bool TTranscodeStages::SubtitleFeed::inflateSubtitle(SourceSubtitle& s, const AVPacket& p)
{
  // Some containers keep DVD sub-pictures zlib-compressed.
  if (s.par->codec_id == AV_CODEC_ID_DVD_SUBTITLE &&
      SpuPacketIsCompressed(std::span<const std::uint8_t>(p.data, std::size_t(p.size)))) {
    std::string error;
    if (!InflateSpuPacket(std::span<const std::uint8_t>(p.data, std::size_t(p.size)), s.inflated, error)) {
      LogAddFmt(LK_WARNING, "Error during DVD Subtitle decompression: %s", {error});
      return false;
    }
  }
  s.bytes = s.inflated.empty() ? p.data : s.inflated.data();
  s.size = s.inflated.empty() ? p.size : int(s.inflated.size());
  return true;
}

// Copies: the units go out as they are, fitted to the sub-picture frame. decodeNeeded: a
// track of the stream draws its own.
bool TTranscodeStages::SubtitleFeed::copySubtitleUnits(const SourceSubtitle& s, bool& decodeNeeded)
{
  for (SubtitleOut* o : s.outs) {
    if (!(o->track.copy && s.par->codec_id == AV_CODEC_ID_DVD_SUBTITLE)) {
      decodeNeeded = true;
      continue;
    }
    o->current_duration = s.packetDuration;
    AvPacketPtr unit(av_packet_alloc());
    if (!unit || av_new_packet(unit.get(), s.size) < 0) return false;
    std::memcpy(unit->data, s.bytes, std::size_t(s.size));
    const int sourceH = s.frameH > 0 ? s.frameH : sttHeight;
    if (sourceH != sttHeight) {
      r.clock.start(AOP_PROCESS_SUBTITLE);
      ResizeSpuPacket(*unit, {s.frameW > 0 ? s.frameW : sttWidth, sourceH}, {sttWidth, sttHeight}, palTs);
      r.clock.stop(AOP_PROCESS_SUBTITLE);
    }
    writeSub(*o, std::vector<std::uint8_t>(unit->data, unit->data + unit->size), Delayed(s.in, s.t) * 9 / 100,
             s.packetDuration * 9 / 100);
  }
  return true;
}

// Decodes the packet for the tracks that draw their sub-pictures.
bool TTranscodeStages::SubtitleFeed::decodeSubtitle(SourceSubtitle& s, const AVPacket* p, int streamIndex)
{
  AvPacketPtr in_pkt(av_packet_alloc());
  if (!in_pkt) return false;
  if (s.inflated.empty()) {
    if (av_packet_ref(in_pkt.get(), p) < 0) return false;
  } else {
    if (av_new_packet(in_pkt.get(), s.size) < 0) return false;
    std::memcpy(in_pkt->data, s.bytes, std::size_t(s.size));
    in_pkt->pts = p->pts;
    in_pkt->dts = p->dts;
    in_pkt->duration = p->duration;
  }
  AVSubtitle decoded{};
  bool got = false;
  r.clock.start(AOP_DECODE_SUBTITLE);
  const bool ok = r.source->DecodeSubtitle(in_pkt.get(), streamIndex, decoded, got);
  r.clock.stop(AOP_DECODE_SUBTITLE);
  if (!ok) return false;
  if (!got) return true;
  struct Release
  {
    AVSubtitle* s;
    ~Release() { avsubtitle_free(s); }
  } release{&decoded};
  showSubtitle(s, decoded);
  return true;
}

// A decoded subtitle goes to each track that draws it.
void TTranscodeStages::SubtitleFeed::showSubtitle(SourceSubtitle& s, const AVSubtitle& decoded)
{
  const AVCodecID codec = s.par->codec_id;
  s.pendingKind = codec == AV_CODEC_ID_DVB_SUBTITLE || codec == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(codec);
  s.textCodec = desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
  // The program's own text decoders hand over pictures already drawn at the decoder's size.
  bool drawnByDecoder = false;
  for (unsigned i = 0; i < decoded.num_rects; ++i)
    drawnByDecoder = drawnByDecoder || (decoded.rects[i] && decoded.rects[i]->type == ::SUBTITLE_BITMAP);
  s.text = s.textCodec && !drawnByDecoder;
  for (SubtitleOut* o : s.outs) {
    if (o->track.copy && codec == AV_CODEC_ID_DVD_SUBTITLE) continue;
    // A subtitle without pictures clears the screen: the pending one ends here.
    if (decoded.num_rects == 0) {
      if (s.pendingKind) closePending(*o, Delayed(s.in, s.t));
      continue;
    }
    showSubtitleOn(*o, s, decoded);
  }
}

void TTranscodeStages::SubtitleFeed::showSubtitleOn(SubtitleOut& o, const SourceSubtitle& s,
                                                    const AVSubtitle& decoded)
{
  std::uint32_t start = decoded.start_display_time, end = decoded.end_display_time;
  if (s.textCodec && s.packetDuration > 1000) {
    start = 0;
    end = std::uint32_t(s.packetDuration / 1000);
  }
  SettleDisplayTimes(start, end, o.current_duration);

  TAVSubtitle avs;
  int sourceW = s.frameW, sourceH = s.frameH;
  if (!subtitlePicture(s, decoded, avs, sourceW, sourceH)) return;
  avs.start_display_time = start;
  avs.end_display_time = end;
  if (s.pendingKind) {
    holdPending(o, avs, Delayed(s.in, s.t), sourceW, sourceH);
    return;
  }
  encodeSubtitle(o, avs, sourceW, sourceH, o.current_duration, Delayed(s.in, s.t));
}

// The pictures of a decoded subtitle, and the frame they are placed on; false when it has none.
bool TTranscodeStages::SubtitleFeed::subtitlePicture(const SourceSubtitle& s, const AVSubtitle& decoded,
                                                     TAVSubtitle& avs, int& sourceW, int& sourceH)
{
  if (s.text) {
    // Drawn straight on the sub-picture frame with the container's styles.
    r.clock.start(AOP_PROCESS_SUBTITLE);
    const bool drawn = RenderTextSubtitle(decoded, &r.source->file()->TypeSettings, sttWidth, sttHeight, avs);
    r.clock.stop(AOP_PROCESS_SUBTITLE);
    if (!drawn) return false;
    sourceW = sttWidth;
    sourceH = sttHeight;
  } else if (AvSubtitleFromBitmaps(decoded, avs) == 0) {
    return false;
  } else if (s.textCodec && s.in->codec() && s.in->codec()->width > 0 && s.in->codec()->height > 0) {
    sourceW = s.in->codec()->width;
    sourceH = s.in->codec()->height;
  }
  if (sourceW <= 0 || sourceH <= 0) {
    sourceW = r.source->video_width();
    sourceH = r.source->video_height();
  }
  return true;
}

// A DVB or HDMV subtitle shown from atUs: its end comes with the next subtitle of the stream.
void TTranscodeStages::SubtitleFeed::holdPending(SubtitleOut& o, const TAVSubtitle& avs, std::int64_t atUs,
                                                 int sourceW, int sourceH)
{
  closePending(o, atUs);
  if (r.mux && r.mux->Interleaver()) r.mux->Interleaver()->NotifySubtitlePending();
  o.pending.init();
  if (avs.num_rects > 1 ? MergeAvSubtitleRects(avs, o.pending) > 0 : avs.duplicate(o.pending) > 0) {
    o.has_pending = true;
    o.pending_start_us = atUs;
    o.pending_w = sourceW;
    o.pending_h = sourceH;
  } else if (r.mux && r.mux->Interleaver()) {
    r.mux->Interleaver()->NotifySubtitleFinished();
  }
}

// The pending DVB or HDMV subtitle of a stream ends at endUs.
void TTranscodeStages::SubtitleFeed::closePending(SubtitleOut& o, std::int64_t endUs)
{
  if (!o.has_pending) return;
  const std::int64_t start = o.pending_start_us / 1000, end = endUs / 1000;
  if (start + 200 < end) {
    o.pending.start_display_time = 0;
    o.pending.end_display_time = std::uint32_t(std::min<std::int64_t>(end - start, UINT32_MAX));
    encodeSubtitle(o, o.pending, o.pending_w, o.pending_h, (end - start) * 1000, start * 1000);
  }
  if (r.mux && r.mux->Interleaver()) r.mux->Interleaver()->NotifySubtitleFinished();
  o.pending.free_rect();
  o.has_pending = false;
}

// A unit of the track, stamped (90 kHz) on the title's line, from a file (none: the source).
void TTranscodeStages::SubtitleFeed::writeSub(SubtitleOut& o, std::vector<std::uint8_t>&& data,
                                              std::int64_t ticks, std::int64_t duration, std::string from)
{
  if (!r.mux || data.empty()) return;
  if (ticks < 0) {
    // Nothing shows before the title starts: a sub-picture that a delay moves partly before
    // it shows the rest of its time from there.
    if (ticks + duration <= 0 || !CutSpuHead(data, -ticks)) return;
    duration += ticks;
    ticks = 0;
  }
  if (!titleEnded && mayOutlastTitle(ticks + duration) && ticks + duration > r.picturesUs() * 9 / 100) {
    // The multiplexer keeps the pictures from then on until the unit goes out (see releaseTail).
    if (r.mux->Interleaver()) r.mux->Interleaver()->NotifySubtitlePending();
    if (from.empty()) from = o.file ? o.part.file : r.sources[std::size_t(r.sourcePos)].front();
    o.tail.push_back({std::move(data), ticks, duration, std::move(from)});
    return;
  }
  putSub(o, std::move(data), ticks, duration);
}

// Whether a unit that ends at endTicks may show past the title's last picture: one of the
// title's last file, or one a delay moves past the end of its own file's pictures.
bool TTranscodeStages::SubtitleFeed::mayOutlastTitle(std::int64_t endTicks) const
{
  if (r.sourcePos + 1 >= int(r.sources.size())) return true;
  const std::int64_t stated = r.source ? r.source->stated_duration_us() : 0;
  return stated > 0 && endTicks > (offsetUs + r.picture_delay + stated) * 9 / 100;
}

void TTranscodeStages::SubtitleFeed::putSub(SubtitleOut& o, std::vector<std::uint8_t>&& data,
                                            std::int64_t ticks, std::int64_t duration)
{
  TEncodedPacket p;
  // Stamped one frame after their time, as audio is.
  p.pts = p.dts = ticks + r.one_frame;
  p.duration = static_cast<std::int32_t>(std::clamp<std::int64_t>(duration, 0, INT32_MAX));
  p.stream_index = o.mux_index;
  p.data = std::move(data);
  TDvdPacketInfo info;
  info.Pkt_Type = PKTT_SUBTITLE;
  info.dvd_stream_ID = o.dvd_id();
  p.info = info;
  r.clock.start(AOP_MUX);
  r.mux->WritePacket(std::move(p));
  r.clock.stop(AOP_MUX);
  ++o.encoded_frames;
}

// The units that wait for the pictures go out once these pass their end. At the title's end
// the rest ends with its last picture; what starts after it is left out, and told.
void TTranscodeStages::SubtitleFeed::releaseTail(SubtitleOut& o, bool titleEnds)
{
  const std::int64_t end = r.picturesUs() * 9 / 100;
  titleEnded = titleEnded || titleEnds;
  while (!o.tail.empty() && (titleEnds || o.tail.front().ticks + o.tail.front().duration <= end)) {
    if (titleEnds)
      endTailUnit(o, o.tail.front(), end);
    else
      putSub(o, std::move(o.tail.front().data), o.tail.front().ticks, o.tail.front().duration);
    o.tail.pop_front();
    tailDone();
  }
}

// A unit still waiting when the title ends: cut to end with its last picture, or left out
// when it starts after it.
void TTranscodeStages::SubtitleFeed::endTailUnit(SubtitleOut& o, SubtitleOut::Unit& u, std::int64_t endTicks)
{
  if (u.ticks >= endTicks) {
    LogAddFmt(LK_WARNING, "Subtitle at %.2f s of \"%s\" starts after the end of the video and is left out",
              {double(u.ticks) / 90000.0, UniExtractFileName(u.from)});
    return;
  }
  if (u.ticks + u.duration > endTicks) {
    // A unit whose sequences can't be read keeps them: the title's end stops it anyway.
    CutSpuTail(u.data, endTicks - u.ticks);
    u.duration = endTicks - u.ticks;
  }
  putSub(o, std::move(u.data), u.ticks, u.duration);
}

void TTranscodeStages::SubtitleFeed::tailDone()
{
  if (r.mux->Interleaver()) r.mux->Interleaver()->NotifySubtitleFinished();
}

// A decoded subtitle to a sub-picture unit: duration and position in microseconds.
void TTranscodeStages::SubtitleFeed::encodeSubtitle(SubtitleOut& o, TAVSubtitle& avs, int sourceW,
                                                    int sourceH, std::int64_t duration, std::int64_t position)
{
  if (avs.num_rects == 0 || !avs.rects[0]) return;
  if (avs.end_display_time < avs.start_display_time || avs.end_display_time - avs.start_display_time < 40)
    avs.end_display_time = ShortDisplayEnd(avs.start_display_time, avs.end_display_time, duration,
                                           avs.rects[0]->w, avs.rects[0]->h);
  avs.Pal = palTs;
  r.clock.start(AOP_ENCODE_SUBTITLE);
  std::vector<std::uint8_t> unit =
      EncodeSubPicture(avs, sourceW, sourceH, sttWidth, sttHeight, r.muxTs->palette);
  r.clock.stop(AOP_ENCODE_SUBTITLE);
  if (unit.empty()) return; // nothing visible
  const std::int64_t shown = std::int64_t(avs.end_display_time - avs.start_display_time) * 90;
  writeSub(o, std::move(unit), position * 9 / 100, shown);
}

// Subtitle files of the current source: their units go out once the pictures reach them,
// so that the multiplexer receives every stream in time order.
void TTranscodeStages::SubtitleFeed::feedSubtitleFiles(std::int64_t untilUs, bool last)
{
  const bool titleEnds = last && r.sourcePos + 1 >= int(r.sources.size());
  for (auto& o : r.subtitles) {
    // What earlier files left for these pictures comes first.
    for (; !o->carried.empty() && o->carried.front().packet->pts * 100 / 9 <= untilUs;
         o->carried.pop_front()) {
      const AVPacket& p = *o->carried.front().packet;
      writeSub(*o, std::vector<std::uint8_t>(p.data, p.data + p.size), p.pts, p.duration,
               std::move(o->carried.front().from));
    }
    if (o->file) feedSubtitleFile(*o, untilUs, last);
    if (titleEnds) {
      // Nothing shows past the title's last picture.
      o->dropped += int(o->carried.size());
      o->carried.clear();
    }
    releaseTail(*o, titleEnds);
    if (last && o->dropped > 0) {
      LogAddFmt(LK_WARNING, "%d subtitle(s) of \"%s\" start after the end of the video and are left out",
                {o->dropped, UniExtractFileName(o->part.file)});
      o->dropped = 0;
    }
  }
}

void TTranscodeStages::SubtitleFeed::feedSubtitleFile(SubtitleOut& o, std::int64_t untilUs, bool last)
{
  // What the reader gave of the file so far, oldest first.
  for (; !o.held.empty(); o.held.pop_front()) {
    AVPacket& p = *o.held.front();
    // Moved with the source's pictures, as its sound is.
    const std::int64_t at = Delayed(o.in, p.pts * 100 / 9 - sound.shiftUs() + offsetUs);
    if (at > untilUs) {
      if (!last) break;
      // Its delay moves it past the pictures: it waits on the title's line for the next ones.
      p.pts = at * 9 / 100;
      o.carried.push_back({std::move(o.held.front()), o.part.file});
      continue;
    }
    writeSub(o, std::vector<std::uint8_t>(p.data, p.data + p.size), at * 9 / 100, p.duration);
  }
  // Events past the end of their source are counted, never drawn.
  if (last) o.dropped += DropRemainingSubtitleEvents(*o.file);
}

} // namespace qv
