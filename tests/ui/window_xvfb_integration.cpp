// The built program on a virtual X display with a session bus: it opens its window, converts
// the files it was given when asked to, closes itself at the end, and a stop signal closes
// the window of a start that only opened a project.
#include "app_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

bool HaveVirtualDisplay()
{
  return RunCommand("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null && echo yes")
             .find("yes") != std::string::npos;
}

// The environment of one start: its own home and folders, no display of the caller's, the
// system's language given.
std::string Environment(const fs::path& home, const std::string& language = "en_US.UTF-8")
{
  fs::create_directories(home);
  StoreRunSettings((home / "config").string());
  return "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u LC_ALL -u LANGUAGE LC_MESSAGES=" +
         language + " LANG=" + language + " HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
         (home / "config").string() + "' XDG_STATE_HOME='" + (home / "state").string() +
         "' XDG_RUNTIME_DIR='" + RuntimeFolder(home.filename().string()).string() + "' ";
}

std::string OnVirtualDisplay(const std::string& command)
{
  return "xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- " + command;
}

// In the system's language: the log the terminal shows is the one the window shows.
TEST(WindowRun, ConvertsWhatItWasGivenAndClosesItself)
{
  if (!HaveVirtualDisplay()) GTEST_SKIP() << "no xvfb-run or dbus-run-session";
  const std::string sample = PalSample();
  ASSERT_FALSE(sample.empty());
  struct Language
  {
    const char* name;
    const char* locale;
    const char* done;     // the run's last word
    const char* not_said; // the other language's
  };
  for (const Language& l : {Language{"english", "en_US.UTF-8", "Conversion completed in", "Conversion terminée"},
                            Language{"french", "fr_FR.UTF-8", "Conversion terminée en", "Conversion completed"}}) {
    SCOPED_TRACE(l.name);
    const fs::path home = TestFolder("window_run") / l.name;
    int raw = 0;
    const std::string out = RunCommand(Environment(home, l.locale) +
                                           OnVirtualDisplay(std::string("'") + QV_PROGRAM + "' file='" +
                                                            sample + "' auto=true close burn=false") +
                                           " 2>&1",
                                       &raw);
    ASSERT_TRUE(WIFEXITED(raw)) << out;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << out;
    EXPECT_EQ(out.find("the main window is not available"), std::string::npos) << out;
    EXPECT_NE(out.find(l.done), std::string::npos) << out;
    EXPECT_EQ(out.find(l.not_said), std::string::npos) << out;
    // The DVD folder is there and reads as a disc with one title.
    fs::path ifo;
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (e.path().filename() == "VIDEO_TS.IFO") ifo = e.path();
    ASSERT_FALSE(ifo.empty()) << out;
    const std::string lsdvd = RunCommand("lsdvd '" + ifo.parent_path().parent_path().string() + "' 2>&1");
    EXPECT_NE(lsdvd.find("Title: 01"), std::string::npos) << lsdvd;
  }
}

// A settings file the program cannot read is named in the log file, in the run's language: the
// window's language is read from the settings before the log can take a warning. The start
// ends at once on a menu template that does not exist.
TEST(WindowRun, ASettingsFileThatCannotBeReadIsNamedInTheLogFile)
{
  if (!HaveVirtualDisplay()) GTEST_SKIP() << "no xvfb-run or dbus-run-session";
  struct Case
  {
    const char* name;
    const char* locale;
    const char* said;
    const char* not_said;
  };
  for (const Case& c :
       {Case{"unreadable_en", "en_US.UTF-8", "\" cannot be read: it is not a regular file", "ne peut pas"},
        Case{"unreadable_fr", "fr_FR.UTF-8", " » ne peut pas être lu : ce n'est pas un fichier ordinaire",
             "cannot be read"}}) {
    SCOPED_TRACE(c.name);
    const fs::path home = TestFolder("window_run") / c.name;
    fs::remove_all(home);
    const std::string env = Environment(home, c.locale);
    const fs::path file = home / "config" / "qel" / "settings.reg";
    fs::remove(file);
    fs::create_directories(file);
    const std::string out = RunCommand(
        env + OnVirtualDisplay(std::string("'") + QV_PROGRAM + "' menu=no_such_template auto=true") +
        " 2>&1");
    EXPECT_NE(out.find("no_such_template"), std::string::npos) << "the window did not start\n" << out;
    std::ifstream in(home / "state" / "qel" / "QuivandaDvd.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(file.string() + c.said), std::string::npos) << log << "\n" << out;
    EXPECT_EQ(log.find(c.not_said), std::string::npos) << log;
  }
}

TEST(WindowRun, AStartWithoutAutoKeepsItsWindowUntilAStopSignal)
{
  if (!HaveVirtualDisplay()) GTEST_SKIP() << "no xvfb-run or dbus-run-session";
  const std::string sample = PalSample();
  ASSERT_FALSE(sample.empty());
  const fs::path home = TestFolder("window_run") / "signal";
  const fs::path pidFile = home / "pid", rcFile = home / "rc", log = home / "out.txt";
  const std::string env = Environment(home);
  // The program's own process id and exit status are written out by the shell under xvfb-run.
  const std::string inner = "sh -c '\"" + std::string(QV_PROGRAM) + "\" file=\"" + sample +
                            "\" & echo $! > \"" + pidFile.string() + "\"; wait $!; echo $? > \"" +
                            rcFile.string() + "\"'";
  std::system((env + OnVirtualDisplay(inner) + " > '" + log.string() + "' 2>&1 &").c_str());

  auto waitFor = [](const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  ASSERT_TRUE(waitFor([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }, 60));
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // With a window the start stays up with its project: without one it would have ended at
  // once ("nothing converted").
  ASSERT_TRUE(waitFor(
      [&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find("Menu template") != std::string::npos ||
               text.find("without menus") != std::string::npos;
      },
      60))
      << "the project was not made";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(rcFile)) << "the program ended by itself";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(rcFile) && fs::file_size(rcFile) > 0; }, 30));
  int rc = -1;
  std::ifstream(rcFile) >> rc;
  EXPECT_EQ(rc, 0);
}

} // namespace
} // namespace qv::test
