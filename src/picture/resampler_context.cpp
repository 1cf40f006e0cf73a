/*
 * Filters a source rectangle into a destination rectangle in two passes and copies or blends the
 * result by the source's blend mode and master alpha. The first Scale runs Init, which picks the
 * row procedures for the layout family, builds the filter banks and cuts the output into stripes,
 * each with its own line buffers; later calls reuse all of that. RunStripe then sends each stripe
 * to a plain copy, a planar path or a packed path, with optional re-matrixing of the written rows.
 * In the filter paths HProc first merges source rows into one 16-bit line, and a second procedure
 * then filters along that line. Stripes start on whole chroma groups, so workers write separate
 * rows and share the banks read-only.
 */
#include "picture/resampler_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "foundation/thread_pool.h"
#include "picture/resample_kernels.h"

namespace qv {
namespace {

// Divides by 2^s rounding up, by negating around an arithmetic right shift, which rounds down.
// CeilShift(5, 1) is -((-5) >> 1) = -(-3) = 3.
inline int32_t CeilShift(int32_t v, int32_t s)
{
  return -((-v) >> s);
}

// Rounds the left and top down and the right and bottom up, so a chroma sample that is only partly
// covered is still included. With xs = 1, luma columns 3..7 become chroma columns 1..4.
TRect ChromaRect(const TRect& r, int32_t xs, int32_t ys)
{
  return TRect{r.Left >> xs, r.Top >> ys, CeilShift(r.Right, xs), CeilShift(r.Bottom, ys)};
}

// The planar paths take plane 0 as luma and planes 1 and 2 as chroma, one byte per sample, so a
// format listed here must have that plane layout.
bool IsPlanar8(EPixelFormat f)
{
  switch (f) {
  case PFMT_YUV420P:
  case PFMT_YUV422P:
  case PFMT_YUV440P:
  case PFMT_YUV444P:
  case PFMT_YUV410P:
  case PFMT_YUV411P:
  case PFMT_YUVJ420P:
  case PFMT_YUVJ422P:
  case PFMT_YUVJ440P:
  case PFMT_YUVJ444P:
  case PFMT_YUVJ411P:
    return true;
  default:
    return false;
  }
}

// Formats filtered as units of four byte samples in one plane. For the two 4:2:2 formats a unit
// holds two pixels, which Init records in FUnitDiv.
bool IsPacked32(EPixelFormat f)
{
  switch (f) {
  case PFMT_YUYV422:
  case PFMT_UYVY422:
  case PFMT_AYUV:
  case PFMT_ARGB32:
  case PFMT_RGBA32:
  case PFMT_ABGR32:
  case PFMT_BGRA32:
    return true;
  default:
    return false;
  }
}

// One chroma-sized mask row: box averages of the alpha rows that cover a chroma row. Blocks
// cut by the picture's right or bottom edge repeat the edge samples, so nothing outside the
// alpha plane is read.
void MakeChromaMask(TSubSampleProc ss, const uint8_t* alpha, std::ptrdiff_t stride, int32_t rows_avail,
                    int32_t cols_avail, uint8_t* out, int32_t out_width, int32_t xs, int32_t ys)
{
  const int32_t bw = 1 << xs, bh = 1 << ys;
  int32_t whole = 0;
  // The fast procedure needs a full block height and a positive stride. Near the bottom edge, or
  // with a bottom-up plane, whole stays 0 and the loop below makes the entire row.
  if (rows_avail >= bh && stride > 0) {
    // Counts the blocks that lie fully inside the alpha columns. With 5 columns and xs = 1, whole
    // is 2 and the third output comes from the loop, which reads column 4 twice.
    whole = std::min(out_width, cols_avail >> xs);
    ss(alpha, out, whole, static_cast<int32_t>(stride), xs, ys);
  }
  for (int32_t j = whole; j < out_width; ++j) {
    uint32_t sum = 0;
    for (int32_t k = 0; k < bh; ++k) {
      const uint8_t* row = alpha + std::min(k, rows_avail - 1) * stride;
      for (int32_t i = 0; i < bw; ++i)
        sum += row[std::min(j * bw + i, cols_avail - 1)];
    }
    // A block has 2^(xs + ys) samples, repeated ones included, so the shift is an exact division
    // by the block size, rounded down.
    out[j] = static_cast<uint8_t>(sum >> (xs + ys));
  }
}

} // namespace

bool RectSizeDiffers(const TRect& A, const TRect& B)
{
  return A.Width() != B.Width() || A.Height() != B.Height();
}

namespace {

// S and D are the full pair, passed by value as working copies; SC and DC come in as clips and go
// out as the cut rectangles. sx and sy return the scale of the uncut pair, destination over
// source.
bool ClipRectPair(TRect S, TRect D, TRect& SC, TRect& DC, float& sx, float& sy)
{
  sx = S.Width() >= 1 ? static_cast<float>(D.Width()) / S.Width() : 0;
  sy = S.Height() >= 1 ? static_cast<float>(D.Height()) / S.Height() : 0;
  // A source or destination without width or height has no usable scale. Both results collapse to
  // empty rectangles at their clip's corner, which also keeps the divisions by sx and sy below
  // away from zero.
  if (sx == 0 || sy == 0) {
    SC = TRect{SC.Left, SC.Top, SC.Left, SC.Top};
    DC = TRect{DC.Left, DC.Top, DC.Left, DC.Top};
    return false;
  }
  SC = IntersectRect(SC, S);
  // Each edge the source clip moved shifts the matching destination edge by the scaled distance,
  // truncated toward zero. For a source 0..100 shown at 0..200, a clip starting at 10 moves the
  // destination's left edge to 20.
  if (SC != S) {
    D.Left += static_cast<int32_t>((SC.Left - S.Left) * sx);
    D.Top += static_cast<int32_t>((SC.Top - S.Top) * sy);
    D.Right += static_cast<int32_t>((SC.Right - S.Right) * sx);
    D.Bottom += static_cast<int32_t>((SC.Bottom - S.Bottom) * sy);
  }
  DC = IntersectRect(DC, D);
  if (DC != D) {
    S.Left += static_cast<int32_t>((DC.Left - D.Left) / sx);
    S.Top += static_cast<int32_t>((DC.Top - D.Top) / sy);
    S.Right += static_cast<int32_t>((DC.Right - D.Right) / sx);
    S.Bottom += static_cast<int32_t>((DC.Bottom - D.Bottom) / sy);
    SC = IntersectRect(SC, S);
  }
  return !SC.IsEmpty() && !DC.IsEmpty();
}

} // namespace

// The clips are copied first because ClipRectPair cuts them in place. The rectangles are
// overwritten even when the result is false, so a caller that needs the originals must keep them.
bool ClipResampleRects(TRect& SrcRect, TRect& DstRect, const TRect& SrcClip, const TRect& DstClip)
{
  TRect sc = SrcClip, dc = DstClip;
  float sx, sy;
  const bool ok = ClipRectPair(SrcRect, DstRect, sc, dc, sx, sy);
  SrcRect = sc;
  DstRect = dc;
  return ok;
}

// Passes null kernels on, which makes Init create a fast linear kernel if the sizes differ.
TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, int32_t thread_count,
                                       std::shared_ptr<IQelMP> thread_object)
    : TResampler_Context(Src_Rect, Dst_Rect, nullptr, nullptr, thread_count, std::move(thread_object))
{
}

// The kernels are borrowed, not owned. Init reads them on the first Scale, not here, so they must
// still be alive then. Without a chroma kernel the luma kernel serves the chroma planes too.
TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, TQelKernelBase* L_Kernel,
                                       TQelKernelBase* C_Kernel, int32_t thread_count,
                                       std::shared_ptr<IQelMP> thread_object)
    : thread_max(thread_count), YAKernel(L_Kernel), UVKernel(C_Kernel ? C_Kernel : L_Kernel),
      mp_object(std::move(thread_object))
{
  SetRects(Src_Rect, Dst_Rect);
}

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                                       const TRect& Dst_Clip, TQelKernelBase* L_Kernel,
                                       TQelKernelBase* C_Kernel, int32_t thread_count,
                                       std::shared_ptr<IQelMP> thread_object)
    : thread_max(thread_count), YAKernel(L_Kernel), UVKernel(C_Kernel ? C_Kernel : L_Kernel),
      mp_object(std::move(thread_object))
{
  SetClippedRects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
}

// Defined here because the header only forward-declares TQelKernelBase, and deleting FOwnKernel
// needs the complete type.
TResampler_Context::~TResampler_Context() = default;

void TResampler_Context::SetRects(const TRect& Src_Rect, const TRect& Dst_Rect)
{
  source_rect = Src_Rect;
  dest_rect = Dst_Rect;
  source_width = Src_Rect.Width();
  source_height = Src_Rect.Height();
  dest_width = Dst_Rect.Width();
  dest_height = Dst_Rect.Height();
  // An empty side sets FEmpty, which makes Scale return at once. It also keeps the divisions below
  // from dividing by zero.
  if (source_width <= 0 || source_height <= 0 || dest_width <= 0 || dest_height <= 0) {
    FEmpty = true;
    return;
  }
  scale_x = static_cast<float>(dest_width) / source_width;
  scale_y = static_cast<float>(dest_height) / source_height;
  // Equal sizes select CopyStripe, which needs no filter banks, even when the two rectangles lie
  // at different positions.
  no_scaling = source_width == dest_width && source_height == dest_height;
}

void TResampler_Context::SetClippedRects(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                                         const TRect& Dst_Clip)
{
  TRect sc = Src_Clip, dc = Dst_Clip;
  float sx, sy;
  // The cut rectangles are stored even when nothing is left to draw, while the widths and heights
  // keep their initial zero.
  if (!ClipRectPair(Src_Rect, Dst_Rect, sc, dc, sx, sy)) {
    source_rect = sc;
    dest_rect = dc;
    FEmpty = true;
    return;
  }
  // scale_x and scale_y are derived again from the cut sizes, so they can differ slightly from the
  // uncut pair's. A source of 100 shown at 150 and clipped to start at 1 gives 149 / 99, about
  // 1.505 instead of 1.5.
  SetRects(sc, dc);
}

bool TResampler_Context::SupportsFormat(EPixelFormat f)
{
  return IsPlanar8(f) || f == PFMT_RGB24 || f == PFMT_BGR24 || IsPacked32(f);
}

// Reduces blend mode, master alpha and the presence of an alpha channel to one of four ways to
// write a row. It is evaluated for each stripe of each frame, so blend mode and master alpha may
// change between Scale calls without a new Init.
TResampler_Context::Mode TResampler_Context::BlendModeOf(const TQelPictureBase& Src) const
{
  const uint8_t a = Src.main_alpha;
  // Planar pictures keep alpha in a plane of its own; a packed 32-bit format has alpha when its
  // alpha plane is plane 0, the one that holds the pixels. RGB24 has none.
  const bool has_alpha = FFamily == Family::Planar     ? Src.HasAlpha()
                         : FFamily == Family::Packed32 ? FormatInfo(Src.pixel_format).alpha_plane == 0
                                                       : false;
  // Full master alpha turns into a plain write and zero into no write at all, so the blending
  // procedures see only 1..254 here.
  auto constant = [a] { return a == 255 ? Mode::Plain : a == 0 ? Mode::Nothing : Mode::Constant; };
  switch (Src.blend_mode) {
  case BM_ALPHAIGNORE:
    return Mode::Plain;
  case BM_ALPHAMASTER:
    return constant();
  case BM_ALPHAOVER:
    // Without an alpha channel, an over blend comes down to the master alpha alone.
    if (!has_alpha) return constant();
    return a == 0 ? Mode::Nothing : Mode::PerPixel;
  default:
    return Mode::Nothing;
  }
}

// Cuts the output into stripes and gives each one its slices of a single zeroed allocation. The
// sizes are bytes per stripe, and a size of 0 leaves that buffer pointer null. Returns false when
// memory runs out.
bool TResampler_Context::AllocBuffers(size_t line_bytes, size_t blend_bytes, size_t ssalpha_bytes,
                                      int32_t row_group, size_t block_line_bytes, size_t block_scratch_bytes,
                                      size_t block_spare_bytes)
{
  // 32-byte pieces: the block pass keeps its columns in aligned vectors.
  auto up32 = [](size_t v) { return (v + 31) & ~size_t{31}; };
  line_bytes = up32(line_bytes);
  blend_bytes = up32(blend_bytes);
  ssalpha_bytes = up32(ssalpha_bytes);
  block_line_bytes = up32(block_line_bytes);
  block_scratch_bytes = up32(block_scratch_bytes);
  block_spare_bytes = up32(block_spare_bytes);

  int32_t tm = std::max(thread_max, 1);
  // Halves the stripe count until each stripe has at least 32 rows. With 8 threads and 100 rows,
  // 12 and then 25 rows are too few, so 2 stripes of 50 remain.
  while (tm > 1 && dest_height / tm < 32)
    tm /= 2;
  int32_t g = dest_height / tm;
  // Rounds the stripe height up to a whole row group, so no chroma row is shared by two workers.
  // For 50 rows and a group of 4 this gives 52, and the stripes become 0..52 and 52..100.
  g = (g + row_group - 1) / row_group * row_group;

  const int32_t gy = 1 << FSrcYShift;
  buffers.clear();
  for (int32_t h = 0; h < tm; ++h) {
    const int32_t start = std::min(g * h, dest_height);
    const int32_t end = h == tm - 1 ? dest_height : std::min(g * (h + 1), dest_height);
    // Rounding up can use up the rows before the last stripe is reached; such empty stripes are
    // dropped.
    if (end <= start) continue;
    TBufferContext b;
    b.start_line = start;
    b.line_count = end - start;
    if (FFamily == Family::Planar) {
      b.ss_start_line = CeilShift(start, FSrcYShift);
      // The last stripe takes its end from dest_ssheight, because the chroma height depends on the
      // rectangle's position as well as its size. Rows 1..5 of a 4:2:0 picture are 4 luma rows but
      // touch chroma rows 0..3, which is 3, while halving 4 would give 2.
      const int32_t ss_end = end == dest_height ? dest_ssheight : CeilShift(end, FSrcYShift);
      b.ss_line_count = ss_end - b.ss_start_line;
    }
    (void)gy;
    buffers.push_back(b);
  }
  // From here on thread_max is the number of stripes really made. The shared pool is fetched only
  // when there is more than one stripe and the caller gave none.
  thread_max = static_cast<int32_t>(buffers.size());
  if (thread_max > 1 && !mp_object) mp_object = GlobalMP();

  const size_t per =
      line_bytes + blend_bytes + ssalpha_bytes + block_line_bytes + block_scratch_bytes + block_spare_bytes;
  try {
    // The 32 extra bytes leave room to move the start up to a 32-byte boundary. Each size was
    // rounded to 32, so per is a multiple of 32 and every later slice stays aligned too.
    FBuffer_mem.assign(per * buffers.size() + 32, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto* base = FBuffer_mem.data();
  base += (32 - reinterpret_cast<uintptr_t>(base) % 32) % 32;
  for (auto& b : buffers) {
    b.VLine_Buffer = line_bytes ? reinterpret_cast<int16_t*>(base) : nullptr;
    b.Blend_Buffer = blend_bytes ? base + line_bytes : nullptr;
    b.SSAlpha_Buffer = ssalpha_bytes ? base + line_bytes + blend_bytes : nullptr;
    uint8_t* block = base + line_bytes + blend_bytes + ssalpha_bytes;
    b.Block_Lines = block_line_bytes ? reinterpret_cast<int16_t*>(block) : nullptr;
    b.Block_Scratch = block_scratch_bytes ? reinterpret_cast<int32_t*>(block + block_line_bytes) : nullptr;
    b.Block_Spare = block_spare_bytes ? block + block_line_bytes + block_scratch_bytes : nullptr;
    base += per;
  }
  return true;
}

// Fixes the layout family, procedures, banks and buffers from the first pair of pictures. On
// false, Scale draws nothing and tries again on its next call.
bool TResampler_Context::Init(const TQelPictureBase& Src, const TQelPictureBase& Dst)
{
  const EPixelFormat f = Src.pixel_format;
  if (IsPlanar8(f))
    FFamily = Family::Planar;
  else if (f == PFMT_RGB24 || f == PFMT_BGR24)
    FFamily = Family::Rgb24;
  else if (IsPacked32(f))
    FFamily = Family::Packed32;
  else
    return false;
  // Both sides share one layout; only the range (YUV / YUVJ) may differ.
  const auto& si = FormatInfo(f);
  const auto& di = FormatInfo(Dst.pixel_format);
  if (!SupportsFormat(Dst.pixel_format) || si.x_chroma_shift != di.x_chroma_shift ||
      si.y_chroma_shift != di.y_chroma_shift || si.bpp != di.bpp || si.pixel_type != di.pixel_type)
    return false;

  FSrcXShift = FFamily == Family::Planar ? si.x_chroma_shift : 0;
  FSrcYShift = FFamily == Family::Planar ? si.y_chroma_shift : 0;
  FSamples = FFamily == Family::Planar ? 1 : FFamily == Family::Rgb24 ? 3 : 4;
  // Two pixels of packed 4:2:2 share one four-byte unit, so widths are counted in units: 5 pixels
  // become (5 + 1) / 2 = 3.
  FUnitDiv = (f == PFMT_YUYV422 || f == PFMT_UYVY422) ? 2 : 1;
  // Selects between the two sets of 32-bit over-blend procedures in ScalePacked and CopyStripe.
  Falpha_lsb = f == PFMT_AYUV || f == PFMT_ARGB32 || f == PFMT_ABGR32;
  if (FFamily == Family::Planar) {
    source_ssrect = ChromaRect(source_rect, FSrcXShift, FSrcYShift);
    dest_ssrect = ChromaRect(dest_rect, FSrcXShift, FSrcYShift);
    source_sswidth = source_ssrect.Width();
    source_ssheight = source_ssrect.Height();
    dest_sswidth = dest_ssrect.Width();
    dest_ssheight = dest_ssrect.Height();
  }
  // Stripe starts must suit both formats' chroma groups and the group asked for through
  // SetStripeRowGroup: 4:2:0 with a group of 3 gives 6. The value is read here once, so it has to
  // be set before the first Scale.
  const int32_t row_group =
      std::lcm(std::lcm(1 << si.y_chroma_shift, 1 << di.y_chroma_shift), FExtraRowGroup);

  // Copying reads the source rows directly and needs no line buffers. The one exception is a row
  // for the chroma mask when the chroma planes are smaller than the alpha plane.
  if (no_scaling) {
    size_t ss = 0;
    if (FFamily == Family::Planar && (FSrcXShift || FSrcYShift)) {
      SSProc = SubSampleProc;
      ss = static_cast<size_t>(dest_sswidth);
    }
    return AllocBuffers(0, 0, ss, row_group);
  }

  // The own kernel replaces both pointers, so a chroma kernel given without a luma kernel is not
  // used.
  if (!YAKernel) {
    FOwnKernel = std::make_unique<TQelFastLinearKernel>();
    YAKernel = UVKernel = FOwnKernel.get();
  }
  const int32_t su = (source_width + FUnitDiv - 1) / FUnitDiv;
  const int32_t du = (dest_width + FUnitDiv - 1) / FUnitDiv;
  const int32_t cw = FFamily == Family::Planar  ? ClusterWidth8
                     : FFamily == Family::Rgb24 ? ClusterWidth24
                                                : ClusterWidth32;
  // When the width in units does not change, the second pass has nothing to filter, so a copy
  // variant turns the 16-bit line back into bytes and no horizontal bank is built for it.
  if (FFamily == Family::Planar) {
    HProc = HLine8Proc;
    VProc = su == du ? VCopy8Proc : VLine8Proc;
  } else if (FFamily == Family::Rgb24) {
    HProc = HLine24Proc;
    VProc = su == du ? VCopy24Proc : VLine24Proc;
  } else {
    HProc = HLine32Proc;
    VProc = su == du ? VCopy32Proc : VLine32Proc;
  }
  if (su != du) {
    // Horizontal positions count from the rectangle's left edge, because the callers have already
    // moved the source pointer there.
    if (!BuildFilterBank(0, su - 1, du, static_cast<float>(du) / su, *YAKernel, FSamples, cw, Bank_Wy))
      return false;
    if (FFamily == Family::Planar &&
        !BuildFilterBank(0, source_sswidth - 1, dest_sswidth,
                         static_cast<float>(dest_sswidth) / source_sswidth, *UVKernel, 1, cw, Bank_Wu))
      return false;
  }
  if (FFamily == Family::Planar) {
    // Filters longer than two taps read better as runs than as one gathered sample per tap.
    auto runs_for = [](const TFilterBank& bank, int32_t count, int32_t line,
                       TRunBank& runs) -> const TRunBank* {
      // A null result, from a short filter or a bank that could not be built as runs, sends
      // FilterRow to VProc instead.
      if (bank.Empty() || bank.filter_tap_count <= 2) return nullptr;
      return BuildRunBank(bank, count, line, runs) ? &runs : nullptr;
    };
    FRunsY = runs_for(Bank_Wy, du, su, Runs_Wy);
    FRunsU = runs_for(Bank_Wu, dest_sswidth, source_sswidth, Runs_Wu);
    // Where the level has a block pass, every filter runs on blocks of lines: it beats the
    // gathering pass even for two taps.
    auto pairs_for = [](const TFilterBank& bank, int32_t count, int32_t line,
                        TPairRunBank& pairs) -> const TPairRunBank* {
      if (!RunBlockProc || bank.Empty()) return nullptr;
      return BuildPairRunBank(bank, count, line, pairs) ? &pairs : nullptr;
    };
    FPairsY = pairs_for(Bank_Wy, du, su, Pairs_Wy);
    FPairsU = pairs_for(Bank_Wu, dest_sswidth, source_sswidth, Pairs_Wu);
  }
  // Vertical banks hold source row indices; the line size is applied per frame.
  if (!BuildFilterBank(source_rect.Top, source_rect.Bottom - 1, dest_height, scale_y, *YAKernel, 1, 1,
                       Bank_Hy))
    return false;
  if (FFamily == Family::Planar &&
      !BuildFilterBank(source_ssrect.Top, source_ssrect.Bottom - 1, dest_ssheight,
                       static_cast<float>(dest_ssheight) / source_ssheight, *UVKernel, 1, 1, Bank_Hu))
    return false;

  auto pair_rows_for = [](const TPairRunBank* pairs, const TFilterBank& bank, int32_t count,
                          TPairRowBank& rows) -> const TPairRowBank* {
    // The direct path from source bytes depends on the pair runs of the same plane, so without
    // them no row bank is built.
    if (!pairs || !SourceBlockProc) return nullptr;
    return BuildPairRowBank(bank, count, rows) ? &rows : nullptr;
  };
  FPairRowsY = pair_rows_for(FPairsY, Bank_Hy, dest_height, PairRows_Hy);
  FPairRowsU = pair_rows_for(FPairsU, Bank_Hu, dest_ssheight, PairRows_Hu);

  // The intermediate line stores 16-bit values, hence two bytes per sample, plus slack for the
  // line filters. A 100-pixel RGB24 row takes 2 * 100 * 3 = 600 bytes before the slack.
  const size_t line = 2 * static_cast<size_t>(su) * FSamples + LineFilterSlackBytes;
  const size_t blend = static_cast<size_t>(du) * FSamples;
  size_t ss = 0;
  // Scaled alpha is kept for the whole output rather than one row, because the chroma rows of a
  // stripe are made after its luma rows and need that alpha again. The stripes share this plane,
  // each writing its own rows.
  if (FFamily == Family::Planar && Src.HasAlpha()) {
    if (FSrcXShift || FSrcYShift) {
      SSProc = SubSampleProc;
      ss = static_cast<size_t>(dest_sswidth);
    }
    Sca_LineSize = (dest_width + 15) & ~15;
    try {
      Sca_Plane.assign(static_cast<size_t>(Sca_LineSize) * dest_height, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  size_t block_lines = 0, block_scratch = 0, block_spare = 0;
  if (FPairsY || FPairsU) {
    // Rounding up to 16 samples, which is 32 bytes, starts each line of the block on an aligned
    // address.
    FBlockLineStride = (su + kBlockLineSlack + 15) & ~15;
    block_lines = kMaxBlockLines * sizeof(int16_t) * static_cast<size_t>(FBlockLineStride);
    block_scratch = sizeof(int32_t) * static_cast<size_t>(BlockScratchWords(su, kMaxBlockLines));
    block_spare = static_cast<size_t>(du);
  }
  return AllocBuffers(line, blend, ss, row_group, block_lines, block_scratch, block_spare);
}

void TResampler_Context::FilterRows(const TQelPictureBase& Src, int Plane, const int32_t* Rows, int32_t Count,
                                    uint8_t* const* Targets, int32_t clip_l, int32_t clip_h,
                                    TBufferContext& b) const
{
  const bool chroma = Plane == 1 || Plane == 2;
  const uint8_t* src = Src.data[Plane] + (chroma ? source_ssrect.Left : source_rect.Left);
  const int32_t src_width = chroma ? source_sswidth : source_width;
  const int32_t dst_width = chroma ? dest_sswidth : dest_width;
  const TFilterBank& bank_h = chroma ? Bank_Hu : Bank_Hy;
  const TPairRunBank* pairs = chroma ? FPairsU : FPairsY;
  // Without a block bank for this plane the rows go one by one through FilterRow, with the same
  // banks.
  if (!pairs || !b.Block_Lines) {
    for (int32_t i = 0; i < Count; ++i)
      FilterRow(src, Src.linesize[Plane], src_width, bank_h, Rows[i], chroma ? Bank_Wu : Bank_Wy,
                chroma ? FRunsU : FRunsY, Targets[i], dst_width, clip_l, clip_h, b);
    return;
  }
  // The block procedures run on 8 or 16 lines whatever Count is: 5 rows run as 8, and 9 rows run
  // as 16.
  const int32_t block = Count > 8 ? 16 : 8;
  const int16_t* lines[kMaxBlockLines];
  uint8_t* outs[kMaxBlockLines];
  // Lines past the last row repeat the first; their outputs go to the spare row.
  for (int32_t i = 0; i < block; ++i)
    outs[i] = i < Count ? Targets[i] : b.Block_Spare;
  const TPairRowBank* pair_rows = chroma ? FPairRowsU : FPairRowsY;
  if (pair_rows && SourceBlockProc && pairs->line_length == src_width) {
    int32_t rows[kMaxBlockLines];
    for (int32_t i = 0; i < block; ++i)
      rows[i] = Rows[i < Count ? i : 0];
    // The direct procedure may decline by returning false. The code below then filters the same
    // rows through 16-bit lines and writes the same targets.
    if (SourceBlockProc(src, Src.linesize[Plane], *pair_rows, rows, block, outs, dst_width, *pairs, clip_l,
                        clip_h, b.Block_Scratch))
      return;
  }
  for (int32_t i = 0; i < block; ++i) {
    if (i < Count) {
      int16_t* line = b.Block_Lines + static_cast<size_t>(i) * FBlockLineStride;
      HProc(src, Src.linesize[Plane], line, src_width, &bank_h.filters[Rows[i]]);
      lines[i] = line;
    } else {
      lines[i] = lines[0];
    }
  }
  RunBlockProc(lines, outs, block, dst_width, *pairs, clip_l, clip_h, b.Block_Scratch);
}

// Writes straight into the destination, so it serves only unblended output. Row numbers count from
// the rectangle's top, as the vertical banks do, while the targets add the rectangle's position in
// the picture.
void TResampler_Context::ScalePlanarPlain(const TQelPictureBase& Src, const TQelPictureBase& Dst,
                                          TBufferContext& b, int32_t ly, int32_t hy, int32_t lc, int32_t hc)
{
  int32_t rows[kMaxBlockLines];
  uint8_t* targets[kMaxBlockLines];
  const int32_t end = b.start_line + b.line_count;
  for (int32_t r = b.start_line; r < end; r += kMaxBlockLines) {
    const int32_t n = std::min(kMaxBlockLines, end - r);
    for (int32_t i = 0; i < n; ++i) {
      rows[i] = r + i;
      targets[i] =
          Dst.data[0] + static_cast<std::ptrdiff_t>(dest_rect.Top + r + i) * Dst.linesize[0] + dest_rect.Left;
    }
    FilterRows(Src, 0, rows, n, targets, ly, hy, b);
  }
  const int32_t ss_end = b.ss_start_line + b.ss_line_count;
  // U and V use the same row numbers, but each has its own line size and target rows.
  for (int32_t cr = b.ss_start_line; cr < ss_end; cr += kMaxBlockLines) {
    const int32_t n = std::min(kMaxBlockLines, ss_end - cr);
    for (int p = 1; p <= 2; ++p) {
      for (int32_t i = 0; i < n; ++i) {
        rows[i] = cr + i;
        targets[i] = Dst.data[p] + static_cast<std::ptrdiff_t>(dest_ssrect.Top + cr + i) * Dst.linesize[p] +
                     dest_ssrect.Left;
      }
      FilterRows(Src, p, rows, n, targets, lc, hc, b);
    }
  }
}

// Despite their names, HProc is the vertical pass, weighting source rows by the filter of this
// output row, and VProc is the horizontal one. The line between them lives in b.VLine_Buffer and
// is overwritten on each call, so two threads must not share a TBufferContext.
void TResampler_Context::FilterRow(const uint8_t* src_base, std::ptrdiff_t src_stride, int32_t src_width,
                                   const TFilterBank& bank_h, int32_t row, const TFilterBank& bank_w,
                                   const TRunBank* runs, uint8_t* target, int32_t dst_width, int32_t clip_l,
                                   int32_t clip_h, TBufferContext& b) const
{
  HProc(src_base, src_stride, b.VLine_Buffer, src_width, &bank_h.filters[row]);
  if (runs)
    RunLine8Proc(b.VLine_Buffer, target, dst_width, *runs, clip_l, clip_h);
  else
    VProc(b.VLine_Buffer, target, dst_width, bank_w.filters, clip_l, clip_h);
}

// Handles blending and alpha planes row by row. A row is filtered into Blend_Buffer and then mixed
// into the destination, except in plain mode, where it is filtered in place.
void TResampler_Context::ScalePlanar(const TQelPictureBase& Src, const TQelPictureBase& Dst,
                                     TBufferContext& b)
{
  Mode mode = BlendModeOf(Src);
  // The scratch alpha plane is made when the first picture has an alpha plane; a later picture
  // that brings one is blended by its master alpha alone.
  if (mode == Mode::PerPixel && Sca_Plane.empty())
    mode = Src.main_alpha == 255 ? Mode::Plain : Mode::Constant;
  if (mode == Mode::Nothing) return;
  const bool yuv_dst = FormatInfo(Dst.pixel_format).color_space == CS_YUV;
  // The filter can overshoot, so results are clamped to the destination's range: 16..235 for luma
  // and 16..240 for chroma when it is limited-range, otherwise 0..255.
  const int32_t ly = yuv_dst ? 16 : 0, hy = yuv_dst ? 235 : 255;
  const int32_t lc = yuv_dst ? 16 : 0, hc = yuv_dst ? 240 : 255;
  const uint8_t ma = Src.main_alpha;
  const int sa = FormatInfo(Src.pixel_format).alpha_plane;
  const int da = FormatInfo(Dst.pixel_format).alpha_plane;
  const bool both_alpha = Src.HasAlpha() && Dst.HasAlpha();
  // When both pictures have alpha, even a plain write must also carry the alpha plane over, so
  // that case stays in the loops below.
  if (mode == Mode::Plain && !both_alpha) {
    ScalePlanarPlain(Src, Dst, b, ly, hy, lc, hc);
    return;
  }

  // In plain mode this does nothing, because target() has already let the filter write the
  // destination row itself.
  auto put = [&](uint8_t* dst_row, int32_t width, const uint8_t* mask) {
    if (mode == Mode::Constant)
      BlendMaster8Proc(b.Blend_Buffer, dst_row, width, ma);
    else if (mode == Mode::PerPixel) {
      if (ma == 255)
        BlendOver8Proc(b.Blend_Buffer, dst_row, width, mask);
      else
        BlendOverMaster8Proc(b.Blend_Buffer, dst_row, width, mask, ma);
    }
  };
  auto target = [&](uint8_t* dst_row) { return mode == Mode::Plain ? dst_row : b.Blend_Buffer; };

  for (int32_t r = b.start_line; r < b.start_line + b.line_count; ++r) {
    const uint8_t* mask = nullptr;
    // Alpha is scaled before luma, with the luma banks and the full 0..255 range, because the
    // scaled row is the mask for blending luma.
    if (mode == Mode::PerPixel) {
      uint8_t* sca = Sca_Plane.data() + static_cast<size_t>(r) * Sca_LineSize;
      FilterRow(Src.data[sa] + source_rect.Left, Src.linesize[sa], source_width, Bank_Hy, r, Bank_Wy, FRunsY,
                sca, dest_width, 0, 255, b);
      mask = sca;
    }
    uint8_t* yrow =
        Dst.data[0] + static_cast<std::ptrdiff_t>(dest_rect.Top + r) * Dst.linesize[0] + dest_rect.Left;
    FilterRow(Src.data[0] + source_rect.Left, Src.linesize[0], source_width, Bank_Hy, r, Bank_Wy, FRunsY,
              target(yrow), dest_width, ly, hy, b);
    put(yrow, dest_width, mask);
    if (both_alpha) {
      uint8_t* arow =
          Dst.data[da] + static_cast<std::ptrdiff_t>(dest_rect.Top + r) * Dst.linesize[da] + dest_rect.Left;
      if (mode == Mode::PerPixel) {
        // The scaled alpha already exists as the mask, so it is copied instead of filtered again.
        // This has to come after the luma row was blended, since both use Blend_Buffer.
        std::memcpy(b.Blend_Buffer, mask, static_cast<size_t>(dest_width));
      } else {
        FilterRow(Src.data[sa] + source_rect.Left, Src.linesize[sa], source_width, Bank_Hy, r, Bank_Wy,
                  FRunsY, target(arow), dest_width, 0, 255, b);
      }
      put(arow, dest_width, mask);
    }
  }

  const int32_t gy = 1 << FSrcYShift;
  for (int32_t cr = b.ss_start_line; cr < b.ss_start_line + b.ss_line_count; ++cr) {
    const uint8_t* mask = nullptr;
    if (mode == Mode::PerPixel) {
      // Chroma row cr covers the scaled alpha rows from cr * gy on: in 4:2:0, row 26 averages rows
      // 52 and 53. The luma loop above has already written them, because stripes start on whole
      // chroma groups.
      const uint8_t* sca = Sca_Plane.data() + static_cast<size_t>(cr) * gy * Sca_LineSize;
      if (SSProc) {
        MakeChromaMask(SSProc, sca, Sca_LineSize, dest_height - cr * gy, dest_width, b.SSAlpha_Buffer,
                       dest_sswidth, FSrcXShift, FSrcYShift);
        mask = b.SSAlpha_Buffer;
      } else {
        // With chroma at full size the scaled alpha row fits as it is and needs no averaging.
        mask = sca;
      }
    }
    for (int p = 1; p <= 2; ++p) {
      uint8_t* crow = Dst.data[p] + static_cast<std::ptrdiff_t>(dest_ssrect.Top + cr) * Dst.linesize[p] +
                      dest_ssrect.Left;
      FilterRow(Src.data[p] + source_ssrect.Left, Src.linesize[p], source_sswidth, Bank_Hu, cr, Bank_Wu,
                FRunsU, target(crow), dest_sswidth, lc, hc, b);
      put(crow, dest_sswidth, mask);
    }
  }
}

// Keeps the luma and chroma rows of a block close together, so they are converted soon after being
// written instead of in a second walk over the stripe. RunStripe comes here only for plain writes
// to limited-range 4:2:0, hence the fixed clamps.
void TResampler_Context::ScalePlanarRematrixed(const TQelPictureBase& Src, const TQelPictureBase& Dst,
                                               TBufferContext& b)
{
  auto row = [&](int p, int32_t y, int32_t x) {
    return Dst.data[p] + static_cast<std::ptrdiff_t>(y) * Dst.linesize[p] + x;
  };
  const int32_t end = b.start_line + b.line_count;
  const int32_t ss_end = b.ss_start_line + b.ss_line_count;
  // A block of chroma rows and their luma rows at a time, re-matrixed once all are written.
  constexpr int32_t kRows = kMaxBlockLines;
  for (int32_t cr0 = b.ss_start_line; cr0 < ss_end; cr0 += kRows) {
    const int32_t nc = std::min(kRows, ss_end - cr0);
    uint8_t* luma[kRows][2] = {};
    int32_t rows[2 * kRows];
    uint8_t* targets[2 * kRows];
    int32_t nl = 0;
    for (int32_t c = 0; c < nc; ++c)
      for (int k = 0; k < 2; ++k) {
        const int32_t r = 2 * (cr0 + c) + k;
        // An odd height leaves the last chroma row with one luma row. With 5 rows, chroma row 2
        // asks for rows 4 and 5; row 5 does not exist and its pointer stays null.
        if (r < b.start_line || r >= end) continue;
        luma[c][k] = row(0, dest_rect.Top + r, dest_rect.Left);
        rows[nl] = r;
        targets[nl++] = luma[c][k];
      }
    // A block of chroma rows brings up to twice as many luma rows, more than one FilterRows call
    // may take, so they go in two parts.
    for (int32_t i = 0; i < nl; i += kRows)
      FilterRows(Src, 0, rows + i, std::min(kRows, nl - i), targets + i, 16, 235, b);
    uint8_t* chroma[2][kRows];
    for (int p = 1; p <= 2; ++p) {
      for (int32_t c = 0; c < nc; ++c) {
        rows[c] = cr0 + c;
        chroma[p - 1][c] = row(p, dest_ssrect.Top + cr0 + c, dest_ssrect.Left);
      }
      FilterRows(Src, p, rows, nc, chroma[p - 1], 16, 240, b);
    }
    for (int32_t c = 0; c < nc; ++c)
      if (luma[c][0])
        RematrixRowsProc(*FRematrix, luma[c][0], luma[c][1], chroma[0][c], chroma[1][c], dest_width);
  }
}

// Converts rows that a copy or blend path has already finished. The plane pointers address the
// rectangle's top-left corner, and the stripe is chosen by its row range; chroma offsets are
// halved, as this runs for 4:2:0 only.
void TResampler_Context::RematrixStripe(const TQelPictureBase& Dst, const TBufferContext& b) const
{
  uint8_t* planes[3];
  int32_t linesize[3];
  for (int p = 0; p < 3; ++p) {
    const int32_t shift = p ? 1 : 0;
    planes[p] = Dst.data[p] + static_cast<std::ptrdiff_t>(dest_rect.Top >> shift) * Dst.linesize[p] +
                (dest_rect.Left >> shift);
    linesize[p] = Dst.linesize[p];
  }
  RematrixPlanes(*FRematrix, planes, linesize, dest_width, dest_height, b.start_line,
                 b.start_line + b.line_count);
}

// Works in units rather than pixels, so packed 4:2:2 goes through the same code as the 32-bit RGB
// formats.
void TResampler_Context::ScalePacked(const TQelPictureBase& Src, const TQelPictureBase& Dst,
                                     TBufferContext& b)
{
  const Mode mode = BlendModeOf(Src);
  if (mode == Mode::Nothing) return;
  const int32_t unit_bytes = FSamples;
  const int32_t su = (source_width + FUnitDiv - 1) / FUnitDiv;
  const int32_t du = (dest_width + FUnitDiv - 1) / FUnitDiv;
  // The left edge is rounded down to a whole unit: in packed 4:2:2, pixels 6 and 7 both start at
  // unit 3, byte 12.
  const uint8_t* src_base =
      Src.data[0] + static_cast<std::ptrdiff_t>(source_rect.Left / FUnitDiv) * unit_bytes;
  const uint8_t ma = Src.main_alpha;
  for (int32_t r = b.start_line; r < b.start_line + b.line_count; ++r) {
    uint8_t* row = Dst.data[0] + static_cast<std::ptrdiff_t>(dest_rect.Top + r) * Dst.linesize[0] +
                   static_cast<std::ptrdiff_t>(dest_rect.Left / FUnitDiv) * unit_bytes;
    uint8_t* target = mode == Mode::Plain ? row : b.Blend_Buffer;
    FilterRow(src_base, Src.linesize[0], su, Bank_Hy, r, Bank_Wy, nullptr, target, du, 0, 255, b);
    if (mode == Mode::Constant) {
      // A constant alpha treats each byte alike, so the length is in bytes; the per-pixel
      // procedures below count units instead.
      BlendMaster8Proc(b.Blend_Buffer, row, du * unit_bytes, ma);
    } else if (mode == Mode::PerPixel) {
      if (ma == 255)
        (Falpha_lsb ? BlendOver32LsbProc : BlendOver32Proc)(b.Blend_Buffer, row, du);
      else
        (Falpha_lsb ? BlendOverMaster32LsbProc : BlendOverMaster32Proc)(b.Blend_Buffer, row, du, ma);
    }
  }
}

// Serves equal-sized rectangles: source rows are copied or blended directly, without filters or
// intermediate lines.
void TResampler_Context::CopyStripe(const TQelPictureBase& Src, const TQelPictureBase& Dst, TBufferContext& b)
{
  const Mode mode = BlendModeOf(Src);
  if (mode == Mode::Nothing) return;
  const uint8_t ma = Src.main_alpha;
  auto row_at = [](const TQelPictureBase& p, int plane, int32_t y, int32_t x_bytes) {
    return p.data[plane] + static_cast<std::ptrdiff_t>(y) * p.linesize[plane] + x_bytes;
  };
  // The mask is read only in per-pixel mode, so the other modes may pass null.
  auto blend8 = [&](const uint8_t* s, uint8_t* d, int32_t n, const uint8_t* mask) {
    if (mode == Mode::Plain)
      std::memcpy(d, s, static_cast<size_t>(n));
    else if (mode == Mode::Constant)
      BlendMaster8Proc(s, d, n, ma);
    else if (ma == 255)
      BlendOver8Proc(s, d, n, mask);
    else
      BlendOverMaster8Proc(s, d, n, mask, ma);
  };

  if (FFamily != Family::Planar) {
    const int32_t unit_bytes = FSamples;
    const int32_t units = (dest_width + FUnitDiv - 1) / FUnitDiv;
    for (int32_t r = b.start_line; r < b.start_line + b.line_count; ++r) {
      const uint8_t* s = row_at(Src, 0, source_rect.Top + r, source_rect.Left / FUnitDiv * unit_bytes);
      uint8_t* d = row_at(Dst, 0, dest_rect.Top + r, dest_rect.Left / FUnitDiv * unit_bytes);
      // Packed formats carry alpha inside the pixels, so they use the 32-bit procedures instead of
      // a separate mask row.
      if (mode == Mode::PerPixel) {
        if (ma == 255)
          (Falpha_lsb ? BlendOver32LsbProc : BlendOver32Proc)(s, d, units);
        else
          (Falpha_lsb ? BlendOverMaster32LsbProc : BlendOverMaster32Proc)(s, d, units, ma);
      } else {
        blend8(s, d, units * unit_bytes, nullptr);
      }
    }
    return;
  }

  const int sa = FormatInfo(Src.pixel_format).alpha_plane;
  const int da = FormatInfo(Dst.pixel_format).alpha_plane;
  const bool both_alpha = Src.HasAlpha() && Dst.HasAlpha();
  for (int32_t r = b.start_line; r < b.start_line + b.line_count; ++r) {
    const uint8_t* mask =
        mode == Mode::PerPixel ? row_at(Src, sa, source_rect.Top + r, source_rect.Left) : nullptr;
    blend8(row_at(Src, 0, source_rect.Top + r, source_rect.Left),
           row_at(Dst, 0, dest_rect.Top + r, dest_rect.Left), dest_width, mask);
    // The alpha plane is blended like the luma plane, and in per-pixel mode the source alpha is
    // its own mask, as in ScalePlanar.
    if (both_alpha)
      blend8(row_at(Src, sa, source_rect.Top + r, source_rect.Left),
             row_at(Dst, da, dest_rect.Top + r, dest_rect.Left), dest_width, mask);
  }
  const int32_t gy = 1 << FSrcYShift;
  for (int32_t cr = b.ss_start_line; cr < b.ss_start_line + b.ss_line_count; ++cr) {
    const uint8_t* mask = nullptr;
    if (mode == Mode::PerPixel) {
      const uint8_t* alpha = row_at(Src, sa, source_rect.Top + cr * gy, source_rect.Left);
      if (SSProc) {
        // The mask comes straight from the source's alpha plane. The row and column counts run to
        // the source rectangle's edge, so blocks cut there repeat samples inside the rectangle.
        MakeChromaMask(SSProc, alpha, Src.linesize[sa], source_height - cr * gy, source_width,
                       b.SSAlpha_Buffer, dest_sswidth, FSrcXShift, FSrcYShift);
        mask = b.SSAlpha_Buffer;
      } else {
        mask = alpha;
      }
    }
    for (int p = 1; p <= 2; ++p)
      blend8(row_at(Src, p, source_ssrect.Top + cr, source_ssrect.Left),
             row_at(Dst, p, dest_ssrect.Top + cr, dest_ssrect.Left), dest_sswidth, mask);
  }
}

void TResampler_Context::RunStripe(const TQelPictureBase& Src, const TQelPictureBase& Dst, int32_t index)
{
  TBufferContext& b = buffers[index];
  // Re-matrixing serves limited-range 4:2:0 destinations only.
  const bool rematrix = FRematrix && FFamily == Family::Planar && FSrcXShift == 1 && FSrcYShift == 1 &&
                        FormatInfo(Dst.pixel_format).color_space == CS_YUV;
  // Plain scaling without an alpha plane to carry can convert block by block while writing. Other
  // cases write the stripe first and convert it at the end.
  if (rematrix && !no_scaling && BlendModeOf(Src) == Mode::Plain && !(Src.HasAlpha() && Dst.HasAlpha())) {
    ScalePlanarRematrixed(Src, Dst, b);
    return;
  }
  if (no_scaling)
    CopyStripe(Src, Dst, b);
  else if (FFamily == Family::Planar)
    ScalePlanar(Src, Dst, b);
  else
    ScalePacked(Src, Dst, b);
  // When nothing was drawn the conversion must be skipped too, or it would change pixels that
  // belong to the existing picture.
  if (rematrix && BlendModeOf(Src) != Mode::Nothing) RematrixStripe(Dst, b);
}

// One context must not run two Scale calls at once, because the stripes' line buffers and the
// scaled alpha plane belong to the context. Empty geometry or a missing first plane returns
// without drawing and without calling ThreadSlot.
void TResampler_Context::Scale(const TQelPictureBase& Src, const TQelPictureBase& Dst,
                               const TThreadSlotProc& ThreadSlot)
{
  if (FEmpty || !Src.data[0] || !Dst.data[0]) return;
  if (!FInitialized) {
    FInitialized = Init(Src, Dst);
    if (!FInitialized) {
      buffers.clear();
      return;
    }
  }
  const int32_t count = static_cast<int32_t>(buffers.size());
  // One pointer captured: the job wrapper keeps it without allocating for every frame.
  struct Frame
  {
    // This frame data lives on the stack, so the pool must be done with the job before Process
    // returns.
    TResampler_Context* self;
    const TQelPictureBase* src;
    const TQelPictureBase* dst;
    const TThreadSlotProc* slot;
    int32_t count;
  } f{this, &Src, &Dst, &ThreadSlot, count};
  const Frame* fp = &f;
  auto job = [fp](int index, int jobs) {
    // Each worker takes every jobs-th stripe: with 4 stripes and 2 jobs, worker 0 runs 0 and 2 and
    // worker 1 runs 1 and 3. The lower bound of 1 keeps the loop moving if jobs is 0.
    for (int32_t s = index; s < fp->count; s += std::max(jobs, 1)) {
      fp->self->RunStripe(*fp->src, *fp->dst, s);
      const TBufferContext& b = fp->self->buffers[s];
      // The callback is optional. It runs after the stripe's rows are complete, re-matrixing
      // included, and may be called from several workers at the same time.
      if (*fp->slot) (*fp->slot)(s, fp->count, b.start_line, b.line_count);
    }
  };
  // With one stripe, without a pool, or when Process returns false, the calling thread runs the
  // stripes itself, in order.
  if (count > 1 && mp_object && mp_object->Process(TMpThreadProc(job), count)) return;
  job(0, 1);
}

} // namespace qv
