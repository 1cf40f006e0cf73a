#pragma once
// The reader of one domain of a DVD-Video folder (the titles of a title set, or a menu
// domain) as one MPEG-2 program stream: streams, languages, duration and sub-picture
// palette from the IFO, packets from the domain's VOB files read as one byte stream, and
// the clocks of a title's VOBs joined into one time line.
#include "dvdvideo/ifo_file.h"
#include "input/own_formats.h"
#include "project/type_settings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kDvdFormatName = "IFO/VOB/BUP";

// One VOB of a title set: its byte span in the VOB set and its own clock.
struct TVobIdDuration
{
  int VobId = 0;
  std::int64_t FromPos = 0;
  std::int64_t ToPos = 0;    // just after its last VOBU
  std::int64_t duration = 0; // 90 kHz ticks: the video span plus one frame
  std::int64_t fvfptm = 0;   // 90 kHz ticks: the first video frame's time
};

// What an LPCM frame header byte (the sixth payload byte) says.
struct TLpcmFormat
{
  int bits = 16;
  int sample_rate = 48000;
  int channels = 2;
  std::int64_t bit_rate = 0;
  int frame_size = 0;
  int frame_bits = 0;
};
TLpcmFormat DecodeLpcmHeader(std::uint8_t b);

// The IFO a DVD file name leads to: the title set from characters 5-6 of the file name
// (0 for the video manager, which always opens its menu domain).
struct TDvdDomain
{
  std::string ifo_path;
  int title_set = 0;
  bool menu = false;
};
TDvdDomain DvdDomainOf(const std::string& file_name, bool menu);

// The nearest fraction with both terms at most 255.
AVRational NearestSmallRatio(double value);

// Probe on the file name alone: 100 when the IFO of the same name loads and its domain has
// VOB files.
int ProbeDvdFolder(const AVProbeData* p);

class TDvdDemuxer : public IOwnDemuxer
{
public:
  TDvdDemuxer();
  ~TDvdDemuxer() override;

  // The context's url names the IFO, BUP or VOB; its pb reads the domain's VOB set from its
  // first byte (the caller builds it with TFileCluster::CreateVobSetReaderCluster).
  // opaque may carry a bool* that asks for the menu domain.
  int read_header(AVFormatContext* s, void* opaque) override;
  int read_packet(AVFormatContext* s, AVPacket* pkt) override;
  // Byte seeks go to the position; time seeks (AV_TIME_BASE units) to the video packet
  // found at or before the time.
  int read_seek(AVFormatContext* s, int stream_index, std::int64_t ts, int flags) override;
  // The video dts (90 kHz, rebased) of the first video packet at or after pos, pos moved
  // onto that packet; AV_NOPTS_VALUE when none is found before limit.
  std::int64_t read_timestamp(AVFormatContext* s, std::int64_t& pos, std::int64_t limit);

  const std::array<std::uint32_t, 16>& palette() const { return palette_; }
  bool menu() const { return menu_; }
  int title_set() const { return title_set_; }
  int frame_ticks() const { return frame_ticks_; }
  // One frame's duration: 1/25 for PAL, 1001/30000 for NTSC.
  AVRational codec_time_base() const { return codec_time_base_; }
  const std::vector<TVobIdDuration>& vob_table() const { return vobs_; }
  std::int64_t VobTimestampOffset(std::int64_t pos) const;
  // The VOB files hold fewer sectors than the title cells address: the title is cut short.
  bool incomplete() const { return incomplete_; }
  // Duration in microseconds the IFO announces (equal to the context's when complete).
  std::int64_t expected_duration() const { return expected_duration_; }
  const TIfo* ifo() const { return ifo_.get(); }
  // The palette as the sub-picture coder takes it (opaque entries); empty in menu mode.
  void FillPalette(TSub_Palette& palette) const;

private:
  struct Pes
  {
    std::int64_t pos = 0;
    int id = 0;
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t dts = AV_NOPTS_VALUE;
  };
  int FindNextStartCode(AVIOContext* pb, std::int64_t& budget);
  std::int64_t ReadPts(AVIOContext* pb, int first);
  int ReadPesHeader(AVIOContext* pb, std::int64_t budget, Pes& pes);
  bool ReadVobStartTime(AVIOContext* pb, std::int64_t& span, std::int64_t& start);
  void AddVobIdRange(int id, std::int64_t from, std::int64_t to, std::int64_t duration, std::int64_t start);
  bool FindFirstAudioPayload(AVIOContext* pb, int index, int id, std::vector<std::uint8_t>& payload);
  bool ReadSector(AVIOContext* pb, std::int64_t sector, std::array<std::uint8_t, 2048>& out);
  void MarkStreams(const TPGC_Table& pgc);
  void ScanMenus();
  void ScanTitles(AVIOContext* pb, std::int64_t vob_set_size);
  void AddAudioStreams(AVFormatContext* s, const TIFOVideoAttributes& attributes);
  void AddSubpictureStreams(AVFormatContext* s, const TIFOVideoAttributes& attributes);

  std::unique_ptr<TIfo> ifo_;
  std::array<std::uint32_t, 16> palette_{};
  bool menu_ = false;
  int title_set_ = 0;
  std::uint32_t state_ = 0xFF;
  std::string ifo_path_;
  int frame_ticks_ = 3003;
  AVRational codec_time_base_{1001, 30000};
  std::vector<TVobIdDuration> vobs_;
  std::array<bool, 8> audio_marks_{};
  std::array<int, 8> audio_numbers_{};
  std::array<bool, 32> sub_marks_{};
  std::array<int, 32> sub_numbers_{};
  std::int64_t duration_ = 0; // microseconds
  std::int64_t expected_duration_ = 0;
  bool incomplete_ = false;
};

// Adds the DVD format to the own registry, ahead of the others.
void RegisterDvdDemuxer();

} // namespace qv
