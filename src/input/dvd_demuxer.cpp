#include "input/dvd_demuxer.h"

#include "foundation/file_cluster.h"
#include "foundation/iso639.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "input/audio_parsers.h"
#include "input/ffmpeg_binding.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSector = 2048;
constexpr std::int64_t kSixteenMinutes = 960'000'000; // microseconds
constexpr int kPacketBudget = 100000;

std::int64_t DaysToMicroseconds(double days)
{
  return static_cast<std::int64_t>(days * 86400.0 * 1'000'000.0);
}

std::uint32_t BE32(const std::uint8_t* p)
{
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::string Language3(const std::string& two)
{
  if (two.size() < 2 || two[0] == ' ' || two[0] == 0) return {};
  PISO639_Table row = Iso639ByCode(two);
  if (!row || row == Iso639Unspecified()) return {};
  return std::string(row->Iso639_2, 3);
}

void SetLanguage(AVStream* st, const std::string& code2)
{
  const std::string code = Language3(code2);
  if (!code.empty()) av_dict_set(&st->metadata, "language", code.c_str(), 0);
}

} // namespace

TLpcmFormat DecodeLpcmHeader(std::uint8_t b)
{
  TLpcmFormat f;
  f.bits = b < 0x40 ? 16 : b < 0x80 ? 20 : b < 0xC0 ? 24 : 32;
  static constexpr int rates[4] = {48000, 96000, 192000, 44100};
  f.sample_rate = rates[(b >> 4) & 3];
  f.channels = (b & 7) + 1;
  const int k = static_cast<std::uint16_t>(std::int64_t(f.bits) * f.sample_rate * f.channels / 1000);
  f.bit_rate = std::int64_t(k) * 1000;
  f.frame_size = k / 48;
  f.frame_bits = (k / 48) * 8;
  return f;
}

TDvdDomain DvdDomainOf(const std::string& file_name, bool menu)
{
  TDvdDomain d;
  d.menu = menu;
  std::string name = file_name;
  // A protocol prefix ("file:") is dropped; a drive letter's colon is not one.
  if (const auto colon = name.find(':', 2); colon != std::string::npos) name = name.substr(colon + 1);
  const fs::path path(name);
  const std::string base = path.filename().string();
  if (base.size() >= 6 && std::isdigit(static_cast<unsigned char>(base[4])) &&
      std::isdigit(static_cast<unsigned char>(base[5])))
    d.title_set = (base[4] - '0') * 10 + (base[5] - '0');
  const fs::path folder = path.parent_path();
  if (d.title_set != 0) {
    d.ifo_path = (folder / DvdIfoName(d.title_set)).string();
  } else {
    d.ifo_path = (folder / "VIDEO_TS.IFO").string();
    d.menu = true;
  }
  // Folders copied from a disc by some tools keep lower-case names.
  std::error_code ec;
  if (!fs::exists(d.ifo_path, ec)) {
    for (const auto& e : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec))
      if (SameTextAscii(e.path().filename().string(), fs::path(d.ifo_path).filename().string())) {
        d.ifo_path = e.path().string();
        break;
      }
  }
  return d;
}

AVRational NearestSmallRatio(double value)
{
  AVRational r{0, 1};
  av_reduce(&r.num, &r.den, std::llround(value * 1'000'000), 1'000'000, 255);
  return r;
}

int ProbeDvdFolder(const AVProbeData* p)
{
  if (!p || !p->filename) return 0;
  fs::path name(p->filename);
  if (!SameTextAscii(name.extension().string(), ".IFO")) name.replace_extension(".IFO");
  std::error_code ec;
  if (!fs::is_regular_file(name, ec)) return 0;
  try {
    TIfo ifo;
    if (ifo.LoadFromFile(name.string()) <= 0 || !ifo.GoodIFO()) return 0;
    for (bool menu : {true, false}) {
      auto cluster = TFileCluster::CreateVobSetReaderCluster(name.string(), menu);
      if (cluster && cluster->Count() > 0) return 100;
    }
  } catch (const std::exception&) {
    return 0;
  }
  return 0;
}

TDvdDemuxer::TDvdDemuxer() = default;
TDvdDemuxer::~TDvdDemuxer() = default;

int TDvdDemuxer::FindNextStartCode(AVIOContext* pb, std::int64_t& budget)
{
  while (budget > 0 && !avio_feof(pb)) {
    const int c = avio_r8(pb);
    if (avio_feof(pb) && c == 0) break;
    --budget;
    const std::uint32_t before = state_;
    state_ = ((state_ << 8) | std::uint32_t(c)) & 0xFFFFFF;
    if (before == 0x000001) return 0x100 + c;
  }
  return -1;
}

std::int64_t TDvdDemuxer::ReadPts(AVIOContext* pb, int first)
{
  if (first < 0) first = avio_r8(pb);
  std::int64_t pts = std::int64_t((first >> 1) & 7) << 30;
  pts |= std::int64_t(avio_rb16(pb) >> 1) << 15;
  pts |= avio_rb16(pb) >> 1;
  return pts;
}

int TDvdDemuxer::ReadPesHeader(AVIOContext* pb, std::int64_t budget, Pes& pes)
{
  for (;;) {
    state_ = 0xFF;
    const int code = FindNextStartCode(pb, budget);
    if (code < 0) return AVERROR_EOF;
    if (code == 0x1BA) {
      avio_skip(pb, 10);
      continue;
    }
    if (code == 0x1BB || code == 0x1BE || code == 0x1BF) {
      avio_skip(pb, avio_rb16(pb));
      continue;
    }
    if (code == 0x1BC) {
      // Program stream map: read through it.
      avio_rb16(pb);
      avio_skip(pb, 2);
      avio_skip(pb, avio_rb16(pb));
      int map = avio_rb16(pb);
      while (map >= 4 && !avio_feof(pb)) {
        avio_skip(pb, 2);
        const int info = avio_rb16(pb);
        avio_skip(pb, info);
        map -= 4 + info;
      }
      avio_rb32(pb);
      continue;
    }
    if (code != 0x1BD && (code < 0x1C0 || code > 0x1EF)) continue;

    pes.pos = avio_tell(pb) - 4;
    int len = avio_rb16(pb);
    pes.pts = pes.dts = AV_NOPTS_VALUE;
    int x = 0;
    for (;;) {
      if (len < 1) break;
      x = avio_r8(pb);
      --len;
      if (x != 0xFF) break;
    }
    if (len < 0 || (x == 0xFF)) continue;
    if ((x & 0xC0) == 0x40) {
      if (len < 2) continue;
      avio_skip(pb, 1);
      x = avio_r8(pb);
      len -= 2;
    }
    if ((x & 0xF0) == 0x20) {
      if (len < 4) continue;
      pes.pts = pes.dts = ReadPts(pb, x);
      len -= 4;
    } else if ((x & 0xF0) == 0x30) {
      if (len < 9) continue;
      pes.pts = ReadPts(pb, x);
      pes.dts = ReadPts(pb, -1);
      len -= 9;
    } else if ((x & 0xC0) == 0x80) {
      if ((x & 0x30) != 0) continue; // scrambled
      if (len < 2) continue;
      const int flags = avio_r8(pb);
      int h = avio_r8(pb);
      len -= 2;
      if (h > len) continue;
      len -= h;
      if ((flags & 0xC0) == 0x80) {
        if (h < 5) continue;
        pes.pts = pes.dts = ReadPts(pb, -1);
        h -= 5;
      } else if ((flags & 0xC0) == 0xC0) {
        if (h < 10) continue;
        pes.pts = ReadPts(pb, -1);
        pes.dts = ReadPts(pb, -1);
        h -= 10;
      }
      avio_skip(pb, h);
    } else if (x != 0x0F) {
      continue;
    }
    if (code == 0x1BD) {
      if (len <= 0) continue;
      pes.id = avio_r8(pb);
      --len;
      if (pes.id >= 0x80 && pes.id <= 0xBF) {
        if (len < 3) continue;
        avio_skip(pb, 3);
        len -= 3;
        // LPCM keeps its three header bytes: the decoder of 20- and 24-bit samples
        // needs them, and 16-bit streams drop them in read_packet.
      }
    } else {
      pes.id = code;
    }
    return len;
  }
}

bool TDvdDemuxer::ReadVobStartTime(AVIOContext* pb, std::int64_t& span, std::int64_t& start)
{
  std::int64_t budget = kSector;
  for (;;) {
    state_ = 0xFF;
    const int code = FindNextStartCode(pb, budget);
    if (code == 0x1BA) {
      avio_skip(pb, 10);
      budget -= 10;
    } else if (code == 0x1BB || code == 0x1BE) {
      const int n = avio_rb16(pb);
      avio_skip(pb, n);
      budget -= 2 + n;
    } else if (code == 0x1BF) {
      const int n = avio_rb16(pb);
      const int sub = avio_r8(pb);
      budget -= 3;
      if (sub == 1 && n >= 53) {
        avio_skip(pb, 44);
        start = avio_rb32(pb);
        const std::int64_t end = avio_rb32(pb);
        if (avio_feof(pb)) return false;
        span = end - start;
        return true;
      }
      avio_skip(pb, n - 1);
      budget -= n - 1;
    } else {
      return false;
    }
    if (budget <= 0) return false;
  }
}

void TDvdDemuxer::AddVobIdRange(int id, std::int64_t from, std::int64_t to, std::int64_t duration,
                                std::int64_t start)
{
  for (auto& v : vobs_)
    if (v.VobId == id) {
      v.FromPos = std::min(v.FromPos, from);
      v.ToPos = std::max(v.ToPos, to);
      return;
    }
  vobs_.push_back({id, from, to, duration, start});
}

std::int64_t TDvdDemuxer::VobTimestampOffset(std::int64_t pos) const
{
  std::int64_t offset = 0;
  for (const auto& v : vobs_) {
    if (v.FromPos <= pos && pos < v.ToPos) offset += frame_ticks_ - v.fvfptm;
    if (v.ToPos < pos) offset += v.duration;
  }
  return offset;
}

bool TDvdDemuxer::ReadSector(AVIOContext* pb, std::int64_t sector, std::array<std::uint8_t, 2048>& out)
{
  if (sector < 0 || avio_seek(pb, sector * kSector, SEEK_SET) < 0) return false;
  return avio_read(pb, out.data(), int(out.size())) == int(out.size());
}

bool TDvdDemuxer::FindFirstAudioPayload(AVIOContext* pb, int index, int id,
                                        std::vector<std::uint8_t>& payload)
{
  const std::int64_t saved = avio_tell(pb);
  std::array<std::uint8_t, 2048> nav{}, data{};
  bool found = false;
  auto is_nav = [&]() { return nav[38] == 0 && nav[39] == 0 && nav[40] == 1 && nav[41] == 0xBF; };
  // The payload of the sector's first PES packet when it belongs to the stream: private
  // streams open theirs with the substream id, MPEG audio has a start code of its own.
  auto take = [&](const std::array<std::uint8_t, 2048>& sector) {
    if (sector[14] != 0 || sector[15] != 0 || sector[16] != 1) return false;
    const int code = 0x100 + sector[17];
    const int h = sector[22];
    if (23 + h >= int(sector.size())) return false;
    const bool mine = id >= 0x100 ? code == id : code == 0x1BD && sector[std::size_t(23 + h)] == id;
    if (!mine) return false;
    payload.assign(sector.begin() + 23 + h, sector.end());
    return true;
  };
  // The DSI's offset to the stream's audio (counted by the stream's place in the attribute
  // table): 0 none, above 0x8000 that many sectors back.
  auto try_vobu = [&](std::int64_t sector) {
    const std::uint16_t o =
        std::uint16_t(nav[1031 + 402 + 2 * (index & 7)] << 8 | nav[1031 + 403 + 2 * (index & 7)]);
    if (o == 0) return false;
    const std::int64_t delta = o > 0x8000 ? -std::int64_t(o & 0x7FFF) : std::int64_t(o);
    return ReadSector(pb, sector + delta, data) && take(data);
  };

  TIfo& ifo = *ifo_;
  TVOBU_Address_Map* map = nullptr;
  if (menu_) {
    if (!ifo.VTS()) map = &ifo.VMGM_VOBU_ADMAP_Table();
  } else {
    map = &ifo.VTS_VOBU_ADMAP_Table();
  }
  if (map && map->Count() > 0) {
    const int first = map->Count() > 1500 ? 1500 : 0;
    for (int k = first; k < map->Count() && k < first + 6 && !found; ++k) {
      const std::int64_t sector = map->GetVOBUStartingSectorWithinVob(k);
      if (!ReadSector(pb, sector, nav) || !is_nav()) break;
      found = try_vobu(sector);
    }
  } else {
    std::int64_t limit;
    if (ifo.VTS())
      limit = std::int64_t(ifo.LastSector()) - ifo.LastIfoSector() - ifo.VMG_TT_SRPT_Sector() - 1;
    else if (ifo.VMG_TT_SRPT_Sector() != 0)
      limit = std::int64_t(ifo.VMG_TT_SRPT_Sector()) - 1;
    else
      limit = std::int64_t(ifo.LastSector()) - ifo.LastIfoSector();
    std::int64_t sector = 0;
    for (int k = 0; sector < limit && k <= 51 && !found; ++k) {
      if (!ReadSector(pb, sector, nav) || !is_nav()) break;
      found = try_vobu(sector);
      sector += std::int64_t(BE32(&nav[1039])) + 1;
    }
  }
  // Authoring tools differ in how they fill the DSI: the stream's first packets near the
  // start of the domain find it too.
  for (std::int64_t sector = 0; !found && sector < 1024 && ReadSector(pb, sector, data); ++sector)
    found = take(data);
  avio_seek(pb, saved, SEEK_SET);
  return found;
}

void TDvdDemuxer::MarkStreams(const TPGC_Table& pgc)
{
  for (int n = 0; n < 8; ++n)
    if (pgc.GetAudioStreamControl(n) & 0xFFFF) {
      audio_marks_[std::size_t(n)] = true;
      audio_numbers_[std::size_t(n)] = pgc.GetAscSubStreamNumber(n);
    }
  const bool wide = ifo_->VTS_VOBS_Attributes().AspectRatio() == 3;
  for (int n = 0; n < 32; ++n)
    if (const std::uint32_t c = pgc.GetSubStreamControl(n); c != 0) {
      sub_marks_[std::size_t(n)] = true;
      // The number the sub-pictures are muxed under for the title's picture shape.
      sub_numbers_[std::size_t(n)] = int(wide && !menu_ ? (c >> 16) & 0x1F : (c >> 24) & 0x1F);
    }
}

void TDvdDemuxer::ScanMenus()
{
  TMenu_Program_Chain_Table& table = ifo_->VTS() ? ifo_->VTSM_PGCI_UT_Table() : ifo_->VMGM_PGCI_UT_Table();
  for (int i = 0; i < table.PGC_Tables_Count(); ++i)
    if (TPGC_Table* pgc = table.GetPGC_Tables(i)) {
      MarkStreams(*pgc);
      duration_ += TimeCodePlayingUs(DaysToMicroseconds(pgc->PlaybackTimeAsTime()), ifo_->IsPalIfo());
    }
  expected_duration_ = duration_;
}

void TDvdDemuxer::ScanTitles(AVIOContext* pb, std::int64_t vob_set_size)
{
  TTitle_Program_Chain_Table& table = ifo_->VTS_PGCI_Table();
  std::int64_t longest = -1;
  std::int64_t present = 0; // the same sum over the cells the VOB files hold
  for (int i = 0; i < table.PGCCount(); ++i) {
    TPGC_Table* pgc = table.GetVTS_PGC(i);
    if (!pgc) continue;
    const std::int64_t t = TimeCodePlayingUs(DaysToMicroseconds(pgc->PlaybackTimeAsTime()), ifo_->IsPalIfo());
    if (t > longest) {
      longest = t;
      for (int c = 0; c < 16; ++c)
        palette_[std::size_t(c)] = pgc->GetCLUTAsRGBA(c);
    }
    std::int64_t held = 0;
    for (int c = 0; c < pgc->NumberOfCells(); ++c)
      if ((std::int64_t(pgc->GetCpiLastVOBUEndSector(c)) + 1) * kSector <= vob_set_size)
        held += TimeCodePlayingUs(pgc->CellPlaybackTimeAsAVTimeStamp(c), ifo_->IsPalIfo());
      else
        incomplete_ = true;
    held = std::min(held, t);
    if (t < kSixteenMinutes)
      duration_ += t;
    else
      duration_ = std::max(duration_, t);
    if (held < kSixteenMinutes)
      present += held;
    else
      present = std::max(present, held);
  }
  const std::int64_t rough = DaysToMicroseconds(ifo_->RoughtDuration());
  duration_ = std::max(duration_, rough);
  expected_duration_ = duration_;
  if (incomplete_) duration_ = present;

  for (int i = 0; i < table.PGCCount(); ++i) {
    TPGC_Table* pgc = table.GetVTS_PGC(i);
    if (!pgc) continue;
    MarkStreams(*pgc);
    for (int c = 0; c < pgc->NumberOfCells(); ++c) {
      const int id = pgc->GetCpoVobID(c);
      const std::int64_t from = std::int64_t(pgc->GetCpiFirstVOBUStartSector(c)) * kSector;
      const std::int64_t to = (std::int64_t(pgc->GetCpiLastVOBUEndSector(c)) + 1) * kSector;
      if (std::any_of(vobs_.begin(), vobs_.end(), [id](const TVobIdDuration& v) { return v.VobId == id; })) {
        AddVobIdRange(id, from, to, 0, 0);
        continue;
      }
      if (from >= vob_set_size || avio_seek(pb, from, SEEK_SET) < 0) continue;
      std::int64_t span = 0, start = 0;
      if (ReadVobStartTime(pb, span, start)) AddVobIdRange(id, from, to, span + frame_ticks_, start);
    }
  }
  avio_seek(pb, 0, SEEK_SET);
}

void TDvdDemuxer::AddAudioStreams(AVFormatContext* s, const TIFOVideoAttributes& a)
{
  AVIOContext* pb = s->pb;
  const int count = std::min<int>(a.NumberOfAudioStreams(), 8);
  for (int i = 0; i < count; ++i) {
    if (!audio_marks_[std::size_t(i)]) continue;
    const int number = audio_numbers_[std::size_t(i)];
    AVCodecID codec;
    int id;
    switch (a.GetAudioCodingMode(i)) {
    case 0:
      codec = AV_CODEC_ID_AC3;
      id = 0x80 + number;
      break;
    case 2:
    case 3:
      codec = AV_CODEC_ID_MP2;
      id = 0x1C0 + number;
      break;
    case 4:
      // 16-bit samples are plain big-endian words; 20 and 24 bits come in DVD groups.
      codec = a.AudioQuantization(i) == 0 ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_DVD;
      id = 0xA0 + number;
      break;
    case 6:
      codec = AV_CODEC_ID_DTS;
      id = 0x88 + number;
      break;
    default:
      continue;
    }
    std::vector<std::uint8_t> payload;
    if (!FindFirstAudioPayload(pb, i, id, payload) || payload.size() < 8) continue;
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return;
    st->id = id;
    st->time_base = {1, 90000};
    st->pts_wrap_bits = 33;
    AVCodecParameters* p = st->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = codec;
    p->sample_rate = a.GetAudioSampleRate(i) != 0 ? 96000 : 48000;
    av_channel_layout_default(&p->ch_layout, int(a.GetAudioChannelcount(i)));
    SetLanguage(st, a.GetAudioLanguage(i));

    // Private streams: the substream id, a frame count and the first access unit pointer.
    const std::size_t pointer = std::size_t(payload[2] << 8 | payload[3]);
    const std::size_t frame = id >= 0x100 ? 0 : 3 + (pointer == 0 ? 1 : pointer);
    switch (codec) {
    case AV_CODEC_ID_AC3: {
      TAc3Header h;
      if (frame + 8 <= payload.size() && ParseAc3HeaderBytes(h, &payload[frame]) && h.valid) {
        p->sample_rate = h.sample_rate;
        p->bit_rate = h.bit_rate;
        p->frame_size = h.samples;
        av_channel_layout_uninit(&p->ch_layout);
        av_channel_layout_default(&p->ch_layout, h.channels);
      } else {
        p->bit_rate = p->ch_layout.nb_channels == 6 ? 448000 : 192000;
      }
      break;
    }
    case AV_CODEC_ID_MP2:
      p->bit_rate = 192000;
      break;
    case AV_CODEC_ID_DTS: {
      Tdts_hdr h;
      // Only the bytes copied from the sector are parsed.
      const int avail = frame < payload.size() ? int(payload.size() - frame) : 0;
      if (avail > 13 && ParseDtsHeader(&payload[frame], avail, h) && h.hdr_valid) {
        p->sample_rate = int(h.sample_rate);
        p->bit_rate = h.bit_rate;
        p->frame_size = h.frame_size;
        av_channel_layout_uninit(&p->ch_layout);
        av_channel_layout_default(&p->ch_layout, h.channel_count);
      } else {
        p->bit_rate = 768000;
        p->frame_size = 1006;
      }
      break;
    }
    default: {
      // The LPCM header's sixth byte; the IFO's attributes say how wide the samples are.
      const TLpcmFormat f = DecodeLpcmHeader(payload[5]);
      static constexpr int bits[4] = {16, 20, 24, 24};
      const int width = bits[a.AudioQuantization(i) & 3];
      p->sample_rate = f.sample_rate;
      av_channel_layout_uninit(&p->ch_layout);
      av_channel_layout_default(&p->ch_layout, f.channels);
      p->bits_per_coded_sample = width;
      p->bits_per_raw_sample = width;
      p->bit_rate = std::int64_t(width) * f.sample_rate * f.channels;
      p->block_align = width * f.channels / 8;
      break;
    }
    }
    // What the decoder will give, as a stream-info probe would have found out.
    if (codec == AV_CODEC_ID_PCM_S16BE) {
      p->format = AV_SAMPLE_FMT_S16;
    } else if (codec == AV_CODEC_ID_PCM_DVD) {
      p->format = p->bits_per_raw_sample > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    } else if (const AVCodec* dec = avcodec_find_decoder(codec); dec && dec->sample_fmts) {
      p->format = dec->sample_fmts[0];
    }
  }
}

void TDvdDemuxer::AddSubpictureStreams(AVFormatContext* s, const TIFOVideoAttributes& a)
{
  const int count = std::min<int>(a.NumberOfsubpicStreams(), 32);
  for (int i = 0; i < count && s->nb_streams < 48; ++i) {
    if (!sub_marks_[std::size_t(i)]) continue;
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return;
    st->id = 0x20 + sub_numbers_[std::size_t(i)];
    st->time_base = {1, 90000};
    st->pts_wrap_bits = 33;
    AVCodecParameters* p = st->codecpar;
    p->codec_type = AVMEDIA_TYPE_SUBTITLE;
    p->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    p->width = 720;
    p->height = ifo_->IsPal() ? 576 : 480;
    SetLanguage(st, a.GetSubLanguage(i));
  }
}

int TDvdDemuxer::read_header(AVFormatContext* s, void* opaque)
{
  if (!s || !s->pb || !s->url) return AVERROR(EINVAL);
  const bool want_menu = opaque && *static_cast<bool*>(opaque);
  const TDvdDomain domain = DvdDomainOf(s->url, want_menu);
  menu_ = domain.menu;
  title_set_ = domain.title_set;
  ifo_path_ = domain.ifo_path;
  ifo_ = std::make_unique<TIfo>();
  try {
    if (ifo_->LoadFromFile(ifo_path_) <= 0 || !ifo_->GoodIFO()) {
      ifo_.reset();
      return -1;
    }
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Cannot read \"%s\": %s", {ifo_path_, std::string(e.what())});
    ifo_.reset();
    return -1;
  }
  const TIFOVideoAttributes& a = menu_ ? ifo_->VMG_VOBS_Attributes() : ifo_->VTS_VOBS_Attributes();
  const int width = a.Width();
  if (width != 352 && width != 720 && width != 704) {
    ifo_.reset();
    return -2;
  }
  const int height = a.Height();

  AVStream* v = avformat_new_stream(s, nullptr);
  if (!v) return AVERROR(ENOMEM);
  v->id = 0x1E0;
  v->time_base = {1, 90000};
  v->pts_wrap_bits = 33;
  v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
  v->codecpar->width = width;
  v->codecpar->height = height;
  // DVD-Video pictures are always 4:2:0; no stream-info probe runs over own readers.
  v->codecpar->format = AV_PIX_FMT_YUV420P;
  double sar = double(height) / width;
  if (a.AspectRatio() == 0)
    sar = double(height) * 4 / (double(width) * 3);
  else if (a.AspectRatio() == 3)
    sar = double(height) * 16 / (double(width) * 9);
  v->codecpar->sample_aspect_ratio = v->sample_aspect_ratio = NearestSmallRatio(sar);
  if (ifo_->IsPal()) {
    frame_ticks_ = 3600;
    codec_time_base_ = {1, 25};
    v->r_frame_rate = v->avg_frame_rate = {25, 1};
  } else {
    frame_ticks_ = 3003;
    codec_time_base_ = {1001, 30000};
    v->r_frame_rate = v->avg_frame_rate = {30000, 1001};
  }

  const std::int64_t vob_set_size = avio_size(s->pb);
  duration_ = 0;
  if (menu_)
    ScanMenus();
  else
    ScanTitles(s->pb, vob_set_size);
  s->duration = duration_;
  AddAudioStreams(s, a);
  AddSubpictureStreams(s, a);
  // The time line puts the first picture one frame in (its decoding time is then 0). No
  // stream-info probe runs over this reader to find that start, and a start left unknown
  // counts as 0, which would move every stream a frame later than the first picture.
  for (unsigned i = 0; i < s->nb_streams; ++i)
    s->streams[i]->start_time = frame_ticks_;
  s->start_time = av_rescale(frame_ticks_, AV_TIME_BASE, 90000);
  avio_seek(s->pb, 0, SEEK_SET);
  return 0;
}

int TDvdDemuxer::read_packet(AVFormatContext* s, AVPacket* pkt)
{
  AVIOContext* pb = s->pb;
  for (;;) {
    Pes pes;
    const int len = ReadPesHeader(pb, kPacketBudget, pes);
    if (len < 0) return avio_feof(pb) ? AVERROR_EOF : AVERROR_INVALIDDATA;
    const std::int64_t offset = VobTimestampOffset(pes.pos);
    if (pes.pts != AV_NOPTS_VALUE) pes.pts += offset;
    if (pes.dts != AV_NOPTS_VALUE) pes.dts += offset;

    AVStream* st = nullptr;
    bool key = false;
    if (pes.id == 0x1E0) {
      st = s->streams[0];
      if (pes.pts != AV_NOPTS_VALUE && pes.pos != 0) {
        av_add_index_entry(st, pes.pos, pes.pts, 0, 0, AVINDEX_KEYFRAME);
        key = true;
      }
    } else {
      for (unsigned i = 1; i < s->nb_streams; ++i)
        if (s->streams[i]->id == pes.id) {
          st = s->streams[i];
          break;
        }
      if (st && pes.dts != AV_NOPTS_VALUE) {
        av_add_index_entry(st, pes.pos, pes.pts, len, 0, AVINDEX_KEYFRAME);
        key = true;
      }
    }
    if (!st || st->discard >= AVDISCARD_ALL) {
      avio_skip(pb, len);
      continue;
    }
    int size = len;
    // 16-bit LPCM samples follow the three LPCM header bytes.
    const bool plain_lpcm = st->codecpar->codec_id == AV_CODEC_ID_PCM_S16BE;
    if (plain_lpcm) {
      if (size < 3) {
        avio_skip(pb, size);
        continue;
      }
      avio_skip(pb, 3);
      size -= 3;
    }
    const int r = av_new_packet(pkt, size);
    if (r < 0) return r;
    const int got = avio_read(pb, pkt->data, size);
    if (got != size) {
      // A payload cut short is damage (a truncated VOB), not the end of the title.
      av_packet_unref(pkt);
      LogAddFmt(LK_ERROR, "DVD source \"%s\": packet at byte %d is cut short (%d of %d bytes)",
                {ifo_path_, pes.pos, std::max(got, 0), size});
      return AVERROR(EIO);
    }
    pkt->pts = pes.pts;
    pkt->dts = pes.dts;
    pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    pkt->stream_index = st->index;
    pkt->pos = pes.pos;
    return 0;
  }
}

std::int64_t TDvdDemuxer::read_timestamp(AVFormatContext* s, std::int64_t& pos, std::int64_t limit)
{
  AVIOContext* pb = s->pb;
  if (avio_seek(pb, pos, SEEK_SET) < 0) return AV_NOPTS_VALUE;
  const std::int64_t budget = limit - pos;
  for (;;) {
    Pes pes;
    const int len = ReadPesHeader(pb, budget, pes);
    if (len < 0 || pes.pos >= limit) return AV_NOPTS_VALUE;
    if (pes.id == 0x1E0 && pes.dts != AV_NOPTS_VALUE) {
      pos = pes.pos;
      return pes.dts + VobTimestampOffset(pes.pos);
    }
    avio_skip(pb, len);
  }
}

int TDvdDemuxer::read_seek(AVFormatContext* s, int /*stream_index*/, std::int64_t ts, int flags)
{
  AVIOContext* pb = s->pb;
  if (flags & AVSEEK_FLAG_BYTE) return avio_seek(pb, std::max<std::int64_t>(ts, 0), SEEK_SET) < 0 ? -1 : 0;
  const std::int64_t target = av_rescale(ts, 90000, AV_TIME_BASE);
  const std::int64_t size = avio_size(pb);
  if (size <= 0) return -1;
  // Bisection over sectors for the last video packet that starts at or before the time.
  std::int64_t lo = 0, hi = size / kSector, best = 0;
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    std::int64_t pos = mid * kSector;
    const std::int64_t t = read_timestamp(s, pos, size);
    if (t == AV_NOPTS_VALUE || t > target) {
      hi = mid - 1;
    } else {
      best = pos;
      lo = mid + 1;
    }
  }
  return avio_seek(pb, best, SEEK_SET) < 0 ? -1 : 0;
}

void TDvdDemuxer::FillPalette(TSub_Palette& palette) const
{
  palette.clear();
  if (menu_ || !ifo_) return;
  std::array<std::uint8_t, 64> rgba{};
  for (std::size_t c = 0; c < 16; ++c) {
    rgba[4 * c] = std::uint8_t(palette_[c]);
    rgba[4 * c + 1] = std::uint8_t(palette_[c] >> 8);
    rgba[4 * c + 2] = std::uint8_t(palette_[c] >> 16);
    rgba[4 * c + 3] = 0xFF; // the IFO holds no transparency
  }
  palette.load_RGBA(rgba.data());
}

void RegisterDvdDemuxer()
{
  static const TOwnInputFormat format{kDvdFormatName, "IFO/BUP (from DVD source)", nullptr, &ProbeDvdFolder,
                                      [] { return std::make_unique<TDvdDemuxer>(); }};
  RegisterInputFormat(&format, true);
}

} // namespace qv
