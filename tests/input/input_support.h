#pragma once
// Media fixtures made with ffmpeg in the build folder, ffprobe answers, and opened sources.
#include "input/av_input_file.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// Runs a shell command; its standard output, empty when it failed.
std::string RunCommand(const std::string& command, int* status = nullptr);
// ffmpeg -y -v error <args> <build>/input_media/<name>, made once; empty when ffmpeg failed.
std::string MakeMedia(const std::string& name, const std::string& args);
std::string MediaPath(const std::string& name);
// A source over the given files (one cluster), not opened.
std::unique_ptr<TAv_input_file> SourceOf(const std::vector<std::string>& files);
// Log lines written while the capture exists (one capture at a time).
class LogCapture
{
public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  int count_containing(const std::string& text) const;
};

} // namespace qv::test
