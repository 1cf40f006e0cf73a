/*
 * Declares a family of interpolation kernels behind one abstract base, so code that samples a
 * curve needs only Filter, GetWidth and the clip and range settings. Simple kernels implement
 * Filter themselves, while the windowed sinc family shares one Filter and supplies just a Window.
 * Kernels with tunable values override PublishedProperties, from which the base builds and reads
 * the text lines. The base also carries a build-time counter and a mutex for whoever samples the
 * kernel; the kernel's own methods do not take that lock.
 */
#pragma once
// Continuous filter shapes of the own scaler. A kernel is sampled into integer filter banks
// (filter_bank.h); its tunable values are published as "Class.Name=value" text lines so the
// settings can store them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TQelKernelBase
{
public:
  // Virtual because CreateKernel hands kernels out through base pointers, which delete them.
  virtual ~TQelKernelBase() = default;
  // The mutex and the atomic counter cannot be copied, so a kernel is passed by pointer or
  // reference.
  TQelKernelBase(const TQelKernelBase&) = delete;
  TQelKernelBase& operator=(const TQelKernelBase&) = delete;

  // Kernel value at x source pixels from the output pixel's centre.
  virtual float Filter(float Value) const = 0;
  // Reach to each side of the centre, in source pixels. The B-spline reports 2 and is zero from
  // there on; the box reports 1 although its value already drops to zero beyond 0.5.
  virtual float GetWidth() const = 0;
  // Display text, which may contain the current tunable values. ClassName is the fixed key of the
  // parameter lines, so changing a ClassName orphans stored settings.
  virtual std::string GetName() const = 0;
  virtual bool GetRange_Check() const { return FRange_Check; }
  virtual const char* ClassName() const = 0;

  // These plain accessors forward to the virtual getters, so an override in a derived class takes
  // effect here too.
  float Width() const { return GetWidth(); }
  std::string Name() const { return GetName(); }
  bool Range_Check() const { return GetRange_Check(); }
  int32_t Width_Clip() const { return FWidth_Clip; }
  // Negative values are stored as 0, the default.
  virtual void SetWidth_Clip(int32_t v) { FWidth_Clip = v < 0 ? 0 : v; }

  int64_t Build_Time() const { return FBuild_Time.load(); }
  // Adds the span from Ts to Te and returns the new total: 100 and 130 add 30. The addition is
  // atomic, so concurrent callers lose no time.
  int64_t AddBuildTime(int64_t Ts, int64_t Te) { return FBuild_Time += Te - Ts; }
  void ResetBuildTime() { FBuild_Time = 0; }
  // Held while a bank is sampled from this kernel.
  std::mutex& Cs() { return FCs; }

  // "ClassName.Property=value" for every published property, in declaration order.
  std::vector<std::string> GetParameters() const;
  // Applies the lines that name a published property of this kernel; others are ignored,
  // as are empty values; a number that does not parse keeps the current value.
  void SetParameters(const std::vector<std::string>* List);

protected:
  TQelKernelBase() = default;

  // One tunable value. The callbacks in this file's kernels capture the kernel's address, so an
  // entry must not outlive its kernel; name is a bare pointer and needs text that stays valid,
  // such as a literal.
  struct Published
  {
    const char* name;
    std::function<float()> get;
    std::function<void(float)> set;
  };
  // A kernel that does not override this has no parameters: GetParameters returns an empty list
  // and SetParameters changes nothing.
  virtual std::vector<Published> PublishedProperties() { return {}; }

  // Number of source pixels the kernel is clipped to; the two fast kernels set 1 and 2 in their
  // constructors.
  int32_t FWidth_Clip = 0;
  // Turned on in the constructors of the kernels whose default reach is 2 or 3 pixels; those with
  // a reach of 1 leave it off.
  bool FRange_Check = false;

private:
  std::atomic<int64_t> FBuild_Time{0};
  // Not recursive: code that already holds it through Cs() must not lock it again.
  std::mutex FCs;
};

class TQelBoxKernel : public TQelKernelBase
{
public:
  TQelBoxKernel() = default;
  float Filter(float Value) const override;
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Box"; }
  const char* ClassName() const override { return "TQelBoxKernel"; }
};

// Nearest source pixel: the box clipped to one tap.
class TQelFastBoxKernel : public TQelBoxKernel
{
public:
  TQelFastBoxKernel() { FWidth_Clip = 1; }
  std::string GetName() const override { return "Point"; }
  const char* ClassName() const override { return "TQelFastBoxKernel"; }
};

// A triangle that falls linearly from 1 at the centre to 0 one pixel away: a pixel at distance
// 0.25 weighs 0.75.
class TQelLinearKernel : public TQelKernelBase
{
public:
  TQelLinearKernel() = default;
  float Filter(float Value) const override;
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Bilinear"; }
  const char* ClassName() const override { return "TQelLinearKernel"; }
};

// Two taps: the nearest pair of source pixels, weighted by distance.
class TQelFastLinearKernel : public TQelLinearKernel
{
public:
  TQelFastLinearKernel() { FWidth_Clip = 2; }
  std::string GetName() const override { return "Fast bilinear"; }
  const char* ClassName() const override { return "TQelFastLinearKernel"; }
};

// A raised cosine with the same reach as the triangle but flat at the centre and at both ends; it
// is 0.5 at distance 0.5.
class TQelCosineKernel : public TQelKernelBase
{
public:
  TQelCosineKernel() = default;
  float Filter(float Value) const override;
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Cosine"; }
  const char* ClassName() const override { return "TQelCosineKernel"; }
};

class TQelSplineKernel : public TQelKernelBase
{
public:
  TQelSplineKernel() { FRange_Check = true; }
  float Filter(float Value) const override;
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "B Spline"; }
  const char* ClassName() const override { return "TQelSplineKernel"; }
};

class TQelMitchellKernel : public TQelKernelBase
{
public:
  TQelMitchellKernel() { FRange_Check = true; }
  float Filter(float Value) const override;
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "Mitchell"; }
  const char* ClassName() const override { return "TQelMitchellKernel"; }
};

class TQelCubicKernel : public TQelKernelBase
{
public:
  TQelCubicKernel() { FRange_Check = true; }
  float Filter(float Value) const override;
  float GetWidth() const override { return 2; }
  std::string GetName() const override;
  const char* ClassName() const override { return "TQelCubicKernel"; }
  // Slope of the curve at distance 1. More negative values deepen the negative lobes and sharpen
  // the result; 0 removes the lobes.
  float Coeff = -0.5f;

protected:
  std::vector<Published> PublishedProperties() override;
};

class TQelHermiteKernel : public TQelKernelBase
{
public:
  TQelHermiteKernel() { FRange_Check = true; }
  float Filter(float Value) const override;
  float GetWidth() const override { return 2; }
  std::string GetName() const override;
  const char* ClassName() const override { return "TQelHermiteKernel"; }
  // Shifts weight between the slopes on either side of a sample; any value but 0 makes the kernel
  // asymmetric.
  float Bias = 0;
  // Scales the slopes by (1 - Tension) / 2, so 1 flattens them completely and removes the outer
  // lobes.
  float Tension = 0;

protected:
  std::vector<Published> PublishedProperties() override;
};

// Base of the kernels that fade out an ideal sinc. Filter does the cut-off and the multiplication,
// so a derived class adds only its window and its names.
class TQelWindowedSincKernel : public TQelKernelBase
{
public:
  float Filter(float Value) const override;
  // Filter passes the absolute distance, below FWidth, so an implementation needs neither a sign
  // nor a range check.
  virtual float Window(float Value) const = 0;
  float GetWidth() const override { return FWidth; }
  // Values above 4 are stored as 4.
  void SetWidth(float v) { FWidth = v > 4 ? 4 : v; }

protected:
  TQelWindowedSincKernel() { FRange_Check = true; }
  std::vector<Published> PublishedProperties() override;
  // Reach and window length at once: the windows that scale by it stretch when it changes. Setting
  // it through SetWidth keeps the upper limit of 4.
  float FWidth = 3;
};

class TQelLanczosKernel : public TQelWindowedSincKernel
{
public:
  float Window(float Value) const override;
  std::string GetName() const override { return "Lanczos"; }
  const char* ClassName() const override { return "TQelLanczosKernel"; }
};

class TQelGaussianKernel : public TQelWindowedSincKernel
{
public:
  float Window(float Value) const override;
  std::string GetName() const override { return "Gaussian"; }
  const char* ClassName() const override { return "TQelGaussianKernel"; }
  // Larger values widen the window: its weight halves at a distance of the square root of Sigma,
  // about 1.15 pixels here.
  float Sigma = 1.33f;

protected:
  std::vector<Published> PublishedProperties() override;
};

class TQelBlackmanKernel : public TQelWindowedSincKernel
{
public:
  float Window(float Value) const override;
  std::string GetName() const override { return "Blackman"; }
  const char* ClassName() const override { return "TQelBlackmanKernel"; }
};

class TQelHannKernel : public TQelWindowedSincKernel
{
public:
  float Window(float Value) const override;
  std::string GetName() const override { return "Hann"; }
  const char* ClassName() const override { return "TQelHannKernel"; }
};

class TQelHammingKernel : public TQelWindowedSincKernel
{
public:
  float Window(float Value) const override;
  std::string GetName() const override { return "Hamming"; }
  const char* ClassName() const override { return "TQelHammingKernel"; }
};

// Damps the sine with a hyperbolic sine instead of a separate window, so it derives from the base
// directly and has its own width.
class TQELSinshKernel : public TQelKernelBase
{
public:
  TQELSinshKernel() { FRange_Check = true; }
  float Filter(float Value) const override;
  float GetWidth() const override { return FWidth; }
  std::string GetName() const override { return "Sinh"; }
  const char* ClassName() const override { return "TQELSinshKernel"; }
  // Rate of decay: larger values make the side lobes fade faster.
  float Coeff = 0.5f;
  float FWidth = 3;

protected:
  std::vector<Published> PublishedProperties() override;
};

// Normalised sinc, sin(pi t) / (pi t): 1 at 0, zero at every other whole number, about 0.64 at
// 0.5.
float Sinc(float t);

// The kernel classes in the order the scaler modes index them (Box .. Sinsh).
constexpr int KernelClassCount = 15;
// The caller owns the new kernel. The index is the position in the mode order, so reordering the
// cases would change what existing indices select.
std::unique_ptr<TQelKernelBase> CreateKernel(int index);

} // namespace qv
