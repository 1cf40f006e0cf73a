/*
 * Chooses a reader by comparing scores: extension lists are matched item by item, a match adds
 * points to a content probe, and the winner ends up in one of two pointers.
 */
#include "input/format_probe.h"

#include "foundation/utils.h"
#include "input/ffmpeg_binding.h"

namespace qv {

bool ExtensionListed(const char* list, const std::string& ext)
{
  if (!list || ext.empty()) return false;
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '|' || *p == 0) {
      if (AsciiLower(item) == ext) return true;
      item.clear();
      if (*p == 0) return false;
    } else {
      item += *p;
    }
  }
}

TProbedFormat ProbeInputFormat(const AVProbeData& own_probe, const AVProbeData& ffmpeg_probe,
                               const std::string& ext)
{
  constexpr int Sure = 125;
  TProbedFormat found;
  int best = 0;
  for (const TOwnInputFormat* f : OwnInputFormats()) {
    const bool listed = ExtensionListed(f->extensions, ext);
    // A format without a probe scores 100 for a listed extension; with one it gets 25 on top, so a
    // probe of 100 and a matching extension reach Sure.
    const int score = f->read_probe ? f->read_probe(&own_probe) + (listed ? 25 : 0) : (listed ? 100 : 0);
    if (score > best) {
      best = score;
      found.own = f;
    }
    if (score >= Sure) break;
  }
  if (best >= Sure) return found;
  int score = 0;
  if (const AVInputFormat* f = av_probe_input_format3(&ffmpeg_probe, 1, &score)) {
    if (ExtensionListed(f->extensions, ext)) score += 25;
    if (score > best) found = {nullptr, f};
  }
  return found;
}

} // namespace qv
