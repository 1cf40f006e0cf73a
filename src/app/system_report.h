#pragma once
// What a run logs about the machine before it works, and the request to use every
// processor found.
#include <string>

namespace qv {

struct TCpuInfo;
class ISettingsStore;

// "sse5", "sse4", "sse3", "3DNow", "sse2", "sse", "MMX" or "Pentium (no MMX)": the best set.
std::string SupportedInstructionSetText(const TCpuInfo& cpu);
// The tuning line: logical cores with hyper-threading, processors otherwise.
std::string ProcessorTuningText(const TCpuInfo& cpu);
void LogProcessorReport();
// Lifts the thread cap when the value "unlock_core_limit" under the program's key reads true.
bool ApplyCoreLimitUnlock(ISettingsStore& store);

} // namespace qv
