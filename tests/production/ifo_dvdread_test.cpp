// The IFO views read dvdauthor's discs as libdvdread does.
#include "dvdvideo/support/ifo_compare_support.h"
#include "production/mux_title_set.h"

#include <gtest/gtest.h>

extern "C" {
#include <dvdread/nav_read.h>
}

namespace qv {
namespace {

// Each disc is given as a function rather than a path, so its folder is only asked for once a test
// runs and not while the parameters are registered.
struct DiscCase
{
  const char* name;
  std::string (*folder)();
  // Counts title sets without the video manager, which is IFO 0: the loop runs from 0 to this
  // number inclusive, so 1 means two IFO files and their two backups.
  int titleSets;
  bool pal;
  // The raw code from the video attributes, not a ratio: the PAL disc's 3 reads as 16:9 in the
  // chapter test below.
  unsigned aspect;
};

class DvdauthorDiscs : public ::testing::TestWithParam<DiscCase>
{
};

// Loads every IFO and its BUP through TIfo and compares each with libdvdread's parse of the same
// domain. The reference is opened by number alone, so the backup is held to the same expectations
// as the IFO.
TEST_P(DvdauthorDiscs, ViewsAgreeWithLibdvdread)
{
  const auto& c = GetParam();
  std::string folder = c.folder();
  test::DvdRead dvd(folder);
  ASSERT_NE(dvd.reader(), nullptr);
  for (int n = 0; n <= c.titleSets; ++n) {
    for (const char* ext : {"IFO", "BUP"}) {
      SCOPED_TRACE(DvdIfoName(n, ext));
      TIfo ifo;
      ASSERT_GT(ifo.LoadFromFile(folder + "/" + DvdIfoName(n, ext)), 0);
      ASSERT_TRUE(ifo.GoodIFO());
      EXPECT_FALSE(ifo.DummyIfo());
      EXPECT_EQ(ifo.TsIndex(), n);
      test::IfoHandle ref(dvd.reader(), n);
      ASSERT_NE(ref.ifo, nullptr);
      if (n == 0) {
        test::ExpectSameVmg(ifo, *ref.ifo);
      } else {
        test::ExpectSameVts(ifo, *ref.ifo);
        EXPECT_EQ(ifo.IsPal(), c.pal);
        EXPECT_EQ(ifo.VTS_VOBS_Attributes().AspectRatio(), c.aspect);
        EXPECT_EQ(ifo.VTS_VOBS_Attributes().Width(), 720);
        EXPECT_EQ(ifo.VTS_VOBS_Attributes().Height(), c.pal ? 576 : 480);
      }
    }
  }
  // front() is evaluated only when the expectation fails, which is when the list holds at least
  // one message.
  EXPECT_TRUE(dvd.messages.empty()) << dvd.messages.front();
}

INSTANTIATE_TEST_SUITE_P(Discs, DvdauthorDiscs,
                         ::testing::Values(DiscCase{"pal_16x9", test::PalDvd, 1, true, 3},
                                           DiscCase{"ntsc_4x3", test::NtscDvd, 2, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DvdauthorDiscs, PalTitleSetStreamsAndChapters)
{
  TIfo ifo;
  ASSERT_GT(ifo.LoadFromFile(test::PalDvd() + "/VTS_01_0.IFO"), 0);
  auto& a = ifo.VTS_VOBS_Attributes();
  ASSERT_EQ(a.NumberOfAudioStreams(), 2);
  EXPECT_EQ(a.AudioLanguage(0), "en");
  EXPECT_EQ(a.AudioLanguage(1), "fr");
  EXPECT_EQ(a.AudioCodingModeAsText(0), "Dolby AC3");
  EXPECT_EQ(a.AudioSampleRateAsText(0), "48Ksps");
  ASSERT_EQ(a.NumberOfsubpicStreams(), 2);
  EXPECT_EQ(a.SubLanguage(0), "de");
  EXPECT_EQ(a.SubLanguage(1), "es");
  EXPECT_EQ(a.AspectRatioAsString(), "16:9");
  EXPECT_EQ(a.ResolutionAsString(), "720x576 (PAL)");
  auto& pgci = ifo.VTS_PGCI_Table();
  ASSERT_EQ(pgci.NumberOfProgramChains(), 2);
  auto* first = pgci.VTS_PGC(0);
  EXPECT_EQ(first->NumberOfPrograms(), 3);
  // The top bit of a stream control word marks the audio stream as available in this program
  // chain.
  EXPECT_TRUE(first->GetAudioStreamControl(1) & 0x8000);
  EXPECT_EQ(first->AscSubStreamNumber(1), 1);
  // Chapters 0, 1 and 2 s of a 3 s clip: the second cell starts one second in.
  EXPECT_NEAR(first->CellStartTimeAsAvTimeStamp(1) / 1e6, 1.0, 0.5);
  // The duration comes in days, so 86400 turns it into seconds.
  EXPECT_GT(ifo.RoughtDuration() * 86400, 1.0);
  EXPECT_GT(ifo.VTS_VOBU_ADMAP_Table().Count(), 4);
  // Past the end the last VOBU is the answer.
  auto& map = ifo.VTS_VOBU_ADMAP_Table();
  EXPECT_EQ(ifo.VobuSectorAtTime(false, 1.0), map.VOBUStartingSectorWithinVob(map.Count() - 1));
  std::array<std::uint8_t, 2048> sector{};
  ASSERT_EQ(ifo.ReadVOB(map.VOBUStartingSectorWithinVob(1), sector.data(), 2048), 2048);
  // A pack header starts with the bytes 00 00 01 BA, so the fourth byte identifies it.
  EXPECT_EQ(sector[3], 0xBA) << "a VOBU starts with a pack header";
}

// The title set's table builders, fed with what dvdauthor's navigation packs record,
// rebuild the tables dvdauthor wrote.
struct RebuildCase
{
  const char* name;
  std::string (*folder)();
  bool pal;
  int pgc; // their program chain that plays every cell
};

class RebuiltTables : public ::testing::TestWithParam<RebuildCase>
{
};

// Each address map entry points at a VOBU's first sector, its navigation pack. The loop replays
// what those packs say into an empty title set as the multiplexer would record it, then builds the
// cell, program chain and time map tables from that and compares them entry by entry with the
// disc's own.
TEST_P(RebuiltTables, MatchDvdauthor)
{
  TIfo ifo;
  ASSERT_GT(ifo.LoadFromFile(GetParam().folder() + "/VTS_01_0.IFO"), 0);
  auto& map = ifo.VTS_VOBU_ADMAP_Table();
  tmux_titleset ts;
  ts.set_Pal(GetParam().pal);
  tmux_vob* vob = nullptr;
  tmux_cell* cell = nullptr;
  std::int64_t titleTime = 0;
  for (int k = 0; k < map.Count(); ++k) {
    std::array<std::uint8_t, 2048> sector{};
    ASSERT_EQ(ifo.ReadVOB(map.VOBUStartingSectorWithinVob(k), sector.data(), 2048), 2048);
    pci_t pci{};
    dsi_t dsi{};
    // The PCI data starts at 0x2D: 14 bytes of pack header, 24 of system header, 6 of packet
    // header and 1 sub-stream byte. The DSI packet starts at 0x400, so its data follows 7 bytes
    // later at 0x407.
    navRead_PCI(&pci, sector.data() + 0x2D);
    navRead_DSI(&dsi, sector.data() + 0x407);
    // The map is walked in sector order, so a changed VOB number means that the previous VOB is
    // finished.
    if (!vob || vob->vob_id != dsi.dsi_gi.vobu_vob_idn) {
      vob = &ts.add_vob(dsi.dsi_gi.vobu_vob_idn);
      vob->FVF_PTM = dsi.sml_pbi.vob_v_s_s_ptm;
      vob->LVF_PTM = dsi.sml_pbi.vob_v_e_e_ptm;
      // A VOB's clock runs from its own origin: the offset takes title time to it, the
      // first map time lying one frame after the VOB's first picture.
      vob->DTS_Offset = vob->FVF_PTM - titleTime - ts.one_frame_duration();
      // This has to come after the offset is set: a VOB's offset counts only the VOBs before it,
      // so titleTime is 0 for the first and the first one's length for the second.
      titleTime += vob->LVF_PTM - vob->FVF_PTM;
      // Cell numbers start again in each VOB. Without the reset, cell 1 of a new VOB following a
      // VOB that ended in its own cell 1 would pass the check below, and its VOBUs would land in
      // the old VOB's cell.
      cell = nullptr;
    }
    if (!cell || cell->cell_id != dsi.dsi_gi.vobu_c_idn) cell = &vob->add_cell(dsi.dsi_gi.vobu_c_idn);
    // vobu_ea is the VOBU's last sector relative to its navigation pack, so the length is one
    // more: an end address of 39 means 40 sectors.
    cell->add_vobu(dsi.dsi_gi.nv_pck_lbn, dsi.dsi_gi.vobu_ea + 1, pci.pci_gi.vobu_s_ptm,
                   pci.pci_gi.vobu_e_ptm);
  }

  TCell_Address_Table cells;
  ts.Build_CELL_ADRESS_TABLE(cells);
  auto& theirCells = ifo.VTS_C_ADT_Table();
  // The counts are asserted, not just expected, because the loop indexes both tables with our
  // count.
  ASSERT_EQ(cells.NumberOfCells(), theirCells.NumberOfCells());
  EXPECT_EQ(cells.NumberOfVOBs(), theirCells.NumberOfVOBs());
  for (int i = 0; i < cells.NumberOfCells(); ++i) {
    EXPECT_EQ(cells.VOBIdn(i), theirCells.VOBIdn(i));
    EXPECT_EQ(cells.CellIdn(i), theirCells.CellIdn(i));
    EXPECT_EQ(cells.StartingSectorWithinVOB(i), theirCells.StartingSectorWithinVOB(i));
    EXPECT_EQ(cells.EndingSectorWithinVOB(i), theirCells.EndingSectorWithinVOB(i));
  }

  TTitle_Program_Chain_Table pgci;
  TVTS_PTT_SRPT_Table ptt;
  TPGC_Table* ours = ts.Build_PGC(pgci, ptt, 0, nullptr);
  // Our title set has a single chain at index 0, while the disc may hold several, so the case
  // names the one to compare with. The chapter table filled alongside is not compared.
  TPGC_Table* theirs = ifo.VTS_PGCI_Table().VTS_PGC(GetParam().pgc);
  ASSERT_EQ(ours->NumberOfCells(), theirs->NumberOfCells());
  for (int c = 0; c < ours->NumberOfCells(); ++c) {
    SCOPED_TRACE("cell " + std::to_string(c));
    EXPECT_EQ(ours->CpiCellType(c), theirs->CpiCellType(c));
    EXPECT_EQ(ours->CpiCellPlaybackTime(c), theirs->CpiCellPlaybackTime(c));
    EXPECT_EQ(ours->CpiFirstVOBUStartSector(c), theirs->CpiFirstVOBUStartSector(c));
    EXPECT_EQ(ours->CpiLastVOBUStartSector(c), theirs->CpiLastVOBUStartSector(c));
    EXPECT_EQ(ours->CpiLastVOBUEndSector(c), theirs->CpiLastVOBUEndSector(c));
    EXPECT_EQ(ours->CpoVobID(c), theirs->CpoVobID(c));
    EXPECT_EQ(ours->CpoCellID(c), theirs->CpoCellID(c));
  }

  // dvdauthor maps short titles in whole seconds.
  TTime_Map times;
  ts.Build_TIME_MAP(times, 1);
  auto& theirTimes = ifo.VTS_TMAPTI_Table();
  // Entries can only be compared one to one if both maps step by the same unit; with different
  // units the same index would stand for different times.
  ASSERT_EQ(times.TimeUnit(0), theirTimes.TimeUnit(GetParam().pgc));
  ASSERT_EQ(times.NumberOfEntries(0), theirTimes.NumberOfEntries(GetParam().pgc));
  for (int e = 0; e < times.NumberOfEntries(0); ++e)
    EXPECT_EQ(times.SectorOffsetOfNearestVOBU(0, e), theirTimes.SectorOffsetOfNearestVOBU(GetParam().pgc, e))
        << "entry " << e;
}

INSTANTIATE_TEST_SUITE_P(Discs, RebuiltTables,
                         ::testing::Values(RebuildCase{"pal_two_vobs", test::PalDvd, true, 1},
                                           RebuildCase{"ntsc_menus", test::NtscDvd, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
} // namespace qv
