/*
 * Declares the row kernels as free functions, one per operation and instruction set, from which
 * the tables in row_procs.cpp are filled. Each signature has to match its pointer type in
 * row_procs.h exactly, because the tables store bare function addresses. Calling an Sse2 or Avx2
 * function by name bypasses the level choice of PictureRowProcsFor, so the caller must then know
 * that the processor supports it.
 */
#pragma once
// The individual kernel variants behind the procedure variables of row_procs.h.
#include <cstdint>

#include "picture/row_procs.h"

namespace qv::rows {

// Used in all three tables, so a change here reaches every level.
void MoveScalar(const void* Src, void* Dst, int32_t Count);
void Fill16Scalar(void* Dst, int32_t Count, uint32_t Value);
void Fill24Scalar(void* Dst, int32_t Count, uint32_t Value);
void Fill32Scalar(void* Dst, int32_t Count, uint32_t Value);
void FillChannel32Scalar(void* Dst, int32_t Count, int32_t Channel, uint8_t Value);
// The AVX2 table uses these SSE2 fills as well.
void Fill16Sse2(void* Dst, int32_t Count, uint32_t Value);
void Fill24Sse2(void* Dst, int32_t Count, uint32_t Value);
void Fill32Sse2(void* Dst, int32_t Count, uint32_t Value);
void FillChannel32Sse2(void* Dst, int32_t Count, int32_t Channel, uint8_t Value);

void BlendOver32Scalar(const void* Src, void* Dst, int32_t Count);
// Has the same type as BlendOver32Scalar, so the compiler cannot catch a mix-up of the two.
void BlendOver32LsbScalar(const void* Src, void* Dst, int32_t Count);
void BlendMaster32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Alpha);
// AlphaBlendRow32 calls this one directly, so changing it affects that function on every
// processor, not just on those running the scalar set.
void BlendOverMaster32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void BlendOverMaster32LsbScalar(const void* Src, void* Dst, int32_t Count, uint8_t Master);
// The 8-bit blends take a separate Mask row where the 32-bit ones have per-pixel alpha in the
// source itself.
void BlendOver8Scalar(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask);
void BlendMaster8Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Alpha);
void BlendOverMaster8Scalar(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask, uint8_t Master);
void BlendOver32Sse2(const void* Src, void* Dst, int32_t Count);
void BlendOver32LsbSse2(const void* Src, void* Dst, int32_t Count);
void BlendMaster32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Alpha);
void BlendOverMaster32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void BlendOverMaster32LsbSse2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void BlendOver8Sse2(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask);
void BlendMaster8Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Alpha);
void BlendOverMaster8Sse2(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask, uint8_t Master);

// The four combine modes share the type TCombine32Proc, so only their position in a table tells
// them apart.
void CombineBlend32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineBlendOpaque32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineMerge32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineMergeOpaque32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineBlend32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineBlendOpaque32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineMerge32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineMergeOpaque32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
// The only operations with an AVX2 version; the AVX2 table fills its other slots from the SSE2 and
// scalar functions.
void CombineBlend32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineBlendOpaque32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineMerge32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
void CombineMergeOpaque32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master);
// With both weights 0 the formula in row_procs.h reduces to (t0 * 65536 + 32768) >> 16, which is
// t0 exactly, so an unscaled position reproduces its source pixel.
void Bilinear32Scalar(const uint32_t* Top, const uint32_t* Bottom, const TBilinearTap* Cols, uint32_t Wy,
                      uint32_t* Dst, int32_t Count);
void Bilinear32Sse2(const uint32_t* Top, const uint32_t* Bottom, const TBilinearTap* Cols, uint32_t Wy,
                    uint32_t* Dst, int32_t Count);

void SubSampleScalar(const uint8_t* Src, uint8_t* Dst, int32_t width, int32_t SrcStride, int32_t XShift,
                     int32_t YShift);
void SubSampleSse2(const uint8_t* Src, uint8_t* Dst, int32_t width, int32_t SrcStride, int32_t XShift,
                   int32_t YShift);
// Handles a single row and therefore takes no strides; DeinterleaveUVPlanes supplies the loop over
// lines.
void DeinterleaveScalar(const uint8_t* Src, uint8_t* Dst1, uint8_t* Dst2, int32_t Count);
void DeinterleaveSse2(const uint8_t* Src, uint8_t* Dst1, uint8_t* Dst2, int32_t Count);

} // namespace qv::rows
