#include "input/flac_demuxer.h"

#include "foundation/utils.h"
#include "input/ffmpeg_binding.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace qv {

namespace {

constexpr std::uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};
constexpr std::size_t kStreamInfoSize = 34;
constexpr std::size_t kMaxHeaderSize = 16;
// A file named .flac whose marker lies further in than this is not read as FLAC.
constexpr std::int64_t kMarkerSearchLimit = 64ll << 20;

std::array<std::uint8_t, 256> MakeCrc8Table()
{
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    std::uint8_t c = std::uint8_t(i);
    for (int k = 0; k < 8; ++k)
      c = std::uint8_t((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    t[std::size_t(i)] = c;
  }
  return t;
}

std::array<std::uint16_t, 256> MakeCrc16Table()
{
  std::array<std::uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    std::uint16_t c = std::uint16_t(i << 8);
    for (int k = 0; k < 8; ++k)
      c = std::uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    t[std::size_t(i)] = c;
  }
  return t;
}

const std::array<std::uint8_t, 256> kCrc8 = MakeCrc8Table();
const std::array<std::uint16_t, 256> kCrc16 = MakeCrc16Table();

std::uint8_t Crc8(const std::uint8_t* d, std::size_t n)
{
  std::uint8_t c = 0;
  for (std::size_t i = 0; i < n; ++i)
    c = kCrc8[c ^ d[i]];
  return c;
}

bool SyncAt(const std::uint8_t* d)
{
  return d[0] == 0xFF && (d[1] & 0xFE) == 0xF8;
}

const int kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
const int kSampleBits[8] = {0, 8, 12, -1, 16, 20, 24, 32};

} // namespace

std::uint16_t FlacCrc16(std::uint16_t crc, const std::uint8_t* d, std::size_t size)
{
  for (std::size_t i = 0; i < size; ++i)
    crc = std::uint16_t((crc << 8) ^ kCrc16[(crc >> 8) ^ d[i]]);
  return crc;
}

bool ReadFlacStreamInfo(const std::uint8_t* d, std::size_t size, TFlacStreamInfo& si)
{
  if (!d || size < kStreamInfoSize) return false;
  si.min_block = (d[0] << 8) | d[1];
  si.max_block = (d[2] << 8) | d[3];
  si.min_frame = (d[4] << 16) | (d[5] << 8) | d[6];
  si.max_frame = (d[7] << 16) | (d[8] << 8) | d[9];
  si.sample_rate = (d[10] << 12) | (d[11] << 4) | (d[12] >> 4);
  si.channels = ((d[12] >> 1) & 7) + 1;
  si.bits = (((d[12] & 1) << 4) | (d[13] >> 4)) + 1;
  si.total_samples =
      (std::int64_t(d[13] & 0x0F) << 32) | (std::int64_t(d[14]) << 24) | (d[15] << 16) | (d[16] << 8) | d[17];
  if (si.sample_rate == 0 || si.bits < 4) return false;
  if (si.max_block < 16 || (si.min_block > si.max_block)) return false;
  if (si.max_frame != 0 && si.min_frame > si.max_frame) return false;
  return true;
}

bool ReadFlacFrameHeader(const std::uint8_t* d, std::size_t size, const TFlacStreamInfo& si,
                         TFlacFrameHeader& h)
{
  if (!d || size < 6 || !SyncAt(d)) return false;
  h.variable = (d[1] & 1) != 0;
  const int bs_code = d[2] >> 4, rate_code = d[2] & 0x0F;
  const int ch_code = d[3] >> 4, bits_code = (d[3] >> 1) & 7;
  if ((d[3] & 1) != 0) return false; // reserved
  if (bs_code == 0 || rate_code == 15 || ch_code > 10 || bits_code == 3) return false;
  // The coded number: a frame number (fixed block size) or a sample number, 1 to 7 bytes.
  std::size_t pos = 4;
  const std::uint8_t b0 = d[pos++];
  int extra = 0;
  std::uint64_t number;
  if (b0 < 0x80) {
    number = b0;
  } else if (b0 == 0xFE) {
    extra = 6;
    number = 0;
  } else {
    int ones = 0;
    while (ones < 8 && (b0 & (0x80 >> ones)))
      ++ones;
    if (ones < 2 || ones > 6) return false;
    extra = ones - 1;
    number = b0 & (0x7F >> ones);
  }
  if (!h.variable && extra > 5) return false; // frame numbers have at most 31 bits
  if (pos + std::size_t(extra) > size) return false;
  for (int i = 0; i < extra; ++i) {
    const std::uint8_t c = d[pos++];
    if ((c & 0xC0) != 0x80) return false;
    number = (number << 6) | (c & 0x3F);
  }
  // Block size and sample rate read from the header's end.
  int block;
  if (bs_code == 1) {
    block = 192;
  } else if (bs_code <= 5) {
    block = 576 << (bs_code - 2);
  } else if (bs_code == 6) {
    if (pos + 1 > size) return false;
    block = d[pos++] + 1;
  } else if (bs_code == 7) {
    if (pos + 2 > size) return false;
    block = ((d[pos] << 8) | d[pos + 1]) + 1;
    pos += 2;
  } else {
    block = 256 << (bs_code - 8);
  }
  int rate;
  if (rate_code == 0) {
    rate = si.sample_rate;
  } else if (rate_code < 12) {
    rate = kRates[rate_code];
  } else {
    const std::size_t n = rate_code == 12 ? 1 : 2;
    if (pos + n > size) return false;
    const int v = n == 1 ? d[pos] : (d[pos] << 8) | d[pos + 1];
    pos += n;
    rate = rate_code == 12 ? v * 1000 : rate_code == 13 ? v : v * 10;
  }
  if (pos + 1 > size) return false;
  if (Crc8(d, pos) != d[pos]) return false;
  ++pos;
  // The header must describe the stream STREAMINFO announced.
  if (rate != si.sample_rate) return false;
  const int channels = ch_code < 8 ? ch_code + 1 : 2;
  if (channels != si.channels) return false;
  const int bits = bits_code == 0 ? si.bits : kSampleBits[bits_code];
  if (bits != si.bits) return false;
  if (block > si.max_block) return false;
  if (h.variable) {
    h.first_sample = std::int64_t(number);
  } else {
    h.first_sample = std::int64_t(number) * si.max_block;
  }
  if (si.total_samples > 0 && h.first_sample >= si.total_samples) return false;
  h.block_size = block;
  h.header_size = int(pos);
  return true;
}

int FlacProbe(const AVProbeData* pd)
{
  if (!pd || !pd->buf || pd->buf_size < 4) return 0;
  const std::uint8_t* b = pd->buf;
  const std::size_t n = std::size_t(pd->buf_size);
  std::size_t at = 0;
  bool tagged = false;
  // An ID3v2 tag may come first.
  if (n >= 10 && std::memcmp(b, "ID3", 3) == 0 && b[3] != 0xFF && ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0) {
    at = 10 + ((std::size_t(b[6]) << 21) | (std::size_t(b[7]) << 14) | (std::size_t(b[8]) << 7) | b[9]);
    if (b[5] & 0x10) at += 10; // footer
    tagged = true;
  }
  if (at + 8 + kStreamInfoSize <= n) {
    if (std::memcmp(b + at, kMarker, 4) != 0) return 0;
    const std::uint8_t* blk = b + at + 4;
    const std::size_t len = (std::size_t(blk[1]) << 16) | (blk[2] << 8) | blk[3];
    TFlacStreamInfo si;
    if ((blk[0] & 0x7F) != 0 || len < kStreamInfoSize || !ReadFlacStreamInfo(blk + 4, kStreamInfoSize, si))
      return 0;
    return 100;
  }
  // A tag larger than the probe: the marker cannot be seen, the name has to tell.
  if (tagged && pd->filename) {
    const std::string name = AsciiLower(pd->filename);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && name.find("flac", dot) != std::string::npos) return 90;
  }
  return 0;
}

namespace {

struct TSeekPoint
{
  std::int64_t sample = 0, offset = 0;
};

class TFlacDemuxer : public IOwnDemuxer
{
public:
  int read_header(AVFormatContext* s, void*) override
  {
    pb_ = s->pb;
    if (!pb_) return AVERROR(EINVAL);
    if (!FindMarker()) return AVERROR_INVALIDDATA;
    bool have_info = false, last = false;
    std::vector<std::uint8_t> info;
    while (!last) {
      std::uint8_t hdr[4];
      if (avio_read(pb_, hdr, 4) != 4) return AVERROR_INVALIDDATA;
      last = (hdr[0] & 0x80) != 0;
      const int type = hdr[0] & 0x7F;
      const int len = (hdr[1] << 16) | (hdr[2] << 8) | hdr[3];
      if (type == 0 && !have_info) {
        if (len < int(kStreamInfoSize)) return AVERROR_INVALIDDATA;
        info.resize(kStreamInfoSize);
        if (avio_read(pb_, info.data(), int(kStreamInfoSize)) != int(kStreamInfoSize))
          return AVERROR_INVALIDDATA;
        if (!ReadFlacStreamInfo(info.data(), info.size(), si_)) return AVERROR_INVALIDDATA;
        avio_skip(pb_, len - int(kStreamInfoSize));
        have_info = true;
      } else if (type == 3) {
        std::vector<std::uint8_t> table(static_cast<std::size_t>(len));
        if (avio_read(pb_, table.data(), len) != len) return AVERROR_INVALIDDATA;
        for (std::size_t i = 0; i + 18 <= table.size(); i += 18) {
          std::uint64_t sample = 0, offset = 0;
          for (int k = 0; k < 8; ++k) {
            sample = (sample << 8) | table[i + std::size_t(k)];
            offset = (offset << 8) | table[i + 8 + std::size_t(k)];
          }
          if (sample == ~std::uint64_t(0) || sample > (1ull << 36) || offset > (1ull << 48)) continue;
          points_.push_back({std::int64_t(sample), std::int64_t(offset)});
        }
      } else if (type == 127) {
        return AVERROR_INVALIDDATA; // forbidden block type: not a FLAC stream
      } else if (avio_skip(pb_, len) < 0) {
        return AVERROR_INVALIDDATA;
      }
      if (avio_feof(pb_)) return AVERROR_INVALIDDATA;
    }
    if (!have_info) return AVERROR_INVALIDDATA;
    data_offset_ = avio_tell(pb_);
    std::sort(points_.begin(), points_.end(),
              [](const TSeekPoint& a, const TSeekPoint& b) { return a.sample < b.sample; });

    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st_ = st;
    AVCodecParameters* cp = st->codecpar;
    cp->codec_type = AVMEDIA_TYPE_AUDIO;
    cp->codec_id = AV_CODEC_ID_FLAC;
    cp->sample_rate = si_.sample_rate;
    av_channel_layout_uninit(&cp->ch_layout);
    av_channel_layout_default(&cp->ch_layout, si_.channels);
    cp->bits_per_raw_sample = si_.bits;
    if (si_.min_block == si_.max_block) cp->frame_size = si_.max_block;
    cp->extradata = static_cast<std::uint8_t*>(av_mallocz(kStreamInfoSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!cp->extradata) return AVERROR(ENOMEM);
    std::memcpy(cp->extradata, info.data(), kStreamInfoSize);
    cp->extradata_size = int(kStreamInfoSize);
    st->time_base = {1, si_.sample_rate};
    st->start_time = 0;
    if (si_.total_samples > 0) {
      st->duration = si_.total_samples;
      s->duration = av_rescale(si_.total_samples, AV_TIME_BASE, si_.sample_rate);
    }
    file_size_ = avio_size(pb_);
    max_frame_ = MaxFrameBytes();
    Restart(data_offset_);
    return 0;
  }

  int read_packet(AVFormatContext*, AVPacket* pkt) override
  {
    TFlacFrameHeader h;
    std::size_t len = 0;
    if (!FindFrame(h, len)) return AVERROR_EOF;
    const int r = av_new_packet(pkt, int(len));
    if (r < 0) return r;
    std::memcpy(pkt->data, win_.data() + cur_, len);
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = h.first_sample;
    pkt->duration = h.block_size;
    pkt->pos = win_pos_ + std::int64_t(cur_);
    pkt->flags |= AV_PKT_FLAG_KEY;
    cur_ += len;
    return 0;
  }

  int read_seek(AVFormatContext*, int stream_index, std::int64_t ts, int flags) override
  {
    if (!st_) return -1;
    if (flags & AVSEEK_FLAG_BYTE) {
      Restart(std::max(ts, data_offset_));
      return 0;
    }
    std::int64_t target = stream_index < 0 ? av_rescale(ts, si_.sample_rate, AV_TIME_BASE) : ts;
    target = std::max<std::int64_t>(target, 0);
    if (si_.total_samples > 0) target = std::min(target, si_.total_samples - 1);
    // Narrow the byte range by the seek table, then halve it on frame headers.
    std::int64_t lo = data_offset_, hi = file_size_ > 0 ? file_size_ : std::int64_t(1) << 62;
    for (const auto& p : points_) {
      if (p.sample <= target)
        lo = std::max(lo, data_offset_ + p.offset);
      else {
        hi = std::min(hi, data_offset_ + p.offset);
        break;
      }
    }
    if (hi <= lo) hi = file_size_ > 0 ? file_size_ : std::int64_t(1) << 62;
    while (hi - lo > 2 * std::max<std::int64_t>(max_frame_, 4096)) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      Restart(mid);
      TFlacFrameHeader h;
      std::size_t len = 0;
      if (!FindFrame(h, len)) {
        hi = mid;
        continue;
      }
      const std::int64_t at = win_pos_ + std::int64_t(cur_);
      if (h.first_sample <= target) {
        if (target < h.first_sample + h.block_size) return 0; // the cursor is on it
        lo = at;
      } else {
        hi = mid;
      }
    }
    // Walk frame by frame to the one holding the target.
    Restart(lo);
    TFlacFrameHeader h;
    std::size_t len = 0;
    while (FindFrame(h, len)) {
      if (target < h.first_sample + h.block_size) return 0;
      cur_ += len;
    }
    return 0; // past the end: the next read ends the stream
  }

private:
  bool FindMarker()
  {
    std::uint8_t last[4] = {};
    if (avio_read(pb_, last, 4) != 4) return false;
    for (std::int64_t n = 0; std::memcmp(last, kMarker, 4) != 0; ++n) {
      const int c = avio_r8(pb_);
      if (avio_feof(pb_) || n > kMarkerSearchLimit) return false;
      std::memmove(last, last + 1, 3);
      last[3] = std::uint8_t(c);
    }
    return true;
  }

  // The most a frame of this stream can take: every sample verbatim, with room for headers.
  std::int64_t MaxFrameBytes() const
  {
    const std::int64_t raw = std::int64_t(std::max(si_.max_block, 16)) * si_.channels * (si_.bits + 1) / 8;
    return std::max<std::int64_t>(si_.max_frame, raw + raw / 8 + 4096);
  }

  void Restart(std::int64_t pos)
  {
    win_.clear();
    cur_ = 0;
    win_pos_ = pos;
    eof_ = avio_seek(pb_, pos, SEEK_SET) < 0;
  }

  // Bytes held from the cursor on, reading until n are there or the file ends.
  std::size_t Fill(std::size_t n)
  {
    std::size_t avail = win_.size() - cur_;
    if (avail >= n || eof_) return avail;
    if (cur_ > 0) {
      win_.erase(win_.begin(), win_.begin() + std::ptrdiff_t(cur_));
      win_pos_ += std::int64_t(cur_);
      cur_ = 0;
    }
    while (avail < n && !eof_) {
      const std::size_t want = std::max<std::size_t>(n - avail, 256 * 1024);
      const std::size_t old = win_.size();
      win_.resize(old + want);
      const int got = avio_read(pb_, win_.data() + old, int(want));
      win_.resize(old + std::size_t(std::max(got, 0)));
      if (got <= 0) eof_ = true;
      avail = win_.size() - cur_;
    }
    return avail;
  }

  // Puts the cursor on the next frame and tells its header and length.
  bool FindFrame(TFlacFrameHeader& h, std::size_t& len)
  {
    for (;;) {
      const std::size_t avail = Fill(kMaxHeaderSize);
      if (avail < 6) {
        cur_ = win_.size();
        return false;
      }
      if (!ReadFlacFrameHeader(win_.data() + cur_, avail, si_, h)) {
        // Step to the next byte that could start a header.
        const void* ff = std::memchr(win_.data() + cur_ + 1, 0xFF, avail - 1);
        cur_ = ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - win_.data()) : win_.size();
        continue;
      }
      if (FrameEnd(h, len)) return true;
      ++cur_; // a header whose frame never ends is no header
    }
  }

  // The frame ends where the next header starts, once the CRC-16 over the frame holds (or
  // the next header carries on the sample count). At the end of the file the last frame
  // takes what is left, short of trailing bytes the CRC-16 does not cover.
  bool FrameEnd(const TFlacFrameHeader& h, std::size_t& len)
  {
    std::uint16_t crc = 0;
    std::size_t checked = 0; // relative to the cursor
    std::size_t last_zero = 0;
    std::size_t q = std::size_t(h.header_size) + 1;
    const std::int64_t next_sample = h.first_sample + h.block_size;
    for (;;) {
      std::size_t avail = Fill(q + kMaxHeaderSize);
      if (q + 2 > avail) {
        if (!eof_) return false; // cannot happen: Fill reads until the end
        // End of the file.
        if (avail <= std::size_t(h.header_size)) return false;
        crc = FlacCrc16(crc, win_.data() + cur_ + checked, avail - checked);
        if (crc == 0) {
          len = avail;
        } else {
          // Running CRCs of the tail: the last point where it came out 0.
          std::uint16_t c = 0;
          last_zero = 0;
          for (std::size_t i = 0; i < avail; ++i) {
            c = FlacCrc16(c, win_.data() + cur_ + i, 1);
            if (c == 0 && i + 1 > std::size_t(h.header_size) + 2) last_zero = i + 1;
          }
          len = last_zero ? last_zero : avail;
        }
        return true;
      }
      if (std::int64_t(q) > max_frame_) return false;
      const std::uint8_t* base = win_.data() + cur_;
      const void* ff = std::memchr(base + q, 0xFF, avail - q - 1);
      if (!ff) {
        q = avail - 1;
        continue;
      }
      q = std::size_t(static_cast<const std::uint8_t*>(ff) - base);
      if (q + 2 > avail || !SyncAt(base + q)) {
        ++q;
        continue;
      }
      TFlacFrameHeader next;
      avail = Fill(q + kMaxHeaderSize);
      base = win_.data() + cur_;
      // A sound header that carries on the sample count ends the frame. Otherwise, where the
      // CRC-16 holds at a sync code the frame ends too, the next header being damaged: that
      // one is dropped by itself, not the good frame in front of it.
      if (ReadFlacFrameHeader(base + q, avail - q, si_, next) && next.variable == h.variable &&
          next.first_sample == next_sample) {
        len = q;
        return true;
      }
      // Only a sync code that looks like this stream's headers (same block size and rate
      // codes) is worth the CRC: sync patterns inside the coded audio are far more common.
      if (q + 3 > avail || base[q + 1] != base[1] || base[q + 2] != base[2]) {
        ++q;
        continue;
      }
      crc = FlacCrc16(crc, base + checked, q - checked);
      checked = q;
      if (crc == 0) {
        len = q;
        return true;
      }
      ++q;
    }
  }

  AVIOContext* pb_ = nullptr;
  AVStream* st_ = nullptr;
  TFlacStreamInfo si_;
  std::vector<TSeekPoint> points_;
  std::int64_t data_offset_ = 0, file_size_ = 0, max_frame_ = 0;
  std::vector<std::uint8_t> win_;
  std::size_t cur_ = 0;
  std::int64_t win_pos_ = 0;
  bool eof_ = false;
};

} // namespace

std::unique_ptr<IOwnDemuxer> CreateFlacDemuxer()
{
  return std::make_unique<TFlacDemuxer>();
}

void RegisterFlacDemuxer()
{
  static const TOwnInputFormat flac{"FLAC", "Free Lossless Audio Codec", "flac", &FlacProbe,
                                    &CreateFlacDemuxer};
  RegisterInputFormat(&flac, true);
}

} // namespace qv
