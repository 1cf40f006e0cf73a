#include "subtitles/ssa_file.h"

#include "foundation/format.h"
#include "subtitles/subtitle_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace qv {
namespace {

std::string Data(const char* name)
{
  return std::string(QV_TEST_DATA_DIR) + "/subtitles/" + name;
}

struct Ev
{
  std::int64_t from, dur;
  int stream;
  std::string style, text;
  bool operator==(const Ev&) const = default;
};
void PrintTo(const Ev& e, std::ostream* os)
{
  *os << "{" << e.from << ", " << e.dur << ", " << e.stream << ", " << e.style << ", \"" << e.text << "\"}";
}

// A script read from memory, with the frame list its events go into.
struct TScript
{
  TSubtitleFrameList fl;
  TSSaSubtitleFile ssa{&fl};
  bool loaded = false;
  explicit TScript(const std::string& text)
  {
    ssa.Memory_Stream.assign(text.begin(), text.end());
    loaded = ssa.Load(0);
  }
};

// A 720x576 script in the v4 or v4+ form: the style lines after the Format line `format`, and
// one event drawn in the style `shown`.
std::string StylesScript(bool plus, const std::string& format, const std::string& styles,
                         const std::string& shown)
{
  return std::string("[Script Info]\nScriptType: ") + (plus ? "v4.00+" : "v4.00") +
         "\nPlayResX: 720\nPlayResY: 576\n\n" + (plus ? "[V4+ Styles]" : "[V4 Styles]") + "\nFormat: " +
         format + "\n" + styles + "\n[Events]\nFormat: Start, End, Style, Text\nDialogue: 0:00:01.00,0:00:02.00," +
         shown + ",x\n";
}

std::vector<Ev> Events(const TSubtitleFrameList& fl)
{
  std::vector<Ev> out;
  for (int i = 0; i < fl.Count(); ++i) {
    const auto* f = fl.frame(i);
    std::string t;
    const_cast<TAbstractSubtitleFrame*>(f)->RenderText(t);
    out.push_back({f->FromMs, f->DurationMs, f->Source_Index, f->FStyle, t});
  }
  return out;
}

TEST(SsaReader, AssStylesAndEvents)
{
  TSubtitleFrameList fl;
  TSSaSubtitleFile ssa(&fl);
  ssa.file_name = Data("styles.ass");
  ASSERT_TRUE(ssa.Load(0));
  EXPECT_EQ(ssa.FTitle, "Table test");
  EXPECT_EQ(ssa.PlayResX(), 1280);
  EXPECT_EQ(ssa.PlayResY(), 720);

  ASSERT_EQ(ssa.TypeSettings.Count(), 2);
  const auto* d = ssa.TypeSettings.Settings(0);
  EXPECT_EQ(d->Name, "Default");
  EXPECT_EQ(d->Font.Name, "DejaVu Sans");
  EXPECT_EQ(d->Font.Height(), -48);
  EXPECT_EQ(d->Font.Style, fsBold);
  EXPECT_EQ(d->TextColor, Color32(0x40, 0x80, 0xFF, 255));
  EXPECT_EQ(d->ShadowColor, Color32(0, 0, 0, 127));
  EXPECT_EQ(d->OutlineColor, Color32(0x30, 0x20, 0x10, 255)); // V4+: from OutlineColour
  EXPECT_EQ(d->BackGroundColor, Color32(0xFF, 0, 0, 255) & 0xFFFFFFu);
  EXPECT_EQ(d->OpaqueBox, false);
  EXPECT_EQ(d->OutlineSize, 2); // 2.5 to the even neighbour
  EXPECT_EQ(d->ShadowOffset, 1);
  EXPECT_EQ(d->Align, STTA_BOTTOM_CENTER);
  EXPECT_EQ(std::make_tuple(d->LeftMargin, d->RightMargin, d->VertMargin), std::make_tuple(10, 20, 30));
  EXPECT_EQ(d->RenderResX, 1280);
  EXPECT_EQ(d->RenderResY, 720);
  EXPECT_EQ(d->WrapStyle, WS_NO_WORDWRAP); // WrapStyle 3
  const auto* t = ssa.TypeSettings.Settings(1);
  EXPECT_EQ(t->Font.Style, fsItalic | fsUnderline);
  EXPECT_EQ(std::make_tuple(t->ScaleX, t->ScaleY, t->CharSpacing, t->Angle), std::make_tuple(100, 100, 2, 8));
  EXPECT_TRUE(t->OpaqueBox);
  EXPECT_EQ(t->OutlineSize, 0);
  EXPECT_EQ(t->Align, STTA_TOPCENTER);
  EXPECT_EQ(t->CodePage, 204u);

  ASSERT_EQ(ssa.Streams().Count(), 2);
  EXPECT_EQ(ssa.Streams().segment_stream(0)->Style, "Default");
  EXPECT_EQ(ssa.Streams().segment_stream(1)->Style, "Top");
  EXPECT_EQ(ssa.Streams().segment_stream(1)->st_codec_id, 0x17002);

  // Same start in one style: the second is refused. A row with too few fields is invalid
  // and shifts nothing. A bad start reads as 0, an unknown style falls to the default.
  EXPECT_EQ(Events(fl), (std::vector<Ev>{{0, 9000, 0, "Nobody", "Unknown style"},
                                         {1500, 1500, 0, "Default", "Hello, world, with commas"},
                                         {2000, 2000, 1, "Top", "{\\i1}On top{\\i0}"},
                                         {5000, 1000, 0, "Default", "a comment row counts"}}));
  EXPECT_EQ(ssa.Invalid_Entries(), 2);
  EXPECT_EQ(ssa.Streams().segment_stream(0)->num_entries, 4);
  EXPECT_EQ(ssa.Streams().segment_stream(1)->num_entries, 1);
  EXPECT_EQ(ssa.duration_from_file, 9000000);
}

TEST(SsaReader, V4ScriptInItsOwnColumnOrder)
{
  TSubtitleFrameList fl;
  TSSaSubtitleFile ssa(&fl);
  ssa.file_name = Data("legacy.ssa");
  ASSERT_TRUE(ssa.Load(0));
  ASSERT_EQ(ssa.TypeSettings.Count(), 1);
  const auto* s = ssa.TypeSettings.Settings(0);
  EXPECT_EQ(s->Name, "Main");
  EXPECT_EQ(s->Font.Name, "Verdana");
  EXPECT_EQ(s->TextColor, Color32(0xFF, 0xFF, 0xFF, 255));
  EXPECT_EQ(s->OutlineColor, Color32(0x56, 0x34, 0x12, 255)); // TertiaryColour
  EXPECT_TRUE(s->OpaqueBox);
  EXPECT_TRUE(ssa.FNormalCollisions);
  EXPECT_EQ(Events(fl), (std::vector<Ev>{{100, 1000, 0, "Main", "First"}}));
}

// A v4 script numbers its places bottom (1-3), top (5-7) and middle (9-11); a v4+ script
// follows the numeric keypad. Each style of one script of each kind lands where its number says.
TEST(SsaReader, StyleAlignmentFollowsTheScriptVersion)
{
  struct Case
  {
    int code;
    E_Subtitle_Align v4, v4plus;
  };
  const Case cases[] = {
      {1, STTA_BOTTOM_LEFT, STTA_BOTTOM_LEFT},
      {2, STTA_BOTTOM_CENTER, STTA_BOTTOM_CENTER},
      {3, STTA_BOTTOM_RIGHT, STTA_BOTTOM_RIGHT},
      {4, STTA_BOTTOM_CENTER, STTA_MIDDLE_LEFT},
      {5, STTA_TOPLEFT, STTA_MIDDLE_CENTER},
      {6, STTA_TOPCENTER, STTA_MIDDLE_RIGHT},
      {7, STTA_TOPRIGHT, STTA_TOPLEFT},
      {8, STTA_BOTTOM_CENTER, STTA_TOPCENTER},
      {9, STTA_MIDDLE_LEFT, STTA_TOPRIGHT},
      {10, STTA_MIDDLE_CENTER, STTA_BOTTOM_CENTER},
      {11, STTA_MIDDLE_RIGHT, STTA_BOTTOM_CENTER},
      {0, STTA_BOTTOM_CENTER, STTA_BOTTOM_CENTER},
      {-3, STTA_BOTTOM_CENTER, STTA_BOTTOM_CENTER},
  };
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "v4+" : "v4");
    std::string styles;
    for (const Case& c : cases)
      styles +=
          "Style: A" + std::to_string(c.code) + ",DejaVu Sans,20," + std::to_string(c.code) + ",10,10,10\n";
    TScript script(
        StylesScript(plus, "Name, Fontname, Fontsize, Alignment, MarginL, MarginR, MarginV", styles, "A2"));
    ASSERT_TRUE(script.loaded);
    const TSSaSubtitleFile& ssa = script.ssa;
    ASSERT_EQ(ssa.TypeSettings.Count(), int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE("alignment " + std::to_string(cases[i].code));
      EXPECT_EQ(ssa.TypeSettings.Settings(int(i))->Align, plus ? cases[i].v4plus : cases[i].v4);
    }
  }
}

TEST(SsaReader, BuildFrameListStacksEqualStarts)
{
  TSSaSubtitleFile ssa(nullptr);
  ssa.file_name = Data("styles.ass");
  ASSERT_TRUE(ssa.Load(0));
  EXPECT_EQ(ssa.Tot_Entries(), 5);
  // Styles after the first get streams without an output until the project maps them.
  EXPECT_TRUE(ssa.Streams().segment_stream(1)->is_discarded());
  ssa.Streams().segment_stream(1)->dest_stream_index = 33;
  TSubtitleFrameList fl;
  ASSERT_TRUE(ssa.BuildFrameList(&fl, 0));
  ASSERT_EQ(fl.Count(), 4);
  auto* first = dynamic_cast<TTextSubtitleFrame*>(fl.frame(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->SB, "Hello, world, with commas");
  ASSERT_NE(first->stacked_frame, nullptr);
  EXPECT_EQ(first->stacked_frame->SB, "Same start");

  // A discarded stream's events are left out.
  ssa.Streams().segment_stream(1)->Discard = true;
  TSubtitleFrameList fl2;
  ssa.BuildFrameList(&fl2, 0);
  EXPECT_EQ(fl2.Count(), 3);
}

TEST(SsaReader, RefusedScripts)
{
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"comment first", "; hi\n[Script Info]\nA\nB\nC\nD\nE\n"},
      {"too short", "[Script Info]\n[V4+ Styles]\nFormat: Name\n[Events]\nFormat: Text\n"},
      {"no events format",
       "[Script Info]\nTitle: x\n[V4+ Styles]\nFormat: Name\nStyle: A\n[Events]\nDialogue: 0,0:00:01.00\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TSSaSubtitleFile ssa(nullptr);
    ssa.Memory_Stream.assign(text.begin(), text.end());
    EXPECT_FALSE(ssa.Load(0));
    EXPECT_EQ(ssa.TypeSettings.Count(), 0);
  }
}

// A style's outline and shadow widths are rounded to whole pixels and held to what a style of
// the project holds, so that the drawing, which adds them to the text's size, stays in range.
TEST(SsaReader, OutlineAndShadowWidthsAreHeldToAStylesRange)
{
  struct Case
  {
    const char* outline;
    const char* shadow;
    int outline_size, shadow_offset;
  };
  const Case cases[] = {
      {"2.5", "1.5", 2, 2},
      {"3000000000", "2147483000", 65535, 65535},
      {"1e30", "-1e30", 65535, -65535},
      {"-4", "nan", -4, 0},
  };
  std::string styles;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    styles += "Style: S" + std::to_string(i) + ",DejaVu Sans,20,1," + cases[i].outline + "," +
              cases[i].shadow + "\n";
  TScript script(StylesScript(true, "Name, Fontname, Fontsize, BorderStyle, Outline, Shadow", styles, "S0"));
  ASSERT_TRUE(script.loaded);
  const TSSaSubtitleFile& ssa = script.ssa;
  ASSERT_EQ(ssa.TypeSettings.Count(), int(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("outline ") + cases[i].outline + ", shadow " + cases[i].shadow);
    const auto* style = ssa.TypeSettings.Settings(int(i));
    EXPECT_EQ(style->OutlineSize, cases[i].outline_size);
    EXPECT_EQ(style->ShadowOffset, cases[i].shadow_offset);
  }
  // The widest a script can ask for is laid out over the whole frame, its sums in range.
  TSubtitleMap8 map(ssa.TypeSettings.Settings(1));
  map.SetText("x");
  map.Render(true);
  EXPECT_EQ(map.FinalRect(), (TRect{0, 0, map.Width(), map.Height()}));
}

TEST(SsaValues, Conversions)
{
  EXPECT_EQ(SsaTimeToMs("0:00:01.50"), 1500);
  EXPECT_EQ(SsaTimeToMs("1:02:03.04"), 3723040);
  EXPECT_EQ(SsaTimeToMs("10:00:00.00"), 0);
  for (const char* signed_field : {"0:00:-5.00", "0:0+:05.00", "0:00: 5.00"})
    EXPECT_EQ(SsaTimeToMs(signed_field), 0) << signed_field;
  EXPECT_EQ(SsaColorToColor32(SsaValueAsInt("&H00FF8040")), Color32(0x40, 0x80, 0xFF, 255));
  EXPECT_EQ(SsaColorToColor32(SsaValueAsInt("&H80000000")), Color32(0, 0, 0, 127));
  EXPECT_EQ(SsaValueAsInt("&h1f"), 31);
  EXPECT_EQ(SsaValueAsInt("&HFF&"), 0);
  EXPECT_EQ(SsaValueAsInt("-1"), -1);
  EXPECT_EQ(SsaValueAsInt("12abc"), 0);
  EXPECT_EQ(SsaValueAsFloat("2.5"), 2.5);
  EXPECT_EQ(SsaValueAsFloat("2,5"), 0.0);
}

TEST(SsaValues, ColumnGettersByNameAndByIndex)
{
  TSSASection section;
  // The last column takes the rest of the line, commas and all.
  ASSERT_TRUE(section.NextLine("Format: Name, Colour, Bold, Start, Scale"));
  ASSERT_TRUE(section.NextLine("Style: A, &H80FF8040, -1, 1:02:03.04, 2.5"));
  ASSERT_TRUE(section.NextLine("Style: B, 255, 0, 0:00:01.5, 2,5"));
  const int colour = section.GetFormat("Colour"), bold = section.GetFormat("Bold"),
            scale = section.GetFormat("Scale"), start = section.GetFormat("Start");
  ASSERT_EQ(colour, 2);
  const double day_ms = 86400000.0;
  // Row 0 by name and by index alike.
  EXPECT_NEAR(section.GetValueAsDateTime("Start", 0), 3723040 / day_ms, 1e-12);
  EXPECT_NEAR(section.GetValueAsDateTimeByFormatIdx(start, 0), 3723040 / day_ms, 1e-12);
  EXPECT_EQ(section.GetValueAsMillisecondByFormatIdx(start, 0), 3723040);
  EXPECT_EQ(section.GetValueAsIntByFormatIdx(colour, 0), 0x80FF8040);
  EXPECT_EQ(section.GetValueAsColor32ByFormatIdx(colour, 0), Color32(0x40, 0x80, 0xFF, 127));
  EXPECT_EQ(section.GetValueAsColor32ByFormatIdx(colour, 0), section.GetValueAsColor32("Colour", 0));
  EXPECT_TRUE(section.GetValueAsBooleanByFormatIdx(bold, 0));
  EXPECT_EQ(section.GetValueAsFloatByFormatIdx(scale, 0), 2.5);
  // Row 1: a short time is no time; "2,5" is not a number with the program's '.'.
  EXPECT_EQ(section.GetValueAsDateTime("Start", 1), 0.0);
  EXPECT_EQ(section.GetValueAsMillisecondByFormatIdx(start, 1), 0);
  EXPECT_FALSE(section.GetValueAsBooleanByFormatIdx(bold, 1));
  EXPECT_EQ(section.GetValueAsFloatByFormatIdx(scale, 1), 0.0);
  // With ',' as the program's separator the index getter reads it, the name getter does not.
  const char before = DefaultFormatSettings().decimal_separator;
  DefaultFormatSettings().decimal_separator = ',';
  EXPECT_EQ(section.GetValueAsFloatByFormatIdx(scale, 1), 2.5);
  EXPECT_EQ(section.GetValueAsFloatByFormatIdx(scale, 0), 0.0);
  EXPECT_EQ(section.GetValueAsFloat("Scale", 1), 0.0);
  DefaultFormatSettings().decimal_separator = before;
  // Columns and rows that do not exist give nothing.
  for (const auto& [col, row] :
       {std::pair{-1, 0}, std::pair{9, 0}, std::pair{colour, 2}, std::pair{colour, -1}}) {
    EXPECT_EQ(section.GetValueAsIntByFormatIdx(col, row), 0);
    EXPECT_EQ(section.GetValueAsColor32ByFormatIdx(col, row), TColor32(0));
    EXPECT_EQ(section.GetValueAsDateTimeByFormatIdx(col, row), 0.0);
    EXPECT_EQ(section.GetValueAsFloatByFormatIdx(col, row), 0.0);
  }
  EXPECT_EQ(section.GetValueAsDateTime("Missing", 0), 0.0);
}

TEST(SsaReader, EmbeddedBlocks)
{
  TSSaSubtitleFile track(nullptr);
  EXPECT_TRUE(track.define_mkv_styles());
  EXPECT_FALSE(track.define_mkv_styles()); // only once
  TTextSubtitleFrame f(&track);
  ASSERT_TRUE(track.AddBlock("12,0,Default,,0000,0000,0000,,Hello, world", f));
  EXPECT_EQ(track.SectionValue("ReadOrder", 0), "12");
  EXPECT_EQ(track.SectionValue("Layer", 0), "0");
  EXPECT_EQ(track.SectionValue("Style", 0), "Default");
  EXPECT_EQ(f.SB, "Hello, world");
  TTextSubtitleFrame g(&track);
  ASSERT_TRUE(track.AddBlock("3:0,Sign,,0,0,0,,Time: now", g));
  EXPECT_EQ(track.SectionValue("ReadOrder", 0), "3");
  EXPECT_EQ(g.SB, "Time: now");
  TTextSubtitleFrame h(&track);
  EXPECT_FALSE(track.AddBlock("1,0,Default", h));
  EXPECT_EQ(track.Invalid_Entries(), 1);
}

// Garbage among a script's events: times out of range, signed, cut short or in the wrong
// order, missing fields, stray bytes. Nothing read from it starts before zero or lasts less
// than nothing, the list stays in order, and a good event among them comes through whole.
TEST(SsaReader, GarbageFailsCleanly)
{
  std::mt19937 rng(11);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  auto time = [&]() -> std::string {
    char t[32];
    std::snprintf(t, sizeof t, "%d:%02d:%02d.%02d", pick(3), pick(70), pick(70), pick(100));
    std::string s = t;
    if (pick(4) == 0) s[std::size_t(pick(int(s.size())))] = "-+ x"[pick(4)];
    return pick(6) ? s : s.substr(0, std::size_t(pick(int(s.size()))));
  };
  auto line = [&]() -> std::string {
    switch (pick(5)) {
    case 0:
    case 1:
      return "Dialogue: " + time() + "," + time() + ",Default,text";
    case 2:
      return "Dialogue: " + time() + (pick(2) ? "," : ",,,,,");
    case 3: {
      std::string bytes(std::size_t(pick(30)), ' ');
      for (char& c : bytes)
        c = "Dialogue:,&H0123456789.[]-"[pick(26)];
      return bytes;
    }
    default:
      return "";
    }
  };
  const std::string head = "[Script Info]\n[V4+ Styles]\nFormat: Name, Fontsize, PrimaryColour\n"
                           "Style: Default,20,&H00FFFFFF\n[Events]\nFormat: Start, End, Style, Text\n";
  const std::int64_t keptFrom = 9 * 3600000; // an hour the garbage never reaches
  int fromGarbage = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text = head;
    for (int i = pick(40); i > 0; --i)
      text += line() + "\n";
    text += "Dialogue: 9:00:00.00,9:00:01.50,Default,KEEP\n";
    for (int i = pick(10); i > 0; --i)
      text += line() + "\n";
    SCOPED_TRACE(text);
    TScript script(text);
    ASSERT_TRUE(script.loaded);
    const std::vector<Ev> events = Events(script.fl);
    int kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Ev& e = events[i];
      EXPECT_GE(e.from, 0);
      EXPECT_GE(e.dur, 0);
      if (i > 0) {
        EXPECT_LE(events[i - 1].from, e.from);
      }
      if (e.from == keptFrom) {
        ++kept;
        EXPECT_EQ(e.dur, 1500);
        EXPECT_EQ(e.text, "KEEP");
      }
    }
    EXPECT_EQ(kept, 1);
    fromGarbage += int(events.size()) - kept;
  }
  // The garbage did make events, so the checks above were put to the test.
  EXPECT_GT(fromGarbage, 50);
}

} // namespace
} // namespace qv
