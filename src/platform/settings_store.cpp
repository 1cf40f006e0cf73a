#include "platform/settings_store.h"

#include "platform/dead_temporaries.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv {

namespace {

char FoldAscii(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LittleEndian(std::uint64_t v, int size)
{
  std::string out(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t FromLittleEndian(std::string_view bytes)
{
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

bool IsTextType(SettingsType t)
{
  return t == SettingsType::String || t == SettingsType::ExpandString || t == SettingsType::MultiString;
}

// What a value of its type can hold: single texts end at a NUL wherever they are read, so
// one inside would silently cut them; numbers have their fixed sizes.
bool WellFormed(const SettingsValue& v)
{
  switch (v.type) {
  case SettingsType::String:
  case SettingsType::ExpandString:
    return v.bytes.find('\0') == std::string::npos;
  case SettingsType::Dword:
    return v.bytes.size() == 4;
  case SettingsType::Int64:
    return v.bytes.size() == 8;
  default:
    return true;
  }
}

// Names and texts are written with %XX for the characters the line format uses.
std::string Escape(std::string_view text)
{
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool edge_blank = c == ' ' && (i == 0 || i + 1 == text.size());
    if (c < 0x20 || c == 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == '\\' || edge_blank) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexDigit(text[i + 1]);
    int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string ToHex(std::string_view bytes)
{
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view text)
{
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

constexpr std::string_view kHeader = "QEL-SETTINGS 1";

bool IsCapitalHex(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Moves i over the text Escape writes, up to the first character it never writes as it is;
// false when a '%' there is not followed by two capital hexadecimal digits. cut tells that
// the line ends inside an escape.
bool SkipEscaped(std::string_view line, std::size_t& i, bool& cut)
{
  cut = false;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '%') {
      for (std::size_t k = 1; k <= 2 && i + k < line.size(); ++k)
        if (!IsCapitalHex(line[i + k])) return false;
      cut = i + 3 > line.size();
      i = std::min(line.size(), i + 3);
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == '=' || c == '[' || c == ']' || c == '\\') return true;
    ++i;
  }
  return true;
}

// Whether line is one that SerialiseKey writes (whole), or a beginning of one: a key's
// "[path]" or a value's "name=type:data".
bool SerialisedLine(std::string_view line, bool whole)
{
  std::size_t i = 0;
  bool cut = false;
  if (line.empty()) return !whole;
  if (line[0] == '[') {
    // Names joined by '\', or nothing for the root.
    for (i = 1;;) {
      const std::size_t start = i;
      if (!SkipEscaped(line, i, cut)) return false;
      if (i == line.size()) return !whole;
      if (line[i] == '\\' && i > start) {
        ++i;
        continue;
      }
      return line[i] == ']' && (i > start || start == 1) && i + 1 == line.size();
    }
  }
  if (!SkipEscaped(line, i, cut)) return false;
  if (i == line.size()) return !whole;
  if (line[i++] != '=') return false;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 10)
    ++i;
  if (i == line.size()) return !whole;
  if (i == digits || line[i++] != ':') return false;
  const auto type = static_cast<SettingsType>(std::strtoul(std::string(line.substr(digits, i - 1 - digits)).c_str(), nullptr, 10));
  if (IsTextType(type)) return SkipEscaped(line, i, cut) && i == line.size() && !(whole && cut);
  const std::string_view hex = line.substr(i);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         !(whole && hex.size() % 2);
}

void SerialiseKey(const SettingsTree::Key& key, const std::string& path, std::string& out)
{
  out += '[';
  out += path;
  out += "]\n";
  for (const auto& [name, value] : key.values) {
    out += Escape(name);
    out += '=';
    out += std::to_string(static_cast<std::uint32_t>(value.type));
    out += ':';
    out += IsTextType(value.type) ? Escape(value.bytes) : ToHex(value.bytes);
    out += '\n';
  }
  for (const auto& sub : key.subkeys) {
    std::string sub_path = path.empty() ? Escape(sub->name) : path + "\\" + Escape(sub->name);
    SerialiseKey(*sub, sub_path, out);
  }
}

std::unique_ptr<SettingsTree::Key> CloneKey(const SettingsTree::Key& key)
{
  auto copy = std::make_unique<SettingsTree::Key>();
  copy->name = key.name;
  copy->values = key.values;
  for (const auto& sub : key.subkeys)
    copy->subkeys.push_back(CloneKey(*sub));
  return copy;
}

std::optional<std::vector<std::string>> NamesOf(const SettingsTree::Key* key, bool subkeys)
{
  if (!key) return std::nullopt;
  std::vector<std::string> names;
  if (subkeys) {
    for (const auto& sub : key->subkeys)
      names.push_back(sub->name);
  } else {
    for (const auto& [name, value] : key->values)
      names.push_back(name);
  }
  return names;
}

bool SetValue(SettingsTree::Key* key, std::string_view name, const SettingsValue& value)
{
  if (!key) return false;
  if (SettingsValue* existing = key->FindValue(name))
    *existing = value;
  else
    key->values.emplace_back(std::string(name), value);
  return true;
}

bool EraseValue(SettingsTree::Key* key, std::string_view name)
{
  if (!key) return false;
  auto it = std::find_if(key->values.begin(), key->values.end(),
                         [&](const auto& entry) { return SettingsNamesEqual(entry.first, name); });
  if (it == key->values.end()) return false;
  key->values.erase(it);
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// SettingsValue

SettingsValue SettingsValue::FromString(std::string_view text)
{
  return {SettingsType::String, std::string(text)};
}
SettingsValue SettingsValue::FromDword(std::uint32_t value)
{
  return {SettingsType::Dword, LittleEndian(value, 4)};
}
SettingsValue SettingsValue::FromInt64(std::int64_t value)
{
  return {SettingsType::Int64, LittleEndian(static_cast<std::uint64_t>(value), 8)};
}
SettingsValue SettingsValue::FromBinary(std::string_view data)
{
  return {SettingsType::Binary, std::string(data)};
}

std::optional<std::uint32_t> SettingsValue::AsDword() const
{
  if (type != SettingsType::Dword || bytes.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(FromLittleEndian(bytes));
}

std::optional<std::int64_t> SettingsValue::AsInt64() const
{
  if (type != SettingsType::Int64 || bytes.size() != 8) return std::nullopt;
  return static_cast<std::int64_t>(FromLittleEndian(bytes));
}

std::optional<std::string> SettingsValue::AsString() const
{
  if (type != SettingsType::String) return std::nullopt;
  return bytes;
}

bool SettingsNamesEqual(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

std::optional<std::vector<std::string>> SplitSettingsPath(std::string_view path)
{
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// ---------------------------------------------------------------------------------------
// SettingsTree

SettingsTree::Key::~Key()
{
  // Freed through one flat list: no destructor recurses, however the tree was built.
  std::vector<std::unique_ptr<Key>> pending = std::move(subkeys);
  while (!pending.empty()) {
    std::unique_ptr<Key> k = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : k->subkeys)
      pending.push_back(std::move(sub));
    k->subkeys.clear();
  }
}

SettingsTree::Key* SettingsTree::Key::FindSubKey(std::string_view n) const
{
  for (const auto& sub : subkeys)
    if (SettingsNamesEqual(sub->name, n)) return sub.get();
  return nullptr;
}

SettingsValue* SettingsTree::Key::FindValue(std::string_view n)
{
  for (auto& [name, value] : values)
    if (SettingsNamesEqual(name, n)) return &value;
  return nullptr;
}

SettingsTree::SettingsTree() : root_(std::make_unique<Key>()) {}
SettingsTree::SettingsTree(const SettingsTree& other) : root_(CloneKey(*other.root_)) {}
SettingsTree& SettingsTree::operator=(const SettingsTree& other)
{
  if (this != &other) root_ = CloneKey(*other.root_);
  return *this;
}

SettingsTree::Key* SettingsTree::Find(std::string_view path) const
{
  auto parts = SplitSettingsPath(path);
  if (!parts) return nullptr;
  Key* key = root_.get();
  for (const auto& part : *parts) {
    key = key->FindSubKey(part);
    if (!key) return nullptr;
  }
  return key;
}

SettingsTree::Key* SettingsTree::Create(std::string_view path, bool* created)
{
  if (created) *created = false;
  auto parts = SplitSettingsPath(path);
  if (!parts || parts->size() > kMaxSettingsDepth) return nullptr;
  Key* key = root_.get();
  bool made = false;
  for (const auto& part : *parts) {
    Key* sub = key->FindSubKey(part);
    if (!sub) {
      auto fresh = std::make_unique<Key>();
      fresh->name = part;
      sub = fresh.get();
      key->subkeys.push_back(std::move(fresh));
      made = true;
    } else {
      made = false;
    }
    key = sub;
  }
  if (created) *created = made;
  return key;
}

bool SettingsTree::Delete(std::string_view path)
{
  auto parts = SplitSettingsPath(path);
  if (!parts || parts->empty()) return false;
  Key* parent = root_.get();
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    parent = parent->FindSubKey((*parts)[i]);
    if (!parent) return false;
  }
  auto it = std::find_if(parent->subkeys.begin(), parent->subkeys.end(),
                         [&](const auto& sub) { return SettingsNamesEqual(sub->name, parts->back()); });
  if (it == parent->subkeys.end() || !(*it)->subkeys.empty()) return false;
  parent->subkeys.erase(it);
  return true;
}

std::string SettingsTree::Serialise() const
{
  std::string out(kHeader);
  out += '\n';
  SerialiseKey(*root_, "", out);
  return out;
}

std::optional<SettingsTree> SettingsTree::Parse(std::string_view text, int* damaged_lines)
{
  int damaged = 0;
  if (damaged_lines) *damaged_lines = 0;
  SettingsTree tree;
  Key* current = &tree.Root();
  // Look-ups while reading go through indexes (folded path -> key, key and folded name ->
  // value), so a file of many keys or values reads in linear time.
  std::unordered_map<std::string, Key*> keys;
  std::unordered_map<const Key*, std::unordered_map<std::string, std::size_t>> values;
  auto folded = [](std::string_view n) {
    std::string out(n);
    for (char& c : out)
      c = FoldAscii(c);
    return out;
  };
  auto create = [&](const std::vector<std::string>& parts) -> Key* {
    if (parts.size() > kMaxSettingsDepth) return nullptr;
    Key* key = &tree.Root();
    std::string at;
    for (const auto& part : parts) {
      if (!at.empty()) at += '\\';
      at += folded(part);
      auto [it, fresh] = keys.try_emplace(at, nullptr);
      if (fresh) {
        auto made = std::make_unique<Key>();
        made->name = part;
        it->second = made.get();
        key->subkeys.push_back(std::move(made));
      }
      key = it->second;
    }
    return key;
  };
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string_view raw = line.substr(1, line.size() - 2);
      std::vector<std::string> parts;
      bool ok = true;
      std::size_t start = 0;
      while (!raw.empty()) {
        std::size_t sep = raw.find('\\', start);
        auto part =
            Unescape(raw.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        // A key nested deeper than any the program makes is damage too.
        if (!part || part->empty() || part->find('\\') != std::string::npos ||
            parts.size() >= kMaxSettingsDepth) {
          ok = false;
          break;
        }
        parts.push_back(std::move(*part));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
      }
      // A damaged section header sends its values nowhere rather than into another key.
      current = ok ? create(parts) : nullptr;
      if (!current) ++damaged;
      continue;
    }
    std::size_t eq = line.find('=');
    std::size_t colon = eq == std::string_view::npos ? eq : line.find(':', eq);
    if (!current || colon == std::string_view::npos) {
      ++damaged;
      continue;
    }
    auto name = Unescape(line.substr(0, eq));
    std::string_view type_text = line.substr(eq + 1, colon - eq - 1);
    if (!name || type_text.empty() || type_text.size() > 10 ||
        !std::all_of(type_text.begin(), type_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      ++damaged;
      continue;
    }
    auto type = static_cast<SettingsType>(std::strtoul(std::string(type_text).c_str(), nullptr, 10));
    std::string_view data = line.substr(colon + 1);
    auto bytes = IsTextType(type) ? Unescape(data) : FromHex(data);
    SettingsValue value{type, bytes ? std::move(*bytes) : std::string()};
    if (!bytes || !WellFormed(value)) {
      ++damaged;
      continue;
    }
    auto& names = values[current];
    auto [it, fresh] = names.try_emplace(folded(*name), current->values.size());
    if (fresh)
      current->values.emplace_back(std::move(*name), std::move(value));
    else
      current->values[it->second].second = std::move(value);
  }
  if (damaged_lines) *damaged_lines = damaged;
  return tree;
}

// ---------------------------------------------------------------------------------------
// MemorySettingsStore

SettingsTree* MemorySettingsStore::TreeFor(SettingsRoot root)
{
  if (root == SettingsRoot::CurrentUser) return &user_;
  if (root == SettingsRoot::LocalMachine) return &machine_;
  return nullptr;
}

bool MemorySettingsStore::IsWritable(SettingsRoot root) const
{
  return root == SettingsRoot::CurrentUser || (root == SettingsRoot::LocalMachine && machine_writable_);
}

void MemorySettingsStore::SetFailWrites(bool fail)
{
  std::lock_guard lock(mutex_);
  fail_writes_ = fail;
}

void MemorySettingsStore::SetFailCreate(bool fail)
{
  std::lock_guard lock(mutex_);
  fail_create_ = fail;
}

bool MemorySettingsStore::KeyExists(SettingsRoot root, std::string_view path)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  return tree && tree->Find(path);
}

bool MemorySettingsStore::CreateKey(SettingsRoot root, std::string_view path, bool* created)
{
  std::lock_guard lock(mutex_);
  if (created) *created = false;
  SettingsTree* tree = TreeFor(root);
  if (!tree || fail_create_) return false;
  if (!IsWritable(root)) return tree->Find(path) != nullptr;
  return tree->Create(path, created) != nullptr;
}

bool MemorySettingsStore::DeleteKey(SettingsRoot root, std::string_view path)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  return tree && IsWritable(root) && !fail_writes_ && tree->Delete(path);
}

std::optional<SettingsValue> MemorySettingsStore::ReadValue(SettingsRoot root, std::string_view path,
                                                            std::string_view name)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  SettingsTree::Key* key = tree ? tree->Find(path) : nullptr;
  SettingsValue* value = key ? key->FindValue(name) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

bool MemorySettingsStore::WriteValue(SettingsRoot root, std::string_view path, std::string_view name,
                                     const SettingsValue& value)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  if (!tree || !IsWritable(root) || fail_writes_ || !WellFormed(value)) return false;
  return SetValue(tree->Find(path), name, value);
}

bool MemorySettingsStore::DeleteValue(SettingsRoot root, std::string_view path, std::string_view name)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  if (!tree || !IsWritable(root) || fail_writes_) return false;
  return EraseValue(tree->Find(path), name);
}

std::optional<std::vector<std::string>> MemorySettingsStore::SubKeyNames(SettingsRoot root,
                                                                         std::string_view path)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  return NamesOf(tree ? tree->Find(path) : nullptr, true);
}

std::optional<std::vector<std::string>> MemorySettingsStore::ValueNames(SettingsRoot root,
                                                                        std::string_view path)
{
  std::lock_guard lock(mutex_);
  SettingsTree* tree = TreeFor(root);
  return NamesOf(tree ? tree->Find(path) : nullptr, false);
}

// ---------------------------------------------------------------------------------------
// FileSettingsStore

namespace {

struct FileIdentity
{
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  std::int64_t mtime_ns = -1;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st)
{
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A user's or a group's name with its number, or the number alone where it has no name.
std::string UserName(uid_t uid)
{
  char buffer[4096];
  struct passwd entry
  {
  }, *found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
  return std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
  char buffer[4096];
  struct group entry
  {
  }, *found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return std::string(found->gr_name) + " (" + std::to_string(gid) + ")";
  return std::to_string(gid);
}

class Fd
{
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd()
  {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release()
  {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

bool MakeFolders(const std::string& dir)
{
  if (dir.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st
  {
  };
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

std::string EnvOr(const char* name, const std::string& fallback)
{
  const char* value = std::getenv(name);
  return (value && *value == '/') ? std::string(value) : fallback;
}

// The file a write of path replaces: path itself, or where the link at path leads, through
// links of links (a settings file that a dotfile manager keeps as a link stays one, and the
// file it leads to is replaced as any other: a new file beside it, renamed over it). Nothing
// (errno ELOOP) when the links go round.
std::optional<std::string> WrittenPath(const std::string& path)
{
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st
    {
    };
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string to(std::size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n <= 0 || std::size_t(n) >= to.size()) {
      if (n >= 0) errno = ELOOP; // changed while read
      return std::nullopt;
    }
    to.resize(std::size_t(n));
    if (to[0] != '/') {
      const auto slash = at.rfind('/');
      to = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + to;
    }
    at = to;
  }
  errno = ELOOP;
  return std::nullopt;
}

std::mutex g_warning_mutex;
std::function<void(const std::string&)> g_warning_handler;
std::function<void(const TSettingsWarning&)> g_warning_log;
int g_warning_holds = 0;
std::vector<TSettingsWarning> g_held_warnings;

// Gives the warning where warnings go now; g_warning_mutex is held.
void DeliverLocked(const TSettingsWarning& warning)
{
  if (g_warning_log)
    g_warning_log(warning);
  else if (g_warning_handler)
    g_warning_handler(warning.Text());
  else if (g_warning_holds > 0)
    g_held_warnings.push_back(warning);
  else
    std::fprintf(stderr, "Warning: %s\n", warning.Text().c_str());
}

void Deliver(const TSettingsWarning& warning)
{
  std::lock_guard lock(g_warning_mutex);
  DeliverLocked(warning);
}

// The warnings held so far go where warnings go now; g_warning_mutex is held.
void ReleaseHeldLocked()
{
  if (!g_warning_log && !g_warning_handler && g_warning_holds > 0) return;
  std::vector<TSettingsWarning> held = std::move(g_held_warnings);
  g_held_warnings.clear();
  for (const TSettingsWarning& w : held)
    DeliverLocked(w);
}

// A warning made of a format and its arguments, which a log may translate (the string tables
// list these formats among the texts their scan cannot see).
void WarnOfSettings(std::string_view format, std::vector<std::string> args, bool reason_last = false)
{
  Deliver({std::string(format), std::move(args), reason_last});
}

constexpr const char* kTooLarge =
    "Settings file \"%s\" cannot be read: it is too large; it is left as it is and no setting is saved";

// How long a change waits for another process's settings lock, and how often it looks.
constexpr auto kSettingsLockWait = std::chrono::seconds(5);
constexpr auto kSettingsLockPoll = std::chrono::milliseconds(50);

std::mutex g_lock_wait_mutex;
std::function<bool()> g_lock_wait_stop;

bool SettingsLockWaitStopped()
{
  std::lock_guard lock(g_lock_wait_mutex);
  return g_lock_wait_stop && g_lock_wait_stop();
}

// The process holding an flock on the file of fd, as the kernel lists it in /proc/locks:
// "<pid> (<name>)"; nothing when it cannot be told.
std::optional<std::string> LockHolder(int fd)
{
  struct stat st
  {
  };
  if (::fstat(fd, &st) != 0) return std::nullopt;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" || file != id)
      continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return pid + (name.empty() ? std::string() : " (" + name + ")");
  }
  return std::nullopt;
}

} // namespace

void SetSettingsWarningHandler(std::function<void(const std::string&)> handler)
{
  std::lock_guard lock(g_warning_mutex);
  g_warning_handler = std::move(handler);
  g_warning_log = nullptr;
  ReleaseHeldLocked();
}

void SetSettingsWarningLog(std::function<void(const TSettingsWarning&)> log)
{
  std::lock_guard lock(g_warning_mutex);
  g_warning_log = std::move(log);
  g_warning_handler = nullptr;
  ReleaseHeldLocked();
}

TSettingsWarningHold::TSettingsWarningHold()
{
  std::lock_guard lock(g_warning_mutex);
  ++g_warning_holds;
}

TSettingsWarningHold::~TSettingsWarningHold()
{
  std::lock_guard lock(g_warning_mutex);
  --g_warning_holds;
  ReleaseHeldLocked();
}

std::string TSettingsWarning::Text() const
{
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "%s") == 0 && next < args.size()) {
      text += args[next++];
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

void SetSettingsLockWaitStop(std::function<bool()> stop)
{
  std::lock_guard lock(g_lock_wait_mutex);
  g_lock_wait_stop = std::move(stop);
}

struct FileSettingsStore::Scope
{
  std::string dir;
  std::string file;
  std::string lock_file;
  bool writable = false;
  std::mutex mutex;
  SettingsTree tree;
  FileIdentity identity;
  bool readable = true; // false while the file on disk cannot be parsed
  bool told_not_saved = false;

  // Says, once, that the settings cannot be saved in the folder (error: errno of the
  // failure); false, for the caller to return.
  bool NotSaved(int error)
  {
    if (!told_not_saved)
      WarnOfSettings("Settings cannot be saved in the folder \"%s\" (%s); changes are not kept",
                     {dir, std::strerror(error)}, true);
    told_not_saved = true;
    return false;
  }

  // The temporary files that writes of the settings killed on the way left, once a session,
  // under the lock: a write that holds the lock is never cut short.
  bool temporaries_cleared = false;
  void ClearDeadTemporaries()
  {
    if (temporaries_cleared) return;
    temporaries_cleared = true;
    // A write of the settings holds their header and the lines of their keys and values, as
    // far as it went; one of the copy of a damaged file that copy as it is kept now. A file of
    // the user's named like them holds something else, if only after the first line: it stays.
    const std::string header = std::string(kHeader) + "\n";
    std::string copy;
    if (ReadRegularFile(file + ".bad", kMaxSettingsFileBytes, copy) != FileReadResult::Read) copy.clear();
    const std::pair<std::string, TTemporaryContent> temporaries[] = {
        {WrittenPath(file).value_or(file), [&](int fd) { return HoldsBeginningOfLines(fd, header, "\n", SerialisedLine, kMaxSettingsFileBytes); }},
        {file + ".bad", [&](int fd) { return HoldsBeginningOf(fd, copy); }},
    };
    for (const auto& [target, content] : temporaries) {
      std::vector<std::string> kept;
      for (const std::string& left : qv::ClearDeadTemporaries(target, content, ::geteuid(), &kept))
        WarnOfSettings("Settings file \"%s\" was left by a write that did not finish; it is removed",
                              {left});
      for (const std::string& other : kept)
        WarnOfSettings(
            "\"%s\" is named like a temporary file of \"%s\" but holds what no write of it holds; it is left "
            "as it is",
            {other, target});
    }
  }

  // Another process held the lock too long, or the wait was stopped: nothing more is saved.
  bool lock_given_up = false;

  // Takes the lock of fd, waiting a bounded time while another process holds it.
  bool Lock(int fd)
  {
    if (lock_given_up) return false;
    if (TryLockExclusive(fd)) return true;
    if (errno != EWOULDBLOCK) return false;
    const std::string seconds = std::to_string(kSettingsLockWait.count());
    if (const std::optional<std::string> holder = LockHolder(fd))
      WarnOfSettings("Settings lock \"%s\" is held by process %s; waiting up to %s seconds for it",
                     {lock_file, *holder, seconds});
    else
      WarnOfSettings("Settings lock \"%s\" is held by another process (another start of the program, or a "
                     "program reading its settings); waiting up to %s seconds for it",
                     {lock_file, seconds});
    PauseAt("settings-lock-wait");
    const auto end = std::chrono::steady_clock::now() + kSettingsLockWait;
    while (!SettingsLockWaitStopped() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(kSettingsLockPoll);
      if (TryLockExclusive(fd)) return true;
    }
    lock_given_up = true;
    if (SettingsLockWaitStopped())
      WarnOfSettings(
          "Settings lock \"%s\" was not waited for: the program is asked to stop; the program goes "
          "on without saving its settings",
          {lock_file});
    else
      WarnOfSettings("Settings lock \"%s\" is still held; the program goes on without saving its settings",
                     {lock_file});
    return false;
  }

  // The warning last said of a file found unreadable; empty while the file reads.
  std::string refused;
  void Refuse(std::string_view format, std::vector<std::string> args)
  {
    const std::string said = std::string(format) + '\n' + (args.empty() ? std::string() : args.back());
    if (said == refused) return;
    refused = said;
    const bool reason = !args.empty(); // the system's, after the file's name
    args.insert(args.begin(), file);
    WarnOfSettings(format, std::move(args), reason);
  }

  // Brings the cached tree up to date with the file. Atomic replacement on the writer's
  // side means a reader never sees a half-written file, so no lock is needed here.
  void Refresh()
  {
    // Non-blocking: a FIFO at the file's place must not hold the program.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
      int error = errno;
      if (identity != FileIdentity{}) {
        tree = SettingsTree();
        identity = FileIdentity{};
      }
      // No file yet: the defaults hold until the first save makes it. One that is there but
      // cannot be opened (no permission to read it, a loop of links) is named, and never
      // written over: its settings may be all the user has.
      readable = error == ENOENT;
      if (readable)
        refused.clear();
      else
        Refuse("Settings file \"%s\" cannot be read (%s): it is left as it is and no setting is saved",
               {std::strerror(error)});
      return;
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0) return;
    FileIdentity now = IdentityOf(st);
    if (now == identity) return;
    // A device, a FIFO or a huge file is no settings file: it is neither read nor replaced.
    const char* refusal =
        !S_ISREG(st.st_mode) ? "Settings file \"%s\" cannot be read: it is not a regular file; it is left as it "
                               "is and no setting is saved"
        : std::uint64_t(st.st_size) > kMaxSettingsFileBytes
            ? kTooLarge
            : nullptr;
    std::string text;
    char buffer[65536];
    while (!refusal) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) return;
        break;
      }
      if (text.size() + std::size_t(n) > kMaxSettingsFileBytes) refusal = kTooLarge;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (refusal) {
      identity = now;
      tree = SettingsTree();
      readable = false;
      refused.clear(); // said again for each file found there
      Refuse(refusal, {});
      return;
    }
    refused.clear();
    int damaged = 0;
    auto parsed =
        text.empty() ? std::optional<SettingsTree>(SettingsTree()) : SettingsTree::Parse(text, &damaged);
    identity = now;
    if (parsed && damaged == 0) {
      tree = std::move(*parsed);
      readable = true;
      return;
    }
    // The next save would drop what cannot be read: keep the file as it is first.
    const std::string copy = file + ".bad";
    const bool kept = writable && ReplaceFileContent(copy, text, 0600);
    // One whole sentence for each case, for the log to translate.
    const std::string lines = std::to_string(damaged);
    if (parsed && kept)
      WarnOfSettings("Settings file \"%s\" is damaged: %s unreadable line(s) left out; the file as it was is "
                     "kept in \"%s\"",
                     {file, lines, copy});
    else if (parsed && writable)
      WarnOfSettings(
          "Settings file \"%s\" is damaged: %s unreadable line(s) left out; no copy can be kept, so "
          "it is not written",
          {file, lines});
    else if (parsed)
      WarnOfSettings("Settings file \"%s\" is damaged: %s unreadable line(s) left out", {file, lines});
    else if (kept)
      WarnOfSettings(
          "Settings file \"%s\" is damaged: no settings can be read from it; the file as it was is "
          "kept in \"%s\"",
          {file, copy});
    else if (writable)
      WarnOfSettings("Settings file \"%s\" is damaged: no settings can be read from it; no copy can be kept, "
                     "so it is not written",
                     {file});
    else
      WarnOfSettings("Settings file \"%s\" is damaged: no settings can be read from it", {file});
    // Never overwrite a file we cannot understand at all: it reads as empty and refuses
    // writes. A partly damaged one is written again only once its copy is safe.
    tree = parsed ? std::move(*parsed) : SettingsTree();
    readable = parsed && kept;
  }

  // Set by Store when it leaves the file as it is for a reason it has said itself.
  bool left_as_it_is = false;
  // The file last named as one whose owner or group a save cannot keep: said once for it.
  FileIdentity told_owner;

  bool Store(const SettingsTree& next)
  {
    left_as_it_is = false;
    std::string text = next.Serialise();
    struct stat st
    {
    };
    const std::optional<std::string> target = WrittenPath(file);
    if (!target) return false;
    // The new file takes the place of the old one as it was: its mode and its owner (a file
    // the user opened to others stays open to them); a first one is the user's alone.
    struct stat old
    {
    };
    const bool replacing = ::lstat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode);
    ReplacingFile replacement(*target, 0600);
    if (!replacement.Open()) return false;
    struct stat made
    {
    };
    if (replacing && ::fstat(replacement.Fd(), &made) == 0) {
      // Only root may give a file away, and a user may give one only to a group of their own: a
      // file whose owner or group cannot be kept would become this user's. It is left as it is.
      if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
          ::fchown(replacement.Fd(), old.st_uid, old.st_gid) != 0) {
        replacement.Abort();
        left_as_it_is = true;
        if (IdentityOf(old) != told_owner)
          WarnOfSettings("Settings file \"%s\" belongs to user %s and group %s: a save would make it "
                         "this user's own, so it is left as it is and no setting is saved",
                         {*target, UserName(old.st_uid), GroupName(old.st_gid)});
        told_owner = IdentityOf(old);
        return false;
      }
      if (::fchmod(replacement.Fd(), old.st_mode & 0777) != 0) return false;
    }
    if (!replacement.Write(text) || !replacement.Commit(&st)) return false;
    identity = IdentityOf(st);
    return true;
  }
};

FileSettingsStore::FileSettingsStore(std::string user_dir, std::string machine_dir)
    : user_(std::make_unique<Scope>()), machine_(std::make_unique<Scope>())
{
  user_->dir = std::move(user_dir);
  user_->writable = true;
  machine_->dir = std::move(machine_dir);
  for (Scope* scope : {user_.get(), machine_.get()}) {
    scope->file = scope->dir + "/settings.reg";
    scope->lock_file = scope->dir + "/settings.lock";
  }
}

FileSettingsStore::~FileSettingsStore() = default;

std::string FileSettingsStore::DefaultUserDir()
{
  std::string home = EnvOr("HOME", "/tmp");
  return EnvOr("XDG_CONFIG_HOME", home + "/.config") + "/qel";
}

std::string FileSettingsStore::DefaultMachineDir()
{
  return "/etc/xdg/qel";
}

const std::string& FileSettingsStore::UserFile() const
{
  return user_->file;
}

FileSettingsStore::Scope* FileSettingsStore::ScopeFor(SettingsRoot root) const
{
  if (root == SettingsRoot::CurrentUser) return user_.get();
  if (root == SettingsRoot::LocalMachine) return machine_.get();
  return nullptr;
}

bool FileSettingsStore::IsWritable(SettingsRoot root) const
{
  Scope* scope = ScopeFor(root);
  return scope && scope->writable;
}

template <typename Fn>
auto FileSettingsStore::Read(SettingsRoot root, Fn&& fn) -> decltype(fn(std::declval<SettingsTree&>()))
{
  Scope* scope = ScopeFor(root);
  if (!scope) {
    SettingsTree empty;
    return fn(empty);
  }
  std::lock_guard lock(scope->mutex);
  scope->Refresh();
  return fn(scope->tree);
}

template <typename Fn> bool FileSettingsStore::Modify(SettingsRoot root, Fn&& fn)
{
  Scope* scope = ScopeFor(root);
  if (!scope || !scope->writable) return false;
  std::lock_guard lock(scope->mutex);
  if (!MakeFolders(scope->dir)) return scope->NotSaved(errno);
  // Never followed: a link there (a dangling one too) would make or lock a file elsewhere.
  Fd lock_fd(OpenNoFollow(scope->lock_file, O_RDWR | O_CREAT | O_NONBLOCK, 0600));
  if (lock_fd.get() < 0) {
    if (errno != ELOOP) return scope->NotSaved(errno);
    WarnOfSettings("Settings lock \"%s\" is a link; it is not followed and no setting is saved",
                   {scope->lock_file});
    return false;
  }
  if (!scope->Lock(lock_fd.get())) return false;
  scope->ClearDeadTemporaries();
  scope->Refresh();
  if (!scope->readable) return false;
  SettingsTree next = scope->tree;
  if (!fn(next)) return false;
  if (!scope->Store(next)) return scope->left_as_it_is ? false : scope->NotSaved(errno);
  scope->tree = std::move(next);
  return true; // the lock is released when lock_fd closes
}

bool FileSettingsStore::KeyExists(SettingsRoot root, std::string_view path)
{
  if (!ScopeFor(root)) return false;
  return Read(root, [&](SettingsTree& tree) { return tree.Find(path) != nullptr; });
}

bool FileSettingsStore::CreateKey(SettingsRoot root, std::string_view path, bool* created)
{
  if (created) *created = false;
  if (!SplitSettingsPath(path) || !ScopeFor(root)) return false;
  if (!IsWritable(root) || KeyExists(root, path)) return KeyExists(root, path);
  bool made = false;
  bool ok = Modify(root, [&](SettingsTree& tree) { return tree.Create(path, &made) != nullptr; });
  if (created) *created = ok && made;
  return ok;
}

bool FileSettingsStore::DeleteKey(SettingsRoot root, std::string_view path)
{
  return Modify(root, [&](SettingsTree& tree) { return tree.Delete(path); });
}

std::optional<SettingsValue> FileSettingsStore::ReadValue(SettingsRoot root, std::string_view path,
                                                          std::string_view name)
{
  return Read(root, [&](SettingsTree& tree) -> std::optional<SettingsValue> {
    SettingsTree::Key* key = tree.Find(path);
    SettingsValue* value = key ? key->FindValue(name) : nullptr;
    if (!value) return std::nullopt;
    return *value;
  });
}

bool FileSettingsStore::WriteValue(SettingsRoot root, std::string_view path, std::string_view name,
                                   const SettingsValue& value)
{
  if (!WellFormed(value)) return false;
  return Modify(root, [&](SettingsTree& tree) { return SetValue(tree.Find(path), name, value); });
}

bool FileSettingsStore::DeleteValue(SettingsRoot root, std::string_view path, std::string_view name)
{
  return Modify(root, [&](SettingsTree& tree) { return EraseValue(tree.Find(path), name); });
}

std::optional<std::vector<std::string>> FileSettingsStore::SubKeyNames(SettingsRoot root,
                                                                       std::string_view path)
{
  return Read(root, [&](SettingsTree& tree) { return NamesOf(tree.Find(path), true); });
}

std::optional<std::vector<std::string>> FileSettingsStore::ValueNames(SettingsRoot root,
                                                                      std::string_view path)
{
  return Read(root, [&](SettingsTree& tree) { return NamesOf(tree.Find(path), false); });
}

// ---------------------------------------------------------------------------------------
// Process-wide store

namespace {
std::mutex g_store_mutex;
std::shared_ptr<ISettingsStore> g_store;
} // namespace

std::shared_ptr<ISettingsStore> SharedSettingsStore()
{
  std::lock_guard lock(g_store_mutex);
  if (!g_store)
    g_store = std::make_shared<FileSettingsStore>(FileSettingsStore::DefaultUserDir(),
                                                  FileSettingsStore::DefaultMachineDir());
  return g_store;
}

ISettingsStore& SettingsStore()
{
  return *SharedSettingsStore();
}

void SetSettingsStore(std::shared_ptr<ISettingsStore> store)
{
  std::lock_guard lock(g_store_mutex);
  g_store = std::move(store);
}

} // namespace qv
