#pragma once
// What the processor can do, read once and then only looked at. SIMD selectors test single
// flags of CpuInfo(); the colour tables compare InstructionSetLevel() with the ISL_ values.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

enum TSSEFeature : std::uint8_t
{
  SF_SSE = 0,
  SF_SSE2 = 1,
  SF_SSE3 = 2,
  SF_SSSE3 = 3,
  SF_SSE41 = 4,
  SF_SSE42 = 5,
  SF_SSE4A = 6,
  SF_SSE5 = 7, // never set
  SF_AVX = 8,
};

// A set of TSSEFeature; element n is bit n.
struct TSSEFeatures
{
  std::uint16_t bits = 0;

  constexpr bool contains(TSSEFeature f) const { return (bits >> f) & 1u; }
  constexpr void insert(TSSEFeature f) { bits = static_cast<std::uint16_t>(bits | (1u << f)); }
  constexpr bool operator==(const TSSEFeatures&) const = default;
};

enum TCpuVendor : std::uint8_t
{
  CV_UNKNOWN = 0,
  CV_INTEL = 1,
  CV_CYRIX = 2,
  CV_AMD = 3,
  CV_TRANSMETA = 4,
  CV_VIA = 5,
};

enum : std::int32_t
{
  ISL_NONE = 0,
  ISL_MMX = 1,
  ISL_3DNOW = 2,
  ISL_3DNOW_EXT = 3,
  ISL_SSE = 4,
  ISL_SSE2 = 5,
  ISL_SSE3 = 6,
  ISL_SSSE3 = 7,
  ISL_SSE4A = 8,
  ISL_SSE41 = 9,
  ISL_SSE42 = 10,
  ISL_SSE5 = 11,
};

struct TCpuFrequency
{
  std::int64_t RawMHz = 0;
  std::int64_t NormMHz = 0;
  std::int64_t Cycles = 0;
  std::int64_t Microseconds = 0;
};

// Registers kept as the vendor reader found them; nothing relies on them beyond the log.
struct TCpuVendorRegisters
{
  std::uint8_t BrandIndex = 0, FlushLineSize = 0, ApicId = 0;
  std::uint32_t Leaf1Ecx = 0;
  std::array<std::uint32_t, 4> Leaf2{};
  std::uint32_t ExtEdx = 0, ExtEcx = 0, ExtEbx = 0;
  std::uint32_t Leaf6Eax = 0;
  std::uint8_t PhysicalAddressBits = 0, VirtualAddressBits = 0;
  std::array<std::uint32_t, 4> Ext5{}, Ext6{};
  std::uint32_t Ext7Edx = 0;
  std::uint32_t Centaur1Edx = 0;
  std::array<std::array<std::uint32_t, 4>, 8> Transmeta{};
};

struct TCpuInfo
{
  bool HasCpuid = false;
  bool HasAES = false;
  bool HasMMX = false;
  bool HasMMXExt = false;
  bool Has3DNow = false;
  bool Has3DNowExt = false;
  TSSEFeatures SSESupport;
  bool FDivCorrect = false;
  bool HasLongMode = false;
  bool HasNX = false;
  bool HasCacheLeaf = false;
  bool HasExtendedLeaves = false;
  std::uint8_t ProcessorType = 0, Family = 0, ExtFamily = 0, Model = 0, ExtModel = 0, Stepping = 0;
  std::uint32_t FeatureBits = 0;
  TCpuFrequency Frequency;
  std::array<char, 12> VendorId{};      // not terminated
  std::array<char, 10> VendorName{};    // zero-padded
  std::array<char, 48> ProcessorName{}; // zero-padded, UTF-8
  std::uint32_t L1DataSize = 0;
  std::uint8_t L1DataLine = 0, L1DataWays = 0;
  std::uint32_t L1CodeSize = 0;
  std::uint8_t L1CodeLine = 0, L1CodeWays = 0;
  std::uint32_t L2Size = 0;
  std::uint8_t L2Line = 0, L2Ways = 0;
  std::uint32_t L3Size = 0;
  std::uint8_t L3Line = 0, L3Ways = 0, L3LinesPerSector = 0;
  // Topology as the processor states it, for the description only: LogicalCores is the
  // number of logical ids a package may address (a bound, up to 255), not a count.
  std::uint8_t LogicalCores = 1;
  std::uint8_t PhysicalCores = 1;
  bool HyperThreading = false;
  // Low 32 processors of each mask; the counts cover every processor of the set.
  // ProcessProcessors is the count to use: the processors this program may run on.
  std::uint32_t ProcessAffinity = 0, SystemAffinity = 0;
  std::uint32_t ProcessProcessors = 1, SystemProcessors = 1;
  TCpuVendor Vendor = CV_UNKNOWN;
  TCpuVendorRegisters VendorRegisters;

  bool HasSSE(TSSEFeature f) const { return SSESupport.contains(f); }
  std::string VendorIdText() const;
  std::string VendorNameText() const;
  std::string ProcessorNameText() const;
};

struct TCpuidRegs
{
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Where CPUID answers come from: the processor itself, or a table in tests.
using TCpuidSource = std::function<TCpuidRegs(std::uint32_t leaf, std::uint32_t subleaf)>;

// The start-up reading, made on first use and never changed afterwards; safe from any thread.
const TCpuInfo& CpuInfo();
std::int32_t InstructionSetLevel();

// FeatureBits bit 24.
bool HasFxsr();

// The building blocks, open for tests and for the start-up log.
bool CpuidPresent();
TCpuidRegs CallCpuid(std::uint32_t leaf, std::uint32_t subleaf = 0);
TCpuidSource HardwareCpuid(); // empty function when the processor has no CPUID
std::uint64_t CpuTimeStamp();
bool TestFDiv();
TCpuFrequency MeasureCpuFrequency();
std::int64_t SnapFrequency(std::int64_t mhz);
void CountAffinityProcessors(TCpuInfo& info);

// Fills a record from a CPUID source (no frequency, no affinity); an empty source means no CPUID.
TCpuInfo ReadCpuid(const TCpuidSource& cpuid);
// The full start-up reading: ReadCpuid, the division test, clock and affinity (the affinity
// with or without CPUID).
TCpuInfo InitCpuInfo();
std::int32_t DetectInstructionSetLevel(const TCpuidSource& cpuid);

// Name of the best instruction set of a level, for the log ("SSE2", "none").
std::string InstructionSetName(std::int32_t level);

} // namespace qv
