/*
 * Chooses at start-up which set of row kernels the picture code runs on and publishes it through
 * global function pointers. Three constant tables hold one complete set each; PictureRowProcsFor
 * maps a detected level to a table and Apply copies that table into the pointers. The initialiser
 * of g_initialised triggers this once while the program's globals are being set up, so later
 * callers pay only for an indirect call. The pointers are plain variables without locking, so the
 * switch has to happen before other threads use them.
 */
#include "picture/row_procs.h"

#include "picture/row_variants.h"

namespace qv {
namespace {

// Entries are matched to the TPictureRowProcs fields purely by position. Neighbours such as
// BlendOver32 and BlendOver32Lsb share one function type, so swapping two lines still compiles and
// silently installs the wrong kernel.
constexpr TPictureRowProcs kScalarProcs{
    rows::MoveScalar,
    rows::Fill16Scalar,
    rows::Fill24Scalar,
    rows::Fill32Scalar,
    rows::FillChannel32Scalar,
    rows::BlendOver32Scalar,
    rows::BlendOver32LsbScalar,
    rows::BlendMaster32Scalar,
    rows::BlendOverMaster32Scalar,
    rows::BlendOverMaster32LsbScalar,
    rows::BlendOver8Scalar,
    rows::BlendMaster8Scalar,
    rows::BlendOverMaster8Scalar,
    rows::CombineBlend32Scalar,
    rows::CombineBlendOpaque32Scalar,
    rows::CombineMerge32Scalar,
    rows::CombineMergeOpaque32Scalar,
    rows::Bilinear32Scalar,
    rows::SubSampleScalar,
    rows::DeinterleaveScalar,
};

// The copy stays the C library's: it is already vectorised and accepts any alignment.
constexpr TPictureRowProcs kSse2Procs{
    rows::MoveScalar,
    rows::Fill16Sse2,
    rows::Fill24Sse2,
    rows::Fill32Sse2,
    rows::FillChannel32Sse2,
    rows::BlendOver32Sse2,
    rows::BlendOver32LsbSse2,
    rows::BlendMaster32Sse2,
    rows::BlendOverMaster32Sse2,
    rows::BlendOverMaster32LsbSse2,
    rows::BlendOver8Sse2,
    rows::BlendMaster8Sse2,
    rows::BlendOverMaster8Sse2,
    rows::CombineBlend32Sse2,
    rows::CombineBlendOpaque32Sse2,
    rows::CombineMerge32Sse2,
    rows::CombineMergeOpaque32Sse2,
    rows::Bilinear32Sse2,
    rows::SubSampleSse2,
    rows::DeinterleaveSse2,
};

// The SSE2 set with wider kernels where they measurably pay.
constexpr TPictureRowProcs kAvx2Procs{
    rows::MoveScalar,
    rows::Fill16Sse2,
    rows::Fill24Sse2,
    rows::Fill32Sse2,
    rows::FillChannel32Sse2,
    rows::BlendOver32Sse2,
    rows::BlendOver32LsbSse2,
    rows::BlendMaster32Sse2,
    rows::BlendOverMaster32Sse2,
    rows::BlendOverMaster32LsbSse2,
    rows::BlendOver8Sse2,
    rows::BlendMaster8Sse2,
    rows::BlendOverMaster8Sse2,
    rows::CombineBlend32Avx2,
    rows::CombineBlendOpaque32Avx2,
    rows::CombineMerge32Avx2,
    rows::CombineMergeOpaque32Avx2,
    rows::Bilinear32Sse2,
    rows::SubSampleSse2,
    rows::DeinterleaveSse2,
};

ESimdLevel g_level = ESimdLevel::Scalar;

// Copies field by field, so a kernel added to TPictureRowProcs also needs a line here; without it
// the variable stays on its scalar default at every level.
void Apply(const TPictureRowProcs& p)
{
  MoveProc = p.Move;
  Fill16Proc = p.Fill16;
  Fill24Proc = p.Fill24;
  Fill32Proc = p.Fill32;
  FillChannel32Proc = p.FillChannel32;
  BlendOver32Proc = p.BlendOver32;
  BlendOver32LsbProc = p.BlendOver32Lsb;
  BlendMaster32Proc = p.BlendMaster32;
  BlendOverMaster32Proc = p.BlendOverMaster32;
  BlendOverMaster32LsbProc = p.BlendOverMaster32Lsb;
  BlendOver8Proc = p.BlendOver8;
  BlendMaster8Proc = p.BlendMaster8;
  BlendOverMaster8Proc = p.BlendOverMaster8;
  CombineBlend32Proc = p.CombineBlend32;
  CombineBlendOpaque32Proc = p.CombineBlendOpaque32;
  CombineMerge32Proc = p.CombineMerge32;
  CombineMergeOpaque32Proc = p.CombineMergeOpaque32;
  Bilinear32Proc = p.Bilinear32;
  SubSampleProc = p.SubSample;
  DeinterleaveProc = p.Deinterleave;
}

// Start-up selection, before any worker thread exists.
const bool g_initialised = (InitPictureLowLevelProcs(), true);

} // namespace

// These initialisers are constant expressions, so the variables hold their scalar kernels before
// any dynamic initialiser runs. That is why g_initialised, although defined above them, can
// redirect them without being overwritten afterwards.
TMoveProc MoveProc = rows::MoveScalar;
TFill16Proc Fill16Proc = rows::Fill16Scalar;
TFill24Proc Fill24Proc = rows::Fill24Scalar;
TFill32Proc Fill32Proc = rows::Fill32Scalar;
TFillChannel32Proc FillChannel32Proc = rows::FillChannel32Scalar;
TBlendOver32Proc BlendOver32Proc = rows::BlendOver32Scalar;
TBlendOver32Proc BlendOver32LsbProc = rows::BlendOver32LsbScalar;
TBlendMaster32Proc BlendMaster32Proc = rows::BlendMaster32Scalar;
TBlendOverMaster32Proc BlendOverMaster32Proc = rows::BlendOverMaster32Scalar;
TBlendOverMaster32Proc BlendOverMaster32LsbProc = rows::BlendOverMaster32LsbScalar;
TBlendOver8Proc BlendOver8Proc = rows::BlendOver8Scalar;
TBlendMaster8Proc BlendMaster8Proc = rows::BlendMaster8Scalar;
TBlendOverMaster8Proc BlendOverMaster8Proc = rows::BlendOverMaster8Scalar;
TCombine32Proc CombineBlend32Proc = rows::CombineBlend32Scalar;
TCombine32Proc CombineBlendOpaque32Proc = rows::CombineBlendOpaque32Scalar;
TCombine32Proc CombineMerge32Proc = rows::CombineMerge32Scalar;
TCombine32Proc CombineMergeOpaque32Proc = rows::CombineMergeOpaque32Scalar;
TBilinear32Proc Bilinear32Proc = rows::Bilinear32Scalar;
TSubSampleProc SubSampleProc = rows::SubSampleScalar;
TDeinterleaveProc DeinterleaveProc = rows::DeinterleaveScalar;

// The returned reference points at a table with static storage, so it stays valid for the whole
// run. A level without a case of its own drops out of the switch to the scalar set.
const TPictureRowProcs& PictureRowProcsFor(ESimdLevel level)
{
  switch (level) {
  case ESimdLevel::Scalar:
    break;
  case ESimdLevel::SSE2:
    return kSse2Procs;
  // There are no kernels specific to the two higher levels, so they share the AVX2 table.
  case ESimdLevel::AVX2:
  case ESimdLevel::AVX2VNNI:
  case ESimdLevel::AVX512:
    return kAvx2Procs;
  }
  return kScalarProcs;
}

// Running it again would detect and assign the same way, but the writes are unsynchronised and
// must not overlap with threads that call through the variables.
void InitPictureLowLevelProcs()
{
  g_level = DetectPictureSimdLevel();
  Apply(PictureRowProcsFor(g_level));
}

// Gives the detected level, not the name of the table in use: on AVX512 it answers AVX512 although
// the AVX2 set is installed.
ESimdLevel PictureLowLevelProcsLevel()
{
  (void)g_initialised;
  return g_level;
}

// Calls the scalar kernel directly instead of BlendOverMaster32Proc, so its path does not depend
// on the start-up selection.
void AlphaBlendRow32(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  rows::BlendOverMaster32Scalar(Src, Dst, Count, Master);
}

// Each plane advances by its own stride, so padding may differ between the three and a negative
// stride walks upwards. Zero or negative Lines touches nothing.
void DeinterleaveUVPlanes(const uint8_t* Src, int32_t SrcStride, uint8_t* Dst1, int32_t Dst1Stride,
                          uint8_t* Dst2, int32_t Dst2Stride, int32_t Count, int32_t Lines)
{
  for (int32_t y = 0; y < Lines; ++y) {
    DeinterleaveProc(Src, Dst1, Dst2, Count);
    Src += SrcStride;
    Dst1 += Dst1Stride;
    Dst2 += Dst2Stride;
  }
}

} // namespace qv
