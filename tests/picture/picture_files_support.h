#pragma once
// Picture-file fixtures written by the ffmpeg tool, and its decode as the reference.
#include <cstdint>
#include <string>
#include <vector>

#include "picture/bitmap32.h"

namespace qv::test {

// The shared folder of picture-file fixtures (made once, atomically).
std::string PictureFileFolder();
// A picture file made by ffmpeg from one frame of testsrc2 at w x h, with extra
// output arguments (filters, pixel format, codec); empty when ffmpeg failed.
std::string MakePictureFile(const std::string& name, const std::string& out_args, int w = 66, int h = 42);
// A -vf chain that gives testsrc2 a varying alpha channel.
std::string AlphaFilter();

// ffmpeg's own decode of the file as straight BGRA (after an optional -vf chain).
std::vector<uint8_t> FfmpegBgra(const std::string& path, const std::string& filter = {});

// The largest difference of one channel between the bitmap and reference BGRA bytes;
// colour is not compared where both are fully transparent. -1 when the sizes differ.
int MaxChannelDifference(const Bitmap32& bmp, const std::vector<uint8_t>& reference);

// The mean absolute difference over all channels; -1 when the sizes differ.
double MeanChannelDifference(const Bitmap32& bmp, const std::vector<uint8_t>& reference);

// A folder of its own for this test process, removed by nobody else.
std::string PrivateFolder(const std::string& test_name);

} // namespace qv::test
