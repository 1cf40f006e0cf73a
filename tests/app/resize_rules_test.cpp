// The resize dialog's rules: the limits of its crop and pad edits, the "apply to all" boxes a
// project allows, the chosen method applied to a working copy and written back on OK, and the
// status texts.
#include "app/resize_rules.h"

#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qv {
namespace {

// A PAL full-D1 frame fed by a 1024 x 576 square-pixel source.
void Fill(TImageProcessing& p)
{
  p.final_width = 720;
  p.final_height = 576;
  p.input_width = 1024;
  p.input_height = 576;
  p.input_par = 1.0;
}

// A titleset whose video output takes sources of the given sizes, one picture setting each.
Tinput_titleset& AddTitleset(Tinput_titlesets& project, const std::vector<std::pair<int, int>>& sizes)
{
  auto* ts = static_cast<Tinput_titleset*>(project.Add());
  ts->SetPal(true);
  ts->Setoutput_resolution(ORM_FULL_D1);
  Tbase_output_stream* out = ts->output.video.AddStream();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto* file = static_cast<Tinput_file*>(ts->FileSet.Add());
    auto* s = static_cast<Tinput_stream*>(file->streams.Add());
    s->Width = sizes[i].first;
    s->Height = sizes[i].second;
    s->stream_uid = std::uint32_t(100 * (project.Count()) + i + 1);
    out->input_sources.push_back(s);
    s->output_stream = out; // both ends of the link, as the project keeps them
    TImageProcessing tmpl;
    tmpl.Queue_Pos = int(i);
    ts->img_processings.add_processor(s->stream_uid, tmpl, false);
  }
  ts->img_processings.UpdateProcessors();
  return *ts;
}

TEST(ResizeEdits, ReadingHoldsEachEditToHalfItsRangeLess16)
{
  TImageProcessing p;
  Fill(p);
  struct Case
  {
    int edit;
    const char* text;
    int expect;
  };
  const Case cases[] = {
      {RE_PAD_LEFT, "400", 344},   // final width 720
      {RE_PAD_RIGHT, "344", 344},  //
      {RE_PAD_RIGHT, "343", 343},  //
      {RE_PAD_TOP, "400", 272},    // final height 576
      {RE_PAD_BOTTOM, "12", 12},   //
      {RE_CROP_LEFT, "600", 496},  // source width 1024
      {RE_CROP_RIGHT, "400", 400}, // beyond a pad's limit, within a crop's
      {RE_CROP_TOP, "300", 272},   // source height 576
      {RE_PAD_LEFT, "abc", 0},     //
      {RE_PAD_LEFT, "", 0},        //
      {RE_PAD_LEFT, "12px", 0},    //
      {RE_CROP_BOTTOM, "-8", 0},   //
      {RE_PAD_LEFT, "99999999999", 344},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadResizeEdit(c.edit, c.text, p), c.expect) << c.edit << " '" << c.text << "'";

  // A frame too small for any margin accepts nothing.
  TImageProcessing tiny;
  Fill(tiny);
  tiny.final_width = 20;
  EXPECT_EQ(ReadResizeEdit(RE_PAD_LEFT, "5", tiny), 0);
  EXPECT_EQ(ResizeEditLimit(RE_PAD_LEFT, tiny), 0);
}

TEST(ResizeEdits, ArrowKeysStepOppositeToTheirDirectionWithinTheFrame)
{
  TImageProcessing p;
  Fill(p);
  EXPECT_EQ(StepResizeEdit(RE_PAD_LEFT, 10, true, p), 9);
  EXPECT_EQ(StepResizeEdit(RE_PAD_LEFT, 10, false, p), 11);
  EXPECT_EQ(StepResizeEdit(RE_PAD_TOP, 0, true, p), 0);
  EXPECT_EQ(StepResizeEdit(RE_PAD_LEFT, 344, false, p), 344);
  EXPECT_EQ(StepResizeEdit(RE_PAD_BOTTOM, 272, false, p), 272);
  // Crops step within the frame too, not within the source.
  EXPECT_EQ(StepResizeEdit(RE_CROP_LEFT, 344, false, p), 344);
  EXPECT_EQ(StepResizeEdit(RE_CROP_TOP, 271, false, p), 272);
}

TEST(ResizeEdits, RangesAndOpposites)
{
  TImageProcessing p;
  Fill(p);
  const int ranges[RE_COUNT] = {720, 720, 576, 576, 1024, 1024, 576, 576};
  const int opposite[RE_COUNT] = {RE_PAD_RIGHT,  RE_PAD_LEFT,  RE_PAD_BOTTOM,  RE_PAD_TOP,
                                  RE_CROP_RIGHT, RE_CROP_LEFT, RE_CROP_BOTTOM, RE_CROP_TOP};
  for (int e = 0; e < RE_COUNT; ++e) {
    EXPECT_EQ(ResizeEditRange(e, p), ranges[e]) << e;
    EXPECT_EQ(OppositeResizeEdit(e), opposite[e]) << e;
  }
}

TEST(ResizeApplyAll, TheBoxesFollowTheSourcesResolutions)
{
  struct Case
  {
    const char* what;
    std::vector<std::vector<std::pair<int, int>>> titlesets; // the first is edited
    TApplyAllState expect;
  };
  const Case cases[] = {
      {"one source", {{{720, 576}}}, {true, false, false}},
      {"two equal sources", {{{720, 576}, {720, 576}}}, {true, true, false}},
      {"two sizes", {{{720, 576}, {640, 480}}}, {false, false, false}},
      {"two titlesets alike", {{{720, 576}}, {{720, 576}, {720, 576}}}, {true, false, true}},
      {"two titlesets apart", {{{720, 576}}, {{640, 480}}}, {true, false, false}},
      {"other titleset mixed", {{{720, 576}}, {{720, 576}, {640, 480}}}, {true, false, false}},
      // Nothing may go to the other titlesets while this one's sources differ.
      {"this titleset mixed", {{{720, 576}, {640, 480}}, {{720, 576}}}, {false, false, false}},
  };
  for (const Case& c : cases) {
    Tinput_titlesets project;
    for (const auto& sizes : c.titlesets)
      AddTitleset(project, sizes);
    const TApplyAllState s = InitialApplyAllState(*project.Segment(0), &project);
    EXPECT_EQ(s.this_ts_checked, c.expect.this_ts_checked) << c.what;
    EXPECT_EQ(s.this_ts_enabled, c.expect.this_ts_enabled) << c.what;
    EXPECT_EQ(s.all_ts_enabled, c.expect.all_ts_enabled) << c.what;
  }
}

TEST(ResizeChoice, AComputedMethodFillsTheGeometryAndApplyAllCopiesIt)
{
  Tinput_titlesets project;
  Tinput_titleset& ts = AddTitleset(project, {{1024, 576}, {1024, 576}});
  TImageProcessings work;
  work.Assign(ts.img_processings);
  TImageProcessing& cur = *work.processors(0);
  cur.set_input_size(1024, 576, 1.0);

  // A 16:9 picture letterboxed into a 4:3 PAL frame is 432 lines high: 72 above and below.
  ApplyResizeChoice(work, cur, false, IPM_LETTERBOX, {}, false);
  EXPECT_EQ(cur.padding_method, IPM_LETTERBOX);
  EXPECT_EQ(cur.pad_top, 72);
  EXPECT_EQ(cur.pad_bottom, 72);
  EXPECT_EQ(cur.pad_left, 0);
  EXPECT_FALSE(work.Wide());
  EXPECT_EQ(work.processors(1)->pad_top, 0) << "without apply-all the other source keeps its settings";

  // The user's values go in as typed; apply-all copies them, each entry keeping its stream.
  const std::uint32_t uid1 = work.processors(1)->stream_uid;
  TResizeEditValues v{};
  v[RE_PAD_LEFT] = 8, v[RE_PAD_RIGHT] = 10, v[RE_CROP_TOP] = 4, v[RE_CROP_BOTTOM] = 6;
  ApplyResizeChoice(work, cur, true, IPM_USER, v, true);
  EXPECT_TRUE(work.Wide());
  for (int i = 0; i < 2; ++i) {
    const TImageProcessing& p = *work.processors(i);
    EXPECT_EQ(p.padding_method, IPM_USER) << i;
    EXPECT_EQ(p.pad_left, 8) << i;
    EXPECT_EQ(p.pad_right, 10) << i;
    EXPECT_EQ(p.pad_top, 0) << i;
    EXPECT_EQ(p.crop_top, 4) << i;
    EXPECT_EQ(p.crop_bottom, 6) << i;
  }
  EXPECT_EQ(work.processors(1)->stream_uid, uid1);
  // The titleset itself is untouched until OK.
  EXPECT_FALSE(ts.Wide());
  EXPECT_NE(ts.img_processings.processors(0)->padding_method, IPM_USER);
}

TEST(ResizeChoice, OkWritesTheCopyBackAndToOtherTitlesetsOnlyWhenAsked)
{
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all);
    Tinput_titlesets project;
    Tinput_titleset& ts = AddTitleset(project, {{720, 576}});
    Tinput_titleset& other = AddTitleset(project, {{720, 576}, {720, 576}});
    other.Setoutput_resolution(ORM_HALF_D1);
    TImageProcessings work;
    work.Assign(ts.img_processings);
    work.SetWide(true);
    TImageProcessing& p = *work.processors(0);
    p.padding_method = IPM_USER;
    p.pad_left = p.pad_right = 16;

    CommitResizeChoice(ts, &project, work, all);
    EXPECT_TRUE(ts.Wide());
    EXPECT_EQ(ts.img_processings.processors(0)->pad_left, 16);
    EXPECT_EQ(ts.img_processings.processors(0)->stream_uid, work.processors(0)->stream_uid);
    for (int i = 0; i < other.img_processings.Count(); ++i) {
      const TImageProcessing& o = *other.img_processings.processors(i);
      EXPECT_EQ(o.pad_left, all ? 16 : 0) << i;
      EXPECT_EQ(o.padding_method == IPM_USER, all) << i;
      // The other titleset's frame stays its own.
      EXPECT_EQ(o.final_width, 352) << i;
    }
    EXPECT_FALSE(other.Wide());
  }
}

TEST(ResizeStatus, Texts)
{
  TImageProcessing p;
  Fill(p);
  p.input_width = 720;
  p.input_height = 576;
  p.input_par = 16.0 / 15.0;
  EXPECT_EQ(ResizeSourceStatus(p), "<b>Source</b> 720X576 - 1.33 (4/3)");
  p.input_par = 64.0 / 45.0;
  EXPECT_EQ(ResizeSourceStatus(p), "<b>Source</b> 720X576 - 1.78 (16/9)");
  EXPECT_EQ(ResizeTimeStatus(3725), "<b>Time:</b> 01:02:05");
  EXPECT_EQ(ResizeFileStatus("a<b>&.mkv"), "<b>File:</b> \"a&lt;b&gt;&amp;.mkv\"");
}

} // namespace
} // namespace qv
