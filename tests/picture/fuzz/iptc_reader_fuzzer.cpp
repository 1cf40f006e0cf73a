// Coverage-guided fuzzing of the JPEG segment readers: IPTC records, the ICC profile, and the
// in-place patch of the EXIF rating tags.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::span<const uint8_t> jpeg(data, size);
  qv::TQELMetaData record;
  record.IptcData.ReadIptcBytes(jpeg);
  record.IccProfile.ReadIccBytes(jpeg);
  std::vector<uint8_t> copy(jpeg.begin(), jpeg.end());
  record.ExifData.Rating = 3;
  record.XmpData.WriteJpegRatingTags(copy);
  if (record.IptcData.HasIptc()) record.IptcData.WriteJpegIptc(copy);
  return 0;
}
