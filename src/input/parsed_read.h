#pragma once
// The reading loop of the program's own demuxers, shared by the input file and the audio
// input chooser.
#include "input/stream_parsing.h"

namespace qv {

// The next packet of an own demuxer through its stream parsing: a ready frame first, else the
// demuxer reads on. At the demuxer's end the parsers give what they still hold, and end keeps
// the demuxer's last answer for the calls after. EAGAIN from the demuxer goes back as it is.
template <typename Read> int ReadParsed(TStreamParsing& parsing, int& end, Read&& read, AVPacket* pkt)
{
  for (;;) {
    if (parsing.Pop(pkt)) return 0;
    if (end < 0) return end;
    const int r = read(pkt);
    if (r == AVERROR(EAGAIN)) return r;
    if (r < 0) {
      // The last frames a parser holds are complete only now.
      parsing.Flush();
      end = r;
      continue;
    }
    parsing.Push(pkt);
  }
}

// Reads again while the reader asks to try again, within a bound: a reader that keeps asking
// is a broken file, not a reason to hang.
template <typename Read> int ReadPastRetries(Read&& read, AVPacket* pkt)
{
  av_packet_unref(pkt);
  for (int tries = 0; tries < 1000; ++tries) {
    const int r = read(pkt);
    if (r != AVERROR(EAGAIN)) return r;
    av_packet_unref(pkt);
  }
  return AVERROR_INVALIDDATA;
}

} // namespace qv
