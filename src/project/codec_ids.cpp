#include "project/codec_ids.h"

#include "project/app_storage.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavcodec/codec_id.h>
}

namespace qv {

namespace {

struct CodecRow
{
  std::uint32_t stored;
  AVCodecID id;
};

// The ids project files are known to carry.
constexpr CodecRow kRows[] = {
    {0, AV_CODEC_ID_NONE},
    {1, AV_CODEC_ID_MPEG1VIDEO},
    {2, AV_CODEC_ID_MPEG2VIDEO},
    {0x10000, AV_CODEC_ID_PCM_S16LE},
    {0x10001, AV_CODEC_ID_PCM_S16BE},
    {0x15000, AV_CODEC_ID_MP2},
    {0x15001, AV_CODEC_ID_MP3},
    {0x15002, AV_CODEC_ID_AAC},
    {0x15003, AV_CODEC_ID_AC3},
    {0x15004, AV_CODEC_ID_DTS},
    {0x15005, AV_CODEC_ID_VORBIS},
    {0x15007, AV_CODEC_ID_WMAV1},
    {0x15008, AV_CODEC_ID_WMAV2},
    {0x15016, AV_CODEC_ID_COOK},
    {0x15027, AV_CODEC_ID_WMAVOICE},
    {0x15028, AV_CODEC_ID_WMAPRO},
    {0x15029, AV_CODEC_ID_WMALOSSLESS},
    {0x17000, AV_CODEC_ID_DVD_SUBTITLE},
};

} // namespace

int CodecIdFromStored(std::uint32_t stored)
{
  for (const auto& r : kRows)
    if (r.stored == stored) return r.id;
  // Other ids kept their numbers across generations often enough; pass them through, but
  // only when the library knows the number.
  // (Compared as numbers: casting an unknown number to the enumeration is not allowed.)
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
    if (static_cast<std::uint32_t>(d->id) == stored) return d->id;
  throw StorageError("Unknown codec id " + std::to_string(static_cast<std::int32_t>(stored)));
}

std::uint32_t CodecIdToStored(int codec_id)
{
  for (const auto& r : kRows)
    if (r.id == codec_id) return r.stored;
  return static_cast<std::uint32_t>(codec_id);
}

} // namespace qv
