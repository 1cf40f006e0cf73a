// Sources unlike the usual camera file, converted by the built program without a display: odd
// frame sizes and pixel shapes, frame rates on both sides of the DVD's, interlaced pictures,
// newer codecs, unusual sound, late or early streams, subtitle tracks, and files that are no
// media at all. Each disc is judged by outside readers: lsdvd, libdvdread, ffprobe's decoders
// and, for the sources that carry a flash with a beep each second, FFmpeg's own decoding.
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "input/ffmpeg_binding.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// No menu: the discs are judged by their one title. Each run has a working folder of its own,
// unless it is given one.
ProgramRun ConvertFile(const std::string& name, const std::string& file, fs::path work = {},
                       int targetMb = kTestTargetMb)
{
  if (work.empty()) work = TestFolder("work_" + name);
  return RunProgramWithSettings(name, "file='" + file + "' auto=true overwrite=true close burn=false",
                                [&](TLumveroSettings& s) {
                                  s.menu_template_name.clear();
                                  s.Enc_target_size = targetMb;
                                  s.SetGen_Workingfolder(work.string());
                                });
}

struct DiscTitle
{
  double seconds = -1;
  int audio = -1, subpictures = -1;
  std::string format, aspect;
};

std::vector<DiscTitle> Lsdvd(const fs::path& videoTs)
{
  std::vector<DiscTitle> titles;
  std::istringstream in(RunCommand("lsdvd -v '" + videoTs.string() + "' 2>/dev/null"));
  const std::regex title(
      R"(^Title: \d+, Length: (\d+):(\d+):([0-9.]+) .*Audio streams: (\d+), Subpictures: (\d+))");
  const std::regex video(R"(Format: (PAL|NTSC), Aspect ratio: ([0-9/]+))");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, title)) {
      DiscTitle t;
      t.seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
      t.audio = std::stoi(m[4]);
      t.subpictures = std::stoi(m[5]);
      titles.push_back(t);
    } else if (!titles.empty() && std::regex_search(line, m, video)) {
      titles.back().format = m[1];
      titles.back().aspect = m[2];
    }
  }
  return titles;
}

// What FFmpeg's decoders say about every frame of a file: empty when all decode cleanly.
std::string DecodeErrors(const fs::path& file)
{
  return RunCommand("ffprobe -v error -show_entries frame=key_frame -of csv '" + file.string() +
                    "' 2>&1 >/dev/null");
}

// key=value lines of ffprobe about the streams of a file.
std::string ProbeStreams(const fs::path& file)
{
  return RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate "
                    "-of default=nw=1 '" +
                    file.string() + "'");
}

const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 ";
const std::string kH264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";

std::string Picture(const std::string& size, const std::string& rate, double seconds = 4)
{
  std::ostringstream s;
  s << "-f lavfi -i testsrc2=size=" << size << ":rate=" << rate << ":duration=" << seconds << " ";
  return s.str();
}

struct Source
{
  const char* name;   // fixture file; its extension picks the container
  std::string args;   // ffmpeg's inputs and options
  const char* format; // the disc's video standard
  const char* aspect; // the title's display aspect
  double seconds;     // the title's length
  int audio, subpictures;
};

void PrintTo(const Source& s, std::ostream* os)
{
  *os << s.name;
}

std::string SubtitleFile()
{
  return MakeTextFile(MediaDir(), "variety_words.srt",
                      "1\n00:00:00,500 --> 00:00:02,000\nCaf\xc3\xa9 first\n\n2\n00:00:02,500 --> "
                      "00:00:03,500\nSecond words\n");
}

std::vector<Source> Sources()
{
  const std::string srt = SubtitleFile();
  const std::string tone = "-c:a aac -shortest";
  return {
      {"variety_odd_1917x1079.mp4", Picture("1917x1079", "25") + kTone + kH264 + "-c:a aac -shortest", "PAL",
       "16/9", 4, 1, 0},
      {"variety_portrait.mp4", Picture("720x1280", "30") + kTone + kH264 + "-c:a aac -shortest", "NTSC",
       "4/3", 4, 1, 0},
      {"variety_anamorphic.mp4", Picture("720x576", "25") + kTone + "-vf setsar=64/45 " + kH264 + tone, "PAL",
       "16/9", 4, 1, 0},
      {"variety_wide_pixels.mp4", Picture("640x480", "25") + kTone + "-vf setsar=4/3 " + kH264 + tone, "PAL",
       "16/9", 4, 1, 0},
      {"variety_sif.mp4", Picture("352x240", "30000/1001") + kTone + kH264 + tone, "NTSC", "4/3", 4, 1, 0},
      {"variety_23976.mp4", Picture("640x360", "24000/1001") + kTone + kH264 + tone, "NTSC", "16/9", 4, 1, 0},
      {"variety_12fps.mp4", Picture("640x360", "12") + kTone + kH264 + tone, "NTSC", "16/9", 4, 1, 0},
      {"variety_5994.mp4", Picture("640x360", "60000/1001") + kTone + kH264 + tone, "NTSC", "16/9", 4, 1, 0},
      {"variety_50.mp4", Picture("640x360", "50") + kTone + kH264 + tone, "PAL", "16/9", 4, 1, 0},
      // Two seconds at 30 frames a second, then one frame every 2/30 s.
      {"variety_vfr.mkv",
       "-f lavfi -i "
       "\"testsrc2=size=640x360:rate=30:duration=5,setpts='if(lt(N,60),N,60+(N-60)*2)/(30*TB)'\" " +
           kTone + kH264 + "-fps_mode vfr -c:a aac",
       "NTSC", "16/9", 8, 1, 0},
      {"variety_1080i.mp4",
       Picture("1920x1080", "50") + kTone + "-vf tinterlace=4,setfield=tff " + kH264 +
           "-flags +ildct+ilme -x264opts tff=1 -c:a aac -shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_480i.mpg",
       Picture("720x480", "60000/1001") + kTone + "-vf tinterlace=4,setfield=tff -c:v mpeg2video -flags " +
           "+ildct+ilme -top 1 -b:v 6M -c:a mp2 -shortest",
       "NTSC", "4/3", 4, 1, 0},
      {"variety_hevc10.mkv",
       Picture("1280x720", "25") + kTone + "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le " +
           "-x265-params log-level=error -c:a aac -shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_vp9.webm",
       Picture("640x360", "25") + kTone +
           "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M -c:a libopus " + "-shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_mjpeg.avi",
       Picture("640x480", "25") + "-f lavfi -i sine=sample_rate=44100:duration=4 -c:v mjpeg -q:v 5 " +
           "-pix_fmt yuvj420p -c:a pcm_s16le -shortest",
       "PAL", "4/3", 4, 1, 0},
      {"variety_51.mkv",
       Picture("640x360", "25") + kTone + "-af \"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" " + kH264 +
           "-c:a ac3 -shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_71.mkv",
       Picture("640x360", "25") + kTone + "-af \"pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0\" " +
           kH264 + "-c:a flac -shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_22k.mkv",
       Picture("640x360", "25") + "-f lavfi -i sine=sample_rate=22050:duration=4 " + kH264 +
           "-c:a mp3 -shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_96k.mkv",
       Picture("640x360", "25") + "-f lavfi -i sine=sample_rate=96000:duration=4 " + kH264 +
           "-c:a flac -shortest",
       "PAL", "16/9", 4, 1, 0},
      {"variety_s32.mov", Picture("640x360", "25") + kTone + kH264 + "-c:a pcm_s32le -shortest", "PAL",
       "16/9", 4, 1, 0},
      {"variety_silent.mp4", Picture("640x360", "25") + kH264, "PAL", "16/9", 4, 0, 0},
      {"variety_sound_longer.mp4",
       Picture("640x360", "25", 3) + "-f lavfi -i sine=sample_rate=48000:duration=6 " + kH264 + "-c:a aac",
       "PAL", "16/9", 6, 1, 0},
      {"variety_sound_shorter.mp4",
       Picture("640x360", "25", 6) + "-f lavfi -i sine=sample_rate=48000:duration=3 " + kH264 + "-c:a aac",
       "PAL", "16/9", 6, 1, 0},
      {"variety_two_languages.mkv",
       Picture("640x360", "25") + kTone + "-f lavfi -i sine=frequency=880:sample_rate=44100:duration=4 " +
           "-map 0 -map 1 -map 2 " + kH264 + "-c:a aac -metadata:s:a:0 language=eng " +
           "-metadata:s:a:1 language=fre -shortest",
       "PAL", "16/9", 4, 2, 0},
      {"variety_srt_track.mkv",
       Picture("640x360", "25") + kTone + "-i '" + srt + "' -map 0 -map 1 -map 2 " + kH264 +
           "-c:a aac -c:s srt -t 4",
       "PAL", "16/9", 4, 1, 1},
      {"variety_ass_track.mkv",
       Picture("640x360", "25") + kTone + "-i '" + srt + "' -map 0 -map 1 -map 2 " + kH264 +
           "-c:a aac -c:s ass -t 4",
       "PAL", "16/9", 4, 1, 1},
      {"variety_ts_offset.ts",
       Picture("720x576", "25") + kTone + "-output_ts_offset 10 " + kH264 + "-c:a mp2 -shortest", "PAL",
       "4/3", 4, 1, 0},
  };
}

class SourceVariety : public ::testing::TestWithParam<Source>
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
};

// One title of the source's length, standard and aspect, with its sound and subtitle streams, in
// a folder libdvdread opens without a complaint and whose pictures and sound decode cleanly as
// DVD MPEG-2 and DVD audio.
TEST_P(SourceVariety, BecomesAPlayableTitle)
{
  const Source& s = GetParam();
  const std::string file = MakeMedia(s.name, s.args);
  ASSERT_FALSE(file.empty()) << "ffmpeg could not make " << s.name;

  const ProgramRun run = ConvertFile(fs::path(s.name).stem().string(), file);
  ASSERT_EQ(run.status, 0) << run.out;
  const fs::path videoTs = run.dvd / "VIDEO_TS";
  ASSERT_TRUE(fs::exists(videoTs / "VTS_01_0.IFO")) << run.out;
  EXPECT_EQ(DvdreadWarnings(videoTs.string(), 1), std::vector<std::string>{});

  const std::vector<DiscTitle> titles = Lsdvd(videoTs);
  ASSERT_EQ(titles.size(), 1u);
  const DiscTitle& t = titles[0];
  EXPECT_EQ(t.format, s.format);
  EXPECT_EQ(t.aspect, s.aspect);
  // Within two frames of the source, plus the sound's last frame.
  EXPECT_NEAR(t.seconds, s.seconds, 0.1);
  EXPECT_EQ(t.audio, s.audio);
  EXPECT_EQ(t.subpictures, s.subpictures);

  const fs::path vob = videoTs / "VTS_01_1.VOB";
  const std::string streams = ProbeStreams(vob);
  EXPECT_NE(streams.find("codec_name=mpeg2video"), std::string::npos) << streams;
  EXPECT_NE(streams.find(std::string("height=") + (std::string(s.format) == "PAL" ? "576" : "480")),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("width=720"), std::string::npos) << streams;
  if (s.audio > 0) {
    EXPECT_NE(streams.find("sample_rate=48000"), std::string::npos) << streams;
  }
  EXPECT_EQ(streams.find("sample_rate=4410"), std::string::npos) << streams;
  EXPECT_EQ(DecodeErrors(vob), "");
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceVariety, ::testing::ValuesIn(Sources()),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           std::string n = fs::path(info.param.name).stem().string().substr(8);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Sources with a white flash and a 1 kHz beep at every whole second, made in ways that move the
// streams' time stamps apart: the disc keeps each beep on its flash.
struct SyncSource
{
  const char* name;
  std::string args;
  double from; // the first flash whose beep is there (seconds after the first flash)
};

void PrintTo(const SyncSource& s, std::ostream* os)
{
  *os << s.name;
}

std::string FlashPicture(const std::string& rate)
{
  return "-f lavfi -i \"color=c=black:size=640x360:rate=" + rate +
         ",drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)'\" ";
}

const std::string kBeep =
    "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000\" ";

std::vector<SyncSource> SyncSources()
{
  return {
      {"variety_sync_12fps.mp4", FlashPicture("12") + kBeep + "-t 8 " + kH264 + "-c:a aac", 0},
      {"variety_sync_23976.mp4", FlashPicture("24000/1001") + kBeep + "-t 8 " + kH264 + "-c:a aac", 0},
      // The sound starts two seconds after the pictures.
      {"variety_sync_late_sound.mp4",
       FlashPicture("25") + "-itsoffset 2 " + kBeep + "-t 8 " + kH264 + "-c:a aac", 2},
      // The pictures start one second after the sound.
      {"variety_sync_late_picture.mp4",
       "-itsoffset 1 " + FlashPicture("25") + kBeep + "-t 9 " + kH264 + "-c:a aac", 1},
      {"variety_sync_ts_offset.ts",
       FlashPicture("25") + kBeep + "-t 8 -output_ts_offset 10 " + kH264 + "-c:a mp2", 0},
      {"variety_sync_opus.webm",
       FlashPicture("25") + kBeep + "-t 8 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus", 0},
      {"variety_sync_pcm.avi",
       FlashPicture("25") + kBeep + "-t 8 -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", 0},
      // The program's own readers: B-frames and variable-rate MP3 in AVI, RealMedia.
      {"variety_sync_vbr_mp3.avi",
       FlashPicture("25") + kBeep +
           "-t 8 -c:v mpeg4 -vtag XVID -bf 2 -q:v 4 -c:a libmp3lame -q:a 4 -ar 44100",
       0},
      {"variety_sync_real.rm", FlashPicture("25") + kBeep + "-t 8 -c:v rv20 -c:a ac3 -ar 44100 -b:a 96k", 0},
  };
}

class SourceVarietySync : public ::testing::TestWithParam<SyncSource>
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
};

TEST_P(SourceVarietySync, KeepsEachBeepOnItsFlash)
{
  const SyncSource& s = GetParam();
  const std::string file = MakeMedia(s.name, s.args);
  ASSERT_FALSE(file.empty()) << "ffmpeg could not make " << s.name;
  const ProgramRun run = ConvertFile(fs::path(s.name).stem().string(), file);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string vob = (run.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string();
  ExpectBeepsFollowFlashes(FindOnsets(vob), 0, s.from, s.name);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceVarietySync, ::testing::ValuesIn(SyncSources()),
                         [](const ::testing::TestParamInfo<SyncSource>& info) {
                           std::string n = fs::path(info.param.name).stem().string().substr(13);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// An edited cut taken out of a longer file without re-encoding starts between key frames: its
// first pictures and its sound are dropped up to the cut by the container's edit list.
TEST(SourceVarietyCut, EditedCutKeepsItsLengthAndSync)
{
  const std::string whole = MakeMedia("variety_cut_whole.mp4",
                                      FlashPicture("25") + kBeep + "-t 12 " + kH264 + "-g 50 -bf 2 -c:a aac");
  ASSERT_FALSE(whole.empty());
  const std::string cut = MakeMedia("variety_cut.mp4", "-ss 2.3 -i '" + whole + "' -t 8 -c copy");
  ASSERT_FALSE(cut.empty());
  const ProgramRun run = ConvertFile("cut", cut);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<DiscTitle> titles = Lsdvd(run.dvd / "VIDEO_TS");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_NEAR(titles[0].seconds, 8.0, 0.1);
  const Onsets o = FindOnsets((run.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string());
  ExpectBeepsFollowFlashes(o, 0, 0, "cut");
  // The first flash is the one at 3 s of the whole file, 0.7 s into the title.
  ASSERT_FALSE(o.flashes.empty());
  EXPECT_NEAR(o.flashes.front() - o.first_picture, 0.7, 0.1);
}

// A disc the program made, given to it again by its VIDEO_TS.IFO. Made again in the same
// working folder, the new disc would replace the folder it is read from: the run refuses and
// the source stays whole. Made elsewhere, the second disc keeps the sound on the pictures as
// the first one has it.
TEST(SourceVarietyDvd, ADiscMadeAgainKeepsItsSourceAndItsSync)
{
  InitFFmpegLibraries(true, true);
  if (!FindOwnParser(AV_CODEC_ID_MPEG2VIDEO)) GTEST_SKIP() << "own readers' frames are not made whole yet";
  const std::string file =
      MakeMedia("variety_dvd_again.mp4", FlashPicture("25") + kBeep + "-t 8 " + kH264 + "-c:a aac");
  ASSERT_FALSE(file.empty());
  const fs::path work = TestFolder("work_first");
  const ProgramRun first = ConvertFile("dvd_first", file, work);
  ASSERT_EQ(first.status, 0) << first.out;
  const fs::path firstVts = first.dvd / "VIDEO_TS";
  const std::string ifo = (firstVts / "VIDEO_TS.IFO").string();

  const ProgramRun inPlace = ConvertFile("dvd_in_place", ifo, work);
  EXPECT_EQ(inPlace.status, 1) << inPlace.out;
  EXPECT_NE(inPlace.out.find("is kept"), std::string::npos) << inPlace.out;
  for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"})
    EXPECT_TRUE(fs::exists(firstVts / name)) << name << " of the source is gone";

  const ProgramRun again = ConvertFile("dvd_again", ifo);
  ASSERT_EQ(again.status, 0) << again.out;
  const Onsets before = FindOnsets((firstVts / "VTS_01_1.VOB").string());
  const Onsets after = FindOnsets((again.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string());
  ExpectBeepsFollowFlashes(after, 0, 0, "disc made again");
  ASSERT_FALSE(before.flashes.empty() || before.beeps.empty() || after.flashes.empty() ||
               after.beeps.empty());
  // Each generation keeps the first one's offset within 10 ms, well under a frame.
  EXPECT_NEAR(after.beeps.front() - after.flashes.front(), before.beeps.front() - before.flashes.front(),
              0.010);
}

// A film-rate NTSC disc carries its 23.976 pictures with repeat-field flags. Made again, the
// disc keeps them: the same pictures with the same flags, none doubled to reach 29.97.
TEST(SourceVarietyDvd, ADiscWithPulldownMadeAgainKeepsIt)
{
  InitFFmpegLibraries(true, true);
  if (!FindOwnParser(AV_CODEC_ID_MPEG2VIDEO)) GTEST_SKIP() << "own readers' frames are not made whole yet";
  const std::string file = MakeMedia("variety_film_again.mp4",
                                     Picture("640x360", "24000/1001") + kTone + kH264 + "-c:a aac -shortest");
  ASSERT_FALSE(file.empty());
  const ProgramRun first = ConvertFile("film_first", file);
  ASSERT_EQ(first.status, 0) << first.out;
  const ProgramRun again = ConvertFile("film_again", (first.dvd / "VIDEO_TS" / "VIDEO_TS.IFO").string());
  ASSERT_EQ(again.status, 0) << again.out;
  // Pictures, and pictures with a repeated field, of each disc's title.
  const auto count = [](const fs::path& disc) {
    return RunCommand(
        "ffprobe -v error -select_streams v -show_entries frame=repeat_pict -of default=nw=1 '" +
        (disc / "VIDEO_TS" / "VTS_01_1.VOB").string() + "' | grep repeat_pict | sort | uniq -c");
  };
  const std::string before = count(first.dvd);
  EXPECT_NE(before.find("repeat_pict=1"), std::string::npos) << "the first disc has no pulldown:\n" << before;
  EXPECT_EQ(count(again.dvd), before);
  const std::vector<DiscTitle> titles = Lsdvd(again.dvd / "VIDEO_TS");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].format, "NTSC");
  EXPECT_NEAR(titles[0].seconds, 4, 0.1);
}

// Files that are no media, or lost the part that describes them, are refused by name with the
// "nothing to convert" status, and no DVD folder is left that could pass for a result.
TEST(SourceVarietyBroken, AreRefusedWithoutADisc)
{
  const fs::path dir = TestFolder("broken");
  const std::string whole =
      MakeMedia("variety_broken_whole.mp4", Picture("640x360", "25") + kTone + kH264 + "-c:a aac -shortest");
  ASSERT_FALSE(whole.empty());
  std::ofstream(dir / "empty.mp4").flush();
  std::ofstream(dir / "letter.mp4") << "Dear reader, this is a letter and no video at all.\n"
                                    << std::string(4000, 'x');
  {
    // An MP4 whose index is written last, cut in the middle: the index is gone.
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "cut_short.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  for (const char* name : {"empty.mp4", "letter.mp4", "cut_short.mp4"}) {
    SCOPED_TRACE(name);
    const ProgramRun run = ConvertFile(fs::path(name).stem().string(), (dir / name).string());
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ignored"), std::string::npos) << run.out;
    const fs::path work = TestFolder("work_" + fs::path(name).stem().string());
    bool disc = false;
    if (fs::exists(work))
      for (const auto& e : fs::recursive_directory_iterator(work))
        disc = disc || e.path().filename() == "VIDEO_TS";
    EXPECT_FALSE(disc) << "a DVD folder was left in " << work;
  }
}

// A broadcast recording whose MPEG sound changes from 48 kHz stereo to 44.1 kHz mono half-way.
// Its sound is copied as it is while it is DVD sound; the frames of the other format are left
// out, with a word in the log, and never reach the disc's stream.
TEST(SourceVarietyCopiedSound, ThatChangesFormatStaysDvdSound)
{
  const std::string first = MakeMedia(
      "variety_change_a.ts", Picture("640x360", "25", 3) + "-f lavfi -i sine=sample_rate=48000:duration=3 " +
                                 kH264 + "-c:a mp2 -ac 2");
  const std::string second = MakeMedia(
      "variety_change_b.ts", Picture("640x360", "25", 3) + "-f lavfi -i sine=sample_rate=44100:duration=3 " +
                                 kH264 + "-c:a mp2 -ac 1 -output_ts_offset 3");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const fs::path joined = TestFolder("change") / "recording.ts";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const std::string& part : {first, second})
      out << std::ifstream(part, std::ios::binary).rdbuf();
  }
  const ProgramRun run = ConvertFile("change", joined.string());
  ASSERT_EQ(run.status, 0) << run.out;
  // Every MPEG audio frame lasts 1152 samples at 48 kHz: 2160 ticks of 90 kHz.
  const std::string durations =
      RunCommand("ffprobe -v error -select_streams a -show_entries packet=duration -of "
                 "csv=p=0 '" +
                 (run.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string() + "' | sort -u");
  EXPECT_EQ(durations, "2160\n");
  EXPECT_NE(run.out.find("changes its format"), std::string::npos) << run.out;
}

// A broadcast recording whose time stamps jump 1000 s ahead half-way (a cut in the
// recording): the two parts follow each other on the disc, each beep on its flash, with no
// frozen picture for the missing time.
TEST(SourceVarietyJump, ATimeJumpInARecordingIsBridged)
{
  const std::string first =
      MakeMedia("variety_jump_a.ts", FlashPicture("25") + kBeep + "-t 4 " + kH264 + "-c:a mp2");
  const std::string second = MakeMedia(
      "variety_jump_b.ts", FlashPicture("25") + kBeep + "-t 4 -output_ts_offset 1004 " + kH264 + "-c:a mp2");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const fs::path joined = TestFolder("jump") / "recording.ts";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const std::string& part : {first, second})
      out << std::ifstream(part, std::ios::binary).rdbuf();
  }
  // The length the file states still counts the missing time: room for 1500 MB keeps the
  // run from asking about quality.
  const ProgramRun run = ConvertFile("jump", joined.string(), {}, 1500);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<DiscTitle> titles = Lsdvd(run.dvd / "VIDEO_TS");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_NEAR(titles[0].seconds, 8, 0.2);
  ExpectBeepsFollowFlashes(FindOnsets((run.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string()), 0, 0, "jump");
}

// A clip shorter than the picture decoder's delay (a few frames, as a phone's burst clip): the
// pictures the decoder still holds at the end of the file show it is video all the same, and
// every bit of its sound reaches the disc.
struct ShortClip
{
  const char* name;
  int frames;
  double seconds; // of pictures and of sound
};

TEST(SourceVarietyShort, AClipOfAFewFramesConvertsWithAllItsSound)
{
  for (const ShortClip& c : {ShortClip{"six_frames", 6, 0.24}, ShortClip{"three_frames", 3, 0.12}}) {
    SCOPED_TRACE(c.name);
    std::ostringstream args;
    // The sound is cut by its own length: ffmpeg's -frames:v would end the file after the
    // first packet of sound.
    args << Picture("640x360", "25", c.seconds) << "-f lavfi -i sine=sample_rate=48000:duration=" << c.seconds
         << " " << kH264 << "-c:a aac";
    const std::string file = MakeMedia(std::string("variety_short_") + c.name + ".mp4", args.str());
    ASSERT_FALSE(file.empty());
    const std::string decoded = RunCommand("ffmpeg -v error -i '" + file +
                                           "' -map 0:a -f s16le -ac 1 -ar 48000 - 2>/dev/null | wc -c");
    ASSERT_NEAR(std::stod(decoded) / 96000.0, c.seconds, 0.03) << "the fixture's own sound";
    ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                         "-of csv=p=0 '" + file + "'"),
              std::to_string(c.frames) + "\n");
    const ProgramRun run = ConvertFile(c.name, file);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<DiscTitle> titles = Lsdvd(run.dvd / "VIDEO_TS");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_NEAR(titles[0].seconds, c.seconds, 0.1);
    const std::string kept = RunCommand("ffmpeg -v error -i '" + (run.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string() +
                                        "' -map 0:a -f s16le -ac 1 -ar 48000 - 2>/dev/null | wc -c");
    EXPECT_GE(std::stod(kept) / 96000.0, c.seconds - 0.005) << "seconds of sound on the disc";
  }
}

// A phone's video is stored as the camera saw it and says how far to turn it for display. The
// stored picture has a white band down its left side; turned upright, the band stands where
// FFmpeg's players show it (a stream tagged 90 is turned a quarter counter-clockwise), and a
// portrait picture gets black bars at its sides.
struct Rotated
{
  int degrees;
  const char* band;   // "top", "right" or "bottom" of the disc's picture
  const char* aspect; // the title's display aspect
};

TEST(SourceVarietyRotated, PhoneVideoStandsUpright)
{
  const std::string stored = MakeMedia(
      "variety_band_sideways.mp4",
      "-f lavfi -i "
      "\"color=c=black:size=1280x720:rate=30:duration=3,drawbox=x=0:y=0:w=320:h=720:c=white:t=fill\" " +
          kTone + kH264 + "-c:a aac -shortest");
  ASSERT_FALSE(stored.empty());
  for (const Rotated& r :
       {Rotated{90, "bottom", "4/3"}, Rotated{180, "right", "16/9"}, Rotated{270, "top", "4/3"}}) {
    const std::string name = "rotated_" + std::to_string(r.degrees);
    SCOPED_TRACE(name);
    const std::string file =
        MakeMedia("variety_band_" + name + ".mp4",
                  "-i '" + stored + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(r.degrees));
    ASSERT_FALSE(file.empty());
    const ProgramRun run = ConvertFile(name, file);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<DiscTitle> titles = Lsdvd(run.dvd / "VIDEO_TS");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].aspect, r.aspect);
    // The picture's mean brightness in a 4 x 4 grid, row by row.
    const std::string grid =
        RunCommand("ffmpeg -nostdin -v error -ss 1 -i '" + (run.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string() +
                   "' -frames:v 1 -vf scale=4:4:flags=area -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(grid.size(), 16u);
    const auto at = [&](int row, int column) {
      return int(static_cast<unsigned char>(grid[std::size_t(row * 4 + column)]));
    };
    const std::string band = r.band;
    if (band == "right") {
      for (int row = 0; row < 4; ++row) {
        EXPECT_GT(at(row, 3), 100) << "row " << row;
        EXPECT_LT(at(row, 0), 40) << "row " << row;
      }
    } else {
      const int bright = band == "top" ? 0 : 3, dark = 3 - bright;
      for (int column : {1, 2}) {
        EXPECT_GT(at(bright, column), 100) << "column " << column;
        EXPECT_LT(at(dark, column), 40) << "column " << column;
      }
      // The side bars.
      for (int row = 0; row < 4; ++row)
        EXPECT_LT(std::max(at(row, 0), at(row, 3)), 24) << "row " << row;
    }
  }
}

} // namespace
} // namespace qv::test
