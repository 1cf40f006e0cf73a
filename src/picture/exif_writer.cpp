/*
 * Turns the tags of a metadata record into EXIF items and lays them out as big-endian TIFF
 * directories, inside a JPEG or as a whole TIFF picture. WriteExifProperties brings the record's
 * tag list up to date with its orientation, ratings and position, then converts it to items sorted
 * by tag id. Such items feed PutJpegExif, which wraps them in an APP1 segment, and EncodeTiff,
 * which adds the tags describing the pixels; both rely on WriteExifIfds. Directories are appended
 * front to back, and offsets not known yet are written as zeros and patched with SetBE32.
 */
#include "picture/exif_writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

namespace qv {

namespace {

constexpr uint16_t kOrientation = 0x0112, kRating = 0x4746, kRatingPercent = 0x4749;
constexpr uint16_t kXResolution = 282, kYResolution = 283;
constexpr uint16_t kIccProfile = 0x8773, kThumbnailData = 0x501B;
constexpr uint16_t kExifIfd = 0x8769, kGpsIfd = 0x8825, kInteropIfd = 0xA005;

void PutBE16(std::vector<uint8_t>& out, uint32_t v)
{
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}

// Overwrites four bytes that must already exist; used for offsets known only after later data is
// placed.
void SetBE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Only the low 16 bits of the value are kept. Data holds two bytes, which WriteIfd pads to the
// four of an entry.
TExifItem Short(uint16_t tag, int64_t value)
{
  TExifItem item{tag, 3, 1, {}};
  PutBE16(item.Data, uint32_t(value));
  return item;
}

// The count includes the closing NUL, so "N" becomes two bytes with count 2.
TExifItem Ascii(uint16_t tag, const std::string& text)
{
  TExifItem item{tag, 2, uint32_t(text.size() + 1), {}};
  item.Data.assign(text.begin(), text.end());
  item.Data.push_back(0);
  return item;
}

// Values come as numerator and denominator pairs; an odd last number is dropped, in the count as
// well as in the data.
TExifItem Rationals(uint16_t tag, const TRational& values)
{
  TExifItem item{tag, 5, uint32_t(values.size() / 2), {}};
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    PutBE32(item.Data, uint32_t(values[i]));
    PutBE32(item.Data, uint32_t(values[i + 1]));
  }
  return item;
}

// A decimal value as a fraction: the decimals it shows, reduced.
std::pair<int32_t, int32_t> FloatToRational(double x)
{
  if (!std::isfinite(x)) return {0, 1};
  int64_t den = 1;
  // Tries denominators 1, 10, 100 and so on until the scaled value is whole, stopping at 1000000.
  // For 12.5 it stops at 10 with 125 / 10, which the common divisor 5 reduces to 25 / 2; a third
  // ends as 333333 / 1000000.
  while (den < 1000000 && std::abs(x * double(den) - std::round(x * double(den))) > 1e-9)
    den *= 10;
  int64_t num = std::llround(x * double(den));
  num = std::clamp<int64_t>(num, INT32_MIN, INT32_MAX);
  const int64_t g = std::gcd(num < 0 ? -num : num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  return {int32_t(num), int32_t(den)};
}

TRational GpsTriple(const std::array<double, 3>& triple)
{
  TRational r;
  for (double v : triple) {
    const auto [num, den] = FloatToRational(v);
    r.push_back(num);
    r.push_back(den);
  }
  return r;
}

// A rating tag takes the record's value, or goes when the value is below 0; without a tag a
// rating of 0 or more is written all the same.
void RatingRule(TQELMetaData& m, uint16_t id, int32_t value, std::map<uint16_t, TExifItem>& direct)
{
  if (TExifTag* tag = m.ExifList.GetTagById(id)) {
    if (value < 0) {
      // The list can hold the same id more than once, so removal repeats until a lookup finds
      // none.
      while ((tag = m.ExifList.GetTagById(id)))
        m.ExifList.Remove(tag);
    } else {
      // The type is set along with the value, since ItemOf picks the written form by type.
      tag->TagType = ettShort;
      tag->Value = int64_t(value);
    }
  } else if (value >= 0) {
    direct[id] = Short(id, value);
  }
}

// One GPS position: its reference letter and its degrees, minutes and seconds.
void GpsRule(TQELMetaData& m, uint16_t ref_id, const std::string& ref, uint16_t value_id,
             const std::array<double, 3>& triple, std::map<uint16_t, TExifItem>& direct)
{
  // An empty or longer reference is not written, and a tag already in the list keeps its text.
  if (ref.size() == 1) {
    TExifTag* tag = m.ExifList.GetTagById(ref_id);
    if (tag && tag->TagType == ettASCII)
      tag->Value = ref;
    else
      direct[ref_id] = Ascii(ref_id, ref);
  }
  // Three zeros count as no position, so the value tag stays as it is.
  if (triple[0] != 0 || triple[1] != 0 || triple[2] != 0) {
    const TRational r = GpsTriple(triple);
    TExifTag* tag = m.ExifList.GetTagById(value_id);
    if (tag && tag->TagType == ettRational) {
      tag->Value = r;
      // Three rationals of 8 bytes each.
      tag->Length = 24;
    } else {
      direct[value_id] = Rationals(value_id, r);
    }
  }
}

// The item a tag of the list becomes; false for none.
bool ItemOf(const TExifTag& tag, TExifItem& item)
{
  const uint16_t id = uint16_t(tag.TagId);
  switch (tag.TagType) {
  case ettByte:
  case ettUndefined: {
    const auto* bytes = std::get_if<TDynByteArray>(&tag.Value);
    // A tag whose value is not a byte array still becomes an item, with no data and count 0.
    item = {id, uint16_t(tag.TagType == ettByte ? 1 : 7), 0, bytes ? *bytes : TDynByteArray{}};
    item.Count = uint32_t(item.Data.size());
    return true;
  }
  case ettASCII:
    item = Ascii(id, tag.AsText());
    return true;
  case ettShort:
    item = Short(id, tag.AsInteger());
    return true;
  case ettLong:
  case ettSLong: {
    const int64_t v = tag.AsInteger();
    // A signed long of 0 gets no item, while an unsigned long of 0 does.
    if (tag.TagType == ettSLong && v == 0) return false;
    item = {id, uint16_t(tag.TagType == ettLong ? 4 : 9), 1, {}};
    PutBE32(item.Data, uint32_t(v));
    return true;
  }
  case ettRational:
  case ettSRational: {
    // Signed rationals are written as rationals.
    const auto* r = std::get_if<TRational>(&tag.Value);
    item = Rationals(id, r ? *r : TRational{});
    // A tag without one full pair yields no item.
    return item.Count > 0;
  }
  }
  return false;
}

enum class Ifd
{
  Zero,
  Exif,
  Gps
};

// Chooses the directory by number alone: 0x0002 goes to GPS, 0x8827 to Exif and 0x0112 to IFD0.
// The range from 0x9000 stops before 0x9C9B, so tags from there up to 0x9FFF stay in IFD0.
Ifd IfdOf(uint16_t tag)
{
  if (tag < 0x0100) return Ifd::Gps;
  if ((tag >= 0x829A && tag <= 0x829D) || (tag >= 0x8822 && tag <= 0x8832) ||
      (tag >= 0x9000 && tag < 0x9C9B) || (tag >= 0xA000 && tag <= 0xA4FF))
    return Ifd::Exif;
  return Ifd::Zero;
}

// Tags the layout itself writes, or that point into a file the list came from.
bool Structural(uint16_t tag)
{
  return tag == kExifIfd || tag == kGpsIfd || tag == kInteropIfd || tag == 0x0201 || tag == 0x0202 ||
         (tag >= 0x5000 && tag <= 0x5FFF);
}

// Writes one IFD at the end of out: its entries sorted by tag, values too large for the entry
// after it. next_at: where the caller writes the next IFD's offset. Offsets from tiff_start.
void WriteIfd(std::vector<uint8_t>& out, size_t tiff_start, std::vector<const TExifItem*> items,
              size_t* next_at, std::vector<std::pair<uint16_t, size_t>>* pointer_slots)
{
  // TIFF requires the entries of a directory in ascending tag order.
  std::sort(items.begin(), items.end(),
            [](const TExifItem* a, const TExifItem* b) { return a->Tag < b->Tag; });
  const size_t ifd = out.size();
  PutBE16(out, uint32_t(items.size()));
  // Values start after the 2-byte count, the 12-byte entries and the 4-byte next offset. In an
  // APP1 payload IFD0 begins at byte 14, so with two entries data_at is 14 + 2 + 24 + 4 = 44,
  // written as offset 38 because the TIFF header is at byte 6.
  size_t data_at = ifd + 2 + 12 * items.size() + 4;
  std::vector<uint8_t> data;
  for (const TExifItem* item : items) {
    PutBE16(out, item->Tag);
    PutBE16(out, item->Type);
    PutBE32(out, item->Count);
    // An entry of type 4 without data marks a pointer whose target is not placed yet, so the
    // position of its value field is noted. The type test matters because byte items can be empty
    // too.
    if (pointer_slots && item->Data.empty() && item->Type == 4)
      pointer_slots->push_back({item->Tag, out.size()});
    if (item->Data.size() <= 4) {
      std::vector<uint8_t> inline_value = item->Data;
      // Short values are left-justified in the four bytes, with zeros after them.
      inline_value.resize(4, 0);
      out.insert(out.end(), inline_value.begin(), inline_value.end());
    } else {
      PutBE32(out, uint32_t(data_at + data.size() - tiff_start));
      data.insert(data.end(), item->Data.begin(), item->Data.end());
      // Padding to an even length keeps the next value's offset even, as TIFF asks.
      if (data.size() & 1) data.push_back(0);
    }
  }
  if (next_at) *next_at = out.size();
  // A next offset of 0 ends the chain of directories.
  PutBE32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
}

// The TIFF layout of items after the header: IFD0 (with own_tags, whose data may point at
// offsets the caller fills), then the Exif and GPS IFDs it points at.
void WriteExifIfds(std::vector<uint8_t>& out, size_t tiff_start, const std::vector<TExifItem>& items,
                   const std::vector<TExifItem>& own_tags, size_t* next_at)
{
  std::vector<const TExifItem*> zero, exif, gps;
  for (const TExifItem& item : own_tags)
    zero.push_back(&item);
  for (const TExifItem& item : items) {
    if (Structural(item.Tag)) continue;
    // The caller's own tags win over items with the same id, so no tag appears twice in IFD0.
    // EncodeTiff thus writes its own size and resolution whatever the list says.
    if (std::any_of(own_tags.begin(), own_tags.end(), [&](const TExifItem& o) { return o.Tag == item.Tag; }))
      continue;
    switch (IfdOf(item.Tag)) {
    case Ifd::Zero:
      zero.push_back(&item);
      break;
    case Ifd::Exif:
      exif.push_back(&item);
      break;
    case Ifd::Gps:
      gps.push_back(&item);
      break;
    }
  }
  // Pointer entries, filled once the IFDs they point at are placed.
  const TExifItem exif_pointer{kExifIfd, 4, 1, {}}, gps_pointer{kGpsIfd, 4, 1, {}};
  // A pointer is added only when its directory has entries, so no empty directory is written.
  if (!exif.empty()) zero.push_back(&exif_pointer);
  if (!gps.empty()) zero.push_back(&gps_pointer);
  std::vector<std::pair<uint16_t, size_t>> slots;
  WriteIfd(out, tiff_start, zero, next_at, &slots);
  for (const auto& [tag, slot] : slots) {
    // The directory is about to be appended, so the current end of out is its offset. This must
    // come before WriteIfd, which moves that end.
    SetBE32(out, slot, uint32_t(out.size() - tiff_start));
    WriteIfd(out, tiff_start, tag == kExifIfd ? exif : gps, nullptr, nullptr);
  }
}

} // namespace

void SetExifResolution(TQELMetaData* MetaData, double dpi)
{
  if (!MetaData) return;
  // The resolution is stored as a whole number over 1: 299.72 becomes 300 / 1. Only rational
  // resolution tags already in the list change; none is added.
  const int32_t value = int32_t(std::lround(dpi));
  for (size_t i = 0; i < MetaData->ExifList.Count(); ++i) {
    TExifTag& tag = MetaData->ExifList.Tags(i);
    if ((tag.TagId == kXResolution || tag.TagId == kYResolution) && tag.TagType == ettRational)
      tag.Value = TRational{value, 1};
  }
}

// Changes the record as well as reading it: orientation, ratings and position are first put into
// the tag list, which is then converted. Without a record or its HasEXIF flag the result is empty
// and nothing changes.
std::vector<TExifItem> WriteExifProperties(TQELMetaData* MetaData)
{
  if (!MetaData || !MetaData->HasEXIF) return {};
  TQELMetaData& m = *MetaData;
  std::map<uint16_t, TExifItem> direct; // set on the picture itself, before the list's
  if (TExifTag* tag = m.ExifList.GetTagById(kOrientation)) tag->Value = int64_t(m.ExifData.Orientation);
  RatingRule(m, kRating, m.ExifData.Rating, direct);
  RatingRule(m, kRatingPercent, m.ExifData.MsRating, direct);
  // The position tags in the list stay untouched unless the record says the position was modified.
  // Ids 1 and 3 are the reference letters, 2 and 4 the coordinates.
  if (m.GpsModified) {
    GpsRule(m, 1, m.ExifData.GpsLatitudeRef(), 2, m.ExifData.GpsLatitude, direct);
    GpsRule(m, 3, m.ExifData.GpsLongitudeRef(), 4, m.ExifData.GpsLongitude, direct);
  }
  std::map<uint16_t, TExifItem> items = std::move(direct);
  for (size_t i = 0; i < m.ExifList.Count(); ++i) {
    const TExifTag& tag = m.ExifList.Tags(i);
    // The colour profile and thumbnail data are not carried over, and an id outside 16 bits cannot
    // be a TIFF tag.
    if (tag.TagId == kIccProfile || tag.TagId == kThumbnailData || tag.TagId < 0 || tag.TagId > 0xFFFF)
      continue;
    TExifItem item;
    // A tag that cannot be converted is left out; the others are written.
    try {
      // The map holds one item per id, so a converted list tag replaces an earlier item with the
      // same id.
      if (ItemOf(tag, item)) items[item.Tag] = std::move(item);
    } catch (const std::exception&) {
    }
  }
  std::vector<TExifItem> out;
  for (auto& [id, item] : items)
    out.push_back(std::move(item));
  return out;
}

std::vector<uint8_t> BuildExifApp1(const std::vector<TExifItem>& items)
{
  // The six identifier bytes come first, then the big-endian TIFF header with IFD0 at offset 8.
  // Offsets count from the header, hence the 6 passed as tiff_start.
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  WriteExifIfds(out, 6, items, {}, nullptr);
  return out;
}

bool PutJpegExif(std::vector<uint8_t>& jpeg, const std::vector<TExifItem>& items)
{
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  const std::vector<uint8_t> payload = BuildExifApp1(items);
  // A JPEG segment length is 16 bits and counts its own two bytes, so the payload may be at most
  // 65533 bytes. The test comes before the picture is touched.
  if (payload.size() + 2 > 0xFFFF) return false;
  // Walk the segments before the scan: drop an old "Exif" APP1, note where JFIF ends.
  size_t pos = 2, insert_at = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > jpeg.size()) return false;
    // Length 8 covers the length field and the six identifier bytes, which are compared with the
    // start of the new payload. Other APP1 segments therefore stay.
    if (marker == 0xE1 && length >= 8 &&
        std::equal(jpeg.begin() + std::ptrdiff_t(pos + 4), jpeg.begin() + std::ptrdiff_t(pos + 10),
                   payload.begin())) {
      jpeg.erase(jpeg.begin() + std::ptrdiff_t(pos), jpeg.begin() + std::ptrdiff_t(pos + 2 + length));
      // The next segment has moved down to pos, so pos must not advance.
      continue;
    }
    // A leading APP0 stays first and the new segment goes right behind it; otherwise it goes
    // directly after the start marker.
    if (marker == 0xE0 && pos == 2) insert_at = pos + 2 + length;
    pos += 2 + length;
  }
  // An empty item list only removes the old segment.
  if (items.empty()) return true;
  std::vector<uint8_t> segment = {0xFF, 0xE1};
  PutBE16(segment, uint32_t(payload.size() + 2));
  segment.insert(segment.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(insert_at), segment.begin(), segment.end());
  return true;
}

bool EncodeTiff(const Bitmap32& bmp, double dpi, const std::vector<TExifItem>& items,
                std::vector<uint8_t>& out)
{
  const int32_t w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return false;
  // A dpi of -1 or less means the default of 96; other values are rounded and raised to at least
  // 1, so 0 gives 1 and 72.4 gives 72.
  const uint32_t resolution = dpi > -1 ? uint32_t(std::max<long>(1, std::lround(dpi))) : 96u;
  out = {'M', 'M', 0, 42, 0, 0, 0, 8};
  // Pixels after the IFDs; their offset is filled in once those are placed.
  std::vector<TExifItem> own;
  auto add = [&](uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    own.push_back({tag, type, count, std::move(data)});
  };
  auto shorts = [](std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> d;
    for (uint32_t x : v)
      PutBE16(d, x);
    return d;
  };
  auto long1 = [](uint32_t v) {
    std::vector<uint8_t> d;
    PutBE32(d, v);
    return d;
  };
  auto rational = [](uint32_t num) {
    std::vector<uint8_t> d;
    PutBE32(d, num);
    PutBE32(d, 1);
    return d;
  };
  const uint32_t bytes = uint32_t(w) * uint32_t(h) * 4;
  add(256, 4, 1, long1(uint32_t(w)));
  add(257, 4, 1, long1(uint32_t(h)));
  // Four shorts take 8 bytes, so this value lands after the directory and the entry holds its
  // offset.
  add(258, 3, 4, shorts({8, 8, 8, 8}));
  add(259, 3, 1, shorts({1}));
  add(262, 3, 1, shorts({2}));
  add(273, 4, 1, long1(0)); // the pixels' offset, set below
  add(277, 3, 1, shorts({4}));
  // Rows per strip equal the height, so the whole picture is one strip with one offset and one
  // byte count.
  add(278, 4, 1, long1(uint32_t(h)));
  add(279, 4, 1, long1(bytes));
  add(kXResolution, 5, 1, rational(resolution));
  add(kYResolution, 5, 1, rational(resolution));
  add(284, 3, 1, shorts({1}));
  add(296, 3, 1, shorts({2}));
  add(338, 3, 1, shorts({2})); // unassociated alpha
  WriteExifIfds(out, 0, items, own, nullptr);
  // The strip offset is taken from the end of out, so the padding must come before the search
  // below.
  if (out.size() & 1) out.push_back(0);
  // Find the strip offset entry in IFD0 and point it at the pixels.
  const size_t count = size_t(out[8]) << 8 | out[9];
  // IFD0 starts at byte 8 with its count, so entry i is at 10 + 12 i and its value field 8 bytes
  // further. The offset is a single long held in that field, so patching it there is enough.
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 10 + 12 * i;
    if ((size_t(out[entry]) << 8 | out[entry + 1]) == 273) SetBE32(out, entry + 8, uint32_t(out.size()));
  }
  out.reserve(out.size() + bytes);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = bmp.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = row[x];
      // Pixels are 0xAARRGGBB words written as R, G, B, A: 0x80FF0010 becomes FF 00 10 80.
      out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
    }
  }
  return true;
}

} // namespace qv
