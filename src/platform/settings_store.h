#pragma once
// Typed key/value tree that keeps the program's settings, in place of the Windows
// registry. Keys are addressed by logical paths such as "Software\qel\QuivandaDvd\4.0",
// components separated by '\'. Key and value names compare without regard to case.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The program's own key under the current user; its settings live below it.
inline constexpr std::string_view kProgramSettingsKey = "Software\\qel\\QuivandaDvd\\4.0";

// The predefined roots. Only the current user (read-write) and the machine (read-only)
// are backed by storage; the others exist so callers can name them, and hold nothing.
enum class SettingsRoot : std::uint8_t
{
  ClassesRoot,
  CurrentUser,
  LocalMachine,
  Users,
  CurrentConfig,
  PerformanceData,
  DynData,
};

// Value types, numbered as the registry numbers them so stored files stay readable.
enum class SettingsType : std::uint32_t
{
  None = 0,
  String = 1,
  ExpandString = 2,
  Binary = 3,
  Dword = 4,
  MultiString = 7,
  Int64 = 11,
};

// One stored value. String types hold UTF-8 text without a terminator; numbers are
// held little-endian (4 bytes for Dword, 8 for Int64), as on the original platform.
struct SettingsValue
{
  SettingsType type = SettingsType::None;
  std::string bytes;

  static SettingsValue FromString(std::string_view text);
  static SettingsValue FromDword(std::uint32_t value);
  static SettingsValue FromInt64(std::int64_t value);
  static SettingsValue FromBinary(std::string_view data);

  std::optional<std::uint32_t> AsDword() const;
  std::optional<std::int64_t> AsInt64() const;
  std::optional<std::string> AsString() const;

  bool operator==(const SettingsValue&) const = default;
};

// ASCII case folding used for every key and value name.
bool SettingsNamesEqual(std::string_view a, std::string_view b);

// Splits a logical key path at '\'. An empty path names the root itself; an empty
// component anywhere else makes the path invalid (nullopt).
std::optional<std::vector<std::string>> SplitSettingsPath(std::string_view path);

// The storage interface. Every call is thread-safe. Failures are reported through the
// results, never thrown.
class ISettingsStore
{
public:
  virtual ~ISettingsStore() = default;

  virtual bool KeyExists(SettingsRoot root, std::string_view path) = 0;
  // Creates the key and its missing parents. created tells whether the key itself was new.
  virtual bool CreateKey(SettingsRoot root, std::string_view path, bool* created = nullptr) = 0;
  // Deletes a key without subkeys (with its values); a key that still has subkeys stays.
  virtual bool DeleteKey(SettingsRoot root, std::string_view path) = 0;

  virtual std::optional<SettingsValue> ReadValue(SettingsRoot root, std::string_view path,
                                                 std::string_view name) = 0;
  // Writes into an existing key.
  virtual bool WriteValue(SettingsRoot root, std::string_view path, std::string_view name,
                          const SettingsValue& value) = 0;
  virtual bool DeleteValue(SettingsRoot root, std::string_view path, std::string_view name) = 0;

  // Names in the order they were first created; nullopt when the key does not exist.
  virtual std::optional<std::vector<std::string>> SubKeyNames(SettingsRoot root, std::string_view path) = 0;
  virtual std::optional<std::vector<std::string>> ValueNames(SettingsRoot root, std::string_view path) = 0;

  // Whether the root accepts writes at all.
  virtual bool IsWritable(SettingsRoot root) const = 0;
};

// Keys nest no deeper than this below a root; the program's deepest key is a few levels
// below its own key. A file that goes deeper is damaged.
inline constexpr std::size_t kMaxSettingsDepth = 32;
// A settings file is read only from a regular file of at most this size.
inline constexpr std::size_t kMaxSettingsFileBytes = 16u << 20;

// In-memory tree of one root. Not locked: its owners lock around it.
class SettingsTree
{
public:
  struct Key
  {
    std::string name;
    std::vector<std::pair<std::string, SettingsValue>> values;
    std::vector<std::unique_ptr<Key>> subkeys;

    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    Key* FindSubKey(std::string_view n) const;
    SettingsValue* FindValue(std::string_view n);
  };

  SettingsTree();
  SettingsTree(const SettingsTree& other);
  SettingsTree& operator=(const SettingsTree& other);
  SettingsTree(SettingsTree&&) noexcept = default;
  SettingsTree& operator=(SettingsTree&&) noexcept = default;

  Key& Root() { return *root_; }
  const Key& Root() const { return *root_; }

  Key* Find(std::string_view path) const;
  // Nothing for an invalid path or one deeper than kMaxSettingsDepth.
  Key* Create(std::string_view path, bool* created);
  bool Delete(std::string_view path);

  // Text form used for the files on disk.
  std::string Serialise() const;
  // Nothing when the text is not a settings file at all. Lines that cannot be read (and
  // text values holding a NUL) are left out and counted in damaged_lines.
  static std::optional<SettingsTree> Parse(std::string_view text, int* damaged_lines = nullptr);

private:
  std::unique_ptr<Key> root_;
};

// The fake for tests: two in-memory trees, both writable unless told otherwise, with
// switches to make every write or every key creation fail.
class MemorySettingsStore : public ISettingsStore
{
public:
  explicit MemorySettingsStore(bool machine_writable = true) : machine_writable_(machine_writable) {}

  bool KeyExists(SettingsRoot root, std::string_view path) override;
  bool CreateKey(SettingsRoot root, std::string_view path, bool* created = nullptr) override;
  bool DeleteKey(SettingsRoot root, std::string_view path) override;
  std::optional<SettingsValue> ReadValue(SettingsRoot root, std::string_view path,
                                         std::string_view name) override;
  bool WriteValue(SettingsRoot root, std::string_view path, std::string_view name,
                  const SettingsValue& value) override;
  bool DeleteValue(SettingsRoot root, std::string_view path, std::string_view name) override;
  std::optional<std::vector<std::string>> SubKeyNames(SettingsRoot root, std::string_view path) override;
  std::optional<std::vector<std::string>> ValueNames(SettingsRoot root, std::string_view path) override;
  bool IsWritable(SettingsRoot root) const override;

  void SetFailWrites(bool fail);
  void SetFailCreate(bool fail);

private:
  SettingsTree* TreeFor(SettingsRoot root);

  std::mutex mutex_;
  bool machine_writable_;
  bool fail_writes_ = false;
  bool fail_create_ = false;
  SettingsTree user_;
  SettingsTree machine_;
};

// The store on disk: the current user's tree in <user_dir>/settings.reg (read-write) and
// the machine's tree in <machine_dir>/settings.reg (read-only). Each change re-reads the
// file when another process changed it, applies itself and replaces the file atomically
// (temporary file and rename) while holding an exclusive flock on <dir>/settings.lock.
// While another process holds that lock a change waits a few seconds, saying so once; when it
// is still held (or the wait is stopped) the store goes on without saving anything more.
// A damaged file is copied to settings.reg.bad (once per version of the file, with one
// warning) before anything replaces it; without that copy it is never replaced. A file that
// cannot be read (no permission, a FIFO, a folder, too large) is named once with its reason and
// never replaced; the defaults hold meanwhile. A settings file kept as a link stays one: the
// file it leads to is replaced.
class FileSettingsStore : public ISettingsStore
{
public:
  FileSettingsStore(std::string user_dir, std::string machine_dir);
  ~FileSettingsStore() override;

  // $XDG_CONFIG_HOME/qel (or ~/.config/qel) and /etc/xdg/qel.
  static std::string DefaultUserDir();
  static std::string DefaultMachineDir();

  bool KeyExists(SettingsRoot root, std::string_view path) override;
  bool CreateKey(SettingsRoot root, std::string_view path, bool* created = nullptr) override;
  bool DeleteKey(SettingsRoot root, std::string_view path) override;
  std::optional<SettingsValue> ReadValue(SettingsRoot root, std::string_view path,
                                         std::string_view name) override;
  bool WriteValue(SettingsRoot root, std::string_view path, std::string_view name,
                  const SettingsValue& value) override;
  bool DeleteValue(SettingsRoot root, std::string_view path, std::string_view name) override;
  std::optional<std::vector<std::string>> SubKeyNames(SettingsRoot root, std::string_view path) override;
  std::optional<std::vector<std::string>> ValueNames(SettingsRoot root, std::string_view path) override;
  bool IsWritable(SettingsRoot root) const override;

  const std::string& UserFile() const;

private:
  struct Scope;
  Scope* ScopeFor(SettingsRoot root) const;
  template <typename Fn> auto Read(SettingsRoot root, Fn&& fn) -> decltype(fn(std::declval<SettingsTree&>()));
  template <typename Fn> bool Modify(SettingsRoot root, Fn&& fn);

  std::unique_ptr<Scope> user_;
  std::unique_ptr<Scope> machine_;
};

// Where the stores report a damaged file; standard error until one is set. The platform
// layer has no log of its own.
void SetSettingsWarningHandler(std::function<void(const std::string&)> handler);

// A warning of the stores as it was made: its format ("%s" stands for each argument in turn)
// and its arguments, for a log that translates the format before the arguments go in.
struct TSettingsWarning
{
  std::string format;
  std::vector<std::string> args;
  // The last argument is the system's reason ("Permission denied"), which a log may translate
  // as it translates the format.
  bool reason_last = false;
  // The format with the arguments in place.
  std::string Text() const;
};
// Where the stores' warnings go in that form. Of this and the handler above, the one set last
// is used.
void SetSettingsWarningLog(std::function<void(const TSettingsWarning&)> log);

// While one is held, the stores' warnings wait for the log SetSettingsWarningLog sets (or a
// handler), which takes them in their order: a program reads its settings, its language among
// them, before its log can put them in that language. Those still waiting when the last hold
// ends go to standard error.
class TSettingsWarningHold
{
public:
  TSettingsWarningHold();
  ~TSettingsWarningHold();
  TSettingsWarningHold(const TSettingsWarningHold&) = delete;
  TSettingsWarningHold& operator=(const TSettingsWarningHold&) = delete;
};

// Asked while a change waits for another process's settings lock: true ends the wait at once
// (a stop request of the user's). None until one is set.
void SetSettingsLockWaitStop(std::function<bool()> stop);

// The process-wide store every settings user goes through. Until one is set, the first
// call creates a FileSettingsStore at the default folders.
ISettingsStore& SettingsStore();
// The same store, shared: holders that may outlive a replacement keep it alive.
std::shared_ptr<ISettingsStore> SharedSettingsStore();
// Replaces the process-wide store (tests inject a fake or a store rooted in a temporary
// folder); nullptr returns to the default on the next call.
void SetSettingsStore(std::shared_ptr<ISettingsStore> store);

} // namespace qv
