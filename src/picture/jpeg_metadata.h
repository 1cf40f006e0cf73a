#pragma once
// XMP, IPTC and ICC data of JPEG files: the segment search and insertion, and the three
// holders of the picture metadata record.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "foundation/file_stream.h"

namespace qv {

class TQELMetaData;

// Where a segment's 16-bit length field sits and what it says.
struct JpegSegment
{
  bool found = false;
  uint32_t length = 0;   // the length field's value (itself included)
  size_t length_pos = 0; // position of the length field; the marker is two bytes before
  size_t end() const { return length_pos + length; }
};

// The first segment with that marker whose data begins with signature (any data when the
// signature is empty). Stops at the start of the scan; lengths past the bytes end the search.
JpegSegment FindJpegSegment(std::span<const uint8_t> jpeg, uint8_t marker, std::string_view signature = {});
// jpeg := its first head bytes, a new segment (FF, marker, length, content), its bytes from
// tail onwards. False, and nothing changed, when the positions or the content do not fit.
bool InsertJpegSegment(std::vector<uint8_t>& jpeg, size_t head, uint8_t marker,
                       std::span<const uint8_t> content, size_t tail);

std::vector<uint8_t> ReadWholeStream(TStream& stream);
void ReplaceStreamBytes(TStream& stream, const std::vector<uint8_t>& bytes);
// The whole file, or nothing when it cannot be opened.
bool ReadWholeFile(const std::string& filename, std::vector<uint8_t>& bytes);

extern const char* const kXmpBasicNamespace;
extern const char* const kMicrosoftPhotoNamespace;
extern const char* const kXmpTiffNamespace;
extern const char* const kXmpExifNamespace;

class TXmpData
{
public:
  explicit TXmpData(TQELMetaData* owner);

  void Clear();
  void Assign(const TXmpData& other);
  bool HasXmp() const;

  bool LoadXmpForFile(const std::string& filename);
  bool LoadXmpFile(const std::string& filename);
  bool LoadXmpFromJpgFile(const std::string& filename);
  bool LoadXmpFromJpgStream(TStream* stream);
  bool LoadXmpFromJpgBytes(std::span<const uint8_t> jpeg);
  bool ParseXmpPacket(const std::string& packet);
  bool AddJpgXmp(TStream& stream);
  bool UpdateRatings(const std::string& filename);
  bool DeleteSchema(const std::string& namespace_uri);

  int XmpRating() const { return xmp_rating_; }
  void SetXmpRating(int value);
  int MSPhotoRating() const { return ms_photo_rating_; }
  void SetMSPhotoRating(int value);

  std::string GetSchemaValue(const std::string& namespace_uri, const std::string& name) const;
  bool SetSchemaValue(const std::string& namespace_uri, const std::string& prefix, bool create,
                      const std::string& value, const std::string& name);
  void DeleteSchemaValue(const std::string& namespace_uri, const std::string& name);

  // The packet as written into a JPEG, padded towards target_size; empty on failure.
  std::string BuildXmpPacket(size_t target_size);
  bool WriteJpegXmp(std::vector<uint8_t>& jpeg);
  bool WriteJpegRatingTags(std::vector<uint8_t>& jpeg);

  pugi::xml_document& XmlDoc() { return xml_; }
  const pugi::xml_document& XmlDoc() const { return xml_; }
  bool External() const { return external_; }
  const std::string& OptionalHeader() const { return optional_header_; }
  const std::string& BOM() const { return bom_; }
  const std::string& RdfTag() const { return rdf_tag_; }

private:
  pugi::xml_node Root() const;
  pugi::xml_node FindSchemaNode(pugi::xml_node node, const std::string& uri, const std::string& name) const;
  void ReadRatings();
  void LoadSkeleton();
  void FindRdfNode();
  void SyncImageProperties();

  TQELMetaData* owner_;
  pugi::xml_document xml_;
  bool external_ = false;
  pugi::xml_node rdf_node_;
  std::string rdf_tag_;
  std::string optional_header_;
  std::string bom_;
  int ms_photo_rating_ = -1;
  int xmp_rating_ = -1;
};

struct TIptcSegment
{
  uint8_t IptcType = 0; // dataset number in application record 2
  std::string Value;    // the dataset's bytes as stored
};

class TIptcList
{
public:
  TIptcSegment& Add();
  std::string GetTypeValue(uint8_t type) const;
  void SetTypeValue(uint8_t type, const std::string& value);
  TIptcSegment* GetSegmentByType(uint8_t type);
  size_t Count() const { return items_.size(); }
  TIptcSegment& Tags(size_t index) { return items_.at(index); }
  const TIptcSegment& Tags(size_t index) const { return items_.at(index); }
  void Clear() { items_.clear(); }

private:
  std::vector<TIptcSegment> items_;
};

class TIptcData
{
public:
  enum : uint8_t
  {
    kTitle = 5,
    kUrgency = 10,
    kKeywords = 25,
    kInstructions = 40,
    kCreator = 80,
    kCreatorTitle = 85,
    kCity = 90,
    kState = 95,
    kCountryCode = 100,
    kCountry = 101,
    kTransmissionReference = 103,
    kHeadline = 105,
    kCredit = 110,
    kSource = 115,
    kCopyright = 116,
    kDescription = 120,
    kDescriptionWriter = 122,
  };

  TIptcList IptcSegments;
  bool HasIptc() const { return IptcSegments.Count() > 0; }
  void Clear() { IptcSegments.Clear(); }
  void Assign(const TIptcData& other) { IptcSegments = other.IptcSegments; }

  std::string Get(uint8_t dataset) const { return IptcSegments.GetTypeValue(dataset); }
  void Set(uint8_t dataset, const std::string& value) { IptcSegments.SetTypeValue(dataset, value); }
  // The named datasets; a list (keywords) gives its last value.
  std::string Title() const { return Get(kTitle); }
  void SetTitle(const std::string& v) { Set(kTitle, v); }
  std::string Urgency() const { return Get(kUrgency); }
  void SetUrgency(const std::string& v) { Set(kUrgency, v); }
  std::string Keywords() const { return Get(kKeywords); }
  void SetKeywords(const std::string& v) { Set(kKeywords, v); }
  std::string Instructions() const { return Get(kInstructions); }
  void SetInstructions(const std::string& v) { Set(kInstructions, v); }
  std::string Creator() const { return Get(kCreator); }
  void SetCreator(const std::string& v) { Set(kCreator, v); }
  std::string CreatorTitle() const { return Get(kCreatorTitle); }
  void SetCreatorTitle(const std::string& v) { Set(kCreatorTitle, v); }
  std::string City() const { return Get(kCity); }
  void SetCity(const std::string& v) { Set(kCity, v); }
  std::string State() const { return Get(kState); }
  void SetState(const std::string& v) { Set(kState, v); }
  std::string CountryCode() const { return Get(kCountryCode); }
  void SetCountryCode(const std::string& v) { Set(kCountryCode, v); }
  std::string Country() const { return Get(kCountry); }
  void SetCountry(const std::string& v) { Set(kCountry, v); }
  std::string TransmissionReference() const { return Get(kTransmissionReference); }
  void SetTransmissionReference(const std::string& v) { Set(kTransmissionReference, v); }
  std::string Headline() const { return Get(kHeadline); }
  void SetHeadline(const std::string& v) { Set(kHeadline, v); }
  std::string Credit() const { return Get(kCredit); }
  void SetCredit(const std::string& v) { Set(kCredit, v); }
  std::string Source() const { return Get(kSource); }
  void SetSource(const std::string& v) { Set(kSource, v); }
  std::string Copyright() const { return Get(kCopyright); }
  void SetCopyright(const std::string& v) { Set(kCopyright, v); }
  std::string Description() const { return Get(kDescription); }
  void SetDescription(const std::string& v) { Set(kDescription, v); }
  std::string DescriptionWriter() const { return Get(kDescriptionWriter); }
  void SetDescriptionWriter(const std::string& v) { Set(kDescriptionWriter, v); }

  // Opening errors raise; a missing or malformed segment gives False and keeps the list.
  bool ReadIPTC(const std::string& filename);
  bool ReadIptcBytes(std::span<const uint8_t> jpeg);
  bool AddJpegITPC(TStream& stream);
  bool WriteJpegIptc(std::vector<uint8_t>& jpeg) const;
};

class TIccProfile
{
public:
  std::vector<uint8_t> IccData;
  bool HasIcc() const { return !IccData.empty(); }
  void Clear() { IccData.clear(); }
  void Assign(const TIccProfile& other) { IccData = other.IccData; }

  bool ReadIcc(const std::string& filename);
  bool ReadIccBytes(std::span<const uint8_t> jpeg);
  bool AddJpegICC(TStream& stream);
  bool WriteJpegIcc(std::vector<uint8_t>& jpeg) const;
};

} // namespace qv
