// Stored layout of persistent objects: XML, INI and settings-store back ends.
#include "common/log_capture.h"
#include "common/test_folder.h"
#include "project/extended_float.h"
#include "project/ini_storage.h"
#include "project/registry_storage.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace qv {
namespace {

// Stores objects through XML, INI and key-value back ends and checks both what is written and what
// comes back. The objects describe themselves with property tables: a storage walks a table to
// write values under a path, and walks it again to hand stored values to the setters. Collections
// nest inside that walk, so reading also has to create items. Some tests pin the exact text or
// value types, while others feed in hand-made or altered documents to fix how odd, missing or
// wrongly typed values are treated. The tests share only constants and helpers; each builds its
// own storages and objects.
const std::vector<std::string> kFormats{"af_automatic", "af_ac3_6ch", "af_ac3_2ch", "af_mpeg_2ch"};
// A name's position is its bit: fsBold is 1, fsItalic 2, fsUnderline 4 and fsStrikeOut 8.
// Reordering the list changes the meaning of the masks used below.
const std::vector<std::string> kStyles{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

class Leaf : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  std::string name;
  // Must agree with the 255 given to Default in the table. The XML layout leaves out an Alpha of
  // 255, so an item stored without one has to come back as 255.
  int alpha = 255;
  const PropTable& Props() const override
  {
    // Built once, on the first call, and shared by all Leaf objects. The accessors therefore
    // capture nothing and get the object as an argument.
    static const PropTable t = PropBuilder<Leaf>()
                                   .Str(
                                       "name", [](const Leaf& o) { return o.name; },
                                       [](Leaf& o, const std::string& v) { o.name = v; })
                                   .Int(
                                       "Alpha", [](const Leaf& o) { return o.alpha; },
                                       [](Leaf& o, std::int64_t v) { o.alpha = int(v); })
                                   .Default(std::int64_t{255})
                                   .Done();
    return t;
  }
  void AssignTo(CollectionItem& d) const override
  {
    // The cast to a reference throws std::bad_cast when the target is no Leaf, before any field
    // has been changed.
    auto& l = dynamic_cast<Leaf&>(d);
    l.name = name;
    l.alpha = alpha;
  }
};

class Leaves : public Collection
{
public:
  // A property of the list itself, not of an item; in the XML layout it comes after the items and
  // Count.
  std::string title;
  const PropTable& Props() const override
  {
    static const PropTable t = PropBuilder<Leaves>()
                                   .Str(
                                       "title", [](const Leaves& o) { return o.title; },
                                       [](Leaves& o, const std::string& v) { o.title = v; })
                                   .Done();
    return t;
  }

protected:
  // The tests cast the result of Add to Leaf without a check, which holds only while this creates
  // Leaf items.
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<Leaf>(this); }
};

// One object with a property of every kind; `log` records the setters in the order they run.
class Sample : public Persistent
{
public:
  std::string text;
  bool flag = false;
  // An index into kFormats: 2 is stored as af_ac3_2ch.
  int format = 0;
  int styles = 0;
  // Stored as a signed 32-bit number: 0xFF000000 is 4278190080, less 4294967296 gives -16777216.
  // The setter's cast to uint32_t turns that back into the same bits.
  std::uint32_t colour = 0xFF000000;
  double rate = 0;
  // This value and the 4300 of size are repeated in the table through Initial; keep each pair
  // equal, since a value is judged changed or not against what the table says.
  float stretch = 1.0f;
  std::int64_t size = 4300;
  std::int64_t delay = 0;
  // The table hands out this member's address, so a read fills the list in place.
  Leaves leaves;
  // Only the setters of text, flag, format and size add to it, each after assigning its value.
  std::vector<std::string> log;

  const PropTable& Props() const override
  {
    // The order of the entries is the order of the stored values, so moving one changes the
    // expected XML and INI texts.
    static const PropTable t =
        PropBuilder<Sample>()
            .Str(
                "text", [](const Sample& o) { return o.text; },
                [](Sample& o, const std::string& v) { o.text = v, o.log.push_back("text"); })
            .Bool(
                "flag", [](const Sample& o) { return o.flag; },
                [](Sample& o, bool v) { o.flag = v, o.log.push_back("flag"); })
            .Enum(
                "format", kFormats, [](const Sample& o) { return o.format; },
                [](Sample& o, int v) { o.format = v, o.log.push_back("format"); })
            .Set(
                "Style", kStyles, [](const Sample& o) { return o.styles; },
                [](Sample& o, int v) { o.styles = v; })
            .Int(
                "colour", [](const Sample& o) { return o.colour; },
                [](Sample& o, std::int64_t v) { o.colour = std::uint32_t(v); })
            .Float(
                "rate", FloatSize::Double, [](const Sample& o) { return o.rate; },
                [](Sample& o, double v) { o.rate = v; })
            .Float(
                "stretch", FloatSize::Single, [](const Sample& o) { return o.stretch; },
                [](Sample& o, double v) { o.stretch = float(v); })
            .Initial(1.0)
            .Int64(
                "size", [](const Sample& o) { return o.size; },
                [](Sample& o, std::int64_t v) { o.size = v, o.log.push_back("size"); })
            .Initial(std::int64_t{4300})
            .Int64(
                "delay", [](const Sample& o) { return o.delay; },
                [](Sample& o, std::int64_t v) { o.delay = v; })
            .Coll("leaves", [](Sample& o) { return &o.leaves; })
            .Done();
    return t;
  }
};

XmlStorage ProjectWriter()
{
  XmlStorage x("Project");
  x.options.store_default_values = false;
  // Makes flags and set members come out as -1 and 0 instead of words.
  x.options.boolean_as_string = false;
  return x;
}

TEST(ExtendedFloat, EncodesAndDecodesExactly)
{
  // Ten bytes, lowest first. 25 is 1.5625 * 2^4: the exponent 16383 + 4 is 0x4003, written 03 40,
  // and the mantissa with its explicit leading one begins with C8.
  EXPECT_EQ(ExtendedHex(25.0), "00000000000000C80340");
  EXPECT_EQ(ExtendedHex(0.0), "00000000000000000000");
  EXPECT_EQ(ExtendedHex(-1.0), "0000000000000080FFBF");
  // Exact equality is fair because the 64-bit mantissa holds all 53 bits of a double. 1e-310 is
  // included as a subnormal double, below the normal range.
  for (double v : {25.0, 0.1, -3.75, 1e-310, 1e300, 29.97002997002997, 1.0 / 3.0}) {
    auto back = ParseExtendedHex(ExtendedHex(v));
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(*back, v);
  }
  EXPECT_TRUE(std::isinf(*ParseExtendedHex(ExtendedHex(INFINITY))));
  // Eighteen digits are only nine bytes; a short text is refused, not padded.
  EXPECT_FALSE(ParseExtendedHex("00000000000000C803"));
  // An extended value beyond double precision rounds to nearest: 1 + 2^-60 -> 1.
  EXPECT_EQ(*ParseExtendedHex("0800000000000080FF3F"), 1.0);
}

TEST(ExtendedFloat, DecimalTextAcceptsBothSeparators)
{
  EXPECT_EQ(FloatToText(25.0, false), "25");
  // The true asks for single precision. Widened to double, 0.1f is about 0.100000001490116, and
  // those extra digits must not show.
  EXPECT_EQ(FloatToText(0.1f, true), "0.1");
  EXPECT_EQ(*TextToFloat("2,5"), 2.5);
  EXPECT_EQ(*TextToFloat("2.5"), 2.5);
  EXPECT_FALSE(TextToFloat("abc"));
}

TEST(XmlStore, WritesTheExactLayout)
{
  Sample s;
  // Holds two-, three- and four-byte UTF-8 sequences beside markup characters. Each code point
  // must become one character reference, not one per byte.
  s.text = "Caf\xC3\xA9 & \"Tea\" <\xE4\xB8\xAD> \xF0\x9F\x98\x80";
  s.flag = true;
  s.format = 2;
  s.styles = 1 | 4;
  s.rate = 25.0;
  s.stretch = 0; // differs from the constructor's 1.0: must be kept
  s.size = 0;    // likewise (4300 at construction)
  s.delay = 0;   // zero like a fresh object: left out
  // The first item differs from a fresh Leaf only in its name and the second only in alpha, so
  // each stored item shows just one element.
  auto* a = static_cast<Leaf*>(s.leaves.Add());
  a->name = "a";
  auto* b = static_cast<Leaf*>(s.leaves.Add());
  b->alpha = 7;
  s.leaves.title = "t";
  XmlStorage x = ProjectWriter();
  x.WriteObject("segments", s);
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
      "<Project>\r\n"
      "  <segments>\r\n"
      "    <text>Caf&#xe9; &amp; &quot;Tea&quot; &lt;&#x4e2d;&gt; &#x1f600;</text>\r\n"
      "    <flag>-1</flag>\r\n"
      "    <format>af_ac3_2ch</format>\r\n"
      "    <Style>\r\n"
      "      <fsBold>-1</fsBold>\r\n"
      "      <fsItalic>0</fsItalic>\r\n"
      "      <fsUnderline>-1</fsUnderline>\r\n"
      "      <fsStrikeOut>0</fsStrikeOut>\r\n"
      "    </Style>\r\n"
      "    <colour>-16777216</colour>\r\n"
      "    <rate>00000000000000C80340</rate>\r\n"
      "    <stretch>00000000000000000000</stretch>\r\n"
      "    <size>0</size>\r\n"
      "    <leaves>\r\n"
      "      <Item0>\r\n"
      "        <name>a</name>\r\n"
      "      </Item0>\r\n"
      "      <Item1>\r\n"
      "        <Alpha>7</Alpha>\r\n"
      "      </Item1>\r\n"
      "      <Count>2</Count>\r\n"
      "      <title>t</title>\r\n"
      "    </leaves>\r\n"
      "  </segments>\r\n"
      "</Project>\r\n";
  EXPECT_EQ(x.ToText(), expected);

  // The file is ASCII and well-formed for an outside checker.
  const std::string file = (test::TestFolder() / "m1_layout.xml").string();
  ASSERT_TRUE(x.SaveToFile(file));
  // Needs xmllint on the search path; an exit status of 0 means it could parse the file.
  EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);

  Sample r;
  // The name given here differs from the file's root, Project, and yet the path "segments" is
  // found: paths start below whatever root was loaded.
  XmlStorage in("x");
  ASSERT_TRUE(in.LoadFromFile(file));
  in.ReadObject("segments", r);
  EXPECT_EQ(r.text, s.text);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.format, 2);
  EXPECT_EQ(r.styles, 5);
  EXPECT_EQ(r.colour, 0xFF000000u);
  EXPECT_EQ(r.rate, 25.0);
  EXPECT_EQ(r.stretch, 0.0f);
  EXPECT_EQ(r.size, 0);
  // Stops the test on a wrong count, because the lines below reach into items 0 and 1.
  ASSERT_EQ(r.leaves.Count(), 2);
  EXPECT_EQ(r.leaves.ItemAs<Leaf>(0)->name, "a");
  EXPECT_EQ(r.leaves.ItemAs<Leaf>(0)->alpha, 255);
  EXPECT_EQ(r.leaves.ItemAs<Leaf>(1)->alpha, 7);
  EXPECT_EQ(r.leaves.title, "t");
  // Setters run in stored order, also for values absent from the file (delay, here).
  EXPECT_EQ(r.log, (std::vector<std::string>{"text", "flag", "format", "size"}));
}

TEST(XmlStore, ReadsLeniently)
{
  struct Case
  {
    const char* flag;
    const char* format;
    const char* colour;
    bool want_flag;
    int want_format;
    std::uint32_t want_colour;
  };
  const Case cases[] = {
      {"-1", "af_ac3_2ch", "5", true, 2, 5},
      // Enum by number; an integer that is no number is none of its values: the value stays.
      {"1", "2", "abc", true, 2, 0xFF000000},
      {"True", "AF_AC3_6CH", "-16777216", true, 1, 0xFF000000},
      {"abc", "no_such_format", "12", false, 3, 12}, // unknown name: the value stays
      {"0", "", "0", false, 3, 0},
      // A number past the names is none of them: the value stays, and the log says so (as it
      // does for a word that names none of them).
      {"0", "4", "0", false, 3, 0},
      {"0", "-1", "0", false, 3, 0},
  };
  for (const auto& c : cases) {
    // Created anew for each case, and before the read, so that the count covers this case's
    // messages alone.
    test::LogCapture log;
    XmlStorage x("r");
    const std::string doc = std::string("<r><segments><flag>") + c.flag + "</flag><format>" + c.format +
                            "</format><colour>" + c.colour + "</colour></segments></r>";
    ASSERT_TRUE(x.LoadFromText(doc));
    Sample s;
    // Differs from the 0 of a fresh Sample, so a value that stayed can be told from one that was
    // reset.
    s.format = 3;
    x.ReadObject("segments", s);
    EXPECT_EQ(s.flag, c.want_flag) << c.flag;
    EXPECT_EQ(s.format, c.want_format) << c.format;
    EXPECT_EQ(s.colour, c.want_colour) << c.colour;
    EXPECT_EQ(s.leaves.Count(), 0);
    // Only numbers outside 0 to 3 give this message; the unknown word and the empty text must not.
    const bool past = std::string(c.format) == "4" || std::string(c.format) == "-1";
    EXPECT_EQ(log.count_containing(std::string("The stored value ") + c.format +
                                   " of \"segments\\format\" is out of range: af_mpeg_2ch is used"),
              past ? 1 : 0)
        << c.format;
  }
}

TEST(XmlStore, Int64MustBeANumberAndSurrogatePairsJoin)
{
  XmlStorage x("r");
  // The two references are the halves of one character: 0x10000 + 0x3D * 0x400 + 0x200 is 0x1F600.
  // The third is decimal for U+00E9.
  ASSERT_TRUE(x.LoadFromText("<r><s><size>4300</size><text>&#xd83d;&#xde00;&#233;</text></s></r>"));
  Sample s;
  x.ReadObject("s", s);
  EXPECT_EQ(s.size, 4300);
  EXPECT_EQ(s.text, "\xF0\x9F\x98\x80\xC3\xA9");
  ASSERT_TRUE(x.LoadFromText("<r><s><size>43x</size></s></r>"));
  // Stricter than the 32-bit colour, where the text "abc" merely leaves the value as it was.
  EXPECT_THROW(x.ReadObject("s", s), StorageError);
  EXPECT_THROW(XmlElementName("a b"), StorageError);
  EXPECT_EQ(XmlElementName("a/b"), "a_b");
}

TEST(XmlStore, ShorterListReplacesLongerAndMissingCountKeepsList)
{
  XmlStorage x = ProjectWriter();
  Sample five;
  // None of the values 0 to 4 equals the default 255, so each item has an Alpha to store.
  for (int i = 0; i < 5; ++i)
    static_cast<Leaf*>(five.leaves.Add())->alpha = i;
  x.WriteObject("s", five);
  Sample three;
  for (int i = 0; i < 3; ++i)
    static_cast<Leaf*>(three.leaves.Add())->alpha = i;
  // Goes to the same path as the longer list; Item3 and Item4 would linger if the write only
  // overwrote what it has.
  x.WriteObject("s", three);
  EXPECT_EQ(x.ReadText("s\\leaves\\Count"), "3");
  EXPECT_TRUE(x.ValueExists("s\\leaves\\Item2"));
  EXPECT_FALSE(x.ValueExists("s\\leaves\\Item3"));
  EXPECT_FALSE(x.ValueExists("s\\leaves\\Item4"));

  Sample keep;
  // Gives the list something to lose: a document without leaves keeps this item, while a stored
  // Count of 0 removes it.
  keep.leaves.Add();
  XmlStorage none("r");
  ASSERT_TRUE(none.LoadFromText("<r><s><text>x</text></s></r>"));
  none.ReadObject("s", keep);
  EXPECT_EQ(keep.leaves.Count(), 1);
  XmlStorage zero("r");
  ASSERT_TRUE(zero.LoadFromText("<r><s><leaves><Count>0</Count></leaves></s></r>"));
  zero.ReadObject("s", keep);
  EXPECT_EQ(keep.leaves.Count(), 0);
}

TEST(IniStore, TemplateLayout)
{
  Sample s;
  // Blanks at both ends make the writer add quotes, which the read below has to take off again.
  s.text = " padded ";
  s.rate = 25.0;
  s.stretch = 0.5f;
  s.flag = true;
  // An untouched item has nothing to store and gets no section; Count=1 alone must bring it back.
  s.leaves.Add();
  IniStorage ini;
  ini.WriteObject("QWT", s);
  const std::string expected = "[QWT]\r\n"
                               "text=\" padded \"\r\n"
                               "flag=TRUE\r\n"
                               "format=af_automatic\r\n"
                               "colour=-16777216\r\n"
                               "rate=25\r\n"
                               "stretch=0.5\r\n"
                               "size=4300\r\n"
                               "\r\n"
                               "[QWT\\Style]\r\n"
                               "fsBold=FALSE\r\n"
                               "fsItalic=FALSE\r\n"
                               "fsUnderline=FALSE\r\n"
                               "fsStrikeOut=FALSE\r\n"
                               "\r\n"
                               "[QWT\\leaves]\r\n"
                               "Count=1\r\n"
                               "\r\n";
  EXPECT_EQ(ini.ToText(), expected);

  IniStorage in;
  std::string old_locale = expected;
  // The 7 is the length of "rate=25"; the rest of the line, its line end, stays in place.
  old_locale.replace(old_locale.find("rate=25"), 7, "rate=2,5");
  // Puts a UTF-8 byte order mark before the first section header, which must still be recognised.
  in.LoadFromText("\xEF\xBB\xBF" + old_locale);
  Sample r;
  in.ReadObject("QWT", r);
  EXPECT_EQ(r.text, " padded ");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.rate, 2.5); // comma written by an old locale
  EXPECT_EQ(r.stretch, 0.5f);
  EXPECT_EQ(r.leaves.Count(), 1);
}

TEST(RegistryStore, TypedValuesAndFullWrite)
{
  MemoryKeyValueStore kv;
  RegistryStorage reg(kv, "Software\\qel\\QuivandaDvd\\4.0");
  Sample s;
  s.delay = 0;
  s.text = "";
  reg.WriteObject("settings", s);
  // Asks in lower case for a key written in mixed case: key names are matched without regard to
  // case.
  auto flag = kv.Get("software\\qel\\quivandadvd\\4.0\\settings", "flag");
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->type, StoredValue::Type::String);
  EXPECT_EQ(flag->text, "FALSE");
  EXPECT_EQ(kv.Get("Software\\qel\\QuivandaDvd\\4.0\\settings", "colour")->type, StoredValue::Type::Dword);
  // The same ten-byte form that XML spells as twenty hex digits, here kept as raw bytes.
  EXPECT_EQ(kv.Get("Software\\qel\\QuivandaDvd\\4.0\\settings", "rate")->binary.size(), 10u);
  // Everything is written, empty texts and zero Int64 values too.
  EXPECT_TRUE(kv.Get("Software\\qel\\QuivandaDvd\\4.0\\settings", "text"));
  EXPECT_EQ(kv.Get("Software\\qel\\QuivandaDvd\\4.0\\settings", "delay")->text, "0");

  Sample changed;
  changed.rate = 3.5;
  reg.WriteObject("settings", changed);
  Sample r;
  reg.ReadObject("settings", r);
  EXPECT_EQ(r.rate, 3.5);
  StoredValue bad;
  bad.type = StoredValue::Type::Binary;
  // Swaps the number for a value of binary type; the read must throw instead of keeping the old
  // colour.
  kv.Put("Software\\qel\\QuivandaDvd\\4.0\\settings", "colour", bad);
  EXPECT_THROW(reg.ReadObject("settings", r), StorageError);
}

TEST(StoragePaths, Concatenation)
{
  // Doubled separators shrink to one, and the join gets exactly one.
  EXPECT_EQ(ConcatPaths("a\\\\b\\", "\\c"), "a\\b\\c");
  // The leading separator is dropped and ".." takes away b, the last part of the first path.
  EXPECT_EQ(ConcatPaths("\\a\\b", "..\\c"), "a\\c");
  EXPECT_EQ(ConcatPaths("", "x"), "x");
}

} // namespace
} // namespace qv
