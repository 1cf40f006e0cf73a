// What a build takes out of the project's title sets before it starts.
#include "production/conversion_plan.h"

#include "project/chapters.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Builds one NTSC title set by hand, lets map_dvd_output derive the DVD audio streams from the two
// source tracks, changes their settings, then checks the single plan from PlanConversion field by
// field.
TEST(ConversionPlan, TakesTracksChaptersAndFilesFromTheProject)
{
  Tinput_titlesets project;
  auto* ts = static_cast<Tinput_titleset*>(project.Add());
  ts->SetPal(false);
  ts->Setpass_count(2);
  auto* file = static_cast<Tinput_file*>(ts->FileSet.Add());
  file->SetQueue_Pos(0);
  file->file_name = "/media/film.mkv";
  file->File_Cluster.AddFile("/media/film.mkv", 1000000);
  // Both files belong to one source. Together with the 250000 bytes of the extra file added later
  // they give the expected physical_size: 1000000 + 500000 + 250000 = 1750000.
  file->File_Cluster.AddFile("/media/film.001", 500000);
  auto stream = [&](int type, int codec) {
    auto* s = static_cast<Tinput_stream*>(file->streams.Add());
    s->st_stream_type = type;
    s->st_codec_id = codec;
    // Counted after Add, so the index is the stream's own place in the file: video 0, English 1,
    // German 2. The source_stream and delay checks rely on these numbers.
    s->stream_index = file->streams.Count() - 1;
    return s;
  };
  auto* video = stream(kMediaVideo, AV_CODEC_ID_H264);
  video->frame_rate = 24000.0 / 1001;
  TImageProcessing chosen;
  chosen.scaler = SCALER_QEL_CUBIC;
  // The settings are stored under the video stream's uid, not under the file, so the stream has to
  // exist first.
  ts->img_processings.add_processor(video->stream_uid, chosen, false);
  auto* english = stream(kMediaAudio, AV_CODEC_ID_AAC);
  english->Channels = 6, english->SampleRate = 48000, english->Bitrate = 384000;
  auto* german = stream(kMediaAudio, AV_CODEC_ID_MP3);
  german->Channels = 2, german->SampleRate = 44100, german->Bitrate = 128000;
  german->delay = -120000;
  // Has to run once the film's streams exist, since the output tracks come from them. The extra
  // file is added later and has no streams, so it brings no track.
  ts->FileSet.map_dvd_output();
  ASSERT_EQ(ts->output.audio.Count(), 2);
  ts->output.audio.Streams(0)->Setaudio_format(af_ac3_6ch);
  ts->output.audio.Streams(0)->Setlanguage("eng");
  ts->output.audio.Streams(1)->Setaudio_format(af_mpeg_2ch);
  ts->output.audio.Streams(1)->Setlanguage("ger");
  ts->output.audio.Streams(1)->Setaudio_boost(3);
  // Zero-based here, while the plan counts from one: index 1 becomes default_audio 2, and
  // default_subtitle is 0 because there is no subtitle track.
  ts->output.audio.Setdefault_stream_index(1);
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(300000000);
  // A second source, added first but playing after the film.
  auto* extra = static_cast<Tinput_file*>(ts->FileSet.Add());
  // Puts the extra file first in the list although its queue position is 1. List order and playing
  // order now disagree, so a plan that simply walked the list would fail the checks on sources and
  // files.
  ts->FileSet.Move(extra->Index(), 0);
  extra->SetQueue_Pos(1);
  extra->file_name = "/media/extra.mkv";
  extra->File_Cluster.AddFile("/media/extra.mkv", 250000);

  auto plan = PlanConversion(project);
  ASSERT_EQ(plan.size(), 1u);
  const auto& p = plan[0];
  EXPECT_FALSE(p.pal);
  EXPECT_EQ(p.pass_count, 2);
  // One inner list per source, in playing order, holding all files of its cluster; the files field
  // has the same names in one flat list.
  EXPECT_EQ(p.sources, (std::vector<std::vector<std::string>>{{"/media/film.mkv", "/media/film.001"},
                                                              {"/media/extra.mkv"}}));
  EXPECT_EQ(p.files, (std::vector<std::string>{"/media/film.mkv", "/media/film.001", "/media/extra.mkv"}));
  EXPECT_EQ(p.physical_size, 1750000);
  EXPECT_DOUBLE_EQ(p.source_frame_rate, 24000.0 / 1001);
  EXPECT_EQ(p.default_audio, 2);
  EXPECT_EQ(p.default_subtitle, 0);
  ASSERT_EQ(p.audio.size(), 2u);
  EXPECT_EQ(p.audio[0].codec, AV_CODEC_ID_AC3);
  // The track was given the three-letter "eng"; the plan carries the two-letter code.
  EXPECT_EQ(p.audio[0].language, "en");
  // This is the stream's index within the source file, where the video takes 0, not its number
  // among the audio tracks.
  EXPECT_EQ(p.audio[0].source_stream, 1);
  // MPEG audio asked for on an NTSC disc, which does not allow it: the stream settled on AC-3.
  EXPECT_EQ(p.audio[1].codec, AV_CODEC_ID_AC3);
  EXPECT_EQ(p.audio[1].language, "de");
  EXPECT_EQ(p.audio[1].source_stream, 2);
  EXPECT_EQ(p.audio[1].audio_boost, 3);
  // The delays stay with the streams of their own source.
  EXPECT_EQ(p.stream_delays, (std::vector<TStreamDelays>{{{2, -120000}}, {}}));
  EXPECT_EQ(p.output_audio_bitrate, ts->output_audio_bitrate());
  EXPECT_EQ(p.chapters, (std::vector<std::int64_t>{0, 300000000}));
  // Each source keeps its own picture settings; a source without pictures has none.
  ASSERT_EQ(p.picture_settings.size(), 2u);
  ASSERT_NE(p.picture_settings[0], nullptr);
  EXPECT_EQ(p.picture_settings[0]->scaler, SCALER_QEL_CUBIC);
  EXPECT_EQ(p.picture_settings[1], nullptr);
}

// Follows two subtitle tracks into the plan: one read from the film itself, the other from
// separate files that change with the part being played.
TEST(ConversionPlan, SubtitleTracksFromTheSourceAndFromAFileBesideIt)
{
  Tinput_titlesets project;
  auto* ts = static_cast<Tinput_titleset*>(project.Add());
  auto* film = static_cast<Tinput_file*>(ts->FileSet.Add());
  film->file_name = "/media/film.mkv";
  film->File_Cluster.AddFile("/media/film.mkv", 1000000);
  auto add = [](Tinput_file* f, int type, int codec) {
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = type;
    s->st_codec_id = codec;
    s->stream_index = f->streams.Count() - 1;
    return s;
  };
  add(film, kMediaVideo, AV_CODEC_ID_MPEG2VIDEO);
  add(film, kMediaAudio, AV_CODEC_ID_AC3);
  auto* dvdsub = add(film, kMediaSubtitle, AV_CODEC_ID_DVD_SUBTITLE);
  dvdsub->Copy = true;
  dvdsub->delay = 40000;
  // The subtitle file plays beside the film: same position, a file of its own.
  auto* srt = static_cast<Tinput_file*>(ts->FileSet.Add());
  srt->file_name = "/media/film.de.srt";
  srt->File_Cluster.AddFile("/media/film.de.srt", 3000);
  srt->av_file_type = AVF_SUBTITLE;
  srt->Queue_ID = 1;
  add(srt, kMediaSubtitle, 0);
  // Runs before the second part is added, so only the film's subtitle and the first subtitle file
  // get tracks. The later file has to be registered by hand below.
  ts->FileSet.map_dvd_output();
  ASSERT_EQ(ts->output.subtitle.Count(), 2);
  ts->output.subtitle.Streams(0)->Setlanguage("eng");
  ts->output.subtitle.Streams(1)->Setlanguage("ger");
  ts->output.subtitle.Setdefault_stream_index(1);

  // A second part with its own subtitle file, for the same DVD stream.
  auto* part2 = static_cast<Tinput_file*>(ts->FileSet.Add());
  part2->file_name = "/media/part2.mkv";
  part2->File_Cluster.AddFile("/media/part2.mkv", 1000);
  part2->SetQueue_Pos(1);
  add(part2, kMediaVideo, AV_CODEC_ID_MPEG2VIDEO);
  auto* srt2 = static_cast<Tinput_file*>(ts->FileSet.Add());
  srt2->file_name = "/media/part2.de.srt";
  srt2->File_Cluster.AddFile("/media/part2.de.srt", 3000);
  srt2->av_file_type = AVF_SUBTITLE;
  // The same position as part2, which ties this subtitle file to the second source.
  srt2->SetQueue_Pos(1);
  // Linked both ways, as loading a project does, so each side forgets the other when it goes.
  auto* srt2Stream = add(srt2, kMediaSubtitle, 0);
  // Differs from the first file's delay of 0, so a mix-up between the two files would show.
  srt2Stream->delay = 700000;
  ASSERT_TRUE(ts->output.subtitle.Streams(1)->register_input(srt2Stream, srt2->Queue_Pos()));

  auto plan = PlanConversion(project);
  ASSERT_EQ(plan.size(), 1u);
  const auto& p = plan[0];
  // The subtitle files are no sources of pictures.
  EXPECT_EQ(p.sources, (std::vector<std::vector<std::string>>{{"/media/film.mkv"}, {"/media/part2.mkv"}}));
  EXPECT_EQ(p.output_stt_bitrate, 16000);
  EXPECT_EQ(p.default_subtitle, 2);
  ASSERT_EQ(p.subtitles.size(), 2u);
  EXPECT_EQ(p.subtitles[0].language, "en");
  // An empty file name marks a track taken from the source itself, located by source_stream; a
  // track with a file is located by file and file_stream instead.
  EXPECT_TRUE(p.subtitles[0].file.empty());
  EXPECT_EQ(p.subtitles[0].source_stream, 2);
  EXPECT_TRUE(p.subtitles[0].copy);
  EXPECT_EQ(p.StreamDelays(0), (TStreamDelays{{2, 40000}}));
  EXPECT_EQ(p.subtitles[1].language, "de");
  EXPECT_EQ(p.subtitles[1].file, "/media/film.de.srt");
  EXPECT_EQ(p.subtitles[1].file_stream, 0);
  EXPECT_FALSE(p.subtitles[1].copy);
  ASSERT_EQ(p.subtitles[1].later_files.size(), 1u);
  EXPECT_EQ(p.subtitles[1].later_files[0].file, "/media/part2.de.srt");
  // Counts within p.sources, where /media/part2.mkv is entry 1.
  EXPECT_EQ(p.subtitles[1].later_files[0].source, 1);
  EXPECT_EQ(p.subtitles[1].later_files[0].delay, 700000) << "the later file's own delay";
  // FileFor takes a source index: 0 gives the track's first file, 1 the entry in later_files.
  EXPECT_EQ(p.subtitles[1].FileFor(0)->delay, 0);
  EXPECT_EQ(p.subtitles[1].FileFor(1)->file, "/media/part2.de.srt");
  EXPECT_EQ(p.subtitles[1].FileFor(0)->file, "/media/film.de.srt");
  // A track read from the source has no separate file to offer for the second part.
  EXPECT_FALSE(p.subtitles[0].FileFor(1));
  // The test never sets a usage, so all four display modes are what a mapped track has from the
  // start.
  const SUBT_USAGE every = SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_WIDE) |
                           SubtUsage(SUBT_DISPLAY_LETTERBOX) | SubtUsage(SUBT_DISPLAY_PANSCAN);
  EXPECT_EQ(p.subtitles[1].usage, every);
}

} // namespace
} // namespace qv
