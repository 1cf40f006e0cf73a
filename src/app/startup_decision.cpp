#include "app/startup_decision.h"

#include "foundation/command_line.h"
#include "foundation/localiser.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv {

namespace {

std::string Upper(std::string s)
{
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

bool IsNamed(const std::string& item, const char* name)
{
  return Upper(item) == Upper(name);
}

// Switches whose next word is always their value.
constexpr const char* kValueSwitches[] = {
    "file", "fl", "menu", "priority", "video_encoder_preset", "targetsize", "burn", "writer", "text_resize"};
// Switches that stand alone or take a true/false word.
constexpr const char* kFlagSwitches[] = {"auto", "overwrite", "shutdown", "close", "co", "preview"};

bool IsBooleanWord(const std::string& s)
{
  const std::string u = Upper(s);
  return u == "TRUE" || u == "FALSE" || u == "0" || u == "1";
}

// The words of the command line that are neither switches nor their values.
std::vector<std::string> PlainWords(const TCmdLine& cmd)
{
  std::vector<std::string> out;
  const auto& items = cmd.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& w = items[i];
    bool isValueSwitch = std::any_of(std::begin(kValueSwitches), std::end(kValueSwitches),
                                     [&](const char* n) { return IsNamed(w, n); });
    if (isValueSwitch) {
      ++i;
      continue;
    }
    bool isFlag = std::any_of(std::begin(kFlagSwitches), std::end(kFlagSwitches),
                              [&](const char* n) { return IsNamed(w, n); });
    if (isFlag) {
      if (i + 1 < items.size() && IsBooleanWord(items[i + 1])) ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

} // namespace

bool SwitchEnabled(const TCmdLine& cmd, const char* name)
{
  if (!cmd.FindSwitch(name)) return false;
  const std::string v = Upper(cmd.GetSwitchParam(name));
  return v != "FALSE" && v != "0";
}

bool SwitchTrue(const TCmdLine& cmd, const char* name)
{
  return cmd.FindSwitch(name) && Upper(cmd.GetSwitchParam(name)) == "TRUE";
}

TStartupDecision DecideStartup(const TCmdLine& cmd, const TStartupEnvironment& env)
{
  TStartupDecision d;
  auto exists = [&](const std::string& f) { return env.file_exists && env.file_exists(f); };

  if (cmd.FindSwitch("file")) {
    // Every "file=" names a file, in the order given.
    const auto& items = cmd.Items();
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
      if (std::any_of(std::begin(kValueSwitches), std::end(kValueSwitches),
                      [&](const char* n) { return IsNamed(items[i], n); })) {
        if (IsNamed(items[i], "file") && !items[i + 1].empty()) d.files.push_back(items[i + 1]);
        ++i; // a switch's value is no switch
      }
  } else if (cmd.FindSwitch("fl")) {
    std::string list = cmd.GetSwitchParam("fl");
    if (auto lines = env.read_lines ? env.read_lines(list) : std::nullopt) {
      for (auto& l : *lines) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
          l.pop_back();
        if (!l.empty()) d.files.push_back(l);
      }
    }
  } else {
    for (const auto& w : PlainWords(cmd))
      if (exists(w)) d.files.push_back(w);
  }

  d.immediate_convert = SwitchTrue(cmd, "auto");
  d.no_prompt_overwrite = SwitchTrue(cmd, "overwrite");
  d.shutdown = SwitchEnabled(cmd, "shutdown");
  d.close_on_end = SwitchEnabled(cmd, "close");
  d.write_version_list = HasOriginalsSwitch(cmd.Arguments());
  d.show_preview = cmd.FindSwitch("preview");
  if (cmd.FindSwitch("menu")) {
    std::string m = cmd.GetSwitchParam("menu");
    d.menu_switch = m;
    if (!m.empty() && exists(m)) d.menu_template = m;
  }
  d.headless = !env.has_display;
  return d;
}

std::vector<std::string> HandOverFiles(const TCmdLine& cmd,
                                       const std::function<bool(const std::string&)>& exists)
{
  std::vector<std::string> out;
  const auto& items = cmd.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& w = items[i];
    if (std::any_of(std::begin(kValueSwitches), std::end(kValueSwitches),
                    [&](const char* n) { return IsNamed(w, n); })) {
      // "file=" names a file to hand over; the other values stay behind.
      if (i + 1 < items.size() && IsNamed(w, "file") && exists(items[i + 1])) out.push_back(items[i + 1]);
      ++i;
      continue;
    }
    if (std::any_of(std::begin(kFlagSwitches), std::end(kFlagSwitches),
                    [&](const char* n) { return IsNamed(w, n); }))
      continue;
    if (exists(w)) out.push_back(w);
  }
  return out;
}

std::optional<std::string> UnknownSwitch(const std::vector<std::string>& arguments,
                                         const std::function<bool(const std::string&)>& exists)
{
  auto known = [](const std::string& name, bool* takes_value) {
    for (const char* n : kValueSwitches)
      if (IsNamed(name, n)) return *takes_value = true;
    *takes_value = false;
    return std::any_of(std::begin(kFlagSwitches), std::end(kFlagSwitches),
                       [&](const char* n) { return IsNamed(name, n); });
  };
  bool value_next = false;
  for (const std::string& arg : arguments) {
    // Blanks and control characters around a word are dropped by the parser too.
    std::size_t b = 0, e = arg.size();
    while (b < e && static_cast<unsigned char>(arg[b]) <= ' ')
      ++b;
    while (e > b && static_cast<unsigned char>(arg[e - 1]) <= ' ')
      --e;
    const std::string word = arg.substr(b, e - b);
    if (word.empty()) continue;
    if (value_next) {
      value_next = false;
      continue;
    }
    if (exists && exists(word)) continue;
    // The parser's reading: "name=value" splits at the first '=', then one leading '-', '/'
    // or '=' goes; a word that starts with '/' and goes on into folders is a path.
    const std::size_t eq = word.find('=');
    const bool has_value = eq != std::string::npos && eq >= 1;
    std::string name = has_value ? word.substr(0, eq) : word;
    bool marked = false;
    if (name[0] == '-' || name[0] == '=' || (name[0] == '/' && name.find('/', 1) == std::string::npos)) {
      name.erase(0, 1);
      marked = true;
    }
    bool takes_value = false;
    if (known(name, &takes_value)) {
      value_next = takes_value && !has_value;
      continue;
    }
    if (marked || has_value) return arg;
  }
  return std::nullopt;
}

std::string UsageText()
{
  return "Usage: quivanda [switch...] [file...]\n"
         "Switches (\"name=value\"; a leading '-' or '/' is allowed):\n"
         "  file=<path>             the one file to add\n"
         "  fl=<list file>          a text file naming the files to add, one a line\n"
         "  auto=true               convert at once after adding the files\n"
         "  overwrite=true          replace an earlier DVD folder or image of the same name without asking\n"
         "  shutdown                shut the computer down when finished\n"
         "  close                   close the program when finished\n"
         "  menu=<template>         the menu template: a template file or a template's name\n"
         "  preview                 show the preview panel\n"
         "  -co or /co              write the version-list file and the originals file of the\n"
         "                          translations (exactly so: no other prefix, lower case)\n"
         "  priority=<1..7>         conversion priority, 1 idle to 7 time critical\n"
         "  video_encoder_preset=<auto|short|medium|long>  encoding preset\n"
         "  targetsize=<MB|DVD5|DVD9>  size the DVD is made to fit\n"
         "  burn=<true|false>       burn the result (to the ISO image by default)\n"
         "  writer=<iso|drive letter|/dev/srN|stdio:file>  the ISO image in the working folder, or a disc writer\n"
         "  text_resize=<prompt|reduce|truncate|ignore|fail>  menu texts too long for their box\n"
         "Files may also be named without a switch.\n"
         "Exit status: 0 converted, 1 conversion failed, 2 cancelled, 3 burn failed,\n"
         "4 nothing to convert or bad arguments.\n";
}

std::vector<std::string> SplitListLines(std::string_view text)
{
  // A name never holds a line break.
  return SplitTextLines(text);
}

TStartupEnvironment SystemStartupEnvironment()
{
  TStartupEnvironment env;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  env.has_display = (x && *x) || (wl && *wl);
  env.file_exists = [](const std::string& f) {
    std::error_code ec;
    return std::filesystem::is_regular_file(f, ec);
  };
  env.read_lines = [](const std::string& f) -> std::optional<std::vector<std::string>> {
    std::string why;
    auto text = ReadRegularFile(f, kMaxFileListBytes, &why);
    if (!text) {
      LogAddFmt(LK_ERROR, "The file list \"%s\" cannot be read: %s", {f, why});
      return std::nullopt;
    }
    return SplitListLines(*text);
  };
  return env;
}

} // namespace qv
