#pragma once
// The EXIF writer: the record's tag list, after the save rules, laid out as TIFF IFDs (IFD0,
// the Exif IFD and the GPS IFD), for a JPEG's "Exif" APP1 segment or a TIFF file's own IFD.
#include <cstdint>
#include <vector>

#include "picture/bitmap32.h"
#include "picture/picture_metadata.h"

namespace qv {

// One property to write, its value already in the file's (big-endian) byte order.
struct TExifItem
{
  uint16_t Tag = 0;
  uint16_t Type = 0; // TIFF type: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 9 SLONG
  uint32_t Count = 0;
  std::vector<uint8_t> Data;
};

// The properties a save writes for the record, by tag id; empty without a record or EXIF.
// The record's list takes the current orientation, ratings and (when modified) GPS position
// first; a rating below 0 removes its tag. ICC profile (0x8773) and thumbnail data (0x501B)
// are not written, nor an SLONG of 0.
std::vector<TExifItem> WriteExifProperties(TQELMetaData* MetaData);
// The resolution tags (282, 283) of the record, where they are rationals, take dpi.
void SetExifResolution(TQELMetaData* MetaData, double dpi);

// An APP1 payload: "Exif\0\0" and the TIFF layout of items.
std::vector<uint8_t> BuildExifApp1(const std::vector<TExifItem>& items);
// Puts the items into a JPEG in place of any "Exif" APP1 it has, after its JFIF segment (or
// its start marker); false when the bytes are no JPEG or the block would be too large.
bool PutJpegExif(std::vector<uint8_t>& jpeg, const std::vector<TExifItem>& items);

// A TIFF of the bitmap: uncompressed RGBA with unassociated alpha, the items beside its own
// tags; dpi <= -1 gives 96 dpi. False for an empty bitmap.
bool EncodeTiff(const Bitmap32& bmp, double dpi, const std::vector<TExifItem>& items,
                std::vector<uint8_t>& out);

} // namespace qv
