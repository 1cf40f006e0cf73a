// Sub-picture streams of converted titles: subtitle tracks of containers (drawn text and
// copied DVD sub-pictures) and subtitle files beside the video, judged by lsdvd, libdvdread
// and FFmpeg's own sub-picture decoder.
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "convert_support.h"
#include "input/ffmpeg_binding.h"
#include "vobsub_fixture_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::MakeMedia;
using test::Shell;

// Three events; the last one starts at 7.2 s.
std::string EventsSrt()
{
  return test::MakeTextFile(test::MediaDir(), "subtitle_events.srt",
                            "1\n00:00:01,000 --> 00:00:02,500\nFirst line\n\n"
                            "2\n00:00:03,400 --> 00:00:05,000\nSecond <i>line</i>\n\n"
                            "3\n00:00:07,200 --> 00:00:08,000\nThird\nand last\n");
}

const std::vector<double> kSrtStarts = {1.0, 3.4, 7.2};

struct SubPicture
{
  double start = 0; // seconds after the first picture
  double shown = 0; // seconds
  int rects = 0;
};

double FirstVideoTime(const std::string& vob)
{
  std::string out =
      Shell("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 '" + vob + "'");
  return out.empty() ? 0 : std::stod(out);
}

// The sub-pictures of a sub-picture stream of the VOB (by its DVD number) as FFmpeg's decoder
// sees them.
std::vector<SubPicture> DecodeSubPictures(const std::string& vob, int stream = 0)
{
  std::vector<SubPicture> list;
  const double first = FirstVideoTime(vob);
  std::istringstream in(
      Shell("ffprobe -v error -select_streams i:" + std::to_string(0x20 + stream) +
            " -show_frames -show_entries subtitle=pts,end_display_time,num_rects -of csv=p=0 '" + vob + "'"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string pts, end, rects;
    if (!std::getline(fields, pts, ',') || !std::getline(fields, end, ',') ||
        !std::getline(fields, rects, ','))
      continue;
    SubPicture s;
    s.start = std::stod(pts) / 1e6 - first;
    s.shown = std::stod(end) / 1000.0;
    s.rects = std::stoi(rects);
    list.push_back(s);
  }
  return list;
}

struct SubpictureInfo
{
  int streams = 0;
  std::vector<std::string> languages;
  std::uint32_t control0 = 0;
  bool palette_set = false;
  std::vector<std::uint32_t> palette; // of the first PGC, 0x00YYCrCb
  std::vector<std::string> warnings;
};

SubpictureInfo ReadIfo(const std::string& videoTs)
{
  SubpictureInfo info;
  info.warnings = test::DvdreadWarnings(videoTs, 1);
  dvd_reader_t* dvd = DVDOpen(videoTs.c_str());
  if (!dvd) return info;
  if (ifo_handle_t* ifo = ifoOpen(dvd, 1)) {
    info.streams = ifo->vtsi_mat->nr_of_vts_subp_streams;
    for (int i = 0; i < info.streams; ++i) {
      std::uint16_t code = ifo->vtsi_mat->vts_subp_attr[i].lang_code;
      info.languages.push_back(std::string{char(code >> 8), char(code & 0xFF)});
    }
    if (ifo->vts_pgcit && ifo->vts_pgcit->nr_of_pgci_srp > 0) {
      const pgc_t* pgc = ifo->vts_pgcit->pgci_srp[0].pgc;
      info.control0 = pgc->subp_control[0];
      for (std::uint32_t c : pgc->palette) {
        info.palette.push_back(c);
        if (c != 0) info.palette_set = true;
      }
    }
    ifoClose(ifo);
  }
  DVDClose(dvd);
  return info;
}

std::string Vob(const test::Conversion& c)
{
  return c.work + "/VIDEO_TS/VTS_01_1.VOB";
}

// The events' start times within a frame (40 ms) of where the source puts them, each one
// frame later than its source time as every stream is stamped.
void ExpectStarts(const std::vector<SubPicture>& got, const std::vector<double>& want)
{
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].start, want[i], 0.041) << "event " << i;
    EXPECT_GT(got[i].rects, 0) << "event " << i;
    EXPECT_GT(got[i].shown, 0.2) << "event " << i;
  }
}

TEST(SubtitleConversion, AssTrackIsDrawnIntoSubPictures)
{
  InitFFmpegLibraries(true, true); // the program's own decoders join, as at start-up
  const std::string mkv =
      MakeMedia("subtitle_ass_track.mkv",
                "-f lavfi -i testsrc2=size=320x240:rate=25 -i '" + EventsSrt() +
                    "' -map 0:v -map 1 -t 10 -c:v mpeg4 -q:v 5 -c:s ass -metadata:s:s:0 language=fre");
  ASSERT_FALSE(mkv.empty());
  auto t = test::TitleSetOf(mkv, 10);
  TConversionSubtitle track;
  track.language = "fr";
  t.subtitles.push_back(track);
  t.output_stt_bitrate = 8000;
  auto c = test::Convert("subtitle_ass", {t});
  ASSERT_TRUE(c.ok);

  const std::string lsdvd = Shell("lsdvd -s '" + c.work + "/VIDEO_TS' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Subtitle: 01, Language: fr"), std::string::npos) << lsdvd;

  const SubpictureInfo ifo = ReadIfo(c.work + "/VIDEO_TS");
  EXPECT_TRUE(ifo.warnings.empty()) << ifo.warnings.front();
  EXPECT_EQ(ifo.streams, 1);
  EXPECT_EQ(ifo.languages, std::vector<std::string>{"fr"});
  EXPECT_EQ(ifo.control0 >> 31, 1u);
  EXPECT_TRUE(ifo.palette_set);

  const std::string streams =
      Shell("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 '" + Vob(c) + "'");
  EXPECT_NE(streams.find("dvd_subtitle,0x20"), std::string::npos) << streams;
  ExpectStarts(DecodeSubPictures(Vob(c)), kSrtStarts);
}

// The other text codecs of containers take the same road.
TEST(SubtitleConversion, OtherTextTracksAreDrawnToo)
{
  InitFFmpegLibraries(true, true); // the program's own decoders join, as at start-up
  struct Case
  {
    const char* name;
    const char* codec;
  };
  for (const Case& k :
       {Case{"subtitle_subrip_track.mkv", "srt"}, Case{"subtitle_mov_text.mp4", "mov_text"}}) {
    const std::string file =
        MakeMedia(k.name, "-f lavfi -i testsrc2=size=320x240:rate=25 -i '" + EventsSrt() +
                              "' -map 0:v -map 1 -t 10 -c:v mpeg4 -q:v 5 -c:s " + k.codec);
    ASSERT_FALSE(file.empty()) << k.codec;
    auto t = test::TitleSetOf(file, 10, false, false);
    t.subtitles.push_back(TConversionSubtitle{});
    auto c = test::Convert(std::string("subtitle_") + k.codec, {t});
    ASSERT_TRUE(c.ok) << k.codec;
    SCOPED_TRACE(k.codec);
    ExpectStarts(DecodeSubPictures(Vob(c)), kSrtStarts);
  }
}

// SubRip markup is drawn as written: the red of a font tag reaches the titleset's palette.
TEST(SubtitleConversion, SubRipFontColourReachesThePalette)
{
  InitFFmpegLibraries(true, true); // the program's own decoders join, as at start-up
  const std::string srt = test::MakeTextFile(
      test::MediaDir(), "subtitle_red.srt",
      "1\n00:00:01,000 --> 00:00:03,000\n<font color=\"#FF0000\">Red</font> and <b>bold</b>\n");
  const std::string mkv =
      MakeMedia("subtitle_red_track.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -i '" + srt +
                                              "' -map 0:v -map 1 -t 5 -c:v mpeg4 -q:v 5 -c:s copy");
  ASSERT_FALSE(mkv.empty());
  auto t = test::TitleSetOf(mkv, 5, false, false);
  t.subtitles.push_back(TConversionSubtitle{});
  auto c = test::Convert("subtitle_red", {t});
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(DecodeSubPictures(Vob(c)).size(), 1u);
  const SubpictureInfo ifo = ReadIfo(c.work + "/VIDEO_TS");
  bool red = false;
  std::ostringstream entries;
  for (std::uint32_t e : ifo.palette) {
    const int y = int(e >> 16 & 0xFF), cr = int(e >> 8 & 0xFF), cb = int(e & 0xFF);
    red = red || (y > 50 && y < 110 && cr > 200 && cb < 130); // pure red in video levels
    entries << std::hex << e << ' ';
  }
  EXPECT_TRUE(red) << entries.str();
}

// An MKV with a DVD sub-picture track that carries its palette: dvdauthor's spumux codes two
// pictures into a program stream, FFmpeg's sub-picture encoder puts them into the MKV.
bool MakeDvdSubtitleSource(const std::string& dir)
{
  const std::string mkv = dir + "/subtitle_spumux_track.mkv";
  const std::string png = dir + "/subtitle_box.png", xml = dir + "/subtitle_box.xml";
  const std::string plain = dir + "/subtitle_box_video.mpg", muxed = dir + "/subtitle_box_muxed.mpg";
  Shell(
      "ffmpeg -nostdin -y -v error -f lavfi -i 'color=c=black:s=300x60,format=rgb24,drawbox=x=10:y=10:w=280:"
      "h=40:color=white:t=fill' -frames:v 1 -pix_fmt rgb24 '" +
      png + "'");
  Shell("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=5 -c:v mpeg2video "
        "-f dvd '" +
        plain + "'");
  std::ofstream(xml) << "<subpictures format=\"PAL\"><stream>\n"
                        "<spu start=\"00:00:01.00\" end=\"00:00:02.00\" image=\""
                     << png
                     << "\" transparent=\"000000\" xoffset=\"100\" yoffset=\"400\"/>\n"
                        "<spu start=\"00:00:02.50\" end=\"00:00:04.00\" image=\""
                     << png
                     << "\" transparent=\"000000\" xoffset=\"200\" yoffset=\"450\"/>\n"
                        "</stream></subpictures>\n";
  int status = 0;
  Shell("spumux -s0 '" + xml + "' < '" + plain + "' > '" + muxed + "' 2>/dev/null", &status);
  if (status != 0) return false;
  Shell("ffmpeg -nostdin -y -v error -probesize 50M -analyzeduration 50M -canvas_size 720x576 -i '" + muxed +
            "' -map 0:v -map 0:s -c:v copy -c:s dvdsub '" + mkv + "'",
        &status);
  return status == 0;
}

std::string DvdSubtitleSource()
{
  const std::string folder =
      test::MakeFixtureFolder(test::MediaDir(), "subtitle_spumux", MakeDvdSubtitleSource);
  return folder.empty() ? std::string() : folder + "/subtitle_spumux_track.mkv";
}

// The Y, Cr, Cb bytes of a PGC colour near those wanted.
void ExpectColour(std::uint32_t got, std::uint32_t want)
{
  for (int shift : {16, 8, 0})
    EXPECT_NEAR(double(got >> shift & 0xFF), double(want >> shift & 0xFF), 2.0)
        << std::hex << got << " for " << want;
}

TEST(SubtitleConversion, DvdSubtitleTrackIsCopiedWithItsPalette)
{
  const std::string mkv = DvdSubtitleSource();
  ASSERT_FALSE(mkv.empty());
  auto t = test::TitleSetOf(mkv, 5);
  TConversionSubtitle track;
  track.language = "en";
  track.copy = true;
  t.subtitles.push_back(track);
  auto c = test::Convert("subtitle_dvdsub", {t});
  ASSERT_TRUE(c.ok);

  const SubpictureInfo ifo = ReadIfo(c.work + "/VIDEO_TS");
  EXPECT_TRUE(ifo.warnings.empty()) << ifo.warnings.front();
  EXPECT_EQ(ifo.languages, std::vector<std::string>{"en"});
  // The source's colours: black, blue, green, red, yellow, ... white.
  ASSERT_EQ(ifo.palette.size(), 16u);
  ExpectColour(ifo.palette[0], 0x108080);
  ExpectColour(ifo.palette[4], 0xD29210);
  ExpectColour(ifo.palette[7], 0xEB8080);
  ExpectStarts(DecodeSubPictures(Vob(c)), {1.0, 2.5});
}

// The top line of each sub-picture of the file's first sub-picture stream, by FFmpeg's decoder.
std::vector<int> SubPictureTops(const std::string& file)
{
  std::vector<int> tops;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return tops;
  AVDictionary* opts = nullptr;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    const AVCodec* dec = index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0 &&
        avcodec_open2(ctx, dec, &opts) >= 0) {
      AVPacket* pkt = av_packet_alloc();
      while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
          AVSubtitle sub{};
          int got = 0;
          if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got) {
            if (sub.num_rects > 0) tops.push_back(sub.rects[0]->y);
            avsubtitle_free(&sub);
          }
        }
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
    }
    avcodec_free_context(&ctx);
  }
  avformat_close_input(&fmt);
  return tops;
}

// A 480-line source with a sub-picture track and no palette, the picture taken from png.
bool MakeNtscNoPaletteSource(const std::string& dir, const std::string& png)
{
  const std::string xml = dir + "/subtitle_box_ntsc.xml";
  const std::string mkv = dir + "/subtitle_ntsc_nopalette.mkv";
  const std::string plain = dir + "/subtitle_ntsc_video.mpg", muxed = dir + "/subtitle_ntsc_muxed.mpg";
  Shell("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=5 "
        "-c:v mpeg2video -f dvd '" +
        plain + "'");
  std::ofstream(xml) << "<subpictures format=\"NTSC\"><stream>\n"
                        "<spu start=\"00:00:01.50\" end=\"00:00:03.00\" image=\""
                     << png << "\" transparent=\"000000\" xoffset=\"100\" yoffset=\"400\"/>\n"
                     << "</stream></subpictures>\n";
  int status = 0;
  Shell("spumux -s0 '" + xml + "' < '" + plain + "' > '" + muxed + "' 2>/dev/null", &status);
  if (status != 0) return false;
  Shell("ffmpeg -nostdin -y -v error -probesize 50M -analyzeduration 50M -i '" + muxed +
            "' -map 0:v -map 0:s -c copy '" + mkv + "'",
        &status);
  return status == 0;
}

// Copied units of a 480-line frame in a PAL title set, from a source that keeps no palette.
TEST(SubtitleConversion, CopiedUnitsOfAnotherFrameAreRefittedAndColoured)
{
  const std::string spumux = DvdSubtitleSource(); // makes the picture
  ASSERT_FALSE(spumux.empty());
  const std::string png = (fs::path(spumux).parent_path() / "subtitle_box.png").string();
  const std::string folder =
      test::MakeFixtureFolder(test::MediaDir(), "subtitle_ntsc_nopalette",
                              [&](const std::string& dir) { return MakeNtscNoPaletteSource(dir, png); });
  ASSERT_FALSE(folder.empty());
  const std::string mkv = folder + "/subtitle_ntsc_nopalette.mkv";
  auto t = test::TitleSetOf(mkv, 5);
  TConversionSubtitle track;
  track.copy = true;
  t.subtitles.push_back(track);
  auto c = test::Convert("subtitle_ntsc_copy", {t});
  ASSERT_TRUE(c.ok);
  const SubpictureInfo ifo = ReadIfo(c.work + "/VIDEO_TS");
  EXPECT_TRUE(ifo.palette_set);
  ExpectStarts(DecodeSubPictures(Vob(c)), {1.5});
  // Line 400 of 480 is line 480 of 576 (the box's border is transparent).
  const auto source = SubPictureTops(mkv), copied = SubPictureTops(Vob(c));
  ASSERT_EQ(source.size(), 1u);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_NEAR(copied[0], source[0] * 576.0 / 480.0, 2.0) << source[0];
}

// The same pictures as DVB subtitles: each shown until a page without regions clears it.
TEST(SubtitleConversion, DvbSubtitlesEndWhenTheNextPageClearsThem)
{
  const std::string dvdsub = DvdSubtitleSource();
  ASSERT_FALSE(dvdsub.empty());
  const std::string mkv =
      MakeMedia("subtitle_dvb_track.mkv",
                "-canvas_size 720x576 -i '" + dvdsub + "' -map 0:v -map 0:s -c:v copy -c:s dvbsub");
  ASSERT_FALSE(mkv.empty());
  auto t = test::TitleSetOf(mkv, 5);
  TConversionSubtitle track;
  track.language = "sv";
  t.subtitles.push_back(track);
  auto c = test::Convert("subtitle_dvb", {t});
  ASSERT_TRUE(c.ok);

  EXPECT_TRUE(ReadIfo(c.work + "/VIDEO_TS").warnings.empty());
  const auto pictures = DecodeSubPictures(Vob(c));
  ExpectStarts(pictures, {1.0, 2.5});
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_NEAR(pictures[0].shown, 1.0, 0.05);
  EXPECT_NEAR(pictures[1].shown, 1.5, 0.05);
}

// The same in a transport stream joined to itself, as recordings are joined: the second
// copy's sub-pictures come with the second copy's pictures, not over the first one's.
TEST(SubtitleConversion, DvbSubtitlesOfJoinedRecordingsFollowTheirPictures)
{
  const std::string dvdsub = DvdSubtitleSource();
  ASSERT_FALSE(dvdsub.empty());
  const std::string ts = MakeMedia("subtitle_dvb_track.ts", "-canvas_size 720x576 -i '" + dvdsub +
                                                                "' -map 0:v -map 0:s -c:v mpeg2video -q:v 4 "
                                                                "-c:s dvbsub -f mpegts");
  ASSERT_FALSE(ts.empty());
  auto t = test::TitleSetOf(test::JoinedFile("subtitle_dvb_twice.ts", {ts, ts}), 10);
  t.subtitles.push_back(TConversionSubtitle{});
  auto c = test::Convert("subtitle_dvb_joined", {t});
  ASSERT_TRUE(c.ok);
  ExpectStarts(DecodeSubPictures(Vob(c)), {1.0, 2.5, 6.0, 7.5});
}

TEST(SubtitleConversion, SubtitleFileBesideTheVideoAndTwoStreams)
{
  const std::string mp4 =
      MakeMedia("subtitle_plain.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                      "sine=frequency=800 -t 10 -c:v mpeg4 -q:v 5 -c:a aac");
  ASSERT_FALSE(mp4.empty());
  auto t = test::TitleSetOf(mp4, 10, false, false); // NTSC 4:3: the 480-line frame
  t.audio.push_back(TConversionAudio{});
  TConversionSubtitle file;
  file.file = EventsSrt();
  file.language = "de";
  t.subtitles.push_back(file);
  TConversionSubtitle second = file;
  second.language = "it";
  second.file_delay = 500000;
  t.subtitles.push_back(second);
  t.output_stt_bitrate = 16000;
  t.pass_count = 2; // the sub-pictures are made in the second pass only
  auto c = test::Convert("subtitle_srt_file", {t});
  ASSERT_TRUE(c.ok);

  const std::string lsdvd = Shell("lsdvd -s '" + c.work + "/VIDEO_TS' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Subtitle: 01, Language: de"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Subtitle: 02, Language: it"), std::string::npos) << lsdvd;
  const SubpictureInfo ifo = ReadIfo(c.work + "/VIDEO_TS");
  EXPECT_TRUE(ifo.warnings.empty()) << ifo.warnings.front();
  EXPECT_EQ(ifo.streams, 2);
  EXPECT_TRUE(ifo.palette_set);

  ExpectStarts(DecodeSubPictures(Vob(c), 0), kSrtStarts);
  ExpectStarts(DecodeSubPictures(Vob(c), 1), {1.5, 3.9, 7.7});
}

// Two sources in play order, each with a subtitle file beside it: the second file's events
// follow the second source on the title's time line.
TEST(SubtitleConversion, EachSourceTakesTheFileBesideIt)
{
  const std::string first = MakeMedia("subtitle_part1.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 "
                                                            "-c:v mpeg4 -q:v 5");
  const std::string second = MakeMedia("subtitle_part2.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 9 "
                                                             "-c:v mpeg4 -q:v 5");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const std::string early = test::MakeTextFile(test::MediaDir(), "subtitle_part1.srt",
                                               "1\n00:00:00,800 --> 00:00:02,000\nIn the first part\n");
  auto t = test::TitleSetOf(first, 13);
  t.files.push_back(second);
  t.sources = {{first}, {second}};
  TConversionSubtitle track;
  track.language = "nl";
  track.file = early;
  track.later_files.push_back({EventsSrt(), 0, 1});
  t.subtitles.push_back(track);
  auto c = test::Convert("subtitle_two_parts", {t});
  ASSERT_TRUE(c.ok);
  // 4 s of the first part before the second one's events.
  ExpectStarts(DecodeSubPictures(Vob(c)), {0.8, 5.0, 7.4, 11.2});
}

// A long subtitle file on a short video: the events past the video's end are left out without
// being drawn, so the conversion ends in about the time of the video alone.
TEST(SubtitleConversion, EventsPastTheVideoAreNotDrawn)
{
  const std::string mp4 = MakeMedia("subtitle_part1.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 "
                                                          "-c:v mpeg4 -q:v 5");
  ASSERT_FALSE(mp4.empty());
  // Four events inside the 4 s, then 100000 more (some MB) from 5 s on.
  std::string text;
  auto add = [&](int n, int fromMs, int toMs, const std::string& line) {
    char head[96];
    std::snprintf(head, sizeof head, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n", n, fromMs / 3600000,
                  fromMs / 60000 % 60, fromMs / 1000 % 60, fromMs % 1000, toMs / 3600000, toMs / 60000 % 60,
                  toMs / 1000 % 60, toMs % 1000);
    text += head + line + "\n\n";
  };
  const std::string words =
      "A line long enough to be wrapped on the frame, with some more words\nand a second one";
  const std::vector<double> inside = {0.5, 1.5, 2.5, 3.5};
  int n = 0;
  for (double s : inside)
    add(++n, int(s * 1000), int(s * 1000) + 400, words);
  for (int i = 0; i < 100000; ++i)
    add(++n, 5000 + i * 500, 5000 + i * 500 + 400, words);
  const std::string srt = test::MakeTextFile(test::MediaDir(), "subtitle_many_late_events.srt", text);
  ASSERT_GT(fs::file_size(srt), 10u << 20);

  auto t = test::TitleSetOf(mp4, 4);
  TConversionSubtitle file;
  file.file = srt;
  t.subtitles.push_back(file);
  test::LogCapture log;
  auto c = test::Convert("subtitle_past_the_end", {t});
  ASSERT_TRUE(c.ok);
  // Every event past the video is counted and left out, none of them drawn.
  EXPECT_EQ(
      log.count_containing("100000 subtitle(s) of \"subtitle_many_late_events.srt\" start after the end "
                           "of the video and are left out"),
      1);
  ExpectStarts(DecodeSubPictures(Vob(c)), inside);
}

// Packet times of a sub-picture stream of the VOB, after the first picture.
std::vector<double> PacketStarts(const std::string& vob, int stream)
{
  std::vector<double> starts;
  const double first = FirstVideoTime(vob);
  std::istringstream in(Shell("ffprobe -v error -select_streams i:" + std::to_string(0x20 + stream) +
                              " -show_packets -show_entries packet=pts_time -of csv=p=0 '" + vob + "'"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) starts.push_back(std::stod(line) - first);
  return starts;
}

// Sub-pictures of stream n of a VobSub pair as FFmpeg's own demuxer and decoder see them.
std::vector<SubPicture> DecodeVobSub(const std::string& idx, int stream)
{
  std::vector<SubPicture> list;
  std::istringstream in(
      Shell("ffprobe -v error -f vobsub -select_streams s:" + std::to_string(stream) +
            " -show_frames -show_entries subtitle=pts,end_display_time,num_rects -of csv=p=0 '" + idx + "'"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string pts, end, rects;
    if (!std::getline(fields, pts, ',') || !std::getline(fields, end, ',') ||
        !std::getline(fields, rects, ','))
      continue;
    list.push_back({std::stod(pts) / 1e6, std::stod(end) / 1000.0, std::stoi(rects)});
  }
  return list;
}

// A VobSub pair with two languages: each DVD stream takes its own, with the file's palette, and
// the units still decode at their times.
TEST(SubtitleConversion, VobSubStreamsKeepTheirUnitsAndPalette)
{
  const std::string mp4 = MakeMedia("subtitle_plain_5s.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 5 "
                                                             "-c:v mpeg4 -q:v 5");
  ASSERT_FALSE(mp4.empty());
  auto t = test::TitleSetOf(mp4, 5);
  const std::string idx =
      test::MakeVobSubPair("subtitle_two_tracks", {{"en", {{1.0, 2.0}, {2.5, 4.0}}}, {"fr", {{2.0, 3.5}}}});
  ASSERT_FALSE(idx.empty());
  const std::vector<double> want_fr = {2.0}, want_en = {1.0, 2.5};
  // The pair itself: every unit decodes where the index puts it.
  ExpectStarts(DecodeVobSub(idx, 0), want_en);
  ExpectStarts(DecodeVobSub(idx, 1), want_fr);

  TConversionSubtitle fr;
  fr.file = idx;
  fr.file_stream = 1;
  fr.language = "fr";
  TConversionSubtitle en = fr;
  en.file_stream = 0;
  en.language = "en";
  t.subtitles = {fr, en};
  auto c = test::Convert("subtitle_vobsub", {t});
  ASSERT_TRUE(c.ok);

  const SubpictureInfo ifo = ReadIfo(c.work + "/VIDEO_TS");
  EXPECT_TRUE(ifo.warnings.empty()) << ifo.warnings.front();
  EXPECT_EQ(ifo.languages, (std::vector<std::string>{"fr", "en"}));
  ASSERT_EQ(ifo.palette.size(), 16u);
  ExpectColour(ifo.palette[3], 0x51F05A); // the file's red
  const auto got_fr = PacketStarts(Vob(c), 0), got_en = PacketStarts(Vob(c), 1);
  ASSERT_EQ(got_fr.size(), want_fr.size());
  ASSERT_EQ(got_en.size(), want_en.size());
  for (std::size_t i = 0; i < want_fr.size(); ++i)
    EXPECT_NEAR(got_fr[i], want_fr[i], 0.041);
  for (std::size_t i = 0; i < want_en.size(); ++i)
    EXPECT_NEAR(got_en[i], want_en[i], 0.041);
  // The DVD's sub-pictures decode too, at the same times.
  ExpectStarts(DecodeSubPictures(Vob(c), 0), want_fr);
  ExpectStarts(DecodeSubPictures(Vob(c), 1), want_en);
}

// Past 238 s the 90 kHz clock no longer fits 31 bits: times must stay exact beyond it.
TEST(SubtitleConversion, LongTitleKeepsSubtitleTimesExact)
{
  InitFFmpegLibraries(true, true); // the program's own decoders join, as at start-up
  const std::string srt = test::MakeTextFile(test::MediaDir(), "subtitle_late_events.srt",
                                             "1\n00:00:02,000 --> 00:00:03,000\nEarly\n\n"
                                             "2\n00:03:58,800 --> 00:04:00,000\nAround the wrap\n\n"
                                             "3\n00:04:05,360 --> 00:04:07,000\nLate\n");
  const std::string mkv =
      MakeMedia("subtitle_long_title.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25 -i '" + srt +
                                               "' -map 0:v -map 1 -t 250 -c:v mpeg4 "
                                               "-q:v 8 -c:s ass");
  ASSERT_FALSE(mkv.empty());
  auto t = test::TitleSetOf(mkv, 250);
  t.subtitles.push_back(TConversionSubtitle{}); // the ASS track, drawn
  TConversionSubtitle file;
  file.file = srt;
  t.subtitles.push_back(file);
  auto c = test::Convert("subtitle_long", {t});
  ASSERT_TRUE(c.ok);
  const std::vector<double> starts = {2.0, 238.8, 245.36};
  ExpectStarts(DecodeSubPictures(Vob(c), 0), starts);
  ExpectStarts(DecodeSubPictures(Vob(c), 1), starts);
}

} // namespace
} // namespace qv
