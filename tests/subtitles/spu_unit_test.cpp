// Sub-picture units: what this system writes must read back through FFmpeg's own DVD
// subtitle decoder, what spumux writes must read back through ours, and damaged units must
// fail cleanly.
#include "foundation/file_stream.h"
#include "project/type_settings.h"
#include "subtitles/spu_rle.h"
#include "subtitles/spu_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace qv {
namespace {

using Pixels = std::function<std::uint8_t(int x, int y)>;

// A one-rectangle subtitle of pixel values from f, with an RGBA palette (R, G, B, A bytes).
void MakeSubtitle(TAVSubtitle& s, int x, int y, int w, int h, const Pixels& f,
                  const std::vector<std::uint32_t>& rgba_words, int linesize = 0)
{
  // A failed ASSERT leaves this helper only, not the test that called it.
  ASSERT_TRUE(s.Alloc_rect(1));
  TAVSubtitleRect& r = *s.rects[0];
  r.x = x, r.y = y, r.w = w, r.h = h;
  r.subt_type = SUBTITLE_BITMAP;
  // A linesize of 0 means rows without padding. Padding that is asked for stays zero, as the loop
  // writes just the first w bytes of a row.
  r.linesize[0] = linesize ? linesize : w;
  r.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(r.linesize[0]) * std::size_t(h)));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      r.data[0][j * r.linesize[0] + i] = f(i, j);
  // Without colours the palette fields are left alone, which is how the tests ask the encoder to
  // pick colour words by itself.
  if (!rgba_words.empty()) {
    r.nb_colors = int(rgba_words.size());
    r.data[1] = static_cast<std::uint8_t*>(av_malloc(rgba_words.size() * 4));
    std::memcpy(r.data[1], rgba_words.data(), rgba_words.size() * 4);
    r.linesize[1] = r.nb_colors * 4;
  }
}

std::uint32_t Rgba(int r, int g, int b, int a)
{
  // Red is in the lowest byte, so on a little-endian machine the word lies in memory as R, G, B,
  // A.
  return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}

struct FfDecoded
{
  // Stays false if the codec does not open, reports an error or finds no rectangle; the other
  // fields then mean nothing.
  bool ok = false;
  int x = 0, y = 0, w = 0, h = 0;
  std::uint32_t start = 0, end = 0;
  std::vector<std::uint8_t> pixels;  // w * h
  std::vector<std::uint32_t> colors; // 0xAARRGGBB
};

// FFmpeg's dvdsub decoder over one unit, with the palette given as 16 TColor32 entries.
FfDecoded FfmpegDecode(const std::uint8_t* unit, int size, const TSub_Palette* P)
{
  FfDecoded out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (P) {
    std::string pal;
    for (int i = 0; i < 16; ++i) {
      // Six digits and the closing zero. The mask drops alpha, which would need two digits more
      // and be cut off.
      char item[8];
      std::snprintf(item, sizeof item, "%06x", unsigned(P->Getcolor(i) & 0xFFFFFF));
      pal += (i ? "," : "") + std::string(item);
    }
    // The option has to be set before the codec is opened, since the decoder reads its palette
    // text while opening.
    av_opt_set(ctx->priv_data, "palette", pal.c_str(), 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    // The unit is copied because av_new_packet adds the zeroed bytes past the end that FFmpeg's
    // decoders may read.
    av_new_packet(pkt, size);
    std::memcpy(pkt->data, unit, std::size_t(size));
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got && sub.num_rects >= 1) {
      const AVSubtitleRect* r = sub.rects[0];
      out.ok = true;
      out.x = r->x, out.y = r->y, out.w = r->w, out.h = r->h;
      out.start = sub.start_display_time, out.end = sub.end_display_time;
      // Rows are copied without the decoder's padding, so a pixel is found at y * w + x.
      for (int j = 0; j < r->h; ++j)
        out.pixels.insert(out.pixels.end(), r->data[0] + j * r->linesize[0],
                          r->data[0] + j * r->linesize[0] + r->w);
      const auto* pal = reinterpret_cast<const std::uint32_t*>(r->data[1]);
      out.colors.assign(pal, pal + r->nb_colors);
    }
    // A result can arrive without rectangles, so freeing depends on got and not on ok.
    if (got) avsubtitle_free(&sub);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&ctx);
  return out;
}

struct PictureCase
{
  const char* name;
  int x, y, w, h;
  // Called with positions inside the rectangle, not in the frame.
  Pixels f;
};

std::vector<PictureCase> PictureCases()
{
  return {
      // (FFmpeg skips areas of one line, so the smallest case has two.)
      {"one pixel per field", 10, 20, 1, 2, [](int, int y) { return std::uint8_t(1 + y); }},
      {"odd sizes and all four values", 101, 333, 37, 19,
       [](int x, int y) { return std::uint8_t((x / 3 + y) & 3); }},
      {"long runs in mid line and to the end", 0, 0, 700, 6,
       [](int x, int y) {
         // Even lines are runs of 10, 300, 90 and 300 pixels, odd ones 10, 300 and 390. A run of
         // 300 in mid line passes the 255 a code can count and has to be split, while the last run
         // can use the code that fills to the end.
         return std::uint8_t(x < 10 ? 1 : x < 310 ? 2 : (y & 1) ? 3 : (x < 400 ? 3 : 0));
       }},
      {"run lengths across every code size", 4, 8, 400, 8,
       [](int x, int y) {
         // runs of 1..(several) growing lengths, so 4-, 8-, 12- and 16-bit codes all appear
         int n = 0, len = 1 + y;
         // Runs on the first line are 1, 3, 7, 15, 31, 63 and 127 pixels long and then the rest.
         // Codes of 4 bits reach 3 pixels, 8 bits 15, 12 bits 63 and 16 bits 255, so this line
         // alone uses the four sizes.
         while (x >= len)
           x -= len, len = len * 2 + 1, ++n;
         return std::uint8_t(n & 3);
       }},
      {"full frame width", 0, 500, 720, 4, [](int x, int y) { return std::uint8_t(((x / 64) + y) & 3); }},
  };
}

TSub_Palette MakePalette()
{
  TSub_Palette P;
  P.clear();
  return P;
}

TEST(SpuUnit, EncodedUnitsDecodeThroughFfmpegToTheSamePictureAndColours)
{
  const std::vector<std::uint32_t> colors = {Rgba(0, 0, 0, 255), Rgba(255, 255, 255, 255),
                                             Rgba(200, 20, 30, 255), Rgba(10, 220, 40, 255)};
  for (const auto& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    TAVSubtitle s;
    MakeSubtitle(s, c.x, c.y, c.w, c.h, c.f, colors);
    s.start_display_time = 0;
    s.end_display_time = 2000;
    s.Pal = true;
    TSub_Palette P = MakePalette();
    TSPUH spu;
    const int size = spu.BuildFromAvSubtitle(s, &P);
    ASSERT_GT(size, 0);
    EXPECT_FALSE(spu.empty());
    EXPECT_EQ(size % 2, 0);
    EXPECT_EQ(P.color_used, 4);

    const FfDecoded d = FfmpegDecode(spu.GetData(), size, &P);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.x, c.x);
    EXPECT_EQ(d.y, c.y);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    // The stop time is held in ticks of 1024/90, about 11.4 ms: 2000 ms is stored as 176 ticks and
    // reads back as 2002.
    EXPECT_NEAR(double(d.end), 2000.0, 12.0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(d.pixels[std::size_t(y * c.w + x)], c.f(x, y)) << "at " << x << "," << y;
    ASSERT_EQ(d.colors.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t want = colors[std::size_t(i)];
      // Moves red from the lowest byte to the third one, where FFmpeg's colours have it: 200, 20,
      // 30 becomes 0xFFC8141E.
      const std::uint32_t argb =
          (want >> 24) << 24 | (want & 0xFF) << 16 | ((want >> 8) & 0xFF) << 8 | (want >> 16 & 0xFF);
      EXPECT_EQ(d.colors[std::size_t(i)], argb) << "colour " << i;
    }

    // Our own decoder agrees.
    TSPUH back;
    ASSERT_EQ(back.LoadFromBuffer(spu.GetData(), size), size);
    TAVSubtitle avs;
    ASSERT_EQ(back.StoreToAvSubtitle(avs, &P), 1);
    const TAVSubtitleRect& r = *avs.rects[0];
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    ASSERT_EQ(r.w, c.w);
    ASSERT_EQ(r.h, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(r.data[0][y * r.linesize[0] + x], c.f(x, y));
    ASSERT_EQ(r.nb_colors, 4);
    // Sixteen bytes are the four colours with their alpha, so their order has to survive too.
    EXPECT_EQ(0, std::memcmp(r.data[1], colors.data(), 16));
  }
}

TEST(SpuUnit, ManyColoursAreMappedToTheFourMostFrequent)
{
  // Index 0 background (most), 1 text, 2 outline, 3 shadow, 4 and 5 rare near-copies.
  const std::vector<std::uint32_t> colors = {Rgba(0, 0, 0, 0),         Rgba(250, 250, 250, 255),
                                             Rgba(10, 10, 10, 255),    Rgba(0, 0, 0, 128),
                                             Rgba(240, 240, 240, 255), Rgba(20, 20, 20, 255)};
  // Over the ten lines colour 0 covers 220 pixels, 1 covers 108, 2 covers 72 and 3 covers 36.
  // Colours 4 and 5 have two pixels each, both pairs in the first line, and so lose their place.
  auto f = [](int x, int y) -> std::uint8_t {
    if (y == 0) return x < 2 ? 4 : x < 4 ? 5 : 0;
    return std::uint8_t(x < 20 ? 0 : x < 32 ? 1 : x < 40 ? 2 : 3);
  };
  TAVSubtitle s;
  MakeSubtitle(s, 0, 0, 44, 10, f, colors);
  TSub_Palette P = MakePalette();
  TSPUH spu;
  const int size = spu.BuildFromAvSubtitle(s, &P);
  ASSERT_GT(size, 0);
  TSPUH back;
  back.LoadFromBuffer(spu.GetData(), size);
  TAVSubtitle avs;
  ASSERT_EQ(back.StoreToAvSubtitle(avs, &P), 1);
  const TAVSubtitleRect& r = *avs.rects[0];
  // Compares colours through the palette and not pixel values, because the encoder is free to
  // number its four colours anew. Alpha is masked off.
  auto colour_at = [&](int x, int y) {
    std::uint32_t c;
    std::memcpy(&c, r.data[1] + 4 * r.data[0][y * r.linesize[0] + x], 4);
    return c & 0xFFFFFF;
  };
  EXPECT_EQ(colour_at(0, 0), colour_at(25, 3)) << "a rare near-white takes the text colour";
  EXPECT_EQ(colour_at(2, 0), colour_at(35, 3)) << "a rare near-black takes the outline colour";
  EXPECT_EQ(colour_at(25, 3), 0xFAFAFAu);
  EXPECT_EQ(colour_at(10, 3) & 0xFFFFFF, 0u);
}

TEST(SpuUnit, LineCodes)
{
  struct Case
  {
    const char* name;
    std::vector<std::uint8_t> line;
    std::vector<std::uint8_t> bytes; // expected, empty: only the size is checked
    std::size_t size;
  };
  auto runs = [](std::initializer_list<std::pair<int, int>> rs) {
    std::vector<std::uint8_t> v;
    for (auto [n, c] : rs)
      v.insert(v.end(), std::size_t(n), std::uint8_t(c));
    return v;
  };
  // No two neighbours are equal, so the line needs 720 codes of 4 bits, 360 bytes, twice what is
  // allowed.
  std::vector<std::uint8_t> alternating(720);
  for (std::size_t i = 0; i < alternating.size(); ++i)
    alternating[i] = std::uint8_t(1 + (i & 1));
  // A code is the run length times four plus the value: 10 x 1 is 41 or 0x29, 255 x 2 is 1022 or
  // 0x03FE, 45 x 2 is 182 or 0x0B6. A length of zero in 16 bits fills the line to its end, hence
  // 0x0002. The three pixels of the third case still fit 4 bits, 0xF, and a zero half-byte rounds
  // the line up.
  const Case cases[] = {
      // 10 x 1 (8 bits), 300 x 2 as 255 (16 bits) + 45 (12 bits), 10 x 1, padded
      {"long run mid line", runs({{10, 1}, {300, 2}, {10, 1}}), {0x29, 0x03, 0xFE, 0x0B, 0x62, 0x90}, 6},
      {"long run to the end", runs({{10, 1}, {300, 2}}), {0x29, 0x00, 0x02}, 3},
      {"short run to the end", runs({{3, 3}}), {0xF0}, 1},
      {"alternating full line is capped", alternating, {}, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    SpuEncodeLine(c.line.data(), int(c.line.size()), out);
    EXPECT_EQ(out.size(), c.size);
    if (!c.bytes.empty()) {
      EXPECT_EQ(out, c.bytes);
    }
    // Filled with a value no pixel can have, so a pixel the decoder skips is noticed.
    std::vector<std::uint8_t> back(c.line.size() + 1, 0xEE);
    SpuDecodeField(out.data(), 0, int(out.size()), back.data(), int(c.line.size()), int(c.line.size()), 1, 0);
    // Only the capped line reaches 180 bytes. That is 360 half-bytes, of which the code that fills
    // the rest of the line takes four, leaving 356 for single pixels.
    if (c.size < 180) {
      EXPECT_TRUE(std::equal(c.line.begin(), c.line.end(), back.begin()));
    } else {
      // 356 four-bit codes fit before the cap; the rest of the line is background.
      EXPECT_TRUE(std::equal(c.line.begin(), c.line.begin() + 356, back.begin()));
      EXPECT_TRUE(std::all_of(back.begin() + 356, back.begin() + 720, [](auto v) { return v == 0; }));
    }
  }
}

TEST(SpuUnit, StopDelayForDurations)
{
  struct Case
  {
    bool pal;
    int ms;
    int delay;
  };
  // A tick is 1024 clocks of the 90 kHz timer, so the delay is ms * 90 / 1024. 10 ms would round
  // to 1 and is raised to the minimum; 15 minutes would be 79101, more than 16 bits hold.
  const Case cases[] = {
      // The nearest tick to the end, whatever the frame rate: 2500 ms is 219.7 ticks.
      {true, 2500, 220},
      {false, 2500, 220},
      {true, 300, 26}, // 26.4 ticks: not cut to the frames before it (24 PAL, 23 NTSC)
      {false, 300, 26},
      {true, 61000, 5361},       // a minute and a second
      {true, 10, 3},             // the PAL minimum
      {false, 10, 2},            // the NTSC minimum
      {true, 15 * 60000, 0xFFFF} // beyond what the delay word holds: the longest delay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    TAVSubtitle s;
    MakeSubtitle(s, 0, 0, 4, 2, [](int, int) { return std::uint8_t(1); }, {});
    // The start is not zero, so the delay must come from the difference of the two times.
    s.start_display_time = 1000;
    s.end_display_time = 1000 + std::uint32_t(c.ms);
    s.Pal = c.pal;
    TSPUH spu;
    const int size = spu.BuildFromAvSubtitle(s, nullptr);
    ASSERT_GT(size, 0);
    ASSERT_EQ(spu.SP_DCSQT_Count(), 2);
    // A control sequence begins with its delay word, so the header's offset is also the delay's.
    // Command 2 stops the display.
    const int stop = spu.SP_DCSQT(1).HdrOffset();
    EXPECT_EQ(spu.Words(stop), c.delay);
    EXPECT_EQ(spu.SP_DCSQT(1).CH().Command, 2);
  }
}

TEST(SpuUnit, ColourWordsAndForcedDisplay)
{
  // No colours and no earlier sequence: the start words.
  TAVSubtitle s;
  MakeSubtitle(s, 0, 0, 8, 2, [](int x, int) { return std::uint8_t(x & 3); }, {});
  s.ForceDisplay = true;
  TSPUH spu;
  const int size = spu.BuildFromAvSubtitle(s, nullptr);
  ASSERT_GT(size, 0);
  const TSubPControlHdr& first = spu.SP_DCSQT(0);
  EXPECT_EQ(first.CH().Color, 0x0123);
  EXPECT_EQ(first.CH().Contrast, 0x0FF7);
  // The delay and the link to the next sequence take four bytes, so the first command follows
  // them. Here it is the forced start in place of the normal one.
  EXPECT_EQ(spu.Bytes(first.HdrOffset() + 4), SPU_FSTA_DSP);
  // The 24 bytes of the start sequence are 4 for delay and link, 1 for the forced start, 3 each
  // for colour and contrast, 7 for the area, 5 for the field offsets and 1 for the end.
  EXPECT_EQ(size, 4 + 8 + 12 + 12); // two lines of 4 bytes, start sequence; no stop without a duration

  TAVSubtitle decoded;
  TSPUH back;
  back.LoadFromBuffer(spu.GetData(), size);
  EXPECT_TRUE(back.Forced());
  ASSERT_EQ(back.StoreToAvSubtitle(decoded, nullptr), 1);
  EXPECT_TRUE(decoded.ForceDisplay);

  // A unit that was loaded keeps its colour and contrast for a picture without colours.
  const std::vector<std::uint32_t> colors = {Rgba(0, 0, 0, 0), Rgba(255, 255, 255, 255), Rgba(1, 2, 3, 0x80),
                                             Rgba(9, 9, 9, 0xF0)};
  TAVSubtitle coloured;
  MakeSubtitle(
      coloured, 0, 0, 8, 2, [](int x, int) { return std::uint8_t(x & 3); }, colors);
  TSub_Palette P = MakePalette();
  TSPUH source;
  const int source_size = source.BuildFromAvSubtitle(coloured, &P);
  // The top digit belongs to pixel value 3 and the bottom one to value 0, so 0x3210 means palette
  // entries 0 to 3 in order. Contrast is the upper half of the alphas 0, 0xFF, 0x80 and 0xF0, read
  // the same way.
  EXPECT_EQ(source.SP_DCSQT(0).CH().Color, 0x3210);
  EXPECT_EQ(source.SP_DCSQT(0).CH().Contrast, 0xF8F0);
  TSPUH reuse;
  reuse.LoadFromBuffer(source.GetData(), source_size);
  // The picture has no colours of its own, so both words must come from the unit loaded just
  // before.
  ASSERT_GT(reuse.BuildFromAvSubtitle(s, nullptr), 0);
  EXPECT_EQ(reuse.SP_DCSQT(0).CH().Color, 0x3210);
  EXPECT_EQ(reuse.SP_DCSQT(0).CH().Contrast, 0xF8F0);
}

// A unit by hand: one sequence with an area and field offsets, then a stop.
std::vector<std::uint8_t> HandUnit(int x1, int x2, int y1, int y2)
{
  // Four bytes are kept for the total size and the offset of the control sequences, which are
  // filled in once they are known.
  std::vector<std::uint8_t> u = {0, 0, 0, 0};
  u.push_back(0x00); // top field: fill to end, value 0
  u.push_back(0x00);
  u.push_back(0x00);
  u.push_back(0x00);
  const int dcsqt = int(u.size());
  // The start sequence is 4 bytes of delay and link, the start command, 7 of area, 5 of field
  // offsets and the end mark, so the stop sequence begins at 8 + 18 = 26. This sum has to follow a
  // change to the commands below.
  const int stop = dcsqt + 4 + 1 + 7 + 5 + 1;
  auto w16 = [&](int v) { u.push_back(std::uint8_t(v >> 8)), u.push_back(std::uint8_t(v)); };
  w16(0), w16(stop);
  u.push_back(0x01);
  u.push_back(0x05);
  // Two 12-bit positions share three bytes: 10 and 809 are 0x00A and 0x329 and become 00 A3 29.
  u.push_back(std::uint8_t(x1 >> 4)), u.push_back(std::uint8_t((x1 & 15) << 4 | x2 >> 8)),
      u.push_back(std::uint8_t(x2));
  u.push_back(std::uint8_t(y1 >> 4)), u.push_back(std::uint8_t((y1 & 15) << 4 | y2 >> 8)),
      u.push_back(std::uint8_t(y2));
  // The two fields begin at 4 and 6, and each holds one code that fills the line with value 0.
  u.push_back(0x06), w16(4), w16(6);
  u.push_back(0xFF);
  // A sequence whose link is its own offset is the last one.
  w16(100), w16(stop), u.push_back(0x02), u.push_back(0xFF);
  u[0] = std::uint8_t(u.size() >> 8), u[1] = std::uint8_t(u.size());
  u[2] = std::uint8_t(dcsqt >> 8), u[3] = std::uint8_t(dcsqt);
  return u;
}

TEST(SpuUnit, AreasAreClampedToTheFrame)
{
  struct Case
  {
    int x1, x2, y1, y2;
    int left, top, width, height;
  };
  // Positions are inclusive, so 10 to 809 is 800 wide and is cut to 720. The corner and the size
  // are limited apart from each other: the third area is moved to 719, 575 and still measures 101
  // by 11.
  const Case cases[] = {
      {10, 809, 0, 9, 10, 0, 720, 10}, // 800 wide
      {50, 40, 30, 20, 50, 30, 1, 1},  // end before start
      {800, 900, 600, 610, 719, 575, 101, 11},
  };
  for (const auto& c : cases) {
    const auto u = HandUnit(c.x1, c.x2, c.y1, c.y2);
    TSPUH spu;
    ASSERT_EQ(spu.LoadFromBuffer(u.data(), int(u.size())), int(u.size()));
    ASSERT_EQ(spu.NumberOfRects(), 1);
    EXPECT_EQ(spu.GetLeft(0), c.left);
    EXPECT_EQ(spu.GetTop(0), c.top);
    EXPECT_EQ(spu.GetWidth(0), c.width);
    EXPECT_EQ(spu.GetHeight(0), c.height);
    // 100 ticks are 102400 clocks of 90 kHz, 1137 ms once the fraction is dropped.
    EXPECT_EQ(spu.DurationMs(), 100 * 1024 / 90);
    TAVSubtitle s;
    EXPECT_EQ(spu.StoreToAvSubtitle(s, nullptr), 1);
  }
}

class BytesStream : public TStream
{
public:
  explicit BytesStream(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override
  {
    // Near the end a read gives the bytes that are left and returns their number, then 0. This is
    // how the unit reader meets a unit cut short.
    const std::int64_t n = std::min<std::int64_t>(count, std::int64_t(bytes_.size()) - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, std::size_t(n));
    pos_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
  {
    pos_ = origin == soBeginning ? offset
           : origin == soCurrent ? pos_ + offset
                                 : std::int64_t(bytes_.size()) + offset;
    return pos_;
  }
  bool SetSize(std::int64_t) override { return false; }

private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t pos_ = 0;
};

TEST(SpuUnit, UnitsReadOneAfterAnotherFromAStream)
{
  const auto a = HandUnit(0, 15, 0, 7), b = HandUnit(10, 29, 20, 21);
  std::vector<std::uint8_t> bytes = a;
  // The missing bytes are the low half of the last link, the stop command and the end mark.
  bytes.insert(bytes.end(), b.begin(), b.end() - 3); // the second one cut short
  BytesStream s(bytes);
  TSPUH spu;
  EXPECT_EQ(spu.LoadFromStream(s), int(a.size()));
  EXPECT_EQ(spu.GetWidth(0), 16);
  // The result is the size the unit declares, not the 29 bytes that were there. The picture's area
  // lies ahead of the cut and is still read.
  EXPECT_EQ(spu.LoadFromStream(s), int(b.size()));
  EXPECT_EQ(spu.GetLeft(0), 10);
  EXPECT_EQ(spu.GetWidth(0), 20);
  ASSERT_EQ(spu.SP_DCSQT_Count(), 2);
  EXPECT_NE(spu.SP_DCSQT(1).CH().Command, 2) << "its stop command was in the missing bytes";
  EXPECT_EQ(spu.LoadFromStream(s), 0);
}

TEST(SpuUnit, DamagedUnitsFailCleanly)
{
  EXPECT_EQ(TSPUH().LoadFromBuffer(nullptr, 0), 0);
  // Three bytes are less than the header of two words, even though the declared size agrees with
  // them.
  const std::uint8_t tiny[3] = {0, 3, 0};
  EXPECT_EQ(TSPUH().LoadFromBuffer(tiny, 3), 0);
  const std::uint8_t zero[4] = {0, 0, 0, 4};
  EXPECT_EQ(TSPUH().LoadFromBuffer(zero, 4), 0);

  // Runs both ways of drawing a unit and ignores their results: the point is that they return at
  // all, whatever the bytes say. The sequence count is handed back for the one check that needs
  // it.
  auto decode = [](const std::vector<std::uint8_t>& u) {
    TSPUH spu;
    spu.LoadFromBuffer(u.data(), int(u.size()));
    TAVSubtitle s;
    spu.StoreToAvSubtitle(s, nullptr);
    Bitmap32 b;
    spu.StoreToBitmap(b, nullptr);
    return spu.SP_DCSQT_Count();
  };
  const auto good = HandUnit(0, 15, 0, 7);
  // Truncated: the declared size stays, the missing bytes read as zeros.
  for (std::size_t n = 0; n < good.size(); ++n)
    decode(std::vector<std::uint8_t>(good.begin(), good.begin() + long(n)));
  // Offsets past the end: control sequences, field data, next-sequence words.
  for (int at : {2, 3}) {
    auto u = good;
    u[std::size_t(at)] = 0xFF;
    decode(u);
  }
  {
    auto u = good;
    // This is the high byte of the second field's offset, which turns 6 into 65286.
    u[u.size() - 9] = 0xFF; // field offsets far outside the unit
    decode(u);
  }
  // Sequences that point back at themselves or at an earlier one.
  {
    auto u = good;
    // Bytes 10 and 11 are the link of the first sequence, and 8 is its own offset. The count has
    // to stay within the unit's size, so the walk over the links must end.
    u[10] = 0, u[11] = 8;
    EXPECT_LE(decode(u), int(u.size()));
  }
  // Random bytes behind a plausible header.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> u(std::size_t(4 + rng() % 300));
    for (auto& b : u)
      b = std::uint8_t(rng());
    // The declared size is between 4 less and 3 more than the real one.
    const int size = int(u.size()) + int(rng() % 8) - 4;
    u[0] = std::uint8_t(size >> 8), u[1] = std::uint8_t(size);
    // The control sequences begin inside the bytes present, so the random data is read as commands
    // and not turned away at the header.
    u[2] = 0, u[3] = std::uint8_t(rng() % u.size());
    decode(u);
  }
  // Mutations of a unit of our own.
  TAVSubtitle s;
  MakeSubtitle(s, 3, 5, 60, 20, [](int x, int y) { return std::uint8_t((x * y) & 3); }, {});
  // A duration gives the unit a stop sequence, so there is a link between two sequences to damage.
  s.end_display_time = 500;
  TSPUH spu;
  const int size = spu.BuildFromAvSubtitle(s, nullptr);
  const std::vector<std::uint8_t> own(spu.GetData(), spu.GetData() + size);
  for (int i = 0; i < 3000; ++i) {
    // Each round starts from the intact unit, so damage does not pile up: at most three bytes
    // differ.
    auto u = own;
    for (int k = 0; k < 3; ++k)
      u[rng() % u.size()] = std::uint8_t(rng());
    decode(u);
  }
}

TEST(SpuUnit, EncodingWithoutADrawableRectangleGivesNothing)
{
  TAVSubtitle none;
  TSPUH spu;
  EXPECT_EQ(spu.BuildFromAvSubtitle(none, nullptr), 0);
  EXPECT_TRUE(spu.empty());
  EXPECT_EQ(spu.GetSize(), 0);

  TAVSubtitle zero_width;
  MakeSubtitle(zero_width, 0, 0, 4, 2, [](int, int) { return std::uint8_t(1); }, {});
  // Set after the buffers are made, so the rectangle has pixels and differs from the empty
  // subtitle above in its size alone.
  zero_width.rects[0]->w = 0;
  EXPECT_EQ(spu.BuildFromAvSubtitle(zero_width, nullptr), 0);
  EXPECT_TRUE(spu.empty());

  // A picture whose coded lines pass what a unit can address is refused, not truncated.
  TAVSubtitle huge;
  // Neighbouring pixels differ everywhere, so the lines reach the cap of 180 bytes. 576 of them
  // are 103680 bytes, while offsets in a unit have 16 bits.
  MakeSubtitle(huge, 0, 0, 720, 576, [](int x, int y) { return std::uint8_t((x + y) & 3); }, {});
  EXPECT_EQ(spu.BuildFromAvSubtitle(huge, nullptr), 0);
  EXPECT_TRUE(spu.empty());
}

TEST(SpuUnit, BitmapsEncodeWithTheirFourColours)
{
  Bitmap32 bmp(30, 9);
  const TColor32 bg = 0x00000000, text = 0xFFFFFFFF, outline = 0xFF000000, shadow = 0x80202020;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 30; ++x)
      bmp.SetPixel(x, y, x < 12 ? bg : x < 20 ? text : x < 26 ? outline : shadow);
  bmp.SetPixel(0, 0, 0xFFFEFEFE); // a fifth colour, nearest to the text
  TSub_Palette P = MakePalette();
  TSPUH spu;
  const int size = spu.BuildFromBitmap(bmp, 1000, 40, 50, false, &P);
  ASSERT_GT(size, 0);
  // The duration of 1000 ms brings the second sequence, which stops the display.
  ASSERT_EQ(spu.SP_DCSQT_Count(), 2);
  const FfDecoded d = FfmpegDecode(spu.GetData(), size, &P);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.x, 40);
  EXPECT_EQ(d.y, 50);
  ASSERT_EQ(d.w, 30);
  ASSERT_EQ(d.h, 9);
  // Goes from the pixel value to its colour, since the encoder decides which of the four values a
  // colour gets.
  auto rgb = [&](int x, int y) { return d.colors[d.pixels[std::size_t(y * 30 + x)]] & 0xFFFFFF; };
  EXPECT_EQ(rgb(15, 4), 0xFFFFFFu);
  EXPECT_EQ(rgb(0, 0), 0xFFFFFFu);
  EXPECT_EQ(rgb(22, 4), 0x000000u);
  EXPECT_EQ(rgb(28, 4), 0x202020u);
  EXPECT_EQ(d.colors[d.pixels[4 * 30 + 3]] >> 24, 0u) << "background stays transparent";

  Bitmap32 back;
  TSPUH again;
  again.LoadFromBuffer(spu.GetData(), size);
  EXPECT_EQ(again.StoreToBitmap(back, &P), 1);
  // The bitmap starts at the frame's corner and not at the picture's, so it measures 40 + 30 by 50
  // + 9.
  EXPECT_EQ(back.Width(), 70);
  EXPECT_EQ(back.Height(), 59);
  EXPECT_EQ(back.Pixel(40 + 15, 50 + 4) & 0xFFFFFF, 0xFFFFFFu);
}

// ---- units written by spumux ----

std::string BuildDir()
{
  return std::string(QV_TEST_BUILD_DIR) + "/spu_unit_test_" + std::to_string(::getpid());
}

bool Shell(const std::string& cmd)
{
  // The command goes through the system's shell, and success is exit status 0. Callers put paths
  // in single quotes, so the build folder's name must not contain one.
  return std::system(cmd.c_str()) == 0;
}

// The sub-picture units of the first subtitle stream of a program stream.
std::vector<std::vector<std::uint8_t>> SubtitleUnits(const std::string& path)
{
  std::vector<std::vector<std::uint8_t>> units;
  AVFormatContext* fmt = nullptr;
  // A file that cannot be opened gives an empty list, which the caller sees as a wrong number of
  // units.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return units;
  avformat_find_stream_info(fmt, nullptr);
  AVPacket* pkt = av_packet_alloc();
  std::vector<std::uint8_t> pending;
  while (av_read_frame(fmt, pkt) >= 0) {
    if (fmt->streams[pkt->stream_index]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
      pending.insert(pending.end(), pkt->data, pkt->data + pkt->size);
      // A unit can be spread over several packets. Its first two bytes give its size, high byte
      // first, so packets are gathered until that many bytes are there. Packets are not told apart
      // by stream, so the file should hold one subtitle stream.
      if (pending.size() >= 2 && pending.size() >= std::size_t(pending[0] << 8 | pending[1])) {
        units.push_back(pending);
        pending.clear();
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return units;
}

TEST(SpuUnit, UnitsWrittenBySpumuxDecodeToTheirPicture)
{
  const std::string dir = BuildDir();
  ASSERT_TRUE(Shell("mkdir -p '" + dir + "'"));
  // Transparent around a red frame holding a black and white checker.
  const int w = 40, h = 20;
  auto colour_of = [](int x, int y) -> std::uint32_t {
    // The checker has cells 3 wide and 2 high and covers x 5 to 34 and y 4 to 15; the red frame
    // reaches from 3 to 36 and from 2 to 17.
    if (x >= 5 && x < 35 && y >= 4 && y < 16) return ((x / 3 + y / 2) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    if (x >= 3 && x < 37 && y >= 2 && y < 18) return 0xFF0000FFu; // R, G, B, A bytes: red
    return 0;
  };
  {
    // Both files are written inside this block so that they are closed, and their last bytes
    // written out, before the programs below read them.
    std::ofstream raw(dir + "/pic.raw", std::ios::binary);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = colour_of(x, y);
        raw.write(reinterpret_cast<const char*>(&c), 4);
      }
    std::ofstream xml(dir + "/spu.xml");
    // From 0.10 to 0.80 seconds the picture is shown for 700 ms. The check below allows 40 ms
    // either way, one PAL frame.
    xml << "<subpictures><stream><spu start=\"00:00:00.10\" end=\"00:00:00.80\" image=\"" << dir
        << "/pic.png\" xoffset=\"100\" yoffset=\"400\"/></stream></subpictures>\n";
  }
  ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgba -s 40x20 -i '" + dir +
                    "/pic.raw' '" + dir + "/pic.png'"));
  // spumux adds subtitles to an existing program stream, so a second of silent test picture is
  // made for it.
  ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 1 "
                    "-target pal-dvd -an '" +
                    dir + "/in.mpg'"));
  ASSERT_TRUE(Shell("spumux -m dvd -P '" + dir + "/spu.xml' < '" + dir + "/in.mpg' > '" + dir +
                    "/out.mpg' 2>/dev/null"));
  const auto units = SubtitleUnits(dir + "/out.mpg");
  ASSERT_EQ(units.size(), 1u);

  TSPUH spu;
  ASSERT_GT(spu.LoadFromBuffer(units[0].data(), int(units[0].size())), 0);
  TAVSubtitle s;
  ASSERT_GE(spu.StoreToAvSubtitle(s, nullptr), 1);
  const TAVSubtitleRect& r = *s.rects[0];
  // spumux trims the transparent border (to even positions); the area stays inside the
  // picture's place and holds every opaque pixel.
  const int ox = r.x - 100, oy = r.y - 400;
  ASSERT_GE(ox, 0);
  ASSERT_GE(oy, 0);
  ASSERT_LE(ox + r.w, w);
  ASSERT_LE(oy + r.h, h);
  // The opaque part is x 3 to 36 and y 2 to 17, so the area must start no later than 3, 2 and
  // reach at least 37, 18.
  EXPECT_LE(ox, 3);
  EXPECT_LE(oy, 2);
  EXPECT_GE(ox + r.w, 37);
  EXPECT_GE(oy + r.h, 18);
  EXPECT_NEAR(double(spu.DurationMs()), 700.0, 40.0);
  // spumux chooses its own pixel values: one value per colour, and distinct colours apart.
  std::map<std::uint32_t, int> value_of;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const int v = r.data[0][y * r.linesize[0] + x];
      // emplace keeps the value stored first for a colour, so later pixels of that colour are
      // compared with the first one seen.
      auto [it, fresh] = value_of.emplace(colour_of(ox + x, oy + y), v);
      ASSERT_EQ(it->second, v) << "at " << x << "," << y;
    }
  // Transparent, red, black and white. The opaque part begins at the odd column 3, so trimming to
  // an even position leaves transparent pixels in the area.
  ASSERT_EQ(value_of.size(), 4u);
  std::set<int> values;
  for (auto& [c, v] : value_of)
    values.insert(v);
  // The map shows one value per colour; four different values show that no two colours share one.
  EXPECT_EQ(values.size(), 4u);
  Shell("rm -rf '" + dir + "'");
}

} // namespace
} // namespace qv
