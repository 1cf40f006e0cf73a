/*
 * Prepares sub-picture units from two directions. Stored packets are told apart as plain or
 * compressed, inflated, and can then have their display delays shortened at the head or tail.
 * Decoded subtitles, bitmap or text, are first brought into a TAVSubtitle, which EncodeSubPicture
 * scales to the canvas and turns into a unit. Two small helpers settle display times, and the last
 * function discards queued text events. Nothing is kept between calls: results go out through
 * return values and reference parameters, with false, zero or an empty vector when there is no
 * result.
 */
#include "production/transcode_spu.h"

#include <zlib.h>

#include <algorithm>

namespace qv {

// A plain unit starts with its own length as a big-endian word, so a mismatch means compressed.
// Bytes 01 20 declare 288: a 288-byte packet is plain, a 200-byte one is not.
bool SpuPacketIsCompressed(std::span<const std::uint8_t> packet)
{
  if (packet.size() < 2) return false;
  std::size_t declared = std::size_t(packet[0]) << 8 | packet[1];
  return declared != packet.size();
}

bool InflateSpuPacket(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out,
                      std::string& error)
{
  out.assign(SpuInflateBufferSize, 0);
  // The destination length is the buffer's: zlib stops there and reports a buffer error
  // instead of writing past it.
  uLongf length = static_cast<uLongf>(out.size());
  int rc = uncompress(out.data(), &length, packet.data(), static_cast<uLong>(packet.size()));
  if (rc != Z_OK) {
    out.clear();
    error = rc == Z_BUF_ERROR    ? "inflated unit larger than the sub-picture buffer, or truncated data"
            : rc == Z_DATA_ERROR ? "corrupted data"
                                 : "out of memory";
    return false;
  }
  // uncompress has replaced length with the bytes really written, so the unused rest of the buffer
  // is cut off here.
  out.resize(length);
  return true;
}

namespace {

// The offsets of a unit's display control sequences; empty when it is not a well-formed unit.
std::vector<std::size_t> SpuSequences(const std::vector<std::uint8_t>& unit)
{
  const auto word = [&](std::size_t at) { return unsigned(unit[at]) << 8 | unit[at + 1]; };
  // The size test must come first, as word(0) and word(2) read the first four bytes. A unit still
  // compressed fails the length test, so inflate before cutting.
  if (unit.size() < 4 || word(0) != unit.size()) return {};
  std::vector<std::size_t> sequences;
  for (std::size_t at = word(2);;) {
    // Four bytes are needed for the delay and the link to the next sequence. The count limit
    // bounds the walk through a damaged chain.
    if (at + 4 > unit.size() || sequences.size() > 64) return {};
    sequences.push_back(at);
    const std::size_t next = word(at + 2);
    // The last sequence links to itself; a link backwards would loop, so it rejects the unit.
    if (next == at) break;
    if (next < at) return {};
    at = next;
  }
  return sequences;
}

// Every sequence's delay (units of 1024 ticks from the unit's start) becomes what change says.
template <typename Change> bool ChangeSpuDelays(std::vector<std::uint8_t>& unit, Change change)
{
  // The offsets are collected before anything is written, so a malformed unit stays untouched and
  // gives false.
  const std::vector<std::size_t> sequences = SpuSequences(unit);
  for (std::size_t at : sequences) {
    const unsigned delay = unsigned(change(std::int64_t(unsigned(unit[at]) << 8 | unit[at + 1])));
    unit[at] = std::uint8_t(delay >> 8);
    unit[at + 1] = std::uint8_t(delay);
  }
  return !sequences.empty();
}

} // namespace

// Moves the delays earlier by whole 1024-tick steps, stopping at 0. With 90000 ticks the cut is
// 87: a delay of 100 becomes 13, one of 50 becomes 0. Negative ticks change nothing.
bool CutSpuHead(std::vector<std::uint8_t>& unit, std::int64_t ticks)
{
  const std::int64_t cut = std::max<std::int64_t>(ticks, 0) / 1024;
  return ChangeSpuDelays(unit, [&](std::int64_t delay) { return std::max<std::int64_t>(0, delay - cut); });
}

// Caps the delays at the new end, keeping the sequences in place. With 90000 ticks the cap is 87:
// a delay of 100 becomes 87, one of 50 stays.
bool CutSpuTail(std::vector<std::uint8_t>& unit, std::int64_t ticks)
{
  const std::int64_t end = std::max<std::int64_t>(ticks, 0) / 1024;
  return ChangeSpuDelays(unit, [&](std::int64_t delay) { return std::min(delay, end); });
}

} // namespace qv

#include "input/av_input_file.h"
#include "project/type_settings.h"
#include "subtitles/av_subtitle_map.h"
#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/subtitle_resize.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv {

int AvSubtitleFromBitmaps(const AVSubtitle& in, TAVSubtitle& out)
{
  out.init();
  int n = 0;
  for (unsigned i = 0; i < in.num_rects; ++i) {
    const AVSubtitleRect* r = in.rects[i];
    // This test must match the one in the copying loop below, since n sizes the rectangles that k
    // then fills.
    if (r && r->type == ::SUBTITLE_BITMAP && r->w > 0 && r->h > 0 && r->data[0] && r->data[1]) ++n;
  }
  if (n == 0 || !out.Alloc_rect(n)) return 0;
  int k = 0;
  for (unsigned i = 0; i < in.num_rects && k < n; ++i) {
    const AVSubtitleRect* r = in.rects[i];
    if (!(r && r->type == ::SUBTITLE_BITMAP && r->w > 0 && r->h > 0 && r->data[0] && r->data[1])) continue;
    TAVSubtitleRect& d = *out.rects[k++];
    // At least one palette entry is allocated; with no source colours it keeps the zeros from
    // av_mallocz.
    const int colors = std::clamp(r->nb_colors, 1, 256);
    d.data[0] = static_cast<std::uint8_t*>(av_malloc(std::size_t(r->w) * std::size_t(r->h)));
    d.data[1] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(colors) * 4));
    if (!d.data[0] || !d.data[1]) return 0;
    // Copied row by row because source rows may be padded; the copy is packed, with linesize equal
    // to the width.
    for (int y = 0; y < r->h; ++y)
      std::memcpy(d.data[0] + std::size_t(y) * std::size_t(r->w),
                  r->data[0] + std::size_t(y) * std::size_t(r->linesize[0]), std::size_t(r->w));
    for (int c = 0; c < colors && c < r->nb_colors; ++c) {
      std::uint32_t argb;
      std::memcpy(&argb, r->data[1] + 4 * c, 4);
      std::uint8_t* rgba = d.data[1] + 4 * c;
      // The source colour is a native 32-bit ARGB word, the target is bytes in R, G, B, A order:
      // 0x80FF0000 becomes FF 00 00 80.
      rgba[0] = std::uint8_t(argb >> 16);
      rgba[1] = std::uint8_t(argb >> 8);
      rgba[2] = std::uint8_t(argb);
      rgba[3] = std::uint8_t(argb >> 24);
    }
    d.x = r->x;
    d.y = r->y;
    d.w = r->w;
    d.h = r->h;
    d.linesize[0] = r->w;
    d.linesize[1] = colors * 4;
    d.nb_colors = colors;
    d.subt_type = SUBTITLE_BITMAP;
  }
  out.start_display_time = in.start_display_time;
  out.end_display_time = in.end_display_time;
  return n;
}

// Skips eight comma-ended fields, keeping the third as the style; later commas belong to the text.
// "0,0,Default,,0,0,0,,Hello, you" gives "Default" and "Hello, you". With fewer commas it returns
// false, though style may already be set.
bool SplitAssEvent(const char* line, std::string& style, std::string& text)
{
  style.clear();
  text.clear();
  if (!line) return false;
  const char* p = line;
  for (int field = 0; field < 8; ++field) {
    const char* comma = std::strchr(p, ',');
    if (!comma) return false;
    if (field == 2) style.assign(p, comma);
    p = comma + 1;
  }
  text = p;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return true;
}

bool RenderTextSubtitle(const AVSubtitle& in, TTypeSettingList* styles, int width, int height,
                        TAVSubtitle& out)
{
  out.init();
  std::vector<std::pair<std::string, std::string>> events;
  for (unsigned i = 0; i < in.num_rects; ++i) {
    const AVSubtitleRect* r = in.rects[i];
    if (!r) continue;
    std::string style, text;
    if (r->ass && SplitAssEvent(r->ass, style, text))
      events.emplace_back(style, text);
    else if (r->text)
      events.emplace_back(std::string(), r->text);
  }
  if (events.empty()) return false;
  const TTypeSettingEntry* setting = nullptr;
  if (styles) {
    // The first event's style decides the look of the whole subtitle, with the list's default as
    // fallback.
    setting = styles->GetSettingOf(events.front().first);
    if (!setting) setting = styles->GetDefaultSetting();
  }
  TAvSubtitleMap map(setting);
  bool first = true;
  for (const auto& e : events) {
    if (e.second.empty()) continue;
    map.SetText(e.second);
    map.Render(first);
    first = false;
  }
  // first is still true when every event was empty, so there is nothing to build.
  if (first || !map.Build_AvSubtitle(out, width, height)) {
    out.free_rect();
    return false;
  }
  out.start_display_time = in.start_display_time;
  out.end_display_time = in.end_display_time;
  return true;
}

// Times are in milliseconds, current_duration in microseconds. A valid span sets the duration,
// less 32 ms but at least 32: 0 to 2000 gives 1968000. Otherwise start becomes 0 and end comes
// from the duration passed in, or stays as it was if that is not positive.
void SettleDisplayTimes(std::uint32_t& start, std::uint32_t& end, std::int64_t& current_duration)
{
  if (start < end) {
    current_duration = std::max<std::int64_t>(std::int64_t(end) - start - 32, 32) * 1000;
  } else {
    start = 0;
    if (current_duration > 0) end = std::uint32_t(current_duration / 1000);
  }
}

// Keeps an end at least 40 ms after start. Otherwise a longer known duration decides: start 100,
// end 110 and 3000000 microseconds give 3100. Failing that, the picture's area does, capped at 5
// seconds: 100 x 20 gives 400 ms.
std::uint32_t ShortDisplayEnd(std::uint32_t start, std::uint32_t end, std::int64_t duration, int first_w,
                              int first_h)
{
  if (end >= start && end - start >= 40) return end;
  const std::int64_t shown = end >= start ? std::int64_t(end - start) : 0;
  if (duration > shown * 1000) return start + std::uint32_t(duration / 1000);
  return start + std::uint32_t(std::min<std::int64_t>(std::int64_t(first_w) * first_h / 5, 5000));
}

std::vector<std::uint8_t> EncodeSubPicture(TAVSubtitle& avs, int source_w, int source_h, int canvas_w,
                                           int canvas_h, TSub_Palette& palette)
{
  std::vector<std::uint8_t> unit;
  if (avs.num_rects == 0) return unit;
  TSPUH spu;
  int size = 0;
  // An unknown source size is treated like a matching one: the subtitle is encoded unscaled.
  if ((source_w == canvas_w && source_h == canvas_h) || source_w <= 0 || source_h <= 0) {
    size = spu.BuildFromAvSubtitle(avs, &palette);
  } else {
    TAVSubtitle scaled;
    if (!ResizeAvSubtitle(avs, {source_w, source_h}, scaled, 4, {canvas_w, canvas_h})) return unit;
    // The unit is built from scaled, so the times, the forced flag and the palette must be carried
    // over from avs.
    scaled.start_display_time = avs.start_display_time;
    scaled.end_display_time = avs.end_display_time;
    scaled.ForceDisplay = avs.ForceDisplay;
    scaled.Pal = avs.Pal;
    size = spu.BuildFromAvSubtitle(scaled, &palette);
  }
  if (size <= 0 || spu.empty()) return unit;
  const std::uint8_t* data = spu.GetData();
  // Copied out because spu ends with this function while the unit goes to the caller.
  unit.assign(data, data + size);
  return unit;
}

int DropRemainingSubtitleEvents(TAv_input_file& file)
{
  TAbstractSubtitleFile* reader = file.Subtitle_File();
  TSubtitleFrameList* frames = reader ? reader->FrameList() : nullptr;
  if (!frames || !frames->have_remaining_frame()) return 0;
  // Counted before Clear, which empties the list the count comes from.
  const int left = frames->Count() - frames->current_frame_index();
  // The packets already read own their data: the events can go.
  frames->Clear();
  return left;
}

} // namespace qv
