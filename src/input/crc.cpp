#include "input/crc.h"

#include "foundation/cpu_info.h"

#include <nmmintrin.h>

namespace qv {

namespace {

struct PredefinedCrc
{
  int width;
  std::uint64_t generator;
};

const PredefinedCrc kPredefined[] = {
    {1, 0x1},
    {4, 0x3},
    {5, 0x09},
    {5, 0x15},
    {5, 0x05},
    {6, 0x03},
    {7, 0x09},
    {8, 0x31},
    {8, 0xD5},
    {8, 0x1D},
    {8, 0x9B},
    {10, 0x233},
    {11, 0x385},
    {12, 0x80F},
    {15, 0x4599},
    {16, 0x8005},
    {16, 0x1021},
    {16, 0x8BB7},
    {16, 0x3D65},
    {16, 0x0589},
    {24, 0x5D6DCB},
    {24, 0x864CFB},
    {30, 0x2030B9C7},
    {32, 0x04C11DB7},
    {32, 0x1EDC6F41},
    {32, 0x741B8CD7},
    {32, 0x814141AB},
    {64, 0x1B},
    {64, 0x42F0E1EBA9EA3693ULL},
};

std::uint32_t Reverse(std::uint32_t v, int bits)
{
  std::uint32_t r = 0;
  for (int i = 0; i < bits; ++i)
    if (v & (1u << i)) r |= 1u << (bits - 1 - i);
  return r;
}

std::uint32_t ByteSwap(std::uint32_t v)
{
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

std::uint32_t TableUpdate(const TCrcContext& ctx, std::uint32_t crc, const std::uint8_t* data,
                          std::size_t length)
{
  const auto& t = ctx.table;
  while (length >= 4) {
    crc ^= std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
           std::uint32_t(data[3]) << 24;
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
    data += 4;
    length -= 4;
  }
  while (length--)
    crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
  return crc;
}

__attribute__((target("sse4.2"))) std::uint32_t HardwareUpdate(const TCrcContext&, std::uint32_t crc,
                                                               const std::uint8_t* data, std::size_t length)
{
  while (length >= 4) {
    std::uint32_t w = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                      std::uint32_t(data[3]) << 24;
    crc = _mm_crc32_u32(crc, w);
    data += 4;
    length -= 4;
  }
  while (length--)
    crc = _mm_crc32_u8(crc, *data++);
  return crc;
}

} // namespace

bool InitCrcTable(TCrcContext& ctx, int width, std::uint32_t poly, bool reflected)
{
  if (ctx.initialized && ctx.width == width && ctx.generator == poly && ctx.reflected == reflected)
    return true;
  if (width < 1 || width > 32 || (width < 32 && poly >= (1u << width))) return false;
  ctx.initialized = false;
  ctx.width = width;
  ctx.generator = poly;
  ctx.reflected = reflected;
  if (width == 32 && poly == 0x82F63B78 && reflected && CpuInfo().HasSSE(SF_SSE42)) {
    ctx.update = &HardwareUpdate;
    ctx.initialized = true;
    return true;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c;
    if (reflected) {
      c = i;
      for (int k = 0; k < 8; ++k)
        c = (c >> 1) ^ ((c & 1) ? poly : 0);
    } else {
      c = i << 24;
      const std::uint32_t g = width == 32 ? poly : poly << (32 - width);
      for (int k = 0; k < 8; ++k)
        c = (c << 1) ^ ((c & 0x80000000u) ? g : 0);
      c = ByteSwap(c);
    }
    ctx.table[0][i] = c;
  }
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 256; ++j)
      ctx.table[k + 1][j] = (ctx.table[k][j] >> 8) ^ ctx.table[0][ctx.table[k][j] & 0xFF];
  ctx.update = &TableUpdate;
  ctx.initialized = true;
  return true;
}

bool InitPredefinedCrcTable(TCrcContext& ctx, int index, bool reflected)
{
  if (index < 0 || index >= int(std::size(kPredefined))) return false;
  const auto& row = kPredefined[index];
  if (row.width > 32) return false;
  const std::uint32_t g = std::uint32_t(row.generator);
  return InitCrcTable(ctx, row.width, reflected ? Reverse(g, row.width) : g, reflected);
}

std::uint16_t MlpHeaderCrc(const std::uint8_t* data, std::size_t length)
{
  static const TCrcContext ctx = [] {
    TCrcContext c;
    InitCrcTable(c, 16, 0x2D, false);
    return c;
  }();
  // Normal-order CRCs come back byte-reversed.
  const std::uint32_t r = ctx.update(ctx, 0, data, length);
  return std::uint16_t(ByteSwap(r) >> 16);
}

} // namespace qv
