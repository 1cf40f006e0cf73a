/*
 * Works out how a source picture is cropped, scaled and padded to fill a DVD frame, and keeps the
 * frame settings shared by a titleset. TImageProcessings holds standard, aspect and resolution,
 * and pushes the resulting frame size into each of its processors whenever one of them is set. A
 * TImageProcessing then needs ComputeWithInput with the source's size and pixel aspect; this fills
 * in the borders and the sizes before and after scaling that queries such as resize_needed
 * compare. Changing the frame size does not redo that calculation, so it has to be run again
 * afterwards.
 */
#include "project/image_processing.h"

#include "foundation/log.h"
#include "foundation/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qv {

namespace {

// Nearest integer, halves to even.
long RoundEven(double v)
{
  // lrint follows the current rounding mode, so this holds under the default one: 2.5 gives 2 and
  // 3.5 gives 4.
  return std::lrint(v);
}

int AlignUpTo(int v, int b)
{
  // Expects v of zero or more and a positive b: 13 with b of 8 gives 16, and 16 stays 16.
  return (v + b - 1) / b * b;
}

} // namespace

const std::vector<std::string>& DeinterleaveMethodNames()
{
  // The property table pairs these names with the enum by position, and its setter casts the index
  // back, so the order must follow the enum. The same goes for the padding, resolution and scaler
  // lists below.
  static const std::vector<std::string> n{
      "IDM_NONE",        "IDM_LINEAR_BLEND", "IDM_LINEAR_INTERPOLATE", "IDM_CUBIC_INTERPOLATE", "IDM_MEDIAN",
      "IDM_FIR_LOWPASS", "IDM_FFMPEG",       "IDM_AUTOMATIC"};
  return n;
}
const std::vector<std::string>& PaddingMethodNames()
{
  static const std::vector<std::string> n{"IPM_AUTO", "IPM_STRETCH", "IPM_LETTERBOX", "IPM_PANSCAN",
                                          "IPM_USER"};
  return n;
}
const std::vector<std::string>& OutputResolutionNames()
{
  static const std::vector<std::string> n{"ORM_FULL_D1", "ORM_BROADCAST_D1", "ORM_HALF_D1", "ORM_SIF",
                                          "ORM_AUTOMATIC"};
  return n;
}
const std::vector<std::string>& VideoEncoderPresetNames()
{
  static const std::vector<std::string> n{
      "VEP_AUTOMATIC",          "VEP_SHORT_PROJECT",    "VEP_MEDIUM_PROJECT", "VEP_LONG_PROJECT",
      "VEP_VERY_SHORT_PROJECT", "VEP_VERYLONG_PROJECT", "VEP_IMPOSSIBLE"};
  return n;
}
const std::vector<std::string>& ScalerNames()
{
  static const std::vector<std::string> n{
      "SCALER_QEL_BOX",      "SCALER_QEL_FASTBOX",  "SCALER_QEL_LINEAR",   "SCALER_QEL_FASTLINEAR",
      "SCALER_QEL_COSINE",   "SCALER_QEL_SPLINE",   "SCALER_QEL_MITCHELL", "SCALER_QEL_CUBIC",
      "SCALER_QEL_HERMITE",  "SCALER_QEL_LANCZOS",  "SCALER_QEL_GAUSSIAN", "SCALER_QEL_BLACKMAN",
      "SCALER_QEL_HANN",     "SCALER_QEL_HAMMING",  "SCALER_QEL_SINSH",    "SCALER_IPP_NN",
      "SCALER_IPP_LINEAR",   "SCALER_IPP_CUBIC",    "SCALER_IPP_BSPLINE",  "SCALER_IPP_CATMULLROM",
      "SCALER_IPP_B05C03",   "SCALER_IPP_SUPER",    "SCALER_IPP_LANCZOS",  "SCALER_SWS_FAST_BILINEAR",
      "SCALER_SWS_BILINEAR", "SCALER_SWS_BICUBIC",  "SCALER_SWS_X",        "SCALER_SWS_POINT",
      "SCALER_SWS_AREA",     "SCALER_SWS_BICUBLIN", "SCALER_SWS_GAUSS",    "SCALER_SWS_SINC",
      "SCALER_SWS_LANCZOS",  "SCALER_SWS_SPLINE"};
  return n;
}

int OutputWidth(EOutputResolutionMode mode)
{
  switch (mode) {
  case ORM_BROADCAST_D1:
    return 704;
  case ORM_HALF_D1:
  case ORM_SIF:
    return 352;
  // Covers ORM_AUTOMATIC as well as ORM_FULL_D1, so an undecided resolution is treated as full
  // width.
  default:
    return 720;
  }
}

int OutputHeight(EOutputResolutionMode mode, bool pal)
{
  // Only ORM_SIF halves the lines; ORM_HALF_D1 halves the width and keeps the full height.
  if (mode == ORM_SIF) return pal ? 288 : 240;
  return pal ? 576 : 480;
}

// ---- TImageProcessing ------------------------------------------------------------------

TImageProcessing::TImageProcessing(Collection* c) : CollectionItem(c)
{
  // Goes through the setter so that pad_block_ is filled too. Opaque black gives Y 16 with Cr and
  // Cb at 128.
  Setpad_color(0xFF000000);
}

TImageProcessing::~TImageProcessing()
{
  // Listeners are told while this class's members are still alive, but any derived part has
  // already been destroyed.
  if (OnDestroy) OnDestroy(*this);
}

TImageProcessings* TImageProcessing::Owner() const
{
  // Null when the item stands alone or sits in another kind of collection. Getwide and Setwide
  // then work with the item's own wide_.
  return dynamic_cast<TImageProcessings*>(GetCollection());
}

const PropTable& TImageProcessing::Props() const
{
  using T = TImageProcessing;
  // Built once, on first use, and shared by all instances; the accessors capture nothing and
  // receive the object as an argument.
  static const PropTable t =
      PropBuilder<T>()
          .Enum(
              "scaler", ScalerNames(), [](const T& o) { return o.scaler; },
              [](T& o, int v) { o.scaler = EScaler(std::clamp(v, 0, int(SCALER_SWS_SPLINE))); })
          .Bool(
              "deblock", [](const T& o) { return o.deblock; }, [](T& o, bool v) { o.deblock = v; })
          .Bool(
              "dering", [](const T& o) { return o.dering; }, [](T& o, bool v) { o.dering = v; })
          .Bool(
              "auto_brightness", [](const T& o) { return o.auto_brightness; },
              [](T& o, bool v) { o.auto_brightness = v; })
          .Bool(
              "denoise", [](const T& o) { return o.denoise; }, [](T& o, bool v) { o.denoise = v; })
          .Enum(
              "deinterleave_method", DeinterleaveMethodNames(),
              [](const T& o) { return o.deinterleave_method; },
              [](T& o, int v) {
                // A number past the end of the enum becomes the nearest valid method instead of an
                // invalid enum value.
                o.deinterleave_method = EImgDeinterleaveMethod(std::clamp(v, 0, int(IDM_AUTOMATIC)));
              })
          .Int(
              "max_threads", [](const T& o) { return o.Getmax_threads(); },
              [](T& o, std::int64_t v) { o.Setmax_threads(int(v)); })
          .Enum(
              "padding_method", PaddingMethodNames(), [](const T& o) { return o.padding_method; },
              [](T& o, int v) { o.Setpadding_method(v); })
          .Int(
              "pad_left", [](const T& o) { return o.pad_left; },
              [](T& o, std::int64_t v) { o.pad_left = int(v); })
          .Int(
              "pad_right", [](const T& o) { return o.pad_right; },
              [](T& o, std::int64_t v) { o.pad_right = int(v); })
          .Int(
              "pad_top", [](const T& o) { return o.pad_top; },
              [](T& o, std::int64_t v) { o.pad_top = int(v); })
          .Int(
              "pad_bottom", [](const T& o) { return o.pad_bottom; },
              [](T& o, std::int64_t v) { o.pad_bottom = int(v); })
          .Int(
              "pad_color", [](const T& o) { return o.Getpad_color(); },
              [](T& o, std::int64_t v) { o.Setpad_color(TColor32(v)); })
          .Int(
              "crop_left", [](const T& o) { return o.crop_left; },
              [](T& o, std::int64_t v) { o.crop_left = int(v); })
          .Int(
              "crop_top", [](const T& o) { return o.crop_top; },
              [](T& o, std::int64_t v) { o.crop_top = int(v); })
          .Int(
              "crop_right", [](const T& o) { return o.crop_right; },
              [](T& o, std::int64_t v) { o.crop_right = int(v); })
          .Int(
              "crop_bottom", [](const T& o) { return o.crop_bottom; },
              [](T& o, std::int64_t v) { o.crop_bottom = int(v); })
          .Bool(
              "wide", [](const T& o) { return o.Getwide(); }, [](T& o, bool v) { o.Setwide(v); })
          .Int(
              "stream_uid", [](const T& o) { return o.stream_uid; },
              [](T& o, std::int64_t v) { o.stream_uid = std::uint32_t(v); })
          .Int(
              "Queue_Pos", [](const T& o) { return o.Queue_Pos; },
              [](T& o, std::int64_t v) { o.Queue_Pos = int(std::uint16_t(v)); })
          .StoredIf([](const T& o) { return o.stream_uid == 0; })
          .Done();
  return t;
}

// Copies the settings and the last computed geometry, but not what ties an item to its stream:
// AssignTo adds stream_uid and Queue_Pos. input_par, wide_ and OnDestroy keep the target's own
// values. A new setting has to be added here by hand or copies will lack it.
void TImageProcessing::CopyTo(TImageProcessing& d) const
{
  d.dering = dering;
  d.denoise = denoise;
  d.deblock = deblock;
  d.auto_brightness = auto_brightness;
  d.scaler = scaler;
  d.deinterleave_method = deinterleave_method;
  d.padding_method = padding_method;
  d.pad_left = pad_left, d.pad_right = pad_right, d.pad_top = pad_top, d.pad_bottom = pad_bottom;
  d.crop_left = crop_left, d.crop_right = crop_right, d.crop_top = crop_top, d.crop_bottom = crop_bottom;
  d.width_before_resize = width_before_resize;
  d.height_before_resize = height_before_resize;
  d.recorded_after_w_ = recorded_after_w_;
  d.recorded_after_h_ = recorded_after_h_;
  d.input_height = input_height;
  d.input_width = input_width;
  d.final_height = final_height;
  d.final_width = final_width;
  // Copied directly, without Setpad_color, so the block and the colour must travel together or
  // they would disagree.
  d.pad_block_ = pad_block_;
  d.pad_color_ = pad_color_;
  d.max_threads_ = max_threads_;
}

void TImageProcessing::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TImageProcessing*>(&dest)) {
    CopyTo(*d);
    d->stream_uid = stream_uid;
    d->Queue_Pos = Queue_Pos;
  }
}

bool TImageProcessing::Equal(const TImageProcessing& o) const
{
  // Compares only the scaler and the filters. Two items with different crops, padding or colours
  // still count as equal.
  return scaler == o.scaler && deinterleave_method == o.deinterleave_method &&
         auto_brightness == o.auto_brightness && denoise == o.denoise && dering == o.dering &&
         deblock == o.deblock;
}

int TImageProcessing::Getmax_threads() const
{
  return std::min(max_threads_, MaxThreadCount());
}

void TImageProcessing::Setmax_threads(int v)
{
  // Only an upper limit: 16 on a machine that allows 8 gives 8, while zero and negative values
  // pass through unchanged.
  max_threads_ = std::min(v, MaxThreadCount());
}

void TImageProcessing::Setpadding_method(int v)
{
  // An unknown number falls back to IPM_AUTO, not to the nearest method, so 9 does not turn into
  // IPM_USER.
  padding_method = (v >= IPM_AUTO && v <= IPM_USER) ? EImgPaddingMethod(v) : IPM_AUTO;
}

TColor32 TImageProcessing::Getpad_color() const
{
  // The top byte is always reported as opaque, whatever was set: 0x00102030 reads back as
  // 0xFF102030.
  return 0xFF000000u | (pad_color_ & 0xFFFFFFu);
}

void TImageProcessing::Setpad_color(TColor32 c)
{
  pad_color_ = c;
  // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The sums below scale to the
  // limited video range, so white gives Y 219 + 16 = 235. The clamp matters at the extremes: pure
  // red gives Cr 111.5, rounded to 112, plus 128 makes 240, which is cut to 239.
  const double R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
  const long Y = std::clamp(
      RoundEven(R * 0.2989 * 219 / 255 + G * 0.5866 * 219 / 255 + B * 0.1145 * 219 / 255 + 16), 16L, 235L);
  const long Cr = std::clamp(
      RoundEven(R * 0.5 * 223 / 255 - G * 0.41869 * 223 / 255 - B * 0.08131 * 223 / 255) + 128, 16L, 239L);
  const long Cb = std::clamp(
      RoundEven(-R * 0.16874 * 223 / 255 - G * 0.33126 * 223 / 255 + B * 0.5 * 223 / 255) + 128, 16L, 239L);
  // Repeats one pixel sixteen times as four 32-bit values each. The order is Y, Cr, Cb, 0, with Cr
  // before Cb, and readers of the block depend on it.
  for (std::size_t i = 0; i < 16; ++i) {
    pad_block_[i * 4 + 0] = std::int32_t(Y);
    pad_block_[i * 4 + 1] = std::int32_t(Cr);
    pad_block_[i * 4 + 2] = std::int32_t(Cb);
    pad_block_[i * 4 + 3] = 0;
  }
}

bool TImageProcessing::Getwide() const
{
  // Inside a TImageProcessings the shared flag wins, and the item's own wide_ is not consulted.
  if (auto* o = Owner()) return o->Wide();
  return wide_;
}

void TImageProcessing::Setwide(bool v)
{
  wide_ = v;
  // This changes the aspect for the whole collection, not just this item, and the owner may turn
  // 16:9 down for a narrow frame.
  if (auto* o = Owner()) o->SetWide(v);
}

void TImageProcessing::set_input_size(int w, int h, double par)
{
  // Only records the source. Crops, pads and the recorded sizes stay as they were until
  // ComputeWithInput runs.
  input_width = w, input_height = h, input_par = par;
}

void TImageProcessing::set_output_resolution(int w, int h)
{
  final_width = w, final_height = h;
}

int TImageProcessing::set_output_resolution_for_preview(int Width, bool Wide)
{
  // Height is derived from the width already rounded up: 500 stays 500, and at 16:9 it gives 281,
  // rounded up to 284. This replaces the real output size, which stays lost until
  // set_output_resolution is called again.
  final_width = AlignUpTo(Width, 4);
  final_height = AlignUpTo(Wide ? final_width * 9 / 16 : final_width * 3 / 4, 4);
  return final_height;
}

bool TImageProcessing::pad() const
{
  // Stretching fills the frame, so pad amounts still stored in the fields do not count.
  if (padding_method == IPM_STRETCH) return false;
  return pad_left >= 1 || pad_right >= 1 || pad_top >= 1 || pad_bottom >= 1;
}

bool TImageProcessing::resize_needed() const
{
  // Compares sizes recorded by the last ComputeWithInput, so the answer is only as current as that
  // call.
  return width_before_resize != recorded_after_w_ || height_before_resize != recorded_after_h_;
}

int TImageProcessing::soft_scaler_flags(bool CheckDimensions) const
{
  // The supersampling scaler is for shrinking, so it is kept only if both width and height get
  // smaller. A picture reduced in height alone gets Lanczos instead. Without CheckDimensions the
  // chosen scaler is returned as it is.
  if (scaler == SCALER_IPP_SUPER && CheckDimensions &&
      !(width_after_resize() < width_before_resize && height_after_resize() < height_before_resize))
    return ScalerInfos[SCALER_IPP_LANCZOS].enum_value;
  return scaler < SCALER_COUNT ? ScalerInfos[scaler].enum_value : 0;
}

std::string TImageProcessing::Friendly_resampler_string() const
{
  if (scaler >= SCALER_COUNT) return {};
  // The program's own resamplers go without the maker's tag the settings list tells them by.
  std::string name = ScalerInfos[scaler].shortname;
  constexpr std::string_view own = " (QEL)";
  if (name.ends_with(own)) name.resize(name.size() - own.size());
  return name;
}

bool TImageProcessing::ComputeWithInput(int W, int H, bool Wide, double p)
{
  // Sizes and aspects that would divide by zero or make negative amounts are refused here
  // rather than passed on to the scaler.
  if (!(p > 0) || !std::isfinite(p)) {
    LogAddFmt(LK_WARNING, "Invalid pixel aspect ratio %f, using 1", {p});
    p = 1.0;
  }
  input_width = W, input_height = H, input_par = p;
  // With no frame size set yet, a 720-wide preview frame stands in: 720x408 for 16:9 and 720x540
  // for 4:3.
  if (final_width <= 0 || final_height <= 0) set_output_resolution_for_preview(720, Wide);
  const int Fw = final_width, Fh = final_height;
  // Border step in pixels. Computed and user-entered borders are rounded up to a multiple of it.
  const int b = deinterleave_method == IDM_FFMPEG ? 8 : 2;
  // Turns an excess x into the border for one side. Dividing by 2 removes all of it over two
  // sides; dividing by 4 removes half. Negative excess means the other direction needs the border,
  // and gives 0. An excess of 146 with d of 4 gives 36, which a step of 8 raises to 40.
  auto fit = [b](double x, int d) {
    const long q = RoundEven(x) / d;
    return q <= 0 ? 0 : AlignUpTo(int(q), b);
  };
  if (W <= 0 || H <= 0) {
    LogAddFmt(LK_WARNING, "Invalid input picture size %dx%d", {W, H});
    crop_left = crop_right = crop_top = crop_bottom = 0;
    pad_left = pad_right = pad_top = pad_bottom = 0;
  } else {
    // Pixel aspect of the output frame: 720x576 gives 576/540 = 1.067 at 4:3 and 576/405 = 1.422
    // at 16:9. Comparing it with p below lets non-square source pixels keep their shape.
    const double a = Wide ? Fh / (Fw * 9.0 / 16.0) : Fh / (Fw * 3.0 / 4.0);
    switch (padding_method) {
    case IPM_AUTO: {
      // A compromise: crop half of the excess, then pad for what is left. A 1920x1080 source with
      // square pixels going to 720x576 at 4:3 has 480 columns too many, so 120 go from each side.
      // The remaining 1680x1080 leaves 82 spare lines, 41 a side, rounded up to 42 with a step of
      // 2.
      crop_left = crop_right = fit(W - H * (double(Fw) / Fh) * (a / p), 4);
      crop_top = crop_bottom = fit(H - W * (double(Fh) / Fw) * (p / a), 4);
      const double W2 = W - crop_left - crop_right, H2 = H - crop_top - crop_bottom;
      // Rounding the crops up can use up a tiny picture, and the ratios below would then divide by
      // zero.
      if (W2 > 0 && H2 > 0) {
        pad_left = pad_right = fit(Fw - Fh * (W2 / H2) * (p / a), 2);
        pad_top = pad_bottom = fit(Fh - Fw * (H2 / W2) * (a / p), 2);
      } else {
        pad_left = pad_right = pad_top = pad_bottom = 0;
      }
      break;
    }
    case IPM_STRETCH:
      crop_left = crop_right = crop_top = crop_bottom = 0;
      pad_left = pad_right = pad_top = pad_bottom = 0;
      break;
    case IPM_LETTERBOX:
      crop_left = crop_right = crop_top = crop_bottom = 0;
      // Keeps the whole picture. The same 1920x1080 source gets no side bars and 72 lines above
      // and below, leaving 432 for the picture.
      pad_left = pad_right = fit(Fw - Fh * (double(W) / H) * (p / a), 2);
      pad_top = pad_bottom = fit(Fh - Fw * (double(H) / W) * (a / p), 2);
      break;
    case IPM_PANSCAN:
      pad_left = pad_right = pad_top = pad_bottom = 0;
      // Fills the frame by cropping the full excess: 240 columns from each side of that source,
      // leaving 1440x1080.
      crop_left = crop_right = fit(W - H * (double(Fw) / Fh) * (a / p), 2);
      crop_top = crop_bottom = fit(H - W * (double(Fh) / Fw) * (p / a), 2);
      break;
    case IPM_USER:
      // The user's amounts are kept but normalised in place: with a step of 2, 5 becomes 6 and -3
      // becomes 0.
      for (int* v :
           {&crop_left, &crop_right, &crop_top, &crop_bottom, &pad_left, &pad_right, &pad_top, &pad_bottom})
        *v = *v < 0 ? 0 : AlignUpTo(*v, b);
      break;
    }
    // Crops that eat the whole picture, or pads the whole frame, leave nothing to scale.
    if (crop_left + crop_right >= W) {
      LogAddFmt(LK_WARNING, "Horizontal crop %d+%d exceeds the picture width %d, crop ignored",
                {crop_left, crop_right, W});
      crop_left = crop_right = 0;
    }
    // Stops one row short of the full height because the parity step below may take another. With
    // 101 rows and 100 cropped, that step would remove the last one.
    if (crop_top + crop_bottom >= H - 1) {
      LogAddFmt(LK_WARNING, "Vertical crop %d+%d exceeds the picture height %d, crop ignored",
                {crop_top, crop_bottom, H});
      crop_top = crop_bottom = 0;
    }
    if (pad_left + pad_right >= Fw) {
      LogAddFmt(LK_WARNING, "Horizontal padding %d+%d exceeds the frame width %d, padding ignored",
                {pad_left, pad_right, Fw});
      pad_left = pad_right = 0;
    }
    if (pad_top + pad_bottom >= Fh) {
      LogAddFmt(LK_WARNING, "Vertical padding %d+%d exceeds the frame height %d, padding ignored",
                {pad_top, pad_bottom, Fh});
      pad_top = pad_bottom = 0;
    }
    // Keeps the number of source rows even by giving up one more at the bottom: 1081 rows become
    // 1080.
    if ((H - crop_top - crop_bottom) % 2 != 0) ++crop_bottom;
  }
  // The lower bound matters for an invalid source size, where the crops are zero but W or H may be
  // negative.
  width_before_resize = std::max(0, W - crop_left - crop_right);
  height_before_resize = std::max(0, H - crop_top - crop_bottom);
  recorded_after_w_ = std::max(0, Fw - pad_left - pad_right);
  recorded_after_h_ = std::max(0, Fh - pad_top - pad_bottom);
  // Each path ends here, so the result does not tell whether values were corrected; only the log
  // does.
  return true;
}

// ---- TImageProcessings -----------------------------------------------------------------

const PropTable& TImageProcessings::Props() const
{
  using T = TImageProcessings;
  static const PropTable t =
      PropBuilder<T>()
          .Enum(
              "Output_resolution", OutputResolutionNames(), [](const T& o) { return o.output_resolution_; },
              [](T& o, int v) {
                // Uses the setter, not the field, so that loading a resolution also updates the
                // frame size, the aspect check and the processors.
                o.SetOutput_resolution(EOutputResolutionMode(std::clamp(v, 0, int(ORM_AUTOMATIC))));
              })
          .Bool(
              "Pal", [](const T& o) { return o.pal_; }, [](T& o, bool v) { o.SetPal(v); })
          .Bool(
              "Wide", [](const T& o) { return o.wide_; }, [](T& o, bool v) { o.SetWide(v); })
          .Done();
  return t;
}

void TImageProcessings::Assign(const Collection& src)
{
  Collection::Assign(src);
  if (auto* s = dynamic_cast<const TImageProcessings*>(&src)) {
    // Set directly, so neither CheckWide nor UpdateProcessors runs here, and the size, standard
    // and aspect must be copied as one set.
    width_ = s->width_, height_ = s->height_;
    pal_ = s->pal_, wide_ = s->wide_;
    output_resolution_ = s->output_resolution_;
  }
}

void TImageProcessings::SetOutput_resolution(EOutputResolutionMode v)
{
  output_resolution_ = v;
  // Both sizes must be in place before CheckWide, which reads width_, and before UpdateProcessors,
  // which hands them on.
  width_ = OutputWidth(v);
  height_ = OutputHeight(v, pal_);
  CheckWide();
  UpdateProcessors();
}

// A width of 0 means that no resolution has been applied yet, so the flag is left alone. Once
// cleared it is not restored: going from 16:9 full width to ORM_HALF_D1 and back leaves the
// titleset at 4:3.
void TImageProcessings::CheckWide()
{
  // DVD-Video allows 16:9 only for full-width frames.
  if (wide_ && width_ != 720 && width_ != 704 && width_ != 0) {
    LogAddFmt(LK_WARNING, "16:9 is not allowed at a width of %d pixels, the titleset is 4:3", {width_});
    wide_ = false;
  }
}

void TImageProcessings::SetPal(bool v)
{
  pal_ = v;
  // Applies the current resolution again because the height depends on the standard: full size
  // goes from 480 to 576 lines.
  SetOutput_resolution(output_resolution_);
}

void TImageProcessings::SetWide(bool v)
{
  wide_ = v;
  CheckWide();
  UpdateProcessors();
}

// Overwrites any preview size a processor had. Crops and pads are not recomputed here.
void TImageProcessings::UpdateProcessors()
{
  for (int i = 0; i < Count(); ++i)
    ItemAs<TImageProcessing>(i)->set_output_resolution(width_, height_);
}

// Returns the first match. Processor is left untouched when there is none, so set it beforehand or
// check the result.
bool TImageProcessings::Find(std::uint32_t Stream_uid, TImageProcessing*& Processor) const
{
  for (int i = 0; i < Count(); ++i)
    if (auto* p = ItemAs<TImageProcessing>(i); p->stream_uid == Stream_uid) {
      Processor = p;
      return true;
    }
  return false;
}

TImageProcessing* TImageProcessings::add_processor(std::uint32_t Stream_uid, const TImageProcessing& tmpl,
                                                   bool Interleave_recommended)
{
  TImageProcessing* p = nullptr;
  // At most one processor is added per stream: an existing one is returned as it stands, and tmpl
  // and the interlace hint are ignored.
  if (Find(Stream_uid, p)) return p;
  p = static_cast<TImageProcessing*>(Add());
  p->Assign(tmpl);
  // Has to follow Assign, which also carries over the template's own stream_uid.
  p->stream_uid = Stream_uid;
  // The automatic choice is settled once, when the processor is added; a later change of the hint
  // does not alter it.
  if (p->deinterleave_method == IDM_AUTOMATIC)
    p->deinterleave_method = Interleave_recommended ? IDM_FFMPEG : IDM_NONE;
  return p;
}

TImageProcessing* TImageProcessings::processors(int i) const
{
  // The message counts from 1, so index 2 in a collection of two reads as 3 / 2.
  if (i < 0 || i >= Count())
    throw std::out_of_range(SafeFormat(
        LocalisedText("Error trying to access an unexisting video processor (%d / %d)"), {i + 1, Count()}));
  return ItemAs<TImageProcessing>(i);
}

} // namespace qv
