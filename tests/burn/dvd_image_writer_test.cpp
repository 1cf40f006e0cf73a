/*
 * Builds DVD images from real disc folders and holds them against independent readers: isoinfo,
 * udfinfo, lsdvd, genisoimage and libdvdread. The parameterised tests write a whole image and
 * compare file positions and bytes with the folder it came from; the others cover refused folders,
 * failing or cancelled writes, volume names and very large files. A writer takes its layout from
 * the folder when constructed, then sends the image to a file or a sink, so tests that damage a
 * folder depend on whether they do so before or after construction. Damage goes to a private copy,
 * since the fixture discs are shared between tests.
 */
#include "burn/dvd_image_writer.h"

#include "burn/program_disc_support.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::RunCommand;
using test::TestFolder;

// File name -> first sector, from an isoinfo listing of the VIDEO_TS folder.
std::map<std::string, std::int64_t> IsoSectors(const std::string& image, bool joliet)
{
  // Error text is merged into the output, but does no harm: only lines matching the pattern below
  // become entries.
  std::string out = RunCommand("isoinfo -l " + std::string(joliet ? "-J " : "") + "-i '" + image + "' 2>&1");
  std::map<std::string, std::int64_t> sectors;
  // Group 1 is the start sector, group 2 the name. The name is matched lazily so that a version
  // suffix falls into group 3: "[ 300 00] VIDEO_TS.IFO;1" gives 300 and "VIDEO_TS.IFO", the same
  // key the Joliet listing must yield.
  std::regex line(R"(\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
  std::istringstream in(out);
  bool inVideoTs = false;
  for (std::string l; std::getline(in, l);) {
    // Each directory heading switches the flag on or off, so entries of the root and of other
    // folders stay out of the map.
    if (l.rfind("Directory listing of ", 0) == 0) inVideoTs = l.find("/VIDEO_TS/") != std::string::npos;
    std::smatch m;
    // The "." and ".." entries would otherwise be counted and upset the comparisons with the
    // number of files.
    if (inVideoTs && std::regex_search(l, m, line) && m[2] != "." && m[2] != "..")
      sectors[m[2]] = std::stoll(m[1]);
  }
  return sectors;
}

// The fixtures name the VIDEO_TS folder while the writer wants the one above it:
// "/a/disc/VIDEO_TS" gives "/a/disc". A trailing slash would only be stripped, giving VIDEO_TS
// itself.
std::string DvdFolderOf(const std::string& videoTs)
{
  return fs::path(videoTs).parent_path().string();
}

// A private copy of a disc folder that a test may damage.
std::string CopyOfDisc(const std::string& videoTs)
{
  fs::path copy = TestFolder("disc");
  // Whatever an earlier call left at this path goes first, so damage from one case cannot carry
  // over into the next.
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy(videoTs, copy / "VIDEO_TS", fs::copy_options::recursive);
  return copy.string();
}

// The parameter picks the disc the test runs on; any value but "pal" and "ntsc" means the disc
// made by the program.
class DiscImage : public ::testing::TestWithParam<std::string>
{
protected:
  std::string VideoTs() const
  {
    if (GetParam() == "pal") return test::PalDvd();
    if (GetParam() == "ntsc") return test::NtscDvd();
    return test::ProgramNtscDvd();
  }
  void SetUp() override
  {
    // Only the program's disc can give an empty path. Skipping in SetUp keeps the test body from
    // running at all.
    if (VideoTs().empty()) GTEST_SKIP() << "the program is not built";
  }
};

TEST_P(DiscImage, ToolsSeeEveryFileWhereItsIfoPutsIt)
{
  std::string videoTs = VideoTs();
  std::string image = (TestFolder() / "disc.iso").string();
  TDvdImageWriter writer(DvdFolderOf(videoTs), "My Disc");
  std::int64_t lastProgress = 0;
  // Must be set before the write starts. Progress may repeat a value but not go back, and the
  // total has to be the same in every call.
  writer.OnProgress = [&](std::int64_t written, std::int64_t total) {
    EXPECT_GE(written, lastProgress);
    EXPECT_EQ(total, writer.TotalSectors() * DvdSectorSize);
    lastProgress = written;
  };
  writer.WriteToFile(image);
  EXPECT_EQ(std::int64_t(fs::file_size(image)), writer.TotalSectors() * DvdSectorSize);
  EXPECT_EQ(lastProgress, writer.TotalSectors() * DvdSectorSize);
  // The size worked out from the folder alone has to agree with the writer's own layout.
  EXPECT_EQ(DvdImageSectors(DvdFolderOf(videoTs)), writer.TotalSectors());

  std::string udf = RunCommand("udfinfo '" + image + "' 2>&1");
  EXPECT_NE(udf.find("udfrev=1.02"), std::string::npos) << udf;
  EXPECT_NE(udf.find("integrity=closed"), std::string::npos) << udf;
  EXPECT_NE(udf.find("label=My Disc"), std::string::npos) << udf;

  std::string pvd = RunCommand("isoinfo -d -i '" + image + "' 2>&1");
  // The same label in its ISO 9660 form: upper case, with the space turned into an underscore.
  EXPECT_NE(pvd.find("Volume id: MY_DISC"), std::string::npos) << pvd;
  EXPECT_NE(pvd.find("Joliet"), std::string::npos) << pvd;

  // Where the folder's IFOs say the title sets start, relative to VIDEO_TS.IFO.
  test::DvdRead folderRead(videoTs);
  // Number 0 opens VIDEO_TS.IFO, whose title table gives the start sector of the title set each
  // title belongs to.
  test::IfoHandle vmg(folderRead.reader(), 0);
  ASSERT_NE(vmg.ifo, nullptr);
  std::map<std::string, std::int64_t> declared{{"VIDEO_TS.IFO", 0}};
  // Titles that share a title set just store the same entry again.
  for (int i = 0; i < vmg.ifo->tt_srpt->nr_of_srpts; ++i) {
    const auto& title = vmg.ifo->tt_srpt->title[i];
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", title.title_set_nr);
    declared[name] = title.title_set_sector;
  }

  // The reference: the same folder through genisoimage.
  std::string reference = (TestFolder() / "reference.iso").string();
  // The shell prints the exit status as the only output, so "0\n" means genisoimage succeeded.
  ASSERT_EQ(test::RunCommand("genisoimage -quiet -dvd-video -V X -o '" + reference + "' '" +
                             DvdFolderOf(videoTs) + "' >/dev/null 2>&1; echo $?"),
            "0\n");
  auto theirs = IsoSectors(reference, false);
  for (bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
    auto ours = IsoSectors(image, joliet);
    ASSERT_EQ(ours.size(), writer.Files().size());
    ASSERT_EQ(ours.size(), theirs.size());
    // The two images may place VIDEO_TS at different sectors, so files are compared by their
    // distance from VIDEO_TS.IFO, not by absolute position.
    std::int64_t base = ours.at("VIDEO_TS.IFO"), theirBase = theirs.at("VIDEO_TS.IFO");
    for (const auto& f : writer.Files()) {
      EXPECT_EQ(ours.at(f.Name), f.Sector) << f.Name;
      EXPECT_EQ(ours.at(f.Name) - base, theirs.at(f.Name) - theirBase) << f.Name;
      // Only the IFOs of title sets and VIDEO_TS.IFO have a declared sector; the other files are
      // checked against the reference alone.
      if (declared.count(f.Name)) {
        EXPECT_EQ(ours.at(f.Name) - base, declared[f.Name]) << f.Name;
      }
    }
  }

  // The disc title line is dropped because it depends on where the disc is read from, folder or
  // image; the rest must match exactly.
  std::string lsFolder =
      RunCommand("lsdvd -x '" + DvdFolderOf(videoTs) + "' 2>/dev/null | grep -v '^Disc Title'");
  std::string lsImage = RunCommand("lsdvd -x '" + image + "' 2>/dev/null | grep -v '^Disc Title'");
  // Without this, two empty listings would pass as equal.
  EXPECT_NE(lsFolder.find("Title: 01"), std::string::npos) << lsFolder;
  EXPECT_EQ(lsImage, lsFolder);
}

// libdvdread finds every file of the disc in the image's UDF tree, byte for byte.
TEST_P(DiscImage, DvdReadGivesTheFolderBytes)
{
  std::string videoTs = VideoTs();
  std::string image = (TestFolder() / "disc.iso").string();
  TDvdImageWriter(DvdFolderOf(videoTs), "disc").WriteToFile(image);

  dvd_reader_t* dvd = DVDOpen(image.c_str());
  ASSERT_NE(dvd, nullptr);
  int checked = 0;
  for (int set = 0; set <= 99; ++set) {
    for (auto domain :
         {DVD_READ_INFO_FILE, DVD_READ_INFO_BACKUP_FILE, DVD_READ_MENU_VOBS, DVD_READ_TITLE_VOBS}) {
      // Set 0 is the disc's own menu level: it has an IFO, a backup and perhaps a menu VOB, but no
      // title VOBs.
      if (set == 0 && domain == DVD_READ_TITLE_VOBS) continue;
      char base[16];
      std::snprintf(base, sizeof base, set ? "VTS_%02d_" : "VIDEO_TS", set);
      std::vector<std::string> parts;
      std::string stem = set ? std::string(base) : "VIDEO_TS";
      if (domain == DVD_READ_INFO_FILE) parts = {stem + (set ? "0.IFO" : ".IFO")};
      if (domain == DVD_READ_INFO_BACKUP_FILE) parts = {stem + (set ? "0.BUP" : ".BUP")};
      if (domain == DVD_READ_MENU_VOBS) parts = {stem + (set ? "0.VOB" : ".VOB")};
      // libdvdread presents the parts VTS_nn_1.VOB to VTS_nn_9.VOB as one file, so their bytes are
      // joined in this order for the comparison.
      if (domain == DVD_READ_TITLE_VOBS)
        for (char p = '1'; p <= '9'; ++p)
          parts.push_back(stem + p + ".VOB");
      std::vector<std::uint8_t> expected;
      for (const auto& p : parts)
        if (fs::exists(videoTs + "/" + p)) {
          ++checked;
          auto bytes = test::ReadBytes(videoTs + "/" + p);
          expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
      // A set or menu the folder doesn't have leaves nothing to compare and isn't opened.
      if (expected.empty()) continue;
      SCOPED_TRACE(parts.front());
      dvd_file_t* file = DVDOpenFile(dvd, set, domain);
      ASSERT_NE(file, nullptr);
      std::vector<std::uint8_t> got(expected.size());
      if (domain == DVD_READ_MENU_VOBS || domain == DVD_READ_TITLE_VOBS) {
        // VOBs are sized and read in sectors, IFOs and their backups in bytes, hence the two
        // branches.
        EXPECT_EQ(DVDFileSize(file), ssize_t(expected.size() / DvdSectorSize));
        EXPECT_EQ(DVDReadBlocks(file, 0, got.size() / DvdSectorSize, got.data()),
                  ssize_t(got.size() / DvdSectorSize));
      } else {
        EXPECT_EQ(DVDReadBytes(file, got.data(), got.size()), ssize_t(got.size()));
      }
      DVDCloseFile(file);
      EXPECT_TRUE(got == expected);
    }
  }
  DVDClose(dvd);
  // Every entry of the folder must have been compared; a file whose name fits none of the patterns
  // above would show up here.
  EXPECT_EQ(checked, std::distance(fs::directory_iterator(videoTs), fs::directory_iterator()));
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscImage, ::testing::Values("pal", "ntsc", "program"));

// A folder that is no sound disc is refused before anything is written.
TEST(DvdImageWriter, RefusesBrokenFoldersBeforeWriting)
{
  struct Case
  {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  std::vector<Case> cases{
      {"missing title set backup", [](const fs::path& v) { fs::remove(v / "VTS_01_0.BUP"); }},
      {"missing menu backup", [](const fs::path& v) { fs::remove(v / "VIDEO_TS.BUP"); }},
      {"damaged header",
       [](const fs::path& v) {
         // Opening for both reading and writing keeps the file's length, so only the first 14
         // bytes change.
         std::fstream f(v / "VTS_02_0.IFO", std::ios::in | std::ios::out | std::ios::binary);
         f.write("GARBAGEGARBAGE", 14);
       }},
      {"IFO cut short", [](const fs::path& v) { fs::resize_file(v / "VTS_01_0.IFO", 2048); }},
      {"title VOB grown",
       [](const fs::path& v) {
         // One whole sector more: the length is still a multiple of 2048 but no longer fits what
         // the IFO says.
         fs::resize_file(v / "VTS_01_1.VOB", fs::file_size(v / "VTS_01_1.VOB") + 2048);
       }},
      {"title VOB not whole sectors",
       [](const fs::path& v) {
         fs::resize_file(v / "VTS_02_1.VOB", fs::file_size(v / "VTS_02_1.VOB") - 100);
       }},
      {"missing title set",
       [](const fs::path& v) {
         for (auto n : {"VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_01_0.VOB", "VTS_01_1.VOB"})
           fs::remove(v / n);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string disc = CopyOfDisc(test::NtscDvd());
    c.damage(fs::path(disc) / "VIDEO_TS");
    try {
      // The constructor itself has to throw; no write is ever asked for.
      TDvdImageWriter writer(disc, "x");
      ADD_FAILURE() << "accepted";
    } catch (const TDvdImageError& e) {
      EXPECT_EQ(e.Failure(), TDvdImageFailure::BadInput) << e.what();
    }
  }
  EXPECT_THROW(TDvdImageWriter((TestFolder() / "nothing").string(), "x"), TDvdImageError);
}

// A destination that runs out of room reports a failure and keeps no partial image; so
// does a cancelled write.
TEST(DvdImageWriter, FailedOrCancelledWriteLeavesNoFile)
{
  std::string disc = test::NtscDvd();
  std::string image = (TestFolder() / "full.iso").string();
  // The file size limit can't be raised again once its hard value is lowered, so it is set in a
  // child process and the other tests keep theirs.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // an error the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 1;
    try {
      TDvdImageWriter(DvdFolderOf(disc), "x").WriteToFile(image);
    } catch (const TDvdImageError& e) {
      code = e.Failure() == TDvdImageFailure::WriteFailed ? 0 : 2;
    } catch (...) {
      code = 3;
    }
    // Leaves without running the test framework's exit handlers in the child. A leftover image
    // outranks any other result.
    _exit(fs::exists(image) ? 4 : code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 succeeded, 2/3 wrong failure, 4 file left behind";

  TDvdImageWriter writer(DvdFolderOf(disc), "x");
  // Cancels from inside the write, once more than 1 MiB is out, so a partial file exists by then.
  // The disc must be larger than that for the cancel to happen.
  writer.OnProgress = [&](std::int64_t written, std::int64_t) {
    if (written > 1024 * 1024) writer.Cancel();
  };
  try {
    writer.WriteToFile(image);
    ADD_FAILURE() << "not cancelled";
  } catch (const TDvdImageError& e) {
    EXPECT_EQ(e.Failure(), TDvdImageFailure::Cancelled);
  }
  EXPECT_FALSE(fs::exists(image));

  // A sink that refuses the data is a failure too.
  try {
    TDvdImageWriter(DvdFolderOf(disc), "x").WriteToSink([](auto) { return false; });
    ADD_FAILURE() << "a refusing sink went unnoticed";
  } catch (const TDvdImageError& e) {
    EXPECT_EQ(e.Failure(), TDvdImageFailure::WriteFailed);
  }
  // So is a destination that cannot be made.
  try {
    TDvdImageWriter(DvdFolderOf(disc), "x").WriteToFile((TestFolder() / "no" / "such.iso").string());
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const TDvdImageError& e) {
    EXPECT_EQ(e.Failure(), TDvdImageFailure::WriteFailed);
  }
}

// A file that shrinks between the layout and the copy fails the write as a read error,
// whichever way its bytes travel; the image never goes out with the files after it shifted.
TEST(DvdImageWriter, FileShrunkDuringTheWriteIsAReadFailure)
{
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "file" : "sink");
    const std::string disc = CopyOfDisc(test::PalDvd());
    const std::string image = (TestFolder() / "shrunk.iso").string();
    // Constructed before the file is cut, so the layout holds the old length.
    TDvdImageWriter writer(disc, "x");
    const fs::path vob = fs::path(disc) / "VIDEO_TS" / "VTS_01_1.VOB";
    // Four whole sectors go, so the length stays a multiple of the sector size and only the
    // missing data can give it away.
    fs::resize_file(vob, fs::file_size(vob) - 4 * DvdSectorSize);
    try {
      if (toFile)
        writer.WriteToFile(image);
      else
        writer.WriteToSink([](auto) { return true; });
      ADD_FAILURE() << "the short file went unnoticed";
    } catch (const TDvdImageError& e) {
      EXPECT_EQ(e.Failure(), TDvdImageFailure::ReadFailed) << e.what();
      EXPECT_NE(std::string(e.what()).find("VTS_01_1.VOB"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(image));
  }
}

// The streaming sink gets exactly the bytes the file destination holds.
TEST(DvdImageWriter, StreamEqualsFile)
{
  std::string disc = DvdFolderOf(test::PalDvd());
  std::string image = (TestFolder() / "disc.iso").string();
  TDvdImageWriter writer(disc, "Same");
  // Both writers get the same recording time, as images made at different moments could differ in
  // their time stamps.
  writer.RecordingTime = 1700000000;
  writer.WriteToFile(image);
  std::vector<std::uint8_t> streamed;
  TDvdImageWriter again(disc, "Same");
  again.RecordingTime = 1700000000;
  again.WriteToSink([&](std::span<const std::uint8_t> b) {
    streamed.insert(streamed.end(), b.begin(), b.end());
    return true;
  });
  EXPECT_TRUE(streamed == test::ReadBytes(image));
}

// The ISO 9660 name is upper case d-characters, accented Latin letters folded to their base
// letters; UDF keeps the caller's name (32 characters at most), whatever its characters.
TEST(DvdImageWriter, VolumeNames)
{
  struct Case
  {
    std::string given, iso, udf;
  };
  // In the fourth name Œ, ß and Æ become two letters each, while the comma, × and every space
  // become one underscore apiece, so " × " gives three. Ω has no Latin base letter and turns into
  // an underscore too. The last name is cut to 32 characters in both forms.
  const std::vector<Case> cases{
      {"holiday 2024", "HOLIDAY_2024", "holiday 2024"},
      {"Ωmega Über", "_MEGA_UBER", "Ωmega Über"},
      {"Vacances d'été à Noël", "VACANCES_D_ETE_A_NOEL", "Vacances d'été à Noël"},
      {"Œuvre, Straße × Ærø ÿ", "OEUVRE__STRASSE___AERO_Y", "Œuvre, Straße × Ærø ÿ"},
      {"a name that runs past thirty-two characters", "A_NAME_THAT_RUNS_PAST_THIRTY_TWO",
       "a name that runs past thirty-two"},
  };
  std::string disc = DvdFolderOf(test::PalDvd());
  std::string image = (TestFolder() / "named.iso").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    TDvdImageWriter(disc, c.given).WriteToFile(image);
    std::string udf = RunCommand("udfinfo '" + image + "' 2>&1");
    // The line breaks on both sides make the whole label match, so a name cut too late or too
    // early fails.
    EXPECT_NE(udf.find("\nlabel=" + c.udf + "\n"), std::string::npos) << udf;
    std::string pvd = RunCommand("isoinfo -d -i '" + image + "' 2>&1");
    EXPECT_NE(pvd.find("Volume id: " + c.iso + "\n"), std::string::npos) << pvd;
  }
}

// A title VOB past 2^30 - 2048 bytes (sparse, so the test costs little room) takes two
// extents; libdvdread reads its end from the image.
TEST(DvdImageWriter, LargeTitleVobOnTheImage)
{
  fs::path folder = TestFolder();
  if (fs::space(folder).available < 4LL << 30) GTEST_SKIP() << "not enough room for the sparse files";
  std::string disc = CopyOfDisc(test::PalDvd());
  fs::path videoTs = fs::path(disc) / "VIDEO_TS";
  fs::path vob = videoTs / "VTS_01_1.VOB";
  // Two sectors past 2^30, which leaves three sectors (6144 bytes) for the second extent.
  const std::int64_t grown = (1LL << 30) + 4096;
  const std::uint32_t added = std::uint32_t((grown - std::int64_t(fs::file_size(vob))) / DvdSectorSize);
  fs::resize_file(vob, grown);
  {
    std::fstream f(vob, std::ios::in | std::ios::out | std::ios::binary);
    // Five bytes, the word and its closing zero, end exactly at the end of the file; the zero ends
    // the string when it is read back below.
    f.seekp(grown - 5);
    f.write("tail", 5);
  }
  // The title set's last sector moves with its grown VOB.
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    auto bytes = test::ReadBytes((videoTs / name).string());
    // Bytes 12 to 15 hold the number with the highest byte first. It must grow by as many sectors
    // as the VOB, or the writer would refuse the folder.
    std::uint32_t last = std::uint32_t(bytes[12]) << 24 | bytes[13] << 16 | bytes[14] << 8 | bytes[15];
    last += added;
    for (int i = 0; i < 4; ++i)
      bytes[12 + i] = std::uint8_t(last >> (24 - 8 * i));
    test::WriteBytes((videoTs / name).string(), bytes);
  }

  // The image is written sparse as well: whole zero sectors are skipped.
  std::string image = (folder / "large.iso").string();
  {
    TDvdImageWriter writer(disc, "large");
    std::ofstream out(image, std::ios::binary);
    writer.WriteToSink([&](std::span<const std::uint8_t> bytes) {
      // Relies on every chunk being a whole number of sectors.
      for (std::size_t o = 0; o < bytes.size(); o += DvdSectorSize) {
        auto sector = bytes.subspan(o, DvdSectorSize);
        // Seeking ahead leaves a hole that reads back as zeros. A hole at the very end would leave
        // the file short, which the size check after closing would show.
        if (std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; }))
          out.seekp(DvdSectorSize, std::ios::cur);
        else
          out.write(reinterpret_cast<const char*>(sector.data()), DvdSectorSize);
      }
      return bool(out);
    });
    out.close();
    ASSERT_EQ(std::int64_t(fs::file_size(image)), writer.TotalSectors() * DvdSectorSize);
  }
  std::string udf = RunCommand("udfinfo '" + image + "' 2>&1");
  EXPECT_NE(udf.find("integrity=closed"), std::string::npos) << udf;

  dvd_reader_t* dvd = DVDOpen(image.c_str());
  ASSERT_NE(dvd, nullptr);
  dvd_file_t* file = DVDOpenFile(dvd, 1, DVD_READ_TITLE_VOBS);
  ASSERT_NE(file, nullptr);
  // libdvdread takes a file's length from its first extent alone (so it does on images other
  // tools make): the first extent is the longest a short_ad allows.
  std::uint32_t size = 0;
  EXPECT_NE(UDFFindFile(dvd, "/VIDEO_TS/VTS_01_1.VOB", &size), 0u);
  EXPECT_EQ(size, (1u << 30) - 2048);
  std::vector<std::uint8_t> tail(DvdSectorSize);
  // The last sector is number 524289, counted from 0. The first extent covers 524287 sectors, so
  // this read has to come from the second.
  EXPECT_EQ(DVDReadBlocks(file, int(grown / DvdSectorSize) - 1, 1, tail.data()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail.data()) + DvdSectorSize - 5), "tail");
  DVDCloseFile(file);
  DVDClose(dvd);
}

// Checks the split on its own: full extents first, the rest in the last one, each starting at the
// block where the one before ended.
TEST(DvdImageWriter, LargeFilesTakeSeveralExtents)
{
  // An extent's length has 30 bits, and every extent but the last must fill whole blocks, so this
  // is the largest multiple of 2048 below 2^30.
  constexpr std::int64_t Max = (1LL << 30) - 2048;
  struct Case
  {
    std::int64_t size;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> extents; // length, block
  };
  // Max is 524287 blocks. A file of 2^30 bytes is one block longer, so its second extent has 2048
  // bytes and starts at block 100 + 524287 = 524387. A file of exactly Max bytes must not get an
  // empty second extent.
  std::vector<Case> cases{
      {2048, {{2048, 100}}},
      {Max, {{Max, 100}}},
      {1LL << 30, {{Max, 100}, {2048, 100 + Max / 2048}}},
      {2 * Max + 4096, {{Max, 100}, {Max, 100 + Max / 2048}, {4096, 100 + 2 * (Max / 2048)}}},
  };
  for (const auto& c : cases) {
    auto got = SplitIntoExtents(c.size, 100);
    // Stops on a wrong count, since the loop indexes both lists together.
    ASSERT_EQ(got.size(), c.extents.size()) << c.size;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Length, c.extents[i].first) << c.size << " extent " << i;
      EXPECT_EQ(got[i].Block, c.extents[i].second) << c.size << " extent " << i;
    }
  }
}

} // namespace
} // namespace qv
