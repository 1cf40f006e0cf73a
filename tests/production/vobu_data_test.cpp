// Search information, highlight and button groups, sub-picture offsets, the patch of a
// VOB's end time and the pack clock of the VOBU writer.
#include "production/vobu_data.h"

#include "dvdvideo/support/mem_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>
}

namespace qv {
namespace {

constexpr std::uint32_t kEnd = 0x3FFFFFFF;

// One cell of equally long VOBUs of 10 sectors each.
struct Cell
{
  tmux_titleset ts;
  tmux_vob* vob = nullptr;
  tmux_cell* cell = nullptr;
  TMuxVobuWriter writer{ts};

  Cell(int count, std::int64_t length, std::uint32_t sectors = 10)
  {
    ts.set_Pal(true);
    vob = &ts.add_vob(1);
    cell = &vob->add_cell(1, 0);
    for (int i = 0; i < count; ++i)
      cell->add_vobu(std::uint32_t(i) * sectors, sectors, i * length, (i + 1) * length);
  }
  TMuxVobu& Open(int i) { return writer.Open(*cell->vobu_list[std::size_t(i)], *vob); }
};

std::uint32_t Fwd(int from, int to)
{
  return 0x80000000u | std::uint32_t((to - from) * 10);
}
std::uint32_t Bwd(int from, int to)
{
  return 0x80000000u | std::uint32_t((from - to) * 10);
}

TEST(VobuSearchInformation, EntriesForShortAndLongVobus)
{
  struct Case
  {
    const char* name;
    int count;
    std::int64_t length;
    int vobu;
    std::vector<std::pair<int, std::uint32_t>> fwd; // index (0 = 0.5 s) and entry
    std::vector<std::pair<int, std::uint32_t>> bwd;
  };
  const Case cases[] = {
      {"0.48 s VOBUs from the first",
       20,
       43200,
       0,
       {{0, Fwd(0, 1)}, {1, Fwd(0, 2)}, {14, Fwd(0, 15)}, {15, 0x40000000u | kEnd}, {16, kEnd}, {18, kEnd}},
       {{0, kEnd}, {5, kEnd}, {18, kEnd}}},
      {"0.48 s VOBUs from the last",
       20,
       43200,
       19,
       {{0, kEnd}, {1, kEnd}, {18, kEnd}},
       {{0, Bwd(19, 17)}, {1, Bwd(19, 16)}, {14, Bwd(19, 3)}, {15, 0x40000000u | kEnd}, {16, kEnd}}},
      {"0.2 s VOBUs skip some and say so",
       100,
       18000,
       0,
       {{0, Fwd(0, 2)},
        {1, 0x40000000u | Fwd(0, 5)},
        {2, 0x40000000u | Fwd(0, 7)},
        {15, 0x40000000u | Fwd(0, 50)}},
       {}},
      {"1 s VOBUs: each time in the VOBU it falls in",
       10,
       90000,
       0,
       {{0, Fwd(0, 0)}, {1, Fwd(0, 1)}, {2, Fwd(0, 1)}, {3, Fwd(0, 2)}, {4, Fwd(0, 2)}, {14, Fwd(0, 7)}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cell cell(c.count, c.length);
    TMuxVobu& v = cell.Open(c.vobu);
    cell.writer.Build_SRI(v);
    for (auto [k, e] : c.fwd)
      EXPECT_EQ(v.fwd[std::size_t(k)], e) << "forward " << k << std::hex << " got " << v.fwd[std::size_t(k)];
    for (auto [k, e] : c.bwd)
      EXPECT_EQ(v.bwd[std::size_t(k)], e) << "backward " << k << std::hex << " got " << v.bwd[std::size_t(k)];
    EXPECT_EQ(v.next_vobu, c.vobu + 1 < c.count ? Fwd(c.vobu, c.vobu + 1) : kEnd);
    EXPECT_EQ(v.prev_vobu, c.vobu > 0 ? Bwd(c.vobu, c.vobu - 1) : kEnd);
  }
}

struct Parsed
{
  pci_t pci{};
  dsi_t dsi{};
};

Parsed Parse(TMuxVobu& v)
{
  std::vector<std::uint8_t> sector(kSectorSize);
  TMPEG2_program_pack pack;
  std::size_t n = pack.SaveToMem(sector, true);
  v.nav.SavetoMem(std::span<std::uint8_t>(sector).subspan(n));
  Parsed p;
  navRead_PCI(&p.pci, sector.data() + kPciSectorOffset);
  navRead_DSI(&p.dsi, sector.data() + kDsiSectorOffset);
  return p;
}

TMuxMenuButtons TwoButtons()
{
  TMuxMenuButtons b;
  for (int i = 0; i < 2; ++i) {
    TMuxButton x;
    x.scaled_left = 100 + 300 * i;
    x.scaled_top = 0;
    x.Clipped_Right = 300 + 300 * i;
    x.Clipped_Bottom = 288;
    x.color_scheme = std::uint8_t(i == 0 ? 0 : 3); // a button naming no colour group takes the first
    x.auto_action = i == 1;
    x.link_up = x.link_down = 1;
    x.link_left = 1;
    x.link_right = 2;
    x.Command = {0x30, 0x06, 0x00, static_cast<std::uint8_t>(i + 1), 0x00, 0x00, 0x00, 0x00};
    b.items.push_back(x);
  }
  for (std::size_t i = 0; i < b.color_table.size(); ++i)
    b.color_table[i] = static_cast<std::uint8_t>(0x10 + i);
  b.HLI_ST = 1;
  b.HLI_S_PTM = 3600;
  b.HLI_E_PTM = -1;
  return b;
}

TEST(VobuNavigationPack, HighlightAndButtonGroups)
{
  struct Case
  {
    const char* name;
    EDVDDisplayMode mode;
    std::vector<std::pair<int, SUBT_USAGE>> maps; // encoded stream and the displays it serves
    unsigned groups;
    std::array<unsigned, 3> types;
    std::vector<int> entries; // button entries filled
  };
  const SUBT_USAGE all = SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_WIDE) |
                         SubtUsage(SUBT_DISPLAY_LETTERBOX) | SubtUsage(SUBT_DISPLAY_PANSCAN);
  const Case cases[] = {
      {"one picture for every display", DVDDM_NARROW, {{0, all}}, 1, {0, 0, 0}, {0, 1}},
      {"own letterbox picture",
       DVDDM_WIDE_AUTO_LETTERBOXED,
       {{0, all}, {1, SubtUsage(SUBT_DISPLAY_LETTERBOX)}},
       2,
       {1, 2, 0},
       {0, 1, 18, 19}},
      {"own pan-scan picture",
       DVDDM_WIDE_AUTO_PANSCAN,
       {{0, all}, {1, SubtUsage(SUBT_DISPLAY_PANSCAN)}},
       2,
       {1, 4, 0},
       {0, 1, 18, 19}},
      {"letterbox and pan-scan pictures",
       DVDDM_WIDE_UNSPECIFIED,
       {{0, all}, {1, SubtUsage(SUBT_DISPLAY_LETTERBOX)}, {2, SubtUsage(SUBT_DISPLAY_PANSCAN)}},
       3,
       {1, 2, 4},
       {0, 1, 12, 13, 24, 25}},
      {"no sub-picture stream declared", DVDDM_NARROW, {}, 0, {0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cell cell(3, 43200);
    cell.ts.display_mode = c.mode;
    for (auto [stream, usage] : c.maps)
      cell.ts.map_subt(0, stream, "en", usage);
    TMuxVobu& v = cell.Open(0);
    v.buttons = TwoButtons();
    cell.writer.Build_Pci_Dsi(v);
    testing::internal::CaptureStderr();
    Parsed p = Parse(v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto& gi = p.pci.hli.hl_gi;
    if (c.groups == 0) {
      // Without a sub-picture stream to group them the buttons are left out altogether.
      EXPECT_EQ(gi.hli_ss, 0);
      EXPECT_EQ(gi.btn_ns, 0);
      continue;
    }
    EXPECT_EQ(gi.hli_ss, 1);
    EXPECT_EQ(gi.hli_s_ptm, 3600u);
    EXPECT_EQ(gi.hli_e_ptm, 3u * 43200); // open end: the end of the cell
    EXPECT_EQ(gi.btn_se_e_ptm, 3u * 43200);
    EXPECT_EQ(gi.btngr_ns, c.groups);
    EXPECT_EQ(gi.btngr1_dsp_ty, c.types[0]);
    EXPECT_EQ(gi.btngr2_dsp_ty, c.types[1]);
    EXPECT_EQ(gi.btngr3_dsp_ty, c.types[2]);
    EXPECT_EQ(gi.btn_ns, 2);
    EXPECT_EQ(gi.nsl_btn_ns, 2);
    EXPECT_EQ(p.pci.hli.btn_colit.btn_coli[0][0], 0x10111213u);
    for (int e = 0; e < 36; ++e) {
      const btni_t& b = p.pci.hli.btnit[e];
      bool filled = std::find(c.entries.begin(), c.entries.end(), e) != c.entries.end();
      EXPECT_EQ(b.x_end != 0, filled) << e;
      if (!filled) continue;
      int button = e % (c.groups == 3 ? 12 : c.groups == 2 ? 18 : 36);
      int group = e / (c.groups == 3 ? 12 : c.groups == 2 ? 18 : 36);
      unsigned type = c.types[std::size_t(group)];
      EXPECT_EQ(b.cmd.bytes[3], button + 1);
      EXPECT_EQ(b.btn_coln, button == 0 ? 1u : 3u);
      EXPECT_EQ(b.auto_action_mode, button == 1 ? 1u : 0u);
      EXPECT_EQ(b.right, 2u);
      // Letterbox pictures squeeze towards the middle line, pan-scan ones widen from the centre.
      if (type == 2) {
        EXPECT_EQ(b.y_start, 72u);
        EXPECT_EQ(b.y_end, 287u);
        EXPECT_EQ(b.x_start, unsigned(100 + 300 * button));
      } else if (type == 4) {
        EXPECT_EQ(b.y_start, 0u);
        EXPECT_EQ(b.x_start, button == 0 ? 14u : 413u); // 360 - (360 - x) * 4 / 3
      } else {
        EXPECT_EQ(b.x_start, unsigned(100 + 300 * button));
        EXPECT_EQ(b.x_end, unsigned(299 + 300 * button));
        EXPECT_EQ(b.y_start, 0u);
        EXPECT_EQ(b.y_end, 287u);
      }
    }
  }
}

TEST(VobuNavigationPack, ButtonsAreCappedToTheRecordsOfTheirGroup)
{
  const SUBT_USAGE all = SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_WIDE) |
                         SubtUsage(SUBT_DISPLAY_LETTERBOX) | SubtUsage(SUBT_DISPLAY_PANSCAN);
  struct Case
  {
    int groups;
    int buttons;
    int written;
  };
  const Case cases[] = {{1, 36, 36}, {1, 40, 36}, {2, 18, 18}, {2, 30, 18},
                        {2, 36, 18}, {3, 12, 12}, {3, 20, 12}, {3, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.groups << " groups, " << c.buttons << " buttons");
    Cell cell(3, 43200);
    cell.ts.display_mode = c.groups == 2 ? DVDDM_WIDE_AUTO_LETTERBOXED : DVDDM_WIDE_UNSPECIFIED;
    cell.ts.map_subt(0, 0, "en", all);
    if (c.groups >= 2) cell.ts.map_subt(0, 1, "en", SubtUsage(SUBT_DISPLAY_LETTERBOX));
    if (c.groups == 3) cell.ts.map_subt(0, 2, "en", SubtUsage(SUBT_DISPLAY_PANSCAN));
    ASSERT_EQ(cell.ts.subt_group_count(0), c.groups);
    TMuxVobu& v = cell.Open(0);
    v.buttons = TwoButtons();
    auto& items = v.buttons->items;
    items.resize(std::size_t(c.buttons), items[0]);
    for (int i = 0; i < c.buttons; ++i) {
      items[std::size_t(i)].Command[3] = static_cast<std::uint8_t>(i + 1);
      items[std::size_t(i)].scaled_top = 2 * i;
      items[std::size_t(i)].Clipped_Bottom = 2 * i + 2;
    }
    cell.writer.Build_Pci_Dsi(v);
    Parsed p = Parse(v);
    EXPECT_EQ(p.pci.hli.hl_gi.btn_ns, c.written);
    EXPECT_EQ(p.pci.hli.hl_gi.nsl_btn_ns, c.written);
    // Every group's records hold its own buttons: the first group's are those buttons
    // unscaled, and no later group has written over them.
    const int room = 36 / c.groups;
    for (int g = 0; g < c.groups; ++g) {
      for (int i = 0; i < room; ++i) {
        const btni_t& b = p.pci.hli.btnit[g * room + i];
        if (i >= c.written) {
          EXPECT_EQ(b.x_end, 0u) << "record " << g * room + i;
          continue;
        }
        EXPECT_EQ(b.cmd.bytes[3], i + 1) << "record " << g * room + i;
        if (g == 0) {
          EXPECT_EQ(b.y_start, unsigned(2 * i)) << "record " << i;
        }
      }
    }
  }
}

TEST(VobuNavigationPack, GeneralFields)
{
  Cell cell(4, 43200, 12);
  cell.cell->PTM_Offset = 3600;
  cell.vob->FVF_PTM = 3600;
  cell.vob->LVF_PTM = 4 * 43200 + 3600;
  cell.ts.Register_Audio(1, AV_CODEC_ID_AC3, 2, "en");
  TMuxVobu& v = cell.Open(2);
  v.start_Scr = 300.0 * 86400 + 17;
  v.puops = 0x0100;
  v.frame_types = {1, 3, 3, 2, 3, 3, 2, 3, 3, 2};
  v.frame_end_sector = {4, 4, 5, 6, 6, 7, 8, 8, 9, 10};
  v.a_synca[1] = 2;
  cell.writer.Build_Pci_Dsi(v);
  Parsed p = Parse(v);
  EXPECT_EQ(p.pci.pci_gi.nv_pck_lbn, 24u);
  EXPECT_EQ(p.pci.pci_gi.vobu_s_ptm, 2u * 43200);
  EXPECT_EQ(p.pci.pci_gi.vobu_e_ptm, 3u * 43200);
  EXPECT_EQ(p.pci.pci_gi.vobu_se_e_ptm, 0u);
  // (86400 - 3600) / 3600 = 23 frames after the cell start.
  EXPECT_EQ(p.pci.pci_gi.e_eltm.second, 0x00);
  EXPECT_EQ(p.pci.pci_gi.e_eltm.frame_u, 0x40 | 0x23);
  EXPECT_EQ(p.dsi.dsi_gi.nv_pck_scr, 86400u);
  EXPECT_EQ(p.dsi.dsi_gi.vobu_ea, 11u);
  EXPECT_EQ(p.dsi.dsi_gi.vobu_1stref_ea, 4u);
  EXPECT_EQ(p.dsi.dsi_gi.vobu_2ndref_ea, 6u);
  EXPECT_EQ(p.dsi.dsi_gi.vobu_3rdref_ea, 8u);
  EXPECT_EQ(p.dsi.sml_pbi.vob_v_s_s_ptm, 3600u);
  EXPECT_EQ(p.dsi.sml_pbi.vob_v_e_e_ptm, 4u * 43200 + 3600);
  EXPECT_EQ(p.dsi.synci.a_synca[1], 2);
  EXPECT_EQ(p.pci.hli.hl_gi.hli_ss, 0); // no buttons, no highlight
}

using test::MemStream;

TEST(VobuDiskWrites, VobEndIsPatchedIntoWrittenPacksOnlyWhenOffByMoreThanAFrame)
{
  Cell cell(4, 43200, 3);
  cell.vob->FVF_PTM = 3600;
  cell.vob->LVF_PTM = 100000;
  MemStream out;
  // The first three VOBUs are on disk; the last is still in memory.
  for (int i = 0; i < 3; ++i) {
    TMuxVobu& v = cell.Open(i);
    v.rec.Sector_Size = 0; // filled below: navigation pack and two packs
    std::array<std::uint8_t, kSectorSize> filler{};
    filler.fill(0xEE);
    v.AddSector(filler);
    v.AddSector(filler);
    EXPECT_EQ(cell.writer.write_to_disk(v, out), 1);
  }
  ASSERT_EQ(out.bytes.size(), 9 * kSectorSize);
  TMuxVobu& last = cell.Open(3);
  out.Seek(0, soEnd);
  struct Case
  {
    std::int64_t ptm;
    int patched;
    std::uint32_t onDisk;
  };
  for (const Case& c : {Case{100000 + 3600, 0, 100000}, Case{100000 - 3600, 0, 100000},
                        Case{103601, 3, 103601}, Case{103601 - 3600, 0, 103601}}) {
    SCOPED_TRACE(c.ptm);
    EXPECT_EQ(cell.writer.adjust_lvfptm(*cell.vob, c.ptm, out), c.patched);
    EXPECT_EQ(out.pos, std::int64_t(9 * kSectorSize)); // back at the end
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(GetBE32(out.bytes, std::size_t(i) * 3 * kSectorSize + kVobVEPtmSectorOffset), c.onDisk);
  }
  // The VOBU still in memory takes the settled value when it is written.
  last.frame_types.assign(12, 3);
  cell.writer.Set_Last_Of_VOB(last, false, out);
  EXPECT_EQ(cell.vob->LVF_PTM, 3 * 43200 + 12 * 3600);
  EXPECT_EQ(cell.writer.flush_vobus_to_disk(*cell.cell, true, out), 1);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(GetBE32(out.bytes, std::size_t(i) * 3 * kSectorSize + kVobVEPtmSectorOffset),
              3u * 43200 + 12 * 3600);
  EXPECT_EQ(cell.writer.flush_vobus_to_disk(*cell.cell, true, out), 0);
}

TEST(VobuDiskWrites, VobusWaitForTheLongestSearchTime)
{
  // 0.48 s VOBUs: the first goes to disk once the cell's newest starts more than 120 s later.
  Cell cell(252, 43200, 1);
  for (int i = 0; i < 252; ++i)
    cell.Open(i);
  MemStream out;
  cell.cell->vobu_list.resize(250);
  EXPECT_EQ(cell.writer.flush_vobus_to_disk(*cell.cell, false, out), 0); // 249 x 0.48 s = 119.52 s
  Cell more(252, 43200, 1);
  for (int i = 0; i < 252; ++i)
    more.Open(i);
  EXPECT_EQ(more.writer.flush_vobus_to_disk(*more.cell, false, out), 1); // 251 x 0.48 s = 120.48 s
  EXPECT_EQ(more.writer.flush_vobus_to_disk(*more.cell, false, out), 0); // exactly 120 s: not yet
  EXPECT_TRUE(more.writer.Written(more.cell->vobu_list[0].get()));
  EXPECT_FALSE(more.writer.Written(more.cell->vobu_list[1].get()));
}

TEST(VobuSubpictureOffsets, UnitsStillShowingPointBack)
{
  Cell cell(3, 43200, 10);
  cell.ts.Register_Stt(0x20, "en");
  cell.ts.Register_Stt(0x21, "de");
  TMuxVobu& first = cell.Open(0);
  first.buttons = TwoButtons();
  TMuxVobState& state = first.state;
  state.subt_vobu_lba[0] = 0;
  state.subt_end[0] = 43200 + 1; // still shown when the next VOBU starts
  state.subt_vobu_lba[1] = 0;
  state.subt_end[1] = 43200; // ends as it starts
  TMuxVobu& second = cell.Open(1);
  cell.writer.SetLBA(second, 10);
  EXPECT_EQ(second.sp_synca[0], 0x8000000Au);
  EXPECT_EQ(second.sp_synca[1], 0x7FFFFFFFu);
  EXPECT_EQ(second.sp_synca[2], 0u); // no such stream
  ASSERT_TRUE(second.buttons.has_value());
  EXPECT_EQ(second.buttons->HLI_ST, 2);
  EXPECT_EQ(second.buttons->items.size(), 2u);
}

TEST(VobClock, PacksFollowTheTimeTheyCarry)
{
  Cell cell(1, 43200);
  TMuxVobState& s = cell.writer.StateOf(*cell.vob);
  // Close to the clock: one pack step after another.
  EXPECT_DOUBLE_EQ(s.Next_SCR(3600), 0.0);
  EXPECT_DOUBLE_EQ(s.Next_SCR(3600), kScrStep);
  // Over a second ahead: the clock jumps to 0.96 s before it, on a pack step.
  double jumped = s.Next_SCR(1000000);
  EXPECT_DOUBLE_EQ(jumped, std::nearbyint((1000000.0 - 86400) * 300 / kScrStep) * kScrStep);
  EXPECT_DOUBLE_EQ(s.SCR, jumped + kScrStep);
}

// The buffer as a player fills it: a pack's payload comes in while the pack is read, a
// picture leaves whole at its decoding time, and the clock waits for room but never jumps
// past a picture that is still coming in.
TEST(VobClock, VideoPacksKeepPicturesInTimeAndTheBufferWithinItsSize)
{
  Cell cell(1, 43200);
  TMuxVobState& s = cell.writer.StateOf(*cell.vob);
  const std::int64_t due = 36000; // 0.4 s
  s.PushImage(3000, due);
  double scr = s.Next_Video_SCR(due, 2000);
  s.Arrive(scr, 2000);
  EXPECT_EQ(s.P_STD_Buffer_Occupation, 2000);
  // Audio a second and more ahead moves the clock no further than two packs before the
  // picture's time: its last bytes still come in time.
  const double audio = s.Next_SCR(due + 200000);
  EXPECT_LE(audio + 2 * kScrStep, double(due) * 300.0);
  scr = s.Next_Video_SCR(due, 1000);
  s.Arrive(scr, 1000);
  EXPECT_EQ(cell.ts.underflow_count, 0u);

  // A buffer near full: the next pack waits until the first picture has left.
  for (int i = 1; i <= 10; ++i) {
    s.PushImage(22000, due + i * 3600);
    scr = s.Next_Video_SCR(due + i * 3600, 22000);
    s.Arrive(scr, 22000);
  }
  EXPECT_EQ(cell.ts.overflow_count, 0u);
  s.PushImage(2000, due + 11 * 3600);
  scr = s.Next_Video_SCR(due + 11 * 3600, 2000);
  EXPECT_GE(scr, double(due) * 300.0);
  s.Arrive(scr, 2000);
  EXPECT_LE(s.P_STD_Buffer_Occupation, 229376);

  // A picture whose bytes come after its time is late once, with the bytes that were late;
  // more than 232 KiB at once is an overflow.
  s.PushImage(4000, 0);
  s.Arrive(s.Next_Video_SCR(0, 2000), 2000);
  s.Arrive(s.Next_Video_SCR(0, 2000), 2000);
  EXPECT_EQ(cell.ts.underflow_count, 1u);
  EXPECT_EQ(cell.ts.underflow_peak, 4000u);
  s.PushImage(300000, 90000000);
  s.Arrive(s.Next_Video_SCR(90000000, 30000), 300000);
  EXPECT_EQ(cell.ts.overflow_count, 1u);
  EXPECT_GT(cell.ts.overflow_peak, 0u);
}

} // namespace
} // namespace qv
