// The "menu=" switch: a template file or an installed template's name chosen at start-up,
// set on the next project made from media; unreadable ones refused with a log line.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app_support.h"
#include "foundation/command_line.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The folder is set up on the first call, and later calls return the same path. The tests of this
// file therefore share what they write below it, each using a subfolder of its own or writing the
// file it needs again.
fs::path Scratch()
{
  static const fs::path p = [] {
    fs::path d = TestFolder("s1_menu_switch");
    fs::create_directories(d / "templates" / "blue");
    return d;
  }();
  return p;
}

// A template file with one name and the given number of pages, each with a button that plays
// a title and one that leads to the chapter menu.
std::string MakeTemplate(const fs::path& file, const std::string& name, int pages)
{
  TMenu_Template t;
  t.file_name = file.string();
  t.Path = file.parent_path().string() + "/";
  // This name, stored inside the file, is what the tests look a template up by. It is independent
  // of the file's own name.
  static_cast<TLocalized_name*>(t.localized_names.Add())->template_name = name;
  // With zero pages the loop adds nothing, which gives the readable but pageless template that one
  // of the refusals needs.
  for (int i = 0; i < pages; ++i) {
    auto* p = static_cast<TMenu_Scene*>(t.pages.Add());
    p->style = MNUS_TITLE;
    p->Width = 720, p->Height = 576;
    for (EMenuLocation loc : {ML_PLAY_EPISODE, ML_GO_CHAPTER_MENU}) {
      auto* b = static_cast<TMenu_Button*>(p->buttons.Add());
      b->location = loc;
      // The top edge follows from the location's number, so two different locations lie at least
      // 60 apart and the buttons, 40 high, don't overlap.
      b->SetBounds(100, 100 + 60 * int(loc), 200, 40);
    }
  }
  // A fatal ASSERT can't be used here, because it returns without a value and this function
  // returns a string.
  EXPECT_TRUE(t.SaveToFile()) << file;
  return file.string();
}

// Holds the settings and services each job is built from. Every test gets a new fixture object, so
// settings changed in one test don't reach the next, while the files under the scratch folder do.
class MenuSwitch : public ::testing::Test
{
protected:
  // Runs once before the first test of the suite, so both folders are in the environment before
  // any job exists.
  static void SetUpTestSuite()
  {
    setenv("XDG_CONFIG_HOME", (Scratch() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", RuntimeFolder("s1_menu_switch_run").c_str(), 1);
    InitFFmpegLibraries(true, true);
  }
  void SetUp() override
  {
    settings.Settings().SetDefaults();
    services.prompt = &prompt;
    services.use_bus = false;
    services.templates_folder = (Scratch() / "templates").string();
  }
  // A start without a window that converts the sample at once with this menu= switch.
  static TStartupDecision ConvertAtStart(const std::string& menu)
  {
    // With a readable sample and immediate conversion asked for, such a start has work to do. An
    // end with nothing done then comes from the menu switch and not from missing input.
    TStartupDecision d;
    d.menu_switch = menu;
    d.files = {PalSample()};
    d.immediate_convert = true;
    d.headless = true;
    return d;
  }

  // The order of these members matters: the key store is built on the memory store and the
  // settings on the key store, and members are constructed in the order of declaration.
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TRunSettings settings{"/opt/q", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  LogLines log;
};

TEST_F(MenuSwitch, TemplateGoesIntoTheProjectMadeFromMedia)
{
  // This folder lies beside the templates folder, so its template can be reached by its path but
  // isn't an installed one.
  const fs::path dir = Scratch() / "own";
  fs::create_directories(dir);
  const std::string file = MakeTemplate(dir / "holiday.qwt", "Holiday", 2);
  // The stored name "Blue Sky" differs from the folder and file name "blue", so the second case
  // passes only if the lookup reads the name inside the template.
  const fs::path named = Scratch() / "templates" / "blue" / "blue.ini";
  MakeTemplate(named, "Blue Sky", 1);
  // The project's auto_play is expected to follow this setting.
  settings.Settings().Auth_Auto_Start = true;

  struct Case
  {
    const char* what;
    std::string value, name, file;
    int pages;
  };
  const Case cases[] = {
      {"a template file", file, "Holiday", file, 2},
      {"an installed template's name", "Blue Sky", "Blue Sky", named.string(), 1},
  };
  for (const auto& c : cases) {
    TMainJob job(settings, services);
    // The choice has to come before the files are added, since the template is set on the project
    // that adding them creates.
    ASSERT_TRUE(job.SelectMenuTemplate(c.value)) << c.what;
    EXPECT_EQ(settings.Settings().menu_template_name, c.name) << c.what;
    ASSERT_EQ(job.AddFiles({PalSample()}), 1) << c.what;
    const Tinput_titlesets& p = job.Project();
    EXPECT_EQ(p.menu_template.pages.Count(), c.pages) << c.what;
    EXPECT_EQ(p.menu_template_file, c.file) << c.what;
    EXPECT_EQ(p.menu_template.friendly_name(), c.name) << c.what;
    EXPECT_TRUE(p.auto_play) << c.what;
  }
}

TEST_F(MenuSwitch, UnreadableTemplatesAreRefusedAndTheProjectGoesWithout)
{
  const fs::path dir = Scratch() / "bad";
  fs::create_directories(dir);
  std::ofstream(dir / "garbage.qwt") << "\x01\x02 not a template\n";
  const std::string pageless = MakeTemplate(dir / "pageless.qwt", "No Pages", 0);
  struct Case
  {
    const char* what;
    std::string value;
    bool selected;
    const char* line;
  };
  const Case cases[] = {
      {"neither a file nor an installed name", "Nowhere", false, "not found"},
      {"a file that is no template", (dir / "garbage.qwt").string(), false, "it is not a template file"},
      {"a template without pages", pageless, false, "it has no menu page"},
  };
  for (const auto& c : cases) {
    // Puts the default template name back, so the check below shows that a refused choice leaves
    // the setting untouched.
    settings.Settings().SetDefaults();
    // A new log for each case keeps the line count of one from including an earlier case.
    LogLines lines;
    TMainJob job(settings, services);
    EXPECT_EQ(job.SelectMenuTemplate(c.value), c.selected) << c.what;
    if (!c.selected) {
      EXPECT_EQ(settings.Settings().menu_template_name, "Black Mirror") << c.what;
    }
    // Called directly, adding files still works after a refusal: the project is made, just without
    // menus.
    ASSERT_EQ(job.AddFiles({PalSample()}), 1) << c.what;
    EXPECT_EQ(job.Project().menu_template.pages.Count(), 0) << c.what;
    EXPECT_TRUE(job.Project().menu_template_file.empty()) << c.what;
    EXPECT_EQ(lines.count_containing(c.line), 1) << c.what;
  }
}

TEST_F(MenuSwitch, RunReadsTheSwitchAndARefusalLeavesTheStatusAlone)
{
  TStartupEnvironment env;
  // No file exists in this environment, so "Nowhere" can only arrive as the switch's text.
  env.file_exists = [](const std::string&) { return false; };
  TStartupDecision d = DecideStartup(TCmdLine({"menu=Nowhere"}), env);
  EXPECT_EQ(d.menu_switch, "Nowhere");
  EXPECT_TRUE(d.files.empty());

  TMainJob job(settings, services);
  // Without files the run has nothing to do anyway, so the refusal shows only in the log.
  EXPECT_EQ(job.Run(d), EXIT_NOTHING_TO_DO);
  EXPECT_EQ(log.count_containing("Menu template \"Nowhere\" not found"), 1);
}

// A name no template has is a bad argument like an unreadable file: the run ends before
// anything is converted, and says which templates there are.
TEST_F(MenuSwitch, ANameNoTemplateHasRefusesTheRunAndNamesTheTemplates)
{
  // Written again here so that the test also passes when it runs alone.
  MakeTemplate(Scratch() / "templates" / "blue" / "blue.ini", "Blue Sky", 1);
  LogLines lines;
  TMainJob job(settings, services);
  EXPECT_EQ(job.Run(ConvertAtStart("nosuch")), EXIT_NOTHING_TO_DO);
  // The refusal comes before the sample is added, so the project has no titleset.
  EXPECT_EQ(job.Project().Count(), 0);
  EXPECT_EQ(lines.count_containing("Menu template \"nosuch\" not found"), 1);
  EXPECT_EQ(lines.count_containing("The templates there: \"Blue Sky\""), 1);
  EXPECT_EQ(lines.count_containing("cannot be used: nothing is converted"), 1);
}

// The text of a template file with one of its values changed.
std::string WithValue(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value)
{
  // Binary mode keeps the "\r\n" line ends that the searches below rely on.
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const std::string head = "[" + section + "]\r\n";
  const std::size_t at = text.find(head);
  EXPECT_NE(at, std::string::npos) << section;
  // The search starts at the section's head, so an equal key in an earlier section is passed over.
  // The key must exist in the section, as the search doesn't stop at its end.
  const std::size_t k = text.find(key + "=", at);
  const std::size_t eol = text.find("\r\n", k);
  // Only the text from the key to the line end is replaced: "Count=4" becomes "Count=1000000" and
  // the rest of the file stays as saved.
  text.replace(k, eol - k, key + "=" + value);
  return text;
}

TEST_F(MenuSwitch, ATemplateFileThatCannotBeReadWholeRefusesTheRunBeforeConverting)
{
  const fs::path dir = Scratch() / "unusable";
  fs::create_directories(dir);
  const std::string good = MakeTemplate(dir / "good.qwt", "Good", 4);
  std::ofstream(dir / "garbage.qwt") << "\x01\x02 not a template\n";
  // The file still holds four pages while its count claims a million.
  std::ofstream(dir / "half.qwt", std::ios::binary) << WithValue(good, "QWT\\pages", "Count", "1000000");
  std::ofstream(dir / "wide.qwt", std::ios::binary) << WithValue(good, "QWT\\pages\\Item1", "Width", "30000");
  // mkfifo fails when the path exists, so one left by an earlier run is removed first.
  fs::remove(dir / "fifo.qwt");
  // Opening a FIFO to read normally blocks until a writer comes, and none does here. The refusal
  // must not wait for one, just as it must not read /dev/zero to an end that never comes.
  ASSERT_EQ(::mkfifo((dir / "fifo.qwt").c_str(), 0600), 0);
  const struct
  {
    const char* what;
    std::string value;
  } cases[] = {
      {"a file that is no template", (dir / "garbage.qwt").string()},
      {"a template with a list it cannot hold", (dir / "half.qwt").string()},
      {"a page far larger than a screen", (dir / "wide.qwt").string()},
      {"a FIFO", (dir / "fifo.qwt").string()},
      {"a device", "/dev/zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings.Settings().SetDefaults();
    LogLines lines;
    TMainJob job(settings, services);
    EXPECT_EQ(job.Run(ConvertAtStart(c.value)), EXIT_NOTHING_TO_DO);
    EXPECT_EQ(job.Project().Count(), 0);
    EXPECT_EQ(lines.count_containing("cannot be used: nothing is converted"), 1);
    // The run's end is said once: no line says a DVD is made after all.
    EXPECT_EQ(lines.count_containing("made without"), 0);
  }
  // The same template whole is taken, with its four pages.
  TMainJob job(settings, services);
  // Shows that the refusals above come from the changed values and not from the template they were
  // derived from.
  ASSERT_TRUE(job.SelectMenuTemplate(good));
  ASSERT_EQ(job.AddFiles({PalSample()}), 1);
  EXPECT_EQ(job.Project().menu_template.pages.Count(), 4);
}

} // namespace
} // namespace qv::test
