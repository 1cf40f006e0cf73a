#pragma once
// The picture engine's scaler as the picture chain uses it: planes in, planes out, for one
// fixed geometry. Kept apart so that the chain does not see the engine's own mode table.
#include "input/chain_planes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TChainScaler
{
public:
  // src_format is an FFmpeg pixel format; the destination is planar YUV 4:2:0. mode is the
  // scaler mode ordinal of the picture settings.
  TChainScaler(int src_w, int src_h, int src_format, int dst_w, int dst_h, int mode, int threads);
  ~TChainScaler();
  TChainScaler(const TChainScaler&) = delete;
  TChainScaler& operator=(const TChainScaler&) = delete;

  bool Initialized() const;
  void scale(const TPlanes& src, const TPlanes& dst);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Display name of a scaler mode ordinal.
std::string ScalerShortName(int mode);

} // namespace qv
