/*
 * Reads and writes typed values under one key of a settings store, and carries control properties
 * to and from values named after the control. The key is made of a root, a base key and a sub key;
 * changing one of them opens the key again through Reapply and SetActive. The typed getters and
 * setters all go through Read and Write, which need the key to be active. While loading_ is set,
 * SetActive only notes the wish to open, and Loaded must follow to carry it out. The control
 * methods build on the typed ones, and several loaders fall back to the caller's default when the
 * key is not active.
 */
#include "foundation/param_holder.h"

#include <array>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Folds ASCII letters only and does not depend on the locale; other bytes pass unchanged.
char Lower(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of the first occurrence of needle in text, compared without regard to case.
std::size_t FindNoCase(std::string_view text, std::string_view needle)
{
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j)
      same = Lower(text[i + j]) == Lower(needle[j]);
    if (same) return i;
  }
  return std::string_view::npos;
}

// Integers and booleans count as integers here, true being 1. A double or a text gives nullopt,
// which the callers take as a property they cannot handle.
std::optional<std::int64_t> AsInteger(const TPropertyValue& value)
{
  if (auto v = std::get_if<std::int64_t>(&value)) return *v;
  if (auto b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  return std::nullopt;
}

// The order is the priority: a control with both a "Text" and a "Caption" of string type is stored
// by its "Text".
constexpr std::array<std::string_view, 5> kTextProperties = {"Text", "FileName", "Directory", "InitialDir",
                                                             "Caption"};

// A property of a listed name that holds something other than a string is passed over, so callers
// may treat the value as a std::string. The returned view points at a literal and stays valid.
std::optional<std::string_view> TextPropertyOf(const TParamControl& control)
{
  for (std::string_view name : kTextProperties) {
    auto value = control.GetProperty(name);
    if (value && std::holds_alternative<std::string>(*value)) return name;
  }
  return std::nullopt;
}

} // namespace

// A null store selects the one SettingsStore() returns, so the other methods use store_ without a
// null check.
TParamHolder::TParamHolder(ISettingsStore* store) : store_(store ? store : &SettingsStore()) {}

TParamHolder::~TParamHolder()
{
  active_ = false;
}

SettingsRoot TParamHolder::Root() const
{
  switch (root_) {
  case RK_CLASSES_ROOT:
    return SettingsRoot::ClassesRoot;
  case RK_CURRENT_CONFIG:
    return SettingsRoot::CurrentConfig;
  case RK_CURRENT_USER:
    return SettingsRoot::CurrentUser;
  case RK_LOCAL_MACHINE:
    return SettingsRoot::LocalMachine;
  case RK_USERS:
    return SettingsRoot::Users;
  case RK_PERFORMANCE_DATA:
    return SettingsRoot::PerformanceData;
  case RK_DYN_DATA:
    return SettingsRoot::DynData;
  }
  // Reached only by a value outside the cases above; the switch has no default label, so a
  // compiler can warn when a new root is left out.
  return SettingsRoot::CurrentUser;
}

void TParamHolder::Loaded()
{
  // Must be cleared first: with loading_ still set, SetActive would only record the flag again and
  // never open the key.
  loading_ = false;
  if (active_) SetActive(true);
}

// Opening creates the key when it is missing. The holder is active afterwards only if the store
// succeeded, and created_ keeps its former value when it did not.
void TParamHolder::SetActive(bool active)
{
  if (loading_) {
    active_ = active;
    return;
  }
  active_ = false;
  if (!active) return;
  bool created = false;
  if (store_->CreateKey(Root(), GetFullKeyName(), &created)) {
    active_ = true;
    created_ = created;
  }
}

// Opens the key under its new name if the holder was active. An inactive holder stays inactive, so
// after a failed open a change of key alone does not try again; SetActive(true) does.
void TParamHolder::Reapply()
{
  if (!loading_) SetActive(active_);
}

// An active holder has already opened its key, so the store is asked only when inactive; unlike
// SetActive, this does not create the key.
bool TParamHolder::Exists()
{
  return active_ || store_->KeyExists(Root(), GetFullKeyName());
}

void TParamHolder::SetBaseKey(std::string_view key)
{
  base_key_ = key;
  struct RootName
  {
    std::string_view name;
    TRootKey root;
  };
  static constexpr std::array<RootName, 5> kRoots = {{{"HKEY_CLASSES_ROOT", RK_CLASSES_ROOT},
                                                      {"HKEY_CURRENT_USER", RK_CURRENT_USER},
                                                      {"HKEY_LOCAL_MACHINE", RK_LOCAL_MACHINE},
                                                      {"HKEY_USERS", RK_USERS},
                                                      {"HKEY_CURRENT_CONFIG", RK_CURRENT_CONFIG}}};
  for (const auto& candidate : kRoots) {
    std::size_t at = FindNoCase(base_key_, candidate.name);
    // The root name counts only at the start or after one leading backslash; npos fails the test
    // as well. For "\HKEY_CURRENT_USER\Software\X", at is 1 and 1 + 17 characters are erased,
    // leaving "\Software\X", which loses its backslash below. Without a root name, root_ stays as
    // it was.
    if (at <= 1) {
      root_ = candidate.root;
      base_key_.erase(0, at + candidate.name.size());
      break;
    }
  }
  std::size_t lead = base_key_.find_first_not_of('\\');
  // A key of nothing but backslashes becomes empty.
  base_key_.erase(0, lead == std::string::npos ? base_key_.size() : lead);
  Reapply();
}

void TParamHolder::SetSubKey(std::string_view key)
{
  sub_key_ = key;
  // Only one leading backslash is dropped here, whereas SetBaseKey drops them all.
  if (!sub_key_.empty() && sub_key_[0] == '\\') sub_key_.erase(0, 1);
  Reapply();
}

void TParamHolder::SetRegRoot(TRootKey root)
{
  root_ = root;
  Reapply();
}

void TParamHolder::SetAccess(TOpenMode access)
{
  access_ = access;
  Reapply();
}

// Joins the parts with one backslash and drops one at the end: "Software\A" and "B" give
// "Software\A\B", and an empty sub key gives "Software\A". With an empty base, "B" becomes "\B".
std::string TParamHolder::GetFullKeyName() const
{
  std::string full = base_key_;
  if (full.empty() || full.back() != '\\') full += '\\';
  full += sub_key_;
  if (!full.empty() && full.back() == '\\') full.pop_back();
  return full;
}

std::optional<SettingsValue> TParamHolder::Read(std::string_view name)
{
  if (!active_) return std::nullopt;
  return store_->ReadValue(Root(), GetFullKeyName(), name);
}

bool TParamHolder::Write(std::string_view name, const SettingsValue& value)
{
  // The order matters: a read-only holder refuses even while loading, whereas a writable one then
  // reports success without storing anything.
  if (access_ == OM_READONLY) return false;
  if (loading_) return true;
  // A key that could not be opened takes nothing; saying otherwise would hide lost data.
  if (!active_) return false;
  return store_->WriteValue(Root(), GetFullKeyName(), name, value);
}

std::int32_t TParamHolder::GetInteger(std::string_view name, std::int32_t def)
{
  auto value = Read(name);
  auto dword = value ? value->AsDword() : std::nullopt;
  // The stored 32 bits are taken back as signed, undoing the cast in SetInteger: -1 is kept as
  // 0xFFFFFFFF and returns as -1.
  return dword ? static_cast<std::int32_t>(*dword) : def;
}

bool TParamHolder::GetBoolean(std::string_view name, bool def)
{
  auto value = Read(name);
  auto dword = value ? value->AsDword() : std::nullopt;
  return dword ? *dword != 0 : def;
}

std::string TParamHolder::GetString(std::string_view name, std::string_view def)
{
  auto value = Read(name);
  auto text = value ? value->AsString() : std::nullopt;
  return text ? *text : std::string(def);
}

double TParamHolder::GetDateTime(std::string_view name, double def)
{
  auto value = Read(name);
  // Only a value of exactly the size of a double is accepted, so the copy below cannot read past
  // its end. memcpy is used because the bytes need not be aligned for a double.
  if (!value || value->bytes.size() != sizeof(double)) return def;
  double result;
  std::memcpy(&result, value->bytes.data(), sizeof result);
  return result;
}

// On entry size is the room in buffer, on return the number of bytes copied. The result is the
// stored size even when nothing was copied, so a call with a null buffer tells how much room is
// needed. A missing value and an empty one both give 0; ValueExists tells them apart.
int TParamHolder::GetData(std::string_view name, void* buffer, int& size)
{
  auto value = Read(name);
  if (!value) {
    size = 0;
    return 0;
  }
  int stored = static_cast<int>(value->bytes.size());
  if (buffer && size >= stored) {
    std::memcpy(buffer, value->bytes.data(), value->bytes.size());
    size = stored;
  } else {
    size = 0;
  }
  return stored;
}

bool TParamHolder::SetInteger(std::string_view name, std::int32_t value)
{
  return Write(name, SettingsValue::FromDword(static_cast<std::uint32_t>(value)));
}

bool TParamHolder::SetBoolean(std::string_view name, bool value)
{
  return Write(name, SettingsValue::FromDword(value ? 1 : 0));
}

bool TParamHolder::SetString(std::string_view name, std::string_view value)
{
  return Write(name, SettingsValue::FromString(value));
}

bool TParamHolder::SetDateTime(std::string_view name, double value)
{
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return Write(name, SettingsValue::FromBinary(bytes));
}

bool TParamHolder::SetData(std::string_view name, const void* data, int size)
{
  // Null data is accepted with size 0, which stores an empty value.
  if (size < 0 || (size > 0 && !data)) return false;
  return Write(name, SettingsValue::FromBinary(
                         std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))));
}

bool TParamHolder::ValueExists(std::string_view name)
{
  return Read(name).has_value();
}

void TParamHolder::EraseValue(std::string_view name)
{
  if (ValueExists(name)) store_->DeleteValue(Root(), GetFullKeyName(), name);
}

void TParamHolder::EraseKey()
{
  // Closed before the deletion, so later reads give their defaults until SetActive(true) creates
  // the key anew.
  SetActive(false);
  active_ = false;
  store_->DeleteKey(Root(), GetFullKeyName());
}

void TParamHolder::GetSubKeyList(std::vector<std::string>* list)
{
  if (!list) return;
  // Emptied before the checks, so that an inactive key or a failed listing leaves no names from an
  // earlier call.
  list->clear();
  if (!active_) return;
  if (auto names = store_->SubKeyNames(Root(), GetFullKeyName())) *list = std::move(*names);
}

void TParamHolder::GetValuesList(std::vector<std::string>* list)
{
  if (!list) return;
  list->clear();
  if (!active_) return;
  if (auto names = store_->ValueNames(Root(), GetFullKeyName())) *list = std::move(*names);
}

// The property's present value decides the type written back: a boolean gets value != 0, an
// integer the number itself. False means the control has no such property or one of another type;
// using the default still counts as loaded.
bool TParamHolder::LoadIntegerProperty(TParamControl& control, std::string_view property, int def)
{
  auto current = control.GetProperty(property);
  if (!current || !AsInteger(*current)) return false;
  int value = active_ ? GetInteger(control.Name(), def) : def;
  if (std::holds_alternative<bool>(*current))
    control.SetProperty(property, TPropertyValue(value != 0));
  else
    control.SetProperty(property, TPropertyValue(static_cast<std::int64_t>(value)));
  return true;
}

bool TParamHolder::SaveIntegerProperty(TParamControl& control, std::string_view property)
{
  auto current = control.GetProperty(property);
  auto value = current ? AsInteger(*current) : std::nullopt;
  if (!value || !active_) return false;
  return SetInteger(control.Name(), static_cast<std::int32_t>(*value));
}

bool TParamHolder::LoadChecked(TParamControl& control, bool def)
{
  return LoadIntegerProperty(control, "Checked", def ? 1 : 0);
}

bool TParamHolder::SaveChecked(TParamControl& control)
{
  return SaveIntegerProperty(control, "Checked");
}

bool TParamHolder::LoadItemIndex(TParamControl& control, int def)
{
  if (LoadIntegerProperty(control, "ItemIndex", def)) return true;
  // Combo boxes without a usable "ItemIndex" property are set through their own call, with the
  // same value name and default.
  if (control.IsComboBox()) control.SetComboItemIndex(active_ ? GetInteger(control.Name(), def) : def);
  return false;
}

bool TParamHolder::SaveItemIndex(TParamControl& control)
{
  if (control.GetProperty("ItemIndex")) return SaveIntegerProperty(control, "ItemIndex");
  if (!control.IsComboBox() || !active_) return false;
  return SetInteger(control.Name(), control.ComboItemIndex());
}

bool TParamHolder::LoadText(TParamControl& control, std::string_view def)
{
  auto property = TextPropertyOf(control);
  if (!property) return false;
  std::string value = active_ ? GetString(control.Name(), def) : std::string(def);
  bool edit = control.IsEditBox();
  // Keeps the edit box's change events from firing for a text that comes from the settings and not
  // from the user.
  if (edit) control.SetChangeEventsEnabled(false);
  control.SetProperty(*property, TPropertyValue(value));
  if (edit) control.SetChangeEventsEnabled(true);
  return true;
}

bool TParamHolder::SaveText(TParamControl& control)
{
  auto property = TextPropertyOf(control);
  if (!property || !active_) return false;
  return SetString(control.Name(), std::get<std::string>(*control.GetProperty(*property)));
}

// Unlike LoadIntegerProperty, this takes a double as well and refuses a boolean.
bool TParamHolder::LoadValue(TParamControl& control, int def)
{
  auto current = control.GetProperty("Value");
  if (!current) return false;
  int value = active_ ? GetInteger(control.Name(), def) : def;
  if (std::holds_alternative<std::int64_t>(*current))
    return control.SetProperty("Value", TPropertyValue(static_cast<std::int64_t>(value))), true;
  if (std::holds_alternative<double>(*current))
    return control.SetProperty("Value", TPropertyValue(static_cast<double>(value))), true;
  return false;
}

bool TParamHolder::SaveValue(TParamControl& control)
{
  auto current = control.GetProperty("Value");
  if (!current || !active_) return false;
  if (auto i = std::get_if<std::int64_t>(&*current))
    return SetInteger(control.Name(), static_cast<std::int32_t>(*i));
  if (auto d = std::get_if<double>(&*current)) {
    // Stored truncated toward zero; values beyond the integer range are clamped.
    double t = std::trunc(*d);
    // Has to come before the clamp: fmin returns its other argument for a NaN, which would store
    // 2147483647. With this, NaN gives 0, -3.7 gives -3 and 1e12 gives 2147483647.
    if (std::isnan(t)) t = 0;
    t = std::fmax(-2147483648.0, std::fmin(2147483647.0, t));
    return SetInteger(control.Name(), static_cast<std::int32_t>(t));
  }
  return false;
}

bool TParamHolder::LoadPosition(TParamControl& control, int def)
{
  return LoadIntegerProperty(control, "Position", def);
}

bool TParamHolder::SavePosition(TParamControl& control)
{
  return SaveIntegerProperty(control, "Position");
}

bool TParamHolder::LoadFormPlacement(TParamControl& control)
{
  if (!active_) return false;
  int left, top, width, height;
  // The present bounds serve as defaults, so a side with no stored value stays as it is.
  control.GetBounds(left, top, width, height);
  std::string name = control.Name();
  left = GetInteger(name + ".Left", left);
  top = GetInteger(name + ".Top", top);
  height = GetInteger(name + ".Height", height);
  width = GetInteger(name + ".Width", width);
  control.SetBounds(left, top, width, height);
  return true;
}

bool TParamHolder::SaveFormPlacement(TParamControl& control)
{
  if (!active_) return false;
  int left, top, width, height;
  control.GetBounds(left, top, width, height);
  std::string name = control.Name();
  // Four separate values, such as "Main.Left" for a control named "Main"; LoadFormPlacement reads
  // the same names, so both must change together.
  SetInteger(name + ".Left", left);
  SetInteger(name + ".Top", top);
  SetInteger(name + ".Height", height);
  SetInteger(name + ".Width", width);
  return true;
}

} // namespace qv
