// The multiplexer's model of a domain and the IFO tables it fills.
#include "production/mux_title_set.h"

#include "production/mux_title_set_support.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The title set knows two rates, 25 and 30, and most other settings follow from that choice.
TEST(MuxTitleSet, Settings)
{
  tmux_titleset ts;
  ts.set_Pal(false);
  EXPECT_EQ(ts.frame_rate(), 30);
  // 30 stands for NTSC's 29.97 pictures a second, so a frame lasts 3003 ticks of the 90 kHz clock
  // rather than 3000.
  EXPECT_EQ(ts.one_frame_duration(), 3003);
  ts.set_frame_rate(24);
  EXPECT_FALSE(ts.Pal()) << "only 25 and 30 are rates";
  ts.set_frame_rate(25);
  EXPECT_TRUE(ts.Pal());
  EXPECT_EQ(ts.one_frame_duration(), 3600);
  ts.set_path("/tmp/dvd");
  EXPECT_EQ(ts.path(), "/tmp/dvd/");
  ts.set_path("/tmp/dvd/");
  EXPECT_EQ(ts.path(), "/tmp/dvd/");
  // An empty path stays empty; adding a slash would turn it into the root folder.
  ts.set_path("");
  EXPECT_EQ(ts.path(), "");
  // Sizes follow the standard as well: SIF is 288 lines here because the set is back on PAL.
  ts.resolution_code = ORM_SIF;
  EXPECT_EQ(ts.video_width(), 352);
  EXPECT_EQ(ts.video_height(), 288);
  ts.resolution_code = ORM_BROADCAST_D1;
  EXPECT_EQ(ts.video_width(), 704);
  EXPECT_EQ(ts.video_height(), 576);
  EXPECT_EQ(ts.GetNb_Frames(1000000), 25);
  ts.set_Pal(false);
  // 1001000 µs is exactly 30 NTSC frames.
  EXPECT_EQ(ts.GetNb_Frames(1001000), 30);
  EXPECT_FALSE(ts.have_pulldown());
  ts.pulldown_rate = 1.25;
  EXPECT_TRUE(ts.have_pulldown());
}

// Declares audio and sub-picture streams, then carries the declarations to another title set as
// strings of hex digits.
TEST(MuxTitleSet, StreamDeclarations)
{
  tmux_titleset ts;
  struct AudioCase
  {
    AVCodecID codec;
    int coding;
  };
  const AudioCase audio[] = {
      {AV_CODEC_ID_AC3, 0}, {AV_CODEC_ID_MP2, 2}, {AV_CODEC_ID_PCM_S16BE, 4}, {AV_CODEC_ID_DTS, 6}};
  for (int i = 0; i < 4; ++i) {
    // The slot is the stream id without its 0x80 base, so 0x80 to 0x83 fill slots 0 to 3. Channel
    // counts 2 to 5 keep the slots distinguishable.
    EXPECT_TRUE(ts.Register_Audio(0x80 + i, audio[i].codec, 2 + i, "EN"));
    EXPECT_EQ(ts.audio[std::size_t(i)].coding_mode, audio[i].coding);
  }
  EXPECT_FALSE(ts.Register_Audio(0x81, AV_CODEC_ID_AC3, 6, "de")) << "a slot is taken once";
  // Still the first declaration's three channels: the refused one changed nothing.
  EXPECT_EQ(ts.audio[1].channel_count, 3);
  EXPECT_EQ(ts.audio_stream_count(), 4);
  // Each of the eight slots takes two bytes, so "en" appears as 656E and a free slot as 0000. The
  // coding modes and channel counts below take one byte per slot.
  EXPECT_EQ(ts.audio_languages(), "656E656E656E656E0000000000000000");
  EXPECT_EQ(ts.audio_coding_mode(), "0002040600000000");
  EXPECT_EQ(ts.audio_channel_count(), "0203040500000000");

  // The explicit length keeps the zero byte in the string, so the code is seen with its
  // terminator.
  EXPECT_TRUE(ts.Register_Stt(0x21, std::string("fre\0", 4)));
  EXPECT_FALSE(ts.Register_Stt(0x21, "fr"));
  EXPECT_EQ(ts.subt_stream_count(), 1);
  EXPECT_EQ(ts.Subt_Stream_Present().substr(0, 4), "0001");
  EXPECT_EQ(ts.subt[1].language, (std::array<char, 2>{'f', 'r'})) << "three-letter codes become two";
  // A plain id of 5 goes to slot 5 directly. The unknown language is stored as zeros.
  ts.Register_Audio(5, AV_CODEC_ID_AC3, 2, "xyz1");
  EXPECT_EQ(ts.audio[5].language, (std::array<char, 2>{0, 0}));
  // Frees the slot again, so the round trip below works on the four streams declared at the start.
  ts.audio[5] = {};

  tmux_titleset copy;
  copy.set_audio_languages(ts.audio_languages());
  copy.set_audio_coding_mode(ts.audio_coding_mode());
  copy.set_audio_channel_count(ts.audio_channel_count());
  copy.set_Subt_Stream_Present(ts.Subt_Stream_Present());
  copy.set_subt_languages(ts.subt_languages());
  EXPECT_EQ(copy.audio_languages(), ts.audio_languages());
  EXPECT_EQ(copy.audio_channel_count(), ts.audio_channel_count());
  EXPECT_EQ(copy.subt_languages(), ts.subt_languages());
  EXPECT_EQ(copy.subt_stream_count(), 1);
  // A stream counts as present through its channel count, so channel counts that read as 0 make
  // the streams vanish.
  copy.set_audio_channel_count("zz");
  EXPECT_EQ(copy.audio_stream_count(), 0) << "malformed digits read as 0";
}

// A group is a distinct encoded stream needed to serve the displays of one logical sub-picture.
// The cases grow from one picture for the four displays to separate ones for letterbox and
// pan-scan.
TEST(MuxTitleSet, SubPictureGroups)
{
  using U = SUBT_USAGE;
  const U narrow = SubtUsage(SUBT_DISPLAY_NARROW), wide = SubtUsage(SUBT_DISPLAY_WIDE),
          letterbox = SubtUsage(SUBT_DISPLAY_LETTERBOX), panscan = SubtUsage(SUBT_DISPLAY_PANSCAN);
  struct Case
  {
    const char* what;
    std::vector<std::pair<int, U>> maps; // encoded stream, displays
    int groups;
  };
  const Case cases[] = {
      {"one stream for every display", {{0, U(narrow | wide | letterbox | panscan)}}, 1},
      {"letterbox differs, pan-scan like 4:3", {{0, U(narrow | wide | panscan)}, {1, letterbox}}, 2},
      {"letterbox and pan-scan both differ", {{0, U(narrow | wide)}, {1, letterbox}, {2, panscan}}, 3},
  };
  for (const auto& c : cases) {
    tmux_titleset ts;
    for (auto [stream, usage] : c.maps)
      ts.map_subt(0, stream, "en", usage);
    // The groups differ from case to case, yet the viewer still has one sub-picture to choose
    // from.
    EXPECT_EQ(ts.subt_group_count(0), c.groups) << c.what;
    EXPECT_EQ(ts.subt_count(), 1) << c.what;
  }
  tmux_titleset ts;
  EXPECT_EQ(ts.subt_group_count(0), 0);
  ts.map_subt(0, 1, "en", U(narrow | letterbox));
  ts.map_subt(2, 1, "de", panscan);
  // Two logical sub-pictures, 0 and 2, share encoded stream 1, and its usage is the union of both.
  EXPECT_EQ(ts.subt_stream_usage(1), U(narrow | letterbox | panscan));
  EXPECT_TRUE(ts.subt[1].encoded);
  // A usage of 0 removes the mapping. Stream 1 then keeps only the pan-scan use that logical
  // sub-picture 2 gave it.
  ts.map_subt(0, 1, "en", 0);
  EXPECT_EQ(ts.subt_group_count(0), 0);
  EXPECT_EQ(ts.subt_stream_usage(1), panscan);
}

// Button rectangles are drawn for the wide frame and must be moved to where the player shows that
// spot in each 4:3 display.
TEST(MuxTitleSet, ButtonScaling)
{
  tmux_titleset ts;
  TMuxRect r;
  // Letterboxing shrinks heights to three quarters and adds a 72-line bar: 0 becomes 72, and 288
  // becomes 72 + 216 = 288. Columns stay as they are.
  ts.scale_letterbox_button({10, 0, 100, 288}, r);
  EXPECT_EQ(r, (TMuxRect{10, 72, 100, 288}));
  ts.scale_letterbox_button({0, 576, 720, 500}, r);
  // The bottom line of the frame, 576, lands on 72 + 432 = 504, where the lower bar begins.
  EXPECT_EQ(r.top, 504);
  // Pan-scan cuts 90 columns from each side and widens the rest by 4/3. Column 360 stays at 360,
  // while column 0 would come out at -120 and is held at 0.
  ts.scale_panscan_button({0, 5, 360, 50}, r);
  EXPECT_EQ(r, (TMuxRect{0, 5, 360, 50})) << "the left edge is held at 0";
  // The cut edge itself, 90, becomes 0. The right side would reach 840 and is held at 720.
  ts.scale_panscan_button({90, 5, 720, 50}, r);
  EXPECT_EQ(r, (TMuxRect{0, 5, 720, 50}));
  // Both edges lie inside the visible part: (270 - 90) * 4 / 3 = 240 and (450 - 90) * 4 / 3 = 480.
  // Rows aren't touched.
  ts.scale_panscan_button({270, 5, 450, 50}, r);
  EXPECT_EQ(r, (TMuxRect{240, 5, 480, 50}));
}

TEST(MuxTitleSet, CellsAndLookups)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {true, {{4, 3}, {5}}, 40});
  EXPECT_FALSE(ts.empty());
  auto* cell = ts.GetCell(1, 2);
  ASSERT_NE(cell, nullptr);
  // The first cell's four VOBUs of 40 sectors come before it, hence 160. Its own three start at
  // 160, 200 and 240, and its last sector is 279.
  EXPECT_EQ(cell->start_sector(), 160u);
  EXPECT_EQ(cell->last_vobu_start_sector(), 240u);
  EXPECT_EQ(cell->end_sector(), 279u);
  // Counted in frames: three VOBUs of 12.
  EXPECT_EQ(cell->playback_time(), 36);
  // Cell ids restart in each VOB, and the second VOB has only one cell.
  EXPECT_EQ(ts.GetCell(2, 2), nullptr);
  tmux_cell* c = nullptr;
  tmux_vob* v = nullptr;
  EXPECT_FALSE(ts.get_vob_cell(3, 1, c, v));
  EXPECT_TRUE(ts.get_vob_cell(2, 1, c, v));
  EXPECT_EQ(v->vob_id, 2);
  EXPECT_EQ(ts.Build_Cell_List(nullptr, nullptr), 3);
  // The optional list restricts the count to the named VOB ids, so only the one cell of VOB 2
  // remains.
  std::vector<std::uint16_t> second{2};
  EXPECT_EQ(ts.Build_Cell_List(nullptr, &second), 1);
  EXPECT_EQ(ts.playback_time(), 12 * 12);
  EXPECT_EQ(tmux_cell().playback_time(), 0);
  tmux_titleset copy;
  ts.AssignTo(copy);
  ASSERT_NE(copy.GetCell(2, 1), nullptr);
  EXPECT_EQ(copy.GetCell(2, 1)->end_sector(), ts.GetCell(2, 1)->end_sector());
  // The copied cells must point back to the copy. A pointer to the source would dangle once that
  // title set is gone.
  EXPECT_EQ(copy.GetCell(2, 1)->vob->titleset, &copy);
}

// Builds a complete title program chain and checks that cells, programs, stream controls, colours
// and chapter entries agree with the title set.
TEST(MuxTitleSet, TitleProgramChain)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {true, {{4, 3}, {5}}, 40});
  ts.Register_Audio(0, AV_CODEC_ID_AC3, 2, "en");
  // Slot 1 is left free on purpose, to show that a gap remains a gap in the control words.
  ts.Register_Audio(2, AV_CODEC_ID_AC3, 2, "en");
  ts.map_subt(1, 3, "en", SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_PANSCAN));
  ts.map_subt(1, 4, "en", SubtUsage(SUBT_DISPLAY_WIDE));
  ts.palette.colors[0] = 0xFFFF0000; // red
  TTitle_Program_Chain_Table pgci;
  TVTS_PTT_SRPT_Table ptt;
  TPGC_Table* pgc = ts.Build_PGC(pgci, ptt, 2, nullptr);
  ASSERT_NE(pgc, nullptr);
  EXPECT_EQ(pgc->NumberOfPrograms(), 3);
  ASSERT_EQ(pgc->NumberOfCells(), 3);
  EXPECT_EQ(pgc->CtNumberOfPreCommands(), 2);
  EXPECT_EQ(pgc->PlaybackTime(), 12 * 12);
  EXPECT_EQ(pgc->Fps(), 25);
  // Each VOB restarts the clock, so each cell that opens one is marked.
  EXPECT_EQ(pgc->CpiCellType(0), 2);
  EXPECT_EQ(pgc->CpiCellType(1), 8);
  EXPECT_EQ(pgc->CpiCellType(2), 2);
  // Seven VOBUs precede the third cell: 7 * 40 = 280. Its fifth and last VOBU starts at 280 + 160
  // = 440 and ends at 479.
  EXPECT_EQ(pgc->CpiFirstVOBUStartSector(2), 280u);
  EXPECT_EQ(pgc->CpiLastVOBUStartSector(2), 440u);
  EXPECT_EQ(pgc->CpiLastVOBUEndSector(2), 479u);
  EXPECT_EQ(pgc->CpoVobID(2), 2);
  EXPECT_EQ(pgc->CpoCellID(2), 1);
  EXPECT_EQ(pgc->CpiCellPlaybackTime(1), 36);
  // Each cell becomes a program of its own, and the chapter table below refers to these programs
  // by number.
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(pgc->PmEntryCellNumber(p), p + 1);
  EXPECT_EQ(pgc->AudioStreamControl(0), 0x8000);
  EXPECT_EQ(pgc->AudioStreamControl(1), 0);
  // The top bit marks the stream as present, and the low bits of the high byte give its number,
  // here 2.
  EXPECT_EQ(pgc->AudioStreamControl(2), 0x8200);
  // After the top bit come the encoded streams for 4:3, wide, letterbox and pan-scan: 3, 4, 0 and
  // 3. Letterbox was never mapped and reads 0.
  EXPECT_EQ(pgc->SubStreamControl(1), 0x83040003u);
  EXPECT_EQ(pgc->SubStreamControl(0), 0u);
  std::uint32_t red = pgc->CLUTAsRGB(0);
  // Red comes back in the lowest byte. The colour table stores luma and chroma, so a small loss in
  // the conversion is allowed.
  EXPECT_GE(red & 0xFF, 250u);
  EXPECT_LE(red >> 8, 0x0505u);
  ASSERT_EQ(ptt.NumberOfTitles(), 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ptt.PGCN(k), 1);
    EXPECT_EQ(ptt.PGN(k), k + 1);
  }

  tmux_titleset none;
  TTitle_Program_Chain_Table emptyPgci;
  TVTS_PTT_SRPT_Table emptyPtt;
  // An empty title set still gives a valid chain, with a duration of 1 rather than 0, but no
  // programs and no chapter entries.
  pgc = none.Build_PGC(emptyPgci, emptyPtt, 0, nullptr);
  ASSERT_NE(pgc, nullptr);
  EXPECT_EQ(pgc->PlaybackTime(), 1);
  EXPECT_EQ(pgc->NumberOfPrograms(), 0);
  EXPECT_TRUE(emptyPtt.Empty());
}

// Two menu chains lie one behind the other in the same table. Filling the first with more cells
// than it has room for must not spill into the second.
TEST(MuxTitleSet, MenuProgramChainStaysInItsRoom)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {true, {{2, 2, 2}}, 40});
  TMenu_Program_Chain_Table menus;
  // The first menu has room for one program and one cell, but is given three cells.
  ASSERT_TRUE(menus.AllocFor(1, {2}, {1, 1}, {1, 1}, {0, 0}));
  auto* second = menus.PGC_Tables(1);
  // A recognisable value in the second chain, so that overwriting it would show in the comparison.
  second->SetPlaybackTime(77);
  auto before = std::vector<std::uint8_t>(menus.Data().begin() + std::ptrdiff_t(second->HostOffset()),
                                          menus.Data().end());
  // Cell 9 of VOB 9 doesn't exist and is passed over. Only the first real cell fits into the
  // single slot.
  ts.Build_Menu_PGC(*menus.PGC_Tables(0), {{1, 1}, {9, 9}, {1, 2}, {1, 3}});
  EXPECT_EQ(std::vector<std::uint8_t>(menus.Data().begin() + std::ptrdiff_t(second->HostOffset()),
                                      menus.Data().end()),
            before);
  auto* first = menus.PGC_Tables(0);
  EXPECT_EQ(first->PmEntryCellNumber(0), 1);
  EXPECT_EQ(first->CpoCellID(0), 1);
  // From the first cell's start to the last cell's end.
  EXPECT_EQ(first->PlaybackTime(), 6 * 12);

  // With no cell found, the duration is reset to 0 instead of keeping the 77 set earlier.
  ts.Build_Menu_PGC(*second, {{5, 5}});
  EXPECT_EQ(second->PlaybackTime(), 0);
  EXPECT_EQ(second->ColorLookupTable(0), 0u);
}

TEST(MuxTitleSet, AddressTables)
{
  tmux_titleset ts;
  test::FillTitleSet(ts, {true, {{2, 1}, {3}}, 40});
  TCell_Address_Table cells;
  ts.Build_CELL_ADRESS_TABLE(cells);
  EXPECT_EQ(cells.NumberOfVOBs(), 2);
  ASSERT_EQ(cells.NumberOfCells(), 3);
  EXPECT_EQ(cells.VOBIdn(2), 2);
  EXPECT_EQ(cells.CellIdn(1), 2);
  // Two VOBUs of 40 sectors come before the second cell, which is itself one VOBU long.
  EXPECT_EQ(cells.StartingSectorWithinVOB(1), 80u);
  EXPECT_EQ(cells.EndingSectorWithinVOB(1), 119u);
  TVOBU_Address_Map map;
  ts.Build_VOBU_ADMAP_TABLE(map);
  ASSERT_EQ(map.Count(), 6);
  // Counted from the start of the title set's VOBs, not of the VOB that holds it: the sixth VOBU
  // starts at 5 * 40 = 200.
  EXPECT_EQ(map.VOBUStartingSectorWithinVob(5), 200u);
}

TEST(MuxTitleSet, TimeMapUnitGrowsWithTheTitle)
{
  struct Case
  {
    std::int64_t seconds;
    int unit;
  };
  // A map holds at most 2048 entries, so 3 s units reach 2048 * 3 = 6144 s and one second more
  // needs a unit of 4. Three hours need 10800 / 2048 = 5.3, rounded up to 6, and ten hours 17.6,
  // rounded up to 18.
  const Case cases[] = {{60, 3}, {6144, 3}, {6145, 4}, {3 * 3600, 6}, {10 * 3600, 18}};
  for (const auto& c : cases) {
    // The duration is passed in 90 kHz ticks; the second argument is the smallest unit allowed.
    int unit = tmux_titleset::TimeMapUnit(c.seconds * 90000, 3);
    EXPECT_EQ(unit, c.unit) << c.seconds;
    EXPECT_LE(c.seconds / unit, 2048) << c.seconds;
  }
}

TEST(MuxTitleSet, TimeMapEntries)
{
  // Three hours of 0.48 s VOBUs in one cell.
  tmux_titleset ts;
  // 10800 s at 25 frames a second, divided into VOBUs of 12 frames, gives 22500.
  int vobus = 3 * 3600 * 25 / 12;
  test::FillTitleSet(ts, {true, {{vobus}}, 10});
  TTime_Map map;
  ts.Build_TIME_MAP(map, 3);
  EXPECT_EQ(map.TimeUnit(0), 6);
  // One entry for each 6 s: 10800 / 6 = 1800.
  ASSERT_EQ(map.NumberOfEntries(0), 1800);
  // Entry i holds the VOBU that contains (i + 1) units plus a frame.
  for (int i : {0, 1, 100, 1798}) {
    // For entry 0 this is 540000 + 3600 = 543600 ticks. Divided by 43200 ticks per VOBU it falls
    // in VOBU 12, which starts at sector 120.
    std::int64_t t = std::int64_t(i + 1) * 6 * 90000 + 3600;
    auto vobu = static_cast<std::uint32_t>(t / (12 * 3600));
    EXPECT_EQ(map.SectorOffsetOfNearestVOBU(0, i), vobu * 10) << i;
  }
  // The last entry would point one frame past the end, so it is held at the final VOBU, 22499, and
  // its top bit is set. The entry before it stays unmarked.
  EXPECT_EQ(map.SectorOffsetOfNearestVOBU(0, 1799), 0x80000000u | std::uint32_t(vobus - 1) * 10)
      << "the end of the title is in its last VOBU";
  EXPECT_FALSE(map.Discontinuity(0, 1798));
  // The time comes back as a fraction of a day, hence the factor of 86400 to get seconds.
  double seconds = map.TimeAtSector(map.SectorOffsetOfNearestVOBU(0, 100)) * 86400;
  EXPECT_NEAR(seconds, 100 * 6, 1e-6) << "sector to time uses the grown unit too";

  tmux_titleset brief;
  // Shorter than a single 3 s unit, so the map has no entry and the unit isn't raised.
  test::FillTitleSet(brief, {true, {{5}}, 10}); // 2.4 s
  TTime_Map none;
  brief.Build_TIME_MAP(none, 3);
  EXPECT_EQ(none.NumberOfEntries(0), 0);
  EXPECT_EQ(none.TimeUnit(0), 3);
}

TEST(MuxTitleSet, VideoAttributes)
{
  struct Case
  {
    EDVDDisplayMode mode;
    unsigned aspect;
    bool noPanScan, noLetterBox;
  };
  // Aspect 0 is 4:3 and 3 is 16:9. For a wide picture the two flags forbid the automatic
  // conversions the mode doesn't want; a narrow one forbids both.
  const Case cases[] = {{DVDDM_NARROW, 0, true, true},
                        {DVDDM_WIDE_AUTO_LETTERBOXED, 3, true, false},
                        {DVDDM_WIDE_AUTO_PANSCAN, 3, false, true},
                        {DVDDM_WIDE_UNSPECIFIED, 3, false, false}};
  for (const auto& c : cases) {
    tmux_titleset ts;
    ts.display_mode = c.mode;
    TIFOVideoAttributes a;
    a.AllocTable(472);
    ts.Build_Video_Attributes(a, false, false);
    EXPECT_EQ(a.AspectRatio(), c.aspect) << int(c.mode);
    EXPECT_EQ(a.DisableAutomaticPanScan(), c.noPanScan) << int(c.mode);
    EXPECT_EQ(a.DisableAutomaticLetterBox(), c.noLetterBox) << int(c.mode);
    EXPECT_EQ(a.CodingMode(), 1u);
  }
  tmux_titleset ts;
  ts.set_Pal(false);
  ts.resolution_code = ORM_HALF_D1;
  // Film material at 24 frames shown at 30: 30 / 24 = 1.25, which sets the film flag.
  ts.pulldown_rate = 1.25;
  ts.Register_Audio(0, AV_CODEC_ID_AC3, 2, "en");
  // No language here, so the bytes that hold 'e' and 'n' for the first stream stay 0 for this one.
  ts.Register_Audio(1, AV_CODEC_ID_PCM_S16BE, 2, "");
  // Expected back as the 3 in the sixth byte of the second stream's attributes.
  ts.audio[1].code_extension = 3;
  ts.map_subt(0, 0, "ja", SubtUsage(SUBT_DISPLAY_NARROW));
  ts.map_subt(1, 1, "", SubtUsage(SUBT_DISPLAY_NARROW));
  TIFOVideoAttributes a;
  a.AllocTable(472);
  ts.Build_Video_Attributes(a, false, false);
  EXPECT_EQ(a.Standard(), 0u);
  EXPECT_TRUE(a.Film());
  EXPECT_EQ(a.Resolution(), 2u);
  EXPECT_EQ(a.NumberOfAudioStreams(), 2);
  const std::uint8_t ac3[8] = {0x04, 0xC1, 'e', 'n', 0, 0, 0, 0};
  const std::uint8_t lpcm[8] = {0x80, 0x01, 0, 0, 0, 3, 0, 0};
  EXPECT_TRUE(std::equal(ac3, ac3 + 8, a.AudioAttributesPtr(0).begin()));
  EXPECT_TRUE(std::equal(lpcm, lpcm + 8, a.AudioAttributesPtr(1).begin()));
  EXPECT_EQ(a.NumberOfsubpicStreams(), 2);
  const std::uint8_t ja[6] = {1, 0, 'j', 'a', 0, 0};
  EXPECT_TRUE(std::equal(ja, ja + 6, a.SubTAttributesPtr(0).begin()));
  EXPECT_EQ(a.SubLanguage(1), " ");
  // The same table is filled again with both flags set. The two audio and two sub-picture streams
  // are left out, and the earlier counts must be cleared.
  ts.Build_Video_Attributes(a, true, true);
  EXPECT_EQ(a.NumberOfAudioStreams(), 0);
  EXPECT_EQ(a.NumberOfsubpicStreams(), 0);
}

} // namespace
} // namespace qv
