// The table of pixel formats and the mapping from FFmpeg's formats.
#include "picture/pixel_format.h"

namespace qv {

// clang-format off
const TPixelFormatInformation PixelFormatInfos[PFMT_COUNT] = {
    {"unknown", "unknown pixel format", AV_PIX_FMT_NONE, 0, 0, 0, -1, 0, 0, 0, 0, CS_RGB, PT_PLANAR, 1}, // PFMT_UNKNOWN
    {"YUV420P", "planar YUVA 4:2:0, 12bpp, 1 Cr & Cb sample per 2x2 Y samples, optionnal Alpha", AV_PIX_FMT_YUV420P, 12, 3, 3, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 1}, // PFMT_YUV420P
    {"YUV422P", "planar YUVA 4:2:2, 16bpp, 1 Cr & Cb sample per 2x1 Y samples, optionnal Alpha", AV_PIX_FMT_YUV422P, 16, 3, 3, 3, 0, 8, 1, 0, CS_YUV, PT_PLANAR, 1}, // PFMT_YUV422P
    {"YUV440P", "planar YUVA 4:4:0, 16bpp, 1 Cr & Cb sample per 1x2 Y samples, optionnal Alpha", AV_PIX_FMT_YUV440P, 16, 3, 3, 3, 0, 8, 0, 1, CS_YUV, PT_PLANAR, 1}, // PFMT_YUV440P
    {"YUV444P", "planar YUVA 4:4:4, 24bpp, 1 Cr & Cb sample per 1x1 Y samples, optionnal Alpha", AV_PIX_FMT_YUV444P, 24, 3, 3, 3, 0, 8, 0, 0, CS_YUV, PT_PLANAR, 1}, // PFMT_YUV444P
    {"YUV410P", "planar YUVA 4:1:0, 9bpp, 1 Cr & Cb sample per 4x4 Y samples, optionnal Alpha", AV_PIX_FMT_YUV410P, 9, 3, 3, 3, 0, 8, 2, 2, CS_YUV, PT_PLANAR, 1}, // PFMT_YUV410P
    {"YUV411P", "planar YUVA 4:1:1, 12bpp, 1 Cr & Cb sample per 4x1 Y samples, optionnal Alpha", AV_PIX_FMT_YUV411P, 12, 3, 3, 3, 0, 8, 2, 0, CS_YUV, PT_PLANAR, 1}, // PFMT_YUV411P
    {"YUV420 NV12", "planar YUVA 4:2:0, 12bpp, 1 plane for Y and 1 for UV, optionnal Alpha", AV_PIX_FMT_NV12, 12, 3, 2, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 1}, // PFMT_NV12
    {"YUV420 NV21", "planar YUVA 4:2:0, 12bpp, 1 plane for Y and 1 for VU, optionnal Alpha", AV_PIX_FMT_NV21, 12, 3, 2, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 1}, // PFMT_NV21
    {"YUYV422", "packed YUVA 4:2:2, 16bpp, Y0 Cb Y1 Cr, Optionnal Alpha", AV_PIX_FMT_YUYV422, 16, 3, 1, 3, 0, 8, 1, 0, CS_YUV, PT_PACKED, 1}, // PFMT_YUYV422
    {"UYVY422", "packed YUVA 4:2:2, 16bpp, Cb Y0 Cr Y1, Optionnal Alpha", AV_PIX_FMT_UYVY422, 16, 3, 1, 3, 0, 8, 1, 0, CS_YUV, PT_PACKED, 1}, // PFMT_UYVY422
    {"UYYVYY411", "packed YUVA 4:1:1, 12bpp, Cb Y0 Y1 Cr Y2 Y3, Optionnal Alpha", AV_PIX_FMT_UYYVYY411, 12, 3, 1, 3, 0, 8, 2, 0, CS_YUV, PT_PACKED, 1}, // PFMT_UYYVYY411
    {"AYUV", "packed AYUV 4:4:4,   32bpp, AA Y0 Cb Cr", AV_PIX_FMT_NONE, 32, 4, 1, 0, 0, 8, 0, 0, CS_YUV, PT_PACKED, 1}, // PFMT_AYUV
    {"YUVJ420P", "planar YUVA 4:2:0, 12bpp, full scale (JPEG), 1 U & V sample per 2x2 Y samples", AV_PIX_FMT_YUVJ420P, 12, 3, 3, 3, 0, 8, 1, 1, CS_YUVJ, PT_PLANAR, 1}, // PFMT_YUVJ420P
    {"YUVJ422P", "planar YUVA 4:2:2, 16bpp, full scale (JPEG), 1 U & V sample per 2x1 Y samples", AV_PIX_FMT_YUVJ422P, 16, 3, 3, 3, 0, 8, 1, 0, CS_YUVJ, PT_PLANAR, 1}, // PFMT_YUVJ422P
    {"YUVJ440P", "planar YUVA 4:4:0, 16bpp, full scale (JPEG), 1 U & V sample per 1x2 Y samples", AV_PIX_FMT_YUVJ440P, 16, 3, 3, 3, 0, 8, 0, 1, CS_YUVJ, PT_PLANAR, 1}, // PFMT_YUVJ440P
    {"YUVJ444P", "planar YUVA 4:4:4, 24bpp, full scale (JPEG), 1 U & V sample per 1x1 Y samples", AV_PIX_FMT_YUVJ444P, 24, 3, 3, 3, 0, 8, 0, 0, CS_YUVJ, PT_PLANAR, 1}, // PFMT_YUVJ444P
    {"YUVJ411P", "planar YUVA 4:1:1, 12bpp, full scale (JPEG), 1 U & V sample per 4x1 Y samples", AV_PIX_FMT_YUVJ411P, 12, 3, 3, 3, 0, 8, 2, 0, CS_YUVJ, PT_PLANAR, 1}, // PFMT_YUVJ411P
    {"YUV16J422P", "planar YUVA 4:2:2, 32bpp, full scale, 16 bits per sample", AV_PIX_FMT_NONE, 24, 3, 3, 3, 0, 16, 1, 0, CS_YUVJ, PT_PLANAR, 2}, // PFMT_YUV16J422P
    {"YUV16J411P", "planar YUVA 4:1:1, 24bpp, full scale, 16 bits per sample", AV_PIX_FMT_NONE, 20, 3, 3, 3, 0, 16, 2, 0, CS_YUVJ, PT_PLANAR, 2}, // PFMT_YUV16J411P
    {"ARGB64BE", "packed ARGB 16:16:16:16, 64bpp, big-endian", AV_PIX_FMT_NONE, 64, 4, 1, 0, 0, 16, 0, 0, CS_RGB, PT_PACKED, 2}, // PFMT_ARGB64BE
    {"ARGB64LE", "packed ARGB 16:16:16:16, 64bpp, little-endian", AV_PIX_FMT_NONE, 64, 4, 1, 0, 0, 16, 0, 0, CS_RGB, PT_PACKED, 2}, // PFMT_ARGB64LE
    {"RGB48BE", "packed RGB 16:16:16, 48bpp, big-endian", AV_PIX_FMT_RGB48BE, 48, 3, 1, 3, 0, 16, 0, 0, CS_RGB, PT_PACKED, 2}, // PFMT_RGB48BE
    {"RGB48LE", "packed RGB 16:16:16, 48bpp, little-endian", AV_PIX_FMT_RGB48LE, 48, 3, 1, 3, 0, 16, 0, 0, CS_RGB, PT_PACKED, 2}, // PFMT_RGB48LE
    {"ARGB32", "packed ARGB 8:8:8:8, 32bpp, A R G B  A R G B ...", AV_PIX_FMT_ARGB, 32, 4, 1, 0, 0, 8, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_ARGB32
    {"RGBA32", "packed RGBA 8:8:8:8, 32bpp, R G B A  R G B A ...", AV_PIX_FMT_RGBA, 32, 4, 1, 0, 3, 8, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGBA32
    {"ABGR32", "packed ABGR 8:8:8:8, 32bpp, A B G R  A B G R ...", AV_PIX_FMT_ABGR, 32, 4, 1, 0, 0, 8, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_ABGR32
    {"BGRA32", "packed BGRA 8:8:8:8, 32bpp, B G R A  B G R A ...", AV_PIX_FMT_BGRA, 32, 4, 1, 0, 3, 8, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGRA32
    {"RGB24", "packed RGB 8:8:8, 24bpp, R G B  R G B ...", AV_PIX_FMT_RGB24, 24, 3, 1, 3, 0, 8, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB24
    {"BGR24", "packed RGB 8:8:8, 24bpp, B G R  B G R ...", AV_PIX_FMT_BGR24, 24, 3, 1, 3, 0, 8, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR24
    {"RGB565BE", "packed RGB 5:6:5, 16bpp, (msb) 5R 6G 5B (lsb), big-endian", AV_PIX_FMT_RGB565BE, 16, 3, 1, 3, 0, 6, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB565BE
    {"RGB565LE", "packed RGB 5:6:5, 16bpp, (msb) 5R 6G 5B (lsb), little-endian", AV_PIX_FMT_RGB565LE, 16, 3, 1, 3, 0, 6, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB565LE
    {"RGB555BE", "packed RGB 5:5:5, 16bpp, (msb) 1X 5R 5G 5B (lsb), big-endian", AV_PIX_FMT_RGB555BE, 16, 3, 1, 3, 0, 5, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB555BE
    {"RGB555LE", "packed RGB 5:5:5, 16bpp, (msb) 1X 5R 5G 5B (lsb), little-endian", AV_PIX_FMT_RGB555LE, 16, 3, 1, 3, 0, 5, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB555LE
    {"BGR565BE", "packed BGR 5:6:5, 16bpp, (msb) 5B 6G 5R (lsb), big-endian", AV_PIX_FMT_BGR565BE, 16, 3, 1, 3, 0, 6, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR565BE
    {"BGR565LE", "packed BGR 5:6:5, 16bpp, (msb) 5B 6G 5R (lsb), little-endian", AV_PIX_FMT_BGR565LE, 16, 3, 1, 3, 0, 6, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR565LE
    {"BGR555BE", "packed BGR 5:5:5, 16bpp, (msb) 1X 5B 5G 5R (lsb), big-endian", AV_PIX_FMT_BGR555BE, 16, 3, 1, 3, 0, 5, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR555BE
    {"BGR555LE", "packed BGR 5:5:5, 16bpp, (msb) 1X 5B 5G 5R (lsb), little-endian", AV_PIX_FMT_BGR555LE, 16, 3, 1, 3, 0, 5, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR555LE
    {"RGB8", "packed RGB 3:3:2, 8bpp, (msb) 3R 3G 2B (lsb)", AV_PIX_FMT_RGB8, 8, 3, 1, 3, 0, 3, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB8
    {"RGB4 BYTE", "packed RGB 1:2:1, 8bpp, (msb) 1R 2G 1B (lsb)", AV_PIX_FMT_RGB4_BYTE, 8, 3, 1, 3, 0, 2, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB4_BYTE
    {"BGR8", "packed BGR 3:3:2, 8bpp, (msb) 2B 3G 3R (lsb)", AV_PIX_FMT_BGR8, 8, 3, 1, 3, 0, 3, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR8
    {"BGR4 BYTE", "packed BGR 1:2:1, 8bpp, (msb) 1B 2G 1R (lsb)", AV_PIX_FMT_BGR4_BYTE, 8, 3, 1, 3, 0, 2, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR4_BYTE
    {"RGB4", "packed RGB 1:2:1, 4bpp, (msb) 1R 2G 1B (lsb), two pixels per byte", AV_PIX_FMT_RGB4, 4, 3, 1, 3, 0, 2, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB4
    {"BGR4", "packed BGR 1:2:1, 4bpp, (msb) 1B 2G 1R (lsb), two pixels per byte", AV_PIX_FMT_BGR4, 4, 3, 1, 3, 0, 2, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR4
    {"GRAY16BE", "Y, 16bpp, big-endian", AV_PIX_FMT_GRAY16BE, 16, 1, 1, 3, 0, 16, 0, 0, CS_GRAY, PT_PACKED, 2}, // PFMT_GRAY16BE
    {"GRAY16LE", "Y, 16bpp, little-endian", AV_PIX_FMT_GRAY16LE, 16, 1, 1, 3, 0, 16, 0, 0, CS_GRAY, PT_PACKED, 2}, // PFMT_GRAY16LE
    {"GRAY8", "Y, 8bpp", AV_PIX_FMT_GRAY8, 8, 1, 1, 3, 0, 8, 0, 0, CS_GRAY, PT_PACKED, 1}, // PFMT_GRAY8
    {"MONOWHITE", "Y, 1bpp, 0 is white, 1 is black", AV_PIX_FMT_MONOWHITE, 1, 1, 1, 3, 0, 1, 0, 0, CS_GRAY, PT_PACKED, 1}, // PFMT_MONOWHITE
    {"MONOBLACK", "Y, 1bpp, 0 is black, 1 is white", AV_PIX_FMT_MONOBLACK, 1, 1, 1, 3, 0, 1, 0, 0, CS_GRAY, PT_PACKED, 1}, // PFMT_MONOBLACK
    {"RGBPAL16", "16 bit with 65536 * ARGB (4 bytes) palette", AV_PIX_FMT_NONE, 16, 4, 2, 1, 0, 16, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_PAL16
    {"RGBPAL8", "8 bit with 256 * ARGB (4 bytes) palette", AV_PIX_FMT_PAL8, 8, 4, 2, 1, 0, 8, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_PAL8
    {"RGBPAL4", "4 bit with 16 * ARGB (4 bytes) palette", AV_PIX_FMT_NONE, 4, 4, 2, 1, 0, 4, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_PAL4
    {"RGBPAL2", "4 bit with 4 * ARGB (4 bytes) palette", AV_PIX_FMT_NONE, 2, 4, 2, 1, 0, 2, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_PAL2
    {"YUVPAL16", "16 bit with 65536 * AYUV (4 bytes) palette", AV_PIX_FMT_NONE, 16, 4, 2, 1, 0, 16, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_YUVPAL16
    {"YUVPAL8", "8 bit with 256 * AYUV (4 bytes) palette", AV_PIX_FMT_NONE, 8, 4, 2, 1, 0, 8, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_YUVPAL8
    {"YUVPAL4", "4 bit with 16 * AYUV (4 bytes) palette", AV_PIX_FMT_NONE, 4, 4, 2, 1, 0, 4, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_YUVPAL4
    {"YUVPAL2", "2 bit with 4 * AYUV (4 bytes) palette", AV_PIX_FMT_NONE, 2, 4, 2, 1, 0, 2, 0, 0, CS_RGB, PT_PALETTE, 1}, // PFMT_YUVPAL2
    {"YUV420P16LE", "planar YUV 4:2:0, 24bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", AV_PIX_FMT_YUV420P16LE, 24, 3, 3, 3, 0, 16, 1, 1, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV420P16LE
    {"YUV420P16BE", "planar YUV 4:2:0, 24bpp, (1 Cr & Cb sample per 2x2 Y samples), big-endian", AV_PIX_FMT_YUV420P16BE, 24, 3, 3, 3, 0, 16, 1, 1, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV420P16BE
    {"YUV422P16LE", "planar YUV 4:2:2, 32bpp, (1 Cr & Cb sample per 2x1 Y samples), little-endian", AV_PIX_FMT_YUV422P16LE, 32, 3, 3, 3, 0, 16, 1, 0, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV422P16LE
    {"YUV422P16BE", "planar YUV 4:2:2, 32bpp, (1 Cr & Cb sample per 2x1 Y samples), big-endian", AV_PIX_FMT_YUV422P16BE, 32, 3, 3, 3, 0, 16, 1, 0, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV422P16BE
    {"YUV444P16LE", "planar YUV 4:4:4, 48bpp, (1 Cr & Cb sample per 1x1 Y samples), little-endian", AV_PIX_FMT_YUV444P16LE, 48, 3, 3, 3, 0, 16, 0, 0, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV444P16LE
    {"YUV444P16BE", "planar YUV 4:4:4, 48bpp, (1 Cr & Cb sample per 1x1 Y samples), big-endian", AV_PIX_FMT_YUV444P16BE, 48, 3, 3, 3, 0, 16, 0, 0, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV444P16BE
    {"DXVA2_VLD", "HW decoding through DXVA2, contain Direct3D Surface 9", AV_PIX_FMT_DXVA2_VLD, 8, 4, 1, 0, 0, 8, 0, 0, CS_RGB, PT_HW, 1}, // PFMT_DXVA2_VLD
    {"RGB444BE", "packed RGB 4:4:4, 16bpp, (msb) 4A 4R 4G 4B (lsb), big-endian", AV_PIX_FMT_RGB444BE, 16, 4, 1, 0, 0, 4, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB444BE
    {"RGB444LE", "packed RGB 4:4:4, 16bpp, (msb) 4A 4R 4G 4B (lsb), little-endian", AV_PIX_FMT_RGB444LE, 16, 4, 1, 0, 0, 4, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_RGB444LE
    {"BGR444BE", "packed BGR 4:4:4, 16bpp, (msb) 4A 4B 4G 4R (lsb), big-endian", AV_PIX_FMT_BGR444BE, 16, 4, 1, 0, 0, 4, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR444BE
    {"BGR444LE", "packed BGR 4:4:4, 16bpp, (msb) 4A 4B 4G 4R (lsb), little-endian", AV_PIX_FMT_BGR444LE, 16, 4, 1, 0, 0, 4, 0, 0, CS_RGB, PT_PACKED, 1}, // PFMT_BGR444LE
    {"Y400A", "packed 8bit gray, 8bit alpha, 16 bpp", AV_PIX_FMT_YA8, 16, 2, 1, 3, 0, 8, 0, 0, CS_GRAY, PT_PACKED, 1}, // PFMT_Y400A
    {"BGR48LE", "packed BGR 16:16:16, 48bpp, little-endian", AV_PIX_FMT_BGR48LE, 48, 3, 1, 0, 0, 16, 0, 0, CS_RGB, PT_PACKED, 2}, // PFMT_BGR48LE
    {"BGR48BE", "packed BGR 16:16:16, 48bpp, big-endian", AV_PIX_FMT_BGR48BE, 48, 3, 1, 0, 0, 16, 0, 0, CS_RGB, PT_PACKED, 2}, // PFMT_BGR48BE
    {"YUV420P9LE", "planar YUV 4:2:0, 13.5bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", AV_PIX_FMT_YUV420P9LE, 14, 3, 3, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV420P9LE
    {"YUV420P9BE", "planar YUV 4:2:0, 13.5bpp, (1 Cr & Cb sample per 2x2 Y samples), big-endian", AV_PIX_FMT_YUV420P9BE, 14, 3, 3, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV420P9BE
    {"YUV420P10LE", "planar YUV 4:2:0, 15bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", AV_PIX_FMT_YUV420P10LE, 15, 3, 3, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV420P10LE
    {"YUV420P10BE", "planar YUV 4:2:0, 15bpp, (1 Cr & Cb sample per 2x2 Y samples), big-endian", AV_PIX_FMT_YUV420P10BE, 15, 3, 3, 3, 0, 8, 1, 1, CS_YUV, PT_PLANAR, 2}, // PFMT_YUV420P10BE
};
// clang-format on

EPixelFormat AvToPixelFormat(AVPixelFormat fmt)
{
  // This test must come before the table search, because AV_PIX_FMT_NONE is also the filler in
  // rows for formats FFmpeg has no counterpart for, such as PFMT_AYUV, PFMT_ARGB64BE and
  // PFMT_PAL4. Without it, a search for AV_PIX_FMT_NONE would stop at the first such row after row
  // 0, row 12, and report an undefined format as packed AYUV.
  if (fmt == AV_PIX_FMT_NONE) return PFMT_UNKNOWN;
  // 4:2:0 with an alpha plane is read as plain 4:2:0 (alpha is dropped)
  if (fmt == AV_PIX_FMT_YUVA420P) return PFMT_YUV420P;
  // The row index is cast straight to EPixelFormat, so the rows of PixelFormatInfos must stand in
  // the order of the enum's values; the compiler does not notice two swapped rows, and this loop
  // would then return the wrong format. For example, AV_PIX_FMT_NV12 is found in row 7, which has
  // to be the value of PFMT_NV12. Row 0 is skipped as the placeholder for the unknown format. The
  // first match wins, so if a second row were given the same FFmpeg format, this search would
  // never return it.
  for (int i = 1; i < PFMT_COUNT; ++i)
    if (PixelFormatInfos[i].ff_pixfmt == fmt) return static_cast<EPixelFormat>(i);
  // A format without a row ends here, for example AV_PIX_FMT_GBRP. So do the alpha variants of the
  // other planar layouts, such as AV_PIX_FMT_YUVA444P, since only the 4:2:0 one is redirected
  // above. The caller gets the same value as for AV_PIX_FMT_NONE and cannot tell an unsupported
  // format from an undefined one by the result.
  return PFMT_UNKNOWN;
}

// Swaps an 8-bit planar YUV format for the one with the same memory layout whose table row has the
// colour space CS_YUVJ instead of CS_YUV. Only the label changes: bits per pixel, plane count and
// chroma subsampling agree within each pair, so planes laid out for the first format can be read
// as the second without converting a sample. A new pair needs a case here as well as its table
// row, and the two rows must agree in everything that describes the layout.
EPixelFormat FullRangeTwin(EPixelFormat f)
{
  // The pairs are spelled out one by one because the table holds no link between a format and its
  // counterpart. Adding a fixed offset to the enum value would not work either: going by the table
  // rows, PFMT_YUV420P to PFMT_YUVJ420P is 1 to 13, a step of 12, while PFMT_YUV411P to
  // PFMT_YUVJ411P is 6 to 17, a step of 11.
  switch (f) {
  // Both rows describe 12 bits per pixel in three planes, with chroma halved in width and height.
  // Pictures in AV_PIX_FMT_YUVA420P reach this case too, since they have already been mapped to
  // PFMT_YUV420P.
  case PFMT_YUV420P:
    return PFMT_YUVJ420P;
  case PFMT_YUV422P:
    return PFMT_YUVJ422P;
  // 4:4:0 halves the chroma height and keeps its width, the reverse of 4:2:2 above. Both have 16
  // bits per pixel, so a mix-up of these two cases would not show in the picture's total size,
  // only in the shape of the chroma planes.
  case PFMT_YUV440P:
    return PFMT_YUVJ440P;
  case PFMT_YUV444P:
    return PFMT_YUVJ444P;
  // 4:1:1 keeps the full chroma height and a quarter of the width. PFMT_YUV410P, which also
  // quarters the height, has no CS_YUVJ row in the table and therefore no case here.
  case PFMT_YUV411P:
    return PFMT_YUVJ411P;
  // Everything else comes back as it is. That covers PFMT_UNKNOWN, the RGB, gray and palette
  // formats, and the formats that are already CS_YUVJ, so applying the function twice gives the
  // same result as once. It also covers YUV formats without a case, such as PFMT_NV12 and
  // PFMT_YUYV422: they stay CS_YUV, and a caller that needs their range has to keep the
  // AVColorRange itself.
  default:
    return f;
  }
}

// FFmpeg can express full-range YUV in two ways: by a separate YUVJ pixel format, or by a plain
// YUV format together with the colour range AVCOL_RANGE_JPEG. This overload brings both to one
// result: AV_PIX_FMT_YUVJ420P with any range, and AV_PIX_FMT_YUV420P with AVCOL_RANGE_JPEG, each
// give PFMT_YUVJ420P. The overload without a range sees only the first way.
EPixelFormat AvToPixelFormat(AVPixelFormat fmt, AVColorRange range)
{
  // The format is mapped before the range is looked at, so the special cases of the other overload
  // apply here too. AV_PIX_FMT_YUVA420P with AVCOL_RANGE_JPEG first becomes PFMT_YUV420P and then
  // PFMT_YUVJ420P, and an unsupported format stays PFMT_UNKNOWN whatever the range.
  const EPixelFormat f = AvToPixelFormat(fmt);
  // The range can only move a format towards full range, never back: AV_PIX_FMT_YUVJ422P marked
  // AVCOL_RANGE_MPEG is still PFMT_YUVJ422P. AVCOL_RANGE_UNSPECIFIED changes nothing either, so a
  // plain YUV format without range information keeps its CS_YUV row.
  return range == AVCOL_RANGE_JPEG ? FullRangeTwin(f) : f;
}

} // namespace qv
