// The DVD folder reader: what it reads from the IFO against libdvdread, and the packets it
// cuts from the VOB set against FFmpeg's own program-stream demuxer on the same files.
#include "input/dvd_demuxer.h"

#include "audio/audio_file_player.h"

#include "common/test_folder.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "foundation/file_cluster.h"
#include "input/cluster_avio.h"
#include "input/ffmpeg_binding.h"
#include "input_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The DVD reader over a domain's VOB set, as the input file sets it up.
struct DvdSource
{
  // Owns the I/O context that ctx->pb points to. The destructor's body runs before the members are
  // destroyed, so ctx is freed while this still exists.
  std::unique_ptr<TStreamAvio> io;
  AVFormatContext* ctx = nullptr;
  TDvdDemuxer dvd;
  // Keeps this error when no VOB set is found. ctx is then null, so a test has to check the result
  // before it uses ctx or ById.
  int result = AVERROR(ENOENT);

  explicit DvdSource(const std::string& name, bool menu = false)
  {
    // The domain found from the name can be a menu even when the caller did not ask for one, as
    // with VIDEO_TS.IFO, so the VOB set is chosen by d.menu.
    const TDvdDomain d = DvdDomainOf(name, menu);
    auto cluster = TFileCluster::CreateVobSetReaderCluster(d.ifo_path, d.menu);
    if (!cluster || cluster->Count() == 0) return;
    io = TStreamAvio::Create(TFileCluster::GetReadStream(std::move(cluster)), false);
    ctx = avformat_alloc_context();
    ctx->pb = io->context();
    // Tells libavformat that the I/O context belongs to the caller and is not its to close.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The context frees its url with FFmpeg's allocator, so the name must be copied with the
    // matching function.
    ctx->url = av_strdup(name.c_str());
    bool m = menu;
    result = dvd.read_header(ctx, &m);
  }
  ~DvdSource()
  {
    // Frees the streams along with the context. It is null when the constructor returned before
    // allocating it.
    if (ctx) avformat_free_context(ctx);
  }
  // Finds a stream by its program-stream id, since the order of streams may differ between the two
  // demuxers. The null result also serves the tests as a filter for streams the reader does not
  // offer.
  AVStream* ById(int id) const
  {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->id == id) return ctx->streams[i];
    return nullptr;
  }
};

// Holds the stream's id instead of its index and a copy of the payload, so it stays valid after
// the AVPacket is released and can be compared across demuxers.
struct Packet
{
  int id = 0;
  std::int64_t pos = 0, pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
  std::vector<std::uint8_t> data;
};

// Collects packets until reading fails and leaves the final code in last, so the caller can tell
// the normal end from a read error.
std::vector<Packet> ReadAll(DvdSource& src, int& last)
{
  std::vector<Packet> out;
  AVPacket* pkt = av_packet_alloc();
  while ((last = src.dvd.read_packet(src.ctx, pkt)) >= 0) {
    out.push_back({src.ctx->streams[pkt->stream_index]->id, pkt->pos, pkt->pts, pkt->dts,
                   std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size)});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return out;
}

// FFmpeg's program-stream demuxer, unparsed, over the same VOB files.
std::vector<Packet> FFmpegPackets(const std::string& ifo, bool menu)
{
  const TDvdDomain d = DvdDomainOf(ifo, menu);
  auto io = TStreamAvio::Create(
      TFileCluster::GetReadStream(TFileCluster::CreateVobSetReaderCluster(d.ifo_path, d.menu)), false);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io->context();
  // Without the last two flags libavformat would regroup payloads into frames and fill in missing
  // time stamps, and the packets would no longer correspond one to one.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  std::vector<Packet> out;
  // The format is forced, so the name is just a label. On failure FFmpeg frees the context itself
  // and nothing remains to release here.
  if (avformat_open_input(&ctx, "vobs", av_find_input_format("mpeg"), nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    const int id = ctx->streams[pkt->stream_index]->id;
    if (id != 0x1BF) // navigation packets are not media
      out.push_back(
          {id, pkt->pos, pkt->pts, pkt->dts, std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size)});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return out;
}

struct Disc
{
  const char* name;
  // A function, so that a disc is requested when its test runs and not while the table is
  // initialised. An empty path makes the test skip.
  std::function<std::string()> folder;
  // Title sets are numbered from 1 to this count; 0 stands for the video manager.
  int title_sets;
};

const Disc kDiscs[] = {
    {"pal_ac3_two_subpictures", test::PalDvd, 1},
    {"ntsc_two_title_sets", test::NtscDvd, 2},
    {"ntsc_mp2_lpcm_dts_three_subpictures", test::MixedAudioDvd, 2},
    {"made_by_the_program", test::ProgramPalDvd, 1},
};

std::string Ifo(const std::string& folder, int ts)
{
  return folder + "/" + DvdIfoName(ts);
}

// BT.601 studio range, straight from the standard's matrix.
void ExpectColour(std::uint32_t ycrcb, std::uint32_t rgb, const std::string& what)
{
  // A palette entry holds Y in bits 16 to 23, Cr in bits 8 to 15 and Cb in the lowest eight.
  // Removing the offsets makes black 0 and neutral chroma 0.
  const double y = ((ycrcb >> 16) & 0xFF) - 16.0, cr = ((ycrcb >> 8) & 0xFF) - 128.0,
               cb = (ycrcb & 0xFF) - 128.0;
  // Some combinations of luma and chroma lie outside the RGB range and have to be cut off at its
  // ends.
  auto clamp = [](double v) { return std::clamp(v, 0.0, 255.0); };
  // Luma spans 219 steps and chroma 224, so both are stretched to 255: Y of 235 with neutral
  // chroma gives 219 * 255 / 219 = 255 in all three channels.
  const double r = clamp(255 / 219.0 * y + 255 / 224.0 * 1.402 * cr);
  const double g = clamp(255 / 219.0 * y - 255 / 224.0 * (1.772 * 0.114 / 0.587) * cb -
                         255 / 224.0 * (1.402 * 0.299 / 0.587) * cr);
  const double b = clamp(255 / 219.0 * y + 255 / 224.0 * 1.772 * cb);
  // The reader's value has red in the lowest byte and blue in the third. The tolerance leaves room
  // for integer rounding.
  EXPECT_NEAR(double(rgb & 0xFF), r, 2.5) << what;
  EXPECT_NEAR(double((rgb >> 8) & 0xFF), g, 2.5) << what;
  EXPECT_NEAR(double((rgb >> 16) & 0xFF), b, 2.5) << what;
}

std::string Lang2(std::uint16_t code)
{
  // The first letter is in the high byte: 0x656E gives "en".
  return {char(code >> 8), char(code & 0xFF)};
}

// The three-letter codes (bibliographic or terminological) of the languages the fixtures use.
void ExpectLanguage(AVStream* st, std::uint16_t code)
{
  const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
  // A zero code means that the IFO names no language, and then the stream must carry no tag at
  // all.
  if (code == 0) {
    EXPECT_EQ(lang, nullptr) << "no language given for stream " << std::hex << st->id;
    return;
  }
  static const std::map<std::string, std::vector<std::string>> three = {
      {"en", {"eng"}}, {"fr", {"fre", "fra"}}, {"de", {"ger", "deu"}}, {"es", {"spa"}}, {"ja", {"jpn"}},
      {"it", {"ita"}}, {"nl", {"dut", "nld"}}, {"sv", {"swe"}},        {"pt", {"por"}}};
  const auto it = three.find(Lang2(code));
  // A language missing from the table fails here, before the iterator is dereferenced. The
  // assertion leaves this helper only; the calling test goes on.
  ASSERT_NE(it, three.end()) << Lang2(code);
  ASSERT_NE(lang, nullptr) << "stream " << std::hex << st->id;
  EXPECT_NE(std::find(it->second.begin(), it->second.end(), lang->value), it->second.end())
      << Lang2(code) << " read as " << lang->value;
}

std::int64_t DvdTimeUs(const dvd_time_t& t)
{
  // Each half of the byte is a decimal digit: 0x59 is 5 * 10 + 9 = 59.
  auto bcd = [](std::uint8_t v) { return (v >> 4) * 10 + (v & 15); };
  // The top two bits of the frame byte give the rate and the other six the frame number. 0x52
  // means 25 frames a second and frame 12, which adds 0.48 s.
  const double fps = (t.frame_u >> 6) == 1 ? 25.0 : 29.97;
  const double seconds =
      bcd(t.hour) * 3600 + bcd(t.minute) * 60 + bcd(t.second) + bcd(t.frame_u & 0x3F) / fps;
  return std::int64_t(seconds * 1e6);
}

class DvdDiscs : public ::testing::TestWithParam<Disc>
{
};

TEST_P(DvdDiscs, StreamsLanguagesPaletteAndDurationAgreeWithLibdvdread)
{
  const std::string folder = GetParam().folder();
  if (folder.empty()) GTEST_SKIP() << "the program is not built";
  // Declared outside the loop, so the libdvdread handle outlives the IFO handles opened from it.
  test::DvdRead reader(folder);
  ASSERT_NE(reader.reader(), nullptr);
  for (int ts = 1; ts <= GetParam().title_sets; ++ts) {
    SCOPED_TRACE("title set " + std::to_string(ts));
    test::IfoHandle ref(reader.reader(), ts);
    ASSERT_NE(ref.ifo, nullptr);
    const vtsi_mat_t& mat = *ref.ifo->vtsi_mat;
    DvdSource src(Ifo(folder, ts));
    ASSERT_EQ(src.result, 0);

    // Video.
    const bool pal = mat.vts_video_attr.video_format == 1;
    // The reader is expected to put the video first, before sound and sub-pictures.
    AVStream* v = src.ctx->streams[0];
    EXPECT_EQ(v->id, 0x1E0);
    EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_MPEG2VIDEO);
    // The IFO stores the picture width as a code from 0 to 3, used here as the index.
    static constexpr int widths[4] = {720, 704, 352, 352};
    EXPECT_EQ(v->codecpar->width, widths[mat.vts_video_attr.picture_size]);
    EXPECT_EQ(v->codecpar->height, pal ? 576 : 480);
    EXPECT_EQ(av_cmp_q(v->r_frame_rate, pal ? AVRational{25, 1} : AVRational{30000, 1001}), 0);
    EXPECT_EQ(av_cmp_q(src.dvd.codec_time_base(), pal ? AVRational{1, 25} : AVRational{1001, 30000}), 0);
    // One frame in the 90 kHz clock: 90000 / 25 = 3600, and 90000 * 1001 / 30000 = 3003.
    EXPECT_EQ(src.dvd.frame_ticks(), pal ? 3600 : 3003);
    // The display shape the IFO names, within the rounding of a 255-term fraction.
    const double dar = mat.vts_video_attr.display_aspect_ratio == 3 ? 16.0 / 9 : 4.0 / 3;
    // Pixel shape times width over height gives the display shape: 16/15 * 720 / 576 = 4/3.
    EXPECT_NEAR(av_q2d(v->codecpar->sample_aspect_ratio) * v->codecpar->width / v->codecpar->height, dar,
                0.01);

    // Audio: the stream numbers and languages of the PGCs' stream control and attributes.
    const pgcit_t& pgcit = *ref.ifo->vts_pgcit;
    // Keyed by stream id, so that two attributes leading to the same stream count once in the
    // total checked below.
    std::map<int, std::string> audio_expected, sub_expected;
    for (int i = 0; i < mat.nr_of_vts_audio_streams; ++i) {
      // Bit 15 of a control word marks the stream as present and bits 8 to 10 give its number:
      // 0x8100 is stream 1. When several PGCs name it, the last one counts.
      int number = -1;
      for (int p = 0; p < pgcit.nr_of_pgci_srp; ++p)
        if (pgcit.pgci_srp[p].pgc->audio_control[i] & 0x8000)
          number = (pgcit.pgci_srp[p].pgc->audio_control[i] >> 8) & 7;
      // A stream that has attributes but is enabled by no PGC is not expected from the reader.
      if (number < 0) continue;
      const audio_attr_t& a = mat.vts_audio_attr[i];
      // The number is added to the first id of its coding: 0x80 for AC-3, 0xA0 for LPCM, 0x88 for
      // DTS and 0x1C0 for MPEG audio. DTS stream 2 is therefore 0x8A.
      const int base = a.audio_format == 0   ? 0x80
                       : a.audio_format == 4 ? 0xA0
                       : a.audio_format == 6 ? 0x88
                                             : 0x1C0;
      audio_expected[base + number] = Lang2(a.lang_code);
      AVStream* st = src.ById(base + number);
      ASSERT_NE(st, nullptr) << "audio stream " << i;
      ExpectLanguage(st, a.lang_code);
      if (a.audio_format == 4) {
        // 16-bit samples are plain words; wider ones keep the DVD sample groups.
        EXPECT_EQ(st->codecpar->codec_id, a.quantization == 0 ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_DVD);
        EXPECT_EQ(st->codecpar->bits_per_raw_sample, a.quantization == 0   ? 16
                                                     : a.quantization == 1 ? 20
                                                                           : 24);
        // The IFO stores the number of channels less one, so stereo is 1.
        EXPECT_EQ(st->codecpar->ch_layout.nb_channels, a.channels + 1) << std::hex << st->id;
      }
      if (a.audio_format == 6) {
        EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_DTS);
        EXPECT_EQ(st->codecpar->sample_rate, 48000);
      }
    }
    for (int i = 0; i < mat.nr_of_vts_subp_streams; ++i) {
      std::uint32_t control = 0;
      for (int p = 0; p < pgcit.nr_of_pgci_srp; ++p)
        if (pgcit.pgci_srp[p].pgc->subp_control[i] & 0x80000000u)
          control = pgcit.pgci_srp[p].pgc->subp_control[i];
      if (!control) continue;
      // A sub-picture has separate numbers for 4:3 and for wide display. With 0x81020000 a 4:3
      // title uses stream 1 and a 16:9 title stream 2.
      const int number =
          mat.vts_video_attr.display_aspect_ratio == 3 ? (control >> 16) & 0x1F : (control >> 24) & 0x1F;
      const subp_attr_t& a = mat.vts_subp_attr[i];
      AVStream* st = src.ById(0x20 + number);
      ASSERT_NE(st, nullptr) << "sub-picture stream " << i;
      EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
      EXPECT_EQ(st->codecpar->height, pal ? 576 : 480);
      ExpectLanguage(st, a.lang_code);
      sub_expected[0x20 + number] = Lang2(a.lang_code);
    }
    // The 1 is the video stream. The equality also catches streams the reader made without the IFO
    // naming them.
    EXPECT_EQ(src.ctx->nb_streams, 1 + audio_expected.size() + sub_expected.size());

    // The palette and duration: the longest title PGC's, the short PGCs summed.
    const pgc_t* longest = nullptr;
    // Starting below zero lets even a PGC of no length become the longest, so the pointer is set
    // whenever there is a PGC.
    std::int64_t longest_us = -1, duration = 0;
    for (int p = 0; p < pgcit.nr_of_pgci_srp; ++p) {
      const pgc_t* pgc = pgcit.pgci_srp[p].pgc;
      const std::int64_t t = DvdTimeUs(pgc->playback_time);
      if (t > longest_us) {
        longest_us = t;
        longest = pgc;
      }
      duration += t; // every fixture title is far below sixteen minutes
    }
    ASSERT_NE(longest, nullptr);
    for (int c = 0; c < 16; ++c)
      ExpectColour(longest->palette[c], src.dvd.palette()[std::size_t(c)], "colour " + std::to_string(c));
    // The count of VOBUs may make it up to one VOBU longer.
    EXPECT_GE(src.ctx->duration, duration - 40000);
    // The tolerances are in microseconds: 0.04 s short, which is one PAL frame, and 0.6 s over.
    EXPECT_LE(src.ctx->duration, duration + 600000);
    EXPECT_FALSE(src.dvd.incomplete());
  }
}

TEST_P(DvdDiscs, PacketsAreTheProgramStreamPayloadsOfTheVobs)
{
  const std::string folder = GetParam().folder();
  if (folder.empty()) GTEST_SKIP() << "the program is not built";
  for (int ts = 1; ts <= GetParam().title_sets; ++ts) {
    SCOPED_TRACE("title set " + std::to_string(ts));
    DvdSource src(Ifo(folder, ts));
    ASSERT_EQ(src.result, 0);
    int last = 0;
    const std::vector<Packet> mine = ReadAll(src, last);
    // A read error would also end the loop, so the code is checked to show that the whole set was
    // read.
    EXPECT_EQ(last, AVERROR_EOF);
    std::vector<Packet> ref = FFmpegPackets(Ifo(folder, ts), false);
    // Streams the title's PGCs do not name are not read.
    std::erase_if(ref, [&](const Packet& p) { return src.ById(p.id) == nullptr; });
    // Equal sizes make it valid to index both lists with one counter.
    ASSERT_EQ(mine.size(), ref.size());
    ASSERT_FALSE(mine.empty());
    for (std::size_t i = 0; i < mine.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i) + " at byte " + std::to_string(ref[i].pos));
      // Stops at the first packet out of step, since every later pair would differ too.
      ASSERT_EQ(mine[i].id, ref[i].id);
      EXPECT_EQ(mine[i].pos, ref[i].pos);
      // A copy, because the header bytes are removed from the expected data before comparing.
      std::vector<std::uint8_t> expected = ref[i].data;
      // 16-bit LPCM loses its three frame-header bytes, the other codecs keep their payload.
      if (src.ById(mine[i].id)->codecpar->codec_id == AV_CODEC_ID_PCM_S16BE)
        expected.erase(expected.begin(), expected.begin() + 3);
      ASSERT_EQ(mine[i].data, expected);
      // The shift depends on the VOB in which the packet lies, so it is looked up by the packet's
      // byte position.
      const std::int64_t offset = src.dvd.VobTimestampOffset(mine[i].pos);
      // Only stamps that FFmpeg reports are compared. Adding an offset to the no-value marker
      // would give a meaningless number.
      if (ref[i].pts != AV_NOPTS_VALUE) {
        EXPECT_EQ(mine[i].pts, ref[i].pts + offset);
      }
      if (ref[i].dts != AV_NOPTS_VALUE) {
        EXPECT_EQ(mine[i].dts, ref[i].dts + offset);
      }
    }
  }
}

TEST_P(DvdDiscs, MenuDomainsReadLikeTheirVobs)
{
  const std::string folder = GetParam().folder();
  if (folder.empty()) GTEST_SKIP() << "the program is not built";
  // Starts at 0 to include the video manager's menu.
  for (int ts = 0; ts <= GetParam().title_sets; ++ts) {
    const std::string vob = folder + "/" + DvdIfoName(ts, "VOB");
    // A menu is optional on a disc, so a title set without a menu VOB is passed over.
    if (!fs::exists(vob)) continue;
    SCOPED_TRACE(vob);
    DvdSource src(Ifo(folder, ts), true);
    ASSERT_EQ(src.result, 0);
    EXPECT_TRUE(src.dvd.menu());
    int last = 0;
    const std::vector<Packet> mine = ReadAll(src, last);
    std::vector<Packet> ref = FFmpegPackets(Ifo(folder, ts), true);
    std::erase_if(ref, [&](const Packet& p) { return src.ById(p.id) == nullptr; });
    ASSERT_EQ(mine.size(), ref.size());
    EXPECT_FALSE(mine.empty());
    for (std::size_t i = 0; i < mine.size(); ++i) {
      ASSERT_EQ(mine[i].id, ref[i].id) << i;
      // Menus are read as they are: no time stamp is moved.
      EXPECT_EQ(mine[i].pts, ref[i].pts) << i;
      // LPCM payloads are left out because the reader strips their header bytes; the title test
      // compares them with that taken into account.
      if (src.ById(mine[i].id)->codecpar->codec_id != AV_CODEC_ID_PCM_S16BE) {
        EXPECT_EQ(mine[i].data, ref[i].data) << i;
      }
    }
  }
}

// The disc names become part of the test names, where GoogleTest accepts letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Discs, DvdDiscs, ::testing::ValuesIn(kDiscs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DvdReader, VobsOfATitleJoinIntoOneTimeLine)
{
  // The titles of this disc play VOBs that each restart their clocks.
  DvdSource src(Ifo(test::PalDvd(), 1));
  ASSERT_EQ(src.result, 0);
  auto vobs = src.dvd.vob_table();
  ASSERT_GE(vobs.size(), 2u);
  // Sorted by position in the file, since the running sum below needs the VOBs in playing order.
  std::sort(vobs.begin(), vobs.end(), [](auto& a, auto& b) { return a.FromPos < b.FromPos; });
  int last = 0;
  const std::vector<Packet> packets = ReadAll(src, last);
  // The total length of the VOBs already passed, in 90 kHz ticks.
  std::int64_t before = 0;
  for (const auto& v : vobs) {
    std::int64_t first = INT64_MAX;
    // The smallest stamp is taken, not the first met, because pictures are stored in decoding
    // order. ToPos is already outside the VOB.
    for (const auto& p : packets)
      if (p.id == 0x1E0 && p.pts != AV_NOPTS_VALUE && p.pos >= v.FromPos && p.pos < v.ToPos)
        first = std::min(first, p.pts);
    // The first picture of the title is shown one frame after zero, at 3600. After a VOB of 3 s,
    // or 270000 ticks, the next would begin at 273600.
    EXPECT_EQ(first, src.dvd.frame_ticks() + before) << "VOB " << v.VobId;
    before += v.duration;
  }
}

TEST(DvdReader, SeeksLandOnTheVideoPacketAtOrBeforeTheTime)
{
  DvdSource src(Ifo(test::MixedAudioDvd(), 1));
  ASSERT_EQ(src.result, 0);
  int last = 0;
  std::vector<Packet> all = ReadAll(src, last);
  // What remains are the places a seek can land on: video packets with a decoding time.
  std::erase_if(all, [](const Packet& p) { return p.id != 0x1E0 || p.dts == AV_NOPTS_VALUE; });
  ASSERT_GT(all.size(), 10u);
  for (const double seconds : {0.0, 0.7, 1.3, 5.0}) {
    SCOPED_TRACE(seconds);
    // Packet times are in 90 kHz ticks, while the seek below takes microseconds: 5 s is 450000
    // here and 5000000 there.
    const std::int64_t target = std::int64_t(seconds * 90000);
    // The last video packet with a time stamp not after the target, as FFmpeg's own packets say.
    const Packet* expected = &all.front();
    // The first packet stays the answer if all stamps are later than the target; otherwise the
    // last one that is not later wins.
    for (const auto& p : all)
      if (p.dts <= target) expected = &p;
    // Stream index -1 means that the time is in AV_TIME_BASE units and not in those of one stream.
    ASSERT_EQ(src.dvd.read_seek(src.ctx, -1, std::int64_t(seconds * AV_TIME_BASE), 0), 0);
    AVPacket* pkt = av_packet_alloc();
    std::int64_t dts = AV_NOPTS_VALUE;
    // Sound and unstamped packets may come first after a seek and are skipped. If the file ends
    // before a video stamp is found, the value stays unset and the comparison fails.
    while (dts == AV_NOPTS_VALUE && src.dvd.read_packet(src.ctx, pkt) >= 0) {
      if (src.ctx->streams[pkt->stream_index]->id == 0x1E0) dts = pkt->dts;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(dts, expected->dts);
  }
  // Where a seek lands: found again with the time stamp search from there.
  for (const auto& p : {all[all.size() / 3], all[all.size() / 2]}) {
    ASSERT_EQ(src.dvd.read_seek(src.ctx, -1, av_rescale(p.dts, AV_TIME_BASE, 90000), 0), 0);
    // The position goes in as the start of the search and comes back as the place of the packet
    // found.
    std::int64_t pos = avio_tell(src.ctx->pb);
    EXPECT_EQ(src.dvd.read_timestamp(src.ctx, pos, avio_size(src.ctx->pb)), p.dts);
    EXPECT_EQ(pos, p.pos);
  }
}

TEST(DvdReader, ACutVobIsAnErrorAndTheTitleIncomplete)
{
  // The disc is copied because the test shortens a VOB, and the fixture itself must stay intact
  // for the other tests.
  const std::string dir = (test::TestFolder() / "VIDEO_TS").string();
  fs::create_directories(dir);
  const std::string src_dir = test::PalDvd();
  for (const auto& e : fs::directory_iterator(src_dir))
    fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
  const std::string vob = dir + "/VTS_01_1.VOB";
  // Cut inside the payload of a video packet halfway through the file.
  const std::vector<std::uint8_t> bytes = test::ReadBytes(vob);
  // DVD sectors are 2048 bytes, and the search begins with the one at the middle of the file.
  std::size_t sector = bytes.size() / 2 / 2048;
  // A sector opens with a 14-byte pack header, so a video packet shows its start code 00 00 01 E0
  // at offset 14. The first condition keeps these reads inside the file.
  while ((sector + 1) * 2048 <= bytes.size() &&
         !(bytes[sector * 2048 + 14] == 0 && bytes[sector * 2048 + 15] == 0 &&
           bytes[sector * 2048 + 16] == 1 && bytes[sector * 2048 + 17] == 0xE0))
    ++sector;
  // Without this check a search that found no video sector would go on to cut at the wrong place.
  ASSERT_LT((sector + 1) * 2048, bytes.size());
  // Leaves 1000 of the sector's 2048 bytes, so the packet's header promises more than the file
  // holds.
  fs::resize_file(vob, sector * 2048 + 1000);

  DvdSource src(Ifo(dir, 1));
  ASSERT_EQ(src.result, 0);
  // The shortfall is already known once the header is read, before any packet is requested.
  EXPECT_TRUE(src.dvd.incomplete());
  EXPECT_GT(src.dvd.expected_duration(), src.ctx->duration);
  int last = 0;
  ReadAll(src, last);
  // The cut must show up as an I/O error; a plain end of file would make the title look complete.
  EXPECT_EQ(last, AVERROR(EIO));
}

// The time code of an NTSC title counts 30 frames to its second, and each lasts 1.001 s: a
// title coded 00:10:00 plays 600.6 s.
TEST(DvdReader, AnNtscTitleLastsItsFramesAt2997)
{
  const std::string dir = (test::TestFolder() / "VIDEO_TS").string();
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(fs::path(test::NtscDvd()).parent_path() / "VIDEO_TS"))
    fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
  // The bytes are hours, minutes, seconds and frames in decimal digits. 0xC0 sets the 30-frame
  // rate with frame 0, so ten minutes are 18000 frames of 1001/30000 s, or 600.6 s.
  ASSERT_TRUE(test::SetFirstTitleTimeCode(dir + "/VTS_01_0.IFO", {0x00, 0x10, 0x00, 0xC0}));
  DvdSource src(Ifo(dir, 1));
  ASSERT_EQ(src.result, 0);
  EXPECT_NEAR(double(src.ctx->duration) / 1e6, 600.6, 0.001);
}

TEST(DvdReader, NamesLeadToTheirDomain)
{
  const std::string folder = test::NtscDvd();
  struct Case
  {
    std::string name;
    bool menu;
    std::string ifo;
    int title_set;
    // Differs from the request for VIDEO_TS.IFO, which has only a menu domain and gives true even
    // when false was asked.
    bool menu_out;
  } cases[] = {
      {"VIDEO_TS.IFO", false, "VIDEO_TS.IFO", 0, true},
      {"VTS_02_0.BUP", false, "VTS_02_0.IFO", 2, false},
      {"VTS_01_3.VOB", false, "VTS_01_0.IFO", 1, false},
      {"VTS_01_0.IFO", true, "VTS_01_0.IFO", 1, true},
  };
  for (const auto& c : cases) {
    // A BUP or a numbered VOB leads back to the IFO of its title set, so a user may pick any of
    // these files.
    const TDvdDomain d = DvdDomainOf(folder + "/" + c.name, c.menu);
    EXPECT_EQ(fs::path(d.ifo_path).filename().string(), c.ifo) << c.name;
    EXPECT_EQ(d.title_set, c.title_set) << c.name;
    EXPECT_EQ(d.menu, c.menu_out) << c.name;
  }
  auto probe = [](const std::string& name) {
    // Only the file name is filled in, without any data, so the probe has to decide from the name
    // and the files on disk.
    AVProbeData pd{name.c_str(), nullptr, 0, nullptr};
    return ProbeDvdFolder(&pd);
  };
  // 100 is the highest score FFmpeg's probing knows.
  EXPECT_EQ(probe(folder + "/VIDEO_TS.IFO"), 100);
  EXPECT_EQ(probe(folder + "/VTS_02_0.BUP"), 100);
  EXPECT_EQ(probe(folder + "/VTS_02_1.VOB"), 0); // no VTS_02_1.IFO beside it
  EXPECT_EQ(probe(folder + "/missing.IFO"), 0);

  // The menu domains read as well: the video manager's and a title set's.
  for (const auto& [name, menu] : {std::pair{"VIDEO_TS.IFO", false}, std::pair{"VTS_01_0.IFO", true}}) {
    // The video manager is opened without asking for a menu, and the reader still has to report
    // one.
    DvdSource src(folder + "/" + name, menu);
    ASSERT_EQ(src.result, 0) << name;
    EXPECT_TRUE(src.dvd.menu());
    EXPECT_GT(src.ctx->duration, 0);
    int last = 0;
    EXPECT_FALSE(ReadAll(src, last).empty());
  }
}

TEST(DvdReader, TheSoundPlayerOpensADvdByItsIfoBupOrVob)
{
  InitFFmpegLibraries(true, false);
  const std::string folder = test::PalDvd();
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_01_1.VOB"}) {
    SCOPED_TRACE(name);
    TAVAudioFile f;
    f.SetFileName(folder + "/" + name);
    ASSERT_TRUE(f.Open());
    EXPECT_TRUE(f.HasAudio());
    // The count is the same for all three names, since they belong to one title set.
    EXPECT_EQ(f.AudioStreams().Count(), 2);
    ASSERT_TRUE(f.PrepareRead(0));
    // A second of stereo 16-bit sound at 48 kHz comes out whole.
    std::vector<std::uint8_t> pcm(48000 * 4);
    // 48000 frames of 4 bytes are 192000 bytes. One call has to gather them from many packets and
    // may not stop at a packet's end.
    EXPECT_EQ(f.Read(pcm.data(), int(pcm.size())), int(pcm.size()));
    f.FinishRead();
  }
  // What the own reader declines is not opened.
  TAVAudioFile broken;
  const std::string dir = (test::TestFolder() / "VIDEO_TS").string();
  fs::create_directories(dir);
  // Two sectors of zeros carry a valid name but not the identifier an IFO begins with.
  test::WriteBytes(dir + "/VTS_01_0.IFO", std::vector<std::uint8_t>(4096, 0));
  broken.SetFileName(dir + "/VTS_01_0.IFO");
  EXPECT_FALSE(broken.Open());
}

TEST(DvdReader, BrokenIfosAreRefused)
{
  const std::string dir = (test::TestFolder() / "VIDEO_TS").string();
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(test::PalDvd()))
    fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
  std::vector<std::uint8_t> ifo = test::ReadBytes(dir + "/VTS_01_0.IFO");
  // Only the first byte changes and the rest of the disc stays valid, so the refusal can be traced
  // to the identifier.
  ifo[0] = 'X'; // no longer "DVDVIDEO-VTS"
  test::WriteBytes(dir + "/VTS_01_0.IFO", ifo);
  DvdSource src(Ifo(dir, 1));
  EXPECT_LT(src.result, 0);
}

TEST(DvdReader, LpcmHeaderAndShapes)
{
  struct Lpcm
  {
    // The top two bits give the sample size, the next two the rate and the lowest three the
    // channels less one. 0x91 is 10 01 0 001: 24 bits, 96 kHz, two channels.
    std::uint8_t b;
    int bits, rate, channels;
    // Rate times channels times bits: 96000 * 2 * 24 = 4608000.
    std::int64_t bit_rate;
    // In both rows the second value is eight times the first.
    int frame_size, frame_bits;
  } lpcm[] = {{0x01, 16, 48000, 2, 1536000, 32, 256}, {0x91, 24, 96000, 2, 4608000, 96, 768}};
  for (const auto& c : lpcm) {
    const TLpcmFormat f = DecodeLpcmHeader(c.b);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.sample_rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bit_rate, c.bit_rate);
    EXPECT_EQ(f.frame_size, c.frame_size);
    EXPECT_EQ(f.frame_bits, c.frame_bits);
  }
  struct Shape
  {
    // The pixel shape that gives a picture its display shape, height times the display ratio over
    // the width: 576 * 4 / (720 * 3) = 1.0667, which is 16/15.
    double value;
    AVRational expected;
  } shapes[] = {{576.0 * 4 / (720 * 3), {16, 15}},
                {480.0 * 16 / (720 * 9), {32, 27}},
                {480.0 * 4 / (704 * 3), {10, 11}}};
  for (const auto& s : shapes)
    EXPECT_EQ(av_cmp_q(NearestSmallRatio(s.value), s.expected), 0) << s.value;
}

} // namespace
} // namespace qv

namespace qv::test {
namespace {

TEST(DvdSourceFile, ReadsTheVobSetTheIfoNames)
{
  InitFFmpegLibraries(true, true);
  const std::string folder = PalDvd();
  auto f = SourceOf({folder + "/VTS_01_0.IFO"});
  ASSERT_TRUE(f->open());
  EXPECT_EQ(f->file_type, kDvdFormatName);
  ASSERT_EQ(f->physical_file_cluster().Count(), 1);
  // Opening the IFO puts the title's VOB into the cluster; neither the IFO nor the menu VOB is
  // listed as a physical file.
  EXPECT_EQ(fs::path(f->physical_file_cluster().Files(0)->GetFileName()).filename(), "VTS_01_1.VOB");
  // One video stream, two of sound and two of sub-pictures.
  EXPECT_EQ(f->streams.Count(), 5);
  EXPECT_DOUBLE_EQ(f->frame_rate, 25.0);
  // Titles of 3 s and 6 s.
  EXPECT_NEAR(double(f->duration_from_file), 9e6, 0.6e6);

  // The sub-pictures' colours: the longest title's, opaque.
  auto* dvd = dynamic_cast<const TDvdDemuxer*>(f->own_demuxer());
  // The cast succeeds only if the file is read by the DVD reader and not by one of FFmpeg's
  // demuxers.
  ASSERT_NE(dvd, nullptr);
  ASSERT_FALSE(f->subtitle_palette().empty());
  for (int c = 0; c < 16; ++c) {
    const std::uint32_t rgb = dvd->palette()[std::size_t(c)];
    // The two palettes order their channels differently, so red and blue change places and the top
    // byte is set to opaque: 0x112233 in the reader becomes 0xFF332211 here.
    EXPECT_EQ(f->subtitle_palette().Getcolor(c),
              0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF))
        << c;
  }
}

} // namespace
} // namespace qv::test
