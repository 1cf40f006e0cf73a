// Chapter points: adding, limits, spans, labels and the encoding cursor.
#include "project/chapters.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Every timestamp in these tests is built from this unit, and Times() divides by it so that
// expected lists read as small whole numbers.
constexpr std::int64_t S = 1000000;

// Integer division drops anything below one S, so this helper suits only collections whose
// chapters sit on multiples of S. A chapter at 4300 would show up as 0.
std::vector<std::int64_t> Times(const TChapter_collection& c)
{
  std::vector<std::int64_t> t;
  for (int i = 0; i < c.Count(); ++i)
    t.push_back(c.Chapter(i)->start_pts() / S);
  return t;
}

TEST(Chapters, NewCollectionAndPeriodicChapters)
{
  TChapter_collection c;
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.Auto_add_period, kNoPts);
  EXPECT_EQ(c.chapter_name_format, "Chapter #%d");
  EXPECT_EQ(c.max_chapters(), 99);

  // The count is a number of periods, not of chapters. An empty collection also gets a chapter at
  // 0, so five periods give six chapters, up to 5 * 300 = 1500.
  EXPECT_TRUE(c.Add_Chapters(5, 300 * S));
  EXPECT_EQ(Times(c), (std::vector<std::int64_t>{0, 300, 600, 900, 1200, 1500}));
  EXPECT_EQ(c.Chapter(1)->text_value, "Chapter #%d");
  EXPECT_EQ(c.Chapter(1)->text_action, SNAPACTION_REPLACE);

  TChapter_collection limited;
  limited.Setmax_chapters(3);
  // False means that the limit cut the run short. The chapters that fitted stay in the collection,
  // so a caller that needs all or nothing must check the result and undo the rest.
  EXPECT_FALSE(limited.Add_Chapters(5, 300 * S));
  EXPECT_EQ(limited.Count(), 3);

  TChapter_collection later;
  later.Add_New_Chapter(0);
  later.Add_New_Chapter(1000 * S);
  // Periods not beyond the last existing chapter are skipped but still counted: 300, 600 and 900
  // fall before 1000, and only 1200 and 1500 are added.
  later.Add_Chapters(5, 300 * S);
  EXPECT_EQ(Times(later), (std::vector<std::int64_t>{0, 1000, 1200, 1500}));

  // No limit set still stops at what a DVD title can hold.
  TChapter_collection unlimited;
  unlimited.Setmax_chapters(0);
  EXPECT_FALSE(unlimited.Add_Chapters(500, S));
  EXPECT_EQ(unlimited.Count(), kMaxDvdChapters);
}

TEST(Chapters, InsertModifyLimitAndSpans)
{
  TChapter_collection c;
  // Inserting needs a chapter to work from: on an empty collection the result is null and nothing
  // is added.
  EXPECT_EQ(c.Insert_chapter(0), nullptr);
  EXPECT_EQ(c.Count(), 0);
  Tchapter* a = c.Add_New_Chapter(0);
  Tchapter* b = c.Add_New_Chapter(500 * S);
  // A second chapter at the same time is not created; the caller gets the existing object back.
  EXPECT_EQ(c.Add_New_Chapter(500 * S), b);
  EXPECT_EQ(c.Count(), 2);
  c.Insert_chapter(200 * S);
  EXPECT_EQ(Times(c), (std::vector<std::int64_t>{0, 200, 500}));
  // The returned value is the chapter's new index. Moving 200 to 900 takes it past 500, from index
  // 1 to index 2, so an index held from before the call may now name another chapter.
  EXPECT_EQ(c.ModifyChapter(1, 900 * S), 2);
  EXPECT_EQ(c.Chapter(0), a);
  c.Setmax_chapters(3);
  EXPECT_EQ(c.Add_New_Chapter(600 * S)->start_pts(), 900 * S); // at the limit: nearest following
  EXPECT_EQ(c.Add_New_Chapter(2000 * S)->start_pts(), 900 * S);
  // Lowering the limit removes chapters at once, from the end: 900 goes, while 0 and 500 stay.
  c.Setmax_chapters(2);
  EXPECT_EQ(Times(c), (std::vector<std::int64_t>{0, 500}));

  TChapter_collection span;
  span.Setmax_chapters(0);
  for (int t : {0, 90, 100, 120, 150, 200})
    span.Add_New_Chapter(t * S);
  // Removal takes out a stretch of time as well as its chapters. Two of them go and what follows
  // moves forward by the span's length, so the chapter at 200 ends up at 150.
  EXPECT_EQ(span.Remove_chapters(100 * S, 50 * S), 2);
  EXPECT_EQ(Times(span), (std::vector<std::int64_t>{0, 90, 100, 150}));
}

TEST(Chapters, LabelsAndPictureStart)
{
  TChapter_collection c;
  for (int i = 0; i < 7; ++i)
    c.Add_New_Chapter(i * 10 * S);
  // The label's chapter number counts from one, so index 2 gives 3, and the total is the
  // collection's current count of 7.
  c.Chapter(2)->text_value = "Part <c> of <cc>";
  EXPECT_EQ(c.Chapter(2)->final_text_label(), "Part 3 of 7");
  // The picture start follows the chapter while they agree, not after the user moved it.
  Tchapter* ch = c.Chapter(3);
  ch->Setstart_pts(35 * S);
  EXPECT_EQ(ch->src_start_pts(), 35 * S);
  ch->Setsrc_start_pts(36 * S);
  ch->Setstart_pts(37 * S);
  EXPECT_EQ(ch->src_start_pts(), 36 * S);
}

TEST(Chapters, EncodingCursor)
{
  TChapter_collection c;
  c.Add_New_Chapter(0);
  c.Add_New_Chapter(10 * S);
  // prepare() comes before the cursor calls. It numbers the cells, with an id of 257 plus the
  // chapter's index.
  c.prepare();
  EXPECT_EQ(c.Chapter(0)->Cell_Id, 257);
  EXPECT_EQ(c.Chapter(1)->Cell_Id, 258);
  // A chapter counts as reached slightly before its start: 35000 ahead of 10000000 is near enough,
  // 36000 is not.
  EXPECT_FALSE(c.InNewChapter(9964000));
  EXPECT_TRUE(c.InNewChapter(9965000));
  // Starting from true shows that SetNext writes the flag even when it adds nothing.
  bool added = true;
  Tchapter* next = c.SetNext(10 * S, added);
  EXPECT_FALSE(added);
  EXPECT_EQ(next, c.Chapter(1));
  EXPECT_EQ(next->real_start_pts, 10 * S);
  EXPECT_TRUE(next->Active);
  EXPECT_FALSE(c.InNewChapter(100 * S)); // at the last chapter

  TChapter_collection autoc;
  // With a period set, prepare() gives an empty collection its first chapter, so the cursor has
  // somewhere to stand.
  autoc.Auto_add_period = 600 * S;
  autoc.prepare();
  ASSERT_EQ(autoc.Count(), 1);
  // The new chapter keeps two times: start_pts stays on the period at 600, while best_pts holds
  // the 601 that was passed in.
  Tchapter* n = autoc.SetNext(601 * S, added);
  EXPECT_TRUE(added);
  ASSERT_EQ(autoc.Count(), 2);
  EXPECT_EQ(n, autoc.Chapter(1));
  EXPECT_EQ(n->start_pts(), 600 * S);
  EXPECT_EQ(n->best_pts(), 601 * S);
  EXPECT_NE(n->Cell_Id, autoc.Chapter(0)->Cell_Id);

  // Automatic chapters stop at the DVD limit; cell ids stay distinct and below 256 + 100.
  TChapter_collection many;
  many.Setmax_chapters(0);
  many.Auto_add_period = S;
  many.prepare();
  for (int i = 0; i < 200; ++i)
    many.SetNext(i * S, added);
  EXPECT_EQ(many.Count(), kMaxDvdChapters);
  for (int i = 0; i < many.Count(); ++i)
    EXPECT_EQ(many.Chapter(i)->Cell_Id, 257 + i);
}

TEST(Chapters, StoredForm)
{
  TChapter_collection c;
  c.Add_New_Chapter(0);
  c.Add_New_Chapter(4300);
  XmlStorage x("r");
  x.options.store_default_values = false;
  x.options.boolean_as_string = false;
  x.WriteObject("Chapters", c);
  EXPECT_EQ(x.ReadText("Chapters\\Auto_add_period"), "-9223372036854775808");
  EXPECT_EQ(x.ReadText("Chapters\\Item1\\start_pts"), "4300");
  EXPECT_EQ(x.ReadText("Chapters\\Item1\\gfx_type"), "GT_VIDEO");
  EXPECT_FALSE(x.ValueExists("Chapters\\Item1\\Alpha"));     // declared default
  EXPECT_FALSE(x.ValueExists("Chapters\\Item0\\start_pts")); // zero Int64
  EXPECT_EQ(x.ReadText("Chapters\\Item0\\have_bg"), "0");
  EXPECT_EQ(x.ReadText("Chapters\\max_chapters"), "99");
  TChapter_collection r;
  // Properties left out of the file, such as the zero start of Item0, take nothing from storage
  // and keep the value a new chapter has.
  x.ReadObject("Chapters", r);
  ASSERT_EQ(r.Count(), 2);
  EXPECT_EQ(r.Chapter(1)->start_pts(), 4300);
  EXPECT_EQ(r.Auto_add_period, kNoPts);
  EXPECT_EQ(r.Chapter(1)->src_stream_index, -1);
  EXPECT_EQ(r.Chapter(1)->text_value, c.Chapter(1)->text_value);
}

} // namespace
} // namespace qv
