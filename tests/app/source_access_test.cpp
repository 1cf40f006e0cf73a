// Sources that cannot be read at all are refused with the reason, not as an unknown format,
// and the warning at the end names the log file that holds the details.
#include "app/add_media.h"
#include "app/prompt.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

class SourceAccess : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
  void SetUp() override
  {
    // Under the system's temporary folder, open to every user: the unreadable case runs as
    // another user when the tests run as root.
    std::string pattern = (fs::temp_directory_path() / "qv_source_access_XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::permissions(root, fs::perms::all);
    settings.SetDefaults();
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  Tinput_titlesets project;
};

// The reason for a file that exists but cannot be opened, found as a user without rights when
// the test runs as root (root reads everything).
std::string UnreadableProblem(const std::string& file)
{
  if (::geteuid() != 0) return SourceFileProblem(file);
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fd[0]);
    std::string text =
        ::setgid(65534) == 0 && ::setuid(65534) == 0 ? SourceFileProblem(file) : "setuid failed";
    if (::write(pipe_fd[1], text.data(), text.size()) < 0) _exit(1);
    _exit(0);
  }
  ::close(pipe_fd[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fd[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, std::size_t(n));
  ::close(pipe_fd[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST_F(SourceAccess, EachUnreadableSourceSaysWhy)
{
  const fs::path folder = root / "clips.mp4";
  fs::create_directories(folder);
  const fs::path fifo = root / "stream.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path locked = root / "locked.mp4";
  std::ofstream(locked) << "not for everyone";
  fs::permissions(locked, fs::perms::owner_write);
  const fs::path readable = root / "plain.mp4";
  std::ofstream(readable) << "anything";

  const struct
  {
    std::string name, reason;
  } cases[] = {
      {(root / "gone.mp4").string(), "File not found"},
      {(root / "no_folder" / "gone.mp4").string(), "File not found"},
      {folder.string(), "is a folder"},
      {fifo.string(), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
  };
  for (const auto& c : cases) {
    const std::string problem = SourceFileProblem(c.name);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    EXPECT_NE(problem.find("\"" + c.name + "\""), std::string::npos) << problem;
  }
  const std::string unreadable = UnreadableProblem(locked.string());
  EXPECT_NE(unreadable.find("cannot be read: Permission denied"), std::string::npos) << unreadable;
  // Whether a readable file holds a known format is the probe's question, not this one's.
  EXPECT_EQ(SourceFileProblem(readable.string()), "");
}

TEST_F(SourceAccess, TheWarningNamesTheLogFileThatHoldsTheReasons)
{
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  TCustomLog log;
  ConfigureProgramLogFiles(log);
  log.Start();
  struct Recorder : IPrompt
  {
    std::string text;
    TPromptAnswer Ask(const TPromptQuestion& q) override
    {
      if (q.id == "add_problem") text = q.text;
      return q.default_answer;
    }
  } prompt;
  const fs::path folder = root / "holiday";
  fs::create_directories(folder);
  const fs::path fifo = root / "live.mpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  TAddMediaEngine engine(project, settings, prompt);
  // A pipe must be refused before anything waits on it for data.
  const TAddResult r = engine.AddFiles({(root / "missing.mp4").string(), folder.string(), fifo.string()});
  EXPECT_EQ(r.added, 0);
  EXPECT_TRUE(r.problem);

  const fs::path file = root / "state" / "qel" / "QuivandaDvd.log";
  EXPECT_NE(prompt.text.find("See the log for more details."), std::string::npos) << prompt.text;
  EXPECT_NE(prompt.text.find(file.string()), std::string::npos) << prompt.text;
  // The file named already holds the reasons, before the program closes.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("File not found"), std::string::npos);
  EXPECT_NE(text.str().find("is a folder"), std::string::npos);
  EXPECT_NE(text.str().find("is not a regular file"), std::string::npos);
  EXPECT_EQ(text.str().find("Unknown file format"), std::string::npos);
  log.Stop();
  ::unsetenv("XDG_STATE_HOME");
}

} // namespace
} // namespace qv
