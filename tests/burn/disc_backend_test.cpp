#include "burn/disc_backend.h"

#include "burn/burning_engine.h"
#include "burn/fake_backend_support.h"
#include "common/test_folder.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;

constexpr std::time_t Recorded = 1700000000;

struct Notified
{
  std::uint32_t Type;
  std::uint32_t Data;
};

// An engine over the disc back end with one stdio pseudo drive, the file target, chosen.
struct Rig
{
  explicit Rig(const fs::path& target)
  {
    auto backend = std::make_unique<TDiscBackend>(false);
    Backend = backend.get();
    Backend->RecordingTime = Recorded;
    Engine = std::make_unique<TBurningEngine>(
        std::move(backend), "", [this](std::function<void()> run) { Owner.Post(std::move(run)); });
    Engine->SetOnNotify([this](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t data) {
      Events.push_back({type, data});
      if (OnEvent) OnEvent(type, data);
    });
    Engine->SetOnLog([this](TAbstractHeadlessEngine&, TLog_Kind, std::string_view text, FormatArgs) {
      Log += std::string(text) + "\n";
    });
    Letter = Backend->AddDrive("stdio:" + target.string());
    EXPECT_NE(Letter, 0) << Log;
    EXPECT_NE(Letter, '@');
    EXPECT_TRUE(Engine->SetWriterByDosDevice(Letter));
    Owner.RunUntil([this] { return !Events.empty(); }, 5000);
    Events.clear();
  }
  std::uint32_t Finish()
  {
    EXPECT_TRUE(Owner.RunUntil([this] { return Ended(); }, 60000)) << "no end of the write";
    return Ended() ? Events.back().Data : ~0u;
  }
  bool Ended() const { return !Events.empty() && Events.back().Type == BE_DONE; }

  test::OwnerQueue Owner;
  TDiscBackend* Backend = nullptr;
  std::unique_ptr<TBurningEngine> Engine;
  int Letter = 0;
  std::vector<Notified> Events;
  std::string Log;
  std::function<void(std::uint32_t, std::uint32_t)> OnEvent;
};

std::string CopyOfDisc(const std::string& videoTs)
{
  fs::path copy = TestFolder("disc");
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy(videoTs, copy / "VIDEO_TS", fs::copy_options::recursive);
  return copy.string();
}

std::string ImageOf(const std::string& folder, const std::string& volume, const fs::path& path)
{
  TDvdImageWriter writer(folder, volume);
  writer.RecordingTime = Recorded;
  writer.WriteToFile(path.string());
  return path.string();
}

bool SameBytes(const fs::path& a, const fs::path& b)
{
  return test::ReadBytes(a.string()) == test::ReadBytes(b.string());
}

// A folder goes straight to the drive: browsing, the medium, rising progress, finalizing,
// success; the drive then holds exactly the image the folder makes.
TEST(DiscBackend, BurnsAFolderToADrive)
{
  const fs::path target = TestFolder() / "drive.iso";
  Rig rig(target);
  EXPECT_EQ(rig.Backend->MediaType(), 0xffff);
  EXPECT_EQ(rig.Backend->MediaState(), TMediaState::Blank);
  EXPECT_GT(rig.Backend->EmptyMediaSize(), 1000);

  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  rig.Engine->AsyncStart(folder, "Holiday");
  ASSERT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;
  ASSERT_GE(rig.Events.size(), 5u);
  EXPECT_EQ(rig.Events[0].Type, BE_BROWSING);
  EXPECT_EQ(rig.Events[1].Type, BE_MEDIA_PRESENT);
  std::size_t i = 2;
  std::uint32_t progress = 0;
  for (; i < rig.Events.size() && rig.Events[i].Type == BE_WRITING; ++i) {
    EXPECT_GE(rig.Events[i].Data, progress);
    progress = rig.Events[i].Data;
  }
  EXPECT_GT(i, 3u) << "no progress between start and end";
  EXPECT_EQ(progress, BurnProgressMax);
  ASSERT_LT(i, rig.Events.size());
  EXPECT_EQ(rig.Events[i].Type, BE_FINALIZING);

  const fs::path expected = ImageOf(folder, "Holiday", TestFolder() / "expected.iso");
  EXPECT_EQ(fs::file_size(target), fs::file_size(expected));
  EXPECT_TRUE(SameBytes(target, expected));
}

TEST(DiscBackend, BurnsAnExistingImage)
{
  const fs::path target = TestFolder() / "drive.iso";
  const std::string source =
      ImageOf(fs::path(test::PalDvd()).parent_path().string(), "Source", TestFolder() / "source.iso");
  Rig rig(target);
  rig.Backend->StartIsoWriting(source); // the engine has no call for it yet
  ASSERT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;
  EXPECT_EQ(rig.Events.front().Type, BE_BROWSING);
  EXPECT_TRUE(SameBytes(target, source));
}

// "@" stays the image destination, beside the drives.
TEST(DiscBackend, ImageDestinationSitsBesideTheDrives)
{
  const fs::path image = TestFolder() / "image.iso";
  Rig rig(TestFolder() / "drive.iso");
  TEngineList writers;
  rig.Engine->GetWriterList(&writers);
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(writers[0].Object, '@');
  EXPECT_EQ(writers[1].Object, rig.Letter);

  EXPECT_TRUE(rig.Engine->SetWriterByDosDevice('@'));
  rig.Engine->SetIsoPath(image.string());
  rig.Events.clear();
  rig.Engine->AsyncStart(fs::path(test::NtscDvd()).parent_path().string(), "Holiday");
  EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;
  EXPECT_TRUE(fs::exists(image));
  EXPECT_FALSE(fs::exists(TestFolder() / "drive.iso") && fs::file_size(TestFolder() / "drive.iso") > 0);
}

// Refusals come before a byte reaches the drive.
TEST(DiscBackend, RefusesFoldersThatAreNoDiscOrDoNotFit)
{
  struct Case
  {
    const char* what;
    std::function<void(const fs::path& videoTs, TDiscBackend&)> setup;
    TBurnResult result;
  };
  const std::vector<Case> cases{
      {"missing title set backup", [](const fs::path& v, TDiscBackend&) { fs::remove(v / "VTS_01_0.BUP"); },
       BR_IFO_MISSING},
      {"no VIDEO_TS", [](const fs::path& v, TDiscBackend&) { fs::remove_all(v); }, BR_NO_FILES},
      {"too big for the medium",
       [](const fs::path&, TDiscBackend& b) { b.FreeSectorsOverride = [](std::int64_t) { return 100; }; },
       BR_TOO_BIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = TestFolder() / "drive.iso";
    fs::remove(target);
    const std::string disc = CopyOfDisc(test::NtscDvd());
    Rig rig(target);
    c.setup(fs::path(disc) / "VIDEO_TS", *rig.Backend);
    rig.Engine->AsyncStart(disc, "x");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING; }));
    EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0);
  }
}

// A drive that takes nothing fails the burn as a write error, the drive's own messages
// logged on the way.
TEST(DiscBackend, DriveThatCannotWriteFailsTheBurn)
{
  Rig rig("/dev/full");
  rig.Backend->FreeSectorsOverride = [](std::int64_t) { return DualLayerSectors; };
  rig.Engine->AsyncStart(fs::path(test::NtscDvd()).parent_path().string(), "x");
  EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.Log;
  EXPECT_NE(rig.Log.find("could not be written"), std::string::npos) << rig.Log;
  EXPECT_NE(rig.Log.find("No space left"), std::string::npos) << "libburn's own message: " << rig.Log;
}

// A copy of the PAL disc whose title VOB is grown (sparse) to a gigabyte, its IFOs
// following: a burn of it lasts long enough to be aborted on the way.
std::string LargeDisc()
{
  std::string disc = CopyOfDisc(test::PalDvd());
  fs::path videoTs = fs::path(disc) / "VIDEO_TS";
  fs::path vob = videoTs / "VTS_01_1.VOB";
  const std::int64_t grown = 1LL << 30;
  const auto added = std::uint32_t((grown - std::int64_t(fs::file_size(vob))) / DvdSectorSize);
  fs::resize_file(vob, grown);
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    auto bytes = test::ReadBytes((videoTs / name).string());
    std::uint32_t last = std::uint32_t(bytes[12]) << 24 | bytes[13] << 16 | bytes[14] << 8 | bytes[15];
    last += added;
    for (int i = 0; i < 4; ++i)
      bytes[12 + i] = std::uint8_t(last >> (24 - 8 * i));
    test::WriteBytes((videoTs / name).string(), bytes);
  }
  return disc;
}

TEST(DiscBackend, AbortStopsTheBurn)
{
  const fs::path target = TestFolder() / "drive.iso";
  const std::string disc = LargeDisc();
  Rig rig(target);
  rig.OnEvent = [&](std::uint32_t type, std::uint32_t data) {
    if (type == BE_WRITING && data > 0) rig.Engine->AbortQuery();
  };
  rig.Engine->AsyncStart(disc, "Large");
  EXPECT_EQ(rig.Finish(), BR_ABORTED) << rig.Log;
  EXPECT_LT(fs::file_size(target), std::uintmax_t(1) << 30);
}

} // namespace
} // namespace qv
