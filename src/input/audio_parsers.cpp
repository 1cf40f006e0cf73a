/*
 * Cuts raw audio byte streams into whole frames and learns the stream parameters on the way. A
 * shared assembler gathers bytes and asks a codec-specific judge whether a frame starts at the
 * front of its buffer and how long it is; once the length is known the rest is copied without
 * looking at it. The judges rely on the header readers lower down, which can also be called on
 * their own. State lives in each parser object, so a parser serves one stream, fed in order. Every
 * judge writes the stream parameters before its frame is handed out.
 */
#include "input/audio_parsers.h"

#include "input/bit_io.h"
#include "input/crc.h"
#include "input/ffmpeg_binding.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// Sync search and frame assembly shared by the parsers: bytes are taken one at a time until
// a header is judged, then the rest of the frame is copied; only what a frame needs is
// consumed, so that the caller feeds the remainder again.
class TAssemblingParser : public IFrameParser
{
public:
  // An in_size of zero or less means the end of the stream and goes to Flush. Otherwise at most
  // one frame comes out per call, and out stays null when the input ran out first or Accept
  // refused the frame, so callers must look at out_size and not only at the return value.
  int Parse(const std::uint8_t* in, int in_size, const std::uint8_t*& out, int& out_size) override
  {
    out = nullptr;
    out_size = 0;
    if (in_size <= 0) return Flush(out, out_size);
    int used = 0;
    while (used < in_size) {
      // While missing_ is 0 the start of the buffer is still being judged; above 0 the length is
      // settled and Judge is not asked again until the frame is complete.
      if (missing_ == 0) {
        buf_.push_back(in[used++]);
        const int r = Judge(buf_.data(), int(buf_.size()));
        if (r < 0) {
          // Dropping a single byte keeps the others as candidates, so a sync that begins inside a
          // rejected header is still found. They are judged again when the next byte arrives.
          buf_.erase(buf_.begin()); // no frame starts here
        } else if (r > 0) {
          if (r < int(buf_.size())) {
            // The frame ended before the bytes held (a free-format frame found by the next
            // header): those bytes start the next frame.
            std::vector<std::uint8_t> rest(buf_.begin() + r, buf_.end());
            buf_.resize(std::size_t(r));
            Emit(out, out_size, used);
            buf_ = std::move(rest);
            return used;
          }
          // With an 8-byte header in hand and a frame of 768 bytes, 760 are still to be copied.
          // Zero means the header was the whole frame.
          missing_ = r - int(buf_.size());
          if (missing_ == 0) return Emit(out, out_size, used);
        }
        continue;
      }
      const int k = std::min(missing_, in_size - used);
      buf_.insert(buf_.end(), in + used, in + used + k);
      used += k;
      missing_ -= k;
      if (missing_ == 0) return Emit(out, out_size, used);
    }
    return used;
  }

protected:
  // <0: no frame at data; 0: more bytes needed; >0: the frame length in bytes.
  virtual int Judge(const std::uint8_t* data, int size) = 0;
  // By default nothing comes out at the end of the stream: a frame that is only partly collected
  // stays in buf_.
  virtual int Flush(const std::uint8_t*&, int&) { return 0; }
  virtual bool Accept(const std::vector<std::uint8_t>&) { return true; }

  // Swapping hands the finished bytes to frame_ without copying and gives buf_ the old storage to
  // reuse. The out pointer refers to frame_, so it holds only until the next frame is completed. A
  // refused frame still counts as consumed.
  int Emit(const std::uint8_t*& out, int& out_size, int used)
  {
    frame_.swap(buf_);
    buf_.clear();
    if (Accept(frame_)) {
      out = frame_.data();
      out_size = int(frame_.size());
    }
    return used;
  }

  std::vector<std::uint8_t> buf_, frame_;
  int missing_ = 0;
};

// ---- AC-3 ----------------------------------------------------------------------------------

const int kAc3Rates[] = {48000, 44100, 32000};
// Indexed by half the frame size code, in kbit/s; code 20 gives entry 10, which is 192.
const int kAc3Bitrates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                            192, 224, 256, 320, 384, 448, 512, 576, 640};
// Frame lengths in 16-bit words, by frame size code and then by sample rate code. Code 20 at 48
// kHz gives 384 words, or 768 bytes, which is 1536 samples at 192 kbit/s. At 44.1 kHz the odd code
// of each pair is one word longer, 418 against 417.
const std::uint16_t kAc3FrameWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920},
};
const int kAcmodChannels[] = {2, 1, 2, 3, 3, 4, 4, 5};

// Waits for the eight bytes that ParseAc3HeaderBytes reads, then takes both the frame length and
// the parameters from them. The codec id is set anew from each header, so one parser serves AC-3
// and E-AC-3 alike.
class TAc3Parser : public TAssemblingParser
{
protected:
  int Judge(const std::uint8_t* d, int size) override
  {
    // With one byte only the first half of the sync word can be tested; asking for more on a
    // mismatch would hold back the search.
    if (size < 2) return d[0] == 0x0B ? 0 : -1;
    if (d[0] != 0x0B || d[1] != 0x77) return -1;
    if (size < 8) return 0;
    TAc3Header h;
    if (!ParseAc3HeaderBytes(h, d)) return -1;
    params_.codec_id = h.eac3 ? AV_CODEC_ID_EAC3 : AV_CODEC_ID_AC3;
    params_.sample_rate = h.sample_rate;
    params_.bit_rate = h.bit_rate;
    params_.channels = h.channels;
    params_.frame_size = h.samples;
    params_.frame_bits = h.frame_size * 8;
    return h.frame_size;
  }
};

// ---- MPEG audio ----------------------------------------------------------------------------

const int kMpaBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// Handles frames whose length follows from the header and free-format ones, whose length shows
// only when the next header turns up. The first free-format frame is collected with free_ set;
// Accept then notes its length, and later free-format headers get that length from CheckMpaHeader.
class TMpaParser : public TAssemblingParser
{
protected:
  int Judge(const std::uint8_t* d, int size) override
  {
    if (size < 4) return (d[0] == 0xFF && (size < 2 || (d[1] & 0xE0) == 0xE0)) ? 0 : -1;
    if (free_ && size > 4) {
      // Collecting a free-format frame: it ends where the next header starts.
      TMPA_hdr next;
      // The last four bytes held are tried as the next header. For a 500-byte frame this succeeds
      // at size 504 and returns 500, and Parse keeps the four extra bytes as the start of the
      // following frame.
      if (size - 4 >= min_free_ && CheckMpaHeader(d + size - 4, next, layer_, size - 4) && next.free_format)
        return size - 4;
      if (size > 8192) {
        free_ = false; // no second header: this was no free-format stream
        return -1;
      }
      return 0;
    }
    TMPA_hdr h;
    // Once a header has been accepted its layer is demanded of all later ones, which weeds out
    // chance sync patterns in the audio data.
    if (!CheckMpaHeader(d, h, layer_, prev_length_)) return -1;
    layer_ = h.layer;
    hdr_ = h;
    params_.codec_id = h.layer == 3 ? AV_CODEC_ID_MP3 : h.layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP1;
    params_.sample_rate = h.sample_rate;
    params_.channels = h.nb_channels;
    params_.frame_size = h.frame_size;
    params_.sub_id = h.layer;
    if (h.free_format && h.frame_length == 0) {
      free_ = true;
      // A frame holds at least its 4-byte header, the 2-byte CRC if there is one, and one byte of
      // data; a sync pattern found sooner cannot be the next header.
      min_free_ = 4 + (h.crc_present ? 2 : 0) + 1;
      return 0;
    }
    if (!h.free_format) {
      params_.bit_rate = std::int64_t(h.bitrate_kbps) * 1000;
      params_.frame_bits = h.frame_length * 8;
      prev_length_ = h.frame_length;
    }
    return h.frame_length;
  }

  // The last free-format frame has no header after it to close it, so the end of the stream does.
  // More than four bytes are needed, since a bare header is no frame.
  int Flush(const std::uint8_t*& out, int& out_size) override
  {
    if (free_ && buf_.size() > 4) {
      frame_.swap(buf_);
      buf_.clear();
      out = frame_.data();
      out_size = int(frame_.size());
    }
    return 0;
  }

  bool Accept(const std::vector<std::uint8_t>& frame) override
  {
    if (free_) {
      // The frame just closed tells the free-format length and rate.
      prev_length_ = int(frame.size());
      params_.frame_bits = prev_length_ * 8;
      // Bytes per frame turned into bits per second: 768 bytes with 1152 samples at 48000 Hz give
      // 256000. The product is widened to 64 bits first, and the divisor is kept at 1 or more.
      if (hdr_.sample_rate > 0)
        params_.bit_rate = std::int64_t(prev_length_) * 8 * hdr_.sample_rate / std::max(hdr_.frame_size, 1);
      free_ = false;
    }
    return true;
  }

private:
  int layer_ = 0, prev_length_ = 0, min_free_ = 0;
  bool free_ = false;
  TMPA_hdr hdr_;
};

// ---- DTS -----------------------------------------------------------------------------------

const std::uint32_t kDtsRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                     44100, 0,    0,     12000, 24000, 48000, 0,     0};
const int kDtsBitrates[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                              256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                              960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                              1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};
const int kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
const std::uint32_t kDtsMasks[16] = {0x4,   0x3,   0x3,   0x3,   0x3,   0x7,   0x103, 0x107,
                                     0x603, 0x607, 0x6C3, 0x837, 0x137, 0x6C7, 0x6F3, 0xEC7};

// Recognises the 16-bit and 14-bit core syncs in both byte orders as well as the DTS-HD substream
// sync. Substream frames must be measured too, so that they can be stepped over as a whole, but
// they leave the parameters of the core untouched.
class TDtsParser : public TAssemblingParser
{
protected:
  int Judge(const std::uint8_t* d, int size) override
  {
    static const std::uint8_t syncs[5][4] = {{0x7F, 0xFE, 0x80, 0x01},
                                             {0xFE, 0x7F, 0x01, 0x80},
                                             {0x1F, 0xFF, 0xE8, 0x00},
                                             {0xFF, 0x1F, 0x00, 0xE8},
                                             {0x64, 0x58, 0x20, 0x25}};
    bool prefix = false;
    // Compares only the bytes present, so one to three bytes pass as long as they begin some sync
    // word.
    for (const auto& s : syncs)
      if (std::memcmp(d, s, std::size_t(std::min(size, 4))) == 0) prefix = true;
    if (!prefix) return -1;
    // The 14-bit form needs 16 bytes to yield the 14 header bytes that ParseDtsHeader unpacks.
    if (size < 16) return 0;
    Tdts_hdr h;
    if (!ParseDtsHeader(d, size, h) || h.frame_bytesize <= 0) return -1;
    hd_ = h.encoding == DCA_HD;
    if (!hd_) {
      params_.codec_id = AV_CODEC_ID_DTS;
      params_.sample_rate = int(h.sample_rate);
      params_.bit_rate = h.bit_rate;
      params_.channels = h.channel_count;
      params_.channel_layout = h.Channel_Mask;
      params_.frame_size = h.frame_size;
      params_.frame_bits = h.frame_bytesize * 8;
    }
    return h.frame_bytesize;
  }
  // DTS-HD substream frames are consumed, not handed on.
  bool Accept(const std::vector<std::uint8_t>&) override { return !hd_; }

private:
  bool hd_ = false;
};

// ---- MLP / TrueHD --------------------------------------------------------------------------

int MlpRate(int code)
{
  // Bit 3 picks the 44100 family and the low three bits double the rate: code 1 gives 96000, code
  // 9 gives 88200. Code 15 stands for no rate.
  if (code == 15) return 0;
  return ((code & 8) ? 44100 : 48000) << (code & 7);
}

// Output starts only at a major sync, which carries the parameters and the number of substreams.
// The units after it have just a short header, so they are checked against the substream count and
// type remembered from that sync.
class TMlpParser : public TAssemblingParser
{
protected:
  int Judge(const std::uint8_t* d, int size) override
  {
    if (size < 8) return 0;
    // The low 12 bits of the first two bytes count 16-bit words: 0x190 is 400 words, or 800 bytes.
    const int length = (((d[0] & 0x0F) << 8) | d[1]) * 2;
    const bool major = d[4] == 0xF8 && d[5] == 0x72 && d[6] == 0x6F && (d[7] == 0xBA || d[7] == 0xBB);
    if (!major) {
      if (!seen_major_ || length < 8) return -1;
      return CheckDirectory(d, size, 4, length);
    }
    if (size < 32) return 0;
    const std::uint16_t crc = MlpHeaderCrc(d + 4, 24);
    // The checksum covers 24 bytes from the sync word on; bytes 28 and 29 are folded in before the
    // comparison with bytes 30 and 31.
    if ((crc ^ ((d[28] << 8) | d[29])) != ((d[30] << 8) | d[31])) return -1;
    if (length < 32) return -1;
    seen_major_ = true;
    const bool truehd = d[7] == 0xBA;
    int rate_code, width1;
    if (truehd) {
      rate_code = d[8] >> 4;
      width1 = 24;
      const int ch1 = ((d[9] & 0x0F) << 1) | (d[10] >> 7);
      const int ch2 = ((d[10] & 0x1F) << 8) | d[11];
      static const int weights[13] = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};
      // The wider 13-bit field wins when it is not zero. Each set bit adds one or two channels by
      // its weight: 0x0F gives 2 + 1 + 1 + 2 = 6.
      const int field = ch2 ? ch2 : ch1;
      int channels = 0;
      for (int i = 0; i < 13; ++i)
        if (field & (1 << i)) channels += weights[i];
      params_.codec_id = AV_CODEC_ID_TRUEHD;
      params_.channels = channels;
    } else {
      static const int widths[16] = {16, 20, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      static const int chans[21] = {1, 2, 3, 4, 3, 4, 5, 3, 4, 5, 4, 5, 6, 4, 5, 4, 5, 6, 5, 5, 6};
      width1 = widths[d[8] >> 4];
      rate_code = d[9] >> 4;
      // The channel arrangement is the 5-bit field that ends byte 11 of the major sync.
      const int assignment = d[11] & 0x1F;
      params_.codec_id = AV_CODEC_ID_MLP;
      params_.channels = assignment <= 20 ? chans[assignment] : 0;
    }
    const int rate = MlpRate(rate_code);
    params_.bits_per_raw_sample = width1;
    params_.sample_fmt = width1 <= 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    params_.sample_rate = rate;
    // A unit lasts 1/1200 second whatever the rate: 40 samples at 48000, 80 at 96000.
    params_.frame_size = 40 << (rate_code & 7);
    const bool variable = d[18] & 0x80;
    // The 15-bit field counts sixteenths of a bit per sample: 6000 at 48000 Hz gives 18,000,000
    // bit/s. The 8 rounds to nearest.
    if (!variable) params_.bit_rate = ((std::int64_t(((d[18] & 0x7F) << 8) | d[19]) * rate) + 8) >> 4;
    substreams_ = d[20] >> 4;
    truehd_ = truehd;
    return CheckDirectory(d, size, 32, length);
  }

private:
  // The substream directory after the unit's header: its parity with the header's four
  // bytes, and every substream ending inside the unit. 0 while bytes are missing; a failure
  // loses the sync until the next major sync.
  int CheckDirectory(const std::uint8_t* d, int size, int header, int length)
  {
    if (substreams_ <= 0) return length;
    int p = header;
    std::uint8_t parity = d[0] ^ d[1] ^ d[2] ^ d[3];
    int end_words = 0;
    for (int i = 0; i < substreams_; ++i) {
      if (size < p + 2) return 0;
      const bool extra = d[p] & 0x80;
      if (extra && !truehd_) {
        seen_major_ = false;
        return -1;
      }
      // Ends are counted in words from the end of the directory, so only the largest matters. With
      // the directory ending at byte 6, an end of 397 words reaches byte 800 and just fits an
      // 800-byte unit.
      end_words = std::max(end_words, ((d[p] & 0x0F) << 8) | d[p + 1]);
      parity ^= d[p] ^ d[p + 1];
      p += 2;
      if (extra) {
        if (size < p + 2) return 0;
        parity ^= d[p] ^ d[p + 1];
        p += 2;
      }
    }
    // All header and directory bytes are XORed together, and the two halves of the result must XOR
    // to 15; a result of 0x5A passes, since 5 ^ 10 is 15.
    if ((((parity >> 4) ^ parity) & 0x0F) != 0x0F || p + 2 * end_words > length) {
      seen_major_ = false;
      return -1;
    }
    return length;
  }

  bool seen_major_ = false;
  bool truehd_ = false;
  int substreams_ = 0;
};

} // namespace

// Resets h before the first test, so a false return never leaves values of an earlier header. The
// version in bsid decides the layout: up to 8 is AC-3, 11 to 16 is E-AC-3, and the rest is
// refused.
bool ParseAc3HeaderBytes(TAc3Header& h, const std::uint8_t* b)
{
  h = TAc3Header{};
  if (b[0] != 0x0B || b[1] != 0x77) return false;
  h.bsid = b[5] >> 3;
  if (h.bsid <= 8) {
    const int fscod = b[4] >> 6, frmsizecod = b[4] & 0x3F;
    // Keeps both table lookups in range: three sample rates, and 38 size codes.
    if (fscod == 3 || frmsizecod > 37) return false;
    h.bit_rate = kAc3Bitrates[frmsizecod >> 1] * 1000;
    h.frame_size = 2 * kAc3FrameWords[frmsizecod][fscod];
    h.sample_rate = kAc3Rates[fscod];
    h.bsmod = b[5] & 7;
    h.acmod = b[6] >> 5;
    TBitReader br;
    br.Init(b + 6, 16);
    br.SkipBits(3);
    // The mix level fields are present only for some channel modes, so the place of the lfeon bit
    // depends on acmod and they must be read in this order.
    if ((h.acmod & 1) && h.acmod != 1) h.cmixlev = int(br.GetBits(2));
    if (h.acmod & 4) h.surmixlev = int(br.GetBits(2));
    if (h.acmod == 2) h.dsurmod = int(br.GetBits(2));
    // dsurmod starts out as 3 in the struct, so it may only be tested when it was really read.
    if (h.cmixlev == 3 || h.surmixlev == 3 || (h.acmod == 2 && h.dsurmod == 3)) return false;
    h.lfeon = int(br.GetBit());
    h.channels = kAcmodChannels[h.acmod] + h.lfeon;
    h.samples = 1536;
    h.blocks = 6;
    h.valid = true;
    return true;
  }
  if (h.bsid >= 11 && h.bsid <= 16) {
    h.eac3 = true;
    if ((b[2] >> 6) >= 3) return false;
    h.frame_size = (((b[2] & 7) << 8) + b[3] + 1) * 2;
    // Shorter frames would end inside the eight header bytes already held.
    if (h.frame_size <= 7) return false;
    const int fscod = b[4] >> 6;
    if (fscod == 3) {
      const int fscod2 = (b[4] >> 4) & 3;
      if (fscod2 == 3) return false;
      h.sample_rate = kAc3Rates[fscod2] / 2;
      h.blocks = 6;
    } else {
      static const int blocks[4] = {1, 2, 3, 6};
      h.blocks = blocks[(b[4] >> 4) & 3];
      h.sample_rate = kAc3Rates[fscod];
    }
    h.acmod = (b[4] >> 1) & 7;
    h.lfeon = b[4] & 1;
    h.channels = kAcmodChannels[h.acmod] + h.lfeon;
    h.samples = h.blocks * 256;
    // A 1024-byte frame of 1536 samples at 48000 Hz gives 256000. The largest product, 4096 *
    // 48000 * 8, still fits an int.
    h.bit_rate = h.frame_size * h.sample_rate * 8 / h.samples;
    h.valid = true;
    return true;
  }
  return false;
}

// Brings each of the four core packings to the same 14 big-endian bytes in raw, so that the fields
// are read by one piece of code. The DTS-HD substream has another layout and returns early with
// its sizes only.
bool ParseDtsHeader(const std::uint8_t* data, int length, Tdts_hdr& hdr)
{
  hdr = Tdts_hdr{};
  if (length <= 13) return false;
  const std::uint32_t sync = std::uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  std::uint8_t raw[14] = {};
  switch (sync) {
  case 0x7FFE8001:
    hdr.encoding = DCA_RAW_BE;
    std::memcpy(raw, data, 14);
    break;
  case 0xFE7F0180:
    hdr.encoding = DCA_RAW_LE;
    for (int i = 0; i < 14; i += 2) {
      raw[i] = data[i + 1];
      raw[i + 1] = data[i];
    }
    break;
  case 0x1FFFE800:
  case 0xFF1F00E8: {
    hdr.encoding = sync == 0x1FFFE800 ? DCA_14B_BE : DCA_14B_LE;
    if (length < 16) return false;
    TBitWriter bw;
    bw.Init(raw, 112);
    for (int i = 0; i < 8; ++i) {
      const int hi = hdr.encoding == DCA_14B_BE ? data[2 * i] : data[2 * i + 1];
      const int lo = hdr.encoding == DCA_14B_BE ? data[2 * i + 1] : data[2 * i];
      // Each 16-bit word carries 14 payload bits; eight of them fill the 112 bits of raw.
      bw.PutBits(std::uint32_t(((hi << 8) | lo) & 0x3FFF), 14);
    }
    break;
  }
  case 0x64582025: {
    hdr.encoding = DCA_HD;
    TBitReader br;
    br.Init(data + 4, std::int64_t(length - 4) * 8);
    br.SkipBits(8);
    hdr.SubStreamIndex = int(br.GetBits(2));
    hdr.BlownUpHeader = br.GetBit() != 0;
    hdr.HdrSize = int(br.GetBits(hdr.BlownUpHeader ? 12 : 8)) + 1;
    hdr.FullSize = int(br.GetBits(hdr.BlownUpHeader ? 20 : 16)) + 1;
    hdr.frame_bytesize = hdr.FullSize;
    hdr.hdr_valid = true;
    return true;
  }
  default:
    return false;
  }
  TBitReader br;
  br.Init(raw + 4, 80);
  if (br.GetBits(6) != 63) return false;
  hdr.hdr_valid = true;
  hdr.crc_present = br.GetBit() != 0;
  const int nblks = int(br.GetBits(7));
  const int fsize = int(br.GetBits(14));
  hdr.frame_bytesize = fsize + 1;
  // The size field counts bytes of the 16-bit form, and the 14-bit packing takes 16/14 of that:
  // 1792 bytes become 2048.
  if (hdr.encoding == DCA_14B_BE || hdr.encoding == DCA_14B_LE) hdr.frame_bytesize = (fsize + 1) * 16 / 14;
  hdr.frame_size = (nblks + 1) * 32;
  const int amode = int(br.GetBits(6));
  if (amode > 15) {
    hdr.channel_count = amode;
    hdr.Channel_Mask = 0;
    return true;
  }
  hdr.channel_count = kDtsChannels[amode];
  hdr.Channel_Mask = kDtsMasks[amode];
  hdr.sample_rate = kDtsRates[br.GetBits(4)];
  hdr.bit_rate = kDtsBitrates[br.GetBits(5)];
  br.SkipBits(10);
  const int lff = int(br.GetBits(2));
  // The low-frequency channel is not part of the arrangement code: code 9 has 5 channels and mask
  // 0x607, and with it 6 channels and 0x60F.
  if (lff == 1 || lff == 2) {
    hdr.Lfe = true;
    ++hdr.channel_count;
    hdr.Channel_Mask |= 0x8;
  }
  br.SkipBits(1);
  if (hdr.crc_present) hdr.CrcW = std::uint16_t(br.GetBits(16));
  br.SkipBits(1);
  hdr.VerNum = std::uint8_t(br.GetBits(4));
  br.SkipBits(2);
  const int pcmr = int(br.GetBits(3));
  hdr.dts_es = pcmr & 1;
  hdr.bit_depht = pcmr <= 1 ? 16 : pcmr <= 3 ? 20 : 24;
  br.SkipBits(2);
  const int dialnorm = int(br.GetBits(4));
  hdr.dialog_norm = std::int8_t(hdr.VerNum == 6 ? -dialnorm : hdr.VerNum == 7 ? -dialnorm - 16 : 0);
  return true;
}

// Sync bits alone turn up by chance in audio data, so every reserved value is refused as well.
// Past the sync test h is overwritten even when the result is false; callers that need the last
// good header must keep a copy.
bool CheckMpaHeader(const std::uint8_t* b, TMPA_hdr& h, int known_layer, int prev_length)
{
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  h = TMPA_hdr{};
  h.version = (b[1] >> 3) & 3;
  const int layer_bits = (b[1] >> 1) & 3;
  if (h.version == 1 || layer_bits == 0) return false;
  h.layer = 4 - layer_bits;
  if (known_layer && h.layer != known_layer) return false;
  h.crc_present = !(b[1] & 1);
  h.bitrate_index = b[2] >> 4;
  h.samplerate_index = (b[2] >> 2) & 3;
  h.padding_bit = (b[2] >> 1) & 1;
  h.channel_mode = b[3] >> 6;
  h.emphasis = b[3] & 3;
  if (h.bitrate_index == 15 || h.samplerate_index == 3 || h.emphasis == 2) return false;
  static const int rates[3] = {44100, 48000, 32000};
  const int shift = h.version == 3 ? 0 : h.version == 2 ? 1 : 2;
  h.sample_rate = rates[h.samplerate_index] >> shift;
  h.nb_channels = h.channel_mode == 3 ? 1 : 2;
  h.bitrate_kbps = kMpaBitrates[h.version == 3 ? 0 : 1][h.layer - 1][h.bitrate_index];
  h.frame_size = h.layer == 1 ? 384 : (h.layer == 2 || h.version == 3) ? 1152 : 576;
  h.free_format = h.bitrate_index == 0;
  if (h.free_format) {
    h.frame_length = known_layer ? prev_length : 0;
    return true;
  }
  switch (h.layer) {
  case 1:
    if (h.sample_rate == 12000) return false;
    h.frame_length = (h.bitrate_kbps * 12000 / h.sample_rate + h.padding_bit) * 4;
    break;
  case 2:
    h.frame_length = h.bitrate_kbps * 144000 / h.sample_rate + h.padding_bit;
    break;
  default:
    // Outside MPEG-1 a layer III frame has 576 samples instead of 1152, hence the doubled divisor.
    // MPEG-1 at 128 kbit/s and 44100 Hz gives 417 bytes, or 418 with padding.
    h.frame_length = h.bitrate_kbps * 144000 / (h.sample_rate * (h.version == 3 ? 1 : 2)) + h.padding_bit;
    break;
  }
  return true;
}

std::unique_ptr<IFrameParser> CreateAc3Parser()
{
  return std::make_unique<TAc3Parser>();
}
std::unique_ptr<IFrameParser> CreateMpaParser()
{
  return std::make_unique<TMpaParser>();
}
std::unique_ptr<IFrameParser> CreateDtsParser()
{
  return std::make_unique<TDtsParser>();
}
std::unique_ptr<IFrameParser> CreateMlpParser()
{
  return std::make_unique<TMlpParser>();
}

// The registry is handed addresses, so the entries are static and outlive this call.
void RegisterAudioParsers()
{
  static const TOwnCodecParser ac3{{AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, 0, 0, 0}, &CreateAc3Parser};
  static const TOwnCodecParser mlp{{AV_CODEC_ID_MLP, AV_CODEC_ID_TRUEHD, 0, 0, 0}, &CreateMlpParser};
  static const TOwnCodecParser dts{{AV_CODEC_ID_DTS, 0, 0, 0, 0}, &CreateDtsParser};
  static const TOwnCodecParser mpa{{AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, 0, 0},
                                   &CreateMpaParser};
  RegisterCodecParser(&ac3, false);
  RegisterCodecParser(&mlp, false);
  RegisterCodecParser(&dts, false);
  RegisterCodecParser(&mpa, true);
}

} // namespace qv
