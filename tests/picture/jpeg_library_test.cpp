// The JPEG library loader: scaled preview decodes against ffmpeg's full decode averaged
// over the same blocks, embedded thumbnails written by exiftool, the EXIF scan against
// exiftool's reading of the same files, and hand-damaged EXIF blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/picture_bytes.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "picture/jpeg_library.h"
#include "picture/picture_codecs.h"
#include "picture_files_support.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

bool HaveExiftool()
{
  return !test::RunCommand("command -v exiftool").empty();
}

std::string WriteFile(const std::string& name, const Bytes& bytes)
{
  const std::string path = (test::TestFolder() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string Copy(const std::string& from, const std::string& name)
{
  const std::string path = (test::TestFolder() / name).string();
  std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

// ffmpeg's full-size decode reduced by averaging denom x denom blocks, cut to w x h.
Bytes BoxAverage(const Bytes& bgra, int full_w, int full_h, int denom, int w, int h)
{
  Bytes out(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0, n = 0;
        for (int dy = 0; dy < denom && y * denom + dy < full_h; ++dy)
          for (int dx = 0; dx < denom && x * denom + dx < full_w; ++dx, ++n)
            sum += bgra[(size_t(y * denom + dy) * full_w + size_t(x * denom + dx)) * 4 + size_t(c)];
        out[(size_t(y) * w + x) * 4 + size_t(c)] = uint8_t((sum + n / 2) / n);
      }
  return out;
}

class PreviewArea
{
public:
  PreviewArea(int32_t w, int32_t h) : w_(MaxPreviewWidth), h_(MaxPreviewHeight)
  {
    MaxPreviewWidth = w;
    MaxPreviewHeight = h;
  }
  ~PreviewArea()
  {
    MaxPreviewWidth = w_;
    MaxPreviewHeight = h_;
  }

private:
  int32_t w_, h_;
};

TEST(JpegLibraryLoader, PreviewDecodesAtTheScaleTheAreaCalls)
{
  // A small preview area stands in for 1920 x 1200 so that odd-sized files stay small.
  const PreviewArea area(40, 30); // P = 1200
  struct Case
  {
    int w, h;
    int denom;
    const char* pix_fmt = "yuvj444p";
  };
  const Case cases[] = {
      {80, 60, 1},                              // exactly 4 P: full size
      {81, 60, 2},                              // just above 4 P
      {161, 121, 4},                            // above 16 P
      {347, 229, 8},                            // above 64 P, odd sides round down
      {33, 17, 1},   {162, 122, 4, "yuvj420p"}, // chroma scaled apart from luma
  };
  TQELIJL2Loader loader;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string name =
        "preview_" + std::to_string(c.w) + "x" + std::to_string(c.h) + "_" + c.pix_fmt + ".jpg";
    // testsrc2 makes even sides only; the scaler gives the odd ones.
    const std::string path = test::MakePictureFile(
        name,
        "-vf scale=" + std::to_string(c.w) + ":" + std::to_string(c.h) + " -pix_fmt " + c.pix_fmt + " -q:v 1",
        64, 48);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(PreviewScaleDenominator(c.w, c.h), c.denom);
    Bitmap32 bmp;
    ASSERT_EQ(loader.LoadFromValidFile(&bmp, path, LM_PREVIEW), LOAD_SUCCESS);
    const int w = c.w / c.denom, h = c.h / c.denom;
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    const Bytes reference = BoxAverage(test::FfmpegBgra(path), c.w, c.h, c.denom, w, h);
    EXPECT_LT(test::MeanChannelDifference(bmp, reference), c.denom == 1 ? 0.5 : 2.0);
    // The exclusive preview decodes the same way; the full view ignores the area.
    Bitmap32 same, full;
    ASSERT_EQ(loader.LoadFromValidFile(&same, path, LM_EXCLUSIVE_PREVIEW), LOAD_SUCCESS);
    EXPECT_EQ(same.Width(), w);
    ASSERT_EQ(loader.LoadFromValidFile(&full, path, LM_FULLVIEW), LOAD_SUCCESS);
    EXPECT_EQ(full.Width(), c.w);
    EXPECT_EQ(full.Height(), c.h);
  }
}

TEST(JpegLibraryLoader, LargePictureUnderTheDefaultAreaDecodesAtHalfSize)
{
  const std::string path = test::MakePictureFile("preview_4000x3000.jpg", "-q:v 5", 4000, 3000);
  ASSERT_FALSE(path.empty());
  TQELIJL2Loader loader;
  Bitmap32 bmp;
  ASSERT_EQ(loader.LoadBitmapFromFile(&bmp, path, LM_PREVIEW), LOAD_SUCCESS);
  EXPECT_EQ(bmp.Width(), 2000);
  EXPECT_EQ(bmp.Height(), 1500);
  EXPECT_EQ(PreviewScaleDenominator(3840, 2400), 1);
}

TEST(JpegLibraryLoader, NamesModesAndMissingLibrary)
{
  TQELIJL2Loader loader;
  for (const char* name : {"a.jpg", "b.JPEG", "c.Jpg"})
    EXPECT_TRUE(loader.IsValidFormat(name)) << name;
  for (const char* name : {"a.jpe", "b.png", "jpg", "c.jpg.txt"})
    EXPECT_FALSE(loader.IsValidFormat(name)) << name;

  const std::string path = test::MakePictureFile("modes.jpg", "-q:v 3", 50, 30);
  ASSERT_FALSE(path.empty());
  Bitmap32 bmp(7, 7);
  EXPECT_EQ(loader.LoadFromValidFile(&bmp, path, E_LOAD_MODE(5)), LOAD_ERROR);
  // The exclusive thumbnail goes to the thumbnail database, which this loader has not.
  EXPECT_EQ(loader.LoadBitmapFromFile(&bmp, path, LM_EXCLUSIVE_THUMBNAIL), LOAD_ERROR);
  TQELMemoryStream stream;
  EXPECT_EQ(loader.SaveToStream(&bmp, nullptr, stream), LOAD_ERROR);
  EXPECT_TRUE(stream.Bytes.empty());

  UnloadIJLLibrary();
  EXPECT_EQ(loader.LoadFromValidFile(&bmp, path, LM_FULLVIEW), LOAD_ERROR);
  LoadIJLLibrary();
  EXPECT_EQ(loader.LoadFromValidFile(&bmp, path, LM_FULLVIEW), LOAD_SUCCESS);

  // Not a JPEG, empty, cut short: errors, never a half picture.
  const Bytes whole = test::ReadFileBytes(path);
  const std::string cut = WriteFile("cut.jpg", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
  for (const std::string& bad : {WriteFile("text.jpg", Bytes{'h', 'i'}), WriteFile("empty.jpg", {}), cut}) {
    Bitmap32 target(3, 3);
    EXPECT_EQ(loader.LoadFromValidFile(&target, bad, LM_FULLVIEW), LOAD_ERROR) << bad;
  }
}

TEST(JpegLibraryLoader, RegistryTakesItsPicturesButNeverAsksItForMetadata)
{
  const std::string path = test::MakePictureFile("registry.jpg", "-q:v 3", 40, 30);
  ASSERT_FALSE(path.empty());
  RegisterImageLoader(std::make_unique<TQELIJL2Loader>(), false);
  Bitmap32 bmp;
  EXPECT_EQ(LoadImageFromFile(&bmp, nullptr, path, {}, LM_PREVIEW), LOAD_SUCCESS);
  EXPECT_EQ(bmp.Width(), 40);
  // The loader could read the frame size, but the registry does not ask it.
  TQELMetaData record;
  EXPECT_EQ(LoadImageFromFile(nullptr, &record, path, {mtImage}, LM_PREVIEW), LOAD_INCOMPLETE);
  EXPECT_EQ(record.ImageWidth, 0);
  EXPECT_TRUE(record.MetaDataType.Empty());
}

// exiftool-made files: (orientation, with an Exif IFD, with a thumbnail in IFD1).
struct ExifFile
{
  std::string path;
  std::string thumb; // the JPEG put into IFD1, when any
};

ExifFile MakeExifFile(const std::string& name, int orientation, bool exif_ifd, bool thumbnail)
{
  ExifFile f;
  const std::string base = test::MakePictureFile("exif_base.jpg", "-q:v 3", 64, 48);
  f.thumb = test::MakePictureFile("exif_thumb.jpg", "-pix_fmt yuvj444p -q:v 2", 24, 18);
  f.path = Copy(base, name);
  std::string cmd = "exiftool -q -overwrite_original -n -IFD0:Make=Quivanda -IFD0:Orientation=" +
                    std::to_string(orientation);
  if (exif_ifd) cmd += " -ExifIFD:ISO=400 -ExifIFD:ExifImageWidth=64 -ExifIFD:UserComment=hello";
  if (thumbnail) cmd += " '-ThumbnailImage<=" + f.thumb + "'";
  int status = 0;
  test::RunCommand(cmd + " '" + f.path + "' 2>&1", &status);
  if (status != 0) f.path.clear();
  if (!thumbnail) f.thumb.clear();
  return f;
}

TEST(JpegLibraryLoader, EmbeddedThumbnailIsTheOneExiftoolWrote)
{
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  const ExifFile with = MakeExifFile("with_thumb.jpg", 1, true, true);
  const ExifFile without = MakeExifFile("without_thumb.jpg", 1, true, false);
  ASSERT_FALSE(with.path.empty());
  ASSERT_FALSE(without.path.empty());
  TQELIJL2Loader loader;
  Bitmap32 bmp;
  ASSERT_EQ(loader.LoadFromValidFile(&bmp, with.path, LM_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(bmp.Width(), 24);
  EXPECT_EQ(bmp.Height(), 18);
  EXPECT_LE(test::MaxChannelDifference(bmp, test::FfmpegBgra(with.thumb)), 3);

  Bitmap32 exclusive;
  ASSERT_EQ(loader.LoadFromValidFile(&exclusive, with.path, LM_EXCLUSIVE_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(exclusive.Width(), 24);

  Bitmap32 none(5, 5);
  EXPECT_EQ(loader.LoadFromValidFile(&none, without.path, LM_THUMBNAIL), LOAD_ERROR);
  EXPECT_EQ(none.Width(), 0);
  EXPECT_EQ(none.Height(), 0);
}

TEST(JpegLibraryLoader, JfifThumbnailsOfEveryKind)
{
  // APP0 segments after SOI of a plain picture; each holds a 2 x 1 thumbnail.
  const Bytes base = test::ReadFileBytes(test::MakePictureFile("jfif_base.jpg", "-q:v 3", 16, 16));
  ASSERT_FALSE(base.empty());
  auto with_app0 = [&](Bytes payload) {
    Bytes file(6 + payload.size() + base.size() - 2);
    const uint8_t head[6] = {
        0xFF, 0xD8, 0xFF, 0xE0, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    std::copy(head, head + 6, file.begin());
    std::copy(payload.begin(), payload.end(), file.begin() + 6);
    std::copy(base.begin() + 2, base.end(), file.begin() + 6 + long(payload.size()));
    return file;
  };
  Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 2, 1, 255, 0, 0, 0, 0, 255};
  Bytes rgb = {'J', 'F', 'X', 'X', 0, 0x13, 2, 1, 255, 0, 0, 0, 0, 255};
  Bytes palette = {'J', 'F', 'X', 'X', 0, 0x11, 2, 1};
  palette.resize(8 + 768);
  palette[8 + 3 * 7] = 255;     // entry 7: red
  palette[8 + 3 * 9 + 2] = 255; // entry 9: blue
  palette.push_back(7);
  palette.push_back(9);
  for (const Bytes& payload : {jfif, rgb, palette}) {
    Bitmap32 thumb;
    ASSERT_EQ(DecodeJpegThumbnail(with_app0(payload), thumb), "");
    ASSERT_EQ(thumb.Width(), 2);
    ASSERT_EQ(thumb.Height(), 1);
    EXPECT_EQ(thumb.ScanLine(0)[0], Color32(255, 0, 0));
    EXPECT_EQ(thumb.ScanLine(0)[1], Color32(0, 0, 255));
  }
  // The same thumbnail claiming more pixels than the segment holds.
  jfif[12] = 200;
  Bitmap32 thumb;
  EXPECT_NE(DecodeJpegThumbnail(with_app0(jfif), thumb), "");
  EXPECT_TRUE(thumb.Empty());
}

// The value exiftool reads for a tag, as a number where it is one.
std::string ExiftoolValue(const std::string& path, const std::string& tag)
{
  std::string value = test::RunCommand("exiftool -s3 -n '-" + tag + "' '" + path + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
    value.pop_back();
  return value;
}

std::string Find(const std::vector<std::string>& list, const std::string& tag)
{
  for (const std::string& line : list)
    if (line.rfind(tag + "=", 0) == 0) return line.substr(tag.size() + 1);
  return "(missing)";
}

TEST(JpegLibraryLoader, ExifScanAgreesWithExiftool)
{
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  const ExifFile f = MakeExifFile("scan.jpg", 3, true, true);
  ASSERT_FALSE(f.path.empty());
  std::vector<std::string> list;
  ASSERT_TRUE(ReadExifTagList(test::ReadFileBytes(f.path), list));
  const std::pair<const char*, const char*> tags[] = {
      {"$10f", "IFD0:Make"},
      {"$112", "IFD0:Orientation"},
      {"$8827", "ExifIFD:ISO"},
      {"$a002", "ExifIFD:ExifImageWidth"},
      {"$202", "IFD1:ThumbnailLength"},
      {"$201", "IFD1:ThumbnailOffset"},
  };
  for (const auto& [ours, theirs] : tags) {
    if (std::string(ours) == "$201") continue; // exiftool gives it from the file's start
    EXPECT_EQ(Find(list, ours), ExiftoolValue(f.path, theirs)) << theirs;
  }
  // IFD0 comes first, the Exif IFD pointer itself is not listed.
  EXPECT_EQ(list.front().rfind("$", 0), 0u);
  EXPECT_EQ(Find(list, "$8769"), "(missing)");
}

TEST(JpegLibraryLoader, OrientationIsTakenOnlyFromACompleteExifBlock)
{
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  struct Case
  {
    int orientation;
    bool exif_ifd, thumbnail;
    bool read;    // mtOrientation removed
    int expected; // the record's orientation
  };
  const Case cases[] = {
      {6, true, true, true, 6},   {8, true, true, true, 8},
      {3, true, true, true, 3},   {5, true, true, true, 0}, // mirrored: read but not taken
      {6, false, true, false, 0}, {6, true, false, false, 0},
  };
  TQELIJL2Loader loader;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const ExifFile f =
        MakeExifFile("orient" + std::to_string(n++) + ".jpg", c.orientation, c.exif_ifd, c.thumbnail);
    ASSERT_FALSE(f.path.empty());
    const Bytes before = test::ReadFileBytes(f.path);
    struct stat st_before
    {
    };
    ::stat(f.path.c_str(), &st_before);

    TQELMetaData record;
    TMetaDataType asked{mtImage, mtOrientation};
    EXPECT_EQ(loader.LoadMetaDataFromValidFile(&record, f.path, asked), LOAD_INCOMPLETE);
    EXPECT_FALSE(asked.Has(mtImage));
    EXPECT_EQ(record.ImageWidth, 64);
    EXPECT_EQ(record.ImageHeight, 48);
    EXPECT_EQ(asked.Has(mtOrientation), !c.read);
    EXPECT_EQ(record.ExifData.Orientation, c.expected);
    // Reading metadata leaves the picture file as it was.
    struct stat st_after
    {
    };
    ::stat(f.path.c_str(), &st_after);
    EXPECT_EQ(test::ReadFileBytes(f.path), before);
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  }
}

TEST(JpegLibraryLoader, FrameSizeNeedsAPlausibleFile)
{
  TQELIJL2Loader loader;
  const std::string good = test::MakePictureFile("meta_size.jpg", "-vf scale=37:23 -q:v 3");
  ASSERT_FALSE(good.empty());
  TQELMetaData record;
  TMetaDataType asked{mtImage};
  EXPECT_EQ(loader.LoadMetaDataFromValidFile(&record, good, asked), LOAD_INCOMPLETE);
  EXPECT_TRUE(asked.Empty());
  EXPECT_EQ(record.ImageWidth, 37);

  // 64 bytes or less: an error at once, even for the kinds after it.
  const Bytes head = test::ReadFileBytes(good);
  const std::string tiny = WriteFile("tiny.jpg", Bytes(head.begin(), head.begin() + 64));
  TMetaDataType both{mtImage, mtOrientation};
  EXPECT_EQ(loader.LoadMetaDataFromValidFile(&record, tiny, both), LOAD_ERROR);
  EXPECT_TRUE(both.Has(mtImage));
  EXPECT_TRUE(both.Has(mtOrientation));

  // A header that does not parse: the answer is still incomplete, the kind stays asked.
  Bytes garbage(200, 0x55);
  garbage[0] = 0xFF, garbage[1] = 0xD8;
  TMetaDataType image{mtImage};
  EXPECT_EQ(loader.LoadMetaDataFromValidFile(&record, WriteFile("garbage.jpg", garbage), image),
            LOAD_INCOMPLETE);
  EXPECT_TRUE(image.Has(mtImage));
}

// ---- hand-made EXIF blocks ----

struct Entry
{
  uint16_t tag, type;
  uint32_t count, value;
};

void Put16(Bytes& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(Bytes& b, uint32_t v)
{
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

// A big-endian TIFF: IFD0 at 8 linking to IFD1, the Exif IFD after them, then data.
// Links of -1 point where the directories are written.
Bytes Tiff(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif, const std::vector<Entry>& ifd1,
           const Bytes& data, int64_t ifd1_link = -1, int64_t exif_link = -1, uint16_t ifd0_count = 0)
{
  const uint32_t ifd0_at = 8;
  const uint32_t ifd1_at = ifd0_at + 2 + 12 * uint32_t(ifd0.size() + 1) + 4;
  const uint32_t exif_at = ifd1_at + 2 + 12 * uint32_t(ifd1.size()) + 4;
  Bytes t = {'M', 'M', 0, 42};
  Put32(t, ifd0_at);
  Put16(t, ifd0_count ? ifd0_count : uint16_t(ifd0.size() + 1));
  Put16(t, 0x8769), Put16(t, 4), Put32(t, 1), Put32(t, exif_link < 0 ? exif_at : uint32_t(exif_link));
  auto put_entries = [&](const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
      Put16(t, e.tag), Put16(t, e.type), Put32(t, e.count), Put32(t, e.value);
  };
  put_entries(ifd0);
  Put32(t, ifd1_link < 0 ? ifd1_at : uint32_t(ifd1_link));
  Put16(t, uint16_t(ifd1.size()));
  put_entries(ifd1);
  Put32(t, 0);
  Put16(t, uint16_t(exif.size()));
  put_entries(exif);
  Put32(t, 0);
  t.insert(t.end(), data.begin(), data.end());
  return t;
}

// SOI, the EXIF APP1, then a little more of a file.
Bytes JpegWithExif(const Bytes& tiff)
{
  Bytes f = {0xFF, 0xD8, 0xFF, 0xE1};
  Put16(f, uint32_t(tiff.size() + 8));
  for (char c : std::string("Exif\0\0", 6))
    f.push_back(uint8_t(c));
  f.insert(f.end(), tiff.begin(), tiff.end());
  // Bytes past the segment that a reader must not take as EXIF data.
  for (int i = 0; i < 64; ++i)
    f.push_back(uint8_t('A' + i % 26));
  return f;
}

TEST(JpegExifScan, DamagedBlocksAreReadOnlyWithinTheirBytes)
{
  struct Case
  {
    const char* what;
    Bytes file;
    bool ok;
    std::vector<std::string> expected;
  };
  const Entry make{0x10f, 2, 3, 0x41420000}; // "AB" inline
  const std::vector<Case> cases = {
      {"plain",
       JpegWithExif(Tiff({make, {0x112, 3, 1, 0x00060000}}, {{0x8827, 3, 1, 0x01900000}}, {}, {})),
       true,
       {"$10f=AB", "$112=6", "$8827=400"}},
      // The block is 62 bytes: offset 70 lies in the file's bytes after the segment.
      {"text past the segment",
       JpegWithExif(Tiff({make, {0x10e, 2, 20, 70}}, {}, {}, {})),
       true,
       {"$10f=AB"}},
      // 0x40000001 longs wrap to 4 bytes in 32-bit arithmetic.
      {"count that overflows",
       JpegWithExif(Tiff({{0x111, 4, 0x40000001, 8}, make}, {}, {}, {})),
       true,
       {"$10f=AB"}},
      {"shorts reaching past the end",
       JpegWithExif(Tiff({make}, {{0x8827, 3, 3, 60}}, {}, {})),
       true,
       {"$10f=AB"}},
      {"too many entries", JpegWithExif(Tiff({make}, {}, {}, {}, -1, -1, 0xFFFF)), false, {}},
      {"IFD1 past the end",
       JpegWithExif(Tiff({make}, {}, {{0x201, 4, 1, 1}}, {}, 0xFFFFFF00u)),
       true,
       {"$10f=AB"}},
      {"Exif IFD is IFD0", JpegWithExif(Tiff({make}, {}, {}, {}, -1, 8)), true, {"$10f=AB", "$10f=AB"}},
      {"no IFD1", JpegWithExif(Tiff({make}, {}, {}, {}, 0)), false, {}},
      {"no Exif IFD", JpegWithExif(Tiff({make}, {}, {}, {}, -1, 0)), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> list;
    EXPECT_EQ(ReadExifTagList(c.file, list), c.ok);
    if (c.ok) {
      EXPECT_EQ(list, c.expected);
    }
    // Every cut of the file is read without going past its end.
    for (size_t n = 0; n < c.file.size(); n += 3) {
      std::vector<std::string> part;
      ReadExifTagList(std::span(c.file).first(n), part);
      Bitmap32 thumb;
      DecodeJpegThumbnail(std::span(c.file).first(n), thumb);
    }
  }
  // An APP1 that claims more bytes than the file holds is no EXIF block.
  Bytes longer = JpegWithExif(Tiff({make}, {}, {}, {}));
  longer[4] = 0xFF;
  std::vector<std::string> list;
  EXPECT_FALSE(ReadExifTagList(longer, list));
}

} // namespace
} // namespace qv
