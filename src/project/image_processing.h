/*
 * Declares the picture options of a stream as enums and name lists, and the two collection classes
 * that carry them. An item keeps its choices and its computed geometry side by side in public
 * fields; the inline size helpers work back from the final frame, so frame size and pads must be
 * set before they are asked. The collection makes its items through NewItem, handing itself to
 * each, and keeps resolution, TV system and aspect flag behind setters, while its frame size can
 * only be read.
 */
#pragma once
// Picture settings of one video stream (scaler, crop, pad, pad colour, deinterlacing) and
// the titleset's collection of them, which also holds the DVD frame size.
#include "picture/scaler.h"
#include "project/persistent.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// The values count up from 0 in this order. Inserting one in the middle renumbers those after it,
// and with them any number already stored.
enum EImgDeinterleaveMethod : int
{
  IDM_NONE,
  IDM_LINEAR_BLEND,
  IDM_LINEAR_INTERPOLATE,
  IDM_CUBIC_INTERPOLATE,
  IDM_MEDIAN,
  IDM_FIR_LOWPASS,
  IDM_FFMPEG,
  IDM_AUTOMATIC
};
enum EImgPaddingMethod : int
{
  IPM_AUTO,
  IPM_STRETCH,
  IPM_LETTERBOX,
  IPM_PANSCAN,
  IPM_USER
};
enum EOutputResolutionMode : int
{
  ORM_FULL_D1,
  ORM_BROADCAST_D1,
  ORM_HALF_D1,
  ORM_SIF,
  ORM_AUTOMATIC
};
enum EDVDDisplayMode : int
{
  DVDDM_NARROW,
  DVDDM_WIDE_AUTO_LETTERBOXED,
  DVDDM_WIDE_AUTO_PANSCAN,
  DVDDM_WIDE_UNSPECIFIED
};
// The order is not one of length: VEP_VERY_SHORT_PROJECT is 4 and comes after VEP_LONG_PROJECT at
// 3, so do not compare presets with less-than.
enum TVideoEncoderPreset : int
{
  VEP_AUTOMATIC,
  VEP_SHORT_PROJECT,
  VEP_MEDIUM_PROJECT,
  VEP_LONG_PROJECT,
  VEP_VERY_SHORT_PROJECT,
  VEP_VERYLONG_PROJECT,
  VEP_IMPOSSIBLE
};

const std::vector<std::string>& DeinterleaveMethodNames();
const std::vector<std::string>& PaddingMethodNames();
const std::vector<std::string>& OutputResolutionNames();
const std::vector<std::string>& VideoEncoderPresetNames();
const std::vector<std::string>& ScalerNames();

// Frame width and height of a resolution mode.
int OutputWidth(EOutputResolutionMode mode);
// Only the height asks for the TV system, because PAL has more lines than NTSC at the same width:
// 576 against 480 in a full DVD frame.
int OutputHeight(EOutputResolutionMode mode, bool pal);

class TImageProcessings;

class TImageProcessing : public CollectionItem
{
public:
  // An item may stand alone with a null collection, so code that goes through Owner has to allow
  // for there being none.
  explicit TImageProcessing(Collection* c = nullptr);
  ~TImageProcessing() override;

  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  virtual void CopyTo(TImageProcessing& dest) const;
  bool Equal(const TImageProcessing& other) const;

  bool ComputeWithInput(int I_Width, int I_Height, bool Wide, double I_Par);
  void set_input_size(int w, int h, double par);
  void set_output_resolution(int w, int h);
  int set_output_resolution_for_preview(int Width, bool Wide);

  bool crop() const { return crop_top > 0 || crop_left > 0; }
  bool pad() const;
  bool resize_needed() const;
  bool FFMpeg_deinterlace() const { return deinterleave_method == IDM_FFMPEG; }
  int soft_scaler_flags(bool CheckDimensions) const;
  std::string Friendly_resampler_string() const;

  int Getmax_threads() const;
  void Setmax_threads(int v);
  void Setpadding_method(int v);
  TColor32 Getpad_color() const;
  void Setpad_color(TColor32 c);
  bool Getwide() const;
  void Setwide(bool v);
  // The 16 entries of (Y, Cr, Cb, 0) the padding reads.
  const std::array<std::int32_t, 64>& pad_color_block() const { return pad_block_; }

  // The pads are part of the final frame, so the scaled picture is what they leave: a final_width
  // of 720 with pads of 8 on both sides gives 704.
  int width_after_resize() const { return final_width - pad_left - pad_right; }
  int height_after_resize() const { return final_height - pad_top - pad_bottom; }

  EScaler scaler = SCALER_QEL_FASTLINEAR;
  bool deblock = false, dering = false, auto_brightness = false, denoise = false;
  EImgDeinterleaveMethod deinterleave_method = IDM_NONE;
  EImgPaddingMethod padding_method = IPM_LETTERBOX;
  int pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
  int crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
  std::uint32_t stream_uid = 0;
  int Queue_Pos = 0;

  int input_width = 0, input_height = 0;
  double input_par = 1.0;
  int final_width = 0, final_height = 0;
  int width_before_resize = 0, height_before_resize = 0;
  // Empty by default, and calling an empty std::function throws std::bad_function_call, so test it
  // before the call.
  std::function<void(TImageProcessing&)> OnDestroy;

private:
  TImageProcessings* Owner() const;
  int max_threads_ = 1;
  bool wide_ = false;
  TColor32 pad_color_ = 0xFF000000; // the colour as chosen, so it survives round trips
  std::array<std::int32_t, 64> pad_block_{};
  int recorded_after_w_ = 0, recorded_after_h_ = 0;
};

class TImageProcessings : public Collection
{
public:
  // Leaves width and height at 0 although the mode starts as ORM_FULL_D1; the frame size is not
  // worked out here.
  explicit TImageProcessings(Persistent* owner = nullptr) : Collection(owner) {}

  const PropTable& Props() const override;
  void Assign(const Collection& src) override;

  EOutputResolutionMode Output_resolution() const { return output_resolution_; }
  void SetOutput_resolution(EOutputResolutionMode v);
  bool Pal() const { return pal_; }
  void SetPal(bool v);
  bool Wide() const { return wide_; }
  void SetWide(bool v);
  int width() const { return width_; }
  int height() const { return height_; }

  void UpdateProcessors();
  bool Find(std::uint32_t Stream_uid, TImageProcessing*& Processor) const;
  TImageProcessing* add_processor(std::uint32_t Stream_uid, const TImageProcessing& tmpl,
                                  bool Interleave_recommended);
  // Throws std::out_of_range past the end.
  TImageProcessing* processors(int i) const;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TImageProcessing>(this); }

private:
  void CheckWide();
  EOutputResolutionMode output_resolution_ = ORM_FULL_D1;
  bool pal_ = false, wide_ = false;
  int width_ = 0, height_ = 0;
};

} // namespace qv
