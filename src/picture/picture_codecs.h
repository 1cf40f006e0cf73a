#pragma once
// Decoders and encoders of picture files, all to and from 32-bit BGRA bitmaps.
// A decoder leaves its target bitmap untouched unless the whole picture was read.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/bitmap32.h"

namespace qv {

// Larger sides are refused before anything is allocated.
constexpr int64_t MaxPictureSide = 16384;
// Nor more pixels than this (a quarter gigabyte in 32 bits): enough for a photo of any
// camera behind a menu, far below what a hostile header could claim.
constexpr int64_t MaxPicturePixels = 8192 * 8192;

enum class PictureFileFormat
{
  Unknown,
  Png,
  Jpeg,
  Gif,
  Tiff,
  Bmp,
  Ico,
  Metafile, // EMF or WMF: recognised, never decoded
};

// The format by the file's first bytes, not its name.
PictureFileFormat SniffPictureFormat(std::span<const uint8_t> data);

// Empty when a w x h picture may be allocated for a file of file_size bytes whose format
// packs at most pixels_per_byte pixels into a byte; else the reason for refusing it.
std::string CheckPictureSize(int64_t w, int64_t h, size_t file_size, int64_t pixels_per_byte);

// Each returns an empty text on success, else why the file was not decoded.
std::string DecodePng(std::span<const uint8_t> data, Bitmap32& out);
// fit_w x fit_h > 0: the smallest libjpeg scale (1/8 .. 1) still covering that box.
std::string DecodeJpeg(std::span<const uint8_t> data, Bitmap32& out, int32_t fit_w = 0, int32_t fit_h = 0);
// At 1/scale_denom of the size (1, 2, 4 or 8; sides rounded up, as the library scales).
// upright false keeps the stored orientation, ignoring the EXIF tag.
std::string DecodeJpegScaled(std::span<const uint8_t> data, Bitmap32& out, int scale_denom, bool upright);
// What the frame header says, without decoding the picture.
struct JpegInfo
{
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0; // colour components stored
  bool cmyk = false;
};
std::string ReadJpegInfo(std::span<const uint8_t> data, JpegInfo& info);
std::string DecodeGif(std::span<const uint8_t> data, Bitmap32& out);
std::string DecodeTiff(std::span<const uint8_t> data, Bitmap32& out);
std::string DecodeBmp(std::span<const uint8_t> data, Bitmap32& out);
std::string DecodeIco(std::span<const uint8_t> data, Bitmap32& out);
// By the sniffed format.
std::string DecodePicture(std::span<const uint8_t> data, Bitmap32& out);

// False when the bitmap is empty or the library failed. A dpi of -1 or less leaves the
// format's own resolution.
bool EncodePng(const Bitmap32& bmp, std::vector<uint8_t>& out);
bool EncodeJpeg(const Bitmap32& bmp, int quality, std::vector<uint8_t>& out, double dpi = -1);
// 32 bits per pixel, alpha kept.
bool EncodeBmp(const Bitmap32& bmp, std::vector<uint8_t>& out, double dpi = -1);
// At most 256 colours: the picture's own when it has no more, else a 6x6x6 colour cube;
// fully transparent pixels take a transparent colour of their own.
bool EncodeGif(const Bitmap32& bmp, std::vector<uint8_t>& out);

// EXIF orientation (1..8) of a JPEG APP1 segment's payload ("Exif\0\0" + TIFF); 1 when absent.
int ExifOrientation(std::span<const uint8_t> app1);
// Turns a bitmap upright for an EXIF orientation value; other values leave it as it is.
void ApplyExifOrientation(Bitmap32& bmp, int orientation);

} // namespace qv
