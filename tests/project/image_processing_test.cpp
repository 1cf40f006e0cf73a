// Picture fitting (crop, pad, sizes), pad colour and the per-stream settings collection.
#include "project/image_processing.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qv {
namespace {

// One row of input and expected results. Left and right share a value, as do the top and bottom
// pads, but the crops at top and bottom are separate because an odd height loses a line on one
// side only. The sizes must agree with the rest: w less both side crops is before_w, and after_w
// plus both side pads is frame_w.
struct FitCase
{
  const char* what;
  EImgPaddingMethod method;
  EImgDeinterleaveMethod deint;
  int frame_w, frame_h;
  bool wide;
  int w, h;
  double par;
  int crop_lr, crop_tb_top, crop_bottom, pad_lr, pad_tb;
  int before_w, before_h, after_w, after_h;
};

TEST(ComputeWithInput, KnownFits)
{
  // The anamorphic rows show a 16:9 picture (720 * 64/45 by 576) in a 4:3 frame. Letterbox keeps
  // all of it and needs 576 * 3/4 = 432 lines, so it pads 72 above and below. Panscan fills the
  // frame and keeps 720 * 3/4 = 540 columns, so it crops 90 on each side. Auto goes about half
  // way, cropping 46 and padding 40. In the HD rows the exact pad is about 41: it becomes 42, or
  // 48 with deinterlacing, where the rounding is coarser.
  const FitCase cases[] = {
      {"letterbox square into wide", IPM_LETTERBOX, IDM_NONE, 720, 576, true, 720, 576, 1.0, 0, 0, 0, 108, 0,
       720, 576, 504, 576},
      {"auto 4:3 anamorphic", IPM_AUTO, IDM_NONE, 720, 576, false, 720, 576, 64.0 / 45, 46, 0, 0, 0, 40, 628,
       576, 720, 496},
      {"letterbox 4:3 anamorphic", IPM_LETTERBOX, IDM_NONE, 720, 576, false, 720, 576, 64.0 / 45, 0, 0, 0, 0,
       72, 720, 576, 720, 432},
      {"panscan 4:3 anamorphic", IPM_PANSCAN, IDM_NONE, 720, 576, false, 720, 576, 64.0 / 45, 90, 0, 0, 0, 0,
       540, 576, 720, 576},
      {"auto HD", IPM_AUTO, IDM_NONE, 720, 576, false, 1920, 1080, 1.0, 120, 0, 0, 0, 42, 1680, 1080, 720,
       492},
      {"auto HD deinterlaced", IPM_AUTO, IDM_FFMPEG, 720, 576, false, 1920, 1080, 1.0, 120, 0, 0, 0, 48, 1680,
       1080, 720, 480},
      {"no crop no pad", IPM_LETTERBOX, IDM_NONE, 720, 480, true, 640, 360, 1.0, 0, 0, 0, 0, 0, 640, 360, 720,
       480},
      {"odd height", IPM_LETTERBOX, IDM_NONE, 720, 576, true, 640, 271, 1.0, 0, 0, 1, 0, 72, 640, 270, 720,
       432},
      {"stretch", IPM_STRETCH, IDM_NONE, 720, 576, false, 1920, 1080, 1.0, 0, 0, 0, 0, 0, 1920, 1080, 720,
       576},
  };
  for (const auto& c : cases) {
    TImageProcessing p;
    // The method, the deinterlacer and the frame size all feed the calculation, so they are set
    // before ComputeWithInput. Setting them afterwards would leave the crops and pads of the
    // earlier fit.
    p.Setpadding_method(c.method);
    p.deinterleave_method = c.deint;
    p.set_output_resolution(c.frame_w, c.frame_h);
    ASSERT_TRUE(p.ComputeWithInput(c.w, c.h, c.wide, c.par)) << c.what;
    EXPECT_EQ(p.crop_left, c.crop_lr) << c.what;
    EXPECT_EQ(p.crop_right, c.crop_lr) << c.what;
    EXPECT_EQ(p.crop_top, c.crop_tb_top) << c.what;
    EXPECT_EQ(p.crop_bottom, c.crop_bottom) << c.what;
    EXPECT_EQ(p.pad_left, c.pad_lr) << c.what;
    EXPECT_EQ(p.pad_right, c.pad_lr) << c.what;
    EXPECT_EQ(p.pad_top, c.pad_tb) << c.what;
    EXPECT_EQ(p.pad_bottom, c.pad_tb) << c.what;
    EXPECT_EQ(p.width_before_resize, c.before_w) << c.what;
    EXPECT_EQ(p.height_before_resize, c.before_h) << c.what;
    EXPECT_EQ(p.width_after_resize(), c.after_w) << c.what;
    EXPECT_EQ(p.height_after_resize(), c.after_h) << c.what;
  }
}

TEST(ComputeWithInput, UserValuesAndPreviewFrame)
{
  TImageProcessing p;
  // With the user method the crops and pads are inputs rather than results. They are still tidied:
  // an odd pad of 3 becomes 4 and a negative crop becomes 0.
  p.Setpadding_method(IPM_USER);
  p.set_output_resolution(720, 576);
  p.pad_left = p.pad_right = p.pad_top = p.pad_bottom = 3;
  p.crop_left = p.crop_right = p.crop_top = p.crop_bottom = -2;
  p.ComputeWithInput(720, 576, false, 1.0);
  EXPECT_EQ(p.pad_left, 4);
  EXPECT_EQ(p.pad_bottom, 4);
  EXPECT_EQ(p.crop_left, 0);
  EXPECT_EQ(p.crop_bottom, 0);

  // User crops larger than the picture cannot leave a negative size.
  p.crop_left = p.crop_right = 500;
  // Two crops of 500 would take 1000 columns from a picture of 720, so the left crop falls back to
  // 0 instead of being reduced to fit.
  p.ComputeWithInput(720, 576, false, 1.0);
  EXPECT_EQ(p.crop_left, 0);
  EXPECT_GT(p.width_before_resize, 0);

  // Without set_output_resolution the frame size comes from the picture's width and the wide flag:
  // 720 * 9/16 = 405 is rounded up to 408, and 720 * 3/4 = 540 stays as it is.
  TImageProcessing q;
  q.ComputeWithInput(720, 576, true, 1.0);
  EXPECT_EQ(q.final_width, 720);
  EXPECT_EQ(q.final_height, 408);
  TImageProcessing r;
  r.ComputeWithInput(720, 576, false, 0.0); // no aspect: taken as square
  EXPECT_EQ(r.final_height, 540);
  EXPECT_GE(r.height_after_resize(), 0);
}

TEST(ComputeWithInput, LetterboxKeepsDisplayAspect)
{
  // The fixed seed makes a failure repeatable with the same standard library. The distributions
  // may give other numbers with another library, so the failure message prints the inputs.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(64, 2048);
  std::uniform_real_distribution<double> par(0.5, 2.0);
  for (int i = 0; i < 500; ++i) {
    const int w = size(rng), h = size(rng);
    const double p = par(rng);
    const bool wide = i % 2;
    TImageProcessing ip;
    ip.set_output_resolution(720, 576);
    ip.ComputeWithInput(w, h, wide, p);
    // The source aspect is taken after cropping, since that is the picture which gets resized.
    const double src_dar = double(ip.width_before_resize) * p / ip.height_before_resize;
    const double frame_dar = wide ? 16.0 / 9 : 4.0 / 3;
    // The picture's share of the frame scales the frame's own aspect. For example, 504 of 720
    // columns at full height in a 16:9 frame gives 16/9 * 0.7, about 1.244, against a source of
    // 1.25.
    const double out_dar = frame_dar * ip.width_after_resize() / 720.0 / (ip.height_after_resize() / 576.0);
    // Within 1 % plus the rounding of the pads to even pixels.
    EXPECT_NEAR(out_dar / src_dar, 1.0,
                0.01 + 4.0 / std::min(ip.width_after_resize(), ip.height_after_resize()))
        << w << "x" << h << " p=" << p << " wide=" << wide;
    EXPECT_GE(ip.width_after_resize(), 0);
    EXPECT_GE(ip.height_after_resize(), 0);
  }
}

TEST(PadColour, SurvivesRoundTripsAndFillsTheBlock)
{
  for (TColor32 c : {0xFFFFFFFFu, 0xFF000000u, 0xFF123456u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
    TImageProcessing p;
    p.Setpad_color(c);
    TColor32 v = p.Getpad_color();
    // Each round stores the colour that the previous round read back, so a conversion that lost
    // even one step per trip would drift further from the start and be caught.
    for (int round = 0; round < 5; ++round) {
      XmlStorage x("r");
      x.options.store_default_values = false;
      x.options.boolean_as_string = false;
      x.WriteObject("p", p);
      TImageProcessing q;
      x.ReadObject("p", q);
      v = q.Getpad_color();
      p.Setpad_color(v);
    }
    EXPECT_EQ(v, c) << std::hex << c;
  }
  TImageProcessing white;
  white.Setpad_color(0xFFFFFFFF);
  const auto& block = white.pad_color_block();
  // The block repeats one four-byte pixel sixteen times. White is luma 235 with neutral chroma
  // 128, the top of the video range and not 255; black below has luma 16.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(block[std::size_t(i * 4)], 235);
    EXPECT_EQ(block[std::size_t(i * 4 + 1)], 128);
    EXPECT_EQ(block[std::size_t(i * 4 + 2)], 128);
    EXPECT_EQ(block[std::size_t(i * 4 + 3)], 0);
  }
  TImageProcessing black;
  EXPECT_EQ(black.pad_color_block()[0], 16);
  EXPECT_EQ(black.Getpad_color(), 0xFF000000u);
}

TEST(ImageProcessings, FrameSizeProcessorsAndStoredForm)
{
  TImageProcessings c;
  // There is no frame size until a television standard is chosen.
  EXPECT_EQ(c.width(), 0);
  c.SetPal(true);
  EXPECT_EQ(c.width(), 720);
  EXPECT_EQ(c.height(), 576);
  c.SetOutput_resolution(ORM_SIF);
  EXPECT_EQ(c.height(), 288);
  c.SetWide(true); // 16:9 is not allowed at 352 pixels
  EXPECT_FALSE(c.Wide());
  c.SetOutput_resolution(ORM_BROADCAST_D1);
  c.SetWide(true);
  EXPECT_TRUE(c.Wide());

  TImageProcessing tmpl;
  tmpl.deinterleave_method = IDM_AUTOMATIC;
  tmpl.scaler = SCALER_SWS_BICUBIC;
  // The last argument decides what automatic deinterlacing turns into: true gives IDM_FFMPEG here,
  // and false gives IDM_NONE for the second item. The stored item therefore holds a definite
  // method, not the automatic one.
  auto* a = c.add_processor(11, tmpl, true);
  EXPECT_EQ(a->deinterleave_method, IDM_FFMPEG);
  EXPECT_EQ(a->stream_uid, 11u);
  EXPECT_EQ(a->Getwide(), true); // follows the collection
  // The template matters only when an item is created. A second call with the same stream id
  // returns the existing item with its own scaler, whatever the template now says.
  tmpl.scaler = SCALER_QEL_BOX;
  EXPECT_EQ(c.add_processor(11, tmpl, false), a);
  EXPECT_EQ(a->scaler, SCALER_SWS_BICUBIC);
  auto* b = c.add_processor(0, tmpl, false);
  EXPECT_EQ(b->deinterleave_method, IDM_NONE);
  b->Queue_Pos = 2;
  // An index equal to the count is already out of range. The message counts from one, so index 5
  // of two items reads as 6 / 2.
  EXPECT_THROW(c.processors(2), std::out_of_range);
  try {
    c.processors(5);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Error trying to access an unexisting video processor (6 / 2)");
  }
  c.UpdateProcessors();

  XmlStorage x("r");
  x.options.store_default_values = false;
  x.options.boolean_as_string = false;
  x.WriteObject("img", c);
  // Queue_Pos only for an item without a stream id; own properties after the items.
  EXPECT_FALSE(x.ValueExists("img\\Item0\\Queue_Pos"));
  EXPECT_EQ(x.ReadText("img\\Item1\\Queue_Pos"), "2");
  EXPECT_EQ(x.ReadText("img\\Item0\\scaler"), "SCALER_SWS_BICUBIC");
  // Wide is written last, so a reader meets the items before it knows the collection's shape; the
  // frame size has to be brought up to date after that.
  EXPECT_EQ(x.Root().children[0]->children.back()->name, "Wide");

  TImageProcessings r;
  x.ReadObject("img", r);
  ASSERT_EQ(r.Count(), 2);
  EXPECT_EQ(r.Output_resolution(), ORM_BROADCAST_D1);
  EXPECT_TRUE(r.Pal());
  EXPECT_TRUE(r.Wide());
  // Items read before Wide still end with the collection's frame size.
  EXPECT_EQ(r.processors(0)->final_width, 704);
  EXPECT_EQ(r.processors(1)->final_height, 576);
  EXPECT_EQ(r.processors(1)->Queue_Pos, 2);

  XmlStorage bad("r");
  ASSERT_TRUE(
      bad.LoadFromText("<r><p><padding_method>17</padding_method><max_threads>100000</max_threads></p></r>"));
  TImageProcessing q;
  bad.ReadObject("p", q);
  // A number past the methods is none of them: the method a new setting has stays.
  EXPECT_EQ(q.padding_method, IPM_LETTERBOX);
  // The thread count from a file is limited as well. The test asks only for less than the stored
  // number, so it does not depend on the exact bound.
  EXPECT_LT(q.Getmax_threads(), 100000);
}

} // namespace
} // namespace qv
