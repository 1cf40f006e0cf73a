// The tree editors' rules: which line gets which editor, the typed-text readers, and what
// each editor writes back into the project.
#include "app/tree_editors.h"

#include "app/app_support.h"

#include "platform/settings_store.h"
#include "project/menu_template.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

// Adds a titleset with one video stream, one audio and one subtitle output, a chapter at 0 and one
// image processor, so that the tree built from it has a line for each kind of editor tested below.
Tinput_titleset* AddTitleset(Tinput_titlesets& p)
{
  auto* ts = static_cast<Tinput_titleset*>(p.Add());
  auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
  f->file_name = "/v/clip.mpg";
  f->duration_from_file = 600000000;
  auto* s = static_cast<Tinput_stream*>(f->streams.Add());
  s->st_stream_type = kMediaVideo;
  s->dest_stream_index = 0xE0;
  ts->output.audio.AddStream();
  ts->output.subtitle.AddStream();
  ts->Chapters.Add_New_Chapter(0);
  ts->img_processings.Add();
  return ts;
}

// A caret position counts the characters before it. Moving right stops in front of the next
// delimiter or at the end of the text, and moving left stops in front of the previous one or at 0.
// Space, full stop and hyphen all count as delimiters.
TEST(TreeEditors, WordJumpsLandBeforeDelimiters)
{
  // In "ab cd" the space is at 2. A jump right from 0 stops there, and a further jump must step
  // over it and reach 5, or the caret would be stuck at the delimiter.
  struct Case
  {
    const char* text;
    int caret;
    bool right;
    int expected;
  } cases[] = {
      {"ab cd", 0, true, 2}, {"ab cd", 5, false, 2}, {"ab cd", 2, false, 0},
      {"ab cd", 2, true, 5}, {"a.b", 3, false, 1},   {"", 0, true, 0},
      {"", 0, false, 0},     {"abc", 0, true, 3},    {"x-y", 0, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.right ? WordJumpRight(c.text, c.caret) : WordJumpLeft(c.text, c.caret), c.expected)
        << c.text << " caret " << c.caret << (c.right ? " right" : " left");
}

TEST(TreeEditors, ChapterTimesReadAndShowAsMinutesAndSeconds)
{
  // Colon, comma, full stop and apostrophe all separate minutes from seconds, so "2.05" is 2 * 60
  // + 5 = 125 and not a decimal number. A number alone means minutes. Minutes that cannot be read
  // count as 0, and a total below 15 seconds is refused.
  struct Case
  {
    const char* text;
    bool ok;
    int seconds;
  } cases[] = {
      {"01:30", true, 90}, {"1,30", true, 90},     {"2.05", true, 125}, {"3'00", true, 180},
      {"2", true, 120},    {"00:14", false, 0},    {"00:15", true, 15}, {"abc", false, 0},
      {"x:20", true, 20},  {"120:00", true, 7200},
  };
  for (const Case& c : cases) {
    // Starts at a value no accepted text can give, so a reader that reports success without
    // storing a result is noticed.
    int v = -1;
    EXPECT_EQ(ChapterTextToSeconds(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.seconds) << c.text;
    }
  }
  EXPECT_EQ(ChapterSecondsText(90), "01:30");
  // Minutes are not carried over into hours: 7265 seconds are 121 minutes and 5 seconds. The
  // result can be typed back in and read as the same time.
  EXPECT_EQ(ChapterSecondsText(7265), "121:05");
  EXPECT_EQ(ChapterSecondsText(15), "00:15");
}

// Opening the editor on an early chapter shows the minimum; Enter alone must not move it.
TEST(TreeEditors, UntouchedChapterEditorLeavesTheChapterWhereItIs)
{
  TChapter_collection chapters;
  chapters.Add_New_Chapter(0);
  // This chapter starts at 5 seconds, below the 15 seconds the editor accepts.
  Tchapter* early = chapters.Add_New_Chapter(5000000);
  ASSERT_NE(early, nullptr);
  const int index = early->Index();
  // The editor cannot show 5, so it opens with 15. The caller has to keep this shown value,
  // because it is what tells an untouched editor from an edited one.
  const int shown = ChapterEditStartValue(*early);
  EXPECT_EQ(shown, 15);
  // The new value equals the shown one, so nothing is written. Comparing with the chapter's own 5
  // seconds would look like an edit and move the chapter to 15.
  EXPECT_EQ(ApplyChapterEdit(chapters, index, shown, shown), index);
  EXPECT_EQ(early->start_pts(), 5000000);
}

// Chapters are kept in order of time, so a new start can change the index. ApplyChapterEdit
// returns the new one, which the caller needs to find the line again.
TEST(TreeEditors, MovedChapterIsResortedAndReportsItsNewPlace)
{
  TChapter_collection chapters;
  chapters.Add_New_Chapter(0);
  Tchapter* a = chapters.Add_New_Chapter(60000000);
  chapters.Add_New_Chapter(120000000);
  const int shown = ChapterEditStartValue(*a);
  EXPECT_EQ(shown, 60);
  // Going from 60 to 180 seconds passes the chapter at 120, so the index changes from 1 to 2. It
  // is still the same object, and the pointer taken before the edit remains usable.
  EXPECT_EQ(ApplyChapterEdit(chapters, a->Index(), shown, 180), 2);
  EXPECT_EQ(chapters.Chapter(2), a);
  EXPECT_EQ(a->start_pts(), 180000000);
}

// The box shows the sum of the stream's own offset and the user's delay in milliseconds, while
// both are stored in microseconds. Only delay is written back, so the offset has to be taken off
// again.
TEST(TreeEditors, StreamOffsetIsClampedAndExcludesTheStreamsOwnOffset)
{
  Tinput_titlesets project;
  Tinput_titleset* ts = AddTitleset(project);
  auto* s = static_cast<Tinput_stream*>(ts->FileSet.av_Files(0)->base_stream(0));
  s->Pts_Offset = 200000;
  s->delay = 300000;
  // (200000 + 300000) / 1000 gives 500.
  const int shown = StreamDelayStartValue(*s);
  EXPECT_EQ(shown, 500);
  // Confirming the shown value reports no change and leaves delay as it was.
  EXPECT_FALSE(ApplyStreamDelay(*s, shown, 500));
  EXPECT_EQ(s->delay, 300000);
  // 40000 is cut to the limit of 30000 milliseconds. Less the offset of 200000 microseconds, the
  // stored delay is 29800000, and the box shows 30000 again.
  EXPECT_TRUE(ApplyStreamDelay(*s, shown, 40000));
  EXPECT_EQ(s->delay, 30000LL * 1000 - 200000);
  EXPECT_EQ(StreamDelayStartValue(*s), 30000);
  // A stored delay may lie outside the limits. Here the sum is -89800 milliseconds, and the box
  // shows the lower limit of -30000.
  s->delay = -90000000;
  EXPECT_EQ(StreamDelayStartValue(*s), -30000);
}

// The level box has four fixed entries and also takes typed text. Entries 0 to 3 stand for 0, 45,
// 67 and 89; with any other entry number the level is the number found in the text.
TEST(TreeEditors, AudioLevelReadsEntriesTextsAndNumbers)
{
  // The text may carry words around the number: "95 (warning: very loud)" reads as 95. A text
  // without a number, such as "loud", gives 0.
  struct Case
  {
    int entry;
    const char* text;
    int level;
  } cases[] = {
      {0, "", 0},
      {1, "", 45},
      {2, "", 67},
      {3, "", 89},
      {-1, "Soft (Level at 45%)", 45},
      {-1, "95 (warning: very loud)", 95},
      {-1, "loud", 0},
      {-1, "", 0},
      {4, "12", 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AudioLevelFromBox(c.entry, c.text), c.level) << c.entry << " " << c.text;

  // A level that equals a fixed entry selects that entry, and another level is shown as text with
  // entry -1. Values are first brought into 0 to 100, so -5 shows as the entry for 0 and 150 as
  // 100. The warning is absent at 89 and present at 95.
  struct Shown
  {
    int level;
    int entry;
    const char* text;
    bool warning;
  } shown[] = {
      {-5, 0, "Keep source level (0)", false},   {45, 1, "Soft (Level at 45%)", false},
      {89, 3, "Loud (Level at 89%)", false},     {50, -1, "50", false},
      {95, -1, "95 (warning: very loud)", true}, {150, -1, "100 (warning: very loud)", true},
  };
  for (const Shown& s : shown) {
    const AudioLevelShown a = AudioLevelToBox(s.level);
    EXPECT_EQ(a.entry, s.entry) << s.level;
    EXPECT_EQ(a.text, s.text) << s.level;
    EXPECT_EQ(a.warning, s.warning) << s.level;
    // What the box shows must read back as the same level, after the cut to 0 to 100: 150 comes
    // back as 100.
    EXPECT_EQ(AudioLevelFromBox(a.entry, a.text), a.entry == 0 ? 0 : std::min(std::max(s.level, 0), 100));
  }
}

TEST(TreeEditors, LanguageBoxRoundTripsAndAppliesToSources)
{
  // Each language once, no language first, then by name whatever its case and accents.
  const auto& items = LanguageBoxItems();
  ASSERT_GT(items.size(), 100u);
  EXPECT_EQ(items[0].row, Iso639Unspecified());
  EXPECT_EQ(items[0].text, "Unspecified");
  // insert() reports false in second when the text is already in the set, which is how a repeated
  // language is found.
  std::set<std::string> seen;
  for (const auto& i : items)
    EXPECT_TRUE(seen.insert(i.text).second) << i.text << " is listed twice";
  // Some languages have two three-letter codes, such as ces and cze for Czech. Both must lead to
  // the same entry, or a stored language could fail to be found in the box.
  auto at = [&](const char* code) { return LanguageBoxIndex(code); };
  EXPECT_EQ(at("ces"), at("cze"));
  EXPECT_EQ(at("deu"), at("ger"));
  // Names in the language shown (here English).
  EXPECT_LT(at("cat"), at("ces")) << "Catalan, Czech";
  // The order follows the names, not the codes, so cym is placed by "Welsh" and ger by "German".
  EXPECT_LT(at("ces"), at("cym")) << "Czech, Welsh";
  EXPECT_LT(at("dan"), at("ger")) << "Danish, German";
  EXPECT_LT(at("eng"), at("ger")) << "English, German";
  EXPECT_EQ(LanguageBoxIndex(""), 0);

  const int fr = LanguageBoxIndex("fre");
  // The index is used to read the list on the next line, so a failed lookup has to stop the test
  // here.
  ASSERT_GE(fr, 0);
  const std::string text = LanguageBoxItems()[std::size_t(fr)].text;
  EXPECT_NE(text.find("(fr)"), std::string::npos) << text;
  // An unknown text gives the entry for no language, the same row that heads the list, and not a
  // null pointer.
  EXPECT_EQ(LanguageFromBoxText("no such language"), Iso639Unspecified());

  Tinput_titlesets project;
  Tinput_titleset* ts = AddTitleset(project);
  Tbase_output_stream* out = ts->output.audio.Streams(0);
  // The output keeps a plain pointer to this local. The local is destroyed before the project, so
  // input_sources is cleared at the end of each part to leave no pointer to a destroyed stream.
  TBase_stream source(nullptr);
  out->input_sources.push_back(&source);
  // The choice starts from the output's present state and only then gets the edits, as an editor
  // would do it, so untouched fields are written back with the values they had.
  OutAudioChoice c = OutAudioChoiceOf(*out);
  c.language_text = text;
  c.level = 67;
  c.format = 2;
  c.default_stream = true;
  ApplyOutAudioChoice(*out, c);
  // The language is stored as a three-letter code although the box text shows "(fr)". Comparing
  // rows of the language table avoids relying on which of the two French codes is used.
  EXPECT_EQ(Iso639ByCode(out->language), Iso639ByCode("fr"));
  EXPECT_EQ(out->language.size(), 3u);
  // The language is passed on to the source streams that feed this output as well.
  EXPECT_EQ(source.language, out->language);
  EXPECT_EQ(out->audio_boost, 67);
  EXPECT_EQ(out->audio_format, af_ac3_2ch);
  EXPECT_TRUE(out->default_stream);
  out->input_sources.clear();

  Tbase_output_stream* stt = ts->output.subtitle.Streams(0);
  stt->input_sources.push_back(&source);
  // The source was set to French above. A subtitle text that names no language must replace that,
  // so the source's description becomes the name of the unspecified entry.
  ApplyOutSubtitleChoice(*stt, "garbage", false);
  EXPECT_EQ(stt->language, "");
  EXPECT_EQ(source.description, Iso639Unspecified()->Name);
  stt->input_sources.clear();
}

// user_thumb marks a label typed by the user. It is set only when the text really differs, so
// opening and closing the editor does not turn an automatic label into a typed one.
TEST(TreeEditors, ButtonTextKeepsTheUserFlagWhenUnchanged)
{
  Tinput_titlesets project;
  Tinput_titleset* ts = AddTitleset(project);
  Tbase_output_stream* out = ts->output.audio.Streams(0);
  out->user_thumb = false;
  const std::string label = out->thumb_label;
  ApplyButtonText(*out, label);
  EXPECT_FALSE(out->user_thumb);
  ApplyButtonText(*out, "Director's cut");
  EXPECT_TRUE(out->user_thumb);
  EXPECT_EQ(out->thumb_label, "Director's cut");
  // Resetting clears the flag and puts back the label made from the stream's description.
  ResetButtonText(*out);
  EXPECT_FALSE(out->user_thumb);
  EXPECT_EQ(out->thumb_label, out->stream_description());
}

// Which editor a line gets depends on its place and type in the tree. Lines that only group
// others, and lines that are switched by a check box, get None.
TEST(TreeEditors, EachEditableLineGetsItsEditor)
{
  Tinput_titlesets project;
  AddTitleset(project);
  ProjectTree tree(&project);
  const TreeNode* options = tree.Root(0);
  const TreeNode* ts = tree.TitlesetRoot(0);
  ASSERT_TRUE(options && ts);
  // Finds a group by kind, so the order of the groups does not matter. The cast on the null result
  // is needed because a lambda with a deduced return type must return the same type on each path.
  auto group = [&](int kind) {
    for (int i = 0; i < ts->ChildCount(); ++i)
      if (ts->Child(i)->kind == kind) return ts->Child(i);
    return static_cast<TreeNode*>(nullptr);
  };
  const TreeNode* files = group(TNK_FILES);
  const TreeNode* stream_row = nullptr;
  // The files group is tested inside the loop condition, so a missing group leaves stream_row null
  // and the check in the loop over the cases reports it.
  for (int i = 0; files && i < files->Child(0)->ChildCount(); ++i)
    if (files->Child(0)->Child(i)->data.input_Stream) stream_row = files->Child(0)->Child(i);
  // Lines inside a group are named by position, such as child 8 of the options for the disc name.
  // A line added in front of one of them in the tree shifts these numbers.
  struct Case
  {
    const TreeNode* node;
    TreeEditorKind kind;
  } cases[] = {
      {options, TreeEditorKind::GlobalText},
      {ts, TreeEditorKind::GlobalText},
      {options->Child(8), TreeEditorKind::DiscName},
      {options->Child(0), TreeEditorKind::TemplateSelector},
      {options->Child(1), TreeEditorKind::None},
      {group(TNK_AUDIO)->Child(0), TreeEditorKind::OutAudio},
      {group(TNK_AUDIO)->Child(0)->Child(0), TreeEditorKind::OutStreamText},
      {group(TNK_SUBTITLE)->Child(0), TreeEditorKind::OutSubtitle},
      {group(TNK_CHAPTERS)->Child(0), TreeEditorKind::ChapterEntry},
      {group(TNK_CHAPTERS)->Child(0)->Child(0), TreeEditorKind::CustomizerText},
      {group(TNK_CHAPTERS)->Child(0)->Child(1), TreeEditorKind::CustomizerAVS},
      {group(TNK_VIDEO)->Child(0), TreeEditorKind::VideoProcessing},
      {group(TNK_VIDEO)->Child(3)->Child(0), TreeEditorKind::VideoProcessing},
      {group(TNK_VIDEO)->Child(4), TreeEditorKind::None},
      {group(TNK_CHAPTERS), TreeEditorKind::None},
      {files->Child(0), TreeEditorKind::None},
      {stream_row, TreeEditorKind::StreamDelay},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(TreeEditorFor(*c.node), c.kind) << TreeNodeText(*c.node);
  }
}

// A titleset's video settings can be tied to those of the others. With the constant standard off,
// a choice changes its own titleset only; with it on, the choice goes to all titlesets.
TEST(TreeEditors, VideoStandardFollowsTheConstantStandardSetting)
{
  Tinput_titlesets project;
  AddTitleset(project)->SetPal(true);
  AddTitleset(project)->SetPal(true);
  ProjectTree tree(&project);
  const TreeNode* video = nullptr;
  for (int i = 0; i < tree.TitlesetRoot(0)->ChildCount(); ++i)
    if (tree.TitlesetRoot(0)->Child(i)->kind == TNK_VIDEO) video = tree.TitlesetRoot(0)->Child(i);
  ASSERT_NE(video, nullptr);
  const TreeNode* standard = video->Child(1);
  // Entry 0 is PAL, as both titlesets were set to it above; choosing entry 1 makes Pal() false.
  EXPECT_EQ(VideoChoiceFor(*standard).selected, 0);
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  settings.TvFmt_Constant_video_Standard = false;
  // An index of -1 means that no entry was chosen, so nothing is applied and the result is false.
  EXPECT_FALSE(ApplyVideoChoice(*standard, -1, settings));
  EXPECT_TRUE(ApplyVideoChoice(*standard, 1, settings));
  EXPECT_FALSE(project.Segment(0)->Pal());
  EXPECT_TRUE(project.Segment(1)->Pal());
  settings.TvFmt_Constant_video_Standard = true;
  // The first titleset already has entry 1, yet the call returns true, because the second one is
  // still PAL and has to follow.
  EXPECT_TRUE(ApplyVideoChoice(*standard, 1, settings));
  EXPECT_FALSE(project.Segment(1)->Pal());

  const TreeNode* aspect = video->Child(2);
  // The screen shape has a constant setting of its own. It is off here, so only the first titleset
  // becomes wide even though the constant standard is still on.
  settings.TvFmt_Constant_TV_Screen = false;
  EXPECT_TRUE(ApplyVideoChoice(*aspect, 1, settings));
  EXPECT_TRUE(project.Segment(0)->Wide());
  EXPECT_FALSE(project.Segment(1)->Wide());
  EXPECT_TRUE(VideoChoiceFor(*aspect).resize_button);
}

// The text of a titleset line is the text of its title menu entry. GlobalTextSnaps finds the
// entries behind a line, and ApplyGlobalText writes to them.
TEST(TreeEditors, TitlesetLineRenamesItsTitleMenuEntry)
{
  Tinput_titlesets project;
  Tinput_titleset* ts = AddTitleset(project);
  ProjectTree tree(&project);
  const TreeNode* root = tree.TitlesetRoot(0);
  const std::vector<TMenu_customizer*> snaps = GlobalTextSnaps(*root);
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.front(), ts->title_menu.get());
  ApplyGlobalText(*root, "Holidays");
  EXPECT_EQ(ts->title_menu->Gettext_value(), "Holidays");
  // Storing the text is not enough: the action must become SNAPACTION_REPLACE as well, since it
  // records that the entry has its own content.
  EXPECT_EQ(ts->title_menu->cust_action, SNAPACTION_REPLACE);
  EXPECT_EQ(GlobalTextOf(*root), "Holidays");
  // Without title-menu pages the options line has nothing to edit.
  EXPECT_TRUE(GlobalTextSnaps(*tree.Root(0)).empty());
}

// The title menu offers no clip from the conversion, so its list is one entry shorter and the
// others move up: a custom file is entry 0 there and entry 1 elsewhere.
TEST(TreeEditors, ThumbnailKindsMapToTheirEntries)
{
  struct Case
  {
    bool title_menu;
    Esnap_action action;
    bool file_exists;
    int entry;
  } cases[] = {
      {true, SNAPACTION_REPLACE, false, 0},    {true, SNAPACTION_DELETE, false, 1},
      {true, SNAPACTION_NOCHANGES, false, 2},  {false, SNAPACTION_REPLACE, true, 1},
      {false, SNAPACTION_REPLACE, false, 0},   {false, SNAPACTION_DELETE, false, 2},
      {false, SNAPACTION_NOCHANGES, false, 3},
  };
  for (const Case& c : cases) {
    // Outside the title menu, entries 0 and 1 both mean SNAPACTION_REPLACE, and an existing file
    // decides between them: without one the clip entry is shown. Going back from either entry
    // gives the same action.
    const int entry = ThumbnailKindEntry(c.action, c.title_menu, c.file_exists);
    EXPECT_EQ(entry, c.entry) << c.title_menu << " " << int(c.action);
    EXPECT_EQ(ThumbnailKindAction(entry, c.title_menu), c.action) << c.title_menu << " " << int(c.action);
  }
  EXPECT_EQ(ThumbnailKindItems(true, GT_VIDEO),
            (std::vector<std::string>{"Use a custom file (Video or Still image)", "Remove (will not appear)",
                                      "Do not change"}));
  EXPECT_EQ(ThumbnailKindItems(false, GT_AUDIO).front(), "Use a clip from the conversion");
  EXPECT_EQ(ThumbnailKindItems(false, GT_AUDIO)[1], "Use a custom file (Audio)");
  EXPECT_EQ(ThumbnailOpacityHint(GT_AUDIO), "Select the volume (0 = muted, 100 = full)");
  EXPECT_EQ(ThumbnailOpacityHint(GT_TEXT), "");
}

// Covers the way from a menu item to the fields of its editor and back. A replaced background
// video can also hand its file and start to the audio item of the same menu.
TEST(TreeEditors, ThumbnailSettingsRoundTripAndApplyOnlyOnReplace)
{
  TMenu_Customizers snaps;
  auto* video = static_cast<TMenu_customizer*>(snaps.Add());
  video->original_type = GT_VIDEO;
  video->gfx_type = GT_VIDEO;
  video->Location = ML_PAGE_BACKGROUND;
  video->menu_style = MNUS_ROOT;
  video->cust_action = SNAPACTION_REPLACE;
  video->Setvalue("/no/such/file.mpg");
  // 83250000 microseconds are 83.25 seconds, shown below as 01:23.250.
  video->Setsrc_start_pts(83250000);
  // Alpha runs from 0 to 255 while the editor works in percent, so 128 is shown as 50.
  video->Alpha = 128;
  auto* audio = static_cast<TMenu_customizer*>(snaps.Add());
  audio->original_type = GT_AUDIO;
  audio->Location = ML_AUDIO_BULLET;
  audio->menu_style = MNUS_ROOT;
  // The link is looked up from the video to the audio only; asked for the audio item, it gives
  // null.
  EXPECT_EQ(AssociatedAudio(*video), audio);
  EXPECT_EQ(AssociatedAudio(*audio), nullptr);

  ThumbnailSettings s = ThumbnailSettingsOf(*video);
  EXPECT_FALSE(s.title_menu);
  EXPECT_EQ(s.kind_entry, 0); // a replace without an existing file shows the clip entry
  EXPECT_EQ(s.start_text, "01:23.250");
  EXPECT_EQ(s.opacity, 50);

  s.start_text = "1:02:03.500";
  s.file = "/v/intro.mpg";
  // The typed opacity wins over the number in the settings: "40" gives 255 * 0.4 = 102, although
  // s.opacity is still 50. With the flag set, the audio item also receives the file, the start and
  // the replace action.
  ApplyThumbnailSettings(*video, audio, true, s, "40");
  // 1:02:03.500 is 3600 + 120 + 3 = 3723 seconds and 500 milliseconds, turned into microseconds.
  EXPECT_EQ(video->src_start_pts(), (3723LL * 1000 + 500) * 1000);
  EXPECT_EQ(video->value(), "/v/intro.mpg");
  EXPECT_EQ(video->Alpha, 102);
  EXPECT_EQ(audio->value(), "/v/intro.mpg");
  EXPECT_EQ(audio->cust_action, SNAPACTION_REPLACE);
  EXPECT_EQ(audio->src_start_pts(), video->src_start_pts());

  // Unreadable start stores 0, an opacity that is no number keeps the old one, above 100 is full.
  s.start_text = "soon";
  s.opacity = 50;
  // "lots" is no number, so the 50 percent in the settings count and give 127.5, rounded to 128.
  ApplyThumbnailSettings(*video, nullptr, false, s, "lots");
  EXPECT_EQ(video->src_start_pts(), 0);
  EXPECT_EQ(video->Alpha, 128);
  ApplyThumbnailSettings(*video, nullptr, false, s, "250");
  EXPECT_EQ(video->Alpha, 255);

  // Delete writes only the kind.
  s.kind_entry = 2;
  s.file = "/v/other.mpg";
  ApplyThumbnailSettings(*video, nullptr, false, s, "0");
  EXPECT_EQ(video->cust_action, SNAPACTION_DELETE);
  // The file changed in the settings must not reach the item. The earlier one stays, so it is
  // still there if the kind is changed back.
  EXPECT_EQ(video->value(), "/v/intro.mpg");
}

// A chapter has a text besides its picture, with a value, style and action of its own. Text for a
// chapter goes there, while for another menu item it replaces the item's content.
TEST(TreeEditors, SnapTextGoesToTheTextOrTheChapterText)
{
  Tinput_titlesets project;
  Tinput_titleset* ts = AddTitleset(project);
  Tchapter* chapter = ts->Chapters.Chapter(0);
  ApplySnapText(*chapter, project, "Opening", "Big", false);
  EXPECT_EQ(chapter->text_value, "Opening");
  EXPECT_EQ(chapter->text_style, "Big");
  EXPECT_EQ(chapter->text_action, SNAPACTION_REPLACE);
  EXPECT_EQ(SnapTextStyle(*chapter), "Big");

  auto* item = static_cast<TMenu_customizer*>(project.snaps.Add());
  item->gfx_type = GT_BITMAP;
  ApplySnapText(*item, project, "Main menu", "Small", true);
  EXPECT_EQ(item->value(), "Main menu");
  EXPECT_EQ(item->Style, "Small");
  // The item began as a bitmap. Its value now holds words, so its type has to change with it.
  EXPECT_EQ(item->gfx_type, GT_TEXT);
  EXPECT_EQ(item->cust_action, SNAPACTION_REPLACE);
}

TEST(TreeEditors, TemplateChoiceAppliesOnlyANewTemplate)
{
  TMenu_Templates templates;
  // Reads the templates from the source folder. At least two are needed, because the checks below
  // use index 1.
  ASSERT_GE(templates.BrowseFolder(std::string(QV_SOURCE_DIR) + "/resources/templates", 0), 2);
  const std::vector<std::string> names = TemplateBoxItems(templates);
  ASSERT_EQ(int(names.size()), templates.Count());
  EXPECT_EQ(TemplateBoxSelection(templates, names[1]), 1);
  // A name that is not in the list falls back to the first template.
  EXPECT_EQ(TemplateBoxSelection(templates, "No such template"), 0);
  EXPECT_EQ(TemplateBoxSelection(templates, ""), -1);

  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  Tinput_titlesets project;
  AddTitleset(project);
  EXPECT_FALSE(ApplyTemplateChoice(project, templates, -1, settings));
  // Count() is one past the last valid index. Both calls with a bad index return false and must
  // leave the project without a template.
  EXPECT_FALSE(ApplyTemplateChoice(project, templates, templates.Count(), settings));
  EXPECT_TRUE(project.menu_template_file.empty());

  ASSERT_TRUE(ApplyTemplateChoice(project, templates, 1, settings));
  EXPECT_EQ(project.menu_template_file, templates.Templates(1)->file_name);
  EXPECT_EQ(project.menu_template.friendly_name(), templates.Templates(1)->friendly_name());
  EXPECT_GT(project.menu_template.pages.Count(), 0);
  // The one in use again: no reload, so a change made since stays.
  project.menu_template.pages.Clear();
  // Emptying the pages serves as a marker. Had the template been loaded again, its pages would be
  // back, and with them any change made in the project would be lost.
  EXPECT_FALSE(ApplyTemplateChoice(project, templates, 1, settings));
  EXPECT_EQ(project.menu_template.pages.Count(), 0);
}

// The two clips are made on the spot, one second long with the same picture, and differ in the
// sound track only. A file that does not exist gives false, the same answer as a silent one.
TEST(TreeEditors, OnlyVideosWithSoundOfferTheirAudio)
{
  const std::string with_audio = test::MakeMedia(
      "menu_clip_av.mpg", "-f lavfi -i testsrc2=s=160x120:d=1 -f lavfi -i sine=d=1 -c:v mpeg2video -c:a mp2");
  const std::string silent =
      test::MakeMedia("menu_clip_v.mpg", "-f lavfi -i testsrc2=s=160x120:d=1 -c:v mpeg2video");
  ASSERT_FALSE(with_audio.empty());
  ASSERT_FALSE(silent.empty());
  EXPECT_TRUE(VideoFileHasAudio(with_audio));
  EXPECT_FALSE(VideoFileHasAudio(silent));
  EXPECT_FALSE(VideoFileHasAudio(test::AppMediaFolder() + "/missing.mpg"));
}

} // namespace
} // namespace qv
