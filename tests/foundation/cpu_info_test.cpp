/*
 * Checks CPUID decoding against processors made of plain register tables, so that other vendors'
 * answers can be tried on any machine. FakeCpu stores the registers by leaf and hands them out
 * through a TCpuidSource, which DetectInstructionSetLevel and ReadCpuid query instead of the real
 * instruction. The last tests turn to the running machine and compare CpuInfo with the scheduler's
 * affinity mask and with /proc/cpuinfo. Clock rounding is tested on its own, with plain numbers.
 */
#include "foundation/cpu_info.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace qv {
namespace {

// Mask with bit n set, for n from 0 to 31. The unsigned 1 keeps B(31) well defined.
constexpr std::uint32_t B(int n)
{
  return 1u << n;
}

// Base of the extended leaves. Its own EAX tells the highest extended leaf, just as leaf 0 does
// for the standard ones.
constexpr std::uint32_t kExt = 0x80000000u;

// A processor described by its CPUID answers; leaves not given read as zeros.
struct FakeCpu
{
  std::map<std::uint32_t, TCpuidRegs> leaves;

  // The vendor text must have at least 12 characters, as exactly 12 bytes are copied from it.
  // max_std is the highest standard leaf the processor claims to answer.
  FakeCpu(const char* vendor, std::uint32_t max_std)
  {
    TCpuidRegs r;
    r.eax = max_std;
    // CPUID spells the vendor in the order EBX, EDX, ECX: "GenuineIntel" is stored as "Genu",
    // "ineI", "ntel".
    std::memcpy(&r.ebx, vendor, 4);
    std::memcpy(&r.edx, vendor + 4, 4);
    std::memcpy(&r.ecx, vendor + 8, 4);
    leaves[0] = r;
  }
  // Sets or overwrites one leaf and returns the object for chaining. The highest-leaf values are
  // not adjusted, so a test can fill in a leaf that the processor does not admit to having.
  FakeCpu& Leaf(std::uint32_t leaf, std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx,
                std::uint32_t edx)
  {
    leaves[leaf] = TCpuidRegs{eax, ebx, ecx, edx};
    return *this;
  }
  // Spreads the name over the leaves 0x80000002 to 0x80000004, 16 bytes in each. Longer names are
  // cut at 47 characters so that a closing zero remains.
  FakeCpu& Brand(const char* name)
  {
    char text[48] = {};
    std::strncpy(text, name, 47);
    for (std::uint32_t i = 0; i < 3; ++i) {
      TCpuidRegs r;
      // Copies over the whole struct, which relies on TCpuidRegs being four 32-bit registers in
      // the order EAX, EBX, ECX, EDX.
      std::memcpy(&r, text + 16 * i, 16);
      leaves[kExt + 2 + i] = r;
    }
    // The name is out of reach unless the highest extended leaf covers it. A higher value, such as
    // kExt + 8, is left as it is.
    if (leaves[kExt].eax < kExt + 4) leaves[kExt].eax = kExt + 4;
    return *this;
  }
  TCpuidSource Source() const
  {
    // The closure owns a copy of the table, so it outlives a temporary FakeCpu, and leaves added
    // later do not reach a source made earlier. The subleaf argument is ignored.
    return [l = leaves](std::uint32_t leaf, std::uint32_t) {
      const auto it = l.find(leaf);
      return it == l.end() ? TCpuidRegs{} : it->second;
    };
  }
};

// Leaf-1 EAX of a family and model.
constexpr std::uint32_t Signature(int family, int model, int stepping = 0)
{
  // Each part has four bits, so values above 15 would spill into the next one. Signature(6, 10, 7)
  // is 0x6A7; extended family and model are OR-ed in by the caller.
  return static_cast<std::uint32_t>((family << 8) | (model << 4) | stepping);
}

// MMX, SSE and SSE2 are EDX bits of leaf 1, the others ECX bits. They must go into the matching
// argument of Leaf.
constexpr std::uint32_t MMX = B(23), SSE = B(25), SSE2 = B(26), SSE3 = B(0), SSSE3 = B(9), SSE41 = B(19),
                        SSE42 = B(20);

TEST(InstructionSetLevel, RanksTheBestExtensionPerVendor)
{
  struct Case
  {
    const char* what;
    FakeCpu cpu;
    std::int32_t level;
  };
  // The best extension counts even when a lower one is missing, as with SSE4.2 without SSE4.1.
  // Leaves beyond the reported maximum must not count: Intel with maximum 0 yields ISL_NONE
  // although leaf 1 is filled in, while AMD with maximum 0 still gets ISL_3DNOW from the extended
  // leaf. The vendor also sets a ceiling: Transmeta stops at MMX despite its SSE bits, and Cyrix
  // yields nothing.
  const Case cases[] = {
      {"Intel SSE4.2 without SSE4.1",
       FakeCpu("GenuineIntel", 1).Leaf(1, 0, 0, SSE3 | SSSE3 | SSE42, MMX | SSE | SSE2), ISL_SSE42},
      {"Intel SSSE3 and SSE4.1",
       FakeCpu("GenuineIntel", 1).Leaf(1, 0, 0, SSE3 | SSSE3 | SSE41, MMX | SSE | SSE2), ISL_SSE41},
      {"Intel MMX only", FakeCpu("GenuineIntel", 1).Leaf(1, 0, 0, 0, MMX), ISL_MMX},
      {"Intel without leaf 1", FakeCpu("GenuineIntel", 0).Leaf(1, 0, 0, SSE3, MMX | SSE | SSE2), ISL_NONE},
      {"AMD MMX, 3DNow! ext, SSE, no SSE2",
       FakeCpu("AuthenticAMD", 1)
           .Leaf(1, 0, 0, 0, MMX | SSE)
           .Leaf(kExt, kExt + 1, 0, 0, 0)
           .Leaf(kExt + 1, 0, 0, 0, B(31) | B(30)),
       ISL_SSE},
      {"AMD SSE2, SSE3, no SSE4A",
       FakeCpu("AuthenticAMD", 1).Leaf(1, 0, 0, SSE3, MMX | SSE | SSE2).Leaf(kExt, kExt + 1, 0, 0, 0),
       ISL_SSE3},
      {"AMD SSE4A",
       FakeCpu("AuthenticAMD", 1)
           .Leaf(1, 0, 0, SSE3, MMX | SSE | SSE2)
           .Leaf(kExt, kExt + 1, 0, 0, 0)
           .Leaf(kExt + 1, 0, 0, B(6), 0),
       ISL_SSE4A},
      {"AMD extended bit 11",
       FakeCpu("AuthenticAMD", 1)
           .Leaf(1, 0, 0, SSE3, MMX | SSE | SSE2)
           .Leaf(kExt, kExt + 1, 0, 0, 0)
           .Leaf(kExt + 1, 0, 0, B(6) | B(11), 0),
       ISL_SSE5},
      {"AMD extended leaf not reported",
       FakeCpu("AuthenticAMD", 1).Leaf(1, 0, 0, 0, MMX).Leaf(kExt + 1, 0, 0, B(6), B(31)), ISL_MMX},
      {"AMD without leaf 1 still reads the extended leaf",
       FakeCpu("AuthenticAMD", 0)
           .Leaf(1, 0, 0, 0, MMX | SSE)
           .Leaf(kExt, kExt + 1, 0, 0, 0)
           .Leaf(kExt + 1, 0, 0, 0, B(31)),
       ISL_3DNOW},
      {"Cyrix with MMX", FakeCpu("CyrixInstead", 1).Leaf(1, 0, 0, 0, MMX), ISL_NONE},
      {"VIA MMX, 3DNow!, SSE", FakeCpu("CentaurHauls", 1).Leaf(1, 0, 0, 0, MMX | B(31) | SSE), ISL_SSE},
      {"VIA MMX, 3DNow!", FakeCpu("CentaurHauls", 1).Leaf(1, 0, 0, 0, MMX | B(31)), ISL_3DNOW},
      {"Transmeta MMX", FakeCpu("GenuineTMx86", 1).Leaf(1, 0, 0, SSE3, MMX | SSE | SSE2), ISL_MMX},
      {"other vendor", FakeCpu("HygonGenuine", 1).Leaf(1, 0, 0, SSE3 | SSE41, MMX | SSE | SSE2), ISL_NONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectInstructionSetLevel(c.cpu.Source()), c.level) << c.what;
  EXPECT_EQ(DetectInstructionSetLevel(TCpuidSource()), ISL_NONE) << "no CPUID";
}

TEST(CpuInfo, WithoutCpuidOrKnownVendorTheRecordIsUnknown)
{
  const TCpuInfo none = ReadCpuid(TCpuidSource());
  EXPECT_FALSE(none.HasCpuid);
  // Without CPUID nothing can be read, so family 4 and the single cores below are defaults of the
  // record.
  EXPECT_EQ(none.Family, 4);
  EXPECT_EQ(none.VendorNameText(), "Unknown");
  EXPECT_EQ(none.ProcessorNameText(), "Unknown");
  EXPECT_EQ(none.LogicalCores, 1);
  EXPECT_EQ(none.PhysicalCores, 1);

  // An unrecognized vendor still gets its raw data decoded, that is vendor text, signature and
  // feature bits. The flags derived from those bits stay clear, even though MMX and SSE are set.
  const TCpuInfo other =
      ReadCpuid(FakeCpu("HygonGenuine", 1).Leaf(1, Signature(15, 1, 2), 0, SSE3, MMX | SSE | SSE2).Source());
  EXPECT_TRUE(other.HasCpuid);
  EXPECT_EQ(other.Vendor, CV_UNKNOWN);
  EXPECT_EQ(other.VendorIdText(), "HygonGenuine");
  EXPECT_EQ(other.VendorNameText(), "Unknown");
  EXPECT_EQ(other.ProcessorNameText(), "Unknown");
  EXPECT_EQ(other.FeatureBits, MMX | SSE | SSE2);
  EXPECT_EQ(other.Family, 15);
  EXPECT_EQ(other.Model, 1);
  EXPECT_EQ(other.Stepping, 2);
  EXPECT_FALSE(other.HasMMX);
  EXPECT_EQ(other.SSESupport.bits, 0);
}

TEST(CpuInfo, IntelFlagsCoresCachesAndBrand)
{
  FakeCpu cpu("GenuineIntel", 6);
  // In leaf 1, EBX carries the logical count 8 from bit 16 and brand index 3 in its low byte; bit
  // 28 means AVX in ECX but hyper-threading in EDX. Leaf 4 stores the core count less one from bit
  // 26, so 3 reads as 4 physical cores.
  cpu.Leaf(1, Signature(6, 10, 7) | (0xA << 16), 0x00080000u | 0x0800u | 0x03u,
           SSE3 | SSSE3 | SSE41 | B(25) | B(28), MMX | SSE | SSE2 | B(28) | B(24) | B(4))
      .Leaf(2, 0x00000001u | (0x2Cu << 8) | (0x30u << 16), 0, 0, 0x7Du | (0xD8u << 8))
      .Leaf(4, (3u << 26), 0, 0, 0)
      .Leaf(kExt, kExt + 8, 0, 0, 0)
      .Leaf(kExt + 1, 0, 0, 1, B(29) | B(20))
      .Leaf(kExt + 8, 0x3024, 0, 0, 0)
      .Brand("       Intel(R) Core(TM) i7 CPU");
  const TCpuInfo info = ReadCpuid(cpu.Source());
  EXPECT_EQ(info.Vendor, CV_INTEL);
  EXPECT_EQ(info.VendorNameText(), "Intel");
  // The leading blanks of the brand string are kept, not trimmed.
  EXPECT_EQ(info.ProcessorNameText(), "       Intel(R) Core(TM) i7 CPU");
  EXPECT_EQ(info.Family, 6);
  // Model and ExtModel stay separate fields; they are not joined into 0xAA.
  EXPECT_EQ(info.Model, 10);
  EXPECT_EQ(info.ExtModel, 0xA);
  EXPECT_TRUE(info.HasMMX);
  EXPECT_TRUE(info.HasAES);
  EXPECT_FALSE(info.Has3DNow);
  // The whole set is compared, so a feature reported without its bit, such as SSE4.2 here, fails
  // the test as well.
  TSSEFeatures expected;
  for (TSSEFeature f : {SF_SSE, SF_SSE2, SF_SSE3, SF_SSSE3, SF_SSE41, SF_AVX})
    expected.insert(f);
  EXPECT_EQ(info.SSESupport, expected);
  EXPECT_TRUE(info.HyperThreading);
  EXPECT_EQ(info.LogicalCores, 8);
  EXPECT_EQ(info.PhysicalCores, 4);
  EXPECT_TRUE(info.HasExtendedLeaves);
  EXPECT_TRUE(info.HasLongMode);
  EXPECT_TRUE(info.HasNX);
  EXPECT_EQ(info.VendorRegisters.BrandIndex, 3);
  // Leaf-2 descriptors: 32 KB L1 data and code, 2 MB L2, 4 MB L3.
  EXPECT_EQ(info.L1DataSize, 32u);
  EXPECT_EQ(info.L1CodeSize, 32u);
  EXPECT_EQ(info.L2Size, 2048u);
  EXPECT_EQ(info.L3Size, 4096u);
  EXPECT_EQ(info.L3Ways, 8);
  EXPECT_EQ(info.L2Line, 64);

  // Leaf 0x80000006 gives the L2 cache; descriptors then leave it alone.
  cpu.Leaf(kExt + 6, 0, 0, (256u << 16) | (8u << 12) | 64u, 0);
  // A new source is needed because the first one copied the table before this leaf was added. The
  // highest extended leaf is already kExt + 8, so the new one is in reach.
  const TCpuInfo with_l2 = ReadCpuid(cpu.Source());
  EXPECT_EQ(with_l2.L2Size, 256u);
  EXPECT_EQ(with_l2.L2Ways, 8);
  // The third-level cache still comes from the leaf-2 descriptors.
  EXPECT_EQ(with_l2.L3Size, 4096u);
}

TEST(CpuInfo, NameTablesServeProcessorsWithoutBrandString)
{
  struct Case
  {
    const char* vendor;
    int family, model, brand;
    // Goes into the second byte of leaf 2's EAX; 0 means no cache descriptor.
    std::uint32_t l2_descriptor;
    const char* name;
  };
  // Family and model alone do not always settle the name. Intel 6/5 is told apart by its cache
  // descriptor, with 0x44, 0x41 and none giving three names, and Intel 6/8 by its brand index.
  // Some pairs, such as AMD family 8, expect an empty name and not "Unknown".
  const Case cases[] = {
      {"GenuineIntel", 4, 8, 0, 0, "Intel DX4 Processor"},
      {"GenuineIntel", 4, 9, 0, 0, "Intel 486 Processor"},
      {"GenuineIntel", 5, 2, 0, 0, "Pentium"},
      {"GenuineIntel", 6, 5, 0, 0x44, "Pentium II Xeon"},
      {"GenuineIntel", 6, 5, 0, 0x41, "Pentium II"},
      {"GenuineIntel", 6, 5, 0, 0, "Celeron"},
      {"GenuineIntel", 6, 6, 0, 0x41, "Celeron"},
      {"GenuineIntel", 6, 8, 3, 0, "Pentium III Xeon"},
      {"GenuineIntel", 6, 8, 1, 0, "Celeron"},
      {"GenuineIntel", 6, 13, 0, 0, "P6 (Model 13)"},
      {"GenuineIntel", 15, 2, 14, 0, "Xeon"},
      {"GenuineIntel", 15, 2, 0, 0, "Pentium 4"},
      {"GenuineIntel", 7, 0, 0, 0, "P7"},
      {"AuthenticAMD", 4, 0, 0, 0, "Am486(R) or Am5x86"},
      {"AuthenticAMD", 5, 2, 0, 0, "AMD-K5 (Model 2)"},
      {"AuthenticAMD", 5, 8, 0, 0, "AMD-K6\u00ae-2 (Model 8)"},
      {"AuthenticAMD", 5, 12, 0, 0, "AMD (Model 12)"},
      {"AuthenticAMD", 6, 3, 0, 0, "AMD Duron\u2122 (Model 3)"},
      {"AuthenticAMD", 6, 10, 0, 0, "AMD Athlon\u2122 XP (Model 10)"},
      {"AuthenticAMD", 8, 0, 0, 0, ""},
      {"AuthenticAMD", 9, 0, 0, 0, "Unknown AMD Chip"},
      {"CyrixInstead", 4, 0, 0, 0, "Cyrix MediaGX"},
      {"CyrixInstead", 5, 2, 0, 0, "Cyrix 6x86"},
      {"CyrixInstead", 5, 3, 0, 0, ""},
      {"CyrixInstead", 6, 0, 0, 0, "6x86MX"},
      {"CyrixInstead", 7, 0, 0, 0, "7x86"},
      {"CentaurHauls", 6, 7, 0, 0, "C3"},
      {"GenuineTMx86", 5, 4, 0, 0, "Crusoe"},
  };
  for (const Case& c : cases) {
    // Maximum 2 makes leaf 2 readable. No extended leaves are given, so there is no brand string
    // and the name has to come from the tables.
    FakeCpu cpu(c.vendor, 2);
    cpu.Leaf(1, Signature(c.family, c.model), static_cast<std::uint32_t>(c.brand), 0, MMX);
    // The low byte 0x01 is the count of leaf-2 reads needed, not a descriptor. With descriptor
    // 0x44 the register holds 0x4401.
    cpu.Leaf(2, 0x01u | (c.l2_descriptor << 8), 0, 0, 0);
    const TCpuInfo info = ReadCpuid(cpu.Source());
    EXPECT_EQ(info.ProcessorNameText(), c.name) << c.vendor << " " << c.family << "/" << c.model;
  }
}

TEST(CpuInfo, AmdReadsTheExtendedLeaves)
{
  FakeCpu cpu("AuthenticAMD", 1);
  // The two signatures differ on purpose, 6/1 against 15/11, to show which is used. In leaf kExt +
  // 5, ECX describes the data cache and EDX the code cache, with the size in the top byte. Leaf
  // kExt + 8 holds the core count less one, so 7 reads as 8.
  cpu.Leaf(1, Signature(6, 1), 0, SSE3 | SSE41 | SSSE3, MMX | SSE | SSE2 | B(28))
      .Leaf(kExt, kExt + 8, 0, 0, 0)
      .Leaf(kExt + 1, Signature(15, 11, 1) | (0x8u << 20), 0, B(6), B(22) | B(31) | B(30) | B(29))
      .Leaf(kExt + 5, 0, 0, (64u << 24) | (2u << 16) | 64u, (32u << 24) | (4u << 16) | 64u)
      .Leaf(kExt + 6, 0, 0, (512u << 16) | (8u << 12) | 64u, (16u << 19) | (6u << 12) | 64u)
      .Leaf(kExt + 8, 0, 0, 7, 0)
      .Brand("AMD Test Processor");
  const TCpuInfo info = ReadCpuid(cpu.Source());
  EXPECT_EQ(info.Vendor, CV_AMD);
  EXPECT_EQ(info.Family, 15) << "the extended signature wins";
  EXPECT_EQ(info.Model, 11);
  EXPECT_EQ(info.ExtFamily, 8);
  EXPECT_EQ(info.ProcessorNameText(), "AMD Test Processor");
  EXPECT_TRUE(info.HasMMX && info.HasMMXExt && info.Has3DNow && info.Has3DNowExt && info.HasLongMode);
  EXPECT_FALSE(info.HasNX);
  // SSSE3 is set in leaf 1 yet not expected, since it is not taken over for AMD. SSE4A comes from
  // bit 6 of the extended ECX.
  TSSEFeatures expected;
  for (TSSEFeature f : {SF_SSE, SF_SSE2, SF_SSE3, SF_SSE4A, SF_SSE41})
    expected.insert(f);
  EXPECT_EQ(info.SSESupport, expected);
  EXPECT_EQ(info.L1DataSize, 64u);
  EXPECT_EQ(info.L1DataWays, 2);
  EXPECT_EQ(info.L1CodeSize, 32u);
  EXPECT_EQ(info.L2Size, 512u);
  EXPECT_EQ(info.L3Size, 16u);
  EXPECT_EQ(info.L3Ways, 6);
  EXPECT_EQ(info.PhysicalCores, 8);
}

TEST(CpuInfo, CyrixAndViaSetOnlyTheirOwnFlags)
{
  // The vendor is recognized, but its MMX and SSE bits still set no flags.
  const TCpuInfo cyrix =
      ReadCpuid(FakeCpu("CyrixInstead", 1).Leaf(1, Signature(5, 2), 0, 0, MMX | SSE).Source());
  EXPECT_EQ(cyrix.Vendor, CV_CYRIX);
  EXPECT_FALSE(cyrix.HasMMX);
  EXPECT_EQ(cyrix.SSESupport.bits, 0);

  // For VIA, 3DNow! is read from bit 31 of leaf 1, where AMD has it in the extended leaf.
  const TCpuInfo via =
      ReadCpuid(FakeCpu("CentaurHauls", 1).Leaf(1, Signature(6, 9), 0, 0, MMX | SSE | B(31)).Source());
  EXPECT_TRUE(via.HasMMX);
  EXPECT_TRUE(via.Has3DNow);
  EXPECT_TRUE(via.HasSSE(SF_SSE));
  EXPECT_FALSE(via.HasSSE(SF_SSE2));

  // With extended leaves VIA's leaf 1 stays unread.
  const TCpuInfo via_ext = ReadCpuid(FakeCpu("CentaurHauls", 1)
                                         .Leaf(1, Signature(6, 9), 0, 0, MMX | SSE)
                                         .Leaf(kExt, kExt + 6, 0, 0, 0)
                                         .Leaf(kExt + 1, Signature(6, 10), 0, 0, 0)
                                         .Leaf(kExt + 5, 0, 0, (64u << 24), (64u << 24))
                                         .Source());
  EXPECT_EQ(via_ext.FeatureBits, 0u);
  EXPECT_FALSE(via_ext.HasMMX);
  // Leaf 1 says model 9 and the extended leaf 10, so the value shows which one was read.
  EXPECT_EQ(via_ext.Model, 10);
  EXPECT_EQ(via_ext.L1DataSize, 64u);
}

TEST(CpuFrequency, SnapsToCommonClockSteps)
{
  // Rounding goes both ways: 798 rises to 800, 640 falls to 633. A clock already on a step, such
  // as 733 or 1800, must stay there.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {733, 733},   {798, 800},   {665, 666},   {640, 633},   {2999, 3000}, {1816, 1820},
      {1810, 1820}, {1800, 1800}, {1895, 1900}, {2409, 2400}, {1000, 1000},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(SnapFrequency(in), out) << in;
}

// Returns the trimmed value of the first matching line, thus of the first processor listed. A
// missing file, a missing key and a blank value all give an empty string.
std::string ProcCpuField(const std::string& key)
{
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Only the start of the line is compared, so a key that begins another field's name may catch
    // that field first.
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  }
  return {};
}

TEST(CpuInfo, CountsTheProcessorsThisProgramMayRunOn)
{
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const TCpuInfo& info = CpuInfo();
  // The expected count is the affinity mask's, not the machine's, so the test also holds when the
  // program is confined to some processors.
  EXPECT_EQ(info.ProcessProcessors, std::uint32_t(CPU_COUNT(&mine)));
  EXPECT_LE(info.ProcessProcessors, info.SystemProcessors);

  // A thread held to one processor counts one.
  int only = 0;
  // Processor 0 may be outside the mask, so the lowest permitted one is searched for.
  while (!CPU_ISSET(only, &mine))
    ++only;
  TCpuInfo held;
  // Affinity set with pid 0 applies to the calling thread. A thread of its own keeps the test's
  // main thread unrestricted, and the join makes held complete before it is read.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(only, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    CountAffinityProcessors(held);
  }).join();
  EXPECT_EQ(held.ProcessProcessors, 1u);
  // The mask has 32 bits: processor 3 gives 8, while processor 32 or above gives 0. The check
  // comes first because shifting by 32 or more is undefined.
  EXPECT_EQ(held.ProcessAffinity, only < 32 ? 1u << only : 0u);
  EXPECT_EQ(held.SystemProcessors, info.SystemProcessors);
}

#if defined(__x86_64__)
TEST(CpuInfo, AgreesWithTheKernelsReadingOfThisProcessor)
{
  const TCpuInfo& info = CpuInfo();
  ASSERT_TRUE(info.HasCpuid);
  EXPECT_TRUE(info.FDivCorrect);
  EXPECT_TRUE(info.HasSSE(SF_SSE2)) << "SSE2 is the floor of x86-64";
  EXPECT_GE(InstructionSetLevel(), ISL_SSE2);

  const std::string vendor = ProcCpuField("vendor_id");
  // Skips only what follows; failures of the checks above still count.
  if (vendor.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  EXPECT_EQ(info.VendorIdText(), vendor);

  // Whole words are stored, so looking for "mmx" cannot hit a longer flag such as "mmxext".
  std::set<std::string> flags;
  std::istringstream words(ProcCpuField("flags"));
  for (std::string w; words >> w;)
    flags.insert(w);
  EXPECT_EQ(info.HasMMX, flags.count("mmx") == 1);
  if (info.Vendor == CV_INTEL || info.Vendor == CV_AMD) {
    // The kernel lists SSE3 under the name "pni".
    EXPECT_EQ(info.HasSSE(SF_SSE3), flags.count("pni") == 1);
    EXPECT_EQ(info.HasSSE(SF_SSE41), flags.count("sse4_1") == 1);
    EXPECT_EQ(info.HasSSE(SF_SSE42), flags.count("sse4_2") == 1);
    EXPECT_EQ(info.HasAES, flags.count("aes") == 1);
    EXPECT_EQ(info.HasLongMode, flags.count("lm") == 1);
  }
  // Left out for AMD, where the record does not take over this bit.
  if (info.Vendor == CV_INTEL) {
    EXPECT_EQ(info.HasSSE(SF_SSSE3), flags.count("ssse3") == 1);
  }

  // The clock measurement is checked only where the kernel reports a time stamp counter.
  if (flags.count("tsc")) {
    const TCpuFrequency& f = info.Frequency;
    EXPECT_GT(f.RawMHz, 0);
    EXPECT_GT(f.Cycles, 0);
    // At least three passes of about a millisecond (a loaded machine may stretch any of
    // them, so nothing bounds them from above).
    EXPECT_GE(f.Microseconds, 3000);
    // The rounded clock must already be on a step, so rounding it again changes nothing.
    EXPECT_EQ(f.NormMHz, SnapFrequency(f.NormMHz));
    EXPECT_LE(std::llabs(f.NormMHz - f.RawMHz), 34);
  }
  EXPECT_GE(info.ProcessProcessors, 1u);
  EXPECT_LE(info.ProcessProcessors, info.SystemProcessors);
}
#endif

} // namespace
} // namespace qv
