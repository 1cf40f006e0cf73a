#pragma once
// MPEG-2 program-stream pack header, system header and PES header as they are written into
// the 2048-byte sectors of a VOB. Every field lives in a plain byte record and is read and
// written through checked big-endian accessors.
#include "foundation/file_stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace qv {

// Checked big-endian access to a byte record.
inline void CheckRange(std::size_t size, std::size_t index, std::size_t count)
{
  if (index > size || count > size - index) throw std::out_of_range("byte record access out of range");
}
inline std::uint16_t GetBE16(std::span<const std::uint8_t> b, std::size_t i)
{
  CheckRange(b.size(), i, 2);
  return static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]);
}
inline std::uint32_t GetBE32(std::span<const std::uint8_t> b, std::size_t i)
{
  CheckRange(b.size(), i, 4);
  return std::uint32_t(b[i]) << 24 | std::uint32_t(b[i + 1]) << 16 | std::uint32_t(b[i + 2]) << 8 | b[i + 3];
}
inline void PutBE16(std::span<std::uint8_t> b, std::size_t i, std::uint16_t v)
{
  CheckRange(b.size(), i, 2);
  b[i] = static_cast<std::uint8_t>(v >> 8);
  b[i + 1] = static_cast<std::uint8_t>(v);
}
inline void PutBE32(std::span<std::uint8_t> b, std::size_t i, std::uint32_t v)
{
  CheckRange(b.size(), i, 4);
  b[i] = static_cast<std::uint8_t>(v >> 24);
  b[i + 1] = static_cast<std::uint8_t>(v >> 16);
  b[i + 2] = static_cast<std::uint8_t>(v >> 8);
  b[i + 3] = static_cast<std::uint8_t>(v);
}

constexpr std::size_t kSectorSize = 2048;
constexpr std::size_t kPackHeaderSize = 14;
constexpr std::size_t kSystemHeaderSize = 24;
// 27 MHz ticks of one pack at the DVD mux rate of 10.08 Mbit/s.
constexpr double kScrStep = 43885.714285714;

// The 5 time-stamp bytes of a PES header: a 4-bit prefix and 33 bits of the value. Values
// outside 33 bits keep their low 33 bits.
void WriteTimeStamp(std::int64_t value, unsigned prefix, std::span<std::uint8_t, 5> out);
std::int64_t ReadTimeStamp(std::span<const std::uint8_t, 5> in);

class TMPEG2_program_pack
{
public:
  TMPEG2_program_pack() { SetDefaults(); }
  void SetDefaults();

  std::uint8_t PackId() const { return Fhdr[3]; }
  void SetPackId(std::uint8_t v) { Fhdr[3] = v; }
  // 27 MHz clock: base * 300 + extension.
  double SCR() const;
  void SetSCR(double value);
  // A clock base in 90 kHz ticks, extension 0.
  void SetSCR_int(std::int64_t value);
  std::uint32_t ProgramMuxRate() const;
  void SetProgramMuxRate(std::uint32_t rate);
  std::uint8_t PackStuffingLength() const { return Fhdr[13] & 7; }
  void SetPackStuffingLength(std::uint8_t v) { Fhdr[13] = static_cast<std::uint8_t>(0xF8 | (v & 7)); }
  std::uint8_t audio_bound() const { return Fsys[9] >> 2; }
  void set_audio_bound(unsigned v) { Fsys[9] = static_cast<std::uint8_t>((Fsys[9] & 3) | (v << 2)); }

  std::span<const std::uint8_t, kPackHeaderSize> Header() const { return Fhdr; }
  std::span<const std::uint8_t, kSystemHeaderSize> SystemHeader() const { return Fsys; }

  // 14 bytes, or 38 with the system header; returns the count written.
  std::size_t SaveToMem(std::span<std::uint8_t> out, bool WriteSysHdr) const;
  std::size_t SaveToStream(TStream& s, bool WriteSysHdr) const;
  // Reads a pack header and skips its stuffing; returns the bytes consumed (0 when short).
  std::size_t LoadFromStream(TStream& s);

private:
  std::array<std::uint8_t, kPackHeaderSize> Fhdr{};
  std::array<std::uint8_t, kSystemHeaderSize> Fsys{};
};

// PES packet header of a video, audio or sub-picture pack.
class TMPEG2_video_pack
{
public:
  explicit TMPEG2_video_pack(std::uint32_t aStartCode = 0x000001E0) : FStartCode(aStartCode)
  {
    SetDefaults();
  }
  void SetDefaults();

  std::uint32_t StartCode() const { return GetBE32(Frec, 0); }
  void SetStartCode(std::uint32_t v) { PutBE32(Frec, 0, v); }
  std::uint16_t Length() const { return GetBE16(Frec, 4); }
  void SetLength(std::uint16_t v) { PutBE16(Frec, 4, v); }

  unsigned PES_Scrambling_control_flag() const { return (Frec[6] >> 4) & 3; }
  void SetPES_Scrambling_control_flag(unsigned v) { setFlag1(4, 2, v); }
  bool PES_Priority_flag() const { return Frec[6] & 0x08; }
  void SetPES_Priority_flag(bool v) { setFlag1(3, 1, v); }
  bool Data_alignment_indicator_flag() const { return Frec[6] & 0x04; }
  void SetData_alignment_indicator_flag(bool v) { setFlag1(2, 1, v); }
  bool copyright_flag() const { return Frec[6] & 0x02; }
  void Setcopyright_flag(bool v) { setFlag1(1, 1, v); }
  bool Original_flag() const { return Frec[6] & 0x01; }
  void SetOriginal_flag(bool v) { setFlag1(0, 1, v); }

  unsigned PTSDTS_flag() const { return Frec[7] >> 6; }
  void SetPTSDTS_flag(unsigned v) { setBits(7, 6, 2, v); }
  bool ESCR_flag() const { return Frec[7] & 0x20; }
  void SetESCR_flag(bool v) { setBits(7, 5, 1, v); }
  bool EsRate_flag() const { return Frec[7] & 0x10; }
  void SetEsRate_flag(bool v) { setBits(7, 4, 1, v); }
  bool DSM_trick_mode_flag() const { return Frec[7] & 0x08; }
  void SetDSM_trick_mode_flag(bool v) { setBits(7, 3, 1, v); }
  bool Additionnal_copy_info_flag() const { return Frec[7] & 0x04; }
  void SetAdditionnal_copy_info_flag(bool v) { setBits(7, 2, 1, v); }
  bool PES_CRC_flag() const { return Frec[7] & 0x02; }
  void SetPES_CRC_flag(bool v) { setBits(7, 1, 1, v); }
  bool PES_Extension_flag() const { return Frec[7] & 0x01; }
  void SetPES_Extension_flag(bool v) { setBits(7, 0, 1, v); }
  std::uint8_t PES_hdr_data_len() const { return Frec[8]; }
  void SetPES_hdr_data_len(std::uint8_t v) { Frec[8] = v; }

  std::int64_t PTS() const { return ReadTimeStamp(std::span<const std::uint8_t, 5>(Frec.data() + 9, 5)); }
  void SetPTS(std::int64_t v);
  std::int64_t DTS() const { return ReadTimeStamp(std::span<const std::uint8_t, 5>(Frec.data() + 14, 5)); }
  void SetDTS(std::int64_t v);

  bool PES_priv_data_flag() const { return Frec[19] & 0x80; }
  void SetPES_priv_data_flag(bool v) { setExt(7, v); }
  bool pack_hdr_field_flag() const { return Frec[19] & 0x40; }
  void Setpack_hdr_field_flag(bool v) { setExt(6, v); }
  bool pgm_packet_seq_cntr_flag() const { return Frec[19] & 0x20; }
  void Setpgm_packet_seq_cntr_flag(bool v) { setExt(5, v); }
  bool p_std_buffer_flag() const { return Frec[19] & 0x10; }
  void Setp_std_buffer_flag(bool v) { setExt(4, v); }
  bool pes_extension_flag_2() const { return Frec[19] & 0x01; }
  void Setpes_extension_flag_2(bool v) { setExt(0, v); }
  unsigned p_std_buffer_scale() const { return (Frec[20] >> 5) & 1; }
  void Setp_std_buffer_scale(unsigned v);
  unsigned p_std_buffer_size() const { return GetBE16(Frec, 20) & 0x1FFF; }
  void Setp_std_buffer_size(unsigned v);
  std::uint16_t P_Std_raw() const { return GetBE16(Frec, 20); }
  void SetP_Std_raw(std::uint16_t v) { PutBE16(Frec, 20, v); }

  // DTS audio packs: three stuffing bytes when there is no extension, and one more with Pad.
  bool DTS_Audio = false;
  bool DTS_Audio_Pad = false;

  // Header bytes as written: depends on the PTS/DTS flags and extension. Returns the count.
  std::size_t HeaderSize() const;
  std::size_t SavetoMem(std::span<std::uint8_t> out);
  std::size_t SaveToStream(TStream& s);

  std::span<const std::uint8_t, 22> Record() const { return Frec; }

private:
  void setBits(std::size_t byte, int shift, int width, unsigned v);
  void setFlag1(int shift, int width, unsigned v);
  void setExt(int shift, bool v);
  std::array<std::uint8_t, 22> Frec{};
  std::uint32_t FStartCode;
};

} // namespace qv
