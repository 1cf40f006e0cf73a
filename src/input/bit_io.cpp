#include "input/bit_io.h"

#include <algorithm>

namespace qv {

void TBitReader::Init(const std::uint8_t* data, std::int64_t size_in_bits)
{
  data_ = data;
  size_ = data ? std::max<std::int64_t>(size_in_bits, 0) : 0;
  pos_ = 0;
}

std::uint32_t TBitReader::GetBits(int n)
{
  std::uint32_t v = 0;
  n = std::clamp(n, 0, 32);
  for (int i = 0; i < n && pos_ < size_; ++i, ++pos_)
    v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
  return v;
}

int TBitReader::GetBytes(std::uint8_t* buffer, int count)
{
  int n = 0;
  while (n < count && size_ - pos_ >= 8)
    buffer[n++] = std::uint8_t(GetBits(8));
  return n;
}

void TBitReader::SkipBits(std::int64_t n)
{
  pos_ = std::min(size_, pos_ + std::max<std::int64_t>(n, 0));
}

void TBitWriter::Init(std::uint8_t* data, std::int64_t size_in_bits)
{
  data_ = data;
  size_ = data ? std::max<std::int64_t>(size_in_bits, 0) : 0;
  pos_ = 0;
}

void TBitWriter::PutBits(std::uint32_t value, int n)
{
  n = std::clamp(n, 0, 32);
  for (int i = n - 1; i >= 0 && pos_ < size_; --i, ++pos_) {
    const std::uint8_t mask = std::uint8_t(0x80 >> (pos_ & 7));
    if ((value >> i) & 1)
      data_[pos_ >> 3] |= mask;
    else
      data_[pos_ >> 3] &= std::uint8_t(~mask);
  }
}

void PutBitsLE(std::uint8_t* buffer, std::int64_t bit_offset, std::uint32_t value, int count)
{
  for (int i = 0; i < count; ++i, ++bit_offset) {
    const std::uint8_t mask = std::uint8_t(1u << (bit_offset & 7));
    if ((value >> i) & 1)
      buffer[bit_offset >> 3] |= mask;
    else
      buffer[bit_offset >> 3] &= std::uint8_t(~mask);
  }
}

} // namespace qv
