// Stored numbers and words the readers must not trust: list counts far beyond the items
// stored, codec ids that name no codec, choices and numbers a property does not take.
#include "common/log_capture.h"
#include "project/codec_ids.h"
#include "project/ini_storage.h"
#include "project/registry_storage.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {
namespace {

class Leaf : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  std::string name;
  const PropTable& Props() const override
  {
    static const PropTable t = PropBuilder<Leaf>()
                                   .Str(
                                       "name", [](const Leaf& o) { return o.name; },
                                       [](Leaf& o, const std::string& v) { o.name = v; })
                                   .Done();
    return t;
  }
};

class Leaves : public Collection
{
protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<Leaf>(this); }
};

struct Backend
{
  const char* name;
  std::function<std::unique_ptr<AppStorage>()> make;
};

class ListCount : public ::testing::TestWithParam<Backend>
{
};

// "list" with the given Count and items stored at the given indexes.
void Store(AppStorage& s, std::int32_t count, const std::set<int>& stored)
{
  for (int i : stored)
    s.WriteText("list\\Item" + std::to_string(i) + "\\name", "n" + std::to_string(i));
  s.WriteIntegerValue("list\\Count", count);
}

TEST_P(ListCount, ItemsAreReadByWhatIsStored)
{
  std::set<int> hundred;
  for (int i = 0; i < 100; ++i)
    hundred.insert(i);
  struct Case
  {
    const char* what;
    std::int32_t count;
    std::set<int> stored;
    int items; // -1: refused
  };
  const Case cases[] = {
      {"all stored", 3, {0, 1, 2}, 3},
      {"a default item between stored ones", 3, {0, 2}, 3},
      {"only default items", 2, {}, 2},
      {"many stored", 100, hundred, 100},
      {"65535 claimed, one stored", 65535, {0}, -1},
      {"2147483647 claimed, three stored", 2147483647, {0, 1, 2}, -1},
      {"2147483647 claimed, a hundred stored", 2147483647, hundred, -1},
      {"negative count", -5, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto storage = GetParam().make();
    Store(*storage, c.count, c.stored);
    Leaves leaves;
    if (c.items < 0) {
      EXPECT_THROW(storage->ReadCollection("list", leaves), StorageError);
      continue;
    }
    ASSERT_NO_THROW(storage->ReadCollection("list", leaves));
    ASSERT_EQ(leaves.Count(), c.items);
    for (int i = 0; i < c.items; ++i)
      EXPECT_EQ(leaves.ItemAs<Leaf>(i)->name, c.stored.count(i) ? "n" + std::to_string(i) : "") << i;
  }
}

MemoryKeyValueStore& SharedKeys()
{
  static MemoryKeyValueStore keys;
  return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ListCount,
    ::testing::Values(Backend{"Xml", [] { return std::make_unique<XmlStorage>("QuivandaDVD"); }},
                      Backend{"Ini", [] { return std::make_unique<IniStorage>(); }},
                      Backend{"Registry",
                              [] {
                                SharedKeys().DeleteKey("root");
                                return std::make_unique<RegistryStorage>(SharedKeys(), "root");
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

const std::vector<std::string> kModes{"MODE_NONE", "MODE_LOW", "MODE_HIGH"};

// A property of each kind a stored word or number may miss: a choice stored by name, a
// number with a range, a colour that uses all 32 bits, a 64-bit size with a range.
class Choices : public Persistent
{
public:
  int mode = 1;
  int level = 2;
  std::uint32_t colour = 0xFF000000;
  std::int64_t size = 4300;
  const PropTable& Props() const override
  {
    using T = Choices;
    static const PropTable t =
        PropBuilder<T>()
            .Enum(
                "mode", kModes, [](const T& o) { return o.mode; }, [](T& o, int v) { o.mode = v; })
            .Int(
                "level", [](const T& o) { return o.level; }, [](T& o, std::int64_t v) { o.level = int(v); })
            .Range(0, 4)
            .Int(
                "colour", [](const T& o) { return o.colour; },
                [](T& o, std::int64_t v) { o.colour = std::uint32_t(v); })
            .Int64(
                "size", [](const T& o) { return o.size; }, [](T& o, std::int64_t v) { o.size = v; })
            .Initial(std::int64_t{4300})
            .Range(200, 24000)
            .Done();
    return t;
  }
};

class StoredChoices : public ::testing::TestWithParam<Backend>
{
};

// A value as a hand or another program may write it, in each store: what the property takes
// loads as it is, without a word; a word that names none of its choices, a number past its
// range or past 32 bits (never the value its lower bits make) loads as the default, and the
// log names the setting, the value and the default. A 64-bit number that does not read
// refuses the file, naming the value and where it stands.
TEST_P(StoredChoices, LoadAsTheyAreOrAsTheDefaultWithAWarning)
{
  struct Case
  {
    const char* name;
    const char* stored;
    std::int64_t loads;  // -1: the file is refused
    std::string warning; // empty: none
  };
  const std::string none = " is none of the values it takes: ";
  const Case cases[] = {
      {"mode", "MODE_HIGH", 2, ""},
      {"mode", "mode_high", 2, ""},
      {"mode", "2", 2, ""},
      {"mode", "MODE_NOWHERE", 1,
       "The stored value \"MODE_NOWHERE\" of \"obj\\mode\"" + none + "MODE_LOW is used"},
      {"mode", "", 1, "The stored value \"\" of \"obj\\mode\"" + none + "MODE_LOW is used"},
      {"mode", "3", 1, "The stored value 3 of \"obj\\mode\" is out of range: MODE_LOW is used"},
      {"mode", "4294967298", 1,
       "The stored value 4294967298 of \"obj\\mode\" is out of range: MODE_LOW is used"},
      {"level", "4", 4, ""},
      {"level", "5", 2, "The stored value 5 of \"obj\\level\" is out of range: 2 is used"},
      {"level", "4294967297", 2, "The stored value 4294967297 of \"obj\\level\" is out of range: 2 is used"},
      {"level", "many", 2, "The stored value \"many\" of \"obj\\level\"" + none + "2 is used"},
      {"colour", "4278190080", 0xFF000000, ""},
      {"colour", "-16777216", 0xFF000000, ""},
      {"colour", "4294967296", 0xFF000000,
       "The stored value 4294967296 of \"obj\\colour\" is out of range: 4278190080 is used"},
      {"size", "24000", 24000, ""},
      {"size", "24001", 4300, "The stored value 24001 of \"obj\\size\" is out of range: 4300 is used"},
      {"size", "43x", -1, "The stored value \"43x\" of \"obj\\size\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.stored);
    auto storage = GetParam().make();
    storage->WriteText(std::string("obj\\") + c.name, c.stored);
    test::LogCapture log;
    Choices o;
    if (c.loads < 0) {
      try {
        storage->ReadObject("obj", o);
        ADD_FAILURE() << "read";
      } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), c.warning);
      }
      continue;
    }
    storage->ReadObject("obj", o);
    const std::map<std::string, std::int64_t> loaded{
        {"mode", o.mode}, {"level", o.level}, {"colour", std::int64_t(o.colour)}, {"size", o.size}};
    EXPECT_EQ(loaded.at(c.name), c.loads);
    EXPECT_EQ(log.count_containing(" is used"), c.warning.empty() ? 0 : 1);
    if (!c.warning.empty()) EXPECT_EQ(log.count_containing(c.warning), 1);
  }
}

MemoryKeyValueStore& ChoiceKeys()
{
  static MemoryKeyValueStore keys;
  return keys;
}

// The settings store keeps these as texts, as the settings file does with a value written as
// text ("1:4294967297").
INSTANTIATE_TEST_SUITE_P(
    Stores, StoredChoices,
    ::testing::Values(Backend{"ProjectFile", [] { return std::make_unique<XmlStorage>("QuivandaDVD"); }},
                      Backend{"Template", [] { return std::make_unique<IniStorage>(); }},
                      Backend{"Settings",
                              [] {
                                ChoiceKeys().DeleteKey("root");
                                return std::make_unique<RegistryStorage>(ChoiceKeys(), "root");
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyValueKeys, ExistWithValuesAtOrBelowThem)
{
  MemoryKeyValueStore keys;
  StoredValue v;
  keys.Put("a\\Item10", "name", v);
  keys.Put("a\\Item1\\sub", "name", v);
  keys.Put("b", "Item2", v);
  EXPECT_TRUE(keys.KeyExists("A\\ITEM1")) << "a value below it, after Item10 in sorted order";
  EXPECT_TRUE(keys.KeyExists("a\\Item10"));
  EXPECT_FALSE(keys.KeyExists("a\\Item2"));
  EXPECT_FALSE(keys.KeyExists("b\\Item2")) << "a value of that name is no key";
  EXPECT_FALSE(keys.KeyExists("a\\Item"));
}

TEST(CodecIds, StoredIdsMapToCodecsOrAreRefused)
{
  struct Case
  {
    std::uint32_t stored;
    int id; // -1: refused
  };
  const Case cases[] = {
      {0, AV_CODEC_ID_NONE},
      {2, AV_CODEC_ID_MPEG2VIDEO},
      {0x15003, AV_CODEC_ID_AC3},
      {0x17000, AV_CODEC_ID_DVD_SUBTITLE},
      {AV_CODEC_ID_H264, AV_CODEC_ID_H264}, // written by this program as it is
      {0xFFFFFFFFu, -1},                    // -1 in the file
      {0x7F000000u, -1},
      {0x7FFFFu, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.id < 0) {
      EXPECT_THROW(CodecIdFromStored(c.stored), StorageError);
    } else {
      EXPECT_EQ(CodecIdFromStored(c.stored), c.id);
      EXPECT_EQ(CodecIdFromStored(CodecIdToStored(c.id)), c.id) << "round trip";
    }
  }
}

} // namespace
} // namespace qv
