#include "picture/hdr_to_sdr.h"

#include "foundation/thread_pool.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace qv {

namespace hdr {

namespace {

// PQ curve constants
constexpr double kM1 = 2610.0 / 16384.0, kM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kC1 = 3424.0 / 4096.0, kC2 = 2413.0 / 4096.0 * 32.0, kC3 = 2392.0 / 4096.0 * 32.0;
constexpr double kPqPeak = 10000.0;
// HLG curve constants
constexpr double kHlgA = 0.17883277, kHlgB = 0.28466892, kHlgC = 0.55991073;

double HlgGamma(double peak_nits)
{
  return 1.2 + 0.42 * std::log10(peak_nits / 1000.0);
}

} // namespace

double PqToNits(double signal)
{
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kM2);
  return kPqPeak * std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1.0 / kM1);
}

double NitsToPq(double nits)
{
  const double y = std::pow(std::clamp(nits / kPqPeak, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * y) / (1.0 + kC3 * y), kM2);
}

double HlgToScene(double signal)
{
  const double e = std::clamp(signal, 0.0, 1.0);
  return e <= 0.5 ? e * e / 3.0 : (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12.0;
}

double HlgDisplayNits(double scene, double scene_luminance, double peak_nits)
{
  if (scene_luminance <= 0) return 0;
  return peak_nits * std::pow(scene_luminance, HlgGamma(peak_nits) - 1.0) * scene;
}

// A knee in the PQ domain: the signal below it is kept, above it a Hermite spline bends the
// rest of the source's range into what is left up to white, meeting the straight part with
// the same slope and ending flat at the peak.
double RollOff(double nits, double peak_nits)
{
  const double target = kReferenceWhiteNits;
  if (peak_nits <= target) return std::min(nits, target);
  const double source_max = NitsToPq(peak_nits);
  const double e1 = std::min(NitsToPq(nits) / source_max, 1.0);
  const double max_lum = NitsToPq(target) / source_max;
  const double knee = 1.5 * max_lum - 0.5;
  if (e1 < knee) return nits;
  const double t = (e1 - knee) / (1.0 - knee), t2 = t * t, t3 = t2 * t;
  const double e2 =
      (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1.0 - knee) + (-2 * t3 + 3 * t2) * max_lum;
  return PqToNits(e2 * source_max);
}

double SdrSignal(double relative)
{
  return std::pow(std::clamp(relative, 0.0, 1.0), 1.0 / 2.4);
}

} // namespace hdr

namespace {

struct Chromaticity
{
  double x, y;
};
struct Primaries
{
  Chromaticity r, g, b;
};
constexpr Chromaticity kD65{0.3127, 0.3290};

// The primaries the converter knows (all with the D65 white); others are refused.
bool PrimariesOf(AVColorPrimaries id, Primaries& out)
{
  switch (id) {
  case AVCOL_PRI_BT2020:
  case AVCOL_PRI_UNSPECIFIED: // HDR pictures without the tag are BT.2020 in practice
    out = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
    return true;
  case AVCOL_PRI_BT709:
    out = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    return true;
  case AVCOL_PRI_SMPTE432:
    out = {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
    return true;
  case AVCOL_PRI_SMPTE170M:
  case AVCOL_PRI_SMPTE240M:
    out = {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}};
    return true;
  case AVCOL_PRI_BT470BG:
    out = {{0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}};
    return true;
  default:
    return false;
  }
}

// Luma weights of the Y'CbCr matrices the converter knows.
bool LumaWeightsOf(AVColorSpace id, double& kr, double& kb)
{
  switch (id) {
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL: // the constant-luminance form is all but unused; read as the other
  case AVCOL_SPC_UNSPECIFIED:
    kr = 0.2627, kb = 0.0593;
    return true;
  case AVCOL_SPC_BT709:
    kr = 0.2126, kb = 0.0722;
    return true;
  case AVCOL_SPC_SMPTE170M:
  case AVCOL_SPC_BT470BG:
    kr = 0.299, kb = 0.114;
    return true;
  default:
    return false;
  }
}

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix Multiply(const Matrix& a, const Matrix& b)
{
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        m[i][j] += a[i][k] * b[k][j];
  return m;
}

Matrix Invert(const Matrix& m)
{
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Linear RGB to CIE XYZ for a set of primaries and the D65 white.
Matrix RgbToXyz(const Primaries& p)
{
  auto column = [](const Chromaticity& c) {
    return std::array<double, 3>{c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y};
  };
  const auto r = column(p.r), g = column(p.g), b = column(p.b), w = column(kD65);
  const Matrix xyz{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  const Matrix inv = Invert(xyz);
  double s[3];
  for (int i = 0; i < 3; ++i)
    s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m[i][j] = xyz[i][j] * s[j];
  return m;
}

} // namespace

struct THdrToSdr::Picture
{
  PlaneView src, dst;
  int width = 0, height = 0;
};

bool THdrToSdr::CanRead(AVPixelFormat format)
{
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || d->nb_components < 3) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT |
                  AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER))
    return false;
  if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  const bool big_endian = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
  const int depth = d->comp[0].depth;
  if (depth < 8 || depth > 16) return false;
  if (depth > 8 && big_endian != (std::endian::native == std::endian::big)) return false;
  const int step = depth > 8 ? 2 : 1;
  for (int c = 0; c < 3; ++c)
    if (d->comp[c].plane != c || d->comp[c].step != step || d->comp[c].shift != 0 || d->comp[c].offset != 0 ||
        d->comp[c].depth != depth)
      return false;
  return true;
}

bool THdrToSdr::Prepare(const THdrSource& source)
{
  if (prepared_ && source == source_) return true;
  prepared_ = false;
  double kr = 0, kb = 0;
  Primaries primaries;
  if (!CanRead(source.format) || !LumaWeightsOf(source.matrix, kr, kb) ||
      !PrimariesOf(source.primaries, primaries))
    return false;
  source_ = source;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source.format);
  log2_chroma_w_ = d->log2_chroma_w;
  log2_chroma_h_ = d->log2_chroma_h;
  depth_ = d->comp[0].depth;

  const double unit = double(1 << (depth_ - 8));
  if (source.full_range) {
    const double max = double((1 << depth_) - 1);
    y_scale_ = float(1.0 / max), y_offset_ = 0;
    c_scale_ = float(1.0 / max), c_offset_ = float(-double(1 << (depth_ - 1)) / max);
  } else {
    y_scale_ = float(1.0 / (219.0 * unit)), y_offset_ = float(-16.0 / 219.0);
    c_scale_ = float(1.0 / (224.0 * unit)), c_offset_ = float(-128.0 / 224.0);
  }
  const double kg = 1.0 - kr - kb;
  cr_r_ = float(2.0 * (1.0 - kr));
  cb_g_ = float(2.0 * kb * (1.0 - kb) / kg);
  cr_g_ = float(2.0 * kr * (1.0 - kr) / kg);
  cb_b_ = float(2.0 * (1.0 - kb));

  const Matrix src_xyz = RgbToXyz(primaries);
  lum_r_ = float(src_xyz[1][0]), lum_g_ = float(src_xyz[1][1]), lum_b_ = float(src_xyz[1][2]);
  Primaries bt709;
  PrimariesOf(AVCOL_PRI_BT709, bt709);
  const Matrix to709 = Multiply(Invert(RgbToXyz(bt709)), src_xyz);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      to709_[i][j] = float(to709[i][j]);

  BuildTables();
  prepared_ = true;
  return true;
}

void THdrToSdr::BuildTables()
{
  const bool hlg = source_.transfer == EHdrTransfer::Hlg;
  const double peak =
      hlg ? hdr::kNominalPeakNits : std::clamp(source_.peak_nits, hdr::kReferenceWhiteNits, 10000.0);
  // PQ: display light over the peak; HLG: scene light, its display light comes per pixel.
  for (int i = 0; i < kLightSteps; ++i) {
    const double signal = double(i) / (kLightSteps - 1);
    light_[std::size_t(i)] = float(hlg ? hdr::HlgToScene(signal) : hdr::PqToNits(signal) / peak);
  }
  for (int i = 0; i < kRootSteps; ++i) {
    const double root = double(i) / (kRootSteps - 1);
    hlg_gamma_[std::size_t(i)] = float(hdr::HlgDisplayNits(1.0, root * root, peak) / peak);
    out_[std::size_t(i)] = float(hdr::SdrSignal(root * root));
  }
  // The factor that takes light at this share of the peak to what the roll-off makes of it,
  // in units of the reference white.
  for (int i = 0; i < kGainSteps; ++i) {
    const double m = double(i) / (kGainSteps - 1);
    gain_[std::size_t(i)] = float(i == 0 ? peak / hdr::kReferenceWhiteNits
                                         : hdr::RollOff(m * peak, peak) / (m * hdr::kReferenceWhiteNits));
  }
}

namespace {

// The pixels of one pass: kSpan columns of two lines, one array per component, so that the
// arithmetic runs over whole vectors (the table look-ups too, where the processor gathers).
constexpr int kSpan = 64, kLaneCount = 2 * kSpan;

} // namespace

struct THdrToSdr::Lanes
{
  alignas(32) float y[kLaneCount], cb[kLaneCount], cr[kLaneCount];
  alignas(32) int32_t ir[kLaneCount], ig[kLaneCount], ib[kLaneCount];
};

namespace {

template <int N> inline void Steps(const float* v, int32_t* index)
{
  for (int i = 0; i < kLaneCount; ++i)
    index[i] = int32_t(std::min(std::max(v[i], 0.0f), 1.0f) * float(N - 1) + 0.5f);
}

template <int N> inline void RootSteps(const float* v, int32_t* index)
{
  for (int i = 0; i < kLaneCount; ++i)
    index[i] = int32_t(std::sqrt(std::min(std::max(v[i], 0.0f), 1.0f)) * float(N - 1) + 0.5f);
}

template <std::size_t N>
inline void LookUp(const std::array<float, N>& table, const int32_t* index, float* out)
{
  for (int i = 0; i < kLaneCount; ++i)
    out[i] = table[std::size_t(index[i])];
}

inline std::uint8_t Code(float v)
{
  return std::uint8_t(std::min(std::max(v + 0.5f, 0.0f), 255.0f));
}

} // namespace

// The source's samples of the span as normalised Y'CbCr; columns past the picture's right
// edge repeat its last column. Spans inside the picture with chroma at half the width (the
// usual layouts) are read without the edge's bounds, which lets the compiler make vector code.
template <typename Sample> void THdrToSdr::Load(const Picture& pic, const int rows[2], int x0, Lanes& l) const
{
  const bool inside = x0 + kSpan <= pic.width && log2_chroma_w_ == 1;
  const float ys = y_scale_, yo = y_offset_, cs = c_scale_, co = c_offset_;
  for (int j = 0; j < 2; ++j) {
    auto line = [&pic](int plane, int y) {
      return reinterpret_cast<const Sample*>(pic.src.data[plane] +
                                             std::ptrdiff_t(y) * pic.src.linesize[plane]);
    };
    const Sample* luma = line(0, rows[j]);
    const Sample* cb = line(1, rows[j] >> log2_chroma_h_);
    const Sample* cr = line(2, rows[j] >> log2_chroma_h_);
    float* y = l.y + j * kSpan;
    float* u = l.cb + j * kSpan;
    float* v = l.cr + j * kSpan;
    if (inside) {
      luma += x0, cb += x0 / 2, cr += x0 / 2;
      for (int k = 0; k < kSpan; ++k)
        y[k] = float(luma[k]) * ys + yo;
      for (int k = 0; k < kSpan / 2; ++k) {
        u[2 * k] = u[2 * k + 1] = float(cb[k]) * cs + co;
        v[2 * k] = v[2 * k + 1] = float(cr[k]) * cs + co;
      }
      continue;
    }
    for (int k = 0; k < kSpan; ++k) {
      const int x = std::min(x0 + k, pic.width - 1), cx = x >> log2_chroma_w_;
      y[k] = float(luma[x]) * ys + yo;
      u[k] = float(cb[cx]) * cs + co;
      v[k] = float(cr[cx]) * cs + co;
    }
  }
}

// Y'CbCr to linear light relative to the peak, left in y (R), cb (G) and cr (B).
void THdrToSdr::ToLight(Lanes& l) const
{
  float r[kLaneCount], g[kLaneCount], b[kLaneCount];
  for (int i = 0; i < kLaneCount; ++i) {
    r[i] = l.y[i] + cr_r_ * l.cr[i];
    g[i] = l.y[i] - cb_g_ * l.cb[i] - cr_g_ * l.cr[i];
    b[i] = l.y[i] + cb_b_ * l.cb[i];
  }
  Steps<kLightSteps>(r, l.ir);
  Steps<kLightSteps>(g, l.ig);
  Steps<kLightSteps>(b, l.ib);
  LookUp(light_, l.ir, l.y);
  LookUp(light_, l.ig, l.cb);
  LookUp(light_, l.ib, l.cr);
  if (source_.transfer != EHdrTransfer::Hlg) return;
  // HLG's system gamma is driven by the scene luminance.
  for (int i = 0; i < kLaneCount; ++i)
    r[i] = lum_r_ * l.y[i] + lum_g_ * l.cb[i] + lum_b_ * l.cr[i];
  RootSteps<kRootSteps>(r, l.ir);
  LookUp(hlg_gamma_, l.ir, g);
  for (int i = 0; i < kLaneCount; ++i) {
    l.y[i] *= g[i];
    l.cb[i] *= g[i];
    l.cr[i] *= g[i];
  }
}

// Light relative to the peak to the BT.709 standard-range signal, left in y, cb and cr as
// R'G'B'.
void THdrToSdr::ToStandardRange(Lanes& l) const
{
  // The roll-off acts on the largest component, so a colour keeps its hue and saturation as
  // it is darkened.
  float m[kLaneCount];
  for (int i = 0; i < kLaneCount; ++i)
    m[i] = std::max(std::max(l.y[i], l.cb[i]), l.cr[i]);
  Steps<kGainSteps>(m, l.ir);
  LookUp(gain_, l.ir, m);
  for (int i = 0; i < kLaneCount; ++i) {
    const float r = l.y[i] * m[i], g = l.cb[i] * m[i], b = l.cr[i] * m[i];
    const float R = to709_[0][0] * r + to709_[0][1] * g + to709_[0][2] * b;
    const float G = to709_[1][0] * r + to709_[1][1] * g + to709_[1][2] * b;
    const float B = to709_[2][0] * r + to709_[2][1] * g + to709_[2][2] * b;
    // Colours outside BT.709 lose saturation towards their own luminance until they fit
    // (black when that luminance is not above zero).
    const float low = std::min(std::min(R, G), B);
    const float Y = 0.2126f * R + 0.7152f * G + 0.0722f * B;
    const float t = std::min(1.0f, std::max(Y, 0.0f) / std::max(Y - low, 1e-30f));
    l.y[i] = Y + t * (R - Y);
    l.cb[i] = Y + t * (G - Y);
    l.cr[i] = Y + t * (B - Y);
  }
  RootSteps<kRootSteps>(l.y, l.ir);
  RootSteps<kRootSteps>(l.cb, l.ig);
  RootSteps<kRootSteps>(l.cr, l.ib);
  LookUp(out_, l.ir, l.y);
  LookUp(out_, l.ig, l.cb);
  LookUp(out_, l.ib, l.cr);
}

// Four lumas and one chroma pair, from the mean of their four colours, per 2x2 block. The
// codes are made in arrays of their own, which nothing else can overlap, so that they too are
// made a vector at a time.
void THdrToSdr::Store(const Picture& pic, int pair, int x0, int count, const Lanes& l) const
{
  float luma[kLaneCount];
  std::uint8_t y[kLaneCount];
  for (int i = 0; i < kLaneCount; ++i) {
    luma[i] = 0.2126f * l.y[i] + 0.7152f * l.cb[i] + 0.0722f * l.cr[i];
    y[i] = Code(16.0f + 219.0f * luma[i]);
  }
  for (int j = 0; j < 2; ++j)
    std::memcpy(pic.dst.data[0] + std::ptrdiff_t(2 * pair + j) * pic.dst.linesize[0] + x0, y + j * kSpan,
                std::size_t(count));
  std::uint8_t u[kSpan / 2], v[kSpan / 2];
  for (int k = 0; k < kSpan / 2; ++k) {
    const int a = 2 * k, b = kSpan + 2 * k;
    const float sy = luma[a] + luma[a + 1] + luma[b] + luma[b + 1];
    const float sr = l.y[a] + l.y[a + 1] + l.y[b] + l.y[b + 1];
    const float sb = l.cr[a] + l.cr[a + 1] + l.cr[b] + l.cr[b + 1];
    u[k] = Code(128.0f + 224.0f / 4.0f / 1.8556f * (sb - sy));
    v[k] = Code(128.0f + 224.0f / 4.0f / 1.5748f * (sr - sy));
  }
  std::memcpy(pic.dst.data[1] + std::ptrdiff_t(pair) * pic.dst.linesize[1] + x0 / 2, u,
              std::size_t(count / 2));
  std::memcpy(pic.dst.data[2] + std::ptrdiff_t(pair) * pic.dst.linesize[2] + x0 / 2, v,
              std::size_t(count / 2));
}

// Output lines 2 * pair_begin .. 2 * pair_end, a span at a time.
template <typename Sample> void THdrToSdr::ConvertRows(const Picture& pic, int pair_begin, int pair_end) const
{
  const int out_w = (pic.width + 1) & ~1;
  Lanes lanes;
  for (int pair = pair_begin; pair < pair_end; ++pair) {
    const int rows[2] = {std::min(2 * pair, pic.height - 1), std::min(2 * pair + 1, pic.height - 1)};
    for (int x0 = 0; x0 < out_w; x0 += kSpan) {
      Load<Sample>(pic, rows, x0, lanes);
      ToLight(lanes);
      ToStandardRange(lanes);
      Store(pic, pair, x0, std::min(kSpan, out_w - x0), lanes);
    }
  }
}

void THdrToSdr::Convert(const PlaneView& src, const PlaneView& dst, int width, int height, IQelMP* pool,
                        int stripes) const
{
  if (!prepared_ || width <= 0 || height <= 0) return;
  const Picture pic{src, dst, width, height};
  const int pairs = (height + 1) / 2;
  stripes = std::clamp(stripes, 1, pairs);
  auto band = [&](int index, int count) {
    const int begin = int(std::int64_t(pairs) * index / count),
              end = int(std::int64_t(pairs) * (index + 1) / count);
    if (depth_ > 8)
      ConvertRows<std::uint16_t>(pic, begin, end);
    else
      ConvertRows<std::uint8_t>(pic, begin, end);
  };
  // The job holds one reference, so handing it to the pool allocates nothing.
  auto job = [&band](int index, int count) { band(index, count); };
  if (stripes > 1 && pool && pool->Process(TMpThreadProc(job), stripes)) return;
  band(0, 1);
}

} // namespace qv
