// The log's composite entries: environment, command line, exceptions, memory and
// system errors.
#include "foundation/log_component.h"
#include "foundation/utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace qv {

namespace {

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. If it fails,
// the raw type name is returned.
std::string DemangledName(const std::type_info& type)
{
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(type.name());
}

// The kernel ends each argument with a zero byte, so splitting there keeps spaces and empty
// arguments intact. If the file cannot be opened, the list is empty.
std::vector<std::string> ProcessArguments()
{
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0'))
    args.push_back(arg);
  return args;
}

// The language of a locale name such as "de_DE.UTF-8"; "C" stays as it is.
std::string LocaleLanguage(std::string locale)
{
  // Cuts at the first '.' or '@', so "sr_RS@latin" becomes "sr_RS"; a name with nothing before the
  // cut counts as "C".
  if (auto dot = locale.find_first_of(".@"); dot != std::string::npos) locale.resize(dot);
  return locale.empty() ? std::string("C") : locale;
}

// The language the user's session asks for, as gettext reads it: the first entry of
// LANGUAGE, else LC_ALL, LC_MESSAGES, LANG. Empty when none is set. The C library's own
// locale says nothing here: the program keeps it at "C" for its numbers.
std::string SessionLocaleName()
{
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    // LANGUAGE is a list parted by colons: "de:en" gives "de". With ":en" the first entry is
    // empty, and the variables below decide.
    const std::string first(list, std::strcspn(list, ":"));
    if (!first.empty()) return first;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

std::string UserLocaleName()
{
  const std::string session = SessionLocaleName();
  return session.empty() ? std::string("C") : session;
}

// The session's language, which the system gave it; the system's default file when the
// session sets none.
std::string SystemLocaleName()
{
  if (std::string session = SessionLocaleName(); !session.empty()) return session;
  std::ifstream in("/etc/default/locale");
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of the line, so a commented-out setting or "LANGUAGE=" is passed
    // over. The first match wins.
    if (line.rfind("LANG=", 0) == 0) {
      std::string value = line.substr(5);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "C";
}

// Reads lines such as "MemTotal: 16384 kB" into a map of bytes, here 16384 * 1024 = 16777216 under
// "MemTotal". Lines of another shape are skipped, and the map is empty if the file cannot be read.
std::map<std::string, std::int64_t> MemInfo()
{
  std::map<std::string, std::int64_t> info;
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    std::int64_t kb = 0;
    if (s >> key >> kb && !key.empty() && key.back() == ':') {
      key.pop_back();
      info[key] = kb * 1024;
    }
  }
  return info;
}

} // namespace

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view ExceptionCodeName(std::uint32_t code)
{
  switch (code) {
  case 0x80000001:
    return "GUARD PAGE VIOLATION";
  case 0x80000002:
    return "DATATYPE MISALIGNMENT";
  case 0x80000003:
    return "BREAKPOINT";
  case 0x80000004:
    return "SINGLE STEP";
  case 0xC0000005:
    return "ACCESS VIOLATION";
  case 0xC0000006:
    return "IN PAGE ERROR";
  case 0xC0000008:
    return "INVALID HANDLE";
  case 0xC000001D:
    return "ILLEGAL INSTRUCTION";
  case 0xC0000025:
    return "NONCONTINUABLE EXCEPTION";
  case 0xC0000026:
    return "INVALID DISPOSITION";
  case 0xC000008C:
    return "ARRAY BOUNDS EXCEEDED";
  case 0xC000008D:
    return "DENORMAL OPERAND";
  case 0xC000008E:
    return "FLOATING POINT DIVIDE BY ZERO";
  case 0xC000008F:
    return "FLOATING POINT INEXACT RESULT";
  case 0xC0000090:
    return "FLOATING POINT INVALID OPERATION";
  case 0xC0000091:
    return "FLOATING POINT OVERFLOW";
  case 0xC0000092:
    return "FLOATING POINT STACK CHECK";
  case 0xC0000093:
    return "FLOATING POINT UNDERFLOW";
  case 0xC0000094:
    return "INTEGER DIVIDE BY ZERO";
  case 0xC0000095:
    return "INTEGER OVERFLOW";
  case 0xC0000096:
    return "PRIVILEGED INSTRUCTION";
  case 0xC00000FD:
    return "STACK OVERFLOW";
  default:
    return "?";
  }
}

void TCustomLog::AddLogComposed(const void* sender, TLog_Kind kind, std::string_view tmpl,
                                const std::vector<std::string>& values)
{
  // The same filter as in AddLog, placed first so that a rejected line costs no translation or
  // composing.
  if (!started_ || kind >= 16 || !(Accept_kinds.load() & LogKindBit(kind))) return;
  // The template is translated with its placeholders still in it, and the values are put in
  // afterwards.
  std::string localised = ComposeText(DoGetTranslation(kind, tmpl), values);
  std::string unlocalised = needs_unlocalised_ ? ComposeText(tmpl, values) : std::string();
  AddRecord(sender, kind, std::move(unlocalised), std::move(localised));
}

void TCustomLog::AddBasicInfo(TLog_Kind kind)
{
  AddLog(kind, "OS : %s", {WindowsVersionText()});
  std::string exe = GetModuleFileNameStr();
  AddLog(kind, "ExeName : %s", {exe});
  std::string version;
  // The version line is left out when GetFileVersionStr reports failure.
  if (GetFileVersionStr(exe, version)) AddLog(kind, "Version : %s", {version});
  AddLog(kind, "User default language   : %s", {LocaleLanguage(UserLocaleName())});
  AddLog(kind, "System default language : %s", {LocaleLanguage(SystemLocaleName())});
}

void TCustomLog::AddCommandLine(bool hide_key, TLog_Kind kind)
{
  AddCommandLine(ProcessArguments(), hide_key, kind);
}

void TCustomLog::AddCommandLine(const std::vector<std::string>& arguments, bool hide_key, TLog_Kind kind)
{
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Compares in lower case and drops the whole argument, wherever "key" stands in it. The number
    // is the original position, so with argument 1 hidden the log shows 00 and then 02.
    if (hide_key && AsciiLower(arguments[i]).find("key") != std::string::npos) continue;
    AddLog(kind, "Paramstr #%.2d : \"%s\"", {static_cast<int>(i), arguments[i]});
  }
}

void TCustomLog::AddException(const std::exception& e)
{
  // typeid on a reference to a polymorphic type gives the real type: a std::runtime_error passed
  // in is named as such, not as std::exception.
  AddLog(LK_ERROR, "Exception \"%s\" : \"%s\"", {DemangledName(typeid(e)), std::string(e.what())});
}

void TCustomLog::AddException(const TExceptionRecord& record)
{
  // Follows the nested links from the outermost record inwards. The chain must end in null, and
  // the linked records must outlive the call, as they are only pointed to.
  for (const TExceptionRecord* r = &record; r; r = r->nested) {
    std::string name(ExceptionCodeName(r->code));
    if (r->flags & 1u)
      AddLog(LK_ERROR, "Non continuable external exception 0x%.8x [%s] raised at address 0x%.8x",
             {r->code, name, r->address});
    else
      AddLog(LK_ERROR, "Continuable external exception 0x%.8x [%s] raised at address 0x%.8x",
             {r->code, name, r->address});
    if (!r->parameters.empty()) {
      AddLog(LK_ERROR, "Number of parameters %d", {static_cast<int>(r->parameters.size())});
      for (std::size_t i = 0; i < r->parameters.size(); ++i)
        AddLog(LK_ERROR, " %d - 0x%.8x", {static_cast<int>(i), r->parameters[i]});
    }
    // Logs where the next record lies in memory, not the address at which its exception was
    // raised; that follows in the next round.
    if (r->nested)
      AddLog(LK_ERROR, "Linked to exception record 0x%.8x",
             {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(r->nested))});
  }
}

void TCustomLog::AddMemory(TLog_Kind kind)
{
  auto info = MemInfo();
  if (info.empty()) return;
  // operator[] gives 0 for a name that is absent, so a missing entry is logged as zero.
  std::int64_t total = info["MemTotal"];
  // Older kernels have no MemAvailable; MemFree stands in, which leaves out reclaimable caches and
  // so tends to show a higher load.
  std::int64_t available = info.count("MemAvailable") ? info["MemAvailable"] : info["MemFree"];
  // The used share in whole percent: with 16 GiB in total and 4 GiB available, 100 - 25 = 75. The
  // test for a total above 0 avoids a division by zero.
  int load = total > 0 ? static_cast<int>(100 - available * 100 / total) : 0;
  // The commit limit plays the part of the virtual memory; swap that of the page file.
  std::int64_t commit_limit = info["CommitLimit"];
  // With overcommit the kernel can promise more than the limit, which would make the difference
  // negative; it is held at 0.
  std::int64_t commit_free = std::max<std::int64_t>(0, commit_limit - info["Committed_AS"]);
  AddLog(kind, "Total Physical Memory : %s", {ByteSizeToMBStr(total)});
  AddLog(kind, "Available Physical Memory : %s", {ByteSizeToMBStr(available)});
  AddLog(kind, "Memory Load  : %d%%", {load});
  AddLog(kind, "Total Virtual Memory : %s", {ByteSizeToMBStr(commit_limit)});
  AddLog(kind, "Available Virtual Memory : %s", {ByteSizeToMBStr(commit_free)});
  // No value from the map feeds this line; it logs zero each time.
  AddLog(kind, "Available extended Virtual Memory : %s", {ByteSizeToMBStr(0)});
  AddLog(kind, "Total Memory : %s", {ByteSizeToMBStr(info["SwapTotal"])});
  AddLog(kind, "Available Memory : %s", {ByteSizeToMBStr(info["SwapFree"])});
}

void TCustomLog::AddWinError(int error_code)
{
  if (error_code == 0) return;
  char buffer[256] = {};
  // This is the GNU form of strerror_r, which returns the message and may point to a static text
  // instead of filling buffer, so the returned pointer is the one to use.
  const char* message = ::strerror_r(error_code, buffer, sizeof buffer);
  // The cast makes the code unsigned for the hexadecimal output: error 2 appears as 0x00000002.
  AddLog(LK_ERROR, "Windows Error 0x%.8X - \"%s\"",
         {static_cast<unsigned>(error_code), std::string(message)});
}

} // namespace qv
