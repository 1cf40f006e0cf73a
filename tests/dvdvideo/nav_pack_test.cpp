// Navigation packs as libdvdread's own parser reads them.
#include "dvdvideo/ifo_part.h"
#include "dvdvideo/nav_pack.h"

#include "dvdvideo/support/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>
}

namespace qv {
namespace {

using test::MemStream;

// A pack with known values in both packets, shared by the libdvdread test and the round-trip test.
// Values mostly differ from field to field, so a setter that writes to the wrong place shows up.
// Changing a number here means changing the expectations in both tests.
TMPEG2_Nav_Pack FilledPack()
{
  TMPEG2_Nav_Pack nav;
  nav.SetFps(25);
  nav.SetLba(0x00012345);
  nav.SetScr(0x0ABCDEF1);
  nav.SetPUops(0x00000404);
  nav.SetVobu_Start_Presentation_time(93600);
  nav.SetVobu_End_Presentation_time(136800);
  nav.SetVobu_End_PTM_seq_end(136800);
  nav.SetCell_elapsed_time(25 * 3661 + 7); // 01:01:01, frame 7
  nav.Setvobu_end_address(211);
  nav.Setvobu_first_ref_frame_end_block(40);
  nav.Setvobu_second_ref_frame_end_block(60);
  nav.Setvobu_third_ref_frame_end_block(80);
  nav.Setvobu_vob_id(3);
  nav.Setvobu_cell_id(2);
  nav.SetPTM_of_First_Gop_In_Vob(4320);
  nav.SetPTM_of_Last_Gop_In_Vob(0x01020304);
  // One stream gets a value of its own and the others share another, so an index that is off by
  // one is noticed.
  for (int i = 0; i < 8; ++i)
    nav.SetOffsetToAudio(i, static_cast<std::uint16_t>(i == 0 ? 3 : 0x3FFF));
  for (int i = 0; i < 32; ++i)
    nav.SetOffsetToSubT(i, i == 1 ? 0x80000005u : 0x7FFFFFFFu);
  // Each entry carries its own index, 100 + i in one table and 200 + i in the other. The reader's
  // separately named fields can then be traced back to the entry they came from.
  for (int i = 0; i < 21; ++i) {
    nav.SetSriEntry(TMPEG2_Nav_Pack::kSriNvwvOffset, i, 0x80000000u + std::uint32_t(100 + i));
    nav.SetSriEntry(TMPEG2_Nav_Pack::kSriPvOffset, i, 0x80000000u + std::uint32_t(200 + i));
  }
  nav.SetHighlight_status(1);
  nav.SetHighlight_start_time(93600);
  nav.SetHighlight_end_time(900000);
  nav.SetButton_selection_end_time(900000);
  nav.SetNumber_of_button_group(2);
  nav.Setbutton_group_1_type(1);
  nav.Setbutton_group_2_type(4);
  nav.Setnumber_of_buttons(2);
  nav.Setnumber_of_numerically_selected_buttons(2);
  nav.Setforce_select_button_number(1);
  // Stores the values 0 to 15 in order, so the packed table reads as 0x01234567, 0x89ABCDEF and
  // any swapped nibble is easy to spot.
  for (int s = 0; s < 3; ++s)
    for (int n = 0; n < 16; ++n)
      nav.setbutton_color_information_table(s, n, static_cast<unsigned>(n));
  const std::array<std::uint8_t, 8> cmd = {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  // Two neighbouring buttons and a distant one check the distance between entries. The coordinates
  // depend on b, so button 18 spans x 118 to 701 and y 318 to 557. The value 63 is the largest
  // that fits in six bits.
  for (int b : {0, 1, 18}) {
    nav.setbnc_button_color_table(b, 1 + b % 2);
    nav.setbnc_auto_action(b, b == 1);
    nav.setbnc_starting_x_pos(b, 100 + b);
    nav.setbnc_ending_x_pos(b, 719 - b);
    nav.setbnc_starting_y_pos(b, 300 + b);
    nav.setbnc_ending_y_pos(b, 575 - b);
    nav.setbnc_select_up(b, 1);
    nav.setbnc_select_down(b, 2);
    nav.setbnc_select_left(b, 33);
    nav.setbnc_select_right(b, 63);
    nav.Setbnc_command(b, cmd);
  }
  return nav;
}

TEST(NavPack, LibdvdreadReadsEveryField)
{
  TMPEG2_Nav_Pack nav = FilledPack();
  std::vector<std::uint8_t> sector(kSectorSize, 0);
  TMPEG2_program_pack pack;
  std::size_t n = pack.SaveToMem(sector, true);
  // The pack header takes 14 bytes and the system header 24. The two navigation packets add 2010,
  // which fills the 2048-byte sector exactly.
  ASSERT_EQ(n, 38u);
  ASSERT_EQ(nav.SavetoMem(std::span<std::uint8_t>(sector).subspan(n)), 2010u);
  // The start code, then the length 0x03D4 = 980, then substream 0 for the PCI. With its six
  // leading bytes the packet takes 986, so the next one starts at 38 + 986 = 1024.
  EXPECT_EQ((std::vector<std::uint8_t>(sector.begin() + 38, sector.begin() + 45)),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00}));
  // The DSI packet has length 0x03FA = 1018 and substream 1. 1024 + 6 + 1018 ends at 2048.
  EXPECT_EQ((std::vector<std::uint8_t>(sector.begin() + 1024, sector.begin() + 1031)),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01}));

  pci_t pci{};
  dsi_t dsi{};
  // The parser reports values it finds odd on stderr instead of returning an error, so the capture
  // has to surround both calls.
  testing::internal::CaptureStderr();
  // The parser expects a pointer to the data after the substream byte, not to the packet's start
  // code.
  navRead_PCI(&pci, sector.data() + kPciSectorOffset);
  navRead_DSI(&dsi, sector.data() + kDsiSectorOffset);
  std::string complaints = testing::internal::GetCapturedStderr();
  EXPECT_EQ(complaints, "");

  EXPECT_EQ(pci.pci_gi.nv_pck_lbn, 0x12345u);
  EXPECT_EQ(pci.pci_gi.vobu_s_ptm, 93600u);
  EXPECT_EQ(pci.pci_gi.vobu_e_ptm, 136800u);
  EXPECT_EQ(pci.pci_gi.vobu_se_e_ptm, 136800u);
  // The time is stored as binary-coded decimal, two digits to a byte. 3661 seconds is 1 hour, 1
  // minute and 1 second.
  EXPECT_EQ(pci.pci_gi.e_eltm.hour, 0x01);
  EXPECT_EQ(pci.pci_gi.e_eltm.minute, 0x01);
  EXPECT_EQ(pci.pci_gi.e_eltm.second, 0x01);
  EXPECT_EQ(pci.pci_gi.e_eltm.frame_u, 0x40 | 0x07); // 25 fps flag, BCD frame 7
  EXPECT_EQ(pci.hli.hl_gi.hli_ss, 1);
  EXPECT_EQ(pci.hli.hl_gi.hli_s_ptm, 93600u);
  EXPECT_EQ(pci.hli.hl_gi.hli_e_ptm, 900000u);
  EXPECT_EQ(pci.hli.hl_gi.btn_se_e_ptm, 900000u);
  EXPECT_EQ(pci.hli.hl_gi.btngr_ns, 2u);
  EXPECT_EQ(pci.hli.hl_gi.btngr1_dsp_ty, 1u);
  EXPECT_EQ(pci.hli.hl_gi.btngr2_dsp_ty, 4u);
  // The third group was not set, so it must still be zero next to its two neighbours.
  EXPECT_EQ(pci.hli.hl_gi.btngr3_dsp_ty, 0u);
  EXPECT_EQ(pci.hli.hl_gi.btn_ns, 2);
  EXPECT_EQ(pci.hli.hl_gi.nsl_btn_ns, 2);
  EXPECT_EQ(pci.hli.hl_gi.fosl_btnn, 1);
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][0], 0x01234567u);
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[2][1], 0x89ABCDEFu);
  for (int b : {0, 1, 18}) {
    SCOPED_TRACE(b);
    const btni_t& bt = pci.hli.btnit[b];
    EXPECT_EQ(bt.btn_coln, unsigned(1 + b % 2));
    EXPECT_EQ(bt.auto_action_mode, b == 1 ? 1u : 0u);
    EXPECT_EQ(bt.x_start, unsigned(100 + b));
    EXPECT_EQ(bt.x_end, unsigned(719 - b));
    EXPECT_EQ(bt.y_start, unsigned(300 + b));
    EXPECT_EQ(bt.y_end, unsigned(575 - b));
    EXPECT_EQ(bt.up, 1u);
    EXPECT_EQ(bt.down, 2u);
    EXPECT_EQ(bt.left, 33u);
    EXPECT_EQ(bt.right, 63u);
    EXPECT_EQ(bt.cmd.bytes[0], 0x30);
    EXPECT_EQ(bt.cmd.bytes[5], 0x01);
  }

  EXPECT_EQ(dsi.dsi_gi.nv_pck_scr, 0x0ABCDEF1u);
  // The one SetLba call has to reach both packets, as each holds its own copy of the sector
  // number.
  EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, 0x12345u);
  EXPECT_EQ(dsi.dsi_gi.vobu_ea, 211u);
  EXPECT_EQ(dsi.dsi_gi.vobu_1stref_ea, 40u);
  EXPECT_EQ(dsi.dsi_gi.vobu_2ndref_ea, 60u);
  EXPECT_EQ(dsi.dsi_gi.vobu_3rdref_ea, 80u);
  EXPECT_EQ(dsi.dsi_gi.vobu_vob_idn, 3);
  EXPECT_EQ(dsi.dsi_gi.vobu_c_idn, 2);
  // The elapsed time is also stored twice, and the two copies must match byte for byte.
  EXPECT_EQ(std::memcmp(&dsi.dsi_gi.c_eltm, &pci.pci_gi.e_eltm, 4), 0);
  EXPECT_EQ(dsi.sml_pbi.vob_v_s_s_ptm, 4320u);
  EXPECT_EQ(dsi.sml_pbi.vob_v_e_e_ptm, 0x01020304u);
  // Entry 0 of the first table is next_video, entries 1 to 19 are fwda[0] to fwda[18], and entry
  // 20 is next_vobu. 0x64 is 100, the value given to entry 0.
  EXPECT_EQ(dsi.vobu_sri.next_video, 0x80000064u);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(dsi.vobu_sri.fwda[i], 0x80000000u + std::uint32_t(101 + i));
    EXPECT_EQ(dsi.vobu_sri.bwda[i], 0x80000000u + std::uint32_t(201 + i));
  }
  EXPECT_EQ(dsi.vobu_sri.next_vobu, 0x80000000u + 120);
  // The second table runs the other way round: entry 0 is prev_vobu and entry 20 is prev_video,
  // with bwda between them.
  EXPECT_EQ(dsi.vobu_sri.prev_vobu, 0x80000000u + 200);
  EXPECT_EQ(dsi.vobu_sri.prev_video, 0x80000000u + 220);
  EXPECT_EQ(dsi.synci.a_synca[0], 3);
  EXPECT_EQ(dsi.synci.a_synca[7], 0x3FFF);
  EXPECT_EQ(dsi.synci.sp_synca[1], 0x80000005u);
  EXPECT_EQ(dsi.synci.sp_synca[31], 0x7FFFFFFFu);
  // The place that is patched in place once a VOB's end is known.
  EXPECT_EQ(GetBE32(sector, kVobVEPtmSectorOffset), 0x01020304u);
}

TEST(NavPack, LoadsWhatItSaves)
{
  TMPEG2_Nav_Pack nav = FilledPack();
  std::vector<std::uint8_t> bytes(kNavPacketsSize);
  nav.SavetoMem(bytes);
  MemStream s(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end())); // placed after 00 00 01 BF
  TMPEG2_Nav_Pack back;
  // The count leaves out the first start code, which the caller has already consumed, but includes
  // the one before the DSI.
  EXPECT_EQ(back.LoadFromStream(s), kNavPacketsSize - 4);
  EXPECT_EQ(back.pci_length, 980);
  EXPECT_EQ(back.dsi_length, 1018);
  // The field holds the substream of the packet read last, which is the DSI.
  EXPECT_EQ(back.substream_id, 1);
  EXPECT_TRUE(std::equal(back.Pci().begin(), back.Pci().end(), nav.Pci().begin()));
  EXPECT_TRUE(std::equal(back.Dsi().begin(), back.Dsi().end(), nav.Dsi().begin()));
  // Fps and elapsed time come back from the stored bytes, since nothing was set on this object.
  EXPECT_EQ(back.Cell_elapsed_time(), 25 * 3661 + 7);
  EXPECT_EQ(back.Fps(), 25);
  EXPECT_EQ(back.GetOffsetToAudio(0), 3);
  EXPECT_EQ(back.getbnc_ending_y_pos(18), 557u);
  EXPECT_EQ(back.getbutton_color_information_table(1, 11), 11u);
}

TEST(NavPack, LoadStopsAtAZeroLengthOrAMissingDsi)
{
  MemStream empty(std::vector<std::uint8_t>{0x00, 0x00, 0xAA, 0xBB});
  TMPEG2_Nav_Pack nav;
  // Only the two length bytes are consumed, so the stream stands at 0xAA.
  EXPECT_EQ(nav.LoadFromStream(empty), 2u);
  EXPECT_EQ(empty.pos, 2);

  // A PCI packet followed by something else: the stream goes back to that start code.
  std::vector<std::uint8_t> pciOnly = {0x03, 0xD4, 0x00};
  // The length 0x03D4 counts the substream byte as well: one zero and 979 bytes of 0x11 follow the
  // two length bytes.
  pciOnly.resize(2 + 980, 0x11);
  // 00 00 01 BA starts another pack, not the DSI packet that the loader looks for.
  pciOnly.insert(pciOnly.end(), {0x00, 0x00, 0x01, 0xBA, 0x44});
  MemStream s(pciOnly);
  // 2 + 980 bytes count as read. The four bytes of the start code were looked at and given back,
  // so they appear neither in the count nor in the position.
  EXPECT_EQ(nav.LoadFromStream(s), 982u);
  EXPECT_EQ(s.pos, 982);
  EXPECT_EQ(nav.Pci()[0], 0x11);
}

TEST(NavPack, FrameRateAndElapsedTimeAtThirtyFps)
{
  TMPEG2_Nav_Pack nav;
  // 29 is what remains of 29.97 as a whole number, and it is kept as 30.
  nav.SetFps(29);
  EXPECT_EQ(nav.Fps(), 30);
  nav.SetFps(25);
  EXPECT_EQ(nav.Fps(), 25);
  nav.SetFps(30);
  nav.SetCell_elapsed_time(30 * 59 + 29);
  EXPECT_EQ(nav.Pci()[26], 0x59);
  // 30 * 59 + 29 = 1799 frames is 59 seconds and 29 frames. The top two bits mark 30 fps and the
  // rest is the frame in decimal digits, so the byte is 0xE9.
  EXPECT_EQ(nav.Pci()[27], 0xC0 | 0x29);
  TMPEG2_Nav_Pack other;
  // Copies only the bytes, so both getters below must work out the rate and the time from them.
  std::copy(nav.Pci().begin(), nav.Pci().end(), other.Pci().begin());
  EXPECT_EQ(other.Cell_elapsed_time(), 30 * 59 + 29);
  EXPECT_EQ(other.Fps(), 30);
}

} // namespace
} // namespace qv
