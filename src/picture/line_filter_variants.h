#pragma once
// The line filter's per-line routines in every variant (scalar, SSE2, AVX2), shared by
// line_filter.cpp, which picks one, and the files that build each variant.
#include "picture/line_filter.h"

namespace qv::lines {

// Rounded, sign-shifted result of a weighted sum kept modulo 2^16.
inline int16_t Narrow(int32_t sum)
{
  const auto s = static_cast<int16_t>(static_cast<uint16_t>(sum + 32));
  return static_cast<int16_t>(s >> 6);
}
inline uint8_t Clip(int32_t v, int32_t lo, int32_t hi)
{
  return static_cast<uint8_t>(v < lo ? lo : v > hi ? hi : v);
}

void HLineScalarSamples(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t from,
                        int32_t count, const TFilterDescriptor* ClusterH);
// Output pixels [from, Width) of a second pass over pixels of `samples` samples each.
void VLineScalarPixels(const int16_t* Src, uint8_t* Dst, int32_t from, int32_t Width, int samples,
                       const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH);
void VCopyScalarSamples(const int16_t* Src, uint8_t* Dst, int32_t from, int32_t count, int32_t ClipL,
                        int32_t ClipH);

void HLine8Scalar(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void HLine24Scalar(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void HLine32Scalar(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void VLine8Scalar(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VLine24Scalar(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VLine32Scalar(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VCopy8Scalar(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VCopy24Scalar(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VCopy32Scalar(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void RunLine8Scalar(const int16_t*, uint8_t*, int32_t, const TRunBank&, int32_t, int32_t);
// Outputs [from, Width) of a run-bank second pass.
// Block pass, line by line: outputs [from, Width) of each of the Lines lines.
void RunBlockScalarPixels(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t from,
                          int32_t Width, const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH);
void RunBlockScalar(const int16_t* const*, uint8_t* const*, int32_t, int32_t, const TPairRunBank&, int32_t,
                    int32_t, int32_t*);
void RunLineScalarPixels(const int16_t* Src, uint8_t* Dst, int32_t from, int32_t Width, const TRunBank& Runs,
                         int32_t ClipL, int32_t ClipH);

void HLine8Sse2(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void HLine24Sse2(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void HLine32Sse2(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void VLine8Sse2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VLine24Sse2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VLine32Sse2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VCopy8Sse2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VCopy24Sse2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void VCopy32Sse2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void RunLine8Sse2(const int16_t*, uint8_t*, int32_t, const TRunBank&, int32_t, int32_t);

void VLine8Avx2(const int16_t*, uint8_t*, int32_t, const TFilterDescriptor*, int32_t, int32_t);
void HLine8Avx2(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void HLine24Avx2(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void HLine32Avx2(const uint8_t*, std::ptrdiff_t, int16_t*, int32_t, const TFilterDescriptor*);
void RunLine8Avx2(const int16_t*, uint8_t*, int32_t, const TRunBank&, int32_t, int32_t);
void RunBlockAvx2(const int16_t* const*, uint8_t* const*, int32_t, int32_t, const TPairRunBank&, int32_t,
                  int32_t, int32_t*);
// The block pass with AVX-VNNI multiply-adds; only for processors that have them.
void RunBlockAvxVnni(const int16_t* const*, uint8_t* const*, int32_t, int32_t, const TPairRunBank&, int32_t,
                     int32_t, int32_t*);
bool RunSourceBlockAvx2(const uint8_t*, std::ptrdiff_t, const TPairRowBank&, const int32_t*, int32_t,
                        uint8_t* const*, int32_t, const TPairRunBank&, int32_t, int32_t, int32_t*);
bool RunSourceBlockAvxVnni(const uint8_t*, std::ptrdiff_t, const TPairRowBank&, const int32_t*, int32_t,
                           uint8_t* const*, int32_t, const TPairRunBank&, int32_t, int32_t, int32_t*);
// The same with the first pass 64 samples wide; only for processors with AVX-512BW too.
bool RunSourceBlockAvx512(const uint8_t*, std::ptrdiff_t, const TPairRowBank&, const int32_t*, int32_t,
                          uint8_t* const*, int32_t, const TPairRunBank&, int32_t, int32_t, int32_t*);

} // namespace qv::lines
