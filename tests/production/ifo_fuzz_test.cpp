// Seeded random damage to real IFO files: loading and reading every view of the result
// must neither crash nor read outside the file (run it in a sanitizer build as well).
#include "dvdvideo/ifo_file.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "dvdvideo/support/ifo_walk_support.h"
#include "production/mux_title_set_support.h"

#include <gtest/gtest.h>

#include <random>

namespace qv {
namespace {

void mutate(std::vector<std::uint8_t>& b, std::mt19937& rng)
{
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::uint32_t sectors = static_cast<std::uint32_t>(b.size() / 2048);
  const std::uint32_t nasty[] = {0,           1,
                                 2,           0x7F,
                                 0x80,        0xFF,
                                 0x7FFF,      0xFFFF,
                                 0x7FFFFFFF,  0xFFFFFFFF,
                                 sectors - 1, sectors,
                                 sectors + 1, static_cast<std::uint32_t>(b.size())};
  int edits = 1 + int(pick(6));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    switch (pick(5)) {
    case 0:
      b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
      break;
    case 1:
      b[pick(b.size())] = static_cast<std::uint8_t>(rng());
      break;
    case 2: { // a header pointer or count
      std::size_t at = 192 + 4 * pick(10);
      std::uint32_t v = nasty[pick(std::size(nasty))];
      for (int i = 0; i < 4 && at + i < b.size(); ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
      break;
    }
    case 3: { // a word or dword inside the tables
      std::size_t at = pick(b.size()) & ~std::size_t(1);
      std::uint32_t v = nasty[pick(std::size(nasty))];
      int width = pick(2) ? 2 : 4;
      for (int i = 0; i < width && at + i < b.size(); ++i)
        b[at + i] = std::uint8_t(v >> (8 * (width - 1 - i)));
      break;
    }
    default:
      b.resize(pick(b.size() + 1));
      break;
    }
  }
}

std::vector<std::vector<std::uint8_t>> seeds()
{
  std::vector<std::vector<std::uint8_t>> files;
  for (const std::string& dir : {test::PalDvd(), test::NtscDvd()})
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
      files.push_back(test::ReadBytes(dir + "/" + name));
  tmux_titleset ts;
  test::FillTitleSet(ts, {false, {{3, 2}, {4}}, 20});
  TIfo own;
  test::BuildTitleIfo(ts, own);
  files.emplace_back(own.Data().begin(), own.Data().end());
  return files;
}

TEST(IfoFuzz, DamagedFilesNeverCrashTheReader)
{
  auto files = seeds();
  std::mt19937 rng(20261212);
  int loaded = 0, refused = 0;
  for (const auto& original : files) {
    ASSERT_GE(original.size(), 2048u);
    for (int round = 0; round < 5000; ++round) {
      auto bytes = original;
      mutate(bytes, rng);
      TIfo ifo;
      bool good = ifo.LoadFromBytes(bytes) > 0 && ifo.GoodIFO();
      (good ? loaded : refused) += 1;
      test::ReadEveryView(ifo);
      // Writing through a damaged file's views must stay inside the buffer too.
      try {
        ifo.VTS_VOBS_Attributes().SetAudioLanguage(7, "xx");
        if (auto* pgc = ifo.VTS_PGCI_Table().VTS_PGC(0)) pgc->SetCpiCellPlaybackTime(pgc->NumberOfCells(), 1);
      } catch (const EIfoRange&) {
      }
    }
  }
  // Both outcomes happen, or the mutations are not reaching the checks.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 100);
}

} // namespace
} // namespace qv
