// Seeded random damage to real IFO files: loading and reading every view of the result
// must neither crash nor read outside the file (run it in a sanitizer build as well).
#include "production/ifo_file.h"
#include "production/ifo_fixture_support.h"
#include "production/mux_title_set_support.h"

#include <gtest/gtest.h>

#include <random>

namespace qv {
namespace {

std::uint64_t sink = 0;

void readPgc(TPGC_Table& p)
{
  sink += p.NumberOfPrograms() + p.PlaybackTime() + p.PUOPs() + p.NextPGCN() + p.CLUTAsRGB(3);
  for (int i = 0; i < 8; ++i)
    sink += p.AudioStreamControl(i);
  for (int i = 0; i < 32; ++i)
    sink += p.SubStreamControl(i);
  if (p.OffsetToCommand()) {
    for (int i = 0; i < p.CtNumberOfPreCommands(); ++i)
      sink += p.CtPreCommands(i)[0];
    for (int i = 0; i < p.CtNumberOfPostCommands(); ++i)
      sink += p.CtPostCommands(i)[1];
    for (int i = 0; i < p.CtNumberOfCellCommands(); ++i)
      sink += p.CtCellCommands(i)[2];
  }
  for (int i = 0; i < p.NumberOfPrograms(); ++i)
    sink += p.PmEntryCellNumber(i);
  for (int c = 0; c < p.NumberOfCells(); ++c)
    sink += p.CpiCellType(c) + p.CpiCellPlaybackTime(c) + p.CpiFirstVOBUStartSector(c) +
            p.CpiLastVOBUEndSector(c) + p.CpoVobID(c) + p.CpoCellID(c);
  sink += p.CellIndexOfSector(1234) + p.CellStartTimeAsAvTimeStamp(p.NumberOfCells());
  sink += p.PlaybackTimeAsText().size();
}

void readMenus(TMenu_Program_Chain_Table& t)
{
  for (int u = 0; u < t.NumberOfLanguageUnits() && t.Has(8 + 8 * std::size_t(u), 8); ++u) {
    sink += t.LanguageCode(u).size() + t.MenuExistence(u);
    for (int m = 0; m < t.NumberOfMenus(u) && m < 64; ++m)
      if (auto* pgc = t.GetVMGM_PGC(u, m)) readPgc(*pgc);
  }
  for (int n = 0; n < t.PGC_Tables_Count(); ++n)
    readPgc(*t.PGC_Tables(n));
}

void readAttributes(const TIFOVideoAttributes& a)
{
  sink += a.Width() + a.Height() + a.ResolutionAsString().size() + a.NumberOfAudioStreams();
  for (int i = 0; i < 8; ++i)
    sink += a.AudioLanguage(i).size() + a.AudioChannelcount(i) + a.AudioCodingModeAsText(i).size();
  for (int i = 0; i < 32; ++i)
    sink += a.SubLanguage(i).size() + a.SubCodeExtensionAsText(i).size();
}

void readCells(const TCell_Address_Table& t)
{
  for (int i = 0; i < t.NumberOfCells(); ++i)
    sink += t.VOBIdn(i) + t.StartingSectorWithinVOB(i);
}

void readMap(const TVOBU_Address_Map& m)
{
  for (int i = 0; i < m.Count(); ++i)
    sink += m.VOBUStartingSectorWithinVob(i);
  sink += m.IndexOf(77);
}

// Reads everything a player of the file could reach through the views.
void readAll(TIfo& ifo)
{
  sink += ifo.LastSector() + ifo.VMGProviderID().size();
  sink += static_cast<std::uint64_t>(ifo.RoughtDuration() * 1e6) + ifo.VobuSectorAtTime(false, 0.001);
  readAttributes(ifo.VMG_VOBS_Attributes());
  readAttributes(ifo.VTS_VOBS_Attributes());
  if (!ifo.FP_PGC_Table().Empty()) readPgc(ifo.FP_PGC_Table());
  auto& tt = ifo.VMG_PTT_SRPT();
  for (int t = 0; t < tt.NumberOfTitles(); ++t)
    sink += tt.VideoTitleSetNumber(t) + tt.TitleSetStartingSector(t);
  auto& ptt = ifo.VTS_PTT_SRPT();
  for (int k = 0; k < ptt.NumberOfTitles() + 64; ++k)
    sink += ptt.PGCN(k) + ptt.OffsetToPTTForTitle(k);
  for (int p = 0; p < ifo.VTS_PGCI_Table().PGCCount(); ++p)
    readPgc(*ifo.VTS_PGCI_Table().VTS_PGC(p));
  readMenus(ifo.VMGM_PGCI_UT_Table());
  readMenus(ifo.VTSM_PGCI_UT_Table());
  auto& tm = ifo.VTS_TMAPTI_Table();
  sink += static_cast<std::uint64_t>(tm.TimeAtSector(100) * 1e9);
  auto& atrt = ifo.VMG_VTS_ATRT_Table();
  for (int v = 0; v < atrt.NumberOfTitleSets() && v < 99; ++v)
    sink += atrt.VTS_CAT(v);
  readCells(ifo.VMGM_C_ADT_Table());
  readCells(ifo.VTSM_C_ADT_Table());
  readCells(ifo.VTS_C_ADT_Table());
  readMap(ifo.VMGM_VOBU_ADMAP_Table());
  readMap(ifo.VTSM_VOBU_ADMAP_Table());
  readMap(ifo.VTS_VOBU_ADMAP_Table());
}

void mutate(std::vector<std::uint8_t>& b, std::mt19937& rng)
{
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::uint32_t sectors = static_cast<std::uint32_t>(b.size() / 2048);
  const std::uint32_t nasty[] = {0,           1,
                                 2,           0x7F,
                                 0x80,        0xFF,
                                 0x7FFF,      0xFFFF,
                                 0x7FFFFFFF,  0xFFFFFFFF,
                                 sectors - 1, sectors,
                                 sectors + 1, static_cast<std::uint32_t>(b.size())};
  int edits = 1 + int(pick(6));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    switch (pick(5)) {
    case 0:
      b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
      break;
    case 1:
      b[pick(b.size())] = static_cast<std::uint8_t>(rng());
      break;
    case 2: { // a header pointer or count
      std::size_t at = 192 + 4 * pick(10);
      std::uint32_t v = nasty[pick(std::size(nasty))];
      for (int i = 0; i < 4 && at + i < b.size(); ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
      break;
    }
    case 3: { // a word or dword inside the tables
      std::size_t at = pick(b.size()) & ~std::size_t(1);
      std::uint32_t v = nasty[pick(std::size(nasty))];
      int width = pick(2) ? 2 : 4;
      for (int i = 0; i < width && at + i < b.size(); ++i)
        b[at + i] = std::uint8_t(v >> (8 * (width - 1 - i)));
      break;
    }
    default:
      b.resize(pick(b.size() + 1));
      break;
    }
  }
}

std::vector<std::vector<std::uint8_t>> seeds()
{
  std::vector<std::vector<std::uint8_t>> files;
  for (const std::string& dir : {test::PalDvd(), test::NtscDvd()})
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
      files.push_back(test::ReadBytes(dir + "/" + name));
  tmux_titleset ts;
  test::FillTitleSet(ts, {false, {{3, 2}, {4}}, 20});
  TIfo own;
  test::BuildTitleIfo(ts, own);
  files.emplace_back(own.Data().begin(), own.Data().end());
  return files;
}

TEST(IfoFuzz, DamagedFilesNeverCrashTheReader)
{
  auto files = seeds();
  std::mt19937 rng(20261212);
  int loaded = 0, refused = 0;
  for (const auto& original : files) {
    ASSERT_GE(original.size(), 2048u);
    for (int round = 0; round < 5000; ++round) {
      auto bytes = original;
      mutate(bytes, rng);
      TIfo ifo;
      bool good = ifo.LoadFromBytes(bytes) > 0 && ifo.GoodIFO();
      (good ? loaded : refused) += 1;
      readAll(ifo);
      // Writing through a damaged file's views must stay inside the buffer too.
      try {
        ifo.VTS_VOBS_Attributes().SetAudioLanguage(7, "xx");
        if (auto* pgc = ifo.VTS_PGCI_Table().VTS_PGC(0)) pgc->SetCpiCellPlaybackTime(pgc->NumberOfCells(), 1);
      } catch (const EIfoRange&) {
      }
    }
  }
  // Both outcomes happen, or the mutations are not reaching the checks.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 100);
  RecordProperty("sink", std::to_string(sink % 1000));
}

} // namespace
} // namespace qv
