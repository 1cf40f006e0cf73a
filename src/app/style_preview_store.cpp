/*
 * Keeps the preview's test background in an XML file and paints the preview picture itself. On
 * saving, the bitmap passes through BMP, zlib and Base64 to become text; loading runs the same
 * steps backwards under a size limit. Painting finds the centred aspect area, draws the background
 * into it and then lays the rendered text on top, by one of two routes chosen by the scene's
 * usage.
 */
#include "app/style_preview_store.h"

#include "foundation/standard_folders.h"
#include "input/text_subtitle_decoder.h"
#include "picture/picture_codecs.h"
#include "project/subtitle_bitmap.h"
#include "project/xml_storage.h"
#include "subtitles/av_subtitle_map.h"
#include "subtitles/subtitle_map32.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {

namespace {

constexpr int kDefaultBgWidth = 320;
constexpr int kDefaultBgHeight = 256;
// A stored background inflates to a BMP: any picture the loaders accept fits, and a damaged
// stream cannot make us allocate more.
constexpr std::size_t kMaxStoredBackground = std::size_t(MaxPictureSide) * MaxPictureSide * 4 + 65536;

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, including '=' and white space, so the decoder has to
// handle those two before it calls this.
int B64Value(char c)
{
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

} // namespace

void FillColorBackground(Bitmap32& bmp, TColor32 color)
{
  bmp.SetSize(kDefaultBgWidth, kDefaultBgHeight);
  // The alpha byte is forced to 255, so a colour passed without alpha still gives an opaque
  // background.
  bmp.Clear(color | 0xFF000000u);
}

void FillDefaultBackground(Bitmap32& bmp)
{
  FillColorBackground(bmp, kMoneyGreen);
}

std::string Base64Encode(std::string_view bytes)
{
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest) {
    // One or two bytes are left. The missing ones count as zero bits and '=' fills the group: the
    // single byte 0x4D gives indexes 19 and 16, hence "TQ==".
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += rest == 2 ? kB64[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  std::size_t symbols = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      ++symbols;
      continue;
    }
    const int v = B64Value(c);
    if (v < 0 || pad) return std::nullopt; // nothing may follow the padding
    // Old bits simply shift out of the top of the unsigned accumulator. At most 12 bits are
    // pending at a time, so nothing still needed is lost.
    acc = acc << 6 | std::uint32_t(v);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits & 0xFF);
    }
  }
  // Padding counts as symbols, so "TQ==" passes with four while "TQ" is refused. Empty text passes
  // too and decodes to an empty string, not to nullopt.
  if (symbols % 4 != 0 || pad > 2) return std::nullopt;
  return out;
}

std::string ZlibCompress(std::string_view bytes)
{
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  // size goes in as the buffer's capacity and comes back as the length written, which the resize
  // below depends on.
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                uLong(bytes.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

std::optional<std::string> ZlibInflate(std::string_view stream, std::size_t max_size)
{
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  // Start from a guess and grow: the inflated size is not stored with the stream.
  std::string out(std::min(max_size, std::max<std::size_t>(stream.size() * 4, 65536)), '\0');
  std::size_t done = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (done == out.size()) {
      // The buffer is full at the limit and the stream has not ended, so it is refused rather than
      // returned cut short.
      if (out.size() >= max_size) break;
      out.resize(std::min(max_size, out.size() * 2));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = uInt(out.size() - done);
    rc = inflate(&z, Z_NO_FLUSH);
    done = out.size() - z.avail_out;
    // A truncated stream ends here as well: with no input left and no progress possible, zlib
    // reports Z_BUF_ERROR instead of Z_OK, so the loop cannot spin.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(done);
  return out;
}

// ---- Stored state --------------------------------------------------------------------------

const PropTable& TBgBitmapProps::Props() const
{
  using T = TBgBitmapProps;
  static const PropTable t =
      PropBuilder<T>()
          .Int(
              "DrawMode", [](const T& o) { return int(o.Bmp().GetDrawMode()); },
              [](T& o, std::int64_t v) { o.Bmp().SetDrawMode(DrawMode(std::clamp<std::int64_t>(v, 0, 3))); })
          .Int(
              "CombineMode", [](const T& o) { return int(o.Bmp().GetCombineMode()); },
              [](T& o, std::int64_t v) {
                o.Bmp().SetCombineMode(CombineMode(std::clamp<std::int64_t>(v, 0, 1)));
              })
          .Int(
              "MasterAlpha", [](const T& o) { return int(o.Bmp().MasterAlpha()); },
              [](T& o, std::int64_t v) {
                // Clamped before narrowing: a stored 300 becomes 255, where a plain cast would
                // wrap it to 44.
                o.Bmp().SetMasterAlpha(std::uint8_t(std::clamp<std::int64_t>(v, 0, 255)));
              })
          .Int(
              "OuterColor", [](const T& o) { return std::int32_t(o.Bmp().OuterColor()); },
              [](T& o, std::int64_t v) { o.Bmp().SetOuterColor(TColor32(std::uint32_t(v))); })
          .Done();
  return t;
}

TBgState_saver::TBgState_saver()
{
  FillDefaultBackground(Bitmap);
}

const PropTable& TBgState_saver::Props() const
{
  using T = TBgState_saver;
  // The order matters on reading. SetData may replace the whole Bitmap, so its drawing properties
  // have to be applied after "data" to land on the picture that stays.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "data", [](const T& o) { return o.GetData(); },
              [](T& o, const std::string& v) { o.SetData(v); })
          .Bool(
              "WideScreen", [](const T& o) { return o.WideScreen; }, [](T& o, bool v) { o.WideScreen = v; })
          .Obj("Bitmap", [](T& o) { return &o.bitmapProps_; })
          .Done();
  return t;
}

std::string TBgState_saver::GetData() const
{
  std::vector<std::uint8_t> bmp;
  bmp.reserve(std::size_t(Bitmap.Width()) * std::size_t(Bitmap.Height()) * 4 + 65536);
  if (!EncodeBmp(Bitmap, bmp)) return {};
  return Base64Encode(ZlibCompress(std::string_view(reinterpret_cast<const char*>(bmp.data()), bmp.size())));
}

// Decodes into a local bitmap and moves it into place only when DecodeBmp returns an empty result
// and the picture has pixels, so a half-read picture never reaches Bitmap. Empty text is valid
// Base64 but no zlib stream, so it gives the default background.
void TBgState_saver::SetData(std::string_view text)
{
  const std::optional<std::string> packed = Base64Decode(text);
  if (!packed) return;
  const std::optional<std::string> bmp = ZlibInflate(*packed, kMaxStoredBackground);
  Bitmap32 loaded;
  if (bmp &&
      DecodeBmp(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bmp->data()), bmp->size()),
          loaded)
          .empty() &&
      !loaded.Empty()) {
    Bitmap = std::move(loaded);
    return;
  }
  FillDefaultBackground(Bitmap);
}

std::string DefaultBgStateFile()
{
  return (std::filesystem::path(AppDataFolder()) / "qel_ts_preview.xml").string();
}

void LoadBgState(const std::string& file, TBgState_saver& state)
{
  try {
    XmlStorage xml("QuivandaDVD");
    if (!xml.LoadFromFile(file)) return;
    xml.ReadObject("background", state);
  } catch (const std::exception&) {
    // A damaged file keeps whatever was read so far; the background stays usable.
  }
}

bool SaveBgState(const std::string& file, const TBgState_saver& state)
{
  try {
    XmlStorage xml("QuivandaDVD");
    xml.WriteObject("background", state);
    // The error code overload keeps a failed directory creation from throwing; whether the save
    // worked is decided by SaveToFile alone.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    return xml.SaveToFile(file);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- The preview picture -------------------------------------------------------------------

Rect32 PreviewAspectRect(int W, int H, bool wide)
{
  Rect32 r{0, 0, W, H};
  if (W <= 0 || H <= 0) return r;
  const double ratio = wide ? 16.0 / 9.0 : 4.0 / 3.0;
  // Narrower than the ratio: 720 x 576 at 4:3 is 1.25 against 1.33, so the height becomes 540 and
  // the area runs from row 18 to row 558.
  if (double(W) / H < ratio) {
    const int h = int(std::lround(wide ? W / 16.0 * 9.0 : W / 4.0 * 3.0));
    r.Top = (H - h) / 2;
    r.Bottom = r.Top + h;
  } else {
    // Wider or equal: 1920 x 1080 at 4:3 gives a width of 1440, from column 240 to column 1680.
    const int w = int(std::lround(wide ? H / 9.0 * 16.0 : H / 3.0 * 4.0));
    r.Left = (W - w) / 2;
    r.Right = r.Left + w;
  }
  return r;
}

namespace {

// right and bottom are exclusive. The box is clipped to the bitmap first, so callers may pass
// edges outside it, and an empty or reversed box paints nothing.
void BlendBand(Bitmap32& ctx, int left, int top, int right, int bottom, TColor32 color)
{
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, ctx.Width()), bottom = std::min(bottom, ctx.Height());
  for (int y = top; y < bottom; ++y) {
    std::uint32_t* row = ctx.ScanLine(y);
    for (int x = left; x < right; ++x)
      row[x] = BlendPixel(color, row[x], 255);
  }
}

} // namespace

void DrawSafeArea(Bitmap32& ctx, const Rect32& A)
{
  const int W = ctx.Width(), H = ctx.Height();
  // The margins are measured from the picture's edge and mirrored as W - x0 and H - y0, which is
  // right only for a centred area such as PreviewAspectRect returns. For rows 18 to 558 of a
  // 576-row picture, y0 is 18 + 54 = 72 and the lower line is at 504.
  const int x0 = A.Left + (A.Right - A.Left) / 10;
  const int y0 = A.Top + (A.Bottom - A.Top) / 10;
  const TColor32 tint = Color32(243, 153, 12, 60);
  // The side bands sit between the top and bottom ones without overlapping them, because blending
  // the translucent tint twice would darken or colour the corners more strongly. Row y0 is left
  // out since the white line covers it.
  BlendBand(ctx, 0, 0, W, y0, tint);
  BlendBand(ctx, 0, y0 + 1, x0, H - y0, tint);
  BlendBand(ctx, W - x0, y0 + 1, W, H - y0, tint);
  BlendBand(ctx, 0, H - y0, W, H, tint);
  const TColor32 white = 0xFFFFFFFF;
  for (const int x : {x0, W - x0})
    if (x >= 0 && x < W)
      for (int y = 0; y < H; ++y)
        ctx.SetPixel(x, y, white);
  for (const int y : {y0, H - y0})
    if (y >= 0 && y < H)
      for (int x = 0; x < W; ++x)
        ctx.SetPixel(x, y, white);
}

void DrawPreviewPicture(Bitmap32& ctx, Bitmap32& picture, const Rect32& target, const Rect32& aspect,
                        bool safe_area)
{
  if (!picture.Empty() && target.Width() > 0 && target.Height() > 0) {
    // Both modes are set on the caller's own bitmap and stay set after the call, which is why
    // picture is not const.
    picture.SetDrawMode(DrawMode::Blend);
    picture.SetCombineMode(CombineMode::Merge);
    picture.StretchDrawTo(ctx, target, StretchFilter::Linear);
  }
  if (safe_area) DrawSafeArea(ctx, aspect);
}

bool RenderStylePreview(Bitmap32& ctx, Bitmap32& background, const TStylePreviewScene& scene)
{
  if (ctx.Empty()) return false;
  const Rect32 A = PreviewAspectRect(ctx.Width(), ctx.Height(), scene.wide);
  // A private copy, so the resolution fallback further down never changes the caller's style.
  // Without a style the entry's defaults are used.
  TTypeSettingEntry style;
  if (scene.style) style.Assign(*scene.style);

  // Video text is rendered to a full-colour bitmap and stretched over the whole aspect area, so no
  // subtitle box has to be placed.
  if (scene.usage == TSU_VIDEO) {
    TSubtitleMap32 map(&style);
    map.SetTaggedText(scene.lines);
    map.Render32(true);
    ctx.Clear(0xFF000000);
    DrawPreviewPicture(ctx, background, A, A, scene.safe_area);
    DrawPreviewPicture(ctx, map.Bitmap(), A, A, scene.safe_area);
    return true;
  }

  // The resolution is a divisor when the box is scaled below, so a zero in either dimension
  // replaces both with 720 x 576.
  if (style.RenderResX == 0 || style.RenderResY == 0) style.RenderResX = 720, style.RenderResY = 576;
  TAvSubtitleMap map(&style);
  map.SetTaggedText(scene.lines);
  map.Render(true);
  ctx.Clear(0xFF000000);
  DrawPreviewPicture(ctx, background, A, A, scene.safe_area);
  TAVSubtitle avs;
  // Built at the size the style draws for, so that its box is placed in that frame: a picture
  // rescaled to another frame would be placed by the wrong size (an NTSC style's text ran off
  // the bottom of the preview).
  if (!map.Build_AvSubtitle(avs, style.RenderResX, style.RenderResY)) return true; // the background alone
  AVSubtitle sub{};
  if (!AvSubtitleToFFmpeg(avs, sub)) return true;
  Bitmap32 picture;
  TRect R;
  const bool painted = AVSubtitleToBitmap32(sub, picture, R);
  // Freed before the result is tested, so both outcomes release it; picture and R hold what the
  // rest needs.
  avsubtitle_free(&sub);
  if (!painted || picture.Empty()) return true;
  // Maps the box from the style's frame to the aspect area. With a 720 x 576 style and an area 540
  // rows high starting at row 18, sy is 0.9375 and a box top of 480 lands on row 18 + 450 = 468.
  const double sx = double(A.Right - A.Left) / style.RenderResX;
  const double sy = double(A.Bottom - A.Top) / style.RenderResY;
  const Rect32 target{A.Left + int(std::lround(sx * R.Left)), A.Top + int(std::lround(sy * R.Top)),
                      A.Left + int(std::lround(sx * R.Right)), A.Top + int(std::lround(sy * R.Bottom))};
  DrawPreviewPicture(ctx, picture, target, A, scene.safe_area);
  return true;
}

} // namespace qv
