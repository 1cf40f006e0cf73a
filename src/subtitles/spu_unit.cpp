/*
 * Parses, builds and renders sub-picture units. Loading copies the bytes into an owned buffer,
 * then ParseSequences walks the control area and makes one object per sequence, a view into the
 * unit's bytes with the decoded fields kept beside it. Rendering goes through those objects in
 * order, taking colours and areas from them and pixel data from the unit. The views hold raw
 * pointers, so they must be rebuilt after the buffer is replaced.
 */
#include "subtitles/spu_unit.h"

#include "foundation/file_stream.h"
#include "project/type_settings.h"
#include "subtitles/spu_rle.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

namespace {

// Positions and sizes are held to this frame, which bounds the bitmaps made from coordinates that
// can reach 4095.
constexpr int kFrameWidth = 720, kFrameHeight = 576;
// More areas than this in one unit only come from damaged data; each costs a frame-sized
// bitmap when decoded.
constexpr int kMaxDecodedRects = 64;

} // namespace

// ---- control sequences ----

int TSubPControlHdr::Parse(int a, int unit_size)
{
  AttachAt(a);
  FHdrOffset = a;
  FCh = TControlHeader{};
  FForced = FHaveRect = FHaveColor = FHaveContrast = false;
  // The delay counts units of 1024 ticks of a 90 kHz clock: 88 becomes 1001 ms.
  FCh.TimeMs = Words(0) * 1024 / 90;
  FCh.NextOff = Words(2);
  // A sequence that points to itself is the last and may use the rest of the unit. A next offset
  // before this one gives a negative limit, so no command is read and the size stays 4.
  const int limit = FCh.NextOff == a ? unit_size - a : FCh.NextOff - a;
  const int avail = std::min(limit, GetSize());
  int p = 4;
  while (p < avail) {
    const std::uint8_t cmd = Bytes(p++);
    // Arguments are checked against the bytes left in the buffer; a colour, contrast or area
    // command cut short ends the sequence instead of reading zeros.
    auto has = [&](int n) { return p + n <= GetSize(); };
    bool end = false;
    switch (cmd) {
    case SPU_FSTA_DSP:
      FForced = true;
      [[fallthrough]];
    case SPU_STA_DSP:
      FCh.Command = 1;
      break;
    case SPU_STP_DSP:
      FCh.Command = 2;
      break;
    case SPU_SET_COLOR:
      if (!has(2))
        end = true;
      else
        FCh.Color = Words(p), p += 2, FHaveColor = true;
      break;
    case SPU_SET_CONTR:
      if (!has(2))
        end = true;
      else
        FCh.Contrast = Words(p), p += 2, FHaveContrast = true;
      break;
    case SPU_SET_DAREA:
      if (!has(6)) {
        end = true;
      } else {
        FCh.PicCoord.x1 = Bytes(p) << 4 | Bytes(p + 1) >> 4;
        FCh.PicCoord.x2 = (Bytes(p + 1) & 0xF) << 8 | Bytes(p + 2);
        FCh.PicCoord.y1 = Bytes(p + 3) << 4 | Bytes(p + 4) >> 4;
        FCh.PicCoord.y2 = (Bytes(p + 4) & 0xF) << 8 | Bytes(p + 5);
        p += 6;
      }
      break;
    case SPU_SET_DSPXA:
      if (!has(4))
        end = true;
      else
        FCh.LineOff = {Words(p), Words(p + 2)}, p += 4, FHaveRect = true;
      break;
    case SPU_CHG_COLCON:
      // The length word counts itself, so at least 2 bytes are skipped even when it holds less;
      // the content is not interpreted.
      p += std::max<int>(Words(p), 2);
      break;
    case SPU_CMD_END:
      end = true;
      break;
    default:
      break;
    }
    if (end) break;
  }
  FHdrSize = std::max(p, 4);
  return FHdrSize;
}

// The field keeps the exact milliseconds while the bytes hold a rounded delay, so parsing again
// can give a slightly different time.
void TSubPControlHdr::SetTimeMs(int ms)
{
  FCh.TimeMs = ms;
  SetWords(0, std::uint16_t(MsToSpuDelay(ms)));
}

void TSubPControlHdr::SetNext_Hdr(std::uint16_t offset)
{
  FCh.NextOff = offset;
  SetWords(2, offset);
}

namespace {

// Writes 7 bytes at p and returns the position after them; callers start at 4, behind the time and
// next offset.
int PutStart(TSubPData& d, int p, bool forced, std::uint16_t color, std::uint16_t contrast)
{
  d.SetBytes(p++, forced ? SPU_FSTA_DSP : SPU_STA_DSP);
  d.SetBytes(p++, SPU_SET_COLOR);
  d.SetWords(p, color), p += 2;
  d.SetBytes(p++, SPU_SET_CONTR);
  d.SetWords(p, contrast), p += 2;
  return p;
}

int PutArea(TSubPData& d, int p, const TSpuCoord& c, const TLineOff& lo)
{
  auto c12 = [](int v) { return unsigned(std::clamp(v, 0, 0xFFF)); };
  const unsigned x1 = c12(c.x1), x2 = c12(c.x2), y1 = c12(c.y1), y2 = c12(c.y2);
  d.SetBytes(p++, SPU_SET_DAREA);
  d.SetBytes(p++, std::uint8_t(x1 >> 4));
  d.SetBytes(p++, std::uint8_t((x1 & 0xF) << 4 | x2 >> 8));
  d.SetBytes(p++, std::uint8_t(x2));
  d.SetBytes(p++, std::uint8_t(y1 >> 4));
  d.SetBytes(p++, std::uint8_t((y1 & 0xF) << 4 | y2 >> 8));
  d.SetBytes(p++, std::uint8_t(y2));
  d.SetBytes(p++, SPU_SET_DSPXA);
  d.SetWords(p, lo.Line1Of), p += 2;
  d.SetWords(p, lo.Line2Of), p += 2;
  return p;
}

} // namespace

// Comes to 24 bytes: 4 of header, 7 for the start commands, 12 for the area and 1 to end. The next
// offset is left to SetNext_Hdr, since the caller may need the size returned here to work it out.
int TSubPControlHdr::BuildFirst(const TSpuCoord& coord, const TLineOff& line_off, bool forced,
                                std::uint16_t color, std::uint16_t contrast)
{
  SetTimeMs(0);
  int p = PutStart(*this, 4, forced, color, contrast);
  p = PutArea(*this, p, coord, line_off);
  SetBytes(p++, SPU_CMD_END);
  FCh.Command = 1, FCh.Color = color, FCh.Contrast = contrast, FCh.PicCoord = coord, FCh.LineOff = line_off;
  FForced = forced;
  FHaveColor = FHaveContrast = FHaveRect = true;
  return FHdrSize = p;
}

int TSubPControlHdr::BuildStop()
{
  SetBytes(4, SPU_STP_DSP);
  SetBytes(5, SPU_CMD_END);
  FCh.Command = 2;
  return FHdrSize = 6;
}

int TSubPControlHdr::BuildColorMap(std::uint16_t color, std::uint16_t contrast, bool forced)
{
  const int p = PutStart(*this, 4, forced, color, contrast);
  FCh.Command = 1, FCh.Color = color, FCh.Contrast = contrast;
  FForced = forced;
  FHaveColor = FHaveContrast = true;
  return FHdrSize = p;
}

// ---- the unit ----

TSPUH::TSPUH(std::uint8_t* buffer, int size)
{
  if (buffer) SetData(buffer, size);
}

void TSPUH::ClearUnit()
{
  DCSQTArray.clear();
  FForced = false;
}

void TSPUH::ParseSequences()
{
  DCSQTArray.clear();
  FForced = false;
  const int size = std::min<int>(SPDSZ(), GetSize());
  int off = SP_DCSQT_offset();
  // Sequences are read one after another by their parsed size, not by following the next offsets,
  // so a loop among those has no effect. Parse returns at least 4, which keeps the walk moving
  // forward.
  while (off < size - 5) {
    auto hdr = std::make_unique<TSubPControlHdr>(this);
    off += hdr->Parse(off, size);
    if (hdr->Forced()) FForced = true;
    // The time of a stop sequence becomes the duration; a later stop replaces it.
    if (hdr->CH().Command == 2) FDurationMs = hdr->CH().TimeMs;
    DCSQTArray.push_back(std::move(hdr));
  }
}

int TSPUH::LoadFromBuffer(const std::uint8_t* mem, int size)
{
  ClearUnit();
  if (!mem || size < 4) return 0;
  const int spdsz = mem[0] << 8 | mem[1];
  if (spdsz == 0) return 0;
  // The source may be this unit's own bytes, which the new buffer replaces.
  std::vector<std::uint8_t> copy(mem, mem + std::min(spdsz, size));
  // Passing through size 0 drops the old bytes, so a source shorter than its declared size leaves
  // zeros at the end.
  if (!SetSize(0) || !SetSize(spdsz)) return 0;
  std::memcpy(GetData(), copy.data(), copy.size());
  ParseSequences();
  return spdsz;
}

int TSPUH::LoadFromStream(TStream& s)
{
  ClearUnit();
  std::uint8_t head[4];
  if (s.Read(head, 4) != 4) return 0;
  const int spdsz = head[0] << 8 | head[1];
  if (spdsz < 4) return 0;
  std::vector<std::uint8_t> unit(std::size_t(spdsz), 0);
  std::memcpy(unit.data(), head, 4);
  s.Read(unit.data() + 4, spdsz - 4); // a short unit keeps zeros at its end
  return LoadFromBuffer(unit.data(), spdsz);
}

int TSPUH::NumberOfRects() const
{
  return int(std::count_if(DCSQTArray.begin(), DCSQTArray.end(), [](auto& h) { return h->HaveRect(); }));
}

// Counts the areas in the sequences before i and subtracts one, which gives the index of the last
// area ahead of i, or -1 when there is none.
int TSPUH::GetSP_DCSQT_Rect_Index(int i) const
{
  if (i <= 0) return -1;
  int n = 0;
  for (int k = 0; k < i && k < SP_DCSQT_Count(); ++k)
    if (DCSQTArray[std::size_t(k)]->HaveRect()) ++n;
  return n - 1;
}

int TSPUH::GetLeft(int i) const
{
  return std::clamp(SP_DCSQT(i).CH().PicCoord.x1, 0, kFrameWidth - 1);
}

int TSPUH::GetTop(int i) const
{
  return std::clamp(SP_DCSQT(i).CH().PicCoord.y1, 0, kFrameHeight - 1);
}

int TSPUH::GetWidth(int i) const
{
  const auto& c = SP_DCSQT(i).CH().PicCoord;
  // Coordinates are inclusive, 100 to 149 being 50 wide; a reversed pair counts as 1, so the width
  // never falls to zero.
  return c.x2 < c.x1 ? 1 : std::min(c.x2 - c.x1 + 1, kFrameWidth);
}

int TSPUH::GetHeight(int i) const
{
  const auto& c = SP_DCSQT(i).CH().PicCoord;
  return c.y2 < c.y1 ? 1 : std::min(c.y2 - c.y1 + 1, kFrameHeight);
}

TRect TSPUH::GetBounds() const
{
  TRect r;
  bool first = true;
  for (auto& h : DCSQTArray) {
    if (!h->HaveRect()) continue;
    const auto& c = h->CH().PicCoord;
    if (first) {
      r = {c.x1, c.y1, c.x2, c.y2};
      first = false;
    } else {
      r.Left = std::min(r.Left, c.x1), r.Top = std::min(r.Top, c.y1);
      r.Right = std::max(r.Right, c.x2), r.Bottom = std::max(r.Bottom, c.y2);
    }
  }
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  return r;
}

// Reads the highest bit first from behind the 4-byte header and keeps its place in BitIndex
// between calls: index 10 is bit 5 of byte 5. Bits past the end read as 0.
unsigned TSPUH::GetBits(int n)
{
  unsigned v = 0;
  for (int k = 0; k < n; ++k, ++BitIndex) {
    const int byte = 4 + BitIndex / 8;
    v = v << 1 | ((Bytes(byte) >> (7 - BitIndex % 8)) & 1);
  }
  return v;
}

namespace {

// Default colours as R, G, B, A: transparent, white, black, half-transparent black.
constexpr std::uint8_t kDefaultRgba[4][4] = {
    {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 127}};

std::uint8_t ContrastAlpha(unsigned nibble)
{
  // 15 has to be fully opaque, while 15 * 16 would give 240; 7 gives 112.
  return nibble == 15 ? 255 : std::uint8_t(nibble * 16);
}

// The field data of one area: [start, end) clipped to the pixel data of the unit.
void FieldRange(int offset, int other, int dcsqt, int size, int& end)
{
  // With the fields at 4 and 54 and the sequences at 104, the first field ends at 54 and the
  // second at 104. When the sequences do not lie behind the field, the unit size is the limit.
  end = dcsqt > offset ? dcsqt : size;
  if (other > offset && other < end) end = other;
  end = std::min(end, size);
}

void DecodeArea(const TSubPData& unit, const TControlHeader& ch, int dcsqt, std::uint8_t* pic, int linesize,
                int w, int h)
{
  const int size = std::min<int>(unit.Words(0), unit.GetSize());
  const int top = ch.LineOff.Line1Of, bottom = ch.LineOff.Line2Of;
  int end;
  FieldRange(top, bottom, dcsqt, size, end);
  SpuDecodeField(unit.GetData(), top, end, pic, linesize, w, h, 0);
  FieldRange(bottom, top, dcsqt, size, end);
  SpuDecodeField(unit.GetData(), bottom, end, pic, linesize, w, h, 1);
}

} // namespace

int TSPUH::StoreToAvSubtitle(TAVSubtitle& avs, const TSub_Palette* P)
{
  avs.format = 0;
  avs.end_display_time = avs.start_display_time + std::uint32_t(std::max(FDurationMs, 0));
  // Rectangles the caller already supplied are reused; otherwise one is allocated per area, up to
  // the limit.
  if (avs.num_rects == 0) {
    const int n = std::min(NumberOfRects(), kMaxDecodedRects);
    if (n > 0 && !avs.Alloc_rect(n)) return 0;
  }
  avs.ForceDisplay = false;
  avs.Pal = false;
  if (avs.num_rects == 0) return 0;

  const int dcsqt = SP_DCSQT_offset();
  std::uint32_t cur = 0;
  int decoded = 0;
  for (int i = 0; i < SP_DCSQT_Count() && cur < avs.num_rects; ++i) {
    const TSubPControlHdr& seq = SP_DCSQT(i);
    // The index moves on after a sequence with an area, so colours from a sequence without one go
    // to the next rectangle.
    TAVSubtitleRect& r = *avs.rects[cur];
    if (seq.HaveColor()) {
      auto* pal = static_cast<std::uint8_t*>(av_malloc(16));
      if (pal) {
        std::memcpy(pal, kDefaultRgba, 16);
        for (int j = 0; j < 4; ++j) {
          if (P) {
            const TColor32 c = P->Getcolor((seq.CH().Color >> (4 * j)) & 0xF);
            pal[4 * j] = RedComponent(c), pal[4 * j + 1] = GreenComponent(c),
                    pal[4 * j + 2] = BlueComponent(c);
          }
          if (seq.Havecontrast()) pal[4 * j + 3] = ContrastAlpha((seq.CH().Contrast >> (4 * j)) & 0xF);
        }
        av_freep(&r.data[1]);
        r.data[1] = pal;
        r.linesize[1] = 16;
        r.nb_colors = 4;
      }
    }
    if (!seq.HaveRect()) continue;
    if (seq.Forced()) avs.ForceDisplay = true;
    r.x = GetLeft(i), r.y = GetTop(i), r.w = GetWidth(i), r.h = GetHeight(i);
    r.subt_type = SUBTITLE_BITMAP;
    const int linesize = (r.w + 15) & ~15;
    av_freep(&r.data[0]);
    r.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(linesize) * std::size_t(r.h + 1)));
    if (r.data[0]) {
      r.linesize[0] = linesize;
      DecodeArea(*this, seq.CH(), dcsqt, r.data[0], linesize, r.w, r.h);
      ++decoded;
    } else {
      r.linesize[0] = 0;
    }
    ++cur;
  }
  return decoded;
}

// The bitmap starts at the frame's top left corner, not at the first area, so positions within the
// frame are kept.
int TSPUH::StoreToBitmap(Bitmap32& bmp, const TSub_Palette* P)
{
  const TRect b = GetBounds();
  if (NumberOfRects() == 0) {
    bmp.SetSize(0, 0);
    return 0;
  }
  const int bw = std::min(b.Right + 1, kFrameWidth), bh = std::min(b.Bottom + 1, kFrameHeight);
  bmp.SetSize(bw, bh);
  TColor32 colors[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0x7F000000};
  bool cleared = false;
  int drawn = 0;
  const int dcsqt = SP_DCSQT_offset();
  std::vector<std::uint8_t> pic;
  for (int i = 0; i < SP_DCSQT_Count() && drawn < kMaxDecodedRects; ++i) {
    const TSubPControlHdr& seq = SP_DCSQT(i);
    if (seq.HaveColor() || seq.Havecontrast()) {
      for (int j = 0; j < 4; ++j) {
        // Colours carry over from one sequence to the next, so a sequence that sets just the
        // contrast changes the alpha and keeps the rest.
        TColor32 c = colors[j];
        if (seq.HaveColor() && P)
          c = (c & 0xFF000000) | (P->Getcolor((seq.CH().Color >> (4 * j)) & 0xF) & 0xFFFFFF);
        if (seq.Havecontrast())
          c = (c & 0xFFFFFF) | TColor32(ContrastAlpha((seq.CH().Contrast >> (4 * j)) & 0xF)) << 24;
        colors[j] = c;
      }
    }
    if (!seq.HaveRect()) continue;
    // Clearing waits for the first area so that its colours are in force; the colour of value 3
    // fills the background.
    if (!cleared) bmp.Clear(colors[3]), cleared = true;
    const int x0 = GetLeft(i), y0 = GetTop(i), w = GetWidth(i), h = GetHeight(i);
    pic.assign(std::size_t(w) * std::size_t(h + 1), 0);
    DecodeArea(*this, seq.CH(), dcsqt, pic.data(), w, w, h);
    for (int y = 0; y < h && y0 + y < bh; ++y)
      for (int x = 0; x < w && x0 + x < bw; ++x)
        bmp.SetPixel(x0 + x, y0 + y, colors[pic[std::size_t(y) * std::size_t(w) + std::size_t(x)] & 3]);
    ++drawn;
  }
  return drawn;
}

// Converts to units of 1024/90 ms: 2000 ms gives 176. Negative input gives 0, and anything above
// about 745 seconds is held at 65535, the most a 16-bit delay can carry.
int MsToSpuDelay(int ms)
{
  // The nearest tick to the end: a sub-picture goes off on the frame where its source ends,
  // never a few ticks before it.
  const std::int64_t ticks = (std::int64_t(std::max(ms, 0)) * 90 + 512) / 1024;
  return int(std::min<std::int64_t>(ticks, 0xFFFF));
}

} // namespace qv
