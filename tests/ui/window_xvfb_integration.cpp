// The built program on a virtual X display with a session bus: it opens its window, converts
// the files it was given when asked to, closes itself at the end, a stop signal closes the
// window of a start that only opened a project, and a working folder moved while the image is
// written or named leaves no box or status naming a path that now leads elsewhere.
#include "app/conversion_status.h"
#include "app_support.h"
#include "common/file_steps.h"
#include "common/media_fixture.h"
#include "program_background_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// A virtual X display and a session bus of the test's own: the program runs on them as this
// process's child, so that the test sees it stopped at a step.
class TVirtualSession
{
public:
  explicit TVirtualSession(const fs::path& folder)
  {
    fs::create_directories(folder);
    const fs::path number = folder / "display";
    // The server writes its display's number, and a line's end, once it takes clients.
    std::istringstream(RunCommand("Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" +
                                  number.string() + "' >/dev/null 2>&1 & echo $!")) >>
        xvfb_;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         display_.empty() && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      const std::string said = ReadFile(number);
      if (!said.empty() && said.back() == '\n') display_ = ":" + said.substr(0, said.size() - 1);
    }
    std::istringstream(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1")) >>
        address_ >> bus_;
  }
  ~TVirtualSession()
  {
    if (bus_ > 0) ::kill(pid_t(bus_), SIGTERM);
    if (xvfb_ > 0) ::kill(pid_t(xvfb_), SIGTERM);
  }
  bool Ready() const { return !display_.empty() && !address_.empty() && bus_ > 0; }
  std::vector<std::string> Environment() const
  {
    return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + address_};
  }

private:
  long xvfb_ = 0, bus_ = 0;
  std::string display_, address_;
};

// Every entry below folder: a file's bytes, or "folder".
std::map<std::string, std::string> Contents(const fs::path& folder)
{
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    entries[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? ReadFile(e.path()) : "folder";
  return entries;
}

// A run started to convert and burn to an image, in the window, whose working folder the user
// moves aside once the image is written or once it has its name, putting a folder of their own
// (a disc and its image under the run's names) at the old path. The window's end box and its
// burn status (each in the log it shows) and the image path it names lead only to what the run
// made: the image where the folder went, or the folder that moved named as the failure's
// reason; none names a path into the user's folder, which is left as it was.
TEST(WindowRun, AWorkingFolderMovedWhileTheImageIsMadeIsNeverNamedForWhatIsThereNow)
{
  if (!HaveVirtualDisplay()) GTEST_SKIP() << "no xvfb-run or dbus-run-session";
  const std::string source = MakeMedia("short_small.mp4", kShortSmallArgs);
  ASSERT_FALSE(source.empty());
  struct Language
  {
    const char* name;
    const char* locale;
    const char* image; // the image's log line up to its path, and from it on
    const char* imageEnd;
    const char* moved; // the folder moved, up to its name, and from it on
    const char* movedEnd;
    const char* complete;              // the end box of a burn that succeeded
    const char* failed;                // of one that failed, up to its reason
    const char* done;                  // the burn's status, as the log shows it, when it succeeded
    const char* failure;               // when it failed, up to its reason
    std::vector<const char*> endWords; // what the lines that tell the run's end say
  };
  const Language english{"English",
                         "en_US.UTF-8",
                         "ISO image: \"",
                         "\"",
                         "Folder \"",
                         "\" is no longer the folder this run made",
                         "Message: Operation complete.",
                         "Message: Burning operation failed.",
                         "BURN: Successfully completed",
                         "BURN: Failed - ",
                         {"ISO image", "Message", "BURN: Successfully", "BURN: Failed", "has been removed",
                          "The image is \"", "The DVD folder is kept", "could open the folder"}};
  const Language french{"French",
                        "fr_FR.UTF-8",
                        "Image ISO : « ",
                        " »",
                        "Le dossier « ",
                        " » n'est plus celui que cette exécution a créé",
                        "Message : Opération terminée.",
                        "Message : La gravure a échoué.",
                        "GRAVURE : Terminé avec succès",
                        "GRAVURE : Échec - ",
                        {"Image ISO", "Message", "GRAVURE : Terminé", "GRAVURE : Échec", "a été supprimé",
                         "L'image est « ", "Le dossier DVD est gardé", "n'a pu ouvrir le dossier"}};
  // The image written and about to be read back: the burn fails. The image named: the run
  // ends well with its image where the folder went.
  struct Step
  {
    const char* name;
    bool imaged;
  };
  int n = 0;
  for (const Language* l : {&english, &french})
    for (const Step step : {Step{"image-written", false}, Step{"image-named", true}}) {
      SCOPED_TRACE(std::string(l->name) + ", " + step.name);
      const fs::path root = TestFolder("window_moved") / std::to_string(++n);
      const fs::path work = root / "work", aside = root / "work.aside", users = root / "users";
      fs::create_directories(work);
      fs::create_directories(users / "short_small" / "VIDEO_TS");
      Put(users / "short_small" / "VIDEO_TS" / "VIDEO_TS.IFO", "the user's VIDEO_TS.IFO\n");
      Put(users / "short_small.iso", "the user's image\n");
      const auto before = Contents(users);

      TVirtualSession session(root / "session");
      ASSERT_TRUE(session.Ready()) << "no virtual display or session bus";
      const fs::path home = root / "home";
      fs::create_directories(home / "config");
      StoreProgramSetting((home / "config").string(), "Gen_Workingfolder", work.string());
      std::vector<std::string> env = session.Environment();
      env.push_back(std::string("LC_MESSAGES=") + l->locale);
      env.push_back(std::string("QV_PAUSE_AT=") + step.name);
      ProgramRun r(home, {"file=" + source, "auto=true", "burn=true", "writer=iso"},
                   RuntimeFolder("window_moved_" + std::to_string(n)), {}, env);
      ASSERT_TRUE(r.WaitPaused(step.name)) << r.Output();
      fs::rename(work, aside);
      fs::rename(users, work);
      r.Signal(SIGCONT);
      // The window stays open on its end box's answer; a stop signal closes it then.
      const std::string movedText = l->moved + work.string() + l->movedEnd;
      const bool ended = r.WaitFor(step.imaged ? l->complete : l->failed);
      r.Signal(SIGTERM);
      EXPECT_EQ(r.Exit(), step.imaged ? EXIT_CONVERTED : EXIT_BURN_FAILED) << r.Output();
      const std::string said = r.Output();
      if (!ended) {
        ADD_FAILURE() << "no end box\n" << said;
        continue;
      }
      if (!step.imaged) {
        EXPECT_NE(said.find(l->failed + (" " + movedText)), std::string::npos) << said;
      }
      EXPECT_EQ(Contents(work), before) << said;
      EXPECT_NE(said.find(step.imaged ? l->done : l->failure + movedText), std::string::npos) << said;

      // The lines that tell the run's end (the burn's status, the end box, the image's path, the
      // DVD folder removed or kept, the folder shown) name the old path only as the folder that
      // moved, and no path into what is there now.
      std::istringstream lines(said);
      for (std::string line; std::getline(lines, line);) {
        if (std::none_of(l->endWords.begin(), l->endWords.end(),
                         [&line](const char* w) { return line.find(w) != std::string::npos; }))
          continue;
        std::string rest = line;
        for (std::size_t at; (at = rest.find(movedText)) != std::string::npos;)
          rest.erase(at, movedText.size());
        for (std::size_t at = rest.find(work.string()); at != std::string::npos;
             at = rest.find(work.string(), at + 1))
          EXPECT_EQ(rest.compare(at, aside.string().size(), aside.string()), 0) << line;
      }
      if (step.imaged) {
        EXPECT_GT(fs::file_size(aside / "short_small.iso"), 0u) << said;
        EXPECT_NE(said.find(l->image + (aside / "short_small.iso").string() + l->imageEnd), std::string::npos)
            << said;
      } else {
        EXPECT_EQ(said.find(l->image), std::string::npos) << said;
      }
    }
}

} // namespace
} // namespace qv::test
