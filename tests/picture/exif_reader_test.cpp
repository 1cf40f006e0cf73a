// The EXIF reader against exiftool on JPEGs exiftool wrote, and on damaged TIFF blocks built
// byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "common/picture_bytes.h"
#include "common/test_folder.h"
#include "metadata_support.h"
#include "picture/exif_reader.h"
#include "picture/picture_metadata.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// Cuts a multi-valued reading such as "1 2" down to its first number, matching AsInteger and
// AsRatio, which return a single one. Blank text gives an empty token, which std::stod answers
// with an exception.
std::string FirstToken(const std::string& text)
{
  std::istringstream in(text);
  std::string token;
  in >> token;
  return token;
}

// Our tag's value in exiftool's numeric (-n) form, as far as it can be compared.
void ExpectSameValue(const TExifTag& ours, const test::ExiftoolTag& theirs)
{
  SCOPED_TRACE(theirs.group + ":" + theirs.name + " = " + theirs.value);
  switch (ours.TagType) {
  case ettASCII:
    EXPECT_EQ(ours.AsText(), theirs.value);
    break;
  case ettShort:
  case ettLong:
  case ettSLong:
    EXPECT_EQ(std::to_string(ours.AsInteger()), FirstToken(theirs.value));
    break;
  case ettRational:
  case ettSRational:
    // GPS tags 2 and 4 hold degrees, minutes and seconds as three rationals, while exiftool prints
    // one decimal number. The tag therefore goes through FillExifData and is summed: 48 + 51 / 60
    // + 27 / 3600 = 48.8575. The group is tested too, since these small ids mean this only within
    // the GPS directory.
    if (theirs.group == "GPS" && (theirs.id == 2 || theirs.id == 4)) {
      TQELMetaData record;
      record.FillExifData(&ours);
      const auto& t = theirs.id == 2 ? record.ExifData.GpsLatitude : record.ExifData.GpsLongitude;
      EXPECT_NEAR(t[0] + t[1] / 60 + t[2] / 3600, std::stod(theirs.value), 1e-6);
    } else {
      EXPECT_NEAR(ours.AsRatio(), std::stod(FirstToken(theirs.value)), 1e-6);
    }
    break;
  case ettByte:
  case ettUndefined: {
    // Raw bytes are compared in two forms, because exiftool shows some of these tags as numbers
    // and others as text: bytes 1, 2, 3 match either "1 2 3" or the three characters themselves.
    const auto& bytes = std::get<TDynByteArray>(ours.Value);
    std::string decimals;
    for (uint8_t b : bytes)
      decimals += (decimals.empty() ? "" : " ") + std::to_string(b);
    std::string text(bytes.begin(), bytes.end());
    if (theirs.name == "UserComment" && text.size() >= 8) text.erase(0, 8); // the character-set prefix
    EXPECT_TRUE(theirs.value == decimals || theirs.value == text) << decimals;
    break;
  }
  }
}

// Quoted as for a shell. A # after a tag name makes exiftool take the raw number instead of its
// printed wording, so Orientation#=6 stores 6. Many of these values are repeated in the
// expectations on the filled record, so the two must change together.
const char* const kAllTypes =
    "-Make=Quivanda -Model='Test Camera 2' -Artist='A. Person' -Copyright='(c) nobody' "
    "-ImageDescription='a <test> picture' -Software=qv -ModifyDate='2010:01:02 03:04:05' "
    "-DateTimeOriginal='2009:07:14 18:05:59' -CreateDate='2009:07:14 18:06:00' "
    "-Orientation#=6 -XResolution=300 -YResolution=300 -ExposureTime=1/250 -FNumber=2.8 "
    "-ExposureProgram#=2 -ISO=400 -ExposureCompensation=-0.5 -EXIF:Flash#=1 -FocalLength=35 "
    "-ColorSpace#=1 -WhiteBalance#=1 -SceneCaptureType#=2 -Saturation#=1 -Sharpness#=2 "
    "-SubjectDistanceRange#=3 -SubjectDistance=4.5 -UserComment='words' -EXIF:Rating=4 "
    "-EXIF:RatingPercent=75 -GPSLatitude=48.8575 -GPSLatitudeRef=N -GPSLongitude=2.2945 "
    "-GPSLongitudeRef=E -GPSAltitudeRef#=0 -EXIF:GPSAltitude=35";

class ExifAgainstExiftool : public testing::TestWithParam<const char*>
{
};

// Compares in both directions: each tag exiftool reports from the three directories must be in our
// list with the same value, and our list may hold nothing exiftool did not report. The same tags
// then fill a metadata record whose fields are checked against the values written. The parameter
// is the byte order of the TIFF block.
TEST_P(ExifAgainstExiftool, EveryTagExiftoolReadsIsReadAlike)
{
  const std::string path =
      test::MetadataJpeg("tags.jpg", std::string(kAllTypes) + " -ExifByteOrder=" + GetParam());
  ASSERT_FALSE(path.empty());
  TExifList list;
  const ExifReadReport report = ReadPictureExif(test::ReadFileBytes(path), list);
  ASSERT_TRUE(report.HasTiff);
  EXPECT_EQ(report.Refused, 0);

  std::set<int> seen;
  for (const test::ExiftoolTag& theirs : test::ExiftoolTags(path, "-EXIF:All")) {
    // Tags from other directories, such as a thumbnail's, are left out of the comparison; if our
    // reader listed an id found only there, the reverse check below would fail.
    if (theirs.group != "IFD0" && theirs.group != "ExifIFD" && theirs.group != "GPS") continue;
    const TExifTag* ours = list.GetTagById(theirs.id);
    ASSERT_NE(ours, nullptr) << theirs.group << ":" << theirs.name;
    ExpectSameValue(*ours, theirs);
    seen.insert(theirs.id);
  }
  for (size_t i = 0; i < list.Count(); ++i)
    EXPECT_TRUE(seen.count(list.Tags(i).TagId))
        << "tag " << list.Tags(i).TagId << " that exiftool does not see";

  TQELMetaData record;
  // The record is built up one tag at a time, each call adding to what earlier ones left.
  for (size_t i = 0; i < list.Count(); ++i)
    record.FillExifData(&list.Tags(i));
  const TExifData& e = record.ExifData;
  EXPECT_EQ(e.CameraModel, "Test Camera 2");
  EXPECT_EQ(e.Description, "a <test> picture");
  EXPECT_EQ(e.Orientation, 6);
  EXPECT_EQ(e.OrgOrientation, 6);
  EXPECT_DOUBLE_EQ(e.ExposureTime, 0.004);
  EXPECT_NEAR(e.FNumber, 2.8, 1e-9);
  EXPECT_EQ(e.IsoSpeed, 400);
  EXPECT_TRUE(e.Flash);
  EXPECT_FLOAT_EQ(e.DpiX, 300);
  // Dates count days from 30 December 1899 with the time as a fraction: 14 July 2009 is day 40008.
  // The 18:05:59 shows that DateTimeOriginal was used, not CreateDate, which is one second later.
  EXPECT_DOUBLE_EQ(e.DateOriginal, 40008 + (18 * 3600 + 5 * 60 + 59) / 86400.0);
  EXPECT_EQ(e.Rating, 4);
  EXPECT_EQ(e.MsRating, 75);
  EXPECT_EQ(e.WhiteBalance, "Manual");
  EXPECT_EQ(e.SceneCapture, "Portrait");
  EXPECT_EQ(e.Saturation, "Low");
  EXPECT_EQ(e.Sharpness, "Hard");
  EXPECT_EQ(e.SubjectDistanceRange, "Distant");
  EXPECT_EQ(e.GpsLatitudeRef(), "N");
  EXPECT_EQ(e.GpsLongitudeRef(), "E");
  // Filling the position from a file must not count as a change to it.
  EXPECT_FALSE(record.GpsModified);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifAgainstExiftool, testing::Values("MM", "II"));

// Little-endian writer of the types exiftool's own tags above do not all reach (LONG, SLONG,
// several SRATIONALs, BYTE and UNDEFINED out of line).
struct LeWriter
{
  // The byte-order mark and 42 open the block; the caller must write the offset of the first
  // directory next.
  Bytes b{'I', 'I', 42, 0};
  void U16(uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void U32(uint32_t v)
  {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  // Writes the 12 bytes of a directory entry. The last field holds the value itself if it fits in
  // 4 bytes, otherwise its offset from the start of the TIFF block.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
  {
    U16(tag);
    U16(type);
    U32(count);
    U32(value);
  }
};

TEST(ExifTypes, EveryKeptTypeIsReadAsExiftoolReadsIt)
{
  LeWriter w;
  w.U32(8);
  // The offsets used below follow from this count: the directory starts at 8, its count and 8
  // entries of 12 bytes end at 106, and the next-directory link ends at 110. The RATIONAL sits
  // there, the two SRATIONALs at 118 and the six UNDEFINED bytes at 134. Adding an entry moves
  // them all by 12.
  w.U16(8);
  // 70000 does not fit in 16 bits, so reading this LONG as a SHORT would show.
  w.Entry(0x0100, 4, 1, 70000);
  w.Entry(0x010F, 2, 4, 0x006D6143); // "Cam\0"
  w.Entry(0x0112, 3, 1, 8);
  w.Entry(0x011A, 5, 1, 110);
  w.Entry(0xC000, 9, 1, uint32_t(-5));
  w.Entry(0xC001, 10, 2, 118);
  w.Entry(0xC002, 1, 3, 0x030201);
  w.Entry(0xC003, 7, 6, 134);
  w.U32(0);
  w.U32(72);
  w.U32(1);
  w.U32(uint32_t(-1));
  w.U32(3);
  w.U32(5);
  w.U32(uint32_t(-2));
  for (char c : std::string("abcdef"))
    w.b.push_back(uint8_t(c));
  // Guards the hand-computed offsets: 134 + 6 bytes must end the block at 140.
  ASSERT_EQ(w.b.size(), 140u);

  Bytes jpeg = test::ReadFileBytes(test::MetadataJpeg("types.jpg"));
  ASSERT_GT(jpeg.size(), 2u);
  // The segment length is big-endian whatever the TIFF order, and counts its own 2 bytes and the 6
  // of the Exif header but not the marker: 140 + 8 = 148, or 0x00 0x94.
  Bytes app1 = {0xFF, 0xE1, uint8_t((w.b.size() + 8) >> 8), uint8_t(w.b.size() + 8), 'E', 'x', 'i', 'f',
                0,    0};
  app1.insert(app1.end(), w.b.begin(), w.b.end());
  // Position 2 is just behind the two-byte SOI marker, which has to stay first.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  const std::string path = (test::TestFolder() / "types_built.jpg").string();
  test::WriteBytes(path, jpeg);

  TExifList list;
  const ExifReadReport report = ReadJpegExif(jpeg, list);
  EXPECT_EQ(report.Refused, 0);
  ASSERT_EQ(list.Count(), 8u);
  const std::vector<test::ExiftoolTag> theirs = test::ExiftoolTags(path, "-EXIF:All");
  for (size_t i = 0; i < list.Count(); ++i) {
    const TExifTag& ours = list.Tags(i);
    const auto match = std::find_if(theirs.begin(), theirs.end(), [&](const test::ExiftoolTag& t) {
      return t.group == "IFD0" && t.id == ours.TagId;
    });
    ASSERT_NE(match, theirs.end()) << ours.TagId;
    ExpectSameValue(ours, *match);
  }
  EXPECT_EQ(list.GetTagById(0xC000)->AsInteger(), -5);
  EXPECT_EQ(list.GetTagById(0xC000)->TagType, ettSLong);
  // Each pair stays as numerator and denominator, unreduced and with the sign where it was stored.
  // Length counts bytes, two pairs of 8, and not values.
  EXPECT_EQ(std::get<TRational>(list.GetTagById(0xC001)->Value), (TRational{-1, 3, 5, -2}));
  EXPECT_EQ(list.GetTagById(0xC001)->Length, 16);
  EXPECT_EQ(list.GetTagById(0x0100)->AsInteger(), 70000);
}

// ---- damaged blocks ----

struct TiffWriter
{
  // Big-endian counterpart of LeWriter. A value shorter than 4 bytes therefore fills the field
  // from its high end.
  Bytes b{'M', 'M', 0, 42};
  void U16(uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
  void U32(uint32_t v)
  {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
  {
    U16(tag);
    U16(type);
    U32(count);
    U32(value);
  }
  void Text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

constexpr uint32_t kCam = 0x43616D00; // "Cam\0" held in the value field

struct DamagedCase
{
  const char* name;
  Bytes tiff;
  bool make_survives; // the good tag beside the damage is still read
};

// Each block puts a sound Make entry first and breaks one thing beside it, so a test can tell a
// refused entry from a refused directory. Offsets are counted by hand: two entries end the
// directory at 38, three at 50.
std::vector<DamagedCase> DamagedCases()
{
  std::vector<DamagedCase> cases;
  {
    TiffWriter w; // the Exif IFD pointer leads back to IFD0
    w.U32(8);
    w.U16(2);
    w.Entry(271, 2, 4, kCam);
    w.Entry(0x8769, 4, 1, 8);
    w.U32(0);
    cases.push_back({"exif pointer loops to IFD0", w.b, true});
  }
  {
    TiffWriter w; // both sub-IFD pointers lead to the same IFD
    w.U32(8);
    w.U16(3);
    w.Entry(271, 2, 4, kCam);
    w.Entry(0x8769, 4, 1, 50);
    w.Entry(0x8825, 4, 1, 50);
    w.U32(0);
    w.U16(1);
    // A SHORT of 2, held in the upper half of the big-endian field.
    w.Entry(34850, 3, 1, 0x00020000);
    w.U32(0);
    cases.push_back({"two pointers to one IFD", w.b, true});
  }
  {
    TiffWriter w; // 8 x 0x20000001 wraps to 8 in 32 bits
    w.U32(8);
    w.U16(2);
    w.Entry(271, 2, 4, kCam);
    // Offset 38 is valid and 8 readable bytes follow it, so only a size computed without wrapping
    // exposes the count.
    w.Entry(282, 5, 0x20000001, 38);
    w.U32(0);
    w.U32(300);
    w.U32(1);
    cases.push_back({"rational count overflows", w.b, true});
  }
  {
    TiffWriter w;
    w.U32(8);
    w.U16(2);
    w.Entry(271, 2, 4, kCam);
    w.Entry(315, 2, 20, 0xFFFFFFF0);
    w.U32(0);
    cases.push_back({"value offset past the end", w.b, true});
  }
  {
    TiffWriter w;
    w.U32(8);
    w.U16(2);
    w.Entry(271, 2, 4, kCam);
    w.Entry(315, 2, 20, 40); // 20 bytes from 40 run 6 bytes past the block
    w.U32(0);
    w.Text("0123456789abcdef");
    cases.push_back({"value runs past the end", w.b, true});
  }
  {
    TiffWriter w;
    w.U32(8);
    // The count covers the whole directory, so Make is lost with it although its entry is intact.
    w.U16(4000); // far more entries than the block holds
    w.Entry(271, 2, 4, kCam);
    w.U32(0);
    cases.push_back({"entry count past the end", w.b, false});
  }
  {
    TiffWriter w;
    w.U32(0xFFFFFFFF);
    cases.push_back({"IFD0 past the end", w.b, false});
  }
  return cases;
}

TEST(ExifDamaged, LengthsAndOffsetsFromTheFileAreCheckedBeforeUse)
{
  for (const DamagedCase& c : DamagedCases()) {
    SCOPED_TRACE(c.name);
    TExifList list;
    const ExifReadReport report = ReadTiffExif(c.tiff, list);
    EXPECT_TRUE(report.HasTiff);
    EXPECT_GE(report.Refused, 1);
    const TExifTag* make = list.GetTagById(271);
    // Stops the test on a mismatch, including a Make read from a directory that should have been
    // refused.
    ASSERT_EQ(make != nullptr, c.make_survives);
    if (make) {
      EXPECT_EQ(make->AsText(), "Cam");
    }
    // Nothing twice, nothing from the damaged entry.
    for (size_t i = 0; i < list.Count(); ++i) {
      for (size_t j = i + 1; j < list.Count(); ++j)
        EXPECT_NE(list.Tags(i).TagId, list.Tags(j).TagId);
    }
    EXPECT_EQ(list.GetTagById(282), nullptr);
    EXPECT_EQ(list.GetTagById(315), nullptr);
  }
  // Every truncation of every block is refused quietly, never read past.
  for (const DamagedCase& c : DamagedCases()) {
    // The span exposes exactly n bytes, so the cuts fall in turn within the header, the count, the
    // entries and the values. The report is not examined, since a cut near the end can still leave
    // a readable Make.
    for (size_t n = 0; n < c.tiff.size(); ++n) {
      TExifList list;
      ReadTiffExif(std::span<const uint8_t>(c.tiff).first(n), list);
    }
  }
}

TEST(ExifDamaged, JpegSegmentLongerThanTheFileIsNotRead)
{
  // SOI, then an APP1 "Exif" claiming 0x4000 bytes where only a few follow.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  TExifList list;
  // The TIFF header within the segment is well formed, so the missing HasTiff shows that an
  // overlong segment is dropped whole and not shortened to the 20 bytes of the file.
  EXPECT_FALSE(ReadJpegExif(jpeg, list).HasTiff);
  EXPECT_EQ(list.Count(), 0u);
}

} // namespace
} // namespace qv
