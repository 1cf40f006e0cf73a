/*
 * Scales, converts or copies pictures between two rectangles, using either the program's own
 * resampler and colour converters or libswscale. Construction does the planning: Setup fills in
 * defaults, Init clips the rectangles, works out whether sizes and formats differ and prepares one
 * back end, with libswscale as the fallback for formats the own code does not serve. Each scale
 * call then only binds plane pointers and runs the prepared path. An optional YUV matrix
 * correction is applied to the output rows by whichever stage writes them last. scale_bitmap32 is
 * a one-shot route for 32-bit bitmaps that keeps no state between calls.
 */
#include "picture/scaler.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "picture/color_converter.h"
#include "picture/resample_kernels.h"
#include "picture/resampler_context.h"

namespace qv {

// Indexed directly by EScaler, so the rows must stay in enumerator order. The number in each row
// is read according to its provider: CreateKernel takes it for QEL rows, and libswscale gets it as
// its filter flag for SWS rows. Each alternative is a QEL scaler, which is always available, so
// Resolve needs just one substitution step.
const TScalerInformation ScalerInfos[SCALER_COUNT] = {
    {"Box (QEL)", "Box (QEL)", 0, SCALER_PROVIDER_QEL, SCALER_QEL_BOX, false},
    {"Fast Box (QEL)", "Fast Box (QEL)", 1, SCALER_PROVIDER_QEL, SCALER_QEL_FASTBOX, false},
    {"Linear (QEL)", "Linear (QEL)", 2, SCALER_PROVIDER_QEL, SCALER_QEL_LINEAR, false},
    {"Fast linear (QEL)", "Fast linear (QEL)", 3, SCALER_PROVIDER_QEL, SCALER_QEL_FASTLINEAR, false},
    {"Cosine (QEL)", "Cosine (QEL)", 4, SCALER_PROVIDER_QEL, SCALER_QEL_COSINE, false},
    {"Spline (QEL)", "Spline (QEL)", 5, SCALER_PROVIDER_QEL, SCALER_QEL_SPLINE, false},
    {"Mitchell (QEL)", "Mitchell (QEL)", 6, SCALER_PROVIDER_QEL, SCALER_QEL_MITCHELL, false},
    {"Cubic (QEL)", "Cubic (QEL)", 7, SCALER_PROVIDER_QEL, SCALER_QEL_CUBIC, false},
    {"Hermite (QEL)", "Hermite (QEL)", 8, SCALER_PROVIDER_QEL, SCALER_QEL_HERMITE, false},
    {"Lanczos (QEL)", "Windowed sinc Lanczos (QEL)", 9, SCALER_PROVIDER_QEL, SCALER_QEL_LANCZOS, false},
    {"Gaussian (QEL)", "Windowed sinc Gaussian (QEL)", 10, SCALER_PROVIDER_QEL, SCALER_QEL_GAUSSIAN, false},
    {"Blackman (QEL)", "Windowed sinc Blackman (QEL)", 11, SCALER_PROVIDER_QEL, SCALER_QEL_BLACKMAN, false},
    {"Hann (QEL)", "Windowed sinc Hann (QEL)", 12, SCALER_PROVIDER_QEL, SCALER_QEL_HANN, false},
    {"Hamming (QEL)", "Windowed sinc Hamming (QEL)", 13, SCALER_PROVIDER_QEL, SCALER_QEL_HAMMING, false},
    {"SinSh (QEL)", "Hyperbolic sine (QEL)", 14, SCALER_PROVIDER_QEL, SCALER_QEL_SINSH, false},
    {"Nearest Neighbour (IPP)", "Nearest Neighbour (Intel Performance Primitives)", 1, SCALER_PROVIDER_IPP,
     SCALER_QEL_FASTBOX, false},
    {"Linear (IPP)", "Linear (Intel Performance Primitives)", 2, SCALER_PROVIDER_IPP, SCALER_QEL_FASTLINEAR,
     false},
    {"Cubic (IPP)", "Cubic (Intel Performance Primitives)", 4, SCALER_PROVIDER_IPP, SCALER_QEL_CUBIC, false},
    {"Cubic (IPP)", "Cubic 2 parameters (B=1, C=0) (Intel Performance Primitives)", 5, SCALER_PROVIDER_IPP,
     SCALER_QEL_SPLINE, false},
    {"Catmullrom (IPP)", "Catmullrom (cubic) 2 parameters (B=0, C=1/2) (Intel Performance Primitives)", 6,
     SCALER_PROVIDER_IPP, SCALER_QEL_MITCHELL, false},
    {"Cubic B05 C03 (IPP)", "Cubic 2 parameters (B=1/2, C=3/10) (Intel Performance Primitives)", 7,
     SCALER_PROVIDER_IPP, SCALER_QEL_HERMITE, false},
    {"Super (IPP)", "Super downsampler (Intel Performance Primitives)", 8, SCALER_PROVIDER_IPP,
     SCALER_QEL_LANCZOS, false},
    {"Lanczos (IPP)", "Lanczos (Intel Performance Primitives)", 16, SCALER_PROVIDER_IPP, SCALER_QEL_LANCZOS,
     false},
    {"Fast bilinear (SWS)", "Fast bilinear (GNU Libswscale)", 1, SCALER_PROVIDER_SWS, SCALER_QEL_FASTLINEAR,
     false},
    {"Bilinear (SWS)", "Bilinear (GNU Libswscale)", 2, SCALER_PROVIDER_SWS, SCALER_QEL_LINEAR, false},
    {"Bicubic (SWS)", "Bicubic (GNU Libswscale)", 4, SCALER_PROVIDER_SWS, SCALER_QEL_CUBIC, false},
    {"Experimental (SWS)", "Experimental (GNU Libswscale)", 8, SCALER_PROVIDER_SWS, SCALER_QEL_COSINE, false},
    {"Point (SWS)", "Point (GNU Libswscale)", 16, SCALER_PROVIDER_SWS, SCALER_QEL_FASTBOX, false},
    {"Area (SWS)", "Area (GNU Libswscale)", 32, SCALER_PROVIDER_SWS, SCALER_QEL_BOX, false},
    {"Bicublin (SWS)", "Bicubic Y, Bilinear UV (GNU Libswscale)", 64, SCALER_PROVIDER_SWS, SCALER_QEL_LINEAR,
     false},
    {"Gaussian (SWS)", "Gaussian (GNU Libswscale)", 128, SCALER_PROVIDER_SWS, SCALER_QEL_GAUSSIAN, false},
    {"Sinc (SWS)", "Sinc (GNU Libswscale)", 256, SCALER_PROVIDER_SWS, SCALER_QEL_BLACKMAN, false},
    {"Lanczos (SWS)", "Lanczos (GNU Libswscale)", 512, SCALER_PROVIDER_SWS, SCALER_QEL_LANCZOS, false},
    {"Spline (SWS)", "Spline (GNU Libswscale)", 1024, SCALER_PROVIDER_SWS, SCALER_QEL_SPLINE, false},
};

// Loads nothing and just reports a bit mask of providers, bit n standing for provider n. Only the
// libswscale bit is set, so the IPP rows count as unavailable.
uint32_t load_scaler_dlls()
{
  return 1u << SCALER_PROVIDER_SWS;
}
void unload_scaler_dlls() {}

// The own kernels are added to the mask here because they need no library. The range check comes
// first since mode indexes ScalerInfos.
bool scaler_available(EScaler mode)
{
  if (mode >= SCALER_COUNT) return false;
  return ((1u << SCALER_PROVIDER_QEL) | load_scaler_dlls()) & (1u << ScalerInfos[mode].provider);
}

// Returns the position of Current within Strings, or -1 when Current is filtered out. Positions
// and table indices drift apart once rows are skipped: the first SWS row has table index 23 but
// lands at position 15 because the eight IPP rows are left out. Each item therefore carries its
// table index i.
int32_t list_available_scalers(std::vector<TScalerListItem>& Strings, EScaler Current)
{
  Strings.clear();
  int32_t current = -1;
  for (int i = 0; i < SCALER_COUNT; ++i) {
    if (!scaler_available(static_cast<EScaler>(i))) continue;
    if (i == Current) current = static_cast<int32_t>(Strings.size());
    Strings.push_back({ScalerInfos[i].shortname, i});
  }
  return current;
}

namespace {

// Whatever comes in, the result is a usable table index: out-of-range modes become fast linear,
// and Linear (IPP), for example, becomes SCALER_QEL_FASTLINEAR.
EScaler Resolve(EScaler mode)
{
  if (mode >= SCALER_COUNT) return SCALER_QEL_FASTLINEAR;
  return scaler_available(mode) ? mode : ScalerInfos[mode].alternative;
}

// The libswscale filter closest to an own kernel, for pictures the own back end cannot take.
int SwsFlagsFor(EScaler mode)
{
  const auto& info = ScalerInfos[mode];
  if (info.provider == SCALER_PROVIDER_SWS) return info.enum_value;
  // Ordered by the enum_value of the QEL rows: entry 0 serves Box, entry 14 SinSh. A new own
  // kernel needs an entry at its matching place.
  static const int own[KernelClassCount] = {SWS_AREA,    SWS_POINT,   SWS_BILINEAR, SWS_FAST_BILINEAR,
                                            SWS_BICUBIC, SWS_SPLINE,  SWS_BICUBIC,  SWS_BICUBIC,
                                            SWS_BICUBIC, SWS_LANCZOS, SWS_GAUSS,    SWS_SINC,
                                            SWS_LANCZOS, SWS_LANCZOS, SWS_LANCZOS};
  return own[std::clamp(info.enum_value, 0, KernelClassCount - 1)];
}

// Remembers each format pair for the life of the process, so a video does not log the same line
// for every scaler it creates. The lock covers only the set; the message is written after it is
// released.
void LogFallbackOnce(AVPixelFormat src, AVPixelFormat dst)
{
  static std::mutex lock;
  static std::set<std::pair<int, int>> seen;
  {
    std::lock_guard guard(lock);
    if (!seen.insert({src, dst}).second) return;
  }
  const char* s = av_get_pix_fmt_name(src);
  const char* d = av_get_pix_fmt_name(dst);
  LogAddFmt(LK_INFO, "Scaler: no own path from %s to %s, libswscale converts these pictures",
            {s ? s : "?", d ? d : "?"});
}

// Moves the planes of an FFmpeg-layout picture to pixel (x, y).
void OffsetPlanes(uint8_t* data[4], const int linesize[4], AVPixelFormat fmt, int x, int y)
{
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (!desc || (x == 0 && y == 0)) return;
  int xbytes[4] = {};
  // Asking for the line size of a picture x pixels wide yields the byte offset of pixel x in each
  // plane: x = 10 in BGRA gives 40, and x = 16 in YUV420P gives 16 for luma and 8 for chroma. If
  // FFmpeg cannot answer, the planes stay where they are.
  if (av_image_fill_linesizes(xbytes, fmt, x) < 0) return;
  // Planar RGB also uses planes 1 and 2, but at full height, so it is excluded from the vertical
  // chroma shift.
  const bool chroma_planes = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
  for (int p = 0; p < 4; ++p) {
    if (!data[p]) continue;
    if ((desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1) continue; // the palette does not move
    const int rows = (chroma_planes && (p == 1 || p == 2)) ? (y >> desc->log2_chroma_h) : y;
    data[p] += static_cast<std::ptrdiff_t>(rows) * linesize[p] + xbytes[p];
  }
}

} // namespace

// Only sizes and formats are recorded here; the pixels arrive with the views passed to scale.
TQelScaler::TQelScaler(int32_t src_width, int32_t src_height, EPixelFormat src_pix, int32_t dst_width,
                       int32_t dst_height, EPixelFormat dst_pix, EScaler Interpolation, int32_t CoreCount,
                       std::shared_ptr<IQelMP> MP, const std::vector<std::string>* Params)
    : FScaler(Interpolation), FCoreCount(CoreCount)
{
  FSrc.width = src_width;
  FSrc.height = src_height;
  FSrc.pixel_format = src_pix;
  FDst.width = dst_width;
  FDst.height = dst_height;
  FDst.pixel_format = dst_pix;
  FSrcRect = FSrc.GetBoundsRect();
  FDstRect = FDst.GetBoundsRect();
  Setup(std::move(MP), Params);
}

// Keeps the FFmpeg formats next to the mapped ones. Where the mapping gives PFMT_UNKNOWN, InitOwn
// declines and libswscale can still work from the FFmpeg format.
TQelScaler::TQelScaler(int32_t src_width, int32_t src_height, AVPixelFormat src_fmt, int32_t dst_width,
                       int32_t dst_height, AVPixelFormat dst_fmt, EScaler Interpolation, int32_t CoreCount,
                       std::shared_ptr<IQelMP> MP, const std::vector<std::string>* Params)
    : FSrcAv(src_fmt), FDstAv(dst_fmt), FScaler(Interpolation), FCoreCount(CoreCount)
{
  FSrc.width = src_width;
  FSrc.height = src_height;
  FSrc.pixel_format = AvToPixelFormat(src_fmt);
  FDst.width = dst_width;
  FDst.height = dst_height;
  FDst.pixel_format = AvToPixelFormat(dst_fmt);
  FSrcRect = FSrc.GetBoundsRect();
  FDstRect = FDst.GetBoundsRect();
  Setup(std::move(MP), Params);
}

// The pictures may bring their own planes, in which case scale can be called without views.
TQelScaler::TQelScaler(const TQelPictureBase& Src, const TQelPictureBase& Dst, EScaler Interpolation,
                       int32_t CoreCount, std::shared_ptr<IQelMP> MP, const std::vector<std::string>* Params)
    : FSrc(Src), FDst(Dst), FSrcRect(Src.GetBoundsRect()), FDstRect(Dst.GetBoundsRect()),
      FScaler(Interpolation), FCoreCount(CoreCount)
{
  Setup(std::move(MP), Params);
}

TQelScaler::TQelScaler(const TQelPictureBase& Src, const TRect& SrcRect, const TQelPictureBase& Dst,
                       const TRect& DstRect, EScaler Interpolation, int32_t CoreCount,
                       std::shared_ptr<IQelMP> MP, const std::vector<std::string>* Params)
    : FSrc(Src), FDst(Dst), FSrcRect(SrcRect), FDstRect(DstRect), FScaler(Interpolation),
      FCoreCount(CoreCount)
{
  // Has to be set before Setup, because Setup runs Init and Init clips only when this is on.
  FCheck_Clipping = true;
  Setup(std::move(MP), Params);
}

// Common tail of the constructors. The parameters are copied, so the caller's vector may go away,
// and FHasParams keeps "none given" distinct from an empty list. Init must come last because it
// reads the formats and the core count settled here.
void TQelScaler::Setup(std::shared_ptr<IQelMP> MP, const std::vector<std::string>* Params)
{
  FMp = MP ? std::move(MP) : GlobalMP();
  if (Params) {
    FParams = *Params;
    FHasParams = true;
  }
  if (FSrcAv == AV_PIX_FMT_NONE) FSrcAv = FSrc.GetFFPixFmt();
  if (FDstAv == AV_PIX_FMT_NONE) FDstAv = FDst.GetFFPixFmt();
  FCoreCount = std::max(FCoreCount, 1);
  Init();
}

// The libswscale context is a raw C handle and needs an explicit release; the kernel, converter
// and resampler context are held by smart pointers.
TQelScaler::~TQelScaler()
{
  if (Fsws_context) sws_freeContext(Fsws_context);
  FTempScaled.free();
}

// Setup ignores the result, so a failure shows up only as FInitialized being false, which turns
// scale into a no-op.
bool TQelScaler::Init()
{
  if (FCheck_Clipping) {
    // Rectangles are kept inside both pictures, with the scale of the pair.
    TRect s = FSrcRect, d = FDstRect;
    // When nothing of the pair remains visible, both rectangles are emptied and the check further
    // down stops before any back end is created.
    if (!ClipResampleRects(s, d, FSrc.GetBoundsRect(), FDst.GetBoundsRect())) s = d = TRect{};
    FSrcRect = s;
    FDstRect = d;
  }
  // A difference in either naming of the format counts as a conversion, so two FFmpeg formats that
  // map to the same own format are not treated as a plain copy. The two flags give four cases:
  // copy, rescale, convert, or rescale followed by convert.
  Fneed_pix_conversion = FSrcAv != FDstAv || FSrc.pixel_format != FDst.pixel_format;
  Fneed_rescale = RectSizeDiffers(FDstRect, FSrcRect);
  Fsimple_move = !Fneed_pix_conversion && !Fneed_rescale;
  // Stores the mode really used, which also lets Equal match two scalers that were requested under
  // different modes but resolved to the same one.
  FScaler = Resolve(FScaler);
  FBackend = EBackend::None;
  FInitialized = false;
  if (FSrcRect.IsEmpty() || FDstRect.IsEmpty()) return false;

  // An explicitly chosen libswscale filter skips the own code. No FQelCtx exists on this path, so
  // there is nothing to attach a matrix to.
  if (ScalerInfos[FScaler].provider == SCALER_PROVIDER_SWS) {
    FInitialized = InitSws(SwsFlagsFor(FScaler));
    return FInitialized;
  }
  FInitialized = InitOwn();
  if (!FInitialized) {
    // The own back end does not serve these formats: libswscale converts straight into the
    // destination format.
    LogFallbackOnce(FSrcAv, FDstAv);
    FInitialized = InitSws(SwsFlagsFor(FScaler));
  }
  AttachRematrix();
  return FInitialized;
}

// Returns false only when a correction is needed but cannot be applied. Chroma samples in YUV420P
// cover 2x2 pixels, so an odd Left or Top would split them: Left = 3 with an active matrix gives
// false, while Left = 3 with no correction needed gives true.
bool TQelScaler::SetSourceMatrix(TYUVStandard Source)
{
  FRematrix = TRematrix::ToDvd(Source);
  const bool fits = FDst.pixel_format == PFMT_YUV420P && FDstRect.Left % 2 == 0 && FDstRect.Top % 2 == 0;
  const bool wanted = FRematrix.active;
  // Clears the matrix so that the later stages, which look only at active, leave the picture
  // unchanged.
  if (!fits) FRematrix = TRematrix{};
  AttachRematrix();
  return fits || !wanted;
}

// Passing nullptr also detaches an earlier matrix. In the other paths RematrixRows does the
// correction, so each row is corrected once. The context receives the address of a member, not a
// separate object.
void TQelScaler::AttachRematrix()
{
  // A context that scales into the temporary picture of a conversion leaves the re-matrixing
  // to the conversion's stripes.
  if (FQelCtx)
    FQelCtx->SetRematrix(FRematrix.active && !(Fneed_rescale && Fneed_pix_conversion) ? &FRematrix : nullptr);
}

// Takes the whole destination picture and row numbers relative to FDstRect, and adds the
// rectangle's origin itself. With Left = 16 and Top = 8, luma starts 8 rows and 16 bytes in,
// chroma 4 rows and 8 bytes. The fixed shift of 1 relies on SetSourceMatrix accepting nothing but
// YUV420P.
void TQelScaler::RematrixRows(const TQelPictureBase& dst, int32_t start_line, int32_t line_count) const
{
  if (!FRematrix.active) return;
  uint8_t* planes[3];
  int32_t linesize[3];
  for (int p = 0; p < 3; ++p) {
    const int32_t shift = p ? 1 : 0;
    planes[p] = dst.data[p] + static_cast<std::ptrdiff_t>(FDstRect.Top >> shift) * dst.linesize[p] +
                (FDstRect.Left >> shift);
    linesize[p] = dst.linesize[p];
  }
  RematrixPlanes(FRematrix, planes, linesize, FDstRect.Width(), FDstRect.Height(), start_line,
                 start_line + line_count);
}

// Prepares the own back end, or returns false so that Init can try libswscale. FBackend is set
// only at the end, so a refusal leaves it at None.
bool TQelScaler::InitOwn()
{
  const EPixelFormat sp = FSrc.pixel_format, dp = FDst.pixel_format;
  if (sp == PFMT_UNKNOWN || dp == PFMT_UNKNOWN) return false;
  // Resampling happens in the source format, so only that one is checked; a pure conversion does
  // not use the resampler at all.
  if ((Fneed_rescale || Fsimple_move) && !TResampler_Context::SupportsFormat(sp)) return false;
  if (Fneed_pix_conversion) {
    if (!TColorConverters::Serves(sp, dp)) return false;
    FCSC = TColorConverters::Converter(sp, dp);
    // A converter that is not ready is dropped again, so no unusable one is left behind when
    // libswscale takes over.
    if (!FCSC || !FCSC->Ready()) {
      FCSC.reset();
      return false;
    }
  }
  const int32_t threads = FCoreCount;
  if (Fsimple_move) {
    // A plain copy goes through the resampler context without a kernel. The picture bounds are
    // passed along only for the constructor that takes rectangles.
    FQelCtx = FCheck_Clipping
                  ? std::make_unique<TResampler_Context>(FSrcRect, FSrc.GetBoundsRect(), FDstRect,
                                                         FDst.GetBoundsRect(), nullptr, nullptr, threads)
                  : std::make_unique<TResampler_Context>(FSrcRect, FDstRect, threads);
  } else if (Fneed_rescale) {
    FKernel = CreateKernel(ScalerInfos[FScaler].enum_value);
    if (!FKernel) return false;
    // Without parameters from the caller the kernel keeps its own defaults.
    if (FHasParams) FKernel->SetParameters(&FParams);
    if (Fneed_pix_conversion) {
      // Rescaled in the source format into a picture of the destination rectangle's size,
      // then converted stripe by stripe on the worker that scaled it.
      FTempScaled.init();
      if (!FTempScaled.alloc(FDstRect.Width(), FDstRect.Height(), sp, FSrc.HasAlpha(), false)) return false;
      // A blending source is composited over this picture: start it from defined bytes.
      const auto& fi = FormatInfo(sp);
      for (int p = 0; p < 4; ++p)
        if (FTempScaled.data[p]) {
          const bool chroma = fi.pixel_type == PT_PLANAR && (p == 1 || p == 2);
          // Negating around the shift rounds up, so an odd height still counts its last chroma
          // row: height 5 with shift 1 gives -(-5 >> 1) = 3, where 5 >> 1 would give 2 and leave a
          // row uncleared.
          const int32_t rows = chroma ? -((-FTempScaled.height) >> fi.y_chroma_shift) : FTempScaled.height;
          std::memset(FTempScaled.data[p], 0, static_cast<size_t>(FTempScaled.linesize[p]) * rows);
        }
      FQelCtx = std::make_unique<TResampler_Context>(FSrcRect, FTempScaled.GetBoundsRect(), FKernel.get(),
                                                     nullptr, threads);
      // Stripes are converted separately, so a group must cover whole chroma rows of the
      // destination. A vertical shift of 1 needs 2 rows, which the minimum of 4 already includes.
      FQelCtx->SetStripeRowGroup(std::max(4, 1 << FormatInfo(dp).y_chroma_shift));
    } else {
      FQelCtx = std::make_unique<TResampler_Context>(FSrcRect, FDstRect, FKernel.get(), nullptr, threads);
    }
  } else {
    // Halves the number of stripes until each has at least 64 rows or one stripe is left. With 240
    // rows and 8 cores: 30 rows, then 60, then 120, so 2 stripes remain.
    while (FCoreCount > 1 && FDstRect.Height() / FCoreCount < 64)
      FCoreCount /= 2;
  }
  FBackend = EBackend::Own;
  return true;
}

// Fails without touching FBackend when a format has no FFmpeg equivalent, when libswscale does not
// support it in that direction, or when no context can be made.
bool TQelScaler::InitSws(int flags)
{
  if (FSrcAv == AV_PIX_FMT_NONE || FDstAv == AV_PIX_FMT_NONE) return false;
  if (!sws_isSupportedInput(FSrcAv) || !sws_isSupportedOutput(FDstAv)) return false;
  // Made for the rectangles, not the whole pictures, so a rectangle right of or below the
  // picture's origin is never written past its edge.
  Fsws_context =
      sws_getContext(FSrcRect.Width(), FSrcRect.Height(), FSrcAv, FDstRect.Width(), FDstRect.Height(), FDstAv,
                     flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!Fsws_context) return false;
  FBackend = EBackend::Swscale;
  return true;
}

// Combines the prepared size and format with the planes of this call. A view replaces all four
// pointers and line sizes; without one the base picture's planes are used. Clearing own_buffer
// marks the result as a borrower of the pixels.
TQelPictureBase TQelScaler::Working(const TQelPictureBase& base, const PlaneView* view) const
{
  TQelPictureBase p = base;
  p.own_buffer = false;
  if (view) {
    for (int i = 0; i < 4; ++i) {
      p.data[i] = view->data[i];
      p.linesize[i] = view->linesize[i];
    }
  }
  return p;
}

// Gives no error: a failed setup or a missing first plane means that nothing is drawn.
void TQelScaler::scale(const PlaneView* src, const PlaneView* dst)
{
  if (!FInitialized) return;
  const TQelPictureBase s = Working(FSrc, src), d = Working(FDst, dst);
  if (!s.data[0] || !d.data[0]) return;
  if (FBackend == EBackend::Own)
    scale_with_qel(s, d);
  else if (FBackend == EBackend::Swscale)
    scale_with_sws(s, d);
}

void TQelScaler::scale_with_qel(const TQelPictureBase& src, const TQelPictureBase& dst)
{
  // The stripe jobs capture one pointer to this frame's state, which the job wrappers keep
  // without allocating.
  struct Frame
  {
    // The struct lives on this function's stack, so no job may still be running when the function
    // returns. Here s and d are pictures cut to the rectangles, h is the number of rows and c the
    // rows per stripe.
    const TQelScaler* self;
    const TQelPictureBase* src;
    const TQelPictureBase* dst;
    TQelPictureBase s, d;
    int32_t h = 0, c = 0;
  } f{this, &src, &dst, {}, {}};

  if (Fneed_rescale && Fneed_pix_conversion) {
    f.d = dst;
    // Shifts the target so that row 0 of the temporary picture meets the first row of the
    // rectangle. RematrixRows still gets the unshifted dst, because it adds the offset itself.
    f.d.PixelOffset(FDstRect.Left, FDstRect.Top);
    f.d.width = FDstRect.Width();
    f.d.height = FDstRect.Height();
    const Frame* fp = &f;
    FQelCtx->Scale(src, FTempScaled, [fp](int32_t, int32_t, int32_t start_line, int32_t line_count) {
      fp->self->FCSC->Convert(fp->self->FTempScaled, fp->d, start_line, line_count);
      fp->self->RematrixRows(*fp->dst, start_line, line_count);
    });
    return;
  }
  // No RematrixRows here: the matrix, if active, was handed to the context by AttachRematrix.
  if (Fneed_rescale || Fsimple_move) {
    FQelCtx->Scale(src, dst);
    return;
  }
  // Conversion only.
  f.s = src;
  f.d = dst;
  f.s.ShrinkToRect(FSrcRect);
  f.d.ShrinkToRect(FDstRect);
  // The smaller height bounds the loop, so neither picture is run past its end.
  f.h = std::min(f.s.height, f.d.height);
  if (FCoreCount < 2) {
    FCSC->Convert(f.s, f.d, 0, f.h);
    RematrixRows(dst, 0, f.h);
    return;
  }
  // Rounds the stripe height up to a multiple of 4 so that two workers do not share a subsampled
  // chroma row. 1080 rows on 4 cores give 270, rounded to 272, with stripes starting at 0, 272,
  // 544 and 816.
  f.c = (f.h / FCoreCount + 3) / 4 * 4;
  const Frame* fp = &f;
  auto job = [fp](int index, int jobs) {
    const TQelScaler& self = *fp->self;
    // Each job takes every jobs-th stripe, so all are covered even if the pool runs fewer jobs
    // than there are stripes: with 4 stripes and 2 jobs, job 0 does 0 and 2, job 1 does 1 and 3.
    // The lower limit of 1 keeps the loop advancing.
    for (int32_t i = index; i < self.FCoreCount; i += std::max(jobs, 1)) {
      const int32_t start = i * fp->c;
      // The last stripe takes whatever remains: 259 rows on 4 cores give stripes of 64 and a last
      // one of 67.
      const int32_t rows = i == self.FCoreCount - 1 ? fp->h - start : std::min(fp->c, fp->h - start);
      // Rounding up can use the rows up early. 2080 rows on 32 cores give stripes of 68; stripe 30
      // gets the last 40 rows and stripe 31 would start at 2108, past the end.
      if (rows <= 0) continue;
      self.FCSC->Convert(fp->s, fp->d, start, rows);
      self.RematrixRows(*fp->dst, start, rows);
    }
  };
  // Without a pool, or if it declines the work, a single call with index 0 and step 1 converts all
  // stripes on this thread.
  if (!(FMp && FMp->Process(TMpThreadProc(job), FCoreCount))) job(0, 1);
}

void TQelScaler::scale_with_sws(const TQelPictureBase& src, const TQelPictureBase& dst)
{
  // Local copies, because OffsetPlanes moves the pointers in place.
  uint8_t* sd[4];
  uint8_t* dd[4];
  int sl[4], dl[4];
  for (int i = 0; i < 4; ++i) {
    sd[i] = src.data[i];
    sl[i] = src.linesize[i];
    dd[i] = dst.data[i];
    dl[i] = dst.linesize[i];
  }
  OffsetPlanes(sd, sl, FSrcAv, FSrcRect.Left, FSrcRect.Top);
  OffsetPlanes(dd, dl, FDstAv, FDstRect.Left, FDstRect.Top);
  // The context was made for the rectangle's size, so the slice starts at row 0 of the shifted
  // pointers and covers the full rectangle height in one call.
  sws_scale(Fsws_context, sd, sl, 0, FSrcRect.Height(), dd, dl);
  RematrixRows(dst, 0, FDstRect.Height());
}

// Parameters are compared only if both scalers were given some. Core count, thread pool and matrix
// are not part of the comparison.
bool TQelScaler::Equal(const TQelScaler& A) const
{
  return FSrcAv == A.FSrcAv && FDstAv == A.FDstAv && FSrc.pixel_format == A.FSrc.pixel_format &&
         FDst.pixel_format == A.FDst.pixel_format && FSrcRect == A.FSrcRect && FDstRect == A.FDstRect &&
         FScaler == A.FScaler && (!FHasParams || !A.FHasParams || FParams == A.FParams);
}

// Returns true when there is nothing to draw and false only when the kernel or the libswscale
// context cannot be created.
bool scale_bitmap32(const Bitmap32& Src, Bitmap32& Dst, const TRect& SrcRect, const TRect& DstRect,
                    EScaler Interpolation, int32_t CoreCount, const std::vector<std::string>* Params)
{
  if (DstRect.IsEmpty()) return true;
  const EScaler mode = Resolve(Interpolation);
  const TRect src_bounds{0, 0, Src.Width(), Src.Height()}, dst_bounds{0, 0, Dst.Width(), Dst.Height()};
  if (ScalerInfos[mode].provider == SCALER_PROVIDER_QEL) {
    auto kernel = CreateKernel(ScalerInfos[mode].enum_value);
    if (!kernel) return false;
    kernel->SetParameters(Params);
    TResampler_Context ctx(SrcRect, src_bounds, DstRect, dst_bounds, kernel.get(), nullptr,
                           std::max(CoreCount, 1));
    TQelPictureBase s, d;
    // MapBitmap32 takes a non-const bitmap; the cast is there only so that the source can be
    // mapped as a picture.
    s.MapBitmap32(const_cast<Bitmap32*>(&Src));
    d.MapBitmap32(&Dst);
    ctx.Scale(s, d);
    return true;
  }
  // libswscale: the pair cut to both bitmaps, so nothing is read or written outside them.
  TRect s = SrcRect, d = DstRect;
  if (!ClipResampleRects(s, d, src_bounds, dst_bounds)) return true;
  std::vector<double> values;
  if (Params)
    for (const auto& line : *Params) {
      char* end = nullptr;
      const double v = std::strtod(line.c_str(), &end);
      // Text that is not entirely a number becomes 0.0 instead of being skipped, so the following
      // values keep their positions: "0.5" gives 0.5, "0.5x" gives 0.0.
      values.push_back(end && *end == '\0' ? v : 0.0);
    }
  if (!values.empty() && values.size() < 2)
    values.push_back(SWS_PARAM_DEFAULT); // libswscale reads two parameters
  SwsContext* ctx =
      sws_getContext(s.Width(), s.Height(), AV_PIX_FMT_BGRA, d.Width(), d.Height(), AV_PIX_FMT_BGRA,
                     SwsFlagsFor(mode), nullptr, nullptr, values.empty() ? nullptr : values.data());
  if (!ctx) return false;
  // ScanLine plus Left steps in whole pixels, so the cast to bytes must come after the addition.
  const uint8_t* sp[4] = {reinterpret_cast<const uint8_t*>(Src.ScanLine(s.Top) + s.Left), nullptr, nullptr,
                          nullptr};
  uint8_t* dp[4] = {reinterpret_cast<uint8_t*>(Dst.ScanLine(d.Top) + d.Left), nullptr, nullptr, nullptr};
  // The line size spans the full bitmap width, not the rectangle's, since that is the distance
  // from one row to the next.
  const int sl[4] = {4 * Src.Width(), 0, 0, 0}, dl[4] = {4 * Dst.Width(), 0, 0, 0};
  sws_scale(ctx, sp, sl, 0, s.Height(), dp, dl);
  sws_freeContext(ctx);
  return true;
}

} // namespace qv
