#pragma once
// The picture metadata record: file-system data, picture size, decoded EXIF values, the raw
// EXIF tag list, the XMP packet, the IPTC records, the ICC profile, and the user's own
// interest rating and comment.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "foundation/file_stream.h"
#include "picture/jpeg_metadata.h"

namespace qv {

// Kinds of picture metadata, as a bit set.
enum TMetaDataKind : uint8_t
{
  mtSystem,
  mtImage,
  mtQEL,
  mtExif,
  mtIPTC,
  mtXMP,
  mtOrientation,
  mtICC,
};
struct TMetaDataType
{
  uint8_t bits = 0;
  TMetaDataType() = default;
  TMetaDataType(std::initializer_list<TMetaDataKind> kinds)
  {
    for (TMetaDataKind k : kinds)
      Include(k);
  }
  bool Has(TMetaDataKind k) const { return bits & (1u << k); }
  void Include(TMetaDataKind k) { bits = uint8_t(bits | (1u << k)); }
  void Exclude(TMetaDataKind k) { bits = uint8_t(bits & ~(1u << k)); }
  bool Empty() const { return bits == 0; }
  friend bool operator==(TMetaDataType a, TMetaDataType b) { return a.bits == b.bits; }
};

// File times as date-time values (days since 1899-12-30, local time) and the size.
struct TQELSystemData
{
  double DateCreated = 0;
  double DateAccessed = 0;
  double DateModified = 0;
  int64_t Size = 0;
};

enum TExifTagType : uint8_t
{
  ettByte,
  ettASCII,
  ettShort,
  ettLong,
  ettRational,
  ettUndefined,
  ettSLong,
  ettSRational,
};

using TRational = std::vector<int32_t>; // numerator, denominator pairs
using TDynByteArray = std::vector<uint8_t>;
using TExifValue = std::variant<std::monostate, int64_t, std::string, TRational, TDynByteArray>;

// One EXIF property as read from a file.
struct TExifTag
{
  int32_t TagId = 0;
  TExifTagType TagType = ettByte;
  int32_t Length = 0; // the item's byte length
  TExifValue Value;

  // The value as an integer (first element of an array; 0 for nothing convertible).
  int64_t AsInteger() const;
  std::string AsText() const;
  // The first numerator/denominator pair as a division; a zero denominator raises.
  double AsRatio() const;
};

class TExifList
{
public:
  TExifTag& Add();
  // The last tag with that id, or null.
  TExifTag* GetTagById(int32_t id);
  const TExifTag* GetTagById(int32_t id) const;
  void Remove(const TExifTag* tag);
  size_t Count() const { return tags_.size(); }
  TExifTag& Tags(size_t index) { return tags_.at(index); }
  const TExifTag& Tags(size_t index) const { return tags_.at(index); }
  void Clear() { tags_.clear(); }

private:
  std::vector<TExifTag> tags_;
};

class TQELMetaData;

// The decoded EXIF values.
class TExifData
{
public:
  explicit TExifData(TQELMetaData* owner) : owner_(owner) {}

  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  std::string Description;
  double Date = 0, DateOriginal = 0, DateDigitized = 0;
  std::string CameraModel, Software, Artist, Copyright;
  double Aperture = 0, FNumber = 0, ExposureTime = 0;
  int32_t ExposureProgram = 0;
  bool Flash = false;
  int32_t IsoSpeed = 0;
  double ShutterSpeed = 0, FocalLength = 0;
  std::string SubjectDistanceRange;
  double SubjectDistance = 0;
  std::string SceneCapture, Sharpness, Saturation, WhiteBalance;
  int32_t Orientation = 0, OrgOrientation = 0, ColorSpace = 0, Rating = -1, MsRating = -1;
  float DpiX = 0, DpiY = 0;
  std::string LensName;
  std::array<double, 3> GpsLatitude{}, GpsLongitude{}; // degrees, minutes, seconds

  const std::string& GpsLatitudeRef() const { return gps_latitude_ref_; }
  const std::string& GpsLongitudeRef() const { return gps_longitude_ref_; }
  // The setters mark the owner's GPS values as modified.
  void SetGpsLatitudeRef(const std::string& value);
  void SetGpsLongitudeRef(const std::string& value);
  std::string GpsLatitudeStr() const { return FormatGpsTriple(GpsLatitude); }
  std::string GpsLongitudeStr() const { return FormatGpsTriple(GpsLongitude); }
  void SetGpsLatitudeStr(const std::string& text);
  void SetGpsLongitudeStr(const std::string& text);

  // Every value, GPS references included; the owner stays.
  void Assign(const TExifData& other);
  void Reset();

  static std::string FormatGpsTriple(const std::array<double, 3>& triple);
  // Only a text of exactly three parts changes the triple.
  static void ParseGpsTriple(const std::string& text, std::array<double, 3>& triple);

private:
  void MarkGpsModified();
  TQELMetaData* owner_;
  std::string gps_latitude_ref_, gps_longitude_ref_;
};

// Stars 0 to 5 and the rating percent 0 to 99; -1 means no rating on both scales.
int StarsToPercent(int stars);
int PercentToStars(int percent);
// "year:month:day hour:minute:second" as a date-time value; 0 when it is no valid moment.
double ParseExifDateTime(const std::string& text);

class TQELMetaData
{
public:
  TQELMetaData();
  virtual ~TQELMetaData() = default;
  TQELMetaData(const TQELMetaData&) = delete;
  TQELMetaData& operator=(const TQELMetaData&) = delete;

  TMetaDataType MetaDataType; // the kinds that hold loaded values
  TQELSystemData SystemData;
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  TExifData ExifData{this};
  bool HasEXIF = false;
  uint32_t Orientation = 0;
  bool GpsModified = false;
  std::string NTFSStreamName;
  int32_t Interest = 0;
  std::string Comment;
  TExifList ExifList;
  TXmpData XmpData{this};
  TIptcData IptcData;
  TIccProfile IccProfile;

  virtual void ResetValues();
  void Assign(const TQELMetaData& source);

  int GetRating() const;
  void SetRating(int value);

  // The block of the metadata stream: header, stream name, XML text.
  void WriteToStream(TStream& stream) const;
  // Takes the stream's XML text; malformed text leaves the values as they were.
  void ReadFromStream(TStream& stream);
  void ReadExifFromFile(const std::string&) {}
  void WriteExifToFile(const std::string&) {}

  // Decodes one tag into the values it stands for; a rational with a zero denominator raises.
  void FillExifData(const TExifTag* tag);

  // The XML text of the metadata stream.
  std::string MetaXmlText() const;
};

// The stream's name: ":", U+0005, "QelSummaryInformation:$DATA".
std::string DefaultMetaStreamName();

} // namespace qv
