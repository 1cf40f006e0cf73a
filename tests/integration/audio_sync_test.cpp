// Sound and pictures of a conversion stay in step on every kind of DVD audio track: a source
// with a white flash and a beep at every whole second, converted headless, and the flashes
// and beeps found again in the VOB with the codec library's own decoders.
#include "convert_support.h"

#include "production/transcode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

using test::ExpectBeepsFollowFlashes;
using test::FindOnsets;
using test::FlashBeepSource;
using test::Onsets;

// A 44.1 kHz source stream feeds three tracks at once, one of each DVD kind; each carries
// the beeps, in step with the flashes.
TEST(AudioSync, EveryTrackKindFromOneSourceStreamStaysInStep)
{
  const std::string src = FlashBeepSource(44100);
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 8);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "de", 0});
  ts.audio.push_back({AV_CODEC_ID_PCM_S16BE, 2, 1536000, "fr", 0});
  ts.output_audio_bitrate = 192000 + 224000 + 1536000;
  ts.chapters = {0, 2500000, 5000000};
  auto c = test::Convert("sync_kinds", {ts});
  ASSERT_TRUE(c.ok);
  const std::string vob = c.work + "/VIDEO_TS/VTS_01_1.VOB";
  const struct
  {
    AVCodecID codec;
    const char* what;
  } tracks[] = {{AV_CODEC_ID_AC3, "AC-3"}, {AV_CODEC_ID_MP2, "MPEG audio"}, {AV_CODEC_ID_PCM_DVD, "LPCM"}};
  for (const auto& t : tracks)
    ExpectBeepsFollowFlashes(FindOnsets(vob, t.codec), 0.0, 0.0, t.what);
}

// The user's delay moves a track's sound by that much: later with silence before it,
// earlier by leaving out its beginning.
TEST(AudioSync, UserDelaysMoveTheSound)
{
  const std::string src = FlashBeepSource(48000);
  ASSERT_FALSE(src.empty());
  for (std::int64_t delay : {500000, -300000}) {
    auto ts = test::TitleSetOf(src, 8);
    ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
    ts.stream_delays = {{{1, delay}}}; // the source's sound
    ts.output_audio_bitrate = 192000;
    auto c = test::Convert("sync_delay_" + std::to_string(delay / 1000), {ts});
    ASSERT_TRUE(c.ok);
    const Onsets o = FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB", AV_CODEC_ID_AC3);
    // An early sound loses its first beep; a late one's last beep may fall past the end.
    ExpectBeepsFollowFlashes(o, double(delay) / 1e6, delay < 0 ? 1.0 : 0.0,
                             delay < 0 ? "300 ms earlier" : "500 ms later");
    if (delay > 0) {
      ASSERT_FALSE(o.beeps.empty());
      EXPECT_GT(o.beeps.front() - o.flashes.front(), 0.46);
    }
  }
}

// A source whose pictures start a little after its sound (30 ms, under one frame, as files
// made with an encoder's priming often do): its first picture opens the title, and the sound
// follows it there, on an encoded and on a copied track alike.
TEST(AudioSync, SoundFollowsAFirstPictureThatStartsLate)
{
  const std::string src = test::MakeMedia(
      "late_pictures.mkv",
      "-itsoffset 0.03 -f lavfi -i "
      "color=c=black:size=640x360:rate=25,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
      "-f lavfi -i aevalsrc='if(lt(mod(t-0.03\\,1)\\,0.04)*gte(t\\,0.03)\\,0.8*sin(2*PI*1000*t)\\,0)':s="
      "48000 -t 6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a ac3 -b:a 192k -ac 2");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 6);
  ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "en", 0});
  TConversionAudio copied{AV_CODEC_ID_AC3, 2, 192000, "de", 0};
  copied.copy = true;
  ts.audio.push_back(copied);
  ts.output_audio_bitrate = 224000 + 192000;
  auto c = test::Convert("sync_late_pictures", {ts});
  ASSERT_TRUE(c.ok);
  // The source's own beeps lie a few milliseconds off its flashes (its AC-3 coder's priming):
  // the disc keeps them where the source has them.
  const Onsets own = FindOnsets(src);
  ASSERT_GE(own.flashes.size(), 2u);
  const double sourceOffset = test::NearestBeepOffset(own, own.flashes[1]);
  const std::string vob = c.work + "/VIDEO_TS/VTS_01_1.VOB";
  for (const auto& [codec, what, within] :
       {std::tuple{AV_CODEC_ID_MP2, "encoded", 0.004}, std::tuple{AV_CODEC_ID_AC3, "copied", 0.017}}) {
    const Onsets o = FindOnsets(vob, codec);
    ASSERT_GE(o.flashes.size(), 5u) << what;
    // From the second flash on: the encoders' own start-up blurs the very first beep.
    for (double flash : o.flashes) {
      if (flash - o.flashes.front() < 0.5) continue;
      const double nearest = test::NearestBeepOffset(o, flash);
      EXPECT_LT(std::fabs(nearest - sourceOffset), within)
          << what << ": flash at " << flash << ", beep " << nearest * 1000 << " ms away, "
          << sourceOffset * 1000 << " ms in the source";
    }
  }
}

// Every flash of a disc has its beep within the given time, and at least `least` flashes are
// there to judge. The first is left out: the encoders' own start-up blurs the very first beep.
void ExpectEveryFlashWithin(const Onsets& o, double within, std::size_t least, const std::string& what)
{
  EXPECT_GE(o.flashes.size(), least) << what;
  for (double flash : o.flashes) {
    if (flash - o.flashes.front() < 0.5) continue;
    const double nearest = test::NearestBeepOffset(o, flash);
    EXPECT_LE(std::fabs(nearest), within)
        << what << ": flash at " << flash << ", beep " << nearest * 1000 << " ms away";
  }
}

// Eight seconds of flashes and beeps at the NTSC video rate, H.264 and AAC. In Matroska the
// pictures start 21 ms after the sound (the AAC encoder's priming), in MP4 both start at 0.
std::string NtscFlashBeep(const std::string& extension)
{
  return test::MakeMedia(
      "flash_beep_ntsc." + extension,
      "-f lavfi -i "
      "color=c=black:size=640x360:rate=30000/1001,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
      "-f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000 -t 8 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

// A picture is never shown more than half a frame from its sound, whether the disc's rate is
// the source's or not, and whether the file opens the title or follows another one.
TEST(AudioSync, EveryPictureWithinHalfAFrameOfItsSound)
{
  const std::string mkv = NtscFlashBeep("mkv"), mp4 = NtscFlashBeep("mp4");
  // Its sound ends a little before its pictures: the next file's first beep is not cut short
  // by what the AAC coder adds to the end of this one's.
  const std::string palClip = test::FlashBeepClip("flash_beep_5s_sound_4.9s.mp4", "5", "4.9");
  ASSERT_FALSE(mkv.empty());
  ASSERT_FALSE(mp4.empty());
  ASSERT_FALSE(palClip.empty());
  const struct
  {
    const char* name;
    std::vector<std::string> files;
    bool pal;
    std::size_t least; // flashes: a 29.97 fps flash may fall on a picture a 25 fps disc leaves out
  } cases[] = {
      {"mkv_on_ntsc", {mkv}, false, 8},
      {"mkv_on_pal", {mkv}, true, 5},
      {"mp4_on_pal", {mp4}, true, 5},
      {"mkv_after_pal_file", {palClip, mkv}, true, 9},
  };
  for (const auto& c : cases) {
    double seconds = 0;
    for (const auto& f : c.files)
      seconds += f == palClip ? 5 : 8;
    auto ts = test::TitleSetOf(c.files.front(), seconds, c.pal);
    if (c.files.size() > 1) {
      ts.files = c.files;
      for (const auto& f : c.files)
        ts.sources.push_back({f});
    }
    ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "en", 0});
    ts.output_audio_bitrate = 224000;
    auto conversion = test::Convert(std::string("sync_half_frame_") + c.name, {ts});
    ASSERT_TRUE(conversion.ok) << c.name;
    ExpectEveryFlashWithin(FindOnsets(conversion.work + "/VIDEO_TS/VTS_01_1.VOB", AV_CODEC_ID_MP2),
                           c.pal ? 0.020 : 0.01668, c.least, c.name);
  }
}

// Eight seconds of flashes and beeps whose sound, MPEG audio, has a hole of a second in its
// times after 3.9 s: the beep of second 4 is missing, and the sound after the hole keeps its times.
std::string SoundWithAHole()
{
  return test::MakeMedia("flash_beep_sound_hole.mkv",
                         test::FlashBeepInputs(48000) +
                             " -t 8 -af aselect='lt(t\\,3.9)+gte(t\\,4.9)' -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p -c:a mp2 -ac 2");
}

// A hole in the sound's times is filled with silence so that the sound after it stays on its
// pictures; with the setting "Don't fix audio gaps" the sound plays on without it.
TEST(AudioSync, HolesInTheSoundAreFilledUnlessTheUserSaysNot)
{
  const std::string src = SoundWithAHole();
  ASSERT_FALSE(src.empty());
  for (const bool fix : {true, false}) {
    SCOPED_TRACE(fix ? "gaps fixed" : "gaps not fixed");
    auto ts = test::TitleSetOf(src, 8);
    ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
    ts.output_audio_bitrate = 192000;
    auto c = test::Convert(fix ? "sync_hole_fixed" : "sync_hole_kept", {ts},
                           [&](AvConverter& cnv) { cnv.no_audio_gap_fix = !fix; });
    ASSERT_TRUE(c.ok);
    const Onsets o = FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB", AV_CODEC_ID_AC3);
    ASSERT_EQ(o.flashes.size(), 8u);
    // Seconds after the first flash at which the beeps sound. The source's first picture comes
    // after its sound starts: it is held from the title's start, so that none of the sound is
    // lost, and the flash of second 1 tells where the first one belongs.
    const std::vector<int> want =
        fix ? std::vector<int>{0, 1, 2, 3, 5, 6, 7} : std::vector<int>{0, 1, 2, 3, 4, 5, 6};
    const double first = o.flashes[1] - 1.0;
    std::vector<int> got;
    for (double beep : o.beeps) {
      const double at = beep - first;
      got.push_back(int(std::lround(at)));
      if (at > 0.5) {
        EXPECT_LT(std::fabs(at - std::round(at)), 0.020) << "beep at " << beep;
      }
    }
    EXPECT_EQ(got, want);
  }
}

} // namespace
} // namespace qv
