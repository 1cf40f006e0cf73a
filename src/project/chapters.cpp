/*
 * Manages a list of chapters ordered by start time, both while it is edited and while it is
 * stepped through. The insert and modify methods append or change a chapter and then call Sort,
 * because the search in Add_New_Chapter relies on the order. For stepping, prepare resets the
 * chapters and cursor_; InNewChapter then tests a time against the chapter after cursor_, and
 * SetNext moves there, appending a chapter at the end of the list if Auto_add_period is set.
 */
#include "project/chapters.h"

#include "foundation/log.h"
#include "foundation/path_utils.h"

#include <algorithm>

namespace qv {

Tchapter::Tchapter(Collection* c) : TChapter_customizer(c)
{
  cust_action = SNAPACTION_REPLACE;
  Location = ML_PLAY_CHAPTER;
  menu_style = MNUS_CHAPTER;
  param = c ? c->Count() : 0; // the index this chapter will have
  gfx_type = original_type = GT_VIDEO;
  src_stream_index = -1;
  text_action = SNAPACTION_NOCHANGES;
  // The chapter takes its own copy of the format, so a later change of the collection's format
  // leaves existing chapters as they are. With an empty format, text_action stays at
  // SNAPACTION_NOCHANGES.
  if (auto* cc = dynamic_cast<TChapter_collection*>(c); cc && !cc->chapter_name_format.empty()) {
    text_value = cc->chapter_name_format;
    text_action = SNAPACTION_REPLACE;
  }
}

const PropTable& Tchapter::Props() const
{
  using T = Tchapter;
  static const PropTable t = PropBuilder<T>(TChapter_customizer::Props())
                                 .Int64(
                                     "start_pts", [](const T& o) { return o.start_pts_; },
                                     [](T& o, std::int64_t v) { o.Setstart_pts(v); })
                                 .Done();
  return t;
}

void Tchapter::AssignTo(CollectionItem& dest) const
{
  TChapter_customizer::AssignTo(dest);
  if (auto* d = dynamic_cast<Tchapter*>(&dest)) {
    d->Cell_Id = Cell_Id;
    // Copied straight into the field, so the source-time adjustment in Setstart_pts does not run
    // on the copy.
    d->start_pts_ = start_pts_;
    d->real_start_pts = real_start_pts;
  }
}

void Tchapter::Setstart_pts(std::int64_t v)
{
  // The source time follows the start time for as long as the two are equal, so the comparison
  // must come before start_pts_ changes. With both at 0, setting 90000 moves both; with the source
  // at 0 and the start at 90000, only the start moves.
  if (src_start_pts() == start_pts_) Setsrc_start_pts(v);
  start_pts_ = v;
}

std::string Tchapter::final_text_label() const
{
  // The number counts from 1: "<c> of <cc>" on the third of 12 chapters gives "3 of 12". Outside a
  // collection "<cc>" stays in the text.
  std::string s = UniStringReplace(text_value, "<c>", std::to_string(Index() + 1), UNI_REPLACE_ALL);
  if (auto* c = GetCollection()) s = UniStringReplace(s, "<cc>", std::to_string(c->Count()), UNI_REPLACE_ALL);
  return s;
}

TChapter_collection::TChapter_collection(Persistent* owner)
    : TMenu_Customizers(owner, [](Collection* c) { return std::make_unique<Tchapter>(c); })
{
  // New chapters are named in the user's language; a stored project keeps its own names.
  chapter_name_format = LocalisedText("Chapter #%d");
}

const PropTable& TChapter_collection::Props() const
{
  using T = TChapter_collection;
  // Reading max_chapters runs Setmax_chapters, which can delete chapters. ReadCollection reads
  // this table before adding the stored items, so those are not trimmed by it.
  static const PropTable t = PropBuilder<T>()
                                 .Int64(
                                     "Auto_add_period", [](const T& o) { return o.Auto_add_period; },
                                     [](T& o, std::int64_t v) { o.Auto_add_period = v; })
                                 .Initial(kNoPts)
                                 .Str(
                                     "chapter_name_format", [](const T& o) { return o.chapter_name_format; },
                                     [](T& o, const std::string& v) { o.chapter_name_format = v; })
                                 .Initial(std::string("Chapter #%d"))
                                 .Int(
                                     "max_chapters", [](const T& o) { return o.max_chapters_; },
                                     [](T& o, std::int64_t v) { o.Setmax_chapters(int(v)); })
                                 .Done();
  return t;
}

void TChapter_collection::Assign(const Collection& src)
{
  auto* s = dynamic_cast<const TChapter_collection*>(&src);
  if (!s) return;
  Auto_add_period = s->Auto_add_period;
  chapter_name_format = s->chapter_name_format;
  // Set directly, without the trimming that Setmax_chapters does. A source of another type has
  // already returned above, with nothing copied.
  max_chapters_ = s->max_chapters_;
  Collection::Assign(src);
}

void TChapter_collection::Setmax_chapters(int v)
{
  // Zero or less means no limit of its own and deletes nothing; otherwise chapters go from the end
  // until v remain.
  max_chapters_ = v;
  if (v > 0)
    while (Count() > v)
      Delete(Count() - 1);
}

bool TChapter_collection::AtLimit() const
{
  // kMaxDvdChapters holds in any case; max_chapters_ can only lower it.
  const int limit = max_chapters_ > 0 ? std::min(max_chapters_, kMaxDvdChapters) : kMaxDvdChapters;
  return Count() >= limit;
}

// Appends without checking the limit or the order, so callers see to AtLimit and Sort where they
// matter.
Tchapter* TChapter_collection::AddAt(std::int64_t time)
{
  auto* c = static_cast<Tchapter*>(Add());
  c->Setstart_pts(time);
  return c;
}

bool TChapter_collection::Add_Chapters(int Number, std::int64_t Each)
{
  if (Count() == 0) AddAt(0);
  // Taken once, before the loop. The new times are multiples of Each counted from 0, not from this
  // chapter: with the last one at 100, Each 60 and Number 3, 60 is skipped and 120 and 180 are
  // added. A full list ends the loop with false and keeps what was added.
  const std::int64_t ref = Chapter(Count() - 1)->start_pts();
  for (int k = 1; k <= Number; ++k) {
    if (AtLimit()) return false;
    const std::int64_t t = k * Each;
    if (t > ref) AddAt(t);
  }
  return true;
}

Tchapter* TChapter_collection::Add_New_Chapter(std::int64_t time)
{
  int found = -1;
  bool exact = false;
  if (Count() > 0) {
    int lo = 0, hi = Count() - 1;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      const std::int64_t t = Chapter(mid)->start_pts();
      if (t == time) {
        found = mid, exact = true;
        break;
      }
      if (t < time)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    // Here lo is the first chapter later than time, or Count() if there is none, hence the clamp.
    // With starts 0, 100, 200, a time of 150 gives index 2, the chapter returned when the list is
    // full.
    if (!exact) found = std::min(lo, Count() - 1);
  }
  if (exact) return Chapter(found);
  if (AtLimit()) return found >= 0 ? Chapter(found) : nullptr;
  Tchapter* c = AddAt(time);
  Sort();
  return c;
}

Tchapter* TChapter_collection::Insert_chapter(std::int64_t time)
{
  // Unlike Add_New_Chapter, this does not look for a chapter at the same time, so a second one can
  // be added; Sort leaves it after the first.
  if (AtLimit() || time <= 0) return nullptr;
  Tchapter* c = AddAt(time);
  Sort();
  return c;
}

int TChapter_collection::ModifyChapter(int index, std::int64_t time)
{
  Tchapter* c = Chapter(index);
  if (!c) return -1;
  c->Setstart_pts(time);
  Sort();
  // Sorting may have moved the chapter, so its index is asked for afterwards: with starts 0, 100,
  // 200, moving index 1 to 300 returns 2.
  return c->Index();
}

int TChapter_collection::Remove_chapters(std::int64_t from, std::int64_t duration)
{
  int removed = 0;
  // Starts at 1, so the first chapter is neither removed nor shifted. With from 100 and duration
  // 50, a chapter at 120 goes and one at 150 moves to 100. After a Delete the next chapter slides
  // into i, so i stays.
  for (int i = 1; i < Count();) {
    Tchapter* c = Chapter(i);
    const std::int64_t t = c->start_pts();
    if (t >= from && t < from + duration) {
      Delete(i);
      ++removed;
      continue;
    }
    if (t >= from + duration) c->Setstart_pts_direct(t - duration);
    ++i;
  }
  return removed;
}

void TChapter_collection::Sort()
{
  // Insertion sort by neighbouring moves. The strict comparison keeps chapters with equal times in
  // their order, and a single appended chapter just sinks to its place.
  for (int i = 1; i < Count(); ++i)
    for (int j = i; j > 0 && Chapter(j)->start_pts() < Chapter(j - 1)->start_pts(); --j)
      Move(j, j - 1);
}

bool TChapter_collection::Apply_template(const std::vector<const TMenu_Graphic*>& texts,
                                         const std::vector<const TMenu_Graphic*>& pictures)
{
  bool any = false;
  for (int i = 0; i < Count(); ++i) {
    Tchapter* c = Chapter(i);
    if (!texts.empty()) {
      // Templates are handed out in rotation: with two texts, chapters 0 to 4 get 0, 1, 0, 1, 0.
      c->Cust_Init(*texts[std::size_t(i) % texts.size()]);
      any = true;
    } else {
      c->have_text = false;
    }
    c->Location = ML_PLAY_CHAPTER;
    c->menu_style = MNUS_CHAPTER;
    // Ties the action to the chapter's present position, which may differ from the index it was
    // created with.
    c->param = i;
    if (!pictures.empty()) {
      c->Cust_Init(*pictures[std::size_t(i) % pictures.size()]);
      any = true;
    } else {
      c->have_bg = false;
    }
  }
  return any;
}

void TChapter_collection::prepare()
{
  if (Count() == 0) AddAt(0);
  for (int i = 0; i < Count(); ++i) {
    Tchapter* c = Chapter(i);
    // Only chapters without a positive id get one, 257 for the first; ids already given are kept.
    if (c->Cell_Id <= 0) c->Cell_Id = 257 + i;
    c->real_start_pts = kNoPts;
    c->Active = false;
  }
  cursor_ = 0;
}

bool TChapter_collection::InNewChapter(std::int64_t time) const
{
  // On the last chapter there is nothing to compare with, so the answer is false. Otherwise the
  // next chapter counts as begun a little early: with its start at 900000, times from 864001 on
  // give true.
  if (cursor_ >= Count() - 1) return false;
  if (cursor_ < 0) return true;
  return time > Chapter(cursor_ + 1)->start_pts() - 36000;
}

Tchapter* TChapter_collection::SetNext(std::int64_t time, bool& added)
{
  added = false;
  if (Count() == 0) return nullptr;
  if (cursor_ >= Count() - 1 && Auto_add_period != kNoPts && !AtLimit()) {
    const Tchapter* cur = Chapter(std::max(cursor_, 0));
    auto* c = static_cast<Tchapter*>(Add());
    // The copy brings the current chapter's settings along; its start and time slices are then
    // both moved on by the period, and param and Cell_Id are renewed from its own index. A chapter
    // at 900000 with a period of 450000 gives one at 1350000.
    cur->AssignTo(*c);
    c->Setstart_pts_direct(cur->start_pts() + Auto_add_period);
    c->time_slices.offset_time_slices(Auto_add_period);
    c->param = c->Index();
    c->Cell_Id = 257 + c->Index(); // its own cell, never the copied one
    added = true;
  }
  // Stays on the last chapter when none was added, so a further call returns that chapter again
  // with a new real start time.
  cursor_ = std::min(cursor_ + 1, Count() - 1);
  Tchapter* c = Chapter(cursor_);
  c->Setreal_start_pts(time);
  c->Active = true;
  return c;
}

} // namespace qv
