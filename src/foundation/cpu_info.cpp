/*
 * Builds a description of the processor from its cpuid leaves and adds what has to be measured or
 * asked of the system. ReadCpuid fetches leaves through a TCpuidSource, so it works on any
 * supplied register values, and picks a decoder by the twelve-character vendor id. The decoders
 * keep raw registers in VendorRegisters and derive sizes, names and flags from them, so leaves
 * must be read before the flags are set. InitCpuInfo adds the division check, clock rate and
 * affinity for the running machine. CpuInfo and InstructionSetLevel compute once, at their first
 * call, and keep the result.
 */
#include "foundation/cpu_info.h"

#include "foundation/log.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Guards the cpuid and time-stamp instructions. On other processors the cpuid source is empty and
// the time stamp comes from the monotonic clock.
#define QV_CPU_X86 1
#endif

namespace qv {

namespace {

// First extended leaf. Its eax gives the highest extended leaf supported, so a value not above
// this base means there are none to read.
constexpr std::uint32_t kExtBase = 0x80000000u;

bool Bit(std::uint32_t value, int bit)
{
  return (value >> bit) & 1u;
}

// Cuts count bits starting at low; count must stay below 32, as a shift by the full width is
// undefined. Bits(0x306A9, 4, 4) gives 10.
std::uint32_t Bits(std::uint32_t value, int low, int count)
{
  return (value >> low) & ((1u << count) - 1u);
}

// Text longer than the field is cut and then has no closing zero; TextOf copes with that.
template <std::size_t N> void SetText(std::array<char, N>& field, std::string_view text)
{
  field.fill(0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

// Stops at the first zero or at the end of the array, so a vendor id that fills its field needs no
// terminator.
template <std::size_t N> std::string TextOf(const std::array<char, N>& field)
{
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string(field.begin(), end);
}

// Leaf reader over a source; a missing source reads as zeros.
struct Reader
{
  // Held by reference: a Reader must not outlive the source it was made from.
  const TCpuidSource& source;
  TCpuidRegs operator()(std::uint32_t leaf, std::uint32_t subleaf = 0) const
  {
    // Calling an empty std::function would throw, so it is tested first.
    return source ? source(leaf, subleaf) : TCpuidRegs{};
  }
};

// Stores the signature fields as they are, without adding the extended parts to family and model:
// 0x306A9 gives stepping 9, model 10, family 6, type 0, ExtModel 3 and ExtFamily 0.
void DecodeSignature(TCpuInfo& info, std::uint32_t eax)
{
  info.Stepping = static_cast<std::uint8_t>(Bits(eax, 0, 4));
  info.Model = static_cast<std::uint8_t>(Bits(eax, 4, 4));
  info.Family = static_cast<std::uint8_t>(Bits(eax, 8, 4));
  info.ProcessorType = static_cast<std::uint8_t>(Bits(eax, 12, 2));
  info.ExtModel = static_cast<std::uint8_t>(Bits(eax, 16, 4));
  info.ExtFamily = static_cast<std::uint8_t>(Bits(eax, 20, 8));
}

// Type, family, model and stepping of the extended signature leaf (type takes 4 bits there).
void DecodeExtSignature(TCpuInfo& info, std::uint32_t eax)
{
  info.Stepping = static_cast<std::uint8_t>(Bits(eax, 0, 4));
  info.Model = static_cast<std::uint8_t>(Bits(eax, 4, 4));
  info.Family = static_cast<std::uint8_t>(Bits(eax, 8, 4));
  info.ProcessorType = static_cast<std::uint8_t>(Bits(eax, 12, 4));
}

// Three leaves of four registers give 3 * 16 = 48 bytes of text, in the order eax, ebx, ecx, edx.
// Callers first check that leaf kExtBase + 4 exists.
void ReadBrandString(TCpuInfo& info, const Reader& cpuid)
{
  std::array<char, 48> name{};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const TCpuidRegs r = cpuid(kExtBase + 2 + i);
    const std::uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(name.data() + i * 16, words, 16);
  }
  // Force a terminator in case the processor filled all 48 bytes.
  name[47] = 0;
  info.ProcessorName = name;
}

// Reads leaves 1 and 2, the common ground of the decoders. With intel false, the ebx and ecx
// fields of leaf 1 and the hyper-threading data are left alone.
void ReadStandardLeaves(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_std, bool intel)
{
  if (max_std < 1) return;
  const TCpuidRegs l1 = cpuid(1);
  info.FeatureBits = l1.edx;
  DecodeSignature(info, l1.eax);
  if (intel) {
    info.VendorRegisters.Leaf1Ecx = l1.ecx;
    info.VendorRegisters.BrandIndex = static_cast<std::uint8_t>(Bits(l1.ebx, 0, 8));
    info.VendorRegisters.FlushLineSize = static_cast<std::uint8_t>(Bits(l1.ebx, 8, 8));
    info.VendorRegisters.ApicId = static_cast<std::uint8_t>(Bits(l1.ebx, 24, 8));
    info.HyperThreading = Bit(l1.edx, 28);
    // The count is valid only with the hyper-threading bit set; otherwise the 1 set by ReadCpuid
    // stands. An ebx of 0x00100800 gives 16 logical cores and a FlushLineSize of 8.
    if (info.HyperThreading) info.LogicalCores = static_cast<std::uint8_t>(std::max(1u, Bits(l1.ebx, 16, 8)));
  }
  if (max_std >= 2) {
    info.HasCacheLeaf = true;
    const TCpuidRegs l2 = cpuid(2);
    // Kept raw; the Intel path expands these bytes later in ApplyCacheDescriptors.
    info.VendorRegisters.Leaf2 = {l2.eax, l2.ebx, l2.ecx, l2.edx};
  }
}

enum CacheKind : std::uint8_t
{
  CK_L1_CODE,
  CK_L1_DATA,
  CK_L2,
  CK_L3
};

// What one descriptor byte says about a cache: size in KB, ways and line size in bytes.
// lines_per_sector is 0 where the row gives none.
struct CacheDescriptor
{
  std::uint8_t descriptor;
  CacheKind kind;
  std::uint32_t size_kb;
  std::uint8_t ways;
  std::uint8_t line;
  std::uint8_t lines_per_sector;
};

// Cache rows of the leaf-2 descriptor table (the TLB and prefetch rows are of no use here).
constexpr CacheDescriptor kCacheDescriptors[] = {
    {0x06, CK_L1_CODE, 8, 4, 32, 0},  {0x08, CK_L1_CODE, 16, 4, 32, 0}, {0x09, CK_L1_CODE, 32, 4, 64, 0},
    {0x0A, CK_L1_DATA, 8, 2, 32, 0},  {0x0C, CK_L1_DATA, 16, 4, 32, 0}, {0x0D, CK_L1_DATA, 16, 4, 64, 0},
    {0x0E, CK_L1_DATA, 24, 6, 64, 0}, {0x1D, CK_L2, 128, 2, 64, 0},     {0x21, CK_L2, 256, 8, 64, 0},
    {0x22, CK_L3, 512, 4, 64, 2},     {0x23, CK_L3, 1024, 8, 64, 2},    {0x24, CK_L2, 1024, 16, 64, 0},
    {0x25, CK_L3, 2048, 8, 64, 2},    {0x29, CK_L3, 4096, 8, 64, 2},    {0x2C, CK_L1_DATA, 32, 8, 64, 0},
    {0x30, CK_L1_CODE, 32, 8, 64, 0}, {0x39, CK_L2, 128, 4, 64, 2},     {0x3A, CK_L2, 192, 6, 64, 2},
    {0x3B, CK_L2, 128, 2, 64, 2},     {0x3C, CK_L2, 256, 4, 64, 2},     {0x3D, CK_L2, 384, 6, 64, 2},
    {0x3E, CK_L2, 512, 4, 64, 2},     {0x41, CK_L2, 128, 4, 32, 0},     {0x42, CK_L2, 256, 4, 32, 0},
    {0x43, CK_L2, 512, 4, 32, 0},     {0x44, CK_L2, 1024, 4, 32, 0},    {0x45, CK_L2, 2048, 4, 32, 0},
    {0x46, CK_L3, 4096, 4, 64, 0},    {0x47, CK_L3, 8192, 8, 64, 0},    {0x48, CK_L2, 3072, 12, 64, 0},
    {0x49, CK_L2, 4096, 16, 64, 0},   {0x4A, CK_L3, 6144, 12, 64, 0},   {0x4B, CK_L3, 8192, 16, 64, 0},
    {0x4C, CK_L3, 12288, 12, 64, 0},  {0x4D, CK_L3, 16384, 16, 64, 0},  {0x4E, CK_L2, 6144, 24, 64, 0},
    {0x60, CK_L1_DATA, 16, 8, 64, 0}, {0x66, CK_L1_DATA, 8, 4, 64, 0},  {0x67, CK_L1_DATA, 16, 4, 64, 0},
    {0x68, CK_L1_DATA, 32, 4, 64, 0}, {0x78, CK_L2, 1024, 4, 64, 0},    {0x79, CK_L2, 128, 8, 64, 2},
    {0x7A, CK_L2, 256, 8, 64, 2},     {0x7B, CK_L2, 512, 8, 64, 2},     {0x7C, CK_L2, 1024, 8, 64, 2},
    {0x7D, CK_L2, 2048, 8, 64, 0},    {0x7F, CK_L2, 512, 2, 64, 0},     {0x80, CK_L2, 512, 8, 64, 0},
    {0x82, CK_L2, 256, 8, 32, 0},     {0x83, CK_L2, 512, 8, 32, 0},     {0x84, CK_L2, 1024, 8, 32, 0},
    {0x85, CK_L2, 2048, 8, 32, 0},    {0x86, CK_L2, 512, 4, 64, 0},     {0x87, CK_L2, 1024, 8, 64, 0},
    {0xD0, CK_L3, 512, 4, 64, 0},     {0xD1, CK_L3, 1024, 4, 64, 0},    {0xD2, CK_L3, 2048, 4, 64, 0},
    {0xD6, CK_L3, 1024, 8, 64, 0},    {0xD7, CK_L3, 2048, 8, 64, 0},    {0xD8, CK_L3, 4096, 8, 64, 0},
    {0xDC, CK_L3, 1536, 12, 64, 0},   {0xDD, CK_L3, 3072, 12, 64, 0},   {0xDE, CK_L3, 6144, 12, 64, 0},
    {0xE2, CK_L3, 2048, 16, 64, 0},   {0xE3, CK_L3, 4096, 16, 64, 0},   {0xE4, CK_L3, 8192, 16, 64, 0},
    {0xEA, CK_L3, 12288, 24, 64, 0},  {0xEB, CK_L3, 18432, 24, 64, 0},  {0xEC, CK_L3, 24576, 24, 64, 0},
};

// Expands the leaf-2 bytes into cache sizes. A register of 0x00002C30 holds 0x30 and 0x2C, which
// add 32 KB of L1 code and 32 KB of L1 data; its two zero bytes are skipped, and bytes without a
// row add nothing.
void ApplyCacheDescriptors(TCpuInfo& info, bool l2_known)
{
  for (std::uint32_t reg : info.VendorRegisters.Leaf2) {
    if (Bit(reg, 31)) continue; // register holds no descriptors
    for (int b = 0; b < 4; ++b) {
      const auto d = static_cast<std::uint8_t>(Bits(reg, b * 8, 8));
      if (d == 0) continue;
      for (const CacheDescriptor& row : kCacheDescriptors) {
        if (row.descriptor != d) continue;
        switch (row.kind) {
        case CK_L1_CODE:
          // Sizes add up over the descriptors of one kind, while line and ways come from the last
          // one seen.
          info.L1CodeSize += row.size_kb;
          info.L1CodeLine = row.line;
          info.L1CodeWays = row.ways;
          break;
        case CK_L1_DATA:
          info.L1DataSize += row.size_kb;
          info.L1DataLine = row.line;
          info.L1DataWays = row.ways;
          break;
        case CK_L2:
          // The extended leaf has already given the L2 size; adding the descriptor would count it
          // twice.
          if (l2_known) break;
          info.L2Size += row.size_kb;
          info.L2Line = row.line;
          info.L2Ways = row.ways;
          break;
        case CK_L3:
          info.L3Size += row.size_kb;
          info.L3Line = row.line;
          info.L3Ways = row.ways;
          info.L3LinesPerSector = row.lines_per_sector;
          break;
        }
      }
    }
  }
}

std::string Printf1(const char* pattern, int value)
{
  return SafeFormat(pattern, {value});
}

// Names processors that have no extended leaves and so no brand string. L2Size and BrandIndex must
// be filled before the call, because several models are told apart only by them.
std::string IntelName(const TCpuInfo& info)
{
  const int model = info.Model;
  const std::uint32_t l2 = info.L2Size;
  const int brand = info.VendorRegisters.BrandIndex;
  switch (info.Family) {
  case 4:
    switch (model) {
    case 1:
      return "Intel 486DX Processor";
    case 2:
      return "Intel 486SX Processor";
    case 3:
      return "Intel DX2 Processor";
    case 5:
      return "Intel SX2 Processor";
    case 7:
      return "Write-Back Enhanced Intel DX2 Processor";
    case 8:
      return "Intel DX4 Processor";
    default:
      return "Intel 486 Processor";
    }
  case 5:
    return "Pentium";
  case 6:
    switch (model) {
    case 1:
      return "Pentium Pro";
    case 3:
      return "Pentium II";
    // One model number covers three product lines, and the L2 size decides: 0 is a Celeron, 1024
    // or 2048 KB a Xeon, and any other size a plain Pentium II.
    case 5:
      if (l2 == 0) return "Celeron";
      if (l2 == 1024 || l2 == 2048) return "Pentium II Xeon";
      return "Pentium II";
    case 6:
      return (l2 == 0 || l2 == 128) ? "Celeron" : "Pentium II";
    case 7:
      return (l2 == 1024 || l2 == 2048) ? "Pentium III Xeon" : "Pentium III";
    case 8:
      // Here the brand index from leaf 1 separates the lines instead of the cache size.
      if (brand == 1) return "Celeron";
      if (brand == 3) return "Pentium III Xeon";
      return "Pentium III";
    case 10:
      return "Pentium III Xeon";
    case 11:
      return "Pentium III";
    default:
      // Unlisted models still get a usable name: model 13 reads "P6 (Model 13)".
      return Printf1("P6 (Model %d)", model);
    }
  case 15:
    if (brand == 1) return "Celeron";
    if (brand == 14) return "Xeon";
    return "Pentium 4";
  default:
    return Printf1("P%d", info.Family);
  }
}

// Used only when the processor reports no extended leaves at all, so no brand string can be had.
// Needs Family and Model decoded first.
std::string AmdName(const TCpuInfo& info)
{
  const int model = info.Model;
  switch (info.Family) {
  case 4:
    return "Am486(R) or Am5x86";
  case 5:
    switch (model) {
    case 0:
    case 1:
    case 2:
    case 3:
      return Printf1("AMD-K5 (Model %d)", model);
    case 6:
      return "AMD-K6\u00ae (Model 6)";
    case 7:
      return "AMD-K6\u00ae (Model 7)";
    case 8:
      return "AMD-K6\u00ae-2 (Model 8)";
    case 9:
      return "AMD-K6\u00ae-III (Model 9)";
    default:
      return Printf1("AMD (Model %d)", model);
    }
  case 6:
    switch (model) {
    case 1:
      return "AMD Athlon\u2122 (Model 1)";
    case 2:
      return "AMD Athlon\u2122 (Model 2)";
    case 3:
      return "AMD Duron\u2122 (Model 3)";
    case 4:
      return "AMD Athlon\u2122 (Model 4)";
    case 6:
      return "AMD Athlon\u2122 XP (Model 6)";
    case 7:
      return "AMD Duron\u2122 (Model 7)";
    case 8:
      return "AMD Athlon\u2122 XP (Model 8)";
    case 10:
      return "AMD Athlon\u2122 XP (Model 10)";
    default:
      return Printf1("AMD (Model %d)", model);
    }
  case 8:
    return "";
  default:
    return "Unknown AMD Chip";
  }
}

// Fallback names for processors without extended leaves; an unlisted family 3 would read "3x86".
std::string CyrixName(const TCpuInfo& info)
{
  switch (info.Family) {
  case 4:
    return "Cyrix MediaGX";
  case 5:
    if (info.Model == 2) return "Cyrix 6x86";
    if (info.Model == 4) return "Cyrix GXm";
    return "";
  case 6:
    return "6x86MX";
  default:
    return Printf1("%dx86", info.Family);
  }
}

// The order matters: standard leaves supply the descriptors and feature bits, the extended leaves
// may supply the L2 size, and only then can the caches, flags and fallback name be worked out.
void ReadIntelLeaves(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_std)
{
  info.Vendor = CV_INTEL;
  SetText(info.VendorName, "Intel");
  ReadStandardLeaves(info, cpuid, max_std, true);
  // The field holds the number of cores less one, so a 3 means 4 cores.
  if (max_std >= 4) info.PhysicalCores = static_cast<std::uint8_t>(Bits(cpuid(4, 0).eax, 26, 6) + 1);
  if (max_std >= 6) info.VendorRegisters.Leaf6Eax = cpuid(6).eax;

  const std::uint32_t max_ext = cpuid(kExtBase).eax;
  std::uint32_t ext6_ecx = 0;
  // Extended leaves count only when one exists beyond the base itself; each deeper leaf is then
  // checked against max_ext before it is read.
  if (max_ext > kExtBase) {
    info.HasExtendedLeaves = true;
    const TCpuidRegs e1 = cpuid(kExtBase + 1);
    info.VendorRegisters.ExtEdx = e1.edx;
    info.VendorRegisters.ExtEcx = e1.ecx;
    if (max_ext >= kExtBase + 4) ReadBrandString(info, cpuid);
    if (max_ext >= kExtBase + 6) {
      ext6_ecx = cpuid(kExtBase + 6).ecx;
      info.VendorRegisters.Ext6[2] = ext6_ecx;
    }
    if (max_ext >= kExtBase + 8) {
      const std::uint32_t eax = cpuid(kExtBase + 8).eax;
      info.VendorRegisters.PhysicalAddressBits = static_cast<std::uint8_t>(Bits(eax, 0, 8));
      info.VendorRegisters.VirtualAddressBits = static_cast<std::uint8_t>(Bits(eax, 8, 8));
    }
  }
  if (info.HasCacheLeaf) {
    // An ecx of 0x01006040 reads as 256 KB with 64-byte lines and an associativity field of 6. A
    // zero register means the size must come from the descriptors.
    if (ext6_ecx != 0) {
      info.L2Size = Bits(ext6_ecx, 16, 16);
      info.L2Line = static_cast<std::uint8_t>(Bits(ext6_ecx, 0, 8));
      info.L2Ways = static_cast<std::uint8_t>(Bits(ext6_ecx, 12, 4));
    }
    ApplyCacheDescriptors(info, ext6_ecx != 0);
  }

  // Both registers were saved by ReadStandardLeaves; without leaf 1 they hold no features.
  const std::uint32_t ecx = info.VendorRegisters.Leaf1Ecx;
  const std::uint32_t edx = info.FeatureBits;
  info.HasAES = Bit(ecx, 25);
  info.HasMMX = Bit(edx, 23);
  if (Bit(edx, 25)) info.SSESupport.insert(SF_SSE);
  if (Bit(edx, 26)) info.SSESupport.insert(SF_SSE2);
  if (Bit(ecx, 0)) info.SSESupport.insert(SF_SSE3);
  if (Bit(ecx, 9)) info.SSESupport.insert(SF_SSSE3);
  if (Bit(ecx, 19)) info.SSESupport.insert(SF_SSE41);
  if (Bit(ecx, 20)) info.SSESupport.insert(SF_SSE42);
  if (Bit(ecx, 28)) info.SSESupport.insert(SF_AVX);
  // Long mode and NX are reported in the extended leaf only. Without it there is no brand string
  // either, so the name comes from family and model.
  if (info.HasExtendedLeaves) {
    info.HasLongMode = Bit(info.VendorRegisters.ExtEdx, 29);
    info.HasNX = Bit(info.VendorRegisters.ExtEdx, 20);
  } else {
    SetText(info.ProcessorName, IntelName(info));
  }
}

// First- and second-level caches as AMD reports them (also VIA and Transmeta).
void ReadAmdCaches(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_ext)
{
  // L1 data is described in ecx and L1 code in edx, with the same layout: 0x40020140 means 64 KB,
  // 2 ways and 64-byte lines.
  if (max_ext >= kExtBase + 5) {
    const TCpuidRegs r = cpuid(kExtBase + 5);
    info.VendorRegisters.Ext5 = {r.eax, r.ebx, r.ecx, r.edx};
    info.L1DataSize = Bits(r.ecx, 24, 8);
    info.L1DataLine = static_cast<std::uint8_t>(Bits(r.ecx, 0, 8));
    info.L1DataWays = static_cast<std::uint8_t>(Bits(r.ecx, 16, 8));
    info.L1CodeSize = Bits(r.edx, 24, 8);
    info.L1CodeLine = static_cast<std::uint8_t>(Bits(r.edx, 0, 8));
    info.L1CodeWays = static_cast<std::uint8_t>(Bits(r.edx, 16, 8));
  }
  // This leaf packs L2 differently from L1: size in the upper 16 bits, ways in a 4-bit field, line
  // size in the low byte.
  if (max_ext >= kExtBase + 6) {
    const TCpuidRegs r = cpuid(kExtBase + 6);
    info.VendorRegisters.Ext6 = {r.eax, r.ebx, r.ecx, r.edx};
    info.L2Size = Bits(r.ecx, 16, 16);
    info.L2Line = static_cast<std::uint8_t>(Bits(r.ecx, 0, 8));
    info.L2Ways = static_cast<std::uint8_t>(Bits(r.ecx, 12, 4));
  }
}

// Takes features from leaf 1 but prefers the extended leaf for the signature, the brand string and
// the caches. Without extended leaves it falls back on the standard ones and on AmdName.
void ReadAmdLeaves(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_std)
{
  info.Vendor = CV_AMD;
  SetText(info.VendorName, "AMD");
  TCpuidRegs l1{};
  if (max_std >= 1) {
    // Kept for the whole function, as the signature in eax is needed further down when there is no
    // extended one.
    l1 = cpuid(1);
    info.FeatureBits = l1.edx;
    info.VendorRegisters.Leaf1Ecx = l1.ecx;
    info.VendorRegisters.BrandIndex = static_cast<std::uint8_t>(Bits(l1.ebx, 0, 8));
    info.VendorRegisters.FlushLineSize = static_cast<std::uint8_t>(Bits(l1.ebx, 8, 8));
    info.VendorRegisters.ApicId = static_cast<std::uint8_t>(Bits(l1.ebx, 24, 8));
    info.HyperThreading = Bit(l1.edx, 28);
    if (info.HyperThreading) info.LogicalCores = static_cast<std::uint8_t>(std::max(1u, Bits(l1.ebx, 16, 8)));
  }
  const std::uint32_t max_ext = cpuid(kExtBase).eax;
  if (max_ext != 0) info.HasExtendedLeaves = true;
  if (max_ext > kExtBase) {
    const TCpuidRegs e1 = cpuid(kExtBase + 1);
    // The signature comes from the extended leaf here; leaf 1 serves only when that leaf is
    // absent.
    info.Family = static_cast<std::uint8_t>(Bits(e1.eax, 8, 4));
    info.Model = static_cast<std::uint8_t>(Bits(e1.eax, 4, 4));
    info.Stepping = static_cast<std::uint8_t>(Bits(e1.eax, 0, 4));
    info.ExtModel = static_cast<std::uint8_t>(Bits(e1.eax, 16, 4));
    info.ExtFamily = static_cast<std::uint8_t>(Bits(e1.eax, 20, 8));
    info.VendorRegisters.ExtEdx = e1.edx;
    info.VendorRegisters.ExtEcx = e1.ecx;
    info.VendorRegisters.ExtEbx = e1.ebx;
    if (max_ext >= kExtBase + 4) ReadBrandString(info, cpuid);
    if (max_ext > kExtBase + 4) {
      info.HasCacheLeaf = true;
      ReadAmdCaches(info, cpuid, max_ext);
    }
    if (max_ext > kExtBase + 5) {
      const TCpuidRegs r = cpuid(kExtBase + 6);
      info.L3Size = Bits(r.edx, 19, 13);
      info.L3Line = static_cast<std::uint8_t>(Bits(r.edx, 0, 8));
      info.L3Ways = static_cast<std::uint8_t>(Bits(r.edx, 12, 4));
    }
    if (max_ext > kExtBase + 6) info.VendorRegisters.Ext7Edx = cpuid(kExtBase + 7).edx;
    // As with the Intel core count, the field is one less than the number of cores: 7 means 8.
    if (max_ext > kExtBase + 7)
      info.PhysicalCores = static_cast<std::uint8_t>(Bits(cpuid(kExtBase + 8).ecx, 0, 8) + 1);
  } else if (max_std >= 1) {
    DecodeSignature(info, l1.eax);
  }
  if (!info.HasExtendedLeaves) {
    // Reads leaf 1 again for the signature and adds leaf 2. Passing false keeps the ebx and ecx
    // fields stored above untouched.
    ReadStandardLeaves(info, cpuid, max_std, false);
    SetText(info.ProcessorName, AmdName(info));
  }

  const std::uint32_t ecx = info.VendorRegisters.Leaf1Ecx;
  const std::uint32_t edx = info.FeatureBits;
  info.HasAES = Bit(ecx, 25);
  info.HasMMX = Bit(edx, 23);
  if (Bit(edx, 25)) info.SSESupport.insert(SF_SSE);
  if (Bit(edx, 26)) info.SSESupport.insert(SF_SSE2);
  if (Bit(ecx, 0)) info.SSESupport.insert(SF_SSE3);
  if (info.HasExtendedLeaves) {
    // MMX extensions, 3DNow!, long mode and NX have their bits in the extended edx, so they are
    // tested only when extended leaves were reported.
    const std::uint32_t xedx = info.VendorRegisters.ExtEdx;
    info.HasMMXExt = Bit(xedx, 22);
    info.Has3DNow = Bit(xedx, 31);
    info.Has3DNowExt = Bit(xedx, 30);
    info.HasLongMode = Bit(xedx, 29);
    info.HasNX = Bit(xedx, 20);
    if (Bit(info.VendorRegisters.ExtEcx, 6)) info.SSESupport.insert(SF_SSE4A);
    if (Bit(ecx, 19)) info.SSESupport.insert(SF_SSE41);
    if (Bit(ecx, 20)) info.SSESupport.insert(SF_SSE42);
  }
}

// Uses either the extended leaves or the standard ones, never both. With extended leaves the
// feature bits also come from the extended edx.
void ReadCyrixLeaves(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_std)
{
  info.Vendor = CV_CYRIX;
  SetText(info.VendorName, "Cyrix");
  const std::uint32_t max_ext = cpuid(kExtBase).eax;
  if (max_ext > kExtBase) {
    info.HasExtendedLeaves = true;
    const TCpuidRegs e1 = cpuid(kExtBase + 1);
    info.FeatureBits = e1.edx;
    DecodeExtSignature(info, e1.eax);
    if (max_ext >= kExtBase + 4) ReadBrandString(info, cpuid);
    if (max_ext > kExtBase + 4) {
      info.HasCacheLeaf = true;
      const TCpuidRegs r = cpuid(kExtBase + 5);
      // Kept raw only; unlike ReadAmdCaches, no L1 sizes are derived from it.
      info.VendorRegisters.Ext5 = {r.eax, r.ebx, r.ecx, r.edx};
    }
  } else {
    ReadStandardLeaves(info, cpuid, max_std, false);
    SetText(info.ProcessorName, CyrixName(info));
  }
}

void ReadViaLeaves(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_std)
{
  info.Vendor = CV_VIA;
  SetText(info.VendorName, "Via");
  const std::uint32_t max_ext = cpuid(kExtBase).eax;
  if (max_ext > kExtBase) {
    info.HasExtendedLeaves = true;
    const TCpuidRegs e1 = cpuid(kExtBase + 1);
    DecodeExtSignature(info, e1.eax);
    info.VendorRegisters.ExtEdx = e1.edx;
    if (max_ext >= kExtBase + 4) ReadBrandString(info, cpuid);
    if (max_ext >= kExtBase + 5) info.HasCacheLeaf = true;
    // Checks max_ext itself before each leaf, so a processor that stops short leaves the cache
    // fields as they were.
    ReadAmdCaches(info, cpuid, max_ext);
    // This vendor has a further leaf range with its own base. Its eax tells the highest leaf
    // there, so the next one is read only when it exists.
    if (cpuid(0xC0000000u).eax > 0xC0000000u) info.VendorRegisters.Centaur1Edx = cpuid(0xC0000001u).edx;
  } else {
    ReadStandardLeaves(info, cpuid, max_std, false);
    SetText(info.ProcessorName, "C3");
  }
  info.HasMMX = Bit(info.FeatureBits, 23);
  if (Bit(info.FeatureBits, 25)) info.SSESupport.insert(SF_SSE);
  info.Has3DNow = Bit(info.FeatureBits, 31);
}

// Always decodes leaf 1 when it is present; the extended leaves then add the brand string and
// caches, and a fixed name stands in without them.
void ReadTransmetaLeaves(TCpuInfo& info, const Reader& cpuid, std::uint32_t max_std)
{
  info.Vendor = CV_TRANSMETA;
  SetText(info.VendorName, "Transmeta");
  std::uint32_t l1_edx = 0;
  if (max_std >= 1) {
    const TCpuidRegs l1 = cpuid(1);
    l1_edx = l1.edx;
    info.FeatureBits = l1.edx;
    DecodeExtSignature(info, l1.eax);
  }
  const std::uint32_t max_ext = cpuid(kExtBase).eax;
  if (max_ext > kExtBase) {
    info.HasExtendedLeaves = true;
    const TCpuidRegs e1 = cpuid(kExtBase + 1);
    info.VendorRegisters.ExtEdx = e1.edx;
    if (max_ext >= kExtBase + 4) ReadBrandString(info, cpuid);
    if (max_ext >= kExtBase + 5) info.HasCacheLeaf = true;
    ReadAmdCaches(info, cpuid, max_ext);
  } else {
    SetText(info.ProcessorName, "Crusoe");
  }
  const std::uint32_t max_tm = cpuid(0x80860000u).eax;
  // The vendor's own range, bounded both by the eight entries used here and by what the processor
  // reports: a max_tm of 0x80860003 fills entries 0 to 3, and one below the base fills none.
  for (std::uint32_t leaf = 0x80860000u; leaf <= 0x80860007u && leaf <= max_tm; ++leaf) {
    const TCpuidRegs r = cpuid(leaf);
    info.VendorRegisters.Transmeta[leaf - 0x80860000u] = {r.eax, r.ebx, r.ecx, r.edx};
  }
  info.HasMMX = Bit(l1_edx, 23);
}

std::int64_t RoundEven(double v)
{
  // 2.5 gives 2 and 3.5 gives 4.
  return static_cast<std::int64_t>(std::nearbyint(v)); // default mode: halves to even
}

std::int64_t MonotonicNanos()
{
  timespec ts{};
  // The raw clock is not slewed by time synchronisation, which would otherwise bend the measured
  // rate.
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

std::string TCpuInfo::VendorIdText() const
{
  return TextOf(VendorId);
}

std::string TCpuInfo::VendorNameText() const
{
  return TextOf(VendorName);
}

std::string TCpuInfo::ProcessorNameText() const
{
  return TextOf(ProcessorName);
}

// 64-bit x86 processors always have the instruction. On 32-bit ones it may be missing, and
// __get_cpuid_max then returns 0.
bool CpuidPresent()
{
#ifdef QV_CPU_X86
#if defined(__x86_64__)
  return true;
#else
  return __get_cpuid_max(0, nullptr) != 0;
#endif
#else
  return false;
#endif
}

TCpuidRegs CallCpuid(std::uint32_t leaf, std::uint32_t subleaf)
{
  TCpuidRegs r;
#ifdef QV_CPU_X86
  // The subleaf goes into ecx, where leaf 4 uses it to choose which cache to describe.
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

// An empty function is the sign for "no cpuid" that ReadCpuid and DetectInstructionSetLevel test
// for.
TCpuidSource HardwareCpuid()
{
  if (!CpuidPresent()) return {};
  return [](std::uint32_t leaf, std::uint32_t subleaf) { return CallCpuid(leaf, subleaf); };
}

// The unit depends on the platform: time-stamp ticks on x86, nanoseconds elsewhere. Only
// differences are meaningful.
std::uint64_t CpuTimeStamp()
{
#ifdef QV_CPU_X86
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(MonotonicNanos());
#endif
}

bool TestFDiv()
{
  // Volatile operands keep the division at run time; folded at build time, it would test the
  // compiler rather than this processor.
  volatile double x = 2658955.0;
  volatile double y = 3.14159265358979323846;
  const double residue = x - (x / y) * y;
  // A correct division and multiplication return to x within rounding, so the residue is close to
  // 0.
  return residue < 1.0;
}

// Rounds the last two digits to the nearest usual clock step. 2667 has remainder 67 between 66 and
// 80 and becomes 2666; 2398 becomes 2400. A tie goes up: 2610 becomes 2620.
std::int64_t SnapFrequency(std::int64_t mhz)
{
  // Must stay ascending and end at 100, so that each remainder up to 99 finds a step above it.
  static constexpr std::int64_t kSteps[] = {0, 20, 33, 50, 60, 66, 80, 90, 100};
  const std::int64_t r = mhz % 100;
  const std::int64_t base = mhz - r;
  for (std::size_t i = 1; i < std::size(kSteps); ++i) {
    if (kSteps[i] > r) {
      const std::int64_t below = kSteps[i - 1];
      return (r - below < kSteps[i] - r) ? base + below : base + kSteps[i];
    }
  }
  return mhz;
}

// Cycles per microsecond are MHz: 2,400,000 cycles in 1000 us is 2400. Passes repeat until three
// rates in a row agree, 20 at most, and the result is averaged over all of them.
TCpuFrequency MeasureCpuFrequency()
{
  // Each pass settles for ~50 us, then counts time-stamp cycles over ~1 ms of monotonic time.
  constexpr std::int64_t kSettleNs = 50'000;
  constexpr std::int64_t kMeasureNs = 1'000'000;
  TCpuFrequency f;
  double total_us = 0;
  std::int64_t total_cycles = 0;
  std::int64_t rates[3] = {0, 0, 0};
  for (int pass = 1; pass <= 20; ++pass) {
    // Busy-waits first, so that the clock and time-stamp calls have been run before the measured
    // stretch begins.
    std::int64_t start = MonotonicNanos();
    std::uint64_t t0 = CpuTimeStamp();
    while (MonotonicNanos() - start < kSettleNs)
      t0 = CpuTimeStamp();
    start = MonotonicNanos();
    std::uint64_t t1 = CpuTimeStamp();
    std::int64_t now = start;
    while ((now = MonotonicNanos()) - start < kMeasureNs)
      t1 = CpuTimeStamp();
    const double us = static_cast<double>(now - start) / 1000.0;
    const auto cycles = static_cast<std::int64_t>(t1 - t0);
    total_us += us;
    total_cycles += cycles;
    const std::int64_t rate =
        us > 0 ? RoundEven(static_cast<double>(cycles) / us) : std::numeric_limits<std::int64_t>::max();
    // Keeps the last three rates, the newest at the end.
    rates[0] = rates[1];
    rates[1] = rates[2];
    rates[2] = rate;
    // The slots start at 0, so they cannot be compared before three passes have filled them.
    if (pass >= 3) {
      // Comparing 3 * r with the sum tests for a distance of at most 1 MHz from the mean without
      // dividing. 2399, 2400 and 2401 sum to 7200 and pass, with differences of -3, 0 and 3.
      const std::int64_t sum = rates[0] + rates[1] + rates[2];
      if (std::all_of(std::begin(rates), std::end(rates),
                      [&](std::int64_t r) { return std::llabs(3 * r - sum) <= 3; }))
        break;
    }
  }
  // Without elapsed time there is nothing to divide by, so the frequency keeps its initial values.
  if (total_us <= 0) return f;
  const double cycles = static_cast<double>(total_cycles);
  f.Cycles = total_cycles;
  f.Microseconds = RoundEven(total_us);
  f.RawMHz = RoundEven(cycles / total_us);
  f.NormMHz = f.RawMHz;
  std::int64_t tenths = RoundEven(cycles * 10 / total_us);
  const std::int64_t hundredths = RoundEven(cycles * 100 / total_us);
  if (hundredths - 10 * tenths >= 6) ++tenths;
  if (tenths - 10 * f.RawMHz >= 6) ++f.NormMHz;
  // Only the nominal value is snapped; RawMHz keeps the measured one. A measured 2397 becomes 2400
  // here.
  f.NormMHz = SnapFrequency(f.NormMHz);
  return f;
}

// The masks describe the first 32 processors only, while the counts cover all of them.
void CountAffinityProcessors(TCpuInfo& info)
{
  // sysconf returns -1 on failure, which counts as one processor.
  const long online = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  // Shifting a 32-bit one by 32 or more is undefined, so large machines get a full mask directly.
  // Four processors give 0xF.
  info.SystemAffinity = online >= 32 ? 0xFFFFFFFFu : ((1u << online) - 1u);
  info.SystemProcessors = static_cast<std::uint32_t>(online);
  // These values stand when the affinity cannot be read.
  info.ProcessAffinity = 0;
  info.ProcessProcessors = 1;
  // The kernel refuses a set smaller than its own: grow it until the mask fits.
  for (int slots = std::max<int>(CPU_SETSIZE, int(online)); slots <= (1 << 20); slots *= 2) {
    cpu_set_t* set = CPU_ALLOC(slots);
    if (!set) return;
    const std::size_t size = CPU_ALLOC_SIZE(slots);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    // Saved at once, since freeing the set could change errno.
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0) {
      // A process allowed on processors 0, 2 and 40 gets mask 5 but a count of 3.
      std::uint32_t mask = 0;
      for (int i = 0; i < 32; ++i)
        if (CPU_ISSET_S(i, size, set)) mask |= 1u << i;
      info.ProcessAffinity = mask;
      info.ProcessProcessors = static_cast<std::uint32_t>(std::max(1, CPU_COUNT_S(size, set)));
    }
    CPU_FREE(set);
    // Only EINVAL means the set was too small and a larger one is worth trying; success and other
    // errors end the loop.
    if (error != EINVAL) return;
  }
}

// Decodes whatever the source returns and asks nothing else of the machine, so the same registers
// give the same record.
TCpuInfo ReadCpuid(const TCpuidSource& source)
{
  TCpuInfo info;
  info.LogicalCores = 1;
  info.PhysicalCores = 1;
  if (!source) {
    // Without cpuid the processor is recorded as family 4, with one core and the "Unknown" names
    // set below.
    info.Family = 4;
  } else {
    const Reader cpuid{source};
    info.HasCpuid = true;
    const TCpuidRegs l0 = cpuid(0);
    const std::uint32_t max_std = l0.eax;
    // The id is spread over ebx, edx and ecx in that order: "Genu", "ineI", "ntel".
    std::memcpy(info.VendorId.data(), &l0.ebx, 4);
    std::memcpy(info.VendorId.data() + 4, &l0.edx, 4);
    std::memcpy(info.VendorId.data() + 8, &l0.ecx, 4);
    // The length is given because the twelve characters have no terminator.
    const std::string_view vendor(info.VendorId.data(), info.VendorId.size());
    if (vendor == "GenuineIntel")
      ReadIntelLeaves(info, cpuid, max_std);
    else if (vendor == "AuthenticAMD")
      ReadAmdLeaves(info, cpuid, max_std);
    else if (vendor == "CyrixInstead")
      ReadCyrixLeaves(info, cpuid, max_std);
    else if (vendor == "CentaurHauls")
      ReadViaLeaves(info, cpuid, max_std);
    else if (vendor == "GenuineTMx86")
      ReadTransmetaLeaves(info, cpuid, max_std);
    else
      ReadStandardLeaves(info, cpuid, max_std, false);
  }
  // The fallback decoder and the missing source both leave Vendor unset; numbers read from the
  // standard leaves stay, only the names are filled in.
  if (info.Vendor == CV_UNKNOWN) {
    SetText(info.VendorName, "Unknown");
    SetText(info.ProcessorName, "Unknown");
  }
  return info;
}

// Works from the source alone, without a TCpuInfo. A vendor not listed below stays at ISL_NONE
// whatever its feature bits say.
std::int32_t DetectInstructionSetLevel(const TCpuidSource& source)
{
  if (!source) return ISL_NONE;
  const Reader cpuid{source};
  const TCpuidRegs l0 = cpuid(0);
  char id[12];
  std::memcpy(id, &l0.ebx, 4);
  std::memcpy(id + 4, &l0.edx, 4);
  std::memcpy(id + 8, &l0.ecx, 4);
  const std::string_view vendor(id, 12);
  const std::uint32_t max_std = l0.eax;

  std::int32_t level = ISL_NONE;
  // Each test that holds overwrites the one before, so the calls must run from the oldest
  // extension to the newest. With the MMX, SSE and SSE2 bits set and none later, the result is
  // ISL_SSE2.
  auto test = [&level](bool holds, std::int32_t value) {
    if (holds) level = value;
  };
  if (vendor == "GenuineIntel") {
    if (max_std < 1) return ISL_NONE;
    const TCpuidRegs l1 = cpuid(1);
    test(Bit(l1.edx, 23), ISL_MMX);
    test(Bit(l1.edx, 25), ISL_SSE);
    test(Bit(l1.edx, 26), ISL_SSE2);
    test(Bit(l1.ecx, 0), ISL_SSE3);
    test(Bit(l1.ecx, 9), ISL_SSSE3);
    test(Bit(l1.ecx, 19), ISL_SSE41);
    test(Bit(l1.ecx, 20), ISL_SSE42);
  } else if (vendor == "AuthenticAMD") {
    // Zeroed so that the tests on a leaf the processor lacks simply fail.
    TCpuidRegs l1{}, e1{};
    if (max_std >= 1) l1 = cpuid(1);
    if (cpuid(kExtBase).eax >= kExtBase + 1) e1 = cpuid(kExtBase + 1);
    test(Bit(l1.edx, 23), ISL_MMX);
    test(Bit(e1.edx, 31), ISL_3DNOW);
    test(Bit(e1.edx, 30), ISL_3DNOW_EXT);
    test(Bit(l1.edx, 25), ISL_SSE);
    test(Bit(l1.edx, 26), ISL_SSE2);
    test(Bit(l1.ecx, 0), ISL_SSE3);
    test(Bit(e1.ecx, 6), ISL_SSE4A);
    test(Bit(e1.ecx, 11), ISL_SSE5);
  } else if (vendor == "CentaurHauls") {
    if (max_std < 1) return ISL_NONE;
    const TCpuidRegs l1 = cpuid(1);
    test(Bit(l1.edx, 23), ISL_MMX);
    test(Bit(l1.edx, 31), ISL_3DNOW);
    test(Bit(l1.edx, 25), ISL_SSE);
  } else if (vendor == "GenuineTMx86") {
    if (max_std < 1) return ISL_NONE;
    test(Bit(cpuid(1).edx, 23), ISL_MMX);
  }
  return level;
}

TCpuInfo InitCpuInfo()
{
  TCpuInfo info = ReadCpuid(HardwareCpuid());
  info.FDivCorrect = TestFDiv();
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2, whoever made it.
  info.SSESupport.insert(SF_SSE);
  // The decoder for unlisted vendors adds nothing to SSESupport, so without these two lines such a
  // processor would appear to have no SSE.
  info.SSESupport.insert(SF_SSE2);
#endif
  // Bit 4 says that the time-stamp counter exists; without it there is nothing to measure. The
  // measurement takes up to about 20 * 1.05 = 21 ms.
  if (info.HasCpuid && Bit(info.FeatureBits, 4)) info.Frequency = MeasureCpuFrequency();
  CountAffinityProcessors(info);
  return info;
}

// The first call does the whole detection, clock measurement included; later calls return the same
// record. C++ makes the first initialisation of a local static safe between threads.
const TCpuInfo& CpuInfo()
{
  static const TCpuInfo info = InitCpuInfo();
  return info;
}

std::int32_t InstructionSetLevel()
{
  static const std::int32_t level = [] {
    std::int32_t l = DetectInstructionSetLevel(HardwareCpuid());
#if defined(__x86_64__)
    // Raises the result for vendors that DetectInstructionSetLevel does not list, which would
    // otherwise report ISL_NONE.
    l = std::max<std::int32_t>(l, ISL_SSE2);
#endif
    return l;
  }();
  return level;
}

// A first use here triggers the complete CpuInfo detection.
bool HasFxsr()
{
  return Bit(CpuInfo().FeatureBits, 24);
}

// The level is an index into the list, so the names must stay in the order of the ISL values.
// Numbers outside the list read "none".
std::string InstructionSetName(std::int32_t level)
{
  static constexpr const char* kNames[] = {"none",  "MMX",    "3DNow!", "3DNow! extensions",
                                           "SSE",   "SSE2",   "SSE3",   "SSSE3",
                                           "SSE4A", "SSE4.1", "SSE4.2", "SSE5"};
  if (level < 0 || level >= static_cast<std::int32_t>(std::size(kNames))) return "none";
  return kNames[level];
}

} // namespace qv
