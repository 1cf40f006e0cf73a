/*
 * Tests how filter settings are turned into lines of text and read back. A line names the class,
 * an optional collection item and the property, followed by the value. The tests cover the order
 * of the rendered lines, tolerant reading, the error for a bad boolean and the exactness of
 * floats.
 */
#include "audio/audio_compressor.h"
#include "audio/format_converter.h"
#include "audio/matrix_mixer.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The whole list is compared, so the order of the lines is part of the format. The collection
// comes first with its count, and its items are numbered from 1.
TEST(FilterParameters, RenderListsPropertiesCollectionCountThenItems)
{
  TAudioCompressor comp;
  const std::vector<std::string> expected = {
      "TAudioCompressor.TKnotArray.count=2",
      "TAudioCompressor.TKnotArray.1.GaindB=40",
      "TAudioCompressor.TKnotArray.1.LeveldB=-60",
      "TAudioCompressor.TKnotArray.2.GaindB=-10",
      "TAudioCompressor.TKnotArray.2.LeveldB=0",
      "TAudioCompressor.window_duration=20000",
      "TAudioCompressor.max_gaindB=40",
      "TAudioCompressor.gain_incr_ratedB=4",
      "TAudioCompressor.gain_decr_ratedB=3",
      "TAudioCompressor.original_gaindB=0",
      "TAudioCompressor.use_original_gain=True",
      "TAudioCompressor.freeze_belowdB=-60",
  };
  EXPECT_EQ(comp.Parameters(), expected);

  TMatrixMixer mixer;
  mixer.center_level = 0.5f;
  const auto lines = mixer.Parameters();
  // The mixer has no collection, so its lines start directly with the properties.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "TMatrixMixer.normalize_matrix=True");
  EXPECT_EQ(lines[3], "TMatrixMixer.center_level=0.5");
}

TEST(FilterParameters, ApplyReadsBothSeparatorsIgnoresCaseAndRoundTrips)
{
  TAudioCompressor comp;
  // Lines mix a decimal comma, a decimal point and different letter case. The last one belongs to
  // another class and must not raise. Item numbers start at 1 in the text, while Knots() counts
  // from 0.
  comp.SetParameters({"TAudioCompressor.TKnotArray.count=3", "taudiocompressor.tknotarray.1.LeveldB=-70,5",
                      "TAudioCompressor.TKnotArray.1.GaindB=12.25",
                      "TAudioCompressor.TKnotArray.3.LeveldB=-1", "TAudioCompressor.window_duration=40000",
                      "TAudioCompressor.use_original_gain=false", "TAudioCompressor.max_gaindB=not a number",
                      "TAudioCompressor.freeze_belowdB=", "TMatrixMixer.gain=3"});
  ASSERT_EQ(comp.Knots.Count(), 3);
  EXPECT_FLOAT_EQ(comp.Knots.Knots(0).LeveldB, -70.5f);
  EXPECT_FLOAT_EQ(comp.Knots.Knots(0).GaindB, 12.25f);
  EXPECT_FLOAT_EQ(comp.Knots.Knots(1).LeveldB, 0.0f); // a new item without lines
  EXPECT_FLOAT_EQ(comp.Knots.Knots(2).LeveldB, -1.0f);
  EXPECT_EQ(comp.window_duration, 40000);
  EXPECT_FALSE(comp.use_original_gain);
  EXPECT_FLOAT_EQ(comp.max_gaindB, 40.0f);      // unreadable number keeps the value
  EXPECT_FLOAT_EQ(comp.freeze_belowdB, -60.0f); // empty value keeps it too

  // Rendering, reading and rendering again must give the same lines, including the third knot that
  // a default compressor does not have.
  TAudioCompressor copy;
  copy.SetParameters(comp.Parameters());
  EXPECT_EQ(copy.Parameters(), comp.Parameters());

  // A text without the count line empties the collection.
  copy.SetParameters({"TAudioCompressor.window_duration=20000"});
  EXPECT_EQ(copy.Knots.Count(), 0);
}

// Nothing is rolled back: normalize_matrix keeps its new value, while gain, which comes after the
// bad line, stays at 1.
TEST(FilterParameters, BadBooleanNameRaisesAfterEarlierPropertiesApplied)
{
  TMatrixMixer mixer;
  EXPECT_THROW(mixer.SetParameters({"TMatrixMixer.normalize_matrix=False", "TMatrixMixer.voice_control=maybe",
                                    "TMatrixMixer.gain=2"}),
               EParamConvertError);
  EXPECT_FALSE(mixer.normalize_matrix);
  EXPECT_FLOAT_EQ(mixer.gain, 1.0f);
}

TEST(FilterParameters, FloatTextRoundTripsSingles)
{
  for (float v : {0.1f, -3.75f, 1e-7f, 123456.7f}) {
    double back = 0;
    ASSERT_TRUE(ParamTextToFloat(FloatToParamText(v), back));
    // The text is read as a double, so it must carry enough digits to round to the very same
    // float, even for 0.1 and 1e-7.
    EXPECT_EQ(static_cast<float>(back), v);
  }
  TFrameChopper chopper;
  chopper.SetParameters({"TFrameChopper.frame_size=1152"});
  EXPECT_EQ(chopper.frame_size(), 1152);
}

} // namespace
} // namespace qv
