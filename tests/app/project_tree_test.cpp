// The project tree without widgets: node layout and kinds, texts, images, HTML hints
// (with user texts escaped), the status line and the menu option rules.
#include "app/project_tree.h"

#include "common/test_folder.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {
namespace {

// A fitter that finds every text too long.
class NothingFits : public ITextFitter
{
public:
  // Refusing the fit, the cut and the smaller font leaves fit() no way to make a text acceptable,
  // whichever of the three it asks.
  bool TextFitsTypeSetting(const std::string&, const TTypeSettingEntry&) override { return false; }
  bool TruncateTextToFit(std::string&, const TTypeSettingEntry&) override { return false; }
  bool ShrinkFontToFit(const std::string&, TTypeSettingEntry&) override { return false; }
};

// A project built in memory, with durations, streams and outputs set by hand instead of being read
// from media. The helpers return plain pointers to items held by the collections in p, and the
// tests delete none of them. A tree is given the address of p, so a Project is declared before its
// tree and outlives it.
struct Project
{
  Tinput_titlesets p;

  // The default of 60000000 microseconds is one minute, which the titleset's line shows as "~1
  // min.". The menu text "Holiday" and the file name holiday.avi set here return in many of the
  // expected strings.
  Tinput_titleset* AddTitleset(std::int64_t duration_us = 60000000)
  {
    auto* ts = static_cast<Tinput_titleset*>(p.Add());
    ts->title_menu->text_value = "Holiday";
    AddFile(ts, "/media/clips/holiday.avi", duration_us);
    return ts;
  }
  // Adds the file without any streams, so a test that needs stream rows calls AddStream
  // afterwards.
  static Tinput_file* AddFile(Tinput_titleset* ts, const std::string& name, std::int64_t duration_us,
                              EAVFileType type = AVF_AUDIOVIDEO)
  {
    auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
    f->file_name = name;
    f->av_file_type = type;
    f->duration_from_file = duration_us;
    // The queue position counts from zero and Count() already includes the new file, hence the
    // minus one. The first file gets 0, shown as "Play first", and the second gets 1, shown as
    // "Play #2".
    f->SetQueue_Pos(ts->FileSet.Count() - 1);
    return f;
  }
  // The type is a plain int so that a test can also pass a number outside the kMedia constants, as
  // some do with 7 and 2. The index stored counts from zero, while the rows of the tree count from
  // "#1".
  static Tinput_stream* AddStream(Tinput_file* f, int type, const std::string& description)
  {
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = type;
    s->description = description;
    s->stream_index = f->streams.Count() - 1;
    return s;
  }
  // Makes an output with no input registered, so its texts come from the codec and channel count
  // ("AC3, 2 ch.") and its hint reports 0 source files.
  static Tbase_output_stream* AddAudio(Tinput_titleset* ts)
  {
    auto* o = ts->output.audio.AddStream();
    o->st_codec_id = AV_CODEC_ID_AC3;
    o->channels = 2;
    return o;
  }
};

// Without titlesets even the options node is left out, and asking for a root past the end gives
// null, so callers can test the result instead of the count.
TEST(ProjectTreeLayout, EmptyProjectHasNoNodes)
{
  Project pr;
  ProjectTree tree(&pr.p);
  EXPECT_EQ(tree.RootCount(), 0);
  EXPECT_EQ(tree.Root(0), nullptr);
  EXPECT_EQ(ProjectStatusText(pr.p), "Drag and drop video files to Tree View or click the add button");
}

// Other tests reach nodes by child number. The row orders checked here, ten under the options and
// seven under a titleset, give those numbers their meaning, so moving a row means changing the
// other tests too.
TEST(ProjectTreeLayout, OptionsAndTitlesetChildrenCarryTheirKindsAndReferences)
{
  Project pr;
  auto* ts = pr.AddTitleset();
  Project::AddAudio(ts);
  Project::AddAudio(ts);
  ts->output.subtitle.AddStream();
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(65500000);
  auto* file = ts->FileSet.Files(0);
  auto* video = Project::AddStream(file, kMediaVideo, "MPEG-4");
  video->dest_stream_index = 0xE0;
  auto* bad = Project::AddStream(file, kMediaAudio, "odd");
  // Unsupported together with destination 255 is the counterpart of the video stream above: that
  // row must be checked and open to change, this one unchecked and disabled.
  bad->Unsupported = true;
  bad->dest_stream_index = 255;
  pr.AddTitleset();

  ProjectTree tree(&pr.p);
  // One options root and two titleset roots. TitlesetRoot(0) is therefore the same node level as
  // Root(1), one further on than its own number suggests.
  ASSERT_EQ(tree.RootCount(), 3);
  const TreeNode* options = tree.Root(0);
  ASSERT_EQ(options->ChildCount(), 10);
  // Row position and kind are different numbers: row 7 has kind 9, row 8 has kind 0 and row 9 has
  // kind 8. Code that needs the kind must ask for it and not use the row.
  const int menu_kinds[] = {1, 2, 3, 4, 5, 6, 7, 9, 0, 8};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(GetMenuNodeKind(options->Child(i)), menu_kinds[i]) << i;
    // The titleset kinds run from 0 to 6, so 7 is the answer for a node that is no titleset group.
    // The menu kinds run from 0 to 9 and use 10 in the same way.
    EXPECT_EQ(GetTitlesetNodeKind(options->Child(i)), 7);
  }
  EXPECT_EQ(GetMenuNodeKind(nullptr), 10);
  EXPECT_EQ(GetTitlesetNodeKind(nullptr), 7);
  // A row number past the end or below zero gives the same "no kind" answers as a null node.
  EXPECT_EQ(MenuNodeKindAt(10), 10);
  EXPECT_EQ(TitlesetNodeKindAt(-1), 7);

  const TreeNode* root = tree.TitlesetRoot(0);
  ASSERT_EQ(root->ChildCount(), 7);
  // Here too the order on screen differs from the kind numbers: the second row has kind 4.
  const int ts_kinds[] = {0, 4, 1, 2, 3, 5, 6};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(GetTitlesetNodeKind(root->Child(i)), ts_kinds[i]) << i;
  EXPECT_EQ(root->data.titleSet, ts);
  EXPECT_EQ(root->Child(0)->ChildCount(), 2); // entry text and thumbnail
  EXPECT_TRUE(root->Child(1)->disabled);      // no titleset customisations
  const TreeNode* audio = root->Child(2);
  ASSERT_EQ(audio->ChildCount(), 2);
  // Compares addresses: the second audio row must lead to the second output stream itself, not to
  // an equal one.
  EXPECT_EQ(audio->Child(1)->data.OutputStream(), ts->output.audio.Streams(1));
  EXPECT_EQ(audio->Child(1)->ChildCount(), 1);
  EXPECT_EQ(root->Child(3)->ChildCount(), 1);
  const TreeNode* chapters = root->Child(4);
  ASSERT_EQ(chapters->ChildCount(), 2);
  // A chapter has a text row and a thumbnail row, like the title menu entry.
  EXPECT_EQ(chapters->Child(1)->ChildCount(), 2);
  EXPECT_EQ(chapters->Child(1)->Child(0)->check, TreeCheckType::Button);
  EXPECT_EQ(root->Child(5)->ChildCount(), 5);

  const TreeNode* files = root->Child(6);
  ASSERT_EQ(files->ChildCount(), 1);
  const TreeNode* f = files->Child(0);
  ASSERT_EQ(f->ChildCount(), 8); // six information rows and two streams
  // The first stream sits at child position 6, after the information rows, but its row number is
  // 100. The two numbers must not be mixed up.
  EXPECT_EQ(f->Child(6)->row, 100);
  EXPECT_EQ(f->Child(6)->data.input_Stream, video);
  EXPECT_TRUE(f->Child(6)->checked);
  EXPECT_FALSE(f->Child(7)->checked);
  EXPECT_TRUE(f->Child(7)->disabled);
  // A checked, enabled stream row may change while the second argument is false and is locked when
  // it is true. A disabled row stays locked even with false.
  EXPECT_TRUE(MayChangeCheck(*f->Child(6), false));
  EXPECT_FALSE(MayChangeCheck(*f->Child(6), true));
  EXPECT_FALSE(MayChangeCheck(*f->Child(7), false));

  // The search climbs through the file and the files group up to the titleset root. A null node
  // gives null back.
  EXPECT_EQ(GetRootNode(f->Child(7)), root);
  EXPECT_EQ(GetRootNode(nullptr), nullptr);
}

// Every new mapping of a titleset's streams deletes its output streams and makes them
// again; a tree built before shows the new ones, and a row whose stream is gone shows
// nothing, until the tree is built again.
TEST(ProjectTreeLayout, OutputStreamRowsFollowANewMappingOfTheStreams)
{
  Project pr;
  auto* ts = pr.AddTitleset();
  auto* file = ts->FileSet.Files(0);
  auto* source = Project::AddStream(file, kMediaAudio, "AC3");
  source->st_codec_id = AV_CODEC_ID_AC3;
  source->Channels = 2;
  // The first mapping turns the source stream into one audio output, which the tree built next
  // will show.
  ts->FileSet.map_dvd_output();
  ASSERT_EQ(ts->output.audio.Count(), 1);
  ProjectTree tree(&pr.p);
  // Both nodes are fetched once and used through the two later mappings without a rebuild, so
  // their texts have to be looked up at the moment of the call. A stream pointer kept from
  // building time would point to a deleted object.
  const TreeNode* row = tree.TitlesetRoot(0)->Child(2)->Child(0);
  const TreeNode* label = row->Child(0);

  ts->FileSet.map_dvd_output();
  ts->output.audio.Streams(0)->Setthumb_label("After");
  EXPECT_EQ(TreeNodeText(*label), "text: \"After\"");
  EXPECT_NE(TreeNodeHint(*row), "");

  // A discarded source yields no output at the next mapping. The nodes of the old tree still
  // exist, and their texts and hint must come back empty instead of reaching for the lost stream.
  source->Discard = true;
  ts->FileSet.map_dvd_output();
  ASSERT_EQ(ts->output.audio.Count(), 0);
  EXPECT_EQ(TreeNodeText(*row), "");
  EXPECT_EQ(TreeNodeText(*label), "");
  EXPECT_EQ(TreeNodeHint(*row), "");
}

TEST(ProjectTreeTexts, OptionsAndTitlesetLines)
{
  // Sizes near a disc's capacity are told by name and others by number: 4300 and 4400 both become
  // DVD-5 and 8100 becomes DVD-9, while 4000 and 8201 fall outside those ranges and appear as
  // typed.
  struct Case
  {
    std::int64_t size_mb;
    const char* ending;
  } cases[] = {{4300, "DVD-5"}, {8100, "DVD-9"}, {4000, "4000"}, {4400, "DVD-5"}, {8201, "8201"}};
  for (const auto& c : cases) {
    Project pr;
    pr.p.Project_Name = "Summer";
    pr.p.target_size_mb = c.size_mb;
    pr.AddTitleset();
    ProjectTree tree(&pr.p);
    EXPECT_EQ(TreeNodeText(*tree.Root(0)),
              std::string("DVD Options - Disc name: \"Summer\" - Target size: ") + c.ending);
  }

  // Under a minute a titleset's length is told in seconds.
  Project pr;
  // Rounding decides the wording: 59.6 seconds rounds to 60 and so becomes "~1 min.", and 89 min
  // 40 s becomes "~90 min.". The LL suffix matters, as 5380 times 1000000 does not fit in 32 bits.
  for (std::int64_t us : {20000000LL, 50000000LL, 59600000LL, (89 * 60 + 40) * 1000000LL})
    pr.AddTitleset(us);
  ProjectTree tree(&pr.p);
  EXPECT_EQ(TreeNodeText(*tree.TitlesetRoot(0)), "Titleset #1 - 20 sec. File: \"Holiday\"");
  EXPECT_EQ(TreeNodeText(*tree.TitlesetRoot(1)), "Titleset #2 - 50 sec. File: \"Holiday\"");
  EXPECT_EQ(TreeNodeText(*tree.TitlesetRoot(2)), "Titleset #3 - ~1 min. File: \"Holiday\"");
  EXPECT_EQ(TreeNodeText(*tree.TitlesetRoot(3)), "Titleset #4 - ~90 min. File: \"Holiday\"");
  Project two;
  two.AddTitleset(20000000);
  two.AddTitleset((89 * 60 + 40) * 1000000LL);
  // The total adds exact durations, not the rounded ones of the lines: 20 s plus 5380 s is 5400 s,
  // which is 01:30:00.
  EXPECT_EQ(ProjectStatusText(two.p), "2 Titleset(s), Total time ~ 01:30:00");
}

TEST(ProjectTreeTexts, GroupsStreamsChaptersAndFiles)
{
  Project pr;
  pr.p.Project_Name = "Trip";
  auto* ts = pr.AddTitleset();
  auto* a = Project::AddAudio(ts);
  // Each of these two flags puts its own mark before the codec name, the default mark first.
  a->default_stream = true;
  a->source_copy = true;
  a->audio_boost = 6;
  auto* sub = ts->output.subtitle.AddStream();
  // The language and the label feed different rows: "fre" makes the stream's own row "French
  // subtitle", and the label appears in the child row as text: "French".
  sub->language = "fre";
  sub->Setthumb_label("French");
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(65500000);
  auto* second = Project::AddFile(ts, "/x/music.mp3", 1000000, AVF_AUDIO);
  second->SetQueue_Pos(1);
  ProjectTree tree(&pr.p);
  const TreeNode* root = tree.TitlesetRoot(0);

  EXPECT_EQ(TreeNodeText(*root->Child(0)), "In Title Menu");
  EXPECT_EQ(TreeNodeText(*root->Child(0)->Child(0)), "Text: Holiday");
  EXPECT_EQ(TreeNodeText(*root->Child(0)->Child(1)), "Thumbnail: As defined in the template");
  EXPECT_EQ(TreeNodeText(*root->Child(1)), "Titleset Menu parameters");
  EXPECT_EQ(TreeNodeText(*root->Child(2)), "Audio (1 stream)");
  EXPECT_EQ(TreeNodeText(*root->Child(2)->Child(0)), "[Default] [Copy] AC3, 2 ch., level at 6%");
  EXPECT_EQ(TreeNodeText(*root->Child(3)), "Subtitle (1 stream)");
  EXPECT_EQ(TreeNodeText(*root->Child(3)->Child(0)), "French subtitle");
  EXPECT_EQ(TreeNodeText(*root->Child(3)->Child(0)->Child(0)), "text: \"French\"");
  // The node is read again without a rebuild, so the change of language must show at once. With no
  // language the name also gets its capital letter back.
  sub->language.clear();
  EXPECT_EQ(TreeNodeText(*root->Child(3)->Child(0)), "Subtitle") << "no blank before the name";
  sub->language = "fre";
  EXPECT_EQ(TreeNodeText(*root->Child(4)), "Chapter (2 chapters)");
  EXPECT_EQ(TreeNodeText(*root->Child(4)->Child(0)), "#01 - 0:00");
  // 65.5 seconds gives 1:05, the fraction being dropped and not rounded up.
  EXPECT_EQ(TreeNodeText(*root->Child(4)->Child(1)), "#02 - 1:05");
  EXPECT_EQ(TreeNodeText(*root->Child(5)), "Video (result)");
  EXPECT_EQ(TreeNodeText(*root->Child(5)->Child(2)), "Aspect ratio: 4:3 (Full screen)");
  EXPECT_EQ(TreeNodeText(*root->Child(5)->Child(3)), "Video resize method");
  EXPECT_EQ(TreeNodeText(*root->Child(5)->Child(4)), "Deinterlace");
  EXPECT_EQ(TreeNodeText(*root->Child(6)), "Source File(s) info (2 files)");
  EXPECT_EQ(TreeNodeText(*root->Child(6)->Child(0)), "File #1 (Play first): \"holiday.avi\"");
  // The row shows the last part of the path, so /x/music.mp3 appears as music.mp3.
  EXPECT_EQ(TreeNodeText(*root->Child(6)->Child(1)), "File #2 (Play #2): \"music.mp3\"");

  const TreeNode* options = tree.Root(0);
  EXPECT_EQ(TreeNodeText(*options->Child(0)), "No template found");
  EXPECT_EQ(TreeNodeText(*options->Child(8)), "Disc name - \"Trip\"");
  EXPECT_EQ(TreeNodeText(*options->Child(6)), "Don't create title menu for single video");

  // Zero takes the plural form, one the singular. A test for "more than one" in the text code
  // would get the zero case wrong.
  for (const auto& [n, text] :
       {std::pair{0, "Audio (0 streams)"}, {1, "Audio (1 stream)"}, {3, "Audio (3 streams)"}}) {
    Project many;
    auto* t = many.AddTitleset();
    for (int i = 0; i < n; ++i)
      Project::AddAudio(t);
    ProjectTree tr(&many.p);
    EXPECT_EQ(TreeNodeText(*tr.TitlesetRoot(0)->Child(2)), text);
  }
}

TEST(ProjectTreeTexts, InformationRowsOfASourceFile)
{
  Project pr;
  auto* ts = pr.AddTitleset();
  auto* f = ts->FileSet.Files(0);
  f->file_type = "AVI";
  // The rate is shown with two decimals, 23.976 as 23.98. The stream's pulldown of 1.25 set below
  // gives the second figure, 23.976 x 1.25 = 29.97.
  f->frame_rate = 23.976;
  auto* v = Project::AddStream(f, kMediaVideo, "MPEG-4, 640x480");
  v->pulldown_rate = 1.25f;
  v->Copy = true;
  // A stream of type 7 still gets a row and counts in "Stream count: 2", but its row ends in
  // {discarded} and shows no offset.
  Project::AddStream(f, 7, "attachment");
  ProjectTree tree(&pr.p);
  const TreeNode* file = tree.TitlesetRoot(0)->Child(6)->Child(0);
  EXPECT_EQ(TreeNodeText(*file->Child(0)), "Input file type: AVI");
  EXPECT_EQ(TreeNodeText(*file->Child(1)), "Estimated framerate: 23.98 [Pulldown -> 29.97 Fps]");
  EXPECT_EQ(TreeNodeText(*file->Child(2)), "Duration: 00:01:00.000");
  EXPECT_EQ(TreeNodeText(*file->Child(4)), "Subtitle text style editor");
  // This file has no subtitle stream. The style editor row keeps its place, disabled, so the rows
  // after it do not move up.
  EXPECT_TRUE(file->Child(4)->disabled);
  EXPECT_EQ(TreeNodeText(*file->Child(5)), "Stream count: 2");
  EXPECT_EQ(TreeNodeText(*file->Child(6)), "#1 - MPEG-4, 640x480, Offset 0 ms {raw copy}");
  EXPECT_EQ(TreeNodeText(*file->Child(7)), "#2 - attachment {discarded}");
  EXPECT_EQ(TreeNodeImage(*file->Child(4), {}).normal, 14);

  // A subtitle file of no known language has no description: its kind names it.
  Project::AddStream(Project::AddFile(ts, "/media/clips/talk.srt", 0, AVF_SUBTITLE), kMediaSubtitle, "");
  // The subtitle file was added after the first tree was built, so a second tree is made to get a
  // node for it.
  ProjectTree again(&pr.p);
  const TreeNode* talk = again.TitlesetRoot(0)->Child(6)->Child(1);
  ASSERT_NE(talk, nullptr);
  // The stream row is searched for by its text, which leaves the number of information rows before
  // it open. On failure the whole list is printed.
  std::vector<std::string> rows;
  for (int i = 0; i < talk->ChildCount(); ++i)
    rows.push_back(TreeNodeText(*talk->Child(i)));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "#1 - Subtitle stream, Offset 0 ms"), rows.end())
      << ::testing::PrintToString(rows);
}

// The rows of a source's streams name their kinds, which the codec library writes in English,
// in the language the window shows, and a film's own track by its tagged language too.
TEST(ProjectTreeTexts, AStreamRowNamesItsKindInTheWindowsLanguage)
{
  // Knows five whole words and returns anything else unchanged. A full description such as "Audio:
  // mp2, 48000 Hz" would pass through in English, so the expected rows appear only if the tree
  // splits off the leading kind and translates it by itself.
  SetTextTranslator([](std::string_view t) {
    for (auto [english, french] : {std::pair{"Video:", "Vidéo :"}, std::pair{"Audio:", "Audio :"},
                                   std::pair{"Subtitle:", "Sous-titres :"}, std::pair{"Data:", "Données :"},
                                   std::pair{"French", "Français"}})
      if (t == english) return std::string(french);
    return std::string(t);
  });
  Project pr;
  auto* ts = pr.AddTitleset();
  auto* f = ts->FileSet.Files(0);
  struct Case
  {
    int type;
    const char* language;
    const char* description;
    const char* row;
  };
  // In the second case "Audio:" becomes "Audio :", the tag "fr" is turned into the name French and
  // then Français, and the rest follows. In the fourth the description already starts with the
  // language, so that word is translated and the language is not added twice.
  const Case cases[] = {
      {kMediaVideo, "", "Video: h264 (High), yuv420p, 720x576",
       "#1 - Vidéo : h264 (High), yuv420p, 720x576, Offset 0 ms"},
      {kMediaAudio, "fr", "Audio: mp2, 48000 Hz", "#2 - Audio : Français, mp2, 48000 Hz, Offset 0 ms"},
      {kMediaSubtitle, "fr", "Subtitle: subrip", "#3 - Sous-titres : Français, subrip, Offset 0 ms"},
      {kMediaSubtitle, "fr", "French Default", "#4 - Français Default, Offset 0 ms"},
      {2, "", "Data: none", "#5 - Données : none {discarded}"},
  };
  for (const Case& c : cases)
    Project::AddStream(f, c.type, c.description)->language = c.language;
  ProjectTree tree(&pr.p);
  const TreeNode* file = tree.TitlesetRoot(0)->Child(6)->Child(0);
  std::vector<std::string> rows;
  for (int i = 0; i < file->ChildCount(); ++i)
    rows.push_back(TreeNodeText(*file->Child(i)));
  // The translator is set for the whole process, so it is removed as soon as the rows are read.
  // Left in place it would change the texts of the tests that run later.
  SetTextTranslator({});
  for (const Case& c : cases)
    EXPECT_NE(std::find(rows.begin(), rows.end(), c.row), rows.end()) << c.row << "\n"
                                                                      << ::testing::PrintToString(rows);
}

TEST(ProjectTreeTexts, ResizeAndCustomizerLines)
{
  Project pr;
  auto* ts = pr.AddTitleset();
  ts->img_processings.Add();
  ts->img_processings.Add();
  // The second processor, index 1, is shown as row "2 - ...", as these rows count from one.
  auto* user = ts->img_processings.processors(1);
  user->padding_method = IPM_USER;
  // Eight different values, so that a swap of two sides or of crop and pad would show in the
  // expected line.
  user->crop_left = 1, user->crop_top = 2, user->crop_right = 3, user->crop_bottom = 4;
  user->pad_left = 5, user->pad_top = 6, user->pad_right = 7, user->pad_bottom = 8;
  ts->img_processings.processors(0)->padding_method = IPM_LETTERBOX;
  // Set on the first processor and not on the second, which is why the first deinterlace row is
  // checked and the second is not.
  ts->img_processings.processors(0)->deinterleave_method = IDM_FFMPEG;

  auto* title = static_cast<TMenu_customizer*>(ts->snaps.Add());
  title->Location = ML_PAGE_TITLE;
  title->original_type = GT_TEXT;
  title->gfx_type = GT_TEXT;
  title->menu_style = MNUS_ROOT;
  // Setting a value also turns the customizer to replacement, so no action has to be set here.
  title->Setvalue("Beach");
  auto* still = static_cast<TMenu_customizer*>(ts->snaps.Add());
  still->Location = ML_PAGE_BACKGROUND;
  still->original_type = GT_BITMAP;
  still->gfx_type = GT_BITMAP;
  still->menu_style = MNUS_CHAPTER;
  // 65 seconds, shown below as 00:01:05 without a fraction.
  still->Setsrc_start_pts(65000000);
  ProjectTree tree(&pr.p);
  const TreeNode* root = tree.TitlesetRoot(0);

  const TreeNode* resize = root->Child(5)->Child(3);
  ASSERT_EQ(resize->ChildCount(), 2);
  EXPECT_EQ(TreeNodeText(*resize->Child(0)),
            "1 - Letterbox (Recommended): Video reduced (no image data lost, black bars might be added)");
  EXPECT_EQ(TreeNodeText(*resize->Child(1)),
            "2 - User settings: Video crop (1,2,3,4) and pad (5,6,7,8) with black "
            "bars    (left,top,right,bottom)");
  const TreeNode* deint = root->Child(5)->Child(4);
  EXPECT_TRUE(deint->Child(0)->checked);
  EXPECT_FALSE(deint->Child(1)->checked);
  EXPECT_EQ(TreeNodeText(*deint->Child(1)), "2 - Deinterlace source");

  const TreeNode* custs = root->Child(1);
  EXPECT_FALSE(custs->disabled);
  ASSERT_GE(custs->ChildCount(), 1);
  // The rows are gathered and compared as whole lists, so an extra row, a lost one or a changed
  // order fails as well as a wrong text.
  std::vector<std::string> texts;
  std::vector<int> images;
  for (int i = 0; i < custs->ChildCount(); ++i) {
    texts.push_back(TreeNodeText(*custs->Child(i)));
    images.push_back(TreeNodeImage(*custs->Child(i), {}).normal);
  }
  const std::vector<std::string> expected_texts = {"Title text for Root menu is using text: \"Beach\"",
                                                   "Background image for Chapter menu is using still image "
                                                   "taken at: 00:01:05"};
  EXPECT_EQ(texts, expected_texts);
  EXPECT_EQ(images, (std::vector<int>{19, 4}));

  // The delete action wins over the start time that is still stored, and the existing node shows
  // it without a rebuild.
  still->cust_action = SNAPACTION_DELETE;
  EXPECT_EQ(TreeNodeText(*custs->Child(1)), "Background image for Chapter menu is not used");

  // Nodes with a role but no data behind them. Their texts must fall back to a fixed wording and
  // not follow the empty references.
  TreeNode orphan;
  orphan.role = TreeNodeRole::Customizer;
  EXPECT_EQ(TreeNodeText(orphan), "unavailable customizer");
  TreeNode lost_chapter;
  lost_chapter.role = TreeNodeRole::Chapter;
  EXPECT_EQ(TreeNodeText(lost_chapter), "Index error...");
}

TEST(ProjectTreeTexts, ThumbnailDescriptions)
{
  const std::string picture = (test::TestFolder() / "pic.png").string();
  // The file has to exist on disk, as the description names a replacement only when it can be
  // found. The unnamed stream closes at the end of this statement, so the file is written before
  // the cases run.
  std::ofstream(picture) << "x";
  // The path stays the same in the first three cases while the action changes, and in the last
  // three the action stays while the path changes. A missing file and an empty value read the
  // same: just the start time.
  struct Case
  {
    Esnap_action action;
    std::string value;
    const char* expected;
  } cases[] = {
      {SNAPACTION_DELETE, picture, "hidden"},
      {SNAPACTION_NOCHANGES, picture, "As defined in the template"},
      {SNAPACTION_REPLACE, picture, "Use external file: \"pic.png\" starting from: 01:05.500"},
      {SNAPACTION_REPLACE, picture + ".gone", "Starting from: 01:05.500"},
      {SNAPACTION_REPLACE, "", "Starting from: 01:05.500"},
  };
  for (const auto& c : cases) {
    Project pr;
    auto* ts = pr.AddTitleset();
    ts->title_menu->Setvalue(c.value); // a new value asks for a replacement by itself
    // 65500000 microseconds is the 01:05.500 of the expected texts, here with milliseconds, unlike
    // the chapter rows.
    ts->title_menu->Setsrc_start_pts(65500000);
    // The action is set last, because the value set above has just changed it. In the other order
    // the hidden and unchanged cases would turn into replacements.
    ts->title_menu->cust_action = c.action;
    auto* chapter = ts->Chapters.Add_New_Chapter(0);
    chapter->Setvalue(c.value); // a new value asks for a replacement by itself
    chapter->Setsrc_start_pts(65500000);
    chapter->cust_action = c.action;
    ProjectTree tree(&pr.p);
    const TreeNode* root = tree.TitlesetRoot(0);
    EXPECT_EQ(TreeNodeText(*root->Child(0)->Child(1)), std::string("Thumbnail: ") + c.expected);
    // The chapter gets the same settings as the title menu entry and must give the same
    // description. The two rows differ in the capital letter of "Thumbnail".
    EXPECT_EQ(TreeNodeText(*root->Child(4)->Child(0)->Child(1)), std::string("thumbnail: ") + c.expected);
  }
}

TEST(ProjectTreeTexts, PluralWordsGoThroughTheTranslator)
{
  // The noun and the sentence are translated separately and joined afterwards: "streams" becomes
  // "Spuren" and then fills the %s of "Ton (%d %s)". A translated sentence must therefore keep
  // both placeholders in this order.
  SetTextTranslator([](std::string_view t) {
    if (t == "streams") return std::string("Spuren");
    if (t == "Audio (%d %s)") return std::string("Ton (%d %s)");
    return std::string(t);
  });
  Project pr;
  auto* ts = pr.AddTitleset();
  Project::AddAudio(ts);
  Project::AddAudio(ts);
  ProjectTree tree(&pr.p);
  const std::string text = TreeNodeText(*tree.TitlesetRoot(0)->Child(2));
  // The text is already copied, so the translator can be removed before the comparison, and a
  // failure leaves nothing behind.
  SetTextTranslator({});
  EXPECT_EQ(text, "Ton (2 Spuren)");
}

TEST(ProjectTreeImages, ConversionProgressAndGroups)
{
  Project pr;
  for (int i = 0; i < 3; ++i)
    pr.AddTitleset();
  // With these two the first titleset has a video, an audio and a subtitle file, one for each of
  // the file images checked at the end.
  Project::AddFile(pr.p.Segment(0), "/a/song.wav", 1, AVF_AUDIO);
  Project::AddFile(pr.p.Segment(0), "/a/song.srt", 1, AVF_SUBTITLE);
  ProjectTree tree(&pr.p);

  const TreeViewState idle;
  TreeViewState converting;
  converting.converting = true;
  // The number counts from zero, so the second of the three titlesets is the one being converted.
  converting.converted_titleset = 1;
  EXPECT_EQ(TreeNodeImage(*tree.Root(0), idle).normal, 7);
  // Titlesets before the current one show 13, the current one 12 and those still waiting 11, which
  // is also the image used when nothing is converted.
  const int during[] = {13, 12, 11};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TreeNodeImage(*tree.TitlesetRoot(i), idle).normal, 11);
    EXPECT_EQ(TreeNodeImage(*tree.TitlesetRoot(i), converting).normal, during[i]);
  }
  const int groups[] = {7, 9, 2, 3, 15, 8, 10};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(TreeNodeImage(*tree.TitlesetRoot(0)->Child(i), idle).normal, groups[i]) << i;
  // Rows 1 to 6 give -1, meaning no image.
  const int options[] = {6, -1, -1, -1, -1, -1, -1, 9, 22, 14};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(TreeNodeImage(*tree.Root(0)->Child(i), idle).normal, options[i]) << i;
  const TreeNode* files = tree.TitlesetRoot(0)->Child(6);
  EXPECT_EQ(TreeNodeImage(*files->Child(0), idle).normal, 1);
  EXPECT_EQ(TreeNodeImage(*files->Child(1), idle).normal, 2);
  EXPECT_EQ(TreeNodeImage(*files->Child(2), idle).normal, 3);
  // For the overlay too, -1 means that there is none.
  EXPECT_EQ(TreeNodeImage(*files->Child(0), idle).overlay, -1);
}

TEST(ProjectTreeImages, TextThatDoesNotFitIsMarkedInImageAndHint)
{
  NothingFits fitter;
  // The fitter is handed over as a plain pointer for the whole process, and it lives on this
  // test's stack, so it must be taken back before the test ends.
  SetTextFitter(&fitter);
  Project pr;
  auto* ts = pr.AddTitleset();
  // The text and its box of 100 by 20 have to be in place before fit() is called, as the verdict
  // is reached there.
  ts->title_menu->have_text = true;
  ts->title_menu->text_width = 100;
  ts->title_menu->text_height = 20;
  ts->title_menu->fit(pr.p.menu_template.TypeSettings);
  auto* chapter = ts->Chapters.Add_New_Chapter(0);
  chapter->have_text = true;
  chapter->text_value = "Opening";
  chapter->text_width = 100;
  chapter->text_height = 20;
  chapter->fit(pr.p.menu_template.TypeSettings);
  // The fitter is gone before the tree is built. The marks below come from the result that fit()
  // stored, so showing the tree measures no text.
  SetTextFitter(nullptr);
  ProjectTree tree(&pr.p);
  const TreeNode* entry_text = tree.TitlesetRoot(0)->Child(0)->Child(0);
  const TreeNode* entry_thumb = tree.TitlesetRoot(0)->Child(0)->Child(1);
  // The usual image stays and the warning is laid over it. The thumbnail of the same entry must
  // stay unmarked, because the overflow concerns the text row alone.
  EXPECT_EQ(TreeNodeImage(*entry_text, {}).normal, 20);
  EXPECT_EQ(TreeNodeImage(*entry_text, {}).overlay, kImageTextOverflow);
  EXPECT_EQ(TreeNodeImage(*entry_thumb, {}).overlay, -1);
  const std::string too_long =
      "<b>Text too long:</b> Reduce it, else program will adjust based on user's setting.";
  EXPECT_NE(TreeNodeHint(*entry_text).find(too_long), std::string::npos);
  EXPECT_EQ(TreeNodeHint(*entry_thumb).find(too_long), std::string::npos);
  const TreeNode* chapter_text = tree.TitlesetRoot(0)->Child(4)->Child(0)->Child(0);
  EXPECT_EQ(TreeNodeImage(*chapter_text, {}).overlay, kImageTextOverflow);
  // The way through the parent leads to the thumbnail of the same chapter, which must not take
  // over the mark of its text.
  EXPECT_EQ(TreeNodeImage(*chapter_text->parent->Child(1), {}).overlay, -1);
}

TEST(ProjectTreeHints, ExactTemplates)
{
  Project pr;
  // 3723 seconds is 1 h 2 min 3 s, the 01:02:03 in the titleset's hint.
  auto* ts = pr.AddTitleset(3723000000LL);
  auto* a = Project::AddAudio(ts);
  a->default_stream = true;
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(10000000);
  ProjectTree tree(&pr.p);
  const TreeNode* root = tree.TitlesetRoot(0);

  // These hints are compared letter by letter, including blanks and the image numbers after
  // "idx:", so a change of wording or of an image number has to be repeated here.
  EXPECT_EQ(
      TreeNodeHint(*root->Child(2)),
      "<b>All audio</b> streams in <b>this titleset</b>.<br><br><FONT color=\"#0000FF\"><b>Click</b> on <IMG "
      "src=\"idx:23\" align=\"middle\"> for details.<br><b>Right-click</b> to add an audio file.</FONT>");
  EXPECT_EQ(
      TreeNodeHint(*root->Child(6)),
      "1 file(s) present in the titleset.<br><br><FONT color=\"#0000FF\"><b>Click</b> on <IMG src=\"idx:23\" "
      "align=\"middle\"> for details.</FONT>");
  EXPECT_EQ(TreeNodeHint(*root->Child(4)->Child(0)),
            "<IND x=\"16\"><IMG src=\"idx:15\" align=\"middle\"><B>  Chapter #1 </B><hr><br><FONT "
            "color=\"#0000FF\"><b>Click</b> on <IMG src=\"idx:23\" align=\"middle\"> for "
            "details.<br><b>Right-click</b> "
            "for more functions.</FONT>");
  // The second chapter offers a double-click to edit. The first one, at time zero, does not, as
  // its exact hint above shows.
  EXPECT_NE(
      TreeNodeHint(*root->Child(4)->Child(1)).find("<br><b>Double-click</b> to edit.<br><b>Right-click</b>"),
      std::string::npos);
  EXPECT_EQ(TreeNodeHint(*root->Child(5)->Child(4)),
            "<FONT color=\"#0000FF\"><b>Click</b> on <IMG src=\"idx:23\" align=\"middle\"> for "
            "details.<br><b>Check "
            "<IMG src=\"idx:24\" align=\"middle\"> box </b> to activate.</FONT>");
  EXPECT_EQ(TreeNodeHint(*tree.Root(0)->Child(1)),
            "When DVD is inserted, skip menu and play the title immediately.<br><br><FONT "
            "color=\"#0000FF\"><b>Check "
            "<IMG src=\"idx:24\" align=\"middle\"> box </b> to activate.</FONT>");
  // "Preset on DVD" comes from the default flag set above. No input was registered with this
  // output, so the count is 0 and nothing follows "Name(s)".
  EXPECT_EQ(TreeNodeHint(*root->Child(2)->Child(0)),
            "<IND x=\"16\"><IMG src=\"idx:2\" align=\"middle\"><B>  Output audio #1 (Preset on "
            "DVD)</B><hr><br><FONT "
            "color=\"#0000FF\"><b>Double-click</b> to edit.<br><b>Right-click</b> for more "
            "functions.</FONT><br><br>"
            "<b>Source file(s)</b><IND x=\"120\">:0<br><b>Name(s)</b>");
  // The resolution is blank because no mapping was run here and no video output was set up. The
  // audio output was added by hand and is therefore counted and listed.
  EXPECT_EQ(
      TreeNodeHint(*root),
      "<IND x=\"16\"><IMG src=\"idx:0\" align=\"middle\"><B>  Titleset #1</B><hr><br><FONT "
      "color=\"#0000FF\"><b>Click</b> on <IMG src=\"idx:23\" align=\"middle\"> for "
      "details.<br><b>Right-click</b> "
      "for more functions.</FONT><br><br><b>File(s)</b><IND x=\"120\">: 1<br><b>Duration</b><IND x=\"120\">: "
      "01:02:03<br><b>Chapters</b><IND x=\"120\">: 2<br><b>Video/Resolution</b><IND x=\"120\">: <br><br>"
      "<b>Audio(s)</b><IND x=\"120\">: 1<br><IND x=\"120\">: AC3, 2 ch.<br><br><b>Subtitle(s)</b><IND "
      "x=\"120\">: 0<br>");
  // have_text was not set on this entry, so the hint ends with the red note. The style is blank as
  // well, since the project has no type settings.
  EXPECT_EQ(
      TreeNodeHint(*root->Child(0)->Child(0)),
      "<IMG src=\"idx:20\" align=\"middle\"><IND x=\"80\">Text for \"Play Title\" button<hr><br><FONT "
      "color=\"#0000FF\"><b>Double-click</b> to edit.</FONT><br><br><b>Text</b><IND x=\"120\">: Holiday<br>"
      "<b>Style</b><IND x=\"120\">: <br><b>Menu page</b><IND x=\"120\">: Title<br><br><IND x=\"60\"><FONT "
      "color=\"clred\"><b>Text not used in this template.</b></FONT>");
}

// File names and menu texts are shown as typed: markup in them must not reach the hint.
TEST(ProjectTreeHints, UserTextsAreEscaped)
{
  Project pr;
  auto* ts = pr.AddTitleset();
  ts->title_menu->text_value = "<i>Tom & Jerry</i>";
  ts->title_menu->have_text = true;
  auto* f = ts->FileSet.Files(0);
  f->file_name = "/m/<b>a&b.mp2";
  auto* in = Project::AddStream(f, kMediaAudio, "MP2");
  auto* out = Project::AddAudio(ts);
  // The link to the input brings the source file's name into the output's hint. The check on that
  // hint below would mean nothing if it failed, so the test stops here.
  ASSERT_TRUE(out->register_input(in, 0));
  auto* name = static_cast<TLocalized_name*>(pr.p.menu_template.localized_names.Add());
  name->template_name = "<script>x</script>";
  name->Description = "Fish & chips <b>";
  ProjectTree tree(&pr.p);
  const TreeNode* root = tree.TitlesetRoot(0);

  const std::string entry = TreeNodeHint(*root->Child(0)->Child(0));
  // The ampersand has to be replaced before the angle brackets. Done the other way round, the
  // "&lt;" just made would become "&amp;lt;".
  EXPECT_NE(entry.find(": &lt;i&gt;Tom &amp; Jerry&lt;/i&gt;<br>"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("<i>"), std::string::npos);
  const std::string output = TreeNodeHint(*root->Child(2)->Child(0));
  // The part after the last slash is shown and escaped, so /m/<b>a&b.mp2 loses its folder first.
  EXPECT_NE(output.find("<IND x=\"120\">: &lt;b&gt;a&amp;b.mp2<br>"), std::string::npos) << output;
  const std::string options = TreeNodeHint(*tree.Root(0));
  EXPECT_NE(options.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << options;
  EXPECT_NE(options.find("Fish &amp; chips &lt;b&gt;"), std::string::npos) << options;
  // Finding the escaped form is not enough, as the raw one could stand elsewhere in the hint, so
  // its absence is checked too.
  EXPECT_EQ(options.find("<script>"), std::string::npos);
  // The plain node text keeps the name as it is.
  EXPECT_EQ(TreeNodeText(*root), "Titleset #1 - ~1 min. File: \"<i>Tom & Jerry</i>\"");
}

TEST(ProjectTreeHints, LongTemplateDescriptionsWrapAtSixtyColumns)
{
  Project pr;
  pr.AddTitleset();
  auto* name = static_cast<TLocalized_name*>(pr.p.menu_template.localized_names.Add());
  name->template_name = "Blue";
  // The first line ends after "and a", at 57 characters. With the next word it would be 65, over
  // the limit of 60, so "chapter" starts a new line. The break falls between words, and the second
  // line is indented a little further to stand behind the colon.
  name->Description =
      "A calm blue template with large buttons, soft music and a chapter page for every film.";
  ProjectTree tree(&pr.p);
  const std::string hint = TreeNodeHint(*tree.Root(0));
  EXPECT_NE(
      hint.find("<b>Description</b><IND x=\"150\">: A calm blue template with large buttons, soft music "
                "and a<br><IND x=\"156\">chapter page for every film."),
      std::string::npos)
      << hint;
  EXPECT_EQ(TreeNodeText(*tree.Root(0)->Child(0)), "Template now used: \"Blue\"");
}

TEST(ProjectTreeHints, RichTextFormForQt)
{
  // Covers each tag that is rewritten: the indent of 16 becomes two fixed blanks, the image number
  // is joined to the given prefix and its alignment dropped, and the colour name clred becomes
  // #FF0000. Tags such as <B> pass unchanged.
  const std::string hint = "<IND x=\"16\"><IMG src=\"idx:15\" align=\"middle\"><B>  Chapter #1 </B><FONT "
                           "color=\"clred\">x</FONT>";
  EXPECT_EQ(HintAsRichText(hint, "tree:"),
            "&nbsp;&nbsp;<img src=\"tree:15\"><B>  Chapter #1 </B><FONT color=\"#FF0000\">x</FONT>");
  // An empty prefix means that there are no pictures to offer, so the image tag is left out
  // entirely and no broken one remains.
  EXPECT_EQ(HintAsRichText(hint, ""), "&nbsp;&nbsp;<B>  Chapter #1 </B><FONT color=\"#FF0000\">x</FONT>");
  // Escaped user text stays escaped.
  EXPECT_EQ(HintAsRichText("&lt;IND x=\"3\"&gt;", ""), "&lt;IND x=\"3\"&gt;");
}

TEST(MenuNodeRules, DisabledStatesChecksAndPresets)
{
  Project pr;
  pr.AddTitleset();
  Tinput_titlesets& p = pr.p;
  // No pages at all: loop stays free, the rest depending on a title or root page is disabled.
  EXPECT_TRUE(Menu_Node_Disabled(p, MNK_AUTO_PLAY));
  EXPECT_FALSE(Menu_Node_Disabled(p, MNK_LOOP));
  EXPECT_TRUE(Menu_Node_Disabled(p, MNK_SKIP_ROOT));
  EXPECT_TRUE(Menu_Node_Disabled(p, MNK_TEXT_STYLES));
  EXPECT_TRUE(Menu_Node_Disabled(p, MNK_CUSTOMIZATIONS));
  EXPECT_FALSE(Menu_Node_Disabled(p, MNK_DISC_NAME));
  EXPECT_FALSE(Menu_Node_Disabled(p, MNK_TEMPLATE));

  // Adding a root page turns two rules round: looping is no longer free, and skipping the root
  // menu becomes possible.
  auto* root_page = static_cast<TMenu_Scene*>(p.menu_template.pages.Add());
  root_page->style = MNUS_ROOT;
  EXPECT_TRUE(Menu_Node_Disabled(p, MNK_LOOP));
  EXPECT_FALSE(Menu_Node_Disabled(p, MNK_SKIP_ROOT));

  p.direct_tt_play = true;
  p.title_menu_return = true;
  // The result tells whether anything was changed. The first call switches on three options and
  // reports true; the second finds them set and reports false, so repeating the call does no harm.
  EXPECT_TRUE(ApplyMenuNodePresets(p));
  EXPECT_TRUE(p.auto_play);
  EXPECT_TRUE(p.loop_playback);
  EXPECT_TRUE(p.sequential_play);
  EXPECT_TRUE(p.direct_tt_play); // a root page exists, so it keeps the user's choice
  EXPECT_FALSE(ApplyMenuNodePresets(p));

  // The flags are the same in these three lines. With true as the last argument the sequential row
  // still shows its check, but the return row loses it and shows it again with false.
  EXPECT_TRUE(MenuNodeCheckShown(p, MNK_SEQUENTIAL, true));
  EXPECT_FALSE(MenuNodeCheckShown(p, MNK_RETURN_TITLE, true));
  EXPECT_TRUE(MenuNodeCheckShown(p, MNK_RETURN_TITLE, false));

  auto* title_page = static_cast<TMenu_Scene*>(p.menu_template.pages.Add());
  title_page->style = MNUS_TITLE;
  // Together with the title page and the root page this type setting fulfils what rows 1 to 6
  // need, so none of them may be disabled in the tree built below.
  p.menu_template.TypeSettings.Add();
  // The presets above switched this on, so it is cleared by hand to see row 1 unchecked although
  // it is enabled.
  p.auto_play = false;
  ProjectTree tree(&p);
  const TreeNode* options = tree.Root(0);
  for (int i = 1; i <= 6; ++i)
    EXPECT_FALSE(options->Child(i)->disabled) << i;
  EXPECT_FALSE(options->Child(1)->checked);
  EXPECT_TRUE(options->Child(5)->checked);
  EXPECT_EQ(options->Child(5)->check, TreeCheckType::CheckBox);
  EXPECT_EQ(options->Child(0)->check, TreeCheckType::None);
  // There are no customizers in this project, so the row is disabled and has no children.
  EXPECT_TRUE(options->Child(7)->disabled);
  EXPECT_EQ(options->Child(7)->ChildCount(), 0);

  // Turning the one root page into a chapter page leaves the project without a root page. The
  // direct play option, kept by the earlier call, must now be taken away, and the call reports
  // that change.
  root_page->style = MNUS_CHAPTER;
  p.direct_tt_play = true;
  EXPECT_TRUE(ApplyMenuNodePresets(p));
  EXPECT_FALSE(p.direct_tt_play);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// One selected node decides what the preview shows; the table walks every kind of row.
TEST(ProjectTreeFocus, TheSelectedNodeChoosesThePreview)
{
  Project pr;
  auto* ts = pr.AddTitleset();
  Project::AddFile(ts, "/media/clips/holiday.ac3", 60000000, AVF_AUDIO);
  Project::AddFile(ts, "/media/clips/holiday.srt", 60000000, AVF_SUBTITLE);
  Project::AddAudio(ts);
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(10'000'000);
  // One customizer belongs to the whole project and the other to the titleset. That decides
  // whether the preview names a titleset: null for the first, ts for the second.
  auto* disc_page = static_cast<TMenu_customizer*>(pr.p.snaps.Add());
  disc_page->menu_style = MNUS_TITLE;
  auto* ts_page = static_cast<TMenu_customizer*>(ts->snaps.Add());
  ts_page->menu_style = MNUS_ROOT;
  ProjectTree tree(&pr.p);
  const TreeNode* options = tree.Root(0);
  const TreeNode* root = tree.TitlesetRoot(0);
  // Finds a group by its kind, so this test does not depend on row order, and gives null when
  // there is none. The return type is written out because the two returns, a node pointer and
  // nullptr, would not agree on one by themselves.
  auto group = [&](const TreeNode* parent, int kind) -> const TreeNode* {
    for (int i = 0; i < parent->ChildCount(); ++i)
      if (parent->Child(i)->kind == kind) return parent->Child(i);
    return nullptr;
  };
  const TreeNode* files = group(root, TNK_FILES);
  const TreeNode* chapters = group(root, TNK_CHAPTERS);
  const TreeNode* entry = group(root, TNK_ENTRY);
  const TreeNode* custs = group(root, TNK_CUSTOMIZATIONS);
  const TreeNode* disc_custs = group(options, MNK_CUSTOMIZATIONS);
  // The table below reads children of these nodes while it is being built, so a missing group must
  // stop the test here.
  ASSERT_TRUE(files && chapters && entry && custs && disc_custs);
  ASSERT_EQ(files->ChildCount(), 3);
  ASSERT_EQ(chapters->ChildCount(), 2);
  ASSERT_GE(disc_custs->ChildCount(), 1);
  ASSERT_GE(custs->ChildCount(), 1);

  using K = TFocusPreviewKind;
  // A row below a chapter or an entry stands for its owner: the text of the second chapter gives
  // the page of that chapter. For groups, output streams and video rows the kind is Nothing, with
  // both pointers null.
  const struct
  {
    const char* what;
    const TreeNode* node;
    K kind;
    Tinput_titleset* titleset;
    const TMenu_customizer* page;
  } cases[] = {
      {"titleset", root, K::Segment, ts, nullptr},
      {"options: the disc's first customisation", options, K::MenuPage, nullptr, disc_page},
      {"a group", chapters, K::Nothing, nullptr, nullptr},
      {"the video file", files->Child(0), K::Segment, ts, nullptr},
      {"an audio file", files->Child(1), K::Logo, nullptr, nullptr},
      {"a subtitle file", files->Child(2), K::Logo, nullptr, nullptr},
      {"a chapter", chapters->Child(1), K::MenuPage, ts, ts->Chapters.Chapter(1)},
      {"a chapter's text", chapters->Child(1)->Child(0), K::MenuPage, ts, ts->Chapters.Chapter(1)},
      {"the title-menu entry's text", entry->Child(0), K::MenuPage, ts, ts->title_menu.get()},
      {"a titleset customisation", custs->Child(0), K::MenuPage, ts, ts_page},
      {"a disc customisation", disc_custs->Child(0), K::MenuPage, nullptr, disc_page},
      {"an output stream", group(root, TNK_AUDIO)->Child(0), K::Nothing, nullptr, nullptr},
      {"a video row", group(root, TNK_VIDEO)->Child(0), K::Nothing, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TFocusPreview f = PreviewForSelection({c.node});
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.titleset, c.titleset);
    EXPECT_EQ(f.customizer, c.page);
  }
  EXPECT_EQ(PreviewForSelection({}).kind, K::Logo);
  // Either node alone would give a preview of its own. Two together give the logo, the same as no
  // selection.
  EXPECT_EQ(PreviewForSelection({root, options}).kind, K::Logo);
  // Without a disc customisation the options node only switches to menu mode.
  pr.p.snaps.Clear();
  // The tree still has a row for the removed customizer until it is built again. The root is then
  // fetched anew, as the node pointers taken before may no longer be valid.
  tree.Rebuild();
  EXPECT_EQ(PreviewForSelection({tree.Root(0)}).kind, K::MenuMode);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A titleset kept by a load although its file moved: its line, mark and hint say so; the
// others show as always.
TEST(ProjectTreeMissing, ATitlesetWhoseFileIsMissingShowsIt)
{
  Project pr;
  pr.AddTitleset();
  auto* missing = pr.AddTitleset();
  // The brackets in the folder name serve the hint, which shows the whole path and must escape it.
  // The titleset's line shows just holiday.avi.
  missing->missing_file = "/media/old <clips>/holiday.avi";
  ProjectTree tree(&pr.p);
  const TreeNode& fine = *tree.TitlesetRoot(0);
  const TreeNode& gone = *tree.TitlesetRoot(1);

  EXPECT_EQ(TreeNodeText(fine), "Titleset #1 - ~1 min. File: \"Holiday\"");
  EXPECT_EQ(TreeNodeText(gone), "Titleset #2 - ~1 min. File: \"Holiday\" - Missing file: \"holiday.avi\"");
  EXPECT_EQ(TreeNodeImage(fine, {}).overlay, -1);
  // The warning goes on top and leaves the normal image alone, so the state of the titleset can
  // still be read from it.
  EXPECT_EQ(TreeNodeImage(gone, {}).normal, 11);
  EXPECT_EQ(TreeNodeImage(gone, {}).overlay, kImageWarning);
  // While converting the progress images still show, with the mark.
  const TreeNodeImages converting = TreeNodeImage(gone, {true, 1});
  // The state passed says that titleset 1 is being converted, which is this one, so it shows the
  // same 12 as a titleset whose file is present.
  EXPECT_EQ(converting.normal, 12);
  EXPECT_EQ(converting.overlay, kImageWarning);

  const std::string hint = TreeNodeHint(gone);
  EXPECT_NE(
      hint.find("<FONT color=\"clred\"><b>File missing or changed: /media/old &lt;clips&gt;/holiday.avi</b>"),
      std::string::npos)
      << hint;
  EXPECT_NE(hint.find("remove this titleset"), std::string::npos);
  // The red colour is the mark of the missing file text, so its absence shows that the first
  // titleset's hint got none of it.
  EXPECT_EQ(TreeNodeHint(fine).find("clred"), std::string::npos);
}

} // namespace
} // namespace qv
