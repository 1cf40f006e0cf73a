// The own AVI reader against FFmpeg's "avi" demuxer on files ffmpeg writes, and on copies of
// them that lost their index, were cut short or had their index damaged by hand.
#include "input_support.h"

#include "input/avi_demuxer.h"
#include "input/ffmpeg_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace qv::test {
namespace {

struct Pkt
{
  int size;
  bool key;
  std::int64_t dts_us;
};
using Packets = std::map<int, std::vector<Pkt>>; // per stream index

std::int64_t Us(std::int64_t t, AVRational tb)
{
  return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, tb, AVRational{1, AV_TIME_BASE});
}

// FFmpeg's own reader, without parsers: the packets exactly as stored.
Packets ReadFFmpeg(const std::string& path)
{
  Packets out;
  AVFormatContext* ic = avformat_alloc_context();
  ic->flags |= AVFMT_FLAG_NOPARSE;
  if (avformat_open_input(&ic, path.c_str(), av_find_input_format("avi"), nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ic, pkt) >= 0) {
    if (pkt->size > 0) {
      AVStream* st = ic->streams[pkt->stream_index];
      out[pkt->stream_index].push_back(
          {pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0, Us(pkt->dts, st->time_base)});
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return out;
}

// The own reader over a plain file.
class OwnAvi
{
public:
  explicit OwnAvi(const std::string& path)
  {
    if (avio_open(&pb_, path.c_str(), AVIO_FLAG_READ) < 0) return;
    s_ = avformat_alloc_context();
    s_->pb = pb_;
    s_->flags |= AVFMT_FLAG_CUSTOM_IO;
    result_ = demuxer_.read_header(s_, nullptr);
  }
  ~OwnAvi()
  {
    if (s_) avformat_free_context(s_);
    avio_closep(&pb_);
  }
  bool ok() const { return s_ && result_ >= 0; }
  AVFormatContext* ctx() { return s_; }
  TAviDemuxer& demuxer() { return demuxer_; }

  Packets ReadAll(AVPacket* first_video = nullptr)
  {
    Packets out;
    AVPacket* pkt = av_packet_alloc();
    while (demuxer_.read_packet(s_, pkt) >= 0) {
      AVStream* st = s_->streams[pkt->stream_index];
      if (first_video && !first_video->data && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        av_packet_ref(first_video, pkt);
      out[pkt->stream_index].push_back(
          {pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0, Us(pkt->dts, st->time_base)});
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return out;
  }

private:
  AVIOContext* pb_ = nullptr;
  AVFormatContext* s_ = nullptr;
  TAviDemuxer demuxer_;
  int result_ = -1;
};

// Same packets, time stamps within a microsecond of rounding.
void ExpectSamePackets(const Packets& own, const Packets& ref)
{
  ASSERT_EQ(own.size(), ref.size());
  for (const auto& [stream, list] : ref) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    const auto it = own.find(stream);
    ASSERT_NE(it, own.end());
    const auto& mine = it->second;
    ASSERT_EQ(mine.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      EXPECT_EQ(mine[i].size, list[i].size);
      EXPECT_EQ(mine[i].key, list[i].key);
      EXPECT_NEAR(double(mine[i].dts_us), double(list[i].dts_us), 1.0);
    }
  }
}

std::vector<std::uint8_t> Load(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void Save(const std::string& path, const std::vector<std::uint8_t>& b, std::size_t size = SIZE_MAX)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(std::min(size, b.size())));
}

std::size_t Find(const std::vector<std::uint8_t>& b, const char* what, std::size_t from = 0)
{
  const std::size_t n = std::strlen(what);
  for (std::size_t i = from; i + n <= b.size(); ++i)
    if (std::memcmp(b.data() + i, what, n) == 0) return i;
  return std::string::npos;
}

std::uint32_t Rd32(const std::vector<std::uint8_t>& b, std::size_t at)
{
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
void Wr32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

const char* kMpeg4Mp3 = "-f lavfi -i testsrc2=s=160x120:r=25 -f lavfi -i sine=r=44100 -t 6 -c:v mpeg4 -g 12 "
                        "-c:a libmp3lame -b:a 64k";
const char* kRawPcm = "-f lavfi -i testsrc2=s=64x48:r=10 -f lavfi -i sine=r=22050 -t 3 -c:v rawvideo "
                      "-pix_fmt bgr24 -aspect 16:9 -c:a pcm_s16le";

std::string Mpeg4Mp3()
{
  return MakeMedia("avi_mpeg4_mp3.avi", kMpeg4Mp3);
}

// ---------------------------------------------------------------------------------------------

// ffmpeg's files carry an idx1 only; the packets, key flags and times match FFmpeg's reader
// (MPEG-4 with and without B-frames, raw RGB, MP3, PCM, AC-3).
TEST(AviDemuxer, ReadsTheSamePacketsAsFFmpeg)
{
  for (const auto& [name, args] :
       {std::pair{"avi_mpeg4_mp3.avi", kMpeg4Mp3}, std::pair{"avi_raw_pcm_wide.avi", kRawPcm},
        std::pair{"avi_mpeg4_bframes_ac3.avi",
                  "-f lavfi -i testsrc2=s=160x120:r=25 -f lavfi -i sine=r=48000 -t 4 "
                  "-c:v mpeg4 -bf 2 -g 25 -c:a ac3 -b:a 128k"}}) {
    SCOPED_TRACE(name);
    const std::string path = MakeMedia(name, args);
    ASSERT_FALSE(path.empty());
    OwnAvi own(path);
    ASSERT_TRUE(own.ok());
    const Packets ref = ReadFFmpeg(path);
    ASSERT_FALSE(ref.empty());
    ExpectSamePackets(own.ReadAll(), ref);
    const double ref_duration = std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
    // ffprobe believes the header's stream length where the chunks hold less (two AC-3
    // frames fewer here); this reader counts the chunks.
    EXPECT_NEAR(double(own.ctx()->duration) / AV_TIME_BASE, ref_duration, 0.1);
    // The pixel shape, from the vprp chunk where the pictures do not tell it.
    const std::string sar = RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=sample_aspect_ratio -of csv=p=0 '" + path +
        "'");
    const AVRational mine = own.ctx()->streams[0]->codecpar->sample_aspect_ratio;
    EXPECT_EQ(std::to_string(mine.num) + ":" + std::to_string(mine.den), sar.substr(0, sar.find('\n')));
  }
}

// Copies of one file with a damaged or missing index read the packets of the intact file.
TEST(AviDemuxer, DamagedIndexesGiveTheIntactFilesPackets)
{
  const std::string path = Mpeg4Mp3();
  ASSERT_FALSE(path.empty());
  const Packets ref = ReadFFmpeg(path);
  const std::vector<std::uint8_t> whole = Load(path);
  const std::size_t idx1 = Find(whole, "idx1");
  const std::size_t movi = Find(whole, "movi");
  ASSERT_NE(idx1, std::string::npos);
  const std::size_t entries = Rd32(whole, idx1 + 4) / 16;
  ASSERT_GT(entries, 20u);
  auto entry = [&](std::size_t i) { return idx1 + 8 + 16 * i; };

  struct Case
  {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"no index", [&](auto& b) { std::memcpy(b.data() + idx1, "JUNK", 4); }},
      {"offsets from the file start",
       [&](auto& b) {
         for (std::size_t i = 0; i < entries; ++i)
           Wr32(b, entry(i) + 8, Rd32(b, entry(i) + 8) + std::uint32_t(movi));
       }},
      {"entries past the end of the file",
       [&](auto& b) {
         for (std::size_t i : {std::size_t(5), entries / 2, entries - 1})
           Wr32(b, entry(i) + 8, 0xFFFFFF00u);
       }},
      {"a size running past the end", [&](auto& b) { Wr32(b, entry(7) + 12, 0x7FFFFFF0u); }},
      {"an entry with a foreign chunk id", [&](auto& b) { std::memcpy(b.data() + entry(9), "xxxx", 4); }},
      {"two broken entries in a row: linear scan",
       [&](auto& b) {
         std::memcpy(b.data() + entry(9), "xxxx", 4);
         Wr32(b, entry(10) + 8, 0xFFFFFF00u);
         Wr32(b, entry(11) + 8, 0xFFFFFF00u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> b = whole;
    c.damage(b);
    const std::string copy = (TestFolder() / "damaged.avi").string();
    Save(copy, b);
    OwnAvi own(copy);
    ASSERT_TRUE(own.ok());
    for (const auto& e : own.demuxer().index()->index)
      ASSERT_LE(e.file_ofs + e.size, std::int64_t(b.size()));
    ExpectSamePackets(own.ReadAll(), ref);
  }
}

// An index that calls every frame a key frame: the key flags of MPEG-4 and MS-MPEG4 video
// come from the pictures' own headers on first read, as ffmpeg's index has them.
TEST(AviDemuxer, KeyFlagsFromThePicturesWhenTheIndexMarksEveryFrameKey)
{
  for (const auto& [name, codec] : {std::pair{"avi_key_mpeg4.avi", "-c:v mpeg4 -vtag XVID"},
                                    std::pair{"avi_key_msmpeg4v2.avi", "-c:v msmpeg4v2"},
                                    std::pair{"avi_key_div3.avi", "-c:v msmpeg4 -vtag DIV3"}}) {
    SCOPED_TRACE(name);
    const std::string path =
        MakeMedia(name, std::string("-f lavfi -i testsrc2=s=160x120:r=25 -t 4 -g 10 ") + codec);
    ASSERT_FALSE(path.empty());
    const Packets ref = ReadFFmpeg(path);
    ASSERT_EQ(ref.size(), 1u);
    int keys = 0;
    for (const auto& p : ref.at(0))
      keys += p.key;
    ASSERT_GT(keys, 5);
    ASSERT_LT(keys, 20);
    std::vector<std::uint8_t> b = Load(path);
    const std::size_t idx1 = Find(b, "idx1");
    ASSERT_NE(idx1, std::string::npos);
    for (std::size_t e = idx1 + 8; e + 16 <= idx1 + 8 + Rd32(b, idx1 + 4); e += 16)
      Wr32(b, e + 4, 0x10);
    const std::string copy = (TestFolder() / "all_key.avi").string();
    Save(copy, b);
    OwnAvi own(copy);
    ASSERT_TRUE(own.ok());
    ExpectSamePackets(own.ReadAll(), ref);
  }
}

// Seeks on the file's clock and on one stream's, by byte position, backward and to any frame.
TEST(AviDemuxer, Seeks)
{
  const std::string path = Mpeg4Mp3(); // key pictures at 0, 13, 25, 37 ...
  ASSERT_FALSE(path.empty());
  OwnAvi own(path);
  ASSERT_TRUE(own.ok());
  const std::vector<std::uint8_t> b = Load(path);
  const std::size_t movi = Find(b, "movi");
  struct Case
  {
    const char* name;
    int stream;
    std::int64_t ts;
    int flags;
    int want_stream;
    std::int64_t want_dts;
    bool key;
  };
  const Case cases[] = {
      {"file clock, forward to a key picture", -1, 1100000, 0, 0, 37, true},
      {"file clock, backward", -1, 1100000, AVSEEK_FLAG_BACKWARD, 0, 25, true},
      {"video stream, any picture", 0, 30, AVSEEK_FLAG_ANY, 0, 30, false},
      {"audio stream, in its own time base", 1, 39, 0, 1, 39, true},
      {"start of the data by byte", -1, std::int64_t(movi), AVSEEK_FLAG_BYTE, -1, 0, true},
  };
  AVPacket* pkt = av_packet_alloc();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(own.demuxer().read_seek(own.ctx(), c.stream, c.ts, c.flags), 0);
    ASSERT_EQ(own.demuxer().read_packet(own.ctx(), pkt), 0);
    if (c.want_stream >= 0) {
      EXPECT_EQ(pkt->stream_index, c.want_stream);
    }
    if (c.want_dts >= 0) {
      EXPECT_EQ(pkt->dts, c.want_dts);
    }
    EXPECT_EQ((pkt->flags & AV_PKT_FLAG_KEY) != 0, c.key);
    av_packet_unref(pkt);
  }
  EXPECT_LT(own.demuxer().read_seek(own.ctx(), -1, std::int64_t(b.size()) + 10, AVSEEK_FLAG_BYTE), 0);
  av_packet_free(&pkt);
}

// A file cut short: every whole chunk before the cut, the same as FFmpeg, and a duration that
// tells what is left rather than what the header promised.
TEST(AviDemuxer, TruncatedFile)
{
  const std::string path = Mpeg4Mp3();
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> whole = Load(path);
  const std::string copy = (TestFolder() / "cut.avi").string();
  Save(copy, whole, whole.size() * 6 / 10);
  LogCapture log;
  InitFFmpegLibraries(true, false);
  OwnAvi own(copy);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(log.count_containing("truncated AVI"), 1);
  const Packets ref = ReadFFmpeg(copy);
  Packets mine = own.ReadAll();
  // FFmpeg hands out the torn last chunk as it is; so does this reader.
  ExpectSamePackets(mine, ref);
  const auto& video = mine[0];
  ASSERT_FALSE(video.empty());
  EXPECT_NEAR(double(own.ctx()->duration), double(video.back().dts_us), 200000.0);
  EXPECT_LT(own.ctx()->duration, 5000000);
  UnloadFFmpegDlls();
}

// Over 1 GB: the first RIFF's idx1 is ignored, the OpenDML indexes cover the AVIX part too;
// a copy cut inside the AVIX part still reads as FFmpeg reads it.
// Big frames keep it to about a thousand packets and a few seconds of ffmpeg.
TEST(AviDemuxer, OpenDmlOverOneGigabyte)
{
  const std::string path =
      MakeMedia("avi_opendml_1g.avi", "-f lavfi -i color=c=gray:s=1024x1024:r=25 -f lavfi -i "
                                      "sine=r=8000 -t 44 -c:v rawvideo -pix_fmt gray -c:a pcm_u8");
  ASSERT_FALSE(path.empty());
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t(1) << 30);
  OwnAvi own(path);
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(own.demuxer().index()->is_odml);
  const Packets ref = ReadFFmpeg(path);
  Packets mine = own.ReadAll();
  ExpectSamePackets(mine, ref);
  EXPECT_EQ(mine[0].size(), 1100u);
  // A seek lands on the first picture at or after the time.
  ASSERT_EQ(own.demuxer().read_seek(own.ctx(), -1, 30 * AV_TIME_BASE, 0), 0);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(own.demuxer().read_packet(own.ctx(), pkt), 0);
  EXPECT_EQ(pkt->stream_index, 0);
  EXPECT_EQ(pkt->dts, 750);
  av_packet_free(&pkt);

  // Cut inside the AVIX part: the OpenDML index of the lost part is gone with it, so the whole
  // file is scanned, both RIFF parts.
  const std::string cut = (TestFolder() / "odml_cut.avi").string();
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(cut, std::ios::binary);
    std::vector<char> block(1 << 22);
    for (std::int64_t left = 1100000000; left > 0;) {
      in.read(block.data(), std::streamsize(std::min<std::int64_t>(left, std::int64_t(block.size()))));
      out.write(block.data(), in.gcount());
      left -= in.gcount();
      if (in.gcount() == 0) break;
    }
  }
  OwnAvi own_cut(cut);
  ASSERT_TRUE(own_cut.ok());
  const Packets cut_ref = ReadFFmpeg(cut);
  Packets cut_mine = own_cut.ReadAll();
  ExpectSamePackets(cut_mine, cut_ref);
  EXPECT_GT(cut_mine[0].size(), 1000u);
  std::filesystem::remove(cut);
}

// Uncompressed RGB stored last row first (a positive height) comes out upright through
// FFmpeg's raw decoder. ffmpeg writes its frames top-down, so the bottom-up copy is made here:
// height made positive, rows of every frame reversed. The upright picture is ffmpeg's own
// decoding of the original.
TEST(AviDemuxer, BottomUpRgbComesOutUpright)
{
  const std::string path = MakeMedia("avi_raw_pcm_wide.avi", kRawPcm);
  ASSERT_FALSE(path.empty());
  std::vector<std::uint8_t> b = Load(path);
  const std::size_t strf = Find(b, "strf");
  ASSERT_EQ(std::int32_t(Rd32(b, strf + 16)), -48);
  Wr32(b, strf + 16, 48);
  const std::size_t movi = Find(b, "movi"), idx1 = Find(b, "idx1");
  const std::size_t row = 64 * 3;
  for (std::size_t e = idx1 + 8; e + 16 <= idx1 + 8 + Rd32(b, idx1 + 4); e += 16) {
    if (std::memcmp(b.data() + e, "00dc", 4) != 0) continue;
    std::uint8_t* frame = b.data() + movi + Rd32(b, e + 8) + 8;
    ASSERT_EQ(Rd32(b, e + 12), row * 48);
    for (std::size_t y = 0; y < 24; ++y)
      std::swap_ranges(frame + y * row, frame + (y + 1) * row, frame + (47 - y) * row);
  }
  const std::string bottom_up = (TestFolder() / "bottom_up.avi").string();
  Save(bottom_up, b);

  OwnAvi own(bottom_up);
  ASSERT_TRUE(own.ok());
  AVPacket* first = av_packet_alloc();
  own.ReadAll(first);
  ASSERT_TRUE(first->data);
  const AVCodecParameters* par = own.ctx()->streams[first->stream_index]->codecpar;
  const AVCodec* dec = avcodec_find_decoder(par->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  avcodec_parameters_to_context(ctx, par);
  ASSERT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  ASSERT_EQ(avcodec_send_packet(ctx, first), 0);
  ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
  ASSERT_EQ(frame->format, AV_PIX_FMT_BGR24);
  std::vector<std::uint8_t> mine(row * 48);
  av_image_copy_to_buffer(mine.data(), int(mine.size()), frame->data, frame->linesize, AV_PIX_FMT_BGR24, 64,
                          48, 1);
  for (const std::string& source : {path, bottom_up}) {
    const std::string ref_path = (TestFolder() / "first.bgr").string();
    RunCommand("ffmpeg -v error -y -i '" + source + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 '" + ref_path +
               "'");
    EXPECT_TRUE(Load(ref_path) == mine) << source;
  }
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  av_packet_free(&first);
}

using Bytes = std::vector<std::uint8_t>;
Bytes Le(std::uint32_t v, int n = 4)
{
  Bytes b;
  for (int i = 0; i < n; ++i)
    b.push_back(std::uint8_t(v >> (8 * i)));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes b;
  for (const auto& p : parts)
    b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Text(const std::string& s)
{
  return Bytes(s.begin(), s.end());
}
Bytes Chunk(const char* fcc, const Bytes& data)
{
  Bytes b = Cat({Text(fcc), Le(std::uint32_t(data.size())), data});
  if (data.size() & 1) b.push_back(0);
  return b;
}
Bytes List(const char* type, const Bytes& body)
{
  return Chunk("LIST", Cat({Text(type), body}));
}
Bytes StreamHeader(const char* type, std::uint32_t scale, std::uint32_t rate, std::uint32_t length)
{
  return Chunk("strh", Cat({Text(type), Le(0), Le(0), Le(0), Le(0), Le(scale), Le(rate), Le(0), Le(length),
                            Le(0), Le(0), Le(0), Le(0), Le(0)}));
}

// A text-subtitle stream of one GAB2 chunk (a language name, then SubRip text) gives one
// packet per subtitle, in milliseconds, between the pictures of its time; the stream's name
// gives its language.
TEST(AviDemuxer, Gab2SubtitlesGiveOnePacketEach)
{
  const Bytes frame(8 * 8 * 3, 0x80);
  const std::string srt = "1\r\n00:00:00,500 --> 00:00:01,000\r\nFirst\r\n\r\n"
                          "2\r\n00:00:02,250 --> 00:00:03,000\r\n<i>Second</i>\r\n\r\n";
  const Bytes name = {'e', 0, 'n', 0, 0, 0};
  const Bytes gab2 = Cat({Text("GAB2"),
                          {0, 2, 0},
                          Le(std::uint32_t(name.size())),
                          name,
                          {4, 0},
                          Le(std::uint32_t(srt.size())),
                          Text(srt)});
  const Bytes video_format = Cat({Le(40), Le(8), Le(std::uint32_t(-8)), Le(1, 2), Le(24, 2), Le(0), Le(192),
                                  Le(0), Le(0), Le(0), Le(0)});
  const Bytes hdrl =
      List("hdrl", Cat({Chunk("avih", Cat({Le(1000000), Bytes(52, 0)})),
                        List("strl", Cat({StreamHeader("vids", 1, 1, 4), Chunk("strf", video_format)})),
                        List("strl", Cat({StreamHeader("txts", 1, 1000, 0), Chunk("strf", {}),
                                          Chunk("strn", Text("English"))}))}));
  Bytes movi_body;
  for (int i = 0; i < 4; ++i) {
    movi_body = Cat({movi_body, Chunk("00dc", frame)});
    if (i == 0) movi_body = Cat({movi_body, Chunk("01tx", gab2)});
  }
  const Bytes body = Cat({Text("AVI "), hdrl, List("movi", movi_body)});
  const Bytes file = Cat({Text("RIFF"), Le(std::uint32_t(body.size())), body});
  const std::string path = (TestFolder() / "gab2.avi").string();
  Save(path, file);

  OwnAvi own(path);
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own.ctx()->nb_streams, 2u);
  EXPECT_EQ(own.ctx()->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(own.ctx()->streams[1]->codecpar->codec_id, AV_CODEC_ID_TEXT);
  // The stream's name tells its language.
  const AVDictionaryEntry* lang = av_dict_get(own.ctx()->streams[1]->metadata, "language", nullptr, 0);
  ASSERT_TRUE(lang);
  EXPECT_STREQ(lang->value, "eng");
  struct Seen
  {
    int stream;
    std::int64_t dts, duration;
    std::string text;
  };
  std::vector<Seen> seen;
  AVPacket* pkt = av_packet_alloc();
  while (own.demuxer().read_packet(own.ctx(), pkt) == 0) {
    seen.push_back({pkt->stream_index, pkt->dts, pkt->duration,
                    pkt->stream_index == 1
                        ? std::string(reinterpret_cast<char*>(pkt->data), std::size_t(pkt->size))
                        : std::string()});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  ASSERT_EQ(seen.size(), 6u);
  // Pictures at 0, 1, 2, 3 s; subtitles at 0.5 and 2.25 s.
  const int order[] = {0, 1, 0, 0, 1, 0};
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].stream, order[i]) << i;
  EXPECT_EQ(seen[1].dts, 500);
  EXPECT_EQ(seen[1].duration, 500);
  EXPECT_NE(seen[1].text.find("First"), std::string::npos);
  EXPECT_EQ(seen[4].dts, 2250);
  EXPECT_NE(seen[4].text.find("Second"), std::string::npos);
}

// An OpenDML super index whose many entries all name the same standard index would repeat
// the same three pictures a hundred thousand times; it is not believed, and the scan of the
// movi list finds the three.
TEST(AviDemuxer, RepeatingOpenDmlIndexIsNotBelieved)
{
  const Bytes frame(8 * 8 * 3, 0x40);
  const Bytes video_format =
      Cat({Le(40), Le(8), Le(8), Le(1, 2), Le(24, 2), Le(0), Le(192), Le(0), Le(0), Le(0), Le(0)});
  const std::uint32_t repeats = 100000;
  auto build = [&](std::uint32_t ix_pos, std::size_t& ix_at) {
    Bytes super = Cat({Le(4, 2), {0, 0}, Le(repeats), Text("00dc"), Le(0), Le(0), Le(0)});
    const Bytes entry = Cat({Le(ix_pos), Le(0), Le(32 + 24), Le(3)});
    for (std::uint32_t i = 0; i < repeats; ++i)
      super.insert(super.end(), entry.begin(), entry.end());
    const Bytes hdrl =
        List("hdrl", Cat({Chunk("avih", Cat({Le(200000), Bytes(52, 0)})),
                          List("strl", Cat({StreamHeader("vids", 1, 5, 3), Chunk("strf", video_format),
                                            Chunk("indx", super)}))}));
    const std::size_t movi_list = 12 + hdrl.size() + 8;
    Bytes body, entries;
    for (int i = 0; i < 3; ++i) {
      const std::size_t data = movi_list + 4 + body.size() + 8;
      entries = Cat({entries, Le(std::uint32_t(data - movi_list)), Le(192)});
      body = Cat({body, Chunk("00dc", frame)});
    }
    ix_at = movi_list + 4 + body.size();
    body = Cat({body, Chunk("ix00", Cat({Le(2, 2),
                                         {0, 1},
                                         Le(3),
                                         Text("00dc"),
                                         Le(std::uint32_t(movi_list)),
                                         Le(0),
                                         Le(0),
                                         entries}))});
    const Bytes all = Cat({Text("AVI "), hdrl, List("movi", body)});
    return Cat({Text("RIFF"), Le(std::uint32_t(all.size())), all});
  };
  std::size_t ix_at = 0, again = 0;
  build(0, ix_at);
  const Bytes file = build(std::uint32_t(ix_at), again);
  ASSERT_EQ(ix_at, again);
  const std::string path = (TestFolder() / "repeating.avi").string();
  Save(path, file);
  OwnAvi own(path);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own.demuxer().index()->index.size(), 3u);
  const Packets mine = own.ReadAll();
  ASSERT_EQ(mine.at(0).size(), 3u);
  EXPECT_EQ(mine.at(0)[2].dts_us, 400000);
}

// A main header whose frame count times frame length passes any 64-bit clock is not believed:
// the file opens and lasts as long as its pictures, or has no length when theirs passes any
// clock too (pictures 68 years apart) and so cannot outweigh the header's.
TEST(AviDemuxer, MainHeaderLengthPastAnyClockIsNotBelieved)
{
  const Bytes video_format =
      Cat({Le(40), Le(8), Le(8), Le(1, 2), Le(24, 2), Le(0), Le(192), Le(0), Le(0), Le(0), Le(0)});
  const Bytes avih = Cat({Le(0xFFFFFFFF), Bytes(12, 0), Le(0xFFFFFFFF), Bytes(36, 0)});
  struct Case
  {
    const char* name;
    std::uint32_t scale, rate;
    int pictures;
    std::int64_t duration;
  };
  for (const Case& c :
       {Case{"pictures", 1, 5, 3, 600000}, Case{"endless_pictures", 0x7FFFFFFF, 1, 4300, 0}}) {
    SCOPED_TRACE(c.name);
    const Bytes hdrl =
        List("hdrl", Cat({Chunk("avih", avih), List("strl", Cat({StreamHeader("vids", c.scale, c.rate, 3),
                                                                 Chunk("strf", video_format)}))}));
    // Empty chunks: dropped pictures, counted all the same.
    const Bytes chunk = Chunk("00dc", c.pictures > 3 ? Bytes{} : Bytes(8 * 8 * 3, 0x40));
    Bytes movi;
    for (int n = 0; n < c.pictures; ++n)
      movi.insert(movi.end(), chunk.begin(), chunk.end());
    const Bytes all = Cat({Text("AVI "), hdrl, List("movi", movi)});
    const std::string path = (TestFolder() / (std::string(c.name) + ".avi")).string();
    Save(path, Cat({Text("RIFF"), Le(std::uint32_t(all.size())), all}));
    OwnAvi own(path);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own.ctx()->duration, c.duration);
  }
}

// Codecs whose pictures carry no size of their own (DivX 3, WMV 2, H.263+) take it from the
// header and decode through the own reader: the header's 24-bit count is not a sample size.
TEST(AviDemuxer, CodecsSizedByTheHeaderDecode)
{
  InitFFmpegLibraries(true, false);
  for (const auto& [name, codec] :
       {std::pair{"avi_divx3.avi", "-c:v msmpeg4 -vtag DIV3"}, std::pair{"avi_wmv2.avi", "-c:v wmv2"},
        std::pair{"avi_h263p.avi", "-c:v h263p"}}) {
    SCOPED_TRACE(name);
    const std::string path =
        MakeMedia(name, std::string("-f lavfi -i testsrc2=s=352x288:r=25 -t 1 ") + codec);
    ASSERT_FALSE(path.empty());
    auto f = SourceOf({path});
    ASSERT_TRUE(f->open());
    EXPECT_EQ(f->own_format(), &AviInputFormat());
    EXPECT_TRUE(f->have_selectable_video());
    EXPECT_TRUE(f->close());
  }
  UnloadFFmpegDlls();
}

// The probe takes a file exactly when the header reading does; what it declines (DV, "ON2 ",
// a header cut off) still opens through FFmpeg's reader.
TEST(AviDemuxer, ProbeAndHeaderAgreeAndDeclinedFilesStillOpen)
{
  const std::string good = Mpeg4Mp3();
  const std::string dv =
      MakeMedia("avi_dv.avi", "-f lavfi -i testsrc2=s=720x576:r=25 -f lavfi -i sine=r=48000 -t 1 "
                              "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(dv.empty());
  const std::vector<std::uint8_t> whole = Load(good);
  std::vector<std::uint8_t> on2 = whole;
  std::memcpy(on2.data(), "ON2 ", 4);
  const std::string on2_path = (TestFolder() / "on2.avi").string();
  Save(on2_path, on2);
  const std::string cut_header = (TestFolder() / "cut_header.avi").string();
  Save(cut_header, whole, 3000);

  struct Case
  {
    std::string path;
    bool own;
  };
  const Case cases[] = {{good, true}, {dv, false}, {on2_path, false}, {cut_header, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> buf = Load(c.path);
    buf.resize(262144 + AVPROBE_PADDING_SIZE, 0);
    AVProbeData pd{c.path.c_str(), buf.data(), 262144, nullptr};
    const bool probed = AviProbe(&pd) > 0;
    EXPECT_EQ(probed, c.own);
    OwnAvi own(c.path);
    EXPECT_EQ(own.ok(), probed);
  }

  // Through the input layer, with the own formats registered.
  InitFFmpegLibraries(true, false);
  for (const auto& [path, own, opens] :
       {std::tuple{good, true, true}, std::tuple{dv, false, true}, std::tuple{cut_header, false, false}}) {
    SCOPED_TRACE(path);
    auto f = SourceOf({path});
    EXPECT_EQ(f->open(), opens);
    EXPECT_EQ(f->own_format() == &AviInputFormat(), own);
  }
  UnloadFFmpegDlls();
}

} // namespace
} // namespace qv::test
