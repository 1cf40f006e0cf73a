/*
 * Text subtitle packets are turned into bitmap subtitles for FFmpeg's subtitle interface. open
 * loads the script header from extradata, if there is one, and settles the frame size and styles.
 * decode_subtitle then extracts the packet's text and renders it through the script, or with the
 * default style when there is no script or it does not take the block. Either way the program's
 * own bitmap goes through AvSubtitleToFFmpeg, which rebuilds it in memory that avsubtitle_free can
 * release. The style list is shared with the caller through the context's opaque pointer.
 */
#include "input/text_subtitle_decoder.h"

#include "foundation/iso639.h"
#include "foundation/log.h"
#include "input/ffmpeg_binding.h"
#include "project/type_settings.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/av_subtitle_map.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/text_codepage.h"

#include <algorithm>
#include <cstring>
#include <exception>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

namespace {

constexpr int kDefaultWidth = 720, kDefaultHeight = 576;

// Whoever opens the context must put a TTypeSettingList or null in opaque, as the cast is
// unchecked.
TTypeSettingList* StylesOf(AVCodecContext* ctx)
{
  return ctx ? static_cast<TTypeSettingList*>(ctx->opaque) : nullptr;
}

// Plain text up to the first brace group that is not an override block ({\...} stays: the
// renderer reads it).
std::string CutAtBraceGroup(std::string_view text)
{
  // For example, "Hi {\i1}there{note} end" gives "Hi {\i1}there". Blanks between the brace and the
  // backslash are allowed, and a brace left open at the end of the text also cuts.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
      ++j;
    if (j >= text.size() || text[j] != '\\') return std::string(text.substr(0, i));
  }
  return std::string(text);
}

} // namespace

std::string TextOfSubtitlePacket(int codec_id, std::span<const std::uint8_t> data)
{
  if (codec_id == AV_CODEC_ID_MOV_TEXT) {
    if (data.size() < 2) return {};
    // The text follows a big-endian 16-bit length, which is limited to the bytes present: a length
    // of 5 with 3 bytes left reads 3. Anything after the text is ignored.
    const std::size_t length = std::min<std::size_t>(std::size_t(data[0]) << 8 | data[1], data.size() - 2);
    const auto body = data.subspan(2, length);
    std::string text;
    const std::string_view as_text(reinterpret_cast<const char*>(body.data()), body.size());
    // Timed text of MP4 files is UTF-8 or UTF-16 with its mark; old QuickTime text is in
    // the Mac Roman set.
    if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF)
      text = Utf16ToUtf8(body.subspan(2), true);
    else if (IsValidUtf8(as_text))
      text.assign(as_text);
    else
      text = MacRomanToString(body);
    std::erase(text, '@');
    return TrimText(text);
  }
  const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  // Containers may pad the packet with zero bytes.
  const std::string_view until_zero = raw.substr(0, std::min(raw.find('\0'), raw.size()));
  // Code page 65001 is UTF-8. The brace cut works on raw bytes, which is sound because no byte of
  // a multi-byte UTF-8 character equals a brace.
  return TrimText(DecodeSubtitleText(CutAtBraceGroup(until_zero), 65001));
}

// Milliseconds by length: 20 characters give 650 + 1000 = 1650. The cap on the length keeps the
// largest result, 4000000650, within 32 bits.
std::uint32_t DefaultSubtitleDuration(std::string_view text)
{
  return std::uint32_t(650 + 50 * std::min<std::size_t>(Utf8Length(text), 80000000));
}

// On false, out holds no allocations; on true, the caller owns the rectangles and releases them
// with avsubtitle_free.
bool AvSubtitleToFFmpeg(const TAVSubtitle& in, AVSubtitle& out)
{
  std::memset(&out, 0, sizeof out);
  if (in.num_rects == 0) return false;
  // The array has room for every input rectangle, but num_rects counts only those accepted, so
  // skipped ones leave no gaps.
  out.rects = static_cast<AVSubtitleRect**>(av_calloc(in.num_rects, sizeof(AVSubtitleRect*)));
  if (!out.rects) return false;
  for (std::uint32_t i = 0; i < in.num_rects; ++i) {
    const TAVSubtitleRect* r = in.rects[i];
    if (!r || r->subt_type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
      continue;
    auto* d = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    if (!d) {
      avsubtitle_free(&out);
      return false;
    }
    // Attached before its planes are allocated, so that avsubtitle_free also releases a half-built
    // rectangle.
    out.rects[out.num_rects++] = d;
    d->type = ::SUBTITLE_BITMAP;
    d->x = r->x;
    d->y = r->y;
    d->w = r->w;
    d->h = r->h;
    d->nb_colors = std::clamp(r->nb_colors, 1, 256);
    // The copy has no row padding, so rows are copied one by one from the source's own line size.
    d->linesize[0] = r->w;
    d->data[0] = static_cast<std::uint8_t*>(av_malloc(std::size_t(r->w) * std::size_t(r->h)));
    // Room for 256 colours of 4 bytes; zeroing makes the entries not filled below transparent.
    d->data[1] = static_cast<std::uint8_t*>(av_mallocz(1024));
    if (!d->data[0] || !d->data[1]) {
      avsubtitle_free(&out);
      return false;
    }
    for (int y = 0; y < r->h; ++y)
      std::memcpy(d->data[0] + std::size_t(y) * std::size_t(r->w),
                  r->data[0] + std::size_t(y) * std::size_t(r->linesize[0]), std::size_t(r->w));
    // The program keeps R, G, B, A bytes; FFmpeg's palette is native 0xAARRGGBB words.
    for (int c = 0; c < d->nb_colors && c * 4 + 3 < std::max(r->linesize[1], 4 * r->nb_colors); ++c) {
      const std::uint8_t* rgba = r->data[1] + 4 * c;
      // R 0x10, G 0x20, B 0x30 and A 0xFF become 0xFF102030.
      const std::uint32_t argb =
          std::uint32_t(rgba[3]) << 24 | std::uint32_t(rgba[0]) << 16 | std::uint32_t(rgba[1]) << 8 | rgba[2];
      std::memcpy(d->data[1] + 4 * c, &argb, 4);
    }
  }
  if (out.num_rects == 0) {
    avsubtitle_free(&out);
    return false;
  }
  return true;
}

TTextSubtitleDecoder::TTextSubtitleDecoder() = default;
TTextSubtitleDecoder::~TTextSubtitleDecoder() = default;

// Fails only for a null context. A header that does not load leaves script_ empty, and packets are
// then drawn with the default style.
int TTextSubtitleDecoder::open(AVCodecContext* ctx)
{
  if (!ctx) return -1;
  script_.reset();
  no_header_ = ctx->extradata_size <= 0 || !ctx->extradata;
  if (no_header_) {
    ctx->width = kDefaultWidth;
    ctx->height = kDefaultHeight;
    return 0;
  }
  auto script = std::make_unique<TSSaSubtitleFile>(nullptr);
  script->Memory_Stream.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  if (script->Load(0)) {
    if (ctx->width == 0 || ctx->height == 0) {
      ctx->width = script->PlayResX();
      ctx->height = script->PlayResY();
    }
    // The script takes over the context's size, which may come from the container instead of the
    // script.
    script->SetPlayResX(ctx->width);
    script->SetPlayResY(ctx->height);
    // Blocks of container tracks come without times, in this field order.
    script->EventsSection.define_mkv_styles();
    if (TTypeSettingList* styles = StylesOf(ctx)) {
      if (styles->Count() > 0) {
        // The file's styles (those the project holds for it) win over the script's own.
        script->TypeSettings.override_duplicates(*styles);
        styles->Merge(&script->TypeSettings, false);
      } else {
        styles->Assign(script->TypeSettings);
      }
    }
    script_ = std::move(script);
  }
  // Styles are scaled to the final frame size. If the size is still unknown, the defaults are set
  // and the styles stay unscaled.
  if (ctx->width > 0 && ctx->height > 0) {
    if (script_)
      for (int i = 0; i < script_->TypeSettings.Count(); ++i)
        script_->TypeSettings.Settings(i)->ScaleRenderResolution(ctx->width, ctx->height);
  } else {
    if (script_) {
      script_->SetPlayResX(kDefaultWidth);
      script_->SetPlayResY(kDefaultHeight);
    }
    ctx->width = kDefaultWidth;
    ctx->height = kDefaultHeight;
  }
  return 0;
}

// Returns the packet size even when nothing is drawn; got alone tells whether sub holds a picture.
// Only null arguments give an error.
int TTextSubtitleDecoder::decode_subtitle(AVCodecContext* ctx, AVSubtitle* sub, int* got, const AVPacket* pkt)
{
  if (got) *got = 0;
  if (!ctx || !sub || !pkt) return AVERROR(EINVAL);
  const int consumed = pkt->size;
  if (!pkt->data || pkt->size <= 0) return consumed;
  // Cleared before any early exit below, so avsubtitle_free can run on sub even if nothing was
  // built.
  std::memset(sub, 0, sizeof *sub);
  const std::string text =
      TextOfSubtitlePacket(ctx->codec_id, std::span<const std::uint8_t>(pkt->data, std::size_t(pkt->size)));
  if (text.empty()) return consumed;
  try {
    if (script_) {
      TTextSubtitleFrame frame(script_.get());
      // Once the script accepts the block, a failed rendering ends the call without a picture.
      // Only a refused block goes on to the default style.
      if (script_->AddBlock(text, frame)) {
        TAVSubtitle avs;
        if (frame.RenderAVRECT(avs) && AvSubtitleToFFmpeg(avs, *sub)) {
          if (got) *got = 1;
          const std::int64_t start = script_->SectionValueAsMillisecond("Start", 0);
          const std::int64_t end = script_->SectionValueAsMillisecond("End", 0);
          // Times that are equal, reversed or beyond 32 bits are not used: a block with start 0
          // and end 0 is shown for a time based on its text length.
          if (start >= 0 && start < end && end <= std::int64_t(UINT32_MAX)) {
            sub->start_display_time = std::uint32_t(start);
            sub->end_display_time = std::uint32_t(end);
          } else {
            sub->start_display_time = 0;
            sub->end_display_time = DefaultSubtitleDuration(frame.SB);
          }
        }
        return consumed;
      }
    }
    TTypeSettingList* styles = StylesOf(ctx);
    const TTypeSettingEntry* style = styles ? styles->GetUsedSetting("default") : nullptr;
    // A private copy, so scaling it for this frame does not alter the shared style list. Without a
    // default style it keeps its initial values.
    TTypeSettingEntry entry;
    if (style) style->AssignTo(entry);
    if (ctx->width > 0 && ctx->height > 0) {
      entry.ScaleRenderResolution(ctx->width, ctx->height);
    } else {
      // With no frame size known, the style's own render size becomes that of the context, and
      // later packets use it too.
      ctx->width = entry.RenderResX;
      ctx->height = entry.RenderResY;
    }
    TAvSubtitleMap map(&entry);
    map.SetText(text);
    map.Render(true);
    TAVSubtitle avs;
    if (map.Build_AvSubtitle(avs, ctx->width, ctx->height) && AvSubtitleToFFmpeg(avs, *sub)) {
      if (got) *got = 1;
      sub->start_display_time = 0;
      sub->end_display_time = DefaultSubtitleDuration(text);
    } else {
      avsubtitle_free(sub);
    }
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Exception %s while trying to render subtitle \"%s\"", {std::string(e.what()), text});
    // The packet still counts as consumed after an exception, so one bad subtitle does not stop
    // the stream.
    avsubtitle_free(sub);
    std::memset(sub, 0, sizeof *sub);
    if (got) *got = 0;
  }
  return consumed;
}

void RegisterTextSubtitleDecoders()
{
  // Static, so the entries whose addresses go to RegisterCodec outlive this call.
  static const TOwnCodec kCodecs[] = {
      {"Text subtitles", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_TEXT,
       [] { return std::make_unique<TTextSubtitleDecoder>(); }},
      // FFmpeg names the plain-text tracks of Matroska files and SubRip files this way.
      {"Text subtitles", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP,
       [] { return std::make_unique<TTextSubtitleDecoder>(); }},
      {"MOV Text subtitles", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT,
       [] { return std::make_unique<TTextSubtitleDecoder>(); }},
      {"SSA", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SSA,
       [] { return std::make_unique<TTextSubtitleDecoder>(); }},
      {"SSA", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS,
       [] { return std::make_unique<TTextSubtitleDecoder>(); }},
  };
  for (const auto& c : kCodecs)
    RegisterCodec(&c, true);
}

} // namespace qv
