#pragma once
// DVD sub-picture packets that some containers store zlib-compressed: recognised by their
// first two bytes (the unit's own big-endian size) disagreeing with the packet size.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

// Room for one inflated sub-picture unit.
inline constexpr std::size_t SpuInflateBufferSize = 55000;

bool SpuPacketIsCompressed(std::span<const std::uint8_t> packet);

// Inflates a compressed packet into out, never past SpuInflateBufferSize bytes. False, with
// a reason in error, when the data is not zlib, is truncated, or would not fit; out is then
// left empty.
bool InflateSpuPacket(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out,
                      std::string& error);

// A unit whose start falls before the title's start shows from there: every display control
// sequence of it comes ticks (90 kHz) sooner, none before the unit's own start. False when the
// unit is not a well-formed one (left as it was).
bool CutSpuHead(std::vector<std::uint8_t>& unit, std::int64_t ticks);
// A unit that shows past the title's end ends there: no display control sequence of it comes
// later than ticks (90 kHz) after its start. False when the unit is not a well-formed one.
bool CutSpuTail(std::vector<std::uint8_t>& unit, std::int64_t ticks);

} // namespace qv

struct AVSubtitle;

namespace qv {

class TAv_input_file;
class TAVSubtitle;
class TTypeSettingList;
class TSub_Palette;

// The bitmaps of a decoder's subtitle as the system's record; FFmpeg's colours (native
// 0xAARRGGBB words) become R, G, B, A bytes. The rectangles copied, 0 when none has pixels.
int AvSubtitleFromBitmaps(const AVSubtitle& in, TAVSubtitle& out);

// The style and the text of an event line of FFmpeg's text decoders
// ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"). False when the line
// has fewer fields.
bool SplitAssEvent(const char* line, std::string& style, std::string& text);

// The text events of a decoder's subtitle drawn with the container's styles (the default
// one when a style is unknown) on a width x height canvas. False when nothing was drawn.
bool RenderTextSubtitle(const AVSubtitle& in, TTypeSettingList* styles, int width, int height,
                        TAVSubtitle& out);

// Display times of a decoded subtitle: a shown time sets the stream's current duration
// (microseconds, 32 ms shorter, at least 32 ms); a subtitle without one takes the current
// duration as its end.
void SettleDisplayTimes(std::uint32_t& start, std::uint32_t& end, std::int64_t& current_duration);

// The end of a subtitle shown for less than 40 ms: its packet's duration when that is
// longer (microseconds), else by its first rectangle's area, at most 5 s.
std::uint32_t ShortDisplayEnd(std::uint32_t start, std::uint32_t end, std::int64_t duration, int first_w,
                              int first_h);

// A DVD sub-picture unit from a decoded subtitle; the subtitle is scaled to the canvas first
// (four colours) when the source frame differs and has a size. The colours go into palette.
// Empty when nothing was drawn.
std::vector<std::uint8_t> EncodeSubPicture(TAVSubtitle& avs, int source_w, int source_h, int canvas_w,
                                           int canvas_h, TSub_Palette& palette);

// Leaves out the events of a subtitle file not read yet, without drawing them: they start
// after the end of the title. The file then reads as ended. The number left out.
int DropRemainingSubtitleEvents(TAv_input_file& file);

} // namespace qv
