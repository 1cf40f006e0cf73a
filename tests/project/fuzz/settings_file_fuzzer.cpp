// libFuzzer entry over the settings file: any bytes parsed as the settings tree, which must
// serialise to a file that parses back whole and the same; then the tree, put into a store,
// read into the settings object. A StorageError is the expected refusal of a bad value;
// anything else that escapes, and every crash, is a finding. Built by
// tests/project/CMakeLists.txt with clang:
//   project_settings_file_fuzzer -max_len=4096 <work folder> tests/project/fuzz/corpus_settings_file
#include "platform/settings_store.h"
#include "project/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void CopyKey(const qv::SettingsTree::Key& key, const std::string& path, qv::ISettingsStore& to)
{
  if (!path.empty()) to.CreateKey(qv::SettingsRoot::CurrentUser, path);
  for (const auto& [name, value] : key.values)
    to.WriteValue(qv::SettingsRoot::CurrentUser, path, name, value);
  for (const auto& sub : key.subkeys)
    CopyKey(*sub, path.empty() ? sub->name : path + "\\" + sub->name, to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int damaged = 0;
  auto tree = qv::SettingsTree::Parse(text, &damaged);
  if (!tree) return 0;
  const std::string once = tree->Serialise();
  int again_damaged = -1;
  auto again = qv::SettingsTree::Parse(once, &again_damaged);
  if (!again || again_damaged != 0 || again->Serialise() != once) std::abort();

  qv::MemorySettingsStore store;
  CopyKey(tree->Root(), "", store);
  qv::PlatformKeyValueStore keys(store);
  qv::TLumveroSettings settings("/opt/q", keys);
  try {
    settings.Load();
  } catch (const qv::StorageError&) {
  }
  return 0;
}
