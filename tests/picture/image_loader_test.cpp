// The loader registry and the default loader: which files it takes, what the registry
// answers for pictures, metadata and failures, and what the savers write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/picture_bytes.h"
#include "picture/image_loader.h"
#include "picture/picture_codecs.h"
#include "picture/picture_file.h"
#include "picture_files_support.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

std::string AlphaPng()
{
  return test::MakePictureFile("png_rgba.png", test::AlphaFilter() + " -pix_fmt rgba");
}

std::string Here(const std::string& name)
{
  return test::PrivateFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + name;
}

TEST(LoadModeName, NamesEachModeAndUnknownOutside)
{
  EXPECT_EQ(LoadModeName(LM_FULLVIEW), "LM_FULLVIEW");
  EXPECT_EQ(LoadModeName(LM_PREVIEW), "LM_PREVIEW");
  EXPECT_EQ(LoadModeName(LM_EXCLUSIVE_THUMBNAIL), "LM_EXCLUSIVE_THUMBNAIL");
  EXPECT_EQ(LoadModeName(7), "unknown");
  EXPECT_EQ(LoadModeName(-1), "unknown");
}

TEST(DefaultLoader, JudgesFilesByTheUpperCasedExtension)
{
  TQELGDIPLoader loader;
  for (const char* name : {"a.JPEG", "b.png", "c.Ico", "d.jpe", "e.bmp", "f.gif", "g.tif", "h.TIFF", "i.emf",
                           "j.Wmf", "/x.y/k.Png"})
    EXPECT_TRUE(loader.IsValidFormat(name)) << name;
  for (const char* name : {"noextension", "/x.png/noextension", "a.jpg.txt", "a.webp", "a."})
    EXPECT_FALSE(loader.IsValidFormat(name)) << name;
}

TEST(Registry, EmptyRegistrySupportsNothingAndEmptiesTheBitmap)
{
  ASSERT_TRUE(ImageLoaders().empty());
  const std::string png = AlphaPng();
  EXPECT_FALSE(IsSupportedImageFile(png));
  Bitmap32 bmp(4, 4);
  EXPECT_EQ(LoadImageFromFile(&bmp, nullptr, png, {}, LM_PREVIEW), LOAD_ERROR);
  EXPECT_TRUE(bmp.Empty());
}

TEST(Registry, LoadsPicturesAndReportsEachFailure)
{
  RegisterDefaultImageLoaders();
  RegisterDefaultImageLoaders(); // only once
  ASSERT_EQ(ImageLoaders().size(), 1u);
  EXPECT_EQ(DefaultImageLoader(), ImageLoaders()[0].get());

  const std::string png = AlphaPng();
  EXPECT_TRUE(IsSupportedImageFile(png));
  Bitmap32 bmp;
  ASSERT_EQ(LoadImageFromFile(&bmp, nullptr, png, {mtSystem, mtImage}, LM_PREVIEW), LOAD_SUCCESS);
  EXPECT_EQ(test::MaxChannelDifference(bmp, test::FfmpegBgra(png)), 0);

  // Missing file: nothing touched.
  Bitmap32 kept(2, 2);
  EXPECT_FALSE(IsSupportedImageFile(Here("missing.png")));
  EXPECT_EQ(LoadImageFromFile(&kept, nullptr, Here("missing.png"), {}, LM_PREVIEW), LOAD_INVALID_FILENAME);
  EXPECT_EQ(kept.Width(), 2);

  // A folder named like a picture is no picture.
  fs::create_directories(Here("folder.jpg"));
  EXPECT_FALSE(IsSupportedImageFile(Here("folder.jpg")));

  // Accepted name, undecodable content; and a name no loader takes.
  std::ofstream(Here("text.png")) << "not a picture\n";
  std::ofstream(Here("text.txt")) << "not a picture\n";
  Bitmap32 a(2, 2), b(2, 2);
  EXPECT_EQ(LoadImageFromFile(&a, nullptr, Here("text.png"), {}, LM_FULLVIEW), LOAD_ERROR);
  EXPECT_EQ(LoadImageFromFile(&b, nullptr, Here("text.txt"), {}, LM_FULLVIEW), LOAD_INVALID_FILE_FORMAT);
  EXPECT_TRUE(a.Empty());
  EXPECT_TRUE(b.Empty());
}

TEST(Registry, MetadataWithoutBitmapListsOnlyTheKindsFilled)
{
  RegisterDefaultImageLoaders();
  const std::string png = AlphaPng();
  TQELMetaData record;
  record.ImageWidth = 99;
  EXPECT_EQ(LoadImageFromFile(nullptr, &record, png, {}, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(record.ImageWidth, 0); // reset
  EXPECT_TRUE(record.MetaDataType.Empty());

  EXPECT_EQ(LoadImageFromFile(nullptr, &record, png, {mtSystem, mtImage, mtIPTC}, LM_FULLVIEW),
            LOAD_INCOMPLETE);
  EXPECT_EQ(record.MetaDataType, (TMetaDataType{mtSystem, mtImage}));
  EXPECT_EQ(record.ImageWidth, 66);
  EXPECT_EQ(record.ImageHeight, 42);
  EXPECT_EQ(record.SystemData.Size, int64_t(fs::file_size(png)));
  EXPECT_EQ(LoadImageFromFile(nullptr, nullptr, png, {mtSystem}, LM_FULLVIEW), LOAD_ERROR);
}

TEST(DefaultLoader, SavedFilesLoadBackAsSaved)
{
  Bitmap32 picture;
  ASSERT_EQ(DecodePicture(test::ReadFileBytes(AlphaPng()), picture), "");
  TQELGDIPLoader loader;
  for (const char* name : {"saved.png", "saved.bmp"}) {
    SCOPED_TRACE(name);
    const std::string path = Here(name);
    const E_LOAD_RESULT saved = std::string(name).ends_with(".png")
                                    ? loader.SaveToPngFile(&picture, nullptr, path)
                                    : loader.SaveToBmpFile(&picture, nullptr, path);
    ASSERT_EQ(saved, LOAD_SUCCESS);
    Bitmap32 back;
    ASSERT_EQ(loader.LoadBitmapFromFile(&back, path, LM_FULLVIEW), LOAD_SUCCESS);
    ASSERT_EQ(back.Width(), picture.Width());
    EXPECT_TRUE(std::equal(back.Bits(), back.Bits() + 66 * 42, picture.Bits()));
    // ffmpeg reads what we wrote the same way.
    EXPECT_EQ(test::MaxChannelDifference(back, test::FfmpegBgra(path)), 0);
  }
  // An empty bitmap writes nothing.
  Bitmap32 empty;
  EXPECT_EQ(loader.SaveToPngFile(&empty, nullptr, Here("empty.png")), LOAD_ERROR);
  EXPECT_FALSE(fs::exists(Here("empty.png")));
}

TEST(DefaultLoader, StreamsAndThumbnailsAreJpegOfQuality92)
{
  Bitmap32 picture;
  ASSERT_EQ(DecodePicture(test::ReadFileBytes(AlphaPng()), picture), "");
  std::vector<uint8_t> q92;
  ASSERT_TRUE(EncodeJpeg(picture, 92, q92));
  TQELGDIPLoader loader;
  TQELMemoryStream stream;
  ASSERT_EQ(loader.SaveToStream(&picture, nullptr, stream), LOAD_SUCCESS);
  EXPECT_EQ(stream.Bytes, q92);

  const std::string base = Here("thumbs");
  const std::string thumb = base + "/one/two/three/t.jpg";
  ASSERT_EQ(loader.SaveThumbFile(&picture, thumb, 40), LOAD_SUCCESS);
  EXPECT_EQ(test::ReadFileBytes(thumb), q92);
  Bitmap32 back;
  EXPECT_EQ(loader.LoadBitmapFromFile(&back, thumb, LM_EXCLUSIVE_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(back.Width(), 66);
}

TEST(PictureFile, AssignsThePictureInTheAskedFormat)
{
  RegisterDefaultImageLoaders();
  const std::string png = AlphaPng();
  Bitmap32 decoded;
  ASSERT_EQ(DecodePicture(test::ReadFileBytes(png), decoded), "");

  // With alpha: the file's pixels as they are.
  TQelPicture with_alpha;
  ASSERT_EQ(AssignPictureFile(with_alpha, png, PFMT_BGRA32, true), LOAD_SUCCESS);
  Bitmap32 out;
  with_alpha.AssignTo(out);
  EXPECT_TRUE(std::equal(out.Bits(), out.Bits() + 66 * 42, decoded.Bits()));

  // Without: drawn over black, opaque.
  TQelPicture opaque;
  ASSERT_EQ(AssignPictureFile(opaque, png, PFMT_BGRA32, false), LOAD_SUCCESS);
  opaque.AssignTo(out);
  const TColor32 src = decoded.Pixel(0, 0), got = out.Pixel(0, 0); // alpha 0 in the file
  EXPECT_EQ(AlphaComponent(src), 0);
  EXPECT_EQ(got, Color32(0, 0, 0, 255));

  // Another format goes through the converter: the same as converting the bitmap.
  TQelPicture yuv, expected;
  ASSERT_EQ(AssignPictureFile(yuv, png, PFMT_YUV420P, true), LOAD_SUCCESS);
  expected.Assign(&decoded, PFMT_YUV420P, true);
  ASSERT_EQ(yuv.width(), 66);
  for (int32_t y = 0; y < 42; ++y)
    EXPECT_EQ(0, std::memcmp(yuv.FPicture.data[0] + y * yuv.FPicture.linesize[0],
                             expected.FPicture.data[0] + y * expected.FPicture.linesize[0], 66));

  // A file that doesn't load leaves the picture as it was.
  EXPECT_EQ(AssignPictureFile(yuv, Here("missing.png"), PFMT_BGRA32, true), LOAD_INVALID_FILENAME);
  EXPECT_EQ(yuv.pixel_format(), PFMT_YUV420P);
}

} // namespace
} // namespace qv
