// A settings file with lines that cannot be read: the readable part is used, the file as it
// was is kept beside it before any write replaces it, and one warning says so.
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "Software\\qel\\QuivandaDvd\\4.0";
const auto kUser = SettingsRoot::CurrentUser;

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingsDamage : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        fs::temp_directory_path() / ("qv_settings_damage_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "user");
    SetSettingsWarningHandler([this](const std::string& text) { warnings_.push_back(text); });
  }
  void TearDown() override
  {
    SetSettingsWarningHandler(nullptr);
    fs::remove_all(dir_);
  }
  std::string File() const { return (dir_ / "user" / "settings.reg").string(); }
  void Put(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

  fs::path dir_;
  std::vector<std::string> warnings_;
};

TEST_F(SettingsDamage, UnreadableLinesAreKeptInACopyBeforeTheNextWrite)
{
  const std::string damaged = "QEL-SETTINGS 1\n"
                              "[Software\\qel\\QuivandaDvd\\4.0]\n"
                              "good=1:kept\n"
                              "no type or data\n"
                              "badhex=4:zz000000\n"
                              "short=4:0100\n"
                              "nul=1:a%00b\n"
                              "badescape=1:50%\n"
                              "count=4:02000000\n"
                              "[bad%zzkey]\n"
                              "lost=1:x\n";
  Put(damaged);
  FileSettingsStore store((dir_ / "user").string(), (dir_ / "machine").string());
  EXPECT_EQ(store.ReadValue(kUser, kKey, "good")->AsString(), "kept");
  EXPECT_EQ(store.ReadValue(kUser, kKey, "count")->AsDword(), 2u);
  for (const char* name : {"badhex", "short", "nul", "badescape"})
    EXPECT_FALSE(store.ReadValue(kUser, kKey, name)) << name;
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("7 unreadable line(s)"), std::string::npos) << warnings_[0];
  EXPECT_NE(warnings_[0].find("settings.reg.bad"), std::string::npos) << warnings_[0];

  // The program saves on every run; the damaged original survives it in the copy.
  ASSERT_TRUE(store.WriteValue(kUser, kKey, "written", SettingsValue::FromDword(7)));
  EXPECT_EQ(ReadFile(File() + ".bad"), damaged);
  EXPECT_EQ(store.ReadValue(kUser, kKey, "good")->AsString(), "kept");
  FileSettingsStore again((dir_ / "user").string(), (dir_ / "machine").string());
  EXPECT_EQ(again.ReadValue(kUser, kKey, "written")->AsDword(), 7u);
  EXPECT_EQ(warnings_.size(), 1u) << "the rewritten file is sound";
}

TEST_F(SettingsDamage, WithoutACopyTheDamagedFileIsNotReplaced)
{
  const std::string damaged = "QEL-SETTINGS 1\n[Software]\ngood=1:x\ngarbage\n";
  Put(damaged);
  fs::create_directories(File() + ".bad"); // the copy cannot take this name
  FileSettingsStore store((dir_ / "user").string(), (dir_ / "machine").string());
  EXPECT_EQ(store.ReadValue(kUser, "Software", "good")->AsString(), "x");
  EXPECT_FALSE(store.WriteValue(kUser, "Software", "other", SettingsValue::FromDword(1)));
  EXPECT_EQ(ReadFile(File()), damaged);
  ASSERT_EQ(warnings_.size(), 1u);
}

TEST_F(SettingsDamage, FileThatIsNoSettingsFileIsCopiedAndLeftAlone)
{
  Put("something else entirely\n");
  FileSettingsStore store((dir_ / "user").string(), (dir_ / "machine").string());
  EXPECT_FALSE(store.KeyExists(kUser, kKey));
  EXPECT_FALSE(store.CreateKey(kUser, kKey));
  EXPECT_EQ(ReadFile(File()), "something else entirely\n");
  EXPECT_EQ(ReadFile(File() + ".bad"), "something else entirely\n");
  EXPECT_EQ(warnings_.size(), 1u) << "one warning however often the file is read";
}

TEST(SettingsText, NulOnlyInsideListsOfTexts)
{
  MemorySettingsStore memory;
  ASSERT_TRUE(memory.CreateKey(kUser, "k"));
  EXPECT_FALSE(memory.WriteValue(kUser, "k", "s", SettingsValue::FromString(std::string("a\0b", 3))));
  EXPECT_FALSE(
      memory.WriteValue(kUser, "k", "e", SettingsValue{SettingsType::ExpandString, std::string("\0", 1)}));
  EXPECT_TRUE(
      memory.WriteValue(kUser, "k", "m", SettingsValue{SettingsType::MultiString, std::string("a\0b\0", 4)}));
  EXPECT_TRUE(memory.WriteValue(kUser, "k", "b", SettingsValue::FromBinary(std::string("\0", 1))));

  int damaged = -1;
  auto tree = SettingsTree::Parse("QEL-SETTINGS 1\n[k]\ns=1:a%00b\nm=7:a%00b%00\nb=3:00\n", &damaged);
  ASSERT_TRUE(tree);
  EXPECT_EQ(damaged, 1);
  EXPECT_FALSE(tree->Find("k")->FindValue("s"));
  EXPECT_TRUE(tree->Find("k")->FindValue("m"));
  EXPECT_TRUE(tree->Find("k")->FindValue("b"));
}

// Hostile settings files end at once with a warning, in little memory: a key nested far
// deeper than any the program makes is damage set aside like any other; a device, a FIFO
// or a huge file is neither read nor replaced.
TEST_F(SettingsDamage, HostileFilesAreRefusedWithoutCrashOrWait)
{
  std::string deep = "QEL-SETTINGS 1\n[" + std::string(kKey) + "]\nkept=1:yes\n[";
  for (int i = 0; i < 200000; ++i)
    deep += i ? "\\k" : "k";
  deep += "]\nlost=1:no\n";
  Put(deep);
  {
    FileSettingsStore store((dir_ / "user").string(), (dir_ / "none").string());
    EXPECT_EQ(store.ReadValue(kUser, kKey, "kept"), SettingsValue::FromString("yes"));
    EXPECT_FALSE(store.KeyExists(kUser, "k\\k\\k"));
    EXPECT_TRUE(store.WriteValue(kUser, kKey, "new", SettingsValue::FromDword(1)));
  }
  EXPECT_EQ(ReadFile(File() + ".bad"), deep);
  ASSERT_EQ(warnings_.size(), 1u);

  const std::string huge = (dir_ / "huge.reg").string();
  {
    std::ofstream out(huge, std::ios::binary);
    out << "QEL-SETTINGS 1\n[" << kKey << "]\nbig=1:";
    const std::string chunk(1 << 20, 'x');
    for (std::size_t n = 0; n <= kMaxSettingsFileBytes; n += chunk.size())
      out << chunk;
    out << "\n";
  }
  const std::string fifo = (dir_ / "fifo.reg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {std::string("/dev/zero"), fifo, huge}) {
    SCOPED_TRACE(target);
    warnings_.clear();
    fs::remove(File());
    fs::create_symlink(target, File());
    FileSettingsStore store((dir_ / "user").string(), (dir_ / "none").string());
    EXPECT_FALSE(store.ReadValue(kUser, kKey, "big"));
    EXPECT_FALSE(store.WriteValue(kUser, kKey, "new", SettingsValue::FromDword(1)));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("cannot be read"), std::string::npos) << warnings_[0];
    EXPECT_TRUE(fs::is_symlink(File())) << "left as it is";
  }
}

// What a child process said through the settings' warnings, and how it ended: its exit
// status, 3 where it could not become the user asked for, -1 where it did not end by itself.
struct TChildSaid
{
  int status = -1;
  std::string said;
};

// Runs body in a child process become user and group (where the test runs as root; as itself
// otherwise), its settings warnings gathered; body's result is the child's exit status.
TChildSaid AsUser(uid_t user, gid_t group, const std::function<int()>& body)
{
  TChildSaid outcome;
  int out[2];
  if (::pipe(out) != 0) return outcome;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0))
      ::_exit(3);
    std::string said;
    SetSettingsWarningHandler([&said](const std::string& text) { said += text + "\n"; });
    const int status = body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(status);
  }
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    outcome.said.append(buffer, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

// A settings file its owner may not read (mode 000) is named with the reason, as a FIFO or a
// folder is, and never written over; the defaults hold meanwhile. Root reads any file, so as
// root the reading runs in a child that has become the file's owner, an unprivileged user.
TEST_F(SettingsDamage, AFileItsOwnerMayNotReadIsNamedAndNeverWritten)
{
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  const std::string kept = "QEL-SETTINGS 1\n[" + std::string(kKey) + "]\nGen_Theme=1:Mine\n";
  Put(kept);
  ASSERT_EQ(::chown((dir_ / "user").c_str(), owner, owner), 0);
  ASSERT_EQ(::chown(File().c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(File().c_str(), 0), 0);
  const TChildSaid child = AsUser(owner, owner, [this] {
    FileSettingsStore store((dir_ / "user").string(), (dir_ / "none").string());
    const bool read = store.ReadValue(kUser, kKey, "Gen_Theme").has_value();
    const bool written = store.WriteValue(kUser, kKey, "Gen_Theme", SettingsValue::FromString("New"));
    (void)store.ReadValue(kUser, kKey, "Gen_Theme"); // looked at again: said once
    return read ? 4 : written ? 5 : 0;
  });
  ASSERT_NE(child.status, 3) << "the child cannot become the file's owner";
  EXPECT_EQ(child.status, 0) << "4: a value was read from it, 5: it was written";
  EXPECT_EQ(child.said,
            "Settings file \"" + File() +
                "\" cannot be read (Permission denied): it is left as it is and no setting is saved\n");
  EXPECT_EQ(ReadFile(File()), kept);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "user"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.lock", "settings.reg"}));
}

// A settings file kept as a link (as dotfile managers keep them) stays a link: a save replaces
// the file it leads to, through a link of a link too, by a new file renamed over it, so that
// another name of the old file (a backup made with a hard link) keeps the old settings.
TEST_F(SettingsDamage, ALinkedFileStaysALinkAndItsTargetIsReplacedWhole)
{
  const fs::path dots = dir_ / "dotfiles", target = dots / "settings.reg";
  fs::create_directories(dots);
  const std::string old = "QEL-SETTINGS 1\n[" + std::string(kKey) + "]\nGen_Theme=1:Mine\n";
  std::ofstream(target, std::ios::binary) << old;
  fs::create_hard_link(target, dots / "backup");
  fs::create_symlink("settings.reg", dots / "via");
  fs::create_symlink("../dotfiles/via", File());
  {
    FileSettingsStore store((dir_ / "user").string(), (dir_ / "none").string());
    EXPECT_EQ(store.ReadValue(kUser, kKey, "Gen_Theme"), SettingsValue::FromString("Mine"));
    ASSERT_TRUE(store.WriteValue(kUser, kKey, "Gen_Theme", SettingsValue::FromString("New")));
  }
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(fs::read_symlink(File()), "../dotfiles/via");
  EXPECT_TRUE(fs::is_symlink(dots / "via"));
  EXPECT_NE(ReadFile(target.string()).find("Gen_Theme=1:New\n"), std::string::npos);
  EXPECT_EQ(ReadFile((dots / "backup").string()), old) << "the old file was written in place";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dots))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"backup", "settings.reg", "via"}));
  FileSettingsStore again((dir_ / "user").string(), (dir_ / "none").string());
  EXPECT_EQ(again.ReadValue(kUser, kKey, "Gen_Theme"), SettingsValue::FromString("New"));
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// The file a save replaces through links keeps its mode and, as root writes it, its owner: a
// file the user opened to others stays open to them, whatever the process's umask.
TEST_F(SettingsDamage, AFileReplacedThroughLinksKeepsItsModeAndOwner)
{
  const fs::path dots = dir_ / "dotfiles", target = dots / "settings.reg";
  fs::create_directories(dots);
  fs::create_symlink("settings.reg", dots / "via");
  fs::create_symlink("../dotfiles/via", File());
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
  const mode_t umask_was = ::umask(077);
  for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
    SCOPED_TRACE(mode);
    std::ofstream(target, std::ios::binary | std::ios::trunc)
        << "QEL-SETTINGS 1\n[" << kKey << "]\nGen_Theme=1:Mine\n";
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
    {
      FileSettingsStore store((dir_ / "user").string(), (dir_ / "none").string());
      ASSERT_TRUE(store.WriteValue(kUser, kKey, "Gen_Theme", SettingsValue::FromString("New")));
    }
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_NE(ReadFile(target.string()).find("Gen_Theme=1:New\n"), std::string::npos);
  }
  ::umask(umask_was);
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// A settings file in the user's own folder whose owner or group the user cannot give a file
// (another user's, or the user's own in a group they are not in) is read but never replaced: a
// save would make it the user's. It is named once, with its owner and group, and left as it is.
TEST_F(SettingsDamage, AFileWhoseOwnerCannotBeKeptIsNamedAndNeverWritten)
{
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const uid_t user = 65534;
  const gid_t group = 65534;
  struct Case
  {
    const char* what;
    uid_t owner;
    gid_t group;
    const char* named; // what the warning names of the owner or group it cannot keep
  };
  const std::vector<Case> cases = {
      {"another user's", 0, group, "belongs to user root (0) and group "},
      {"the user's own, in a group the user is not in", user, 0, " and group root (0): "},
  };
  const std::string kept = "QEL-SETTINGS 1\n[" + std::string(kKey) + "]\nGen_Theme=1:Mine\n";
  ASSERT_EQ(::chown((dir_ / "user").c_str(), user, group), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kept);
    ASSERT_EQ(::chown(File().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
    const TChildSaid child = AsUser(user, group, [this] {
      FileSettingsStore store((dir_ / "user").string(), (dir_ / "none").string());
      const bool read = store.ReadValue(kUser, kKey, "Gen_Theme") == SettingsValue::FromString("Mine");
      bool written = store.WriteValue(kUser, kKey, "Gen_Theme", SettingsValue::FromString("New"));
      written = store.WriteValue(kUser, kKey, "Gen_Theme", SettingsValue::FromString("Newer")) || written;
      return !read ? 4 : written ? 5 : 0;
    });
    ASSERT_NE(child.status, 3) << "the child cannot become an unprivileged user";
    EXPECT_EQ(child.status, 0) << "4: its values were not read, 5: it was written";
    const std::string& said = child.said;
    // Said once, for both saves.
    const std::string head = "Settings file \"" + File() + "\" belongs to user ",
                      tail = ": a save would make it this user's own, so it is left as it is and no "
                             "setting is saved\n";
    EXPECT_EQ(said.rfind(head, 0), 0u) << said;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_EQ(said.find(tail), said.size() - tail.size()) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(ReadFile(File()), kept);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "user"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.lock", "settings.reg"}));
  }
}

// A large file of many keys and values reads in linear time.
TEST_F(SettingsDamage, AFileOfManyKeysAndValuesReadsInSeconds)
{
  std::string text = "QEL-SETTINGS 1\n[" + std::string(kKey) + "]\n";
  for (int i = 0; i < 150000; ++i)
    text += "value" + std::to_string(i) + "=4:01000000\n";
  for (int i = 0; i < 150000; ++i)
    text += "[" + std::string(kKey) + "\\key" + std::to_string(i) + "]\nv=1:x\n";
  ASSERT_GT(text.size(), 5u << 20);
  int damaged = -1;
  auto tree = SettingsTree::Parse(text, &damaged);
  ASSERT_TRUE(tree);
  EXPECT_EQ(damaged, 0);
  const SettingsTree::Key* key = tree->Find(kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->values.size(), 150000u);
  EXPECT_EQ(key->subkeys.size(), 150000u);
}

} // namespace
} // namespace qv
