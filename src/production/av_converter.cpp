/*
 * Runs a disc build on a worker thread and holds the settings, size totals, timers and log that go
 * with it. Async_create_dvd starts the worker, which applies the priority, calls Build_DVD_sync
 * and turns a standard exception into a failure message and an end event. Other threads steer it
 * through the cancel state and the pause flag, and CheckPoint is where a worker sleeps while
 * paused and learns that it has to stop. The engine log is shared by the whole process, since
 * FFmpeg has a single log callback.
 */
#include "production/av_converter.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "input/ffmpeg_binding.h"
#include "picture/bitmap32.h"
#include "picture/picture_base.h"
#include "platform/file_replace.h"
#include "production/dvd_build.h"
#include "production/menu_builder.h"
#include "production/menu_snapshot.h"
#include "production/menu_still_encoder.h"
#include "production/output_setup.h"
#include "project/disc_room.h"
#include "project/dvd_project.h"
#include "project/image_processing.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>

extern "C" {
#include <libavutil/log.h>
}

namespace qv {

namespace fs = std::filesystem;

namespace {

// Guards engineLog, which FFmpeg may append to from several codec threads at once.
std::mutex engineLogLock;
std::string engineLog;

void engineLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
  if (!fmt) return;
  char line[4096];
  // Set afresh for each message, so every piece is formatted as the start of a line.
  int printPrefix = 1;
  // Formatting uses up a va_list, and vl is still needed for the program's log below.
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  AvConverter::EngineLogAppend(line);
  // The program's log keeps receiving what it would without the engine log.
  FFmpegLogCallback(avcl, level, fmt, vl);
}

std::int64_t nowTicks()
{
  // The steady clock does not jump when the system time is set, so laps cannot come out negative.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

const TImageProcessing* TConversionTitleSet::PictureSettings(std::size_t source) const
{
  // The list may be shorter than the number of sources; a source beyond its end has no settings
  // and gives null.
  return source < picture_settings.size() ? picture_settings[source].get() : nullptr;
}

TStreamDelays TConversionTitleSet::StreamDelays(std::size_t source) const
{
  // A source beyond the end of the list gets default delays.
  return source < stream_delays.size() ? stream_delays[source] : TStreamDelays{};
}

const TTypeSettingList* TConversionTitleSet::TextStyles(std::size_t source) const
{
  return source < text_styles.size() ? text_styles[source].get() : nullptr;
}

// The value is stored even when no worker runs, and the next one applies it at its start. The
// result is true only if a running worker was changed at once.
bool AvConverter::SetRunningPriority(int nice)
{
  ConversionPriority = nice;
  const int tid = FWorkerTid.load();
  return tid != 0 && setpriority(PRIO_PROCESS, id_t(tid), nice) == 0;
}

// ---- the worker ----

class TAv_Conv_thread
{
public:
  static void Execute(AvConverter& cnv)
  {
    // Published before the work starts, so that SetRunningPriority can reach this thread. Linux
    // takes a thread id here and changes that thread alone.
    cnv.FWorkerTid.store(int(::gettid()));
    // An id of 0 means the calling thread. A priority of 0 leaves the inherited one, and a refusal
    // is logged without stopping the conversion.
    if (cnv.ConversionPriority != 0 && setpriority(PRIO_PROCESS, 0, cnv.ConversionPriority) != 0)
      LogAdd(LK_WARNING, "The conversion thread priority could not be changed");
    // An exception that left the thread function would end the whole program.
    try {
      cnv.Build_DVD_sync();
    } catch (const std::exception& e) {
      LogAddFmt(LK_ERROR, "Exception raised in conversion Thread with message \"%s\"",
                {std::string(e.what())});
      if (cnv.FFailure_message.empty()) cnv.FFailure_message = e.what();
      // Clears FConverting, which if left set would make Async_create_dvd refuse later starts.
      cnv.DoConversionEnd();
    }
    // Withdrawn before the thread ends, as the system may give the id to another thread.
    // FThreadRunning goes last because it allows the next start.
    cnv.FWorkerTid.store(0);
    cnv.FThreadRunning = false;
  }
};

bool IConversionStages::BuildMenuVobs(AvConverter&, TAdvanced_menu_encoder& menus)
{
  return menus.BuildVOBS();
}

AvConverter::AvConverter()
    : FInput_TitleSets(std::make_unique<Tinput_titlesets>()),
      FAME(std::make_unique<TAdvanced_menu_encoder>()),
      FBG_Snaps(std::make_unique<TMenu_Customizers>(
          nullptr, [](Collection* c) { return std::make_unique<TChapter_customizer>(c); }))
{
  // Domains without menus get a still picture from the still encoder.
  FIFO_Builder.PlaceholderEncoder = [](tmux_titleset& ts, const Bitmap32& picture, const std::string& vob) {
    TQelPictureBase image;
    image.MapBitmap32(const_cast<Bitmap32*>(&picture));
    bool built = false;
    {
      // The inner scope destroys the encoder before ReturnFreedMemory runs, so that its memory is
      // already released by then.
      TStill_Encoder encoder;
      built = encoder.BuildStillVobu(vob, &image, ts, PFMT_BGRA32, picture.Height(), picture.Width());
    }
    // One per title set: what each encoder leaves must not pile up over a disc of many.
    ReturnFreedMemory();
    return built;
  };
}

AvConverter::~AvConverter()
{
  // Cancel also wakes a paused worker, without which Wait could block forever. The thread has to
  // be joined here, since destroying a joinable std::thread ends the program.
  Cancel();
  Wait();
  if (FLog_Engine_Messages) RestoreFFmpegLogCallback();
  // The snapshot writers point into the project copy.
  titlesets.clear();
}

void AvConverter::Clear()
{
  FIFO_Builder.Clear();
  FAME->Clear();
  FBG_Snaps->Clear();
  // The writers point into the project copy: they go first.
  titlesets.clear();
  FInput_TitleSets->ClearProject();
  Title_Menu_Duration = 0;
  // With no current title set, Setvideo_bit_rate counts audio and sub-pictures as 0.
  Fcurrent_ts = nullptr;
  Fcurrent_index = -1;
  FOutputFolders.clear();
  FWorkingFolder.reset();
}

void AvConverter::Async_create_dvd()
{
  if (FConverting || FThreadRunning) return;
  // A worker that has finished stays joinable until joined, and assigning over a joinable
  // std::thread ends the program.
  if (ThreadConv.joinable()) ThreadConv.join();
  // Set before the thread exists, so that a second call is refused even if the worker has not
  // begun to run.
  FThreadRunning = true;
  ThreadConv = std::thread([this] { TAv_Conv_thread::Execute(*this); });
}

void AvConverter::Wait()
{
  // The worker may get here itself, for example from an event handler, and a thread cannot join
  // itself.
  if (ThreadConv.joinable() && ThreadConv.get_id() != std::this_thread::get_id()) ThreadConv.join();
}

void AvConverter::Cancel()
{
  // The state is set before the pause is lifted, so a woken worker finds the cancel in CheckPoint
  // and does not carry on. Setting the state alone would not wake it.
  SetCancel_state(CANCEL_USER);
  FAME->Cancel();
  SetPaused(false);
}

void AvConverter::Fail()
{
  // Only an untouched state becomes a failure: a cancel by the user that came first stays a
  // cancel.
  auto expected = CANCEL_NONE;
  Fcancel_State.compare_exchange_strong(expected, CANCEL_FAILURE);
}

void AvConverter::Fail(const std::string& message)
{
  LogAddText(LK_ERROR, message);
  // The first message is kept, as later ones are often only consequences of it; all of them reach
  // the log.
  if (FFailure_message.empty()) FFailure_message = message;
  Fail();
}

void AvConverter::SetPaused(bool v)
{
  {
    // Changed under the lock, so that the change cannot fall between a worker's test of the flag
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard lock(FPauseLock);
    FPaused = v;
  }
  if (!v) FPauseWake.notify_all();
}

// Blocks while paused and returns true when the work has to stop, for a user's cancel and a
// failure alike.
bool AvConverter::CheckPoint()
{
  std::unique_lock lock(FPauseLock);
  // A cancel also lifts the pause, so a paused worker wakes to stop.
  FPauseWake.wait(lock, [this] { return !FPaused || Fcancel_State.load() != CANCEL_NONE; });
  return Fcancel_State.load() != CANCEL_NONE;
}

// ---- settings ----

void AvConverter::SetWorking_folder(const std::string& v)
{
  FWorking_folder = v;
  // Paths are built by plain joining: "/tmp/work" becomes "/tmp/work/" and then
  // "/tmp/work/VIDEO_TS". An empty folder stays empty and gives relative paths.
  if (!FWorking_folder.empty() && FWorking_folder.back() != '/') FWorking_folder += '/';
  FOutputFolders.clear();
  FWorkingFolder.reset();
  for (auto& t : titlesets)
    SetSnapFolder(t.video_snaps.get(), t.audio_snaps.get(), FWorking_folder + "MENU_SNAPS");
  FAME->Path = FWorking_folder + "VIDEO_TS";
  FIFO_Builder.IFO_Path = FAME->Path;
}

void AvConverter::SetLog_Engine_Messages(bool v)
{
  // Switching on starts with an empty log; switching off keeps the collected text, so it can still
  // be saved.
  FLog_Engine_Messages = v;
  if (v) {
    ResetEngineLog();
    av_log_set_callback(engineLogCallback);
  } else {
    RestoreFFmpegLogCallback();
  }
}

TDecoderThreadRule AvConverter::DecoderThreads(const TImageProcessing* settings) const
{
  TDecoderThreadRule rule;
  rule.min_slice = min_dec_slice;
  rule.mpeg2 = allow_mt_mpeg2dec;
  rule.limit = CodecThreadLimit(settings);
  return rule;
}

int AvConverter::EncoderThreads(const TImageProcessing* settings) const
{
  return EncoderThreadCount(MaxThreadCount(), CodecThreadLimit(settings));
}

std::int64_t AvConverter::estimated_audio_size() const
{
  std::int64_t n = 0;
  for (auto& t : titlesets)
    n += t.output_audio_size;
  return n;
}

std::int64_t AvConverter::physical_file_size() const
{
  std::int64_t n = 0;
  for (auto& t : titlesets)
    n += t.physical_size;
  return n;
}

std::int64_t AvConverter::logical_file_size() const
{
  std::int64_t n = 0;
  for (auto& t : titlesets)
    n += t.logical_size;
  return n;
}

std::int64_t AvConverter::size_left_for_video() const
{
  // Originals put on the disc come off its size first: a project size of 4000 with 1000 of
  // originals leaves 3000 to share between video, audio and sub-pictures.
  const std::int64_t original = Include_original_in_project ? logical_file_size() : 0;
  return VideoBytesLeft(project_size - original, estimated_audio_size() + estimated_stt_size());
}

std::int64_t AvConverter::Total_Duration(bool includingMenu) const
{
  std::int64_t n = 0;
  for (auto& t : titlesets)
    n += t.duration;
  return includingMenu ? n + Title_Menu_Duration : n;
}

TVideoEncoderOptions AvConverter::DefaultVideoOptions()
{
  TVideoEncoderOptions o;
  o.video_rc_max_rate = o.video_bit_rate_tolerance = MaxRate;
  o.set_video_qmin(1);
  return o;
}

namespace {
// A plain cast would wrap: 3000000000 would become negative, where clamping gives 2147483647.
int clampRate(std::int64_t v)
{
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

void AvConverter::Setvideo_rc_max_rate(std::int64_t v)
{
  Fvideo.set_video_rc_max_rate(clampRate(v));
}

void AvConverter::Setvideo_rc_min_rate(std::int64_t v)
{
  Fvideo.set_video_rc_min_rate(clampRate(v));
}

void AvConverter::Setvideo_bit_rate(std::int64_t v)
{
  // Sub-pictures share the multiplex with the video just as audio does.
  Fvideo.set_video_bit_rate(v, Fcurrent_ts ? Fcurrent_ts->output_audio_bitrate : 0,
                            Fcurrent_ts ? Fcurrent_ts->output_stt_bitrate : 0);
}

void AvConverter::Setvideo_qmin(std::int32_t v)
{
  Fvideo.set_video_qmin(v);
}

// ---- timers ----

void AvConverter::chrono_reset()
{
  std::lock_guard lock(fchrono_cs);
  Fchrono_total.fill(0);
  // Running laps are dropped too, so a chrono_stop that follows without a new start adds nothing.
  Fchrono_lap.fill(0);
}

void AvConverter::chrono_start(EAtomicOperation aop)
{
  std::lock_guard lock(fchrono_cs);
  auto& lap = Fchrono_lap[std::size_t(aop)];
  // Zero means no lap is running. A second start keeps the first time: starts at 100 and 150 and a
  // stop at 300 add 200.
  if (lap == 0) lap = nowTicks();
}

void AvConverter::chrono_stop(EAtomicOperation aop)
{
  std::lock_guard lock(fchrono_cs);
  auto& lap = Fchrono_lap[std::size_t(aop)];
  if (lap != 0) {
    Fchrono_total[std::size_t(aop)] += nowTicks() - lap;
    lap = 0;
  }
}

std::string AvConverter::chrono_report() const
{
  std::array<std::int64_t, AOP_COUNT> t;
  {
    // Copied under the lock, so that the formatting does not hold up the timers. Laps still
    // running are not included.
    std::lock_guard lock(fchrono_cs);
    t = Fchrono_total;
  }
  long double total = 0;
  for (auto v : t)
    total += v;
  // Nothing was timed, and the shares below would divide by zero.
  if (total == 0) return {};
  // Shares are of the summed operation times, not of elapsed time: 1 s of demuxing and 3 s of
  // video encoding give 25% and 75%.
  auto pc = [&](std::initializer_list<EAtomicOperation> ops) {
    long double s = 0;
    for (auto o : ops)
      s += t[std::size_t(o)];
    return static_cast<double>(100.0L * s / total);
  };
  return SafeFormat(
      LocalisedText(
          "Demux:%.1f%%, decode %.1f%% (V:%.1f%% A:%.1f%% S:%.1f%%), process %.1f%% (V:%.1f%% A:%.1f%% "
          "S:%.1f%%), encode %.1f%% (V:%.1f%% A:%.1f%% S:%.1f%%), mux:%.1f%%"),
      {pc({AOP_DEMUX}), pc({AOP_DECODE_VIDEO, AOP_DECODE_AUDIO, AOP_DECODE_SUBTITLE}), pc({AOP_DECODE_VIDEO}),
       pc({AOP_DECODE_AUDIO}), pc({AOP_DECODE_SUBTITLE}),
       pc({AOP_PROCESS_VIDEO, AOP_PROCESS_AUDIO, AOP_PROCESS_SUBTITLE}), pc({AOP_PROCESS_VIDEO}),
       pc({AOP_PROCESS_AUDIO}), pc({AOP_PROCESS_SUBTITLE}),
       pc({AOP_ENCODE_VIDEO, AOP_ENCODE_AUDIO, AOP_ENCODE_SUBTITLE}), pc({AOP_ENCODE_VIDEO}),
       pc({AOP_ENCODE_AUDIO}), pc({AOP_ENCODE_SUBTITLE}), pc({AOP_MUX})});
}

// ---- events ----

void AvConverter::notify(const Notify& event)
{
  if (event) event(*this);
}

void AvConverter::DoConversionStart()
{
  FConverting = true;
  notify(OnConversionStart);
}

void AvConverter::DoConversionEnd()
{
  // Cleared before the handler runs, so the handler sees the conversion as over. On the worker
  // thread FThreadRunning is still set, so Async_create_dvd called from the handler does nothing.
  FConverting = false;
  notify(OnConversionEnd);
}

void AvConverter::DoConvertionProgress(std::int64_t fileProgress)
{
  // Each of two passes fills half of the file's share: with a size of 1000 and progress 400, pass
  // 1 reports 200, pass 2 reports 700 and any other pass number 400.
  switch (FPass_number) {
  case 1:
    FCurrent_input_file_progress = fileProgress / 2;
    break;
  case 2:
    FCurrent_input_file_progress = (fileProgress + FCurrent_input_file_size) / 2;
    break;
  default:
    FCurrent_input_file_progress = fileProgress;
    break;
  }
  if (OnConvertionProgress)
    OnConvertionProgress(*this, FCurrent_Input_file_start + FCurrent_input_file_progress,
                         FCurrent_input_file_size, cnv_total_file_size);
}

void AvConverter::DoQStatsInit(AVCodecContext* encoder)
{
  if (OnQStatsInit) OnQStatsInit(*this, encoder);
}

void AvConverter::DoQStats(AVCodecContext* encoder, int size)
{
  if (OnQStats) OnQStats(*this, encoder, size);
}

void AvConverter::DoQStatsDone(AVCodecContext* encoder)
{
  if (OnQStatsDone) OnQStatsDone(*this, encoder);
}

// ---- engine log ----

void AvConverter::EngineLogAppend(const char* message)
{
  if (!message) return;
  // At most 4096 bytes are read and kept, even if the text has no terminator within them.
  std::size_t n = strnlen(message, 4096);
  if (n == 0) return;
  std::lock_guard lock(engineLogLock);
  engineLog.append(message, n);
}

void AvConverter::ResetEngineLog()
{
  std::lock_guard lock(engineLogLock);
  engineLog.clear();
  // clear() alone would keep the memory of a long log.
  engineLog.shrink_to_fit();
}

bool AvConverter::SaveEngineLog(const std::string& file)
{
  try {
    std::lock_guard lock(engineLogLock);
    // An earlier run's log is never removed first: this run's, empty or not, takes its name in
    // one step. With nothing logged and nothing there, no file is made.
    struct stat there
    {
    };
    // lstat does not follow links, so a link whose target is gone still counts as something there
    // and is replaced.
    if (engineLog.empty() && ::lstat(file.c_str(), &there) != 0) return true;
    // The lock is held until the file is written, so messages logged meanwhile wait and land in
    // memory only.
    return ReplaceFileContent(file, engineLog, 0644);
  } catch (...) {
    return false;
  }
}

} // namespace qv
