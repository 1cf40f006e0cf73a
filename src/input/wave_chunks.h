#pragma once
// A look at a RIFF WAVE file's chunk sizes before FFmpeg's reader trusts them: that reader
// allocates a LIST or bext chunk whole, at the size its header claims, before it reads a
// byte of it, so one damaged field makes a file of a few kB ask for gigabytes.
#include <cstdint>
#include <string_view>

namespace qv {

class TStream;

// Whether the metadata chunks of the file in s fit in it. A chunk that runs past the file's
// end by a small size (a file cut short) is harmless and passes; any other file than a
// RIFF (or RIFX) WAVE passes too. The stream is left at an unknown position.
bool WaveChunksFit(TStream& s);
// The same for a file on disk; true when it cannot be read (its reader tells why).
bool WaveFileChunksFit(std::string_view file_name);

} // namespace qv
