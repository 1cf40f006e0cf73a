#pragma once
// DVD sub-picture packets that some containers store zlib-compressed: recognised by their
// first two bytes (the unit's own big-endian size) disagreeing with the packet size.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

// Room for one inflated sub-picture unit.
inline constexpr std::size_t SpuInflateBufferSize = 55000;

bool SpuPacketIsCompressed(std::span<const std::uint8_t> packet);

// Inflates a compressed packet into out, never past SpuInflateBufferSize bytes. False, with
// a reason in error, when the data is not zlib, is truncated, or would not fit; out is then
// left empty.
bool InflateSpuPacket(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out,
                      std::string& error);

} // namespace qv
