#pragma once
// The picture of a titleset at the position of a slider: one preview file per queue position
// of the titleset, a worker that decodes the frame at the slider's second from the file under
// it, runs it through the titleset's picture settings sized for the preview and posts it to a
// preview's post box. Only the latest slider position counts; a file that cannot be shown
// gets a test card with a short status text instead.
#include "input/av_input_file.h"
#include "picture/picture.h"
#include "project/image_processing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class IPreviewPostBox;
class TPreview_stack;

enum EPreview_state
{
  PS_CLOSED,
  PS_INITIALIZED,
  PS_STARTED
};

// The status texts of the test card and their colours.
inline constexpr const char* kCardNoPicture = "NO PICTURE";
inline constexpr const char* kCardEndOfFile = "END OF FILE";
inline constexpr const char* kCardDecoderFail = "DECODER FAIL";
// The card's size and the box its status text is centred in.
inline constexpr int kCardWidth = 720, kCardHeight = 576;
inline constexpr TRect kCardStatusBox{236, 434, 236 + 252, 434 + 42};
TColor32 CardStatusColor(const std::string& status);

// What the window shows of a titleset preview: the slider's top (one step a second, at least
// 1), whether it can move, its chapter marks (each chapter's start in whole seconds) and the
// details text under it.
int PreviewSliderMax(int slider_max);
bool PreviewSliderEnabled(int slider_max);
std::vector<int> ChapterMarkSeconds(const TChapter_collection& chapters);
std::string PreviewDetailsText(int position, bool seek_disabled);
// The size of the pictures the preview shows of a titleset of that shape.
void PreviewPictureSize(bool wide, int& width, int& height);

class TPreview_file
{
public:
  // file is copied; settings (may be null) are the titleset's picture settings of the position.
  TPreview_file(TPreview_stack* stack, const Tinput_file& file, const TImageProcessing* settings);
  ~TPreview_file();
  TPreview_file(const TPreview_file&) = delete;
  TPreview_file& operator=(const TPreview_file&) = delete;

  bool Init();
  // Decodes and posts the picture at T seconds of the file; false when none could be shown.
  bool Render(std::int64_t TimeStamp, bool Force_Init);
  void Push_frame(const AVFrame* frame, bool Force_Init);
  void Push_Bmp(const TQelPictureBase& Bmp);
  // Posts a test card with the status text.
  void Push_card(const std::string& status);

  // Replaces the picture settings (taken on the main thread; the worker picks them up at its
  // next re-initialisation).
  void SetSettings(const TImageProcessing* settings);
  int scaled_height() const { return FScaledHeight; }
  bool got_picture() const { return Fgot_picture; }
  // The status of the last card posted, empty after a picture.
  std::string last_card() const;

  std::unique_ptr<TAv_input_file> av;
  TAV_Input_Stream* visu = nullptr;
  bool i_frame_passed = false, do_not_seek = false, preview_unavailable = false;
  std::int64_t slider_start = 0, slider_end = 0;
  int video_stream_index = -1;

private:
  bool reopen_decoder();
  // wanted: the slider's time in the stream's ticks once the seek was made (else unchanged).
  bool seek_to(std::int64_t T, int& max_packets, bool& any_start, std::int64_t& wanted);

  TPreview_stack* const FStack;
  AvFramePtr FFrame, FOut;
  bool Fgot_picture = false;
  bool Fopen = false;
  int FScaledHeight = 0;
  int Fpreview_fps = 15;
  bool FWide = false;
  // The worker's own copy of the settings, and the copy waiting to replace it.
  std::unique_ptr<TImageProcessing> FProc;
  mutable std::mutex FSettingsLock;
  std::unique_ptr<TImageProcessing> FPendingProc;
  bool FHaveSettings = false;
  std::string FLastCard;
};

class TPreview_stack
{
public:
  using TPreviewStateChangeEvent = std::function<void(TPreview_stack& sender, EPreview_state NewState)>;
  using TPreviewFileChangeEvent = std::function<void(TPreview_stack& sender, TPreview_file* preview)>;
  using TInitImageProcessorEvent = std::function<void(TPreview_stack& sender, TPreview_file& preview,
                                                      TImageProcessing& img_proc, std::uint8_t& preview_fps)>;
  using TDecodedImageEvent =
      std::function<void(TPreview_stack& sender, TPreview_file& preview, const AVFrame& frame)>;

  explicit TPreview_stack(IPreviewPostBox* PostBox);
  ~TPreview_stack();
  TPreview_stack(const TPreview_stack&) = delete;
  TPreview_stack& operator=(const TPreview_stack&) = delete;

  // False when the titleset is the one already shown; else the preview is rebuilt for it.
  bool InitPreview(const Tinput_titleset* Titleset);
  void Start();
  // Picture settings changed: the worker rebuilds its picture chain from the titleset's.
  void ReInitPreview();
  void ClosePreview();
  // Picture settings shown in place of the titleset's own (a dialog's working copy, with its
  // format); null: the titleset's. Read on the main thread by InitPreview and ReInitPreview.
  void SetSettingsSource(const TImageProcessings* settings) { FSettingsSource = settings; }

  int slider_pos() const { return Fslider_pos.load(); }
  void Setslider_pos(int seconds);
  int slider_max() const { return Fslider_max; }
  EPreview_state Preview_state() const { return FState.load(); }
  bool Seek_disabled() const { return FSeek_disabled.load(); }
  const Tinput_titleset* Titleset() const { return FTitleset; }
  const TChapter_collection* chapters() const { return FChapters; }
  bool Wide() const { return FWideTitleset.load(); }
  int Count() const { return int(FFiles.size()); }
  TPreview_file* Preview_files(int index) const { return FFiles.at(std::size_t(index)).get(); }
  // The file shown at a position: the first whose range holds it (the earlier one on a
  // boundary); null under none.
  TPreview_file* FileAt(int position) const;
  IPreviewPostBox* PostBox() const { return FPostBox; }
  bool WorkerRunning() const { return FWorker.joinable(); }
  // Positions the worker rendered, in order (tests follow the skipping of stale positions).
  std::vector<int> RenderedPositions() const;

  // Runs a call on the main thread without waiting for it; without it the call runs at once
  // on the worker.
  std::function<void(std::function<void()>)> PostToMainThread;

  // The state event runs on the main thread (a worker's start comes through PostToMainThread);
  // the other three run on the worker, as it decodes.
  TPreviewStateChangeEvent OnPreviewStateChange;
  TPreviewFileChangeEvent OnPreviewFileChange;
  TInitImageProcessorEvent OnInitImageProcessor;
  TDecodedImageEvent OnDecodeImageEvent;

private:
  friend class TPreview_file;
  void SetState(EPreview_state s);
  void Execute();
  void settingsFor(int pos, const Tinput_stream& video, TImageProcessing& out, bool& found) const;

  IPreviewPostBox* FPostBox;
  const Tinput_titleset* FTitleset = nullptr;
  const TChapter_collection* FChapters = nullptr;
  const TImageProcessings* FSettingsSource = nullptr;
  // Set on the main thread, read by the worker at each re-initialisation.
  std::atomic<bool> FWideTitleset{false};
  int Fslider_max = 0;
  std::atomic<int> Fslider_pos{0};
  std::atomic<EPreview_state> FState{PS_CLOSED};
  std::atomic<bool> FSeek_disabled{false};
  std::vector<std::unique_ptr<TPreview_file>> FFiles;

  std::thread FWorker;
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FWoken = false;
  std::atomic<bool> FTerminated{false}, Fforce_init{false};
  // Tells main-thread calls posted by a worker whether that worker's preview still stands.
  std::shared_ptr<std::atomic<bool>> FAlive;
  mutable std::mutex FRenderedLock;
  std::vector<int> FRendered;
};

} // namespace qv
