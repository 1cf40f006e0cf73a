/*
 * Queues coded packets in one list sorted by VOB and time, cuts it into units at I-pictures and
 * hands each unit over whole. AddPacket keeps a payload in memory or spills it, inserts the packet
 * into FAll and, when it opens a unit, notes it in FGops and settles the length of the unit
 * before. have_gop or Flush then move the front unit into FInGop, reading spilled payloads back.
 * FGops holds plain pointers to containers that the lists own.
 */
#include "production/packet_interleaver.h"

#include "platform/folder_handle.h"

#include <algorithm>
#include <cstdio>

namespace qv {

TAvPacketContainer::TAvPacketContainer(TEncodedPacket&& packet)
    : pts(packet.pts), dts(packet.dts), duration(packet.duration), data(std::move(packet.data)),
      internal_stream_index(packet.stream_index)
{
  size = static_cast<std::int32_t>(data.size());
  // Without info the defaults stand: video, no I-picture, VOB 0. Such a packet never opens a unit
  // and sorts ahead of packets with a higher VOB id.
  if (!packet.info) return; // a video packet of no picture type
  const auto& i = *packet.info;
  Pkt_Type = i.Pkt_Type;
  dvd_stream_ID = i.dvd_stream_ID;
  Vob_ID = i.Vob_ID;
  Cell_ID = i.Cell_ID;
  switch (Pkt_Type) {
  case PKTT_VIDEO:
    image_Type = i.image_Type;
    IFrame = i.image_Type == 1;
    temporal_sequence_number = i.temporal_sequence_number;
    Duration_since_last_iframe = i.Duration_since_last_iframe;
    gop_extra_fields = i.gop_extra_fields;
    PUOps = i.PUOps;
    break;
  case PKTT_SUBTITLE:
    buttons = i.buttons;
    IFrame = true;
    break;
  case PKTT_AUDIO:
    IFrame = true;
    break;
  }
}

// ---- sorted list ----

bool TAvPacketList::Less(const TAvPacketContainer& a, const TAvPacketContainer& b)
{
  // The VOB id outranks time: VOB 2 at DTS 0 sorts after VOB 1 at DTS 90000.
  if (a.Vob_ID != b.Vob_ID) return a.Vob_ID < b.Vob_ID;
  if (a.dts != b.dts) return a.dts < b.dts;
  if (a.Pkt_Type != b.Pkt_Type) return a.Pkt_Type < b.Pkt_Type;
  return int(a.IFrame) < int(b.IFrame);
}

bool TAvPacketList::FindDts(const TAvPacketContainer& key, std::size_t& index) const
{
  auto it = std::lower_bound(Fitems.begin(), Fitems.end(), key,
                             [](const TContainerPtr& e, const TAvPacketContainer& k) { return Less(*e, k); });
  index = static_cast<std::size_t>(it - Fitems.begin());
  return it != Fitems.end() && !Less(key, **it);
}

std::size_t TAvPacketList::SortedAdd(TContainerPtr c)
{
  if (!Sorted) {
    Fitems.push_back(std::move(c));
    return Fitems.size() - 1;
  }
  std::size_t index = 0;
  FindDts(*c, index);
  Fitems.insert(Fitems.begin() + static_cast<std::ptrdiff_t>(index), std::move(c));
  return index;
}

TContainerPtr TAvPacketList::PopFront()
{
  if (Fitems.empty()) return nullptr;
  TContainerPtr c = std::move(Fitems.front());
  Fitems.pop_front();
  return c;
}

// ---- interleaver ----

TAvPacketInterleaver::TAvPacketInterleaver(const std::string& TempPath,
                                           const std::vector<TMuxStream>& streams)
{
  std::string folder = TempPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  FSpillName = folder + kSpillFileName;
  auto file = std::make_unique<TQelFileStream>(FSpillName, false, GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ, CREATE_ALWAYS);
  if (!file->Opened()) throw EInterleaverError("Cannot create the temporary file \"" + FSpillName + "\"");
  FSpill = std::move(file);
  init(streams);
}

TAvPacketInterleaver::TAvPacketInterleaver(std::unique_ptr<TStream> spill,
                                           const std::vector<TMuxStream>& streams)
    : FSpill(std::move(spill))
{
  init(streams);
}

TAvPacketInterleaver::~TAvPacketInterleaver()
{
  FSpill.reset();
  // Through the output folder's descriptor: never a file of the same name elsewhere.
  if (!FSpillName.empty()) RemoveOutputPath(FSpillName);
}

void TAvPacketInterleaver::init(const std::vector<TMuxStream>& streams)
{
  bool subpictures = false;
  for (const auto& s : streams) {
    // The low three bits of the id pick one of eight slots, so 0x80 and 0x88 share slot 0. A
    // marked slot makes have_gop wait for its sound even before its first packet arrives.
    if (s.kind == PKTT_AUDIO && !s.discarded) FAudioUsed[static_cast<std::size_t>(s.id & 7)] = true;
    subpictures = subpictures || s.kind == PKTT_SUBTITLE;
  }
  // GOPs are held back only for sub-pictures that may come after their pictures; without a
  // sub-picture stream they go as soon as their sound is there, instead of a hundred GOPs
  // (tens of megabytes) later.
  if (!subpictures) FBarrier = -1;
}

void TAvPacketInterleaver::spill(TAvPacketContainer& c)
{
  if (!FSpill) throw EInterleaverError("No temporary file for queued packets");
  // The file only grows: the space of packets read back is not used again. FSpillEnd moves on only
  // after a full write.
  FSpill->Seek(FSpillEnd, soBeginning);
  std::int64_t written = FSpill->Write(c.data.data(), c.size);
  if (written != c.size) {
    // Without its payload the packet could only end up as a damaged VOB.
    const std::string why = FSpill->WriteFailure();
    throw EInterleaverError(why.empty() ? "Cannot write to the temporary file \"" + FSpillName + "\"" : why);
  }
  c.HddOffset = FSpillEnd;
  FSpillEnd += c.size;
  c.data.clear();
  c.data.shrink_to_fit();
  c.OnHdd = true;
}

void TAvPacketInterleaver::restore(TAvPacketContainer& c)
{
  std::int64_t keep = FSpill->Position();
  c.data.resize(static_cast<std::size_t>(c.size));
  FSpill->Seek(c.HddOffset, soBeginning);
  std::int64_t got = FSpill->Read(c.data.data(), c.size);
  FSpill->Seek(keep, soBeginning);
  if (got != c.size) throw EInterleaverError("Cannot read back the temporary file \"" + FSpillName + "\"");
  c.OnHdd = false;
}

std::size_t TAvPacketInterleaver::AddPacket(TEncodedPacket&& packet)
{
  auto owned = std::make_unique<TAvPacketContainer>(std::move(packet));
  TAvPacketContainer& c = *owned;
  // The test looks at the total before this packet, so one payload may pass the limit: with 100
  // bytes allowed and 90 held, 50 more still stay in memory.
  if (FInMemory <= FMemoryLimit)
    FInMemory += c.size;
  else if (c.size > 0)
    spill(c);
  std::size_t index = FAll.SortedAdd(std::move(owned));

  if (c.Pkt_Type == PKTT_VIDEO && c.IFrame) {
    // I-pictures 18000 apart give 18000, not above 32000, then 36000, which opens a unit.
    FVideoSinceHead += c.Duration_since_last_iframe;
    // A new VOB or cell always starts a VOBU: a cell is made of whole VOBUs.
    bool newDomainPart = c.Vob_ID != FCurrentVob || c.Cell_ID != FCurrentCell;
    if (newDomainPart || FVideoSinceHead > 32000) {
      if (!FGops.empty()) {
        TAvPacketContainer* prev = FGops.back();
        // The previous unit ends where this one starts: summed picture durations, each rounded
        // to the tick on its own (fields of a pulldown), can stray a tick from the stamps.
        std::int64_t d = c.dts - prev->dts;
        // Where the DTS does not advance, the summed durations stand in; if they are zero too, the
        // span up to the packet sorted just before this one.
        if (d <= 0) d = FVideoSinceHead;
        if (d == 0 && index > 0) d = FAll.GetPacket(index - 1)->dts - prev->dts;
        prev->vobu_duration = d;
      }
      FGops.push_back(&c);
      FCurrentVob = c.Vob_ID;
      FCurrentCell = c.Cell_ID;
      FVideoSinceHead = 0;
    }
  } else if (c.Pkt_Type == PKTT_AUDIO) {
    auto slot = static_cast<std::size_t>(c.dvd_stream_ID & 7);
    FAudioUsed[slot] = true;
    FAudioQueued[slot] += c.duration;
  }
  return index;
}

void TAvPacketInterleaver::moveToGop(const TAvPacketContainer* stop)
{
  while (!FAll.empty() && FAll.GetPacket(0) != stop) {
    TContainerPtr c = FAll.PopFront();
    // Takes back what AddPacket counted. Spilled payloads never entered FInMemory, so only the
    // others are subtracted from it.
    if (c->Pkt_Type == PKTT_AUDIO) FAudioQueued[c->dvd_stream_ID & 7] -= c->duration;
    if (c->OnHdd)
      restore(*c);
    else
      FInMemory -= c->size;
    FInGop.PushBack(std::move(c));
  }
}

bool TAvPacketInterleaver::have_gop()
{
  std::size_t n = FGops.size();
  // FBarrier is -1 for no hold, 0 for a hold, and above 0 the number of units that may still go.
  // Past 100 units the hold is dropped, though missing sound still stops the release.
  if (!((n >= 6 && FBarrier != 0) || n > 100)) return false;
  if (n > 100) {
    FBarrier = -1;
    FPendingSubtitles = 0;
  }
  std::int64_t need = FGops.front()->vobu_duration;
  for (std::size_t s = 0; s < 8; ++s)
    if (FAudioUsed[s] && FAudioQueued[s] < need) return false;
  FInGop.Clear();
  moveToGop(FGops[1]);
  FGops.erase(FGops.begin());
  if (FBarrier > 0) --FBarrier;
  return true;
}

// Meant for the end of the stream, since it waits for neither sound nor barrier. Each call
// releases one unit; false means that no unit was left.
bool TAvPacketInterleaver::Flush()
{
  FInGop.Clear();
  if (FGops.empty()) return false;
  if (FGops.size() == 1) {
    TAvPacketContainer* head = FGops.front();
    TAvPacketContainer* last = FAll.LastPacket();
    for (std::size_t i = FAll.Count(); FEndWithPictures && i-- > 0;)
      if (FAll.GetPacket(i)->Pkt_Type == PKTT_VIDEO) {
        last = FAll.GetPacket(i);
        break;
      }
    // With a head at 90000, a last picture at 129600 lasting 3600 gives 43200. A last sound packet
    // at 133200 lasting 2880 gives 46080 unless FEndWithPictures is set.
    head->vobu_duration = last->dts + last->duration - head->dts;
    moveToGop(nullptr);
    FGops.clear();
  } else {
    moveToGop(FGops[1]);
    FGops.erase(FGops.begin());
  }
  return true;
}

void TAvPacketInterleaver::NotifySubtitlePending()
{
  // Only the first pending subtitle sets the barrier: with 8 units queued, at most eight may leave
  // before it reaches 0.
  if (FPendingSubtitles == 0) FBarrier = static_cast<std::int32_t>(FGops.size());
  ++FPendingSubtitles;
}

void TAvPacketInterleaver::NotifySubtitleFinished()
{
  // The count is already zero once have_gop has dropped the hold; late calls must not take it
  // below.
  if (FPendingSubtitles <= 0) return;
  if (--FPendingSubtitles == 0) FBarrier = -1;
}

void TAvPacketInterleaver::clear()
{
  FGops.clear();
  FInGop.Clear();
  FCurrentVob = -1;
  FCurrentCell = -1;
  FAudioUsed.fill(false);
  FAudioQueued.fill(0);
  FInMemory = 0;
}

} // namespace qv
