#pragma once
// Media made with ffmpeg for the program's tests, and a log capture.
#include "common/log_capture.h"
#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// Makes build/app_media/<name> once with "ffmpeg <args> <file>"; empty when it fails. The folder
// is shared by every test: no test changes what is in it.
std::string MakeMedia(const std::string& name, const std::string& args);
std::string AppMediaFolder();

// The standard samples: PAL H.264 + AAC 16:9, NTSC 23.976 4:3.
std::string PalSample();
std::string NtscFilmSample();

// The PAL sample copied into the test's own folder with pal_h264_aac.srt beside it: the shared
// sample never has a subtitle file that other tests would pick up.
std::string PalSampleWithSubtitle();

// Stores one setting of the program (a text or a number) where a run with
// XDG_CONFIG_HOME=configHome reads it.
void StoreProgramSetting(const std::string& configHome, const std::string& name, const std::string& value);
void StoreProgramSetting(const std::string& configHome, const std::string& name, std::uint32_t value);
// Runs of the program judge the titles: they make discs without menus.
inline void StoreNoMenus(const std::string& configHome)
{
  StoreProgramSetting(configHome, "menu_template_name", "");
}
// What every run of the program starts with: the tests' small target size and, unless menus
// are judged, no menus.
inline void StoreRunSettings(const std::string& configHome, bool menus = false)
{
  StoreProgramSetting(configHome, "Enc_target_size", std::uint32_t{kTestTargetMb});
  if (!menus) StoreNoMenus(configHome);
}

// Lines the global log received while it lives.
using LogLines = LogCapture;

} // namespace qv::test
