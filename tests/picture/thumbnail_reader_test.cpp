// Thumbnails of the shared desktop cache, written here by the cache's rules and judged
// against GIO's own reading of the same cache (its thumbnail::path and is-valid), and
// the thumbnail settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/picture_bytes.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "picture/picture_codecs.h"
#include "picture/thumbnail_reader.h"
#include "picture_files_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// `command -v` prints where the tool is found and nothing otherwise, so empty output means that
// GIO cannot be asked.
bool HaveGio()
{
  return !test::RunCommand("command -v gio").empty();
}

// Wraps a path in single quotes for the shell. A quote inside it closes the string, adds an
// escaped quote and opens the string again, so f'g becomes 'f'\''g'.
std::string Quoted(const std::string& path)
{
  std::string q = "'";
  for (char c : path)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What GIO says of a file: its URI and, when it has a valid cached thumbnail, the path.
std::string GioAttribute(const std::string& path, const std::string& attribute)
{
  // XDG_CACHE_HOME has to be set by now, since a std::string cannot be built from the null that
  // getenv returns for a missing variable. The fixture's SetUp sees to that.
  const std::string out = test::RunCommand("XDG_CACHE_HOME=" + Quoted(std::getenv("XDG_CACHE_HOME")) +
                                           " gio info -a " + attribute + " " + Quoted(path) + " 2>/dev/null");
  // The URI stands on a line of its own at the margin, while other attributes are listed indented
  // by two spaces.
  const std::string key = attribute == "uri" ? "uri: " : "  " + attribute + ": ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return {};
  // Without a closing newline, end is npos; the count then stays huge and substr stops at the end
  // of the output.
  const size_t end = out.find('\n', at);
  return out.substr(at + key.size(), end - at - key.size());
}

// Builds one PNG chunk: the data length as four big-endian bytes, the type, the data and the CRC,
// which makes 12 bytes more than the data.
Bytes Chunk(const std::string& type, const std::string& data)
{
  Bytes c;
  const uint32_t n = uint32_t(data.size());
  c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, hence the four bytes skipped.
  const uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
  c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return c;
}

// A PNG thumbnail with text chunks after IHDR, as thumbnailers write them.
Bytes Thumbnail(const Bitmap32& picture, const std::vector<std::pair<std::string, std::string>>& texts)
{
  Bytes png;
  EXPECT_TRUE(EncodePng(picture, png));
  Bytes chunks;
  for (const auto& [key, value] : texts) {
    // A tEXt chunk holds the key, a zero byte and the value. The zero is made by count because a
    // "\0" literal would convert to an empty string.
    const Bytes c = Chunk("tEXt", key + std::string(1, '\0') + value);
    chunks.insert(chunks.end(), c.begin(), c.end());
  }
  png.insert(png.begin() + 33, chunks.begin(), chunks.end()); // signature 8 + IHDR 25
  return png;
}

// The seed shifts the first component and sets the third, so pictures of different seeds used here
// differ in every pixel and a comparison tells which one was read.
Bitmap32 Pattern(int w, int h, int seed)
{
  Bitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.ScanLine(y)[x] = Color32(uint8_t(x * 9 + seed), uint8_t(y * 5), uint8_t(seed * 3));
  return b;
}

// Gives each test a cache folder of its own and opens thumbnail reading for the main thread. Tests
// write a picture first, then a thumbnail whose texts are taken from that picture, and then ask
// ThumbnailCache() for it.
class ThumbnailCacheTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    cache_ = test::TestFolder("cache");
    // The last argument replaces a value that is already set; without it the tests would work in
    // the user's real cache.
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    InitThumbnailThread();
  }
  // The thread test has already called DoneThumbnailThread when this runs, so a second call must
  // do no harm.
  void TearDown() override { DoneThumbnailThread(); }

  // The picture the thumbnails stand for, with a fixed modification time.
  std::string Picture(const std::string& name)
  {
    const std::string path = (test::TestFolder("pictures") / name).string();
    std::ofstream(path) << "picture bytes of " << name;
    return path;
  }

  // The file name comes from the picture's URI and not from the texts in the PNG, so a test can
  // put a thumbnail that names another file exactly where this picture's one is looked for.
  void Store(const std::string& size, const std::string& picture, const Bytes& png)
  {
    const fs::path dir = fs::path(cache_) / "thumbnails" / size;
    fs::create_directories(dir);
    const fs::path file = dir / ThumbnailFileName(ThumbnailFileUri(picture));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }

  // Modification time in whole seconds, as text. The picture has to exist already; a shift of -5
  // gives the time of a file five seconds older.
  static std::string MTime(const std::string& path, int shift = 0)
  {
    struct stat st
    {
    };
    ::stat(path.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec + shift);
  }
  // File size in bytes, as text; a shift of 1 gives a size that no longer matches.
  static std::string Size(const std::string& path, int shift = 0)
  {
    return std::to_string(fs::file_size(path) + shift);
  }

  std::string cache_;
};

TEST_F(ThumbnailCacheTest, UriAndNameAreTheOnesGioUses)
{
  if (!HaveGio()) GTEST_SKIP() << "gio missing";
  // The names mix characters that a URI keeps with ones it must escape: spaces, percent and hash
  // signs, a tab, and bytes outside ASCII.
  for (const char* name : {"plain.jpg", "with space.png", "per%cent #1.jpg", "a+b&c=d;e,f'g(h).png",
                           "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.jpg", "tab\tand~tilde.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = Picture(name);
    EXPECT_EQ(ThumbnailFileUri(path), GioAttribute(path, "uri"));
    Store(
        "normal", path,
        Thumbnail(Pattern(8, 6, 1), {{"Thumb::URI", ThumbnailFileUri(path)}, {"Thumb::MTime", MTime(path)}}));
    // GIO finds the thumbnail under the name we stored it with.
    const std::string found = GioAttribute(path, "thumbnail::path");
    // If GIO finds nothing, found is empty and so is its file name, which fails the comparison.
    EXPECT_EQ(fs::path(found).filename().string(), ThumbnailFileName(ThumbnailFileUri(path)));
  }
  // A relative name and one with dots name the same file as its plain absolute path.
  const std::string path = Picture("dots.jpg");
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  const fs::path keep = fs::current_path();
  fs::current_path(fs::path(path).parent_path());
  EXPECT_EQ(ThumbnailFileUri("dots.jpg"), ThumbnailFileUri(path));
  // The test makes no folder "sub", so the dots have to be resolved without looking for it on
  // disk.
  EXPECT_EQ(ThumbnailFileUri("./sub/../dots.jpg"), ThumbnailFileUri(path));
  fs::current_path(keep);
}

TEST_F(ThumbnailCacheTest, OnlyAThumbnailOfTheUnchangedFileIsTaken)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> entries; // size folder, PNG
    // Zero can stand for "none" because the seeds in the table start at 1.
    int expected_seed;                                  // 0: none taken
  };
  const std::string path = Picture("photo.jpg");
  const std::string uri = ThumbnailFileUri(path);
  auto png = [&](int seed, std::vector<std::pair<std::string, std::string>> texts) {
    return Thumbnail(Pattern(10, 7, seed), texts);
  };
  // Each row breaks one condition or meets them all: the URI and time must be present and equal,
  // while the size counts only when given. The row with two entries shows that a stale thumbnail
  // in one size folder does not end the search in the others.
  const std::vector<Case> cases = {
      {"valid", {{"normal", png(1, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path)}})}}, 1},
      {"valid with size",
       {{"normal",
         png(2, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path)}, {"Thumb::Size", Size(path)}})}},
       2},
      {"stale", {{"normal", png(3, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path, -5)}})}}, 0},
      {"other file", {{"normal", png(4, {{"Thumb::URI", uri + "x"}, {"Thumb::MTime", MTime(path)}})}}, 0},
      {"no time", {{"normal", png(5, {{"Thumb::URI", uri}})}}, 0},
      {"no URI", {{"normal", png(6, {{"Thumb::MTime", MTime(path)}})}}, 0},
      {"size changed",
       {{"normal",
         png(7, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path)}, {"Thumb::Size", Size(path, 1)}})}},
       0},
      {"only large", {{"large", png(8, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path)}})}}, 8},
      {"stale normal, valid x-large",
       {{"normal", png(9, {{"Thumb::URI", uri}, {"Thumb::MTime", "0"}})},
        {"x-large", png(10, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path)}})}},
       10},
      {"not a PNG", {{"normal", Bytes{'t', 'e', 'x', 't'}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An entry left by an earlier row could otherwise be taken in a later one.
    fs::remove_all(fs::path(cache_) / "thumbnails");
    for (const auto& [size, bytes] : c.entries)
      Store(size, path, bytes);
    // A size no thumbnail here has, so a refused read that still touched the bitmap would show.
    Bitmap32 bmp(3, 3);
    const bool taken = ThumbnailCache().push(&bmp, path);
    EXPECT_EQ(taken, c.expected_seed != 0);
    if (taken) {
      Bitmap32 expected = Pattern(10, 7, c.expected_seed);
      // The sizes are asserted first because the comparison below reads 10 * 7 * 4 = 280 bytes
      // from both bitmaps.
      ASSERT_EQ(bmp.Width(), 10);
      ASSERT_EQ(bmp.Height(), 7);
      EXPECT_EQ(std::memcmp(bmp.Bits(), expected.Bits(), 10 * 7 * 4), 0);
    } else {
      EXPECT_EQ(bmp.Width(), 3); // untouched
    }
    // GIO judges a lone entry the same way.
    if (HaveGio() && c.entries.size() == 1) {
      EXPECT_EQ(GioAttribute(path, "thumbnail::is-valid"), taken ? "TRUE" : "FALSE");
    }
  }
  // The file changes after its thumbnail was made.
  fs::remove_all(fs::path(cache_) / "thumbnails");
  Store("normal", path, png(1, {{"Thumb::URI", uri}, {"Thumb::MTime", MTime(path)}}));
  Bitmap32 bmp;
  // The thumbnail is taken once before the change, so the refusal after it can only come from the
  // new time.
  EXPECT_TRUE(ThumbnailCache().push(&bmp, path));
  // Thumbnails record whole seconds; a change within the same second could go unseen.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
  EXPECT_FALSE(ThumbnailCache().push(&bmp, path));
  // A picture that is missing and a path that names a folder are both refused.
  EXPECT_FALSE(ThumbnailCache().push(&bmp, path + ".missing"));
  EXPECT_FALSE(ThumbnailCache().push(&bmp, fs::path(path).parent_path().string()));
}

TEST_F(ThumbnailCacheTest, ThreadsReadOnlyAfterTheirOwnStart)
{
  const std::string path = Picture("thread.jpg");
  Store("normal", path,
        Thumbnail(Pattern(4, 4, 1), {{"Thumb::URI", ThumbnailFileUri(path)}, {"Thumb::MTime", MTime(path)}}));
  Bitmap32 bmp;
  ASSERT_TRUE(ThumbnailCache().push(&bmp, path));
  EXPECT_FALSE(ThumbnailCache().read(&bmp, path)); // the in-memory list is never filled
  EXPECT_TRUE(ThumbnailCache().pushr(&bmp, path));
  EXPECT_EQ(ThumbnailCache().MaxThumbs(), 512);

  // Both start at the opposite of what is expected, so a result that was not assigned fails the
  // test.
  bool without = true, with = false;
  std::thread worker([&] {
    Bitmap32 b;
    // The main thread has made its start already, but that does not count for this one.
    without = ThumbnailCache().LoadThumbDBFile(&b, path);
    InitThumbnailThread();
    with = ThumbnailCache().push(&b, path);
    DoneThumbnailThread();
  });
  // The join comes before the checks, as the worker writes to these locals by reference.
  worker.join();
  EXPECT_FALSE(without);
  EXPECT_TRUE(with);
  DoneThumbnailThread();
  // The same file was readable above; after this thread's end call it no longer loads.
  EXPECT_FALSE(ThumbnailCache().LoadThumbDBFile(&bmp, path));
}

TEST(PngTextChunks, LengthsAreCheckedAgainstTheBytesPresent)
{
  Bytes png;
  ASSERT_TRUE(EncodePng(Pattern(2, 2, 1), png));
  // The length is given because the literal holds a zero byte: 10 for the key, 1 for the zero and
  // 9 for the value make 20.
  const Bytes text = Chunk("tEXt", std::string("Thumb::URI\0file:///x", 20));
  png.insert(png.begin() + 33, text.begin(), text.end());
  const auto texts = PngTextChunks(png);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].first, "Thumb::URI");
  EXPECT_EQ(texts[0].second, "file:///x");
  // The text chunk's length made to reach past the end, and every cut of the file.
  Bytes longer = png;
  // Byte 33 is the highest byte of the chunk's length, which turns 20 into 0x7F000014, far more
  // than the file holds.
  longer[33] = 0x7F;
  EXPECT_TRUE(PngTextChunks(longer).empty());
  // The text chunk takes 12 + 20 = 32 bytes and ends at 65, so a cut to 64 bytes must give no text
  // and a longer one at most one.
  for (size_t n = 0; n < png.size(); ++n)
    EXPECT_LE(PngTextChunks(std::span(png).first(n)).size(), n >= 33 + text.size() ? 1u : 0u);
}

TEST(ThumbnailSettings, DefaultsAndStoredValues)
{
  auto store = std::make_shared<MemorySettingsStore>();
  SetSettingsStore(store);
  // The store is still empty, so these are the defaults.
  ReadThumbnailSettings();
  EXPECT_EQ(ThumbExt, ".JPG");
  EXPECT_EQ(ThumbQuality, 92);
  EXPECT_EQ(ThumbWidth, 512);
  EXPECT_EQ(ThumbHeight, 512);
  EXPECT_TRUE(ThumbPath.ends_with("QEL/ThumbsCache/")) << ThumbPath;
  EXPECT_EQ(ThumbPath[0], '/');

  // The key and value names are written in differing case on purpose: "qel" and "QEL", "thumbpath"
  // and "ThumbPath" must reach the same setting.
  store->CreateKey(SettingsRoot::CurrentUser, "Software\\qel");
  store->WriteValue(SettingsRoot::CurrentUser, "Software\\QEL", "thumbpath",
                    SettingsValue::FromString("/data/thumbs"));
  store->WriteValue(SettingsRoot::CurrentUser, "Software\\qel", "ThumbExt",
                    SettingsValue::FromString(".PNG"));
  store->WriteValue(SettingsRoot::CurrentUser, "Software\\qel", "ThumbQuality", SettingsValue::FromDword(75));
  ReadThumbnailSettings();
  // The stored path has no slash at its end; reading adds one.
  EXPECT_EQ(ThumbPath, "/data/thumbs/");
  EXPECT_EQ(ThumbExt, ".PNG");
  EXPECT_EQ(ThumbQuality, 75);

  // A value of another type counts as missing.
  store->WriteValue(SettingsRoot::CurrentUser, "Software\\qel", "ThumbQuality",
                    SettingsValue::FromString("80"));
  store->WriteValue(SettingsRoot::CurrentUser, "Software\\qel", "ThumbPath", SettingsValue::FromDword(1));
  ReadThumbnailSettings();
  // The default comes back, not the 75 of the read before.
  EXPECT_EQ(ThumbQuality, 92);
  EXPECT_TRUE(ThumbPath.ends_with("QEL/ThumbsCache/"));
  // The store is shared by the whole program, so it is taken out again for later tests.
  SetSettingsStore(nullptr);
}

} // namespace
} // namespace qv
