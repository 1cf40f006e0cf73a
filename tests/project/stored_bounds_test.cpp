// Stored numbers the readers must not trust: list counts far beyond the items stored, and
// codec ids that name no codec.
#include "project/codec_ids.h"
#include "project/ini_storage.h"
#include "project/registry_storage.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <functional>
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
      {0xFFFFFFFFu, -1},                   // -1 in the file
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
