/*
 * Finds the desktop's cached thumbnail for a file and loads the program's own thumbnail settings.
 * A lookup turns the path into a URI, hashes that into a PNG name and tries the name in each size
 * folder; a PNG is decoded only if its text chunks match the file's URI and current stat data. The
 * cache root is kept per thread, so InitThumbnailThread must run on a thread before its lookups,
 * which otherwise return false. The settings go into globals that the lookup does not consult.
 */
#include "picture/thumbnail_reader.h"

#include <sys/stat.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "foundation/file_stream.h"
#include "foundation/path_utils.h"
#include "foundation/standard_folders.h"
#include "foundation/utils.h"
#include "picture/picture_codecs.h"

namespace qv {

std::string ThumbExt;
std::string ThumbPath;
int32_t ThumbQuality = 92;
int32_t ThumbWidth = 512;
int32_t ThumbHeight = 512;

namespace {

constexpr std::string_view kThumbSettingsKey = "Software\\qel";

// The size folders from the smallest up: the shell asked for 96 pixels, so the first
// valid one that is at least that large serves.
constexpr const char* kSizeFolders[] = {"normal", "large", "x-large", "xx-large"};

// Thumbnails are small; a larger file is not one.
constexpr int64_t kMaxThumbnailFileSize = int64_t(64) << 20;

struct ThumbnailThread
{
  bool ready = false;
  std::string cache_root; // .../thumbnails
};

// One copy per thread, so lookups read it without a lock.
thread_local ThumbnailThread t_thread;

// A relative or empty XDG_CACHE_HOME is passed over in favour of HOME. The result is empty when
// neither holds an absolute path; whether the folder exists is not checked.
std::string CacheRoot()
{
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/thumbnails";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
  return {};
}

bool UriPathByteAllowed(unsigned char c)
{
  if (IsAsciiAlpha(char(c)) || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero, hence the test of c. '%' is not in the list, so a
  // literal one is escaped as %25.
  return std::strchr("-_.!~*'()/:@&=+$,", c) != nullptr && c != 0;
}

std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string& path)
{
  TQelFileStream file = TQelFileStream::Create_to_read(path);
  if (!file.Opened()) return std::nullopt;
  const int64_t size = file.Size();
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size <= 0 || size > kMaxThumbnailFileSize) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (file.Read(bytes.data(), size) != size) return std::nullopt;
  return bytes;
}

std::optional<int64_t> ParseInteger(const std::string& text)
{
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "12x", an empty text and a value beyond 64 bits all fail.
  if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return value;
}

// A thumbnail is valid for the file it names (Thumb::URI) as long as the file has not
// been modified since (Thumb::MTime, and Thumb::Size when given).
bool ThumbnailMatches(std::span<const uint8_t> png, const std::string& uri, const struct stat& st)
{
  // The size chunk is optional and so starts as matching, while the URI and the time must be
  // found. Text that is no number parses to an empty optional, which equals no integer.
  bool uri_ok = false, mtime_ok = false, size_ok = true;
  for (const auto& [key, text] : PngTextChunks(png)) {
    if (key == "Thumb::URI") uri_ok = text == uri;
    if (key == "Thumb::MTime") mtime_ok = ParseInteger(text) == int64_t(st.st_mtim.tv_sec);
    if (key == "Thumb::Size") size_ok = ParseInteger(text) == int64_t(st.st_size);
  }
  return uri_ok && mtime_ok && size_ok;
}

} // namespace

// ---- thumbnail cache ----

TQELthumbDBMenCache& ThumbnailCache()
{
  static TQELthumbDBMenCache cache;
  return cache;
}

void InitThumbnailThread()
{
  t_thread.cache_root = CacheRoot();
  t_thread.ready = !t_thread.cache_root.empty();
}

void DoneThumbnailThread()
{
  t_thread = {};
}

void TQELthumbDBMenCache::clear()
{
  thumbs.clear();
}

bool TQELthumbDBMenCache::push(Bitmap32* bitmap, const std::string& filename)
{
  // Held through the file reads and the decoding. LoadThumbDBFile takes no lock itself, which lets
  // it be called under this non-recursive mutex.
  std::lock_guard lock(FCrit);
  return LoadThumbDBFile(bitmap, filename);
}

bool TQELthumbDBMenCache::LoadThumbDBFile(Bitmap32* bitmap, const std::string& filename)
{
  if (!t_thread.ready || !bitmap || filename.empty()) return false;
  struct stat st
  {
  };
  if (::stat(filename.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string uri = ThumbnailFileUri(filename);
  const std::string name = ThumbnailFileName(uri);
  for (const char* size : kSizeFolders) {
    const auto png = ReadSmallFile(t_thread.cache_root + "/" + size + "/" + name);
    if (!png || !ThumbnailMatches(*png, uri, st)) continue;
    Bitmap32 thumb;
    // An empty result from DecodePng counts as success. Decoding goes into a local bitmap, so a
    // failure leaves the caller's untouched and the next size is tried.
    if (!DecodePng(*png, thumb).empty()) continue;
    *bitmap = std::move(thumb);
    return true;
  }
  return false;
}

std::string ThumbnailFileUri(const std::string& filename)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(filename), ec);
  if (ec) path = fs::path(filename);
  // Resolves "." and ".." in the text alone, so symbolic links keep the name they were given by.
  // The thumbnail's name is a hash of the URI, so the exact spelling matters.
  const std::string absolute = path.lexically_normal().string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so that bytes from 0x80 up still give a digit index of 0 to 15; a space, 0x20,
  // becomes %20.
  for (unsigned char c : absolute) {
    if (UriPathByteAllowed(c)) {
      uri += char(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string ThumbnailFileName(const std::string& uri)
{
  uint8_t digest[16];
  av_md5_sum(digest, reinterpret_cast<const uint8_t*>(uri.data()), uri.size());
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (uint8_t b : digest) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".png";
}

std::vector<std::pair<std::string, std::string>> PngTextChunks(std::span<const uint8_t> png)
{
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::pair<std::string, std::string>> texts;
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return texts;
  size_t pos = 8;
  // Each chunk: 4-byte length, 4-byte type, data, 4-byte CRC; its length is checked
  // against the bytes left before its data is looked at.
  while (png.size() - pos >= 12) {
    const uint8_t* p = png.data() + pos;
    const uint64_t length = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
    // The loop condition guarantees 12 bytes from pos, so this subtraction cannot wrap, and a
    // chunk that passes leaves pos at or before the end.
    if (length > png.size() - pos - 12) break;
    const std::string_view type(reinterpret_cast<const char*>(p + 4), 4);
    if (type == "IEND") break;
    if (type == "tEXt") {
      const std::string_view data(reinterpret_cast<const char*>(p + 8), size_t(length));
      // The first zero byte parts keyword and text; a chunk without one is skipped.
      const size_t zero = data.find('\0');
      if (zero != std::string_view::npos)
        texts.emplace_back(std::string(data.substr(0, zero)), std::string(data.substr(zero + 1)));
    }
    pos += 12 + size_t(length);
  }
  return texts;
}

// ---- settings ----

void RegReadStringDef(SettingsRoot root, std::string_view key, std::string_view name, std::string& value,
                      std::string_view def)
{
  const auto stored = SettingsStore().ReadValue(root, key, name);
  const auto text = stored ? stored->AsString() : std::nullopt;
  value = text ? *text : std::string(def);
}

int32_t RegReadIntegerDef(SettingsRoot root, std::string_view key, std::string_view name, int32_t def)
{
  const auto stored = SettingsStore().ReadValue(root, key, name);
  const auto number = stored ? stored->AsDword() : std::nullopt;
  return number ? int32_t(*number) : def;
}

void ReadThumbnailSettings()
{
  // Set to fixed values on each call, unlike the other settings, which come from the store.
  ThumbWidth = 512;
  ThumbHeight = 512;
  RegReadStringDef(SettingsRoot::CurrentUser, kThumbSettingsKey, "ThumbExt", ThumbExt, ".JPG");
  const std::string default_path = UniIncludeBackslash(AppDataFolder()) + "QEL/ThumbsCache/";
  RegReadStringDef(SettingsRoot::CurrentUser, kThumbSettingsKey, "ThumbPath", ThumbPath, default_path);
  ThumbPath = UniIncludeBackslash(ThumbPath);
  ThumbQuality = RegReadIntegerDef(SettingsRoot::CurrentUser, kThumbSettingsKey, "ThumbQuality", 92);
}

} // namespace qv
