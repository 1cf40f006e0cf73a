/*
 * Checks how subtitles reach a conversion from two kinds of source: tracks inside a container,
 * which give size, styles and palette when it is opened, and SRT files, whose events come out as
 * packets with times in microseconds. The container tests build Matroska files or open an index
 * file and then look at the stream and file fields. The SRT tests set the type and the stream by
 * hand and call re_open, which must succeed before read_stt_frame can give an event. The titleset
 * test joins both kinds and follows the packets of next_frame. The last test asks the parser
 * registry for the own parsers.
 */
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "input/input_support.h"
#include "subtitles/subtitle_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {
namespace {

using test::MakeMedia;
using test::SourceOf;

std::string Data(const std::string& name)
{
  return std::string(QV_TEST_DATA_DIR) + "/subtitles/" + name;
}

TEST(SubtitleStreamsInContainers, AssTrackGivesSizeAndStyles)
{
  // Copying the subtitle stream keeps the script's header in the track, and with it the play size
  // and the styles checked below.
  const std::string mkv =
      MakeMedia("sc_ass_track.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -i '" +
                                        Data("styles.ass") + "' -map 0:v -map 1 -c:v mpeg4 -c:s copy -t 2");
  ASSERT_FALSE(mkv.empty());
  auto f = SourceOf({mkv});
  ASSERT_TRUE(f->open());
  TAV_Input_Stream* sub = nullptr;
  for (int i = 0; i < f->av_stream_count(); ++i)
    if (f->av_input_stream(i)->st_stream_type == AVMEDIA_TYPE_SUBTITLE) sub = f->av_input_stream(i);
  ASSERT_NE(sub, nullptr);
  // The pictures are 320x240, so this size cannot have come from the video stream.
  EXPECT_EQ(sub->st->codecpar->width, 1280); // the script's play size
  EXPECT_EQ(sub->st->codecpar->height, 720);
  const auto* top = f->TypeSettings.GetSettingOf("Top");
  const auto* def = f->TypeSettings.GetSettingOf("Default");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->TextColor, Color32(0x40, 0x80, 0xFF, 255));
  EXPECT_TRUE(top->OpaqueBox);
  EXPECT_TRUE(f->have_stt());
  EXPECT_EQ(f->av_file_type, AVF_VIDEO); // pictures and subtitles, no sound
}

TEST(SubtitleStreamsInContainers, DvdSubtitleTrackGivesPaletteAndSize)
{
  // The index file holds two tracks; -map 1:0 takes the first alone.
  const std::string mkv = MakeMedia("sc_dvdsub_track.mkv",
                                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -i '" +
                                        Data("two_tracks.idx") + "' -map 0:v -map 1:0 -c:v mpeg4 -c:s copy");
  ASSERT_FALSE(mkv.empty());
  auto f = SourceOf({mkv});
  ASSERT_TRUE(f->open());
  TAV_Input_Stream* sub = nullptr;
  for (int i = 0; i < f->av_stream_count(); ++i)
    if (f->av_input_stream(i)->st_codec_id == AV_CODEC_ID_DVD_SUBTITLE) sub = f->av_input_stream(i);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->Copy);
  EXPECT_EQ(std::make_pair(sub->Width, sub->Height), std::make_pair(720, 576));
  ASSERT_FALSE(f->subtitle_palette().empty());
  // Entry 3 has only its first channel set and entry 8 only the other two, so exchanging the first
  // and third channels would show in both.
  EXPECT_EQ(f->subtitle_palette().Getcolor(3), Color32(0xFF, 0, 0, 255));
  EXPECT_EQ(f->subtitle_palette().Getcolor(8), Color32(0, 0xFF, 0xFF, 255));

  // Opening again for the conversion keeps them.
  f->subtitle_palette().clear();
  // The palette was emptied just before, so the colour checked next can only come from re_open
  // itself.
  ASSERT_TRUE(f->re_open());
  EXPECT_EQ(f->subtitle_palette().Getcolor(3), Color32(0xFF, 0, 0, 255));
}

TEST(SubtitleStreamsInContainers, SubtitleOnlyContainer)
{
  auto f = SourceOf({Data("two_tracks.idx")});
  test::LogCapture log;
  // The capture and this switch are both in place before open, during which the line counted below
  // is logged.
  f->With_Log = true;
  ASSERT_TRUE(f->open());
  // A container holding nothing but subtitles still counts as AVF_VIDEO; AVF_SUBTITLE is the type
  // the SRT sources below are given.
  EXPECT_EQ(f->av_file_type, AVF_VIDEO);
  EXPECT_EQ(f->av_stream_count(), 2);
  EXPECT_EQ(log.count_containing("2 Stream(s) found - est. duration "), 1);
}

// A subtitle file as a source of a titleset: its events on the output time line.
class SubtitleFileSource : public testing::Test
{
protected:
  void SetUp() override
  {
    // The process id keeps test processes that run at the same time from writing over each other's
    // file.
    path_ = std::string(QV_TEST_BUILD_DIR) + "/sc_source_" + std::to_string(::getpid()) + ".srt";
    // The stream is a temporary that closes at the end of the statement, so the text is fully on
    // disk before a test reads it.
    std::ofstream(path_) << "1\n00:00:01,000 --> 00:00:02,500\nFirst\n\n"
                            "2\n00:04:10,000 --> 00:04:12,000\nPast the 32-bit wrap\n\n"
                            "3\n13:30:00,000 --> 13:30:03,000\nThirteen hours in\n";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Returns the source set up but not yet opened for reading. The type and the stream that open
  // would find in a container are filled in here, so a test can go straight to re_open.
  std::unique_ptr<TAv_input_file> Source()
  {
    auto f = SourceOf({path_});
    f->file_name = path_;
    f->av_file_type = AVF_SUBTITLE;
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = AVMEDIA_TYPE_SUBTITLE;
    s->dest_stream_index = 32; // mapped to the first DVD subtitle stream
    return f;
  }
  std::string path_;
};

TEST_F(SubtitleFileSource, EventsStampedExactly)
{
  auto f = Source();
  test::LogCapture log;
  f->With_Log = true;
  ASSERT_TRUE(f->re_open());
  // The duration is the end of the last event: 13:30:00 plus its three seconds.
  EXPECT_EQ(log.count_containing("1 Stream(s) found - est. duration 13:30:03.000, reference 13:30:03.000"),
            1);
  ASSERT_NE(f->Subtitle_File(), nullptr);
  EXPECT_EQ(f->Subtitle_File()->Format(), SFF_SRT);
  EXPECT_FALSE(f->eof_reached());
  // This is the start of the event to be read next, counted without the section offset: 1 s before
  // the first read, 250 s after it.
  EXPECT_EQ(f->relative_demux_duration(), 1000000);
  // 576 is the PAL height; the NTSC titleset further down gets 480 in the same field.
  EXPECT_EQ(f->streams.segment_stream(0)->Height, 576);
  EXPECT_EQ(f->File_Cluster.Count(), 1);

  // Seven seconds, added to the times of the packets but not to their durations or to
  // relative_demux_duration. The first event, 1 s to 2.5 s, comes out with dts 8000000 and
  // next_dts 9500000.
  const std::int64_t offset = 7000000;
  f->SetFirstSectionOffset(offset);
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  struct Want
  {
    // Here next is the start of the following event, and 0 marks the last one, after which the end
    // must be reported. All three are in microseconds before the offset.
    std::int64_t dts, duration, next;
  };
  // The third start, 48600000000, is beyond the 4294967295 that 32 bits can hold, so a time cut to
  // 32 bits anywhere on the way would fail here.
  const std::vector<Want> want = {
      {1000000, 1500000, 250000000}, {250000000, 2000000, 48600000000LL}, {48600000000LL, 3000000, 0}};
  for (const Want& w : want) {
    TAV_Input_Stream* in = nullptr;
    ASSERT_TRUE(f->read_stt_frame(pkt, in, pal, true));
    ASSERT_NE(in, nullptr);
    EXPECT_GT(pkt->size, 0);
    EXPECT_EQ(in->current_dts, w.dts + offset);
    EXPECT_EQ(in->current_duration, w.duration);
    EXPECT_EQ(in->next_dts, w.dts + offset + w.duration);
    if (w.next)
      EXPECT_EQ(f->relative_demux_duration(), w.next);
    else
      EXPECT_TRUE(f->eof_reached());
    av_packet_unref(pkt);
  }
  TAV_Input_Stream* in = nullptr;
  // Reading on after the last event must give false, with no event repeated.
  EXPECT_FALSE(f->read_stt_frame(pkt, in, pal, true));
  av_packet_free(&pkt);
  EXPECT_TRUE(f->close());
  EXPECT_EQ(f->Subtitle_File(), nullptr);
}

TEST_F(SubtitleFileSource, MissingOrUnreadableFileFailsCleanly)
{
  auto f = Source();
  // Opening with trunc replaces the good text, so the first re_open fails on the content; the
  // second, after the removal, fails on the missing file.
  std::ofstream(path_, std::ios::trunc) << "not a subtitle\n";
  EXPECT_FALSE(f->re_open());
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  TAV_Input_Stream* in = nullptr;
  // Reading after a failed re_open must return false and not count on a parsed subtitle file being
  // there.
  EXPECT_FALSE(f->read_stt_frame(pkt, in, pal, true));
  av_packet_free(&pkt);
  std::remove(path_.c_str());
  EXPECT_FALSE(f->re_open());
}

TEST_F(SubtitleFileSource, FollowsOnlyWithTheSameStreamCount)
{
  auto a = Source(), b = Source();
  EXPECT_TRUE(b->Can_Follow(a.get()));
  // Now b has two streams against the one of a.
  b->streams.Add();
  EXPECT_FALSE(b->Can_Follow(a.get()));
  auto video = SourceOf({path_});
  video->av_file_type = AVF_VIDEO;
  EXPECT_FALSE(a->Can_Follow(video.get()));
}

TEST(SubtitleTitleset, PaletteFromTheFirstSourceAndSubtitlesInPlayOrder)
{
  const std::string mkv = MakeMedia("sc_dvdsub_track.mkv",
                                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -i '" +
                                        Data("two_tracks.idx") + "' -map 0:v -map 1:0 -c:v mpeg4 -c:s copy");
  ASSERT_FALSE(mkv.empty());
  const std::string srt =
      std::string(QV_TEST_BUILD_DIR) + "/sc_titleset_" + std::to_string(::getpid()) + ".srt";
  std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:02,000 --> 00:00:02,800\nTwo\n";

  TAvConv_titlesets project;
  auto* ts = dynamic_cast<Tav_titleset*>(project.Add());
  ASSERT_NE(ts, nullptr);
  // Set before the text source is opened again, because its subtitle height of 480 follows from
  // this choice.
  ts->SetPal(false);
  auto* video = dynamic_cast<TAv_input_file*>(ts->FileSet.Add());
  video->File_Cluster.AddFile(mkv, std::int64_t(std::filesystem::file_size(mkv)));
  ASSERT_TRUE(video->open());
  ASSERT_TRUE(video->re_open());
  auto* text = dynamic_cast<TAv_input_file*>(ts->FileSet.Add());
  text->File_Cluster.AddFile(srt, std::int64_t(std::filesystem::file_size(srt)));
  text->av_file_type = AVF_SUBTITLE;
  text->Queue_ID = 1;
  auto* st = static_cast<Tinput_stream*>(text->streams.Add());
  st->st_stream_type = AVMEDIA_TYPE_SUBTITLE;
  st->dest_stream_index = 32;
  // Needs no open first: the type and the stream were filled in by hand above.
  ASSERT_TRUE(text->re_open());
  EXPECT_EQ(st->Height, 480); // an NTSC titleset

  // The container's subtitle track is in use, so its palette is the titleset's.
  for (int i = 0; i < video->av_stream_count(); ++i)
    if (video->av_input_stream(i)->st_stream_type == AVMEDIA_TYPE_SUBTITLE)
      video->av_input_stream(i)->output_stream = ts->output.subtitle.AddStream();
  TSub_Palette used;
  // Starts after both sources are open, so only messages from Init onwards are counted.
  test::LogCapture log;
  ts->Init(&used);
  EXPECT_EQ(used.Getcolor(3), Color32(0xFF, 0, 0, 255));
  EXPECT_EQ(log.count_containing("Subtitle palette from file sc_dvdsub_track.mkv is used"), 1);

  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* in = nullptr;
  std::vector<std::int64_t> subtitle_times;
  // Time of the latest picture read. When the event at 500000 arrives it must lie within 300000
  // and 700000, five pictures of 25 fps either way.
  std::int64_t video_now = 0;
  while (ts->next_frame(pkt.get(), in)) {
    // Events of the text file are told by their source. Packets of the container's own subtitle
    // track match neither branch and are only released.
    if (in->file() == text) {
      subtitle_times.push_back(in->current_dts);
      // Sources are read in time order: the pictures have caught up with the subtitle.
      EXPECT_NEAR(double(video_now), double(in->current_dts), 200000.0);
    } else if (in->st_stream_type == AVMEDIA_TYPE_VIDEO) {
      video_now = in->current_dts;
    }
    av_packet_unref(pkt.get());
  }
  // Exact start times of the two events: next_frame must give each once, in order, with no offset
  // added.
  EXPECT_EQ(subtitle_times, (std::vector<std::int64_t>{500000, 2000000}));
  std::remove(srt.c_str());
}

TEST(FFmpegBinding, InitialisationRegistersTheOwnParsers)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  // A null result means that no own parser is registered for the codec; the message then names it.
  for (int id : {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_MP2})
    EXPECT_NE(FindOwnParser(id), nullptr) << avcodec_get_name(AVCodecID(id));
}

} // namespace
} // namespace qv
