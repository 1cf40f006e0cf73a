// The loader registry and the default loader: which files it takes, what the registry
// answers for pictures, metadata and failures, and what the savers write.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "common/picture_bytes.h"
#include "picture/image_loader.h"
#include "picture/picture_codecs.h"
#include "picture/picture_file.h"
#include "picture_files_support.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// The tests below rely on this picture being 66 x 42 with alpha 0 at its top-left pixel. A change
// to the filter that alters either breaks their pixel counts and the blending check in
// AssignsThePictureInTheAskedFormat.
std::string AlphaPng()
{
  return test::MakePictureFile("png_rgba.png", test::AlphaFilter() + " -pix_fmt rgba");
}

// Works only while a test is running, as gtest has no current test info outside one. The folder is
// asked for by the test's name without its suite, so two tests of the same name in different
// suites would ask for the same folder.
std::string Here(const std::string& name)
{
  return test::PrivateFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + name;
}

// 7 and -1 probe beyond both ends of the modes, so a lookup by index without a range check would
// fail here.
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
  // None of these files is created: the answer comes from the name alone. The last name has a dot
  // in its folder too, which must not be mistaken for the start of the extension.
  for (const char* name : {"a.JPEG", "b.png", "c.Ico", "d.jpe", "e.bmp", "f.gif", "g.tif", "h.TIFF", "i.emf",
                           "j.Wmf", "/x.y/k.Png"})
    EXPECT_TRUE(loader.IsValidFormat(name)) << name;
  // Only what follows the last dot of the file name counts: a folder called x.png lends nothing to
  // the file inside it, a.jpg.txt is a txt, and a trailing dot gives an empty extension.
  for (const char* name : {"noextension", "/x.png/noextension", "a.jpg.txt", "a.webp", "a."})
    EXPECT_FALSE(loader.IsValidFormat(name)) << name;
}

TEST(Registry, EmptyRegistrySupportsNothingAndEmptiesTheBitmap)
{
  // The registry is shared by the whole process and no test here empties it again. This test
  // therefore has to run before the ones that call RegisterDefaultImageLoaders, which is why it
  // comes first in its suite.
  ASSERT_TRUE(ImageLoaders().empty());
  const std::string png = AlphaPng();
  EXPECT_FALSE(IsSupportedImageFile(png));
  // Starts with pixels so that Empty() below shows the failed load cleared it.
  Bitmap32 bmp(4, 4);
  EXPECT_EQ(LoadImageFromFile(&bmp, nullptr, png, {}, LM_PREVIEW), LOAD_ERROR);
  EXPECT_TRUE(bmp.Empty());
}

TEST(Registry, LoadsPicturesAndReportsEachFailure)
{
  RegisterDefaultImageLoaders();
  RegisterDefaultImageLoaders(); // only once
  ASSERT_EQ(ImageLoaders().size(), 1u);
  // The registry owns the loader; DefaultImageLoader hands out a plain pointer to that same entry,
  // not a second instance.
  EXPECT_EQ(DefaultImageLoader(), ImageLoaders()[0].get());

  const std::string png = AlphaPng();
  EXPECT_TRUE(IsSupportedImageFile(png));
  Bitmap32 bmp;
  // Metadata kinds are asked for without a record to put them in. That is no failure as long as
  // the bitmap loads.
  ASSERT_EQ(LoadImageFromFile(&bmp, nullptr, png, {mtSystem, mtImage}, LM_PREVIEW), LOAD_SUCCESS);
  EXPECT_EQ(test::MaxChannelDifference(bmp, test::FfmpegBgra(png)), 0);

  // Missing file: nothing touched.
  Bitmap32 kept(2, 2);
  EXPECT_FALSE(IsSupportedImageFile(Here("missing.png")));
  EXPECT_EQ(LoadImageFromFile(&kept, nullptr, Here("missing.png"), {}, LM_PREVIEW), LOAD_INVALID_FILENAME);
  // A missing file is the one failure here that leaves the caller's bitmap alone; the two failures
  // further down empty it.
  EXPECT_EQ(kept.Width(), 2);

  // A folder named like a picture is no picture.
  fs::create_directories(Here("folder.jpg"));
  // The extension would pass, so the refusal has to come from looking at what the path really is.
  EXPECT_FALSE(IsSupportedImageFile(Here("folder.jpg")));

  // Accepted name, undecodable content; and a name no loader takes.
  std::ofstream(Here("text.png")) << "not a picture\n";
  std::ofstream(Here("text.txt")) << "not a picture\n";
  Bitmap32 a(2, 2), b(2, 2);
  // The two results tell the stages apart: text.png passes the check by name and fails in
  // decoding, while text.txt finds no loader and is never decoded.
  EXPECT_EQ(LoadImageFromFile(&a, nullptr, Here("text.png"), {}, LM_FULLVIEW), LOAD_ERROR);
  EXPECT_EQ(LoadImageFromFile(&b, nullptr, Here("text.txt"), {}, LM_FULLVIEW), LOAD_INVALID_FILE_FORMAT);
  EXPECT_TRUE(a.Empty());
  EXPECT_TRUE(b.Empty());
}

// A file chosen as a menu picture: what the loaders take by name but cannot draw is refused
// with its reason, a metafile's naming its format whatever the file is called.
TEST(Registry, PictureFileRefusalNamesWhatCannotBeDrawn)
{
  // Just enough of each metafile to be recognised: the EMF gets its first byte and the " EMF" mark
  // at offset 40, the WMF the four placeable bytes at its start. Everything else stays zero, so
  // neither holds anything to draw.
  std::vector<char> emf(88, 0), wmf(40, 0);
  emf[0] = 1;
  std::memcpy(emf.data() + 40, " EMF", 4);
  const unsigned char placeable[] = {0xD7, 0xCD, 0xC6, 0x9A};
  std::memcpy(wmf.data(), placeable, 4);
  // Returns the path so that the table below can create its files while it is being initialised.
  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // the path is handed on.
  auto write = [](const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  };
  std::ofstream(Here("broken.png")) << "not a picture\n";
  std::ofstream(Here("clip.mpg")) << "not a picture either\n";
  // The content outranks the name, as renamed.png is reported as EMF; with no content at all, as
  // in empty.emf, the extension decides. A missing file gives no refusal here, since this check
  // speaks only of pictures that exist.
  const struct
  {
    std::string file;
    const char* reason; // empty: taken
  } cases[] = {
      {write(Here("logo.emf"), emf), "EMF pictures"},
      {write(Here("logo.WMF"), wmf), "WMF pictures"},
      {write(Here("renamed.png"), emf), "EMF pictures"},
      {write(Here("empty.emf"), {}), "EMF pictures"},
      {Here("broken.png"), "the picture cannot be read"},
      {AlphaPng(), ""},
      {Here("clip.mpg"), ""}, // not a picture the loaders take: someone else's business
      {Here("missing.png"), ""},
  };
  for (const auto& c : cases) {
    const std::string why = PictureFileRefusal(c.file);
    // An empty reason demands an empty answer; otherwise the reason only has to occur somewhere in
    // the message, which leaves its wording free.
    if (*c.reason == 0)
      EXPECT_EQ(why, "") << c.file;
    else
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
  }
}

TEST(Registry, MetadataWithoutBitmapListsOnlyTheKindsFilled)
{
  RegisterDefaultImageLoaders();
  const std::string png = AlphaPng();
  TQELMetaData record;
  // A stale value, to show that the record is reset even when no kind of metadata is asked for.
  record.ImageWidth = 99;
  EXPECT_EQ(LoadImageFromFile(nullptr, &record, png, {}, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(record.ImageWidth, 0); // reset
  EXPECT_TRUE(record.MetaDataType.Empty());

  // The PNG has no IPTC, so one kind of the three stays unfilled. The load reports that as
  // incomplete, yet keeps the two kinds it could fill.
  EXPECT_EQ(LoadImageFromFile(nullptr, &record, png, {mtSystem, mtImage, mtIPTC}, LM_FULLVIEW),
            LOAD_INCOMPLETE);
  EXPECT_EQ(record.MetaDataType, (TMetaDataType{mtSystem, mtImage}));
  EXPECT_EQ(record.ImageWidth, 66);
  EXPECT_EQ(record.ImageHeight, 42);
  EXPECT_EQ(record.SystemData.Size, int64_t(fs::file_size(png)));
  // With neither a bitmap nor a record there is nowhere to put a result, which counts as an error
  // although the file is fine.
  EXPECT_EQ(LoadImageFromFile(nullptr, nullptr, png, {mtSystem}, LM_FULLVIEW), LOAD_ERROR);
}

TEST(Registry, CreationDateIsTheBirthTimeNotTheLastChange)
{
  RegisterDefaultImageLoaders();
  const std::string png = Here("born.png");
  fs::copy_file(AlphaPng(), png, fs::copy_options::overwrite_existing);
  // The word struct is required, because statx is also the name of the function.
  struct statx born
  {
  };
  ASSERT_EQ(::statx(AT_FDCWD, png.c_str(), 0, STATX_BTIME, &born), 0);
  if (!(born.stx_mask & STATX_BTIME)) GTEST_SKIP() << "no birth time on this file system";
  // A later change of its status must not move its creation.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Changing the permissions moves the status change time but neither the modification nor the
  // birth time. A creation date taken from the status change would now lie over a second late.
  fs::permissions(png, fs::perms::owner_read | fs::perms::owner_write);
  TQELMetaData record;
  LoadImageFromFile(nullptr, &record, png, {mtSystem}, LM_FULLVIEW);
  ASSERT_GT(record.SystemData.DateModified, 0);
  // The record's dates count in days, so a second is 1/86400.
  const double second = 1.0 / 86400.0;
  struct statx now
  {
  };
  ASSERT_EQ(::statx(AT_FDCWD, png.c_str(), 0, STATX_CTIME, &now), 0);
  // Proves that the status change really moved, without which the last check would show nothing.
  // After 1.1 s the whole seconds differ by at least one: 10.0 to 11.1 gives 1, 10.95 to 12.05
  // gives 2.
  EXPECT_GE(double(now.stx_ctime.tv_sec - born.stx_btime.tv_sec), 1.0);
  // The copy wrote it when it made it: created and modified within a second.
  EXPECT_LT(std::abs(record.SystemData.DateCreated - record.SystemData.DateModified), second);
}

TEST(PictureFileLock, HoldsOtherWritersOfTheSameFileUntilReleased)
{
  const std::string file = Here("locked.jpg");
  PictureFileLockEnabled = false;
  // Switched off, locking gives a null lock at once, and unlocking has to accept that null, so
  // callers need not ask whether locking is on.
  EXPECT_EQ(LockPictureFile(file), nullptr);
  UnlockPictureFile(nullptr, file);

  PictureFileLockEnabled = true;
  TPictureFileLock first = LockPictureFile(file);
  ASSERT_NE(first, nullptr);
  // Another file is not held up.
  TPictureFileLock other = LockPictureFile(file + ".other");
  EXPECT_NE(other, nullptr);
  UnlockPictureFile(other, file + ".other");
  // Taken on another thread because the call blocks while first is held. The future's destructor
  // waits for that thread, so first must be released before the test can end.
  auto second = std::async(std::launch::async, [&] { return LockPictureFile(file); });
  // Running into the timeout is the wanted outcome: it shows the second writer is still waiting.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  UnlockPictureFile(first, file);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  // The lock was taken on the other thread but is released on this one, so it must not be tied to
  // the thread that took it.
  TPictureFileLock again = second.get();
  EXPECT_NE(again, nullptr);
  UnlockPictureFile(again, file);
  // The flag is global and would otherwise stay on for the tests that follow.
  PictureFileLockEnabled = false;
}

TEST(DefaultLoader, SavedFilesLoadBackAsSaved)
{
  Bitmap32 picture;
  // DecodePicture returns an error text; an empty one means success.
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
    // Compares whole 32-bit pixels, so alpha has to survive in the BMP as well as in the PNG.
    EXPECT_TRUE(std::equal(back.Bits(), back.Bits() + 66 * 42, picture.Bits()));
    // ffmpeg reads what we wrote the same way.
    EXPECT_EQ(test::MaxChannelDifference(back, test::FfmpegBgra(path)), 0);
  }
  // An empty bitmap writes nothing.
  Bitmap32 empty;
  EXPECT_EQ(loader.SaveToPngFile(&empty, nullptr, Here("empty.png")), LOAD_ERROR);
  EXPECT_FALSE(fs::exists(Here("empty.png")));
}

TEST(DefaultLoader, GifTiffAndBmpWritersWithTheirResolution)
{
  Bitmap32 picture;
  ASSERT_EQ(DecodePicture(test::ReadFileBytes(AlphaPng()), picture), "");
  TQELGDIPLoader loader;
  // TIFF keeps every pixel, alpha included; the dpi asked for is its resolution.
  const std::string tif = Here("saved.tif");
  ASSERT_EQ(loader.SaveToTiffFile(&picture, nullptr, 150, tif), LOAD_SUCCESS);
  Bitmap32 back;
  ASSERT_EQ(DecodeTiff(test::ReadFileBytes(tif), back), "");
  ASSERT_EQ(back.Width(), picture.Width());
  EXPECT_TRUE(std::equal(back.Bits(), back.Bits() + 66 * 42, picture.Bits()));
  EXPECT_EQ(test::MaxChannelDifference(back, test::FfmpegBgra(tif)), 0);

  // GIF: a picture of few colours keeps them, its transparent pixels stay transparent.
  Bitmap32 few;
  few.SetSize(20, 10);
  few.Clear(Color32(200, 10, 10, 255));
  // The top row is fully transparent and a single pixel differs from the background, so the checks
  // below cover a lone colour, the background and transparency.
  for (int x = 0; x < 20; ++x)
    few.SetPixel(x, 0, Color32(0, 0, 0, 0));
  few.SetPixel(3, 5, Color32(1, 2, 3, 255));
  const std::string gif = Here("few.gif");
  ASSERT_EQ(loader.SaveToGifFile(&few, nullptr, gif), LOAD_SUCCESS);
  Bitmap32 gif_back;
  ASSERT_EQ(DecodeGif(test::ReadFileBytes(gif), gif_back), "");
  ASSERT_EQ(gif_back.Width(), 20);
  EXPECT_EQ(gif_back.Pixel(3, 5), Color32(1, 2, 3, 255));
  EXPECT_EQ(gif_back.Pixel(10, 6), Color32(200, 10, 10, 255));
  // Only alpha is compared, since the colour stored under a transparent pixel has no meaning.
  EXPECT_EQ(gif_back.Pixel(7, 0) >> 24, 0u);
  // Many colours go to a colour cube: no channel more than half a step off.
  const std::string many = Here("many.gif");
  ASSERT_EQ(loader.SaveToGifFile(&picture, nullptr, many), LOAD_SUCCESS);
  Bitmap32 many_back;
  ASSERT_EQ(DecodeGif(test::ReadFileBytes(many), many_back), "");
  ASSERT_EQ(many_back.Width(), 66);
  int worst = 0;
  for (int32_t y = 0; y < 42; ++y)
    for (int32_t x = 0; x < 66; ++x) {
      const TColor32 a = picture.Pixel(x, y), b = many_back.Pixel(x, y);
      // Pixels not fully opaque are skipped: a GIF pixel is either opaque or transparent, so
      // partial alpha cannot come back.
      if ((a >> 24) != 255) continue;
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
  // Half a step of at most 26 means the levels of the cube may lie up to 52 apart.
  EXPECT_LE(worst, 26);

  // BMP: pixels per metre of the dpi, 72 dpi when none is asked for.
  const std::string bmp = Here("dpi.bmp");
  // An inch is 0.0254 m: 300 / 0.0254 = 11811.02 gives 11811, and 72 / 0.0254 = 2834.6 gives 2835,
  // so the writer has to round and not cut off. The -1 stands for no dpi asked for.
  for (const auto& [dpi, ppm] : {std::pair{300.0, 11811u}, std::pair{-1.0, 2835u}}) {
    ASSERT_EQ(loader.SaveToBmpFile(&picture, nullptr, dpi, bmp), LOAD_SUCCESS);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(bmp);
    ASSERT_GT(bytes.size(), 46u);
    // The horizontal resolution lies at offset 38 of a BMP, lowest byte first.
    EXPECT_EQ(uint32_t(bytes[38] | bytes[39] << 8 | bytes[40] << 16 | bytes[41] << 24), ppm) << dpi;
  }
  Bitmap32 empty;
  EXPECT_EQ(loader.SaveToGifFile(&empty, nullptr, Here("empty.gif")), LOAD_ERROR);
  EXPECT_EQ(loader.SaveToTiffFile(&empty, nullptr, 72, Here("empty.tif")), LOAD_ERROR);
  EXPECT_FALSE(fs::exists(Here("empty.tif")));
}

TEST(DefaultLoader, StreamsAndThumbnailsAreJpegOfQuality92)
{
  Bitmap32 picture;
  ASSERT_EQ(DecodePicture(test::ReadFileBytes(AlphaPng()), picture), "");
  std::vector<uint8_t> q92;
  // Serves as the reference: the stream and the thumbnail must match it byte for byte, so another
  // quality or encoder setting in either path shows up.
  ASSERT_TRUE(EncodeJpeg(picture, 92, q92));
  TQELGDIPLoader loader;
  TQELMemoryStream stream;
  ASSERT_EQ(loader.SaveToStream(&picture, nullptr, stream), LOAD_SUCCESS);
  EXPECT_EQ(stream.Bytes, q92);

  const std::string base = Here("thumbs");
  // The test makes none of the folders one/two/three itself, so SaveThumbFile has to create the
  // whole chain.
  const std::string thumb = base + "/one/two/three/t.jpg";
  ASSERT_EQ(loader.SaveThumbFile(&picture, thumb, 40), LOAD_SUCCESS);
  EXPECT_EQ(test::ReadFileBytes(thumb), q92);
  Bitmap32 back;
  EXPECT_EQ(loader.LoadBitmapFromFile(&back, thumb, LM_EXCLUSIVE_THUMBNAIL), LOAD_SUCCESS);
  // The thumbnail is saved at the bitmap's own size; scaling is up to the caller.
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
  // At alpha 0 nothing of the source colour remains over black, so the result is exactly 0, 0, 0
  // with alpha 255. The check of src makes sure the picture really has such a pixel there.
  const TColor32 src = decoded.Pixel(0, 0), got = out.Pixel(0, 0); // alpha 0 in the file
  EXPECT_EQ(AlphaComponent(src), 0);
  EXPECT_EQ(got, Color32(0, 0, 0, 255));

  // Another format goes through the converter: the same as converting the bitmap.
  TQelPicture yuv, expected;
  ASSERT_EQ(AssignPictureFile(yuv, png, PFMT_YUV420P, true), LOAD_SUCCESS);
  expected.Assign(&decoded, PFMT_YUV420P, true);
  ASSERT_EQ(yuv.width(), 66);
  // Compares the first plane row by row over the 66 visible bytes, because a row may be padded and
  // the two pictures may differ in linesize.
  for (int32_t y = 0; y < 42; ++y)
    EXPECT_EQ(0, std::memcmp(yuv.FPicture.data[0] + y * yuv.FPicture.linesize[0],
                             expected.FPicture.data[0] + y * expected.FPicture.linesize[0], 66));

  // A file that doesn't load leaves the picture as it was.
  EXPECT_EQ(AssignPictureFile(yuv, Here("missing.png"), PFMT_BGRA32, true), LOAD_INVALID_FILENAME);
  // BGRA was asked for, so a format still at YUV420P shows that the failed load changed nothing.
  EXPECT_EQ(yuv.pixel_format(), PFMT_YUV420P);
}

} // namespace
} // namespace qv
