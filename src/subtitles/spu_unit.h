#pragma once
// DVD-Video sub-picture units: a 2-bit, run-length coded, field-interlaced picture with its
// display control sequences. TSPUH reads a unit into decoded subtitle rectangles or a bitmap
// and writes one from either, choosing the four colours and entering them in the title
// set's 16-colour palette.
#include "picture/bitmap32.h"
#include "picture/plane_view.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/spu_data.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TStream;
class TSub_Palette;

// Control commands of a display control sequence.
enum : std::uint8_t
{
  SPU_FSTA_DSP = 0x00, // forced start display
  SPU_STA_DSP = 0x01,
  SPU_STP_DSP = 0x02,
  SPU_SET_COLOR = 0x03,
  SPU_SET_CONTR = 0x04,
  SPU_SET_DAREA = 0x05,
  SPU_SET_DSPXA = 0x06,
  SPU_CHG_COLCON = 0x07,
  SPU_CMD_END = 0xFF,
};

// Display area, inclusive corners.
struct TSpuCoord
{
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Byte offsets of the top (even lines) and bottom (odd lines) field data.
struct TLineOff
{
  std::uint16_t Line1Of = 0, Line2Of = 0;
};

struct TControlHeader
{
  int TimeMs = 0;
  std::uint16_t NextOff = 0;
  std::uint8_t Command = SPU_STA_DSP; // 1 start, 2 stop
  std::uint16_t Color = 0;
  std::uint16_t Contrast = 0xFFF0;
  TSpuCoord PicCoord;
  TLineOff LineOff;
};

// One display control sequence, over its unit's bytes.
class TSubPControlHdr : public TSubPData
{
public:
  explicit TSubPControlHdr(TSubPData* unit) : TSubPData(unit) {}

  const TControlHeader& CH() const { return FCh; }
  int HdrOffset() const { return FHdrOffset; }
  int HdrSize() const { return FHdrSize; }
  bool Forced() const { return FForced; }
  bool HaveRect() const { return FHaveRect; }
  bool HaveColor() const { return FHaveColor; }
  bool Havecontrast() const { return FHaveContrast; }

  // Reads the sequence at offset of a unit of unit_size bytes; the bytes read.
  int Parse(int offset, int unit_size);

  // Also writes the delay word (MsToSpuDelay).
  void SetTimeMs(int ms);
  void SetNext_Hdr(std::uint16_t offset);

  // Bodies written from byte 4 on; each answers the sequence's size in bytes.
  int BuildFirst(const TSpuCoord& coord, const TLineOff& line_off, bool forced, std::uint16_t color,
                 std::uint16_t contrast);
  int BuildStop();
  // Start, colour and contrast commands only, without the end command.
  int BuildColorMap(std::uint16_t color, std::uint16_t contrast, bool forced);

private:
  TControlHeader FCh;
  int FHdrOffset = 0;
  int FHdrSize = 0;
  bool FForced = false, FHaveRect = false, FHaveColor = false, FHaveContrast = false;
};

class TSPUH : public TSubPData
{
public:
  // A unit over an optional borrowed buffer.
  explicit TSPUH(std::uint8_t* buffer = nullptr, int size = 0);

  // Parses a unit (copied); its size, 0 when there is none.
  int LoadFromBuffer(const std::uint8_t* mem, int size);
  // Reads the size word, then the rest of the unit.
  int LoadFromStream(TStream& s);

  // Decodes into rectangles of 8-bit pixel values 0..3 with a 4-entry RGBA palette (R, G, B,
  // A bytes) per colour sequence; the rectangles decoded, 0 when the unit has none.
  int StoreToAvSubtitle(TAVSubtitle& avs, const TSub_Palette* P);
  // Decodes into a bitmap that keeps the areas at their frame position.
  int StoreToBitmap(Bitmap32& bmp, const TSub_Palette* P);

  // Encodes a decoded subtitle; the unit size, 0 when nothing could be drawn.
  int BuildFromAvSubtitle(const TAVSubtitle& avs, TSub_Palette* P);
  int BuildFromBitmap(const Bitmap32& bmp, int aDurationMs, int OffsetX, int OffsetY, bool ForceDisplay,
                      TSub_Palette* P);

  static void FreeAvSubtitle(TAVSubtitle& avs) { avs.free_rect(); }

  // Union of the areas (inclusive corners).
  TRect GetBounds() const;
  int NumberOfRects() const;
  // Area of sequence i clamped to the 720 x 576 frame.
  int GetLeft(int i) const;
  int GetTop(int i) const;
  int GetWidth(int i) const;
  int GetHeight(int i) const;
  int GetSP_DCSQT_Rect_Index(int i) const;
  // The next n bits of the pixel data (from byte 4 on), most significant first.
  unsigned GetBits(int n);
  int BitIndex = 0;

  std::uint16_t SPDSZ() const { return Words(0); }
  std::uint16_t SP_DCSQT_offset() const { return Words(2); }
  int SP_DCSQT_Count() const { return int(DCSQTArray.size()); }
  const TSubPControlHdr& SP_DCSQT(int i) const { return *DCSQTArray.at(std::size_t(i)); }

  bool Forced() const { return FForced; }
  int DurationMs() const { return FDurationMs; }
  void SetDurationMs(int ms) { FDurationMs = ms; }
  // After BuildFromAvSubtitle: no rectangle was coded.
  bool empty() const { return Fempty; }

  // Carried for the menu encoder and the multiplexer; not used here.
  std::uint8_t CellID = 0;
  std::uint16_t VobID = 0;
  std::shared_ptr<const void> Menu_Buttons;

private:
  void ParseSequences();
  void ClearUnit();

  std::vector<std::unique_ptr<TSubPControlHdr>> DCSQTArray;
  bool FForced = false;
  int FDurationMs = 0;
  bool Fempty = true;
};

// Delay of a control sequence for a duration in milliseconds, in units of 1024/90000 s: the
// nearest one, at most 0xFFFF.
int MsToSpuDelay(int ms);

} // namespace qv
