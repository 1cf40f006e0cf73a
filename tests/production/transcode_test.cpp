// Compressed DVD sub-picture packets: recognised by their size word and inflated only as far
// as the sub-picture buffer reaches.
#include "production/transcode_spu.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qv {
namespace {

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& in)
{
  // compressBound gives the worst-case size; compress then overwrites n with the real length,
  // which the resize trims to.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
  out.resize(n);
  return out;
}

// Builds a plain unit whose first two bytes hold its own length, high byte first: 3000 gives 0x0B,
// 0xB8. The size must be from 2 to 65535 for the word to match.
std::vector<std::uint8_t> Unit(std::size_t size)
{
  std::vector<std::uint8_t> u(size, 0x5A);
  u[0] = static_cast<std::uint8_t>(size >> 8);
  u[1] = static_cast<std::uint8_t>(size);
  return u;
}

TEST(SubPictureInflate, PlainUnitsPassAndCompressedOnesInflate)
{
  auto unit = Unit(3000);
  EXPECT_FALSE(SpuPacketIsCompressed(unit));
  auto packed = Deflate(unit);
  // A zlib stream starts with 0x78 0x9C here, which read as a size word is 30876, far from the
  // packet's real length.
  ASSERT_TRUE(SpuPacketIsCompressed(packed));
  std::vector<std::uint8_t> out;
  std::string error;
  ASSERT_TRUE(InflateSpuPacket(packed, out, error));
  EXPECT_EQ(out, unit);
}

TEST(SubPictureInflate, BadPacketsAreRefusedWithoutOverrun)
{
  struct Case
  {
    const char* what;
    std::vector<std::uint8_t> packet;
  };
  std::vector<std::uint8_t> huge(SpuInflateBufferSize + 1000, 7);
  auto packed = Deflate(Unit(3000));
  // The truncated packet keeps a valid zlib header but lacks the stream's end, so it fails only
  // during inflation.
  const Case cases[] = {
      {"inflates past the buffer", Deflate(huge)},
      {"truncated", {packed.begin(), packed.begin() + long(packed.size() / 2)}},
      {"not zlib", {0x00, 0x05, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_FALSE(InflateSpuPacket(c.packet, out, error)) << c.what;
    // Output inflated before the failure must not be left behind.
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

} // namespace
} // namespace qv
