/*
 * Runs timed text held in memory through a frame list and checks what comes out: coded DVD
 * subtitle packets, preview posts, decoded rectangles and PNG dumps. A script is put in the
 * reader's memory stream and loaded, which fills the list or, for a reader made without one, is
 * followed by a separate build step. Init is called before packets are built, and each build then
 * takes the next frame. The packets are handed to libavcodec's DVD subtitle decoder, whose result
 * is compared with the times and places in the script.
 */
#include "subtitles/av_subtitle.h"
#include "subtitles/srt_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_frames_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {
namespace {

// What the library's DVD subtitle decoder makes of a packet.
struct Decoded
{
  bool ok = false;
  int rects = 0, w = 0, h = 0, y = 0;
  std::uint32_t end_ms = 0;
};

// Opens a new decoder for each packet, so nothing decoded earlier can affect the result. When the
// codec does not open, decoding fails or no subtitle comes out, ok stays false and the other
// fields stay 0, so callers check ok first. Size and place are those of the first rectangle only.
Decoded DecodeUnit(const AVPacket& pkt)
{
  Decoded d;
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  if (avcodec_open2(ctx, dec, nullptr) == 0) {
    AVSubtitle sub{};
    int got = 0;
    // The clone is a reference of its own, freed below; the caller's packet is left for the caller
    // to unref.
    AVPacket* p = av_packet_clone(&pkt);
    if (avcodec_decode_subtitle2(ctx, &sub, &got, p) >= 0 && got) {
      d.ok = true;
      d.rects = int(sub.num_rects);
      d.end_ms = sub.end_display_time;
      if (sub.num_rects) d.w = sub.rects[0]->w, d.h = sub.rects[0]->h, d.y = sub.rects[0]->y;
      // This releases the rectangles, so their numbers have to be copied out before it.
      avsubtitle_free(&sub);
    }
    av_packet_free(&p);
  }
  avcodec_free_context(&ctx);
  return d;
}

TEST(TextSubtitleFrames, BecomeDvdSubPictures)
{
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt(&fl);
  const std::string text =
      "1\n00:00:01,000 --> 00:00:02,500\nHello world\n\n2\n00:04:10,000 --> 00:04:12,000\n"
      "Second\nline\n";
  srt.Memory_Stream.assign(text.begin(), text.end());
  srt.Load(0);
  ASSERT_EQ(fl.Count(), 2);
  fl.Init();
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  for (bool is_pal : {true, false}) {
    SCOPED_TRACE(is_pal ? "PAL" : "NTSC");
    // Both passes code the same two events, so the list is rewound before each; otherwise the
    // second pass would find no frame left.
    fl.Init();
    ASSERT_GT(fl.build_avpacket(pkt, is_pal, pal), 0);
    // Packet times count in a 90 kHz clock: the start at 1000 ms becomes 90000 and the length of
    // 1500 ms becomes 135000.
    EXPECT_EQ(pkt->pts, 90000);
    EXPECT_EQ(pkt->duration, 1500 * 90);
    const Decoded d = DecodeUnit(*pkt);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rects, 1);
    EXPECT_GT(d.w, 0);
    EXPECT_LT(d.y + d.h, is_pal ? 576 : 480);
    EXPECT_GT(d.y, (is_pal ? 576 : 480) / 2); // bottom-centred by default
    // Drops the coded data but keeps the packet itself, which the next build fills again.
    av_packet_unref(pkt);
    ASSERT_GT(fl.build_avpacket(pkt, is_pal, pal), 0);
    EXPECT_EQ(pkt->pts, 250000LL * 90); // past 238 s: no 32-bit wrap
    av_packet_unref(pkt);
  }
  EXPECT_FALSE(fl.have_remaining_frame());
  // Two events in each of two passes make 4: the count runs on across Init.
  EXPECT_EQ(srt.Built_Entries(), 4);
  av_packet_free(&pkt);
}

// A preview that keeps what it is shown.
class TRecordingPost : public ISubtitlePostBox
{
public:
  bool enabled = true;
  struct Shown
  {
    int stream;
    std::int64_t from_ms;
    int rects;
    std::uint32_t end_ms;
  };
  std::vector<Shown> shown;
  bool Enabled() const override { return enabled; }
  // Keeps plain numbers and no reference to the subtitle, so the record does not depend on how
  // long the subtitle lives.
  void PostSubtitle(const TAVSubtitle& s, int stream_id, std::int64_t from_ms) override
  {
    shown.push_back({stream_id, from_ms, int(s.num_rects), s.end_display_time});
  }
};

TEST(TextSubtitleFrames, EachCodedSubtitleIsShownInAnEnabledPreview)
{
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt(&fl);
  const std::string text =
      "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:05,000 --> 00:00:06,000\nAgain\n";
  srt.Memory_Stream.assign(text.begin(), text.end());
  srt.Load(0);
  ASSERT_EQ(fl.Count(), 2);
  // The test keeps its own share of the post box, to switch it off half-way and to read the record
  // at the end.
  auto post = std::make_shared<TRecordingPost>();
  srt.SetPostbox(post);
  fl.Init();
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  ASSERT_GT(fl.build_avpacket(pkt, true, pal), 0);
  // While the preview is hidden nothing is posted, and coding goes on.
  post->enabled = false;
  ASSERT_GT(fl.build_avpacket(pkt, true, pal), 0);
  av_packet_free(&pkt);
  ASSERT_EQ(post->shown.size(), 1u);
  EXPECT_EQ(post->shown[0].stream, 0);
  EXPECT_EQ(post->shown[0].from_ms, 1000);
  EXPECT_EQ(post->shown[0].rects, 1);
  // Counted from the subtitle's own start: 2500 - 1000 = 1500, not the script's end time of 2500.
  EXPECT_EQ(post->shown[0].end_ms, 1500u);
}

TEST(TextSubtitleFrames, StackedEventsShareOnePicture)
{
  TSSaSubtitleFile ssa(nullptr);
  const std::string script = "[Script Info]\nPlayResX: 720\nPlayResY: 576\n\n[V4+ Styles]\nFormat: Name, "
                             "Fontname, Fontsize, PrimaryColour, OutlineColour, Alignment\n"
                             "Style: Default,DejaVu Sans,30,&H00FFFFFF,&H00000000,2\n\n[Events]\nFormat: "
                             "Layer, Start, End, Style, Text\n"
                             "Dialogue: 0,0:00:01.00,0:00:02.00,Default,Upper line\\N\\N\\N\n"
                             "Dialogue: 0,0:00:01.00,0:00:04.00,Default,Lower\n";
  ssa.Memory_Stream.assign(script.begin(), script.end());
  ASSERT_TRUE(ssa.Load(0));
  TSubtitleFrameList fl;
  // The reader was made without a list, so its two events are joined only here; having the same
  // start, they become one frame.
  ASSERT_TRUE(ssa.BuildFrameList(&fl, 0));
  ASSERT_EQ(fl.Count(), 1);
  fl.Init();
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  ASSERT_GT(fl.build_avpacket(pkt, true, pal), 0);
  // From the common start the events last 1000 ms and 3000 ms; the shorter would give 90000 ticks
  // instead of 270000.
  EXPECT_EQ(pkt->duration, 3000 * 90); // the longer of the two
  const Decoded d = DecodeUnit(*pkt);
  ASSERT_TRUE(d.ok);
  EXPECT_GE(d.rects, 1);
  av_packet_free(&pkt);
}

TEST(TextSubtitleFrames, DecodedSubtitleAtTheStyleResolution)
{
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt(&fl);
  const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nHi\n";
  srt.Memory_Stream.assign(text.begin(), text.end());
  srt.Load(0);
  ASSERT_EQ(fl.Count(), 1);
  TAVSubtitle avs;
  ASSERT_TRUE(fl.frame(0)->RenderAVRECT(avs));
  ASSERT_GE(avs.num_rects, 1u);
  EXPECT_LE(avs.rects[0]->x + avs.rects[0]->w, 720);
  EXPECT_LE(avs.rects[0]->y + avs.rects[0]->h, 576);
}

TEST(TextSubtitleFrames, DumpFolderKeepsEachPictureAsPng)
{
  namespace fs = std::filesystem;
  // The process id keeps test runs side by side apart. Neither this folder nor its parent is
  // created by the test, so the dump has to make both.
  const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / ("sc_dump_" + std::to_string(::getpid())) / "new";
  SetSubtitleDumpFolder(dir.string());
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt(&fl);
  const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nDumped\n";
  srt.Memory_Stream.assign(text.begin(), text.end());
  srt.Load(0);
  fl.Init();
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  EXPECT_GT(fl.build_avpacket(pkt, true, pal), 0);
  av_packet_free(&pkt);
  // The folder is set by a free function and not on an object of this test, so it would otherwise
  // stay set for the tests that follow.
  SetSubtitleDumpFolder({});
  // The name carries the start in milliseconds, 1000, and not the packet's 90000 ticks.
  const fs::path png = dir / "stream0_Frame1_PTS1000.png";
  ASSERT_TRUE(fs::exists(png));
  // The library's PNG decoder reads it back with its alpha.
  std::string out;
  // Needs ffprobe on the path: without it nothing is printed, out stays empty and the scan below
  // fails the test.
  if (FILE* p = ::popen(
          ("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 '" + png.string() + "'")
              .c_str(),
          "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
      out += buf;
    ::pclose(p);
  }
  int w = 0, h = 0;
  // Fifteen characters at most are scanned into it, which leaves room for the closing zero.
  char fmt[16] = {};
  ASSERT_EQ(std::sscanf(out.c_str(), "%d,%d,%15s", &w, &h, fmt), 3) << out;
  EXPECT_GT(w, 0);
  EXPECT_LE(w, 720);
  EXPECT_GT(h, 288); // the text sits at the bottom of the picture, at its place
  EXPECT_LE(h, 576);
  EXPECT_STREQ(fmt, "rgba");
  fs::remove_all(dir.parent_path());
  EXPECT_THROW(SaveAsPng(nullptr, png.string()), std::runtime_error);
}

} // namespace
} // namespace qv
