/*
 * Checks the path and file helpers in two groups: pure text functions, driven by tables of input
 * and expected output, and disk functions, run inside a temporary folder that PathDisk makes for
 * each test and removes afterwards. Two rules run through both groups: '/' is the separator while
 * '\' is an ordinary character of a name, and disk lookups fall back to a match without regard to
 * case when the exact name is absent. Message boxes and the code page list are covered at the end.
 */
#include "foundation/path_utils.h"

#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// A '\' is a character of a Linux name: "in/a\b.mp4" is the file "a\b.mp4" in "in".
TEST(PathTexts, SplittingSeparatesAtSlashesOnly)
{
  // The extension starts at the last dot of the file name, so the dot in "/home/u.x/file" does not
  // count. A name that starts with its only dot is all extension: ".hidden" has an empty base
  // name. The folder of "/file" is "/" with or without the trailing slash asked for, since the
  // root has no shorter form.
  struct Case
  {
    const char* path;
    const char *name, *folder, *folder_slash, *ext, *base;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a", "/a/", ".txt", "b"},
      {"C:\\a\\b.txt", "C:\\a\\b.txt", "", "", ".txt", "C:\\a\\b"},
      {"in/a\\b.mp4", "a\\b.mp4", "in", "in/", ".mp4", "a\\b"},
      {"/v/x.d\\y", "x.d\\y", "/v", "/v/", ".d\\y", "x"},
      {"b.txt", "b.txt", "", "", ".txt", "b"},
      {"/home/u.x/file", "file", "/home/u.x", "/home/u.x/", "", "file"},
      {"/x/.hidden", ".hidden", "/x", "/x/", ".hidden", ""},
      {"x.tar.gz", "x.tar.gz", "", "", ".gz", "x.tar"},
      {"/file", "file", "/", "/", "", "file"},
      {"dir/", "", "dir", "dir/", "", ""},
      {"Movie: part 2.avi", "Movie: part 2.avi", "", "", ".avi", "Movie: part 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UniExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(UniExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(UniExtractFilePath(c.path, true), c.folder_slash) << c.path;
    EXPECT_EQ(UniExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(UniExtractBaseName(c.path), c.base) << c.path;
  }
  // With true the extension comes without its dot.
  EXPECT_EQ(UniExtractFileExt("x.tar.gz", true), "gz");
}

TEST(PathTexts, ChangeExtensionStaysInTheFileName)
{
  // With no dot in the file name the extension is appended; the dot in the folder "u.x" is left
  // alone. In "a.b\c" the whole text is one name, so everything after its dot is replaced.
  EXPECT_EQ(UniChangeFileExt("/home/u.x/file", ".vob"), "/home/u.x/file.vob");
  EXPECT_EQ(UniChangeFileExt("a.b\\c", ".d"), "a.d");
  EXPECT_EQ(UniChangeFileExt("in.x/a\\b", ".d"), "in.x/a\\b.d");
  EXPECT_EQ(UniChangeFileExt("/v/movie.avi", ".srt"), "/v/movie.srt");
  EXPECT_EQ(UniChangeFileExt("/v/movie.avi", ""), "/v/movie");
}

TEST(PathTexts, TrailingSeparators)
{
  EXPECT_EQ(UniIncludeBackslash("/a"), "/a/");
  EXPECT_EQ(UniIncludeBackslash("/a/"), "/a/");
  EXPECT_EQ(UniIncludeBackslash("a\\"), "a\\/");
  // Empty stays empty, because adding a slash would turn "no folder" into the root. For the same
  // reason "/" keeps its slash when trailing ones are removed.
  EXPECT_EQ(UniIncludeBackslash(""), "");
  EXPECT_EQ(UniExcludeBackslash("/a/"), "/a");
  EXPECT_EQ(UniExcludeBackslash("/a\\"), "/a\\");
  EXPECT_EQ(UniExcludeBackslash("/"), "/");
  EXPECT_EQ(UniLongPathName("/x/y"), "/x/y");
  EXPECT_EQ(UniShortPath("./x"), "./x");
}

TEST(PathTexts, RelativeAndExpanded)
{
  // The folder must match in whole components and in exact case: "/t" is no parent of "/tx/f.png".
  // A path outside the folder comes back unchanged.
  EXPECT_EQ(UniRelativePath("/t", "/t/sub/f.png"), "sub/f.png");
  EXPECT_EQ(UniRelativePath("/t/", "/t/a\\b.png"), "a\\b.png");
  EXPECT_EQ(UniRelativePath("/t/", "\\t\\sub\\f.png"), "\\t\\sub\\f.png");
  EXPECT_EQ(UniRelativePath("/T", "/t/sub/f.png"), "/t/sub/f.png"); // another folder here
  EXPECT_EQ(UniRelativePath("/t", "/tx/f.png"), "/tx/f.png");

  // An absolute path ignores the folder, and an empty path stays empty instead of becoming the
  // folder. Each ".." removes one component: "rel" with "../../x" uses the first for "rel" and
  // keeps the second, giving "../x", while at the root the surplus ones are dropped.
  struct Case
  {
    const char *folder, *path, *expected;
  } cases[] = {
      {"/t", "../p/./q.png", "/p/q.png"},
      {"/t", "/z", "/z"},
      {"/t/menus", "sub\\pic.png", "/t/menus/sub\\pic.png"},
      {"/t", "a//b/", "/t/a/b/"},
      {"/", "../../x", "/x"},
      {"rel", "../../x", "../x"},
      {"/t", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UniExpandPath(c.folder, c.path), c.expected) << c.folder << " + " << c.path;
  // Older templates store their names with '\' separators, turned into '/' as they are read.
  EXPECT_EQ(UniExpandPath("/t/menus", PathFromStoredText("sub\\pic.png")), "/t/menus/sub/pic.png");
  // Expanding what was made relative gives the path back.
  EXPECT_EQ(UniExpandPath("/t/m", UniRelativePath("/t/m", "/t/m/a/b.png")), "/t/m/a/b.png");
}

TEST(PathTexts, StringReplace)
{
  // Without UNI_REPLACE_ALL only the first match is replaced, and UNI_IGNORE_CASE decides whether
  // "X" is one.
  EXPECT_EQ(UniStringReplace("aXbxc", "x", "-", UNI_REPLACE_ALL | UNI_IGNORE_CASE), "a-b-c");
  EXPECT_EQ(UniStringReplace("aXbxc", "x", "-", UNI_REPLACE_ALL), "aXb-c");
  EXPECT_EQ(UniStringReplace("aXbxc", "x", "-", UNI_IGNORE_CASE), "a-bxc");
  // Replaced text is not searched again, otherwise "a" to "aa" would never end. An empty search
  // text matches nothing.
  EXPECT_EQ(UniStringReplace("aaa", "a", "aa", UNI_REPLACE_ALL), "aaaaaa");
  EXPECT_EQ(UniStringReplace("abc", "", "-", UNI_REPLACE_ALL), "abc");
}

TEST(PathTexts, WrapText)
{
  // The break goes after the blank, which stays on its line: "aaa " takes 4 columns and "bbb"
  // would pass the limit of 5, so it starts a new line.
  EXPECT_EQ(UniWrapText("aaa bbb ccc", "\n", " ", 5), "aaa \nbbb \nccc");
  EXPECT_EQ(UniWrapText("short", "\n", " ", 20), "short");
  EXPECT_EQ(UniWrapText("abcdefghij", "\n", " ", 4), "abcdefghij");         // no break: stays whole
  EXPECT_EQ(UniWrapText("'a b c d' e", "\n", " ", 3), "'a b c d' \ne");     // quotes are never cut
  EXPECT_EQ(UniWrapText("ab\ncd ef gh", "\n", " ", 4), "ab\ncd \nef \ngh"); // existing break resets
  EXPECT_EQ(UniWrapText("abcdef   ", "\n", " ", 3), "abcdef   ");           // only blanks follow
  // The bytes c3 a9 are one letter in UTF-8. The break falls at the blank and never inside such a
  // pair.
  EXPECT_EQ(UniWrapText("\xc3\xa9\xc3\xa9\xc3\xa9 ab", "\n", " ", 4), "\xc3\xa9\xc3\xa9\xc3\xa9 \nab");
}

class PathDisk : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/qv_path_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override
  {
    // Some tests take write permission from folders, which would stop rm from emptying them, so it
    // is given back first. The check for an empty name keeps the command from running when SetUp
    // could not make the folder.
    if (!dir_.empty()) std::system(("chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'").c_str());
  }
  // The folder part of the name must exist already, as a stream creates no folders. The temporary
  // stream closes at the end of its statement, so the content is on disk before the path is
  // returned.
  std::string Write(const std::string& name, const std::string& content = "data")
  {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(PathDisk, ExistenceAndSizes)
{
  const auto file = Write("VTS_01_1.VOB", "12345");
  EXPECT_TRUE(UniFileExists(file));
  EXPECT_FALSE(UniDirectoryExists(file));
  EXPECT_FALSE(UniFileExists(dir_));
  EXPECT_TRUE(UniDirectoryExists(dir_));
  EXPECT_TRUE(UniDirectoryExists(dir_ + "/"));
  EXPECT_FALSE(UniFileExists(""));
  EXPECT_FALSE(UniFileExists(dir_ + "/missing"));
  EXPECT_EQ(UniFileSize(file), 5u);
  EXPECT_EQ(UniFileSize(dir_ + "/missing"), 0u);
  // A missing folder counts as empty, and a missing file has size 0, so neither answer proves that
  // the path exists.
  EXPECT_TRUE(UniFolderIsEmpty(dir_ + "/missing"));
  EXPECT_FALSE(UniFolderIsEmpty(dir_));
  EXPECT_EQ(UniCreateFile("ab", O_RDONLY), INVALID_HANDLE_VALUE);
  // The file exists, so these two refusals come from the mode argument alone.
  EXPECT_EQ(UniFileOpen(file, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(UniFileOpen(file, fmOpenRead | 0x50), INVALID_HANDLE_VALUE);
  EXPECT_EQ(UniFileOpen("", fmOpenRead), INVALID_HANDLE_VALUE);
  const int fd = UniFileOpen(file, fmOpenRead | fmShareDenyNone);
  ASSERT_GE(fd, 0);
  close(fd);
}

TEST_F(PathDisk, UpperCaseDiscNamesFoundWithoutRegardToCase)
{
  ASSERT_TRUE(UniForceDirectories(dir_ + "/video_ts"));
  Write("video_ts/vts_01_1.vob", "abc");
  const std::string composed = dir_ + "/VIDEO_TS/VTS_01_1.VOB";
  EXPECT_TRUE(UniFileExists(composed));
  EXPECT_TRUE(UniDirectoryExists(dir_ + "/VIDEO_TS"));
  EXPECT_EQ(UniFileSize(composed), 3u);
  // Both the folder and the file name are matched without regard to case, each against what is
  // really on disk.
  EXPECT_EQ(UniResolveCase(composed), dir_ + "/video_ts/vts_01_1.vob");
  const int fd = UniFileOpen(composed, fmOpenRead);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // An exact name wins over a case-folded one; unknown names come back as given.
  Write("video_ts/VTS_01_1.VOB", "exact");
  EXPECT_EQ(UniResolveCase(composed), dir_ + "/video_ts/VTS_01_1.VOB");
  // When the last part is unknown the whole path comes back untouched, even though "VIDEO_TS"
  // alone could have been matched to "video_ts".
  EXPECT_EQ(UniResolveCase(dir_ + "/VIDEO_TS/NONE.IFO"), dir_ + "/VIDEO_TS/NONE.IFO");
  TUniFindData data;
  auto find = UniFindFirst(dir_ + "/VIDEO_TS/*.vob", data);
  ASSERT_TRUE(find);
  // UniFindFirst has already delivered a match, so counting starts at 1. The two files differ only
  // in case, and both fit the pattern.
  int found = 1;
  while (UniFindNext(*find, data))
    ++found;
  EXPECT_EQ(found, 2);
}

// Every disk helper takes a '\' as part of the name: "a\b.mp4" beside a folder "a" holding
// "b.mp4" is read, copied, moved, found and deleted as itself, and "a/b.mp4" stays untouched.
TEST_F(PathDisk, ABackslashIsACharacterOfTheName)
{
  ASSERT_TRUE(UniForceDirectories(dir_ + "/a"));
  const std::string other = Write("a/b.mp4", "the other video");
  const std::string mine = Write("a\\b.mp4", "mine");
  auto read = [](const std::string& name) {
    const int fd = UniFileOpen(name, fmOpenRead);
    if (fd < 0) return std::string("(cannot open)");
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read returns -1, which would become a huge length if converted without the check.
    return std::string(buffer, n > 0 ? std::size_t(n) : 0);
  };
  EXPECT_TRUE(UniFileExists(mine));
  EXPECT_EQ(UniFileSize(mine), 4u);
  EXPECT_EQ(read(mine), "mine");
  EXPECT_EQ(UniGetFileAttributes(mine) & FILE_ATTRIBUTE_DIRECTORY, 0u);

  ASSERT_TRUE(UniCopyFile(mine, dir_ + "/c\\d.mp4", true));
  EXPECT_EQ(read(dir_ + "/c\\d.mp4"), "mine");
  ASSERT_TRUE(UniMoveFileEx(dir_ + "/c\\d.mp4", dir_ + "/e\\f.mp4", 0));
  // Had the '\' been taken as a separator, copying to "c\d.mp4" would have needed or made a folder
  // "c". The check for "g" does the same for folder creation.
  EXPECT_FALSE(UniDirectoryExists(dir_ + "/c"));
  ASSERT_TRUE(UniForceDirectories(dir_ + "/g\\h"));
  EXPECT_FALSE(UniDirectoryExists(dir_ + "/g"));
  EXPECT_TRUE(UniFolderIsEmpty(dir_ + "/g\\h"));

  TUniFindData data;
  // Matches names that begin with "a\" in the test folder, not the content of the folder "a"; so
  // there is one hit.
  auto find = UniFindFirst(dir_ + "/a\\*", data);
  ASSERT_TRUE(find);
  EXPECT_EQ(data.name, "a\\b.mp4");
  EXPECT_FALSE(UniFindNext(*find, data));

  EXPECT_TRUE(UniDeleteFile(mine));
  EXPECT_EQ(read(other), "the other video");
  EXPECT_FALSE(UniFileExists(mine));
  EXPECT_TRUE(UniDeleteTree(dir_ + "/g\\h", true));
  // "the other video" is 15 bytes long, so the neighbouring file is still complete.
  EXPECT_EQ(UniFolderSize(dir_ + "/a"), 15);
}

// Finds ignore the case of A..Z only, whatever the C library's locale: in Turkish "*.IFO"
// still finds "vts_01_0.ifo".
TEST_F(PathDisk, FindsFoldCaseAlikeInATurkishLocale)
{
  Write("vts_01_0.ifo", "1");
  Write("VIDEO_TS.IFO", "2");
  Write("info.txt", "3");
  // In Turkish the capital of "i" is a dotted letter and the small form of "I" a dotless one.
  // Folding through the C library would then fail to match "IFO" with "ifo". The files are written
  // beforehand, and the test is skipped where the locale cannot be had.
  test::ScopedCLibraryLocale turkish("tr_TR");
  if (!turkish.Active()) GTEST_SKIP() << "the Turkish locale of the C library cannot be compiled here";
  struct Case
  {
    const char* pattern;
    std::vector<std::string> found;
  } cases[] = {
      {"*.IFO", {"VIDEO_TS.IFO", "vts_01_0.ifo"}},
      {"*.ifo", {"VIDEO_TS.IFO", "vts_01_0.ifo"}},
      {"VTS_*_0.IFO", {"vts_01_0.ifo"}},
      {"I*", {"info.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    TUniFindData data;
    if (auto find = UniFindFirst(dir_ + "/" + c.pattern, data)) {
      found.push_back(data.name);
      while (UniFindNext(*find, data))
        found.push_back(data.name);
    }
    // A folder is read in no fixed order, so the names are sorted before comparing. Capitals sort
    // first, which is why the expected lists start with "VIDEO_TS.IFO".
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found) << c.pattern;
  }
  EXPECT_EQ(UniResolveCase(dir_ + "/INFO.TXT"), dir_ + "/info.txt");
}

TEST_F(PathDisk, FindAndList)
{
  Write("a.txt", "1");
  Write("b.VOB", "22");
  ASSERT_TRUE(UniCreateDirectory(dir_ + "/sub"));
  TUniFindData data;
  auto find = UniFindFirst(dir_ + "/*.vob", data);
  ASSERT_TRUE(find);
  EXPECT_EQ(data.name, "b.VOB");
  EXPECT_EQ(data.size, 2u);
  EXPECT_FALSE(UniFindNext(*find, data));
  EXPECT_FALSE(UniFindFirst(dir_ + "/*.none", data));
  EXPECT_FALSE(UniFindFirst(dir_ + "/missing/*.*", data));

  std::vector<TUniListItem> list;
  ASSERT_TRUE(UniListFolder(dir_ + "/", list));
  // Two files and one folder: the entries "." and ".." are not listed.
  ASSERT_EQ(list.size(), 3u);
  for (const auto& item : list)
    EXPECT_EQ((item.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, item.name == "sub") << item.name;
  EXPECT_FALSE(UniListFolder(dir_ + "/missing", list));
}

TEST_F(PathDisk, CreateMoveCopyDelete)
{
  EXPECT_TRUE(UniForceDirectories(dir_ + "/x/y/z/"));
  EXPECT_TRUE(UniDirectoryExists(dir_ + "/x/y/z"));
  // An empty path needs no folder, so this counts as success, while a path that leads through a
  // regular file cannot be made.
  EXPECT_TRUE(UniForceDirectories(""));
  const auto file = Write("f", "content");
  EXPECT_FALSE(UniForceDirectories(file + "/under_a_file"));

  // True as the last argument refuses to overwrite, so the same call fails once "g" exists; false
  // replaces it.
  EXPECT_TRUE(UniCopyFile(file, dir_ + "/g", true));
  EXPECT_FALSE(UniCopyFile(file, dir_ + "/g", true));
  EXPECT_TRUE(UniCopyFile(file, dir_ + "/g", false));
  EXPECT_FALSE(UniCopyFile(file, file, false)); // would truncate itself
  EXPECT_EQ(UniFileSize(file), 7u);
  EXPECT_FALSE(UniCopyFile(dir_ + "/missing", dir_ + "/h", false));
  // The failed copy must not leave an empty target behind.
  EXPECT_FALSE(UniFileExists(dir_ + "/h"));

  EXPECT_FALSE(UniMoveFileEx(dir_ + "/g", file, 0));
  EXPECT_TRUE(UniMoveFileEx(dir_ + "/g", file, MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(UniFileExists(dir_ + "/g"));
  EXPECT_TRUE(UniMoveFileEx(file, dir_ + "/x/moved", 0));

  EXPECT_FALSE(UniDeleteFile(dir_ + "/x"));
  EXPECT_TRUE(UniDeleteFile(dir_ + "/x/moved"));
  EXPECT_FALSE(UniDeleteFile(dir_ + "/x/moved"));
  EXPECT_FALSE(UniRemoveDirectory(dir_ + "/x"));
  EXPECT_TRUE(UniRemoveDirectory(dir_ + "/x/y/z"));

  EXPECT_TRUE(UniSetFileAttributes(Write("ro"), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(UniGetFileAttributes(dir_ + "/ro") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(UniGetFileAttributes(dir_ + "/missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_GT(UniDiskFreeSpace(dir_), 0u);
  // None of these folders exist, so the figure has to come from a parent that does.
  EXPECT_GT(UniDiskFreeSpace(dir_ + "/not/yet/made"), 0u);
}

TEST_F(PathDisk, FolderSizeAndDeleteTree)
{
  ASSERT_TRUE(UniForceDirectories(dir_ + "/tree/a/b"));
  Write("tree/one", "123");
  Write("tree/a/two", "4567");
  Write("tree/a/b/three", "89");
  // 3 + 4 + 2 bytes from the three levels. A missing folder gives -1, which keeps it apart from an
  // empty one with 0.
  EXPECT_EQ(UniFolderSize(dir_ + "/tree"), 9);
  EXPECT_EQ(UniFolderSize(dir_ + "/missing"), -1);

  // A read-only file and a read-only sub-folder still go.
  chmod((dir_ + "/tree/a/two").c_str(), 0444);
  // Removing a file needs write permission on its folder, so "three" can go only after this folder
  // has been made writable again.
  chmod((dir_ + "/tree/a/b").c_str(), 0555);
  EXPECT_TRUE(UniDeleteFolder(dir_ + "/tree"));
  EXPECT_FALSE(UniDirectoryExists(dir_ + "/tree"));
  EXPECT_FALSE(UniDeleteFolder(""));
  EXPECT_FALSE(UniDeleteFolder(dir_ + "/missing"));
}

TEST_F(PathDisk, DeleteTreeNeverFollowsLinksOutOfTheTree)
{
  ASSERT_TRUE(UniForceDirectories(dir_ + "/outside/inner"));
  Write("outside/precious", "keep");
  Write("outside/inner/also", "keep");
  ASSERT_TRUE(UniForceDirectories(dir_ + "/tree"));
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), (dir_ + "/tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/outside/precious").c_str(), (dir_ + "/tree/filelink").c_str()), 0);
  // Points back at its own tree, so a walk that followed links would not come to an end. The size
  // of 0 shows that links add nothing.
  ASSERT_EQ(symlink((dir_ + "/tree").c_str(), (dir_ + "/tree/loop").c_str()), 0);
  EXPECT_EQ(UniFolderSize(dir_ + "/tree"), 0);

  EXPECT_TRUE(UniDeleteFolder(dir_ + "/tree"));
  EXPECT_FALSE(UniDirectoryExists(dir_ + "/tree"));
  EXPECT_TRUE(UniFileExists(dir_ + "/outside/precious"));
  EXPECT_TRUE(UniFileExists(dir_ + "/outside/inner/also"));

  // A link standing for the whole tree is removed as a link.
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), (dir_ + "/treelink").c_str()), 0);
  EXPECT_TRUE(UniDeleteFolder(dir_ + "/treelink"));
  EXPECT_TRUE(UniFileExists(dir_ + "/outside/precious"));
}

TEST_F(PathDisk, DeleteTreeFilterAndStopOnError)
{
  ASSERT_TRUE(UniForceDirectories(dir_ + "/tree/sub"));
  Write("tree/keep.txt");
  Write("tree/sub/drop.vob");
  Write("tree/zz.vob");
  std::vector<std::string> offered;
  // Records each name it is asked about and allows those ending in ".vob". The length test comes
  // first because size() - 4 would wrap around for shorter names.
  auto only_vob = [&](const std::string& name, std::uint32_t) {
    offered.push_back(name);
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".vob") == 0;
  };
  // The result is false because "keep.txt" remains, and with it the top folder. The refusal does
  // not end the walk: "zz.vob" still goes, and "sub" is removed once it is empty. Three offers for
  // three files mean that the filter is not asked about folders.
  EXPECT_FALSE(UniDeleteTree(dir_ + "/tree", false, only_vob));
  EXPECT_TRUE(UniFileExists(dir_ + "/tree/keep.txt"));
  EXPECT_FALSE(UniFileExists(dir_ + "/tree/zz.vob"));
  EXPECT_FALSE(UniDirectoryExists(dir_ + "/tree/sub"));
  EXPECT_EQ(offered.size(), 3u);
}

TEST_F(PathDisk, SearchPathAndCurrentDir)
{
  EXPECT_FALSE(UniSearchPath("sh").empty());
  EXPECT_EQ(UniSearchPath("qv-no-such-program"), "");
  EXPECT_FALSE(UniGetCurrentDir().empty());
}

TEST(MessageBox, HandlerOrDefaultButton)
{
  EXPECT_EQ(UniMessageBox("t", "c", MB_YESNO), IDYES);
  // Without a handler the default button is the answer; adding 0x100 moves it from Yes to No.
  EXPECT_EQ(UniMessageBox("t", "c", MB_YESNO | 0x100), IDNO);
  EXPECT_EQ(UniMessageBox("t", "c", MB_OKCANCEL | MB_ICONWARNING), IDOK);
  SetMessageBoxHandler([](const std::string&, const std::string&, unsigned) { return IDCANCEL; });
  EXPECT_EQ(UniMessageBox("t", "c", MB_YESNOCANCEL), IDCANCEL);
  // The handler is shared by the whole program, so it is cleared to give later calls the default
  // answer again.
  SetMessageBoxHandler({});
}

TEST(CodePages, ListHoldsNoCodePageEntry)
{
  const auto& list = CodePageList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().text, "00000 (No code page)");
  // Gathered over the whole list because the position of the entry is not fixed. The text pads the
  // number to five digits, while code_page holds the plain 1252.
  bool latin1 = false;
  for (const auto& item : list)
    latin1 |= item.text == "01252 (ANSI - Latin I)" && item.code_page == 1252;
  EXPECT_TRUE(latin1);
}

} // namespace
} // namespace qv
