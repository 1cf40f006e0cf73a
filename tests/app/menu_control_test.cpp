// The main window's menu, chapter and preview decisions: settings pages, preview modes, the
// slider's texts and marks, chapters added and moved, the status label's links and the wait
// for the template list.
#include "app/menu_control.h"

#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <atomic>

#include <thread>

namespace qv {
namespace {

TEST(MenuControlSettings, ActionsOpenTheirPages)
{
  const std::vector<std::pair<std::string, int>> cases = {
      {"ActSetGeneral", 0},
      {"ActSetLanguage", 1},
      {"ActSetChapters", 2},
      {"ActSetMenu", 3},
      {"ActSetTvFormat", 4},
      {"ActSetSubtitles", 6},
      {"ActSetAudio", 7},
      {"ActSetEncoding", 8},
      {"ActSetImgProc", 9},
      {"ActSetVoicePrompts", 10},
      {"ActSettings", -1},
      // Burning belongs to the burn control; other actions open no page.
      {"ActSetBurning", -2},
      {"ActAddChapter", -2}};
  for (const auto& [name, page] : cases)
    EXPECT_EQ(SettingsPageOf(name), page) << name;
  const auto& shared = SettingsPageActions();
  EXPECT_EQ(shared.size(), 10u);
  EXPECT_EQ(std::count(shared.begin(), shared.end(), "ActSettings"), 0);
}

TEST(MenuControlPreview, ModeChanges)
{
  const TPreviewModeEffect none{}, all{true, true, true, true}, menu{true, true, true, false};
  TPreviewModeEffect stack_only;
  stack_only.close_stack = true;
  struct Case
  {
    TPreview_Mode from, to;
    TPreviewModeEffect effect;
  };
  const Case cases[] = {
      {PM_SEGMENT, PM_NONE, all},
      {PM_NONE, PM_NONE, none},
      {PM_MENU, PM_LOGO, all},
      {PM_LOGO, PM_LOGO, none},
      {PM_MENU, PM_MENU, menu},
      {PM_NONE, PM_MENU, menu},
      {PM_NONE, PM_SEGMENT, none},
      {PM_SEGMENT, PM_CONVERSION, stack_only},
      {PM_CONVERSION, PM_CONVERSION, none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PreviewModeChange(c.from, c.to), c.effect) << c.from << " -> " << c.to;
}

TEST(MenuControlSlider, TextsUnderAndOverTheSlider)
{
  EXPECT_EQ(TimeAtCursorText(3725, false), "Time at cursor: 01:02:05");
  EXPECT_EQ(TimeAtCursorText(5, true), "Time at cursor: 00:00:05 (Cannot seek - image out of sync.)");
  EXPECT_EQ(ChapterMarkText(2, 90), "Chapter #3: 00:01:30");

  const std::string first = ChapterMarkHint(0, 0, "Intro", "none");
  EXPECT_EQ(first, "<IMG src=\"idx:15\" align=\"middle\"><B>  Chapter settings</B><br><br>"
                   "<B>Chapter #</B><IND x=\"125\">: 1<br>"
                   "<B>Time start</B><IND x=\"125\">: 00:00:00<br>"
                   "<B>Button text</B><IND x=\"125\">: Intro<br>"
                   "<B>Thumbnail</B><IND x=\"125\">: none<br><br>"
                   "The first chapter can't be moved");
  // A later mark can be dragged; the user's text does not become markup.
  const std::string later = ChapterMarkHint(1, 61, "<b>Fish & chips</b>", "a.png");
  EXPECT_NE(later.find(": 2<br>"), std::string::npos);
  EXPECT_NE(later.find(": 00:01:01<br>"), std::string::npos);
  EXPECT_NE(later.find("&lt;b&gt;Fish &amp; chips&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(later.find("Drag and drop pin <IMG src=\"idx:16\" align=\"middle\"> to move the position of this "
                       "chapter"),
            std::string::npos);
}

TEST(MenuControlSlider, MarkRemovedAtAPosition)
{
  const std::vector<int> marks = {0, 10, 20, 30};
  struct Case
  {
    int pos, mark;
  };
  // Before the second mark nothing goes: the first chapter stays.
  for (Case c : {Case{0, -1}, Case{9, -1}, Case{10, 1}, Case{19, 1}, Case{25, 2}, Case{30, 3}, Case{999, 3}})
    EXPECT_EQ(SliderMarkToRemove(marks, c.pos), c.mark) << c.pos;
  EXPECT_EQ(SliderMarkToRemove({0}, 50), -1);
  EXPECT_EQ(SliderMarkToRemove({}, 50), -1);
}

struct Titleset
{
  Tinput_titlesets project;
  Tinput_titleset* ts = static_cast<Tinput_titleset*>(project.Add());

  std::vector<std::int64_t> Starts() const
  {
    std::vector<std::int64_t> v;
    for (int i = 0; i < ts->Chapters.Count(); ++i)
      v.push_back(ts->Chapters.Chapter(i)->start_pts());
    return v;
  }
};

TEST(MenuControlChapters, AddedFromTheTreeAndTheSlider)
{
  Titleset t;
  for (std::int64_t s : {0, 10, 20})
    t.ts->Chapters.Add_New_Chapter(s * 1000000);
  // The proposal: the last chapter plus the automatic period, in milliseconds.
  t.ts->Chapters.Auto_add_period = 300 * 1000000LL;
  EXPECT_EQ(ProposedChapterMs(*t.ts), 320000);
  t.ts->Chapters.Auto_add_period = kNoPts;
  EXPECT_EQ(ProposedChapterMs(*t.ts), 20000);

  EXPECT_EQ(AddChapterAtMs(*t.ts, t.project, 15500), 2);
  EXPECT_EQ(AddChapterAtSecond(*t.ts, t.project, 25), 4);
  EXPECT_EQ(t.Starts(), (std::vector<std::int64_t>{0, 10000000, 15500000, 20000000, 25000000}));
  // Nothing before or at the start of the title.
  EXPECT_EQ(AddChapterAtMs(*t.ts, t.project, 0), -1);
  EXPECT_EQ(AddChapterAtMs(*t.ts, t.project, -5), -1);
  EXPECT_EQ(t.ts->Chapters.Count(), 5);
  // A time that already has a chapter gives that chapter, not a second one.
  EXPECT_EQ(AddChapterAtSecond(*t.ts, t.project, 20), 3);
  EXPECT_EQ(t.ts->Chapters.Count(), 5);
}

TEST(MenuControlChapters, AFullListTakesNoMore)
{
  Titleset t;
  t.ts->Chapters.Setmax_chapters(3);
  for (std::int64_t s : {0, 10, 20})
    t.ts->Chapters.Add_New_Chapter(s * 1000000);
  EXPECT_TRUE(ChapterListFull(*t.ts));
  EXPECT_EQ(AddChapterAtMs(*t.ts, t.project, 5000), -1);
  EXPECT_EQ(t.ts->Chapters.Count(), 3);
  EXPECT_EQ(ChapterLimitText(*t.ts),
            "Unable to add another chapter: The maximum number of chapters (3) has been reached.");
}

TEST(MenuControlChapters, DraggedMarkMovesItsChapter)
{
  Titleset t;
  for (std::int64_t s : {0, 10, 20})
    t.ts->Chapters.Add_New_Chapter(s * 1000000);
  EXPECT_TRUE(MoveChapterToSecond(*t.ts, 1, 12));
  EXPECT_EQ(t.Starts(), (std::vector<std::int64_t>{0, 12000000, 20000000}));
  // Dragged beyond the next one, the list stays in time order.
  EXPECT_TRUE(MoveChapterToSecond(*t.ts, 1, 30));
  EXPECT_EQ(t.Starts(), (std::vector<std::int64_t>{0, 20000000, 30000000}));
  EXPECT_FALSE(MoveChapterToSecond(*t.ts, 0, 5)); // the first chapter stays
  EXPECT_FALSE(MoveChapterToSecond(*t.ts, 3, 5));
  EXPECT_EQ(t.Starts(), (std::vector<std::int64_t>{0, 20000000, 30000000}));
}

TEST(MenuControlStatus, LinksOfTheStatusLabel)
{
  Tinput_titlesets p;
  p.video_encoder_preset = TVideoEncoderPreset(int(VEP_AUTOMATIC) + 1);
  p.target_size_mb = 1000;
  EXPECT_EQ(FollowStatusAnchor(p, "preset_automatic_video", {}), TAnchorEffect::TrafficLight);
  EXPECT_EQ(p.video_encoder_preset, VEP_AUTOMATIC);
  EXPECT_EQ(FollowStatusAnchor(p, "dvd_5", {}), TAnchorEffect::TargetSize);
  EXPECT_EQ(p.target_size_mb, 4300);
  // A declined dual-layer warning leaves the size as it was.
  EXPECT_EQ(FollowStatusAnchor(p, "dvd_9", [] { return false; }), TAnchorEffect::None);
  EXPECT_EQ(p.target_size_mb, 4300);
  EXPECT_EQ(FollowStatusAnchor(p, "dvd_9", [] { return true; }), TAnchorEffect::TargetSize);
  EXPECT_EQ(p.target_size_mb, 8100);
  EXPECT_EQ(FollowStatusAnchor(p, "elsewhere", [] { return true; }), TAnchorEffect::None);
  EXPECT_EQ(p.target_size_mb, 8100);
}

TEST(MenuControlTemplates, AWaiterWakesWhenTheBrowseEnds)
{
  TTemplatesLoaded gate;
  EXPECT_TRUE(gate.Loaded());
  gate.Started();
  EXPECT_FALSE(gate.Loaded());
  EXPECT_FALSE(gate.WaitFor(std::chrono::milliseconds(20)));
  int woken = 0;
  gate.OnFinished([&] { ++woken; });
  // A browse that takes far longer than a few milliseconds is still awaited.
  std::atomic<bool> ended{false};
  std::thread browse([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ended = true;
    gate.Finished();
  });
  EXPECT_TRUE(gate.WaitFor(std::chrono::seconds(120))) << "hung";
  EXPECT_TRUE(ended) << "the wait ended before the browse";
  browse.join();
  EXPECT_EQ(woken, 1);
  gate.Finished(); // the wake runs once
  EXPECT_EQ(woken, 1);
}

} // namespace
} // namespace qv
