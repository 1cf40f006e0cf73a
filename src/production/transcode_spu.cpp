#include "production/transcode_spu.h"

#include <zlib.h>

namespace qv {

bool SpuPacketIsCompressed(std::span<const std::uint8_t> packet)
{
  if (packet.size() < 2) return false;
  std::size_t declared = std::size_t(packet[0]) << 8 | packet[1];
  return declared != packet.size();
}

bool InflateSpuPacket(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out,
                      std::string& error)
{
  out.assign(SpuInflateBufferSize, 0);
  // The destination length is the buffer's: zlib stops there and reports a buffer error
  // instead of writing past it.
  uLongf length = static_cast<uLongf>(out.size());
  int rc = uncompress(out.data(), &length, packet.data(), static_cast<uLong>(packet.size()));
  if (rc != Z_OK) {
    out.clear();
    error = rc == Z_BUF_ERROR    ? "inflated unit larger than the sub-picture buffer, or truncated data"
            : rc == Z_DATA_ERROR ? "corrupted data"
                                 : "out of memory";
    return false;
  }
  out.resize(length);
  return true;
}

} // namespace qv
