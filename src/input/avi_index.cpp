/*
 * Turns the RIFF chunks of an AVI into a list of streams and one packet index ordered by time.
 * ReadHeaderLists walks the headers up to the movi list; BuildIndex must come after it, since it
 * carries on from the reader position left there and uses the movi bounds it set. Packets are
 * gathered per stream from the OpenDML indexes, else from idx1, else by scanning the movi data.
 * ComputeTiming then gives them times in microseconds and Merge moves them into the shared index,
 * leaving the per-stream lists empty. An index found to be unusable is cleared, which is what lets
 * the next source take over.
 */
#include "input/avi_index.h"

#include "input/ffmpeg_binding.h"
#include "input/fourcc.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/subtitle_registry.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Takes exactly four characters plus the terminating NUL, so a literal of another length does not
// compile. The result compares directly with an id read by Le32.
constexpr std::uint32_t FCC(const char (&s)[5])
{
  return MakeFourCC(s[0], s[1], s[2], s[3]);
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. Each byte
// is widened before its shift, because p[3] << 24 in plain int could run into the sign bit.
std::uint32_t Le32(const std::uint8_t* p)
{
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p)
{
  return std::uint16_t(p[0] | p[1] << 8);
}
std::uint64_t Le64(const std::uint8_t* p)
{
  return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
}

constexpr std::int64_t kMaxChunkCopy = 1 << 24; // a header chunk larger than this is not a header

// Seconds per tick as a reduced fraction. Scale 1001 with rate 30000 gives 1001/30000; if either
// is zero, the frame time is used, so 40000 us gives 40000/1000000 = 1/25. With neither, or when
// the reduction ends at zero, 1/25 is returned, so callers can divide by both parts.
AVRational TimeBase(std::uint32_t scale, std::uint32_t rate, std::uint32_t us_per_frame)
{
  int num = 1, den = 25;
  if (scale != 0 && rate != 0)
    av_reduce(&num, &den, scale, rate, INT_MAX);
  else if (us_per_frame != 0)
    av_reduce(&num, &den, us_per_frame, AV_TIME_BASE, INT_MAX);
  if (num <= 0 || den <= 0) return {1, 25};
  return {num, den};
}

EAviMedia MediaOf(std::uint32_t fccType)
{
  if (fccType == FCC("vids")) return EAviMedia::Video;
  if (fccType == FCC("auds")) return EAviMedia::Audio;
  if (fccType == FCC("mids")) return EAviMedia::Data;
  if (fccType == FCC("txts")) return EAviMedia::Subtitle;
  return EAviMedia::Other;
}

bool IsDigit(std::uint8_t c)
{
  return c >= '0' && c <= '9';
}

// Matches the exact, case-sensitive code: "DIV3" gives 1, "XVID" gives 2, "DIV1" gives 3. A code
// in none of the lists gives 0.
int IdxFixMode(std::uint32_t c)
{
  static const char* const mode1[] = {"AP41", "MP42", "mp42", "DIV2", "MP43", "mp43", "DIV3",
                                      "div3", "DIV4", "div4", "DIV5", "div5", "DIV6", "div6"};
  static const char* const mode2[] = {"DX50", "FMP4", "fmp4", "XVID", "DIVX", "xvid", "divx", "3IV2"};
  static const char* const mode3[] = {"DIV1", "MPG4", "mpg4"};
  // The list is taken by reference so that it keeps its array type, which the range-for needs to
  // know its length.
  auto in = [c](auto& list) {
    for (const char* t : list)
      if (MakeFourCC(t[0], t[1], t[2], t[3]) == c) return true;
    return false;
  };
  if (in(mode1)) return 1;
  if (in(mode2)) return 2;
  if (in(mode3)) return 3;
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Readers

bool TAviByteReader::le32(std::uint32_t& v)
{
  std::uint8_t b[4];
  if (read(b, 4) != 4) return false;
  v = Le32(b);
  return true;
}

bool TAviByteReader::le16(std::uint16_t& v)
{
  std::uint8_t b[2];
  if (read(b, 2) != 2) return false;
  v = Le16(b);
  return true;
}

// A position past the end parks the reader at the end and returns false. Callers that ignore the
// result, as the chunk walk does when it jumps over a torn chunk, then find nothing more to read.
bool TAviMemoryReader::seek(std::int64_t pos)
{
  if (pos < 0) return false;
  if (pos > size_) {
    pos_ = size_;
    return false;
  }
  pos_ = pos;
  return true;
}

// May return fewer bytes than asked, and 0 at the end, so callers compare the count with what they
// need.
int TAviMemoryReader::read(std::uint8_t* buf, int n)
{
  if (n <= 0) return 0;
  const std::int64_t k = std::min<std::int64_t>(n, size_ - pos_);
  if (k <= 0) return 0;
  std::memcpy(buf, data_ + pos_, std::size_t(k));
  pos_ += k;
  return int(k);
}

TAviIoReader::TAviIoReader(AVIOContext* pb) : pb_(pb)
{
  size_ = pb ? avio_size(pb) : 0;
  // With INT64_MAX as the size, the comparisons against the file size reject nothing.
  if (size_ < 0) size_ = INT64_MAX; // unknown: reads find the end
}

std::int64_t TAviIoReader::tell() const
{
  return avio_tell(pb_);
}

// Same contract as the memory reader: past the end means standing at the end and returning false.
bool TAviIoReader::seek(std::int64_t pos)
{
  if (pos < 0) return false;
  if (pos > size_) {
    avio_seek(pb_, size_, SEEK_SET);
    return false;
  }
  return avio_seek(pb_, pos, SEEK_SET) >= 0;
}

int TAviIoReader::read(std::uint8_t* buf, int n)
{
  if (n <= 0) return 0;
  const int k = avio_read(pb_, buf, n);
  // Read errors are reported as 0 bytes, so callers have only one kind of end to handle.
  return k < 0 ? 0 : k;
}

// ---------------------------------------------------------------------------------------------
// Streams

void TAviStream::add_packet(std::int64_t file_ofs, std::uint32_t size, bool keyframe)
{
  TAviIndexEntry e;
  e.dts = std::int64_t(indexes.size());
  e.file_ofs = file_ofs;
  e.size = size;
  // Fits in a byte, as ReadChunk takes at most 100 streams.
  e.stream_id = std::uint8_t(id);
  e.keyframe = keyframe;
  indexes.push_back(e);
}

// An empty packet still takes a number, so the packets after it keep their place in time.
void TAviStream::add_empty_packet(std::int64_t file_ofs)
{
  add_packet(file_ofs, 0, false);
  indexes.back().empty = true;
}

// Reverses the row order in place. With 100 bytes, rows of 30 and a promised 4 rows, only 3 are
// counted: rows 0 and 2 change places, row 1 and the last 10 bytes stay.
void FlipRows(std::uint8_t* data, std::size_t size, std::uint32_t row_bytes, std::uint32_t rows)
{
  if (!data || row_bytes == 0) return;
  // The rows the packet really holds: a header may promise more than a chunk carries.
  rows = std::uint32_t(std::min<std::uint64_t>(rows, size / row_bytes));
  // With no rows, rows - 1 wraps round to the largest value; the rows > 1 test keeps the loop from
  // running then.
  for (std::uint32_t top = 0, bottom = rows - 1; rows > 1 && top < bottom; ++top, --bottom) {
    std::uint8_t* a = data + std::size_t(top) * row_bytes;
    std::swap_ranges(a, a + row_bytes, data + std::size_t(bottom) * row_bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// Header lists

int TAviIndexReader::StreamNumber(std::uint32_t ckid) const
{
  const std::uint8_t c0 = ckid & 0xFF, c1 = (ckid >> 8) & 0xFF;
  if (!IsDigit(c0)) return -2;
  if (!IsDigit(c1)) return -1;
  const int n = (c0 - '0') * 10 + (c1 - '0');
  if (n >= int(streams.size()) || !streams[std::size_t(n)].has_format) return -1;
  return n;
}

// Looks for the first chunk id beginning "00" or "01" and leaves the reader on it. LIST and RIFF
// headers are stepped into, ix and JUNK chunks are jumped over, and anything else is passed four
// bytes at a time. If nothing is found before end, both the result and the reader go back to
// start.
std::int64_t TAviIndexReader::FindFirstStreamChunk(std::int64_t end, std::int64_t start)
{
  r_.seek(start);
  std::uint32_t id = 0, size = 0;
  while (r_.tell() + 4 <= end && r_.le32(id)) {
    const std::int64_t at = r_.tell() - 4;
    const std::uint8_t c0 = id & 0xFF, c1 = (id >> 8) & 0xFF;
    if (c0 == '0' && (c1 == '0' || c1 == '1')) {
      r_.seek(at);
      return at;
    }
    if (id == FCC("LIST")) {
      r_.skip(4);
    } else if (id == FCC("RIFF")) {
      r_.skip(8);
    } else if ((id & 0xFFFF) == MakeFourCC('i', 'x', 0, 0) || id == FCC("JUNK")) {
      if (!r_.le32(size)) break;
      r_.skip(std::int64_t(size) + (size & 1));
    }
    // "rec ", "movi" and anything else: read over
  }
  r_.seek(start);
  return start;
}

TAviIndexReader::EResult TAviIndexReader::ReadHeaderLists()
{
  std::uint32_t id = 0, size = 0, form = 0;
  r_.seek(0);
  if (!r_.le32(id) || id != FCC("RIFF") || !r_.le32(size) || !r_.le32(form)) return AVI_NOT_AVI;
  if (form == FCC("AVI ")) {
    if (log_ctx_) AvLogText(log_ctx_, AV_LOG_INFO, "Normal AVI file\n");
  } else if (form == MakeFourCC('A', 'V', 'I', 0x19)) {
    if (log_ctx_) AvLogText(log_ctx_, AV_LOG_INFO, "\"Samsung Digimax i6 PMP\" (crappy) AVI file\n");
  } else {
    return AVI_NOT_AVI;
  }
  // Reaching a movi list sets header_done_ and ends the loop. If the walk stops earlier, the
  // result is AVI_INCOMPLETE rather than AVI_NOT_AVI, as the RIFF signature was right.
  while (!header_done_ && !r_.eof())
    if (!ReadChunk(true)) break;
  if (!header_done_) return AVI_INCOMPLETE;
  // DV is FFmpeg's: its reader splits the interleaved audio out of the frames.
  if (dv_) return AVI_DECLINED;
  if (std::none_of(streams.begin(), streams.end(), [](const TAviStream& s) { return s.has_format; }))
    return AVI_DECLINED;
  return AVI_OK;
}

// Handles one chunk and leaves the reader at the next; false ends the caller's walk. The lists
// hdrl, strl and odml are entered by consuming only their type, so the next call reads their first
// child and no recursion is needed.
bool TAviIndexReader::ReadChunk(bool header_only)
{
  std::uint32_t id = 0, size = 0;
  const std::int64_t start = r_.tell();
  if (!r_.le32(id) || !r_.le32(size)) return false;
  if (log_ctx_) AvLogFormat(log_ctx_, AV_LOG_VERBOSE, "AVI CHUNK %s, len=%u\n", {FourCCToText(id), size});
  // Chunks are padded to an even length: a size of 5 takes 6 bytes in the file.
  const std::int64_t ws = std::int64_t(size) + (size & 1);
  const std::int64_t data = r_.tell();
  const std::int64_t next = data + ws;
  const std::int64_t file_size = r_.size();
  // The stream that strf, vprp, indx and metadata chunks belong to, which is the one from the last
  // strh. It points into the streams vector, so it must not be used after the strh branch has
  // pushed a new stream.
  TAviStream* cur = (!header_done_ && current_ >= 0) ? &streams[std::size_t(current_)] : nullptr;

  // Only a few kinds of chunk may be empty. Anything else of size zero, such as a run of zero
  // bytes read as id 0 and size 0, stops the walk instead of being stepped through 8 bytes at a
  // time.
  if (ws == 0) {
    if (id == FCC("JUNK") || id == FCC("LIST") || id == FCC("strn")) return true;
    // A text stream needs no format data, so an empty strf is enough to make it usable.
    if (id == FCC("strf") && cur && !cur->has_format && cur->media == EAviMedia::Subtitle) {
      cur->has_format = true;
      cur->codec_id = AV_CODEC_ID_TEXT;
      cur->time_base = TimeBase(cur->strh.dwScale, cur->strh.dwRate, micro_sec_per_frame);
      return true;
    }
    return false;
  }

  Triff_metadata_entry info{};
  if (FindRiffMetadataEntry(id, info)) {
    if (cur) {
      // At most 4096 bytes are kept, and the text is cut at its first NUL, which also drops the
      // padding.
      std::string text(std::size_t(std::min<std::int64_t>(ws, 4096)), '\0');
      text.resize(std::size_t(r_.read(reinterpret_cast<std::uint8_t*>(text.data()), int(text.size()))));
      text.resize(std::strlen(text.c_str()));
      if (!text.empty()) cur->metadata.emplace_back(info.id, text);
    }
    r_.seek(next);
    return true;
  }

  if (id == FCC("LIST")) {
    std::uint32_t type = 0;
    if (ws < 4 || !r_.le32(type)) return false;
    if (type == FCC("movi")) {
      if (!header_done_) {
        // Points at the "movi" type code rather than at the list's header; relative idx1 offsets
        // are counted from here.
        movi_list = data;
        truncated = next > file_size;
        // A list that claims to run past the file marks it as cut short. BuildIndex then scales
        // the lengths down to what is really there.
        movi_end = std::min(next, file_size);
        movi_start = FindFirstStreamChunk(movi_end, data + 4);
        header_done_ = true;
      }
      r_.seek(next);
    } else if (type == FCC("odml") || type == FCC("hdrl") || type == FCC("strl")) {
      // descend
    } else {
      r_.seek(next);
    }
    return true;
  }

  if (id == FCC("RIFF")) {
    std::uint32_t form = 0;
    // A further RIFF of form AVIX means packets lie beyond the first movi list. The flag rules out
    // idx1 and makes ScanMovi run to the end of the file.
    if (ws >= 4 && r_.le32(form) && form == FCC("AVIX")) is_odml = true;
    r_.seek(next);
    return true;
  }

  if (id == FCC("idx1")) {
    if (header_done_ && idx1_.empty()) {
      // A movi list whose size reaches over the index is shortened to end where idx1 starts.
      movi_end = std::min(movi_end, start);
      if (!is_odml) {
        // Cut to the bytes the file still has, and cut again to what was read, so ReadIdx1 can
        // work with the part of a torn index that is left.
        const std::int64_t n = std::min<std::int64_t>(size, file_size - data);
        idx1_.resize(std::size_t(std::max<std::int64_t>(n, 0)));
        idx1_.resize(std::size_t(r_.read(idx1_.data(), int(idx1_.size()))));
      }
    }
    r_.seek(next);
    return true;
  }

  if (header_done_ && !header_only) {
    // Header chunks after the movi list are not the file's header.
    r_.seek(next);
    return true;
  }

  if (id == FCC("iavs") || id == FCC("ivas")) {
    dv_ = true;
  } else if (id == FCC("avih")) {
    // The buffer starts as zeros, so the fields a short avih chunk lacks read as 0. 250 frames of
    // 40000 us give a duration of 10000000 us.
    std::uint8_t b[56] = {};
    r_.read(b, int(std::min<std::int64_t>(size, 56)));
    micro_sec_per_frame = Le32(b);
    const std::uint32_t frames = Le32(b + 16);
    avih_width = int(std::min<std::uint32_t>(Le32(b + 32), INT_MAX));
    avih_height = int(std::min<std::uint32_t>(Le32(b + 36), INT_MAX));
    // A length past what a 64-bit clock holds is not believed: the streams' own lengths
    // give the duration then.
    const std::uint64_t us = std::uint64_t(frames) * micro_sec_per_frame;
    duration = us <= std::uint64_t(INT64_MAX) ? std::int64_t(us) : 0;
  } else if (id == FCC("dmlh")) {
    std::uint32_t v = 0;
    if (r_.le32(v)) total_frames = v;
  } else if (id == FCC("strh")) {
    if (streams.size() >= 100) {
      current_ = -1; // chunk ids number 100 streams at most
    } else {
      std::uint8_t b[56] = {};
      r_.read(b, int(std::min<std::int64_t>(size, 56)));
      TAviStream st;
      // The id is the position in the vector, which StreamNumber relies on when it turns the two
      // digits of a chunk id into an index.
      st.id = int(streams.size());
      auto& h = st.strh;
      h.fccType = Le32(b);
      h.fccHandler = Le32(b + 4);
      h.dwFlags = Le32(b + 8);
      h.wPriority = Le16(b + 12);
      h.wLanguage = Le16(b + 14);
      h.dwInitialFrames = Le32(b + 16);
      h.dwScale = Le32(b + 20);
      h.dwRate = Le32(b + 24);
      h.dwStart = Le32(b + 28);
      h.dwLength = Le32(b + 32);
      h.dwSuggestedBufferSize = Le32(b + 36);
      h.dwQuality = Le32(b + 40);
      h.dwSampleSize = Le32(b + 44);
      st.media = MediaOf(h.fccType);
      if (h.fccType == FCC("iavs") || h.fccType == FCC("ivas")) dv_ = true;
      streams.push_back(std::move(st));
      current_ = int(streams.size()) - 1;
    }
  } else if (id == FCC("strf")) {
    if (cur && !cur->has_format) ReadStreamFormat(*cur, size);
  } else if (id == FCC("vprp")) {
    if (cur && size >= 36) {
      std::uint8_t b[36];
      if (r_.read(b, 36) == 36) {
        // The picture's aspect ratio, width in the high half and height in the low half, is turned
        // into the shape of one pixel. 16:9 on 720x576 gives 16 * 576 / (9 * 720) = 64/45.
        const std::uint32_t aspect = Le32(b + 20);
        const std::int64_t den = aspect & 0xFFFF, num = aspect >> 16;
        const std::int64_t w = Le32(b + 24), h = Le32(b + 28);
        if (num && den && w && h)
          av_reduce(&cur->sample_aspect.num, &cur->sample_aspect.den, num * h, den * w, INT_MAX);
      }
    }
  } else if (id == FCC("indx")) {
    if (cur && size >= 24) {
      std::uint8_t b[24];
      if (r_.read(b, 24) == 24) {
        is_odml = true;
        cur->has_super_index = true;
        cur->super_index.clear();
        // The entry count is limited to what the chunk can hold. If 10 entries are claimed in a
        // chunk of 88 bytes, (88 - 24) / 16 = 4 are read.
        const std::int64_t n = std::min<std::int64_t>(std::int64_t(Le32(b + 4)) * 16, ws - 24) / 16;
        for (std::int64_t i = 0; i < n; ++i) {
          std::uint8_t e[16];
          if (r_.read(e, 16) != 16) break;
          cur->super_index.push_back({Le64(e), Le32(e + 8), Le32(e + 12)});
        }
      }
    }
  }
  r_.seek(next);
  return true;
}

// Fills in the stream from its strf chunk and the strh read before it. The buffer is padded with
// zeros to the smallest full structure so that fixed offsets can be read from a short chunk, while
// n keeps the real length and limits the extradata to bytes the file held.
void TAviIndexReader::ReadStreamFormat(TAviStream& st, std::uint32_t size)
{
  const std::int64_t avail =
      std::min<std::int64_t>({std::int64_t(size), r_.size() - r_.tell(), kMaxChunkCopy});
  std::vector<std::uint8_t> f(std::size_t(std::max<std::int64_t>(avail, 0)));
  f.resize(std::size_t(r_.read(f.data(), int(f.size()))));
  const std::size_t n = f.size();
  st.format = f;
  const auto& h = st.strh;
  switch (st.media) {
  case EAviMedia::Video: {
    f.resize(std::max<std::size_t>(n, 40), 0);
    st.width = std::int32_t(Le32(f.data() + 4));
    const std::int32_t height = std::int32_t(Le32(f.data() + 8));
    st.bit_count = Le16(f.data() + 14);
    st.compression = Le32(f.data() + 16);
    // The sign of the height tells the row order, and only its size is stored. INT32_MIN has no
    // positive counterpart in 32 bits, so it is replaced before std::abs sees it.
    st.height = height == INT32_MIN ? INT32_MAX : std::abs(height);
    if (st.width < 0) st.width = 0;
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    st.codec_id = av_codec_get_id(tags, st.compression);
    // These subtitles are declared as a video stream. The rest of the video case still runs for
    // them, but later steps see a subtitle stream.
    if (st.compression == FCC("DXSB")) {
      st.media = EAviMedia::Subtitle;
      st.codec_id = AV_CODEC_ID_NONE;
    }
    if (st.codec_id == AV_CODEC_ID_DVVIDEO) dv_ = true;
    st.idxfix_divx = IdxFixMode(st.compression);
    if (st.compression == 0 && height > 0 && st.bit_count > 0) {
      // Uncompressed rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
      // * 4 = 16 bytes. A row size that does not fit 32 bits leaves bottom_up unset.
      const std::uint64_t row = (std::uint64_t(st.bit_count) * std::uint64_t(st.width) + 31) / 32 * 4;
      if (row > 0 && row <= UINT32_MAX) {
        st.bottom_up = true;
        st.row_bytes = std::uint32_t(row);
      }
    }
    st.time_base = TimeBase(h.dwScale, h.dwRate, micro_sec_per_frame);
    if (n > 40) st.extradata.assign(f.begin() + 40, f.begin() + std::ptrdiff_t(n));
    break;
  }
  case EAviMedia::Audio: {
    f.resize(std::max<std::size_t>(n, 18), 0);
    st.wFormatTag = Le16(f.data());
    st.nChannels = Le16(f.data() + 2);
    st.nSamplesPerSec = Le32(f.data() + 4);
    st.nAvgBytesPerSec = Le32(f.data() + 8);
    st.nBlockAlign = Le16(f.data() + 12);
    st.wBitsPerSample = Le16(f.data() + 14);
    std::size_t cb = n >= 18 ? Le16(f.data() + 16) : 0;
    std::size_t extra_at = 18;
    std::uint16_t tag = st.wFormatTag;
    // The extensible form puts 22 more bytes after the basic 18, so the codec's own extradata
    // starts at 40 and the byte count shrinks to match.
    if (tag == 0xFFFE && cb >= 22 && n >= 40) {
      tag = Le16(f.data() + 24); // the sub-format GUID starts with the classic tag
      extra_at += 22;
      cb -= 22;
    }
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    st.codec_id = av_codec_get_id(tags, tag);
    // The PCM tag does not tell the sample width, so the bit count picks the codec for 8, 24 and
    // 32 bits.
    if (tag == 1) {
      if (st.wBitsPerSample == 8) st.codec_id = AV_CODEC_ID_PCM_U8;
      if (st.wBitsPerSample == 24) st.codec_id = AV_CODEC_ID_PCM_S24LE;
      if (st.wBitsPerSample == 32) st.codec_id = AV_CODEC_ID_PCM_S32LE;
    } else if (tag == 3 && st.wBitsPerSample == 64) {
      st.codec_id = AV_CODEC_ID_PCM_F64LE;
    }
    if (cb > 0 && extra_at < n)
      st.extradata.assign(f.begin() + std::ptrdiff_t(extra_at),
                          f.begin() + std::ptrdiff_t(std::min(n, extra_at + cb)));
    st.time_base = TimeBase(h.dwScale, h.dwRate, micro_sec_per_frame);
    break;
  }
  case EAviMedia::Data:
    st.codec_id = AV_CODEC_ID_NONE;
    st.time_base = TimeBase(h.dwScale, h.dwRate, micro_sec_per_frame);
    break;
  case EAviMedia::Subtitle:
    st.codec_id = AV_CODEC_ID_TEXT;
    st.time_base = TimeBase(h.dwScale, h.dwRate, micro_sec_per_frame);
    break;
  case EAviMedia::Other:
    if (h.fccType == FCC("iavs") || h.fccType == FCC("ivas")) {
      dv_ = true;
      // Returns before has_format is set. dv_ alone makes ReadHeaderLists decline the file.
      return;
    }
    st.codec_id = AV_CODEC_ID_NONE;
    if (h.dwScale && h.dwRate && h.dwSuggestedBufferSize) st.time_base = TimeBase(h.dwScale, h.dwRate, 0);
    st.extradata = st.format;
    break;
  }
  // Both are in ticks of the stream's time base, not in microseconds.
  st.start_time = h.dwStart;
  st.duration = h.dwLength;
  st.has_format = true;
}

// ---------------------------------------------------------------------------------------------
// Index

void TAviIndexReader::ClearAllIndexes()
{
  for (auto& s : streams) {
    s.indexes.clear();
    s.cur_index = 0;
  }
}

// Each super-index entry names a standard index, whose entries become packets. A missing standard
// index, or a stream left without packets, discards the result for all streams. An entry past the
// end of the file only ends that stream's list, so a file cut short keeps the packets before the
// cut.
void TAviIndexReader::ReadOdmlIndexes()
{
  const std::int64_t file_size = r_.size();
  // Every chunk takes at least its 8-byte header: an index naming more packets than that
  // repeats itself (super-index entries can all name one standard index) and is not trusted.
  const std::int64_t most = file_size / 8;
  // Shared by all streams, since the limit is for the file as a whole.
  std::int64_t total = 0;
  for (auto& st : streams) {
    if (!st.has_super_index || !st.has_format) continue;
    // End of the last packet that had data, used as the base for the indexes below that give none.
    std::int64_t running = movi_start;
    bool dropped = false;
    for (const auto& sup : st.super_index) {
      std::uint8_t h[32] = {};
      if (sup.qwOffset > std::uint64_t(file_size) || !r_.seek(std::int64_t(sup.qwOffset)) ||
          r_.read(h, 32) != 32 || (Le32(h) == 0 && Le32(h + 4) == 0 && Le32(h + 12) == 0)) {
        // A standard index that is not there: this index cannot be trusted as a whole.
        dropped = true;
        break;
      }
      const std::uint32_t dwSize = Le32(h + 4);
      const std::uint8_t bIndexType = h[11];
      // Limited by both the claimed entries and the index's own size: 60 claimed in a dwSize of
      // 424 gives min(480, 400) / 8 = 50.
      const std::int64_t count =
          std::min<std::int64_t>(std::int64_t(Le32(h + 12)) * 8, dwSize >= 24 ? dwSize - 24 : 0) / 8;
      std::uint64_t base = Le64(h + 20);
      if (base == 0 && movi_start > 0 && bIndexType == 0) base = std::uint64_t(running);
      std::uint8_t block[8 * 512];
      bool past_end = false;
      for (std::int64_t done = 0; done < count && !past_end;) {
        const int want = int(std::min<std::int64_t>(count - done, 512));
        const int got = r_.read(block, want * 8) / 8;
        if (got <= 0) break;
        for (int k = 0; k < got; ++k) {
          const std::uint32_t off = Le32(block + 8 * k), dw = Le32(block + 8 * k + 4);
          // The top bit is set for packets that are not key frames; the other 31 bits are the
          // size.
          const std::uint32_t sz = dw & 0x7FFFFFFF;
          const std::uint64_t pos = base + off;
          if (pos > std::uint64_t(file_size)) {
            past_end = true;
            break;
          }
          if (++total > most) {
            ClearAllIndexes();
            return;
          }
          if (sz == 0) {
            st.add_empty_packet(std::int64_t(pos));
            continue;
          }
          if (std::int64_t(pos) + sz > file_size) {
            past_end = true;
            break;
          }
          running = std::int64_t(pos) + sz;
          st.add_packet(std::int64_t(pos), sz, (dw & 0x80000000u) == 0);
        }
        done += got;
        if (got < want) break;
      }
      if (past_end) break;
    }
    if (dropped || st.indexes.empty()) {
      ClearAllIndexes();
      return;
    }
  }
}

// Adds the idx1 entries as packets, repairing a broken one from the chunk that follows the last
// good packet. Each entry gets one repair; if the result is still bad, all indexes are cleared and
// BuildIndex scans the movi data instead.
void TAviIndexReader::ReadIdx1()
{
  const std::int64_t file_size = r_.size();
  bool absolute = false;
  int last_stream = -1;
  std::size_t last_entry = 0;
  const std::size_t count = idx1_.size() / 16;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = idx1_.data() + 16 * i;
    std::uint32_t ckid = Le32(e), flags = Le32(e + 4), off = Le32(e + 8), len = Le32(e + 12);
    bool repaired = false;
    // Runs once for a good or skipped entry. A repaired entry goes round again, so the values read
    // from the file pass the same checks as those from the index.
    for (;;) {
      bool repair = false;
      if (flags & 0x100) break;
      if (ckid == FCC("rec ") || ckid == FCC("LIST")) break;
      const int sn = StreamNumber(ckid);
      if (sn == -2) {
        // Garbage before the first good entry: there is no packet to repair from. Nothing has been
        // added yet, so returning leads to the scan.
        if (last_stream < 0) return;
        if (repaired) {
          ClearAllIndexes();
          return;
        }
        repair = true;
      } else if (sn < 0) {
        break;
      } else {
        // Offsets may count from the start of the file or from the "movi" code. Until a first
        // packet is accepted, each candidate is tested by reading at its bare offset: if the same
        // id and length stand there, offsets are absolute.
        if (last_stream < 0) {
          std::uint32_t id = 0, sz = 0;
          absolute = r_.seek(off) && r_.le32(id) && r_.le32(sz) && id == ckid && sz == len;
        }
        // The 8 steps over the chunk header to the payload. With movi_list at 2000, a relative
        // offset of 4 gives a header at 2004 and a payload at 2012.
        const std::int64_t pos = std::int64_t(off) + (absolute ? 0 : movi_list) + 8;
        if (pos < movi_start + 8 || len > 0x7FFFFFFF || pos + std::int64_t(len) > file_size) {
          if (last_stream < 0) break; // nothing to repair it from
          if (repaired) {
            ClearAllIndexes();
            return;
          }
          repair = true;
        } else {
          streams[std::size_t(sn)].add_packet(pos, len, (flags & 0x10) != 0);
          last_stream = sn;
          last_entry = streams[std::size_t(sn)].indexes.size() - 1;
          break;
        }
      }
      if (!repair) break;
      // The chunk right after the last good packet takes the broken entry's place.
      const TAviIndexEntry& last = streams[std::size_t(last_stream)].indexes[last_entry];
      // The size is rounded up to even here: a packet at 5000 with 101 bytes is followed by a
      // chunk header at 5102.
      const std::int64_t at = last.file_ofs + last.size + (last.size & 1);
      if (!r_.seek(at) || !r_.le32(ckid) || !r_.le32(len)) {
        ClearAllIndexes();
        return;
      }
      // Put back into the form the entry would have had, since the next round adds movi_list again
      // when offsets are relative.
      off = std::uint32_t(at - (absolute ? 0 : movi_list));
      // A chunk header does not say whether the frame is a key frame; a repaired entry is entered
      // as one.
      flags = 0x10;
      repaired = true;
    }
  }
}

// Builds the index from the chunk headers alone. LIST and RIFF headers are stepped into, index and
// junk chunks jumped over, and the zero fill of an unfinished file ends the scan.
void TAviIndexReader::ScanMovi()
{
  if (movi_start <= 0) return;
  // With OpenDML, packets go on in later RIFF parts, so the end of the first movi list is not the
  // end of the data.
  std::int64_t end = is_odml || movi_end <= 0 ? r_.size() : movi_end;
  r_.seek(movi_start);
  std::uint32_t id = 0, size = 0;
  while (!r_.eof() && r_.tell() < end) {
    const std::int64_t at = r_.tell();
    if (!r_.le32(id)) break;
    if (id == FCC("JUNK") || id == FCC("idx1") || (id & 0xFFFF) == MakeFourCC('i', 'x', 0, 0)) {
      if (!r_.le32(size)) break;
      r_.skip(std::int64_t(size) + (size & 1));
      continue;
    }
    if (id == FCC("LIST")) {
      r_.skip(4);
      continue;
    }
    if (id == FCC("RIFF")) {
      r_.skip(8);
      continue;
    }
    if (id == FCC("rec ") || id == FCC("movi")) continue;
    if (!r_.le32(size)) break;
    if (id == 0 && size == 0) {
      truncated = true;
      break;
    }
    const int sn = StreamNumber(id);
    if (sn >= 0) {
      const std::int64_t pos = r_.tell();
      if (pos + std::int64_t(size & 0x7FFFFFFF) > r_.size()) {
        // Torn off by the end of the file: half a frame is no frame.
        truncated = true;
        break;
      }
      // A chunk that crosses the end of the movi list, but not of the file, is cut at the list's
      // end.
      const std::uint32_t sz =
          std::uint32_t(std::max<std::int64_t>(std::min<std::int64_t>(size & 0x7FFFFFFF, end - pos), 0));
      streams[std::size_t(sn)].add_packet(pos, sz, (size & 0x80000000u) == 0);
      r_.seek(pos + sz + (sz & 1));
    } else {
      // Not a known stream's chunk: try again four bytes further on, so that damaged data is
      // searched for the next valid id.
      r_.seek(at + 4);
    }
  }
}

// Scales the header's lengths to the packets found, with the first video stream as the measure, or
// the last stream if there is no video. If 100 s are claimed and 1000 packets at 1/25 make 40 s,
// the ratio is 2.5 and a length of 2500 becomes 1000. It has to run before ComputeTiming, while
// time bases are still the header's and dwLength has not yet been compared.
void TAviIndexReader::CorrectTruncation()
{
  const TAviStream* ref = nullptr;
  for (const auto& s : streams)
    if (s.media == EAviMedia::Video && s.has_format) {
      ref = &s;
      break;
    }
  if (!ref && !streams.empty()) ref = &streams.back();
  if (!ref || ref->indexes.empty() || duration <= 0) return;
  const std::int64_t real =
      av_rescale_q(std::int64_t(ref->indexes.size()), ref->time_base, AVRational{1, AV_TIME_BASE});
  if (real <= 0) return;
  const double ratio = double(duration) / double(real);
  auto clock = [](std::int64_t us) {
    const std::int64_t ms = us / 1000;
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return std::string(b);
  };
  const std::int64_t corrected = std::llround(double(duration) / ratio);
  if (log_ctx_)
    AvLogFormat(log_ctx_, AV_LOG_ERROR, "truncated AVI. Expected size %d <%s>, real %d <%s>\r\n",
                {movi_end, clock(duration), r_.size(), clock(corrected)});
  duration = corrected;
  for (auto& s : streams) {
    // A scaled length close to the packet count is taken to be that count: 5000 / 2.5 = 2000 with
    // 1990 packets becomes 1990. ComputeTiming compares dwLength with the count exactly, and a
    // near miss would switch an audio stream to byte timing.
    const double n = double(s.indexes.size());
    const double q = n > 0 ? double(s.strh.dwLength) / ratio / n : 0;
    if (q >= 0.9 && q <= 1.1)
      s.strh.dwLength = std::uint32_t(s.indexes.size());
    else
      s.strh.dwLength = std::uint32_t(std::clamp(double(s.strh.dwLength) / ratio, 0.0, double(UINT32_MAX)));
    const double d = double(s.duration) / ratio;
    s.duration = std::abs(d - n) < 20 ? std::int64_t(s.indexes.size()) : std::llround(d);
  }
}

// Gives each packet its time and returns the stream's duration in microseconds. Times come from
// counting packets, or for audio from counting the bytes before each packet, which needs a byte
// rate or block size from the format.
std::int64_t TAviIndexReader::ComputeTiming(TAviStream& st)
{
  st.pts_offset = 0;
  if (st.media == EAviMedia::Subtitle && st.indexes.size() == 1 && st.indexes[0].size > 0 &&
      st.indexes[0].size <= kMaxChunkCopy) {
    // One GAB2 chunk holds every subtitle of the stream: one packet per subtitle.
    const TAviIndexEntry chunk = st.indexes[0];
    std::vector<std::uint8_t> bytes(chunk.size);
    std::unique_ptr<TSubtitleFrameList> list;
    if (r_.seek(chunk.file_ofs) && r_.read(bytes.data(), int(bytes.size())) == int(bytes.size()) &&
        ParseGab2SubtitlePacket(bytes.data(), int(bytes.size()), list) && list) {
      st.stt = std::move(list);
      st.time_base = {1, 1000};
      st.indexes.clear();
      for (int k = 0; k < st.stt->Count(); ++k) {
        const TAbstractSubtitleFrame* f = st.stt->frame(k);
        TAviIndexEntry e;
        e.dts = f->FromMs;
        e.scaled_dts = f->FromMs * 1000;
        e.stream_id = std::uint8_t(st.id);
        e.keyframe = true;
        // The entry refers to its subtitle by position in stt, so that list must stay unchanged as
        // long as the index is used.
        e.subtitle = k;
        st.indexes.push_back(e);
        st.duration = std::max(st.duration, f->FromMs + f->DurationMs);
      }
      return av_rescale_q(st.duration, st.time_base, AVRational{1, AV_TIME_BASE});
    }
  }
  const bool wfeh = st.media == EAviMedia::Audio && st.has_format;
  const std::int64_t n = std::int64_t(st.indexes.size());
  bool byte_timing = false;
  if (wfeh && st.wFormatTag > 50) {
    // Whole chunks of zero bytes ahead of the first frame carry no audio.
    std::uint8_t buf[4096];
    for (auto& e : st.indexes) {
      if (e.empty || e.size == 0) continue;
      bool zero = true;
      r_.seek(e.file_ofs);
      for (std::uint32_t done = 0; done < e.size && zero;) {
        const int k = r_.read(buf, int(std::min<std::uint32_t>(sizeof buf, e.size - done)));
        if (k <= 0) break;
        zero = std::all_of(buf, buf + k, [](std::uint8_t b) { return b == 0; });
        done += std::uint32_t(k);
      }
      if (!zero) break;
      // The chunk is only marked: it stays in the list and its bytes still count, so the audio
      // after it does not move forward in time.
      e.empty = true;
    }
    switch (st.codec_id) {
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      // A block size that is a multiple of 576, such as 1152, is taken to mean one frame per
      // packet, so packets are counted. A block size of 1 leads to byte timing.
      byte_timing = st.nBlockAlign % 576 != 0;
      break;
    case AV_CODEC_ID_AAC:
      byte_timing = st.nBlockAlign % 1024 != 0;
      break;
    case AV_CODEC_ID_AC3:
      byte_timing = true;
      break;
    case AV_CODEC_ID_MP1:
      byte_timing = st.nBlockAlign % 384 != 0;
      break;
    default:
      break;
    }
  } else if (wfeh) {
    const int c = st.codec_id;
    byte_timing = (c >= AV_CODEC_ID_PCM_S16LE && c <= AV_CODEC_ID_PCM_U32BE) || c == AV_CODEC_ID_PCM_U24LE ||
                  c == AV_CODEC_ID_PCM_U24BE || c == AV_CODEC_ID_PCM_S24DAUD ||
                  c == AV_CODEC_ID_PCM_S16LE_PLANAR || c == AV_CODEC_ID_PCM_DVD ||
                  c == AV_CODEC_ID_PCM_F32BE || c == AV_CODEC_ID_PCM_F32LE || c == AV_CODEC_ID_PCM_F64BE ||
                  c == AV_CODEC_ID_PCM_F64LE || c == AV_CODEC_ID_PCM_BLURAY || c == AV_CODEC_ID_PCM_U8;
  }
  if (!byte_timing) {
    // When the header's length equals the number of packets, its unit is the packet and counting
    // stands. Otherwise other media take their duration from the count, while audio goes over to
    // bytes.
    if (std::int64_t(st.strh.dwLength) == n || std::int64_t(st.strh.dwLength) == n + st.pts_offset) {
    } else if (st.pts_offset != 0 || !wfeh) {
      st.duration = n + st.pts_offset;
    } else {
      byte_timing = true;
    }
  }
  // Without a byte rate or block size there is nothing to divide by, so packets are counted after
  // all.
  if (byte_timing && st.nAvgBytesPerSec == 0 && st.nBlockAlign == 0) byte_timing = false;
  st.byte_timing = byte_timing;
  if (byte_timing) {
    std::int64_t bytes = 0;
    if (st.nAvgBytesPerSec > 0) {
      // One tick per byte: at 176400 bytes a second, a packet with 88200 bytes before it starts at
      // 0.5 s. The start time is reset because the header's value was in the old unit.
      st.time_base = {1, int(std::min<std::uint32_t>(st.nAvgBytesPerSec, INT_MAX))};
      st.start_time = 0;
      for (auto& e : st.indexes) {
        e.dts = bytes;
        bytes += e.size;
      }
      st.duration = bytes;
    } else {
      for (auto& e : st.indexes) {
        // The header's time base stays and ticks are whole blocks: with 4-byte blocks, 4096 bytes
        // before a packet give a dts of 1024.
        e.dts = bytes / st.nBlockAlign;
        bytes += e.size;
      }
      st.duration = bytes / st.nBlockAlign;
    }
  } else {
    for (auto& e : st.indexes)
      e.dts += st.pts_offset;
  }
  for (auto& e : st.indexes) {
    // Streams have different time bases, so Merge can compare their packets only in this common
    // unit.
    e.scaled_dts = av_rescale_q(e.dts, st.time_base, AVRational{1, AV_TIME_BASE});
    if (e.size == 0) e.empty = true;
  }
  return av_rescale_q(st.duration, st.time_base, AVRational{1, AV_TIME_BASE});
}

// Repeatedly takes the earliest front packet among the streams. Packets within a stream keep their
// order, and at equal times the lower stream number goes first, as the comparison is strict.
void TAviIndexReader::Merge()
{
  std::size_t total = 0;
  for (auto& s : streams) {
    total += s.indexes.size();
    s.cur_index = 0;
  }
  index.clear();
  index.reserve(total);
  for (;;) {
    TAviStream* best = nullptr;
    for (auto& s : streams)
      if (s.cur_index < s.indexes.size() &&
          (!best || s.indexes[s.cur_index].scaled_dts < best->indexes[best->cur_index].scaled_dts))
        best = &s;
    if (!best) break;
    index.push_back(best->indexes[best->cur_index++]);
  }
  for (auto& s : streams) {
    s.indexes.clear();
    s.indexes.shrink_to_fit();
    s.cur_index = 0;
  }
}

// Needs a successful ReadHeaderLists first. The rest of the file's top level is walked before any
// index is chosen, because an AVIX part after the movi list decides whether idx1 may be used.
void TAviIndexReader::BuildIndex()
{
  while (!r_.eof())
    if (!ReadChunk(false)) break;

  if (is_odml) ReadOdmlIndexes();
  auto count = [this] {
    std::size_t n = 0;
    for (const auto& s : streams)
      n += s.indexes.size();
    return n;
  };
  if (count() == 0 && !is_odml && !idx1_.empty()) ReadIdx1();
  idx1_.clear();
  idx1_.shrink_to_fit();
  if (count() == 0) ScanMovi();
  if (truncated) CorrectTruncation();
  for (auto& s : streams) {
    if (!s.has_format) {
      // A stream without a format cannot be decoded, so its packets are kept out of the merged
      // index.
      s.indexes.clear();
      continue;
    }
    // The longest stream can extend the file's duration but not shorten it. This also supplies the
    // duration when the header's was rejected and left at 0.
    duration = std::max(duration, ComputeTiming(s));
  }
  Merge();
}

} // namespace qv
