/*
 * Gives named access to the fields of a DVD navigation pack while keeping the pack itself as two
 * byte arrays, so the bytes are ready to save at any moment. Getters decode big-endian values from
 * fixed offsets and setters encode them in place; nothing is cached beside the arrays except the
 * frame rate used for elapsed time. Typical use fills the fields, then calls SavetoMem or
 * SavetoStream, or starts with LoadFromStream and edits what was read. Setters of packed fields
 * mask the value to its width rather than reject it.
 */
#pragma once
// The navigation pack of a VOBU: presentation control information (PCI) and data search
// information (DSI), each held as its raw big-endian bytes.
#include "dvdvideo/mpeg_pack.h"

#include <array>
#include <cstdint>
#include <span>

namespace qv {

// One less than the packet length 980, which also counts the substream byte.
constexpr std::size_t kPciSize = 979;
constexpr std::size_t kDsiSize = 1017;
// Sector offsets of the two records inside a navigation pack sector.
constexpr std::size_t kPciSectorOffset = 45;
// The PCI ends at 45 + 979 = 1024 and the DSI prefix takes 7 more bytes. The DSI then ends at
// 2048, exactly the end of the sector.
constexpr std::size_t kDsiSectorOffset = 1031;
// Sector offset of vob_v_e_ptm, rewritten in place once a VOB's real end is known.
constexpr std::size_t kVobVEPtmSectorOffset = kDsiSectorOffset + 48;
// Two 7-byte prefixes plus 979 and 1017 bytes; in a 2048-byte sector this leaves 38 bytes for the
// headers in front.
constexpr std::size_t kNavPacketsSize = 2010;

class TMPEG2_Nav_Pack
{
public:
  TMPEG2_Nav_Pack() { Clear(); }
  void Clear();
  void SetDefaults() { Clear(); }

  // These are views, not copies: writing through them changes the pack, and they must not outlive
  // it.
  std::span<std::uint8_t, kPciSize> Pci() { return Fpci; }
  std::span<std::uint8_t, kDsiSize> Dsi() { return Fdsi; }
  std::span<const std::uint8_t, kPciSize> Pci() const { return Fpci; }
  std::span<const std::uint8_t, kDsiSize> Dsi() const { return Fdsi; }

  // Both nv_pck_lbn fields.
  std::uint32_t Lba() const { return GetBE32(Fpci, 0); }
  void SetLba(std::uint32_t v);
  std::uint32_t Scr() const { return GetBE32(Fdsi, 0); }
  void SetScr(std::uint32_t v) { PutBE32(Fdsi, 0, v); }
  // A mask in which a set bit forbids a user operation during this VOBU.
  std::uint32_t PUops() const { return GetBE32(Fpci, 8); }
  void SetPUops(std::uint32_t v) { PutBE32(Fpci, 8, v); }
  // Presentation times count a 90 kHz clock, so one frame at 25 fps lasts 3600 units.
  std::uint32_t Vobu_Start_Presentation_time() const { return GetBE32(Fpci, 12); }
  void SetVobu_Start_Presentation_time(std::uint32_t v) { PutBE32(Fpci, 12, v); }
  std::uint32_t Vobu_End_Presentation_time() const { return GetBE32(Fpci, 16); }
  void SetVobu_End_Presentation_time(std::uint32_t v) { PutBE32(Fpci, 16, v); }
  std::uint32_t Vobu_End_PTM_seq_end() const { return GetBE32(Fpci, 20); }
  void SetVobu_End_PTM_seq_end(std::uint32_t v) { PutBE32(Fpci, 20, v); }
  // Frames since the cell start, stored as a BCD time at Fps in both c_eltm fields.
  std::int64_t Cell_elapsed_time();
  void SetCell_elapsed_time(std::int64_t frames);

  // Counted in sectors from this navigation pack, as are the reference frame end blocks below.
  std::uint32_t vobu_end_address() const { return GetBE32(Fdsi, 8); }
  void Setvobu_end_address(std::uint32_t v) { PutBE32(Fdsi, 8, v); }
  std::uint32_t vobu_first_ref_frame_end_block() const { return GetBE32(Fdsi, 12); }
  void Setvobu_first_ref_frame_end_block(std::uint32_t v) { PutBE32(Fdsi, 12, v); }
  std::uint32_t vobu_second_ref_frame_end_block() const { return GetBE32(Fdsi, 16); }
  void Setvobu_second_ref_frame_end_block(std::uint32_t v) { PutBE32(Fdsi, 16, v); }
  std::uint32_t vobu_third_ref_frame_end_block() const { return GetBE32(Fdsi, 20); }
  void Setvobu_third_ref_frame_end_block(std::uint32_t v) { PutBE32(Fdsi, 20, v); }
  std::uint16_t vobu_vob_id() const { return GetBE16(Fdsi, 24); }
  void Setvobu_vob_id(std::uint16_t v) { PutBE16(Fdsi, 24, v); }
  // The VOB id takes bytes 24 and 25; byte 26 is reserved, so the cell id sits at 27.
  std::uint8_t vobu_cell_id() const { return Fdsi[27]; }
  void Setvobu_cell_id(std::uint8_t v) { Fdsi[27] = v; }
  std::uint32_t PTM_of_First_Gop_In_Vob() const { return GetBE32(Fdsi, 44); }
  void SetPTM_of_First_Gop_In_Vob(std::uint32_t v) { PutBE32(Fdsi, 44, v); }
  // The same field that kVobVEPtmSectorOffset addresses in a finished sector, at 1031 + 48 = 1079.
  // A change of this offset must be made there too.
  std::uint32_t PTM_of_Last_Gop_In_Vob() const { return GetBE32(Fdsi, 48); }
  void SetPTM_of_Last_Gop_In_Vob(std::uint32_t v) { PutBE32(Fdsi, 48, v); }

  // Highlight information.
  std::uint8_t Highlight_status() const { return Fpci[97] & 3; }
  // Writes the whole 16-bit field, clearing the bits above the status; big-endian order puts the
  // status in byte 97, where the getter looks.
  void SetHighlight_status(unsigned v) { PutBE16(Fpci, 96, static_cast<std::uint16_t>(v & 3)); }
  std::uint32_t Highlight_start_time() const { return GetBE32(Fpci, 98); }
  void SetHighlight_start_time(std::uint32_t v) { PutBE32(Fpci, 98, v); }
  std::uint32_t Highlight_end_time() const { return GetBE32(Fpci, 102); }
  void SetHighlight_end_time(std::uint32_t v) { PutBE32(Fpci, 102, v); }
  std::uint32_t Button_selection_end_time() const { return GetBE32(Fpci, 106); }
  void SetButton_selection_end_time(std::uint32_t v) { PutBE32(Fpci, 106, v); }
  unsigned Number_of_button_group() const { return (Fpci[110] >> 4) & 3; }
  // Byte 110 also holds the type of group 1 in its low three bits, so the setters keep each
  // other's bits.
  void SetNumber_of_button_group(unsigned v) { Fpci[110] = std::uint8_t((Fpci[110] & 0xCF) | (v & 3) << 4); }
  unsigned button_group_1_type() const { return Fpci[110] & 7; }
  void Setbutton_group_1_type(unsigned v) { Fpci[110] = std::uint8_t((Fpci[110] & 0xF8) | (v & 7)); }
  unsigned button_group_2_type() const { return Fpci[111] >> 4; }
  void Setbutton_group_2_type(unsigned v) { Fpci[111] = std::uint8_t((Fpci[111] & 0x0F) | (v & 0xF) << 4); }
  unsigned button_group_3_type() const { return Fpci[111] & 0xF; }
  void Setbutton_group_3_type(unsigned v) { Fpci[111] = std::uint8_t((Fpci[111] & 0xF0) | (v & 0xF)); }
  std::uint8_t starting_button_number() const { return Fpci[112]; }
  void Setstarting_button_number(std::uint8_t v) { Fpci[112] = v; }
  std::uint8_t number_of_buttons() const { return Fpci[113]; }
  void Setnumber_of_buttons(std::uint8_t v) { Fpci[113] = v; }
  std::uint8_t number_of_numerically_selected_buttons() const { return Fpci[114]; }
  void Setnumber_of_numerically_selected_buttons(std::uint8_t v) { Fpci[114] = v; }
  // Byte 115 is reserved, hence the step from 114 to 116.
  std::uint8_t force_select_button_number() const { return Fpci[116]; }
  void Setforce_select_button_number(std::uint8_t v) { Fpci[116] = v; }
  std::uint8_t force_action_button_number() const { return Fpci[117]; }
  void Setforce_action_button_number(std::uint8_t v) { Fpci[117] = v; }

  // Button entries, index 0..35.
  unsigned getbnc_button_color_table(int i) const { return btn(i)[0] >> 6; }
  void setbnc_button_color_table(int i, unsigned v);
  bool getbnc_auto_action(int i) const { return btn(i)[3] & 0x40; }
  void setbnc_auto_action(int i, bool v);
  unsigned getbnc_starting_x_pos(int i) const;
  void setbnc_starting_x_pos(int i, unsigned v);
  unsigned getbnc_ending_x_pos(int i) const;
  void setbnc_ending_x_pos(int i, unsigned v);
  unsigned getbnc_starting_y_pos(int i) const;
  void setbnc_starting_y_pos(int i, unsigned v);
  unsigned getbnc_ending_y_pos(int i) const;
  void setbnc_ending_y_pos(int i, unsigned v);
  // The neighbour is a button number counted from 1, while i counts from 0: the value 1 refers to
  // entry 0.
  unsigned getbnc_select_up(int i) const { return btn(i)[6] & 0x3F; }
  void setbnc_select_up(int i, unsigned v) { btn(i)[6] = std::uint8_t(v & 0x3F); }
  unsigned getbnc_select_down(int i) const { return btn(i)[7] & 0x3F; }
  void setbnc_select_down(int i, unsigned v) { btn(i)[7] = std::uint8_t(v & 0x3F); }
  unsigned getbnc_select_left(int i) const { return btn(i)[8] & 0x3F; }
  void setbnc_select_left(int i, unsigned v) { btn(i)[8] = std::uint8_t(v & 0x3F); }
  unsigned getbnc_select_right(int i) const { return btn(i)[9] & 0x3F; }
  void setbnc_select_right(int i, unsigned v) { btn(i)[9] = std::uint8_t(v & 0x3F); }
  std::array<std::uint8_t, 8> Getbnc_command(int i) const;
  // Accepts a TNavCommand as it is, since an array of 8 bytes converts to this span.
  void Setbnc_command(int i, std::span<const std::uint8_t, 8> command);

  // Nibble index (0..15) of colour scheme scheme (0..2): selection, then action colours.
  unsigned getbutton_color_information_table(int scheme, int index) const;
  void setbutton_color_information_table(int scheme, int index, unsigned value);
  // The three 8-byte colour schemes SL_COLL_1..3.
  std::span<std::uint8_t, 24> Sl_Coli() { return std::span<std::uint8_t, 24>(Fpci.data() + 118, 24); }

  // The mask wraps the index instead of failing, so 9 reads stream 1. Eight 2-byte entries fill
  // 402 to 417, and the subpicture entries follow at 418.
  std::uint16_t GetOffsetToAudio(int index) const { return GetBE16(Fdsi, 402 + 2 * std::size_t(index & 7)); }
  void SetOffsetToAudio(int index, std::uint16_t v) { PutBE16(Fdsi, 402 + 2 * std::size_t(index & 7), v); }
  // 32 entries of 4 bytes, up to byte 545; the index wraps at 32.
  std::uint32_t GetOffsetToSubT(int index) const { return GetBE32(Fdsi, 418 + 4 * std::size_t(index & 31)); }
  void SetOffsetToSubT(int index, std::uint32_t v) { PutBE32(Fdsi, 418 + 4 * std::size_t(index & 31), v); }

  // Search information: 21 consecutive entries from sri_nvwv (next video VOBU, forward
  // 120 s .. 0.5 s, next VOBU) and from sri_pv (previous VOBU, backward 0.5 s .. 120 s,
  // previous video VOBU).
  static constexpr std::size_t kSriNvwvOffset = 234;
  // The tables touch: 234 + 21 * 4 = 318, and 318 + 84 = 402, where the audio offsets begin.
  static constexpr std::size_t kSriPvOffset = 318;
  // Pass one of the two offsets above and an index from 0 to 20. The index is not checked: 21 in
  // the first table is already entry 0 of the second.
  std::uint32_t SriEntry(std::size_t offset, int index) const
  {
    return GetBE32(Fdsi, offset + 4 * std::size_t(index));
  }
  void SetSriEntry(std::size_t offset, int index, std::uint32_t v)
  {
    PutBE32(Fdsi, offset + 4 * std::size_t(index), v);
  }

  int Fps() const { return FFps; }
  // Only two rates are kept: 24 and 25 become 25, while 26, 29 and 30 become 30.
  void SetFps(int v) { FFps = v < 26 ? 25 : 30; }

  // 00 00 01 BF 03 D4 00, PCI, 00 00 01 BF 03 FA 01, DSI: 2010 bytes.
  std::size_t SavetoMem(std::span<std::uint8_t> out) const;
  std::size_t SavetoStream(TStream& s) const;
  // With the stream placed after a 00 00 01 BF start code: returns the bytes consumed after
  // the PCI length field, 2 when a length is 0.
  std::size_t LoadFromStream(TStream& s);

  // Set by LoadFromStream from the packet headers. Saving ignores these and substream_id and
  // writes the constant prefixes.
  std::uint16_t pci_length = 0, dsi_length = 0;
  std::uint8_t substream_id = 0;

private:
  std::span<std::uint8_t, 18> btn(int i);
  std::span<const std::uint8_t, 18> btn(int i) const;
  std::array<std::uint8_t, kPciSize> Fpci{};
  std::array<std::uint8_t, kDsiSize> Fdsi{};
  // Used to convert elapsed time between frames and BCD; it is not part of the saved bytes.
  int FFps = 25;
};

} // namespace qv
