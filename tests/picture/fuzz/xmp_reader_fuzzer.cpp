// Coverage-guided fuzzing of the XMP reader: the input as a packet, or (first byte odd) as a
// JPEG whose XMP segment is read; a packet read is then changed and written back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/picture_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  qv::TQELMetaData record;
  const bool read = (data[0] & 1) ? record.XmpData.LoadXmpFromJpgBytes(rest)
                                  : record.XmpData.ParseXmpPacket(std::string(rest.begin(), rest.end()));
  if (read) {
    record.SetRating(4);
    record.XmpData.DeleteSchema(qv::kMicrosoftPhotoNamespace);
    std::vector<uint8_t> jpeg(rest.begin(), rest.end());
    record.XmpData.WriteJpegXmp(jpeg);
  }
  return 0;
}
