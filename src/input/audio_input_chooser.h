#pragma once
// The input format of the sound player's files, chosen as the input files choose theirs: the
// program's own readers ahead of FFmpeg's.
#include "audio/audio_file_player.h"

namespace qv {

// The choice for a file's name and first bytes: each own reader scores its probe, plus 25
// when the extension is one of its own; above 124 it wins at once. Then FFmpeg's probe (with
// the same extension bonus), which wins only with a higher score. False when nothing scored.
bool ChooseAudioInputFormat(const AVProbeData& probe, TAudioInputFormat& format);
// Makes the player choose through ChooseAudioInputFormat.
void InstallAudioInputChooser();

} // namespace qv
