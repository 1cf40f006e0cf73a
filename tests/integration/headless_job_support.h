#pragma once
// The program without a window, as the conversion tests drive it through the Convert action:
// its settings in memory, its settings and run folders under the test program's scratch
// folder, every question answered yes, no menus and no burn.
#include "app/add_media.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/test_disc.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::test {

class HeadlessJob
{
protected:
  // Once per test program, before any job.
  static void StartProcess(const std::filesystem::path& scratch)
  {
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
    InitFFmpegLibraries(true, true);
  }
  // Before each test: the default settings with work as the working folder.
  void Reset(const std::filesystem::path& work)
  {
    settings.Settings().SetDefaults();
    settings.Settings().menu_template_name.clear(); // the discs here are judged by their titles
    settings.Settings().Burn_On_Dvd = false;        // ... in their folders
    settings.Settings().Enc_target_size = kTestTargetMb;
    settings.Settings().SetGen_Workingfolder(work.string());
    services.prompt = &prompt;
    services.use_bus = false;
  }
  // Runs the Convert action; the VIDEO_TS folder it made, empty when it failed.
  static std::string Convert(TMainJob& job)
  {
    if (!job.Convert() || job.OperationStatus() != OPS_SUCCESS) return {};
    return job.DvdFolder() + "/VIDEO_TS";
  }

  // Puts a file into the title set at a queue and a position of the queue, as the tree does.
  static void PlaceFile(TAddMediaEngine& engine, Tinput_titleset& ts, const std::string& file, int queue,
                        int pos)
  {
    TAv_input_file source(nullptr);
    source.File_Cluster.AddFile(file, std::int64_t(std::filesystem::file_size(file)));
    source.file_name = file;
    ASSERT_TRUE(source.open());
    engine.AddFileToTitleSet(ts, source, queue, pos);
  }

  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TRunSettings settings{"/opt/q", keys};
  TBatchPrompt prompt{true};
  TMainJobServices services;
};

} // namespace qv::test
