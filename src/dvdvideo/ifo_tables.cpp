/*
 * Parses, sizes and builds the navigation tables of DVD-Video IFO files directly in their bytes.
 * On attach, SetTableBase derives FTableSize, the space a table occupies, and FRequired, the byte
 * count it needs; several parsers also pull the stored end address back to the end of the content.
 * The allocation methods go the other way: size, buffer, then counts and offsets, since later
 * setters find their place through earlier ones. The two chain tables also keep TPGC_Table views
 * into their own bytes, which they discard before attaching or allocating again.
 */
#include "dvdvideo/ifo_tables.h"

#include "dvdvideo/ifo_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// The argument is the address of the last byte, hence the + 1: end address 99 means 100 bytes
// before rounding. The clamp keeps a damaged 32-bit address from overflowing the signed result.
std::int32_t sizeFromEnd(std::uint64_t endAddress)
{
  auto aligned = AlignUp2048(static_cast<std::int64_t>(endAddress) + 1);
  return static_cast<std::int32_t>(std::min<std::int64_t>(aligned, INT32_MAX));
}

std::int32_t alignedSize(std::uint64_t size)
{
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(AlignUp2048(static_cast<std::int64_t>(size)), INT32_MAX));
}

} // namespace

// ---- TT_SRPT ----

void TVMG_PTT_SRPT_Table::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FTableSize = 0;
  FRequired = 8;
  if (Empty() || !Has(0, 8)) return;
  // Eight header bytes plus twelve per title: two titles need 32 bytes, so an end address of 32 or
  // more is pulled back to 31.
  std::uint64_t need = 12ull * NumberOfTitles() + 8;
  // Authoring tools leave slack after the last title: the table ends where its titles do.
  if (EndAddress() >= need) SetEndAddress(static_cast<std::uint32_t>(need - 1));
  FTableSize = sizeFromEnd(EndAddress());
  FRequired = std::max<std::uint64_t>(need, std::uint64_t(EndAddress()) + 1);
}

bool TVMG_PTT_SRPT_Table::Allocfor(int n)
{
  if (!AllocTable(12 * n + 8)) return false;
  SetNumberOfTitles(static_cast<std::uint16_t>(n));
  SetEndAddress(static_cast<std::uint32_t>(TableSize() - 1));
  for (int i = 0; i < n; ++i) {
    SetNumberOfAngles(i, 1);
    SetNumberOfChapters(i, 1);
    SetVideoTitleSetNumber(i, static_cast<std::uint8_t>(i + 1));
    SetTitleNumberWithinVTS(i, 1);
  }
  return true;
}

// ---- VTS_PTT_SRPT ----

void TVTS_PTT_SRPT_Table::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FTableSize = 0;
  FRequired = 8;
  if (Empty() || !Has(0, 8)) return;
  FTableSize = sizeFromEnd(EndAddress());
  FRequired = std::max<std::uint64_t>(8ull + 4ull * NumberOfTitles(), std::uint64_t(EndAddress()) + 1);
}

// All parts are put in chain 1 with program numbers 1, 2, 3 and so on. How they divide among
// titles is not passed in, so only the first title gets its offset; with 3 titles that is 20.
bool TVTS_PTT_SRPT_Table::AllocFor(int titles, int parts)
{
  if (!AllocTable(4 * titles + 4 * parts + 8)) return false;
  SetEndAddress(static_cast<std::uint32_t>(TableSize() - 1));
  // Must come before the part loop: SetPGCN and SetPGN compute their position from the stored
  // number of titles.
  SetNumberOfTitles(static_cast<std::uint16_t>(titles));
  if (titles > 0) SetOffsetToPTTForTitle(0, static_cast<std::uint32_t>(4 * titles + 8));
  for (int k = 0; k < parts; ++k) {
    SetPGCN(k, 1);
    SetPGN(k, static_cast<std::uint16_t>(k + 1));
  }
  return true;
}

// ---- PGC ----

void TPGC_Table::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FTableSize = 0;
  FRequired = 236;
  if (Empty()) return;
  // Two figures are kept: size adds up the sub-tables, while need is the furthest byte one of them
  // reaches, which differs when they overlap or leave gaps. For 3 programs, 5 cells and 2
  // commands, size is 236 + 20 + 120 + 4 + 24 = 404.
  std::uint64_t cells = NumberOfCells(), programs = NumberOfPrograms();
  std::uint64_t size = 236, need = 236;
  if (auto o = OffsetToCellPositionInfoTable()) {
    size += 4 * cells;
    need = std::max(need, o + 4 * cells);
  }
  if (auto o = OffsetToCellPlaybackInfoTable()) {
    size += 24 * cells;
    need = std::max(need, o + 24 * cells);
  }
  if (auto o = OffsetToProgramMap()) {
    // The map is padded to an even length, as in LayOut. The pad byte counts towards the size but
    // is not required to be present.
    size += programs + (programs & 1);
    need = std::max(need, o + programs);
  }
  if (auto o = OffsetToCommand()) {
    std::uint64_t n =
        std::uint64_t(CtNumberOfPreCommands()) + CtNumberOfPostCommands() + CtNumberOfCellCommands();
    size += 8 * n + 8;
    need = std::max(need, o + 8 * n + 8);
  }
  FTableSize = static_cast<std::int32_t>(size);
  FRequired = need;
}

// Places the sub-tables back to back behind the 236-byte header. With 3 programs, 5 cells and 2
// commands they start at 236 (commands), 260 (program map), 264 (cell playback) and 384 (cell
// position). Offsets are 16 bits wide; the byte-sized counts passed by the AllocFor methods reach
// 9680 at most.
void TPGC_Table::LayOut(int programs, int cells, int commands)
{
  std::uint16_t at = 236;
  if (commands > 0) {
    SetOffsetToCommand(at);
    at = static_cast<std::uint16_t>(at + 8 + 8 * commands);
  } else {
    SetOffsetToCommand(0);
  }
  if (programs > 0) {
    SetOffsetToProgramMap(at);
    at = static_cast<std::uint16_t>(at + programs + (programs & 1));
  } else {
    SetOffsetToProgramMap(0);
  }
  if (cells > 0) {
    SetOffsetToCellPlaybackInfoTable(at);
    SetOffsetToCellPositionInfoTable(static_cast<std::uint16_t>(at + 24 * cells));
  } else {
    SetOffsetToCellPlaybackInfoTable(0);
    SetOffsetToCellPositionInfoTable(0);
  }
}

void TPGC_Table::SetAscStreamAvailable(int i, bool v)
{
  auto b = GetBytes(asc(i));
  setBytes(asc(i), v ? (b | 0x80) : (b & 0x7F));
}

void TPGC_Table::SetAscSubStreamNumber(int i, std::uint8_t v)
{
  setBytes(asc(i), static_cast<std::uint8_t>((GetBytes(asc(i)) & 0xF8) | (v & 7)));
}

// Switching a stream off clears bits 7 and 6 but keeps its 4:3 stream number, so 0xC5 becomes
// 0x05. Switching it on sets bit 7 alone.
void TPGC_Table::SetSscStreamAvailable(int i, bool v)
{
  auto b = GetBytes(ssc(i));
  setBytes(ssc(i), v ? (b | 0x80) : (b & 0x3F));
}

std::uint32_t TPGC_Table::CLUTAsRGB(int i) const
{
  std::array<std::uint8_t, 4> e{GetBytes(clut(i)), GetBytes(clut(i) + 1), GetBytes(clut(i) + 2),
                                GetBytes(clut(i) + 3)};
  std::array<std::uint8_t, 3> rgb{};
  YCrCbToRGB(e, rgb);
  return rgb[0] | rgb[1] << 8 | rgb[2] << 16;
}

void TPGC_Table::SetCLUTAsRGB(int i, std::uint32_t colour)
{
  std::array<std::uint8_t, 4> e{};
  RGBToYCrCb(colour & 0xFFFFFF, e);
  setDWords(clut(i), static_cast<std::uint32_t>(e[0] << 24 | e[1] << 16 | e[2] << 8 | e[3]));
}

// The time is BCD, so printing the bytes in hex yields the decimal digits directly. Bytes 01 23 45
// D2 give "01:23:45.12 / (30 fps)": bit 7 of the last byte selects the rate, its low six bits are
// the frames.
std::string TPGC_Table::PlaybackTimeAsText() const
{
  char text[40];
  std::uint8_t f = GetBytes(7);
  std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x.%.2x / (%d fps)", GetBytes(4), GetBytes(5), GetBytes(6),
                f & 0x3F, (f & 0x80) ? 30 : 25);
  return text;
}

std::int64_t TimeCodePlayingUs(std::int64_t time_code_us, bool pal)
{
  // Multiplying before dividing keeps the part below a millisecond: 1500 becomes 1501, where
  // dividing first would give 1001.
  return pal ? time_code_us : time_code_us * 1001 / 1000;
}

// Adds the parts as fractions of a day, so 12 hours give 0.5. Frames are divided by the nominal 30
// or 25, which makes this the time code and not the NTSC playing time.
double TPGC_Table::PlaybackTimeAsTime() const
{
  std::uint8_t f = GetBytes(7);
  double rate = (f & 0x80) ? 30 : 25;
  return BcdToByte(GetBytes(4)) / 24.0 + BcdToByte(GetBytes(5)) / 1440.0 + BcdToByte(GetBytes(6)) / 86400.0 +
         BcdToByte(f & 0x3F) / rate / 86400.0;
}

// The end address counts from the start of the command table and covers its 8-byte header: 3
// commands give 8 * 3 + 7 = 31. The 16-bit field has room for 8191 commands.
void TPGC_Table::updateCtEnd()
{
  SetCtEndAddress(static_cast<std::uint16_t>(
      8 * (CtNumberOfPreCommands() + CtNumberOfPostCommands() + CtNumberOfCellCommands()) + 7));
}

// OffsetToCommand must be set beforehand; while it is 0, the count would be written over the first
// bytes of the chain itself.
void TPGC_Table::SetCtNumberOfPreCommands(std::uint16_t v)
{
  setWords(OffsetToCommand(), v);
  updateCtEnd();
}

void TPGC_Table::SetCtNumberOfPostCommands(std::uint16_t v)
{
  setWords(OffsetToCommand() + 2u, v);
  updateCtEnd();
}

void TPGC_Table::SetCtNumberOfCellCommands(std::uint16_t v)
{
  setWords(OffsetToCommand() + 4u, v);
  updateCtEnd();
}

std::array<std::uint8_t, 8> TPGC_Table::cmd(std::size_t at) const
{
  std::array<std::uint8_t, 8> c{};
  for (std::size_t i = 0; i < 8; ++i)
    c[i] = GetBytes(at + i);
  return c;
}

void TPGC_Table::setCmd(std::size_t at, const std::array<std::uint8_t, 8>& c)
{
  requireWrite(at, 8);
  std::copy(c.begin(), c.end(), Data().begin() + static_cast<std::ptrdiff_t>(at));
}

std::span<std::uint8_t> TPGC_Table::cmdBytes(std::size_t at)
{
  requireWrite(at, 8);
  return Data().subspan(at, 8);
}

// Puts a command table directly behind the chain header and stores its first pre-command; further
// ones are left as they are. The offset has to be written first, because the count and the command
// find their place through it.
void TPGC_Table::BuildInPlaceFirstPlayPGC(int nCmd)
{
  SetPlaybackTime(0);
  SetOffsetToCommand(236);
  SetCtNumberOfPreCommands(static_cast<std::uint16_t>(nCmd));
  SetCtPreCommands(0, {0x30, 0x02, 0, 0, 0, 0x01, 0, 0});
}

void TPGC_Table::BuildNewFirstPlayPGC()
{
  AllocTable(2048);
  BuildInPlaceFirstPlayPGC(1);
}

// Returns the first cell whose sector range holds aSector, or -1. With cells covering 0 to 99 and
// 100 to 149, sector 100 gives 1. The end is widened to 64 bits before adding 1, so an end sector
// of 0xFFFFFFFF does not wrap to 0.
int TPGC_Table::CellIndexOfSector(std::uint32_t aSector) const
{
  for (int i = 0; i < NumberOfCells(); ++i)
    if (CpiFirstVOBUStartSector(i) <= aSector && aSector < std::uint64_t(CpiLastVOBUEndSector(i)) + 1)
      return i;
  return -1;
}

// Time bytes 00 01 02 D2 mean 62 seconds plus 12 frames at 30 per second, or 62400000. The result
// is still time code; TimeCodePlayingUs turns it into NTSC playing time.
std::int64_t TPGC_Table::CellPlaybackTimeAsAVTimeStamp(int index) const
{
  std::size_t at = cpi(index) + 4;
  std::int64_t h = BcdToByte(GetBytes(at)), m = BcdToByte(GetBytes(at + 1)), s = BcdToByte(GetBytes(at + 2));
  std::uint8_t fb = GetBytes(at + 3);
  std::int64_t f = ((fb >> 4) & 3) * 10 + (fb & 15);
  std::int64_t rate = (fb & 0x80) ? 30 : 25;
  return ((h * 60 + m) * 60 + s) * 1000000 + f * 1000000 / rate;
}

std::int64_t TPGC_Table::CellStartTimeAsAvTimeStamp(int index) const
{
  std::int64_t t = 0;
  for (int i = 0; i < index; ++i)
    t += CellPlaybackTimeAsAVTimeStamp(i);
  return t;
}

// ---- menu PGCI unit table ----

namespace {

// The parent handed on is the table's own parent, whereas host is the table that holds the bytes;
// offset counts from the start of host.
std::unique_ptr<TPGC_Table> newPgcView(TIfoPart* parent, TIfoPart* host, std::size_t offset, int fps)
{
  auto pgc = std::make_unique<TPGC_Table>(parent);
  pgc->SetFps(fps);
  pgc->SetTableBase(host, offset);
  return pgc;
}

} // namespace

void TMenu_Program_Chain_Table::SetFps(int value)
{
  TIfoPart::SetFps(value);
  for (auto& p : FPGCList)
    p->SetFps(value);
}

void TMenu_Program_Chain_Table::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FPGCList.clear();
  FTableSize = 0;
  FRequired = 8;
  if (Empty() || !Has(0, 8)) return;
  int units = NumberOfLanguageUnits();
  std::uint64_t size = 8ull * units + 8;
  // Fixed before the end address is trimmed below, so Fits still asks for the full length that was
  // stored.
  FRequired = std::max<std::uint64_t>(size, std::uint64_t(EndAddress()) + 1);
  if (!Has(0, size)) return;
  // Entries of a damaged table could ask for far more views than the bytes can describe.
  std::size_t maxViews = Data().size() / 8;
  for (int u = 0; u < units; ++u) {
    std::uint64_t lu = OffsetToVTSM_LU(u);
    int menus = Has(lu, 8) ? NumberOfMenus(u) : 0;
    size += 8ull * menus + 8;
    // Language units may overlap, so each can pass its own range check while the menus add up
    // without limit; the running total stops that. UINT64_MAX is a requirement no buffer can meet,
    // so Fits then fails, though the views made so far remain.
    if (!Has(lu, 8ull + 8ull * menus) || FPGCList.size() + menus > maxViews) {
      FRequired = UINT64_MAX;
      break;
    }
    for (int m = 0; m < menus; ++m) {
      std::size_t at = lu + VTSM_PGCI_Start_Byte(u, m);
      auto pgc = newPgcView(FParent, this, at, FFps);
      // Several menus may point to one chain. Each still gets a view, so list positions keep
      // matching the menu order, but the chain's bytes are counted once.
      bool shared = std::any_of(FPGCList.begin(), FPGCList.end(), [&](const auto& p) {
        return p->HostOffset() == pgc->HostOffset() && p->Host() == pgc->Host();
      });
      if (!shared) size += static_cast<std::uint64_t>(pgc->TableSize());
      FPGCList.push_back(std::move(pgc));
    }
  }
  if (EndAddress() >= size && size > 0) SetEndAddress(static_cast<std::uint32_t>(size - 1));
  FTableSize = alignedSize(size);
}

// Testing the table's own range is not enough: a chain's sub-tables may reach past the end of the
// data even when the table does not.
bool TMenu_Program_Chain_Table::Fits() const
{
  if (Empty()) return true;
  if (!Has(0, FRequired)) return false;
  return std::all_of(FPGCList.begin(), FPGCList.end(), [](const auto& p) { return p->Fits(); });
}

// Works in two passes: the first adds up the size, the second writes. k runs on over all units,
// and both passes must step it alike and use PgcTableSize, or offsets and size drift apart. Counts
// missing from the vectors are taken as 0.
bool TMenu_Program_Chain_Table::AllocFor(int units, const std::vector<std::uint8_t>& menus,
                                         const std::vector<std::uint8_t>& programs,
                                         const std::vector<std::uint8_t>& cells,
                                         const std::vector<std::uint8_t>& commands)
{
  auto at = [](const std::vector<std::uint8_t>& v, std::size_t i) -> int { return i < v.size() ? v[i] : 0; };
  std::int64_t size = 8ll * units + 8;
  std::size_t k = 0;
  for (int u = 0; u < units; ++u) {
    size += 8ll * at(menus, u) + 8;
    for (int m = 0; m < at(menus, u); ++m, ++k)
      size += PgcTableSize(at(programs, k), at(cells, k), at(commands, k));
  }
  // The old views refer to the buffer that is about to be replaced.
  FPGCList.clear();
  if (!AllocTable(static_cast<std::int32_t>(size))) return false;
  SetNumberOfLanguageUnits(static_cast<std::uint16_t>(units));
  SetEndAddress(static_cast<std::uint32_t>(size - 1));
  // For one unit with two menus, the unit starts at 16 and its first chain 24 bytes further on, at
  // byte 40 of the table.
  std::uint32_t unitStart = 8u * units + 8;
  k = 0;
  for (int u = 0; u < units; ++u) {
    int n = at(menus, u);
    SetLanguageCode(u, "en");
    SetMenuExistence(u, 0x80);
    // Has to precede SetNumberOfMenus and the per-menu setters, which find the unit through this
    // offset.
    SetOffsetToVTSM_LU(u, unitStart);
    SetNumberOfMenus(u, static_cast<std::uint16_t>(n));
    std::uint32_t pgcStart = 8u * n + 8;
    for (int m = 0; m < n; ++m, ++k) {
      SetVTSM_PGC_Category_menu_mask(u, m, m == 0 ? 0x83 : 0);
      SetVTSM_PGCI_Start_Byte(u, m, pgcStart);
      auto pgc = newPgcView(FParent, this, unitStart + pgcStart, FFps);
      pgc->SetPlaybackTime(0);
      pgc->SetNumberOfPrograms(static_cast<std::uint8_t>(at(programs, k)));
      pgc->SetNumberOfCells(static_cast<std::uint8_t>(at(cells, k)));
      pgc->LayOut(at(programs, k), at(cells, k), at(commands, k));
      FPGCList.push_back(std::move(pgc));
      pgcStart += static_cast<std::uint32_t>(PgcTableSize(at(programs, k), at(cells, k), at(commands, k)));
    }
    SetEndAddressOfThisLU(u, pgcStart - 1);
    unitStart += pgcStart;
  }
  return true;
}

TPGC_Table* TMenu_Program_Chain_Table::PGC_Tables(int n) const
{
  return n >= 0 && n < PGC_Tables_Count() ? FPGCList[static_cast<std::size_t>(n)].get() : nullptr;
}

// Turns a unit and menu pair into a list position by skipping the menus of earlier units: with 3
// menus in unit 0, menu 1 of unit 1 is view 4. pgcIndex must stay below the unit's own menu count.
TPGC_Table* TMenu_Program_Chain_Table::GetVMGM_PGC(int luIndex, int pgcIndex) const
{
  int n = pgcIndex;
  for (int u = 0; u < luIndex; ++u)
    n += NumberOfMenus(u);
  return PGC_Tables(n);
}

// ---- title PGC table ----

void TTitle_Program_Chain_Table::SetFps(int value)
{
  TIfoPart::SetFps(value);
  for (auto& p : FPGCList)
    p->SetFps(value);
}

void TTitle_Program_Chain_Table::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FPGCList.clear();
  FTableSize = 0;
  FRequired = 8;
  if (Empty() || !Has(0, 8)) return;
  int n = NumberOfProgramChains();
  std::uint64_t size = 8ull * n + 8;
  FRequired = std::max<std::uint64_t>(size, std::uint64_t(EndAddress()) + 1);
  if (!Has(0, size)) return;
  for (int p = 0; p < n; ++p) {
    // Unlike those of menu chains, these offsets count from the start of the table.
    auto pgc = newPgcView(FParent, this, OffsetToVTS_PGC(p), FFps);
    size += static_cast<std::uint64_t>(pgc->TableSize());
    FPGCList.push_back(std::move(pgc));
  }
  if (EndAddress() >= size) SetEndAddress(static_cast<std::uint32_t>(size - 1));
  FTableSize = alignedSize(size);
}

bool TTitle_Program_Chain_Table::Fits() const
{
  if (Empty()) return true;
  if (!Has(0, FRequired)) return false;
  return std::all_of(FPGCList.begin(), FPGCList.end(), [](const auto& p) { return p->Fits(); });
}

// Chains follow directly after the list of 8-byte entries, so with two chains the first starts at
// 24. The first category is 0x81000000, the second 0x02000000, the third 0x03000000.
bool TTitle_Program_Chain_Table::AllocFor(int pgcs, const std::vector<std::uint8_t>& programs,
                                          const std::vector<std::uint8_t>& cells,
                                          const std::vector<std::uint8_t>& commands)
{
  auto at = [](const std::vector<std::uint8_t>& v, std::size_t i) -> int { return i < v.size() ? v[i] : 0; };
  std::int64_t size = 8ll * pgcs + 8;
  for (int p = 0; p < pgcs; ++p)
    size += PgcTableSize(at(programs, p), at(cells, p), at(commands, p));
  FPGCList.clear();
  if (!AllocTable(static_cast<std::int32_t>(size))) return false;
  SetNumberOfProgramChains(static_cast<std::uint16_t>(pgcs));
  SetEndAddress(static_cast<std::uint32_t>(size - 1));
  std::uint32_t start = 8u * pgcs + 8;
  for (int p = 0; p < pgcs; ++p) {
    SetPGCCategory(p, p == 0 ? 0x81000000u : static_cast<std::uint32_t>(p + 1) * 0x1000000u);
    SetOffsetToVTS_PGC(p, start);
    auto pgc = newPgcView(FParent, this, start, FFps);
    pgc->SetNumberOfPrograms(static_cast<std::uint8_t>(at(programs, p)));
    pgc->SetNumberOfCells(static_cast<std::uint8_t>(at(cells, p)));
    pgc->LayOut(at(programs, p), at(cells, p), at(commands, p));
    FPGCList.push_back(std::move(pgc));
    start += static_cast<std::uint32_t>(PgcTableSize(at(programs, p), at(cells, p), at(commands, p)));
  }
  return true;
}

// Builds one chain with one program and one cell; nPgm only enters the buffer size. The program
// map is padded to two bytes, so the 24-byte playback record starts at 238 and the 4-byte position
// record at 262.
bool TTitle_Program_Chain_Table::AllocFor(int nPgm)
{
  FPGCList.clear();
  if (!AllocTable(244 * nPgm + 42)) return false;
  SetNumberOfProgramChains(1);
  SetEndAddress(static_cast<std::uint32_t>(TableSize() - 1));
  SetPGCCategory(0, 0x81000000u);
  SetOffsetToVTS_PGC(0, 16);
  auto pgc = newPgcView(FParent, this, 16, FFps);
  pgc->SetNumberOfPrograms(1);
  pgc->SetNumberOfCells(1);
  pgc->SetOffsetToProgramMap(236);
  pgc->SetOffsetToCellPlaybackInfoTable(238);
  pgc->SetOffsetToCellPositionInfoTable(262);
  pgc->SetPmEntryCellNumber(0, 1);
  pgc->SetCpiCellType(0, 2);
  pgc->SetCpoVobID(0, 1);
  pgc->SetCpoCellID(0, 1);
  FPGCList.push_back(std::move(pgc));
  return true;
}

TPGC_Table* TTitle_Program_Chain_Table::VTS_PGC(int p) const
{
  return p >= 0 && p < PGCCount() ? FPGCList[static_cast<std::size_t>(p)].get() : nullptr;
}

// ---- time map ----

void TTime_Map::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FTableSize = 0;
  FRequired = 8;
  if (Empty() || !Has(0, 8)) return;
  int n = NumberOfProgramChains();
  std::uint64_t size = 4ull * n + 8;
  bool ok = Has(0, size);
  for (int p = 0; ok && p < n; ++p) {
    // The map header must be readable before its entry count can be used. One chain with 10
    // entries adds up to 12 + 4 + 40 = 56 bytes.
    ok = Has(OffsetToVTS_TMAP(p), 4);
    if (ok) size += 4ull * NumberOfEntries(p) + 4;
  }
  FRequired = ok ? std::max<std::uint64_t>(size, std::uint64_t(EndAddress()) + 1) : UINT64_MAX;
  if (ok && EndAddress() >= size) SetEndAddress(static_cast<std::uint32_t>(size - 1));
  FTableSize = alignedSize(size);
}

// Lays the maps out one after another behind the offset list: entries {10, 0} give 64 bytes with
// maps at 16 and 60. Time units and sectors are left to the caller.
bool TTime_Map::AllocFor(const std::vector<int>& entries)
{
  std::int64_t n = static_cast<std::int64_t>(entries.size());
  std::int64_t size = 4 * n + 8;
  for (int e : entries)
    size += 4ll * e + 4;
  if (!AllocTable(static_cast<std::int32_t>(size))) return false;
  SetNumberOfProgramChains(static_cast<std::uint16_t>(n));
  SetEndAddress(static_cast<std::uint32_t>(size - 1));
  std::uint32_t at = static_cast<std::uint32_t>(4 * n + 8);
  for (std::size_t p = 0; p < entries.size(); ++p) {
    SetOffsetToVTS_TMAP(static_cast<int>(p), at);
    SetNumberOfEntries(static_cast<int>(p), static_cast<std::uint16_t>(entries[p]));
    at += 4u * static_cast<std::uint32_t>(entries[p]) + 4;
  }
  return true;
}

double TTime_Map::TimeAtSector(std::uint32_t sector) const
{
  if (Empty()) return 0;
  for (int p = 0; p < NumberOfProgramChains(); ++p) {
    std::int64_t previous = 0;
    int entries = NumberOfEntries(p);
    if (!Has(OffsetToVTS_TMAP(p), 4ull + 4ull * entries)) break;
    for (int e = 0; e < entries; ++e) {
      // Compared without the discontinuity flag, which is not part of the sector.
      std::int64_t value = SectorOffsetOfNearestVOBU(p, e) & 0x7FFFFFFF;
      if (static_cast<std::int64_t>(sector) < value) {
        // The divisor cannot be 0: reaching this entry means sector is not below previous, and it
        // is below value.
        double fraction = double(std::int64_t(sector) - previous) / double(value - previous);
        return TimeUnit(p) * (fraction + e - 1) / 86400.0;
      }
      previous = value;
    }
  }
  return 0;
}

// ---- VTS attributes ----

bool TVMG_VTS_ATRT_Table::AllocFor(const std::vector<TIfo*>& ifoList)
{
  int n = static_cast<int>(ifoList.size());
  // Each title set takes a 4-byte offset and a 776-byte record made of end address, category and
  // 768 bytes of attributes. With two title sets the records start at 16 and 792.
  if (!AllocTable(780 * n + 8)) return false;
  SetEndAddress(static_cast<std::uint32_t>(TableSize() - 1));
  SetNumberOfTitleSets(static_cast<std::uint16_t>(n));
  for (int v = 0; v < n; ++v) {
    std::uint32_t at = static_cast<std::uint32_t>(8 + 4 * n + 776 * v);
    SetOffsetToVTS_ATRT(v, at);
    setDWords(at, 775);
    const TIfo* ifo = ifoList[static_cast<std::size_t>(v)];
    if (!ifo) continue;
    setDWords(at + 4, ifo->GetDWords(34));
    auto src = ifo->Data();
    auto dst = CopyOfVTSAttributes(v);
    // The attributes start at byte 256 of the title set's data; where that is too short, the rest
    // is filled with zeros.
    for (std::size_t i = 0; i < 768; ++i)
      dst[i] = 256 + i < src.size() ? src[256 + i] : 0;
  }
  return true;
}

std::span<std::uint8_t> TVMG_VTS_ATRT_Table::CopyOfVTSAttributes(int v)
{
  std::size_t at = OffsetToVTS_ATRT(v) + 8ull;
  requireWrite(at, 768);
  return Data().subspan(at, 768);
}

// ---- cell address table ----

void TCell_Address_Table::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FTableSize = 0;
  FRequired = 8;
  if (Empty() || !Has(0, 8)) return;
  FTableSize = sizeFromEnd(EndAddress());
  FRequired = std::max<std::uint64_t>(8, std::uint64_t(EndAddress()) + 1);
}

bool TCell_Address_Table::AllocFor(int nCells)
{
  if (!AllocTable(12 * nCells + 8)) return false;
  SetEndAddress(static_cast<std::uint32_t>(TableSize() - 1));
  return true;
}

// The cell count has no field of its own and follows from the end address: 31 gives (31 - 7) / 12
// = 2. Signed arithmetic makes an end address below 7 come out as 0 cells.
int TCell_Address_Table::NumberOfCells() const
{
  if (Empty()) return 0;
  std::int64_t n = (std::int64_t(EndAddress()) - 7) / 12;
  return static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX));
}

// ---- VOBU address map ----

void TVOBU_Address_Map::SetTableBase(TIfoPart* host, std::size_t offset)
{
  TIfoPart::SetTableBase(host, offset);
  FTableSize = 0;
  FRequired = 4;
  if (Empty() || !Has(0, 4)) return;
  FTableSize = sizeFromEnd(EndAddress());
  FRequired = std::max<std::uint64_t>(4, std::uint64_t(EndAddress()) + 1);
}

bool TVOBU_Address_Map::AllocFor(int numberOfVobu)
{
  if (!AllocTable(4 * numberOfVobu + 4)) return false;
  SetEndAddress(static_cast<std::uint32_t>(TableSize() - 1));
  return true;
}

// End address 43 means 44 bytes, which are 4 of header and 10 entries.
int TVOBU_Address_Map::Count() const
{
  if (Empty()) return 0;
  std::int64_t n = (std::int64_t(EndAddress()) + 1) / 4 - 1;
  return static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX));
}

// Looks for an exact start sector, so a sector inside a VOBU gives -1. Scanning backwards returns
// the highest index if a sector occurs twice.
int TVOBU_Address_Map::IndexOf(std::uint32_t vobuSector) const
{
  for (int i = Count() - 1; i >= 0; --i)
    if (VOBUStartingSectorWithinVob(i) == vobuSector) return i;
  return -1;
}

} // namespace qv
