/*
 * Turns queued packets into finished sectors, one VOBU at a time. WritePacket feeds the
 * interleaver; once that reports a complete group, writeGop has add_vobu close the VOBU before it
 * and open the next, and put_packet sends each packet to the routine for its kind. Those routines
 * collect bytes in the stream's TStreamInfo buffer and build full packs with startPack and
 * finishPack, which adds them to FCurrent. Leftover bytes wait for more data or for flushVobu.
 * Begin must run before WritePacket has any effect; End drains the interleaver and drops the
 * stream state.
 */
#include "production/dvd_multiplexer.h"

#include "foundation/log.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace qv {

namespace {

constexpr std::size_t kPesStart = kPackHeaderSize;
// Payload room behind the pack header: 2048 - 14.
constexpr std::size_t kPackRoom = kSectorSize - kPackHeaderSize;
// The top bits 01 are fixed, the next bit picks the unit (1024 bytes when set, 128 when clear) and
// the low 13 bits give the size: 0x60E8 is 232 units of 1024, 0x4020 is 32 units of 128.
constexpr std::uint16_t kVideoPStd = 0x60E8;     // 232 KiB
constexpr std::uint16_t kMpegAudioPStd = 0x4020; // 4 KiB
constexpr std::uint16_t kPrivatePStd = 0x603A;   // 58 KiB

bool IsLpcm(AVCodecID id)
{
  return id == AV_CODEC_ID_PCM_S16BE || id == AV_CODEC_ID_PCM_S16LE;
}

int LpcmRateIndex(int rate)
{
  switch (rate) {
  case 48000:
    return 0;
  case 96000:
    return 1;
  case 44100:
    return 2;
  case 32000:
    return 3;
  default:
    return -1;
  }
}

bool HasSequenceEnd(const std::vector<std::uint8_t>& d)
{
  static constexpr std::uint8_t kCode[] = {0x00, 0x00, 0x01, 0xB7};
  return std::search(d.begin(), d.end(), std::begin(kCode), std::end(kCode)) != d.end();
}

// Offset of the first picture start code in an encoded picture (behind the sequence and
// group headers); 0 when it has none.
std::size_t PictureStartOffset(const std::vector<std::uint8_t>& d)
{
  static constexpr std::uint8_t kCode[] = {0x00, 0x00, 0x01, 0x00};
  auto at = std::search(d.begin(), d.end(), std::begin(kCode), std::end(kCode));
  return at == d.end() ? 0 : std::size_t(at - d.begin());
}

} // namespace

struct TDvdMultiplexer::TStreamInfo
{
  PACKET_TYPE kind = PKTT_VIDEO;
  AVCodecID codec = AV_CODEC_ID_NONE;
  // Bytes accepted but not packed yet. Audio may stay here from one VOBU to the next within a
  // cell; video may not.
  std::vector<std::uint8_t> buffer;
  int nb_frames = 0;
  // Audio frames that start in buffer. Zero while the buffer has bytes means they are only the
  // tail of a frame begun in an earlier pack, so the next pack takes its time from the following
  // frame.
  int nb_frame_headers = 0;
  // Time for the stream's next pack: the last packet's decoding time for video, but a presentation
  // time for audio, where audioPes also writes it as the PTS.
  std::int64_t sector_dts = 0;
  // Zero-based offset in buffer of the first frame start. The pack header counts from one, so a
  // tail of 1571 bytes gives 1571 here and 1572 in the pack.
  std::int32_t first_access_pointer = 0;
  int id = 0;
  int dvd_id = 0;
  std::array<std::uint8_t, 3> lpcm_header{};
  int lpcm_align = 0;
  int sample_rate = 0;
  bool pStdWritten = false;
  // Video: bytes accepted and bytes packed, and the VOBU frames whose end is not packed yet.
  std::int64_t queued = 0, packed = 0;
  // Pairs a picture's index in the current VOBU with the value of queued behind its last byte. The
  // index means nothing in another VOBU, so flushVideo has to drain the list before the next one
  // opens.
  std::deque<std::pair<std::size_t, std::int64_t>> pendingEnds;
  // Time stamps of the first picture that starts in the buffer, and where it starts.
  TVideoStamp stamp;
  std::size_t stampAt = 0;
  // DTS: frames of the sizes that fill packs exactly are packed one or two to a pack.
  int dtsExact = -1;
  // LPCM: sample frames packed so far and the time of the first buffered sample.
  std::int64_t lpcmSamples = 0, lpcmAnchorSamples = 0, lpcmAnchorPts = 0;
  bool lpcmSwap = false;
};

// One sector under construction. hdrEnd is kept beside the write position so that finishPack can
// still widen the PES header after the payload is in place.
struct TDvdMultiplexer::TPackBuilder
{
  std::array<std::uint8_t, kSectorSize> s{};
  std::size_t hdrEnd = 0, pos = 0;
  std::size_t Free() const { return kSectorSize - pos; }
  void Put(const std::uint8_t* d, std::size_t n)
  {
    CheckRange(s.size(), pos, n);
    // An empty vector may hand over a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(s.data() + pos, d, n);
    pos += n;
  }
  void PutByte(std::uint8_t b) { Put(&b, 1); }
};

TDvdMultiplexer::TDvdMultiplexer(TStream& out, tmux_titleset* titleset) : Fout(out), FTitleSet(titleset) {}

TDvdMultiplexer::~TDvdMultiplexer() = default;

// Has to come before Begin, which copies the rate into the title set. The 30 is nominal and stands
// for 29.97.
void TDvdMultiplexer::SetParameters(const std::string& standard)
{
  Flogical_fps = standard == "ntsc" ? 30 : 25;
}

void TDvdMultiplexer::Begin(const std::vector<TMuxStream>& streams, std::int64_t durationUs,
                            std::unique_ptr<TStream> spill)
{
  packet_number = 0;
  subt_bound = audio_bound = video_bound = 0;
  video_stream_index = -1;
  if (!FTitleSet) {
    FOwnTitleSet = std::make_unique<tmux_titleset>();
    FTitleSet = FOwnTitleSet.get();
    FTitleSet->set_frame_rate(Flogical_fps);
    // Microseconds times 9/100 are 90 kHz ticks: one second is 90000 ticks, which at 3600 ticks a
    // frame gives 25 frames. Multiplying first keeps the integer division from losing the fraction
    // early.
    FTitleSet->nb_frames =
        static_cast<std::uint32_t>(durationUs * 9 / (std::int64_t(FTitleSet->one_frame_duration()) * 100));
    for (const auto& s : streams) {
      if (s.kind == PKTT_AUDIO && !s.discarded)
        FTitleSet->Register_Audio(s.id, s.codec_id, s.channels, s.language);
      if (s.kind == PKTT_SUBTITLE) FTitleSet->Register_Stt(s.id, s.language);
    }
  }
  auto& ts = *FTitleSet;
  ts.set_frame_rate(Flogical_fps);
  ts.starting_lba = static_cast<std::uint32_t>(Fout.Size() / std::int64_t(kSectorSize));
  // New sectors are appended, in step with starting_lba above: a stream that already holds 20480
  // bytes starts at LBA 10.
  Fout.Seek(0, soEnd);
  ts.Init();
  FWriter = std::make_unique<TMuxVobuWriter>(ts);
  FCurrent = nullptr;

  FStreams = streams;
  FInfo.clear();
  FInfo.resize(streams.size());
  // Unsupported LPCM is refused before a packet can be queued. streamOf relies on this: it packs
  // the rate index and the channel count into one header byte, which an index of -1 or a ninth
  // channel would spoil.
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& s = streams[i];
    if (s.kind != PKTT_AUDIO || !IsLpcm(s.codec_id)) continue;
    int rate = LpcmRateIndex(s.sample_rate);
    if (rate < 0 || s.channels < 1 || s.channels > 8)
      throw EMuxError(
          SafeFormat(LocalisedText("LPCM audio of %d Hz and %d channels cannot be written to a DVD"),
                     {s.sample_rate, s.channels}));
  }

  if (spill)
    FAvpi = std::make_unique<TAvPacketInterleaver>(std::move(spill), streams);
  else
    FAvpi = std::make_unique<TAvPacketInterleaver>(ts.path(), streams);
  // Reset at each start, so a caller that wants another mode has to set it between Begin and End.
  flush_type = FLT_NORMAL;
}

// Creates a stream's state at its first packet, so streams that deliver nothing keep a null entry
// in FInfo and the loops over it must test for that. A negative index falls back to entry 0. Each
// call also counts a frame, so it is to be called once per packet.
TDvdMultiplexer::TStreamInfo& TDvdMultiplexer::streamOf(const TAvPacketContainer& c)
{
  auto index = static_cast<std::size_t>(std::max(c.internal_stream_index, 0));
  if (index >= FInfo.size()) FInfo.resize(index + 1);
  auto& info = FInfo[index];
  if (!info) {
    info = std::make_unique<TStreamInfo>();
    const TMuxStream* s = index < FStreams.size() ? &FStreams[index] : nullptr;
    info->codec = s ? s->codec_id : AV_CODEC_ID_NONE;
    info->dvd_id = c.dvd_stream_ID;
    info->kind = c.Pkt_Type;
    int n = c.dvd_stream_ID & 7;
    switch (c.Pkt_Type) {
    case PKTT_VIDEO:
      info->id = 0xE0;
      video_stream_index = static_cast<int>(index);
      video_bound = 1;
      break;
    case PKTT_SUBTITLE:
      info->id = c.dvd_stream_ID;
      ++subt_bound;
      break;
    case PKTT_AUDIO:
      ++audio_bound;
      if (info->codec == AV_CODEC_ID_AC3) {
        info->id = 0x80 + n;
      } else if (info->codec == AV_CODEC_ID_DTS) {
        info->id = 0x88 + n;
      } else if (IsLpcm(info->codec)) {
        int channels = s ? s->channels : 2;
        info->id = 0xA0 + n;
        info->sample_rate = s ? s->sample_rate : 48000;
        // The second byte holds the channel count less one in its low bits and the rate index from
        // bit 4 up: stereo at 96 kHz gives 1 | 1 << 4 = 0x11. Samples are 16 bits wide, hence two
        // bytes per channel in lpcm_align.
        info->lpcm_header = {
            12, static_cast<std::uint8_t>((channels - 1) | LpcmRateIndex(info->sample_rate) << 4), 0x80};
        info->lpcm_align = channels * 2;
        info->lpcmSwap = info->codec == AV_CODEC_ID_PCM_S16LE;
      } else {
        info->id = 0xC0 + n;
      }
      break;
    }
  }
  ++info->nb_frames;
  return *info;
}

void TDvdMultiplexer::WritePacket(TEncodedPacket&& packet)
{
  if (!FAvpi) return;
  ++packet_number;
  FAvpi->AddPacket(std::move(packet));
  if (!FAvpi->have_gop()) return;
  writeGop(FAvpi->In_gop_list(), true);
}

void TDvdMultiplexer::writeGop(TAvPacketList& list, bool videoFirst)
{
  if (list.empty()) return;
  add_vobu(list);
  auto& items = list.Items();
  // This start value matches no index, so without videoFirst the last loop writes the list in its
  // own order. With videoFirst and no video in the list, item 0 takes the lead.
  std::size_t first = items.size();
  if (videoFirst) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i]->Pkt_Type == PKTT_VIDEO) {
        first = i;
        break;
      }
    if (first == items.size()) first = 0;
    put_packet(*items[first]);
  }
  // Packets keep their own time stamps: the VOBU opens with its picture, the audio and
  // sub-pictures before it in time follow with theirs.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (i != first) put_packet(*items[i]);
  list.Clear();
}

// Ends the VOBU in progress and opens the one for this list, adding a cell or VOB when the head
// packet names a new one. The list must not be empty. It also shifts the packets' time stamps to
// the VOB's clock, so it may run only once per list and before put_packet.
void TDvdMultiplexer::add_vobu(TAvPacketList& list)
{
  auto& ts = *FTitleSet;
  auto& items = list.Items();
  TAvPacketContainer* head = items.back().get();
  // The first packet with a VOBU duration speaks for the whole list: its IDs, times and PUOps are
  // used. Without one, the last packet does.
  for (auto& c : items)
    if (c->vobu_duration > 0) {
      head = c.get();
      break;
    }
  const std::int64_t frame = ts.one_frame_duration();

  tmux_cell* cell = nullptr;
  tmux_vob* vob = nullptr;
  bool known = ts.get_vob_cell(head->Vob_ID, head->Cell_ID, cell, vob);
  if (known && FCurrent && FCurrent->rec.cell == cell) {
    // Within the same cell only video is flushed; a part-filled audio pack carries on in the next
    // VOBU instead of being padded out.
    flushVobu(*FCurrent, false);
    FWriter->flush_vobus_to_disk(*cell, false, Fout);
  } else {
    if (FCurrent) {
      // A VOB ID the title set does not know yet means that the current VOB ends here, not just
      // its cell. This has to be asked before add_vob below makes the ID known.
      if (!ts.GetVob(head->Vob_ID)) FWriter->Set_Last_Of_VOB(*FCurrent, false, Fout);
      tmux_cell* ending = FCurrent->rec.cell;
      flushVobu(*FCurrent, true);
      FCurrent = nullptr;
      FWriter->flush_vobus_to_disk(*ending, true, Fout);
    }
    if (!known) {
      vob = ts.GetVob(head->Vob_ID);
      if (vob) {
        cell = &vob->add_cell(head->Cell_ID);
        FWriter->StateOf(*vob).ClearSubtitles();
      } else {
        vob = &ts.add_vob(head->Vob_ID);
        cell = &vob->add_cell(head->Cell_ID);
        // The first picture is due seven frames after the VOB's first pack: time to bring in,
        // at the mux rate, the buffer fill the encoder counted on before its first picture
        // (three quarters of 224 KiB), whatever else the first packs carry.
        vob->video_delay = 7 * frame;
        // Each stream announces its buffer size again in a new VOB. Resetting the flag is sound
        // here because the old VOB's leftovers were flushed above, so room is worked out afresh
        // for empty buffers.
        for (auto& info : FInfo)
          if (info) info->pStdWritten = false;
        vob->FVF_PTM = frame + vob->video_delay;
        vob->LVF_PTM =
            vob->FVF_PTM +
            static_cast<std::int64_t>(ts.pulldown_rate * (ts.Pal() ? 3600.0 : 3003.0) * double(ts.nb_frames));
        // Maps the head's decoding time onto video_delay. With 3600-tick frames and a head dts of
        // 1000, the delay is 25200 and the offset 24200; the first picture is then shown at 24200
        // + 1000 + 3600 = 28800, which equals FVF_PTM.
        vob->DTS_Offset = vob->video_delay - head->dts;
      }
      cell->PTM_Offset = vob->DTS_Offset + head->dts + frame;
    }
  }

  // The VOBU before this one takes no more packs.
  if (FCurrent) FWriter->write_packs(*FCurrent, Fout);
  std::int64_t spt = vob->DTS_Offset + head->dts + frame;
  tmux_vobu* previous = ts.current_vobu;
  tmux_vobu& rec = cell->add_vobu(0, 0, spt, spt + head->vobu_duration);
  ++ts.hdr_sector_count;
  TMuxVobu& v = FWriter->Open(rec, *vob);
  // Taking video_delay off again lets the VOB's first VOBU ask for clock 0 and later ones for
  // their decoding time less the same lead.
  v.start_Scr = v.state.Next_SCR(vob->DTS_Offset + head->dts - vob->video_delay);
  v.puops = head->PUOps;
  for (auto& c : items) {
    c->pts += vob->DTS_Offset;
    c->dts += vob->DTS_Offset;
  }
  for (std::size_t s = 0; s < 8; ++s)
    v.a_synca[s] = ts.audio[s].channel_count ? 0x3FFF : 0;
  // VOBUs lie back to back: one at LBA 100 with 40 sectors puts the next at 140. This needs the
  // previous sector count to be final, so it comes after the flush above.
  std::uint32_t lba = previous ? previous->LBA + previous->Sector_Size : ts.starting_lba;
  FWriter->SetLBA(v, lba);
  ts.current_vobu = &rec;
  FCurrent = &v;
}

void TDvdMultiplexer::put_packet(TAvPacketContainer& c)
{
  if (!FCurrent) return;
  TStreamInfo& st = streamOf(c);
  switch (c.Pkt_Type) {
  case PKTT_VIDEO:
    putVideo(st, c);
    break;
  case PKTT_SUBTITLE:
    putSubpicture(st, c);
    break;
  case PKTT_AUDIO:
    if (st.codec == AV_CODEC_ID_DTS)
      putDts(st, c);
    else if (IsLpcm(st.codec))
      putLpcm(st, c);
    else
      putFramedAudio(st, c);
    break;
  }
}

// The flush routines write into FCurrent, so a call for another VOBU is ignored. All is set when a
// cell ends; audio then has to leave its buffers too, since the next cell must not begin with its
// remains.
void TDvdMultiplexer::flushVobu(TMuxVobu& v, bool All)
{
  if (&v != FCurrent) return;
  for (auto& info : FInfo) {
    if (!info) continue;
    if (info->kind == PKTT_VIDEO)
      flushVideo(*info);
    else if (All && info->kind == PKTT_AUDIO)
      flushAudio(*info);
  }
}

// ---- packs ----

void TDvdMultiplexer::startPack(TPackBuilder& p, double scr, TMPEG2_video_pack& pes)
{
  TMPEG2_program_pack pack;
  pack.SetSCR(scr);
  pack.SaveToMem(p.s, false);
  // The length assumes a full sector: 2048 - 14 - 6 = 2028 bytes behind the length field.
  // finishPack lowers it when a padding packet follows.
  pes.SetLength(static_cast<std::uint16_t>(kSectorSize - kPesStart - 6));
  pes.SetOriginal_flag(true);
  std::size_t n = pes.SavetoMem(std::span<std::uint8_t>(p.s).subspan(kPesStart));
  p.hdrEnd = p.pos = kPesStart + n;
}

// Fills the sector exactly and hands it to the current VOBU. With 4 bytes spare the payload moves
// up by 4, four 0xFF bytes enter the PES header and its header length grows by 4, while the packet
// length stays 2028. With 100 spare the packet length drops to 1928 and a padding packet with a
// length field of 94 follows.
void TDvdMultiplexer::finishPack(TPackBuilder& p, PACKET_TYPE kind)
{
  std::size_t rest = p.Free();
  if (rest > 0 && rest < 6) {
    // Too short for a padding packet: stuff the PES header instead, so that the bytes
    // after the packet are always the next pack's start code.
    std::memmove(p.s.data() + p.hdrEnd + rest, p.s.data() + p.hdrEnd, p.pos - p.hdrEnd);
    std::memset(p.s.data() + p.hdrEnd, 0xFF, rest);
    p.s[kPesStart + 8] = static_cast<std::uint8_t>(p.s[kPesStart + 8] + rest);
    p.pos = kSectorSize;
  } else if (rest >= 6) {
    PutBE16(p.s, kPesStart + 4, static_cast<std::uint16_t>(kSectorSize - kPesStart - 6 - rest));
    std::uint8_t* pad = p.s.data() + p.pos;
    pad[0] = 0;
    pad[1] = 0;
    pad[2] = 1;
    pad[3] = 0xBE;
    PutBE16(p.s, p.pos + 4, static_cast<std::uint16_t>(rest - 6));
    std::memset(pad + 6, 0xFF, rest - 6);
    p.pos = kSectorSize;
  }
  FCurrent->AddSector(p.s);
  auto& ts = *FTitleSet;
  switch (kind) {
  case PKTT_VIDEO:
    ++ts.video_sector_count;
    break;
  case PKTT_AUDIO:
    ++ts.audio_sector_count;
    break;
  case PKTT_SUBTITLE:
    ++ts.stt_sector_count;
    break;
  }
}

// ---- video ----

void TDvdMultiplexer::putVideo(TStreamInfo& st, TAvPacketContainer& c)
{
  TMuxVobu& v = *FCurrent;
  // A packet of four bytes or fewer, such as a lone sequence end code, is packed as data but not
  // counted as a picture.
  bool isFrame = c.size > 4;
  if (isFrame) {
    v.frame_types.push_back(c.image_Type);
    v.frame_end_sector.push_back(-1);
    st.pendingEnds.emplace_back(v.frame_types.size() - 1, st.queued + c.size);
    v.state.PushImage(c.size, c.dts);
    ++v.rec.frame_count;
  }
  if (HasSequenceEnd(c.data)) v.has_sequence_end = true;
  st.queued += c.size;
  st.sector_dts = c.dts;
  bool firstFrame = isFrame && v.frame_types.size() == 1;
  std::span<const std::uint8_t> rest(c.data);
  std::int64_t dts = c.dts;
  // The pack in which the picture starts tells when it is decoded and shown; the decoding
  // time goes with it when it differs, and always on the VOBU's first picture.
  const TVideoStamp own{true, c.pts, c.dts, firstFrame || c.dts != c.pts};
  // Where the picture starts among the bytes waiting to be packed (buffer, then packet).
  std::size_t ownAt = st.buffer.size() + PictureStartOffset(c.data);
  bool ownPending = isFrame;
  // Example with the buffer size already announced: 500 unstamped bytes wait and a 5000-byte
  // picture with PTS only arrives, starting at its byte 0. ownAt is 500, so the first pack is
  // stamped and takes 500 + 1520 = 2020 bytes. The next takes 2025 without a stamp, and the last
  // 1455 bytes stay in the buffer.
  while (!rest.empty()) {
    // A pack carries the stamp of the first picture that starts in it.
    TVideoStamp stamp;
    std::size_t room = kPackRoom - 9, stampAt = 0;
    if (st.stamp.set) {
      stamp = st.stamp;
      stampAt = st.stampAt;
      room = videoRoom(st, stamp);
      // A picture starting in this pack would go without a stamp of its own, and readers
      // would guess its time from the pictures before it, wrongly where their fields repeat:
      // the pack ends before it.
      if (ownPending) room = std::min(room, ownAt);
    } else if (ownPending) {
      // A stamp enlarges the header and so shrinks the room. With ownAt at 2022, an unstamped pack
      // (2025) would reach the picture but a stamped one (2020) would not; the pack then stops at
      // 2022 and the picture opens the next.
      const std::size_t stamped = videoRoom(st, own);
      if (ownAt < stamped) {
        stamp = own;
        stampAt = ownAt;
        room = stamped;
      } else {
        // The start lies beyond a stamped pack's room: this pack ends before it.
        room = std::min(room, ownAt);
      }
    }
    if (st.buffer.size() + rest.size() <= room) {
      if (stamp.set && !st.stamp.set) {
        st.stamp = stamp;
        st.stampAt = stampAt;
      }
      st.buffer.insert(st.buffer.end(), rest.begin(), rest.end());
      break;
    }
    // The buffered stamp goes out with this pack; left set, it would be written again on the next
    // one. videoPes may set pStdWritten, so it has to follow the videoRoom calls that sized this
    // pack.
    st.stamp = {};
    TMPEG2_video_pack pes = videoPes(st, stamp);
    TPackBuilder p;
    const std::size_t buffered = std::min(st.buffer.size(), room);
    const std::size_t take = std::min(rest.size(), room - buffered);
    const std::size_t packed = buffered + take;
    const double scr = FCurrent->state.Next_Video_SCR(dts, static_cast<std::int64_t>(packed));
    startPack(p, scr, pes);
    // Position of this pack within the VOBU, read before finishPack adds it. It is at least 1, as
    // sector 0 belongs to the navigation pack.
    std::uint32_t sector = std::max<std::uint32_t>(FCurrent->rec.Sector_Size, 1);
    p.Put(st.buffer.data(), buffered);
    p.Put(rest.data(), take);
    st.packed += static_cast<std::int64_t>(packed);
    st.buffer.erase(st.buffer.begin(), st.buffer.begin() + std::ptrdiff_t(buffered));
    rest = rest.subspan(take);
    if (ownPending) {
      if (ownAt < packed)
        ownPending = false;
      else
        ownAt -= packed;
    }
    // One pack can finish several small pictures. With queued at 10000, a 5000-byte picture ends
    // in the pack that brings packed to 15000 or more.
    while (!st.pendingEnds.empty() && st.pendingEnds.front().second <= st.packed) {
      FCurrent->frame_end_sector[st.pendingEnds.front().first] = static_cast<std::int32_t>(sector);
      st.pendingEnds.pop_front();
    }
    FCurrent->state.Arrive(scr, static_cast<std::int64_t>(packed));
    finishPack(p, PKTT_VIDEO);
  }
}

// Must agree with the header videoPes builds: 2034 bytes less 9 without a stamp gives 2025, with
// PTS 2020, with PTS and DTS 2015, and 2012 when the buffer size is announced as well.
std::size_t TDvdMultiplexer::videoRoom(const TStreamInfo& st, const TVideoStamp& stamp) const
{
  std::size_t header = !stamp.set ? 9 : stamp.withDts ? 19 : 14;
  if (stamp.set && stamp.withDts && !st.pStdWritten) header += 3;
  return kPackRoom - header;
}

TMPEG2_video_pack TDvdMultiplexer::videoPes(TStreamInfo& st, const TVideoStamp& stamp)
{
  TMPEG2_video_pack pes(0x000001E0);
  if (!stamp.set) return pes;
  pes.SetPTSDTS_flag(stamp.withDts ? 3 : 2);
  pes.SetPTS(stamp.pts);
  if (stamp.withDts) pes.SetDTS(stamp.dts);
  // The buffer size goes only with a stamp that has a DTS. The first picture of a VOBU is always
  // given one in putVideo, so a new VOB announces it at its start.
  if (stamp.withDts && !st.pStdWritten) {
    pes.SetPES_Extension_flag(true);
    pes.Setp_std_buffer_flag(true);
    pes.SetP_Std_raw(kVideoPStd);
    st.pStdWritten = true;
  }
  return pes;
}

void TDvdMultiplexer::flushVideo(TStreamInfo& st)
{
  if (st.buffer.empty()) return;
  std::size_t total = st.buffer.size();
  std::vector<std::size_t> parts;
  // A pack with the largest header holds 2012 bytes, while the buffer may hold up to 2025. From
  // 2012 on it is halved, so 2020 bytes become two packs of 1010, and each fits whatever its
  // header.
  if (total < 2012)
    parts = {total};
  else
    parts = {total / 2, total - total / 2};
  std::size_t offset = 0;
  for (std::size_t n : parts) {
    // The stamp goes with the part its picture starts in.
    const bool stamped = st.stamp.set && st.stampAt >= offset && st.stampAt < offset + n;
    TMPEG2_video_pack pes = videoPes(st, stamped ? st.stamp : TVideoStamp{});
    TPackBuilder p;
    const double scr = FCurrent->state.Next_Video_SCR(st.sector_dts, static_cast<std::int64_t>(n));
    startPack(p, scr, pes);
    std::uint32_t sector = std::max<std::uint32_t>(FCurrent->rec.Sector_Size, 1);
    p.Put(st.buffer.data() + offset, n);
    offset += n;
    st.packed += static_cast<std::int64_t>(n);
    while (!st.pendingEnds.empty() && st.pendingEnds.front().second <= st.packed) {
      FCurrent->frame_end_sector[st.pendingEnds.front().first] = static_cast<std::int32_t>(sector);
      st.pendingEnds.pop_front();
    }
    FCurrent->state.Arrive(scr, static_cast<std::int64_t>(n));
    finishPack(p, PKTT_VIDEO);
  }
  st.buffer.clear();
  st.stamp = {};
}

// ---- sub-pictures ----

void TDvdMultiplexer::putSubpicture(TStreamInfo& st, TAvPacketContainer& c)
{
  TMuxVobu& v = *FCurrent;
  st.id = c.dvd_stream_ID;
  if (c.buttons && !c.buttons->empty()) {
    v.buttons = *c.buttons;
    v.buttons->HLI_S_PTM = c.pts;
    v.buttons->HLI_ST = 1;
    // Without a duration the highlight gets the end time -1, meaning it has no set end.
    v.buttons->HLI_E_PTM = c.duration < 1 ? -1 : c.pts + c.duration;
  }
  std::size_t slot = static_cast<std::size_t>(st.id & 31);
  if (v.sp_synca[slot] == 0) v.sp_synca[slot] = 0x7FFFFFFF;
  v.state.subt_vobu_lba[slot] = v.rec.LBA;
  // A sub-picture without a duration is given a far-off end, so it counts as still showing in
  // later VOBUs.
  v.state.subt_end[slot] = c.pts + (c.duration > 0 ? c.duration : 0x7FFFFFFF);

  std::span<const std::uint8_t> rest(c.data);
  bool first = true;
  while (!rest.empty()) {
    TMPEG2_video_pack pes(0x000001BD);
    if (first) {
      pes.SetPTSDTS_flag(2);
      pes.SetPTS(c.pts);
      if (!st.pStdWritten) {
        pes.SetPES_Extension_flag(true);
        pes.Setp_std_buffer_flag(true);
        pes.SetP_Std_raw(kPrivatePStd);
        st.pStdWritten = true;
      }
    }
    TPackBuilder p;
    startPack(p, v.state.Next_SCR(c.pts), pes);
    p.PutByte(static_cast<std::uint8_t>(st.id));
    std::size_t take = std::min(rest.size(), p.Free());
    std::size_t left = p.Free() - take;
    // A last part that would leave 1 to 13 bytes spare is split over two packs. With 2019 bytes
    // free and 2010 to write, 9 would be left, so this pack takes 1005 and the next the other
    // 1005.
    if (take == rest.size() && left >= 1 && left <= 13) take = rest.size() / 2;
    p.Put(rest.data(), take);
    rest = rest.subspan(take);
    finishPack(p, PKTT_SUBTITLE);
    first = false;
  }
}

// ---- audio ----

TMPEG2_video_pack TDvdMultiplexer::audioPes(TStreamInfo& st, bool withPts)
{
  // MPEG audio has a stream ID of its own; the other formats share private stream 1 and are told
  // apart by the ID byte the callers put in front of the payload. Callers must set sector_dts
  // before asking for a PTS.
  bool mpeg = st.id >= 0xC0 && st.id <= 0xC7;
  TMPEG2_video_pack pes(mpeg ? 0x00000100u | std::uint32_t(st.id) : 0x000001BDu);
  if (withPts) {
    pes.SetPTSDTS_flag(2);
    pes.SetPTS(st.sector_dts);
  }
  if (!st.pStdWritten) {
    pes.SetPES_Extension_flag(true);
    pes.Setp_std_buffer_flag(true);
    pes.SetP_Std_raw(mpeg ? kMpegAudioPStd : kPrivatePStd);
    st.pStdWritten = true;
  }
  return pes;
}

// Keeps only the stream's first pack in the VOBU. 0 and 0x3FFF both mean that none has been noted
// yet, so later packs leave the entry alone.
void TDvdMultiplexer::noteAudioPack(TStreamInfo& st, std::uint32_t sector)
{
  auto& a = FCurrent->a_synca[static_cast<std::size_t>(st.dvd_id & 7)];
  if (a == 0 || a == 0x3FFF) a = static_cast<std::uint16_t>(sector);
}

// Packs frames of any size end to end. For 1792-byte AC-3 frames the first waits in the buffer;
// the second completes a pack with its first 221 bytes (2013 in all, count 2, pointer 1). Its
// other 1571 bytes are buffered as a tail, so the next pack has count 1 and pointer 1572.
void TDvdMultiplexer::putFramedAudio(TStreamInfo& st, TAvPacketContainer& c)
{
  bool mpeg = st.id >= 0xC0 && st.id <= 0xC7;
  if (st.nb_frame_headers == 0) st.sector_dts = c.pts;
  std::span<const std::uint8_t> packet(c.data);
  std::size_t offset = 0;
  while (offset < packet.size()) {
    // Payload room with a PTS: 2034 - 14 = 2020, less 3 while the buffer size is still to be
    // announced and less 4 for the private header outside MPEG audio.
    std::size_t threshold = mpeg ? (st.pStdWritten ? 2020 : 2017) : (st.pStdWritten ? 2016 : 2013);
    std::size_t rest = packet.size() - offset;
    if (st.buffer.size() + rest < threshold) {
      bool wasEmpty = st.buffer.empty();
      st.buffer.insert(st.buffer.end(), packet.begin() + std::ptrdiff_t(offset), packet.end());
      if (!wasEmpty) {
        ++st.nb_frame_headers;
      } else {
        st.sector_dts = c.pts;
        if (offset == 0) {
          st.nb_frame_headers = 1;
          st.first_access_pointer = 0;
        } else {
          st.nb_frame_headers = 0;
          st.first_access_pointer = static_cast<std::int32_t>(rest);
        }
      }
      break;
    }
    std::size_t taken = 0;
    writeFramedAudioPack(st, packet, offset, false, c.pts, taken);
    offset += taken;
  }
}

// Writes the buffer and then as much of the packet as fits, reporting that amount in taken. When
// closing there is no packet, so only frames already counted in the buffer matter; otherwise the
// packet's own start adds one, unless offset shows that it began in an earlier pack.
void TDvdMultiplexer::writeFramedAudioPack(TStreamInfo& st, std::span<const std::uint8_t> packet,
                                           std::size_t offset, bool closing, std::int64_t packetPts,
                                           std::size_t& taken)
{
  bool mpeg = st.id >= 0xC0 && st.id <= 0xC7;
  int count;
  int pointer;
  if (closing) {
    count = st.nb_frame_headers;
    pointer = count ? st.first_access_pointer + 1 : 0;
  } else if (st.buffer.empty()) {
    count = pointer = offset == 0 ? 1 : 0;
    st.sector_dts = packetPts;
  } else {
    count = st.nb_frame_headers + 1;
    pointer = st.first_access_pointer + 1;
    if (st.nb_frame_headers == 0) st.sector_dts = packetPts; // the buffer holds a frame's tail only
  }
  // A time stamp belongs to a frame that starts in the pack.
  TMPEG2_video_pack pes = audioPes(st, count > 0);
  TPackBuilder p;
  startPack(p, FCurrent->state.Next_SCR(st.sector_dts), pes);
  if (!mpeg) {
    p.PutByte(static_cast<std::uint8_t>(st.id));
    p.PutByte(static_cast<std::uint8_t>(count));
    p.PutByte(static_cast<std::uint8_t>(pointer >> 8));
    p.PutByte(static_cast<std::uint8_t>(pointer));
  }
  p.Put(st.buffer.data(), st.buffer.size());
  st.buffer.clear();
  std::size_t rest = packet.size() - std::min(offset, packet.size());
  taken = std::min(rest, p.Free());
  p.Put(packet.data() + offset, taken);
  std::uint32_t sector = std::max<std::uint32_t>(FCurrent->rec.Sector_Size, 1);
  finishPack(p, PKTT_AUDIO);
  noteAudioPack(st, sector);
  st.nb_frame_headers = 0;
  st.first_access_pointer = 0;
}

void TDvdMultiplexer::putDts(TStreamInfo& st, TAvPacketContainer& c)
{
  // Decided by the stream's first frame and kept. Two frames of 1006 bytes make 2012, and one of
  // 2012 or 2013 also fits the 2013 bytes left behind the largest headers.
  if (st.dtsExact < 0) st.dtsExact = (c.size == 1006 || c.size == 2012 || c.size == 2013) ? 1 : 0;
  if (!st.dtsExact) {
    // Other frame sizes are carried like AC-3: split across packs with their count and
    // first-access pointer.
    putFramedAudio(st, c);
    return;
  }
  // While a 1006-byte frame waits, the count is 1 and its time is kept, so a pair carries the time
  // of its first frame.
  if (st.nb_frame_headers == 0) st.sector_dts = c.pts;
  if (c.size == 1006) {
    if (st.buffer.empty()) {
      st.buffer = c.data;
      st.nb_frame_headers = 1;
      return;
    }
    std::vector<std::uint8_t> pair = st.buffer;
    pair.insert(pair.end(), c.data.begin(), c.data.end());
    st.buffer.clear();
    writeDtsPack(st, pair, true, 2);
    st.nb_frame_headers = 0;
    return;
  }
  // A waiting short frame cannot pair with a larger one, so it goes out alone under its own time
  // before the new frame's time is taken.
  if (!st.buffer.empty()) {
    std::vector<std::uint8_t> single = std::move(st.buffer);
    st.buffer.clear();
    writeDtsPack(st, single, true, 1);
    st.nb_frame_headers = 0;
    st.sector_dts = c.pts;
  }
  if (c.size == 2012 || c.size == 2013) {
    writeDtsPack(st, c.data, c.size == 2012, 1);
    st.nb_frame_headers = 0;
  } else {
    putFramedAudio(st, c);
  }
}

// Payload holds whole frames only, so the pointer bytes are fixed at 0 and 1: the first frame
// starts right behind the header.
void TDvdMultiplexer::writeDtsPack(TStreamInfo& st, std::span<const std::uint8_t> payload, bool pad,
                                   int count)
{
  TMPEG2_video_pack pes = audioPes(st, true);
  pes.DTS_Audio = true;
  pes.DTS_Audio_Pad = pad;
  TPackBuilder p;
  startPack(p, FCurrent->state.Next_SCR(st.sector_dts), pes);
  p.PutByte(static_cast<std::uint8_t>(st.id));
  p.PutByte(static_cast<std::uint8_t>(count));
  p.PutByte(0);
  p.PutByte(1);
  std::size_t take = std::min(payload.size(), p.Free());
  p.Put(payload.data(), take);
  std::uint32_t sector = std::max<std::uint32_t>(FCurrent->rec.Sector_Size, 1);
  finishPack(p, PKTT_AUDIO);
  noteAudioPack(st, sector);
}

void TDvdMultiplexer::putLpcm(TStreamInfo& st, TAvPacketContainer& c)
{
  // An empty buffer ties the packet's time to the running sample count. Times of later packs are
  // counted in samples from this anchor until the buffer is empty again.
  if (st.buffer.empty()) {
    st.lpcmAnchorPts = c.pts;
    st.lpcmAnchorSamples = st.lpcmSamples;
  }
  std::size_t at = st.buffer.size();
  st.buffer.insert(st.buffer.end(), c.data.begin(), c.data.end());
  if (st.lpcmSwap)
    for (std::size_t i = at; i + 1 < st.buffer.size(); i += 2)
      std::swap(st.buffer[i], st.buffer[i + 1]);
  for (;;) {
    // Room behind the PES header with a time stamp and the 7-byte private header, in whole
    // sample frames.
    std::size_t room = kPackRoom - 14 - (st.pStdWritten ? 0 : 3) - 7;
    // For stereo (4 bytes a sample frame) 2013 becomes 2012, and 2010 in the pack that announces
    // the buffer size becomes 2008. No sample is split between packs.
    room -= room % std::size_t(st.lpcm_align);
    if (st.buffer.size() < room) break;
    writeLpcmPack(st, room);
  }
}

void TDvdMultiplexer::writeLpcmPack(TStreamInfo& st, std::size_t maxBytes)
{
  const auto align = static_cast<std::size_t>(st.lpcm_align);
  std::size_t n = std::min(maxBytes, st.buffer.size());
  n -= n % align;
  // Less than one whole sample frame is left; it is dropped, which also lets the loop in
  // flushAudio come to an end.
  if (n == 0) {
    st.buffer.clear();
    return;
  }
  const std::int64_t samples = static_cast<std::int64_t>(n / align);
  // Audio frames of 1/600 s: count those that start in the pack and point at the first.
  const std::int64_t frameLen = std::max(st.sample_rate / 600, 1);
  const std::int64_t s0 = st.lpcmSamples;
  // First audio frame start at or after this pack's first sample. At 48 kHz a frame is 80 samples:
  // a stereo pack of 503 samples from 503 on finds 560, then 640 up to 960, so count is 6. The
  // pointer is 3 header bytes + 57 * 4 + 1 = 232.
  const std::int64_t k0 = (s0 + frameLen - 1) / frameLen * frameLen;
  int count = k0 < s0 + samples ? static_cast<int>((s0 + samples - 1 - k0) / frameLen + 1) : 0;
  int pointer = count ? static_cast<int>(3 + (k0 - s0) * std::int64_t(align) + 1) : 0;
  // The stamp belongs to the frame start, not to the pack's first byte: sample 560 with an anchor
  // at sample 0 lies 560 * 90000 / 48000 = 1050 ticks after the anchor's time.
  st.sector_dts = st.lpcmAnchorPts + (k0 - st.lpcmAnchorSamples) * 90000 / st.sample_rate;

  TMPEG2_video_pack pes = audioPes(st, count > 0);
  TPackBuilder p;
  startPack(p, FCurrent->state.Next_SCR(st.sector_dts), pes);
  p.PutByte(static_cast<std::uint8_t>(st.id));
  p.PutByte(static_cast<std::uint8_t>(count));
  p.PutByte(static_cast<std::uint8_t>(pointer >> 8));
  p.PutByte(static_cast<std::uint8_t>(pointer));
  p.Put(st.lpcm_header.data(), st.lpcm_header.size());
  n = std::min(n, p.Free() - p.Free() % align);
  p.Put(st.buffer.data(), n);
  st.buffer.erase(st.buffer.begin(), st.buffer.begin() + std::ptrdiff_t(n));
  // Runs on across VOBUs and cells, so the grid of audio frames stays unbroken from the stream's
  // first sample.
  st.lpcmSamples += static_cast<std::int64_t>(n / align);
  std::uint32_t sector = std::max<std::uint32_t>(FCurrent->rec.Sector_Size, 1);
  finishPack(p, PKTT_AUDIO);
  noteAudioPack(st, sector);
}

// Empties an audio stream at the end of a cell, padding its last pack, and resets the frame
// bookkeeping so that the next packet starts a fresh pack with its own time.
void TDvdMultiplexer::flushAudio(TStreamInfo& st)
{
  if (!st.buffer.empty()) {
    if (IsLpcm(st.codec)) {
      while (!st.buffer.empty())
        writeLpcmPack(st, st.buffer.size());
    } else if (st.codec == AV_CODEC_ID_DTS && st.dtsExact == 1 && st.buffer.size() <= 2013) {
      std::vector<std::uint8_t> single = std::move(st.buffer);
      st.buffer.clear();
      writeDtsPack(st, single, true, 1);
    } else {
      std::size_t taken = 0;
      writeFramedAudioPack(st, {}, 0, true, st.sector_dts, taken);
    }
  }
  st.buffer.clear();
  st.nb_frame_headers = 0;
  st.first_access_pointer = 0;
  st.sector_dts = 0;
}

void TDvdMultiplexer::End()
{
  if (!FAvpi) return;
  auto& ts = *FTitleSet;
  if (flush_type == FLT_DROP_UNWRITTEN_GOPS) {
    FAvpi->clear();
  } else {
    // Groups still queued are written in list order, without moving a picture to the front.
    while (FAvpi->Flush())
      writeGop(FAvpi->In_gop_list(), false);
  }
  if (FCurrent) {
    if (flush_type == FLT_NORMAL) {
      FWriter->Set_Last_Of_VOB(*FCurrent, false, Fout);
      tmux_cell* cell = FCurrent->rec.cell;
      flushVobu(*FCurrent, true);
      FCurrent = nullptr;
      FWriter->flush_vobus_to_disk(*cell, true, Fout);
    } else {
      // Modes other than FLT_NORMAL end here: the open VOBU is forgotten and the title set's VOB
      // list emptied. FCurrent came from FWriter, so it is let go before the writer forgets its
      // VOBUs.
      FCurrent = nullptr;
      FWriter->Forget();
      ts.Init();
      ts.vob_list.clear();
    }
  }
  // One past the last sector: a stream of 1000 sectors, LBA 0 to 999, gives 1000.
  ts.ending_lba = static_cast<std::uint32_t>(Fout.Size() / std::int64_t(kSectorSize));
  FInfo.clear();
  // With the interleaver gone, another End or a late WritePacket returns at once until Begin runs
  // again.
  FAvpi.reset();
}

} // namespace qv
