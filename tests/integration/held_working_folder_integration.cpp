// The built program's working folder or DVD folder moved aside while an image run is stopped,
// and a link to another folder, or that folder itself, put at its name: the run writes, makes,
// renames and removes nothing there, stops naming the folder that moved, and the next run,
// once the folders are back, makes the disc and its image. A run says the move first, in its
// user's language, and names only paths that lead to what it made.
#include "app/conversion_status.h"
#include "app/convert_checks.h"
#include "common/file_steps.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "program_under_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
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
  const std::string source = MakeMedia("short_small.mp4", kShortSmallArgs);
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

// The lines of a run's output.
std::vector<std::string> Lines(const std::string& output)
{
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The first line of the log the run printed as an error; empty when there is none.
std::string FirstError(const std::string& output)
{
  for (const std::string& line : Lines(output))
    if (line.rfind("Error", 0) == 0) return line;
  return {};
}

// The working folder moved aside while a run takes over a stopped run's lock, once its image
// is written (before it is read back), or while the image is given its name: the run's first
// error names the folder that moved, in English or French as its user reads; no system error
// stands in for it and nothing blames a disc, for there is none.
TEST(HeldWorkingFolder, AMovedWorkingFolderIsTheFirstReasonGiven)
{
  const std::string source = MakeMedia("short_small.mp4", kShortSmallArgs);
  ASSERT_FALSE(source.empty());
  struct Language
  {
    const char* name;
    std::vector<std::string> env;
    const char* before; // the moved text up to the folder's name
    const char* after;  // and from it on
    const char* disc;   // the explanation of a disc's write error
  };
  const std::vector<Language> languages = {
      {"English", {}, "Folder \"", "\" is no longer the folder this run made", "The disc is faulty"},
      {"French",
       {"LANG=fr_FR.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"},
       "Le dossier « ",
       " » n'est plus celui que cette exécution a créé",
       "Le disque est défectueux"},
  };
  struct Step
  {
    const char* name;
    int exit;
  };
  int n = 0;
  for (const Language& l : languages)
    for (const Step step :
         {Step{"lock-take-over", EXIT_CONVERSION_FAILED}, Step{"image-written", EXIT_BURN_FAILED},
          Step{"image-naming", EXIT_BURN_FAILED}}) {
      SCOPED_TRACE(std::string(l.name) + ", " + step.name);
      const fs::path root = TestFolder("moved" + std::to_string(++n)), work = root / "work";
      fs::create_directories(work);
      if (step.name == std::string("lock-take-over")) {
        // The lock of a run that was killed, nobody holding it.
        Put(work / ".short_small.lock", "QuivandaDVD output lock\n");
        fs::permissions(work / ".short_small.lock", fs::perms(0600));
      }
      std::vector<std::string> env = l.env;
      env.push_back(std::string("QV_PAUSE_AT=") + step.name);
      ProgramUnderTest r(root / "home", work, {"file=" + source, "auto=true", "burn=true"}, env);
      if (!r.WaitPaused(step.name)) {
        ADD_FAILURE() << "the run stops itself at " << step.name << "\n" << r.Output();
        continue;
      }
      fs::rename(work, root / "work.aside");
      r.Signal(SIGCONT);
      EXPECT_EQ(r.Exit(), step.exit) << r.Output();
      const std::string said = r.Output();
      EXPECT_NE(FirstError(said).find(l.before + work.string() + l.after), std::string::npos) << said;
      for (const int error : {ESTALE, ENOENT})
        EXPECT_EQ(said.find(std::strerror(error)), std::string::npos) << said;
      EXPECT_EQ(said.find(l.disc), std::string::npos) << said;
    }
}

// A run whose working folder, or the folder above it, is swapped with the user's folder while
// its image takes its name (a placeholder first, where renames cannot refuse to replace, as on
// exFAT) or once it has it, names the image where the folder went, keeps its DVD folder there
// and names no path that leads into the user's folder. Swapped while its lock takes its name,
// before the DVD folder is made, it asks nothing about the user's DVD folder and image at the
// paths and ends naming the folder that moved.
TEST(HeldWorkingFolder, ARunNamesOnlyPathsThatLeadToWhatItMade)
{
  const std::string source = MakeMedia("short_small.mp4", kShortSmallArgs);
  ASSERT_FALSE(source.empty());
  struct Case
  {
    const char* step;
    bool parent; // the folder above the working folder is swapped
  };
  int n = 0;
  for (const Case c :
       {Case{"placeholder", false}, Case{"placeholder", true}, Case{"image-placeholder", false},
        Case{"image-placeholder", true}, Case{"image-named", false}, Case{"image-named", true}}) {
    SCOPED_TRACE(std::string(c.step) + (c.parent ? ", the folder above" : ", the working folder"));
    const fs::path root = TestFolder("swapped" + std::to_string(++n)), work = root / "above" / "work";
    const fs::path swapped = c.parent ? work.parent_path() : work, aside = swapped.string() + ".aside";
    const fs::path users = root / "users", dvd = work / "short_small";
    fs::create_directories(work);
    PutUsersDisc(c.parent ? users / "work" : users, "short_small");
    const auto before = Contents(users);

    ProgramUnderTest r(root / "home", work, {"file=" + source, "auto=true", "burn=true"},
                       {"QV_FS_REFUSE=noreplace", std::string("QV_PAUSE_AT=") + c.step});
    if (!r.WaitPaused(c.step)) {
      ADD_FAILURE() << "the run stops itself at " << c.step << "\n" << r.Output();
      continue;
    }
    fs::rename(swapped, aside);
    fs::rename(users, swapped);
    r.Signal(SIGCONT);
    const bool imaged = c.step != std::string("placeholder");
    EXPECT_EQ(r.Exit(), imaged ? EXIT_CONVERTED : EXIT_CONVERSION_FAILED) << r.Output();
    const std::string said = r.Output();
    EXPECT_EQ(Contents(swapped), before) << said;
    const std::vector<std::string> lines = Lines(said);
    const fs::path went = c.parent ? aside / "work" : aside;
    if (imaged) {
      EXPECT_TRUE(HoldsWholeImage(went / "short_small.iso")) << said;
      EXPECT_TRUE(fs::exists(went / "short_small" / "VIDEO_TS" / "VIDEO_TS.IFO")) << said;
      // The path printed at the end is where the image is.
      EXPECT_NE(std::find(lines.begin(), lines.end(), (went / "short_small.iso").string()), lines.end())
          << said;
    } else {
      EXPECT_NE(FirstError(said).find("\"" + work.string() + "\" is no longer the folder this run made"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("Overwriting"), std::string::npos) << said;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), dvd.string() + ".iso"), lines.end()) << said;
    EXPECT_EQ(said.find("ISO image: \"" + dvd.string() + ".iso\""), std::string::npos) << said;
    EXPECT_EQ(said.find(dvd.string() + " has been removed"), std::string::npos) << said;
  }
}

} // namespace
} // namespace qv::test
