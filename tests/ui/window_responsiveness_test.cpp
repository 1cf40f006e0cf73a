// How fast the window answers on the offscreen platform: opening it with a full templates
// folder, and serving its events while a batch of files is probed and added. The figures
// are printed; the limits leave room for a loaded machine.
#include "offscreen_app_support.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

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

  // Makes the job and opens its window; the time until the window is up, in ms.
  qint64 Open(const std::string& templates)
  {
    QElapsedTimer clock;
    clock.start();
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
    return clock.elapsed();
  }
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

TEST_F(WindowSpeed, OpensWithinASecondWithFiftyTemplates)
{
  const std::string templates = FullTemplatesFolder();
  const qint64 ms = Open(templates);
  std::printf("window opened in %lld ms with 50 templates\n", static_cast<long long>(ms));
  RecordProperty("open_ms", static_cast<int>(ms));
  EXPECT_LT(ms, 1000);
  // The scan goes on behind the open window: the GUI thread keeps serving its events.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  tick.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->TemplatesLoaded().Loaded(); }, 20000));
  QTest::qWait(30);
  tick.stop();
  std::printf("templates read in %lld ms behind the window; longest GUI-thread block %lld ms\n",
              static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
  EXPECT_LT(longest, 250) << "the GUI thread was held while the templates were read";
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

  // A 10 ms tick on the GUI thread: the longest gap between ticks is the longest time the
  // thread was held.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  int ticks = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
    ++ticks;
  });
  clock.start();
  tick.start();
  QTest::qWait(50);
  const qint64 before = clock.elapsed();
  window->AddFiles(files);
  const qint64 addMs = clock.elapsed() - before;
  QTest::qWait(50);
  tick.stop();

  std::printf("20 files added in %lld ms; longest GUI-thread block %lld ms (%d ticks)\n",
              static_cast<long long>(addMs), static_cast<long long>(longest), ticks);
  RecordProperty("add_ms", static_cast<int>(addMs));
  RecordProperty("longest_block_ms", static_cast<int>(longest));
  // The aim is no block over 100 ms (about 15 ms here); probing on the GUI thread held it for
  // the whole add (over 600 ms here). The limit leaves room for a loaded machine.
  EXPECT_LT(longest, 250) << "the GUI thread was held while files were added";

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
