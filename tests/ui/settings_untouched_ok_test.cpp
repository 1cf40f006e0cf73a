// OK on a settings dialog the user did not touch changes no stored value: the window opens
// Settings over a store holding the user's values, OK is pressed at once, and every value the
// store holds afterwards is the one it held before, byte for byte.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "offscreen_app_support.h"
#include "project/registry_storage.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace qv {
namespace {

// A store that can show everything it holds: "key\name" (folded) -> type and value.
class ListedStore : public KeyValueStore
{
public:
  // Key and name are folded before the lookup, so "Burn" and "BURN" reach the same entry. An entry
  // that was never put gives nullopt, not a default value.
  std::optional<StoredValue> Get(const std::string& key, const std::string& name) const override
  {
    auto it = values_.find(Fold(key) + '\\' + Fold(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool Put(const std::string& key, const std::string& name, const StoredValue& v) override
  {
    values_[Fold(key) + '\\' + Fold(name)] = v;
    return true;
  }
  // Removes the key's own values and those of every key below it, since both start with the folded
  // key and a backslash. The closing backslash matters: deleting "a\b" takes "a\b\x" but leaves
  // "a\bc\x" alone.
  void DeleteKey(const std::string& key) override
  {
    const std::string k = Fold(key) + '\\';
    std::erase_if(values_, [&](const auto& e) { return e.first.rfind(k, 0) == 0; });
  }
  // Keys have no record of their own here: one exists only while at least one value lies at or
  // below it.
  bool KeyExists(const std::string& key) const override
  {
    const std::string k = Fold(key) + '\\';
    return std::any_of(values_.begin(), values_.end(),
                       [&](const auto& e) { return e.first.rfind(k, 0) == 0; });
  }
  // The type word in front keeps values of different types apart: a Dword 5 becomes "dword 5" and
  // a String 5 "text 5", so a change of type alone counts as a difference.
  std::map<std::string, std::string> Listing() const
  {
    std::map<std::string, std::string> out;
    for (const auto& [path, v] : values_) {
      switch (v.type) {
      case StoredValue::Type::Dword:
        out[path] = "dword " + std::to_string(v.dword);
        break;
      case StoredValue::Type::String:
        out[path] = "text " + v.text;
        break;
      case StoredValue::Type::Binary:
        // Built from the iterator range, so zero bytes inside the data are kept and compared too.
        out[path] = "binary " + std::string(v.binary.begin(), v.binary.end());
        break;
      }
    }
    return out;
  }

private:
  // Folds A to Z only, whatever the locale; bytes outside ASCII stay as they are.
  static std::string Fold(std::string s)
  {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }
  std::map<std::string, StoredValue> values_;
};

// The first pass finds values that vanished or changed, the second those that were added. Equal
// listings give an empty string; otherwise each difference has a line of its own, such as "path:
// dword 3000 -> dword 2999".
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after)
{
  std::string out;
  for (const auto& [path, value] : before) {
    auto it = after.find(path);
    if (it == after.end())
      out += path + ": " + value + " -> (gone)\n";
    else if (it->second != value)
      out += path + ": " + value + " -> " + it->second + "\n";
  }
  for (const auto& [path, value] : after)
    if (!before.count(path)) out += path + ": (none) -> " + value + "\n";
  return out;
}

TEST(SettingsUntouchedOk, OkOnTheWindowsSettingsChangesNoStoredValue)
{
  test::OffscreenApp();
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const std::string folder = work.path().toStdString();
  const struct Case
  {
    const char* name;
    std::function<void(TLumveroSettings&)> user;
  } cases[] = {
      {"a first run's defaults", [](TLumveroSettings&) {}},
      {"a speed written the other way round, values the controls show in their own way",
       [&](TLumveroSettings& s) {
         s.Burn_Speed = "4X";
         s.SetGen_Workingfolder(folder + "/");
         s.Aud_default_language = "DE";
         s.Stt_default_language = "in"; // the withdrawn code of Indonesian
         // 90500 ms is 90.5 s, which is no whole number of seconds.
         s.SetChap_Duration_Ms(90500);
         s.Chap_Minimum_Segment_Duration_Ms = 1234;
         s.Enc_target_size = 3000;
         s.SetAud_boost(50);
       }},
      {"a speed that is none of the list's, values past what the controls show",
       [&](TLumveroSettings& s) {
         s.Burn_Speed = "fast";
         s.Stt_default_language = "deu"; // a three-letter code, where the list names two
         s.SetAud_boost(120);
         s.Enc_video_preset = VEP_VERYLONG_PROJECT;
         s.img_processing.Setmax_threads(512);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedStore store;
    {
      // The values are written through a settings object that is gone before the window exists, so
      // the window's own settings can get them only from the store.
      TLumveroSettings user("/nonexistent", store);
      user.SetGen_Workingfolder(folder);
      user.menu_template_name.clear();
      // Runs after the common values are set, so a case can replace them, as the second one does
      // with the working folder.
      c.user(user);
      user.Save();
    }
    TRunSettings settings{"/nonexistent", store};
    settings.Load();
    TBatchPrompt prompt;
    TMainJobServices services;
    services.prompt = &prompt;
    services.use_bus = false;
    TMainJob job(settings, services);
    TMainWindowHooks hooks;
    hooks.program_folder = "/nonexistent";
    hooks.templates_wait_ms = 5000;
    TFrm_LumveroMain window(job, nullptr, hooks);
    window.show();
    // Taken once the window is up, so anything written during start-up counts as held before and
    // only the dialog's effect is compared.
    const auto before = store.Listing();
    ASSERT_FALSE(before.empty());

    QAction* open = window.findChild<QAction*>("ActSettings");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled());
    bool pressed = false;
    // Queued before the action is triggered, because trigger() returns only after the dialog has
    // closed; the dialog's own event loop runs this call.
    QTimer::singleShot(0, &window, [&] {
      auto* dlg = window.findChild<TFrm_Options*>("Frm_Options");
      ASSERT_NE(dlg, nullptr);
      auto* ok = dlg->findChild<QPushButton*>("BtOk");
      ASSERT_NE(ok, nullptr);
      ok->click();
      // click() runs the connected handlers before it returns, so a dialog still visible here did
      // not accept the OK.
      pressed = !dlg->isVisible();
      if (!pressed) dlg->reject(); // a question kept it open: the check below fails
    });
    open->trigger();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Differences(before, store.Listing()), "");
  }
}

} // namespace
} // namespace qv
