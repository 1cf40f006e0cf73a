#pragma once
// The one object through which pictures are scaled and converted: made for a fixed source and
// destination geometry and pixel format and a scaler mode, then called once per picture.
// Back ends: the own kernels (resampler context plus colour converters) and libswscale. The
// modes of the closed scaler library are never available and use their own-kernel alternative.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "picture/bitmap32.h"
#include "picture/picture_base.h"
#include "picture/rematrix_rows.h"

struct SwsContext;

namespace qv {

class IQelMP;
class TQelKernelBase;
class TResampler_Context;
class TColorConverterBase;

enum EScalerProvider : uint8_t
{
  SCALER_PROVIDER_QEL,
  SCALER_PROVIDER_IPP,
  SCALER_PROVIDER_SWS,
};

// Stored as ordinals in picture and program settings: the order is fixed.
enum EScaler : uint8_t
{
  SCALER_QEL_BOX,
  SCALER_QEL_FASTBOX,
  SCALER_QEL_LINEAR,
  SCALER_QEL_FASTLINEAR,
  SCALER_QEL_COSINE,
  SCALER_QEL_SPLINE,
  SCALER_QEL_MITCHELL,
  SCALER_QEL_CUBIC,
  SCALER_QEL_HERMITE,
  SCALER_QEL_LANCZOS,
  SCALER_QEL_GAUSSIAN,
  SCALER_QEL_BLACKMAN,
  SCALER_QEL_HANN,
  SCALER_QEL_HAMMING,
  SCALER_QEL_SINSH,
  SCALER_IPP_NN,
  SCALER_IPP_LINEAR,
  SCALER_IPP_CUBIC,
  SCALER_IPP_BSPLINE,
  SCALER_IPP_CATMULLROM,
  SCALER_IPP_B05C03,
  SCALER_IPP_SUPER,
  SCALER_IPP_LANCZOS,
  SCALER_SWS_FAST_BILINEAR,
  SCALER_SWS_BILINEAR,
  SCALER_SWS_BICUBIC,
  SCALER_SWS_X,
  SCALER_SWS_POINT,
  SCALER_SWS_AREA,
  SCALER_SWS_BICUBLIN,
  SCALER_SWS_GAUSS,
  SCALER_SWS_SINC,
  SCALER_SWS_LANCZOS,
  SCALER_SWS_SPLINE,
};

constexpr int SCALER_COUNT = SCALER_SWS_SPLINE + 1;

struct TScalerInformation
{
  const char* shortname;
  const char* name;
  int32_t enum_value; // own rows: kernel class index; library rows: the library's mode or flags
  EScalerProvider provider;
  EScaler alternative; // used when the provider is not available
  bool omp;
};

extern const TScalerInformation ScalerInfos[SCALER_COUNT];

// Bit set of available providers (1 << provider); libswscale is linked, the closed library
// does not exist.
uint32_t load_scaler_dlls();
void unload_scaler_dlls();
bool scaler_available(EScaler mode);

struct TScalerListItem
{
  std::string text;
  int32_t ordinal;
};
// Fills Strings with the available modes in table order; returns the index of Current or -1.
int32_t list_available_scalers(std::vector<TScalerListItem>& Strings, EScaler Current);

class TQelScaler
{
public:
  enum class EBackend
  {
    None,
    Own,
    Swscale,
  };

  TQelScaler(int32_t src_width, int32_t src_height, EPixelFormat src_pix, int32_t dst_width,
             int32_t dst_height, EPixelFormat dst_pix, EScaler Interpolation, int32_t CoreCount,
             std::shared_ptr<IQelMP> MP = nullptr, const std::vector<std::string>* Params = nullptr);
  // For FFmpeg formats the pixel-format table has no row for: libswscale does the work.
  TQelScaler(int32_t src_width, int32_t src_height, AVPixelFormat src_fmt, int32_t dst_width,
             int32_t dst_height, AVPixelFormat dst_fmt, EScaler Interpolation, int32_t CoreCount,
             std::shared_ptr<IQelMP> MP = nullptr, const std::vector<std::string>* Params = nullptr);
  TQelScaler(const TQelPictureBase& Src, const TQelPictureBase& Dst, EScaler Interpolation, int32_t CoreCount,
             std::shared_ptr<IQelMP> MP = nullptr, const std::vector<std::string>* Params = nullptr);
  TQelScaler(const TQelPictureBase& Src, const TRect& SrcRect, const TQelPictureBase& Dst,
             const TRect& DstRect, EScaler Interpolation, int32_t CoreCount,
             std::shared_ptr<IQelMP> MP = nullptr, const std::vector<std::string>* Params = nullptr);
  ~TQelScaler();
  TQelScaler(const TQelScaler&) = delete;
  TQelScaler& operator=(const TQelScaler&) = delete;

  bool Init();
  bool Initialized() const { return FInitialized; }

  // The output is moved from Source's colour matrix to the DVD's in the pass that writes it: a
  // limited-range YUV 4:2:0 destination whose rectangle starts on even coordinates. The DVD's
  // own matrices switch it off. False (and nothing re-matrixed) for other destinations.
  bool SetSourceMatrix(TYUVStandard Source);

  // Scales the source rectangle into the destination rectangle. A null view means the planes
  // given at construction; a view replaces planes and line sizes only.
  void scale(const PlaneView* src, const PlaneView* dst);

  bool Equal(const TQelScaler& A) const;
  EScaler Scaler() const { return FScaler; }
  EBackend Backend() const { return FBackend; }

private:
  void Setup(std::shared_ptr<IQelMP> MP, const std::vector<std::string>* Params);
  bool InitOwn();
  bool InitSws(int flags);
  void scale_with_qel(const TQelPictureBase& src, const TQelPictureBase& dst);
  void scale_with_sws(const TQelPictureBase& src, const TQelPictureBase& dst);
  TQelPictureBase Working(const TQelPictureBase& base, const PlaneView* view) const;
  void AttachRematrix();
  void RematrixRows(const TQelPictureBase& dst, int32_t start_line, int32_t line_count) const;

  TQelPictureBase FSrc, FDst;
  AVPixelFormat FSrcAv = AV_PIX_FMT_NONE, FDstAv = AV_PIX_FMT_NONE;
  TRect FSrcRect{}, FDstRect{};
  EScaler FScaler = SCALER_QEL_FASTLINEAR;
  std::vector<std::string> FParams;
  bool FHasParams = false;
  bool FCheck_Clipping = false;
  bool Fneed_pix_conversion = false;
  bool Fneed_rescale = false;
  bool Fsimple_move = false;
  bool FInitialized = false;
  EBackend FBackend = EBackend::None;
  std::unique_ptr<TColorConverterBase> FCSC;
  TQelPictureBase FTempScaled;
  std::unique_ptr<TQelKernelBase> FKernel;
  std::unique_ptr<TResampler_Context> FQelCtx;
  int32_t FCoreCount = 1;
  SwsContext* Fsws_context = nullptr;
  std::shared_ptr<IQelMP> FMp;
  TRematrix FRematrix;
};

// Scales SrcRect of Src into DstRect of Dst (clipped to both bitmaps); a blending source is
// composited over the destination by the own back end. False when nothing could be set up.
bool scale_bitmap32(const Bitmap32& Src, Bitmap32& Dst, const TRect& SrcRect, const TRect& DstRect,
                    EScaler Interpolation, int32_t CoreCount,
                    const std::vector<std::string>* Params = nullptr);

} // namespace qv
