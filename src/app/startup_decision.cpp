/*
 * Turns a parsed command line into a plain record of what the run should do, and builds the usage
 * text. DecideStartup fills the record from the switches and reaches the disk only through the
 * callbacks of its environment; SystemStartupEnvironment supplies the real ones. It does not look
 * for unknown switches, so a caller that wants to refuse them has to ask UnknownSwitch as well.
 * HandOverFiles goes through the same items separately and picks out just the existing files.
 */
#include "app/startup_decision.h"

#include "foundation/command_line.h"
#include "foundation/localiser.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv {

namespace {

bool IsNamed(const std::string& item, const char* name)
{
  return SameTextAscii(item, name);
}

// Every "file=" value, in the order given.
std::vector<std::string> FileSwitchValues(const TCmdLine& cmd)
{
  std::vector<std::string> out;
  // A switch and its value are two neighbouring items, so the loop stops one short of the end.
  // Empty values are dropped.
  for (int i = 0; i + 1 < cmd.Count(); ++i)
    if (cmd.Kind(i) == TCmdItemKind::Switch && IsNamed(cmd[i], "file") &&
        cmd.Kind(i + 1) == TCmdItemKind::Value && !cmd[i + 1].empty())
      out.push_back(cmd[i + 1]);
  return out;
}

} // namespace

bool SwitchEnabled(const TCmdLine& cmd, const char* name)
{
  if (!cmd.FindSwitch(name)) return false;
  const std::string v = AsciiUpper(cmd.GetSwitchParam(name));
  // Anything but these two words counts as on, an empty value included; "close=no" therefore
  // enables the switch.
  return v != "FALSE" && v != "0";
}

bool SwitchTrue(const TCmdLine& cmd, const char* name)
{
  // Stricter than SwitchEnabled: an empty value or "1" does not count.
  return cmd.FindSwitch(name) && AsciiUpper(cmd.GetSwitchParam(name)) == "TRUE";
}

TStartupDecision DecideStartup(const TCmdLine& cmd, const TStartupEnvironment& env)
{
  TStartupDecision d;
  // Without a callback no file counts as existing.
  auto exists = [&](const std::string& f) { return env.file_exists && env.file_exists(f); };

  // Just one source of files is used: "file=" wins over "fl=", which wins over plain words. Values
  // of "file=" and lines of a list are taken without a look at the disk, whereas plain words that
  // name nothing are dropped.
  if (cmd.FindSwitch("file")) {
    d.files = FileSwitchValues(cmd);
  } else if (cmd.FindSwitch("fl")) {
    std::string list = cmd.GetSwitchParam("fl");
    // A list that cannot be read leaves the files empty; there is no falling back to the plain
    // words.
    if (auto lines = env.read_lines ? env.read_lines(list) : std::nullopt) {
      for (auto& l : *lines) {
        // Only the end of a line is trimmed. Leading blanks stay, as they may belong to the name.
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
          l.pop_back();
        if (!l.empty()) d.files.push_back(l);
      }
    }
  } else {
    for (const auto& w : cmd.Files())
      if (exists(w)) d.files.push_back(w);
  }

  // Converting at once and overwriting need an explicit "true"; for shutdown and close below, the
  // bare switch is enough.
  d.immediate_convert = SwitchTrue(cmd, "auto");
  d.no_prompt_overwrite = SwitchTrue(cmd, "overwrite");
  d.shutdown = SwitchEnabled(cmd, "shutdown");
  d.close_on_end = SwitchEnabled(cmd, "close");
  // Both tests must pass: the parsed switch, and the localiser's own look at the raw arguments.
  d.write_version_list = cmd.FindSwitch("co") && HasOriginalsSwitch(cmd.Arguments());
  d.show_preview = cmd.FindSwitch("preview");
  if (cmd.FindSwitch("menu")) {
    std::string m = cmd.GetSwitchParam("menu");
    // The text is kept even when no such file exists, because it may be a template's name;
    // menu_template is set only for an existing file.
    d.menu_switch = m;
    if (!m.empty() && exists(m)) d.menu_template = m;
  }
  d.taken_as_files = cmd.TakenAsFiles();
  d.headless = !env.has_display;
  return d;
}

std::vector<std::string> HandOverFiles(const TCmdLine& cmd,
                                       const std::function<bool(const std::string&)>& exists)
{
  // "file=" names files to hand over as the plain words do; the other values stay behind.
  std::vector<std::string> out;
  for (int i = 0; i < cmd.Count(); ++i) {
    const bool file_value = cmd.Kind(i) == TCmdItemKind::Value && i > 0 && IsNamed(cmd[i - 1], "file");
    // The callback is called without a test for being set, unlike in DecideStartup, so the caller
    // must pass a real one.
    if ((file_value || cmd.Kind(i) == TCmdItemKind::File) && exists(cmd[i])) out.push_back(cmd[i]);
  }
  return out;
}

std::optional<std::string> UnknownSwitch(const TCmdLine& cmd)
{
  std::string bad = cmd.FirstUnknownSwitch();
  // The parser reports "none" as an empty string, which becomes an empty optional here.
  if (bad.empty()) return std::nullopt;
  return bad;
}

std::optional<std::string> UnknownSwitch(const std::vector<std::string>& arguments,
                                         const std::function<bool(const std::string&)>& exists)
{
  // The temporary parse lives until the call returns, and the result is a string of its own.
  return UnknownSwitch(TCmdLine(arguments, exists));
}

std::string UsageText()
{
  // Each switch as it is typed (its names stay, the words of its placeholders are the user's
  // language's), and what it does; a description's further lines are indented under its first.
  struct Switch
  {
    const char* typed;
    const char* what;
  };
  // Both texts of a row go through LocalisedText when printed, so the wording here is also what
  // the translations are looked up by.
  static const Switch switches[] = {
      {"file=<path>", "the one file to add"},
      {"fl=<list file>", "a text file naming the files to add, one a line"},
      {"auto=true", "convert at once after adding the files"},
      {"overwrite=true", "replace an earlier DVD folder or image of the same name without asking"},
      {"shutdown", "shut the computer down when finished"},
      {"close", "close the program when finished"},
      {"menu=<template>", "the menu template: a template file or a template's name"},
      {"preview", "show the preview panel"},
      {"-co or /co", "write the version-list file and the originals file of the\n"
                     "translations (exactly so: no other prefix, lower case)"},
      {"priority=<1..7>", "conversion priority, 1 idle to 7 time critical"},
      {"video_encoder_preset=<auto|short|medium|long>", "encoding preset"},
      {"targetsize=<MB|DVD5|DVD9>", "size the DVD is made to fit"},
      {"burn=<true|false>", "burn the result (to the ISO image by default)"},
      {"writer=<iso|drive letter|/dev/srN|stdio:file>",
       "the ISO image in the working folder, or a disc writer"},
      {"text_resize=<prompt|reduce|truncate|ignore|fail>", "menu texts too long for their box"},
  };
  // Width of the first column in characters, not counting the two blanks before it.
  constexpr std::size_t kColumn = 24;
  std::string out = LocalisedText("Usage: quivanda [switch...] [file...]") + "\n" +
                    LocalisedText("Switches (\"name=value\"; a leading '-' or '/' is allowed):") + "\n";
  for (const Switch& s : switches) {
    const std::string typed = LocalisedText(s.typed);
    // Its width in characters: UTF-8 continuation bytes take no column.
    const auto width = std::size_t(std::count_if(
        typed.begin(), typed.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // "shutdown" has 8 characters and gets 16 blanks. A text of 24 or more gets two blanks
    // instead, which also keeps the unsigned subtraction from wrapping.
    out += "  " + typed + (width < kColumn ? std::string(kColumn - width, ' ') : "  ");
    for (char c : LocalisedText(s.what)) {
      out += c;
      // A continued description starts under its first line: two blanks of indent plus the column,
      // 26 in all.
      if (c == '\n') out += std::string(2 + kColumn, ' ');
    }
    out += '\n';
  }
  return out +
         LocalisedText(
             "Files may also be named without a switch. A word that names an existing file or folder\n"
             "is a file, never a switch; every word after \"--\" is a file.") +
         "\n" +
         LocalisedText("Exit status: 0 converted, 1 conversion failed, 2 cancelled, 3 burn failed,\n"
                       "4 nothing to convert or bad arguments.") +
         "\n";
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
  // A variable that is set but empty counts as no display.
  env.has_display = (x && *x) || (wl && *wl);
  env.file_exists = [](const std::string& f) {
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as no file, and so
    // does a folder.
    return std::filesystem::is_regular_file(f, ec);
  };
  env.read_lines = [](const std::string& f) -> std::optional<std::vector<std::string>> {
    std::string why;
    auto text = ReadRegularFile(f, kMaxFileListBytes, &why);
    if (!text) {
      // The reason is logged here because the caller learns only that there are no lines.
      LogAddFmt(LK_ERROR, "The file list \"%s\" cannot be read: %s", {f, why});
      return std::nullopt;
    }
    return SplitListLines(*text);
  };
  return env;
}

} // namespace qv
