/*
 * Checks how TParamHolder keeps typed settings and control states under one registry-style key,
 * mostly against an in-memory store and once against files on disk. A test sets a key, activates
 * the holder, writes through it, and reads back through a holder or the store itself, so both the
 * returned value and the stored form are covered. FakeControl plays the user-interface control:
 * the holder reaches its properties by name and stores them under the control's name. Order
 * matters: activation opens or creates the key, and the store's failure switches must be set
 * before the call they are meant to hit.
 */
#include "foundation/param_holder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace qv {
namespace {

// Holds no root name such as HKEY_USERS, so a holder given this key stays at its initial root,
// RK_CURRENT_USER. That is why the direct checks on the store look under
// SettingsRoot::CurrentUser.
constexpr std::string_view kKey = "Software\\QEL\\QuivandaDvd\\4.0";

// A control with whatever published properties a test gives it.
class FakeControl : public TParamControl
{
public:
  // The props given here are the full set of published properties, since SetProperty never adds
  // one. A control built without them, such as "bare" below, reports every property as missing.
  explicit FakeControl(std::string name, std::map<std::string, TPropertyValue, std::less<>> props = {})
      : name_(std::move(name)), props_(std::move(props))
  {
  }
  std::string Name() const override { return name_; }
  std::optional<TPropertyValue> GetProperty(std::string_view name) const override
  {
    auto it = props_.find(name);
    if (it == props_.end()) return std::nullopt;
    return it->second;
  }
  // An unpublished name gives false instead of a new entry, which lets the tests reach the failure
  // results of the load methods. On an edit box with events on, each successful set counts as a
  // change, even when the new value equals the old one.
  bool SetProperty(std::string_view name, const TPropertyValue& value) override
  {
    auto it = props_.find(name);
    if (it == props_.end()) return false;
    it->second = value;
    if (edit_ && events_on_) ++change_events_;
    return true;
  }
  bool IsComboBox() const override { return combo_; }
  int ComboItemIndex() const override { return combo_index_; }
  void SetComboItemIndex(int index) override { combo_index_ = index; }
  bool IsEditBox() const override { return edit_; }
  void SetChangeEventsEnabled(bool on) override { events_on_ = on; }
  void GetBounds(int& l, int& t, int& w, int& h) const override
  {
    l = bounds_[0], t = bounds_[1], w = bounds_[2], h = bounds_[3];
  }
  void SetBounds(int l, int t, int w, int h) override
  {
    bounds_[0] = l, bounds_[1] = t, bounds_[2] = w, bounds_[3] = h;
  }

  // Reaches a property without going through SetProperty, so a test can alter it and no change
  // event is counted. at() throws for an unpublished name, so a misspelt name cannot quietly add a
  // property.
  TPropertyValue& operator[](const std::string& name) { return props_.at(name); }

  bool combo_ = false;
  int combo_index_ = -1;
  bool edit_ = false;
  bool events_on_ = true;
  int change_events_ = 0;
  // Left, top, width and height, in the order GetBounds and SetBounds use: index 2 is the width
  // and index 3 the height.
  int bounds_[4] = {10, 20, 300, 200};

private:
  std::string name_;
  // The transparent comparator std::less<> lets find() take a std::string_view directly, without
  // building a std::string for the lookup.
  std::map<std::string, TPropertyValue, std::less<>> props_;
};

class ParamHolderTest : public ::testing::Test
{
protected:
  // The key is set before activation, so the first open already goes to the right place. The
  // holder is returned even if opening failed; a test that expects this asks Active().
  std::unique_ptr<TParamHolder> Open(std::string_view key = kKey)
  {
    auto holder = std::make_unique<TParamHolder>(&store_);
    holder->SetBaseKey(key);
    holder->SetActive(true);
    return holder;
  }
  // Outlives the holders, which are locals of the test bodies and keep working on this store. Two
  // holders in one test share it, so a key created through one is visible to the other.
  MemorySettingsStore store_{false};
};

TEST(ParamHolderKeys, BaseKeyRootNamesAndFullName)
{
  MemorySettingsStore store;
  struct Case
  {
    std::string base, sub;
    TRootKey root;
    std::string base_after, full;
  };
  // A root name counts only at the start of the base key, after leading separators are dropped and
  // without regard to case; "xyHKEY_USERS\A" is therefore an ordinary key. In the full name one
  // trailing separator goes: base "A\" with sub key "\\B\" gives "A\\B". A separator is put before
  // a sub key even if the base is empty, so "" with "A" gives "\A".
  const std::vector<Case> cases = {
      {"HKEY_LOCAL_MACHINE\\Software\\X", "", RK_LOCAL_MACHINE, "Software\\X", "Software\\X"},
      {"\\HKEY_USERS\\A", "", RK_USERS, "A", "A"},
      {"hkey_users\\A", "B", RK_USERS, "A", "A\\B"},
      {"HKEY_CURRENT_CONFIG", "", RK_CURRENT_CONFIG, "", ""},
      {"xyHKEY_USERS\\A", "", RK_CURRENT_USER, "xyHKEY_USERS\\A", "xyHKEY_USERS\\A"},
      {"\\\\\\A", "", RK_CURRENT_USER, "A", "A"},
      {"A\\", "\\\\B\\", RK_CURRENT_USER, "A\\", "A\\\\B"},
      {"", "A", RK_CURRENT_USER, "", "\\A"},
      {"", "", RK_CURRENT_USER, "", ""},
  };
  for (const auto& c : cases) {
    // A new holder for each row, so that rows without a root name start from the default root and
    // not from one set by an earlier row.
    TParamHolder holder(&store);
    holder.SetBaseKey(c.base);
    holder.SetSubKey(c.sub);
    EXPECT_EQ(holder.RegRoot(), c.root) << c.base;
    EXPECT_EQ(holder.BaseKey(), c.base_after) << c.base;
    EXPECT_EQ(holder.GetFullKeyName(), c.full) << c.base << " + " << c.sub;
  }
  TParamHolder holder(&store);
  // A sub key loses a single leading separator, unlike the base key, where "\\\A" becomes "A".
  holder.SetSubKey("\\\\A");
  EXPECT_EQ(holder.SubKey(), "\\A");
}

TEST_F(ParamHolderTest, OpeningCreatesAndReopensOnChanges)
{
  TParamHolder holder(&store_);
  EXPECT_FALSE(holder.Active());
  EXPECT_EQ(holder.RegRoot(), RK_CURRENT_USER);
  EXPECT_EQ(holder.Access(), OM_ALLACCESS);
  holder.SetBaseKey(kKey);
  EXPECT_FALSE(holder.Active()) << "changing the key opens nothing by itself";
  EXPECT_FALSE(holder.Exists());
  holder.SetActive(true);
  EXPECT_TRUE(holder.Active());
  EXPECT_TRUE(holder.Created());
  // Asked for in lower case on purpose: key names are matched without regard to case.
  EXPECT_TRUE(store_.KeyExists(SettingsRoot::CurrentUser, "software\\qel\\quivandadvd\\4.0"));

  // On an active holder a new sub key takes effect at once: the holder reopens there and creates
  // the key if needed. Going back to "" finds the base key already present, so Created() turns
  // false.
  holder.SetSubKey("settings");
  EXPECT_TRUE(holder.Active());
  EXPECT_TRUE(store_.KeyExists(SettingsRoot::CurrentUser, "Software\\QEL\\QuivandaDvd\\4.0\\settings"));
  holder.SetSubKey("");
  EXPECT_FALSE(holder.Created()) << "reopened, not created";

  // The machine scope is read-only and holds nothing here: opening fails.
  holder.SetRegRoot(RK_LOCAL_MACHINE);
  EXPECT_FALSE(holder.Active());
  EXPECT_FALSE(holder.Exists());

  // Streaming stores the flag; Loaded applies it.
  TParamHolder streamed(&store_);
  streamed.BeginLoading();
  streamed.SetActive(true);
  // The key arrives after the active flag, as it may in a stream. This works because opening waits
  // for Loaded(), when both are known.
  streamed.SetBaseKey(kKey);
  EXPECT_TRUE(streamed.SetInteger("x", 1)) << "nothing is written while loading";
  EXPECT_FALSE(store_.ReadValue(SettingsRoot::CurrentUser, kKey, "x"));
  streamed.Loaded();
  EXPECT_TRUE(streamed.Active());
  EXPECT_TRUE(streamed.Exists());
}

TEST_F(ParamHolderTest, TypedValuesAndTheirDefaults)
{
  auto holder_owner = Open();
  TParamHolder& holder = *holder_owner;
  EXPECT_TRUE(holder.SetInteger("int", -5));
  EXPECT_TRUE(holder.SetBoolean("bool", true));
  EXPECT_TRUE(holder.SetString("Completion_Status", "converting"));
  EXPECT_TRUE(holder.SetDateTime("when", 41000.25));
  const char bytes[] = {1, 2, 3};
  EXPECT_TRUE(holder.SetData("data", bytes, 3));

  // Value names are matched without regard to case, but the list further down shows them spelled
  // as they were first written.
  EXPECT_EQ(holder.GetInteger("INT", 0), -5);
  EXPECT_TRUE(holder.GetBoolean("bool", false));
  EXPECT_EQ(holder.GetString("completion_status", "idle"), "converting");
  EXPECT_DOUBLE_EQ(holder.GetDateTime("when", 0), 41000.25);
  EXPECT_EQ(store_.ReadValue(SettingsRoot::CurrentUser, kKey, "bool"), SettingsValue::FromDword(1));
  EXPECT_EQ(store_.ReadValue(SettingsRoot::CurrentUser, kKey, "when")->type, SettingsType::Binary);

  // Type and size must fit, otherwise the default comes back.
  store_.WriteValue(SettingsRoot::CurrentUser, kKey, "expand", {SettingsType::ExpandString, "%x%"});
  store_.WriteValue(SettingsRoot::CurrentUser, kKey, "four", SettingsValue::FromBinary("abcd"));
  store_.WriteValue(SettingsRoot::CurrentUser, kKey, "eight", SettingsValue::FromInt64(0));
  EXPECT_EQ(holder.GetString("expand", "def"), "def");
  EXPECT_EQ(holder.GetString("int", "def"), "def");
  EXPECT_EQ(holder.GetInteger("Completion_Status", 7), 7);
  EXPECT_FALSE(holder.GetBoolean("Completion_Status", false));
  EXPECT_DOUBLE_EQ(holder.GetDateTime("four", 1.5), 1.5);
  EXPECT_DOUBLE_EQ(holder.GetDateTime("eight", 1.5), 0.0) << "any 8-byte value is a date-time";
  EXPECT_EQ(holder.GetInteger("missing", 9), 9);

  char buffer[8] = {};
  // The size goes in as the room in the buffer and comes out as the bytes copied, so it must be
  // set again before each call. With room for 2 of the 3 stored bytes nothing is copied: the
  // result is 3 and size becomes 0.
  int size = 2;
  EXPECT_EQ(holder.GetData("data", buffer, size), 3) << "too small: the stored size tells how much";
  EXPECT_EQ(size, 0);
  size = sizeof buffer;
  EXPECT_EQ(holder.GetData("data", buffer, size), 3);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::memcmp(buffer, bytes, 3), 0);
  size = 8;
  EXPECT_EQ(holder.GetData("missing", buffer, size), 0);
  EXPECT_EQ(size, 0);

  // The "stale" entry shows that the list is cleared before it is filled. The names then come in
  // the order in which they were written.
  std::vector<std::string> names{"stale"};
  holder.GetValuesList(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"int", "bool", "Completion_Status", "when", "data", "expand",
                                             "four", "eight"}));
  EXPECT_TRUE(holder.ValueExists("DATA"));
  holder.EraseValue("data");
  EXPECT_FALSE(holder.ValueExists("data"));
  holder.GetValuesList(nullptr); // nothing to fill
}

TEST_F(ParamHolderTest, WritesReportWhatHappened)
{
  auto holder_owner = Open();
  TParamHolder& holder = *holder_owner;
  // Changing the access of an active holder leaves it active, with the new rights applying from
  // the next write.
  holder.SetAccess(OM_READONLY);
  EXPECT_TRUE(holder.Active());
  EXPECT_FALSE(holder.SetInteger("x", 1)) << "read-only access";
  holder.SetAccess(OM_READWRITE);
  EXPECT_TRUE(holder.SetInteger("x", 1));

  store_.SetFailWrites(true);
  EXPECT_FALSE(holder.SetString("x", "y")) << "the store's refusal comes through";
  store_.SetFailWrites(false);

  // A key that could not be opened: reads give defaults and writes report failure.
  store_.SetFailCreate(true);
  auto closed_owner = Open("Software\\Other");
  TParamHolder& closed = *closed_owner;
  EXPECT_FALSE(closed.Active());
  EXPECT_FALSE(closed.SetInteger("x", 1));
  EXPECT_FALSE(closed.SetString("Completion_Status", "ok"));
  EXPECT_FALSE(closed.SetData("d", "ab", 2));
  EXPECT_EQ(closed.GetInteger("x", 4), 4);
  EXPECT_FALSE(closed.ValueExists("x"));
  std::vector<std::string> names{"stale"};
  closed.GetSubKeyList(&names);
  EXPECT_TRUE(names.empty());
}

TEST_F(ParamHolderTest, EraseKeyLeavesKeysWithSubkeys)
{
  auto parent_owner = Open("Software\\Erase");
  TParamHolder& parent = *parent_owner;
  auto child_owner = Open("Software\\Erase\\Child");
  TParamHolder& child = *child_owner;
  std::vector<std::string> subkeys;
  parent.GetSubKeyList(&subkeys);
  EXPECT_EQ(subkeys, std::vector<std::string>{"Child"});
  // The key cannot go while "Child" is below it, yet the holder is closed anyway. Exists() still
  // answers for an inactive holder, and the second EraseKey() succeeds without reactivating it
  // once the child is gone.
  parent.EraseKey();
  EXPECT_FALSE(parent.Active());
  EXPECT_TRUE(parent.Exists()) << "has a subkey";
  child.EraseKey();
  EXPECT_FALSE(child.Exists());
  parent.EraseKey();
  EXPECT_FALSE(parent.Exists());
}

TEST_F(ParamHolderTest, ControlsRoundTrip)
{
  auto holder_owner = Open();
  TParamHolder& holder = *holder_owner;
  // The holder tries different properties for the same purpose: the text of a control may sit in
  // Text or, as in the dialog, in InitialDir. Numeric values may be integers or doubles.
  FakeControl check("cbBurn", {{"Checked", true}});
  FakeControl list("lbMode", {{"ItemIndex", std::int64_t{3}}});
  FakeControl edit("edFolder", {{"Text", std::string("/dvd")}, {"Caption", std::string("label")}});
  FakeControl dialog("odSource", {{"InitialDir", std::string("/media")}});
  FakeControl spin_int("seCount", {{"Value", std::int64_t{12}}});
  FakeControl spin_float("seRatio", {{"Value", 2.7}});
  FakeControl spin_negative("seShift", {{"Value", -2.7}});
  FakeControl bar("tbVolume", {{"Position", std::int64_t{80}}});
  EXPECT_TRUE(holder.SaveChecked(check));
  EXPECT_TRUE(holder.SaveItemIndex(list));
  EXPECT_TRUE(holder.SaveText(edit));
  EXPECT_TRUE(holder.SaveText(dialog));
  EXPECT_TRUE(holder.SaveValue(spin_int));
  EXPECT_TRUE(holder.SaveValue(spin_float));
  EXPECT_TRUE(holder.SaveValue(spin_negative));
  EXPECT_TRUE(holder.SavePosition(bar));
  EXPECT_EQ(holder.GetInteger("cbBurn", -1), 1);
  EXPECT_EQ(holder.GetString("edFolder", ""), "/dvd") << "Text comes before Caption";
  // Fractions are cut towards zero, as the negative case shows: -2.7 is stored as -2, where
  // rounding down would give -3.
  EXPECT_EQ(holder.GetInteger("seRatio", 0), 2);
  EXPECT_EQ(holder.GetInteger("seShift", 0), -2);

  check[std::string("Checked")] = false;
  list["ItemIndex"] = std::int64_t{0};
  edit["Text"] = std::string("changed");
  // From here on SetProperty would count a change event. A count of 0 after LoadText shows that
  // events were off during the set, and events_on_ shows that they were turned on again.
  edit.edit_ = true;
  spin_float["Value"] = 0.0;
  EXPECT_TRUE(holder.LoadChecked(check, false));
  EXPECT_TRUE(holder.LoadItemIndex(list, 0));
  EXPECT_TRUE(holder.LoadText(edit, ""));
  EXPECT_TRUE(holder.LoadValue(spin_float, 0));
  EXPECT_EQ(check["Checked"], TPropertyValue(true));
  EXPECT_EQ(list["ItemIndex"], TPropertyValue(std::int64_t{3}));
  EXPECT_EQ(edit["Text"], TPropertyValue(std::string("/dvd")));
  EXPECT_EQ(edit.change_events_, 0) << "loading raises no change event";
  EXPECT_TRUE(edit.events_on_);
  EXPECT_EQ(spin_float["Value"], TPropertyValue(2.0));

  // Missing properties and missing values.
  FakeControl bare("bare");
  EXPECT_FALSE(holder.LoadChecked(bare, true));
  EXPECT_FALSE(holder.SaveText(bare));
  // A missing stored value is no failure: the default 42 is applied and the load reports true.
  // False is for a property that is absent or of an unsuitable type.
  FakeControl fresh("never_saved", {{"Position", std::int64_t{1}}});
  EXPECT_TRUE(holder.LoadPosition(fresh, 42));
  EXPECT_EQ(fresh["Position"], TPropertyValue(std::int64_t{42}));
  FakeControl text_value("textValue", {{"Value", std::string("x")}});
  EXPECT_FALSE(holder.LoadValue(text_value, 0));
  EXPECT_FALSE(holder.SaveValue(text_value));

  // A combo box without a published item index: set, yet reported as not loaded.
  FakeControl combo("cbLang");
  combo.combo_ = true;
  combo.combo_index_ = 4;
  EXPECT_TRUE(holder.SaveItemIndex(combo));
  // Both this 0 and the default 1 differ from the saved 4, so a 4 after loading can only come from
  // the store.
  combo.combo_index_ = 0;
  EXPECT_FALSE(holder.LoadItemIndex(combo, 1));
  EXPECT_EQ(combo.combo_index_, 4);

  // Inactive: loads apply the defaults, saves report failure.
  TParamHolder inactive(&store_);
  EXPECT_TRUE(inactive.LoadChecked(check, false));
  EXPECT_EQ(check["Checked"], TPropertyValue(false));
  EXPECT_FALSE(inactive.SaveChecked(check));
}

TEST_F(ParamHolderTest, FormPlacement)
{
  auto holder_owner = Open();
  TParamHolder& holder = *holder_owner;
  FakeControl form("MainForm");
  EXPECT_TRUE(holder.LoadFormPlacement(form)) << "nothing stored: current bounds stay";
  EXPECT_EQ(form.bounds_[2], 300);
  EXPECT_TRUE(holder.SaveFormPlacement(form));
  std::vector<std::string> names;
  holder.GetValuesList(&names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"MainForm.Left", "MainForm.Top", "MainForm.Height", "MainForm.Width"}));
  // Only the stored width is changed. The new form starts with the same bounds as the saved one,
  // so 640 is the value that proves the load took effect.
  holder.SetInteger("MainForm.Width", 640);
  FakeControl again("MainForm");
  EXPECT_TRUE(holder.LoadFormPlacement(again));
  EXPECT_EQ(again.bounds_[0], 10);
  EXPECT_EQ(again.bounds_[2], 640);
  EXPECT_EQ(again.bounds_[3], 200);

  TParamHolder inactive(&store_);
  // An inactive holder reports false for a form in both directions, whereas LoadChecked above
  // applies its default and reports true.
  EXPECT_FALSE(inactive.SaveFormPlacement(form));
  EXPECT_FALSE(inactive.LoadFormPlacement(form));
}

TEST(ParamHolderFiles, StatusReportIsVisibleToAnotherStore)
{
  std::string pattern = "/tmp/qv_param_XXXXXX";
  std::string dir = ::mkdtemp(pattern.data());
  {
    // The inner block destroys the holder and then its store before the second store is opened, so
    // the value can reach "theirs" only through the files. Looking it up in lower case checks that
    // matching ignores case here too.
    FileSettingsStore mine(dir + "/user", dir + "/machine");
    TParamHolder status(&mine);
    status.SetBaseKey("Software\\QEL\\QuivandaDvd\\4.0");
    status.SetActive(true);
    ASSERT_TRUE(status.SetString("Completion_Status", "burning"));
  }
  FileSettingsStore theirs(dir + "/user", dir + "/machine");
  EXPECT_EQ(
      theirs.ReadValue(SettingsRoot::CurrentUser, "software\\qel\\quivandadvd\\4.0", "completion_status"),
      SettingsValue::FromString("burning"));
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace qv
