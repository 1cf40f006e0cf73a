// The project commands without a window: the "save changes?" question with its three answers,
// save as with the remembered folder and the renamed project, new and open, and the values
// behind the small dialogs.
#include "app/dialog_values.h"
#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/project_actions.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app_support.h"
#include "input/av_input_file.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/registry_storage.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// The answers a user would give are plain members that the hooks read at call time, so a test can
// change them between two calls. Declaration order matters: members are destroyed in reverse, so
// actions goes before the job it refers to, and the job goes before the prompt, settings and keys
// handed to it.
struct ProjectActions : ::testing::Test
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TProjectActions> actions;
  TSaveAnswer answer = TSaveAnswer::Cancel;
  // An empty optional stands for a cancelled dialog, which is the default for both.
  std::optional<std::string> saveChoice, openChoice;
  std::vector<std::string> questions, errors, saveProposals, openFolders, openProposals;

  void SetUp() override
  {
    TMainJobServices services;
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    // The dialogs start from this path, which is why the save proposals below lie in TestFolder().
    settings.Settings().Gen_MRU_Pathes.DefaultPath = TestFolder().string();
    TProjectActionHooks h;
    // Each hook records its call before it answers, so a test can tell a question that was asked
    // and refused from one that was not asked.
    h.ask_save = [this](const std::string& q) {
      questions.push_back(q);
      return answer;
    };
    h.choose_save = [this](const std::string&, const std::string& proposed) {
      saveProposals.push_back(proposed);
      return saveChoice;
    };
    h.choose_open = [this](const std::string& folder, const std::string& proposed) {
      openFolders.push_back(folder);
      openProposals.push_back(proposed);
      return openChoice;
    };
    h.error = [this](const std::string& t) { errors.push_back(t); };
    actions = std::make_unique<TProjectActions>(*job, settings.Settings(), h);
  }
};

// The steps share one project and build on each other: Cancel, No and a cancelled save all leave
// it changed, so the next call has to ask again.
TEST_F(ProjectActions, SaveChangedProjectFollowsTheAnswer)
{
  EXPECT_TRUE(actions->SaveChangedProject()) << "an empty project is never changed";
  EXPECT_TRUE(questions.empty());
  ASSERT_EQ(job->AddFiles({PalSample()}), 1);

  answer = TSaveAnswer::Cancel;
  EXPECT_FALSE(actions->SaveChangedProject());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "The current project has changed. Do you want to save it?");

  answer = TSaveAnswer::No;
  EXPECT_TRUE(actions->SaveChangedProject());
  EXPECT_TRUE(job->ProjectChanged()) << "No keeps the work unsaved";

  answer = TSaveAnswer::Yes; // the save dialog is cancelled: the user cancelled after all
  EXPECT_FALSE(actions->SaveChangedProject());

  // The answer is still Yes; only the file choice is new, so this call gets through the question
  // and the dialog to the file.
  saveChoice = (TestFolder("chosen") / "mine.Quivproj").string();
  EXPECT_TRUE(actions->SaveChangedProject());
  EXPECT_TRUE(fs::is_regular_file(*saveChoice));
  EXPECT_FALSE(job->ProjectChanged());
  EXPECT_FALSE(actions->SaveEnabled());
  // A true result would prove little here: with the answer Yes and saveChoice still set, asking
  // and saving again would return true as well. The unchanged count shows that nothing was asked.
  const auto asked = questions.size();
  EXPECT_TRUE(actions->SaveChangedProject());
  EXPECT_EQ(questions.size(), asked) << "a saved project is not asked about";
}

TEST_F(ProjectActions, SaveAsRenamesAndRemembersTheFolder)
{
  EXPECT_FALSE(actions->SaveProject(true));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Project is empty. Add a file before saving the project.");
  EXPECT_TRUE(saveProposals.empty()) << "no dialog for an empty project";

  ASSERT_EQ(job->AddFiles({PalSample()}), 1);
  job->Project().Project_Name = "Holiday";
  const fs::path folder = TestFolder("trips");
  // The chosen name is not used as it stands. The extension is replaced, so trip.xml is written as
  // trip.Quivproj, and the stem replaces Holiday as the project's name.
  saveChoice = (folder / "trip.xml").string();
  ASSERT_TRUE(actions->SaveProject(true));
  // The proposal was made before the save, so it still joins the default folder with the old
  // project name.
  EXPECT_EQ(saveProposals.back(), (TestFolder() / "Holiday.Quivproj").string());
  EXPECT_EQ(actions->SavedProjectFileName(), (folder / "trip.Quivproj").string());
  EXPECT_TRUE(fs::is_regular_file(folder / "trip.Quivproj"));
  EXPECT_FALSE(fs::exists(folder / "trip.xml"));
  EXPECT_EQ(job->Project().Project_Name, "trip");
  EXPECT_EQ(actions->StartFolder(), folder.string()) << "the chosen folder is remembered";

  // Save without "as" writes to the same file without a dialog.
  job->Project().Segment(0)->Chapters.Add();
  // The chapter added above makes the project differ from its saved state, so saving is offered
  // again.
  EXPECT_TRUE(actions->SaveEnabled());
  // saveChoice is still set, so an unwanted dialog would succeed without notice; only the number
  // of proposals gives it away.
  const auto dialogs = saveProposals.size();
  ASSERT_TRUE(actions->SaveProject(false));
  EXPECT_EQ(saveProposals.size(), dialogs);
  EXPECT_FALSE(actions->SaveEnabled());

  // Without remembering, the dialogs start in the documents folder every time.
  settings.Settings().Gen_RememberLastOpenedFolder = false;
  // The documents folder depends on the machine, so the test checks only that the remembered
  // folder is no longer used.
  EXPECT_NE(actions->StartFolder(), folder.string());
}

TEST_F(ProjectActions, NewAndOpenAskBeforeReplacingWork)
{
  ASSERT_EQ(job->AddFiles({PalSample()}), 1);
  const std::string file = (TestFolder() / "one.Quivproj").string();
  ASSERT_TRUE(job->SaveProject(file));
  // The result counts the files added by this call, not the titlesets in the project: 1 here,
  // while Count() is 2 below. The file saved above still holds one titleset.
  ASSERT_EQ(job->AddFiles({NtscFilmSample()}), 1);

  answer = TSaveAnswer::Cancel;
  EXPECT_FALSE(actions->NewProject());
  EXPECT_EQ(job->Project().Count(), 2);
  openChoice = file;
  EXPECT_FALSE(actions->OpenProject());
  // The question about unsaved work comes before the file choice, so a Cancel there must leave the
  // dialog hook uncalled even though openChoice is set.
  EXPECT_TRUE(openFolders.empty()) << "cancelled before the open dialog";
  EXPECT_EQ(job->Project().Count(), 2);

  answer = TSaveAnswer::No;
  ASSERT_TRUE(actions->OpenProject());
  // Going from 2 titlesets to 1 shows that the stored project replaced the current one and was not
  // added to it.
  EXPECT_EQ(job->Project().Count(), 1);
  EXPECT_EQ(actions->SavedProjectFileName(), file);
  EXPECT_FALSE(job->ProjectChanged());

  job->Project().Segment(0)->Chapters.Add();
  // The answer is still No, so the chapter just added is dropped without a save.
  ASSERT_TRUE(actions->NewProject());
  EXPECT_EQ(job->Project().Count(), 0);
  EXPECT_TRUE(actions->SavedProjectFileName().empty());
  EXPECT_FALSE(actions->SaveAsEnabled());
  ASSERT_EQ(job->AddFiles({PalSample()}), 1);
  EXPECT_TRUE(job->ProjectChanged()) << "a new project with files is unsaved work";
}

// The open dialog proposes the project's own file, and none while the project has no name.
TEST_F(ProjectActions, OpenProposesANamedProjectsFileOnly)
{
  ASSERT_TRUE(job->Project().Project_Name.empty());
  EXPECT_FALSE(actions->OpenProject()) << "the dialog was cancelled";
  job->Project().Project_Name = "Holiday";
  EXPECT_FALSE(actions->OpenProject());
  // Both calls reached the dialog although answer is Cancel, because a project without files is
  // not asked about.
  ASSERT_EQ(openProposals.size(), 2u);
  // Without a project name the proposal is the bare folder.
  EXPECT_EQ(openProposals[0], openFolders[0]);
  EXPECT_EQ(openProposals[1], (std::filesystem::path(openFolders[1]) / "Holiday.Quivproj").string());
}

TEST_F(ProjectActions, AMissingTitlesetIsKeptButNotConverted)
{
  // The source copied into the test's folder, so that the test can move it away.
  const fs::path copy = TestFolder("moved") / "pal.mp4";
  fs::copy_file(PalSample(), copy, fs::copy_options::overwrite_existing);
  ASSERT_EQ(job->AddFiles({copy.string()}), 1);
  const std::string file = (TestFolder() / "moved.Quivproj").string();
  ASSERT_TRUE(job->SaveProject(file));
  // Removed only after the save, so the project file names a source that no longer exists when it
  // is loaded.
  fs::remove(copy);

  ASSERT_TRUE(actions->LoadProject(file));
  // A missing source does not fail the load: the titleset stays in the project with its path in
  // missing_file, and it is Convert that refuses.
  EXPECT_EQ(job->LastLoad().missing_titlesets, 1);
  ASSERT_EQ(job->Project().Count(), 1);
  EXPECT_EQ(job->Project().Segment(0)->missing_file, copy.string());
  EXPECT_FALSE(job->Convert());
  EXPECT_EQ(job->OperationStatus(), OPS_CONVERSION_FAILED);
  EXPECT_EQ(prompt.Asked().back(), "missing_file");
}

// The default writer is looked for as the conversion starts, not after the encoding; a run
// that does not burn leaves the drives alone.
TEST_F(ProjectActions, TheDefaultWriterIsLookedUpBeforeTheEncoding)
{
  ASSERT_EQ(job->AddFiles({PalSample()}), 1);
  TLumveroSettings& s = settings.Settings();
  s.Burn_Writer = 'Q'; // no such drive here
  // Too small a target: the conversion is refused after the settings are logged.
  job->Project().target_size_mb = 1;
  for (const bool burn : {true, false}) {
    SCOPED_TRACE(burn);
    s.Burn_On_Dvd = burn;
    s.SetGen_Workingfolder(TestFolder(burn ? "work_burn" : "work").string());
    // A new log for each round, so that the expected count of 1 belongs to this run alone.
    LogLines log;
    EXPECT_FALSE(job->Convert());
    EXPECT_EQ(log.count_containing("Project too big"), 1);
    // Logged in both rounds, which shows that the run without burning also got as far as the
    // settings and left out only the writer lookup.
    EXPECT_EQ(log.count_containing("Default speed selected"), 1);
    EXPECT_EQ(log.count_containing("The default writer Q is not available"), burn ? 1 : 0);
  }
}

TEST(ProjectFileInList, OnlyProjectFilesReplaceTheProject)
{
  EXPECT_FALSE(HoldsProjectFile({}));
  EXPECT_FALSE(HoldsProjectFile({"/a/b.mp4", "/a/b.srt"}));
  // One project file anywhere in the list is enough, and the extension is matched in either case.
  EXPECT_TRUE(HoldsProjectFile({"/a/b.mp4", "/a/trip.Quivproj"}));
  EXPECT_TRUE(HoldsProjectFile({"/a/TRIP.QUIVPROJ"}));
}

TEST(DialogValues, DurationTexts)
{
  // A number without a colon is minutes, so 90 gives 90 * 60 = 5400, while 1:30 gives 60 + 30 =
  // 90. Unreadable seconds count as 0, so 2:x gives 120; text with no usable minutes, or a
  // negative number, gives 0.
  struct Case
  {
    const char* text;
    int seconds;
  } cases[] = {{"90", 5400}, {"1:30", 90}, {"0:00", 0}, {"abc", 0}, {"2:x", 120}, {"", 0}, {"-5", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(DurationTextToSeconds(c.text), c.seconds) << c.text;
  // Minutes are not carried into hours: 5405 = 90 * 60 + 5.
  EXPECT_EQ(DurationSecondsToText(5405), "90:05");
  EXPECT_EQ(DurationSecondsToText(59), "00:59");

  const TDurationProgress early = DurationScanProgress(5, 1000, 3000000);
  EXPECT_EQ(early.bar, 5);
  EXPECT_FALSE(early.extrapolated_seconds) << "1 % or less read";
  // Half of the size read in 60000000 microseconds, which is 60 seconds, so the whole is estimated
  // at 60 * 1000 / 500 = 120 seconds.
  const TDurationProgress half = DurationScanProgress(500, 1000, 60000000);
  EXPECT_EQ(half.bar, 500);
  EXPECT_EQ(half.seconds_so_far, 60);
  EXPECT_EQ(half.extrapolated_seconds, 120);
  EXPECT_EQ(DurationScanProgress(10, 0, 0).bar, 0) << "an unknown size divides nothing";
}

TEST(DialogValues, ChapterTimes)
{
  // 3600 seconds and a half make 3600500 ms. Unlike a duration, a bare number here is seconds, so
  // 90 below gives 90000.
  EXPECT_EQ(ChapterTextToMs("1:00:00.5"), 3600500);
  EXPECT_EQ(ChapterMsToText(3600500), "60:00.500");
  EXPECT_EQ(ChapterTextToMs("90"), 90000);
  EXPECT_EQ(ChapterTextToMs("1:02.25"), 62250);
  EXPECT_EQ(ChapterTextToMs("0.125"), 125);
  // Bad text is refused here, not read as 0 as durations are: more than three decimals, a point
  // with no digits after it, or a letter.
  EXPECT_FALSE(ChapterTextToMs("1.2345"));
  EXPECT_FALSE(ChapterTextToMs("1."));
  EXPECT_FALSE(ChapterTextToMs("1h"));
  EXPECT_FALSE(ChapterTextToMs("8:00:01")) << "beyond eight hours";
  // The limit itself is still accepted: 8 * 3600 * 1000 ms.
  EXPECT_EQ(ChapterTextToMs("8:00:00"), kChapterMaxMs);
}

TEST(DialogValues, UserDurationKeepsAnUnknownStreamDurationUnknown)
{
  TAv_input_file source(nullptr);
  source.File_Cluster.AddFile(PalSample(), std::int64_t(fs::file_size(PalSample())));
  ASSERT_TRUE(source.open());
  ASSERT_GE(source.av_stream_count(), 2);
  // One stream whose length the container does not tell.
  source.av_input_stream(1)->st->duration = AV_NOPTS_VALUE;
  const std::int64_t known = source.av_input_stream(0)->st->duration;
  ApplyUserDuration(source, 5400);
  // The user's seconds are kept in microseconds; 5400 seconds make 5400000000, which does not fit
  // 32 bits, hence the LL.
  EXPECT_EQ(source.duration_from_user(), 5400LL * 1000000);
  // AV_NOPTS_VALUE is a marker, not a length, so it has to pass through unscaled; rescaling it
  // would yield a meaningless number.
  EXPECT_EQ(source.av_input_stream(1)->Stream_Duration, AV_NOPTS_VALUE);
  const AVRational tb = source.av_input_stream(0)->st->time_base;
  // A stream of known length keeps its own duration, converted from its time base to microseconds,
  // and does not take the user's 5400 seconds.
  EXPECT_EQ(source.av_input_stream(0)->Stream_Duration, av_rescale_q(known, tb, AVRational{1, AV_TIME_BASE}));
  source.close();
}

} // namespace
} // namespace qv::test

namespace qv::test {
namespace {

TEST(DialogValues, DoNotAskAgainIsStored)
{
  MemoryKeyValueStore keys;
  TRunSettings run{"/nonexistent", keys};
  TLumveroSettings& s = run.Settings();
  // Storing MTR_ASK amounts to storing no answer, so it reads back as empty.
  StoreOverflowAnswer(s, MTR_ASK);
  EXPECT_FALSE(StoredOverflowAnswer(s)) << "asked each time";
  StoreOverflowAnswer(s, MTR_IGNORE);
  EXPECT_EQ(StoredOverflowAnswer(s), MTR_IGNORE) << "the question never shows again";
  // The overflow answer and the DVD9 warning are stored apart; setting the first must not silence
  // the second.
  EXPECT_FALSE(s.Burn_Dont_Warn_On_DVD9());
  StoreNoDvd9Warning(s);
  EXPECT_TRUE(s.Burn_Dont_Warn_On_DVD9());
}

} // namespace
} // namespace qv::test

namespace qv::test {
namespace {

TEST(ProjectTemplate, TakenUpFromItsFileOrFromTheListWhenItMoved)
{
  LogLines log;
  const fs::path source = fs::path(QV_SOURCE_DIR) / "resources" / "templates" / "black_mirror";
  // The template's own copy, which the test moves away later.
  const fs::path mine = TestFolder("tmpl") / "black_mirror";
  fs::copy(source, mine, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string file = (mine / "black_mirror.ini").string();
  MemoryKeyValueStore keys;
  TRunSettings run{"/nonexistent", keys};
  TLumveroSettings& s = run.Settings();

  Tinput_titlesets p;
  p.menu_template_file = file;
  p.menu_template.TypeSettings.Add(); // the project's own style stays over the template's
  const int styles = p.menu_template.TypeSettings.Count();
  // The file is still in its place, so the load succeeds with an empty provider.
  ASSERT_TRUE(ReloadProjectTemplate(p, s, {}));
  EXPECT_GT(p.menu_template.pages.Count(), 0);
  EXPECT_EQ(p.menu_template.TypeSettings.Count(), styles);

  // Moved: the list of the templates folder has one of the same file name.
  fs::remove_all(mine);
  TMenu_Templates list;
  list.BrowseFolder((fs::path(QV_SOURCE_DIR) / "resources" / "templates").string(), 0);
  int asked = 0;
  // Counts its calls, so the test can check that the list is fetched just once for the moved
  // template.
  auto provider = [&]() -> const TMenu_Templates* {
    ++asked;
    return &list;
  };
  // A new project, so the pages counted below cannot be left over from the first load.
  Tinput_titlesets q;
  q.menu_template_file = file;
  ASSERT_TRUE(ReloadProjectTemplate(q, s, provider));
  EXPECT_EQ(asked, 1);
  EXPECT_GT(q.menu_template.pages.Count(), 0);
  EXPECT_EQ(fs::path(q.menu_template_file).filename(), "black_mirror.ini");
  // The project now points to the template that was found, not to the path that is gone.
  EXPECT_NE(q.menu_template_file, file);

  // Nowhere to be found: a warning, and no menu.
  Tinput_titlesets r;
  r.menu_template_file = (TestFolder() / "gone.ini").string();
  // The provider is passed here too, but its list has no gone.ini, so the fallback fails as well.
  EXPECT_FALSE(ReloadProjectTemplate(r, s, provider));
  EXPECT_EQ(r.menu_template.pages.Count(), 0);
  EXPECT_EQ(log.count_containing("The menu template \"" + r.menu_template_file +
                                 "\" cannot be loaded. No menu will be generated"),
            1);
}

} // namespace
} // namespace qv::test
