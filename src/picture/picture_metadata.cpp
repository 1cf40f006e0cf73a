/*
 * Keeps a picture's metadata record: turns EXIF tags into typed fields, merges ratings from
 * several sources, and stores interest and comment as a small XML element. FillExifData takes one
 * tag at a time, reads it through the TExifTag accessors and sets the matching field. The GPS
 * setters of TExifData report changes to the owning record through owner_, and FillExifData clears
 * that mark again, since reading a tag is no edit. WriteToStream puts the XML behind a binary
 * stream header.
 */
#include "picture/picture_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

namespace qv {

namespace {

// Days since 1899-12-30 of a civil date (proleptic Gregorian).
double DaysSinceEpoch(int y, int m, int d)
{
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Checked with 1970-01-01: era 4 and doe 135080 give 584388 + 135080 - 719468 = 0, and the
  // result is 25569.
  const long days_from_1970 = long(era) * 146097 + doe - 719468;
  return double(days_from_1970 + 25569);
}

bool LeapYear(int y)
{
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int NumberOr0(const std::string& text)
{
  // Nine digits at most always fit an int, so the loop cannot overflow. Signs, blanks and other
  // characters make the whole text 0.
  if (text.empty() || text.size() > 9) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string FloatText(double v)
{
  std::ostringstream out;
  // The classic locale keeps "." as the decimal point whatever the program's locale is; FloatOr0
  // relies on the same.
  out.imbue(std::locale::classic());
  out.precision(15);
  out << v;
  return out.str();
}

double FloatOr0(const std::string& text)
{
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v)) return 0;
  char rest;
  // Anything but blanks after the number spoils it: "1.5 m" gives 0, not 1.5.
  if (in >> rest) return 0;
  return v;
}

} // namespace

std::string DefaultMetaStreamName()
{
  return std::string(":\x05") + "QelSummaryInformation:$DATA";
}

// PercentToStars turns each of these values back into the same stars: 4 becomes 75, which becomes
// 4 again. -1 passes through both ways, and other input counts as unrated.
int StarsToPercent(int stars)
{
  switch (stars) {
  case -1:
    return -1;
  case 1:
    return 1;
  case 2:
    return 25;
  case 3:
    return 50;
  case 4:
    return 75;
  case 5:
    return 99;
  default:
    return 0;
  }
}

int PercentToStars(int percent)
{
  if (percent == -1) return -1;
  if (percent >= 1 && percent <= 24) return 1;
  if (percent >= 25 && percent <= 49) return 2;
  if (percent >= 50 && percent <= 74) return 3;
  if (percent >= 75 && percent <= 89) return 4;
  if (percent == 99) return 5;
  return 0;
}

// Reads "Y:M:D h:m:s" into days since 1899-12-30 with the time as a fraction: "2024:02:29
// 12:00:00" gives 45351.5. Missing time parts count as 0, so a date alone means midnight. An
// impossible date or time gives 0.
double ParseExifDateTime(const std::string& text)
{
  // Five parts ended by their separator, the last running to the end of the text.
  int parts[6] = {};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i == 5) {
      parts[i] = NumberOr0(at <= text.size() ? text.substr(at) : std::string{});
      break;
    }
    const char end = i == 2 ? ' ' : ':';
    const size_t stop = at <= text.size() ? text.find(end, at) : std::string::npos;
    if (stop == std::string::npos) {
      parts[i] = NumberOr0(at <= text.size() ? text.substr(at) : std::string{});
      // A position past the end marks the text as used up, so the remaining parts all become 0.
      at = text.size() + 1;
      continue;
    }
    parts[i] = NumberOr0(text.substr(at, stop - at));
    at = stop + 1;
  }
  const int y = parts[0], mo = parts[1], d = parts[2], h = parts[3], mi = parts[4], s = parts[5];
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1) return 0;
  // Needs a checked month, as mo indexes the table. 29 February passes only in a leap year.
  if (d > kDays[mo - 1] + (mo == 2 && LeapYear(y) ? 1 : 0)) return 0;
  if (h > 23 || mi > 59 || s > 59) return 0;
  return DaysSinceEpoch(y, mo, d) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// ---- tags ----

int64_t TExifTag::AsInteger() const
{
  // Takes the nearest whole number each kind of value offers: the numerator of a rational, the
  // first byte of an array, or the digits of a text. Empty values give 0.
  if (const auto* v = std::get_if<int64_t>(&Value)) return *v;
  if (const auto* r = std::get_if<TRational>(&Value)) return r->empty() ? 0 : (*r)[0];
  if (const auto* b = std::get_if<TDynByteArray>(&Value)) return b->empty() ? 0 : (*b)[0];
  if (const auto* t = std::get_if<std::string>(&Value)) return NumberOr0(*t);
  return 0;
}

std::string TExifTag::AsText() const
{
  if (const auto* t = std::get_if<std::string>(&Value)) return *t;
  if (const auto* v = std::get_if<int64_t>(&Value)) return std::to_string(*v);
  if (const auto* b = std::get_if<TDynByteArray>(&Value)) return std::string(b->begin(), b->end());
  return {};
}

double TExifTag::AsRatio() const
{
  const auto* r = std::get_if<TRational>(&Value);
  // Throws where the other accessors fall back to a default. FillExifData does not catch it, so
  // its caller must be ready for a broken rational.
  if (!r || r->size() < 2) throw std::invalid_argument("EXIF tag holds no rational");
  if ((*r)[1] == 0) throw std::domain_error("EXIF rational with denominator 0");
  // Unsigned rationals are kept in signed integers: read them back as unsigned.
  if (TagType == ettRational) return double(uint32_t((*r)[0])) / double(uint32_t((*r)[1]));
  return double((*r)[0]) / double((*r)[1]);
}

TExifTag& TExifList::Add()
{
  return tags_.emplace_back();
}

TExifTag* TExifList::GetTagById(int32_t id)
{
  // Searches from the back, so the tag added last wins when an id occurs twice.
  for (auto it = tags_.rbegin(); it != tags_.rend(); ++it)
    if (it->TagId == id) return &*it;
  return nullptr;
}

const TExifTag* TExifList::GetTagById(int32_t id) const
{
  return const_cast<TExifList*>(this)->GetTagById(id);
}

void TExifList::Remove(const TExifTag* tag)
{
  // Compares addresses and not ids, so another tag with the same id stays. A null pointer removes
  // nothing.
  std::erase_if(tags_, [tag](const TExifTag& t) { return &t == tag; });
}

// ---- EXIF values ----

void TExifData::MarkGpsModified()
{
  if (owner_) owner_->GpsModified = true;
}

void TExifData::SetGpsLatitudeRef(const std::string& value)
{
  gps_latitude_ref_ = value;
  MarkGpsModified();
}

void TExifData::SetGpsLongitudeRef(const std::string& value)
{
  gps_longitude_ref_ = value;
  MarkGpsModified();
}

void TExifData::SetGpsLatitudeStr(const std::string& text)
{
  ParseGpsTriple(text, GpsLatitude);
  MarkGpsModified();
}

void TExifData::SetGpsLongitudeStr(const std::string& text)
{
  ParseGpsTriple(text, GpsLongitude);
  MarkGpsModified();
}

std::string TExifData::FormatGpsTriple(const std::array<double, 3>& t)
{
  // ParseGpsTriple reads this form back; 52, 31 and 12.5 become "52|31|12.5".
  return FloatText(t[0]) + "|" + FloatText(t[1]) + "|" + FloatText(t[2]);
}

// Accepts "52|31|12.5" as well as "52 31 12.5". Empty parts between bars count, so "52||" is three
// parts and gives 52, 0, 0.
void TExifData::ParseGpsTriple(const std::string& text, std::array<double, 3>& triple)
{
  std::vector<std::string> parts;
  std::string current;
  bool in_part = false;
  for (char c : text) {
    if (c == '|' || c == ' ') {
      // A "|" always ends a part; blanks only separate parts that hold something.
      if (c == '|' || in_part) parts.push_back(current);
      current.clear();
      in_part = false;
    } else {
      current.push_back(c);
      in_part = true;
    }
  }
  if (in_part || (!text.empty() && text.back() == '|')) parts.push_back(current);
  // Any other number of parts leaves the old triple as it was.
  if (parts.size() != 3) return;
  for (int i = 0; i < 3; ++i)
    triple[size_t(i)] = FloatOr0(parts[size_t(i)]);
}

void TExifData::Assign(const TExifData& o)
{
  // The plain copy below also copies owner_, which would send later change marks to the source's
  // record. The own pointer is therefore saved and put back before the setters use it.
  TQELMetaData* const owner = owner_;
  const std::string lat = o.gps_latitude_ref_, lon = o.gps_longitude_ref_;
  *this = o;
  owner_ = owner;
  SetGpsLatitudeRef(lat);
  SetGpsLongitudeRef(lon);
}

// Starts from a fresh value but keeps the owner. The ratings become -1, which GetRating treats
// like no rating, and clearing the references through the setters marks the owner's GPS data as
// modified.
void TExifData::Reset()
{
  TQELMetaData* const owner = owner_;
  *this = TExifData(owner);
  Rating = -1;
  MsRating = -1;
  SetGpsLatitudeRef({});
  SetGpsLongitudeRef({});
}

// ---- the record ----

TQELMetaData::TQELMetaData()
{
  ResetValues();
}

void TQELMetaData::ResetValues()
{
  Interest = 0;
  NTFSStreamName = DefaultMetaStreamName();
  HasEXIF = false;
  ExifData.Reset();
  Comment.clear();
  ExifList.Clear();
  XmpData.Clear();
  IptcData.Clear();
  IccProfile.Clear();
  SystemData = {};
  ImageWidth = 0;
  ImageHeight = 0;
  MetaDataType = {};
}

void TQELMetaData::Assign(const TQELMetaData& s)
{
  if (&s == this) return;
  SystemData = s.SystemData;
  ImageWidth = s.ImageWidth;
  ImageHeight = s.ImageHeight;
  Interest = s.Interest;
  NTFSStreamName = s.NTFSStreamName;
  Comment = s.Comment;
  HasEXIF = s.HasEXIF;
  // Goes through TExifData's own Assign, since a plain copy would take over the other record's
  // owner pointer.
  ExifData.Assign(s.ExifData);
  ExifList = s.ExifList;
  XmpData.Assign(s.XmpData);
  IptcData.Assign(s.IptcData);
  IccProfile.Assign(s.IccProfile);
  MetaDataType = s.MetaDataType;
}

// The best rating of all sources wins, on the star scale. With Interest 0, an XMP rating of 2 and
// a Microsoft percentage of 50, the result is 3. Negative ratings never show, as r starts at 0.
int TQELMetaData::GetRating() const
{
  int r = 0;
  if (XmpData.HasXmp())
    r = std::max(PercentToStars(XmpData.MSPhotoRating()), std::max(XmpData.XmpRating(), 0));
  if (HasEXIF) r = std::max(PercentToStars(ExifData.MsRating), std::max(ExifData.Rating, r));
  return std::max(Interest, r);
}

void TQELMetaData::SetRating(int value)
{
  // Compares with Interest alone, so setting the value it already has leaves differing EXIF and
  // XMP ratings untouched.
  if (value == Interest) return;
  Interest = value;
  ExifData.Rating = value;
  // The Microsoft fields hold percentages and the others stars; 4 stars are written here as 75.
  ExifData.MsRating = StarsToPercent(value);
  XmpData.SetXmpRating(value);
  XmpData.SetMSPhotoRating(StarsToPercent(value));
}

std::string TQELMetaData::MetaXmlText() const
{
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("QELMetaData");
  root.append_attribute("Interest").set_value(Interest);
  root.append_attribute("Comment").set_value(Comment.c_str());
  std::ostringstream out;
  // Raw output without a declaration leaves just the one element, with no line breaks or
  // indentation added.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Writes a 20-byte little-endian header in the layout of the Windows backup functions (kind,
// attributes, data size, name size), then the stream name, then the XML.
void TQELMetaData::WriteToStream(TStream& stream) const
{
  const std::string xml = MetaXmlText();
  std::vector<uint8_t> block;
  // Lowest byte first: put_le(0x0102, 2) appends 02 01.
  auto put_le = [&block](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      block.push_back(uint8_t(v >> (8 * i)));
  };
  put_le(4, 4); // alternate data
  put_le(0, 4);
  put_le(xml.size(), 8);
  // The size is in bytes, and each character takes two: a name of 10 characters counts 20. The
  // loop below widens single bytes, so the name has to stay plain ASCII.
  put_le(NTFSStreamName.size() * 2, 4);
  for (char c : NTFSStreamName)
    put_le(static_cast<unsigned char>(c), 2);
  block.insert(block.end(), xml.begin(), xml.end());
  // The block is complete before the stream is emptied, and emptying it keeps no tail of longer
  // old content.
  stream.Seek(0, soBeginning);
  stream.SetSize(0);
  stream.WriteBuffer(block.data(), int64_t(block.size()));
}

void TQELMetaData::ReadFromStream(TStream& stream)
{
  // Reading is best effort: an unreadable stream, broken XML or another root element leaves the
  // record as it was, without an error to the caller.
  try {
    const std::vector<uint8_t> bytes = ReadWholeStream(stream);
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size())) return;
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "QELMetaData") != 0) return;
    const std::string interest = root.attribute("Interest").as_string("0");
    size_t used = 0;
    // Has its own handler so that a bad number does not keep Comment from being read.
    try {
      const long v = std::stol(interest, &used);
      // stol stops at the first foreign character, so "3abc" is refused by comparing lengths. The
      // range test matters where long has 64 bits. A refused value keeps the old Interest.
      if (used == interest.size() && v >= INT32_MIN && v <= INT32_MAX) Interest = int32_t(v);
    } catch (const std::exception&) {
    }
    Comment = root.attribute("Comment").as_string();
  } catch (const std::exception&) {
  }
}

// Sets the one field that belongs to the tag's id and ignores unknown ids. The lambdas read the
// value only when a case asks for it, so a tag is never rejected for a kind of value its case does
// not need.
void TQELMetaData::FillExifData(const TExifTag* tag)
{
  if (!tag) return;
  TExifData& e = ExifData;
  auto integer = [tag] { return int32_t(tag->AsInteger()); };
  auto text = [tag] { return tag->AsText(); };
  auto ratio = [tag] { return tag->AsRatio(); };
  auto gps = [tag](std::array<double, 3>& triple) {
    const auto* r = std::get_if<TRational>(&tag->Value);
    if (tag->TagType != ettRational || tag->Length < 8 || !r) return;
    // Length is in bytes and a rational takes 8, so 24 fills all three values while 8 fills only
    // the first and keeps the rest. The test against r->size() guards against a Length larger than
    // the stored numbers.
    for (size_t i = 0; i < size_t(tag->Length / 8) && i < 3 && 2 * i + 1 < r->size(); ++i) {
      const int32_t den = (*r)[2 * i + 1];
      if (den == 0) throw std::domain_error("EXIF rational with denominator 0");
      triple[i] = double(uint32_t((*r)[2 * i])) / double(uint32_t(den));
    }
  };
  switch (tag->TagId) {
  case 1:
    e.SetGpsLatitudeRef(text());
    break;
  case 2:
    gps(e.GpsLatitude);
    break;
  case 3:
    e.SetGpsLongitudeRef(text());
    break;
  case 4:
    gps(e.GpsLongitude);
    break;
  case 256:
    e.ImageWidth = integer();
    break;
  case 257:
    e.ImageHeight = integer();
    break;
  case 270:
    e.Description = text();
    break;
  case 272:
    e.CameraModel = text();
    break;
  case 274:
    e.Orientation = e.OrgOrientation = integer();
    break;
  case 282:
    e.DpiX = float(ratio());
    break;
  case 283:
    e.DpiY = float(ratio());
    break;
  case 305:
    e.Software = text();
    break;
  case 306:
    e.Date = ParseExifDateTime(text());
    break;
  case 315:
    e.Artist = text();
    break;
  // This tag holds stars and 0x4749 below a percentage, which is why GetRating converts only the
  // second.
  case 0x4746:
    e.Rating = integer();
    break;
  case 0x4749:
    e.MsRating = integer();
    break;
  case 33432:
    e.Copyright = text();
    break;
  case 33434:
    e.ExposureTime = ratio();
    break;
  case 33437:
    e.FNumber = ratio();
    break;
  case 34850:
    e.ExposureProgram = integer();
    break;
  case 34855:
    e.IsoSpeed = integer();
    break;
  case 36867:
    e.DateOriginal = ParseExifDateTime(text());
    break;
  case 36868:
    e.DateDigitized = ParseExifDateTime(text());
    break;
  case 37377:
    e.ShutterSpeed = ratio();
    break;
  case 37378:
    e.Aperture = ratio();
    break;
  case 37382:
    e.SubjectDistance = ratio();
    break;
  case 37385:
    // Only the lowest bit says that the flash fired; the higher bits describe its mode. 0x19 gives
    // true, 0x10 false.
    e.Flash = (integer() & 1) != 0;
    break;
  case 37386:
    e.FocalLength = ratio();
    break;
  case 40961:
    e.ColorSpace = integer();
    break;
  case 41987:
    // Here and in the choices below, values outside the listed ones fall back to the last text.
    e.WhiteBalance = integer() == 1 ? "Manual" : "Auto";
    break;
  case 41990: {
    const int v = integer();
    e.SceneCapture = v == 1 ? "Landscape" : v == 2 ? "Portrait" : v == 3 ? "Night Scene" : "Standard";
    break;
  }
  case 41993: {
    const int v = integer();
    e.Saturation = v == 1 ? "Low" : v == 2 ? "High" : "Normal";
    break;
  }
  case 41994: {
    const int v = integer();
    e.Sharpness = v == 1 ? "Soft" : v == 2 ? "Hard" : "Normal";
    break;
  }
  case 41996: {
    const int v = integer();
    e.SubjectDistanceRange = v == 1 ? "Macro" : v == 2 ? "Close" : v == 3 ? "Distant" : "Unknown";
    break;
  }
  default:
    break;
  }
  // Has to follow the switch, because the reference setters raise the mark. A tag whose rational
  // throws never gets here and leaves the mark as it was.
  GpsModified = false;
}

} // namespace qv
