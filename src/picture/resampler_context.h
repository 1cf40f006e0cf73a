#pragma once
// Scales one rectangle of a picture into a rectangle of another picture of the same layout
// family with the own kernels, and composites the result by the source's blend mode and
// master alpha. One context serves one geometry: banks and line buffers are prepared on the
// first Scale and reused for every frame; stripes of output rows run on the thread pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "picture/filter_bank.h"
#include "picture/line_filter.h"
#include "picture/picture_base.h"
#include "picture/rematrix_rows.h"
#include "picture/row_procs.h"

namespace qv {

class IQelMP;
class TQelKernelBase;

// Called after each stripe with (stripe index, stripe count, first output row counted from the
// destination rectangle's top, row count), on the worker that ran the stripe.
using TThreadSlotProc =
    std::function<void(int32_t index, int32_t count, int32_t start_line, int32_t line_count)>;

struct TBufferContext
{
  int32_t start_line = 0;
  int32_t line_count = 0;
  int32_t ss_start_line = 0;
  int32_t ss_line_count = 0;
  int16_t* VLine_Buffer = nullptr;
  uint8_t* Blend_Buffer = nullptr;
  uint8_t* SSAlpha_Buffer = nullptr;
  // The intermediate lines of a block, its column scratch and a row that takes the outputs of
  // unused lines, for the block second pass.
  int16_t* Block_Lines = nullptr;
  int32_t* Block_Scratch = nullptr;
  uint8_t* Block_Spare = nullptr;
};

class TResampler_Context
{
public:
  // Without kernels the context makes its own fast-linear kernel when the geometry scales.
  TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, int32_t thread_count,
                     std::shared_ptr<IQelMP> thread_object = nullptr);
  TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, TQelKernelBase* L_Kernel,
                     TQelKernelBase* C_Kernel, int32_t thread_count,
                     std::shared_ptr<IQelMP> thread_object = nullptr);
  // With clips: the pair keeps its scale and is cut to the clip rectangles.
  TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                     const TRect& Dst_Clip, TQelKernelBase* L_Kernel, TQelKernelBase* C_Kernel,
                     int32_t thread_count, std::shared_ptr<IQelMP> thread_object = nullptr);
  ~TResampler_Context();
  TResampler_Context(const TResampler_Context&) = delete;
  TResampler_Context& operator=(const TResampler_Context&) = delete;

  // Scales source_rect of Src into dest_rect of Dst. Src and Dst keep their formats from call to
  // call; their line sizes may change.
  void Scale(const TQelPictureBase& Src, const TQelPictureBase& Dst, const TThreadSlotProc& ThreadSlot = {});

  bool Empty() const { return FEmpty; }
  bool Initialized() const { return FInitialized; }
  // False for layouts the context cannot scale (checked without scaling anything).
  static bool SupportsFormat(EPixelFormat f);

  // Stripe starts are kept on multiples of this many rows (on top of the formats' own chroma
  // groups), for a caller that converts each finished stripe into a format of its own.
  void SetStripeRowGroup(int32_t rows) { FExtraRowGroup = rows < 1 ? 1 : rows; }
  // Re-matrixes the written YUV 4:2:0 rows (the destination rectangle starting on even
  // coordinates), each block of rows as soon as it is written. Null: none. Kept by the caller.
  void SetRematrix(const TRematrix* m) { FRematrix = m && m->active ? m : nullptr; }

  TRect source_rect{}, dest_rect{};
  int32_t source_width = 0, source_height = 0, dest_width = 0, dest_height = 0;
  float scale_x = 0, scale_y = 0;
  bool no_scaling = false;
  int32_t thread_max = 1;
  std::vector<TBufferContext> buffers;

private:
  enum class Family
  {
    None,
    Planar,
    Rgb24,
    Packed32,
  };
  enum class Mode
  {
    Nothing,
    Plain,
    Constant,
    PerPixel,
  };

  void SetRects(const TRect& Src_Rect, const TRect& Dst_Rect);
  void SetClippedRects(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                       const TRect& Dst_Clip);
  bool Init(const TQelPictureBase& Src, const TQelPictureBase& Dst);
  bool AllocBuffers(size_t line_bytes, size_t blend_bytes, size_t ssalpha_bytes, int32_t row_group,
                    size_t block_line_bytes = 0, size_t block_scratch_bytes = 0,
                    size_t block_spare_bytes = 0);
  Mode BlendModeOf(const TQelPictureBase& Src) const;
  void RunStripe(const TQelPictureBase& Src, const TQelPictureBase& Dst, int32_t index);
  void ScalePlanar(const TQelPictureBase& Src, const TQelPictureBase& Dst, TBufferContext& b);
  void ScalePacked(const TQelPictureBase& Src, const TQelPictureBase& Dst, TBufferContext& b);
  void CopyStripe(const TQelPictureBase& Src, const TQelPictureBase& Dst, TBufferContext& b);
  // The plain 4:2:0 case with re-matrixing: a chroma row and its luma rows at a time.
  void ScalePlanarRematrixed(const TQelPictureBase& Src, const TQelPictureBase& Dst, TBufferContext& b);
  void RematrixStripe(const TQelPictureBase& Dst, const TBufferContext& b) const;
  // Plain planar scaling without alpha, a block of rows of a plane at a time where the plane
  // has a block bank.
  void ScalePlanarPlain(const TQelPictureBase& Src, const TQelPictureBase& Dst, TBufferContext& b, int32_t ly,
                        int32_t hy, int32_t lc, int32_t hc);
  // Output rows Rows[0..Count) (Count <= kMaxBlockLines) of plane Plane into Targets.
  void FilterRows(const TQelPictureBase& Src, int Plane, const int32_t* Rows, int32_t Count,
                  uint8_t* const* Targets, int32_t clip_l, int32_t clip_h, TBufferContext& b) const;
  // One output row of one plane through both passes into `target`.
  void FilterRow(const uint8_t* src_base, std::ptrdiff_t src_stride, int32_t src_width,
                 const TFilterBank& bank_h, int32_t row, const TFilterBank& bank_w, const TRunBank* runs,
                 uint8_t* target, int32_t dst_width, int32_t clip_l, int32_t clip_h, TBufferContext& b) const;

  Family FFamily = Family::None;
  bool FEmpty = false;
  bool FInitialized = false;
  bool Falpha_lsb = false;
  int32_t FExtraRowGroup = 1;
  const TRematrix* FRematrix = nullptr;
  int32_t FSamples = 1; // samples per filtered unit
  int32_t FUnitDiv = 1; // pixels per filtered unit (2 for the 4:2:2 packed formats)
  int32_t FSrcXShift = 0, FSrcYShift = 0;
  TRect source_ssrect{}, dest_ssrect{};
  int32_t source_sswidth = 0, source_ssheight = 0, dest_sswidth = 0, dest_ssheight = 0;

  std::unique_ptr<TQelKernelBase> FOwnKernel;
  TQelKernelBase* YAKernel = nullptr;
  TQelKernelBase* UVKernel = nullptr;
  TFilterBank Bank_Hy, Bank_Hu, Bank_Wy, Bank_Wu;
  // Long planar line filters read as contiguous runs (null: the gathering second pass).
  TRunBank Runs_Wy, Runs_Wu;
  const TRunBank* FRunsY = nullptr;
  const TRunBank* FRunsU = nullptr;
  // The same filters for blocks of lines (null: line by line).
  TPairRunBank Pairs_Wy, Pairs_Wu;
  const TPairRunBank* FPairsY = nullptr;
  const TPairRunBank* FPairsU = nullptr;
  // The first-pass banks in byte pairs, where the block pass runs straight from the source.
  TPairRowBank PairRows_Hy, PairRows_Hu;
  const TPairRowBank* FPairRowsY = nullptr;
  const TPairRowBank* FPairRowsU = nullptr;
  int32_t FBlockLineStride = 0; // samples
  THLineProc HProc = nullptr;
  TVLineProc VProc = nullptr;
  TSubSampleProc SSProc = nullptr;
  std::vector<uint8_t> Sca_Plane;
  int32_t Sca_LineSize = 0;
  std::vector<uint8_t> FBuffer_mem;
  std::shared_ptr<IQelMP> mp_object;
};

// Cuts a source / destination pair to a source clip and a destination clip, keeping the
// pair's scale. True when both results are non-empty.
bool ClipResampleRects(TRect& SrcRect, TRect& DstRect, const TRect& SrcClip, const TRect& DstClip);
bool RectSizeDiffers(const TRect& A, const TRect& B);

} // namespace qv
