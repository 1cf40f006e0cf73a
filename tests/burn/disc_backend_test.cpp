#include "burn/disc_backend.h"

#include "burn/burning_engine.h"
#include "burn/disk_contents.h"
#include "burn/fake_backend_support.h"
#include "burn/large_disc_support.h"
#include "common/bound_socket.h"
#include "common/disk_holder.h"
#include "common/loop_disk.h"
#include "common/test_folder.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
    Owner.RunUntil([this] { return !Events.empty(); });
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

// Only a real drive has a tray to open: the image file and a file standing in for a drive
// answer that nothing opened, and the drive stays as it was.
TEST(DiscBackend, OnlyARealDriveOpensItsTray)
{
  const fs::path target = TestFolder() / "drive.iso";
  Rig rig(target);
  EXPECT_FALSE(rig.Engine->OpenTray());
  EXPECT_EQ(rig.Backend->MediaState(), TMediaState::Blank);

  std::vector<std::string> opened;
  rig.Backend->TrayOpener = [&opened](TLibburnDrive& drive) {
    opened.push_back(drive.Info().Address);
    return true;
  };
  EXPECT_TRUE(rig.Engine->OpenTray());
  EXPECT_TRUE(rig.Engine->SetWriterByDosDevice('@'));
  EXPECT_FALSE(rig.Engine->OpenTray());
  EXPECT_EQ(opened, std::vector<std::string>{"stdio:" + target.string()});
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

// The writing-mode preference ("Burn_SAO_Options") reaches the drive's write type: automatic
// lets libburn choose, a forced type is the only one tried, a preferred one gives way to the
// other when drive or disc refuse it, with a line saying so. After a good burn the disc comes
// out unless it is to stay in; a failed or refused burn leaves it in.
TEST(DiscBackend, WritingModeAndEjectReachTheDrive)
{
  using T = TLibburnWriteType;
  struct Case
  {
    const char* what;
    int affinity;
    std::vector<T> refused; // what the drive refuses
    bool dontEject;
    bool fails; // the drive fails the write it takes
    std::vector<T> tried;
    std::uint32_t result;
    bool ejected;
  };
  const Case cases[] = {
      {"automatic", 0, {}, false, false, {T::Automatic}, BR_SUCCESS, true},
      {"automatic, disc kept in", 0, {}, true, false, {T::Automatic}, BR_SUCCESS, false},
      {"a value out of range is automatic", 9, {}, false, false, {T::Automatic}, BR_SUCCESS, true},
      {"force SAO", 1, {}, false, false, {T::Sao}, BR_SUCCESS, true},
      {"force TAO", 2, {}, true, false, {T::Tao}, BR_SUCCESS, false},
      {"prefer SAO", 3, {}, false, false, {T::Sao}, BR_SUCCESS, true},
      {"prefer TAO", 4, {}, false, false, {T::Tao}, BR_SUCCESS, true},
      {"force SAO, refused", 1, {T::Sao}, false, false, {T::Sao}, BR_UNSUITABLE_MEDIA, false},
      {"force TAO, refused", 2, {T::Tao}, false, false, {T::Tao}, BR_UNSUITABLE_MEDIA, false},
      {"automatic, refused", 0, {T::Automatic}, false, false, {T::Automatic}, BR_UNSUITABLE_MEDIA, false},
      {"prefer SAO, SAO refused", 3, {T::Sao}, false, false, {T::Sao, T::Tao}, BR_SUCCESS, true},
      {"prefer TAO, TAO refused", 4, {T::Tao}, true, false, {T::Tao, T::Sao}, BR_SUCCESS, false},
      {"both refused", 3, {T::Sao, T::Tao}, false, false, {T::Sao, T::Tao}, BR_UNSUITABLE_MEDIA, false},
      {"a failed write", 0, {}, false, true, {T::Automatic}, BR_WRITE_ERROR, false},
      {"a failed write, disc kept in", 1, {}, true, true, {T::Sao}, BR_WRITE_ERROR, false},
  };
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = TestFolder() / ("drive" + std::to_string(++n) + ".iso");
    Rig rig(target);
    std::vector<T> tried;
    rig.Backend->DriveWriter = [&](TLibburnDrive& drive, const TLibburnWriteRequest& request,
                                   std::string& refusal) {
      tried.push_back(request.Type);
      if (std::find(c.refused.begin(), c.refused.end(), request.Type) != c.refused.end()) {
        refusal = "not on this disc";
        return TLibburnWriteOutcome::Refused;
      }
      if (c.fails) return TLibburnWriteOutcome::WriteError;
      return drive.Write(request);
    };
    int ejected = 0;
    rig.Backend->TrayOpener = [&ejected](TLibburnDrive&) { return ++ejected, true; };
    rig.Engine->SetDVDRWritingModeAffinity(c.affinity);
    rig.Engine->SetDontAutoEject(c.dontEject);
    rig.Engine->AsyncStart(folder, "Modes");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(ejected, c.ejected ? 1 : 0) << rig.Log;
    const bool refused = c.result == BR_UNSUITABLE_MEDIA;
    EXPECT_EQ(rig.Log.find("cannot be written") != std::string::npos &&
                  rig.Log.find("(not on this disc)") != std::string::npos,
              refused)
        << rig.Log;
    EXPECT_EQ(rig.Log.find("is tried") != std::string::npos, c.tried.size() > 1) << rig.Log;
    if (c.result == BR_SUCCESS) {
      EXPECT_TRUE(SameBytes(target, ImageOf(folder, "Modes", TestFolder() / "expected.iso")));
    }
  }
}

// The speed chosen for a drive is the one its write asks of it; another drive chosen after
// it writes at its own fastest, not at a speed picked from the first one's list.
TEST(DiscBackend, AChosenSpeedReachesOnlyTheDriveItWasChosenFor)
{
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  Rig rig(TestFolder() / "first.iso");
  const int second = rig.Backend->AddDrive("stdio:" + (TestFolder() / "second.iso").string());
  ASSERT_NE(second, 0);
  std::vector<int> asked;
  rig.Backend->DriveWriter = [&asked](TLibburnDrive& drive, const TLibburnWriteRequest& request,
                                      std::string&) {
    asked.push_back(request.SpeedKbps);
    return drive.Write(request);
  };
  const TEngineList speeds{{"x16", 22160}, {"x8", 11080}};
  rig.Engine->SetWriteSpeed(&speeds, 1);
  rig.Engine->AsyncStart(folder, "Speed");
  EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;

  rig.Events.clear();
  ASSERT_TRUE(rig.Engine->SetWriterByDosDevice(second));
  rig.Owner.RunUntil([&rig] { return !rig.Events.empty(); });
  rig.Events.clear();
  rig.Engine->AsyncStart(folder, "Speed");
  EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;
  EXPECT_EQ(asked, (std::vector<int>{11080, 0}));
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
    std::function<void(const fs::path& videoTs, const fs::path& target, TDiscBackend&)> setup;
    TBurnResult result;
  };
  const std::vector<Case> cases{
      {"missing title set backup",
       [](const fs::path& v, const fs::path&, TDiscBackend&) { fs::remove(v / "VTS_01_0.BUP"); },
       BR_IFO_MISSING},
      {"no VIDEO_TS", [](const fs::path& v, const fs::path&, TDiscBackend&) { fs::remove_all(v); },
       BR_NO_FILES},
      {"too big for the medium",
       [](const fs::path&, const fs::path&, TDiscBackend& b) {
         b.FreeSectorsOverride = [](std::int64_t) { return 100; };
       },
       BR_TOO_BIG},
      {"the drive's medium is gone",
       [](const fs::path&, const fs::path& t, TDiscBackend&) { fs::remove_all(t.parent_path()); },
       BR_DISC_NOT_READY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = TestFolder() / "tray" / "drive.iso";
    fs::remove_all(target.parent_path());
    fs::create_directories(target.parent_path());
    const std::string disc = CopyOfDisc(test::NtscDvd());
    Rig rig(target);
    c.setup(fs::path(disc) / "VIDEO_TS", target, *rig.Backend);
    rig.Engine->AsyncStart(disc, "x");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING; }));
    EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0);
  }
}

// A file standing in for the drive is the user's: one that holds data is written over only
// when the user agreed to that very file, and a file the burn or the run reads never is, even
// through a link. A file put at the path after the yes, or written since, is not agreed to.
TEST(DiscBackend, PseudoDriveFilesAreWrittenOverOnlyWhenAllowed)
{
  struct Case
  {
    const char* what;
    std::string content; // of the drive's file before the burn; none: no file
    bool overwrite;
    enum
    {
      Plain,
      LinkToSource,
      InsideTheDisc,
      PutAfterTheYes,
      WrittenAfterTheYes,
    } place;
    TBurnResult result;
  };
  const Case cases[] = {
      {"a new file", "", false, Case::Plain, BR_SUCCESS},
      {"a file with data", "the user's video", false, Case::Plain, BR_BAD_DISC},
      {"a file with data, overwriting allowed", "the user's video", true, Case::Plain, BR_SUCCESS},
      {"a link to a source of the run", "", true, Case::LinkToSource, BR_BAD_DISC},
      {"a file of the folder being burnt", "", true, Case::InsideTheDisc, BR_BAD_DISC},
      {"another file put at the path after the yes", "the user's video", true, Case::PutAfterTheYes,
       BR_BAD_DISC},
      {"the agreed file, written since the yes", "the user's video", true, Case::WrittenAfterTheYes,
       BR_BAD_DISC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tray = TestFolder("tray");
    fs::remove_all(tray);
    fs::create_directories(tray);
    const std::string disc = CopyOfDisc(test::NtscDvd());
    const fs::path source = tray / "holiday.mp4";
    std::ofstream(source) << "the source video";
    fs::path target = tray / "drive.iso";
    if (c.place == Case::LinkToSource) fs::create_symlink(source, target);
    if (c.place == Case::InsideTheDisc) target = fs::path(disc) / "VIDEO_TS" / "VIDEO_TS.BUP";
    if (!c.content.empty()) std::ofstream(target) << c.content;
    Rig rig(target);
    if (c.overwrite) rig.Backend->AgreeToOverwriteFile(AgreedFileAt(target.string()));
    if (c.place == Case::PutAfterTheYes) {
      fs::remove(target);
      std::ofstream(target) << "another video of the user's";
    }
    if (c.place == Case::WrittenAfterTheYes) std::ofstream(target, std::ios::app) << ", and one more line";
    const auto before = test::ReadBytes(target.string());
    rig.Backend->ProtectedFiles = {source.string()};
    rig.Engine->AsyncStart(disc, "Holiday");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    if (c.result == BR_SUCCESS) {
      EXPECT_GT(fs::file_size(target), 1000000u);
      continue;
    }
    EXPECT_EQ(test::ReadBytes(target.string()), before) << "the file is unchanged";
    EXPECT_EQ(fs::file_size(source), 16u) << "the source is unchanged";
    EXPECT_NE(rig.Log.find(target.string()), std::string::npos) << rig.Log;
  }
}

// A file standing in for the drive that holds data is, to the user, a disc holding data:
// so it reads until it is blanked, which leaves the file as it is and lets the next write
// replace it. The drive is named as the file it is.
TEST(DiscBackend, AFileDriveHoldingDataReadsAsUsedUntilBlanked)
{
  const fs::path target = TestFolder("used_file") / "drive.iso";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "an earlier burn";
  Rig rig(target);
  EXPECT_EQ(rig.Backend->DeviceName(rig.Letter), "File " + target.string());
  EXPECT_EQ(rig.Backend->MediaState(), TMediaState::ErasableData);
  EXPECT_EQ(rig.Engine->GetMediaStatus(), 1);

  rig.Engine->AsyncBlank(false, false);
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return !rig.Events.empty(); }));
  EXPECT_EQ(rig.Events.back().Type, BE_MEDIA_PRESENT);
  EXPECT_EQ(rig.Backend->MediaState(), TMediaState::Blank);
  EXPECT_EQ(test::ReadBytes(target.string()).size(), 15u) << "blanking a file empties nothing";

  rig.Events.clear();
  rig.Engine->AsyncStart(fs::path(test::NtscDvd()).parent_path().string(), "Holiday");
  EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;
  EXPECT_GT(fs::file_size(target), 1000000u);
}

// Only a file or a disk takes a disc: the open of a FIFO would wait for a reader for good,
// /dev/null would swallow the disc, a socket or a folder cannot be written. Each is refused
// before the write, naming it, and stays as it was.
TEST(DiscBackend, APseudoDriveThatIsNoFileIsRefused)
{
  struct Case
  {
    const char* what;
    fs::path target;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", TestFolder() / "drive.fifo",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a socket", test::RuntimeFolder() / "drive.sock", test::MakeBoundSocket},
      {"a folder", TestFolder() / "drive.dir", [](const fs::path& p) { fs::create_directory(p); }},
      {"a character device", "/dev/null", [](const fs::path&) {}},
  };
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(c.target);
    struct stat before
    {
    };
    ASSERT_EQ(::lstat(c.target.c_str(), &before), 0);
    Rig rig(c.target);
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), BR_BAD_DISC) << rig.Log;
    EXPECT_NE(rig.Log.find("\"" + c.target.string() + "\" is " + c.what), std::string::npos) << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING; }));
    struct stat after
    {
    };
    ASSERT_EQ(::lstat(c.target.c_str(), &after), 0);
    EXPECT_EQ((after.st_mode & S_IFMT), (before.st_mode & S_IFMT));
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// The descriptors of this process open on the file or device at path, through whatever name.
std::vector<std::string> DescriptorsOn(const std::string& path)
{
  std::vector<std::string> open;
  struct stat named
  {
  };
  if (::stat(path.c_str(), &named) != 0) return open;
  const bool device = S_ISBLK(named.st_mode) || S_ISCHR(named.st_mode);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    struct stat st
    {
    };
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    const bool same = device
                          ? (st.st_mode & S_IFMT) == (named.st_mode & S_IFMT) && st.st_rdev == named.st_rdev
                          : st.st_dev == named.st_dev && st.st_ino == named.st_ino;
    if (same)
      open.push_back(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path(), ec).string());
  }
  return open;
}

// Whether a process of the test's own can open the disk for itself (an exclusive open).
bool AnotherProcessTakesTheDisk(const std::string& device)
{
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(device.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A named drive address that can be no drive is refused before libburn sees it, saying why
// as the user gave it: libburn keeps whatever it cannot take as a drive open until the program
// ends, so nothing of it may stay open once the drive is refused.
TEST(DiscBackend, AnAddressThatCanBeNoDriveIsRefusedBeforeItIsOpened)
{
  const fs::path folder = TestFolder("addresses");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "holiday.iso";
  std::ofstream(file) << "the user's image";
  struct Case
  {
    std::string address;
    std::string path; // what nothing may hold open afterwards
    std::string said; // empty: taken as a drive
  };
  const std::string missing = (folder / "none" / "disc.iso").string();
  const Case cases[] = {
      {file.string(), file.string(),
       "\"" + file.string() +
           "\" is not an optical drive: a file is named as the drive with \"stdio:\" before "
           "its path (writer=stdio:" +
           file.string() + ")"},
      {"/dev/zero", "/dev/zero",
       "\"/dev/zero\" is not an optical drive: a file is named as the drive with \"stdio:\" before its path "
       "(writer=stdio:/dev/zero)"},
      {(folder / "sr9").string(), "", "\"" + (folder / "sr9").string() + "\" does not exist"},
      {"stdio:" + missing, "", "the folder of \"" + missing + "\" does not exist"},
      {"stdio:" + (fs::path(file) / "disc.iso").string(), "",
       "the folder of \"" + (fs::path(file) / "disc.iso").string() + "\" does not exist"},
      {"stdio:" + (folder / "new.iso").string(), "", ""},
      {"stdio:" + file.string(), file.string(), ""},
  };
  TDiscBackend backend(false);
  ASSERT_TRUE(backend.Init("") == BurnInitOkNoDrive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(TDiscBackend::DriveAddressRefusal(c.address), c.said);
    EXPECT_EQ(backend.AddDrive(c.address) != 0, c.said.empty());
    if (!c.path.empty()) {
      EXPECT_EQ(DescriptorsOn(c.path), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(test::ReadBytes(file.string()).size(), 16u) << "the file is unchanged";
}

// A disk named as the drive is the user's as a file is: one that holds a file system is
// written over only when allowed, one the system has mounted never, and a blank one at once.
// A refused disk keeps every byte. Needs root for the loop devices.
TEST(DiscBackend, ADiskNamedAsTheDriveIsWrittenOverOnlyWhenAllowed)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  struct Case
  {
    const char* what;
    const char* mkfs; // the disk is blank without one
    bool mounted;
    bool overwrite;
    TMediaState state; // before the write
    TBurnResult result;
    const char* said; // in the log of a refusal
  };
  const Case cases[] = {
      {"a blank disk", nullptr, false, false, TMediaState::Blank, BR_SUCCESS, nullptr},
      {"a file system", "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0", false, false,
       TMediaState::ErasableData, BR_BAD_DISC,
       "\" holds a file system (ext4): it is kept (overwrite=true lets the disc replace it)"},
      {"a file system, overwriting allowed", "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0",
       false, true, TMediaState::Blank, BR_SUCCESS, nullptr},
      {"a mounted file system, overwriting allowed",
       "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0", true, true, TMediaState::Blank,
       BR_BAD_DISC, "\" is mounted on \""},
  };
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  const fs::path expected = ImageOf(folder, "Holiday", TestFolder() / "expected.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TLoopDisk disk(TestFolder() / "disk.img", 32 << 20, c.mkfs ? c.mkfs : "");
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    const auto before = test::ReadBytes(disk.Image().string());
    if (c.mounted) {
      ASSERT_TRUE(disk.Mount(TestFolder() / "mounted"));
    }

    Rig rig(disk.Device());
    rig.Backend->OverwriteFiles = c.overwrite;
    EXPECT_EQ(rig.Backend->MediaState(), c.state);
    EXPECT_EQ(rig.Backend->MediaType(), 0xffff) << "a file to the window, which asks before replacing it";
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    disk.Unmount();
    const auto after = test::ReadBytes(disk.Image().string());
    if (c.result == BR_SUCCESS) {
      const auto image = test::ReadBytes(expected.string());
      ASSERT_GE(after.size(), image.size());
      EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin())) << "the disk holds the disc";
      continue;
    }
    // Mounting changes the file system's own records; a mounted one still holds it.
    if (!c.mounted) {
      EXPECT_TRUE(after == before) << "the disk is unchanged";
    }
    const int fd = ::open(disk.Image().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(DiskContentsOf(fd).Described(), "a file system (ext4)");
    ::close(fd);
    EXPECT_NE(rig.Log.find("\"" + disk.Device() + c.said), std::string::npos) << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING; }));
  }
}

// A disk another loop device is built on is in use as surely as a mounted one, whether that
// device is mounted or not: it is never written over, even when overwriting is allowed, and
// keeps every byte. Needs root for the loop devices.
TEST(DiscBackend, ADiskUnderAnotherLoopDeviceIsNeverWrittenOver)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (bool mounted : {false, true}) {
    SCOPED_TRACE(mounted ? "the loop device over it is mounted" : "a loop device over it");
    test::TLoopDisk disk(TestFolder() / "under.img", 32 << 20,
                         "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    if (disk.Device().empty()) GTEST_SKIP() << "skipped: no loop device";
    std::string over = test::RunCommand("losetup --find --show '" + disk.Device() + "' 2>/dev/null");
    while (!over.empty() && (over.back() == '\n' || over.back() == ' '))
      over.pop_back();
    if (over.empty()) GTEST_SKIP() << "skipped: no second loop device";
    struct Detach
    {
      std::string device;
      fs::path at;
      ~Detach()
      {
        if (!at.empty()) test::RunCommand("umount '" + at.string() + "' 2>&1");
        test::RunCommand("losetup -d '" + device + "' 2>&1");
      }
    } detach{over, {}};
    if (mounted) {
      const fs::path at = TestFolder() / "over";
      fs::create_directories(at);
      int status = -1;
      test::RunCommand("mount '" + over + "' '" + at.string() + "' 2>&1", &status);
      ASSERT_EQ(status, 0);
      detach.at = at;
    }
    const auto before = test::ReadBytes(disk.Image().string());

    Rig rig(disk.Device());
    rig.Backend->OverwriteFiles = true;
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), BR_BAD_DISC) << rig.Log;
    EXPECT_NE(rig.Log.find("\"" + disk.Device() + "\" is in use by " + over), std::string::npos) << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING; }));
    if (!mounted) {
      EXPECT_TRUE(test::ReadBytes(disk.Image().string()) == before) << "the disk is unchanged";
    }
  }
}

// A disk the system marks read-only, attached so or marked afterwards, is refused at the
// first look with that reason, even when overwriting is allowed: nothing is written to it, and
// the burn never gets as far as its first write. Needs root for the loop devices.
TEST(DiscBackend, AWriteProtectedDiskIsRefusedAtTheFirstLook)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (bool attachedReadOnly : {true, false}) {
    SCOPED_TRACE(attachedReadOnly ? "attached read-only (losetup -r)"
                                  : "marked read-only (blockdev --setro)");
    test::TLoopDisk disk(TestFolder() / "protected.img", 32 << 20, "", attachedReadOnly);
    if (disk.Device().empty()) GTEST_SKIP() << "skipped: no loop device";
    if (!attachedReadOnly) {
      int status = -1;
      test::RunCommand("blockdev --setro '" + disk.Device() + "' 2>&1", &status);
      ASSERT_EQ(status, 0);
    }
    const std::string sysRo = "/sys/block/" + fs::path(disk.Device()).filename().string() + "/ro";
    int marked = 0;
    std::ifstream(sysRo) >> marked;
    EXPECT_EQ(marked, 1) << sysRo;
    const auto before = test::ReadBytes(disk.Image().string());

    Rig rig(disk.Device());
    rig.Backend->OverwriteFiles = true;
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), BR_BAD_DISC) << rig.Log;
    EXPECT_NE(rig.Log.find("\"" + disk.Device() + "\" is write-protected: the disc cannot be written to it"),
              std::string::npos)
        << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING; }));
    EXPECT_TRUE(test::ReadBytes(disk.Image().string()) == before) << "the disk is unchanged";
  }
}

// However a burn onto a disk ends short of the disc, refused at a check, declined by the user,
// stopped or failed by the drive, the back end lets go of the disk at its end, though the
// drive stays chosen: the program holds no descriptor on it, and another process can take it
// for itself at once. Needs root for the loop devices.
TEST(DiscBackend, ABurnThatEndsShortLetsGoOfTheDisk)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  constexpr const char* Ext4 = "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0";
  struct Case
  {
    const char* what;
    const char* mkfs;
    bool readOnly;
    std::function<void(Rig&)> setup;
    TBurnResult result;
  };
  const Case cases[] = {
      {"the disk holds data", Ext4, false, [](Rig&) {}, BR_BAD_DISC},
      {"the disk is write-protected", "", true, [](Rig& r) { r.Backend->OverwriteFiles = true; },
       BR_BAD_DISC},
      {"the user keeps the data", Ext4, false,
       [](Rig& r) {
         r.Backend->AskAboutDiskData = true;
         r.Engine->SetOnQuestion([](const std::string&) { return false; });
       },
       BR_ABORTED},
      {"the user cancels while asked", Ext4, false,
       [](Rig& r) {
         r.Backend->AskAboutDiskData = true;
         r.Engine->SetOnQuestion([&r](const std::string&) {
           r.Engine->Cancel();
           return true;
         });
       },
       BR_ABORTED},
      {"the disc does not fit", "", false,
       [](Rig& r) { r.Backend->FreeSectorsOverride = [](std::int64_t) { return 100; }; }, BR_TOO_BIG},
      {"the drive refuses the disc", "", false,
       [](Rig& r) {
         r.Backend->DriveWriter = [](TLibburnDrive&, const TLibburnWriteRequest&, std::string& refusal) {
           refusal = "not on this disc";
           return TLibburnWriteOutcome::Refused;
         };
       },
       BR_UNSUITABLE_MEDIA},
      {"the write fails", "", false,
       [](Rig& r) {
         r.Backend->DriveWriter = [](TLibburnDrive&, const TLibburnWriteRequest&, std::string&) {
           return TLibburnWriteOutcome::WriteError;
         };
       },
       BR_WRITE_ERROR},
  };
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TLoopDisk disk(TestFolder() / "short.img", 32 << 20, c.mkfs, c.readOnly);
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    Rig rig(disk.Device());
    c.setup(rig);
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    EXPECT_EQ(DescriptorsOn(disk.Device()), std::vector<std::string>{});
    EXPECT_TRUE(AnotherProcessTakesTheDisk(disk.Device()));
    EXPECT_EQ(rig.Backend->ChosenAddress(), "stdio:" + disk.Device());
  }
}

// The disk is held from its check to the end of the write: what comes to use it while the
// user is asked about the data on it is seen, whatever the answer. A process that opens it,
// or writes to it and is gone, stops the burn before its first byte, and the disk keeps what
// it holds; the system cannot mount it meanwhile, and the disc goes on it as the user said.
// Needs root for the loop device.
TEST(DiscBackend, ADiskIsHeldFromItsCheckToTheEndOfTheWrite)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  enum class TMeanwhile
  {
    Opened,
    Written,
    Mounted,
  };
  struct Case
  {
    const char* what;
    TMeanwhile meanwhile;
    TBurnResult result;
  };
  const Case cases[] = {
      {"a process opens the disk while the user is asked", TMeanwhile::Opened, BR_BAD_DISC},
      {"a process writes to it and ends while the user is asked", TMeanwhile::Written, BR_BAD_DISC},
      {"the system tries to mount it while the user is asked", TMeanwhile::Mounted, BR_SUCCESS},
  };
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  const fs::path expected = ImageOf(folder, "Holiday", TestFolder() / "expected.iso");
  const fs::path mnt = TestFolder() / "mnt";
  constexpr off_t WrittenAt = 5 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TLoopDisk disk(TestFolder() / "asked.img", 32 << 20,
                         "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    auto before = test::ReadBytes(disk.Image().string());

    Rig rig(disk.Device());
    rig.Backend->AskAboutDiskData = true;
    std::optional<test::TDiskHolder> holder;
    std::string asked;
    int mounted = -1;
    rig.Engine->SetOnQuestion([&](const std::string& question) {
      asked = question;
      switch (c.meanwhile) {
      case TMeanwhile::Opened:
        holder.emplace(disk.Device());
        break;
      case TMeanwhile::Written:
        test::RunCommand("printf x | dd of='" + disk.Device() + "' bs=1 seek=" + std::to_string(WrittenAt) +
                         " conv=notrunc,fsync 2>&1");
        before[std::size_t(WrittenAt)] = 'x';
        break;
      case TMeanwhile::Mounted:
        fs::create_directories(mnt);
        test::RunCommand("mount '" + disk.Device() + "' '" + mnt.string() + "' 2>&1", &mounted);
        break;
      }
      return true;
    });
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), c.result) << rig.Log;
    if (mounted == 0) test::RunCommand("umount '" + mnt.string() + "' 2>&1");
    EXPECT_NE(asked.find("holds a file system (ext4)"), std::string::npos) << asked;
    const auto after = test::ReadBytes(disk.Image().string());
    switch (c.meanwhile) {
    case TMeanwhile::Opened:
      ASSERT_TRUE(holder && holder->Pid() > 0);
      EXPECT_NE(rig.Log.find("\"" + disk.Device() + "\" is held open by sleep (process " +
                             std::to_string(holder->Pid()) + ")"),
                std::string::npos)
          << rig.Log;
      break;
    case TMeanwhile::Written:
      EXPECT_NE(
          rig.Log.find("\"" + disk.Device() + "\" was written to by another process since it was looked at"),
          std::string::npos)
          << rig.Log;
      break;
    case TMeanwhile::Mounted:
      EXPECT_NE(mounted, 0) << "mounted while the burn held the disk";
      break;
    }
    if (c.result != BR_SUCCESS) {
      EXPECT_TRUE(after == before) << "the disk holds what it held before the burn";
      continue;
    }
    const auto image = test::ReadBytes(expected.string());
    ASSERT_GE(after.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin())) << "the disk holds the disc";
  }
}

// A disk named through a link (as /dev/disk/by-id names a stick) is written where the link led
// when it was looked at: the write goes through the descriptor held since the first look, never
// through the link again. A link moved to another disk once the disk was looked at for the last
// time changes nothing: the disk looked at takes the disc, the other keeps every byte, and the
// log says where the disc is. Needs root for the loop devices.
TEST(DiscBackend, ADiskNamedThroughALinkIsWrittenWhereTheLinkLedWhenLookedAt)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  const fs::path expected = ImageOf(folder, "Holiday", TestFolder() / "expected.iso");
  test::TLoopDisk checked(TestFolder() / "checked.img", 32 << 20);
  test::TLoopDisk other(TestFolder() / "other.img", 32 << 20,
                        "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
  ASSERT_FALSE(checked.Device().empty() || other.Device().empty()) << "no loop device";
  const auto otherBefore = test::ReadBytes(other.Image().string());
  const fs::path link = TestFolder() / "stick";
  fs::remove(link);
  fs::create_symlink(checked.Device(), link);

  Rig rig(link);
  bool moved = false;
  rig.Backend->DriveWriter = [&](TLibburnDrive& drive, const TLibburnWriteRequest& request,
                                 std::string& refusal) {
    const fs::path next = TestFolder() / "stick.next";
    fs::remove(next);
    fs::create_symlink(other.Device(), next);
    fs::rename(next, link);
    moved = true;
    const TLibburnWriteOutcome outcome = drive.Write(request);
    refusal = drive.Refusal();
    return outcome;
  };
  rig.Engine->AsyncStart(folder, "Holiday");
  EXPECT_EQ(rig.Finish(), BR_SUCCESS) << rig.Log;
  ASSERT_TRUE(moved);
  const auto image = test::ReadBytes(expected.string());
  const auto written = test::ReadBytes(checked.Image().string());
  ASSERT_GE(written.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin())) << "the disk looked at holds the disc";
  EXPECT_TRUE(test::ReadBytes(other.Image().string()) == otherBefore) << "the other disk is unchanged";
  EXPECT_NE(rig.Log.find("\"" + link.string() + "\" leads elsewhere now: the disc is on " + checked.Device() +
                         ", the disk it led to when it was looked at"),
            std::string::npos)
      << rig.Log;
}

// A process of the test's own that maps a disk shared, closes its descriptor, writes a byte
// through the map and keeps it until the test lets it go.
class TDiskMapper
{
public:
  TDiskMapper(const std::string& device, off_t at)
  {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      const int fd = ::open(device.c_str(), O_RDWR);
      void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) ::_exit(1);
      ::close(fd);
      static_cast<volatile char*>(map)[at] = 'x';
      (void)!::write(ready[1], "r", 1);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n != 1) LetGo();
  }
  ~TDiskMapper() { LetGo(); }
  TDiskMapper(const TDiskMapper&) = delete;
  TDiskMapper& operator=(const TDiskMapper&) = delete;
  pid_t Pid() const { return FPid; }

private:
  void LetGo()
  {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
  pid_t FPid = -1;
};

// Gives a loop disk of bytes its one partition, from sector 2048 to its end, as `partx --add`
// does: the system then has a node for it.
bool AddPartition(const std::string& device, std::uint32_t bytes)
{
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  loop_info64 info{};
  bool done = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
  info.lo_flags |= LO_FLAGS_PARTSCAN;
  done = done && ::ioctl(fd, LOOP_SET_STATUS64, &info) == 0;
  blkpg_partition partition{};
  partition.start = 2048 * 512;
  partition.length = bytes - partition.start;
  partition.pno = 1;
  blkpg_ioctl_arg arg{};
  arg.op = BLKPG_ADD_PARTITION;
  arg.datalen = sizeof partition;
  arg.data = &partition;
  done = done && ::ioctl(fd, BLKPG, &arg) == 0;
  ::close(fd);
  return done;
}

// A DOS partition table with one partition from sector 2048 to the end of a disk of bytes.
std::vector<char> PartitionTable(std::uint32_t bytes)
{
  std::vector<char> sector(512, 0);
  char* entry = sector.data() + 446;
  entry[4] = char(0x83);
  const std::uint32_t start = 2048, count = bytes / 512 - start;
  std::memcpy(entry + 8, &start, 4);
  std::memcpy(entry + 12, &count, 4);
  sector[510] = char(0x55);
  sector[511] = char(0xaa);
  return sector;
}

// What writes to the disk without the named node knowing is seen all the same. A process that
// maps the disk shared and closes its descriptor holds it, and may write into the disc at any
// time: the disk is never written over, even when overwriting is allowed. A byte written
// through another node of the disk (one made with mknod, a partition's) while the user is asked
// stops the burn before its first byte, and the disk keeps what it holds. Needs root for the
// loop devices.
TEST(DiscBackend, WhatWritesToADiskThroughAnotherWayIsSeen)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  enum class TWay
  {
    Mapped,
    OwnNode,
    PartitionNode,
  };
  struct Case
  {
    const char* what;
    TWay way;
  };
  const Case cases[] = {
      {"a process maps the disk shared, closes its descriptor and writes through the map", TWay::Mapped},
      {"a byte written through a node made with mknod while the user is asked", TWay::OwnNode},
      {"a byte written through the partition's node while the user is asked", TWay::PartitionNode},
  };
  constexpr std::uint32_t Bytes = 32 << 20;
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TLoopDisk disk(TestFolder() / "ways.img", Bytes,
                         c.way == TWay::OwnNode ? "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0"
                                                : "");
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    std::string partition;
    if (c.way == TWay::PartitionNode) {
      const std::vector<char> table = PartitionTable(Bytes);
      const int fd = ::open(disk.Device().c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, table.data(), table.size(), 0), ssize_t(table.size()));
      ::fsync(fd);
      ::close(fd);
      ASSERT_TRUE(AddPartition(disk.Device(), Bytes)) << std::strerror(errno);
      partition = disk.Device() + "p1";
      ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(partition); }, 10000)) << partition;
    }
    auto before = test::ReadBytes(disk.Image().string());
    std::optional<TDiskMapper> mapper;
    if (c.way == TWay::Mapped) {
      mapper.emplace(disk.Device(), 100);
      ASSERT_GT(mapper->Pid(), 0);
    }

    Rig rig(disk.Device());
    rig.Backend->OverwriteFiles = c.way == TWay::Mapped;
    rig.Backend->AskAboutDiskData = true;
    constexpr off_t At = 5 << 20;
    rig.Engine->SetOnQuestion([&](const std::string&) {
      const fs::path node = TestFolder() / "node";
      if (c.way == TWay::OwnNode) {
        fs::remove(node);
        struct stat st
        {
        };
        EXPECT_EQ(::stat(disk.Device().c_str(), &st), 0);
        EXPECT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev), 0);
      }
      const std::string through = c.way == TWay::OwnNode ? node.string() : partition;
      test::RunCommand("printf x | dd of='" + through + "' bs=1 seek=" + std::to_string(At) +
                       " conv=notrunc 2>&1");
      before[std::size_t(At + (c.way == TWay::PartitionNode ? 2048 * 512 : 0))] = 'x';
      return true;
    });
    rig.Engine->AsyncStart(folder, "Holiday");
    EXPECT_EQ(rig.Finish(), BR_BAD_DISC) << rig.Log;
    EXPECT_TRUE(std::none_of(rig.Events.begin(), rig.Events.end(),
                             [](const Notified& n) { return n.Type == BE_WRITING && n.Data > 0; }));
    if (c.way == TWay::Mapped) {
      EXPECT_NE(rig.Log.find("\"" + disk.Device() + "\" is held open by "), std::string::npos) << rig.Log;
      EXPECT_NE(rig.Log.find("(process " + std::to_string(mapper->Pid()) + ")"), std::string::npos)
          << rig.Log;
      continue;
    }
    EXPECT_NE(
        rig.Log.find("\"" + disk.Device() + "\" was written to by another process since it was looked at"),
        std::string::npos)
        << rig.Log;
    EXPECT_TRUE(test::ReadBytes(disk.Image().string()) == before)
        << "the disk holds what it held, and the byte";
  }
}

// Whether this process has the file at path open for writing.
bool OpenForWriting(const fs::path& path)
{
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string key, value; info >> key >> value;)
      if (key == "flags:" && (std::stoul(value, nullptr, 8) & O_ACCMODE) != O_RDONLY) return true;
  }
  return false;
}

// The name of the drive's file must still lead to the file the disc went into once the
// write ends: a FIFO put in its place while the write runs leaves no file holding the disc,
// and the burn fails, naming it, whether the write made the file or found it there.
TEST(DiscBackend, AFileReplacedDuringTheWriteFailsTheBurn)
{
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an empty file that was there" : "a file the write made");
    const fs::path tray = TestFolder(existed ? "existed" : "made");
    fs::create_directories(tray);
    const fs::path target = tray / "drive.iso";
    if (existed) std::ofstream(target).close();
    Rig rig(target);
    rig.Engine->AsyncStart(folder, "Holiday");
    rig.Engine->HoldWrite(true); // nothing reaches the file until the FIFO is in place
    ASSERT_TRUE(test::WaitUntil([&] { return OpenForWriting(target); })) << rig.Log;
    ASSERT_EQ(::mkfifo((tray / "fifo").c_str(), 0600), 0);
    fs::rename(tray / "fifo", target);
    rig.Engine->HoldWrite(false);
    EXPECT_EQ(rig.Finish(), BR_WRITE_ERROR) << rig.Log;
    EXPECT_NE(rig.Log.find("\"" + target.string() + "\" was replaced while the disc was written to it"),
              std::string::npos)
        << rig.Log;
    EXPECT_EQ(fs::status(target).type(), fs::file_type::fifo) << "what the user put there stays";
  }
}

// Whether a thread of this process waits in the open of a FIFO for its other end.
bool AThreadWaitsOnAFifo()
{
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    std::getline(wchan, where);
    if (where == "wait_for_partner") return true;
  }
  return false;
}

// A drive's file that was a FIFO when the drive was opened is written as a stream, whose open
// waits for a reader. Should a FIFO stand there again once the check found a plain file, that
// open waits for a reader that never comes, and a cancel still ends the write, whether it
// comes before that open or while it waits.
TEST(DiscBackend, ACancelEndsAWriteWaitingOnAFifo)
{
  ::signal(SIGPIPE, SIG_IGN); // as the program does: a write nobody reads fails, it does not kill
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "cancelled before the open" : "cancelled while the open waits");
    const fs::path target = TestFolder() / (early ? "early.img" : "waiting.img");
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    Rig rig(target);
    fs::remove(target);
    std::ofstream{target};
    // Asked for the room left, after the checks and before the first byte.
    rig.Backend->FreeSectorsOverride = [&](std::int64_t) {
      fs::remove(target);
      EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0);
      return std::int64_t(DualLayerSectors);
    };
    if (early)
      rig.OnEvent = [&](std::uint32_t type, std::uint32_t) {
        if (type == BE_WRITING) rig.Engine->Cancel();
      };
    rig.Engine->AsyncStart(folder, "Holiday");
    if (!early) {
      // The cancel comes once the open waits; should the kernel not tell, it comes anyway.
      for (int look = 0; look < 3000 && !AThreadWaitsOnAFifo(); ++look)
        rig.Owner.RunUntil([] { return false; }, 10);
      rig.Engine->Cancel();
    }
    const std::uint32_t result = rig.Finish();
    EXPECT_TRUE(result == BR_ABORTED || result == BR_WRITE_ERROR) << result << "\n" << rig.Log;
  }
}

// A drive whose file can grow no further (a file-size limit, as ulimit -f sets, below the
// disc) fails the burn as a write error, the drive's own messages logged on the way.
TEST(DiscBackend, DriveThatCannotWriteFailsTheBurn)
{
  ::signal(SIGXFSZ, SIG_IGN); // as the program does: the write fails, the process goes on
  Rig rig(TestFolder() / "drive.iso");
  // The disc is made before the limit, which its makers would inherit.
  const std::string folder = fs::path(test::NtscDvd()).parent_path().string();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limit = before;
  limit.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  rig.Engine->AsyncStart(folder, "x");
  const std::uint32_t result = rig.Finish();
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(result, BR_WRITE_ERROR) << rig.Log;
  EXPECT_NE(rig.Log.find("could not be written"), std::string::npos) << rig.Log;
  // libburn's summary comes in the program's words, which the string tables translate.
  EXPECT_EQ(rig.Log.find("Burn run failed"), std::string::npos) << rig.Log;
  EXPECT_NE(rig.Log.find("The drive could not complete the write"), std::string::npos) << rig.Log;
  EXPECT_NE(rig.Log.find("File too large"), std::string::npos) << "libburn's own message: " << rig.Log;
}

// A copy of the PAL disc grown to a gigabyte: a burn of it lasts long enough to be aborted
// on the way.
std::string LargeDisc()
{
  std::string disc = CopyOfDisc(test::PalDvd());
  test::GrowTitleVob(disc, 1LL << 30);
  return disc;
}

TEST(DiscBackend, AbortStopsTheBurn)
{
  const fs::path target = TestFolder() / "drive.iso";
  const std::string disc = LargeDisc();
  Rig rig(target);
  rig.OnEvent = [&](std::uint32_t type, std::uint32_t data) {
    if (type == BE_WRITING && data > 0) rig.Engine->Cancel();
  };
  rig.Engine->AsyncStart(disc, "Large");
  EXPECT_EQ(rig.Finish(), BR_ABORTED) << rig.Log;
  EXPECT_FALSE(fs::exists(target)) << "the file the aborted burn made stays";
}

// A cancel that comes on the way stops the write long before its end, to a pseudo drive and
// to the image file alike, held or not: the end is "aborted", never a success, and only a
// file this write made goes (a file that was there before stays, short of the image). The
// cancel is given on the back end's own thread at the first progress, so the write is
// surely on its way when it comes.
TEST(DiscBackend, CancelStopsTheWriteAndRemovesOnlyWhatItMade)
{
  const fs::path source = TestFolder() / "big.iso";
  constexpr std::uintmax_t Size = std::uintmax_t(2) << 30;
  if (!fs::exists(source)) {
    std::ofstream(source).put('x');
    fs::resize_file(source, Size); // sparse: nothing of it is read from the disk
  }
  struct Case
  {
    const char* name;
    bool drive;    // a stdio pseudo drive, else the image file
    bool existing; // the drive's file is there (empty) before the write
    bool held;     // held first, as while the user is asked
  };
  for (const Case c :
       {Case{"new drive file", true, false, false}, Case{"existing drive file", true, true, false},
        Case{"held drive", true, false, true}, Case{"image file", false, false, false},
        Case{"held image file", false, false, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path target = TestFolder() / (std::string(c.name) + ".img");
    fs::remove(target);
    if (c.existing) std::ofstream{target};
    std::mutex lock;
    std::condition_variable ended;
    std::optional<std::uint32_t> result;
    bool cancelled = false;
    auto backend = std::make_unique<TDiscBackend>(false);
    TDiscBackend* b = backend.get();
    TBurningEngine engine(std::move(backend), ""); // events on the back end's threads
    engine.SetOnNotify([&](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t data) {
      if (type == BE_WRITING && data > 0 && !cancelled) {
        cancelled = true;
        if (c.held) {
          engine.HoldWrite(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        engine.Cancel();
      }
      if (type == BE_DONE) {
        std::lock_guard g(lock);
        result = data;
        ended.notify_all();
      }
    });
    if (c.drive) {
      const int letter = b->AddDrive("stdio:" + target.string());
      ASSERT_NE(letter, 0);
      ASSERT_TRUE(engine.SetWriterByDosDevice(letter));
    } else {
      ASSERT_TRUE(engine.SetWriterByDosDevice('@'));
      engine.SetIsoPath(target.string());
    }
    engine.AsyncISOStart(source.string());
    std::unique_lock g(lock);
    ASSERT_TRUE(ended.wait_for(g, std::chrono::minutes(5), [&] { return result.has_value(); }));
    EXPECT_EQ(*result, BR_ABORTED);
    EXPECT_TRUE(cancelled);
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    if (c.existing)
      EXPECT_LT(fs::file_size(target), Size) << "the file that was there stays";
    else
      EXPECT_FALSE(fs::exists(target)) << "the file the write made goes";
    engine.HoldWrite(false);
  }
}

// ---- polling --------------------------------------------------------------------------

using namespace std::chrono_literals;

std::vector<std::uint32_t> TypesOf(const std::vector<Notified>& events)
{
  std::vector<std::uint32_t> types;
  for (const auto& e : events)
    types.push_back(e.Type);
  return types;
}

// The drive's file folder stands in for the disc: taking it away empties the drive, putting
// it back is a new medium, read and then reported; the engine's write permission follows.
TEST(DiscBackend, PollingReportsAMediumThatGoesAndComes)
{
  const fs::path tray = TestFolder() / "tray";
  fs::remove_all(tray);
  fs::create_directories(tray);
  Rig rig(tray / "disc.iso");
  rig.Backend->PollInterval = 10ms;
  rig.Backend->DeviceLister = [] { return std::vector<std::string>{"/dev/sr0"}; };
  auto waitFor = [&](std::uint32_t type) {
    return rig.Owner.RunUntil([&] {
      return std::any_of(rig.Events.begin(), rig.Events.end(), [&](auto& e) { return e.Type == type; });
    });
  };

  rig.Engine->SetEnablePolling(true);
  EXPECT_TRUE(rig.Backend->Option(TBurnOption::EnablePolling));
  ASSERT_TRUE(waitFor(BE_MEDIA_PRESENT));
  EXPECT_TRUE(rig.Engine->WriteAllowed());
  rig.Owner.RunUntil([] { return false; }, 100);
  EXPECT_EQ(TypesOf(rig.Events), std::vector<std::uint32_t>{BE_MEDIA_PRESENT})
      << "an unchanged medium is told once";

  rig.Events.clear();
  fs::remove_all(tray);
  ASSERT_TRUE(waitFor(BE_NO_MEDIA)) << rig.Log;
  EXPECT_EQ(TypesOf(rig.Events), std::vector<std::uint32_t>{BE_NO_MEDIA});
  EXPECT_FALSE(rig.Engine->WriteAllowed());
  EXPECT_EQ(rig.Backend->MediaState(), TMediaState::NoMedium);

  rig.Events.clear();
  fs::create_directories(tray);
  ASSERT_TRUE(waitFor(BE_MEDIA_PRESENT)) << rig.Log;
  EXPECT_EQ(TypesOf(rig.Events), (std::vector<std::uint32_t>{BE_READING_MEDIA, BE_MEDIA_PRESENT}));
  EXPECT_TRUE(rig.Engine->WriteAllowed());

  rig.Engine->SetEnablePolling(false);
  EXPECT_FALSE(rig.Backend->Option(TBurnOption::EnablePolling));
  rig.Events.clear();
  fs::remove_all(tray);
  rig.Owner.RunUntil([] { return false; }, 100);
  EXPECT_TRUE(rig.Events.empty()) << "polling went on after it was turned off";
}

// Drives coming and going are counted whichever writer is chosen, the image file included.
TEST(DiscBackend, PollingReportsTheNumberOfDevices)
{
  Rig rig(TestFolder() / "drive.iso");
  std::atomic<int> devices{1};
  std::atomic<int> looks{0};
  rig.Backend->PollInterval = 10ms;
  rig.Backend->DeviceLister = [&] {
    ++looks;
    return std::vector<std::string>(std::size_t(devices.load()), "/dev/sr0");
  };
  ASSERT_TRUE(rig.Engine->SetWriterByDosDevice('@'));
  // The poller's first look is its baseline: the devices change only after a second one.
  const int before = looks;
  rig.Engine->SetEnablePolling(true);
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return looks >= before + 2; }));
  auto changes = [&] {
    std::vector<std::uint32_t> counts;
    for (const auto& e : rig.Events)
      if (e.Type == BE_DEVICES_CHANGED) counts.push_back(e.Data);
    return counts;
  };
  EXPECT_TRUE(changes().empty()) << "nothing changed yet";

  devices = 2;
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return changes().size() == 1; }));
  devices = 0;
  ASSERT_TRUE(rig.Owner.RunUntil([&] { return changes().size() == 2; }));
  EXPECT_EQ(changes(), (std::vector<std::uint32_t>{2, 0}));
}

// Where drives are scanned for, the writer list follows the devices: new ones are added,
// those gone are dropped, the chosen one only once another is chosen; a drive named by the
// caller stays whatever the devices do.
TEST(DiscBackend, WriterListFollowsTheDevices)
{
  const std::string a = "stdio:" + (TestFolder() / "a.iso").string();
  const std::string b = "stdio:" + (TestFolder() / "b.iso").string();
  const std::string named = "stdio:" + (TestFolder() / "named.iso").string();
  std::mutex lock;
  std::vector<std::string> devices;
  std::atomic<int> changes{0};
  std::atomic<std::uint32_t> count{0};
  std::atomic<int> looks{0};
  TDiscBackend backend(true);
  backend.PollInterval = 5ms;
  backend.DeviceLister = [&] {
    ++looks;
    std::lock_guard guard(lock);
    return devices;
  };
  backend.RegisterCallback([&](const TBurnEvent& e) {
    if (e.Type == BE_DEVICES_CHANGED) count = e.Data, ++changes;
  });
  const int init = backend.Init("");
  ASSERT_TRUE(init == BurnInitOk || init == BurnInitOkNoDrive);
  ASSERT_NE(backend.AddDrive(named), 0);
  auto listed = [&](const std::string& address) {
    for (int i = 0; i < backend.WriterCount(); ++i)
      if (backend.WriterName(i) == "File " + address.substr(6)) return backend.WriterDevice(i);
    return 0;
  };
  auto devicesAre = [&](std::vector<std::string> now, int change) {
    {
      std::lock_guard guard(lock);
      devices = std::move(now);
    }
    test::WaitUntil([&] { return changes >= change; });
    return changes == change;
  };
  // The poller's first look is its baseline: the devices change only after it.
  const int before = looks;
  backend.SetOption(TBurnOption::EnablePolling, true);
  ASSERT_TRUE(test::WaitUntil([&] { return looks >= before + 2; }));

  ASSERT_TRUE(devicesAre({a, b}, 1));
  EXPECT_EQ(count, 2u);
  EXPECT_NE(listed(a), 0);
  const int letterB = listed(b);
  ASSERT_NE(letterB, 0);
  ASSERT_TRUE(backend.SetWriterByDevice(letterB));

  ASSERT_TRUE(devicesAre({b}, 2));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(listed(a), 0);
  EXPECT_EQ(listed(b), letterB);

  ASSERT_TRUE(devicesAre({}, 3));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(listed(b), letterB) << "the chosen drive went while chosen";
  backend.SetWriter(0);
  EXPECT_EQ(listed(b), 0);
  EXPECT_NE(listed(named), 0);
}

// The poller never looks at the drive while a burn has it: the device list stands for its
// look, and is taken again once the burn is over.
TEST(DiscBackend, PollingLeavesARunningBurnAlone)
{
  const std::string disc = LargeDisc();
  Rig rig(TestFolder() / "drive.iso");
  std::atomic<bool> lookedWhileWriting{false};
  std::atomic<int> looks{0};
  rig.Backend->PollInterval = 5ms;
  rig.Backend->DeviceLister = [&] {
    if (rig.Backend->WriteStatus() != 0) lookedWhileWriting = true;
    return std::vector<std::string>(std::size_t(++looks % 3), "/dev/sr0");
  };
  rig.Engine->SetEnablePolling(true);
  const auto start = std::chrono::steady_clock::now();
  rig.OnEvent = [&](std::uint32_t type, std::uint32_t) {
    if (type == BE_WRITING && std::chrono::steady_clock::now() - start > 300ms) rig.Engine->Cancel();
  };
  rig.Engine->AsyncStart(disc, "Large");
  const std::uint32_t result = rig.Finish();
  EXPECT_TRUE(result == BR_ABORTED || result == BR_SUCCESS) << result << rig.Log;
  EXPECT_FALSE(lookedWhileWriting);
  const int after = looks;
  EXPECT_TRUE(rig.Owner.RunUntil([&] { return looks > after + 2; })) << "polling did not resume";
}

// Once polling is off or the back end freed, no event follows; a handler on the poller
// itself may turn it off without waiting for itself.
TEST(DiscBackend, PollingStopsForGood)
{
  enum class Stop
  {
    Option,
    Free,
    FromHandler
  };
  for (Stop stop : {Stop::Option, Stop::Free, Stop::FromHandler}) {
    SCOPED_TRACE(int(stop));
    TDiscBackend backend(false);
    ASSERT_EQ(backend.Init(""), BurnInitOkNoDrive);
    std::atomic<int> events{0}, counted{0};
    backend.PollInterval = 1ms;
    // A change at every look.
    backend.DeviceLister = [&] { return std::vector<std::string>(std::size_t(++counted % 2 + 1), "x"); };
    backend.RegisterCallback([&](const TBurnEvent& e) {
      if (e.Type != BE_DEVICES_CHANGED) return;
      if (++events == 3 && stop == Stop::FromHandler) backend.SetOption(TBurnOption::EnablePolling, false);
    });
    backend.SetOption(TBurnOption::EnablePolling, true);
    ASSERT_TRUE(test::WaitUntil([&] { return events >= 3; }));
    if (stop == Stop::Option) backend.SetOption(TBurnOption::EnablePolling, false);
    if (stop == Stop::Free) backend.Free();
    if (stop == Stop::FromHandler) std::this_thread::sleep_for(20ms); // the poller ends on its own
    const int seen = events;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events, seen);
    EXPECT_FALSE(backend.Option(TBurnOption::EnablePolling));
  }
}

} // namespace
} // namespace qv
