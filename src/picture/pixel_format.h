#pragma once
// The picture module's pixel formats, colour spaces and blending modes, the table that
// describes each format, and the mapping from FFmpeg's formats.

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qv {

// The order is fixed: every per-format table of the picture module is indexed by it.
enum EPixelFormat : uint8_t
{
  PFMT_UNKNOWN,
  PFMT_YUV420P,
  PFMT_YUV422P,
  PFMT_YUV440P,
  PFMT_YUV444P,
  PFMT_YUV410P,
  PFMT_YUV411P,
  PFMT_NV12,
  PFMT_NV21,
  PFMT_YUYV422,
  PFMT_UYVY422,
  PFMT_UYYVYY411,
  PFMT_AYUV,
  PFMT_YUVJ420P,
  PFMT_YUVJ422P,
  PFMT_YUVJ440P,
  PFMT_YUVJ444P,
  PFMT_YUVJ411P,
  PFMT_YUV16J422P,
  PFMT_YUV16J411P,
  PFMT_ARGB64BE,
  PFMT_ARGB64LE,
  PFMT_RGB48BE,
  PFMT_RGB48LE,
  PFMT_ARGB32,
  PFMT_RGBA32,
  PFMT_ABGR32,
  PFMT_BGRA32,
  PFMT_RGB24,
  PFMT_BGR24,
  PFMT_RGB565BE,
  PFMT_RGB565LE,
  PFMT_RGB555BE,
  PFMT_RGB555LE,
  PFMT_BGR565BE,
  PFMT_BGR565LE,
  PFMT_BGR555BE,
  PFMT_BGR555LE,
  PFMT_RGB8,
  PFMT_RGB4_BYTE,
  PFMT_BGR8,
  PFMT_BGR4_BYTE,
  PFMT_RGB4,
  PFMT_BGR4,
  PFMT_GRAY16BE,
  PFMT_GRAY16LE,
  PFMT_GRAY8,
  PFMT_MONOWHITE,
  PFMT_MONOBLACK,
  PFMT_PAL16,
  PFMT_PAL8,
  PFMT_PAL4,
  PFMT_PAL2,
  PFMT_YUVPAL16,
  PFMT_YUVPAL8,
  PFMT_YUVPAL4,
  PFMT_YUVPAL2,
  PFMT_YUV420P16LE,
  PFMT_YUV420P16BE,
  PFMT_YUV422P16LE,
  PFMT_YUV422P16BE,
  PFMT_YUV444P16LE,
  PFMT_YUV444P16BE,
  PFMT_DXVA2_VLD,
  PFMT_RGB444BE,
  PFMT_RGB444LE,
  PFMT_BGR444BE,
  PFMT_BGR444LE,
  PFMT_Y400A,
  PFMT_BGR48LE,
  PFMT_BGR48BE,
  PFMT_YUV420P9LE,
  PFMT_YUV420P9BE,
  PFMT_YUV420P10LE,
  PFMT_YUV420P10BE,
};

constexpr int PFMT_COUNT = PFMT_YUV420P10BE + 1;

enum EColorSpace : uint8_t
{
  CS_RGB,
  CS_GRAY,
  CS_YUV,  // limited range
  CS_YUVJ, // full range
};

enum EPixelType : uint8_t
{
  PT_PLANAR,
  PT_PACKED,
  PT_PALETTE,
  PT_HW,
};

enum EBlendingMode : uint8_t
{
  BM_ALPHAIGNORE,
  BM_ALPHAMASTER,
  BM_ALPHAOVER,
  BM_ALPHAIN,
  BM_ALPHAOUT,
  BM_ALPHATOP,
  BM_ALPHAXOR,
  BM_ALPHAPLUS,
};

struct TPixelFormatInformation
{
  const char* name;
  const char* desc;
  AVPixelFormat ff_pixfmt; // AV_PIX_FMT_NONE where FFmpeg has no such layout
  uint8_t bpp;             // bits per pixel over all planes (packed/palette: plane 0 only)
  uint8_t nb_channels;
  uint8_t nb_planes; // without the optional separate alpha plane
  int8_t alpha_plane;
  int8_t alpha_bytepos;
  uint8_t cbits; // bits per stored sample (packed < 24 bpp: green field width)
  uint8_t x_chroma_shift;
  uint8_t y_chroma_shift;
  EColorSpace color_space;
  EPixelType pixel_type;
  // Bytes one sample takes in a planar plane: 2 for the 9-, 10- and 16-bit
  // formats (stored as FFmpeg stores them), else 1.
  uint8_t sample_bytes;
};

using PPixelFormatInformation = const TPixelFormatInformation*;

extern const TPixelFormatInformation PixelFormatInfos[PFMT_COUNT];

inline const TPixelFormatInformation& FormatInfo(EPixelFormat f)
{
  return PixelFormatInfos[static_cast<unsigned>(f) < PFMT_COUNT ? f : PFMT_UNKNOWN];
}

// FFmpeg format to ours; PFMT_UNKNOWN for formats without a row.
EPixelFormat AvToPixelFormat(AVPixelFormat fmt);
// As above, but a YUV format flagged full range counts as its YUVJ twin.
EPixelFormat AvToPixelFormat(AVPixelFormat fmt, AVColorRange range);

// The full-range twin of a limited-range planar YUV format (itself when none).
EPixelFormat FullRangeTwin(EPixelFormat f);

inline bool IsYuvFormat(EPixelFormat f)
{
  const auto cs = FormatInfo(f).color_space;
  return cs == CS_YUV || cs == CS_YUVJ;
}

} // namespace qv
