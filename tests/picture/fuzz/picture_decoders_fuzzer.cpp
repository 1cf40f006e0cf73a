// Feeds arbitrary bytes to the picture-file decoders: by the sniffed format, and to the
// BMP and icon readers directly since their magic is short.
#include <cstddef>
#include <cstdint>

#include "picture/picture_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::span<const uint8_t> bytes(data, size);
  qv::Bitmap32 bmp;
  qv::DecodePicture(bytes, bmp);
  qv::DecodeIco(bytes, bmp);
  qv::DecodeTiff(bytes, bmp);
  return 0;
}
