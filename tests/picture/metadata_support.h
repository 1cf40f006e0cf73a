#pragma once
// JPEG files with metadata written by exiftool, and exiftool's reading of a file as the
// reference for the metadata readers.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// A copy, in this test's own folder, of a small ffmpeg-made JPEG; exiftool_args (when given)
// are applied to it with "exiftool -overwrite_original". Empty when a tool failed.
std::string MetadataJpeg(const std::string& name, const std::string& exiftool_args = {});

struct ExiftoolTag
{
  std::string group; // "IFD0", "ExifIFD", "GPS", ...
  int id = -1;       // -1 where exiftool gives none
  std::string name;
  std::string value; // numeric form (-n)
};
// Every tag exiftool reads from the file for the selection (e.g. "-EXIF:All"), unknown tags too.
std::vector<ExiftoolTag> ExiftoolTags(const std::string& path, const std::string& selection);
// One value by exiftool's tag name ("-XMP:Rating"); empty when absent.
std::string ExiftoolValue(const std::string& path, const std::string& tag);

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A small but valid ICC profile (header, one copyright tag) of 156 bytes.
std::vector<uint8_t> SmallIccProfile(const std::string& copyright = "QV");

} // namespace qv::test
