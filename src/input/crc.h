#pragma once
// Table-driven CRC of any width up to 32 bits, in either bit order. A CRC in normal order is
// carried byte-reversed so that one routine serves both.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

struct TCrcContext;
using TCrcUpdate = std::uint32_t (*)(const TCrcContext& ctx, std::uint32_t crc, const std::uint8_t* data,
                                     std::size_t length);

struct TCrcContext
{
  int width = 0;
  std::uint32_t generator = 0;
  bool reflected = false;
  bool initialized = false;
  TCrcUpdate update = nullptr;
  std::array<std::array<std::uint32_t, 256>, 4> table{};
};

// False for a width outside 1..32 or a generator of width bits or more.
bool InitCrcTable(TCrcContext& ctx, int width, std::uint32_t poly, bool reflected);
// Rows of the usual list of generators; rows 27 and 28 are 64 bits wide and refused.
bool InitPredefinedCrcTable(TCrcContext& ctx, int index, bool reflected);

// The CRC-16 of an MLP major sync (generator 0x2D), as the stream header check wants it.
std::uint16_t MlpHeaderCrc(const std::uint8_t* data, std::size_t length);

} // namespace qv
