#pragma once
// Orders the encoders' packets by time and releases them one GOP at a time, together with
// the audio and sub-picture packets of its time span, once enough audio has arrived and no
// pending subtitle could still fall into it. Payloads beyond a memory budget go to a spill
// file beside the output.
#include "foundation/file_stream.h"
#include "production/encoded_packet.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// The interleaver could not keep a payload: the spill file refused a write or a read-back.
class EInterleaverError : public EStreamError
{
public:
  using EStreamError::EStreamError;
};

struct TAvPacketContainer
{
  explicit TAvPacketContainer(TEncodedPacket&& packet);

  std::int64_t pts = 0, dts = 0;
  std::int32_t duration = 0;
  std::int64_t vobu_duration = 0;
  std::vector<std::uint8_t> data;
  std::int32_t size = 0;
  int internal_stream_index = 0;
  int allocated_stream_index = 0;
  std::uint8_t dvd_stream_ID = 0;
  std::uint8_t temporal_sequence_number = 0;
  bool IFrame = false;
  std::uint8_t image_Type = 0;
  std::int64_t Duration_since_last_iframe = 0;
  PACKET_TYPE Pkt_Type = PKTT_VIDEO;
  std::shared_ptr<const TMuxMenuButtons> buttons;
  std::uint8_t gop_extra_fields = 0;
  std::uint16_t Vob_ID = 0;
  std::uint8_t Cell_ID = 0;
  std::uint32_t PUOps = 0;
  bool OnHdd = false;
  std::int64_t HddOffset = 0;
};

using TContainerPtr = std::unique_ptr<TAvPacketContainer>;

// Containers in ascending order of (VOB id, DTS, kind, I-frame flag). Audio and sub-picture
// packets are placed by their own time, not by the cell their encoder was in: a packet just
// before a chapter's first picture stays with the cell before it.
class TAvPacketList
{
public:
  bool Sorted = true;
  static bool Less(const TAvPacketContainer& a, const TAvPacketContainer& b);
  // Inserts before the first container that is not smaller; returns its index.
  std::size_t SortedAdd(TContainerPtr c);
  // Whether an equal element exists; index receives the insertion point.
  bool FindDts(const TAvPacketContainer& key, std::size_t& index) const;
  bool FindPts(const TAvPacketContainer& key, std::size_t& index) const { return FindDts(key, index); }
  TAvPacketContainer* LastPacket() const { return Fitems.empty() ? nullptr : Fitems.back().get(); }
  TAvPacketContainer* GetPacket(std::size_t index) const
  {
    return index < Fitems.size() ? Fitems[index].get() : nullptr;
  }
  std::size_t Count() const { return Fitems.size(); }
  bool empty() const { return Fitems.empty(); }
  void Clear() { Fitems.clear(); }
  TContainerPtr PopFront();
  void PushBack(TContainerPtr c) { Fitems.push_back(std::move(c)); }
  std::deque<TContainerPtr>& Items() { return Fitems; }

private:
  std::deque<TContainerPtr> Fitems;
};

class TAvPacketInterleaver
{
public:
  static constexpr std::int64_t kDefaultMemoryLimit = 209715200; // 200 MiB
  static constexpr const char* kSpillFileName = "Muxer.Tmp";

  // TempPath is the folder of the spill file (with or without a trailing slash).
  TAvPacketInterleaver(const std::string& TempPath, const std::vector<TMuxStream>& streams);
  // With a spill stream of the caller's (tests); nothing is deleted at the end.
  TAvPacketInterleaver(std::unique_ptr<TStream> spill, const std::vector<TMuxStream>& streams);
  ~TAvPacketInterleaver();
  TAvPacketInterleaver(const TAvPacketInterleaver&) = delete;
  TAvPacketInterleaver& operator=(const TAvPacketInterleaver&) = delete;

  void SetMemoryLimit(std::int64_t bytes) { FMemoryLimit = bytes; }
  // A title's last unit ends with its last picture: sound that lasts a little past it adds
  // nothing to the title's time. (A menu's still keeps the length of its sound.)
  void SetEndWithPictures(bool on) { FEndWithPictures = on; }

  std::size_t AddPacket(TEncodedPacket&& packet);
  bool have_gop();
  bool Flush();
  void NotifySubtitlePending();
  void NotifySubtitleFinished();
  void clear();

  TAvPacketList& In_gop_list() { return FInGop; }
  std::size_t QueuedCount() const { return FAll.Count(); }
  std::size_t GopCount() const { return FGops.size(); }
  std::int32_t Barrier() const { return FBarrier; }
  std::int64_t InMemoryBytes() const { return FInMemory; }
  const std::string& SpillFileName() const { return FSpillName; }

private:
  void init(const std::vector<TMuxStream>& streams);
  void spill(TAvPacketContainer& c);
  void restore(TAvPacketContainer& c);
  // Moves containers from the front up to (not including) stop; all when stop is null.
  void moveToGop(const TAvPacketContainer* stop);

  std::unique_ptr<TStream> FSpill;
  std::string FSpillName;
  std::int64_t FSpillEnd = 0;
  TAvPacketList FAll;
  std::vector<TAvPacketContainer*> FGops;
  TAvPacketList FInGop;
  std::int64_t FVideoSinceHead = 0;
  std::int32_t FCurrentVob = -1;
  std::int32_t FCurrentCell = -1;
  std::array<bool, 8> FAudioUsed{};
  std::array<std::int64_t, 8> FAudioQueued{};
  std::int64_t FInMemory = 0;
  std::int64_t FMemoryLimit = kDefaultMemoryLimit;
  std::int32_t FBarrier = 0;
  std::int32_t FPendingSubtitles = 0;
  bool FEndWithPictures = false;
};

} // namespace qv
