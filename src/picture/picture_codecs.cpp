/*
 * Recognises a picture by its leading bytes, passes it to the matching decoder and turns decoded
 * pixels upright. DecodePicture switches on the result of SniffPictureFormat, and the chosen
 * decoder fills the caller's bitmap and returns an empty text on success. CheckPictureSize judges
 * claimed dimensions against fixed limits and the file length. Orientation takes two steps:
 * ExifOrientation reads a value from 1 to 8, and ApplyExifOrientation rebuilds the bitmap for it.
 * Nothing is remembered between calls.
 */
#include "picture/picture_codecs.h"

#include <cstring>

#include "foundation/log.h"

namespace qv {

namespace {

bool StartsWith(std::span<const uint8_t> data, std::initializer_list<uint8_t> magic)
{
  if (data.size() < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), data.begin());
}

} // namespace

PictureFileFormat SniffPictureFormat(std::span<const uint8_t> data)
{
  if (StartsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PictureFileFormat::Png;
  if (StartsWith(data, {0xFF, 0xD8, 0xFF})) return PictureFileFormat::Jpeg;
  if (StartsWith(data, {'G', 'I', 'F', '8'})) return PictureFileFormat::Gif;
  if (StartsWith(data, {'I', 'I', 42, 0}) || StartsWith(data, {'M', 'M', 0, 42}))
    return PictureFileFormat::Tiff;
  if (StartsWith(data, {'B', 'M'})) return PictureFileFormat::Bmp;
  // Four such plain bytes also start other data, so the image count at offset 4 must be non-zero
  // as well.
  if (StartsWith(data, {0, 0, 1, 0}) && data.size() >= 6 && (data[4] | data[5]) != 0)
    return PictureFileFormat::Ico;
  // EMF: record type 1 then " EMF" at offset 40; WMF: placeable key or a plain header.
  if ((data.size() >= 44 && StartsWith(data, {1, 0, 0, 0}) &&
       std::memcmp(data.data() + 40, " EMF", 4) == 0) ||
      StartsWith(data, {0xD7, 0xCD, 0xC6, 0x9A}) || StartsWith(data, {1, 0, 9, 0, 0, 3}) ||
      StartsWith(data, {2, 0, 9, 0, 0, 3}))
    return PictureFileFormat::Metafile;
  return PictureFileFormat::Unknown;
}

std::string CheckPictureSize(int64_t w, int64_t h, size_t file_size, int64_t pixels_per_byte)
{
  if (w <= 0 || h <= 0) return SafeFormat(LocalisedText("picture has no pixels (%dx%d)"), {w, h});
  if (w > MaxPictureSide || h > MaxPictureSide)
    return SafeFormat(LocalisedText("picture of %dx%d exceeds %d pixels a side"), {w, h, MaxPictureSide});
  // Both sides are at most 16384 by now, so the product cannot overflow. 16384x4096 is exactly the
  // limit and still passes.
  if (w * h > MaxPicturePixels)
    return SafeFormat(LocalisedText("picture of %dx%d has more pixels than a menu can use"), {w, h});
  // With 1 pixel per byte, 1000x1000 needs a file of at least 995904 bytes. The spare 4096 lets a
  // 64x64 picture pass whatever its file size.
  if (w * h > int64_t(file_size) * pixels_per_byte + 4096)
    return SafeFormat(LocalisedText("picture of %dx%d cannot be held in %d bytes"), {w, h, file_size});
  return {};
}

std::string DecodePicture(std::span<const uint8_t> data, Bitmap32& out)
{
  switch (SniffPictureFormat(data)) {
  case PictureFileFormat::Png:
    return DecodePng(data, out);
  case PictureFileFormat::Jpeg:
    return DecodeJpeg(data, out);
  case PictureFileFormat::Gif:
    return DecodeGif(data, out);
  case PictureFileFormat::Tiff:
    return DecodeTiff(data, out);
  case PictureFileFormat::Bmp:
    return DecodeBmp(data, out);
  case PictureFileFormat::Ico:
    return DecodeIco(data, out);
  case PictureFileFormat::Metafile:
    return LocalisedText("metafile pictures (EMF, WMF) are not supported");
  case PictureFileFormat::Unknown:
    break;
  }
  return LocalisedText("unknown picture format");
}

int ExifOrientation(std::span<const uint8_t> app1)
{
  static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Six marker bytes and the eight-byte TIFF header must be there, because the reads up to tiff[7]
  // below are not checked again.
  if (app1.size() < 6 + 8 || std::memcmp(app1.data(), kExif, 6) != 0) return 1;
  std::span<const uint8_t> tiff = app1.subspan(6);
  bool le;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    le = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    le = false;
  else
    return 1;
  // Neither reader checks bounds, so each caller has to prove that the bytes exist first.
  auto u16 = [&](size_t at) -> uint32_t {
    return le ? uint32_t(tiff[at] | (tiff[at + 1] << 8)) : uint32_t((tiff[at] << 8) | tiff[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
  };
  const size_t ifd = u32(4);
  if (ifd + 2 > tiff.size()) return 1;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + size_t(i) * 12;
    // The count comes from the file and may promise more entries than the data holds; the search
    // ends at the first incomplete one.
    if (entry + 12 > tiff.size()) break;
    // Tag 0x0112 is the orientation and type 3 a 16-bit number, which is stored in the entry
    // itself at offset 8.
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      const uint32_t v = u16(entry + 8);
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

void ApplyExifOrientation(Bitmap32& bmp, int orientation)
{
  if (orientation < 2 || orientation > 8 || bmp.Empty()) return;
  const int32_t w = bmp.Width(), h = bmp.Height();
  // Values 5 to 8 exchange rows and columns, so the result is h wide and w high.
  const bool swap = orientation >= 5;
  Bitmap32 out(swap ? h : w, swap ? w : h);
  const int32_t ow = out.Width(), oh = out.Height();
  for (int32_t y = 0; y < oh; ++y) {
    uint32_t* row = out.ScanLine(y);
    for (int32_t x = 0; x < ow; ++x) {
      int32_t sx = 0, sy = 0;
      // Works backwards from each target pixel to its source, so no target pixel is missed. For
      // orientation 6 and a 4x3 source the result is 3x4, and its pixel (0, 0) comes from (0, 2),
      // the bottom left corner.
      switch (orientation) {
      case 2:
        sx = w - 1 - x;
        sy = y;
        break; // mirrored
      case 3:
        sx = w - 1 - x;
        sy = h - 1 - y;
        break; // upside down
      case 4:
        sx = x;
        sy = h - 1 - y;
        break; // mirrored upside down
      case 5:
        sx = y;
        sy = x;
        break; // transposed
      case 6:
        sx = y;
        sy = h - 1 - x;
        break; // turned left in the file
      case 7:
        sx = w - 1 - y;
        sy = h - 1 - x;
        break; // transverse
      case 8:
        sx = w - 1 - y;
        sy = x;
        break; // turned right in the file
      }
      row[x] = bmp.ScanLine(sy)[sx];
    }
  }
  // The move below replaces the whole bitmap, so its drawing settings must be carried over first.
  out.SetMasterAlpha(bmp.MasterAlpha());
  out.SetDrawMode(bmp.GetDrawMode());
  bmp = std::move(out);
}

} // namespace qv
