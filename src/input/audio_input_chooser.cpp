#include "input/audio_input_chooser.h"

#include "foundation/file_cluster.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "input/dvd_demuxer.h"
#include "input/ffmpeg_binding.h"
#include "input/format_probe.h"
#include "input/parsed_read.h"
#include "input/stream_parsing.h"
#include "input/wave_chunks.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv {

namespace {

// An own demuxer with its frame parsers, as the input files read it.
class TOwnAudioReader : public IAudioInputReader
{
public:
  explicit TOwnAudioReader(const TOwnInputFormat& format) : format_(format) {}

  int Open(AVFormatContext* s) override
  {
    demuxer_ = format_.create ? format_.create() : nullptr;
    if (!demuxer_) return AVERROR(ENOSYS);
    const int r = demuxer_->read_header(s, nullptr);
    if (r < 0) return r;
    parsing_.Attach(s);
    return 0;
  }

  int ReadPacket(AVFormatContext* s, AVPacket* pkt) override
  {
    return ReadPastRetries(
        [&](AVPacket* p) {
          return ReadParsed(
              parsing_, end_, [&](AVPacket* q) { return demuxer_->read_packet(s, q); }, p);
        },
        pkt);
  }

  int Seek(AVFormatContext* s, int, std::int64_t position) override
  {
    parsing_.Reset();
    end_ = 0;
    int r = demuxer_->read_seek(s, -1, position, 0);
    if (r < 0 && position == 0) r = demuxer_->read_seek(s, -1, 0, AVSEEK_FLAG_BYTE);
    return r;
  }

private:
  const TOwnInputFormat& format_;
  std::unique_ptr<IOwnDemuxer> demuxer_;
  TStreamParsing parsing_;
  int end_ = 0;
};

} // namespace

bool ChooseAudioInputFormat(const AVProbeData& probe, TAudioInputFormat& format)
{
  const std::string first = probe.filename ? probe.filename : "";
  const std::string ext = AsciiLower(UniExtractFileExt(first, true));
  const TProbedFormat probed = ProbeInputFormat(probe, probe, ext);
  if (!probed.Found()) return false;
  format = {};
  // FFmpeg's WAV reader allocates a header's chunk at the size the header claims: a damaged
  // one is refused here, before it asks for gigabytes.
  if (probed.ffmpeg && std::string_view(probed.ffmpeg->name) == "wav" && !WaveFileChunksFit(first)) return false;
  if (probed.ffmpeg) {
    format.name = probed.ffmpeg->name;
    format.ffmpeg = probed.ffmpeg;
    return true;
  }
  const TOwnInputFormat* own = probed.own;
  format.name = own->name;
  format.create = [own] { return std::make_unique<TOwnAudioReader>(*own); };
  // A DVD's IFO or BUP: the sound is in the VOB set of its domain.
  if (format.name == kDvdFormatName)
    format.physical = [](const std::string& name, TFileCluster& physical) {
      const TDvdDomain domain = DvdDomainOf(name, false);
      physical.SetPath(UniExtractFilePath(domain.ifo_path));
      physical.BuildVobSetReaderCluster(domain.ifo_path, domain.menu);
      return physical.Count() > 0;
    };
  return true;
}

void InstallAudioInputChooser()
{
  SetAudioInputChooser(&ChooseAudioInputFormat);
}

} // namespace qv
