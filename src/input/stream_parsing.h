#pragma once
// Frames made whole on the way out of the program's own demuxers: every stream whose codec
// has a registered parser is split into the codec's frames before a decoder sees it, with
// the time stamps of the packets the frames start in.
#include "input/own_formats.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {

class TStreamParsing
{
public:
  TStreamParsing();
  ~TStreamParsing();
  TStreamParsing(const TStreamParsing&) = delete;
  TStreamParsing& operator=(const TStreamParsing&) = delete;

  // Looks up a parser for every stream of the context; drops all state.
  void Attach(AVFormatContext* s);
  void Detach();
  // Whether the stream's packets go through a parser.
  bool Parses(int stream_index) const;
  // Takes a demuxed packet (its reference moves in). Packets of streams without a parser
  // come out unchanged; the others come out as the frames they complete.
  void Push(AVPacket* pkt);
  // The end of the input: each parser gives what it still holds.
  void Flush();
  // The next packet ready, oldest first; false when none is.
  bool Pop(AVPacket* pkt);
  // After a seek: frames under construction belong to the old position.
  void Reset();

private:
  struct TStamp
  {
    std::int64_t start = 0, end = 0; // byte range in the stream's parsed bytes
    std::int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, pos = -1;
    int flags = 0;
    bool used = false;
  };
  struct TParsed
  {
    const TOwnCodecParser* record = nullptr;
    std::unique_ptr<IFrameParser> parser;
    std::int64_t fed = 0; // bytes consumed so far
    std::deque<TStamp> stamps;
  };
  void Emit(int stream_index, TParsed& p, const std::uint8_t* data, int size, std::int64_t start);
  void UpdateParameters(int stream_index, const TParsedParams& params);

  AVFormatContext* ctx_ = nullptr;
  std::vector<TParsed> parsed_;
  std::deque<AVPacket*> ready_;
};

} // namespace qv
