// Coverage-guided fuzzing of the EXIF reader: the first byte picks a bare TIFF block or a
// JPEG's "Exif" segment; every tag read is then decoded into the record's values.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "picture/exif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  qv::TQELMetaData record;
  if (data[0] & 1)
    qv::ReadJpegExif(rest, record.ExifList);
  else
    qv::ReadTiffExif(rest, record.ExifList);
  for (size_t i = 0; i < record.ExifList.Count(); ++i) {
    try {
      record.FillExifData(&record.ExifList.Tags(i));
    } catch (const std::exception&) {
      // a zero denominator
    }
  }
  return 0;
}
