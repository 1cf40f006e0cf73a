/*
 * Calls the accessors of a loaded IFO's views and adds what they return to one global sum.
 * ReadEveryView goes through the tables in turn and hands program chains, menus, attributes, cell
 * tables and VOBU maps to a helper for each kind. Loops mostly follow the counts the views report,
 * with extra limits where a damaged count could run far. The sum itself has no meaning.
 */
#include "dvdvideo/support/ifo_walk_support.h"

#include <cstring>

namespace qv::test {

// Unsigned, so the sum may wrap around without being an overflow error itself.
std::uint64_t WalkSink = 0;

namespace {

std::uint64_t& sink = WalkSink;

void readPgc(TPGC_Table& p)
{
  sink += p.NumberOfPrograms() + p.PlaybackTime() + p.PUOPs() + p.NextPGCN() + p.CLUTAsRGB(3);
  // A program chain has room for a fixed 8 audio and 32 sub-picture controls, so no count is asked
  // for.
  for (int i = 0; i < 8; ++i)
    sink += p.AudioStreamControl(i);
  for (int i = 0; i < 32; ++i)
    sink += p.SubStreamControl(i);
  // A zero offset means that the chain has no command table, so its counts are not asked for.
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
  // The cell index is one past the last, and the sector need not belong to the chain: both lookups
  // have to cope with a miss.
  sink += p.CellIndexOfSector(1234) + p.CellStartTimeAsAvTimeStamp(p.NumberOfCells());
  sink += p.PlaybackTimeAsText().size();
}

void readMenus(TMenu_Program_Chain_Table& t)
{
  // Entries of 8 bytes follow an 8-byte header, so unit 2 needs bytes 24 to 31. Has() ends the
  // loop where a damaged count would leave the table.
  for (int u = 0; u < t.NumberOfLanguageUnits() && t.Has(8 + 8 * std::size_t(u), 8); ++u) {
    sink += t.LanguageCode(u).size() + t.MenuExistence(u);
    // The limit of 64 keeps a damaged count from making the walk endless; a menu without a chain
    // gives null and is passed over.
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

} // namespace

void ReadEveryView(TIfo& ifo)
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
  // Goes 64 past the reported count on purpose: with 2 titles k runs to 65, so the accessors must
  // withstand indices that are out of range.
  for (int k = 0; k < ptt.NumberOfTitles() + 64; ++k)
    sink += ptt.PGCN(k) + ptt.OffsetToPTTForTitle(k);
  for (int p = 0; p < ifo.VTS_PGCI_Table().PGCCount(); ++p)
    readPgc(*ifo.VTS_PGCI_Table().VTS_PGC(p));
  readMenus(ifo.VMGM_PGCI_UT_Table());
  readMenus(ifo.VTSM_PGCI_UT_Table());
  auto& tm = ifo.VTS_TMAPTI_Table();
  // Damaged maps give any time, negative ones too: the bits are read, not a conversion.
  const double time = tm.TimeAtSector(100);
  std::uint64_t time_bits = 0;
  std::memcpy(&time_bits, &time, sizeof time_bits);
  sink += time_bits;
  auto& atrt = ifo.VMG_VTS_ATRT_Table();
  // A DVD has at most 99 title sets, so a larger count can only be damage.
  for (int v = 0; v < atrt.NumberOfTitleSets() && v < 99; ++v)
    sink += atrt.VTS_CAT(v);
  readCells(ifo.VMGM_C_ADT_Table());
  readCells(ifo.VTSM_C_ADT_Table());
  readCells(ifo.VTS_C_ADT_Table());
  readMap(ifo.VMGM_VOBU_ADMAP_Table());
  readMap(ifo.VTSM_VOBU_ADMAP_Table());
  readMap(ifo.VTS_VOBU_ADMAP_Table());
}

} // namespace qv::test
