/*
 * Declares the record of a user's change to a menu graphic, its variant with a separate text part,
 * and the lists that search, merge and group such records. The base class runs the fitting steps
 * and asks protected virtual methods for the text, style and box, so the chapter variant redirects
 * them to its own text by overriding those methods. Each record also owns time slices that move
 * with its source start. An outside fitter does the text measuring, and a list can be given a
 * factory to create derived items.
 */
#pragma once
// What the user changed about one menu item (a customizer), the chapter customizer that
// adds a text part, time slices of the source, and customizer lists.
#include "project/menu_graphic.h"
#include "project/type_settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// The numbers index SnapActionNames and are clamped to 0..2 when properties are set, so a new
// value needs a name there and a wider clamp.
enum Esnap_action : int
{
  SNAPACTION_NOCHANGES,
  SNAPACTION_DELETE,
  SNAPACTION_REPLACE
};
const std::vector<std::string>& SnapActionNames();

// Text layout tests of the text renderer; until one is installed every text fits.
class ITextFitter
{
public:
  virtual ~ITextFitter() = default;
  // The box to test against travels in the style: callers set its render width and height before
  // the call.
  virtual bool TextFitsTypeSetting(const std::string& text, const TTypeSettingEntry& style) = 0;
  // Drops trailing characters until the text fits; true when text is left.
  virtual bool TruncateTextToFit(std::string& text, const TTypeSettingEntry& style) = 0;
  // Lowers the font size while it does not fit; true when the final size is above 2.
  virtual bool ShrinkFontToFit(const std::string& text, TTypeSettingEntry& style) = 0;
};
// Null removes the fitter. Then fit reports no overflow and check_fit returns true, while
// text_reduce and text_truncate return false.
void SetTextFitter(ITextFitter* fitter);

class TTime_Slices;

class TTime_Slice : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  std::int64_t Duration() const { return end_pts - start_pts; }
  // Keeps the start and moves the end.
  void SetDuration(std::int64_t d) { end_pts = start_pts + d; }
  std::int64_t time_offset() const;
  bool InOffset(std::int64_t ts) const;

  // The range is half-open: end_pts is the first time no longer in the slice.
  std::int64_t start_pts = 0, end_pts = 0;
};

// List order is playing order. Nothing sorts the slices on insertion, so call Sort where start
// times must ascend.
class TTime_Slices : public Collection
{
public:
  explicit TTime_Slices(Persistent* owner = nullptr) : Collection(owner) {}
  TTime_Slice* Fragments(int i) const { return ItemAs<TTime_Slice>(i); }
  std::int64_t start_pts() const;
  void Setstart_pts(std::int64_t v);
  std::int64_t end_pts() const;
  std::int64_t duration() const;
  void Build_time_slices(std::int64_t from_pts, std::int64_t Slice_duration, int NFragment,
                         std::int64_t Each_time);
  bool In_Time_Slice(std::int64_t pts) const;
  void offset_time_slices(std::int64_t pts);
  TTime_Slice* find_offset(std::int64_t& time_offset, int& loop_count) const;
  void Sort();

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TTime_Slice>(this); }
};

class TMenu_customizer : public TMenu_Graphic
{
public:
  explicit TMenu_customizer(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  bool Equal(const CollectionItem& src) const override;

  void Setvalue(const std::string& v) override;
  void Setsrc_start_pts(std::int64_t v) override;

  virtual std::string Gettext_value() const;
  virtual void Settext_value(const std::string& v);
  virtual bool Gettext_overflow() const;
  virtual void fit(TTypeSettingList& TSL);
  virtual bool check_fit(TTypeSettingList& TSL, const std::string& txt, const std::string& txt_style);
  virtual bool text_reduce(TTypeSettingList& TSL, TTypeSettingEntry*& OTSE, int& old_size, int& new_size);
  virtual bool text_truncate(TTypeSettingList& TSL, std::string& old_text, std::string& new_text);

  // The searches by type and the merging use this type, which is held apart from the current
  // gfx_type.
  EGraphicType original_type = GT_TEXT;
  EMenuStyle menu_style = MNUS_UNSPECIFIED;
  Esnap_action cust_action = SNAPACTION_NOCHANGES;
  // Setsrc_start_pts shifts these slices, so writing the source start by another route would leave
  // them behind.
  TTime_Slices time_slices;
  std::string Unique_ID;

protected:
  // The text part the fitting works on.
  virtual const std::string& FitTextValue() const { return value(); }
  // Style, box and text have to describe the same part, so a derived class that overrides one of
  // these methods should check the others.
  virtual const std::string& FitStyle() const { return Style; }
  virtual int FitWidth() const { return Width; }
  virtual int FitHeight() const { return Height; }
  virtual bool FitApplies() const { return original_type == GT_TEXT; }
  // Result of the last fit call; changing the text does not refresh it.
  bool overflow_ = false;
};

// Holds two parts in one item: the inherited value and cust_action are the background, and the
// text_ fields with text_action are the caption. Each part can be changed without marking the
// other.
class TChapter_customizer : public TMenu_customizer
{
public:
  explicit TChapter_customizer(Collection* c) : TMenu_customizer(c) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  bool Equal(const CollectionItem& src) const override;

  // Returned whatever gfx_type says, because that type describes the background here.
  std::string Gettext_value() const override { return text_value; }
  void Settext_value(const std::string& v) override;
  bool Gettext_overflow() const override { return have_text && overflow_; }
  void Cust_Init(const TMenu_Graphic& Cust);

  bool have_bg = false;
  bool have_text = false;
  Esnap_action text_action = SNAPACTION_NOCHANGES;
  std::string text_value;
  std::string text_style;
  int text_width = 0, text_height = 0;
  bool Active = false;

protected:
  const std::string& FitTextValue() const override { return text_value; }
  const std::string& FitStyle() const override { return text_style; }
  int FitWidth() const override { return text_width; }
  int FitHeight() const override { return text_height; }
  // The base test looks at original_type, which Cust_Init sets to a bitmap or video type for the
  // background, so it would wrongly skip the caption.
  bool FitApplies() const override { return true; }
};

class TMenu_Customizers : public Collection
{
public:
  using ItemFactory = std::function<std::unique_ptr<CollectionItem>(Collection*)>;
  // Without a factory the list creates plain TMenu_customizer items.
  explicit TMenu_Customizers(Persistent* owner = nullptr, ItemFactory factory = {});

  TMenu_customizer* customizers(int i) const { return ItemAs<TMenu_customizer>(i); }
  const ItemFactory& Factory() const { return factory_; }
  bool Find(EMenuStyles styles, EMenuLocation loc, EGraphicType type, TMenu_customizer*& snap) const;
  bool Find(EMenuStyle kind, EMenuLocation loc, EGraphicType type, TMenu_customizer*& snap) const;
  bool Find(EMenuStyle kind, EMenuLocation loc, EGraphicType type, int param, TMenu_customizer*& snap) const;
  // Leaves out the graphic type; use the overload above when several types can share a place.
  bool Find(EMenuStyle kind, EMenuLocation loc, int param, TMenu_customizer*& snap) const;
  bool Find(const std::string& unique_id, TMenu_customizer*& snap) const;
  int GetSnapList(EMenuStyles styles, EMenuLocation loc, EGraphicType type,
                  std::vector<TMenu_customizer*>* list) const;
  int GetSnapList(EMenuStyles styles, EMenuLocation loc, std::vector<TMenu_customizer*>* list) const;
  int CopyToAllMenus(const TMenu_customizer* snap);
  int merge(const TMenu_Customizers& old);
  int Cleanup();
  void Sort();
  int Shorten_text();
  int nb_groups() const;
  int group_count(int group) const;
  TMenu_customizer* group_item(int group, int index) const;

  // Optional; called by Shorten_text before the new text is stored, with rec_len as the limit in
  // code points.
  std::function<void(TMenu_Customizers&, const std::string& original, std::string& shortened, int rec_len)>
      OnShortenText;

protected:
  std::unique_ptr<CollectionItem> NewItem() override;

private:
  // The groups hold plain pointers into this collection, so they are valid only while the items
  // exist.
  std::vector<std::vector<TMenu_customizer*>> Groups() const;
  ItemFactory factory_;
};

} // namespace qv
