/*
 * Keeps a pointer and a size for bytes that the object either owns or borrows, for example from a
 * parent. Reallocating replaces the owned buffer, and attaching drops it for a view into the
 * parent. Word access goes through the single-byte calls, which check the range, so a word across
 * the end is handled byte by byte.
 */
#include "subtitles/spu_data.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv {

void AvFreeDeleter::operator()(std::uint8_t* p) const
{
  av_free(p);
}

void TSubPData::SetData(std::uint8_t* data, int size)
{
  // Setting the owned buffer again keeps it owned.
  if (owned_ && owned_.get() != data) owned_.reset();
  FData = data;
  FSize = data ? std::max(size, 0) : 0;
}

bool TSubPData::SetSize(int n)
{
  n = std::max(n, 0);
  auto* fresh = static_cast<std::uint8_t*>(av_mallocz(std::size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!fresh) return false;
  if (owned_ && FData) std::memcpy(fresh, FData, std::size_t(std::min(n, FSize)));
  // The copy above must come first: this frees the old owned bytes that FData still points at.
  owned_.reset(fresh);
  FData = fresh;
  FSize = n;
  return true;
}

void TSubPData::AttachAt(int offset)
{
  // The view is a raw pointer into the parent's buffer, so it has to be attached again after the
  // parent reallocates.
  owned_.reset();
  FData = nullptr;
  FSize = 0;
  if (!FParent || offset < 0 || offset > FParent->FSize || !FParent->FData) return;
  FData = FParent->FData + offset;
  FSize = FParent->FSize - offset;
}

AvBytes TSubPData::StripBuffer()
{
  return AvBytes(owned_.release());
}

std::uint8_t TSubPData::Bytes(int i) const
{
  return i >= 0 && i < FSize ? FData[i] : 0;
}

std::uint16_t TSubPData::Words(int i) const
{
  return std::uint16_t(Bytes(i) << 8 | Bytes(i + 1));
}

std::uint32_t TSubPData::DWords(int i) const
{
  return std::uint32_t(Words(i)) << 16 | Words(i + 2);
}

void TSubPData::SetBytes(int i, std::uint8_t v)
{
  if (i >= 0 && i < FSize) FData[i] = v;
}

void TSubPData::SetWords(int i, std::uint16_t v)
{
  SetBytes(i, std::uint8_t(v >> 8));
  SetBytes(i + 1, std::uint8_t(v));
}

void TSubPData::SetDWords(int i, std::uint32_t v)
{
  SetWords(i, std::uint16_t(v >> 16));
  SetWords(i + 2, std::uint16_t(v));
}

} // namespace qv
