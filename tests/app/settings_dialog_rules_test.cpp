// The settings dialog's rules without widgets: how the level, size, duration, list, writer and
// speed boxes show a setting and read it back, and the working copy the dialog edits.
#include "app/settings_dialog_rules.h"
#include "project/registry_storage.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

// Checks the dialog's rules as plain functions that come in pairs: one turns a setting into an
// entry number or a text, the other reads it back, and many tests feed the first into the second.
// An entry of -1 means that no list entry is chosen and, for the size and level boxes, that the
// text counts. The last tests use whole TLumveroSettings objects: CloneSettings makes the copy,
// CopySettings writes it back and marks a change only where something differs. Values flattens the
// settings into a map so that two objects can be compared at once.
const std::vector<std::string> kSizeEntries{"DVD-5 (4300 MB)", "DVD-9 (8100 MB)",
                                            "Custom (enter value in MB)"};
// The position is the entry number, and entries 0 to 3 carry their level in the text: entry 3
// reads as 89. The last one has no level of its own and leaves the number to the typed text.
const std::vector<std::string> kLevelEntries{"Keep source level (0)", "Soft (Level at 45%)",
                                             "Average (Level at 67%)", "Loud (Level at 89%)",
                                             "Custom value (+0..100%)"};

TEST(TargetSizeBox, TypedTextReadsAsMegabytes)
{
  // Entry names match in either case. Otherwise the first number counts, with blanks between
  // digits skipped, so "3 000 MB" is 3000 and "6000MB or so 7" stops at 6000. Results are held to
  // 200..24000: 150 becomes 200 and 50000 becomes 24000. A lone 5 or 9 means the disc type, and
  // text without a number falls back to 4300.
  const struct
  {
    const char* text;
    int mb;
  } cases[] = {
      {"dvd-9", 8100},
      {"Dvd-9", 8100},
      {"DVD-9 (8100 MB)", 8100},
      {"dvd-5 (4300 mb)", 4300},
      {"Custom (enter value in MB)", 4300},
      {"Custom (3000)", 3000},
      {"50000", 24000},
      {"no digits", 4300},
      {"5", 4300},
      {"9", 8100},
      {"150", 200},
      {"3 000 MB", 3000},
      {"about 6000MB or so 7", 6000},
      {"(ab) 2500", 2500}, // brackets this close hold nothing worth reading
      {"", 4300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TargetSizeRead(c.text, kSizeEntries), c.mb) << c.text;
}

TEST(TargetSizeBox, SizeShowsAsEntryOrClampedText)
{
  EXPECT_EQ(TargetSizeView(4300).entry, 0);
  EXPECT_EQ(TargetSizeView(8100).entry, 1);
  const TTargetSizeView custom = TargetSizeView(3000);
  EXPECT_EQ(custom.entry, -1);
  EXPECT_EQ(custom.text, "3000 MB");
  // Showing clamps to the same range as reading; otherwise the box would show a size it could not
  // read back.
  EXPECT_EQ(TargetSizeView(100).text, "200 MB");
  EXPECT_EQ(TargetSizeView(30000).text, "24000 MB");
  // What the box shows reads back as the same size.
  for (int mb : {200, 4299, 4300, 8100, 12345, 24000}) {
    const TTargetSizeView v = TargetSizeView(mb);
    // Reads the entry's text where there is an entry, otherwise the view's own. 4299 lies next to
    // an entry but must come back as "4299 MB", not as 4300.
    EXPECT_EQ(TargetSizeRead(v.entry >= 0 ? kSizeEntries[v.entry] : v.text, kSizeEntries), mb) << mb;
  }
}

TEST(AudioLevelBox, LevelsShowAsEntriesOrPercentText)
{
  // Levels are held to 0..100 before they are shown: -300 shows as entry 0 and 120 as 100 %. The
  // warning begins above 89, so the entry for 89 itself carries none.
  const struct
  {
    int level;
    int entry;
    const char* text;
    bool loud;
  } cases[] = {
      {-300, 0, "", false},
      {0, 0, "", false},
      {45, 1, "", false},
      {67, 2, "", false},
      {89, 3, "", false},
      {50, -1, "50 %", false},
      {89 + 1, -1, "90 % (warning: very loud)", true},
      {120, -1, "100 % (warning: very loud)", true},
  };
  for (const auto& c : cases) {
    const TAudBoostView v = AudBoostView(c.level);
    EXPECT_EQ(v.entry, c.entry) << c.level;
    EXPECT_EQ(v.text, c.text) << c.level;
    EXPECT_EQ(v.loud, c.loud) << c.level;
  }
}

TEST(AudioLevelBox, ShownLevelReadsBackAndTypedTextReadsItsNumber)
{
  for (int level = 0; level <= 100; ++level) {
    const TAudBoostView v = AudBoostView(level);
    // For levels from 90 up the text includes the warning, and reading must still find just the
    // number.
    EXPECT_EQ(AudBoostRead(v.entry, v.entry >= 0 ? kLevelEntries[v.entry] : v.text, kLevelEntries), level);
  }
  EXPECT_EQ(AudBoostRead(-1, "Loud (Level at 89%)", kLevelEntries), 89);
  EXPECT_EQ(AudBoostRead(-1, " 77 percent", kLevelEntries), 77);
  // Part of an entry's name is no match, and without digits the level is 0.
  EXPECT_EQ(AudBoostRead(-1, "loud", kLevelEntries), 0);
  EXPECT_EQ(AudBoostRead(kAudBoostCustomEntry, "33", kLevelEntries), 33);
  EXPECT_EQ(AudBoostStep(100, 1), 100);
  EXPECT_EQ(AudBoostStep(0, -1), 0);
  EXPECT_EQ(AudBoostStep(45, 1), 46);
}

TEST(MinuteSecondSpin, MillisecondsSecondsAndTypedText)
{
  EXPECT_EQ(MsToSpinSeconds(300000), 300);
  // Part seconds are cut off, not rounded: 900999 ms is 900 s, not 901.
  EXPECT_EQ(MsToSpinSeconds(900999), 900);
  EXPECT_EQ(SpinSecondsToMs(300), 300000);
  EXPECT_EQ(SpinSecondsText(300), "05:00");
  // Minutes are not carried into hours: 86400 / 60 = 1440.
  EXPECT_EQ(SpinSecondsText(86400), "1440:00");
  EXPECT_EQ(SpinTextSeconds("5:30"), 330);
  // A number without a colon counts as minutes, 7 * 60 = 420, while "5:30" is 5 * 60 + 30 = 330.
  EXPECT_EQ(SpinTextSeconds("7"), 420);
  // The lower limit depends on the box: 10 s is too short for chapters and 15 s is enough, while
  // the segment box takes zero.
  EXPECT_FALSE(SpinTextAccepted("0:10", kChapSpinMin));
  EXPECT_TRUE(SpinTextAccepted("0:15", kChapSpinMin));
  EXPECT_TRUE(SpinTextAccepted("00:00", kMinSegmentSpinMin));
}

TEST(SettingsLists, EntriesAndValuesMapBothWays)
{
  for (int e = 0; e <= 4; ++e)
    EXPECT_EQ(ResolutionEntry(ResolutionOfEntry(e)), e);
  EXPECT_EQ(ResolutionOfEntry(-1), ORM_AUTOMATIC);
  // A value outside the known modes, as a stored number could be, shows as the last entry.
  EXPECT_EQ(ResolutionEntry(EOutputResolutionMode(9)), 4);

  EXPECT_EQ(PresetOfEntry(-1), VEP_AUTOMATIC);
  EXPECT_EQ(PresetEntry(VEP_LONG_PROJECT), 3);
  // No entry at all, which the caller must handle before using the result as a position.
  EXPECT_EQ(PresetEntry(VEP_VERY_SHORT_PROJECT), std::nullopt);

  EXPECT_EQ(DeinterleaveOfEntry(1), IDM_NONE);
  EXPECT_EQ(DeinterleaveOfEntry(2), IDM_FFMPEG);
  EXPECT_EQ(DeinterleaveOfEntry(-1), IDM_AUTOMATIC);
  // This method shows as entry 0.
  EXPECT_EQ(DeinterleaveEntry(IDM_LINEAR_BLEND), 0);
  EXPECT_EQ(DeinterleaveEntry(IDM_FFMPEG), 2);

  EXPECT_EQ(TextReductionOfEntry(-1), MTR_ASK);
  EXPECT_EQ(TextReductionOfEntry(4), MTR_FAIL);
}

TEST(SettingsLists, ScalerEntriesHoldTheirScaler)
{
  // A list with a gap: positions and scaler values differ.
  const std::vector<TScalerEntry> gap{
      {"a", SCALER_QEL_BOX}, {"b", SCALER_QEL_FASTLINEAR}, {"c", SCALER_SWS_BICUBIC}};
  EXPECT_EQ(ScalerEntry(gap, SCALER_SWS_BICUBIC), 2);
  EXPECT_EQ(ScalerOfEntry(gap, 2), SCALER_SWS_BICUBIC);
  // Without a selection the fast linear scaler is used, not the list's first entry. The other
  // direction differs: a scaler that is not in the list shows as entry 0.
  EXPECT_EQ(ScalerOfEntry(gap, -1), SCALER_QEL_FASTLINEAR);
  EXPECT_EQ(ScalerEntry(gap, 200), 0);
  EXPECT_EQ(ScalerEntry(gap, SCALER_QEL_LANCZOS), 0);

  // The real list: every entry reads back as itself; a scaler of a missing provider shows
  // its alternative.
  const std::vector<TScalerEntry> real = AvailableScalerEntries();
  ASSERT_FALSE(real.empty());
  for (int i = 0; i < int(real.size()); ++i)
    EXPECT_EQ(ScalerEntry(real, ScalerOfEntry(real, i)), i);
  for (int s = 0; s < SCALER_COUNT; ++s) {
    // Only scalers missing on this machine are checked; where all are available the loop tests
    // nothing.
    if (scaler_available(EScaler(s))) continue;
    const int alt = ScalerEntry(real, ScalerInfos[s].alternative);
    EXPECT_EQ(ScalerEntry(real, s), alt) << ScalerInfos[s].name;
  }
}

TEST(SettingsLists, LanguageBoxesGoByTwoLetterCode)
{
  const auto entries = LanguageEntries();
  ASSERT_FALSE(entries.empty());
  const int fr = LanguageEntry(entries, "fr");
  // Must stop the test on failure, since fr is used as an index right after.
  ASSERT_GE(fr, 0);
  EXPECT_NE(entries[fr].text.find("(fr)"), std::string::npos) << entries[fr].text;
  EXPECT_EQ(LanguageCodeOfEntry(entries, fr), "fr");
  EXPECT_EQ(LanguageEntry(entries, "FR"), fr);
  EXPECT_EQ(LanguageEntry(entries, "qq"), -1);
  EXPECT_EQ(LanguageEntry(entries, ""), -1);
  // Without a selection the first entry's code is used, and an empty list gives an empty code
  // instead of reading an entry that is not there.
  EXPECT_EQ(LanguageCodeOfEntry(entries, -1), LanguageCodeOfEntry(entries, 0));
  EXPECT_EQ(LanguageCodeOfEntry({}, 0), "");
}

TEST(WriterList, LetterChoosesEntry)
{
  // Letters match in either case, so 'e' finds entry 2. A writer of 0 takes the first entry after
  // '@', or '@' itself when it stands alone. '@' falls back to entry 0 if the list lacks it, an
  // unknown letter gives -1, and so does an empty list.
  const std::vector<char> drives{'D', 'E'};
  const struct
  {
    std::vector<char> letters;
    char writer;
    int entry;
  } cases[] = {
      {{'@', 'D', 'E'}, '@', 0},  {{'@', 'D', 'E'}, 0, 1}, {{'@', 'D', 'E'}, 'e', 2},
      {{'@', 'D', 'E'}, 'Z', -1}, {{'@'}, 0, 0},           {{}, '@', -1},
      {{'D', 'E'}, '@', 0},       {{'D'}, 'Q', -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriterEntry(c.letters, c.writer, drives), c.entry)
        << int(c.writer) << " of " << c.letters.size();
  // Without drives there is nothing the stored writer could be told from.
  EXPECT_EQ(WriterEntry({'@'}, 'Z', {}), 0);
  EXPECT_EQ(WriterOfEntry({'@', 'D'}, 1), 'D');
  EXPECT_EQ(WriterOfEntry({'@', 'D'}, -1), 0);
}

TEST(WriterList, SpeedCaptionsAndWhatTheSelectionShows)
{
  const auto& speeds = BurnSpeedCaptions();
  // A stored speed is the caption of the same speed however it is written; a text that is no
  // speed of the list is none of them.
  const struct
  {
    // One x may stand before or after the number, and a comma counts as a point, so "2,4x" is
    // entry 9 while "24" is entry 1. A second x or a second point makes the text invalid; "x7" is
    // well formed but not in the list.
    const char* stored;
    int entry;
  } stored[] = {{"8x", 6},  {"x8", 6},  {" 8 X ", 6}, {"x2.4", 9}, {"2,4x", 9},
                {"max", 0}, {"Max", 0}, {"24", 1},    {"x7", -1},  {"fast", -1},
                {"", -1},   {"x", -1},  {"8xx", -1},  {"x8x", -1}, {"8.4.1x", -1}};
  for (const auto& c : stored)
    EXPECT_EQ(SpeedEntry(speeds, c.stored), c.entry) << '"' << c.stored << '"';
  EXPECT_EQ(SpeedOfEntry(speeds, 6), "8x");
  EXPECT_EQ(SpeedOfEntry(speeds, -1), "Max");

  const struct
  {
    // With the image flag set, row 0 is special: it hides the speeds and shows the hint, as does
    // no selection. Without the flag row 0 is like any other, and the hint never shows in these
    // cases.
    bool image;
    int selected;
    bool speed, hint;
  } cases[] = {{true, 0, false, true},
               {true, 1, true, false},
               {true, -1, false, true},
               {false, 0, true, false},
               {false, -1, false, false}};
  for (const auto& c : cases) {
    const TWriterListView v = WriterListView(c.image, c.selected);
    EXPECT_EQ(v.speed_visible, c.speed) << c.image << c.selected;
    EXPECT_EQ(v.iso_hint, c.hint) << c.image << c.selected;
  }
}

TEST(SettingsPages, FolderCoresAndSoundKeys)
{
  EXPECT_EQ(NormaliseWorkingFolder("/home/u/dvd/"), "/home/u/dvd");
  // Only one closing slash is removed, and the root stays as it is because nothing would be left
  // of it.
  EXPECT_EQ(NormaliseWorkingFolder("/a//"), "/a/");
  EXPECT_EQ(NormaliseWorkingFolder("/"), "/");
  // Held between 1 and the second argument, so 8 becomes 4 and 0 becomes 1.
  EXPECT_EQ(CoreSpinValue(8, 4), 4);
  EXPECT_EQ(CoreSpinValue(0, 4), 1);
  EXPECT_EQ(CoreSpinValue(2, 4), 2);
  EXPECT_TRUE(PlayButtonEnabled(true, "a.ogg"));
  EXPECT_FALSE(PlayButtonEnabled(true, ""));
  EXPECT_FALSE(PlayButtonEnabled(false, "a.ogg"));
  // Goes round five fields, 0 to 4: one step back from 0 is 4, and one step on from 4 is 0.
  EXPECT_EQ(NextSoundEdit(0, -1), 4);
  EXPECT_EQ(NextSoundEdit(4, 1), 0);
  EXPECT_EQ(NextSoundEdit(2, 1), 3);
}

// Every value the settings publish, nested ones under "object.name".
std::map<std::string, PropValue> Values(Persistent& p, const std::string& prefix = {})
{
  std::map<std::string, PropValue> out;
  for (const PropInfo& i : p.Props()) {
    if (i.object) {
      Persistent* child = i.object(p);
      // Adds the number of items, so an item added to a collection makes a difference in the map.
      if (auto* c = dynamic_cast<Collection*>(child))
        out[prefix + i.name + ".count"] = std::int64_t(c->Count());
      // The prefix grows with each level and keeps equal names in different objects apart.
      for (auto& [k, v] : Values(*child, prefix + i.name + "."))
        out[k] = v;
    } else if (i.get) {
      out[prefix + i.name] = i.get(p);
    }
  }
  return out;
}

TEST(WorkingCopy, CopyHoldsEveryValueAndWritesBackAsAChange)
{
  MemoryKeyValueStore keys;
  TLumveroSettings settings("/opt/q", keys);
  // Touches different kinds of value: plain members, one set through a method, a nested object and
  // a collection. The call that saves comes after them, so the copy starts from settings with no
  // change pending.
  settings.Gen_Theme = "Dark";
  settings.SetAud_boost(50);
  settings.img_processing.scaler = SCALER_SWS_LANCZOS;
  settings.Stt_TypeSettings.Add();
  settings.Gen_MRU_Pathes.GetPathEntryOf("videos"); // saves: Changed is clear afterwards
  settings.SetSilent(true);
  ASSERT_FALSE(settings.Changed());

  auto copy = CloneSettings(settings);
  EXPECT_EQ(Values(*copy), Values(settings));
  EXPECT_TRUE(copy->Silent());
  // The copy uses the same key store, which therefore has to outlive both objects.
  EXPECT_EQ(&copy->KeyValues(), &keys);

  // Writing an unchanged copy back is no change.
  CopySettings(*copy, settings);
  EXPECT_FALSE(settings.Changed());

  // Defaults in the copy leave the original alone until they are written back.
  copy->SetDefaults();
  // Would fail if the copy shared its nested objects with the original instead of having its own.
  EXPECT_EQ(settings.Gen_Theme, "Dark");
  EXPECT_EQ(settings.img_processing.scaler, SCALER_SWS_LANCZOS);
  copy->img_processing.scaler = SCALER_QEL_BOX;
  CopySettings(*copy, settings);
  EXPECT_TRUE(settings.Changed());
  EXPECT_EQ(Values(settings), Values(*copy));
  EXPECT_EQ(settings.img_processing.scaler, SCALER_QEL_BOX);
}

TEST(WorkingCopy, PictureSettingsAloneMarkAChange)
{
  MemoryKeyValueStore keys;
  TLumveroSettings settings("/opt/q", keys);
  // Clears the change mark, so the mark checked at the end can only come from CopySettings.
  settings.Save();
  auto copy = CloneSettings(settings);
  copy->img_processing.deinterleave_method = IDM_FFMPEG;
  CopySettings(*copy, settings);
  EXPECT_TRUE(settings.Changed());
  EXPECT_EQ(settings.img_processing.deinterleave_method, IDM_FFMPEG);
}

} // namespace
} // namespace qv
