// The IFO views read dvdauthor's discs as libdvdread does.
#include "production/ifo_compare_support.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct DiscCase
{
  const char* name;
  std::string (*folder)();
  int titleSets;
  bool pal;
  unsigned aspect;
};

class DvdauthorDiscs : public ::testing::TestWithParam<DiscCase>
{
};

TEST_P(DvdauthorDiscs, ViewsAgreeWithLibdvdread)
{
  const auto& c = GetParam();
  std::string folder = c.folder();
  test::DvdRead dvd(folder);
  ASSERT_NE(dvd.reader(), nullptr);
  for (int n = 0; n <= c.titleSets; ++n) {
    for (const char* ext : {"IFO", "BUP"}) {
      SCOPED_TRACE(DvdIfoName(n, ext));
      TIfo ifo;
      ASSERT_GT(ifo.LoadFromFile(folder + "/" + DvdIfoName(n, ext)), 0);
      ASSERT_TRUE(ifo.GoodIFO());
      EXPECT_FALSE(ifo.DummyIfo());
      EXPECT_EQ(ifo.TsIndex(), n);
      test::IfoHandle ref(dvd.reader(), n);
      ASSERT_NE(ref.ifo, nullptr);
      if (n == 0) {
        test::ExpectSameVmg(ifo, *ref.ifo);
      } else {
        test::ExpectSameVts(ifo, *ref.ifo);
        EXPECT_EQ(ifo.IsPal(), c.pal);
        EXPECT_EQ(ifo.VTS_VOBS_Attributes().AspectRatio(), c.aspect);
        EXPECT_EQ(ifo.VTS_VOBS_Attributes().Width(), 720);
        EXPECT_EQ(ifo.VTS_VOBS_Attributes().Height(), c.pal ? 576 : 480);
      }
    }
  }
  EXPECT_TRUE(dvd.messages.empty()) << dvd.messages.front();
}

INSTANTIATE_TEST_SUITE_P(Discs, DvdauthorDiscs,
                         ::testing::Values(DiscCase{"pal_16x9", test::PalDvd, 1, true, 3},
                                           DiscCase{"ntsc_4x3", test::NtscDvd, 2, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DvdauthorDiscs, PalTitleSetStreamsAndChapters)
{
  TIfo ifo;
  ASSERT_GT(ifo.LoadFromFile(test::PalDvd() + "/VTS_01_0.IFO"), 0);
  auto& a = ifo.VTS_VOBS_Attributes();
  ASSERT_EQ(a.NumberOfAudioStreams(), 2);
  EXPECT_EQ(a.AudioLanguage(0), "en");
  EXPECT_EQ(a.AudioLanguage(1), "fr");
  EXPECT_EQ(a.AudioCodingModeAsText(0), "Dolby AC3");
  EXPECT_EQ(a.AudioSampleRateAsText(0), "48Ksps");
  ASSERT_EQ(a.NumberOfsubpicStreams(), 2);
  EXPECT_EQ(a.SubLanguage(0), "de");
  EXPECT_EQ(a.SubLanguage(1), "es");
  EXPECT_EQ(a.AspectRatioAsString(), "16:9");
  EXPECT_EQ(a.ResolutionAsString(), "720x576 (PAL)");
  auto& pgci = ifo.VTS_PGCI_Table();
  ASSERT_EQ(pgci.NumberOfProgramChains(), 2);
  auto* first = pgci.VTS_PGC(0);
  EXPECT_EQ(first->NumberOfPrograms(), 3);
  EXPECT_TRUE(first->GetAudioStreamControl(1) & 0x8000);
  EXPECT_EQ(first->AscSubStreamNumber(1), 1);
  // Chapters 0, 1 and 2 s of a 3 s clip: the second cell starts one second in.
  EXPECT_NEAR(first->CellStartTimeAsAvTimeStamp(1) / 1e6, 1.0, 0.5);
  EXPECT_GT(ifo.RoughtDuration() * 86400, 1.0);
  EXPECT_GT(ifo.VTS_VOBU_ADMAP_Table().Count(), 4);
  // Past the end the last VOBU is the answer.
  auto& map = ifo.VTS_VOBU_ADMAP_Table();
  EXPECT_EQ(ifo.VobuSectorAtTime(false, 1.0), map.VOBUStartingSectorWithinVob(map.Count() - 1));
  std::array<std::uint8_t, 2048> sector{};
  ASSERT_EQ(ifo.ReadVOB(map.VOBUStartingSectorWithinVob(1), sector.data(), 2048), 2048);
  EXPECT_EQ(sector[3], 0xBA) << "a VOBU starts with a pack header";
}

} // namespace
} // namespace qv
