// S/PDIF pass-through of the block-ring output: AC-3, E-AC-3 and DTS frames framed as IEC 61937
// bursts inside a 48000 Hz 16-bit stereo stream. Each burst fills its whole repetition period
// (the PCM samples the frame stands for), so the receiver keeps its timing.
#include "audio/pcm_output.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

constexpr int kAc3Rates[3] = {48000, 44100, 32000};
// Indexed by frmsizecod >> 1, since two neighbouring codes share a rate; hence the limit of 37 in
// PushAC3Data.
constexpr int kAc3Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                              192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by the 4-bit rate code of the DTS header; 0 marks codes without a rate, which
// PushDTSData does not frame.
constexpr int kDtsRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                               44100, 0,    0,     12000, 24000, 48000, 0,     0};

constexpr int kTypeAc3 = 1;
constexpr int kTypeDts512 = 11;
constexpr int kTypeEac3 = 21;
constexpr int kEac3Period = 24576; // four times the AC-3 period: E-AC-3 runs at four times the rate

// Starts at 1 because the callers have already tested position 0, so a hit moves them forward by
// at least one byte.
int FindSync(const std::vector<std::uint8_t>& b, const std::uint8_t* sync, int sync_len)
{
  for (std::size_t i = 1; i + sync_len <= b.size(); ++i)
    if (std::memcmp(b.data() + i, sync, sync_len) == 0) return static_cast<int>(i);
  return -1;
}

} // namespace

// Appends one burst at SPDIF_Pos: four 16-bit words (two sync words, data type, length), then the
// frame, then zeros up to burst_size. An AC-3 frame of 1536 bytes sits in a 6144-byte burst, as
// 1536 samples take 4 bytes each. length_code counts bits for AC-3 and DTS but bytes for E-AC-3.
void TMCI_Out::SpdifBurst(int data_type, const std::uint8_t* frame, int frame_bytes, int burst_size,
                          int samples, int length_code)
{
  const int words = (frame_bytes + 1) / 2;
  if (8 + 2 * words > burst_size) return; // cannot be framed in its period
  if (SPDIF_Buf.size() < static_cast<std::size_t>(SPDIF_Pos + burst_size))
    SPDIF_Buf.resize(static_cast<std::size_t>(SPDIF_Pos + burst_size));
  std::uint8_t* p = SPDIF_Buf.data() + SPDIF_Pos;
  std::memset(p, 0, static_cast<std::size_t>(burst_size));
  p[0] = 0x72;
  p[1] = 0xF8;
  p[2] = 0x1F;
  p[3] = 0x4E;
  p[4] = static_cast<std::uint8_t>(data_type & 0xFF);
  p[5] = static_cast<std::uint8_t>(data_type >> 8);
  p[6] = static_cast<std::uint8_t>(length_code & 0xFF);
  p[7] = static_cast<std::uint8_t>(length_code >> 8);
  // Compressed frames are big-endian words; the link carries little-endian samples.
  for (int w = 0; w < words; ++w) {
    const int i = 2 * w;
    // Swaps each pair, so 0B 77 goes out as 77 0B. An odd last byte is paired with a zero: A B C
    // becomes B A 0 C.
    p[8 + i] = i + 1 < frame_bytes ? frame[i + 1] : 0;
    p[8 + i + 1] = frame[i];
  }
  SPDIF_Pos += burst_size;
  SPDIF_Samples += samples;
  SpdifSendDue();
}

// Cuts the pending bytes into ring blocks and moves the remainder to the front, so a burst may
// span several blocks or share one.
void TMCI_Out::SpdifSendDue()
{
  while (SPDIF_Pos >= blklen) {
    SpdifSendBlock();
    SPDIF_Pos -= blklen;
    std::memmove(SPDIF_Buf.data(), SPDIF_Buf.data() + blklen, static_cast<std::size_t>(SPDIF_Pos));
    SPDIF_Samples = std::max(0, SPDIF_Samples - 1536);
  }
}

// The copy must be finished before QueueBlock, because from then on the device thread may play the
// block.
void TMCI_Out::SpdifSendBlock()
{
  const int index = AcquireBlock();
  std::memcpy(playbuf.data() + static_cast<std::size_t>(index) * blklen, SPDIF_Buf.data(),
              static_cast<std::size_t>(blklen));
  ReceivedBytes += blklen;
  QueueBlock(index, blklen);
}

int TMCI_Out::writeAC3(const void* buf, int len)
{
  if (IsOpen() && spdif) PushAC3Data(static_cast<const std::uint8_t*>(buf), len);
  return 0;
}

int TMCI_Out::writeDTS(const void* buf, int len)
{
  if (IsOpen() && spdif) PushDTSData(static_cast<const std::uint8_t*>(buf), len);
  return 0;
}

// Collects input in AC3buf, so frames may be split across calls in any way. b points into AC3buf,
// so the loop must not change that buffer; it only moves start.
int TMCI_Out::PushAC3Data(const std::uint8_t* Src, int Len)
{
  if (!IsOpen() || !spdif || Len <= 0) return 0;
  AC3buf.insert(AC3buf.end(), Src, Src + Len);
  static constexpr std::uint8_t sync[2] = {0x0B, 0x77};
  std::size_t start = 0; // consumed bytes, erased once at the end
  auto resync = [&](std::size_t skip) { start += skip; };
  while (AC3buf.size() - start > 256) {
    const std::uint8_t* b = AC3buf.data() + start;
    const int avail = static_cast<int>(AC3buf.size() - start);
    if (b[0] != 0x0B || b[1] != 0x77) {
      std::vector<std::uint8_t> view(b, b + avail);
      const int at = FindSync(view, sync, 2);
      // With no sync word in view the last byte is kept, as it may be the first half of one. A hit
      // too near the end waits for more input.
      if (at < 0 || at > avail - 256) {
        if (at < 0) start += static_cast<std::size_t>(std::max(0, avail - 1));
        break;
      }
      resync(static_cast<std::size_t>(at));
      continue;
    }
    const int bsid = b[5] >> 3;
    int frame_bytes = 0, samples = 0, rate = 0;
    bool enhanced = false, independent = true;
    if (bsid >= 11 && bsid <= 16) {
      enhanced = true;
      const int strmtyp = b[2] >> 6;
      independent = strmtyp != 1; // dependent substreams travel in the burst of their frame
      // The field holds the size in 16-bit words minus one: 767 means 768 words, or 1536 bytes.
      const int words = (((b[2] & 7) << 8) | b[3]) + 1;
      const int fscod = b[4] >> 6;
      int blocks = 6;
      // This code marks a half-rate stream: the next two bits pick the rate instead of the block
      // count, which stays at six.
      if (fscod == 3) {
        const int code = (b[4] >> 4) & 3;
        if (code == 3) {
          resync(2);
          continue;
        }
        rate = kAc3Rates[code] / 2;
      } else {
        rate = kAc3Rates[fscod];
        static constexpr int kBlocks[4] = {1, 2, 3, 6};
        blocks = kBlocks[(b[4] >> 4) & 3];
      }
      samples = 256 * blocks;
      frame_bytes = 2 * words;
      Fbitrate = static_cast<int>(static_cast<long long>(words) * rate * 16 / samples);
    } else if (bsid <= 10) {
      samples = 1536;
      // bsid 9 and 10 halve and quarter both the bit rate and the sample rate, so the frame size
      // below needs no shift.
      const int shift = bsid <= 8 ? 0 : bsid - 8;
      const int frmsizecod = b[4] & 0x3F;
      const int fscod = b[4] >> 6;
      if (frmsizecod > 37 || fscod == 3) {
        resync(2);
        continue;
      }
      const int kbps = kAc3Kbps[frmsizecod >> 1];
      Fbitrate = kbps * 1000 >> shift;
      rate = kAc3Rates[fscod] >> shift;
      // At 48000 Hz a frame lasts 32 ms, so 384 kbps takes 4 * 384 = 1536 bytes. At 44100 Hz the
      // size is not whole: 384 kbps gives 835 words, or 836 when the code is odd, hence 1670 or
      // 1672 bytes.
      frame_bytes = fscod == 0 ? 4 * kbps : fscod == 1 ? 2 * (kbps * 320 / 147 + (frmsizecod & 1)) : 6 * kbps;
    } else {
      // Not AC-3 nor enhanced AC-3: look for the next sync word.
      resync(2);
      continue;
    }
    // An incomplete frame stays in AC3buf for the next call.
    if (avail < frame_bytes) break;
    frmsize = frame_bytes;
    Fsample_rate = rate;
    if (enhanced) {
      if (independent && eac3_samples >= 1536) eac3_samples = 0;
      eac3_gather.insert(eac3_gather.end(), b, b + frame_bytes);
      // A dependent frame covers the same time as its independent one, so it adds bytes but no
      // samples. Two frames of three blocks give 768 + 768 = 1536.
      if (independent) eac3_samples += samples;
      start += static_cast<std::size_t>(frame_bytes);
      // The burst closes once it covers 1536 samples and no dependent frame can follow.
      if (eac3_samples >= 1536) {
        // The stream type is in byte 2 and bsid in byte 5, so six bytes of the next frame are
        // needed to recognise a dependent one.
        const std::uint8_t* next = AC3buf.data() + start;
        const bool dependent_next = AC3buf.size() - start >= 6 && next[0] == 0x0B && next[1] == 0x77 &&
                                    (next[2] >> 6) == 1 && (next[5] >> 3) > 10;
        const bool need_more = AC3buf.size() - start < 6;
        if (!dependent_next && !need_more) {
          SpdifBurst(kTypeEac3, eac3_gather.data(), static_cast<int>(eac3_gather.size()), kEac3Period, 1536,
                     static_cast<int>(eac3_gather.size()));
          eac3_gather.clear();
          eac3_samples = 0;
        }
      }
      continue;
    }
    const int bsmod = b[5] & 7;
    // bsmod goes into the upper byte of the data type, so bsmod 2 gives 0x0201.
    SpdifBurst(kTypeAc3 | bsmod << 8, b, frame_bytes, samples * 4, samples, ((frame_bytes + 1) & ~1) * 8);
    start += static_cast<std::size_t>(frame_bytes);
  }
  AC3buf.erase(AC3buf.begin(), AC3buf.begin() + static_cast<std::ptrdiff_t>(start));
  // A gathered E-AC-3 burst waiting only for end-of-data goes out now that nothing follows.
  if (AC3buf.empty() && eac3_samples >= 1536 && !eac3_gather.empty()) {
    SpdifBurst(kTypeEac3, eac3_gather.data(), static_cast<int>(eac3_gather.size()), kEac3Period, 1536,
               static_cast<int>(eac3_gather.size()));
    eac3_gather.clear();
    eac3_samples = 0;
  }
  return 0;
}

// Works like PushAC3Data on the same AC3buf, but waits for at least 1006 bytes before it parses a
// header.
int TMCI_Out::PushDTSData(const std::uint8_t* Src, int Len)
{
  if (!IsOpen() || !spdif || Len <= 0) return 0;
  AC3buf.insert(AC3buf.end(), Src, Src + Len);
  static constexpr std::uint8_t sync[4] = {0x7F, 0xFE, 0x80, 0x01};
  std::size_t start = 0;
  while (AC3buf.size() - start >= 1006) {
    const std::uint8_t* b = AC3buf.data() + start;
    const int avail = static_cast<int>(AC3buf.size() - start);
    if (std::memcmp(b, sync, 4) != 0) {
      std::vector<std::uint8_t> view(b, b + avail);
      const int at = FindSync(view, sync, 4);
      if (at < 0 || at > avail - 1006) {
        // Keeps three bytes, the most that can belong to an unfinished four-byte sync word.
        if (at < 0) start += static_cast<std::size_t>(std::max(0, avail - 3));
        break;
      }
      start += static_cast<std::size_t>(at);
      continue;
    }
    const int frame_type = b[4] >> 7;
    // Both fields store the value minus one: 15 means 16 blocks, or 512 samples, and 1005 means
    // 1006 bytes.
    const int blocks = (((b[4] & 1) << 6) | (b[5] >> 2)) + 1;
    const int frame_bytes = (((b[5] & 3) << 12) | (b[6] << 4) | (b[7] >> 4)) + 1;
    const int rate = kDtsRates[(b[8] >> 2) & 15];
    if (avail < frame_bytes) break;
    // Frames outside these limits are skipped by their stated size without being sent, and leave
    // frmsize and Fsample_rate unchanged.
    const bool framable = frame_type == 1 && rate == 48000 && frame_bytes >= 96 && frame_bytes <= 8192 &&
                          (blocks == 16 || blocks == 32 || blocks == 64);
    if (framable) {
      frmsize = frame_bytes;
      Fsample_rate = rate;
      const int samples = blocks * 32;
      // Types 11, 12 and 13 stand for 512, 1024 and 2048 samples.
      const int type = kTypeDts512 + (blocks == 32 ? 1 : blocks == 64 ? 2 : 0);
      SpdifBurst(type, b, frame_bytes, samples * 4, samples, ((frame_bytes + 1) & ~1) * 8);
    }
    start += static_cast<std::size_t>(frame_bytes);
  }
  AC3buf.erase(AC3buf.begin(), AC3buf.begin() + static_cast<std::ptrdiff_t>(start));
  return 0;
}

} // namespace qv
