#pragma once
// Sub-pictures made from text events can be kept as PNG pictures for inspection: the
// string value "SttDump" of the program's settings names the folder.
#include <string>

namespace qv {

class Bitmap32;

// The dump folder, read once; empty when dumping is off.
const std::string& SubtitleDumpFolder();
// For tests: replaces the folder read from the settings.
void SetSubtitleDumpFolder(const std::string& folder);
// Writes the bitmap as an 8-bit RGBA PNG keeping its alpha; throws
// "SaveAsPng: Bitmap not assigned" for a null bitmap, false when the file cannot be written.
bool SaveAsPng(const Bitmap32* Bitmap, const std::string& FileName);

} // namespace qv
