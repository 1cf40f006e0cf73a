// XMP, IPTC and ICC data read from JPEGs exiftool wrote, and written into JPEGs that exiftool
// then reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/picture_bytes.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "metadata_support.h"
#include "picture/image_loader.h"
#include "picture/jpeg_metadata.h"
#include "picture/picture_metadata.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// The markers of the segments before the scan, in file order.
std::vector<uint8_t> Markers(const Bytes& jpeg)
{
  // Starts after the two SOI bytes and hops from segment to segment. The stored length counts its
  // own two bytes but not the marker, hence the extra 2: an APP0 of length 16 at 2 leads to 20.
  // The walk ends at the scan marker, at a byte that is not 0xFF, or when fewer than four bytes
  // are left.
  std::vector<uint8_t> markers;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    markers.push_back(jpeg[pos + 1]);
    pos += 2 + size_t(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
  }
  return markers;
}

// The search resumes one byte after the start of a match, so overlapping matches count too.
// Needles should be plain ASCII, since a negative char does not compare equal to a byte above 127.
size_t CountOf(const Bytes& haystack, std::string_view needle)
{
  size_t n = 0;
  for (auto it = haystack.begin();
       (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it)
    ++n;
  return n;
}

// ffmpeg still decodes the whole picture.
bool Decodes(const std::string& path)
{
  // With -xerror ffmpeg stops with a failing status at an error instead of carrying on, so the
  // exit status is the answer. The path stands in single quotes and must not contain one.
  int status = 0;
  test::RunCommand("ffmpeg -v error -xerror -i '" + path + "' -f null - 2>&1", &status);
  return status == 0;
}

// Runs one of the in-place writers on a copy of the JPEG. The writer's result goes to ok, which
// must not be null, and the stream's bytes are returned even when the writer failed, so callers
// check ok before using them.
Bytes WithStream(const Bytes& jpeg, const std::function<bool(TStream&)>& add, bool* ok)
{
  TQELMemoryStream stream;
  stream.Bytes = jpeg;
  *ok = add(stream);
  return stream.Bytes;
}

// ---- XMP ----

TEST(Xmp, RatingsExiftoolWroteAreRead)
{
  const std::string path = test::MetadataJpeg("rated.jpg", "-XMP:Rating=4 -XMP-microsoft:RatingPercent=75");
  ASSERT_FALSE(path.empty());
  TQELMetaData record;
  TQelFileStream file = TQelFileStream::Create_to_read(path);
  ASSERT_TRUE(record.XmpData.LoadXmpFromJpgStream(&file));
  EXPECT_EQ(record.XmpData.XmpRating(), 4);
  EXPECT_EQ(record.XmpData.MSPhotoRating(), 75);
  EXPECT_EQ(record.XmpData.RdfTag(), "rdf");
  // No EXIF was loaded into this record, so the common rating has to come from the XMP data.
  EXPECT_EQ(record.GetRating(), 4);
}

// The old packet is loaded first and then changed, so the title, which the test does not touch,
// must survive the rewrite. The EXIF block has to come through as well.
TEST(Xmp, WrittenPacketReplacesTheOldOneAndFollowsExif)
{
  const std::string path = test::MetadataJpeg("rewrite.jpg", "-Make=Quivanda -XMP:Rating=1 -XMP:Title=kept");
  ASSERT_FALSE(path.empty());
  TQELMetaData record;
  ASSERT_TRUE(record.XmpData.LoadXmpFromJpgFile(path));
  record.SetRating(5);
  bool ok = false;
  const Bytes out = WithStream(
      test::ReadFileBytes(path), [&](TStream& s) { return record.XmpData.AddJpgXmp(s); }, &ok);
  ASSERT_TRUE(ok);
  test::WriteBytes(path, out);

  // The length 29 is given because the signature ends in a NUL, where a plain C string would stop.
  // That NUL also tells the segment header from the same address in the packet's namespace
  // declarations, which would otherwise be counted too.
  EXPECT_EQ(CountOf(out, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), 1u);
  const std::vector<uint8_t> markers = Markers(out);
  const auto exif = std::find(markers.begin(), markers.end(), 0xE1);
  ASSERT_NE(exif, markers.end());
  // Looked at before exif[1] is read, since the EXIF segment could be the last marker in the list.
  ASSERT_NE(exif + 1, markers.end());
  EXPECT_EQ(exif[1], 0xE1) << "the XMP segment follows the EXIF one";
  EXPECT_EQ(test::ExiftoolValue(path, "-XMP:Rating"), "5");
  // Five stars are stored as 99 percent, not 100; three stars give 50 in the minimal EXIF test
  // below.
  EXPECT_EQ(test::ExiftoolValue(path, "-XMP-microsoft:RatingPercent"), "99");
  EXPECT_EQ(test::ExiftoolValue(path, "-XMP:Title"), "kept");
  EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Make"), "Quivanda");
  EXPECT_TRUE(Decodes(path));
}

TEST(Xmp, NewPacketOnABarePictureGoesBeforeTheTables)
{
  const std::string path = test::MetadataJpeg("bare.jpg");
  ASSERT_FALSE(path.empty());
  TQELMetaData record;
  record.XmpData.SetXmpRating(5);
  // A fresh document gets the skeleton and a description declaring the basic schema.
  EXPECT_EQ(record.XmpData.GetSchemaValue(kXmpBasicNamespace, "Rating"), "5");
  // The path goes from the root element to rdf:RDF and on to its first child. pugixml returns a
  // null node for a missing level, so a wrong skeleton fails the comparisons below instead of
  // crashing.
  const pugi::xml_node description = record.XmpData.XmlDoc().document_element().first_child().first_child();
  EXPECT_STREQ(description.name(), "rdf:Description");
  EXPECT_STREQ(description.attribute("xmlns:xmp").value(), kXmpBasicNamespace);

  const std::string packet = record.XmpData.BuildXmpPacket(65502);
  // A short document is padded by 2048 bytes: 20 lines of 100 blanks and 28 blanks.
  EXPECT_EQ(CountOf(Bytes(packet.begin(), packet.end()), std::string(100, ' ') + "\n"), 20u);
  // Twenty lines of 100 blanks and a newline take 2020 bytes, which leaves 28 blanks to reach
  // 2048. The line break before the trailer comes on top of that.
  EXPECT_NE(packet.find(std::string(28, ' ') + "\r\n<?xpacket end=\"w\"?>"), std::string::npos);

  bool ok = false;
  const Bytes out = WithStream(
      test::ReadFileBytes(path), [&](TStream& s) { return record.XmpData.AddJpgXmp(s); }, &ok);
  ASSERT_TRUE(ok);
  test::WriteBytes(path, out);
  const std::vector<uint8_t> markers = Markers(out);
  const auto xmp = std::find(markers.begin(), markers.end(), 0xE1);
  ASSERT_NE(xmp, markers.end());
  ASSERT_NE(xmp + 1, markers.end());
  // 0xDB is a quantization table: the new segment stands directly before the first of them.
  EXPECT_EQ(xmp[1], 0xDB);
  EXPECT_EQ(test::ExiftoolValue(path, "-XMP:Rating"), "5");
  EXPECT_TRUE(Decodes(path));

  // A rating of -1 stands for none, so the value must then read back as empty.
  record.XmpData.SetXmpRating(-1);
  EXPECT_EQ(record.XmpData.GetSchemaValue(kXmpBasicNamespace, "Rating"), "");
}

// Both tags start at 1, a value different from the new 4 and 75, so each patch must show up as a
// changed byte. The ratings are set directly in the EXIF data, which keeps the two numbers
// independent of SetRating.
TEST(Xmp, ExifRatingTagsArePatchedInPlaceInBothByteOrders)
{
  for (const char* order : {"MM", "II"}) {
    SCOPED_TRACE(order);
    const std::string path = test::MetadataJpeg(
        std::string("patch_") + order + ".jpg",
        std::string("-Make=Q -EXIF:Rating=1 -EXIF:RatingPercent=1 -ExifByteOrder=") + order);
    ASSERT_FALSE(path.empty());
    const Bytes before = test::ReadFileBytes(path);
    TQELMetaData record;
    record.ExifData.Rating = 4;
    record.ExifData.MsRating = 75;
    Bytes after = before;
    ASSERT_TRUE(record.XmpData.WriteJpegRatingTags(after));
    // An equal size shows that nothing was inserted, and it keeps after[i] within bounds in the
    // loop below.
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
      changed += before[i] != after[i];
    // The values are 16-bit and stay below 256, so the high bytes remain 0 in either byte order
    // and just the low ones differ.
    EXPECT_EQ(changed, 2u); // one value byte of each tag
    test::WriteBytes(path, after);
    EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Rating"), "4");
    EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:RatingPercent"), "75");
  }
}

TEST(Xmp, RatingTagsOfAnUnusualBlockAreLeftAlone)
{
  // IFD0 at offset 10 instead of 8: refused, nothing changed.
  const Bytes app1 = {0xFF, 0xE1, 0, 30, 'E', 'x', 'i',  'f',  0, 0, 'M', 'M', 0, 42, 0, 0,
                      0,    10,   0, 0,  0,   1,   0x47, 0x46, 0, 3, 0,   0,   0, 1,  0, 2};
  Bytes jpeg = test::ReadFileBytes(test::MetadataJpeg("unusual.jpg"));
  // The insertion at offset 2 needs the SOI bytes to be there.
  ASSERT_GT(jpeg.size(), 2u);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  TQELMetaData record;
  record.ExifData.Rating = 5;
  // The writer gets a copy, so that a refused call can be compared with the untouched bytes.
  Bytes copy = jpeg;
  EXPECT_FALSE(record.XmpData.WriteJpegRatingTags(copy));
  EXPECT_EQ(copy, jpeg);
}

// The picture has no EXIF block to patch, so the same call that edits tags in place must build a
// block here.
TEST(Xmp, MinimalExifBlockCarriesBothRatings)
{
  const std::string path = test::MetadataJpeg("minimal.jpg");
  ASSERT_FALSE(path.empty());
  TQELMetaData record;
  record.SetRating(3);
  Bytes jpeg = test::ReadFileBytes(path);
  ASSERT_TRUE(record.XmpData.WriteJpegRatingTags(jpeg));
  test::WriteBytes(path, jpeg);
  // The JFIF segment keeps its place right after SOI, and the new EXIF segment comes second.
  EXPECT_EQ(Markers(jpeg).at(0), 0xE0);
  EXPECT_EQ(Markers(jpeg).at(1), 0xE1);
  EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Rating"), "3");
  EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:RatingPercent"), "50");
  EXPECT_TRUE(Decodes(path));
}

// One UpdateRatings call has to bring both the XMP and the EXIF rating up to date, without
// changing what the file system stores beside the bytes.
TEST(Xmp, UpdatingRatingsKeepsTheFilesModeAttributesAndLinks)
{
  const std::string path = test::MetadataJpeg("private.jpg", "-Make=Q -EXIF:Rating=1");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Some file systems take no user attributes. The result is remembered so that the check further
  // down is skipped there instead of failing.
  const bool attributes = ::setxattr(path.c_str(), "user.qv.note", "kept", 4, 0) == 0;
  TQELMetaData record;
  record.SetRating(4);
  ASSERT_TRUE(record.XmpData.UpdateRatings(path));
  EXPECT_EQ(test::ExiftoolValue(path, "-XMP:Rating"), "4");
  EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Rating"), "4");
  struct stat st
  {
  };
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (attributes) {
    char value[16] = {};
    // The attribute was stored as 4 bytes without a terminator; the zeroed buffer supplies the one
    // that the string comparison needs.
    EXPECT_EQ(::getxattr(path.c_str(), "user.qv.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }

  // Through a symbolic or a hard link the write is refused and both names stay as they were.
  const Bytes before = test::ReadFileBytes(path);
  // Putting a new file in place of a link would turn a symbolic link into a plain file and part a
  // hard link from its other name. The writer must throw for both kinds.
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "hard");
    const std::string link = path + (symbolic ? ".sym.jpg" : ".hard.jpg");
    ASSERT_EQ(symbolic ? ::symlink(path.c_str(), link.c_str()) : ::link(path.c_str(), link.c_str()), 0);
    // The file holds 4 by now, so a write that got through with 2 would change the bytes compared
    // below.
    record.SetRating(2);
    EXPECT_THROW(record.XmpData.UpdateRatings(link), EWriteError);
    struct stat lst
    {
    };
    // lstat looks at the link itself, where stat would follow it and report the target.
    ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
    EXPECT_EQ(S_ISLNK(lst.st_mode), symbolic);
    EXPECT_EQ(test::ReadFileBytes(link), before);
    EXPECT_EQ(test::ReadFileBytes(path), before);
    ::unlink(link.c_str());
  }
}

TEST(Xmp, SidecarBesideAPictureIsReadInEitherEncoding)
{
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>2</xmp:Rating>"
      "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  // The byte order mark of little-endian UTF-16. The packet is pure ASCII, so adding a zero high
  // byte to each character is the whole conversion.
  Bytes utf16 = {0xFF, 0xFE};
  for (char c : packet)
    utf16.insert(utf16.end(), {uint8_t(c), 0});
  for (const Bytes& sidecar : {Bytes(packet.begin(), packet.end()), utf16}) {
    const std::string picture = (test::TestFolder() / "side.png").string();
    // These three bytes are no picture at all, so the rating can come from nowhere but side.xmp,
    // which shares the base name.
    test::WriteBytes(picture, {1, 2, 3});
    test::WriteBytes((test::TestFolder() / "side.xmp").string(), sidecar);
    TQELMetaData record;
    ASSERT_TRUE(record.XmpData.LoadXmpForFile(picture));
    EXPECT_TRUE(record.XmpData.External());
    EXPECT_EQ(record.XmpData.XmpRating(), 2);
  }
}

TEST(Xmp, MalformedPacketIsRefused)
{
  for (const char* packet : {"<x:xmpmeta><rdf:RDF>", "", "<a></b>", "\xEF\xBB\xBF<?xpacket begin='"}) {
    TXmpData xmp(nullptr);
    // Either outcome is accepted: the parser refuses the text, or it returns true but ends up with
    // no XMP. In both cases the rating must stay at -1, which means none.
    EXPECT_FALSE(xmp.ParseXmpPacket(packet) && xmp.HasXmp()) << packet;
    EXPECT_EQ(xmp.XmpRating(), -1);
  }
}

// ---- IPTC ----

TEST(Iptc, RecordsExiftoolWroteAreReadInFileOrder)
{
  const std::string path = test::MetadataJpeg(
      "iptc.jpg",
      "-IPTC:ObjectName=Title -IPTC:Keywords=k1 -IPTC:Keywords=k2 -IPTC:City=Paris -IPTC:Credit=me");
  ASSERT_FALSE(path.empty());
  TIptcData iptc;
  ASSERT_TRUE(iptc.ReadIPTC(path));
  std::vector<std::string> theirs;
  for (const test::ExiftoolTag& t : test::ExiftoolTags(path, "-IPTC:All"))
    if (t.id != 0) theirs.push_back(std::to_string(t.id) + "=" + t.value);
  std::vector<std::string> ours;
  for (size_t i = 0; i < iptc.IptcSegments.Count(); ++i)
    ours.push_back(std::to_string(iptc.IptcSegments.Tags(i).IptcType) + "=" +
                   iptc.IptcSegments.Tags(i).Value);
  // exiftool joins a list into one line.
  std::vector<std::string> joined;
  // Neighbouring keywords (dataset 25) are merged the way exiftool prints them: "25=k1" and
  // "25=k2" become "25=k1, k2", where substr(3) cuts off the "25=". Other records are kept apart,
  // so the comparison also covers their order.
  for (const std::string& o : ours)
    if (!joined.empty() && o.rfind("25=", 0) == 0 && joined.back().rfind("25=", 0) == 0)
      joined.back() += ", " + o.substr(3);
    else
      joined.push_back(o);
  EXPECT_EQ(joined, theirs);
  // Both keywords stay in the segment list, but the accessor gives the last one.
  EXPECT_EQ(iptc.Keywords(), "k2");
  EXPECT_EQ(iptc.Title(), "Title");
  EXPECT_EQ(iptc.City(), "Paris");
}

// APP13 with a resource before the IPTC block; even_size picks an odd or even one.
Bytes PhotoshopSegment(size_t other_size, const Bytes& records)
{
  // The 14-byte signature, with its NUL, stands once at the start of the segment; the resources
  // follow it one after another.
  Bytes c = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  // A resource has a 12-byte header: the 8BIM mark, the id, an empty name padded to two bytes, and
  // a four-byte size. The upper half of the size is fixed at 0, so data must stay below 65536
  // bytes.
  auto resource = [&c](uint16_t id, const Bytes& data) {
    c.insert(c.end(), {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 0,
                       uint8_t(data.size() >> 8), uint8_t(data.size())});
    c.insert(c.end(), data.begin(), data.end());
    // Data of odd length is followed by a pad byte that the size does not count.
    if (data.size() & 1) c.push_back(0);
  };
  resource(0x03ED, Bytes(other_size, 0x11));
  resource(0x0404, records);
  // The segment length includes its own two bytes and has to fit in 16 bits.
  Bytes seg = {0xFF, 0xED, uint8_t((c.size() + 2) >> 8), uint8_t(c.size() + 2)};
  seg.insert(seg.end(), c.begin(), c.end());
  return seg;
}

TEST(Iptc, BlockAfterAnotherResourceIsFound)
{
  // Three records, each made of 0x1C, record 2, a dataset number, a two-byte length and the value:
  // dataset 0 with the version 4, then two keywords.
  const Bytes records = {0x1C, 2,   0,   0,    2, 0,  4, 0x1C, 2,   25,  0,  3,
                         'o',  'n', 'e', 0x1C, 2, 25, 0, 3,    't', 'w', 'o'};
  // With 16 bytes the IPTC resource follows at once; with 17 a pad byte comes between. A reader
  // that forgets the pad looks for the next 8BIM one byte too early.
  for (size_t other : {16u, 17u}) {
    SCOPED_TRACE(other);
    const std::string path = test::MetadataJpeg("after" + std::to_string(other) + ".jpg");
    Bytes jpeg = test::ReadFileBytes(path);
    const Bytes seg = PhotoshopSegment(other, records);
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    test::WriteBytes(path, jpeg);
    TIptcData iptc;
    ASSERT_TRUE(iptc.ReadIptcBytes(jpeg));
    ASSERT_EQ(iptc.IptcSegments.Count(), 2u); // the record version is not kept
    EXPECT_EQ(iptc.Keywords(), "two");
    EXPECT_EQ(test::ExiftoolValue(path, "-IPTC:Keywords"), "one, two");
  }
}

TEST(Iptc, RecordsRunningPastTheirBlockAreNotRead)
{
  // The second record claims 200 bytes where 3 follow; the resource claims more than the segment.
  const Bytes records = {0x1C, 2, 5, 0, 2, 'o', 'k', 0x1C, 2, 25, 0, 200, 'b', 'a', 'd'};
  Bytes jpeg = test::ReadFileBytes(test::MetadataJpeg("past.jpg"));
  const Bytes seg = PhotoshopSegment(4, records);
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  TIptcData iptc;
  ASSERT_TRUE(iptc.ReadIptcBytes(jpeg));
  // The sound record before the damaged one is kept.
  ASSERT_EQ(iptc.IptcSegments.Count(), 1u);
  EXPECT_EQ(iptc.Title(), "ok");

  Bytes huge = seg;
  // The offset skips marker and length (4), signature (14), the first resource's header (12) and
  // data (4), then 10 bytes into the next header. The size 15 becomes 0x7F0F, or 32527, far more
  // than the segment holds.
  huge[4 + 14 + 12 + 4 + 10] = 0x7F; // the IPTC resource's size, high byte
  Bytes bad = test::ReadFileBytes(test::MetadataJpeg("past.jpg"));
  bad.insert(bad.begin() + 2, huge.begin(), huge.end());
  TIptcData kept;
  // Stored beforehand to show that a failed read leaves the existing records in place.
  kept.Set(TIptcData::kCity, "before");
  EXPECT_FALSE(kept.ReadIptcBytes(bad));
  EXPECT_EQ(kept.IptcSegments.Count(), 1u);
}

TEST(Iptc, WrittenRecordsAreReadByExiftool)
{
  const std::string path = test::MetadataJpeg("iptc_out.jpg");
  ASSERT_FALSE(path.empty());
  TIptcData iptc;
  iptc.Set(TIptcData::kTitle, "A title");
  // Add appends a record where Set replaces the value, so a repeatable field such as the keywords
  // is filled through Add.
  iptc.IptcSegments.Add() = {TIptcData::kKeywords, "first"};
  iptc.IptcSegments.Add() = {TIptcData::kKeywords, "second"};
  iptc.Set(TIptcData::kCity, "Lyon");
  iptc.Set(TIptcData::kCity, "Nice"); // replaces the first value
  bool ok = false;
  const Bytes out = WithStream(
      test::ReadFileBytes(path), [&](TStream& s) { return iptc.AddJpegITPC(s); }, &ok);
  ASSERT_TRUE(ok);
  test::WriteBytes(path, out);
  EXPECT_EQ(test::ExiftoolValue(path, "-IPTC:ObjectName"), "A title");
  EXPECT_EQ(test::ExiftoolValue(path, "-IPTC:Keywords"), "first, second");
  EXPECT_EQ(test::ExiftoolValue(path, "-IPTC:City"), "Nice");
  EXPECT_TRUE(Decodes(path));
}

// ---- ICC ----

TEST(Icc, ProfileBytesAreKeptAsExiftoolStoredThem)
{
  const std::string icc_path = (test::TestFolder() / "small.icc").string();
  test::WriteBytes(icc_path, test::SmallIccProfile("RD"));
  // exiftool reads the tag's value from the file named after "<=". The single quotes stop the
  // shell from treating the "<" as a redirection.
  const std::string path = test::MetadataJpeg("icc.jpg", "'-ICC_Profile<=" + icc_path + "'");
  ASSERT_FALSE(path.empty());
  TIccProfile icc;
  ASSERT_TRUE(icc.ReadIcc(path));
  const std::string theirs = test::RunCommand("exiftool -b -ICC_Profile '" + path + "'");
  // With -b exiftool prints the raw profile, so the comparison shows that IccData holds the
  // profile alone, without the segment's header.
  EXPECT_EQ(std::string(icc.IccData.begin(), icc.IccData.end()), theirs);
  EXPECT_EQ(icc.IccData, test::SmallIccProfile("RD"));
}

TEST(Icc, WrittenProfileIsReadByExiftool)
{
  const std::string path = test::MetadataJpeg("icc_out.jpg");
  TIccProfile icc;
  bool ok = false;
  const Bytes bare = test::ReadFileBytes(path);
  // Having no profile is no failure: the writer reports success and leaves the JPEG byte for byte
  // as it was.
  EXPECT_EQ(WithStream(
                bare, [&](TStream& s) { return icc.AddJpegICC(s); }, &ok),
            bare);
  EXPECT_TRUE(ok) << "an empty profile writes nothing";

  icc.IccData = test::SmallIccProfile("WR");
  const Bytes out = WithStream(
      bare, [&](TStream& s) { return icc.AddJpegICC(s); }, &ok);
  ASSERT_TRUE(ok);
  test::WriteBytes(path, out);
  const std::string theirs = test::RunCommand("exiftool -b -ICC_Profile '" + path + "'");
  EXPECT_EQ(theirs, std::string(icc.IccData.begin(), icc.IccData.end()));
  EXPECT_TRUE(Decodes(path));
}

// The segment says it is chunk 1 of 3 and carries four bytes of data. A profile split this way is
// refused as a whole, and the bytes already in IccData must survive the refusal.
TEST(Icc, ProfileInSeveralChunksIsNotTaken)
{
  Bytes jpeg = test::ReadFileBytes(test::MetadataJpeg("chunks.jpg"));
  Bytes seg = {0xFF, 0xE2, 0,   2 + 14 + 4, 'I', 'C', 'C', '_', 'P', 'R', 'O',
               'F',  'I',  'L', 'E',        0,   1,   3,   1,   2,   3,   4};
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  TIccProfile icc;
  icc.IccData = {9, 9};
  EXPECT_FALSE(icc.ReadIccBytes(jpeg));
  EXPECT_EQ(icc.IccData, (Bytes{9, 9}));
}

// ---- through the loader ----

TEST(JpegMetadata, SavedJpegCarriesTheRecordsXmpIptcAndIcc)
{
  TQELMetaData record;
  record.SetRating(4);
  record.IptcData.Set(TIptcData::kHeadline, "Headline");
  record.IccProfile.IccData = test::SmallIccProfile("LD");
  Bitmap32 picture;
  picture.SetSize(32, 16);
  const std::string path = (test::TestFolder() / "saved.jpg").string();
  TQELGDIPLoader loader;
  ASSERT_EQ(loader.SaveToJpgFile(&picture, &record, 90, path), LOAD_SUCCESS);
  EXPECT_EQ(test::ExiftoolValue(path, "-XMP:Rating"), "4");
  EXPECT_EQ(test::ExiftoolValue(path, "-IPTC:Headline"), "Headline");
  EXPECT_EQ(test::ExiftoolValue(path, "-ICC_Profile:ProfileCopyright"), "LD");
  EXPECT_TRUE(Decodes(path));
}

// One record is saved to JPEG and to TIFF, and exiftool must find the same tags in both. The
// resolutions differ, 300 and 150, so each file has to show the one it was saved with.
TEST(JpegMetadata, SavedJpegAndTiffCarryTheRecordsExifAfterTheSaveRules)
{
  // A picture read from a camera's file: its tags, then the user's changes.
  const std::string source = test::MetadataJpeg(
      "camera.jpg", "-Make=Quivanda -Orientation#=1 -XResolution=72 -YResolution=72 -ResolutionUnit=inches "
                    "-EXIF:Rating=2 -ExposureCompensation=-0.5 -EXIF:ISO=200");
  ASSERT_FALSE(source.empty());
  TQELMetaData record;
  TMetaDataType kinds{mtExif, mtOrientation};
  TQELGDIPLoader loader;
  loader.LoadMetaDataFromValidFile(&record, source, kinds);
  ASSERT_TRUE(record.HasEXIF);
  // The source must really have the rating tag, or its absence after the save would prove nothing.
  ASSERT_NE(record.ExifList.GetTagById(0x4746), nullptr);
  record.ExifData.Orientation = 6;
  record.ExifData.Rating = -1;   // the rating goes
  record.ExifData.MsRating = 50; // no tag yet: written all the same
  record.ExifData.SetGpsLatitudeRef("N");
  // Degrees, minutes and seconds; exiftool gives them back as one number, 48 + 51/60 + 30.5/3600 =
  // 48.858472.
  record.ExifData.GpsLatitude = {48, 51, 30.5};
  // A signed long of 0 is left out.
  TExifTag& zero = record.ExifList.Add();
  zero.TagId = 0x9999;
  zero.TagType = ettSLong;
  zero.Value = int64_t(0);

  Bitmap32 picture;
  picture.SetSize(32, 16);
  picture.Clear(Color32(10, 200, 30, 255));
  const std::string jpg = (test::TestFolder() / "exif.jpg").string();
  ASSERT_EQ(loader.SaveToJpgFile(&picture, &record, 300, 90, jpg), LOAD_SUCCESS);
  EXPECT_TRUE(Decodes(jpg));
  const std::string tif = (test::TestFolder() / "exif.tif").string();
  ASSERT_EQ(loader.SaveToTiffFile(&picture, &record, 150, tif), LOAD_SUCCESS);

  for (const std::string& path : {jpg, tif}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::ExiftoolValue(path, "-IFD0:Make"), "Quivanda");
    EXPECT_EQ(test::ExiftoolValue(path, "-IFD0:Orientation#"), "6");
    EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Rating"), "");
    EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:RatingPercent"), "50");
    EXPECT_EQ(test::ExiftoolValue(path, "-GPS:GPSLatitudeRef#"), "N");
    EXPECT_NEAR(std::atof(test::ExiftoolValue(path, "-GPS:GPSLatitude#").c_str()),
                48 + 51 / 60.0 + 30.5 / 3600, 1e-6);
    EXPECT_EQ(test::ExiftoolValue(path, "-ExifIFD:ISO"), "200");
    // A signed rational is written as an unsigned one, as it was read.
    EXPECT_NE(test::ExiftoolValue(path, "-ExifIFD:ExposureCompensation#"), "");
    // The left-out tag is looked for by its id among all the EXIF tags of the file.
    for (const test::ExiftoolTag& tag : test::ExiftoolTags(path, "-EXIF:All"))
      EXPECT_NE(tag.id, 0x9999) << tag.name;
  }
  // The resolution: the record's tags and the file's own.
  EXPECT_EQ(test::ExiftoolValue(jpg, "-IFD0:XResolution"), "300");
  // The resolution passed to the save goes to two places in a JPEG, the EXIF tag and the JFIF
  // header, and they must agree.
  EXPECT_EQ(test::ExiftoolValue(jpg, "-JFIF:XResolution"), "300");
  EXPECT_EQ(test::ExiftoolValue(tif, "-IFD0:XResolution"), "150");
  EXPECT_EQ(test::ExiftoolValue(tif, "-IFD0:ImageWidth"), "32");

  // Without a resolution asked for, the record's stays.
  TQELMetaData other;
  TMetaDataType again{mtExif, mtOrientation};
  loader.LoadMetaDataFromValidFile(&other, source, again);
  const std::string plain = (test::TestFolder() / "plain.jpg").string();
  // The overload without a resolution keeps the 72 read from the source. The rating also stays at
  // 2 here, as it was not set to -1.
  ASSERT_EQ(loader.SaveToJpgFile(&picture, &other, 90, plain), LOAD_SUCCESS);
  EXPECT_EQ(test::ExiftoolValue(plain, "-IFD0:XResolution"), "72");
  EXPECT_EQ(test::ExiftoolValue(plain, "-EXIF:Rating"), "2");
}

} // namespace
} // namespace qv
