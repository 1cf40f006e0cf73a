#include "input/chain_scaler.h"

#include "foundation/thread_pool.h"
#include "picture/scaler.h"

namespace qv {

struct TChainScaler::Impl
{
  std::unique_ptr<TQelScaler> scaler;
};

TChainScaler::TChainScaler(int src_w, int src_h, int src_format, int dst_w, int dst_h, int mode, int threads)
    : impl_(std::make_unique<Impl>())
{
  if (mode < 0 || mode >= SCALER_COUNT) mode = SCALER_QEL_FASTLINEAR;
  const auto src = static_cast<AVPixelFormat>(src_format);
  const EPixelFormat own = AvToPixelFormat(src);
  if (own != PFMT_UNKNOWN)
    impl_->scaler = std::make_unique<TQelScaler>(src_w, src_h, own, dst_w, dst_h, PFMT_YUV420P,
                                                 static_cast<EScaler>(mode), threads, GlobalMP());
  else
    impl_->scaler = std::make_unique<TQelScaler>(src_w, src_h, src, dst_w, dst_h, AV_PIX_FMT_YUV420P,
                                                 static_cast<EScaler>(mode), threads, GlobalMP());
  if (!impl_->scaler->Initialized()) impl_->scaler->Init();
}

TChainScaler::~TChainScaler() = default;

bool TChainScaler::Initialized() const
{
  return impl_->scaler && impl_->scaler->Initialized();
}

namespace {
PlaneView ToView(const TPlanes& p)
{
  PlaneView v;
  for (int i = 0; i < 4; ++i) {
    v.data[i] = p.data[i];
    v.linesize[i] = p.linesize[i];
  }
  return v;
}
} // namespace

void TChainScaler::scale(const TPlanes& src, const TPlanes& dst)
{
  const PlaneView s = ToView(src), d = ToView(dst);
  impl_->scaler->scale(&s, &d);
}

bool TChainPicture::alloc(int w, int h)
{
  release();
  if (w <= 0 || h <= 0) return false;
  TQelPictureBase p;
  if (!p.alloc(w, h, PFMT_YUV420P)) return false;
  block_ = p.data[0];
  for (int i = 0; i < 4; ++i) {
    planes_.data[i] = p.data[i];
    planes_.linesize[i] = p.linesize[i];
  }
  return true;
}

void TChainPicture::release()
{
  if (block_) PictureMemoryFree(block_);
  block_ = nullptr;
  planes_ = TPlanes{};
}

std::string ScalerShortName(int mode)
{
  if (mode < 0 || mode >= SCALER_COUNT) return {};
  return ScalerInfos[mode].shortname;
}

} // namespace qv
