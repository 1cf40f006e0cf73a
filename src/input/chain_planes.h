#pragma once
// Four plane addresses and strides of a picture inside the media input. Kept free of the
// picture engine's headers, whose rectangle type the project model declares as well.
#include <cstdint>

namespace qv {

struct TPlanes
{
  std::uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};

// An owned planar YUV 4:2:0 picture from the picture engine's allocator.
class TChainPicture
{
public:
  TChainPicture() = default;
  ~TChainPicture() { release(); }
  TChainPicture(const TChainPicture&) = delete;
  TChainPicture& operator=(const TChainPicture&) = delete;
  bool alloc(int w, int h);
  void release();
  const TPlanes& view() const { return planes_; }
  bool allocated() const { return block_ != nullptr; }

private:
  TPlanes planes_;
  std::uint8_t* block_ = nullptr;
};

} // namespace qv
