// The add-files engine over real files made by ffmpeg: titleset set-up, refusals, the
// VOB-to-IFO question, duplicates and the titleset limit; project files saved and loaded.
#include "app/add_media.h"
#include "app/project_files.h"
#include "app/prompt.h"
#include "app_support.h"
#include "common/media_fixture.h"
#include "dvdvideo/ifo_file.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "input/av_input_file.h"
#include "input/dvd_demuxer.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "production/conversion_plan.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// googletest builds a new fixture object for each test, so a project filled or a setting changed
// in one test does not reach the next. The members are built in the order they are declared: keys
// refers to store and settings to keys, so these three must stay in this order.
class AddMedia : public ::testing::Test
{
protected:
  // Runs once per suite, not per test. ProjectFiles inherits it, so one process calls it again for
  // that suite.
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
  void SetUp() override { settings.SetDefaults(); }

  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  Tinput_titlesets project;
  TBatchPrompt prompt;
  LogLines log;
};

TEST_F(AddMedia, VideosBecomeTitlesetsSetUpAroundTheirSource)
{
  const std::string pal = PalSampleWithSubtitle(), ntsc = NtscFilmSample();
  ASSERT_FALSE(pal.empty());
  ASSERT_FALSE(ntsc.empty());
  const std::string srt = fs::path(pal).replace_extension(".srt").string();
  // With the constant standard off, each titleset takes PAL or NTSC from its own source, which is
  // what the checks on film and pal_ts rely on.
  settings.TvFmt_Constant_video_Standard = false;

  TAddMediaEngine engine(project, settings, prompt);
  auto r = engine.AddFiles({pal, srt, ntsc});
  // Three paths give two titlesets: the subtitle file is taken in by its video, and that counts
  // neither as an addition nor as a problem.
  EXPECT_EQ(r.added, 2);
  EXPECT_FALSE(r.problem);
  ASSERT_EQ(project.Count(), 2);
  // Sorted: the NTSC one comes first.
  const Tinput_titleset& film = *project.Segment(0);
  const Tinput_titleset& pal_ts = *project.Segment(1);
  EXPECT_FALSE(film.Pal());
  EXPECT_FALSE(film.Wide());
  EXPECT_TRUE(pal_ts.Pal());
  EXPECT_TRUE(pal_ts.Wide());
  EXPECT_EQ(pal_ts.title_menu->Gettext_value(), "pal_h264_aac");
  ASSERT_EQ(pal_ts.FileSet.Count(), 2)
      << "the subtitle beside it joins the titleset, not a titleset of its own";
  EXPECT_EQ(pal_ts.FileSet.Files(1)->av_file_type, AVF_SUBTITLE);
  EXPECT_EQ(pal_ts.output.subtitle.Count(), 1);
  EXPECT_GE(pal_ts.output.video.Count(), 1);
  EXPECT_GE(pal_ts.output.audio.Count(), 1);
  EXPECT_EQ(project.Project_Name, settings.Gen_Default_Project_Name);
  EXPECT_EQ(project.target_size_mb, settings.Enc_target_size);
}

TEST_F(AddMedia, ConstantStandardFollowsTheFirstTitleset)
{
  // The files go in through two calls because the paths of a single call are sorted. This way the
  // NTSC film is certain to be the first titleset, and the PAL sample after it has to follow.
  settings.TvFmt_Constant_video_Standard = true;
  TAddMediaEngine engine(project, settings, prompt);
  engine.AddFiles({NtscFilmSample()});
  engine.AddFiles({PalSample()});
  ASSERT_EQ(project.Count(), 2);
  EXPECT_FALSE(project.Segment(1)->Pal());
}

// A cover picture stored as the first video stream does not choose the disc's standard: the
// film's pictures (23.976 frames per second, NTSC) do.
TEST_F(AddMedia, TheStandardFollowsThePicturesNotACoverInFront)
{
  // Stream 0 is the PNG picture at 25 frames per second, the PAL rate, and stream 1 the film at
  // 24000/1001, about 23.976. A choice made from the first video stream would therefore give PAL
  // and fail the check below.
  const std::string mkv =
      MakeMedia("cover_in_front.mkv", "-f lavfi -i testsrc2=size=64x64:rate=25 -f lavfi -i "
                                      "testsrc2=size=320x240:rate=24000/1001 -t 2 -map 0 -map 1 -c:v:0 png "
                                      "-c:v:1 libx264 -preset ultrafast -pix_fmt yuv420p");
  ASSERT_FALSE(mkv.empty());
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({mkv}).added, 1);
  EXPECT_FALSE(project.Segment(0)->Pal());
}

TEST_F(AddMedia, RefusedFilesAreLoggedAndMarkedAsAProblem)
{
  const std::string garbage = (TestFolder() / "garbage.avi").string();
  std::ofstream(garbage, std::ios::binary) << std::string(5000, '\x37');
  const std::string audio = MakeMedia("tone.mp3", "-f lavfi -i sine=duration=2");
  const std::string pal = PalSample();

  TAddMediaEngine engine(project, settings, prompt);
  // One path for each way through: bytes of no known format, sound without pictures, a good file,
  // and the same good file again. One titleset comes out, and the other three paths leave one log
  // line each.
  auto r = engine.AddFiles({garbage, audio, pal, pal});
  EXPECT_EQ(r.added, 1);
  EXPECT_TRUE(r.problem);
  EXPECT_EQ(log.count_containing("ignored. Unknown file format."), 1);
  EXPECT_EQ(log.count_containing("There is no decodable video stream."), 1);
  EXPECT_EQ(log.count_containing("ignored. It is already in the titleset."), 1);
  EXPECT_EQ(prompt.Asked().back(), "add_problem");
}

// Above 50 Mbit/s a duration may have been misread, so the program asks for it; not where the
// file's own index gives it (4K and intra-frame camera files in MP4 run at 50-200 Mbit/s).
TEST_F(AddMedia, HighRateSourcesAskForTheirDurationUnlessTheirIndexGivesIt)
{
  // About 75 Mbit/s of noise, coded picture by picture.
  const std::string noise = "-f lavfi -i 'nullsrc=s=640x480:r=25,geq=random(1)*255:128:128' -t 0.6 "
                            "-c:v mpeg2video -q:v 1 -g 1";
  const std::string mp4 = MakeMedia("fast_rate.mp4", noise);
  const std::string ts = MakeMedia("fast_rate.ts", noise);
  ASSERT_FALSE(mp4.empty() || ts.empty());
  // Bytes times 8 over 600000, the clip's 0.6 seconds in microseconds, gives bits per microsecond,
  // which is the same as Mbit/s. A file of 5625000 bytes would give 75. The check makes sure that
  // the samples really lie above the limit, as otherwise no question would be due.
  ASSERT_GT(fs::file_size(mp4) * 8 / 600000, 50u);
  ASSERT_GT(fs::file_size(ts) * 8 / 600000, 50u);

  TAddMediaEngine engine(project, settings, prompt);
  auto r = engine.AddFiles({mp4, ts});
  // Both files are over the limit, yet the question comes once, for the transport stream, which
  // has no index to give a duration. The batch prompt supplies none, so that file is ignored and
  // the MP4 alone is added.
  EXPECT_EQ(r.added, 1);
  ASSERT_EQ(project.Count(), 1);
  EXPECT_EQ(project.Segment(0)->FileSet.Files(0)->file_name, mp4);
  EXPECT_EQ(std::count(prompt.Asked().begin(), prompt.Asked().end(), "duration"), 1);
  EXPECT_EQ(log.count_containing("ignored. Unknown duration."), 1);
}

// An audio-only file joins the titleset's last position in the next free queue and feeds a
// DVD audio stream of its own; a file with video, or one that cannot be read, is refused.
TEST_F(AddMedia, ExtraAudioStreamJoinsTheLastPositionInAQueueOfItsOwn)
{
  const std::string flac =
      MakeMedia("tone_mono.flac", "-f lavfi -i sine=frequency=1500:duration=3 -ac 1 -c:a flac");
  const std::string pal = PalSampleWithSubtitle(), ntsc = NtscFilmSample();
  ASSERT_FALSE(flac.empty());
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({pal}).added, 1);
  Tinput_titleset& ts = *project.Segment(0);
  ASSERT_EQ(ts.FileSet.Count(), 2) << "video and its subtitle file";
  // The count before the addition is also the index of the stream about to be added, so the checks
  // below hold however many audio streams the sample brings.
  const int audioBefore = ts.output.audio.Count();

  Tinput_file* added = engine.AddAudioStream(ts, flac);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->av_file_type, AVF_AUDIO);
  EXPECT_EQ(added->Queue_Pos(), 0);
  EXPECT_EQ(added->Queue_ID, 2) << "queues 0 and 1 hold the video and the subtitle file";
  ASSERT_EQ(ts.output.audio.Count(), audioBefore + 1);
  const Tbase_output_stream& out = *ts.output.audio.Streams(audioBefore);
  ASSERT_EQ(out.input_sources.size(), 1u);
  ASSERT_NE(out.input_sources[0], nullptr);
  EXPECT_EQ(out.input_sources[0]->container(), added);
  // Destination numbers count up from 0x80, so with one audio stream already there the new one
  // gets 0x81.
  EXPECT_EQ(out.input_sources[0]->dest_stream_index, 0x80 + audioBefore);
  EXPECT_TRUE(ts.FileSet.fix_positions());

  // Refusals leave the titleset as it was.
  const int files = ts.FileSet.Count();
  EXPECT_EQ(engine.AddAudioStream(ts, ntsc), nullptr);
  EXPECT_EQ(
      log.count_containing("File not added, it contains video stream(s) - I need audio only files here"), 1);
  EXPECT_EQ(engine.AddAudioStream(ts, (TestFolder() / "missing.flac").string()), nullptr);
  EXPECT_EQ(log.count_containing("File not found."), 1);
  const std::string garbage = (TestFolder() / "garbage.flac").string();
  std::ofstream(garbage, std::ios::binary) << std::string(5000, '\x37');
  EXPECT_EQ(engine.AddAudioStream(ts, garbage), nullptr);
  EXPECT_EQ(log.count_containing("ignored. Unknown file format."), 1);
  EXPECT_EQ(ts.FileSet.Count(), files);
  EXPECT_EQ(ts.output.audio.Count(), audioBefore + 1);

  // A titleset of two files in a row: the extra sound plays beside the second one.
  Tinput_titleset& two = *dynamic_cast<Tinput_titleset*>(project.Add());
  // Puts the same film in queue 0 at positions 0 and 1 through AddFileToTitleSet, as AddFiles
  // would make a titleset of its own for a video and refuse a repeated one.
  for (int pos = 0; pos < 2; ++pos) {
    TAv_input_file source(nullptr);
    source.File_Cluster.AddFile(ntsc, std::int64_t(fs::file_size(ntsc)));
    source.file_name = ntsc;
    ASSERT_TRUE(source.open());
    engine.AddFileToTitleSet(two, source, 0, pos);
  }
  Tinput_file* second = engine.AddAudioStream(two, flac);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Queue_Pos(), 1);
  // Queue 1 here and not 2 as above, because no subtitle file takes up a queue in this titleset.
  EXPECT_EQ(second->Queue_ID, 1);
}

TEST_F(AddMedia, VobBesideItsIfoAsksFirst)
{
  const fs::path dvd = TestFolder("dvdsrc") / "VIDEO_TS";
  const std::string vob =
      MakeMediaFile(dvd.string(), "VTS_01_1.VOB",
                    "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -target pal-dvd -f vob");
  ASSERT_FALSE(vob.empty());
  // The name is in lower case while the VOB's is in upper case, so on a case-sensitive file system
  // a look-up of the exact name would miss it.
  std::ofstream(dvd / "vts_01_0.ifo") << "not a real ifo";

  // Gives a fixed answer to the one question under test and keeps its text. Other questions get
  // their own default answer, so they cannot change the outcome of either run.
  struct Answer : IPrompt
  {
    explicit Answer(TPromptAnswer a) : answer(a) {}
    TPromptAnswer answer;
    std::string asked;
    TPromptAnswer Ask(const TPromptQuestion& q) override
    {
      if (q.id == "vob_to_ifo") asked = q.text;
      return q.id == "vob_to_ifo" ? answer : q.default_answer;
    }
  } cancel(PA_CANCEL), no(PA_NO);

  TAddMediaEngine skip(project, settings, cancel);
  EXPECT_EQ(skip.AddFiles({vob}).added, 0);
  EXPECT_NE(cancel.asked.find("vts_01_0.ifo"), std::string::npos) << "found without regard to case";
  // This engine works on the same project as the one before. That is no obstacle, as the cancelled
  // run added nothing, so the VOB is not taken for a duplicate.
  TAddMediaEngine keep(project, settings, no);
  EXPECT_EQ(keep.AddFiles({vob}).added, 1);
}

// Tests cut, delete and overwrite files of the disc, so they work on a copy and leave the shared
// sample whole. The "holiday" level is the folder name that the title check of the next test
// expects. copy_file throws when its target exists, so each caller passes a name of its own.
fs::path CopyOfDvd(const std::string& name, const std::string& video_ts)
{
  const fs::path dir = TestFolder(name) / "holiday" / "VIDEO_TS";
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(video_ts))
    fs::copy_file(e.path(), dir / e.path().filename());
  return dir;
}

TEST_F(AddMedia, DvdFolderBecomesOneTitlesetPerTitleSet)
{
  const fs::path dvd = CopyOfDvd("ntsc", NtscDvd());
  // The VIDEO_TS.IFO, the VIDEO_TS folder and the folder above it all name the same disc.
  for (const fs::path& given : {dvd / "VIDEO_TS.IFO", dvd, dvd.parent_path()}) {
    SCOPED_TRACE(given.string());
    // Each round starts with an empty project. In a shared one the disc would already be there
    // from the round before, and the indices below would not point to the newly added titlesets.
    Tinput_titlesets fresh;
    TAddMediaEngine engine(fresh, settings, prompt);
    engine.ListDvdTitleSets = DvdTitleSetFiles;
    const TAddResult r = engine.AddFiles({given.string()});
    EXPECT_FALSE(r.problem);
    ASSERT_EQ(r.added, 2);
    for (int i = 0; i < 2; ++i) {
      const Tinput_titleset& ts = *fresh.Segment(i);
      ASSERT_EQ(ts.FileSet.Count(), 1);
      const Tinput_file* f = ts.FileSet.Files(0);
      EXPECT_EQ(f->file_type, kDvdFormatName);
      // Title sets on a disc are numbered from 1 and segments from 0, so segment 0 must hold
      // VTS_01_0.IFO and segment 1 VTS_02_0.IFO.
      EXPECT_EQ(fs::path(f->file_name).filename(), DvdIfoName(i + 1));
      // Named after the folder that holds VIDEO_TS.
      EXPECT_EQ(ts.title_menu->Gettext_value(), "holiday");
    }
  }
  EXPECT_EQ(log.count_containing("is incomplete"), 0);
}

// A title set whose IFO is missing or cut short is named, not passed over without a word.
TEST_F(AddMedia, ADvdsTitleSetThatCannotBeReadIsNamed)
{
  struct Case
  {
    const char* name;
    std::vector<const char*> removed, cut; // IFO files taken away, or cut to 100 bytes
    bool damagedManager;                   // VIDEO_TS.IFO no longer says what it is
    int added;
    std::vector<const char*> said; // %s: the VIDEO_TS folder
  };
  const char* second = "Title set 2 of the DVD \"%s\" ignored. Its file VTS_02_0.IFO is missing or cut short.";
  const char* first = "Title set 1 of the DVD \"%s\" ignored. Its file VTS_01_0.IFO is missing or cut short.";
  // As long as VIDEO_TS.IFO can be read, each lost title set is named by its number, even when
  // none is left. Once the manager is damaged as well, a single line about the whole disc takes
  // their place.
  const Case cases[] = {
      {"second_gone", {"VTS_02_0.IFO"}, {}, false, 1, {second}},
      {"first_cut", {}, {"VTS_01_0.IFO"}, false, 1, {first}},
      {"both_gone", {"VTS_01_0.IFO", "VTS_02_0.IFO"}, {}, false, 0, {first, second}},
      {"nothing_left", {"VTS_01_0.IFO", "VTS_02_0.IFO"}, {}, true, 0,
       {"DVD \"%s\" ignored. None of its title sets can be read."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dvd = CopyOfDvd(c.name, NtscDvd());
    for (const char* f : c.removed)
      fs::remove(dvd / f);
    for (const char* f : c.cut)
      fs::resize_file(dvd / f, 100);
    // Opened for reading and writing so that the file keeps its length and its first byte alone is
    // overwritten; a plain output stream would empty it. That byte belongs to the identifier at
    // the start of an IFO.
    if (c.damagedManager) std::fstream(dvd / "VIDEO_TS.IFO", std::ios::in | std::ios::out | std::ios::binary) << "X";
    Tinput_titlesets fresh;
    TAddMediaEngine engine(fresh, settings, prompt);
    engine.ListDvdTitleSets = DvdTitleSetFiles;
    const TAddResult r = engine.AddFiles({dvd.string()});
    EXPECT_EQ(r.added, c.added);
    EXPECT_TRUE(r.problem);
    for (const char* said : c.said) {
      std::string text = said;
      text.replace(text.find("%s"), 2, dvd.string());
      // The log gathers lines over all the cases. A count of one still holds because the text
      // contains the folder, which differs from case to case.
      EXPECT_EQ(log.count_containing(text), 1) << text;
    }
  }
}

TEST_F(AddMedia, CutDvdIsAddedWithAWarning)
{
  const fs::path dvd = CopyOfDvd("cut", PalDvd());
  const fs::path vob = dvd / "VTS_01_1.VOB";
  // Cuts the VOB to a third, rounded down to whole 2048-byte DVD sectors, so the file ends early
  // but not inside a sector. For 1000000 bytes the steps give 333333, then 162 sectors, then
  // 331776 bytes.
  fs::resize_file(vob, fs::file_size(vob) / 3 / 2048 * 2048);
  TAddMediaEngine engine(project, settings, prompt);
  engine.ListDvdTitleSets = DvdTitleSetFiles;
  EXPECT_EQ(engine.AddFiles({(dvd / "VIDEO_TS.IFO").string()}).added, 1);
  // The text is compared up to the minutes, as the seconds depend on the sample.
  EXPECT_EQ(log.count_containing("The video \"VTS_01_0.IFO\" is incomplete. Expected duration 00:00:"), 1);
}

TEST_F(AddMedia, TitlesetLimit)
{
  // Fills the project to the limit with empty titlesets, which is enough because their number is
  // what counts. Two files are then offered, and the message must still appear once for the call
  // and not once per file.
  for (int i = 0; i < kMaxTitlesets; ++i)
    project.Add();
  TAddMediaEngine engine(project, settings, prompt);
  auto r = engine.AddFiles({PalSample(), NtscFilmSample()});
  EXPECT_TRUE(r.limit_reached);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(project.Count(), kMaxTitlesets);
  EXPECT_EQ(log.count_containing("The limit in number of titlesets (99) has been reached."), 1);
}

TEST_F(AddMedia, ChaptersFollowTheSettings)
{
  const std::string longer =
      MakeMedia("long_pal.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=130 -c:v libx264 -preset "
                                "ultrafast -pix_fmt yuv420p");
  settings.SetChap_Duration_Ms(30000);
  // With 130 seconds of video and a chapter every 30, the last one covers just the 10 seconds from
  // 120 on. This setting is off so that the short remainder still gets its chapter.
  settings.Chap_dont_insert_in_small_segments = false;
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({longer}).added, 1);
  // 0, 30, 60, 90, 120 seconds.
  EXPECT_EQ(project.Segment(0)->Chapters.Count(), 5);
}

class ProjectFiles : public AddMedia
{
protected:
  // One folder per test process: the checks look at every file in it.
  fs::path Folder()
  {
    fs::path f = TestFolder("app_projects");
    fs::create_directories(f);
    return f;
  }
  // Folder() creates the folder when it is missing, so this works after any test, and the next one
  // starts with an empty folder. That matters for the loops that expect project files and nothing
  // else in it.
  void TearDown() override { fs::remove_all(Folder()); }
};

TEST_F(ProjectFiles, SavedAndLoadedProjectIsTheSame)
{
  TAddMediaEngine engine(project, settings, prompt);
  engine.AddFiles({PalSample(), NtscFilmSample()});
  // A title that could not come from the source file, so finding it after the load shows that it
  // was stored and not worked out again.
  project.Segment(1)->title_menu->Settext_value("Holiday");
  const std::string file = (Folder() / "trip.Quivproj").string();
  ASSERT_TRUE(SaveProjectFile(project, file));
  // Saving also renames the project after the file, without folder and extension.
  EXPECT_EQ(project.Project_Name, "trip");
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("<AppName>QuivandaDVD</AppName>"), std::string::npos);
  // The oldest version a project may carry; LoadChecksNameVersionAndFiles tests both sides of this
  // border.
  EXPECT_NE(text.find("<AppMinVersion>2.9.0.296</AppMinVersion>"), std::string::npos);
  for (const auto& e : fs::directory_iterator(Folder()))
    EXPECT_EQ(e.path().extension(), ".Quivproj") << "no temporary file left";

  Tinput_titlesets loaded;
  auto r = LoadProjectFile(loaded, file, &prompt);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Segment(1)->title_menu->Gettext_value(), "Holiday");
  // Compares what loading has to rebuild from the file, the streams and chapters as well as the
  // plain settings.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(loaded.Segment(i)->Pal(), project.Segment(i)->Pal());
    EXPECT_EQ(loaded.Segment(i)->Wide(), project.Segment(i)->Wide());
    EXPECT_EQ(loaded.Segment(i)->duration(), project.Segment(i)->duration());
    EXPECT_EQ(loaded.Segment(i)->Chapters.Count(), project.Segment(i)->Chapters.Count());
    EXPECT_EQ(loaded.Segment(i)->output.audio.Count(), project.Segment(i)->output.audio.Count());
  }
  EXPECT_EQ(loaded.video_encoder_preset, project.video_encoder_preset);
}

// The extra sound survives a save and a load, and the conversion plays it beside the video
// instead of after it.
TEST_F(ProjectFiles, ExtraAudioStreamSurvivesAndIsPlannedBesideTheVideo)
{
  const std::string flac =
      MakeMedia("tone_mono.flac", "-f lavfi -i sine=frequency=1500:duration=3 -ac 1 -c:a flac");
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({PalSample()}).added, 1);
  ASSERT_NE(engine.AddAudioStream(*project.Segment(0), flac), nullptr);
  // Any value other than zero serves: it is looked for again in the plan, after the save and the
  // load.
  project.Segment(0)->output.audio.Streams(1)->input_sources[0]->delay = 250000;
  const std::string file = (Folder() / "extra.Quivproj").string();
  ASSERT_TRUE(SaveProjectFile(project, file));

  Tinput_titlesets loaded;
  ASSERT_TRUE(LoadProjectFile(loaded, file, &prompt).ok);
  ASSERT_EQ(loaded.Count(), 1);
  const Tinput_titleset& ts = *loaded.Segment(0);
  ASSERT_EQ(ts.output.audio.Count(), 2);
  // The source is fetched through a test for an empty list, so a lost link ends in the assertion
  // below and not in an access outside the vector.
  const TBase_stream* in = ts.output.audio.Streams(1)->input_sources.empty()
                               ? nullptr
                               : ts.output.audio.Streams(1)->input_sources[0];
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->container()->Queue_ID, 1);
  EXPECT_EQ(in->container()->Queue_Pos(), 0);

  const std::vector<TConversionTitleSet> plan = PlanConversion(loaded);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0].sources.size(), 1u) << "the audio file is no source of its own";
  ASSERT_EQ(plan[0].audio.size(), 2u);
  // The first audio stream names no file of its own. The second names the FLAC file and ties it to
  // source 0, the video it plays beside.
  EXPECT_TRUE(plan[0].audio[0].files.empty());
  ASSERT_EQ(plan[0].audio[1].files.size(), 1u);
  EXPECT_EQ(fs::path(plan[0].audio[1].files[0].file), fs::path(flac));
  EXPECT_EQ(plan[0].audio[1].files[0].source, 0);
  EXPECT_EQ(plan[0].audio[1].files[0].delay, 250000);
  // FLAC is not a DVD audio format, so the stream has to be encoded and cannot be copied.
  EXPECT_FALSE(plan[0].audio[1].copy);
}

TEST_F(ProjectFiles, FailedSaveLeavesTheOldFileWhole)
{
  const fs::path target = Folder() / "blocked.Quivproj";
  fs::remove_all(target);
  // A folder that is not empty stands where the project file should go. A file cannot replace it
  // whatever rights the test runs with, whereas a write-protected folder would not stop root.
  fs::create_directories(target / "inside");
  TAddMediaEngine engine(project, settings, prompt);
  engine.AddFiles({PalSample()});
  EXPECT_FALSE(SaveProjectFile(project, target.string()));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  for (const auto& e : fs::directory_iterator(Folder()))
    EXPECT_EQ(e.path().extension(), ".Quivproj") << "temporary file removed";

  Tinput_titlesets empty;
  const fs::path old = Folder() / "old.Quivproj";
  std::ofstream(old) << "old";
  // A project without titlesets is refused, and the refusal must come before the existing file is
  // touched.
  EXPECT_FALSE(SaveProjectFile(empty, old.string()));
  std::ifstream in(old);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
}

TEST_F(ProjectFiles, LoadChecksNameVersionAndFiles)
{
  TAddMediaEngine engine(project, settings, prompt);
  // Beside the samples, to come between them in the sorted list, under a name of this process's own.
  const std::string copy = AppMediaFolder() + "/pal_copy_" + std::to_string(::getpid()) + ".mp4";
  fs::copy_file(PalSample(), copy, fs::copy_options::overwrite_existing);
  // Given out of order on purpose; after sorting the copy is segment 1, which the file checks
  // further down depend on.
  engine.AddFiles({NtscFilmSample(), copy, PalSample()});
  ASSERT_EQ(project.Count(), 3);
  const std::string file = (Folder() / "three.Quivproj").string();
  ASSERT_TRUE(SaveProjectFile(project, file));
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto write = [&](const std::string& name, std::string t) {
    const std::string f = (Folder() / name).string();
    std::ofstream(f, std::ios::binary) << t;
    return f;
  };
  // Replaces the first match and no more, which is why the opening and closing root elements take
  // a call each. A text without a match comes back unchanged.
  auto replace = [](std::string t, const std::string& a, const std::string& b) {
    auto p = t.find(a);
    if (p != std::string::npos) t.replace(p, a.size(), b);
    return t;
  };

  {
    Tinput_titlesets p;
    std::string old =
        replace(replace(text, "<QuivandaDVD>", "<QuivandaDvd>"), "</QuivandaDVD>", "</QuivandaDvd>");
    old = replace(old, "<AppName>QuivandaDVD</AppName>", "<AppName>QuivandaDvd</AppName>");
    EXPECT_TRUE(LoadProjectFile(p, write("oldroot.Quivproj", old), nullptr).ok) << "earlier root spelling";
  }
  {
    Tinput_titlesets p;
    p.Add();
    auto r = LoadProjectFile(
        p, write("bad.Quivproj", replace(text, "<AppName>QuivandaDVD", "<AppName>Other")), nullptr);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(p.Count(), 1) << "project unchanged";
  }
  {
    Tinput_titlesets p;
    auto r = LoadProjectFile(
        p, write("tooold.Quivproj", replace(text, "<AppVersion>4.0", "<AppVersion>2.9.0.295")), nullptr);
    EXPECT_TRUE(r.refused);
    log.lines();
    auto ok = LoadProjectFile(
        p, write("oldok.Quivproj", replace(text, "<AppVersion>4.0", "<AppVersion>2.9.0.296")), nullptr);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(log.count_containing("was created with an earlier version"), 1);
  }
  {
    // The second titleset's file shrinks: the titleset stays, marked missing, with the sizes
    // logged, and a save keeps it.
    const auto size = fs::file_size(copy);
    // Other than a missing file, a changed size is reported with both sizes and the signed
    // difference, here -1000. Messages count titlesets from 1, so "Titleset 2" is Segment(1).
    fs::resize_file(copy, size - 1000);
    Tinput_titlesets p;
    TProjectSnapshot snap;
    auto r = LoadProjectFile(p, file, &prompt, &snap);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.missing_titlesets, 1);
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p.Segment(1)->missing_file, copy);
    EXPECT_TRUE(p.Segment(0)->missing_file.empty());
    EXPECT_TRUE(p.Segment(2)->missing_file.empty());
    EXPECT_EQ(log.count_containing("Titleset 2: File \"" + copy + "\" is modified. Size expected " +
                                   std::to_string(size) + ", actual " + std::to_string(size - 1000) +
                                   ", difference -1000"),
              1);
    EXPECT_EQ(prompt.Asked().back(), "project_load");
    EXPECT_FALSE(snap.Changed(p)) << "nothing was dropped, so nothing changed";

    // The file moves away altogether: still kept; saving and loading again keeps all three.
    fs::remove(copy);
    Tinput_titlesets q;
    r = LoadProjectFile(q, file, nullptr);
    ASSERT_EQ(q.Count(), 3);
    EXPECT_EQ(q.Segment(1)->missing_file, copy);
    EXPECT_EQ(log.count_containing("Titleset 2: File \"" + copy + "\" not found."), 1);
    const std::string resaved = (Folder() / "resaved.Quivproj").string();
    ASSERT_TRUE(SaveProjectFile(q, resaved));
    Tinput_titlesets back;
    // The copy is still gone at this point, so one missing titleset is the right result: the mark
    // has to come back from the resaved file along with the titleset.
    EXPECT_EQ(LoadProjectFile(back, resaved, nullptr).missing_titlesets, 1);
    EXPECT_EQ(back.Count(), 3) << "the next save does not lose the titleset";
  }
  // The copy lies beside the samples and not in Folder(), so TearDown does not reach it. Removing
  // a file that is already gone is no error.
  fs::remove(copy);
}

TEST_F(ProjectFiles, ChangesAreSeenAgainstTheLastSaveOrLoad)
{
  TProjectSnapshot snap;
  // A new snapshot stands for an empty project, which is why the first files added count as a
  // change before anything was saved.
  EXPECT_FALSE(snap.Changed(project)) << "an empty project is never changed";
  TAddMediaEngine engine(project, settings, prompt);
  engine.AddFiles({PalSample(), NtscFilmSample()});
  EXPECT_TRUE(snap.Changed(project)) << "never saved";
  const std::string file = (Folder() / "changes.Quivproj").string();
  ASSERT_TRUE(SaveProjectFile(project, file, &snap));
  EXPECT_FALSE(snap.Changed(project));

  Tchapter* chapter = project.Segment(1)->Chapters.Chapter(0);
  ASSERT_NE(chapter, nullptr);
  const std::string text = chapter->Gettext_value();
  chapter->Settext_value(text + "x");
  EXPECT_TRUE(snap.Changed(project)) << "a chapter's text";
  // The comparison goes by content and not by a flag set on each edit, so putting the old text
  // back makes the project unchanged again.
  chapter->Settext_value(text);
  EXPECT_FALSE(snap.Changed(project)) << "undone";
  project.Segment(0)->SetWide(!project.Segment(0)->Wide());
  EXPECT_TRUE(snap.Changed(project));
  project.Segment(0)->SetWide(!project.Segment(0)->Wide());
  // This change is not undone, as the rest of the test works on the project loaded from the file.
  project.menu_template.TypeSettings.Add();
  EXPECT_TRUE(snap.Changed(project)) << "a template style";

  Tinput_titlesets loaded;
  TProjectSnapshot loadSnap;
  // Loading fills the snapshot as saving does, so a project just opened does not count as changed.
  ASSERT_TRUE(LoadProjectFile(loaded, file, nullptr, &loadSnap).ok);
  EXPECT_FALSE(loadSnap.Changed(loaded));
  loaded.Delete(1);
  EXPECT_TRUE(loadSnap.Changed(loaded)) << "a dropped titleset leaves the project changed";
}

TEST(PublishedProperties, ComparesDeeplyAndByClass)
{
  Tinput_titlesets a, b;
  // Two null objects are equal, while a null and an object are not; neither may be followed into
  // its properties.
  EXPECT_TRUE(PublishedPropertiesEqual(nullptr, nullptr));
  EXPECT_FALSE(PublishedPropertiesEqual(&a, nullptr));
  EXPECT_TRUE(PublishedPropertiesEqual(&a, &b));
  a.Add();
  EXPECT_FALSE(PublishedPropertiesEqual(&a, &b)) << "item counts";
  // The matching Add brings the two back to equal, so the difference before it came from the item
  // count and nothing else.
  b.Add();
  EXPECT_TRUE(PublishedPropertiesEqual(&a, &b));
  a.Segment(0)->Chapters.Add_New_Chapter(5000000);
  EXPECT_FALSE(PublishedPropertiesEqual(&a, &b)) << "a nested collection";
  a.Project_Name = "A";
  b.Project_Name = "a";
  EXPECT_FALSE(PublishedPropertiesEqual(&a, &b)) << "texts compare exactly";
  TTypeSettingList styles;
  EXPECT_FALSE(PublishedPropertiesEqual(&a, &styles)) << "different classes";
}

} // namespace
} // namespace qv::test
