// The settings object: defaults, clamps, silent mode, command line, store round trip.
#include "common/log_capture.h"
#include "foundation/command_line.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Settings, PublishesSixtyFourValuesInOrder)
{
  MemoryKeyValueStore kv;
  TLumveroSettings s("/opt/quivanda", kv);
  const auto& props = s.Props();
  ASSERT_EQ(props.size(), 64u);
  EXPECT_EQ(props.front().name, "Silent");
  EXPECT_EQ(props[22].name, "menu_defaults_asString");
  EXPECT_EQ(props[60].name, "img_processing");
  EXPECT_EQ(props.back().name, "mt_min_dec_slice");
}

TEST(Settings, ClampsAndTargetSizeText)
{
  MemoryKeyValueStore kv;
  TLumveroSettings s("/opt/quivanda", kv);
  EXPECT_FALSE(s.Changed());
  s.SetChap_Duration_Ms(10000);
  EXPECT_EQ(s.Chap_Duration_Ms(), 15000);
  s.SetAud_boost(-500);
  EXPECT_EQ(s.Aud_boost(), -300);
  EXPECT_TRUE(s.Changed());
  struct Case
  {
    const char* text;
    int size;
  };
  for (const Case& c : {Case{"dvd-9", 8100}, Case{"D V D 5", 4300}, Case{"150", 200}, Case{"30000", 24000},
                        Case{"lots", 200}, Case{"4700", 4700}}) {
    s.Setenc_target_size_as_text(c.text);
    EXPECT_EQ(s.Enc_target_size, c.size) << c.text;
  }
  s.Enc_target_size = 8100;
  EXPECT_EQ(s.Getenc_target_size_as_text(), "DVD9");
  // The working folder keeps its '/' on Linux.
  s.SetGen_Workingfolder("/home/u/dvd");
  EXPECT_EQ(s.Gen_Workingfolder(), "/home/u/dvd");
}

TEST(Settings, SilentModeReadsWithoutChangingStoredValues)
{
  MemoryKeyValueStore kv;
  TLumveroSettings s("/opt/quivanda", kv);
  RegistryStorage reg(kv, kProductKey);
  reg.ReadObject("settings", s); // nothing stored: defaults stay
  EXPECT_FALSE(s.Burn_Always_Erase_RW());
  s.SetSilent(true);
  EXPECT_TRUE(s.Burn_Always_Erase_RW());
  EXPECT_TRUE(s.Burn_Dont_Warn_On_RW());
  EXPECT_TRUE(s.Burn_Dont_Warn_On_DVD9());
  EXPECT_TRUE(s.Burn_No_Failure_Warning());
  EXPECT_TRUE(s.Gen_BypassPromptForUpdateDialog());
  s.Save();
  s.Load();
  EXPECT_TRUE(s.Silent()); // stored like every other setting
  s.SetSilent(false);
  EXPECT_FALSE(s.Burn_Always_Erase_RW()); // the user's own choice was saved, not the silent reading
}

TEST(Settings, CommandLineOverrides)
{
  MemoryKeyValueStore kv;
  TLumveroSettings s("/opt/quivanda", kv);
  TCmdLine cmd(std::vector<std::string>{"-priority=7", "-video_encoder_preset=Medium", "-targetsize=dvd9",
                                        "-burn=FALSE", "-writer=e:", "-text_resize=prompt"});
  s.CmdLine_Override(cmd);
  EXPECT_EQ(s.Enc_Conversion_priority, tpTimeCritical);
  EXPECT_EQ(s.Enc_video_preset, VEP_MEDIUM_PROJECT);
  EXPECT_EQ(s.Enc_target_size, 8100);
  EXPECT_FALSE(s.Burn_On_Dvd);
  EXPECT_EQ(s.Burn_Writer, 'E');
  EXPECT_EQ(s.menu_text_reduction(), MTR_ASK);
  s.SetSilent(true);
  EXPECT_EQ(s.menu_text_reduction(), MTR_REDUCE);

  TCmdLine iso(std::vector<std::string>{"-writer=iso", "-priority=9"});
  s.CmdLine_Override(iso);
  EXPECT_EQ(s.Burn_Writer, '@');
  EXPECT_TRUE(s.Burn_Add_Iso_Destination());
  EXPECT_EQ(s.Enc_Conversion_priority, tpTimeCritical);
  TCmdLine bad(std::vector<std::string>{"-writer=1", "-burn=maybe"});
  s.CmdLine_Override(bad);
  EXPECT_EQ(s.Burn_Writer, '@');
  EXPECT_FALSE(s.Burn_On_Dvd);

  // Drives named by their paths last for the run and leave the stored letter alone.
  for (const char* address : {"/dev/sr1", "stdio:/tmp/disc.iso"}) {
    TCmdLine drive(std::vector<std::string>{std::string("-writer=") + address});
    s.CmdLine_Override(drive);
    EXPECT_EQ(s.Burn_Drive_Address, address);
    EXPECT_EQ(s.Burn_Writer, '@');
  }
}

// The target size given on the command line: a disc's name or a number of MB is taken; a
// number past the sizes a disc may have is brought to the nearest, and a text that names no
// size leaves the setting as it stands (never the smallest disc); each of these is told.
TEST(Settings, CommandLineTargetSizeIsTakenOrTold)
{
  struct Case
  {
    const char* given;
    int size;
    std::string warning; // empty: none
  };
  const std::string none = " of \"targetsize\" is none of the values it takes: 4700 is used";
  const Case cases[] = {
      {"dvd-9", 8100, ""},
      {"D V D 5", 4300, ""},
      {"4700", 4700, ""},
      {"4 300", 4300, ""},
      {"24000", 24000, ""},
      {"150", 200, "Command line: the value 150 of \"targetsize\" is out of range: 200 is used"},
      {"30000", 24000, "Command line: the value 30000 of \"targetsize\" is out of range: 24000 is used"},
      {"4294967496", 24000,
       "Command line: the value 4294967496 of \"targetsize\" is out of range: 24000 is used"},
      {"4300MB", 4700, "Command line: the value \"4300MB\"" + none},
      {"abc", 4700, "Command line: the value \"abc\"" + none},
      {"DVD10", 4700, "Command line: the value \"DVD10\"" + none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    MemoryKeyValueStore kv;
    TLumveroSettings s("/opt/quivanda", kv);
    s.Enc_target_size = 4700;
    test::LogCapture log;
    s.CmdLine_Override(TCmdLine(std::vector<std::string>{std::string("targetsize=") + c.given}));
    EXPECT_EQ(s.Enc_target_size, c.size);
    EXPECT_EQ(log.count_containing("targetsize"), c.warning.empty() ? 0 : 1);
    if (!c.warning.empty()) EXPECT_EQ(log.count_containing(c.warning), 1);
  }
}

// A value a switch cannot take (a negative number, a word, a number past 32 or past 64 bits)
// leaves the setting as it is, or brings a size to its nearest bound, and the warning names
// the switch and the value exactly as the user wrote it.
TEST(Settings, EverySwitchNamesAValueItCannotTakeAsWritten)
{
  struct Case
  {
    const char* given;
    const char* setting;
    std::int64_t value; // the setting's value after the override
    std::string warning;
  };
  const std::string past32 = "4294967297", past64 = "99999999999999999999999";
  const std::string range = "\" of \"targetsize\" is out of range: ";
  const Case cases[] = {
      {"priority=-1", "Enc_Conversion_priority", tpLower, "Command line: Unknown priority value -1"},
      {"priority=abc", "Enc_Conversion_priority", tpLower, "Command line: Unknown priority value abc"},
      {"priority=4294967297", "Enc_Conversion_priority", tpLower,
       "Command line: Unknown priority value " + past32},
      {"priority=99999999999999999999999", "Enc_Conversion_priority", tpLower,
       "Command line: Unknown priority value " + past64},
      {"targetsize=-1", "Enc_target_size", 200,
       "Command line: the value -1 of \"targetsize\" is out of range: 200"},
      {"targetsize=4294967297", "Enc_target_size", 24000,
       "Command line: the value " + past32 + range.substr(1) + "24000"},
      {"targetsize=99999999999999999999999", "Enc_target_size", 24000,
       "Command line: the value " + past64 + range.substr(1) + "24000"},
      {"targetsize=-99999999999999999999999", "Enc_target_size", 200,
       "Command line: the value -" + past64 + range.substr(1) + "200"},
      {"video_encoder_preset=-1", "Enc_video_preset", VEP_LONG_PROJECT,
       "Command line: Unknown video quality override: \"-1\""},
      {"video_encoder_preset=4294967297", "Enc_video_preset", VEP_LONG_PROJECT,
       "Command line: Unknown video quality override: \"" + past32 + "\""},
      {"burn=-1", "Burn_On_Dvd", 0, "Command line: Unknown burn override: \"-1\""},
      {"burn=maybe", "Burn_On_Dvd", 0, "Command line: Unknown burn override: \"maybe\""},
      {"burn=99999999999999999999999", "Burn_On_Dvd", 0,
       "Command line: Unknown burn override: \"" + past64 + "\""},
      {"writer=-1", "Burn_Writer", 'E', "Command line: Unknown writer override: \"-1\""},
      {"writer=4294967297", "Burn_Writer", 'E', "Command line: Unknown writer override: \"" + past32 + "\""},
      {"text_resize=-1", "menu_text_reduction", MTR_FAIL,
       "Command line: unknown text resize override: \"-1\""},
      {"text_resize=often", "menu_text_reduction", MTR_FAIL,
       "Command line: unknown text resize override: \"often\""},
      {"text_resize=99999999999999999999999", "menu_text_reduction", MTR_FAIL,
       "Command line: unknown text resize override: \"" + past64 + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    MemoryKeyValueStore kv;
    TLumveroSettings s("/opt/quivanda", kv);
    s.Enc_Conversion_priority = tpLower;
    s.Enc_target_size = 4700;
    s.Enc_video_preset = VEP_LONG_PROJECT;
    s.Burn_On_Dvd = false;
    s.Burn_Writer = 'E';
    FindProp(s.Props(), "menu_text_reduction")->set(s, PropValue(std::int64_t(MTR_FAIL)));
    test::LogCapture log;
    s.CmdLine_Override(TCmdLine(std::vector<std::string>{c.given}));
    const PropInfo* p = FindProp(s.Props(), c.setting);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::get<std::int64_t>(p->get(s)), c.value);
    EXPECT_EQ(log.count_containing("Command line"), 1);
    EXPECT_EQ(log.count_containing(c.warning), 1);
  }
  // 0 or nothing asks for no priority: nothing changes and nothing is said.
  for (const char* given : {"priority=0", "priority="}) {
    MemoryKeyValueStore kv;
    TLumveroSettings s("/opt/quivanda", kv);
    test::LogCapture log;
    s.CmdLine_Override(TCmdLine(std::vector<std::string>{given}));
    EXPECT_EQ(s.Enc_Conversion_priority, tpNormal) << given;
    EXPECT_EQ(log.count_containing("Command line"), 0) << given;
  }
}

TEST(Settings, SaveAndLoadThroughThePlatformStore)
{
  auto store = std::make_shared<MemorySettingsStore>();
  PlatformKeyValueStore kv(*store);
  TLumveroSettings s("/opt/quivanda", kv);
  s.Gen_Theme = "Dark";
  s.Burn_Writer = '@';
  s.Aud_out_format = af_pcm_6ch;
  s.img_processing.scaler = SCALER_SWS_LANCZOS;
  s.img_processing.Setpad_color(0xFF204060);
  s.Stt_TypeSettings.Settings(0)->TextColor = 0xFFFFFF00;
  s.Stt_TypeSettings.Add();
  s.Gen_MRU_Pathes.GetPathEntryOf("Video"); // adds and saves at once
  s.menu_defaults[0] = "Lecture";
  s.Save();
  EXPECT_FALSE(s.Changed());

  auto v = store->ReadValue(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings",
                            "Aud_out_format");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AsString(), "af_pcm_6ch");
  auto b = store->ReadValue(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings",
                            "Gen_CheckForUpdate");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->AsString(), "TRUE");
  EXPECT_TRUE(store->KeyExists(SettingsRoot::CurrentUser,
                               "Software\\qel\\QuivandaDvd\\4.0\\settings\\Stt_TypeSettings\\Item1\\Font"));

  TLumveroSettings r("/opt/quivanda", kv);
  r.Load();
  EXPECT_EQ(r.Gen_Theme, "Dark");
  EXPECT_EQ(r.Burn_Writer, '@');
  EXPECT_EQ(r.Aud_out_format, af_pcm_6ch);
  EXPECT_EQ(r.img_processing.scaler, SCALER_SWS_LANCZOS);
  EXPECT_EQ(r.img_processing.Getpad_color(), 0xFF204060u);
  ASSERT_EQ(r.Stt_TypeSettings.Count(), 2);
  EXPECT_EQ(r.Stt_TypeSettings.Settings(0)->TextColor, 0xFFFFFF00u);
  ASSERT_EQ(r.Gen_MRU_Pathes.Count(), 1);
  EXPECT_EQ(r.Gen_MRU_Pathes.Pathes(0)->description, "Video");
  EXPECT_EQ(r.menu_defaults[0], "Lecture");

  // Only five menu texts stored: the nine defaults come back.
  store->WriteValue(SettingsRoot::CurrentUser, "Software\\qel\\QuivandaDvd\\4.0\\settings",
                    "menu_defaults_asString", SettingsValue::FromString("a\r\nb\r\nc\r\nd\r\ne"));
  r.Load();
  ASSERT_EQ(r.menu_defaults.size(), 9u);
  EXPECT_EQ(r.menu_defaults[0], "Play");
  EXPECT_EQ(r.menu_defaults[8], "Subtitles");
}

// A damaged or wrongly typed value costs only its own setting: it falls back to its default
// with a warning naming it, and every other setting keeps what the user stored.
TEST(Settings, ABadValueFallsBackAloneWithAWarning)
{
  auto store = std::make_shared<MemorySettingsStore>();
  PlatformKeyValueStore kv(*store);
  const std::string key = "Software\\qel\\QuivandaDvd\\4.0\\settings";
  auto put = [&](const std::string& k, const char* name, const SettingsValue& v) {
    store->CreateKey(SettingsRoot::CurrentUser, k);
    store->WriteValue(SettingsRoot::CurrentUser, k, name, v);
  };
  put(key, "Gen_Workingfolder", SettingsValue::FromString("/srv/dvd"));
  put(key, "Burn_Speed", SettingsValue::FromString("x4"));
  put(key + "\\img_processing", "pad_left", SettingsValue::FromDword(16));
  // The bad ones: a number for a text, bytes for a number, a text that is no number, and
  // bytes inside the picture settings.
  put(key, "Gen_Default_Project_Name", SettingsValue::FromDword(7));
  put(key, "Enc_target_size", SettingsValue::FromBinary("\x01\x02"));
  put(key, "Chap_Duration_Ms", SettingsValue::FromString("soon"));
  put(key + "\\img_processing", "max_threads", SettingsValue::FromBinary("zz"));

  test::LogCapture log;
  TLumveroSettings s("/opt/quivanda", kv);
  s.Load();
  EXPECT_EQ(s.Gen_Workingfolder(), "/srv/dvd");
  EXPECT_EQ(s.Burn_Speed, "x4");
  EXPECT_EQ(s.img_processing.pad_left, 16);
  EXPECT_EQ(s.Gen_Default_Project_Name, "My DVD");
  EXPECT_EQ(s.Enc_target_size, 4300);
  EXPECT_EQ(s.Chap_Duration_Ms(), 300000);
  EXPECT_EQ(s.img_processing.Getmax_threads(), 1);
  for (const char* name : {"Gen_Default_Project_Name", "Enc_target_size", "Chap_Duration_Ms", "max_threads"})
    EXPECT_EQ(log.count_containing(name), 1) << name;
  EXPECT_EQ(log.count_containing("Burn_Speed"), 0);

  // A number stored as the working folder would put the DVD below whatever folder the
  // program was started in: the folder's default stands.
  put(key, "Gen_Workingfolder", SettingsValue::FromDword(123));
  TLumveroSettings n("/opt/quivanda", kv);
  n.Load();
  EXPECT_EQ(n.Gen_Workingfolder(), TLumveroSettings("/opt/quivanda", kv).Gen_Workingfolder());
  EXPECT_EQ(n.Burn_Speed, "x4");
  EXPECT_EQ(log.count_containing("Gen_Workingfolder"), 1);
}

// A setting's value as stored: key is "" for the settings' own, "img_processing" or
// "Stt_TypeSettings\Item0" for the first subtitle style.
std::int64_t StoredValueOf(TLumveroSettings& s, const std::string& key, const std::string& name)
{
  Persistent* o = key.empty()               ? static_cast<Persistent*>(&s)
                  : key == "img_processing" ? static_cast<Persistent*>(&s.img_processing)
                                            : s.Stt_TypeSettings.Settings(0);
  const PropInfo* p = FindProp(o->Props(), name);
  return p ? std::get<std::int64_t>(p->get(*o)) : -999;
}

// A choice stored as a number past its choices or as a word that names none of them (or a
// size or writer the settings cannot hold, also as a text past 32 bits) is no wish for the
// nearest one nor for what its lower bits make: the setting loads as its default, with a
// warning that names it; a stored value within its range loads as it is, without one.
TEST(Settings, AValuePastItsRangeLoadsAsTheDefaultWithAWarning)
{
  struct Case
  {
    const char* key; // below the settings' key
    const char* name;
    SettingsValue stored;
    std::int64_t within; // the value it loads as when it is within range; -1: it is not
  };
  const Case cases[] = {
      {"", "TvFmt_Video_Standard", SettingsValue::FromDword(9), -1},
      {"", "TvFmt_Video_Standard", SettingsValue::FromString("3"), -1},
      {"", "TvFmt_Video_Standard", SettingsValue::FromString("2"), vs_forcentsc},
      {"", "TvFmt_TV_Screen", SettingsValue::FromDword(0xFFFFFFFF), -1},
      {"", "menu_text_reduction", SettingsValue::FromDword(5), -1},
      {"", "Aud_out_format", SettingsValue::FromDword(9), -1},
      {"", "Enc_Conversion_priority", SettingsValue::FromString("7"), -1},
      {"", "Enc_video_preset", SettingsValue::FromDword(70), -1},
      {"", "img_output_resolution", SettingsValue::FromDword(5), -1},
      {"img_processing", "scaler", SettingsValue::FromDword(400), -1},
      {"img_processing", "deinterleave_method", SettingsValue::FromDword(8), -1},
      {"img_processing", "padding_method", SettingsValue::FromDword(5), -1},
      {"Stt_TypeSettings\\Item0", "Align", SettingsValue::FromDword(9), -1},
      {"", "Burn_SAO_Options", SettingsValue::FromDword(5), -1},
      {"", "Burn_SAO_Options", SettingsValue::FromDword(4), 4},
      {"", "Enc_target_size", SettingsValue::FromDword(std::uint32_t(-5)), -1},
      {"", "Enc_target_size", SettingsValue::FromDword(0), -1},
      {"", "Enc_target_size", SettingsValue::FromDword(24001), -1},
      {"", "Enc_target_size", SettingsValue::FromDword(200), 200},
      {"", "Burn_Writer", SettingsValue::FromDword(std::uint32_t(-1)), -1},
      {"", "Burn_Writer", SettingsValue::FromDword('#'), -1},
      {"", "Burn_Writer", SettingsValue::FromDword('E'), 'E'},
      // Written as text, as a hand edits the settings file.
      {"", "TvFmt_Video_Standard", SettingsValue::FromString("bogus"), -1},
      {"", "TvFmt_Video_Standard", SettingsValue::FromString("VS_FORCENTSC"), vs_forcentsc},
      {"img_processing", "padding_method", SettingsValue::FromString("IPM_SIDEWAYS"), -1},
      {"Stt_TypeSettings\\Item0", "Align", SettingsValue::FromString("STTA_NOWHERE"), -1},
      {"", "Burn_SAO_Options", SettingsValue::FromString("4294967297"), -1},
      {"", "Burn_SAO_Options", SettingsValue::FromString("sao"), -1},
      {"", "Burn_SAO_Options", SettingsValue::FromString("3"), 3},
      {"", "Enc_target_size", SettingsValue::FromString("4294967496"), -1},
      {"", "Enc_target_size", SettingsValue::FromString("8100"), 8100},
      {"", "Burn_Writer", SettingsValue::FromString("4294967361"), -1},
      {"", "mt_min_dec_slice", SettingsValue::FromString("4294967356"), -1},
  };
  const std::string settings = std::string(kProductKey) + "\\settings";
  for (const Case& c : cases) {
    const bool past = c.within < 0;
    SCOPED_TRACE(std::string(c.name) + (past ? " past its range" : " within it"));
    MemorySettingsStore store;
    PlatformKeyValueStore kv(store);
    const std::string key = *c.key ? settings + "\\" + c.key : settings;
    store.CreateKey(SettingsRoot::CurrentUser, key);
    store.WriteValue(SettingsRoot::CurrentUser, key, c.name, c.stored);
    if (std::string(c.key).starts_with("Stt_TypeSettings"))
      store.WriteValue(SettingsRoot::CurrentUser, settings + "\\Stt_TypeSettings", "Count",
                       SettingsValue::FromDword(1));
    test::LogCapture log;
    TLumveroSettings s("/opt/quivanda", kv);
    s.Load();
    TLumveroSettings defaults("/opt/quivanda", kv);
    EXPECT_EQ(StoredValueOf(s, c.key, c.name), past ? StoredValueOf(defaults, c.key, c.name) : c.within);
    EXPECT_EQ(log.count_containing(std::string(c.name) + "\" is "), past ? 1 : 0);
    EXPECT_EQ(log.count_containing(" is used"), past ? 1 : 0);
  }
}

// A stored word that is none of a yes-or-no setting's words, and a stored language that names
// no language, load as the default with a warning that names the value; a known word or
// language loads as it is, without one.
TEST(Settings, AStoredWordThatNamesNoneOfItsValuesLoadsAsTheDefaultWithAWarning)
{
  struct Case
  {
    const char* name;
    const char* stored;
    const char* warning; // empty: loads as stored, without one
  };
  const Case cases[] = {
      {"Burn_On_Dvd", "maybe",
       "The stored value \"maybe\" of \"settings\\Burn_On_Dvd\" is none of the values it takes: TRUE is "
       "used"},
      {"Burn_On_Dvd", "no", ""},
      {"Aud_default_language", "klingon",
       "The stored value \"klingon\" of \"settings\\Aud_default_language\" is none of the values it takes: "},
      {"Stt_default_language", "xq",
       "The stored value \"xq\" of \"settings\\Stt_default_language\" is none of the values it takes: "},
      {"Aud_default_language", "fi", ""},
      {"Stt_default_language", "hun", ""},
  };
  const std::string settings = std::string(kProductKey) + "\\settings";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.stored);
    MemorySettingsStore store;
    PlatformKeyValueStore kv(store);
    store.CreateKey(SettingsRoot::CurrentUser, settings);
    store.WriteValue(SettingsRoot::CurrentUser, settings, c.name, SettingsValue::FromString(c.stored));
    test::LogCapture log;
    TLumveroSettings s("/opt/quivanda", kv);
    s.Load();
    const TLumveroSettings defaults("/opt/quivanda", kv);
    const PropInfo* p = FindProp(s.Props(), c.name);
    ASSERT_NE(p, nullptr);
    const std::string bad = c.warning;
    if (bad.empty()) {
      EXPECT_NE(p->get(s), p->get(defaults));
      EXPECT_EQ(log.count_containing(c.name), 0);
    } else {
      EXPECT_EQ(p->get(s), p->get(defaults));
      EXPECT_EQ(log.count_containing(c.name), 1);
      EXPECT_EQ(log.count_containing(bad), 1);
    }
  }
}

} // namespace
} // namespace qv
