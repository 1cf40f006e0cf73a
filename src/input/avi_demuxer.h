#pragma once
// The program's own AVI reader ("AVI", ahead of FFmpeg's "avi"): one time-ordered index for
// the whole file built at open, broken idx1 entries repaired, files cut short still read.
// Files it cannot read as well as FFmpeg (DV) are left to FFmpeg's reader by the probe.
#include "input/avi_index.h"
#include "input/own_formats.h"

#include <memory>
#include <vector>

namespace qv {

class TAviDemuxer final : public IOwnDemuxer
{
public:
  int read_header(AVFormatContext* s, void* opaque) override;
  int read_packet(AVFormatContext* s, AVPacket* pkt) override;
  int read_seek(AVFormatContext* s, int stream_index, std::int64_t ts, int flags) override;

  const TAviIndexReader* index() const { return idx_.get(); }

private:
  std::unique_ptr<TAviIoReader> reader_;
  std::unique_ptr<TAviIndexReader> idx_;
  std::vector<int> av_stream_of_; // AVI stream number -> AVStream index, -1 for none
  std::vector<bool> palette_sent_;
  std::vector<bool> reorders_; // codecs whose pictures show in another order than stored
  std::size_t cursor_ = 0;
};

// 100 for a RIFF AVI whose header lists, all inside the buffer, this reader takes; else 0.
int AviProbe(const AVProbeData* p);

// The format record, registered ahead of FFmpeg's formats.
const TOwnInputFormat& AviInputFormat();
void RegisterAviDemuxer();

} // namespace qv
