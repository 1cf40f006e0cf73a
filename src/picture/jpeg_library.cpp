/*
 * Loads files named .jpg or .jpeg: the picture whole or reduced, the thumbnail embedded in it, and
 * its frame size and orientation for a metadata record. A picture load reads the file into memory,
 * checks its header, and then either searches the leading marker segments for a thumbnail or
 * decodes at a scale and crops. Metadata takes the same header check for the size and walks the
 * EXIF directories for the orientation. Segments and directory views point into the file's bytes,
 * so that buffer has to outlive them. The helpers that decode a thumbnail return an empty string
 * on success and a reason otherwise. A process-wide switch turns picture loading and size reading
 * off.
 */
#include "picture/jpeg_library.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "foundation/file_stream.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "picture/picture_codecs.h"

namespace qv {

namespace {

// Atomic because loaders may be shared between threads. It starts out true, so loading works
// without a call of LoadIJLLibrary.
std::atomic<bool> g_library_bound{true};

// A file larger than this is not read for its frame size.
constexpr int64_t kMaxMetaFileSize = 0x3FFFFFF;
// A file has to be longer than this, not just as long, to be read for its frame size.
constexpr int64_t kMinMetaFileSize = 64;
// The EXIF segment follows SOI and at most one APP0, both at most 64 KiB.
constexpr int64_t kExifSearchSize = 2 + 2 * (2 + 0xFFFF);
// Files beyond this are not read for a picture.
constexpr int64_t kMaxPictureFileSize = int64_t(512) << 20;
// Larger entry counts mark a damaged directory, which is skipped.
constexpr uint32_t kMaxIfdEntries = 128;

// Its value is the offset of the Exif directory, counted from the start of the TIFF block.
constexpr uint16_t kTagExifIfd = 0x8769;
// The IFD1 entries that give the offset of the thumbnail's JPEG within the TIFF block and its
// length in bytes.
constexpr uint16_t kTagThumbOffset = 0x0201;
constexpr uint16_t kTagThumbLength = 0x0202;

// Reads of a byte range that answer nothing outside it.
class Bytes
{
public:
  // Only a view: the bytes belong to the caller. Big-endian is the default because JPEG marker
  // lengths are stored that way; a TIFF block states its own order.
  Bytes(std::span<const uint8_t> data, bool big_endian = true) : data_(data), big_(big_endian) {}

  size_t size() const { return data_.size(); }
  // Testing at first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. With 10 bytes, 2 at position 8 fit and 3 do not.
  bool Has(uint64_t at, uint64_t count) const { return at <= data_.size() && count <= data_.size() - at; }
  std::optional<uint32_t> U8(uint64_t at) const
  {
    if (!Has(at, 1)) return std::nullopt;
    return data_[size_t(at)];
  }
  std::optional<uint32_t> U16(uint64_t at) const
  {
    if (!Has(at, 2)) return std::nullopt;
    const uint32_t a = data_[size_t(at)], b = data_[size_t(at) + 1];
    return big_ ? (a << 8 | b) : (b << 8 | a);
  }
  // Built from two halves whose places depend on the byte order: 01 02 03 04 gives 0x01020304 in
  // big-endian and 0x04030201 in little-endian.
  std::optional<uint32_t> U32(uint64_t at) const
  {
    const auto a = U16(at), b = U16(at + 2);
    if (!a || !b) return std::nullopt;
    return big_ ? (*a << 16 | *b) : (*b << 16 | *a);
  }
  // Empty when the range leaves the data, but also when count is 0, so callers that test for empty
  // refuse both.
  std::span<const uint8_t> Sub(uint64_t at, uint64_t count) const
  {
    return Has(at, count) ? data_.subspan(size_t(at), size_t(count)) : std::span<const uint8_t>{};
  }

private:
  std::span<const uint8_t> data_;
  bool big_;
};

struct Segment
{
  uint8_t marker;
  size_t at;                        // position of the marker in the file
  std::span<const uint8_t> payload; // the bytes after the length field
};

// The marker segments before the first scan; stops at a segment that overruns the file.
std::vector<Segment> HeaderSegments(std::span<const uint8_t> file)
{
  std::vector<Segment> segments;
  const Bytes bytes(file);
  // An empty optional is unequal to any value, so a file shorter than two bytes ends here and the
  // loop below ends at the end of the data.
  if (bytes.U16(0) != 0xFFD8u) return segments;
  size_t pos = 2;
  while (bytes.U8(pos) == 0xFFu) {
    size_t m = pos + 1;
    while (bytes.U8(m) == 0xFFu) // fill bytes
      ++m;
    const auto marker = bytes.U8(m);
    // Compressed data follows the start of scan (DA) and nothing useful follows the end of image
    // (D9), so both end the walk, as does a zero byte, which is no marker.
    if (!marker || *marker == 0xDA || *marker == 0xD9 || *marker == 0) break;
    if ((*marker >= 0xD0 && *marker <= 0xD7) || *marker == 0x01) { // no length of their own
      pos = m + 1;
      continue;
    }
    const auto length = bytes.U16(m + 1);
    // The length counts its own two bytes, so a value below 2 would make the payload size wrap.
    // With a length of 16 the payload is the 14 bytes from m + 3, and the next marker is expected
    // at m + 17.
    if (!length || *length < 2 || !bytes.Has(m + 1, *length)) break;
    segments.push_back({uint8_t(*marker), pos, bytes.Sub(m + 3, *length - 2)});
    pos = m + 1 + *length;
  }
  return segments;
}

bool StartsWith(std::span<const uint8_t> data, std::string_view prefix)
{
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The TIFF block of an "Exif\0\0" APP1 payload and its byte order; empty when malformed.
std::optional<Bytes> ExifTiff(std::span<const uint8_t> app1)
{
  // The length is passed along because the literal contains zero bytes. The 8 extra bytes are the
  // TIFF header, so both byte-order letters are present below.
  if (!StartsWith(app1, std::string_view("Exif\0\0", 6)) || app1.size() < 6 + 8) return std::nullopt;
  const std::span<const uint8_t> tiff = app1.subspan(6);
  const Bytes view(tiff, tiff[0] == 'M' && tiff[1] == 'M');
  if (view.U16(2) != 42u) return std::nullopt;
  return view;
}

// Reads without checks: the caller has to supply w * h * 3 bytes, or with a palette w * h indexes
// and 768 palette bytes, enough for index 255.
void FillRgb(Bitmap32& out, uint32_t w, uint32_t h, std::span<const uint8_t> rgb,
             std::span<const uint8_t> palette = {})
{
  out.SetSize(int32_t(w), int32_t(h));
  size_t i = 0;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* row = out.ScanLine(int32_t(y));
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = palette.empty() ? &rgb[i * 3] : &palette[size_t(rgb[i]) * 3];
      row[x] = Color32(p[0], p[1], p[2]);
      ++i;
    }
  }
}

std::string ExifThumbnail(std::span<const uint8_t> app1, Bitmap32& out)
{
  const auto tiff = ExifTiff(app1);
  if (!tiff) return "no EXIF block";
  // The header holds the offset of IFD0, and the link to IFD1 follows IFD0's last entry. With IFD0
  // at 8 and 11 entries, the link is at 8 + 2 + 11 * 12 = 142.
  const auto ifd0 = tiff->U32(4);
  const auto count0 = ifd0 ? tiff->U16(*ifd0) : std::nullopt;
  const auto ifd1 = count0 ? tiff->U32(uint64_t(*ifd0) + 2 + uint64_t(*count0) * 12) : std::nullopt;
  if (!ifd1 || *ifd1 == 0) return "no IFD1";
  const auto count1 = tiff->U16(*ifd1);
  if (!count1) return "IFD1 outside the block";
  std::optional<uint32_t> offset, length;
  for (uint32_t i = 0; i < *count1; ++i) {
    // An entry has 12 bytes: tag, type, count and, from byte 8, the value or its offset. A count
    // that runs past the block ends the loop at the first unreadable tag.
    const uint64_t entry = uint64_t(*ifd1) + 2 + uint64_t(i) * 12;
    const auto tag = tiff->U16(entry);
    if (!tag) break;
    if (*tag == kTagThumbOffset) offset = tiff->U32(entry + 8);
    if (*tag == kTagThumbLength) length = tiff->U32(entry + 8);
  }
  if (!offset || !length) return "no thumbnail in IFD1";
  const std::span<const uint8_t> jpeg = tiff->Sub(*offset, *length);
  if (jpeg.empty()) return "thumbnail lies outside the EXIF block";
  // Full scale and not turned upright, so the thumbnail keeps the orientation it is stored in.
  return DecodeJpegScaled(jpeg, out, 1, false);
}

// JFIF's uncompressed thumbnail of APP0, or a JFXX extension's (JPEG, palette or RGB).
std::string JfifThumbnail(std::span<const uint8_t> app0, Bitmap32& out)
{
  const Bytes bytes(app0);
  if (StartsWith(app0, std::string_view("JFIF\0", 5))) {
    // The sides follow the identifier, version, unit and two densities, which take 5 + 2 + 1 + 4 =
    // 12 bytes; the RGB triples start at 14.
    const auto w = bytes.U8(12), h = bytes.U8(13);
    if (!w || !h || *w == 0 || *h == 0) return "no JFIF thumbnail";
    const auto rgb = bytes.Sub(14, uint64_t(*w) * *h * 3);
    if (rgb.empty()) return "JFIF thumbnail truncated";
    FillRgb(out, *w, *h, rgb);
    return {};
  }
  if (!StartsWith(app0, std::string_view("JFXX\0", 5))) return "no JFIF thumbnail";
  const auto code = bytes.U8(5);
  // Here a complete JPEG follows the code byte, without sides of its own, so this case comes
  // before the sides are read.
  if (code == 0x10u) return DecodeJpegScaled(app0.subspan(6), out, 1, false);
  const auto w = bytes.U8(6), h = bytes.U8(7);
  if (!w || !h || *w == 0 || *h == 0) return "no JFXX thumbnail";
  const uint64_t pixels = uint64_t(*w) * *h;
  if (code == 0x11u) {
    // A palette of 256 RGB triples comes first, then one index byte for each pixel.
    const auto palette = bytes.Sub(8, 768), indexes = bytes.Sub(8 + 768, pixels);
    if (palette.empty() || indexes.empty()) return "JFXX thumbnail truncated";
    FillRgb(out, *w, *h, indexes, palette);
    return {};
  }
  if (code == 0x13u) {
    const auto rgb = bytes.Sub(8, pixels * 3);
    if (rgb.empty()) return "JFXX thumbnail truncated";
    FillRgb(out, *w, *h, rgb);
    return {};
  }
  return "unknown JFXX thumbnail";
}

// One directory's entries as lines; the Exif IFD pointer is returned, not listed.
// Returns the link to the next directory (0 when there is none or it can't be read).
uint32_t ReadIfd(const Bytes& tiff, uint64_t ifd, std::vector<std::string>& list, uint32_t* exif_ifd)
{
  // A directory too close to the end to hold one entry is not read.
  if (ifd + 12 >= tiff.size()) return 0;
  const auto count = tiff.U16(ifd);
  if (!count || *count > kMaxIfdEntries) return 0;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
    // With all 12 bytes present, the optionals unpacked below hold values.
    if (!tiff.Has(entry, 12)) return 0;
    const uint32_t tag = *tiff.U16(entry), type = *tiff.U16(entry + 2), n = *tiff.U32(entry + 4);
    const uint32_t offset = *tiff.U32(entry + 8);
    if (tag == kTagExifIfd) {
      if (exif_ifd) *exif_ifd = offset;
      continue;
    }
    std::string text;
    bool present = true;
    // Appends n numbers of 2 or 4 bytes separated by commas, such as "8,8,8", or clears present
    // when they run past the block.
    auto join = [&](uint64_t at, uint32_t size) {
      // Counts are checked against the bytes present before anything is read.
      if (!tiff.Has(at, uint64_t(n) * size)) {
        present = false;
        return;
      }
      for (uint32_t k = 0; k < n; ++k) {
        if (k) text += ',';
        text += std::to_string(size == 2 ? *tiff.U16(at + uint64_t(k) * 2) : *tiff.U32(at + uint64_t(k) * 4));
      }
    };
    if (type == 2) {
      // TIFF keeps a value of up to four bytes in the entry itself and otherwise stores its offset
      // there. That makes 4 characters, 2 shorts or 1 long the limit in the three cases here.
      // Characters below 32 are dropped, the closing zero among them.
      const std::span<const uint8_t> chars = n <= 4 ? tiff.Sub(entry + 8, n) : tiff.Sub(offset, n);
      present = chars.size() == n;
      for (uint8_t c : chars)
        if (c >= 32) text += char(c);
    } else if (type == 3) {
      join(n <= 2 ? entry + 8 : offset, 2);
    } else if (type == 4) {
      join(n == 1 ? entry + 8 : offset, 4);
    }
    // An entry whose value lies outside the block is left out; one of another type is listed with
    // nothing after the equals sign.
    if (!present) continue;
    // A tag has 16 bits and so at most four hex digits. They come out in lower case without
    // leading zeros: orientation 6 becomes "$112=6".
    char hex[8];
    const auto end = std::to_chars(hex, hex + sizeof hex, tag, 16).ptr;
    list.push_back("$" + std::string(hex, end) + "=" + text);
  }
  return tiff.U32(ifd + 2 + uint64_t(*count) * 12).value_or(0);
}

std::string UpperExtension(const std::string& filename)
{
  return AsciiUpper(UniExtractFileExt(filename));
}

// The file's first max_size bytes (all of it when smaller); -1 when it can't be read.
int64_t ReadFileStart(const std::string& filename, std::vector<uint8_t>& bytes, int64_t max_size)
{
  TQelFileStream file = TQelFileStream::Create_to_read(filename);
  if (!file.Opened()) return -1;
  const int64_t size = file.Size();
  if (size < 0) return -1;
  const int64_t want = std::min(size, max_size);
  bytes.resize(size_t(want));
  if (want && file.Read(bytes.data(), want) != want) return -1;
  // Gives the size of the whole file, not the bytes read, so a caller can tell that the file was
  // longer than max_size and refuse it.
  return size;
}

// The bitmap holds exactly w x h: the library rounds scaled sides up, the loader's sizes
// round down.
void CropTo(Bitmap32& bmp, int32_t w, int32_t h)
{
  // A width of 1001 at half scale arrives as 501 and is cut to 500. The bitmap has to be at least
  // w x h, since rows are copied without a check.
  if (bmp.Width() == w && bmp.Height() == h) return;
  Bitmap32 out(w, h);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(out.ScanLine(y), bmp.ScanLine(y), size_t(w) * 4);
  bmp = std::move(out);
}

} // namespace

void LoadIJLLibrary()
{
  g_library_bound = true;
}

void UnloadIJLLibrary()
{
  g_library_bound = false;
}

bool IJLLibraryLoaded()
{
  return g_library_bound;
}

// Compares areas, so each limit is the square of the reduction before it doubled: 2, 4 and 8. With
// preview limits of 800x600, 4000x3000 has 12,000,000 pixels, more than 16 * 480,000 but not more
// than 64 * 480,000, and is reduced to 1/4.
int PreviewScaleDenominator(int64_t w, int64_t h)
{
  const int64_t area = w * h;
  const int64_t preview = int64_t(MaxPreviewWidth) * MaxPreviewHeight;
  if (area > 64 * preview) return 8;
  if (area > 16 * preview) return 4;
  if (area > 4 * preview) return 2;
  return 1;
}

// Tries the APP0 and EXIF segments in file order and takes the first thumbnail that decodes. If
// none does, out is unchanged and the reason from the last one tried is returned. APP1 segments
// without the Exif identifier are passed over.
std::string DecodeJpegThumbnail(std::span<const uint8_t> file, Bitmap32& out)
{
  std::string why = "no embedded thumbnail";
  for (const Segment& s : HeaderSegments(file)) {
    Bitmap32 thumb;
    std::string result;
    if (s.marker == 0xE1 && StartsWith(s.payload, std::string_view("Exif\0\0", 6)))
      result = ExifThumbnail(s.payload, thumb);
    else if (s.marker == 0xE0)
      result = JfifThumbnail(s.payload, thumb);
    else
      continue;
    if (result.empty()) {
      out = std::move(thumb);
      return {};
    }
    why = result;
  }
  return why;
}

// Lists the entries of IFD0, the Exif directory and IFD1, in that order. Returns false when the
// Exif directory or IFD1 is missing, and list may then already hold the lines of IFD0.
bool ReadExifTagList(std::span<const uint8_t> file, std::vector<std::string>& list)
{
  const std::vector<Segment> segments = HeaderSegments(file);
  // EXIF right after SOI, or after one leading APP0.
  const size_t first = !segments.empty() && segments[0].marker == 0xE0 ? 1 : 0;
  if (segments.size() <= first || segments[first].marker != 0xE1) return false;
  const auto tiff = ExifTiff(segments[first].payload);
  if (!tiff) return false;
  const uint32_t ifd0 = tiff->U32(4).value_or(0);
  uint32_t exif_ifd = 0;
  const uint32_t ifd1 = ReadIfd(*tiff, ifd0, list, &exif_ifd);
  if (exif_ifd == 0 || ifd1 == 0) return false;
  ReadIfd(*tiff, exif_ifd, list, nullptr);
  ReadIfd(*tiff, ifd1, list, nullptr);
  return true;
}

// Goes by the name alone; the content is checked when the file is loaded.
bool TQELIJL2Loader::IsValidFormat(const std::string& filename)
{
  const std::string ext = UpperExtension(filename);
  return ext == ".JPG" || ext == ".JPEG";
}

// This loader only reads files: saving and loading from a stream are answered with LOAD_ERROR, and
// the bitmap is not touched.
E_LOAD_RESULT TQELIJL2Loader::SaveToStream(const Bitmap32*, TQELMetaData*, TStream&)
{
  return LOAD_ERROR;
}

E_LOAD_RESULT TQELIJL2Loader::SaveThumbFile(const Bitmap32*, const std::string&, int)
{
  return LOAD_ERROR;
}

E_LOAD_RESULT TQELIJL2Loader::LoadFromValidStream(Bitmap32*, TStream&, E_LOAD_MODE)
{
  return LOAD_ERROR;
}

E_LOAD_RESULT TQELIJL2Loader::LoadFromValidFile(Bitmap32* bitmap, const std::string& filename,
                                                E_LOAD_MODE LoadMode)
{
  // A refusal here or by the size and header checks leaves the bitmap as it was; a failed decode
  // further down empties it.
  if (!IJLLibraryLoaded() || !bitmap) return LOAD_ERROR;
  TraceLoad("QELIJL2Loader: Loading \"" + filename + "\" (" + LoadModeName(LoadMode) + ")");
  std::vector<uint8_t> file;
  JpegInfo info;
  const int64_t size = ReadFileStart(filename, file, kMaxPictureFileSize);
  // A size above the limit means that only the beginning was read, so it is refused before the
  // header is looked at.
  if (size < 0 || size > kMaxPictureFileSize || !ReadJpegInfo(file, info).empty() || LoadMode > 4)
    return LOAD_ERROR;
  Bitmap32 picture;
  std::string why;
  if (LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL) {
    // There is no fallback to the full picture: a file without a usable thumbnail fails in these
    // two modes.
    why = DecodeJpegThumbnail(file, picture);
  } else {
    int denom = 1;
    if (LoadMode == LM_PREVIEW || LoadMode == LM_EXCLUSIVE_PREVIEW)
      denom = PreviewScaleDenominator(info.width, info.height);
    // Rounded down, so a side shorter than denom becomes 0 and is refused on the next line. The
    // library rounds up, which is why the result is cropped afterwards.
    const int32_t w = info.width / denom, h = info.height / denom;
    why = w > 0 && h > 0 ? DecodeJpegScaled(file, picture, denom, false) : "picture too small to scale";
    if (why.empty()) CropTo(picture, w, h);
  }
  if (!why.empty()) {
    TraceLoad("QELIJL2Loader: Loading failed");
    bitmap->SetSize(0, 0);
    return LOAD_ERROR;
  }
  *bitmap = std::move(picture);
  return LOAD_SUCCESS;
}

E_LOAD_RESULT TQELIJL2Loader::LoadMetaDataFromValidFile(TQELMetaData* MetaData, const std::string& filename,
                                                        TMetaDataType& MetaDataType)
{
  // The base loader goes first and removes the kinds it fills, so only those still in MetaDataType
  // are read from the JPEG.
  TQELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  E_LOAD_RESULT result = LOAD_ERROR;
  if (!MetaData) return result;
  std::vector<uint8_t> file;
  int64_t size = -1;
  if (MetaDataType.Has(mtImage)) {
    size = ReadFileStart(filename, file, kMaxMetaFileSize);
    if (size <= kMinMetaFileSize || size > kMaxMetaFileSize || !IJLLibraryLoaded()) return LOAD_ERROR;
    JpegInfo info;
    // An unreadable header leaves mtImage in the set, which tells the caller that the size was not
    // filled.
    if (ReadJpegInfo(file, info).empty()) {
      MetaData->ImageWidth = info.width;
      MetaData->ImageHeight = info.height;
      MetaDataType.Exclude(mtImage);
    }
    result = LOAD_INCOMPLETE;
  }
  std::vector<std::string> tags;
  // A negative size means that the file was not read for the frame size. The beginning is then
  // enough, as the EXIF segment has to lie within the first 131076 bytes.
  if (MetaDataType.Has(mtOrientation) && size < 0) size = ReadFileStart(filename, file, kExifSearchSize);
  if (MetaDataType.Has(mtOrientation) && size >= 0 && ReadExifTagList(file, tags)) {
    // Taken as done once the tags are read, even if no orientation is among them; the record then
    // keeps the value it had.
    MetaDataType.Exclude(mtOrientation);
    for (const std::string& line : tags) {
      if (line.rfind("$112=", 0) != 0) continue;
      int value = 0;
      const char* text = line.c_str() + 5;
      const auto parsed = std::from_chars(text, line.c_str() + line.size(), value);
      // The whole text has to be one number: "6,1" stops at the comma and counts as 0, which is
      // not stored.
      if (parsed.ec != std::errc() || parsed.ptr != line.c_str() + line.size()) value = 0;
      // Only the upright position and the three plain turns are stored; the mirrored orientations
      // 2, 4, 5 and 7 leave the record unchanged.
      if (value == 1 || value == 3 || value == 6 || value == 8) MetaData->ExifData.Orientation = value;
      // The first line wins. IFD0 is listed first, so the orientation of the picture comes before
      // that of the thumbnail in IFD1.
      break;
    }
  }
  return result;
}

} // namespace qv
