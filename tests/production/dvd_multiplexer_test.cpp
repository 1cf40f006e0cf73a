// The multiplexer fed with streams encoded by ffmpeg: the VOB it writes is checked sector by
// sector, its navigation packs through libdvdread and its content through ffmpeg's decoders.
#include "foundation/file_cluster.h"
#include "platform/folder_handle.h"
#include "production/dvd_multiplexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" {
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string Shell(const std::string& command)
{
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run " + command;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p))
    out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) out += "\n[exit " + std::to_string(rc) + "]";
  return out;
}

fs::path FixtureDir()
{
  fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "mux_fixtures";
  fs::create_directories(dir);
  return dir;
}

// A folder of this test process's own: test cases run side by side in separate processes.
fs::path ProcessDir(const std::string& name)
{
  fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "mux_out" / (name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Makes a fixture file once: built in a private folder, then moved into place in one step.
void MakeOnce(const fs::path& target, const std::function<void(const fs::path& work)>& build)
{
  if (fs::exists(target)) return;
  fs::path work = ProcessDir("fixture");
  build(work);
  std::error_code ec;
  if (fs::exists(work / target.filename())) fs::rename(work / target.filename(), target, ec);
  fs::remove_all(work);
}

// Six seconds of PAL MPEG-2 video (GOPs of 12, closed) with AC-3, MP2, 16-bit PCM and DTS.
const fs::path& Source()
{
  static const fs::path path = [] {
    fs::path p = FixtureDir() / "source.nut";
    MakeOnce(p, [](const fs::path& work) {
      std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 ";
      for (int f : {440, 660, 880, 330})
        cmd += "-f lavfi -i sine=frequency=" + std::to_string(f) + ":sample_rate=48000 ";
      cmd += "-t 6 -map 0 -map 1 -map 2 -map 3 -map 4 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -flags +cgop "
             "-sc_threshold 1000000000 -c:a:0 ac3 -c:a:1 mp2 -c:a:2 pcm_s16be -c:a:3 dca -strict -2 -ac 2 "
             "-f nut " +
             (work / "source.nut").string();
      std::string out = Shell(cmd);
      if (!fs::exists(work / "source.nut")) ADD_FAILURE() << out;
    });
    return p;
  }();
  return path;
}

// Two sub-picture units made by spumux over a small program stream.
const std::vector<Bytes>& SubpictureUnits()
{
  static const std::vector<Bytes> units = [] {
    std::vector<Bytes> result;
    fs::path dir = FixtureDir();
    fs::path muxed = dir / "withsub.mpg";
    MakeOnce(muxed, [](const fs::path& work) {
      Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black@0.0:s=720x576,format=rgba,"
            "drawbox=x=100:y=400:w=300:h=60:color=white@1.0:t=fill\" -frames:v 1 " +
            (work / "sub.png").string());
      Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -t 4 -c:v mpeg2video -f "
            "dvd " +
            (work / "base.mpg").string());
      std::ofstream(work / "sub.xml") << "<subpictures><stream>"
                                         "<spu start=\"00:00:00.50\" end=\"00:00:02.00\" image=\"sub.png\"/>"
                                         "<spu start=\"00:00:02.50\" end=\"00:00:03.50\" image=\"sub.png\"/>"
                                         "</stream></subpictures>";
      std::string out = Shell("cd " + work.string() + " && spumux -s 0 sub.xml < base.mpg > withsub.mpg");
      if (!fs::exists(work / "withsub.mpg") || fs::file_size(work / "withsub.mpg") == 0) ADD_FAILURE() << out;
    });
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, muxed.c_str(), nullptr, nullptr) < 0) return result;
    avformat_find_stream_info(fmt, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      if (fmt->streams[pkt->stream_index]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE)
        result.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return result;
  }();
  return units;
}

int PictureType(const std::uint8_t* d, int size)
{
  for (int i = 0; i + 5 < size; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0) return (d[i + 5] >> 3) & 7;
  return 0;
}

struct Feed
{
  std::vector<TMuxStream> streams;
  std::vector<TEncodedPacket> packets;
  std::int64_t lastVideoPts = 0;
};

// The source's packets in 90 kHz ticks with their DVD side information. Pictures from
// 3 s on belong to cell 2; the audio encoder is taken to switch cells a little early.
Feed ReadSource(bool withAudio = true, bool withSubpictures = true)
{
  Feed feed;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, Source().c_str(), nullptr, nullptr) < 0) return feed;
  avformat_find_stream_info(fmt, nullptr);
  std::map<int, int> streamOf; // source index -> mux stream index
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    TMuxStream s;
    s.codec_id = par->codec_id;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.kind = PKTT_VIDEO;
    } else {
      if (!withAudio) continue;
      s.kind = PKTT_AUDIO;
      s.id = static_cast<int>(i) - 1;
      s.channels = par->ch_layout.nb_channels;
      s.sample_rate = par->sample_rate;
    }
    streamOf[static_cast<int>(i)] = static_cast<int>(feed.streams.size());
    feed.streams.push_back(s);
  }
  const AVRational ticks{1, 90000};
  AVPacket* pkt = av_packet_alloc();
  std::int64_t firstVideoPts = AV_NOPTS_VALUE, lastIDts = 0;
  int videoCount = 0;
  std::map<int, std::int64_t> lastAudioPts;
  std::map<int, std::size_t> lastAudioIndex;
  bool cell2 = false;
  while (av_read_frame(fmt, pkt) >= 0) {
    auto found = streamOf.find(pkt->stream_index);
    if (found == streamOf.end()) {
      av_packet_unref(pkt);
      continue;
    }
    const TMuxStream& s = feed.streams[static_cast<std::size_t>(found->second)];
    AVRational tb = fmt->streams[pkt->stream_index]->time_base;
    TEncodedPacket p;
    p.stream_index = found->second;
    p.data.assign(pkt->data, pkt->data + pkt->size);
    p.pts = av_rescale_q(pkt->pts, tb, ticks);
    TDvdPacketInfo info;
    info.Pkt_Type = s.kind;
    if (s.kind == PKTT_VIDEO) {
      if (firstVideoPts == AV_NOPTS_VALUE) firstVideoPts = p.pts;
      // Constant rate with one picture of reordering delay.
      p.dts = firstVideoPts - 3600 + std::int64_t(videoCount++) * 3600;
      p.duration = 3600;
      info.image_Type = static_cast<std::uint8_t>(PictureType(pkt->data, pkt->size));
      if (info.image_Type == 1) {
        info.Duration_since_last_iframe = p.dts - lastIDts;
        lastIDts = p.dts;
        if (p.pts >= 3 * 90000) cell2 = true;
      }
      info.Cell_ID = cell2 ? 2 : 1;
      feed.lastVideoPts = std::max(feed.lastVideoPts, p.pts);
    } else {
      p.dts = p.pts;
      p.duration = static_cast<std::int32_t>(av_rescale_q(pkt->duration, tb, ticks));
      info.dvd_stream_ID = static_cast<std::uint8_t>(s.id);
      info.Cell_ID = p.pts >= 3 * 90000 - 9000 ? 2 : 1;
      // Streams without packet durations take them from the next packet's time.
      if (lastAudioPts.count(s.id) && feed.packets[lastAudioIndex[s.id]].duration <= 0)
        feed.packets[lastAudioIndex[s.id]].duration = static_cast<std::int32_t>(p.pts - lastAudioPts[s.id]);
      lastAudioPts[s.id] = p.pts;
      lastAudioIndex[s.id] = feed.packets.size();
    }
    p.info = info;
    feed.packets.push_back(std::move(p));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  for (auto& p : feed.packets)
    if (p.duration <= 0) p.duration = 960;

  if (withSubpictures) {
    const auto& units = SubpictureUnits();
    TMuxStream sub;
    sub.kind = PKTT_SUBTITLE;
    sub.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    sub.id = 0x20;
    feed.streams.push_back(sub);
    const std::int64_t starts[] = {45000, 225000}, ends[] = {180000, 315000};
    for (std::size_t u = 0; u < units.size() && u < 2; ++u) {
      TEncodedPacket p;
      p.stream_index = static_cast<int>(feed.streams.size()) - 1;
      p.pts = p.dts = firstVideoPts + starts[u];
      p.duration = static_cast<std::int32_t>(ends[u] - starts[u]);
      p.data = units[u];
      TDvdPacketInfo info;
      info.Pkt_Type = PKTT_SUBTITLE;
      info.dvd_stream_ID = 0x20;
      info.Cell_ID = p.pts >= 3 * 90000 ? 2 : 1;
      p.info = info;
      // Placed where a subtitle encoder would deliver it: among the packets of its time.
      auto at = std::find_if(feed.packets.begin(), feed.packets.end(),
                             [&](const TEncodedPacket& q) { return q.dts > p.pts; });
      feed.packets.insert(at, std::move(p));
    }
  }
  return feed;
}

struct MuxResult
{
  MuxResult() = default;
  MuxResult(MuxResult&& other) noexcept
      : folder(std::exchange(other.folder, {})), vob(std::move(other.vob)), ts(std::move(other.ts)),
        most_open(other.most_open), most_buffered(other.most_buffered)
  {
  }
  ~MuxResult()
  {
    if (!folder.empty()) fs::remove_all(folder);
  }
  fs::path folder;
  Bytes vob;
  std::unique_ptr<tmux_titleset> ts;
  // The most VOBUs waiting for their navigation packs, and the most pack bytes they held.
  std::size_t most_open = 0, most_buffered = 0;
};

MuxResult Mux(const std::string& name, Feed feed, std::int64_t memoryLimit = 0, EFlushType flush = FLT_NORMAL,
              bool sequenceEnd = true)
{
  MuxResult r;
  r.folder = ProcessDir(name);
  int err = 0;
  TFolderGuard held(TFolderHandle::Open(r.folder.string(), err)); // the output folder, as a run holds it
  r.ts = std::make_unique<tmux_titleset>();
  auto& ts = *r.ts;
  ts.set_path(r.folder.string() + "/");
  ts.set_Pal(true);
  // An estimate off by two seconds: the real end is patched into packs already written.
  ts.nb_frames = 100;
  const char* languages[] = {"en", "fr", "de", "it"};
  for (const auto& s : feed.streams) {
    if (s.kind == PKTT_AUDIO) ts.Register_Audio(s.id, s.codec_id, s.channels, languages[s.id & 3]);
    if (s.kind == PKTT_SUBTITLE) ts.Register_Stt(s.id, "en");
  }
  if (sequenceEnd)
    for (auto it = feed.packets.rbegin(); it != feed.packets.rend(); ++it)
      if (it->info->Pkt_Type == PKTT_VIDEO) {
        it->data.insert(it->data.end(), {0x00, 0x00, 0x01, 0xB7});
        break;
      }
  {
    TFileCluster cluster;
    cluster.SetPath(r.folder.string() + "/");
    cluster.BuildVobWriterCluster(1, false);
    auto out = cluster.GetRWStream();
    EXPECT_NE(out, nullptr);
    if (!out) return r;
    TDvdMultiplexer mux(*out, &ts);
    mux.SetParameters("pal");
    mux.Begin(feed.streams);
    if (memoryLimit) mux.Interleaver()->SetMemoryLimit(memoryLimit);
    // A subtitle that has ended lets GOPs go as soon as six are queued.
    mux.Interleaver()->NotifySubtitlePending();
    mux.Interleaver()->NotifySubtitleFinished();
    for (auto& p : feed.packets) {
      mux.WritePacket(std::move(p));
      r.most_open = std::max(r.most_open, mux.VobuWriter()->OpenCount());
      r.most_buffered = std::max(r.most_buffered, mux.VobuWriter()->BufferedBytes());
    }
    mux.flush_type = flush;
    mux.End();
  }
  std::ifstream in(r.folder / "VTS_01_1.VOB", std::ios::binary);
  r.vob.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

// Walks the packets of one sector; false with a reason when they do not fill it exactly.
bool SectorFilled(const Bytes& vob, std::size_t sector, std::string& why, std::vector<int>* ids = nullptr)
{
  const std::uint8_t* s = vob.data() + sector * kSectorSize;
  if (!(s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA)) {
    why = "no pack header";
    return false;
  }
  std::size_t pos = 14 + (s[13] & 7);
  while (pos < kSectorSize) {
    if (pos + 6 > kSectorSize || !(s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1)) {
      why = "no start code at " + std::to_string(pos);
      return false;
    }
    int id = s[pos + 3];
    if (ids) ids->push_back(id == 0xBD ? 0x100 | s[pos + 9 + s[pos + 8]] : id);
    pos += 6 + (std::size_t(s[pos + 4]) << 8 | s[pos + 5]);
  }
  if (pos != kSectorSize) {
    why = "packets end at " + std::to_string(pos);
    return false;
  }
  return true;
}

struct Nav
{
  pci_t pci{};
  dsi_t dsi{};
};

Nav ReadNav(const Bytes& vob, std::size_t sector)
{
  Nav n;
  Bytes copy(vob.begin() + std::ptrdiff_t(sector * kSectorSize),
             vob.begin() + std::ptrdiff_t((sector + 1) * kSectorSize));
  navRead_PCI(&n.pci, copy.data() + kPciSectorOffset);
  navRead_DSI(&n.dsi, copy.data() + kDsiSectorOffset);
  return n;
}

bool IsNavPack(const Bytes& vob, std::size_t sector)
{
  const std::uint8_t* s = vob.data() + sector * kSectorSize;
  return sector * kSectorSize + kSectorSize <= vob.size() && s[3] == 0xBA && s[17] == 0xBB && s[41] == 0xBF;
}

class DvdMultiplexer : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    av_log_set_level(AV_LOG_ERROR);
    ASSERT_TRUE(fs::exists(Source()));
    ASSERT_EQ(SubpictureUnits().size(), 2u);
    full = new MuxResult(Mux("full", ReadSource()));
  }
  static void TearDownTestSuite()
  {
    delete full;
    full = nullptr;
  }
  static MuxResult* full;
};
MuxResult* DvdMultiplexer::full = nullptr;

TEST_F(DvdMultiplexer, EverySectorIsAPackFilledExactly)
{
  const Bytes& vob = full->vob;
  ASSERT_GT(vob.size(), 100 * kSectorSize);
  ASSERT_EQ(vob.size() % kSectorSize, 0u);
  std::set<int> seen;
  for (std::size_t s = 0; s < vob.size() / kSectorSize; ++s) {
    std::string why;
    std::vector<int> ids;
    ASSERT_TRUE(SectorFilled(vob, s, why, &ids)) << "sector " << s << ": " << why;
    seen.insert(ids.begin(), ids.end());
  }
  // Video, MPEG audio, private stream 1 with AC-3, LPCM, DTS and the sub-picture, the
  // navigation packets, padding.
  for (int id : {0xE0, 0xC1, 0x180, 0x1A2, 0x18B, 0x120, 0xBB, 0xBF})
    EXPECT_TRUE(seen.count(id)) << std::hex << id;
  const auto& ts = *full->ts;
  EXPECT_EQ(ts.total_sector_count(), std::int64_t(vob.size() / kSectorSize));
  EXPECT_GT(ts.stt_sector_count, 0u);
  EXPECT_EQ(ts.ending_lba, vob.size() / kSectorSize);
}

// Navigation packs wait for two minutes of VOBUs ahead; the packs of those VOBUs must not:
// they go to disk as each VOBU closes, so memory holds one VOBU's packs at a time.
TEST_F(DvdMultiplexer, OnlyTheOpenVobuKeepsItsPacksInMemory)
{
  ASSERT_GE(full->most_open, 4u);
  EXPECT_LT(full->most_buffered, full->vob.size() / 3);
}

TEST_F(DvdMultiplexer, NavigationPacksPointAtTheRightSectors)
{
  const Bytes& vob = full->vob;
  const auto& ts = *full->ts;
  ASSERT_EQ(ts.vob_list.size(), 1u);
  const tmux_vob& v = *ts.vob_list[0];
  ASSERT_EQ(v.cell_list.size(), 2u);
  const std::size_t sectors = vob.size() / kSectorSize;
  std::size_t expectedLba = 0, vobus = 0;
  testing::internal::CaptureStderr();
  for (const auto& cell : v.cell_list) {
    SCOPED_TRACE("cell " + std::to_string(cell->cell_id));
    std::set<std::uint32_t> cellNavs;
    for (const auto& u : cell->vobu_list)
      cellNavs.insert(u->LBA);
    for (std::size_t i = 0; i < cell->vobu_list.size(); ++i) {
      const tmux_vobu& u = *cell->vobu_list[i];
      SCOPED_TRACE("VOBU at " + std::to_string(u.LBA));
      ++vobus;
      EXPECT_EQ(u.LBA, expectedLba);
      expectedLba = u.LBA + u.Sector_Size;
      ASSERT_TRUE(IsNavPack(vob, u.LBA));
      Nav n = ReadNav(vob, u.LBA);
      EXPECT_EQ(n.pci.pci_gi.nv_pck_lbn, u.LBA);
      EXPECT_EQ(n.dsi.dsi_gi.nv_pck_lbn, u.LBA);
      EXPECT_EQ(n.dsi.dsi_gi.vobu_ea, u.Sector_Size - 1);
      std::size_t after = u.LBA + n.dsi.dsi_gi.vobu_ea + 1;
      EXPECT_TRUE(after == sectors || IsNavPack(vob, after));
      for (std::size_t s = u.LBA + 1; s < after; ++s)
        EXPECT_FALSE(IsNavPack(vob, s)) << s;
      EXPECT_EQ(n.dsi.dsi_gi.vobu_vob_idn, 1);
      EXPECT_EQ(n.dsi.dsi_gi.vobu_c_idn, cell->cell_id);
      EXPECT_EQ(n.pci.pci_gi.vobu_s_ptm, std::uint32_t(u.vobu_spt));
      EXPECT_EQ(n.pci.pci_gi.vobu_e_ptm, std::uint32_t(u.vobu_ept));
      if (i + 1 < cell->vobu_list.size()) {
        EXPECT_EQ(u.vobu_ept, cell->vobu_list[i + 1]->vobu_spt);
      }
      // Reference picture ends lie inside the VOBU, in increasing order.
      auto& gi = n.dsi.dsi_gi;
      EXPECT_GE(gi.vobu_1stref_ea, 1u);
      EXPECT_LE(gi.vobu_1stref_ea, gi.vobu_ea);
      if (gi.vobu_2ndref_ea) {
        EXPECT_LE(gi.vobu_1stref_ea, gi.vobu_2ndref_ea);
      }
      if (gi.vobu_3rdref_ea) {
        EXPECT_LE(gi.vobu_2ndref_ea, gi.vobu_3rdref_ea);
      }
      EXPECT_LE(gi.vobu_3rdref_ea, gi.vobu_ea);

      // Search information stays in the cell and names navigation packs.
      const auto& sri = n.dsi.vobu_sri;
      auto target = [&](std::uint32_t e, bool forward) {
        std::uint32_t d = e & 0x3FFFFFFF;
        return forward ? u.LBA + d : u.LBA - d;
      };
      if (i + 1 < cell->vobu_list.size()) {
        EXPECT_EQ(sri.next_vobu, 0x80000000u | (cell->vobu_list[i + 1]->LBA - u.LBA));
        EXPECT_EQ(sri.next_video, sri.next_vobu);
      } else {
        EXPECT_EQ(sri.next_vobu, 0x3FFFFFFFu);
        EXPECT_EQ(sri.next_video, 0xBFFFFFFFu);
      }
      if (i > 0) {
        EXPECT_EQ(sri.prev_vobu, 0x80000000u | (u.LBA - cell->vobu_list[i - 1]->LBA));
      } else {
        EXPECT_EQ(sri.prev_vobu, 0x3FFFFFFFu);
        EXPECT_EQ(sri.prev_video, 0xBFFFFFFFu);
        for (auto e : sri.bwda)
          EXPECT_EQ(e, 0x3FFFFFFFu);
      }
      for (int k = 0; k < 19; ++k) {
        if (sri.fwda[k] & 0x80000000u) {
          EXPECT_TRUE(cellNavs.count(target(sri.fwda[k], true)));
        }
        if (sri.bwda[k] & 0x80000000u) {
          EXPECT_TRUE(cellNavs.count(target(sri.bwda[k], false)));
        }
      }
      // 0.5 s forward: the VOBU in which that time falls.
      if (sri.fwda[18] & 0x80000000u) {
        std::uint32_t to = target(sri.fwda[18], true);
        for (const auto& w : cell->vobu_list)
          if (w->LBA == to) {
            EXPECT_GT(w->vobu_ept, u.vobu_spt + 45000);
            EXPECT_LE(w->vobu_spt, u.vobu_spt + 45000);
          }
      }
      // The VOBU with the sequence end code tells where the sequence ends.
      bool last = &cell == &v.cell_list.back() && i + 1 == cell->vobu_list.size();
      EXPECT_EQ(n.pci.pci_gi.vobu_se_e_ptm, last ? std::uint32_t(u.vobu_ept) : 0u);
      // First and last picture times of the VOB, also in packs written before the end.
      EXPECT_EQ(n.dsi.sml_pbi.vob_v_s_s_ptm, std::uint32_t(v.FVF_PTM));
      EXPECT_EQ(n.dsi.sml_pbi.vob_v_e_e_ptm, std::uint32_t(v.LVF_PTM));
      // Audio streams point at a pack of theirs in this VOBU.
      for (int a = 0; a < 4; ++a) {
        std::uint16_t off = n.dsi.synci.a_synca[a];
        if (off == 0x3FFF) continue;
        EXPECT_LT(off, u.Sector_Size);
      }
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(expectedLba, sectors);
  EXPECT_GT(vobus, 10u);
}

TEST_F(DvdMultiplexer, FfmpegDecodesTheVobWithoutComplaint)
{
  std::string vob = (full->folder / "VTS_01_1.VOB").string();
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + vob + " -map 0:v -map 0:a -map 0:s -c:s dvdsub -f null -"),
            "");
  std::string streams = Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + vob);
  for (const char* codec : {"mpeg2video", "ac3", "mp2", "pcm_dvd", "dts", "dvd_subtitle"})
    EXPECT_NE(streams.find(codec), std::string::npos) << codec << " in\n" << streams;
  // The first picture's time is the one the navigation packs announce, and the last
  // picture ends where they say. Only I-pictures carry a time stamp: the rest are inferred.
  std::string pts = Shell(
      "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp -of csv=p=0 " + vob);
  std::int64_t first = INT64_MAX, last = 0;
  std::size_t frames = 0;
  for (std::size_t at = 0; at < pts.size();) {
    std::size_t end = pts.find('\n', at);
    std::string line = pts.substr(at, end - at);
    at = end == std::string::npos ? pts.size() : end + 1;
    line = line.substr(0, line.find(','));
    if (line.empty()) continue;
    ++frames;
    if (line == "N/A") continue;
    std::int64_t v = std::stoll(line);
    first = std::min(first, v);
    last = std::max(last, v);
  }
  EXPECT_EQ(frames, 150u);
  const tmux_vob& v = *full->ts->vob_list[0];
  EXPECT_EQ(first, v.FVF_PTM);
  EXPECT_EQ(v.LVF_PTM - v.FVF_PTM, 150 * 3600);
  EXPECT_GE(last, v.LVF_PTM - 2 * 3600);
  EXPECT_LT(last, v.LVF_PTM);
}

Bytes ReadFile(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DvdMultiplexer, ElementaryStreamsComeOutByteForByte)
{
  // Every stream demuxed from the VOB equals what the encoders made: frames split across
  // packs are whole again, LPCM samples are the source's (16-bit big-endian), nothing is
  // cut or padded. The video gains only the sequence end code added for the test.
  std::string vob = (full->folder / "VTS_01_1.VOB").string();
  fs::path dir = full->folder;
  struct Case
  {
    const char* vobStream;
    const char* sourceStream;
    const char* format;
    const char* codec;
  };
  for (const Case& c : {Case{"0:i:0x80", "0:a:0", "ac3", "copy"}, Case{"0:i:0x1c1", "0:a:1", "mp2", "copy"},
                        Case{"0:i:0xa2", "0:a:2", "s16be", "pcm_s16be"},
                        Case{"0:i:0x8b", "0:a:3", "dts", "copy"}, Case{"0:v", "0:v", "mpeg2video", "copy"}}) {
    SCOPED_TRACE(c.format);
    fs::path fromVob = dir / (std::string("vob.") + c.format),
             fromSource = dir / (std::string("src.") + c.format);
    EXPECT_EQ(Shell(std::string("ffmpeg -nostdin -v error -y -i ") + vob + " -map " + c.vobStream + " -c:a " +
                    c.codec + " -c:v copy -f " + c.format + " " + fromVob.string()),
              "");
    EXPECT_EQ(Shell(std::string("ffmpeg -nostdin -v error -y -i ") + Source().string() + " -map " +
                    c.sourceStream + " -c:a " + c.codec + " -c:v copy -f " + c.format + " " +
                    fromSource.string()),
              "");
    Bytes a = ReadFile(fromVob), b = ReadFile(fromSource);
    if (std::string(c.format) == "mpeg2video") b.insert(b.end(), {0x00, 0x00, 0x01, 0xB7});
    ASSERT_GT(a.size(), 10000u);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
  }
}

std::vector<std::int64_t> PacketTimes(const std::string& file, const std::string& stream)
{
  std::vector<std::int64_t> times;
  std::string out = Shell("ffprobe -v error -select_streams " + stream +
                          " -show_entries packet=pts_time -of csv=p=0 " + file);
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    line = line.substr(0, line.find(','));
    if (!line.empty() && line != "N/A") times.push_back(std::llround(std::stod(line) * 90000));
  }
  return times; // 90 kHz
}

TEST_F(DvdMultiplexer, AudioKeepsItsOwnTimeStamps)
{
  // Every audio frame plays at its source time moved by the VOB's offset (the one that puts
  // the first picture at vob_v_s_ptm): nothing is stamped with a picture's time.
  std::string vob = (full->folder / "VTS_01_1.VOB").string();
  std::int64_t offset = full->ts->vob_list[0]->FVF_PTM - PacketTimes(Source().string(), "v:0").front();
  for (auto [inVob, inSource] : {std::pair{"i:0x80", "a:0"}, std::pair{"i:0x1c1", "a:1"}}) {
    SCOPED_TRACE(inVob);
    auto muxed = PacketTimes(vob, inVob);
    auto source = PacketTimes(Source().string(), inSource);
    ASSERT_EQ(muxed.size(), source.size());
    for (std::size_t i = 0; i < muxed.size(); ++i)
      ASSERT_EQ(muxed[i], source[i] + offset) << i;
  }
}

TEST_F(DvdMultiplexer, ANewVobRestartsTheClock)
{
  // The second half of the pictures (and the audio of its time) goes to VOB 2.
  Feed feed = ReadSource(true, false);
  std::int64_t split = 0;
  for (auto& p : feed.packets)
    if (p.info->Pkt_Type == PKTT_VIDEO && p.info->image_Type == 1 && p.pts >= 3 * 90000 && !split)
      split = p.dts;
  std::int64_t firstHalf = 0;
  for (auto& p : feed.packets) {
    p.info->Cell_ID = 1;
    p.info->Vob_ID = p.dts >= split ? 2 : 1;
    if (p.info->Pkt_Type == PKTT_VIDEO && p.info->Vob_ID == 1) ++firstHalf;
  }
  MuxResult r = Mux("two_vobs", std::move(feed));
  const auto& ts = *r.ts;
  ASSERT_EQ(ts.vob_list.size(), 2u);
  const tmux_vob& a = *ts.vob_list[0];
  const tmux_vob& b = *ts.vob_list[1];
  EXPECT_EQ(a.LVF_PTM - a.FVF_PTM, firstHalf * 3600);
  EXPECT_EQ(b.LVF_PTM - b.FVF_PTM, (150 - firstHalf) * 3600);
  EXPECT_LE(b.FVF_PTM, 8 * 3600); // counted from 0 again
  const tmux_vobu& firstOfB = *b.cell_list[0]->vobu_list[0];
  Nav n = ReadNav(r.vob, firstOfB.LBA);
  EXPECT_EQ(n.dsi.dsi_gi.vobu_vob_idn, 2);
  EXPECT_LT(n.dsi.dsi_gi.nv_pck_scr, 90000u);
  EXPECT_EQ(n.dsi.sml_pbi.vob_v_s_s_ptm, std::uint32_t(b.FVF_PTM));
  // The last VOBU of VOB 1 was written with VOB 1's settled end.
  const tmux_vobu& lastOfA = *a.cell_list[0]->vobu_list.back();
  EXPECT_EQ(ReadNav(r.vob, lastOfA.LBA).dsi.sml_pbi.vob_v_e_e_ptm, std::uint32_t(a.LVF_PTM));
  for (std::size_t s = 0; s < r.vob.size() / kSectorSize; ++s) {
    std::string why;
    ASSERT_TRUE(SectorFilled(r.vob, s, why)) << s << ": " << why;
  }
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + (r.folder / "VTS_01_1.VOB").string() +
                  " -map 0:v -map 0:a -f null -"),
            "");
}

TEST_F(DvdMultiplexer, SpillingToDiskGivesTheSameBytes)
{
  MuxResult spilled = Mux("spilled", ReadSource(), 1024);
  ASSERT_EQ(spilled.vob.size(), full->vob.size());
  EXPECT_TRUE(spilled.vob == full->vob);
  EXPECT_FALSE(fs::exists(spilled.folder / "Muxer.Tmp"));
}

// A cancelled title drops the GOPs still queued in the interleaver: its VOB holds less than
// the same title's whose queued GOPs are written out at its end. Neither leaves a VOB in the
// title set, and the title set ends where the file does.
TEST_F(DvdMultiplexer, UnwrittenGopsCanBeDropped)
{
  MuxResult dropped = Mux("dropped", ReadSource(false, false), 0, FLT_DROP_UNWRITTEN_GOPS);
  MuxResult written = Mux("written", ReadSource(false, false), 0, FLT_DONT_FIX_LAST_GOP_PTM);
  for (const MuxResult* r : {&dropped, &written}) {
    EXPECT_TRUE(r->ts->vob_list.empty());
    EXPECT_EQ(std::size_t(r->ts->ending_lba) * kSectorSize, r->vob.size());
  }
  EXPECT_GT(dropped.vob.size(), 0u);
  EXPECT_LT(dropped.vob.size(), written.vob.size());
}

TEST_F(DvdMultiplexer, VideoOnlyStartsAtTheExistingOutputSize)
{
  Feed feed = ReadSource(false, false);
  fs::path folder = ProcessDir("offset");
  tmux_titleset ts;
  ts.set_path(folder.string() + "/");
  Bytes vob;
  {
    TFileCluster cluster;
    cluster.SetPath(folder.string() + "/");
    cluster.BuildVobWriterCluster(1, false);
    auto out = cluster.GetRWStream();
    ASSERT_NE(out, nullptr);
    Bytes lead(3 * kSectorSize, 0xEE);
    out->WriteBuffer(lead.data(), std::int64_t(lead.size()));
    TDvdMultiplexer mux(*out, &ts);
    mux.SetParameters("pal");
    mux.Begin(feed.streams);
    for (auto& p : feed.packets)
      mux.WritePacket(std::move(p));
    mux.End();
  }
  std::ifstream in(folder / "VTS_01_1.VOB", std::ios::binary);
  vob.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(ts.starting_lba, 3u);
  ASSERT_FALSE(ts.vob_list.empty());
  EXPECT_EQ(ts.vob_list[0]->cell_list[0]->vobu_list[0]->LBA, 3u);
  ASSERT_TRUE(IsNavPack(vob, 3));
  EXPECT_EQ(ReadNav(vob, 3).dsi.dsi_gi.nv_pck_lbn, 3u);
  for (std::size_t s = 3; s < vob.size() / kSectorSize; ++s) {
    std::string why;
    ASSERT_TRUE(SectorFilled(vob, s, why)) << s << ": " << why;
  }
  fs::remove_all(folder);
}

TEST(DvdMultiplexerStreams, LpcmOutsideTheDvdRatesIsRefused)
{
  struct Case
  {
    int rate, channels;
    bool ok;
  };
  for (const Case& c :
       {Case{48000, 2, true}, Case{96000, 8, true}, Case{22050, 2, false}, Case{48000, 9, false}}) {
    TMuxStream s;
    s.kind = PKTT_AUDIO;
    s.codec_id = AV_CODEC_ID_PCM_S16BE;
    s.sample_rate = c.rate;
    s.channels = c.channels;
    tmux_titleset ts;
    fs::path folder = ProcessDir("lpcm");
    ts.set_path(folder.string());
    struct Null : TStream
    {
      std::int64_t Read(void*, std::int64_t) override { return 0; }
      std::int64_t Write(const void*, std::int64_t n) override { return n; }
      std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
      bool SetSize(std::int64_t) override { return true; }
    } out;
    TDvdMultiplexer mux(out, &ts);
    if (c.ok)
      EXPECT_NO_THROW(mux.Begin({s}));
    else
      EXPECT_THROW(mux.Begin({s}), EMuxError);
    mux.End();
    fs::remove_all(folder);
  }
}

} // namespace
} // namespace qv
