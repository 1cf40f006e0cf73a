// libFuzzer entry over the command line and the "fl=" list file: the bytes before the first
// form feed are the arguments, separated by NUL bytes; the bytes after it are the list file.
// The arguments go through the switch list, the start-up decision (every list read from the
// file), the hand-over to a running instance and the settings' overrides.
// Built by tests/app/CMakeLists.txt when the compiler is clang; run it as
//   app_command_line_fuzzer -max_len=4096 <work folder> tests/app/fuzz/corpus_command_line
#include "app/startup_decision.h"
#include "foundation/command_line.h"
#include "project/settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> Arguments(std::string_view text)
{
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\0') continue;
    args.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

// Whether a name counts as an existing file: a fixed rule, so that runs repeat.
bool Exists(const std::string& name)
{
  return name.find('.') != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t split = all.find('\f');
  const std::string_view list = split == std::string_view::npos ? std::string_view() : all.substr(split + 1);

  const int fd = memfd_create("fl_list", 0);
  if (fd < 0) return 0;
  if (write(fd, list.data(), list.size()) != ssize_t(list.size())) {
    close(fd);
    return 0;
  }
  const std::string list_path = "/proc/self/fd/" + std::to_string(fd);

  const qv::TStartupEnvironment system = qv::SystemStartupEnvironment();
  qv::TStartupEnvironment env;
  env.has_display = false;
  env.file_exists = Exists;
  // Whatever the "fl=" value names, the list read is the fuzzed one.
  env.read_lines = [&](const std::string&) { return system.read_lines(list_path); };

  qv::TCmdLine cmd(Arguments(all.substr(0, split)), Exists);
  const qv::TStartupDecision d = qv::DecideStartup(cmd, env);
  // A list holds one name a line: no name from it is empty or holds a line break (an
  // argument may hold one).
  const bool from_list = !cmd.FindSwitch("file") && cmd.FindSwitch("fl");
  for (const std::string& f : d.files)
    if (f.empty() || (from_list && f.find_first_of("\r\n") != std::string::npos)) std::abort();
  qv::HandOverFiles(cmd, Exists);
  qv::UnknownSwitch(cmd);
  // Every word after "--" is a file.
  const auto& args = cmd.Arguments();
  const auto end = std::find(args.begin(), args.end(), "--");
  if (end != args.end() && cmd.Files().size() < std::size_t(std::count_if(
                                                    end + 1, args.end(), [](auto& a) { return !a.empty(); })))
    std::abort();

  // Settings are costly to make; one object takes the overrides of every input.
  static qv::MemoryKeyValueStore store;
  static qv::TLumveroSettings settings("/opt/quivanda", store);
  settings.CmdLine_Override(cmd);

  // Other switch characters parse the same arguments again.
  if (!cmd.Items().empty()) {
    cmd.SetSwitchChars(cmd.Items().front());
    qv::DecideStartup(cmd, env);
  }
  close(fd);
  return 0;
}
