#pragma once
// High dynamic range pictures (PQ or HLG transfer, usually BT.2020 primaries) brought to the
// BT.709 standard range a DVD carries: the signal is taken back to light, its primaries are
// moved to BT.709, its highlights are rolled off into the range below white, and the result
// is coded again for a standard display. The output is planar YUV 4:2:0, 8 bits, BT.709
// matrix, limited range; the chain then re-matrixes it for the DVD like any HD picture.
#include "picture/plane_view.h"

#include <array>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// The passes over pixels are also built for AVX2, taken when the processor has it; the same
// arithmetic, so the same bytes. Not in a ThreadSanitizer build: the choice between them is
// made while the program is loaded, before the race detector that the chooser calls is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_HDR_VECTOR __attribute__((target_clones("avx2", "default")))
#else
#define QV_HDR_VECTOR
#endif

namespace qv {

class IQelMP;

namespace hdr {

// Light of the reference white (diffuse white, skin in full light is below it): where a
// standard-range picture's white sits in an HDR one, and so where the DVD's white goes.
inline constexpr double kReferenceWhiteNits = 203.0;
// Peak of the display HLG pictures are shown on when nothing else is known; also taken for PQ
// pictures that carry no light levels.
inline constexpr double kNominalPeakNits = 1000.0;

// PQ signal (0..1) to display light in cd/m² and back.
double PqToNits(double signal);
double NitsToPq(double nits);
// HLG signal (0..1) to scene light (0..1).
double HlgToScene(double signal);
// Display light of one HLG colour component in cd/m², from the scene light of the component
// and the scene luminance, on a display of the given peak.
double HlgDisplayNits(double scene, double scene_luminance, double peak_nits);
// The highlight roll-off: display light of a picture whose brightest parts reach peak_nits,
// to display light that ends at the reference white. Below the knee the light is kept.
double RollOff(double nits, double peak_nits);
// Display light relative to white (0..1) to the standard-range signal (0..1) a display of
// gamma 2.4 turns back into that light.
double SdrSignal(double relative);

} // namespace hdr

enum class EHdrTransfer
{
  Pq,
  Hlg
};

// What the converter needs to know of its source pictures.
struct THdrSource
{
  EHdrTransfer transfer = EHdrTransfer::Pq;
  AVPixelFormat format = AV_PIX_FMT_YUV420P10LE;
  AVColorPrimaries primaries = AVCOL_PRI_BT2020;
  AVColorSpace matrix = AVCOL_SPC_BT2020_NCL;
  bool full_range = false;
  // The brightest light of the content (PQ); HLG pictures take the nominal display peak.
  double peak_nits = hdr::kNominalPeakNits;

  friend bool operator==(const THdrSource&, const THdrSource&) = default;
};

class THdrToSdr
{
public:
  // Planar YUV of 8 to 16 bits in the machine's byte order, any chroma subsampling.
  static bool CanRead(AVPixelFormat format);

  // Sets the converter up for a source (its tables are rebuilt only when the source
  // changed); false for a format it cannot read.
  bool Prepare(const THdrSource& source);
  bool Prepared() const { return prepared_; }
  const THdrSource& Source() const { return source_; }

  // Converts a width x height source picture into the 4:2:0 picture dst, whose size is the
  // source's rounded up to even (the last line and column are repeated). Bands of lines go
  // to the pool's workers when it runs and stripes > 1.
  void Convert(const PlaneView& src, const PlaneView& dst, int width, int height, IQelMP* pool,
               int stripes) const;

private:
  static constexpr int kLightSteps = 16384; // signal to light
  static constexpr int kGainSteps = 4096;   // peak-relative light to the roll-off's gain
  static constexpr int kRootSteps = 4096;   // square root of light to the output signal
  struct Picture;

  struct Lanes;
  void BuildTables();
  template <typename Sample> void Load(const Picture& pic, const int rows[2], int x0, Lanes& l) const;
  QV_HDR_VECTOR void ToLight(Lanes& l) const;
  QV_HDR_VECTOR void ToStandardRange(Lanes& l) const;
  QV_HDR_VECTOR void Store(const Picture& pic, int pair, int x0, int count, const Lanes& l) const;
  template <typename Sample> void ConvertRows(const Picture& pic, int pair_begin, int pair_end) const;

  THdrSource source_;
  bool prepared_ = false;
  int log2_chroma_w_ = 1, log2_chroma_h_ = 1, depth_ = 10;
  // code to normalised value: value = code * scale + offset
  float y_scale_ = 0, y_offset_ = 0, c_scale_ = 0, c_offset_ = 0;
  // source Y'CbCr to R'G'B'
  float cr_r_ = 0, cb_g_ = 0, cr_g_ = 0, cb_b_ = 0;
  // source luminance weights (HLG's scene luminance)
  float lum_r_ = 0, lum_g_ = 0, lum_b_ = 0;
  // source primaries to BT.709, in linear light
  float to709_[3][3] = {};
  std::array<float, kLightSteps> light_{};    // signal -> light relative to the peak
  std::array<float, kRootSteps> hlg_gamma_{}; // sqrt(scene luminance) -> luminance^(gamma-1)
  std::array<float, kGainSteps> gain_{};      // peak-relative light -> factor to white-relative
  std::array<float, kRootSteps> out_{};       // sqrt(white-relative light) -> output signal
};

} // namespace qv
