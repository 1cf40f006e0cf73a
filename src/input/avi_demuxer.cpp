/*
 * Reads AVI files through an index built up front, and presents them to libavformat as streams and
 * packets. The probe runs the same header reading as the real opening. Opening creates one
 * AVStream for each AVI stream with a known format and fills in its codec parameters, decoding a
 * picture where the header does not tell the pixel format. After that, reading and seeking share
 * one cursor into the index: reading delivers the entry under it and steps on, seeking only places
 * it. AVI stream numbers and libavformat indices can differ, so a table filled on opening links
 * the two.
 */
#include "input/avi_demuxer.h"

#include "foundation/iso639.h"
#include "input/ffmpeg_binding.h"
#include "subtitles/subtitle_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

namespace qv {

namespace {

// Packs four characters with the first in the lowest byte, as a little-endian read of the file
// gives them. The array size of 5 admits only four characters plus the terminator. The step
// through uint8_t keeps characters above 0x7F from spreading their sign into the other bytes.
constexpr std::uint32_t Tag(const char (&s)[5])
{
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Uncompressed layouts, so that a decoder knows the frame before it sees one.
int PixelFormat(const TAviStream& st)
{
  const std::uint32_t c = st.compression;
  // Without a compression tag the bit count alone decides the layout.
  if (c == 0) {
    switch (st.bit_count) {
    case 4:
    case 8:
      return AV_PIX_FMT_PAL8;
    case 15:
    case 16:
      return AV_PIX_FMT_RGB555LE; // 16-bit BI_RGB is 5-5-5
    case 24:
      return AV_PIX_FMT_BGR24;
    case 32:
      return AV_PIX_FMT_BGRA;
    default:
      return AV_PIX_FMT_NONE;
    }
  }
  struct Row
  {
    std::uint32_t tag;
    int fmt;
  };
  static const Row rows[] = {
      {Tag("RGB\x0f"), AV_PIX_FMT_RGB555LE}, {Tag("BGR\x0f"), AV_PIX_FMT_BGR555LE},
      {Tag("RGB\x10"), AV_PIX_FMT_RGB565LE}, {Tag("BGR\x10"), AV_PIX_FMT_BGR565LE},
      {Tag("Y800"), AV_PIX_FMT_GRAY8},       {Tag("  Y8"), AV_PIX_FMT_GRAY8},
      {Tag("GREY"), AV_PIX_FMT_GRAY8},       {Tag("I420"), AV_PIX_FMT_YUV420P},
      {Tag("YV12"), AV_PIX_FMT_YUV420P},     {Tag("IYUV"), AV_PIX_FMT_YUV420P},
      {Tag("Y411"), AV_PIX_FMT_YUV411P},     {Tag("Y41B"), AV_PIX_FMT_YUV411P},
      {Tag("P422"), AV_PIX_FMT_YUV422P},     {Tag("Y42B"), AV_PIX_FMT_YUV422P},
      {Tag("V422"), AV_PIX_FMT_UYVY422},     {Tag("HDYC"), AV_PIX_FMT_UYVY422},
      {Tag("UYVY"), AV_PIX_FMT_UYVY422},     {Tag("2vuy"), AV_PIX_FMT_UYVY422},
      {Tag("Y422"), AV_PIX_FMT_YUYV422},     {Tag("YUY2"), AV_PIX_FMT_YUYV422},
      {Tag("YVU9"), AV_PIX_FMT_YUV410P},
  };
  for (const auto& r : rows)
    if (r.tag == c) return r.fmt;
  // For a video stream this answer makes read_header decode a picture to find the format.
  return AV_PIX_FMT_NONE;
}

// Copies the codec's setup bytes into memory that belongs to the parameters and is freed with
// them. The zeroed padding after the data is required by libavcodec, whose bit readers may run
// past the end. False means only that the allocation failed; no bytes at all is a success.
bool SetExtradata(AVCodecParameters* p, const std::vector<std::uint8_t>& bytes)
{
  if (bytes.empty()) return true;
  p->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!p->extradata) return false;
  std::memcpy(p->extradata, bytes.data(), bytes.size());
  p->extradata_size = int(bytes.size());
  return true;
}

// MPEG-4 family video whose index marks every frame key: the picture header says better.
bool KeyFromBitstream(int mode, const std::uint8_t* d, int size, bool key)
{
  // Modes 1 and 3 replace the index's flag by what the picture says, while mode 2 can only
  // withdraw it. Data too short to judge keeps the flag.
  switch (mode) {
  case 1: // MS-MPEG4 v2/v3: picture type in the top two bits, I = 00
    return size >= 4 ? (AV_RB32(d) & 0x40000000u) == 0 : key;
  case 2: { // MPEG-4 Visual: the coding type after the first VOP start code
    // The search is limited to the first 256 bytes, and i + 4 stays below the end because the byte
    // after the start code is read too. A byte of 0x10 there has 00 on top and stays a key frame;
    // 0x50 has 01 and does not.
    const int end = std::min(size, 256);
    for (int i = 0; i + 4 < end; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) return key && (d[i + 4] >> 6) == 0;
    return key;
  }
  case 3: // MS-MPEG4 v1
    return size >= 5 ? (d[4] & 0x02) == 0 : key;
  default:
    return key;
  }
}

// Learns the picture layout of compressed video from its first decoded picture, as FFmpeg's
// stream probing would: the picture chain is set up from it before decoding starts.
void FillPictureFormat(AVStream* st, const std::vector<TAviIndexEntry>& index, TAviByteReader& reader)
{
  AVCodecParameters* p = st->codecpar;
  const AVCodec* dec = avcodec_find_decoder(p->codec_id);
  if (!dec) return;
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (ctx && pkt && frame && avcodec_parameters_to_context(ctx, p) >= 0) {
    // Frame threading would hold pictures back, and the loop below wants one as soon as a packet
    // yields it.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, dec, nullptr) >= 0) {
      int tried = 0;
      bool got = false;
      for (const auto& e : index) {
        // st->id holds the AVI stream number, which read_header must have set before this call.
        if (e.stream_id != st->id || e.empty) continue;
        // Gives up after 64 packets, so that an undecodable stream does not cost a pass through
        // the whole file.
        if (++tried > 64 || av_new_packet(pkt, int(e.size)) < 0) break;
        if (!reader.seek(e.file_ofs) || reader.read(pkt->data, int(e.size)) != int(e.size)) break;
        pkt->flags = e.keyframe ? AV_PKT_FLAG_KEY : 0;
        // A packet that fails or yields no picture yet is no reason to stop; the next one is fed
        // to the same decoder.
        if (avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, frame) >= 0) got = true;
        av_packet_unref(pkt);
        if (got) break;
      }
      // The pixel format is taken from the picture, but size and aspect ratio only where the
      // header left them open.
      if (got) {
        p->format = frame->format;
        if (p->width <= 0 || p->height <= 0) {
          p->width = frame->width;
          p->height = frame->height;
        }
        if (p->sample_aspect_ratio.num == 0 && frame->sample_aspect_ratio.num > 0)
          p->sample_aspect_ratio = st->sample_aspect_ratio = frame->sample_aspect_ratio;
      }
    }
  }
  // These calls accept null pointers, so they also serve when an allocation above failed. A packet
  // still filled after a failed read is released here as well.
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

} // namespace

int AviProbe(const AVProbeData* p)
{
  // Twelve bytes hold the RIFF tag, the size and the form type compared below.
  if (!p || !p->buf || p->buf_size < 12) return 0;
  const std::uint8_t* b = p->buf;
  if (std::memcmp(b, "RIFF", 4) != 0) return 0; // "ON2 " files are FFmpeg's
  if (std::memcmp(b + 8, "AVI ", 4) != 0 && std::memcmp(b + 8, "AVI\x19", 4) != 0) return 0;
  // Accept only what the header reading takes too: a refusal there would leave the file
  // without a reader, since FFmpeg's is not asked once this one has won.
  TAviMemoryReader mem(b, std::size_t(p->buf_size));
  TAviIndexReader header(mem);
  // 100 is libavformat's highest probe score.
  return header.ReadHeaderLists() == TAviIndexReader::AVI_OK ? 100 : 0;
}

int TAviDemuxer::read_header(AVFormatContext* s, void*)
{
  // The index is built by reading through pb, so a context without one cannot be opened.
  if (!s || !s->pb) return AVERROR(EINVAL);
  reader_ = std::make_unique<TAviIoReader>(s->pb);
  idx_ = std::make_unique<TAviIndexReader>(*reader_, s);
  if (idx_->ReadHeaderLists() != TAviIndexReader::AVI_OK) return AVERROR_INVALIDDATA;
  idx_->BuildIndex();

  // These tables are indexed by AVI stream number, and -1 marks a stream that gets no AVStream. If
  // stream 1 of three has no format, the table ends up as 0, -1, 1.
  av_stream_of_.assign(idx_->streams.size(), -1);
  palette_sent_.assign(idx_->streams.size(), false);
  reorders_.assign(idx_->streams.size(), false);
  for (const TAviStream& a : idx_->streams) {
    if (!a.has_format) continue;
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    av_stream_of_[std::size_t(a.id)] = st->index;
    // Keeps the way back from the AVStream to the AVI number, which read_seek needs to compare
    // with index entries.
    st->id = a.id;
    st->time_base = a.time_base;
    st->start_time = a.start_time;
    st->duration = a.duration;
    std::int64_t frames = 0;
    for (const auto& e : idx_->index)
      if (e.stream_id == a.id) ++frames;
    st->nb_frames = frames;
    for (const auto& [key, value] : a.metadata) {
      av_dict_set(&st->metadata, key.c_str(), value.c_str(), 0);
      // A stream named after a language ("English", "deu") is in that language.
      PISO639_Table row = nullptr;
      if (FindIso639(value, row) && row && row != Iso639Unspecified()) {
        // Takes exactly three characters, so the table's code needs no terminator.
        const std::string code(row->Iso639_2, 3);
        // A language already in the dictionary wins over one derived from a name.
        av_dict_set(&st->metadata, "language", code.c_str(), AV_DICT_DONT_OVERWRITE);
      }
    }
    AVCodecParameters* p = st->codecpar;
    p->codec_id = AVCodecID(a.codec_id);
    switch (a.media) {
    case EAviMedia::Video:
      p->codec_type = AVMEDIA_TYPE_VIDEO;
      p->codec_tag = a.compression;
      p->width = a.width;
      p->height = a.height;
      p->bits_per_coded_sample = a.bit_count;
      // The header's bit count is the stored pixels' only for raw video: a compressed codec takes
      // a raw sample size above 8 for a high bit depth (the H.263 family then picks no picture
      // format at all, and DivX 3, WMV 2 or H.263 files would not decode).
      if (p->codec_id == AV_CODEC_ID_RAWVIDEO) p->bits_per_raw_sample = a.bit_count;
      p->format = PixelFormat(a);
      if (a.sample_aspect.num > 0 && a.sample_aspect.den > 0) {
        p->sample_aspect_ratio = a.sample_aspect;
        st->sample_aspect_ratio = a.sample_aspect;
      }
      if (a.time_base.num > 0) {
        // One tick is one picture, so the rate is the inverse of the time base: 1/25 becomes 25/1.
        st->avg_frame_rate = av_inv_q(a.time_base);
        st->r_frame_rate = st->avg_frame_rate;
      }
      break;
    case EAviMedia::Audio: {
      p->codec_type = AVMEDIA_TYPE_AUDIO;
      p->codec_tag = a.wFormatTag;
      // The header field is unsigned with 32 bits and could turn negative in an int.
      p->sample_rate = int(std::min<std::uint32_t>(a.nSamplesPerSec, INT_MAX));
      av_channel_layout_default(&p->ch_layout, a.nChannels);
      p->block_align = a.nBlockAlign;
      // Widened before the multiplication, which could overflow 32 bits. 192000 bytes per second
      // become 1536000 bits.
      p->bit_rate = std::int64_t(a.nAvgBytesPerSec) * 8;
      p->bits_per_coded_sample = a.wBitsPerSample;
      // The decoder's first listed format stands in until decoding shows the real one.
      if (const AVCodec* dec = avcodec_find_decoder(p->codec_id); dec && dec->sample_fmts)
        p->format = dec->sample_fmts[0];
      break;
    }
    case EAviMedia::Subtitle:
      p->codec_type = AVMEDIA_TYPE_SUBTITLE;
      break;
    default:
      p->codec_type = AVMEDIA_TYPE_DATA;
      break;
    }
    // Must come before the trial decoding below, which copies these parameters into its decoder.
    if (!SetExtradata(p, a.extradata)) return AVERROR(ENOMEM);
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
        d && p->codec_type == AVMEDIA_TYPE_VIDEO)
      reorders_[std::size_t(a.id)] = (d->props & AV_CODEC_PROP_REORDER) != 0;
    // Needed only where the tag and bit count gave no layout, which spares raw video the decoding.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->format == AV_PIX_FMT_NONE)
      FillPictureFormat(st, idx_->index, *reader_);
  }
  s->duration = idx_->duration;
  s->start_time = 0;
  // Trial decoding may have left the reader anywhere in the file.
  reader_->seek(idx_->movi_start);
  cursor_ = 0;
  return 0;
}

// Delivers the entry under the cursor, passing over empty ones, streams without an AVStream and
// subtitles that render to nothing. For data read from the file the cursor moves on only once the
// packet is complete, so after an error it still points at the same entry.
int TAviDemuxer::read_packet(AVFormatContext*, AVPacket* pkt)
{
  if (!idx_) return AVERROR(EINVAL);
  auto& index = idx_->index;
  for (;;) {
    while (cursor_ < index.size() && index[cursor_].empty)
      ++cursor_;
    if (cursor_ >= index.size()) return AVERROR_EOF;
    TAviIndexEntry& e = index[cursor_];
    const TAviStream& a = idx_->streams[e.stream_id];
    const int si = av_stream_of_[e.stream_id];
    if (si < 0) {
      ++cursor_;
      continue;
    }
    // Such an entry gets its data from a parsed subtitle frame, not from the file position.
    if (e.subtitle >= 0) {
      // Steps on before rendering, because the continue below would otherwise meet the same entry
      // for ever.
      ++cursor_;
      std::string text;
      TAbstractSubtitleFrame* f = a.stt && e.subtitle < a.stt->Count() ? a.stt->frame(e.subtitle) : nullptr;
      if (!f || !f->RenderText(text)) continue;
      const int r = av_new_packet(pkt, int(text.size()));
      if (r < 0) return r;
      std::memcpy(pkt->data, text.data(), text.size());
      pkt->stream_index = si;
      pkt->pts = pkt->dts = f->FromMs;
      pkt->duration = f->DurationMs;
      // The text was rendered in memory, so the packet has no byte position to report.
      pkt->pos = -1;
      pkt->flags = AV_PKT_FLAG_KEY;
      return 0;
    }
    if (!reader_->seek(e.file_ofs)) return AVERROR(EIO);
    const int r = av_new_packet(pkt, int(e.size));
    if (r < 0) return r;
    const int got = reader_->read(pkt->data, int(e.size));
    if (got != int(e.size)) {
      av_packet_unref(pkt);
      return AVERROR(EIO);
    }
    // The corrected flag is stored in the index, so each entry is examined once and later seeks
    // see the better value.
    if (a.media == EAviMedia::Video && !e.fixed) {
      e.keyframe = KeyFromBitstream(a.idxfix_divx, pkt->data, pkt->size, e.keyframe);
      e.fixed = true;
    }
    if (a.bottom_up) FlipRows(pkt->data, std::size_t(pkt->size), a.row_bytes, std::uint32_t(a.height));
    if (a.media == EAviMedia::Video && a.bit_count <= 8 && a.compression == 0 &&
        !palette_sent_[e.stream_id] && !a.extradata.empty()) {
      // Palettised frames: the palette rides along with the first packet, as FFmpeg expects.
      palette_sent_[e.stream_id] = true;
      if (auto* pal = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
        std::memset(pal, 0, AVPALETTE_SIZE);
        // Each colour takes four bytes: 64 bytes of extradata give 16 colours, and the rest of the
        // 256 stay zero. The loop sets the top byte to 0xFF, which makes the colours opaque.
        const std::size_t colours = std::min<std::size_t>(a.extradata.size() / 4, 256);
        for (std::size_t i = 0; i < colours; ++i)
          AV_WN32(pal + 4 * i, 0xFF000000u | AV_RL32(a.extradata.data() + 4 * i));
      }
    }
    pkt->stream_index = si;
    pkt->dts = e.dts;
    // AVI stores pictures in decoding order: where a codec reorders them, a packet's showing
    // time is not its decoding time, and the decoder works it out.
    pkt->pts = reorders_[e.stream_id] ? AV_NOPTS_VALUE : e.dts;
    // A picture lasts one tick of its time base; 0 tells libavformat that the length of an audio
    // packet is not known.
    pkt->duration = a.media == EAviMedia::Audio ? 0 : 1;
    pkt->pos = e.file_ofs;
    pkt->flags = e.keyframe ? AV_PKT_FLAG_KEY : 0;
    ++cursor_;
    return 0;
  }
}

// Finds a first position by byte offset or by time, then moves from there to an entry that reading
// can start at. Only the cursor changes, as read_packet seeks in the file for each packet itself.
// A missing or empty index gives -1.
int TAviDemuxer::read_seek(AVFormatContext* s, int stream_index, std::int64_t ts, int flags)
{
  if (!idx_ || !s) return -1;
  const auto& index = idx_->index;
  if (index.empty()) return -1;
  int stream = -1; // AVI stream number
  if (flags & AVSEEK_FLAG_BYTE) {
    std::size_t i = 0;
    // Stops at the first entry that ends at or after the offset. One at 1000 with 200 bytes is
    // still chosen for 1200.
    while (i < index.size() && index[i].file_ofs + std::int64_t(index[i].size) < ts)
      ++i;
    if (i >= index.size()) return -1;
    cursor_ = i;
  } else {
    if (stream_index >= 0 && unsigned(stream_index) < s->nb_streams) {
      AVStream* st = s->streams[stream_index];
      stream = st->id;
      // Index times are compared in microseconds, so tick 50 of a 1/25 stream becomes 2000000.
      // Without a stream the time is already in that unit.
      ts = av_rescale_q(ts, st->time_base, AVRational{1, AV_TIME_BASE});
    } else {
      // A time on the file's clock: land on a picture the decoder can start from.
      for (const auto& a : idx_->streams)
        if (a.media == EAviMedia::Video && a.has_format) {
          stream = a.id;
          break;
        }
    }
    // The binary search relies on the index being sorted by scaled_dts. A time after the last
    // entry puts the cursor one past the end.
    cursor_ = std::size_t(
        std::lower_bound(index.begin(), index.end(), ts,
                         [](const TAviIndexEntry& e, std::int64_t t) { return e.scaled_dts < t; }) -
        index.begin());
  }
  // An entry qualifies if it has data, belongs to the wanted stream and is a key frame, or any
  // frame where the caller allows that. A stream of -1, as after a byte seek, accepts entries of
  // any stream.
  auto fits = [&](const TAviIndexEntry& e) {
    if (e.empty) return false;
    if (stream >= 0 && e.stream_id != stream) return false;
    return e.keyframe || (flags & AVSEEK_FLAG_ANY);
  };
  if (flags & AVSEEK_FLAG_BACKWARD) {
    // The cursor may stand one past the end, so it is pulled back to the last entry first.
    std::size_t i = std::min(cursor_, index.size() - 1);
    for (;; --i) {
      if (fits(index[i])) {
        cursor_ = i;
        break;
      }
      // The index is unsigned, so zero has to be caught before the decrement wraps round. With
      // nothing suitable on the way back, reading starts at the beginning.
      if (i == 0) {
        cursor_ = 0;
        break;
      }
    }
  } else {
    // If nothing suitable follows, the cursor ends behind the last entry and the next read reports
    // the end of the file.
    while (cursor_ < index.size() && !fits(index[cursor_]))
      ++cursor_;
  }
  return 0;
}

const TOwnInputFormat& AviInputFormat()
{
  // A function-local static is built on first use and keeps its address until the program ends,
  // which matters because its address is what gets registered. The lambda makes a new demuxer for
  // each call, owned by the caller.
  static const TOwnInputFormat format{"AVI", "Microsoft AVI (RIFF) format", "avi", &AviProbe, [] {
                                        return std::unique_ptr<IOwnDemuxer>(std::make_unique<TAviDemuxer>());
                                      }};
  return format;
}

void RegisterAviDemuxer()
{
  RegisterInputFormat(&AviInputFormat(), true);
}

} // namespace qv
