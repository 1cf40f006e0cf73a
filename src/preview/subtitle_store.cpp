/*
 * Unpacks palettised subtitle rectangles to BGRA, draws them over a picture or into a 32-bit
 * surface, and files the holders by stream so that the one covering a time stamp can be found. A
 * holder joins the list of its stream, may get its end later, and is looked up from the newest
 * backwards. Holders, lists and the list of lists each have a mutex of their own; where a
 * container calls into what it contains under its lock, the outer mutex is taken first, and new
 * code must keep that order. Holders are shared pointers, so one in use outlives its removal.
 */
#include "preview/subtitle_store.h"

#include "picture/color_converter.h"
#include "picture/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

bool SubtitleRectToBGRA(const TAVSubtitleRect& rect, TQelPicture& out)
{
  // A line size below the width would let the loop below read into the next row or past the last
  // one, so it is refused together with empty sizes.
  if (rect.empty() || rect.w <= 0 || rect.h <= 0 || rect.linesize[0] < rect.w || rect.nb_colors < 0)
    return false;
  if (!out.alloc(rect.w, rect.h, PFMT_BGRA32, true, false)) return false;
  // The palette holds exactly nb_colors entries of R, G, B, A bytes, as every producer of the
  // record writes them (the codec library's 0xAARRGGBB words are turned into these where its
  // subtitles are taken over); nothing past them is read. Kept here as B, G, R, A pixels.
  const int colors = rect.data[1] ? std::min(rect.nb_colors, 256) : 0;
  // Indices are single bytes, so 256 entries cover them whatever count the record gives. Without a
  // palette plane the count is 0, and the picture comes out fully transparent, still with a true
  // result.
  std::uint8_t palette[256][4] = {};
  for (int i = 0; i < colors; ++i) {
    const std::uint8_t* rgba = rect.data[1] + 4 * i;
    palette[i][0] = rgba[2];
    palette[i][1] = rgba[1];
    palette[i][2] = rgba[0];
    palette[i][3] = rgba[3];
  }
  static constexpr std::uint8_t kTransparent[4] = {0, 0, 0, 0};
  TQelPictureBase& p = out.FPicture;
  for (int y = 0; y < rect.h; ++y) {
    const std::uint8_t* src = rect.data[0] + std::ptrdiff_t(y) * rect.linesize[0];
    std::uint8_t* dst = p.data[0] + std::ptrdiff_t(y) * p.linesize[0];
    // With 4 colours, index 3 copies palette[3] and index 4 gives four zero bytes.
    for (int x = 0; x < rect.w; ++x)
      std::memcpy(dst + 4 * x, src[x] < colors ? palette[src[x]] : kTransparent, 4);
  }
  return true;
}

// ---- holder ----

TThreadSafeSubTTHolder::TThreadSafeSubTTHolder(const TAVSubtitle* src, int render_width, int render_height,
                                               int index, const TGroupTimeStamp& src_ts,
                                               std::int64_t relative_ts, std::int64_t unique_id)
    : Fsource_ts(src_ts), FUid(unique_id), FRelative_ts(relative_ts), FIndex(index),
      Frender_width(render_width), Frender_height(render_height)
{
  // A null src leaves the subtitle empty. The lower limit of 0 keeps a negative result from
  // turning into a huge unsigned size.
  if (src) FMem_size = std::size_t(std::max(src->duplicate(FSubtt), 0));
}

std::uint32_t TThreadSafeSubTTHolder::EndDisplayTime() const
{
  std::lock_guard lock(FLock);
  return FSubtt.end_display_time;
}

// One display-time unit is 10000 stamp units. The cast to 64 bits comes before the multiplication,
// which would wrap in 32 bits from 429497 units on.
std::int64_t TThreadSafeSubTTHolder::Geton_ts() const
{
  std::lock_guard lock(FLock);
  return Fsource_ts.value + std::int64_t(FSubtt.start_display_time) * 10000;
}

// For an open subtitle this is just the kOpenEnd marker scaled up, not a real end, so IsOpenEnded
// has to be asked first.
std::int64_t TThreadSafeSubTTHolder::Getoff_ts() const
{
  std::lock_guard lock(FLock);
  return Fsource_ts.value + std::int64_t(FSubtt.end_display_time) * 10000;
}

int TThreadSafeSubTTHolder::num_rects() const
{
  std::lock_guard lock(FLock);
  return int(FSubtt.num_rects);
}

int TThreadSafeSubTTHolder::Getwidth(int index) const
{
  std::lock_guard lock(FLock);
  if (index < 0 || std::uint32_t(index) >= FSubtt.num_rects || !FSubtt.rects[index]) return 0;
  return FSubtt.rects[index]->w;
}

int TThreadSafeSubTTHolder::Getheight(int index) const
{
  std::lock_guard lock(FLock);
  if (index < 0 || std::uint32_t(index) >= FSubtt.num_rects || !FSubtt.rects[index]) return 0;
  return FSubtt.rects[index]->h;
}

// Right and bottom are exclusive: x 10 with w 20 gives 10 to 30. A bad index or an empty slot
// gives a default rectangle.
TRect TThreadSafeSubTTHolder::BoundsRect(int index) const
{
  std::lock_guard lock(FLock);
  if (index < 0 || std::uint32_t(index) >= FSubtt.num_rects || !FSubtt.rects[index]) return TRect{};
  const TAVSubtitleRect& r = *FSubtt.rects[index];
  return TRect{r.x, r.y, r.x + r.w, r.y + r.h};
}

// Converts pts to display units after the source stamp, dropping the remainder. With a source
// stamp of 1000000, pts 31000000 gives 3000; pts 500000 gives -50, which is raised to the start.
// The upper limit stays one below kOpenEnd, so that a closed subtitle can't read as open again.
void TThreadSafeSubTTHolder::SetEndTime(std::int64_t pts)
{
  std::lock_guard lock(FLock);
  const std::int64_t end = (pts - Fsource_ts.value) / 10000;
  const std::int64_t start = FSubtt.start_display_time;
  FSubtt.end_display_time = std::uint32_t(std::clamp<std::int64_t>(end, start, kOpenEnd - 1));
}

bool TThreadSafeSubTTHolder::IsOpenEnded() const
{
  return EndDisplayTime() == kOpenEnd;
}

// The group decides first, and values are compared only within the same group. Source 1000000 with
// start 100 and end 2000 covers 2000000 to 21000000, both included. FLock must not be held here:
// the helpers called lock it themselves, and a std::mutex can't be taken twice by one thread.
int TThreadSafeSubTTHolder::ts_position(const TGroupTimeStamp& ts) const
{
  if (ts.group < Fsource_ts.group) return -1;
  if (ts.group > Fsource_ts.group) return 1;
  if (ts.value < Geton_ts()) return -1;
  if (IsOpenEnded()) return 0;
  return ts.value > Getoff_ts() ? 1 : 0;
}

void TThreadSafeSubTTHolder::Assign(const TThreadSafeSubTTHolder& src)
{
  // Locking the same mutex twice below would be undefined, so self-assignment leaves early.
  if (&src == this) return;
  // Both mutexes are taken together, so two holders assigned to each other on two threads can't
  // deadlock. The target keeps its own FUid and its render count.
  std::scoped_lock lock(FLock, src.FLock);
  FSubtt.free_rect();
  FMem_size = std::size_t(std::max(src.FSubtt.duplicate(FSubtt), 0));
  FIndex = src.FIndex;
  Fsource_ts = src.Fsource_ts;
  FRelative_ts = src.FRelative_ts;
  Frender_width = src.Frender_width;
  Frender_height = src.Frender_height;
}

bool TThreadSafeSubTTHolder::Render(TQelPictureBase& image, int video_width, int video_height,
                                    const TRect& viewport)
{
  if (!image.data[0]) return false;
  std::lock_guard lock(FLock);
  // A holder made without a render size takes the video size at its first drawing and keeps it for
  // later ones.
  if (Frender_width <= 0 || Frender_height <= 0) {
    Frender_width = video_width;
    Frender_height = video_height;
  }
  if (Frender_width <= 0 || Frender_height <= 0) return false;
  ++FRendered;
  // A render width of 720 in a viewport 1440 wide gives 2, so a rectangle at x 100 with w 50
  // covers 200 to 300, counted from the viewport's left edge.
  const float sx = float(viewport.Width()) / float(Frender_width);
  const float sy = float(viewport.Height()) / float(Frender_height);
  for (std::uint32_t i = 0; i < FSubtt.num_rects; ++i) {
    const TAVSubtitleRect* r = FSubtt.rects[i];
    if (!r) continue;
    TQelPicture pic;
    if (!SubtitleRectToBGRA(*r, pic)) continue;
    pic.FPicture.blend_mode = BM_ALPHAOVER;
    pic.FPicture.main_alpha = 255;
    // Each edge is scaled and rounded by itself instead of adding a rounded width, so rectangles
    // that touch in the source still touch on screen.
    const TRect dest{int(std::lround(r->x * sx)) + viewport.Left, int(std::lround(r->y * sy)) + viewport.Top,
                     int(std::lround((r->x + r->w) * sx)) + viewport.Left,
                     int(std::lround((r->y + r->h) * sy)) + viewport.Top};
    // A rectangle scaled down to nothing is skipped. Skipped rectangles don't change the result,
    // which stays true.
    if (dest.IsEmpty()) continue;
    TQelScaler scaler(pic.FPicture, pic.BoundsRect(), image, dest, SCALER_QEL_FASTLINEAR, 1);
    if (scaler.Initialized()) scaler.scale(nullptr, nullptr);
  }
  return true;
}

bool TThreadSafeSubTTHolder::render_rect(int index, std::uint8_t* bits, int pitch, int surface_format)
{
  std::lock_guard lock(FLock);
  if (!bits || index < 0 || std::uint32_t(index) >= FSubtt.num_rects || !FSubtt.rects[index]) return false;
  if (surface_format != kSurfaceA8R8G8B8 && surface_format != kSurfaceX8R8G8B8 &&
      surface_format != kSurfaceAYUV)
    return false;
  const TAVSubtitleRect& r = *FSubtt.rects[index];
  // The rectangle is drawn unscaled, so a surface row has to hold its whole width at 4 bytes a
  // pixel.
  if (pitch < r.w * 4) return false;
  TQelPicture pic;
  if (!SubtitleRectToBGRA(r, pic)) return false;
  ++FRendered;
  TQelPictureBase surface;
  PlaneView planes;
  planes.data[0] = bits;
  planes.linesize[0] = pitch;
  const EPixelFormat fmt = surface_format == kSurfaceAYUV ? PFMT_AYUV : PFMT_BGRA32;
  surface.MapAvPicture(planes, r.w, r.h, fmt);
  if (fmt == PFMT_BGRA32) {
    // Copied row by row because the surface's pitch and the picture's line size may differ.
    for (int y = 0; y < r.h; ++y)
      std::memcpy(bits + std::ptrdiff_t(y) * pitch,
                  pic.FPicture.data[0] + std::ptrdiff_t(y) * pic.FPicture.linesize[0], std::size_t(r.w) * 4);
    return true;
  }
  const TColorConverterPtr conv = TColorConverters::Converter(PFMT_BGRA32, fmt);
  if (!conv || !conv->Ready()) return false;
  conv->Convert(pic.FPicture, surface, 0, r.h);
  return true;
}

// ---- lists ----

int TSubTTList::Count() const
{
  std::lock_guard lock(FLock);
  return int(FItems.size());
}

ISubttHolder TSubTTList::Get(int index) const
{
  std::lock_guard lock(FLock);
  if (index < 0 || std::size_t(index) >= FItems.size()) return nullptr;
  return FItems[std::size_t(index)];
}

// The caller holds FLock. Returns -1 when no holder has the stamp.
int TSubTTList::findLocked(const TGroupTimeStamp& ts) const
{
  for (int i = int(FItems.size()) - 1; i >= 0; --i)
    if (FItems[std::size_t(i)]->Getsource_ts() == ts) return i;
  return -1;
}

bool TSubTTList::Find(const TGroupTimeStamp& source_ts, int& index) const
{
  std::lock_guard lock(FLock);
  index = findLocked(source_ts);
  return index >= 0;
}

// Nothing is sorted: the holder goes to the end, even when it replaces one in the middle. The
// result is the place the replaced holder had, or -1, not the place of the new one.
int TSubTTList::SortAdd(const ISubttHolder& stt, bool& replaced)
{
  std::lock_guard lock(FLock);
  const int index = findLocked(stt->Getsource_ts());
  replaced = index >= 0;
  if (replaced) FItems.erase(FItems.begin() + index);
  FItems.push_back(stt);
  return index;
}

// Where subtitles overlap, the one added last wins because the search runs backwards. On false,
// subtt is left as it was.
bool TSubTTList::Select(const TGroupTimeStamp& original_pts, ISubttHolder& subtt) const
{
  std::lock_guard lock(FLock);
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->ts_position(original_pts) == 0) {
      subtt = *it;
      return true;
    }
  return false;
}

bool TSubTTList::GetLast(ISubttHolder& subtt) const
{
  std::lock_guard lock(FLock);
  if (FItems.empty()) return false;
  subtt = FItems.back();
  return true;
}

// Compares pointers, so another holder with the same stamp isn't removed.
bool TSubTTList::RemoveItem(const ISubttHolder& item)
{
  std::lock_guard lock(FLock);
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return false;
  FItems.erase(it);
  return true;
}

bool TGlobalSubTTList::GetList(int stream_index, std::shared_ptr<TSubTTList>& list) const
{
  std::lock_guard lock(FLock);
  for (const auto& l : FLists)
    if (l->Getstream_index() == stream_index) {
      list = l;
      return true;
    }
  return false;
}

bool TGlobalSubTTList::Add_subtt(const ISubttHolder& subtt, bool& replaced)
{
  std::shared_ptr<TSubTTList> list;
  {
    // Search and creation share one lock, so two threads can't make two lists for one stream. The
    // shared pointer keeps the list alive after the lock is released, even if Clear runs in
    // between.
    std::lock_guard lock(FLock);
    for (const auto& l : FLists)
      if (l->Getstream_index() == subtt->Getstream_index()) list = l;
    if (!list) FLists.push_back(list = std::make_shared<TSubTTList>(subtt->Getstream_index()));
  }
  list->SortAdd(subtt, replaced);
  return true;
}

// Looks only at the holder added last, so it has to run before the next subtitle of the stream is
// added. False means there was no open one to close.
bool TGlobalSubTTList::Complete_Last(int stream_index, std::int64_t pts)
{
  std::shared_ptr<TSubTTList> list;
  ISubttHolder last;
  if (!GetList(stream_index, list) || !list->GetLast(last) || !last->IsOpenEnded()) return false;
  last->SetEndTime(pts);
  // The end counts as inside, so a subtitle closed at its own start would still cover that one
  // instant if it stayed in the list.
  if (last->Getoff_ts() == last->Geton_ts()) list->RemoveItem(last);
  return true;
}

bool TGlobalSubTTList::Select(int stream_index, const TGroupTimeStamp& original_pts,
                              ISubttHolder& subtt) const
{
  std::shared_ptr<TSubTTList> list;
  return GetList(stream_index, list) && list->Select(original_pts, subtt);
}

void TGlobalSubTTList::Clear()
{
  std::lock_guard lock(FLock);
  FLists.clear();
}

int TGlobalSubTTList::Count() const
{
  std::lock_guard lock(FLock);
  int n = 0;
  for (const auto& l : FLists)
    n += l->Count();
  return n;
}

} // namespace qv
