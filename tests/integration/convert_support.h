#pragma once
// Whole conversions of ffmpeg-made sources, headless, and the outside tools that judge their
// VIDEO_TS folders: lsdvd, libdvdread, libdvdnav and ffprobe.
#include "production/av_converter.h"

#include <string>
#include <vector>

namespace qv::test {

// Runs a shell command; its standard output, empty when it failed.
std::string Shell(const std::string& command, int* status = nullptr);
// <build>/integration_media, created on demand.
std::string MediaDir();
// <media>/<prefix><pid>, emptied and made once per process, with a private "run" folder
// inside: one test program's own settings, run files and working folders.
std::string ProcessScratch(const std::string& prefix);
// ffmpeg -y -v error <args> <media>/<name>, made once per build folder.
std::string MakeMedia(const std::string& name, const std::string& args);

struct Conversion
{
  std::string work; // working folder; the DVD is work/VIDEO_TS
  bool ok = false;
  ECancellation_State state = CANCEL_NONE;
  int starts = 0, ends = 0;
};

// Converts the title sets headless into a fresh working folder named name.
Conversion Convert(const std::string& name, std::vector<TConversionTitleSet> titlesets,
                   const std::function<void(AvConverter&)>& setup = {});

// A title set over one source file with the given duration (seconds).
TConversionTitleSet TitleSetOf(const std::string& file, double seconds, bool pal = true, bool wide = true);

// Warning-level messages libdvdread logs while opening every IFO of a folder; "open failed"
// when it cannot open the folder or an IFO.
std::vector<std::string> DvdreadWarnings(const std::string& videoTs, int titleSets);

// ffprobe -show_entries of the first video stream of a file: key=value lines.
std::string ProbeVideo(const std::string& file);

// Onsets (seconds) of the white flashes and of the beeps of a file, from FFmpeg's decoders:
// the beeps of the audio stream with the given codec, or of the best audio stream.
struct Onsets
{
  std::vector<double> flashes, beeps;
  // Where each beep ends: after its last loud sample.
  std::vector<double> beep_ends;
  // The first picture's time: a player's title clock starts there, not at the stream's zero.
  double first_picture = 0;
};
Onsets FindOnsets(const std::string& file, AVCodecID audioCodec = AV_CODEC_ID_NONE);

// ffmpeg's two inputs of such a source: a white flash (input 0) and a 1 kHz beep (input 1) at
// every whole second, the sound at the given rate.
std::string FlashBeepInputs(int rate);
// Eight seconds of them, H.264 and AAC.
std::string FlashBeepSource(int rate);
// The same at 44.1 kHz, the picture and the sound each as long as given (seconds), made once
// under name.
std::string FlashBeepClip(const std::string& name, const std::string& videoSeconds,
                          const std::string& audioSeconds);
// One title of two of those clips one after the other (the first, videoSeconds / audioSeconds
// long, made under name; then five seconds of both), nine seconds in all, with an AC-3 track.
TConversionTitleSet FlashBeepSequence(const std::string& name, const std::string& videoSeconds,
                                      const std::string& audioSeconds);
// The files joined byte for byte, as users join recordings, made once under name in the
// media folder.
std::string JoinedFile(const std::string& name, const std::vector<std::string>& parts);
// The nearest beep to a moment, as beep time minus that moment (seconds; huge without beeps).
double NearestBeepOffset(const Onsets& o, double at);
// Every flash from `from` seconds on has a beep delay seconds after it, within a frame.
void ExpectBeepsFollowFlashes(const Onsets& o, double delay, double from, const char* what);

// Both VIDEO_TS folders hold the same files with the same bytes; each file that differs is a
// failure naming its first differing byte.
void ExpectSameDiscFiles(const std::string& wantVideoTs, const std::string& gotVideoTs);

} // namespace qv::test
