/*
 * Exercises the libburn wrapper mostly through pseudo drives: an address of "stdio:" and a path
 * makes a file stand in for the disc, so no hardware is needed. A write test builds an image with
 * PatternedImage, wraps it with PullFrom into a request, hands that to Write and reads the target
 * back with ReadFile to compare. The request's callbacks refer to locals of the test, which must
 * therefore last until Write has returned. Other tests feed made-up status codes, speed lists and
 * device folders to the wrapper's free functions.
 */
#include "burn/libburn_drives.h"

#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <libburn/libburn.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace burn;
using test::TestFolder;

// Sector i carries its number in every byte pair, so a shifted or lost sector shows.
std::vector<std::uint8_t> PatternedImage(std::size_t sectors)
{
  // Even bytes hold the low byte of the sector number, odd ones the next byte mixed with the low
  // seven bits of the position. Sector 300 starts at byte 614400 with 300 & 0xff = 44, followed by
  // 1 ^ 1 = 0.
  std::vector<std::uint8_t> image(sectors * 2048);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i % 2 == 0 ? (i / 2048) & 0xff : ((i / 2048) >> 8) ^ (i & 0x7f));
  return image;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects log lines under a mutex, so the sink may be called from more than one thread. The sink
// keeps a pointer to this object, which must outlive whatever holds the sink.
struct TCollectedLog
{
  std::mutex Mutex;
  std::vector<std::string> Lines;
  TLibburnLogSink Sink()
  {
    return [this](const std::string& line) {
      std::lock_guard lock(Mutex);
      Lines.push_back(line);
    };
  }
};

// Both arguments are captured by reference, so they must outlive the request and its copies. The
// offset moves on with each pull and tells the test how much was consumed. The copy has no bounds
// check of its own: the pulls together must not ask for more than Bytes.
TLibburnWriteRequest PullFrom(const std::vector<std::uint8_t>& image, std::size_t& offset)
{
  TLibburnWriteRequest request;
  request.Bytes = image.size();
  request.Pull = [&image, &offset](std::span<std::uint8_t> out) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    offset += out.size();
    return true;
  };
  return request;
}

// The erasable flag decides the result for full and appendable discs, and makes no difference for
// a blank one: a full disc is ErasableData when it can be erased and Closed when it cannot.
TEST(LibburnDrivesTest, DiscStatusMapsToMediaState)
{
  struct TCase
  {
    int Status;
    bool Erasable;
    TMediaState Expected;
  };
  const TCase cases[] = {
      {BURN_DISC_BLANK, false, TMediaState::Blank},
      {BURN_DISC_BLANK, true, TMediaState::Blank}, // a blank rewritable needs no erase
      {BURN_DISC_FULL, true, TMediaState::ErasableData},
      {BURN_DISC_APPENDABLE, true, TMediaState::ErasableData},
      {BURN_DISC_FULL, false, TMediaState::Closed},
      {BURN_DISC_APPENDABLE, false, TMediaState::Appendable},
      {BURN_DISC_EMPTY, false, TMediaState::NoMedium},
      {BURN_DISC_UNSUITABLE, false, TMediaState::Unsuitable},
      {BURN_DISC_UNREADY, false, TMediaState::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LibburnMediaState(c.Status, c.Erasable), c.Expected) << c.Status << " " << c.Erasable;

  EXPECT_EQ(LibburnSeverityPrefix("FATAL"), "Critical error: ");
  EXPECT_EQ(LibburnSeverityPrefix("ABORT"), "Critical error: ");
  EXPECT_EQ(LibburnSeverityPrefix("FAILURE"), "Error: ");
  EXPECT_EQ(LibburnSeverityPrefix("SORRY"), "Error: ");
  EXPECT_EQ(LibburnSeverityPrefix("WARNING"), "Warning: ");
  EXPECT_EQ(LibburnSeverityPrefix("NOTE"), "Info: ");
}

// A drive may list its speeds with repeats (one per rotation mode) and invalid zeros: the
// program sees each speed once, in the drive's order (the engine puts the fastest first).
TEST(LibburnDrivesTest, WriteSpeedsAreListedOnceEach)
{
  struct Case
  {
    std::vector<int> reported;
    std::vector<int> listed;
  };
  const Case cases[] = {
      {{5540, 11080, 22160}, {5540, 11080, 22160}},
      {{22160, 11080, 5540}, {22160, 11080, 5540}},
      {{11080, 22160, 0, 5540, 22160}, {11080, 22160, 5540}},
      {{5540, 5540, 22160, -1, 11080}, {5540, 22160, 11080}},
  };
  for (const Case& c : cases) {
    // Sized once up front: the nodes point at each other inside the vector, so growing it later
    // would leave the links dangling.
    std::vector<burn_speed_descriptor> list(c.reported.size());
    for (std::size_t i = 0; i < c.reported.size(); ++i) {
      list[i].write_speed = c.reported[i];
      // Builds the doubly linked list by hand, with null at both ends. For 11080, 22160, 0, 5540,
      // 22160 the walk has to drop the zero and the second 22160, leaving 11080, 22160, 5540.
      list[i].prev = i > 0 ? &list[i - 1] : nullptr;
      list[i].next = i + 1 < c.reported.size() ? &list[i + 1] : nullptr;
    }
    EXPECT_EQ(WriteSpeedsOf(list.data()), c.listed) << testing::PrintToString(c.reported);
  }
  EXPECT_TRUE(WriteSpeedsOf(nullptr).empty());
}

TEST(LibburnDrivesTest, PseudoDriveOnAFreshFileIsBlankWithRoom)
{
  TLibburnDrives drives;
  ASSERT_TRUE(drives.Initialised());
  TLibburnDrives second; // the library is shared, not initialised twice
  ASSERT_TRUE(second.Initialised());

  // With no real drive present the loop body does not run, so the test passes on such a machine
  // too.
  for (const auto& found : drives.Scan()) // real drives, if any, are listed and let go
    EXPECT_FALSE(found.Address.empty());

  const auto target = TestFolder() / "disc.iso";
  auto drive = drives.Open("stdio:" + target.string());
  ASSERT_TRUE(drive);
  EXPECT_TRUE(drive->IsPseudoDrive());
  EXPECT_FALSE(drive->SupportsTray());
  EXPECT_EQ(drive->ProfileNumber(), 0xffff);
  EXPECT_FALSE(drive->ProfileName().empty());
  EXPECT_EQ(drive->MediaState(), TMediaState::Blank);
  EXPECT_GT(drive->FreeSectors(), 1000);
  EXPECT_TRUE(drive->PrepareForWriting({})); // nothing to erase on a blank file
  EXPECT_TRUE(drives.Scan().empty()) << "no scan while a drive is held";
}

// A pseudo drive's medium is its file's folder: gone, the drive is empty; back, it is blank.
TEST(LibburnDrivesTest, PseudoDriveLosesItsMediumWithItsFolder)
{
  TLibburnDrives drives;
  const auto tray = TestFolder() / "tray";
  fs::create_directories(tray);
  auto drive = drives.Open("stdio:" + (tray / "disc.iso").string());
  ASSERT_TRUE(drive);
  fs::remove_all(tray);
  // Reassess succeeds even though the folder is gone: a missing medium is a state to report, not a
  // failure of the call.
  EXPECT_TRUE(drive->Reassess());
  EXPECT_EQ(drive->MediaState(), TMediaState::NoMedium);
  fs::create_directories(tray);
  // No Reassess comes before this one, so MediaState itself has to notice that the folder is back.
  EXPECT_EQ(drive->MediaState(), TMediaState::Blank);
}

// The entries are ordinary files and one folder, so the name decides: "sr" followed by digits and
// nothing else. The result is in text order, which puts sr12 before sr9, and a missing folder
// gives an empty list.
TEST(LibburnDrivesTest, ListsOpticalDeviceNodesOnly)
{
  const auto dev = TestFolder() / "dev";
  fs::create_directories(dev / "sr9");
  for (const char* name : {"sr1", "sr0", "sr12", "sr", "srx", "sr1a", "sda", "scd0"})
    std::ofstream(dev / name).put('x');
  const std::string d = dev.string() + "/";
  EXPECT_EQ(OpticalDeviceNodes(dev.string()),
            (std::vector<std::string>{d + "sr0", d + "sr1", d + "sr12", d + "sr9"}));
  EXPECT_TRUE(OpticalDeviceNodes((dev / "missing").string()).empty());
}

TEST(LibburnDrivesTest, StreamedImageLandsByteIdenticalWithRisingProgress)
{
  const auto image = PatternedImage(3000);
  for (const auto type : {TLibburnWriteType::Sao, TLibburnWriteType::Tao}) {
    SCOPED_TRACE(type == TLibburnWriteType::Sao ? "SAO" : "TAO");
    TLibburnDrives drives;
    const auto target = TestFolder() / (type == TLibburnWriteType::Sao ? "sao.iso" : "tao.iso");
    auto drive = drives.Open("stdio:" + target.string());
    ASSERT_TRUE(drive);

    std::size_t offset = 0;
    auto request = PullFrom(image, offset);
    request.Type = type;
    // Keeps the plain source under its own name, since the wrapper assigned below replaces
    // request.Pull and would otherwise call itself.
    auto pull = request.Pull;
    // Past half the image the source waits until the progress was seen between its ends, so a
    // busy machine cannot write the whole image between two progress readings.
    std::atomic<bool> midway{false};
    // With 3000 sectors the waiting starts once 3072000 bytes are out. Progress has to arrive on
    // another thread than the pull, or the wait runs to its limit. The limit lets a pull go on
    // without midway progress, so that the checks below report the lack of it.
    request.Pull = [&](std::span<std::uint8_t> out) {
      if (offset >= image.size() / 2) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!midway && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return pull(out);
    };
    std::vector<std::uint32_t> progress;
    request.Progress = [&](std::uint32_t p) {
      progress.push_back(p);
      if (p > 0 && p < BurnProgressMax) midway = true;
    };
    EXPECT_EQ(drive->Write(request), TLibburnWriteOutcome::Success);
    // Lets go of the drive before the file is read back, so the comparison sees what remains after
    // release.
    drive.reset();

    EXPECT_TRUE(ReadFile(target) == image);
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass here: progress may repeat a value but must not fall back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](std::uint32_t p) { return p > 0 && p < BurnProgressMax; }));
    EXPECT_EQ(progress.back(), BurnProgressMax);
  }
}

TEST(LibburnDrivesTest, SimulatedWriteLeavesTheTargetUntouched)
{
  TLibburnDrives drives;
  const auto target = TestFolder() / "disc.iso";
  // The temporary stream closes at the end of this statement, so the old content is in the file
  // before the drive opens it.
  std::ofstream(target) << "old";
  auto drive = drives.Open("stdio:" + target.string());
  ASSERT_TRUE(drive);
  const auto image = PatternedImage(200);
  std::size_t offset = 0;
  auto request = PullFrom(image, offset);
  request.Simulate = true;
  EXPECT_EQ(drive->Write(request), TLibburnWriteOutcome::Success);
  drive.reset();
  const auto after = ReadFile(target);
  EXPECT_EQ(std::string(after.begin(), after.end()), "old");
}

TEST(LibburnDrivesTest, CancelMidwayEndsAborted)
{
  TLibburnDrives drives;
  auto drive = drives.Open("stdio:" + (TestFolder() / "disc.iso").string());
  ASSERT_TRUE(drive);

  // The image must take at least 300 pulls, or the loop that waits for them does not end. 4000
  // sectors suffice for up to 13 sectors a pull; at 16 there would be just 250.
  const auto image = PatternedImage(4000);
  std::size_t offset = 0;
  auto request = PullFrom(image, offset);
  std::atomic<int> pulled{0};
  auto pull = request.Pull;
  request.Pull = [&](std::span<std::uint8_t> out) {
    // The first 200 pulls run at full speed and the later ones are slowed, so the cancel, sent
    // once 300 have begun, finds the write still busy.
    if (++pulled > 200) std::this_thread::sleep_for(std::chrono::milliseconds(2)); // slow enough to be caught
    return pull(out);
  };
  TLibburnWriteOutcome outcome = TLibburnWriteOutcome::Success;
  // Write blocks its caller, so it runs on a thread of its own while this one cancels. The outcome
  // and the offset are plain variables, read only after the join.
  std::thread worker([&] { outcome = drive->Write(request); });
  while (pulled < 300)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  drive->Cancel();
  worker.join();
  EXPECT_EQ(outcome, TLibburnWriteOutcome::Aborted);
  EXPECT_LT(offset, image.size());

  // The drive takes the next job once the aborted one has wound down.
  const auto small = PatternedImage(40);
  std::size_t small_offset = 0;
  EXPECT_EQ(drive->Write(PullFrom(small, small_offset)), TLibburnWriteOutcome::Success);
  const auto written = ReadFile(TestFolder() / "disc.iso");
  // The file may be longer than the small image, as the aborted write went to the same target. The
  // size is asserted first because std::equal reads as many bytes as the small image has.
  ASSERT_GE(written.size(), small.size());
  EXPECT_TRUE(std::equal(small.begin(), small.end(), written.begin()));
  EXPECT_EQ(drive->MediaState(), TMediaState::Blank); // a file is overwritten, never erased
}

TEST(LibburnDrivesTest, FailuresEndAsWriteErrors)
{
  const auto image = PatternedImage(64);
  {
    SCOPED_TRACE("a source that fails");
    TLibburnDrives drives;
    auto drive = drives.Open("stdio:" + (TestFolder() / "disc.iso").string());
    ASSERT_TRUE(drive);
    std::size_t offset = 0;
    auto request = PullFrom(image, offset);
    request.Pull = [](std::span<std::uint8_t>) { return false; };
    EXPECT_EQ(drive->Write(request), TLibburnWriteOutcome::WriteError);
    request.Bytes = 0; // an empty image is no disc
    EXPECT_EQ(drive->Write(request), TLibburnWriteOutcome::WriteError);
  }
  if (fs::exists("/dev/full")) {
    SCOPED_TRACE("a target refusing every byte");
    TLibburnDrives drives;
    // /dev/full accepts being opened but fails each write with "no space left", so the error has
    // to come from the write.
    auto drive = drives.Open("stdio:/dev/full");
    ASSERT_TRUE(drive);
    std::size_t offset = 0;
    EXPECT_EQ(drive->Write(PullFrom(image, offset)), TLibburnWriteOutcome::WriteError);
  }
  if (geteuid() != 0) { // root writes through any permission
    SCOPED_TRACE("a read-only file");
    const auto target = TestFolder() / "read_only.iso";
    std::ofstream(target).put('x');
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TLibburnDrives drives;
    auto drive = drives.Open("stdio:" + target.string());
    // Refusing to open the file is as good as failing the write; either way its single byte must
    // remain.
    if (drive) {
      std::size_t offset = 0;
      EXPECT_EQ(drive->Write(PullFrom(image, offset)), TLibburnWriteOutcome::WriteError);
    }
    EXPECT_EQ(fs::file_size(target), 1u);
  }
}

// A handler of the program's own, to see it survive the library's start.
std::atomic<int> g_usr1_count{0};
// Does no more than bump an atomic counter, since little else may be done inside a signal handler.
void CountUsr1(int)
{
  ++g_usr1_count;
}

TEST(LibburnDrivesTest, ProgramKeepsItsSignalHandlers)
{
  struct sigaction mine = {};
  mine.sa_handler = CountUsr1;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &mine, nullptr), 0);
  // Noted before the library starts, to have something to compare with. A null new action makes
  // sigaction just read the current one.
  struct sigaction term_before = {};
  sigaction(SIGTERM, nullptr, &term_before);
  {
    TLibburnDrives drives;
    ASSERT_TRUE(drives.Initialised());
    struct sigaction now = {};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &CountUsr1);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, term_before.sa_handler);
    // raise returns after the handler has run, so the counter can be checked without waiting.
    raise(SIGUSR1);
  }
  EXPECT_EQ(g_usr1_count, 1);
}

TEST(LibburnDrivesTest, LibraryMessagesArriveAsPrefixedLogLines)
{
  // Declared before the drives so that it is destroyed after them, as they hold its sink.
  TCollectedLog log;
  TLibburnDrives drives(log.Sink());
  EXPECT_FALSE(drives.Open("stdio:" + (TestFolder() / "missing" / "disc.iso").string()));
  // Messages may still be queued after the failed open; draining hands them to the sink before the
  // lines are looked at.
  drives.DrainMessages();
  ASSERT_FALSE(log.Lines.empty());
  bool error_seen = false;
  for (const auto& line : log.Lines) {
    const bool prefixed = line.starts_with("Critical error: ") || line.starts_with("Error: ") ||
                          line.starts_with("Warning: ") || line.starts_with("Info: ");
    EXPECT_TRUE(prefixed) << line;
    error_seen = error_seen || line.starts_with("Error: ") || line.starts_with("Critical error: ");
  }
  EXPECT_TRUE(error_seen);
}

} // namespace
} // namespace qv
