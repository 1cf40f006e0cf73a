#pragma once
// How the transcode loop offers its output to the snapshot writers, without the menu model.
#include <cstdint>
#include <string>

struct AVFrame;

namespace qv {

class TVideo_Snap_writers;
class Taudio_snap_writers;

// Points both writer lists at the snapshot folder; either may be null.
void SetSnapFolder(TVideo_Snap_writers* video, Taudio_snap_writers* audio, const std::string& folder);
// Closes both writer lists after a title set; either may be null.
void CloseSnaps(TVideo_Snap_writers* video, Taudio_snap_writers* audio);

int FeedVideoSnaps(TVideo_Snap_writers& writers, std::int64_t pts, const AVFrame& picture);
// Interleaved float samples.
int FeedAudioSnaps(Taudio_snap_writers& writers, int streamIndex, const float* samples, int sampleFrames,
                   int sampleRate, int channels, std::int64_t pts);

} // namespace qv
