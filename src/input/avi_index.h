#pragma once
// The RIFF header lists of an AVI file and one time-ordered packet index for the whole file,
// built from the OpenDML indexes, from the legacy idx1 index or from a scan of the movi list.
// Everything read from the file is checked against the bytes present; nothing here touches
// FFmpeg's streams, so the same code serves the probe, the demuxer and the fuzzer.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVIOContext;

namespace qv {

class TSubtitleFrameList;

// Positioned reads over a file or a buffer. Reads past the end come back short.
class TAviByteReader
{
public:
  virtual ~TAviByteReader() = default;
  virtual std::int64_t size() const = 0;
  virtual std::int64_t tell() const = 0;
  virtual bool seek(std::int64_t pos) = 0;
  virtual int read(std::uint8_t* buf, int n) = 0;

  bool eof() const { return tell() >= size(); }
  bool skip(std::int64_t n) { return seek(tell() + n); }
  bool le32(std::uint32_t& v);
  bool le16(std::uint16_t& v);
};

class TAviMemoryReader final : public TAviByteReader
{
public:
  TAviMemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(std::int64_t(size)) {}
  std::int64_t size() const override { return size_; }
  std::int64_t tell() const override { return pos_; }
  bool seek(std::int64_t pos) override;
  int read(std::uint8_t* buf, int n) override;

private:
  const std::uint8_t* data_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
};

class TAviIoReader final : public TAviByteReader
{
public:
  explicit TAviIoReader(AVIOContext* pb);
  std::int64_t size() const override { return size_; }
  std::int64_t tell() const override;
  bool seek(std::int64_t pos) override;
  int read(std::uint8_t* buf, int n) override;

private:
  AVIOContext* pb_;
  std::int64_t size_;
};

// Media type of a stream header's fccType.
enum class EAviMedia
{
  Other,
  Video,
  Audio,
  Data,
  Subtitle,
};

struct TAviStreamHeader
{
  std::uint32_t fccType = 0, fccHandler = 0, dwFlags = 0;
  std::uint16_t wPriority = 0, wLanguage = 0;
  std::uint32_t dwInitialFrames = 0, dwScale = 0, dwRate = 0, dwStart = 0, dwLength = 0;
  std::uint32_t dwSuggestedBufferSize = 0, dwQuality = 0, dwSampleSize = 0;
};

// One packet of the merged index.
struct TAviIndexEntry
{
  std::int64_t dts = 0;        // stream time base
  std::int64_t scaled_dts = 0; // microseconds
  std::int64_t file_ofs = 0;   // chunk data, after the 8-byte chunk header
  std::uint32_t size = 0;
  std::uint8_t stream_id = 0;
  bool keyframe = false;
  bool fixed = false; // key flag already checked against the bit stream
  bool empty = false; // nothing to read
  int subtitle = -1;  // the frame of a GAB2 text-subtitle stream (no file data)
};

struct TAviSuperIndexEntry
{
  std::uint64_t qwOffset = 0;
  std::uint32_t dwSize = 0, dwDuration = 0;
};

struct TAviStream
{
  int id = 0;
  EAviMedia media = EAviMedia::Other;
  TAviStreamHeader strh;
  bool has_format = false;          // a strf made it a stream
  std::vector<std::uint8_t> format; // the strf bytes (BITMAPINFOHEADER / WAVEFORMATEX / other)
  std::vector<std::uint8_t> extradata;
  std::vector<std::pair<std::string, std::string>> metadata; // RIFF INFO texts
  int codec_id = 0;                                          // AVCodecID
  // Key-frame check of MPEG-4 family video on first read: 0 none, 1 MS-MPEG4 v2/v3,
  // 2 MPEG-4 Visual, 3 MS-MPEG4 v1.
  int idxfix_divx = 0;

  // Video
  std::int32_t width = 0, height = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  bool bottom_up = false;      // uncompressed RGB stored last row first
  std::uint32_t row_bytes = 0; // stride of such rows (4-byte aligned)
  AVRational sample_aspect{0, 1};

  // Audio
  std::uint16_t wFormatTag = 0, nChannels = 0, nBlockAlign = 0, wBitsPerSample = 0;
  std::uint32_t nSamplesPerSec = 0, nAvgBytesPerSec = 0;

  AVRational time_base{1, 25};
  std::int64_t start_time = 0; // stream time base
  std::int64_t duration = 0;   // stream time base
  std::int64_t pts_offset = 0;
  bool byte_timing = false;

  // The subtitles of a GAB2 text stream, one index entry each.
  std::shared_ptr<TSubtitleFrameList> stt;

  std::vector<TAviSuperIndexEntry> super_index;
  bool has_super_index = false;
  std::vector<TAviIndexEntry> indexes;
  std::size_t cur_index = 0;

  void add_packet(std::int64_t file_ofs, std::uint32_t size, bool keyframe);
  void add_empty_packet(std::int64_t file_ofs);
};

class TAviIndexReader
{
public:
  enum EResult
  {
    AVI_OK = 0,
    AVI_NOT_AVI = -1,    // not a RIFF AVI form
    AVI_DECLINED = -2,   // an AVI this reader leaves to FFmpeg (DV, no stream)
    AVI_INCOMPLETE = -3, // the header lists end before the movi list
  };

  // log_ctx: where diagnostics go (an AVFormatContext or null).
  TAviIndexReader(TAviByteReader& r, void* log_ctx = nullptr) : r_(r), log_ctx_(log_ctx) {}

  // Reads the header lists up to the first movi list; the probe's question.
  EResult ReadHeaderLists();
  // Reads the rest of the top-level chunks, builds the index and the stream timing.
  void BuildIndex();

  std::vector<TAviStream> streams;
  std::vector<TAviIndexEntry> index;
  std::int64_t duration = 0;   // microseconds
  std::int64_t movi_list = 0;  // position of the "movi" list type
  std::int64_t movi_start = 0; // first stream chunk
  std::int64_t movi_end = 0;
  bool is_odml = false;
  bool truncated = false;
  std::uint32_t micro_sec_per_frame = 0, total_frames = 0;
  int avih_width = 0, avih_height = 0;

private:
  bool ReadChunk(bool header_only);
  void ReadStreamFormat(TAviStream& st, std::uint32_t size);
  void ReadOdmlIndexes();
  void ReadIdx1();
  void ScanMovi();
  void CorrectTruncation();
  std::int64_t ComputeTiming(TAviStream& st);
  void Merge();
  void ClearAllIndexes();
  std::int64_t FindFirstStreamChunk(std::int64_t end, std::int64_t start);
  int StreamNumber(std::uint32_t ckid) const;

  TAviByteReader& r_;
  void* log_ctx_;
  int current_ = -1; // stream of the last strh
  bool header_done_ = false;
  bool dv_ = false;
  std::vector<std::uint8_t> idx1_;
};

// Top-down rows in place of bottom-up ones; the row count is what the buffer holds.
void FlipRows(std::uint8_t* data, std::size_t size, std::uint32_t row_bytes, std::uint32_t rows);

} // namespace qv
