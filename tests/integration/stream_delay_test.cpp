// Each file of a title set keeps the delays the user set on its own streams: files played one
// after another, each with one white flash and one beep (or one subtitle) at the same moment,
// converted from a project by the program's Convert action; on the disc each file's beep or
// sub-picture lies its own stream's delay after its own flash, whatever the files before it
// carry.
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "headless_job_support.h"

#include "app/add_media.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

fs::path Scratch()
{
  static const fs::path p = test::ProcessScratch("stream_delay_");
  return p;
}

// The moment of each file's flash, beep and subtitle, seconds from its start.
constexpr double kMark = 0.8;

// The subtitle file beside each video: one event at kMark.
std::string SubtitleFile()
{
  return test::MakeTextFile(test::MediaDir(), "subtitle_for_delays.srt",
                            "1\n00:00:00,800 --> 00:00:01,600\nNow\n");
}

// Two seconds of small pictures and sound, one flash and one beep at kMark (or at mark
// milliseconds); with a subtitle stream whose one event starts at kMark.
std::string Clip(bool withSubtitle, int mark = int(kMark * 1000))
{
  const std::string at = std::to_string(mark / 1000) + "." + std::to_string(1000 + mark % 1000).substr(1),
                    until = std::to_string(double(mark) / 1000 + 0.03),
                    beepEnd = std::to_string(double(mark) / 1000 + 0.04);
  const std::string inputs = "-f lavfi -t 2 -i color=c=black:size=320x240:rate=25,drawbox=c=white:t=fill:"
                             "enable='between(t\\," +
                             at + "\\," + until +
                             ")' -f lavfi -t 2 -i "
                             "aevalsrc='if(between(t\\," +
                             at + "\\," + beepEnd + ")\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo ";
  const std::string codecs = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac ";
  const std::string name = mark == int(kMark * 1000) ? "delay_clip" : "delay_clip_at" + std::to_string(mark);
  if (!withSubtitle) return test::MakeMedia(name + ".mp4", inputs + codecs);
  return test::MakeMedia(name + "_sub.mkv",
                         inputs + "-i '" + SubtitleFile() + "' -map 0 -map 1 -map 2 " + codecs + "-c:s srt");
}

// The beep alone, as a sound file to play beside a video, as long as given (seconds).
std::string BeepFile(int seconds)
{
  return test::MakeMedia("delay_beep_" + std::to_string(seconds) + ".flac",
                         "-f lavfi -t " + std::to_string(seconds) +
                             " -i aevalsrc='if(between(t\\,0.8\\,0.84)\\,0.8*sin(2*PI*1000*t)\\,0)':"
                             "s=48000 -c:a flac");
}

// Files at other frame rates: their pictures carry their number in a band of stripes along
// their foot (kNumberBits bits, lowest on the left, white for 1), and their one flash, beep
// and cue come with the picture nearest a second, where pictures of every rate but 25 fps
// meet.
constexpr int kNumberBits = 10;

struct RateClipSpec
{
  std::string rate; // as ffmpeg takes it: "30000/1001"
  double seconds = 2;
  int cueMs = 0; // with a subtitle stream whose one cue lasts cueMs
  bool matroska = false;

  double fps() const
  {
    const auto slash = rate.find('/');
    return slash == std::string::npos ? std::stod(rate)
                                      : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
  }
  int markFrame() const { return int(std::lround(fps())); }
  int markMs() const { return int(std::lround(markFrame() * 1000 / fps())); }
  std::string name() const
  {
    std::string r = rate;
    std::replace(r.begin(), r.end(), '/', '_');
    return "rate_clip" + std::to_string(kNumberBits) + "_" + r + "_" +
           std::to_string(std::lround(seconds * 1000)) + (cueMs > 0 ? "_cue" + std::to_string(cueMs) : "");
  }
};

// A subtitle file of one cue from the clip's mark, cueMs long.
std::string CueFile(const RateClipSpec& c)
{
  auto srt = [](int ms) {
    char t[32];
    std::snprintf(t, sizeof t, "00:00:%02d,%03d", ms / 1000, ms % 1000);
    return std::string(t);
  };
  return test::MakeTextFile(test::MediaDir(), "cues_of_" + c.name() + ".srt",
                            "1\n" + srt(c.markMs()) + " --> " + srt(c.markMs() + c.cueMs) + "\nNow\n");
}

// Such a file, with its cue inside when withSubtitle.
std::string RateClip(const RateClipSpec& c, bool withSubtitle)
{
  const int n0 = c.markFrame();
  // A flash as long as a 25 fps frame at least, so that a disc that leaves pictures out shows it.
  const int lit = c.fps() > 25.5 ? int(std::ceil(c.fps() / 25)) - 1 : 0;
  std::string video = "color=c=black:size=320x240:rate=" + c.rate +
                      ",drawbox=c=white:t=fill:enable='between(n\\," + std::to_string(n0) + "\\," +
                      std::to_string(n0 + lit) + ")'";
  for (int b = 0; b < kNumberBits; ++b)
    for (int bit : {1, 0})
      video += ",drawbox=x=" + std::to_string(320 / kNumberBits * b) +
               ":y=210:w=" + std::to_string(320 / kNumberBits) + ":h=30:c=" + (bit ? "white" : "black") +
               ":t=fill:enable='eq(mod(floor(n/" + std::to_string(1 << b) + ")\\,2)\\," +
               std::to_string(bit) + ")'";
  const std::string at = std::to_string(c.markMs() / 1000.0),
                    until = std::to_string(c.markMs() / 1000.0 + 0.04), length = std::to_string(c.seconds);
  const std::string inputs = "-f lavfi -t " + length + " -i \"" + video + "\" -f lavfi -t " + length +
                             " -i \"aevalsrc='if(between(t\\," + at + "\\," + until +
                             ")\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo\" ";
  const std::string codecs = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac ";
  if (!withSubtitle)
    return test::MakeMedia(c.name() + (c.matroska ? ".mkv" : ".mp4"), inputs + "-map 0 -map 1 " + codecs);
  return test::MakeMedia(c.name() + "_sub.mkv",
                         inputs + "-i '" + CueFile(c) + "' -map 0 -map 1 -map 2 " + codecs + "-c:s srt");
}

// A sound file to play beside such a file as its sound: extraMs longer than the clip, with the
// clip's beep at its mark and a tone over its last toneMs; of the given kind ("wav", "ac3",
// "mp2"), whose coder may put a lead of its own before the sound.
std::string EndToneFile(const RateClipSpec& c, int toneMs, int extraMs = 0, const std::string& kind = "wav")
{
  const double seconds = c.seconds + extraMs / 1000.0;
  const std::string mark = std::to_string(c.markMs() / 1000.0),
                    markEnd = std::to_string(c.markMs() / 1000.0 + 0.04),
                    tone = std::to_string(seconds - toneMs / 1000.0);
  const std::string codec = kind == "wav" ? "pcm_s16le" : kind;
  return test::MakeMedia("end_tone_" + c.name() + "_" + std::to_string(toneMs) +
                             (extraMs != 0 ? "_plus" + std::to_string(extraMs) : "") + "." + kind,
                         "-f lavfi -t " + std::to_string(seconds) + " -i \"aevalsrc='if(between(t\\," + mark +
                             "\\," + markEnd + ")+gte(t\\," + tone +
                             ")\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000\" -c:a " + codec);
}

// The source picture numbers a VOB shows, in showing order, read by FFmpeg from the stripes
// of its pictures; raw: a file the grey stripes are written to.
std::vector<int> ShownNumbers(const std::string& vob, const std::string& raw)
{
  test::Shell("ffmpeg -y -v error -i '" + vob +
              "' -map 0:v:0 -vf 'crop=iw:ih/16:0:ih*29/32,scale=" + std::to_string(kNumberBits) +
              ":1:flags=area' -fps_mode passthrough -f rawvideo -pix_fmt gray '" + raw + "'");
  const std::string bytes = test::ReadFile(raw);
  std::vector<int> numbers;
  for (std::size_t at = 0; at + kNumberBits <= bytes.size(); at += kNumberBits) {
    int n = 0;
    for (int b = 0; b < kNumberBits; ++b)
      if (static_cast<unsigned char>(bytes[at + std::size_t(b)]) > 128) n |= 1 << b;
    numbers.push_back(n);
  }
  return numbers;
}

// When a VOB shows each of its pictures, in showing order, seconds on its own clock.
std::vector<double> FrameTimes(const std::string& vob)
{
  std::istringstream in(test::Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time "
                                    "-of csv=p=0 '" +
                                    vob + "'"));
  std::vector<double> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  return times;
}

// The sub-pictures of the first sub-picture stream: when each starts and ends, seconds on the
// VOB's own clock.
struct SubPicture
{
  double start, end;
};
std::vector<SubPicture> SubPictures(const std::string& vob)
{
  std::vector<SubPicture> subs;
  std::istringstream in(test::Shell("ffprobe -v error -select_streams i:32 -show_frames -show_entries "
                                    "subtitle=pts,end_display_time,num_rects -of csv=p=0 '" +
                                    vob + "'"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string pts, end, rects;
    if (std::getline(fields, pts, ',') && std::getline(fields, end, ',') &&
        std::getline(fields, rects, ',') && std::stoi(rects) > 0)
      subs.push_back({std::stod(pts) / 1e6, std::stod(pts) / 1e6 + std::stod(end) / 1e3});
  }
  return subs;
}

// Where a VOB's pictures lie, seconds on its own clock: from its first picture to the end of
// its last, each a frame of the disc long, or a frame and a half where it repeats a field
// (film and 25 fps pictures on NTSC).
struct Pictures
{
  double first = 1e9, end = -1e9;
  double seconds() const { return end < first ? 0.0 : end - first; }
};
Pictures PicturesOf(const std::string& vob, double frameSeconds)
{
  std::istringstream in(test::Shell("ffprobe -v error -select_streams v:0 -show_entries "
                                    "frame=pts_time,repeat_pict -of csv=p=0 '" +
                                    vob + "'"));
  Pictures p;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string pts, repeat;
    if (!std::getline(fields, pts, ',') || pts.empty() || pts == "N/A") continue;
    std::getline(fields, repeat, ',');
    const double t = std::stod(pts), shown = frameSeconds * (repeat == "1" ? 1.5 : 1.0);
    p.first = std::min(p.first, t), p.end = std::max(p.end, t + shown);
  }
  return p;
}

// The playback time the first title's program chain declares in its IFO, seconds, as
// libdvdread reads it; -1 when it can't be read.
double DeclaredSeconds(const std::string& videoTs)
{
  dvd_reader_t* dvd = DVDOpen(videoTs.c_str());
  if (!dvd) return -1;
  double seconds = -1;
  if (ifo_handle_t* vts = ifoOpen(dvd, 1)) {
    if (vts->vts_pgcit && vts->vts_pgcit->nr_of_pgci_srp > 0) {
      const dvd_time_t& t = vts->vts_pgcit->pgci_srp[0].pgc->playback_time;
      auto bcd = [](std::uint8_t v) { return (v >> 4) * 10 + (v & 15); };
      const double fps = (t.frame_u >> 6) == 1 ? 25.0 : 29.97;
      seconds = bcd(t.hour) * 3600 + bcd(t.minute) * 60 + bcd(t.second) + bcd(t.frame_u & 0x3F) / fps;
    }
    ifoClose(vts);
  }
  DVDClose(dvd);
  return seconds;
}

// A file's subtitle a delay moves wholly past the title's last picture: it is left out.
constexpr double kLeftOut = 1e6;

// What a row measures against each file's flash.
enum class Measured
{
  SourceSound, // the beep of the files' own sound (the AC-3 track)
  FileSound,   // the beep of a sound file beside each video (an LPCM track)
  SubPictures, // the start of each file's subtitle
};

struct Row
{
  const char* name;
  int files; // played one after another
  // Delays of each video's own streams, and of the sound or subtitle file beside each video.
  std::vector<int> audioMs{}, subtitleMs{}, soundFileMs{}, subtitleFileMs{};
  Measured measured;
  std::vector<double> want;   // each file's beep or subtitle after its flash, seconds, or kLeftOut
  std::vector<int> videoMs{}; // delays of each video's pictures
  // Where each file's subtitles come from: 'i' a stream inside it, 's' a subtitle file beside
  // it. Empty: all inside for SubPictures rows, or beside the first files with a delay.
  std::string subtitles{};
  int soundFileSeconds = 2;
  int calibrating = 0;                // the file whose sub-picture sets the sub-pictures' own steps
  int lastMarkMs = int(kMark * 1000); // when the last file's flash and beep come
  // Each file's sound on one track: 'o' its own, 'f' a sound file beside it in place of its
  // own. Empty: as the delays above say.
  std::string sound{};
  // Files at other rates (see RateClip), one rate for each file, on a disc of the standard
  // given; empty: the 25 fps clips above, on the disc their rate asks for. Their cues last
  // cueMs (0: the clips' own cue, whose end is not measured).
  std::vector<std::string> rates{};
  bool ntsc = false, matroska = false;
  double seconds = 2; // each file's length
  int cueMs = 0;
  // The sound files beside videos as their sound (see sound) are as long as the videos and
  // end in a tone this long (see EndToneFile); 0: the beep file.
  int endToneMs = 0;
  bool twoPasses = false; // the pictures are coded in two passes
  // Such sound files last this much longer than their videos, and are of this kind.
  int soundFileExtraMs = 0;
  std::string soundFileKind = "wav";
};

// Where a file's measured sound starts and how long it plays: its beep's mark in its source,
// and its length, a sound file's own.
bool SoundFromFile(const Row& r, int f)
{
  return r.measured == Measured::FileSound || (!r.sound.empty() && r.sound[std::size_t(f)] == 'f');
}
// Whether a sound file plays beside the file's video, measured or not.
bool HasSoundFile(const Row& r, int f)
{
  return r.sound.empty() ? !r.soundFileMs.empty() : r.sound[std::size_t(f)] == 'f';
}
double SoundMark(const Row& r, int f)
{
  if (!r.rates.empty()) return RateClipSpec{r.rates[std::size_t(f)]}.markMs() / 1000.0;
  return SoundFromFile(r, f) || f + 1 < r.files ? kMark : double(r.lastMarkMs) / 1000.0;
}
double SoundFileSeconds(const Row& r)
{
  return r.endToneMs > 0 ? r.seconds + r.soundFileExtraMs / 1000.0 : double(r.soundFileSeconds);
}
double SoundSeconds(const Row& r, int f)
{
  return SoundFromFile(r, f) ? SoundFileSeconds(r) : r.seconds;
}

// The title's length: each file lasts as long as its longest stream, its pictures, its own
// sound or a sound file beside it, each moved by its delay.
double TitleSeconds(const Row& r)
{
  double total = 0;
  auto at = [](const std::vector<int>& ms, int f) { return f < int(ms.size()) ? ms[std::size_t(f)] : 0; };
  for (int f = 0; f < r.files; ++f) {
    const int v = at(r.videoMs, f), a = at(r.audioMs, f);
    const int s = r.soundFileMs.empty() ? v : at(r.soundFileMs, f);
    const double fileEnd = HasSoundFile(r, f) ? SoundFileSeconds(r) + double(s) / 1000.0 : 0.0;
    const double end = std::max(r.seconds + double(std::max(v, a)) / 1000.0, fileEnd);
    total += end - double(std::min({v, a, s})) / 1000.0;
  }
  return total;
}

// Each file's pictures as the disc shows them (numbers, one file after another): a file no
// faster than the disc shows every picture, once or repeated; a faster one leaves out no more
// than its rate asks for and repeats none but its last.
void ExpectEverySourcePicture(const std::vector<int>& shown, const Row& row, double discFps)
{
  std::vector<std::vector<int>> files(1);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0 && shown[i] < shown[i - 1]) files.emplace_back();
    files.back().push_back(shown[i]);
  }
  ASSERT_EQ(files.size(), std::size_t(row.files)) << "files told apart by their numbers";
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::vector<int>& n = files[f];
    const double fps = RateClipSpec{row.rates[f]}.fps();
    const int most = fps <= discFps + 0.01 ? 1 : int(std::ceil(fps / discFps));
    EXPECT_EQ(n.front(), 0) << "file " << f << " opens with its first picture";
    EXPECT_GE(n.back(), int(fps * row.seconds) - most) << "file " << f << " ends with its last pictures";
    int bad = 0;
    for (std::size_t i = 1; i < n.size() && bad < 4; ++i) {
      const int step = n[i] - n[i - 1];
      // A title whose sound starts before its first picture holds that picture from its start.
      const bool repeat = step == 0 && (most == 1 || n[i] == n.back() || n[i] == n.front());
      if (!repeat && (step < 1 || step > most)) {
        ++bad;
        ADD_FAILURE() << "file " << f << " (" << row.rates[f] << " fps): picture " << n[i - 1] << " then "
                      << n[i];
      }
    }
  }
}

void PrintTo(const Row& r, std::ostream* os)
{
  *os << r.name;
}

// Two files, one of them with a sound file beside it in place of its own sound ('f' in sound):
// a 23.976 fps video whose sound file is as long as its pictures, which on PAL fill a whole
// number of frames less a part of one, with a tone over the sound file's last 100 ms; the
// other at 25 fps.
Row RoundedDownSoundFile(const char* name, const std::string& sound, bool twoPasses = false)
{
  const std::string film = "24000/1001", pal = "25";
  return Row{.name = name,
             .files = 2,
             .measured = Measured::SourceSound,
             .want = {0.0, 0.0},
             .sound = sound,
             .rates = sound.front() == 'f' ? std::vector<std::string>{film, pal}
                                           : std::vector<std::string>{pal, film},
             .seconds = 1.418,
             .endToneMs = 100,
             .twoPasses = twoPasses};
}

// Files at the given rates, some with a sound file beside them as their sound ('f' in sound):
// the sound file is extraMs longer than its video, of the given kind, moved by delayMs, and
// ends in a 100 ms tone that must play whole before the next file's first picture.
Row EndToneSoundFile(const char* name, std::vector<std::string> rates, const std::string& sound, int extraMs,
                     const std::string& kind, int delayMs = 0, bool twoPasses = false, bool ntsc = false,
                     double seconds = 2)
{
  // The MPEG audio coder's filter bank puts 481 samples before the sound, the AC-3 coder 256;
  // neither file tells: the sound plays that much after its mark.
  const double lead = kind == "mp2" ? 481 / 48000.0 : kind == "ac3" ? 256 / 48000.0 : 0.0;
  std::vector<int> delays;
  std::vector<double> want;
  for (char c : sound) {
    delays.push_back(c == 'f' ? delayMs : 0);
    want.push_back(c == 'f' ? delayMs / 1000.0 + lead : 0.0);
  }
  return Row{.name = name,
             .files = int(rates.size()),
             .soundFileMs = delayMs != 0 ? delays : std::vector<int>{},
             .measured = Measured::SourceSound,
             .want = want,
             .sound = sound,
             .rates = std::move(rates),
             .ntsc = ntsc,
             .seconds = seconds,
             .endToneMs = 100,
             .twoPasses = twoPasses,
             .soundFileExtraMs = extraMs,
             .soundFileKind = kind};
}

class StreamDelays : public ::testing::TestWithParam<Row>, protected test::HeadlessJob
{
protected:
  static void SetUpTestSuite() { StartProcess(Scratch()); }
  void SetUp() override { Reset(Scratch() / GetParam().name); }

  // The first stream of a kind of the file of a type at a queue position.
  static TBase_stream* StreamAt(Tinput_titleset& ts, bool video, int pos, int kind)
  {
    for (int f = 0; f < ts.FileSet.Count(); ++f)
      if (Tinput_file* file = ts.FileSet.Files(f);
          file && file->Queue_Pos() == pos &&
          video == (file->av_file_type != AVF_AUDIO && file->av_file_type != AVF_SUBTITLE))
        for (int i = 0; i < file->base_stream_count(); ++i)
          if (TBase_stream* s = file->base_stream(i); s && s->st_stream_type == kind) return s;
    return nullptr;
  }
};

TEST_P(StreamDelays, EachFileKeepsItsOwnDelays)
{
  const Row& row = GetParam();
  auto subtitlesOf = [&](int pos) {
    if (!row.subtitles.empty()) return row.subtitles[std::size_t(pos)];
    if (row.measured == Measured::SubPictures && row.subtitleFileMs.empty()) return 'i';
    return pos < int(row.subtitleFileMs.size()) ? 's' : '-';
  };
  auto rateClip = [&](int pos) {
    return RateClipSpec{row.rates[std::size_t(pos)], row.seconds, row.cueMs, row.matroska};
  };
  auto clipAt = [&](int pos, int mark) {
    const bool inside = subtitlesOf(pos) == 'i';
    return row.rates.empty() ? Clip(inside, mark) : RateClip(rateClip(pos), inside);
  };
  const std::string clip = clipAt(0, int(kMark * 1000));
  ASSERT_FALSE(clip.empty());
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({clip}), 1);
  Tinput_titleset& ts = *job.Project().Segment(0);
  TAddMediaEngine engine(job.Project(), settings.Settings(), prompt);
  auto place = [&](const std::string& file, int queue, int pos) { PlaceFile(engine, ts, file, queue, pos); };
  for (int pos = 1; pos < row.files; ++pos)
    place(clipAt(pos, pos + 1 == row.files ? row.lastMarkMs : int(kMark * 1000)), 0, pos);
  if (!row.sound.empty()) {
    // A sound file beside some videos is their sound, on the track the others' own sound is.
    for (int pos = 0; pos < row.files; ++pos) {
      if (row.sound[std::size_t(pos)] != 'f') continue;
      place(row.endToneMs > 0
                ? EndToneFile(rateClip(pos), row.endToneMs, row.soundFileExtraMs, row.soundFileKind)
                : BeepFile(row.soundFileSeconds),
            1, pos);
      TBase_stream* own = StreamAt(ts, true, pos, kMediaAudio);
      ASSERT_NE(own, nullptr);
      own->Discard = true;
    }
    ts.FileSet.map_dvd_output();
    ASSERT_EQ(ts.output.audio.Count(), 1);
  } else if (!row.soundFileMs.empty()) {
    // The sound file goes beside the last video, and then beside each one before.
    const std::string beep = BeepFile(row.soundFileSeconds);
    ASSERT_TRUE(job.AddAudioStream(0, beep));
    for (int pos = 0; pos + 1 < row.files; ++pos)
      place(beep, 1, pos);
    // LPCM, told apart from the videos' own AC-3 track.
    ASSERT_EQ(ts.output.audio.Count(), 2);
    ts.output.audio.Streams(1)->Setaudio_format(af_pcm_2ch);
  }
  for (int pos = 0; pos < row.files; ++pos) {
    if (subtitlesOf(pos) != 's') continue;
    TBase_stream* pictures = StreamAt(ts, true, pos, kMediaVideo);
    auto* video = pictures ? dynamic_cast<Tinput_file*>(pictures->container()) : nullptr;
    ASSERT_NE(video, nullptr) << "video at position " << pos;
    ASSERT_NE(engine.AddSttFromfile(*video, row.rates.empty() ? SubtitleFile() : CueFile(rateClip(pos))),
              nullptr);
    ts.FileSet.map_dvd_output();
  }
  // A subtitle or sound file added beside some of the videos only (as the tree adds one)
  // leaves the positions uneven; the others are whole.
  const bool even = ts.FileSet.fix_positions();
  ASSERT_TRUE(even || !row.subtitles.empty() || !row.sound.empty()) << [&] {
    std::string files;
    for (int f = 0; f < ts.FileSet.Count(); ++f)
      if (const Tinput_file* file = ts.FileSet.Files(f))
        files += std::to_string(file->Queue_Pos()) + "/" + std::to_string(file->Queue_ID) + " " +
                 file->file_name + "\n";
    return files;
  }();
  const struct
  {
    const std::vector<int>& ms;
    bool video;
    int kind;
  } delays[] = {{row.videoMs, true, kMediaVideo},
                {row.audioMs, true, kMediaAudio},
                {row.subtitleMs, true, kMediaSubtitle},
                {row.soundFileMs, false, kMediaAudio},
                {row.subtitleFileMs, false, kMediaSubtitle}};
  for (const auto& d : delays)
    for (std::size_t pos = 0; pos < d.ms.size(); ++pos) {
      if (d.ms[pos] == 0) continue;
      TBase_stream* s = StreamAt(ts, d.video, int(pos), d.kind);
      ASSERT_NE(s, nullptr) << (d.video ? "video" : "file beside it") << " at position " << pos;
      s->delay = std::int64_t(d.ms[pos]) * 1000;
    }

  if (!row.rates.empty()) ts.SetPal(!row.ntsc);
  if (row.twoPasses) ts.Setpass_count(2);

  test::LogCapture log;
  ASSERT_TRUE(job.Convert() && job.OperationStatus() == OPS_SUCCESS) << ::testing::PrintToString(log.lines());
  const std::string vob = job.DvdFolder() + "/VIDEO_TS/VTS_01_1.VOB";
  const test::Onsets o =
      test::FindOnsets(vob, row.measured == Measured::FileSound ? AV_CODEC_ID_PCM_DVD : AV_CODEC_ID_AC3);
  ASSERT_EQ(o.flashes.size(), std::size_t(row.files)) << "one flash per file";
  const std::vector<SubPicture> subs =
      row.measured == Measured::SubPictures ? SubPictures(vob) : std::vector<SubPicture>{};
  const double frame = ts.Pal() ? 0.04 : 1001.0 / 30000;
  const Pictures pictures = PicturesOf(vob, frame);
  // How far each file's beep or sub-picture lies from where its delay puts it.
  auto offBy = [&](int f, double want) {
    const double flash = o.flashes[std::size_t(f)];
    if (row.measured != Measured::SubPictures) return test::NearestBeepOffset(o, flash + want);
    double off = 1e9;
    for (const SubPicture& s : subs)
      if (std::fabs(s.start - flash - want) < std::fabs(off)) off = s.start - flash - want;
    return off;
  };
  // A sub-picture's start comes in its own steps of about 11 ms, so one file's lies within a
  // frame of where its delay puts it, as every sub-picture does; the others are measured from
  // there.
  const int c = row.calibrating;
  const double base = row.measured == Measured::SubPictures ? offBy(c, row.want[std::size_t(c)]) : 0.0;
  EXPECT_LT(std::fabs(base), 0.041) << "file " << c << "'s sub-picture against its flash";
  const auto leftOut = std::count(row.want.begin(), row.want.end(), kLeftOut);
  if (row.measured == Measured::SubPictures) {
    EXPECT_EQ(subs.size(), std::size_t(row.files - leftOut)) << "one sub-picture per file kept";
  }
  // What is left out is told, by its file's name.
  EXPECT_EQ(log.count_containing("left out"), leftOut) << ::testing::PrintToString(log.lines());
  if (leftOut > 0) {
    EXPECT_GE(log.count_containing("delay_clip"), 1);
  }
  for (int f = 0; f < row.files; ++f) {
    if (row.want[std::size_t(f)] == kLeftOut) continue;
    const double off = offBy(f, row.want[std::size_t(f)]) - base;
    // Within a quarter of a frame of where the delay puts it: a sound or sub-picture that
    // loses its head starts late.
    EXPECT_LT(std::fabs(off), 0.010) << "file " << f << ": flash at " << o.flashes[std::size_t(f)]
                                     << ", off by " << off << " from " << base;
  }
  // Each file's sound plays whole: after the title's first picture and the sound of the file
  // before, and before the title's last picture ends.
  if (row.measured != Measured::SubPictures) {
    double soundBefore = pictures.first;
    for (int f = 0; f < row.files; ++f) {
      const double at = o.flashes[std::size_t(f)] + row.want[std::size_t(f)];
      const double start = at + test::NearestBeepOffset(o, at) - SoundMark(row, f);
      EXPECT_GE(start, soundBefore - 0.003) << "file " << f << "'s sound starts early";
      soundBefore = start + SoundSeconds(row, f);
    }
    EXPECT_LE(soundBefore, pictures.end + 0.005) << "the last sound ends after the last picture";
  }
  // Nothing shows past the title's last picture; a cue ends on the frame where its source ends.
  for (const SubPicture& s : subs) {
    EXPECT_LE(s.end, pictures.end + 0.011) << "sub-picture from " << s.start;
    if (row.cueMs > 0) {
      EXPECT_NEAR(s.end - s.start, row.cueMs / 1000.0, frame / 2) << "sub-picture from " << s.start;
    }
  }
  const std::vector<int> shown = row.rates.empty()
                                     ? std::vector<int>{}
                                     : ShownNumbers(vob, (Scratch() / row.name / "numbers.raw").string());
  if (!row.rates.empty()) ExpectEverySourcePicture(shown, row, ts.Pal() ? 25.0 : 30000.0 / 1001);
  // A sound file's last sound plays whole, before the next file's first picture and while the
  // title's pictures last: its file's last picture holds until it ends.
  if (row.endToneMs > 0) {
    const std::vector<double> times = FrameTimes(vob);
    ASSERT_EQ(times.size(), shown.size());
    std::vector<double> starts; // of each file's pictures
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (i == 0 || shown[i] < shown[i - 1]) starts.push_back(times[i]);
    ASSERT_EQ(starts.size(), std::size_t(row.files)) << "files told apart by their numbers";
    const double tone = row.endToneMs / 1000.0;
    for (int f = 0; f < row.files; ++f) {
      if (!SoundFromFile(row, f)) continue;
      const double at = o.flashes[std::size_t(f)] + row.want[std::size_t(f)] - SoundMark(row, f) +
                        SoundFileSeconds(row) - tone;
      std::size_t k = 0;
      for (std::size_t i = 1; i < o.beeps.size(); ++i)
        if (std::fabs(o.beeps[i] - at) < std::fabs(o.beeps[k] - at)) k = i;
      ASSERT_LT(k, o.beep_ends.size());
      ASSERT_NEAR(o.beeps[k], at, 0.02) << "file " << f << "'s last tone";
      const double end = o.beep_ends[k], next = f + 1 < row.files ? starts[std::size_t(f) + 1] : pictures.end;
      EXPECT_GT(end - o.beeps[k], tone - 0.002) << "file " << f << "'s last tone is cut";
      EXPECT_LE(end, next + 0.001) << "file " << f << "'s last tone plays past its pictures";
    }
  }
  // The title lasts as long as its longest stream, and the project tree, the IFO and the
  // build's own check of the title's length say so.
  EXPECT_EQ(log.count_containing(" sec. long, its sources "), 0) << ::testing::PrintToString(log.lines());
  const double seconds = pictures.seconds();
  EXPECT_NEAR(seconds, TitleSeconds(row), 0.1);
  EXPECT_NEAR(double(ts.FileSet.TotalDuration()) / 1e6, seconds, 0.1);
  EXPECT_NEAR(DeclaredSeconds(job.DvdFolder()), seconds, frame + 0.001) << "the IFO's playback time";
}

INSTANTIATE_TEST_SUITE_P(
    Conversion, StreamDelays,
    ::testing::Values(
        Row{"FirstFileLater", 2, {1000}, {}, {}, {}, Measured::SourceSound, {1.0, 0.0}},
        Row{"SecondFileLater", 2, {0, 500}, {}, {}, {}, Measured::SourceSound, {0.0, 0.5}},
        Row{"SecondFileEarlier", 2, {0, -300}, {}, {}, {}, Measured::SourceSound, {0.0, -0.3}},
        Row{"BothFiles", 2, {-200, 400}, {}, {}, {}, Measured::SourceSound, {-0.2, 0.4}},
        Row{"SoundFilesBesideTheVideos", 2, {}, {}, {-200, 300}, {}, Measured::FileSound, {-0.2, 0.3}},
        Row{"SecondFileSubtitles", 2, {}, {0, 500}, {}, {}, Measured::SubPictures, {0.0, 0.5}},
        Row{"SubtitleFilesBesideTheVideos", 2, {}, {}, {}, {0, 500}, Measured::SubPictures, {0.0, 0.5}},
        Row{"MiddleOfThree", 3, {0, 500}, {}, {}, {}, Measured::SourceSound, {0.0, 0.5, 0.0}},
        // Sound a delay moves past its file's end plays while the last picture holds; the next
        // file starts after it.
        Row{"SoundPastTheFileEnd", 2, {1500, 0}, {}, {}, {}, Measured::SourceSound, {1.5, 0.0}},
        Row{"SoundPastTheTitleEnd", 2, {0, 1500}, {}, {}, {}, Measured::SourceSound, {0.0, 1.5}},
        // Sound moved before its file's start moves the file's pictures later instead.
        Row{"SoundBeforeTheTitleStart", 2, {-900, 0}, {}, {}, {}, Measured::SourceSound, {-0.9, 0.0}},
        Row{"SoundBeforeTheFileStart", 2, {0, -900}, {}, {}, {}, Measured::SourceSound, {0.0, -0.9}},
        // A delay on the pictures moves them, not the sound.
        Row{"FirstFilePicturesLater", 2, {}, {}, {}, {}, Measured::SourceSound, {-0.4, 0.0}, {400}},
        Row{"SecondFilePicturesLater", 2, {}, {}, {}, {}, Measured::SourceSound, {0.0, -0.4}, {0, 400}},
        // A sound file longer than its video, or one a delay moves past it, plays to its end
        // while the last picture holds.
        Row{"LongSoundFileBeside", 1, {}, {}, {0}, {}, Measured::FileSound, {0.0}, {}, "", 4},
        Row{"SoundFilePastTheFileEnd", 2, {}, {}, {1500, 0}, {}, Measured::FileSound, {1.5, 0.0}},
        // A subtitle a delay moves past its file's pictures shows over the next file's.
        Row{"SubtitlePastTheFileEnd", 2, {}, {2500, 0}, {}, {}, Measured::SubPictures, {2.5, 0.0}},
        Row{"SubtitleFilePastTheFileEnd", 2, {}, {}, {}, {2500, 0}, Measured::SubPictures, {2.5, 0.0}},
        // Each file's subtitles come from where it has them.
        Row{"SubtitlesInsideThenBeside", 2, {}, {}, {}, {}, Measured::SubPictures, {0.0, 0.0}, {}, "is"},
        Row{"SubtitlesBesideThenInside", 2, {}, {}, {}, {}, Measured::SubPictures, {0.0, 0.0}, {}, "si"},
        // A subtitle moved partly before the title's start shows from there.
        Row{"SubtitleBeforeTheTitleStart",
            2,
            {},
            {},
            {},
            {-1200, 0},
            Measured::SubPictures,
            {-0.8, 0.0},
            {},
            "",
            2,
            1},
        // A file whose sound a delay moves earlier starts after the sound of the one before
        // has played: none of its own is lost, whatever stream is moved earlier.
        Row{"EarlierSoundAfterLaterSound",
            2,
            {430, -390},
            {},
            {},
            {},
            Measured::SourceSound,
            {0.43, -0.39},
            {},
            "",
            2,
            0,
            40},
        Row{"EarlierSoundFileAfterLaterOne", 2, {}, {}, {420, -790}, {}, Measured::FileSound, {0.42, -0.79}},
        // Every stream of a file moves with its pictures, by the same whole frames.
        Row{"SoundFileBesideEarlierSound", 1, {}, {}, {-500}, {}, Measured::FileSound, {-0.5}},
        Row{"SubtitleFileBesideEarlierSound",
            2,
            {0, -350},
            {},
            {},
            {0, 600},
            Measured::SubPictures,
            {0.0, 0.6}},
        // A subtitle a delay moves past the title's last picture is left out; one that starts
        // before it ends with it.
        Row{"SubtitlePastTheTitleEnd", 2, {}, {0, 1300}, {}, {}, Measured::SubPictures, {0.0, kLeftOut}},
        Row{"SubtitleFileOverTheTitleEnd", 2, {}, {}, {}, {0, 900}, Measured::SubPictures, {0.0, 0.9}},
        Row{"SubtitleOverTheTitleEndBesideEarlierSound",
            2,
            {0, -350},
            {0, 1000},
            {},
            {},
            Measured::SubPictures,
            {0.0, 1.0}},
        // Each file keeps its own pictures whatever the rate of the files before it: a film,
        // then video at the disc's rate and at PAL's, on an NTSC disc.
        Row{.name = "FilmThenVideoRatesOnNtsc",
            .files = 3,
            .measured = Measured::SourceSound,
            .want = {0.0, 0.0, 0.0},
            .rates = {"24000/1001", "30000/1001", "25"},
            .ntsc = true},
        // Matroska keeps times in milliseconds: a 59.94 fps file on PAL shows its pictures in
        // steady steps of two and three.
        Row{.name = "SixtyFramesMatroskaOnPal",
            .files = 1,
            .measured = Measured::SourceSound,
            .want = {0.0},
            .rates = {"60000/1001"},
            .matroska = true,
            .seconds = 3},
        // Short cues end where their source ends, inside the files and beside them.
        Row{.name = "ShortCuesOnPal",
            .files = 2,
            .measured = Measured::SubPictures,
            .want = {0.0, 0.0},
            .subtitles = "is",
            .rates = {"25", "25"},
            .cueMs = 300},
        Row{.name = "ShortCuesOnNtsc",
            .files = 2,
            .measured = Measured::SubPictures,
            .want = {0.0, 0.0},
            .subtitles = "si",
            .rates = {"30000/1001", "30000/1001"},
            .ntsc = true,
            .cueMs = 300},
        // A sound file beside a video as its sound shares the track with the own sound of the
        // videos before and after it.
        Row{.name = "SoundFileThenOwnSound",
            .files = 2,
            .measured = Measured::SourceSound,
            .want = {0.0, 0.0},
            .lastMarkMs = 800,
            .sound = "fo"},
        Row{.name = "OwnSoundThenSoundFile",
            .files = 2,
            .measured = Measured::SourceSound,
            .want = {0.0, 0.0},
            .lastMarkMs = 800,
            .sound = "of"},
        // A step between files never starts a stream before the title's start or the sound
        // before it has played, nor ends the title before its last sound.
        Row{.name = "OffFrameSoundFileThenEarlierSound",
            .files = 2,
            .audioMs = {0, -390},
            .soundFileMs = {347},
            .measured = Measured::SourceSound,
            .want = {0.347, -0.39},
            .lastMarkMs = 800,
            .sound = "fo"},
        // A sound file as long as its video, whose pictures fill a whole number of the disc's
        // frames less a part of one, plays to its end: its last picture holds until then, in
        // both passes alike.
        RoundedDownSoundFile("RoundedDownSoundFileThenOwnSound", "fo"),
        RoundedDownSoundFile("RoundedDownSoundFileInTwoPasses", "fo", true),
        RoundedDownSoundFile("OwnSoundThenRoundedDownSoundFile", "of"),
        // A sound file plays to its last sample, as a video's own sound does, whatever its
        // coder puts before its sound: its video's last picture holds until it has played,
        // and the next file starts after it.
        EndToneSoundFile("LongerWavFileThenOwnSound", {"25", "25"}, "fo", 250, "wav"),
        EndToneSoundFile("DelayedLongerWavFileThenOwnSound", {"25", "25"}, "fo", 250, "wav", 300),
        EndToneSoundFile("LongerAc3FileThenOwnSound", {"25", "25"}, "fo", 250, "ac3"),
        EndToneSoundFile("DelayedLongerAc3FileThenOwnSound", {"25", "25"}, "fo", 250, "ac3", 300),
        EndToneSoundFile("Mp2FileAsLongInTwoPasses", {"25", "25"}, "fo", 0, "mp2", 0, true),
        EndToneSoundFile("SoundFileAsLongAloneInItsTitle", {"25"}, "f", 0, "wav", 0, false, false, 4),
        EndToneSoundFile("NtscTitleEndingWithPalFileAndWav", {"25", "25"}, "of", 0, "wav", 0, false, true, 4),
        // A film on PAL takes the disc's rate by repeated fields, which end its pictures up to
        // half a field before or after its own rate would: a sound as long as the pictures
        // plays whole before the last picture ends (96 and 600 pictures show 4 and 5 ms less
        // than such a sound), and so does one that ends after the pictures' own frames but
        // before the fields the disc shows (30 pictures: 1.251 s, shown for 1.26 s; 1.254 s of
        // sound).
        EndToneSoundFile("FilmWithSoundAsLongOnPal", {"24000/1001"}, "f", 0, "wav", 0, false, false, 4.004),
        EndToneSoundFile("FilmWithSoundPastItsFramesOnPal", {"24000/1001"}, "f", 4, "wav", 0, false, false,
                         1.25),
        EndToneSoundFile("LongFilmWithSoundAsLongOnPal", {"24000/1001"}, "f", 0, "wav", 0, false, false,
                         25.025),
        // A text track inside a Matroska file whose sound starts before its pictures keeps the
        // place its pictures have: its cue lies where the subtitle file beside the file before
        // puts that file's cue.
        Row{.name = "MatroskaTextTrackAfterItsSound",
            .files = 2,
            .measured = Measured::SubPictures,
            .want = {0.0, 0.0},
            .subtitles = "si",
            .rates = {"25", "25"},
            .cueMs = 300},
        Row{"FirstFilePicturesOffFrame", 2, {}, {}, {}, {}, Measured::SourceSound, {-0.333, 0.0}, {333}},
        Row{"LastFileSoundOffFrame", 2, {0, 347}, {}, {}, {}, Measured::SourceSound, {0.0, 0.347}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv
