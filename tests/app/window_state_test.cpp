// The main window's decisions: the traffic light, the idle/converting/burning states, the
// caption and status texts, closing and the log panel and layout rules.
#include "app/window_state.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Shared opening of the html expected in the four red rows. It ends with its own full stop, so a
// row appends its advice as a new sentence starting with a space.
const std::string kImpossible = "With selected <b>Encoding option</b> setting:<br><FONT "
                                "color=\"clred\"><b>Conversion is IMPOSSIBLE</b></FONT>.";
// Ends without a full stop, because one row carries on with ", however a ..." after it. Rows using
// it alone therefore expect html with no closing stop. The label l brings its own parentheses.
std::string Best(const std::string& l)
{
  return "Selected <b>Encoding option</b> setting gives:<br><b>Best possible</b> result " + l;
}
// Expected where a preset the user picked is judged orange; the text offers the automatic preset
// as a link.
std::string Good(const std::string& l)
{
  return "Selected <b>Encoding option</b> setting gives:<br><b>Good</b> result " + l +
         ". Use <A href=\"preset_automatic_video\">automatic</A> for Best possible result.";
}
// Worded as a "Good" result, yet the rows using it expect green: the automatic choice fits a 4300
// MB target and the larger disc is only a suggestion.
std::string Dvd9(const std::string& l)
{
  return "Selected <b>Encoding option</b> setting gives:<br><b>Good</b> result " + l +
         ", however using a <A href=\"dvd_9\">DVD-9 as target size</A> may improve video.";
}

// The html is compared whole, so a change to a link target, a space or a full stop in the texts
// fails here as much as a wrong colour does.
TEST(TrafficLight, JudgesPresetAgainstRecommendation)
{
  struct Case
  {
    const char* what;
    // p is the preset chosen in the settings, r the one recommended for the project at the current
    // target.
    TVideoEncoderPreset p, r;
    std::int64_t target;
    // What would be recommended at 4300 MB and at 8100 MB. They decide the advice to change discs:
    // with an 8100 target and a very short recommendation, S at 4300 turns the light orange and
    // offers DVD-5, while M leaves it green.
    TVideoEncoderPreset at4300, at8100;
    ETraffic_Light_Color color;
    std::string html;
  };
  const auto A = VEP_AUTOMATIC, S = VEP_SHORT_PROJECT, M = VEP_MEDIUM_PROJECT, L = VEP_LONG_PROJECT,
             VS = VEP_VERY_SHORT_PROJECT, VL = VEP_VERYLONG_PROJECT, I = VEP_IMPOSSIBLE;
  // The colour does not follow from the distance between the two presets: short against medium and
  // long against very long are green, medium against long is orange. The label also depends on who
  // chose: a very short preset reads "Short project" when the user picked it and "Auto Very short
  // project" when automatic did.
  const Case cases[] = {
      {"user short, fits", S, M, 4300, A, A, TLC_GREEN, Best("(Short project)")},
      {"user very short counts as short", VS, S, 4300, A, A, TLC_GREEN, Best("(Short project)")},
      {"user medium, long needed", M, L, 4300, A, A, TLC_ORANGE, Good("(Medium project)")},
      {"user long, fits", L, VL, 4300, A, A, TLC_GREEN, Best("(Long project)")},
      {"user very long, short would do", VL, S, 4300, A, A, TLC_ORANGE, Good("(Long project)")},
      {"user preset, impossible", S, I, 4300, A, A, TLC_RED,
       kImpossible + " Use <A href=\"preset_automatic_video\">automatic</A> for optimal result."},
      {"auto short", A, S, 4300, A, A, TLC_GREEN, Best("(Auto Short project)")},
      {"auto medium", A, M, 4300, A, A, TLC_GREEN, Best("(Auto Medium project)")},
      {"auto long on DVD-5", A, L, 4300, A, A, TLC_GREEN, Dvd9("(Auto Long project)")},
      {"auto long on DVD-9", A, L, 8100, A, A, TLC_GREEN, Best("(Auto Long project)")},
      {"auto very short, DVD-5 would do", A, VS, 8100, S, A, TLC_ORANGE,
       Best("(Auto Very short project)") +
           ", however a <A href=\"dvd_5\">DVD-5 as target size</A> will produce "
           "equivalent quality with a more affordable disc."},
      {"auto very short, DVD-5 too small", A, VS, 8100, M, A, TLC_GREEN, Best("(Auto Very short project)")},
      {"auto very short at 4300 exactly", A, VS, 4300, VS, A, TLC_GREEN, Best("(Auto Very short project)")},
      {"auto very long on DVD-5", A, VL, 4300, A, A, TLC_GREEN, Dvd9("(Auto Very long project)")},
      {"auto very long on DVD-9", A, VL, 8100, A, A, TLC_ORANGE,
       "Selected <b>Encoding option</b> setting gives:<br><b>Acceptable</b> result (Auto Very long project), "
       "however, consider reducing project duration or removing audio tracks to improve video experience."},
      {"auto impossible, DVD-9 helps", A, I, 4300, A, L, TLC_RED,
       kImpossible + " Use a <A href=\"dvd_9\">DVD-9 as target size</A>."},
      {"auto impossible, DVD-9 does not help", A, I, 4300, A, I, TLC_RED,
       kImpossible + " Reduce project length, remove audio tracks or increase target size."},
      {"auto impossible on DVD-9", A, I, 8100, A, L, TLC_RED,
       kImpossible + " Reduce project length, remove audio tracks or increase target size."},
  };
  for (const Case& c : cases) {
    // A fresh input for each row, so nothing carries over. The busy and project_empty flags are
    // not set here, so their defaults must leave the light working.
    TTrafficLightInput in;
    in.preset = c.p;
    in.recommended = c.r;
    in.target_mb = c.target;
    in.recommended_at_dvd5 = c.at4300;
    in.recommended_at_dvd9 = c.at8100;
    auto light = TrafficLightFor(in);
    // The result may be empty and is dereferenced below. A row without one ends the test here,
    // while a wrong colour or text lets the later rows run.
    ASSERT_TRUE(light) << c.what;
    EXPECT_EQ(light->color, c.color) << c.what;
    EXPECT_EQ(light->html, c.html) << c.what;
  }
}

// "Off" is a result with its own colour and empty html; choosing VEP_IMPOSSIBLE gives no result at
// all. A caller has to tell the two apart before dereferencing.
TEST(TrafficLight, OffWhileBusyOrEmptyAndUnchangedForImpossibleChoice)
{
  TTrafficLightInput in;
  // A recommendation that could light the lamp, so that the off results below come from the flags.
  in.recommended = VEP_SHORT_PROJECT;
  in.busy = true;
  EXPECT_EQ(TrafficLightFor(in)->color, TLC_OFF);
  // Each flag is cleared before the next condition is set; otherwise busy would hide whether an
  // empty project alone switches the light off.
  in.busy = false;
  in.project_empty = true;
  EXPECT_EQ(TrafficLightFor(in)->color, TLC_OFF);
  EXPECT_EQ(TrafficLightFor(in)->html, "");
  in.project_empty = false;
  in.preset = VEP_IMPOSSIBLE;
  EXPECT_FALSE(TrafficLightFor(in));
}

// The second argument shows up in the subtitle note alone among the fields checked: the note
// appears while converting with true, and stays hidden when idle or burning even with true.
TEST(WindowState, IdleConvertingBurningAndCancelling)
{
  const TWindowStateView idle = WindowStateFor(OS_IDLE, true);
  EXPECT_EQ(idle.button_caption, "Convert");
  EXPECT_EQ(idle.action_image, 16);
  EXPECT_EQ(idle.button_image, 0);
  EXPECT_TRUE(idle.button_hint_shown);
  EXPECT_TRUE(idle.traffic_light_visible);
  EXPECT_FALSE(idle.progress_visible);
  EXPECT_FALSE(idle.priority_enabled);
  EXPECT_FALSE(idle.subtitle_note_visible);
  EXPECT_EQ(idle.action_desc, "");

  const TWindowStateView conv = WindowStateFor(OS_CONVERTING, true);
  EXPECT_EQ(conv.button_caption, "Cancel");
  EXPECT_EQ(conv.action_image, 4);
  EXPECT_EQ(conv.button_image, 1);
  EXPECT_FALSE(conv.button_hint_shown);
  EXPECT_FALSE(conv.traffic_light_visible);
  EXPECT_FALSE(conv.add_video_enabled);
  EXPECT_FALSE(conv.settings_enabled);
  EXPECT_TRUE(conv.subtitle_note_visible);
  EXPECT_FALSE(conv.slider_visible);
  EXPECT_TRUE(conv.progress_visible);
  EXPECT_TRUE(conv.priority_enabled);
  // The button reads "Cancel" at this point, so it has to stay enabled during the conversion. It
  // is disabled once cancelling has begun, as checked below.
  EXPECT_TRUE(conv.convert_enabled);
  EXPECT_EQ(conv.action_desc, "Converting...");
  EXPECT_FALSE(WindowStateFor(OS_CONVERTING, false).subtitle_note_visible);

  const TWindowStateView burn = WindowStateFor(OS_BURNING, true);
  EXPECT_EQ(burn.button_caption, "Cancel");
  EXPECT_FALSE(burn.add_video_enabled);
  EXPECT_FALSE(burn.settings_enabled);
  EXPECT_FALSE(burn.subtitle_note_visible);
  EXPECT_FALSE(burn.priority_enabled);
  EXPECT_EQ(burn.action_desc, "Burning...");

  const TWindowStateView cancelling = WindowStateFor(OS_CANCELLING, false);
  EXPECT_FALSE(cancelling.convert_enabled);
  EXPECT_EQ(cancelling.action_desc, "Cancelling operation. Please wait...");
}

TEST(Closing, DecidedByOperationState)
{
  EXPECT_EQ(CloseStepFor(OS_IDLE), TCloseStep::Close);
  EXPECT_EQ(CloseStepFor(OS_CONVERTING), TCloseStep::AskCancel);
  EXPECT_EQ(CloseStepFor(OS_BURNING), TCloseStep::AskCancel);
  // Already cancelling: the close waits for the end instead of being refused.
  EXPECT_EQ(CloseStepFor(OS_CANCELLING), TCloseStep::WaitForStop);
  EXPECT_EQ(CancelQuestionFor(OS_CONVERTING), "Conversion in progress, do you want to cancel it?");
  EXPECT_EQ(CancelQuestionFor(OS_BURNING), "Burning in progress, do you want to cancel it?");
  // With nothing running there is nothing to ask about, so the question is empty, matching the
  // Close step above.
  EXPECT_EQ(CancelQuestionFor(OS_IDLE), "");
}

TEST(Closing, WaitIsBoundedAndKeepsItsFirstDeadline)
{
  TCloseWait w;
  // Before Start there is no deadline, so even a very late time does not count as expired.
  EXPECT_FALSE(w.Expired(1'000'000));
  // Start takes the current time and the length of the wait: 1000 + 500 puts the deadline at 1500.
  // The wait is still open at 1499 and over at 1500 itself.
  w.Start(1000, 500);
  EXPECT_FALSE(w.Expired(1499));
  w.Start(1400, 500); // a second close does not push the deadline out
  // Had the second Start counted, the deadline would be 1400 + 500 = 1900 and this would be false.
  EXPECT_TRUE(w.Expired(1500));
  // Stop drops the deadline: 5000 is well past 1500, yet nothing expires.
  w.Stop();
  EXPECT_FALSE(w.Expired(5000));
}

TEST(StatusTexts, CaptionsTrayHintsAndMenuScenes)
{
  EXPECT_DOUBLE_EQ(PercentOf(32768), 50.0);
  EXPECT_EQ(ConversionCaption(PercentOf(32768)), "QuivandaDVD - 50.0%");
  // Percentages are rounded to one decimal, not cut: 5.26 becomes 5.3, while 12.34 below becomes
  // 12.3. Whole values keep their ".0".
  EXPECT_EQ(ConversionCaption(5.26), "QuivandaDVD - 5.3%");
  EXPECT_EQ(MenuCaption(100.0), "QuivandaDVD - Menu 100.0%");
  EXPECT_EQ(BuildingTrayHint("Holiday", 12.34), "Holiday - Building DVD, 12.3% completed");
  EXPECT_EQ(MenuTrayHint("Holiday", 7.0), "Holiday - Building menu, 7.0% completed");
  EXPECT_EQ(BurningTrayHint(42.26), "Burning, 42.3% completed");
  // The line a conversion ends with, and lines that only look like it.
  EXPECT_TRUE(IsConversionEndLine("Conversion completed in 00:01:02"));
  EXPECT_TRUE(IsConversionEndLine("Conversion failed after 00:00:09"));
  EXPECT_TRUE(IsConversionEndLine("Conversion cancelled after 00:00:03"));
  // The words alone are not enough: the line must also carry the elapsed time.
  EXPECT_FALSE(IsConversionEndLine("Conversion completed in "));
  EXPECT_FALSE(IsConversionEndLine("Conversion failed - See log for details"));
  EXPECT_FALSE(IsConversionEndLine("Total size 12 MB, Target size DVD-5 4300 MB, Occupation 0.28%"));
  EXPECT_EQ(PauseCaption(true), "Resume");
  EXPECT_EQ(PauseCaption(false), "Pause");

  // Texts expected for page index 2. The index counts from zero, so it is shown as #3; the
  // language, root and unspecified scenes show no number.
  const std::pair<EMenuStyle, std::string> scenes[] = {
      {MNUS_LANGUAGE, "Rendering menu language selection menu"},
      {MNUS_TITLE, "Rendering <b>Title</b> menu, Page <b>#3</b>"},
      {MNUS_ROOT, "Rendering <b>root</b> menu"},
      {MNUS_SETTINGS, "Rendering <b>audio/subtitle settings</b> menu, Page <b>#3</b>"},
      {MNUS_CHAPTER, "Rendering <b>chapter</b> menu, Page <b>#3</b>"},
      {MNUS_INTRO, "Rendering <b>DVD introduction</b>, Page <b>#3</b>"},
      {MNUS_TRANSITION, "Rendering <b>inter-scene</b> transition <b>#3</b>"},
      {MNUS_BONUS, "Rendering <b>bonus</b> menu, Page <b>#3</b>"},
      {MNUS_UNSPECIFIED, "Rendering menu..."},
  };
  for (const auto& [style, text] : scenes)
    EXPECT_EQ(MenuSceneText(style, 2), text) << int(style);

  // Frame index 9 is shown as frame 10. The video load loses its fraction before it is printed
  // with two decimals (123.456 gives 123.00), whereas the audio load keeps its own (3.14159 gives
  // 3.14).
  EXPECT_EQ(MenuEncodingDetails(9, 100, 25.0, 123.456, 3.14159),
            "Encoding frame 10 / 100, at 25.00 Fps, avg CPU load (video) 123.00%, avg CPU load (audio) 3.14%");
  // At a speed of zero the short form is used, and the loads passed in are left out.
  EXPECT_EQ(MenuEncodingDetails(0, 50, 0.0, 10, 10), "Encoding 1 / 50");
}

// Background colour and showing the panel are separate rules: kind 0 has a colour but does not
// bring up the panel, and kind 7 brings it up without a colour.
TEST(LogPanel, KindColoursAndSizes)
{
  EXPECT_EQ(LogKindBackground(0), (TRgb{254, 255, 195}));
  EXPECT_EQ(LogKindBackground(5), (TRgb{255, 204, 0}));
  EXPECT_EQ(LogKindBackground(6), (TRgb{227, 92, 47}));
  EXPECT_FALSE(LogKindBackground(2));
  EXPECT_FALSE(LogKindBackground(7)); // critical keeps the window colour
  for (int kind = 0; kind <= 12; ++kind)
    EXPECT_EQ(LogKindShowsPanel(kind), kind >= 5 && kind <= 7) << kind;
  // 500 - 140 leaves 360, and a further 18 goes off to give 342. In the next check the subtraction
  // would be negative, so the width stops at 0.
  EXPECT_EQ(LogDescriptionWidth(500, 140), 342);
  EXPECT_EQ(LogDescriptionWidth(100, 140), 0);
  EXPECT_EQ(LogPanelMinClientHeight(150, 22, 25), 150 + 22 + 25 + 228);
  EXPECT_EQ(LogPanelMinClientWidth(200), 380);
}

// A panel adds its height when docked at the top or bottom, and its width when docked at a side.
// Hidden and floating panels add nothing.
TEST(Layout, MinimaCountOnlyVisiblePanelsDockedAcrossTheirAxis)
{
  const TPanelPlace previewRight{true, TDockSide::Right, 300, 250};
  const TPanelPlace logBottom{true, TDockSide::Bottom, 500, 120};
  const TPanelPlace menuTop{true, TDockSide::Top, 500, 24};
  // The 999 sizes here and in the floating panel would stand out in a sum if either were counted
  // by mistake.
  const TPanelPlace hidden{false, TDockSide::Bottom, 500, 999};
  const TPanelPlace floating{true, TDockSide::Floating, 999, 999};
  // The sum is 374: the preview's height of 250 is missing because it is docked at the right. The
  // width below is 608, with the preview's 300 but neither 500.
  EXPECT_EQ(MinFormHeight(30, 200, previewRight, logBottom, menuTop), 30 + 200 + 120 + 24);
  EXPECT_EQ(MinFormWidth(8, 300, previewRight, logBottom, menuTop), 8 + 300 + 300);
  EXPECT_EQ(MinFormHeight(30, 200, floating, hidden, menuTop), 30 + 200 + 24);
  EXPECT_EQ(MinFormWidth(8, 300, floating, hidden, menuTop), 308);
}

// Both panels at the sides share the free room (the preview at most half of it, never less
// than its minimum); at the top and bottom the log takes the half. A panel alone takes all.
TEST(Layout, DockedPanelMaximaShareTheRoomTheSegmentWindowLeaves)
{
  struct Case
  {
    const char* what;
    // The room to share, which may be smaller than the panels' minima.
    int space;
    // Whether the panel is there, then two sizes; the first is the minimum its maximum never falls
    // below.
    TPanelSize preview, log;
    // False for panels at the sides, true for panels at the top and bottom.
    bool vertical;
    TPanelMaxima expected;
  };
  // When room runs short the minima win even if they do not fit: 100 to share still yields 200 and
  // 100. A panel alone gets the whole 700, or its minimum of 100 when just 50 is left, and an
  // absent panel gets kNoPanelMaximum.
  const Case cases[] = {
      {"both at the sides", 1000, {true, 200, 300}, {true, 100, 250}, false, {400, 500}},
      {"sides, the log keeps its minimum", 500, {true, 200, 300}, {true, 100, 250}, false, {200, 100}},
      {"sides, no room at all", 100, {true, 200, 300}, {true, 100, 250}, false, {200, 100}},
      {"both across", 900, {true, 150, 300}, {true, 100, 200}, true, {600, 400}},
      {"across, the preview keeps its minimum", 300, {true, 150, 300}, {true, 100, 200}, true, {150, 100}},
      {"the preview alone", 700, {true, 200, 300}, {false, 100, 250}, false, {700, kNoPanelMaximum}},
      {"the log alone, no room", 50, {false, 200, 300}, {true, 100, 250}, true, {kNoPanelMaximum, 100}},
      {"none", 700, {false, 200, 300}, {false, 100, 250}, false, {kNoPanelMaximum, kNoPanelMaximum}},
  };
  for (const Case& c : cases) {
    const TPanelMaxima m = DockedPanelMaxima(c.space, c.preview, c.log, c.vertical);
    EXPECT_EQ(m.preview, c.expected.preview) << c.what;
    EXPECT_EQ(m.log, c.expected.log) << c.what;
  }
}

} // namespace
} // namespace qv
