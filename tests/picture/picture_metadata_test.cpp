// The picture metadata record: ratings on their scales, EXIF values from tags, date and GPS
// texts, and the block of its metadata stream.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "picture/image_loader.h"
#include "picture/picture_metadata.h"

namespace qv {
namespace {

TEST(MetaRating, ScalesMapBothWays)
{
  // -1 means no rating and passes through unchanged; other values outside 0 to 5 become 0.
  const struct
  {
    int stars, percent;
  } kStars[] = {{-1, -1}, {0, 0}, {1, 1}, {2, 25}, {3, 50}, {4, 75}, {5, 99}, {6, 0}, {-2, 0}};
  for (const auto& c : kStars)
    EXPECT_EQ(StarsToPercent(c.stars), c.percent) << c.stars;
  // The way back works in bands: 1 to 24 is one star, then 25, 50 and 75 each start the next. Five
  // stars needs exactly 99; the values tried between 90 and 98, and 100, give 0.
  const struct
  {
    int percent, stars;
  } kPercent[] = {{-1, -1}, {0, 0},  {1, 1},  {24, 1}, {25, 2}, {49, 2}, {50, 3},  {74, 3},
                  {75, 4},  {89, 4}, {90, 0}, {95, 0}, {98, 0}, {99, 5}, {100, 0}, {-2, 0}};
  for (const auto& c : kPercent)
    EXPECT_EQ(PercentToStars(c.percent), c.stars) << c.percent;
}

// SetRating writes stars to Interest and the plain ratings and a percentage to the two Microsoft
// ones, so 3 is stored there as 50. GetRating converts back to stars before comparing.
TEST(MetaRating, SetRatingReachesEveryScaleAndGetRatingTakesTheHighest)
{
  TQELMetaData record;
  record.SetRating(3);
  EXPECT_EQ(record.Interest, 3);
  EXPECT_EQ(record.ExifData.Rating, 3);
  EXPECT_EQ(record.ExifData.MsRating, 50);
  EXPECT_EQ(record.XmpData.XmpRating(), 3);
  EXPECT_EQ(record.XmpData.MSPhotoRating(), 50);
  EXPECT_EQ(record.GetRating(), 3);

  // 95 percent is no star at all; an absent XMP rating counts 0.
  TQELMetaData other;
  other.XmpData.SetMSPhotoRating(95);
  EXPECT_EQ(other.XmpData.XmpRating(), -1);
  EXPECT_EQ(other.GetRating(), 0);
  other.HasEXIF = true;
  // 75 percent is four stars and beats the 0 from XMP; the Interest of 5 set next beats both.
  other.ExifData.MsRating = 75;
  EXPECT_EQ(other.GetRating(), 4);
  other.Interest = 5;
  EXPECT_EQ(other.GetRating(), 5);
}

TEST(MetaExif, DateTimeTexts)
{
  // Dates count in days from 30 December 1899, with the time as a fraction: 18:05:59 is 65159
  // seconds, about 0.754 of a day.
  EXPECT_DOUBLE_EQ(ParseExifDateTime("2009:07:14 18:05:59"), 40008 + (18 * 3600 + 5 * 60 + 59) / 86400.0);
  EXPECT_DOUBLE_EQ(ParseExifDateTime("1899:12:30 00:00:00"), 0);
  EXPECT_DOUBLE_EQ(ParseExifDateTime("2000:02:29 12:00:00"), 36585.5);
  // Invalid text gives 0, which is also the value of the first day itself, so a caller cannot tell
  // the two apart. 2001 is no leap year, and hour 24 is out of range.
  for (const char* invalid : {"0000:00:00 00:00:00", "2001:02:29 00:00:00", "2009:13:01 00:00:00",
                              "2009:07:14 24:00:00", "", "garbage"})
    EXPECT_EQ(ParseExifDateTime(invalid), 0) << invalid;
}

TEST(MetaExif, TagsFillTheirValues)
{
  TQELMetaData record;
  // The tag lives only for the duration of the call. Length is in bytes: a rational pair takes 8,
  // so 24 means three pairs and 16 means two.
  auto fill = [&record](int id, TExifTagType type, TExifValue value, int length = 0) {
    TExifTag tag{id, type, length, std::move(value)};
    record.FillExifData(&tag);
  };
  fill(274, ettShort, int64_t(6));
  EXPECT_EQ(record.ExifData.Orientation, 6);
  EXPECT_EQ(record.ExifData.OrgOrientation, 6);
  // Each pair is divided out: 48/1, 51/1 and 2400/100 give 48, 51 and 24.
  fill(2, ettRational, TRational{48, 1, 51, 1, 2400, 100}, 24);
  EXPECT_EQ(record.ExifData.GpsLatitude, (std::array<double, 3>{48, 51, 24}));
  fill(4, ettRational, TRational{2, 1, 17, 1}, 16); // two pairs: the seconds stay
  EXPECT_EQ(record.ExifData.GpsLongitude, (std::array<double, 3>{2, 17, 0}));
  fill(33434, ettRational, TRational{1, 250});
  EXPECT_DOUBLE_EQ(record.ExifData.ExposureTime, 0.004);
  // 0x18 has bit 0 clear, and that bit is the one that says the flash fired.
  fill(37385, ettShort, int64_t(0x18));
  EXPECT_FALSE(record.ExifData.Flash);
  // 7 is outside the defined codes and falls back to the text "Unknown".
  fill(41996, ettShort, int64_t(7));
  EXPECT_EQ(record.ExifData.SubjectDistanceRange, "Unknown");
  // Set to true first, so that the check below proves that filling from a tag clears it.
  record.GpsModified = true;
  fill(1, ettASCII, std::string("S"));
  EXPECT_EQ(record.ExifData.GpsLatitudeRef(), "S");
  EXPECT_FALSE(record.GpsModified) << "values read from a file are not modified";
  // A zero denominator throws instead of yielding infinity.
  EXPECT_THROW(fill(282, ettRational, TRational{72, 0}), std::domain_error);
}

TEST(MetaExif, GpsTextsAndTagList)
{
  TQELMetaData record;
  record.ExifData.GpsLatitude = {1, 2, 3};
  record.GpsModified = false;
  // Two parts instead of three leave the latitude as it was, yet the record is still marked
  // modified.
  record.ExifData.SetGpsLatitudeStr("1.5|2");
  EXPECT_EQ(record.ExifData.GpsLatitude, (std::array<double, 3>{1, 2, 3}));
  EXPECT_TRUE(record.GpsModified);
  // With three parts the text is accepted, and a part that is no number counts as 0.
  record.ExifData.SetGpsLatitudeStr("48.5|51|x");
  EXPECT_EQ(record.ExifData.GpsLatitude, (std::array<double, 3>{48.5, 51, 0}));
  EXPECT_EQ(record.ExifData.GpsLatitudeStr(), "48.5|51|0");

  TExifList list;
  list.Add() = {274, ettShort, 2, int64_t(1)};
  // Two tags share one id: lookup returns the one added last, and removing it brings the earlier
  // one back into view.
  list.Add() = {274, ettShort, 2, int64_t(8)};
  ASSERT_NE(list.GetTagById(274), nullptr);
  EXPECT_EQ(list.GetTagById(274)->AsInteger(), 8);
  list.Remove(list.GetTagById(274));
  EXPECT_EQ(list.GetTagById(274)->AsInteger(), 1);
  EXPECT_EQ(list.GetTagById(275), nullptr);
}

TEST(MetaRecord, ResetAndAssign)
{
  TQELMetaData a;
  a.SetRating(2);
  a.Comment = "c";
  a.ExifData.SetGpsLongitudeRef("W");
  a.IptcData.Set(TIptcData::kCity, "Rome");
  a.IccProfile.IccData = {1, 2};
  a.ExifList.Add() = {272, ettASCII, 3, std::string("M")};
  TQELMetaData b;
  // Assign must copy each part of the record but keep the link from b's EXIF data to b itself. If
  // that link were copied too, the setter calls on b further down would mark a as modified.
  b.Assign(a);
  EXPECT_EQ(b.Interest, 2);
  EXPECT_EQ(b.XmpData.XmpRating(), 2);
  EXPECT_EQ(b.XmpData.GetSchemaValue(kXmpBasicNamespace, "Rating"), "2");
  EXPECT_EQ(b.ExifData.GpsLongitudeRef(), "W");
  EXPECT_EQ(b.IptcData.City(), "Rome");
  EXPECT_EQ(b.IccProfile.IccData, a.IccProfile.IccData);
  EXPECT_EQ(b.ExifList.Count(), 1u);
  b.ExifData.SetGpsLatitudeRef("N"); // b's own owner is marked, not a's
  a.GpsModified = false;
  b.ExifData.SetGpsLatitudeRef("S");
  EXPECT_FALSE(a.GpsModified);

  b.ResetValues();
  EXPECT_EQ(b.Interest, 0);
  // The EXIF ratings go back to -1, their mark for no value, while Interest goes back to 0.
  // GpsModified is true after the reset, not false.
  EXPECT_EQ(b.ExifData.Rating, -1);
  EXPECT_EQ(b.ExifData.MsRating, -1);
  EXPECT_FALSE(b.XmpData.HasXmp());
  EXPECT_FALSE(b.IptcData.HasIptc());
  EXPECT_FALSE(b.IccProfile.HasIcc());
  EXPECT_EQ(b.ExifList.Count(), 0u);
  EXPECT_TRUE(b.GpsModified);
  EXPECT_EQ(b.NTFSStreamName, std::string(":\x05QelSummaryInformation:$DATA"));
}

// The block is a 20-byte header, the stream name in 16-bit characters, then the XML. The name has
// 29 characters, hence 58 bytes, and the XML starts at 20 + 58 = 78.
TEST(MetaRecord, StreamBlockLayoutAndXmlText)
{
  TQELMetaData record;
  record.Interest = 3;
  // Holds the five characters that XML has to escape, so the round trip below also proves the
  // escaping.
  record.Comment = "<a> & \"b\" 'c'";
  TQELMemoryStream block;
  record.WriteToStream(block);
  const auto& b = block.Bytes;
  ASSERT_GE(b.size(), 20u + 58u);
  auto le32 = [&b](size_t at) {
    // The top byte is widened to unsigned before the shift, since shifting a set high bit into an
    // int's sign would be trouble.
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  EXPECT_EQ(le32(0), 4u);
  EXPECT_EQ(le32(4), 0u);
  EXPECT_EQ(le32(12), 0u);
  EXPECT_EQ(le32(16), 58u);
  EXPECT_EQ(b[20], ':');
  EXPECT_EQ(b[22], 5);
  EXPECT_EQ(b[24], 'Q');
  const std::string xml(b.begin() + 78, b.end());
  // The word at offset 8 counts the XML bytes alone, without header or name.
  EXPECT_EQ(le32(8), xml.size());
  EXPECT_EQ(xml.find("<a>"), std::string::npos) << xml;

  // The stream's content is the XML text: read back into a fresh record.
  TQELMemoryStream text;
  text.Bytes.assign(xml.begin(), xml.end());
  TQELMetaData back;
  back.ReadFromStream(text);
  EXPECT_EQ(back.Interest, 3);
  EXPECT_EQ(back.Comment, record.Comment);

  // A text that is no such element leaves the values as they were; a bad number keeps Interest.
  const struct
  {
    const char* xml;
    int interest;
    const char* comment;
  } kCases[] = {
      {"<QELMetaData Interest=\"4\"", 2, "old"},
      {"<Other Interest=\"4\" Comment=\"x\"/>", 2, "old"},
      {"<?xml version=\"1.0\"?><QELMetaData Interest=\"x4\" Comment=\"new\"/>", 2, "new"},
      {"<QELMetaData Comment=\"only\"/>", 0, "only"},
      {"<QELMetaData Interest=\"5\"/>", 5, ""},
  };
  // Each case starts from Interest 2 and Comment "old". An unclosed or foreign element changes
  // neither. In a valid element a missing attribute resets its value, to 0 or to empty text,
  // whereas the unreadable "x4" keeps the 2 and still lets the new comment in.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xml);
    TQELMetaData r;
    r.Interest = 2;
    r.Comment = "old";
    TQELMemoryStream s;
    s.Bytes.assign(c.xml, c.xml + std::strlen(c.xml));
    r.ReadFromStream(s);
    EXPECT_EQ(r.Interest, c.interest);
    EXPECT_EQ(r.Comment, c.comment);
  }
}

} // namespace
} // namespace qv
