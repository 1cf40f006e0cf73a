/*
 * Makes JPEG fixtures by running command-line tools and reads files back through exiftool, which
 * gives the tests a second reader to compare with. One base picture is copied under a new name and
 * exiftool edits only the copy. Tag listings are parsed from exiftool's text output, while the raw
 * writer and the profile builder need no tool.
 */
#include "metadata_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/shell.h"
#include "common/test_folder.h"
#include "picture_files_support.h"

namespace qv::test {

std::string MetadataJpeg(const std::string& name, const std::string& exiftool_args)
{
  const std::string base = MakePictureFile("metadata_base.jpg", "-q:v 3", 64, 48);
  if (base.empty()) return {};
  const std::string path = (TestFolder() / name).string();
  std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
  if (!exiftool_args.empty()) {
    int status = 0;
    // The arguments stay unquoted so the shell splits several options; the path is single-quoted,
    // so a name must not contain a single quote.
    RunCommand("exiftool -q -q -overwrite_original " + exiftool_args + " '" + path + "' 2>&1", &status);
    if (status != 0) return {};
  }
  return path;
}

std::vector<ExiftoolTag> ExiftoolTags(const std::string& path, const std::string& selection)
{
  // Lines like "[IFD0]            271 Make                            : Cam".
  const std::string out =
      RunCommand("exiftool -q -q -a -D -G1 -n -u -s " + selection + " '" + path + "' 2>/dev/null");
  std::vector<ExiftoolTag> tags;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t close = line.find(']');
    // The first ": " ends the name, so a value that itself holds ": " stays whole.
    const size_t colon = line.find(": ");
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    ExiftoolTag tag;
    tag.group = line.substr(1, close - 1);
    std::istringstream head(line.substr(close + 1, colon - close - 1));
    std::string id;
    head >> id >> tag.name;
    // In the sample line above, 271 becomes the id, while a "-" column becomes -1 because stoi
    // would throw on it.
    tag.id = id == "-" ? -1 : std::stoi(id);
    tag.value = line.substr(colon + 2);
    tags.push_back(tag);
  }
  return tags;
}

std::string ExiftoolValue(const std::string& path, const std::string& tag)
{
  std::string out = RunCommand("exiftool -q -q -s3 -n " + tag + " '" + path + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> SmallIccProfile(const std::string& copyright)
{
  std::vector<uint8_t> p(156, 0);
  auto put32 = [&p](size_t at, uint32_t v) {
    // Big-endian, highest byte first: 156 is stored as 0, 0, 0, 0x9C.
    for (int i = 0; i < 4; ++i)
      p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  auto text = [&p](size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), p.begin() + std::ptrdiff_t(at));
  };
  put32(0, 156);
  text(4, "none");
  put32(8, 0x02100000);
  text(12, "mntr");
  text(16, "RGB ");
  text(20, "XYZ ");
  text(36, "acsp");
  put32(128, 1); // one tag
  text(132, "cprt");
  // The tag data starts after the 128-byte header, 4-byte count and 12-byte entry, at 144; its 12
  // bytes end at 156.
  put32(136, 144);
  put32(140, 12);
  text(144, "text");
  // Three characters at most, so byte 155 stays zero and ends the string.
  text(152, copyright.substr(0, 3));
  return p;
}

} // namespace qv::test
