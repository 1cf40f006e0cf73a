#pragma once
// A seekable stream over a byte vector, standing for the VOB output and for read tests.
#include "foundation/file_stream.h"

#include <cstdint>
#include <vector>

namespace qv::test {

class MemStream : public TStream
{
public:
  MemStream() = default;
  explicit MemStream(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  std::vector<std::uint8_t> bytes;
  std::int64_t pos = 0;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return std::int64_t(bytes.size()); }
  bool SetSize(std::int64_t n) override;
};

} // namespace qv::test
