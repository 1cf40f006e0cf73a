#pragma once
// Bit readers and writers over byte buffers, most significant bit first.
#include <cstdint>

namespace qv {

class TBitReader
{
public:
  void Init(const std::uint8_t* data, std::int64_t size_in_bits);
  bool valid() const { return data_ != nullptr; }
  // Up to 32 bits; at the end fewer are read and what was read is returned.
  std::uint32_t GetBits(int n);
  std::uint32_t GetBit() { return GetBits(1); }
  // Whole bytes while bits remain; returns how many were read.
  int GetBytes(std::uint8_t* buffer, int count);
  void SkipBit() { SkipBits(1); }
  void SkipBits(std::int64_t n);
  std::int64_t BitPos() const { return pos_; }
  std::int64_t BitsLeft() const { return size_ - pos_; }

private:
  const std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0, pos_ = 0;
};

class TBitWriter
{
public:
  void Init(std::uint8_t* data, std::int64_t size_in_bits);
  // The low n bits of value; stops at the end. Other bits of touched bytes are kept.
  void PutBits(std::uint32_t value, int n);
  std::int64_t BitPos() const { return pos_; }

private:
  std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0, pos_ = 0;
};

// Writes count bits of value from bit_offset on, least significant first, each byte filled
// from its low bit up.
void PutBitsLE(std::uint8_t* buffer, std::int64_t bit_offset, std::uint32_t value, int count);

} // namespace qv
