// The user's rating and comment kept in an extended attribute beside the picture: the picture's
// own bytes never change, and a file system without attributes fails softly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "common/picture_bytes.h"
#include "common/test_folder.h"
#include "metadata_support.h"
#include "picture/image_loader.h"
#include "picture/metadata_stream.h"

namespace qv {
namespace {

const char* const kAttribute = "user.QelSummaryInformation";

std::string Attribute(const std::string& path, const char* name)
{
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return "(none)";
  value.resize(size_t(n));
  return value;
}

// Skips the test where the folder's file system keeps no user attributes.
bool AttributesWork(const std::string& path)
{
  return ::setxattr(path.c_str(), "user.qv.probe", "1", 1, 0) == 0 &&
         ::removexattr(path.c_str(), "user.qv.probe") == 0;
}

TEST(MetaStream, RoundTripBesideThePictureLeavesItsBytesAlone)
{
  const std::string path = test::MetadataJpeg("stream.jpg", "-XMP:Rating=2");
  ASSERT_FALSE(path.empty());
  if (!AttributesWork(path)) GTEST_SKIP() << "no user extended attributes here";
  const auto before = test::ReadFileBytes(path);
  // Another attribute beside ours is passed over by name.
  ASSERT_EQ(::setxattr(path.c_str(), "user.other", "<QELMetaData Interest=\"1\"/>", 27, 0), 0);

  TQELMetaData record;
  record.Interest = 3;
  record.Comment = "Quotes \" and 'ticks', <tags> & ampersands";
  TQELMetaStream(path).update(record);
  EXPECT_EQ(test::ReadFileBytes(path), before);
  const std::string stored = Attribute(path, kAttribute);
  EXPECT_EQ(stored.rfind("<QELMetaData ", 0), 0u) << stored;
  EXPECT_EQ(stored.find("<tags>"), std::string::npos) << "entities are encoded";

  TQELMetaData back;
  TQELMetaStream(path).load(back);
  EXPECT_EQ(back.Interest, 3);
  EXPECT_EQ(back.Comment, record.Comment);

  // A second update replaces the value.
  record.Interest = 5;
  record.Comment.clear();
  TQELMetaStream(path).update(record);
  TQELMetaStream(path).load(back);
  EXPECT_EQ(back.Interest, 5);
  EXPECT_EQ(back.Comment, "");
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

TEST(MetaStream, NoAttributeOrNoFileLeavesTheRecordAsItWas)
{
  const std::string plain = test::MetadataJpeg("plain.jpg");
  const std::string fifo = (test::TestFolder() / "fifo.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (test::TestFolder() / "missing.jpg").string();
  for (const std::string& path : {plain, fifo, missing}) {
    SCOPED_TRACE(path);
    TQELMetaData record;
    record.Interest = 4;
    record.Comment = "kept";
    TQELMetaStream(path).load(record);
    EXPECT_EQ(record.Interest, 4);
    EXPECT_EQ(record.Comment, "kept");
  }
  // A file that refuses user attributes (a FIFO does): update fails quietly and writes
  // nothing anywhere, neither into the file nor beside it.
  TQELMetaData record;
  record.Interest = 1;
  TQELMetaStream(fifo).update(record);
  TQELMetaStream(missing).update(record);
  EXPECT_EQ(Attribute(fifo, kAttribute), "(none)");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(MetaStream, LoaderWritesTheRecordBesideFilesItSavesAndUpdates)
{
  const std::string saved = (test::TestFolder() / "saved.png").string();
  TQELMetaData record;
  record.Interest = 2;
  record.Comment = "saved";
  Bitmap32 picture(8, 8);
  TQELGDIPLoader loader;
  ASSERT_EQ(loader.SaveToPngFile(&picture, &record, saved), LOAD_SUCCESS);
  if (!AttributesWork(saved)) GTEST_SKIP() << "no user extended attributes here";
  TQELMetaData back;
  TQELMetaStream(saved).load(back);
  EXPECT_EQ(back.Interest, 2);
  EXPECT_EQ(back.Comment, "saved");

  // The update path writes the attribute only; the JPEG stays byte for byte.
  const std::string jpeg = test::MetadataJpeg("update.jpg", "-Make=Q");
  const auto before = test::ReadFileBytes(jpeg);
  record.Interest = 4;
  EXPECT_EQ(loader.UpdateMetaDataToFile(&record, jpeg), LOAD_SUCCESS);
  EXPECT_EQ(test::ReadFileBytes(jpeg), before);
  TQELMetaStream(jpeg).load(back);
  EXPECT_EQ(back.Interest, 4);
}

// With the ratings switch on, writing a record back also puts its rating inside files named
// as JPEG, whatever the case of the name; other names, and the switch off, keep the bytes.
TEST(MetaStream, JpegRatingsSwitchRewritesRatingsInsideJpegFilesOnly)
{
  struct Case
  {
    const char* name;
    bool on;
    bool rewritten;
  } cases[] = {
      {"off.jpg", false, false},
      {"on.jpg", true, true},
      {"on_upper.JPEG", true, true},
      {"on_other.jpe", true, false},
  };
  TQELGDIPLoader loader;
  EXPECT_FALSE(UpdateJpegRatings) << "off unless asked for";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::MetadataJpeg(c.name, "-Make=Q -EXIF:Rating=1");
    ASSERT_FALSE(path.empty());
    const auto before = test::ReadFileBytes(path);
    TQELMetaData record;
    record.SetRating(4);
    UpdateJpegRatings = c.on;
    const E_LOAD_RESULT result = loader.UpdateMetaDataToFile(&record, path);
    UpdateJpegRatings = false;
    EXPECT_EQ(result, LOAD_SUCCESS);
    if (c.rewritten) {
      EXPECT_EQ(test::ExiftoolValue(path, "-XMP:Rating"), "4");
      EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Rating"), "4");
    } else {
      EXPECT_EQ(test::ReadFileBytes(path), before);
    }
  }

  // A file named as JPEG that holds none is reported and left as it is.
  const std::string fake = (test::TestFolder() / "fake.jpg").string();
  test::WriteBytes(fake, {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  const auto before = test::ReadFileBytes(fake);
  TQELMetaData record;
  record.SetRating(2);
  UpdateJpegRatings = true;
  const E_LOAD_RESULT result = loader.UpdateMetaDataToFile(&record, fake);
  UpdateJpegRatings = false;
  EXPECT_EQ(result, LOAD_INVALID_FILE_FORMAT);
  EXPECT_EQ(test::ReadFileBytes(fake), before);
}

TEST(MetaStream, LoaderFillsExifValuesOfAJpeg)
{
  const std::string path = test::MetadataJpeg("loaded.jpg", "-Model=Cam -Orientation#=3 -ExposureTime=1/60");
  ASSERT_FALSE(path.empty());
  TQELMetaData record;
  TMetaDataType kinds{mtSystem, mtImage, mtExif, mtOrientation};
  TQELGDIPLoader loader;
  EXPECT_EQ(loader.LoadMetaDataFromFile(&record, path, kinds), LOAD_INCOMPLETE);
  EXPECT_TRUE(kinds.Empty());
  EXPECT_TRUE(record.HasEXIF);
  EXPECT_EQ(record.ImageWidth, 64);
  EXPECT_EQ(record.ExifData.CameraModel, "Cam");
  EXPECT_EQ(record.ExifData.Orientation, 3);
  EXPECT_NEAR(record.ExifData.ExposureTime, 1.0 / 60, 1e-12);
}

TEST(MetaStream, LoaderSkipsOnlyTheTagWithAZeroDenominator)
{
  // IFD0: Model "Cam" inline, XResolution 72/0.
  const std::vector<uint8_t> app1 = {0xFF, 0xE1, 0,   54, 'E', 'x', 'i', 'f', 0, 0,  'M', 'M', 0, 42,
                                     0,    0,    0,   8,  0,   2,   1,   16,  0, 2,  0,   0,   0, 4,
                                     'C',  'a',  'm', 0,  1,   26,  0,   5,   0, 0,  0,   1,   0, 0,
                                     0,    38,   0,   0,  0,   0,   0,   0,   0, 72, 0,   0,   0, 0};
  auto jpeg = test::ReadFileBytes(test::MetadataJpeg("zero.jpg"));
  ASSERT_GT(jpeg.size(), 2u);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  const std::string path = (test::TestFolder() / "zero.jpg").string();
  test::WriteBytes(path, jpeg);
  EXPECT_EQ(test::ExiftoolValue(path, "-EXIF:Model"), "Cam");

  TQELMetaData record;
  TMetaDataType kinds{mtExif};
  EXPECT_EQ(TQELGDIPLoader().LoadMetaDataFromFile(&record, path, kinds), LOAD_INCOMPLETE);
  EXPECT_EQ(record.ExifData.CameraModel, "Cam");
  EXPECT_EQ(record.ExifData.DpiX, 0);
  EXPECT_NE(record.ExifList.GetTagById(282), nullptr);
}

} // namespace
} // namespace qv
