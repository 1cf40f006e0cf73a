// Project files that cannot be written or read: a failed save records nothing, a saved
// project's copies hold all it stores, and a file with an unreadable value is refused as a
// whole, leaving no half-read project.
#include "app/project_files.h"
#include "app/prompt.h"
#include "app/settings_dialog_rules.h"
#include "app_support.h"
#include "project/chapters.h"
#include "project/codec_ids.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

class ProjectFileFaults : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("qv_projfiles_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text)
  {
    const std::string f = (folder_ / name).string();
    std::ofstream(f, std::ios::binary) << text;
    return f;
  }

  fs::path folder_;
  LogLines log;
};

TEST_F(ProjectFileFaults, FailedSaveKeepsTheNameAndTheUnsavedState)
{
  Tinput_titlesets project;
  project.Add();
  project.Project_Name = "Holiday";
  project.project_name_changed = false;
  TProjectSnapshot snap;

  // A folder in the target's place cannot be replaced by a file.
  const fs::path blocked = folder_ / "trip.Quivproj";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(SaveProjectFile(project, blocked.string(), &snap));
  EXPECT_EQ(project.Project_Name, "Holiday");
  EXPECT_FALSE(project.project_name_changed);
  EXPECT_TRUE(snap.Changed(project)) << "nothing was saved";
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(log.count_containing("cannot be written"), 1);

  // A folder that does not exist.
  EXPECT_FALSE(SaveProjectFile(project, (folder_ / "none" / "trip.Quivproj").string(), &snap));
  EXPECT_EQ(project.Project_Name, "Holiday");
  EXPECT_TRUE(snap.Changed(project));

  const fs::path good = folder_ / "trip2.Quivproj";
  ASSERT_TRUE(SaveProjectFile(project, good.string(), &snap));
  EXPECT_EQ(project.Project_Name, "trip2");
  EXPECT_TRUE(project.project_name_changed);
  EXPECT_FALSE(snap.Changed(project));
  for (const auto& e : fs::directory_iterator(folder_))
    EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file left: " << e.path();
}

// The encoding preset the user chose goes into every copy of the project: the state it was
// saved in (it reads as unchanged afterwards) and the copy a conversion converts.
TEST_F(ProjectFileFaults, AChosenEncodingPresetIsPartOfEveryCopy)
{
  Tinput_titlesets project;
  project.Add();
  project.video_encoder_preset = VEP_LONG_PROJECT;
  TProjectSnapshot snap;
  ASSERT_TRUE(SaveProjectFile(project, (folder_ / "long.Quivproj").string(), &snap));
  EXPECT_FALSE(snap.Changed(project)) << "the saved project reads as changed";
  Tinput_titlesets copy;
  copy.Assign(project);
  EXPECT_EQ(copy.video_encoder_preset, VEP_LONG_PROJECT);
}

// The smallest project file the loader reads: one titleset with one file of one stream, one
// video output and a chapter list, with the values under test put in.
std::string ProjectText(const std::string& pts, const std::string& chapters, const std::string& codec)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
         "<QuivandaDVD>\r\n"
         "  <AppName>QuivandaDVD</AppName>\r\n"
         "  <AppVersion>4.0</AppVersion>\r\n"
         "  <AppMinVersion>2.9.0.296</AppMinVersion>\r\n"
         "  <segments>\r\n"
         "    <Item0>\r\n"
         "      <FileSet><Item0><file_name>/nonexistent/clip.mp4</file_name><streams><Item0><Pts_Offset>" +
         pts +
         "</Pts_Offset></Item0><Count>1</Count></streams></Item0><Count>1</Count></FileSet>\r\n"
         "      <Chapters><Count>" +
         chapters +
         "</Count></Chapters>\r\n"
         "      <output><video><Item0><st_codec_id>" +
         codec +
         "</st_codec_id></Item0><Count>1</Count></video></output>\r\n"
         "    </Item0>\r\n"
         "    <Count>1</Count>\r\n"
         "  </segments>\r\n"
         "</QuivandaDVD>\r\n";
}

TEST_F(ProjectFileFaults, UnreadableValueRefusesTheWholeFile)
{
  struct Case
  {
    const char* what;
    std::string pts, chapters, codec;
    bool refused;
    std::string named = {}; // what the refusal says, where the case checks it
  };
  const std::string offset =
      "\" of \"segments\\Item0\\FileSet\\Item0\\streams\\Item0\\Pts_Offset\" is not a number";
  const Case cases[] = {
      {"sound file", "5000", "1", "2", false},
      {"empty 64-bit integer", "", "1", "2", true, "The stored value \"" + offset},
      {"64-bit integer that is no number", "abc", "1", "2", true, "The stored value \"abc" + offset},
      {"64-bit integer out of range", "99999999999999999999", "1", "2", true,
       "The stored value \"99999999999999999999" + offset},
      {"list claiming 65535 items", "5000", "65535", "2", true},
      {"list claiming 2147483647 items", "5000", "2147483647", "2", true},
      {"unknown codec id", "5000", "1", "-1", true},
      {"codec id beyond every codec", "5000", "1", "2130706432", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Write("p.Quivproj", ProjectText(c.pts, c.chapters, c.codec));
    Tinput_titlesets project;
    project.Add();
    project.Project_Name = "kept";
    TProjectSnapshot snap;
    const int before = log.count_containing("is not a valid project file");
    TLoadResult r;
    ASSERT_NO_THROW(r = LoadProjectFile(project, file, nullptr, &snap));
    EXPECT_EQ(r.refused, c.refused);
    EXPECT_EQ(log.count_containing("File \"" + file + "\" is not a valid project file") - before,
              c.refused ? 1 : 0);
    if (!c.named.empty()) EXPECT_EQ(log.count_containing(c.named), 1) << c.named;
    if (c.refused) {
      EXPECT_EQ(project.Count(), 0) << "no half-read project";
      EXPECT_TRUE(project.Project_Name.empty());
    } else {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(project.Segment(0)->Chapters.Count(), 1) << "an all-default item is not stored";
    }
  }
}

// A project of titlesets of one 4-second file (a video stream and an audio stream with the
// given delay), the given chapter times and file fields; segments holds project fields.
std::string BoundsProjectText(const std::vector<std::string>& titlesets, const std::string& segments = "")
{
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
                     "<QuivandaDVD><AppName>QuivandaDVD</AppName><AppVersion>4.0</AppVersion><segments>" +
                     segments;
  for (std::size_t i = 0; i < titlesets.size(); ++i)
    text += "<Item" + std::to_string(i) + ">" + titlesets[i] + "</Item" + std::to_string(i) + ">";
  return text + "<Count>" + std::to_string(titlesets.size()) + "</Count></segments></QuivandaDVD>\r\n";
}

std::string Titleset(const std::string& delay, const std::vector<std::string>& chapters,
                     const std::string& file_fields = "<duration_from_file>4000000</duration_from_file>")
{
  std::string t = "<FileSet><Item0><file_name>/nonexistent/clip.mp4</file_name>" + file_fields +
                  "<streams><Item0><st_stream_type>0</st_stream_type></Item0><Item1><st_stream_type>1"
                  "</st_stream_type><delay>" +
                  delay +
                  "</delay></Item1><Count>2</Count></streams></Item0><Count>1</Count></FileSet><Chapters>";
  for (std::size_t i = 0; i < chapters.size(); ++i)
    t += "<Item" + std::to_string(i) + "><start_pts>" + chapters[i] + "</start_pts></Item" +
         std::to_string(i) + ">";
  return t + "<Count>" + std::to_string(chapters.size()) + "</Count></Chapters>";
}

std::int64_t AudioDelay(const Tinput_titleset& ts)
{
  return ts.FileSet.Files(0)->base_stream(1)->delay;
}

std::vector<std::int64_t> ChapterTimes(const Tinput_titleset& ts)
{
  std::vector<std::int64_t> times;
  for (int i = 0; i < ts.Chapters.Count(); ++i)
    times.push_back(ts.Chapters.Chapter(i)->start_pts());
  return times;
}

// Times and sizes beyond what a title holds are brought within it as the file is read, each
// with a warning naming the titleset and the stored value; values inside stay as stored.
TEST_F(ProjectFileFaults, OutOfRangeTimesAndSizesAreBoundedAtLoad)
{
  constexpr std::int64_t kTitle = 4000000;
  struct Case
  {
    const char* what;
    std::string titleset, segments;
    std::int64_t delay;
    std::vector<std::int64_t> chapters;
    std::int64_t duration, target_mb;
    std::vector<std::string> warnings;
  };
  const std::string longest = std::to_string(kLongestTitleUs);
  const Case cases[] = {
      {"values inside the title",
       Titleset("-1500000", {"0", "2000000"}),
       "",
       -1500000,
       {0, 2000000},
       kTitle,
       4300,
       {}},
      {"three days of delay",
       Titleset("259200000000", {"0"}),
       "",
       kTitle,
       {0},
       kTitle,
       4300,
       {"Titleset 1: the stored delay 259200000000 is out of range; 4000000 is used."}},
      {"three days of negative delay",
       Titleset("-259200000000", {"0"}),
       "",
       -kTitle,
       {0},
       kTitle,
       4300,
       {"Titleset 1: the stored delay -259200000000 is out of range; -4000000 is used."}},
      {"chapters past the end and before the start",
       Titleset("0", {"-5", "0", "3000000", "4000000", "9000000000000"}),
       "",
       0,
       {0, 3000000},
       kTitle,
       4300,
       {"Titleset 1: the chapter at 9000000000000 lies outside the title (0 to 4000000)",
        "Titleset 1: the chapter at 4000000 lies outside", "Titleset 1: the chapter at -5 lies outside"}},
      {"the only chapter past the end",
       Titleset("0", {"9223372036854775807"}),
       "",
       0,
       {0},
       kTitle,
       4300,
       {"Titleset 1: the stored start_pts 9223372036854775807 is out of range; 0 is used."}},
      {"a duration of centuries",
       Titleset("259200000000", {"0"}, "<duration_from_file>9223372036854775807</duration_from_file>"),
       "",
       259200000000,
       {0},
       kLongestTitleUs,
       4300,
       {"Titleset 1: the stored duration_from_file 9223372036854775807 is out of range; " + longest +
            " is used.",
        // The user's duration reads as the file's when the file stores none.
        "Titleset 1: the stored duration_from_user 9223372036854775807 is out of range; " + longest +
            " is used."}},
      {"a negative duration",
       Titleset("5", {"0"}, "<duration_from_file>-7</duration_from_file>"),
       "",
       5,
       {0},
       0,
       4300,
       {"Titleset 1: the stored duration_from_file -7 is out of range; 0 is used."}},
      {"a target size of exabytes",
       Titleset("0", {"0"}),
       "<target_size_mb>9223372036854775807</target_size_mb>",
       0,
       {0},
       kTitle,
       4300,
       {"The stored value 9223372036854775807 of \"segments\\target_size_mb\" is out of range: 4300 is "
        "used"}},
      {"a negative target size",
       Titleset("0", {"0"}),
       "<target_size_mb>-1</target_size_mb>",
       0,
       {0},
       kTitle,
       4300,
       {"The stored value -1 of \"segments\\target_size_mb\" is out of range: 4300 is used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Write("bounds.Quivproj", BoundsProjectText({c.titleset}, c.segments));
    const int before = log.count_containing("out of range") + log.count_containing("lies outside");
    Tinput_titlesets project;
    const TLoadResult r = LoadProjectFile(project, file, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(project.Count(), 1);
    const Tinput_titleset& ts = *project.Segment(0);
    EXPECT_EQ(AudioDelay(ts), c.delay);
    EXPECT_EQ(ChapterTimes(ts), c.chapters);
    EXPECT_EQ(ts.FileSet.Files(0)->duration_from_file, c.duration);
    EXPECT_EQ(project.target_size_mb, c.target_mb);
    for (const std::string& w : c.warnings)
      EXPECT_EQ(log.count_containing(w), 1) << w;
    EXPECT_EQ(log.count_containing("out of range") + log.count_containing("lies outside") - before,
              int(c.warnings.size()));
  }
}

// A project field holding a word that names none of its choices, or a number past 32 bits,
// loads as the field's default, with a warning naming the field, the value and the default;
// the value is never the one its lower bits make.
TEST_F(ProjectFileFaults, AWordOrNumberAFieldDoesNotTakeLoadsAsItsDefault)
{
  struct Case
  {
    const char* what;
    std::string titleset, segments;
    EOutputResolutionMode resolution;
    e_audio_format format;
    int boost;
    std::string warning; // empty: none
  };
  const std::string none = " is none of the values it takes: ";
  auto resolution = [](const std::string& r) {
    return "<img_processings><Count>0</Count><Output_resolution>" + r +
           "</Output_resolution></img_processings>";
  };
  const Case cases[] = {
      {"as stored", resolution("ORM_SIF"),
       "<audio_format>af_ac3_2ch</audio_format><audio_boost>7</audio_boost>", ORM_SIF, af_ac3_2ch, 7, ""},
      {"a resolution no disc has", resolution("ORM_HUGE"), "", ORM_FULL_D1, af_automatic, 0,
       "The stored value \"ORM_HUGE\" of \"segments\\Item0\\img_processings\\Output_resolution\"" + none +
           "ORM_FULL_D1 is used"},
      {"a sound format by a word", "", "<audio_format>flac</audio_format>", ORM_FULL_D1, af_automatic, 0,
       "The stored value \"flac\" of \"segments\\audio_format\"" + none + "af_automatic is used"},
      {"a boost past 32 bits", "", "<audio_boost>4294967297</audio_boost>", ORM_FULL_D1, af_automatic, 0,
       "The stored value 4294967297 of \"segments\\audio_boost\" is out of range: 0 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file =
        Write("words.Quivproj", BoundsProjectText({Titleset("0", {"0"}) + c.titleset}, c.segments));
    const int before = log.count_containing(" is used");
    Tinput_titlesets project;
    const TLoadResult r = LoadProjectFile(project, file, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(project.Count(), 1);
    EXPECT_EQ(project.Segment(0)->img_processings.Output_resolution(), c.resolution);
    EXPECT_EQ(project.audio_format, c.format);
    EXPECT_EQ(project.audio_boost, c.boost);
    EXPECT_EQ(log.count_containing(" is used") - before, c.warning.empty() ? 0 : 1);
    if (!c.warning.empty()) EXPECT_EQ(log.count_containing(c.warning), 1) << c.warning;
  }
}

// A titleset with no file to read is left out as the file is read, named in a warning, and
// the titlesets after it move up; the others load as they are.
TEST_F(ProjectFileFaults, ATitlesetWithoutAFileIsLeftOut)
{
  const std::string good = Titleset("0", {"0"});
  struct Case
  {
    const char* what;
    std::string empty;
  };
  const Case cases[] = {
      {"no file list", "<Chapters><Item0><start_pts>0</start_pts></Item0><Count>1</Count></Chapters>"},
      {"an empty file list", "<FileSet><Count>0</Count></FileSet>"},
      {"a file item that names no file",
       "<FileSet><Item0><streams><Item0><st_stream_type>0</st_stream_type></Item0><Count>1</Count></streams>"
       "</Item0><Count>1</Count></FileSet>"},
      {"a file item whose part has no name",
       "<FileSet><Item0><File_Cluster><Item0><FileSize>10</FileSize></Item0><Count>1</Count></File_Cluster>"
       "</Item0><Count>1</Count></FileSet>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Write("empty.Quivproj", BoundsProjectText({good, c.empty, c.empty, good}));
    const int before = log.count_containing("removed: it has no file");
    const int named = log.count_containing("Titleset 2 removed: it has no file.");
    TBatchPrompt prompt;
    Tinput_titlesets project;
    const TLoadResult r = LoadProjectFile(project, file, &prompt);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.empty_titlesets, 2);
    EXPECT_EQ(project.Count(), 2);
    // Each named by the place it had when it was left out.
    EXPECT_EQ(log.count_containing("Titleset 2 removed: it has no file.") - named, 2);
    EXPECT_EQ(log.count_containing("removed: it has no file") - before, 2);
    EXPECT_EQ(std::count(prompt.Asked().begin(), prompt.Asked().end(), "project_load"), 1)
        << "one warning box for the load";
  }
  // A project of nothing but such a titleset loads empty.
  Tinput_titlesets project;
  EXPECT_FALSE(
      LoadProjectFile(project,
                      Write("only.Quivproj", BoundsProjectText({"<FileSet><Count>0</Count></FileSet>"})),
                      nullptr)
          .ok);
  EXPECT_EQ(project.Count(), 0);
}

// A menu picture the program cannot draw, named in a project file, is dropped as the file is
// read, with the message the picture's Browse button gives; a missing file is left to the
// checks of missing files.
TEST_F(ProjectFileFaults, AMenuPictureThatCannotBeDrawnIsRefusedAtLoad)
{
  std::vector<char> emf(88, 0);
  emf[0] = 1;
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  const std::string logo = Write("logo.emf", std::string(emf.begin(), emf.end()));
  const std::string missing = (folder_ / "gone" / "intro.png").string();
  auto snap = [](int n, const std::string& file) {
    return "<Item" + std::to_string(n) + "><gfx_type>" + std::to_string(int(GT_BITMAP)) +
           "</gfx_type><original_type>" + std::to_string(int(GT_BITMAP)) + "</original_type><cust_action>" +
           std::to_string(int(SNAPACTION_REPLACE)) + "</cust_action><value>" + file + "</value></Item" +
           std::to_string(n) + ">";
  };
  const std::string titleset =
      Titleset("0", {"0"}) + "<snaps>" + snap(0, logo) + snap(1, missing) + "<Count>2</Count></snaps>";
  const std::string file = Write("pictures.Quivproj", BoundsProjectText({titleset}));
  TBatchPrompt prompt;
  Tinput_titlesets project;
  const TLoadResult r = LoadProjectFile(project, file, &prompt);
  ASSERT_TRUE(r.ok);
  const Tinput_titleset& ts = *project.Segment(0);
  ASSERT_EQ(ts.snaps.Count(), 2);
  EXPECT_EQ(ts.snaps.customizers(0)->value(), "");
  EXPECT_NE(ts.snaps.customizers(0)->cust_action, SNAPACTION_REPLACE);
  EXPECT_EQ(log.count_containing("The picture \"" + logo +
                                 "\" cannot be used: EMF pictures (Windows metafiles) cannot be read."),
            1);
  EXPECT_EQ(std::count(prompt.Asked().begin(), prompt.Asked().end(), "project_load"), 1);
  EXPECT_EQ(ts.snaps.customizers(1)->value(), missing);
  EXPECT_EQ(log.count_containing("intro.png"), 0);
}

// A titleset of one file whose audio stream feeds one audio output of the given fields; its
// standard stands before the file or, as the program writes it, after the outputs.
std::string AudioTitleset(bool pal, const std::string& output_fields, bool standard_first)
{
  const std::string standard =
      "<img_processings><Count>0</Count><Pal>" + std::string(pal ? "-1" : "0") + "</Pal></img_processings>";
  const std::string files =
      "<FileSet><Item0><file_name>/nonexistent/clip.mp2</file_name><av_file_type>AVF_AUDIO</av_file_type>"
      "<duration_from_file>4000000</duration_from_file><streams><Item0><st_stream_type>1</st_stream_type>"
      "<st_codec_id>86016</st_codec_id><dest_stream_index>128</dest_stream_index><Copy>-1</Copy>"
      "<Channels>2</Channels><Bitrate>192000</Bitrate><SampleRate>48000</SampleRate></Item0>"
      "<Count>1</Count></streams></Item0><Count>1</Count></FileSet>";
  const std::string output =
      "<output><audio><Item0>" + output_fields + "</Item0><Count>1</Count></audio></output>";
  return standard_first ? standard + files + output : files + output + standard;
}

// The sound format a file holds is judged against its titleset's standard once the titleset
// is read whole, wherever the standard stands: MPEG audio stays MPEG on PAL and is refused
// on NTSC with one warning each time the file is opened; the other formats load as saved. A
// save of what was read, read again and saved again, gives the same bytes.
TEST_F(ProjectFileFaults, ASoundFormatIsJudgedAgainstTheWholeTitleset)
{
  struct Case
  {
    const char* what;
    bool pal;
    std::string output;
    std::uint32_t codec; // as stored
    int channels, bit_rate;
    bool copy;
    int warnings;
  };
  const std::string mp2 = "<audio_format>af_mpeg_2ch</audio_format>";
  const std::string copied =
      "<st_codec_id>86016</st_codec_id><channels>2</channels><bit_rate>192000</bit_rate>"
      "<source_copy>-1</source_copy><audio_format>af_automatic</audio_format>";
  const Case cases[] = {
      {"PAL, MPEG by its name", true, mp2, 0x15000, 2, 128000, false, 0},
      {"PAL, MPEG by its number", true, "<audio_format>3</audio_format>", 0x15000, 2, 128000, false, 0},
      {"PAL, MPEG with a boost and no DTS", true, mp2 + "<no_dts>-1</no_dts><audio_boost>20</audio_boost>",
       0x15000, 2, 128000, false, 0},
      {"PAL, AC-3 5.1", true, "<audio_format>af_ac3_6ch</audio_format>", 0x15003, 6, 448000, false, 0},
      {"PAL, AC-3 stereo", true, "<audio_format>af_ac3_2ch</audio_format>", 0x15003, 2, 192000, false, 0},
      {"PAL, PCM", true, "<audio_format>af_pcm_2ch</audio_format>", 0x10000, 2, 1536000, false, 0},
      {"PAL, automatic copy of MPEG", true, copied, 0x15000, 2, 192000, true, 0},
      {"NTSC, MPEG by its name", false, mp2, 0x15003, 2, 192000, false, 1},
      {"NTSC, MPEG by its number", false, "<audio_format>3</audio_format>", 0x15003, 2, 192000, false, 1},
      {"NTSC, MPEG with a boost and no DTS", false, mp2 + "<no_dts>-1</no_dts><audio_boost>20</audio_boost>",
       0x15003, 2, 192000, false, 1},
      {"NTSC, AC-3 5.1", false, "<audio_format>af_ac3_6ch</audio_format>", 0x15003, 6, 448000, false, 0},
      {"NTSC, PCM", false, "<audio_format>af_pcm_6ch</audio_format>", 0x10000, 6, 4608000, false, 0},
      {"NTSC, automatic copy of MPEG", false, copied, 0x15003, 2, 192000, false, 1},
  };
  const std::string warning = "MPEG audio is not allowed on NTSC DVDs";
  for (const Case& c : cases)
    for (bool standard_first : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (standard_first ? ", standard first" : ", standard last"));
      const std::string file =
          Write("sound.Quivproj", BoundsProjectText({AudioTitleset(c.pal, c.output, standard_first)}));
      std::string saved;
      for (int round = 0; round < 2; ++round) {
        const int before = log.count_containing(warning);
        Tinput_titlesets project;
        ASSERT_TRUE(LoadProjectFile(project, file, nullptr).ok);
        EXPECT_EQ(log.count_containing(warning) - before, c.warnings) << "as the file is opened";
        ASSERT_EQ(project.Count(), 1);
        const Tinput_titleset& ts = *project.Segment(0);
        EXPECT_EQ(ts.Pal(), c.pal);
        ASSERT_EQ(ts.output.audio.Count(), 1);
        const auto* out = ts.output.audio.ItemAs<Tbase_output_stream>(0);
        EXPECT_EQ(CodecIdToStored(out->st_codec_id), c.codec);
        EXPECT_EQ(out->channels, c.channels);
        EXPECT_EQ(out->bit_rate, c.bit_rate);
        EXPECT_EQ(out->source_copy, c.copy);
        EXPECT_EQ(ts.FileSet.Files(0)->base_stream(0)->Copy, c.copy);
        ASSERT_TRUE(SaveProjectFile(project, file));
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (round == 1) EXPECT_EQ(text, saved) << "saved, read and saved again";
        saved = text;
      }
    }
}

} // namespace
} // namespace qv::test
