/*
 * Reads RealMedia files for FFmpeg, joining video fragments into frames and putting interleaved
 * audio back in order. read_header walks the chunks up to the packet data, creates the streams and
 * loads the index. After that read_packet alternates between two steps: BuildReady hands out a
 * finished entry of queue_, and ReadDataPacket reads one more packet from the file and passes its
 * payload to AssembleVideo or GatherAudio, which fill queue_. The stream number used in the file
 * ties streams, index and queue entries together. read_seek picks a place from the index and drops
 * whatever was half gathered.
 */
#include "input/realmedia_demuxer.h"

#include "input/ffmpeg_binding.h"
#include "input/fourcc.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qv {

namespace {

// Takes exactly four characters plus the terminating zero, so a tag of another length does not
// compile. The result is compared with words read little-endian (avio_rl32, le32), not with
// big-endian ones.
constexpr std::uint32_t Tag(const char (&t)[5])
{
  return MakeFourCC(t[0], t[1], t[2], t[3]);
}

// A group larger than this is refused: real streams use a few kilobytes.
constexpr std::int64_t kMaxGroupBytes = 16 << 20;
// BuildReady stores the number of slices less one in a single byte, so 256 slices, stored as 255,
// are the most a frame can carry.
constexpr int kMaxSlices = 256;

// Checked big-endian reading over bytes held in memory; past the end it gives zeros and
// remembers that it ran short.
class TByteView
{
public:
  // The view does not own the bytes; they must outlive it.
  TByteView(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return pos_ < n_ ? n_ - pos_ : 0; }
  const std::uint8_t* here() const { return d_ + std::min(pos_, n_); }
  // Take moves the place first and the value is then fetched from behind it, which is why the
  // readers index back from pos_.
  std::uint32_t u8() { return Take(1) ? d_[pos_ - 1] : 0; }
  std::uint32_t be16() { return Take(2) ? (d_[pos_ - 2] << 8) | d_[pos_ - 1] : 0; }
  std::uint32_t be32()
  {
    if (!Take(4)) return 0;
    const std::uint8_t* p = d_ + pos_ - 4;
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
  std::uint32_t le32()
  {
    if (!Take(4)) return 0;
    const std::uint8_t* p = d_ + pos_ - 4;
    return (std::uint32_t(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
  }
  void skip(std::size_t n) { Take(n); }
  // When fewer than n bytes are left the text is what there is, and the view is marked as short.
  std::string text(std::size_t n)
  {
    const std::size_t k = std::min(n, left());
    std::string s(reinterpret_cast<const char*>(here()), k);
    Take(n);
    return s;
  }

private:
  // A read that does not fit moves the place to the end and clears ok_ for good. A caller can
  // therefore read a whole run of fields and test ok() once afterwards.
  bool Take(std::size_t n)
  {
    if (n > left()) {
      pos_ = n_;
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Pairs of blocks to exchange, out of the 96 blocks numbered 0 to 95 in a group. No block occurs
// twice, so running the whole table a second time restores the input; blocks not listed stay where
// they are.
const int kSiprSwaps[38][2] = {{0, 63},  {1, 22},  {2, 44},  {3, 90},  {5, 81},  {7, 31},  {8, 86},  {9, 58},
                               {10, 36}, {12, 68}, {13, 39}, {14, 73}, {15, 53}, {16, 69}, {17, 57}, {19, 88},
                               {20, 34}, {21, 71}, {24, 46}, {25, 94}, {26, 54}, {28, 75}, {29, 50}, {32, 70},
                               {33, 92}, {35, 74}, {38, 85}, {40, 56}, {42, 87}, {43, 65}, {45, 59}, {48, 79},
                               {49, 93}, {51, 89}, {55, 95}, {61, 76}, {67, 83}, {77, 80}};

} // namespace

// Reads a number of two or four bytes and moves pos and remaining along together. If either of the
// top two bits is set, the low 14 bits are the value: 0x4123 gives 0x123. If both are clear, two
// more bytes form the lower half: 00 01 00 00 gives 65536. With fewer than two bytes remaining it
// returns 0 and consumes nothing.
std::uint32_t RmGetNum(const std::uint8_t* d, std::int64_t& remaining, std::size_t& pos)
{
  if (remaining < 2) return 0;
  const std::uint32_t v = (std::uint32_t(d[pos]) << 8) | d[pos + 1];
  pos += 2;
  remaining -= 2;
  if ((v & 0xC000) || remaining < 2) return v & 0x3FFF;
  const std::uint32_t w = (std::uint32_t(d[pos]) << 8) | d[pos + 1];
  pos += 2;
  remaining -= 2;
  return (v << 16) | w;
}

// Exchanges blocks of bs half-bytes within buf. Half-byte x lies in byte x / 2, the low four bits
// for an even x and the high four for an odd one, so blocks may begin in the middle of a byte.
void RmSiprReorder(std::uint8_t* buf, std::size_t size, int bs)
{
  if (bs <= 0) return;
  auto nibble = [buf](std::size_t x) { return (buf[x >> 1] >> (4 * (x & 1))) & 0xF; };
  auto put = [buf](std::size_t x, int v) {
    const int shift = int(4 * (x & 1));
    buf[x >> 1] = std::uint8_t((buf[x >> 1] & ~(0xF << shift)) | (v << shift));
  };
  for (const auto& pair : kSiprSwaps) {
    std::size_t i = std::size_t(bs) * std::size_t(pair[0]);
    std::size_t o = std::size_t(bs) * std::size_t(pair[1]);
    for (int j = 0; j < bs; ++j, ++i, ++o) {
      // Stops at the first half-byte outside the buffer; exchanges already made remain.
      if ((std::max(i, o) >> 1) >= size) return;
      const int x = nibble(i), y = nibble(o);
      put(o, x);
      put(i, y);
    }
  }
}

// Besides the tag, the upper two bytes of the big-endian header size must be zero, which means a
// header below 64 KB. More than six bytes are needed for the test.
int RmProbe(const AVProbeData* pd)
{
  if (!pd || !pd->buf || pd->buf_size <= 6) return 0;
  const std::uint8_t* b = pd->buf;
  return std::memcmp(b, ".RMF", 4) == 0 && b[4] == 0 && b[5] == 0 ? 100 : 0;
}

namespace {

// One stream of the file, with the interleaving numbers from its audio header. sub_packet_count is
// the number of payloads already placed in the present audio group; 0 means that the next payload
// begins a group.
struct TRmStream
{
  AVStream* st = nullptr;
  bool audio = false;
  int codec = AV_CODEC_ID_NONE;
  std::uint32_t interleaver = 0;
  int sub_packet_size = 0, sub_packet_h = 0, audio_frame_size = 0, coded_frame_size = 0;
  int sub_packet_count = 0;
  bool refused = false; // payloads skipped
};

// A video frame or audio group being put together. total is the size expected and current the
// bytes received so far. full means ready to be handed out, which can happen before current
// reaches total when the next frame or group begins early. rm_stream is the number in the file,
// stream_index the one FFmpeg knows.
struct TRmPacket
{
  std::vector<std::uint8_t> buf;
  std::size_t total = 0, current = 0;
  bool full = false, key = false, video = false;
  int stream_index = 0, rm_stream = 0;
  std::int64_t ts = 0, pos = -1;
  std::vector<std::uint32_t> slices; // start of each fragment in the frame
};

// A time in milliseconds and the absolute file position of the packet header that belongs to it.
struct TIndexEntry
{
  std::int64_t ts = 0, pos = 0;
};

// Pointers into queue_ are fetched anew with LastOpen for each payload and not kept, because the
// erase in BuildReady may move the entries.
class TRealMediaDemuxer : public IOwnDemuxer
{
public:
  int read_header(AVFormatContext* s, void*) override
  {
    s_ = s;
    pb_ = s->pb;
    if (!pb_) return AVERROR(EINVAL);
    std::uint8_t fh[18];
    if (avio_read(pb_, fh, 8) != 8 || std::memcmp(fh, ".RMF", 4) != 0) return AVERROR_INVALIDDATA;
    const std::uint32_t header_size = Be32(fh + 4);
    avio_skip(pb_, 2); // version
    // The header's own size tells how wide the field after the version is. 4 + 4 + 2 + 2 + 4 makes
    // 16 bytes; with the wider field 4 + 4 + 2 + 4 + 4 makes 18.
    if (header_size == 16)
      avio_skip(pb_, 2);
    else
      avio_skip(pb_, 4);
    const std::uint32_t chunks = avio_rb32(pb_);
    int result = 0;
    bool data_seen = false;
    // The chunk count of the file header is not relied on: writers disagree on what it counts.
    (void)chunks;
    // Ends at the data, at the end of the file or at the first negative result. The count bounds
    // the walk over a file made of endless tiny chunks.
    for (int n = 0; n < 100000 && result == 0 && !avio_feof(pb_); ++n) {
      const std::int64_t p = avio_tell(pb_);
      const std::uint32_t tag = avio_rl32(pb_);
      const std::uint32_t size = avio_rb32(pb_);
      avio_skip(pb_, 2);
      if (avio_feof(pb_)) break;
      AvLogFormat(s, AV_LOG_DEBUG, "real: chunk %s (%x) (size: 0x%x, ofs: 0x%x)",
                  {FourCCToText(tag), tag, size, p});
      // The size includes the ten bytes of tag, size and version just read. A smaller one would
      // make size - 10 below wrap around to a huge number.
      if (size < 10) {
        AvLogFormat(s, AV_LOG_ERROR, "real: invalid chunksize! (%d)", {size});
        break;
      }
      const std::int64_t end = p + std::int64_t(size);
      // The packets begin 18 bytes into the chunk: the ten already read and these eight. The walk
      // ends here, so data_pos_ is the start of the first data chunk.
      if (tag == Tag("DATA")) {
        avio_skip(pb_, 8); // packet count, next data header
        data_pos_ = avio_tell(pb_);
        data_seen = true;
        break;
      }
      if (tag != Tag("PROP") && tag != Tag("CONT") && tag != Tag("MDPR")) {
        if (avio_seek(pb_, end, SEEK_SET) < 0) break;
        continue;
      }
      // Header chunks are small; a size beyond this is damage, and what it promises is not read.
      std::vector<std::uint8_t> body(std::min<std::size_t>(size - 10, 1 << 20));
      const int got = avio_read(pb_, body.data(), int(body.size()));
      body.resize(std::size_t(std::max(got, 0)));
      TByteView v(body.data(), body.size());
      if (tag == Tag("PROP")) {
        v.skip(16);
        v.be32(); // packets
        duration_ms_ = v.be32();
        v.be32(); // preroll
        // Zero means no index. Otherwise it also marks the end of the packets: ReadDataPacket and
        // ScanIndex stop on reaching it.
        index_offset_ = v.be32();
        v.be32(); // data offset
        v.be16(); // streams
        const std::uint32_t flags = v.be16();
        if (flags & 1) AvLogText(s, AV_LOG_INFO, "real flags: [Save allowed]");
        if (flags & 2) AvLogText(s, AV_LOG_INFO, "real flags: [Perfect play (more buffers)]");
        if (flags & 4) AvLogText(s, AV_LOG_INFO, "real flags: [live broadcast]");
      } else if (tag == Tag("CONT")) {
        for (std::string* t : {&title_, &author_, &copyright_, &comment_})
          *t = v.text(v.be16());
      } else if (tag == Tag("MDPR")) {
        result = ReadStreamHeader(v);
      }
      // Goes to the end given by the chunk's size, however much of the body was read or
      // understood.
      avio_seek(pb_, end, SEEK_SET);
    }
    // Milliseconds to the microseconds in which FFmpeg keeps a file's duration.
    if (duration_ms_ > 0) s->duration = std::int64_t(duration_ms_) * 1000;
    const std::pair<const char*, std::string*> texts[] = {
        {"title", &title_}, {"author", &author_}, {"copyright", &copyright_}, {"comment", &comment_}};
    // Done after the walk because the texts have two sources, the CONT chunk and a version 3 audio
    // header.
    for (const auto& [key, value] : texts)
      if (!value->empty()) av_dict_set(&s->metadata, key, value->c_str(), 0);
    if (result < 0) return result;
    if (s->nb_streams == 0) return AVERROR_INVALIDDATA; // nothing here the program can play
    ReadIndex();
    if (!data_seen) data_pos_ = 0;
    avio_seek(pb_, data_pos_, SEEK_SET);
    return 0;
  }

  // The queue is looked at before the end is tested, so packets finished by the last read still
  // come out after eof_ is set. ReadDataPacket may return 0 without finishing anything, hence the
  // loop.
  int read_packet(AVFormatContext* s, AVPacket* pkt) override
  {
    for (;;) {
      if (BuildReady(pkt)) return 0;
      if (eof_ || avio_feof(pb_)) return AVERROR_EOF;
      const int r = ReadDataPacket(s);
      if (r < 0) return r;
    }
  }

  // With AVSEEK_FLAG_BYTE ts is a file position, raised to the start of the packets if it lies
  // before them. Otherwise it is a time, looked up in the index. Without an index only a seek to
  // the beginning succeeds.
  int read_seek(AVFormatContext*, int stream_index, std::int64_t ts, int flags) override
  {
    std::int64_t target_pos = -1, target_ts = 0;
    if (flags & AVSEEK_FLAG_BYTE) {
      target_pos = std::max(ts, data_pos_);
    } else {
      // A negative stream index means the time is in microseconds, so 7000000 becomes 7000 ms.
      const std::int64_t ms = stream_index < 0 ? ts / 1000 : ts; // the streams count in ms
      ScanIndex();
      const std::vector<TIndexEntry>* idx = IndexFor(stream_index);
      if (!idx || idx->empty()) {
        if (ms > 0) return -1;
        target_pos = data_pos_;
      } else {
        // The last entry at or before the time, else the first.
        auto it = std::upper_bound(idx->begin(), idx->end(), ms,
                                   [](std::int64_t t, const TIndexEntry& e) { return t < e.ts; });
        // With entries at 0, 5000 and 10000 ms, a seek to 7000 finds 10000 as the first later
        // entry and steps back to 5000.
        const TIndexEntry& e = it == idx->begin() ? *it : *(it - 1);
        target_pos = e.pos;
        target_ts = e.ts;
      }
    }
    if (avio_seek(pb_, target_pos, SEEK_SET) < 0) return -1;
    // Open frames must go too, or fragments from the new place would be offered to them. Fragments
    // met before the next first fragment then find no open frame and are skipped.
    queue_.clear();
    // A group cut by the seek is begun anew.
    for (auto& [number, rs] : streams_)
      rs.sub_packet_count = 0;
    // Holds until the next packet header brings its own time.
    cur_timestamp_ = std::uint32_t(target_ts);
    eof_ = false;
    return 0;
  }

private:
  static std::uint32_t Be32(const std::uint8_t* p)
  {
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }

  // A description that is cut short or of an unknown kind gives 0 and adds no stream, so the rest
  // of the file can still be opened; its packets are dropped later because streams_ has no entry
  // for them. A negative result ends the opening.
  int ReadStreamHeader(TByteView& v)
  {
    const int number = int(v.be16());
    v.be32(); // max bit rate
    const std::uint32_t avg_bit_rate = v.be32();
    v.be32();
    v.be32(); // packet sizes
    const std::uint32_t start = v.be32();
    v.be32(); // preroll
    const std::uint32_t duration = v.be32();
    v.text(v.u8()); // stream name
    const std::string mime = v.text(v.u8());
    const std::uint32_t codec_size = v.be32();
    if (!v.ok()) return 0;
    // A view of its own keeps the codec readers inside the codec data, even when the stated size
    // is larger than the rest of the chunk.
    TByteView c(v.here(), std::min<std::size_t>(codec_size, v.left()));
    auto contains = [&mime](const char* what) { return mime.find(what) != std::string::npos; };
    if (mime.rfind("audio/", 0) == 0) {
      if (contains("x-pn-realaudio") || contains("x-pn-multirate-realaudio")) {
        if (c.be32() != 0x2E7261FD) {
          AvLogText(s_, AV_LOG_ERROR, "Audio: can't find .ra in codec data");
          return 0;
        }
        // There are three outcomes: null when no memory is left, an entry without st when the
        // number was already taken, and otherwise the new stream.
        TRmStream* rs = NewStream(number, true, start, duration, avg_bit_rate);
        if (!rs) return AVERROR(ENOMEM);
        if (!rs->st) return 0;
        return ReadAudioCodecData(*rs, c);
      }
      if (contains("X-MP3-draft-00"))
        AvLogText(s_, AV_LOG_ERROR, "real: X-MP3 track found but not supported");
      else if (contains("x-ralf-mpeg4"))
        AvLogText(s_, AV_LOG_ERROR, "real: lossless audio track found but not supported");
      else
        AvLogText(s_, AV_LOG_ERROR, "real: unknown audio track found");
      return 0;
    }
    if (mime.rfind("video/", 0) == 0 &&
        (contains("x-pn-realvideo") || contains("x-pn-multirate-realvideo"))) {
      c.be32(); // size
      if (c.le32() != Tag("VIDO")) {
        AvLogText(s_, AV_LOG_ERROR, "real: can't find VIDO in codec data");
        return 0;
      }
      TRmStream* rs = NewStream(number, false, start, duration, avg_bit_rate);
      if (!rs) return AVERROR(ENOMEM);
      if (!rs->st) return 0;
      return ReadVideoCodecData(*rs, c);
    }
    return 0;
  }

  // The first description of a number stands; a repeated one gets refused_, whose st is null. The
  // returned pointer stays valid when more streams are added, since a std::map does not move its
  // elements.
  TRmStream* NewStream(int number, bool audio, std::uint32_t start, std::uint32_t duration,
                       std::uint32_t bit_rate)
  {
    if (streams_.count(number)) {
      AvLogFormat(s_, AV_LOG_ERROR, "real: stream %d described twice", {number});
      return &refused_;
    }
    AVStream* st = avformat_new_stream(s_, nullptr);
    if (!st) return nullptr;
    // The file's number is kept as the id, by which IndexFor gets from FFmpeg's stream index to
    // index_.
    st->id = number;
    st->time_base = {1, 1000};
    st->start_time = start;
    st->duration = duration;
    st->codecpar->bit_rate = bit_rate;
    st->codecpar->codec_type = audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    if (!audio) st->codecpar->format = AV_PIX_FMT_YUV420P;
    TRmStream& rs = streams_[number];
    rs.st = st;
    rs.audio = audio;
    return &rs;
  }

  // Replaces earlier extradata. Zero bytes leave it empty and count as success. The zeroed padding
  // after the data is what FFmpeg's decoders require, since they may read past the end.
  static bool SetExtradata(AVCodecParameters* cp, const std::uint8_t* d, std::size_t n)
  {
    av_freep(&cp->extradata);
    cp->extradata_size = 0;
    if (n == 0) return true;
    cp->extradata = static_cast<std::uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!cp->extradata) return false;
    std::memcpy(cp->extradata, d, n);
    cp->extradata_size = int(n);
    return true;
  }

  // The stream stays in the list without a codec, and ReadDataPacket passes over its payloads.
  void Refuse(TRmStream& rs)
  {
    rs.refused = true;
    rs.codec = AV_CODEC_ID_NONE;
    rs.st->codecpar->codec_id = AV_CODEC_ID_NONE;
  }

  // Version 3 has a fixed format and ends early. Versions 4 and 5 give the interleaving numbers
  // that GatherAudio works with, then the codec's code and, for some codecs, its data. The fields
  // are read strictly in file order, so a skip left out would shift everything behind it.
  int ReadAudioCodecData(TRmStream& rs, TByteView& c)
  {
    AVCodecParameters* cp = rs.st->codecpar;
    const int version = int(c.be16());
    if (version == 3) {
      c.skip(16);
      std::string* texts[] = {&title_, &author_, &copyright_};
      for (std::string* t : texts) {
        std::string value = c.text(c.u8());
        // Texts found earlier take precedence over the ones in the audio header.
        if (t->empty()) *t = value;
      }
      if (c.u8() != 0) AvLogText(s_, AV_LOG_ERROR, "real: last header byte is not zero");
      c.u8();
      const int len = int(c.u8());
      if (len != 4) AvLogFormat(s_, AV_LOG_ERROR, "real: Audio FOURCC size is <> 4 (%d)", {len});
      const std::uint32_t fourcc = c.le32();
      if (len > 4) c.skip(std::size_t(len - 4));
      if (fourcc != Tag("lpcJ"))
        AvLogFormat(s_, AV_LOG_ERROR, "real: version 3 FOURCC \"%s\" is not \"lpcJ\"",
                    {FourCCToText(fourcc)});
      // Version 3 is always 14.4 kbit/s speech: 20-byte blocks of 160 samples at 8000 Hz.
      rs.codec = AV_CODEC_ID_RA_144;
      cp->codec_id = AV_CODEC_ID_RA_144;
      cp->codec_tag = fourcc;
      cp->sample_rate = 8000;
      av_channel_layout_uninit(&cp->ch_layout);
      av_channel_layout_default(&cp->ch_layout, 1);
      cp->format = AV_SAMPLE_FMT_S16;
      cp->block_align = 20;
      cp->frame_size = 160;
      return 0;
    }
    if (version != 4 && version != 5) {
      AvLogFormat(s_, AV_LOG_ERROR, "real: audio header version %d unknown", {version});
      Refuse(rs);
      return 0;
    }
    c.skip(2 + 4 + 4 + 2 + 4);
    c.be16(); // flavor
    rs.coded_frame_size = int(c.be32());
    c.skip(12);
    rs.sub_packet_h = int(c.be16());
    rs.audio_frame_size = int(c.be16());
    rs.sub_packet_size = int(c.be16());
    c.skip(2);
    if (version == 5) c.skip(6);
    cp->sample_rate = int(c.be16());
    c.skip(2);
    const int sample_size = int(c.be16());
    const int channels = int(c.be16());
    std::uint32_t fourcc = 0;
    if (version == 5) {
      rs.interleaver = c.le32();
      fourcc = c.le32();
    } else {
      // Version 4 writes both codes as strings with a length byte, the interleaver first. One
      // shorter than four characters leaves its code at 0.
      for (std::uint32_t* target : {&rs.interleaver, &fourcc}) {
        const std::string t = c.text(c.u8());
        if (t.size() >= 4) *target = MakeFourCC(t[0], t[1], t[2], t[3]);
      }
    }
    if (channels > 0 && channels <= 8) {
      av_channel_layout_uninit(&cp->ch_layout);
      av_channel_layout_default(&cp->ch_layout, channels);
    }
    switch (sample_size) {
    case 8:
      cp->format = AV_SAMPLE_FMT_U8;
      break;
    case 16:
      cp->format = AV_SAMPLE_FMT_S16;
      break;
    case 32:
      cp->format = AV_SAMPLE_FMT_S32;
      break;
    case 64:
      cp->format = AV_SAMPLE_FMT_DBL;
      break;
    default:
      break;
    }
    cp->codec_tag = fourcc;
    // Checks the group size before GatherAudio allocates by it and divides by sub_packet_size.
    // Both factors are 16-bit, so their product can exceed an int: with 65535 rows the division
    // gives 32768, and a frame size from 32768 up is an error that ends the opening. Other
    // unusable values refuse just this stream and return 0.
    auto group_check = [&]() -> int {
      const std::int64_t group = std::int64_t(rs.sub_packet_h) * rs.audio_frame_size;
      if (rs.sub_packet_h > 0 && 2147483647 / rs.sub_packet_h <= rs.audio_frame_size) {
        AvLogText(s_, AV_LOG_ERROR, "audio_framesize * sub_packet_h too large");
        return AVERROR(EIO);
      }
      // Groups the interleaving cannot describe are not read.
      if (rs.sub_packet_h <= 0 || rs.audio_frame_size <= 0 || group > kMaxGroupBytes ||
          (rs.interleaver == Tag("genr") && rs.sub_packet_size <= 0) ||
          (rs.interleaver == Tag("Int4") && rs.coded_frame_size <= 0)) {
        AvLogFormat(s_, AV_LOG_ERROR, "real: audio stream %d has an unusable interleaving group",
                    {rs.st->id});
        Refuse(rs);
      }
      return 0;
    };
    const bool with_data = fourcc == Tag("cook") || fourcc == Tag("atrc") || fourcc == Tag("sipr") ||
                           fourcc == Tag("raac") || fourcc == Tag("racp");
    std::int64_t data_len = 0;
    if (with_data) {
      c.skip(version == 5 ? 4 : 3);
      data_len = std::int32_t(c.be32());
      // A length that is negative or larger than what is left counts as no data, so the copies
      // below stay inside the view.
      if (!c.ok() || data_len < 0 || std::size_t(data_len) > c.left()) data_len = 0;
    }
    if (fourcc == Tag("dnet")) {
      rs.codec = AV_CODEC_ID_AC3;
      cp->block_align = rs.coded_frame_size;
    } else if (fourcc == Tag("14_4") || fourcc == Tag("lpcJ")) {
      // Speech blocks of 20 bytes, handed on as they come.
      rs.codec = AV_CODEC_ID_RA_144;
      cp->block_align = 20;
    } else if (fourcc == Tag("28_8")) {
      rs.codec = AV_CODEC_ID_RA_288;
      cp->block_align = rs.coded_frame_size;
      if (int r = group_check(); r < 0) return r;
    } else if (fourcc == Tag("cook") || fourcc == Tag("atrc") || fourcc == Tag("sipr")) {
      // The codec follows the FourCC whether or not codec data came along.
      rs.codec = fourcc == Tag("atrc")   ? AV_CODEC_ID_ATRAC3
                 : fourcc == Tag("sipr") ? AV_CODEC_ID_SIPR
                                         : AV_CODEC_ID_COOK;
      // With "genr" the unit that gets moved about is the sub-packet, so that is the decoder's
      // block; otherwise it is the coded frame.
      cp->block_align = rs.interleaver == Tag("genr") ? rs.sub_packet_size : rs.coded_frame_size;
      if (!SetExtradata(cp, c.here(), std::size_t(data_len))) return AVERROR(ENOMEM);
      if (int r = group_check(); r < 0) return r;
    } else if (fourcc == Tag("raac") || fourcc == Tag("racp")) {
      rs.codec = AV_CODEC_ID_AAC;
      // The first byte of the data is left out of the extradata. A length of 1 therefore leaves it
      // empty.
      if (data_len >= 1 && !SetExtradata(cp, c.here() + 1, std::size_t(data_len - 1))) return AVERROR(ENOMEM);
    } else {
      // The stream is still listed, but GatherAudio drops payloads whose codec it does not handle.
      rs.codec = AV_CODEC_ID_NONE;
      AvLogFormat(s_, AV_LOG_ERROR, "real: audio codec %s not supported", {FourCCToText(fourcc)});
    }
    if (!rs.refused) cp->codec_id = AVCodecID(rs.codec);
    return 0;
  }

  int ReadVideoCodecData(TRmStream& rs, TByteView& c)
  {
    AVCodecParameters* cp = rs.st->codecpar;
    const std::uint32_t fourcc = c.le32();
    cp->codec_tag = fourcc;
    // The rv decoders need the coded size up front.
    cp->width = int(c.be16());
    cp->height = int(c.be16());
    c.be16(); // bits per pixel
    c.be32();
    // A fixed-point number with 16 fractional bits: 0x00190000 is 1638400, and divided by 65536
    // that gives 25 frames per second. Zero leaves the rate unset.
    const std::uint32_t fps = c.be32(); // 16.16
    if (fps > 0) {
      const AVRational rate = av_d2q(fps / 65536.0, 1 << 20);
      rs.st->avg_frame_rate = rs.st->r_frame_rate = rate;
    }
    if (fourcc == Tag("RV10"))
      rs.codec = AV_CODEC_ID_RV10;
    else if (fourcc == Tag("RV20"))
      rs.codec = AV_CODEC_ID_RV20;
    else if (fourcc == Tag("RV30"))
      rs.codec = AV_CODEC_ID_RV30;
    else if (fourcc == Tag("RV40"))
      rs.codec = AV_CODEC_ID_RV40;
    else
      rs.codec = AV_CODEC_ID_NONE;
    cp->codec_id = AVCodecID(rs.codec);
    // Whatever follows the frame rate in the codec data becomes the extradata.
    if (!SetExtradata(cp, c.here(), c.left())) return AVERROR(ENOMEM);
    return 0;
  }

  // Follows the chain of INDX chunks, each holding the entries of one stream, and returns to the
  // place it started from. Entries for streams that were not created are left unread, which does
  // no harm because the next chunk is reached by its offset.
  void ReadIndex()
  {
    if (index_offset_ == 0) return;
    const std::int64_t back = avio_tell(pb_);
    std::int64_t at = index_offset_;
    for (int chunks = 0; chunks < 1024; ++chunks) {
      if (avio_seek(pb_, at, SEEK_SET) < 0) break;
      if (avio_rl32(pb_) != Tag("INDX")) {
        if (chunks == 0)
          AvLogFormat(s_, AV_LOG_ERROR, "Real: No index chunk where we expect one... (at %d)",
                      {index_offset_});
        break;
      }
      avio_rb32(pb_); // size
      const int version = int(avio_rb16(pb_));
      if (version != 0) AvLogFormat(s_, AV_LOG_ERROR, "Real: index table version is unknown (%d)", {version});
      const std::uint32_t entries = avio_rb32(pb_);
      const int number = int(avio_rb16(pb_));
      const std::uint32_t next = avio_rb32(pb_);
      auto it = streams_.find(number);
      if (it != streams_.end() && it->second.st) {
        auto& idx = index_[number];
        for (std::uint32_t e = 0; e < entries && !avio_feof(pb_); ++e) {
          avio_rb16(pb_);
          const std::uint32_t ts = avio_rb32(pb_);
          const std::uint32_t pos = avio_rb32(pb_);
          avio_rb32(pb_); // packet count
          // An entry cut off by the end of the file is not kept.
          if (avio_feof(pb_)) break;
          idx.push_back({ts, pos});
        }
        // The search in read_seek needs the entries in order of time; entries of equal time keep
        // their order in the file.
        std::stable_sort(idx.begin(), idx.end(),
                         [](const TIndexEntry& a, const TIndexEntry& b) { return a.ts < b.ts; });
      }
      // Chains that point backwards would never end.
      if (next == 0 || std::int64_t(next) <= at) break;
      at = next;
    }
    avio_seek(pb_, back, SEEK_SET);
  }

  // Files written without an INDX chunk: the key packets' places from one walk over the
  // packet headers, done at the first seek.
  void ScanIndex()
  {
    if (scanned_) return;
    // Set before the work, so a file in which nothing is found is not walked again at each seek.
    scanned_ = true;
    if (!index_.empty()) return;
    const std::int64_t back = avio_tell(pb_);
    if (avio_seek(pb_, data_pos_, SEEK_SET) >= 0) {
      for (;;) {
        const std::int64_t at = avio_tell(pb_);
        if (index_offset_ != 0 && at >= std::int64_t(index_offset_)) break;
        const int version = int(avio_rb16(pb_));
        const int length = int(avio_rb16(pb_));
        if (avio_feof(pb_)) break;
        // "DATA", the head of a further data chunk. Four of its 18 bytes have been read, so 14
        // remain.
        if (version == 0x4441 && length == 0x5441) {
          avio_skip(pb_, 14);
          continue;
        }
        if ((version == 0x494E && length == 0x4458) || length == 0xFF00 || version >= 2 || length < 12) break;
        const int number = int(avio_rb16(pb_));
        const std::uint32_t ts = avio_rb32(pb_);
        avio_r8(pb_);
        const int flags = avio_r8(pb_);
        if (flags & 2) {
          auto it = streams_.find(number);
          if (it != streams_.end() && it->second.st) index_[number].push_back({ts, at});
        }
        // The length counts the twelve header bytes read so far. The extra header byte of version
        // 1 lies within the length too, so the skip ends at the next packet for both versions.
        if (avio_skip(pb_, length - 12) < 0) break;
      }
    }
    avio_seek(pb_, back, SEEK_SET);
  }

  // Returns null when the stream has no entries; with a negative or unknown index it chooses among
  // the streams.
  const std::vector<TIndexEntry>* IndexFor(int stream_index) const
  {
    if (stream_index >= 0 && unsigned(stream_index) < s_->nb_streams) {
      auto it = index_.find(s_->streams[stream_index]->id);
      return it == index_.end() ? nullptr : &it->second;
    }
    // Any stream: the video's index first, since its entries are key frames.
    const std::vector<TIndexEntry>* any = nullptr;
    for (const auto& [number, idx] : index_) {
      auto st = streams_.find(number);
      if (st != streams_.end() && !st->second.audio && !idx.empty()) return &idx;
      if (!any && !idx.empty()) any = &idx;
    }
    return any;
  }

  // Hands out the first finished entry. Unfinished ones before it are passed over, so an open
  // video frame does not hold back audio that is complete.
  bool BuildReady(AVPacket* pkt)
  {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!it->full) continue;
      TRmPacket p = std::move(*it);
      // The entry was moved out first, as erasing it invalidates the iterator; the loop must not
      // go on after this.
      queue_.erase(it);
      if (p.video) {
        const std::size_t n = p.slices.size();
        // A video packet is one byte with the slice count less one, eight bytes per slice, then
        // the frame. Two slices and 1500 bytes make 1 + 16 + 1500 = 1517 bytes. The size uses
        // current, so a frame closed early goes out with just the bytes that arrived.
        if (n == 0 || av_new_packet(pkt, int(1 + 8 * n + p.current)) < 0) return false;
        std::uint8_t* o = pkt->data;
        *o++ = std::uint8_t(n - 1);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint32_t off = i == 0 ? 0 : p.slices[i];
          // A 1 and the slice's start, both as 32-bit little-endian numbers. A start of 1000 is
          // written as E8 03 00 00.
          const std::uint8_t entry[8] = {1,
                                         0,
                                         0,
                                         0,
                                         std::uint8_t(off),
                                         std::uint8_t(off >> 8),
                                         std::uint8_t(off >> 16),
                                         std::uint8_t(off >> 24)};
          std::memcpy(o, entry, 8);
          o += 8;
        }
        if (p.current) std::memcpy(o, p.buf.data(), p.current);
        pkt->pts = p.ts;
      } else {
        // Audio goes out at its full buffer size. Places in a group that were not filled hold the
        // zeros from Append, so the blocks after them keep their position.
        if (av_new_packet(pkt, int(p.buf.size())) < 0) return false;
        if (!p.buf.empty()) std::memcpy(pkt->data, p.buf.data(), p.buf.size());
        pkt->pts = pkt->dts = p.ts;
      }
      pkt->stream_index = p.stream_index;
      pkt->pos = p.pos;
      if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
      return true;
    }
    return false;
  }

  // Searches from the newest entry back, so a fragment joins the frame begun last. Null when the
  // stream has nothing open.
  TRmPacket* LastOpen(int rm_stream)
  {
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it)
      if (it->rm_stream == rm_stream && !it->full) return &*it;
    return nullptr;
  }

  // Adds an open entry with a zeroed buffer of the full size. Time and file position come from the
  // packet header read last, so cur_timestamp_ and cur_packet_pos_ must be set before. Adding
  // further entries to the deque leaves the returned reference valid.
  TRmPacket& Append(std::size_t total, bool key, const TRmStream& rs, int rm_stream, bool video)
  {
    TRmPacket p;
    p.total = total;
    p.buf.resize(total);
    p.key = key;
    p.video = video;
    p.stream_index = rs.st->index;
    p.rm_stream = rm_stream;
    p.ts = cur_timestamp_;
    p.pos = cur_packet_pos_;
    queue_.push_back(std::move(p));
    return queue_.back();
  }

  // One data packet: read, and its payload given to the stream's packets.
  int ReadDataPacket(AVFormatContext* s)
  {
    // More passes are made only after a successful Resync; after 64 of them the file is taken to
    // be at its end.
    for (int resyncs = 0; resyncs < 64; ++resyncs) {
      cur_packet_pos_ = avio_tell(pb_);
      if (index_offset_ != 0 && cur_packet_pos_ >= std::int64_t(index_offset_)) {
        eof_ = true;
        return 0;
      }
      int version = int(avio_rb16(pb_));
      int length = int(avio_rb16(pb_));
      if (avio_feof(pb_)) {
        eof_ = true;
        return 0;
      }
      if (version == 0x4441 && length == 0x5441) { // "DATA": a further data chunk
        AvLogText(s, AV_LOG_DEBUG, "Real: New data chunk is coming!!!");
        avio_skip(pb_, 14);
        cur_packet_pos_ = avio_tell(pb_);
        version = int(avio_rb16(pb_));
        length = int(avio_rb16(pb_));
      }
      if (version == 0x494E && length == 0x4458) { // "INDX"
        AvLogText(s, AV_LOG_DEBUG, "Real: Found INDX chunk!!!");
        eof_ = true;
        return 0;
      }
      if (length == 0xFF00) {
        eof_ = true;
        return 0;
      }
      if (length < 12) {
        avio_skip(pb_, length);
        return 0;
      }
      if (version >= 2) {
        if (!Resync(s)) return 0;
        continue;
      }
      const int number = int(avio_rb16(pb_));
      cur_timestamp_ = avio_rb32(pb_);
      avio_r8(pb_);
      const int flags = avio_r8(pb_);
      // The twelve bytes are version, length, stream number, time and two single bytes: 2 + 2 + 2
      // + 4 + 1 + 1. Version 1 has one byte more.
      std::int64_t r = length - 12;
      if (version == 1) {
        avio_r8(pb_);
        --r;
      }
      // A version 1 packet of length 12 comes to -1 here, which must not become a vector size.
      r = std::max<std::int64_t>(r, 0);
      std::vector<std::uint8_t> payload(std::size_t(r) + 4, 0); // slack for the number reader
      const int got = avio_read(pb_, payload.data(), int(r));
      if (got < r) {
        eof_ = true;
        return 0;
      }
      auto it = streams_.find(number);
      // Tested after the payload has been read, so the file is already at the next packet.
      if (it == streams_.end() || !it->second.st || it->second.refused) return 0;
      TRmStream& rs = it->second;
      const bool key = (flags & 2) != 0;
      // A key packet begins a new audio group, even when the one before it is not complete.
      if (key) rs.sub_packet_count = 0;
      if (!rs.audio)
        AssembleVideo(rs, number, key, payload.data(), r);
      else
        GatherAudio(rs, number, payload.data(), r);
      return 0;
    }
    eof_ = true;
    return 0;
  }

  // After a damaged packet header: on to the first indexed packet past it.
  bool Resync(AVFormatContext* s)
  {
    cur_packet_pos_ = avio_tell(pb_);
    const std::vector<TIndexEntry>* idx = s->nb_streams ? IndexFor(0) : nullptr;
    if (!idx || idx->empty()) {
      AvLogFormat(s, AV_LOG_ERROR, "RMV Demux: File corrupted at %d - Cannot continue demuxing\r",
                  {cur_packet_pos_});
      eof_ = true;
      return false;
    }
    // cur_packet_pos_ now lies behind the damaged header, so the entry found is always further on
    // and the same header is not met again.
    auto e = std::find_if(idx->begin(), idx->end(),
                          [this](const TIndexEntry& x) { return x.pos >= cur_packet_pos_; });
    if (e == idx->end()) {
      AvLogFormat(s, AV_LOG_ERROR, "RMV Demux: File corrupted at %d - skipping remaining part\r",
                  {cur_packet_pos_});
      eof_ = true;
      return false;
    }
    AvLogFormat(s, AV_LOG_ERROR, "RMV Demux: File corrupted at %d - skipping %d bytes - Time skip %d",
                {cur_packet_pos_, e->pos - cur_packet_pos_, e->ts - std::int64_t(cur_timestamp_)});
    avio_seek(pb_, e->pos, SEEK_SET);
    cur_timestamp_ = std::uint32_t(e->ts);
    return true;
  }

  // A payload can hold several pieces, each opened by a byte whose top two bits give its type: 0 a
  // fragment, 1 a whole frame filling the rest of the packet, 2 the last fragment, 3 a whole frame
  // with more after it. pos and r move in step, r being the bytes left. A key flag goes to the
  // first frame begun in the packet and not to later ones.
  void AssembleVideo(TRmStream& rs, int number, bool key, const std::uint8_t* d, std::int64_t r)
  {
    std::size_t pos = 0;
    while (r > 2) {
      const int h = d[pos++];
      --r;
      const int type = h >> 6;
      if (type == 1) {
        // A whole frame in the packet after its sequence byte.
        ++pos;
        --r;
        if (r <= 0) return;
        if (TRmPacket* open = LastOpen(number)) open->full = true;
        TRmPacket& p = Append(std::size_t(r), key, rs, number, true);
        std::memcpy(p.buf.data(), d + pos, std::size_t(r));
        p.current = std::size_t(r);
        p.slices.push_back(0);
        p.full = true;
        return;
      }
      if (type == 0 || type == 2) {
        const int seq = d[pos++] & 0x7F;
        --r;
        // n1 is the size of the whole frame. n2 is the fragment's offset for type 0 and the
        // fragment's own size for type 2.
        const std::uint32_t n1 = RmGetNum(d, r, pos);
        const std::uint32_t n2 = RmGetNum(d, r, pos);
        ++pos;
        --r;
        if (r < 0) return;
        TRmPacket* p = LastOpen(number);
        // Fragment 1 begins a frame. One still open will get no more fragments and is handed out
        // as far as it came.
        if (seq == 1) {
          if (p) p->full = true;
          if (n1 == 0 || n1 > std::uint32_t(kMaxGroupBytes)) return; // no frame is that large
          p = &Append(n1, key, rs, number, true);
          key = false;
        }
        // The beginning of this frame was not seen, for instance after a seek. The fragment is
        // stepped over so that a new frame behind it in the same packet can still be read.
        if (!p) {
          const std::int64_t skip = std::min<std::int64_t>(type == 0 ? n1 : n2, r);
          pos += std::size_t(skip);
          r -= skip;
          continue;
        }
        // Takes what the frame still lacks or what the packet still has, whichever is less. With
        // 2500 of 3000 bytes received and 800 left in the packet, 500 belong here and 300 go on to
        // the next pass.
        const std::int64_t size =
            std::min<std::int64_t>(r, std::int64_t(p->total) - std::int64_t(p->current));
        if (type == 2 && std::int64_t(p->current) + size < std::int64_t(p->total))
          AvLogFormat(s_, AV_LOG_ERROR, "RMV Demux: Last fragment smaller (%d) than expected (%d)",
                      {std::int64_t(p->current) + size, std::int64_t(p->total)});
        // The last fragment gives its size instead of its offset: 500 bytes at the end of a
        // 3000-byte frame must start at 2500, which AddChunk compares with the bytes received.
        const std::int64_t offset = type == 0 ? std::int64_t(n2) : std::int64_t(n1) - std::int64_t(n2);
        if (!AddChunk(*p, size, seq, offset, d + pos)) return;
        pos += std::size_t(size);
        r -= size;
        continue;
      }
      // Type 3: a frame inside the packet, followed by more.
      std::uint32_t n1 = RmGetNum(d, r, pos);
      RmGetNum(d, r, pos); // time stamp
      ++pos;
      --r;
      if (r <= 0) return;
      if (std::int64_t(n1) > r) {
        AvLogFormat(s_, AV_LOG_ERROR, "RMV Demux: Single fragment bigger (%d) than expected (%d)", {n1, r});
        n1 = std::uint32_t(r);
      }
      if (n1 == 0) continue;
      // A complete frame follows, so an open one before it is finished as it stands.
      if (TRmPacket* open = LastOpen(number)) open->full = true;
      TRmPacket& p = Append(n1, key, rs, number, true);
      if (!AddChunk(p, n1, 1, 0, d + pos)) return;
      pos += n1;
      r -= n1;
      key = false;
    }
  }

  // Appends a fragment if its number and offset continue the frame without a gap. After a refusal
  // the frame stays open and unchanged until the next one begins and closes it.
  bool AddChunk(TRmPacket& p, std::int64_t size, int seq, std::int64_t offset, const std::uint8_t* src)
  {
    const int expected = int(p.slices.size()) + 1;
    if (seq != expected) {
      AvLogFormat(s_, AV_LOG_ERROR, "RMV Demux: subseq_num (%d) <> chunk# (%d)", {seq, expected});
      return false;
    }
    if (offset >= 0 && offset != std::int64_t(p.current)) {
      AvLogFormat(s_, AV_LOG_ERROR, "RMV Demux: chunk offset (%d) <> current length (%d)",
                  {offset, std::int64_t(p.current)});
      return false;
    }
    if (size < 0 || expected > kMaxSlices) return false;
    // Recorded before current moves on, so it is the fragment's start; BuildReady writes these
    // into the slice table.
    p.slices.push_back(std::uint32_t(p.current));
    if (p.current + std::size_t(size) > p.buf.size()) {
      p.buf.resize(p.current + std::size_t(size));
      p.total = p.buf.size();
    }
    std::memcpy(p.buf.data() + p.current, src, std::size_t(size));
    p.current += std::size_t(size);
    p.full = p.current >= p.total;
    return true;
  }

  // Codecs without interleaving get one entry per payload, AAC one per frame, and the rest gather
  // sub_packet_h payloads into one group. Every entry is marked as key.
  void GatherAudio(TRmStream& rs, int number, const std::uint8_t* d, std::int64_t r)
  {
    AVCodecParameters* cp = rs.st->codecpar;
    if (rs.codec == AV_CODEC_ID_AC3 || rs.codec == AV_CODEC_ID_RA_144 ||
        (rs.codec == AV_CODEC_ID_RA_288 && rs.interleaver != Tag("Int4"))) {
      // Whole payloads; AC-3 comes with its 16-bit words byte-swapped.
      if (r <= 0) return;
      TRmPacket& p = Append(std::size_t(r), true, rs, number, false);
      std::memcpy(p.buf.data(), d, std::size_t(r));
      if (rs.codec == AV_CODEC_ID_AC3)
        for (std::size_t i = 0; i + 1 < p.buf.size(); i += 2)
          std::swap(p.buf[i], p.buf[i + 1]);
      p.full = true;
      return;
    }
    if (rs.codec == AV_CODEC_ID_AAC) {
      TByteView v(d, std::size_t(r));
      // The count is in bits 4 to 7 of the first word, so 0x0040 means four frames. Their sizes
      // follow as 16-bit numbers, then the frames themselves.
      const int count = int((v.be16() >> 4) & 15);
      std::vector<std::uint32_t> sizes;
      for (int i = 0; i < count; ++i)
        sizes.push_back(v.be16());
      // Each sub-packet is a frame of 1024 samples: it gets its own time.
      const int rate = cp->sample_rate > 0 ? cp->sample_rate : 44100;
      for (int i = 0; i < count && v.ok(); ++i) {
        const std::size_t n = std::min<std::size_t>(sizes[std::size_t(i)], v.left());
        if (n == 0) break;
        TRmPacket& p = Append(n, true, rs, number, false);
        // Worked out from the frame's number rather than added up, so rounding does not
        // accumulate. At 44100 Hz frame 1 is 23 ms after the packet's time and frame 3 is 70 ms
        // after it.
        p.ts = std::int64_t(cur_timestamp_) + av_rescale(std::int64_t(i) * 1024, 1000, rate);
        p.pos = cur_packet_pos_;
        std::memcpy(p.buf.data(), v.here(), n);
        v.skip(n);
        p.full = true;
      }
      return;
    }
    if (rs.codec != AV_CODEC_ID_COOK && rs.codec != AV_CODEC_ID_ATRAC3 && rs.codec != AV_CODEC_ID_SIPR &&
        rs.codec != AV_CODEC_ID_RA_288)
      return;
    const int h = rs.sub_packet_h, w = rs.audio_frame_size, sps = rs.sub_packet_size,
              cfs = rs.coded_frame_size;
    const int k = rs.sub_packet_count;
    const std::size_t group = std::size_t(h) * std::size_t(w);
    TRmPacket* p = LastOpen(number);
    // A group begins at payload 0, or when no open group is left to take the payload. An
    // unfinished one met at payload 0 is closed and goes out with its gaps.
    if (k == 0 || !p) {
      if (k == 0 && p) p->full = true;
      p = &Append(group, true, rs, number, false);
    }
    std::size_t pos = 0;
    // Blocks are written at their place in the group; a place outside it is skipped.
    auto block = [&](std::size_t at, std::size_t size) {
      if (std::int64_t(size) > r) size = std::size_t(std::max<std::int64_t>(r, 0));
      if (at + size <= p->buf.size()) std::memcpy(p->buf.data() + at, d + pos, size);
      pos += size;
      r -= std::int64_t(size);
      p->current += size;
    };
    // Payload k supplies piece k of each double row. With w 80 and coded frames of 40 bytes,
    // payload 1 puts its second piece at 1 * 160 + 1 * 40 = 200.
    if (rs.interleaver == Tag("Int4")) {
      for (int j = 0; j < h / 2 && r > 0; ++j)
        block(std::size_t(j) * 2 * w + std::size_t(k) * cfs, std::size_t(cfs));
    } else if (rs.interleaver == Tag("genr")) {
      for (int j = 0; j < w / sps && r > 0; ++j)
        block(std::size_t(sps) *
                  (std::size_t(h) * j + std::size_t((h + 1) / 2) * (k % 2) + std::size_t(k / 2)),
              std::size_t(sps));
    } else if (rs.interleaver == Tag("sipr")) {
      block(std::size_t(k) * w, std::size_t(w));
      // The exchange reaches across the whole group, so it waits for the last payload. A group has
      // h * w * 2 half-bytes in 96 blocks: 576 bytes give blocks of 12.
      if (k == h - 1) RmSiprReorder(p->buf.data(), p->buf.size(), int(std::size_t(h) * w * 2 / 96));
    } else {
      // No known interleaving: the payloads follow each other.
      const std::size_t at = p->current;
      // The buffer grows when the payloads exceed the announced group, up to kMaxGroupBytes.
      // Beyond that, block consumes the bytes without storing them.
      if (at + std::size_t(r) > p->buf.size() && at + std::size_t(r) <= std::size_t(kMaxGroupBytes)) {
        p->buf.resize(at + std::size_t(r));
        p->total = p->buf.size();
      }
      block(at, std::size_t(r));
    }
    p->full = p->current >= p->total;
    rs.sub_packet_count = k + 1 >= h ? 0 : k + 1;
    // After h payloads the group is finished, even if short payloads left it below its expected
    // size.
    if (rs.sub_packet_count == 0) p->full = true;
  }

  AVFormatContext* s_ = nullptr;
  AVIOContext* pb_ = nullptr;
  // Times in milliseconds, except index_offset_, which is a file position.
  std::uint32_t duration_ms_ = 0, index_offset_ = 0, cur_timestamp_ = 0;
  std::string title_, author_, copyright_, comment_;
  std::map<int, TRmStream> streams_;
  // Stands in for a stream described twice; its st stays null, which is how ReadStreamHeader
  // recognises it.
  TRmStream refused_;
  // Keyed by the stream number in the file, as streams_ is, and not by FFmpeg's index.
  std::map<int, std::vector<TIndexEntry>> index_;
  std::int64_t data_pos_ = 0, cur_packet_pos_ = 0;
  std::deque<TRmPacket> queue_;
  bool eof_ = false, scanned_ = false;
};

} // namespace

std::unique_ptr<IOwnDemuxer> CreateRealMediaDemuxer()
{
  return std::make_unique<TRealMediaDemuxer>();
}

void RegisterRealMediaDemuxer()
{
  // Static because its address is passed on, so it has to outlast this call.
  static const TOwnInputFormat real{"Real", "Real Video demuxer", "rm,rmvb,rv,ra,real", &RmProbe,
                                    &CreateRealMediaDemuxer};
  RegisterInputFormat(&real, true);
}

} // namespace qv
