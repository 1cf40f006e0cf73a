/*
 * Replays a VOB's video through a decoder buffer and tallies late pictures, overflows and late
 * pack clocks. The parser takes 2048-byte packs in file order and builds time lines, each holding
 * the byte spans its packs deliver and the pictures cut from those bytes. Spans and pictures are
 * placed by one running count of video bytes, which ties arrival times to decoding times. Once the
 * last picture is closed, each time line is replayed by itself into one shared result.
 */
#include "vob_buffer_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv::test {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPack = 2048;

std::uint32_t Be16(const std::uint8_t* p)
{
  return std::uint32_t(p[0]) << 8 | p[1];
}

// Joins a 33-bit 90 kHz stamp from pieces of 3, 15 and 15 bits, dropping the marker bit after
// each.
std::int64_t Stamp(const std::uint8_t* p)
{
  return std::int64_t(p[0] >> 1 & 7) << 30 | std::int64_t(Be16(p + 1) >> 1) << 15 |
         std::int64_t(Be16(p + 3) >> 1);
}

// The pack clock in 27 MHz ticks.
double PackScr(const std::uint8_t* p)
{
  const std::int64_t base = std::int64_t(p[4] >> 3 & 7) << 30 | std::int64_t(p[4] & 3) << 28 |
                            std::int64_t(p[5]) << 20 | std::int64_t(p[6] >> 3) << 15 |
                            std::int64_t(p[6] & 3) << 13 | std::int64_t(p[7]) << 5 | std::int64_t(p[8] >> 3);
  // The extension counts 27 MHz ticks within one base tick: base 2 and extension 5 give 605.
  const int ext = (p[8] & 3) << 7 | p[9] >> 1;
  return double(base) * 300.0 + ext;
}

// Bytes per second.
double MuxRate(const std::uint8_t* p)
{
  // A 22-bit field in units of 50 bytes per second: 25200 means 1,260,000, about 21.4 clock ticks
  // a byte.
  return double(std::uint32_t(p[10]) << 14 | std::uint32_t(p[11]) << 6 | p[12] >> 2) * 50.0;
}

struct PackSpan
{
  std::int64_t es_begin = 0, es_end = 0; // video bytes it carries
  double scr = 0;                        // 27 MHz
  double byte_ticks = 0;                 // 27 MHz ticks per byte
  std::size_t payload_at = 0;            // offset of the video payload in the pack
  double ArrivalOf(std::int64_t g) const
  {
    // The +1 gives the moment the byte is wholly in: with payload_at 23 and 20 ticks a byte, the
    // first video byte arrives 480 ticks after the SCR. g must not lie before es_begin.
    return scr + double(payload_at + std::size_t(g - es_begin) + 1) * byte_ticks;
  }
  double End() const { return ArrivalOf(es_end - 1); }
};

struct StampedPes
{
  std::int64_t es_begin = 0, es_end = 0;
  bool stamped = false, used = false;
  std::int64_t dts = 0;
};

struct Picture
{
  std::int64_t begin = 0, end = 0;
  bool has_picture = false, timed = false;
  std::int64_t dts = 0; // 90 kHz
};

struct Timeline
{
  std::vector<PackSpan> packs;
  std::vector<Picture> pictures;
};

class Parser
{
public:
  std::vector<Timeline> lines;
  std::int64_t buffer_size = 0;

  void Pack(const std::uint8_t* p)
  {
    if (Be16(p) != 0 || p[2] != 1 || p[3] != 0xBA) return;
    const double scr = PackScr(p);
    const int vob = NavVob(p);
    // An equal clock stays on the line. The check comes before the packets are read so that their
    // bytes land on the right line.
    if (lines.empty() || scr < last_scr_ || (vob >= 0 && vob != vob_)) NewLine();
    if (vob >= 0) vob_ = vob;
    last_scr_ = scr;
    const double rate = MuxRate(p);
    std::size_t at = 14 + (p[13] & 7);
    while (at + 6 <= kPack && Be16(p + at) == 0 && p[at + 2] == 1) {
      const std::size_t len = Be16(p + at + 4);
      if (p[at + 3] == 0xE0 && at + 9 <= kPack) Video(p, at, std::min(at + 6 + len, kPack), scr, rate);
      at += 6 + len;
    }
  }

  void Finish() { CloseAu(es_); }

private:
  // Counts video bytes over all time lines and is not reset between them.
  std::int64_t es_ = 0;
  std::uint32_t window_ = 0xFFFFFFFF;
  double last_scr_ = 0;
  int vob_ = -1;
  double period_ = 3600;
  std::int64_t last_dts_ = 0;
  bool have_dts_ = false;
  std::vector<StampedPes> pes_;
  Picture au_;

  // Gives -1 for a pack that is not a navigation pack. The VOB number lies 24 bytes into the data
  // that follow the sub-stream byte at 0x406.
  static int NavVob(const std::uint8_t* p)
  {
    if (p[14] != 0 || p[15] != 0 || p[16] != 1 || p[17] != 0xBB) return -1;
    if (Be16(p + 0x400) != 0 || p[0x402] != 1 || p[0x403] != 0xBF || p[0x406] != 1) return -1;
    return int(Be16(p + 0x41F));
  }

  void NewLine()
  {
    // The open picture must be closed before the new line is added, or it would be filed under the
    // wrong clock.
    CloseAu(es_);
    lines.emplace_back();
    // Keeps a start code from being pieced together from the bytes of two lines.
    window_ = 0xFFFFFFFF;
    have_dts_ = false;
    pes_.clear();
    au_ = Picture{es_, es_};
  }

  void Video(const std::uint8_t* p, std::size_t at, std::size_t end, double scr, double rate)
  {
    const std::uint8_t flags = p[at + 7];
    const std::size_t payload = at + 9 + p[at + 8];
    StampedPes pes{es_, es_ + std::int64_t(end > payload ? end - payload : 0)};
    std::size_t f = at + 9;
    if (flags & 0x80) {
      pes.stamped = true;
      pes.dts = Stamp(p + f);
      f += 5;
      // A lone PTS serves as the decoding time; when a DTS follows, it replaces the PTS.
      if ((flags & 0xC0) == 0xC0) {
        pes.dts = Stamp(p + f);
        f += 5;
      }
    }
    // The flags tell how many optional bytes to skip. This comes before the empty-payload return,
    // so a packet without video can still declare the buffer size.
    if (flags & 0x01)
      Extension(p, f + (flags & 0x20 ? 6 : 0) + (flags & 0x10 ? 3 : 0) + (flags & 0x08 ? 1 : 0) +
                       (flags & 0x04 ? 1 : 0) + (flags & 0x02 ? 2 : 0));
    if (payload >= end) return;
    // Listed before the scan, since a picture starting in this packet looks up its stamp here.
    pes_.push_back(pes);
    if (pes_.size() > 8) pes_.erase(pes_.begin());
    lines.back().packs.push_back({es_, pes.es_end, scr, 27'000'000.0 / rate, payload});
    for (std::size_t i = payload; i < end; ++i, ++es_) {
      window_ = window_ << 8 | p[i];
      // es_ is at the fourth byte of the start code, so es_ - 3 is its first, even when that lay
      // in the packet before.
      if ((window_ & 0xFFFFFF00) == 0x100) StartCode(std::uint8_t(window_), es_ - 3, p, i, end);
    }
  }

  void Extension(const std::uint8_t* p, std::size_t f)
  {
    const std::uint8_t ext = p[f++];
    if (ext & 0x80) f += 16;
    if (ext & 0x40) f += 1 + p[f];
    if (ext & 0x20) f += 2;
    if (!(ext & 0x10)) return;
    const std::uint32_t v = Be16(p + f);
    // The scale bit picks the unit: 0x60E8 has it set and a size of 232, so 232 x 1024 = 237568
    // bytes.
    buffer_size = std::int64_t(v & 0x1FFF) * ((v & 0x2000) ? 1024 : 128);
  }

  void StartCode(std::uint8_t code, std::int64_t at, const std::uint8_t* p, std::size_t i, std::size_t end)
  {
    if (code == 0xB3 && i + 4 < end) period_ = Period(p[i + 4] & 15);
    // Headers belong to the picture after them, so they end a unit only once it has its picture
    // start code: 0xB3, 0xB8, 0x00 in a row form one unit.
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && au_.has_picture) {
      CloseAu(at);
      au_ = Picture{at, at};
    }
    if (code != 0x00 || au_.has_picture) return;
    au_.has_picture = true;
    for (auto& pes : pes_)
      if (at >= pes.es_begin && at < pes.es_end && pes.stamped && !pes.used) {
        pes.used = true;
        au_.dts = pes.dts;
        au_.timed = true;
      }
    // Without a stamp of its own, a picture decodes one frame period after the last: at 25 fps,
    // 90000 is followed by 93600.
    if (!au_.timed && have_dts_) {
      au_.dts = last_dts_ + std::int64_t(period_);
      au_.timed = true;
    }
    if (au_.timed) {
      last_dts_ = au_.dts;
      have_dts_ = true;
    }
  }

  void CloseAu(std::int64_t end)
  {
    au_.end = end;
    // Pictures before a line's first stamp have no time and are dropped; their bytes leave with
    // the next timed picture.
    if (!lines.empty() && au_.has_picture && au_.timed && au_.end > au_.begin)
      lines.back().pictures.push_back(au_);
    au_ = Picture{end, end};
  }

  static double Period(int code)
  {
    static constexpr double kPeriods[] = {3600, 3753.75, 3750, 3600, 3003, 3000, 1800, 1501.5, 1500};
    return code > 0 && code < 9 ? kPeriods[code] : 3600;
  }
};

// Arrival (27 MHz) of the video byte g, and the bytes arrived by moment t.
double ArrivalOf(const std::vector<PackSpan>& packs, std::int64_t g)
{
  // Spans follow each other without gaps, so the first one ending past g holds it.
  auto it = std::upper_bound(packs.begin(), packs.end(), g,
                             [](std::int64_t v, const PackSpan& s) { return v < s.es_end; });
  return it == packs.end() ? 1e300 : it->ArrivalOf(g);
}

std::int64_t ArrivedBy(const std::vector<PackSpan>& packs, double t)
{
  std::int64_t n = packs.empty() ? 0 : packs.front().es_begin;
  for (const auto& s : packs) {
    if (s.scr > t) break;
    // At 20 ticks a byte and payload_at 23, 1000 ticks after the SCR bring 50 bytes, 27 of them
    // video. The clamp handles times within the headers or past the span.
    const auto k = std::int64_t((t - s.scr) / s.byte_ticks) - std::int64_t(s.payload_at);
    n = s.es_begin + std::clamp<std::int64_t>(k, 0, s.es_end - s.es_begin);
  }
  return n;
}

void Replay(const Timeline& line, VideoBufferReplay& r)
{
  std::vector<double> leaves; // when each picture leaves the buffer (27 MHz)
  for (const auto& pic : line.pictures) {
    ++r.pictures;
    const double due = double(pic.dts) * 300.0;
    const double complete = ArrivalOf(line.packs, pic.end - 1);
    // One 27 MHz tick is allowed for rounding. Lateness is rounded up to 90 kHz ticks, so 301
    // clock ticks count as 2.
    if (complete > due + 1.0) {
      ++r.late;
      r.worst_lateness = std::max(r.worst_lateness, std::int64_t((complete - due) / 300.0 + 0.999));
      r.worst_missing = std::max(r.worst_missing, pic.end - ArrivedBy(line.packs, due));
    }
    // A late picture stays until its last byte is in, so no byte is removed before it arrives.
    leaves.push_back(std::max(due, complete));
  }
  std::size_t gone = 0;
  std::int64_t removed = line.packs.empty() ? 0 : line.packs.front().es_begin;
  std::size_t owner = 0;
  for (const auto& s : line.packs) {
    // Occupancy is sampled as each span ends, after the pictures gone by then are removed in
    // stream order.
    while (gone < leaves.size() && leaves[gone] <= s.End())
      removed = line.pictures[gone++].end;
    const std::int64_t held = s.es_end - removed;
    r.peak = std::max(r.peak, held);
    if (r.buffer_size > 0 && held > r.buffer_size) ++r.overflows;
    while (owner < line.pictures.size() && line.pictures[owner].end <= s.es_begin)
      ++owner;
    if (owner < line.pictures.size() && s.scr > double(line.pictures[owner].dts) * 300.0) ++r.packs_past_dts;
  }
}

} // namespace

std::string VideoBufferReplay::Describe() const
{
  char text[400];
  std::snprintf(text, sizeof text,
                "%d pictures in a buffer of %lld bytes: %d late (by up to %lld ticks, %lld bytes missing), "
                "%d overflows, peak %lld bytes, %d packs clocked past their picture's decoding time",
                pictures, (long long)buffer_size, late, (long long)worst_lateness, (long long)worst_missing,
                overflows, (long long)peak, packs_past_dts);
  return text;
}

VideoBufferReplay ReplayVideoBuffer(const std::vector<std::uint8_t>& packs)
{
  Parser parser;
  for (std::size_t at = 0; at + kPack <= packs.size(); at += kPack)
    parser.Pack(packs.data() + at);
  // No later start code ends the last picture, so it must be closed before the replay.
  parser.Finish();
  VideoBufferReplay r;
  r.buffer_size = parser.buffer_size;
  for (const auto& line : parser.lines)
    Replay(line, r);
  r.parsed = r.pictures > 0;
  return r;
}

std::vector<std::uint8_t> ReadTitleVobs(const std::string& videoTs, int titleSet)
{
  std::vector<std::uint8_t> bytes;
  for (int part = 1; part <= 9; ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", titleSet, part);
    std::ifstream in(fs::path(videoTs) / name, std::ios::binary);
    // The first part that cannot be opened ends the set; if that is part 1, the result is empty.
    if (!in) break;
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bytes;
}

void RetimePackClocks(std::vector<std::uint8_t>& packs, double factor, std::int64_t ticks)
{
  for (std::size_t at = 0; at + kPack <= packs.size(); at += kPack) {
    std::uint8_t* p = packs.data() + at;
    if (Be16(p) != 0 || p[2] != 1 || p[3] != 0xBA) continue;
    // Only the SCR changes: factor 1 and ticks 9000 bring each pack 100 ms later against unchanged
    // decoding times.
    const double scr = PackScr(p) * factor + double(ticks) * 300.0;
    const auto base = std::int64_t(scr / 300.0);
    const int ext = int(scr - double(base) * 300.0);
    // The constants ORed in here and below restore the leading 01 bits and the markers between the
    // clock's pieces.
    p[4] = std::uint8_t(0x44 | (base >> 30 & 7) << 3 | (base >> 28 & 3));
    p[5] = std::uint8_t(base >> 20);
    p[6] = std::uint8_t((base >> 15 & 0x1F) << 3 | 4 | (base >> 13 & 3));
    p[7] = std::uint8_t(base >> 5);
    p[8] = std::uint8_t((base & 0x1F) << 3 | 4 | (ext >> 7 & 3));
    p[9] = std::uint8_t((ext & 0x7F) << 1 | 1);
  }
}

} // namespace qv::test
