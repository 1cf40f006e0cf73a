// Placeholder until the log component lands: no log exists, so every call is a no-op.
#include "foundation/log.h"

namespace qv {

void LogAdd(TLog_Kind, std::string_view) {}
void LogAddFmt(TLog_Kind, std::string_view, FormatArgs) {}
void LogAddBoolean(TLog_Kind, std::string_view, bool) {}
void LogAddText(TLog_Kind, std::string_view) {}
std::string LocalisedText(std::string_view text) { return std::string(text); }

} // namespace qv
