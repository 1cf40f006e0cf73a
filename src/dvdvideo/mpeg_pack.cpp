/*
 * Packs and unpacks the bit fields that open a DVD program-stream sector. Setters edit a stored
 * byte image in place, and the save methods copy that image to memory or a stream. The pack header
 * goes out as stored, while the PES record is a fixed layout from which saving picks just the
 * parts its flags call for. Set those flags before asking for the size or saving, since both
 * depend on them.
 */
#include "dvdvideo/mpeg_pack.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr std::array<std::uint8_t, kSystemHeaderSize> kDefaultSystemHeader = {
    0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x00, 0xE1, 0x7F,
    0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};

constexpr std::uint64_t kTimeMask = (std::uint64_t(1) << 33) - 1;

// Splits the 33-bit base into runs of 3, 15 and 15 bits with a set marker bit after each, then
// adds the 9-bit extension and a last marker. Callers mask the base first.
void writeScr(std::span<std::uint8_t> h, std::uint64_t base, unsigned ext)
{
  h[4] = static_cast<std::uint8_t>(0x44 | ((base >> 30) & 7) << 3 | ((base >> 28) & 3));
  h[5] = static_cast<std::uint8_t>(base >> 20);
  h[6] = static_cast<std::uint8_t>(((base >> 15) & 0x1F) << 3 | 4 | ((base >> 13) & 3));
  h[7] = static_cast<std::uint8_t>(base >> 5);
  h[8] = static_cast<std::uint8_t>((base & 0x1F) << 3 | 4 | ((ext >> 7) & 3));
  h[9] = static_cast<std::uint8_t>((ext & 0x7F) << 1 | 1);
}

} // namespace

void WriteTimeStamp(std::int64_t value, unsigned prefix, std::span<std::uint8_t, 5> out)
{
  // Masking makes negative values wrap, so -1 is stored as 2^33 - 1 and reads back as that. With
  // prefix 2, 90000 becomes 21 00 05 BF 21 in hex.
  auto v = static_cast<std::uint64_t>(value) & kTimeMask;
  out[0] = static_cast<std::uint8_t>((prefix & 0xF) << 4 | ((v >> 30) & 7) << 1 | 1);
  out[1] = static_cast<std::uint8_t>(v >> 22);
  out[2] = static_cast<std::uint8_t>(((v >> 15) & 0x7F) << 1 | 1);
  out[3] = static_cast<std::uint8_t>(v >> 7);
  out[4] = static_cast<std::uint8_t>((v & 0x7F) << 1 | 1);
}

std::int64_t ReadTimeStamp(std::span<const std::uint8_t, 5> in)
{
  // The shifts and masks drop the prefix and marker bits without checking them.
  std::uint64_t v = std::uint64_t((in[0] >> 1) & 7) << 30 | std::uint64_t(in[1]) << 22 |
                    std::uint64_t(in[2] >> 1) << 15 | std::uint64_t(in[3]) << 7 | (in[4] >> 1);
  return static_cast<std::int64_t>(v);
}

// ---- pack header ----

void TMPEG2_program_pack::SetDefaults()
{
  Fhdr.fill(0);
  Fhdr[2] = 1;
  Fhdr[3] = 0xBA;
  writeScr(Fhdr, 0, 0);
  SetProgramMuxRate(25200);
  Fhdr[13] = 0xF8;
  Fsys = kDefaultSystemHeader;
}

double TMPEG2_program_pack::SCR() const
{
  const auto& h = Fhdr;
  std::uint64_t base = std::uint64_t((h[4] >> 3) & 7) << 30 | std::uint64_t(h[4] & 3) << 28 |
                       std::uint64_t(h[5]) << 20 | std::uint64_t(h[6] >> 3) << 15 |
                       std::uint64_t(h[6] & 3) << 13 | std::uint64_t(h[7]) << 5 | (h[8] >> 3);
  unsigned ext = unsigned(h[8] & 3) << 7 | (h[9] >> 1);
  return double(base) * 300.0 + ext;
}

void TMPEG2_program_pack::SetSCR(double value)
{
  // Negative clocks clamp to 0 here, whereas SetSCR_int wraps them modulo 2^33.
  if (value < 0) value = 0;
  double whole = std::floor(value / 300.0);
  double fraction = value / 300.0 - whole;
  auto base = static_cast<std::uint64_t>(whole);
  auto ext = static_cast<unsigned>(fraction * 300.0);
  // The extension must stay within 0..299. For 599.7 the base is 1 and the remainder about 299.7,
  // so it carries to base 2, extension 0. The mask below wraps a carry out of 33 bits.
  if (ext > 298 && fraction * 300.0 > 299.5) {
    ext = 0;
    ++base;
  }
  writeScr(Fhdr, base & kTimeMask, ext);
}

void TMPEG2_program_pack::SetSCR_int(std::int64_t value)
{
  writeScr(Fhdr, static_cast<std::uint64_t>(value) & kTimeMask, 0);
}

std::uint32_t TMPEG2_program_pack::ProgramMuxRate() const
{
  return std::uint32_t(Fhdr[10]) << 14 | std::uint32_t(Fhdr[11]) << 6 | (Fhdr[12] >> 2);
}

void TMPEG2_program_pack::SetProgramMuxRate(std::uint32_t rate)
{
  // The rate has 22 bits and higher ones are lost; the low two bits of the last byte are markers.
  // 25200 is stored as 01 89 C3 in hex.
  Fhdr[10] = static_cast<std::uint8_t>(rate >> 14);
  Fhdr[11] = static_cast<std::uint8_t>(rate >> 6);
  Fhdr[12] = static_cast<std::uint8_t>(rate << 2 | 3);
}

std::size_t TMPEG2_program_pack::SaveToMem(std::span<std::uint8_t> out, bool WriteSysHdr) const
{
  std::size_t n = kPackHeaderSize + (WriteSysHdr ? kSystemHeaderSize : 0);
  CheckRange(out.size(), 0, n);
  std::copy(Fhdr.begin(), Fhdr.end(), out.begin());
  if (WriteSysHdr) std::copy(Fsys.begin(), Fsys.end(), out.begin() + kPackHeaderSize);
  return n;
}

std::size_t TMPEG2_program_pack::SaveToStream(TStream& s, bool WriteSysHdr) const
{
  std::array<std::uint8_t, kPackHeaderSize + kSystemHeaderSize> buf{};
  std::size_t n = SaveToMem(buf, WriteSysHdr);
  s.WriteBuffer(buf.data(), static_cast<std::int64_t>(n));
  return n;
}

std::size_t TMPEG2_program_pack::LoadFromStream(TStream& s)
{
  std::array<std::uint8_t, kPackHeaderSize> h{};
  // Reading into a local array leaves the current header untouched when the stream runs short.
  if (s.Read(h.data(), kPackHeaderSize) != std::int64_t(kPackHeaderSize)) return 0;
  Fhdr = h;
  // Taken from the header just loaded, so Fhdr must be assigned first. It is 0 to 7, giving a
  // result of 14 to 21.
  std::size_t stuffing = PackStuffingLength();
  if (stuffing) s.Seek(static_cast<std::int64_t>(stuffing), soCurrent);
  return kPackHeaderSize + stuffing;
}

// ---- PES header ----

void TMPEG2_video_pack::SetDefaults()
{
  SetStartCode(FStartCode);
  // The length counts what follows its own field: 2048 - 14 for the pack header - 6 for start code
  // and length = 2028.
  SetLength(2028);
  Frec[6] = 0x80;
  Frec[7] = 0;
  Frec[8] = 0;
  Frec[19] = 0x0E;
}

void TMPEG2_video_pack::setBits(std::size_t byte, int shift, int width, unsigned v)
{
  // Bits of v beyond the width are cut off, so neighbouring fields in the byte survive.
  unsigned mask = ((1u << width) - 1) << shift;
  Frec[byte] = static_cast<std::uint8_t>((Frec[byte] & ~mask) | ((v << shift) & mask));
}

void TMPEG2_video_pack::setFlag1(int shift, int width, unsigned v)
{
  setBits(6, shift, width, v);
  // The top two bits must read binary 10 in an MPEG-2 PES header, whatever was stored before.
  Frec[6] = static_cast<std::uint8_t>((Frec[6] & 0x3F) | 0x80);
}

void TMPEG2_video_pack::setExt(int shift, bool v)
{
  setBits(19, shift, 1, v);
  Frec[19] |= 0x0E;
}

void TMPEG2_video_pack::SetPTS(std::int64_t v)
{
  // The prefix follows the flag as it is now; SavetoMem sets it again, so a later flag change
  // still saves correctly.
  unsigned prefix = PTSDTS_flag() == 3 ? 3 : 2;
  WriteTimeStamp(v, prefix, std::span<std::uint8_t, 5>(Frec.data() + 9, 5));
}

void TMPEG2_video_pack::SetDTS(std::int64_t v)
{
  WriteTimeStamp(v, 1, std::span<std::uint8_t, 5>(Frec.data() + 14, 5));
}

void TMPEG2_video_pack::Setp_std_buffer_scale(unsigned v)
{
  Frec[20] = static_cast<std::uint8_t>(0x40 | (Frec[20] & 0x1F) | (v & 1) << 5);
}

void TMPEG2_video_pack::Setp_std_buffer_size(unsigned v)
{
  Frec[20] = static_cast<std::uint8_t>(0x40 | (Frec[20] & 0x20) | ((v >> 8) & 0x1F));
  Frec[21] = static_cast<std::uint8_t>(v);
}

// Must mirror the branches of SavetoMem, which relies on this total for its range check and length
// byte. For example, PTS alone with an extension and buffer field gives 14 + 1 + 2 = 17.
std::size_t TMPEG2_video_pack::HeaderSize() const
{
  std::size_t n;
  switch (PTSDTS_flag()) {
  case 0:
    n = 9;
    break;
  case 2:
    n = 14;
    break;
  case 3:
    n = 19;
    break;
  default:
    return 0; // forbidden value: nothing is written
  }
  if (PES_Extension_flag()) {
    n += 1 + (p_std_buffer_flag() ? 2 : 0) + (DTS_Audio_Pad ? 1 : 0);
  } else if (DTS_Audio) {
    n += 3 + (DTS_Audio_Pad ? 1 : 0);
  }
  return n;
}

std::size_t TMPEG2_video_pack::SavetoMem(std::span<std::uint8_t> out)
{
  std::size_t total = HeaderSize();
  if (total == 0) return 0;
  CheckRange(out.size(), 0, total);
  unsigned flag = PTSDTS_flag();
  std::size_t n = 9;
  std::copy_n(Frec.begin(), 8, out.begin());
  // Computed from the flags, not from the stored length: a 17-byte header gives 8.
  out[8] = static_cast<std::uint8_t>(total - 9);
  if (flag >= 2) {
    std::copy_n(Frec.begin() + 9, 5, out.begin() + 9);
    // Rewrites the prefix nibble to agree with the flag, keeping the time-stamp bits.
    out[9] = static_cast<std::uint8_t>((out[9] & 0x0F) | (flag == 3 ? 0x30 : 0x20));
    n += 5;
  }
  if (flag == 3) {
    std::copy_n(Frec.begin() + 14, 5, out.begin() + 14);
    out[14] = static_cast<std::uint8_t>((out[14] & 0x0F) | 0x10);
    n += 5;
  }
  if (PES_Extension_flag()) {
    out[n++] = Frec[19];
    if (p_std_buffer_flag()) {
      out[n++] = Frec[20];
      out[n++] = Frec[21];
    }
    if (DTS_Audio_Pad) out[n++] = 0xFF;
  } else if (DTS_Audio) {
    for (int i = 0; i < (DTS_Audio_Pad ? 4 : 3); ++i)
      out[n++] = 0xFF;
  }
  // Keeps PES_hdr_data_len in step with what was written, which is why saving is not const.
  Frec[8] = out[8];
  return n;
}

std::size_t TMPEG2_video_pack::SaveToStream(TStream& s)
{
  std::array<std::uint8_t, 32> buf{};
  std::size_t n = SavetoMem(buf);
  if (n) s.WriteBuffer(buf.data(), static_cast<std::int64_t>(n));
  return n;
}

} // namespace qv
