#pragma once
// A holder bound to one settings key: it opens (or creates) the key, reads and writes
// typed values under it, and stores and restores the state of controls and the
// placement of windows in values named after them.
#include "platform/settings_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

enum TRootKey : std::uint8_t
{
  RK_CLASSES_ROOT,
  RK_CURRENT_CONFIG,
  RK_CURRENT_USER,
  RK_LOCAL_MACHINE,
  RK_USERS,
  RK_PERFORMANCE_DATA,
  RK_DYN_DATA,
};

enum TOpenMode : std::uint8_t
{
  OM_READONLY,
  OM_READWRITE,
  OM_ALLACCESS,
};

// A property value of a control: integer, floating-point, Boolean or text kind.
using TPropertyValue = std::variant<std::int64_t, double, bool, std::string>;

// What the holder needs of a control: its name, its published properties by name, and
// the few control-specific services. The widget layer adapts its controls to it.
class TParamControl
{
public:
  virtual ~TParamControl() = default;

  virtual std::string Name() const = 0;
  // nullopt when the control has no property of that name.
  virtual std::optional<TPropertyValue> GetProperty(std::string_view name) const = 0;
  virtual bool SetProperty(std::string_view name, const TPropertyValue& value) = 0;

  // Combo boxes whose item index is not a published property.
  virtual bool IsComboBox() const { return false; }
  virtual int ComboItemIndex() const { return -1; }
  virtual void SetComboItemIndex(int) {}

  // Edit boxes: loading a text must not raise their change event.
  virtual bool IsEditBox() const { return false; }
  virtual void SetChangeEventsEnabled(bool) {}

  virtual void GetBounds(int& left, int& top, int& width, int& height) const
  {
    left = top = width = height = 0;
  }
  virtual void SetBounds(int, int, int, int) {}
};

class TParamHolder
{
public:
  // Root: the current user; access: all; inactive. store nullptr means the process-wide
  // settings store.
  explicit TParamHolder(ISettingsStore* store = nullptr);
  ~TParamHolder();
  TParamHolder(const TParamHolder&) = delete;
  TParamHolder& operator=(const TParamHolder&) = delete;

  // Properties are only stored between BeginLoading and Loaded; Loaded then applies
  // Active.
  void BeginLoading() { loading_ = true; }
  void Loaded();

  bool Active() const { return active_; }
  void SetActive(bool active);
  bool Created() const { return created_; }
  bool Exists();

  const std::string& BaseKey() const { return base_key_; }
  void SetBaseKey(std::string_view key);
  const std::string& SubKey() const { return sub_key_; }
  void SetSubKey(std::string_view key);
  TRootKey RegRoot() const { return root_; }
  void SetRegRoot(TRootKey root);
  TOpenMode Access() const { return access_; }
  void SetAccess(TOpenMode access);

  std::string GetFullKeyName() const;

  std::int32_t GetInteger(std::string_view name, std::int32_t def);
  bool GetBoolean(std::string_view name, bool def);
  std::string GetString(std::string_view name, std::string_view def);
  // Date-times are days as doubles.
  double GetDateTime(std::string_view name, double def);
  // Copies the stored bytes when size (on entry) suffices and sets size to the bytes
  // copied, else sets size to 0. Returns the stored size, 0 when absent or inactive.
  int GetData(std::string_view name, void* buffer, int& size);

  // False with read-only access, or when the key is not open or the store refuses.
  bool SetInteger(std::string_view name, std::int32_t value);
  bool SetBoolean(std::string_view name, bool value);
  bool SetString(std::string_view name, std::string_view value);
  bool SetDateTime(std::string_view name, double value);
  bool SetData(std::string_view name, const void* data, int size);

  bool ValueExists(std::string_view name);
  void EraseValue(std::string_view name);
  // Closes the key and deletes it; a key that still has subkeys stays.
  void EraseKey();
  void GetSubKeyList(std::vector<std::string>* list);
  void GetValuesList(std::vector<std::string>* list);

  bool LoadChecked(TParamControl& control, bool def);
  bool SaveChecked(TParamControl& control);
  bool LoadItemIndex(TParamControl& control, int def);
  bool SaveItemIndex(TParamControl& control);
  bool LoadText(TParamControl& control, std::string_view def);
  bool SaveText(TParamControl& control);
  bool LoadValue(TParamControl& control, int def);
  bool SaveValue(TParamControl& control);
  bool LoadPosition(TParamControl& control, int def);
  bool SavePosition(TParamControl& control);
  bool LoadFormPlacement(TParamControl& control);
  bool SaveFormPlacement(TParamControl& control);

private:
  SettingsRoot Root() const;
  std::optional<SettingsValue> Read(std::string_view name);
  bool Write(std::string_view name, const SettingsValue& value);
  void Reapply();
  bool LoadIntegerProperty(TParamControl& control, std::string_view property, int def);
  bool SaveIntegerProperty(TParamControl& control, std::string_view property);

  ISettingsStore* store_;
  bool active_ = false;
  TRootKey root_ = RK_CURRENT_USER;
  std::string base_key_;
  std::string sub_key_;
  TOpenMode access_ = OM_ALLACCESS;
  bool created_ = false;
  bool loading_ = false;
};

} // namespace qv
