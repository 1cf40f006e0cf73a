// Opening and probing real files made by ffmpeg, compared with what ffprobe reports.
#include "input_support.h"

#include "common/log_capture.h"

#include "input/ffmpeg_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qv::test {
namespace {

// Stream and format answers land in one map. The duration is asked of the format alone, so it is
// the whole file's length whichever stream is selected. A key ffprobe did not print is absent:
// at() throws on it, operator[] gives an empty text.
std::map<std::string, std::string> Probe(const std::string& path, int stream)
{
  std::map<std::string, std::string> r;
  std::istringstream in(
      RunCommand("ffprobe -v error -select_streams " + std::to_string(stream) +
                 " -show_entries stream=width,height,sample_aspect_ratio,field_order,r_frame_rate,"
                 "channels,sample_rate:format=duration -of default=nw=1 '" +
                 path + "'"));
  std::string line;
  while (std::getline(in, line))
    if (auto eq = line.find('='); eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
  return r;
}

// Takes a plain number or a fraction: "30000/1001" gives about 29.97. atof stops at the slash, so
// the whole text can serve as the numerator, and a zero denominator gives 0 instead of a division
// by zero.
double Rate(const std::string& text)
{
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::atof(text.c_str());
  const double d = std::atof(text.c_str() + slash + 1);
  return d ? std::atof(text.c_str()) / d : 0;
}

// Moves the time stamp of the second video tag five seconds ahead: the third then goes back.
void BreakFlvTimestamps(const std::string& path)
{
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
  // An FLV file starts with a 9-byte header and a 4-byte previous-tag size, so the first tag
  // stands at offset 13.
  std::size_t pos = 9 + 4;
  int video = 0;
  while (pos + 11 <= b.size()) {
    const std::size_t size = (std::size_t(b[pos + 1]) << 16) | (b[pos + 2] << 8) | b[pos + 3];
    // The time stamp is in milliseconds: its low 24 bits come first, big-endian, and the byte
    // after them holds the top 8 bits.
    std::uint32_t ts =
        (std::uint32_t(b[pos + 7]) << 24) | (b[pos + 4] << 16) | (b[pos + 5] << 8) | b[pos + 6];
    // Type 9 is video; other tags fail the first test and leave the count alone. At 25 pictures a
    // second the second tag goes from 40 to 5040 while the third stays at 80.
    if (b[pos] == 9 && ++video == 2) {
      ts += 5000;
      b[pos + 4] = (ts >> 16) & 0xFF;
      b[pos + 5] = (ts >> 8) & 0xFF;
      b[pos + 6] = ts & 0xFF;
      b[pos + 7] = (ts >> 24) & 0xFF;
    }
    // Steps over the 11-byte tag header, the body and the 4-byte tag size that follows it.
    pos += 11 + size + 4;
  }
  // A file stream needs a seek between reading and writing. The length has not changed, so the
  // bytes go back in place.
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// What opening one generated file must report. The zeros choose the checks: frame_rate 0 leaves
// out the video part of MatchesProbe, channels 0 the audio part.
struct Fixture
{
  const char* name;
  const char* args;
  int width, height;
  double frame_rate; // 0: no video
  bool interlaced;
  int channels; // 0: no audio
  int sample_rate;
};

// Other tests take rows 0 and 1 by index, so keep those two in place. Two rows expect other than
// their arguments suggest: aac_mono is encoded with one channel but must open with 2, and
// claims50.ts has its header set to 50 while its pictures come at 25.
const Fixture kFixtures[] = {
    {"ps_interlaced.mpg",
     "-f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -f lavfi -i sine=duration=3:sample_rate=48000 "
     "-vf setfield=tff -flags +ildct+ilme -c:v mpeg2video -b:v 5M -c:a mp2 -f vob",
     720, 576, 25, true, 1, 48000},
    {"h264_25_bframes.mp4",
     "-f lavfi -i testsrc2=size=640x360:rate=25:duration=4 -c:v libx264 -preset ultrafast -bf 2 "
     "-x264-params b-adapt=0 -pix_fmt yuv420p",
     640, 360, 25, false, 0, 0},
    {"h264_2997_bframes.mp4",
     "-f lavfi -i testsrc2=size=640x480:rate=30000/1001:duration=4 -c:v libx264 -preset ultrafast -bf 3 "
     "-x264-params b-adapt=0 -pix_fmt yuv420p",
     640, 480, 30000.0 / 1001, false, 0, 0},
    {"aac_mono.m4a", "-f lavfi -i sine=duration=2:sample_rate=48000 -ac 1 -c:a aac", 0, 0, 0, false, 2,
     48000},
    {"ac3_51.ac3", "-f lavfi -i sine=duration=2:sample_rate=48000 -ac 6 -c:a ac3", 0, 0, 0, false, 6, 48000},
    {"mp2.mp2", "-f lavfi -i sine=duration=2:sample_rate=44100 -ac 2 -c:a mp2", 0, 0, 0, false, 2, 44100},
    {"broken_ts.flv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -c:v flv1 -g 12", 320, 240, 25,
     false, 0, 0},
    // The pixel shape stands only in the container (a ProRes picture carries none): 16:9.
    {"prores_anamorphic.mov",
     "-f lavfi -i testsrc2=size=480x360:rate=25:duration=2 -vf setsar=4/3 -c:v prores_ks -profile:v 0", 480,
     360, 25, false, 0, 0},
    {"claims50.ts",
     "-f lavfi -i testsrc2=size=352x288:rate=25:duration=8 -c:v mpeg2video -bsf:v "
     "mpeg2_metadata=frame_rate=50 -f "
     "mpegts",
     352, 288, 25, false, 0, 0},
};

class OpenFixture : public ::testing::TestWithParam<Fixture>
{
};

TEST_P(OpenFixture, MatchesProbe)
{
  const Fixture& fx = GetParam();
  const bool broken = std::string(fx.name) == "broken_ts.flv";
  std::string path = MakeMedia(broken ? "flv_to_break.flv" : fx.name, fx.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << fx.name;
  if (broken) { // the shared file stays whole: this test breaks a copy of its own
    const std::string own = (TestFolder() / fx.name).string();
    std::filesystem::copy_file(path, own, std::filesystem::copy_options::overwrite_existing);
    BreakFlvTimestamps(own);
    path = own;
  }
  LogCapture log;
  auto f = SourceOf({path});
  ASSERT_TRUE(f->open());
  const auto fmt = Probe(path, 0);
  // A missing duration becomes 0 here and fails the comparison below instead of throwing.
  // duration_from_file is in microseconds, hence the division by 1e6.
  const double probe_duration = std::atof(Probe(path, 0)["duration"].c_str());
  EXPECT_NEAR(double(f->duration_from_file) / 1e6, probe_duration, 0.15) << fx.name;
  if (fx.frame_rate > 0) {
    ASSERT_GE(f->video_stream_index(), 0);
    const TAV_Input_Stream* v = f->av_input_stream(f->video_stream_index());
    const auto p = Probe(path, f->video_stream_index());
    EXPECT_EQ(v->Width, std::atoi(p.at("width").c_str()));
    EXPECT_EQ(v->Width, fx.width);
    EXPECT_EQ(v->Height, fx.height);
    EXPECT_NEAR(v->frame_rate, fx.frame_rate, 0.01) << fx.name;
    EXPECT_EQ(v->Interlaced, fx.interlaced) << fx.name;
    if (fx.interlaced) {
      EXPECT_NE(p.at("field_order"), "progressive");
    }
    std::string sar = p.count("sample_aspect_ratio") ? p.at("sample_aspect_ratio") : "1:1";
    // ffprobe gives N/A or 0:1 when the pixel shape is unknown, and then there is nothing to
    // compare. Otherwise the colon becomes a slash for Rate: 4:3 turns into 4/3, about 1.333.
    if (sar != "N/A" && sar != "0:1" && sar.find(':') != std::string::npos) {
      sar[sar.find(':')] = '/';
      EXPECT_NEAR(double(v->Aspect_width) / v->Aspect_height, Rate(sar), 1e-6);
    }
    EXPECT_TRUE(f->have_selectable_video());
  }
  if (fx.channels > 0) {
    const TAV_Input_Stream* a = nullptr;
    for (int i = 0; i < f->streams.Count(); ++i)
      if (f->av_input_stream(i)->st_stream_type == AVMEDIA_TYPE_AUDIO) a = f->av_input_stream(i);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->Unsupported);
    EXPECT_EQ(a->SampleRate, fx.sample_rate);
    // The channel count is compared only in rows without video; for the program stream just the
    // sample rate is checked.
    if (fx.frame_rate == 0) {
      EXPECT_EQ(a->Channels, fx.channels) << fx.name;
    }
    EXPECT_EQ(f->av_file_type, fx.frame_rate > 0 ? AVF_AUDIOVIDEO : AVF_AUDIO);
  }
  if (std::string(fx.name) == "broken_ts.flv") {
    // The capture began before the source was made, so it covers the whole opening. The single
    // jump must be reported exactly once.
    EXPECT_EQ(log.count_containing("has a non monotonous timestamp"), 1);
  }
  EXPECT_TRUE(f->close());
}

// Test names may hold only letters, digits and underscores, so ps_interlaced.mpg becomes
// ps_interlaced_mpg. Names must still differ after that. The cast keeps isalnum from getting a
// negative value.
INSTANTIATE_TEST_SUITE_P(Media, OpenFixture, ::testing::ValuesIn(kFixtures), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(OpenFailures, GarbageTruncatedAndMissing)
{
  const std::string dir = TestFolder().string() + "/";
  // Random bytes with a plausible extension.
  const std::string garbage = dir + "garbage.avi";
  {
    // The inner block closes the file before SourceOf asks for its size.
    std::ofstream out(garbage, std::ios::binary);
    std::uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
      // A fixed seed makes the same bytes on every run. The unsigned product wraps at 32 bits, and
      // the top byte is taken because the low bits of such a generator repeat soon.
      x = x * 1103515245u + 12345u;
      out.put(char(x >> 24));
    }
  }
  LogCapture log;
  auto g = SourceOf({garbage});
  EXPECT_FALSE(g->open());
  EXPECT_FALSE(g->opened());
  EXPECT_GE(log.count_containing("garbage.avi"), 1);

  // A real file cut at 60%: it opens (or fails cleanly) and reading ends.
  const std::string whole = MakeMedia("h264_25_bframes.mp4", kFixtures[1].args);
  ASSERT_FALSE(whole.empty());
  const std::string cut = dir + "truncated.ts";
  const std::string ts =
      MakeMedia("for_cut.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i "
                              "sine=duration=4 -c:v mpeg2video -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  std::filesystem::copy_file(ts, cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(ts) * 6 / 10);
  for (const std::string& name : {cut, whole}) {
    // The MP4 is cut in a copy, as the shared file must stay whole. ffmpeg writes the MP4 index at
    // the end by default, so this cut loses it, while a transport stream has none to lose.
    if (name == whole) {
      std::filesystem::copy_file(whole, dir + "truncated.mp4",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::resize_file(dir + "truncated.mp4", std::filesystem::file_size(whole) * 6 / 10);
    }
    auto f = SourceOf({name == whole ? dir + "truncated.mp4" : name});
    if (!f->open()) continue; // a clean refusal is fine
    AvPacketPtr pkt(av_packet_alloc());
    TAV_Input_Stream* s = nullptr;
    int n = 0;
    // The limit only stops a reader that never ends: four seconds hold far fewer packets than
    // 100000.
    while (f->read_frame(pkt.get(), s) && n < 100000)
      ++n;
    EXPECT_LT(n, 100000);
    EXPECT_TRUE(f->eof_reached());
  }

  auto missing = SourceOf({});
  // Added by hand with an invented size, because SourceOf asks the file system for the size and
  // would throw on a missing file.
  missing->File_Cluster.AddFile(dir + "no_such_file.mpg", 10);
  EXPECT_FALSE(missing->open());
}

TEST(OpenFailures, ReopeningLogsTheClusterAndTheSkippedDataStreams)
{
  // A recording in two files, and a film whose time code is a data stream.
  const std::string ps = MakeMedia("two_parts.mpg", kFixtures[0].args);
  ASSERT_FALSE(ps.empty());
  const std::string dir = TestFolder().string() + "/";
  std::vector<char> bytes(std::filesystem::file_size(ps));
  std::ifstream(ps, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
  // Rounds the cut down to a multiple of 2048, the pack size of the vob muxer, so that the second
  // part starts on a pack. For 1000000 bytes the cut falls at 499712.
  const std::size_t half = bytes.size() / 2 / 2048 * 2048;
  std::ofstream(dir + "part1.mpg", std::ios::binary).write(bytes.data(), std::streamsize(half));
  std::ofstream(dir + "part2.mpg", std::ios::binary)
      .write(bytes.data() + half, std::streamsize(bytes.size() - half));
  const std::string mov =
      MakeMedia("timecode.mov", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -timecode 01:00:00:00 "
                                "-c:v mpeg2video");
  ASSERT_FALSE(mov.empty());

  auto cluster = SourceOf({dir + "part1.mpg", dir + "part2.mpg"});
  ASSERT_TRUE(cluster->open());
  // Set after open(), so the lines looked for below come from re_open().
  cluster->With_Log = true;
  {
    LogCapture log;
    ASSERT_TRUE(cluster->re_open());
    const std::vector<std::string> lines = log.lines();
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Cluster of files opened:") != std::string::npos;
    });
    ASSERT_NE(at, lines.end());
    // The heading and one line for each of the two files must be there before at[1] and at[2] are
    // read.
    ASSERT_GE(lines.end() - at, 3);
    EXPECT_NE(at[1].find("#1 - \"part1.mpg\""), std::string::npos) << at[1];
    EXPECT_NE(at[2].find("#2 - \"part2.mpg\""), std::string::npos) << at[2];
    EXPECT_EQ(log.count_containing("(P) -"), 0) << "the files read are the files named";
  }
  auto single = SourceOf({mov});
  ASSERT_TRUE(single->open());
  single->With_Log = true;
  LogCapture log;
  ASSERT_TRUE(single->re_open());
  EXPECT_EQ(log.count_containing("Cluster of files opened:"), 0);
  // 2 is the value of AVMEDIA_TYPE_DATA, the type of the time code track.
  EXPECT_EQ(log.count_containing("Stream #1 (data): skipped (codec type 2)"), 1);
}

TEST(Registry, OwnFormatsComeFirstAndRegisterOnce)
{
  // The registry hands back this very address, so the object is static and outlives its
  // registration.
  static const TOwnInputFormat fmt{"testfmt", "test", "tst", nullptr, nullptr};
  EXPECT_FALSE(IsFFmpegItemRegistered(&fmt));
  RegisterInputFormat(&fmt, false);
  // Registering the same format again, even at the head, must not add a second entry. The count of
  // 1 also needs the registry to be empty when the test starts.
  RegisterInputFormat(&fmt, true);
  ASSERT_EQ(OwnInputFormats().size(), 1u);
  EXPECT_EQ(OwnInputFormats()[0], &fmt);
  static const TOwnInputFormat head{"head", "head", "hd", nullptr, nullptr};
  RegisterInputFormat(&head, true);
  EXPECT_EQ(OwnInputFormats()[0], &head);
  // Leaves no test format behind for later tests in the same process.
  ClearFFmpegItems();
  EXPECT_TRUE(OwnInputFormats().empty());

  LogCapture log;
  EXPECT_FALSE(InitFFmpegLibraries(false, false));
  EXPECT_TRUE(InitFFmpegLibraries(true, false));
  // The count spans both calls above: the refused one and the successful one together log
  // libavcodec once.
  EXPECT_EQ(log.count_containing("libavcodec"), 1);
  // A file name full of format directives reaches the log untouched.
  AvLogText(nullptr, AV_LOG_ERROR, "File \"%s%n%d.avi\" missing\n");
  EXPECT_EQ(log.count_containing("File \"%s%n%d.avi\" missing"), 1);
  UnloadFFmpegDlls();
}

} // namespace
} // namespace qv::test
