/*
 * Fits subtitle bitmaps to another frame size by copying the nearest source pixel, so scaling
 * never blends palette indexes. The in-place functions work out a new position and size per
 * rectangle and swap its plane; the packet function decodes a unit, scales it into a second
 * subtitle, codes it again and swaps the packet's buffer; the copying function leaves its source
 * alone. Planes come from libavutil's allocator and must be freed with it.
 */
#include "subtitles/subtitle_resize.h"

#include "subtitles/spu_unit.h"
#include "subtitles/sub_picture_colors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv {

namespace {

int RoundEven(float v)
{
  return int(std::nearbyint(v)); // the default rounding mode sends halves to even
}

// Odd values go up by one, below zero as well: 5 gives 6, -3 gives -2.
int RaiseToEven(int v)
{
  return v + (v & 1);
}

bool HasPixels(const TAVSubtitleRect& r)
{
  return r.data[0] && r.w > 0 && r.h > 0 && r.linesize[0] >= r.w;
}

// Scale factors of both axes, or false when the canvases are within 10 % of each other.
bool ScaleFactors(TFrameSize from, TFrameSize to, float& X, float& Y)
{
  if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) return false;
  X = float(to.width) / float(from.width);
  Y = float(to.height) / float(from.height);
  auto near_one = [](float f) { return f >= 0.9f && f <= 1.1f; };
  // One axis out of range is enough: 720x576 to 720x480 gives X = 1 and Y = 0.83, so the picture
  // is rescaled.
  return !(near_one(X) && near_one(Y));
}

// New position and length on one axis, even and inside the target.
void NewSpan(int pos, int len, float f, int target, int& pos2, int& len2)
{
  // The end is scaled rather than the length, so both edges follow the picture. With pos 101, len
  // 50 and f 0.5, 50.5 rounds to 50, the end 75.5 to 76, and the length is 26.
  pos2 = RaiseToEven(RoundEven(float(pos) * f));
  const int end = RoundEven(float(pos + len) * f);
  len2 = RaiseToEven(end - pos2);
  // The larger of the two gives way by 2, which keeps both even. For target 100, pos 60 and len 44
  // become 56 and 44; a length at least as large as the position shrinks instead.
  while (pos2 + len2 > target && (pos2 > 0 || len2 > 0)) {
    if (pos2 > len2)
      pos2 -= 2;
    else
      len2 -= 2;
  }
  len2 = std::max(len2, 0);
}

std::uint8_t* NewPlane(int linesize, int rows)
{
  // Zero-filled, so a spare last row reads as index 0; an empty size gives null, which callers
  // take as no picture.
  if (linesize <= 0 || rows <= 0) return nullptr;
  return static_cast<std::uint8_t*>(av_mallocz(std::size_t(linesize) * std::size_t(rows)));
}

// Replaces the bitmap of r by a w x h picture (one spare row) filled from the old one.
bool ReplaceBitmap(TAVSubtitleRect& r, int x, int y, int w, int h)
{
  if (w <= 0 || h <= 0 || !HasPixels(r)) return false;
  TAVSubtitleRect scaled;
  scaled.w = w, scaled.h = h, scaled.linesize[0] = w;
  scaled.data[0] = NewPlane(w, h + 1);
  if (!scaled.data[0]) return false;
  ResizeRectPixels(r, scaled);
  // The old plane is the source of the copy, so it goes only afterwards; up to here r is
  // unchanged.
  av_freep(&r.data[0]);
  r.data[0] = scaled.data[0];
  r.linesize[0] = w;
  r.x = x, r.y = y, r.w = w, r.h = h;
  scaled.data[0] = nullptr;
  return true;
}

} // namespace

bool ResizeRectPixels(const TAVSubtitleRect& src, TAVSubtitleRect& dst)
{
  if (!HasPixels(src) || !dst.data[0] || dst.w <= 0 || dst.h <= 0 || dst.linesize[0] < dst.w) return false;
  const float ry = float(src.h) / float(dst.h), rx = float(src.w) / float(dst.w);
  const int copy = std::min(dst.w, src.w);
  for (int r = 0; r < dst.h; ++r) {
    // Truncated: growing 4 rows to 8 reads 0, 0, 1, 1, 2, 2, 3, 3. The limit holds the index on
    // the last row should float rounding push it past.
    const int sr = src.h == dst.h ? r : std::min(int(float(r) * ry), src.h - 1);
    const std::uint8_t* s = src.data[0] + std::size_t(sr) * std::size_t(src.linesize[0]);
    std::uint8_t* d = dst.data[0] + std::size_t(r) * std::size_t(dst.linesize[0]);
    if (src.w == dst.w) {
      std::memcpy(d, s, std::size_t(copy));
      continue;
    }
    for (int c = 0; c < dst.w; ++c)
      d[c] = s[std::min(int(float(c) * rx), src.w - 1)];
  }
  return true;
}

bool RescalesBetween(TFrameSize SourceSize, TFrameSize TargetSize)
{
  float X, Y;
  return ScaleFactors(SourceSize, TargetSize, X, Y);
}

bool ScaleAvSubtitle(TAVSubtitle& avs, TFrameSize SourceSize, TFrameSize TargetSize)
{
  float X, Y;
  if (!ScaleFactors(SourceSize, TargetSize, X, Y)) return false;
  bool result = false;
  for (std::uint32_t i = 0; i < avs.num_rects; ++i) {
    if (!avs.rects[i]) continue;
    TAVSubtitleRect& r = *avs.rects[i];
    int x, y, w, h;
    // The new geometry stays in locals: ReplaceBitmap stores it together with the new plane, so a
    // rectangle it turns down keeps its old place and pixels.
    NewSpan(r.x, r.w, X, TargetSize.width, x, w);
    NewSpan(r.y, r.h, Y, TargetSize.height, y, h);
    result = ReplaceBitmap(r, x, y, w, h);
  }
  return result;
}

bool ResizeSpuPacket(AVPacket& pkt, TFrameSize SourceSize, TFrameSize TargetSize, bool Pal)
{
  // Comes before the size tests so that the packet owns its data even when nothing is rescaled.
  if (pkt.size > 0 && av_packet_make_refcounted(&pkt) < 0) return false;
  float X, Y;
  if (!ScaleFactors(SourceSize, TargetSize, X, Y) || !pkt.data || pkt.size <= 0) return false;

  TSPUH spu;
  if (spu.LoadFromBuffer(pkt.data, pkt.size) == 0) return false;
  TAVSubtitle src;
  // A unit without an area (a colour change or a stop) fits any canvas as it is.
  if (spu.StoreToAvSubtitle(src, nullptr) == 0) return false;

  TAVSubtitle dst;
  if (!dst.Alloc_rect(int(src.num_rects))) return false;
  bool result = false;
  for (std::uint32_t i = 0; i < src.num_rects; ++i) {
    const TAVSubtitleRect& s = *src.rects[i];
    TAVSubtitleRect& d = *dst.rects[i];
    NewSpan(s.x, s.w, X, TargetSize.width, d.x, d.w);
    NewSpan(s.y, s.h, Y, TargetSize.height, d.y, d.h);
    d.subt_type = SUBTITLE_BITMAP;
    d.nb_colors = 0;
    d.linesize[0] = d.w;
    d.data[0] = NewPlane(d.w, d.h + 1);
    result = d.data[0] && ResizeRectPixels(s, d);
  }
  dst.format = 0;
  dst.start_display_time = src.start_display_time;
  dst.end_display_time = src.end_display_time;
  dst.ForceDisplay = src.ForceDisplay;
  dst.Pal = Pal;

  const int size = spu.BuildFromAvSubtitle(dst, nullptr);
  // A picture that cannot be coded again (scaled away, or past what a unit addresses) keeps
  // the source unit rather than losing the subtitle.
  if (size <= 0) return false;
  // The new buffer is filled before the old one goes, so a failure up to here leaves the packet's
  // bytes alone. libavcodec expects zeroed padding after the data, which pkt.size does not count.
  AVBufferRef* buf = av_buffer_alloc(std::size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  if (!buf) return false;
  std::memcpy(buf->data, spu.GetData(), std::size_t(size));
  std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_buffer_unref(&pkt.buf);
  pkt.buf = buf;
  pkt.data = buf->data;
  pkt.size = size;
  return result;
}

bool AdaptAvSubtitleToLetterbox(TAVSubtitle& avs, TFrameSize FrameSize)
{
  const int c = FrameSize.height / 2;
  bool result = false;
  for (std::uint32_t i = 0; i < avs.num_rects; ++i) {
    if (!avs.rects[i]) continue;
    TAVSubtitleRect& r = *avs.rects[i];
    // Three quarters of the distance to the centre: for height 576, y 480 is 192 below 288 and
    // moves to 432. A height of 60 becomes 45, raised to 46.
    const int y = RaiseToEven(c - (c - r.y) * 9 / 12);
    const int h = RaiseToEven(r.h * 9 / 12);
    result = ReplaceBitmap(r, r.x, y, r.w, h);
  }
  return result;
}

bool AdaptAvSubtitleToPanScan(TAVSubtitle& avs, TFrameSize FrameSize)
{
  const int W = FrameSize.width, c = W / 2;
  bool result = false;
  for (std::uint32_t i = 0; i < avs.num_rects; ++i) {
    if (!avs.rects[i]) continue;
    TAVSubtitleRect& r = *avs.rects[i];
    result = false;
    if (!HasPixels(r)) continue;
    // Both edges move away from the centre by 4/3, so the picture widens with the video.
    const int left = c - (c - r.x) * 4 / 3, right = c - (c - (r.x + r.w)) * 4 / 3;
    const int x = std::clamp(RaiseToEven(left), 0, std::max(W, 0));
    const int w = std::clamp(RaiseToEven(std::min(right, W) - x), 0, W - x);
    // Nothing of the picture is left inside the frame. With its plane gone and the stride 0,
    // HasPixels turns the rectangle down from now on.
    if (w <= 0 || right <= left) {
      av_freep(&r.data[0]);
      r.linesize[0] = 0;
      r.x = x, r.w = 0;
      continue;
    }
    std::uint8_t* plane = NewPlane(w, r.h + 1);
    if (!plane) continue;
    const int span = right - left;
    for (int row = 0; row < r.h; ++row) {
      const std::uint8_t* s = r.data[0] + std::size_t(row) * std::size_t(r.linesize[0]);
      std::uint8_t* d = plane + std::size_t(row) * std::size_t(w);
      for (int k = 0; k < w; ++k) {
        // Columns are counted from the unclipped left edge, so clipping cuts pixels off instead of
        // squeezing them. W 720, x 60 and width 600 give left -40 and right 760; the first column
        // then reads 40 * 600 / 800 = 30.
        const std::int64_t col = std::int64_t(x + k - left) * r.w / span;
        d[k] = s[std::clamp<std::int64_t>(col, 0, r.w - 1)];
      }
    }
    av_freep(&r.data[0]);
    r.data[0] = plane;
    r.linesize[0] = w;
    r.x = x, r.w = w;
    result = true;
  }
  return result;
}

bool ResizeAvRect(const TAVSubtitleRect& Src, TAVSubtitleRect& Dst)
{
  if (!HasPixels(Src) || !Dst.data[0] || Dst.w <= 0 || Dst.h <= 0 || Dst.linesize[0] < Dst.w) return false;
  const float ry = float(Src.h) / float(Dst.h), rx = float(Src.w) / float(Dst.w);
  for (int r = 0; r < Dst.h; ++r) {
    // Rounded, halves to even: growing 4 rows to 8 reads 0, 0, 1, 2, 2, 2, 3, 3, where the last
    // 3.5 rounds to 4 and is held at 3.
    const int sr = std::min(RoundEven(float(r) * ry), Src.h - 1);
    const std::uint8_t* s = Src.data[0] + std::size_t(sr) * std::size_t(Src.linesize[0]);
    std::uint8_t* d = Dst.data[0] + std::size_t(r) * std::size_t(Dst.linesize[0]);
    if (Src.w == Dst.w) {
      std::memcpy(d, s, std::size_t(Dst.w));
      continue;
    }
    for (int c = 0; c < Dst.w; ++c)
      d[c] = s[std::min(RoundEven(float(c) * rx), Src.w - 1)];
  }
  return true;
}

bool ResizeAvSubtitle(const TAVSubtitle& Src, TFrameSize SourceSize, TAVSubtitle& Dst, int nb_color,
                      TFrameSize TargetSize)
{
  if (SourceSize.width <= 0 || SourceSize.height <= 0 || TargetSize.width <= 0 || TargetSize.height <= 0)
    return false;
  // Dst gets new rectangles before those of Src are read, so they must be two objects. No 10 %
  // threshold applies here: equal canvases still give a full copy.
  if (&Src == &Dst) return false;
  if (!Dst.Alloc_rect(int(Src.num_rects)) || Dst.num_rects != Src.num_rects) return false;
  Dst.format = Src.format;
  Dst.start_display_time = Src.start_display_time;
  Dst.end_display_time = Src.end_display_time;
  Dst.pts = Src.pts;
  Dst.ForceDisplay = Src.ForceDisplay;
  Dst.Pal = Src.Pal;
  const float X = float(TargetSize.width) / float(SourceSize.width);
  const float Y = float(TargetSize.height) / float(SourceSize.height);
  bool reduce = false;
  for (std::uint32_t i = 0; i < Src.num_rects; ++i) {
    if (!Src.rects[i]) continue;
    const TAVSubtitleRect& s = *Src.rects[i];
    TAVSubtitleRect& d = *Dst.rects[i];
    // Unlike in NewSpan, position and size are rounded on their own; they may be odd and are not
    // held inside the target.
    d.x = RoundEven(float(s.x) * X), d.y = RoundEven(float(s.y) * Y);
    d.w = std::max(RoundEven(float(s.w) * X), 0), d.h = std::max(RoundEven(float(s.h) * Y), 0);
    d.subt_type = s.subt_type;
    if (s.data[1] && s.nb_colors > 0) {
      d.data[1] = static_cast<std::uint8_t*>(av_malloc(std::size_t(s.nb_colors) * 4));
      if (!d.data[1]) return false;
      std::memcpy(d.data[1], s.data[1], std::size_t(s.nb_colors) * 4);
      d.linesize[1] = s.nb_colors * 4;
      d.nb_colors = s.nb_colors;
    }
    d.linesize[0] = d.w;
    d.data[0] = NewPlane(d.w, d.h);
    if (d.data[0])
      ResizeAvRect(s, d);
    else
      d.linesize[0] = 0;
    if (d.nb_colors > nb_color) reduce = true;
  }
  // Runs once, after the loop, because the reducer takes the whole subtitle: one rectangle above
  // nb_color sends them all through it. The colours must be parsed before they are reduced, and
  // reduced before the pixels are remapped.
  if (reduce) {
    TSttColorReducer reducer;
    reducer.parse_avsub(Dst);
    reducer.reduce_color(nb_color, true);
    reducer.remap_avsub(Dst);
  }
  return true;
}

} // namespace qv
