/*
 * Gives typed access to DVD-Video navigation tables: getters and setters turn an index into a byte
 * offset and work on the bytes there, so no field value is cached. Positions in nested tables come
 * from offsets and counts stored in the same bytes, which makes order matter: offsets and counts
 * first, the entries behind them afterwards. Setters neither resize a buffer nor move data already
 * stored. The two chain tables additionally own TPGC_Table views of the chains inside them.
 * Indexes count from 0, and few of them are range-checked here.
 */
#pragma once
// Views of the navigation tables inside IFO files. Each view is filled either through its
// AllocFor (an own buffer laid out with header, counts and end address) or by attaching it
// to the bytes of a loaded file, where it parses its header and works out its size.
#include "dvdvideo/ifo_part.h"

#include <memory>
#include <vector>

namespace qv {

class TIfo;

// The microseconds a time code of the tables plays: an NTSC time code counts 30 frames to its
// second, and each of those seconds lasts 1.001 s.
std::int64_t TimeCodePlayingUs(std::int64_t time_code_us, bool pal);

// Title search pointers of the video manager (TT_SRPT).
class TVMG_PTT_SRPT_Table : public TIfoPart
{
public:
  explicit TVMG_PTT_SRPT_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  bool Allocfor(int n);

  std::uint16_t NumberOfTitles() const { return GetWords(0); }
  void SetNumberOfTitles(std::uint16_t v) { setWords(0, v); }
  std::uint16_t Unknown() const { return GetWords(2); }
  // Position of the last byte counted from the table start, so the table is one byte longer than
  // this value.
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }

  std::uint8_t TitleType(int i) const { return GetBytes(t(i)); }
  void SetTitleType(int i, std::uint8_t v) { setBytes(t(i), v); }
  std::uint8_t NumberOfAngles(int i) const { return GetBytes(t(i) + 1); }
  void SetNumberOfAngles(int i, std::uint8_t v) { setBytes(t(i) + 1, v); }
  std::uint16_t NumberOfChapters(int i) const { return GetWords(t(i) + 2); }
  void SetNumberOfChapters(int i, std::uint16_t v) { setWords(t(i) + 2, v); }
  std::uint16_t ParentalManagementMask(int i) const { return GetWords(t(i) + 4); }
  void SetParentalManagementMask(int i, std::uint16_t v) { setWords(t(i) + 4, v); }
  std::uint8_t VideoTitleSetNumber(int i) const { return GetBytes(t(i) + 6); }
  void SetVideoTitleSetNumber(int i, std::uint8_t v) { setBytes(t(i) + 6, v); }
  std::uint8_t TitleNumberWithinVTS(int i) const { return GetBytes(t(i) + 7); }
  void SetTitleNumberWithinVTS(int i, std::uint8_t v) { setBytes(t(i) + 7, v); }
  std::uint32_t TitleSetStartingSector(int i) const { return GetDWords(t(i) + 8); }
  void SetTitleSetStartingSector(int i, std::uint32_t v) { setDWords(t(i) + 8, v); }

private:
  // An 8-byte header is followed by 12 bytes per title, so title 2 starts at 8 + 24 = 32.
  static std::size_t t(int i) { return 8 + 12 * static_cast<std::size_t>(i); }
};

// Part-of-title search pointers of a title set (VTS_PTT_SRPT).
class TVTS_PTT_SRPT_Table : public TIfoPart
{
public:
  explicit TVTS_PTT_SRPT_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  bool AllocFor(int titles, int parts);

  std::uint16_t NumberOfTitles() const { return GetWords(0); }
  void SetNumberOfTitles(std::uint16_t v) { setWords(0, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  // Counted from the start of the table: AllocFor stores 4 * titles + 8 for the first title, the
  // byte right behind the offset list.
  std::uint32_t OffsetToPTTForTitle(int t) const { return GetDWords(8 + 4 * std::size_t(t)); }
  void SetOffsetToPTTForTitle(int t, std::uint32_t v) { setDWords(8 + 4 * std::size_t(t), v); }
  // Part entries counted over the whole table from its first entry.
  std::uint16_t PGCN(int k) const { return GetWords(part(k)); }
  // Set the number of titles first; it decides where the part entries begin.
  void SetPGCN(int k, std::uint16_t v) { setWords(part(k), v); }
  std::uint16_t PGN(int k) const { return GetWords(part(k) + 2); }
  void SetPGN(int k, std::uint16_t v) { setWords(part(k) + 2, v); }

private:
  // Part entries of 4 bytes follow the header and one 4-byte offset per title. With 3 titles, part
  // 2 is at 8 + 12 + 8 = 28.
  std::size_t part(int k) const { return 8 + 4 * std::size_t(NumberOfTitles()) + 4 * std::size_t(k); }
};

// One program chain.
class TPGC_Table : public TIfoPart
{
public:
  explicit TPGC_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;

  std::uint8_t NumberOfPrograms() const { return GetBytes(2); }
  void SetNumberOfPrograms(std::uint8_t v) { setBytes(2, v); }
  std::uint8_t NumberOfCells() const { return GetBytes(3); }
  void SetNumberOfCells(std::uint8_t v) { setBytes(3, v); }
  std::int64_t PlaybackTime() { return GetFrame(4); }
  // Takes a frame count and stores the time in bytes 4 to 7, where PlaybackTimeAsText and
  // PlaybackTimeAsTime read it as BCD with a rate flag.
  void SetPlaybackTime(std::int64_t frames) { setFrame(4, frames); }
  std::string PlaybackTimeAsText() const;
  double PlaybackTimeAsTime() const; // days
  std::uint32_t PUOPs() const { return GetDWords(8); }
  void SetPUOPs(std::uint32_t v) { setDWords(8, v); }

  std::uint16_t AudioStreamControl(int i) const { return GetWords(asc(i)); }
  std::uint16_t GetAudioStreamControl(int i) const { return AudioStreamControl(i); }
  std::uint8_t GetAscSubStreamNumber(int i) const { return AscSubStreamNumber(i); }
  std::uint32_t GetSubStreamControl(int i) const { return SubStreamControl(i); }
  void SetAudioStreamControl(int i, std::uint16_t v) { setWords(asc(i), v); }
  bool AscStreamAvailable(int i) const { return GetBytes(asc(i)) & 0x80; }
  void SetAscStreamAvailable(int i, bool v);
  std::uint8_t AscSubStreamNumber(int i) const { return GetBytes(asc(i)) & 7; }
  // Replaces the low three bits only, so the availability flag in bit 7 survives; 9 is stored as
  // 1.
  void SetAscSubStreamNumber(int i, std::uint8_t v);

  std::uint32_t SubStreamControl(int i) const { return GetDWords(ssc(i)); }
  void SetSubStreamControl(int i, std::uint32_t v) { setDWords(ssc(i), v); }
  bool SscStreamAvailable(int i) const { return GetBytes(ssc(i)) & 0x80; }
  void SetSscStreamAvailable(int i, bool v);
  std::uint8_t SscStreamNumberFor43(int i) const { return GetBytes(ssc(i)) & 31; }
  // Shares its byte with the availability flag, which setLow5 leaves alone. The four stream
  // numbers of one control word sit in consecutive bytes, one for each display mode.
  void SetSscStreamNumberFor43(int i, std::uint8_t v) { setLow5(ssc(i), v); }
  std::uint8_t SscStreamNumberForWide(int i) const { return GetBytes(ssc(i) + 1) & 31; }
  void SetSscStreamNumberForWide(int i, std::uint8_t v) { setLow5(ssc(i) + 1, v); }
  std::uint8_t SscStreamNumberForLetterbox(int i) const { return GetBytes(ssc(i) + 2) & 31; }
  void SetSscStreamNumberForLetterbox(int i, std::uint8_t v) { setLow5(ssc(i) + 2, v); }
  std::uint8_t SscStreamNumberForPanScan(int i) const { return GetBytes(ssc(i) + 3) & 31; }
  void SetSscStreamNumberForPanScan(int i, std::uint8_t v) { setLow5(ssc(i) + 3, v); }

  std::uint16_t NextPGCN() const { return GetWords(156); }
  void SetNextPGCN(std::uint16_t v) { setWords(156, v); }
  std::uint16_t PreviousPGCN() const { return GetWords(158); }
  void SetPreviousPGCN(std::uint16_t v) { setWords(158, v); }
  std::uint16_t GroupPGCN() const { return GetWords(160); }
  void SetGroupPGCN(std::uint16_t v) { setWords(160, v); }
  std::uint8_t PGPlaybackMode() const { return GetBytes(162); }
  void SetPGPlaybackMode(std::uint8_t v) { setBytes(162, v); }
  std::uint8_t PGCStillTime() const { return GetBytes(163); }
  void SetPGCStillTime(std::uint8_t v) { setBytes(163, v); }
  std::uint32_t ColorLookupTable(int i) const { return GetDWords(clut(i)); }
  void SetColorLookupTable(int i, std::uint32_t v) { setDWords(clut(i), v); }
  // R + G*256 + B*65536
  std::uint32_t CLUTAsRGB(int i) const;
  void SetCLUTAsRGB(int i, std::uint32_t colour);
  // Same value as CLUTAsRGB: the top byte is 0, and the setter below drops whatever the top byte
  // of its argument holds.
  std::uint32_t CLUTAsTRGBA(int i) const { return CLUTAsRGB(i); }
  void SetCLUTAsTRGBA(int i, std::uint32_t colour) { SetCLUTAsRGB(i, colour); }
  std::uint32_t GetCLUTAsRGBA(int i) const { return CLUTAsRGB(i); }

  // Like the three offsets after it, counted from the start of the chain, with 0 meaning that the
  // sub-table is absent.
  std::uint16_t OffsetToCommand() const { return GetWords(228); }
  void SetOffsetToCommand(std::uint16_t v) { setWords(228, v); }
  std::uint16_t OffsetToProgramMap() const { return GetWords(230); }
  void SetOffsetToProgramMap(std::uint16_t v) { setWords(230, v); }
  std::uint16_t OffsetToCellPlaybackInfoTable() const { return GetWords(232); }
  void SetOffsetToCellPlaybackInfoTable(std::uint16_t v) { setWords(232, v); }
  std::uint16_t OffsetToCellPositionInfoTable() const { return GetWords(234); }
  void SetOffsetToCellPositionInfoTable(std::uint16_t v) { setWords(234, v); }

  // Command table.
  std::uint16_t CtNumberOfPreCommands() const { return GetWords(OffsetToCommand()); }
  // Set this before storing post or cell commands, whose positions depend on it. Each of the three
  // count setters also refreshes the end address.
  void SetCtNumberOfPreCommands(std::uint16_t v);
  std::uint16_t CtNumberOfPostCommands() const { return GetWords(OffsetToCommand() + 2u); }
  void SetCtNumberOfPostCommands(std::uint16_t v);
  std::uint16_t CtNumberOfCellCommands() const { return GetWords(OffsetToCommand() + 4u); }
  void SetCtNumberOfCellCommands(std::uint16_t v);
  std::uint16_t CtEndAddress() const { return GetWords(OffsetToCommand() + 6u); }
  void SetCtEndAddress(std::uint16_t v) { setWords(OffsetToCommand() + 6u, v); }
  // Returns a copy; to edit a command in place, use the bytes variant below.
  std::array<std::uint8_t, 8> CtPreCommands(int i) const { return cmd(preCmd(i)); }
  void SetCtPreCommands(int i, const std::array<std::uint8_t, 8>& c) { setCmd(preCmd(i), c); }
  std::array<std::uint8_t, 8> CtPostCommands(int i) const { return cmd(postCmd(i)); }
  void SetCtPostCommands(int i, const std::array<std::uint8_t, 8>& c) { setCmd(postCmd(i), c); }
  std::array<std::uint8_t, 8> CtCellCommands(int i) const { return cmd(cellCmd(i)); }
  void SetCtCellCommands(int i, const std::array<std::uint8_t, 8>& c) { setCmd(cellCmd(i), c); }
  // A window onto the table's own bytes, so writing to it changes the command. It should not be
  // kept across a new allocation.
  std::span<std::uint8_t> CtPreCommandsbytes(int i) { return cmdBytes(preCmd(i)); }
  std::span<std::uint8_t> CtPostCommandsbytes(int i) { return cmdBytes(postCmd(i)); }
  std::span<std::uint8_t> CtCellCommandsbytes(int i) { return cmdBytes(cellCmd(i)); }

  // Program map (one byte per program).
  std::uint8_t PmEntryCellNumber(int i) const { return GetBytes(OffsetToProgramMap() + std::size_t(i)); }
  // Cell numbers count from 1 here: the one-program chain built by TTitle_Program_Chain_Table
  // stores 1 for its only cell.
  void SetPmEntryCellNumber(int i, std::uint8_t v) { setBytes(OffsetToProgramMap() + std::size_t(i), v); }

  // Cell playback information (24 bytes per cell).
  std::uint8_t CpiCellType(int c) const { return GetBytes(cpi(c)); }
  // Overwrites the whole first byte, including the block type, seamless, interleave and
  // discontinuity bits that the setters below change one by one. Call it before them.
  void SetCpiCellType(int c, std::uint8_t v) { setBytes(cpi(c), v); }
  // Bits are given as lowest bit and width, so this takes bits 4 and 5 of the first byte.
  unsigned CpiBlockType(int c) const { return getBits(cpi(c), 4, 2); }
  void SetCpiBlockType(int c, unsigned v) { setBits(cpi(c), 4, 2, v); }
  bool CpiSeamlessPlayback(int c) const { return getBits(cpi(c), 3, 1); }
  void SetCpiSeamlessPlayback(int c, bool v) { setBits(cpi(c), 3, 1, v); }
  bool CpiInterleaved(int c) const { return getBits(cpi(c), 2, 1); }
  void SetCpiInterleaved(int c, bool v) { setBits(cpi(c), 2, 1, v); }
  bool CpiScrDiscontinuity(int c) const { return getBits(cpi(c), 1, 1); }
  void SetCpiScrDiscontinuity(int c, bool v) { setBits(cpi(c), 1, 1, v); }
  bool CpiSeamlessAngleLinkedInDsi(int c) const { return getBits(cpi(c), 0, 1); }
  void SetCpiSeamlessAngleLinkedInDsi(int c, bool v) { setBits(cpi(c), 0, 1, v); }
  bool CpiRestricted(int c) const { return getBits(cpi(c) + 1, 6, 1); }
  void SetCpiRestricted(int c, bool v) { setBits(cpi(c) + 1, 6, 1, v); }
  std::uint8_t CpiCellStillTime(int c) const { return GetBytes(cpi(c) + 2); }
  void SetCpiCellStillTime(int c, std::uint8_t v) { setBytes(cpi(c) + 2, v); }
  std::uint8_t CpiCellCommandNumber(int c) const { return GetBytes(cpi(c) + 3); }
  void SetCpiCellCommandNumber(int c, std::uint8_t v) { setBytes(cpi(c) + 3, v); }
  std::int64_t CpiCellPlaybackTime(int c) { return GetFrame(cpi(c) + 4); }
  void SetCpiCellPlaybackTime(int c, std::int64_t frames) { setFrame(cpi(c) + 4, frames); }
  std::uint32_t CpiFirstVOBUStartSector(int c) const { return GetDWords(cpi(c) + 8); }
  void SetCpiFirstVOBUStartSector(int c, std::uint32_t v) { setDWords(cpi(c) + 8, v); }
  std::uint32_t CpiFirstILVUEndSector(int c) const { return GetDWords(cpi(c) + 12); }
  void SetCpiFirstILVUEndSector(int c, std::uint32_t v) { setDWords(cpi(c) + 12, v); }
  std::uint32_t CpiLastVOBUStartSector(int c) const { return GetDWords(cpi(c) + 16); }
  void SetCpiLastVOBUStartSector(int c, std::uint32_t v) { setDWords(cpi(c) + 16, v); }
  // Inclusive: a cell with first sector 100 and end sector 149 covers 50 sectors.
  // CellIndexOfSector relies on this.
  std::uint32_t CpiLastVOBUEndSector(int c) const { return GetDWords(cpi(c) + 20); }
  void SetCpiLastVOBUEndSector(int c, std::uint32_t v) { setDWords(cpi(c) + 20, v); }
  std::uint32_t GetCpiFirstVOBUStartSector(int c) const { return CpiFirstVOBUStartSector(c); }
  std::uint32_t GetCpiLastVOBUEndSector(int c) const { return CpiLastVOBUEndSector(c); }

  // Cell position information (4 bytes per cell).
  std::uint16_t CpoVobID(int c) const { return GetWords(cpo(c)); }
  void SetCpoVobID(int c, std::uint16_t v) { setWords(cpo(c), v); }
  // The cell number is the last of the four bytes; the third has no accessor.
  std::uint8_t CpoCellID(int c) const { return GetBytes(cpo(c) + 3); }
  void SetCpoCellID(int c, std::uint8_t v) { setBytes(cpo(c) + 3, v); }
  std::uint16_t GetCpoVobID(int c) const { return CpoVobID(c); }

  void BuildInPlaceFirstPlayPGC(int nCmd);
  void BuildNewFirstPlayPGC();
  int CellIndexOfSector(std::uint32_t aSector) const;
  std::int64_t CellPlaybackTimeAsAVTimeStamp(int index) const; // microseconds
  // Adds up the cells before index, so the first cell starts at 0, and passing the number of cells
  // gives the length of the whole chain.
  std::int64_t CellStartTimeAsAvTimeStamp(int index) const;

  // Lays out sub-tables in a freshly allocated PGC of the given shape.
  void LayOut(int programs, int cells, int commands);

private:
  // Keeps the top three bits and replaces the rest, so storing 3 over 0x85 gives 0x83.
  void setLow5(std::size_t i, std::uint8_t v) { setBytes(i, (GetBytes(i) & 0xE0) | (v & 31)); }
  // The masks in this and the next two helpers wrap an index instead of letting it leave its
  // array: audio stream 9 addresses stream 1. The arrays span bytes 12 to 27, 28 to 155 and 164 to
  // 227.
  static std::size_t asc(int i) { return 12 + 2 * std::size_t(i & 7); }
  static std::size_t ssc(int i) { return 28 + 4 * std::size_t(i & 31); }
  static std::size_t clut(int i) { return 164 + 4 * std::size_t(i & 15); }
  // Commands start behind the 8-byte header of the command table. With the table at 236,
  // pre-command 0 is at 244.
  std::size_t preCmd(int i) const { return OffsetToCommand() + 8 + 8 * std::size_t(i); }
  // Post commands follow the pre commands directly, and cell commands follow those. With 2 pre
  // commands, 1 post command and the table at 236, the first post command is at 260 and the first
  // cell command at 268.
  std::size_t postCmd(int i) const { return preCmd(CtNumberOfPreCommands() + i); }
  std::size_t cellCmd(int i) const { return postCmd(CtNumberOfPostCommands() + i); }
  // Meaningful only while the stored offset is non-zero; with 0 the record would fall on the
  // chain's own header.
  std::size_t cpi(int c) const { return OffsetToCellPlaybackInfoTable() + 24 * std::size_t(c); }
  std::size_t cpo(int c) const { return OffsetToCellPositionInfoTable() + 4 * std::size_t(c); }
  std::array<std::uint8_t, 8> cmd(std::size_t at) const;
  void setCmd(std::size_t at, const std::array<std::uint8_t, 8>& c);
  std::span<std::uint8_t> cmdBytes(std::size_t at);
  void updateCtEnd();
};

using TPGCList = std::vector<std::unique_ptr<TPGC_Table>>;

// Menu PGCI unit table (VMGM_PGCI_UT, VTSM_PGCI_UT).
class TMenu_Program_Chain_Table : public TIfoPart
{
public:
  explicit TMenu_Program_Chain_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  // Passes the rate on to the existing chain views as well; views made later take it from FFps.
  void SetFps(int value) override;
  // menus: per unit; programs, cells, commands: per menu over all units in order.
  bool AllocFor(int units, const std::vector<std::uint8_t>& menus, const std::vector<std::uint8_t>& programs,
                const std::vector<std::uint8_t>& cells, const std::vector<std::uint8_t>& commands);

  std::uint16_t NumberOfLanguageUnits() const { return GetWords(0); }
  void SetNumberOfLanguageUnits(std::uint16_t v) { setWords(0, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  std::string LanguageCode(int u) const { return GetIso639LangCode(lu(u)); }
  void SetLanguageCode(int u, const std::string& v) { SetIso639LangCode(lu(u), v); }
  std::uint8_t LanguageCodeExtension(int u) const { return GetBytes(lu(u) + 2); }
  void SetLanguageCodeExtension(int u, std::uint8_t v) { setBytes(lu(u) + 2, v); }
  std::uint8_t MenuExistence(int u) const { return GetBytes(lu(u) + 3); }
  void SetMenuExistence(int u, std::uint8_t v) { setBytes(lu(u) + 3, v); }
  std::uint32_t OffsetToVTSM_LU(int u) const { return GetDWords(lu(u) + 4); }
  // Also redirects the per-menu accessors of unit u, so store it before the unit's menu count and
  // entries.
  void SetOffsetToVTSM_LU(int u, std::uint32_t v) { setDWords(lu(u) + 4, v); }

  std::uint16_t NumberOfMenus(int u) const { return GetWords(OffsetToVTSM_LU(u)); }
  void SetNumberOfMenus(int u, std::uint16_t v) { setWords(OffsetToVTSM_LU(u), v); }
  // Counted from the start of the language unit, not of the table: AllocFor stores the unit's
  // length minus 1.
  std::uint32_t EndAddressOfThisLU(int u) const { return GetDWords(OffsetToVTSM_LU(u) + 4ull); }
  void SetEndAddressOfThisLU(int u, std::uint32_t v) { setDWords(OffsetToVTSM_LU(u) + 4ull, v); }
  std::uint8_t VTSM_PGC_Category_menu_mask(int u, int m) const { return GetBytes(menu(u, m)); }
  void SetVTSM_PGC_Category_menu_mask(int u, int m, std::uint8_t v) { setBytes(menu(u, m), v); }
  std::uint8_t VTSM_PGC_Category(int u, int m) const { return GetBytes(menu(u, m) + 1); }
  void SetVTSM_PGC_Category(int u, int m, std::uint8_t v) { setBytes(menu(u, m) + 1, v); }
  std::uint16_t VTSM_PGC_Parental_ID_mask(int u, int m) const { return GetWords(menu(u, m) + 2); }
  void SetVTSM_PGC_Parental_ID_mask(int u, int m, std::uint16_t v) { setWords(menu(u, m) + 2, v); }
  // Counted from the start of the language unit, so the chain's place in the table is this plus
  // OffsetToVTSM_LU.
  std::uint32_t VTSM_PGCI_Start_Byte(int u, int m) const { return GetDWords(menu(u, m) + 4); }
  void SetVTSM_PGCI_Start_Byte(int u, int m, std::uint32_t v) { setDWords(menu(u, m) + 4, v); }

  // Number of views, which falls short of the stored menu counts when parsing stopped at a damaged
  // entry.
  int PGC_Tables_Count() const { return static_cast<int>(FPGCList.size()); }
  // Takes a position over the menus of all units and returns null outside the list. The list keeps
  // ownership, and attaching or allocating again destroys the view.
  TPGC_Table* PGC_Tables(int n) const;
  TPGC_Table* GetPGC_Tables(int n) const { return PGC_Tables(n); }
  TPGC_Table* GetVMGM_PGC(int luIndex, int pgcIndex) const;
  bool Fits() const override;

private:
  static std::size_t lu(int u) { return 8 + 8 * std::size_t(u); }
  // The stored offset leads to the unit, whose 8-byte header is followed by 8 bytes per menu. For
  // a unit at 16, menu 1 is at 16 + 8 + 8 = 32.
  std::size_t menu(int u, int m) const { return OffsetToVTSM_LU(u) + 8ull + 8ull * std::size_t(m); }
  // One view per menu in unit order; GetVMGM_PGC depends on that order. The views are attached to
  // this table's bytes and are dropped before those are replaced.
  TPGCList FPGCList;
};

// Title PGC table of a title set (VTS_PGCI).
class TTitle_Program_Chain_Table : public TIfoPart
{
public:
  explicit TTitle_Program_Chain_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  void SetFps(int value) override;
  bool AllocFor(int pgcs, const std::vector<std::uint8_t>& programs, const std::vector<std::uint8_t>& cells,
                const std::vector<std::uint8_t>& commands);
  bool AllocFor(int nPgm);

  std::uint16_t NumberOfProgramChains() const { return GetWords(0); }
  void SetNumberOfProgramChains(std::uint16_t v) { setWords(0, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  std::uint32_t PGCCategory(int p) const { return GetDWords(8 + 8 * std::size_t(p)); }
  void SetPGCCategory(int p, std::uint32_t v) { setDWords(8 + 8 * std::size_t(p), v); }
  // Each 8-byte entry holds the category and then this offset, which counts from the start of the
  // table.
  std::uint32_t OffsetToVTS_PGC(int p) const { return GetDWords(12 + 8 * std::size_t(p)); }
  void SetOffsetToVTS_PGC(int p, std::uint32_t v) { setDWords(12 + 8 * std::size_t(p), v); }

  TPGC_Table* VTS_PGC(int p) const;
  TPGC_Table* GetVTS_PGC(int p) const { return VTS_PGC(p); }
  // Counts the views. There are none if the list of entries did not fit the data, whatever
  // NumberOfProgramChains says.
  int PGCCount() const { return static_cast<int>(FPGCList.size()); }
  bool Fits() const override;

private:
  TPGCList FPGCList;
};

// Time map table (VTS_TMAPTI).
class TTime_Map : public TIfoPart
{
public:
  explicit TTime_Map(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  // One element per chain, giving its number of map entries; 0 is allowed and leaves a bare 4-byte
  // map header.
  bool AllocFor(const std::vector<int>& entries);

  std::uint16_t NumberOfProgramChains() const { return GetWords(0); }
  void SetNumberOfProgramChains(std::uint16_t v) { setWords(0, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  std::uint32_t OffsetToVTS_TMAP(int p) const { return GetDWords(8 + 4 * std::size_t(p)); }
  void SetOffsetToVTS_TMAP(int p, std::uint32_t v) { setDWords(8 + 4 * std::size_t(p), v); }
  // First byte of the map. TimeAtSector multiplies by it and divides by 86400 to get days, so the
  // unit is in seconds.
  std::uint8_t TimeUnit(int p) const { return GetBytes(OffsetToVTS_TMAP(p)); }
  void SetTimeUnit(int p, std::uint8_t v) { setBytes(OffsetToVTS_TMAP(p), v); }
  std::uint16_t NumberOfEntries(int p) const { return GetWords(OffsetToVTS_TMAP(p) + 2ull); }
  void SetNumberOfEntries(int p, std::uint16_t v) { setWords(OffsetToVTS_TMAP(p) + 2ull, v); }
  // The raw field, with the discontinuity flag in its top bit. Mask with 0x7FFFFFFF to get the
  // sector.
  std::uint32_t SectorOffsetOfNearestVOBU(int p, int e) const { return GetDWords(entry(p, e)); }
  // Replaces the top bit too, so SetDiscontinuity has to come afterwards.
  void SetSectorOffsetOfNearestVOBU(int p, int e, std::uint32_t v) { setDWords(entry(p, e), v); }
  bool Discontinuity(int p, int e) const { return GetBytes(entry(p, e)) & 0x80; }
  void SetDiscontinuity(int p, int e, bool v) { setBits(entry(p, e), 7, 1, v); }

  double TimeAtSector(std::uint32_t sector) const; // days

private:
  // A map is a 4-byte header and 4 bytes per entry. With the map at 16, entry 3 is at 16 + 4 + 12
  // = 32.
  std::size_t entry(int p, int e) const { return OffsetToVTS_TMAP(p) + 4ull + 4ull * std::size_t(e); }
};

// Parental management of the video manager.
class TVMG_PTL_MAIT_Table : public TIfoPart
{
public:
  // This table has no parser or allocator of its own, so counts and offsets come from the attached
  // bytes or from the caller.
  explicit TVMG_PTL_MAIT_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  std::uint16_t NumberOfCountries() const { return GetWords(0); }
  void SetNumberOfCountries(std::uint16_t v) { setWords(0, v); }
  std::uint16_t NumberOfTitleSets() const { return GetWords(2); }
  void SetNumberOfTitleSets(std::uint16_t v) { setWords(2, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  std::string CountryCode(int c) const { return GetIso639LangCode(8 + 8 * std::size_t(c)); }
  void SetCountryCode(int c, const std::string& v) { SetIso639LangCode(8 + 8 * std::size_t(c), v); }
  // Country entries are 8 bytes long: the code at the start, this offset at byte 4.
  std::uint32_t OffsetToPTL_MAIT(int c) const { return GetDWords(12 + 8 * std::size_t(c)); }
  void SetOffsetToPTL_MAIT(int c, std::uint32_t v) { setDWords(12 + 8 * std::size_t(c), v); }
  std::uint16_t ParentalMask(int c, int vts, int level) const { return GetWords(mask(c, vts, level)); }
  void SetParentalMask(int c, int vts, int level, std::uint16_t v) { setWords(mask(c, vts, level), v); }

private:
  // Masks are stored from level 8 down to level 1, so level 8 adds nothing to the country's
  // offset. A level above 8 would make the unsigned cast wrap.
  std::size_t mask(int c, int vts, int level) const
  {
    return OffsetToPTL_MAIT(c) + std::size_t(8 - level) * NumberOfTitleSets() * 2 + 2 * std::size_t(vts);
  }
};

// Title set attributes of the video manager.
class TVMG_VTS_ATRT_Table : public TIfoPart
{
public:
  explicit TVMG_VTS_ATRT_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  // A null pointer in the list leaves that title set's category and attributes unfilled, but its
  // record still takes up its place.
  bool AllocFor(const std::vector<TIfo*>& ifoList);

  std::uint16_t NumberOfTitleSets() const { return GetWords(0); }
  void SetNumberOfTitleSets(std::uint16_t v) { setWords(0, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  std::uint32_t OffsetToVTS_ATRT(int v) const { return GetDWords(8 + 4 * std::size_t(v)); }
  void SetOffsetToVTS_ATRT(int v, std::uint32_t x) { setDWords(8 + 4 * std::size_t(v), x); }
  // Counted from the start of the record: 775 for the 776 bytes that AllocFor reserves.
  std::uint32_t VTS_ATRT_EndAdress(int v) const { return GetDWords(OffsetToVTS_ATRT(v)); }
  std::uint32_t VTS_CAT(int v) const { return GetDWords(OffsetToVTS_ATRT(v) + 4ull); }
  // Despite the name, this is a window onto the 768 attribute bytes in the table, behind the
  // record's end address and category.
  std::span<std::uint8_t> CopyOfVTSAttributes(int v);
};

// Text data of the video manager: attached on load, never written.
class TVMG_TXTDT_MG_Table : public TIfoPart
{
public:
  explicit TVMG_TXTDT_MG_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
};

// Cell address table (VMGM_C_ADT, VTSM_C_ADT, VTS_C_ADT).
class TCell_Address_Table : public TIfoPart
{
public:
  explicit TCell_Address_Table(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  bool AllocFor(int nCells);

  // Counts VOBs, not entries, since one VOB can have several cells. The entry count comes from
  // NumberOfCells.
  std::uint16_t NumberOfVOBs() const { return GetWords(0); }
  void SetNumberOfVOBs(std::uint16_t v) { setWords(0, v); }
  std::uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(std::uint32_t v) { setDWords(4, v); }
  int NumberOfCells() const;
  // Reverse of NumberOfCells: 2 cells give an end address of 31. The buffer keeps its size, so
  // growing the table this way needs room that is already there.
  void SetNumberOfCells(int n) { SetEndAddress(static_cast<std::uint32_t>(12 * n + 7)); }
  std::uint16_t VOBIdn(int i) const { return GetWords(e(i)); }
  void SetVOBIdn(int i, std::uint16_t v) { setWords(e(i), v); }
  std::uint8_t CellIdn(int i) const { return GetBytes(e(i) + 2); }
  void SetCellIdn(int i, std::uint8_t v) { setBytes(e(i) + 2, v); }
  std::uint32_t StartingSectorWithinVOB(int i) const { return GetDWords(e(i) + 4); }
  void SetStartingSectorWithinVOB(int i, std::uint32_t v) { setDWords(e(i) + 4, v); }
  std::uint32_t EndingSectorWithinVOB(int i) const { return GetDWords(e(i) + 8); }
  void SetEndingSectorWithinVOB(int i, std::uint32_t v) { setDWords(e(i) + 8, v); }

private:
  // Entries of 12 bytes start behind the 8-byte header, so entry 1 is at 20. The fourth byte of an
  // entry has no accessor.
  static std::size_t e(int i) { return 8 + 12 * std::size_t(i); }
};

// VOBU address map (VMGM_VOBU_ADMAP, VTSM_VOBU_ADMAP, VTS_VOBU_ADMAP).
class TVOBU_Address_Map : public TIfoPart
{
public:
  explicit TVOBU_Address_Map(TIfoPart* aParent = nullptr) : TIfoPart(aParent) {}
  void SetTableBase(TIfoPart* host, std::size_t offset) override;
  bool AllocFor(int numberOfVobu);

  // This is the whole header: the entries start at byte 4, and their number is not stored but
  // derived from this address by Count.
  std::uint32_t EndAddress() const { return GetDWords(0); }
  void SetEndAddress(std::uint32_t v) { setDWords(0, v); }
  int Count() const;
  std::uint32_t VOBUStartingSectorWithinVob(int i) const { return GetDWords(4 + 4 * std::size_t(i)); }
  void SetVOBUStartingSectorWithinVob(int i, std::uint32_t v) { setDWords(4 + 4 * std::size_t(i), v); }
  std::uint32_t GetVOBUStartingSectorWithinVob(int i) const { return VOBUStartingSectorWithinVob(i); }
  int IndexOf(std::uint32_t vobuSector) const;
};

} // namespace qv
