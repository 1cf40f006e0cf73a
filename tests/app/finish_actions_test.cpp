// What follows a finished operation: power-off, closing, or the report and the clean-up
// offer after a failure.
#include "app/convert_checks.h"
#include "app/finish_actions.h"
#include "app/prompt.h"
#include "app/session_services.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qv {
namespace {

// Each test runs RunFinishActions against a real folder tree, with the power switch and the prompt
// replaced by fakes that record what they are asked. Context() builds the input for one status,
// the test changes the fields it is about, and Run() passes the result on with the fixture's
// fakes. The checks then read the returned outcome, the records and what is left on disk. Records
// pile up over the runs of one test, so a test that runs more than once clears them or reads just
// the newest entry.
struct FakePowerOff : IPowerOff
{
  int calls = 0;
  bool PowerOff() override
  {
    ++calls;
    return true;
  }
};

// The scripted answer goes to the "cleanup" question alone; another question gets its own default
// back. Both lists grow together, so the same index in asked and texts means the same question.
struct ScriptedPrompt : IPrompt
{
  TPromptAnswer cleanup = PA_NO;
  std::vector<std::string> asked, texts;
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    asked.push_back(q.id);
    texts.push_back(q.text);
    return q.id == "cleanup" ? cleanup : q.default_answer;
  }
};

class FinishActions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    work = test::TestFolder("app_finish") / "work";
    // Removes what an earlier run left, such as a notes.txt that would keep the DVD folder from
    // being deleted.
    fs::remove_all(work.parent_path());
    dvd = work / "holiday";
    fs::create_directories(dvd / "VIDEO_TS");
    std::ofstream(dvd / "VIDEO_TS" / "VTS_01_1.VOB") << "x";
  }
  TFinishContext Context(TOperation_Status s)
  {
    TFinishContext c;
    c.status = s;
    // The trailing separator is part of the case: the clean-up has to find and delete the folder
    // from this form of its name.
    c.conversion_folder = dvd.string() + "/";
    c.working_folder = work.string();
    // The run's own removal: the DVD folder it wrote into, by its guard.
    c.remove_run_folder = [this](const std::string& f) { return DeleteDvdFolder(f, work.string()); };
    return c;
  }
  TFinishOutcome Run(const TFinishContext& c)
  {
    return RunFinishActions(c, prompt, &power, [](int) {});
  }
  fs::path work, dvd;
  ScriptedPrompt prompt;
  FakePowerOff power;
};

TEST_F(FinishActions, ShutdownComesFirstAndAsksNothing)
{
  // A failed conversion would normally raise the clean-up question, so the empty question list
  // shows that shutdown overrides the report as well as close_on_end.
  auto c = Context(OPS_CONVERSION_FAILED);
  c.shutdown = true;
  c.close_on_end = true;
  EXPECT_EQ(Run(c), FO_POWER_OFF);
  EXPECT_EQ(power.calls, 1);
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_TRUE(fs::exists(dvd));
}

TEST_F(FinishActions, CloseOnEndAsksNothing)
{
  auto c = Context(OPS_CONVERSION_FAILED);
  c.close_on_end = true;
  EXPECT_EQ(Run(c), FO_CLOSE);
  EXPECT_EQ(power.calls, 0);
  EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(FinishActions, ReportByOperationStatus)
{
  // Each outcome is reported as what it is: a cancel is never called a failure.
  const struct
  {
    TOperation_Status status;
    const char* asked;
    const char* text;
  } cases[] = {{OPS_SUCCESS, "complete", "Operation complete."},
               {OPS_CONVERSION_FAILED, "cleanup",
                "Conversion failed.\nDo you want to delete this project's DVD folder?"},
               {OPS_CONVERSION_CANCELLED, "cleanup",
                "Conversion cancelled.\nDo you want to delete this project's DVD folder?"},
               {OPS_BURN_FAILED, "burn", "Burning operation failed."},
               {OPS_BURN_CANCELLED, "burn", "Burning operation cancelled."},
               {OPS_COPY_FAILED, "copy", "Copy of original failed."}};
  for (const auto& c : cases) {
    // The fixture's prompt is shared by all the cases; without clearing, the count of one and
    // index 0 would refer to earlier statuses.
    prompt.asked.clear();
    prompt.texts.clear();
    EXPECT_EQ(Run(Context(c.status)), FO_REPORTED);
    ASSERT_EQ(prompt.asked.size(), 1u) << c.asked;
    EXPECT_EQ(prompt.asked[0], c.asked);
    EXPECT_EQ(prompt.texts[0], c.text);
  }
  EXPECT_TRUE(fs::exists(dvd)) << "the clean-up question defaults to No";
}

TEST_F(FinishActions, SoundsAndTheResultShownInTheFileManager)
{
  std::vector<TVoicePromptEvent> sounds;
  std::vector<std::string> shown;
  auto withShell = [&](TOperation_Status status, const std::string& result) {
    auto c = Context(status);
    c.result_path = result;
    c.sound = [&](TVoicePromptEvent e) { sounds.push_back(e); };
    c.show_result = [&](const std::string& p) { shown.push_back(p); };
    return c;
  };
  Run(withShell(OPS_SUCCESS, dvd.string() + "/"));
  EXPECT_EQ(sounds, std::vector<TVoicePromptEvent>{VPE_OnCompletion});
  EXPECT_EQ(shown, std::vector<std::string>{dvd.string()}) << "without its trailing separator";

  // A burn to a disc has no result to show: only the report.
  sounds.clear();
  shown.clear();
  Run(withShell(OPS_SUCCESS, ""));
  EXPECT_TRUE(shown.empty());
  // The list is not cleared in this test, so the newest question is the last entry.
  EXPECT_EQ(prompt.asked.back(), "complete");

  auto quiet = withShell(OPS_SUCCESS, dvd.string());
  quiet.dont_show_result = true;
  Run(quiet);
  EXPECT_TRUE(shown.empty()) << "the user asked not to be shown the result";

  sounds.clear();
  for (TOperation_Status s : {OPS_CONVERSION_FAILED, OPS_BURN_CANCELLED, OPS_COPY_FAILED})
    Run(withShell(s, dvd.string()));
  // One problem sound for each of the three failing statuses, and no completion sound among them.
  EXPECT_EQ(sounds, std::vector<TVoicePromptEvent>(3, VPE_OnProblemDetected));
  EXPECT_TRUE(shown.empty()) << "a failure shows nothing";

  // Power-off and close end the program without a sound.
  sounds.clear();
  auto off = withShell(OPS_SUCCESS, dvd.string());
  off.close_on_end = true;
  Run(off);
  EXPECT_TRUE(sounds.empty());
  // A path that is just the separator keeps it, since stripping it would leave an empty name.
  EXPECT_EQ(ResultItemToShow("/"), "/");
}

// The order matters: the first two runs must leave the folder standing for the third to delete.
TEST_F(FinishActions, CleanupErasesOnlyTheDvdFolder)
{
  prompt.cleanup = PA_YES;
  auto wf = Context(OPS_CONVERSION_FAILED);
  // The removal callback now gets the working folder both as the folder to delete and as the
  // working folder it checks against.
  wf.conversion_folder = work.string();
  Run(wf);
  EXPECT_TRUE(fs::exists(work)) << "the working folder itself stays";
  std::ofstream(dvd / "notes.txt") << "mine";
  Run(Context(OPS_CONVERSION_FAILED));
  EXPECT_TRUE(fs::exists(dvd / "notes.txt")) << "a folder holding the user's file stays";
  // With the extra file gone, the same context succeeds, so that file alone had held the deletion
  // back.
  fs::remove(dvd / "notes.txt");
  Run(Context(OPS_CONVERSION_FAILED));
  EXPECT_FALSE(fs::exists(dvd));
}

} // namespace
} // namespace qv
