// Editing the project tree without widgets: titleset moves and removal, chapters removed
// from their own titlesets, what a check box does, what a drop on the tree means, the
// actions' captions and the open dialogs' file kinds.
#include "app/tree_editing.h"

#include "common/test_folder.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace qv {
namespace {

// Each tree built below is given a pointer to p and can rebuild itself from it, so a test declares
// the Project first: locals are destroyed in reverse order, and the tree then goes before the
// project it points to.
struct Project
{
  Tinput_titlesets p;

  // The name is stored as the title menu text, which Names() reads back, so a test can state the
  // expected order of titlesets as plain strings. The returned pointer is the entry inside p, not
  // a copy.
  Tinput_titleset* AddTitleset(const std::string& name)
  {
    // Add() hands back a more general type. The cast is not checked at run time, so it holds only
    // while this collection creates Tinput_titleset objects.
    auto* ts = static_cast<Tinput_titleset*>(p.Add());
    ts->title_menu->text_value = name;
    auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
    // The path is only text here, so the file kind and the duration are written by hand instead of
    // being read from media.
    f->file_name = "/media/" + name + ".avi";
    f->av_file_type = AVF_AUDIOVIDEO;
    f->duration_from_file = 60000000;
    return ts;
  }
  // Reads the titlesets by their present index, so the result shows the order after whatever moves
  // or removals came before. An empty project gives an empty list.
  std::vector<std::string> Names() const
  {
    std::vector<std::string> names;
    for (int i = 0; i < p.Count(); ++i)
      names.push_back(p.Segment(i)->title_menu->text_value);
    return names;
  }
};

// Searches depth first and tests a node before its children, so the first match in top-to-bottom
// tree order wins. A null start gives null, which lets callers pass on the result of another
// lookup unchecked.
const TreeNode* Find(const TreeNode* node, const std::function<bool(const TreeNode&)>& match)
{
  if (!node) return nullptr;
  if (match(*node)) return node;
  for (int i = 0; i < node->ChildCount(); ++i)
    if (const TreeNode* found = Find(node->Child(i), match)) return found;
  return nullptr;
}

// Goes through the roots in order. Root 0 is the options node once the project has a titleset, and
// the titlesets follow, so a condition that fits several titlesets yields the node of the first
// one.
const TreeNode* FindIn(const ProjectTree& tree, const std::function<bool(const TreeNode&)>& match)
{
  for (int r = 0; r < tree.RootCount(); ++r)
    if (const TreeNode* found = Find(tree.Root(r), match)) return found;
  return nullptr;
}

// The title menu entry of a titleset carries the titleset's position in param. A move has to
// renumber every titleset it shifts, not only the one that was dragged.
TEST(TitlesetMoves, MoveKeepsTheMenuNumbersInStep)
{
  Project pr;
  for (const char* n : {"a", "b", "c"})
    pr.AddTitleset(n);
  // The arguments are the old and the new index. Taking c from 2 to 0 pushes a and b one place
  // down, which gives c, a, b.
  EXPECT_TRUE(MoveTitleset(pr.p, 2, 0));
  EXPECT_EQ(pr.Names(), (std::vector<std::string>{"c", "a", "b"}));
  // After the move c must hold 0, a 1 and b 2. Updating c alone would leave a and b with the
  // numbers of their old places.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pr.p.Segment(i)->title_menu->param, i);
  // Nothing for the same place or a place out of range.
  for (auto [from, to] : {std::pair{1, 1}, {-1, 0}, {0, 3}, {3, 0}})
    EXPECT_FALSE(MoveTitleset(pr.p, from, to)) << from << " -> " << to;
  // The refused moves must not disturb the order left by the first one. With three titlesets the
  // last valid target is 2, so a target of 3 is refused and does not mean "append".
  EXPECT_EQ(pr.Names(), (std::vector<std::string>{"c", "a", "b"}));
}

// TitlesetDragMoves only works out pairs of old and new index, and MoveTitleset carries them out
// one after another. Each pair must therefore fit the list as the earlier pairs left it, not the
// list at the start of the drag.
TEST(TitlesetMoves, DragsInsideTheTree)
{
  struct Case
  {
    const char* what;
    std::vector<int> selected;
    int drop;
    TDropPosition where;
    std::vector<std::string> result;
  };
  // Two rows need care. Dragging b and c above a gives c, b, a, d, the order reached by moving b
  // to the front and then c. Dragging d below b gives d the index b had, so b ends up after it.
  const Case cases[] = {
      {"third onto the first", {2}, 0, TDropPosition::On, {"c", "a", "b", "d"}},
      {"above the first", {1, 2}, 0, TDropPosition::Above, {"c", "b", "a", "d"}},
      {"two onto the last keep their order", {0, 1}, 3, TDropPosition::On, {"c", "d", "a", "b"}},
      {"below the second takes its place", {3}, 1, TDropPosition::Below, {"a", "d", "b", "c"}},
      {"above the third", {0}, 2, TDropPosition::Above, {"b", "a", "c", "d"}},
      {"over no node", {0}, 1, TDropPosition::Viewport, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The moves change the project, so each case starts again from a, b, c, d.
    Project pr;
    for (const char* n : {"a", "b", "c", "d"})
      pr.AddTitleset(n);
    // For {0, 1} dropped on 3, moving a to the end first gives b, c, d, a. By then b stands at 0
    // and no longer at 1, so a second pair made from the original index would move c instead.
    for (auto [from, to] : TitlesetDragMoves(c.selected, c.drop, c.where, pr.p.Count()))
      MoveTitleset(pr.p, from, to);
    EXPECT_EQ(pr.Names(), c.result);
  }
}

// The second argument is 0 for a titleset's own line and larger for the lines below it. Only a
// drop above the titleset's own line goes before it; a drop above one of its children goes after
// the whole titleset.
TEST(TitlesetMoves, AttachModeOfADrop)
{
  EXPECT_EQ(AttachModeFor(TDropPosition::Above, 0), TAttachMode::InsertBefore);
  EXPECT_EQ(AttachModeFor(TDropPosition::Above, 2), TAttachMode::InsertAfter); // a child's titleset
  EXPECT_EQ(AttachModeFor(TDropPosition::On, 0), TAttachMode::InsertAfter);
  EXPECT_EQ(AttachModeFor(TDropPosition::Below, 1), TAttachMode::InsertAfter);
  EXPECT_EQ(AttachModeFor(TDropPosition::Viewport, 0), TAttachMode::None);
}

// Removal takes a list of indexes in any order and returns how many titlesets really went, so the
// caller can tell whether something changed.
TEST(TitlesetRemoval, SomeOrAllOfThem)
{
  Project pr;
  for (const char* n : {"a", "b", "c"})
    pr.AddTitleset(n);
  pr.p.SetProject_Name("Trip");
  // The indexes mean places before the call. Index 2 is listed twice but counts once, and 7 lies
  // past the end, so the result is 2. Removing a first without allowing for the shift would put c
  // at 1, and index 2 would miss it.
  EXPECT_EQ(RemoveTitlesets(pr.p, {2, 0, 2, 7}), 2);
  EXPECT_EQ(pr.Names(), (std::vector<std::string>{"b"}));
  // Removing some of the titlesets must leave the project's own settings, such as its name, as
  // they were.
  EXPECT_EQ(pr.p.Project_Name, "Trip");
  // The last one clears the project: the tree then has no options node either.
  EXPECT_EQ(RemoveTitlesets(pr.p, {0}), 1);
  EXPECT_EQ(pr.p.Count(), 0);
  // With no titlesets the tree has no roots at all, so code that wants the options node must check
  // RootCount() before asking for Root(0).
  ProjectTree tree(&pr.p);
  EXPECT_EQ(tree.RootCount(), 0);
}

// A selection can span titlesets, and the same chapter index then exists in more than one. Each
// chapter has to be taken from the titleset that owns it, and the first chapter of a titleset is
// kept.
TEST(ChapterRemoval, EachChapterLeavesItsOwnTitleset)
{
  Project pr;
  Tinput_titleset* a = pr.AddTitleset("a");
  Tinput_titleset* b = pr.AddTitleset("b");
  // Chapter starts are held in microseconds, so the seconds listed here are multiplied by 1000000;
  // 10 becomes 10000000.
  for (std::int64_t s : {0, 10, 20})
    a->Chapters.Add_New_Chapter(s * 1000000);
  for (std::int64_t s : {0, 5, 15, 25})
    b->Chapters.Add_New_Chapter(s * 1000000);
  // The tree is built after the chapters are added, because the lookups below need a node for each
  // of them.
  ProjectTree tree(&pr.p);
  // Matches on the chapter object, not on its index, and starts from the root of the owning
  // titleset. Both titlesets have a chapter 1, so an index alone would not tell them apart.
  auto chapter = [&](Tinput_titleset* ts, int i) {
    return Find(tree.TitlesetRoot(ts == a ? 0 : 1), [&](const TreeNode& n) {
      return n.role == TreeNodeRole::Chapter && n.data.chapter == ts->Chapters.Chapter(i);
    });
  };
  // Chapters of both titlesets selected, the menu opened on the first: b's chapters 2 and 3
  // go from b, not the same indexes from a. The first chapter of a titleset stays.
  const std::vector<const TreeNode*> selected = {chapter(a, 1), chapter(b, 0), chapter(b, 2), chapter(b, 3)};
  // Stops here if a lookup failed, since the code under test should get four real nodes.
  for (const TreeNode* n : selected)
    ASSERT_NE(n, nullptr);
  // Four nodes are selected but only three chapters go, because b's first one is kept. The nodes
  // are turned into chapters before anything is removed: once b's chapter 2 is gone, the old
  // chapter 3 has index 2, and a stored index would miss it.
  EXPECT_EQ(RemoveChapters(SelectedChapters(selected)), 3);
  // Converts the starts back to seconds, so the lists below can be compared with the ones the
  // chapters were made from.
  auto starts = [](const Tinput_titleset* ts) {
    std::vector<std::int64_t> s;
    for (int i = 0; i < ts->Chapters.Count(); ++i)
      s.push_back(ts->Chapters.Chapter(i)->start_pts() / 1000000);
    return s;
  };
  EXPECT_EQ(starts(a), (std::vector<std::int64_t>{0, 20}));
  EXPECT_EQ(starts(b), (std::vector<std::int64_t>{0, 5}));

  // The line of a titleset is not a chapter, so the action is off there even when no conversion
  // runs.
  EXPECT_FALSE(RemoveChapterEnabled(false, tree.TitlesetRoot(0)));
  // The first tree dates from before the removal. A new one is built so that the index of each
  // chapter node matches the chapters that are left.
  ProjectTree again(&pr.p);
  const TreeNode* second = Find(again.TitlesetRoot(1), [&](const TreeNode& n) {
    return n.role == TreeNodeRole::Chapter && n.index == 1;
  });
  const TreeNode* first = Find(again.TitlesetRoot(1), [&](const TreeNode& n) {
    return n.role == TreeNodeRole::Chapter && n.index == 0;
  });
  // The action needs three things at once: no conversion running, a chapter line, and a chapter
  // that is not the first of its titleset. The three checks here break none of them, then the
  // first, then the last.
  EXPECT_TRUE(RemoveChapterEnabled(false, second));
  EXPECT_FALSE(RemoveChapterEnabled(true, second));
  EXPECT_FALSE(RemoveChapterEnabled(false, first));
}

// ApplyCheckChange writes the new state into the project and returns what the window has to do
// next. The second argument is the wanted check state and the third says whether a conversion is
// running.
TEST(TreeChecks, OptionsDeinterlaceAndStreams)
{
  Project pr;
  Tinput_titleset* ts = pr.AddTitleset("a");
  TImageProcessing tmpl(nullptr);
  // Two processors are needed to tell a check on a single deinterlace entry from a check on the
  // row that covers them all.
  ts->img_processings.add_processor(1, tmpl, false);
  ts->img_processings.add_processor(2, tmpl, false);
  auto* file = ts->FileSet.Files(0);
  // The stream is filled in by hand and added before the tree is built, so that it gets a line of
  // its own.
  auto* audio = static_cast<Tinput_stream*>(file->streams.Add());
  audio->st_stream_type = kMediaAudio;
  audio->Channels = 2;
  audio->SampleRate = 48000;
  audio->dest_stream_index = 0x80;
  ProjectTree tree(&pr.p);
  // Option lines share one role and differ by kind, so both have to match.
  auto option = [&](int kind) {
    return FindIn(tree,
                  [&](const TreeNode& n) { return n.role == TreeNodeRole::OptionsChild && n.kind == kind; });
  };

  // A template without pages leaves loop playback free and the title-menu options disabled.
  ASSERT_NE(option(MNK_LOOP), nullptr);
  EXPECT_EQ(ApplyCheckChange(*option(MNK_LOOP), true, false), TCheckFollowUp::Repaint);
  EXPECT_TRUE(pr.p.loop_playback);
  // A refusal leaves the option as it was: loop playback was switched on just above and must still
  // be on.
  EXPECT_EQ(ApplyCheckChange(*option(MNK_LOOP), false, true), TCheckFollowUp::Refused);
  EXPECT_TRUE(pr.p.loop_playback) << "nothing changes while converting";
  // None here means that the click was ignored, which is why auto_play must still be false.
  EXPECT_EQ(ApplyCheckChange(*option(MNK_AUTO_PLAY), true, false), TCheckFollowUp::None);
  EXPECT_FALSE(pr.p.auto_play);
  // Ticking the disc name calls for a name, so the answer is to open the line's editor, not just
  // to repaint.
  EXPECT_EQ(ApplyCheckChange(*option(MNK_DISC_NAME), true, false), TCheckFollowUp::StartEdit);
  // A template without text styles leaves nothing to edit.
  EXPECT_EQ(ApplyCheckChange(*option(MNK_TEXT_STYLES), true, false), TCheckFollowUp::None);

  // Index 1 is the second processor, since these entries count from 0.
  const TreeNode* entry = FindIn(
      tree, [](const TreeNode& n) { return n.role == TreeNodeRole::DeinterlaceEntry && n.index == 1; });
  ASSERT_NE(entry, nullptr);
  // Ticking one entry touches its own processor only: the first stays at IDM_NONE while the second
  // becomes IDM_FFMPEG.
  EXPECT_EQ(ApplyCheckChange(*entry, true, false), TCheckFollowUp::Repaint);
  EXPECT_EQ(ts->img_processings.processors(0)->deinterleave_method, IDM_NONE);
  EXPECT_EQ(ts->img_processings.processors(1)->deinterleave_method, IDM_FFMPEG);
  const TreeNode* row4 =
      FindIn(tree, [](const TreeNode& n) { return n.role == TreeNodeRole::VideoRow && n.row == 4; });
  ASSERT_NE(row4, nullptr);
  // Row 4 stands for all processors together. Ticking it brings the first to IDM_FFMPEG as well,
  // and clearing it below takes the second back to IDM_NONE, although that one was set through its
  // own entry.
  EXPECT_EQ(ApplyCheckChange(*row4, true, false), TCheckFollowUp::Repaint);
  EXPECT_EQ(ts->img_processings.processors(0)->deinterleave_method, IDM_FFMPEG);
  EXPECT_EQ(ApplyCheckChange(*row4, false, false), TCheckFollowUp::Repaint);
  EXPECT_EQ(ts->img_processings.processors(1)->deinterleave_method, IDM_NONE);
  const TreeNode* row3 =
      FindIn(tree, [](const TreeNode& n) { return n.role == TreeNodeRole::VideoRow && n.row == 3; });
  // Ticking row 3 leads to the video parameters, where row 4 only asked for a repaint.
  EXPECT_EQ(ApplyCheckChange(*row3, true, false), TCheckFollowUp::VideoParameters);

  // The stream is found by its address, so the search does not depend on where its line stands in
  // the tree.
  const TreeNode* stream = FindIn(tree, [&](const TreeNode& n) { return n.data.input_Stream == audio; });
  ASSERT_NE(stream, nullptr);
  // The check box shows the reverse of Discard: clearing it sets the flag. Clearing it a second
  // time changes nothing and returns None, so the caller has no refresh to do.
  EXPECT_EQ(ApplyCheckChange(*stream, false, false), TCheckFollowUp::RefreshStreams);
  EXPECT_TRUE(audio->Discard);
  EXPECT_EQ(ApplyCheckChange(*stream, false, false), TCheckFollowUp::None) << "already off";
  audio->Unsupported = true;
  // An unsupported stream cannot be switched on, even with no conversion running. Discard has to
  // stay set after the refusal.
  EXPECT_EQ(ApplyCheckChange(*stream, true, false), TCheckFollowUp::Refused);
  EXPECT_TRUE(audio->Discard);
}

// A double click on an option line works in one direction. It returns true when it cleared a set
// option, and false, with the option left alone, when there was nothing to clear.
TEST(TreeChecks, DoubleClickClearsButNeverSets)
{
  Project pr;
  pr.AddTitleset("a");
  pr.p.loop_playback = true;
  ProjectTree tree(&pr.p);
  const TreeNode* loop = FindIn(
      tree, [](const TreeNode& n) { return n.role == TreeNodeRole::OptionsChild && n.kind == MNK_LOOP; });
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(DoubleClickClearsOption(*loop, pr.p));
  EXPECT_FALSE(pr.p.loop_playback);
  // The node is looked up again after the rebuild, since a pointer taken from the tree before it
  // cannot be relied on.
  tree.Rebuild();
  loop = FindIn(tree,
                [](const TreeNode& n) { return n.role == TreeNodeRole::OptionsChild && n.kind == MNK_LOOP; });
  EXPECT_FALSE(DoubleClickClearsOption(*loop, pr.p));
  EXPECT_FALSE(pr.p.loop_playback);
}

// MayEditNode answers with more than yes or no, because some lines open a dialog of their own in
// place of an editor in the tree. During a conversion the answer is No for each line tried here.
TEST(TreeEditStart, WhichNodesOpenAnEditor)
{
  Project pr;
  Tinput_titleset* ts = pr.AddTitleset("a");
  // Two chapters are needed because the rule differs: the first one cannot be edited, a later one
  // can.
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(30000000);
  ts->output.audio.AddStream();
  auto* audio = static_cast<Tinput_stream*>(ts->FileSet.Files(0)->streams.Add());
  audio->st_stream_type = kMediaAudio;
  ProjectTree tree(&pr.p);
  // Some lines are told apart by index and others by kind, and by_kind selects which of the two
  // the number is compared with.
  auto node = [&](TreeNodeRole role, int index_or_kind, bool by_kind = false) {
    const TreeNode* n = FindIn(tree, [&](const TreeNode& x) {
      return x.role == role && (by_kind ? x.kind == index_or_kind : x.index == index_or_kind);
    });
    // This has to be EXPECT, since the ASSERT macros return without a value and cannot be used in
    // a lambda that returns a pointer. The loop over the cases stops on a null node instead.
    EXPECT_NE(n, nullptr) << int(role) << " " << index_or_kind;
    return n;
  };
  struct Case
  {
    const char* what;
    const TreeNode* node;
    TEditStart expected;
  };
  const TreeNode* stream_row = FindIn(tree, [&](const TreeNode& x) { return x.data.input_Stream == audio; });
  const Case cases[] = {
      {"options node", tree.Root(0), TEditStart::Yes},
      {"titleset", tree.TitlesetRoot(0), TEditStart::Yes},
      {"disc name", node(TreeNodeRole::OptionsChild, MNK_DISC_NAME, true), TEditStart::Yes},
      {"template", node(TreeNodeRole::OptionsChild, MNK_TEMPLATE, true), TEditStart::Yes},
      {"loop", node(TreeNodeRole::OptionsChild, MNK_LOOP, true), TEditStart::No},
      {"text styles", node(TreeNodeRole::OptionsChild, MNK_TEXT_STYLES, true), TEditStart::TextStyles},
      {"audio group", node(TreeNodeRole::TitlesetGroup, TNK_AUDIO, true), TEditStart::No},
      {"video group", node(TreeNodeRole::TitlesetGroup, TNK_VIDEO, true), TEditStart::ResizeDialog},
      {"audio output", node(TreeNodeRole::OutputStream, 0), TEditStart::Yes},
      {"first chapter", node(TreeNodeRole::Chapter, 0), TEditStart::No},
      {"second chapter", node(TreeNodeRole::Chapter, 1), TEditStart::Yes},
      {"resolution row", node(TreeNodeRole::VideoRow, 0), TEditStart::Yes},
      {"deinterlace row", node(TreeNodeRole::VideoRow, 4), TEditStart::No},
      {"source file", node(TreeNodeRole::SourceFile, 0), TEditStart::No},
      {"stream row", stream_row, TEditStart::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(MayEditNode(*c.node, false), c.expected);
    EXPECT_EQ(MayEditNode(*c.node, true), TEditStart::No);
  }
  // The node is the one used before, with no rebuild in between. The answer still changes to No,
  // so the flag is read from the stream at the time of asking.
  audio->Unsupported = true;
  EXPECT_EQ(MayEditNode(*stream_row, false), TEditStart::No);
}

// The effect sets the cursor and the text tells the user what will happen. A root above 0 names a
// titleset and is printed unchanged, -1 means the project as a whole, and -2 is a place that takes
// no files.
TEST(TreeDrops, DescriptionsAndEffects)
{
  struct Case
  {
    bool converting, shift;
    int root;
    TDropEffect effect;
    const char* text;
  };
  // Shift turns adding into merging and Copy into Move. A running conversion overrides the rest:
  // root 2 is accepted in the first row and refused in the fifth. The spaces at the end of the
  // refusal belong to the expected text.
  const Case cases[] = {
      {false, false, 2, TDropEffect::Copy, "Add Video file(s) after titleset #2"},
      {false, false, -1, TDropEffect::Copy, "Add Video file(s) to QuivandaDVD"},
      {false, true, 3, TDropEffect::Move, "Merge Video file(s) in titleset #3"},
      {false, true, -1, TDropEffect::Move, "Merge Video file(s) to QuivandaDVD in a single titleset"},
      {true, false, 2, TDropEffect::None, "Can't add file here   "},
      {false, false, -2, TDropEffect::None, "Can't add file here   "},
  };
  for (const Case& c : cases) {
    const TDropDescription d = DropDescriptionFor(c.converting, c.shift, c.root, "QuivandaDVD");
    EXPECT_EQ(d.effect, c.effect) << c.text;
    EXPECT_EQ(d.text, c.text);
  }
}

// The second argument tells whether the files landed on a titleset, and the third whether they are
// being merged. Subtitles are set apart only when the first is true and the second false.
TEST(TreeDrops, SubtitlesJoinOnlyATitlesetDroppedOn)
{
  const std::vector<std::string> files = {"/m/b.avi", "/m/a.srt", "/m/a.avi", "/m/c.SUB"};
  // Both lists come back sorted, so a.avi precedes b.avi although it was dropped later. The
  // extension is compared without regard to case, which is why c.SUB counts as a subtitle.
  TDropSplit onto = SplitDroppedFiles(files, true, false);
  EXPECT_EQ(onto.subtitles, (std::vector<std::string>{"/m/a.srt", "/m/c.SUB"}));
  EXPECT_EQ(onto.others, (std::vector<std::string>{"/m/a.avi", "/m/b.avi"}));
  EXPECT_TRUE(SplitDroppedFiles(files, false, false).subtitles.empty());
  const TDropSplit merge = SplitDroppedFiles(files, true, true);
  EXPECT_TRUE(merge.subtitles.empty());
  // In a merge the subtitle files end up in neither list: four files go in and only the two videos
  // come out.
  EXPECT_EQ(merge.others.size(), 2u);
}

// The first argument of the enabling functions says whether a conversion is running, and that
// alone switches an action off. Otherwise the place and type of the selected line decide.
TEST(TreeActions, EnablingCaptionsAndMenus)
{
  Project pr;
  Tinput_titleset* a = pr.AddTitleset("a");
  pr.AddTitleset("b");
  auto* out = a->output.audio.AddStream();
  (void)out;
  a->output.subtitle.AddStream();
  ProjectTree tree(&pr.p);
  const TreeNode* first = tree.TitlesetRoot(0);
  const TreeNode* last = tree.TitlesetRoot(1);
  EXPECT_FALSE(UpEnabled(false, first));
  EXPECT_TRUE(UpEnabled(false, last));
  EXPECT_FALSE(UpEnabled(true, last));
  // DownEnabled needs the root count to recognise the last titleset. The options node counts as a
  // root too, so two titlesets make three roots.
  EXPECT_TRUE(DownEnabled(false, first, tree.RootCount()));
  EXPECT_FALSE(DownEnabled(false, last, tree.RootCount()));
  EXPECT_FALSE(RemoveSegmentEnabled(false, tree.Root(0)));
  EXPECT_TRUE(RemoveSegmentEnabled(false, first));

  auto group = [&](int kind) {
    return Find(first,
                [&](const TreeNode& n) { return n.role == TreeNodeRole::TitlesetGroup && n.kind == kind; });
  };
  const TreeNode* audio = group(TNK_AUDIO);
  const TreeNode* subtitle = group(TNK_SUBTITLE);
  // The checks below go straight to the first child of both groups, so a missing group or stream
  // line has to stop the test here.
  ASSERT_TRUE(audio && subtitle && audio->ChildCount() == 1 && subtitle->ChildCount() == 1);
  // The group is found from any depth: this is a line below an output stream, two levels under the
  // audio group.
  EXPECT_EQ(OutputGroupOf(audio->Child(0)->Child(0)), TNK_AUDIO);
  EXPECT_TRUE(AddStreamEnabled(false, subtitle));
  EXPECT_FALSE(AddStreamEnabled(false, first));
  // Adding works from the group line, but removing needs a line that names one stream, so the
  // group itself does not offer it.
  EXPECT_FALSE(RemoveStreamEnabled(false, audio));
  EXPECT_TRUE(RemoveStreamEnabled(false, audio->Child(0)));
  EXPECT_EQ(AddStreamText(TNK_AUDIO).caption, "Add audio");
  EXPECT_EQ(AddStreamText(TNK_AUDIO).hint, "Click here to add an extra audio stream in the title");
  EXPECT_EQ(AddStreamText(TNK_SUBTITLE).caption, "Add subtitle");
  EXPECT_EQ(AddStreamText(TNK_SUBTITLE).hint, "Click here to add an extra subtitle stream in the title");
  EXPECT_EQ(RemoveStreamText(TNK_AUDIO).caption, "Remove audio stream");
  EXPECT_EQ(RemoveStreamText(TNK_AUDIO).hint,
            "Remove this audio stream (all the matching input will be disabled)");
  EXPECT_EQ(RemoveStreamText(TNK_SUBTITLE).caption, "Remove subtitle stream");
  EXPECT_EQ(RemoveStreamText(TNK_SUBTITLE).hint,
            "Remove this subtitle stream (all the matching input will be disabled)");
  EXPECT_EQ(PlayAudioCaption(true), "Stop Audio");
  EXPECT_EQ(PlayAudioCaption(false), "Play Audio");

  // During a run: the priority menu (an output no source feeds has nothing to play).
  EXPECT_EQ(ContextMenuFor(first, true), TTreeMenu::ConvPriority);
  EXPECT_EQ(ContextMenuFor(audio->Child(0), true), TTreeMenu::ConvPriority);
  // A click beside all lines gives a null node, and this must lead to no menu.
  EXPECT_EQ(ContextMenuFor(nullptr, false), TTreeMenu::None);
  EXPECT_EQ(ContextMenuFor(tree.Root(0), false), TTreeMenu::None);
  EXPECT_EQ(ContextMenuFor(tree.Root(0)->Child(0), false), TTreeMenu::None);
  EXPECT_EQ(ContextMenuFor(first, false), TTreeMenu::Segments);
  EXPECT_EQ(ContextMenuFor(audio, false), TTreeMenu::StreamGroup);
  EXPECT_EQ(ContextMenuFor(audio->Child(0), false), TTreeMenu::AudioOutput);
  EXPECT_EQ(ContextMenuFor(subtitle->Child(0), false), TTreeMenu::SubtitleOutput);
  EXPECT_EQ(ContextMenuFor(group(TNK_CHAPTERS), false), TTreeMenu::Chapters);
  EXPECT_EQ(ContextMenuFor(group(TNK_VIDEO), false), TTreeMenu::VideoSettings);
  EXPECT_EQ(ContextMenuFor(group(TNK_FILES), false), TTreeMenu::None);
}

// The extension table feeds the open dialogs, and the kinds asked for also decide under which key
// the last folder is remembered.
TEST(OpenDialogs, ExtensionKindsDescriptionsAndFolderKeys)
{
  TExtensionFilter f;
  BuildExtensionFilter(f);
  EXPECT_EQ(f.group_count(), 17);
  EXPECT_EQ(f.AnyFilesString, "Any file");
  struct Case
  {
    const char* ext;
    const char* description;
    std::vector<int> kinds;
  };
  // A kind is a bit number: the folder keys below show 0 for images, 1 for video, 2 for audio and
  // 4 for subtitles. An extension may have several, as m4a does. A null description leaves that
  // text unchecked.
  const Case cases[] = {
      {"avi", "AVI (Windows video)", {1}},
      {"ifo", "IFO (DVD titleset)", {1}},
      {"tod", "TS (MPEG transport stream) - video camera", {1}},
      {"m4a", nullptr, {1, 2}},
      {"ogg", nullptr, {1, 2}},
      {"flac", nullptr, {2}},
      {"idx", "IDX, SUB (DVD Subtitle)", {4}},
      {"sub", "SUB (OpenSubtitle)", {4}},
      {"tif", "TIF (Targa Image file Format)", {0}},
      {"pcx", nullptr, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const TExtensionEntry* e = f.FindExtensionEntry(c.ext);
    ASSERT_NE(e, nullptr);
    if (c.description) {
      EXPECT_EQ(e->Description, c.description);
    }
    TExtensionTypes kinds;
    for (int k : c.kinds)
      kinds.set(std::size_t(k));
    // The whole set is compared, so an extension that gained an extra kind would fail just like
    // one that lost a kind.
    EXPECT_EQ(e->ExtensionTypes, kinds);
  }
  // A full path is accepted, and the extension matches whatever its case.
  EXPECT_TRUE(f.Matches("/x/holiday.MKV", ExtensionTypes({1}), nullptr));
  EXPECT_FALSE(f.Matches("/x/holiday.srt", ExtensionTypes({1}), nullptr));
  EXPECT_TRUE(f.Matches("/x/holiday.srt", ExtensionTypes({4}), nullptr));

  // The parts of the key follow a fixed order, audio, video, subtitles, images, not the order of
  // the list: {4, 1} gives "vidsub". The same set of kinds therefore always leads to the same
  // remembered folder.
  EXPECT_EQ(PromptFolderKey(ExtensionTypes({2})), "aud");
  EXPECT_EQ(PromptFolderKey(ExtensionTypes({0, 1, 2, 4})), "audvidsubimg");
  EXPECT_EQ(PromptFolderKey(ExtensionTypes({4, 1})), "vidsub");

  // Each name carries its masks once, in the dialog's own form.
  EXPECT_EQ(OpenDialogFilter(f, ExtensionTypes({4})), "All supported files (*.ass *.idx *.srt *.ssa *.sub);;"
                                                      "Image-based subtitles (*.idx *.sub);;"
                                                      "Text-based subtitles (*.ass *.srt *.ssa);;"
                                                      "Any file (*.*)");
}

TEST(OpenDialogs, FoldersRememberedPerKindOfFile)
{
  // The settings sit on the key store, which sits on the memory store. They are declared in this
  // order so that each outlives the one that refers to it, and nothing is kept after the test.
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  settings.SetDefaults();
  const std::filesystem::path dir = test::TestFolder();
  // The folders are really created, because the start folder depends on which ones exist on disk.
  std::filesystem::create_directories(dir / "music");
  std::filesystem::create_directories(dir / "films");
  settings.Gen_MRU_Pathes.DefaultPath = dir.string();
  const TExtensionTypes audio = ExtensionTypes({2}), video = ExtensionTypes({1});

  // A given folder that exists wins; one that does not falls back to what is remembered.
  EXPECT_EQ(PromptStartFolder(settings, audio, (dir / "films").string()), (dir / "films").string());
  // A file path goes in and its folder is remembered. The song itself was never created, so only
  // the path counts.
  RememberPromptFolder(settings, audio, (dir / "music" / "song.mp3").string());
  EXPECT_EQ(PromptStartFolder(settings, audio, (dir / "gone").string()), (dir / "music").string());
  RememberPromptFolder(settings, video, (dir / "films" / "clip.mkv").string());
  EXPECT_EQ(PromptStartFolder(settings, video, {}), (dir / "films").string());
  EXPECT_EQ(PromptStartFolder(settings, audio, {}), (dir / "music").string()) << "each kind keeps its own";
  EXPECT_NE(settings.Gen_MRU_Pathes.GetPathEntryOf("aud"), nullptr);
  EXPECT_EQ(settings.Gen_MRU_Pathes.GetPathEntryOf("aud")->path, (dir / "music").string());

  // Switching the setting off does not erase what was remembered; the entry is passed over and the
  // default folder is used.
  settings.Gen_RememberLastOpenedFolder = false;
  EXPECT_EQ(PromptStartFolder(settings, audio, {}), dir.string());
  // A default folder not made yet (a fresh account's documents folder) opens above it.
  settings.Gen_MRU_Pathes.DefaultPath = (dir / "Documents").string();
  EXPECT_EQ(PromptStartFolder(settings, audio, {}), dir.string());
  settings.Gen_MRU_Pathes.DefaultPath = dir.string();
  // With the setting off nothing new is stored either: the audio entry still names "music" after a
  // file was picked in "films".
  RememberPromptFolder(settings, audio, (dir / "films" / "x.mp3").string());
  EXPECT_EQ(settings.Gen_MRU_Pathes.GetPathEntryOf("aud")->path, (dir / "music").string());
}

} // namespace
} // namespace qv
