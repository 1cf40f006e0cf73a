// libFuzzer entry over the reading of an earlier session's log: any bytes stand as the
// main log found, and a save during the session and the one at its close merge their lines
// into it (newest block on top or at the bottom, with and without a line limit). The file written
// must be whole: a byte-order mark, CR LF lines, no more lines than the limit.
// Built by tests/foundation/CMakeLists.txt when the compiler is clang; run it as
//   foundation_log_file_fuzzer -max_len=65536 <work folder> tests/foundation/fuzz/corpus_log_file
#include "common/fuzz_scratch.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = size == 0 || ::write(fd, data, size) == ssize_t(size);
  ::close(fd);
  return ok;
}

std::string ReadFile(const std::string& path)
{
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, std::size_t(n));
  ::close(fd);
  return bytes;
}

void CheckWritten(const std::string& path, int max_line)
{
  const std::string bytes = ReadFile(path);
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0 || bytes.size() < 5 ||
      bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
    std::abort();
  std::size_t lines = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
    ++lines;
  if (max_line > 0 && lines > std::size_t(max_line)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1) return 0;
  const bool bottom = data[0] & 1;
  const int max_line = (data[0] >> 1) * 4; // 0: no limit
  // The log's folder is this input's own, and goes with everything saved into it.
  const qv::test::TFuzzScratch scratch("qv_log_fuzz_");
  const std::string path = scratch.Path("old.log");
  if (!WriteFile(path, data + 1, size - 1)) return 0;

  qv::TCustomLog log;
  log.ClearFiles();
  qv::TLogFile& file = log.AddFile();
  file.SetFqFileName(path);
  file.storage_style = bottom ? qv::LSS_APPEND_BOTTOM : qv::LSS_APPEND_TOP;
  file.max_line = max_line;
  file.save_localised = false;
  log.Start();
  log.AddLog(qv::LK_INFO, "first line of this session");
  if (!file.DoSave()) return 0;
  CheckWritten(path, max_line);
  // The save at the close replaces this session's block of the first one.
  log.AddLog(qv::LK_WARNING, "second line");
  log.Stop();
  CheckWritten(path, max_line);
  return 0;
}
