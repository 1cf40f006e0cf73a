#pragma once
// Thumbnails the desktop keeps for files, read from the shared thumbnail cache
// ($XDG_CACHE_HOME/thumbnails/<size>/<md5 of the file's URI>.png), and the program's own
// thumbnail settings.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture/bitmap32.h"
#include "platform/settings_store.h"

namespace qv {

class TQELthumbDBMenCache
{
public:
  TQELthumbDBMenCache() = default;
  ~TQELthumbDBMenCache() { clear(); }
  TQELthumbDBMenCache(const TQELthumbDBMenCache&) = delete;
  TQELthumbDBMenCache& operator=(const TQELthumbDBMenCache&) = delete;

  int MaxThumbs() const { return FMaxThumbs; }
  void SetMaxThumbs(int value) { FMaxThumbs = value; }

  void clear();
  // Copies the cached thumbnail of the file into the bitmap; the bitmap is changed only
  // when a valid thumbnail was found. Needs InitThumbnailThread on the calling thread.
  bool LoadThumbDBFile(Bitmap32* bitmap, const std::string& filename);
  // LoadThumbDBFile, one thread at a time.
  bool push(Bitmap32* bitmap, const std::string& filename);
  bool read(Bitmap32*, const std::string&) { return false; }
  bool pushr(Bitmap32*, const std::string&) { return true; }

private:
  std::mutex FCrit;
  std::vector<std::pair<std::string, std::unique_ptr<Bitmap32>>> thumbs; // stays empty
  int FMaxThumbs = 512;
};

// The instance made at start-up.
TQELthumbDBMenCache& ThumbnailCache();

// Each thread that reads thumbnails brackets its work with these two; they find the
// cache folder for the calling thread.
void InitThumbnailThread();
void DoneThumbnailThread();

// "file://" and the absolute path, with the bytes a URI path may not hold escaped as %XX.
std::string ThumbnailFileUri(const std::string& filename);
// The thumbnail's name in every size folder: 32 lower-case hex digits of the URI's MD5, ".png".
std::string ThumbnailFileName(const std::string& uri);
// The "keyword" -> text pairs of a PNG's tEXt chunks; nothing when the bytes are no PNG.
std::vector<std::pair<std::string, std::string>> PngTextChunks(std::span<const uint8_t> png);

// Thumbnail settings, read at start-up from "Software\qel" of the current user.
extern std::string ThumbExt;
extern std::string ThumbPath;
extern int32_t ThumbQuality;
extern int32_t ThumbWidth;
extern int32_t ThumbHeight;
void ReadThumbnailSettings();

// The value, or the default when the key or the value is missing or of another type.
void RegReadStringDef(SettingsRoot root, std::string_view key, std::string_view name, std::string& value,
                      std::string_view def);
int32_t RegReadIntegerDef(SettingsRoot root, std::string_view key, std::string_view name, int32_t def);

} // namespace qv
