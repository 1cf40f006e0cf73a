#include "app/system_report.h"

#include "foundation/cpu_info.h"
#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "platform/settings_store.h"

namespace qv {

std::string SupportedInstructionSetText(const TCpuInfo& cpu)
{
  if (cpu.HasSSE(SF_SSE5)) return "sse5";
  if (cpu.HasSSE(SF_SSE41) || cpu.HasSSE(SF_SSE42) || cpu.HasSSE(SF_SSE4A)) return "sse4";
  if (cpu.HasSSE(SF_SSE3)) return "sse3";
  if (cpu.Has3DNow) return "3DNow";
  if (cpu.HasSSE(SF_SSE2)) return "sse2";
  if (cpu.HasSSE(SF_SSE)) return "sse";
  if (cpu.HasMMX) return "MMX";
  return "Pentium (no MMX)";
}

namespace {

struct TTuning
{
  bool logical = false; // the count is of logical cores
  std::string brand;
  int processors = 0;
};

TTuning TuningOf(const TCpuInfo& cpu)
{
  TTuning t;
  t.brand = cpu.ProcessorNameText();
  while (!t.brand.empty() && t.brand.back() == ' ')
    t.brand.pop_back();
  while (!t.brand.empty() && t.brand.front() == ' ')
    t.brand.erase(0, 1);
  // The count is what the program may run on; the processor's own topology only picks the
  // wording (its logical-id field is a bound, often far above the real count).
  t.processors = int(cpu.ProcessProcessors);
  t.logical = cpu.HyperThreading && cpu.LogicalCores > 1;
  return t;
}

} // namespace

std::string ProcessorTuningText(const TCpuInfo& cpu)
{
  const TTuning t = TuningOf(cpu);
  if (t.logical)
    return SafeFormat("Tuning Performances for %s with %d logical core(s)", {t.brand, t.processors});
  return SafeFormat("Tuning Performances for %s with %d core(s) CPU", {t.brand, t.processors});
}

void LogProcessorReport()
{
  const TCpuInfo& cpu = CpuInfo();
  // The log translates its templates, not lines already formatted.
  const TTuning t = TuningOf(cpu);
  if (t.logical)
    LogAddFmt(LK_INFO, "Tuning Performances for %s with %d logical core(s)", {t.brand, t.processors});
  else
    LogAddFmt(LK_INFO, "Tuning Performances for %s with %d core(s) CPU", {t.brand, t.processors});
  LogAddFmt(LK_INFO, "Maximum number of threads detected: %d - parallelize up to %d",
            {int(cpu.ProcessProcessors), MaxThreadCount()});
  LogAddFmt(LK_INFO, "Supported instruction set: %s", {SupportedInstructionSetText(cpu)});
}

bool ApplyCoreLimitUnlock(ISettingsStore& store)
{
  auto v = store.ReadValue(SettingsRoot::CurrentUser, kProgramSettingsKey, "unlock_core_limit");
  if (!v) return false;
  bool on = false;
  if (auto d = v->AsDword())
    on = *d != 0;
  else if (auto s = v->AsString())
    on = *s == "1" || *s == "true" || *s == "True" || *s == "TRUE";
  if (on) CoreLimit.store(0);
  return on;
}

} // namespace qv
