// Navigation table views: the layouts their AllocFor writes and what attaching to loaded
// bytes makes of them.
#include "dvdvideo/ifo_tables.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Copies a table's bytes into a fresh host buffer at offset and returns the host.
std::unique_ptr<TIfoPart> hostWith(const TIfoPart& table, std::size_t offset, std::size_t size)
{
  // The size must cover offset plus table, as std::copy checks no bounds. The caller keeps the
  // host alive while views are attached to it.
  auto host = std::make_unique<TIfoPart>();
  host->AllocTable(static_cast<std::int32_t>(size));
  auto src = table.TableBytes();
  std::copy(src.begin(), src.end(), host->Data().begin() + static_cast<std::ptrdiff_t>(offset));
  return host;
}

TEST(TitleSearchTable, AllocAndAttach)
{
  TVMG_PTT_SRPT_Table t;
  ASSERT_TRUE(t.Allocfor(3));
  // An 8-byte head and three 12-byte titles make 44 bytes. The end address is that of the last
  // byte, counted from the table's start, hence 43.
  EXPECT_EQ(t.TableSize(), 44);
  EXPECT_EQ(t.EndAddress(), 43u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.VideoTitleSetNumber(i), i + 1);
    EXPECT_EQ(t.NumberOfAngles(i), 1);
    EXPECT_EQ(t.NumberOfChapters(i), 1);
    EXPECT_EQ(t.TitleNumberWithinVTS(i), 1);
  }
  // Slack after the last title is cut off on reading, in the bytes themselves.
  t.SetEndAddress(2047);
  auto host = hostWith(t, 2048, 4096);
  TVMG_PTT_SRPT_Table view(host.get());
  view.SetTableAtOffset(2048);
  EXPECT_EQ(view.EndAddress(), 43u);
  // Attaching writes the corrected end address into the host, so a view is not a read-only look at
  // loaded bytes.
  EXPECT_EQ(host->GetDWords(2048 + 4), 43u);
  // The size of an attached view is the room it has in the host, not the 44 bytes in use;
  // EndAddress tells those.
  EXPECT_EQ(view.TableSize(), 2048);
  EXPECT_TRUE(view.Fits());
}

TEST(PartOfTitleTable, OnePartPerProgram)
{
  TVTS_PTT_SRPT_Table t;
  ASSERT_TRUE(t.AllocFor(1, 4));
  // The head takes 8 bytes, the title's offset 4 and the four parts 4 each: 28. The first part
  // therefore starts at 12.
  EXPECT_EQ(t.TableSize(), 28);
  EXPECT_EQ(t.EndAddress(), 27u);
  EXPECT_EQ(t.OffsetToPTTForTitle(0), 12u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(t.PGCN(k), 1);
    EXPECT_EQ(t.PGN(k), k + 1);
  }
}

TEST(MenuTable, LayoutOfOneMenu)
{
  TMenu_Program_Chain_Table t;
  ASSERT_TRUE(t.AllocFor(1, {1}, {1}, {1}, {5}));
  // Table head and unit entry take 16 bytes, unit head and menu entry another 16, and the program
  // chain 236 + 48 + 2 + 28 = 314, which makes 346.
  EXPECT_EQ(t.TableSize(), 346);
  EXPECT_EQ(t.EndAddress(), 345u);
  EXPECT_EQ(t.LanguageCode(0), "en");
  EXPECT_EQ(t.MenuExistence(0), 0x80);
  EXPECT_EQ(t.OffsetToVTSM_LU(0), 16u);
  EXPECT_EQ(t.NumberOfMenus(0), 1);
  // Menu starts count from their language unit, not from the table: 16 + 16 gives the host offset
  // 32 checked below. The unit's end follows the same rule, 346 - 16 - 1 = 329.
  EXPECT_EQ(t.VTSM_PGCI_Start_Byte(0, 0), 16u);
  EXPECT_EQ(t.VTSM_PGC_Category_menu_mask(0, 0), 0x83);
  EXPECT_EQ(t.EndAddressOfThisLU(0), 329u);
  ASSERT_EQ(t.PGC_Tables_Count(), 1);
  auto* pgc = t.PGC_Tables(0);
  EXPECT_EQ(pgc->HostOffset(), 32u);
  // The parts of a program chain follow one another: commands at 236 for 48 bytes, the map for 2,
  // playback records for 24 a cell, then the positions.
  EXPECT_EQ(pgc->OffsetToCommand(), 236);
  EXPECT_EQ(pgc->OffsetToProgramMap(), 284);
  EXPECT_EQ(pgc->OffsetToCellPlaybackInfoTable(), 286);
  EXPECT_EQ(pgc->OffsetToCellPositionInfoTable(), 310);
  pgc->SetCtNumberOfPreCommands(5);
  // The command table has an 8-byte head and 8 bytes a command, so five commands end at 8 + 40 - 1
  // = 47.
  EXPECT_EQ(pgc->CtEndAddress(), 47);
  EXPECT_EQ(t.PGC_Tables(1), nullptr);
}

TEST(MenuTable, TwoUnitsAttachAndShareProgramChains)
{
  TMenu_Program_Chain_Table t;
  // Two units hold two menus and one. The last three lists run over the three program chains of
  // both units in order, so the first menu of unit 1 is chain 2.
  ASSERT_TRUE(t.AllocFor(2, {2, 1}, {1, 2, 1}, {1, 2, 1}, {0, 3, 0}));
  EXPECT_EQ(t.GetVMGM_PGC(1, 0), t.PGC_Tables(2));
  EXPECT_EQ(t.VTSM_PGC_Category_menu_mask(0, 1), 0);
  // An attached program chain is as long as its command table says.
  t.PGC_Tables(1)->SetCtNumberOfPreCommands(3);
  std::int64_t size = t.TableSize();
  auto host = hostWith(t, 2048, 4096);
  TMenu_Program_Chain_Table view(host.get());
  view.SetTableAtOffset(2048);
  ASSERT_EQ(view.PGC_Tables_Count(), 3);
  EXPECT_EQ(view.TableSize(), 2048);
  EXPECT_EQ(view.EndAddress(), std::uint32_t(size - 1));
  EXPECT_EQ(view.PGC_Tables(1)->NumberOfCells(), 2);
  EXPECT_EQ(view.PGC_Tables(1)->TableSize(), PgcTableSize(2, 2, 3));
  EXPECT_TRUE(view.Fits());
  // Point the second menu of unit 0 at the first one's program chain: counted once.
  host->setDWords(2048 + view.OffsetToVTSM_LU(0) + 16 + 4, view.VTSM_PGCI_Start_Byte(0, 0));
  // An end address that is too large makes the next attach work out the real one, and attaching
  // again is what rereads the changed bytes.
  host->setDWords(2048 + 4, 0xFFFF);
  view.SetTableAtOffset(2048);
  // Table head and two unit entries, unit 0 with two menus, unit 1 with one, then the two chains
  // still in use: 8 + 16 + 24 + 16 + 2 * 266 = 596, so the end is 595.
  std::uint32_t expected = 8 + 16 + (8 + 16) + (8 + 8) + PgcTableSize(1, 1, 0) + PgcTableSize(1, 1, 0);
  EXPECT_EQ(view.EndAddress(), expected - 1);
}

TEST(TitleProgramChains, AllocForShapes)
{
  TTitle_Program_Chain_Table t;
  ASSERT_TRUE(t.AllocFor(2, {3, 1}, {3, 1}, {0, 2}));
  // The head and two 8-byte entries take 24 bytes, and the chains 324 and 290. The second chain
  // therefore starts at 348.
  EXPECT_EQ(t.TableSize(), 24 + PgcTableSize(3, 3, 0) + PgcTableSize(1, 1, 2));
  EXPECT_EQ(t.PGCCategory(0), 0x81000000u);
  EXPECT_EQ(t.PGCCategory(1), 0x02000000u);
  EXPECT_EQ(t.OffsetToVTS_PGC(1), 24u + PgcTableSize(3, 3, 0));
  // Offset 0 stands for a missing command table, and the program map moves up to 236. Its three
  // bytes are padded to four, which puts the cells at 240.
  EXPECT_EQ(t.VTS_PGC(0)->OffsetToCommand(), 0);
  EXPECT_EQ(t.VTS_PGC(0)->OffsetToProgramMap(), 236);
  EXPECT_EQ(t.VTS_PGC(0)->OffsetToCellPlaybackInfoTable(), 240);
  EXPECT_EQ(t.VTS_PGC(1)->OffsetToCommand(), 236);

  TTitle_Program_Chain_Table one;
  // With a title count alone, the chain comes filled in: one program starting at cell 1, which is
  // cell 1 of VOB 1.
  ASSERT_TRUE(one.AllocFor(1));
  EXPECT_EQ(one.TableSize(), 286);
  auto* pgc = one.VTS_PGC(0);
  EXPECT_EQ(pgc->HostOffset(), 16u);
  EXPECT_EQ(pgc->PmEntryCellNumber(0), 1);
  EXPECT_EQ(pgc->CpiCellType(0), 2);
  EXPECT_EQ(pgc->CpoVobID(0), 1);
  EXPECT_EQ(pgc->CpoCellID(0), 1);
}

TEST(ProgramChain, CellsAndTimes)
{
  TTitle_Program_Chain_Table t;
  // The rate is set on the table, and the program chain inside it works with that rate.
  t.SetFps(25);
  ASSERT_TRUE(t.AllocFor(1, {3}, {3}, {0}));
  auto* pgc = t.VTS_PGC(0);
  pgc->SetCpiCellPlaybackTime(0, 250);
  pgc->SetCpiCellPlaybackTime(1, 500);
  pgc->SetCpiCellPlaybackTime(2, 13);
  // A cell starts after the sum of the earlier ones: 250 + 500 frames at 25 fps are 30 seconds,
  // given in microseconds. The 13 frames of the last cell are 0.52 seconds.
  EXPECT_EQ(pgc->CellStartTimeAsAvTimeStamp(2), 30000000);
  EXPECT_EQ(pgc->CellStartTimeAsAvTimeStamp(0), 0);
  EXPECT_EQ(pgc->CellPlaybackTimeAsAVTimeStamp(2), 520000);
  pgc->SetPlaybackTime(25 * 61 + 7);
  EXPECT_EQ(pgc->PlaybackTimeAsText(), "00:01:01.07 / (25 fps)");
  // This time is a fraction of a day, so it is multiplied by 86400 to get 61 + 7 / 25 seconds.
  EXPECT_NEAR(pgc->PlaybackTimeAsTime() * 86400, 61.28, 1e-9);
  for (int c = 0; c < 3; ++c) {
    pgc->SetCpiFirstVOBUStartSector(c, 100u * c);
    pgc->SetCpiLastVOBUEndSector(c, 100u * c + 99);
  }
  // End sectors belong to their cell: 199 is still cell 1, and 300 lies behind the last cell.
  EXPECT_EQ(pgc->CellIndexOfSector(0), 0);
  EXPECT_EQ(pgc->CellIndexOfSector(199), 1);
  EXPECT_EQ(pgc->CellIndexOfSector(300), -1);
  pgc->SetCpiCellType(1, 0);
  pgc->SetCpiScrDiscontinuity(1, true);
  pgc->SetCpiSeamlessPlayback(1, true);
  // The two flags share this byte with the cell type, as 0x02 and 0x08.
  EXPECT_EQ(pgc->CpiCellType(1), 0x0A);
}

TEST(ProgramChain, StreamControlAndColours)
{
  TTitle_Program_Chain_Table t;
  ASSERT_TRUE(t.AllocFor(1, {1}, {1}, {0}));
  auto* pgc = t.VTS_PGC(0);
  // Audio entries take two bytes from 12 on. The bits of 0x78 belong to neither field and must
  // survive: 0x80 for available and 3 for the stream number give 0xFB.
  pgc->setBytes(12 + 2, 0x78);
  pgc->SetAscStreamAvailable(1, true);
  pgc->SetAscSubStreamNumber(1, 3);
  EXPECT_EQ(pgc->GetBytes(14), 0xFB);
  pgc->SetAscStreamAvailable(1, false);
  EXPECT_EQ(pgc->GetBytes(14), 0x7B);
  // Subtitle entries take four bytes from 28 on. The 4:3 stream number fills the low five bits, so
  // 0x3F becomes 0x25, with bit 5 kept.
  pgc->setBytes(28 + 4, 0xFF);
  pgc->SetSscStreamAvailable(1, false);
  EXPECT_EQ(pgc->GetBytes(32), 0x3F) << "clearing also clears bit 6";
  pgc->SetSscStreamNumberFor43(1, 5);
  EXPECT_EQ(pgc->GetBytes(32), 0x25);
  pgc->SetSscStreamNumberForPanScan(1, 31);
  EXPECT_EQ(pgc->SscStreamNumberForPanScan(1), 31);
  pgc->SetCLUTAsRGB(3, 0xFFFFFF);
  EXPECT_EQ(pgc->ColorLookupTable(3), 0x00EB8080u);
  EXPECT_EQ(pgc->CLUTAsRGB(3), 0xFFFFFFu);
}

TEST(FirstPlay, JumpsToTheFirstTitle)
{
  TPGC_Table pgc;
  pgc.BuildNewFirstPlayPGC();
  EXPECT_EQ(pgc.TableSize(), 2048);
  EXPECT_EQ(pgc.OffsetToCommand(), 236);
  EXPECT_EQ(pgc.CtNumberOfPreCommands(), 1);
  EXPECT_EQ(pgc.CtEndAddress(), 15);
  // The command is a jump to a title, with title number 1 in its sixth byte.
  EXPECT_EQ(pgc.CtPreCommands(0), (std::array<std::uint8_t, 8>{0x30, 0x02, 0, 0, 0, 0x01, 0, 0}));
}

TEST(AttributeTable, RecordsPerTitleSet)
{
  TVMG_VTS_ATRT_Table t;
  ASSERT_TRUE(t.AllocFor({nullptr, nullptr}));
  // Head and two offsets take 16 bytes and a record 776, so the second starts at 792 and the total
  // is 1568. A null source still gets its record.
  EXPECT_EQ(t.TableSize(), 1568);
  EXPECT_EQ(t.NumberOfTitleSets(), 2);
  EXPECT_EQ(t.OffsetToVTS_ATRT(0), 16u);
  EXPECT_EQ(t.OffsetToVTS_ATRT(1), 792u);
  EXPECT_EQ(t.VTS_ATRT_EndAdress(1), 775u);
}

TEST(AddressTables, CountsFromEndAddresses)
{
  TCell_Address_Table cells;
  ASSERT_TRUE(cells.AllocFor(0));
  // Counts come from the end address: an empty cell table ends at 7, its 8-byte head, and two
  // 12-byte cells end at 31. An end inside the head counts as no cells, not as a negative number.
  EXPECT_EQ(cells.EndAddress(), 7u);
  EXPECT_EQ(cells.NumberOfCells(), 0);
  cells.AllocFor(3);
  EXPECT_EQ(cells.NumberOfCells(), 3);
  cells.SetNumberOfCells(2);
  EXPECT_EQ(cells.EndAddress(), 31u);
  cells.SetEndAddress(3);
  EXPECT_EQ(cells.NumberOfCells(), 0);

  TVOBU_Address_Map map;
  ASSERT_TRUE(map.AllocFor(0));
  EXPECT_EQ(map.EndAddress(), 3u);
  EXPECT_EQ(map.Count(), 0);
  map.AllocFor(4);
  // The sectors are 0, 10, 20 and 20, a duplicate on purpose to settle which index a search
  // returns.
  for (int i = 0; i < 4; ++i)
    map.SetVOBUStartingSectorWithinVob(i, i == 3 ? 20 : 10u * i);
  EXPECT_EQ(map.Count(), 4);
  EXPECT_EQ(map.IndexOf(20), 3) << "the last match wins";
  EXPECT_EQ(map.IndexOf(5), -1);
  EXPECT_EQ(TVOBU_Address_Map().Count(), 0);
}

TEST(TimeMap, LayoutAndSectorToTime)
{
  TTime_Map t;
  ASSERT_TRUE(t.AllocFor({3, 2}));
  // The head and two offsets take 16 bytes. A map has 4 bytes of its own and 4 an entry, so three
  // entries take 16 and two take 12.
  EXPECT_EQ(t.TableSize(), 16 + 16 + 12);
  EXPECT_EQ(t.OffsetToVTS_TMAP(0), 16u);
  EXPECT_EQ(t.OffsetToVTS_TMAP(1), 32u);
  EXPECT_EQ(t.NumberOfEntries(1), 2);
  t.SetTimeUnit(0, 4);
  t.SetSectorOffsetOfNearestVOBU(0, 0, 100);
  t.SetSectorOffsetOfNearestVOBU(0, 1, 200);
  t.SetSectorOffsetOfNearestVOBU(0, 2, 300);
  t.SetDiscontinuity(0, 2, true);
  // The discontinuity flag is the top bit of the stored sector, 300 being 0x12C. Code that wants
  // the plain sector has to mask it off.
  EXPECT_EQ(t.SectorOffsetOfNearestVOBU(0, 2), 0x8000012Cu);
  // Sector 150 is halfway between the first two entries, so the answer is half a unit of 4
  // seconds. The 250 case ends at the flagged entry and needs its sector without the flag.
  EXPECT_NEAR(t.TimeAtSector(150) * 86400, 4 * 0.5, 1e-9);
  EXPECT_NEAR(t.TimeAtSector(250) * 86400, 4 * 1.5, 1e-9);
  // The last entry has no successor to interpolate towards, and the result is 0.
  EXPECT_EQ(t.TimeAtSector(300), 0);
  EXPECT_EQ(TTime_Map().TimeAtSector(10), 0);
  auto host = hostWith(t, 2048, 4096);
  TTime_Map view(host.get());
  view.SetTableAtOffset(2048);
  EXPECT_EQ(view.TableSize(), 2048);
  EXPECT_EQ(view.EndAddress(), 43u);
  EXPECT_NEAR(view.TimeAtSector(150) * 86400, 2, 1e-9);
}

TEST(Attach, EmptyingAViewForgetsItsSize)
{
  TVOBU_Address_Map map;
  map.AllocFor(10);
  auto host = hostWith(map, 0, 2048);
  TVOBU_Address_Map view(host.get());
  view.SetTableAtOffset(0);
  ASSERT_TRUE(view.Empty()) << "offset 0 means no table";
  // SetTableBase takes offset 0 as a real place, which SetTableAtOffset cannot express.
  view.SetTableBase(host.get(), 0);
  EXPECT_EQ(view.Count(), 10);
  view.ClearTableBase();
  EXPECT_TRUE(view.Empty());
  EXPECT_EQ(view.TableSize(), 0);
  EXPECT_EQ(view.Count(), 0);
}

} // namespace
} // namespace qv
