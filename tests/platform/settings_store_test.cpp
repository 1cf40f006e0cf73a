/*
 * Checks the settings stores through the interface they share, then the parts that only a store on
 * disk has. A parameterized fixture runs one set of tests against both the in-memory store and the
 * file store, so the two can't drift apart. The remaining tests build file stores over temporary
 * folders and treat separate instances on the same folders as separate programs: what one writes,
 * another must read back. They also cover several writers at once, a lock held by a forked
 * process, an unreadable settings file and the default folders. Environment variables and handlers
 * that outlive a test are put back at its end.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "Software\\qel\\QuivandaDvd\\4.0";

class TempDir
{
public:
  TempDir()
  {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "qv_settings_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Only joins text and creates nothing, so a test can name a folder that doesn't exist yet; sub
  // may itself hold slashes, as in "user/settings.reg".
  std::string operator/(std::string_view sub) const { return path_ + "/" + std::string(sub); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Reads in binary so that the bytes compare exactly. A file that can't be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same behaviour is expected of the fake and of the store on disk.
class StoreContract : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    // The file store gets two folders that don't exist yet, so the first successful CreateKey also
    // shows that it can start from nothing.
    if (GetParam())
      store_ = std::make_unique<FileSettingsStore>(dir_ / "user", dir_ / "machine");
    else
      store_ = std::make_unique<MemorySettingsStore>(false);
  }
  // Declared before store_ because members are destroyed in reverse order: the store goes first,
  // then the folder under it.
  TempDir dir_;
  std::unique_ptr<ISettingsStore> store_;
};

TEST_P(StoreContract, NamesCompareWithoutCase)
{
  ISettingsStore& s = *store_;
  bool created = false;
  ASSERT_TRUE(s.CreateKey(SettingsRoot::CurrentUser, kKey, &created));
  EXPECT_TRUE(created);
  // The same path in other letter case must find the existing key: the call still succeeds, but
  // created turns false.
  ASSERT_TRUE(s.CreateKey(SettingsRoot::CurrentUser, "SOFTWARE\\QEL\\quivandadvd\\4.0", &created));
  EXPECT_FALSE(created);
  ASSERT_TRUE(
      s.WriteValue(SettingsRoot::CurrentUser, kKey, "Completion_Status", SettingsValue::FromString("idle")));
  ASSERT_TRUE(s.WriteValue(SettingsRoot::CurrentUser, kKey, "COMPLETION_STATUS",
                           SettingsValue::FromString("converting")));
  EXPECT_EQ(s.ReadValue(SettingsRoot::CurrentUser, "software\\Qel\\QUIVANDADVD\\4.0", "completion_status")
                ->AsString(),
            "converting");
  // The first spelling of a name is the one that stays.
  EXPECT_EQ(s.ValueNames(SettingsRoot::CurrentUser, kKey), std::vector<std::string>{"Completion_Status"});
  // One CreateKey call made the whole chain of keys, and a listing gives direct children only:
  // "qel", not the levels below it.
  EXPECT_EQ(s.SubKeyNames(SettingsRoot::CurrentUser, "software"), std::vector<std::string>{"qel"});
}

TEST_P(StoreContract, KeysAndValuesLifecycle)
{
  ISettingsStore& s = *store_;
  const auto user = SettingsRoot::CurrentUser;
  EXPECT_FALSE(s.WriteValue(user, "Missing", "x", SettingsValue::FromDword(1)))
      << "writes need an existing key";
  // "A" is never created by itself. It comes into being as the parent of "A\B", which is why the
  // write to "A" two lines further on succeeds.
  ASSERT_TRUE(s.CreateKey(user, "A\\B"));
  ASSERT_TRUE(s.CreateKey(user, "A\\C"));
  ASSERT_TRUE(s.WriteValue(user, "A", "v", SettingsValue::FromDword(7)));
  EXPECT_EQ(s.SubKeyNames(user, "A"), (std::vector<std::string>{"B", "C"}));
  // A missing key gives no list at all, which a caller can tell from the empty list of a key
  // without children.
  EXPECT_FALSE(s.SubKeyNames(user, "Nope").has_value());

  EXPECT_FALSE(s.DeleteKey(user, "A")) << "a key with subkeys stays";
  EXPECT_TRUE(s.KeyExists(user, "A"));
  EXPECT_TRUE(s.DeleteKey(user, "A\\B"));
  EXPECT_TRUE(s.DeleteKey(user, "A\\C"));
  // "V" removes the value written as "v", so the second call finds nothing left and reports false.
  EXPECT_TRUE(s.DeleteValue(user, "A", "V"));
  EXPECT_FALSE(s.DeleteValue(user, "A", "v"));
  EXPECT_TRUE(s.DeleteKey(user, "A"));
  EXPECT_FALSE(s.KeyExists(user, "A"));

  // Empty components make a path invalid; the empty path is the root.
  for (std::string_view bad : {"\\A", "A\\", "A\\\\B"})
    EXPECT_FALSE(s.CreateKey(user, bad)) << bad;
  // The root exists even now that every key created by this test has been deleted.
  EXPECT_TRUE(s.KeyExists(user, ""));
}

TEST_P(StoreContract, MachineScopeIsReadOnlyAndOtherRootsAreEmpty)
{
  ISettingsStore& s = *store_;
  EXPECT_FALSE(s.IsWritable(SettingsRoot::LocalMachine));
  EXPECT_FALSE(s.CreateKey(SettingsRoot::LocalMachine, kKey));
  EXPECT_FALSE(s.CreateKey(SettingsRoot::Users, "A"));
  // Even the empty path, which exists under CurrentUser, isn't found under this root.
  EXPECT_FALSE(s.KeyExists(SettingsRoot::ClassesRoot, ""));
}

// The generator turns the bool into a readable suffix, so a failure is reported as File or Memory
// rather than by index.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(SettingsValueTest, TypedAccessorsCheckTypeAndSize)
{
  // A dword is stored lowest byte first: 0xDEADBEEF becomes EF BE AD DE.
  EXPECT_EQ(SettingsValue::FromDword(0xDEADBEEF).bytes, std::string("\xEF\xBE\xAD\xDE", 4));
  EXPECT_EQ(SettingsValue::FromDword(0xDEADBEEF).AsDword(), 0xDEADBEEFu);
  EXPECT_EQ(SettingsValue::FromInt64(-2).AsInt64(), -2);
  // 5 would fit in 32 bits, but accessors don't convert: the stored type has to match exactly.
  EXPECT_FALSE(SettingsValue::FromInt64(5).AsDword());
  EXPECT_FALSE(SettingsValue::FromString("5").AsDword());
  EXPECT_FALSE((SettingsValue{SettingsType::Dword, "abc"}.AsDword())) << "wrong size";
  EXPECT_FALSE((SettingsValue{SettingsType::ExpandString, "x"}.AsString()));
}

TEST(FileSettingsStoreTest, SecondInstanceSeesEveryTypeAndAwkwardText)
{
  TempDir dir;
  // The texts hold characters that a line-based file could confuse with its own syntax: equals
  // signs, brackets, percent signs, backslashes, line ends, and blanks at either end. 4000000000
  // is above the signed 32-bit maximum of 2147483647, so a signed round trip would show. The
  // binary value passes its length because it starts with a zero byte, which would otherwise end
  // the literal at once.
  const std::vector<std::pair<std::string, SettingsValue>> values = {
      {"text", SettingsValue::FromString("a=b [c] 100% \\ back\nnew line\ttab ")},
      {" name = odd%", SettingsValue::FromString(" leading blank")},
      {"utf8", SettingsValue::FromString("caf\xC3\xA9 \xE2\x82\xAC")},
      {"empty", SettingsValue::FromString("")},
      {"dword", SettingsValue::FromDword(4000000000u)},
      {"int64", SettingsValue::FromInt64(-1234567890123)},
      {"binary", SettingsValue::FromBinary(std::string("\0\x01\xFF\n", 4))},
      {"expand", SettingsValue{SettingsType::ExpandString, "$HOME/x"}},
  };
  {
    // The writer is destroyed before the reader is made, so the reader can only get the values
    // from disk.
    FileSettingsStore writer(dir / "user", dir / "machine");
    ASSERT_TRUE(writer.CreateKey(SettingsRoot::CurrentUser, "Software\\we[i]rd=key%\\sub"));
    for (const auto& [name, value] : values)
      ASSERT_TRUE(writer.WriteValue(SettingsRoot::CurrentUser, "Software\\we[i]rd=key%\\sub", name, value))
          << name;
  }
  FileSettingsStore reader(dir / "user", dir / "machine");
  for (const auto& [name, value] : values)
    EXPECT_EQ(reader.ReadValue(SettingsRoot::CurrentUser, "software\\WE[I]RD=KEY%\\SUB", name), value)
        << name;
  EXPECT_TRUE(fs::exists(dir / "user/settings.reg"));
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir / "user"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(FileSettingsStoreTest, ReadsMachineFileAndFollowsChangesOfOtherWriters)
{
  TempDir dir;
  // Machine scope refuses writes, so the file is produced by a store that has the "machine" folder
  // as its user folder. The store under test then opens the same folder as its machine folder.
  FileSettingsStore seed(dir / "machine", dir / "unused");
  ASSERT_TRUE(seed.CreateKey(SettingsRoot::CurrentUser, kKey));
  ASSERT_TRUE(seed.WriteValue(SettingsRoot::CurrentUser, kKey, "locale_file",
                              SettingsValue::FromString("QV4_fr.txt")));

  FileSettingsStore store(dir / "user", dir / "machine");
  EXPECT_EQ(store.ReadValue(SettingsRoot::LocalMachine, kKey, "LOCALE_FILE")->AsString(), "QV4_fr.txt");
  EXPECT_FALSE(
      store.WriteValue(SettingsRoot::LocalMachine, kKey, "locale_file", SettingsValue::FromString("x")));
  // Machine keys don't show through into the user scope. This lookup also makes the store consult
  // the user scope before the other instance writes there, so the reads below must notice a later
  // change.
  EXPECT_FALSE(store.KeyExists(SettingsRoot::CurrentUser, kKey));

  // A status report written by one process is read by another.
  FileSettingsStore other(dir / "user", dir / "machine");
  ASSERT_TRUE(other.CreateKey(SettingsRoot::CurrentUser, kKey));
  ASSERT_TRUE(other.WriteValue(SettingsRoot::CurrentUser, kKey, "Completion_Status",
                               SettingsValue::FromString("ok")));
  EXPECT_EQ(store.ReadValue(SettingsRoot::CurrentUser, kKey, "Completion_Status")->AsString(), "ok");
  ASSERT_TRUE(other.WriteValue(SettingsRoot::CurrentUser, kKey, "Completion_Status",
                               SettingsValue::FromString("failed")));
  EXPECT_EQ(store.ReadValue(SettingsRoot::CurrentUser, kKey, "Completion_Status")->AsString(), "failed");
}

TEST(FileSettingsStoreTest, ConcurrentWritersLoseNoUpdate)
{
  TempDir dir;
  {
    // The key has to exist before the threads start, since WriteValue doesn't create it.
    FileSettingsStore setup(dir / "user", dir / "machine");
    ASSERT_TRUE(setup.CreateKey(SettingsRoot::CurrentUser, kKey));
  }
  // Each thread has its own store, so the instances meet only at the file. A writer that saved
  // from an outdated copy would drop names added by the others. The names are all distinct, such
  // as "w1_0" and "w3_59", so 3 threads times 60 writes must leave 180.
  auto writer = [&](int who) {
    FileSettingsStore store(dir / "user", dir / "machine");
    for (int i = 0; i < 60; ++i)
      ASSERT_TRUE(store.WriteValue(SettingsRoot::CurrentUser, kKey,
                                   "w" + std::to_string(who) + "_" + std::to_string(i),
                                   SettingsValue::FromDword(static_cast<std::uint32_t>(i))));
  };
  std::thread a(writer, 1), b(writer, 2), c(writer, 3);
  a.join();
  b.join();
  c.join();
  FileSettingsStore check(dir / "user", dir / "machine");
  auto names = check.ValueNames(SettingsRoot::CurrentUser, kKey);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 180u);
}

// Another process holding the settings lock delays a change only a few seconds: the store says
// which lock and who holds it, then saves nothing more in this process; a stop request ends the
// wait at once.
TEST(FileSettingsStoreTest, ALockHeldByAnotherProcessIsWaitedForOnlyAWhile)
{
  TempDir dir;
  // The child's O_CREAT makes the lock file but not its folder.
  fs::create_directories(dir / "user");
  const std::string lock = dir / "user/settings.lock";
  // The child writes one byte here after trying for the lock, and the parent blocks on reading it,
  // so no store is tried before the lock is held.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    // The child must never return into the test runner. It sleeps until killed, and its death
    // releases the flock.
    for (;;)
      ::pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  // Kills and reaps the child on every way out of the scope, including an ASSERT below that
  // returns early.
  struct EndHolder
  {
    pid_t pid;
    ~EndHolder()
    {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } endHolder{holder};
  std::vector<std::string> warnings;
  SetSettingsWarningHandler([&](const std::string& text) { warnings.push_back(text); });
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "waited out");
    warnings.clear();
    SetSettingsLockWaitStop([stop] { return stop; });
    FileSettingsStore store(dir / "user", dir / "machine");
    // An old store waited for as long as the lock was held: this one must give up by itself.
    auto write =
        std::async(std::launch::async, [&] { return store.CreateKey(SettingsRoot::CurrentUser, kKey); });
    // The limit is generous, so that only a wait without end fails. A future from std::async
    // blocks in its destructor until its task is done, so leaving with the write still stuck would
    // hang; killing the holder frees the lock first.
    if (write.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ::kill(holder, SIGKILL); // lets the write end
      FAIL() << "still waiting for the lock";
    }
    EXPECT_FALSE(write.get());
    // The handler may run on the async thread; write.get() has waited for that thread's work, so
    // the vector can be read here. ASSERT is needed because the entries are indexed next.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Settings lock \"" + lock + "\" is held by process " + std::to_string(holder)),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find(stop ? "was not waited for" : "is still held"), std::string::npos)
        << warnings[1];
    // Said once: the next change does not wait again.
    EXPECT_FALSE(store.CreateKey(SettingsRoot::CurrentUser, kKey));
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "user/settings.reg"));
  }
  // The warning handler refers to the local vector, so it is removed before that vector goes away.
  SetSettingsLockWaitStop({});
  SetSettingsWarningHandler({});
}

TEST(FileSettingsStoreTest, DamagedFileIsNeverOverwritten)
{
  TempDir dir;
  fs::create_directories(dir / "user");
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store looks.
    std::ofstream(dir / "user/settings.reg") << "something else entirely\n";
  }
  FileSettingsStore store(dir / "user", dir / "machine");
  // Reading treats the unparsable file as holding no keys, yet the change below is refused instead
  // of starting afresh over it.
  EXPECT_FALSE(store.KeyExists(SettingsRoot::CurrentUser, kKey));
  EXPECT_FALSE(store.CreateKey(SettingsRoot::CurrentUser, kKey));
  EXPECT_EQ(ReadFile(dir / "user/settings.reg"), "something else entirely\n");
}

TEST(FileSettingsStoreTest, DefaultFoldersFollowXdgConfigHome)
{
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
  EXPECT_EQ(FileSettingsStore::DefaultUserDir(), "/some/where/qel");
  ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  // A relative path in the variable is passed over, and the folder falls back to .config under
  // HOME.
  EXPECT_EQ(FileSettingsStore::DefaultUserDir(), std::string(std::getenv("HOME")) + "/.config/qel");
  // Tests the pointer, not the saved text, so a variable that was set but empty is restored as
  // empty instead of being removed.
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(FileSettingsStore::DefaultMachineDir(), "/etc/xdg/qel");
}

} // namespace
} // namespace qv
