/*
 * Loads, builds and repairs DVD-Video IFO files, and works out where their title sets lie on the
 * disc. A TIfo holds the whole file in one buffer, and its table views are placed on that buffer
 * by offset, so they are cleared before the buffer is replaced and attached again afterwards.
 * Loading ends in loadBuffer, which follows the pointers in the first sector; building runs the
 * other way, laying finished tables out behind that sector and writing the pointers.
 * TTitleSetReAllocator derives sector positions from the file sizes in a folder, and ReallocateVTS
 * compares them with those stored in an IFO. CheckAndReallocate applies that to a whole folder and
 * keeps IFO and BUP alike.
 */
#include "dvdvideo/ifo_file.h"

#include "foundation/log.h"
#include "platform/folder_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv {

namespace fs = std::filesystem;

namespace {

// An unreadable or missing file counts as 0 bytes, so the layout code can treat "absent" and
// "empty" alike without a separate test.
std::int64_t fileSize(const std::string& path)
{
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

bool fileExists(const std::string& path)
{
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// An empty path stays empty: adding the slash would turn the current folder into the root. Callers
// that need a folder put "." or "./" in its place.
std::string withDelimiter(std::string path)
{
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// Part 0 is the menu VOB of a title set and parts 1 to 9 its title VOBs: (3, 2) gives
// "VTS_03_2.VOB". The remainders keep the numbers to two digits and one. For title set 0 the part
// is ignored, as the manager has a single VOB.
std::string vobName(int tsIndex, int part)
{
  if (tsIndex <= 0) return "VIDEO_TS.VOB";
  char name[20];
  std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", tsIndex % 100, part % 10);
  return name;
}

// 0 when both files hold the same bytes.
int compareFiles(const std::string& a, const std::string& b)
{
  // A file that cannot be opened counts as different, which is how CheckAndReallocate comes to
  // write a missing BUP.
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return 1;
  std::istreambuf_iterator<char> ia(fa), ib(fb), end;
  while (ia != end && ib != end) {
    if (*ia != *ib) return 1;
    ++ia;
    ++ib;
  }
  return (ia == end && ib == end) ? 0 : 1;
}

// Strips spaces, NULs and control characters from both ends, since fixed-width fields are padded
// with them. The cast to unsigned keeps bytes above 127, which would be negative, and so count as
// blank, where char is signed.
std::string trimmedAnsi(std::span<const std::uint8_t> bytes)
{
  std::string s(bytes.begin(), bytes.end());
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.back()))
    s.pop_back();
  while (!s.empty() && blank(s.front()))
    s.erase(s.begin());
  return s;
}

} // namespace

// Index 0 or below names the manager's file; (1, "BUP") gives "VTS_01_0.BUP". The 0 before the dot
// is the same part number the menu VOB carries.
std::string DvdIfoName(int tsIndex, const std::string& ext)
{
  if (tsIndex <= 0) return "VIDEO_TS." + ext;
  char name[20];
  std::snprintf(name, sizeof name, "VTS_%02d_0.", tsIndex % 100);
  return name + ext;
}

// The views are created once and live as long as the TIfo; loading or building moves them over the
// buffer instead of making new ones.
TIfo::TIfo()
    : FFP_PGC_Table(std::make_unique<TPGC_Table>(this)),
      FVMG_PTT_SRPT(std::make_unique<TVMG_PTT_SRPT_Table>(this)),
      FVMGM_PGCI_UT_Table(std::make_unique<TMenu_Program_Chain_Table>(this)),
      FVMG_PTL_MAIT_Table(std::make_unique<TVMG_PTL_MAIT_Table>(this)),
      FVMG_VTS_ATRT_Table(std::make_unique<TVMG_VTS_ATRT_Table>(this)),
      FVMG_TXTDT_MG_Table(std::make_unique<TVMG_TXTDT_MG_Table>(this)),
      FVMGM_C_ADT_Table(std::make_unique<TCell_Address_Table>(this)),
      FVMGM_VOBU_ADMAP_Table(std::make_unique<TVOBU_Address_Map>(this)),
      FVMG_VOBS_Attributes(std::make_unique<TIFOVideoAttributes>(this)),
      FVTS_PTT_SRPT(std::make_unique<TVTS_PTT_SRPT_Table>(this)),
      FVTS_PGCI_Table(std::make_unique<TTitle_Program_Chain_Table>(this)),
      FVTSM_PGCI_UT_Table(std::make_unique<TMenu_Program_Chain_Table>(this)),
      FVTS_TMAPTI_Table(std::make_unique<TTime_Map>(this)),
      FVTSM_C_ADT_Table(std::make_unique<TCell_Address_Table>(this)),
      FVTSM_VOBU_ADMAP_Table(std::make_unique<TVOBU_Address_Map>(this)),
      FVTS_C_ADT_Table(std::make_unique<TCell_Address_Table>(this)),
      FVTS_VOBU_ADMAP_Table(std::make_unique<TVOBU_Address_Map>(this)),
      FVTS_VOBS_Attributes(std::make_unique<TIFOVideoAttributes>(this))
{
}

TIfo::~TIfo() = default;

// Loading, building and SetFps reach the views through this list. A view added to the class must
// be added here too, or it would keep its old base when the buffer is replaced and miss the frame
// rate.
std::vector<TIfoPart*> TIfo::views()
{
  return {FFP_PGC_Table.get(),       FVMG_PTT_SRPT.get(),          FVMGM_PGCI_UT_Table.get(),
          FVMG_PTL_MAIT_Table.get(), FVMG_VTS_ATRT_Table.get(),    FVMG_TXTDT_MG_Table.get(),
          FVMGM_C_ADT_Table.get(),   FVMGM_VOBU_ADMAP_Table.get(), FVMG_VOBS_Attributes.get(),
          FVTS_PTT_SRPT.get(),       FVTS_PGCI_Table.get(),        FVTSM_PGCI_UT_Table.get(),
          FVTS_TMAPTI_Table.get(),   FVTSM_C_ADT_Table.get(),      FVTSM_VOBU_ADMAP_Table.get(),
          FVTS_C_ADT_Table.get(),    FVTS_VOBU_ADMAP_Table.get(),  FVTS_VOBS_Attributes.get()};
}

void TIfo::SetFps(int value)
{
  TIfoPart::SetFps(value);
  for (auto* v : views())
    v->SetFps(value);
}

// Clipping to the buffer size lets this run on an empty or very short file, which then fails the
// comparison in GoodIFO.
std::string TIfo::Header() const
{
  auto d = Data();
  return trimmedAnsi(d.first(std::min<std::size_t>(12, d.size())));
}

void TIfo::SetVTS(bool v)
{
  if (Empty()) return;
  const char* text = v ? "DVDVIDEO-VTS" : "DVDVIDEO-VMG";
  for (std::size_t i = 0; i < 12; ++i)
    setChars(i, text[i]);
}

std::string TIfo::VMGProviderID() const
{
  if (!Has(64, 32)) return {};
  return trimmedAnsi(Data().subspan(64, 32));
}

// Fills the whole 32-byte field: longer text is cut, shorter text is padded with NULs so that
// nothing of a previous value remains.
void TIfo::SetVMGProviderID(const std::string& v)
{
  for (std::size_t i = 0; i < 32; ++i)
    setChars(i + 64, i < v.size() ? v[i] : '\0');
}

// The test to make after loading, since the load functions also return a non-zero size for a
// buffer that is no IFO. FDummyIfo makes a file with a good header but a table that could not be
// attached fail here as well.
bool TIfo::GoodIFO() const
{
  return TableSize() >= 2048 && Data().size() >= 2048 && GetBytes(32) == 0 &&
         (Header() == "DVDVIDEO-VTS" || Header() == "DVDVIDEO-VMG") && !FDummyIfo;
}

std::int64_t TIfo::LoadFromFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(SafeFormat(LocalisedText("Cannot open file \"%s\""), {path}));
  FFileName = path;
  FTsIndex = 0;
  // Takes the two characters eight from the end: "VTS_07_0.IFO" gives "07", so title set 7.
  // "VIDEO_TS.IFO" gives "O_", which are no digits, and the index stays 0 for the manager. ReadVOB
  // and ReallocateVTS depend on this index and on FFileName.
  if (path.size() >= 8) {
    std::string digits = path.substr(path.size() - 8, 2);
    if (std::isdigit(static_cast<unsigned char>(digits[0])) &&
        std::isdigit(static_cast<unsigned char>(digits[1])))
      FTsIndex = static_cast<std::uint8_t>(std::stoi(digits));
  }
  return LoadFromStream(in);
}

std::int64_t TIfo::LoadFromStream(std::istream& s)
{
  s.seekg(0, std::ios::end);
  // tellg gives -1 on a failed stream; the max below turns that into an empty load.
  std::int64_t size = s.tellg();
  s.seekg(0, std::ios::beg);
  return LoadFromIsoImageStream(s, std::max<std::int64_t>(size, 0));
}

// Reads from the stream's current position, so an IFO inside a disc image can be loaded once the
// caller has moved there.
std::int64_t TIfo::LoadFromIsoImageStream(std::istream& s, std::int64_t ifoSize)
{
  std::vector<std::uint8_t> bytes;
  if (ifoSize > 0 && ifoSize <= MaxFileSize) {
    bytes.resize(static_cast<std::size_t>(ifoSize));
    s.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(ifoSize));
    // A short read shrinks the buffer to what arrived. A pointer beyond the missing end is then
    // refused by attach instead of leading into zero bytes.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(s.gcount(), 0)));
  } else if (ifoSize > MaxFileSize) {
    // Keep the reader from taking an oversized file for an IFO at all.
    bytes.clear();
  }
  return LoadFromBytes(bytes);
}

// The common end of all load paths. Views are cleared before the buffer changes, and oversized
// input is replaced by an empty span. Returns 0 when the buffer cannot be allocated or a table
// does not attach, otherwise the table size, even if the header is wrong.
std::int64_t TIfo::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
  FDummyIfo = false;
  for (auto* v : views())
    v->ClearTableBase();
  if (bytes.size() > static_cast<std::size_t>(MaxFileSize)) bytes = {};
  if (!AllocTable(static_cast<std::int32_t>(bytes.size()))) return 0;
  std::copy(bytes.begin(), bytes.end(), Data().begin());
  return loadBuffer();
}

// Places a view on the buffer and keeps it there only if the table fits; a view that does not fit
// is cleared so that nobody reads through it. Offset 0 is not rejected here but handed to
// SetTableAtOffset, because a zero pointer stands for a table the file does not have.
bool TIfo::attach(TIfoPart& table, std::int64_t offset)
{
  if (offset < 0 || offset >= static_cast<std::int64_t>(Data().size())) {
    // A pointer past the end of the file: the file is damaged, not just short of a table.
    if (offset != 0) return false;
  }
  if (!table.SetTableAtOffset(offset)) return false;
  if (!table.Fits()) {
    table.ClearTableBase();
    return false;
  }
  return true;
}

std::int64_t TIfo::loadBuffer()
{
  // Without a good header the pointers mean nothing, so no view is attached and the raw size is
  // returned.
  if (!GoodIFO()) return TableSize();
  std::vector<std::pair<TIfoPart*, std::int64_t>> order;
  // Pointers in the header count 2048-byte sectors: a stored 3 is byte 6144.
  auto sector = [&](std::size_t at) { return std::int64_t(GetDWords(at)) * 2048; };
  if (VTS()) {
    // In a title set the attributes at 256 describe the menu VOB and those at 512 the title VOBs,
    // so the view named VMG serves the menus here too. The frame rate has to be known before the
    // tables below are attached, and it follows the title video.
    FVMG_VOBS_Attributes->SetTableAtOffset(256);
    FVTS_VOBS_Attributes->SetTableAtOffset(512);
    SetFps(FVTS_VOBS_Attributes->Standard() == 1 ? 25 : 30);
    order = {{FVTS_PTT_SRPT.get(), sector(200)},       {FVTS_PGCI_Table.get(), sector(204)},
             {FVTSM_PGCI_UT_Table.get(), sector(208)}, {FVTS_TMAPTI_Table.get(), sector(212)},
             {FVTSM_C_ADT_Table.get(), sector(216)},   {FVTSM_VOBU_ADMAP_Table.get(), sector(220)},
             {FVTS_C_ADT_Table.get(), sector(224)},    {FVTS_VOBU_ADMAP_Table.get(), sector(228)}};
  } else {
    FVMG_VOBS_Attributes->SetTableAtOffset(256);
    FVTS_VOBS_Attributes->ClearTableBase();
    SetFps(FVMG_VOBS_Attributes->Standard() == 1 ? 25 : 30);
    // The first-play chain is the exception in this list: its pointer is a byte offset, not a
    // sector, so it is used as it stands.
    order = {{FVMG_PTT_SRPT.get(), sector(196)},       {FFP_PGC_Table.get(), std::int64_t(FP_PGC_Start())},
             {FVMGM_PGCI_UT_Table.get(), sector(200)}, {FVMG_PTL_MAIT_Table.get(), sector(204)},
             {FVMG_VTS_ATRT_Table.get(), sector(208)}, {FVMG_TXTDT_MG_Table.get(), sector(212)},
             {FVMGM_C_ADT_Table.get(), sector(216)},   {FVMGM_VOBU_ADMAP_Table.get(), sector(220)}};
  }
  // The first table that fails marks the whole file as a dummy and ends the loop; the tables after
  // it stay cleared.
  for (auto& [table, offset] : order) {
    if (!attach(*table, offset)) {
      FDummyIfo = true;
      break;
    }
  }
  return FDummyIfo ? 0 : TableSize();
}

namespace {

// write may take only part of the data, so the rest is offered again, and a call interrupted by a
// signal is repeated. A result of 0 counts as failure, since retrying it could loop forever.
bool writeWhole(int fd, std::string_view data)
{
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

void TIfo::SaveToFile(const std::string& path)
{
  // The content is complete in memory before the file is opened, because opening truncates it; an
  // exception while producing the bytes leaves the old file as it was.
  std::ostringstream bytes;
  SaveToStream(bytes);
  // Inside the run's output folder the file goes through the folder's descriptor, never a link.
  const int fd = OpenOutputPath(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) throw std::runtime_error(SafeFormat(LocalisedText("Cannot create file \"%s\""), {path}));
  FFileName = path;
  const bool written = writeWhole(fd, bytes.view());
  // close can report a write error that was held back, so its result counts as much as that of the
  // writes. It is called even after a failed write, to give the descriptor back.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed)
    throw std::runtime_error(SafeFormat(LocalisedText("Cannot write file \"%s\""), {path}));
}

// Copies a finished table into the buffer and zeroes the rest of its last sector. Sector 0 is
// refused because it holds the header, and a sector beyond the buffer is ignored, so the buffer
// must have its full size before this is called.
void TIfo::CopyTableToSector(const TIfoPart& table, std::int64_t sector)
{
  if (table.Empty() || sector <= 0) return;
  std::size_t at = static_cast<std::size_t>(sector) * 2048;
  auto d = Data();
  if (at >= d.size()) return;
  auto src = table.TableBytes();
  std::size_t n = std::min(src.size(), d.size() - at);
  std::copy_n(src.begin(), n, d.begin() + static_cast<std::ptrdiff_t>(at));
  std::size_t end =
      std::min<std::size_t>(d.size(), static_cast<std::size_t>(AlignUp2048(std::int64_t(at + n))));
  std::fill(d.begin() + static_cast<std::ptrdiff_t>(at + n), d.begin() + static_cast<std::ptrdiff_t>(end), 0);
}

namespace {

// One table on its way into a new IFO: the source (null when the IFO goes without it), the byte
// offset of its pointer in the header, and the view to attach. placeTables fills in the sector.
struct Placed
{
  TIfoPart* table;
  std::size_t pointer;
  TIfoPart* view;
  std::int64_t sector = 0;
};

} // namespace

// Lays the tables out one after another from sector 1, behind the header, and writes their
// pointers; a null table gets pointer 0. Returns the total number of sectors. Tables of 3000 and
// 100 bytes go to sectors 1 and 3, and the result is 4.
static std::int64_t placeTables(TIfo& ifo, std::vector<Placed>& tables)
{
  std::int64_t sector = 1;
  for (auto& t : tables) {
    if (!t.table) {
      ifo.setDWords(t.pointer, 0);
      continue;
    }
    t.sector = sector;
    ifo.setDWords(t.pointer, static_cast<std::uint32_t>(sector));
    sector += AlignUp2048(std::max(t.table->TableSize(), 0)) / 2048;
  }
  return sector;
}

// Builds a manager IFO from finished tables, any of which may be null. The header sector comes
// first, since the pointers are written into it, and the first-play chain goes at byte 1024 of
// that same sector.
bool TIfo::AllocVMGFromMultiTables(int fpCmdCount, TVMG_PTT_SRPT_Table* aVMG_PTT_SRPT,
                                   TVMG_VTS_ATRT_Table* aVMG_VTS_ATRT, TCell_Address_Table* aVMG_C_ADT,
                                   TVOBU_Address_Map* aVMG_VOBU_ADMAP,
                                   TMenu_Program_Chain_Table* aVMG_PGCI_UT)
{
  FDummyIfo = false;
  for (auto* v : views())
    v->ClearTableBase();
  AllocTable(0);
  if (!AllocTable(2048)) return false;
  SetVTS(false);
  std::vector<Placed> tables{{aVMG_PTT_SRPT, 196, FVMG_PTT_SRPT.get()},
                             {aVMG_PGCI_UT, 200, FVMGM_PGCI_UT_Table.get()},
                             {aVMG_VTS_ATRT, 208, FVMG_VTS_ATRT_Table.get()},
                             {aVMG_C_ADT, 216, FVMGM_C_ADT_Table.get()},
                             {aVMG_VOBU_ADMAP, 220, FVMGM_VOBU_ADMAP_Table.get()}};
  std::int64_t sectors = placeTables(*this, tables);
  // The size is known only now that the tables are placed. The buffer has to grow before the
  // copying below, and the header with its new pointers must survive the growth.
  AllocTable(static_cast<std::int32_t>(sectors * 2048));
  SetLastIfoSector(static_cast<std::uint32_t>(sectors - 1));
  setBytes(33, 0x11);
  for (auto& t : tables)
    if (t.table) {
      CopyTableToSector(*t.table, t.sector);
      t.view->SetTableAtOffset(t.sector * 2048);
    }
  SetVMGRegionMask(0x40);
  SetVMGNumberOfVolumes(1);
  SetVMGVolumeNumber(1);
  SetVMGDiscSide(1);
  SetVMGNumberOfTitleSets(1);
  SetVMGProviderID(QvProviderId);
  FVMG_VOBS_Attributes->SetTableAtOffset(256);
  SetFP_PGC_Start(1024);
  FFP_PGC_Table->SetFps(FFps);
  FFP_PGC_Table->SetTableAtOffset(1024);
  // Taken before the commands are added, so it is the length of the chain without them. With 236
  // bytes here and a command table ending at 31, the end byte becomes 1024 + 236 + 31 = 1291.
  std::int64_t fixed = FFP_PGC_Table->TableSize();
  FFP_PGC_Table->BuildInPlaceFirstPlayPGC(fpCmdCount);
  SetVMGI_MAT_EndByte(static_cast<std::uint32_t>(fixed + FFP_PGC_Table->CtEndAddress() + 1024));
  // Re-parse so the view's size covers the commands just written.
  FFP_PGC_Table->SetTableAtOffset(1024);
  return true;
}

// Does for a title set what AllocVMGFromMultiTables does for the manager. There is no first-play
// chain, and the header claims its whole sector, hence the end byte 2047.
bool TIfo::AllocVTSFromMultiTables(TVTS_PTT_SRPT_Table* aVTS_PTT_SRPT, TTitle_Program_Chain_Table* aVTS_PGCI,
                                   TMenu_Program_Chain_Table* aVTSM_PGCI_UT, TTime_Map* aVTS_TMAPTI,
                                   TCell_Address_Table* aVTSM_C_ADT, TVOBU_Address_Map* aVTSM_VOBU_ADMAP,
                                   TCell_Address_Table* aVTS_C_ADT, TVOBU_Address_Map* aVTS_VOBU_ADMAP)
{
  FDummyIfo = false;
  for (auto* v : views())
    v->ClearTableBase();
  AllocTable(0);
  if (!AllocTable(2048)) return false;
  SetVTS(true);
  std::vector<Placed> tables{
      {aVTS_PTT_SRPT, 200, FVTS_PTT_SRPT.get()},       {aVTS_PGCI, 204, FVTS_PGCI_Table.get()},
      {aVTSM_PGCI_UT, 208, FVTSM_PGCI_UT_Table.get()}, {aVTS_TMAPTI, 212, FVTS_TMAPTI_Table.get()},
      {aVTSM_C_ADT, 216, FVTSM_C_ADT_Table.get()},     {aVTSM_VOBU_ADMAP, 220, FVTSM_VOBU_ADMAP_Table.get()},
      {aVTS_C_ADT, 224, FVTS_C_ADT_Table.get()},       {aVTS_VOBU_ADMAP, 228, FVTS_VOBU_ADMAP_Table.get()}};
  std::int64_t sectors = placeTables(*this, tables);
  AllocTable(static_cast<std::int32_t>(sectors * 2048));
  SetLastIfoSector(static_cast<std::uint32_t>(sectors - 1));
  setBytes(33, 0x11);
  for (auto& t : tables)
    if (t.table) {
      CopyTableToSector(*t.table, t.sector);
      t.view->SetTableAtOffset(t.sector * 2048);
    }
  SetVTS_MAT_EndByte(2047);
  FVMG_VOBS_Attributes->SetTableAtOffset(256);
  FVTS_VOBS_Attributes->SetTableAtOffset(512);
  return true;
}

// Sectors taken by the manager or one title set: its VOBs plus the IFO twice, for the BUP is an
// equal copy. Dividing by 1024 is that doubling: a table of 4096 bytes gives 4, two sectors for
// each file.
std::int64_t TIfo::TotalDomainSectorSize(const std::string& folder) const
{
  std::string dir = withDelimiter(folder);
  std::int64_t bytes = 0;
  if (FTsIndex != 0) {
    bytes += fileSize(dir + vobName(FTsIndex, 0));
    // Title parts are numbered without gaps, so the first missing number ends the set.
    for (int part = 1; part < 10 && fileExists(dir + vobName(FTsIndex, part)); ++part)
      bytes += fileSize(dir + vobName(FTsIndex, part));
  } else {
    bytes += fileSize(dir + "VIDEO_TS.VOB");
  }
  return bytes / 2048 + TableSize() / 1024;
}

std::uint32_t TIfo::VobuSectorAtTime(bool inMenu, double timeStampDays) const
{
  auto& self = const_cast<TIfo&>(*this);
  TVOBU_Address_Map* map;
  const TIFOVideoAttributes* attributes;
  if (!VTS()) {
    map = &self.VMGM_VOBU_ADMAP_Table();
    attributes = &VMG_VOBS_Attributes();
  } else {
    map = inMenu ? &self.VTSM_VOBU_ADMAP_Table() : &self.VTS_VOBU_ADMAP_Table();
    attributes = inMenu ? &VMG_VOBS_Attributes() : &VTS_VOBS_Attributes();
  }
  int count = map->Count();
  if (count <= 0) return 0;
  double seconds = timeStampDays * 86400.0;
  double index = attributes->Standard() == 1 ? seconds / 0.48 : seconds / (15 / 29.97);
  std::int64_t i = index <= 0 ? 0 : static_cast<std::int64_t>(std::min(index, 2.0e9));
  if (i >= count) i = count - 1;
  return map->VOBUStartingSectorWithinVob(static_cast<int>(i));
}

// The reverse of the estimate in VobuSectorAtTime, in days: 7500 PAL VOBUs are 7500 * 12 / 25 =
// 3600 s, or 1/24 day.
double TIfo::RoughtDuration() const
{
  auto& self = const_cast<TIfo&>(*this);
  int count = VTS() ? self.VTS_VOBU_ADMAP_Table().Count() : self.VMGM_VOBU_ADMAP_Table().Count();
  const auto& attributes = VTS() ? VTS_VOBS_Attributes() : VMG_VOBS_Attributes();
  double seconds = attributes.Standard() == 1 ? count * 12.0 / 25.0 : count * 15.0 / 29.97;
  return seconds / 86400.0;
}

// Reads from the title VOBs as if they were one file; relativeSector counts from the start of part
// 1, while count and the result are bytes. The menu VOB of a title set is left out. The result is
// smaller than count when the VOBs end first.
std::int64_t TIfo::ReadVOB(std::int64_t relativeSector, std::uint8_t* data, std::int64_t count) const
{
  if (!data || count <= 0 || relativeSector < 0) return 0;
  std::string dir = fs::path(FFileName).parent_path().string();
  dir = withDelimiter(dir.empty() ? "." : dir);
  std::vector<std::string> parts;
  if (FTsIndex == 0) {
    parts.push_back(dir + "VIDEO_TS.VOB");
  } else {
    for (int part = 1; part < 10 && fileExists(dir + vobName(FTsIndex, part)); ++part)
      parts.push_back(dir + vobName(FTsIndex, part));
  }
  std::int64_t position = relativeSector * 2048, done = 0;
  for (const auto& p : parts) {
    std::int64_t size = fileSize(p);
    // Whole parts before the position are skipped. If part 1 has 10 sectors, sector 12 starts at
    // byte 24576 - 20480 = 4096 of part 2. Later parts are read from their start.
    if (position >= size) {
      position -= size;
      continue;
    }
    std::ifstream in(p, std::ios::binary);
    in.seekg(position);
    in.read(reinterpret_cast<char*>(data + done), std::min(count - done, size - position));
    done += in.gcount();
    position = 0;
    if (done >= count) break;
  }
  return done;
}

// Compares the sector positions stored in this IFO with the folder's real layout and corrects them
// in memory; saving is up to the caller. Needs an IFO loaded by path, because folder and title set
// come from there. True means that at least one value differed.
bool TIfo::ReallocateVTS()
{
  TTitleSetReAllocator layout(fs::path(FFileName).parent_path().string());
  bool changed = false;
  // changed stays set once a value differs, so the fields after it are written whatever they hold.
  // The order of the calls below therefore matters.
  auto update = [&](std::uint32_t current, std::uint32_t wanted, auto setter, bool always) {
    if (current != wanted) changed = true;
    if (changed || always) setter(wanted);
  };
  int n = VTS() ? FTsIndex : 0;
  if (n < 0 || n > layout.TsCount()) return false;
  auto newIfoLast = static_cast<std::uint32_t>(layout.GetLastSectorOfVTSI(n));
  update(
      LastIfoSector(), newIfoLast, [&](std::uint32_t v) { SetLastIfoSector(v); }, !VTS());
  // A start of 0 says there is no such VOB, so by itself it is no difference and is left alone
  // while everything before it agreed.
  auto startRule = [&](std::uint32_t current, std::uint32_t wanted, auto setter) {
    if (changed || (current != 0 && current != wanted)) {
      changed = true;
      setter(wanted);
    }
  };
  // The menu VOB follows the IFO directly and the title VOBs follow the menu. An IFO ending at
  // sector 19 and a menu of 100 sectors give starts of 20 and 120.
  startRule(StartSectorOfMenuVob(), newIfoLast + 1, [&](std::uint32_t v) { SetStartSectorOfMenuVob(v); });
  if (VTS()) {
    startRule(StartSectorOfTitleVob(),
              newIfoLast + 1 + static_cast<std::uint32_t>(layout.GetVTSM_VOBS_Size(n)),
              [&](std::uint32_t v) { SetStartSectorOfTitleVob(v); });
    update(
        LastSector(),
        static_cast<std::uint32_t>(layout.GetLastSectorOfVTS(n) - layout.GetFirstSectorOfVTS(n)),
        [&](std::uint32_t v) { SetLastSector(v); }, true);
  } else {
    update(
        LastSector(), static_cast<std::uint32_t>(layout.GetLastSectorOfVTS(0)),
        [&](std::uint32_t v) { SetLastSector(v); }, true);
    auto& titles = VMG_PTT_SRPT();
    if (!titles.Empty()) {
      // The Has test stops at the end of the table's bytes, in case the title count promises more
      // 12-byte entries than are there.
      for (int t = 0; t < titles.NumberOfTitles() && titles.Has(8 + 12 * std::size_t(t), 12); ++t) {
        int vts = titles.VideoTitleSetNumber(t);
        auto wanted =
            static_cast<std::uint32_t>(vts <= layout.TsCount() ? layout.GetFirstSectorOfVTS(vts) : 0);
        update(
            titles.TitleSetStartingSector(t), wanted,
            [&](std::uint32_t v) { titles.SetTitleSetStartingSector(t, v); }, true);
      }
    }
  }
  return changed;
}

// ---- folder layout ----

TTitleSetReAllocator::TTitleSetReAllocator(const std::string& aPath) : FPath(withDelimiter(aPath))
{
  if (FPath.empty()) FPath = "./";
  TTitleSetReAllocator::Update();
}

// Throws for an index outside the scanned range. FTsCount itself is accepted, as Update fills an
// entry for it.
std::size_t TTitleSetReAllocator::checked(int index) const
{
  if (index < 0 || index > FTsCount || index > 100) throw std::out_of_range("Index of of bounds");
  return static_cast<std::size_t>(index);
}

// Lays the files out in disc order: IFO, menu VOB, title VOBs, BUP, first for the manager, then
// for each title set. The BUP is counted as large as its IFO. With a manager IFO of 5 sectors and
// a VOB of 10, the manager ends at 2 * 5 + 10 - 1 = 19 and title set 1 starts at 20.
void TTitleSetReAllocator::Update()
{
  auto sectors = [&](const std::string& name) {
    return static_cast<std::int32_t>(fileSize(FPath + name) / 2048);
  };
  FFiles.clear();
  FTotal_size_Sector = 0;
  FVTSM_VOBS_Size.fill(0);
  FFirstSectorOfVTS.fill(0);
  FLastSectorOfVTS.fill(0);
  FLastSectorOfVTSI.fill(0);
  std::int32_t i = sectors("VIDEO_TS.IFO"), v = sectors("VIDEO_TS.VOB");
  FTotal_size_Sector += 2 * i + v;
  if (i > 0) FFiles.push_back(FPath + "VIDEO_TS.IFO");
  if (v > 0) FFiles.push_back(FPath + "VIDEO_TS.VOB");
  if (fileSize(FPath + "VIDEO_TS.BUP") > 0) FFiles.push_back(FPath + "VIDEO_TS.BUP");
  FLastSectorOfVTSI[0] = i - 1;
  FFirstSectorOfVTS[0] = 0;
  FLastSectorOfVTS[0] = 2 * i + v - 1;
  FVTSM_VOBS_Size[0] = v;
  FTsCount = 0;
  for (;;) {
    int n = ++FTsCount;
    std::string ifo = DvdIfoName(n);
    i = sectors(ifo);
    if (i > 0) FFiles.push_back(FPath + ifo);
    std::int32_t m = sectors(vobName(n, 0));
    if (m > 0) FFiles.push_back(FPath + vobName(n, 0));
    FVTSM_VOBS_Size[n] = m;
    v = m;
    for (int k = 1; k < 10 && fileExists(FPath + vobName(n, k)); ++k) {
      v += sectors(vobName(n, k));
      FFiles.push_back(FPath + vobName(n, k));
    }
    FTotal_size_Sector += 2 * i + v;
    if (fileSize(FPath + DvdIfoName(n, "BUP")) > 0) FFiles.push_back(FPath + DvdIfoName(n, "BUP"));
    FFirstSectorOfVTS[n] = FLastSectorOfVTS[n - 1] + 1;
    FLastSectorOfVTSI[n] = i - 1;
    FLastSectorOfVTS[n] = FFirstSectorOfVTS[n] + 2 * i + v - 1;
    // The scan ends at the first number with neither IFO nor VOB, or at 99. In the first case
    // FTsCount is the number of that empty entry, one past the last title set.
    if ((i == 0 && v == 0) || FTsCount >= 99) break;
  }
}

std::unique_ptr<TIfo> TTitleSetReAllocator::GetIFO(int tsIndex)
{
  auto ifo = std::make_unique<TIfo>();
  ifo->LoadFromFile(FPath + DvdIfoName(tsIndex));
  return ifo;
}

// Corrects the IFO and BUP of the manager and the title sets on disk. Returns how many pairs were
// written, or -1 if any of them threw; the others are still handled in that case.
int TTitleSetReAllocator::CheckAndReallocate()
{
  int result = 0;
  bool failed = false;
  auto handle = [&](int n) {
    std::string ifoPath = FPath + DvdIfoName(n), bupPath = FPath + DvdIfoName(n, "BUP");
    TIfo ifo;
    ifo.LoadFromFile(ifoPath);
    // A damaged IFO is replaced by its BUP in memory. If neither is good the set is skipped, not
    // counted as failed.
    if (!ifo.GoodIFO()) {
      if (!fileExists(bupPath)) return;
      ifo.LoadFromFile(bupPath);
      if (!ifo.GoodIFO()) return;
    }
    // ReallocateVTS takes the folder and title set from the name of the file loaded.
    std::string loaded = ifo.FileName();
    if (ifo.ReallocateVTS()) {
      ifo.SaveToFile(ifoPath);
      ifo.SaveToFile(bupPath);
      ++result;
    } else if (compareFiles(ifoPath, bupPath) != 0) {
      ifo.SaveToFile(bupPath);
      ifo.SaveToFile(ifoPath);
      ++result;
    }
  };
  try {
    if (fileExists(FPath + "VIDEO_TS.IFO")) handle(0);
  } catch (const std::exception&) {
    failed = true;
  }
  bool missedOne = false;
  for (int n = 1; n < 100; ++n) {
    if (!fileExists(FPath + DvdIfoName(n))) {
      // One missing number is tolerated; two in a row end the search.
      if (missedOne) break;
      missedOne = true;
      continue;
    }
    missedOne = false;
    try {
      handle(n);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  return failed ? -1 : result;
}

// Looks for a VOBU start in [minLba, maxLba) where the disc may change layers, as a sector counted
// from the start of the layout. Cell starts are preferred; other VOBUs are tried when the title
// set has no admissible cell. On success the cell number and time are kept in the object too; on
// failure proposedVobuOfs is left untouched.
bool TTitleSetReAllocator::GetLayerBreakCandidate(std::uint32_t minLba, std::uint32_t maxLba,
                                                  std::uint32_t& proposedVobuOfs)
{
  auto admissible = [&](std::uint32_t c) {
    return minLba <= c && c < maxLba && (!CheckBlockBoundary || c % 16 == 0);
  };
  int found = 0;
  std::int64_t bestMeasure = 0;
  std::uint32_t bestSector = 0;
  for (int i = 1; i < FTsCount; ++i) {
    auto inSet = [&](std::uint32_t lba) {
      return lba >= std::uint32_t(FFirstSectorOfVTS[i]) && lba < std::uint32_t(FLastSectorOfVTS[i]) + 1u;
    };
    if (!inSet(minLba) && !inSet(maxLba)) continue;
    std::unique_ptr<TIfo> ifo;
    try {
      ifo = GetIFO(i);
    } catch (const std::exception&) {
      continue; // a title set without a readable IFO offers no break point
    }
    if (!ifo->GoodIFO()) continue;
    // First sector of the title VOBs, to which map and cell sectors are relative. A set at 20 with
    // a 10-sector IFO and a 100-sector menu gives 20 + 9 + 1 + 100 = 130.
    std::uint32_t titleStart =
        std::uint32_t(FFirstSectorOfVTS[i] + FLastSectorOfVTSI[i] + 1 + FVTSM_VOBS_Size[i]);
    auto& map = ifo->VTS_VOBU_ADMAP_Table();
    int last = map.Count() - 1;
    // Sectors between the neighbouring VOBU starts on both sides; a small value means little data
    // around the break. For starts 0, 200, 350 and 600, entry 2 measures 150 + 250 = 400.
    auto measureAt = [&](int x, bool firstIsStart) -> std::int64_t {
      std::int64_t s = map.VOBUStartingSectorWithinVob(x);
      std::int64_t before = x > 0 ? s - map.VOBUStartingSectorWithinVob(x - 1) : (firstIsStart ? s : 0);
      std::int64_t after = x < last ? std::int64_t(map.VOBUStartingSectorWithinVob(x + 1)) - s : 0;
      return before + after;
    };
    auto consider = [&](std::int64_t measure, std::uint32_t c, int cell, double time) {
      // The smallest measure wins and the earlier candidate wins a tie. A measure of 0 means
      // unknown, as for a cell start missing from the VOBU map, so the next candidate replaces it.
      if (found == 0 || bestMeasure == 0 || measure < bestMeasure) {
        bestMeasure = measure;
        bestSector = c;
        FLayerBreakCell = cell;
        FLayerBreakTime = time;
      }
      ++found;
    };
    bool cellFound = false;
    auto& cells = ifo->VTS_C_ADT_Table();
    int cellCount = cells.NumberOfCells();
    for (int e = 0; e < cellCount && cells.Has(8 + 12 * std::size_t(e), 12); ++e) {
      std::uint32_t start = cells.StartingSectorWithinVOB(e);
      std::uint32_t c = titleStart + start;
      if (!admissible(c)) continue;
      cellFound = true;
      int x = map.IndexOf(start);
      std::int64_t measure = x >= 0 ? measureAt(x, true) : 0;
      consider(measure, c, e + 1, ifo->VTS_TMAPTI_Table().TimeAtSector(start));
    }
    if (!cellFound) {
      // Candidates found this way belong to no cell start, so cell and time are stored as 0.
      for (int x = 0; x <= last; ++x) {
        std::uint32_t c = titleStart + map.VOBUStartingSectorWithinVob(x);
        if (admissible(c)) consider(measureAt(x, false), c, 0, 0);
      }
    }
    if (found > 0 && bestSector > 0) {
      proposedVobuOfs = bestSector;
      return true;
    }
  }
  return false;
}

} // namespace qv
