// Coverage-guided fuzzing of the picture metadata readers: EXIF (TIFF layout), XMP packets and
// IPTC records of JPEG files. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "picture/exif_reader.h"
#include "picture/jpeg_metadata.h"
#include "picture/picture_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  qv::TQELMetaData record;
  switch (data[0] % 4) {
  case 0: { // a bare TIFF block, then every tag decoded
    qv::ReadTiffExif(rest, record.ExifList);
    for (size_t i = 0; i < record.ExifList.Count(); ++i) {
      try {
        record.FillExifData(&record.ExifList.Tags(i));
      } catch (const std::exception&) {
      }
    }
    break;
  }
  case 1: // a JPEG's EXIF segment
    qv::ReadJpegExif(rest, record.ExifList);
    break;
  case 2: // an XMP packet, then written back
    if (record.XmpData.ParseXmpPacket(std::string(rest.begin(), rest.end()))) {
      record.XmpData.SetXmpRating(3);
      record.XmpData.BuildXmpPacket(65502);
    }
    break;
  default: { // JPEG segments: IPTC, ICC, XMP, and the rating patch
    record.IptcData.ReadIptcBytes(rest);
    record.IccProfile.ReadIccBytes(rest);
    record.XmpData.LoadXmpFromJpgBytes(rest);
    std::vector<uint8_t> copy(rest.begin(), rest.end());
    record.XmpData.WriteJpegRatingTags(copy);
    break;
  }
  }
  return 0;
}
