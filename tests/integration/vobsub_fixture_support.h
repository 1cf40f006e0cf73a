#pragma once
// A VobSub pair (.idx and .sub) made at test time from sub-picture units that dvdauthor's
// spumux codes, so that FFmpeg's own sub-picture decoder can read every unit back.
#include <string>
#include <vector>

namespace qv::test {

struct VobSubEvent
{
  double start = 0, end = 0; // seconds
};

struct VobSubTrack
{
  std::string language; // two letters
  std::vector<VobSubEvent> events;
};

// Makes <media>/<name>/<name>.idx and <name>.sub (once per build folder) with one stream per track,
// 720x576, palette "000000, ffffff, 808080, ff0000, 00ff00, ..."; the path of the .idx, or
// empty when spumux or ffmpeg failed.
std::string MakeVobSubPair(const std::string& name, const std::vector<VobSubTrack>& tracks);

} // namespace qv::test
