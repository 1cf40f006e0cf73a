// Without a display every question is answered with its default button and logged.
#include "app/prompt.h"
#include "app_support.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(BatchPrompt, DefaultsAnswerAndQuestionAndAnswerAreLogged)
{
  // The counts below run over what has been logged so far, so the two prompts share one log and
  // the order of steps matters.
  LogLines log;
  TBatchPrompt batch;
  const struct
  {
    TPromptQuestion q;
    TPromptAnswer answer;
  } cases[] = {
      {QualityWarningQuestion(), PA_NO},
      {VobToIfoQuestion("VTS_01_1.VOB", "VTS_01_0.IFO"), PA_YES},
      {TextOverflowQuestion(), PA_REDUCE},
      {DurationQuestion("clip.avi"), PA_CANCEL},
      {OverwriteFolderQuestion("/w/holiday"), PA_NO},
      {CleanupWorkingFolderQuestion(), PA_NO},
  };
  for (const auto& c : cases)
    EXPECT_EQ(batch.Ask(c.q), c.answer) << c.q.id;
  // Checked before the second prompt asks the quality question again, which could add the same
  // text to the log and spoil the count of one.
  EXPECT_EQ(log.count_containing("Question: The quality of this DVD may be poor because:"), 1);
  EXPECT_EQ(log.count_containing("Do you want to open (VTS_01_0.IFO) instead (recommended)? - answered Yes"),
            1);
  EXPECT_EQ(log.count_containing("Are you sure you want to continue? - answered No"), 1);

  // With the flag set, the folder question turns from PA_NO to PA_YES, while the quality question
  // keeps its PA_NO.
  TBatchPrompt overwrite(true);
  EXPECT_EQ(overwrite.Ask(OverwriteFolderQuestion("/w/holiday")), PA_YES) << "overwrite=true";
  EXPECT_EQ(overwrite.Ask(QualityWarningQuestion()), PA_NO) << "only the overwrite question changes";

  batch.Show(TPromptKind::Error, "", "Project is empty.", "empty");
  EXPECT_EQ(log.count_containing("Message: Project is empty."), 1);
  // Asked() takes in the ids of messages as well as of questions: after six Ask calls the last
  // entry is the id handed to Show.
  EXPECT_EQ(batch.Asked().back(), "empty");

  // A box's lines make one line of the log, one space between them.
  batch.Show(TPromptKind::Warning, "", "Some files can't be converted.\r\nSee the log.\r\n\r\n  /home/u/x.log",
             "lines");
  // The blank line and the two-space indent before the path shrink to that one space too.
  EXPECT_EQ(log.count_containing("Message: Some files can't be converted. See the log. /home/u/x.log"), 1);
}

} // namespace
} // namespace qv::test
