/*
 * Models a project as a tree of owned collections: Tinput_titlesets holds titlesets, a titleset's
 * FileSet holds source files, and a file holds its streams and the stored form of its physical
 * files. Each collection makes its items in NewItem, in several cases through virtual or passed-in
 * factories, so derived classes can supply their own item types without changing the containers.
 * Lower levels reach upward through two interfaces: ITitlesetNode for the titleset's standard and
 * reading state, IProjectDefaults for disc-wide audio and subtitle defaults. The titleset keeps
 * standard, aspect and resolution in img_processings alone and forwards its own accessors there.
 */
#pragma once
// The project: titlesets of source files and their streams, chapters, output streams and
// picture settings, plus the disc-wide options and the estimates built on them.
#include "project/chapters.h"
#include "project/disc_room.h"
#include "project/image_processing.h"
#include "project/menu_customizer.h"
#include "project/menu_template.h"
#include "project/stream_base.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TFileCluster;

// Stored form of a source's physical files.
class TFileClusterEntry : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  std::string GetFileName() const;
  void SetFileName(const std::string& name);
  bool Check_file() const;

  std::string stored_name;
  std::int64_t FileSize = 0;
  std::int64_t Cluster_offset = 0;
};

// The path is held here once, apart from the entries. FromCluster takes its source by const
// reference and ToCluster is const, so each conversion changes only the receiving side.
class TFileClusterData : public Collection
{
public:
  explicit TFileClusterData(Persistent* owner = nullptr) : Collection(owner) {}
  const PropTable& Props() const override;
  void Assign(const Collection& src) override;
  // Relies on NewItem below creating nothing but TFileClusterEntry objects; an item of another
  // type would break this accessor.
  TFileClusterEntry* Files(int i) const { return ItemAs<TFileClusterEntry>(i); }
  std::string GetPath() const;
  void SetPath(const std::string& p) { path_ = p; }
  TFileClusterEntry* AddFile(const std::string& name, std::int64_t size);
  std::int64_t GetSize() const;
  void FromCluster(const TFileCluster& c);
  void ToCluster(TFileCluster& c) const;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TFileClusterEntry>(this); }

private:
  std::string path_;
};

class Tinput_titleset;
class Tinput_titlesets;
class Tinput_file;

class Tinput_stream : public TBase_stream
{
public:
  explicit Tinput_stream(Collection* c) : TBase_stream(c) {}
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  bool Better_Than(const TBase_stream* other) const override;

  double pixel_aspect_ratio() const;
  // Zero in either field means the source gave no aspect. Check this before dividing one by the
  // other.
  bool aspect_ratio_defined() const { return Aspect_width != 0 && Aspect_height != 0; }
  double aspect_ratio() const;
  // Microseconds per frame, with the fraction cut off: 25 fps gives 40000 and 29.97 gives 33366. A
  // rate of zero or below gives 0, so a caller that divides by the result must test it first.
  std::int64_t one_frame_duration() const { return frame_rate > 0 ? std::int64_t(1000000 / frame_rate) : 0; }
  void inc_entries() { ++num_entries; }

  std::int64_t Stream_Duration = 0, Pts_Offset = 0;
  int Width = 0, Height = 0, Aspect_width = 0, Aspect_height = 0;
  double frame_rate = 0;
  bool Interlaced = false;
  float pulldown_rate = 0;
  std::string Style;
  int num_entries = 0;
  int pix_fmt = -1;
};

// Leaves the concrete stream type to a factory given at construction, so one container class
// serves each kind of source file.
class Tinput_streams : public Collection
{
public:
  using ItemFactory = std::function<std::unique_ptr<Tinput_stream>(Collection*)>;
  // The factory must not be empty: NewItem calls it without a test, and calling an empty
  // std::function throws.
  Tinput_streams(Persistent* owner, ItemFactory f) : Collection(owner), factory_(std::move(f)) {}
  const PropTable& Props() const override;
  Tinput_stream* segment_stream(int i) const { return ItemAs<Tinput_stream>(i); }
  bool Find_stream_by_id(int id, Tinput_stream*& s) const;
  Tinput_stream* segment_avstream(int index) const;

  std::string title;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return factory_(this); }

private:
  ItemFactory factory_;
};

class Tinput_file : public TBase_av_file
{
public:
  explicit Tinput_file(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  // This and base_stream show the streams to code that knows only TBase_av_file. Both read the
  // same collection, so valid indexes run from 0 to the count less one.
  int base_stream_count() const override { return streams.Count(); }
  TBase_stream* base_stream(int i) const override { return streams.segment_stream(i); }
  std::string getstream_info_value(int type) const override;
  // Override point for files that need their own stream type. Whatever is made must derive from
  // Tinput_stream, because segment_stream hands out items as that type.
  virtual std::unique_ptr<Tinput_stream> GetStreamClass(Collection* c)
  {
    return std::make_unique<Tinput_stream>(c);
  }

  Tinput_titleset* Owner_segment() const;
  int Next_Queue_ID() const;
  // Length in days, as date-time values count it: the divisors take microseconds to milliseconds
  // and on to days. One hour, 3,600,000,000, gives 1/24 or about 0.0417.
  double dtDuration() const { return double(duration_from_user()) / 86400000.0 / 1000.0; }
  // Works from the file's own frame_rate, not from a stream's, so the two can differ if the rates
  // do.
  std::int64_t one_frame_duration() const { return frame_rate > 0 ? std::int64_t(1000000 / frame_rate) : 0; }
  int video_stream_count() const;
  Tinput_stream* video_stream(int i) const;
  bool has_interlaced_video() const;
  bool Unused() const;
  TFileClusterEntry* find_bad_file() const;

  TFileClusterData File_Cluster{this};
  std::int64_t start_time = 0, start_Pts = 0, start_Dts = 0;
  bool Sync_Ok = false;
  double aspect_ratio = 0, frame_rate = 0;
  // Has no default constructor, so each Tinput_file constructor must pass it an owner and a stream
  // factory.
  Tinput_streams streams;
  bool Active = true;
  int frame_rate_num = 0, frame_rate_den = 0;
};

class Tinput_files : public TBase_av_files
{
public:
  Tinput_files(Tinput_titleset* owner, TTitleset_output* output);
  Tinput_file* Files(int i) const { return ItemAs<Tinput_file>(i); }
  Tinput_file* Find_File(const std::string& name) const;
  TFileClusterEntry* Find_bad_file() const;
  int Remove_Unused();
  // Keeps a plain pointer and takes no ownership. Until this is called img_ is null, so code that
  // uses it has to allow for that.
  void SetImageProcessings(TImageProcessings* p) { img_ = p; }

protected:
  std::unique_ptr<CollectionItem> NewItem() override;
  void Notify(CollectionItem* item, CollectionNotification what) override;

private:
  Tinput_titleset* titleset_;
  TImageProcessings* img_ = nullptr;
};

class Tinput_titleset : public CollectionItem, public ITitlesetNode
{
public:
  explicit Tinput_titleset(Collection* c);
  ~Tinput_titleset() override;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  // Override point for the file type, as GetOutputStreamClass is for outputs; results must derive
  // from Tinput_file, which is how FileSet hands them out.
  virtual std::unique_ptr<Tinput_file> GetFileClass(Collection* c)
  {
    return std::make_unique<Tinput_file>(c);
  }
  virtual std::unique_ptr<Tbase_output_stream> GetOutputStreamClass(Collection* c)
  {
    return std::make_unique<Tbase_output_stream>(c);
  }

  const IProjectDefaults* OwnerProject() const override;
  // There are only two standards here: whatever is not PAL counts as NTSC.
  bool TitlesetIsNtsc() const override { return !Pal(); }
  bool TitlesetBeingRead() const override { return being_read_; }
  // From this call on TitlesetBeingRead answers true, which tells the parts below that related
  // data may still be incomplete. Pair it with EndRead.
  void BeginRead() override { being_read_ = true; }
  // Links the streams to their outputs and applies the audio settings, now that the
  // outputs' inputs and the titleset's standard are known.
  void EndRead(bool complete) override;
  Tinput_titlesets* Project() const;

  void Clear();
  int pass_count() const { return pass_count_; }
  // Folds every value into one or two passes: 0 and -3 become 1, 5 becomes 2.
  void Setpass_count(int v) { pass_count_ = v > 1 ? 2 : 1; }
  EOutputResolutionMode output_resolution() const { return img_processings.Output_resolution(); }
  void Setoutput_resolution(EOutputResolutionMode v);
  bool Pal() const { return img_processings.Pal(); }
  void SetPal(bool v);
  bool Wide() const { return img_processings.Wide(); }
  // The request may not stick: img_processings turns 16:9 back to 4:3 when the frame is 352 wide.
  // Read Wide() afterwards instead of assuming v was taken.
  void SetWide(bool v) { img_processings.SetWide(v); }

  int width() const { return OutputWidth(output_resolution()); }
  int height() const { return OutputHeight(output_resolution(), Pal()); }
  // These sizes ignore the output resolution and follow only the standard. A PAL titleset at
  // ORM_SIF has a height() of 288 but an stt_height() of 576.
  int stt_width() const { return 720; }
  int stt_height() const { return Pal() ? 576 : 480; }
  std::int64_t duration() const;
  std::int64_t output_audio_bitrate() const;
  std::int64_t output_audio_size() const;
  std::int64_t output_stt_bitrate() const;
  std::int64_t output_stt_size() const;
  std::string output_resolution_name() const;
  std::string video_standard_name() const; // in the user's language
  std::string output_video_description() const;

  int input_stream_count() const;
  Tinput_stream* input_stream(int i) const;
  Tinput_stream* video_stream(int i) const;

  bool Enable_by_input(TBase_stream* stream, bool enabled);
  bool Disable_output(Tbase_output_stream* out);
  int fix_stream_uid();
  void apply_title_template(const TMenu_Template& tmpl);
  std::int64_t estimate_menu_duration(const TMenu_Template& tmpl);
  // Chapter buttons from the template's chapter pages.
  bool apply_chapter_template(const TMenu_Template& tmpl);
  void update_text_fit(TTypeSettingList& styles);

  // Null until a customizer is created, so test it before use.
  std::unique_ptr<TChapter_customizer> title_menu;
  // Members are built in this order and destroyed in reverse. output therefore exists before
  // FileSet, whose constructor takes a TTitleset_output pointer, and outlives it, while
  // img_processings is built after FileSet and destroyed before it. Check such pointers before
  // moving a member.
  TTitleset_output output;
  Tinput_files FileSet;
  TChapter_collection Chapters;
  TImageProcessings img_processings;
  TMenu_Customizers snaps;
  std::int64_t menu_duration = 0;
  // Set by loading a project whose file part is gone or changed: the titleset stays (a save
  // keeps it) but cannot be converted until its file is back or the user removes it. Not
  // stored, not copied.
  std::string missing_file;

private:
  int pass_count_ = 1;
  int width_ = 0, height_ = 0; // copied by AssignTo, read by nothing
  bool being_read_ = false;
};

// Root of the tree and also the source of the IProjectDefaults answers. Those getters return the
// public fields as they are at the time of the call, so a change there shows at the next query but
// does not by itself alter values already taken from it.
class Tinput_titlesets : public Collection, public IProjectDefaults
{
public:
  Tinput_titlesets();
  ~Tinput_titlesets() override;
  const PropTable& Props() const override;
  void Assign(const Collection& src) override;
  virtual std::unique_ptr<Tinput_titleset> GetTitlesetClass(Collection* c)
  {
    return std::make_unique<Tinput_titleset>(c);
  }

  // IProjectDefaults
  std::string DefaultAudioLanguage() const override { return default_audio_language; }
  std::string DefaultSubtitleLanguage() const override { return default_subtitle_language; }
  bool NoDts() const override { return No_DTS; }
  e_audio_format AudioFormat() const override { return audio_format; }
  int AudioBoost() const override { return audio_boost; }

  Tinput_titleset* Segment(int i) const { return ItemAs<Tinput_titleset>(i); }
  void ClearProject();
  void SetProject_Name(const std::string& v);
  bool have_subtitles() const;
  int remove_unused();
  void update_text_fit();
  std::int64_t estimate_menu_duration();
  TVideoEncoderPreset Recommended_encoder_preset(std::int64_t size_mb);
  std::int64_t Total_Duration() const;
  std::int64_t Total_non_video_Size() const;
  std::int64_t Max_non_video_Bitrate() const;

  std::string Project_Name;
  std::string menu_template_file;
  // Customizers of the project itself; each titleset has a separate snaps collection of its own.
  TMenu_Customizers snaps{this};
  bool auto_play = false, loop_playback = false, sequential_play = false, direct_tt_play = false;
  bool title_menu_if_need = false, title_menu_return = false;
  TVideoEncoderPreset video_encoder_preset = VEP_AUTOMATIC;
  std::string default_audio_language, default_subtitle_language;
  bool No_DTS = false;
  int audio_boost = 0;
  e_audio_format audio_format = af_automatic;
  std::int64_t target_size_mb = kDvd5TargetMb;
  bool project_name_changed = false;
  TMenu_Template menu_template;

protected:
  // Goes through the virtual GetTitlesetClass, so a derived project gets its own titleset type
  // wherever the collection makes an item.
  std::unique_ptr<CollectionItem> NewItem() override { return GetTitlesetClass(this); }
  void Notify(CollectionItem* item, CollectionNotification what) override;
};

} // namespace qv
