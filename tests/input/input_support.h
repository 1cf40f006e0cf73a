#pragma once
// Media fixtures made with ffmpeg in the build folder, ffprobe answers, and opened sources.
#include "common/log_capture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "input/av_input_file.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// ffmpeg -y -v error <args> <build>/input_media/<name>, made once; empty when ffmpeg failed.
std::string MakeMedia(const std::string& name, const std::string& args);
// Where MakeMedia puts <name>; shared by all tests, so what a test writes goes to TestFolder().
std::string MediaPath(const std::string& name);
// A source over the given files (one cluster), not opened.
std::unique_ptr<TAv_input_file> SourceOf(const std::vector<std::string>& files);
// Decodes the first picture of the file's video stream and runs it through a picture chain
// built from vp; the result packed as YUV 4:2:0. ok tells whether it got that far.
std::vector<std::uint8_t> ChainFirstPicture(const std::string& path, TImageProcessing& vp, bool& ok);

} // namespace qv::test
