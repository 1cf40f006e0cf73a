#pragma once
// The rules a DVD build applies per title set (the source frame-rate divisor), the memory it
// hands back between stages, and where its run files live.
#include <cstdint>
#include <string>

namespace qv {

struct TFrameRateChoice
{
  int divisor = 1;
  double adjusted = 0;
  bool pulldown_denied = false;
};
// A 50 fps source in a PAL title set is taken as 25 fps; pulldown serves film rates only.
TFrameRateChoice ChooseFrameDivisor(double sourceRate, bool pal);

// Hands the memory freed by a finished stage (a title set's decoders and encoders, a menu
// domain) back to the system. The allocator keeps freed blocks of the many codec threads in
// their own pools, where the next title set rarely reuses them: without this a disc's peak
// memory grows with its number of title sets.
void ReturnFreedMemory();

// Run files of a build live in the program's log folder (made when missing), never in the
// folder that becomes the disc; each is created only when there is something to write.
std::string RunFileFolder();
// The codec libraries' messages.
std::string EngineLogPath();
// The two-pass statistics, named after the process: other instances may build at the same time.
std::string MultipassStatsPath();
class ReplacingFile;
// Gives the first pass's statistics, written into stats, their name, and keeps the identity of
// the file so made: once the passes are over only that file is removed, never another file
// put at the name meanwhile. False when the file could not be written.
bool CommitMultipassStats(ReplacingFile& stats);

} // namespace qv
