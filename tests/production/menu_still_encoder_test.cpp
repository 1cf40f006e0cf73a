/*
 * Drives the menu and still encoders end to end and inspects the VOB files they write with
 * ffprobe. The menu encoder pulls its material through callbacks for pictures, sound, cell ids and
 * sub-pictures, so a test sets the options, adds an output file, installs the callbacks and then
 * calls av_encode_menu. Results are checked in three places: counters kept by the callbacks, the
 * title set the encoder fills, and the finished file. The tests need ffprobe on the search path.
 */
#include "production/menu_still_encoder.h"

#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Collects what a command writes to its standard output; error messages go to the test's own
// output. The exit status isn't looked at, so callers judge by the text, which is empty if the
// command could not be started.
std::string RunTool(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

// Each test gets its own emptied subfolder, so an existing VOB there proves that this run wrote
// it. The returned path ends in a slash for appending file names.
std::string Folder(const std::string& name)
{
  const fs::path dir = test::TestFolder("menu_still_encoder") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string() + "/";
}

TEST(MenuEncoderTest, SettersAndFrameCount)
{
  TFFMpeg_encoder enc;
  // A count of 0 is raised to 1. Encoding without sound is asked for through audio_disable
  // instead, as the highlight test does.
  enc.set_nb_audio_streams(0);
  EXPECT_EQ(enc.nb_audio_streams(), 1);
  enc.set_video_bit_rate(9'000'000);
  EXPECT_EQ(enc.video_rc_max_rate, 9'608'000);
  EXPECT_EQ(enc.video_bit_rate(), 9'000'000);
  // The rate is held to 95 % of the maximum: 9,608,000 * 0.95 = 9,127,600. The 9,000,000 set
  // before lies below that and is kept as given.
  enc.set_video_bit_rate(9'500'000);
  EXPECT_EQ(enc.video_bit_rate(), 9'127'600);
  // Constant rate sets the tolerance to a tenth of the rate and clears the separate maximum.
  enc.SetCBR(8'000'000);
  EXPECT_EQ(enc.video_bit_rate_tolerance, 800'000);
  EXPECT_EQ(enc.video_rc_max_rate, 0);

  // Codes are brought to two lower-case letters: FR becomes fr and deu becomes de. An unknown code
  // is stored as two zero bytes, which is not the same as an empty string.
  enc.setstt_stream_language(0, "FR");
  enc.setstt_stream_language(1, "deu");
  enc.setstt_stream_language(2, "xyz");
  EXPECT_EQ(enc.stt_stream_language(0), "fr");
  EXPECT_EQ(enc.stt_stream_language(1), "de");
  EXPECT_EQ(enc.stt_stream_language(2), std::string(2, '\0'));

  enc.SetPal(false);
  EXPECT_EQ(enc.gop_size, 15);
  EXPECT_EQ(enc.video_standard(), "ntsc");
  // The size depends on both the resolution code and the standard: SIF under NTSC is 352x240.
  enc.output_resolution = ORM_SIF;
  EXPECT_EQ(enc.frame_width(), 352);
  EXPECT_EQ(enc.frame_height(), 240);

  // Durations become whole frames, rounded to the nearest.
  struct Case
  {
    std::int64_t duration;
    int frames;
    std::int64_t whole;
  };
  // At 40 ms a frame, 2,010,000 µs are 50.25 frames and give 50, while 2,030,000 µs are 50.75 and
  // give 51. The duration is then set back to whole frames: 51 * 40,000 = 2,040,000.
  const Case cases[] = {{2'000'000, 50, 2'000'000}, {2'010'000, 50, 2'000'000}, {2'030'000, 51, 2'040'000}};
  for (const Case& c : cases) {
    tmux_titleset ts;
    TFFMpeg_encoder e;
    e.set_av_duration(c.duration);
    // The call fails for lack of an output file, but the frame count and the duration have been
    // worked out by then, so both can be read without encoding anything.
    EXPECT_FALSE(e.av_encode_menu(&ts)) << "no output file";
    EXPECT_EQ(e.nb_frames(), c.frames);
    EXPECT_EQ(e.av_duration(), c.whole);
  }
  // A missing title set is refused with false.
  TFFMpeg_encoder none;
  EXPECT_FALSE(none.av_encode_menu(nullptr));
}

// A full PAL encoding of 2 s, or 50 pictures, with a tone and a change of cell, checked from the
// callbacks through the title set to the file.
TEST(MenuEncoderTest, EncodesAWideMenuWithAudioAndCellChanges)
{
  const std::string dir = Folder("menu");
  tmux_titleset ts;
  ts.set_Pal(true);
  ts.display_mode = DVDDM_WIDE_AUTO_LETTERBOXED;
  TFFMpeg_encoder enc;
  enc.FileCluster.AddFileAtom(dir + "VTS_01_0.VOB", 0x3FFF8000);
  enc.set_av_duration(2'000'000);
  enc.set_video_bit_rate(6'000'000);

  std::vector<std::int64_t> audioPts;
  enc.OnGetAudio = [&](TFFMpeg_encoder&, int, std::int64_t pts, std::int16_t* buf, int bytes, int& received) {
    audioPts.push_back(pts);
    // Four bytes make one sample frame: two channels of 16 bits.
    const int frames = bytes / 4;
    for (int i = 0; i < frames; ++i) {
      // The phase is computed from the block's time stamp, so the 1 kHz tone runs on without a
      // jump between blocks.
      const double t = double(pts) / 1e6 + double(i) / 48000.0;
      buf[2 * i] = buf[2 * i + 1] = std::int16_t(8000 * std::sin(2 * M_PI * 1000 * t));
    }
    // The encoder learns from this how many bytes were supplied; here the whole request is met.
    received = bytes;
  };
  int images = 0;
  enc.OnGetImage = [&](TFFMpeg_encoder&, TQelPictureBase& pic, int frame, std::int64_t pts, std::uint16_t&,
                       std::uint8_t&, int& ret) {
    EXPECT_EQ(pts, frame * 40'000LL);
    EXPECT_EQ(pic.width, 720);
    EXPECT_EQ(pic.height, 576);
    // Each picture is a little brighter than the one before. The last, frame 49, gets 16 + 196 =
    // 212, which still fits in a byte.
    pic.FillYUV(std::uint8_t(16 + frame * 4), 128, 128, 255, false);
    ++images;
    // 0 lets the encoding go on; a value of 1 stops it, as the test of the owner's stop shows.
    ret = 0;
  };
  enc.OnGetVobCellId = [&](TFFMpeg_encoder&, int frame, std::int64_t, std::uint16_t&, std::uint8_t& cell) {
    // Before frame 24 the cell id is left as it was passed in. The title set must then list two
    // cells in one VOB.
    if (frame >= 24) cell = 2;
  };
  int progressCalls = 0;
  enc.OnProgress = [&](TFFMpeg_encoder&, std::int64_t p, int current, int total, float fps, float, float) {
    ++progressCalls;
    EXPECT_EQ(total, 50);
    // Progress is a fraction scaled to 65536: picture 25 of 50 reports 32768 and the last one
    // 65536. The product is formed in 64 bits.
    EXPECT_EQ(p, std::int64_t(current) * 65536 / 50);
    if (current <= 10) {
      EXPECT_EQ(fps, 0.0f) << "no rate during the first frames";
    }
  };
  ASSERT_TRUE(enc.av_encode_menu(&ts));
  EXPECT_EQ(images, 50);
  EXPECT_GE(progressCalls, 50);

  // The audio time counts sample frames: 1536 per AC-3 block at 48 kHz, whatever the
  // channel count.
  ASSERT_GE(audioPts.size(), 3u);
  for (std::size_t i = 0; i < audioPts.size(); ++i)
    EXPECT_EQ(audioPts[i], std::int64_t(i) * 32'000);

  ASSERT_EQ(ts.vob_list.size(), 1u);
  EXPECT_EQ(ts.vob_list[0]->cell_list.size(), 2u) << "the cell change at the second group";
  EXPECT_EQ(ts.nb_frames, 50u);

  const std::string probe =
      RunTool("ffprobe -v error -show_entries stream=codec_name,width,height,sample_aspect_ratio,channels "
              "-of compact=p=0:nk=1 '" +
              dir + "VTS_01_0.VOB'");
  // A pixel shape of 64:45 turns 720x576 into 16:9, since 1.25 * 64 / 45 = 1.78. That is how the
  // wide display mode shows up in the video stream.
  EXPECT_NE(probe.find("mpeg2video|720|576|64:45"), std::string::npos) << probe;
  EXPECT_NE(probe.find("ac3|"), std::string::npos) << probe;
  // The pictures are decoded and counted, so this doesn't rest on a frame count stored in the
  // file.
  const std::string frames = RunTool(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
      dir + "VTS_01_0.VOB'");
  EXPECT_EQ(std::atoi(frames.c_str()), 50) << frames;
}

// One second of NTSC without sound, in which a single highlight sub-picture with one button has to
// reach its own stream in the VOB.
TEST(MenuEncoderTest, HighlightSubPicturesGoToTheirStream)
{
  const std::string dir = Folder("highlight");
  tmux_titleset ts;
  ts.set_Pal(false);
  TFFMpeg_encoder enc;
  enc.FileCluster.AddFileAtom(dir + "VIDEO_TS.VOB", 0x3FFF8000);
  // One second at 29.97 pictures a second rounds to 30 frames, the number expected for both
  // pictures and sub-picture requests.
  enc.set_av_duration(1'000'000);
  enc.audio_disable = true;
  enc.nb_stt_streams = 1;
  enc.setstt_stream_language(0, "eng");
  enc.OnGetImage = [](TFFMpeg_encoder&, TQelPictureBase& pic, int, std::int64_t, std::uint16_t&,
                      std::uint8_t&, int&) { pic.FillYUV(60, 128, 128, 255, false); };
  int asked = 0;
  enc.OnGetMenuSubt = [&](TFFMpeg_encoder&, int frame, int width, int height, int display, std::int64_t pts,
                          std::uint16_t, std::uint8_t, std::unique_ptr<TMenuSubPicture>& spu) {
    ++asked;
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(display, 0);
    // Returning with the pointer still empty means there is no sub-picture at this point. The
    // frame number already reads 1 while the time stamp is still that of the first picture, 0.
    if (frame != 1) return; // asked after the first picture
    EXPECT_EQ(pts, 0);
    // Ownership passes to the encoder through the reference, so the callback keeps nothing.
    spu = std::make_unique<TMenuSubPicture>();
    spu->data = {0x00, 0x0E, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0xFF, 0x00, 0x00};
    auto buttons = std::make_shared<TMuxMenuButtons>();
    buttons->items.push_back(TMuxButton{100, 100, 300, 150});
    spu->buttons = buttons;
  };
  ASSERT_TRUE(enc.av_encode_menu(&ts));
  EXPECT_EQ(enc.nb_frames(), 30);
  EXPECT_EQ(asked, 30) << "once per picture";
  EXPECT_TRUE(ts.subt[0].encoded);
  // The three-letter eng was reduced to the two letters a DVD language field holds.
  EXPECT_EQ(ts.subt[0].language[0], 'e');
  EXPECT_EQ(ts.subt[0].language[1], 'n');
  const std::string probe =
      RunTool("ffprobe -v error -show_entries stream=codec_name,id -of csv=p=0 '" + dir + "VIDEO_TS.VOB'");
  // 0x20 is the id of the first DVD sub-picture stream.
  EXPECT_NE(probe.find("dvd_subtitle,0x20"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("ac3"), std::string::npos) << "audio was disabled: " << probe;
}

// A picture callback that returns 1 ends the encoding early: the call reports false, no further
// picture is requested, and the output file remains.
TEST(MenuEncoderTest, OwnerStopsTheEncoding)
{
  const std::string dir = Folder("stopped");
  tmux_titleset ts;
  TFFMpeg_encoder enc;
  enc.FileCluster.AddFileAtom(dir + "VTS_01_0.VOB", 0x3FFF8000);
  // 4 s would be 100 pictures, so stopping at frame 30 is well before the natural end.
  enc.set_av_duration(4'000'000);
  enc.OnGetAudio = [](TFFMpeg_encoder&, int, std::int64_t, std::int16_t*, int bytes, int& received) {
    received = bytes;
  };
  int last = -1;
  enc.OnGetImage = [&](TFFMpeg_encoder&, TQelPictureBase& pic, int frame, std::int64_t, std::uint16_t&,
                       std::uint8_t&, int& ret) {
    pic.FillYUV(90, 128, 128, 255, false);
    // Recorded before the stop is signalled, so a request made after it would change the value
    // checked below.
    last = frame;
    ret = frame == 30 ? 1 : 0;
  };
  EXPECT_FALSE(enc.av_encode_menu(&ts));
  EXPECT_EQ(last, 30) << "no picture asked after the stop";
  EXPECT_TRUE(fs::exists(dir + "VTS_01_0.VOB")) << "what was encoded is still closed properly";
}

TEST(StillEncoderTest, WritesOneIntraPicture)
{
  const std::string dir = Folder("still");
  tmux_titleset ts;
  ts.set_Pal(false);
  TQelPictureBase image;
  // The 64x48 source is much smaller than the frame, so a correct result also proves that it was
  // scaled up to 720x480.
  ASSERT_TRUE(image.alloc(64, 48, PFMT_BGRA32));
  image.FillRGB(255, 255, 255);
  TStill_Encoder still;
  // The source height comes before the width here, the reverse of the order in alloc.
  ASSERT_TRUE(still.BuildStillVobu(dir + "STILL.VOB", &image, ts, PFMT_BGRA32, 48, 64));
  // The encoder is done with the picture once the call returns, and the checks below read only the
  // file.
  image.free();
  ASSERT_TRUE(fs::exists(dir + "STILL.VOB"));
  const std::string types =
      RunTool("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,width,height "
              "-of csv=p=0 '" +
              dir + "STILL.VOB'");
  // ffprobe prints the fields in its own order, width, height, picture type, so the line starts
  // with 720 and goes on with 480,I.
  EXPECT_EQ(types.substr(0, types.find_first_of(",\n")), "720") << types;
  EXPECT_NE(types.find("480,I"), std::string::npos) << types;
  EXPECT_EQ(std::count(types.begin(), types.end(), 'I'), 1) << "one picture: " << types;
  // White scaled to the frame: the picture's mean luma is far above black.
  const std::string luma = RunTool("ffprobe -v error -f lavfi -i \"movie='" + dir +
                                   "STILL.VOB',signalstats\" -show_entries frame_tags=lavfi.signalstats.YAVG "
                                   "-of csv=p=0");
  // White is 235 and black 16 in limited-range luma, so an average above 200 needs a frame that is
  // white nearly throughout.
  EXPECT_GT(std::atof(luma.c_str()), 200) << luma;
  EXPECT_EQ(ts.audio_stream_count(), 0);

  tmux_titleset black;
  // Without a source picture, and with sizes of 0, the same encoder object writes a black still.
  ASSERT_TRUE(still.BuildStillVobu(dir + "BLACK.VOB", nullptr, black, PFMT_BGRA32, 0, 0));
  const std::string dark = RunTool("ffprobe -v error -f lavfi -i \"movie='" + dir +
                                   "BLACK.VOB',signalstats\" -show_entries frame_tags=lavfi.signalstats.YAVG "
                                   "-of csv=p=0");
  EXPECT_LT(std::atof(dark.c_str()), 20) << dark;
}

} // namespace
} // namespace qv
