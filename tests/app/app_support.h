#pragma once
// Media made with ffmpeg for the program's tests, and a log capture.
#include "common/log_capture.h"
#include "common/shell.h"
#include "common/test_folder.h"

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

// Stores one setting of the program (a text) where a run with XDG_CONFIG_HOME=configHome
// reads it.
void StoreProgramSetting(const std::string& configHome, const std::string& name, const std::string& value);
// Runs of the program judge the titles: they make discs without menus.
inline void StoreNoMenus(const std::string& configHome)
{
  StoreProgramSetting(configHome, "menu_template_name", "");
}

// Lines the global log received while it lives.
using LogLines = LogCapture;

} // namespace qv::test
