#pragma once
// The EXIF reader: the TIFF layout of an "Exif" APP1 segment (or of a TIFF file) read into the
// tag list of the picture metadata record. Every offset and count is checked against the
// bytes present; IFDs that point back at one already read are not read again.
#include <cstdint>
#include <span>

#include "picture/picture_metadata.h"

namespace qv {

struct ExifReadReport
{
  bool HasTiff = false; // a valid TIFF header was found
  int Tags = 0;         // tags added to the list
  int Refused = 0;      // entries or IFDs refused: past the end, overflowing, looping
};

// tiff: the bytes from the TIFF header ("II*\0" or "MM\0*") to the end of the block. Reads
// IFD0, the Exif IFD and the GPS IFD; each entry of a known type becomes a tag.
ExifReadReport ReadTiffExif(std::span<const uint8_t> tiff, TExifList& list);
// The first "Exif" APP1 segment of a JPEG.
ExifReadReport ReadJpegExif(std::span<const uint8_t> jpeg, TExifList& list);
// A JPEG's segment or a TIFF file's own layout, by the first bytes.
ExifReadReport ReadPictureExif(std::span<const uint8_t> file, TExifList& list);

} // namespace qv
