#pragma once
// Start-up of the FFmpeg libraries (log callback, versions), the registry of the program's
// own formats, decoder threads, and the mapping of the Windows-hosted codec formats to the
// native decoders that read them here.
#include "foundation/format.h"
#include "input/own_formats.h"

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;

namespace qv {

enum EFFMPEG_REGISTER_TYPE : int
{
  FFRT_INPUT_FORMAT = 0,
  FFRT_PARSER = 1,
  FFRT_CODEC = 2,
  FFRT_OUTPUT_FORMAT = 3,
};

struct TRegistrableItem
{
  bool First;
  EFFMPEG_REGISTER_TYPE format_type;
  const void* format;
};

// With force false and the libraries not yet initialised: false and nothing done. Otherwise
// installs the log callback, logs the library versions and links the registered items; true.
bool InitFFmpegLibraries(bool force, bool loadScaler);
// Takes the log callback back; true.
bool UnloadFFmpegDlls();
bool FFmpegInitialised();
// The callback that feeds the library's messages into the program's log. Whoever installs
// a callback of its own for a while hands the messages on to it and puts it back with
// RestoreFFmpegLogCallback (FFmpeg's own when the libraries were never initialised).
void FFmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl);
void RestoreFFmpegLogCallback();

// Records must live as long as the process. Registering a record twice keeps one item.
bool RegisterFFmpegItem(EFFMPEG_REGISTER_TYPE kind, const void* record, bool First);
bool RegisterInputFormat(const TOwnInputFormat* record, bool First);
bool RegisterCodecParser(const TOwnCodecParser* record, bool First);
bool RegisterCodec(const TOwnCodec* record, bool First);
bool IsFFmpegItemRegistered(const void* record);
// Removes every item (tests and program end).
void ClearFFmpegItems();

// Own records in search order: the First ones ahead (latest First first), then the others in
// registration order.
std::vector<const TOwnInputFormat*> OwnInputFormats();
const TOwnCodecParser* FindOwnParser(int codec_id);
const TOwnCodec* FindOwnDecoder(int codec_id);

// Decoder threads: FFmpeg's own frame and slice threads, at most MaxThreadCount.
void SetupCodecThreads(AVCodecContext* ctx, int requested);
// Frame threads for decoding video of this size: every frame thread keeps reference and
// output frames of its own. Four decode pictures up to 720p faster than the DVD encoder takes
// them, so more only cost memory; full HD needs six to keep up with it, and larger pictures
// get every processor.
int VideoDecoderThreads(int width, int height);
int VideoDecoderThreads(int width, int height, int cores);

// How a conversion shares the processors out to the decoder of a source's video.
struct TDecoderThreadRule
{
  int min_slice = 0;  // lines of the picture each thread gets at least
  bool mpeg2 = false; // MPEG-2 video may be decoded by several threads
  int limit = 0;      // at most this many (the source's picture settings); 0: the automatic count
};
// H.264 and MPEG-4 part 2 (and MPEG-2 when allowed) take the largest power of two not above
// cores, halved while a thread would get fewer than min_slice lines, and at most the limit;
// other MPEG-2 video is decoded by one thread; other codecs take the automatic count, at most
// the limit. Without a limit the automatic count bounds them all: more threads only hold more
// frames.
int ConversionDecoderThreads(int codec_id, int width, int height, int cores, const TDecoderThreadRule& rule);

// Messages of the own readers and decoders to the FFmpeg log. The text is never a format.
void AvLogText(void* avcl, int level, std::string_view text);
void AvLogFormat(void* avcl, int level, std::string_view fmt, FormatArgs args);

// The formats the Windows-hosted decoders (Windows Media, QuickTime, RealMedia) read, with
// the native decoder that takes their place.
struct THostedFormat
{
  const char* hosted;  // the hosted decoder's name
  const char* decoder; // FFmpeg decoder name
};
const std::vector<THostedFormat>& HostedFormatMap();
// The native decoder of a hosted decoder's name ("WMV3 DMO", "real_audio", "wmav2", ...);
// null when there is none in this build.
const AVCodec* NativeDecoderForHosted(std::string_view hosted);
// The decoder for a codec id: an own decoder's id is answered by FFmpeg's decoder of the same
// id only when no own decoder is registered (callers test FindOwnDecoder first).
const AVCodec* FindDecoder(int codec_id);

} // namespace qv
