/*
 * Keeps a list of channels whose sample pointers lead either into storage allocated here or into
 * memory that a caller or another TAudioIO provides. Submitted samples are appended behind
 * sample_count_ when storage is owned and otherwise just mapped, after which the PostData handler
 * is called to consume them. Changes of size go through AllocBuffer, which sets the channel
 * pointers anew, so pointers fetched earlier do not survive growth. The format decides the layout:
 * one block per channel when planar, one shared block with stepped channel pointers when
 * interleaved.
 */
#include "audio/audio_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv {

void TAlignedFree::operator()(std::uint8_t* p) const
{
  std::free(p);
}

TAlignedBlock AllocAudioBlock(std::size_t bytes)
{
  // Zero bytes give an empty pointer, which is how AllocBuffer(0) ends up with null channel
  // addresses.
  if (bytes == 0) return {};
  // std::aligned_alloc wants a size that is a multiple of the alignment, so 33 bytes become 64 and
  // 32 stay 32.
  const std::size_t rounded = (bytes + AUDIO_BLOCK_ALIGN - 1) / AUDIO_BLOCK_ALIGN * AUDIO_BLOCK_ALIGN;
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(AUDIO_BLOCK_ALIGN, rounded));
  if (!p) throw std::bad_alloc();
  return TAlignedBlock(p);
}

void TAudioChannelBase::AssignTo(TAudioChannelBase& dst) const
{
  // block_, sample_buffer and sample_offset are left alone because they belong to the target's own
  // storage and layout.
  dst.name = name;
  dst.fdefinition = fdefinition;
}

namespace {

// Copies n samples of `size` bytes between two channels with their own steps.
void CopySamples(const std::uint8_t* src, int src_step, std::uint8_t* dst, int dst_step, int n, int size)
{
  if (n <= 0) return;
  // Tightly packed samples go in one move. It must be memmove, since SetConsumedSamples shifts
  // data down within the same buffer and the ranges can overlap.
  if (src_step == size && dst_step == size) {
    std::memmove(dst, src, static_cast<std::size_t>(n) * static_cast<std::size_t>(size));
    return;
  }
  for (int i = 0; i < n; ++i)
    std::memcpy(dst + static_cast<std::ptrdiff_t>(i) * dst_step,
                src + static_cast<std::ptrdiff_t>(i) * src_step, static_cast<std::size_t>(size));
}

} // namespace

TAudioIO::TAudioIO(void* owner) : owner_(owner) {}

TAudioIO::~TAudioIO()
{
  // During destruction the virtual AllocBuffer resolves to this class's version, so an override in
  // a derived class does not run here.
  set_buffer_size(0);
}

void TAudioIO::set_format(AUDIO_DATA_FORMAT f)
{
  // Owned blocks were sized for the old sample size, so they go before the format changes.
  // Ownership, buffer size and sample count are lost with them, and the caller has to set them up
  // again.
  if (own_buffer_ && f != format_) ReleaseStorage();
  format_ = f;
}

void TAudioIO::set_own_buffer(bool own)
{
  // Taking ownership allocates the size recorded so far, while giving it up frees the storage and
  // sets the size to 0.
  if (own != own_buffer_) AllocBuffer(own ? buffer_size_ : 0);
  // AllocBuffer has just set the flag to n > 0. Setting it again lets an object own a buffer of
  // size 0 that grows with the first submit.
  own_buffer_ = own;
}

void TAudioIO::set_buffer_size(int n)
{
  // Without ownership the number is only recorded, and a later set_own_buffer(true) allocates that
  // much.
  if (own_buffer_ && n != buffer_size_)
    AllocBuffer(n);
  else
    buffer_size_ = n;
}

void TAudioIO::ReleaseStorage()
{
  // Channel descriptions and steps stay; the addresses are nulled so that none of them points into
  // freed blocks.
  for (auto& ch : channels_) {
    ch.block_.reset();
    ch.sample_buffer = nullptr;
  }
  interleaved_block_.reset();
  interleaved_data_ = nullptr;
  own_buffer_ = false;
  buffer_size_ = 0;
  sample_count_ = 0;
}

// Derives each channel's address from its index in the list, so it has to run again after the base
// address, the order or the number of channels changes. With 2-byte stereo samples the channels
// start at bytes 0 and 2, and both step by 4.
void TAudioIO::LayoutInterleaved()
{
  const int ss = sample_size();
  const int step = ss * channel_count();
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    channels_[i].sample_buffer =
        interleaved_data_ ? interleaved_data_ + i * static_cast<std::size_t>(ss) : nullptr;
    channels_[i].sample_offset = step;
  }
}

std::int64_t TAudioIO::buffer_bytesize() const
{
  // The first factor is widened so that the whole product is 64-bit: 8 bytes * 100000000 samples *
  // 8 channels is 6400000000, too much for an int.
  return std::int64_t{sample_size()} * buffer_size_ * channel_count();
}

std::int64_t TAudioIO::sample_bytesize() const
{
  return std::int64_t{sample_size()} * sample_count_ * channel_count();
}

bool TAudioIO::AllocBuffer(int n)
{
  n = std::max(n, 0);
  const std::size_t ss = static_cast<std::size_t>(sample_size());
  // Only owned samples are carried over, limited by the new size, the old size and the count.
  // Growing from 4 to 8 with 3 samples held keeps min(8, 4, 3) = 3.
  const std::size_t keep =
      static_cast<std::size_t>(own_buffer_ ? std::min({n, buffer_size_, sample_count_}) : 0);
  if (planar()) {
    for (auto& ch : channels_) {
      TAlignedBlock block = AllocAudioBlock(static_cast<std::size_t>(n) * ss);
      // The copy comes before the assignment below, which frees the old block.
      if (keep > 0 && ch.block_) std::memcpy(block.get(), ch.block_.get(), keep * ss);
      ch.block_ = std::move(block);
      ch.sample_buffer = ch.block_.get();
      ch.sample_offset = static_cast<int>(ss);
    }
    interleaved_block_.reset();
    interleaved_data_ = nullptr;
  } else {
    const std::size_t frame = ss * channels_.size();
    TAlignedBlock block = AllocAudioBlock(static_cast<std::size_t>(n) * frame);
    if (keep > 0 && interleaved_block_) std::memcpy(block.get(), interleaved_block_.get(), keep * frame);
    interleaved_block_ = std::move(block);
    interleaved_data_ = interleaved_block_.get();
    for (auto& ch : channels_)
      ch.block_.reset();
    LayoutInterleaved();
  }
  // Size, ownership and count are updated last because the value of keep above depends on their
  // old state.
  buffer_size_ = n;
  own_buffer_ = n > 0;
  sample_count_ = std::min(sample_count_, n);
  return n > 0;
}

void TAudioIO::MapBuffer(void* data, int n)
{
  // Owned blocks are freed before the channels are pointed elsewhere. The mapped memory is not
  // copied, so it must stay valid for as long as the channels are used.
  if (own_buffer_) ReleaseStorage();
  auto* bytes = static_cast<std::uint8_t*>(data);
  const int ss = sample_size();
  if (planar()) {
    interleaved_data_ = nullptr;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      // Channel i begins after i full runs of n samples: with 2-byte samples and n = 1024, channel
      // 1 starts at byte 2048.
      channels_[i].sample_buffer =
          bytes ? bytes + i * static_cast<std::size_t>(n) * static_cast<std::size_t>(ss) : nullptr;
      channels_[i].sample_offset = ss;
    }
  } else {
    interleaved_data_ = bytes;
    LayoutInterleaved();
  }
  own_buffer_ = false;
  sample_count_ = n;
}

bool TAudioIO::MapPlanes(std::span<void* const> planes, int n)
{
  // The check precedes every change, so a refused call leaves the current storage or mapping as it
  // was. Surplus planes are ignored.
  if (!planar() || planes.size() < channels_.size()) return false;
  if (own_buffer_) ReleaseStorage();
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    channels_[i].sample_buffer = static_cast<std::uint8_t*>(planes[i]);
    channels_[i].sample_offset = sample_size();
  }
  interleaved_data_ = nullptr;
  sample_count_ = n;
  return true;
}

// Appends to owned storage or maps the caller's block, then raises the event. Samples pile up over
// several calls until the handler consumes them or resets the count.
int TAudioIO::Submit_buffer(void* sender, const void* audio_data, int n_samples)
{
  n_samples = std::max(n_samples, 0);
  if (own_buffer_) {
    // Growth must come before the channel addresses are used below, as it replaces the blocks.
    if (buffer_size_ < sample_count_ + n_samples) set_buffer_size(sample_count_ + n_samples);
    const auto* src = static_cast<const std::uint8_t*>(audio_data);
    const std::size_t ss = static_cast<std::size_t>(sample_size());
    if (src && n_samples > 0) {
      if (planar()) {
        // The source holds its planes back to back, n_samples apart, while each target plane is
        // written from sample_count_ onwards.
        for (std::size_t i = 0; i < channels_.size(); ++i)
          std::memcpy(channels_[i].sample_buffer + static_cast<std::size_t>(sample_count_) * ss,
                      src + i * static_cast<std::size_t>(n_samples) * ss,
                      static_cast<std::size_t>(n_samples) * ss);
      } else {
        const std::size_t frame = ss * channels_.size();
        std::memcpy(interleaved_data_ + static_cast<std::size_t>(sample_count_) * frame, src,
                    static_cast<std::size_t>(n_samples) * frame);
      }
    }
    sample_count_ += n_samples;
  } else {
    // The channel pointers are not const, hence the cast. This call itself writes nothing through
    // them.
    MapBuffer(const_cast<void*>(audio_data), n_samples);
  }
  // Unlike Post, this calls the handler even when no samples are held.
  if (PostData) PostData(sender, *this);
  return n_samples;
}

int TAudioIO::Submit_planes(void* sender, std::span<const void* const> planes, int n_samples)
{
  n_samples = std::max(n_samples, 0);
  // A refused call returns 0 and raises no event.
  if (!planar() || planes.size() < channels_.size()) return 0;
  if (own_buffer_) {
    if (buffer_size_ < sample_count_ + n_samples) set_buffer_size(sample_count_ + n_samples);
    const std::size_t ss = static_cast<std::size_t>(sample_size());
    // Each of the first channel_count() planes has to be readable for n_samples samples.
    if (n_samples > 0)
      for (std::size_t i = 0; i < channels_.size(); ++i)
        std::memcpy(channels_[i].sample_buffer + static_cast<std::size_t>(sample_count_) * ss, planes[i],
                    static_cast<std::size_t>(n_samples) * ss);
    sample_count_ += n_samples;
  } else {
    // MapPlanes takes pointers to non-const data, so the pointer array is rebuilt. It can be
    // temporary because the channels copy the addresses out of it.
    std::vector<void*> mutable_planes(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i)
      mutable_planes[i] = const_cast<void*>(planes[i]);
    MapPlanes(mutable_planes, n_samples);
  }
  if (PostData) PostData(sender, *this);
  return n_samples;
}

// Takes the samples of another TAudioIO, pairing channels by speaker position and not by index, so
// the two may list them in different orders.
void TAudioIO::Submit(void* sender, TAudioIO& src)
{
  const int n = src.sample_count_;
  const int ss = sample_size();
  if (own_buffer_) {
    // Growth is rounded up to a multiple of 8 samples: 1001 new samples reserve 1008, but the
    // count rises by 1001 only.
    const int grow = (std::max(n, 0) + 7) / 8 * 8;
    if (buffer_size_ < sample_count_ + grow) set_buffer_size(sample_count_ + grow);
    if (src.sample_size() == ss && n > 0) {
      for (const auto& sch : src.channels_) {
        TAudioChannelBase* dch = channel_def(sch.fdefinition);
        if (!dch || !sch.sample_buffer) continue;
        // Each side brings its own step, so planar and interleaved objects can be mixed as long as
        // the sample size agrees.
        CopySamples(sch.sample_buffer, sch.sample_offset,
                    dch->sample_buffer + static_cast<std::ptrdiff_t>(sample_count_) * dch->sample_offset,
                    dch->sample_offset, n, ss);
      }
    }
    sample_count_ += std::max(n, 0);
  } else {
    for (const auto& sch : src.channels_) {
      TAudioChannelBase* dch = channel_def(sch.fdefinition);
      if (!dch) continue;
      // Only addresses are taken over. They still point into the source's memory and become stale
      // once the source reallocates or is destroyed.
      dch->sample_buffer = sch.sample_buffer;
      dch->sample_offset = sch.sample_offset;
    }
    interleaved_data_ = src.interleaved_data_;
    sample_count_ = n;
  }
  // The source is emptied before the event, so the handler already sees it as consumed.
  src.sample_count_ = 0;
  Post(sender);
}

void TAudioIO::Post(void* sender)
{
  if (PostData && sample_count_ > 0) PostData(sender, *this);
}

int TAudioIO::FillSamples(int n)
{
  // Mapped memory is never written; the unchanged count is returned then, as it is for n of 0 or
  // less.
  if (!own_buffer_ || n <= 0) return sample_count_;
  if (buffer_size_ < sample_count_ + n) set_buffer_size(sample_count_ + n);
  const int ss = sample_size();
  if (planar()) {
    // Zero bytes are silence for signed integer and floating-point samples.
    for (auto& ch : channels_)
      std::memset(ch.sample_buffer + static_cast<std::size_t>(sample_count_) * static_cast<std::size_t>(ss),
                  0, static_cast<std::size_t>(n) * static_cast<std::size_t>(ss));
  } else {
    const std::size_t frame = static_cast<std::size_t>(ss) * channels_.size();
    std::memset(interleaved_data_ + static_cast<std::size_t>(sample_count_) * frame, 0,
                static_cast<std::size_t>(n) * frame);
  }
  sample_count_ += n;
  return sample_count_;
}

// Drops the first n samples and keeps the rest. With 1024 held and 1000 consumed, the last 24 move
// to the front of owned storage and the count becomes 24.
bool TAudioIO::SetConsumedSamples(int n)
{
  if (n <= 0 || n > sample_count_) return false;
  const int rest = sample_count_ - n;
  const int ss = sample_size();
  if (!own_buffer_) {
    // Mapped memory is not ours to move: step past the consumed samples instead.
    for (auto& ch : channels_)
      if (ch.sample_buffer) ch.sample_buffer += static_cast<std::ptrdiff_t>(n) * ch.sample_offset;
    if (interleaved_data_) interleaved_data_ += static_cast<std::ptrdiff_t>(n) * one_sample_bytesize();
  } else if (planar()) {
    for (auto& ch : channels_)
      CopySamples(ch.sample_buffer + static_cast<std::ptrdiff_t>(n) * ss, ss, ch.sample_buffer, ss, rest, ss);
  } else {
    const int frame = one_sample_bytesize();
    // A whole frame is passed as one sample, which makes the data contiguous and selects the
    // single overlapping move.
    CopySamples(interleaved_data_ + static_cast<std::ptrdiff_t>(n) * frame, frame, interleaved_data_, frame,
                rest, frame);
  }
  sample_count_ = rest;
  return true;
}

std::uint32_t TAudioIO::mask() const
{
  std::uint32_t m = 0;
  // Two channels at the same position share one bit, so the mask can show fewer channels than the
  // list holds.
  for (const auto& ch : channels_)
    m |= SpeakerPosition(ch.fdefinition).mask;
  return m;
}

void TAudioIO::set_mask(std::uint32_t value)
{
  // The existing channels are dropped, and the new ones come in ascending position order whatever
  // the order was before.
  ClearChannels();
  for (int pos = 0; pos < SPEAKER_POSITION_COUNT; ++pos) {
    const std::uint32_t bit = SpeakerPosition(pos).mask;
    if (bit != 0 && (value & bit) != 0) AddChannel(pos);
  }
}

std::uint8_t TAudioIO::CountPositions(std::initializer_list<int> positions) const
{
  int n = 0;
  for (const auto& ch : channels_)
    if (std::find(positions.begin(), positions.end(), ch.fdefinition) != positions.end()) ++n;
  return static_cast<std::uint8_t>(n);
}

std::uint8_t TAudioIO::front_channel_count() const
{
  return CountPositions({SP_FRONT_LEFT, SP_FRONT_RIGHT, SP_FRONT_CENTER});
}
std::uint8_t TAudioIO::side_channel_count() const
{
  return CountPositions({SP_SIDE_LEFT, SP_SIDE_RIGHT});
}
std::uint8_t TAudioIO::back_channel_count() const
{
  return CountPositions({SP_BACK_LEFT, SP_BACK_RIGHT});
}
std::uint8_t TAudioIO::lfe_channel_count() const
{
  return CountPositions({SP_LOW_FREQUENCY});
}

void TAudioIO::set_channel(int index, const TAudioChannelBase& src)
{
  // An index outside the list throws std::out_of_range from at().
  src.AssignTo(channel(index));
}

TAudioChannelBase* TAudioIO::channel_def(int position)
{
  // The first match wins if a position occurs twice. The pointer is good only until channels are
  // added or removed.
  for (auto& ch : channels_)
    if (ch.fdefinition == position) return &ch;
  return nullptr;
}

void TAudioIO::set_channel_def(int position, const TAudioChannelBase& src)
{
  // The position is copied too, so the channel may afterwards be found under a different one.
  if (TAudioChannelBase* ch = channel_def(position)) src.AssignTo(*ch);
}

bool TAudioIO::have_channel(int position) const
{
  return std::any_of(channels_.begin(), channels_.end(),
                     [position](const TAudioChannelBase& ch) { return ch.fdefinition == position; });
}

void TAudioIO::ChannelAdded(TAudioChannelBase& ch)
{
  if (!own_buffer_) {
    if (!planar() && interleaved_data_) LayoutInterleaved();
    return;
  }
  const std::size_t ss = static_cast<std::size_t>(sample_size());
  if (planar()) {
    ch.block_ = AllocAudioBlock(static_cast<std::size_t>(buffer_size_) * ss);
    // Cleared so that the new channel is silent alongside samples the other channels already hold.
    if (ch.block_) std::memset(ch.block_.get(), 0, static_cast<std::size_t>(buffer_size_) * ss);
    ch.sample_buffer = ch.block_.get();
    ch.sample_offset = static_cast<int>(ss);
  } else {
    AllocBuffer(buffer_size_); // the frame grows by one sample
  }
}

TAudioChannelBase& TAudioIO::AddChannel(int position)
{
  TAudioChannelBase ch;
  ch.fdefinition = position;
  ch.name = std::string(SpeakerPosition(position).name);
  channels_.push_back(std::move(ch));
  // The channel has to be in the list first, because the layout code loops over channels_ and
  // counts it.
  ChannelAdded(channels_.back());
  return channels_.back();
}

void TAudioIO::DeleteChannel(int index)
{
  if (index < 0 || index >= channel_count()) return;
  channels_.erase(channels_.begin() + index);
  if (!planar()) {
    if (own_buffer_)
      AllocBuffer(buffer_size_);
    else
      LayoutInterleaved();
  }
}

void TAudioIO::ClearChannels()
{
  // Planar blocks are freed with their channels, but buffer_size_ stays, so channels added later
  // get storage of the same length.
  channels_.clear();
  if (!planar() && own_buffer_) AllocBuffer(buffer_size_);
}

void TAudioIO::AssignChannelMap(const TAudioIO& src)
{
  // Clearing would otherwise wipe the very list that is about to be copied.
  if (&src == this) return;
  ClearChannels();
  for (const auto& sch : src.channels_) {
    TAudioChannelBase& ch = AddChannel(sch.fdefinition);
    // Replaces the name from the position table with the one the source uses.
    sch.AssignTo(ch);
  }
}

void TAudioIO::Assign(const TAudioIO& src)
{
  if (&src == this) return;
  // Read up front because set_format gives up ownership when the format changes.
  const bool was_owning = own_buffer_;
  AssignChannelMap(src);
  name = src.name;
  set_format(src.format_);
  sample_rate = src.sample_rate;
  relation = src.relation;
  if (was_owning) {
    // An owning target keeps owning storage that matches the copied description.
    if (own_buffer_) {
      set_buffer_size(src.buffer_size_);
    } else {
      buffer_size_ = src.buffer_size_;
      set_own_buffer(true);
    }
    sample_count_ = std::min(src.sample_count_, buffer_size_);
  } else {
    buffer_size_ = src.buffer_size_;
    sample_count_ = src.sample_count_;
  }
}

void TAudioIO::Sort(const TAudioIoSortCompare& compare)
{
  // The sort is stable, so channels with equal keys keep their relative order.
  std::stable_sort(
      channels_.begin(), channels_.end(),
      [&compare](const TAudioChannelBase& a, const TAudioChannelBase& b) { return compare(a, b) < 0; });
  // Planar channels carry their addresses along, but interleaved slots are dealt out again by
  // index. The samples themselves do not move.
  if (!planar()) LayoutInterleaved();
}

void TAudioIO::MCI_Reorder()
{
  Sort([](const TAudioChannelBase& a, const TAudioChannelBase& b) { return a.fdefinition - b.fdefinition; });
}

void TAudioIO::AC3_Reorder()
{
  Sort([](const TAudioChannelBase& a, const TAudioChannelBase& b) {
    return int{SpeakerPosition(a.fdefinition).ac3_key} - int{SpeakerPosition(b.fdefinition).ac3_key};
  });
}

void TAudioIO::OGG_Reorder()
{
  Sort([](const TAudioChannelBase& a, const TAudioChannelBase& b) {
    return int{SpeakerPosition(a.fdefinition).vorbis_key} - int{SpeakerPosition(b.fdefinition).vorbis_key};
  });
}

void TAudioIO::Apply_Order(std::span<const int> order)
{
  const std::size_t n = std::min(order.size(), channels_.size());
  // Relabels channels in place without moving any. Surplus entries are ignored, and channels
  // beyond the end of the order keep their labels.
  for (std::size_t i = 0; i < n; ++i) {
    channels_[i].fdefinition = order[i];
    channels_[i].name = std::string(SpeakerPosition(order[i]).name);
  }
  if (!planar()) LayoutInterleaved();
}

} // namespace qv
