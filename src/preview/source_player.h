#pragma once
// A source file played in a preview control in real time: its video (and, when asked, its
// first audio track) is decoded on a thread of its own from a start second and posted through
// the control's post box; the box holds the producer back while enough is queued, and the
// control shows each picture when its time comes, following the sound card when audio plays.
#include "preview/post_box.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace qv {

// The pulse rate a preview plays a source of fps pictures a second with: three ticks a
// picture, so that a picture comes on screen within a third of its time, and within two
// thirds when the pulse's thread misses a tick.
float PlayingRefreshRate(double fps);

class TSourcePlayer
{
public:
  explicit TSourcePlayer(IPreviewPostBox* box) : FBox(box) {}
  ~TSourcePlayer();
  TSourcePlayer(const TSourcePlayer&) = delete;
  TSourcePlayer& operator=(const TSourcePlayer&) = delete;

  struct TSourceInfo
  {
    bool has_video = false, has_audio = false;
    double frame_rate = 0; // pictures a second of the video
  };
  // What a file offers for playing; nothing when it cannot be opened or has no video.
  static bool Probe(const std::string& file, TSourceInfo& info);

  // Opens the file and starts posting from start_s seconds; a running play is stopped first.
  // False when the file has no video that can be decoded.
  bool Play(const std::string& file, double start_s, bool with_audio);
  // Ends posting (status "stopped") and waits for the thread; true when something played.
  bool Stop();
  // Posting runs (it ends by itself at the end of the file).
  bool Playing() const { return FRunning.load(); }
  // Called on the play thread when the file has been posted to its end.
  std::function<void()> OnEnd;

private:
  struct TState;
  void Run(TState* state);

  IPreviewPostBox* FBox;
  std::thread FThread;
  std::atomic<bool> FStop{false}, FRunning{false};
};

} // namespace qv
