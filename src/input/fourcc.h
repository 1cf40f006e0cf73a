#pragma once
// Four-character codes as readable text, and the RIFF INFO codes as metadata keys.
#include <cstdint>
#include <string>

namespace qv {

// Printable bytes in double quotes, others as "#$hh", then " (0x%.8X)".
std::string FourCCToText(std::uint32_t code);

// First character in the low byte.
constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d)
{
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

struct Triff_metadata_entry
{
  std::uint32_t fcc;
  const char* id;
};
bool FindRiffMetadataEntry(std::uint32_t code, Triff_metadata_entry& entry);

} // namespace qv
