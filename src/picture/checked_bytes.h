#pragma once
// A read-only view over bytes taken from a file: every read is checked against the bytes
// present, so a length or offset from the file can never reach past them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qv {

class CheckedBytes
{
public:
  CheckedBytes() = default;
  explicit CheckedBytes(std::span<const uint8_t> bytes, bool big_endian = true)
      : bytes_(bytes), big_endian_(big_endian)
  {
  }

  size_t size() const { return bytes_.size(); }
  bool BigEndian() const { return big_endian_; }
  void SetBigEndian(bool big) { big_endian_ = big; }
  std::span<const uint8_t> Bytes() const { return bytes_; }

  // True when [offset, offset + count) lies inside the view; safe for any 64-bit input.
  bool Holds(uint64_t offset, uint64_t count) const
  {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }

  std::optional<uint8_t> U8(uint64_t offset) const
  {
    if (!Holds(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  std::optional<uint16_t> U16(uint64_t offset) const
  {
    if (!Holds(offset, 2)) return std::nullopt;
    const uint8_t a = bytes_[offset], b = bytes_[offset + 1];
    return big_endian_ ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
  }
  std::optional<uint32_t> U32(uint64_t offset) const
  {
    if (!Holds(offset, 4)) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = bytes_[offset + (big_endian_ ? i : 3 - i)];
      v = v << 8 | byte;
    }
    return v;
  }
  // The sub-view, or nothing when it does not fit.
  std::optional<std::span<const uint8_t>> Sub(uint64_t offset, uint64_t count) const
  {
    if (!Holds(offset, count)) return std::nullopt;
    return bytes_.subspan(size_t(offset), size_t(count));
  }
  bool Matches(uint64_t offset, std::string_view text) const
  {
    if (!Holds(offset, text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (bytes_[offset + i] != uint8_t(text[i])) return false;
    return true;
  }

private:
  std::span<const uint8_t> bytes_;
  bool big_endian_ = true;
};

} // namespace qv
