/*
 * Turns a VIDEO_TS folder into a DVD-Video disc image that carries ISO 9660, Joliet and UDF 1.02
 * structures over one shared copy of the files. The constructor does the checking and planning: it
 * collects the files, places them by what their IFOs declare, then gives every descriptor and
 * directory its sector. Writing builds the metadata in memory from that plan, sends it out, and
 * follows it with the file contents, zeros for the gaps and a closing anchor. File positions are
 * first counted from the start of the video area and become absolute sectors at the end of
 * planning; UDF structures inside the partition use block numbers counted from PartitionStart
 * instead. Failures are thrown as TDvdImageError, and a partly written file is removed where that
 * is allowed.
 */
#include "burn/dvd_image_writer.h"

#include "dvdvideo/ifo_file.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t SectorBytes = DvdSectorSize;
constexpr std::uint32_t AnchorSector = 256;
// Block 0 of the UDF partition is the sector right after the anchor. A block number plus this
// gives the sector, and a file's sector minus this gives its block.
constexpr std::uint32_t PartitionStart = 257;
// Each sequence has 16 sectors reserved, 32 to 47 and 48 to 63, of which the first six are filled.
// The integrity descriptor follows at 64, so a longer sequence would run into it.
constexpr std::uint32_t MainVdsSector = 32, ReserveVdsSector = 48, VdsSectors = 16;
constexpr std::uint32_t IntegritySector = 64;
// VIDEO_TS gets 16 and AUDIO_TS 17, while the root has 0. Files start at 16 plus the number of
// directories, which counts the root.
constexpr std::uint32_t FirstUniqueId = 16;
// Largest short_ad length that is a whole number of blocks.
constexpr std::uint32_t MaxExtentBytes = (1u << 30) - SectorBytes;
// A whole number of sectors (2048 of them), so that a piece of zeros measured in sectors can fill
// the buffer exactly.
constexpr std::size_t CopyBufferBytes = 4 * 1024 * 1024;
// Bytes one in-kernel copy call moves: large, yet progress and cancel are seen often.
constexpr std::size_t DirectCopyBytes = 32 * 1024 * 1024;

// The failure, its text in the program's language.
[[noreturn]] void fail(TDvdImageFailure failure, std::string_view fmt, FormatArgs args = {})
{
  throw TDvdImageError(failure, SafeFormat(LocalisedText(fmt), args));
}

// ---- byte views ------------------------------------------------------------------------

struct TBytes
{
  // A view, not an owner: the memory behind it must outlive it and must not move. The setters are
  // const because they change the bytes viewed, not the view.
  std::span<std::uint8_t> b;
  std::uint8_t* at(std::size_t offset, std::size_t count) const
  {
    // The setters reach memory through this check, so a wrong offset throws instead of spilling
    // into the next sector of the image.
    if (offset + count > b.size()) throw std::out_of_range("descriptor field outside its sector");
    return b.data() + offset;
  }
  void u8(std::size_t o, unsigned v) const { *at(o, 1) = std::uint8_t(v); }
  void le16(std::size_t o, unsigned v) const
  {
    auto* p = at(o, 2);
    p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
  }
  void le32(std::size_t o, std::uint32_t v) const
  {
    auto* p = at(o, 4);
    for (int i = 0; i < 4; ++i)
      p[i] = std::uint8_t(v >> (8 * i));
  }
  void le64(std::size_t o, std::uint64_t v) const
  {
    auto* p = at(o, 8);
    for (int i = 0; i < 8; ++i)
      p[i] = std::uint8_t(v >> (8 * i));
  }
  void be16(std::size_t o, unsigned v) const
  {
    auto* p = at(o, 2);
    p[0] = std::uint8_t(v >> 8), p[1] = std::uint8_t(v);
  }
  void be32(std::size_t o, std::uint32_t v) const
  {
    auto* p = at(o, 4);
    for (int i = 0; i < 4; ++i)
      p[i] = std::uint8_t(v >> (24 - 8 * i));
  }
  // ISO 9660 records many numbers in both byte orders, little-endian first: both16 of 1 gives 01
  // 00 00 01 and takes four bytes, both32 takes eight.
  void both16(std::size_t o, unsigned v) const { le16(o, v), be16(o + 2, v); }
  void both32(std::size_t o, std::uint32_t v) const { le32(o, v), be32(o + 4, v); }
  void text(std::size_t o, std::string_view s) const { std::memcpy(at(o, s.size()), s.data(), s.size()); }
  void fill(std::size_t o, std::size_t n, std::uint8_t v) const { std::memset(at(o, n), v, n); }
  // Offsets in the result start at zero again, and its bounds are those of the part, not of the
  // whole.
  TBytes sub(std::size_t o, std::size_t n) const { return {std::span(at(o, n), n)}; }
};

// ---- names ---------------------------------------------------------------------------

std::u16string decodeUtf8(const std::string& s)
{
  // Gives one char16_t for each character decoded. "é" is C3 A9: the lead byte leaves 3, then 3 *
  // 64 + 0x29 makes 0xE9.
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp = c;
    // The high bits of the lead byte tell how many bytes follow it; -1 marks a byte that cannot
    // start a character, such as a stray continuation byte.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A bad lead byte, or a sequence the string ends within, costs one byte and gives '_'.
    // Decoding goes on at the next byte, so the leftovers of a cut sequence become '_' one by one.
    if (extra < 0 || i + extra >= s.size()) {
      cp = '_', extra = 0;
    } else if (extra > 0) {
      cp = c & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Characters beyond 16 bits would need a surrogate pair. Replacing them keeps one unit per
    // character, so the name can later be cut at any length without splitting a pair.
    out.push_back(cp > 0xFFFF || (cp >= 0xD800 && cp < 0xE000) ? u'_' : char16_t(cp));
    i += 1 + extra;
  }
  return out;
}

// An OSTA CS0 dstring of a field of `size` bytes: 8-bit when every character fits, else
// UTF-16BE; the last byte holds the used length.
void dstring(TBytes b, std::size_t o, std::size_t size, const std::u16string& name)
{
  bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
  // Two bytes of the field are taken by the leading compression code and the trailing length: a
  // 32-byte field holds 30 narrow characters or 15 wide ones. Longer names are cut.
  std::size_t room = wide ? (size - 2) / 2 : size - 2;
  std::size_t n = std::min(name.size(), room);
  // An empty name leaves the field untouched, which in the zeroed image means all zeros, length
  // included.
  if (n == 0) return;
  b.u8(o, wide ? 16 : 8);
  for (std::size_t i = 0; i < n; ++i) {
    if (wide)
      b.be16(o + 1 + 2 * i, name[i]);
    else
      b.u8(o + 1 + i, name[i]);
  }
  // The length counts the compression code too: "DVD" in a 32-byte field is 8, 'D', 'V', 'D',
  // zeros, and 4 in the last byte.
  b.u8(o + size - 1, 1 + n * (wide ? 2 : 1));
}

// A file identifier (d-string without length byte); returns its length.
std::vector<std::uint8_t> cs0Name(const std::string& ascii)
{
  // The leading 8 says one byte per character. That holds because the names passed in are the two
  // folder names and those isDvdName accepts; layout() counts on exactly one extra byte here.
  std::vector<std::uint8_t> out{8};
  out.insert(out.end(), ascii.begin(), ascii.end());
  return out;
}

// The capital ASCII letters a Latin letter is written with once its accents are off ("é" is
// "E", "Œ" is "OE"); empty for any other character.
std::string_view latinBase(char16_t c)
{
  // U+00C0 .. U+017F, one letter each, 64 a row; '#' marks those written with two, '_' the
  // signs.
  static constexpr std::string_view kBase =
      "AAAAAA#CEEEEIIIIDNOOOOO_OUUUUY##AAAAAA#CEEEEIIIIDNOOOOO_OUUUUY#Y"
      "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIII##JJKKKLLLLLLL"
      "LLLNNNNNNNNNOOOOOO##RRRRRRSSSSSSSSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";
  if (c < 0xC0 || c >= 0xC0 + kBase.size()) return {};
  // These cases cover each '#' in the table and must come before the lookup, or a '#' would end up
  // in the volume identifier.
  switch (c) {
  case u'\u00C6':
  case u'\u00E6':
    return "AE";
  case u'\u00DE':
  case u'\u00FE':
    return "TH";
  case u'\u00DF':
    return "SS";
  case u'\u0132':
  case u'\u0133':
    return "IJ";
  case u'\u0152':
  case u'\u0153':
    return "OE";
  default:
    break;
  }
  // The table is indexed from U+00C0: "é" is U+00E9, which gives position 41, an 'E'.
  const std::string_view base = kBase.substr(c - 0xC0, 1);
  return base == "_" ? std::string_view() : base;
}

// The ISO 9660 volume identifier: d-characters only (capitals, digits, '_'). Accented Latin
// letters keep their base letter, anything else becomes '_'.
std::string isoVolumeName(const std::u16string& name)
{
  std::string out;
  for (char16_t c : name) {
    if (const std::string_view base = latinBase(c); !base.empty()) {
      out += base;
      continue;
    }
    // Lower case moves to upper case by 32, the distance between the two in ASCII. Nothing outside
    // a to z is shifted.
    char16_t u = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    bool d = (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
    out.push_back(d ? char(u) : '_');
  }
  // Cut after the conversion and not before, since a letter may have become two: 32 times "Æ"
  // gives 64 characters.
  return out.substr(0, 32);
}

// ---- UDF pieces ----------------------------------------------------------------------

std::uint16_t crcItuT(const std::uint8_t* p, std::size_t n)
{
  // The CRC that UDF descriptor tags use: polynomial 0x1021, initial value 0, highest bit first,
  // no final inversion.
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= std::uint16_t(p[i] << 8);
    for (int k = 0; k < 8; ++k)
      crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
  }
  return crc;
}

// Fills the descriptor tag once the body is complete.
void finishTag(TBytes b, unsigned ident, std::uint32_t location, std::size_t length)
{
  // Must be called after the last change to the descriptor, since the CRC covers the body. length
  // counts the 16-byte tag as well and may not be less than that. location is a sector for volume
  // descriptors but a partition block for those inside the partition.
  b.le16(0, ident);
  b.le16(2, 2); // descriptor version of UDF 1.02
  b.u8(5, 0);
  b.le16(6, 0);
  std::size_t crcLength = length - 16;
  b.le16(8, crcItuT(b.at(16, crcLength), crcLength));
  b.le16(10, unsigned(crcLength));
  b.le32(12, location);
  // The checksum adds up the other 15 bytes of the tag, CRC and location included, so it has to be
  // computed last. Byte 4 is left out because it holds the sum itself.
  unsigned sum = 0;
  for (std::size_t i = 0; i < 16; ++i)
    if (i != 4) sum += *b.at(i, 1);
  b.u8(4, sum & 0xFF);
}

void charspec(TBytes b, std::size_t o)
{
  // Type 0 means the CS0 character set. The field is 64 bytes long; what follows the text stays
  // zero.
  b.u8(o, 0);
  b.text(o + 1, "OSTA Compressed Unicode");
}

void regid(TBytes b, std::size_t o, std::string_view id, std::initializer_list<std::uint8_t> suffix)
{
  // An entity identifier is a flags byte, 23 bytes of name and 8 of suffix. The flags stay zero,
  // the name starts at 1 and the suffix at 24.
  b.text(o + 1, id);
  std::size_t i = 0;
  for (auto s : suffix)
    b.u8(o + 24 + i++, s);
}
// Domain and UDF entity identifiers carry the revision 1.02.
void domainId(TBytes b, std::size_t o)
{
  regid(b, o, "*OSTA UDF Compliant", {0x02, 0x01, 0});
}
void implementationId(TBytes b, std::size_t o)
{
  regid(b, o, "*QuivandaDVD", {4, 0});
}

void timestamp(TBytes b, std::size_t o, const std::tm& t)
{
  b.le16(o, 0x1000); // local time at offset 0 (UTC)
  b.le16(o + 2, unsigned(t.tm_year + 1900));
  b.u8(o + 4, unsigned(t.tm_mon + 1));
  b.u8(o + 5, unsigned(t.tm_mday));
  b.u8(o + 6, unsigned(t.tm_hour));
  b.u8(o + 7, unsigned(t.tm_min));
  // tm_sec may be 60 for a leap second, which the descriptors have no room for.
  b.u8(o + 8, unsigned(std::min(t.tm_sec, 59)));
}

// Fills a 16-byte allocation descriptor: length, block, and partition reference 0, the one
// partition of the image. The last six bytes stay as they are, zero.
void longAd(TBytes b, std::size_t o, std::uint32_t length, std::uint32_t block)
{
  b.le32(o, length);
  b.le32(o + 4, block);
  b.le16(o + 8, 0);
}

// ---- ISO 9660 pieces -----------------------------------------------------------------

struct TIsoEntry
{
  // The single byte 0 stands for the directory itself and the single byte 1 for its parent, as ISO
  // 9660 prescribes. Joliet names are held here already in UTF-16BE.
  std::vector<std::uint8_t> Id; // as recorded
  std::uint32_t Sector = 0;
  std::uint32_t Size = 0;
  bool Directory = false;
};

void isoDate7(TBytes b, std::size_t o, const std::tm& t)
{
  // The short form stores the year as years since 1900, which is what tm_year holds, and the last
  // byte as the offset from UTC, zero because t is in UTC.
  b.u8(o, unsigned(t.tm_year));
  b.u8(o + 1, unsigned(t.tm_mon + 1));
  b.u8(o + 2, unsigned(t.tm_mday));
  b.u8(o + 3, unsigned(t.tm_hour));
  b.u8(o + 4, unsigned(t.tm_min));
  b.u8(o + 5, unsigned(std::min(t.tm_sec, 59)));
  b.u8(o + 6, 0);
}

void isoDate17(TBytes b, std::size_t o, const std::tm* t)
{
  // Sixteen digits, the last two being hundredths of a second, then the UTC offset byte. A null t
  // gives sixteen '0' characters, the standard's way of saying that no date is set.
  char digits[64];
  if (t)
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", t->tm_year + 1900, t->tm_mon + 1,
                  t->tm_mday, t->tm_hour, t->tm_min, std::min(t->tm_sec, 59));
  else
    std::memset(digits, '0', 16);
  b.text(o, std::string_view(digits, 16));
  b.u8(o + 16, 0);
}

std::size_t recordLength(const TIsoEntry& e)
{
  // 33 fixed bytes and the identifier, padded to an even length: "VIDEO_TS.IFO;1" has 14
  // characters and makes 48 bytes, the one-byte identifiers make 34.
  return 33 + e.Id.size() + (e.Id.size() % 2 == 0 ? 1 : 0);
}

// Writes one record at offset o. The pad byte is not written, so the memory must already be zero.
// Flag 2 marks a directory, and the 1 at byte 28 is the volume's number in its set.
void dirRecord(TBytes b, std::size_t o, const TIsoEntry& e, const std::tm& t)
{
  std::size_t len = recordLength(e);
  b.u8(o, unsigned(len));
  b.both32(o + 2, e.Sector);
  b.both32(o + 10, e.Size);
  isoDate7(b, o + 18, t);
  b.u8(o + 25, e.Directory ? 2 : 0);
  b.both16(o + 28, 1);
  b.u8(o + 32, unsigned(e.Id.size()));
  std::memcpy(b.at(o + 33, e.Id.size()), e.Id.data(), e.Id.size());
}

// Directory records never cross a sector boundary.
std::uint32_t isoDirSectors(const std::vector<TIsoEntry>& entries)
{
  // Has to break sectors by the same rule as writeIsoDir, which fills the space counted here. With
  // 34 + 34 bytes for the first two records and 48 for each file, 41 files fit the first ISO
  // sector (2036 bytes) and the 42nd starts another.
  std::size_t sectors = 1, used = 0;
  for (const auto& e : entries) {
    std::size_t len = recordLength(e);
    if (used + len > SectorBytes) ++sectors, used = 0;
    used += len;
  }
  return std::uint32_t(sectors);
}

void writeIsoDir(TBytes b, const std::vector<TIsoEntry>& entries, const std::tm& t)
{
  std::size_t pos = 0;
  for (const auto& e : entries) {
    std::size_t len = recordLength(e);
    // The skipped rest of the sector stays zero, which tells a reader to go on at the next sector.
    if (pos % SectorBytes + len > SectorBytes) pos = (pos / SectorBytes + 1) * SectorBytes;
    dirRecord(b, pos, e, t);
    pos += len;
  }
}

std::vector<std::uint8_t> joliet(const std::string& ascii)
{
  // UTF-16BE made by putting a zero byte before each character, which is right for ASCII alone. A
  // name therefore takes twice its length in records and path tables.
  std::vector<std::uint8_t> out;
  for (char c : ascii)
    out.push_back(0), out.push_back(std::uint8_t(c));
  return out;
}

bool isDvdName(const std::string& name)
{
  // Expects the name in capitals. What passes has exactly 12 characters, and other code relies on
  // that: it cuts names at fixed positions, and directories listed in two different orders need
  // the same number of sectors.
  if (name == "VIDEO_TS.IFO" || name == "VIDEO_TS.VOB" || name == "VIDEO_TS.BUP") return true;
  if (name.size() != 12 || name.compare(0, 4, "VTS_") || name[6] != '_' || name[8] != '.') return false;
  if (!std::isdigit(static_cast<unsigned char>(name[4])) ||
      !std::isdigit(static_cast<unsigned char>(name[5])) ||
      !std::isdigit(static_cast<unsigned char>(name[7])))
    return false;
  std::string ext = name.substr(9);
  // Part 0 may be the IFO, the BUP or the menu VOB; parts 1 to 9 can only be title VOBs.
  return ext == "VOB" || ((ext == "IFO" || ext == "BUP") && name[7] == '0');
}

// Disc order: VIDEO_TS.IFO, .VOB, .BUP, then per title set IFO, menu VOB, title VOBs, BUP.
int discRank(const std::string& name)
{
  auto extRank = [](const std::string& ext) { return ext == "IFO" ? 0 : ext == "VOB" ? 1 : 2; };
  std::string ext = name.substr(9);
  if (name.compare(0, 8, "VIDEO_TS") == 0) return extRank(ext);
  // Title set 2 ranks as IFO 200, menu VOB 201, title VOBs from 202 on and BUP 220, so title set 3
  // starts clear of it at 300. The VIDEO_TS files take 0 to 2.
  int set = std::stoi(name.substr(4, 2)), part = name[7] - '0';
  int within = ext == "IFO" ? 0 : ext == "BUP" ? 20 : 1 + part;
  return set * 100 + within;
}

} // namespace

std::vector<TUdfExtent> SplitIntoExtents(std::int64_t size, std::uint32_t firstBlock)
{
  // A file too long for one extent is cut into pieces of 1073739776 bytes, 524287 blocks each. A
  // file of 1 GiB from block 0 gives that extent and a second one of 2048 bytes at block 524287.
  // Size 0 still gives one extent, of length 0, which the caller has to drop if unwanted.
  std::vector<TUdfExtent> out;
  std::uint32_t block = firstBlock;
  do {
    std::uint32_t length = std::uint32_t(std::min<std::int64_t>(size, MaxExtentBytes));
    out.push_back({length, block});
    block += (length + SectorBytes - 1) / SectorBytes;
    size -= length;
  } while (size > 0);
  return out;
}

TDvdImageWriter::TDvdImageWriter(const std::string& folder, const std::string& volumeName)
    : FVolumeName(volumeName)
{
  // Takes either the folder that holds VIDEO_TS or VIDEO_TS itself. In the second case p moves up
  // to the parent, so that AUDIO_TS is looked for beside it.
  fs::path p(folder);
  if (fs::is_directory(p / "VIDEO_TS"))
    FVideoTs = (p / "VIDEO_TS").string();
  else if (p.filename() == "VIDEO_TS" && fs::is_directory(p))
    FVideoTs = p.string(), p = p.parent_path();
  else
    fail(TDvdImageFailure::BadInput, "no VIDEO_TS folder in %s", {folder});
  // Its presence alone counts: the image gets an empty AUDIO_TS directory, and files in it are not
  // copied.
  FHasAudioTs = fs::is_directory(p / "AUDIO_TS");
  int err = 0;
  FVideoTsFolder = TFolderHandle::Open(FVideoTs, err);
  if (!FVideoTsFolder.Valid()) {
    // is_directory above follows links, so a VIDEO_TS that is a link passes it and is turned down
    // here.
    if (err == ELOOP || err == ENOTDIR)
      fail(TDvdImageFailure::BadInput, "cannot open %s: it is a link", {FVideoTs});
    fail(TDvdImageFailure::ReadFailed, "cannot open %s: %s", {FVideoTs, std::strerror(err)});
  }
  // The order is fixed: placing needs the sorted file list, and the layout needs the size of the
  // video area and the positions found by placing.
  scanFolder();
  placeFiles();
  layout();
}

void TDvdImageWriter::scanFolder()
{
  for (const std::string& name : FVideoTsFolder.Entries()) {
    const std::string upper = AsciiUpper(name);
    struct stat st
    {
    };
    // Anything else in the folder, a link too, is not part of the disc's video and stays off
    // the image.
    if (!isDvdName(upper) || ::fstatat(FVideoTsFolder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    std::int64_t size = std::int64_t(st.st_size);
    // Positions are counted in sectors by dividing sizes, so a partial last sector would shift
    // everything behind it.
    if (size % DvdSectorSize != 0)
      fail(TDvdImageFailure::BadInput, "%s is not a whole number of sectors", {name});
    // ISO 9660 directory records hold a file's size in 32 bits.
    if (size > 0xFFFFFFFFLL)
      fail(TDvdImageFailure::BadInput, "%s is larger than a DVD-Video file can be", {name});
    // Name is the capital form recorded on the disc, while Path keeps the spelling in the folder
    // for opening the file. The sector is filled in by placeFiles.
    FFiles.push_back({upper, (fs::path(FVideoTs) / name).string(), size, 0});
  }
  // Later steps depend on this order: placeFiles expects title set numbers to rise, and writeImage
  // goes through the files front to back.
  std::sort(FFiles.begin(), FFiles.end(),
            [](const auto& a, const auto& b) { return discRank(a.Name) < discRank(b.Name); });
}

int TDvdImageWriter::openFile(const TDvdImageFile& f) const
{
  // Opens by the name as spelt in the folder, taken from Path, since the capital Name may not
  // exist there. Going through the open folder keeps it to the one that was scanned.
  return FVideoTsFolder.OpenFile(fs::path(f.Path).filename().string(), O_RDONLY);
}

// Gives each file its sector, counted from the start of the video area, and checks that the IFOs,
// the folder and the title table agree. Any disagreement throws, because players follow the sector
// numbers in the IFOs and not the directory.
void TDvdImageWriter::placeFiles()
{
  auto find = [&](const std::string& name) -> TDvdImageFile* {
    for (auto& f : FFiles)
      if (f.Name == name) return &f;
    return nullptr;
  };
  auto load = [&](const TDvdImageFile& f) {
    // At most the first 16 MiB are loaded, which bounds the memory a huge file named .IFO can
    // take.
    std::vector<std::uint8_t> bytes(std::size_t(std::min<std::int64_t>(f.Size, 16 * 1024 * 1024)));
    const int fd = openFile(f);
    if (fd < 0) fail(TDvdImageFailure::ReadFailed, "cannot open %s", {f.Path});
    std::FILE* in = ::fdopen(fd, "rb");
    if (!in) {
      ::close(fd);
      fail(TDvdImageFailure::ReadFailed, "cannot open %s", {f.Path});
    }
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    // The size is the one seen by the scan; a file that has become shorter since fails here.
    if (got != bytes.size()) fail(TDvdImageFailure::ReadFailed, "cannot read %s", {f.Path});
    auto ifo = std::make_unique<TIfo>();
    ifo->LoadFromBytes(bytes);
    return ifo;
  };
  auto sectors = [](const TDvdImageFile* f) { return f ? std::uint32_t(f->Size / DvdSectorSize) : 0u; };

  // Places one domain (VMG or a title set) from sector `start` on: IFO, menu VOB, title
  // VOBs and BUP where the IFO declares them, in that order without overlap. Gaps the IFO
  // leaves stay zero on the image. Returns the sector after the domain.
  auto placeDomain = [&](const std::string& prefix, const std::string& kind, TDvdImageFile* ifo,
                         const TIfo& info, std::uint32_t start) {
    std::string label = prefix + ".IFO";
    TDvdImageFile* bup = find(prefix + ".BUP");
    if (!bup) fail(TDvdImageFailure::BadInput, "%s.BUP is missing", {prefix});
    // The size is tested first, so that the header fields read below lie within the data.
    if (info.Data().size() < 2048 || info.Header() != "DVDVIDEO-" + kind)
      fail(TDvdImageFailure::BadInput, "%s is damaged: no DVDVIDEO-%s header", {label, kind});
    std::uint32_t lastSector = info.LastSector(), lastIfoSector = info.LastIfoSector();
    std::uint32_t menuVob = info.StartSectorOfMenuVob();
    std::uint32_t ifoSectors = sectors(ifo);
    // The last sector is counted from 0: an IFO of 7 sectors must declare 6.
    if (lastIfoSector + 1 != ifoSectors)
      fail(TDvdImageFailure::BadInput, "%s is damaged: its size disagrees with its header", {label});
    if (sectors(bup) != ifoSectors)
      fail(TDvdImageFailure::BadInput, "%s.BUP does not match %s", {prefix, label});
    ifo->Sector = start;
    // The first sector of the domain still free, relative to its start. place() checks against it
    // and moves it on, so its calls must follow disc order.
    std::uint32_t pos = ifoSectors;
    // misplaced: what is said when the IFO puts f where it cannot be.
    auto place = [&](TDvdImageFile* f, std::uint32_t declared, const char* misplaced) {
      if (declared < pos || declared > lastSector) fail(TDvdImageFailure::BadInput, misplaced, {label});
      f->Sector = start + declared;
      pos = declared + sectors(f);
    };
    TDvdImageFile* menu = find(kind == "VMG" ? "VIDEO_TS.VOB" : prefix.substr(0, 7) + "0.VOB");
    // An empty menu VOB counts as no menu, and then the IFO must not declare one: its menu sector
    // has to be 0.
    if (menu && sectors(menu) > 0)
      place(menu, menuVob, "%s places its menu where it cannot be");
    else if (menuVob != 0)
      fail(TDvdImageFailure::BadInput, "%s declares a menu that is missing", {label});
    if (kind == "VTS") {
      std::uint32_t titleVob = info.StartSectorOfTitleVob();
      bool first = true;
      // The IFO gives one start for all the title VOBs. The first one found goes there, and the
      // others follow directly, since they are one stream cut into files.
      for (char part = '1'; part <= '9'; ++part)
        if (auto* vob = find(prefix.substr(0, 7) + part + ".VOB")) {
          place(vob, first ? titleVob : pos, "%s places its titles where it cannot be");
          first = false;
        }
      if (first && titleVob != 0)
        fail(TDvdImageFailure::BadInput, "%s declares titles that are missing", {label});
    }
    // Keeps the unsigned subtraction below from wrapping round.
    if (lastSector < lastIfoSector) fail(TDvdImageFailure::BadInput, "%s is damaged", {label});
    // The backup is as long as the IFO and ends the domain. With a last sector of 1006 and a last
    // IFO sector of 6 it starts at 1000 and fills 1000 to 1006.
    place(bup, lastSector - lastIfoSector, "%s places its backup where it cannot be");
    return start + lastSector + 1;
  };

  TDvdImageFile* vmg = find("VIDEO_TS.IFO");
  if (!vmg) fail(TDvdImageFailure::BadInput, "VIDEO_TS.IFO is missing");
  const auto vmgIfo = load(*vmg);
  std::uint32_t end = placeDomain("VIDEO_TS", "VMG", vmg, *vmgIfo, 0);

  // Where the VMG's title table puts each title set. The table's view is attached only when
  // the file holds all of it.
  std::map<unsigned, std::uint32_t> declaredStart;
  const TVMG_PTT_SRPT_Table& titles = vmgIfo->VMG_PTT_SRPT();
  if (vmgIfo->VMG_TT_SRPT_Sector() == 0 || titles.Empty())
    fail(TDvdImageFailure::BadInput, "VIDEO_TS.IFO is damaged: no title table, or one cut short");
  for (int t = 0; t < titles.NumberOfTitles(); ++t) {
    unsigned set = titles.VideoTitleSetNumber(t);
    std::uint32_t start = titles.TitleSetStartingSector(t);
    // Several titles may lie in one title set; they must then name the same starting sector.
    auto [it, added] = declaredStart.emplace(set, start);
    if (!added && it->second != start)
      fail(TDvdImageFailure::BadInput, "VIDEO_TS.IFO puts title set %u in two places", {set});
  }

  unsigned sets = 0;
  for (auto& f : FFiles) {
    if (f.Name.compare(0, 4, "VTS_") || f.Name.substr(6) != "_0.IFO") continue;
    unsigned n = unsigned(std::stoi(f.Name.substr(4, 2)));
    // The IFOs come in rising order, so the numbers must run 1, 2, 3 without a hole. With sets 1
    // and 3, the second IFO meets a count of 2, and set 2 is reported.
    if (n != ++sets) fail(TDvdImageFailure::BadInput, "title set %u is missing", {sets});
    const auto ifo = load(f);
    // A title set that no title refers to has no declared place and goes right behind the domain
    // before it.
    std::uint32_t start = end;
    if (auto it = declaredStart.find(n); it != declaredStart.end()) {
      // A start later than the end of the previous domain is accepted and leaves a gap; an earlier
      // one would overlap it.
      if (it->second < end)
        fail(TDvdImageFailure::BadInput, "VIDEO_TS.IFO puts title set %u over the one before", {n});
      start = it->second;
    }
    end = placeDomain(f.Name.substr(0, 8), "VTS", &f, *ifo, start);
  }
  for (const auto& f : FFiles) {
    unsigned n = f.Name.compare(0, 4, "VTS_") == 0 ? unsigned(std::stoi(f.Name.substr(4, 2))) : 0;
    if (n > sets)
      fail(TDvdImageFailure::BadInput, "%s belongs to no title set (its IFO is missing)", {f.Name});
  }
  for (const auto& [set, start] : declaredStart)
    if (set == 0 || set > sets)
      fail(TDvdImageFailure::BadInput, "a title refers to title set %u, which is missing", {set});
  if (vmgIfo->VMGNumberOfTitleSets() != sets)
    fail(TDvdImageFailure::BadInput, "VIDEO_TS.IFO declares a number of title sets the folder does not hold");
  FVideoSectors = end;
}

void TDvdImageWriter::layout()
{
  // UDF directory stream of VIDEO_TS: parent entry plus one per file.
  std::size_t fidBytes = 40;
  // The same sum as fid() in buildMetadata: 38 fixed bytes, the compression code and the name,
  // rounded up to a multiple of 4. A 12-character name takes 52 bytes, so 38 files fit one block
  // (2016 bytes with the parent entry) and 39 need two.
  for (const auto& f : FFiles)
    fidBytes += (38 + 1 + f.Name.size() + 3) / 4 * 4;
  FVideoTsDirBlocks = std::uint32_t((fidBytes + SectorBytes - 1) / SectorBytes);

  std::uint32_t block = 2; // file set descriptor and its terminator
  // Each directory takes one block for its file entry and then its identifier stream;
  // buildMetadata relies on the stream starting in the very next block.
  FRootFe = block, block += 2;
  FVideoTsFe = block, block += 1 + FVideoTsDirBlocks;
  if (FHasAudioTs) FAudioTsFe = block, block += 2;
  // One block per file entry: the few extents of a file below 4 GB always fit in it.
  FFirstFileFe = block, block += std::uint32_t(FFiles.size());

  // From here on numbers are absolute sectors. The four path table sectors hold, in order, ISO
  // little-endian, ISO big-endian, Joliet little-endian and Joliet big-endian.
  std::uint32_t sector = PartitionStart + block;
  FIsoPathTables = sector, sector += 4;
  std::vector<TIsoEntry> iso{{{0}, 0, 0, true}, {{1}, 0, 0, true}}, jol = iso;
  for (const auto& f : FFiles) {
    iso.push_back({std::vector<std::uint8_t>(f.Name.begin(), f.Name.end()), 0, 0, false});
    // The version suffix ";1" goes on ISO names and not on Joliet ones. The identifiers built in
    // buildMetadata must have the same lengths.
    iso.back().Id.push_back(';'), iso.back().Id.push_back('1');
    jol.push_back({joliet(f.Name), 0, 0, false});
  }
  FIsoVideoTsSectors = isoDirSectors(iso);
  FJolietVideoTsSectors = isoDirSectors(jol);
  FIsoRoot = sector++;
  if (FHasAudioTs) FIsoAudioTs = sector++;
  FIsoVideoTs = sector, sector += FIsoVideoTsSectors;
  FJolietRoot = sector++;
  if (FHasAudioTs) FJolietAudioTs = sector++;
  FJolietVideoTs = sector, sector += FJolietVideoTsSectors;

  FMetadataSectors = sector;
  // Turns the positions from placeFiles into absolute sectors. This must happen exactly once,
  // after the size of the metadata is known.
  for (auto& f : FFiles)
    f.Sector += sector;
  FTotalSectors = std::int64_t(sector) + FVideoSectors + 1; // closing anchor
  // Sector numbers are written as 32-bit values throughout the descriptors.
  if (FTotalSectors > 0xFFFFFFFFLL) fail(TDvdImageFailure::BadInput, "the image would be too large");
}

std::vector<std::uint8_t> TDvdImageWriter::buildMetadata() const
{
  // Starts out as zeros, and the code below relies on it: reserved fields, padding and unused
  // sectors are not written at all.
  std::vector<std::uint8_t> image(std::size_t(FMetadataSectors) * SectorBytes);
  auto sectorAt = [&](std::uint32_t s, std::size_t count = 1) {
    // The view ends with the sectors asked for, so a structure that outgrows its place throws
    // instead of damaging its neighbour.
    return TBytes{std::span(image.data() + std::size_t(s) * SectorBytes, count * SectorBytes)};
  };
  // A RecordingTime other than zero replaces the clock. The same instant goes into each date and
  // into the volume set identifier.
  std::time_t when = RecordingTime ? RecordingTime : std::time(nullptr);
  std::tm t{};
  gmtime_r(&when, &t);

  std::u16string name = decodeUtf8(FVolumeName).substr(0, 32);
  std::string isoName = isoVolumeName(name);
  // The partition runs from PartitionStart up to, but not including, the closing anchor in the
  // last sector.
  std::uint32_t partitionLength = std::uint32_t(FTotalSectors - 1 - PartitionStart);
  std::uint32_t fileCount = std::uint32_t(FFiles.size()), dirCount = FHasAudioTs ? 3 : 2;

  // ISO 9660 and Joliet volume descriptors, then the UDF recognition sequence.
  std::vector<std::uint8_t> isoPathL, isoPathM, jolPathL, jolPathM;
  auto pathTables = [&](bool jol, std::uint32_t root, std::uint32_t audio, std::uint32_t video,
                        std::vector<std::uint8_t>& l, std::vector<std::uint8_t>& m) {
    auto add = [&](std::vector<std::uint8_t> id, std::uint32_t sector) {
      for (int big = 0; big < 2; ++big) {
        // Each directory goes into both tables at once, with the same layout and opposite byte
        // orders.
        auto& out = big ? m : l;
        std::size_t o = out.size();
        out.resize(o + 8 + id.size() + id.size() % 2);
        // Has to be made after the resize, which may move the vector's memory.
        TBytes b{out};
        b.u8(o, unsigned(id.size()));
        big ? b.be32(o + 2, sector) : b.le32(o + 2, sector);
        // The parent is directory number 1, the root, in each record; the root is its own parent.
        // The root must therefore be added first, then the others by name.
        big ? b.be16(o + 6, 1) : b.le16(o + 6, 1);
        std::memcpy(b.at(o + 8, id.size()), id.data(), id.size());
      }
    };
    add({0}, root);
    if (FHasAudioTs)
      add(jol ? joliet("AUDIO_TS") : std::vector<std::uint8_t>{'A', 'U', 'D', 'I', 'O', '_', 'T', 'S'},
          audio);
    add(jol ? joliet("VIDEO_TS") : std::vector<std::uint8_t>{'V', 'I', 'D', 'E', 'O', '_', 'T', 'S'}, video);
  };
  pathTables(false, FIsoRoot, FIsoAudioTs, FIsoVideoTs, isoPathL, isoPathM);
  pathTables(true, FJolietRoot, FJolietAudioTs, FJolietVideoTs, jolPathL, jolPathM);
  std::memcpy(sectorAt(FIsoPathTables).at(0, isoPathL.size()), isoPathL.data(), isoPathL.size());
  std::memcpy(sectorAt(FIsoPathTables + 1).at(0, isoPathM.size()), isoPathM.data(), isoPathM.size());
  std::memcpy(sectorAt(FIsoPathTables + 2).at(0, jolPathL.size()), jolPathL.data(), jolPathL.size());
  std::memcpy(sectorAt(FIsoPathTables + 3).at(0, jolPathM.size()), jolPathM.data(), jolPathM.size());

  auto volumeDescriptor = [&](std::uint32_t s, bool jol) {
    TBytes b = sectorAt(s);
    b.u8(0, jol ? 2 : 1);
    b.text(1, "CD001");
    b.u8(6, 1);
    // ISO text fields are padded with spaces. Joliet needs 16-bit spaces (00 20), so its fields
    // are filled by the loops further down.
    b.fill(8, 32, jol ? 0 : ' ');
    b.fill(40, 32, jol ? 0 : ' ');
    if (jol) {
      // The field's 32 bytes hold 16 Joliet characters; a longer name is cut here, though the ISO
      // descriptor may show up to 32.
      for (std::size_t i = 0; i < 16; ++i)
        b.be16(40 + 2 * i, i < name.size() ? name[i] : u' ');
      for (std::size_t i = 0; i < 16; ++i)
        b.be16(8 + 2 * i, u' ');
      // The escape sequence that marks this descriptor's names as Joliet level 3; without it a
      // reader would not take them as UTF-16.
      b.text(88, "%/E");
    } else {
      b.text(40, isoName);
    }
    b.both32(80, std::uint32_t(FTotalSectors));
    b.both16(120, 1);
    b.both16(124, 1);
    b.both16(128, SectorBytes);
    b.both32(132, std::uint32_t(jol ? jolPathL.size() : isoPathL.size()));
    b.le32(140, FIsoPathTables + (jol ? 2 : 0));
    b.be32(148, FIsoPathTables + (jol ? 3 : 1));
    std::uint32_t root = jol ? FJolietRoot : FIsoRoot;
    // The root's own record sits inside the descriptor and fills bytes 156 to 189, 34 bytes with
    // its one-byte identifier.
    dirRecord(b, 156, {{0}, root, SectorBytes, true}, t);
    for (std::size_t o : {190u, 318u, 446u, 574u}) {
      if (jol)
        for (std::size_t i = 0; i < 64; ++i)
          b.be16(o + 2 * i, u' ');
      else
        b.fill(o, 128, ' ');
    }
    if (jol)
      for (std::size_t i = 0; i < 12; ++i)
        b.be16(574 + 2 * i, u"QUIVANDADVD "[i]);
    else
      b.text(574, "QUIVANDADVD");
    b.fill(702, 3 * 37, jol ? 0 : ' ');
    if (jol)
      for (std::size_t i = 0; i < 55; ++i)
        b.be16(702 + 2 * i, u' ');
    isoDate17(b, 813, &t);
    isoDate17(b, 830, &t);
    // Expiry and effective dates are left unset.
    isoDate17(b, 847, nullptr);
    isoDate17(b, 864, nullptr);
    b.u8(881, 1);
  };
  volumeDescriptor(16, false);
  volumeDescriptor(17, true);
  {
    TBytes b = sectorAt(18);
    b.u8(0, 255), b.text(1, "CD001"), b.u8(6, 1);
  }
  // These follow the ISO terminator without a gap, because a UDF reader looks through the
  // descriptors one after another from sector 16. NSR02 between the two markers announces the UDF
  // volume.
  for (auto [s, id] : {std::pair{19u, "BEA01"}, {20u, "NSR02"}, {21u, "TEA01"}}) {
    TBytes b = sectorAt(s);
    b.u8(0, 0), b.text(1, id), b.u8(6, 1);
  }

  // ISO 9660 and Joliet directories.
  auto isoDirs = [&](bool jol) {
    std::uint32_t root = jol ? FJolietRoot : FIsoRoot, audio = jol ? FJolietAudioTs : FIsoAudioTs;
    std::uint32_t video = jol ? FJolietVideoTs : FIsoVideoTs;
    // A directory's size is given in whole sectors, including the zeros after its last record.
    std::uint32_t videoSize = (jol ? FJolietVideoTsSectors : FIsoVideoTsSectors) * SectorBytes;
    auto id = [&](const char* s) {
      return jol ? joliet(s) : std::vector<std::uint8_t>(s, s + std::strlen(s));
    };
    // The root has no parent, so its second record points back to itself.
    std::vector<TIsoEntry> rootEntries{{{0}, root, SectorBytes, true}, {{1}, root, SectorBytes, true}};
    if (FHasAudioTs) rootEntries.push_back({id("AUDIO_TS"), audio, SectorBytes, true});
    rootEntries.push_back({id("VIDEO_TS"), video, videoSize, true});
    writeIsoDir(sectorAt(root), rootEntries, t);
    if (FHasAudioTs)
      writeIsoDir(sectorAt(audio), {{{0}, audio, SectorBytes, true}, {{1}, root, SectorBytes, true}}, t);
    std::vector<TIsoEntry> entries{{{0}, video, videoSize, true}, {{1}, root, SectorBytes, true}};
    std::vector<const TDvdImageFile*> sorted;
    for (const auto& f : FFiles)
      sorted.push_back(&f);
    // ISO 9660 wants records sorted by name, while FFiles is in disc order: a BUP comes before its
    // IFO here but last on the disc.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
    for (const auto* f : sorted) {
      auto fileId = jol ? joliet(f->Name) : id(f->Name.c_str());
      if (!jol) fileId.push_back(';'), fileId.push_back('1');
      // Both trees point at the same sectors as the UDF file entries, so the contents are stored
      // once. The size fits 32 bits because scanFolder turned larger files away.
      entries.push_back({fileId, f->Sector, std::uint32_t(f->Size), false});
    }
    writeIsoDir(sectorAt(video, videoSize / SectorBytes), entries, t);
  };
  isoDirs(false);
  isoDirs(true);

  // UDF volume descriptor sequences (main and reserve).
  std::u16string udfName = name;
  // The two sequences differ only in the locations in their tags, and hence in the tag checksums.
  // A reader that cannot read the main one uses the reserve.
  auto vds = [&](std::uint32_t s) {
    std::uint32_t seq = 0;
    {
      TBytes b = sectorAt(s);
      b.le32(16, seq++);
      dstring(b, 24, 32, udfName);
      b.le16(56, 1), b.le16(58, 1), b.le16(60, 2), b.le16(62, 2);
      b.le32(64, 1), b.le32(68, 1);
      char setId[17];
      // The volume set identifier starts with the recording time as 16 hexadecimal digits, which
      // tells apart images of the same name made at different seconds.
      std::snprintf(setId, sizeof setId, "%016llX", static_cast<unsigned long long>(when));
      std::u16string set(setId, setId + 16);
      dstring(b, 72, 128, set + udfName);
      charspec(b, 200), charspec(b, 264);
      implementationId(b, 344);
      timestamp(b, 376, t);
      implementationId(b, 388);
      finishTag(b, 1, s, 512);
    }
    {
      TBytes b = sectorAt(s + 1);
      b.le32(16, seq++);
      regid(b, 20, "*UDF LV Info", {0x02, 0x01, 4, 0});
      charspec(b, 52);
      dstring(b, 116, 128, udfName);
      implementationId(b, 352);
      finishTag(b, 4, s + 1, 512);
    }
    {
      TBytes b = sectorAt(s + 2);
      b.le32(16, seq++);
      b.le16(20, 1), b.le16(22, 0);
      regid(b, 24, "+NSR02", {});
      b.le32(184, 1); // read only
      b.le32(188, PartitionStart);
      b.le32(192, partitionLength);
      implementationId(b, 196);
      finishTag(b, 5, s + 2, 512);
    }
    {
      TBytes b = sectorAt(s + 3);
      b.le32(16, seq++);
      charspec(b, 20);
      dstring(b, 84, 128, udfName);
      b.le32(212, SectorBytes);
      domainId(b, 216);
      // Points to the file set descriptor and its terminator, blocks 0 and 1 of the partition.
      longAd(b, 248, 2 * SectorBytes, 0);
      b.le32(264, 6), b.le32(268, 1);
      implementationId(b, 272);
      b.le32(432, 2 * SectorBytes), b.le32(436, IntegritySector);
      // The one partition map: type 1, 6 bytes long, volume 1, partition 0. It ends at byte 446,
      // the length passed to finishTag.
      b.u8(440, 1), b.u8(441, 6), b.le16(442, 1), b.le16(444, 0);
      finishTag(b, 6, s + 3, 446);
    }
    {
      TBytes b = sectorAt(s + 4);
      // An unallocated space descriptor that lists no extents, which is why it ends after 24
      // bytes.
      b.le32(16, seq++);
      finishTag(b, 7, s + 4, 24);
    }
    finishTag(sectorAt(s + 5), 8, s + 5, 512);
  };
  vds(MainVdsSector);
  vds(ReserveVdsSector);

  // The first number not handed out. With AUDIO_TS and 10 files, the files take 19 to 28, and this
  // is 29.
  std::uint32_t nextUniqueId = FirstUniqueId + fileCount + dirCount;
  {
    TBytes b = sectorAt(IntegritySector);
    timestamp(b, 16, t);
    b.le32(28, 1); // closed
    b.le64(40, nextUniqueId);
    b.le32(72, 1);
    b.le32(76, 46);
    // No free space, and below it the size of the whole partition: the disc is full as far as UDF
    // is concerned.
    b.le32(80, 0);
    b.le32(84, partitionLength);
    implementationId(b, 88);
    b.le32(120, fileCount), b.le32(124, dirCount);
    b.le16(128, 0x0102), b.le16(130, 0x0102), b.le16(132, 0x0102);
    finishTag(b, 9, IntegritySector, 134);
    finishTag(sectorAt(IntegritySector + 1), 8, IntegritySector + 1, 512);
  }
  {
    TBytes b = sectorAt(AnchorSector);
    // The anchor is where a UDF reader starts, and it leads to both descriptor sequences.
    // writeImage puts the same extents in the closing anchor, so the two must be changed together.
    b.le32(16, VdsSectors * SectorBytes), b.le32(20, MainVdsSector);
    b.le32(24, VdsSectors * SectorBytes), b.le32(28, ReserveVdsSector);
    finishTag(b, 2, AnchorSector, 512);
  }

  // The file set and the directory tree (blocks are partition-relative).
  auto block = [&](std::uint32_t b, std::size_t count = 1) { return sectorAt(PartitionStart + b, count); };
  {
    TBytes b = block(0);
    timestamp(b, 16, t);
    b.le16(28, 3), b.le16(30, 3), b.le32(32, 1), b.le32(36, 1);
    charspec(b, 48);
    dstring(b, 112, 128, udfName);
    charspec(b, 240);
    dstring(b, 304, 32, udfName);
    longAd(b, 400, SectorBytes, FRootFe);
    domainId(b, 416);
    // Inside the partition the tag holds the block number, here 0, and not the absolute sector.
    finishTag(b, 256, 0, 512);
    finishTag(block(1), 8, 1, 512);
  }
  auto fileEntry = [&](std::uint32_t at, bool directory, std::uint64_t size, std::uint16_t links,
                       std::uint32_t uniqueId, const std::vector<TUdfExtent>& extents) {
    TBytes b = block(at);
    b.le16(18, 4); // strategy 4
    b.le16(22, 1); // one entry
    b.u8(27, directory ? 4 : 5);
    b.le16(34, 0); // short allocation descriptors
    // All ones in the owner and group fields mean that neither is specified.
    b.le32(36, 0xFFFFFFFF), b.le32(40, 0xFFFFFFFF);
    b.le32(44, directory ? 0x14A5 : 0x1084); // r-x / r-- for everyone (+ delete/attr for owner)
    b.le16(48, links);
    b.le64(56, size);
    std::uint64_t blocks = 0;
    for (const auto& e : extents)
      blocks += (e.Length + SectorBytes - 1) / SectorBytes;
    b.le64(64, blocks);
    timestamp(b, 72, t), timestamp(b, 84, t), timestamp(b, 96, t);
    b.le32(108, 1);
    implementationId(b, 128);
    b.le64(160, uniqueId);
    b.le32(168, 0);
    // The allocation descriptors take 8 bytes each from byte 176 on. A file below 4 GiB needs at
    // most five, so the entry stays well within its block.
    b.le32(172, std::uint32_t(extents.size() * 8));
    for (std::size_t i = 0; i < extents.size(); ++i) {
      b.le32(176 + 8 * i, extents[i].Length);
      b.le32(180 + 8 * i, extents[i].Block);
    }
    finishTag(b, 261, at, 176 + extents.size() * 8);
  };
  // A directory's identifier stream, which may run over several blocks.
  auto directory = [&](std::uint32_t fe, std::uint32_t blocks, std::uint32_t parentFe, std::uint16_t links,
                       std::uint32_t uniqueId,
                       const std::vector<std::tuple<std::string, std::uint32_t, bool>>& children) {
    std::uint32_t data = fe + 1;
    TBytes b = block(data, blocks);
    std::size_t pos = 0;
    auto fid = [&](const std::vector<std::uint8_t>& id, std::uint32_t icb, std::uint8_t chars) {
      std::size_t len = (38 + id.size() + 3) / 4 * 4;
      // finishTag and the writes above it see just this one identifier, so its CRC and bounds do
      // not reach into the next.
      TBytes d = b.sub(pos, len);
      d.le16(16, 1);
      d.u8(18, chars);
      d.u8(19, unsigned(id.size()));
      longAd(d, 20, SectorBytes, icb);
      d.le16(36, 0);
      if (!id.empty()) std::memcpy(d.at(38, id.size()), id.data(), id.size());
      // The location is the block the identifier starts in. Unlike ISO records, identifiers may
      // run across a block boundary.
      finishTag(d, 257, data + std::uint32_t(pos / SectorBytes), len);
      pos += len;
    };
    // The stream begins with the parent entry: no name, and flags for directory (2) and parent
    // (8).
    fid({}, parentFe, 0x0A);
    for (const auto& [childName, icb, isDir] : children)
      fid(cs0Name(childName), icb, isDir ? 0x02 : 0);
    // Written last, because the size of the stream is known only once the children are in.
    fileEntry(fe, true, pos, links, uniqueId, {{std::uint32_t(pos), data}});
  };
  std::vector<std::tuple<std::string, std::uint32_t, bool>> rootChildren;
  if (FHasAudioTs) rootChildren.emplace_back("AUDIO_TS", FAudioTsFe, true);
  rootChildren.emplace_back("VIDEO_TS", FVideoTsFe, true);
  // The link count is one for the root's own parent entry and one for each subdirectory.
  directory(FRootFe, 1, FRootFe, std::uint16_t(1 + rootChildren.size()), 0, rootChildren);
  std::vector<std::tuple<std::string, std::uint32_t, bool>> videoChildren;
  // Blocks and unique numbers follow the order of FFiles, one of each per file, in the range
  // layout() set aside.
  std::uint32_t fe = FFirstFileFe, uniqueId = FirstUniqueId + dirCount;
  for (const auto& f : FFiles) {
    auto extents = SplitIntoExtents(f.Size, f.Sector - PartitionStart);
    // An empty file has no extents at all, rather than the one of length 0 that SplitIntoExtents
    // returns.
    if (f.Size == 0) extents.clear();
    fileEntry(fe, false, std::uint64_t(f.Size), 1, uniqueId++, extents);
    videoChildren.emplace_back(f.Name, fe, false);
    ++fe;
  }
  directory(FVideoTsFe, FVideoTsDirBlocks, FRootFe, 1, FirstUniqueId, videoChildren);
  if (FHasAudioTs) directory(FAudioTsFe, 1, FRootFe, 1, FirstUniqueId + 1, {});
  return image;
}

void TDvdImageWriter::WriteToSink(const std::function<bool(std::span<const std::uint8_t>)>& sink)
{
  // Without a direct copier, every byte of the image passes through the sink in order.
  writeImage(sink, {});
}

void TDvdImageWriter::writeImage(const std::function<bool(std::span<const std::uint8_t>)>& sink,
                                 const TDirectCopy& direct)
{
  // Sends the image strictly front to back, so the sink needs no seeking. The sum of what is sent
  // must match FTotalSectors, which the descriptors already state.
  const std::int64_t total = FTotalSectors * DvdSectorSize;
  std::int64_t written = 0;
  auto advanced = [&](std::int64_t bytes) {
    // Shared by put and the direct copier, so progress covers the whole image whichever way the
    // bytes go.
    written += bytes;
    if (OnProgress) OnProgress(written, total);
  };
  auto put = [&](std::span<const std::uint8_t> bytes) {
    // Cancelling takes effect between two pieces, before the next one is handed to the sink.
    if (FCancel) fail(TDvdImageFailure::Cancelled, "image writing cancelled");
    if (!sink(bytes)) fail(TDvdImageFailure::WriteFailed, "the image destination does not take the data");
    advanced(std::int64_t(bytes.size()));
  };

  {
    // The block around this frees the metadata before the copy buffer is made.
    auto metadata = buildMetadata();
    for (std::size_t o = 0; o < metadata.size(); o += CopyBufferBytes)
      put(std::span(metadata).subspan(o, std::min(CopyBufferBytes, metadata.size() - o)));
  }
  std::vector<std::uint8_t> buffer(CopyBufferBytes);
  std::int64_t sector = FMetadataSectors;
  for (const auto& f : FFiles) {
    // Gaps the IFOs leave between files.
    for (std::fill(buffer.begin(), buffer.end(), 0); sector < f.Sector;) {
      // The buffer is cleared for each file, because the one before has left its contents there.
      std::int64_t n = std::min<std::int64_t>(f.Sector - sector, std::int64_t(buffer.size()) / DvdSectorSize);
      put(std::span(buffer.data(), std::size_t(n * DvdSectorSize)));
      sector += n;
    }
    sector += f.Size / DvdSectorSize;
    int fd = openFile(f);
    if (fd < 0) fail(TDvdImageFailure::ReadFailed, "cannot open %s: %s", {f.Path, std::strerror(errno)});
    struct Closer
    {
      int fd;
      // fail() throws out of the copy loop, and this closes the file then too.
      ~Closer() { ::close(fd); }
    } closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::int64_t left = f.Size;
    // The copier returns how much it moved and leaves fd positioned behind it, so the plain loop
    // carries on with the rest, possibly nothing.
    if (direct) left -= direct(fd, f.Size, advanced);
    while (left > 0) {
      std::size_t want = std::size_t(std::min<std::int64_t>(left, std::int64_t(buffer.size())));
      std::size_t got = 0;
      // read may return less than asked; the buffer is filled up first, so the sink gets whole
      // sectors.
      while (got < want) {
        ssize_t n = ::read(fd, buffer.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (n < 0) fail(TDvdImageFailure::ReadFailed, "cannot read %s: %s", {f.Path, std::strerror(errno)});
          // End of file before the scanned size. The positions of the files behind it are already
          // written in the metadata, so a shorter file cannot be accepted.
          fail(TDvdImageFailure::ReadFailed, "cannot read %s: it got shorter", {f.Path});
        }
        got += std::size_t(n);
      }
      put(std::span(buffer.data(), want));
      left -= std::int64_t(want);
    }
  }
  // Zeros up to the closing anchor, where the last domain ends later than the last file reaches.
  for (std::fill(buffer.begin(), buffer.end(), 0); sector < FTotalSectors - 1;) {
    std::int64_t n =
        std::min<std::int64_t>(FTotalSectors - 1 - sector, std::int64_t(buffer.size()) / DvdSectorSize);
    put(std::span(buffer.data(), std::size_t(n * DvdSectorSize)));
    sector += n;
  }
  // Closing anchor in the last sector.
  std::vector<std::uint8_t> anchor(SectorBytes);
  TBytes b{anchor};
  // The second anchor lies in the last sector, and its tag carries that sector number, so it is
  // built anew and not copied from sector 256.
  std::uint32_t last = std::uint32_t(FTotalSectors - 1);
  b.le32(16, VdsSectors * SectorBytes), b.le32(20, MainVdsSector);
  b.le32(24, VdsSectors * SectorBytes), b.le32(28, ReserveVdsSector);
  finishTag(b, 2, last, 512);
  put(anchor);
}

void TDvdImageWriter::WriteToFile(const std::string& path, struct stat* made)
{
  struct stat st
  {
  };
  // lstat looks at the name itself, so a link is seen as a link, even one that leads nowhere.
  bool existed = ::lstat(path.c_str(), &st) == 0;
  // A link is never written through: it may lead anywhere outside the image's folder.
  if (existed && S_ISLNK(st.st_mode))
    fail(TDvdImageFailure::WriteFailed, "cannot create %s: it is a link", {path});
  // Only a regular file of ours is removed on failure (never a device such as /dev/null).
  bool removable = !existed || S_ISREG(st.st_mode);
  // A file that was not there must be made here, not found made by someone else meanwhile.
  const int create = existed ? O_TRUNC : O_CREAT | O_EXCL;
  int fd = OpenNoFollow(path, O_WRONLY | create, 0644);
  if (fd < 0) fail(TDvdImageFailure::WriteFailed, "cannot create %s: %s", {path, std::strerror(errno)});
  struct stat written
  {
  };
  // Without the file's identity a later comparison is impossible, so nothing would be removed.
  if (::fstat(fd, &written) != 0) removable = false;
  // What a failed write leaves goes, as long as its name still leads to the file written.
  auto removePartial = [&] {
    if (removable) RemoveIfSame(path, written);
  };
  // Set by the sink, which can only answer false; the handler below uses it to name the cause in
  // place of writeImage's general message.
  std::string error;
  // The folder's files go from page cache to page cache inside the kernel, as cp copies
  // them; where the file systems do not allow it the buffer takes over.
  bool copyRange = true;
  auto direct = [&](int in, std::int64_t size, const std::function<void(std::int64_t)>& advanced) {
    std::int64_t done = 0;
    while (copyRange && done < size) {
      if (FCancel) fail(TDvdImageFailure::Cancelled, "image writing cancelled");
      const auto want = std::size_t(std::min<std::int64_t>(size - done, std::int64_t(DirectCopyBytes)));
      // With null offsets the call uses and moves on the positions of both files. That keeps it in
      // step with the reads and writes of the plain path, before and after.
      const ssize_t n = ::copy_file_range(in, nullptr, fd, nullptr, want, 0);
      if (n < 0 && errno == EINTR) continue;
      // Any failure (no support, a short source, a full disk) is met again on the plain
      // path, which tells read and write errors apart; nothing was moved by this call.
      if (n <= 0) {
        // An error turns in-kernel copying off for the remaining files too. A result of 0 leaves
        // it on and only hands this file to the plain path.
        copyRange = n == 0;
        break;
      }
      done += n;
      advanced(n);
    }
    return done;
  };
  auto sink = [&](std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take part of the data, for example on a nearly full disk; the loop offers the
      // rest until it is taken or an error comes.
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? std::strerror(errno) : "nothing written";
        return false;
      }
      done += std::size_t(n);
    }
    return true;
  };
  try {
    writeImage(sink, direct);
    // Data may still wait in the page cache, and a write error can show up only here. Targets such
    // as devices are left out, as fsync may not be supported on them.
    if (removable && ::fsync(fd) != 0)
      fail(TDvdImageFailure::WriteFailed, "cannot write %s: %s", {path, std::strerror(errno)});
    int rc = ::close(fd);
    // Marks the descriptor as closed before the result is looked at, so that the handlers do not
    // close it a second time.
    fd = -1;
    if (rc != 0) fail(TDvdImageFailure::WriteFailed, "cannot write %s: %s", {path, std::strerror(errno)});
  } catch (const TDvdImageError& e) {
    if (fd >= 0) ::close(fd);
    removePartial();
    if (e.Failure() == TDvdImageFailure::WriteFailed && !error.empty())
      fail(TDvdImageFailure::WriteFailed, "cannot write %s: %s", {path, error});
    throw;
  } catch (...) {
    // Other exceptions, such as one thrown by the progress callback or for want of memory, clean
    // up the same way and pass on unchanged.
    if (fd >= 0) ::close(fd);
    removePartial();
    throw;
  }
  // Filled in on success alone. It was taken right after opening, so it identifies the file, but
  // its size is the one before writing.
  if (made) *made = written;
}

std::int64_t DvdImageSectors(const std::string& folder)
{
  // Runs the full planning, IFO checks included, and throws on a folder that could not be written.
  // The volume name is a dummy: it goes into fields of fixed size and does not change the total.
  return TDvdImageWriter(folder, "DVD").TotalSectors();
}

} // namespace qv
