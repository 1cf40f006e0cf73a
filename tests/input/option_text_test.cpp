/*
 * The tests run the avoption text functions and the rc_override text functions against hand-built
 * data. Option tests read and write a small struct through a table of AVOption entries, so each
 * supported type passes through the same set, get and describe calls. FFmpeg's own av_opt_set is
 * the reference for flag arithmetic, while the other expected results are written out as text or
 * numbers. A struct gets its class pointer first and its defaults second, because FFmpeg finds the
 * table through that pointer.
 */
#include "input/option_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {
namespace {

// A structure described by options, as codec and format contexts are.
struct Settings
{
  // FFmpeg's option functions take the struct's address and read an AVClass pointer from its
  // start, so this must stay the first member.
  const AVClass* cls;
  int flags;
  int level;
  std::int64_t big;
  double gain;
  float ratio;
  char* name;
  AVRational rate;
  std::uint8_t* blob;
  // For a binary option FFmpeg keeps the length in an int directly after the data pointer, so this
  // member must directly follow blob.
  int blob_len;
};

// These two bits appear as the E and the V in the "{E...V.}" of the expected descriptions.
constexpr int EV = AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM;
// Entries of type CONST hold no storage: they name values for the option that shares their unit
// string, such as "flags" or "level". The default of 5 is fast (1) plus loop (4). The empty last
// entry ends the table, and both FFmpeg and Holder::option stop at its null name.
const AVOption kOptions[] = {
    {"flags",
     "feature switches",
     offsetof(Settings, flags),
     AV_OPT_TYPE_FLAGS,
     {.i64 = 5},
     0,
     INT_MAX,
     EV,
     "flags"},
    {"fast", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, EV, "flags"},
    {"gray", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, EV, "flags"},
    {"loop", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 4}, INT_MIN, INT_MAX, EV, "flags"},
    {"level",
     nullptr,
     offsetof(Settings, level),
     AV_OPT_TYPE_INT,
     {.i64 = 3},
     -1,
     10,
     AV_OPT_FLAG_DECODING_PARAM,
     "level"},
    {"auto", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = -1}, INT_MIN, INT_MAX, 0, "level"},
    {"big",
     nullptr,
     offsetof(Settings, big),
     AV_OPT_TYPE_INT64,
     {.i64 = 0},
     double(INT64_MIN),
     double(INT64_MAX),
     0,
     nullptr},
    {"gain",
     "amplification",
     offsetof(Settings, gain),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 1.5},
     0,
     10,
     AV_OPT_FLAG_AUDIO_PARAM,
     nullptr},
    {"ratio",
     nullptr,
     offsetof(Settings, ratio),
     AV_OPT_TYPE_FLOAT,
     {.dbl = 0.5},
     -FLT_MAX,
     FLT_MAX,
     0,
     nullptr},
    {"name",
     nullptr,
     offsetof(Settings, name),
     AV_OPT_TYPE_STRING,
     {.str = "abc"},
     0,
     0,
     AV_OPT_FLAG_SUBTITLE_PARAM,
     nullptr},
    {"rate", nullptr, offsetof(Settings, rate), AV_OPT_TYPE_RATIONAL, {.dbl = 25}, 0, INT_MAX, 0, nullptr},
    {"blob", nullptr, offsetof(Settings, blob), AV_OPT_TYPE_BINARY, {.str = nullptr}, 0, 0, 0, nullptr},
    {},
};
AVClass MakeClass()
{
  AVClass c{};
  c.class_name = "Settings";
  c.item_name = av_default_item_name;
  c.option = kOptions;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass kClass = MakeClass();

struct Holder
{
  Holder()
  {
    // The class pointer has to be in place before the defaults are set, since av_opt_set_defaults
    // reaches the table through it.
    s.cls = &kClass;
    av_opt_set_defaults(&s);
  }
  // Releases what the options own on the heap, here the name string and the blob.
  ~Holder() { av_opt_free(&s); }
  static const AVOption& option(const char* name)
  {
    // An unknown name ends on the terminating entry, so the caller gets an option with a null name
    // instead of a failure.
    const AVOption* o = kOptions;
    while (o->name && std::strcmp(o->name, name) != 0)
      ++o;
    return *o;
  }
  Settings s{};
};

TEST(OptionText, FlagsCombineAsFFmpegCombinesThem)
{
  // The starting value is 5. "-4+2" clears 4, leaving 1, then adds 2, giving 3; "gray" without a
  // sign replaces the whole value with 2.
  for (const char* text :
       {"+gray", "-fast", "gray", "-loop+gray", "-4+2", "fast+gray", "+gray-fast-loop", "6"}) {
    Holder ours, theirs;
    ASSERT_TRUE(avoption::set_value(ours.option("flags"), &ours.s, text)) << text;
    ASSERT_EQ(av_opt_set(&theirs.s, "flags", text, 0), 0) << text;
    EXPECT_EQ(ours.s.flags, theirs.s.flags) << text;
  }
}

TEST(OptionText, ValuesAreCombinedAndStored)
{
  Holder h;
  // Signed text is relative to the current value: with level at 3, "+2" gives 5 and "-1" gives 2.
  // Reading stops at ";" or at a blank before a sign, so "4;9" is 4 and "2 +5" is 2. "1Gi+1" is
  // 1073741824 + 1, and the odd last hex digit of "0a0B1" is dropped.
  const struct
  {
    const char* option;
    const char* text;
    const char* want; // get_value with the default included
  } cases[] = {
      {"level", "max", "max"},
      {"level", "min", "auto"},
      {"level", "default", "3"},
      {"level", "auto", "auto"},
      {"level", "4;9", "4"},
      {"level", "  \"7\" ", "7"},
      {"level", "+2", "5"},
      {"level", "-1", "2"},
      {"level", "2 +5", "2"},
      {"big", "2.5k", "2500"},
      {"big", "1Gi+1", "1073741825"},
      {"gain", "2.25", "2.250"},
      {"gain", "-0.25", "1.250"},
      {"ratio", "1/8", "0.125"},
      {"rate", "30000/1001", "30000/1001"},
      {"rate", "default", "25/1"},
      {"name", "\"hello world\"", "hello world"},
      {"blob", "0a0B1", "0A0B"},
  };
  for (const auto& c : cases) {
    // A new struct for each row keeps the relative cases starting from the defaults.
    Holder fresh;
    EXPECT_TRUE(avoption::set_value(fresh.option(c.option), &fresh.s, c.text)) << c.option << " " << c.text;
    EXPECT_EQ(avoption::get_value(fresh.option(c.option), &fresh.s, true), c.want)
        << c.option << " " << c.text;
  }

  // Nothing applied: nothing changes.
  for (const char* text : {"", "   ", "nonsense", "+", "(1"}) {
    EXPECT_FALSE(avoption::set_value(h.option("level"), &h.s, text)) << text;
    EXPECT_EQ(h.s.level, 3);
  }
  EXPECT_FALSE(avoption::set_value(h.option("blob"), &h.s, "zz"));
  // A named constant has no field of its own; its offset of 0 is that of cls, so a write here
  // would overwrite the class pointer.
  EXPECT_FALSE(avoption::set_value(h.option("fast"), &h.s, "1"));
  // Values past the field's range stop at its ends.
  EXPECT_TRUE(avoption::set_value(h.option("level"), &h.s, "1T"));
  // The limit is that of the int field, not the option's declared maximum of 10.
  EXPECT_EQ(h.s.level, INT_MAX);

  // Blanks around the name and the "=" are accepted, but another option's name or a missing "=" is
  // refused.
  EXPECT_TRUE(avoption::set_option(h.option("level"), &h.s, " level = 6"));
  EXPECT_EQ(h.s.level, 6);
  EXPECT_FALSE(avoption::set_option(h.option("level"), &h.s, "gain=6"));
  EXPECT_FALSE(avoption::set_option(h.option("level"), &h.s, "level"));
}

TEST(OptionText, ValueTextNamesConstantsAndLeavesDefaultsOut)
{
  Holder h;
  const AVOption& flags = h.option("flags");
  EXPECT_EQ(avoption::get_value(flags, &h.s, false), "");
  EXPECT_EQ(avoption::get_option(flags, &h.s, true), "flags=+fast-gray+loop");
  // 3 is fast plus gray, against a default of fast plus loop. Only the differing bits are written,
  // so gray appears with a plus, loop with a minus, and fast is left out.
  h.s.flags = 3;
  EXPECT_EQ(avoption::get_value(flags, &h.s, false), "+gray-loop");
  EXPECT_EQ(avoption::get_value(h.option("fast"), &h.s, true), "");
  h.s.level = -1;
  EXPECT_EQ(avoption::get_value(h.option("level"), &h.s, false), "auto");
  EXPECT_TRUE(avoption::is_min(h.option("level"), &h.s));
  EXPECT_FALSE(avoption::is_max(h.option("level"), &h.s));
  EXPECT_TRUE(avoption::is_default(h.option("gain"), &h.s));
  EXPECT_TRUE(avoption::is_default(h.option("rate"), &h.s));
  EXPECT_TRUE(avoption::is_default(h.option("name"), &h.s));
  // av_freep also sets the pointer to null, and a null string does not count as equal to the
  // default "abc".
  av_freep(&h.s.name);
  EXPECT_FALSE(avoption::is_default(h.option("name"), &h.s));
}

TEST(OptionText, Descriptions)
{
  Holder h;
  // A range is printed for level and rate, but not for big and ratio, whose bounds are those of
  // their types. The spelling "avrationnal" is part of the expected output.
  const struct
  {
    const char* option;
    const char* text;
  } cases[] = {
      {"flags", "'flags' <flags>=0x00000005 - feature switches {E...V.}"},
      {"fast", "'fast' <flag of flags>=0x00000001 {E...V.}"},
      {"level", "'level' <integer>=3 [-1..10] {.D....}"},
      {"big", "'big' <int64>=0 {......}"},
      {"gain", "'gain' <double>=1.5 [0..10] - amplification {...A..}"},
      {"ratio", "'ratio' <float>=0.5 {......}"},
      {"name", "'name' <string>=\"abc\" {.....S}"},
      {"rate", "'rate' <avrationnal>=25 [0..2147483647] {......}"},
      {"blob", "'blob' <binary> {......}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(avoption::getdescription(h.option(c.option)), c.text);
  EXPECT_TRUE(avoption::has_limit(h.option("level")));
  EXPECT_FALSE(avoption::has_limit(h.option("big")));
  EXPECT_FALSE(avoption::has_limit(h.option("flags")));
  EXPECT_EQ(avoption::getdescription(AVOption{}), "");
}

TEST(RateControlOverride, TextBothWays)
{
  const RcOverride r{10, 250, 4, 1.25f};
  EXPECT_EQ(rc_override::AsString_explicit(r), "start_frame=10 end_frame=250 qscale=4 quality_factor=1.250");
  EXPECT_EQ(rc_override::ToText(r), rc_override::AsString_explicit(r));
  EXPECT_EQ(rc_override::AsString_implicit(r), "(10, 250, 4, 1.250000)");
  // The third text shows that keys match in either case and in a different order, and that a
  // decimal comma is read like a point.
  for (const std::string& text : {rc_override::AsString_explicit(r), rc_override::AsString_implicit(r),
                                  std::string("QSCALE=4 Quality_Factor=1,25 End_Frame=250 start_frame=10")}) {
    const RcOverride back = rc_override::FromText(text);
    EXPECT_EQ(back.start_frame, 10) << text;
    EXPECT_EQ(back.end_frame, 250) << text;
    EXPECT_EQ(back.qscale, 4) << text;
    EXPECT_FLOAT_EQ(back.quality_factor, 1.25f) << text;
  }
  // Keys that are absent leave their fields at zero, and a number too large for an int stops at
  // INT_MAX.
  const RcOverride partial = rc_override::FromText("end_frame=-7 qscale=99999999999999");
  EXPECT_EQ(partial.start_frame, 0);
  EXPECT_EQ(partial.end_frame, -7);
  EXPECT_EQ(partial.qscale, INT_MAX);
  EXPECT_EQ(partial.quality_factor, 0.0f);
  // A list shorter than four values fills the fields from the left and leaves the rest at zero.
  const RcOverride shortList = rc_override::FromText("( 1 , 2 )");
  EXPECT_EQ(std::make_pair(shortList.start_frame, shortList.end_frame), std::make_pair(1, 2));
  EXPECT_EQ(shortList.qscale, 0);
}

} // namespace
} // namespace qv
