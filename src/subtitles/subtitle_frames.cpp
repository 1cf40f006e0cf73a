/*
 * Keeps subtitle frames in time order and hands them to the conversion one packet at a time.
 * SortAdd places each frame through the binary search in Find, Init sorts the list and rewinds it,
 * and every build_avpacket call then renders the current frame and steps on. The list owns its
 * frames, while Fcurrent_frame is a bare pointer into it and has to be dropped before its frame
 * goes.
 */
#include "subtitles/subtitle_frames.h"

#include "picture/bitmap32.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames_dump.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv {

TTypeSettingEntry* TAbstractSubtitleFrame::TypeSetting() const
{
  return FParent ? FParent->TypeSettings.GetUsedSetting(FStyle) : nullptr;
}

TSubIdxSubtitleFrame::~TSubIdxSubtitleFrame()
{
  av_free(FData);
}

// Takes ownership of data, which must come from libav's allocator since it is released with
// av_free. Null data forces the size to 0.
void TSubIdxSubtitleFrame::SetData(std::uint8_t* data, int size)
{
  av_free(FData);
  FData = data;
  FDatasize = data ? size : 0;
}

// Works once per frame: the buffer moves into the packet, so a second call yields an empty packet
// and 0. If wrapping the buffer fails, the frame still owns it.
int TSubIdxSubtitleFrame::RenderDVD(AVPacket* Pkt, bool, TSub_Palette&, Bitmap32*)
{
  if (!Pkt) return 0;
  av_packet_unref(Pkt);
  if (FData && FDatasize > 0) {
    if (av_packet_from_data(Pkt, FData, FDatasize) < 0) return 0;
    FData = nullptr; // the packet owns it now
  }
  const int size = FDatasize;
  Pkt->flags = AV_PKT_FLAG_KEY;
  // Milliseconds become 90 kHz ticks: 1000 ms is 90000.
  Pkt->pts = Pkt->dts = FromMs * 90;
  Pkt->duration = DurationMs * 90;
  Pkt->stream_index = Source_Index;
  Pkt->pos = FFilePos;
  if (FParent) FParent->inc_built();
  FDatasize = 0;
  return size;
}

void TSubtitleFrameList::Clear()
{
  frames_.clear();
  Fcurrent_frame = nullptr;
  FCurrent_Frame_Index = 0;
}

// Finds the first frame not below (FromMs, source_index), which is also the insertion point. With
// frames of one source at 1000, 2000 and 3000, looking for 2000 gives index 1 and true, 2500 gives
// index 2 and false. The list must be ordered by time, then source; Sort ranks queue position
// above both.
bool TSubtitleFrameList::Find(std::int64_t FromMs, int source_index, int& Index) const
{
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const auto& f = *frames_[std::size_t(mid)];
    const bool below = f.FromMs < FromMs || (f.FromMs == FromMs && f.Source_Index < source_index);
    if (below) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (f.FromMs == FromMs && f.Source_Index == source_index) found = true;
    }
  }
  Index = lo;
  return found;
}

// On a duplicate time and source the frame is not moved: the caller still holds it, its file
// counts one more invalid entry, and the index is that of the frame already listed.
int TSubtitleFrameList::SortAdd(std::unique_ptr<TAbstractSubtitleFrame>& aFrame)
{
  if (!aFrame) return -1;
  int index = 0;
  if (Find(aFrame->FromMs, aFrame->Source_Index, index)) {
    if (auto* p = aFrame->Parent()) p->inc_invalid();
    return index;
  }
  frames_.insert(frames_.begin() + index, std::move(aFrame));
  return index;
}

bool TSubtitleFrameList::Owns(const TAbstractSubtitleFrame* f) const
{
  return std::any_of(frames_.begin(), frames_.end(), [f](const auto& p) { return p.get() == f; });
}

void TSubtitleFrameList::Remove(const TAbstractSubtitleFrame* f)
{
  auto it = std::find_if(frames_.begin(), frames_.end(), [f](const auto& p) { return p.get() == f; });
  if (it == frames_.end()) return;
  if (Fcurrent_frame == f) Fcurrent_frame = nullptr;
  frames_.erase(it);
}

void TSubtitleFrameList::Sort()
{
  std::stable_sort(frames_.begin(), frames_.end(), [](const auto& a, const auto& b) {
    // Frames without a parent rank as queue position 0.
    const int qa = a->Parent() ? a->Parent()->Queue_Pos() : 0;
    const int qb = b->Parent() ? b->Parent()->Queue_Pos() : 0;
    if (qa != qb) return qa < qb;
    if (a->FromMs != b->FromMs) return a->FromMs < b->FromMs;
    return a->Source_Index < b->Source_Index;
  });
}

void TSubtitleFrameList::Init()
{
  Sort();
  FCurrent_Frame_Index = 0;
  Fcurrent_frame = frames_.empty() ? nullptr : frames_.front().get();
}

int TSubtitleFrameList::build_avpacket(AVPacket* Pkt, bool Pal, TSub_Palette& P)
{
  if (!Fcurrent_frame) return 0;
  const std::string& dump = SubtitleDumpFolder();
  std::unique_ptr<Bitmap32> bmp = dump.empty() ? nullptr : std::make_unique<Bitmap32>();
  const int size = Fcurrent_frame->RenderDVD(Pkt, Pal, P, bmp.get());
  // The step is taken whatever the size, so a frame that renders nothing cannot hold up the queue.
  ++FCurrent_Frame_Index;
  Fcurrent_frame =
      FCurrent_Frame_Index < Count() ? frames_[std::size_t(FCurrent_Frame_Index)].get() : nullptr;
  if (bmp && bmp->Width() > 0 && bmp->Height() > 0 && Pkt) {
    // An inspection aid: a picture that cannot be written does not stop the conversion.
    std::error_code ec;
    std::filesystem::create_directories(dump, ec);
    char name[96];
    // The index has already advanced, so the first frame is numbered 1; a pts of 90000 is written
    // as 1000.
    std::snprintf(name, sizeof name, "stream%d_Frame%d_PTS%lld.png", Pkt->stream_index, FCurrent_Frame_Index,
                  static_cast<long long>(Pkt->pts / 90));
    SaveAsPng(bmp.get(), (std::filesystem::path(dump) / name).string());
  }
  return size;
}

void TSubtitleFrameList::DetachParents()
{
  for (auto& f : frames_) {
    f->DetachParent();
    // Stacked frames hang from another frame and are not in frames_, so the chain has to be walked
    // to detach them too.
    if (auto* t = dynamic_cast<TTextSubtitleFrame*>(f.get()))
      for (auto* s = t->stacked_frame.get(); s; s = s->stacked_frame.get())
        s->DetachParent();
  }
}

} // namespace qv
