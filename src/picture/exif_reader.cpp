/*
 * Walks TIFF directories and adds their entries to a tag list, counting what it adds and what it
 * refuses. ReadPictureExif picks the route by the first bytes; the JPEG route cuts the TIFF block
 * out of its segment, and both end in ReadTiffExif, which sets the byte order before it reads any
 * number. One IfdWalker then reads IFD0 and the directories it points at, sharing the list, the
 * report and the visited offsets between them.
 */
#include "picture/exif_reader.h"

#include <string>
#include <vector>

#include "picture/checked_bytes.h"
#include "picture/jpeg_metadata.h"

namespace qv {

namespace {

constexpr uint16_t kExifIfdPointer = 0x8769;
constexpr uint16_t kGpsIfdPointer = 0x8825;
constexpr uint16_t kInteropIfdPointer = 0xA005;
// Far more entries than any camera writes; a count above it is a damaged IFD.
constexpr uint32_t kMaxEntries = 4096;

// Bytes per value of the TIFF types 1 to 12; 0 for types the list does not keep.
uint32_t TypeSize(uint16_t type)
{
  switch (type) {
  case 1:
  case 2:
  case 7:
    return 1;
  case 3:
    return 2;
  case 4:
  case 9:
    return 4;
  case 5:
  case 10:
    return 8;
  default:
    return 0;
  }
}

class IfdWalker
{
public:
  IfdWalker(CheckedBytes tiff, TExifList& list, ExifReadReport& report)
      : tiff_(tiff), list_(list), report_(report)
  {
  }

  void Read(uint32_t offset, bool follow_pointers)
  {
    for (uint32_t seen : visited_)
      if (seen == offset) {
        ++report_.Refused; // an IFD that points back at one already read
        return;
      }
    visited_.push_back(offset);
    const auto count = tiff_.U16(offset);
    // Checks the whole entry table at once, 12 bytes per entry after the 2-byte count; the
    // unchecked dereferences in the loop below rely on it.
    if (!count || *count > kMaxEntries || !tiff_.Holds(uint64_t(offset) + 2, uint64_t(*count) * 12)) {
      ++report_.Refused;
      return;
    }
    // Pointers are collected first and followed after the loop, so the tags of IFD0 come before
    // those of the Exif and GPS IFDs in the list.
    std::vector<uint32_t> pointers;
    for (uint32_t i = 0; i < *count; ++i) {
      const uint64_t entry = uint64_t(offset) + 2 + uint64_t(i) * 12;
      const uint16_t tag = *tiff_.U16(entry);
      const uint16_t type = *tiff_.U16(entry + 2);
      const uint32_t n = *tiff_.U32(entry + 4);
      if (tag == kExifIfdPointer || tag == kGpsIfdPointer) {
        if (follow_pointers && (type == 4 || type == 13) && n == 1) pointers.push_back(*tiff_.U32(entry + 8));
        continue;
      }
      if (tag == kInteropIfdPointer) continue;
      AddEntry(entry, tag, type, n);
    }
    // Passing false stops pointers inside these IFDs from being followed, so the recursion is one
    // level deep.
    for (uint32_t p : pointers)
      Read(p, false);
  }

private:
  void AddEntry(uint64_t entry, uint16_t tag, uint16_t type, uint32_t n)
  {
    const uint32_t unit = TypeSize(type);
    if (unit == 0) return; // types the list does not keep
    // 64-bit product: a count near 2^32 cannot wrap into a small size.
    const uint64_t size = uint64_t(n) * unit;
    uint64_t at = entry + 8;
    // Up to four bytes sit in the entry itself; a larger value leaves its offset there. One
    // rational takes 8 bytes, so it is read from elsewhere in the block.
    if (size > 4) at = *tiff_.U32(entry + 8);
    const auto data = tiff_.Sub(at, size);
    if (!data || size > uint64_t(INT32_MAX)) {
      ++report_.Refused;
      return;
    }
    const CheckedBytes v(*data, tiff_.BigEndian());
    TExifTag& t = list_.Add();
    t.TagId = tag;
    t.Length = int32_t(size);
    switch (type) {
    case 1:
    case 7:
      t.TagType = type == 1 ? ettByte : ettUndefined;
      t.Value = TDynByteArray(data->begin(), data->end());
      break;
    case 2: {
      t.TagType = ettASCII;
      std::string text(data->begin(), data->end());
      // The text ends at its first NUL, while Length keeps the stored size.
      if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      t.Value = std::move(text);
      break;
    }
    case 3:
      t.TagType = ettShort;
      // Only the first value of an array is kept, and a count of 0 gives 0 without touching the
      // empty data.
      t.Value = int64_t(n ? *v.U16(0) : 0);
      break;
    case 4:
      t.TagType = ettLong;
      t.Value = int64_t(n ? *v.U32(0) : 0);
      break;
    case 9:
      t.TagType = ettSLong;
      t.Value = int64_t(n ? int32_t(*v.U32(0)) : 0);
      break;
    case 5:
    case 10: {
      t.TagType = type == 5 ? ettRational : ettSRational;
      TRational r;
      r.reserve(size_t(n) * 2);
      // A rational is two 32-bit words, so three of them, as in a GPS position, give six numbers
      // from 24 bytes.
      for (uint64_t i = 0; i < uint64_t(n) * 2; ++i)
        r.push_back(int32_t(*v.U32(i * 4)));
      t.Value = std::move(r);
      break;
    }
    default:
      break;
    }
    ++report_.Tags;
  }

  CheckedBytes tiff_;
  TExifList& list_;
  ExifReadReport& report_;
  std::vector<uint32_t> visited_;
};

} // namespace

ExifReadReport ReadTiffExif(std::span<const uint8_t> tiff, TExifList& list)
{
  ExifReadReport report;
  CheckedBytes bytes(tiff);
  if (bytes.Matches(0, "MM"))
    bytes.SetBigEndian(true);
  else if (bytes.Matches(0, "II"))
    bytes.SetBigEndian(false);
  else
    return report;
  const auto magic = bytes.U16(2);
  const auto ifd0 = bytes.U32(4);
  // A header too short to hold the number yields an empty result, which also differs from 42 and
  // ends here.
  if (magic != 42 || !ifd0) return report;
  report.HasTiff = true;
  IfdWalker(bytes, list, report).Read(*ifd0, true);
  return report;
}

ExifReadReport ReadJpegExif(std::span<const uint8_t> jpeg, TExifList& list)
{
  const JpegSegment segment = FindJpegSegment(jpeg, 0xE1, std::string_view("Exif\0\0", 6));
  // The segment length counts its own two bytes, and the "Exif" identifier takes six more, so the
  // TIFF header starts 8 bytes after length_pos.
  if (!segment.found || segment.length < 8) return {};
  return ReadTiffExif(jpeg.subspan(segment.length_pos + 8, segment.length - 8), list);
}

ExifReadReport ReadPictureExif(std::span<const uint8_t> file, TExifList& list)
{
  const CheckedBytes bytes(file);
  if (bytes.Matches(0, "\xFF\xD8")) return ReadJpegExif(file, list);
  if (bytes.Matches(0, "II") || bytes.Matches(0, "MM")) return ReadTiffExif(file, list);
  return {};
}

} // namespace qv
