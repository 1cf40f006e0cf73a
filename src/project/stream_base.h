#pragma once
// Streams, source files and DVD output streams of a titleset: what a stream is, whether it
// is used, which DVD stream it feeds; the queue model (files one after another at queue
// positions, parallel tracks by queue id); mapping inputs onto output streams; the DVD
// audio format of an output and the audio chain that produces it.
#include "audio/audio_format.h"
#include "project/persistent.h"
#include "project/type_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum EAVFileType : int
{
  AVF_AUDIOVIDEO,
  AVF_VIDEO,
  AVF_AUDIO,
  AVF_SUBTITLE
};
using EAVFileTypes = std::uint32_t; // bit n for value n

const std::vector<std::string>& AVFileTypeNames();
const std::vector<std::string>& AudioFormatNames();

// Media types as the codec library numbers them.
inline constexpr int kMediaVideo = 0, kMediaAudio = 1, kMediaSubtitle = 3;
// Sample formats: 0 u8, 1 s16, 2 s32, 3 float, 4 double.
inline constexpr int kSampleS16 = 1;
inline constexpr int kDtsCoreProfile = 20;

int DvdStreamBase(int media_type);
int DvdStreamLimit(int media_type); // -1: no limit
std::uint32_t ChannelMaskForCount(int channels);

// Disc-wide defaults that new output streams take.
class IProjectDefaults
{
public:
  virtual ~IProjectDefaults() = default;
  virtual std::string DefaultAudioLanguage() const = 0;
  virtual std::string DefaultSubtitleLanguage() const = 0;
  virtual bool NoDts() const = 0;
  virtual e_audio_format AudioFormat() const = 0;
  virtual int AudioBoost() const = 0;
};

// Implemented by the owner of a titleset's collections (the titleset).
class ITitlesetNode
{
public:
  virtual ~ITitlesetNode() = default;
  virtual const IProjectDefaults* OwnerProject() const = 0;
  // NTSC titlesets need an AC-3 or PCM track.
  virtual bool TitlesetIsNtsc() const { return false; }
  // True while the titleset is read from a file: its standard and the links of its streams
  // are not known yet, so its audio settings wait for the end of the read.
  virtual bool TitlesetBeingRead() const { return false; }
};

class TBase_av_file;
class Tbase_output_stream;
class TTitleset_output;

class TBase_stream : public CollectionItem
{
public:
  explicit TBase_stream(Collection* c);
  ~TBase_stream() override;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  void gen_uid();
  bool is_discarded() const
  {
    return Unsupported || Discard || dest_stream_index == 0 || dest_stream_index == 255;
  }
  virtual bool Better_Than(const TBase_stream* other) const;
  TBase_av_file* container() const;
  virtual void Setlanguage(const std::string& v) { language = v; }

  std::uint32_t stream_uid = 0;
  int st_stream_type = 0;
  int st_codec_id = 0; // AVCodecID
  int stream_index = 0;
  int dest_stream_index = 0;
  std::string description;
  std::string language;
  bool Unsupported = false, Discard = false, Copy = false;
  int Channels = 0, Bitrate = 0, SampleRate = 0, Profile = 0, FrameSize = 0;
  std::int64_t delay = 0, Relative_start_time = 0, Relative_end_time = 0;
  bool bad_demux_timing = false;

  int sample_fmt = -1;
  Tbase_output_stream* output_stream = nullptr;
  bool opened = false, need_parsing = false;
};

class TBase_av_file : public CollectionItem
{
public:
  explicit TBase_av_file(Collection* c);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  virtual int base_stream_count() const = 0;
  virtual TBase_stream* base_stream(int i) const = 0;
  int list_all_streams(std::vector<TBase_stream*>& list) const;

  int Queue_Pos() const { return queue_pos_; }
  virtual void SetQueue_Pos(int v) { queue_pos_ = int(std::uint16_t(v)); }
  std::int64_t duration_from_user() const { return duration_user_ > 0 ? duration_user_ : duration_from_file; }
  void Setduration_from_user(std::int64_t v) { duration_user_ = v; }
  std::int64_t pos_start_time() const;

  int Stream_info_count() const;
  TBase_stream* stream_by_info_index(int row) const;
  int Stream_info_type(int row) const;
  virtual std::string getstream_info_value(int type) const;

  std::string file_name;
  EAVFileType av_file_type = AVF_AUDIOVIDEO;
  std::string file_type;
  TTypeSettingList TypeSettings{TSU_SUBTITLE, this};
  int Queue_ID = 0;
  std::int64_t duration_from_file = 0;

private:
  int FixedInfoRows() const;
  int queue_pos_ = 0;
  std::int64_t duration_user_ = 0;
};

class TBase_av_files : public Collection
{
public:
  TBase_av_files(Persistent* owner, TTitleset_output* output) : Collection(owner), output_(output) {}
  void UnregisterOutput() { output_ = nullptr; }
  TTitleset_output* Output() const { return output_; }

  TBase_av_file* av_Files(int i) const { return ItemAs<TBase_av_file>(i); }
  int pos_count() const;
  int id_count() const;
  TBase_av_file* av_file_at_posid(int pos, int id) const;
  bool find_av_file(int id, int pos, TBase_av_file*& file) const;
  int av_file_count_at_pos(int pos) const;
  EAVFileTypes av_file_types_at_pos(int pos) const;
  int list_at_pos(int pos, std::vector<TBase_av_file*>* list, bool sorted) const;
  int list_at_id(int id, std::vector<TBase_av_file*>* list, bool sorted) const;
  int list_stream_at_pos(int pos, std::vector<TBase_stream*>& list) const;
  int list_all_streams(std::vector<TBase_stream*>& list) const;
  int list_ending(std::vector<TBase_av_file*>& list) const;
  std::int64_t duration_at_pos(int pos) const;
  std::int64_t TotalDuration() const;

  bool fix_positions();
  int Swap_Queue_Pos(int old_pos, int new_pos);
  int sync_stream_queue(const TBase_stream* stream);
  bool select_best_video();
  bool map_dvd_output();
  void sync_output();

private:
  TTitleset_output* output_;
};

class Tbase_output_streams;

class Tbase_output_stream : public CollectionItem
{
public:
  explicit Tbase_output_stream(Collection* c) : CollectionItem(c) {}
  ~Tbase_output_stream() override;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  void SetIndex(int new_index) override;

  Tbase_output_streams* Streams() const;
  int media_type() const;
  const IProjectDefaults* owner_DVD() const;
  const ITitlesetNode* owner_titleset() const;

  bool register_input(TBase_stream* stream, int position);
  void Apply_Audio_Settings();
  virtual std::string stream_description() const;
  bool gapless() const;
  int input_sources_count() const;

  void Setlanguage(const std::string& v);
  void Setthumb_label(const std::string& v);
  void Setdefault_stream(bool v);
  void Setaudio_format(e_audio_format v);
  void Setaudio_boost(int v);
  void Setno_dts(bool v);

  std::string thumb_label, thumb_style;
  bool user_thumb = false;
  int st_codec_id = 0; // AVCodecID
  int channels = 0;
  int bit_rate = 0;
  bool default_stream = false;
  bool source_copy = false;
  std::string language;
  e_audio_format audio_format = af_automatic;
  bool no_dts = false;
  int audio_boost = 0;

  int sample_fmt = kSampleS16;
  std::vector<TBase_stream*> input_sources;

private:
  bool TitlesetBeingRead() const;
};

class Tbase_output_streams : public Collection
{
public:
  using ItemFactory = std::function<std::unique_ptr<Tbase_output_stream>(Collection*)>;
  Tbase_output_streams(Persistent* owner, int media_type, ItemFactory factory);
  ~Tbase_output_streams() override;
  void Assign(const Collection& src) override;

  int media_type() const { return media_type_; }
  // Nothing when the media type's limit is reached.
  Tbase_output_stream* AddStream();
  // Index is masked by the media type, so a full DVD id may be given.
  Tbase_output_stream* Streams(int i) const;
  void SetStreams(int i, const Tbase_output_stream& v);
  int default_stream_index() const;
  void Setdefault_stream_index(int v);
  bool Is_Gapless() const;
  void Push_State();
  void Pop_State(bool audio_reset);

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return factory_(this); }

private:
  int media_type_;
  ItemFactory factory_;
  std::unique_ptr<Tbase_output_streams> saved_;
};

class TTitleset_output : public Persistent
{
public:
  TTitleset_output(Persistent* owner, Tbase_output_streams::ItemFactory factory);
  const PropTable& Props() const override;
  void Assign(const TTitleset_output& src);

  Tbase_output_streams* ostreams(int media_type);
  void Clear();
  bool Is_GapLess() const;

  // Sizes of the video inputs, answered by the project's streams.
  using InputSize = std::function<bool(const TBase_stream*, int& w, int& h)>;
  bool is_src_res_constant(const InputSize& size) const;
  bool is_src_res_equal(const InputSize& size, int& w, int& h) const;

  Tbase_output_streams subtitle, audio, video;
};

// Audio chain of one source stream, as a list of named stages with their settings; the
// conversion side builds it with the filter registry through IAudioChainBuilder.
struct AudioStagePlan
{
  std::string filter; // "TAudioformatConverter", "TAudioResampler", ...
  AUDIO_DATA_FORMAT out_format = AD_LINEAR32F;
  std::uint32_t out_mask = 0; // channel mask of the output, 0 when unchanged
  int out_rate = 0;           // 0 when unchanged
  bool own_buffer = true;
  std::vector<std::string> params; // "Class.Prop=value" lines
};
enum AudioReorder : int
{
  REORDER_NONE,
  REORDER_AC3,
  REORDER_DTS,
  REORDER_OGG,
  REORDER_MCI
};
struct AudioChainPlan
{
  std::vector<AudioStagePlan> stages;
  std::uint32_t in_mask = 0;
  AUDIO_DATA_FORMAT in_format = AD_RAWDATA;
  AudioReorder in_reorder = REORDER_NONE;
  int in_rate = 0;
};
struct AudioSourceParams
{
  int sample_rate = 48000;
  int channels = 2;
  int sample_fmt = kSampleS16;
  int codec_id = 0; // AVCodecID
};
AudioChainPlan PlanAudioChain(const Tbase_output_stream& out, const AudioSourceParams& src);
// The chain's format of a codec library sample format (AVSampleFormat); raw is set, and
// AD_RAWDATA answered, for a format the chain cannot read.
AUDIO_DATA_FORMAT AudioFormatCodeForSampleFormat(int sample_fmt, bool& raw);

class IAudioChainBuilder
{
public:
  virtual ~IAudioChainBuilder() = default;
  virtual void Clear() = 0;
  // False when no filter of that name exists.
  virtual bool Append(const AudioStagePlan& stage) = 0;
  virtual void SetInput(const AudioChainPlan& plan) = 0;
  virtual bool Init() = 0;
};
// False when any stage is unknown or the chain does not initialise; the caller must not
// go on with a chain that would deliver no sound.
bool SetupAudioProcessor(const Tbase_output_stream& out, const AudioSourceParams& src,
                         IAudioChainBuilder& chain);

// Random identifiers of streams.
std::uint32_t NewStreamUid();

} // namespace qv
