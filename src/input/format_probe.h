#pragma once
// Which reader takes a file: the program's own formats first, then FFmpeg's, each helped by
// the file's extension. Shared by the input files and the audio input chooser.
#include "input/own_formats.h"

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv {

// Whether ext (lower case, without its dot) is one of a format's extensions ("a,b|c").
bool ExtensionListed(const char* list, const std::string& ext);

struct TProbedFormat
{
  const TOwnInputFormat* own = nullptr; // set when an own format won
  const AVInputFormat* ffmpeg = nullptr;
  bool Found() const { return own || ffmpeg; }
};

// The own formats judge own_probe, FFmpeg the bytes of ffmpeg_probe, only when no own format
// is sure (125 or more); the best score above 0 wins, ties to the one asked first.
TProbedFormat ProbeInputFormat(const AVProbeData& own_probe, const AVProbeData& ffmpeg_probe,
                               const std::string& ext);

} // namespace qv
