/*
 * Provides the logging calls and the process-wide text translator. Each logging function holds a
 * LogCall while it writes and drops the text when that has no log. SetTextTranslator replaces the
 * function that LocalisedText applies.
 */
#include "foundation/log.h"

#include "foundation/log_component.h"
#include "foundation/log_global.h"

#include <array>
#include <memory>
#include <mutex>

namespace qv {

namespace {

// Indexed by kind, and padded to 12 characters so that the texts after them line up.
constexpr std::array<std::string_view, LogKindCount> kKindTexts = {
    "----        ", "Verbose     ", "Info        ", "Important   ", "Hint        ",
    "Warning     ", "Error       ", "Critical    ", "DEBUG LVL 1 ", "DEBUG LVL 2 ",
    "DEBUG LVL 3 ", "DEBUG LVL 4 ", "DEBUG LVL 5 ",
};

std::mutex g_translator_mutex;
std::shared_ptr<const TextTranslator> g_translator;

} // namespace

std::string_view LogKindText(TLog_Kind kind)
{
  return kind < LogKindCount ? kKindTexts[kind] : std::string_view("            ");
}

void LogAdd(TLog_Kind kind, std::string_view text)
{
  LogCall call;
  if (call.log) call.log->AddLog(kind, text);
}

void LogAddFmt(TLog_Kind kind, std::string_view fmt, FormatArgs args)
{
  LogCall call;
  if (call.log) call.log->AddLog(kind, fmt, args);
}

void LogAddBoolean(TLog_Kind kind, std::string_view text, bool value)
{
  LogCall call;
  if (call.log) call.log->AddBoolean(text, value, kind);
}

void LogAddText(TLog_Kind kind, std::string_view text)
{
  LogAdd(kind, text);
}

std::string LocalisedText(std::string_view text)
{
  std::shared_ptr<const TextTranslator> translator;
  {
    // Only the pointer is copied under the lock; the translator runs outside it, so it may be
    // replaced meanwhile.
    std::lock_guard lock(g_translator_mutex);
    translator = g_translator;
  }
  return translator ? (*translator)(text) : std::string(text);
}

void SetTextTranslator(TextTranslator translator)
{
  // An empty function is stored as null, which makes LocalisedText return its input unchanged.
  auto next = translator ? std::make_shared<const TextTranslator>(std::move(translator)) : nullptr;
  std::lock_guard lock(g_translator_mutex);
  g_translator = std::move(next);
}

} // namespace qv
