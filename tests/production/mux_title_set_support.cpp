/*
 * Makes title sets, IFOs and whole sample discs for the tests without encoding any video.
 * FillTitleSet lays out VOBs, cells and VOBUs with invented but consistent sectors and times;
 * BuildTitleIfo turns such a set into a title IFO; WriteSampleDisc adds the disc-level IFO, writes
 * zero-filled VOBs of matching size and has the re-allocator settle the pointers. The order
 * matters: a title set must be filled before an IFO is built from it, and the files must exist
 * before the re-allocator runs.
 */
#include "production/mux_title_set_support.h"

#include "dvdvideo/nav_command.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <filesystem>
#include <stdexcept>

namespace qv::test {

void FillTitleSet(tmux_titleset& ts, const SampleShape& shape)
{
  ts.set_Pal(shape.pal);
  // Sectors run on through the whole title set and aren't reset for a new VOB, unlike the times
  // and the cell ids.
  std::uint32_t lba = 0;
  std::int64_t vobStart = 0;
  // Twelve frames in 90 kHz ticks: 12 * 3600 = 43200 for PAL, or 0.48 s, and 12 * 3003 = 36036 for
  // NTSC.
  std::int64_t gop = 12 * std::int64_t(ts.one_frame_duration());
  std::uint16_t vobId = 1;
  for (const auto& cells : shape.vobs) {
    auto& vob = ts.add_vob(vobId++);
    // Every VOB restarts its clock.
    std::int64_t t = vobStart;
    vob.FVF_PTM = t;
    std::uint8_t cellId = 1;
    for (int vobus : cells) {
      auto& cell = vob.add_cell(cellId++, t);
      for (int v = 0; v < vobus; ++v) {
        // With the default shape the first cell takes sectors 0 to 159 and the second 160 to 279.
        cell.add_vobu(lba, static_cast<std::uint32_t>(shape.sectorsPerVobu), t, t + gop).frame_count = 12;
        lba += static_cast<std::uint32_t>(shape.sectorsPerVobu);
        t += gop;
      }
    }
    vob.LVF_PTM = t;
  }
}

void BuildTitleIfo(const tmux_titleset& ts, TIfo& ifo)
{
  TVTS_PTT_SRPT_Table ptt;
  TTitle_Program_Chain_Table pgci;
  TTime_Map tmap;
  TCell_Address_Table cadt;
  TVOBU_Address_Map vobus;
  if (!ts.Build_PGC(pgci, ptt, 0, nullptr)) throw std::runtime_error("no program chain");
  // Three seconds is the smallest time unit; the title set raises it for long titles.
  ts.Build_TIME_MAP(tmap, 3);
  ts.Build_CELL_ADRESS_TABLE(cadt);
  ts.Build_VOBU_ADMAP_TABLE(vobus);
  ifo.AllocVTSFromMultiTables(&ptt, &pgci, nullptr, &tmap, nullptr, nullptr, &cadt, &vobus);
  // The attributes live inside the IFO, so the tables must be allocated before they can be filled
  // in.
  ts.Build_Video_Attributes(ifo.VTS_VOBS_Attributes(), false, false);
  ifo.SetFps(ts.frame_rate());
  // The title VOBs follow the IFO directly when the domain has no menus.
  ifo.SetStartSectorOfTitleVob(ifo.LastIfoSector() + 1);
}

std::string WriteSampleDisc(const tmux_titleset& ts, const std::string& name, bool withMenu)
{
  namespace fs = std::filesystem;
  std::string dir = (TestFolder(name) / "VIDEO_TS").string();
  // Removes the whole test folder, not just VIDEO_TS, so name must not be shared with data a test
  // still needs.
  fs::remove_all(TestFolder(name));
  fs::create_directories(dir);

  TIfo vts;
  BuildTitleIfo(ts, vts);
  std::uint32_t sectors = 0;
  // End sectors are inclusive, hence the + 1. The default shape ends at sector 279 and gives 280
  // sectors of 2048 bytes.
  for (auto& v : ts.vob_list)
    for (auto& c : v->cell_list)
      sectors = std::max(sectors, c->end_sector() + 1);
  WriteBytes(dir + "/VTS_01_1.VOB", std::vector<std::uint8_t>(std::size_t(sectors) * 2048, 0));

  TVMG_PTT_SRPT_Table titles;
  titles.Allocfor(1);
  titles.SetNumberOfChapters(0, vts.VTS_PTT_SRPT().NumberOfTitles()
                                    ? std::uint16_t(ts.Build_Cell_List(nullptr, nullptr))
                                    : std::uint16_t(1));
  TVMG_VTS_ATRT_Table attributes;
  // Reads the finished title IFO, so vts has to be complete by now.
  attributes.AllocFor({&vts});
  TIfo vmg;
  if (withMenu) {
    tmux_titleset menu;
    // One VOB with one cell of two VOBUs, 20 sectors each, in the title's own TV standard. The
    // menu VOB written below must keep to the same 40 sectors.
    FillTitleSet(menu, {ts.Pal(), {{2}}, 20});
    TMenu_Program_Chain_Table menus;
    menus.AllocFor(1, {1}, {1}, {1}, {1});
    TPGC_Table& pgc = *menus.PGC_Tables(0);
    menu.Build_Menu_PGC(pgc, {{1, 1}});
    // The count is set first, so that slot 0 exists when the jump is stored in it.
    pgc.SetCtNumberOfPostCommands(1);
    TNavCommand jump;
    CmdJumpTitle(jump, 1);
    pgc.SetCtPostCommands(0, jump);
    TCell_Address_Table cells;
    menu.Build_CELL_ADRESS_TABLE(cells);
    TVOBU_Address_Map vobus;
    menu.Build_VOBU_ADMAP_TABLE(vobus);
    vmg.AllocVMGFromMultiTables(1, &titles, &attributes, &cells, &vobus, &menus);
    menu.Build_Video_Attributes(vmg.VMG_VOBS_Attributes(), true, true);
    vmg.SetStartSectorOfMenuVob(vmg.LastIfoSector() + 1);
    WriteBytes(dir + "/VIDEO_TS.VOB", std::vector<std::uint8_t>(std::size_t(2 * 20) * 2048, 0));
  } else {
    vmg.AllocVMGFromMultiTables(1, &titles, &attributes, nullptr, nullptr, nullptr);
    ts.Build_Video_Attributes(vmg.VMG_VOBS_Attributes(), true, true);
  }
  vmg.SetFps(ts.frame_rate());

  // Both copies are written before the re-allocation, which works on the files in the folder.
  vts.SaveToFile(dir + "/VTS_01_0.IFO");
  vts.SaveToFile(dir + "/VTS_01_0.BUP");
  vmg.SaveToFile(dir + "/VIDEO_TS.IFO");
  vmg.SaveToFile(dir + "/VIDEO_TS.BUP");
  // Settles the sector pointers that depend on where each file lies on the disc.
  TTitleSetReAllocator layout(dir);
  if (layout.CheckAndReallocate() < 0) throw std::runtime_error("re-allocation failed");
  return dir;
}

} // namespace qv::test
