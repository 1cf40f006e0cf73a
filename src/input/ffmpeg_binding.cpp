/*
 * Connects FFmpeg to the program: library messages go into the program's log, the program's own
 * demuxers, parsers and decoders sit in a registry, and decoder thread counts and native decoders
 * are chosen here. A forced initialisation comes first; it registers the own formats once,
 * installs the log callback and sets the flag that lets unforced calls through. Registrations
 * append to one mutex-guarded list, and the lookups filter that list by kind into search order.
 * The thread functions build on each other, from a count by picture size to the conversion rule
 * that applies slice height and a limit.
 */
#include "input/ffmpeg_binding.h"

#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "input/audio_input_chooser.h"
#include "input/audio_parsers.h"
#include "input/raw_video_decoder.h"
#include "input/text_subtitle_decoder.h"
#include "input/flac_demuxer.h"
#include "input/realmedia_demuxer.h"
#include "input/video_parsers.h"
#include "input/avi_demuxer.h"
#include "input/dvd_demuxer.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>

namespace qv {

namespace {

std::mutex g_items_lock;
std::vector<TRegistrableItem> g_items;
bool g_initialised = false;

// FFmpeg levels grow as messages get less severe, so the first bound that holds decides: fatal
// messages also count as errors, and everything above AV_LOG_INFO becomes LK_DBG_1.
TLog_Kind KindOfLevel(int level)
{
  if (level <= AV_LOG_ERROR) return LK_ERROR;
  if (level <= AV_LOG_WARNING) return LK_WARNING;
  if (level <= AV_LOG_INFO) return LK_VERBOSE;
  return LK_DBG_1;
}

// The library packs its version as major, minor and micro in one integer, so 0x3C0364 gives
// "60.3.100".
std::string VersionText(unsigned v)
{
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}

} // namespace

// FFmpeg hands a line in pieces; keep them per thread until the line ends.
void FFmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
  if (!fmt) return;
  // An installed callback has to filter by level itself; FFmpeg does that only in its default
  // callback.
  if (level > av_log_get_level()) return;
  try {
    // av_log_format_line2 keeps its state here between calls, so that only the start of a line
    // gets the context prefix.
    static thread_local int print_prefix = 1;
    static thread_local std::string pending;
    char line[1024];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's list untouched.
    va_copy(copy, vl);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    pending += line;
    if (!pending.empty() && pending.back() == '\n') {
      while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r'))
        pending.pop_back();
      // A line made only of line ends is dropped. The level of the piece that completes the line
      // decides the kind for the whole line.
      if (!pending.empty()) LogAdd(KindOfLevel(level), pending);
      pending.clear();
    } else if (pending.size() > 4096) {
      // Text that never ends its line is flushed in chunks, which bounds the buffer of each
      // thread.
      LogAdd(KindOfLevel(level), pending);
      pending.clear();
    }
  } catch (...) {
    // a log line is never worth a crash inside the library
  }
}

void RestoreFFmpegLogCallback()
{
  av_log_set_callback(g_initialised ? &FFmpegLogCallback : &av_log_default_callback);
}

bool InitFFmpegLibraries(bool force, bool loadScaler)
{
  (void)loadScaler; // libswscale is linked
  if (!force && !g_initialised) return false;
  // The program's own parsers join the registry with the first initialisation.
  static std::atomic<bool> own_parsers{false};
  // The flag is exchanged before the calls, so a registration that comes back into this function
  // cannot start the list again. It stays set after UnloadFFmpegDlls and ClearFFmpegItems, so a
  // later initialisation does not repeat these registrations.
  if (!own_parsers.exchange(true)) {
    RegisterAudioParsers();
    RegisterTextSubtitleDecoders();
    RegisterRawVideoDecoder();
    RegisterVideoParsers();
    RegisterFlacDemuxer();
    RegisterRealMediaDemuxer();
    RegisterAviDemuxer();
    RegisterDvdDemuxer();
    // The sound player, a module below, reads the own formats through this choice.
    InstallAudioInputChooser();
  }
  av_log_set_callback(&FFmpegLogCallback);
  // Versions are logged on the change to initialised only; repeated calls just install the
  // callback again.
  if (!g_initialised) {
    LogAddFmt(LK_INFO, "FFmpeg %s: libavutil %s, libavcodec %s, libavformat %s, libswscale %s",
              {av_version_info(), VersionText(avutil_version()), VersionText(avcodec_version()),
               VersionText(avformat_version()), VersionText(swscale_version())});
  }
  g_initialised = true;
  return true;
}

// The libraries are linked, so only the callback and the flag change. Registered items stay, and
// the next initialisation must be forced.
bool UnloadFFmpegDlls()
{
  av_log_set_callback(&av_log_default_callback);
  g_initialised = false;
  return true;
}

bool FFmpegInitialised()
{
  return g_initialised;
}

bool RegisterFFmpegItem(EFFMPEG_REGISTER_TYPE kind, const void* record, bool First)
{
  if (!record) return false;
  {
    std::lock_guard<std::mutex> lock(g_items_lock);
    // The record's address is its identity; a second registration changes neither its kind nor its
    // First flag.
    const bool known = std::any_of(g_items.begin(), g_items.end(),
                                   [record](const TRegistrableItem& it) { return it.format == record; });
    if (known) return true;
    g_items.push_back({First, kind, record});
  }
  // Runs after the lock's scope has ended, because initialisation can register items itself and
  // the mutex is not recursive. Before initialisation this returns false although the item has
  // been added.
  return InitFFmpegLibraries(false, true);
}

bool RegisterInputFormat(const TOwnInputFormat* record, bool First)
{
  return RegisterFFmpegItem(FFRT_INPUT_FORMAT, record, First);
}

bool RegisterCodecParser(const TOwnCodecParser* record, bool First)
{
  return RegisterFFmpegItem(FFRT_PARSER, record, First);
}

bool RegisterCodec(const TOwnCodec* record, bool First)
{
  return RegisterFFmpegItem(FFRT_CODEC, record, First);
}

bool IsFFmpegItemRegistered(const void* record)
{
  std::lock_guard<std::mutex> lock(g_items_lock);
  return std::any_of(g_items.begin(), g_items.end(),
                     [record](const TRegistrableItem& it) { return it.format == record; });
}

void ClearFFmpegItems()
{
  std::lock_guard<std::mutex> lock(g_items_lock);
  g_items.clear();
}

namespace {
// Builds a fresh list of pointers, so callers walk it without holding the lock. Registering A
// (First), B, C (First), D yields C, A, B, D. The cast relies on each record having been
// registered under the kind that matches its type.
template <class T> std::vector<const T*> ItemsOf(EFFMPEG_REGISTER_TYPE kind)
{
  std::lock_guard<std::mutex> lock(g_items_lock);
  std::vector<const T*> first, rest;
  for (const auto& it : g_items) {
    if (it.format_type != kind) continue;
    if (it.First)
      first.insert(first.begin(), static_cast<const T*>(it.format)); // linked at the head
    else
      rest.push_back(static_cast<const T*>(it.format));
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}
} // namespace

std::vector<const TOwnInputFormat*> OwnInputFormats()
{
  return ItemsOf<TOwnInputFormat>(FFRT_INPUT_FORMAT);
}

// Zero entries in codec_ids are skipped, so codec id 0 finds no parser. The first match in search
// order wins.
const TOwnCodecParser* FindOwnParser(int codec_id)
{
  for (const auto* p : ItemsOf<TOwnCodecParser>(FFRT_PARSER))
    for (int id : p->codec_ids)
      if (id != 0 && id == codec_id) return p;
  return nullptr;
}

// A record without a create function is passed over, and the search goes on to later records with
// the same id.
const TOwnCodec* FindOwnDecoder(int codec_id)
{
  for (const auto* c : ItemsOf<TOwnCodec>(FFRT_CODEC))
    if (c->id == codec_id && c->create) return c;
  return nullptr;
}

void SetupCodecThreads(AVCodecContext* ctx, int requested)
{
  if (!ctx) return;
  int n = std::min(requested, MaxThreadCount());
  // Zero and negative requests end up here too; a thread_count of 0 would let FFmpeg choose the
  // number itself.
  if (n <= 1) {
    ctx->thread_count = 1;
    return;
  }
  ctx->thread_count = n;
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

int VideoDecoderThreads(int width, int height)
{
  return VideoDecoderThreads(width, height, MaxThreadCount());
}

int VideoDecoderThreads(int width, int height, int cores)
{
  constexpr int kHdThreads = 4, kFullHdThreads = 6;
  cores = std::max(cores, 1);
  // Widened before multiplying so that large dimensions cannot overflow int.
  const std::int64_t pixels = std::int64_t(width) * height;
  // The bound uses 1088 lines because coded full HD heights are rounded up to a multiple of 16.
  // With 8 cores, 1280x720 gets 4 threads, 1920x1080 gets 6 and 3840x2160 gets 8.
  if (pixels > 1920 * 1088) return cores;
  return std::min(cores, pixels > 1280 * 720 ? kFullHdThreads : kHdThreads);
}

int ConversionDecoderThreads(int codec_id, int width, int height, int cores, const TDecoderThreadRule& rule)
{
  if (cores <= 1) return 1;
  const int automatic = VideoDecoderThreads(width, height, cores);
  switch (codec_id) {
  case AV_CODEC_ID_MPEG2VIDEO:
    // Without the setting, MPEG-2 keeps the decoder's own count like any other codec: one
    // thread would make HD recordings decode slower than they always have.
    if (!rule.mpeg2) return std::max(1, rule.limit > 0 ? std::min(automatic, rule.limit) : automatic);
    [[fallthrough]];
  case AV_CODEC_ID_H264:
  case AV_CODEC_ID_MPEG4: {
    // With 12 cores n grows 1, 2, 4, 8 and stops, as 8 exceeds 12 / 2. For 576 lines and min_slice
    // 100, 8 threads would get 72 lines each, so n drops to 4 with 144 each. A min_slice of 0
    // never halves.
    int n = 1;
    while (n <= cores / 2)
      n *= 2;
    while (n > 1 && height / n < rule.min_slice)
      n /= 2;
    // Here a set limit replaces the automatic count instead of lowering it, so the result may
    // exceed that count. The limit need not be a power of two: n = 4 with limit 3 gives 3.
    return std::max(1, std::min(n, rule.limit > 0 ? rule.limit : automatic));
  }
  default:
    return std::max(1, rule.limit > 0 ? std::min(automatic, rule.limit) : automatic);
  }
}

void AvLogText(void* avcl, int level, std::string_view text)
{
  // The precision carries the length, since a string_view need not end in a null character, and
  // percent signs in the text stay literal.
  av_log(avcl, level, "%.*s", int(text.size()), text.data());
}

// A message whose formatting throws is dropped, so logging never passes an exception to the
// caller.
void AvLogFormat(void* avcl, int level, std::string_view fmt, FormatArgs args)
{
  try {
    AvLogText(avcl, level, SafeFormat(fmt, args));
  } catch (...) {
  }
}

const std::vector<THostedFormat>& HostedFormatMap()
{
  // Built on the first call and kept until program end, so the returned reference stays valid.
  static const std::vector<THostedFormat> map = {
      // Windows Media (DMO) video and audio
      {"WMV1 DMO", "wmv1"},
      {"WMV2 DMO", "wmv2"},
      {"WMV3 DMO", "wmv3"},
      {"WMVP DMO", "wmv3image"},
      {"WVC1 DMO", "vc1"},
      {"WVP2 DMO", "vc1image"},
      {"MSS2 DMO", "mss2"},
      {"WMA1 DMO", "wmav1"},
      {"WMA2 DMO", "wmav2"},
      {"WMA Pro DMO", "wmapro"},
      {"WMA Lossless DMO", "wmalossless"},
      {"WMA Voice DMO", "wmavoice"},
      // QuickTime sound converter
      {"qcelp", "qcelp"},
      {"qdm2", "qdm2"},
      // Video for Windows and DirectShow
      {"IV50", "indeo5"},
      {"VP7", "vp7"},
      // RealMedia codec libraries
      {"real_video10", "rv10"},
      {"real_video20", "rv20"},
      {"real_video30", "rv30"},
      {"real_video40", "rv40"},
      {"real_audio", "cook"},
      {"sipr", "sipr"},
      {"atrac3", "atrac3"},
  };
  return map;
}

const AVCodec* NativeDecoderForHosted(std::string_view hosted)
{
  for (const auto& row : HostedFormatMap())
    if (hosted == row.hosted || hosted == row.decoder) return avcodec_find_decoder_by_name(row.decoder);
  return nullptr;
}

const AVCodec* FindDecoder(int codec_id)
{
  return avcodec_find_decoder(static_cast<AVCodecID>(codec_id));
}

} // namespace qv
