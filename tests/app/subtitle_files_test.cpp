// Subtitle files joining a titleset: found beside a video, placed in queues, warned about
// when their code page cannot be read, re-mapped onto DVD subtitle streams, and kept by
// project files.
#include "app/add_media.h"
#include "app/project_files.h"
#include "app/prompt.h"
#include "app_support.h"
#include "foundation/iso639.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"
#include "subtitles/subtitle_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// Tests how subtitle files enter a titleset, from the search beside an added video to the saved
// project, using real files written into a folder of the test's own. The fixture gives each test
// default settings with French as the subtitle language, an empty project and a log. A test writes
// its inputs, hands them to TAddMediaEngine, then reads back the file set, the queues and
// output.subtitle. Expected output counts rest on the inputs: kSrt gives one stream per file and
// Ass() two.
const std::string kSrt =
    "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nAgain\n";
// The encoding goes into the Default style alone, while Sign stays at 0. With one dialogue line
// per style the file reads as two streams, and a page such as 128 concerns just one of them.
std::string Ass(int encoding)
{
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, Encoding\nStyle: Default,DejaVu Sans,20," +
         std::to_string(encoding) +
         "\nStyle: Sign,DejaVu Sans,16,0\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
         "Dialogue: 0,0:00:00.50,0:00:01.50,Default,Hi\nDialogue: 0,0:00:02.00,0:00:03.00,Sign,There\n";
}

// The folder name joins the process id and the test name, so tests of parallel runs cannot find
// each other's subtitles. That matters because the code under test searches the video's folder.
class SubtitleFiles : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
  void SetUp() override
  {
    settings.SetDefaults();
    settings.Stt_default_language = "fr";
    dir_ = fs::path(AppMediaFolder()) / ("stt_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an interrupted run with the same process id would otherwise be picked up by the
    // subtitle search.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text)
  {
    const fs::path p = dir_ / name;
    // The name may hold a subfolder, as in "clip.d/clip.srt".
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before a
    // caller uses the path.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // The PAL sample under another name in this test's own folder.
  std::string Video(const std::string& name)
  {
    const std::string pal = PalSample();
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(pal.empty());
    const fs::path p = dir_ / name;
    fs::copy_file(pal, p, fs::copy_options::overwrite_existing);
    return p.string();
  }
  // Picks the subtitle entries and sorts them, so a comparison does not depend on their order in
  // the file set. Where the order matters, the tests look at the queues instead.
  static std::vector<std::string> SubtitleNames(const Tinput_titleset& ts)
  {
    std::vector<std::string> names;
    for (int i = 0; i < ts.FileSet.Count(); ++i)
      if (ts.FileSet.Files(i)->av_file_type == AVF_SUBTITLE)
        names.push_back(fs::path(ts.FileSet.Files(i)->file_name).filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in the order of declaration: keys takes store and settings takes keys, so
  // these three must stay in this order.
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  Tinput_titlesets project;
  TBatchPrompt prompt;
  LogLines log;
  fs::path dir_;
};

// A candidate has to begin with the video's name less its last extension, and that name has to end
// there. For "movie.avi" the stem is "movie": "movie_fr.srt" goes on with an underscore and is
// offered, "movies.srt" goes on with a letter and is not. "holiday.2024.mp4" loses just ".mp4", so
// "holiday.srt" is too short.
TEST(SubtitleNameRule, StartsWithTheVideosNameWithoutRegardToCase)
{
  struct Case
  {
    const char* video;
    const char* candidate;
    bool offered;
  };
  const Case cases[] = {
      {"movie.avi", "movie.srt", true},
      {"movie.avi", "movie.en.srt", true},
      {"movie.avi", "my movie.srt", false}, // another name that only holds it
      {"movie.avi", "MOVIE.SRT", true},
      {"Movie.avi", "movie (fr).ass", true},
      {"Movie.avi", "the movie (fr).ass", false},
      {"movie.avi", "movie_fr.srt", true},
      {"a.avi", "banana.srt", false}, // a short name inside a longer one
      {"a.avi", "ab.srt", false},
      {"a.avi", "a.srt", true},
      {"movie.avi", "movies.srt", false},
      {"movie.avi", "movie", false},
      {"movie.avi", "movie.avi", false}, // the video itself
      {"movie.avi", "movi.srt", false},
      {"movie.avi", "other.srt", false},
      {"holiday.2024.mp4", "holiday.2024.srt", true},
      {"holiday.2024.mp4", "holiday.srt", false},
      {"Été.mp4", "été.fr.srt", true}, // letters beyond ASCII fold too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " / " + c.candidate);
    EXPECT_EQ(SubtitleNameMatches(c.video, c.candidate), c.offered);
  }
}

// Page 128 has to be unavailable here, because the talk.ass test further down relies on it to
// raise a warning.
TEST(SubtitleCodePage, AvailabilityAndWarningText)
{
  struct Case
  {
    std::uint32_t cp;
    bool available;
  };
  const Case cases[] = {{0, true},   {1, true},    {65001, true},  {1252, true},  {1251, true},
                        {932, true}, {128, false}, {65000, false}, {77777, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(CodePageAvailable(c.cp), c.available);
  }
  EXPECT_EQ(CodePageWarning("talk.ass", 128),
            "\"talk.ass\": The required code page 128 is not available on this computer. Some characters "
            "may not be rendered correctly.");
}

// Eight files are written around the video and two may join. The others fail on the name, on
// having no reader, on unreadable content or on lying in a subfolder. clip.srt is both found by
// the search and passed in by name, yet must appear once.
TEST_F(SubtitleFiles, FoundBesideTheVideoWhenItIsAdded)
{
  const std::string video = Video("Clip.mp4");
  Write("clip.srt", kSrt);
  Write("clip.en.ass", Ass(0));
  Write("My Clip.srt", kSrt);                  // holds the name, but is not named after it
  Write("a.srt", kSrt);                        // a short name inside the video's
  Write("clip.nfo", "no subtitles here\n");    // no reader takes it
  Write("clip.fr.srt", "no subtitles here\n"); // a subtitle name, but nothing readable
  Write("other.srt", kSrt);                    // another video's
  Write("clip.d/clip.srt", kSrt);              // a folder, and what is inside it
  const std::string explicit_srt = (dir_ / "clip.srt").string();

  TAddMediaEngine engine(project, settings, prompt);
  // A subtitle file named with the video is not a titleset: it comes through the search.
  const TAddResult r = engine.AddFiles({video, explicit_srt});
  // The result counts titlesets: two paths go in and three files join, but one titleset is made.
  EXPECT_EQ(r.added, 1);
  EXPECT_FALSE(r.problem);
  ASSERT_EQ(project.Count(), 1);
  const Tinput_titleset& ts = *project.Segment(0);
  EXPECT_EQ(SubtitleNames(ts), (std::vector<std::string>{"clip.en.ass", "clip.srt"}));

  // Each file has a queue of its own beside the video, in name order.
  std::vector<std::pair<std::string, int>> queues;
  for (int i = 0; i < ts.FileSet.Count(); ++i) {
    const Tinput_file& f = *ts.FileSet.Files(i);
    EXPECT_EQ(f.Queue_Pos(), 0);
    queues.emplace_back(fs::path(f.file_name).filename().string(), f.Queue_ID);
  }
  EXPECT_EQ(queues, (std::vector<std::pair<std::string, int>>{
                        {"Clip.mp4", 0}, {"clip.en.ass", 1}, {"clip.srt", 2}}));

  // Every stream of the subtitle files (the SubStation file has one per style) gives the
  // titleset a DVD subtitle stream in the default language, in queue order.
  std::vector<const TBase_stream*> tracks;
  // Entry 0 is the video. clip.en.ass gives tracks 0 and 1, clip.srt gives track 2.
  for (int i = 1; i < ts.FileSet.Count(); ++i)
    for (int k = 0; k < ts.FileSet.Files(i)->base_stream_count(); ++k)
      tracks.push_back(ts.FileSet.Files(i)->base_stream(k));
  ASSERT_EQ(tracks.size(), 3u);
  // The cast only undoes the const of the local reference; the titleset itself is not a const
  // object, and the loop below just reads.
  auto& outs = const_cast<Tinput_titleset&>(ts).output.subtitle;
  ASSERT_EQ(outs.Count(), 3);
  for (int i = 0; i < outs.Count(); ++i) {
    SCOPED_TRACE(i);
    const Tbase_output_stream* o = outs.Streams(i);
    ASSERT_NE(o, nullptr);
    // Outputs hold the code that Iso639Code3Str returns, while the project's default language
    // keeps the two-letter "fr" checked below.
    EXPECT_EQ(o->language, Iso639Code3Str("fr"));
    ASSERT_EQ(o->input_sources.size(), 1u);
    EXPECT_EQ(o->input_sources[0], tracks[i]);
    // DVD subpicture streams are numbered from 0x20, so the three tracks get 0x20, 0x21 and 0x22.
    EXPECT_EQ(tracks[i]->dest_stream_index, 0x20 + i);
  }
  EXPECT_EQ(project.default_subtitle_language, "fr");
  EXPECT_EQ(ts.output.video.Count(), 1) << "the video keeps its place";
  EXPECT_EQ(ts.duration(), ts.FileSet.Files(0)->duration_from_user()) << "subtitles add no time";
}

// Position 0 of a queue is open to the file whatever the titleset holds. At a later position the
// file before it in the same queue decides: it must be a subtitle file with as many streams, and a
// gap there does not refuse. A refusal returns null and leaves the file set as it was.
TEST_F(SubtitleFiles, PlacementFollowsTheQueueBefore)
{
  TAddMediaEngine engine(project, settings, prompt);
  auto srt = TSubtitleCollection::Instance().Get_Instance(Write("a.srt", kSrt), "fr", 0, nullptr, nullptr);
  ASSERT_NE(srt, nullptr);
  ASSERT_EQ(srt->base_stream_count(), 1);

  // What sits at position 0 in queue 1 before the file is placed at (queue, position).
  enum Before
  {
    NOTHING,
    SUBTITLE_1, // a subtitle file with one stream
    SUBTITLE_2, // a subtitle file with two streams
    VIDEO
  };
  struct Case
  {
    const char* what;
    Before before;
    int queue, pos;
    bool placed;
  };
  const Case cases[] = {
      {"first position takes anything", VIDEO, 1, 0, true},
      {"continues a subtitle queue", SUBTITLE_1, 1, 1, true},
      {"stream counts differ", SUBTITLE_2, 1, 1, false},
      {"follows a video file", VIDEO, 1, 1, false},
      {"nothing before it", NOTHING, 1, 1, true},
      {"another queue is no concern", VIDEO, 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh titleset for each case, outside the engine's own project: the call works on the
    // titleset it is given.
    Tinput_titlesets p;
    auto& ts = *dynamic_cast<Tinput_titleset*>(p.Add());
    if (c.before != NOTHING) {
      auto* f = dynamic_cast<Tinput_file*>(ts.FileSet.Add());
      f->av_file_type = c.before == VIDEO ? AVF_VIDEO : AVF_SUBTITLE;
      f->Queue_ID = 1;
      f->SetQueue_Pos(0);
      // The VIDEO entry also gets one subtitle stream, the same count as the file being placed.
      // Its refusal at position 1 therefore comes from the file type and not from a differing
      // stream count.
      for (int i = 0; i < (c.before == SUBTITLE_2 ? 2 : 1); ++i)
        static_cast<Tinput_stream*>(f->streams.Add())->st_stream_type = kMediaSubtitle;
    }
    const int before = ts.FileSet.Count();
    Tinput_file* added = engine.AddSttToTitleSet(ts, *srt, c.queue, c.pos);
    EXPECT_EQ(added != nullptr, c.placed);
    EXPECT_EQ(ts.FileSet.Count(), before + (c.placed ? 1 : 0));
    if (added) {
      EXPECT_EQ(added->Queue_ID, c.queue);
      EXPECT_EQ(added->Queue_Pos(), c.pos);
      EXPECT_EQ(added->av_file_type, AVF_SUBTITLE);
      EXPECT_EQ(added->streams.Count(), 1);
      EXPECT_EQ(added->file_name, srt->file_name);
    }
  }
}

// Each placed file carries its own TypeSettings, in which a user style replaces the file's style
// of the same name. The sizes 5 and 7 differ so that the checks show which user entry was taken.
// The SubRip file is looked up under the name that SetDefaults gives.
TEST_F(SubtitleFiles, TextStylesTakeTheUsersStylesOfTheSameName)
{
  settings.Stt_TypeSettings.Clear();
  auto* user_default = static_cast<TTypeSettingEntry*>(settings.Stt_TypeSettings.Add());
  user_default->SetDefaults();
  user_default->OutlineSize = 5;
  auto* user_sign = static_cast<TTypeSettingEntry*>(settings.Stt_TypeSettings.Add());
  user_sign->SetDefaults();
  user_sign->SetName("Sign");
  user_sign->OutlineSize = 7;

  Tinput_titlesets p;
  auto& ts = *dynamic_cast<Tinput_titleset*>(p.Add());
  TAddMediaEngine engine(project, settings, prompt);
  auto srt = TSubtitleCollection::Instance().Get_Instance(Write("a.srt", kSrt), "fr", 0, nullptr, nullptr);
  auto ass = TSubtitleCollection::Instance().Get_Instance(Write("a.ass", Ass(0)), "fr", 0, nullptr, nullptr);
  ASSERT_TRUE(srt && ass);
  Tinput_file* s = engine.AddSttToTitleSet(ts, *srt, 1, 0);
  Tinput_file* a = engine.AddSttToTitleSet(ts, *ass, 2, 0);
  ASSERT_TRUE(s && a);
  ASSERT_NE(s->TypeSettings.GetSettingOf(user_default->Name), nullptr);
  EXPECT_EQ(s->TypeSettings.GetSettingOf(user_default->Name)->OutlineSize, 5);
  ASSERT_NE(a->TypeSettings.GetSettingOf("Sign"), nullptr);
  EXPECT_EQ(a->TypeSettings.GetSettingOf("Sign")->OutlineSize, 7) << "same name: the user's style";
  ASSERT_NE(a->TypeSettings.GetSettingOf("Default"), nullptr);
  // Compared with the parsed file rather than a fixed number, so the check does not depend on the
  // reader's default outline.
  EXPECT_EQ(a->TypeSettings.GetSettingOf("Default")->OutlineSize,
            ass->TypeSettings.GetSettingOf("Default")->OutlineSize)
      << "a style the user has not named stays the file's";
}

TEST_F(SubtitleFiles, UnreadableCodePageWarnsButTheFileJoins)
{
  const std::string video = Video("talk.mp4");
  // Only the Default style asks for page 128, hence exactly one log line below. The warning does
  // not keep the file out.
  Write("talk.ass", Ass(128));
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({video}).added, 1);
  EXPECT_EQ(SubtitleNames(*project.Segment(0)), std::vector<std::string>{"talk.ass"});
  EXPECT_EQ(log.count_containing("\"talk.ass\": The required code page 128 is not available"), 1)
      << "one line for the one style that needs it";
}

TEST_F(SubtitleFiles, GivenToATitlesetBesideItsFirstFile)
{
  const std::string video = Video("walk.mp4");
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({video}).added, 1);
  Tinput_titleset& ts = *project.Segment(0);
  ASSERT_EQ(ts.output.subtitle.Count(), 0);

  // Written after the video was added, in a subfolder and under unrelated names, so these files
  // can only arrive through the call below.
  const std::string good = Write("later/notes.srt", kSrt);
  const std::string bad = Write("later/broken.srt", "nothing to read\n");
  const std::string other = Write("later/more.mp4", "not looked at here");
  // Returns the paths it leaves to the caller. The broken subtitle is not among them: it counts as
  // dealt with and is reported in the log.
  const auto rest = engine.AddSubtitlesToTitleSet(ts, {good, bad, other});
  EXPECT_EQ(rest, std::vector<std::string>{other});
  EXPECT_EQ(SubtitleNames(ts), std::vector<std::string>{"notes.srt"});
  EXPECT_EQ(ts.output.subtitle.Count(), 1) << "the outputs are re-mapped";
  EXPECT_EQ(log.count_containing("Subtitle track not added, file \"broken.srt\" is invalid."), 1);
}

TEST_F(SubtitleFiles, ProjectFileKeepsSubtitleFilesAndTheirStyles)
{
  const std::string video = Video("trip.mp4");
  Write("trip.srt", kSrt);
  Write("trip.de.ass", Ass(0));
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({video}).added, 1);
  Tinput_titleset& ts = *project.Segment(0);
  // Queue order is by name after the video: trip.de.ass is entry 1 and trip.srt entry 2. The
  // indexes below depend on it.
  ASSERT_EQ(ts.FileSet.Count(), 3);
  ASSERT_EQ(ts.output.subtitle.Count(), 3); // two styles of the SubStation file, the SubRip file
  // The user's own touches: a style, a language and the default stream.
  Tinput_file* ass = ts.FileSet.Files(1);
  ASSERT_EQ(fs::path(ass->file_name).filename(), "trip.de.ass");
  ass->TypeSettings.GetSettingOf("Sign")->OutlineSize = 3;
  // Differs from the French default, so a load that merely mapped the streams anew would lose it.
  ts.output.subtitle.Streams(0)->Setlanguage("deu");
  ts.output.subtitle.Setdefault_stream_index(1);

  const std::string file = (dir_ / "trip.Quivproj").string();
  ASSERT_TRUE(SaveProjectFile(project, file));
  Tinput_titlesets loaded;
  TProjectSnapshot snap;
  const TLoadResult r = LoadProjectFile(loaded, file, &prompt, &snap);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.missing_titlesets, 0);
  EXPECT_TRUE(PublishedPropertiesEqual(&project, &loaded)) << "everything stored comes back";
  // The snapshot is filled by the load, so a project just opened must not count as edited.
  EXPECT_FALSE(snap.Changed(loaded));

  Tinput_titleset& back = *loaded.Segment(0);
  ASSERT_EQ(back.FileSet.Count(), 3);
  for (int i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Tinput_file& a = *ts.FileSet.Files(i);
    const Tinput_file& b = *back.FileSet.Files(i);
    EXPECT_EQ(b.file_name, a.file_name);
    EXPECT_EQ(b.av_file_type, AVF_SUBTITLE);
    EXPECT_EQ(b.Queue_ID, a.Queue_ID);
    EXPECT_EQ(b.Queue_Pos(), a.Queue_Pos());
    EXPECT_TRUE(PublishedPropertiesEqual(&a.TypeSettings, &b.TypeSettings));
  }
  EXPECT_EQ(back.FileSet.Files(1)->TypeSettings.GetSettingOf("Sign")->OutlineSize, 3);

  // The same subtitle outputs, linked again to the files' streams.
  ASSERT_EQ(back.output.subtitle.Count(), 3);
  EXPECT_EQ(back.output.subtitle.default_stream_index(), 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Tbase_output_stream* a = ts.output.subtitle.Streams(i);
    const Tbase_output_stream* b = back.output.subtitle.Streams(i);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->language, a->language);
    EXPECT_EQ(b->st_codec_id, a->st_codec_id);
    ASSERT_EQ(b->input_sources.size(), 1u);
    ASSERT_NE(b->input_sources[0], nullptr);
    // Outputs 0 and 1 come from the two styles of entry 1, output 2 from entry 2. Comparing
    // container pointers with the loaded file set proves that the links lead into the loaded
    // project and not back to the saved one.
    EXPECT_EQ(b->input_sources[0]->container(), back.FileSet.Files(i < 2 ? 1 : 2));
    EXPECT_EQ(b->input_sources[0]->stream_uid, a->input_sources[0]->stream_uid);
  }

  // A re-mapping of the loaded project gives the same outputs and default again.
  back.FileSet.map_dvd_output();
  ASSERT_EQ(back.output.subtitle.Count(), 3);
  EXPECT_EQ(back.output.subtitle.default_stream_index(), 1);
}

} // namespace
} // namespace qv::test
