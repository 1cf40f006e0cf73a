#pragma once
// The conversion driver: owns what a DVD build needs besides the project, runs one whole
// build on a worker thread of its own, and reports through its events.
#include "audio/audio_format.h"
#include "input/ffmpeg_binding.h"
#include "platform/folder_handle.h"
#include "production/encoder_options.h"
#include "production/ifo_builder.h"
#include "subtitles/subtitle_usage.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;

namespace qv {

class TAdvanced_menu_encoder;
class TFFMpeg_encoder;
class TImageProcessing;
class TMenu_Customizers;
class TMenu_Scene;
class TTypeSettingList;
class TVideo_Snap_writers;
class Taudio_snap_writers;
class Tinput_titlesets;
class IPreviewPostBox;

enum ECancellation_State : int
{
  CANCEL_NONE,
  CANCEL_USER,
  CANCEL_FAILURE
};

enum EAtomicOperation : int
{
  AOP_DEMUX,
  AOP_MUX,
  AOP_DECODE_VIDEO,
  AOP_DECODE_AUDIO,
  AOP_DECODE_SUBTITLE,
  AOP_ENCODE_VIDEO,
  AOP_ENCODE_AUDIO,
  AOP_ENCODE_SUBTITLE,
  AOP_PROCESS_VIDEO,
  AOP_PROCESS_AUDIO,
  AOP_PROCESS_SUBTITLE,
  AOP_COUNT
};

// The user's delays of the streams of one file, microseconds (later when positive), by the
// stream's index in the file; a stream not listed has none. A file's sound and sub-pictures
// play that much later (earlier) than its pictures; each file of a title set keeps its own.
using TStreamDelays = std::map<int, std::int64_t>;

// An audio file played beside one source of a title set (an extra sound track).
struct TAudioFilePart
{
  std::string file;
  int file_stream = 0;    // the stream of that file
  int source = 0;         // the source, in play order, whose time line the file follows
  std::int64_t delay = 0; // the user's delay of the file's stream, microseconds
};

// One DVD audio track of a title set and the source audio stream it comes from.
struct TConversionAudio
{
  AVCodecID codec = AV_CODEC_ID_AC3;
  int channels = 2;
  int bit_rate = 192000;
  std::string language;   // two letters, empty when unknown
  int source_audio = 0;   // the n-th audio stream of the source
  int source_stream = -1; // or the source's stream index itself, when known
  bool copy = false;      // the source's frames are stored as they are, not encoded again
  int audio_boost = 0;    // the track's level boost, 0 none
  // The user's choice of format, for the log.
  e_audio_format audio_format = af_automatic;
  bool no_dts = false;
  // Audio files beside the sources. A track without files takes the same audio stream of
  // every source; a track with files plays, while a source without one plays, that source's
  // same stream when sources_too is set, else silence.
  std::vector<TAudioFilePart> files{};
  bool sources_too = false;

  // The file played beside a source; null when there is none.
  std::optional<TAudioFilePart> FileFor(int source) const;
};

// A subtitle file played beside one source of a title set.
struct TSubtitleFilePart
{
  std::string file;
  int file_stream = 0;    // the stream of that file
  int source = 0;         // the source, in play order, whose time line the file follows
  std::int64_t delay = 0; // the user's delay of the file's stream, microseconds
  // The text styles the project gives the file (the user's and those edited for it); null:
  // the file's own.
  std::shared_ptr<const TTypeSettingList> styles{};
};

// One DVD sub-picture stream of a title set and where its pictures come from: a subtitle
// stream of the video source, or a subtitle file played beside it.
struct TConversionSubtitle
{
  std::string language; // two letters, empty when unknown
  // The displays the stream is shown on; every display unless told otherwise.
  SUBT_USAGE usage = SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_WIDE) |
                     SubtUsage(SUBT_DISPLAY_LETTERBOX) | SubtUsage(SUBT_DISPLAY_PANSCAN);
  int source_subtitle = 0; // the n-th subtitle stream of the video source
  int source_stream = -1;  // or the source's stream index itself, when known
  std::string file;        // a subtitle file (.srt, .ssa, .ass, .idx); empty: the video source's
  int file_stream = 0;     // the stream of that file
  int source = 0;          // the source, in play order, whose time line the file follows
  std::int64_t file_delay = 0; // the user's delay of that file's stream, microseconds
  // The text styles the project gives that file; null: the file's own.
  std::shared_ptr<const TTypeSettingList> file_styles;
  bool copy = false;           // DVD sub-pictures of the source stored as they are
  // Subtitle files beside further sources. A track without a file takes the same subtitle
  // stream of every source; a track with files shows, while a source without one plays, that
  // source's same stream when sources_too is set, else nothing.
  std::vector<TSubtitleFilePart> later_files;
  bool sources_too = false;

  // The file played beside a source; null when there is none.
  std::optional<TSubtitleFilePart> FileFor(int source) const;
};

// What a build needs to know of one title set of the project.
struct TConversionTitleSet
{
  std::string name;
  std::int64_t duration = 0;      // microseconds, with the estimate of its menus once prepared
  std::int64_t physical_size = 0; // bytes of its input files
  std::int64_t logical_size = 0;
  std::int64_t output_audio_size = 0;
  std::int64_t output_audio_bitrate = 0;
  std::int64_t output_stt_bitrate = 0;
  int pass_count = 1;
  bool pal = true;
  bool wide = false;
  int default_audio = 0; // 1-based, 0 none
  int default_subtitle = 0;
  EOutputResolutionMode resolution = ORM_FULL_D1;
  double source_frame_rate = 25; // of the first video source
  // Of each source in play order (0: not known); empty when only the first one's is.
  std::vector<double> source_frame_rates;
  std::vector<std::string> files;
  // The sources in play order, each with its parts (the parts of one source form one stream);
  // they play one after another on one time line. Empty: files is the only source.
  std::vector<std::vector<std::string>> sources;
  // The picture settings of each source's video stream, in play order (crop, pad, scaler,
  // deinterlacing, pad colour, threads). A source without any is fitted automatically.
  std::vector<std::shared_ptr<const TImageProcessing>> picture_settings;
  // The delays of each source's streams, in play order (none listed: no delays).
  std::vector<TStreamDelays> stream_delays;
  // The text styles the project gives each source's subtitle tracks, in play order (null: the
  // source's own).
  std::vector<std::shared_ptr<const TTypeSettingList>> text_styles;
  std::vector<TConversionAudio> audio;
  std::vector<TConversionSubtitle> subtitles; // DVD sub-picture streams 0x20 + i, at most 32
  std::vector<std::int64_t> chapters;         // microseconds
  // Stretches of the output the menus will show, recorded in the final pass.
  std::shared_ptr<TVideo_Snap_writers> video_snaps;
  std::shared_ptr<Taudio_snap_writers> audio_snaps;

  // The settings of source i in play order; null when it has none.
  const TImageProcessing* PictureSettings(std::size_t source) const;
  // The delays of source i's streams in play order.
  TStreamDelays StreamDelays(std::size_t source) const;
  // The text styles of source i in play order; null when the project gives none.
  const TTypeSettingList* TextStyles(std::size_t source) const;
};

// How the finished disc plays: its first-play and title navigation follow these.
struct TPlayOptions
{
  bool auto_play = false;         // the first title starts instead of the title menu
  bool loop_playback = false;     // playback starts again after the last title
  bool sequential_play = false;   // the titles play one after another
  bool direct_tt_play = false;    // a title button plays its title, not the title set's root menu
  bool title_menu_return = false; // a title ends in the title menu, not its root menu
};

class AvConverter;

// Why a run stops writing once a folder it holds is no longer at its path, naming the folder.
std::string MovedFolderText(const std::string& folder);

// The stages of one title set that the output set-up, the transcode loop and the menu builder
// carry out. The driver decides when each runs and what follows from its result.
class IConversionStages
{
public:
  virtual ~IConversionStages() = default;
  // Re-opens the title set's inputs; names the first that fails.
  virtual bool ReopenInputs(AvConverter& cnv, int ts, std::string& failedFile) = 0;
  // pass: 0 single, 1 first of two, 2 second of two.
  virtual bool OpenOutput(AvConverter& cnv, int ts, int pass, tmux_titleset& mux) = 0;
  // 0 on success.
  virtual int TranscodeTitle(AvConverter& cnv, int ts, int pass) = 0;
  // Microseconds of output the title set produced.
  virtual std::int64_t GeneratedDuration(AvConverter& cnv, int ts) = 0;
  virtual void CloseInputs(AvConverter& cnv) = 0;
  // Lets go of what the title set's inputs hold (reader, decoders, picture chain, output)
  // while it is not its turn: a disc of many title sets keeps one set of them at a time.
  // ReopenInputs opens them again; what the title set produced stays known.
  virtual void ReleaseInputs(AvConverter& /*cnv*/, int /*ts*/) {}
  // Encodes the scenes the menu builder laid out into its domain's menu VOB; true on success.
  virtual bool BuildMenuVobs(AvConverter& cnv, TAdvanced_menu_encoder& menus);
};

class AvConverter
{
public:
  static constexpr std::int64_t DefaultProjectSize = 4508876800;
  static constexpr std::int32_t MaxRate = 9200000;

  AvConverter();
  ~AvConverter();
  AvConverter(const AvConverter&) = delete;
  AvConverter& operator=(const AvConverter&) = delete;

  void Clear();

  // The build on a worker thread; ignored while a build runs.
  void Async_create_dvd();
  // Waits for the worker to end (the GUI never needs this; scripts and tests do).
  void Wait();
  bool Build_DVD_sync();
  void Cancel();

  // Called by the stages at every packet and frame: waits while paused; true when the build
  // must stop.
  bool CheckPoint();

  // Settings.
  const std::string& Working_folder() const { return FWorking_folder; }
  // Names the DVD folder; nothing is made until the run takes it.
  void SetWorking_folder(const std::string& v);
  // Makes the DVD folder and its VIDEO_TS, AUDIO_TS and MENU_SNAPS folders when missing and
  // holds them open for the run: every file of the build is made through them. The build
  // takes them itself when nobody did. Empty on success, else why they cannot be had.
  std::string TakeOutputFolder();
  // The same from the DVD folder a run already holds, and the working folder it lies in
  // (none when not held): nothing is looked up by path again, and once either of them is no
  // longer at its path the build stops.
  std::string TakeOutputFolder(const TFolderHandle* working, const TFolderHandle& dvd);
  // Empty while the folders taken still sit at their paths; else the message the run ends with.
  std::string OutputFolderMoved() const;
  std::int64_t project_size = DefaultProjectSize;
  bool Include_original_in_project = false;
  bool Pulldown_disable = false;
  bool no_audio_gap_fix = false;
  int min_dec_slice = 0;
  bool allow_mt_mpeg2dec = false;
  bool do_psnr = false;
  // Threads of a source's video decoder and of the MPEG-2 encoder, for the source's picture
  // settings (null: none).
  TDecoderThreadRule DecoderThreads(const TImageProcessing* settings) const;
  int EncoderThreads(const TImageProcessing* settings) const;
  bool Log_Engine_Messages() const { return FLog_Engine_Messages; }
  void SetLog_Engine_Messages(bool v);
  // Niceness of the worker thread (0 normal, positive lower).
  int ConversionPriority = 0;
  // Changes the niceness of the running worker thread (threads it starts later take it
  // too); false when no worker runs or the system refused.
  bool SetRunningPriority(int nice);

  std::vector<TConversionTitleSet> titlesets;
  TPlayOptions play_options;
  // The conversion-side copy of the project: its title sets and how the disc plays. The
  // menus are built from a copy of the project kept here, so the build never reads the
  // project the user goes on editing, and the snapshot writers redirect the copy's
  // customizers, not the user's.
  void SetInput_TitleSets(const Tinput_titlesets& project);
  Tinput_titlesets& Input_TitleSets() { return *FInput_TitleSets; }
  IConversionStages* stages = nullptr;
  // Estimated length of the title menu, microseconds; 0 without a template.
  std::int64_t Title_Menu_Duration = 0;
  TAdvanced_menu_encoder& Menu_Builder() { return *FAME; }
  // The customizers of the title menu: the project's own, with the title sets' backgrounds.
  TMenu_Customizers& BG_Snaps() { return *FBG_Snaps; }

  // Size figures.
  std::int64_t estimated_audio_size() const;
  std::int64_t estimated_stt_size() const { return 0; }
  std::int64_t physical_file_size() const;
  std::int64_t logical_file_size() const;
  std::int64_t size_left_for_video() const;
  std::int64_t Total_Duration(bool includingMenu) const;

  // Rates of the video encoder.
  std::int32_t video_rc_min_rate() const { return Fvideo.video_rc_min_rate; }
  void Setvideo_rc_min_rate(std::int64_t v);
  std::int32_t video_rc_max_rate() const { return Fvideo.video_rc_max_rate; }
  void Setvideo_rc_max_rate(std::int64_t v);
  std::int32_t video_bit_rate() const { return Fvideo.video_bit_rate; }
  // Needs Current_Ts: the ceiling leaves room for its audio and sub-pictures.
  void Setvideo_bit_rate(std::int64_t v);
  std::int32_t video_bit_rate_tolerance() const { return Fvideo.video_bit_rate_tolerance; }
  std::int32_t video_qmin() const { return Fvideo.video_qmin; }
  void Setvideo_qmin(std::int32_t v);
  std::int32_t video_lmin() const { return Fvideo.video_lmin; }
  // The encoder options the rates above belong to; every pass of a title set starts from them.
  const TVideoEncoderOptions& video_options() const { return Fvideo; }

  // Run state.
  bool Converting() const { return FConverting; }
  ECancellation_State Cancel_state() const { return Fcancel_State.load(); }
  void SetCancel_state(ECancellation_State v) { Fcancel_State.store(v); }
  // A failure never overwrites the user's cancel.
  void Fail();
  // A failure with its reason: logged as an error and kept as the build's failure message
  // (the first one of the build), which the status shows.
  void Fail(const std::string& message);
  const std::string& Failure_message() const { return FFailure_message; }
  bool Paused() const { return FPaused; }
  void SetPaused(bool v);
  bool Pulldown_denied() const { return FPulldown_denied; }
  bool max_bitrate_reached() const { return Fmax_bitrate_reached; }
  int Pass_number() const { return FPass_number; }
  const TConversionTitleSet* Current_Ts() const { return Fcurrent_ts; }
  int Current_Ts_Index() const { return Fcurrent_index; }
  TAdvanced_IFO_Builder& IFO_Builder() { return FIFO_Builder; }

  // Stage timers.
  void chrono_reset();
  void chrono_start(EAtomicOperation aop);
  void chrono_stop(EAtomicOperation aop);
  std::string chrono_report() const;

  // Where converted pictures go for the preview; none headless.
  void SetPreviewPostBox(std::shared_ptr<IPreviewPostBox> box) { FPostBox = std::move(box); }
  IPreviewPostBox* PostBox() const { return FPostBox.get(); }

  // Progress of the current title set, in bytes of its inputs.
  void DoConvertionProgress(std::int64_t fileProgress);

  // Events. Every handler runs on the worker's thread, where the event happens: a handler
  // that reaches the program's state stores it in atomics or posts it over.
  using Notify = std::function<void(AvConverter&)>;
  Notify OnConversionStart, OnConversionEnd, OnInputFileChange, OnMenuConversionStart, OnMenuConversionEnd,
      OnFinalizeTitle;
  std::function<void(AvConverter&, std::int64_t progress, std::int64_t current, std::int64_t total)>
      OnConvertionProgress;
  std::function<void(AvConverter&, const std::string&)> OnConvertionDetails;
  // Handed to the menu builder; they run on the worker.
  std::function<void(TAdvanced_menu_encoder&, TMenu_Scene*, std::int64_t progress, std::int64_t total)>
      OnMenuConversionProgress;
  std::function<void(TFFMpeg_encoder&, std::int64_t progress, int current_video_frame, int total_frames,
                     float fps, float video_percent, float audio_percent)>
      OnMenuConversionDetails;
  // The video encoder's quantiser statistics: after it was opened, after each frame (with the
  // frame's size in bytes; on the worker) and after it was drained.
  std::function<void(AvConverter&, AVCodecContext*)> OnQStatsInit, OnQStatsDone;
  std::function<void(AvConverter&, AVCodecContext*, int size)> OnQStats;
  void DoQStatsInit(AVCodecContext* encoder);
  void DoQStats(AVCodecContext* encoder, int size);
  void DoQStatsDone(AVCodecContext* encoder);

  // Library messages captured while Log_Engine_Messages is on.
  static void EngineLogAppend(const char* message);
  static bool SaveEngineLog(const std::string& file);
  static void ResetEngineLog();

private:
  friend class TAv_Conv_thread;
  bool prepare_conversion();
  void notify(const Notify& event);
  void DoConversionStart();
  void DoConversionEnd();
  void DoMenuConversionStart() { notify(OnMenuConversionStart); }
  void DoMenuConversionEnd() { notify(OnMenuConversionEnd); }
  void encodeTitleSets(std::int64_t& generated, int& result, std::int64_t& D, std::int64_t& S, int& encoded);
  bool closeTitleSet(int i, tmux_titleset& mux, std::int64_t& sectorBytes, std::int64_t& made);
  // Sets the rate and the muxer of title set i for D left to encode in S bytes; tells the change.
  tmux_titleset& startTitleSet(int i, const TConversionTitleSet& ts, std::int64_t D, std::int64_t S);
  // False (the run failed, and says which file) when a source of title set i does not open again.
  bool reopenInputs(int i);
  // Encodes title set i in one pass or two; false when an output could not be opened.
  bool encodePasses(int i, const TConversionTitleSet& ts, tmux_titleset& mux, int& result);
  bool prepareMenus();
  bool menusWanted() const;
  void setUpMenuBuilder(const TConversionTitleSet& ts, int startingPgc);
  // Encodes the pages the builder holds at the converter's rates; true when they were made.
  bool encodeMenus(std::int64_t& generated);
  tmux_titleset& provideMenuDomain(int number, const TConversionTitleSet& ts);
  void menuFailed(const std::string& message);
  bool buildTitleSetMenus(int i, std::int64_t& sectorBytes, std::int64_t& generated);
  bool buildTitleMenu(std::int64_t D, std::int64_t S, int built, std::int64_t& generated);

  // False (the run failed with the message) once a folder it holds has moved.
  bool outputFolderHeld();
  // All of them are held, the snapshot folder too.
  bool outputFolderTaken() const;
  void removeSnapFolder();

  std::string FWorking_folder;
  // The DVD folder, then its VIDEO_TS, AUDIO_TS and MENU_SNAPS folders, while a run holds them;
  // the working folder around them when the run handed it over.
  std::vector<std::unique_ptr<TFolderGuard>> FOutputFolders;
  std::unique_ptr<TFolderGuard> FWorkingFolder;
  // Makes and holds the folders inside the DVD folder held first that are not held yet.
  std::string takeSubFolders();
  std::string FFailure_message;
  bool FLog_Engine_Messages = false;
  TVideoEncoderOptions Fvideo = DefaultVideoOptions();
  static TVideoEncoderOptions DefaultVideoOptions();
  std::atomic<bool> FConverting{false};
  std::atomic<ECancellation_State> Fcancel_State{CANCEL_NONE};
  bool FPaused = false;
  std::mutex FPauseLock;
  std::condition_variable FPauseWake;
  bool FPulldown_denied = false;
  bool Fmax_bitrate_reached = false;
  int FPass_number = 0;
  const TConversionTitleSet* Fcurrent_ts = nullptr;
  int Fcurrent_index = -1;
  std::int64_t cnv_total_file_size = 0, FCurrent_Input_file_start = 0, FCurrent_input_file_size = 0,
               FCurrent_input_file_progress = 0;
  TAdvanced_IFO_Builder FIFO_Builder;
  std::unique_ptr<Tinput_titlesets> FInput_TitleSets;
  std::unique_ptr<TAdvanced_menu_encoder> FAME;
  std::unique_ptr<TMenu_Customizers> FBG_Snaps;
  std::shared_ptr<IPreviewPostBox> FPostBox;
  mutable std::mutex fchrono_cs;
  std::array<std::int64_t, AOP_COUNT> Fchrono_total{}, Fchrono_lap{};
  std::thread ThreadConv;
  std::atomic<bool> FThreadRunning{false};
  std::atomic<int> FWorkerTid{0};
};

} // namespace qv
