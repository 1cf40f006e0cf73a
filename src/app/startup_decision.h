#pragma once
// What the command line asks of a run: which files to add, whether to convert at once,
// and what to do at the end. Pure: the file system is reached through the callbacks only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TCmdLine;

struct TStartupEnvironment
{
  bool has_display = false;
  std::function<bool(const std::string&)> file_exists;
  // The lines of a list file; nothing when it cannot be read.
  std::function<std::optional<std::vector<std::string>>(const std::string&)> read_lines;
};

struct TStartupDecision
{
  std::vector<std::string> files;
  bool immediate_convert = false;   // "auto=true"
  bool no_prompt_overwrite = false; // "overwrite=true"
  bool shutdown = false;
  bool close_on_end = false;
  bool write_version_list = false; // "-co" or "/co", as the localiser reads it
  bool show_preview = false;
  std::string menu_template; // "menu=", when it names an existing file
  std::string menu_switch;   // "menu=" as given: a template file or a template name
  // Words that read as switches but name something on disk, taken as files: the run says so.
  std::vector<std::string> taken_as_files;
  // No window: there is no display.
  bool headless = false;
};

// A switch that may carry a value: present, and its value is not "false" or "0".
bool SwitchEnabled(const TCmdLine& cmd, const char* name);
// A switch whose value must read "true" (any case).
bool SwitchTrue(const TCmdLine& cmd, const char* name);

TStartupDecision DecideStartup(const TCmdLine& cmd, const TStartupEnvironment& env);

// What a second start hands to the running instance: only the names of existing files, in
// their order; switches and their values stay behind.
std::vector<std::string> HandOverFiles(const TCmdLine& cmd,
                                       const std::function<bool(const std::string&)>& exists);

// The first argument, as it was given, written as a switch the program does not know and
// naming nothing on disk: "bogus=1", "--help", "-h", "/?". Plain words are file names
// (missing ones are dropped later, as always), the word after a switch that takes a value is
// that value, and every word after "--" is a file name.
std::optional<std::string> UnknownSwitch(const TCmdLine& cmd);
// The same over arguments parsed with exists as the look at the disk.
std::optional<std::string> UnknownSwitch(const std::vector<std::string>& arguments,
                                         const std::function<bool(const std::string&)>& exists);

// The switches the program knows, a line each, and its exit statuses.
std::string UsageText();

// The default environment: the real file system, a display when $DISPLAY or
// $WAYLAND_DISPLAY is set.
TStartupEnvironment SystemStartupEnvironment();

// A file list is read only from a regular file of at most this size (a million names).
inline constexpr std::size_t kMaxFileListBytes = 64u << 20;
// The lines of a file list: LF, CR LF or a lone CR ends each.
std::vector<std::string> SplitListLines(std::string_view text);

} // namespace qv
