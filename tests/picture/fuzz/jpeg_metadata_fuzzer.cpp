// Feeds arbitrary bytes to the readers of JPEG headers, EXIF directories, embedded
// thumbnails and the text chunks of cached thumbnails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/jpeg_library.h"
#include "picture/picture_codecs.h"
#include "picture/thumbnail_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::span<const uint8_t> bytes(data, size);
  std::vector<std::string> tags;
  qv::ReadExifTagList(bytes, tags);
  qv::Bitmap32 thumb;
  qv::DecodeJpegThumbnail(bytes, thumb);
  qv::JpegInfo info;
  qv::ReadJpegInfo(bytes, info);
  qv::PngTextChunks(bytes);
  return 0;
}
