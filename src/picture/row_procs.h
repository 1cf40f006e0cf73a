#pragma once
// Row kernels the picture operations stand on: copies, pattern fills, alpha blends,
// box subsampling and chroma de-interleaving. Every kernel has a scalar reference and a
// vector variant that writes the same bytes; callers go through the procedure variables,
// which start at the scalar variants and are pointed once at start-up at the best variant.
#include <cstdint>

#include "picture/simd_dispatch.h"

namespace qv {

using TMoveProc = void (*)(const void* Src, void* Dst, int32_t Count);
using TFill16Proc = void (*)(void* Dst, int32_t Count, uint32_t Value);
using TFill24Proc = void (*)(void* Dst, int32_t Count, uint32_t Value);
using TFill32Proc = void (*)(void* Dst, int32_t Count, uint32_t Value);
using TFillChannel32Proc = void (*)(void* Dst, int32_t Count, int32_t Channel, uint8_t Value);
using TBlendOver32Proc = void (*)(const void* Src, void* Dst, int32_t Count);
using TBlendMaster32Proc = void (*)(const void* Src, void* Dst, int32_t Count, uint8_t Alpha);
using TBlendOverMaster32Proc = void (*)(const void* Src, void* Dst, int32_t Count, uint8_t Master);
using TBlendOver8Proc = void (*)(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask);
using TBlendMaster8Proc = void (*)(const void* Src, void* Dst, int32_t Count, uint8_t Alpha);
using TBlendOverMaster8Proc = void (*)(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask,
                                       uint8_t Master);
using TCombine32Proc = void (*)(const void* Src, void* Dst, int32_t Count, uint8_t Master);
// Where a resampled pixel reads along one axis: the two neighbouring source pixels and the
// weight of the second in 1/256.
struct TBilinearTap
{
  int32_t First, Second;
  uint32_t Weight;
};
using TBilinear32Proc = void (*)(const uint32_t* Top, const uint32_t* Bottom, const TBilinearTap* Cols,
                                 uint32_t Wy, uint32_t* Dst, int32_t Count);
using TSubSampleProc = void (*)(const uint8_t* Src, uint8_t* Dst, int32_t width, int32_t SrcStride,
                                int32_t XShift, int32_t YShift);
using TDeinterleaveProc = void (*)(const uint8_t* Src, uint8_t* Dst1, uint8_t* Dst2, int32_t Count);

// One complete set of row kernels of one instruction-set level.
struct TPictureRowProcs
{
  TMoveProc Move;
  TFill16Proc Fill16;
  TFill24Proc Fill24;
  TFill32Proc Fill32;
  TFillChannel32Proc FillChannel32;
  TBlendOver32Proc BlendOver32;
  TBlendOver32Proc BlendOver32Lsb;
  TBlendMaster32Proc BlendMaster32;
  TBlendOverMaster32Proc BlendOverMaster32;
  TBlendOverMaster32Proc BlendOverMaster32Lsb;
  TBlendOver8Proc BlendOver8;
  TBlendMaster8Proc BlendMaster8;
  TBlendOverMaster8Proc BlendOverMaster8;
  // Bitmap32 drawing, one kernel per combine mode (the formulas of bitmap32.h): per-pixel alpha
  // times master alpha, or ("Opaque") the source's alpha read as 255 so master alpha alone counts.
  TCombine32Proc CombineBlend32;
  TCombine32Proc CombineBlendOpaque32;
  TCombine32Proc CombineMerge32;
  TCombine32Proc CombineMergeOpaque32;
  // One row of a bilinear stretch: each output mixes Top and Bottom at its column's taps, each
  // channel ((t0 (256 - wx) + t1 wx) (256 - Wy) + (b0 (256 - wx) + b1 wx) Wy + 32768) >> 16.
  TBilinear32Proc Bilinear32;
  TSubSampleProc SubSample;
  TDeinterleaveProc Deinterleave;
};

// The kernels of one level; levels the build does not provide answer the scalar set.
const TPictureRowProcs& PictureRowProcsFor(ESimdLevel level);

// The procedure variables. They hold the scalar kernels until InitPictureLowLevelProcs runs
// (once, during start-up, before any worker thread) and never change afterwards.
extern TMoveProc MoveProc;
extern TFill16Proc Fill16Proc;
extern TFill24Proc Fill24Proc;
extern TFill32Proc Fill32Proc;
extern TFillChannel32Proc FillChannel32Proc;
extern TBlendOver32Proc BlendOver32Proc;
extern TBlendOver32Proc BlendOver32LsbProc;
extern TBlendMaster32Proc BlendMaster32Proc;
extern TBlendOverMaster32Proc BlendOverMaster32Proc;
extern TBlendOverMaster32Proc BlendOverMaster32LsbProc;
extern TBlendOver8Proc BlendOver8Proc;
extern TBlendMaster8Proc BlendMaster8Proc;
extern TBlendOverMaster8Proc BlendOverMaster8Proc;
extern TCombine32Proc CombineBlend32Proc;
extern TCombine32Proc CombineBlendOpaque32Proc;
extern TCombine32Proc CombineMerge32Proc;
extern TCombine32Proc CombineMergeOpaque32Proc;
extern TBilinear32Proc Bilinear32Proc;
extern TSubSampleProc SubSampleProc;
extern TDeinterleaveProc DeinterleaveProc;

// Points the variables at the kernels of the processor's best level.
void InitPictureLowLevelProcs();
// The level the variables were pointed at.
ESimdLevel PictureLowLevelProcsLevel();

// Blend weight arithmetic shared by every kernel and level: a source byte s over a destination
// byte d with weight a (0..255) gives round((s * a + d * (255 - a)) / 255). Weight 0 leaves d,
// weight 255 gives s exactly. A weight scaled by a master alpha is round(a * m / 255).
constexpr uint32_t Div255Round(uint32_t x)
{
  x += 128;
  return (x + (x >> 8)) >> 8;
}
constexpr uint8_t BlendByte(uint8_t s, uint8_t d, uint32_t a)
{
  return static_cast<uint8_t>(Div255Round(s * a + d * (255 - a)));
}

// Per-pixel alpha in byte 3 scaled by a master alpha 0..255; the menu builder's mirror fade.
void AlphaBlendRow32(const void* Src, void* Dst, int32_t Count, uint8_t Master);

// Splits an interleaved chroma plane (NV12 / NV21 pairs) into two planes, line by line.
void DeinterleaveUVPlanes(const uint8_t* Src, int32_t SrcStride, uint8_t* Dst1, int32_t Dst1Stride,
                          uint8_t* Dst2, int32_t Dst2Stride, int32_t Count, int32_t Lines);

} // namespace qv
