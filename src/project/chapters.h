#pragma once
// Chapter points of a titleset, kept sorted; each chapter is also the customization of its
// chapter-menu button. The conversion walks them with a cursor while encoding.
#include "project/menu_customizer.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qv {

inline constexpr std::int64_t kNoPts = std::numeric_limits<std::int64_t>::min();
// A DVD title holds at most 99 chapters (parts of title).
inline constexpr int kMaxDvdChapters = 99;

class TChapter_collection;

class Tchapter : public TChapter_customizer
{
public:
  explicit Tchapter(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  std::int64_t start_pts() const { return start_pts_; }
  void Setstart_pts(std::int64_t v);
  void Setstart_pts_direct(std::int64_t v) { start_pts_ = v; }
  void Setreal_start_pts(std::int64_t v)
  {
    if (real_start_pts != v) real_start_pts = v;
  }
  std::int64_t best_pts() const { return real_start_pts != kNoPts ? real_start_pts : start_pts_; }
  std::int64_t AsMinute() const { return best_pts() / 60000000; }
  std::int64_t AsSecond() const { return best_pts() / 1000000; }
  std::int64_t AsMillisecond() const { return best_pts() / 1000; }
  std::string final_text_label() const;

  std::int64_t real_start_pts = kNoPts;
  int Cell_Id = -1;
  int tag = 0;

private:
  std::int64_t start_pts_ = 0;
};

class TChapter_collection : public TMenu_Customizers
{
public:
  explicit TChapter_collection(Persistent* owner = nullptr);
  const PropTable& Props() const override;
  void Assign(const Collection& src) override;

  Tchapter* Chapter(int i) const { return ItemAs<Tchapter>(i); }
  Tchapter* Current_chapter() const { return Chapter(cursor_); }
  int max_chapters() const { return max_chapters_; }
  void Setmax_chapters(int v);

  bool Add_Chapters(int Number, std::int64_t EachMicroSecond);
  Tchapter* Add_New_Chapter(std::int64_t time);
  Tchapter* Insert_chapter(std::int64_t time);
  int ModifyChapter(int index, std::int64_t time);
  int Remove_chapters(std::int64_t from, std::int64_t duration);
  void Sort();
  // Picture and text of each chapter's button from the template's customizable chapter
  // graphics (text ones and picture ones, as the chapter pages list them).
  bool Apply_template(const std::vector<const TMenu_Graphic*>& texts,
                      const std::vector<const TMenu_Graphic*>& pictures);
  void prepare();
  bool InNewChapter(std::int64_t time) const;
  Tchapter* SetNext(std::int64_t time, bool& added);

  std::int64_t Auto_add_period = kNoPts;
  std::string chapter_name_format = "Chapter #%d";

private:
  bool AtLimit() const;
  Tchapter* AddAt(std::int64_t time);
  int max_chapters_ = 99;
  int cursor_ = 0;
};

} // namespace qv
