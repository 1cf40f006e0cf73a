#pragma once
// The text-style preview without its widgets: the test background and aspect choice that
// persist between runs ("qel_ts_preview.xml"), and the picture the preview shows, drawn
// with the program's own text renderers so it matches what the disc will show.
#include "picture/bitmap32.h"
#include "project/persistent.h"
#include "project/type_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The default test background: 320 x 256 in a soft green.
constexpr TColor32 kMoneyGreen = Color32(192, 220, 192);
void FillDefaultBackground(Bitmap32& bmp);
// A 320 x 256 background of one colour.
void FillColorBackground(Bitmap32& bmp, TColor32 color);

// Standard Base64 (with padding); decoding refuses anything else (white space aside).
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);
// zlib streams at the default level; inflating grows its buffer to whatever the stream
// holds, up to max_size bytes (nothing when the stream is damaged or larger).
std::string ZlibCompress(std::string_view bytes);
std::optional<std::string> ZlibInflate(std::string_view stream, std::size_t max_size);

// The bitmap's own drawing properties, stored with the background.
class TBgBitmapProps : public Persistent
{
public:
  explicit TBgBitmapProps(Bitmap32& bmp) : bmp_(bmp) {}
  const PropTable& Props() const override;
  Bitmap32& Bmp() const { return bmp_; }

private:
  Bitmap32& bmp_;
};

// The stored state: `data` (the background as a zlib-compressed BMP in Base64),
// `WideScreen` and `Bitmap`, stored and read in this order.
class TBgState_saver : public Persistent
{
public:
  TBgState_saver();
  const PropTable& Props() const override;

  std::string GetData() const;
  // Text that is no Base64 leaves the picture; a stream or picture that cannot be read
  // gives the default background.
  void SetData(std::string_view text);

  Bitmap32 Bitmap;
  bool WideScreen = false;

private:
  TBgBitmapProps bitmapProps_{Bitmap};
};

// The file beside the user's other program data.
std::string DefaultBgStateFile();
// Failures leave the state as it is (a damaged file: the defaults it had).
void LoadBgState(const std::string& file, TBgState_saver& state);
// False when the file could not be written.
bool SaveBgState(const std::string& file, const TBgState_saver& state);

// ---- The preview picture -------------------------------------------------------------------

// The 16:9 or 4:3 area of a W x H picture: full width and centred vertically when the picture
// is narrower than the ratio, else full height and centred horizontally.
Rect32 PreviewAspectRect(int W, int H, bool wide);
// Tints the outer tenth of the aspect area (over the whole picture) and rules it off with
// white lines.
void DrawSafeArea(Bitmap32& ctx, const Rect32& aspect);
// Stretches a picture into target, blending it over what is there; the safe-area marks
// follow when asked for.
void DrawPreviewPicture(Bitmap32& ctx, Bitmap32& picture, const Rect32& target, const Rect32& aspect,
                        bool safe_area);

struct TStylePreviewScene
{
  const TTypeSettingEntry* style = nullptr;
  E_TypeSettingList_Usage usage = TSU_VIDEO;
  std::vector<std::string> lines;
  bool wide = false;
  bool safe_area = false;
};
// Draws background and text into ctx (its size stays). Video styles are drawn in full
// colour; subtitle styles as the DVD sub-picture they become. False when ctx is empty.
bool RenderStylePreview(Bitmap32& ctx, Bitmap32& background, const TStylePreviewScene& scene);

} // namespace qv
