/*
 * Wraps a DVD navigation file as one byte buffer, addressed through fixed header offsets, plus
 * separate table objects that look into it. Title-set and manager files put different fields at
 * the same offsets, so a caller tests VTS() before choosing which names to trust. Header reads and
 * writes go through the inherited TIfoPart accessors, so a short buffer reads as zeros and a write
 * beyond it throws EIfoRange. TTitleSetReAllocator works one level up, on a folder: it keeps
 * sector positions per title-set number and hands out TIfo objects through GetIFO.
 */
#pragma once
// A whole IFO (or BUP) file in one buffer with a view for every table inside it, and the
// layout of a DVD-Video folder on disc worked out from its file sizes.
#include "dvdvideo/ifo_tables.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// Inherits the buffer from TIfoPart, whose deleted copy operations also rule out copying or moving
// a TIfo. That matters because views keep a raw pointer to the part that owns their bytes, and
// that address must stay put.
class TIfo : public TIfoPart
{
public:
  // Navigation files are small; anything larger is not one and is refused unread.
  static constexpr std::int64_t MaxFileSize = 16 * 1024 * 1024;

  TIfo();
  ~TIfo() override;

  // Returns the loaded size, or 0 when the file is not a usable IFO. An unreadable file
  // raises std::runtime_error.
  std::int64_t LoadFromFile(const std::string& path);
  std::int64_t LoadFromStream(std::istream& s);
  std::int64_t LoadFromIsoImageStream(std::istream& s, std::int64_t ifoSize);
  std::int64_t LoadFromBytes(std::span<const std::uint8_t> bytes);
  void SaveToFile(const std::string& path);

  bool AllocVMGFromMultiTables(int fpCmdCount, TVMG_PTT_SRPT_Table* aVMG_PTT_SRPT,
                               TVMG_VTS_ATRT_Table* aVMG_VTS_ATRT, TCell_Address_Table* aVMG_C_ADT,
                               TVOBU_Address_Map* aVMG_VOBU_ADMAP, TMenu_Program_Chain_Table* aVMG_PGCI_UT);
  bool AllocVTSFromMultiTables(TVTS_PTT_SRPT_Table* aVTS_PTT_SRPT, TTitle_Program_Chain_Table* aVTS_PGCI,
                               TMenu_Program_Chain_Table* aVTSM_PGCI_UT, TTime_Map* aVTS_TMAPTI,
                               TCell_Address_Table* aVTSM_C_ADT, TVOBU_Address_Map* aVTSM_VOBU_ADMAP,
                               TCell_Address_Table* aVTS_C_ADT, TVOBU_Address_Map* aVTS_VOBU_ADMAP);

  bool GoodIFO() const;
  void SetFps(int value) override;

  std::int64_t TotalDomainSectorSize(const std::string& folder) const;
  std::uint32_t VobuSectorAtTime(bool inMenu, double timeStampDays) const;
  double RoughtDuration() const; // days
  std::int64_t ReadVOB(std::int64_t relativeSector, std::uint8_t* data, std::int64_t count) const;
  std::int64_t ReadMenuVOB(std::int64_t, std::uint8_t*, std::int64_t) const { return 0; }
  bool ReallocateVTS();

  // Header fields.
  std::string Header() const;
  // Compares the header text afresh on each call, so it follows changes in the buffer. False means
  // merely that the text differs: an empty or damaged buffer also gives false, so it does not
  // prove that this is a manager file.
  bool VTS() const { return Header() == "DVDVIDEO-VTS"; }
  void SetVTS(bool v);
  std::uint32_t LastSector() const { return GetDWords(12); }
  void SetLastSector(std::uint32_t v) { setDWords(12, v); }
  std::uint32_t LastIfoSector() const { return GetDWords(28); }
  void SetLastIfoSector(std::uint32_t v) { setDWords(28, v); }
  // The high four bits are the whole number and the low four the tenths, so 0x11 gives 1 + 1/10 =
  // 1.1. A low half above 9 carries over: 0x1A gives 1 + 10/10 = 2.0.
  double VersionNumber() const { return (GetBytes(33) >> 4) + (GetBytes(33) & 15) / 10.0; }
  std::uint8_t VMGCategory() const { return GetBytes(34); }
  void SetVMGCategory(std::uint8_t v) { setBytes(34, v); }
  // Covers bytes 34 to 37, the same ones that hold VMGCategory, VMGRegionMask and VMGCategoryWord.
  // Setting it overwrites all three, and setting one of those changes this value.
  std::uint32_t VTSCategory() const { return GetDWords(34); }
  void SetVTSCategory(std::uint32_t v) { setDWords(34, v); }
  std::uint8_t VMGRegionMask() const { return GetBytes(35); }
  void SetVMGRegionMask(std::uint8_t v) { setBytes(35, v); }
  std::uint16_t VMGCategoryWord() const { return GetWords(36); }
  void SetVMGCategoryWord(std::uint16_t v) { setWords(36, v); }
  std::uint16_t VMGNumberOfVolumes() const { return GetWords(38); }
  void SetVMGNumberOfVolumes(std::uint16_t v) { setWords(38, v); }
  std::uint16_t VMGVolumeNumber() const { return GetWords(40); }
  void SetVMGVolumeNumber(std::uint16_t v) { setWords(40, v); }
  std::uint8_t VMGDiscSide() const { return GetBytes(42); }
  void SetVMGDiscSide(std::uint8_t v) { setBytes(42, v); }
  std::uint16_t VMGNumberOfTitleSets() const { return GetWords(62); }
  void SetVMGNumberOfTitleSets(std::uint16_t v) { setWords(62, v); }
  std::string VMGProviderID() const;
  void SetVMGProviderID(const std::string& v);
  // The mask keeps the index in 0 to 31, so bytes 96 to 127 are reached and the field at 128
  // cannot be hit. An index of 32 wraps to 0 and -1 to 31 instead of failing.
  std::uint8_t VMGPOSCode(int i) const { return GetBytes(96 + std::size_t(i & 31)); }
  void SetVMGPOSCode(int i, std::uint8_t v) { setBytes(96 + std::size_t(i & 31), v); }
  // Same four bytes as VTS_MAT_EndByte; the two names differ by file kind alone, and a write
  // through one is seen through the other.
  std::uint32_t VMGI_MAT_EndByte() const { return GetDWords(128); }
  void SetVMGI_MAT_EndByte(std::uint32_t v) { setDWords(128, v); }
  std::uint32_t VTS_MAT_EndByte() const { return GetDWords(128); }
  void SetVTS_MAT_EndByte(std::uint32_t v) { setDWords(128, v); }
  std::uint32_t FP_PGC_Start() const { return GetDWords(132); }
  void SetFP_PGC_Start(std::uint32_t v) { setDWords(132, v); }
  std::uint32_t StartSectorOfMenuVob() const { return GetDWords(192); }
  void SetStartSectorOfMenuVob(std::uint32_t v) { setDWords(192, v); }
  // Offset 196 is shared with StartSectorOfTitleVob. Reading the wrong name for the file kind
  // raises no error, it just returns a number with another meaning.
  std::uint32_t VMG_TT_SRPT_Sector() const { return GetDWords(196); }
  void SetVMG_TT_SRPT_Sector(std::uint32_t v) { setDWords(196, v); }
  std::uint32_t StartSectorOfTitleVob() const { return GetDWords(196); }
  void SetStartSectorOfTitleVob(std::uint32_t v) { setDWords(196, v); }
  // From here to offset 220 the getters come in pairs over the same double word, one for manager
  // files and one for title sets. They have no named setters, so changing a pointer takes
  // setDWords with the offset.
  std::uint32_t VMGM_PGCI_UT_Sector() const { return GetDWords(200); }
  std::uint32_t VTS_PTT_SRPT_Sector() const { return GetDWords(200); }
  std::uint32_t VMG_PTL_MAIT_Sector() const { return GetDWords(204); }
  std::uint32_t VTS_PGCI_Sector() const { return GetDWords(204); }
  std::uint32_t VMG_VTS_ATRT_Sector() const { return GetDWords(208); }
  std::uint32_t VTSM_PGCI_UT_Sector() const { return GetDWords(208); }
  std::uint32_t VMG_TXTDT_MG_Sector() const { return GetDWords(212); }
  std::uint32_t VTS_TMAPTI_Sector() const { return GetDWords(212); }
  std::uint32_t VMGM_C_ADT_Sector() const { return GetDWords(216); }
  std::uint32_t VTSM_C_ADT_Sector() const { return GetDWords(216); }
  std::uint32_t VMGM_VOBU_ADMAP_Sector() const { return GetDWords(220); }
  std::uint32_t VTSM_VOBU_ADMAP_Sector() const { return GetDWords(220); }
  // This offset and 228 have a title-set name alone. On a manager file the getters still return
  // whatever bytes lie there, so check VTS() first.
  std::uint32_t VTS_C_ADT_Sector() const { return GetDWords(224); }
  std::uint32_t VTS_VOBU_ADMAP_Sector() const { return GetDWords(228); }

  // Views.
  TPGC_Table& FP_PGC_Table() { return *FFP_PGC_Table; }
  // The table getters dereference owning pointers and return references that must not outlive this
  // TIfo. A reference says nothing about content: a table with no bytes behind it reports Empty(),
  // so test that before relying on its zeros.
  TVMG_PTT_SRPT_Table& VMG_PTT_SRPT() { return *FVMG_PTT_SRPT; }
  TMenu_Program_Chain_Table& VMGM_PGCI_UT_Table() { return *FVMGM_PGCI_UT_Table; }
  TVMG_PTL_MAIT_Table& VMG_PTL_MAIT_Table() { return *FVMG_PTL_MAIT_Table; }
  TVMG_VTS_ATRT_Table& VMG_VTS_ATRT_Table() { return *FVMG_VTS_ATRT_Table; }
  TVMG_TXTDT_MG_Table& VMG_TXTDT_MG_Table() { return *FVMG_TXTDT_MG_Table; }
  TCell_Address_Table& VMGM_C_ADT_Table() { return *FVMGM_C_ADT_Table; }
  TVOBU_Address_Map& VMGM_VOBU_ADMAP_Table() { return *FVMGM_VOBU_ADMAP_Table; }
  TIFOVideoAttributes& VMG_VOBS_Attributes() { return *FVMG_VOBS_Attributes; }
  // Returns the same object as VMG_VOBS_Attributes, because one view serves the menu attributes of
  // both file kinds. A change made through either name shows in the other.
  TIFOVideoAttributes& VTSM_VOBS_Attributes() { return *FVMG_VOBS_Attributes; }
  TVTS_PTT_SRPT_Table& VTS_PTT_SRPT() { return *FVTS_PTT_SRPT; }
  TTitle_Program_Chain_Table& VTS_PGCI_Table() { return *FVTS_PGCI_Table; }
  TMenu_Program_Chain_Table& VTSM_PGCI_UT_Table() { return *FVTSM_PGCI_UT_Table; }
  TTime_Map& VTS_TMAPTI_Table() { return *FVTS_TMAPTI_Table; }
  TCell_Address_Table& VTSM_C_ADT_Table() { return *FVTSM_C_ADT_Table; }
  TVOBU_Address_Map& VTSM_VOBU_ADMAP_Table() { return *FVTSM_VOBU_ADMAP_Table; }
  TCell_Address_Table& VTS_C_ADT_Table() { return *FVTS_C_ADT_Table; }
  TVOBU_Address_Map& VTS_VOBU_ADMAP_Table() { return *FVTS_VOBU_ADMAP_Table; }
  TIFOVideoAttributes& VTS_VOBS_Attributes() { return *FVTS_VOBS_Attributes; }
  // This and the next getter are the const overloads; the other table views need a non-const TIfo.
  const TIFOVideoAttributes& VTS_VOBS_Attributes() const { return *FVTS_VOBS_Attributes; }
  const TIFOVideoAttributes& VMG_VOBS_Attributes() const { return *FVMG_VOBS_Attributes; }

  const std::string& FileName() const { return FFileName; }
  std::uint8_t TsIndex() const { return FTsIndex; }
  bool DummyIfo() const { return FDummyIfo; }
  // Answers from the frame rate stored in this part, which starts at 30, not from the Standard
  // bits of the video attributes. Calling GetFrame on this object can change it, since that stores
  // the rate found in the time it reads.
  bool IsPalIfo() const { return IsPal(); }

  // Copies a table into the buffer at a sector; refuses sectors outside the buffer.
  void CopyTableToSector(const TIfoPart& table, std::int64_t sector);

private:
  std::int64_t loadBuffer();
  bool attach(TIfoPart& table, std::int64_t offset);
  std::vector<TIfoPart*> views();

  // As members of the derived class these tables are destroyed before the TIfoPart base that holds
  // the buffer, so a view never outlives the bytes it points into.
  std::unique_ptr<TPGC_Table> FFP_PGC_Table;
  std::unique_ptr<TVMG_PTT_SRPT_Table> FVMG_PTT_SRPT;
  std::unique_ptr<TMenu_Program_Chain_Table> FVMGM_PGCI_UT_Table;
  std::unique_ptr<TVMG_PTL_MAIT_Table> FVMG_PTL_MAIT_Table;
  std::unique_ptr<TVMG_VTS_ATRT_Table> FVMG_VTS_ATRT_Table;
  std::unique_ptr<TVMG_TXTDT_MG_Table> FVMG_TXTDT_MG_Table;
  std::unique_ptr<TCell_Address_Table> FVMGM_C_ADT_Table;
  std::unique_ptr<TVOBU_Address_Map> FVMGM_VOBU_ADMAP_Table;
  // Holds the menu attributes for manager and title-set files alike; there is no separate
  // title-set member for them.
  std::unique_ptr<TIFOVideoAttributes> FVMG_VOBS_Attributes;
  std::unique_ptr<TVTS_PTT_SRPT_Table> FVTS_PTT_SRPT;
  std::unique_ptr<TTitle_Program_Chain_Table> FVTS_PGCI_Table;
  std::unique_ptr<TMenu_Program_Chain_Table> FVTSM_PGCI_UT_Table;
  std::unique_ptr<TTime_Map> FVTS_TMAPTI_Table;
  std::unique_ptr<TCell_Address_Table> FVTSM_C_ADT_Table;
  std::unique_ptr<TVOBU_Address_Map> FVTSM_VOBU_ADMAP_Table;
  std::unique_ptr<TCell_Address_Table> FVTS_C_ADT_Table;
  std::unique_ptr<TVOBU_Address_Map> FVTS_VOBU_ADMAP_Table;
  std::unique_ptr<TIFOVideoAttributes> FVTS_VOBS_Attributes;
  std::string FFileName;
  std::uint8_t FTsIndex = 0;
  bool FDummyIfo = false;
};

// The text this system writes as the provider of the discs it authors.
inline constexpr const char* QvProviderId = "QUIVANDADVD";

// Update and GetIFO are virtual, so a derived class can replace how the folder is measured and
// where its navigation files come from. The position getters read stored arrays and compute
// nothing, so their values are as fresh as the last run that filled them.
class TTitleSetReAllocator
{
public:
  explicit TTitleSetReAllocator(const std::string& aPath);
  virtual ~TTitleSetReAllocator() = default;

  virtual void Update();
  // The caller owns the returned object.
  virtual std::unique_ptr<TIfo> GetIFO(int tsIndex);
  // Copies the stored list over s, discarding what s held before; it does not scan the folder
  // itself.
  void BuildDvdfileList(std::vector<std::string>& s) const { s = FFiles; }
  int CheckAndReallocate();
  bool GetLayerBreakCandidate(std::uint32_t minLba, std::uint32_t maxLba, std::uint32_t& proposedVobuOfs);

  std::int32_t GetFirstSectorOfVTS(int index) const { return FFirstSectorOfVTS[checked(index)]; }
  std::int32_t GetLastSectorOfVTS(int index) const { return FLastSectorOfVTS[checked(index)]; }
  std::int32_t GetLastSectorOfVTSI(int index) const { return FLastSectorOfVTSI[checked(index)]; }
  std::int32_t GetVTSM_VOBS_Size(int index) const { return FVTSM_VOBS_Size[checked(index)]; }
  std::int32_t TsCount() const { return FTsCount; }
  std::int32_t Total_size_Sector() const { return FTotal_size_Sector; }
  const std::string& Path() const { return FPath; }
  std::int32_t LayerBreakCell() const { return FLayerBreakCell; }
  double LayerBreakTime() const { return FLayerBreakTime; }
  bool CheckBlockBoundary = false;

private:
  // Turns the signed index of the getters into an array subscript; the arrays have 101 slots, so 0
  // to 100 are the valid values.
  std::size_t checked(int index) const;
  std::int32_t FLayerBreakCell = 0;
  double FLayerBreakTime = 0;
  std::string FPath;
  std::vector<std::string> FFiles;
  std::int32_t FTsCount = 0;
  // Parallel arrays: one index addresses the same title set in all four. The braces zero them, so
  // a slot that was never filled reads as 0 rather than as garbage.
  std::array<std::int32_t, 101> FVTSM_VOBS_Size{}, FFirstSectorOfVTS{}, FLastSectorOfVTS{},
      FLastSectorOfVTSI{};
  std::int32_t FTotal_size_Sector = 0;
};

// "VIDEO_TS.IFO" for 0, else "VTS_nn_0.IFO" (ext replaces "IFO" when given).
std::string DvdIfoName(int tsIndex, const std::string& ext = "IFO");

} // namespace qv
