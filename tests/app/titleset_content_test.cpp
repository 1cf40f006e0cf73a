// The titleset content grid over real files: cells, buttons, hints and colours; inserting,
// removing and exchanging files; the acceptance test; the private copy.
#include "app/add_media.h"
#include "app/prompt.h"
#include "app/titleset_content.h"
#include "app_support.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// Runs the titleset content grid against a real titleset that starts with the PAL sample as its
// one file. Rows are queues and columns are playback positions; column 0 holds the queue list, and
// an add column and an add row follow the filled cells. InsertFilesAtCell sends files through the
// add engine into a cell, after which the same grid object is asked again for texts, buttons and
// colours. ContentAcceptable then judges the titleset as a whole. Edits can also go to a private
// copy that reaches the titleset on Commit.
std::string ToneFile()
{
  return MakeMedia("tone_stereo_4s.flac",
                   "-f lavfi -i sine=frequency=880:sample_rate=44100:duration=4 -ac 2 -c:a flac");
}

// The PAL sample's picture with two sounds: it cannot follow the sample with one.
std::string PalTwoSoundsSample()
{
  // The explicit maps carry both tones into the file. Left to its default choice, FFmpeg would
  // keep a single audio stream.
  return MakeMedia("pal_h264_two_aac.mp4",
                   "-f lavfi -i testsrc2=size=1024x576:rate=25:duration=4 -f lavfi -i "
                   "sine=frequency=440:sample_rate=44100:duration=4 -f lavfi -i "
                   "sine=frequency=550:sample_rate=44100:duration=4 -map 0:v -map 1:a -map 2:a -c:v libx264 "
                   "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

std::string SubtitleFile(const std::string& name)
{
  const fs::path p = TestFolder("stt") / name;
  std::ofstream(p) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n";
  return p.string();
}

// Every test starts from one titleset with one video. The assertions in SetUp are fatal, and
// GoogleTest then skips the test body, so Ts() is not reached without a first segment.
class TitlesetContent : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
  void SetUp() override
  {
    settings.SetDefaults();
    ASSERT_FALSE(PalSample().empty());
    ASSERT_EQ(engine.AddFiles({PalSample()}).added, 1);
  }
  Tinput_titleset& Ts() { return *project.Segment(0); }

  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  Tinput_titlesets project;
  TBatchPrompt prompt;
  // Takes project, settings and prompt, so it has to be declared after them.
  TAddMediaEngine engine{project, settings, prompt};
  LogLines log;
};

TEST_F(TitlesetContent, OneVideoShowsItsCellTheAddCellAndTheNewQueueRow)
{
  TTitlesetContentGrid g(Ts());
  EXPECT_EQ(g.PosCount(), 1);
  EXPECT_EQ(g.QueueCount(), 1);
  EXPECT_EQ(g.AddColumn(), 2);
  EXPECT_EQ(g.AddLine(), 1);
  EXPECT_EQ(g.ColumnTitle(0), "Queue List-->");
  EXPECT_EQ(g.ColumnTitle(1), "#1 - duration 00:00:04");
  EXPECT_EQ(g.ColumnTitle(2), "Add ...");
  EXPECT_EQ(g.StatusText(), "Total: 1 file(s), 1 position(s), 1 queue(s) - Total duration ~ 00:00:04");
  EXPECT_EQ(g.CellText(0, 1), "pal_h264_aac.mp4");
  EXPECT_EQ(g.QueueImage(0), 0);

  using K = std::vector<ECellButtonKind>;
  // Mind the argument order: ButtonKinds, ClickKinds, DropDescription and AcceptsDrop take the
  // column first, while CellText, CellHint, FileAt and DeleteFileAt take the row first. Here (2,
  // 0) is the add column of the first queue.
  EXPECT_EQ(g.ButtonKinds(1, 0), (K{CBK_DELETE}));
  EXPECT_EQ(g.ButtonKinds(2, 0), (K{CBK_ADD_VIDEO}));
  EXPECT_EQ(g.ButtonKinds(1, 1), (K{CBK_ADD_AUDIO, CBK_ADD_STT}));
  EXPECT_TRUE(g.Entry(1, 1).hide_video);
  EXPECT_EQ(g.Entry(1, 1).Button_count, 2);
  EXPECT_EQ(g.ButtonKinds(2, 1), K{}) << "the new queue's add cell is for an empty titleset only";
  EXPECT_EQ(g.ButtonKinds(0, 0), K{});
  EXPECT_EQ(g.ClickKinds(1, 0), 0);
  EXPECT_EQ(g.ClickKinds(2, 0), kKindVideo);
  EXPECT_EQ(g.ClickKinds(1, 1), kKindVideo | kKindAudio | kKindSubtitle)
      << "hiding does not limit the prompt";

  // The middle argument is the child row, with -1 for the queue's own row.
  EXPECT_EQ(g.CellColour(0, -1, 1), kFilledCellColour);
  EXPECT_EQ(g.CellColour(0, -1, 2), kButtonFaceColour);
  EXPECT_EQ(g.CellColour(1, -1, 1), kButtonFaceColour);
  EXPECT_EQ(g.CellColour(0, 0, 1), kChildRowColour);

  EXPECT_EQ(g.DropDescription(1, 0), "You can't merge file(s) here");
  EXPECT_EQ(g.DropDescription(2, 0), "You can merge video file(s) here");
  EXPECT_EQ(g.DropDescription(1, 1), "You can merge audio or subtitle file(s) here");
  EXPECT_FALSE(g.AcceptsDrop(2, 1));

  EXPECT_EQ(g.CellHint(0, 2),
            "<IMG src=\"idx:5\" align=\"middle\"> Insert here a <B>video</B> file (containing one "
            "or more video / audio / subtitles tracks)<br>");
  EXPECT_EQ(
      g.CellHint(1, 1),
      "<IMG src=\"idx:6\" align=\"middle\"> Insert here an <B>audio</B> file (containing one or more audio "
      "tracks)<br><IMG src=\"idx:7\" align=\"middle\"> Insert here a <B>subtitle</B> file (containing one or "
      "more subtitle tracks)<br>");
  EXPECT_EQ(g.CellHint(1, 2), "");
  const std::string filled = g.CellHint(0, 1);
  // rfind with position 0 is a prefix test. The file's path follows the prefix and depends on the
  // machine, so the rest is checked in pieces.
  EXPECT_EQ(filled.rfind("<IMG src=\"idx:16\" align=\"middle\"><IND x=\"120\"><b>Video / Audio file</b><br>"
                         "<b>File</b><IND x=\"120\">: ",
                         0),
            0u)
      << filled;
  EXPECT_NE(filled.find("<b>Duration</b><IND x=\"120\">: 00:00:04<br><b>Playback position</b><IND "
                        "x=\"120\">: 1<br>"),
            std::string::npos)
      << filled;

  // One child row per stream: video and audio, both shown as checked streams.
  ASSERT_EQ(g.ChildCount(0), 2);
  ASSERT_NE(g.ChildStream(0, 1), nullptr);
  EXPECT_EQ(g.ChildText(0, 1, 1), g.ChildStream(0, 1)->description);
  EXPECT_EQ(g.ChildStream(0, 2), nullptr);
}

TEST_F(TitlesetContent, HintsEscapeFileNames)
{
  // The name is changed in memory only. Each character must be escaped once: "&lt;" and not
  // "&amp;lt;".
  Ts().FileSet.Files(0)->file_name = "/m/<b>&x.mp4";
  TTitlesetContentGrid g(Ts());
  EXPECT_NE(g.CellHint(0, 1).find(": /m/&lt;b&gt;&amp;x.mp4<br>"), std::string::npos) << g.CellHint(0, 1);
}

TEST_F(TitlesetContent, AnEmptyTitlesetOffersEveryKindInTheNewQueueAddCell)
{
  Tinput_titleset empty(nullptr);
  TTitlesetContentGrid g(empty);
  // With no positions there are just the queue list and the add column, so cell (1, 0) is the add
  // cell.
  EXPECT_EQ(g.ColumnCount(), 2);
  EXPECT_EQ(g.ButtonKinds(1, 0), (std::vector<ECellButtonKind>{CBK_ADD_VIDEO, CBK_ADD_AUDIO, CBK_ADD_STT}));
  EXPECT_FALSE(ContentAcceptable(empty)) << "position 0 needs a video";
}

// Acceptance compares the number of files at each position with position 0. One video beside one
// tone passes; a second video leaves position 1 with one file against two, and a second tone evens
// it out.
TEST_F(TitlesetContent, OkNeedsEveryPositionAsFullAsTheFirst)
{
  TTitlesetContentGrid g(Ts());
  // Audio in the new queue under position 0: a second queue beside the video.
  auto r = InsertFilesAtCell(g, engine, 1, 1, {ToneFile()});
  EXPECT_EQ(r.inserted, 1);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(g.QueueCount(), 2);
  EXPECT_EQ(g.QueueImage(1), 1);
  EXPECT_EQ(g.ButtonKinds(2, 1), (std::vector<ECellButtonKind>{CBK_ADD_AUDIO}))
      << "an audio queue takes audio";
  EXPECT_TRUE(ContentAcceptable(Ts()));

  // A second video after the first: position 1 now holds one file of two.
  r = InsertFilesAtCell(g, engine, 0, 2, {PalSample()});
  EXPECT_EQ(r.inserted, 1);
  EXPECT_EQ(g.PosCount(), 2);
  EXPECT_EQ(g.CellColour(1, -1, 2), kEmptyCellColour) << "a queue cannot have a hole";
  EXPECT_FALSE(ContentAcceptable(Ts()));
  r = InsertFilesAtCell(g, engine, 1, 2, {ToneFile()});
  EXPECT_EQ(r.inserted, 1);
  EXPECT_TRUE(ContentAcceptable(Ts()));
  // Time counts per position, not per file: two positions of four seconds make eight, although
  // four files are present.
  EXPECT_EQ(g.StatusText(), "Total: 4 file(s), 2 position(s), 2 queue(s) - Total duration ~ 00:00:08");
}

TEST_F(TitlesetContent, IncompatibleFilesAreRefusedWithTheLoadError)
{
  const std::string two = PalTwoSoundsSample();
  ASSERT_FALSE(two.empty());
  TTitlesetContentGrid g(Ts());
  // One file has an audio stream too many, the other has no video. Neither can continue the video
  // queue.
  for (const std::string& other : {two, ToneFile()}) {
    const auto r = InsertFilesAtCell(g, engine, 0, 2, {other});
    EXPECT_EQ(r.inserted, 0) << other;
    EXPECT_TRUE(r.refused) << other;
  }
  // Unreadable files are skipped without the error.
  const fs::path junk = TestFolder() / "junk.mp4";
  std::ofstream(junk) << std::string(3000, 'z');
  // Neither path yields a readable file. The refused flag is for files that can be read but do not
  // fit, so it stays false here.
  const auto r = InsertFilesAtCell(g, engine, 0, 2, {junk.string(), (TestFolder() / "missing.mp4").string()});
  EXPECT_EQ(r.inserted, 0);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(Ts().FileSet.Count(), 1);
  EXPECT_NE(ContentLoadErrorHtml().find("<IND x=\"20\">Each audio stream must match exactly<br><IND "
                                        "x=\"20\">Stream queues cannot contain empty positions"),
            std::string::npos);
}

TEST_F(TitlesetContent, SubtitlesPastTheLastPositionWrapToTheNextRow)
{
  TTitlesetContentGrid g(Ts());
  // The titleset has one position. The first file takes row 1, the second would need position 1,
  // which does not exist, and so opens row 2.
  const auto r = InsertFilesAtCell(g, engine, 1, 1, {SubtitleFile("one.srt"), SubtitleFile("two.srt")});
  EXPECT_EQ(r.inserted, 2);
  ASSERT_EQ(g.QueueCount(), 3);
  EXPECT_EQ(g.CellText(1, 1), "one.srt");
  EXPECT_EQ(g.CellText(2, 1), "two.srt");
  EXPECT_EQ(g.QueueImage(2), 2);
  EXPECT_EQ(g.CellHint(1, 1).rfind(
                "<IMG src=\"idx:18\" align=\"middle\"><IND x=\"120\"><b>Subtitle file</b><br>", 0),
            0u);
  // A cell that offers no subtitles skips them.
  EXPECT_EQ(InsertFilesAtCell(g, engine, 0, 2, {SubtitleFile("three.srt")}).inserted, 0);
}

TEST_F(TitlesetContent, DraggingAPositionExchangesTwoPositions)
{
  TTitlesetContentGrid g(Ts());
  ASSERT_EQ(InsertFilesAtCell(g, engine, 0, 2, {PalSample(), PalSample()}).inserted, 2);
  ASSERT_EQ(g.PosCount(), 3);
  Tinput_file* first = g.FileAt(0, 1);
  Tinput_file* third = g.FileAt(0, 3);
  const int add = g.AddColumn();
  // Refused are a move onto itself, one into or out of the queue list, one onto the add column and
  // one beyond it. With three positions, add is 4.
  for (auto [from, to] : {std::pair{1, 1}, {1, 0}, {0, 2}, {1, add}, {2, add + 1}})
    EXPECT_FALSE(g.MovePosition(from, to)) << from << "->" << to;
  EXPECT_EQ(g.FileAt(0, 1), first);
  EXPECT_TRUE(g.MovePosition(3, 1));
  EXPECT_EQ(g.FileAt(0, 1), third);
  EXPECT_EQ(g.FileAt(0, 3), first);
  // Queue positions count from 0, so grid column 3 is position 2.
  EXPECT_EQ(first->Queue_Pos(), 2);
}

TEST_F(TitlesetContent, DeletingFilesShrinksOrEmptiesQueues)
{
  TTitlesetContentGrid g(Ts());
  ASSERT_EQ(InsertFilesAtCell(g, engine, 1, 1, {ToneFile()}).inserted, 1);
  ASSERT_EQ(InsertFilesAtCell(g, engine, 2, 1, {SubtitleFile("a.srt")}).inserted, 1);
  ASSERT_EQ(g.QueueCount(), 3);
  const int outputsBefore = Ts().output.audio.Count();

  // A queue emptied in the middle stays, and offers every kind.
  EXPECT_FALSE(g.DeleteFileAt(1, 2));
  EXPECT_TRUE(g.DeleteFileAt(1, 1));
  EXPECT_EQ(g.QueueCount(), 3);
  EXPECT_EQ(g.ButtonKinds(1, 1), (std::vector<ECellButtonKind>{CBK_ADD_VIDEO, CBK_ADD_AUDIO, CBK_ADD_STT}));
  EXPECT_EQ(g.CellColour(1, -1, 1), kEmptyCellColour);
  EXPECT_EQ(Ts().output.audio.Count(), outputsBefore - 1) << "the outputs are mapped again";
  // The last queue's only file gone: its row goes.
  EXPECT_TRUE(g.DeleteFileAt(2, 1));
  // Two rows go at once: the last queue, and the middle one that was emptied before and was held
  // open only by the queue after it.
  EXPECT_EQ(g.QueueCount(), 1);
  EXPECT_EQ(Ts().FileSet.Count(), 1);
}

TEST_F(TitlesetContent, StreamsAreEnabledByTheirChildRow)
{
  TTitlesetContentGrid g(Ts());
  TBase_stream* audio = g.ChildStream(0, 1);
  ASSERT_NE(audio, nullptr);
  EXPECT_TRUE(g.SetStreamEnabled(0, 1, false));
  EXPECT_TRUE(audio->Discard);
  EXPECT_TRUE(g.SetStreamEnabled(0, 1, true));
  EXPECT_FALSE(audio->Discard);
  // An unsupported stream cannot be switched on, whatever its Discard flag says.
  audio->Unsupported = true;
  EXPECT_FALSE(g.SetStreamEnabled(0, 1, true));
}

// The engine belongs to the project, yet the insertion lands in the copy because the grid was
// built on it. Commit moves the result over and adds no second titleset to the project.
TEST_F(TitlesetContent, TheCopyLeavesTheTitlesetUntilCommitted)
{
  TTitlesetContentCopy copy(Ts());
  TTitlesetContentGrid g(copy.Copy());
  ASSERT_EQ(InsertFilesAtCell(g, engine, 1, 1, {ToneFile()}).inserted, 1);
  EXPECT_EQ(Ts().FileSet.Count(), 1);
  copy.Commit(Ts());
  ASSERT_EQ(Ts().FileSet.Count(), 2);
  EXPECT_EQ(Ts().FileSet.Files(1)->av_file_type, AVF_AUDIO);
  EXPECT_EQ(project.Count(), 1);
}

TEST(TitlesetContentRules, ButtonPlacesImagesAndColumnWidths)
{
  const TRect cell{100, 20, 200, 44};
  TCellButtonEntry del;
  del.del_entry = true;
  // A delete button sits at the top right, 2 short of the edge: 200 - 2 - 16 = 182.
  EXPECT_EQ(CellButtonRect(del, cell, 0, 1, 16), (TRect{182, 20, 198, 36}));
  TCellButtonEntry add;
  // Two buttons of 16 + 4: the group starts at 100 + (100 - 40) / 2.
  EXPECT_EQ(CellButtonRect(add, cell, 0, 2, 16), (TRect{132, 24, 148, 40}));
  EXPECT_EQ(CellButtonRect(add, cell, 1, 2, 16), (TRect{152, 24, 168, 40}));
  // Three buttons need 60, and (87 - 60) / 2 drops its half to give 13. The 2 in front of each
  // button make it 15.
  EXPECT_EQ(CellButtonRect(add, TRect{0, 0, 87, 24}, 0, 3, 16).Left, 15);

  EXPECT_EQ(CellButtonImage(CBK_DELETE, vtbs_normal), 0);
  EXPECT_EQ(CellButtonImage(CBK_ADD_STT, vtbs_hot), 7);
  EXPECT_EQ(CellButtonImage(CBK_ADD_VIDEO, vtbs_disabled), 13);

  struct
  {
    int columns, client, width;
  } widths[] = {{2, 500, -1}, {3, 500, 312}, {4, 500, 154}, {5, 500, 101},
                {6, 500, 78}, {3, 265, 78},  {3, 266, 78},  {3, 267, 79}};
  // The table agrees with (client - 88 - 88 - 4 * columns) / (columns - 2), never below 78. Four
  // columns in 500 give (500 - 176 - 16) / 2 = 154, while six give 75 and are raised to 78. Two
  // columns leave no position column to size, hence -1.
  for (const auto& w : widths)
    EXPECT_EQ(PositionColumnWidth(w.columns, w.client, 88, 88), w.width) << w.columns << " " << w.client;

  // The mapping is not one to one with the input: 2 and 3 trade places, 5 gives 4, and 4 has no
  // image, which is returned as -1.
  const int images[][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {5, 4}, {4, -1}};
  for (const auto& i : images)
    EXPECT_EQ(StreamImage(i[0]), i[1]) << i[0];
}

} // namespace
} // namespace qv::test
