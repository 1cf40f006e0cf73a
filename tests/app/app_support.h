#pragma once
// Media made with ffmpeg for the program's tests, and a log capture.
#include <string>
#include <vector>

namespace qv::test {

std::string RunCommand(const std::string& command, int* status = nullptr);
// Makes build/app_media/<name> once with "ffmpeg <args> <file>"; empty when it fails.
std::string MakeMedia(const std::string& name, const std::string& args);
std::string AppMediaFolder();

// The standard samples: PAL H.264 + AAC 16:9, NTSC 23.976 4:3.
std::string PalSample();
std::string NtscFilmSample();

// Lines the global log received while it lives.
class LogLines
{
public:
  LogLines();
  ~LogLines();
  std::vector<std::string> lines() const;
  int count_containing(const std::string& text) const;
};

} // namespace qv::test
