/*
 * Encodes 32-bit bitmaps as PNG files and keeps the name of the folder such pictures go to. The
 * folder is read from the program settings on the first request and cached under a mutex; setting
 * it directly marks it as read, so the settings are not consulted afterwards. A picture is built
 * completely in memory, chunk by chunk, and then handed to ReplaceFileContent in one piece.
 */
#include "subtitles/subtitle_frames_dump.h"

#include "picture/bitmap32.h"
#include "platform/file_replace.h"
#include "platform/settings_store.h"

#include <mutex>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace qv {

namespace {

std::mutex g_folder_lock;
bool g_folder_read = false;
std::string g_folder;

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(std::uint8_t(v >> s));
}

// The length field counts the data alone, while the CRC runs over type and data. IEND with no data
// thus gets length 0 and a CRC of its four type bytes.
void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
  PutBE32(out, std::uint32_t(data.size()));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, std::uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
}

} // namespace

const std::string& SubtitleDumpFolder()
{
  std::lock_guard<std::mutex> lock(g_folder_lock);
  if (!g_folder_read) {
    // Set before the lookup, so a missing value is not searched for again.
    g_folder_read = true;
    if (auto v = SettingsStore().ReadValue(SettingsRoot::CurrentUser, kProgramSettingsKey, "SttDump"))
      g_folder = v->AsString().value_or(std::string());
  }
  return g_folder;
}

void SetSubtitleDumpFolder(const std::string& folder)
{
  std::lock_guard<std::mutex> lock(g_folder_lock);
  g_folder_read = true;
  g_folder = folder;
}

bool SaveAsPng(const Bitmap32* Bitmap, const std::string& FileName)
{
  if (!Bitmap) throw std::runtime_error("SaveAsPng: Bitmap not assigned");
  const int w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return false;
  std::vector<std::uint8_t> raw;
  raw.reserve(std::size_t(h) * (std::size_t(w) * 4 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0); // no filter
    const TColor32* row = Bitmap->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const TColor32 c = row[x];
      // A pixel holds alpha in its top byte, then red, green and blue; PNG wants red, green, blue,
      // alpha.
      raw.insert(raw.end(),
                 {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c >> 24)});
    }
  }
  // An upper bound only: compress2 replaces it with the real length, to which the buffer is then
  // cut.
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 6) != Z_OK) return false;
  packed.resize(packed_size);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  PutBE32(ihdr, std::uint32_t(w));
  PutBE32(ihdr, std::uint32_t(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return ReplaceFileContent(FileName, {reinterpret_cast<const char*>(png.data()), png.size()}, 0644);
}

} // namespace qv
