#pragma once
// The byte buffer under a DVD sub-picture unit and its display control sequences: owned or
// borrowed bytes with checked big-endian access. Owned buffers come from FFmpeg's allocator
// with the packet padding behind them, so a caller may hand them to a packet as they are.
#include <cstdint>
#include <memory>

namespace qv {

struct AvFreeDeleter
{
  void operator()(std::uint8_t* p) const;
};
using AvBytes = std::unique_ptr<std::uint8_t, AvFreeDeleter>;

class TSubPData
{
public:
  explicit TSubPData(TSubPData* parent = nullptr) : FParent(parent) {}
  virtual ~TSubPData() = default;
  TSubPData(const TSubPData&) = delete;
  TSubPData& operator=(const TSubPData&) = delete;

  const std::uint8_t* GetData() const { return FData; }
  std::uint8_t* GetData() { return FData; }
  int GetSize() const { return FSize; }
  bool SelfAllocated() const { return bool(owned_); }

  // Borrows data (an owned buffer is dropped unless it is the same pointer).
  void SetData(std::uint8_t* data, int size);
  // Grows or shrinks to n bytes: an owned buffer keeps its head and gets a zeroed tail; a
  // borrowed one is replaced by a new zero-filled owned buffer. False when memory runs out.
  bool SetSize(int n);
  // Points at the parent's bytes from offset on (nothing when there is no parent).
  virtual void AttachAt(int offset);
  // Hands the owned buffer to the caller; the object goes on borrowing it. Null when the
  // bytes were borrowed.
  AvBytes StripBuffer();

  // Reads outside the bytes answer 0 and writes there are ignored.
  std::uint8_t Bytes(int i) const;
  std::uint16_t Words(int i) const;
  std::uint32_t DWords(int i) const;
  void SetBytes(int i, std::uint8_t v);
  void SetWords(int i, std::uint16_t v);
  void SetDWords(int i, std::uint32_t v);

protected:
  TSubPData* FParent = nullptr;
  std::uint8_t* FData = nullptr;
  int FSize = 0;

private:
  AvBytes owned_;
};

} // namespace qv
