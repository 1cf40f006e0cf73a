#pragma once
// Bitmap subtitles shown over the playing picture: each posted subtitle is copied into a
// holder and filed per stream. A subtitle whose end is not known stays open until the next
// subtitle of its stream arrives; the picture engine asks for the one covering a picture.
#include "input/ffmpeg_records.h"
#include "picture/picture.h"
#include "subtitles/av_subtitle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// Surface formats a rectangle can be drawn into directly.
inline constexpr int kSurfaceA8R8G8B8 = 21, kSurfaceX8R8G8B8 = 22;
inline constexpr int kSurfaceAYUV = 0x56555941; // 'AYUV'

inline constexpr std::uint32_t kOpenEnd = 0xFFFFFFFFu;

class TThreadSafeSubTTHolder
{
public:
  TThreadSafeSubTTHolder(const TAVSubtitle* src, int render_width, int render_height, int index,
                         const TGroupTimeStamp& src_ts, std::int64_t relative_ts, std::int64_t unique_id);

  int Getstream_index() const { return FIndex; }
  const TGroupTimeStamp& Getsource_ts() const { return Fsource_ts; }
  std::int64_t Getrelative_ts() const { return FRelative_ts; }
  std::int64_t Geton_ts() const;
  std::int64_t Getoff_ts() const;
  std::int64_t GetUID() const { return FUid; }
  int num_rects() const;
  int Getwidth(int index) const;
  int Getheight(int index) const;
  TRect BoundsRect(int index) const;
  int Getrender_width() const { return Frender_width; }
  int Getrender_height() const { return Frender_height; }
  bool GetRendered() const { return FRendered.load() > 0; }
  int RenderCount() const { return FRendered.load(); }
  std::size_t GetMemSize() const { return FMem_size; }
  std::uint32_t EndDisplayTime() const;

  // Closes the subtitle where a later unit starts, never before its own start.
  void SetEndTime(std::int64_t pts);
  bool IsOpenEnded() const;
  // -1 before, +1 after, 0 inside (the end included; an open subtitle has no end).
  int ts_position(const TGroupTimeStamp& ts) const;
  void Assign(const TThreadSafeSubTTHolder& src);

  // Draws every rectangle over a BGRA picture, scaled from the render size into viewport.
  bool Render(TQelPictureBase& image, int video_width, int video_height, const TRect& viewport);
  // One rectangle straight into a 32-bit surface (BGRA or AYUV) of its own size.
  bool render_rect(int index, std::uint8_t* bits, int pitch, int surface_format);

private:
  mutable std::mutex FLock;
  TGroupTimeStamp Fsource_ts;
  std::int64_t FUid = 0, FRelative_ts = 0;
  std::atomic<int> FRendered{0};
  std::size_t FMem_size = 0;
  int FIndex = 0;
  int Frender_width = 0, Frender_height = 0;
  TAVSubtitle FSubtt;
};

using ISubttHolder = std::shared_ptr<TThreadSafeSubTTHolder>;

// A subtitle rectangle (palette entries of R, G, B, A bytes) as straight-alpha BGRA; indices at
// or past the rectangle's own colour count are transparent. False for an empty or malformed
// rectangle.
bool SubtitleRectToBGRA(const TAVSubtitleRect& rect, TQelPicture& out);

class TSubTTList
{
public:
  explicit TSubTTList(int stream_index) : Fstream_index(stream_index) {}
  int Getstream_index() const { return Fstream_index; }
  int Count() const;
  bool Find(const TGroupTimeStamp& source_ts, int& index) const;
  // Appends the holder; one with the same stamp leaves the list first (replaced says so).
  int SortAdd(const ISubttHolder& stt, bool& replaced);
  bool Select(const TGroupTimeStamp& original_pts, ISubttHolder& subtt) const;
  bool GetLast(ISubttHolder& subtt) const;
  bool RemoveItem(const ISubttHolder& item);
  ISubttHolder Get(int index) const;

private:
  int findLocked(const TGroupTimeStamp& ts) const;
  const int Fstream_index;
  mutable std::mutex FLock;
  std::vector<ISubttHolder> FItems;
};

class TGlobalSubTTList
{
public:
  bool GetList(int stream_index, std::shared_ptr<TSubTTList>& list) const;
  bool Add_subtt(const ISubttHolder& subtt, bool& replaced);
  // Closes the stream's open subtitle at pts; a subtitle left with nothing to show goes.
  bool Complete_Last(int stream_index, std::int64_t pts);
  bool Select(int stream_index, const TGroupTimeStamp& original_pts, ISubttHolder& subtt) const;
  void Clear();
  int Count() const;

private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TSubTTList>> FLists;
};

} // namespace qv
