/*
 * Declares timed key frames held in collections, one kind for a block and one for an audio source,
 * and the program chain records a scene holds. The shared base pair keeps a time stamp and an
 * origin per item and leaves it to derived classes to find the scene, so timing code needs no
 * knowledge of blocks or sound. Each derived collection creates its own item type through NewItem
 * and offers builders that take an origin, a start and a duration or amplitude. Program chains
 * stand apart from the timeline: they list cells and name an action.
 */
#pragma once
// What moves on a menu page's timeline: key frames of blocks, menu audio sources with their
// gain and speed key frames, and the DVD program chains built for a page.
#include "project/menu_graphic.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace qv {

class TMenu_Scene;
class TMenu_Block;
class TMenu_customizer;

// Default of alpha, left, top, height and width in a key frame. It lets a frame that never set a
// field be told apart from one that set it to 0, so it must not be used as a real coordinate.
inline constexpr int kStaticValue = INT_MAX;

class TBase_Animation_Item : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  virtual TMenu_Scene* GetOwner_Scene() const = 0;
  std::int64_t TimeStamp_Absolute() const;
  void SetTimeStamp_Absolute(std::int64_t v);
  void Fix_TimeStamp();

  EMenuPart Origin = MNUP_NONE;
  std::int64_t TimeStamp = 0;
  std::int64_t PTS_Reset = -1;
};

class TBase_Animation_Collection : public Collection
{
public:
  using Collection::Collection;
  virtual TMenu_Scene* GetOwner_Scene() const = 0;
  TBase_Animation_Item* Base_Anim(int i) const { return ItemAs<TBase_Animation_Item>(i); }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  void Fix_TimeStamps();
  void Sort();
  bool Find(EMenuPart origin, std::int64_t ts, int& index) const;

protected:
  void Notify(CollectionItem* item, CollectionNotification what) override;

private:
  // Starts false, and code outside the class can change it only through SetSorted, so a new
  // collection does not claim an order it was never given.
  bool sorted_ = false;
};

class TScene_Item_Animations;

class TScene_Item_Animation : public TBase_Animation_Item
{
public:
  explicit TScene_Item_Animation(Collection* c) : TBase_Animation_Item(c) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  TMenu_Scene* GetOwner_Scene() const override;
  TMenu_Block* Owner_Block() const;

  // The second argument tells Resolved which quantity the member pointer stands for: alpha 0, left
  // 1, top 2, height 3, width 4. Pointer and number must be changed together, as the compiler
  // cannot notice a mismatched pair.
  int Alpha_R() const { return Resolved(&TScene_Item_Animation::alpha, 0); }
  int left_R() const { return Resolved(&TScene_Item_Animation::left, 1); }
  int top_R() const { return Resolved(&TScene_Item_Animation::top, 2); }
  int height_R() const { return Resolved(&TScene_Item_Animation::height, 3); }
  int width_R() const { return Resolved(&TScene_Item_Animation::width, 4); }
  void MatchOwnerSize();
  void Rotate(float, float, float) {}

  int alpha = kStaticValue, left = kStaticValue, top = kStaticValue, height = kStaticValue,
      width = kStaticValue;
  bool Projective_transform = false;
  float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;

private:
  int Resolved(int TScene_Item_Animation::*field, int which) const;
};

class TScene_Item_Animations : public TBase_Animation_Collection
{
public:
  explicit TScene_Item_Animations(TMenu_Block* owner);
  TMenu_Scene* GetOwner_Scene() const override;
  TMenu_Block* Owner_Block() const { return block_; }
  TScene_Item_Animation* Animations(int i) const { return ItemAs<TScene_Item_Animation>(i); }

  void offset_center(int dx, int dy);
  void BuildFade(EMenuPart origin, std::int64_t start, std::int64_t duration, bool fade_in);
  void BuildSpringZoomIn(EMenuPart origin, std::int64_t start, std::int64_t duration);
  void BuildSpringZoomout(EMenuPart origin, std::int64_t start, std::int64_t duration);
  void BuildTranslation(EMenuPart origin, std::int64_t start, std::int64_t duration, int side, bool dir_in);
  void FastMove(EMenuPart origin, std::int64_t start, int amplitude, int direction);

protected:
  // Passing this ties the new frame to its collection, and the unique_ptr hands ownership to the
  // caller.
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TScene_Item_Animation>(this); }

private:
  TScene_Item_Animation* Frame(EMenuPart origin, std::int64_t t);
  // Plain back pointer that this class does not own; the block must still be alive whenever
  // Owner_Block is used.
  TMenu_Block* block_;
};

class TScene_audio_processing : public TBase_Animation_Item
{
public:
  explicit TScene_audio_processing(Collection* c) : TBase_Animation_Item(c) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  TMenu_Scene* GetOwner_Scene() const override;

  // The defaults are neutral: 0 dB leaves the level unchanged and a rate of 1 is normal speed.
  float Gain_dB = 0.0f;
  float read_rate = 1.0f;
};

// Needed because the two classes refer to each other: the collection below stores a pointer to its
// source, while the source holds the collection by value and so has to be defined after it.
class Taudio_source;

class TScene_audio_processings : public TBase_Animation_Collection
{
public:
  explicit TScene_audio_processings(Taudio_source* owner);
  TMenu_Scene* GetOwner_Scene() const override;
  TScene_audio_processing* mix(int i) const { return ItemAs<TScene_audio_processing>(i); }
  void BuildFade(EMenuPart origin, std::int64_t start_pts, std::int64_t duration, bool fade_in);

protected:
  std::unique_ptr<CollectionItem> NewItem() override
  {
    return std::make_unique<TScene_audio_processing>(this);
  }

private:
  Taudio_source* source_;
};

class Taudio_source : public TLoadable_element
{
public:
  // mixes receives this while the source is still being constructed, so the collection's
  // constructor may keep the pointer but should not call into the source.
  explicit Taudio_source(Collection* c) : TLoadable_element(c), mixes(this) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  // Looks only at whether value() has text. A src_stream_index of -1 does not make the source
  // invalid.
  bool Valid() const override { return !value().empty(); }
  TMenu_Scene* parent_video_scene() const;
  void map_snap(const TMenu_customizer& snap, bool& Remove);

  int src_stream_index = -1;
  std::int64_t src_start_pts = 0;
  TScene_audio_processings mixes;
};

class Taudio_sources : public Collection
{
public:
  using Collection::Collection;
  Taudio_source* audio_sources(int i) const { return ItemAs<Taudio_source>(i); }

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<Taudio_source>(this); }
};

enum EPGCAction : int
{
  PGCA_JUMPTOROOT,
  PGCA_JUMPTOTITLEMENU,
  PGCA_LINKPGC,
  PGCA_LINKTITLE,
  PGCA_LINKCHAPTER,
  PGCA_PLAYALL,
  PGCA_LOOP_PLAY_ALL
};

// Equality compares both fields, so cell 1 of vob 2 differs from cell 1 of vob 3. The field types
// cap vob at 65535 and cell at 255.
struct TVobCellrecord
{
  std::uint16_t vob = 0;
  std::uint8_t cell = 0;
  bool operator==(const TVobCellrecord&) const = default;
};

class TInternal_PGC : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  int AddCell(std::uint16_t vob, std::uint8_t cell);
  int AddCells(const std::vector<TVobCellrecord>& cells);
  int Command_count() const;

  int Menu_Type = 0;
  EMenuPart Menu_Part = MNUP_NONE;
  int PGC_Number = 0;
  int Linked_PGC_Number = 0;
  EPGCAction Action = PGCA_JUMPTOROOT;
  std::vector<TVobCellrecord> cells;
};

class TInternal_PGCS : public Collection
{
public:
  explicit TInternal_PGCS(TMenu_Scene* owner);
  TInternal_PGC* PGC(int i) const { return ItemAs<TInternal_PGC>(i); }
  TInternal_PGC* Get_Link_PGC(EMenuPart part, EPGCAction action, int link_to_pgc, int& cur_pgc_id);
  int Get_PGC_Number(EMenuPart part) const;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TInternal_PGC>(this); }

private:
  TMenu_Scene* scene_;
  // Built with a null collection, so it is not one of the items that PGC(i) indexes. Being held by
  // value, it needs TInternal_PGC to be fully defined above.
  TInternal_PGC absent_{nullptr};
};

const std::vector<std::string>& MenuPartNames();
const std::vector<std::string>& PGCActionNames();

} // namespace qv
