/*
 * Checks that TIfo reads an IFO file as libdvdread does, field by field. ExpectSameVmg covers the
 * disc's main file and ExpectSameVts a title set. Each compares the header first and then hands
 * the tables to shared helpers, with ExpectSamePgc serving first-play, menu and title chains
 * alike. Both arguments must come from the same file. Counts and null pointers that guard an index
 * or a dereference are mostly asserted first; a failed ASSERT leaves only the function it is in,
 * so a caller goes on to its next table.
 */
#include "dvdvideo/support/ifo_compare_support.h"

#include <gtest/gtest.h>

namespace qv::test {

namespace {

void expectSameVideo(const TIFOVideoAttributes& a, const video_attr_t& v)
{
  EXPECT_EQ(a.CodingMode(), v.mpeg_version);
  EXPECT_EQ(a.Standard(), v.video_format);
  EXPECT_EQ(a.AspectRatio(), v.display_aspect_ratio);
  // The library keeps both prohibitions in one two-bit field, pan-scan in the high bit and
  // letterbox in the low one. Forbidding only pan-scan gives 2, only letterbox 1, and both 3.
  EXPECT_EQ(unsigned(a.DisableAutomaticPanScan()) << 1 | unsigned(a.DisableAutomaticLetterBox()),
            v.permitted_df);
  EXPECT_EQ(a.CCForLine21_1(), v.line21_cc_1);
  EXPECT_EQ(a.CCForLine21_2(), v.line21_cc_2);
  EXPECT_EQ(a.Film(), v.film_mode);
}

void expectSameAudio(const TIFOVideoAttributes& a, int i, const audio_attr_t& r)
{
  SCOPED_TRACE("audio stream " + std::to_string(i));
  EXPECT_EQ(a.AudioCodingMode(i), r.audio_format);
  EXPECT_EQ(a.AudioMCEPresent(i), r.multichannel_extension);
  // Only the lowest bit of lang_type says whether a language is given, whereas the check further
  // down wants the whole field to be 1.
  EXPECT_EQ(a.AudioLangSpecified(i), (r.lang_type & 1) != 0);
  EXPECT_EQ(a.AudioApplicationMode(i), r.application_mode);
  EXPECT_EQ(a.AudioQuantization(i), r.quantization);
  EXPECT_EQ(a.AudioSampleRate(i), r.sample_frequency);
  // The file stores the channel count less one, so six channels are stored as 5.
  EXPECT_EQ(a.AudioChannelcount(i), r.channels + 1u);
  // Audio entries are 8 bytes each from offset 4, with the language code 2 bytes in: stream 1 has
  // it at 4 + 8 + 2 = 14. Reading the raw word checks the code even where no language is declared.
  EXPECT_EQ(a.GetWords(4 + 8 * i + 2), r.lang_code);
  EXPECT_EQ(a.AudioCodeExtension(i), r.code_extension);
  if (r.lang_type == 1) {
    // The first letter is in the high byte, so 0x656E becomes "en".
    std::string code{char(r.lang_code >> 8), char(r.lang_code & 0xFF)};
    EXPECT_EQ(a.AudioLanguage(i), code);
  }
}

void expectSameSub(const TIFOVideoAttributes& a, int i, const subp_attr_t& r)
{
  SCOPED_TRACE("sub-picture stream " + std::to_string(i));
  EXPECT_EQ(a.SubCodingMode(i), r.code_mode);
  EXPECT_EQ(a.SubLangSpecified(i), r.type);
  // Sub-picture entries are 6 bytes each from offset 86. Stream 2 has its language code at 86 + 12
  // + 2 = 100.
  EXPECT_EQ(a.GetWords(86 + 6 * i + 2), r.lang_code);
  EXPECT_EQ(a.SubLanguageCodeExtension(i), r.lang_extension);
  EXPECT_EQ(a.SubCodeExtension(i), r.code_extension);
}

// Compares the four time bytes as they are stored, so the frame-rate bits in the last byte are
// checked along with the digits.
void expectSameTime(const TIfoPart& part, std::size_t at, const dvd_time_t& t)
{
  EXPECT_EQ(part.GetBytes(at), t.hour);
  EXPECT_EQ(part.GetBytes(at + 1), t.minute);
  EXPECT_EQ(part.GetBytes(at + 2), t.second);
  EXPECT_EQ(part.GetBytes(at + 3), t.frame_u);
}

void expectSameCAdt(const TCell_Address_Table& t, const c_adt_t* r)
{
  // The library leaves a null pointer where a file has no such table. Both sides must agree on
  // that before anything is read, and two missing tables count as equal.
  ASSERT_EQ(t.Empty(), r == nullptr);
  if (!r) return;
  EXPECT_EQ(t.NumberOfVOBs(), r->nr_of_vobs);
  EXPECT_EQ(t.EndAddress(), r->last_byte);
  int n = t.NumberOfCells();
  // last_byte is the offset of the final byte, so the size is one more. Without the 8-byte header,
  // 12 bytes per cell remain: a last_byte of 43 gives (44 - 8) / 12 = 3 cells. The VOB count
  // cannot be used here, as one VOB may hold several cells.
  ASSERT_EQ(n, int((r->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t)));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(t.VOBIdn(i), r->cell_adr_table[i].vob_id);
    EXPECT_EQ(t.CellIdn(i), r->cell_adr_table[i].cell_id);
    EXPECT_EQ(t.StartingSectorWithinVOB(i), r->cell_adr_table[i].start_sector);
    EXPECT_EQ(t.EndingSectorWithinVOB(i), r->cell_adr_table[i].last_sector);
  }
}

void expectSameVobuMap(const TVOBU_Address_Map& m, const vobu_admap_t* r)
{
  ASSERT_EQ(m.Empty(), r == nullptr);
  if (!r) return;
  EXPECT_EQ(m.EndAddress(), r->last_byte);
  int n = m.Count();
  // The same sum with a 4-byte header and 4-byte entries: a last_byte of 43 gives (44 - 4) / 4 =
  // 10 sectors.
  ASSERT_EQ(n, int((r->last_byte + 1 - VOBU_ADMAP_SIZE) / 4));
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(m.VOBUStartingSectorWithinVob(i), r->vobu_start_sectors[i]) << i;
}

// Walks every language unit and, within it, every menu chain. Serves both the main menu and title
// set menus, as the two use the same table layout.
void expectSameMenus(const TMenu_Program_Chain_Table& t, const pgci_ut_t* r)
{
  ASSERT_EQ(t.Empty(), r == nullptr);
  if (!r) return;
  ASSERT_EQ(t.NumberOfLanguageUnits(), r->nr_of_lus);
  for (int u = 0; u < r->nr_of_lus; ++u) {
    const auto& lu = r->lu[u];
    // Each unit has an 8-byte entry after the 8-byte header, beginning with its language code. The
    // code of unit 1 is therefore at offset 16.
    EXPECT_EQ(t.GetWords(8 + 8 * u), lu.lang_code);
    EXPECT_EQ(t.MenuExistence(u), lu.exists);
    EXPECT_EQ(t.OffsetToVTSM_LU(u), lu.lang_start_byte);
    // The inner loop takes its limit from the library, so the counts must agree before our table
    // is asked for menu m.
    ASSERT_EQ(t.NumberOfMenus(u), lu.pgcit->nr_of_pgci_srp);
    for (int m = 0; m < lu.pgcit->nr_of_pgci_srp; ++m) {
      SCOPED_TRACE("menu " + std::to_string(m) + " of unit " + std::to_string(u));
      EXPECT_EQ(t.VTSM_PGC_Category_menu_mask(u, m), lu.pgcit->pgci_srp[m].entry_id);
      EXPECT_EQ(t.VTSM_PGCI_Start_Byte(u, m), lu.pgcit->pgci_srp[m].pgc_start_byte);
      auto* pgc = t.GetVMGM_PGC(u, m);
      ASSERT_NE(pgc, nullptr);
      ExpectSamePgc(*pgc, *lu.pgcit->pgci_srp[m].pgc);
    }
  }
}

} // namespace

// Compares one program chain: its header, then its commands, program map and cells. A sub-table
// that the library did not load is skipped.
void ExpectSamePgc(TPGC_Table& p, const pgc_t& r)
{
  EXPECT_EQ(p.NumberOfPrograms(), r.nr_of_programs);
  EXPECT_EQ(p.NumberOfCells(), r.nr_of_cells);
  // The playing time stands at byte 4 of the chain, after the two counts.
  expectSameTime(p, 4, r.playback_time);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(p.AudioStreamControl(i), r.audio_control[i]) << "audio " << i;
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(p.SubStreamControl(i), r.subp_control[i]) << "sub-picture " << i;
  EXPECT_EQ(p.NextPGCN(), r.next_pgc_nr);
  EXPECT_EQ(p.PreviousPGCN(), r.prev_pgc_nr);
  EXPECT_EQ(p.GroupPGCN(), r.goup_pgc_nr);
  EXPECT_EQ(p.PGPlaybackMode(), r.pg_playback_mode);
  EXPECT_EQ(p.PGCStillTime(), r.still_time);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(p.ColorLookupTable(i), r.palette[i]) << "colour " << i;
  // An offset of zero means that the sub-table is absent. Comparing the offsets first catches a
  // table that only one side has, even though its block below is then skipped.
  EXPECT_EQ(p.OffsetToCommand(), r.command_tbl_offset);
  EXPECT_EQ(p.OffsetToProgramMap(), r.program_map_offset);
  EXPECT_EQ(p.OffsetToCellPlaybackInfoTable(), r.cell_playback_offset);
  EXPECT_EQ(p.OffsetToCellPositionInfoTable(), r.cell_position_offset);
  if (r.command_tbl) {
    const auto& ct = *r.command_tbl;
    EXPECT_EQ(p.CtNumberOfPreCommands(), ct.nr_of_pre);
    EXPECT_EQ(p.CtNumberOfPostCommands(), ct.nr_of_post);
    EXPECT_EQ(p.CtNumberOfCellCommands(), ct.nr_of_cell);
    EXPECT_EQ(p.CtEndAddress(), ct.last_byte);
    // One side is a std::array and the other a C array inside a struct, so they are compared
    // element by element.
    auto same = [](const std::array<std::uint8_t, 8>& a, const vm_cmd_t& c) {
      return std::equal(a.begin(), a.end(), c.bytes);
    };
    for (int i = 0; i < ct.nr_of_pre; ++i)
      EXPECT_TRUE(same(p.CtPreCommands(i), ct.pre_cmds[i])) << "pre " << i;
    for (int i = 0; i < ct.nr_of_post; ++i)
      EXPECT_TRUE(same(p.CtPostCommands(i), ct.post_cmds[i])) << "post " << i;
    for (int i = 0; i < ct.nr_of_cell; ++i)
      EXPECT_TRUE(same(p.CtCellCommands(i), ct.cell_cmds[i])) << "cell " << i;
  }
  if (r.program_map) {
    for (int i = 0; i < r.nr_of_programs; ++i)
      EXPECT_EQ(p.PmEntryCellNumber(i), r.program_map[i]) << "program " << i;
  }
  // The null test is part of the loop condition, so a chain without cell playback data gets no
  // pass at all.
  for (int c = 0; r.cell_playback && c < r.nr_of_cells; ++c) {
    SCOPED_TRACE("cell " + std::to_string(c));
    const auto& cp = r.cell_playback[c];
    EXPECT_EQ(p.CpiBlockType(c), cp.block_type);
    // The library keeps the flags as one-bit fields. They are converted to bool to match the type
    // of our getters.
    EXPECT_EQ(p.CpiSeamlessPlayback(c), bool(cp.seamless_play));
    EXPECT_EQ(p.CpiInterleaved(c), bool(cp.interleaved));
    EXPECT_EQ(p.CpiScrDiscontinuity(c), bool(cp.stc_discontinuity));
    EXPECT_EQ(p.CpiSeamlessAngleLinkedInDsi(c), bool(cp.seamless_angle));
    // The reader calls bit 6 of byte 1 the playback mode.
    EXPECT_EQ(p.CpiRestricted(c), bool(cp.playback_mode));
    EXPECT_EQ(p.CpiCellStillTime(c), cp.still_time);
    EXPECT_EQ(p.CpiCellCommandNumber(c), cp.cell_cmd_nr);
    // Cell entries are 24 bytes each with the time 4 bytes in, so the time of cell 2 is 52 bytes
    // past the start of the table.
    expectSameTime(p, p.OffsetToCellPlaybackInfoTable() + 24u * c + 4, cp.playback_time);
    EXPECT_EQ(p.CpiFirstVOBUStartSector(c), cp.first_sector);
    EXPECT_EQ(p.CpiFirstILVUEndSector(c), cp.first_ilvu_end_sector);
    EXPECT_EQ(p.CpiLastVOBUStartSector(c), cp.last_vobu_start_sector);
    EXPECT_EQ(p.CpiLastVOBUEndSector(c), cp.last_sector);
    // Looks the cell up backwards from its first sector. This only holds when no two cells of a
    // chain share a first sector: a chain that plays the same cell twice would fail here for one
    // of them.
    EXPECT_EQ(p.CellIndexOfSector(cp.first_sector), c);
  }
  for (int c = 0; r.cell_position && c < r.nr_of_cells; ++c) {
    EXPECT_EQ(p.CpoVobID(c), r.cell_position[c].vob_id_nr) << "cell " << c;
    EXPECT_EQ(p.CpoCellID(c), r.cell_position[c].cell_nr) << "cell " << c;
  }
}

void ExpectSameVmg(TIfo& ifo, const ifo_handle_t& ref)
{
  // The library fills this structure only for the main file, so a handle opened on a title set
  // stops here.
  ASSERT_NE(ref.vmgi_mat, nullptr);
  const auto& m = *ref.vmgi_mat;
  EXPECT_FALSE(ifo.VTS());
  EXPECT_EQ(ifo.LastSector(), m.vmg_last_sector);
  EXPECT_EQ(ifo.LastIfoSector(), m.vmgi_last_sector);
  // Version and category are read from their raw offsets, one byte at 33 and four bytes from 34.
  EXPECT_EQ(ifo.GetBytes(33), m.specification_version);
  EXPECT_EQ(ifo.GetDWords(34), m.vmg_category);
  EXPECT_EQ(ifo.VMGNumberOfVolumes(), m.vmg_nr_of_volumes);
  EXPECT_EQ(ifo.VMGVolumeNumber(), m.vmg_this_volume_nr);
  EXPECT_EQ(ifo.VMGDiscSide(), m.disc_side);
  EXPECT_EQ(ifo.VMGNumberOfTitleSets(), m.vmg_nr_of_title_sets);
  // The identifier may use all 32 bytes with no terminating zero, so its length has to be bounded.
  EXPECT_EQ(ifo.VMGProviderID(), std::string(m.provider_identifier, strnlen(m.provider_identifier, 32)));
  EXPECT_EQ(ifo.VMGI_MAT_EndByte(), m.vmgi_last_byte);
  EXPECT_EQ(ifo.FP_PGC_Start(), m.first_play_pgc);
  EXPECT_EQ(ifo.StartSectorOfMenuVob(), m.vmgm_vobs);
  EXPECT_EQ(ifo.VMG_TT_SRPT_Sector(), m.tt_srpt);
  EXPECT_EQ(ifo.VMGM_PGCI_UT_Sector(), m.vmgm_pgci_ut);
  EXPECT_EQ(ifo.VMG_PTL_MAIT_Sector(), m.ptl_mait);
  EXPECT_EQ(ifo.VMG_VTS_ATRT_Sector(), m.vts_atrt);
  EXPECT_EQ(ifo.VMG_TXTDT_MG_Sector(), m.txtdt_mgi);
  EXPECT_EQ(ifo.VMGM_C_ADT_Sector(), m.vmgm_c_adt);
  EXPECT_EQ(ifo.VMGM_VOBU_ADMAP_Sector(), m.vmgm_vobu_admap);
  auto& a = ifo.VMG_VOBS_Attributes();
  expectSameVideo(a, m.vmgm_video_attr);
  EXPECT_EQ(a.NumberOfAudioStreams(), m.nr_of_vmgm_audio_streams);
  // The menu attributes in the library's structure have room for a single audio and a single
  // sub-picture stream, so only index 0 is compared.
  if (m.nr_of_vmgm_audio_streams) expectSameAudio(a, 0, m.vmgm_audio_attr);
  EXPECT_EQ(a.NumberOfsubpicStreams(), m.nr_of_vmgm_subp_streams);
  if (m.nr_of_vmgm_subp_streams) expectSameSub(a, 0, m.vmgm_subp_attr);

  ASSERT_NE(ref.tt_srpt, nullptr);
  auto& tt = ifo.VMG_PTT_SRPT();
  // Stops before the loop if the title counts differ, since the loop reads both tables up to the
  // library's count.
  ASSERT_EQ(tt.NumberOfTitles(), ref.tt_srpt->nr_of_srpts);
  EXPECT_EQ(tt.EndAddress(), ref.tt_srpt->last_byte);
  for (int t = 0; t < ref.tt_srpt->nr_of_srpts; ++t) {
    const auto& r = ref.tt_srpt->title[t];
    EXPECT_EQ(tt.NumberOfAngles(t), r.nr_of_angles);
    EXPECT_EQ(tt.NumberOfChapters(t), r.nr_of_ptts);
    EXPECT_EQ(tt.ParentalManagementMask(t), r.parental_id);
    EXPECT_EQ(tt.VideoTitleSetNumber(t), r.title_set_nr);
    EXPECT_EQ(tt.TitleNumberWithinVTS(t), r.vts_ttn);
    EXPECT_EQ(tt.TitleSetStartingSector(t), r.title_set_sector);
  }
  // The first-play chain is optional, so its absence must match before the pointer is followed.
  ASSERT_EQ(ifo.FP_PGC_Table().Empty(), ref.first_play_pgc == nullptr);
  if (ref.first_play_pgc) {
    SCOPED_TRACE("first-play program chain");
    ExpectSamePgc(ifo.FP_PGC_Table(), *ref.first_play_pgc);
  }
  {
    SCOPED_TRACE("menus");
    expectSameMenus(ifo.VMGM_PGCI_UT_Table(), ref.pgci_ut);
  }
  // Compared only when the library has loaded this table; its sector was already checked with the
  // header above.
  if (ref.vts_atrt) {
    auto& at = ifo.VMG_VTS_ATRT_Table();
    ASSERT_EQ(at.NumberOfTitleSets(), ref.vts_atrt->nr_of_vtss);
    for (int v = 0; v < ref.vts_atrt->nr_of_vtss; ++v) {
      EXPECT_EQ(at.VTS_ATRT_EndAdress(v), ref.vts_atrt->vts[v].last_byte);
      EXPECT_EQ(at.VTS_CAT(v), ref.vts_atrt->vts[v].vts_cat);
    }
  }
  expectSameCAdt(ifo.VMGM_C_ADT_Table(), ref.menu_c_adt);
  expectSameVobuMap(ifo.VMGM_VOBU_ADMAP_Table(), ref.menu_vobu_admap);
}

// The counterpart of ExpectSameVmg for a title set. It has two sets of attributes, cells and VOBU
// maps, one for the menus and one for the titles, and adds the part, program chain and time map
// tables.
void ExpectSameVts(TIfo& ifo, const ifo_handle_t& ref)
{
  ASSERT_NE(ref.vtsi_mat, nullptr);
  const auto& m = *ref.vtsi_mat;
  EXPECT_TRUE(ifo.VTS());
  EXPECT_EQ(ifo.LastSector(), m.vts_last_sector);
  EXPECT_EQ(ifo.LastIfoSector(), m.vtsi_last_sector);
  EXPECT_EQ(ifo.GetBytes(33), m.specification_version);
  EXPECT_EQ(ifo.VTSCategory(), m.vts_category);
  EXPECT_EQ(ifo.VTS_MAT_EndByte(), m.vtsi_last_byte);
  EXPECT_EQ(ifo.StartSectorOfMenuVob(), m.vtsm_vobs);
  EXPECT_EQ(ifo.StartSectorOfTitleVob(), m.vtstt_vobs);
  EXPECT_EQ(ifo.VTS_PTT_SRPT_Sector(), m.vts_ptt_srpt);
  EXPECT_EQ(ifo.VTS_PGCI_Sector(), m.vts_pgcit);
  EXPECT_EQ(ifo.VTSM_PGCI_UT_Sector(), m.vtsm_pgci_ut);
  EXPECT_EQ(ifo.VTS_TMAPTI_Sector(), m.vts_tmapt);
  EXPECT_EQ(ifo.VTSM_C_ADT_Sector(), m.vtsm_c_adt);
  EXPECT_EQ(ifo.VTSM_VOBU_ADMAP_Sector(), m.vtsm_vobu_admap);
  EXPECT_EQ(ifo.VTS_C_ADT_Sector(), m.vts_c_adt);
  EXPECT_EQ(ifo.VTS_VOBU_ADMAP_Sector(), m.vts_vobu_admap);
  {
    // The menu and title blocks call the same helpers, so the trace is what tells their failures
    // apart.
    SCOPED_TRACE("menu attributes");
    auto& a = ifo.VTSM_VOBS_Attributes();
    expectSameVideo(a, m.vtsm_video_attr);
    EXPECT_EQ(a.NumberOfAudioStreams(), m.nr_of_vtsm_audio_streams);
    if (m.nr_of_vtsm_audio_streams) expectSameAudio(a, 0, m.vtsm_audio_attr);
    EXPECT_EQ(a.NumberOfsubpicStreams(), m.nr_of_vtsm_subp_streams);
    if (m.nr_of_vtsm_subp_streams) expectSameSub(a, 0, m.vtsm_subp_attr);
  }
  {
    SCOPED_TRACE("title attributes");
    auto& a = ifo.VTS_VOBS_Attributes();
    expectSameVideo(a, m.vts_video_attr);
    EXPECT_EQ(a.NumberOfAudioStreams(), m.nr_of_vts_audio_streams);
    // The count comes from the file, so it is also held to the eight entries of the library's
    // array. The sub-picture loop does the same with 32.
    for (int i = 0; i < m.nr_of_vts_audio_streams && i < 8; ++i)
      expectSameAudio(a, i, m.vts_audio_attr[i]);
    EXPECT_EQ(a.NumberOfsubpicStreams(), m.nr_of_vts_subp_streams);
    for (int i = 0; i < m.nr_of_vts_subp_streams && i < 32; ++i)
      expectSameSub(a, i, m.vts_subp_attr[i]);
    // The multichannel entries exist for all eight streams, whatever the stream count, so every
    // one is compared.
    for (int i = 0; i < 8; ++i) {
      const auto& mc = m.vts_mu_audio_attr[i];
      EXPECT_EQ(a.ACH0GuideMelodyExists(i), bool(mc.ach0_gme));
      EXPECT_EQ(a.ACH2GuideVocal1exists(i), bool(mc.ach2_gv1e));
      EXPECT_EQ(a.ACH4SoundEffectBexists(i), bool(mc.ach4_seBe));
    }
  }
  ASSERT_NE(ref.vts_ptt_srpt, nullptr);
  auto& ptt = ifo.VTS_PTT_SRPT();
  ASSERT_EQ(ptt.NumberOfTitles(), ref.vts_ptt_srpt->nr_of_srpts);
  EXPECT_EQ(ptt.EndAddress(), ref.vts_ptt_srpt->last_byte);
  // Our table numbers the parts straight through all titles, while the library starts again at
  // each title. So k is never reset: if title 0 has 3 parts, the first part of title 1 is k = 3.
  int k = 0;
  for (int t = 0; t < ref.vts_ptt_srpt->nr_of_srpts; ++t) {
    EXPECT_EQ(ptt.OffsetToPTTForTitle(t), ref.vts_ptt_srpt->ttu_offset[t]);
    const auto& ttu = ref.vts_ptt_srpt->title[t];
    for (int p = 0; p < ttu.nr_of_ptts; ++p, ++k) {
      EXPECT_EQ(ptt.PGCN(k), ttu.ptt[p].pgcn) << "title " << t << " part " << p;
      EXPECT_EQ(ptt.PGN(k), ttu.ptt[p].pgn) << "title " << t << " part " << p;
    }
  }
  ASSERT_NE(ref.vts_pgcit, nullptr);
  auto& pgci = ifo.VTS_PGCI_Table();
  ASSERT_EQ(pgci.NumberOfProgramChains(), ref.vts_pgcit->nr_of_pgci_srp);
  // The number in the table's header and the number of chains actually loaded are separate values.
  // Both must agree before VTS_PGC(p) is dereferenced below.
  ASSERT_EQ(pgci.PGCCount(), ref.vts_pgcit->nr_of_pgci_srp);
  for (int p = 0; p < ref.vts_pgcit->nr_of_pgci_srp; ++p) {
    SCOPED_TRACE("title program chain " + std::to_string(p));
    const auto& srp = ref.vts_pgcit->pgci_srp[p];
    // The entry id is the top byte of the 32-bit category: 0x81000000 >> 24 is 0x81.
    EXPECT_EQ(pgci.PGCCategory(p) >> 24, srp.entry_id);
    EXPECT_EQ(pgci.OffsetToVTS_PGC(p), srp.pgc_start_byte);
    ExpectSamePgc(*pgci.VTS_PGC(p), *srp.pgc);
  }
  {
    SCOPED_TRACE("menus");
    expectSameMenus(ifo.VTSM_PGCI_UT_Table(), ref.pgci_ut);
  }
  auto& tm = ifo.VTS_TMAPTI_Table();
  // Time maps are optional: a title set without them passes if both sides say so.
  ASSERT_EQ(tm.Empty(), ref.vts_tmapt == nullptr);
  if (ref.vts_tmapt) {
    ASSERT_EQ(tm.NumberOfProgramChains(), ref.vts_tmapt->nr_of_tmaps);
    EXPECT_EQ(tm.EndAddress(), ref.vts_tmapt->last_byte);
    for (int p = 0; p < ref.vts_tmapt->nr_of_tmaps; ++p) {
      const auto& map = ref.vts_tmapt->tmap[p];
      EXPECT_EQ(tm.OffsetToVTS_TMAP(p), ref.vts_tmapt->tmap_offset[p]);
      EXPECT_EQ(tm.TimeUnit(p), map.tmu);
      // Asserted per map, as each chain has its own number of entries and the loop below reads
      // both sides up to it.
      ASSERT_EQ(tm.NumberOfEntries(p), map.nr_of_entries);
      for (int e = 0; e < map.nr_of_entries; ++e)
        EXPECT_EQ(tm.SectorOffsetOfNearestVOBU(p, e), map.map_ent[e]);
    }
  }
  {
    SCOPED_TRACE("menu cells");
    expectSameCAdt(ifo.VTSM_C_ADT_Table(), ref.menu_c_adt);
    expectSameVobuMap(ifo.VTSM_VOBU_ADMAP_Table(), ref.menu_vobu_admap);
  }
  {
    SCOPED_TRACE("title cells");
    expectSameCAdt(ifo.VTS_C_ADT_Table(), ref.vts_c_adt);
    expectSameVobuMap(ifo.VTS_VOBU_ADMAP_Table(), ref.vts_vobu_admap);
  }
}

} // namespace qv::test
