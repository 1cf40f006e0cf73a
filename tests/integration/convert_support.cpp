/*
 * Makes test sources with ffmpeg, runs whole conversions on them and measures the discs that come
 * out. A test typically makes a clip, wraps it in a title set, passes that to Convert and reads
 * the VOB back through FindOnsets, whose flash and beep times the offset checks then compare.
 * Sources lie in one media folder per build and are reused by name, so a name has to stand for one
 * fixed content.
 */
#include "convert_support.h"

#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "production/transcode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv::test {

namespace fs = std::filesystem;

// An empty result can mean failure or a command that printed nothing; only status tells the two
// apart. Output printed before a failure is dropped.
std::string Shell(const std::string& command, int* status)
{
  int rc = 0;
  std::string out = RunCommand(command, &rc);
  if (status) *status = rc;
  return rc == 0 ? out : std::string();
}

std::string MediaDir()
{
  std::string dir = std::string(QV_TEST_BUILD_DIR) + "/integration_media";
  fs::create_directories(dir);
  return dir;
}

// Every call empties the folder again, so a second call with the same prefix in one process
// removes what was put there since the first.
std::string ProcessScratch(const std::string& prefix)
{
  const fs::path d = fs::path(MediaDir()) / (prefix + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(d, ec);
  fs::create_directories(d / "run");
  fs::permissions(d / "run", fs::perms::owner_all);
  return d.string();
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
  return MakeMediaFile(MediaDir(), name, args);
}

Conversion Convert(const std::string& name, std::vector<TConversionTitleSet> titlesets,
                   const std::function<void(AvConverter&)>& setup)
{
  Conversion c;
  c.work = TestFolder("out_" + name).string();
  fs::remove_all(c.work);
  AvConverter cnv;
  TTranscodeStages stages;
  cnv.titlesets = std::move(titlesets);
  cnv.stages = &stages;
  cnv.SetWorking_folder(c.work);
  cnv.OnConversionStart = [&](AvConverter&) { ++c.starts; };
  cnv.OnConversionEnd = [&](AvConverter&) { ++c.ends; };
  // The setup runs last before the build, so it finds the title sets and the working folder in
  // place and can replace the callbacks set above.
  if (setup) setup(cnv);
  c.ok = cnv.Build_DVD_sync();
  c.state = cnv.Cancel_state();
  return c;
}

TConversionTitleSet TitleSetOf(const std::string& file, double seconds, bool pal, bool wide)
{
  TConversionTitleSet t;
  t.name = fs::path(file).filename().string();
  t.files = {file};
  t.duration = static_cast<std::int64_t>(seconds * 1e6);
  t.pal = pal;
  t.wide = wide;
  // A missing file counts as size 0 instead of throwing, which lets a test convert a source that
  // does not exist.
  t.physical_size = fs::exists(file) ? static_cast<std::int64_t>(fs::file_size(file)) : 0;
  return t;
}

namespace {

void collect(void* priv, dvd_logger_level_t level, const char* fmt, va_list args)
{
  if (level > DVD_LOGGER_LEVEL_WARN) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, args);
  static_cast<std::vector<std::string>*>(priv)->push_back(line);
}

} // namespace

// The logger writes into messages through a pointer, so the vector has to outlive the reader. IFO
// 0 is the disc's own VIDEO_TS.IFO, so one title set means two files to open.
std::vector<std::string> DvdreadWarnings(const std::string& videoTs, int titleSets)
{
  std::vector<std::string> messages;
  dvd_logger_cb cb{collect};
  dvd_reader_t* dvd = DVDOpen2(&messages, &cb, videoTs.c_str());
  if (!dvd) return {"open failed"};
  // Opening a folder looks for the drive it is mounted from; that is not about the files.
  messages.clear();
  for (int i = 0; i <= titleSets; ++i) {
    ifo_handle_t* ifo = ifoOpen(dvd, i);
    if (!ifo)
      messages.push_back("open failed: IFO " + std::to_string(i));
    else
      ifoClose(ifo);
  }
  DVDClose(dvd);
  return messages;
}

std::string ProbeVideo(const std::string& file)
{
  return Shell(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,avg_frame_rate,has_b_frames "
      "-of "
      "default=noprint_wrappers=1 '" +
      file + "'");
}

namespace {

// First channel's sample i of a decoded frame, full scale 1.0.
double SampleOf(const AVFrame& f, int i)
{
  // Interleaved formats store the channels in turn, so the first channel's sample i lies at i *
  // ch: sample 3 of stereo is element 6. Planar formats keep each channel in its own plane and
  // need only i.
  const int ch = f.ch_layout.nb_channels;
  switch (f.format) {
  case AV_SAMPLE_FMT_FLTP:
    return reinterpret_cast<const float*>(f.extended_data[0])[i];
  case AV_SAMPLE_FMT_FLT:
    return reinterpret_cast<const float*>(f.data[0])[i * ch];
  case AV_SAMPLE_FMT_S16P:
    return reinterpret_cast<const std::int16_t*>(f.extended_data[0])[i] / 32768.0;
  case AV_SAMPLE_FMT_S16:
    return reinterpret_cast<const std::int16_t*>(f.data[0])[i * ch] / 32768.0;
  case AV_SAMPLE_FMT_S32P:
    return reinterpret_cast<const std::int32_t*>(f.extended_data[0])[i] / 2147483648.0;
  case AV_SAMPLE_FMT_S32:
    return reinterpret_cast<const std::int32_t*>(f.data[0])[i * ch] / 2147483648.0;
  default:
    ADD_FAILURE() << "sample format " << f.format;
    return 0;
  }
}

} // namespace

Onsets FindOnsets(const std::string& file, AVCodecID audioCodec)
{
  Onsets o;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return o;
  // The probing limits are raised to 50 MiB and 20 seconds before the stream search, which is what
  // reads them.
  fmt->probesize = 50 << 20;
  fmt->max_analyze_duration = 20 * AV_TIME_BASE;
  avformat_find_stream_info(fmt, nullptr);
  int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // With a codec given there is no falling back to the best stream: a stays -1 until the loop
  // finds a match, and the last match wins.
  int a =
      audioCodec == AV_CODEC_ID_NONE ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
  for (unsigned s = 0; s < fmt->nb_streams && audioCodec != AV_CODEC_ID_NONE; ++s)
    if (fmt->streams[s]->codecpar->codec_id == audioCodec) a = int(s);
  EXPECT_GE(a, 0) << "no " << avcodec_get_name(audioCodec) << " stream in " << file;
  std::map<int, AVCodecContext*> dec;
  for (int s : {v, a}) {
    if (s < 0) continue;
    const AVCodec* c = avcodec_find_decoder(fmt->streams[s]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(ctx, fmt->streams[s]->codecpar);
    avcodec_open2(ctx, c, nullptr);
    dec[s] = ctx;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  // These states outlive a single frame, so a flash over several pictures or a beep across audio
  // frames gives one onset.
  bool lit = false, loud = false, seen_picture = false;
  int quiet = 0;
  double lastLoud = 0;
  auto drain = [&](int s) {
    const AVRational tb = fmt->streams[s]->time_base;
    while (avcodec_receive_frame(dec[s], f) >= 0) {
      const double t = double(f->best_effort_timestamp) * av_q2d(tb);
      if (s == v) {
        if (!seen_picture) o.first_picture = t;
        seen_picture = true;
        double sum = 0;
        for (int y = 0; y < f->height; y += 8)
          sum += f->data[0][std::ptrdiff_t(y) * f->linesize[0] + f->width / 2];
        // The mean brightness of the middle column, taken every eighth row, decides. The divisor
        // rounds up to the rows really read: 360 lines give 45, from row 0 to row 352.
        const bool now = sum / ((f->height + 7) / 8) > 128;
        if (now && !lit) o.flashes.push_back(t);
        lit = now;
      } else {
        for (int i = 0; i < f->nb_samples; ++i) {
          const bool now = std::fabs(SampleOf(*f, i)) > 0.05;
          if (now && !loud) o.beeps.push_back(t + double(i) / f->sample_rate);
          if (now) loud = true, lastLoud = t + double(i + 1) / f->sample_rate;
          // Silence of 10 ms ends a beep.
          quiet = now ? 0 : quiet + 1;
          // At 48 kHz this takes more than 480 quiet samples in a row, so the sine's zero
          // crossings do not split a beep. The end noted is the last loud sample's, not the moment
          // the silence was long enough.
          if (quiet > f->sample_rate / 100 && loud) loud = false, o.beep_ends.push_back(lastLoud);
        }
      }
      av_frame_unref(f);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (dec.count(pkt->stream_index) && avcodec_send_packet(dec[pkt->stream_index], pkt) >= 0)
      drain(pkt->stream_index);
    av_packet_unref(pkt);
  }
  // A beep still sounding at the end of the file gets its end here, which keeps beep_ends as long
  // as beeps.
  if (loud) o.beep_ends.push_back(lastLoud);
  av_packet_free(&pkt);
  av_frame_free(&f);
  for (auto& [s, c] : dec)
    avcodec_free_context(&c);
  avformat_close_input(&fmt);
  return o;
}

// Flash and beep both fill the first 0.04 s of each second: one picture at 25 a second, or 1920
// samples at 48 kHz. The commas inside the expressions are escaped because a bare comma would
// separate filters.
std::string FlashBeepInputs(int rate)
{
  return "-f lavfi -i "
         "color=c=black:size=640x360:rate=25,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
         "-f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=" +
         std::to_string(rate);
}

std::string FlashBeepSource(int rate)
{
  return MakeMedia("flash_beep_" + std::to_string(rate) + ".mp4",
                   FlashBeepInputs(rate) +
                       " -t 8 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

// Each -t stands before its own -i and so limits that input alone, which lets picture and sound
// differ in length.
std::string FlashBeepClip(const std::string& name, const std::string& videoSeconds,
                          const std::string& audioSeconds)
{
  return MakeMedia(name, "-f lavfi -t " + videoSeconds +
                             " -i color=c=black:size=640x360:rate=25,drawbox=c=white:t=fill:"
                             "enable='lt(mod(t\\,1)\\,0.04)' -f lavfi -t " +
                             audioSeconds +
                             " -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=44100 "
                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

TConversionTitleSet FlashBeepSequence(const std::string& name, const std::string& videoSeconds,
                                      const std::string& audioSeconds)
{
  const std::string first = FlashBeepClip(name, videoSeconds, audioSeconds);
  const std::string second = FlashBeepClip("flash_beep_5s.mp4", "5", "5");
  // Nine seconds is fixed, so the longer of the first clip's two lengths has to be four: 4 and
  // 3.5, or 2 and 4, plus the second clip's five.
  auto ts = TitleSetOf(first, 9);
  ts.files.push_back(second);
  ts.sources = {{first}, {second}};
  ts.physical_size += fs::exists(second) ? static_cast<std::int64_t>(fs::file_size(second)) : 0;
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  return ts;
}

std::string JoinedFile(const std::string& name, const std::vector<std::string>& parts)
{
  const fs::path joined = fs::path(MediaDir()) / name;
  if (!fs::exists(joined)) {
    const fs::path tmp = joined.string() + ".tmp" + std::to_string(getpid());
    {
      std::ofstream out(tmp, std::ios::binary);
      for (const auto& part : parts) {
        std::ifstream in(part, std::ios::binary);
        out << in.rdbuf();
      }
    }
    fs::rename(tmp, joined);
  }
  return joined.string();
}

double NearestBeepOffset(const Onsets& o, double at)
{
  // Without beeps this huge start value is returned and fails any sensible tolerance. A beep at
  // 2.03 for a moment at 2.00 gives 0.03; an earlier beep gives a negative offset.
  double offset = 1e9;
  for (double beep : o.beeps)
    if (std::fabs(beep - at) < std::fabs(offset)) offset = beep - at;
  return offset;
}

void ExpectBeepsFollowFlashes(const Onsets& o, double delay, double from, const char* what)
{
  ASSERT_GE(o.flashes.size(), 7u) << what;
  ASSERT_GE(o.beeps.size(), 6u) << what;
  int checked = 0;
  for (double flash : o.flashes) {
    // The start is counted from the first flash, not from the file's zero; the 0.02 s slack, half
    // a PAL frame, keeps a flash that lands slightly early.
    if (flash - o.flashes.front() < from - 0.02) continue;
    const double off = NearestBeepOffset(o, flash + delay);
    // A source's first picture that comes after its sound starts is held from the title's
    // start, so that none of the sound is lost: its flash shows up to two frames early.
    const bool held = std::fabs(flash - o.first_picture) < 1e-6;
    // A held flash shows early, so its beep may come from 0.040 s before to 0.120 s after the
    // expected moment; other flashes get 0.040 s either way.
    EXPECT_LT(held ? std::fabs(off - 0.040) : std::fabs(off), held ? 0.080 : 0.040)
        << what << ": flash at " << flash;
    ++checked;
  }
  // Without this, a start set too late would pass with hardly a flash checked.
  EXPECT_GE(checked, 5) << what;
}

namespace {

std::map<std::string, std::string> DiscFiles(const std::string& videoTs)
{
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(videoTs)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

} // namespace

void ExpectSameDiscFiles(const std::string& wantVideoTs, const std::string& gotVideoTs)
{
  const auto want = DiscFiles(wantVideoTs);
  const auto got = DiscFiles(gotVideoTs);
  ASSERT_FALSE(want.empty()) << wantVideoTs;
  // Equal counts, together with every wanted name being found below, prove that neither folder has
  // a file the other lacks.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    if (it->second == bytes) continue;
    std::size_t at = 0;
    // When one file is just the beginning of the other, the search stops at the shorter one's
    // size, and that is the byte reported.
    while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at])
      ++at;
    ADD_FAILURE() << name << " differs from byte " << at << " (sizes " << bytes.size() << " and "
                  << it->second.size() << ")";
  }
}

} // namespace qv::test
