#include "burn/image_backend.h"

#include "burn/burning_engine.h"
#include "burn/fake_backend_support.h"
#include "burn/large_disc_support.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;

struct Notified
{
  std::uint32_t Type;
  std::uint32_t Data;
};

// An engine over the image destination whose events the test runs on its own thread.
struct Rig
{
  Rig()
  {
    auto backend = std::make_unique<TImageBackend>();
    Backend = backend.get();
    Engine = std::make_unique<TBurningEngine>(
        std::move(backend), "", [this](std::function<void()> run) { Owner.Post(std::move(run)); });
    Engine->SetOnNotify([this](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t data) {
      Events.push_back({type, data});
      if (type == BE_WRITING) CancelSeen = CancelSeen || Engine->CancelAllowed();
      if (OnEvent) OnEvent(type, data);
    });
    Engine->SetOnLog([this](TAbstractHeadlessEngine&, TLog_Kind kind, std::string_view text, FormatArgs) {
      Log.push_back({kind, std::string(text)});
    });
  }
  // Runs events until the write ends; its result.
  std::uint32_t Finish()
  {
    EXPECT_TRUE(Owner.RunUntil([this] { return Ended(); }, 60000)) << "no end of the write";
    return Ended() ? Events.back().Data : ~0u;
  }
  bool Ended() const { return !Events.empty() && Events.back().Type == BE_DONE; }
  void Settle()
  {
    Owner.RunUntil([] { return false; }, 100);
  }
  bool Logged(TLog_Kind kind, const std::string& part) const
  {
    return std::any_of(Log.begin(), Log.end(), [&](const auto& l) {
      return l.Kind == kind && l.Text.find(part) != std::string::npos;
    });
  }
  std::string LogText() const
  {
    std::string all;
    for (const auto& l : Log)
      all += std::to_string(int(l.Kind)) + " " + l.Text + "\n";
    return all;
  }

  test::OwnerQueue Owner;
  TImageBackend* Backend = nullptr;
  std::unique_ptr<TBurningEngine> Engine;
  std::vector<Notified> Events;
  std::vector<TBurnLogLine> Log;
  std::function<void(std::uint32_t, std::uint32_t)> OnEvent;
  bool CancelSeen = false;
};

// Whether a partial image of image (hidden, beside it) is left.
bool PartialLeft(const std::string& image)
{
  const fs::path p(image);
  std::error_code ec;
  for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("." + p.filename().string() + ".part-", 0) == 0) return true;
  return false;
}

std::string DvdFolderOf(const std::string& videoTs)
{
  return fs::path(videoTs).parent_path().string();
}

std::string CopyOfDisc(const std::string& videoTs, const std::string& name = "disc")
{
  fs::path copy = TestFolder(name);
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy(videoTs, copy / "VIDEO_TS", fs::copy_options::recursive);
  return copy.string();
}

void FlipByte(const std::string& path, std::int64_t offset)
{
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.get(c);
  f.seekp(offset);
  f.put(char(c ^ 0x5a));
}

// A copy of the PAL disc grown to a gigabyte: a write of it lasts long enough to be aborted
// on the way.
std::string LargeDisc()
{
  std::string disc = CopyOfDisc(test::PalDvd(), "large");
  test::GrowTitleVob(disc, 1LL << 30);
  return disc;
}

// A folder becomes a verified image, reported as a disc write is: browsing, the medium,
// rising progress, finalizing, success.
TEST(ImageBackend, WritesAVerifiedImageOfAFolder)
{
  std::string videoTs = test::NtscDvd();
  std::string image = (TestFolder() / "disc.iso").string();
  Rig rig;
  TEngineList writers;
  rig.Engine->GetWriterList(&writers);
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_EQ(writers[0], (TEngineListItem{"Image file", '@'}));
  EXPECT_TRUE(rig.Engine->SetWriterByDosDevice('@'));
  EXPECT_FALSE(rig.Engine->SetWriterByDosDevice('D'));

  rig.Engine->SetIsoPath(image);
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return rig.Engine->WriteAllowed(); }));
  EXPECT_EQ(rig.Engine->GetMediaStatus(), 0);
  const std::int64_t free = std::int64_t(fs::space(TestFolder()).available) / DvdSectorSize;
  EXPECT_NEAR(double(rig.Engine->EmptyMediaSize()), double(std::min(free, DualLayerSectors)), 10000.0);
  rig.Events.clear();

  rig.Engine->AsyncStart(DvdFolderOf(videoTs), "Holiday");
  EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.LogText();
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
  EXPECT_TRUE(rig.CancelSeen);
  ASSERT_LT(i, rig.Events.size());
  EXPECT_EQ(rig.Events[i].Type, BE_FINALIZING);
  for (; i + 1 < rig.Events.size(); ++i)
    EXPECT_EQ(rig.Events[i].Type, BE_FINALIZING);
  EXPECT_TRUE(rig.Logged(LK_INFO, "verified")) << rig.LogText();
  EXPECT_FALSE(rig.Logged(LK_ERROR, "")) << rig.LogText();

  // Outside readers see the folder's disc in the image.
  std::string udf = test::RunCommand("udfinfo '" + image + "' 2>&1");
  EXPECT_NE(udf.find("label=Holiday"), std::string::npos) << udf;
  std::string lsFolder =
      test::RunCommand("lsdvd -x '" + DvdFolderOf(videoTs) + "' 2>/dev/null | grep -v '^Disc Title'");
  std::string lsImage = test::RunCommand("lsdvd -x '" + image + "' 2>/dev/null | grep -v '^Disc Title'");
  EXPECT_NE(lsFolder.find("Title: 01"), std::string::npos) << lsFolder;
  EXPECT_EQ(lsImage, lsFolder);
}

// Folders that are no sound disc are refused with their own result, and no file is made.
TEST(ImageBackend, RefusedFoldersLeaveNoFile)
{
  struct Case
  {
    const char* what;
    std::function<void(const fs::path&)> damage;
    TBurnResult result;
  };
  const std::vector<Case> cases{
      {"no VIDEO_TS", [](const fs::path& v) { fs::remove_all(v); }, BR_NO_FILES},
      {"empty VIDEO_TS",
       [](const fs::path& v) {
         fs::remove_all(v);
         fs::create_directories(v);
         std::ofstream(v / "notes.txt") << "x";
       },
       BR_NO_FILES},
      {"missing title set backup", [](const fs::path& v) { fs::remove(v / "VTS_01_0.BUP"); }, BR_IFO_MISSING},
      {"missing menu IFO", [](const fs::path& v) { fs::remove(v / "VIDEO_TS.IFO"); }, BR_IFO_MISSING},
      {"missing title set IFO", [](const fs::path& v) { fs::remove(v / "VTS_02_0.IFO"); }, BR_IFO_MISSING},
      {"damaged IFO header",
       [](const fs::path& v) {
         std::fstream f(v / "VTS_02_0.IFO", std::ios::in | std::ios::out | std::ios::binary);
         f.write("GARBAGEGARBAGE", 14);
       },
       BR_IFO_INVALID},
      {"title VOB grown",
       [](const fs::path& v) {
         fs::resize_file(v / "VTS_01_1.VOB", fs::file_size(v / "VTS_01_1.VOB") + 2048);
       },
       BR_IFO_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string disc = CopyOfDisc(test::NtscDvd());
    c.damage(fs::path(disc) / "VIDEO_TS");
    std::string image = (TestFolder() / "refused.iso").string();
    Rig rig;
    rig.Engine->SetIsoPath(image);
    rig.Engine->AsyncStart(disc, "x");
    EXPECT_EQ(rig.Finish(), c.result) << rig.LogText();
    EXPECT_TRUE(rig.Logged(LK_ERROR, "")) << rig.LogText();
    EXPECT_FALSE(fs::exists(image));
  }
}

// What an image may take: the free room (with the file it replaces), never past a layer.
TEST(ImageBackend, CapacityIsTheFreeRoomUpToTheLayerLimit)
{
  std::string existing = (TestFolder() / "old.iso").string();
  std::ofstream(existing).write(std::string(4 * 1024 * 1024, 'x').data(), 4 * 1024 * 1024);
  struct Case
  {
    std::int64_t freeBytes;
    bool singleLayer;
    std::string path;
    std::int64_t sectors;
  };
  const std::string fresh = (TestFolder() / "new.iso").string();
  const std::vector<Case> cases{
      {1LL << 40, false, fresh, DualLayerSectors},
      {1LL << 40, true, fresh, SingleLayerSectors},
      {10 * 1024 * 1024 + 100, false, fresh, 5120},
      {0, false, fresh, 0},
      {0, false, existing, 2048},
      // A folder not made yet is measured where it will be made.
      {10 * 1024 * 1024, false, (TestFolder() / "not" / "yet" / "new.iso").string(), 5120},
      // Room that cannot be measured is no disc too small.
      {TImageBackend::UnknownRoom, false, fresh, DualLayerSectors},
      {TImageBackend::UnknownRoom, true, fresh, SingleLayerSectors},
  };
  TImageBackend backend;
  backend.AgreeToReplace(AgreedFileAt(existing));
  for (const auto& c : cases) {
    backend.FreeBytes = [&](const std::string& folder) {
      EXPECT_EQ(fs::path(folder), TestFolder());
      return c.freeBytes;
    };
    backend.SetSingleLayer(c.singleLayer);
    EXPECT_EQ(backend.CapacitySectors(c.path), c.sectors) << c.freeBytes << " " << c.path;
  }
  // A file nobody agreed to lose is no room.
  backend.AgreeToReplace(std::nullopt);
  backend.FreeBytes = [](const std::string&) { return std::int64_t(0); };
  EXPECT_EQ(backend.CapacitySectors(existing), 0);
}

// An image that does not fit is refused before anything is written.
TEST(ImageBackend, TooBigForTheRoomIsRefusedUnwritten)
{
  std::string image = (TestFolder() / "big.iso").string();
  Rig rig;
  rig.Backend->FreeBytes = [](const std::string&) { return std::int64_t(1024 * 1024); };
  rig.Engine->SetIsoPath(image);
  rig.Engine->AsyncStart(DvdFolderOf(test::PalDvd()), "x");
  EXPECT_EQ(rig.Finish(), BR_TOO_BIG) << rig.LogText();
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(
      std::none_of(rig.Events.begin(), rig.Events.end(), [](auto e) { return e.Type == BE_WRITING; }));
}

// A destination that fails to take the data is a write error, never success, and keeps
// no partial file; a file-size limit below the image is refused before anything is written,
// as too little room is.
TEST(ImageBackend, WriteFailuresAreReportedAndLeaveNoFile)
{
  std::string disc = DvdFolderOf(test::PalDvd());
  std::string image = (TestFolder() / "limited.iso").string();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::uint32_t result = 0;
    {
      Rig rig;
      rig.Engine->SetIsoPath(image);
      rig.Engine->AsyncStart(disc, "x");
      result = rig.Finish();
    }
    _exit(fs::exists(image) || PartialLeft(image) ? 100 : int(result));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), int(BR_TOO_BIG)) << "100: a partial file was left";

  for (const char* target : {"/dev/full", "/dev/null"}) {
    SCOPED_TRACE(target);
    Rig rig;
    rig.Engine->SetIsoPath(target);
    rig.Engine->AsyncStart(disc, "x");
    EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.LogText();
    EXPECT_TRUE(rig.Logged(LK_ERROR, "")) << rig.LogText();
  }
  {
    Rig rig;
    rig.Engine->SetIsoPath((TestFolder() / "no" / "such.iso").string());
    rig.Engine->AsyncStart(disc, "x");
    EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.LogText();
  }
  // An image path naming a file of the folder itself is refused before that file is lost.
  std::string own = CopyOfDisc(test::PalDvd());
  std::string vob = own + "/VIDEO_TS/VTS_01_1.VOB";
  const auto before = test::ReadBytes(vob);
  Rig rig;
  rig.Engine->SetIsoPath(vob);
  rig.Engine->AsyncStart(own, "x");
  EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.LogText();
  EXPECT_TRUE(test::ReadBytes(vob) == before);
}

// An abort stops the write on the way, with no file left; a second start meanwhile is
// refused as busy without disturbing the first.
TEST(ImageBackend, AbortStopsTheWriteAndRemovesTheFile)
{
  if (fs::space(TestFolder()).available < 2LL << 30) GTEST_SKIP() << "not enough room for the sparse files";
  std::string disc = LargeDisc();
  std::string image = (TestFolder() / "aborted.iso").string();
  Rig rig;
  rig.Engine->SetIsoPath(image);
  rig.Settle();
  rig.Events.clear();
  bool busySeen = false;
  rig.OnEvent = [&](std::uint32_t type, std::uint32_t data) {
    if (type == BE_WRITING && data > 0 && !busySeen) {
      busySeen = true;
      rig.Engine->AsyncStart(disc, "again");
    }
    if (type == BE_DONE && data == BR_BUSY) rig.Engine->Cancel();
  };
  rig.Engine->AsyncStart(disc, "x");
  ASSERT_TRUE(rig.Owner.RunUntil(
      [&] {
        return std::count_if(rig.Events.begin(), rig.Events.end(),
                             [](auto e) { return e.Type == BE_DONE; }) == 2;
      },
      60000));
  EXPECT_EQ(rig.Events.back().Data, BR_ABORTED) << rig.LogText();
  EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(), [](auto e) {
    return e.Type == BE_FINALIZING;
  })) << "not stopped while writing";
  EXPECT_FALSE(fs::exists(image));
}

// The read-back catches an image that is not what its folder makes, in a file or in the
// file system around the files.
TEST(ImageBackend, CheckFindsADamagedImage)
{
  std::string disc = DvdFolderOf(test::NtscDvd());
  std::string image = (TestFolder() / "checked.iso").string();
  TDvdImageWriter writer(disc, "x");
  writer.RecordingTime = 1700000000;
  writer.WriteToFile(image);
  const auto good = test::ReadBytes(image);
  EXPECT_EQ(CheckDvdImage(image, writer).Outcome, TImageCheck::Same);

  const auto& vob = writer.Files().back();
  struct Case
  {
    const char* what;
    std::int64_t offset;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"last byte of a file", std::int64_t(vob.Sector) * DvdSectorSize + vob.Size - 1,
       vob.Name + " differs at byte " + std::to_string(vob.Size - 1)},
      {"volume descriptor", 16 * DvdSectorSize + 40, "file system"},
      {"closing anchor", std::int64_t(good.size()) - 100, "file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(image, good);
    FlipByte(image, c.offset);
    auto damaged = CheckDvdImage(image, writer);
    EXPECT_EQ(damaged.Outcome, TImageCheck::Different);
    EXPECT_NE(damaged.Detail.find(c.detail), std::string::npos) << damaged.Detail;
  }

  test::WriteBytes(image, good);
  fs::resize_file(image, good.size() - DvdSectorSize);
  EXPECT_EQ(CheckDvdImage(image, writer).Outcome, TImageCheck::Different);

  test::WriteBytes(image, good);
  int calls = 0;
  EXPECT_EQ(CheckDvdImage(image, writer, [&](std::int64_t, std::int64_t) { return ++calls < 1; }).Outcome,
            TImageCheck::Cancelled);
  EXPECT_EQ(CheckCopy(image, image, [&](std::int64_t, std::int64_t) { return false; }).Outcome,
            TImageCheck::Cancelled);
}

// What the read-back finds is said in the program's language, as the line that carries it is:
// every detail comes through the translator.
TEST(ImageBackend, TheReadBackSaysWhatItFoundInTheProgramsLanguage)
{
  struct TranslatorGuard
  {
    TranslatorGuard()
    {
      SetTextTranslator([](std::string_view t) { return "<fr>" + std::string(t); });
    }
    ~TranslatorGuard() { SetTextTranslator({}); }
  } translated;
  const std::string disc = DvdFolderOf(test::NtscDvd());
  const std::string image = (TestFolder() / "checked.iso").string();
  const std::string copy = (TestFolder() / "copy.iso").string();
  const std::string missing = (TestFolder() / "missing.iso").string();
  TDvdImageWriter writer(disc, "x");
  writer.RecordingTime = 1700000000;
  writer.WriteToFile(image);
  const auto good = test::ReadBytes(image);
  auto damaged = good;
  damaged[damaged.size() / 2] ^= 0xFF;
  const auto shorter = std::vector<std::uint8_t>(good.begin(), good.end() - DvdSectorSize);
  struct Case
  {
    const char* what;
    std::vector<std::uint8_t> copied; // what the copy holds
    std::function<TImageCheck()> check;
    const char* detail; // the English words the detail begins with
  };
  const Case cases[] = {
      {"image missing", good, [&] { return CheckDvdImage(missing, writer); }, "cannot open "},
      {"image changed", damaged, [&] { return CheckDvdImage(copy, writer); }, ""},
      {"image short", shorter, [&] { return CheckDvdImage(copy, writer); }, "the image has "},
      {"copy's source missing", good, [&] { return CheckCopy(missing, copy); }, "cannot open "},
      {"copy missing", good, [&] { return CheckCopy(image, missing); }, "cannot open "},
      {"copy changed", damaged, [&] { return CheckCopy(image, copy); }, "the copy differs at byte "},
      {"copy short", shorter, [&] { return CheckCopy(image, copy); }, "the copy has "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(copy, c.copied);
    const TImageCheck found = c.check();
    EXPECT_NE(found.Outcome, TImageCheck::Same);
    EXPECT_EQ(found.Detail.rfind("<fr>" + std::string(c.detail), 0), 0u) << found.Detail;
  }
}

// Through the engine, a damaged image fails the write and is removed: it must never pass
// for the folder it was made of (the folder may be deleted after a success).
TEST(ImageBackend, DamagedImageIsAFailure)
{
  std::string image = (TestFolder() / "damaged.iso").string();
  Rig rig;
  rig.Backend->OnImageWritten = [](const std::string& path) {
    FlipByte(path, std::int64_t(fs::file_size(path)) / 2);
  };
  rig.Engine->SetIsoPath(image);
  rig.Engine->AsyncStart(DvdFolderOf(test::PalDvd()), "x");
  EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.LogText();
  EXPECT_TRUE(rig.Logged(LK_ERROR, "differs")) << rig.LogText();
  EXPECT_FALSE(fs::exists(image));

  // An abort while reading back also leaves nothing.
  Rig aborted;
  aborted.Backend->OnImageWritten = [&](const std::string&) { aborted.Backend->Cancel(); };
  aborted.Engine->SetIsoPath(image);
  aborted.Engine->AsyncStart(DvdFolderOf(test::PalDvd()), "x");
  EXPECT_EQ(aborted.Finish(), BR_ABORTED) << aborted.LogText();
  EXPECT_FALSE(fs::exists(image));
}

// A link at the image's place is never written through, whatever it points to: the file it
// leads to stays as it is and nothing is made where it points.
TEST(ImageBackend, ALinkAtTheImagesPlaceIsRefused)
{
  const fs::path dir = TestFolder("links");
  fs::remove_all(dir);
  fs::create_directories(dir / "elsewhere");
  const fs::path decoy = dir / "elsewhere" / "decoy.txt";
  test::WriteBytes(decoy.string(), std::vector<std::uint8_t>{'k', 'e', 'e', 'p'});
  const std::string source = (dir / "source.iso").string();
  TDvdImageWriter(DvdFolderOf(test::PalDvd()), "x").WriteToFile(source);
  struct Case
  {
    const char* what;
    fs::path pointsTo;
    bool copy; // an image copied rather than made from a folder
  };
  const std::vector<Case> cases{{"to a file", decoy, false},
                                {"to a file, copying", decoy, true},
                                {"to nothing", dir / "elsewhere" / "made.iso", false},
                                {"to nothing, copying", dir / "elsewhere" / "made.iso", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = dir / "disc.iso";
    fs::remove(image);
    fs::create_symlink(c.pointsTo, image);
    Rig rig;
    rig.Engine->SetIsoPath(image.string());
    if (c.copy)
      rig.Engine->AsyncISOStart(source);
    else
      rig.Engine->AsyncStart(DvdFolderOf(test::PalDvd()), "x");
    EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.LogText();
    EXPECT_TRUE(rig.Logged(LK_ERROR, image.string() + " is a link")) << rig.LogText();
    EXPECT_EQ(test::ReadBytes(decoy.string()), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "made.iso"));
    EXPECT_TRUE(fs::is_symlink(image));
  }
}

// Until it is complete and read back, the image is written under a partial name beside its
// own: a write killed on the way never leaves a short image under the final name, and the
// image it replaces stays whole until then. A file at the name older versions wrote their
// partial image under is the user's: it stays as it is.
TEST(ImageBackend, TheImageTakesItsNameOnlyWhenComplete)
{
  const fs::path dir = TestFolder("partial");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string image = (dir / "disc.iso").string();
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "replacing an image" : "a new image");
    fs::remove(image);
    if (earlier) test::WriteBytes(image, old);
    test::WriteBytes(image + ".part", std::vector<std::uint8_t>(5000, 7)); // the user's
    Rig rig;
    bool seen = false;
    rig.Backend->OnImageWritten = [&](const std::string& written) {
      seen = true;
      EXPECT_NE(written, image);
      EXPECT_EQ(fs::exists(image), earlier);
      if (earlier) {
        EXPECT_EQ(test::ReadBytes(image), old);
      }
    };
    // The partial file is told as it is made, then once it has its name.
    std::vector<std::pair<std::string, bool>> told;
    rig.Backend->OnPartialImage = [&](const std::string& p, int fd) { told.emplace_back(p, fd >= 0); };
    rig.Backend->AgreeToReplace(AgreedFileAt(image));
    rig.Engine->SetIsoPath(image);
    rig.Engine->AsyncStart(DvdFolderOf(test::PalDvd()), "x");
    EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.LogText();
    EXPECT_TRUE(seen);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0].second);
    EXPECT_FALSE(told[1].second);
    EXPECT_EQ(told[0].first, told[1].first);
    EXPECT_EQ(fs::path(told[0].first).parent_path(), dir);
    EXPECT_TRUE(test::ReadBytes(image + ".part") == std::vector<std::uint8_t>(5000, 7));
    EXPECT_FALSE(PartialLeft(image));
    EXPECT_EQ(TDvdImageWriter(DvdFolderOf(test::PalDvd()), "x").TotalSectors() * DvdSectorSize,
              std::int64_t(fs::file_size(image)));
  }
}

// The image replaces only the file the user agreed to lose, still as it was when they
// agreed: a file written since, one put at the name after the agreement, or any file when
// nobody agreed, stays, and the image takes the next free name. When the room is there only
// without the agreed file, that file (and no other) goes first.
TEST(ImageBackend, OnlyTheFileAgreedToIsReplaced)
{
  const std::string folder = DvdFolderOf(test::PalDvd());
  const std::int64_t bytes = TDvdImageWriter(folder, "x").TotalSectors() * DvdSectorSize;
  struct Case
  {
    const char* what;
    bool agreed;
    std::function<void(const std::string& image)> since; // after the agreement
    bool roomShort; // the room is there only without the file at the name
    bool replaced;
  };
  const std::vector<Case> cases{
      {"agreed, as it was", true, {}, false, true},
      {"agreed, room only without it", true, {}, true, true},
      {"agreed, a line added since", true,
       [](const std::string& i) { std::ofstream(i, std::ios::app) << "more\n"; }, false, false},
      {"agreed, another file put in its place", true,
       [](const std::string& i) {
         fs::remove(i);
         std::ofstream(i) << "another file";
       },
       false, false},
      {"nobody agreed", false, {}, false, false},
      {"nobody agreed, room short", false, {}, true, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = TestFolder("agreed" + std::to_string(++row));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string image = (dir / "disc.iso").string(), second = (dir / "disc-2.iso").string();
    std::ofstream(image) << std::string(4 * 2048 * 1024, 'o');
    Rig rig;
    rig.Backend->AgreeToReplace(c.agreed ? AgreedFileAt(image) : std::nullopt);
    if (c.since) c.since(image);
    const std::string before = test::ReadFile(image);
    if (c.roomShort) rig.Backend->FreeBytes = [&](const std::string&) { return bytes - DvdSectorSize; };
    rig.Engine->SetIsoPath(image);
    rig.Engine->AsyncStart(folder, "x");
    const TBurnResult expected = c.roomShort && !c.agreed ? BR_TOO_BIG : BR_SUCCESS;
    EXPECT_EQ(rig.Finish(), expected) << rig.LogText();
    if (c.replaced) {
      EXPECT_EQ(std::int64_t(fs::file_size(image)), bytes);
      EXPECT_FALSE(fs::exists(second));
      continue;
    }
    EXPECT_TRUE(test::ReadFile(image) == before);
    EXPECT_EQ(fs::exists(second), expected == BR_SUCCESS);
    if (expected == BR_SUCCESS) {
      EXPECT_EQ(std::int64_t(fs::file_size(second)), bytes);
      EXPECT_EQ(rig.Engine->GetIsoPath(), second);
    }
  }
}

// An existing image is copied to the destination under the same rules.
TEST(ImageBackend, CopiesAnImage)
{
  std::string source = (TestFolder() / "source.iso").string();
  TDvdImageWriter(DvdFolderOf(test::PalDvd()), "x").WriteToFile(source);
  std::string copy = (TestFolder() / "copy.iso").string();
  {
    Rig rig;
    rig.Engine->SetIsoPath(copy);
    rig.Engine->AsyncISOStart(source);
    EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.LogText();
    EXPECT_EQ(rig.Engine->GetBurnMode(), BM_ISOIMAGE);
    EXPECT_TRUE(test::ReadBytes(copy) == test::ReadBytes(source));
    EXPECT_TRUE(std::any_of(rig.Events.begin(), rig.Events.end(),
                            [](auto e) { return e.Type == BE_WRITING && e.Data == BurnProgressMax; }));
  }
  {
    SCOPED_TRACE("onto itself");
    auto before = test::ReadBytes(source);
    Rig rig;
    rig.Engine->SetIsoPath(source);
    rig.Engine->AsyncISOStart(source);
    EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.LogText();
    EXPECT_TRUE(test::ReadBytes(source) == before);
  }
  struct Case
  {
    const char* what;
    std::string source;
    std::int64_t freeBytes;
    TBurnResult result;
  };
  const std::vector<Case> cases{
      {"missing source", (TestFolder() / "none.iso").string(), 1LL << 40, BR_FILE_ACCESS},
      {"source is a folder", TestFolder().string(), 1LL << 40, BR_FILE_ACCESS},
      {"too big", source, 1024 * 1024, BR_TOO_BIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target = (TestFolder() / "refused.iso").string();
    Rig rig;
    rig.Backend->FreeBytes = [&](const std::string&) { return c.freeBytes; };
    rig.Engine->SetIsoPath(target);
    rig.Engine->AsyncISOStart(c.source);
    EXPECT_EQ(rig.Finish(), c.result) << rig.LogText();
    EXPECT_FALSE(fs::exists(target));
  }
  {
    SCOPED_TRACE("damaged copy");
    Rig rig;
    rig.Backend->OnImageWritten = [](const std::string& path) { FlipByte(path, 100000); };
    rig.Backend->SetLogFile((TestFolder() / "burn.log").string());
    rig.Engine->SetIsoPath(copy);
    rig.Engine->AsyncISOStart(source);
    EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.LogText();
    // The earlier copy under the name is left as it was; the damaged one is gone.
    EXPECT_TRUE(test::ReadBytes(copy) == test::ReadBytes(source));
    EXPECT_FALSE(PartialLeft(copy));
    std::ifstream log(TestFolder() / "burn.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Error: the image read back"), std::string::npos) << text;
  }
}

// The destination as the burn dialog sees it: blank once a path is set, nothing without;
// one speed; no tray to open; erasing refused.
TEST(ImageBackend, DestinationAnswers)
{
  Rig rig;
  EXPECT_TRUE(rig.Engine->SetWriterByDosDevice('@'));
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return !rig.Events.empty(); }));
  EXPECT_EQ(rig.Events.back().Type, BE_NO_MEDIA);
  EXPECT_FALSE(rig.Engine->WriteAllowed());
  EXPECT_EQ(rig.Engine->EmptyMediaSize(), 0);

  rig.Engine->SetIsoPath((TestFolder() / "x.iso").string());
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return rig.Events.back().Type == BE_MEDIA_PRESENT; }));
  EXPECT_TRUE(rig.Engine->WriteAllowed());
  EXPECT_EQ(rig.Engine->GetIsoPath(), (TestFolder() / "x.iso").string());
  TEngineList speeds;
  rig.Engine->GetMediaWriteSpeeds(&speeds);
  EXPECT_EQ(speeds.size(), 1u);
  EXPECT_FALSE(rig.Engine->OpenTray());

  rig.Events.clear();
  rig.Engine->AsyncBlank(false, false);
  EXPECT_NE(rig.Finish(), BR_SUCCESS);
  EXPECT_FALSE(fs::exists(TestFolder() / "x.iso"));
}

} // namespace
} // namespace qv
