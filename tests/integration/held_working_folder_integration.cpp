// The built program's working folder or DVD folder moved aside while an image run is stopped,
// and a link to another folder, or that folder itself, put at its name: the run writes, makes,
// renames and removes nothing there, stops naming the folder that moved, and the next run,
// once the folders are back, makes the disc and its image.
#include "app/conversion_status.h"
#include "app/convert_checks.h"
#include "common/file_steps.h"
#include "common/test_folder.h"
#include "program_under_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// Every entry below folder, links not followed: a file's bytes (a large one's told by its
// size and their hash), a link's target.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string& seen = entries[fs::relative(e.path(), folder).string()];
    if (e.is_symlink()) {
      seen = "link to " + fs::read_symlink(e.path()).string();
    } else if (!e.is_regular_file()) {
      seen = "folder";
    } else {
      seen = ReadFile(e.path());
      if (seen.size() > 200)
        seen = std::to_string(seen.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(seen));
    }
  }
  return entries;
}

const std::vector<std::string> kDiscFiles = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB",
                                             "VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_01_1.VOB"};

// The user's own disc in folder: its VIDEO_TS, under dvd when given, and its image beside.
void PutUsersDisc(const fs::path& folder, const std::string& dvd)
{
  const fs::path videoTs = dvd.empty() ? folder / "VIDEO_TS" : folder / dvd / "VIDEO_TS";
  fs::create_directories(videoTs);
  for (const std::string& name : kDiscFiles)
    Put(videoTs / name, "the user's " + name + "\n");
  if (!dvd.empty()) Put(folder / (dvd + ".iso"), "the user's image\n");
}

// The names in a folder, in order.
std::vector<std::string> Listing(const fs::path& folder)
{
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether path is a whole disc image: its volume, as its primary descriptor tells, is all there.
bool HoldsWholeImage(const fs::path& path)
{
  const std::string bytes = fs::is_regular_file(path) ? ReadFile(path) : std::string();
  if (bytes.size() < 17 * 2048 || bytes.compare(16 * 2048 + 1, 5, "CD001") != 0) return false;
  std::uint64_t sectors = 0;
  for (int i = 3; i >= 0; --i)
    sectors = sectors << 8 | static_cast<unsigned char>(bytes[16 * 2048 + 80 + i]);
  return sectors > 0 && bytes.size() == sectors * 2048;
}

// An image run stopped once its DVD folder holds its mark, or once its image is written and
// about to be named; the working folder or the DVD folder is moved aside then, and a link to
// the user's folder or the user's folder itself put at its name.
TEST(HeldWorkingFolder, AFolderPutAtTheRunsPlaceIsNeverWritten)
{
  const std::string source =
      MakeMedia("short_small.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 "
                                   "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(source.empty());
  const std::vector<std::string> args{"file=" + source, "auto=true", "overwrite=true", "burn=true"};
  int n = 0;
  for (const std::string step : {"run-mark", "image-naming"})
    for (const bool working : {true, false})
      for (const bool link : {true, false}) {
        const std::string what = step + (working ? ", the working folder" : ", the DVD folder") +
                                 (link ? " for a link" : " for another folder");
        SCOPED_TRACE(what);
        const fs::path root = TestFolder("case" + std::to_string(++n));
        const fs::path work = root / "work", dvd = work / "short_small", users = root / "users";
        fs::create_directories(work);
        PutUsersDisc(users, working ? "short_small" : "");
        const auto before = Contents(users);
        const fs::path moved = working ? work : dvd, aside = moved.string() + ".aside";

        ProgramUnderTest r(root / "home", work, args, {"QV_PAUSE_AT=" + step});
        if (!r.WaitPaused(step)) {
          ADD_FAILURE() << "the run stops itself at " << step << "\n" << r.Output();
          continue;
        }
        fs::rename(moved, aside);
        if (link)
          fs::create_directory_symlink(users, moved);
        else
          fs::rename(users, moved);
        r.Signal(SIGCONT);
        // A stop before the build is the conversion's failure, one while the image is named
        // in the working folder the image's. The image made from the DVD folder held is
        // named all the same when only the DVD folder moved, and the folder kept.
        const bool named = step == "image-naming" && !working;
        EXPECT_EQ(r.Exit(), named                ? EXIT_CONVERTED
                            : step == "run-mark" ? EXIT_CONVERSION_FAILED
                                                 : EXIT_BURN_FAILED)
            << r.Output();
        EXPECT_EQ(Contents(link ? users : moved), before) << r.Output();
        EXPECT_NE(r.Output().find("\"" + moved.string() + "\" is no longer the folder this run made"),
                  std::string::npos)
            << r.Output();
        if (named) {
          EXPECT_TRUE(HoldsWholeImage(dvd.string() + ".iso")) << r.Output();
        }

        // The folders put back, the next run makes the disc and its image, and settles what
        // the stopped one left.
        if (link)
          fs::remove(moved);
        else
          fs::rename(moved, users);
        fs::rename(aside, moved);
        ProgramUnderTest next(root / "home", work, args);
        EXPECT_EQ(next.Exit(), 0) << next.Output();
        // Its DVD folder goes once the image holds it.
        EXPECT_EQ(Listing(work), std::vector<std::string>{"short_small.iso"}) << next.Output();
        EXPECT_TRUE(HoldsWholeImage(dvd.string() + ".iso")) << next.Output();
        EXPECT_EQ(Contents(users), before) << next.Output();
      }
}

} // namespace
} // namespace qv::test
