/*
 * Moves bytes between the caller and a vector at one position that reading, writing and seeking
 * share.
 */
#include "dvdvideo/support/mem_stream.h"

#include <algorithm>
#include <cstring>

namespace qv::test {

std::int64_t MemStream::Read(void* buffer, std::int64_t count)
{
  // With 10 bytes and pos 8, a request for 5 gives 2; a position past the end gives 0.
  std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, std::int64_t(bytes.size()) - pos));
  if (n > 0) std::memcpy(buffer, bytes.data() + pos, static_cast<std::size_t>(n));
  pos += n;
  return n;
}

std::int64_t MemStream::Write(const void* buffer, std::int64_t count)
{
  if (count <= 0) return 0;
  // After a seek past the end, resize fills the gap with zeros.
  if (pos + count > std::int64_t(bytes.size())) bytes.resize(static_cast<std::size_t>(pos + count));
  std::memcpy(bytes.data() + pos, buffer, static_cast<std::size_t>(count));
  pos += count;
  return count;
}

std::int64_t MemStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  pos = (origin == soBeginning ? 0 : origin == soCurrent ? pos : std::int64_t(bytes.size())) + offset;
  return pos;
}

bool MemStream::SetSize(std::int64_t n)
{
  bytes.resize(static_cast<std::size_t>(n));
  return true;
}

} // namespace qv::test
