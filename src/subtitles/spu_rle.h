#pragma once
// Run-length coding of sub-picture lines: 2-bit pixel values in codes of 4, 8, 12 or 16 bits,
// each line padded to a byte boundary.
#include <cstdint>
#include <vector>

namespace qv {

// Longest line in bits before the closing fill code, which keeps a line within 180 bytes.
inline constexpr int kSpuMaxLineBits = 1424;

// Appends one line of values 0..3 to out.
void SpuEncodeLine(const std::uint8_t* values, int width, std::vector<std::uint8_t>& out);

// Decodes one field from data[start, end) into every second line of a picture, starting at
// first_line. Reads never leave the range; a code cut by its end stops the field.
void SpuDecodeField(const std::uint8_t* data, int start, int end, std::uint8_t* picture, int linesize,
                    int width, int height, int first_line);

} // namespace qv
