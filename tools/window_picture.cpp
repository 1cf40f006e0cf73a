// Draws the main window offscreen with a small project and writes the picture (PNG); the
// README shows it. Run by hand through scripts/window_picture.sh, its output is committed:
//   build/tools/window_picture docs/main_window.png [video]
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_picture <out.png> [video]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true); // no stored layout of the user's
  QApplication app(argc, argv);
  using namespace qv;
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  MemoryKeyValueStore keys;
  TRunSettings settings("/nonexistent", keys);
  TBatchPrompt prompt;
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  // The shipped templates of this build, so the window shows the default one.
  services.templates_folder = (fs::path(argv[0]).parent_path() / ".." / "src" / "ui" / "templates").string();
  TMainJob job(settings, services);
  if (!InitFFmpegLibraries(true, true)) return 1;
  TFrm_LumveroMain window(job, &log);
  log.SetOnLogAdded([&window](TCustomLog&, const TLogRecord& r) { window.LogLogAdded(r); });
  window.resize(900, 620);
  window.show();
  if (argc > 2) window.AddFiles({QString::fromLocal8Bit(argv[2])});
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTimer t;
    t.setSingleShot(true);
    t.start(50);
    while (t.isActive())
      QApplication::processEvents();
  }
  const bool ok = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
  log.SetOnLogAdded({});
  log.Stop();
  return ok ? 0 : 1;
}
