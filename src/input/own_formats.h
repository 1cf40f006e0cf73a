#pragma once
// The program's own demuxers, parsers and decoders. FFmpeg cannot take foreign entries into
// its lists any more, so they live in a registry of their own that is consulted first.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

// Codec parameters a parser learns from a frame header.
struct TParsedParams
{
  int codec_id = 0; // AVCodecID
  int sample_rate = 0;
  int channels = 0;
  std::int64_t bit_rate = 0;
  int frame_size = 0; // samples per frame
  int frame_bits = 0;
  std::uint64_t channel_layout = 0;
  int bits_per_raw_sample = 0;
  int sample_fmt = -1;
  int sub_id = 0;
  int key_frame = -1; // the last frame: 1 key, 0 not, -1 unknown (audio frames count as key)
};

// Splits a byte stream into whole frames.
class IFrameParser
{
public:
  virtual ~IFrameParser() = default;
  // Bytes of the input consumed; out_size 0 while no frame is complete. An empty input
  // flushes what a parser may still hold. out points into the input or into the parser's
  // own buffer and stays valid until the next call.
  virtual int Parse(const std::uint8_t* in, int in_size, const std::uint8_t*& out, int& out_size) = 0;
  const TParsedParams& params() const { return params_; }

protected:
  TParsedParams params_;
};

// A demuxer of the program's own: builds the streams of a context whose I/O is set, then
// delivers packets.
class IOwnDemuxer
{
public:
  virtual ~IOwnDemuxer() = default;
  // opaque: the source object the caller handed to the opening.
  virtual int read_header(AVFormatContext* s, void* opaque) = 0;
  // 0 with a packet, AVERROR_EOF at the end, another negative code on error.
  virtual int read_packet(AVFormatContext* s, AVPacket* pkt) = 0;
  virtual int read_seek(AVFormatContext*, int /*stream_index*/, std::int64_t /*ts*/, int /*flags*/)
  {
    return -1;
  }
};

// A decoder of the program's own, on the send/receive model.
class IOwnDecoder
{
public:
  virtual ~IOwnDecoder() = default;
  virtual int open(AVCodecContext* ctx) = 0;
  virtual int send_packet(AVCodecContext* ctx, const AVPacket* pkt) = 0;
  virtual int receive_frame(AVCodecContext* ctx, AVFrame* frame) = 0;
  // Subtitle decoders: got is set when sub holds a subtitle; the bytes taken or an error.
  virtual int decode_subtitle(AVCodecContext*, AVSubtitle*, int* got, const AVPacket*)
  {
    if (got) *got = 0;
    return AVERROR(ENOSYS);
  }
};

struct TOwnInputFormat
{
  const char* name;
  const char* long_name;
  const char* extensions;                // "ifo,vob,bup"
  int (*read_probe)(const AVProbeData*); // may be null: chosen by extension alone
  std::function<std::unique_ptr<IOwnDemuxer>()> create;
};

struct TOwnCodecParser
{
  std::array<int, 5> codec_ids; // 0 in unused slots
  std::function<std::unique_ptr<IFrameParser>()> create;
};

struct TOwnCodec
{
  const char* name;
  int media_type;
  int id;
  std::function<std::unique_ptr<IOwnDecoder>()> create;
};

// The output format record is only kept for its registration; the DVD multiplexer is a plain
// class of the production side.
struct TOwnOutputFormat
{
  const char* name;
};

} // namespace qv
