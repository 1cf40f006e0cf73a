// The window keeps serving its events on the offscreen platform while work runs behind it:
// the templates folder is read after the window is up, and a batch of files is probed off
// the GUI thread. What is checked is that events were served while the work was pending,
// never how long anything took: another process may hold the machine for any time.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"

#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

struct WindowSpeed : ::testing::Test
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TFrm_LumveroMain> window;

  void SetUp() override
  {
    App();
    ASSERT_TRUE(InitFFmpegLibraries(true, true));
    QSettings().remove("main_form");
    settings.Settings().Gen_MRU_Pathes.DefaultPath = test::TestFolder().string();
  }

  // Makes the job and opens its window.
  void Open(const std::string& templates)
  {
    TMainJobServices services;
    services.prompt = &prompt;
    services.use_bus = false;
    services.templates_folder = templates;
    job = std::make_unique<TMainJob>(settings, services);
    TMainWindowHooks hooks;
    hooks.program_folder = "/nonexistent";
    hooks.show_result = [](const QString&) {};
    window = std::make_unique<TFrm_LumveroMain>(*job, nullptr, hooks);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
  }
};

// Counts the ticks of a 1 ms timer the GUI thread serves while pending() holds: a thread
// held by the work serves none.
class ServedWhile
{
public:
  explicit ServedWhile(std::function<bool()> pending) : pending_(std::move(pending))
  {
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      if (pending_()) ++served_;
    });
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.start(1);
  }
  int served() const { return served_; }

private:
  std::function<bool()> pending_;
  QTimer tick_;
  int served_ = 0;
};

// Fifty templates: copies of a shipped one under names of their own.
std::string FullTemplatesFolder()
{
  const fs::path shipped = fs::path(QV_SOURCE_DIR) / "resources" / "templates" / "plain_text";
  const fs::path folder = test::TestFolder("templates");
  for (int i = 0; i < 50; ++i)
    fs::copy(shipped, folder / ("plain_text_" + std::to_string(i)), fs::copy_options::recursive);
  return folder.string();
}

TEST_F(WindowSpeed, TheTemplatesAreReadBehindTheOpenWindow)
{
  const std::string templates = FullTemplatesFolder();
  // The GUI thread serves its timer while the scan is still going: the window is served
  // while the templates are read (a scan on the GUI thread would leave it no tick).
  ServedWhile served([&] { return window && !window->TemplatesLoaded().Loaded(); });
  Open(templates);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->TemplatesLoaded().Loaded(); }, 120000)) << "hung";
  std::printf("GUI-thread ticks while the templates were read: %d\n", served.served());
  EXPECT_GT(served.served(), 0) << "the GUI thread was held while the templates were read";
  EXPECT_EQ(job->TemplateList().Count(), 50);
  // The templates are those the project then takes its menu from.
  ASSERT_EQ(
      job->AddFiles({test::MakeMediaFile((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "pal_4s.mp4",
                                         "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 "
                                         "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest")}),
      1);
}

TEST_F(WindowSpeed, AddingTwentyFilesKeepsTheWindowServingEvents)
{
  const std::string sample = test::MakeMediaFile(
      (fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "hd_6s.mp4",
      "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=6 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
      "-c:a aac -ac 2 -shortest");
  ASSERT_FALSE(sample.empty());
  const fs::path folder = test::TestFolder("sources");
  QStringList files;
  for (int i = 0; i < 20; ++i) {
    const fs::path copy = folder / ("clip_" + std::to_string(10 + i) + ".mp4");
    fs::copy_file(sample, copy);
    files << QString::fromStdString(copy.string());
  }
  // One unreadable name among them: the add still reports it as before.
  files << QString::fromStdString((folder / "missing.mp4").string());
  Open({});

  // The GUI thread serves its timer while the files are probed: the probing runs on another
  // thread and the window serves its events meanwhile.
  bool adding = false;
  ServedWhile served([&] { return adding; });
  adding = true;
  window->AddFiles(files);
  adding = false;
  std::printf("GUI-thread ticks while 20 files were added: %d\n", served.served());
  EXPECT_GT(served.served(), 0) << "the GUI thread was held while files were added";

  // What gets added is what the synchronous add gives.
  ASSERT_EQ(job->Project().Count(), 20);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(fs::path(job->Project().Segment(i)->FileSet.Files(0)->file_name).filename().string(),
              "clip_" + std::to_string(10 + i) + ".mp4");
  EXPECT_EQ(std::count(prompt.Asked().begin(), prompt.Asked().end(), "add_problem"), 1)
      << "the unreadable file is reported once, at the end";
}

} // namespace
} // namespace qv
