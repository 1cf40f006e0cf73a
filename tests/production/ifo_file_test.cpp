// Whole IFO files: building from tables, what libdvdread makes of the result, refusing
// damaged files, and the folder layout with its pointer rewriting.
#include "dvdvideo/support/ifo_compare_support.h"
#include "production/mux_title_set_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Gives the test an empty folder. Files left by an earlier run are removed first, because the
// layout tests count and measure whatever the folder holds.
std::string scratch(const std::string& name)
{
  std::string dir = test::TestFolder(name).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The header fills sector 0. The 2048-byte chapter table takes sector 1 and the 6144-byte program
// chain table sectors 2 to 4, so the last sector is 4 and the size 5 * 2048 = 10240 bytes.
TEST(IfoBuild, TitleSetTablesGoToConsecutiveSectors)
{
  TVTS_PTT_SRPT_Table ptt;
  ptt.AllocTable(2048);
  TTitle_Program_Chain_Table pgci;
  pgci.AllocTable(6144);
  TIfo ifo;
  ASSERT_TRUE(ifo.AllocVTSFromMultiTables(&ptt, &pgci, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ifo.VTS_PTT_SRPT_Sector(), 1u);
  EXPECT_EQ(ifo.VTS_PGCI_Sector(), 2u);
  // The six table pointers from 208 to 228 belong to the six tables passed as null; a pointer of 0
  // says that the table is absent.
  for (std::size_t at = 208; at <= 228; at += 4)
    EXPECT_EQ(ifo.GetDWords(at), 0u) << at;
  EXPECT_EQ(ifo.LastIfoSector(), 4u);
  EXPECT_EQ(ifo.TableSize(), 10240);
  EXPECT_EQ(ifo.Header(), "DVDVIDEO-VTS");
  EXPECT_EQ(ifo.VTS_MAT_EndByte(), 2047u);
  EXPECT_EQ(ifo.GetBytes(33), 0x11);
}

TEST(IfoBuild, ManagerHasFirstPlayProgramAndFixedHeader)
{
  TVMG_PTT_SRPT_Table titles;
  titles.Allocfor(1);
  TVMG_VTS_ATRT_Table attributes;
  attributes.AllocFor({nullptr});
  TCell_Address_Table cells;
  cells.AllocFor(1);
  TVOBU_Address_Map vobus;
  vobus.AllocFor(1);
  TMenu_Program_Chain_Table menus;
  menus.AllocFor(1, {1}, {1}, {1}, {0});
  TIfo ifo;
  ASSERT_TRUE(ifo.AllocVMGFromMultiTables(5, &titles, &attributes, &cells, &vobus, &menus));
  EXPECT_EQ(ifo.Header(), "DVDVIDEO-VMG");
  EXPECT_EQ(ifo.FP_PGC_Start(), 1024u);
  // The first play program's default command is a jump to title 1, with the title number in the
  // sixth byte.
  std::array<std::uint8_t, 8> jumpTitle1{0x30, 0x02, 0, 0, 0, 0x01, 0, 0};
  EXPECT_EQ(ifo.FP_PGC_Table().CtPreCommands(0), jumpTitle1);
  EXPECT_EQ(ifo.GetBytes(33), 0x11);
  EXPECT_EQ(ifo.VMGRegionMask(), 0x40);
  // The first play chain starts at 1024 and takes a 236-byte header, 8 bytes of command table
  // header and 5 commands of 8 bytes. That is 284 bytes, so the last one is 1307.
  EXPECT_EQ(ifo.VMGI_MAT_EndByte(), 1307u);
  EXPECT_EQ(ifo.VMGProviderID(), QvProviderId);
  // Tables in pointer order, one sector each.
  EXPECT_EQ(ifo.VMG_TT_SRPT_Sector(), 1u);
  // Sectors follow the order of the pointers in the header, not that of the arguments: the menus
  // are passed last but come second.
  EXPECT_EQ(ifo.VMGM_PGCI_UT_Sector(), 2u);
  EXPECT_EQ(ifo.VMG_VTS_ATRT_Sector(), 3u);
  EXPECT_EQ(ifo.VMGM_C_ADT_Sector(), 4u);
  EXPECT_EQ(ifo.VMGM_VOBU_ADMAP_Sector(), 5u);
  // No such table was passed, so its pointer stays 0 and it takes up no sector between its
  // neighbours.
  EXPECT_EQ(ifo.VMG_PTL_MAIT_Sector(), 0u);
  EXPECT_EQ(ifo.LastIfoSector(), 5u);
}

struct OwnDiscCase
{
  const char* name;
  // The television system, then the number of VOBUs in each cell of each VOB, then the sectors per
  // VOBU. {true, {{4, 3}, {5}}, 40} is PAL with two VOBs, the first of two cells, and 12 * 40 =
  // 480 sectors.
  test::SampleShape shape;
  EDVDDisplayMode display;
  bool menu;
};

class OwnDisc : public ::testing::TestWithParam<OwnDiscCase>
{
};

// Writes a whole disc from a sample title set and reads it back twice, through TIfo and through
// libdvdread. The two must agree on both IFO files, and libdvdread must have logged nothing.
TEST_P(OwnDisc, LibdvdreadReadsItWithoutComplaint)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, GetParam().shape);
  ts.display_mode = GetParam().display;
  ts.Register_Audio(0x80, AV_CODEC_ID_AC3, 2, "en");
  ts.Register_Audio(0x81, AV_CODEC_ID_MP2, 2, "de");
  ts.map_subt(0, 0, "fr", SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_WIDE));
  // Sixteen distinct opaque greys, from 0xFF000000 for entry 0 to 0xFFF0F0F0 for entry 15.
  for (int i = 0; i < 16; ++i)
    ts.palette.colors[std::size_t(i)] = 0xFF000000u | std::uint32_t(i * 0x101010);
  std::string dir = test::WriteSampleDisc(ts, std::string("own_") + GetParam().name, GetParam().menu);

  test::DvdRead dvd(dir);
  ASSERT_NE(dvd.reader(), nullptr);
  for (int n = 0; n <= 1; ++n) {
    SCOPED_TRACE(DvdIfoName(n));
    test::IfoHandle ref(dvd.reader(), n);
    ASSERT_NE(ref.ifo, nullptr);
    TIfo ifo;
    ASSERT_GT(ifo.LoadFromFile(dir + "/" + DvdIfoName(n)), 0);
    if (n == 0)
      test::ExpectSameVmg(ifo, *ref.ifo);
    else
      test::ExpectSameVts(ifo, *ref.ifo);
    // The backup must match the IFO byte for byte, not merely parse to the same tables.
    EXPECT_EQ(test::ReadBytes(dir + "/" + DvdIfoName(n)), test::ReadBytes(dir + "/" + DvdIfoName(n, "BUP")));
  }
  EXPECT_TRUE(dvd.messages.empty()) << dvd.messages.front();

  TIfo vts;
  ASSERT_GT(vts.LoadFromFile(dir + "/VTS_01_0.IFO"), 0);
  EXPECT_EQ(vts.IsPal(), GetParam().shape.pal);
  EXPECT_EQ(vts.VTS_VOBS_Attributes().AudioLanguage(1), "de");
  EXPECT_EQ(vts.VTS_VOBS_Attributes().SubLanguage(0), "fr");
  if (GetParam().menu) {
    TIfo vmg;
    ASSERT_GT(vmg.LoadFromFile(dir + "/VIDEO_TS.IFO"), 0);
    ASSERT_EQ(vmg.VMGM_PGCI_UT_Table().PGC_Tables_Count(), 1);
    EXPECT_EQ(vmg.VMGM_PGCI_UT_Table().PGC_Tables(0)->NumberOfCells(), 1);
    EXPECT_EQ(vmg.VMGM_VOBU_ADMAP_Table().Count(), 2);
  }
  // A second pass over a consistent folder has nothing to do.
  EXPECT_EQ(TTitleSetReAllocator(dir).CheckAndReallocate(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OwnDisc,
    ::testing::Values(
        OwnDiscCase{"pal_two_vobs_menu", {true, {{4, 3}, {5}}, 40}, DVDDM_WIDE_AUTO_LETTERBOXED, true},
        OwnDiscCase{"ntsc_one_cell", {false, {{6}}, 25}, DVDDM_NARROW, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Menu and title attributes sit in neighbouring blocks of the same header sector, at 256 and 512.
// The title set here has more streams than the menu block has room for: 32 sub-picture entries of
// 6 bytes from offset 342 would end at 534, inside the title's block.
TEST(IfoBuild, MenuAttributesLeaveTitleAttributesAlone)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {});
  for (int i = 0; i < 4; ++i)
    ts.Register_Audio(i, AV_CODEC_ID_AC3, 6, "it");
  for (int i = 0; i < 32; ++i)
    ts.map_subt(i, i, "nl", SubtUsage(SUBT_DISPLAY_NARROW));
  TIfo ifo;
  test::BuildTitleIfo(ts, ifo);
  // A copy of the title's block, taken before the menu attributes are written into the same
  // buffer.
  auto before = std::vector<std::uint8_t>(ifo.Data().begin() + 512, ifo.Data().begin() + 1024);
  ts.Build_Video_Attributes(ifo.VTSM_VOBS_Attributes(), false, false);
  EXPECT_EQ(std::vector<std::uint8_t>(ifo.Data().begin() + 512, ifo.Data().begin() + 1024), before);
  EXPECT_EQ(ifo.VTSM_VOBS_Attributes().AudioLanguage(0), "it");
  EXPECT_EQ(ifo.VTS_VOBS_Attributes().SubLanguage(31), "nl");
}

// ---- damaged files ----

std::vector<std::uint8_t> ownTitleIfo()
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {});
  TIfo ifo;
  test::BuildTitleIfo(ts, ifo);
  auto d = ifo.Data();
  // Returns a copy of the bytes, since the TIfo they come from ends with this function.
  return {d.begin(), d.end()};
}

// IFO numbers are big-endian: 0x00FFFFFF is stored as 00 FF FF FF, the highest byte first.
void putDWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

void putWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}

// Each case spoils one pointer, offset or count of a file that loads, so that it reaches past the
// end of the data. The loader must then refuse the whole file, not just drop the table concerned.
TEST(IfoLoad, DamagedFilesAreRefused)
{
  auto good = ownTitleIfo();
  TIfo probe;
  ASSERT_GT(probe.LoadFromBytes(good), 0);
  // Table pointers are sector numbers, so 2048 turns them into byte positions for the patches
  // below.
  std::size_t pgci = std::size_t(probe.VTS_PGCI_Sector()) * 2048;
  std::size_t tmap = std::size_t(probe.VTS_TMAPTI_Sector()) * 2048;
  std::size_t admap = std::size_t(probe.VTS_VOBU_ADMAP_Sector()) * 2048;
  // A program chain's offset counts from the start of its table, not from the start of the file.
  std::size_t pgc = pgci + probe.VTS_PGCI_Table().OffsetToVTS_PGC(0);

  struct Damage
  {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  // The positions follow the table layouts. In the program chain table, 12 is the 8-byte header
  // plus 4 bytes into the first entry, where the chain's offset is. In the time map table, 8 + 4 +
  // 2 skips the header and the single map offset to the entry count at byte 2 of the map.
  std::vector<Damage> damages{
      {"table sector past the end", [](auto& b) { putDWord(b, 204, 0x00FFFFFF); }},
      {"table sector far past the end", [](auto& b) { putDWord(b, 228, 0xFFFFFFFF); }},
      {"end address past the end", [&](auto& b) { putDWord(b, admap, 0x7FFFFFF0); }},
      {"program chain offset past the end", [&](auto& b) { putDWord(b, pgci + 12, 0x10000000); }},
      {"cell table offset past the end", [&](auto& b) { putWord(b, pgc + 232, 0xFFF0); }},
      {"command count past the end",
       [&](auto& b) {
         // Takes two writes: the first points the chain's command table right behind its 236-byte
         // header, the second puts an impossible command count at the start of that table.
         putWord(b, pgc + 228, 236);
         putWord(b, pgc + 236, 0xFFFF);
       }},
      {"program chain count past the end", [&](auto& b) { putWord(b, pgci, 0xFFFF); }},
      {"time map count past the end", [&](auto& b) { putWord(b, tmap, 0xFFFF); }},
      {"time map entries past the end", [&](auto& b) { putWord(b, tmap + 8 + 4 + 2, 0xFFFF); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    // Each damage gets a fresh copy, so a refusal can only come from that one change.
    auto bytes = good;
    d.apply(bytes);
    TIfo ifo;
    EXPECT_EQ(ifo.LoadFromBytes(bytes), 0);
    EXPECT_TRUE(ifo.DummyIfo());
    EXPECT_FALSE(ifo.GoodIFO());
  }
}

TEST(IfoLoad, WhatIsNotAnIfoIsNotGood)
{
  auto good = ownTitleIfo();
  struct Case
  {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Every variant but the empty one differs from a loadable file in one respect: a length one byte
  // short of a sector, byte 32, or the last letter of the identifier, which becomes DVDVIDEO-VTX.
  auto withByte32 = good;
  withByte32[32] = 1;
  auto wrongId = good;
  wrongId[11] = 'X';
  std::vector<Case> cases{{"2047 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 2047)},
                          {"byte 32 set", withByte32},
                          {"wrong identifier", wrongId},
                          {"empty", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIfo ifo;
    ifo.LoadFromBytes(c.bytes);
    EXPECT_FALSE(ifo.GoodIFO());
    // A file that is not good must still answer for its tables, as empty ones.
    EXPECT_TRUE(ifo.VTS_PGCI_Table().Empty());
  }
}

TEST(IfoLoad, OversizedFilesAreNotRead)
{
  auto good = ownTitleIfo();
  // The file stays valid at the front and only gains zeros until it is one sector over the limit,
  // so its size is the only reason to turn it away.
  good.resize(std::size_t(TIfo::MaxFileSize) + 2048, 0);
  std::stringstream big(std::string(good.begin(), good.end()));
  TIfo ifo;
  EXPECT_EQ(ifo.LoadFromStream(big), 0);
  EXPECT_FALSE(ifo.GoodIFO());
  EXPECT_EQ(ifo.TableSize(), 0);
}

// Both files hold the same title set bytes, so the differing numbers can only come from the names.
// Loading the second into the same object also shows that the 7 does not linger.
TEST(IfoLoad, TitleSetNumberComesFromTheName)
{
  std::string dir = scratch("ts_index");
  auto bytes = ownTitleIfo();
  test::WriteBytes(dir + "/VTS_07_0.IFO", bytes);
  test::WriteBytes(dir + "/VIDEO_TS.IFO", bytes);
  TIfo ifo;
  ifo.LoadFromFile(dir + "/VTS_07_0.IFO");
  EXPECT_EQ(ifo.TsIndex(), 7);
  ifo.LoadFromFile(dir + "/VIDEO_TS.IFO");
  EXPECT_EQ(ifo.TsIndex(), 0);
  // A missing file throws, whereas a damaged one makes the load return 0.
  EXPECT_THROW(ifo.LoadFromFile(dir + "/missing.IFO"), std::runtime_error);
}

// ---- folder layout ----

TEST(FolderLayout, SectorsOfEachDomain)
{
  std::string dir = scratch("layout");
  test::WriteBytes(dir + "/VIDEO_TS.IFO", std::vector<std::uint8_t>(12288));
  test::WriteBytes(dir + "/VTS_01_0.IFO", std::vector<std::uint8_t>(20480));
  test::WriteBytes(dir + "/VTS_01_1.VOB", std::vector<std::uint8_t>(1048576));
  TTitleSetReAllocator layout(dir);
  // The manager's IFO has 12288 / 2048 = 6 sectors, and room for a backup of the same size is
  // counted although no BUP exists here, so title set 1 starts at 12.
  EXPECT_EQ(layout.GetFirstSectorOfVTS(1), 12);
  EXPECT_EQ(layout.GetLastSectorOfVTSI(1), 9);
  // The title set takes 10 sectors of IFO, 512 of VOB and 10 of backup, 532 in all. Starting at
  // 12, it ends at 543.
  EXPECT_EQ(layout.GetLastSectorOfVTS(1), 543);
  EXPECT_EQ(layout.Total_size_Sector(), 544);
  // The video manager counts as one of the sets.
  EXPECT_EQ(layout.TsCount(), 2);
  EXPECT_THROW(layout.GetFirstSectorOfVTS(3), std::out_of_range);
  std::vector<std::string> files;
  layout.BuildDvdfileList(files);
  // Only files that exist are listed, so the backups counted in the layout are not among them.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(fs::path(files[2]).filename(), "VTS_01_1.VOB");
  std::uint32_t proposed = 0;
  EXPECT_FALSE(layout.GetLayerBreakCandidate(0, 544, proposed)) << "an IFO of zeros offers nothing";
  fs::remove(dir + "/VTS_01_0.IFO");
  EXPECT_FALSE(layout.GetLayerBreakCandidate(0, 544, proposed)) << "nor does a missing one";
}

TEST(FolderLayout, RewritesStalePointersAndBackups)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {true, {{3, 3}}, 40});
  std::string dir = test::WriteSampleDisc(ts, "realloc");
  auto vtsBytes = test::ReadBytes(dir + "/VTS_01_0.IFO");
  // A title set whose title VOB grew: its last sector and the VMG's must follow.
  test::WriteBytes(dir + "/VTS_01_1.VOB", std::vector<std::uint8_t>(300 * 2048));
  auto bup = test::ReadBytes(dir + "/VIDEO_TS.BUP");
  // Flipping all bits of the byte is certain to change it, whatever it held.
  bup[200] ^= 0xFF;
  test::WriteBytes(dir + "/VIDEO_TS.BUP", bup);
  TTitleSetReAllocator layout(dir);
  // Both domains need rewriting: the title set because its VOB grew from 6 * 40 = 240 to 300
  // sectors, the manager because its backup no longer matches.
  EXPECT_EQ(layout.CheckAndReallocate(), 2);
  TIfo vts;
  vts.LoadFromFile(dir + "/VTS_01_0.IFO");
  // IFO and backup take LastIfoSector() + 1 sectors each. The last sector is numbered from 0,
  // hence the - 1, which the size below does without.
  EXPECT_EQ(vts.LastSector(), std::uint32_t(2 * (vts.LastIfoSector() + 1) + 300 - 1));
  EXPECT_EQ(vts.TotalDomainSectorSize(dir), 300 + 2 * (vts.LastIfoSector() + 1));
  EXPECT_EQ(test::ReadBytes(dir + "/VTS_01_0.IFO"), test::ReadBytes(dir + "/VTS_01_0.BUP"));
  EXPECT_EQ(test::ReadBytes(dir + "/VIDEO_TS.IFO"), test::ReadBytes(dir + "/VIDEO_TS.BUP"));
  EXPECT_NE(test::ReadBytes(dir + "/VTS_01_0.IFO"), vtsBytes);
  TIfo vmg;
  vmg.LoadFromFile(dir + "/VIDEO_TS.IFO");
  EXPECT_EQ(vmg.VMG_PTT_SRPT().TitleSetStartingSector(0), std::uint32_t(layout.GetFirstSectorOfVTS(1)));
  EXPECT_EQ(vmg.LastSector(), std::uint32_t(layout.GetLastSectorOfVTS(0)));
  // One pass has to settle everything, so a second finds nothing left to change.
  EXPECT_EQ(layout.CheckAndReallocate(), 0);
}

TEST(FolderLayout, LayerBreakPrefersCellStarts)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {true, {{3, 4, 2}}, 40});
  std::string dir = test::WriteSampleDisc(ts, "layer_break");
  TTitleSetReAllocator layout(dir);
  // The disc sector of the title VOB: the title set's start, plus its IFO, plus its menu VOB if
  // there is one.
  std::uint32_t titleStart = std::uint32_t(layout.GetFirstSectorOfVTS(1) + layout.GetLastSectorOfVTSI(1) + 1 +
                                           layout.GetVTSM_VOBS_Size(1));
  std::uint32_t proposed = 0;
  // Cells start at 0, 120 and 280 sectors into the title VOB.
  ASSERT_TRUE(layout.GetLayerBreakCandidate(titleStart + 1, titleStart + 400, proposed));
  // The range begins one sector after cell 1 starts, which leaves cells 2 and 3 at 120 and 280;
  // the earlier one is proposed.
  EXPECT_EQ(proposed, titleStart + 120);
  EXPECT_EQ(layout.LayerBreakCell(), 2);
  // Between cell starts only VOBU starts are left.
  ASSERT_TRUE(layout.GetLayerBreakCandidate(titleStart + 130, titleStart + 200, proposed));
  // With 40 sectors per VOBU, the first VOBU start from 130 on is 160. Cell 0 reports that the
  // break is not at the start of a cell.
  EXPECT_EQ(proposed, titleStart + 160);
  EXPECT_EQ(layout.LayerBreakCell(), 0);
  // Sectors 1 and 2 lie in the video manager, ahead of the title VOB, so there is nothing to
  // propose.
  EXPECT_FALSE(layout.GetLayerBreakCandidate(1, 2, proposed));
}

} // namespace
} // namespace qv
