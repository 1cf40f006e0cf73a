// Snapshot writers: the files they name, what they record of the output, and how the
// customizers they serve follow them.
#include "production/menu_snapshot.h"

#include "dvdvideo/support/ifo_fixture_support.h"
#include "picture/bitmap32.h"
#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavutil/frame.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

// The folder is emptied first, because later checks count files and bytes and leftovers from an
// earlier run would falsify them. The trailing slash lets callers append a bare file name.
std::string Folder(const std::string& name)
{
  std::string dir = test::TestFolder("snaps_" + name).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir + "/";
}

// Callers keep the returned reference while they add further customizers, so the list has to leave
// its elements where they are.
TMenu_customizer& AddCustomizer(TMenu_Customizers& list, EMenuLocation loc, int param, int w, int h,
                                std::int64_t start, EGraphicType type = GT_VIDEO,
                                EMenuStyle style = MNUS_CHAPTER)
{
  auto& c = *static_cast<TMenu_customizer*>(list.Add());
  c.Location = loc;
  c.param = param;
  c.Width = w;
  c.Height = h;
  c.gfx_type = type;
  c.menu_style = style;
  c.Setsrc_start_pts(start);
  return c;
}

// Owns a YUV 4:2:0 frame whose three planes are flat but differ by one (0x40, 0x41, 0x42), so a
// plane that is swapped or read at a wrong offset shows up in the value.
struct Picture
{
  AVFrame* f = av_frame_alloc();
  Picture(int w, int h)
  {
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    // Size and format must be set before this call, which derives the plane sizes and line strides
    // from them.
    av_frame_get_buffer(f, 32);
    // Whole strides are filled, padding included. The chroma planes have half the rows: 288
    // against 576 for a PAL frame.
    for (int p = 0; p < 3; ++p)
      std::memset(f->data[p], 0x40 + p, std::size_t(f->linesize[p]) * std::size_t(p ? h / 2 : h));
  }
  ~Picture() { av_frame_free(&f); }
};

TEST(MenuSnapshot, FileNames)
{
  // Microseconds become whole milliseconds in the name: 95500000 gives 95500ms.
  EXPECT_EQ(VideoSnapFileName("/s/", ML_PLAY_CHAPTER, 3, 160, 120, 95500000), "/s/chp3_160x120_95500ms.yuv");
  // A path without its closing slash is given one.
  EXPECT_EQ(VideoSnapFileName("/s", ML_PAGE_BACKGROUND, 0, 720, 576, 0), "/s/bg0_720x576_0ms.yuv");
  // This location has no prefix of its own, so the name starts with the bare parameter. The
  // division truncates: 1999 µs is 1 ms, not 2.
  EXPECT_EQ(VideoSnapFileName("/s/", ML_PLAY, 1, 10, 10, 1999), "/s/1_10x10_1ms.yuv");
  // Audio names count from one where video names use the parameter as it is: parameter 3 is
  // chapter4 here but chp3 above.
  EXPECT_EQ(AudioSnapFileName("/s/", ML_PLAY_CHAPTER, 3, 95500000), "/s/chapter4_95500ms.wav");
  EXPECT_EQ(AudioSnapFileName("/s/", ML_UNSPECIFIED, 0, 0), "/s/audio_snap1_0ms.wav");
}

// The stretch begins at 95.5 s and lasts 30 s. One frame before it, four inside and one after it
// are offered, and the file size shows which were recorded.
TEST(MenuSnapshot, VideoRecordsThumbnailFramesInsideItsStretch)
{
  TVideo_Snap_writers writers;
  writers.path = Folder("video");
  TMenu_Customizers list;
  auto& chapter = AddCustomizer(list, ML_PLAY_CHAPTER, 3, 160, 120, 95500000);
  ASSERT_TRUE(writers.add_snap(chapter));
  std::string file = writers.path + "chp3_160x120_95500ms.yuv";
  // Registering rewrites the customizer: it now names the clip file and its source start reads 0,
  // while the original 95500 ms survives in the file name.
  EXPECT_EQ(chapter.value(), file);
  EXPECT_EQ(chapter.cust_action, SNAPACTION_REPLACE);
  EXPECT_EQ(chapter.src_start_pts(), 0);
  EXPECT_EQ(chapter.time_slices.Count(), 1);
  // 30 s at 25 fps of 28800-byte frames.
  EXPECT_EQ(writers.temp_space_needed(true), 28800LL * 750);

  // Lines of an earlier, crashed run must not lead the file.
  std::ofstream(file) << "stale frames of another run";
  // Both inputs are larger than the 160x120 thumbnail and differ in height, so the writer has to
  // scale and then cope with a new source size midway.
  Picture pal(720, 576), ntsc(720, 480);
  // Half a second before the stretch: the return value counts the writers that took the frame,
  // here none.
  EXPECT_EQ(writers.write_snap(95000000, *pal.f), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(writers.write_snap(95500000 + i * 40000, *pal.f), 1);
  // A change of input size keeps the thumbnail size.
  EXPECT_EQ(writers.write_snap(95620000, *ntsc.f), 1);
  // The stretch ends at 95.5 + 30 = 125.5 s, so 125.6 s is outside. This call also closes the
  // file, which is why its size can be checked next without Close().
  EXPECT_EQ(writers.write_snap(125600000, *pal.f), 0); // past the stretch: closed
  // Three PAL frames and one NTSC frame were accepted, 115200 bytes in all. Any remnant of the
  // stale text would make the size differ.
  EXPECT_EQ(fs::file_size(file), 4u * 28800u);
  EXPECT_EQ(writers.items[0]->src_width, 160);
  EXPECT_EQ(chapter.src_width(), 160);
  std::ifstream in(file, std::ios::binary);
  // One frame is 160 * 120 = 19200 luma bytes plus two chroma planes of 80 * 60 = 4800 each, 28800
  // together.
  std::vector<char> frame(28800);
  in.read(frame.data(), 28800);
  // Planes in order, each scaled from its own (flat) source plane.
  EXPECT_NEAR(frame[0], 0x40, 1);
  // The second plane starts right after the luma, at byte 19200. The tolerance of 1 leaves room
  // for rounding in the scaler.
  EXPECT_NEAR(frame[160 * 120], 0x41, 1);
  // The third plane starts after luma and one quarter-size plane: 19200 * 5 / 4 = 24000.
  EXPECT_NEAR(frame[160 * 120 * 5 / 4], 0x42, 1);
}

// Follows a file shared by two menus through its life: registered twice, merged, written once,
// kept while the title menu still needs it, then deleted.
TEST(MenuSnapshot, SharedFilesAndDeletion)
{
  TVideo_Snap_writers writers;
  writers.path = Folder("shared");
  int err = 0;
  TFolderGuard held(TFolderHandle::Open(writers.path, err)); // the output folder, as a run holds it
  TMenu_Customizers list;
  // These two agree in location, parameter, size and start, which are the parts a file name is
  // built from, so they lead to the same file. They differ in graphic type and in menu style.
  auto& a = AddCustomizer(list, ML_PAGE_BACKGROUND, 0, 720, 576, 0, GT_VIDEO, MNUS_ROOT);
  auto& b = AddCustomizer(list, ML_PAGE_BACKGROUND, 0, 720, 576, 0, GT_BITMAP, MNUS_TITLE);
  auto& text = AddCustomizer(list, ML_PAGE_TITLE, 0, 100, 20, 0, GT_TEXT);
  auto& done = AddCustomizer(list, ML_PLAY_CHAPTER, 1, 80, 60, 0);
  // A customizer that already has a value needs no snapshot, so add_snap turns it down below. The
  // text customizer is turned down for its graphic type.
  done.Setvalue("already.yuv");
  // Starts at 50 s, while the only frame written later is at 0, so this writer stays without
  // pictures.
  auto& empty = AddCustomizer(list, ML_PLAY_CHAPTER, 2, 80, 60, 50000000);
  EXPECT_TRUE(writers.add_snap(a));
  EXPECT_TRUE(writers.add_snap(b));
  EXPECT_FALSE(writers.add_snap(text));
  EXPECT_FALSE(writers.add_snap(done));
  EXPECT_TRUE(writers.add_snap(empty));
  // Three customizers were accepted, but two share a file. Cleanup drops that one duplicate and
  // leaves two writers.
  EXPECT_EQ(writers.Cleanup(), 1);
  ASSERT_EQ(writers.items.size(), 2u);
  // The merged writer keeps the postponement that the title menu's customizer calls for, although
  // the root menu's customizer was added first.
  EXPECT_TRUE(writers.items[0]->PostPoneDeletion);

  Picture pal(720, 576);
  writers.write_snap(0, *pal.f);
  writers.Close();
  EXPECT_TRUE(fs::exists(a.value()));
  // A writer that never saw a frame leaves no file behind.
  EXPECT_FALSE(fs::exists(empty.value()));
  // Kept for the title menu, then removed with it, once.
  EXPECT_EQ(writers.delete_snap_files(false), 0);
  EXPECT_TRUE(fs::exists(a.value()));
  // Only the postponed file is left to remove, and it counts once. The next call finds nothing
  // more, so deleting again does no harm.
  EXPECT_EQ(writers.delete_snap_files(true), 1);
  EXPECT_EQ(writers.delete_snap_files(true), 0);
  EXPECT_FALSE(fs::exists(a.value()));
}

// Returns what ffprobe prints as key=value lines, which the callers search for substrings. The
// file name is put between single quotes and so must not contain one. If the tool can't be started
// the result is empty and the searches fail.
std::string Probe(const std::string& file, const std::string& entries)
{
  std::string out;
  FILE* p =
      popen(("ffprobe -v error " + entries + " -of default=noprint_wrappers=1 '" + file + "'").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p))
    out += buf;
  if (p) pclose(p);
  return out;
}

// Covers the two ways sound gets into a snapshot: decoded samples that become a WAV, and
// compressed packets that are copied into a file of their own format.
TEST(MenuSnapshot, AudioAsWavAndCopiedStreams)
{
  Taudio_snap_writers writers;
  writers.path = Folder("audio");
  TMenu_Customizers list;
  auto& bullet = AddCustomizer(list, ML_AUDIO_BULLET, 0, 0, 0, 1000000, GT_AUDIO);
  ASSERT_TRUE(writers.add_snap(bullet));
  auto& w = *writers.items[0];
  // Interleaved stereo: 1536 sample frames of two floats each, which last 32 ms at 48 kHz.
  std::vector<float> block(2 * 1536);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = 0.5f * std::sin(float(i) * 0.05f);
  int written = 0;
  // Time stamps advance by exactly one block. 40 blocks of 1536 frames are 61440 frames, or 1.28
  // s, the duration expected from the probe.
  for (int k = 0; k < 40; ++k)
    written += w.write_snap(0, reinterpret_cast<const std::uint8_t*>(block.data()), 1536, 48000, 2,
                            AV_SAMPLE_FMT_FLT, 1000000 + k * 32000);
  // Another stream is not this writer's.
  EXPECT_FALSE(w.write_snap(1, reinterpret_cast<const std::uint8_t*>(block.data()), 1536, 48000, 2,
                            AV_SAMPLE_FMT_FLT, 1000000));
  // Closing comes before the probe, since the length can only be read from a finished WAV file.
  writers.Close();
  EXPECT_EQ(written, 40);
  std::string info = Probe(bullet.value(), "-show_entries stream=codec_name,sample_rate,channels,duration");
  // Samples went in as floats and are stored as 16-bit integers.
  EXPECT_NE(info.find("codec_name=pcm_s16le"), std::string::npos) << info;
  EXPECT_NE(info.find("sample_rate=48000"), std::string::npos) << info;
  EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
  EXPECT_NE(info.find("duration=1.280000"), std::string::npos) << info;

  // A copied AC-3 track is kept as it is, and the customizer follows the new name.
  Taudio_snap_writers raw;
  // The folder is shared by copying the path; calling Folder("audio") again would wipe it.
  raw.path = writers.path;
  auto& copy = AddCustomizer(list, ML_PLAY_CHAPTER, 1, 0, 0, 0, GT_AUDIO);
  ASSERT_TRUE(raw.add_snap(copy));
  std::string src = (test::TestFolder() / "snap_src.ac3").string();
  ASSERT_TRUE(test::Run("ffmpeg -nostdin -y -v error -f lavfi -i sine=sample_rate=48000 -t 1 -c:a ac3 '" +
                        src + "'"));
  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, src.c_str(), nullptr, nullptr), 0);
  // Raw AC-3 has no container header, so the stream's parameters have to be probed from the data
  // before the stream is handed to the writer.
  avformat_find_stream_info(in, nullptr);
  AVPacket* pkt = av_packet_alloc();
  std::int64_t t = 0;
  while (av_read_frame(in, pkt) >= 0) {
    EXPECT_TRUE(raw.items[0]->write_raw_snap(*in->streams[0], t, pkt->data, pkt->size));
    // An AC-3 frame holds 1536 samples, 32 ms at 48 kHz.
    t += 32000;
    // The packet object is reused, so its data must be released before the next read.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  raw.Close();
  EXPECT_EQ(fs::path(copy.value()).extension(), ".ac3");
  EXPECT_TRUE(fs::exists(copy.value()));
  // The interval option stops after two packets, which is enough to see that the 32 ms frames
  // arrived unchanged.
  std::string packets = Probe(copy.value(), "-show_entries packet=duration_time -read_intervals %+#2");
  EXPECT_NE(packets.find("duration_time=0.032000"), std::string::npos) << packets;
}

// Colours of flat pictures as the reader shows them: limited-range BT.601.
struct Flat
{
  // The first three values are written into the planes and the last three are expected back from
  // the reader. Tests that don't write planes may leave y, u and v at 0, since only r, g and b are
  // compared.
  std::uint8_t y, u, v;
  int r, g, b;
};
// Worked for the dark grey: (50 - 16) * 255 / 219 = 39.6, so 40. For the light one: (200 - 16) *
// 255 / 219 = 214.2, so 214.
constexpr Flat kGreyDark{50, 128, 128, 40, 40, 40}, kGreyLight{200, 128, 128, 214, 214, 214},
    kRed{81, 90, 240, 255, 0, 0};

// Looks at the centre pixel alone, which is enough for a flat picture and stays clear of the
// edges. Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7. The margin of 4 absorbs
// rounding in conversion and scaling.
void ExpectColour(const Bitmap32& bmp, const Flat& c, const std::string& what)
{
  SCOPED_TRACE(what);
  const TColor32 p = bmp.Pixel(bmp.Width() / 2, bmp.Height() / 2);
  EXPECT_NEAR(int((p >> 16) & 0xFF), c.r, 4);
  EXPECT_NEAR(int((p >> 8) & 0xFF), c.g, 4);
  EXPECT_NEAR(int(p & 0xFF), c.b, 4);
}

// Writes a clip of three distinguishable pictures with the snapshot writer, then reads it back
// with the reader, so both must agree on the raw file layout.
TEST(MenuSnapshotReader, ReadsTheWritersFramesLoopingOrHoldingTheLast)
{
  TVideo_Snap_writers writers;
  writers.path = Folder("reader");
  TMenu_Customizers list;
  auto& chapter = AddCustomizer(list, ML_PLAY_CHAPTER, 0, 160, 120, 0);
  ASSERT_TRUE(writers.add_snap(chapter));
  const Flat frames[] = {kGreyDark, kGreyLight, kRed};
  for (int i = 0; i < 3; ++i) {
    Picture pic(160, 120);
    const std::uint8_t planes[3] = {frames[i].y, frames[i].u, frames[i].v};
    for (int p = 0; p < 3; ++p)
      std::memset(pic.f->data[p], planes[p], std::size_t(pic.f->linesize[p]) * std::size_t(p ? 60 : 120));
    ASSERT_EQ(writers.write_snap(i * 40000, *pic.f), 1);
  }
  writers.Close();
  const std::string file = chapter.value();

  Tvideo_snap_reader reader(SCALER_QEL_CUBIC, 2);
  // A raw .yuv file doesn't state its picture size, so the reader must be told before Open. The
  // size comes from the customizer, where the writer left it.
  reader.original_width = chapter.src_width();
  reader.original_height = chapter.src_height();
  Bitmap32 bmp(160, 120);
  // Looping: the film starts again after its last picture.
  ASSERT_TRUE(reader.Open(file, 0)) << reader.last_error();
  EXPECT_EQ(reader.source_width, 160);
  EXPECT_EQ(reader.source_height, 120);
  // Calls 3 and 4 run past the three pictures and must show the first and second again.
  for (int call = 0; call < 5; ++call) {
    ASSERT_TRUE(reader.GetImage(bmp, false));
    ExpectColour(bmp, frames[call % 3], "looping, call " + std::to_string(call));
  }
  // Holding: the last picture stays; and a bitmap of another size gets its own scaling.
  ASSERT_TRUE(reader.Open(file, 0));
  Bitmap32 small(80, 60);
  // Calls 0 and 1 show the first two pictures at full size. From call 2 on the smaller bitmap is
  // used and the index stays at 2, the red picture.
  for (int call = 0; call < 5; ++call) {
    ASSERT_TRUE(reader.GetImage(call < 2 ? bmp : small, true));
    ExpectColour(call < 2 ? bmp : small, frames[std::min(call, 2)], "holding, call " + std::to_string(call));
  }
  // A start time goes to the picture shown then.
  ASSERT_TRUE(reader.Open(file, 40000));
  // Pictures were written 40 ms apart, so a start of 40000 µs lands on the second one.
  ASSERT_TRUE(reader.GetImage(bmp, true));
  ExpectColour(bmp, kGreyLight, "from 40 ms");
  reader.Close();
  EXPECT_FALSE(reader.GetImage(bmp, true));
}

TEST(MenuSnapshotReader, OtherVideoFilesAreProbedAndBadOnesRefused)
{
  const std::string dir = Folder("reader_files");
  // A template film: sound first, pictures second.
  const std::string film = dir + "film.mkv";
  // The mapping puts the sound first, so the pictures are stream 1. A reader that simply took
  // stream 0 would fail here.
  ASSERT_TRUE(test::Run("ffmpeg -nostdin -y -v error -f lavfi -i color=c=0x0000FF:size=320x240:rate=25:d=0.4 "
                        "-f lavfi -i sine=sample_rate=48000:d=0.4 -map 1:a -map 0:v -c:v mpeg2video -q:v 2 "
                        "-c:a mp2 '" +
                        film + "'"));
  Tvideo_snap_reader reader;
  EXPECT_TRUE(reader.find_file_iformat(film));
  ASSERT_TRUE(reader.Open(film, 0)) << reader.last_error();
  EXPECT_EQ(reader.decoded_video_stream, 1);
  // The size comes from the film itself; original_width and original_height were left alone.
  EXPECT_EQ(reader.source_width, 320);
  Bitmap32 bmp(160, 120);
  for (int call = 0; call < 12; ++call) { // past the end of its 10 pictures, and round again
    ASSERT_TRUE(reader.GetImage(bmp, false)) << "call " << call;
    ExpectColour(bmp, Flat{0, 0, 0, 0, 0, 255}, "call " + std::to_string(call));
  }

  // A fixed arithmetic pattern instead of random bytes, so the probing sees the same junk in each
  // run.
  const std::string junk = dir + "junk.bin";
  {
    std::ofstream out(junk, std::ios::binary);
    for (int i = 0; i < 5000; ++i)
      out.put(char((i * 7919) >> 3));
  }
  const std::string empty = dir + "empty.mkv";
  // The temporary stream is destroyed at once, which leaves a file of zero bytes.
  std::ofstream{empty};
  // A width of 0 means that the reader is told no picture size, which matters for the .yuv
  // entries.
  struct Bad
  {
    std::string file;
    int width;
  } bad[] = {{dir + "missing.mkv", 0}, {dir + "missing.yuv", 160}, {film, 0}, {junk, 0}, {empty, 0}};
  // The third entry held the film only as a placeholder and now becomes a raw file without a known
  // size.
  bad[2].file = dir + "unsized.yuv";
  // 28800 bytes are exactly one 160x120 frame, so nothing but the missing size can make this file
  // unreadable.
  std::ofstream(bad[2].file) << std::string(28800, '\x10');
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file);
    // A new reader for each case, so that an error text can't be left over from the one before.
    Tvideo_snap_reader r;
    r.original_width = b.width;
    r.original_height = b.width ? 120 : 0;
    EXPECT_FALSE(r.Open(b.file, 0));
    EXPECT_FALSE(r.last_error().empty());
    EXPECT_FALSE(r.GetImage(bmp, false));
  }
}

} // namespace
} // namespace qv
