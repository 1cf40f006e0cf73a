// libFuzzer entry over the version-list reader: any bytes as the list file, read from disk
// and from memory, its newest version compared both ways with the running one and with
// itself; the same bytes split at the first TAB as a date and a time pattern.
// Built by tests/update/CMakeLists.txt when the compiler is clang; run it as
//   update_version_list_fuzzer -max_len=4096 <work folder> tests/update/fuzz/corpus_version_list
#include "update/version_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int Sign(int v)
{
  return (v > 0) - (v < 0);
}

// A separator the list may be written with: a plain ASCII mark.
bool IsMark(char c)
{
  return c > ' ' && c < 0x7F && c != '%' && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
         !(c >= 'A' && c <= 'Z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = qv::SplitVersionListLines(text);
  for (const std::string& line : lines)
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();

  const int fd = memfd_create("version_list", 0);
  if (fd >= 0) {
    if (write(fd, data, size) == ssize_t(size)) {
      const auto loaded = qv::LoadVersionList("/proc/self/fd/" + std::to_string(fd));
      if (!loaded || *loaded != lines) std::abort();
    }
    close(fd);
  }

  const std::string newest = qv::ReadNewestVersion(lines);
  const std::string own = "4.0.0.120";
  if (newest.find_first_of("\t\r\n") != std::string::npos) std::abort();
  if (qv::CompareVersions(newest, newest) != 0) std::abort();
  // Missing numbers count as zeros: "4.0" equals "4.0.0".
  if (qv::CompareVersions(newest, newest + ".0") != 0) std::abort();
  if (Sign(qv::CompareVersions(newest, own)) != -Sign(qv::CompareVersions(own, newest))) std::abort();
  // Two arbitrary versions: the first two lines as they stand.
  if (lines.size() >= 2 &&
      Sign(qv::CompareVersions(lines[0], lines[1])) != -Sign(qv::CompareVersions(lines[1], lines[0])))
    std::abort();

  const std::size_t tab = text.find('\t');
  const qv::TDateTimeSeparators separators = qv::SeparatorsOfPatterns(
      text.substr(0, tab), tab == std::string_view::npos ? "" : text.substr(tab + 1));
  if (!IsMark(separators.date) || !IsMark(separators.time)) std::abort();
  return 0;
}
