#pragma once
// A described set of audio channels with their samples, owned or mapped onto foreign memory.
#include "audio/audio_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv {

class TAudioIO;

// Storage freed with std::free; blocks come from std::aligned_alloc.
struct TAlignedFree
{
  void operator()(std::uint8_t* p) const;
};
using TAlignedBlock = std::unique_ptr<std::uint8_t[], TAlignedFree>;

// Blocks start on this boundary so that vector code may use aligned loads.
constexpr std::size_t AUDIO_BLOCK_ALIGN = 32;
TAlignedBlock AllocAudioBlock(std::size_t bytes);

class TAudioChannelBase
{
public:
  std::string name;
  int fdefinition = 0;                   // speaker position 0..30
  int sample_offset = 0;                 // bytes from one sample of the channel to the next
  std::uint8_t* sample_buffer = nullptr; // first sample

  // Copies the description only; samples and addresses stay.
  void AssignTo(TAudioChannelBase& dst) const;

private:
  friend class TAudioIO;
  TAlignedBlock block_; // planar storage when the owning TAudioIO allocated it
};

using TPostAudioDataEvent = std::function<void(void* sender, TAudioIO& src)>;
using TAudioIoSortCompare = std::function<int(const TAudioChannelBase& a, const TAudioChannelBase& b)>;

class TAudioIO
{
public:
  explicit TAudioIO(void* owner = nullptr);
  virtual ~TAudioIO();
  TAudioIO(const TAudioIO&) = delete;
  TAudioIO& operator=(const TAudioIO&) = delete;

  void* owner() const { return owner_; }

  std::string name;
  int sample_rate = 0;
  CHANNEL_RELATION relation = CHR_NONE;
  TPostAudioDataEvent PostData;

  AUDIO_DATA_FORMAT format() const { return format_; }
  void set_format(AUDIO_DATA_FORMAT f);
  bool own_buffer() const { return own_buffer_; }
  void set_own_buffer(bool own);
  int buffer_size() const { return buffer_size_; }
  void set_buffer_size(int n);
  int sample_count() const { return sample_count_; }
  void set_sample_count(int n) { sample_count_ = n; }

  std::uint32_t mask() const;
  void set_mask(std::uint32_t mask);
  std::uint8_t front_channel_count() const;
  std::uint8_t side_channel_count() const;
  std::uint8_t back_channel_count() const;
  std::uint8_t lfe_channel_count() const;

  bool planar() const { return IsPlanarFormat(format_); }
  int sample_size() const { return AudioSampleSize(format_); }
  int channel_count() const { return static_cast<int>(channels_.size()); }
  std::int64_t buffer_bytesize() const;
  std::int64_t sample_bytesize() const;
  int one_sample_bytesize() const { return sample_size() * channel_count(); }
  std::uint8_t* interleaved_audio_data() const { return interleaved_data_; }

  TAudioChannelBase& channel(int index) { return channels_.at(static_cast<std::size_t>(index)); }
  const TAudioChannelBase& channel(int index) const { return channels_.at(static_cast<std::size_t>(index)); }
  void set_channel(int index, const TAudioChannelBase& src);
  TAudioChannelBase* channel_def(int position);
  void set_channel_def(int position, const TAudioChannelBase& src);
  bool have_channel(int position) const;

  // Appends a channel at a speaker position (named from the position table).
  TAudioChannelBase& AddChannel(int position);
  void DeleteChannel(int index);
  void ClearChannels();

  // Copies the description (channels, name, format, rate, relation, buffer size, count).
  void Assign(const TAudioIO& src);
  void AssignChannelMap(const TAudioIO& src);

  // (Re)allocates owned storage for n samples per channel, keeping what fits; 0 releases it.
  virtual bool AllocBuffer(int n);
  // Points the channels at caller memory: planar one block per channel after the other.
  virtual void MapBuffer(void* data, int n);
  // Points channel i at planes[i] (a planar format only); false for an interleaved format
  // or too few planes.
  bool MapPlanes(std::span<void* const> planes, int n);

  int Submit_buffer(void* sender, const void* audio_data, int n_samples);
  // Separate channel planes, one per channel in channel order (planar formats only).
  int Submit_planes(void* sender, std::span<const void* const> planes, int n_samples);
  void Submit(void* sender, TAudioIO& src);
  void Post(void* sender);
  int FillSamples(int n);
  bool SetConsumedSamples(int n);

  void Sort(const TAudioIoSortCompare& compare);
  void MCI_Reorder();
  void AC3_Reorder();
  void OGG_Reorder();
  void DTS_Reorder() {}
  void Apply_Order(std::span<const int> order);

  // Channel i as float samples (planar float stages).
  float* float_channel(int index) { return reinterpret_cast<float*>(channel(index).sample_buffer); }

private:
  void ReleaseStorage();
  void LayoutInterleaved();
  void ChannelAdded(TAudioChannelBase& ch);
  std::uint8_t CountPositions(std::initializer_list<int> positions) const;

  void* owner_;
  std::vector<TAudioChannelBase> channels_;
  AUDIO_DATA_FORMAT format_ = AD_RAWDATA;
  bool own_buffer_ = false;
  int buffer_size_ = 0;
  int sample_count_ = 0;
  std::uint8_t* interleaved_data_ = nullptr;
  TAlignedBlock interleaved_block_;
};

} // namespace qv
