/*
 * Evaluates the filter curves that weight source pixels by their distance from an output pixel,
 * and turns their tunable values into text and back. Most curves are piecewise polynomials or
 * cosines that are zero outside their reach; the windowed ones multiply Sinc by a Window that the
 * derived class supplies. Both text directions go through PublishedProperties, so a value listed
 * there is stored and restored without further code. CreateKernel maps a mode index to a new
 * kernel with default values.
 */
#include "picture/resample_kernels.h"

#include "foundation/log.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace qv {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// to_chars writes the shortest text that reads back as the same float, such as 0.1, and ignores
// the locale.
std::string FloatText(float v)
{
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

} // namespace

float Sinc(float t)
{
  // Zero would give 0/0; 1 is the limit there.
  if (t == 0) return 1;
  const float a = kPi * t;
  return std::sin(a) / a;
}

std::vector<std::string> TQelKernelBase::GetParameters() const
{
  std::vector<std::string> lines;
  const std::string prefix = std::string(ClassName()) + ".";
  // PublishedProperties is non-const because it also hands out setters; only the getters are
  // called here, so the cast changes nothing.
  for (const auto& p : const_cast<TQelKernelBase*>(this)->PublishedProperties())
    lines.push_back(prefix + p.name + "=" + FloatText(p.get()));
  return lines;
}

void TQelKernelBase::SetParameters(const std::vector<std::string>* List)
{
  if (!List) return;
  const std::string prefix = std::string(ClassName()) + ".";
  for (const auto& p : PublishedProperties()) {
    const std::string key = prefix + p.name;
    // The first line with that name counts, as a name=value look-up does.
    for (const auto& line : *List) {
      const auto eq = line.find('=');
      // The whole text before the equals sign must match, including case:
      // "TQelCubicKernel.Coeff=-0.75" matches, a line for another class does not.
      if (eq == std::string::npos || line.compare(0, eq, key) != 0 || eq != key.size()) continue;
      const std::string value = line.substr(eq + 1);
      if (!value.empty()) {
        char* end = nullptr;
        const float f = std::strtof(value.c_str(), &end);
        // Trailing characters, as in "1.5x", as well as infinities and NaN leave the current value
        // in place.
        if (end && *end == '\0' && std::isfinite(f)) p.set(f);
      }
      // The first matching line decides even when its value was rejected; later duplicates are not
      // tried.
      break;
    }
  }
}

float TQelBoxKernel::Filter(float x) const
{
  return (x >= -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TQelLinearKernel::Filter(float x) const
{
  return (x >= -1 && x < 1) ? 1 - std::fabs(x) : 0;
}

float TQelCosineKernel::Filter(float x) const
{
  return std::fabs(x) < 1 ? (std::cos(kPi * x) + 1) / 2 : 0;
}

// The value is 2/3 at 0 and 1/6 at 1, where both pieces meet. The weights at -1, 0 and 1 sum to 1,
// but the centre is below 1, so the curve smooths even without scaling.
float TQelSplineKernel::Filter(float x) const
{
  const float t = std::fabs(x);
  if (t < 1) return t * t * t / 2 - t * t + 2.0f / 3;
  if (t < 2) {
    const float u = 2 - t;
    return u * u * u / 6;
  }
  return 0;
}

// The value is 8/9 at 0 and 1/18 at 1 from either piece, and slightly negative between 1 and 2,
// about -0.035 at 1.5.
float TQelMitchellKernel::Filter(float x) const
{
  const float t = std::fabs(x);
  if (t < 1) return (7 * t * t * t - 12 * t * t + 16.0f / 3) / 6;
  if (t < 2) return (-(7.0f / 3) * t * t * t + 12 * t * t - 20 * t + 32.0f / 3) / 6;
  return 0;
}

// Whatever Coeff is, the value is 1 at 0 and 0 at 1 and 2, so source samples are reproduced
// exactly. Coeff sets the outer lobe: -0.5 gives -0.0625 at 1.5.
float TQelCubicKernel::Filter(float x) const
{
  const float t = std::fabs(x), a = Coeff;
  if (t < 1) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
  if (t < 2) return a * (t * t * t - 5 * t * t + 8 * t - 4);
  return 0;
}

std::string TQelCubicKernel::GetName() const
{
  char buf[64];
  // For display only: -0.75 shows as -0.8, while GetParameters keeps the full value.
  std::snprintf(buf, sizeof buf, "Bicubic Coeff = %.1f", static_cast<double>(Coeff));
  return buf;
}

std::vector<TQelKernelBase::Published> TQelCubicKernel::PublishedProperties()
{
  return {{"Coeff", [this] { return Coeff; }, [this](float v) { Coeff = v; }}};
}

float TQelHermiteKernel::Filter(float x) const
{
  // z selects one of four unit-wide pieces and t is the position within it, so x = -0.25 gives z =
  // -1 and t = 0.75. With Bias and Tension 0 the curve equals TQelCubicKernel at -0.5: 0.5625 at
  // 0.5 and -0.0625 at 1.5.
  const float z = std::floor(x);
  const float t = std::fabs(z - x), t2 = t * t, t3 = t2 * t;
  const float m = (1 - Tension) / 2, m0 = (1 + Bias) * m, m1 = (1 - Bias) * m;
  const float a1 = t3 - 2 * t2 + t, a2 = t3 - t2, a3 = -2 * t3 + 3 * t2, a0 = 1 - a3;
  if (z == -2) return a2 * m1;
  if (z == -1) return a3 + a1 * m1 + a2 * (m0 - m1);
  if (z == 0) return a0 + a1 * (m0 - m1) - a2 * m0;
  if (z == 1) return -a1 * m0;
  return 0;
}

std::string TQelHermiteKernel::GetName() const
{
  return SafeFormat(LocalisedText("Hermite, Biais %.1f, Tension %.1f"),
                    {static_cast<double>(Bias), static_cast<double>(Tension)});
}

std::vector<TQelKernelBase::Published> TQelHermiteKernel::PublishedProperties()
{
  return {{"Bias", [this] { return Bias; }, [this](float v) { Bias = v; }},
          {"Tension", [this] { return Tension; }, [this](float v) { Tension = v; }}};
}

float TQelWindowedSincKernel::Filter(float x) const
{
  const float t = std::fabs(x);
  // The cut-off comes first, so Window sees only distances from 0 up to, but not including,
  // FWidth.
  if (t >= FWidth) return 0;
  return Sinc(t) * Window(t);
}

std::vector<TQelKernelBase::Published> TQelWindowedSincKernel::PublishedProperties()
{
  return {{"Width", [this] { return FWidth; }, [this](float v) { SetWidth(v); }}};
}

float TQelLanczosKernel::Window(float t) const
{
  return Sinc(t / FWidth);
}

// Falls towards zero without reaching it: with Sigma 1.33 it is about 0.59 at 1 and 0.009 at 3,
// where Filter cuts it off.
float TQelGaussianKernel::Window(float t) const
{
  return std::exp2(-t * t / Sigma);
}

std::vector<TQelKernelBase::Published> TQelGaussianKernel::PublishedProperties()
{
  auto list = TQelWindowedSincKernel::PublishedProperties();
  list.push_back({"Sigma", [this] { return Sigma; }, [this](float v) { Sigma = v; }});
  return list;
}

// Runs from 1 at the centre to 0.42 - 0.5 + 0.08 = 0 at FWidth.
float TQelBlackmanKernel::Window(float t) const
{
  return 0.42f + 0.5f * std::cos(kPi * t / FWidth) + 0.08f * std::cos(2 * kPi * t / FWidth);
}

float TQelHannKernel::Window(float t) const
{
  return 0.5f + 0.5f * std::cos(kPi * t / FWidth);
}

// Ends at 0.08 rather than 0 at FWidth, unlike the Hann window.
float TQelHammingKernel::Window(float t) const
{
  return 0.54f + 0.46f * std::cos(kPi * t / FWidth);
}

// The quotient tends to 1 at 0, where it would be 0/0. Unlike the windowed kernels, this one does
// not cut itself off at FWidth.
float TQELSinshKernel::Filter(float x) const
{
  if (x == 0) return 1;
  return Coeff * std::sin(kPi * x) / std::sinh(kPi * Coeff * x);
}

std::vector<TQelKernelBase::Published> TQELSinshKernel::PublishedProperties()
{
  return {{"Coeff", [this] { return Coeff; }, [this](float v) { Coeff = v; }},
          {"Width", [this] { return FWidth; }, [this](float v) { FWidth = v; }}};
}

// Any index outside 0 to 14 yields null, so callers must check. A new class needs a case here and
// a higher KernelClassCount.
std::unique_ptr<TQelKernelBase> CreateKernel(int index)
{
  switch (index) {
  case 0:
    return std::make_unique<TQelBoxKernel>();
  case 1:
    return std::make_unique<TQelFastBoxKernel>();
  case 2:
    return std::make_unique<TQelLinearKernel>();
  case 3:
    return std::make_unique<TQelFastLinearKernel>();
  case 4:
    return std::make_unique<TQelCosineKernel>();
  case 5:
    return std::make_unique<TQelSplineKernel>();
  case 6:
    return std::make_unique<TQelMitchellKernel>();
  case 7:
    return std::make_unique<TQelCubicKernel>();
  case 8:
    return std::make_unique<TQelHermiteKernel>();
  case 9:
    return std::make_unique<TQelLanczosKernel>();
  case 10:
    return std::make_unique<TQelGaussianKernel>();
  case 11:
    return std::make_unique<TQelBlackmanKernel>();
  case 12:
    return std::make_unique<TQelHannKernel>();
  case 13:
    return std::make_unique<TQelHammingKernel>();
  case 14:
    return std::make_unique<TQELSinshKernel>();
  default:
    return nullptr;
  }
}

} // namespace qv
